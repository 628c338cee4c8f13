#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "keyjoinUtilities.h"
#include "keyweave_features.h"

namespace
{

using kwtest::feature;

const float kNaN = NAN;
const float kInf = INFINITY;

TEST(MatchCandidate, NumbersAscendThenNaNsTiesByIndex)
{
	std::vector<MatchCandidate> v = {{0, kNaN}, {1, 0.5f}, {2, 0.0f}, {3, kInf}, {4, 0.5f},
									 {5, kNaN}, {6, 0.25f}, {7, 0.5f}, {8, 1.0f}};
	std::sort(v.begin(), v.end(), pairIntFloatLeastToGreatest);
	const int expected[] = {2, 6, 1, 4, 7, 8, 3, 0, 5};
	for (int i = 0; i < 9; i++)
		EXPECT_EQ(v[i].first, expected[i]) << i;

	// Many NaNs among numbers in a large list: a comparator that is no strict
	// weak order can drive the sort out of bounds; this one sorts it fully.
	std::mt19937 gen(7);
	std::vector<MatchCandidate> big;
	for (int i = 0; i < 5000; i++)
		big.push_back(MatchCandidate(i, gen() % 3 == 0 ? kNaN : (float)(gen() % 50) / 7.0f));
	std::shuffle(big.begin(), big.end(), gen);
	std::sort(big.begin(), big.end(), pairIntFloatLeastToGreatest);
	ASSERT_TRUE(std::is_sorted(big.begin(), big.end(), pairIntFloatLeastToGreatest));
	size_t iFirstNaN = 0;
	while (iFirstNaN < big.size() && !isnan(big[iFirstNaN].second))
		iFirstNaN++;
	for (size_t i = iFirstNaN; i < big.size(); i++)
		ASSERT_TRUE(isnan(big[i].second));
}

// Descriptor of a query with a few values moved away from it.
Feature3DInfo moved(const Feature3DInfo &f, int count, float delta, float x, float y, float z)
{
	Feature3DInfo g = f;
	for (int i = 0; i < count; i++)
		g.descriptor[i] += g.descriptor[i] < 128 ? delta : -delta;
	g.x = x;
	g.y = y;
	g.z = z;
	return g;
}

TEST(RatioSearch, CompatibleRivalOfTheBestNeverTakesSecondPlace)
{
	Feature3DInfo q = feature(0, 0, 0, 4, 11);
	// Two distant features, far in descriptor space, seed best and second.
	std::vector<Feature3DInfo> s = {feature(300, 0, 0, 4, 12), feature(0, 300, 0, 4, 13)};
	float fFar = std::min(q.DistSqrPCs(s[0], 64), q.DistSqrPCs(s[1], 64));
	// Three features on top of each other at P, all closer than those.
	s.push_back(moved(q, 4, 5, 50, 50, 50));   // d = 100
	s.push_back(moved(q, 1, 5, 50, 50, 50.5f)); // d = 25, compatible with the one before: best, second stays
	s.push_back(moved(q, 2, 5, 50.5f, 50, 50)); // d = 50, compatible with the best: not second
	std::vector<int> idx;
	std::vector<float> score;
	msComputeNearestNeighborDistanceRatioInfo({q}, s, idx, score);
	ASSERT_EQ(idx.size(), 1u);
	EXPECT_EQ(idx[0], 3);
	EXPECT_EQ(score[0], 25.0f / fFar);

	// Moved away from the best, the same rival does take second place.
	s[4].x = 150;
	idx.clear();
	score.clear();
	msComputeNearestNeighborDistanceRatioInfo({q}, s, idx, score);
	EXPECT_EQ(idx[0], 3);
	EXPECT_EQ(score[0], 25.0f / 50.0f);
}

TEST(RatioSearch, EveryDistancePathGivesTheSameBits)
{
	// Random byte descriptors (extremes included), several searched features
	// sharing positions and descriptors: ties, compatible rivals and 0 / 0.
	std::mt19937 gen(3);
	auto randomList = [&](int n) {
		std::vector<Feature3DInfo> v;
		for (int i = 0; i < n; i++)
		{
			Feature3DInfo f = feature((float)(gen() % 8) * 3, (float)(gen() % 8) * 3, 0, 4, gen());
			for (int k = 0; k < 64; k++)
				f.descriptor[k] = (float)(gen() % 4 == 0 ? (gen() % 2) * 255 : gen() % 256);
			v.push_back(f);
		}
		return v;
	};
	std::vector<Feature3DInfo> searched = randomList(259);
	// Copies, half of them elsewhere (rivals that are not compatible).
	for (int i = 0; i < 20; i++)
	{
		Feature3DInfo c = searched[gen() % searched.size()];
		if (i % 2)
			c.x += 100;
		searched.push_back(c);
	}
	std::vector<Feature3DInfo> queries = randomList(97);
	// Queries equal to searched features, among them the copies: distance 0
	// twice, 0 / 0 when the copy lies elsewhere.
	for (size_t i = searched.size() - 25; i < searched.size(); i++)
		queries.push_back(searched[i]);

	std::vector<int> idxRef;
	std::vector<float> scoreRef;
	msComputeNearestNeighborDistanceRatioInfo(queries, searched, idxRef, scoreRef, keyjoin::DISTANCE_FLOAT);
	ASSERT_EQ(idxRef.size(), queries.size());
	bool bSawNaN = false;
	for (float f : scoreRef)
		bSawNaN |= isnan(f);
	EXPECT_TRUE(bSawNaN);
	// The byte-product path needs values up to 127: the same lists halved.
	auto halved = [](std::vector<Feature3DInfo> v) {
		for (Feature3DInfo &f : v)
			for (float &d : f.descriptor)
				d = floorf(d / 2);
		return v;
	};
	std::vector<Feature3DInfo> queriesSmall = halved(queries), searchedSmall = halved(searched);
	std::vector<int> idxSmall;
	std::vector<float> scoreSmall;
	msComputeNearestNeighborDistanceRatioInfo(queriesSmall, searchedSmall, idxSmall, scoreSmall,
											  keyjoin::DISTANCE_FLOAT);
	for (keyjoin::DistancePath e : {keyjoin::DISTANCE_AUTO, keyjoin::DISTANCE_INT, keyjoin::DISTANCE_SSE2,
									keyjoin::DISTANCE_AVX2, keyjoin::DISTANCE_AVX2_SMALL})
	{
		// Values above 127 make the byte-product path fall back.
		std::vector<int> idx;
		std::vector<float> score;
		msComputeNearestNeighborDistanceRatioInfo(queries, searched, idx, score, e);
		EXPECT_EQ(idx, idxRef) << e;
		ASSERT_EQ(score.size(), scoreRef.size());
		EXPECT_EQ(memcmp(score.data(), scoreRef.data(), score.size() * sizeof(float)), 0) << e;

		std::vector<int> idxS;
		std::vector<float> scoreS;
		msComputeNearestNeighborDistanceRatioInfo(queriesSmall, searchedSmall, idxS, scoreS, e);
		EXPECT_EQ(idxS, idxSmall) << e;
		ASSERT_EQ(scoreS.size(), scoreSmall.size());
		EXPECT_EQ(memcmp(scoreS.data(), scoreSmall.data(), scoreS.size() * sizeof(float)), 0) << e;
	}

	// A value that is no byte sends the lists to the float distance.
	searched[5].descriptor[7] = 0.5f;
	std::vector<int> idxA, idxF;
	std::vector<float> scoreA, scoreF;
	msComputeNearestNeighborDistanceRatioInfo(queries, searched, idxA, scoreA, keyjoin::DISTANCE_AVX2);
	msComputeNearestNeighborDistanceRatioInfo(queries, searched, idxF, scoreF, keyjoin::DISTANCE_FLOAT);
	EXPECT_EQ(idxA, idxF);
	EXPECT_EQ(memcmp(scoreA.data(), scoreF.data(), scoreA.size() * sizeof(float)), 0);
}

TEST(RatioSearch, FewerThanTwoSearchedFeaturesGiveNoCandidate)
{
	std::vector<Feature3DInfo> queries = kwtest::grid(5);
	for (size_t n : {0u, 1u})
	{
		std::vector<Feature3DInfo> searched(queries.begin(), queries.begin() + n);
		std::vector<int> idx = {7};
		std::vector<float> score = {7};
		msComputeNearestNeighborDistanceRatioInfo(queries, searched, idx, score);
		ASSERT_EQ(idx.size(), 6u); // appended after what was there
		for (int i = 1; i < 6; i++)
		{
			EXPECT_EQ(idx[i], -1);
			EXPECT_EQ(score[i], 9e30f);
		}

		std::vector<int> match;
		float fScale = 7;
		MatchKeysStatus status;
		status.bAligned = 1;
		EXPECT_EQ(MatchKeys(searched, queries, match, 0, 0, 0, &fScale, 0, 0, 0, &status), 0);
		EXPECT_EQ(match, std::vector<int>(n, -1));
		EXPECT_EQ(fScale, 7);
		EXPECT_EQ(status.bAligned, 0);
	}
}

TEST(GeometryConstrainedSearch, CompatibleOnlyDistanceScoreAndRandomCheck)
{
	Feature3DInfo q = feature(0, 0, 0, 4, 21);
	std::vector<Feature3DInfo> searched;
	searched.push_back(moved(q, 3, 10, 100, 0, 0)); // identical descriptor region, incompatible (far)
	searched.push_back(moved(q, 2, 10, 0.5f, 0, 0)); // compatible, d = 200
	searched.push_back(moved(q, 1, 10, 0, 0.5f, 0)); // compatible, d = 100
	Feature3DInfo lonely = feature(500, 500, 500, 4, 22);
	std::vector<int> idx;
	std::vector<float> score;
	msComputeNearestNeighborDistanceRatioInfoGeometryConstrained({q, lonely}, searched, idx, score, 1.0f, 2.0f, 0.7f);
	ASSERT_EQ(idx.size(), 2u);
	EXPECT_EQ(idx[0], 2);
	EXPECT_EQ(score[0], 100.0f);
	EXPECT_EQ(idx[1], -1);
	EXPECT_EQ(score[1], 9e30f);

	// With 60 searched features, two random draws; every other feature is
	// nearer in descriptor space than the one compatible candidate, so the
	// check rejects it. The search without the check keeps it.
	std::vector<Feature3DInfo> many = {moved(q, 8, 20, 0.5f, 0, 0)};
	for (int i = 1; i < 60; i++)
		many.push_back(moved(q, 0, 0, 1000.0f + 10 * i, 0, 0));
	idx.clear();
	score.clear();
	msComputeNearestNeighborDistanceRatioInfoGeometryConstrained({q}, many, idx, score, 1.0f, 2.0f, 0.7f);
	EXPECT_EQ(idx[0], -1);
	EXPECT_EQ(score[0], 9e30f);
	idx.clear();
	score.clear();
	msComputeNearestNeighborDistanceRatioInfoGeometryConstrainedOriginal({q}, many, idx, score, 1.0f, 2.0f, 0.7f);
	EXPECT_EQ(idx[0], 0);
	EXPECT_EQ(score[0], 8 * 400.0f);
}

TEST(GetMinMaxDim, BoundingBoxOfLocations)
{
	std::vector<Feature3DInfo> v = {feature(1, -2, 3, 1, 1), feature(-4, 5, 0, 1, 2), feature(2, 0, 9, 1, 3)};
	float mn[3], mx[3];
	getMinMaxDim(v, mn, mx);
	EXPECT_EQ(mn[0], -4);
	EXPECT_EQ(mn[1], -2);
	EXPECT_EQ(mn[2], 0);
	EXPECT_EQ(mx[0], 2);
	EXPECT_EQ(mx[1], 5);
	EXPECT_EQ(mx[2], 9);
}

// The transform from list 2 to list 1 as MatchKeys gives it out.
struct Transform
{
	float fScale = -7;
	float pfRot[9] = {-7, -7, -7, -7, -7, -7, -7, -7, -7};
	float pfTrans[3] = {-7, -7, -7};
	MatchKeysStatus status{-7, -7};
	bool untouched() const
	{
		for (float f : pfRot)
			if (f != -7)
				return false;
		return fScale == -7 && pfTrans[0] == -7 && pfTrans[1] == -7 && pfTrans[2] == -7;
	}
};

int match(const std::vector<Feature3DInfo> &v1, const std::vector<Feature3DInfo> &v2, std::vector<int> &m,
		  Transform &t, int bExpanded = 0)
{
	return MatchKeys(v1, v2, m, 0, 0, 0, &t.fScale, t.pfRot, t.pfTrans, bExpanded, &t.status);
}

TEST(MatchKeys, FourShiftedFeaturesGiveTheTranslation)
{
	std::vector<Feature3DInfo> v1 = {feature(20, 20, 20, 3, 1), feature(80, 25, 30, 3, 2), feature(30, 90, 40, 3, 3),
									 feature(60, 60, 90, 3, 4)};
	std::vector<Feature3DInfo> v2 = kwtest::shifted(v1, 10, 0, 0);
	for (int bExpanded : {0, 1})
	{
		std::vector<int> m;
		Transform t;
		EXPECT_EQ(match(v1, v2, m, t, bExpanded), 4);
		EXPECT_EQ(t.status.bAligned, 1);
		EXPECT_NEAR(t.fScale, 1, 1e-6);
		for (int i = 0; i < 9; i++)
			EXPECT_NEAR(t.pfRot[i], i % 4 == 0 ? 1 : 0, 1e-6) << i;
		EXPECT_NEAR(t.pfTrans[0], -10, 1e-4);
		EXPECT_NEAR(t.pfTrans[1], 0, 1e-4);
		EXPECT_NEAR(t.pfTrans[2], 0, 1e-4);
		EXPECT_EQ(m, std::vector<int>({0, 1, 2, 3}));
	}
}

TEST(MatchKeys, ThreeCandidatesEstimateNothing)
{
	std::vector<Feature3DInfo> v1 = kwtest::grid(10);
	std::vector<Feature3DInfo> v2(v1.begin() + 2, v1.begin() + 5);
	std::vector<int> m = {5};
	Transform t;
	EXPECT_EQ(match(v1, v2, m, t), 3);
	EXPECT_EQ(m, std::vector<int>(10, -1));
	EXPECT_TRUE(t.untouched());
	EXPECT_EQ(t.status.bAligned, 0);
}

TEST(MatchKeys, VotingWithoutHypothesisGivesNoTransform)
{
	// Features of scale 0 fit no three-point hypothesis.
	std::vector<Feature3DInfo> v1 = kwtest::grid(6);
	for (Feature3DInfo &f : v1)
		f.scale = 0;
	std::vector<int> m;
	Transform t;
	EXPECT_EQ(match(v1, v1, m, t), -1);
	EXPECT_EQ(m, std::vector<int>(6, -1));
	EXPECT_TRUE(t.untouched());
	EXPECT_EQ(t.status.bAligned, 0);
}

// Features at the float limits: the voting can give a transform, or one whose
// inverse, that holds NaN or infinity. Neither is handed out.
TEST(MatchKeys, TransformThatIsNotFiniteIsNone)
{
	const std::vector<Feature3DInfo> v = kwtest::turned();
	struct Case
	{
		const char *name;
		void (*changeRef)(Feature3DInfo &);
		void (*changeMoved)(Feature3DInfo &);
	} cases[] = {
		{"moved x near the float limit: its centre overflows", [](Feature3DInfo &) {},
		 [](Feature3DInfo &f) { f.x = 3.3e38f; }},
		{"moved x and y near the float limit", [](Feature3DInfo &) {},
		 [](Feature3DInfo &f) {
			 f.x = 3.3e38f;
			 f.y = 3.3e38f;
		 }},
		{"reference x near the float limit, moved copy twice as large: the inverse overflows",
		 [](Feature3DInfo &f) { f.x = 3.3e38f; },
		 [](Feature3DInfo &f) {
			 f.x *= 2;
			 f.y *= 2;
			 f.z *= 2;
			 f.scale *= 2;
		 }},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		std::vector<Feature3DInfo> v1 = v, v2 = v;
		for (Feature3DInfo &f : v1)
			c.changeRef(f);
		for (Feature3DInfo &f : v2)
			c.changeMoved(f);
		for (int bExpanded : {0, 1})
		{
			std::vector<int> m;
			Transform t;
			EXPECT_EQ(match(v1, v2, m, t, bExpanded), -1);
			EXPECT_EQ(m, std::vector<int>(12, -1));
			EXPECT_TRUE(t.untouched());
			EXPECT_EQ(t.status.bAligned, 0);
		}
	}
	// The same features without the extremes align.
	std::vector<int> m;
	Transform t;
	EXPECT_EQ(match(v, v, m, t), 12);
	EXPECT_EQ(t.status.bAligned, 1);
}

TEST(MatchKeys, OnlyTheBestThousandCandidatesVote)
{
	std::vector<Feature3DInfo> v1 = kwtest::grid(1010);
	std::vector<Feature3DInfo> v2 = kwtest::shifted(v1, 0, 5, 0);
	// Ten list-2 features differ a little from their partner: their ratio is
	// above 0 and they rank behind the thousand exact copies.
	for (int k = 1000; k < 1010; k++)
		v2[k] = moved(v2[k], 2, 3, v2[k].x, v2[k].y, v2[k].z);
	std::rotate(v2.begin(), v2.begin() + 1000, v2.end()); // perturbed ones first in index order
	std::rotate(v1.begin(), v1.begin() + 1000, v1.end());
	std::vector<int> m;
	Transform t;
	EXPECT_EQ(match(v1, v2, m, t), 1000);
	ASSERT_EQ(m.size(), 1010u);
	for (int k = 0; k < 1010; k++)
		EXPECT_EQ(m[k], k < 10 ? -1 : k) << k;
	EXPECT_NEAR(t.pfTrans[1], -5, 1e-3);
}

TEST(MatchKeys, LaterInlierSharingAReferenceFeatureWins)
{
	std::vector<Feature3DInfo> v1 = kwtest::grid(6);
	std::vector<Feature3DInfo> v2 = v1;
	// A second, slightly different copy of feature 0 at the same place:
	// nearest to reference feature 0 too, with a larger ratio.
	v2.push_back(moved(v1[0], 1, 2, v1[0].x, v1[0].y, v1[0].z));
	std::vector<int> m;
	Transform t;
	EXPECT_EQ(match(v1, v2, m, t), 7);
	EXPECT_EQ(m, std::vector<int>({6, 1, 2, 3, 4, 5}));
}

TEST(FeatureFilters, FlagsOrientationAndZ)
{
	std::vector<Feature3DInfo> v;
	const uint32_t flags[] = {0x30, 0x10, 0x20, 0x00, 0x120};
	for (int i = 0; i < 5; i++)
	{
		Feature3DInfo f = feature(0, 0, (float)i, 1, i);
		f.info = flags[i];
		f.orientation[0][1] = 0.5f;
		v.push_back(f);
	}
	std::vector<Feature3DInfo> keep = v;
	EXPECT_EQ(removeNonReorientedFeatures(keep), 2);
	ASSERT_EQ(keep.size(), 3u);
	EXPECT_EQ(keep[0].z, 0);
	EXPECT_EQ(keep[1].z, 2);
	EXPECT_EQ(keep[2].z, 4);
	EXPECT_EQ(keep[0].orientation[0][1], 0.5f);

	std::vector<Feature3DInfo> rest = v;
	EXPECT_EQ(removeReorientedFeatures(rest), 3);
	ASSERT_EQ(rest.size(), 2u);
	EXPECT_EQ(rest[0].z, 1);
	EXPECT_EQ(rest[1].z, 3);
	for (const Feature3DInfo &f : rest)
		for (int r = 0; r < 3; r++)
			for (int c = 0; c < 3; c++)
				EXPECT_EQ(f.orientation[r][c], r == c ? 1.0f : 0.0f);

	std::vector<Feature3DInfo> zs = v;
	const float z[] = {400, 401, kNaN, -500, 1e6};
	for (int i = 0; i < 5; i++)
		zs[i].z = z[i];
	EXPECT_EQ(removeZValue(zs), 3);
	ASSERT_EQ(zs.size(), 2u);
	EXPECT_EQ(zs[0].z, 401);
	EXPECT_EQ(zs[1].z, 1e6f);
}

TEST(FileNames, OnlyTheFileNamesOwnExtensionChanges)
{
	struct Case
	{
		const char *in, *img, *hdr;
	} cases[] = {
		{"a.key", "a.img", "a.hdr"},
		{"a.k3d", "a.img", "a.hdr"},
		{"a.keys", "a.imgs", "a.hdr"},
		{"a.k", "a.img", "a.hdr"},
		{"a.", "a.img", "a.hdr"},
		{"a", "a", "a.hdr"},
		{"dir.v1/ref", "dir.v1/ref", "dir.v1/ref.hdr"},
		{"dir.v1/ref.key", "dir.v1/ref.img", "dir.v1/ref.hdr"},
		{"/x.y/a.b.key", "/x.y/a.b.img", "/x.y/a.b.hdr"},
		{"", "", ".hdr"},
	};
	for (const Case &c : cases)
	{
		EXPECT_EQ(keyjoinImageName(c.in), c.img) << c.in;
		EXPECT_EQ(keyjoinVolumeName(keyjoinImageName(c.in), ".hdr"), c.hdr) << c.in;
	}
	EXPECT_EQ(keyjoinVolumeName("a.img", ".nii.gz"), "a.nii.gz");
	std::string sLong(1000, 'n');
	EXPECT_EQ(keyjoinImageName((sLong + ".key").c_str()), sLong + ".img");
}

} // namespace
