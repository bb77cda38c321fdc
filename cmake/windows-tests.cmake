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

# The unit tests of tests/CMakeLists.txt, less those that need what only
# the Linux side has: child processes and the POSIX test support
# (auth_refresh, deploy), libarchive's writer, which the Windows libraries
# leave out (tar, project_payload, fs), and the stand-in platform, which is
# built for Linux only (sim); plus the Windows resources.
set(TW_WINDOWS_UNIT_SOURCES ${TW_UNIT_SOURCES})
list(REMOVE_ITEM TW_WINDOWS_UNIT_SOURCES
  base/tar_test.cpp cmd/shared/auth_refresh_test.cpp cmd/shared/project_payload_test.cpp cmd/deploy_test.cpp
  cmd/fs_test.cpp sim/sim_test.cpp)
list(APPEND TW_WINDOWS_UNIT_SOURCES windows/resources_test.cpp)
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
