# The same sources as a 64-bit Windows console program, built so the Win32
# layer can be tested under 64-bit wine on machines that run no 32-bit
# programs.
set(cross_system Windows)
set(cross_triplet x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/gnu-cross.cmake)
