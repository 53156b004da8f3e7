# Toolchain of the Windows x86-64 console build, cross-compiled with Debian's mingw-w64:
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DTESSARY_WINDOWS_PREFIX=<the prefix scripts/windows-libs prints>
# The prefix can come from the environment variable of the same name instead. It holds the static
# OpenSSL, libcurl, ICU, GoogleTest and the nlohmann_json headers, and only what is found there or
# in the compiler's own sysroot is used: nothing of the Linux system leaks into the build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix thread model: GCC 12's std::thread, std::mutex and std::condition_variable need it
# (through winpthreads); the win32 model has none of them. The unsuffixed names are alternatives
# that may point at either model.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR /usr/bin/x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/x86_64-w64-mingw32-ranlib CACHE FILEPATH "")

if(NOT TESSARY_WINDOWS_PREFIX AND DEFINED ENV{TESSARY_WINDOWS_PREFIX})
  set(TESSARY_WINDOWS_PREFIX "$ENV{TESSARY_WINDOWS_PREFIX}")
endif()
set(TESSARY_WINDOWS_PREFIX "${TESSARY_WINDOWS_PREFIX}" CACHE PATH
    "Prefix of the cross-built Windows libraries (scripts/windows-libs prints it)")
# try_compile projects see the toolchain file again, without the cache: pass the prefix on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSARY_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${TESSARY_WINDOWS_PREFIX} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The libraries are static; FindOpenSSL then also adds the system libraries they need.
set(OPENSSL_USE_STATIC_LIBS ON)
# A self-contained exe: the C++ runtime, libgcc and winpthreads linked in, no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under wine (ctest, gtest_discover_tests); scripts/wine-env sets WINEPREFIX
# and starts its server first. Empty for none.
set(TESSARY_WINDOWS_EMULATOR /usr/lib/wine/wine64 CACHE STRING
    "Runs the built Windows programs on this machine; empty for none")
if(TESSARY_WINDOWS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TESSARY_WINDOWS_EMULATOR})
endif()
