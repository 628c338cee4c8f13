// Correspondence sampling: candidate scans and fillers, likelihood-volume
// readers, priors, the three samplers, the scorers and the distance
// likelihood images.

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "HistogramFeatures.h"
#include "hf_images.h"
#include "register.h"
#include "test_util.h"

using hftest::Quiet;
using keytest::TempDir;
using keytest::Volume;

namespace
{

LOCATION_VALUE_XYZ lv(int x, int y, int z, float f = 0.0f)
{
	LOCATION_VALUE_XYZ p;
	p.x = x;
	p.y = y;
	p.z = z;
	p.fValue = f;
	return p;
}

bool samePosition(const LOCATION_VALUE_XYZ &a, const LOCATION_VALUE_XYZ &b)
{
	return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Reference points over caller storage.
struct Points
{
	std::vector<LOCATION_VALUE_XYZ> vec;
	LOCATION_VALUE_XYZ_ARRAY lva;
	explicit Points(std::vector<LOCATION_VALUE_XYZ> v) : vec(std::move(v))
	{
		lva.plvz = vec.data();
		lva.iCount = (int)vec.size();
		lva.lvzOrigin = lv(0, 0, 0);
	}
};

// A collection whose arrays the fillers give their points (released with
// delete[]); arrays not filled keep null points.
struct FilledCollection
{
	std::vector<LOCATION_VALUE_XYZ_ARRAY> arrays;
	LOCATION_VALUE_XYZ_COLLECTION lvc;
	explicit FilledCollection(int n) : arrays(n)
	{
		for (LOCATION_VALUE_XYZ_ARRAY &a : arrays)
		{
			a.plvz = 0;
			a.iCount = -7;
			a.lvzOrigin = lv(-1, -1, -1);
		}
		lvc.plvza = arrays.data();
		lvc.iCount = n;
	}
	~FilledCollection()
	{
		for (LOCATION_VALUE_XYZ_ARRAY &a : arrays)
			delete[] a.plvz;
	}
	LOCATION_VALUE_XYZ_ARRAY &operator[](int i) { return arrays[i]; }
};

// A sampling problem: candidates per variable (lvzOrigin = the reference
// point) over test storage, links and a sample of room n.
struct Problem
{
	std::vector<std::vector<LOCATION_VALUE_XYZ>> candidates;
	std::vector<LOCATION_VALUE_XYZ_ARRAY> arrays;
	LOCATION_VALUE_XYZ_COLLECTION lvc;
	PpImage links;
	std::vector<LOCATION_VALUE_XYZ> sampleStorage;
	LOCATION_VALUE_XYZ_ARRAY sample;

	Problem(const std::vector<LOCATION_VALUE_XYZ> &refs, const std::vector<std::vector<LOCATION_VALUE_XYZ>> &cands)
		: candidates(cands), arrays(refs.size()), sampleStorage(refs.size() + 1, lv(-99, -99, -99, 123.0f))
	{
		const int n = (int)refs.size();
		for (int v = 0; v < n; v++)
		{
			arrays[v].plvz = candidates[v].empty() ? 0 : candidates[v].data();
			arrays[v].iCount = (int)candidates[v].size();
			arrays[v].lvzOrigin = refs[v];
		}
		lvc.plvza = arrays.data();
		lvc.iCount = n;
		const int iSide = n > 0 ? n : 1;
		links.Initialize(iSide, iSide, iSide, 8);
		linkAll(true);
		sample.plvz = sampleStorage.data();
		sample.iCount = 0;
		sample.lvzOrigin = lv(0, 0, 0);
	}
	int n() const { return lvc.iCount; }
	void link(int v, int u, bool b) { links.ImageRow(v)[u] = b ? 255 : 0; }
	void linkAll(bool b)
	{
		for (int v = 0; v < links.Rows(); v++)
			for (int u = 0; u < links.Cols(); u++)
				link(v, u, b && u != v);
	}
	std::vector<int> identity() const
	{
		std::vector<int> v(n());
		for (int i = 0; i < n(); i++)
			v[i] = i;
		return v;
	}
	// The sample over candidates of the given indices.
	void setSample(const std::vector<int> &idx)
	{
		sample.iCount = n();
		regIndicesToSample(const_cast<int *>(idx.data()), sample, lvc);
	}
	float score() { return regSampleProbability(sample, links, lvc); }
	// The best score over every assignment.
	float bruteForceBest()
	{
		std::vector<int> idx(n(), 0);
		float fBest = -INFINITY;
		for (;;)
		{
			setSample(idx);
			fBest = std::max(fBest, score());
			int v = 0;
			while (v < n() && ++idx[v] == (int)candidates[v].size())
				idx[v++] = 0;
			if (v == n())
				return fBest;
		}
	}
};

typedef float SAMPLER(int *, int *, LOCATION_VALUE_XYZ_COLLECTION &, PpImage &, LOCATION_VALUE_XYZ_ARRAY &);

float run(SAMPLER *pfn, Problem &p, std::vector<int> order, std::vector<int> evidence)
{
	return pfn(order.data(), evidence.data(), p.lvc, p.links, p.sample);
}

// A single-feature volume of the given values, x fastest.
Volume volumeOf(int X, int Y, int Z, const std::vector<float> &values)
{
	Volume v(X, Y, Z);
	for (size_t i = 0; i < values.size(); i++)
		v.data()[i] = values[i];
	return v;
}

} // namespace

// ---------------------------------------------------------------------------
// Candidates.

TEST(RegisterScan, PeaksAndValleysInScanOrderCountedOrStored)
{
	Volume v(6, 5, 5, 1, 1, 1.0f);
	v.at(3, 1, 3) = 9.0f; // later in scan order than the other
	v.at(2, 3, 1) = 4.0f;
	v.at(4, 2, 2) = -3.0f;
	LOCATION_VALUE_XYZ_ARRAY lva;
	lva.plvz = 0;
	lva.lvzOrigin = lv(7, 8, 9, 1.5f);
	ASSERT_EQ(regFindFEATUREIOPeaks(lva, v.f), 1);
	ASSERT_EQ(lva.iCount, 2);
	std::vector<LOCATION_VALUE_XYZ> storage(2);
	lva.plvz = storage.data();
	ASSERT_EQ(regFindFEATUREIOPeaks(lva, v.f, [](LOCATION_VALUE_XYZ &, FEATUREIO &) { return 1.0f; }), 1);
	ASSERT_EQ(lva.iCount, 2);
	EXPECT_TRUE(samePosition(storage[0], lv(2, 3, 1)) && storage[0].fValue == 4.0f);
	EXPECT_TRUE(samePosition(storage[1], lv(3, 1, 3)) && storage[1].fValue == 9.0f);
	EXPECT_TRUE(samePosition(lva.lvzOrigin, lv(7, 8, 9)) && lva.lvzOrigin.fValue == 1.5f);

	ASSERT_EQ(regFindFEATUREIOValleys(lva, v.f), 1);
	ASSERT_EQ(lva.iCount, 1);
	EXPECT_TRUE(samePosition(storage[0], lv(4, 2, 2)) && storage[0].fValue == -3.0f);

	// Volumes one voxel wide (as a likelihood file may describe) have no
	// interior: nothing is found, in a plane or in a volume.
	for (int Z : {1, 4})
	{
		Volume thin(1, 5, Z);
		thin.at(0, 2, Z / 2) = 1.0f;
		lva.plvz = 0;
		ASSERT_EQ(regFindFEATUREIOPeaks(lva, thin.f), 1);
		EXPECT_EQ(lva.iCount, 0);
	}
}

// Vector i of the volume form is the first volume's vector at point i, so
// the point itself is its best candidate, at distance 0; a second, weaker
// match is also a strict minimum of the distance.
TEST(RegisterCandidates, FeatureDistancePeaksOfTheVolumeForm)
{
	Volume img1(7, 7, 5, 2), img2(7, 7, 5, 2);
	for (int z = 0; z < 5; z++)
		for (int y = 0; y < 7; y++)
			for (int x = 0; x < 7; x++)
			{
				img1.at(x, y, z, 0) = img2.at(x, y, z, 0) = (float)(x * x + 2 * y * y + 3 * z * z) * 0.1f;
				img1.at(x, y, z, 1) = img2.at(x, y, z, 1) = (float)x;
			}
	img2.f.pfVarrs[0] = 1.0f;
	img2.f.pfVarrs[1] = 0.5f;
	// Point 1's vector again, a little off, elsewhere in the second volume.
	img2.at(5, 4, 3, 0) = img1.at(1, 1, 1, 0) + 0.25f;
	img2.at(5, 4, 3, 1) = img1.at(1, 1, 1, 1);
	Points refs({lv(3, 3, 2), lv(1, 1, 1)});
	FilledCollection lvc(2);
	ASSERT_EQ(regFindLikelihoodPeaks(img1.f, img2.f, refs.lva, lvc.lvc), 1);
	for (int i = 0; i < 2; i++)
	{
		EXPECT_TRUE(samePosition(lvc[i].lvzOrigin, refs.vec[i]));
		ASSERT_GE(lvc[i].iCount, 1);
		EXPECT_TRUE(samePosition(lvc[i].plvz[0], refs.vec[i]));
		EXPECT_EQ(lvc[i].plvz[0].fValue, 0.0f);
	}
	ASSERT_EQ(lvc[1].iCount, 2);
	EXPECT_TRUE(samePosition(lvc[1].plvz[1], lv(5, 4, 3)));
	EXPECT_NEAR(lvc[1].plvz[1].fValue, -0.0625f, 1e-6);
}

// Every pixel with even x and y matches: a quarter of the plane, more than
// the X * Y * Z / 9 points of room. The volume form grows its arrays; the
// buffer form keeps to the room it is given and says so.
TEST(RegisterCandidates, MoreCandidatesThanTheUsualRoom)
{
	const int N = 30;
	Volume img(N, N, 1);
	for (int y = 0; y < N; y++)
		for (int x = 0; x < N; x++)
			img.at(x, y, 0) = (x % 2 == 0 && y % 2 == 0) ? 0.0f : 1.0f;
	img.f.pfVarrs[0] = 1.0f;
	Points refs({lv(2, 2, 0)});
	FilledCollection grown(1);
	ASSERT_EQ(regFindLikelihoodPeaks(img.f, img.f, refs.lva, grown.lvc), 1);
	const int iExpected = 14 * 14; // x, y = 2, 4, ..., 28
	ASSERT_EQ(grown[0].iCount, iExpected);
	for (int k = 0; k < iExpected; k++)
		EXPECT_TRUE(grown[0].plvz[k].x % 2 == 0 && grown[0].plvz[k].y % 2 == 0 && grown[0].plvz[k].fValue == 0.0f);

	const int iRoom = N * N / 9;
	std::vector<LOCATION_VALUE_XYZ> storage(iRoom + 1, lv(-5, -5, -5));
	LOCATION_VALUE_XYZ_ARRAY lva{storage.data(), -1, lv(0, 0, 0)};
	LOCATION_VALUE_XYZ_COLLECTION lvc{&lva, 1};
	float pfVector[1] = {0.0f};
	EXPECT_EQ(regFindLikelihoodPeaks(pfVector, lvc, img.f), 0);
	EXPECT_EQ(lva.iCount, iRoom);
	EXPECT_TRUE(samePosition(storage[0], lv(2, 2, 0)));
	EXPECT_TRUE(samePosition(storage[iRoom], lv(-5, -5, -5)));
}

// End to end on a crop of the template scan: the correlation likelihood
// volumes of four points against a shifted copy, written as files, read
// back as candidates and sampled; every point lands on itself plus the
// shift.
TEST(RegisterCandidates, LikelihoodVolumesOfTheScanReadAndSampled)
{
	TempDir dir;
	const int X = 36, Y = 36, Z = 14;
	const int sx = 2, sy = 1, sz = 1; // img2(p + s) = img1(p)
	Volume img1 = hftest::ch2Region(40, 60, 40, X, Y, Z);
	Volume img2 = hftest::ch2Region(40 - sx, 60 - sy, 40 - sz, X, Y, Z);
	Points refs({lv(12, 14, 6), lv(22, 15, 7), lv(15, 24, 7), lv(24, 22, 6)});
	const char *pcPattern = "lik_%03d_%d_%i";
	for (const LOCATION_VALUE_XYZ &p : refs.vec)
	{
		Volume out(X, Y, Z);
		const int piRef[3] = {p.x, p.y, p.z}, piWindow[3] = {7, 7, 5}, piSearch[3] = {9, 9, 7};
		ASSERT_EQ(hfGenerateLikelihoodImageCorrelation(piRef, piWindow, piRef, piSearch, img1.f, img2.f, out.f), 1);
		char pcName[64];
		snprintf(pcName, sizeof(pcName), pcPattern, p.x, p.y, p.z);
		ASSERT_EQ(fioWrite(out.f, pcName), 1);
	}
	FilledCollection peaks(4);
	ASSERT_EQ(regReadLikelihoodPeaks(pcPattern, refs.lva, peaks.lvc), 1);
	for (int i = 0; i < 4; i++)
	{
		const LOCATION_VALUE_XYZ &p = refs.vec[i];
		EXPECT_TRUE(samePosition(peaks[i].lvzOrigin, p));
		ASSERT_GE(peaks[i].iCount, 1);
		EXPECT_TRUE(samePosition(peaks[i].plvz[0], lv(p.x + sx, p.y + sy, p.z + sz))) << i;
		EXPECT_NEAR(peaks[i].plvz[0].fValue, 0.0f, 1e-5);
		for (int k = 1; k < peaks[i].iCount; k++)
			EXPECT_LE(peaks[i].plvz[k].fValue, peaks[i].plvz[k - 1].fValue);
	}
	// Regions of 5 x 5 x 5 entries centred on the points hold the match too.
	FilledCollection regions(4);
	Volume unused(1, 1, 1);
	ASSERT_EQ(regReadLikelihoodRegions(pcPattern, refs.lva, regions.lvc, 5, 5, 5, unused.f, unused.f), 1);
	for (int i = 0; i < 4; i++)
	{
		const LOCATION_VALUE_XYZ &p = refs.vec[i];
		ASSERT_EQ(regions[i].iCount, 125);
		EXPECT_TRUE(samePosition(regions[i].plvz[0], lv(p.x + sx, p.y + sy, p.z + sz))) << i;
	}

	Problem problem(refs.vec, {{}, {}, {}, {}});
	for (int i = 0; i < 4; i++)
	{
		problem.arrays[i] = peaks[i];
		// The samplers pick among the ten best peaks.
		problem.arrays[i].iCount = std::min(10, peaks[i].iCount);
	}
	std::vector<int> order = problem.identity(), evidence(4, -1);
	for (SAMPLER *pfn : {regGreedySample, regFindTransformMinProbCuttoff})
	{
		const float fTotal = pfn(order.data(), evidence.data(), problem.lvc, problem.links, problem.sample);
		EXPECT_NEAR(fTotal, 0.0f, 1e-4);
		for (int i = 0; i < 4; i++)
			EXPECT_TRUE(samePosition(problem.sample.plvz[i], peaks[i].plvz[0]));
	}
}

// Each entry takes the voxel at its own position; positions outside the
// volume get minus infinity (no voxel outside is read). Region sizes are
// cut to the first volume and stay cut for a larger one.
TEST(RegisterCandidates, RegionEntriesAtTheBorderAndCutSizes)
{
	TempDir dir;
	std::vector<float> values;
	for (int z = 0; z < 2; z++)
		for (int y = 0; y < 3; y++)
			for (int x = 0; x < 4; x++)
				values.push_back(1.0f + x + 10.0f * y + 100.0f * z);
	Volume small = volumeOf(4, 3, 2, values);
	ASSERT_EQ(fioWrite(small.f, "r_0_2_1"), 1);
	Volume large(8, 8, 8, 1, 1, 2.0f);
	ASSERT_EQ(fioWrite(large.f, "r_5_5_5"), 1);

	Points refs({lv(0, 2, 1), lv(5, 5, 5)});
	FilledCollection lvc(2);
	Volume unused(1, 1, 1);
	ASSERT_EQ(regReadLikelihoodRegions("r_%d_%d_%d", refs.lva, lvc.lvc, 3, 5, 9, unused.f, unused.f), 1);
	// 3 x 3 x 2 after cutting to the first volume.
	ASSERT_EQ(lvc[0].iCount, 18);
	ASSERT_EQ(lvc[1].iCount, 18);
	int iOutside = 0;
	for (int k = 0; k < 18; k++)
	{
		const LOCATION_VALUE_XYZ &e = lvc[0].plvz[k];
		EXPECT_TRUE(e.x >= -1 && e.x <= 1 && e.y >= 1 && e.y <= 3 && e.z >= 0 && e.z <= 1);
		if (e.x < 0 || e.y > 2)
		{
			EXPECT_EQ(e.fValue, REG_MINUS_INFINITY);
			iOutside++;
		}
		else
			EXPECT_FLOAT_EQ(e.fValue, logf(1.0f + e.x + 10.0f * e.y + 100.0f * e.z));
	}
	EXPECT_EQ(iOutside, 10);								// x = -1 (6 entries) or y = 3 (6), both for 2
	EXPECT_TRUE(samePosition(lvc[0].plvz[0], lv(1, 2, 1))); // the largest value
	for (int k = 0; k < 18; k++)
		EXPECT_FLOAT_EQ(lvc[1].plvz[k].fValue, logf(2.0f));

	FilledCollection refused(2);
	Quiet quiet;
	EXPECT_EQ(regReadLikelihoodRegions("r_%d_%d_%d", refs.lva, refused.lvc, 0, 5, 5, unused.f, unused.f), 0);
	EXPECT_EQ(refused[0].plvz, nullptr);
}

// A single-slice volume supplies its one slice to points of any z: the
// entries keep the point's z as their position, and only x and y outside
// the plane give minus infinity.
TEST(RegisterCandidates, RegionsOfASingleSliceTakeItsSliceAtAnyZ)
{
	TempDir dir;
	std::vector<float> values;
	for (int y = 0; y < 3; y++)
		for (int x = 0; x < 4; x++)
			values.push_back(1.0f + x + 10.0f * y);
	Volume plane = volumeOf(4, 3, 1, values);
	Points refs({lv(1, 1, 4), lv(3, 0, -2), lv(2, 1, 0)});
	for (const LOCATION_VALUE_XYZ &p : refs.vec)
		ASSERT_EQ(fioWrite(plane.f, ("r_" + std::to_string(p.x) + "_" + std::to_string(p.y) + "_" +
									 std::to_string(p.z)).c_str()),
				  1);
	FilledCollection lvc(3);
	Volume unused(1, 1, 1);
	ASSERT_EQ(regReadLikelihoodRegions("r_%d_%d_%d", refs.lva, lvc.lvc, 3, 3, 3, unused.f, unused.f), 1);
	for (int i = 0; i < 3; i++)
	{
		const LOCATION_VALUE_XYZ &p = refs.vec[i];
		ASSERT_EQ(lvc[i].iCount, 9) << i; // 3 x 3 x 1 after cutting to the plane
		for (int k = 0; k < 9; k++)
		{
			const LOCATION_VALUE_XYZ &e = lvc[i].plvz[k];
			EXPECT_EQ(e.z, p.z) << i;
			if (e.x < 0 || e.x > 3 || e.y < 0 || e.y > 2)
				EXPECT_EQ(e.fValue, REG_MINUS_INFINITY) << i << " " << k;
			else
				EXPECT_FLOAT_EQ(e.fValue, logf(1.0f + e.x + 10.0f * e.y)) << i << " " << k;
		}
		EXPECT_TRUE(samePosition(lvc[i].plvz[0], lv(std::min(p.x + 1, 3), p.y + 1, p.z))) << i;
	}
}

// Only three int conversions (and "%%") make a file name; anything else is
// refused like a file that cannot be read, and a missing file stops the
// reading there: earlier arrays keep their candidates, later ones are not
// touched.
TEST(RegisterCandidates, FileNamePatternsAndUnreadableFiles)
{
	TempDir dir;
	Volume vol(5, 5, 3, 1, 1, 0.5f);
	vol.at(2, 2, 1) = 1.0f;
	ASSERT_EQ(fioWrite(vol.f, "v_1_2_3%"), 1);
	ASSERT_EQ(fioWrite(vol.f, "v+001_002_0003"), 1);
	Points one({lv(1, 2, 3)});
	struct Case
	{
		const char *pcPattern;
		int iResult;
	};
	const Case cases[] = {
		{"v_%d_%d_%d%%", 1},	 {"v%+04d_%03i_%.4d", 1}, {"v_%s_%d_%d", 0},  {"v_%n_%d_%d", 0},
		{"v_%d_%d", 0},			 {"v_%d_%d_%d_%d", 0},	  {"v_%ld_%d_%d", 0}, {"v_%*d_%d_%d", 0},
		{"v_%1$d_%2$d_%3$d", 0}, {"v_%5000d_%d_%d", 0},	  {"v_%d_%d_%d%", 0}, {"v_%x_%d_%d", 0},
	};
	for (const Case &c : cases)
	{
		FilledCollection lvc(1);
		testing::internal::CaptureStdout();
		const int iResult = regReadLikelihoodPeaks(c.pcPattern, one.lva, lvc.lvc);
		const std::string strOut = testing::internal::GetCapturedStdout();
		EXPECT_EQ(iResult, c.iResult) << c.pcPattern;
		if (c.iResult)
		{
			ASSERT_EQ(lvc[0].iCount, 1) << c.pcPattern;
			EXPECT_TRUE(samePosition(lvc[0].plvz[0], lv(2, 2, 1)));
			EXPECT_EQ(lvc[0].plvz[0].fValue, 0.0f);
		}
		else
		{
			EXPECT_EQ(strOut, std::string("Could not read likelihood FEATUREIO image: ") + c.pcPattern + "\n");
			EXPECT_EQ(lvc[0].plvz, nullptr);
		}
	}

	// A missing second file.
	Points three({lv(1, 2, 3), lv(4, 4, 4), lv(1, 2, 3)});
	FilledCollection lvc(3);
	testing::internal::CaptureStdout();
	EXPECT_EQ(regReadLikelihoodPeaks("v_%d_%d_%d%%", three.lva, lvc.lvc), 0);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not read likelihood FEATUREIO image: v_4_4_4%\n");
	EXPECT_EQ(lvc[0].iCount, 1);
	EXPECT_EQ(lvc[1].plvz, nullptr);
	EXPECT_EQ(lvc[2].plvz, nullptr);
	EXPECT_EQ(lvc[2].iCount, -7);
}

// ---------------------------------------------------------------------------
// Priors.

TEST(RegisterPriors, RecordsAndTheirEffect)
{
	// Squared distances from variable 0: 10, 0 (itself and a coincident
	// point) and 50000, whose square passes the int range.
	Problem p({lv(0, 0, 0), lv(1, 3, 0), lv(0, 0, 0), lv(200, 100, 0)}, {{}, {}, {}, {}});
	std::vector<int> order = {2, 0, 3, 1};
	std::vector<PRIOR_STRUCT> row(4);
	calculate_prior_structs(0, order.data(), p.lvc, row.data());
	struct Expect
	{
		int iDist;
		long long iQuad;
		float fWeight;
	};
	const Expect expect[] = {{0, 0, 0.0f}, {10, 100, 0.02f}, {0, 0, 0.0f}, {50000, 2500000000LL, 8e-10f}};
	for (int w = 0; w < 4; w++)
	{
		EXPECT_EQ(row[w].iDist, expect[w].iDist) << w;
		EXPECT_EQ(row[w].iDistQuad, expect[w].iQuad) << w;
		EXPECT_FLOAT_EQ(row[w].fWeight, expect[w].fWeight) << w;
		EXPECT_TRUE(row[w].iAuxX == -1000 && row[w].iAuxY == -1000 && row[w].iAuxZ == -1000);
		EXPECT_TRUE(samePosition(row[w].lvzVarr, lv(0, 0, 0)));
	}

	// Candidates at squared distance 10, 0, 20 and 40 from the chosen point.
	LOCATION_VALUE_XYZ chosen = lv(5, 5, 5);
	std::vector<LOCATION_VALUE_XYZ> c = {lv(6, 8, 5, -1.0f), lv(5, 5, 5, -1.0f), lv(7, 9, 5, -1.0f),
										 lv(11, 7, 5, -1.0f)};
	LOCATION_VALUE_XYZ_ARRAY lva{c.data(), 4, lv(0, 0, 0)};
	regEnforceGeometricPrior(lva, chosen, row[1]);
	const float pfExpected[4] = {-1.0f, -3.0f, -3.0f, -19.0f};
	for (int k = 0; k < 4; k++)
		EXPECT_FLOAT_EQ(c[k].fValue, pfExpected[k]) << k;
	// A coincident pair is no prior at all.
	regEnforceGeometricPrior(lva, chosen, row[2]);
	for (int k = 0; k < 4; k++)
		EXPECT_FLOAT_EQ(c[k].fValue, pfExpected[k]) << k;
}

// ---------------------------------------------------------------------------
// Samplers.

// Four reference points and a second image shifted by (5, 5, 5): every
// variable's true match is a little less likely than a distractor, and the
// first variable's distractor misleads the greedy pass.
Problem shiftedProblem()
{
	const std::vector<LOCATION_VALUE_XYZ> refs = {lv(0, 0, 0), lv(10, 0, 0), lv(0, 10, 0), lv(0, 0, 10)};
	std::vector<std::vector<LOCATION_VALUE_XYZ>> cands = {
		{lv(40, 40, 40, -0.5f), lv(5, 5, 5, -1.0f)},
		{lv(15, 5, 5, -1.0f), lv(8, 30, 2, -0.9f), lv(41, 41, 39, -1.5f)},
		{lv(30, 2, 7, -0.9f), lv(5, 15, 5, -1.0f)},
		{lv(2, 28, 30, -0.9f), lv(5, 5, 15, -1.0f), lv(40, 39, 41, -2.0f)},
	};
	return Problem(refs, cands);
}

TEST(RegisterSamplers, KnownBestAssignment)
{
	Problem p = shiftedProblem();
	const float fBest = p.bruteForceBest();
	ASSERT_NEAR(fBest, -4.0f, 1e-5); // the shift itself
	const std::vector<int> order = p.identity(), free(4, -1);

	const float fGreedy = run(regGreedySample, p, order, free);
	EXPECT_LT(fGreedy, fBest - 1.0f);
	EXPECT_TRUE(samePosition(p.sample.plvz[0], lv(40, 40, 40)));
	EXPECT_EQ(p.sample.iCount, 4);
	EXPECT_NEAR(p.score(), fGreedy, 1e-3f * fabsf(fGreedy));

	// The ascent from the greedy sample never scores below it.
	const float fAscent = run(regGreedyAscentSample, p, order, free);
	EXPECT_GE(fAscent, fGreedy);
	EXPECT_NEAR(p.score(), fAscent, 1e-3f * fabsf(fAscent));

	const float fSearch = run(regFindTransformMinProbCuttoff, p, order, free);
	EXPECT_NEAR(fSearch, fBest, 1e-5);
	for (int v = 0; v < 4; v++)
		EXPECT_TRUE(samePosition(p.sample.plvz[v], lv(v == 1 ? 15 : 5, v == 2 ? 15 : 5, v == 3 ? 15 : 5))) << v;

	// Started from the best assignment the ascent stays there; so does the
	// greedy pass when the first variable is given as evidence, whichever
	// position it holds.
	EXPECT_NEAR(run(regGreedyAscentSample, p, order, free), fBest, 1e-5);
	EXPECT_NEAR(run(regGreedySample, p, {3, 2, 1, 0}, {-1, -1, -1, 1}), fBest, 1e-5);
	EXPECT_TRUE(samePosition(p.sample.plvz[0], lv(5, 5, 5)));
}

// Likelihoods above 1 give running totals above 0: the samplers carry on.
TEST(RegisterSamplers, PositiveLogLikelihoods)
{
	Problem p = shiftedProblem();
	for (auto &c : p.candidates)
		for (LOCATION_VALUE_XYZ &l : c)
			l.fValue += 3.0f;
	const float fBest = p.bruteForceBest();
	const std::vector<int> order = {2, 0, 3, 1}, free(4, -1);
	EXPECT_NEAR(run(regFindTransformMinProbCuttoff, p, order, free), fBest, 1e-5);
	EXPECT_NEAR(fBest, 8.0f, 1e-5);
	EXPECT_GE(run(regGreedyAscentSample, p, order, free), run(regGreedySample, p, order, free));
}

TEST(RegisterSamplers, EdgeCases)
{
	const float MINUS_INF = REG_MINUS_INFINITY;
	// One free variable: its highest candidate, the first among equals.
	{
		Problem p({lv(0, 0, 0)}, {{lv(1, 0, 0, -3.0f), lv(2, 0, 0, -1.0f), lv(3, 0, 0, -1.0f)}});
		for (SAMPLER *pfn : {regGreedySample, regFindTransformMinProbCuttoff, regGreedyAscentSample})
		{
			p.setSample({0});
			EXPECT_EQ(run(pfn, p, {0}, {-1}), -1.0f);
			EXPECT_TRUE(samePosition(p.sample.plvz[0], lv(2, 0, 0)));
		}
	}
	// All variables given: the greedy pass and the ascent score the given
	// assignment; the search has nothing to search and leaves the sample.
	{
		Problem p = shiftedProblem();
		const std::vector<int> given = {1, 0, 1, 1};
		p.setSample(given);
		const float fGiven = p.score();
		EXPECT_NEAR(run(regGreedySample, p, {0, 1, 2, 3}, given), fGiven, 1e-5);
		EXPECT_NEAR(run(regGreedyAscentSample, p, {0, 1, 2, 3}, given), fGiven, 1e-5);
		p.sample.plvz[0] = lv(-1, -1, -1, 7.0f);
		EXPECT_EQ(run(regFindTransformMinProbCuttoff, p, {0, 1, 2, 3}, given), MINUS_INF);
		EXPECT_TRUE(samePosition(p.sample.plvz[0], lv(-1, -1, -1)));
	}
	// No variable, or a free one without candidates: nothing to assign.
	{
		Problem none({}, {});
		Problem empty({lv(0, 0, 0), lv(5, 0, 0)}, {{lv(1, 1, 1, -1.0f)}, {}});
		for (SAMPLER *pfn : {regGreedySample, regFindTransformMinProbCuttoff, regGreedyAscentSample})
		{
			EXPECT_EQ(run(pfn, none, {}, {}), MINUS_INF);
			EXPECT_EQ(run(pfn, empty, {0, 1}, {-1, -1}), MINUS_INF);
			EXPECT_EQ(empty.sample.plvz[0].fValue, 123.0f);
		}
	}
	// Two free variables linked both ways; a gain of exactly 0 is no move.
	{
		Problem p({lv(0, 0, 0), lv(3, 0, 0)},
				  {{lv(0, 0, 0, -1.0f), lv(9, 0, 0, -1.0f)}, {lv(3, 0, 0, -1.0f), lv(12, 0, 0, -1.0f)}});
		p.setSample({1, 1});
		EXPECT_EQ(run(regGreedyAscentSample, p, {0, 1}, {-1, -1}), -2.0f);
		EXPECT_TRUE(samePosition(p.sample.plvz[0], lv(9, 0, 0)));
		EXPECT_EQ(run(regFindTransformMinProbCuttoff, p, {0, 1}, {-1, -1}), -2.0f);
		EXPECT_GE(run(regFindTransformMinProbCuttoff, p, {0, 1}, {-1, -1}), run(regGreedySample, p, {0, 1}, {-1, -1}));
	}
}

// Links set one way round a triangle, each variable wanting the side
// opposite to the one it looks at: no assignment satisfies all three, so
// every sweep has a gain. The ascent stops after its cap and still scores
// what it reached.
TEST(RegisterSamplers, AscentSweepsAreCapped)
{
	const LOCATION_VALUE_XYZ l = lv(0, 0, 0, -1.0f), r = lv(100, 100, 0, -1.0f);
	Problem p({lv(100, 0, 0), lv(0, 100, 0), lv(0, 0, 100)}, {{l, r}, {l, r}, {l, r}});
	p.linkAll(false);
	p.link(0, 1, true);
	p.link(1, 2, true);
	p.link(2, 0, true);
	p.setSample({0, 0, 0});
	const float fTotal = run(regGreedyAscentSample, p, {0, 1, 2}, {-1, -1, -1});
	EXPECT_NEAR(fTotal, p.score(), 1e-5);
	// Three likelihoods, and the prior of the last link met or not.
	EXPECT_TRUE(fabsf(fTotal + 3.0f) < 1e-5f || fabsf(fTotal + 5.0f) < 1e-5f) << fTotal;
}

// ---------------------------------------------------------------------------
// Scorers and likelihood images.

TEST(RegisterScorers, IndicesProbabilitiesAndPosterior)
{
	Problem p({lv(0, 0, 0), lv(2, 0, 0), lv(0, 2, 0)}, {{lv(1, 1, 1, -1.0f), lv(1, 1, 1, -0.5f), lv(4, 4, 4, -2.0f)},
														{lv(3, 1, 1, -1.0f), lv(9, 1, 1, -3.0f)},
														{lv(1, 3, 1, -0.25f)}});
	// The first candidate at a point's position, whatever its value.
	p.setSample({1, 1, 0});
	std::vector<int> idx(3, -1);
	regSampleToIndices(idx.data(), p.sample, p.lvc);
	EXPECT_EQ(idx, (std::vector<int>{0, 1, 0}));

	// Links 1 -> 0 (d0 = 4, d = 64: -2 * 60^2 / 16 = -450) and 2 -> 1 both
	// ways (d0 = 8, d = 68: -2 * 60^2 / 64 = -112.5); the likelihoods are
	// those of the candidates found, -1, -3 and -0.25.
	p.linkAll(false);
	p.link(1, 0, true);
	p.link(2, 1, true);
	p.link(1, 2, true);
	EXPECT_FLOAT_EQ(p.score(), -1.0f - 3.0f - 0.25f - 450.0f - 112.5f);
	std::vector<LOCATION_VALUE_XYZ> likes(3), priors(3);
	LOCATION_VALUE_XYZ_ARRAY lvaLikes{likes.data(), 0, lv(0, 0, 0)}, lvaPriors{priors.data(), 0, lv(0, 0, 0)};
	EXPECT_FLOAT_EQ(regSampleProbability(p.sample, p.links, p.lvc, lvaLikes, lvaPriors),
					-1.0f - 3.0f - 0.25f - 450.0f - 2 * 112.5f);
	EXPECT_EQ(lvaLikes.iCount, 3);
	const float pfPriors[3] = {0.0f, -450.0f - 112.5f, -112.5f};
	for (int i = 0; i < 3; i++)
	{
		const LOCATION_VALUE_XYZ &lvFound = p.candidates[i][idx[i]];
		EXPECT_TRUE(samePosition(likes[i], lvFound) && likes[i].fValue == lvFound.fValue);
		EXPECT_TRUE(samePosition(priors[i], p.sample.plvz[i]));
		EXPECT_FLOAT_EQ(priors[i].fValue, pfPriors[i]) << i;
	}

	// Posterior: a known pair (origin + (1, 0, 0) -> (10, 0, 0)) asks for
	// squared distance 1 from (10, 0, 0); mode 1 moves the origin first
	// (unmoved, this origin would favour the first candidate).
	std::vector<LOCATION_VALUE_XYZ> pair = {lv(1, 0, 0), lv(10, 0, 0)}, shortPair = {lv(0, 0, 0)};
	std::vector<LOCATION_VALUE_XYZ_ARRAY> pairArrays = {{pair.data(), 2, lv(0, 0, 0)},
														{shortPair.data(), 1, lv(0, 0, 0)}};
	LOCATION_VALUE_XYZ_COLLECTION lvcPairs{pairArrays.data(), 2};
	std::vector<LOCATION_VALUE_XYZ> c = {lv(12, 0, 0), lv(11, 0, 0), lv(9, 0, 0)};
	LOCATION_VALUE_XYZ_ARRAY lvaC{c.data(), 3, lv(0, 0, 0)};
	EXPECT_EQ(regPosteriorProbability(lvaC, lvcPairs, 0), 1);
	EXPECT_FLOAT_EQ(c[0].fValue, -18.0f);
	EXPECT_EQ(c[1].fValue, 0.0f);
	lvaC.lvzOrigin = lv(-50, -60, -50);
	for (LOCATION_VALUE_XYZ &l : c)
		l.fValue = 0.0f;
	EXPECT_EQ(regPosteriorProbability(lvaC, lvcPairs, 1), 1);
	EXPECT_EQ(c[2].fValue, 0.0f);
	lvaC.iCount = 0;
	EXPECT_EQ(regPosteriorProbability(lvaC, lvcPairs, 0), -1);
}

TEST(RegisterLikelihoods, DistanceLikelihoodImages)
{
	hftest::Image img(3, 4, 2);
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 4; c++)
		{
			img.px(r, c, 0) = (float)r;
			img.px(r, c, 1) = (float)c;
		}
	img.f.pfVarrs[0] = 1.0f;
	img.f.pfVarrs[1] = 0.25f;
	hftest::Image out(4, 5, 1, -1.0f);
	ASSERT_EQ(regCalculate_likelihood(1, 2, img.f, img.f, out.f), 1);
	const float t = 2.0f;
	hftest::Image robust(3, 4);
	float pfVector[2] = {1.0f, 2.0f};
	ASSERT_EQ(regCalculate_likelihood_robust(pfVector, img.f, robust.f, t), 1);
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 4; c++)
		{
			const float d = (r - 1.0f) * (r - 1.0f) + (c - 2.0f) * (c - 2.0f) * 0.25f;
			EXPECT_EQ(out.data()[r * 5 + c], (float)exp(-(double)d));
			EXPECT_EQ(robust.px(r, c), t / (t + d));
		}
	EXPECT_EQ(out.data()[1 * 5 + 2], 1.0f);
	EXPECT_EQ(out.px(3, 0), -1.0f); // outside the image: not written

	Quiet quiet;
	hftest::Image tooSmall(3, 3), one(3, 4, 1);
	EXPECT_EQ(regCalculate_likelihood(pfVector, img.f, tooSmall.f), 0);
	EXPECT_EQ(regCalculate_likelihood(3, 0, img.f, img.f, out.f), 0);
	EXPECT_EQ(regCalculate_likelihood_robust(0, 0, one.f, img.f, out.f, t), 0);
}
