# MinGW-w64 for the Windows program and the libraries it is built against (Qt, libcurl): the same
# compiler as the logic's cross build (posix thread model), linked against the shared MinGW runtime
# so that korvel.exe and the Qt DLLs share one C++ runtime. Extra roots to search (the built Qt and
# libcurl) come in CMAKE_FIND_ROOT_PATH on the command line.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVEL_MINGW_TRIPLE}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${KORVEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Qt's package files for the host tools (moc, uic, rcc) live outside the roots.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
