// Standard output on Linux (both builds). glibc's stream keeps only a flag
// of a write that failed, not why, and its writes cannot be reached from
// outside: the stream the programs print to (stdout, which printf, puts and
// putchar take) is made one of fopencookie's, whose writes are this file's.
// It writes what glibc's unbuffered stream writes, each text at once
// through write(2) on descriptor 1, and notes the first write that fails.
// Windows' form is in platform/windows/StandardOutput.cpp.

#include "FileStreamsDetail.h"
#include "platform/Platform.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <new>

namespace filestreams
{

namespace
{

ssize_t writeWatched(void *, const char *pc, size_t n)
{
	if (detail::writeAll(1, pc, n))
		return (ssize_t)n;
	detail::noteFailedLog(errno);
	return -1;
}

// A descriptor that is closed when the run starts is taken by /dev/null,
// opened for reading only: a write there fails as on the closed one
// (EBADF), and no file the run opens gets its number, where a progress line
// or a library's message would land in the middle of an output.
void keepClosed(int fd)
{
	if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
		return;
	const int fdNull = open("/dev/null", O_RDONLY);
	if (fdNull >= 0 && fdNull != fd)
	{
		dup2(fdNull, fd);
		close(fdNull);
	}
}

} // namespace

namespace
{
// The watched stream, made once for every run of the process, and the
// stream it stands in for while a run is watched.
FILE *g_fpWatched = 0;
FILE *g_fpStandard = 0;
} // namespace

void watchStandardOutput()
{
	keepClosed(1);
	keepClosed(2);
	if (!g_fpWatched)
	{
		cookie_io_functions_t functions = {};
		functions.write = writeWatched;
		g_fpWatched = fopencookie(0, "w", functions);
		if (!g_fpWatched)
			throw std::bad_alloc();
	}
	if (stdout == g_fpWatched)
		return;
	fflush(stdout);
	g_fpStandard = stdout;
	stdout = g_fpWatched;
}

void endStandardOutputWatch()
{
	if (stdout != g_fpWatched || !g_fpStandard)
		return;
	fflush(stdout);
	stdout = g_fpStandard;
}

} // namespace filestreams
