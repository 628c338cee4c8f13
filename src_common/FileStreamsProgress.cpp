// Progress lines (ProgressLines): they wait in a fixed buffer and reach
// standard output together, a millisecond's at a time; the ending handler
// of each platform takes those that wait and writes them before it clears
// up.

#include "FileStreams.h"
#include "FileStreamsDetail.h"
#include "platform/Platform.h"

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <chrono>

namespace filestreams
{

namespace
{

// The lines that wait. g_nWaiting counts whole lines only, and changes only
// in a section that holds the ending signals, so a handler never writes part
// of one, nor one twice.
char g_pcWaiting[16384];
volatile sig_atomic_t g_nWaiting = 0;
std::chrono::steady_clock::time_point g_lastWrite; // when they were last written

} // namespace

const char *detail::takeWaitingLines(size_t *pn)
{
	*pn = (size_t)g_nWaiting;
	g_nWaiting = 0;
	return g_pcWaiting;
}

void ProgressLines::print(const char *pcFormat, ...)
{
	char pcLine[detail::kLineBytes];
	va_list ap;
	va_start(ap, pcFormat);
	const int n = detail::formatLine(pcLine, pcFormat, ap);
	va_end(ap);
	if (n < 0)
		return;
	if ((size_t)n >= sizeof(pcLine) || (size_t)g_nWaiting + (size_t)n > sizeof(g_pcWaiting))
		flush();
	if ((size_t)n >= sizeof(pcLine))
	{
		// A longer line goes alone, as any other line does.
		va_start(ap, pcFormat);
		vprintf(pcFormat, ap);
		va_end(ap);
		return;
	}
	{
		SignalsHeld held;
		memcpy(g_pcWaiting + g_nWaiting, pcLine, (size_t)n);
		g_nWaiting = g_nWaiting + n;
	}
	if (std::chrono::steady_clock::now() - g_lastWrite >= std::chrono::milliseconds(1))
		flush();
}

void ProgressLines::flush()
{
	g_lastWrite = std::chrono::steady_clock::now();
	if (!g_nWaiting)
		return;
	// After what the run printed before them, should standard output hold
	// any; and a signal that ends the run waits, so that no line goes twice.
	fflush(stdout);
	SignalsHeld held;
	size_t n;
	const char *pc = detail::takeWaitingLines(&n);
	if (!detail::writeAll(1, pc, n))
		detail::noteFailedLog(errno);
}

} // namespace filestreams
