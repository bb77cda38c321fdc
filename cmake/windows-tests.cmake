# The unit tests of the Windows build: one tw_unit_tests.exe that
# scripts/test-windows runs under wine. GoogleTest is built from the sources
# Debian ships (/usr/src/googletest). The test support that starts processes
# is POSIX-only (the e2e suite runs on the Linux side and starts tw.exe
# through wine), and so are the unit tests that make sockets, devices, links
# and child processes; the rest run here as they run on Linux.

set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_library(twtestsupport STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/support/fake_server.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/files.cpp)
# For quoted includes only: support/process.h would hide the C run-time's
# <process.h>, which winpthreads includes.
target_compile_options(twtestsupport PUBLIC -iquote ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_compile_options(twtestsupport PRIVATE ${TW_WARNINGS})
target_link_libraries(twtestsupport PUBLIC twcore GTest::gtest GTest::gmock)
target_compile_definitions(twtestsupport PUBLIC
  TW_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

set(TW_WINDOWS_UNIT_SOURCES
  base/chunks_test.cpp base/gzip_test.cpp base/json_test.cpp base/random_test.cpp base/sha256_test.cpp
  base/text_test.cpp
  platform/ledger_test.cpp platform/platform_test.cpp platform/zone_test.cpp
  http/http_test.cpp http/http_policy_test.cpp
  config/config_test.cpp
  cmd/shared/client_test.cpp cmd/shared/deploy_job_test.cpp cmd/shared/records_test.cpp cmd/shared/release_test.cpp
  cmd/shared/upload_test.cpp
  cmd/backup_test.cpp cmd/completion_test.cpp cmd/deployments_test.cpp cmd/domains_test.cpp
  cmd/shared/ignore_rules_test.cpp cmd/login_test.cpp cmd/tunnel_test.cpp
  front_test.cpp
  windows/resources_test.cpp)
list(TRANSFORM TW_WINDOWS_UNIT_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/unit/)
add_executable(tw_unit_tests ${TW_WINDOWS_UNIT_SOURCES})
target_compile_options(tw_unit_tests PRIVATE ${TW_WARNINGS})
# The version functions read tw.exe's resources; the manifest makes the
# tests run with the code page tw.exe runs with.
target_link_libraries(tw_unit_tests PRIVATE twtestsupport GTest::gtest_main version)
tw_windows_manifest(tw_unit_tests)

# The tunnel client of the end-to-end tests (tests/support/fake_tunnel), as
# tw.exe runs it: tw-fake-tunnel.exe beside tw.exe, where the suite finds it.
add_executable(tw-fake-tunnel ${CMAKE_CURRENT_SOURCE_DIR}/support/fake_tunnel/main.cpp
               ${CMAKE_SOURCE_DIR}/sim/tunnel/wait_windows.cpp)
target_include_directories(tw-fake-tunnel PRIVATE ${CMAKE_SOURCE_DIR}/sim/tunnel)
target_compile_options(tw-fake-tunnel PRIVATE ${TW_WARNINGS})
