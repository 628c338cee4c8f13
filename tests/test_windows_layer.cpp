// What the Windows build does for its speed, checked for what it must keep:
// the programs' AVX functions leave the upper halves of the vector
// registers clean; the layer's logarithm gives glibc's floats; the layer's
// scanf reads every number to glibc's bits. The tests that run the Windows
// build fail when it is missing.

#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"
#include "windows/read_numbers.h"
#include "windows_programs.h"

// The Windows layer's logarithm (src_common/platform/windows/Logarithm.cpp),
// built into the tests natively; the runtime's log it hands the arguments
// it does not take to is glibc's here.
extern "C" double __wrap_log(double x);
extern "C" double __real_log(double x) { return log(x); }
// The logarithm in quadruple precision, of gcc's libquadmath.
extern "C" __float128 logq(__float128 x);

namespace
{

namespace windows = keytest::windows;

bool usesWideRegisters(const std::string &line)
{
	return line.find("%ymm") != std::string::npos || line.find("%zmm") != std::string::npos;
}

// The functions of a disassembly that use the 256- or 512-bit registers, and
// those of them with a way out (a return, or a jump into another function)
// that some such use reaches, going back from it, before a vzeroupper.
void wideFunctions(const std::string &disassembly, std::set<std::string> &wide, std::set<std::string> &dirty)
{
	std::istringstream in(disassembly);
	std::string line, name;
	std::vector<std::string> body;
	auto finish = [&]() {
		bool bWide = false;
		for (const std::string &l : body)
			bWide = bWide || usesWideRegisters(l);
		if (!bWide)
			return;
		wide.insert(name);
		for (size_t i = 0; i < body.size(); i++)
		{
			const std::string &l = body[i];
			const bool bReturn = l.find("\tret") != std::string::npos;
			const size_t iTarget = l.find("\tjmp ");
			const bool bOut = iTarget != std::string::npos && l.find('<', iTarget) != std::string::npos &&
							  l.compare(l.find('<', iTarget) + 1, name.size() + 1, name + ">") != 0 &&
							  l.compare(l.find('<', iTarget) + 1, name.size() + 1, name + "+") != 0;
			if (!bReturn && !bOut)
				continue;
			for (size_t j = i; j-- > 0;)
			{
				if (body[j].find("vzeroupper") != std::string::npos)
					break;
				if (usesWideRegisters(body[j]))
				{
					dirty.insert(name);
					break;
				}
			}
		}
	};
	while (std::getline(in, line))
	{
		// "0000000140001000 <name>:"
		const size_t iOpen = line.find(" <");
		if (!line.empty() && line.back() == ':' && iOpen != std::string::npos && line[0] != ' ')
		{
			finish();
			name = line.substr(iOpen + 2, line.size() - iOpen - 4);
			body.clear();
		}
		else if (!name.empty())
			body.push_back(line);
	}
	finish();
}

} // namespace

// gcc for Windows left the vzeroupper out of the descriptor distances' AVX
// paths, before their call to the SSE one (cmake/KeyPlatform.cmake). Every
// function of the Windows programs that uses the wide registers leaves by
// vzeroupper: without it every SSE instruction after it runs slower (the
// files are the same either way).
TEST(WindowsBuild, WideVectorFunctionsEndWithVzeroupper)
{
	for (const char *prog : {"keydrill", "keyweave", "volrecast"})
		ASSERT_TRUE(keytest::fileExists(windows::binary(prog))) << windows::binary(prog) << ": make windows builds it";
	std::set<std::string> all;
	for (const char *prog : {"keydrill", "keyweave", "volrecast"})
	{
		const keytest::RunResult r = keytest::runCommand("x86_64-w64-mingw32-objdump -d --no-show-raw-insn " +
														 keytest::shellQuote(windows::binary(prog)));
		ASSERT_EQ(r.status, 0) << prog;
		std::set<std::string> wide, dirty;
		wideFunctions(r.out, wide, dirty);
		EXPECT_TRUE(dirty.empty()) << prog << ": " << *dirty.begin() << " leaves the upper halves in use";
		all.insert(wide.begin(), wide.end());
	}
	// The blur's and the descriptor distances' AVX paths at least.
	EXPECT_GE(all.size(), 4u);
}

namespace
{

uint64_t bitsOf(double d)
{
	uint64_t u;
	memcpy(&u, &d, sizeof(u));
	return u;
}

float floatOf(uint32_t u)
{
	float f;
	memcpy(&f, &u, sizeof(f));
	return f;
}

} // namespace

// The Windows build's logarithm against glibc's: for every float argument
// the float of the result, as the callers take it ((float)log((double)f)),
// is the same; the doubles are within one unit in the last place of each
// other, the same for all but one or two in 10,000 arguments, and the
// exact logarithm rounded for all but one in 10,000; an argument that is
// not a positive normal number gets glibc's result, bit for bit.
TEST(WindowsLayer, LogarithmAsGlibc)
{
	// Every 193rd positive normal float, and every float within 2^-6 of 1,
	// where the result is r and its polynomial alone.
	std::vector<uint32_t> vecFloats;
	for (uint64_t u = 0x00800000u; u < 0x7f800000u; u += 193)
		vecFloats.push_back((uint32_t)u);
	float fLow = 1.0f - 1.0f / 64, fHigh = 1.0f + 1.0f / 64;
	for (float f = fLow; f <= fHigh; f = nextafterf(f, 2.0f))
	{
		uint32_t u;
		memcpy(&u, &f, sizeof(u));
		vecFloats.push_back(u);
	}
	long long nFloatDiffs = 0;
	for (uint32_t u : vecFloats)
	{
		const double d = (double)floatOf(u);
		if ((float)__wrap_log(d) != (float)log(d) && nFloatDiffs++ < 5)
			ADD_FAILURE() << "log(" << floatOf(u) << "): " << __wrap_log(d) << ", glibc " << log(d);
	}
	EXPECT_EQ(nFloatDiffs, 0) << "of " << vecFloats.size() << " floats";

	// Doubles of every size, and near 1 and 2 on both sides of the table's
	// points, where the high parts cancel or nearly.
	std::mt19937_64 rng(62);
	std::vector<double> vecDoubles;
	for (int i = 0; i < 1000000; i++)
	{
		const uint64_t uMantissa = rng() & 0x000fffffffffffffull, uExponent = 1 + rng() % 2046;
		const uint64_t u = uMantissa | uExponent << 52;
		double d;
		memcpy(&d, &u, sizeof(d));
		vecDoubles.push_back(d);
		const double fNear = (double)(int64_t)(rng() >> 11) - ldexp(1.0, 52);
		vecDoubles.push_back(1.0 + ldexp(fNear, -58 - (int)(rng() % 8)));
		const double fPoint = 1.0 + (double)(rng() % 128 + 0.5) / 128;
		const int iPower = (int)(rng() % 3) - 1;
		vecDoubles.push_back(ldexp(fPoint, iPower) * (1.0 + ldexp((double)(int64_t)(rng() % 2001) - 1000.0, -52)));
	}
	long long nDiffs = 0, nFar = 0, nMisrounded = 0;
	for (size_t i = 0; i < vecDoubles.size(); i++)
	{
		const double d = vecDoubles[i];
		const uint64_t a = bitsOf(__wrap_log(d)), b = bitsOf(log(d));
		if (a != b)
		{
			nDiffs++;
			if ((a > b ? a - b : b - a) > 1 && nFar++ < 5)
				ADD_FAILURE() << "log(" << d << "): " << __wrap_log(d) << ", glibc " << log(d);
		}
		// Against the exact logarithm (in quadruple precision), rounded.
		if (i % 5 == 0 && __wrap_log(d) != (double)logq((__float128)d))
			nMisrounded++;
	}
	EXPECT_EQ(nFar, 0);
	EXPECT_LT(nDiffs, (long long)vecDoubles.size() / 5000) << "of " << vecDoubles.size() << " doubles";
	EXPECT_LT(nMisrounded, (long long)vecDoubles.size() / 5 / 10000) << "of " << vecDoubles.size() / 5 << " doubles";

	// Here the runtime's log is glibc's; a negative argument's or a
	// not-a-number's is the layer's own, glibc's -NaN and the quiet argument
	// (WindowsLayer.TextAndNumbersAsGlibc has the Windows runtime under it).
	for (double d : {1.0, 2.0, 0.5, DBL_MAX, DBL_MIN, 0.0, -0.0, -1.0, -DBL_MIN, (double)INFINITY, -(double)INFINITY, (double)NAN,
					 -(double)NAN, DBL_MIN / 2, 4.9e-324, -4.9e-324})
		EXPECT_EQ(bitsOf(__wrap_log(d)), bitsOf(log(d))) << d;
}

namespace
{

// What readnumbers prints for a file, as glibc's scanf reads it.
std::string readAsGlibc(const std::string &path, bool bFloats)
{
	FILE *fp = fopen(path.c_str(), "r");
	if (!fp)
		return std::string();
	const std::string out = readNumbers(fp, bFloats);
	fclose(fp);
	return out;
}

// Numbers spelled as the feature files hold them and in every other way a
// reader may meet: floats printed as keydrill prints them, with every count
// of significant digits from 1 to 25, with exponents, as the exact halfway
// points between two floats and just beside them, as integers a float cannot
// hold, long runs of digits, near the ends of the float range and past
// them, signs and leading zeros; separated by every kind of white space.
std::string spelledNumbers()
{
	std::mt19937_64 rng(7);
	std::string s;
	char pc[128];
	const char *const kSeparators[] = {"\t", " ", "\n", "\t\t", " \r\n", "\v", "\f"};
	auto add = [&](const char *pcNumber) {
		s += pcNumber;
		s += kSeparators[rng() % 7];
	};
	for (int i = 0; i < 40000; i++)
	{
		const uint32_t uF = (uint32_t)(rng() % 0x7f000000u);
		const float f = floatOf(uF) * (rng() % 2 ? 1 : -1);
		const float g = nextafterf(f, INFINITY);
		const double d = (double)(int64_t)rng() / (double)(1 + rng() % 1000000) * pow(10.0, (int)(rng() % 20) - 10);
		switch (i % 8)
		{
		case 0:
			snprintf(pc, sizeof(pc), "%f", (double)f);
			break;
		case 1:
			snprintf(pc, sizeof(pc), "%.*g", 1 + (int)(rng() % 25), d);
			break;
		case 2:
			snprintf(pc, sizeof(pc), "%.*e", (int)(rng() % 18), (double)f);
			break;
		case 3:
			// Exactly halfway between two floats, and a hair to either side.
			snprintf(pc, sizeof(pc), "%.*g", i % 3 == 0 ? 60 : 9 + (int)(rng() % 8), ((double)f + (double)g) / 2);
			break;
		case 4:
			snprintf(pc, sizeof(pc), "%lld", (long long)((1ll << 24) + (int64_t)(rng() % 64)) << (rng() % 20));
			break;
		case 5:
			snprintf(pc, sizeof(pc), "%.*f", (int)(rng() % 10), d);
			break;
		case 6:
			snprintf(pc, sizeof(pc), "%d", (int)(rng() % 64));
			break;
		default:
			snprintf(pc, sizeof(pc), "%s%.*g", rng() % 2 ? "+" : "-0", 1 + (int)(rng() % 17),
					 ldexp(1.0 + (double)(rng() % 1000) / 1000, (int)(rng() % 270) - 152));
			break;
		}
		add(pc);
	}
	for (const char *pcEdge : {"0", "-0", "+0", ".5", "5.", "0.000000", "00012", "1e38", "3.4028234e38",
							   "3.4028236e38", "3.5e38", "1e39", "1.1754942e-38", "1.17549435e-38", "1e-45", "7e-46",
							   "1e-50", "123456789012345678901234567890", "0.000000000000000000000000000001",
							   "16777217", "16777217.0", "1.6777217e7", "33554434", "9007199254740993"})
		add(pcEdge);
	return s;
}

// Integers as the reader takes a feature's flags with "%lld": short and up
// to 19 digits, signed, with leading zeros.
std::string spelledIntegers()
{
	std::mt19937_64 rng(8);
	std::string s;
	char pc[64];
	for (int i = 0; i < 20000; i++)
	{
		const long long ll = (long long)(rng() >> (rng() % 64)) * (rng() % 2 ? 1 : -1);
		snprintf(pc, sizeof(pc), i % 5 == 0 ? "%+lld" : i % 7 == 0 ? "000%lld" : "%lld", ll);
		s += std::string(pc) + (i % 3 ? "\t" : "\n");
	}
	return s + "9223372036854775807 -9223372036854775808 0 -0 +0 16 -5\n";
}

} // namespace

// The Windows build's scanf, with the layer's short road under it, reads
// every number of a feature file to glibc's bits: those the road takes (a
// few digits and a near exponent, the feature files' numbers) and those it
// leaves to the runtime's scanf (halfway points, long digit runs, the ends
// of the range), across the stream's buffers, until a field that is no
// number (the word at the file's end) or the end of the file.
TEST(WindowsLayer, NumbersReadAsGlibcReadsThem)
{
	windows::expectWindowsPrograms({"readnumbers"});
	keytest::TempDir dir;
	const std::string numbers = spelledNumbers(), integers = spelledIntegers();
	const struct
	{
		const char *name;
		const char *mode;
		std::string content;
	} cases[] = {
		{"floats.txt", "f", numbers},
		{"word.txt", "f", numbers + "12.5 word 3"},
		{"cut.txt", "f", numbers.substr(0, numbers.size() - 3)},
		{"integers.txt", "d", integers},
		{"intword.txt", "d", integers + "7 1.5 x"},
	};
	for (const auto &c : cases)
	{
		keytest::writeFile(c.name, c.content);
		const keytest::Outcome o = windows::runExe(dir.path(), windows::helper("readnumbers"), {c.mode, c.name});
		ASSERT_TRUE(o.bExited && o.iStatus == 0) << c.name << ": " << keytest::describe(o) << "\n" << o.out;
		const std::string expected = readAsGlibc(c.name, c.mode[0] == 'f');
		EXPECT_GT(expected.size(), 20000u) << c.name;
		if (o.out != expected)
		{
			std::istringstream a(o.out), b(expected), words(c.content);
			std::string la, lb, word;
			for (int n = 0; std::getline(a, la) && std::getline(b, lb); n++)
			{
				words >> word;
				if (la != lb)
				{
					ADD_FAILURE() << c.name << ": number " << n << " (" << word << "): " << la << ", glibc " << lb;
					break;
				}
			}
			ADD_FAILURE() << c.name << ": the Windows build read other numbers";
		}
	}
}

namespace
{

// Spellings a reader may meet where a number should be, each with what may
// follow it on its line: every start glibc's scanf may take for a number and
// every place it may stop (a sign alone, "0x" without digits, a point
// without digits, an exponent without digits, words that begin as "inf" or
// "nan" does, hexadecimal with and without digits, points and exponents,
// long digit runs, the ends of the float range), after white space or
// signs.
std::vector<std::string> spelledStarts()
{
	const char *const kBodies[] = {
		"0x", "0X", "0x.", "0xp1", "0x.p1", "0XP-2", "0xp", "0x1", "0x1p", "0x1p+", "0x1p-3", "0x.8", "0x8.", "0x1.8p1",
		"0x1.8P+1", "0xg", "0xe", "0x1e+2", "0x1p2p3", "0x..1", "0x1.fffffep127", "0x1.ffffffp127", "0x1p-149",
		"0x1p-150", "0", "00", "007", "0.", "0e", "0e+", "0.e1", "1", "1e", "1e+", "1e-", "1E5", "1e+5", "1e-05",
		"1e5e", "1.2.3", "1..", "..1", ".", ".5", "5.", "e5", "E", ".e5", "1.e5", "1.5e", "1.5e+x", "inf", "INF",
		"infinity", "Infinity", "infinit", "infin", "infi", "in", "i", "nan", "NaN", "nan(", "nan()", "nan(123)",
		"nan(abc", "na", "n", "x", "p1", "", "123456789012345678901234567890123456789",
		"0.00000000000000000000000000000000000000000000000001", "3.4028235e38", "3.4028236e38", "1e39", "1e-46",
		"1.1754942e-38", "1e99999999999", "1e-99999999999", "16777217", "0.5000000298023224", "9223372036854775807",
		"9223372036854775808", "-9223372036854775809", "18446744073709551617", "4294967296"};
	const char *const kBefore[] = {"", "+", "-", " \t", "--", "+-", "-+", " -"};
	const char *const kAfter[] = {"", " z", "x", "e", "p2", ".5", "\t7", "5"};
	std::vector<std::string> cases;
	for (const char *pcBody : kBodies)
		for (const char *pcBefore : kBefore)
			for (const char *pcAfter : kAfter)
				cases.push_back(std::string(pcBefore) + pcBody + pcAfter);
	return cases;
}

} // namespace

// Each of the readers' formats (the feature reader's "%f" and "%lld"
// fields, the matrix reader's "%f\t" and "%f\n", a point list's
// "%f %f %f\n") under the Windows build's scanf takes what glibc's takes,
// to the same bits, returns the same and stops at the same character, for
// every spelling of spelledStarts (the runtime's scanf took "0xp1" as 0,
// whole, where glibc's takes "0x" and fails): so the same file gets the
// same status, message and outputs on both builds. So does sscanf, with a
// "%f" and with the NIfTI library's sixteen for a text header's
// sto_xyz_matrix, the spelling first or sixth (the runtime's went on past
// "0xp1").
TEST(WindowsLayer, EachSpellingTakenAsGlibcTakesIt)
{
	windows::expectWindowsPrograms({"readnumbers"});
	keytest::TempDir dir;
	const std::vector<std::string> starts = spelledStarts();
	std::string single, triple;
	for (const std::string &s : starts)
		single += s + "\n";
	// A point list's lines: a spelling first, between or last, and lines
	// cut short.
	for (size_t i = 0; i < starts.size(); i += 3)
		triple += starts[i] + " 2 3\n1 " + starts[i] + " 3\n1\t2 " + starts[i] + "\n" + starts[i] + "\n";
	std::string sixteen;
	for (const std::string &s : starts)
		sixteen += s + " 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n1 2 3 4 5 " + s + " 7 8 9 10 11 12 13 14 15 16\n";
	keytest::writeFile("single.txt", single);
	keytest::writeFile("triple.txt", triple);
	keytest::writeFile("sixteen.txt", sixteen);
	int nNotTaken = 0;
	for (const char *pcFormat : {"f", "d", "ft", "fn", "fff", "s1", "s16"})
	{
		const std::string format = pcFormat;
		const std::string name = format == "fff" ? "triple.txt" : format == "s16" ? "sixteen.txt" : "single.txt";
		FILE *fp = fopen(name.c_str(), "r");
		ASSERT_TRUE(fp);
		const std::string expected = readCases(fp, pcFormat);
		fclose(fp);
		const keytest::Outcome o = windows::runExe(dir.path(), windows::helper("readnumbers"), {"cases", pcFormat, name});
		ASSERT_TRUE(o.bExited && o.iStatus == 0) << pcFormat << ": " << keytest::describe(o) << "\n" << o.out.substr(0, 2000);
		std::istringstream a(o.out), b(expected), cases(keytest::readFile(name));
		std::string la, lb, c;
		int nLines = 0, nDiffering = 0;
		while (std::getline(b, lb))
		{
			std::getline(cases, c);
			if (!std::getline(a, la))
				la = "(nothing)";
			nLines++;
			nNotTaken += lb[0] == '0';
			if (la != lb && nDiffering++ < 8)
				ADD_FAILURE() << pcFormat << ": [" << c << "]: " << la << ", glibc " << lb;
		}
		EXPECT_EQ(nDiffering, 0) << pcFormat << ": of " << nLines << " cases";
		EXPECT_GT(nLines, 4000) << pcFormat;
	}
	// Not a sweep that glibc takes whole.
	EXPECT_GT(nNotTaken, 5000);
}
