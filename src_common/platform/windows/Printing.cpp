// The formatted text of the Windows build, as glibc formats it: printf,
// fprintf, vfprintf, sprintf, snprintf and vsnprintf of the programs and of
// the libraries linked in reach the mingw-w64 runtime's __mingw_vfprintf,
// __mingw_vsprintf and __mingw_vsnprintf, and the programs are linked with
// the linker's --wrap for each (cmake/KeyPlatform.cmake), so that every
// such call comes here. The runtime formats most numbers as glibc does, but
// not all: it prints a not-a-number without its sign ("nan" where glibc
// prints "-nan"), drops the width of a "%g" it writes without a point
// ("%10.7g" of 1e6), gives nothing for "%#.0o" of 0 and a sign for "% u",
// and its "%f" is slow. The mingw-w64 runtime puts each "%f" through a
// big-number conversion that takes a lock for each of its allocations, and
// hands the text to the stream a character at a time; the text feature
// writer prints sixteen of them for each feature.
//
// The format is walked here, one conversion at a time. These are glibc's,
// with every flag, width and precision (the suite compares them with
// glibc's over a table of formats and values):
// - %d, %i, %o, %u, %x and %X at every length (hh, h, l, ll, j, z, t),
//   spelled here; the programs use %d, %i, %lld and %W.Pd ("%3.3d");
// - %f, %F, %e and %E, and with L: the runtime's text, which is glibc's,
//   but for a plain "%f", formatted here from the double's exact binary
//   value, its millionths rounded to the nearest, an exact half to even;
//   the programs use %f, %e, %.4f, %5.5f and %100.100f;
// - %g and %G, and with L: from the runtime's %e and %f texts (general());
// - infinities and not-a-numbers in every floating conversion: the sign
//   ('-', or '+' or ' ' as the flags ask), "inf" or "nan" ("INF", "NAN" for
//   %F, %E, %G, %A), spaces to the width;
// - %s and %c with no flag but '-', and %%; the programs use %s, %.*s and
//   %c.
// The rest is the runtime's, one conversion at a time, and is not glibc's
// where the runtime differs: %a and %A (the runtime rounds a tie away from
// zero, "%.3a" of 0x1.0008p0 is 0x1.001p+0 where glibc's is 0x1.000p+0),
// %p (sixteen digits, where glibc gives "0x1234" and "(nil)"), %s and %c
// with another flag, and the wide %lc and %ls. No program prints those. A
// format with what the walk does not take (positional arguments, %n, a
// length or flag of Microsoft's own; none of the programs' formats) goes
// whole to the runtime. Wide text (__mingw_vsnwprintf, for names) holds no
// numbers and is the runtime's.
//
// A stream gets the whole text in one write where it fits 2 KiB, as glibc
// writes a line to an unbuffered stream, and in pieces of that size where
// it does not.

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
	bool bLeft, bPlus, bSpace, bAlternative, bZeros;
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
	s.bLeft = s.bPlus = s.bSpace = s.bAlternative = s.bZeros = false;
	for (; *pc && strchr("-+ #0", *pc); pc++)
	{
		if (nFlags + 1 >= sizeof(s.pcFlags))
			return 0;
		s.pcFlags[nFlags++] = *pc;
		s.bLeft = s.bLeft || *pc == '-';
		s.bPlus = s.bPlus || *pc == '+';
		s.bSpace = s.bSpace || *pc == ' ';
		s.bAlternative = s.bAlternative || *pc == '#';
		s.bZeros = s.bZeros || *pc == '0';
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
// digits.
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
	const char *pcLength = s.pcLength;
	while (*pcLength)
		pc[n++] = *pcLength++;
	pc[n++] = s.cConversion;
	pc[n] = 0;
}

// The runtime's text for one conversion (pcFormat, its arguments after it),
// handed to use(pc, n); false when the runtime failed.
template <class Use> bool runtimeText(Use use, const char *pcFormat, ...)
{
	char pc[512];
	va_list ap, aq;
	va_start(ap, pcFormat);
	va_copy(aq, ap);
	const int n = __real___mingw_vsnprintf(pc, sizeof(pc), pcFormat, ap);
	bool bMade = n >= 0;
	if (bMade && (size_t)n < sizeof(pc))
		use(pc, (size_t)n);
	else if (bMade)
	{
		// A long one (a wide field, a large number in %f): a buffer of its size.
		char *pcLong = (char *)malloc((size_t)n + 1);
		bMade = pcLong && __real___mingw_vsnprintf(pcLong, (size_t)n + 1, pcFormat, aq) == n;
		if (bMade)
			use(pcLong, (size_t)n);
		free(pcLong);
	}
	va_end(aq);
	va_end(ap);
	return bMade;
}

// The runtime's text for one conversion put out as it is.
template <class... Arguments> void runtimePut(Out &out, const char *pcFormat, Arguments... a)
{
	if (!runtimeText([&out](const char *pc, size_t n) { out.put(pc, n); }, pcFormat, a...))
		out.fail();
}

// A number in a field of the width: its prefix (a sign, a "0x"), nZeros
// zeros and its digits, spaces before them, or after them when
// left-justified, or zeros after the prefix where bZeros asks for them.
void padded(Out &out, const Conversion &s, int iWidth, bool bZeros, const char *pcPrefix, size_t nPrefix,
			size_t nZeros, const char *pcDigits, size_t nDigits)
{
	const size_t n = nPrefix + nZeros + nDigits;
	const size_t nPad = iWidth > 0 && (size_t)iWidth > n ? (size_t)iWidth - n : 0;
	if (!s.bLeft && !bZeros)
		out.fill(' ', nPad);
	out.put(pcPrefix, nPrefix);
	out.fill('0', nZeros + (!s.bLeft && bZeros ? nPad : 0));
	out.put(pcDigits, nDigits);
	if (s.bLeft)
		out.fill(' ', nPad);
}

// n characters at pc in a field of the width, spaces before them, or after
// them when left-justified.
void field(Out &out, const Conversion &s, int iWidth, const char *pc, size_t n)
{
	padded(out, s, iWidth, false, pc, 0, 0, pc, n);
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

// A text the runtime made, kept to be worked on: in a buffer of its own,
// and in memory taken for a longer one.
class Kept
{
  public:
	Kept() = default;
	~Kept()
	{
		if (m_pc != m_pcShort)
			free(m_pc);
	}
	Kept(const Kept &) = delete;
	Kept &operator=(const Kept &) = delete;

	// The runtime's text for the format and the argument; false when it, or
	// memory for it, failed.
	template <class T> bool make(const char *pcFormat, T v)
	{
		return runtimeText([this](const char *pc, size_t n) { keep(pc, n); }, pcFormat, v) && m_pc;
	}
	char *text() { return m_pc; }
	size_t &size() { return m_n; }

  private:
	void keep(const char *pc, size_t n)
	{
		if (m_pc != m_pcShort)
			free(m_pc);
		m_pc = n < sizeof(m_pcShort) ? m_pcShort : (char *)malloc(n + 1);
		if (!m_pc)
			return;
		memcpy(m_pc, pc, n);
		m_pc[n] = 0;
		m_n = n;
	}

	char m_pcShort[512];
	char *m_pc = m_pcShort;
	size_t m_n = 0;
};

// The runtime's format of one floating conversion: the sign flags and '#'
// the conversion has, the precision, its length ('L' or none) and the
// letter.
void floatingFormat(const Conversion &s, bool bAlternative, int iPrecision, char cConversion, char (&pc)[48])
{
	size_t n = 0;
	pc[n++] = '%';
	if (s.bPlus || s.bSpace)
		pc[n++] = s.bPlus ? '+' : ' ';
	if (bAlternative)
		pc[n++] = '#';
	pc[n++] = '.';
	digits((unsigned)iPrecision, pc, n, sizeof(pc));
	if (s.pcLength[0] == 'L')
		pc[n++] = 'L';
	pc[n++] = cConversion;
	pc[n] = 0;
}

// The decimal exponent of the runtime's %e text.
int exponentOf(const char *pc, size_t n)
{
	while (n > 0 && pc[n - 1] != 'e' && pc[n - 1] != 'E')
		n--;
	return atoi(pc + n);
}

// "%g" and "%G" of a finite v, as glibc gives them, from the runtime's "%e"
// and "%f" texts (glibc's, digit for digit), whose own "%g" drops the width
// of a number it writes without a point ("%10.7g" of 1e6): with P
// significant digits and X the exponent of v rounded to them, the style of
// "%f" with P - 1 - X decimals where P > X >= -4, else of "%e" with P - 1;
// without '#' no zeros at the fraction's end, nor a point that ends it.
// With '#', a v below 10^P that rounds to 10^P (999999.5 at six digits) is
// "1.e+06", as glibc gives it, and not "1.00000e+06".
template <class T> void general(Out &out, const Conversion &s, int iWidth, int iPrecision, T v)
{
	const int iDigits = iPrecision < 0 ? 6 : iPrecision == 0 ? 1 : iPrecision;
	const char cExponent = s.cConversion == 'G' ? 'E' : 'e';
	char pcFormat[48];
	Kept e;
	floatingFormat(s, s.bAlternative, iDigits - 1, cExponent, pcFormat);
	if (!e.make(pcFormat, v))
		return out.fail();
	const int iExponent = exponentOf(e.text(), e.size());
	Kept f;
	Kept *pText = &e;
	if (s.bAlternative && iExponent == iDigits)
	{
		// Below 10^P before it was rounded: the exponent with so many more
		// digits that no rounding reaches the P-th.
		Kept exact;
		floatingFormat(s, false, iDigits + 24, cExponent, pcFormat);
		if (!exact.make(pcFormat, v))
			return out.fail();
		floatingFormat(s, true, 0, cExponent, pcFormat);
		if (exponentOf(exact.text(), exact.size()) == iDigits - 1 && !e.make(pcFormat, v))
			return out.fail();
	}
	else if (iDigits > iExponent && iExponent >= -4)
	{
		floatingFormat(s, s.bAlternative, iDigits - 1 - iExponent, 'f', pcFormat);
		if (!f.make(pcFormat, v))
			return out.fail();
		pText = &f;
	}
	char *pc = pText->text();
	size_t &n = pText->size();
	// The fraction ends at the exponent's letter, or at the end.
	const char *pcLetter = (const char *)memchr(pc, cExponent, n);
	const size_t iEnd = pcLetter ? (size_t)(pcLetter - pc) : n;
	if (!s.bAlternative && memchr(pc, '.', iEnd))
	{
		size_t iKept = iEnd;
		while (pc[iKept - 1] == '0')
			iKept--;
		if (pc[iKept - 1] == '.')
			iKept--;
		memmove(pc + iKept, pc + iEnd, n - iEnd);
		n -= iEnd - iKept;
	}
	const size_t nSign = pc[0] == '-' || pc[0] == '+' || pc[0] == ' ' ? 1 : 0;
	padded(out, s, iWidth, s.bZeros, pc, nSign, 0, pc + nSign, n - nSign);
}

// A floating conversion of v.
template <class T> void floating(Out &out, const Conversion &s, int iWidth, int iPrecision, T v)
{
	if (v != v || v - v != 0)
		return notFinite(out, s, iWidth, __builtin_signbit(v) != 0, v != v);
	if (s.cConversion == 'f' && !s.pcFlags[0] && iWidth < 0 && iPrecision < 0 && !s.pcLength[0])
		return plainFixed(out, (double)v);
	if (s.cConversion == 'g' || s.cConversion == 'G')
		return general(out, s, iWidth, iPrecision, v);
	char pcFormat[48];
	runtimeFormat(s, iWidth, iPrecision, pcFormat);
	runtimePut(out, pcFormat, v);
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

// A signed or unsigned integer conversion of v, already at its size, as
// glibc gives it: its digits, zeros before them to the precision (none for
// a zero at precision 0, but for the '#' of %o, which begins its digits
// with a zero); before those the sign of %d and %i ('-', or '+' or ' ' as
// the flags ask; an unsigned conversion has none) or the "0x" of a '#' %x
// of other than zero; then the field, zeros after the prefix for the zero
// flag when no precision is given.
void integer(Out &out, const Conversion &s, int iWidth, int iPrecision, long long v, bool bSigned)
{
	const char c = s.cConversion;
	const unsigned uBase = c == 'o' ? 8 : c == 'x' || c == 'X' ? 16 : 10;
	const char *pcDigitSet = c == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
	const unsigned long long u = bSigned && v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
	char pcDigits[24];
	size_t nDigits = sizeof(pcDigits);
	for (unsigned long long w = u; w; w /= uBase)
		pcDigits[--nDigits] = pcDigitSet[w % uBase];
	const size_t iFirst = nDigits;
	nDigits = sizeof(pcDigits) - iFirst;
	const size_t iAtLeast = iPrecision < 0 ? 1 : (size_t)iPrecision;
	size_t nZeros = nDigits < iAtLeast ? iAtLeast - nDigits : 0;
	if (c == 'o' && s.bAlternative && nZeros == 0 && (nDigits == 0 || pcDigits[iFirst] != '0'))
		nZeros = 1;
	char pcPrefix[2];
	size_t nPrefix = 0;
	if (bSigned && (v < 0 || s.bPlus || s.bSpace))
		pcPrefix[nPrefix++] = v < 0 ? '-' : s.bPlus ? '+' : ' ';
	else if (uBase == 16 && s.bAlternative && u != 0)
	{
		pcPrefix[nPrefix++] = '0';
		pcPrefix[nPrefix++] = c;
	}
	padded(out, s, iWidth, s.bZeros && iPrecision < 0, pcPrefix, nPrefix, nZeros, pcDigits + iFirst, nDigits);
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
const Conversion kPlainFixed = {{0}, false, false, false, false, false, false, false, -1, -1, {0}, 'f'};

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
				runtimePut(out, pcFormat, va_arg(a.ap, void *));
			else
				runtimePut(out, pcFormat, va_arg(a.ap, int));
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
