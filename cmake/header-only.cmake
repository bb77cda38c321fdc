# tw_header_only(INCLUDE_DIR...): the target tw_header_only, through which a
# cross- or release build sees nlohmann/json (headers only, from the Debian
# package the development build uses) and the given folders, and nothing
# else of the build machine: /usr/include/nlohmann is linked into a folder
# that holds nothing else (a cross-compiler would not search /usr/include at
# all; the native one would find Debian's other libraries' headers there).
function(tw_header_only)
  set(dir ${CMAKE_BINARY_DIR}/header-only)
  file(MAKE_DIRECTORY ${dir})
  foreach(header nlohmann)
    if(NOT EXISTS /usr/include/${header})
      message(FATAL_ERROR "/usr/include/${header} is missing: run scripts/install-deps")
    endif()
    file(CREATE_LINK /usr/include/${header} ${dir}/${header} SYMBOLIC)
  endforeach()
  add_library(tw_header_only INTERFACE)
  target_include_directories(tw_header_only SYSTEM INTERFACE ${dir} ${ARGN})
endfunction()
