// Patch experiments: principal components of patches, alternative patch
// descriptors, direction-cube and azimuth-elevation orientation.

#include <gtest/gtest.h>

#include <dirent.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "FeatureIO.h"
#include "MultiScale.h"
#include "Vector3D.h"
#include "test_util.h"

namespace
{

using keytest::fillPatch;
using keytest::TempDir;

const int PATCH_VALUES = 1331;

// A small deterministic generator (the tests leave rand alone).
struct Lcg
{
	unsigned s;
	explicit Lcg(unsigned seed) : s(seed) {}
	// Uniform in [-0.5, 0.5).
	double next()
	{
		s = s * 1664525u + 1013904223u;
		return (s >> 8) / 16777216.0 - 0.5;
	}
};

float *values(Feature3D &f) { return &f.patch[0][0][0]; }

std::vector<std::string> filesStartingWith(const std::string &prefix)
{
	std::vector<std::string> names;
	DIR *dir = opendir(".");
	if (!dir)
		return names;
	while (struct dirent *e = readdir(dir))
		if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
			names.push_back(e->d_name);
	closedir(dir);
	return names;
}

void unit(float *v)
{
	vec3D_norm_3d(v);
}

double dot3(const float *a, const float *b) { return (double)a[0] * b[0] + (double)a[1] * b[1] + (double)a[2] * b[2]; }

// Value of a Gaussian blob at (x, y, z) about the centre voxel with the
// widths w0, w1, w2 along the orthonormal axes a0, a1, a2.
float blob(int x, int y, int z, const float *a0, const float *a1, const float *a2, float w0, float w1, float w2)
{
	const float d[3] = {(float)(x - 5), (float)(y - 5), (float)(z - 5)};
	const double p0 = dot3(d, a0) / w0, p1 = dot3(d, a1) / w1, p2 = dot3(d, a2) / w2;
	return (float)exp(-(p0 * p0 + p1 * p1 + p2 * p2));
}

// An orthonormal frame with a0 along the given direction.
void frameAlong(const float *pfDir, float *a0, float *a1, float *a2)
{
	memcpy(a0, pfDir, 3 * sizeof(float));
	unit(a0);
	const float helper[3] = {0.3f, -0.2f, 0.93f};
	vec3D_cross_3d(a0, (float *)helper, a2);
	unit(a2);
	vec3D_cross_3d(a2, a0, a1);
	unit(a1);
}

// --- principal components ------------------------------------------------------

TEST(PatchPrincipalComponents, OneDirectionOfVariationTakesTheVariance)
{
	TempDir dir;
	// 2100 patches a_m P + b_m Q with b_m a hundred times weaker, both
	// patterns held to the planes z = 4..6 and the rest of the patch
	// constant: the mean is over all of them, only the first 2000 are
	// centred and form the covariance. (Constant voxels give zero rows of
	// the covariance, which the decomposition passes over quickly; patches
	// that vary everywhere take it many times longer.)
	const int N = 2100;
	Lcg lcg(5);
	std::vector<float> pattern(PATCH_VALUES, 0.0f), weak(PATCH_VALUES, 0.0f);
	for (int i = 0; i < PATCH_VALUES; i++)
	{
		const int x = i % 11, y = (i / 11) % 11, z = i / 121;
		if (z < 4 || z > 6)
			continue;
		pattern[i] = (float)(0.6 * (x - 5) + 0.8 * (y - 5) + 0.1 * z);
		weak[i] = (float)sin(0.9 * x + 0.4 * z);
	}
	std::vector<Feature3D> feats(N);
	for (Feature3D &f : feats)
	{
		f.ZeroData();
		const double a = 2.0 * lcg.next(), b = 0.02 * lcg.next();
		for (int i = 0; i < PATCH_VALUES; i++)
			values(f)[i] = (float)(a * pattern[i] + b * weak[i] + 0.25);
	}
	const std::vector<Feature3D> original = feats;
	std::vector<double> mean(PATCH_VALUES, 0.0);
	for (const Feature3D &f : original)
		for (int i = 0; i < PATCH_VALUES; i++)
			mean[i] += (&f.patch[0][0][0])[i];
	for (double &m : mean)
		m /= N;

	std::vector<Feature3D> pcs(1);
	pcs[0].ZeroData();
	testing::internal::CaptureStdout();
	msCalculatePC_SVD(feats, pcs);
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out, "Feature: 0 of 2100\nFeature: 1000 of 2100\n");

	// Appended after what the list held.
	ASSERT_EQ(pcs.size(), 51u);
	for (int m : {0, 1999})
		for (int i : {0, 700, 1330})
			EXPECT_NEAR(values(feats[m])[i], (&original[m].patch[0][0][0])[i] - mean[i], 1e-5);
	for (int m : {2000, 2099})
		EXPECT_EQ(memcmp(feats[m].patch, original[m].patch, sizeof(feats[m].patch)), 0);

	double fTotal = 0;
	for (int k = 1; k <= 50; k++)
		fTotal += pcs[k].eigenvalues[0];
	EXPECT_GT(pcs[1].eigenvalues[0] / fTotal, 0.999);
	double dPattern = 0;
	for (float p : pattern)
		dPattern += (double)p * p;
	double dAlong = 0;
	for (int i = 0; i < PATCH_VALUES; i++)
		dAlong += values(pcs[1])[i] * pattern[i];
	EXPECT_GT(fabs(dAlong) / sqrt(dPattern), 0.9999);

	// Unit, orthogonal, in decreasing order, at the origin with scale 0.
	for (int k = 1; k <= 50; k++)
	{
		EXPECT_EQ(pcs[k].x, 0.0f);
		EXPECT_EQ(pcs[k].scale, 0.0f);
		if (k > 1)
		{
			EXPECT_LE(pcs[k].eigenvalues[0], pcs[k - 1].eigenvalues[0]);
		}
		for (int j : {1, k / 2 + 1, k})
		{
			double d = 0;
			for (int i = 0; i < PATCH_VALUES; i++)
				d += (double)values(pcs[k])[i] * values(pcs[j])[i];
			EXPECT_NEAR(d, j == k ? 1.0 : 0.0, 1e-5) << k << " " << j;
		}
	}
	// One composite picture per component; the name given is the prefix of
	// the picture writer, which adds the feature's position.
	const std::vector<std::string> pictures = filesStartingWith("pc");
	EXPECT_EQ(pictures.size(), 50u);
	for (const std::string &name : pictures)
	{
		EXPECT_EQ(name.substr(name.size() - 23), ".pgm_x000_y000_z000.pgm") << name;
		EXPECT_EQ(name[5], '_') << name;
	}
}

TEST(PatchPrincipalComponents, EmptyListChangesNothing)
{
	TempDir dir;
	std::vector<Feature3D> feats, pcs;
	testing::internal::CaptureStdout();
	msCalculatePC_SVD(feats, pcs);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	EXPECT_TRUE(pcs.empty());
	EXPECT_TRUE(filesStartingWith("pc").empty());
}

// --- descriptors -----------------------------------------------------------------

// A smooth patch without symmetries.
float irregular(int x, int y, int z)
{
	return (float)(sin(0.7 * x + 0.2) * cos(0.45 * y - 0.3) + 0.3 * sin(0.9 * z + 0.5 * x) + 0.05 * x * y);
}

double sumOf(const float *pf, int n, int iPower)
{
	double d = 0;
	for (int i = 0; i < n; i++)
		d += iPower == 1 ? pf[i] : (double)pf[i] * pf[i];
	return d;
}

TEST(PatchDescriptors, PlanesAreTheCentralSlicesNormalised)
{
	Feature3D f, g;
	fillPatch(f, irregular);
	Feature3D orig = f;
	// Affine intensity changes leave the descriptor as it is.
	fillPatch(g, [](int x, int y, int z) { return 3.0f * irregular(x, y, z) - 7.0f; });
	int iUnused = 0;
	f.PlanesDescriptor(iUnused);
	g.PlanesDescriptor(iUnused);
	const float *pf = values(f);
	EXPECT_NEAR(sumOf(pf, 363, 1), 0.0, 1e-5);
	EXPECT_NEAR(sumOf(pf, 363, 2), 1.0, 1e-5);
	for (int i = 363; i < PATCH_VALUES; i++)
		ASSERT_EQ(pf[i], 0.0f) << i;
	for (int i = 0; i < 363; i++)
		ASSERT_NEAR(pf[i], values(g)[i], 1e-5) << i;
	// Slab layout: x = 5 at 11 z + y, z = 5 at 121 + 11 y + x, y = 5 at
	// 242 + 11 z + x; one scale and shift maps the slabs to the patch.
	const double s = (pf[1] - pf[0]) / (orig.patch[0][1][5] - orig.patch[0][0][5]);
	const double c = pf[0] - s * orig.patch[0][0][5];
	for (int a = 0; a < 11; a++)
		for (int b = 0; b < 11; b++)
		{
			EXPECT_NEAR(pf[11 * a + b], s * orig.patch[a][b][5] + c, 1e-5);
			EXPECT_NEAR(pf[121 + 11 * a + b], s * orig.patch[5][a][b] + c, 1e-5);
			EXPECT_NEAR(pf[242 + 11 * a + b], s * orig.patch[a][5][b] + c, 1e-5);
		}
}

TEST(PatchDescriptors, CubeIsThePackedSubsampleNormalised)
{
	Feature3D f;
	fillPatch(f, irregular);
	Feature3D orig = f;
	int iUnused = 0;
	f.CubeDescriptor(iUnused);
	const float *pf = values(f);
	EXPECT_NEAR(sumOf(pf, 125, 1), 0.0, 1e-5);
	EXPECT_NEAR(sumOf(pf, 125, 2), 1.0, 1e-5);
	for (int i = 125; i < PATCH_VALUES; i++)
		ASSERT_EQ(pf[i], 0.0f) << i;
	const double s = (pf[1] - pf[0]) / (orig.patch[0][0][2] - orig.patch[0][0][0]);
	const double c = pf[0] - s * orig.patch[0][0][0];
	for (int z = 0; z < 5; z++)
		for (int y = 0; y < 5; y++)
			for (int x = 0; x < 5; x++)
				EXPECT_NEAR(pf[25 * z + 5 * y + x], s * orig.patch[2 * z][2 * y][2 * x] + c, 1e-5);
}

TEST(PatchDescriptors, FlatPatchesGiveZeros)
{
	int iUnused = 0;
	typedef void (Feature3DData::*Member)(int &);
	const Member members[] = {&Feature3DData::PlanesDescriptor, &Feature3DData::CubeDescriptor,
							  &Feature3DData::OrientationInvariantDescriptor};
	for (Member m : members)
	{
		Feature3D f;
		fillPatch(f, [](int, int, int) { return 4.5f; });
		(f.*m)(iUnused);
		for (int i = 0; i < PATCH_VALUES; i++)
			ASSERT_EQ(values(f)[i], 0.0f) << i;
	}
}

// Patch rotated by a right angle about axis 0, 1 or 2 about its centre.
Feature3D rotatedQuarter(const Feature3D &f, int iAxis)
{
	Feature3D r;
	for (int z = 0; z < 11; z++)
		for (int y = 0; y < 11; y++)
			for (int x = 0; x < 11; x++)
			{
				int sx = x, sy = y, sz = z;
				if (iAxis == 2) // (x, y) -> (-y, x)
				{
					sx = y;
					sy = 10 - x;
				}
				else if (iAxis == 1)
				{
					sz = x;
					sx = 10 - z;
				}
				else
				{
					sy = z;
					sz = 10 - y;
				}
				r.patch[z][y][x] = f.patch[sz][sy][sx];
			}
	return r;
}

TEST(PatchDescriptors, OrientationInvariantUnderQuarterTurns)
{
	Feature3D f;
	fillPatch(f, [](int x, int y, int z) { return irregular(x, y, z) + 0.02f * (x - 5) * (z - 3); });
	Feature3D rotated[3] = {rotatedQuarter(f, 0), rotatedQuarter(f, 1), rotatedQuarter(f, 2)};
	int iUnused = 0;
	f.OrientationInvariantDescriptor(iUnused);
	const float *pf = values(f);
	EXPECT_NEAR(sumOf(pf, PATCH_VALUES, 2), 1.0, 1e-5);
	// Rows of radius 1..4 hold 2, 8, 18 and 32 cells, 32 values apart; the
	// histogram of a smooth patch fills many of them.
	int iFilled = 0;
	for (int i = 0; i < PATCH_VALUES; i++)
	{
		ASSERT_GE(pf[i], 0.0f);
		const int iRow = i / 32 + 1, iCol = i % 32;
		if (pf[i] > 0)
		{
			iFilled++;
			EXPECT_TRUE(iRow <= 4 && iCol < 2 * iRow * iRow) << i;
		}
	}
	EXPECT_GT(iFilled, 40);
	for (Feature3D &r : rotated)
	{
		r.OrientationInvariantDescriptor(iUnused);
		for (int i = 0; i < PATCH_VALUES; i++)
			ASSERT_NEAR(values(r)[i], pf[i], 2e-5) << i;
	}
}

// --- direction cube ---------------------------------------------------------------

// The direction a of peak 0 from the frame determine_rotation_3point builds
// of (c, b', a): rows (b' - c) / sqrt 2, (2a - b' - c) / sqrt 6,
// -(a + b' + c) / sqrt 3.
void firstPeakDirection(const float *R, float *a)
{
	for (int k = 0; k < 3; k++)
		a[k] = (float)((sqrt(6.0) * R[3 + k] - sqrt(3.0) * R[6 + k]) / 3.0);
}

void expectOrthonormal(const float *R)
{
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			EXPECT_NEAR(dot3(R + 3 * i, R + 3 * j), i == j ? 1.0 : 0.0, 1e-5) << i << j;
}

// Soft steps across the planes through the centre normal to n1 and n2, the
// second weaker: the gradients point along n1 or n2.
float twoSteps(int x, int y, int z, const float *n1, const float *n2)
{
	const float d[3] = {(float)(x - 5), (float)(y - 5), (float)(z - 5)};
	return (float)(tanh(dot3(d, n1)) + 0.7 * tanh(dot3(d, n2)));
}

TEST(DirectionCube, GradientFrameFollowsTheStrongerStep)
{
	float n1[3] = {0.5f, 0.75f, 0.3f}, n2[3], n3[3];
	unit(n1);
	frameAlong(n1, n1, n2, n3);
	Feature3D f;
	fillPatch(f, [&](int x, int y, int z) { return twoSteps(x, y, z, n1, n2); });
	const float fCentre = f.patch[5][5][5];
	int iCode = -1;
	float R[9];
	f.DetermineOrientationCube(iCode, R);
	expectOrthonormal(R);
	float a[3];
	firstPeakDirection(R, a);
	// Cube voxels resolve directions to about one voxel at radius 5.
	EXPECT_GT(dot3(a, n1), cos(15.0 * M_PI / 180.0));
	// b' = (sqrt 2 row 0 - sqrt 3 row 2 - a) / 2, the second peak made
	// orthogonal to a.
	float bOrtho[3];
	for (int k = 0; k < 3; k++)
		bOrtho[k] = (float)((sqrt(2.0) * R[k] - sqrt(3.0) * R[6 + k] - a[k]) / 2.0);
	EXPECT_GT(dot3(bOrtho, n2), cos(15.0 * M_PI / 180.0));
	// The code is the product of the peaks' cube indices; peak 0 lies
	// along a.
	EXPECT_GT(iCode, 0);
	bool bFactor = false;
	for (int i = 0; i < PATCH_VALUES && !bFactor; i++)
	{
		float d[3] = {(float)(i % 11 - 5), (float)((i / 11) % 11 - 5), (float)(i / 121 - 5)};
		if (i == 665)
			continue;
		unit(d);
		bFactor = dot3(d, a) > 0.99999 && iCode % i == 0;
	}
	EXPECT_TRUE(bFactor);
	// Resampling turns the patch about the centre voxel, which keeps its value.
	EXPECT_EQ(f.patch[5][5][5], fCentre);
}

TEST(DirectionCube, IntensityFrameFollowsTheLongerRidge)
{
	// Value 1 along the ray from the centre in direction n1 (length 5) and
	// along a shorter ray in direction n2, falling off beside them: voxels of
	// the centre's value vote for their own direction.
	float n1[3] = {-0.3f, 0.6f, 0.75f}, n2[3], n3[3];
	unit(n1);
	frameAlong(n1, n1, n2, n3);
	auto ray = [](const float *d, const float *n, float fLength) {
		const double t = dot3(d, n);
		if (t < 0 || t > fLength)
			return 0.0;
		const double p[3] = {d[0] - t * n[0], d[1] - t * n[1], d[2] - t * n[2]};
		return exp(-(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) / 3.0);
	};
	Feature3D f;
	fillPatch(f, [&](int x, int y, int z) {
		const float d[3] = {(float)(x - 5), (float)(y - 5), (float)(z - 5)};
		return (float)std::max(ray(d, n1, 5.0f), ray(d, n2, 2.5f));
	});
	int iCode = -1;
	float R[9];
	f.DetermineOrientationCubeIntensity(iCode, R);
	expectOrthonormal(R);
	float a[3];
	firstPeakDirection(R, a);
	EXPECT_GT(dot3(a, n1), cos(15.0 * M_PI / 180.0));
	EXPECT_GT(iCode, 0);
}

TEST(DirectionCube, FewerThanTwoPeaksChangeNothing)
{
	typedef void (Feature3DData::*Member)(int &, float *);
	struct Case
	{
		Member m;
		keytest::PatchFunction fn;
	};
	// Intensity votes come from voxels of the centre's value only (the
	// others weigh exp(-2000000)): along (1, 1, 0) one interior peak, along
	// x only the face voxel (10, 5, 5). Gradient votes: a ramp along
	// (0.6, 0.8, 0) has one peak, a flat patch none.
	auto onDiagonal = [](int x, int y, int z) { return z == 5 && x == y && x >= 5 && x <= 8 ? 0.0f : 100.0f; };
	auto onX = [](int x, int y, int z) { return z == 5 && y == 5 && x >= 5 && x <= 9 ? 0.0f : 100.0f; };
	const Case cases[] = {
		{&Feature3DData::DetermineOrientationCubeIntensity, onDiagonal},
		{&Feature3DData::DetermineOrientationCubeIntensity, onX},
		{&Feature3DData::DetermineOrientationCube, [](int x, int y, int) { return 0.6f * x + 0.8f * y; }},
		{&Feature3DData::DetermineOrientationCube, [](int, int, int) { return 2.0f; }},
	};
	for (const Case &c : cases)
	{
		Feature3D f;
		fillPatch(f, c.fn);
		const Feature3D before = f;
		int iCode = 1234;
		float R[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
		(f.*c.m)(iCode, R);
		EXPECT_EQ(iCode, 1234);
		EXPECT_EQ(R[0], 9.0f);
		EXPECT_EQ(R[8], 1.0f);
		EXPECT_EQ(memcmp(f.patch, before.patch, sizeof(before.patch)), 0);
	}
}

TEST(DirectionCube, PartialOrientationRows)
{
	int iUnused = 0;
	// Gradients along x all vote for the face voxel (10, 5, 5), no interior
	// peak; no gradient at all votes nothing: the patch becomes all 0.
	const keytest::PatchFunction flatOnes[] = {[](int x, int, int) { return (float)x; },
											   [](int, int, int) { return 3.0f; }};
	for (const keytest::PatchFunction &fn : flatOnes)
	{
		Feature3D f;
		fillPatch(f, fn);
		f.DeterminePartialOrientationCube(iUnused, 0);
		for (int i = 0; i < PATCH_VALUES; i++)
			ASSERT_EQ(values(f)[i], 0.0f) << i;
	}

	// A ramp along (0.6, 0.8, 0): every vote lands on voxel (8, 9, 5), the
	// only peak; its direction is row 0.
	Feature3D f;
	fillPatch(f, [](int x, int y, int) { return 0.6f * x + 0.8f * y; });
	f.DeterminePartialOrientationCube(iUnused, 0);
	const float *pf = values(f);
	EXPECT_FLOAT_EQ(pf[0], 0.6f);
	EXPECT_FLOAT_EQ(pf[1], 0.8f);
	EXPECT_EQ(pf[2], 0.0f);
	for (int i = 11; i < PATCH_VALUES; i++)
		ASSERT_EQ(pf[i], 0.0f) << i;

	// Two steps: rows of unit primaries, each with a unit secondary (or
	// none) orthogonal to it up to the cube's resolution.
	float n1[3] = {0.5f, 0.75f, 0.3f}, n2[3], n3[3];
	unit(n1);
	frameAlong(n1, n1, n2, n3);
	fillPatch(f, [&](int x, int y, int z) { return twoSteps(x, y, z, n1, n2); });
	f.DeterminePartialOrientationCube(iUnused, 0);
	EXPECT_GT(dot3(pf, n1), cos(15.0 * M_PI / 180.0));
	int iRows = 0;
	for (int k = 0; k < 11; k++)
	{
		const float *p = pf + 11 * k, *s = p + 3;
		if (dot3(p, p) == 0)
			break;
		iRows++;
		EXPECT_NEAR(dot3(p, p), 1.0, 1e-5);
		if (dot3(s, s) > 0)
		{
			EXPECT_LT(fabs(dot3(p, s)), 0.35) << k;
		}
		for (int j = 6; j < 11; j++)
			EXPECT_EQ(p[j], 0.0f);
	}
	EXPECT_GE(iRows, 2);
	for (int i = 121; i < PATCH_VALUES; i++)
		ASSERT_EQ(pf[i], 0.0f) << i;
}

// --- azimuth and elevation --------------------------------------------------------

TEST(AzimuthElevation, Bins)
{
	struct Case
	{
		float v[3];
		int iAzimuth, iElevation;
	};
	const Case cases[] = {
		{{1, 0, 0}, 16, 15},  {{0, 1, 0}, 24, 15},  {{-1, 0, 0}, 31, 15}, {{0, -1, 0}, 7, 15},
		{{0, 0, 1}, 16, 31},  {{0, 0, -1}, 16, 0},  {{1, 0, 1}, 16, 23},  {{-1, -1e-30f, 0}, 0, 15},
	};
	for (const Case &c : cases)
	{
		EXPECT_EQ(msAzimuthBin(c.v), c.iAzimuth) << c.v[0] << " " << c.v[1] << " " << c.v[2];
		EXPECT_EQ(msElevationBin(c.v), c.iElevation) << c.v[0] << " " << c.v[1] << " " << c.v[2];
	}
}

TEST(AzimuthElevation, CanonicalFramesOfAnAnisotropicBlob)
{
	TempDir dir;
	// Gradients of a flat blob point mostly along its short axis n1, then
	// along its middle axis n2.
	float n1[3] = {0.55f, 0.35f, 0.45f}, n2[3], n3[3];
	unit(n1);
	frameAlong(n1, n1, n2, n3);
	Feature3D f;
	fillPatch(f, [&](int x, int y, int z) { return blob(x, y, z, n1, n2, n3, 1.8f, 3.2f, 6.0f); });
	float pfFrames[99];
	const int n = determineCanonicalOrientation3DAzimuthElevation(f, pfFrames, 11);
	ASSERT_GE(n, 1);
	// The primary is the short axis (either sign), the secondary the middle
	// axis, the third their cross product.
	EXPECT_GT(fabs(dot3(pfFrames, n1)), cos(8.0 * M_PI / 180.0));
	EXPECT_GT(fabs(dot3(pfFrames + 3, n2)), cos(15.0 * M_PI / 180.0));
	for (int k = 0; k < n; k++)
	{
		const float *F = pfFrames + 9 * k;
		expectOrthonormal(F);
		float c[3];
		vec3D_cross_3d((float *)F, (float *)F + 3, c);
		EXPECT_NEAR(dot3(c, F + 6), 1.0, 1e-5);
	}
	for (int i = 0; i < PATCH_VALUES; i++)
		ASSERT_EQ(values(f)[i], 0.0f);
	for (const char *name : {"hist_000000_nowrap.pgm", "hist_000000_blur.pgm", "hist_000000_blurshift.pgm"})
		EXPECT_TRUE(keytest::fileExists(name)) << name;
	EXPECT_EQ(keytest::readFile("hist_000000_blurshift.pgm").substr(0, 9), "P5\n34 34\n");

	// The count is limited by the caller's room.
	fillPatch(f, [&](int x, int y, int z) { return blob(x, y, z, n1, n2, n3, 1.8f, 3.2f, 6.0f); });
	float pfOne[9];
	EXPECT_EQ(determineCanonicalOrientation3DAzimuthElevation(f, pfOne, 1), 1);
	EXPECT_EQ(memcmp(pfOne, pfFrames, sizeof(pfOne)), 0);
}

TEST(AzimuthElevation, FlatPatchHasNoFrameButItsPictures)
{
	TempDir dir;
	Feature3D f;
	fillPatch(f, [](int, int, int) { return 1.0f; });
	float pfFrames[99];
	EXPECT_EQ(determineCanonicalOrientation3DAzimuthElevation(f, pfFrames, 11), 0);
	for (int i = 0; i < PATCH_VALUES; i++)
		ASSERT_EQ(values(f)[i], 0.0f);
	for (const char *name : {"hist_000000_nowrap.pgm", "hist_000000_blur.pgm", "hist_000000_blurshift.pgm"})
		EXPECT_TRUE(keytest::fileExists(name)) << name;
}

TEST(AzimuthElevation, GradientPicturesAreNumbered)
{
	TempDir dir;
	Feature3D f;
	fillPatch(f, irregular);
	const Feature3D before = f;
	f.DetermineOrientationInvDesc(-1);
	f.DetermineOrientationXYProjection(3);
	f.DetermineOrientation3DNoGood(0);
	EXPECT_EQ(memcmp(f.patch, before.patch, sizeof(f.patch)), 0);
	EXPECT_EQ(keytest::readFile("hist_-000001_nowrap.pgm").substr(0, 9), "P5\n32 32\n");
	EXPECT_EQ(keytest::readFile("hist_-000001_blurshift.pgm").substr(0, 9), "P5\n34 34\n");
	EXPECT_EQ(keytest::readFile("hist_000003.pgm").substr(0, 9), "P5\n32 32\n");
	EXPECT_EQ(keytest::readFile("hist_blur_000003.pgm").substr(0, 9), "P5\n32 32\n");
	// Only the random projection writes the table.
	EXPECT_FALSE(keytest::fileExists("table_azimuth_elevation.txt"));
}

} // namespace
