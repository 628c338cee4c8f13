// The readers' numbers under the Windows build's scanf, as glibc's scanf
// reads them. The programs are linked with the linker's --wrap for
// __mingw_vfscanf and __mingw_vsscanf (cmake/KeyPlatform.cmake), and every
// fscanf, vfscanf, sscanf and vsscanf comes here, the NIfTI library's
// included. The readers' formats are taken here: the feature reader's "%f"
// and "%lld" fields, the matrix reader's "%f\t" and "%f\n", a point list's
// "%f %f %f\n" and a text header's sto_xyz_matrix, sixteen "%f" apart (any
// format of white space and "%f" conversions, and "%lld" alone from a
// stream); every other format is the runtime's. Those the NIfTI library
// gives sscanf besides, a text header's words ("%1023s%n") and its
// character escapes ("%u", "%x"), the runtime reads as glibc does where a
// long has 32 bits, as it has on Windows; an escape past 255, which glibc
// reads otherwise where a long has 64 bits, the NIfTI bridge refuses before
// the library reads it.
//
// A "%f" takes the characters glibc's takes: after white space, a sign,
// then "inf" or "infinity", or "nan" (not what follows it in parentheses),
// in any case, or else digits with one point and an exponent after a digit
// ('e', or for a number begun by "0x" hexadecimal digits and 'p'), its sign
// after it; it fails when it took only a sign or only a sign and "0x", or a
// word begun as "inf" or "nan" that is neither (the character that ended
// it taken too), and otherwise converts what it took with strtof and
// succeeds when strtof took at least one character. What strtof leaves of
// it stays taken ("1e+" is 1, "0x." is 0, and the next field begins after
// them). The mingw-w64 runtime's scanf, whose conversion is glibc's, takes
// a "0x" with an exponent and no digits ("0xp1") as 0 and takes it whole,
// where glibc's fails after the "0x". Its "%lld" takes what glibc's does,
// and is left to it but for the short road below.
//
// A short road for the feature readers' fields: the runtime's scanf costs
// many times glibc's for each field (a lock, a buffer allocated and freed,
// the locale looked up for every character and digit string, big-number
// arithmetic under a lock of its own), and the text feature reader takes
// each of a feature's 81 numbers with a call of its own. A number written
// plainly (digits, a point, an exponent) that lies whole in the stream's
// buffer, white space after it, is converted at once and taken from the
// buffer when its value is certain: at most 15 significant digits and a
// power of ten up to 10^22 are both exact doubles, so their quotient or
// product is the double nearest the number, and that double rounds to the
// float nearest the number unless it lies exactly halfway between two
// floats (the one case where rounding twice can differ from rounding
// once). Such a value is the float glibc's scanf gives, bit for bit.
// Anything else (more digits, a far exponent, a halfway double, a float out
// of the normal range, a name such as "inf", hexadecimal, a number at the
// buffer's end, no white space after it) is taken as above: a "%f"
// character by character and converted by the runtime's strtof, which
// rounds as glibc's does, a "%lld" by the runtime's scanf.
//
// strtod (the runtime's __mingw_strtod, which the NIfTI library calls for
// every other number of a text header, and keydrill for its -e) comes here
// too (--wrap), and so does atof (--wrap=atof): msvcrt's atof reads no
// "inf", "nan" or hexadecimal, where glibc's does. The runtime's strtod reads every spelling as glibc's does
// but for what it gives when it reads no number, -0 after a minus sign
// ("--1", "-x"), where glibc's gives 0 (here it gives 0), and for a
// not-a-number's payload, which a text header's float keeps into the
// volume volrecast writes: the runtime's reads "nan(123)" as hexadecimal
// digits and clears the quiet bit, glibc's reads it as strtoull does with
// base 0 (decimal, octal after a 0, hexadecimal after 0x) and sets the low
// 51 bits of a quiet NaN, the sign from a minus sign before "nan". Here a
// not-a-number is read as glibc reads it (glibcNan below). The library's
// other reader of numbers, strtol, in a list parser that no program calls,
// is msvcrt's, which reads as glibc's does where a long has 32 bits.

#include <errno.h>
#include <float.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C"
{
	int __real___mingw_vfscanf(FILE *fp, const char *pcFormat, va_list ap);
	int __real___mingw_vsscanf(const char *pc, const char *pcFormat, va_list ap);
	double __real___mingw_strtod(const char *pc, char **ppcEnd);
}

namespace
{

// White space as scanf skips it in the C locale the programs run in.
inline bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

const double kPowers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
							1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A plainly written number: white space, a sign, digits, for a fraction a
// point and digits and an exponent, and white space after it, all within
// the n characters at pc.
struct Plain
{
	size_t iLength;	  // characters taken, the white space before included
	bool bNegative;	  // a minus sign before the digits
	uint64_t iDigits; // the first 19 significant digits (or fewer)
	int iSignificant; // how many significant digits there are in all
	int iPower;		  // the power of ten iDigits is scaled by
};

bool plainNumber(const char *pc, size_t n, bool bFraction, Plain &p)
{
	size_t i = 0;
	while (i < n && isSpace(pc[i]))
		i++;
	p.bNegative = false;
	if (i < n && (pc[i] == '+' || pc[i] == '-'))
		p.bNegative = pc[i++] == '-';
	p.iDigits = 0;
	p.iSignificant = 0;
	p.iPower = 0;
	int nDigits = 0;
	// Leading zeros count for nothing; digits past the 19th only for how
	// many there are.
	auto digit = [&p](char c, bool bAfterPoint) {
		if (p.iSignificant == 0 && c == '0')
		{
			if (bAfterPoint)
				p.iPower--;
			return;
		}
		if (p.iSignificant < 19)
		{
			p.iDigits = p.iDigits * 10 + (uint64_t)(c - '0');
			if (bAfterPoint)
				p.iPower--;
		}
		else if (!bAfterPoint)
			p.iPower++;
		p.iSignificant++;
	};
	for (; i < n && isDigit(pc[i]); i++, nDigits++)
		digit(pc[i], false);
	if (bFraction)
	{
		if (i < n && pc[i] == '.')
			for (i++; i < n && isDigit(pc[i]); i++, nDigits++)
				digit(pc[i], true);
		if (nDigits && i < n && (pc[i] == 'e' || pc[i] == 'E'))
		{
			size_t j = i + 1;
			bool bNegativePower = false;
			if (j < n && (pc[j] == '+' || pc[j] == '-'))
				bNegativePower = pc[j++] == '-';
			if (j >= n || !isDigit(pc[j]))
				return false;
			int iPower = 0;
			for (; j < n && isDigit(pc[j]); j++)
				if (iPower < 100000)
					iPower = iPower * 10 + (pc[j] - '0');
			p.iPower += bNegativePower ? -iPower : iPower;
			i = j;
		}
	}
	if (!nDigits || i >= n || !isSpace(pc[i]))
		return false;
	p.iLength = i;
	return true;
}

// The float nearest the number, when it is certain (above).
bool exactFloat(const Plain &p, float &f)
{
	double d;
	if (p.iSignificant == 0)
		d = 0.0;
	else
	{
		if (p.iSignificant > 15 || p.iPower < -22 || p.iPower > 22)
			return false;
		d = (double)p.iDigits;
		d = p.iPower < 0 ? d / kPowers[-p.iPower] : d * kPowers[p.iPower];
		if (d < FLT_MIN || d > FLT_MAX)
			return false;
		// Halfway between two floats: the 29 bits a float drops are 1 and
		// then zeros.
		uint64_t u;
		memcpy(&u, &d, sizeof(u));
		if ((u & 0x1fffffffu) == 0x10000000u)
			return false;
	}
	f = (float)(p.bNegative ? -d : d);
	return true;
}

bool exactLongLong(const Plain &p, long long &ll)
{
	if (p.iSignificant > 18)
		return false;
	ll = p.bNegative ? -(long long)p.iDigits : (long long)p.iDigits;
	return true;
}

// The field converted into the argument, true when it was taken here.
template <class T, class Convert> bool shortRoad(FILE *fp, bool bFraction, T *pOut, Convert convert)
{
	if (fp->_cnt <= 0)
		return false;
	Plain p;
	T value;
	if (!plainNumber(fp->_ptr, (size_t)fp->_cnt, bFraction, p) || !convert(p, value))
		return false;
	*pOut = value;
	fp->_ptr += p.iLength;
	fp->_cnt -= (int)p.iLength;
	return true;
}

// The characters of a number as a "%f" takes them, ended by a zero: in a
// buffer of the call's own, and in memory taken for a longer one (a long
// run of digits).
class Collected
{
  public:
	Collected() = default;
	~Collected()
	{
		if (m_pc != m_pcShort)
			free(m_pc);
	}
	Collected(const Collected &) = delete;
	Collected &operator=(const Collected &) = delete;

	// False when memory for a longer one was refused.
	bool add(int c)
	{
		if (m_n + 1 >= m_iSize)
		{
			const size_t iSize = m_iSize * 2;
			char *pc = (char *)malloc(iSize);
			if (!pc)
				return false;
			memcpy(pc, m_pc, m_n);
			if (m_pc != m_pcShort)
				free(m_pc);
			m_pc = pc;
			m_iSize = iSize;
		}
		m_pc[m_n++] = (char)c;
		return true;
	}
	size_t size() const { return m_n; }
	const char *text()
	{
		m_pc[m_n] = 0;
		return m_pc;
	}

  private:
	char m_pcShort[128];
	char *m_pc = m_pcShort;
	size_t m_iSize = sizeof(m_pcShort);
	size_t m_n = 0;
};

inline bool isSpace(int c) { return c != EOF && isSpace((char)c); }
inline int lower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
inline bool isHexDigit(int c) { return (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'f'); }

// Where a conversion reads its characters from: a stream (fscanf), or a
// string (sscanf). What it puts back is the one character it read last.
class StreamChars
{
  public:
	explicit StreamChars(FILE *fp) : m_fp(fp) {}
	int get() { return getc(m_fp); }
	void unget(int c) { ungetc(c, m_fp); }
	// A plainly written number taken from the stream's buffer at once.
	bool plain(float *pf) { return shortRoad(m_fp, true, pf, exactFloat); }

  private:
	FILE *m_fp;
};

class StringChars
{
  public:
	explicit StringChars(const char *pc) : m_pc(pc) {}
	int get() { return *m_pc ? (unsigned char)*m_pc++ : EOF; }
	void unget(int c)
	{
		if (c != EOF)
			m_pc--;
	}
	// A string's numbers (a text header's few) all take the long road.
	bool plain(float *) { return false; }

  private:
	const char *m_pc;
};

// What one conversion came to, as scanf counts it.
enum Scanned
{
	kTaken,	   // assigned
	kNotTaken, // a matching failure: what was read stays read
	kEnded,	   // the input ended (or failed) before any character of it
	kNoMemory, // memory for its characters was refused
};

// Skips white space, as a format's white space and every conversion do.
template <class Chars> void skipSpace(Chars &in)
{
	int c;
	while (isSpace(c = in.get()))
		;
	in.unget(c);
}

// The rest of a word begun as "inf" or "nan" after its first character,
// each character taken; false at the first that differs (which stays
// taken). The word's few characters fit the buffer of the call's own.
template <class Chars> bool word(Chars &in, const char *pcWord, Collected &text)
{
	for (const char *pc = pcWord; *pc; pc++)
	{
		const int c = in.get();
		if (c == EOF || lower(c) != *pc)
			return false;
		text.add(c);
	}
	return true;
}

// A "%f" at the input's position into *pf, as glibc's scanf takes it.
template <class Chars> Scanned scanFloat(Chars &in, float *pf)
{
	skipSpace(in);
	int c = in.get();
	if (c == EOF)
		return kEnded;
	Collected text;
	bool bMemory = true;
	const bool bSign = c == '-' || c == '+';
	if (bSign)
	{
		text.add(c);
		if ((c = in.get()) == EOF)
			return kNotTaken;
	}
	bool bNumber = true;
	if (lower(c) == 'n')
	{
		text.add(c);
		if (!word(in, "an", text))
			return kNotTaken;
	}
	else if (lower(c) == 'i')
	{
		text.add(c);
		if (!word(in, "nf", text))
			return kNotTaken;
		// "infinity" whole, or "inf" and what follows it left.
		c = in.get();
		if (lower(c) != 'i')
			in.unget(c);
		else if (text.add(c), !word(in, "nity", text))
			return kNotTaken;
	}
	else
	{
		bool bHex = false, bDigit = false, bPoint = false, bExponent = false;
		int iLast = 0;
		auto add = [&](int cAdded) {
			bMemory = bMemory && text.add(cAdded);
			iLast = lower(cAdded);
		};
		if (c == '0')
		{
			add(c);
			c = in.get();
			if (lower(c) == 'x')
			{
				add(c);
				bHex = true;
				c = in.get();
			}
			else
				bDigit = true;
		}
		const int cExponent = bHex ? 'p' : 'e';
		for (;; c = in.get())
		{
			if (isDigit((char)c) || (bHex && !bExponent && isHexDigit(c)))
				bDigit = true;
			else if (bExponent && iLast == cExponent && (c == '-' || c == '+'))
				;
			else if (bDigit && !bExponent && lower(c) == cExponent)
				bExponent = bPoint = true;
			else if (!bPoint && c == '.')
				bPoint = true;
			else
			{
				in.unget(c);
				break;
			}
			add(c);
		}
		bNumber = text.size() > (size_t)bSign + (bHex ? 2 : 0);
	}
	if (!bMemory)
		return kNoMemory;
	if (!bNumber)
		return kNotTaken;
	const char *pcText = text.text();
	char *pcEnd;
	const float f = strtof(pcText, &pcEnd);
	if (pcEnd == pcText)
		return kNotTaken;
	*pf = f;
	return kTaken;
}

// Whether the format is made of white space and "%f" conversions only.
bool floatsFormat(const char *pcFormat)
{
	bool bAny = false;
	for (const char *pc = pcFormat; *pc; pc++)
		if (pc[0] == '%' && pc[1] == 'f')
			pc++, bAny = true;
		else if (!isSpace(*pc))
			return false;
	return bAny;
}

// Such a format's conversions into the arguments, as scanf returns them.
template <class Chars> int scanFloats(Chars &in, const char *pcFormat, va_list ap)
{
	int nTaken = 0;
	for (const char *pc = pcFormat; *pc; pc++)
	{
		if (isSpace(*pc))
		{
			skipSpace(in);
			continue;
		}
		pc++;
		float *pf = va_arg(ap, float *);
		if (in.plain(pf))
		{
			nTaken++;
			continue;
		}
		switch (scanFloat(in, pf))
		{
		case kTaken:
			nTaken++;
			break;
		case kNotTaken:
			return nTaken;
		case kEnded:
			return nTaken ? nTaken : EOF;
		case kNoMemory:
			errno = ENOMEM;
			return EOF;
		}
	}
	return nTaken;
}

// The format's conversions from the input, when it is one of white space
// and "%f" conversions; false for any other.
template <class Chars> bool floatsScanned(Chars &in, const char *pcFormat, va_list ap, int &n)
{
	if (!floatsFormat(pcFormat))
		return false;
	va_list aq;
	va_copy(aq, ap);
	n = scanFloats(in, pcFormat, aq);
	va_end(aq);
	return true;
}

inline bool isPayloadChar(char c) { return isDigit(c) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '_'; }

// The payload of "nan(...)", the characters from pc to pcEnd, as glibc's
// strtod takes it: the number strtoull with base 0 reads there when it
// reads all of them, else 0 (no payload). A number too large is
// ULLONG_MAX, with ERANGE, as strtoull gives it (also when it is not all
// of them).
uint64_t nanPayload(const char *pc, const char *pcEnd)
{
	unsigned uBase = 10;
	if (pc[0] == '0' && lower(pc[1]) == 'x' && pc + 2 < pcEnd && isHexDigit(pc[2]))
		uBase = 16, pc += 2;
	else if (pc[0] == '0')
		uBase = 8;
	uint64_t u = 0;
	bool bTooLarge = false;
	const char *p = pc;
	for (; p < pcEnd; p++)
	{
		const int c = lower(*p);
		const unsigned uDigit = isDigit(*p)			   ? (unsigned)(c - '0')
								: c >= 'a' && c <= 'f' ? (unsigned)(c - 'a' + 10)
													   : 99;
		if (uDigit >= uBase)
			break;
		if (u > (UINT64_MAX - uDigit) / uBase)
			bTooLarge = true;
		u = u * uBase + uDigit;
	}
	if (bTooLarge)
	{
		errno = ERANGE;
		u = UINT64_MAX;
	}
	return p == pcEnd ? u : 0;
}

// A not-a-number at pc as glibc's strtod reads it: white space, a sign,
// "nan" in any case, and "(" letters, digits and '_' ")" when all of them
// are there (else the "nan" alone); a quiet NaN with the payload's low 51
// bits, negative after a minus sign. False where pc holds no "nan".
bool glibcNan(const char *pc, double &d, char **ppcEnd)
{
	const char *p = pc;
	while (isSpace(*p))
		p++;
	const bool bNegative = *p == '-';
	if (*p == '-' || *p == '+')
		p++;
	if (lower(p[0]) != 'n' || lower(p[1]) != 'a' || lower(p[2]) != 'n')
		return false;
	p += 3;
	uint64_t uPayload = 0;
	if (*p == '(')
	{
		const char *q = p + 1;
		while (isPayloadChar(*q))
			q++;
		if (*q == ')')
		{
			uPayload = nanPayload(p + 1, q);
			p = q + 1;
		}
	}
	const uint64_t u =
		(bNegative ? 0x8000000000000000ull : 0) | 0x7ff8000000000000ull | (uPayload & 0x0007ffffffffffffull);
	memcpy(&d, &u, sizeof(d));
	if (ppcEnd)
		*ppcEnd = (char *)p;
	return true;
}

// strtod as glibc's: a not-a-number as glibcNan reads it, 0 where no number
// is read.
double glibcStrtod(const char *pc, char **ppcEnd)
{
	double d;
	if (glibcNan(pc, d, ppcEnd))
		return d;
	char *pcEnd;
	d = __real___mingw_strtod(pc, &pcEnd);
	if (ppcEnd)
		*ppcEnd = pcEnd;
	return pcEnd == pc ? 0.0 : d;
}

} // namespace

extern "C" int __wrap___mingw_vfscanf(FILE *fp, const char *pcFormat, va_list ap)
{
	StreamChars in(fp);
	int n;
	if (floatsScanned(in, pcFormat, ap, n))
		return n;
	if (strcmp(pcFormat, "%lld") == 0)
	{
		va_list aq;
		va_copy(aq, ap);
		const bool bTaken = shortRoad(fp, false, va_arg(aq, long long *), exactLongLong);
		va_end(aq);
		if (bTaken)
			return 1;
	}
	return __real___mingw_vfscanf(fp, pcFormat, ap);
}

extern "C" int __wrap___mingw_vsscanf(const char *pc, const char *pcFormat, va_list ap)
{
	StringChars in(pc);
	int n;
	if (floatsScanned(in, pcFormat, ap, n))
		return n;
	return __real___mingw_vsscanf(pc, pcFormat, ap);
}

extern "C" double __wrap___mingw_strtod(const char *pc, char **ppcEnd) { return glibcStrtod(pc, ppcEnd); }

extern "C" double __wrap_atof(const char *pc) { return glibcStrtod(pc, 0); }
