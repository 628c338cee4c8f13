// The 32-bit build's 128-bit integer against the compiler's own __int128:
// every operation the tracers use gives the same value, on the edge values
// of each magnitude and on many random ones, so that circles and lines are
// traced alike on every build.

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Int128.h"
#include "int128_cases.h"
#include "linux32_programs.h"
#include "program_run.h"
#include "test_util.h"

namespace
{

typedef __int128 Native;
typedef unsigned __int128 NativeUnsigned;

Int128Emulated emulated(Native v) { return Int128Emulated::fromHalves((int64_t)(v >> 64), (uint64_t)v); }

Native native(const Int128Emulated &e) { return (Native)(((NativeUnsigned)(uint64_t)e.high() << 64) | e.low()); }

std::string hex(Native v)
{
	char pc[40];
	snprintf(pc, sizeof(pc), "%016llx%016llx", (unsigned long long)((NativeUnsigned)v >> 64),
			 (unsigned long long)(uint64_t)v);
	return pc;
}

Native fromHalves(const keytest::Halves &h) { return (Native)(((NativeUnsigned)(uint64_t)h.hi << 64) | h.lo); }

keytest::Halves toHalves(Native v) { return {(int64_t)(v >> 64), (uint64_t)v}; }

std::vector<Native> values()
{
	std::vector<Native> v;
	for (const keytest::Halves &h : keytest::int128Operands())
		v.push_back(fromHalves(h));
	return v;
}

} // namespace

TEST(Int128Emulated, EveryOperationAsTheCompilersOwn)
{
	const std::vector<Native> v = values();
	const Native nMin = (Native)((NativeUnsigned)1 << 127);
	for (Native a : v)
	{
		const Int128Emulated ea = emulated(a);
		EXPECT_TRUE((long long)ea == (long long)a) << hex(a);
		EXPECT_TRUE((long double)ea == (long double)a) << hex(a);
		EXPECT_TRUE(native(-ea) == (Native)(-(NativeUnsigned)a)) << hex(a);
		for (Native b : v)
		{
			const Int128Emulated eb = emulated(b);
			const std::string what = hex(a) + " " + hex(b);
			// Sums and products wrap as two's complement, as __int128's do.
			EXPECT_TRUE(native(ea + eb) == (Native)((NativeUnsigned)a + (NativeUnsigned)b)) << what;
			EXPECT_TRUE(native(ea - eb) == (Native)((NativeUnsigned)a - (NativeUnsigned)b)) << what;
			EXPECT_TRUE(native(ea * eb) == (Native)((NativeUnsigned)a * (NativeUnsigned)b)) << what;
			Int128Emulated s = ea, d = ea;
			s += eb;
			d -= eb;
			EXPECT_TRUE(native(s) == native(ea + eb) && native(d) == native(ea - eb)) << what;
			EXPECT_EQ(ea < eb, a < b) << what;
			EXPECT_EQ(ea > eb, a > b) << what;
			EXPECT_EQ(ea <= eb, a <= b) << what;
			EXPECT_EQ(ea >= eb, a >= b) << what;
			EXPECT_EQ(ea == eb, a == b) << what;
			EXPECT_EQ(ea != eb, a != b) << what;
			if (b != 0 && !(a == nMin && b == -1))
			{
				EXPECT_TRUE(native(ea / eb) == a / b) << what;
				EXPECT_TRUE(native(ea % eb) == a % b) << what;
			}
		}
	}
}

// Mixed with the 64-bit ints the tracers pass, through the same implicit
// conversions: 2 * (Int128)k * k and the like.
TEST(Int128Emulated, MixedWithLongLong)
{
	for (const auto &km : keytest::int128MixedOperands())
	{
		const long long k = km.first, m = km.second;
		const Int128Emulated e = 2 * (Int128Emulated)k * k + (Int128Emulated)m * (m - 8) - 16;
		const Native n = 2 * (Native)k * k + (Native)m * (m - 8) - 16;
		EXPECT_TRUE(native(e) == n) << k << " " << m;
		if (m > 0)
		{
			EXPECT_TRUE(native(e / m) == n / m && native(e % m) == n % m && (e < 0) == (n < 0)) << k << " " << m;
		}
	}
}

// The 32-bit build's Int128, which is Int128Emulated compiled for 32-bit
// x86, on the same operands (its transcript written by the 32-bit library
// tests, tests/linux32), as the compiler's own __int128 here.
TEST(Linux32Int128, EveryOperationAsTheCompilersOwn)
{
	ASSERT_TRUE(keytest::fileExists(keytest::linux32::binary("keytests32")))
		<< keytest::linux32::binary("keytests32") << " is missing: make linux32 builds it";
	keytest::TempDir dir;
	const keytest::Outcome o =
		keytest::linux32::run(dir.path(), "keytests32", {"--gtest_brief=1", "--gtest_filter=Linux32Int128.*"});
	ASSERT_TRUE(o.bExited && o.iStatus == 0) << o.out;
	std::istringstream got(keytest::readFile("int128.txt")), want(keytest::int128Transcript<Native>(fromHalves, toHalves));
	int iLine = 0, iDiffering = 0;
	for (std::string g, w; std::getline(want, w) && iDiffering < 5;)
	{
		iLine++;
		if (!std::getline(got, g))
			g = "(the transcript ends)";
		if (g != w)
		{
			iDiffering++;
			ADD_FAILURE() << "line " << iLine << ": 32-bit " << g << "\n__int128 " << w;
		}
	}
	EXPECT_GT(iLine, 60000);
	std::string rest;
	EXPECT_FALSE(iDiffering == 0 && std::getline(got, rest)) << "more lines than __int128's: " << rest;
}
