# Writes what `tw completion <shell>` prints to a file, for the install tree:
# the installed scripts are the built-in ones, byte for byte.
#   cmake -DTW=<tw binary> -DSHELL_NAME=bash|zsh|fish -DOUT=<file> -DSCRATCH=<dir> -P gen-completion.cmake
foreach(var TW SHELL_NAME OUT SCRATCH)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "gen-completion: ${var} is not set")
  endif()
endforeach()

# The build never reads or writes the builder's own settings.
get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${SCRATCH}" "${out_dir}")
set(ENV{HOME} "${SCRATCH}")
set(ENV{XDG_CONFIG_HOME} "${SCRATCH}/config")
set(ENV{TW_NO_PROGRESS} 1)

execute_process(COMMAND "${TW}" completion "${SHELL_NAME}"
                WORKING_DIRECTORY "${SCRATCH}"
                OUTPUT_FILE "${OUT}.tmp"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}.tmp")
  message(FATAL_ERROR "gen-completion: `${TW} completion ${SHELL_NAME}` failed (${rc})")
endif()
file(SIZE "${OUT}.tmp" size)
if(size EQUAL 0)
  file(REMOVE "${OUT}.tmp")
  message(FATAL_ERROR "gen-completion: `${TW} completion ${SHELL_NAME}` printed nothing")
endif()
file(RENAME "${OUT}.tmp" "${OUT}")
