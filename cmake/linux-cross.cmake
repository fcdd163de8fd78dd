# Cross build of the Linux tool with Debian's cross compilers, for the
# processor that the file including this one names in cross_processor. The
# result runs under qemu's user-mode emulation in the end-to-end suite.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${cross_processor})
set(CMAKE_C_COMPILER ${cross_processor}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${cross_processor}-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${cross_processor}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
