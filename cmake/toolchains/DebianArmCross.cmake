# Shared part of the Debian ARM cross toolchains: the triple's compilers and
# binutils, its system root for libraries only, and qemu-user as the emulator
# through which CTest runs every test program.
set(CMAKE_C_COMPILER ${EQ_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${EQ_CROSS_TRIPLE}-g++)
set(CMAKE_C_FLAGS_INIT "${EQ_CROSS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${EQ_CROSS_FLAGS}")

set(EQ_CROSS_ROOT /usr/${EQ_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${EQ_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L gives the emulator the target's dynamic loader and libraries.
find_program(EQ_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${EQ_QEMU_ARM} -cpu ${EQ_EMULATOR_CPU} -L ${EQ_CROSS_ROOT})
