# Cross-compiling toolchain for the 32-bit Windows DLLs with MinGW-w64 (i686).
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
# The runtime of the compiler is linked statically, so that OVIK32.dll, BRESK32.dll and
# TAMBEL32.dll need no MinGW DLLs beside them; exports are named by the .def files without the
# __stdcall "@N" decoration (cmake/Win32Exports.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TOOLKIT_MINGW_PREFIX i686-w64-mingw32 CACHE STRING "Target triplet of the MinGW-w64 tools")
set(CMAKE_C_COMPILER ${TOOLKIT_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TOOLKIT_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${TOOLKIT_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${TOOLKIT_MINGW_PREFIX}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${TOOLKIT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
