# Shared by the two MinGW-w64 toolchain files; VELKO_MINGW_TRIPLE names the target.
# The posix thread model gives std::thread and std::mutex; -static links the C++
# runtime and winpthreads in, so the programs need only the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${VELKO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELKO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELKO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELKO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# ctest and gtest_discover_tests start the test programs through Wine, with
# the loader of the target's own width (VELKO_WINE_LOADER). Not /usr/bin/wine:
# once wine32 is installed it always starts the 32-bit loader, which a host
# that cannot run 32-bit programs cannot execute, not even for a 64-bit program.
find_program(VELKO_WINE NAMES ${VELKO_WINE_LOADER} PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh ${VELKO_WINE})
