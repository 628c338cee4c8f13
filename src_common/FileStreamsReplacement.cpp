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
// outputs at a time (a model set of three, a volume pair). Each entry also
// holds the file its temporary replaces. No name needs memory: an output
// can still be written, and say that memory ran short, when none is left.
struct Temporary
{
	volatile sig_atomic_t bActive;
	char pcName[PATH_MAX];
	char pcTarget[PATH_MAX];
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

// The length of a path's folder part with its last '/' (0 for a name alone).
size_t folderLength(const char *pcPath)
{
	const char *pc = strrchr(pcPath, '/');
	return pc ? (size_t)(pc - pcPath) + 1 : 0;
}

// The folder part of a path ("." for a name alone, "/" for the root).
void folderOf(const char *pcPath, char *pcFolder)
{
	const size_t n = folderLength(pcPath);
	if (n == 0)
		strcpy(pcFolder, ".");
	else
	{
		memcpy(pcFolder, pcPath, n > 1 ? n - 1 : n);
		pcFolder[n > 1 ? n - 1 : n] = 0;
	}
}

// Whether the path's folder lies on /proc, where a name stands for an open
// stream of a process rather than a file.
bool onProc(const char *pcPath)
{
	char pcFolder[PATH_MAX];
	folderOf(pcPath, pcFolder);
	struct statfs sfs;
	return statfs(pcFolder, &sfs) == 0 && sfs.f_type == PROC_SUPER_MAGIC;
}

// Six characters nobody can guess, for a temporary's name: bytes of the
// system's random source, had a pool at a time (a run names thousands of
// pictures).
void randomLetters(char *pc)
{
	static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	static unsigned char s_pbPool[252];
	static size_t s_iUsed = sizeof(s_pbPool);
	if (s_iUsed + 6 > sizeof(s_pbPool))
	{
		if (getrandom(s_pbPool, sizeof(s_pbPool), GRND_NONBLOCK) != (ssize_t)sizeof(s_pbPool))
		{
			// No entropy to be had yet: the clock and a count still differ
			// per try, and O_EXCL keeps a guessed name from being used.
			static unsigned s_uCount = 0;
			struct timespec ts;
			clock_gettime(CLOCK_MONOTONIC, &ts);
			unsigned long long u = (unsigned long long)ts.tv_nsec * 2654435761u ^
								   (unsigned long long)getpid() << 20 ^ ++s_uCount;
			for (unsigned char &b : s_pbPool)
			{
				b = (unsigned char)u;
				u = u >> 8 | u << 56;
			}
		}
		s_iUsed = 0;
	}
	for (int i = 0; i < 6; i++)
		pc[i] = kLetters[s_pbPool[s_iUsed++] % (sizeof(kLetters) - 1)];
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
	char pcTarget[PATH_MAX];
	if (snprintf(pcTarget, sizeof(pcTarget), "%s", pcName) >= (int)sizeof(pcTarget))
		return -1;
	struct stat st;
	bool bExists = false;
	for (int iHops = 0;; iHops++)
	{
		if (lstat(pcTarget, &st) != 0)
			break;
		if (!S_ISLNK(st.st_mode))
		{
			bExists = true;
			break;
		}
		char pcLink[PATH_MAX];
		const ssize_t n = readlink(pcTarget, pcLink, sizeof(pcLink) - 1);
		const size_t iFolder = n > 0 && pcLink[0] != '/' ? folderLength(pcTarget) : 0;
		if (n <= 0 || iHops >= 40 || onProc(pcTarget) || iFolder + (size_t)n >= sizeof(pcTarget))
		{
			m_bInPlace = true;
			break;
		}
		memcpy(pcTarget + iFolder, pcLink, (size_t)n);
		pcTarget[iFolder + (size_t)n] = 0;
	}
	if (m_bInPlace || (bExists && !S_ISREG(st.st_mode)))
	{
		m_bInPlace = true;
		return ::open(pcName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	}

	// "folder/.name.XXXXXX" and the extension, the name's own extension
	// dropped first, and cut to what a folder entry can hold.
	const size_t iFolder = folderLength(pcTarget);
	const char *pcBase = pcTarget + iFolder;
	size_t iBase = strlen(pcBase);
	const size_t iExtension = strlen(pcExtension);
	if (iExtension && iBase > iExtension && strcmp(pcBase + iBase - iExtension, pcExtension) == 0)
		iBase -= iExtension;
	const size_t iFixed = 1 + 7 + iExtension;
	if (iFixed >= NAME_MAX)
		return -1;
	if (iBase + iFixed > NAME_MAX)
		iBase = NAME_MAX - iFixed;
	const int iSlot = freeEntry();
	if (iSlot < 0 || iFolder + iBase + iFixed >= PATH_MAX)
		return -1;
	Temporary &t = g_temporaries[iSlot];
	snprintf(t.pcName, sizeof(t.pcName), "%.*s.%.*s.XXXXXX%s", (int)iFolder, pcTarget, (int)iBase, pcBase, pcExtension);
	memcpy(t.pcTarget, pcTarget, sizeof(pcTarget));
	char *pcLetters = t.pcName + iFolder + 1 + iBase + 1;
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
		{
			char pcFolder[PATH_MAX];
			folderOf(pcTarget, pcFolder);
			if (strcmp(pcFolder, ".") == 0 && !getcwd(pcFolder, sizeof(pcFolder)))
				strcpy(pcFolder, ".");
			printf("Error: could not create a file in folder: %s\n", pcFolder);
		}
		errno = iErrno;
		return -1;
	}
	m_iSlot = iSlot;
	// A replaced file keeps its permission bits.
	if (bExists && fchmod(fd, st.st_mode & 07777) != 0)
	{
	}
	m_bNew = !bExists;
	return fd;
}

void Replacement::written(int fd)
{
	// A new file's data is sent to the disk before its name is: a file
	// system that writes data before the metadata that names it (ext4's
	// default) then never keeps the new name over an empty or cut file after
	// a power cut. ext4 does this itself for a file replaced by a rename.
	if (m_iSlot >= 0 && m_bNew && sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0)
	{
	}
}

bool Replacement::commit()
{
	if (m_iSlot < 0)
		return m_bInPlace;
	const bool bDone = rename(g_temporaries[m_iSlot].pcName, g_temporaries[m_iSlot].pcTarget) == 0;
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
