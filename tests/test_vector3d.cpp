/*
 * Checks vector and matrix helpers, rotations built from vectors, and a singular value
 * decomposition with its sort, using hand-worked values and properties that must hold for random
 * input. The random tests call srand with a fixed seed before frand, so one C library repeats the
 * same inputs. SvdArrays keeps the decomposition's arrays between guard words: its constructor
 * copies the input, run replaces that copy with U and fills w and v, and sort then reorders w and
 * v.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "Vector3D.h"

namespace
{

// Element i is row i / 3, column i % 3, so 5 means m[1][2]. The default tolerance of 0 demands
// equal values.
void expectMat3(const float m[3][3], const float (&expect)[9], float tol = 0)
{
	for (int i = 0; i < 9; i++)
		EXPECT_NEAR(m[i / 3][i % 3], expect[i], tol) << "element " << i;
}

// Expands along the first row. The sign matters to expectRotation, because a mirror also has
// orthonormal rows but a determinant of -1.
float det3(const float m[3][3])
{
	return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
		   m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// R R^T == I and det R == +1.
void expectRotation(const float *r9, float tol)
{
	float R[3][3];
	memcpy(R, r9, sizeof(R));
	float P[3][3];
	// The second factor is transposed, so P[i][j] is the dot product of rows i and j of R: 1 on
	// the diagonal and 0 elsewhere for orthonormal rows.
	mult_3x3_trasposed_matrix<float, float>(R, R, P);
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			EXPECT_NEAR(P[i][j], i == j ? 1.0f : 0.0f, tol);
	EXPECT_NEAR(det3(R), 1.0f, tol);
}

// Both ends can occur: rand() == 0 gives lo and RAND_MAX gives hi. The sequence depends on the
// last srand, so adding a call shifts every later draw.
float frand(float lo, float hi) { return lo + (hi - lo) * (float)rand() / (float)RAND_MAX; }

TEST(Vector3D, VectorOperations)
{
	float a[3] = {1, 1, 1}, b[3] = {3, 2, 1}, out[3];
	vec3D_diff_3d(a, b, out); // second minus first
	EXPECT_EQ(out[0], 2);
	EXPECT_EQ(out[1], 1);
	EXPECT_EQ(out[2], 0);
	vec3D_summ_3d(a, b, out);
	EXPECT_EQ(out[0], 4);
	EXPECT_EQ(out[2], 2);
	EXPECT_EQ(vec3D_dot_3d(a, b), 6);
	// The difference is (2, 1, 0), so the distance is sqrt(4 + 1 + 0).
	EXPECT_FLOAT_EQ(vec3D_dist_3d(a, b), sqrtf(5));

	float ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0};
	vec3D_cross_3d(ex, ey, out);
	EXPECT_EQ(out[0], 0);
	EXPECT_EQ(out[1], 0);
	EXPECT_EQ(out[2], 1);
	// Swapping the operands flips the sign, which pins the right-handed order that the frames
	// below rely on.
	vec3D_cross_3d(ey, ex, out);
	EXPECT_EQ(out[2], -1);

	float v[3] = {3, 4, 0};
	EXPECT_EQ(vec3D_mag(v), 5);
	float zero[3] = {0, 0, 0};
	EXPECT_EQ(vec3D_mag(zero), 0);
}

TEST(Vector3D, NormaliseDegenerateAndPlain)
{
	float v0[3] = {0, 0, 0};
	// A zero vector has no direction to keep; the result is the unit x axis, so callers still
	// receive length 1 and no division by zero.
	vec3D_norm_3d(v0);
	EXPECT_EQ(v0[0], 1);
	EXPECT_EQ(v0[1], 0);
	EXPECT_EQ(v0[2], 0);

	float v1[3] = {0, 0, 2};
	vec3D_norm_3d(v1);
	EXPECT_EQ(v1[0], 0);
	EXPECT_EQ(v1[1], 0);
	EXPECT_EQ(v1[2], 1);

	float v2[3] = {1, -2, 2};
	vec3D_norm_3d(v2);
	// The length is sqrt(1 + 4 + 4) = 3, so each component is divided by 3 and keeps its sign.
	EXPECT_NEAR(v2[0], 1.0f / 3, 1e-7);
	EXPECT_NEAR(v2[1], -2.0f / 3, 1e-7);
	EXPECT_NEAR(vec3D_mag(v2), 1.0f, 1e-7);
}

TEST(Vector3D, MatrixProducts)
{
	float A[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}};
	float B[3][3] = {{2, 0, 1}, {1, 3, 0}, {0, 1, 4}};
	float C[3][3];
	mult_3x3_matrix<float, float>(A, B, C);
	// The first entry is row (1, 2, 3) of A times column (2, 1, 0) of B: 2 + 2 + 0 = 4.
	expectMat3(C, {4, 9, 13, 13, 21, 28, 22, 34, 47});
	mult_3x3_trasposed_matrix<float, float>(A, B, C);
	// Here B is transposed, so the first entry uses its row (2, 0, 1): 2 + 0 + 3 = 5. B is not
	// symmetric, so mixing up the two products would show.
	expectMat3(C, {5, 7, 14, 14, 19, 29, 24, 31, 48});
	transpose_3x3<float, float>(A, C);
	expectMat3(C, {1, 4, 7, 2, 5, 8, 3, 6, 10});

	float v[3] = {1, -1, 2}, out[3], outD[3];
	mult_3x3<float, float>(A, v, out);
	EXPECT_EQ(out[0], 5);
	EXPECT_EQ(out[1], 11);
	EXPECT_EQ(out[2], 19);
	mult_3x3<float, double>(A, v, outD);
	// The second type argument does not change the output type, which is still float. These small
	// integers are exact in either type, so the bytes must agree.
	EXPECT_EQ(memcmp(out, outD, sizeof(out)), 0);

	float M[16] = {1, 0, 0, 10, 0, 2, 0, 20, 0, 0, 3, 30, 0, 0, 0, 1};
	// The last 1 of p brings in the fourth column of M as a translation, as in 2 * 1 + 20 = 22.
	float p[4] = {1, 1, 1, 1}, q[4];
	mult_4x4_vector(M, p, q);
	EXPECT_EQ(q[0], 11);
	EXPECT_EQ(q[1], 22);
	EXPECT_EQ(q[2], 33);
	EXPECT_EQ(q[3], 1);
}

TEST(Vector3D, Invert)
{
	float D[3][3] = {{2, 0, 0}, {0, 4, 0}, {0, 0, 8}}, Di[3][3];
	invert_3x3<float, double>(D, Di);
	// The entries are powers of two, whose reciprocals are exact in float, so no tolerance is
	// needed.
	expectMat3(Di, {0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f});
	invert_3x3<float, float>(D, Di);
	expectMat3(Di, {0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f});

	float A[3][3] = {{1, 2, 3}, {0, 1, 4}, {5, 6, 0}}, Ai[3][3], P[3][3];
	invert_3x3<float, double>(A, Ai);
	// The determinant is -24 + 40 - 15 = 1, so the true inverse has whole-number entries and only
	// rounding is allowed for.
	expectMat3(Ai, {-24, 18, 5, 20, -15, -4, -5, 4, 1}, 1e-5f);
	mult_3x3_matrix<float, float>(A, Ai, P);
	expectMat3(P, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1e-5f);

	// Two equal rows: no test for singularity, the entries are not finite.
	float S[3][3] = {{1, 2, 3}, {1, 2, 3}, {0, 1, 5}}, Si[3][3];
	// The determinant is 7 - 10 + 3 = 0, so dividing by it yields infinities or NaNs; a caller has
	// to rule out singular input or check the result.
	invert_3x3<float, double>(S, Si);
	bool bAllFinite = true;
	for (int i = 0; i < 9; i++)
		bAllFinite = bAllFinite && isfinite(Si[i / 3][i % 3]);
	EXPECT_FALSE(bAllFinite);
}

TEST(Vector3D, EulerRotations)
{
	srand(7);
	for (int iTrial = 0; iTrial < 200; iTrial++)
	{
		float a[3] = {frand(-1, 1), frand(-1, 1), frand(-1, 1)};
		float b[3] = {frand(-1, 1), frand(-1, 1), frand(-1, 1)};
		float c[3] = {frand(-1, 1), frand(-1, 1), frand(-1, 1)};
		float R[9];
		// The three vectors are neither unit length nor perpendicular, yet the result must be a
		// proper rotation.
		vec3D_euler_rotation(a, b, c, R);
		expectRotation(R, 2e-6f);

		// Two random orthonormal frames (u, v, n = u x v).
		float uA[3] = {frand(-1, 1), frand(-1, 1), frand(-1, 1)}, tA[3] = {frand(-1, 1), frand(-1, 1), frand(-1, 1)};
		float uB[3] = {frand(-1, 1), frand(-1, 1), frand(-1, 1)}, tB[3] = {frand(-1, 1), frand(-1, 1), frand(-1, 1)};
		float nA[3], vA[3], nB[3], vB[3];
		vec3D_norm_3d(uA);
		// tA only picks a plane through uA. The normal is scaled to length 1, and n x u then needs
		// no scaling, since n and u are perpendicular unit vectors.
		vec3D_cross_3d(uA, tA, nA);
		vec3D_norm_3d(nA);
		vec3D_cross_3d(nA, uA, vA);
		vec3D_norm_3d(uB);
		vec3D_cross_3d(uB, tB, nB);
		vec3D_norm_3d(nB);
		vec3D_cross_3d(nB, uB, vB);
		float R7[9];
		// The seven-argument form leaves its output alone for degenerate normals, so the 99s make
		// an early return fail the rotation check.
		for (int i = 0; i < 9; i++)
			R7[i] = 99;
		vec3D_euler_rotation(uA, vA, nA, uB, vB, nB, R7);
		expectRotation(R7, 2e-6f);
	}

	// Angles 0: the identity. Third components of a and b zero give gamma = 0,
	// c along x gives alpha = beta = 0.
	float a0[3] = {0, 0, 0}, c0[3] = {1, 0, 0}, R[9];
	vec3D_euler_rotation(a0, a0, c0, R);
	float I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
	for (int i = 0; i < 9; i++)
		EXPECT_EQ(R[i], I[i]);
}

TEST(Vector3D, EulerSevenArgumentDegenerateFramesLeaveOutput)
{
	// Both frames share u and v, so the normals alone decide the outcome.
	float u[3] = {1, 0, 0}, v[3] = {0, 1, 0};
	struct Case
	{
		float nA[3];
		float nB[3];
	} cases[] = {
		{{0, 0, 1}, {0, 0, 1}},  // equal normals
		{{0, 0, 1}, {0, 0, -1}}, // opposite normals
		{{0, 0, 2}, {0, 0, 3}},  // parallel, dot not +-1: zero cross product
		{{0, 0, 0}, {0, 1, 0}},  // zero normal
	};
	for (Case &cs : cases)
	{
		float out[9];
		for (int i = 0; i < 9; i++)
			out[i] = 42;
		// Parallel or zero normals have a zero cross product and so give no axis to turn about.
		// The output must stay wholly unwritten, so a caller should preset it.
		vec3D_euler_rotation(u, v, cs.nA, u, v, cs.nB, out);
		for (int i = 0; i < 9; i++)
			EXPECT_EQ(out[i], 42);
	}
}

// ---- decomposition ----

// Guard words around every array the decomposition writes, to catch stray
// accesses in a normal build.
template <int N> struct SvdArrays
{
	// The float arrays follow one another in declaration order, so an index slightly out of range
	// lands in a neighbouring guard. Moving a member would lose that; stray reads are not noticed.
	float g0[8];
	float a[N][N];
	float g1[8];
	float w[N];
	float g2[8];
	float v[N][N];
	float g3[8];

	explicit SvdArrays(const float *pfA)
	{
		for (int i = 0; i < 8; i++)
			g0[i] = g1[i] = g2[i] = g3[i] = 12345.0f;
		memcpy(a, pfA, sizeof(a));
		// The -7 marks outputs that a run fails to set: it can be neither a singular value nor an
		// entry of an orthonormal matrix.
		for (int i = 0; i < N; i++)
			w[i] = -7;
		for (int i = 0; i < N * N; i++)
			v[i / N][i % N] = -7;
	}
	bool guardsIntact() const
	{
		// A NaN written over a guard is caught too, because NaN compares unequal to everything.
		for (int i = 0; i < 8; i++)
			if (g0[i] != 12345.0f || g1[i] != 12345.0f || g2[i] != 12345.0f || g3[i] != 12345.0f)
				return false;
		return true;
	}
	void run() { SingularValueDecomp<float, N, N>(a, w, v); }
	// The columns of a are not passed, so after sorting they may no longer pair with w and v; any
	// reconstruction must come before this.
	void sort() { SortEigenDecomp<float, N>(w, v); }
};

TEST(SingularValueDecomp, DiagonalZeroAndIdentity)
{
	struct Case
	{
		const char *name;
		float a[9];
		float w[3];
		// A decomposition leaves the sign of a column free, so these -1 entries pin the signs this
		// implementation gives, not a mathematical need.
		float v[9];
		float wSorted[3];
		// For diag(1,3,2) the values move to 3, 2, 1, so old columns 1, 2 and 0 of v become
		// columns 0, 1 and 2.
		float vSorted[9];
	} cases[] = {
		{"diag(1,3,2)",
		 {1, 0, 0, 0, 3, 0, 0, 0, 2},
		 {1, 3, 2},
		 {-1, 0, 0, 0, -1, 0, 0, 0, -1},
		 {3, 2, 1},
		 {0, 0, -1, -1, 0, 0, 0, -1, 0}},
		{"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
		{"identity",
		 {1, 0, 0, 0, 1, 0, 0, 0, 1},
		 {1, 1, 1},
		 {-1, 0, 0, 0, -1, 0, 0, 0, -1},
		 {1, 1, 1},
		 {-1, 0, 0, 0, -1, 0, 0, 0, -1}},
	};
	for (const Case &cs : cases)
	{
		SCOPED_TRACE(cs.name);
		SvdArrays<3> s(cs.a);
		s.run();
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(s.w[i], cs.w[i]) << i;
		for (int i = 0; i < 9; i++)
			EXPECT_EQ(s.v[i / 3][i % 3], cs.v[i]) << i;
		s.sort();
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(s.w[i], cs.wSorted[i]) << i;
		for (int i = 0; i < 9; i++)
			EXPECT_EQ(s.v[i / 3][i % 3], cs.vSorted[i]) << i;
		EXPECT_TRUE(s.guardsIntact());
	}
}

// a == U diag(w) V^T with orthonormal U and V, w >= 0.
template <int N> void checkDecomposition(const float *pfA, float tol)
{
	SvdArrays<N> s(pfA);
	s.run();
	// A fatal failure leaves only this helper, and the calling test carries on with its next
	// matrix.
	ASSERT_TRUE(s.guardsIntact());
	for (int i = 0; i < N; i++)
		EXPECT_GE(s.w[i], 0);
	for (int r = 0; r < N; r++)
		for (int c = 0; c < N; c++)
		{
			double dRec = 0, dUU = 0, dVV = 0;
			for (int k = 0; k < N; k++)
			{
				// Both a and v hold their vectors as columns, and v is not transposed, hence
				// s.v[c][k]. Summing in double keeps the check's own rounding well below the
				// tolerance.
				dRec += (double)s.a[r][k] * s.w[k] * s.v[c][k];
				dUU += (double)s.a[k][r] * s.a[k][c];
				dVV += (double)s.v[k][r] * s.v[k][c];
			}
			EXPECT_NEAR(dRec, pfA[r * N + c], tol);
			EXPECT_NEAR(dUU, r == c ? 1 : 0, tol);
			EXPECT_NEAR(dVV, r == c ? 1 : 0, tol);
		}
	s.sort();
	for (int i = 0; i + 1 < N; i++)
		EXPECT_GE(s.w[i], s.w[i + 1]);
}

TEST(SingularValueDecomp, RandomMatricesReconstruct)
{
	srand(11);
	for (int iTrial = 0; iTrial < 100; iTrial++)
	{
		float a2[4], a3[9], a4[16], sym[9];
		for (float &f : a2)
			f = frand(-5, 5);
		for (float &f : a3)
			f = frand(-5, 5);
		for (float &f : a4)
			f = frand(-5, 5);
		// Symmetric positive semi-definite, as a structure tensor: G^T G.
		for (int r = 0; r < 3; r++)
			for (int c = 0; c < 3; c++)
				sym[r * 3 + c] = a3[r] * a3[c] + a3[3 + r] * a3[3 + c] + a3[6 + r] * a3[6 + c];
		checkDecomposition<2>(a2, 2e-5f);
		checkDecomposition<3>(a3, 5e-5f);
		checkDecomposition<4>(a4, 5e-5f);
		// Entries of G^T G can reach 3 * 25 = 75 where those of the other matrices stay within 5,
		// and the absolute tolerance grows accordingly.
		checkDecomposition<3>(sym, 2e-4f);
	}
	// Rank-deficient and repeated-value cases.
	float rank1[9] = {1, 2, 3, 2, 4, 6, 3, 6, 9};
	// The rows are 1, 2 and 3 times (1, 2, 3), so the exact singular values are 14, 0 and 0.
	checkDecomposition<3>(rank1, 1e-5f);
	float rep[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0};
	checkDecomposition<4>(rep, 1e-6f);
}

TEST(SingularValueDecomp, SymmetricTensorGivesEigenvectors)
{
	// Distinct eigenvalues 3 + sqrt(3), 4 and 3 - sqrt(3).
	float T[9] = {4, 1, 1, 1, 3, -1, 1, -1, 3};
	// T is symmetric with positive eigenvalues, so its singular values equal them; their sum, 10,
	// matches the trace 4 + 3 + 3.
	SvdArrays<3> s(T);
	s.run();
	s.sort();
	// Each column of v is an eigenvector: T v = w v.
	for (int k = 0; k < 3; k++)
		for (int r = 0; r < 3; r++)
		{
			double dTv = 0;
			for (int c = 0; c < 3; c++)
				dTv += T[r * 3 + c] * s.v[c][k];
			// The equation holds for either sign of the column, so the check does not depend on
			// the sign chosen.
			EXPECT_NEAR(dTv, s.w[k] * s.v[r][k], 1e-5);
		}
	EXPECT_NEAR(s.w[0], 3 + sqrt(3.0), 1e-5);
	EXPECT_NEAR(s.w[1], 4, 1e-5);
	EXPECT_NEAR(s.w[2], 3 - sqrt(3.0), 1e-5);
}

TEST(SingularValueDecomp, NonFiniteEntriesStayInBounds)
{
	// Volumes with NaN voxels make NaN patches and tensors; the decomposition
	// must finish without touching memory outside its arrays.
	const float fNaN = nanf("");
	const float fInf = INFINITY;
	float cases[][9] = {
		{fNaN, fNaN, fNaN, fNaN, fNaN, fNaN, fNaN, fNaN, fNaN},
		{1, 0, 0, 0, fNaN, 0, 0, 0, 2},
		{1, 2, 3, 4, 5, 6, 7, 8, fNaN},
		{fNaN, 1, 1, 1, 1, 1, 1, 1, 1},
		{fInf, 0, 0, 0, 1, 0, 0, 0, 1},
		{1, fInf, 0, 0, 1, -fInf, 0, 0, 1},
	};
	for (float *pfA : cases)
	{
		// No values are checked, just that the calls return and the guards survive. Ordered
		// comparisons with NaN are false, so a loop waiting for convergence needs a limit and an
		// index search needs a bound.
		SvdArrays<3> s(pfA);
		s.run();
		EXPECT_TRUE(s.guardsIntact());
		s.sort();
		EXPECT_TRUE(s.guardsIntact());
	}
	float nan4[16];
	for (float &f : nan4)
		f = fNaN;
	// Other sizes are separate template instantiations with their own loop bounds, so they are run
	// as well.
	SvdArrays<4> s4(nan4);
	s4.run();
	EXPECT_TRUE(s4.guardsIntact());
	float nan2[4] = {fNaN, 0, 0, 1};
	SvdArrays<2> s2(nan2);
	s2.run();
	EXPECT_TRUE(s2.guardsIntact());
}

TEST(SortEigenDecomp, MovesColumnsWithValuesAndKeepsTies)
{
	float w[4] = {1, 4, 4, 2};
	// Column j holds the value 10 * j + row.
	float v[4][4];
	for (int r = 0; r < 4; r++)
		for (int c = 0; c < 4; c++)
			v[r][c] = (float)(10 * c + r);
	SortEigenDecomp<float, 4>(w, v);
	float wExpect[4] = {4, 4, 2, 1};
	// Entry c names the old column that ends up at c. The two 4s keep their order, 1 before 2, and
	// v[2][0] becomes 10 * 1 + 2 = 12.
	int colFrom[4] = {1, 2, 3, 0};
	for (int c = 0; c < 4; c++)
	{
		EXPECT_EQ(w[c], wExpect[c]);
		for (int r = 0; r < 4; r++)
			EXPECT_EQ(v[r][c], (float)(10 * colFrom[c] + r));
	}
}

} // namespace
