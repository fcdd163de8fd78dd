# The shipped program: a 32-bit Windows console program.
set(cross_system Windows)
set(cross_triplet i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/gnu-cross.cmake)
