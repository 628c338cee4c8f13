// Outputs written beside their names and renamed into place: the temporaries
// in progress, kept where a signal handler can remove them, and the sets of
// files put in place as one.

#include "FileStreams.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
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

mode_t g_umask = 022;
bool g_bUmaskRead = false;

// A section in which an ending signal waits: a temporary entered in the
// table, a set put in place. The handler finds the section open and leaves
// the signal to it (holdSignal); the section ends the run with it once it is
// left. Held here rather than through the signal mask, which would cost two
// system calls for every output of a run that writes thousands.
volatile sig_atomic_t g_iHolding = 0;
volatile sig_atomic_t g_iHeldSignal = 0;
void (*volatile g_pfEndHeld)(int) = 0;

class SignalsHeld
{
  public:
	SignalsHeld()
	{
		g_iHolding = g_iHolding + 1;
		std::atomic_signal_fence(std::memory_order_seq_cst);
	}
	~SignalsHeld()
	{
		std::atomic_signal_fence(std::memory_order_seq_cst);
		g_iHolding = g_iHolding - 1;
		std::atomic_signal_fence(std::memory_order_seq_cst);
		if (g_iHolding == 0 && g_iHeldSignal)
		{
			// As in the handler, the others wait until the run has ended.
			const sigset_t set = endingSignals();
			sigprocmask(SIG_BLOCK, &set, 0);
			g_pfEndHeld(g_iHeldSignal);
		}
	}
	SignalsHeld(const SignalsHeld &) = delete;
	SignalsHeld &operator=(const SignalsHeld &) = delete;
};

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
	const unsigned kCount = sizeof(kLetters) - 1;
	static unsigned char s_pbPool[252];
	static size_t s_iUsed = sizeof(s_pbPool);
	if (s_iUsed + 6 > sizeof(s_pbPool) &&
		getrandom(s_pbPool, sizeof(s_pbPool), GRND_NONBLOCK) == (ssize_t)sizeof(s_pbPool))
		s_iUsed = 0;
	if (s_iUsed + 6 <= sizeof(s_pbPool))
	{
		for (int i = 0; i < 6; i++)
			pc[i] = kLetters[s_pbPool[s_iUsed++] % kCount];
		return;
	}
	// No entropy to be had (yet; asked again for the next name): each name
	// mixes the clock, the process and a count of its own, so that no two
	// tries share a name; O_EXCL keeps a guessed one from being used.
	static unsigned long long s_uCount = 0;
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	unsigned long long u = ((unsigned long long)ts.tv_sec * 1000000000ull + (unsigned long long)ts.tv_nsec) ^
						   (unsigned long long)getpid() << 40;
	u += ++s_uCount * 0x9E3779B97F4A7C15ull;
	// splitmix64's finaliser: every bit of the input reaches every letter.
	u = (u ^ (u >> 30)) * 0xBF58476D1CE4E5B9ull;
	u = (u ^ (u >> 27)) * 0x94D049BB133111EBull;
	u ^= u >> 31;
	for (int i = 0; i < 6; i++, u /= kCount)
		pc[i] = kLetters[u % kCount];
}

} // namespace

sigset_t endingSignals()
{
	sigset_t set;
	sigemptyset(&set);
	for (int iSignal : kEndingSignals)
		sigaddset(&set, iSignal);
	return set;
}

bool holdSignal(int iSignal, void (*pfEnd)(int))
{
	if (!g_iHolding)
		return false;
	if (!g_iHeldSignal)
	{
		g_pfEndHeld = pfEnd;
		std::atomic_signal_fence(std::memory_order_seq_cst);
		g_iHeldSignal = iSignal;
	}
	return true;
}

void readUmask()
{
	// The only way to read it is to set it: once, rather than for every file.
	g_umask = umask(0);
	umask(g_umask);
	g_bUmaskRead = true;
}

void removeTemporaries()
{
	for (int i = 0; i < kTemporaries; i++)
		if (g_temporaries[i].bActive)
			unlink(g_temporaries[i].pcName);
}

namespace detail
{

Leads followLinks(const char *pcName, char *pcTarget, struct stat *pst)
{
	if (snprintf(pcTarget, PATH_MAX, "%s", pcName) >= PATH_MAX)
	{
		errno = ENAMETOOLONG;
		return Leads::kNowhere;
	}
	for (int iHops = 0;; iHops++)
	{
		if (lstat(pcTarget, pst) != 0)
			return Leads::kNothing;
		if (!S_ISLNK(pst->st_mode))
			return Leads::kFile;
		if (onProc(pcTarget))
			return Leads::kStream;
		if (iHops >= 40)
		{
			errno = ELOOP;
			return Leads::kNowhere;
		}
		char pcLink[PATH_MAX];
		const ssize_t n = readlink(pcTarget, pcLink, sizeof(pcLink));
		if (n <= 0)
		{
			if (n == 0)
				errno = ENOENT;
			return Leads::kNowhere;
		}
		const size_t iFolder = pcLink[0] != '/' ? folderLength(pcTarget) : 0;
		if (iFolder + (size_t)n >= PATH_MAX)
		{
			errno = ENAMETOOLONG;
			return Leads::kNowhere;
		}
		memcpy(pcTarget + iFolder, pcLink, (size_t)n);
		pcTarget[iFolder + (size_t)n] = 0;
	}
}

} // namespace detail

int Replacement::open(const char *pcName, const char *pcExtension)
{
	abandon();
	m_bInPlace = false;
	m_bModeSet = false;
	m_placed = kNotPlaced;
	if (!g_bUmaskRead)
		readUmask();
	// The file the name leads to: the temporary must sit in that file's
	// folder, on its file system.
	char pcTarget[PATH_MAX];
	struct stat st;
	const detail::Leads leads = detail::followLinks(pcName, pcTarget, &st);
	if (leads == detail::Leads::kNowhere)
		return -1;
	const bool bExists = leads == detail::Leads::kFile;
	if (leads == detail::Leads::kStream || (bExists && !S_ISREG(st.st_mode)))
	{
		m_bInPlace = true;
		return ::open(pcName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	}
	// A file its user may not write (made read-only to keep it) is kept, as
	// opening it for writing keeps it; root may.
	if (bExists && faccessat(AT_FDCWD, pcTarget, W_OK, AT_EACCESS) != 0)
		return -1;

	// "folder/.name.XXXXXX" and the extension, the name's own extension
	// dropped first, and cut to what a folder entry can hold.
	const size_t iFolder = folderLength(pcTarget);
	const char *pcBase = pcTarget + iFolder;
	size_t iBase = strlen(pcBase);
	const size_t iExtension = strlen(pcExtension);
	if (iExtension && iBase > iExtension && strcmp(pcBase + iBase - iExtension, pcExtension) == 0)
		iBase -= iExtension;
	const size_t iFixed = 1 + 7 + iExtension;
	if (iBase + iFixed > NAME_MAX)
		iBase = iFixed < NAME_MAX ? NAME_MAX - iFixed : 0;
	if (iFixed >= NAME_MAX || iFolder + iBase + iFixed >= PATH_MAX)
	{
		errno = ENAMETOOLONG;
		return -1;
	}
	int fd = -1, iErrno = EMFILE, iSlot;
	{
		// The entry is written while an ending signal waits, and is active
		// exactly while its file exists: a name tried and found taken is
		// never one the handler would remove, and a file made is never one
		// it would miss.
		SignalsHeld held;
		iSlot = freeEntry();
		if (iSlot < 0)
		{
			errno = EMFILE;
			return -1;
		}
		Temporary &t = g_temporaries[iSlot];
		snprintf(t.pcName, sizeof(t.pcName), "%.*s.%.*s.XXXXXX%s", (int)iFolder, pcTarget, (int)iBase, pcBase,
				 pcExtension);
		memcpy(t.pcTarget, pcTarget, sizeof(pcTarget));
		char *pcLetters = t.pcName + iFolder + 1 + iBase + 1;
		for (int iTry = 0; iTry < 100 && fd < 0; iTry++)
		{
			randomLetters(pcLetters);
			// Exclusive: nothing planted at the name (a link) is followed.
			// Its owner's alone until it is whole.
			fd = ::open(t.pcName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
			iErrno = errno;
			if (fd < 0 && iErrno != EEXIST)
				break;
		}
		if (fd >= 0)
			setActive(iSlot, true);
	}
	if (fd < 0)
	{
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
	m_bNew = !bExists;
	// A replaced file's read, write and execute bits; never setuid, setgid
	// or sticky, which would pass to the new file's owner (cp drops them
	// too when it cannot keep the owner).
	m_mode = bExists ? st.st_mode & 0777 : 0666 & ~g_umask;
	return fd;
}

void Replacement::written(int fd)
{
	if (m_iSlot < 0)
		return;
	m_bModeSet = fchmod(fd, m_mode) == 0;
	// A new file's data is sent to the disk before its name is: a file
	// system that writes data before the metadata that names it (ext4's
	// default) then never keeps the new name over an empty or cut file after
	// a power cut. ext4 does this itself for a file replaced by a rename.
	if (m_bNew && sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0)
	{
	}
}

bool Replacement::finalMode()
{
	if (!m_bModeSet)
		m_bModeSet = chmod(g_temporaries[m_iSlot].pcName, m_mode) == 0;
	return m_bModeSet;
}

void Replacement::forget()
{
	setActive(m_iSlot, false);
	m_iSlot = -1;
	m_placed = kNotPlaced;
}

bool Replacement::commit()
{
	if (m_iSlot < 0)
		return m_bInPlace;
	const Temporary &t = g_temporaries[m_iSlot];
	const bool bDone = finalMode() && rename(t.pcName, t.pcTarget) == 0;
	if (!bDone)
		unlink(t.pcName);
	forget();
	return bDone;
}

bool Replacement::place()
{
	const Temporary &t = g_temporaries[m_iSlot];
	if (!finalMode())
		return false;
	// An old file is exchanged with the new one, so that it can come back
	// should a later file of the set fail; a new name is taken only if it
	// still is new. The name may have come or gone since it was opened:
	// the other way is tried then.
	bool bOld = !m_bNew;
	for (int iTry = 0; iTry < 2; iTry++, bOld = !bOld)
	{
		if (renameat2(AT_FDCWD, t.pcName, AT_FDCWD, t.pcTarget, bOld ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0)
		{
			m_placed = bOld ? kExchanged : kNewName;
			return true;
		}
		if (errno == EINVAL || errno == ENOSYS)
		{
			// A file system that takes neither (NFS): renamed as a single
			// output is, with no way back for a file it replaced.
			if (rename(t.pcName, t.pcTarget) != 0)
				return false;
			m_placed = m_bNew ? kNewName : kReplaced;
			return true;
		}
		if (errno != (bOld ? ENOENT : EEXIST))
			return false;
	}
	return false;
}

void Replacement::putBack()
{
	const Temporary &t = g_temporaries[m_iSlot];
	if (m_placed == kExchanged)
	{
		// The old file back at its name, the new one at the temporary's;
		// should that fail, the old one renamed back over the new. Should
		// that fail too, the old file is all that is left of the name's
		// content: it stays, hidden, rather than be removed.
		if (renameat2(AT_FDCWD, t.pcName, AT_FDCWD, t.pcTarget, RENAME_EXCHANGE) == 0)
			unlink(t.pcName);
		else if (rename(t.pcName, t.pcTarget) != 0)
		{
		}
	}
	else if (m_placed == kNewName)
		unlink(t.pcTarget);
	else if (m_placed == kNotPlaced)
		unlink(t.pcName);
	forget();
}

int Replacement::commitSet(Replacement *const *ppSet, int n)
{
	// No signal may end the run between the first rename and the last, nor
	// while the set is put back: it ends it once the set is whole, new or
	// old. Only SIGKILL and a power cut can still part it.
	SignalsHeld held;
	int iFailed = -1;
	for (int i = 0; i < n && iFailed < 0; i++)
		if (ppSet[i]->m_iSlot >= 0 ? !ppSet[i]->place() : !ppSet[i]->m_bInPlace)
			iFailed = i;
	for (int i = 0; i < n; i++)
	{
		Replacement &r = *ppSet[i];
		if (r.m_iSlot < 0)
			continue;
		if (iFailed >= 0)
			r.putBack();
		else
		{
			// What waits under the temporary's name now is the old file.
			if (r.m_placed == kExchanged)
				unlink(g_temporaries[r.m_iSlot].pcName);
			r.forget();
		}
	}
	return iFailed;
}

void Replacement::abandon()
{
	if (m_iSlot < 0)
		return;
	unlink(g_temporaries[m_iSlot].pcName);
	forget();
}

} // namespace filestreams
