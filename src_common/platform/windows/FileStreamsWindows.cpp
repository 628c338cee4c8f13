// Outputs written beside their names and moved into place, on Windows: the
// table of outputs in progress, kept where the console's control handler can
// remove their temporaries, and how each file of a set goes in place and
// back (the set's course is FileStreamsSet.cpp); and the progress lines
// that wait for standard output, which the handler writes out.
//
// What differs from the POSIX code (FileStreamsReplacement.cpp):
// - A temporary is hidden twice, by its leading dot and by the hidden
//   attribute, which it loses once it is whole. It is opened so that it can
//   be deleted and moved while open, so that the handler can remove it
//   whatever the writer is doing.
// - An output is moved over its name by MoveFileExW (replacing, written
//   through). Windows refuses to replace a file that another program holds
//   open without letting it be deleted: that is said ("Error: could not
//   replace a.key: another program has it open"), and the earlier file
//   stays.
// - A set moves each earlier file aside under a hidden name before its new
//   file goes in, and removes the earlier ones once all are in place; should
//   one fail, those already in place are moved back.
// - Names are not followed through symbolic links: a link at an output's
//   name is replaced by the new file, as Windows' own tools replace it. A
//   replaced file's access list and attributes are not carried over: the
//   new file has what its folder gives a new file. A file with the
//   read-only attribute is kept, as opening it for writing keeps it.
// - A device or pipe at the name (NUL, CON, \\.\pipe\...) is written direct.

#include "EndingSignals.h"
#include "FileStreams.h"
#include "FileStreamsDetail.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace filestreams
{

using detail::Replacement;

namespace
{

// Names as the system takes them: UTF-16, from the active code page (UTF-8
// in the programs), at most kWide characters with the end.
const int kWide = 1024;

// How a file of a set went in place, so that the set can be put back.
enum class Placement : unsigned char
{
	kNone,   // not moved: the temporary holds the new file
	kAside,  // the earlier file waits under its hidden name, the new one not in place
	kPlaced, // the new file at the name, the earlier one (if any) aside
};

// An output in progress, in a fixed table that the control handler reads
// while it holds the sections (EndingSignals.h): every change to an entry
// the handler looks at is made inside one. No name needs memory: an output
// can still be written, and say that memory ran short, when none is left.
// Zero is a free entry.
struct Output : Replacement
{
	bool bTaken;  // from open() until the output is committed or abandoned
	bool bActive; // its temporary exists, named pwcName
	bool bWhole;  // written whole: named as the new file should it stay
	wchar_t pwcName[kWide];   // the temporary
	wchar_t pwcTarget[kWide]; // the name it replaces
	wchar_t pwcAside[kWide];  // where a set's earlier file waits
	char pcName[2 * PATH_MAX];  // the temporary, for messages
	char pcAside[2 * PATH_MAX]; // and where the earlier file waits
	char pcGiven[PATH_MAX];     // the name its writer gave, for messages
	size_t iLetters; // where the six random letters of pwcName start
	bool bDirect;    // written at its name: no temporary
	bool bWritten;   // whole, and ready to go in place
	bool bEarlier;   // a file of a set: an earlier file was at its name
	Placement placement;

	void forget();
	bool place();
	bool putBack();
	void settle();
};
Output g_outputs[detail::kOutputsAtOnce];

Output &entry(Replacement &r) { return static_cast<Output &>(r); }
const Output &entry(const Replacement &r) { return static_cast<const Output &>(r); }

// How a file that stays under a hidden name is named: "Error: <what><name>
// is kept as <hidden>".
const char kTheNew[] = "the new ";
const char kUnfinished[] = "an unfinished ";
const char kTheEarlier[] = "the earlier ";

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

// The length of a name's folder part with its last separator (or the drive's
// colon).
size_t folderLength(const wchar_t *pwc)
{
	size_t n = 0;
	for (size_t i = 0; pwc[i]; i++)
		if (pwc[i] == L'\\' || pwc[i] == L'/' || (i == 1 && pwc[i] == L':'))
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

void sayIfHeldOpen(const Output &t)
{
	if (heldOpen(t.pwcTarget))
		printf("Error: could not replace %s: another program has it open\n", t.pcGiven);
}

// Says that a file stays under a hidden name, and notes it for the run's
// last check.
void sayKept(const char *pcWhat, const Output &t, const char *pcHidden)
{
	printf("Error: %s%s is kept as %s\n", pcWhat, t.pcGiven, pcHidden);
	detail::noteLeftOver();
}

// Removes a hidden file; one that cannot be removed stays, and is said.
void removeHidden(const wchar_t *pwcHidden, const char *pcHidden, const char *pcWhat, const Output &t)
{
	if (!DeleteFileW(pwcHidden))
	{
		const DWORD dw = GetLastError();
		if (dw != ERROR_FILE_NOT_FOUND && dw != ERROR_PATH_NOT_FOUND)
			sayKept(pcWhat, t, pcHidden);
	}
}

bool move(const wchar_t *pwcFrom, const wchar_t *pwcTo, DWORD dwFlags)
{
	return MoveFileExW(pwcFrom, pwcTo, dwFlags | MOVEFILE_WRITE_THROUGH) != 0;
}

} // namespace

namespace detail
{

// No name is followed on Windows: it leads to itself.
Leads followLinks(const char *pcName, char *pcTarget, struct stat *pst)
{
	if (snprintf(pcTarget, PATH_MAX, "%s", pcName) >= PATH_MAX)
	{
		errno = ENAMETOOLONG;
		return Leads::kNowhere;
	}
	return stat(pcName, pst) == 0 ? Leads::kFile : Leads::kNothing;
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
		for (const char *pc : {"Error: ", t.bWhole ? kTheNew : kUnfinished, (const char *)t.pcGiven, " is kept as ",
							   (const char *)t.pcName, "\n"})
			writeOut(pc);
	}
}

} // namespace detail

// --- one output ------------------------------------------------------------------

Replacement *detail::Replacement::open(const char *pcName, const char *pcExtension, int *pfd)
{
	*pfd = -1;
	wchar_t pwcTarget[kWide], pwcExtension[64];
	if (strlen(pcName) >= PATH_MAX || strlen(pcExtension) >= 32)
	{
		errno = ENAMETOOLONG;
		return 0;
	}
	if (!toWide(pcName, pwcTarget) || !toWide(pcExtension, pwcExtension))
	{
		errno = EINVAL;
		return 0;
	}
	// What is at the name: nothing, a file, a folder, or a device or pipe,
	// which is written direct.
	HANDLE h = CreateFileW(pwcTarget, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
						   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0);
	if (h != INVALID_HANDLE_VALUE)
	{
		const DWORD dwType = GetFileType(h);
		BY_HANDLE_FILE_INFORMATION info;
		const bool bInfo = dwType == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
		CloseHandle(h);
		if (dwType != FILE_TYPE_DISK)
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
		if (bInfo && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
		{
			errno = EACCES;
			return 0;
		}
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
		memcpy(t.pwcTarget, pwcTarget, sizeof(pwcTarget));
		snprintf(t.pcGiven, sizeof(t.pcGiven), "%s", pcName);
		t.iLetters = iFolder + 1 + iBase + 1;
		t.bWhole = false;
		h = INVALID_HANDLE_VALUE;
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
			iErrno = errnoOf(GetLastError());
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
				toNarrow(t.pwcName, t.pcName, sizeof(t.pcName));
				t.bTaken = true;
				t.bActive = true;
			}
		}
	}
	if (fd < 0)
	{
		// A folder that is not there needs no message of its own: the
		// writer's names the output.
		if (iErrno != ENOENT && iErrno != ENOTDIR)
		{
			wchar_t pwcFolder[kWide];
			char pcFolder[2 * PATH_MAX];
			if (iFolder == 0)
				GetCurrentDirectoryW(kWide, pwcFolder);
			else
				swprintf(pwcFolder, kWide, L"%.*ls", (int)(iFolder > 1 ? iFolder - 1 : iFolder), pwcTarget);
			toNarrow(pwcFolder, pcFolder, sizeof(pcFolder));
			printf("Error: could not create a file in folder: %s\n", pcFolder);
		}
		errno = iErrno;
		return 0;
	}
	Output &t = *p;
	t.bDirect = false;
	t.bWritten = false;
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
		removeHidden(t.pwcName, t.pcName, t.bWhole ? kTheNew : kUnfinished, t);
	t.forget();
}

// --- a set -----------------------------------------------------------------------

// Puts the new file of a set at its name, the earlier file there moved aside
// under a hidden name first. False when a step failed, the name then holding
// what it held.
bool Output::place()
{
	if (GetFileAttributesW(pwcTarget) != INVALID_FILE_ATTRIBUTES)
	{
		bool bAside = false;
		wcscpy(pwcAside, pwcName);
		for (int iTry = 0; iTry < 100 && !bAside; iTry++)
		{
			randomLetters(pwcAside + iLetters);
			bAside = move(pwcTarget, pwcAside, 0);
			if (!bAside && GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
				break;
		}
		if (!bAside)
		{
			sayIfHeldOpen(*this);
			return false;
		}
		toNarrow(pwcAside, pcAside, sizeof(pcAside));
		bEarlier = true;
		placement = Placement::kAside;
	}
	if (!move(pwcName, pwcTarget, 0))
		return false;
	bActive = false;
	placement = Placement::kPlaced;
	return true;
}

// Puts back what the name held; false when the new file stays at the name.
bool Output::putBack()
{
	if (placement == Placement::kPlaced)
	{
		if (!move(pwcTarget, pwcName, 0))
		{
			if (bEarlier)
				sayKept(kTheEarlier, *this, pcAside);
			return false;
		}
		bActive = true;
	}
	if (bEarlier && placement != Placement::kNone && !move(pwcAside, pwcTarget, 0))
	{
		sayKept(kTheEarlier, *this, pcAside);
		removeHidden(pwcName, pcName, kTheNew, *this);
		return false;
	}
	removeHidden(pwcName, pcName, kTheNew, *this);
	return true;
}

// Once the set is in place: the earlier file goes.
void Output::settle()
{
	if (placement == Placement::kPlaced && bEarlier)
		removeHidden(pwcAside, pcAside, kTheEarlier, *this);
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

const char *detail::Replacement::heldBefore() const { return entry(*this).bEarlier ? "the earlier one" : "no file"; }

void detail::Replacement::forget() { entry(*this).forget(); }

} // namespace filestreams
