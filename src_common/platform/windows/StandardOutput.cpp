// Standard output in the Windows build. The C runtime's stream keeps only a
// flag of a write that failed, not why: its writers that reach standard
// output (fwrite, through which Printing.cpp's formatter writes, fputs,
// puts, putchar and putc; fputc is Streams.cpp's) are linked through the
// linker's --wrap (cmake/KeyPlatform.cmake) and come here, and the first
// of them that fails on standard output is noted with its errno
// (noteFailedLog) for the run's last line. A write that succeeds costs a
// look at its result. Linux's form is
// platform/linux/StandardOutputLinux.cpp.

#include <windows.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "FileStreamsDetail.h"
#include "StandardOutput.h"
#include "platform/Platform.h"

extern "C"
{
	size_t __real_fwrite(const void *p, size_t iSize, size_t n, FILE *fp);
	int __real_fputs(const char *pc, FILE *fp);
	int __real_puts(const char *pc);
	int __real_putchar(int c);
	int __real_putc(int c, FILE *fp);
}

void standardoutput::noteFailure(FILE *fp)
{
	if (fp != stdout)
		return;
	// A pipe whose reader went away, which the runtime calls an invalid
	// argument (its table has no errno for the system's ERROR_NO_DATA or
	// ERROR_PIPE_NOT_CONNECTED), is a broken pipe, as on Linux where
	// SIGPIPE is ignored.
	const int iError = errno;
	const unsigned long ulSystem = _doserrno;
	const bool bBrokenPipe = iError == EINVAL && (ulSystem == ERROR_BROKEN_PIPE || ulSystem == ERROR_NO_DATA ||
												  ulSystem == ERROR_PIPE_NOT_CONNECTED);
	filestreams::detail::noteFailedLog(bBrokenPipe ? EPIPE : iError);
}

extern "C"
{
	size_t __wrap_fwrite(const void *p, size_t iSize, size_t n, FILE *fp)
	{
		const size_t nWritten = __real_fwrite(p, iSize, n, fp);
		if (nWritten != n && iSize)
			standardoutput::noteFailure(fp);
		return nWritten;
	}

	int __wrap_fputs(const char *pc, FILE *fp) { return standardoutput::watched(fp, __real_fputs(pc, fp)); }

	int __wrap_puts(const char *pc) { return standardoutput::watched(stdout, __real_puts(pc)); }

	int __wrap_putchar(int c) { return standardoutput::watched(stdout, __real_putchar(c)); }

	int __wrap_putc(int c, FILE *fp) { return standardoutput::watched(fp, __real_putc(c, fp)); }
}

namespace filestreams
{

// The writers above watch every write from the start; a closed standard
// output stays closed by itself, the runtime keeping its number.
void watchStandardOutput() {}
void endStandardOutputWatch() {}

} // namespace filestreams
