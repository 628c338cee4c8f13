#ifndef KEY_STREAM_MODES_H
#define KEY_STREAM_MODES_H

// The mode the Windows layer opens every stream with (Streams.cpp): binary
// by construction, whatever the letters asked for. Every 't' and 'b' is
// dropped and one 'b' put after the first letter and its '+' ("rt" gives
// "rb", "rt+" and "r+t" give "r+b", "wx" gives "wbx"): the runtime never
// sees a 't', where a mode holding both letters is taken by the last one
// in msvcrt and may be refused or taken as text by other runtimes.

#include <stddef.h>
#include <string.h>

namespace streammodes
{

// pcMode's binary form into pcBinary (iSize bytes, at least 4), cut to fit.
inline void binaryMode(const char *pcMode, char *pcBinary, size_t iSize)
{
	const bool bUpdate = strchr(pcMode, '+') != 0;
	bool bFirst = true;
	size_t n = 0;
	for (; *pcMode && n + 3 < iSize; pcMode++)
	{
		if (*pcMode == 't' || *pcMode == 'b' || *pcMode == '+')
			continue;
		pcBinary[n++] = *pcMode;
		if (bFirst)
		{
			if (bUpdate)
				pcBinary[n++] = '+';
			pcBinary[n++] = 'b';
			bFirst = false;
		}
	}
	if (bFirst)
		pcBinary[n++] = 'b';
	pcBinary[n] = 0;
}

} // namespace streammodes

#endif
