# Dependencies of the Windows build (cross-built with mingw-w64, see
# cmake/mingw-w64-x86_64.cmake): libcurl over OpenSSL, libarchive and
# cpp-httplib from scripts/release-deps (built from Debian's source
# packages), zlib from Debian's mingw package, nlohmann/json from the Debian
# package the Linux build uses; BCrypt hashes. Everything is linked
# statically, so that tw.exe needs nothing but the system's DLLs. Sets
# TW_CORE_LIBS.

find_package(Threads REQUIRED)
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

find_library(TW_LIBARCHIVE_STATIC NAMES libarchive.a REQUIRED)
find_path(TW_LIBARCHIVE_INCLUDE archive.h REQUIRED)
add_library(tw_libarchive STATIC IMPORTED)
set_target_properties(tw_libarchive PROPERTIES
  IMPORTED_LOCATION ${TW_LIBARCHIVE_STATIC}
  INTERFACE_INCLUDE_DIRECTORIES ${TW_LIBARCHIVE_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
  INTERFACE_LINK_LIBRARIES "bcrypt")

find_library(TW_CURL_STATIC NAMES libcurl.a REQUIRED)
find_library(TW_SSL_STATIC NAMES libssl.a REQUIRED)
find_library(TW_CRYPTO_STATIC NAMES libcrypto.a REQUIRED)
find_path(TW_CURL_INCLUDE curl/curl.h REQUIRED)
add_library(tw_crypto STATIC IMPORTED)
set_target_properties(tw_crypto PROPERTIES
  IMPORTED_LOCATION ${TW_CRYPTO_STATIC}
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;advapi32;user32")
add_library(tw_ssl STATIC IMPORTED)
set_target_properties(tw_ssl PROPERTIES
  IMPORTED_LOCATION ${TW_SSL_STATIC}
  INTERFACE_LINK_LIBRARIES tw_crypto)
add_library(tw_curl STATIC IMPORTED)
set_target_properties(tw_curl PROPERTIES
  IMPORTED_LOCATION ${TW_CURL_STATIC}
  INTERFACE_INCLUDE_DIRECTORIES ${TW_CURL_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "tw_ssl;ws2_32;crypt32;bcrypt;advapi32")

# nlohmann/json, and cpp-httplib's single header from scripts/release-deps
# (its Debian package is split into a header and a Linux library).
find_path(TW_HTTPLIB_INCLUDE httplib.h REQUIRED)
include(${CMAKE_SOURCE_DIR}/cmake/header-only.cmake)
tw_header_only(${TW_HTTPLIB_INCLUDE})
# Windows 10's API (console modes, the system's proxy settings); httplib
# needs Winsock.
target_compile_definitions(tw_header_only INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00
                           WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
target_link_libraries(tw_header_only INTERFACE ws2_32)

set(TW_CORE_LIBS tw_curl tw_libarchive ZLIB::ZLIB tw_header_only Threads::Threads
    winhttp crypt32 bcrypt ws2_32 shell32 advapi32)

# One executable that runs anywhere: the C and C++ run-times and winpthreads
# linked in, the console subsystem.
add_link_options(-static -static-libgcc -static-libstdc++)

# tw.exe and tw-tunnel.exe side by side at the top of the build directory, as
# a release ships them.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Resources linked into tw.exe and tw-tunnel.exe (windres, through CMake's
# RC language): the version information of the project's version, the
# application manifest (packaging/windows/tw.manifest) and the icon
# (packaging/windows/tw.ico, drawn by make-icon there). Programs that only
# need to run as tw.exe runs (the unit tests) take the manifest alone.
enable_language(RC)
set(TW_RC_MANIFEST ${CMAKE_SOURCE_DIR}/packaging/windows/tw.manifest)
set(TW_RC_ICON ${CMAKE_SOURCE_DIR}/packaging/windows/tw.ico)
function(tw_windows_resources target name description)
  set(TW_RC_NAME ${name})
  set(TW_RC_FILE ${name}.exe)
  set(TW_RC_DESCRIPTION ${description})
  set(rc ${CMAKE_BINARY_DIR}/resources/${name}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${TW_RC_MANIFEST} ${TW_RC_ICON})
endfunction()
function(tw_windows_manifest target)
  set(rc ${CMAKE_BINARY_DIR}/resources/manifest.rc)
  file(CONFIGURE OUTPUT ${rc} CONTENT "1 24 \"${TW_RC_MANIFEST}\"\n")
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${TW_RC_MANIFEST})
endfunction()

# The licence texts of what tw.exe links, for the release's zip and MSI
# (scripts/release takes them from licenses/ here): the libraries
# scripts/release-deps builds (their source packages' debian/copyright), and
# the Debian packages the rest comes from (zlib, the mingw-w64 run time with
# winpthreads, GCC's run-time libraries, nlohmann/json).
set(TW_LICENSE_TEXTS
  curl ${TW_WINDOWS_DEPS}/share/doc/curl/copyright
  openssl ${TW_WINDOWS_DEPS}/share/doc/openssl/copyright
  libarchive ${TW_WINDOWS_DEPS}/share/doc/libarchive/copyright
  cpp-httplib ${TW_WINDOWS_DEPS}/share/doc/cpp-httplib/copyright
  zlib /usr/share/doc/libz-mingw-w64-dev/copyright
  mingw-w64 /usr/share/doc/mingw-w64-x86-64-dev/copyright
  gcc-runtime /usr/share/doc/gcc-mingw-w64-base/copyright
  nlohmann-json /usr/share/doc/nlohmann-json3-dev/copyright)
while(TW_LICENSE_TEXTS)
  list(POP_FRONT TW_LICENSE_TEXTS name text)
  if(NOT EXISTS ${text})
    message(FATAL_ERROR "${text} is missing: run scripts/release-deps windows-x86_64 (make windows does)")
  endif()
  configure_file(${text} ${CMAKE_BINARY_DIR}/licenses/${name}.txt COPYONLY)
endwhile()
