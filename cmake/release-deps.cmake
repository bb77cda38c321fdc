# The static Linux programs (TW_RELEASE_DEPS=<prefix>): libcurl over OpenSSL
# with c-ares, libarchive, zlib and cpp-httplib's header as
# scripts/release-deps builds them from Debian's source packages into the
# prefix, nlohmann/json from the Debian package the development build uses.
# Everything is linked statically, the C library and the C++ run time too:
# the programs have no NEEDED entry and start on any Linux of their
# processor. Sets TW_CORE_LIBS.

find_package(Threads REQUIRED)

set(TW_RELEASE_LIBS curl ssl crypto cares archive z)
foreach(lib ${TW_RELEASE_LIBS})
  if(NOT EXISTS ${TW_RELEASE_DEPS}/lib/lib${lib}.a)
    message(FATAL_ERROR "${TW_RELEASE_DEPS}/lib/lib${lib}.a is missing: run scripts/release-deps")
  endif()
  add_library(tw_release_${lib} STATIC IMPORTED)
  set_target_properties(tw_release_${lib} PROPERTIES
    IMPORTED_LOCATION ${TW_RELEASE_DEPS}/lib/lib${lib}.a
    INTERFACE_INCLUDE_DIRECTORIES ${TW_RELEASE_DEPS}/include)
endforeach()
set_target_properties(tw_release_crypto PROPERTIES INTERFACE_LINK_LIBRARIES Threads::Threads)
set_target_properties(tw_release_ssl PROPERTIES INTERFACE_LINK_LIBRARIES tw_release_crypto)
set_target_properties(tw_release_cares PROPERTIES INTERFACE_COMPILE_DEFINITIONS CARES_STATICLIB)
set_target_properties(tw_release_curl PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "tw_release_ssl;tw_release_cares;Threads::Threads")
set_target_properties(tw_release_archive PROPERTIES INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC)

# nlohmann/json and the prefix's headers alone: not Debian's curl.
include(${CMAKE_SOURCE_DIR}/cmake/header-only.cmake)
tw_header_only(${TW_RELEASE_DEPS}/include)

set(TW_CORE_LIBS tw_release_curl tw_release_crypto tw_release_archive tw_release_z tw_header_only
    Threads::Threads)

# One executable that runs on any Linux of its processor: glibc, libgcc and
# libstdc++ linked in.
add_link_options(-static)

# The licence texts of what the programs link, for the release's packages
# (licenses/ in the build tree): the libraries scripts/release-deps builds
# (their source packages' debian/copyright) and nlohmann/json.
set(TW_LICENSE_TEXTS
  curl ${TW_RELEASE_DEPS}/share/doc/curl/copyright
  openssl ${TW_RELEASE_DEPS}/share/doc/openssl/copyright
  libarchive ${TW_RELEASE_DEPS}/share/doc/libarchive/copyright
  cpp-httplib ${TW_RELEASE_DEPS}/share/doc/cpp-httplib/copyright
  c-ares ${TW_RELEASE_DEPS}/share/doc/c-ares/copyright
  zlib ${TW_RELEASE_DEPS}/share/doc/zlib/copyright
  nlohmann-json /usr/share/doc/nlohmann-json3-dev/copyright)
while(TW_LICENSE_TEXTS)
  list(POP_FRONT TW_LICENSE_TEXTS name text)
  if(NOT EXISTS ${text})
    message(FATAL_ERROR "${text} is missing: run scripts/release-deps")
  endif()
  configure_file(${text} ${CMAKE_BINARY_DIR}/licenses/${name}.txt COPYONLY)
endwhile()
