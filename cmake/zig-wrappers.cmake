# The compilers of a Zig cross build (macos.cmake, wasi.cmake): one-line
# wrapper scripts written into the build folder, as CMake takes a compiler
# as a single program, each running LORVINK_ZIG with Zig's caches in the
# build folder, so no one's home folder is written to.
#
# lorvink_zig_compilers(TARGET) writes zig-c++, zig-cc, zig-ar and
# zig-ranlib for the Zig target TARGET and makes them the build's compiler,
# archiver and ranlib; sets lorvink_zig_wrappers to their folder.
function(lorvink_zig_compilers zig_target)
  set(wrappers ${CMAKE_BINARY_DIR}/zig-wrappers)
  # LORVINK_ZIG_CACHE lets another build share a cache that is already
  # filled; what is built does not depend on it.
  if(LORVINK_ZIG_CACHE)
    set(zig_cache ${LORVINK_ZIG_CACHE})
  else()
    get_filename_component(zig_cache ${CMAKE_BINARY_DIR}/zig-cache ABSOLUTE)
  endif()
  foreach(tool c++ cc ar ranlib)
    if(tool MATCHES "^c")
      set(command "${tool} -target ${zig_target}")
    else()
      set(command "${tool}")
    endif()
    file(WRITE ${wrappers}/zig-${tool}
      "#!/bin/sh\nZIG_GLOBAL_CACHE_DIR='${zig_cache}' ZIG_LOCAL_CACHE_DIR='${zig_cache}' exec '${LORVINK_ZIG}' ${command} \"$@\"\n")
    file(CHMOD ${wrappers}/zig-${tool} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
         WORLD_READ WORLD_EXECUTE)
  endforeach()
  set(CMAKE_CXX_COMPILER ${wrappers}/zig-c++ PARENT_SCOPE)
  set(CMAKE_AR ${wrappers}/zig-ar CACHE FILEPATH "" FORCE)
  set(CMAKE_RANLIB ${wrappers}/zig-ranlib CACHE FILEPATH "" FORCE)
  set(lorvink_zig_wrappers ${wrappers} PARENT_SCOPE)
endfunction()
