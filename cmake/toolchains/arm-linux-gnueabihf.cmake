# Debian's armhf cross toolchain: ARMv7-A with VFP and the hard-float calling
# convention (Debian's default Thumb-2 state). Tests run under qemu-user on a
# Cortex-A8, an ARMv7-A core without hardware division.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(EQ_CROSS_TRIPLE arm-linux-gnueabihf)
set(EQ_CROSS_FLAGS "-march=armv7-a+fp -mfloat-abi=hard")
set(EQ_EMULATOR_CPU cortex-a8)
include(${CMAKE_CURRENT_LIST_DIR}/DebianArmCross.cmake)
