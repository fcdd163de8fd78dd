# Cross build with a GNU cross compiler from Debian, for the system and the
# compiler prefix (target triplet) that the file including this one names in
# cross_system and cross_triplet: the Windows programs with MinGW-w64, the
# Linux tool for other processors with the *-linux-gnu compilers.
string(REGEX MATCH "^[^-]+" cross_processor ${cross_triplet})
set(CMAKE_SYSTEM_NAME ${cross_system})
set(CMAKE_SYSTEM_PROCESSOR ${cross_processor})
set(CMAKE_C_COMPILER ${cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)
if(cross_system STREQUAL "Windows")
  set(CMAKE_RC_COMPILER ${cross_triplet}-windres)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
