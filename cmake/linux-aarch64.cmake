# 64-bit Arm Linux, little-endian like the map format.
set(cross_system Linux)
set(cross_triplet aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/gnu-cross.cmake)
