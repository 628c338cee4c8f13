/*
 * Exercises matrix from zeroed construction through file output, arithmetic, copying and resizing,
 * then the free functions on float arrays. Refused sizes and unwritable paths come back as 0,
 * while bad indices and mismatched shapes must end the process on an assertion. Values are mostly
 * small whole numbers or binary fractions, so exact comparison works.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <string>

#include "matrix.h"
#include "test_util.h"

namespace
{

TEST(Matrix, HoldsZerosAndWritesRows)
{
	keytest::TempDir dir;
	matrix m(2, 3);
	ASSERT_EQ(m.Rows(), 2);
	ASSERT_EQ(m.Cols(), 3);
	for (int r = 0; r < 2; r++)
	{
		EXPECT_EQ(m.RowPointers()[r], m.RowPointer(r));
		for (int c = 0; c < 3; c++)
			EXPECT_EQ(m(r, c), 0.0);
	}
	ASSERT_EQ(m.writeFile("m.txt"), 1);
	EXPECT_EQ(keytest::readFile("m.txt"), "0.000000\t0.000000\t0.000000\t\n0.000000\t0.000000\t0.000000\t\n");
	m(1, 2) = -1.5;
	EXPECT_EQ(m.RowPointer(1)[2], -1.5);
	EXPECT_EQ(m.writeFile(nullptr), 0);
	EXPECT_EQ(m.writeFile("no/such/m.txt"), 0);
}

TEST(Matrix, ArithmeticAndCopies)
{
	matrix a(2, 2);
	for (int r = 0; r < 2; r++)
		for (int c = 0; c < 2; c++)
			a(r, c) = 1.0;
	// Root of the summed squares: four ones give 2, four threes give 6.
	EXPECT_EQ(a.length(), 2.0);
	a.multiply_scalar(3.0);
	EXPECT_EQ(a.length(), 6.0);

	matrix b;
	b = a;
	ASSERT_EQ(b.Rows(), 2);
	// Distinct row storage means the write to b below cannot reach a.
	EXPECT_NE(b.RowPointer(0), a.RowPointer(0));
	b(0, 1) = 5.0;
	EXPECT_EQ(a(0, 1), 3.0);
	ASSERT_EQ(a.add_matrix(b), 1);
	EXPECT_EQ(a(0, 1), 8.0);
	EXPECT_EQ(a(1, 1), 6.0);
	matrix &bSelf = b; // self-assignment through a second name
	b = bSelf;
	EXPECT_EQ(b(0, 1), 5.0);
	matrix empty;
	b = empty;
	EXPECT_EQ(b.Rows(), 0);
	EXPECT_EQ(b.RowPointers(), nullptr);

	matrix c(2, 3), d(3, 2);
	// Each dot in the pattern matches whichever quote character the C library prints around the 0.
	EXPECT_DEATH(c.add_matrix(d), "Assertion .0. failed");
	EXPECT_DEATH(c(2, 0), "iRow < m_iRows");
	EXPECT_DEATH(c(0, -1), "iCol >= 0");
	EXPECT_DEATH(c.RowPointer(-1), "iRow >= 0");
}

TEST(Matrix, RefusesEmptyAndNegativeSizes)
{
	matrix m(3, 1);
	m(2, 0) = 4.0;
	// The last pair multiplies to 2^32, which does not fit a 32-bit int. Each refusal must leave
	// the old size and contents.
	const int sizes[][2] = {{0, 3}, {3, 0}, {-1, 2}, {65536, 65536}};
	for (const int *size : sizes)
	{
		EXPECT_EQ(m.new_data(size[0], size[1]), 0);
		EXPECT_EQ(m.Rows(), 3);
		EXPECT_EQ(m(2, 0), 4.0);
	}
	matrix none(0, 5);
	EXPECT_EQ(none.Rows(), 0);
	EXPECT_EQ(none.Cols(), 0);
	EXPECT_EQ(none.delete_data(), 1);
	ASSERT_EQ(m.new_data(1, 2), 1);
	EXPECT_EQ(m(0, 1), 0.0);
}

TEST(FloatVectors, SumsInFloatFromTheFirstElement)
{
	const float a[] = {1.0f, 2.0f, -3.0f}, b[] = {0.5f, 4.0f, 1.0f};
	// The differences 0.5, -2 and -4 are squared.
	EXPECT_EQ(vector_sqr_distance(a, b, 3), 0.25f + 4.0f + 16.0f);
	EXPECT_EQ(vector_dot_product(a, b, 3), 0.5f + 8.0f - 3.0f);
	EXPECT_EQ(vector_sqr_mag(a, 3), 14.0f);
	EXPECT_EQ(vector_dot_product(a, b, 0), 0.0f);

	EXPECT_NEAR(vector_normalized_dot_product(a, a, 3), 1.0f, 1e-7);
	const float c[] = {2.0f, 0.0f}, d[] = {1.0f, 1.0f}, zero[] = {0.0f, 0.0f};
	EXPECT_EQ(vector_normalized_dot_product(c, d, 2), (float)(2.0 / sqrt(8.0)));
	// A zero vector has no length to divide by, so 0/0 gives NaN.
	EXPECT_TRUE(isnan(vector_normalized_dot_product(c, zero, 2)));
}

} // namespace
