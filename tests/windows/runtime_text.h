#ifndef KEY_RUNTIME_TEXT_H
#define KEY_RUNTIME_TEXT_H

// Text the C runtime makes, on standard output: numbers, infinities and
// not-a-numbers of both signs formatted through every printf-family entry
// the programs use (printf, fprintf, vfprintf, sprintf, snprintf,
// vsnprintf), in lines short and past 2 KiB, with every flag, width and
// precision; the bits of log at its edges; and the numbers atof reads from
// the spellings a command line may hold. The Windows helper runtimetext prints
// it through the Windows build's runtime, and the test that runs it makes
// it through glibc's.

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

inline void printTexts()
{
	const double kValues[] = {-NAN, NAN, -INFINITY, INFINITY, 0.0, -0.0, 1.5, -2.25, 0.0078125, -1e-7,
							  123456.789, 1e300, -4.9e-324};
	const char *const kFloatFormats[] = {"%f",	  "%e",		"%g",	 "%F",	  "%E",	   "%G",	 "%8.3f",
										 "%-10e|", "%+g",	"% f",	 "%08.2f", "%#g",	 "%.0e",	 "%+-12.4E|",
										 "% 09G",  "%.17g", "%3f",	 "%.0f",   "%#.0f",	 "%-+8f|"};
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
		// A not-a-number by its sign: its payload ("nan(123)") reaches no
		// output.
		const double d = atof(pc);
		if (d != d)
			printf("atof %s %s\n", pc, signbit(d) ? "-nan" : "nan");
		else
			printf("atof %s %016llx\n", pc, bitsOf(d));
	}
}

} // namespace runtimetext

#endif
