#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <vector>

#include "FeatureCompatibility.h"
#include "ModelFeature3D.h"
#include "ModelFeature3DLists.h"
#include "test_util.h"

namespace
{

// Progress lines of the list builder go to standard output; tests silence
// them.
using keytest::QuietStdout;

struct Model
{
	std::vector<char *> names;
	std::vector<int> img;
	std::vector<Feature3DInfo> feats;
	std::vector<IndexInfo> lists;
	std::vector<int> start, count;
	std::vector<int> valid;
	std::vector<float> thresholds;
	std::vector<int> order;
	char name[8] = "img";

	void images(int n) { names.assign((size_t)n, name); }
	void build(int pcs = 64, int negatives = -1)
	{
		QuietStdout q;
		ASSERT_EQ(GenerateIndexInfo(names, img, feats, lists, start, count, pcs, negatives), 0);
	}
	void thresholdsAndValidity()
	{
		SetAppearanceThresholds_f_given_s(names, img, feats, lists, start, count, valid, thresholds, 1.1f, 0);
		ASSERT_EQ(FlagInvalidFeatures(names, img, feats, lists, start, count, valid, thresholds, order, 1), 0);
	}
};

void randomRotation(std::mt19937 &rng, float R[3][3])
{
	std::normal_distribution<float> n(0, 1);
	float q[4];
	float s = 0;
	for (float &v : q)
	{
		v = n(rng);
		s += v * v;
	}
	s = sqrtf(s);
	for (float &v : q)
		v /= s;
	float w = q[0], x = q[1], y = q[2], z = q[3];
	float M[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
	                 {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
	                 {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
	memcpy(R, M, sizeof(M));
}

// Descriptors of the random features: ranks (permutations of 0..63),
// small integers 0..63 with repeats (norms of either parity), integers up to
// 255 (beyond the vector count's bytes), or fractions.
enum Descriptors
{
	RANKS,
	SMALL_INTEGERS,
	BYTES,
	FRACTIONS
};

// Random features crowded into a small box so that many pairs are
// compatible, with descriptors drawn from a few shared patterns (so equal
// distances occur), some two-point features and some unusable ones. With a
// gap, every other image lies that far along x: a box the hash can only
// cover with coarsened bins.
void randomFeatures(Model &m, int n, int images, unsigned seed, Descriptors kind, float fGap = 0)
{
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> pos(0, 12), lscale(0, logf(6)), u(0, 1);
	std::vector<std::vector<float>> patterns(5);
	for (auto &p : patterns)
	{
		p.resize(64);
		for (int j = 0; j < 64; j++)
			p[j] = (float)j;
		std::shuffle(p.begin(), p.end(), rng);
	}
	m.images(images);
	for (int i = 0; i < n; i++)
	{
		Feature3DInfo f;
		f.x = pos(rng);
		f.y = pos(rng);
		f.z = pos(rng);
		f.scale = 1.0f * expf(lscale(rng));
		randomRotation(rng, f.orientation);
		if (u(rng) < 0.1f) // nearly opposed axes fail the orientation test
			for (int c = 0; c < 3; c++)
				f.orientation[0][c] = -f.orientation[0][c];
		const std::vector<float> &p = patterns[rng() % patterns.size()];
		for (int j = 0; j < 64; j++)
			f.descriptor[j] = p[j];
		// Swap a few ranks: still a permutation.
		for (int s = (int)(rng() % 4); s > 0; s--)
			std::swap(f.descriptor[rng() % 64], f.descriptor[rng() % 64]);
		if (kind == SMALL_INTEGERS)
			for (int s = (int)(rng() % 4); s > 0; s--)
				f.descriptor[rng() % 64] = (float)(rng() % 64);
		else if (kind == BYTES)
			f.descriptor[rng() % 64] = (float)(64 + rng() % 192);
		else if (kind == FRACTIONS)
			for (int j = 0; j < 64; j++)
				f.descriptor[j] = u(rng) * 10.0f;
		float r = u(rng);
		if (r < 0.05f)
		{
			f.info |= INFO_FLAG_LINE;
			f.orientation[0][0] = f.x + u(rng) * 4;
			f.orientation[0][1] = f.y;
			f.orientation[0][2] = f.z;
		}
		else if (r < 0.07f)
			f.x = NAN;
		else if (r < 0.08f)
			f.scale = 0;
		else if (r < 0.09f)
			f.scale = -2;
		else if (r < 0.10f)
			f.scale = INFINITY;
		int iImage = (int)(rng() % images);
		if (fGap > 0 && iImage % 2 == 1)
		{
			f.x += fGap;
			if (f.info & INFO_FLAG_LINE)
				f.orientation[0][0] += fGap;
		}
		m.feats.push_back(f);
		m.img.push_back(iImage);
	}
}

// The negatives count widths this processor runs (64- and 32-byte vectors,
// 0 for the exact loop); the widest is restored by the caller.
bool usable(const Feature3DInfo &f)
{
	return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.z) && std::isfinite(f.scale) && f.scale > 0;
}

bool compat(const Feature3DInfo &a, const Feature3DInfo &b)
{
	return usable(a) && usable(b) && compatible_features(a, b, 0.4054651f, 0.5f, -1.0f);
}

// The lists by their definition: every compatible feature of another image
// (that the hash holds, when only some are in it), by distance; negatives,
// all incompatible features of other images, counted by a linear walk.
void checkAgainstBruteForce(const Model &m, int pcs, int negatives, const std::vector<bool> *pInHash = nullptr)
{
	const int N = (int)m.feats.size();
	int K = negatives < 0 || negatives > N ? N : negatives;
	int iPCs = pcs < 1 ? 64 : pcs;
	ASSERT_EQ((int)m.start.size(), N);
	size_t uNext = 0;
	for (int i = 0; i < N; i++)
	{
		ASSERT_EQ((size_t)m.start[i], uNext);
		uNext += m.count[i];
		const IndexInfo *pList = m.lists.data() + m.start[i];
		ASSERT_EQ(pList[0].Index(), (unsigned)i);
		EXPECT_EQ(pList[0].DistSqr(), 0.0f);
		EXPECT_EQ(pList[0].DistSqrLessThanNeg(), 0);

		std::vector<std::pair<float, int>> want, got;
		for (int f = 0; f < N; f++)
			if (m.img[f] != m.img[i] && compat(m.feats[i], m.feats[f]) &&
			    (!pInHash || (*pInHash)[f] || (m.feats[f].info & INFO_FLAG_LINE)))
				want.push_back({m.feats[i].DistSqrPCs(m.feats[f], iPCs), f});
		for (int j = 1; j < m.count[i]; j++)
		{
			got.push_back({pList[j].DistSqr(), (int)pList[j].Index()});
			EXPECT_EQ(pList[j].Info(), 0u);
			if (j > 1)
			{
				EXPECT_LE(pList[j - 1].DistSqr(), pList[j].DistSqr());
			}
		}
		std::sort(want.begin(), want.end());
		std::sort(got.begin(), got.end());
		ASSERT_EQ(got, want) << "feature " << i;

		std::vector<int> neg((size_t)m.count[i], 0);
		for (int k = 0; k < K; k++)
		{
			if (m.img[k] == m.img[i] || compat(m.feats[i], m.feats[k]))
				continue;
			float d = m.feats[i].DistSqrPCs(m.feats[k], iPCs);
			for (int j = 0; j < m.count[i]; j++)
				if (pList[j].DistSqr() > d)
				{
					neg[j]++;
					break;
				}
		}
		for (int j = 0; j < m.count[i]; j++)
			ASSERT_EQ(pList[j].DistSqrLessThanNeg(), neg[j]) << "feature " << i << " entry " << j;
	}
	EXPECT_EQ(uNext, m.lists.size());
}

// Every width of the negatives count, and the exact loop, against the
// definition.
TEST(CandidateLists, MatchBruteForceReference)
{
	struct Case
	{
		int n, images;
		unsigned seed;
		Descriptors kind;
		int pcs, negatives;
		float gap;
	} cases[] = {
		{400, 6, 1, RANKS, 64, -1, 0},
		{300, 2, 2, RANKS, 64, -1, 0},
		{300, 5, 3, RANKS, 16, -1, 0},
		{300, 5, 4, RANKS, 64, 50, 0},
		{300, 5, 5, RANKS, 64, 0, 0},
		{250, 4, 6, FRACTIONS, 64, -1, 0},
		{300, 4, 7, SMALL_INTEGERS, 64, -1, 0},
		{300, 4, 8, SMALL_INTEGERS, 20, 77, 0},
		{250, 4, 9, BYTES, 64, -1, 0},
		{400, 6, 10, RANKS, 64, -1, 3.0e5f},
	};
	const std::vector<int> widths = keytest::widthsInUse(negatives_set_vector_width, {64, 32, 1});
	for (int width : widths)
		for (const Case &c : cases)
		{
			// The coarsened hash is about the candidate search: one width will do.
			if (c.gap > 0 && width != widths.front())
				continue;
			SCOPED_TRACE(::testing::Message() << "seed " << c.seed << " width " << width);
			negatives_set_vector_width(width == 0 ? 1 : width);
			Model m;
			randomFeatures(m, c.n, c.images, c.seed, c.kind, c.gap);
			m.build(c.pcs, c.negatives);
			negatives_set_vector_width(0);
			checkAgainstBruteForce(m, c.pcs, c.negatives);
			int iNeg = 0;
			for (const IndexInfo &e : m.lists)
				iNeg += e.DistSqrLessThanNeg();
			EXPECT_GT(m.lists.size(), (size_t)c.n); // the case has candidates at all
			if (c.negatives != 0)
				EXPECT_GT(iNeg, 0);
			else
				EXPECT_EQ(iNeg, 0);
		}
}

// A hash of the caller's that holds only some of the features: candidates
// come from it alone, while every compatible feature still is no negative.
TEST(CandidateLists, GivenHashWithSomeFeatures)
{
	Model m;
	randomFeatures(m, 300, 4, 11, RANKS);
	std::vector<bool> inHash(m.feats.size());
	float pfMin[3] = {0, 0, 0}, pfMax[3] = {12, 12, 12}, pfBin[3] = {1, 1, 1};
	ScaleSpaceXYZHash ssh;
	ASSERT_EQ(ssh.Init(3, pfMin, pfMax, pfBin, 1.0f, 6.0f, 1.5f), 0);
	for (size_t f = 0; f < m.feats.size(); f++)
	{
		const Feature3DInfo &g = m.feats[f];
		float pf[3] = {g.x, g.y, g.z};
		inHash[f] = f % 3 != 0 && usable(g) && !(g.info & INFO_FLAG_LINE) && ssh.Insert(pf, g.scale, (int)f) == 0;
	}
	m.start.assign(m.feats.size(), 0);
	m.count.assign(m.feats.size(), 0);
	{
		QuietStdout q;
		ASSERT_EQ(GenerateIndexInfoSubSection(m.names, m.img, m.feats, m.lists, m.start, m.count, &ssh, 0, -1, 64, -1),
		          0);
	}
	checkAgainstBruteForce(m, 64, -1, &inHash);
}

// More negatives at one distance than 16 bits count: 70000 features of
// other images at the first candidate's distance (so they land on the
// second entry), and 3 closer than the first.
TEST(CandidateLists, NegativeCountsBeyondSixteenBits)
{
	Model m;
	m.images(3);
	m.feats.reserve(70506);
	auto add = [&](float x, int image, const std::vector<std::pair<int, int>> &swaps) {
		Feature3DInfo f;
		f.x = x;
		f.y = f.z = 10;
		f.scale = 2;
		for (int r = 0; r < 3; r++)
			f.orientation[r][r] = 1;
		for (int j = 0; j < 64; j++)
			f.descriptor[j] = (float)j;
		for (auto &s : swaps)
			std::swap(f.descriptor[s.first], f.descriptor[s.second]);
		m.feats.push_back(f);
		m.img.push_back(image);
	};
	add(10, 0, {});                  // the owner
	add(10, 1, {{0, 2}});            // candidate at distance 8
	add(10, 1, {{0, 40}});           // candidate at distance 3200
	for (int k = 0; k < 3; k++)      // far away: negatives at distance 2
		add(90, 2, {{5, 6}});
	for (int k = 0; k < 70000; k++)  // negatives at distance 8
		add(90 + (k % 2), 1 + k % 2, {{0, 2}});
	for (int k = 0; k < 500; k++)    // the owner's own image: never negatives
		add(90, 0, {{5, 6}});
	for (int width : keytest::widthsInUse(negatives_set_vector_width, {64, 32, 1}))
	{
		SCOPED_TRACE(width);
		negatives_set_vector_width(width == 0 ? 1 : width);
		m.start.assign(m.feats.size(), 0);
		m.count.assign(m.feats.size(), 0);
		{
			QuietStdout q;
			ASSERT_EQ(GenerateIndexInfoSubSection(m.names, m.img, m.feats, m.lists, m.start, m.count, nullptr, 0, 0,
			                                      64, -1),
			          0);
		}
		negatives_set_vector_width(0);
		ASSERT_EQ(m.count[0], 3);
		EXPECT_EQ(m.lists[1].DistSqr(), 8.0f);
		EXPECT_EQ(m.lists[2].DistSqr(), 3200.0f);
		EXPECT_EQ(m.lists[1].DistSqrLessThanNeg(), 3);
		EXPECT_EQ(m.lists[2].DistSqrLessThanNeg(), 70000);
	}
}

TEST(CandidateLists, SubSectionWithGivenHash)
{
	Model m;
	randomFeatures(m, 200, 4, 9, RANKS);
	m.build();
	Model part = m;
	ScaleSpaceXYZHash ssh;
	ASSERT_EQ(InitHashTable(ssh, part.feats), 0);
	{
		QuietStdout q;
		ASSERT_EQ(GenerateIndexInfoSubSection(part.names, part.img, part.feats, part.lists, part.start, part.count, &ssh,
		                                      50, 59, 64, -1),
		          0);
	}
	size_t u = 0;
	for (int i = 50; i <= 59; i++)
	{
		ASSERT_EQ(part.count[i], m.count[i]);
		ASSERT_EQ((size_t)part.start[i], u);
		for (int j = 0; j < m.count[i]; j++)
		{
			const IndexInfo &a = part.lists[part.start[i] + j], &b = m.lists[m.start[i] + j];
			EXPECT_EQ(a.Index(), b.Index());
			EXPECT_EQ(a.DistSqrLessThanNeg(), b.DistSqrLessThanNeg());
		}
		u += part.count[i];
	}
	EXPECT_EQ(part.lists.size(), u);
}

TEST(CandidateLists, EmptyAndDegenerateSets)
{
	Model empty;
	empty.images(3);
	empty.build();
	EXPECT_TRUE(empty.lists.empty());
	EXPECT_TRUE(empty.start.empty());
	empty.thresholdsAndValidity();
	EXPECT_TRUE(empty.order.empty());
	ScaleSpaceXYZHash ssh;
	EXPECT_EQ(InitHashTable(ssh, empty.feats), -1);

	// One feature; and two features sharing every coordinate (a flat box).
	Model one;
	one.images(2);
	Feature3DInfo f;
	f.x = f.y = f.z = 5;
	f.scale = 2;
	one.feats = {f};
	one.img = {0};
	one.build();
	ASSERT_EQ(one.lists.size(), 1u);
	one.feats.push_back(f);
	one.img.push_back(1);
	one.build();
	ASSERT_EQ(one.lists.size(), 4u);
	EXPECT_EQ(one.count[0], 2);
	EXPECT_EQ(one.lists[1].Index(), 1u);
	EXPECT_EQ(one.lists[1].DistSqr(), 0.0f); // identical descriptors stand after the own entry

	// Only unusable features: every list is the own entry.
	Model bad;
	bad.images(2);
	Feature3DInfo g;
	g.scale = 0;
	bad.feats = {g, g};
	bad.img = {0, 1};
	bad.build();
	EXPECT_EQ(bad.lists.size(), 2u);
}

// Hand-made lists for the threshold and validity rules: feature 0 owns the
// list under test; the candidate features own lists of their own entry only.
struct HandModel : Model
{
	// entries: (feature, distance, negatives before it)
	void list(int owner, const std::vector<std::tuple<int, float, int>> &entries)
	{
		start[owner] = (int)lists.size();
		lists.push_back(IndexInfo(owner, 0, 0.0f));
		for (auto &t : entries)
		{
			IndexInfo e(std::get<0>(t), 0, std::get<1>(t));
			e.SetDistSqrLessThanNeg(std::get<2>(t));
			lists.push_back(e);
		}
		count[owner] = (int)entries.size() + 1;
	}
	void features(int n, const std::vector<int> &images, int nImages)
	{
		feats.assign((size_t)n, Feature3DInfo());
		img = images;
		start.assign((size_t)n, 0);
		count.assign((size_t)n, 0);
		images_(nImages);
		for (int i = 0; i < n; i++)
			list(i, {});
	}
	void images_(int n) { images(n); }
	void relist(int owner, const std::vector<std::tuple<int, float, int>> &entries)
	{
		// Rebuild all lists with the owner's replaced, keeping the others.
		std::vector<std::vector<std::tuple<int, float, int>>> all(feats.size());
		for (size_t i = 0; i < feats.size(); i++)
			for (int j = 1; j < count[i]; j++)
			{
				const IndexInfo &e = lists[start[i] + j];
				all[i].push_back({(int)e.Index(), e.DistSqr(), e.DistSqrLessThanNeg()});
			}
		all[owner] = entries;
		lists.clear();
		for (size_t i = 0; i < feats.size(); i++)
			list((int)i, all[i]);
	}
};

TEST(AppearanceThresholds, WorkedRatios)
{
	HandModel m;
	m.features(6, {0, 1, 1, 2, 3, 4}, 5);
	// Entry 1 (image 1, no closer negative): ratio 2/1 -> qualifies.
	// Entry 2 (image 1 again: duplicate, 1 negative): (2-1+1)/2 = 1.0 -> not.
	// Entry 3 (image 2, 0 negatives): (3-1+1)/2 = 1.5 -> qualifies.
	// Entry 4 (image 3, 2 negatives): (4-1+1)/4 = 1.0 -> not.
	m.relist(0, {{1, 10, 0}, {2, 20, 1}, {3, 30, 0}, {4, 40, 2}});
	EXPECT_EQ(SetAppearanceThresholds_f_given_s(m.names, m.img, m.feats, m.lists, m.start, m.count, m.valid,
	                                            m.thresholds, 1.1f, 0),
	          1);
	ASSERT_EQ(m.valid.size(), 6u);
	EXPECT_EQ(m.thresholds[0], 30.0f);
	for (int i = 1; i < 6; i++)
		EXPECT_EQ(m.thresholds[i], 0.0f);

	// useBest: the first entry that reached the highest ratio (2.0 at 10).
	std::vector<float> best;
	std::vector<int> valid(6, 1);
	SetAppearanceThresholds_f_given_s(m.names, m.img, m.feats, m.lists, m.start, m.count, valid, best, 1.1f, 1);
	EXPECT_EQ(best[0], 10.0f);

	// One closer negative: the first candidate's ratio is 2 / 2 = 1.0.
	m.relist(0, {{1, 10, 1}});
	std::vector<float> t;
	std::vector<int> v;
	EXPECT_EQ(SetAppearanceThresholds_f_given_s(m.names, m.img, m.feats, m.lists, m.start, m.count, v, t, 1.1f, 0), 0);
	EXPECT_EQ(t[0], 0.0f);

	// Entries of invalid features add their negatives but are not support;
	// an invalid owner gets 0.
	m.relist(0, {{1, 10, 0}, {2, 20, 0}});
	std::vector<int> v2 = {1, 0, 1, 1, 1, 1};
	std::vector<float> t2;
	SetAppearanceThresholds_f_given_s(m.names, m.img, m.feats, m.lists, m.start, m.count, v2, t2, 1.1f, 0);
	EXPECT_EQ(t2[0], 20.0f); // (2 - 0 + 1) / 1: j counts the invalid entry too
	std::vector<int> v3 = {0, 1, 1, 1, 1, 1};
	std::vector<float> t3;
	SetAppearanceThresholds_f_given_s(m.names, m.img, m.feats, m.lists, m.start, m.count, v3, t3, 1.1f, 0);
	EXPECT_EQ(t3[0], 0.0f);
}

TEST(FeatureValidity, LocalMaximaOfSupport)
{
	HandModel m;
	// Features 0 and 1 (images 0 and 1) within each other's thresholds with
	// support 1 each: only feature 0 stays. Feature 2 has only its own entry.
	m.features(3, {0, 1, 2}, 3);
	m.relist(0, {{1, 5, 0}});
	m.relist(1, {{0, 5, 0}});
	m.thresholds = {5, 5, 0};
	m.valid.clear();
	ASSERT_EQ(FlagInvalidFeatures(m.names, m.img, m.feats, m.lists, m.start, m.count, m.valid, m.thresholds, m.order, 1),
	          0);
	EXPECT_EQ(m.valid, (std::vector<int>{1, 0, 0}));
	EXPECT_EQ(m.order, (std::vector<int>{0}));

	// minMatches 0: everything valid, the order still only holds support > 0.
	std::vector<int> valid, order;
	FlagInvalidFeatures(m.names, m.img, m.feats, m.lists, m.start, m.count, valid, m.thresholds, order, 0);
	EXPECT_EQ(valid, (std::vector<int>{1, 1, 1}));
	EXPECT_EQ(order, (std::vector<int>{0}));

	// A neighbour with more support wins; equal supports keep feature order.
	HandModel h;
	h.features(6, {0, 1, 2, 3, 4, 5}, 6);
	h.relist(0, {{1, 1, 0}});                       // support 1, neighbour 1 has 2
	h.relist(1, {{0, 1, 0}, {2, 2, 0}});            // support 2
	h.relist(3, {{4, 1, 0}, {5, 1, 0}});            // support 2, its neighbours have 0 within
	h.thresholds = {1, 2, 0, 1, 0, 0};
	h.valid.clear();
	FlagInvalidFeatures(h.names, h.img, h.feats, h.lists, h.start, h.count, h.valid, h.thresholds, h.order, 1);
	EXPECT_EQ(h.valid, (std::vector<int>{0, 1, 0, 1, 0, 0}));
	EXPECT_EQ(h.order, (std::vector<int>{1, 3}));
}

TEST(WithinThreshold, CountsAndImageMaps)
{
	HandModel m;
	// Owner 0 in image 0; within threshold 6: features 1, 2 (image 1), 3
	// (image 2, invalid); feature 4 (image 3) lies beyond it.
	m.features(5, {0, 1, 1, 2, 3}, 4);
	m.relist(0, {{1, 2, 0}, {2, 3, 0}, {3, 6, 0}, {4, 7, 0}});
	m.thresholds = {6, 0, 0, 0, 0};
	m.valid = {1, 1, 1, 0, 1};
	int map[4];
	EXPECT_EQ(ValidFeaturesWithinThreshold(0, m.names, m.img, m.feats, m.lists, m.start, m.count, m.thresholds,
	                                       m.valid, nullptr),
	          2);
	EXPECT_EQ(ValidFeaturesWithinThreshold(0, m.names, m.img, m.feats, m.lists, m.start, m.count, m.thresholds,
	                                       m.valid, map),
	          1);
	EXPECT_EQ(std::vector<int>(map, map + 4), (std::vector<int>{0, 1, -1, -1}));
	EXPECT_EQ(FeaturesWithinThreshold(0, m.names, m.img, m.feats, m.lists, m.start, m.count, m.thresholds, nullptr), 3);
	EXPECT_EQ(FeaturesWithinThreshold(0, m.names, m.img, m.feats, m.lists, m.start, m.count, m.thresholds, map), 2);
	EXPECT_EQ(std::vector<int>(map, map + 4), (std::vector<int>{0, -2, 3, -1}));

	ModelFeature3D r;
	r.vecImgName = m.names;
	r.vecFeatImg = m.img;
	r.vecFeats = m.feats;
	r.vecIndexInfo = m.lists;
	r.vecFeatInfoStart = m.start;
	r.vecFeatInfoCount = m.count;
	r.vecFeatAppearanceThresholds = m.thresholds;
	r.vecFeatValid = m.valid;
	EXPECT_EQ(r.ValidFeaturesWithinThreshold(0, map), 1);
	EXPECT_EQ(std::vector<int>(map, map + 4), (std::vector<int>{0, 1, 3, -1})); // invalid entries fill slots too
	EXPECT_EQ(r.FeaturesWithinThreshold(0, map), 2);
	EXPECT_EQ(std::vector<int>(map, map + 4), (std::vector<int>{0, -2, 3, -1}));
}

// A structure present in every image (moved slightly, descriptor jittered)
// becomes a model feature; a structure of one image only does not.
TEST(FeatureValidity, RecurringFeatureBecomesValid)
{
	std::mt19937 rng(7);
	Model m;
	const int images = 8;
	m.images(images);
	std::vector<float> base(64);
	for (int j = 0; j < 64; j++)
		base[j] = (float)j;
	std::shuffle(base.begin(), base.end(), rng);
	std::uniform_real_distribution<float> u(-0.3f, 0.3f);
	for (int k = 0; k < images; k++)
	{
		// The recurring feature.
		Feature3DInfo f;
		f.x = 20 + u(rng);
		f.y = 20 + u(rng);
		f.z = 20 + u(rng);
		f.scale = 3;
		for (int j = 0; j < 64; j++)
			f.descriptor[j] = base[j];
		std::swap(f.descriptor[rng() % 64], f.descriptor[rng() % 64]);
		m.feats.push_back(f);
		m.img.push_back(k);
		// Clutter: random features elsewhere in every image.
		for (int c = 0; c < 30; c++)
		{
			Feature3DInfo g;
			g.x = 40 + (float)(rng() % 400) / 10;
			g.y = (float)(rng() % 400) / 10;
			g.z = (float)(rng() % 400) / 10;
			g.scale = 3;
			std::vector<float> p = base;
			std::shuffle(p.begin(), p.end(), rng);
			for (int j = 0; j < 64; j++)
				g.descriptor[j] = p[j];
			m.feats.push_back(g);
			m.img.push_back(k);
		}
	}
	// A lone structure of image 0.
	Feature3DInfo lone;
	lone.x = lone.y = lone.z = 60;
	lone.scale = 3;
	for (int j = 0; j < 64; j++)
		lone.descriptor[j] = base[63 - j];
	m.feats.push_back(lone);
	m.img.push_back(0);
	const int iLone = (int)m.feats.size() - 1;

	m.build();
	m.thresholdsAndValidity();
	ASSERT_FALSE(m.order.empty());
	int iTop = m.order[0];
	EXPECT_EQ(iTop % 31, 0) << "the recurring feature leads the model";
	EXPECT_EQ(m.valid[iLone], 0);
	// Exactly one copy of the recurring structure is kept, with support from
	// every other image.
	int iCopies = 0;
	for (int k = 0; k < images; k++)
		iCopies += m.valid[k * 31];
	EXPECT_EQ(iCopies, 1);
	EXPECT_EQ(ValidFeaturesWithinThreshold(iTop, m.names, m.img, m.feats, m.lists, m.start, m.count, m.thresholds,
	                                       std::vector<int>(m.feats.size(), 1), nullptr),
	          images - 1);
}

} // namespace
