# 64-bit Windows (Debian's x86_64-w64-mingw32 toolchain). Test programs run
# under Wine, through a wrapper that gives each run a fresh Wine prefix.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(EQ_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/DebianMinGW.cmake)
