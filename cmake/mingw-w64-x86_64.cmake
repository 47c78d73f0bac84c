# Cross-building for Windows x86-64 with Debian's mingw-w64 (POSIX threads:
# the win32-threads flavour lacks std::thread pieces the core uses).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PLEXORA_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${PLEXORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PLEXORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PLEXORA_MINGW_TRIPLE}-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)

# Libraries and headers come from the cross prefix (PLEXORA_WINDOWS_PREFIX) and
# the mingw-w64 sysroot only, never from the host's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${PLEXORA_MINGW_TRIPLE} $ENV{PLEXORA_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
