// Names past MAX_PATH on Windows (LongNames.h), and the C runtime's stat for
// them: the runtime's stat of a narrow name finds no file there (wine's
// always, Windows' without the system's long-path setting), where its open
// and fopen, and the placing layer's own calls, find one. The programs are
// linked with the linker's --wrap for _stat64, which the runtime's stat
// calls (the NIfTI library's), and for __imp__stat64, through which the
// programs' own code calls it (cmake/KeyPlatform.cmake): a name that
// reaches past MAX_PATH goes to the runtime's stat of UTF-16 names in its
// long form, every other name to the runtime's own.

#include "LongNames.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <wchar.h>

extern "C"
{
	int __real__stat64(const char *pcName, struct _stat64 *pst);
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

} // namespace longnames

extern "C"
{
	int __wrap__stat64(const char *pcName, struct _stat64 *pst)
	{
		wchar_t pwcGiven[longnames::kWide], pwc[longnames::kWide];
		bool bDevice;
		if (strlen(pcName) >= filestreams::kNameBytes ||
			MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, pcName, -1, pwcGiven, longnames::kWide) <= 0 ||
			!longnames::systemName(pwcGiven, 0, pwc, &bDevice) || wcsncmp(pwc, L"\\\\?\\", 4) != 0)
			return __real__stat64(pcName, pst);
		return _wstat64(pwc, pst);
	}

	int (*__wrap___imp__stat64)(const char *, struct _stat64 *) = __wrap__stat64;
}
