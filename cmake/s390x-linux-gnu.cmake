# Cross build for s390x Linux, 64 bits and big-endian (g++-s390x-linux-gnu), run under qemu-s390x.
#   cmake --preset s390x
set(VESPALUN_CROSS_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(VESPALUN_QEMU_CPU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
