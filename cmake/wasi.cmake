# Cross-builds the tool as a WebAssembly module for WASI (preview 1) with
# Zig's clang, whose `zig c++ -target wasm32-wasi` carries wasi-libc. Set
# LORVINK_ZIG (the zig executable, the one the macOS build uses). The
# module is build/wasi/lorvink.wasm: optimised for size and stripped as it
# is linked, as it is downloaded with the web page.
#
# The compilers are one-line wrapper scripts written into the build folder,
# as CMake takes a compiler as a single program; Zig's caches stay in the
# build folder.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LORVINK_ZIG LORVINK_ZIG_CACHE)

set(wrappers ${CMAKE_BINARY_DIR}/zig-wrappers)
if(LORVINK_ZIG_CACHE)
  set(zig_cache ${LORVINK_ZIG_CACHE})
else()
  get_filename_component(zig_cache ${CMAKE_BINARY_DIR}/zig-cache ABSOLUTE)
endif()
foreach(tool c++ cc ar ranlib)
  if(tool MATCHES "^c")
    set(command "${tool} -target wasm32-wasi")
  else()
    set(command "${tool}")
  endif()
  file(WRITE ${wrappers}/zig-${tool}
    "#!/bin/sh\nZIG_GLOBAL_CACHE_DIR='${zig_cache}' ZIG_LOCAL_CACHE_DIR='${zig_cache}' exec '${LORVINK_ZIG}' ${command} \"$@\"\n")
  file(CHMOD ${wrappers}/zig-${tool} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
endforeach()

set(CMAKE_CXX_COMPILER ${wrappers}/zig-c++)
set(CMAKE_AR ${wrappers}/zig-ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${wrappers}/zig-ranlib CACHE FILEPATH "" FORCE)
# Size over speed: the time of a run is the copying, which the runtime does.
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Os -DNDEBUG")
set(CMAKE_CXX_FLAGS_INIT "-fno-sanitize=all")
# Linked as C, so the driver adds no C++ library; stripped (-s).
set(CMAKE_CXX_LINK_EXECUTABLE "${wrappers}/zig-cc <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -s <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_INSTALL_LIBDIR lib)
