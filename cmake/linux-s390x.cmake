# 64-bit IBM Z Linux: big-endian, so every multi-byte field of a map must
# be decoded byte by byte to come out right.
set(cross_processor s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
