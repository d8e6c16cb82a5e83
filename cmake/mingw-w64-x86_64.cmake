# 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix). Libraries come from the
# prefix that scripts/windows-deps builds, and only from there: pkg-config and find_* never see
# the host's files. Pass -DPICTAVO_WINDOWS_DEPS=DIR for a prefix elsewhere.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix threads model: std::thread, std::jthread and std::mutex need it (win32 lacks them).
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(PICTAVO_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../.cache/windows-deps/prefix"
    CACHE PATH "Prefix of the Windows codec libraries (scripts/windows-deps)")
get_filename_component(PICTAVO_WINDOWS_DEPS "${PICTAVO_WINDOWS_DEPS}" ABSOLUTE)
# try_compile projects read this file again, and the environment below is the process's: without
# the prefix handed on, they would point pkg-config back at the default one.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PICTAVO_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH "${PICTAVO_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The prefix holds static libraries only, and --static brings in their private dependencies
# (zlib under libspng and libtiff, libjpeg under libtiff).
set(ENV{PKG_CONFIG_LIBDIR} "${PICTAVO_WINDOWS_DEPS}/lib/pkgconfig:${PICTAVO_WINDOWS_DEPS}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

# libgcc, libstdc++ and winpthread linked in, so a program imports system DLLs alone.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

# Debian installs wine64 outside PATH. WINEPREFIX is taken from the environment.
find_program(PICTAVO_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(PICTAVO_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${PICTAVO_WINE64}")
endif()
