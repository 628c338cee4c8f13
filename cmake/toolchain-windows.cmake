# The 64-bit Windows console build, cross-made on a Debian machine with the
# mingw-w64 compiler, the zlib built for it and the NIfTI library made from
# Debian's source package (scripts/nifti-windows.sh, under the build folder
# in KEY_WINDOWS_NIFTI) that scripts/install-deps.sh makes possible:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-windows.cmake
# (`make windows`). What the build holds on this platform is said in
# cmake/KeyPlatform.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Headers and archives of the target only, never the host's: the mingw-w64
# tree and the NIfTI library made for it.
set(KEY_WINDOWS_NIFTI "${CMAKE_BINARY_DIR}/nifti" CACHE PATH "Where the NIfTI library made for Windows is")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${KEY_WINDOWS_NIFTI}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(KEY_PLATFORM windows CACHE STRING "The platform the build is for" FORCE)
