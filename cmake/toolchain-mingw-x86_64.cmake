# 64-bit Windows.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELKO_MINGW_TRIPLE x86_64-w64-mingw32)
set(VELKO_WINE_LOADER wine64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
