#ifndef KEY_RUNTIME_TEXT_H
#define KEY_RUNTIME_TEXT_H

// Text the C runtime makes, on standard output: a table of the
// conversions the Windows layer gives as glibc does, with every flag set,
// widths and precisions; numbers, infinities and not-a-numbers of both
// signs formatted through every printf-family entry the programs use
// (printf, fprintf, vfprintf, sprintf, snprintf, vsnprintf), in lines short
// and past 2 KiB; the bits of log at its edges; the numbers atof reads from
// the spellings a command line may hold; and the not-a-numbers strtod reads
// from a text header's. The Windows helper runtimetext prints
// it through the Windows build's runtime, and the test that runs it makes
// it through glibc's.

#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace runtimetext
{

inline unsigned long long bitsOf(double d)
{
	unsigned long long u;
	memcpy(&u, &d, sizeof(u));
	return u;
}

inline int formatted(char *pc, size_t n, const char *pcFormat, ...)
{
	va_list ap;
	va_start(ap, pcFormat);
	const int i = vsnprintf(pc, n, pcFormat, ap);
	va_end(ap);
	return i;
}

inline void printed(const char *pcFormat, ...)
{
	va_list ap;
	va_start(ap, pcFormat);
	vfprintf(stdout, pcFormat, ap);
	va_end(ap);
}

// Every conversion the layer gives as glibc does, over a table of formats
// (each flag set, widths and precisions about the lengths the values take)
// and values (zeros of both signs, halves that round, values at the edges
// of %g's choice between its styles, the smallest and largest), one line a
// format, through snprintf.
inline void printFormatTable()
{
	const char *const kFlags[] = {"-", "+", " ", "#", "0"};
	std::string line;
	char pc[1024], pcFormat[48];
	auto eachFlagSet = [&](auto use) {
		for (int iFlags = 0; iFlags < 32; iFlags++)
		{
			std::string flags;
			for (int i = 0; i < 5; i++)
				if (iFlags & (1 << i))
					flags += kFlags[i];
			use(flags);
		}
	};
	auto put = [&](const char *pcText) {
		line += pcText;
		line += '|';
	};
	const double kDoubles[] = {0.0,		-0.0,	  1e6,	  1.5,	  -2.25,	 123456.789, 0.0001,	 0.00001234,
							   9.9999995, 0.5,	  2.5,	  999999.5, -1e15,	 1e-300,	 4.9e-324,	 1e300,
							   100.0,	0.000123, 1e17,	  -0.05,  99.5,		 999.5,		 0.00009999995,
							   -9999999.5, (double)NAN, -(double)INFINITY};
	const long double kLongDoubles[] = {0.0L, 1.5L, -1e6L, 1e-5L, 123456.789L, 0.5L};
	eachFlagSet([&](const std::string &flags) {
		for (const char *pcWidth : {"", "1", "8", "10", "12", "25"})
			for (const char *pcPrecision : {"", ".0", ".1", ".3", ".6", ".7", ".10", ".17"})
				for (const char *pcConversion : {"f", "F", "e", "E", "g", "G"})
				{
					snprintf(pcFormat, sizeof(pcFormat), "%%%s%s%s%s", flags.c_str(), pcWidth, pcPrecision, pcConversion);
					line = std::string(pcFormat) + ": ";
					for (double d : kDoubles)
						put(formatted(pc, sizeof(pc), pcFormat, d) < (int)sizeof(pc) ? pc : "(long)");
					if (pcWidth[0] != '1' && pcWidth[0] != '8')
					{
						snprintf(pcFormat, sizeof(pcFormat), "%%%s%s%sL%s", flags.c_str(), pcWidth, pcPrecision,
								 pcConversion);
						for (long double d : kLongDoubles)
							put(formatted(pc, sizeof(pc), pcFormat, d) < (int)sizeof(pc) ? pc : "(long)");
					}
					puts(line.c_str());
				}
	});
	const long long kIntegers[] = {0, 1, -1, 42, -42, 255, 4096, 65535, 2147483647, -2147483647 - 1,
								   4294967295ll, -9223372036854775807ll - 1, 9223372036854775807ll};
	eachFlagSet([&](const std::string &flags) {
		for (const char *pcWidth : {"", "1", "6", "12", "24"})
			for (const char *pcPrecision : {"", ".", ".0", ".1", ".5", ".15"})
				for (const char *pcLength : {"", "hh", "h", "l", "ll", "j", "z", "t"})
					for (const char *pcConversion : {"d", "i", "o", "u", "x", "X"})
					{
						snprintf(pcFormat, sizeof(pcFormat), "%%%s%s%s%s%s", flags.c_str(), pcWidth, pcPrecision,
								 pcLength, pcConversion);
						line = std::string(pcFormat) + ": ";
						for (long long ll : kIntegers)
						{
							// The argument at the size the length asks for:
							// a long is 32 bits on Windows, 64 on Linux, and
							// takes what both hold.
							const std::string l = pcLength;
							if (l == "ll" || l == "j" || l == "z" || l == "t")
								formatted(pc, sizeof(pc), pcFormat, ll);
							else if (l == "l")
								formatted(pc, sizeof(pc), pcFormat, (long)(ll & 0x7fffffff));
							else
								formatted(pc, sizeof(pc), pcFormat, (int)ll);
							put(pc);
						}
						puts(line.c_str());
					}
	});
	// Text and characters: the flags glibc takes for them ('-'), widths and
	// precisions; and a percent sign.
	for (const char *pcFlags : {"", "-"})
		for (const char *pcWidth : {"", "1", "3", "12"})
		{
			for (const char *pcPrecision : {"", ".", ".0", ".2", ".10"})
			{
				snprintf(pcFormat, sizeof(pcFormat), "%%%s%s%ss", pcFlags, pcWidth, pcPrecision);
				line = std::string(pcFormat) + ": ";
				for (const char *pcText : {"", "abc", "hello world", (const char *)0})
					put(formatted(pc, sizeof(pc), pcFormat, pcText) >= 0 ? pc : "(failed)");
				puts(line.c_str());
			}
			snprintf(pcFormat, sizeof(pcFormat), "%%%s%sc|%%%%", pcFlags, pcWidth);
			line = std::string(pcFormat) + ": ";
			for (int c : {'a', ' ', '%'})
				put(formatted(pc, sizeof(pc), pcFormat, c) >= 0 ? pc : "(failed)");
			puts(line.c_str());
		}
}

inline void printTexts()
{
	printFormatTable();
	const double kValues[] = {-NAN, NAN, -INFINITY, INFINITY, 0.0, -0.0, 1.5, -2.25, 0.0078125, -1e-7,
							  123456.789, 1e300, -4.9e-324};
	const char *const kFloatFormats[] = {"%f",	  "%e",		"%g",	 "%F",	  "%E",	   "%G",	 "%8.3f",
										 "%-10e|", "%+g",	"% f",	 "%08.2f", "%#g",	 "%.0e",	 "%+-12.4E|",
										 "% 09G",  "%.17g", "%3f",	 "%.0f",   "%#.0f",	 "%-+8f|",
										 "%100.100f", "%5.5f", "%.4f"};
	for (const char *pcFormat : kFloatFormats)
	{
		for (double d : kValues)
		{
			// Each entry in turn: printf, fprintf, vfprintf, sprintf, snprintf.
			char pc[512];
			printf(pcFormat, d);
			fputc(' ', stdout);
			fprintf(stdout, pcFormat, d);
			fputc(' ', stdout);
			printed(pcFormat, d);
			sprintf(pc, pcFormat, d);
			printf(" %s ", pc);
			snprintf(pc, sizeof(pc), pcFormat, d);
			fputs(pc, stdout);
			fputc('\n', stdout);
		}
	}
	// Widths and precisions given as arguments, long doubles, %a of what is
	// not finite.
	for (double d : {(double)-NAN, (double)NAN, (double)-INFINITY, 2.5})
	{
		printf("[%*.*f] [%-*e] [%.*g] [%*f]\n", 9, 2, d, 12, d, -3, d, -9, d);
		printf("[%Lf] [%Le] [%10LG]\n", (long double)d, (long double)d, (long double)d);
		if (!isfinite(d))
			printf("[%a] [%A] [%12a]\n", d, d, d);
	}
	// Integers at every length, text and characters in fields, and %%.
	printf("%d %i %5d %-5d| %05d %+d % d %.3d %8.4d %.0d %x %X %#x %o %u %c %-3c| %%\n", -42, 42, 7, 7, -7, 7, 7, 7,
		   -7, 0, 255u, 255u, 255u, 8u, 4000000000u, 'a', 'b');
	// Past a char's and a short's range, taken at that size (through
	// printed, whose format the compiler does not hold to its arguments).
	printed("%hhd %hhu %hd %hu %ld %lu %lld %llu %jd %zu %td %llx\n", 300, 300, 70000, 70000, -5l, 5ul,
		   -9223372036854775807ll - 1, 18446744073709551615ull, (intmax_t)-3, (size_t)12, (ptrdiff_t)-4, 1ull << 40);
	printf("[%s] [%10s] [%-10s] [%.2s] [%8.3s] [%s]\n", "text", "right", "left", "cut", "abcdef", "");
	// A line past 2 KiB, through each entry, a negative not-a-number after
	// the long part.
	const std::string strLong(3000, 'x');
	char pcLong[4096];
	printf("%s %f %e %d\n", strLong.c_str(), -NAN, -NAN, 5);
	fprintf(stdout, "%s %g %.3f\n", strLong.c_str(), -NAN, 1.25);
	printed("%s %G %s\n", strLong.c_str(), -NAN, "end");
	sprintf(pcLong, "%s %f", strLong.c_str(), -NAN);
	puts(pcLong);
	// What snprintf returns and keeps when the text is cut.
	char pcCut[8];
	const int n = formatted(pcCut, sizeof(pcCut), "%s %f %d", "abcdef", -NAN, 12345);
	printf("cut %d [%s] %d\n", n, pcCut, formatted(0, 0, "%e%s", -NAN, "abc"));
	// The logarithm at its edges: the bits.
	for (double d : {-1.0, -0.5, (double)-INFINITY, -4.9e-324, (double)NAN, (double)-NAN, 0.0, -0.0, (double)INFINITY, 1.0, 0.5})
	{
		// Taken at run time, not by the compiler.
		volatile double v = d;
		printf("log %016llx\n", bitsOf(log(v)));
	}
	// atof on what a command line may hold.
	for (const char *pc : {"20", "nan", "-nan", "NAN", "inf", "INF", "-inf", "infinity", "Infinity", "infin", "0x10",
						   "0x1p4", "-0x1p-3", "0x1.8", "0x", "1e1000", "-1e-400", "  12.5", "+7", "20abc", "1e",
						   ".5", "5.", "-0", "abc", "", "0x1.fffffffffffff8p1023", "2.2250738585072011e-308",
						   "nan(123)", "1_000", "--1", "-x", "-.", "--", "-", "+", "+.", "-0x", "-0xp3", "-e5", "-inf"})
	{
		printf("atof %s %016llx\n", pc, bitsOf(atof(pc)));
	}
	// strtod on a text header's not-a-numbers, whose payload a float of the
	// header keeps into a written volume: the double's and the float's bits
	// (the library's (float)strtod), the characters taken and errno.
	// Payloads in decimal, octal and hexadecimal, at the 51 bits a quiet NaN
	// holds and past them, too large for 64 bits (ERANGE, also where the
	// rest is no number), not a number, not closed, empty; signs, white
	// space and what follows.
	for (const char *pc : {"nan", "-nan", "NaN(0)", "nan(1)", "nan(9)", "nan(10)", "nan(010)", "nan(08)", "nan(00)",
						   "nan(0x10)", "NAN(0X1f)", "nan(0x)", "nan(0xg)", "nan(0b101)", "nan(abc)", "nan(12_3)",
						   "nan(_)", "nan()", "nan(1", "nan( 1)", "nan(-1)", "nan(+1)", "nan(1)x", "nan(1)(2)", "nanx",
						   "-nan(5)", " +nan(7)", "\tnan(3)", "-NaN(0x7ffff)", "nan(4503599627370495)",
						   "nan(07777777777777777)", "nan(2251799813685248)", "nan(0x8000000000000)",
						   "nan(0x0007ffffffffffff)", "nan(18446744073709551615)", "nan(18446744073709551616)",
						   "nan(99999999999999999999999)", "nan(99999999999999999999999_)", "nan(0xfffffffffffffffff)",
						   "nan(0x1ffffffffffffffffz)", "nan(01777777777777777777777)", "nan(02000000000000000000000)",
						   "-na", "1.5", "-0x1p-3"})
	{
		char *pcEnd;
		errno = 0;
		const double d = strtod(pc, &pcEnd);
		const int iErrno = errno;
		const float f = (float)d;
		unsigned u;
		memcpy(&u, &f, sizeof(u));
		printf("strtod [%s] %016llx %08x %d %s\n", pc, bitsOf(d), u, (int)(pcEnd - pc),
			   iErrno == 0 ? "0" : iErrno == ERANGE ? "ERANGE" : "other");
	}
}

} // namespace runtimetext

#endif
