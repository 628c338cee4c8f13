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
	// Where a set's old file waits under a hard link, on a file system
	// without the exchange; named as pcName with other letters.
	char pcKept[PATH_MAX];
	size_t iLetters; // where pcName's six random letters start
};
const int kTemporaries = 16;
Temporary g_temporaries[kTemporaries];

// A section in which an ending signal waits: a temporary entered in the
// table, a set put in place. The handler finds the section open and leaves
// the signal to it; the section ends the run with it once it is left. Held
// here rather than through the signal mask, which would cost two system
// calls for every output of a run that writes thousands.
volatile sig_atomic_t g_iHolding = 0;
volatile sig_atomic_t g_iHeldSignal = 0;

// Removes every temporary in progress, then ends the run by the signal's
// default action: only async-signal-safe calls. Every ending signal is
// blocked meanwhile (by the handler's mask, or by the section that held
// the signal); this one is then let through alone.
void endBySignal(int iSignal)
{
	for (int i = 0; i < kTemporaries; i++)
		if (g_temporaries[i].bActive)
			unlink(g_temporaries[i].pcName);
	struct sigaction sa = {};
	sa.sa_handler = SIG_DFL;
	sigemptyset(&sa.sa_mask);
	sigaction(iSignal, &sa, 0);
	raise(iSignal);
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, iSignal);
	sigprocmask(SIG_UNBLOCK, &set, 0);
}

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
			endBySignal(g_iHeldSignal);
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
	for (int iSignal = SIGRTMIN; iSignal <= SIGRTMAX; iSignal++)
		sigaddset(&set, iSignal);
	return set;
}

void onEndingSignal(int iSignal)
{
	// Inside a section: the first signal is noted, for the section to pass
	// on. A signal that arrives as the section passes one on passes on
	// that one, the first.
	if (g_iHolding)
	{
		if (!g_iHeldSignal)
			g_iHeldSignal = iSignal;
		return;
	}
	endBySignal(g_iHeldSignal ? (int)g_iHeldSignal : iSignal);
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
	m_placed = kNotPlaced;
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
		t.iLetters = iFolder + 1 + iBase + 1;
		// A new file is made as any file is: the umask and a folder's
		// default ACL give its mode. A replaced one is its owner's alone
		// until it is whole, and never wider than the file it replaces.
		const mode_t mode = bExists ? 0600 & st.st_mode : 0666;
		for (int iTry = 0; iTry < 100 && fd < 0; iTry++)
		{
			randomLetters(t.pcName + t.iLetters);
			// Exclusive: nothing planted at the name (a link) is followed.
			fd = ::open(t.pcName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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
	m_mode = st.st_mode & 0777;
	return fd;
}

void Replacement::written(int fd)
{
	if (m_iSlot < 0)
		return;
	// Where the file system refuses the mode (FAT or exFAT mounted for
	// another user, some FUSE mounts), the file keeps the narrower one it
	// was made with: no output fails for a mode.
	if (!m_bNew && fchmod(fd, m_mode) != 0)
	{
	}
	// A new file's data is sent to the disk before its name is: a file
	// system that writes data before the metadata that names it (ext4's
	// default) then never keeps the new name over an empty or cut file after
	// a power cut. ext4 does this itself for a file replaced by a plain
	// rename; a set's replaced files are sent by commitSet().
	if (m_bNew && sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0)
	{
	}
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
	const bool bDone = rename(t.pcName, t.pcTarget) == 0;
	if (!bDone)
		unlink(t.pcName);
	forget();
	return bDone;
}

namespace
{

// Whether a file that was at a name, and now waits under pcName, may be
// replaced: a regular file, not a folder, device or link made there after
// the output was opened.
bool regularFile(const char *pcName)
{
	struct stat st;
	return lstat(pcName, &st) == 0 && S_ISREG(st.st_mode);
}

// A hard link refused by the file system (FAT, some FUSE mounts), by the
// file (too many links already) or for a folder.
bool linkRefused(int iErrno)
{
	return iErrno == EPERM || iErrno == EOPNOTSUPP || iErrno == ENOSYS || iErrno == EMLINK || iErrno == EXDEV;
}

// Starts the write-out of a written file by its name.
void startWriteOut(const char *pcName)
{
	// A replaced file's mode may allow its owner only one of the two.
	int fd = ::open(pcName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		fd = ::open(pcName, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return;
	if (sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0)
	{
	}
	::close(fd);
}

// Says where an earlier file that could not go back to its name, or could
// not be removed, stays.
void sayKept(const Temporary &t, const char *pcKept)
{
	printf("Error: the earlier %s is kept as %s\n", t.pcTarget, pcKept);
}

} // namespace

bool Replacement::place()
{
	const Temporary &t = g_temporaries[m_iSlot];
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
			if (!bOld || regularFile(t.pcName))
				return true;
			// What the exchange brought out (a folder, a device or a link
			// made at the name since it was opened) stays at its name.
			// Should it not go back, the set is put back as exchanged.
			if (renameat2(AT_FDCWD, t.pcName, AT_FDCWD, t.pcTarget, RENAME_EXCHANGE) == 0)
				m_placed = kNotPlaced;
			return false;
		}
		if (errno == EINVAL || errno == ENOSYS)
			return placeWithoutExchange();
		if (errno != (bOld ? ENOENT : EEXIST))
			return false;
	}
	return false;
}

bool Replacement::linkEarlier()
{
	Temporary &t = g_temporaries[m_iSlot];
	memcpy(t.pcKept, t.pcName, sizeof(t.pcKept));
	for (int iTry = 0; iTry < 100; iTry++)
	{
		randomLetters(t.pcKept + t.iLetters);
		if (linkat(AT_FDCWD, t.pcTarget, AT_FDCWD, t.pcKept, 0) == 0)
			return true;
		if (errno != EEXIST)
			return false;
	}
	return false;
}

bool Replacement::placeWithoutExchange()
{
	const Temporary &t = g_temporaries[m_iSlot];
	// A file system that takes neither flag (NFS): an old file keeps a hard
	// link under a hidden name before the new one is renamed over it, so
	// that it can come back, as package managers keep a file they replace;
	// a new name is taken by a hard link, which fails where a file is.
	// How a file went in is what the call that succeeded did.
	bool bOld = !m_bNew;
	for (int iTry = 0; iTry < 2; iTry++, bOld = !bOld)
	{
		if (bOld && linkEarlier())
		{
			// Only a regular file is replaced (see place()).
			if (regularFile(t.pcKept) && rename(t.pcName, t.pcTarget) == 0)
			{
				m_placed = kLinked;
				return true;
			}
			unlink(t.pcKept);
			return false;
		}
		if (!bOld && linkat(AT_FDCWD, t.pcName, AT_FDCWD, t.pcTarget, 0) == 0)
		{
			unlink(t.pcName);
			m_placed = kNewName;
			return true;
		}
		if (errno == (bOld ? ENOENT : EEXIST))
			continue;
		if (!linkRefused(errno))
			return false;
		// No hard links either (FAT, some FUSE mounts): renamed as a single
		// output is, with no way back for a file it replaces.
		struct stat st;
		const bool bThere = lstat(t.pcTarget, &st) == 0;
		if (bThere && !S_ISREG(st.st_mode))
		{
			errno = EISDIR;
			return false;
		}
		if (rename(t.pcName, t.pcTarget) != 0)
			return false;
		m_placed = bThere ? kReplaced : kNewName;
		return true;
	}
	return false;
}

void Replacement::putBack()
{
	const Temporary &t = g_temporaries[m_iSlot];
	switch (m_placed)
	{
	case kExchanged:
		// The old file back at its name, the new one at the temporary's;
		// should that fail, the old one renamed back over the new. Should
		// that fail too, the old file is all that is left of the name's
		// content: it stays, hidden, and is named.
		if (renameat2(AT_FDCWD, t.pcName, AT_FDCWD, t.pcTarget, RENAME_EXCHANGE) == 0)
			unlink(t.pcName);
		else if (rename(t.pcName, t.pcTarget) != 0)
			sayKept(t, t.pcName);
		break;
	case kLinked:
		if (rename(t.pcKept, t.pcTarget) != 0)
			sayKept(t, t.pcKept);
		break;
	case kNewName:
		unlink(t.pcTarget);
		break;
	case kNotPlaced:
		unlink(t.pcName);
		break;
	case kReplaced:
		break;
	}
	forget();
}

int Replacement::commitSet(Replacement *const *ppSet, int n)
{
	// Every file on its way to the disk before any name changes: a power
	// cut then finds each name with its earlier file or a whole new one
	// where the file system orders data before names. ext4 starts this by
	// itself for a plain rename over a file, not for an exchange; a new
	// file's was started when it was written.
	for (int i = 0; i < n; i++)
		if (ppSet[i]->m_iSlot >= 0 && !ppSet[i]->m_bNew)
			startWriteOut(g_temporaries[ppSet[i]->m_iSlot].pcName);
	// No signal may end the run between the first rename and the last, nor
	// while the set is put back: it ends it once the set is whole, new or
	// old. Only SIGKILL, the program's own faults and a power cut can still
	// part it.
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
		const Temporary &t = g_temporaries[r.m_iSlot];
		if (iFailed >= 0)
			r.putBack();
		else
		{
			// The old file, once the whole set is in place; one that cannot
			// be removed stays, named, and the set keeps its success.
			if (r.m_placed == kExchanged && unlink(t.pcName) != 0)
				sayKept(t, t.pcName);
			else if (r.m_placed == kLinked && unlink(t.pcKept) != 0)
				sayKept(t, t.pcKept);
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

namespace
{

// Where an output's name leads: the file's folder (its device and inode,
// where it can be looked at) and last part, and the file's own device and
// inode where it exists.
struct Where
{
	char pcTarget[PATH_MAX];
	struct stat stFolder, stFile;
	bool bFolder, bFile;
};

// False for a name whose links cannot be followed (too long, a loop):
// opening it fails with its own message.
bool whereOf(const char *pcName, Where &w)
{
	const detail::Leads leads = detail::followLinks(pcName, w.pcTarget, &w.stFile);
	if (leads == detail::Leads::kNowhere)
		return false;
	w.bFile = leads == detail::Leads::kFile;
	char pcFolder[PATH_MAX];
	folderOf(w.pcTarget, pcFolder);
	w.bFolder = stat(pcFolder, &w.stFolder) == 0;
	return true;
}

bool sameFile(const Where &v, const Where &w)
{
	if (v.bFile && w.bFile && v.stFile.st_dev == w.stFile.st_dev && v.stFile.st_ino == w.stFile.st_ino)
		return true;
	if (!v.bFolder || !w.bFolder)
		return strcmp(v.pcTarget, w.pcTarget) == 0;
	return v.stFolder.st_dev == w.stFolder.st_dev && v.stFolder.st_ino == w.stFolder.st_ino &&
		   strcmp(v.pcTarget + folderLength(v.pcTarget), w.pcTarget + folderLength(w.pcTarget)) == 0;
}

} // namespace

bool outputsApart(std::initializer_list<const char *> names)
{
	// Pair by pair, two names looked up at a time: a set has a few files,
	// and no memory is needed.
	Where v, w;
	for (const char *const *pi = names.begin(); pi != names.end(); pi++)
		for (const char *const *pj = names.begin(); pj != pi; pj++)
		{
			if (whereOf(*pj, v) && whereOf(*pi, w) && sameFile(v, w))
			{
				printf("Error: %s and %s lead to one file\n", *pj, *pi);
				return false;
			}
		}
	return true;
}

} // namespace filestreams
