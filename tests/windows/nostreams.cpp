// nostreams <null|invalid> <program> [arguments...]: starts the program
// without standard handles, as a Windows program may start another: its
// standard input, output and error each null, or INVALID_HANDLE_VALUE.
// Exits with the program's exit status; 2 for a wrong command line or a
// program that could not be started.

#include <windows.h>

#include <string>

#include "command_line.h"

int wmain(int argc, wchar_t **argv)
{
	if (argc < 3)
		return 2;
	const std::wstring mode = argv[1];
	if (mode != L"null" && mode != L"invalid")
		return 2;
	std::wstring command = commandLine(argc, argv, 2);
	STARTUPINFOW si = {};
	si.cb = sizeof(si);
	si.dwFlags = STARTF_USESTDHANDLES;
	si.hStdInput = si.hStdOutput = si.hStdError = mode == L"null" ? (HANDLE)0 : INVALID_HANDLE_VALUE;
	PROCESS_INFORMATION pi;
	if (!CreateProcessW(argv[2], &command[0], 0, 0, TRUE, 0, 0, 0, &si, &pi))
		return 2;
	WaitForSingleObject(pi.hProcess, INFINITE);
	DWORD dwStatus = 2;
	GetExitCodeProcess(pi.hProcess, &dwStatus);
	CloseHandle(pi.hThread);
	CloseHandle(pi.hProcess);
	return (int)dwStatus;
}
