# The same sources as a 64-bit Windows console program, built so the Win32
# layer can be tested under 64-bit wine on machines that run no 32-bit
# programs.
set(mingw_processor x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
