# Cross build for 32-bit x86 Linux (g++-i686-linux-gnu), run under qemu-i386.
#   cmake --preset i686
set(VESPALUN_CROSS_TRIPLET i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VESPALUN_QEMU_CPU i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
