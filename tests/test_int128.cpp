// The 32-bit build's 128-bit integer against the compiler's own __int128:
// every operation the tracers use gives the same value, on the edge values
// of each magnitude and on many random ones, so that circles and lines are
// traced alike on every build.

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <random>
#include <string>
#include <vector>

#include "Int128.h"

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

// Values about 0 and about every power of two where a half or the 64-bit
// fast paths end (2^31, 2^32, 2^63, 2^64, 2^96, 2^127), of both signs, and
// random values of random bit lengths.
std::vector<Native> values()
{
	std::vector<Native> v;
	for (int iBits : {0, 31, 32, 62, 63, 64, 65, 96, 126, 127})
		for (int d = -2; d <= 2; d++)
		{
			const NativeUnsigned p = (NativeUnsigned)1 << iBits;
			v.push_back((Native)(p + (NativeUnsigned)(Native)d));
			v.push_back((Native)(-p - (NativeUnsigned)(Native)d));
		}
	std::mt19937_64 rng(61);
	for (int i = 0; i < 150; i++)
	{
		const int iBits = (int)(rng() % 128);
		Native x = (Native)(((NativeUnsigned)rng() << 64) | rng());
		x = iBits == 0 ? 0 : (Native)((NativeUnsigned)x >> (128 - iBits));
		v.push_back(rng() % 2 ? x : -x);
	}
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
	std::mt19937_64 rng(32);
	for (int i = 0; i < 20000; i++)
	{
		const long long k = (long long)(rng() >> (2 + rng() % 62)) * (rng() % 2 ? 1 : -1);
		const long long m = (long long)(rng() >> (2 + rng() % 62)) * (rng() % 2 ? 1 : -1);
		const Int128Emulated e = 2 * (Int128Emulated)k * k + (Int128Emulated)m * (m - 8) - 16;
		const Native n = 2 * (Native)k * k + (Native)m * (m - 8) - 16;
		EXPECT_TRUE(native(e) == n) << k << " " << m;
		if (m > 0)
		{
			EXPECT_TRUE(native(e / m) == n / m && native(e % m) == n % m && (e < 0) == (n < 0)) << k << " " << m;
		}
	}
}
