# Debian's armel cross toolchain: ARMv5TE in ARM state with soft float, the
# instruction set of the handhelds' cores. Tests run under qemu-user on an
# ARMv5TE core model, so an instruction newer than that fails them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv5te)
set(EQ_CROSS_TRIPLE arm-linux-gnueabi)
set(EQ_CROSS_FLAGS "-march=armv5te -marm -mfloat-abi=soft")
set(EQ_EMULATOR_CPU pxa270)
include(${CMAKE_CURRENT_LIST_DIR}/DebianArmCross.cmake)
