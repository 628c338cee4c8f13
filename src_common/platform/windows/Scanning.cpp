// A short road for the feature readers' "%f" and "%lld" fields under the
// Windows build's scanf. The mingw-w64 runtime's scanf, which reads numbers
// as glibc's does, costs several times glibc's for each field (a lock, a
// buffer allocated and freed, the locale looked up), and the text feature
// reader takes each of a feature's 81 numbers with a call of its own. The
// programs are linked with the linker's --wrap=__mingw_vfscanf
// (cmake/KeyPlatform.cmake), and a call for such a field comes here: a
// number written plainly (digits, a point, an exponent) that lies whole in
// the stream's buffer, white space after it, is converted by the very
// function the runtime's scanf converts it with, and taken from the buffer.
// Anything else (a name such as "inf", hexadecimal, a number at the
// buffer's end, no white space after it) goes to the runtime's scanf, which
// has had nothing taken from the stream.

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" int __real___mingw_vfscanf(FILE *fp, const char *pcFormat, va_list ap);

namespace
{

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the plainly written number at pc (at most n characters
// there), with white space before it in *piSpace; 0 when there is none, or
// it is not followed by white space within the n characters.
size_t plainNumber(const char *pc, size_t n, bool bFraction, size_t *piSpace)
{
	size_t i = 0;
	while (i < n && isspace((unsigned char)pc[i]))
		i++;
	*piSpace = i;
	const size_t iStart = i;
	if (i < n && (pc[i] == '+' || pc[i] == '-'))
		i++;
	size_t nDigits = 0;
	for (; i < n && isDigit(pc[i]); i++)
		nDigits++;
	if (bFraction)
	{
		if (i < n && pc[i] == '.')
			for (i++; i < n && isDigit(pc[i]); i++)
				nDigits++;
		if (nDigits && i < n && (pc[i] == 'e' || pc[i] == 'E'))
		{
			size_t j = i + 1;
			if (j < n && (pc[j] == '+' || pc[j] == '-'))
				j++;
			if (j >= n || !isDigit(pc[j]))
				return 0;
			for (i = j; i < n && isDigit(pc[i]); i++)
				;
		}
	}
	if (!nDigits || i >= n || !isspace((unsigned char)pc[i]))
		return 0;
	return i - iStart;
}

// The field converted into the argument, true when it was taken here.
template <class T, class Convert>
bool shortRoad(FILE *fp, bool bFraction, T *p, Convert convert)
{
	if (fp->_cnt <= 0)
		return false;
	size_t iSpace;
	const size_t n = plainNumber(fp->_ptr, (size_t)fp->_cnt, bFraction, &iSpace);
	char pc[64];
	if (n == 0 || n >= sizeof(pc))
		return false;
	memcpy(pc, fp->_ptr + iSpace, n);
	pc[n] = 0;
	char *pcEnd;
	const T value = convert(pc, &pcEnd);
	if (pcEnd != pc + n)
		return false;
	*p = value;
	fp->_ptr += iSpace + n;
	fp->_cnt -= (int)(iSpace + n);
	return true;
}

} // namespace

extern "C" int __wrap___mingw_vfscanf(FILE *fp, const char *pcFormat, va_list ap)
{
	va_list aq;
	va_copy(aq, ap);
	bool bTaken = false;
	if (strcmp(pcFormat, "%f") == 0)
		bTaken = shortRoad(fp, true, va_arg(aq, float *), __mingw_strtof);
	else if (strcmp(pcFormat, "%lld") == 0)
		bTaken = shortRoad(fp, false, va_arg(aq, long long *),
						   [](const char *pc, char **ppcEnd) { return strtoll(pc, ppcEnd, 10); });
	va_end(aq);
	return bTaken ? 1 : __real___mingw_vfscanf(fp, pcFormat, ap);
}
