// The folder of a run's reports held on Windows, which locks no folder: a
// hidden file of it, .keytoolkit.lock, opened with no sharing, so that a
// second run cannot open it, and deleted when it is closed, which the
// system does when the process ends, however it ends (End process and
// taskkill /f included). One that a power cut left is taken over and goes
// at the run's end. Linux's form is platform/linux/FolderLockLinux.cpp.

#include "platform/Platform.h"

#include <windows.h>

namespace filestreams
{

FolderLock lockCurrentFolder(std::string &strFolder)
{
	// Kept open to the end of the process: the file goes with it.
	const HANDLE h = CreateFileW(L".keytoolkit.lock", GENERIC_READ | GENERIC_WRITE, 0, 0, OPEN_ALWAYS,
								 FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, 0);
	if (h != INVALID_HANDLE_VALUE)
		return FolderLock::kHeld;
	if (GetLastError() != ERROR_SHARING_VIOLATION)
		return FolderLock::kNone;
	const DWORD n = GetCurrentDirectoryA(0, 0);
	std::string s(n, '\0');
	const DWORD nGot = n ? GetCurrentDirectoryA(n, &s[0]) : 0;
	strFolder = nGot && nGot < n ? s.substr(0, nGot) : ".";
	return FolderLock::kTaken;
}

} // namespace filestreams
