#ifndef KEY_READ_NUMBERS_H
#define KEY_READ_NUMBERS_H

// A stream's numbers read as the feature reader reads them, through scanf
// ("%f" fields, or "%lld"), until a field is not read: each number's bits in
// hexadecimal, one a line, then "end" and what the last call returned. The
// Windows helper readnumbers prints it through the Windows build's scanf,
// and the test that runs it makes it through glibc's.

#include <stdio.h>
#include <string.h>

#include <string>

inline std::string readNumbers(FILE *fp, bool bFloats)
{
	std::string out;
	int iLast;
	char pc[32];
	for (;;)
	{
		unsigned long long u = 0;
		if (bFloats)
		{
			float f;
			if ((iLast = fscanf(fp, "%f", &f)) != 1)
				break;
			unsigned int uBits;
			memcpy(&uBits, &f, sizeof(uBits));
			u = uBits;
		}
		else
		{
			long long ll;
			if ((iLast = fscanf(fp, "%lld", &ll)) != 1)
				break;
			u = (unsigned long long)ll;
		}
		snprintf(pc, sizeof(pc), "%llx\n", u);
		out += pc;
	}
	snprintf(pc, sizeof(pc), "end %d\n", iLast);
	return out + pc;
}

#endif
