// The Windows build's layer under the C runtime's streams (msvcrt). The
// programs are linked with the linker's --wrap for fopen and fdopen
// (cmake/KeyPlatform.cmake), and those calls come here.
//
// - Every stream is binary: an fopen or fdopen mode's 't' (the readers'
//   "rt", the writers' "wt") asks for binary, and a mode with neither gets
//   'b', so that no "\n" becomes "\r\n" and the files have the Linux build's
//   bytes.

#include <stdio.h>

extern "C"
{
	FILE *__real_fopen(const char *pcName, const char *pcMode);
	FILE *__real_fdopen(int fd, const char *pcMode);
}

namespace
{

// An fopen mode with 'b' in place of 't', and 'b' added where neither was.
void binaryMode(const char *pcMode, char *pcBinary, size_t iSize)
{
	size_t n = 0;
	bool bBinary = false;
	for (const char *pc = pcMode; *pc && n + 2 < iSize; pc++)
	{
		const char c = *pc == 't' ? 'b' : *pc;
		if (c == 'b')
		{
			if (bBinary)
				continue;
			bBinary = true;
		}
		pcBinary[n++] = c;
	}
	if (!bBinary)
		pcBinary[n++] = 'b';
	pcBinary[n] = 0;
}

} // namespace

extern "C"
{
	FILE *__wrap_fopen(const char *pcName, const char *pcMode)
	{
		char pcBinary[16];
		binaryMode(pcMode, pcBinary, sizeof(pcBinary));
		return __real_fopen(pcName, pcBinary);
	}

	FILE *__wrap_fdopen(int fd, const char *pcMode)
	{
		char pcBinary[16];
		binaryMode(pcMode, pcBinary, sizeof(pcBinary));
		return __real_fdopen(fd, pcBinary);
	}
}
