#ifndef KEY_WINDOWS_COMMAND_LINE_H
#define KEY_WINDOWS_COMMAND_LINE_H

// A program's command line as the helpers that start one make it.

#include <string>

// An argument quoted as the C runtime splits a command line: backslashes
// doubled before a quote, a quote escaped.
inline std::wstring quoted(const wchar_t *pwc)
{
	std::wstring s = L"\"";
	size_t nBackslashes = 0;
	for (; *pwc; pwc++)
	{
		if (*pwc == L'\\')
		{
			nBackslashes++;
			continue;
		}
		s.append(*pwc == L'"' ? 2 * nBackslashes + 1 : nBackslashes, L'\\');
		nBackslashes = 0;
		s += *pwc;
	}
	s.append(2 * nBackslashes, L'\\');
	return s + L"\"";
}

// The command line of argv[iFirst] and the arguments after it.
inline std::wstring commandLine(int argc, wchar_t **argv, int iFirst)
{
	std::wstring command;
	for (int i = iFirst; i < argc; i++)
		command += (i > iFirst ? L" " : L"") + quoted(argv[i]);
	return command;
}

#endif
