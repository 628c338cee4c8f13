// holdopen <file> <ready file>: opens the file as a program that reads it
// and lets others only read it too (no deleting, renaming or writing), makes
// the ready file once it holds it, and holds it until its standard input
// ends. Exit status 0, or 1 when the file could not be opened.

#include <windows.h>

int wmain(int argc, wchar_t **argv)
{
	if (argc != 3)
		return 2;
	HANDLE h = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
	if (h == INVALID_HANDLE_VALUE)
		return 1;
	HANDLE hReady = CreateFileW(argv[2], GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0);
	if (hReady == INVALID_HANDLE_VALUE)
		return 1;
	CloseHandle(hReady);
	char c;
	DWORD n;
	while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, 0) && n > 0)
		;
	CloseHandle(h);
	return 0;
}
