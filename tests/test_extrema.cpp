#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "FeatureIO.h"
#include "LocationValue.h"
#include "MultiScaleExtrema.h"
#include "test_util.h"

namespace
{

typedef std::vector<LOCATION_VALUE_XYZ> Points;

using keytest::Volume;

struct XYZ
{
	int x, y, z;
	bool operator==(const XYZ &o) const { return x == o.x && y == o.y && z == o.z; }
};

std::vector<XYZ> positions(const Points &p)
{
	std::vector<XYZ> v;
	for (const LOCATION_VALUE_XYZ &lv : p)
		v.push_back({lv.x, lv.y, lv.z});
	return v;
}

bool samePoints(const Points &a, const Points &b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); i++)
		if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z || a[i].fValue != b[i].fValue)
			return false;
	return true;
}

// Deterministic values with many ties (16 levels), so strictness matters.
void fillNoise(FEATUREIO &f, unsigned seed)
{
	unsigned s = seed;
	for (int i = 0; i < f.x * f.y * f.z * f.iFeaturesPerVector; i++)
	{
		s = s * 1103515245u + 12345u;
		f.pfVectors[i] = (float)((s >> 16) & 15);
	}
}

// Plain reading of the rules, voxel by voxel, for comparison.
Points bruteForce(FEATUREIO *h, FEATUREIO &c, FEATUREIO *l, bool bMax, bool bCentreOnly)
{
	Points out;
	const int iZ = c.z >= 2 ? 1 : 0;
	auto val = [](FEATUREIO &f, int x, int y, int z) { return fioGetVector(f, x, y, z)[0]; };
	auto beats = [&](float v, float w) { return bMax ? v > w : v < w; };
	for (int z = iZ; z <= (iZ ? c.z - 2 : 0); z++)
		for (int y = 1; y <= c.y - 2; y++)
			for (int x = 1; x <= c.x - 2; x++)
			{
				const float v = val(c, x, y, z);
				bool ok = true;
				for (int dz = -iZ; dz <= iZ; dz++)
					for (int dy = -1; dy <= 1; dy++)
						for (int dx = -1; dx <= 1; dx++)
						{
							const bool bCentre = !dx && !dy && !dz;
							if (!bCentre)
								ok = ok && beats(v, val(c, x + dx, y + dy, z + dz));
							if (bCentre || !bCentreOnly)
							{
								if (h)
									ok = ok && beats(v, val(*h, x + dx, y + dy, z + dz));
								if (l)
									ok = ok && beats(v, val(*l, x + dx, y + dy, z + dz));
							}
						}
				if (ok)
					out.push_back({x, y, z, v});
			}
	return out;
}

} // namespace

TEST(ExtremaScan, StrictInteriorExtremaOnly)
{
	struct Case
	{
		int X, Y, Z;
		std::vector<XYZ> bright; // voxels set to 5
		std::vector<XYZ> maxima; // expected
	};
	const Case cases[] = {
		{5, 5, 5, {{2, 2, 2}}, {{2, 2, 2}}},
		{6, 5, 5, {{2, 2, 2}, {3, 2, 2}}, {}},            // equal neighbours exclude both
		{5, 5, 5, {{0, 2, 2}}, {}},                       // faces are never candidates
		{5, 5, 5, {{2, 2, 4}}, {}},
		{5, 5, 1, {{1, 1, 0}, {3, 3, 0}}, {{1, 1, 0}, {3, 3, 0}}}, // one plane: 8 neighbours
		{5, 5, 1, {{2, 2, 0}, {3, 3, 0}}, {}},            // diagonal neighbours count in a plane
		{5, 5, 2, {{2, 2, 0}, {2, 2, 1}}, {}},            // two planes: nothing to scan
		{7, 5, 5, {{1, 1, 1}, {5, 3, 3}}, {{1, 1, 1}, {5, 3, 3}}},
	};
	for (const Case &c : cases)
	{
		Volume v(c.X, c.Y, c.Z);
		for (const XYZ &p : c.bright)
			v.at(p.x, p.y, p.z) = 5.0f;
		Points maxima, minima;
		EXPECT_EQ(regFindFEATUREIOPeaks(maxima, v.f), 1);
		std::vector<XYZ> expected = c.maxima;
		std::sort(expected.begin(), expected.end(), [](const XYZ &a, const XYZ &b) {
			return a.z != b.z ? a.z < b.z : (a.y != b.y ? a.y < b.y : a.x < b.x);
		});
		EXPECT_EQ(positions(maxima), expected) << c.X << "x" << c.Y << "x" << c.Z;
		for (const LOCATION_VALUE_XYZ &lv : maxima)
			EXPECT_EQ(lv.fValue, 5.0f);

		// The same voxels dark are the minima.
		fioMult(v.f, v.f, -1.0f);
		EXPECT_EQ(regFindFEATUREIOValleys(minima, v.f, 0, 0), 1);
		EXPECT_EQ(positions(minima), expected);
		Points dmin, dmax;
		EXPECT_EQ(detectExtrema2D(v.f, dmin, dmax), 1);
		EXPECT_EQ(positions(dmin), expected);
		EXPECT_TRUE(dmax.empty());
	}
}

TEST(ExtremaScan, NotANumberIsNeverAnExtremum)
{
	Volume v(5, 5, 5);
	v.at(2, 2, 2) = NAN;
	v.at(2, 2, 1) = NAN;
	Points maxima, minima;
	regFindFEATUREIOPeaks(maxima, v.f);
	regFindFEATUREIOValleys(minima, v.f);
	EXPECT_TRUE(maxima.empty());
	EXPECT_TRUE(minima.empty());
}

// Strict maxima at every voxel whose coordinates are all odd: far more than
// X * Y of them in a deep volume.
TEST(ExtremaScan, CandidateListsGrowOrStayWithinTheirStorage)
{
	Volume v(10, 10, 40);
	for (int z = 0; z < 40; z++)
		for (int y = 0; y < 10; y++)
			for (int x = 0; x < 10; x++)
				v.at(x, y, z) = (x & y & z & 1) ? 1.0f + x + 10 * y + 100 * z : 0.0f;
	const size_t iExpected = 4 * 4 * 19;

	Points grown;
	grown.reserve(3); // reused storage is grown, not overrun
	regFindFEATUREIOPeaks(grown, v.f);
	ASSERT_EQ(grown.size(), iExpected);
	EXPECT_EQ(grown.back().z, 37);

	Points mn, mx;
	detectExtrema4D_test(0, &v.f, 0, mn, mx, 0);
	EXPECT_TRUE(samePoints(mx, grown));

	// Caller storage: count first, then fill, or keep what fits.
	LOCATION_VALUE_XYZ_ARRAY lva;
	lva.plvz = 0;
	lva.iCount = -1;
	EXPECT_EQ(regFindFEATUREIOPeaks(lva, v.f, 0, 0, 0), 1);
	EXPECT_EQ(lva.iCount, (int)iExpected);
	std::vector<LOCATION_VALUE_XYZ> storage(100);
	lva.plvz = storage.data();
	EXPECT_EQ(regFindFEATUREIOPeaks(lva, v.f, 0, 0, 100), 0);
	EXPECT_EQ(lva.iCount, 100);
	EXPECT_TRUE(samePoints(Points(storage.begin(), storage.end()), Points(grown.begin(), grown.begin() + 100)));
	storage.resize(iExpected);
	lva.plvz = storage.data();
	EXPECT_EQ(regFindFEATUREIOPeaks(lva, v.f, 0, 0, (int)iExpected), 1);
	EXPECT_TRUE(samePoints(storage, grown));
}

TEST(ExtremaLevels, PredicatesAgainstNeighbouringLevels)
{
	Volume h(5, 5, 5), c(5, 5, 5), l(5, 5, 5);
	c.at(2, 2, 2) = 5.0f;
	Points mn, mx;
	EXPECT_EQ(detectExtrema4D(h.f, c.f, l.f, mn, mx, 0), 1);
	EXPECT_EQ(positions(mx), (std::vector<XYZ>{{2, 2, 2}}));

	// Equal to the same voxel below: rejected.
	h.at(2, 2, 2) = 5.0f;
	detectExtrema4D(h.f, c.f, l.f, mn, mx, 0);
	EXPECT_TRUE(mx.empty());
	h.at(2, 2, 2) = 0.0f;

	// A neighbour in the level above beats it: rejected unless centre-only.
	l.at(3, 3, 3) = 6.0f;
	detectExtrema4D(h.f, c.f, l.f, mn, mx, 0);
	EXPECT_TRUE(mx.empty());
	detectExtrema4D(h.f, c.f, l.f, mn, mx, 1);
	EXPECT_EQ(mx.size(), 1u);
	// The 3-D form ignores the flag; the test form takes missing levels.
	detectExtrema3D(h.f, c.f, l.f, mn, mx, 1);
	EXPECT_TRUE(mx.empty());
	detectExtrema4D_test(&h.f, &c.f, 0, mn, mx, 0);
	EXPECT_EQ(mx.size(), 1u);

	// The predicate functions through their context.
	_EXTREMA_STRUCT es;
	memset(&es, 0, sizeof(es));
	es.pfioH = &h.f;
	es.pfioL = 0;
	Points viaFunction;
	regFindFEATUREIOPeaks(viaFunction, c.f, peakFunction4D, &es);
	EXPECT_EQ(viaFunction.size(), 1u);
	regFindFEATUREIOPeaks(viaFunction, c.f, peakFunction3D, &es); // needs both levels
	EXPECT_TRUE(viaFunction.empty());
	es.pfioL = &l.f;
	regFindFEATUREIOPeaks(viaFunction, c.f, peakFunction4D, &es);
	EXPECT_TRUE(viaFunction.empty());
	es.bCentreOnly = 1;
	regFindFEATUREIOPeaks(viaFunction, c.f, peakFunction4D, &es);
	EXPECT_EQ(viaFunction.size(), 1u);

	// Levels of other sizes are refused, not read past.
	Volume small(4, 5, 5);
	EXPECT_EQ(detectExtrema4D_test(&small.f, &c.f, 0, mn, mx, 0), 0);
	EXPECT_TRUE(mx.empty() && mn.empty());
}

// The one-pass detection gives exactly the lists of the separate scans with
// the predicate functions and of a plain voxel-by-voxel reading, in order.
TEST(ExtremaLevels, OnePassMatchesSeparateScans)
{
	for (int Z : {1, 6})
		for (int iFlags = 0; iFlags < 8; iFlags++)
		{
			Volume h(21, 7, Z), c(21, 7, Z), l(21, 7, Z);
			fillNoise(h.f, 1 + iFlags);
			fillNoise(c.f, 100 + iFlags);
			fillNoise(l.f, 200 + iFlags);
			FEATUREIO *pH = (iFlags & 1) ? &h.f : 0;
			FEATUREIO *pL = (iFlags & 2) ? &l.f : 0;
			const int bCentreOnly = (iFlags & 4) ? 1 : 0;
			Points mn, mx, refMin, refMax;
			detectExtrema4D_test(pH, &c.f, pL, mn, mx, bCentreOnly);
			_EXTREMA_STRUCT es;
			memset(&es, 0, sizeof(es));
			es.pfioH = pH;
			es.pfioL = pL;
			es.bCentreOnly = bCentreOnly;
			regFindFEATUREIOValleys(refMin, c.f, valleyFunction4D, &es);
			regFindFEATUREIOPeaks(refMax, c.f, peakFunction4D, &es);
			EXPECT_TRUE(samePoints(mn, refMin)) << Z << " " << iFlags;
			EXPECT_TRUE(samePoints(mx, refMax)) << Z << " " << iFlags;
			EXPECT_TRUE(samePoints(mn, bruteForce(pH, c.f, pL, false, bCentreOnly))) << Z << " " << iFlags;
			EXPECT_TRUE(samePoints(mx, bruteForce(pH, c.f, pL, true, bCentreOnly))) << Z << " " << iFlags;
			if (iFlags == 0)
			{
				EXPECT_GT(mn.size() + mx.size(), 0u);
			}
		}
}

// Interleaved volumes are scanned on feature 0.
TEST(ExtremaLevels, InterleavedFeaturesAreScannedOnFeatureZero)
{
	for (int Z : {1, 5})
	{
		Volume multi(8, 6, Z, 3), h(8, 6, Z), c(8, 6, Z), l(8, 6, Z);
		fillNoise(multi.f, 7);
		fillNoise(h.f, 8);
		fillNoise(l.f, 9);
		for (int i = 0; i < 8 * 6 * Z; i++)
			c.f.pfVectors[i] = multi.f.pfVectors[3 * i];
		Points mn, mx, refMin, refMax;
		detectExtrema4D_test(&h.f, &multi.f, &l.f, mn, mx, 0);
		detectExtrema4D_test(&h.f, &c.f, &l.f, refMin, refMax, 0);
		EXPECT_TRUE(samePoints(mn, refMin));
		EXPECT_TRUE(samePoints(mx, refMax));
		Points a, b;
		regFindFEATUREIOPeaks(a, multi.f);
		regFindFEATUREIOPeaks(b, c.f);
		EXPECT_TRUE(samePoints(a, b));
		EXPECT_FALSE(b.empty());
	}
}

TEST(ExtremaLevels, ValidationAgainstADifferenceOfTwoVolumes)
{
	Volume a(5, 5, 5, 1, 1, 3.0f), b(5, 5, 5, 1, 1, 1.0f); // A - B = 2 everywhere
	LOCATION_VALUE_XYZ lv = {2, 2, 2, 2.5f};
	EXPECT_EQ(validateDifferencePeak3D(lv, a.f, b.f), 1);
	EXPECT_EQ(validateDifferenceValley3D(lv, a.f, b.f), 0);
	a.at(1, 3, 3) = 3.5f; // a neighbour of A - B reaches the value
	EXPECT_EQ(validateDifferencePeak3D(lv, a.f, b.f), 0);
	lv.fValue = 1.5f;
	EXPECT_EQ(validateDifferenceValley3D(lv, a.f, b.f), 1);
	b.at(2, 2, 2) = 1.5f; // A - B = 1.5 at the voxel itself: not strictly above
	EXPECT_EQ(validateDifferenceValley3D(lv, a.f, b.f), 0);

	// Off the scanned interior or with a mismatched B: rejected.
	LOCATION_VALUE_XYZ edge = {0, 2, 2, 100.0f};
	EXPECT_EQ(validateDifferencePeak3D(edge, a.f, b.f), 0);
	LOCATION_VALUE_XYZ far = {2, 2, 4000, 100.0f};
	EXPECT_EQ(validateDifferencePeak3D(far, a.f, b.f), 0);
	Volume other(5, 5, 4);
	LOCATION_VALUE_XYZ ok = {2, 2, 2, 100.0f};
	EXPECT_EQ(validateDifferencePeak3D(ok, a.f, other.f), 0);
}

TEST(ExtremaFit, ParabolaVertexAndDeterminant)
{
	EXPECT_EQ(finddet(1, 0, 0, 0, 1, 0, 0, 0, 1), 1.0);
	EXPECT_EQ(finddet(2, 0, 1, 1, 3, 2, 1, 1, 1), 2.0 * (3 - 2) - 0 + 1 * (1 - 3));

	struct Case
	{
		double x1, x2, x3, f1, f2, f3, vertex;
	};
	const Case cases[] = {
		{1, 2, 3, 0, 1, 0, 2.0},
		{1, 2, 3, 0, 1, 0.5, 2.0 + 1.0 / 6.0},
		{1, 2, 3, 5, 1, 3, 2.0 + 1.0 / 6.0},    // a minimum
		{1.6, 2.0158737, 2.5398417, 0.1016, 0.1205, 0.1282 - 0.05, 0}, // uneven abscissae: checked below
	};
	for (const Case &c : cases)
	{
		const double v = interpolate_extremum_quadratic(c.x1, c.x2, c.x3, c.f1, c.f2, c.f3);
		if (c.vertex != 0)
		{
			EXPECT_NEAR(v, c.vertex, 1e-12);
		}
		EXPECT_GT(v, c.x1);
		EXPECT_LT(v, c.x3);
		// The vertex of the parabola through the points has zero slope.
		const double a = ((c.f3 - c.f2) / (c.x3 - c.x2) - (c.f2 - c.f1) / (c.x2 - c.x1)) / (c.x3 - c.x1);
		const double b = (c.f2 - c.f1) / (c.x2 - c.x1) - a * (c.x1 + c.x2);
		EXPECT_NEAR(2 * a * v + b, 0.0, 1e-9);
	}
}

TEST(ExtremaFitDeathTest, MiddleValueMustBeAStrictExtremum)
{
	// The three values go to standard output; the assertion stops the program.
	EXPECT_DEATH(interpolate_extremum_quadratic(1, 2, 3, 1, 1, 0), "bStrict");
	EXPECT_DEATH(interpolate_extremum_quadratic(1, 2, 3, 0, 1, 1), "bStrict");
}

TEST(ExtremaFit, SubVoxelPositionAndNonFiniteFits)
{
	// A paraboloid sampled at integers: the fit is exact.
	Volume v(7, 7, 7);
	for (int z = 0; z < 7; z++)
		for (int y = 0; y < 7; y++)
			for (int x = 0; x < 7; x++)
				v.at(x, y, z) = 10.0f - (float)((x - 3.3) * (x - 3.3) + 2 * (y - 2.8) * (y - 2.8) + (z - 3.0) * (z - 3.0));
	float fx, fy, fz;
	EXPECT_EQ(interpolate_discrete_3D_point(v.f, 3, 3, 3, fx, fy, fz), 1);
	EXPECT_NEAR(fx, 3.3f, 1e-5);
	EXPECT_NEAR(fy, 2.8f, 1e-5);
	EXPECT_NEAR(fz, 3.0f, 1e-5);

	// A fit that comes out infinite or NaN is reported for the caller to drop.
	v.at(3, 3, 3) = INFINITY;
	EXPECT_EQ(interpolate_discrete_3D_point(v.f, 3, 3, 3, fx, fy, fz), 0);
	// Neighbours outside the volume: not fitted.
	EXPECT_EQ(interpolate_discrete_3D_point(v.f, 0, 3, 3, fx, fy, fz), 0);
	EXPECT_EQ(fx, 0.0f);
	EXPECT_EQ(interpolate_discrete_3D_point(v.f, 3, 3, 70, fx, fy, fz), 0);

	// A single plane keeps z.
	Volume p(5, 5, 1);
	p.at(2, 2, 0) = 1.0f;
	EXPECT_EQ(interpolate_discrete_3D_point(p.f, 2, 2, 0, fx, fy, fz), 1);
	EXPECT_EQ(fx, 2.0f);
	EXPECT_EQ(fz, 0.0f);
}

// Difference-of-Gaussian levels of a volume with Gaussian blobs, computed in
// closed form: a blob of sigma s blurred to sigma t is a Gaussian of variance
// s^2 + t^2 with amplitude (s^2 / (s^2 + t^2))^1.5. The detector must find
// each blob at the voxel nearest its centre, in the level whose response
// there peaks, and the fits must recover its position and scale.
TEST(ExtremaBlobs, PlantedBlobsAreFoundWhereAndAtTheScaleTheyAre)
{
	struct Blob
	{
		double x, y, z, s, amplitude;
	};
	const Blob blobs[] = {{16.3, 20.6, 24.2, 3.5, 100.0}, {44.4, 40.2, 20.7, 3.0, -80.0}, {30.4, 44.8, 44.1, 4.4, 60.0}};
	const int N = 64;
	const double k = pow(2.0, 1.0 / 3.0);
	double sigma[6];
	for (int i = 0; i < 6; i++)
		sigma[i] = 1.6 * pow(k, i);
	auto blurred = [&](int i, double x, double y, double z) {
		double v = 0;
		for (const Blob &b : blobs)
		{
			const double var = b.s * b.s + sigma[i] * sigma[i];
			const double d2 = (x - b.x) * (x - b.x) + (y - b.y) * (y - b.y) + (z - b.z) * (z - b.z);
			v += b.amplitude * pow(b.s * b.s / var, 1.5) * exp(-d2 / (2 * var));
		}
		return v;
	};
	std::vector<Volume *> dog;
	for (int i = 0; i < 5; i++)
	{
		dog.push_back(new Volume(N, N, N));
		for (int z = 0; z < N; z++)
			for (int y = 0; y < N; y++)
				for (int x = 0; x < N; x++)
					dog[i]->at(x, y, z) = (float)(blurred(i, x, y, z) - blurred(i + 1, x, y, z));
	}

	std::vector<Points> minima(5), maxima(5);
	for (int j = 1; j <= 3; j++)
		detectExtrema4D(dog[j - 1]->f, dog[j]->f, dog[j + 1]->f, minima[j], maxima[j], 0);

	for (const Blob &b : blobs)
	{
		const int xi = (int)lround(b.x), yi = (int)lround(b.y), zi = (int)lround(b.z);
		// The level whose response at the voxel beats both neighbouring levels.
		int iLevel = -1;
		for (int j = 1; j <= 3; j++)
		{
			const float f0 = dog[j - 1]->at(xi, yi, zi), f1 = dog[j]->at(xi, yi, zi), f2 = dog[j + 1]->at(xi, yi, zi);
			if (b.amplitude > 0 ? (f1 > f0 && f1 > f2) : (f1 < f0 && f1 < f2))
				iLevel = j;
		}
		ASSERT_GT(iLevel, 0) << b.s;
		for (int j = 1; j <= 3; j++)
		{
			const Points &found = b.amplitude > 0 ? maxima[j] : minima[j];
			const bool bThere = std::any_of(found.begin(), found.end(), [&](const LOCATION_VALUE_XYZ &lv) {
				return lv.x == xi && lv.y == yi && lv.z == zi;
			});
			EXPECT_EQ(bThere, j == iLevel) << "blob " << b.s << " level " << j;
		}

		float fx, fy, fz;
		ASSERT_EQ(interpolate_discrete_3D_point(dog[iLevel]->f, xi, yi, zi, fx, fy, fz), 1);
		EXPECT_NEAR(fx, b.x, 0.1);
		EXPECT_NEAR(fy, b.y, 0.1);
		EXPECT_NEAR(fz, b.z, 0.1);

		// Scale: the vertex over the three levels' sigmas, against the sigma
		// at which the closed-form response at the centre peaks.
		const double fitted = interpolate_extremum_quadratic(
			sigma[iLevel - 1], sigma[iLevel], sigma[iLevel + 1], dog[iLevel - 1]->at(xi, yi, zi),
			dog[iLevel]->at(xi, yi, zi), dog[iLevel + 1]->at(xi, yi, zi));
		double best = 0, bestSigma = 0;
		for (double t = 0.5; t < 10; t += 0.001)
		{
			const double r = fabs(pow(b.s * b.s / (b.s * b.s + t * t), 1.5) -
								  pow(b.s * b.s / (b.s * b.s + k * k * t * t), 1.5));
			if (r > best)
			{
				best = r;
				bestSigma = t;
			}
		}
		EXPECT_NEAR(fitted / bestSigma, 1.0, 0.08) << b.s;
	}

	// The rings around the blobs give weak extrema of their own; nothing
	// else comes near the weakest blob (about 7.6 here).
	for (int j = 1; j <= 3; j++)
		for (const Points *p : {&minima[j], &maxima[j]})
			for (const LOCATION_VALUE_XYZ &lv : *p)
			{
				bool bBlob = false;
				for (const Blob &b : blobs)
					bBlob |= lv.x == (int)lround(b.x) && lv.y == (int)lround(b.y) && lv.z == (int)lround(b.z);
				if (!bBlob)
				{
					EXPECT_LT(fabs(lv.fValue), 1.0) << lv.x << "," << lv.y << "," << lv.z;
				}
			}
	for (Volume *v : dog)
		delete v;
}

TEST(ExtremaPictures, DebugImagesMarkThePlanesExtrema)
{
	keytest::TempDir dir;
	Volume v(6, 4, 2);
	for (int i = 0; i < 6 * 4 * 2; i++)
		v.f.pfVectors[i] = (float)i;
	std::vector<LOCATION_VALUE_XYZ> mn = {{1, 2, 0, 0}, {3, 1, 1, 0}, {-5, 99, 0, 0}};
	std::vector<LOCATION_VALUE_XYZ> mx = {{5, 3, 0, 0}};
	LOCATION_VALUE_XYZ_ARRAY lmn = lvArrayView(mn), lmx = lvArrayView(mx);
	EXPECT_EQ(generateFeatures(v.f, lmn, lmx, 3.9f), 1);
	const std::string minima = keytest::readFile("minima_03.pgm");
	const std::string maxima = keytest::readFile("maxima_03.pgm");
	const std::string header = "P5\n6 4\n255\n";
	ASSERT_EQ(minima.size(), header.size() + 24);
	ASSERT_EQ(maxima.size(), header.size() + 24);
	EXPECT_EQ(minima.substr(0, header.size()), header);
	// Plane 0 rescaled to 0..255 (values 0..23) by fioNormalize, the marked
	// pixel set to 255, then written through output_float.
	const float fScale = 255.0f / 23.0f;
	// In the minima picture the largest value stays (a float rounding above
	// 255); in the maxima picture the mark replaced it.
	const float fTopMin = std::max(255.0f, fScale * 23), fTopMax = 255.0f;
	auto byteOf = [&](float f, float fTop) { return (unsigned char)((double)f * 255.0 / (double)fTop); };
	const size_t h = header.size();
	EXPECT_EQ((unsigned char)minima[h + 2 * 6 + 1], byteOf(255.0f, fTopMin));
	EXPECT_EQ((unsigned char)minima[h + 1 * 6 + 3], byteOf(fScale * 9, fTopMin)); // other plane: unmarked
	EXPECT_EQ((unsigned char)minima[h + 3 * 6 + 5], 255);
	EXPECT_EQ((unsigned char)maxima[h + 2 * 6 + 1], byteOf(fScale * 13, fTopMax));
	EXPECT_EQ((unsigned char)maxima[h + 3 * 6 + 5], 255);
	// The volume itself is left alone.
	EXPECT_EQ(v.f.pfVectors[47], 47.0f);
}
