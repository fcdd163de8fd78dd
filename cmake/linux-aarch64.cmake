# 64-bit Arm Linux, little-endian like the map format.
set(cross_processor aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
