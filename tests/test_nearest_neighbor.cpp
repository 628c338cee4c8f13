/*
 * Checks nearest-neighbour matching of 3-D feature records, from the searches in memory up to the
 * tools that read feature files and volumes. The searches run first on tiny hand-made records
 * whose distances can be worked out on paper, then on a real scan and a moved copy, where a plain
 * double loop supplies the expected answer. The transform tests go on from matched pairs to an
 * estimated similarity transform, its inliers and the pictures and files written for them. Tests
 * that write files make a temporary folder first and then use bare file names, so the folder
 * object has to outlive the reads.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "NearestNeighbor.h"
#include "ch2_pair.h"
#include "keyweave_features.h"
#include "test_util.h"

namespace
{

// A record of zeros whose descriptor differs from zero at the given values.
Feature3D descFeature(std::vector<std::pair<int, float>> values)
{
	Feature3D f;
	// Values not listed stay 0, so the squared distance from an all-zero query is the sum of the
	// squares given: {0, 3} is at distance 9.
	f.ZeroData();
	for (const auto &v : values)
		f.descriptor[v.first] = v.second;
	return f;
}

// A record of zeros whose patch starts with the given values.
Feature3D patchFeature(std::vector<float> values)
{
	Feature3D f;
	f.ZeroData();
	// The patch is filled as one flat run of floats from its first element, so position 5 here is
	// the sixth value in memory order.
	for (size_t i = 0; i < values.size(); i++)
		(&f.patch[0][0][0])[i] = values[i];
	return f;
}

// One signature for both searches lets a single table drive them: first list, second list, indices
// out, scores out, count of descriptor values.
typedef std::function<int(const std::vector<Feature3D> &, const std::vector<Feature3D> &, std::vector<int> &,
						  std::vector<float> &, int)>
	Search;

// A lambda is needed because msComputeNearestNeighbors also has a form taking file names, so the
// bare name would be ambiguous as a Search.
const Search kNearest = [](const std::vector<Feature3D> &a, const std::vector<Feature3D> &b, std::vector<int> &i,
						   std::vector<float> &s, int n) { return msComputeNearestNeighbors(a, b, i, s, n); };
const Search kRatio = [](const std::vector<Feature3D> &a, const std::vector<Feature3D> &b, std::vector<int> &i,
						 std::vector<float> &s, int n) { return msComputeNearestNeighborDistanceRatio(a, b, i, s, n); };

TEST(NearestNeighbourLists, EdgeCases)
{
	// With the query at zero, each expected score follows from the second list alone. Distances 9
	// and 4, for example, make position 1 the best with ratio 4 / 9, and patches {1, 1, 1} and a
	// lone 1.5 give 3 against 2.25.
	const Feature3D q = descFeature({});
	struct Case
	{
		const char *name;
		Search search;
		std::vector<Feature3D> second;
		// Number of descriptor values asked for; 0 switches to the patch distance, and the ratio
		// search then returns a plain distance instead of a ratio.
		int count;
		// Expected position in the second list, or -1 when there are too few features to answer.
		int index;
		float score; // NaN: not a number expected
	} cases[] = {
		{"a tie keeps the earlier position", kNearest,
		 {descFeature({{0, 2}}), descFeature({{0, 1}}), descFeature({{1, -1}})}, 64, 1, 1},
		{"ratio: a tie with the best keeps the earlier one as best", kRatio,
		 {descFeature({{0, 3}}), descFeature({{1, 2}}), descFeature({{2, 2}})}, 64, 1, 1},
		{"two features: the closer and smaller / larger", kRatio, {descFeature({{0, 3}}), descFeature({{5, 2}})}, 64,
		 1, 4.0f / 9.0f},
		{"equal distances give ratio 1", kRatio, {descFeature({{0, 2}}), descFeature({{1, 2}})}, 64, 0, 1},
		{"two zero distances give 0 / 0", kRatio, {descFeature({}), descFeature({})}, 64, 0, NAN},
		{"a later closer feature pushes the best to second", kRatio,
		 {descFeature({{0, 4}}), descFeature({{0, 3}}), descFeature({{0, 1}})}, 64, 2, 1.0f / 9.0f},
		{"count 10 in the nearest search uses 10 values", kNearest,
		 {descFeature({{20, 10}}), descFeature({{0, 3}})}, 10, 0, 0},
		{"count 10 in the ratio search uses all 64", kRatio, {descFeature({{20, 10}}), descFeature({{0, 3}})}, 10, 1,
		 9.0f / 100.0f},
		{"count 0 selects the patch distance", kNearest,
		 {patchFeature({1, 1, 1}), patchFeature({0, 0, 0, 0, 0, 1.5f})}, 0, 1, 2.25f},
		{"count 0 in the ratio search is the nearest search", kRatio, {patchFeature({2}), patchFeature({0, 1})}, 0,
		 1, 1},
		{"a count above 64 is 64", kNearest, {descFeature({{63, 2}}), descFeature({{0, 1}})}, 500, 1, 1},
		{"no second feature: no neighbour", kNearest, {}, 64, -1, MS_NN_NO_NEIGHBOUR},
		{"one second feature: no ratio", kRatio, {descFeature({{0, 1}})}, 64, -1, MS_NN_NO_NEIGHBOUR},
		{"one second feature by patch: its nearest", kRatio, {patchFeature({3})}, 0, 0, 9},
	};
	for (const Case &c : cases)
	{
		// Appended after what the lists held.
		std::vector<int> idx = {42};
		std::vector<float> score = {42};
		// The same query is passed twice, so one call has to append two equal answers behind the
		// 42 already in each list.
		EXPECT_EQ(c.search({q, q}, c.second, idx, score, c.count), 0) << c.name;
		ASSERT_EQ(idx.size(), 3u) << c.name;
		ASSERT_EQ(score.size(), 3u) << c.name;
		EXPECT_EQ(idx[0], 42);
		for (int i = 1; i < 3; i++)
		{
			EXPECT_EQ(idx[i], c.index) << c.name;
			// NaN compares unequal even to itself, so the 0 / 0 case needs its own test.
			if (isnan(c.score))
				EXPECT_TRUE(isnan(score[i])) << c.name << ": " << score[i];
			else
				EXPECT_EQ(score[i], c.score) << c.name;
		}
	}
}

TEST(NearestNeighbourLists, RealDescriptorsMatchTheFloatDistancesBitForBit)
{
	const ch2pair::Pair &p = ch2pair::get();
	ASSERT_TRUE(p.ok);
	// Records of 5648 bytes through the packed kernel against DistSqrPCs.
	std::vector<int> idx;
	std::vector<float> ratio;
	msComputeNearestNeighborDistanceRatio(p.vecMoved, p.vecRef, idx, ratio, 64);
	ASSERT_EQ(idx.size(), p.vecMoved.size());
	for (size_t i = 0; i < p.vecMoved.size(); i++)
	{
		// The reference loop starts from records 0 and 1, so the second list must hold at least
		// two. They are swapped only when record 1 is strictly closer, which leaves a tie with the
		// earlier record.
		float fBest = p.vecMoved[i].DistSqrPCs(p.vecRef[0], 64), fSecond = p.vecMoved[i].DistSqrPCs(p.vecRef[1], 64);
		int iBest = 0;
		if (fBest > fSecond)
		{
			std::swap(fBest, fSecond);
			iBest = 1;
		}
		for (size_t k = 2; k < p.vecRef.size(); k++)
		{
			float d = p.vecMoved[i].DistSqrPCs(p.vecRef[k], 64);
			// The strict comparison keeps the earlier record on a tie; the equal distance then
			// falls through to the second place and the ratio becomes 1. The old best must move to
			// second before it is overwritten.
			if (d < fBest)
			{
				fSecond = fBest;
				fBest = d;
				iBest = (int)k;
			}
			else if (d < fSecond)
				fSecond = d;
		}
		ASSERT_EQ(idx[i], iBest) << i;
		float fRatio = fBest / fSecond;
		// Comparing bytes is stricter than comparing values: a last-bit rounding difference fails,
		// and so would 0 against -0.
		ASSERT_EQ(memcmp(&ratio[i], &fRatio, sizeof(float)), 0) << i;
	}
}

TEST(NearestNeighbourLists, RatioTestPenalisesDisagreeingPatches)
{
	// Descriptors (first 32 values) point to feature 0 for both queries, at
	// ratio 1 / 5; the first 64 patch values agree for query A only.
	Feature3D a = descFeature({{0, 1}}), b = descFeature({{0, 1}});
	(&b.patch[0][0][0])[10] = 5;
	// Over the first 32 values the distances from either query are 1, 5 and 10, hence ratio 1 / 5
	// with s0 best. The 100 at value 40 would put s0 last if all 64 values were compared, so it
	// shows that the upper half is left out.
	Feature3D s0 = descFeature({{40, 100}}), s1 = descFeature({{1, 2}}), s2 = descFeature({{2, 3}});
	(&s2.patch[0][0][0])[10] = 5;
	(&s0.patch[0][0][0])[100] = 50; // past the 64 compared patch values
	std::vector<int> idx = {-7};
	std::vector<float> score = {-7};
	EXPECT_EQ(msComputeNearestNeighborDistanceRatioTest({a, b}, {s0, s1, s2}, idx, score, 64), 0);
	ASSERT_EQ(idx, (std::vector<int>{-7, 0, 0}));
	EXPECT_EQ(score[0], -7);
	EXPECT_EQ(score[1], 1.0f / 5.0f);          // patch nearest is 0 as well
	EXPECT_EQ(score[2], (1.0f / 5.0f) * 1000); // patch nearest is 2
	// The count is not used.
	idx.clear();
	score.clear();
	// In the plain searches a count of 0 means patch distance; here the descriptor ratio and its
	// factor of 1000 must come out unchanged.
	msComputeNearestNeighborDistanceRatioTest({b}, {s0, s1, s2}, idx, score, 0);
	EXPECT_EQ(idx[0], 0);
	EXPECT_EQ(score[0], (1.0f / 5.0f) * 1000);
}

TEST(NearestNeighbourLists, MeanLocation)
{
	// Starting from 7 shows that the outputs are set to 0 even when an empty list makes the call
	// return -1.
	float x = 7, y = 7, z = 7;
	EXPECT_EQ(determineMeanLocation({}, x, y, z), -1);
	EXPECT_EQ(x, 0);
	EXPECT_EQ(y, 0);
	EXPECT_EQ(z, 0);
	std::vector<Feature3D> v(2);
	v[0].ZeroData();
	v[1].ZeroData();
	v[0].x = 1;
	v[1].x = 4;
	v[0].y = -2;
	v[1].z = 6;
	EXPECT_EQ(determineMeanLocation(v, x, y, z), 0);
	// Means over both records, with unset coordinates counting as 0: (1 + 4) / 2, (-2 + 0) / 2 and
	// (0 + 6) / 2.
	EXPECT_EQ(x, 2.5f);
	EXPECT_EQ(y, -1);
	EXPECT_EQ(z, 3);
}

TEST(NearestNeighbourTools, VolumeNames)
{
	// Only the last extension goes, and a dot in a folder name does not count as one.
	EXPECT_EQ(msNNVolumeName("a/b.k3d"), "a/b");
	EXPECT_EQ(msNNVolumeName("a.b/c"), "a.b/c");
	EXPECT_EQ(msNNVolumeName("./c.d.e"), "./c.d");
	EXPECT_EQ(msNNVolumeName("plain"), "plain");
}

// Relative rotation angle between two row-major rotations, in degrees.
double angleBetween(const float *R, const float *T)
{
	double tr = 0;
	for (int i = 0; i < 3; i++)
		for (int k = 0; k < 3; k++)
			tr += (double)R[i * 3 + k] * T[i * 3 + k];
	// The sum of elementwise products is the trace of R times T transposed, which is 1 + 2
	// cos(angle). Equal rotations give 3 and so 0 degrees; a sum of 1 gives 90.
	double c = (tr - 1) / 2;
	// Rounding can push the cosine slightly past 1 or -1, where acos would return NaN, so it is
	// clamped.
	return acos(c > 1 ? 1 : (c < -1 ? -1 : c)) * 180 / M_PI;
}

TEST(NearestNeighbourTools, RealScanAgainstAMovedCopy)
{
	const ch2pair::Pair &p = ch2pair::get();
	ASSERT_TRUE(p.ok);
	NNTransformEstimate est;
	int iInliers = msEstimateNNTransform(p.vecRef, p.vecMoved, 1000, 0, 0, est);
	EXPECT_EQ(iInliers, est.iInliers);
	EXPECT_GT(iInliers, 20);
	int nFlags = 0;
	// The flags run parallel to the accepted pairs, with outliers kept as 0, so the vector's size
	// is not the inlier count.
	for (int f : est.vecInliers)
		nFlags += f != 0;
	EXPECT_EQ(nFlags, iInliers);

	// One accepted pair per second-list location.
	std::set<std::array<float, 3>> seen;
	// The set is keyed on coordinates rather than on indices, so two records at one location with
	// different orientations also count as a repeat.
	for (int j : est.vecIndex2)
		EXPECT_TRUE(seen.insert({p.vecMoved[j].x, p.vecMoved[j].y, p.vecMoved[j].z}).second);

	// Close to the true transform: rotation, scale and the image of the centre.
	EXPECT_LT(angleBetween(est.pfRot, p.pfRot), 2.0);
	EXPECT_NEAR(est.fScale, p.fScale, 0.03);
	float pfTrue[3], pfEst[3];
	p.map(est.pfCentreA, pfTrue);
	// Comparing where the two transforms send the same centre tests the translation near the data;
	// an offset at the origin would also carry the rotation error.
	similarity_transform_3point(est.pfCentreA, pfEst, est.pfCentreA, est.pfCentreB, est.pfRot, est.fScale);
	for (int a = 0; a < 3; a++)
		EXPECT_NEAR(pfEst[a], pfTrue[a], 1.5) << a;
	// The inliers are true correspondences.
	int nClose = 0;
	for (size_t m = 0; m < est.vecInliers.size(); m++)
	{
		if (!est.vecInliers[m])
			continue;
		float q[3];
		// Points are stored as three floats per pair. The known transform takes the first-list
		// point into the moved scan, where it should land within 1.5 of its partner.
		p.map(&est.vecPoints1[3 * m], q);
		float d = 0;
		for (int a = 0; a < 3; a++)
			d += (q[a] - est.vecPoints2[3 * m + a]) * (q[a] - est.vecPoints2[3 * m + a]);
		nClose += sqrtf(d) < 1.5f;
	}
	EXPECT_GT(nClose, iInliers * 9 / 10);

	// The in-memory tool paints both features of every inlier from the two
	// volumes, named after the two feature files.
	keytest::TempDir dir;
	// The volumes are stored under the feature file names without their extension, which is where
	// the tool looks for them.
	ASSERT_EQ(fioWrite(const_cast<FEATUREIO &>(p.fioRef), "ref"), 1);
	ASSERT_EQ(fioWrite(const_cast<FEATUREIO &>(p.fioMoved), "mov"), 1);
	testing::internal::CaptureStdout();
	EXPECT_EQ(msComputeNNTransform(p.vecRef, p.vecMoved, "ref.k3d", "mov.k3d"), 0);
	std::string out = testing::internal::GetCapturedStdout();
	// The tool must reach the same inlier count as the direct estimate above, since the picture
	// checks below reuse that estimate's pairs.
	EXPECT_NE(out.find("Inliers: " + std::to_string(iInliers) + "\n"), std::string::npos) << out;
	int nImages1 = 0, nImages2 = 0;
	FILE *fp = popen("ls", "r");
	ASSERT_TRUE(fp);
	char buf[256];
	while (fgets(buf, sizeof(buf), fp))
	{
		std::string s(buf);
		// Counting only the x view gives one hit per painted feature, so each total can be
		// compared with the number of inliers.
		nImages1 += s.find("_1_x") != std::string::npos;
		nImages2 += s.find("_2_x") != std::string::npos;
	}
	pclose(fp);
	EXPECT_EQ(nImages1, iInliers);
	EXPECT_EQ(nImages2, iInliers);
	int m0 = 0;
	while (!est.vecInliers[m0])
		m0++;
	char pcPrefix[64];
	// The first number is the pair's position among all accepted pairs, outliers included, so the
	// first picture need not be 000.
	snprintf(pcPrefix, sizeof(pcPrefix), "feat_%3.3d_mod%4.4d_img%4.4d_1", m0, est.vecIndex1[m0], est.vecIndex2[m0]);
	EXPECT_EQ(system((std::string("ls ") + pcPrefix + "_x*.pgm >/dev/null 2>&1").c_str()), 0) << pcPrefix;

	// A volume that cannot be read ends the tool before anything is painted.
	testing::internal::CaptureStdout();
	EXPECT_EQ(msComputeNNTransform(p.vecRef, p.vecMoved, "ref.k3d", "missing.k3d"), -1);
	out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("Error: could not read volume: missing"), std::string::npos) << out;
}

// Six features on a grid and their copies shifted by (5, 0, 0), records
// with patch. Descriptor value 0 of the first list is 200 and value 1 is -3
// (no ranks); value 2 of the copies is 2 higher, value 0 is 0.
struct ShiftedSets
{
	std::vector<Feature3D> first, second;
	ShiftedSets()
	{
		for (const Feature3DInfo &f : kwtest::grid(6))
		{
			Feature3D a;
			a.InitFromFeature3DInfo(f);
			// The list size before the push serves as the running index, giving three columns and
			// two rows: index 4 lands at x = 20.5, y = 24.5.
			a.x = 8.5f + 12 * (first.size() % 3);
			a.y = 10.5f + 14 * (first.size() / 3);
			a.z = 15.5f;
			a.descriptor[0] = 200;
			a.descriptor[1] = -3;
			first.push_back(a);
			// Copied after the first record is complete, so scale and orientation agree and the
			// only motion between the sets is the shift in x.
			Feature3D b = a;
			b.x += 5;
			b.descriptor[0] = 0;
			b.descriptor[2] += 2;
			second.push_back(b);
		}
	}
};

TEST(NearestNeighbourTools, FileToolWritesEveryOutput)
{
	keytest::TempDir dir;
	ShiftedSets sets;
	ASSERT_EQ(msFeature3DVectorOutput(sets.first, "one.k3d", 1), 6);
	ASSERT_EQ(msFeature3DVectorOutput(sets.second, "two.k3d", 0), 6);
	keytest::Volume v1(48, 40, 32), v2(48, 40, 32);
	for (int z = 0; z < 32; z++)
		for (int y = 0; y < 40; y++)
			for (int x = 0; x < 48; x++)
			{
				v1.at(x, y, z) = (float)((x * 7 + y * 3 + z) % 23);
				// The same pattern moved 5 voxels in x, matching the feature shift: v1 at (3, 1,
				// 2) and v2 at (8, 1, 2) are both 26 % 23 = 3. The first five columns have no
				// source and are 0.
				v2.at(x, y, z) = x >= 5 ? (float)(((x - 5) * 7 + y * 3 + z) % 23) : 0;
			}
	ASSERT_EQ(fioWrite(v1.f, "one"), 1);
	ASSERT_EQ(fioWrite(v2.f, "two"), 1);

	testing::internal::CaptureStdout();
	EXPECT_EQ(msComputeNearestNeighbors("one.k3d", "two.k3d", 0), 0);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("Inliers: 6\n"), std::string::npos) << out;

	FEATUREIO fio;
	fioZero(fio);
	ASSERT_EQ(fioRead(fio, "_transformed"), 1);
	EXPECT_EQ(fio.x * fio.y * fio.z, 48 * 40 * 32);
	for (int i = 0; i < fio.x * fio.y * fio.z; i++)
		ASSERT_EQ(fio.pfVectors[i], 0) << i;
	fioDelete(fio);

	// Every inlier adds 2 at the entry of its descriptor value 2; values 200
	// and -3 have no entry.
	std::string sExpected;
	for (int v = 0; v < 64; v++)
	{
		float fSum = 0;
		// Entries are chosen by the first list's value, not the copy's. Two features with value 7
		// there would make the line for 7 read 4.000000.
		for (const Feature3D &f : sets.first)
			if ((int)f.descriptor[2] == v)
				fSum += 2;
		char pc[64];
		snprintf(pc, sizeof(pc), "%d\t%f\n", v, fSum);
		sExpected += pc;
	}
	EXPECT_EQ(keytest::readFile("index_error.txt"), sExpected);

	// The second volume brought into the first one's grid.
	fioZero(fio);
	ASSERT_EQ(fioRead(fio, "two.k3d.reg"), 1);
	// The border is left out, and x stops at 39 because voxel x is taken from x + 5 in the second
	// volume, which ends at 47.
	for (int z = 2; z < 30; z++)
		for (int y = 2; y < 38; y++)
			for (int x = 2; x < 40; x++)
				ASSERT_NEAR(fioGetPixel(fio, x, y, z), v1.at(x, y, z), 1e-3) << x << " " << y << " " << z;
	fioDelete(fio);
	// The second file's features mapped into the first one's space.
	std::vector<Feature3D> moved;
	ASSERT_EQ(msFeature3DVectorInput(moved, "two.k3d.reg.k3d", -1), 6);
	for (int i = 0; i < 6; i++)
	{
		EXPECT_NEAR(moved[i].x, sets.first[i].x, 1e-4);
		EXPECT_NEAR(moved[i].y, sets.first[i].y, 1e-4);
		EXPECT_NEAR(moved[i].z, sets.first[i].z, 1e-4);
		EXPECT_NEAR(moved[i].scale, sets.first[i].scale, 1e-5);
	}
	// Images of the walk (l, i, j) and of the inliers (m, i, j).
	EXPECT_EQ(system("ls feat_000_mod00*_img00*_1_x*.pgm feat_005_mod00*_img00*_2_x*.pgm >/dev/null 2>&1"), 0);
}

TEST(NearestNeighbourTools, FileToolFailuresAndTooFewPairs)
{
	keytest::TempDir dir;
	ShiftedSets sets;
	keytest::Volume v(16, 16, 16);
	ASSERT_EQ(fioWrite(v.f, "one"), 1);
	ASSERT_EQ(fioWrite(v.f, "two"), 1);
	// Two pairs only: no estimation, nothing written beyond the walk's images.
	ASSERT_EQ(msFeature3DVectorOutput(std::vector<Feature3D>(sets.first.begin(), sets.first.begin() + 2), "one.k3d",
									  0),
			  2);
	ASSERT_EQ(msFeature3DVectorOutput(std::vector<Feature3D>(sets.second.begin(), sets.second.begin() + 2),
									  "two.k3d", 0),
			  2);
	struct Case
	{
		// Optional third argument of the tool, 0 for none; when given, it must be readable even if
		// the other two files are fine.
		const char *name3;
		const char *second;
		int result;
		const char *message;
	} cases[] = {
		{0, "two.k3d", 0, "Inliers: -1\n"},
		{"absent.k3d", "two.k3d", -1, "Error: could not read feature file: absent.k3d (no such file or directory)\n"},
		{0, "absent.k3d", -1, "Error: could not read feature file: absent.k3d (no such file or directory)\n"},
		{0, "one.txt", -1, "Error: could not read feature file: one.txt (not a feature file)\n"},
	};
	for (const Case &c : cases)
	{
		testing::internal::CaptureStdout();
		EXPECT_EQ(msComputeNearestNeighbors("one.k3d", c.second, c.name3), c.result) << c.message;
		std::string out = testing::internal::GetCapturedStdout();
		EXPECT_NE(out.find(c.message), std::string::npos) << out;
		// The cases share one folder, so an output left behind by any of them would also fail
		// those that follow.
		EXPECT_FALSE(keytest::fileExists("_transformed.txt"));
		EXPECT_FALSE(keytest::fileExists("index_error.txt"));
	}
	// A feature file without its volume.
	ASSERT_EQ(msFeature3DVectorOutput(sets.second, "three.k3d", 0), 6);
	testing::internal::CaptureStdout();
	// The features of this file load, so the failure can only come from looking for the volume
	// named three.
	EXPECT_EQ(msComputeNearestNeighbors("one.k3d", "three.k3d", 0), -1);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("Error: could not read volume: three"), std::string::npos) << out;
}

} // namespace
