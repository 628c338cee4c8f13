// Outputs written beside their names and moved into place, on Windows: the
// table of outputs in progress, kept where the console's control handler can
// remove their temporaries, how each file of a set goes in place and back
// (the set's course is FileStreamsSet.cpp), where a name leads, and reports
// opened where they are. What a platform gives is platform/Platform.h.
//
// What differs from the Linux code (platform/linux/FileStreamsLinux.cpp):
// - A temporary is hidden twice, by its leading dot and by the hidden
//   attribute, which it loses once it is whole. It is opened so that it can
//   be deleted and moved while open, so that the handler can remove it
//   whatever the writer is doing.
// - An output is moved over its name by MoveFileExW (replacing, written
//   through). Windows refuses to replace a file that another program holds
//   open without letting it be deleted: that is said ("Error: could not
//   replace a.key: another program has it open"), and the earlier file
//   stays. A report held so is said the same way (openInPlace).
// - A set moves each earlier file aside under a hidden name before its new
//   file goes in, and removes the earlier ones once all are in place; should
//   one fail, those already in place are moved back. What each name holds
//   afterwards is looked at, by the file's identity, not inferred from the
//   moves that went through.
// - What is at an output's name is judged by what it leads to: a symbolic
//   link to a file the user may write is replaced by the new file (the link
//   goes, as Windows' own tools replace it), and one to a read-only file or
//   a folder is kept, as that file or folder would be. A replaced file's
//   access list and attributes are not carried over: the new file has what
//   its folder gives a new file. A file that may not be opened for writing
//   (the read-only attribute, its access list, a read-only file system) is
//   kept, nothing said of its folder, as Linux keeps a file its user may
//   not write.
// - A device or pipe at the name (NUL, CON, NUL.nii, \\.\pipe\...) is written
//   direct.
// - Names are taken to kNameBytes, as on Linux: one that its temporary would
//   take past MAX_PATH is used in its long form ("\\?\" and the full path),
//   which the system takes without a setting of its own; a name given in
//   that form is taken as it is. Messages name files by the names given.

#include "FileStreams.h"
#include "FileStreamsDetail.h"
#include "LongNames.h"
#include "platform/Platform.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace filestreams
{

using detail::Replacement;

namespace
{

// Names as the system takes them: UTF-16, from the active code page (UTF-8
// in the programs), in the form it takes (LongNames.h).
using longnames::kWide;
using longnames::systemName;
// The messages' names of hidden files: the folder part of a name given and a
// hidden folder entry (255 UTF-16 characters, 3 bytes each at most).
const size_t kHiddenBytes = kNameBytes + 3 * 256;

// How a file of a set went in place, so that the set can be put back.
enum class Placement : unsigned char
{
	kNone,   // not moved: the temporary holds the new file
	kAside,  // the earlier file waits under its hidden name, the new one not in place
	kPlaced, // the new file at the name, the earlier one (if any) aside
};

// What a name, or the hidden name of a set's earlier file, holds.
enum class Holds : unsigned char
{
	kEarlier, // the file that was at the name when the output was opened
	kCame,    // a file that came there since
	kNothing,
};

// A file by its volume and index: what a move keeps.
struct FileId
{
	DWORD dwVolume, dwHigh, dwLow;
};

// An output in progress, in a fixed table that the control handler reads
// while it holds the sections (SignalsHeld): every change to an entry
// the handler looks at is made inside one. No name needs memory: an output
// can still be written, and say that memory ran short, when none is left.
// Zero is a free entry.
struct Output : Replacement
{
	bool bTaken;  // from open() until the output is committed or abandoned
	bool bActive; // its temporary exists, named pwcName
	bool bWhole;  // written whole: named as the new file should it stay
	wchar_t pwcName[kWide];   // the temporary, as the system takes it
	wchar_t pwcTarget[kWide]; // the name it replaces, in the same form
	char pcGiven[kNameBytes]; // the name its writer gave, for messages
	size_t iFolder;      // the folder part of pwcName and pwcTarget
	size_t iGivenFolder; // and of pcGiven
	size_t iLetters;     // where the six random letters of pwcName start
	wchar_t pwcAside[6]; // a set's earlier file waits as pwcName with these letters
	bool bDirect;        // written at its name: no temporary
	bool bWritten;       // whole, and ready to go in place
	bool bExisted;       // a file was at the name when the output was opened
	FileId earlier;      // and which
	bool bEarlier;       // a file of a set: a file was at its name, moved aside
	Placement placement;
	Holds aside; // what was moved aside
	Holds holds; // what the name of a set that failed holds, once put back

	void forget();
	bool place();
	bool putBack();
	void settle();
};
Output g_outputs[detail::kOutputsAtOnce];

Output &entry(Replacement &r) { return static_cast<Output &>(r); }
const Output &entry(const Replacement &r) { return static_cast<const Output &>(r); }

// Writes to standard output's handle itself, past the C runtime, whose
// descriptor lock the main thread may hold in a write of its own when the
// control handler writes.
void writeOut(const char *pc, size_t n)
{
	HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
	DWORD dw;
	while (n > 0 && WriteFile(h, pc, (DWORD)(n < 65536 ? n : 65536), &dw, 0) && dw > 0)
	{
		pc += dw;
		n -= dw;
	}
}

void writeOut(const char *pc) { writeOut(pc, strlen(pc)); }

Output *freeEntry()
{
	for (Output &t : g_outputs)
		if (!t.bTaken)
			return &t;
	return 0;
}

bool toWide(const char *pc, wchar_t *pwc)
{
	return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, pc, -1, pwc, kWide) > 0;
}

void toNarrow(const wchar_t *pwc, char *pc, size_t iSize)
{
	if (WideCharToMultiByte(CP_ACP, 0, pwc, -1, pc, (int)iSize, 0, 0) <= 0)
		pc[0] = 0;
}

// errno for the system's error code.
int errnoOf(DWORD dw)
{
	switch (dw)
	{
	case ERROR_FILE_NOT_FOUND:
	case ERROR_PATH_NOT_FOUND:
	case ERROR_INVALID_DRIVE:
	case ERROR_BAD_NETPATH:
	case ERROR_BAD_NET_NAME:
		return ENOENT;
	case ERROR_FILE_EXISTS:
	case ERROR_ALREADY_EXISTS:
		return EEXIST;
	case ERROR_ACCESS_DENIED:
	case ERROR_WRITE_PROTECT:
		return EACCES;
	case ERROR_SHARING_VIOLATION:
	case ERROR_LOCK_VIOLATION:
		return EBUSY;
	case ERROR_DISK_FULL:
	case ERROR_HANDLE_DISK_FULL:
		return ENOSPC;
	case ERROR_FILENAME_EXCED_RANGE:
		return ENAMETOOLONG;
	case ERROR_DIRECTORY:
		return ENOTDIR;
	case ERROR_NOT_ENOUGH_MEMORY:
	case ERROR_OUTOFMEMORY:
		return ENOMEM;
	case ERROR_TOO_MANY_OPEN_FILES:
		return EMFILE;
	default:
		return EINVAL;
	}
}

// Whether the error says that the name names no folder a file could be made
// in: one that is not there, or a name Windows cannot hold (<>"|?*).
bool noSuchName(DWORD dw)
{
	return errnoOf(dw) == ENOENT || dw == ERROR_DIRECTORY || dw == ERROR_INVALID_NAME || dw == ERROR_BAD_PATHNAME;
}

// The length of a name's folder part with its last separator (or the drive's
// colon).
template <class Char> size_t folderLength(const Char *pc)
{
	size_t n = 0;
	for (size_t i = 0; pc[i]; i++)
		if (pc[i] == '\\' || pc[i] == '/' || (i == 1 && pc[i] == ':'))
			n = i + 1;
	return n;
}

// Six characters for a temporary's name that no other run draws: the clock,
// the process and a count of its own, mixed (splitmix64's finaliser);
// CREATE_NEW keeps a name that is taken from being used.
void randomLetters(wchar_t *pwc)
{
	static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	const unsigned kCount = sizeof(kLetters) - 1;
	static unsigned long long s_uCount = 0;
	LARGE_INTEGER li;
	QueryPerformanceCounter(&li);
	unsigned long long u = (unsigned long long)li.QuadPart ^ (unsigned long long)GetCurrentProcessId() << 40;
	u += ++s_uCount * 0x9E3779B97F4A7C15ull;
	u = (u ^ (u >> 30)) * 0xBF58476D1CE4E5B9ull;
	u = (u ^ (u >> 27)) * 0x94D049BB133111EBull;
	u ^= u >> 31;
	for (int i = 0; i < 6; i++, u /= kCount)
		pwc[i] = (wchar_t)kLetters[u % kCount];
}

// Whether the file at the name is open in another program that does not let
// it be deleted or renamed: what keeps Windows from replacing it.
bool heldOpen(const wchar_t *pwcName)
{
	HANDLE h = CreateFileW(pwcName, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, OPEN_EXISTING,
						   FILE_FLAG_BACKUP_SEMANTICS, 0);
	if (h != INVALID_HANDLE_VALUE)
	{
		CloseHandle(h);
		return false;
	}
	return GetLastError() == ERROR_SHARING_VIOLATION;
}

void sayHeldOpen(const char *pcGiven) { printf("Error: could not replace %s: another program has it open\n", pcGiven); }

void sayIfHeldOpen(const Output &t)
{
	if (heldOpen(t.pwcTarget))
		sayHeldOpen(t.pcGiven);
}

// Whether the user may write the file at the name: false where opening it
// for writing is refused (an access list, a disk or a file system that
// takes no write, as a read-only mount under wine), as Linux's test of
// access to it says. A file that another program holds open is one the
// user may write: whether it can be replaced is found as it is moved.
bool mayWrite(const wchar_t *pwcName)
{
	HANDLE h = CreateFileW(pwcName, FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
						   OPEN_EXISTING, 0, 0);
	if (h != INVALID_HANDLE_VALUE)
	{
		CloseHandle(h);
		return true;
	}
	const DWORD dw = GetLastError();
	return dw != ERROR_ACCESS_DENIED && dw != ERROR_WRITE_PROTECT;
}

bool fileId(const wchar_t *pwcName, FileId &id)
{
	HANDLE h = CreateFileW(pwcName, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
						   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	BY_HANDLE_FILE_INFORMATION info;
	const bool bOk = GetFileInformationByHandle(h, &info) != 0;
	CloseHandle(h);
	id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
	return bOk;
}

// What is at the name now, for the output.
Holds holdsAt(const Output &t, const wchar_t *pwcName)
{
	if (GetFileAttributesW(pwcName) == INVALID_FILE_ATTRIBUTES)
		return Holds::kNothing;
	FileId id;
	if (!fileId(pwcName, id))
		return t.bExisted ? Holds::kEarlier : Holds::kCame;
	return t.bExisted && id.dwVolume == t.earlier.dwVolume && id.dwHigh == t.earlier.dwHigh &&
				   id.dwLow == t.earlier.dwLow
			   ? Holds::kEarlier
			   : Holds::kCame;
}

// How a hidden file of the output is named in messages: the folder part of
// the name given, and the hidden name's own.
void hiddenName(const Output &t, const wchar_t *pwcHidden, char (&pc)[kHiddenBytes])
{
	memcpy(pc, t.pcGiven, t.iGivenFolder);
	toNarrow(pwcHidden + t.iFolder, pc + t.iGivenFolder, sizeof(pc) - t.iGivenFolder);
}

// The hidden name where a set's earlier file waits.
void asideName(const Output &t, wchar_t *pwc)
{
	wcscpy(pwc, t.pwcName);
	memcpy(pwc + t.iLetters, t.pwcAside, sizeof(t.pwcAside));
}

// How a file that stays under a hidden name is named: "Error: <what><name>
// <after> is kept as <hidden>".
struct Kept
{
	const char *pcWhat, *pcAfter;
};
const Kept kTheNew = {"the new ", ""};
const Kept kUnfinished = {"an unfinished ", ""};

// What a set moved aside from its name: the earlier file, or what came
// there since the output was opened (never called the earlier file).
Kept keptFromTheName(const Output &t)
{
	return t.aside == Holds::kCame ? Kept{"what came at ", " during the run"} : Kept{"the earlier ", ""};
}

// Says that a file stays under a hidden name, and notes it for the run's
// last check.
void sayKept(const Kept &k, const Output &t, const wchar_t *pwcHidden)
{
	char pcHidden[kHiddenBytes];
	hiddenName(t, pwcHidden, pcHidden);
	printf("Error: %s%s%s is kept as %s\n", k.pcWhat, t.pcGiven, k.pcAfter, pcHidden);
	detail::noteLeftOver();
}

// Removes a hidden file; one that cannot be removed stays, and is said.
void removeHidden(const wchar_t *pwcHidden, const Kept &k, const Output &t)
{
	if (!DeleteFileW(pwcHidden))
	{
		const DWORD dw = GetLastError();
		if (dw != ERROR_FILE_NOT_FOUND && dw != ERROR_PATH_NOT_FOUND)
			sayKept(k, t, pwcHidden);
	}
}

bool move(const wchar_t *pwcFrom, const wchar_t *pwcTo, DWORD dwFlags)
{
	return MoveFileExW(pwcFrom, pwcTo, dwFlags | MOVEFILE_WRITE_THROUGH) != 0;
}

} // namespace

namespace detail
{

// No name is followed on Windows: it leads to itself. A device's name (NUL,
// CON.txt), which stat finds no file at, leads to a stream.
Leads followLinks(const char *pcName, char *pcTarget, struct stat *pst)
{
	if (snprintf(pcTarget, kNameBytes, "%s", pcName) >= (int)kNameBytes)
	{
		errno = ENAMETOOLONG;
		return Leads::kNowhere;
	}
	if (stat(pcName, pst) == 0)
		return Leads::kFile;
	wchar_t pwcGiven[kWide], pwc[kWide];
	bool bDevice = false;
	return toWide(pcName, pwcGiven) && systemName(pwcGiven, 0, pwc, &bDevice) && bDevice ? Leads::kStream
																						  : Leads::kNothing;
}

int openInPlace(const char *pcName, int iFlags)
{
	wchar_t pwcGiven[kWide], pwc[kWide];
	bool bDevice;
	if (strlen(pcName) >= kNameBytes || !toWide(pcName, pwcGiven) || !systemName(pwcGiven, 0, pwc, &bDevice))
	{
		errno = ENAMETOOLONG;
		return -1;
	}
	const int fd = _wopen(pwc, iFlags | _O_BINARY, _S_IREAD | _S_IWRITE);
	if (fd < 0 && errno == EACCES && heldOpen(pwc))
	{
		sayHeldOpen(pcName);
		errno = EBUSY;
	}
	return fd;
}

void clearUpForEnding()
{
	// What the run printed before it says what it kept.
	size_t nWaiting;
	const char *pcWaiting = takeWaitingLines(&nWaiting);
	writeOut(pcWaiting, nWaiting);
	for (const Output &t : g_outputs)
	{
		if (!t.bActive || DeleteFileW(t.pwcName) || GetLastError() == ERROR_FILE_NOT_FOUND)
			continue;
		char pcHidden[kHiddenBytes];
		hiddenName(t, t.pwcName, pcHidden);
		for (const char *pc : {"Error: ", t.bWhole ? kTheNew.pcWhat : kUnfinished.pcWhat, (const char *)t.pcGiven,
							   " is kept as ", (const char *)pcHidden, "\n"})
			writeOut(pc);
	}
}

} // namespace detail

// --- one output ------------------------------------------------------------------

Replacement *detail::Replacement::open(const char *pcName, const char *pcExtension, int *pfd)
{
	*pfd = -1;
	wchar_t pwcGiven[kWide], pwcTarget[kWide], pwcExtension[64];
	if (strlen(pcName) >= kNameBytes || strlen(pcExtension) >= 32)
	{
		errno = ENAMETOOLONG;
		return 0;
	}
	if (!toWide(pcName, pwcGiven) || !toWide(pcExtension, pwcExtension))
	{
		errno = EINVAL;
		return 0;
	}
	// The temporary adds a dot, a dot and six letters, and the extension.
	bool bDevice;
	if (!systemName(pwcGiven, 8 + wcslen(pwcExtension), pwcTarget, &bDevice))
	{
		errno = ENAMETOOLONG;
		return 0;
	}
	// What is at the name: nothing, a file, a folder, or a device or pipe,
	// which is written direct.
	BY_HANDLE_FILE_INFORMATION info;
	bool bInfo = false;
	if (!bDevice)
	{
		HANDLE h = CreateFileW(pwcTarget, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
							   0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0);
		if (h != INVALID_HANDLE_VALUE)
		{
			bDevice = GetFileType(h) != FILE_TYPE_DISK;
			bInfo = !bDevice && GetFileInformationByHandle(h, &info);
			CloseHandle(h);
		}
	}
	if (bDevice)
	{
		Output *p = freeEntry();
		if (!p)
		{
			errno = EMFILE;
			return 0;
		}
		*pfd = ::open(pcName, O_WRONLY | O_BINARY | O_NOINHERIT);
		if (*pfd < 0)
			return 0;
		p->bTaken = true;
		p->bDirect = true;
		p->bWritten = false;
		p->bWhole = false;
		snprintf(p->pcGiven, sizeof(p->pcGiven), "%s", pcName);
		return p;
	}
	if (bInfo && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
	{
		errno = EISDIR;
		return 0;
	}
	if (bInfo && ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) || !mayWrite(pwcTarget)))
	{
		errno = EACCES;
		return 0;
	}

	// "folder\.name.XXXXXX" and the extension, the name's own extension
	// dropped first, and cut to what a folder entry can hold.
	const size_t iFolder = folderLength(pwcTarget);
	const wchar_t *pwcBase = pwcTarget + iFolder;
	size_t iBase;
	if (!detail::temporaryBase(pwcBase, iFolder, pwcExtension, 255, kWide,
							   [](const wchar_t *pwc, const wchar_t *pwcEnd) { return _wcsicmp(pwc, pwcEnd) == 0; },
							   &iBase))
	{
		errno = ENAMETOOLONG;
		return 0;
	}
	int fd = -1, iErrno = EMFILE;
	DWORD dwError = ERROR_SUCCESS;
	Output *p;
	{
		// The entry is written while a control event waits, and is active
		// exactly while its file exists.
		SignalsHeld held;
		p = freeEntry();
		if (!p)
		{
			errno = EMFILE;
			return 0;
		}
		Output &t = *p;
		swprintf(t.pwcName, kWide, L"%.*ls.%.*ls.XXXXXX%ls", (int)iFolder, pwcTarget, (int)iBase, pwcBase,
				 pwcExtension);
		wcscpy(t.pwcTarget, pwcTarget);
		snprintf(t.pcGiven, sizeof(t.pcGiven), "%s", pcName);
		t.iFolder = iFolder;
		t.iGivenFolder = folderLength(pcName);
		t.iLetters = iFolder + 1 + iBase + 1;
		t.bWhole = false;
		HANDLE h = INVALID_HANDLE_VALUE;
		for (int iTry = 0; iTry < 100 && h == INVALID_HANDLE_VALUE; iTry++)
		{
			randomLetters(t.pwcName + t.iLetters);
			h = CreateFileW(t.pwcName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, 0, CREATE_NEW,
							FILE_ATTRIBUTE_HIDDEN, 0);
			if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
				GetLastError() != ERROR_ALREADY_EXISTS)
				break;
		}
		if (h == INVALID_HANDLE_VALUE)
		{
			dwError = GetLastError();
			iErrno = errnoOf(dwError);
		}
		else
		{
			fd = _open_osfhandle((intptr_t)h, _O_WRONLY | _O_BINARY);
			if (fd < 0)
			{
				iErrno = errno;
				CloseHandle(h);
				DeleteFileW(t.pwcName);
			}
			else
			{
				t.bTaken = true;
				t.bActive = true;
			}
		}
	}
	if (fd < 0)
	{
		// A folder that is not there, or a name Windows cannot hold, needs
		// no message of its own: the writer's names the output, as Linux's
		// does for a name it cannot make.
		if (!noSuchName(dwError))
		{
			char pcFolder[kHiddenBytes];
			const size_t iGivenFolder = folderLength(pcName);
			if (iGivenFolder == 0)
			{
				wchar_t pwcFolder[kWide];
				if (!GetCurrentDirectoryW(kWide, pwcFolder))
					pwcFolder[0] = 0;
				toNarrow(pwcFolder, pcFolder, sizeof(pcFolder));
			}
			else
				snprintf(pcFolder, sizeof(pcFolder), "%.*s", (int)(iGivenFolder > 1 ? iGivenFolder - 1 : iGivenFolder),
						 pcName);
			printf("Error: could not create a file in folder: %s\n", pcFolder);
		}
		errno = iErrno;
		return 0;
	}
	Output &t = *p;
	t.bDirect = false;
	t.bWritten = false;
	t.bExisted = bInfo;
	if (bInfo)
		t.earlier = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
	t.bEarlier = false;
	t.placement = Placement::kNone;
	*pfd = fd;
	return p;
}

const char *detail::Replacement::name() const { return entry(*this).pcGiven; }

bool detail::Replacement::written(int fd)
{
	Output &t = entry(*this);
	t.bWritten = false;
	if (!t.bDirect)
	{
		// Whole: no longer hidden, so that it is an ordinary file at its
		// name.
		FILE_BASIC_INFO info = {};
		info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
		HANDLE h = (HANDLE)_get_osfhandle(fd);
		if (h == INVALID_HANDLE_VALUE || !SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof(info)))
		{
			printf("Error: could not write %s: its hidden attribute cannot be taken off\n", t.pcGiven);
			return false;
		}
	}
	t.bWhole = true;
	t.bWritten = true;
	return true;
}

void Output::forget()
{
	SignalsHeld held;
	bActive = false;
	bTaken = false;
}

bool detail::Replacement::commit()
{
	Output &t = entry(*this);
	bool bPlaced = t.bWritten && t.bDirect;
	if (t.bWritten && !t.bDirect)
	{
		SignalsHeld held;
		bPlaced = move(t.pwcName, t.pwcTarget, MOVEFILE_REPLACE_EXISTING);
		if (bPlaced)
			t.bActive = false;
	}
	if (bPlaced)
	{
		t.forget();
		return true;
	}
	if (t.bWritten && !t.bDirect)
		sayIfHeldOpen(t);
	noteFailedOutput(t.pcGiven);
	abandon();
	return false;
}

void detail::Replacement::abandon()
{
	Output &t = entry(*this);
	SignalsHeld held;
	if (!t.bDirect && t.bActive)
		removeHidden(t.pwcName, t.bWhole ? kTheNew : kUnfinished, t);
	t.forget();
}

// --- a set -----------------------------------------------------------------------

// Puts the new file of a set at its name, the earlier file there moved aside
// under a hidden name first. False when a step failed, the name then holding
// what it held.
bool Output::place()
{
	bEarlier = false;
	placement = Placement::kNone;
	if (GetFileAttributesW(pwcTarget) != INVALID_FILE_ATTRIBUTES)
	{
		wchar_t pwcHidden[kWide];
		wcscpy(pwcHidden, pwcName);
		bool bAside = false;
		for (int iTry = 0; iTry < 100 && !bAside; iTry++)
		{
			randomLetters(pwcHidden + iLetters);
			bAside = move(pwcTarget, pwcHidden, 0);
			if (!bAside && GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
				break;
		}
		if (!bAside)
		{
			sayIfHeldOpen(*this);
			return false;
		}
		memcpy(pwcAside, pwcHidden + iLetters, sizeof(pwcAside));
		bEarlier = true;
		aside = holdsAt(*this, pwcHidden);
		placement = Placement::kAside;
	}
	if (!move(pwcName, pwcTarget, 0))
		return false;
	bActive = false;
	placement = Placement::kPlaced;
	return true;
}

// Puts back what the name held; false when the new file stays at the name.
// Otherwise what the name holds then is looked at, for the line of a set
// left mixed: whichever moves failed, it names what is there.
bool Output::putBack()
{
	wchar_t pwcHidden[kWide];
	asideName(*this, pwcHidden);
	if (placement == Placement::kPlaced)
	{
		if (!move(pwcTarget, pwcName, 0))
		{
			if (bEarlier)
				sayKept(keptFromTheName(*this), *this, pwcHidden);
			return false;
		}
		bActive = true;
		placement = bEarlier ? Placement::kAside : Placement::kNone;
	}
	if (placement == Placement::kAside && !move(pwcHidden, pwcTarget, 0))
	{
		sayKept(keptFromTheName(*this), *this, pwcHidden);
		// Rather than hold no file, the name takes the new one again, as a
		// name of a set does on POSIX systems when its earlier file cannot
		// come back.
		if (move(pwcName, pwcTarget, 0))
		{
			bActive = false;
			return false;
		}
	}
	removeHidden(pwcName, kTheNew, *this);
	holds = holdsAt(*this, pwcTarget);
	return true;
}

// Once the set is in place: the earlier file goes.
void Output::settle()
{
	if (placement != Placement::kPlaced || !bEarlier)
		return;
	wchar_t pwcHidden[kWide];
	asideName(*this, pwcHidden);
	removeHidden(pwcHidden, keptFromTheName(*this), *this);
}

namespace
{

// Whether two outputs replace one file: one last part of their names,
// without regard to case, in one folder (by volume and file index; by name
// where a folder cannot be looked at).
bool oneName(const Output &a, const Output &b)
{
	const size_t iA = folderLength(a.pwcTarget), iB = folderLength(b.pwcTarget);
	if (CompareStringOrdinal(a.pwcTarget + iA, -1, b.pwcTarget + iB, -1, TRUE) != CSTR_EQUAL)
		return false;
	auto folderId = [](const wchar_t *pwcName, size_t iFolder, BY_HANDLE_FILE_INFORMATION &info) {
		wchar_t pwcFolder[kWide];
		if (iFolder == 0)
			wcscpy(pwcFolder, L".");
		else
			swprintf(pwcFolder, kWide, L"%.*ls", (int)iFolder, pwcName);
		HANDLE h = CreateFileW(pwcFolder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
							   0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0);
		if (h == INVALID_HANDLE_VALUE)
			return false;
		const bool bOk = GetFileInformationByHandle(h, &info) != 0;
		CloseHandle(h);
		return bOk;
	};
	BY_HANDLE_FILE_INFORMATION infoA, infoB;
	if (folderId(a.pwcTarget, iA, infoA) && folderId(b.pwcTarget, iB, infoB))
		return infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
			   infoA.nFileIndexHigh == infoB.nFileIndexHigh && infoA.nFileIndexLow == infoB.nFileIndexLow;
	return CompareStringOrdinal(a.pwcTarget, -1, b.pwcTarget, -1, TRUE) == CSTR_EQUAL;
}

} // namespace

// The parts of a set's course (FileStreamsSet.cpp).

bool detail::Replacement::readyToPlace() const { return entry(*this).bWritten; }

bool detail::Replacement::direct() const { return entry(*this).bDirect; }

// Nothing to start: every move is written through (MOVEFILE_WRITE_THROUGH).
void detail::Replacement::startToDisk() {}

bool detail::Replacement::leadToOneFile(const Replacement &a, const Replacement &b)
{
	return oneName(entry(a), entry(b));
}

// One way for every file: each earlier one moved aside.
bool detail::Replacement::place(Way &) { return entry(*this).place(); }

void detail::Replacement::settle() { entry(*this).settle(); }

bool detail::Replacement::putBack() { return entry(*this).putBack(); }

bool detail::Replacement::lostItsFile() const
{
	const Output &t = entry(*this);
	return t.bEarlier && t.holds == Holds::kNothing;
}

const char *detail::Replacement::heldBefore() const
{
	switch (entry(*this).holds)
	{
	case Holds::kEarlier:
		return "the earlier one";
	case Holds::kCame:
		return "what came there during the run";
	case Holds::kNothing:
		break;
	}
	return "no file";
}

void detail::Replacement::forget() { entry(*this).forget(); }

// The runtime takes either between folders, as the system does.
const char *folderSeparators() { return "/\\"; }

} // namespace filestreams
