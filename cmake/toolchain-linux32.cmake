# The 32-bit x86 Linux build, made on an x86-64 Debian machine with the
# multilib compiler and the i386 packages that scripts/install-deps.sh
# installs:
#   cmake -S . -B build-linux32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux32.cmake
# (`make linux32`). What the build holds on this platform is said in
# cmake/KeyPlatform.cmake.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

# Floating point in SSE2 registers, as on x86-64, never in the x87 unit,
# whose wider intermediates would change results: the outputs are the
# 64-bit build's to the byte.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")

set(KEY_PLATFORM linux32 CACHE STRING "The platform the build is for" FORCE)
