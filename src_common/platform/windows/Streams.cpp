// The Windows build's layer under the C runtime's streams (msvcrt). The
// programs are linked with the linker's --wrap for fopen, fdopen, getc and
// fputc (cmake/KeyPlatform.cmake), and those calls come here.
//
// - Every stream is binary, so that no "\n" becomes "\r\n" and the files
//   have the Linux build's bytes: fopen and fdopen hand the runtime a mode
//   with 'b' and without 't' whatever the letters asked for (the readers'
//   "rt", the writers' "wt"; StreamModes.h). A name that reaches past
//   MAX_PATH is opened in its long form (LongNames.h), so that the inputs
//   at such names are read however the system is set. One that Windows
//   cannot hold fails as one at which no file is (ENOENT), as on Linux.
// - A character read from or written to a stream's buffer does not lock
//   the stream. The mingw-w64 runtime's scanf and printf, which read and
//   format as glibc does, take their stream a character at a time, each
//   through a call that locks it (a critical section: a third of keyweave's
//   run went there); they lock the stream once for the whole call
//   themselves, and the programs run on one thread. A character that needs
//   the buffer filled, emptied or made, or a stream with none (standard
//   error), goes to the runtime's own call.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "LongNames.h"
#include "StandardOutput.h"
#include "StreamModes.h"

extern "C"
{
	FILE *__real_fopen(const char *pcName, const char *pcMode);
	FILE *__real_fdopen(int fd, const char *pcMode);
	int __real_getc(FILE *fp);
	int __real_fputc(int c, FILE *fp);
}

namespace
{
// The runtime calls a name that Windows cannot hold (<>"|?*, as a wildcard
// that matched nothing leaves it) an invalid argument, for want of an errno
// for the system's ERROR_INVALID_NAME: no file is at such a name, and it is
// said so, as on Linux.
FILE *opened(FILE *fp)
{
	if (!fp && errno == EINVAL && _doserrno == ERROR_INVALID_NAME)
		errno = ENOENT;
	return fp;
}
} // namespace

extern "C"
{
	FILE *__wrap_fopen(const char *pcName, const char *pcMode)
	{
		char pcBinary[16];
		streammodes::binaryMode(pcMode, pcBinary, sizeof(pcBinary));
		wchar_t pwc[longnames::kWide];
		if (!longnames::needsLongForm(pcName, pwc))
			return opened(__real_fopen(pcName, pcBinary));
		wchar_t pwcMode[16];
		for (size_t i = 0; i < sizeof(pcBinary); i++)
			if (!(pwcMode[i] = (wchar_t)(unsigned char)pcBinary[i]))
				break;
		return opened(_wfopen(pwc, pwcMode));
	}

	FILE *__wrap_fdopen(int fd, const char *pcMode)
	{
		char pcBinary[16];
		streammodes::binaryMode(pcMode, pcBinary, sizeof(pcBinary));
		return __real_fdopen(fd, pcBinary);
	}

	int __wrap_getc(FILE *fp)
	{
		if (fp->_cnt <= 0)
			return __real_getc(fp);
		fp->_cnt--;
		return (unsigned char)*fp->_ptr++;
	}

	int __wrap_fputc(int c, FILE *fp)
	{
		if (fp->_cnt <= 0)
			return standardoutput::watched(fp, __real_fputc(c, fp));
		fp->_cnt--;
		*fp->_ptr++ = (char)c;
		return (unsigned char)c;
	}
}
