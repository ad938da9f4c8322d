# 32-bit Windows, the operators' home platform. Needs wine32 to run the tests.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELKO_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
