# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads flavour). Every
# program is linked statically so that each .exe runs alone on a clean Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CTL_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${CTL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CTL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${CTL_MINGW_TRIPLE}-windres)

# Third-party libraries built for mingw by scripts/windows-deps.sh go to one prefix.
set(CTL_WINDOWS_DEPS "" CACHE PATH "Prefix of the mingw builds of libzip and GoogleTest")
set(CMAKE_FIND_ROOT_PATH /usr/${CTL_MINGW_TRIPLE} ${CTL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests and programs run under Wine on the build machine.
find_program(CTL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(CTL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CTL_WINE})
endif()
# Static libraries only: no DLL is shipped beside the programs.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
