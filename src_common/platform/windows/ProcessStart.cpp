// How a Windows program starts: its streams in binary mode, the arguments,
// expanded where the program asks for it, and the C++ runtime ready for
// memory that runs short, before main.
//
// The C runtime's start calls __getmainargs for the argument vector, then
// the static constructors, then main; the programs are linked with the
// linker's --wrap=__getmainargs and --wrap=main (cmake/KeyPlatform.cmake),
// and those calls come here.
//
// - Text outputs have the Linux build's bytes: no stream turns "\n" into
//   "\r\n". Standard input, output and error are binary (standard error
//   unbuffered, as on Linux), and so is every
//   file opened by open; fopen and fdopen open binary whatever the mode's
//   letters (Streams.cpp).
// - A program that asks for wildcards (keyweave: WildcardArguments.cpp sets
//   the runtime's _dowildcard) gets each argument whose last part holds '*'
//   or '?' replaced by the names it matches, as a Linux shell gives them:
//   sorted (without regard to case, as Windows compares names), hidden dot
//   names left out, the folder part as typed; a pattern that matches
//   nothing stays as it was typed.
// - Names are in the active code page, UTF-8 in the programs (utf8.manifest),
//   so that names outside ASCII reach fopen and the messages unchanged.
// - What the C++ runtime sets up on its first exception is set up before
//   main, while memory is plentiful. The runtime makes it lazily: the
//   exception globals (thread-local, through emulated TLS: a key, a table,
//   the object), the threads library's record of the main thread and its
//   once object, and the lock of the emergency buffer that holds an
//   exception when malloc can give none. With memory gone, the first
//   allocation exception found none of them: winpthreads' pthread_once
//   read through a null record and the process crashed, and under wine then
//   hung. One exception is thrown and caught here with its own allocation
//   refused (Allocations.cpp), so that it comes from the emergency buffer
//   and takes the whole road a real one takes; after the constructors, for
//   the buffer is made by one.

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

extern "C"
{
	int __real___getmainargs(int *piArgc, char ***pppcArgv, char ***pppcEnv, int iWildcards, void *pStart);
	int __real_main(int argc, char **argv, char **envp);
	void keyRefuseNextAllocation(bool bRefuse);
}

namespace
{

std::wstring wide(const char *pc)
{
	const int n = MultiByteToWideChar(CP_ACP, 0, pc, -1, 0, 0);
	std::wstring s(n > 0 ? (size_t)n : 1, L'\0');
	if (n > 0)
		MultiByteToWideChar(CP_ACP, 0, pc, -1, &s[0], n);
	s.resize(wcslen(s.c_str()));
	return s;
}

std::string narrow(const wchar_t *pc)
{
	const int n = WideCharToMultiByte(CP_ACP, 0, pc, -1, 0, 0, 0, 0);
	std::string s(n > 0 ? (size_t)n : 1, '\0');
	if (n > 0)
		WideCharToMultiByte(CP_ACP, 0, pc, -1, &s[0], n, 0, 0);
	s.resize(strlen(s.c_str()));
	return s;
}

bool sameLetter(wchar_t a, wchar_t b) { return a == b || CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL; }

// Whether the name matches the pattern ('*' any run, '?' one character),
// without regard to case. FindFirstFileW also matches a file's short 8.3
// name ("*.key" finds "a.keys" through "A~1.KEY"): each long name found is
// matched again here.
bool matches(const wchar_t *pcPattern, const wchar_t *pcName)
{
	const wchar_t *pcStar = 0, *pcAfterStar = 0;
	while (*pcName)
	{
		if (*pcPattern == L'*')
		{
			pcStar = ++pcPattern;
			pcAfterStar = pcName;
		}
		else if (*pcPattern == L'?' || (*pcPattern && sameLetter(*pcPattern, *pcName)))
		{
			pcPattern++;
			pcName++;
		}
		else if (pcStar)
		{
			pcPattern = pcStar;
			pcName = ++pcAfterStar;
		}
		else
			return false;
	}
	while (*pcPattern == L'*')
		pcPattern++;
	return *pcPattern == 0;
}

bool before(const std::wstring &a, const std::wstring &b)
{
	const int i = CompareStringOrdinal(a.c_str(), (int)a.size(), b.c_str(), (int)b.size(), TRUE);
	return i != CSTR_EQUAL ? i == CSTR_LESS_THAN : a < b;
}

// The names the argument stands for: itself when it is no pattern or
// matches nothing.
void expand(const char *pcArg, std::vector<std::string> &vecOut)
{
	const char *pcLast = pcArg;
	for (const char *pc = pcArg; *pc; pc++)
		if (*pc == '\\' || *pc == '/' || (*pc == ':' && pc == pcArg + 1))
			pcLast = pc + 1;
	if (!strpbrk(pcLast, "*?"))
	{
		vecOut.push_back(pcArg);
		return;
	}
	const std::wstring pattern = wide(pcArg), last = wide(pcLast);
	std::vector<std::wstring> vecNames;
	WIN32_FIND_DATAW fd;
	HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, 0, 0);
	if (h != INVALID_HANDLE_VALUE)
	{
		do
			if (fd.cFileName[0] != L'.' && matches(last.c_str(), fd.cFileName))
				vecNames.push_back(fd.cFileName);
		while (FindNextFileW(h, &fd));
		FindClose(h);
	}
	if (vecNames.empty())
	{
		vecOut.push_back(pcArg);
		return;
	}
	std::sort(vecNames.begin(), vecNames.end(), before);
	const std::string folder(pcArg, (size_t)(pcLast - pcArg));
	for (const std::wstring &name : vecNames)
		vecOut.push_back(folder + narrow(name.c_str()));
}

// The expanded vector, kept for the whole run as the runtime keeps its own.
char **expandedArguments(int iArgc, char **ppcArgv, int &iExpanded)
{
	std::vector<std::string> vecArgs;
	vecArgs.push_back(ppcArgv[0]);
	for (int i = 1; i < iArgc; i++)
		expand(ppcArgv[i], vecArgs);
	size_t iBytes = 0;
	for (const std::string &s : vecArgs)
		iBytes += s.size() + 1;
	char **ppc = (char **)malloc((vecArgs.size() + 1) * sizeof(char *) + iBytes);
	if (!ppc)
		return 0;
	char *pc = (char *)(ppc + vecArgs.size() + 1);
	for (size_t i = 0; i < vecArgs.size(); i++)
	{
		ppc[i] = pc;
		memcpy(pc, vecArgs[i].c_str(), vecArgs[i].size() + 1);
		pc += vecArgs[i].size() + 1;
	}
	ppc[vecArgs.size()] = 0;
	iExpanded = (int)vecArgs.size();
	return ppc;
}

// An allocation exception thrown and caught while memory is plentiful, its
// own memory taken from the emergency buffer.
void rehearseShortMemory()
{
	keyRefuseNextAllocation(true);
	try
	{
		throw std::bad_alloc();
	}
	catch (const std::bad_alloc &)
	{
	}
	keyRefuseNextAllocation(false);
}

} // namespace

extern "C"
{
	int __wrap_main(int argc, char **argv, char **envp)
	{
		rehearseShortMemory();
		return __real_main(argc, argv, envp);
	}

	int __wrap___getmainargs(int *piArgc, char ***pppcArgv, char ***pppcEnv, int iWildcards, void *pStart)
	{
		_setmode(0, _O_BINARY);
		_setmode(1, _O_BINARY);
		_setmode(2, _O_BINARY);
		*__p__fmode() = _O_BINARY;
		// Standard error unbuffered, as the C library's on Linux: the runtime
		// gives it a buffer on its first character where it is no console,
		// and the libraries' messages on it would come after later lines.
		setvbuf(stderr, 0, _IONBF, 0);
		// The runtime's own expansion neither sorts nor skips dot names.
		const int iResult = __real___getmainargs(piArgc, pppcArgv, pppcEnv, 0, pStart);
		if (iResult != 0 || !iWildcards)
			return iResult;
		int iExpanded = 0;
		char **ppcExpanded = 0;
		try
		{
			ppcExpanded = expandedArguments(*piArgc, *pppcArgv, iExpanded);
		}
		catch (...)
		{
		}
		if (!ppcExpanded)
		{
			fputs("Error: insufficient memory while expanding the command line\n", stdout);
			exit(-1);
		}
		*piArgc = iExpanded;
		*pppcArgv = ppcExpanded;
		return iResult;
	}
}
