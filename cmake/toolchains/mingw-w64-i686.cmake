# 32-bit x86 Windows (Debian's i686-w64-mingw32 toolchain): the handhelds'
# 4-byte addresses, so the 32-bit record layout is checked for a Windows
# target. Debian's 64-bit Wine cannot run these programs, so no emulator is
# set and only checks that need no running program are registered.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(EQ_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/DebianMinGW.cmake)
