# Shared by the toolchain files: set QUORVANE_TARGET_TRIPLE and
# QUORVANE_WIN32_WINNT before including. The win32 thread model: the posix
# model links winpthreads, whose imports (GetTickCount64) are newer than
# Windows XP.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QUORVANE_TARGET_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${QUORVANE_TARGET_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${QUORVANE_TARGET_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${QUORVANE_TARGET_TRIPLE}-objdump)
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVANE_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# For the delay-import libraries (cmake/delay_import.cmake).
set(QUORVANE_NM ${QUORVANE_TARGET_TRIPLE}-nm)
set(QUORVANE_DLLTOOL ${QUORVANE_TARGET_TRIPLE}-dlltool)
