// Names past MAX_PATH on Windows (LongNames.h), and the C runtime's calls
// of narrow names for them. The runtime's stat of such a name finds no file
// (wine's always, Windows' without the system's long-path setting), and on
// Windows its open and fopen open none without that setting. The programs
// are linked with the linker's --wrap for _stat64, which the runtime's stat
// calls (the NIfTI library's), for __imp__stat64, through which the
// programs' own code calls it, and for open, which zlib's gzopen calls
// (cmake/KeyPlatform.cmake; fopen's wrap is in Streams.cpp): a name that
// reaches past MAX_PATH goes to the runtime's call of UTF-16 names in its
// long form, every other name to the runtime's own.

#include "LongNames.h"

#include <fcntl.h>
#include <io.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <wchar.h>

extern "C"
{
	int __real__stat64(const char *pcName, struct _stat64 *pst);
	int __real_open(const char *pcName, int iFlags, ...);
}

namespace longnames
{

namespace
{

bool startsWith(const wchar_t *pwc, const wchar_t *pwcStart) { return wcsncmp(pwc, pwcStart, wcslen(pwcStart)) == 0; }

} // namespace

bool systemName(const wchar_t *pwcGiven, size_t iExtra, wchar_t *pwc, bool *pbDevice)
{
	*pbDevice = startsWith(pwcGiven, L"\\\\.\\");
	if (*pbDevice || startsWith(pwcGiven, L"\\\\?\\"))
	{
		wcscpy(pwc, pwcGiven);
		return true;
	}
	wchar_t pwcFull[kWide];
	const DWORD n = GetFullPathNameW(pwcGiven, kWide, pwcFull, 0);
	if (n == 0 || n >= (DWORD)kWide)
		return false;
	*pbDevice = startsWith(pwcFull, L"\\\\.\\");
	if (*pbDevice || n + iExtra < MAX_PATH)
	{
		wcscpy(pwc, pwcGiven);
		return true;
	}
	const bool bShare = startsWith(pwcFull, L"\\\\");
	return swprintf(pwc, kWide, bShare ? L"\\\\?\\UNC\\%ls" : L"\\\\?\\%ls", pwcFull + (bShare ? 2 : 0)) > 0;
}

bool needsLongForm(const char *pcName, wchar_t *pwc)
{
	wchar_t pwcGiven[kWide];
	bool bDevice;
	return strlen(pcName) < filestreams::kNameBytes &&
		   MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, pcName, -1, pwcGiven, kWide) > 0 &&
		   systemName(pwcGiven, 0, pwc, &bDevice) && startsWith(pwc, L"\\\\?\\");
}

} // namespace longnames

extern "C"
{
	int __wrap__stat64(const char *pcName, struct _stat64 *pst)
	{
		wchar_t pwc[longnames::kWide];
		return longnames::needsLongForm(pcName, pwc) ? _wstat64(pwc, pst) : __real__stat64(pcName, pst);
	}

	int __wrap_open(const char *pcName, int iFlags, ...)
	{
		int iMode = 0;
		if (iFlags & _O_CREAT)
		{
			va_list ap;
			va_start(ap, iFlags);
			iMode = va_arg(ap, int);
			va_end(ap);
		}
		wchar_t pwc[longnames::kWide];
		return longnames::needsLongForm(pcName, pwc) ? _wopen(pwc, iFlags, iMode) : __real_open(pcName, iFlags, iMode);
	}

	int (*__wrap___imp__stat64)(const char *, struct _stat64 *) = __wrap__stat64;
}
