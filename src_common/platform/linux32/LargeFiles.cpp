// The 32-bit build's layer under fopen. The i386 NIfTI library and its znz
// file layer are built without large file offsets: their fopen refuses a
// file past 2 GiB (EOVERFLOW), so a volume in such a file could not be read.
// The programs are linked with the linker's --wrap=fopen
// (cmake/KeyPlatform.cmake), and those calls open every file as a large
// file here. The programs' own code is compiled with 64-bit file offsets
// and opens its files large itself; the library only seeks to offsets that
// its header's int fields hold, and reads on from there.

#include <stdio.h>

extern "C" FILE *__wrap_fopen(const char *pcName, const char *pcMode) { return fopen64(pcName, pcMode); }
