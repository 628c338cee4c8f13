#ifndef KEY_WINDOWS_LONGNAMES_H
#define KEY_WINDOWS_LONGNAMES_H

// Names as the Windows system takes them whatever their length
// (LongNames.cpp): the programs take names to filestreams::kNameBytes, as
// on Linux, where the system's plain form of a name ends at MAX_PATH.

#include <windows.h>

#include <stddef.h>

#include "FileStreams.h"

namespace longnames
{

// UTF-16 characters with the end that a name takes at most: a name of
// kNameBytes (as many UTF-16 characters at most) in its long form, in a
// current folder of up to MAX_PATH characters.
const int kWide = (int)filestreams::kNameBytes + MAX_PATH + 8;

// The name in the form the system takes it, into pwc (kWide characters): as
// given while it, with iExtra characters more (a temporary's), stays
// within MAX_PATH, and past that its long form, "\\?\" and its full path
// (or "\\?\UNC\" and a share's), which the system takes to 32,767
// characters whatever it is set to. A name given in a form of the system's
// own ("\\?\", "\\.\") is taken as it is. *pbDevice: whether the name is a
// device's, which has no file (the system's full path of NUL, NUL.nii, CON
// or COM1.img is "\\.\NUL"...). False when the full path is longer than
// kWide characters.
bool systemName(const wchar_t *pwcGiven, size_t iExtra, wchar_t *pwc, bool *pbDevice);

// Whether the narrow name pcName (in the active code page) reaches past
// MAX_PATH, and so needs its long form, which is then in pwc (kWide
// characters): the C runtime's calls of narrow names take it to their
// UTF-16 forms. False for every other name, which the runtime takes as it
// is, and for one that cannot be turned.
bool needsLongForm(const char *pcName, wchar_t *pwc);

} // namespace longnames

#endif
