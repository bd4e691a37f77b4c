# 32-bit x86 Windows (Debian's i686-w64-mingw32 toolchain): the handhelds'
# 4-byte addresses, so the 32-bit record layout is checked for a Windows
# target. Test programs run under Debian's 32-bit Wine (wine32, an i386
# package) in a 32-bit prefix, through the same wrapper as the 64-bit build.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(EQ_MINGW_TRIPLE i686-w64-mingw32)
set(EQ_RUN_UNDER_WINE_OPTIONS --win32)
include(${CMAKE_CURRENT_LIST_DIR}/DebianMinGW.cmake)
