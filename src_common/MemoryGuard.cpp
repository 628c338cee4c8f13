#include "MemoryGuard.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include <exception>

namespace memguard
{

namespace
{
unsigned long g_ulFailedAllocations = 0;

// What the innermost activity left by an allocation exception was doing, as
// the tail of the report line; empty when none was left. A fixed buffer: the
// report must not need memory.
char g_pcShortage[512] = {0};
bool g_bShortageNoted = false;
} // namespace

void noteFailedAllocation() { g_ulFailedAllocations++; }

Mark::Mark() : m_ulFailures(g_ulFailedAllocations) { errno = 0; }

bool Mark::ranShort() const { return g_ulFailedAllocations != m_ulFailures || errno == ENOMEM; }

void raise() { throw std::bad_alloc(); }

FILE *openFile(const char *pcName, const char *pcMode)
{
	Mark mark;
	FILE *fp = fopen(pcName, pcMode);
	if (!fp && mark.ranShort())
		raise();
	return fp;
}

int scanFile(FILE *fp, const char *pcFormat, ...)
{
	Mark mark;
	va_list ap;
	va_start(ap, pcFormat);
	const int iResult = vfscanf(fp, pcFormat, ap);
	va_end(ap);
	if (mark.ranShort())
		raise();
	return iResult;
}

int scanText(const char *pcText, const char *pcFormat, ...)
{
	Mark mark;
	va_list ap;
	va_start(ap, pcFormat);
	const int iResult = vsscanf(pcText, pcFormat, ap);
	va_end(ap);
	if (mark.ranShort())
		raise();
	return iResult;
}

Doing::Doing(const char *pcWhat, const char *pcName)
	: m_pcWhat(pcWhat), m_pcName(pcName), m_iUncaught(std::uncaught_exceptions())
{
}

Doing::~Doing()
{
	// Left by an exception: the first activity to see it is the innermost.
	if (std::uncaught_exceptions() > m_iUncaught && !g_bShortageNoted)
	{
		if (m_pcName)
			snprintf(g_pcShortage, sizeof(g_pcShortage), " while %s: %s", m_pcWhat, m_pcName);
		else
			snprintf(g_pcShortage, sizeof(g_pcShortage), " while %s", m_pcWhat);
		g_bShortageNoted = true;
	}
}

void forgetShortage()
{
	g_pcShortage[0] = 0;
	g_bShortageNoted = false;
}

void reportShortage()
{
	fflush(stdout);
	// One call, one write where standard output is unbuffered: the line
	// reaches the log whole. Formatting a string needs no memory.
	printf("Error: insufficient memory%s\n", g_pcShortage);
	fflush(stdout);
	forgetShortage();
}

} // namespace memguard
