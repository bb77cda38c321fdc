# Cross-compiling the static Linux programs for arm64 with Debian's
# aarch64-linux-gnu GCC (g++-aarch64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TW_LINUX_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TW_LINUX_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TW_LINUX_TRIPLE}-g++)

# Libraries and headers come from the cross sysroot and the libraries built
# for this target (TW_RELEASE_DEPS, see scripts/release-deps), never from
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TW_LINUX_TRIPLE} ${TW_RELEASE_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs made for the target (configure probes, the tests) run under
# qemu's user-mode emulator, which finds the target's loader and shared C
# library in the cross sysroot.
find_program(TW_QEMU_AARCH64 qemu-aarch64-static)
if(TW_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TW_QEMU_AARCH64} -L /usr/${TW_LINUX_TRIPLE})
endif()
