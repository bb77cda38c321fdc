# TW_STATIC_DEPS: libcurl, OpenSSL, zlib and libarchive linked from their
# static archives, and so is each library they need whose static archive the
# system has; a library without one (Debian ships no .a of nghttp2, rtmp,
# ssh2, psl, the Kerberos and LDAP libraries, zstd, lz4, acl) stays shared,
# as do glibc (its name-service and DNS lookups load modules at run time)
# and the libraries named in TW_STATIC_DEPS_SHARED. The C++ run time stays
# shared too: cpp-httplib is a shared library built against it, so the
# system's libstdc++ is loaded whatever tw links, and a second copy inside
# tw would only add a megabyte. Replaces TW_CORE_LIBS.
set(TW_STATIC_DEPS_SHARED "xml2" CACHE STRING
    "Libraries kept shared under TW_STATIC_DEPS although a static archive exists (libxml2.a would bring ICU's 30 MB data table for libarchive's XAR reader)")

# Every library each package names for a static link, in link order.
pkg_check_modules(TW_STATIC_PC REQUIRED libcurl libarchive openssl zlib)
set(names ${TW_STATIC_PC_STATIC_LIBRARIES})
# Debian's libbrotlidec.pc keeps its brotlicommon dependency private.
if("brotlidec" IN_LIST names)
  list(APPEND names brotlicommon)
endif()
# libidn2.a calls into libunistring (shared only).
if("idn2" IN_LIST names)
  list(APPEND names unistring)
endif()

# A shared library whose -dev package is absent has no lib<name>.so link,
# only its run-time file (libldap-2.5.so.0): that file is linked by path.
function(tw_find_shared name out)
  find_library(TW_SHARED_LIBRARY_${name} NAMES ${name})
  if(TW_SHARED_LIBRARY_${name})
    set(${out} ${TW_SHARED_LIBRARY_${name}} PARENT_SCOPE)
    return()
  endif()
  set(found "")
  foreach(dir ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES}
              /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} /lib/${CMAKE_LIBRARY_ARCHITECTURE})
    file(GLOB candidates ${dir}/lib${name}.so.* ${dir}/lib${name}-*.so.*)
    foreach(candidate ${candidates})
      get_filename_component(file ${candidate} NAME)
      if(NOT found AND file MATCHES "^lib${name}(-[0-9.]+)?\\.so\\.[0-9]+$")
        set(found ${candidate})
      endif()
    endforeach()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "TW_STATIC_DEPS: neither lib${name}.a nor lib${name}.so found")
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(TW_STATIC_LINKED)
set(TW_SHARED_LINKED)
set(libs)
foreach(name ${names})
  if(name STREQUAL "pthread" OR name STREQUAL "dl" OR name STREQUAL "m" OR name STREQUAL "c")
    continue()
  endif()
  set(archive "")
  if(NOT name IN_LIST TW_STATIC_DEPS_SHARED)
    find_library(TW_STATIC_ARCHIVE_${name} NAMES lib${name}.a)
    set(archive ${TW_STATIC_ARCHIVE_${name}})
  endif()
  if(archive)
    list(APPEND libs ${archive})
    list(APPEND TW_STATIC_LINKED ${name})
  else()
    tw_find_shared(${name} shared)
    list(APPEND libs ${shared})
    list(APPEND TW_SHARED_LINKED ${name})
  endif()
endforeach()
list(REMOVE_DUPLICATES TW_STATIC_LINKED)
list(REMOVE_DUPLICATES TW_SHARED_LINKED)
foreach(required curl ssl crypto z archive)
  if(NOT required IN_LIST TW_STATIC_LINKED)
    message(FATAL_ERROR "TW_STATIC_DEPS: no static archive of lib${required} (lib${required}.a)")
  endif()
endforeach()
message(STATUS "tw: linked statically: ${TW_STATIC_LINKED}")
message(STATUS "tw: linked as shared libraries: ${TW_SHARED_LINKED}")

# The archives name each other in both directions (libssh2 and libcurl use
# OpenSSL, OpenSSL is also named first), so they are searched as a group.
add_library(tw_static_deps INTERFACE)
target_include_directories(tw_static_deps INTERFACE ${TW_STATIC_PC_INCLUDE_DIRS})
target_link_libraries(tw_static_deps INTERFACE
  "-Wl,--start-group" ${libs} "-Wl,--end-group" ${CMAKE_DL_LIBS} Threads::Threads)
# What the archives define stays inside tw: a shared library loaded beside
# them (libssh2 and librtmp name OpenSSL's functions) binds to its own
# shared OpenSSL rather than to tw's copy, and the dynamic symbol table
# keeps only tw's imports. Relative relocations are packed (DT_RELR), which
# the glibc these archives already need (2.36) reads.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" TW_LINKER_PACKS_RELOCS)
target_link_options(tw_static_deps INTERFACE "LINKER:--exclude-libs,ALL"
                    $<$<BOOL:${TW_LINKER_PACKS_RELOCS}>:LINKER:-z,pack-relative-relocs>)

set(TW_CORE_LIBS tw_static_deps nlohmann_json::nlohmann_json PkgConfig::HTTPLIB Threads::Threads)
