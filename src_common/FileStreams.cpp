#include "FileStreams.h"
#include "FileStreamsDetail.h"

#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio_ext.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>

namespace filestreams
{

namespace
{
// The first output of the run that could not be written whole. A fixed
// buffer: noting a failure must not need memory.
char g_pcFailedOutput[PATH_MAX] = {0};
bool g_bOutputFailed = false;
bool g_bLeftOver = false;

// The reports the run wrote to, by name: whether the run created one, and
// whether a line of it failed, so that no later line reaches it. A fixed
// table, for the few reports of a run; one past it is only kept from
// later lines through the file that failed.
struct Report
{
	char pcName[PATH_MAX];
	bool bCreated;
	bool bFailed;
};
const int kReports = 32;
Report g_reports[kReports];
int g_nReports = 0;

void copyName(char *pcTo, size_t iSize, const char *pcName)
{
	snprintf(pcTo, iSize, "%s", pcName ? pcName : "");
}

// The report's entry, made when it has none; -1 when the table is full. The
// name fits an entry (LineFile::open refuses one that does not).
int reportEntry(const char *pcName)
{
	for (int i = 0; i < g_nReports; i++)
		if (strcmp(g_reports[i].pcName, pcName) == 0)
			return i;
	if (g_nReports == kReports)
		return -1;
	Report &r = g_reports[g_nReports];
	copyName(r.pcName, sizeof(r.pcName), pcName);
	r.bCreated = false;
	r.bFailed = false;
	return g_nReports++;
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

void detail::noteLeftOver() { g_bLeftOver = true; }

bool detail::writeAll(int fd, const char *pc, size_t n)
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

bool leftOver() { return g_bLeftOver; }

void forgetFailedOutputs()
{
	g_bOutputFailed = false;
	g_bLeftOver = false;
	g_nReports = 0;
}

// --- readers -------------------------------------------------------------------

long long fileLength(FILE *fp)
{
	// off_t, 64 bits in every build.
	const off_t iPos = ftello(fp);
	if (iPos < 0 || fseeko(fp, 0, SEEK_END) != 0)
		return -1;
	const off_t iEnd = ftello(fp);
	if (fseeko(fp, iPos, SEEK_SET) != 0 || iEnd < 0)
		return -1;
	return (long long)iEnd;
}

FILE *openRegularFile(const char *pcName, const char *pcMode, bool *pbIrregular)
{
	struct stat st;
	bool bIrregular = stat(pcName, &st) == 0 && !S_ISREG(st.st_mode);
	FILE *fp = bIrregular ? 0 : memguard::openFile(pcName, pcMode);
	// The name may have been replaced between the two looks.
	if (fp && (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)))
	{
		fclose(fp);
		fp = 0;
		bIrregular = true;
	}
	if (pbIrregular)
		*pbIrregular = bIrregular;
	return fp;
}

// --- OutputFile ----------------------------------------------------------------

bool OutputFile::open(const char *pcName, const char *pcMode)
{
	// Outputs are replaced whole; a report that grows is a LineFile.
	assert(pcMode[0] == 'w');
	discard();
	// The name is held before the file exists, so that memory running short
	// here leaves no file.
	m_strName = pcName;
	m_iUncaught = std::uncaught_exceptions();
	const int fd = m_replacement.open(pcName);
	if (fd >= 0)
	{
		memguard::Mark mark;
		m_fp = fdopen(fd, pcMode);
		if (!m_fp)
		{
			::close(fd);
			m_replacement.abandon();
			if (mark.ranShort())
				memguard::raise();
		}
	}
	if (!m_fp)
	{
		noteFailedOutput(pcName);
		return false;
	}
	return true;
}

bool OutputFile::finish()
{
	if (!m_fp)
		return false;
	// The flush is checked before the close, so that a stream whose data did
	// not all arrive is discarded with its buffer instead of flushed again.
	if (fflush(m_fp) != 0 || ferror(m_fp) || !m_replacement.written(fileno(m_fp)))
	{
		discard();
		return false;
	}
	FILE *fp = m_fp;
	m_fp = 0;
	if (fclose(fp) != 0)
	{
		m_replacement.abandon();
		noteFailedOutput(m_strName.c_str());
		return false;
	}
	return true;
}

bool OutputFile::commit()
{
	if (m_replacement.commit())
		return true;
	noteFailedOutput(m_strName.c_str());
	return false;
}

void OutputFile::discard()
{
	// A finished file that was not committed: its set was not written whole,
	// which its writer has noted.
	if (!m_fp)
	{
		m_replacement.abandon();
		return;
	}
	FILE *fp = m_fp;
	m_fp = 0;
	// Dropped, not flushed: nothing more reaches the file.
	__fpurge(fp);
	fclose(fp);
	m_replacement.abandon();
	// A writer left by the allocation exception: memory ran short, which
	// the run reports as such.
	if (std::uncaught_exceptions() <= m_iUncaught)
		noteFailedOutput(m_strName.c_str());
}

// --- writeWhole ----------------------------------------------------------------

bool writeWhole(const char *pcName, const void *p, size_t n)
{
	Replacement replacement;
	const int fd = replacement.open(pcName);
	bool bOk = fd >= 0 && detail::writeAll(fd, static_cast<const char *>(p), n) && replacement.written(fd);
	if (fd >= 0 && ::close(fd) != 0)
		bOk = false;
	if (bOk)
		bOk = replacement.commit();
	if (!bOk)
		noteFailedOutput(pcName);
	return bOk;
}

// --- LineFile ------------------------------------------------------------------

bool LineFile::open(const char *pcName, bool bEmpty)
{
	close();
	m_bFailed = true;
	m_bFailedEarlier = false;
	m_iReport = -1;
	// Kept whole, so that no other file is matched or removed by part of
	// its name.
	if (snprintf(m_pcName, sizeof(m_pcName), "%s", pcName) >= (int)sizeof(m_pcName))
	{
		m_pcName[0] = 0;
		noteFailedOutput(pcName);
		errno = ENAMETOOLONG;
		return false;
	}
	m_iReport = reportEntry(pcName);
	if (m_iReport >= 0 && g_reports[m_iReport].bFailed)
	{
		m_bFailedEarlier = true;
		return false;
	}
	const int iFlags = O_WRONLY | O_APPEND | O_CLOEXEC | (bEmpty ? O_TRUNC : 0);
	m_fd = ::open(pcName, iFlags);
	if (m_fd < 0 && errno == ENOENT)
	{
		// Made by this run: removed again should it fail with nothing in it.
		// A dangling link makes the file it names, as for every output.
		char pcTarget[PATH_MAX];
		struct stat st;
		if (detail::followLinks(pcName, pcTarget, &st) == detail::Leads::kNothing)
			m_fd = ::open(pcTarget, iFlags | O_CREAT | O_EXCL, 0666);
		if (m_fd >= 0 && m_iReport >= 0)
			g_reports[m_iReport].bCreated = true;
	}
	struct stat st;
	if (m_fd < 0 || fstat(m_fd, &st) != 0)
	{
		if (m_fd >= 0)
			::close(m_fd);
		m_fd = -1;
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
	if (detail::writeAll(m_fd, pc, n))
	{
		m_llWhole += (long long)n;
		return true;
	}
	// A part of the line that reached the file goes again; where it cannot,
	// the report ends in it, and says so.
	if (m_bRegular && ftruncate(m_fd, (off_t)m_llWhole) != 0)
		printf("Error: %s ends in part of a line: it could not be cut back to its last whole line\n", m_pcName);
	return fail();
}

bool LineFile::fail()
{
	if (m_fd >= 0 && !m_bFailed)
	{
		noteFailedOutput(m_pcName);
		if (m_iReport >= 0)
		{
			Report &r = g_reports[m_iReport];
			r.bFailed = true;
			// A report this run made and could not give a single line: the
			// file, not a link that led to it.
			char pcTarget[PATH_MAX];
			struct stat st;
			if (r.bCreated && m_bRegular && m_llWhole == 0 &&
				detail::followLinks(m_pcName, pcTarget, &st) == detail::Leads::kFile)
				unlink(pcTarget);
		}
	}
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
	if (::close(m_fd) != 0)
		fail();
	m_fd = -1;
	return !m_bFailed;
}

} // namespace filestreams
