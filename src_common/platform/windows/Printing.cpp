// A short road for the writers' plain conversions under the Windows build's
// printf, which also prints a not-a-number's sign as glibc does. The
// mingw-w64 runtime's printf, which formats numbers as glibc's does but
// for that sign, puts each "%f" through a big-number conversion that takes
// a lock for each of its allocations, and hands the text to the stream a
// character at a time; the text feature writer prints sixteen of them for
// each feature. The programs are linked with the linker's
// --wrap=__mingw_vfprintf (cmake/KeyPlatform.cmake), and a format of
// nothing but text, "%f", "%d", "%i", "%s", "%%" and "%W.Pd" (as in
// "%4.4d") comes here: each "%f"
// is formatted from the double's exact binary value, its millionths rounded
// to the nearest, an exact half to even, as glibc rounds them ("-nan",
// "-inf" with their signs), and the whole text goes to the stream in one
// write, as glibc writes a line to an unbuffered stream. Any other format
// goes to the runtime's printf.

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

extern "C" int __real___mingw_vfprintf(FILE *fp, const char *pcFormat, va_list ap);

namespace
{

// The decimal digits of u at pc + n, at least iAtLeast of them, n advanced;
// false when they do not fit in iSize.
bool digits(unsigned __int128 u, char *pc, size_t &n, size_t iSize, int iAtLeast = 1)
{
	char pcRev[48];
	int i = 0;
	do
	{
		pcRev[i++] = (char)('0' + (int)(u % 10));
		u /= 10;
	} while (u || i < iAtLeast);
	if (n + (size_t)i > iSize)
		return false;
	while (i > 0)
		pc[n++] = pcRev[--i];
	return true;
}

// The decimal digits of p 2^k (p < 2^67, k < 1100: a finite double's
// millionths that are a whole number) at pc + n, with the point before the
// last six: the number in 32-bit limbs, divided by 10^9 over and over.
bool bigDigits(unsigned __int128 p, int k, char *pc, size_t &n, size_t iSize)
{
	uint32_t pu[40] = {};
	int nLimbs = 0;
	for (; p; p >>= 32)
		pu[nLimbs++] = (uint32_t)p;
	// Shifted left by k: whole limbs first, then the bits.
	const int iWhole = k / 32, iBits = k % 32;
	for (int i = nLimbs - 1; i >= 0; i--)
		pu[i + iWhole] = pu[i];
	for (int i = 0; i < iWhole; i++)
		pu[i] = 0;
	nLimbs += iWhole;
	if (iBits)
	{
		uint32_t uCarry = 0;
		for (int i = 0; i < nLimbs; i++)
		{
			const uint32_t u = pu[i];
			pu[i] = u << iBits | uCarry;
			uCarry = u >> (32 - iBits);
		}
		if (uCarry)
			pu[nLimbs++] = uCarry;
	}
	// Groups of nine digits, the lowest first.
	uint32_t puGroups[40];
	int nGroups = 0;
	while (nLimbs > 0)
	{
		uint64_t uRest = 0;
		for (int i = nLimbs - 1; i >= 0; i--)
		{
			const uint64_t u = uRest << 32 | pu[i];
			pu[i] = (uint32_t)(u / 1000000000u);
			uRest = u % 1000000000u;
		}
		puGroups[nGroups++] = (uint32_t)uRest;
		while (nLimbs > 0 && pu[nLimbs - 1] == 0)
			nLimbs--;
	}
	char pcAll[400];
	size_t nAll = 0;
	for (int i = nGroups - 1; i >= 0; i--)
		if (!digits(puGroups[i], pcAll, nAll, sizeof(pcAll), i == nGroups - 1 ? 1 : 9))
			return false;
	if (nAll < 7 || n + nAll + 1 > iSize)
		return false;
	memcpy(pc + n, pcAll, nAll - 6);
	n += nAll - 6;
	pc[n++] = '.';
	memcpy(pc + n, pcAll + nAll - 6, 6);
	n += 6;
	return true;
}

// "%f" of v: its sign, its whole part and six decimals.
bool fixed(double v, char *pc, size_t &n, size_t iSize)
{
	uint64_t bits;
	memcpy(&bits, &v, sizeof(bits));
	const int iBiased = (int)((bits >> 52) & 0x7FF);
	const uint64_t uFraction = bits & ((1ull << 52) - 1);
	if (iBiased == 0x7FF)
	{
		// As glibc: the sign, then "inf" or "nan" (the runtime leaves out a
		// not-a-number's sign).
		const char *pcWord = uFraction ? "nan" : "inf";
		if (n + 4 > iSize)
			return false;
		if (bits >> 63)
			pc[n++] = '-';
		memcpy(pc + n, pcWord, 3);
		n += 3;
		return true;
	}
	// v = m 2^e exactly, and v 10^6 = (m 15625) 2^(e + 6).
	const uint64_t m = iBiased ? uFraction | 1ull << 52 : uFraction;
	const int e = iBiased ? iBiased - 1075 : -1074;
	const unsigned __int128 p = (unsigned __int128)m * 15625;
	const int iShift = e + 6;
	if (bits >> 63)
	{
		if (n + 1 > iSize)
			return false;
		pc[n++] = '-';
	}
	if (iShift > 60)
		return bigDigits(p, iShift, pc, n, iSize);
	unsigned __int128 uMillionths;
	if (iShift >= 0)
		uMillionths = p << iShift;
	else if (-iShift >= 127)
		uMillionths = 0; // p < 2^67: under half a millionth
	else
	{
		const int k = -iShift;
		unsigned __int128 q = p >> k;
		const unsigned __int128 r = p - (q << k), half = (unsigned __int128)1 << (k - 1);
		if (r > half || (r == half && (q & 1)))
			q++;
		uMillionths = q;
	}
	if (!digits(uMillionths / 1000000, pc, n, iSize) || n + 1 > iSize)
		return false;
	pc[n++] = '.';
	return digits(uMillionths % 1000000, pc, n, iSize, 6);
}

bool text(const char *pcText, char *pc, size_t &n, size_t iSize)
{
	if (!pcText)
		pcText = "(null)";
	const size_t iLength = strlen(pcText);
	if (n + iLength > iSize)
		return false;
	memcpy(pc + n, pcText, iLength);
	n += iLength;
	return true;
}

// "%d" of i, or "%W.Pd": at least P digits (zeros before them) in a field
// of at least W characters (spaces before it).
bool decimal(int i, char *pc, size_t &n, size_t iSize, int iWidth = 0, int iPrecision = 1)
{
	char pcNumber[48];
	size_t nNumber = 0;
	if (i < 0)
		pcNumber[nNumber++] = '-';
	if (!digits(i < 0 ? 0ull - (unsigned long long)(long long)i : (unsigned long long)i, pcNumber, nNumber,
				sizeof(pcNumber), iPrecision))
		return false;
	const size_t nSpaces = nNumber < (size_t)iWidth ? (size_t)iWidth - nNumber : 0;
	if (n + nSpaces + nNumber > iSize)
		return false;
	memset(pc + n, ' ', nSpaces);
	memcpy(pc + n + nSpaces, pcNumber, nNumber);
	n += nSpaces + nNumber;
	return true;
}

// A width or precision of at most two digits at pc, *pi its value; the
// characters taken.
int smallNumber(const char *pc, int *pi)
{
	int i = 0;
	*pi = 0;
	while (i < 2 && pc[i] >= '0' && pc[i] <= '9')
		*pi = *pi * 10 + (pc[i++] - '0');
	return i;
}

} // namespace

extern "C" int __wrap___mingw_vfprintf(FILE *fp, const char *pcFormat, va_list ap)
{
	char pc[2048];
	size_t n = 0;
	va_list aq;
	va_copy(aq, ap);
	bool bShort = true;
	for (const char *pcAt = pcFormat; *pcAt && bShort; pcAt++)
	{
		if (*pcAt != '%')
		{
			bShort = n < sizeof(pc);
			if (bShort)
				pc[n++] = *pcAt;
		}
		else if (pcAt[1] == 'f')
			bShort = fixed(va_arg(aq, double), pc, n, sizeof(pc)), pcAt++;
		else if (pcAt[1] == 'd' || pcAt[1] == 'i')
			bShort = decimal(va_arg(aq, int), pc, n, sizeof(pc)), pcAt++;
		else if (pcAt[1] >= '1' && pcAt[1] <= '9')
		{
			// "%W.Pd", as the match lists and picture names have them.
			int iWidth, iPrecision;
			const char *pcSpec = pcAt + 1;
			pcSpec += smallNumber(pcSpec, &iWidth);
			const int nPrecision = *pcSpec == '.' ? smallNumber(pcSpec + 1, &iPrecision) : 0;
			bShort = nPrecision > 0 && (pcSpec[1 + nPrecision] == 'd' || pcSpec[1 + nPrecision] == 'i') &&
					 decimal(va_arg(aq, int), pc, n, sizeof(pc), iWidth, iPrecision);
			pcAt = pcSpec + 1 + nPrecision;
		}
		else if (pcAt[1] == 's')
			bShort = text(va_arg(aq, const char *), pc, n, sizeof(pc)), pcAt++;
		else if (pcAt[1] == '%')
			bShort = text("%", pc, n, sizeof(pc)), pcAt++;
		else
			bShort = false;
	}
	va_end(aq);
	if (!bShort)
		return __real___mingw_vfprintf(fp, pcFormat, ap);
	return fwrite(pc, 1, n, fp) == n ? (int)n : -1;
}
