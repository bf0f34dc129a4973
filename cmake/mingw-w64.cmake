# mingw-w64.cmake -- toolchain for the 64-bit Windows build with MinGW-w64
# (the POSIX-threads compilers: the win32 ones have no std::thread).
#
# KOR_WINDOWS_DEPS names the folder made by scripts/windows-deps.sh: static
# ACE, Crypto++, GoogleTest and GoogleMock built with this compiler, with the
# pkg-config files that the project asks for by the same names as on Linux.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(kor_triplete x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${kor_triplete}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kor_triplete}-g++-posix)
set(CMAKE_RC_COMPILER ${kor_triplete}-windres)

# try_compile projects get the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KOR_WINDOWS_DEPS)
if(NOT KOR_WINDOWS_DEPS)
  message(FATAL_ERROR "KOR_WINDOWS_DEPS must name the folder of scripts/windows-deps.sh")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${kor_triplete} ${KOR_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the Windows libraries only, never the Linux ones.
set(ENV{PKG_CONFIG_LIBDIR} "${KOR_WINDOWS_DEPS}/lib/pkgconfig:/usr/${kor_triplete}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Everything linked statically: the programs import system DLLs only.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
