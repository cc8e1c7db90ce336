# 64-bit Windows, from XP x64 / Server 2003 on (the x64 floor).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUORVANE_TARGET_TRIPLE x86_64-w64-mingw32)
set(QUORVANE_WIN32_WINNT 0x0502)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
