// This build's 128-bit integer, Int128Emulated compiled for 32-bit x86
// (there is no __int128 here), on the operands of the 64-bit suite's tests:
// every result written into int128.txt in the current folder, which the
// 64-bit suite holds against the compiler's own __int128 there
// (Linux32Int128 in tests/test_int128.cpp).

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <type_traits>

#include "Int128.h"
#include "int128_cases.h"

static_assert(std::is_same<Int128, Int128Emulated>::value, "the tracers' 128-bit integer is the emulated one here");

TEST(Linux32Int128, Transcript)
{
	const std::string s = keytest::emulatedInt128Transcript();
	FILE *fp = fopen("int128.txt", "wb");
	ASSERT_NE(fp, nullptr);
	EXPECT_EQ(fwrite(s.data(), 1, s.size(), fp), s.size());
	EXPECT_EQ(fclose(fp), 0);
}
