// Outputs written beside their names and renamed into place, on Linux (both
// builds): the table of outputs in progress, kept where the signal handler
// can remove their temporaries, an output's access once it is whole, how
// each file of a set goes in place and back (the set's course is
// FileStreamsSet.cpp), where a name's links lead, and reports opened where
// they are. What a platform gives is platform/Platform.h; Windows' form of
// this file is platform/windows/FileStreamsWindows.cpp.

#include "FileStreams.h"
#include "FileStreamsDetail.h"
#include "platform/Platform.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#ifndef PROC_SUPER_MAGIC
#define PROC_SUPER_MAGIC 0x9fa0
#endif

namespace filestreams
{

// How a set's files go in place: the exchange first, and from the first
// file the file system refuses it for, the next way for the rest.
enum class detail::Way : unsigned char
{
	kExchange,    // an earlier file exchanged; a new name taken only while it is new
	kKeepingLink, // no exchange (NFS, exFAT): an earlier file waits under a hard link
	kRename,      // no hard links either (some FUSE mounts): renamed, no way back
};

using detail::Replacement;
using detail::Way;

namespace
{

// How a file of a set went in place, so that the set can be put back. The
// first is what an output starts with.
enum class Placement : unsigned char
{
	kNone,      // not renamed: the temporary holds the new file
	kExchanged, // what was at the name waits under the temporary's name
	kLinked,    // renamed over a file that waits under a keeping link
	kNewName,   // no file had the name
	kReplaced,  // renamed over a file, which cannot come back
};

// What a hidden name holds after a placing call.
enum class Holds : unsigned char
{
	// The file that was at the name when the output was opened; before any
	// look, whatever was there then. The first, what an output starts with.
	kEarlier,
	kCame,  // a regular file that came there since
	kOther, // anything else (a folder, a link, a device)
};

// What one try at putting a file in place came to.
enum class Step : unsigned char
{
	kPlaced,
	kOtherWay, // the name came or went since it was opened
	kRefused,  // the file system refuses the way
	kFailed,
};

// An output in progress, in a fixed table: a handler of a signal that ends
// the run removes the temporaries with nothing but unlink. No name needs
// memory: an output can still be written, and say that memory ran short,
// when none is left. Zero is a free entry.
struct Output : Replacement
{
	bool bTaken; // from open() until the output is committed or abandoned
	volatile sig_atomic_t bActive; // its temporary exists, named pcName
	volatile sig_atomic_t bWhole;  // written whole: named as the new file should it stay
	char pcName[PATH_MAX];         // the temporary
	char pcTarget[PATH_MAX];       // the file it replaces, fixed when it was opened
	char pcGiven[PATH_MAX];        // the name its writer gave, for messages
	// Where a set's earlier file waits under a hard link, on a file system
	// without the exchange; named as pcName with other letters.
	char pcKept[PATH_MAX];
	size_t iLetters; // where pcName's six random letters start
	bool bDirect;    // written at its name: no temporary
	bool bWritten;   // step 2 done: ready for step 4
	bool bNew;       // no file had the name at open()
	bool bTemporaryLeft; // a second link to a file put in place, not yet removed
	Placement placement; // a file of a set: how it went in place
	Holds hidden;        // and what its hidden name holds
	mode_t mode;         // the earlier file's read, write and execute bits
	uid_t uid;           // its owner
	gid_t gid;           // and its group
	dev_t dev;           // and where it was
	ino_t ino;

	void forget();
	bool place(Way &way);
	Step placeOnce(Way way, bool bOld);
	Holds holdsAt(const char *pcHidden) const;
	bool putBack();
	// What a name of a set that failed holds when it is as it was.
	const char *heldBefore() const;
	void settle();
};
Output g_outputs[detail::kOutputsAtOnce];

Output &entry(Replacement &r) { return static_cast<Output &>(r); }
const Output &entry(const Replacement &r) { return static_cast<const Output &>(r); }

// How a file that stays under a hidden name is named: "Error: <pcLink>
// <pcWhat><name><pcAfter> is kept as <hidden>".
struct Kept
{
	const char *pcLink, *pcWhat, *pcAfter;
};
const char kSecondLink[] = "a second link to ";
const Kept kTheNew = {"", "the new ", ""};
const Kept kLinkToTheNew = {kSecondLink, "the new ", ""};
const Kept kUnfinished = {"", "an unfinished ", ""};

// A file that was at a set's name and waits under a hidden one: the earlier
// file, or what came there since the output was opened (never called the
// earlier file), as a second link where the name holds it too.
Kept keptFromTheName(bool bEarlier, bool bSecondLink)
{
	return {bSecondLink ? kSecondLink : "", bEarlier ? "the earlier " : "what came at ", bEarlier ? "" : " during the run"};
}

// Writes the text to standard output with nothing but write: from the
// signal handler, where stdio may be in the middle of a call.
void writeOut(const char *pc) { detail::writeAll(1, pc, strlen(pc)); }

// A free entry of the table, null when there is none.
Output *freeEntry()
{
	for (Output &t : g_outputs)
		if (!t.bTaken)
			return &t;
	return 0;
}

void setActive(Output &t, bool bActive)
{
	// The name is whole before a handler may see the entry, and the entry
	// is gone before the name is used again.
	std::atomic_signal_fence(std::memory_order_seq_cst);
	t.bActive = bActive ? 1 : 0;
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

// Makes something under a fresh hidden name: pcName's six letters from
// iLetters on drawn anew while make() finds the name taken (-1 and EEXIST),
// at most 100 times. make()'s result: not negative once made, else -1 with
// errno set.
template <class Make> int underFreshName(char *pcName, size_t iLetters, Make make)
{
	for (int iTry = 0; iTry < 100; iTry++)
	{
		randomLetters(pcName + iLetters);
		const int iMade = make();
		if (iMade >= 0 || errno != EEXIST)
			return iMade;
	}
	return -1;
}

// Says that a file stays under a hidden name, and notes it for the run's
// last check.
void sayKept(const Kept &k, const Output &t, const char *pcHidden)
{
	printf("Error: %s%s%s%s is kept as %s\n", k.pcLink, k.pcWhat, t.pcGiven, k.pcAfter, pcHidden);
	detail::noteLeftOver();
}

// Removes a hidden name; one that cannot be removed stays, said as k.
void removeHidden(const char *pcHidden, const Kept &k, const Output &t)
{
	if (unlink(pcHidden) != 0 && errno != ENOENT)
		sayKept(k, t, pcHidden);
}

// The access list attribute, as the kernel keeps it.
const char kAccessAcl[] = "system.posix_acl_access";
// Why a replaced file may not go in place when its access could not be
// checked or kept to the earlier file's.
const char kNoNarrower[] = "its access cannot be kept within the earlier file's";

// An access list as the kernel hands it over: a version, then entries of a
// 16-bit tag, 16-bit rights and a 32-bit id, little-endian.
const uint32_t kAclVersion = 2;
const size_t kAclHead = 4, kAclEntry = 8;
enum : uint16_t
{
	kAclUserObj = 0x01,
	kAclUser = 0x02,
	kAclGroupObj = 0x04,
	kAclGroup = 0x08,
	kAclMask = 0x10,
	kAclOther = 0x20,
};

unsigned littleEndian(const unsigned char *pb, int nBytes)
{
	unsigned u = 0;
	for (int i = nBytes - 1; i >= 0; i--)
		u = u << 8 | pb[i];
	return u;
}

// An entry's read, write and execute bits.
unsigned rightsOf(const unsigned char *pbEntry) { return littleEndian(pbEntry + 2, 2) & 07; }
void setRights(unsigned char *pbEntry, unsigned uRights)
{
	pbEntry[2] = (unsigned char)uRights;
	pbEntry[3] = 0;
}

// Why a replaced file's list and mode must be narrowed before it takes them.
struct Narrowing
{
	bool bOtherGroup; // it cannot keep the earlier file's group
	bool bOtherOwner; // another user replaces it: the earlier owner owns it no more
	uid_t uOwner;     // the earlier owner
};

// Narrows what a replaced file's group and others may get (the list at
// pbAcl, n bytes, or null where there is none, and the mode) so that no
// one the earlier file kept out gains; false when the list is not one this
// code can read.
//
// When it cannot keep the earlier file's group, it is in a group G' (the
// writer's, or a setgid folder's) where the earlier one was in G, the rest
// of its list as before. Someone who is neither its owner nor a named user
// is judged by the group entries whose groups they are in (the owning
// group's and the named groups', each within the mask) and, in none of
// them, by the others' entry. Whoever is in G or G' may now be judged
// otherwise:
// - in none of G' and the named groups, they fall under others': before,
//   they were others too, or members of G (the group entry within the
//   mask). So others get at most others' & group & mask.
// - in G', the new group entry (within the mask) judges them: before, they
//   may have been others, members of G, or members of any named group who
//   got only that group's rights. So G' gets at most that, and what every
//   named group had.
// Named users and named groups keep their entries and the mask, which
// judge them as before. Without a list the mode's group bits are the group
// entry and there is no mask nor named group: both become group & others,
// as editors do.
//
// When another user replaces it, the earlier owner, whom the owner's bits
// alone judged, is judged as anyone else: by a named-user entry of theirs
// where the list has one, else by the group entries of their groups or by
// others'. Which groups those are cannot be known here (the user database
// is not the groups their processes hold, and a static program may not
// reach it), so without an entry of their own the group entry, every named
// group and others get at most the owner's bits; with one, that entry
// alone does. Named users and the mask stay. Without a list: the group's
// and others' bits within the owner's, 0466 becoming 0444.
bool narrowAccess(unsigned char *pbAcl, size_t n, const Narrowing &w, mode_t &mode)
{
	// The earlier owner's rights; all of them where the file stays theirs.
	const unsigned uOwner = w.bOtherOwner ? (unsigned)(mode >> 6) & 07 : 07;
	if (!pbAcl)
	{
		unsigned uGroup = (unsigned)(mode >> 3) & 07, uOthers = (unsigned)mode & 07;
		if (w.bOtherGroup)
			uGroup = uOthers = uGroup & uOthers;
		mode = (mode & 0700) | (mode_t)(uGroup & uOwner) << 3 | (mode_t)(uOthers & uOwner);
		return true;
	}
	if (n < kAclHead || (n - kAclHead) % kAclEntry != 0 || littleEndian(pbAcl, 4) != kAclVersion)
		return false;
	unsigned char *pbGroup = 0, *pbOther = 0, *pbOwners = 0;
	unsigned uMask = 07, uNamedGroups = 07;
	bool bMask = false;
	for (size_t i = kAclHead; i < n; i += kAclEntry)
	{
		unsigned char *pb = pbAcl + i;
		const unsigned uRights = rightsOf(pb);
		switch (littleEndian(pb, 2))
		{
		case kAclUserObj:
			break;
		case kAclUser:
			if (w.bOtherOwner && littleEndian(pb + 4, 4) == (unsigned)w.uOwner)
				pbOwners = pb;
			break;
		case kAclGroupObj:
			pbGroup = pb;
			break;
		case kAclGroup:
			uNamedGroups &= uRights;
			break;
		case kAclMask:
			uMask = uRights;
			bMask = true;
			break;
		case kAclOther:
			pbOther = pb;
			break;
		default:
			// A kind of entry this code does not know: whom it lets in is
			// not known either.
			return false;
		}
	}
	if (!pbGroup || !pbOther)
		return false;
	unsigned uGroup = rightsOf(pbGroup), uOthers = rightsOf(pbOther);
	if (w.bOtherGroup)
	{
		uOthers &= uGroup & uMask;
		uGroup = uOthers & uNamedGroups;
	}
	if (pbOwners)
		setRights(pbOwners, rightsOf(pbOwners) & uOwner);
	else if (w.bOtherOwner)
	{
		uGroup &= uOwner;
		uOthers &= uOwner;
		for (size_t i = kAclHead; i < n; i += kAclEntry)
			if (littleEndian(pbAcl + i, 2) == kAclGroup)
				setRights(pbAcl + i, rightsOf(pbAcl + i) & uOwner);
	}
	setRights(pbGroup, uGroup);
	setRights(pbOther, uOthers);
	// The mode shows the mask where there is one: chmod sets the mask then.
	mode = (mode & 0700) | (mode_t)(bMask ? uMask : uGroup) << 3 | (mode_t)uOthers;
	return true;
}

// Gives the file at fd the access list of the file at pcEarlier, or none
// where that has none: the file keeps nothing it inherited from its folder.
// Where it is in another group or has another owner than the earlier file,
// the list and the mode are narrowed first (narrowAccess). Null when it
// has; else why not, for the output's message. A list that cannot be read
// or given fails the output: the mode bits alone would give the file's own
// group what the list's mask allowed its named users and groups. On a file
// system without access lists only the mode is narrowed.
const char *takeEarlierAcl(int fd, const char *pcEarlier, const Narrowing &w, mode_t &mode)
{
	// As large as the kernel allows an attribute: no list is cut.
	static unsigned char s_pbAcl[XATTR_SIZE_MAX];
	const ssize_t n = lgetxattr(pcEarlier, kAccessAcl, s_pbAcl, sizeof(s_pbAcl));
	if (n < 0 && errno != ENODATA && errno != EOPNOTSUPP)
		return "the earlier file's access list cannot be read";
	if ((w.bOtherGroup || w.bOtherOwner) && !narrowAccess(n >= 0 ? s_pbAcl : 0, n >= 0 ? (size_t)n : 0, w, mode))
		return kNoNarrower;
	if (n >= 0)
		return fsetxattr(fd, kAccessAcl, s_pbAcl, (size_t)n, 0) == 0 ? 0
																	 : "the earlier file's access list cannot be given to it";
	const bool bNone = fgetxattr(fd, kAccessAcl, 0, 0) < 0 ? errno == ENODATA || errno == EOPNOTSUPP
													   : fremovexattr(fd, kAccessAcl) == 0;
	return bNone ? 0 : "the access list it was given cannot be replaced by the earlier file's";
}

} // namespace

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

// Opened as it is: no other program can keep a file from being written here.
int openInPlace(const char *pcName, int iFlags) { return ::open(pcName, iFlags, 0666); }

void clearUpForEnding()
{
	// What the run printed before it says what it kept.
	size_t nWaiting;
	const char *pcWaiting = takeWaitingLines(&nWaiting);
	detail::writeAll(1, pcWaiting, nWaiting);
	for (const Output &t : g_outputs)
	{
		if (!t.bActive || unlink(t.pcName) == 0 || errno == ENOENT)
			continue;
		const Kept &k = t.bWhole ? kTheNew : kUnfinished;
		for (const char *pc : {"Error: ", k.pcWhat, (const char *)t.pcGiven, " is kept as ", (const char *)t.pcName, "\n"})
			writeOut(pc);
	}
}

} // namespace detail

// --- one output ------------------------------------------------------------------

Replacement *detail::Replacement::open(const char *pcName, const char *pcExtension, int *pfd)
{
	*pfd = -1;
	// The file the name leads to: the temporary must sit in that file's
	// folder, on its file system.
	char pcTarget[PATH_MAX];
	struct stat st;
	const detail::Leads leads = detail::followLinks(pcName, pcTarget, &st);
	if (leads == detail::Leads::kNowhere)
		return 0;
	const bool bExists = leads == detail::Leads::kFile;
	if (leads == detail::Leads::kStream || (bExists && !S_ISREG(st.st_mode)))
	{
		Output *p = freeEntry();
		if (!p)
		{
			errno = EMFILE;
			return 0;
		}
		*pfd = ::open(pcName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
		if (*pfd < 0)
			return 0;
		p->bTaken = true;
		p->bDirect = true;
		p->bWritten = false;
		p->bWhole = 0;
		snprintf(p->pcGiven, sizeof(p->pcGiven), "%s", pcName);
		return p;
	}
	// A file its user may not write (made read-only to keep it) is kept, as
	// opening it for writing keeps it; root may.
	if (bExists && faccessat(AT_FDCWD, pcTarget, W_OK, AT_EACCESS) != 0)
		return 0;

	// "folder/.name.XXXXXX" and the extension, the name's own extension
	// dropped first, and cut to what a folder entry can hold.
	const size_t iFolder = folderLength(pcTarget);
	const char *pcBase = pcTarget + iFolder;
	size_t iBase;
	if (!detail::temporaryBase(pcBase, iFolder, pcExtension, NAME_MAX, PATH_MAX,
							   [](const char *pc, const char *pcEnd) { return strcmp(pc, pcEnd) == 0; }, &iBase))
	{
		errno = ENAMETOOLONG;
		return 0;
	}
	int fd = -1, iErrno = EMFILE;
	Output *p;
	{
		// The entry is written while an ending signal waits, and is active
		// exactly while its file exists: a name tried and found taken is
		// never one the handler would remove, and a file made is never one
		// it would miss.
		SignalsHeld held;
		p = freeEntry();
		if (!p)
		{
			errno = EMFILE;
			return 0;
		}
		Output &t = *p;
		snprintf(t.pcName, sizeof(t.pcName), "%.*s.%.*s.XXXXXX%s", (int)iFolder, pcTarget, (int)iBase, pcBase,
				 pcExtension);
		memcpy(t.pcTarget, pcTarget, sizeof(pcTarget));
		snprintf(t.pcGiven, sizeof(t.pcGiven), "%s", pcName);
		t.iLetters = iFolder + 1 + iBase + 1;
		t.bWhole = 0;
		// A new file is made as any file is: the umask and a folder's
		// default ACL give its mode. A replaced one is its owner's alone
		// until it is whole, and never wider than the file it replaces.
		const mode_t mode = bExists ? 0600 & st.st_mode : 0666;
		// Exclusive: nothing planted at the name (a link) is followed.
		fd = underFreshName(t.pcName, t.iLetters,
							[&] { return ::open(t.pcName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode); });
		iErrno = errno;
		if (fd >= 0)
		{
			t.bTaken = true;
			setActive(t, true);
		}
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
		return 0;
	}
	Output &t = *p;
	t.bDirect = false;
	t.bWritten = false;
	t.bNew = !bExists;
	t.bTemporaryLeft = false;
	t.placement = Placement::kNone;
	t.hidden = Holds::kEarlier;
	if (bExists)
	{
		// A replaced file's read, write and execute bits; never setuid,
		// setgid or sticky, which would pass to the new file's owner (cp
		// drops them too when it cannot keep the owner).
		t.mode = st.st_mode & 0777;
		t.uid = st.st_uid;
		t.gid = st.st_gid;
		t.dev = st.st_dev;
		t.ino = st.st_ino;
	}
	*pfd = fd;
	return p;
}

const char *detail::Replacement::name() const { return entry(*this).pcGiven; }

bool detail::Replacement::written(int fd)
{
	Output &t = entry(*this);
	t.bWritten = false;
	if (t.bDirect)
	{
		t.bWritten = true;
		return true;
	}
	if (t.bNew)
	{
		// A new file's data is sent to the disk before its name is: a file
		// system that writes data before the metadata that names it (ext4's
		// default) then never keeps the new name over an empty or cut file
		// after a power cut. ext4 and btrfs do this themselves for a file
		// replaced by a plain rename; a set's replaced files are sent by
		// commitSet(). Only a hint: nothing fails for it.
		sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
	}
	else
	{
		// The earlier file's group, where it is the writer's to give (a
		// member of it, or root). Where it is not, the file stays in the
		// group it was made with (the writer's, or a setgid folder's); where
		// another user replaces the file, its earlier owner owns it no more.
		// Either way that group, the earlier owner and everyone else get no
		// more than they could have had before (narrowAccess): no reader
		// gains.
		mode_t mode = t.mode;
		struct stat st;
		const char *pcWhy = 0;
		Narrowing w = {false, false, t.uid};
		if (fstat(fd, &st) != 0)
			pcWhy = kNoNarrower;
		else
		{
			w.bOtherGroup = st.st_gid != t.gid && fchown(fd, (uid_t)-1, t.gid) != 0;
			w.bOtherOwner = st.st_uid != t.uid;
		}
		if (!pcWhy)
			pcWhy = takeEarlierAcl(fd, t.pcTarget, w, mode);
		if (!pcWhy)
		{
			// Refused where the file system takes no modes (FAT or exFAT
			// mounted for another user, some FUSE mounts): the file keeps the
			// mode it was made with, there the mount's, as the earlier file's
			// is. Whatever the steps came to, the file is looked at once
			// more: wider than meant (a mask the narrowed mode did not reach,
			// say) fails it.
			fchmod(fd, mode);
			if (fstat(fd, &st) != 0 || (st.st_mode & 07777 & ~mode) != 0)
				pcWhy = kNoNarrower;
		}
		if (pcWhy)
		{
			printf("Error: could not write %s: %s\n", t.pcGiven, pcWhy);
			return false;
		}
	}
	t.bWhole = 1;
	t.bWritten = true;
	return true;
}

void Output::forget()
{
	setActive(*this, false);
	bTaken = false;
}

bool detail::Replacement::commit()
{
	Output &t = entry(*this);
	if (t.bWritten && (t.bDirect || rename(t.pcName, t.pcTarget) == 0))
	{
		t.forget();
		return true;
	}
	noteFailedOutput(t.pcGiven);
	abandon();
	return false;
}

void detail::Replacement::abandon()
{
	Output &t = entry(*this);
	if (!t.bDirect)
		removeHidden(t.pcName, t.bWhole ? kTheNew : kUnfinished, t);
	t.forget();
}

// --- a set -----------------------------------------------------------------------

namespace
{

// renameat2 with its flags, as the system call: a C library's wrapper may
// turn ENOSYS (a kernel or a sandbox without it) into EINVAL, or pass it on,
// and a run must meet the same on every system.
int renameTwo(const char *pcFrom, const char *pcTo, unsigned uFlags)
{
	return (int)syscall(SYS_renameat2, AT_FDCWD, pcFrom, AT_FDCWD, pcTo, uFlags);
}

// A hard link refused by the file system (FAT, some FUSE mounts) or by the
// file (too many links already).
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
	// Only a hint, as in written().
	sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
	::close(fd);
}

// A hard link to the file at pcTarget under a fresh hidden name in pcKept
// (pcName with other letters from iLetters on); false (errno set) when
// none could be made.
bool linkUnderFreshName(Output &t)
{
	memcpy(t.pcKept, t.pcName, sizeof(t.pcKept));
	return underFreshName(t.pcKept, t.iLetters, [&] { return linkat(AT_FDCWD, t.pcTarget, AT_FDCWD, t.pcKept, 0); }) == 0;
}

} // namespace

Holds Output::holdsAt(const char *pcHidden) const
{
	struct stat st;
	if (lstat(pcHidden, &st) != 0 || !S_ISREG(st.st_mode))
		return Holds::kOther;
	return !bNew && st.st_dev == dev && st.st_ino == ino ? Holds::kEarlier : Holds::kCame;
}

Step Output::placeOnce(Way way, bool bOld)
{
	switch (way)
	{
	case Way::kExchange:
		if (renameTwo(pcName, pcTarget, bOld ? RENAME_EXCHANGE : RENAME_NOREPLACE) != 0)
			return errno == EINVAL || errno == ENOSYS		? Step::kRefused
				   : errno == (bOld ? ENOENT : EEXIST) ? Step::kOtherWay
													   : Step::kFailed;
		placement = bOld ? Placement::kExchanged : Placement::kNewName;
		if (!bOld)
			return Step::kPlaced;
		hidden = holdsAt(pcName);
		if (hidden != Holds::kOther)
			return Step::kPlaced;
		// What is no regular file stays at its name; should it not go back
		// now, the set's putting back tries again.
		if (renameTwo(pcName, pcTarget, RENAME_EXCHANGE) == 0)
			placement = Placement::kNone;
		return Step::kFailed;
	case Way::kKeepingLink:
		if (!bOld)
		{
			// A new name is taken by a hard link, which fails where a file is.
			if (linkat(AT_FDCWD, pcName, AT_FDCWD, pcTarget, 0) != 0)
				return errno == EEXIST ? Step::kOtherWay : linkRefused(errno) ? Step::kRefused : Step::kFailed;
			placement = Placement::kNewName;
			bTemporaryLeft = unlink(pcName) != 0;
			return Step::kPlaced;
		}
		// An earlier file keeps a hard link under a hidden name before the
		// new one is renamed over it, as package managers keep a file they
		// replace, so that it can come back.
		if (!linkUnderFreshName(*this))
		{
			if (errno == ENOENT)
				return Step::kOtherWay;
			// A folder refuses a link too: it stays, and the way stays.
			const int iErrno = errno;
			struct stat st;
			if (lstat(pcTarget, &st) == 0 && S_ISDIR(st.st_mode))
			{
				hidden = Holds::kOther;
				return Step::kFailed;
			}
			return linkRefused(iErrno) ? Step::kRefused : Step::kFailed;
		}
		hidden = holdsAt(pcKept);
		if (hidden != Holds::kOther && rename(pcName, pcTarget) == 0)
		{
			placement = Placement::kLinked;
			return Step::kPlaced;
		}
		// The name keeps what it holds; the link to it goes.
		removeHidden(pcKept, keptFromTheName(hidden == Holds::kEarlier, true), *this);
		return Step::kFailed;
	case Way::kRename:
	{
		struct stat st;
		const bool bThere = lstat(pcTarget, &st) == 0;
		if (bThere && !S_ISREG(st.st_mode))
		{
			hidden = Holds::kOther;
			return Step::kFailed;
		}
		if (rename(pcName, pcTarget) != 0)
			return Step::kFailed;
		placement = bThere ? Placement::kReplaced : Placement::kNewName;
		return Step::kPlaced;
	}
	}
	return Step::kFailed;
}

bool Output::place(Way &way)
{
	hidden = Holds::kEarlier;
	// The name may have come or gone since it was opened: it is taken the
	// other way then, once.
	bool bOld = !bNew, bTurned = false;
	for (;;)
		switch (placeOnce(way, bOld))
		{
		case Step::kPlaced:
			return true;
		case Step::kFailed:
			return false;
		case Step::kRefused:
			// A plain rename is never refused.
			way = way == Way::kExchange ? Way::kKeepingLink : Way::kRename;
			break;
		case Step::kOtherWay:
			if (bTurned)
				return false;
			bTurned = true;
			bOld = !bOld;
			break;
		}
}

bool Output::putBack()
{
	const Kept kept = keptFromTheName(hidden == Holds::kEarlier, false);
	switch (placement)
	{
	case Placement::kExchanged:
		// What was at the name back there, the new file at the temporary's;
		// should that fail, what was there renamed back over the new file.
		// Should that fail too, it stays hidden, and is named.
		if (renameTwo(pcName, pcTarget, RENAME_EXCHANGE) == 0)
			removeHidden(pcName, kTheNew, *this);
		else if (rename(pcName, pcTarget) != 0)
		{
			sayKept(kept, *this, pcName);
			return false;
		}
		return true;
	case Placement::kLinked:
		if (rename(pcKept, pcTarget) == 0)
			return true;
		sayKept(kept, *this, pcKept);
		return false;
	case Placement::kNewName:
	{
		const bool bBack = unlink(pcTarget) == 0;
		if (bTemporaryLeft)
			removeHidden(pcName, bBack ? kTheNew : kLinkToTheNew, *this);
		return bBack;
	}
	case Placement::kReplaced:
		return false;
	case Placement::kNone:
		removeHidden(pcName, kTheNew, *this);
		return true;
	}
	return true;
}

const char *Output::heldBefore() const
{
	return hidden != Holds::kEarlier ? "what came there during the run" : bNew ? "no file" : "the earlier one";
}

void Output::settle()
{
	const Kept kept = keptFromTheName(hidden == Holds::kEarlier, false);
	if (placement == Placement::kExchanged)
		removeHidden(pcName, kept, *this);
	else if (placement == Placement::kLinked)
		removeHidden(pcKept, kept, *this);
	else if (bTemporaryLeft)
		removeHidden(pcName, kLinkToTheNew, *this);
}

namespace
{

// Whether two temporaries replace one file: one last part of their targets
// in one folder. The folders are looked at only for a last part they share,
// and compared by device and inode (by path where one cannot be looked at).
bool oneName(const Output &a, const Output &b)
{
	if (strcmp(a.pcTarget + folderLength(a.pcTarget), b.pcTarget + folderLength(b.pcTarget)) != 0)
		return false;
	char pcFolder[PATH_MAX];
	struct stat stA, stB;
	folderOf(a.pcTarget, pcFolder);
	const bool bA = stat(pcFolder, &stA) == 0;
	folderOf(b.pcTarget, pcFolder);
	if (bA && stat(pcFolder, &stB) == 0)
		return stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino;
	return strcmp(a.pcTarget, b.pcTarget) == 0;
}

} // namespace

// The parts of a set's course (FileStreamsSet.cpp).

bool detail::Replacement::readyToPlace() const { return entry(*this).bWritten; }

bool detail::Replacement::direct() const { return entry(*this).bDirect; }

void detail::Replacement::startToDisk()
{
	// ext4 starts this by itself for a plain rename over a file, not for an
	// exchange; a new file's was started when it was written.
	const Output &t = entry(*this);
	if (!t.bNew)
		startWriteOut(t.pcName);
}

bool detail::Replacement::leadToOneFile(const Replacement &a, const Replacement &b)
{
	return oneName(entry(a), entry(b));
}

bool detail::Replacement::place(Way &way) { return entry(*this).place(way); }

void detail::Replacement::settle() { entry(*this).settle(); }

bool detail::Replacement::putBack() { return entry(*this).putBack(); }

// An exchange or a rename never leaves a name of a set without a file.
bool detail::Replacement::lostItsFile() const { return false; }

const char *detail::Replacement::heldBefore() const { return entry(*this).heldBefore(); }

void detail::Replacement::forget() { entry(*this).forget(); }

const char *folderSeparators() { return "/"; }

} // namespace filestreams
