#include "FileStreams.h"
#include "FileStreamsDetail.h"
#include "platform/Platform.h"

#include <assert.h>
#include <ctype.h>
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

// A platform's followLinks may fill PATH_MAX bytes of the buffers given it.
static_assert(kNameBytes >= PATH_MAX, "a name the writers take must fit the platform's buffers");

namespace
{
// The first output of the run that could not be written whole. A fixed
// buffer: noting a failure must not need memory.
char g_pcFailedOutput[kNameBytes] = {0};
bool g_bOutputFailed = false;
bool g_bLeftOver = false;
// The reason of the first write of standard output that failed.
int g_iLogError = 0;

// The reports the run wrote to, by name: whether the run created one, and
// whether a line of it failed, so that no later line reaches it. A fixed
// table, for the few reports of a run; one past it is only kept from
// later lines through the file that failed.
struct Report
{
	char pcName[kNameBytes];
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

void detail::noteFailedLog(int iError)
{
	if (!g_iLogError)
		g_iLogError = iError;
}

int failedLog() { return g_iLogError; }

bool detail::writeAll(int fd, const char *pc, size_t n)
{
	while (n > 0)
	{
		const ssize_t w = ::write(fd, pc, n);
		if (w < 0 && errno == EINTR)
			continue;
		if (w == 0)
			errno = EIO;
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
	g_iLogError = 0;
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

FILE *openRegularFile(const char *pcName, const char *pcMode, InputKind *pKind)
{
	InputKind kind;
	const int fd = openInput(pcName, &kind);
	if (pKind)
		*pKind = kind;
	if (fd < 0)
		return 0;
	memguard::Mark mark;
	FILE *fp = fdopen(fd, pcMode);
	if (!fp)
	{
		const int iErrno = errno;
		::close(fd);
		errno = iErrno;
		if (pKind)
			*pKind = InputKind::kNone;
		if (mark.ranShort())
			memguard::raise();
	}
	return fp;
}

namespace
{
// The reason a name could not be opened: EISDIR where a folder stands at it,
// which Windows opens not at all (EACCES), else iErrno.
int notOpenedReason(const char *pcName, int iErrno)
{
	struct stat st;
	return stat(pcName, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : iErrno;
}
} // namespace

FILE *openReadable(const char *pcName, const char *pcMode)
{
	FILE *fp = memguard::openFile(pcName, pcMode);
	if (!fp)
	{
		errno = notOpenedReason(pcName, errno);
		return 0;
	}
	// Linux opens a folder, and fails its first read.
	struct stat st;
	if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode))
	{
		fclose(fp);
		errno = EISDIR;
		return 0;
	}
	return fp;
}

const char *systemReason(int iErrno, char *pc, size_t n)
{
	snprintf(pc, n, "%s", strerror(iErrno));
	pc[0] = (char)tolower((unsigned char)pc[0]);
	return pc;
}

const char *openFailure(const char *pcName, InputKind kind, int iErrno, char *pc, size_t n)
{
	if (kind == InputKind::kNone)
		return systemReason(notOpenedReason(pcName, iErrno), pc, n);
	if (kind == InputKind::kFolder)
		return systemReason(EISDIR, pc, n);
	return 0;
}

void passLineEnd(FILE *fp, int c)
{
	if (c != '\r')
		return;
	const int cNext = getc(fp);
	if (cNext != '\n' && cNext != EOF)
		ungetc(cNext, fp);
}

bool passByteOrderMark(FILE *fp)
{
	const int c = getc(fp);
	if (c != (unsigned char)BYTE_ORDER_MARK[0])
	{
		if (c != EOF)
			ungetc(c, fp);
		return true;
	}
	return getc(fp) == (unsigned char)BYTE_ORDER_MARK[1] && getc(fp) == (unsigned char)BYTE_ORDER_MARK[2];
}

bool replacesRegularFile(const char *pcName)
{
	struct stat st;
	if (stat(pcName, &st) == 0)
		return S_ISREG(st.st_mode);
	if (errno != ENOENT)
		return false;
	// stat finds no file at a name the platform gives a device without one.
	char pcTarget[kNameBytes];
	return detail::followLinks(pcName, pcTarget, &st) != detail::Leads::kStream;
}

// --- OutputFile ----------------------------------------------------------------

bool OutputFile::open(const char *pcName, const char *pcMode)
{
	// Outputs are replaced whole; a report that grows is a LineFile.
	assert(pcMode[0] == 'w');
	release(false);
	m_iUncaught = std::uncaught_exceptions();
	int fd;
	m_pReplacement = detail::Replacement::open(pcName, "", &fd);
	if (m_pReplacement)
	{
		memguard::Mark mark;
		m_fp = fdopen(fd, pcMode);
		if (!m_fp)
		{
			::close(fd);
			m_pReplacement->abandon();
			m_pReplacement = 0;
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

bool OutputFile::openDescriptor(const char *pcName, const char *pcExtension)
{
	release(false);
	m_iUncaught = std::uncaught_exceptions();
	m_pReplacement = detail::Replacement::open(pcName, pcExtension, &m_fd);
	if (m_pReplacement)
		return true;
	m_fd = -1;
	noteFailedOutput(pcName);
	return false;
}

bool OutputFile::finish()
{
	if (!*this)
		return false;
	if (m_fp)
	{
		// The flush is checked before the close, so that a stream whose data
		// did not all arrive is discarded with its buffer instead of flushed
		// again.
		if (fflush(m_fp) != 0 || ferror(m_fp) || !m_pReplacement->written(fileno(m_fp)))
		{
			discard();
			return false;
		}
		FILE *fp = m_fp;
		m_fp = 0;
		if (fclose(fp) == 0)
			return true;
	}
	else
	{
		if (!m_pReplacement->written(m_fd))
		{
			discard();
			return false;
		}
		const int fd = m_fd;
		m_fd = -1;
		if (::close(fd) == 0)
			return true;
	}
	// A close that fails: NFS or a quota reports a lost write there.
	noteFailedOutput(m_pReplacement->name());
	discard();
	return false;
}

bool OutputFile::commit()
{
	detail::Replacement *p = m_pReplacement;
	if (!p)
		return false;
	// A file not finished is refused as not written whole; what is still
	// open of it is dropped.
	m_pReplacement = 0;
	const bool bPlaced = p->commit();
	discard();
	return bPlaced;
}

void OutputFile::release(bool bDiscarded)
{
	const bool bUnfinished = m_fp || m_fd >= 0;
	if (m_fp)
	{
		// Dropped, not flushed: nothing more reaches the file.
		__fpurge(m_fp);
		fclose(m_fp);
		m_fp = 0;
	}
	if (m_fd >= 0)
		::close(m_fd);
	m_fd = -1;
	if (!m_pReplacement)
		return;
	// A writer left by the allocation exception: memory ran short, which
	// the run reports as such.
	if ((bUnfinished || !bDiscarded) && std::uncaught_exceptions() <= m_iUncaught)
		noteFailedOutput(m_pReplacement->name());
	m_pReplacement->abandon();
	m_pReplacement = 0;
}

bool commitSet(std::initializer_list<OutputFile *> set)
{
	// A file not opened, or one that failed, was noted then.
	bool bOpened = set.size() <= (size_t)detail::kOutputsAtOnce;
	for (const OutputFile *p : set)
		bOpened = bOpened && p->m_pReplacement;
	detail::Replacement *pSet[detail::kOutputsAtOnce];
	size_t n = 0;
	if (bOpened)
		for (OutputFile *p : set)
			pSet[n++] = p->m_pReplacement;
	const bool bPlaced = bOpened && detail::placeSet(pSet, n);
	// Every file of the set is done with: its entry is free once the set was
	// tried, and what is still open of one not finished is dropped.
	for (OutputFile *p : set)
	{
		if (bOpened)
			p->m_pReplacement = 0;
		p->discard();
	}
	return bPlaced;
}

// --- writeWhole ----------------------------------------------------------------

bool writeWhole(const char *pcName, const void *p, size_t n)
{
	OutputFile out;
	if (!out.openDescriptor(pcName))
		return false;
	if (!detail::writeAll(out.descriptor(), static_cast<const char *>(p), n))
	{
		out.discard();
		return false;
	}
	return out.close();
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
	m_fd = detail::openInPlace(pcName, iFlags);
	// Held open by another program, and said: not emptied, so no line of
	// the run may reach it, also once it is free.
	if (m_fd < 0 && errno == EBUSY && m_iReport >= 0)
		g_reports[m_iReport].bFailed = true;
	if (m_fd < 0 && errno == ENOENT)
	{
		// Made by this run: removed again should it fail with nothing in it.
		// A dangling link makes the file it names, as for every output.
		char pcTarget[kNameBytes];
		struct stat st;
		if (detail::followLinks(pcName, pcTarget, &st) == detail::Leads::kNothing)
			m_fd = detail::openInPlace(pcTarget, iFlags | O_CREAT | O_EXCL);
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
			char pcTarget[kNameBytes];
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
	char pcLine[detail::kLineBytes];
	va_list ap;
	va_start(ap, pcFormat);
	const int n = detail::formatLine(pcLine, pcFormat, ap);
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

bool holdReportFolder()
{
	std::string strFolder;
	if (lockCurrentFolder(strFolder) != FolderLock::kTaken)
		return true;
	printf("Error: another keyweave or modelsmith run is writing its reports in this folder: %s\n", strFolder.c_str());
	return false;
}

} // namespace filestreams
