# Cross build for 64-bit Windows with Debian's MinGW-w64, the -posix variant
# (std::thread and std::mutex come from winpthreads):
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAVELIN_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TAVELIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVELIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVELIN_MINGW_TRIPLE}-windres)

# Headers and libraries come only from the MinGW tree, so the Linux build's
# libraries (libdeflate among them) are never picked up; programs still run
# from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TAVELIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# zlib as a static archive: the programs run with nothing beside them.
set(ZLIB_USE_STATIC_LIBS ON)

# Every program runs from a folder with nothing beside it: the C++ runtime,
# libgcc and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(TAVELIN_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT TAVELIN_WINE)
  find_program(TAVELIN_WINE NAMES wine64 wine)
endif()
# Tests run through Wine on the build machine, in a Wine prefix of the build
# folder's own (made on first use), quiet.
if(TAVELIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all ${TAVELIN_WINE})
endif()
