# Shared part of Debian's MinGW-w64 cross toolchains: the triple's compilers
# with POSIX threads (GoogleTest needs std::thread and std::mutex), its
# binutils and its system root. Programs and the DLL link the compiler's run-
# time libraries statically, so nothing but system DLLs is needed beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${EQ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${EQ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${EQ_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${EQ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine through a wrapper that gives each run a fresh
# Wine prefix; the toolchain passes it EQ_RUN_UNDER_WINE_OPTIONS (--win32 for
# a 32-bit prefix).
get_filename_component(EQ_RUN_UNDER_WINE ${CMAKE_CURRENT_LIST_DIR}/../../scripts/run-under-wine
                       ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${EQ_RUN_UNDER_WINE} ${EQ_RUN_UNDER_WINE_OPTIONS})
