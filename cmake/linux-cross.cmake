# The body of a cross build for Linux with one of Debian's cross compilers: the toolchain file of
# a processor sets VESPALUN_CROSS_TRIPLET, CMAKE_SYSTEM_PROCESSOR and VESPALUN_QEMU_CPU, then
# includes this. qemu-user runs what the build made (ctest, and the discovery of GoogleTest's
# tests) with the target's libraries from the cross toolchain's root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VESPALUN_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VESPALUN_CROSS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${VESPALUN_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${VESPALUN_QEMU_CPU};-L;/usr/${VESPALUN_CROSS_TRIPLET})
