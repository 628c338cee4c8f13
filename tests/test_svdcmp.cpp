#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <math.h>
#include <stdlib.h>

#include <vector>

#include "svdcmp.h"
#include "test_util.h"

namespace
{

// A matrix of doubles behind row pointers; with iBase 1 the rows and the
// pointer array carry an unused element 0, as the 1-based routine expects.
class RowMatrix
{
  public:
	RowMatrix(int rows, int cols, int iBase = 0)
		: m_rows(rows), m_cols(cols), m_base(iBase), m_data((size_t)(rows + iBase) * (cols + iBase), -7.0),
		  m_ptrs(rows + iBase)
	{
		for (int r = 0; r < rows + iBase; r++)
			m_ptrs[r] = &m_data[(size_t)r * (cols + iBase)];
	}
	double **rows() { return m_ptrs.data(); }
	// Element (r, c), 0-based whatever the base.
	double &at(int r, int c) { return m_ptrs[r + m_base][c + m_base]; }
	void set(const std::vector<double> &rowMajor)
	{
		for (int r = 0; r < m_rows; r++)
			for (int c = 0; c < m_cols; c++)
				at(r, c) = rowMajor[(size_t)r * m_cols + c];
	}
	// Element 0 of the pointer array's first row and of every row.
	bool paddingUntouched()
	{
		if (!m_base)
			return true;
		for (int c = 0; c <= m_cols; c++)
			if (m_ptrs[0][c] != -7.0)
				return false;
		for (int r = 1; r <= m_rows; r++)
			if (m_ptrs[r][0] != -7.0)
				return false;
		return true;
	}

  private:
	int m_rows, m_cols, m_base;
	std::vector<double> m_data;
	std::vector<double *> m_ptrs;
};

std::vector<double> randomMatrix(int m, int n, unsigned seed)
{
	srand(seed);
	std::vector<double> a((size_t)m * n);
	for (double &x : a)
		x = rand() / (double)RAND_MAX * 2.0 - 1.0;
	return a;
}

// U * diag(w) * V^T == A, U^T U == I, V^T V == I and w >= 0.
void expectDecomposition(const std::vector<double> &A, int m, int n, const std::vector<double> &U,
						 const std::vector<double> &w, const std::vector<double> &V, int iOrthonormalU)
{
	for (int j = 0; j < n; j++)
		EXPECT_GE(w[j], 0.0);
	for (int r = 0; r < m; r++)
		for (int c = 0; c < n; c++)
		{
			double s = 0;
			for (int k = 0; k < n; k++)
				s += U[(size_t)r * n + k] * w[k] * V[(size_t)c * n + k];
			EXPECT_NEAR(s, A[(size_t)r * n + c], 1e-12) << r << "," << c;
		}
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++)
		{
			double sv = 0, su = 0;
			for (int k = 0; k < n; k++)
				sv += V[(size_t)k * n + i] * V[(size_t)k * n + j];
			for (int k = 0; k < m; k++)
				su += U[(size_t)k * n + i] * U[(size_t)k * n + j];
			EXPECT_NEAR(sv, i == j ? 1.0 : 0.0, 1e-12);
			if (iOrthonormalU)
			{
				EXPECT_NEAR(su, i == j ? 1.0 : 0.0, 1e-12);
			}
		}
}

// The n x n product of the row-major n x k matrix X and k x n matrix Y is
// the identity.
void expectIdentityProduct(const std::vector<double> &X, const std::vector<double> &Y, int n, int k)
{
	for (int r = 0; r < n; r++)
		for (int c = 0; c < n; c++)
		{
			double s = 0;
			for (int i = 0; i < k; i++)
				s += X[(size_t)r * k + i] * Y[(size_t)i * n + c];
			EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-12) << r << "," << c;
		}
}

// Runs the 0-based (base 0) or 1-based (base 1) routine; returns its result
// (always 0 for the 0-based one, which exits on failure).
int decompose(std::vector<double> A, int m, int n, int iBase, std::vector<double> &U, std::vector<double> &w,
			  std::vector<double> &V, int iLimit = 1000)
{
	RowMatrix a(m, n, iBase), v(n, n, iBase);
	a.set(A);
	std::vector<double> wb(n + iBase, -7.0);
	int iResult = 0;
	if (iBase == 0)
		svdcmp_iterations(a.rows(), m, n, wb.data(), v.rows(), iLimit);
	else
	{
		iResult = _kelpNRsvdcmp(a.rows(), m, n, wb.data(), v.rows());
		EXPECT_TRUE(a.paddingUntouched());
		EXPECT_TRUE(v.paddingUntouched());
		EXPECT_EQ(wb[0], -7.0);
	}
	U.assign((size_t)m * n, 0);
	V.assign((size_t)n * n, 0);
	w.assign(wb.begin() + iBase, wb.end());
	for (int r = 0; r < m; r++)
		for (int c = 0; c < n; c++)
			U[(size_t)r * n + c] = a.at(r, c);
	for (int r = 0; r < n; r++)
		for (int c = 0; c < n; c++)
			V[(size_t)r * n + c] = v.at(r, c);
	return iResult;
}

// Diagonal inputs need no sweep: the values come out in the diagonal's order
// with the signs of U and V fixed by each entry's sign (a zero entry leaves
// both at +1). Also with limit 1, which allows no sweep at all.
TEST(Svdcmp, DiagonalMatricesInBothForms)
{
	keytest::TempDir dir;
	struct Case
	{
		int m, n;
		std::vector<double> diag;
	} cases[] = {
		{3, 3, {1, 1, 1}},
		{4, 4, {2, -3, 0, 0.5}},
		{4, 3, {0, 0, 0}}, // zero matrix with extra rows
		{1, 1, {-4}},
	};
	for (const Case &t : cases)
		for (int iBase = 0; iBase <= 1; iBase++)
			for (int iLimit : {1, 30})
			{
				if (iBase == 1 && iLimit == 1)
					continue;
				std::vector<double> A((size_t)t.m * t.n, 0.0);
				for (int i = 0; i < t.n; i++)
					A[(size_t)i * t.n + i] = t.diag[i];
				std::vector<double> U, w, V;
				ASSERT_EQ(decompose(A, t.m, t.n, iBase, U, w, V, iLimit), 0);
				for (int i = 0; i < t.n; i++)
				{
					double d = t.diag[i];
					EXPECT_EQ(w[i], fabs(d)) << i;
					EXPECT_EQ(U[(size_t)i * t.n + i], d == 0 ? 1.0 : -1.0) << i;
					EXPECT_EQ(V[(size_t)i * t.n + i], d > 0 ? -1.0 : 1.0) << i;
					for (int j = 0; j < t.n; j++)
					{
						if (j != i)
						{
							EXPECT_EQ(U[(size_t)i * t.n + j], 0.0);
							EXPECT_EQ(V[(size_t)i * t.n + j], 0.0);
						}
					}
				}
				for (int r = t.n; r < t.m; r++)
					for (int c = 0; c < t.n; c++)
						EXPECT_EQ(U[(size_t)r * t.n + c], 0.0);
			}
}

// Random matrices are rebuilt from U * W * V^T, with orthonormal factors, by
// both forms; the 1-based form also takes m < n (U then has n - m zero
// columns of zero weight). A column copied from column 0 makes the matrix
// rank-deficient, which takes the cancellation of a negligible value.
TEST(Svdcmp, RandomMatricesAreRebuilt)
{
	keytest::TempDir dir;
	struct Case
	{
		int m, n, iBase, iCopyOfColumn0;
	} cases[] = {{5, 3, 0, -1}, {6, 6, 0, -1}, {30, 20, 0, -1}, {6, 4, 0, 3},
				 {5, 3, 1, -1}, {6, 6, 1, -1}, {3, 5, 1, -1}, {6, 4, 1, 3}};
	for (const Case &t : cases)
	{
		std::vector<double> A = randomMatrix(t.m, t.n, 11 + t.m * 7 + t.n), U, w, V;
		if (t.iCopyOfColumn0 >= 0)
			for (int r = 0; r < t.m; r++)
				A[(size_t)r * t.n + t.iCopyOfColumn0] = A[(size_t)r * t.n];
		ASSERT_EQ(decompose(A, t.m, t.n, t.iBase, U, w, V), 0);
		SCOPED_TRACE(::testing::Message() << t.m << "x" << t.n << " base " << t.iBase);
		expectDecomposition(A, t.m, t.n, U, w, V, t.m >= t.n);
		if (t.m < t.n)
		{
			int iZeros = 0;
			for (double x : w)
				iZeros += x == 0.0;
			EXPECT_EQ(iZeros, t.n - t.m);
		}
	}
}

TEST(Svdcmp, ReorderDescendingMovesTheColumnsOfV)
{
	keytest::TempDir dir;
	double w[3] = {1, 3, -3};
	RowMatrix v(3, 3);
	v.set({0, 1, 2, 10, 11, 12, 20, 21, 22});
	reorder_descending(99, 3, w, v.rows());
	EXPECT_EQ(w[0], 3);
	EXPECT_EQ(w[1], -3);
	EXPECT_EQ(w[2], 1);
	// Old columns 1, 2, 0 in this order.
	for (int r = 0; r < 3; r++)
	{
		EXPECT_EQ(v.at(r, 0), r * 10 + 1);
		EXPECT_EQ(v.at(r, 1), r * 10 + 2);
		EXPECT_EQ(v.at(r, 2), r * 10 + 0);
	}

	// On a real decomposition: values descending, V's columns follow them.
	std::vector<double> A = randomMatrix(7, 5, 3), U, wd, V;
	decompose(A, 7, 5, 0, U, wd, V);
	RowMatrix v2(5, 5);
	v2.set(V);
	std::vector<double> ws = wd;
	reorder_descending(7, 5, ws.data(), v2.rows());
	for (int i = 0; i < 5; i++)
	{
		if (i > 0)
		{
			EXPECT_GE(ws[i - 1], ws[i]);
		}
		int iOld = -1;
		for (int j = 0; j < 5; j++)
			if (wd[j] == ws[i])
				iOld = j;
		ASSERT_GE(iOld, 0);
		for (int r = 0; r < 5; r++)
			EXPECT_EQ(v2.at(r, i), V[(size_t)r * 5 + iOld]);
	}
}

TEST(Svdcmp, FailuresEndTheProgramWithStatusOne)
{
	keytest::TempDir dir;
	const char *pcPrefix = "Numerical Recipes run-time error...\n";
	RowMatrix a(2, 3), v(3, 3);
	std::vector<double> w(3);
	a.set(randomMatrix(2, 3, 1));
	EXPECT_EXIT(svdcmp(a.rows(), 2, 3, w.data(), v.rows()), ::testing::ExitedWithCode(1),
				::testing::HasSubstr(std::string(pcPrefix) +
									 "SVDCMP: Matrix A must be augmented with extra rows of zeros. "
									 "...now exiting to system...\n"));

	// A full matrix needs sweeps; limit 1 allows none.
	RowMatrix b(3, 3);
	b.set(randomMatrix(3, 3, 2));
	EXPECT_EXIT(svdcmp_iterations(b.rows(), 3, 3, w.data(), v.rows(), 1), ::testing::ExitedWithCode(1),
				::testing::HasSubstr(std::string(pcPrefix) +
									 "No convergence in 1 SVDCMP iterations. ...now exiting to system...\n"));

	// Not-a-number and infinite entries never converge; the search for a
	// split stays inside the arrays (checked by the sanitizer build).
	for (double bad : {NAN, INFINITY})
	{
		std::vector<double> A = randomMatrix(4, 3, 5);
		A[4] = bad;
		RowMatrix c(4, 3);
		c.set(A);
		EXPECT_EXIT(svdcmp(c.rows(), 4, 3, w.data(), v.rows()), ::testing::ExitedWithCode(1),
					::testing::HasSubstr("No convergence in 30 SVDCMP iterations."));
		std::vector<double> U, wk, V;
		EXPECT_EQ(decompose(A, 4, 3, 1, U, wk, V), 1);
		std::vector<double> Uo(12, 5.0), Wo(3, 5.0), Vo(9, 5.0);
		EXPECT_EQ(kelpSVD(Uo.data(), Wo.data(), Vo.data(), A.data(), 4, 3), 1);
		EXPECT_EQ(Uo, std::vector<double>(12, 5.0));
		EXPECT_EQ(Wo, std::vector<double>(3, 5.0));
		EXPECT_EQ(Vo, std::vector<double>(9, 5.0));
	}
}

TEST(Svdcmp, RowMajorWrappers)
{
	keytest::TempDir dir;
	// kelpSVD takes m < n and gives what the 1-based routine gives.
	std::vector<double> A = randomMatrix(3, 5, 9), U(15), W(5), V(25), U1, W1, V1;
	ASSERT_EQ(kelpSVD(U.data(), W.data(), V.data(), A.data(), 3, 5), 0);
	decompose(A, 3, 5, 1, U1, W1, V1);
	EXPECT_EQ(U, U1);
	EXPECT_EQ(W, W1);
	EXPECT_EQ(V, V1);
	EXPECT_EQ(kelpSVD(U.data(), W.data(), V.data(), A.data(), 0, 5), 1);

	// Invertible square matrix: the inverse.
	std::vector<double> S = randomMatrix(4, 4, 4), P(16);
	ASSERT_EQ(kelpPseudoInverse(P.data(), S.data(), 4, 4), 0);
	expectIdentityProduct(S, P, 4, 4);

	// Tall matrix of full column rank: P * A is the identity on its range.
	std::vector<double> T = randomMatrix(6, 3, 6), Q(18);
	ASSERT_EQ(kelpPseudoInverse(Q.data(), T.data(), 6, 3), 0);
	expectIdentityProduct(Q, T, 3, 6);

	// A repeated row leaves a zero singular value: refused, P untouched;
	// likewise m < n, whose extra values are 0.
	std::vector<double> R = S;
	for (int c = 0; c < 4; c++)
		R[12 + c] = R[c];
	std::vector<double> P2(16, 3.0);
	EXPECT_EQ(kelpPseudoInverse(P2.data(), R.data(), 4, 4), 1);
	EXPECT_EQ(P2, std::vector<double>(16, 3.0));
	std::vector<double> P3(15, 3.0);
	EXPECT_EQ(kelpPseudoInverse(P3.data(), A.data(), 3, 5), 1);
	EXPECT_EQ(P3, std::vector<double>(15, 3.0));
}

} // namespace
