#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "FeatureIO.h"
#include "FeatureIOnifti.h"
#include "MultiScale.h"
#include "SimilarityTransform.h"
#include "Vector3D.h"
#include "test_util.h"

namespace
{

// Rotation by dAngle about a unit axis (Rodrigues), row-major.
void axisRotation(double ax, double ay, double az, double dAngle, float *R)
{
	double n = sqrt(ax * ax + ay * ay + az * az);
	ax /= n;
	ay /= n;
	az /= n;
	double c = cos(dAngle), s = sin(dAngle), t = 1 - c;
	double m[9] = {t * ax * ax + c,      t * ax * ay - s * az, t * ax * az + s * ay,
				   t * ax * ay + s * az, t * ay * ay + c,      t * ay * az - s * ax,
				   t * ax * az - s * ay, t * ay * az + s * ax, t * az * az + c};
	for (int i = 0; i < 9; i++)
		R[i] = (float)m[i];
}

const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

void expectNear9(const float *a, const float *b, float tol)
{
	for (int i = 0; i < 9; i++)
		EXPECT_NEAR(a[i], b[i], tol) << "element " << i;
}

void expectNear3(const float *a, float x, float y, float z, float tol)
{
	EXPECT_NEAR(a[0], x, tol);
	EXPECT_NEAR(a[1], y, tol);
	EXPECT_NEAR(a[2], z, tol);
}

TEST(SimilarityTransform, ThreePointFit)
{
	float A[9] = {1, 2, 3, 7, 2, 4, 2, 9, -1};
	float R[9], FB[9], s = -5;

	// Identical triangles.
	ASSERT_EQ(determine_similarity_transform_3point(A, A + 3, A + 6, A, A + 3, A + 6, R, FB, s), 1);
	EXPECT_FLOAT_EQ(s, 1.0f);
	expectNear9(R, kIdentity, 1e-6f);

	// A known rotation, scale and shift: B = c + 2.5 R0 (A - a0).
	float R0[9];
	axisRotation(0.3, -0.5, 0.8, 2.2, R0);
	float a0[3] = {4, 4, 4}, c[3] = {-20, 5, 60}, B[9];
	for (int k = 0; k < 3; k++)
		similarity_transform_3point(A + 3 * k, B + 3 * k, a0, c, R0, 2.5f);
	ASSERT_EQ(determine_similarity_transform_3point(A, A + 3, A + 6, B, B + 3, B + 6, R, FB, s), 1);
	EXPECT_NEAR(s, 2.5f, 1e-5f);
	expectNear9(R, R0, 1e-5f);
	// FB is the frame of triangle B: its first row points from B1 to B2.
	float fLen = vec3D_dist_3d(B, B + 3);
	for (int i = 0; i < 3; i++)
		EXPECT_NEAR(FB[i], (B[3 + i] - B[i]) / fLen, 1e-6f);

	// The fitted transform carries every point of A onto B.
	for (int k = 0; k < 3; k++)
	{
		float q[3];
		similarity_transform_3point(A + 3 * k, q, A, B, R, s);
		expectNear3(q, B[3 * k], B[3 * k + 1], B[3 * k + 2], 1e-3f);
	}

	// A side of length exactly 0 refuses the fit and writes nothing.
	float Rk[9], FBk[9], sk = 7;
	for (int i = 0; i < 9; i++)
		Rk[i] = FBk[i] = 42;
	EXPECT_EQ(determine_similarity_transform_3point(A, A, A + 6, B, B + 3, B + 6, Rk, FBk, sk), -1);
	EXPECT_EQ(determine_similarity_transform_3point(A, A + 3, A + 6, B, B + 3, B + 3, Rk, FBk, sk), -1);
	EXPECT_EQ(sk, 7);
	for (int i = 0; i < 9; i++)
		EXPECT_TRUE(Rk[i] == 42 && FBk[i] == 42);

	// Not-a-number is not a zero length.
	float An[9];
	memcpy(An, A, sizeof(An));
	An[0] = NAN;
	EXPECT_EQ(determine_similarity_transform_3point(An, An + 3, An + 6, B, B + 3, B + 6, Rk, FBk, sk), 1);
}

TEST(SimilarityTransform, RotationFromTwoFrames)
{
	// Triangle B is triangle A turned about the origin: the Euler rotation
	// between the two frames is a proper rotation.
	float A[9] = {1, 0, 0, 3, 1, 0, 1, 2, 1}, B[9], R0[9], R[9], check[9];
	axisRotation(1, 1, 0, 0.7, R0);
	float o[3] = {0, 0, 0};
	for (int k = 0; k < 3; k++)
		similarity_transform_3point(A + 3 * k, B + 3 * k, o, o, R0, 1.0f);
	EXPECT_EQ(determine_rotation_3point(A, A + 3, A + 6, B, B + 3, B + 6, R), 1);
	mult_3x3_trasposed_matrix<float, float>((float(*)[3])R, (float(*)[3])R, (float(*)[3])check);
	expectNear9(check, kIdentity, 1e-5f);

	// Frames with parallel normals (the same triangle) leave it untouched.
	float untouched[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
	EXPECT_EQ(determine_rotation_3point(A, A + 3, A + 6, A, A + 3, A + 6, untouched), 1);
	for (int i = 0; i < 9; i++)
		EXPECT_EQ(untouched[i], 7);
}

TEST(SimilarityTransform, InversionRoundTrips)
{
	float A[3] = {1, 2, 3}, B[3] = {-4, 10, 0.5f}, R[9];
	axisRotation(2, -1, 0.5, 1.1, R);
	float s = 3.0f;
	float A0[3], B0[3], R0[9], s0 = s;
	memcpy(A0, A, sizeof(A));
	memcpy(B0, B, sizeof(B));
	memcpy(R0, R, sizeof(R));

	float p[3] = {7, -3, 12}, q[3], back[3];
	similarity_transform_3point(p, q, A, B, R, s);
	similarity_transform_invert(A, B, R, s);
	EXPECT_EQ(s, 1.0f / 3.0f);
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE(A[i] == B0[i] && B[i] == A0[i]);
	similarity_transform_3point(q, back, A, B, R, s);
	expectNear3(back, p[0], p[1], p[2], 1e-4f);

	similarity_transform_invert(A, B, R, s);
	EXPECT_EQ(s, 1.0f / (1.0f / s0));
	for (int i = 0; i < 9; i++)
		EXPECT_EQ(R[i], R0[i]);
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE(A[i] == A0[i] && B[i] == B0[i]);

	// The point list goes through the inverse; scales are divided by s.
	float pts[6] = {q[0], q[1], q[2], B0[0], B0[1], B0[2]}, ptsOut[6];
	float scales[2] = {6, 1.5f}, scalesOut[2];
	EXPECT_EQ(similarity_transform_feature_list(A0, B0, R0, s0, ptsOut, pts, scalesOut, scales, 2), 1);
	expectNear3(ptsOut, p[0], p[1], p[2], 1e-4f);
	expectNear3(ptsOut + 3, A0[0], A0[1], A0[2], 1e-5f);
	EXPECT_EQ(scalesOut[0], 2.0f);
	EXPECT_EQ(scalesOut[1], 0.5f);
}

TEST(SimilarityTransform, MovingFeatures)
{
	Feature3DInfo f;
	f.x = 1;
	f.y = 2;
	f.z = 3;
	f.scale = 4;
	for (int i = 0; i < 3; i++)
		f.orientation[i][i] = 1;
	float R[9];
	axisRotation(0, 0, 1, M_PI / 2, R);
	R[0] = R[4] = 0; // exactly a quarter turn about z: x -> y, y -> -x

	Feature3DInfo g = f;
	float A[3] = {1, 0, 0}, B[3] = {10, 10, 10};
	g.SimilarityTransform(A, B, R, 2.0f);
	EXPECT_EQ(g.x, 6.0f); // 10 + 2 * (-(2 - 0))
	EXPECT_EQ(g.y, 10.0f);
	EXPECT_EQ(g.z, 16.0f);
	EXPECT_EQ(g.scale, 8.0f);
	const float rows[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1}; // each row is R times the old row
	expectNear9(&g.orientation[0][0], rows, 0);

	// The matrix form: upper-left 3 x 3 = 2 R, translation (5, 6, 7).
	float M[16] = {0};
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			M[4 * i + j] = 2 * R[3 * i + j];
	M[3] = 5;
	M[7] = 6;
	M[11] = 7;
	M[15] = 1;
	Feature3DInfo h = f;
	h.SimilarityTransform(M);
	EXPECT_EQ(h.x, 1.0f); // -2 * 2 + 5
	EXPECT_EQ(h.y, 8.0f);
	EXPECT_EQ(h.z, 13.0f);
	EXPECT_EQ(h.scale, 8.0f);
	expectNear9(&h.orientation[0][0], rows, 0);
}

// Matched features: A at the given points, B the same points moved by a
// known transform; identity orientations, scale 4.
struct Matches
{
	std::vector<float> ptsA, ptsB, scA, scB, oriA, oriB, w;
	int n() const { return (int)w.size(); }
	void add(const float *a, const float *b, float fScaleA, float fScaleB, const float *oriRowsA, const float *oriRowsB,
			 float fWeight)
	{
		ptsA.insert(ptsA.end(), a, a + 3);
		ptsB.insert(ptsB.end(), b, b + 3);
		scA.push_back(fScaleA);
		scB.push_back(fScaleB);
		oriA.insert(oriA.end(), oriRowsA, oriRowsA + 9);
		oriB.insert(oriB.end(), oriRowsB, oriRowsB + 9);
		w.push_back(fWeight);
	}
	void addShifted(float x, float y, float z, float dx, float fWeight)
	{
		float a[3] = {x, y, z}, b[3] = {x + dx, y, z};
		add(a, b, 4, 4, kIdentity, kIdentity, fWeight);
	}
};

struct HoughOut
{
	float centreA[3] = {0, 0, 0};
	float centreB[3] = {-1, -1, -1};
	float rot[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
	float scale = -1;
	std::vector<int> flags;
};

int runHough(Matches &m, HoughOut &o)
{
	o.flags.assign(m.n(), 7);
	return determine_similarity_transform_hough(m.ptsA.data(), m.ptsB.data(), m.scA.data(), m.scB.data(),
												m.oriA.data(), m.oriB.data(), m.w.data(), m.n(), 500, o.centreA,
												o.centreB, o.rot, o.scale, o.flags.data());
}

int countFlags(const std::vector<int> &flags)
{
	int n = 0;
	for (int f : flags)
		n += f == 1;
	return n;
}

TEST(SimilarityTransform, HoughFourShiftedFeatures)
{
	Matches m;
	m.addShifted(20, 20, 20, -10, 1);
	m.addShifted(60, 25, 30, -10, 1);
	m.addShifted(30, 70, 40, -10, 1);
	m.addShifted(45, 35, 80, -10, 1);
	HoughOut o;
	EXPECT_EQ(runHough(m, o), 4);
	EXPECT_FLOAT_EQ(o.scale, 1.0f);
	expectNear9(o.rot, kIdentity, 1e-6f);
	expectNear3(o.centreB, -10, 0, 0, 1e-4f); // the image of centre A = the origin
	EXPECT_EQ(o.flags, std::vector<int>(4, 1));

	// Without flags the same transform and count.
	HoughOut n;
	EXPECT_EQ(determine_similarity_transform_hough(m.ptsA.data(), m.ptsB.data(), m.scA.data(), m.scB.data(),
												   m.oriA.data(), m.oriB.data(), m.w.data(), m.n(), 500, n.centreA,
												   n.centreB, n.rot, n.scale, 0),
			  4);
	EXPECT_EQ(memcmp(n.centreB, o.centreB, sizeof(n.centreB)), 0);
	EXPECT_EQ(n.scale, o.scale);
}

TEST(SimilarityTransform, HoughScoresAndTies)
{
	// Two groups agreeing on different shifts, far apart in effect.
	Matches m;
	m.addShifted(20, 20, 20, -10, 1);
	m.addShifted(60, 20, 20, -10, 1);
	m.addShifted(20, 60, 20, 50, 1);
	m.addShifted(60, 60, 20, 50, 1);
	HoughOut o;
	EXPECT_EQ(runHough(m, o), 2);
	// An equal later score does not replace the earlier one.
	expectNear3(o.centreB, -10, 0, 0, 1e-4f);
	EXPECT_EQ(o.flags, (std::vector<int>{1, 1, 0, 0}));
	EXPECT_EQ(countFlags(o.flags), 2);

	// The score is the weight, not the count: one heavy match wins.
	m.w = {1, 1, 0, 5};
	EXPECT_EQ(runHough(m, o), 2);
	expectNear3(o.centreB, 50, 0, 0, 1e-4f);
	EXPECT_EQ(o.flags, (std::vector<int>{0, 0, 1, 1}));

	// Nothing scores: the result is -1 and every output is as it was.
	m.w = {0, 0, 0, 0};
	HoughOut untouched;
	EXPECT_EQ(runHough(m, untouched), -1);
	EXPECT_EQ(untouched.scale, -1);
	EXPECT_EQ(untouched.centreB[0], -1);
	EXPECT_EQ(untouched.rot[4], 9);
	EXPECT_EQ(untouched.flags, std::vector<int>(4, 7));

	// No matches, and a hypothesis whose fit fails (scale 0 collapses the
	// three points) is skipped.
	EXPECT_EQ(determine_similarity_transform_hough(0, 0, 0, 0, 0, 0, 0, 0, 500, untouched.centreA, untouched.centreB,
												   untouched.rot, untouched.scale, 0),
			  -1);
	m.w = {1, 1, 1, 0};
	m.scA[0] = 0;
	EXPECT_EQ(runHough(m, o), 1);
	// Hypothesis 1 still proposes the first shift.
	expectNear3(o.centreB, -10, 0, 0, 1e-4f);
	EXPECT_EQ(o.flags, (std::vector<int>{0, 1, 0, 0})) << "match 0 itself fails with scale 0, and the tie goes to hypothesis 1";
}

TEST(SimilarityTransform, HoughOrientationTest)
{
	// Matches whose B orientation is turned a quarter turn from the rest fail
	// the orientation test even at the right place.
	float Rq[9];
	axisRotation(0, 0, 1, M_PI / 2, Rq);
	Matches m;
	m.addShifted(20, 20, 20, -10, 1);
	m.addShifted(60, 20, 20, -10, 1);
	m.addShifted(20, 60, 20, -10, 1);
	float a[3] = {60, 60, 20}, b[3] = {50, 60, 20};
	m.add(a, b, 4, 4, kIdentity, Rq, 1);
	HoughOut o;
	EXPECT_EQ(runHough(m, o), 3);
	EXPECT_EQ(o.flags, (std::vector<int>{1, 1, 1, 0}));
}

TEST(SimilarityTransform, HoughExpandedOnlyAddsFlags)
{
	Matches m;
	m.addShifted(20, 20, 20, -10, 1);
	m.addShifted(60, 20, 20, -10, 1);
	m.addShifted(20, 60, 20, -10, 1);
	m.addShifted(60, 60, 20, 50, 1);
	float cA[3] = {0, 0, 0}, cB[3] = {1, 2, 3}, rot[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5}, s = 3;
	auto expand = [&](std::vector<int> &flags)
	{
		return determine_similarity_transform_hough_expanded(m.ptsA.data(), m.ptsB.data(), m.scA.data(), m.scB.data(),
															 m.oriA.data(), m.oriB.data(), m.w.data(), m.n(), 500, cA,
															 cB, rot, s, flags.data());
	};
	std::vector<int> none(4, 0);
	EXPECT_EQ(expand(none), 0);
	EXPECT_EQ(none, std::vector<int>(4, 0));

	// One flagged match brings in those agreeing with it; a flagged outlier
	// stays flagged and brings in nothing else.
	std::vector<int> flags = {1, 0, 0, 0};
	EXPECT_EQ(expand(flags), 3);
	EXPECT_EQ(flags, (std::vector<int>{1, 1, 1, 0}));
	flags = {0, 0, 0, 1};
	EXPECT_EQ(expand(flags), 1);
	EXPECT_EQ(flags, (std::vector<int>{0, 0, 0, 1}));
	EXPECT_EQ(s, 3);
	EXPECT_EQ(cB[0], 1);
	EXPECT_EQ(rot[0], 5);
	EXPECT_EQ(determine_similarity_transform_hough_expanded(0, 0, 0, 0, 0, 0, 0, 4, 500, cA, cB, rot, s, 0), 0);
}

// Random matches under a known transform plus outliers, for the RANSAC forms.
void makeRansacSet(int nGood, int nBad, const float *R0, float s0, const float *t, Matches &m)
{
	srand(5);
	for (int i = 0; i < nGood + nBad; i++)
	{
		float a[3], b[3];
		for (int k = 0; k < 3; k++)
			a[k] = (float)(rand() % 1000) / 10.0f;
		float o[3] = {0, 0, 0};
		similarity_transform_3point(a, b, o, const_cast<float *>(t), const_cast<float *>(R0), s0);
		if (i >= nGood)
			b[0] += 40.0f + (float)(rand() % 100);
		m.add(a, b, 2, 2 * s0, kIdentity, kIdentity, 1);
	}
}

TEST(SimilarityTransform, RansacRecoversTransform)
{
	float R0[9], t[3] = {5, -7, 12};
	axisRotation(1, 2, 3, 0.6, R0);
	Matches m;
	makeRansacSet(20, 6, R0, 1.5f, t, m);
	float cA[3] = {0, 0, 0}, cB[3], rot[9], s = 0;
	std::vector<int> flags(m.n(), 7);
	int r = determine_similarity_transform_ransac(m.ptsA.data(), m.ptsB.data(), m.scA.data(), m.scB.data(), m.w.data(),
												  m.n(), 0.4054651f, 0.5f, -1.0f, 200, cA, cB, rot, s, flags.data());
	EXPECT_EQ(r, 20);
	EXPECT_EQ(countFlags(flags), 20);
	for (int i = 0; i < m.n(); i++)
		EXPECT_EQ(flags[i], i < 20 ? 1 : 0);
	EXPECT_NEAR(s, 1.5f, 1e-4f);
	expectNear9(rot, R0, 1e-4f);
	expectNear3(cB, t[0], t[1], t[2], 1e-2f);

	// The refinement keeps the triple with the smallest summed residual: a
	// clean set gives (nearly) zero.
	Matches clean;
	makeRansacSet(10, 0, R0, 1.5f, t, clean);
	float cB2[3], rot2[9], s2 = 0;
	int e = refine_similarity_transform_ransac(clean.ptsA.data(), clean.ptsB.data(), clean.scA.data(),
											   clean.scB.data(), clean.w.data(), clean.n(), 0, 0, 0, 50, cA, cB2, rot2,
											   s2, 0);
	EXPECT_EQ(e, 0);
	EXPECT_NEAR(s2, 1.5f, 1e-4f);
	expectNear9(rot2, R0, 1e-4f);
}

TEST(SimilarityTransform, RansacDegenerateInputs)
{
	Matches m;
	m.addShifted(20, 20, 20, -10, 1);
	m.addShifted(60, 20, 20, -10, 1);
	float cA[3] = {0, 0, 0}, cB[3] = {3, 3, 3}, rot[9] = {0}, s = 9;
	// Fewer than three matches cannot give three distinct indices: refused
	// at once instead of drawing forever.
	for (int n = 0; n <= 2; n++)
	{
		EXPECT_EQ(determine_similarity_transform_ransac(m.ptsA.data(), m.ptsB.data(), m.scA.data(), m.scB.data(),
														m.w.data(), n, 1, 2, -1, 10, cA, cB, rot, s, 0),
				  -1);
		EXPECT_EQ(refine_similarity_transform_ransac(m.ptsA.data(), m.ptsB.data(), m.scA.data(), m.scB.data(),
													 m.w.data(), n, 1, 2, -1, 10, cA, cB, rot, s, 0),
				  -1);
	}
	m.addShifted(20, 60, 20, -10, 1);
	EXPECT_EQ(refine_similarity_transform_ransac(m.ptsA.data(), m.ptsB.data(), m.scA.data(), m.scB.data(), m.w.data(),
												 3, 1, 2, -1, 0, cA, cB, rot, s, 0),
			  -1)
		<< "zero iterations";
	EXPECT_EQ(s, 9);
	EXPECT_EQ(cB[0], 3);

	// A residual sum too large for an int saturates instead of an undefined
	// conversion.
	Matches far;
	float a1[3] = {0, 0, 0}, a2[3] = {1, 0, 0}, a3[3] = {0, 1, 0}, a4[3] = {0, 0, 1};
	float b4[3] = {0, 0, 3e38f};
	far.add(a1, a1, 1, 1, kIdentity, kIdentity, 1);
	far.add(a2, a2, 1, 1, kIdentity, kIdentity, 1);
	far.add(a3, a3, 1, 1, kIdentity, kIdentity, 1);
	far.add(a4, b4, 1, 1, kIdentity, kIdentity, 1);
	srand(3);
	int e = refine_similarity_transform_ransac(far.ptsA.data(), far.ptsB.data(), far.scA.data(), far.scB.data(),
											   far.w.data(), 4, 1, 2, -1, 1, cA, cB, rot, s, 0);
	EXPECT_TRUE(e == 2147483647) << e;
}

// rand() values within 64 of 2^31 become 2^31 as floats, so the draw
// (int)(rand() / 2^31 * n) gives n. Such a draw must be drawn again, not
// used as an index one past the arrays.
TEST(SimilarityTransform, RansacNeverDrawsIndexN)
{
	// With the C library's generator seeded 1, draw number 13068230 is such a
	// value; other generators skip the test.
	const long kSkip = 13068230;
	srand(1);
	for (long k = 0; k < kSkip; k++)
		rand();
	if ((float)rand() != 2147483648.0f)
		GTEST_SKIP() << "the generator has another sequence";

	// Three exact matches, and a fourth (not passed) that would poison the
	// fit if it were read.
	Matches m;
	m.addShifted(20, 20, 20, -10, 1);
	m.addShifted(60, 20, 20, -10, 1);
	m.addShifted(20, 60, 20, -10, 1);
	m.addShifted(NAN, NAN, NAN, -10, 1);
	for (int iForm = 0; iForm < 2; iForm++)
	{
		srand(1);
		for (long k = 0; k < kSkip; k++)
			rand();
		float cA[3] = {0, 0, 0}, cB[3] = {0, 0, 0}, rot[9], s = 0;
		int r = iForm == 0 ? determine_similarity_transform_ransac(m.ptsA.data(), m.ptsB.data(), m.scA.data(),
																   m.scB.data(), m.w.data(), 3, 1, 2, -1, 1, cA, cB,
																   rot, s, 0)
						   : refine_similarity_transform_ransac(m.ptsA.data(), m.ptsB.data(), m.scA.data(),
																m.scB.data(), m.w.data(), 3, 1, 2, -1, 1, cA, cB, rot,
																s, 0);
		EXPECT_EQ(r, iForm == 0 ? 3 : 0) << "form " << iForm;
		EXPECT_FLOAT_EQ(s, 1.0f);
		expectNear3(cB, -10, 0, 0, 1e-4f);
	}
}

// --- volumes -----------------------------------------------------------------------

using keytest::Volume;

void fillRandom(Volume &v)
{
	srand(11);
	int n = v.f.x * v.f.y * v.f.z * v.f.iFeaturesPerVector;
	for (int i = 0; i < n; i++)
		v.f.pfVectors[i] = (float)(rand() % 10000) / 7.0f;
}

TEST(SimilarityTransform, ImageIdentityAndBorders)
{
	Volume src(5, 4, 3);
	fillRandom(src);
	float o[3] = {0, 0, 0}, R[9];
	memcpy(R, kIdentity, sizeof(R));

	// Same grid: an exact copy. Only the first value of each output voxel
	// is written.
	Volume out(5, 4, 3, 2);
	fioSet(out.f, -3.0f);
	EXPECT_EQ(similarity_transform_image(out.f, src.f, o, o, R, 1.0f, 99.0f), 1);
	for (int z = 0; z < 3; z++)
		for (int y = 0; y < 4; y++)
			for (int x = 0; x < 5; x++)
			{
				ASSERT_EQ(out.at(x, y, z, 0), src.at(x, y, z)) << x << " " << y << " " << z;
				ASSERT_EQ(out.at(x, y, z, 1), -3.0f);
			}

	// A larger grid: coordinates equal to the size still pass the inclusive
	// test and take the border value; beyond it the fill value.
	Volume big(7, 6, 5);
	EXPECT_EQ(similarity_transform_image(big.f, src.f, o, o, R, 1.0f, 99.0f), 1);
	for (int z = 0; z < 5; z++)
		for (int y = 0; y < 6; y++)
			for (int x = 0; x < 7; x++)
			{
				float v = big.at(x, y, z);
				if (x > 5 || y > 4 || z > 3)
					ASSERT_EQ(v, 99.0f);
				else
					ASSERT_EQ(v, src.at(x < 5 ? x : 4, y < 4 ? y : 3, z < 3 ? z : 2)) << x << " " << y << " " << z;
			}

	// Not-a-number or huge transforms land outside: fill everywhere.
	float nanCentre[3] = {NAN, 0, 0};
	const float fScales[] = {1e30f, -1e30f, INFINITY};
	EXPECT_EQ(similarity_transform_image(out.f, src.f, o, nanCentre, R, 1.0f, 99.0f), 1);
	for (int i = 0; i < 60; i++)
		ASSERT_EQ(out.f.pfVectors[2 * i], 99.0f);
	for (float fScale : fScales)
	{
		float c[3] = {2, 2, 2};
		EXPECT_EQ(similarity_transform_image(out.f, src.f, o, c, R, fScale, 99.0f), 1);
		int iInside = 0;
		for (int i = 0; i < 60; i++)
			iInside += out.f.pfVectors[2 * i] != 99.0f;
		EXPECT_LE(iInside, 1) << "only the voxel mapped onto centre B itself can be inside";
	}

	// A volume without voxels is refused.
	FEATUREIO none;
	fioZero(none);
	EXPECT_EQ(similarity_transform_image(out.f, none, o, o, R, 1.0f, 0.0f), 0);
	EXPECT_EQ(similarity_transform_image(none, src.f, o, o, R, 1.0f, 0.0f), 0);
}

// The resampling gives exactly the floats of mapping every voxel on its own
// with similarity_transform_3point and sampling where it lands.
TEST(SimilarityTransform, ImageMatchesPointwiseMapping)
{
	Volume src(17, 13, 11);
	fillRandom(src);
	Volume out(15, 16, 12);
	float R[9], A[3] = {7.3f, 6.1f, 5.7f}, B[3] = {8.2f, 6.6f, 4.9f};
	axisRotation(0.2, 0.9, -0.4, 0.8, R);
	const float fScale = 0.87f;
	EXPECT_EQ(similarity_transform_image(out.f, src.f, A, B, R, fScale, -1.0f), 1);
	int iInside = 0;
	for (int z = 0; z < 12; z++)
		for (int y = 0; y < 16; y++)
			for (int x = 0; x < 15; x++)
			{
				float p[3] = {(float)x, (float)y, (float)z}, q[3];
				similarity_transform_3point(p, q, A, B, R, fScale);
				float expect = -1.0f;
				if (q[0] >= 0 && q[0] <= 17 && q[1] >= 0 && q[1] <= 13 && q[2] >= 0 && q[2] <= 11)
				{
					expect = fioGetPixelTrilinearInterp(src.f, q[0] + 0.5f, q[1] + 0.5f, q[2] + 0.5f);
					iInside++;
				}
				ASSERT_EQ(out.at(x, y, z), expect) << x << " " << y << " " << z;
			}
	EXPECT_GT(iInside, 1000);
	EXPECT_LT(iInside, 15 * 16 * 12);
}

// A real scan: the identity reproduces it, and a quarter turn about z
// (exact in floats) permutes its voxels exactly.
TEST(SimilarityTransform, ImageRealScan)
{
	FEATUREIO src;
	fioZero(src);
	ASSERT_EQ(fioReadNifti(src, keytest::ch2Path(), 0, 0, (nifti_image *)0), 1);
	const int X = src.x, Y = src.y, Z = src.z;

	float o[3] = {0, 0, 0}, R[9];
	memcpy(R, kIdentity, sizeof(R));
	Volume same(X, Y, Z);
	EXPECT_EQ(similarity_transform_image(same.f, src, o, o, R, 1.0f, -1.0f), 1);
	EXPECT_EQ(memcmp(same.f.pfVectors, src.pfVectors, sizeof(float) * (size_t)X * Y * Z), 0);

	// q = (X - 1 - y, x, z): output voxel (x, y, z) is source (X-1-y, x, z).
	const float quarter[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
	memcpy(R, quarter, sizeof(R));
	float B[3] = {(float)(X - 1), 0, 0};
	Volume turned(Y, X, Z);
	EXPECT_EQ(similarity_transform_image(turned.f, src, o, B, R, 1.0f, -1.0f), 1);
	long lMismatch = 0;
	for (int z = 0; z < Z; z++)
		for (int y = 0; y < X; y++)
			for (int x = 0; x < Y; x++)
				lMismatch += turned.at(x, y, z) != src.pfVectors[(X - 1 - y) + X * (x + Y * z)];
	EXPECT_EQ(lMismatch, 0);
	fioDelete(src);
}

} // namespace
