// Every formatted text of the Windows build, as glibc formats it: printf,
// fprintf, vfprintf, sprintf, snprintf and vsnprintf of the programs and of
// the libraries linked in reach the mingw-w64 runtime's __mingw_vfprintf,
// __mingw_vsprintf and __mingw_vsnprintf, and the programs are linked with
// the linker's --wrap for each (cmake/KeyPlatform.cmake), so that every
// such call comes here. The runtime formats numbers as glibc does but for
// two things: it prints a not-a-number without its sign ("nan" where glibc
// prints "-nan"), and its "%f" is slow. The mingw-w64 runtime puts each
// "%f" through a big-number conversion that takes a lock for each of its
// allocations, and hands the text to the stream a character at a time; the
// text feature writer prints sixteen of them for each feature.
//
// The format is walked here, one conversion at a time:
// - infinities and not-a-numbers, in every floating conversion, are spelled
//   as glibc spells them: the sign ('-', or '+' or ' ' as the flags ask),
//   "inf" or "nan" ("INF", "NAN" for %F, %E, %G, %A), spaces to the width;
// - a plain "%f" is formatted from the double's exact binary value, its
//   millionths rounded to the nearest, an exact half to even, as glibc
//   rounds them; "%d", "%i" and "%W.Pd" (as in "%4.4d"), "%s", "%c" and
//   "%%" are spelled here too;
// - every other conversion is the runtime's, one at a time, its integer
//   taken at the size its length asks for.
// A stream gets the whole text in one write where it fits 2 KiB, as glibc
// writes a line to an unbuffered stream, and in pieces of that size where
// it does not. A format with what the walk does not take (positional
// arguments, %n, a length or flag of Microsoft's own; none of the programs'
// formats) goes whole to the runtime. Wide text (__mingw_vsnwprintf, for
// names) holds no numbers and is the runtime's.

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C"
{
	int __real___mingw_vfprintf(FILE *fp, const char *pcFormat, va_list ap);
	int __real___mingw_vsprintf(char *pc, const char *pcFormat, va_list ap);
	int __real___mingw_vsnprintf(char *pc, size_t iSize, const char *pcFormat, va_list ap);
}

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

// "%f" of a finite v: its sign, its whole part and six decimals.
bool fixed(double v, char *pc, size_t &n, size_t iSize)
{
	uint64_t bits;
	memcpy(&bits, &v, sizeof(bits));
	const int iBiased = (int)((bits >> 52) & 0x7FF);
	const uint64_t uFraction = bits & ((1ull << 52) - 1);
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

// Where the text goes: a stream, through a buffer here, or a string of
// iSize bytes (what does not fit is counted and left out, and the string
// ends with a zero).
class Out
{
  public:
	explicit Out(FILE *fp) : m_fp(fp), m_pc(m_pcBuffer), m_iSize(sizeof(m_pcBuffer)) {}
	Out(char *pc, size_t iSize) : m_fp(0), m_pc(pc), m_iSize(iSize) {}
	Out(const Out &) = delete;
	Out &operator=(const Out &) = delete;

	void put(const char *pc, size_t n)
	{
		m_iCount += n;
		if (m_iAt + n <= m_iSize)
		{
			// A format's text between conversions is a character or two:
			// no call for those.
			if (n <= 2)
			{
				if (n > 0)
					m_pc[m_iAt] = pc[0];
				if (n > 1)
					m_pc[m_iAt + 1] = pc[1];
			}
			else
				memcpy(m_pc + m_iAt, pc, n);
			m_iAt += n;
			return;
		}
		while (n > 0)
		{
			const size_t nRoom = m_iAt < m_iSize ? m_iSize - m_iAt : 0;
			if (nRoom == 0 && !empty())
				return;
			const size_t nPut = n < nRoom ? n : nRoom;
			memcpy(m_pc + m_iAt, pc, nPut);
			m_iAt += nPut;
			pc += nPut;
			n -= nPut;
		}
	}

	void fill(char c, size_t n)
	{
		char pc[64];
		memset(pc, c, sizeof(pc));
		for (; n > sizeof(pc); n -= sizeof(pc))
			put(pc, sizeof(pc));
		put(pc, n);
	}

	// Room for n bytes written in place, then taken by commit(n); null where
	// there is not that much left.
	char *reserve(size_t n) { return m_iAt + n <= m_iSize ? m_pc + m_iAt : 0; }
	void commit(size_t n)
	{
		m_iAt += n;
		m_iCount += n;
	}

	void fail() { m_bFailed = true; }

	// The count printf returns: the whole text's characters, or -1.
	int finish()
	{
		if (m_fp)
			empty();
		else if (m_iSize > 0)
			m_pc[m_iAt < m_iSize ? m_iAt : m_iSize - 1] = 0;
		return m_bFailed || m_iCount > 0x7fffffff ? -1 : (int)m_iCount;
	}

  private:
	// The stream's buffer written out; false for a string, which takes no
	// more.
	bool empty()
	{
		if (!m_fp)
			return false;
		if (m_iAt > 0 && fwrite(m_pc, 1, m_iAt, m_fp) != m_iAt)
			m_bFailed = true;
		m_iAt = 0;
		return true;
	}

	FILE *const m_fp;
	char m_pcBuffer[2048];
	char *const m_pc;
	const size_t m_iSize;
	size_t m_iAt = 0;
	size_t m_iCount = 0;
	bool m_bFailed = false;
};

// One conversion of a format, as the walk takes it.
struct Conversion
{
	char pcFlags[8]; // those given, in order, zero-ended
	bool bLeft, bPlus, bSpace;
	bool bWidthArgument, bPrecisionArgument; // '*'
	int iWidth;		// -1: none
	int iPrecision; // -1: none
	char pcLength[3]; // "", "hh", "h", "l", "ll", "L", "j", "z" or "t"
	char cConversion;
};

// A width or precision of at most six digits at pc, *pi its value; the
// characters taken.
int number(const char *pc, int *pi)
{
	int i = 0;
	*pi = 0;
	while (i < 6 && pc[i] >= '0' && pc[i] <= '9')
		*pi = *pi * 10 + (pc[i++] - '0');
	return i;
}

// The conversion after a '%' at pc into s; what follows it, or null for
// one the walk does not take.
const char *parse(const char *pc, Conversion &s)
{
	size_t nFlags = 0;
	s.bLeft = s.bPlus = s.bSpace = false;
	for (; *pc && strchr("-+ #0", *pc); pc++)
	{
		if (nFlags + 1 >= sizeof(s.pcFlags))
			return 0;
		s.pcFlags[nFlags++] = *pc;
		s.bLeft = s.bLeft || *pc == '-';
		s.bPlus = s.bPlus || *pc == '+';
		s.bSpace = s.bSpace || *pc == ' ';
	}
	s.pcFlags[nFlags] = 0;
	s.iWidth = s.iPrecision = -1;
	s.bWidthArgument = *pc == '*';
	if (s.bWidthArgument)
		pc++;
	else if (*pc >= '1' && *pc <= '9')
		pc += number(pc, &s.iWidth);
	s.bPrecisionArgument = false;
	if (*pc == '.')
	{
		pc++;
		s.bPrecisionArgument = *pc == '*';
		if (s.bPrecisionArgument)
			pc++;
		else
			pc += number(pc, &s.iPrecision);
	}
	size_t nLength = 0;
	if ((pc[0] == 'h' || pc[0] == 'l') && pc[1] == pc[0])
		nLength = 2;
	else if (*pc && strchr("hlLjzt", *pc))
		nLength = 1;
	memcpy(s.pcLength, pc, nLength);
	s.pcLength[nLength] = 0;
	pc += nLength;
	s.cConversion = *pc;
	// A width or precision past six digits and a positional argument
	// ("%1$d") end here too, at what is no conversion.
	if (!s.cConversion || !strchr("diouxXcspfFeEgGaA%", s.cConversion))
		return 0;
	if (s.pcLength[0] == 'L' && !strchr("fFeEgGaA", s.cConversion))
		return 0;
	return pc + 1;
}

// The conversions the walk spells at once, with no flag, width, precision
// or length.
inline bool plainConversion(char c) { return c == 'f' || c == 'd' || c == 'i' || c == 's' || c == '%'; }

// Whether the walk takes every conversion of the format.
bool walkable(const char *pcFormat)
{
	Conversion s;
	for (const char *pc = pcFormat; *pc;)
		if (*pc != '%')
			pc++;
		else if (plainConversion(pc[1]))
			pc += 2;
		else if (!(pc = parse(pc + 1, s)))
			return false;
	return true;
}

// The conversion's format for the runtime, the width and precision in
// digits, the length given as ll for an integer (which is handed over at
// that size).
void runtimeFormat(const Conversion &s, int iWidth, int iPrecision, char (&pc)[48])
{
	size_t n = 0;
	pc[n++] = '%';
	for (const char *pcFlag = s.pcFlags; *pcFlag; pcFlag++)
		pc[n++] = *pcFlag;
	if (iWidth >= 0)
		digits((unsigned)iWidth, pc, n, sizeof(pc));
	if (iPrecision >= 0)
	{
		pc[n++] = '.';
		digits((unsigned)iPrecision, pc, n, sizeof(pc));
	}
	const char *pcLength = strchr("diouxX", s.cConversion) ? "ll" : s.pcLength;
	while (*pcLength)
		pc[n++] = *pcLength++;
	pc[n++] = s.cConversion;
	pc[n] = 0;
}

// The runtime's text for one conversion (pcFormat, its arguments after it).
void runtimeText(Out &out, const char *pcFormat, ...)
{
	char pc[512];
	va_list ap, aq;
	va_start(ap, pcFormat);
	va_copy(aq, ap);
	const int n = __real___mingw_vsnprintf(pc, sizeof(pc), pcFormat, ap);
	if (n < 0)
		out.fail();
	else if ((size_t)n < sizeof(pc))
		out.put(pc, (size_t)n);
	else
	{
		// A long one (a wide field, a large number in %f): a buffer of its size.
		char *pcLong = (char *)malloc((size_t)n + 1);
		if (pcLong && __real___mingw_vsnprintf(pcLong, (size_t)n + 1, pcFormat, aq) == n)
			out.put(pcLong, (size_t)n);
		else
			out.fail();
		free(pcLong);
	}
	va_end(aq);
	va_end(ap);
}

// n characters at pc in a field of the width, spaces before them, or after
// them when left-justified.
void field(Out &out, const Conversion &s, int iWidth, const char *pc, size_t n)
{
	const size_t nSpaces = iWidth > 0 && (size_t)iWidth > n ? (size_t)iWidth - n : 0;
	if (!s.bLeft)
		out.fill(' ', nSpaces);
	out.put(pc, n);
	if (s.bLeft)
		out.fill(' ', nSpaces);
}

// An infinity or not-a-number as glibc spells it in every floating
// conversion (the runtime leaves out a not-a-number's sign): a zero flag,
// a precision and '#' change nothing.
void notFinite(Out &out, const Conversion &s, int iWidth, bool bNegative, bool bNan)
{
	const bool bUpper = s.cConversion >= 'A' && s.cConversion <= 'Z';
	char pc[4];
	size_t n = 0;
	if (bNegative || s.bPlus || s.bSpace)
		pc[n++] = bNegative ? '-' : s.bPlus ? '+' : ' ';
	memcpy(pc + n, bNan ? (bUpper ? "NAN" : "nan") : (bUpper ? "INF" : "inf"), 3);
	field(out, s, iWidth, pc, n + 3);
}

// A plain "%f" of a finite v, written in place where there is room.
void plainFixed(Out &out, double v)
{
	const size_t kMost = 400;
	char pcLocal[kMost];
	char *pcInPlace = out.reserve(kMost);
	size_t n = 0;
	fixed(v, pcInPlace ? pcInPlace : pcLocal, n, kMost);
	if (pcInPlace)
		out.commit(n);
	else
		out.put(pcLocal, n);
}

// A floating conversion of v.
template <class T> void floating(Out &out, const Conversion &s, int iWidth, int iPrecision, T v)
{
	if (v != v || v - v != 0)
		return notFinite(out, s, iWidth, __builtin_signbit(v) != 0, v != v);
	if (s.cConversion == 'f' && !s.pcFlags[0] && iWidth < 0 && iPrecision < 0 && !s.pcLength[0])
		return plainFixed(out, (double)v);
	char pcFormat[48];
	runtimeFormat(s, iWidth, iPrecision, pcFormat);
	runtimeText(out, pcFormat, v);
}

// A plain "%d" of i.
void plainDecimal(Out &out, int i)
{
	char pc[16];
	size_t n = 0;
	if (i < 0)
		pc[n++] = '-';
	digits(i < 0 ? 0ull - (unsigned long long)(long long)i : (unsigned long long)i, pc, n, sizeof(pc));
	out.put(pc, n);
}

// A signed or unsigned integer conversion of v, already at its size.
void integer(Out &out, const Conversion &s, int iWidth, int iPrecision, long long v, bool bSigned)
{
	if ((s.cConversion == 'd' || s.cConversion == 'i') && !s.pcFlags[0] && iPrecision != 0)
	{
		// "%d" and "%W.Pd": the digits, zeros before them to the precision,
		// spaces before those to the width.
		char pc[48];
		size_t n = 0;
		if (v < 0)
			pc[n++] = '-';
		digits(v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v, pc, n, sizeof(pc),
			   iPrecision < 0 ? 1 : iPrecision > 40 ? 40 : iPrecision);
		if (iPrecision <= 40)
			return field(out, s, iWidth, pc, n);
	}
	char pcFormat[48];
	runtimeFormat(s, iWidth, iPrecision, pcFormat);
	if (bSigned)
		runtimeText(out, pcFormat, v);
	else
		runtimeText(out, pcFormat, (unsigned long long)v);
}

// A %s or %c with no flag but '-'.
bool plainText(const Conversion &s) { return !s.pcFlags[0] || (s.pcFlags[0] == '-' && !s.pcFlags[1]); }

// Holds the arguments, so that the conversions can take them in turn.
struct Arguments
{
	va_list ap;
};

// The integer argument at the size its length asks for.
long long integerArgument(const Conversion &s, Arguments &a, bool bSigned)
{
	const char *l = s.pcLength;
	if (!strcmp(l, "ll") || !strcmp(l, "j"))
		return va_arg(a.ap, long long);
	if (!strcmp(l, "z") || !strcmp(l, "t"))
		return bSigned ? (long long)va_arg(a.ap, ptrdiff_t) : (long long)va_arg(a.ap, size_t);
	if (!strcmp(l, "l"))
		return bSigned ? (long long)va_arg(a.ap, long) : (long long)va_arg(a.ap, unsigned long);
	const int i = va_arg(a.ap, int);
	if (!strcmp(l, "hh"))
		return bSigned ? (long long)(signed char)i : (long long)(unsigned char)i;
	if (!strcmp(l, "h"))
		return bSigned ? (long long)(short)i : (long long)(unsigned short)i;
	return bSigned ? (long long)i : (long long)(unsigned)i;
}

// A "%f" with no flag, width, precision or length.
const Conversion kPlainFixed = {{0}, false, false, false, false, false, -1, -1, {0}, 'f'};

// The format's text into out, each conversion in turn (the format walkable).
void walk(Out &out, const char *pcFormat, Arguments &a)
{
	const char *pc = pcFormat;
	while (*pc)
	{
		const char *pcPercent = pc;
		while (*pcPercent && *pcPercent != '%')
			pcPercent++;
		out.put(pc, (size_t)(pcPercent - pc));
		if (!*pcPercent)
			return;
		// The feature writers' conversions at once.
		const char cPlain = pcPercent[1];
		if (cPlain == 'f' || cPlain == 'd' || cPlain == 'i')
		{
			pc = pcPercent + 2;
			if (cPlain != 'f')
				plainDecimal(out, va_arg(a.ap, int));
			else
				floating(out, kPlainFixed, -1, -1, va_arg(a.ap, double));
			continue;
		}
		Conversion s;
		pc = parse(pcPercent + 1, s);
		int iWidth = s.iWidth, iPrecision = s.iPrecision;
		if (s.bWidthArgument)
		{
			// A negative width is the '-' flag and the width.
			iWidth = va_arg(a.ap, int);
			if (iWidth < 0)
			{
				s.bLeft = true;
				const size_t nFlags = strlen(s.pcFlags);
				if (!strchr(s.pcFlags, '-') && nFlags + 1 < sizeof(s.pcFlags))
					strcpy(s.pcFlags + nFlags, "-");
				iWidth = iWidth == -2147483647 - 1 ? 2147483647 : -iWidth;
			}
		}
		if (s.bPrecisionArgument)
		{
			iPrecision = va_arg(a.ap, int);
			if (iPrecision < 0)
				iPrecision = -1;
		}
		const char c = s.cConversion;
		if (c == '%')
			out.put("%", 1);
		else if (strchr("fFeEgGaA", c))
		{
			if (s.pcLength[0] == 'L')
				floating(out, s, iWidth, iPrecision, va_arg(a.ap, long double));
			else
				floating(out, s, iWidth, iPrecision, va_arg(a.ap, double));
		}
		else if (c == 'd' || c == 'i')
			integer(out, s, iWidth, iPrecision, integerArgument(s, a, true), true);
		else if (strchr("ouxX", c))
			integer(out, s, iWidth, iPrecision, integerArgument(s, a, false), false);
		else if (c == 's' && !s.pcLength[0] && plainText(s))
		{
			// As glibc: "(null)" for a null text, or nothing where the
			// precision is under its six characters.
			const char *pcText = va_arg(a.ap, const char *);
			if (!pcText)
				pcText = iPrecision < 0 || iPrecision >= 6 ? "(null)" : "";
			const size_t n = iPrecision < 0 ? strlen(pcText) : strnlen(pcText, (size_t)iPrecision);
			field(out, s, iWidth, pcText, n);
		}
		else if (c == 'c' && !s.pcLength[0] && plainText(s))
		{
			const char cChar = (char)va_arg(a.ap, int);
			field(out, s, iWidth, &cChar, 1);
		}
		else
		{
			// %p, and the wide %lc and %ls.
			char pcFormat[48];
			runtimeFormat(s, iWidth, iPrecision, pcFormat);
			if (c == 'p' || c == 's')
				runtimeText(out, pcFormat, va_arg(a.ap, void *));
			else
				runtimeText(out, pcFormat, va_arg(a.ap, int));
		}
	}
}

// The text of the format and its arguments into out, and printf's count;
// the runtime's own where the walk does not take the format.
template <class Runtime> int formatted(Out &out, const char *pcFormat, va_list ap, Runtime runtime)
{
	if (!walkable(pcFormat))
		return runtime();
	Arguments a;
	va_copy(a.ap, ap);
	walk(out, pcFormat, a);
	va_end(a.ap);
	return out.finish();
}

} // namespace

extern "C"
{
	int __wrap___mingw_vfprintf(FILE *fp, const char *pcFormat, va_list ap)
	{
		Out out(fp);
		return formatted(out, pcFormat, ap, [&] { return __real___mingw_vfprintf(fp, pcFormat, ap); });
	}

	int __wrap___mingw_vsnprintf(char *pc, size_t iSize, const char *pcFormat, va_list ap)
	{
		Out out(pc, iSize);
		return formatted(out, pcFormat, ap, [&] { return __real___mingw_vsnprintf(pc, iSize, pcFormat, ap); });
	}

	int __wrap___mingw_vsprintf(char *pc, const char *pcFormat, va_list ap)
	{
		Out out(pc, (size_t)-1 / 2);
		return formatted(out, pcFormat, ap, [&] { return __real___mingw_vsprintf(pc, pcFormat, ap); });
	}
}
