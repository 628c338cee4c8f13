#include <gtest/gtest.h>

#include <math.h>

#include "Binomial.h"
#include "FishersExactTest.h"
#include "test_util.h"

namespace
{

TEST(Binomial, FactorialsCombinationsAndTails)
{
	keytest::TempDir dir;
	EXPECT_EQ(factorial_150(0), 1.0);
	EXPECT_EQ(factorial_150(-3), 1.0);
	EXPECT_EQ(factorial_150(5), 120.0);
	double d150 = factorial_150(150);
	EXPECT_TRUE(isfinite(d150));
	EXPECT_NEAR(d150 / tgamma(151.0), 1.0, 1e-12);
	EXPECT_EQ(combination_150(5, 2), 10.0);
	EXPECT_EQ(combination_150(7, 0), 1.0);
	EXPECT_NEAR(combination_150(150, 75) / exp(lgamma(151.0) - 2 * lgamma(76.0)), 1.0, 1e-10);

	struct Case
	{
		double p, q;
		int iD0, iD1;
		double dExpected;
	} cases[] = {
		{0.5, 0.5, 1, 1, 0.75},           // p == iD0 / iN: right tail T(2) + T(1)
		{0.5, 0.5, 0, 1, 0.5},            // left tail T(0)
		{0.5, 1.0, 0, 2, 1.0},            // q is used as given, not 1 - p
		{0.2, 0.8, 3, 7, 0.3222004736},   // right tail: P(X >= 3) of B(10, 0.2)
		{0.5, 0.5, 2, 8, 56.0 / 1024.0},  // left tail: P(X <= 2) of B(10, 0.5)
	};
	for (const Case &t : cases)
		EXPECT_NEAR(cumm_binomial_p_value(t.p, t.q, t.iD0, t.iD1), t.dExpected, 1e-10)
			<< t.p << " " << t.q << " " << t.iD0 << " " << t.iD1;
}

TEST(Binomial, PreconditionsAreAsserted)
{
	keytest::TempDir dir;
	EXPECT_DEATH(factorial_150(151), "iN <= 150");
	EXPECT_DEATH(combination_150(3, -1), "iK >= 0");
	EXPECT_DEATH(combination_150(3, 4), "iK <= iN");
	EXPECT_DEATH(combination_150(151, 4), "iN <= 150");
	EXPECT_DEATH(cumm_binomial_p_value(0.5, 0.5, -1, 2), "iD0 >= 0");
	EXPECT_DEATH(cumm_binomial_p_value(0.5, 0.5, 0, 0), "iN > 0");
	EXPECT_DEATH(cumm_binomial_p_value(0.5, 0.5, 100, 51), "iN <= 150");
}

TEST(FishersExact, ExactValuesAndOneSidedPValues)
{
	keytest::TempDir dir;
	FishersExactTest fet;
	EXPECT_EQ(fet.Init(20), 1);
	struct Case
	{
		int a11, a12, a21, a22;
		float fExact, fOneSided;
	} cases[] = {
		{1, 0, 0, 1, 0.5f, 0.5f},
		{3, 1, 1, 3, 16.0f / 70.0f, 17.0f / 70.0f},
		{0, 0, 0, 0, 1.0f, 1.0f},
		{2, 0, 0, 0, 1.0f, 1.0f},                 // one-row table: both walks give 1
		{0, 4, 4, 0, 1.0f / 70.0f, 1.0f / 70.0f}, // the negative tail holds only itself
	};
	for (const Case &t : cases)
	{
		EXPECT_NEAR(fet.ExactValue(t.a11, t.a12, t.a21, t.a22), t.fExact, 1e-6) << t.a11 << t.a12 << t.a21 << t.a22;
		EXPECT_NEAR(fet.OneSidedPValue(t.a11, t.a12, t.a21, t.a22), t.fOneSided, 1e-6)
			<< t.a11 << t.a12 << t.a21 << t.a22;
	}
	EXPECT_EQ(fet.m_vecLogFactorial.size(), 21u);

	// A table beyond the prepared size grows the table: the same values as
	// after Init with its total, and nothing read outside.
	FishersExactTest small, exact;
	small.Init(4);
	exact.Init(12);
	EXPECT_EQ(small.ExactValue(5, 2, 1, 4), exact.ExactValue(5, 2, 1, 4));
	EXPECT_EQ(small.m_vecLogFactorial.size(), 13u);
	FishersExactTest empty;
	EXPECT_EQ(empty.OneSidedPValue(5, 2, 1, 4), exact.OneSidedPValue(5, 2, 1, 4));

	EXPECT_DEATH(fet.ExactValue(1, -1, 0, 0), "a12 >= 0");
	EXPECT_DEATH(fet.OneSidedPValue(1, 0, 0, -2), "a22 >= 0");
}

} // namespace
