#include "FileStreams.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio_ext.h>
#include <string.h>
#include <unistd.h>

#include <exception>

namespace filestreams
{

namespace
{
// The first output of the run that could not be written whole. A fixed
// buffer: noting a failure must not need memory.
char g_pcFailedOutput[1024] = {0};
bool g_bOutputFailed = false;

// Writes all n bytes at the descriptor's position; false at the first write
// that fails or writes nothing.
bool writeAll(int fd, const char *pc, size_t n)
{
	while (n > 0)
	{
		const ssize_t w = ::write(fd, pc, n);
		if (w < 0 && errno == EINTR)
			continue;
		if (w <= 0)
			return false;
		pc += w;
		n -= (size_t)w;
	}
	return true;
}

// What a failed write left of a regular file: emptied through the open
// descriptor when there is one (so that another name for the same file shows
// nothing either), then removed; a file that was appended to is cut back to
// its old length llKept instead. Errors change nothing more: the failure is
// reported already.
void removeCut(const char *pcName, int fd, long long llKept = -1)
{
	const off_t iLength = llKept > 0 ? (off_t)llKept : 0;
	if (fd >= 0)
	{
		if (ftruncate(fd, iLength) != 0)
		{
		}
	}
	else if (truncate(pcName, iLength) != 0)
	{
	}
	if (llKept < 0)
		unlink(pcName);
}

void copyName(char *pcTo, size_t iSize, const char *pcName)
{
	snprintf(pcTo, iSize, "%s", pcName ? pcName : "");
}
} // namespace

void noteFailedOutput(const char *pcName)
{
	if (g_bOutputFailed)
		return;
	copyName(g_pcFailedOutput, sizeof(g_pcFailedOutput), pcName);
	g_bOutputFailed = true;
}

const char *failedOutput() { return g_bOutputFailed ? g_pcFailedOutput : 0; }

void forgetFailedOutputs() { g_bOutputFailed = false; }

// --- OutputFile ----------------------------------------------------------------

bool OutputFile::open(const char *pcName, const char *pcMode)
{
	discard();
	// The name is held before the file exists, so that memory running short
	// here leaves no file.
	m_strName = pcName;
	m_iUncaught = std::uncaught_exceptions();
	m_fp = memguard::openFile(pcName, pcMode);
	if (!m_fp)
	{
		noteFailedOutput(pcName);
		return false;
	}
	struct stat st;
	m_bRegular = fstat(fileno(m_fp), &st) == 0 && S_ISREG(st.st_mode);
	m_llKept = pcMode[0] == 'a' && m_bRegular ? (long long)st.st_size : -1;
	return true;
}

bool OutputFile::close()
{
	if (!m_fp)
		return false;
	// The flush is checked before the close, so that a stream whose data did
	// not all arrive is discarded with its buffer instead of flushed again.
	if (fflush(m_fp) != 0 || ferror(m_fp))
	{
		discard();
		return false;
	}
	FILE *fp = m_fp;
	m_fp = 0;
	if (fclose(fp) != 0)
	{
		if (m_bRegular)
			removeCut(m_strName.c_str(), -1, m_llKept);
		noteFailedOutput(m_strName.c_str());
		return false;
	}
	return true;
}

void OutputFile::discard()
{
	if (!m_fp)
		return;
	FILE *fp = m_fp;
	m_fp = 0;
	if (m_bRegular)
	{
		// Dropped, not flushed: nothing more reaches the file.
		__fpurge(fp);
		removeCut(m_strName.c_str(), fileno(fp), m_llKept);
	}
	fclose(fp);
	// A writer left by the allocation exception: memory ran short, which
	// the run reports as such.
	if (std::uncaught_exceptions() <= m_iUncaught)
		noteFailedOutput(m_strName.c_str());
}

// --- writeWhole ----------------------------------------------------------------

bool writeWhole(const char *pcName, const void *p, size_t n)
{
	const int fd = ::open(pcName, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
	if (fd < 0)
	{
		noteFailedOutput(pcName);
		return false;
	}
	bool bOk = writeAll(fd, static_cast<const char *>(p), n);
	struct stat st;
	const bool bRegular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
	if (bOk && bRegular && st.st_size != (off_t)n)
		bOk = ftruncate(fd, (off_t)n) == 0;
	if (!bOk && bRegular)
		removeCut(pcName, fd);
	if (::close(fd) != 0 && bOk)
	{
		bOk = false;
		if (bRegular)
			removeCut(pcName, -1);
	}
	if (!bOk)
		noteFailedOutput(pcName);
	return bOk;
}

// --- LineFile ------------------------------------------------------------------

bool LineFile::open(const char *pcName, bool bEmpty)
{
	close();
	copyName(m_pcName, sizeof(m_pcName), pcName);
	m_fd = ::open(pcName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (bEmpty ? O_TRUNC : 0), 0666);
	struct stat st;
	if (m_fd < 0 || fstat(m_fd, &st) != 0)
	{
		if (m_fd >= 0)
			::close(m_fd);
		m_fd = -1;
		m_bFailed = true;
		noteFailedOutput(pcName);
		return false;
	}
	m_bRegular = S_ISREG(st.st_mode);
	m_llWhole = m_bRegular ? (long long)st.st_size : 0;
	m_bFailed = false;
	return true;
}

bool LineFile::append(const char *pc, size_t n)
{
	if (m_fd < 0 || m_bFailed)
		return false;
	if (writeAll(m_fd, pc, n))
	{
		m_llWhole += (long long)n;
		return true;
	}
	if (m_bRegular && ftruncate(m_fd, (off_t)m_llWhole) != 0)
	{
	}
	return fail();
}

bool LineFile::fail()
{
	if (m_fd >= 0 && !m_bFailed)
		noteFailedOutput(m_pcName);
	m_bFailed = true;
	return false;
}

bool LineFile::printLine(const char *pcFormat, ...)
{
	char pcLine[1024];
	va_list ap;
	va_start(ap, pcFormat);
	const int n = vsnprintf(pcLine, sizeof(pcLine), pcFormat, ap);
	va_end(ap);
	if (n < 0)
		return fail();
	if ((size_t)n < sizeof(pcLine))
		return append(pcLine, (size_t)n);
	std::string strLine((size_t)n + 1, '\0');
	va_start(ap, pcFormat);
	vsnprintf(&strLine[0], strLine.size(), pcFormat, ap);
	va_end(ap);
	return append(strLine.data(), (size_t)n);
}

bool LineFile::close()
{
	if (m_fd < 0)
		return false;
	const int fd = m_fd;
	m_fd = -1;
	if (::close(fd) != 0 && !m_bFailed)
	{
		m_bFailed = true;
		noteFailedOutput(m_pcName);
	}
	return !m_bFailed;
}

} // namespace filestreams
