// ctrlevent <c|break|close> <folder> <prefix> <program> [arguments...]:
// starts the program, waits until a file whose name begins with prefix
// appears in folder (an output's hidden temporary, say), and gives the
// program the console control event: Ctrl-C, Ctrl-Break or the console
// window closed. As the console does, it starts the system's control
// routine on a new thread in the program with the event. Exits with the
// program's exit status; 3 when the file never appeared (the program was
// let run to its end), 2 for a wrong command line or a program that could
// not be started.

#include <windows.h>

#include <string>

#include "command_line.h"

namespace
{

bool appeared(const std::wstring &folder, const std::wstring &prefix)
{
	WIN32_FIND_DATAW fd;
	HANDLE h = FindFirstFileW((folder + L"\\" + prefix + L"*").c_str(), &fd);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	FindClose(h);
	return true;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
	if (argc < 5)
		return 2;
	const std::wstring event = argv[1];
	const DWORD dwEvent = event == L"c" ? CTRL_C_EVENT : event == L"break" ? CTRL_BREAK_EVENT : CTRL_CLOSE_EVENT;
	if (event != L"c" && event != L"break" && event != L"close")
		return 2;
	std::wstring command = commandLine(argc, argv, 4);
	STARTUPINFOW si = {};
	si.cb = sizeof(si);
	PROCESS_INFORMATION pi;
	if (!CreateProcessW(argv[4], &command[0], 0, 0, TRUE, 0, 0, 0, &si, &pi))
		return 2;
	bool bSeen = false;
	while (!bSeen && WaitForSingleObject(pi.hProcess, 1) == WAIT_TIMEOUT)
		bSeen = appeared(argv[2], argv[3]);
	if (bSeen)
	{
		// The routine is where the system DLLs are, at one address in
		// every process.
		auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
			reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
		HANDLE hThread =
			routine ? CreateRemoteThread(pi.hProcess, 0, 0, routine, (LPVOID)(DWORD_PTR)dwEvent, 0, 0) : 0;
		if (hThread)
			CloseHandle(hThread);
	}
	WaitForSingleObject(pi.hProcess, INFINITE);
	DWORD dwStatus = 2;
	GetExitCodeProcess(pi.hProcess, &dwStatus);
	return bSeen ? (int)dwStatus : 3;
}
