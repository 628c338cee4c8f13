/*
 * Exercises compatible_features on hand-built features, then the list thinning of
 * msCompatibleFeatures. The helpers build ordinary features with axis-aligned orientation or
 * two-point features, and a test changes one property at a time so that a single criterion decides
 * the result. Most limits are probed from both sides, because the comparisons are strict: a value
 * equal to its tolerance fails. The thinning tests pass one vector as both arguments, then read
 * the survivors back from it.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "FeatureCompatibility.h"

namespace
{

// Writes just the diagonal, so the rows are the unit axes provided a new Feature3DInfo starts with
// zeros elsewhere.
Feature3DInfo makeFeature(float x, float y, float z, float scale)
{
	Feature3DInfo f;
	f.x = x;
	f.y = y;
	f.z = z;
	f.scale = scale;
	for (int i = 0; i < 3; i++)
		f.orientation[i][i] = 1.0f;
	return f;
}

// A two-point feature from p to q.
Feature3DInfo makeLine(const float *p, const float *q)
{
	Feature3DInfo f = makeFeature(p[0], p[1], p[2], 1.0f);
	f.info = INFO_FLAG_LINE;
	// Row 0 of a two-point feature holds the second end point, a position rather than a unit axis;
	// x, y, z hold the first.
	for (int i = 0; i < 3; i++)
		f.orientation[0][i] = q[i];
	return f;
}

// Replaces all nine entries. Against unrotated axes, rows 0 and 1 each give a dot product of
// cos(dAngle) and row 2 gives 1.
void setRotationZ(Feature3DInfo &f, double dAngle)
{
	float c = (float)cos(dAngle), s = (float)sin(dAngle);
	float rows[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
	for (int r = 0; r < 3; r++)
		for (int k = 0; k < 3; k++)
			f.orientation[r][k] = rows[r][k];
}

struct Tolerances
{
	// fLogScale limits the difference of natural logs of scale (0.4054651 is ln 1.5), fDist is a
	// fraction of the first feature's scale, and fOri is the cosine that matching rows must
	// exceed.
	float fLogScale, fDist, fOri;
};

// The tolerance sets the system uses.
const Tolerances kToleranceSets[] = {
	{0.4054651f, 0.5f, -1.0f}, {1.0f, 2.0f, -1.0f}, {1.0f, 2.0f, 0.7f}, {0.4054651f, 0.5f, 0.9f}};

int compat(const Feature3DInfo &a, const Feature3DInfo &b, const Tolerances &t)
{
	return compatible_features(a, b, t.fLogScale, t.fDist, t.fOri);
}

TEST(FeatureCompatibility, ScaleAndDistanceBoundaries)
{
	const Tolerances match = kToleranceSets[0];
	struct Case
	{
		// Only x differs, so the distance is |ax - bx|. Swapping matters because the first scale
		// divides: 1.8 / 4 = 0.45 passes, 1.8 / 3 = 0.6 does not.
		float ax, sa, bx, sb;
		int expect;
		const char *what;
	} cases[] = {
		{0, 1.5f, 0, 1.0f, 0, "scale ratio exactly 1.5: the rounded logarithm equals the tolerance"},
		{0, 1.4999f, 0, 1.0f, 1, "scale ratio 1.4999 passes"},
		{0, 4.0f, 2.0f, 4.0f, 0, "distance exactly half the first scale fails"},
		{0, 4.0f, 1.8f, 3.0f, 1, "distance 1.8 against scale 4"},
		{1.8f, 3.0f, 0, 4.0f, 0, "the same pair swapped: distance 1.8 against scale 3"},
	};
	for (const Case &c : cases)
	{
		Feature3DInfo a = makeFeature(c.ax, 5, 5, c.sa);
		Feature3DInfo b = makeFeature(c.bx, 5, 5, c.sb);
		EXPECT_EQ(compat(a, b, match), c.expect) << c.what;
	}
}

TEST(FeatureCompatibility, IdenticalAndDegenerateFeatures)
{
	Feature3DInfo a = makeFeature(10, 20, 30, 4.0f);
	setRotationZ(a, 0.3);
	Feature3DInfo zero = makeFeature(10, 20, 30, 0.0f);
	for (const Tolerances &t : kToleranceSets)
	{
		EXPECT_EQ(compat(a, a, t), 1) << "identical features, orthonormal rows";
		EXPECT_EQ(compat(zero, zero, t), 0) << "scale 0 is compatible with nothing";
	}

	// A not-a-number location fails instead of passing as distance 0.
	Feature3DInfo nan = a;
	// Comparisons with NaN are false, so a check that only rejects distances that are too large
	// would let this through.
	nan.x = NAN;
	EXPECT_EQ(compat(a, nan, kToleranceSets[1]), 0);
	EXPECT_EQ(compat(nan, a, kToleranceSets[1]), 0);
}

TEST(FeatureCompatibility, OrientationTest)
{
	const Tolerances match = kToleranceSets[0];
	Feature3DInfo a = makeFeature(0, 0, 0, 4.0f);
	Feature3DInfo halfTurn = a;
	setRotationZ(halfTurn, M_PI);
	halfTurn.orientation[0][1] = halfTurn.orientation[1][0] = 0; // exactly (-1,0,0), (0,-1,0)
	EXPECT_EQ(halfTurn.orientation[0][0], -1.0f);
	EXPECT_EQ(compat(a, halfTurn, match), 0) << "opposite rows fail even tolerance -1";

	Feature3DInfo nearlyHalf = a;
	// cos(0.97 pi) is about -0.9956: just above -1, far below 0.7.
	setRotationZ(nearlyHalf, M_PI * 0.97);
	EXPECT_EQ(compat(a, nearlyHalf, match), 1);
	EXPECT_EQ(compat(a, nearlyHalf, kToleranceSets[2]), 0) << "but not the 0.7 orientation tolerance";

	Feature3DInfo small = a;
	setRotationZ(small, 0.5); // cos 0.5 = 0.8776
	EXPECT_EQ(compat(a, small, kToleranceSets[2]), 1);
	EXPECT_EQ(compat(a, small, kToleranceSets[3]), 0);
}

TEST(FeatureCompatibility, TwoPointFeatures)
{
	float p[3] = {1, 2, 3}, q[3] = {5, 2, 3};
	Feature3DInfo line = makeLine(p, q);
	// Same numbers as the line but without the flag, so even the huge tolerances below cannot make
	// the two kinds match.
	Feature3DInfo ordinary = makeFeature(1, 2, 3, 1.0f);
	for (int i = 0; i < 3; i++)
		ordinary.orientation[0][i] = q[i];
	EXPECT_EQ(compatible_features(line, ordinary, 100, 100, -100), 0);
	EXPECT_EQ(compatible_features(ordinary, line, 100, 100, -100), 0);

	// Identical end points: (d + h) / (la + lb) = 0, below any positive
	// distance tolerance; the other tolerances do not take part.
	EXPECT_EQ(compatible_features(line, line, -100, 1e-6f, 100), 1);
	EXPECT_EQ(compatible_features(line, line, -100, 0.0f, 100), 0);

	// End points 1 apart each over two segments of length 4: ratio 0.25.
	float p2[3] = {1, 3, 3}, q2[3] = {5, 3, 3};
	Feature3DInfo shifted = makeLine(p2, q2);
	EXPECT_EQ(compatible_features(line, shifted, 0, 0.26f, 0), 1);
	EXPECT_EQ(compatible_features(line, shifted, 0, 0.25f, 0), 0);

	// Both segments of zero length: never compatible.
	Feature3DInfo dot = makeLine(p, p);
	// Zero total length makes the ratio 0 / 0 here and 2 / 0 for the separated dots below; neither
	// is under 1e30.
	EXPECT_EQ(compatible_features(dot, dot, 0, 1e30f, 0), 0);
	Feature3DInfo dot2 = makeLine(p2, p2);
	EXPECT_EQ(compatible_features(dot, dot2, 0, 1e30f, 0), 0);
}

std::vector<Feature3D> makeList(const std::vector<float> &xs)
{
	std::vector<Feature3D> v(xs.size());
	for (size_t i = 0; i < xs.size(); i++)
	{
		// Clears the whole Feature3D first; the assignment then fills only its Feature3DInfo part.
		v[i].ZeroData();
		static_cast<Feature3DInfo &>(v[i]) = makeFeature(xs[i], 0, 0, 4.0f);
	}
	return v;
}

std::vector<float> xsOf(const std::vector<Feature3D> &v)
{
	std::vector<float> xs;
	for (const Feature3D &f : v)
		xs.push_back(f.x);
	return xs;
}

TEST(FeatureCompatibility, ThinningKeepsLocalMaxima)
{
	// Scale 4 and tolerance 0.5: neighbours closer than 2.
	// Three mutually compatible features and one far away.
	std::vector<Feature3D> v = makeList({0.0f, 0.5f, 1.0f, 100.0f});
	// The result counts ordered pairs: three mutual neighbours give 3 * 2 = 6. Their counts tie at
	// 2, and the earliest is kept; the isolated feature survives with no neighbours.
	EXPECT_EQ(msCompatibleFeatures(v, v), 6);
	EXPECT_EQ(xsOf(v), (std::vector<float>{0.0f, 100.0f}));

	// A chain: the middle feature has the most neighbours.
	v = makeList({0.0f, 1.5f, 3.0f});
	// Neighbour counts are 1, 2, 1, since 0 and 3 are too far apart, which sums to 4.
	EXPECT_EQ(msCompatibleFeatures(v, v), 4);
	EXPECT_EQ(xsOf(v), (std::vector<float>{1.5f}));

	std::vector<Feature3D> empty;
	EXPECT_EQ(msCompatibleFeatures(empty, empty), 0);

	// A second list longer than the first would index past the neighbour
	// counts: refused, nothing changed.
	std::vector<Feature3D> shortList = makeList({0.0f, 0.5f});
	std::vector<Feature3D> longList = makeList({0.0f, 0.5f, 1.0f});
	EXPECT_EQ(msCompatibleFeatures(shortList, longList), -1);
	EXPECT_EQ(shortList.size(), 2u);
}

} // namespace
