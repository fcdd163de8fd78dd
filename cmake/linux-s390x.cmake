# 64-bit IBM Z Linux: big-endian, so every multi-byte field of a map must
# be decoded byte by byte to come out right.
set(cross_system Linux)
set(cross_triplet s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/gnu-cross.cmake)
