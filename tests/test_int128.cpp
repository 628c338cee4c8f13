// The 32-bit build's 128-bit integer against the compiler's own __int128:
// every operation the tracers use gives the same value, on the edge values
// of each magnitude and on many random ones, so that circles and lines are
// traced alike on every build.

#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <string>

#include "Int128.h"
#include "int128_cases.h"
#include "linux32_programs.h"
#include "program_run.h"
#include "test_util.h"

namespace
{

typedef __int128 Native;
typedef unsigned __int128 NativeUnsigned;

// The compiler's own __int128 whose sums, differences, products and
// negations are those of its unsigned type, which wrap as two's complement
// (the signed type's overflow is undefined): what the emulated type does.
struct Wrapping
{
	Native v;
	Wrapping(Native x = 0) : v(x) {}
	explicit operator long long() const { return (long long)v; }
	explicit operator long double() const { return (long double)v; }
	Wrapping operator-() const { return (Native)(-(NativeUnsigned)v); }
	Wrapping &operator+=(Wrapping b) { return *this = (Native)((NativeUnsigned)v + (NativeUnsigned)b.v); }
	Wrapping &operator-=(Wrapping b) { return *this = (Native)((NativeUnsigned)v - (NativeUnsigned)b.v); }
};
Wrapping operator+(Wrapping a, Wrapping b) { return a += b; }
Wrapping operator-(Wrapping a, Wrapping b) { return a -= b; }
Wrapping operator*(Wrapping a, Wrapping b) { return (Native)((NativeUnsigned)a.v * (NativeUnsigned)b.v); }
// Not asked of the most negative value over -1.
Wrapping operator/(Wrapping a, Wrapping b) { return a.v / b.v; }
Wrapping operator%(Wrapping a, Wrapping b) { return a.v % b.v; }
bool operator<(Wrapping a, Wrapping b) { return a.v < b.v; }
bool operator>(Wrapping a, Wrapping b) { return a.v > b.v; }
bool operator<=(Wrapping a, Wrapping b) { return a.v <= b.v; }
bool operator>=(Wrapping a, Wrapping b) { return a.v >= b.v; }
bool operator==(Wrapping a, Wrapping b) { return a.v == b.v; }
bool operator!=(Wrapping a, Wrapping b) { return a.v != b.v; }

Wrapping fromHalves(const keytest::Halves &h) { return (Native)(((NativeUnsigned)(uint64_t)h.hi << 64) | h.lo); }

keytest::Halves toHalves(Wrapping w) { return {(int64_t)(w.v >> 64), (uint64_t)w.v}; }

// Every result of the compiler's own __int128 on the operands.
const std::string &nativeTranscript()
{
	static const std::string s = keytest::int128Transcript<Wrapping>(fromHalves, toHalves);
	return s;
}

} // namespace

// Every operation (int128_cases.h: sums and products, which wrap as two's
// complement, quotients, comparisons, conversions, and the mixes with the
// 64-bit ints the tracers pass) gives what __int128 gives.
TEST(Int128Emulated, EveryOperationAsTheCompilersOwn)
{
	const std::string want = nativeTranscript();
	EXPECT_GT(std::count(want.begin(), want.end(), '\n'), 60000);
	keytest::expectSameLines(keytest::emulatedInt128Transcript(), want, "emulated", "__int128");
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
	ASSERT_TRUE(o.bExited && o.iStatus == 0) << keytest::describe(o) << "\n" << o.out;
	keytest::expectSameLines(keytest::readFile("int128.txt"), nativeTranscript(), "32-bit", "__int128");
}
