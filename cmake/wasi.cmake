# Cross-builds the tool as a WebAssembly module for WASI (preview 1) with
# Zig's clang, whose `zig c++ -target wasm32-wasi` carries wasi-libc. Set
# LORVINK_ZIG (the zig executable, the one the macOS build uses). The
# module is build/wasi/lorvink.wasm: optimised for size and stripped as it
# is linked, as it is downloaded with the web page.
#
# The compilers are Zig's, through wrappers (zig-wrappers.cmake).
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LORVINK_ZIG LORVINK_ZIG_CACHE)

include(${CMAKE_CURRENT_LIST_DIR}/zig-wrappers.cmake)
lorvink_zig_compilers(wasm32-wasi)
set(wrappers ${lorvink_zig_wrappers})

# Size over speed: the time of a run is the copying, which the runtime does.
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Os -DNDEBUG")
set(CMAKE_CXX_FLAGS_INIT "-fno-sanitize=all")
# Linked as C, so the driver adds no C++ library; stripped (-s).
set(CMAKE_CXX_LINK_EXECUTABLE "${wrappers}/zig-cc <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -s <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_INSTALL_LIBDIR lib)
