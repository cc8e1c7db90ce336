# 32-bit Windows, from XP on.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUORVANE_TARGET_TRIPLE i686-w64-mingw32)
set(QUORVANE_WIN32_WINNT 0x0501)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
