# 32-bit Windows, the operators' home platform. Running its tests needs wine32
# and a host that can execute 32-bit programs.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELKO_MINGW_TRIPLE i686-w64-mingw32)
set(VELKO_WINE_LOADER wine)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
