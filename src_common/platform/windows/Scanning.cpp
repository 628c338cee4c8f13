// A short road for the feature readers' "%f" and "%lld" fields under the
// Windows build's scanf. The mingw-w64 runtime's scanf, which reads numbers
// as glibc's does, costs many times glibc's for each field (a lock, a
// buffer allocated and freed, the locale looked up for every character and
// digit string, big-number arithmetic under a lock of its own), and the
// text feature reader takes each of a feature's 81 numbers with a call of
// its own. The programs are linked with the linker's --wrap=__mingw_vfscanf
// (cmake/KeyPlatform.cmake), and a call for such a field comes here.
//
// A number written plainly (digits, a point, an exponent) that lies whole
// in the stream's buffer, white space after it, is converted here and taken
// from the buffer when its value is certain: at most 15 significant digits
// and a power of ten up to 10^22 are both exact doubles, so their quotient
// or product is the double nearest the number, and that double rounds to
// the float nearest the number unless it lies exactly halfway between two
// floats (the one case where rounding twice can differ from rounding once).
// Such a value is the float scanf gives, bit for bit. Anything else (more
// digits, a far exponent, a halfway double, a float out of the normal
// range, a name such as "inf", hexadecimal, a number at the buffer's end,
// no white space after it) goes to the runtime's scanf, which has had
// nothing taken from the stream.
//
// A number of a command line (keydrill's -e) is read by atof, which the
// programs are linked to reach here too (--wrap=atof): msvcrt's reads no
// "inf", "nan" or hexadecimal, where glibc's does. It is the runtime's
// strtod, the conversion its scanf and strtof make, which reads every
// spelling as glibc's does.

#include <float.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" int __real___mingw_vfscanf(FILE *fp, const char *pcFormat, va_list ap);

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

} // namespace

extern "C" int __wrap___mingw_vfscanf(FILE *fp, const char *pcFormat, va_list ap)
{
	va_list aq;
	va_copy(aq, ap);
	bool bTaken = false;
	if (strcmp(pcFormat, "%f") == 0)
		bTaken = shortRoad(fp, true, va_arg(aq, float *), exactFloat);
	else if (strcmp(pcFormat, "%lld") == 0)
		bTaken = shortRoad(fp, false, va_arg(aq, long long *), exactLongLong);
	va_end(aq);
	return bTaken ? 1 : __real___mingw_vfscanf(fp, pcFormat, ap);
}

extern "C" double __wrap_atof(const char *pc) { return strtod(pc, 0); }
