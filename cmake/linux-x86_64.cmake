# The static Linux programs for x86-64 (scripts/release-deps builds their
# libraries, TW_RELEASE_DEPS links them): Debian's GCC, named by its target
# so that the libraries' keys name the compiler they were built with.
set(CMAKE_C_COMPILER x86_64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER x86_64-linux-gnu-g++)
