// Label-aware thresholds and validity, and the editing members of the model,
// on small models filled by hand (model_fixture.h) where every ratio and
// count can be worked out.

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "ModelFeature3D.h"
#include "model_fixture.h"
#include "test_util.h"

using namespace keytest;
using namespace modeltest;

namespace
{

typedef int (*ThresholdFunction)(const std::vector<char *> &, const std::vector<int> &,
                                 const std::vector<Feature3DInfo> &, const std::vector<IndexInfo> &,
                                 const std::vector<int> &, const std::vector<int> &, std::vector<int> &,
                                 const std::vector<int> &, std::vector<float> &, float, int);

// Runs a threshold function with fresh outputs; returns the thresholds.
std::vector<float> thresholdsOf(ThresholdFunction fn, ModelFeature3D &m, std::vector<int> valid, int bUseBest,
                                int *pResult = nullptr, float fMinRatio = 1.1f)
{
	std::vector<float> thresholds;
	int r = fn(m.vecImgName, m.vecFeatImg, m.vecFeats, m.vecIndexInfo, m.vecFeatInfoStart, m.vecFeatInfoCount, valid,
	           m.vecImgLabels, thresholds, fMinRatio, bUseBest);
	if (pResult)
		*pResult = r;
	return thresholds;
}

// Owner 0 in image 0 (label 1) and candidates 1 (image 1, label 1, at 10), 2
// (image 2, label 0, at 20), 3 (image 3, label 1, at 30) and 4 (image 1
// again, at 40); no negatives between them.
struct LabelledList : HandModel
{
	LabelledList() : HandModel(5, {0, 1, 2, 3, 1, 4})
	{
		m.vecImgLabels = {1, 1, 0, 1, -1};
		List(0, {{1, 10, 0}, {2, 20, 0}, {3, 30, 0}, {4, 40, 0}}, 0);
	}
};

TEST(LabelThresholds, WorkedRatios)
{
	TempDir dir;
	LabelledList h;
	ModelFeature3D &m = h.m;
	const std::vector<int> all(6, 1);
	struct Case
	{
		const char *name;
		ThresholdFunction fn;
		int bUseBest;
		float threshold;
	} cases[] = {
		// Ratios 2/1 at 10; at 20 a negative (denominator 2, no support);
		// 4/2 at 30; 40 is a second match of image 1.
		{"labels, last", SetAppearanceThresholds_f_given_s_labels, 0, 30},
		{"labels, best", SetAppearanceThresholds_f_given_s_labels, 1, 10},
		// Best quantity (j - duplicates + 1) / negatives: 2, 3, 4 at 10, 20,
		// 30 (the label factor only decides whether a distance qualifies).
		{"labels_new", SetAppearanceThresholds_f_given_s_labels_new, 0, 30},
		// Positives over negatives: 2/1, 2/2, 3/2, 3/3 (the second match of
		// image 1 adds to the denominator).
		{"labels_new2, last", SetAppearanceThresholds_f_given_s_labels_new2, 0, 30},
		{"labels_new2, best", SetAppearanceThresholds_f_given_s_labels_new2, 1, 10},
	};
	for (const Case &c : cases)
	{
		int r;
		std::vector<float> t = thresholdsOf(c.fn, m, all, c.bUseBest, &r);
		ASSERT_EQ(t.size(), 6u) << c.name;
		EXPECT_EQ(t[0], c.threshold) << c.name;
		EXPECT_EQ(r, 1) << c.name; // the others have only their own entry
	}
	// The base function counts the other-label match as support, so its
	// ratio reaches 4/1 (last at the second match, 40); the label variant's
	// stays at 2.
	std::vector<int> valid = all;
	std::vector<float> t;
	SetAppearanceThresholds_f_given_s(m.vecImgName, m.vecFeatImg, m.vecFeats, m.vecIndexInfo, m.vecFeatInfoStart,
	                                  m.vecFeatInfoCount, valid, t, 3.5f, 0);
	EXPECT_EQ(t[0], 40.0f);
	EXPECT_EQ(thresholdsOf(SetAppearanceThresholds_f_given_s_labels, m, all, 0, nullptr, 3.5f)[0], 0.0f);

	// A ratio of 2/2 does not qualify for the plain variant; the label factor
	// (same + 1) / (other + 1) = 3 lifts it over the limit.
	h.List(0, {{1, 10, 1}}, 0);
	EXPECT_EQ(thresholdsOf(SetAppearanceThresholds_f_given_s_labels, m, all, 0)[0], 0.0f);
	EXPECT_EQ(thresholdsOf(SetAppearanceThresholds_f_given_s_labels_new, m, all, 0)[0], 10.0f);

	// A set-aside entry ends the walk of labels_new; the others look on.
	h.List(0, {{1, 10, 0}, {2, 20, 99999999}, {3, 30, 0}}, 0);
	EXPECT_EQ(thresholdsOf(SetAppearanceThresholds_f_given_s_labels_new, m, all, 0)[0], 10.0f);

	// An invalid owner gets 0; an invalid candidate adds its negatives only.
	std::vector<int> someInvalid = {1, 0, 1, 1, 1, 1};
	h.List(0, {{1, 10, 0}, {3, 30, 0}}, 0);
	EXPECT_EQ(thresholdsOf(SetAppearanceThresholds_f_given_s_labels, m, {0, 1, 1, 1, 1, 1}, 0)[0], 0.0f);
	EXPECT_EQ(thresholdsOf(SetAppearanceThresholds_f_given_s_labels, m, someInvalid, 0)[0], 30.0f); // 3/1

	// A validity vector without an entry per feature is filled with 1.
	std::vector<int> none;
	std::vector<float> t2;
	SetAppearanceThresholds_f_given_s_labels_new2(m.vecImgName, m.vecFeatImg, m.vecFeats, m.vecIndexInfo,
	                                              m.vecFeatInfoStart, m.vecFeatInfoCount, none, m.vecImgLabels, t2,
	                                              1.1f, 0);
	EXPECT_EQ(none, all);
	EXPECT_EQ(t2[0], 30.0f);
}

TEST(LabelThresholds, FixedAndLowestError)
{
	TempDir dir;
	LabelledList h;
	ModelFeature3D &m = h.m;
	// Every feature, invalid ones too, gets 16383.5^2.
	int r;
	std::vector<float> fixed = thresholdsOf(SetAppearanceThresholds_f_given_s_fixed, m, {0, 1, 0, 1, 1, 1}, 0, &r);
	EXPECT_EQ(r, 1);
	EXPECT_EQ(fixed, std::vector<float>(6, 268419072.0f));

	// Samples of distinct images with labels 0 and 1: the own entry (1, 0),
	// (1, 10), (0, 20), (0, 30); image 4's match (label -1) is left out and
	// image 1's second match is a seen image. With prior 1 the split after
	// 10 errs least. An invalid owner gets -1.
	m.vecImgLabels = {1, 1, 0, 0, -1};
	h.List(0, {{1, 10, 0}, {5, 15, 0}, {2, 20, 0}, {3, 30, 0}, {4, 40, 0}}, 0);
	std::vector<float> t = thresholdsOf(SetAppearanceThresholds_f_given_s_lowesterror, m, {1, 1, 1, 1, 1, 0}, 0, &r);
	EXPECT_EQ(r, 1);
	EXPECT_EQ(t[0], 10.0f);
	EXPECT_EQ(t[5], -1.0f);
}

TEST(LabelValidity, SupportFromOwnLabelOnly)
{
	TempDir dir;
	// Images 0, 1 carry label 1 and images 2, 3 label 0. Feature 0 holds 1
	// and 2; feature 2 holds 3, 0 and 1; features 1 and 3 hold each other's
	// neighbours 0 and 2.
	HandModel h(4, {0, 1, 2, 3});
	ModelFeature3D &m = h.m;
	m.vecImgLabels = {1, 1, 0, 0};
	h.List(0, {{1, 5, 0}, {2, 6, 0}}, 6);
	h.List(1, {{0, 5, 0}}, 5);
	h.List(2, {{3, 5, 0}, {0, 6, 0}, {1, 7, 0}}, 7);
	h.List(3, {{2, 5, 0}}, 5);
	std::vector<int> map(4);
	auto support = [&](int f, int *pMap) {
		return ValidFeaturesWithinThreshold_labels(f, m.vecImgName, m.vecFeatImg, m.vecFeats, m.vecIndexInfo,
		                                           m.vecFeatInfoStart, m.vecFeatInfoCount,
		                                           m.vecFeatAppearanceThresholds, m.vecFeatValid, m.vecImgLabels,
		                                           pMap);
	};
	EXPECT_EQ(support(0, map.data()), 1);
	EXPECT_EQ(support(2, map.data()), 1); // three images, one of label 0
	EXPECT_EQ(support(2, nullptr), -1);
	m.vecImgLabels = {1, 0, 0, 0};
	EXPECT_EQ(support(1, map.data()), 0); // its only match is of the other label
	m.vecImgLabels = {1, 1, 0, 0};

	// Every support is 1: the smaller feature number wins each tie, and
	// feature 2 (three images by the unlabelled count) loses to feature 0.
	std::vector<int> valid, order;
	ASSERT_EQ(FlagInvalidFeatures_labels(m.vecImgName, m.vecFeatImg, m.vecFeats, m.vecIndexInfo, m.vecFeatInfoStart,
	                                     m.vecFeatInfoCount, valid, m.vecFeatAppearanceThresholds, m.vecImgLabels,
	                                     order, 1),
	          0);
	EXPECT_EQ(valid, (std::vector<int>{1, 0, 0, 0}));
	EXPECT_EQ(order, (std::vector<int>{0}));
	std::vector<int> baseValid, baseOrder;
	FlagInvalidFeatures(m.vecImgName, m.vecFeatImg, m.vecFeats, m.vecIndexInfo, m.vecFeatInfoStart,
	                    m.vecFeatInfoCount, baseValid, m.vecFeatAppearanceThresholds, baseOrder, 1);
	EXPECT_EQ(baseOrder, (std::vector<int>{2})); // support 3 without labels
}

// --- Editing -------------------------------------------------------------------

std::vector<std::tuple<unsigned, float, int>> listOf(const ModelFeature3D &m, int f)
{
	std::vector<std::tuple<unsigned, float, int>> v;
	for (int j = 0; j < m.vecFeatInfoCount[f]; j++)
	{
		const IndexInfo &e = m.vecIndexInfo[m.vecFeatInfoStart[f] + j];
		v.push_back(std::make_tuple(e.Index(), e.DistSqr(), e.DistSqrLessThanNeg()));
	}
	return v;
}

TEST(ModelEdit, SecondMatchesBecomeNegatives)
{
	TempDir dir;
	const float ASIDE = 35181150863360.0f;
	// Features 1, 2, 3 of image 1 in a row, then 4 of image 2; feature 5
	// lists a second match of image 1 in the last place; feature 6 has none.
	HandModel h(4, {0, 1, 1, 1, 2, 3, 3});
	ModelFeature3D &m = h.m;
	h.List(0, {{1, 1, 3}, {2, 2, 4}, {3, 3, 5}, {4, 4, 6}}, 0);
	h.List(5, {{1, 1, 1}, {4, 2, 2}, {3, 3, 7}}, 0);
	h.List(6, {{1, 2, 1}, {4, 1, 2}}, 0); // not sorted: left as it is
	ASSERT_EQ(m.Remove2ndImageMatches(), 0);
	typedef std::tuple<unsigned, float, int> E;
	EXPECT_EQ(listOf(m, 0), (std::vector<E>{E(0, 0, 0), E(1, 1, 3), E(4, 4, 6 + 4 + 5 + 2), E(2, ASIDE, 99999999),
	                                        E(3, ASIDE, 99999999)}));
	EXPECT_EQ(listOf(m, 5), (std::vector<E>{E(5, 0, 0), E(1, 1, 1), E(4, 2, 2), E(3, ASIDE, 99999999)}));
	EXPECT_EQ(listOf(m, 6), (std::vector<E>{E(6, 0, 0), E(1, 2, 1), E(4, 1, 2)}));

	// Running it again changes nothing but the moved counts of set-aside
	// entries, which stay set aside.
	ASSERT_EQ(m.Remove2ndImageMatches(), 0);
	EXPECT_EQ(listOf(m, 0)[2], E(4, 4, 17));
	EXPECT_EQ(std::get<2>(listOf(m, 0)[4]), 99999999);
}

TEST(ModelEdit, RandomNegativesAndCountTable)
{
	TempDir dir;
	// Random negatives have zero descriptors: at distance 9 from feature 0
	// (descriptor value 3), so all of them count at its entry at 10.
	HandModel h(3, {0, 1, 2});
	ModelFeature3D &m = h.m;
	m.vecFeats[0].descriptor[0] = 3;
	h.List(0, {{1, 5, 0}, {2, 10, 1}}, 10);
	h.List(1, {{0, 5, 0}}, 5);
	ASSERT_EQ(m.AddRandomNegatives(0), 1);
	EXPECT_EQ(m.vecIndexInfo[2].DistSqrLessThanNeg(), 1);
	m.vecFeatValid[1] = 0;
	ASSERT_EQ(m.AddRandomNegatives(3), 1);
	EXPECT_EQ(m.vecIndexInfo[2].DistSqrLessThanNeg(), 4);
	EXPECT_EQ(m.vecIndexInfo[1].DistSqrLessThanNeg(), 0);
	EXPECT_EQ(m.vecIndexInfo[4].DistSqrLessThanNeg(), 0); // feature 1 is invalid (and at distance 0)
	EXPECT_TRUE(fileExists("random_x000_y000_z000.pgm"));

	m.vecOrderToFeat = {1, 0};
	ASSERT_EQ(m.WriteFeatureHistogram("hist.txt"), 0);
	EXPECT_EQ(readFile("hist.txt"), "0\t1\t1\n1\t0\t2\n");
	ASSERT_EQ(mkdir("blocked", 0755), 0);
	testing::internal::CaptureStdout();
	EXPECT_EQ(m.WriteFeatureHistogram("blocked"), -1);
	testing::internal::GetCapturedStdout();
}

TEST(ModelEdit, ValidityAndImageFeatures)
{
	TempDir dir;
	HandModel h(3, {0, 1, 1, 2});
	ModelFeature3D &m = h.m;
	EXPECT_EQ(m.SetValidFlag(0), 4);
	EXPECT_EQ(m.vecFeatValid, (std::vector<int>{0, 0, 0, 0}));
	EXPECT_EQ(m.SetValidFlagImage(1, 1), 2);
	EXPECT_EQ(m.vecFeatValid, (std::vector<int>{0, 1, 1, 0}));
	EXPECT_EQ(m.SetValidFlagImage(7, 1), 0);
	// Only flags that were otherwise count.
	EXPECT_EQ(m.SetValidFlagImage(1, 1), 0);
	m.vecFeatValid[2] = 0;
	EXPECT_EQ(m.SetValidFlagImage(1, 1), 1);
	EXPECT_EQ(m.vecFeatValid, (std::vector<int>{0, 1, 1, 0}));
	m.vecFeats[2].x = 5;
	std::vector<Feature3DInfo> feats(9);
	EXPECT_EQ(m.GetFeatsImage(1, feats), 2);
	ASSERT_EQ(feats.size(), 2u);
	EXPECT_EQ(feats[1].x, 5.0f);
	EXPECT_EQ(m.AlignImages(2), -1);
	EXPECT_EQ(m.vecFeatValid, (std::vector<int>{0, 1, 1, 0}));
	// A model without flags gets them, valid until set otherwise.
	m.vecFeatValid.clear();
	EXPECT_EQ(m.SetValidFlagImage(2, 0), 1);
	EXPECT_EQ(m.vecFeatValid, (std::vector<int>{1, 1, 1, 0}));
	m.vecFeatValid.clear();
	EXPECT_EQ(m.SetValidFlagImage(1, 1), 0);
	EXPECT_EQ(m.vecFeatValid, (std::vector<int>{1, 1, 1, 1}));
}

TEST(ModelEdit, ScrambledLabelsAndRandomTestSets)
{
	TempDir dir;
	HandModel h(8, {});
	ModelFeature3D &m = h.m;
	m.vecImgLabels = {0, 0, 0, 1, 1, 1, -1, 2};
	std::vector<int> s;
	ASSERT_EQ(m.ScrambledLabels(s), 0);
	std::vector<int> a = s, b = m.vecImgLabels;
	std::sort(a.begin(), a.end());
	std::sort(b.begin(), b.end());
	EXPECT_EQ(a, b);
	EXPECT_NE(s, m.vecImgLabels);
	EXPECT_EQ(m.vecImgLabels, (std::vector<int>{0, 0, 0, 1, 1, 1, -1, 2}));
	// Fewer than two labels: nothing to swap with.
	for (std::vector<int> labels : {std::vector<int>{}, std::vector<int>{1}})
	{
		m.vecImgLabels = labels;
		ASSERT_EQ(m.ScrambledLabels(s), 0);
		EXPECT_EQ(s, labels);
	}

	// Two label-0 and one label-1 image leave training; with a filter only
	// the images it marks with their own label are drawn from.
	struct Case
	{
		std::vector<int> counts;
		std::vector<int> filter;
		int result;
		std::vector<int> drawn; // per label, how many became -1
		std::vector<int> candidates; // images that may be drawn (empty: any)
	} cases[] = {
		{{2, 1}, {}, 0, {2, 1}, {}},
		{{5, 5}, {}, 0, {3, 3}, {}},
		{{1, 1}, {0, 1, 1, 1, 1, 1, 0, 0}, 0, {1, 1}, {0, 3, 4, 5}},
		{{1, 1, 1}, {}, -1, {1, 1}, {}}, // no image of label 2: -1 after the others
	};
	for (const Case &c : cases)
	{
		m.vecImgLabels = {0, 0, 0, 1, 1, 1, -1, 3};
		std::vector<int> counts = c.counts, filter = c.filter;
		EXPECT_EQ(m.InvalidateRandomImageTestSet(counts.data(), (int)counts.size(),
		                                         filter.empty() ? nullptr : filter.data()),
		          c.result);
		const std::vector<int> was = {0, 0, 0, 1, 1, 1, -1, 3};
		std::vector<int> drawn(2, 0);
		for (int i = 0; i < 8; i++)
			if (m.vecImgLabels[i] != was[i])
			{
				EXPECT_EQ(m.vecImgLabels[i], -1);
				drawn[was[i]]++;
				if (!c.candidates.empty())
				{
					EXPECT_NE(std::find(c.candidates.begin(), c.candidates.end(), i), c.candidates.end()) << i;
				}
			}
		EXPECT_EQ(drawn, c.drawn);
	}
}

TEST(ModelEdit, AgeWindow)
{
	TempDir dir;
	// Ages of images 0..7 rank them 3 1 7 0 5 2 6 4 (image 3 youngest,
	// image 2 oldest).
	const std::vector<float> ages = {31, 12, 77, 5, 60, 20, 70, 40};
	const std::vector<int> imageAtRank = {3, 1, 5, 0, 7, 4, 6, 2};
	struct Case
	{
		int image, count;
		int first, last; // ranks kept
	} cases[] = {
		{3, 4, 0, 4},  // the youngest: ranks 0 to 4
		{2, 4, 3, 7},  // the oldest: the last five ranks
		{7, 2, 3, 5},  // rank 4, one on each side
		{0, 20, 0, 7}, // count above the labels: all
		{9, 2, 0, 2},  // no such image: from the start
	};
	for (const Case &c : cases)
	{
		HandModel h(8, {0, 1, 2, 3, 4, 5, 6, 7});
		ModelFeature3D &m = h.m;
		m.vecImgLabels = {0, 1, 0, 1, 0, 1, 0, 1};
		m.vecImgAge = ages;
		ASSERT_EQ(m.SelectTrainingSetAgeRange(c.image, c.count), 1);
		for (int r = 0; r < 8; r++)
		{
			int i = imageAtRank[r];
			bool bKept = r >= c.first && r <= c.last;
			EXPECT_EQ(m.vecImgLabels[i], bKept ? i % 2 : -1) << c.image << " " << r;
			EXPECT_EQ(m.vecFeatValid[i], bKept ? 1 : 0) << c.image << " " << r;
		}
	}
	// Fewer ages than images (or labels), or a negative count: refused.
	HandModel h(8, {0, 1, 2, 3, 4, 5, 6, 7});
	h.m.vecImgLabels = {0, 1, 0, 1};
	h.m.vecImgAge = {1, 2, 3, 4, 5};
	EXPECT_EQ(h.m.SelectTrainingSetAgeRange(0, 2), -1);
	h.m.vecImgAge = ages;
	EXPECT_EQ(h.m.SelectTrainingSetAgeRange(0, -1), -1);
	EXPECT_EQ(h.m.vecImgLabels, (std::vector<int>{0, 1, 0, 1}));
	// Images without a label entry keep having none.
	ASSERT_EQ(h.m.SelectTrainingSetAgeRange(3, 2), 1);
	EXPECT_EQ(h.m.vecImgLabels, (std::vector<int>{-1, 1, -1, 1}));
}



// Names in the current folder that begin with a prefix, sorted.
std::vector<std::string> filesStartingWith(const std::string &strPrefix)
{
	std::vector<std::string> vecNames;
	DIR *pDir = opendir(".");
	for (struct dirent *p = pDir ? readdir(pDir) : nullptr; p; p = readdir(pDir))
		if (std::string(p->d_name).compare(0, strPrefix.size(), strPrefix) == 0)
			vecNames.push_back(p->d_name);
	if (pDir)
		closedir(pDir);
	std::sort(vecNames.begin(), vecNames.end());
	return vecNames;
}

TEST(ModelEdit, FeaturesDrawnInTheirImagesVolumes)
{
	TempDir dir;
	// Three images; the volumes of images 0 and 1 are stored as info file
	// plus raw data under their model names, image 2 has none.
	HandModel h(3, {0, 1, 2});
	ModelFeature3D &m = h.m;
	for (int i = 0; i < 3; i++)
	{
		m.vecFeats[i].x = m.vecFeats[i].y = m.vecFeats[i].z = 10.5f;
		m.vecFeats[i].scale = 2.0f;
		m.vecFeats[i].descriptor[0] = (float)(3 * i); // feature 0 nearest to itself, then 1, then 2
	}
	for (int i = 0; i < 2; i++)
	{
		Volume v(24, 24, 24, 1, 1, 10.0f * (i + 1));
		ASSERT_EQ(fioWrite(v.f, m.vecImgName[i]), 1);
	}

	EXPECT_EQ(m.OutputFeatureInVolume(1, "one"), 1);
	EXPECT_EQ(filesStartingWith("one").size(), 1u);
	EXPECT_EQ(m.OutputFeatureInVolume(2, "two"), 0); // no volume for image 2
	EXPECT_EQ(m.OutputFeatureInVolume(3, "three"), 0);
	EXPECT_TRUE(filesStartingWith("two").empty());

	// More neighbours asked for than there are features, with mirrors: the
	// walk ends at the real pairs; feature 2's volume is skipped.
	EXPECT_EQ(m.OutputNearestNeighbors(0, "nn", 10, 1), 1);
	std::vector<std::string> vecNames = filesStartingWith("nn");
	ASSERT_EQ(vecNames.size(), 2u);
	EXPECT_EQ(vecNames[0].rfind("nn_feat00000_matchindex00000_match0_mirror0_compatible1.pgm_x", 0), 0u) << vecNames[0];
	EXPECT_EQ(vecNames[1].rfind("nn_feat00000_matchindex00001_match0_mirror0_compatible1.pgm_x", 0), 0u) << vecNames[1];
	EXPECT_EQ(m.OutputNearestNeighbors(5, "nn", 1, 0), -1);
}

} // namespace
