// Outputs written beside their names and renamed into place: the temporaries
// in progress, kept where a signal handler can remove them.

#include "FileStreams.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/random.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#ifndef PROC_SUPER_MAGIC
#define PROC_SUPER_MAGIC 0x9fa0
#endif

namespace filestreams
{

namespace
{

// The temporaries in progress, in a fixed table: a handler of a signal that
// ends the run removes them with nothing but unlink. A run writes only a few
// outputs at a time (a model set of three, a volume pair).
struct Temporary
{
	volatile sig_atomic_t bActive;
	char pcName[PATH_MAX];
};
const int kTemporaries = 16;
Temporary g_temporaries[kTemporaries];

// A free entry of the table, -1 when there is none.
int freeEntry()
{
	for (int i = 0; i < kTemporaries; i++)
		if (!g_temporaries[i].bActive)
			return i;
	return -1;
}

void setActive(int iSlot, bool bActive)
{
	// The name is whole before a handler may see the entry, and the entry
	// is gone before the name is used again.
	std::atomic_signal_fence(std::memory_order_seq_cst);
	g_temporaries[iSlot].bActive = bActive ? 1 : 0;
	std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The folder part of a path with its last '/', empty for a name alone.
std::string folderOf(const std::string &strPath)
{
	const size_t p = strPath.rfind('/');
	return p == std::string::npos ? std::string() : strPath.substr(0, p + 1);
}

// Whether the folder (a folderOf() result) lies on /proc, where a name
// stands for an open stream of a process rather than a file.
bool onProc(const std::string &strFolder)
{
	struct statfs sfs;
	return statfs(strFolder.empty() ? "." : strFolder.c_str(), &sfs) == 0 && sfs.f_type == PROC_SUPER_MAGIC;
}

// The folder as a message names it: the current one by its path.
std::string shownFolder(const std::string &strFolder)
{
	if (strFolder.size() > 1)
		return strFolder.substr(0, strFolder.size() - 1);
	if (!strFolder.empty())
		return strFolder;
	char pc[PATH_MAX];
	return getcwd(pc, sizeof(pc)) ? std::string(pc) : std::string(".");
}

// Six characters nobody can guess, for a temporary's name.
void randomLetters(char *pc)
{
	static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	unsigned char pb[6];
	if (getrandom(pb, sizeof(pb), GRND_NONBLOCK) != (ssize_t)sizeof(pb))
	{
		// No entropy to be had yet: the clock and a count still differ per
		// try, and O_EXCL keeps a guessed name from being used.
		static unsigned s_uCount = 0;
		struct timespec ts;
		clock_gettime(CLOCK_MONOTONIC, &ts);
		unsigned long long u = (unsigned long long)ts.tv_nsec * 2654435761u ^ (unsigned long long)getpid() << 20 ^
							   ++s_uCount;
		for (unsigned char &b : pb)
		{
			b = (unsigned char)u;
			u = u >> 8 | u << 56;
		}
	}
	for (int i = 0; i < 6; i++)
		pc[i] = kLetters[pb[i] % (sizeof(kLetters) - 1)];
}

} // namespace

void removeTemporaries()
{
	for (int i = 0; i < kTemporaries; i++)
		if (g_temporaries[i].bActive)
			unlink(g_temporaries[i].pcName);
}

int Replacement::open(const char *pcName, const char *pcExtension)
{
	abandon();
	m_bInPlace = false;
	// The file the name leads to, links followed one at a time: the
	// temporary must sit in that file's folder, on its file system.
	std::string strTarget = pcName;
	struct stat st;
	bool bExists = false;
	for (int iHops = 0;; iHops++)
	{
		if (lstat(strTarget.c_str(), &st) != 0)
			break;
		if (!S_ISLNK(st.st_mode))
		{
			bExists = true;
			break;
		}
		char pcLink[PATH_MAX];
		const ssize_t n = readlink(strTarget.c_str(), pcLink, sizeof(pcLink) - 1);
		if (n <= 0 || iHops >= 40 || onProc(folderOf(strTarget)))
		{
			m_bInPlace = true;
			break;
		}
		pcLink[n] = 0;
		strTarget = pcLink[0] == '/' ? std::string(pcLink) : folderOf(strTarget) + pcLink;
	}
	const std::string strFolder = folderOf(strTarget);
	if (m_bInPlace || (bExists && !S_ISREG(st.st_mode)) || onProc(strFolder))
	{
		m_bInPlace = true;
		return ::open(pcName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	}

	// ".name.XXXXXX" and the extension, the name's own extension dropped
	// first, and cut to what a folder entry can hold.
	std::string strBase = strTarget.substr(strFolder.size());
	const size_t iExtension = strlen(pcExtension);
	if (iExtension && strBase.size() > iExtension &&
		strBase.compare(strBase.size() - iExtension, iExtension, pcExtension) == 0)
		strBase.resize(strBase.size() - iExtension);
	const size_t iFixed = 1 + 7 + iExtension;
	if (iFixed >= NAME_MAX)
		return -1;
	if (strBase.size() + iFixed > NAME_MAX)
		strBase.resize(NAME_MAX - iFixed);
	const std::string strTemplate = strFolder + "." + strBase + ".XXXXXX" + pcExtension;
	const int iSlot = freeEntry();
	if (iSlot < 0 || strTemplate.size() >= PATH_MAX)
		return -1;
	m_strTarget = strTarget;

	Temporary &t = g_temporaries[iSlot];
	memcpy(t.pcName, strTemplate.c_str(), strTemplate.size() + 1);
	char *pcLetters = t.pcName + strTemplate.size() - iExtension - 6;
	setActive(iSlot, true);
	int fd = -1;
	for (int iTry = 0; iTry < 100 && fd < 0; iTry++)
	{
		randomLetters(pcLetters);
		// Exclusive: nothing planted at the name (a link) is followed.
		fd = ::open(t.pcName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		if (fd < 0 && errno != EEXIST)
			break;
	}
	if (fd < 0)
	{
		const int iErrno = errno;
		setActive(iSlot, false);
		// A folder that is not there needs no message of its own: the
		// writer's names the output.
		if (iErrno != ENOENT && iErrno != ENOTDIR)
			printf("Error: could not create a file in folder: %s\n", shownFolder(strFolder).c_str());
		errno = iErrno;
		return -1;
	}
	m_iSlot = iSlot;
	// A replaced file keeps its permission bits.
	if (bExists && fchmod(fd, st.st_mode & 07777) != 0)
	{
	}
	return fd;
}

bool Replacement::commit()
{
	if (m_iSlot < 0)
		return m_bInPlace;
	const bool bDone = rename(g_temporaries[m_iSlot].pcName, m_strTarget.c_str()) == 0;
	if (!bDone)
		unlink(g_temporaries[m_iSlot].pcName);
	setActive(m_iSlot, false);
	m_iSlot = -1;
	return bDone;
}

void Replacement::abandon()
{
	if (m_iSlot < 0)
		return;
	unlink(g_temporaries[m_iSlot].pcName);
	setActive(m_iSlot, false);
	m_iSlot = -1;
}

} // namespace filestreams
