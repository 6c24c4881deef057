# 32-bit Windows with Debian's mingw-w64 cross compiler (package g++-mingw-w64-i686).
#
# The win32 flavour of the compiler is preferred: its C++ runtime uses Windows threads and needs
# no libwinpthread-1.dll. Executables link everything statically (-static), so they run on a
# bare Windows or Wine with nothing beside them but KERNEL32.dll and msvcrt.dll. The module's
# own link settings (no C runtime start-up at all) live in cmake/win32-module.cmake.
set(CMAKE_SYSTEM_NAME Windows)
# i686 makes the root CMakeLists.txt add -msse2 -mfpmath=sse: a player may leave the x87
# precision control at 24, 53 or 64 bits, and SSE2 arithmetic does not care.
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_corvantile_mingw i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${_corvantile_mingw}-gcc-win32 ${_corvantile_mingw}-gcc
  REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_corvantile_mingw}-g++-win32 ${_corvantile_mingw}-g++
  REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_corvantile_mingw}-windres)
find_program(CMAKE_OBJDUMP NAMES ${_corvantile_mingw}-objdump)
find_program(CMAKE_STRIP NAMES ${_corvantile_mingw}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${_corvantile_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libstdc++-6.dll, libgcc_s_*.dll or libwinpthread-1.dll next to any program of ours.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests of Windows programs run under Wine when it is installed; the tests set WINEPREFIX.
find_program(CORVANTILE_WINE NAMES wine)
if(CORVANTILE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVANTILE_WINE})
endif()
