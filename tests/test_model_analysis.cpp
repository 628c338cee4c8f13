// Significance, boosting, overlap and editing members of the model, on a
// model that modelsmith builds from keydrill features of moved copies of a
// real scan (model_fixture.h): three copies per label group, each group with
// its own bright blobs.

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FishersExactTest.h"
#include "ModelFeature3D.h"
#include "model_fixture.h"
#include "test_util.h"

using namespace keytest;
using namespace modeltest;

namespace
{

std::vector<std::string> fileLines(const std::string &path)
{
	std::vector<std::string> v;
	std::istringstream in(readFile(path));
	std::string line;
	while (std::getline(in, line))
		v.push_back(line);
	return v;
}

// Runs f with standard output captured; returns the output.
template <class F> std::string quiet(F f)
{
	testing::internal::CaptureStdout();
	f();
	return testing::internal::GetCapturedStdout();
}

// The images holding a match of a feature within its threshold (own image
// included): the columns of the classifier's training rows.
std::set<int> presentImages(ModelFeature3D &m, int f)
{
	std::vector<int> map(m.vecImgName.size());
	m.FeaturesWithinThreshold(f, map.data());
	std::set<int> s;
	for (size_t i = 0; i < map.size(); i++)
		if (map[i] != -1)
			s.insert((int)i);
	return s;
}

std::set<int> imagesLabelled(const ModelFeature3D &m, int label)
{
	std::set<int> s;
	for (size_t i = 0; i < m.vecImgLabels.size(); i++)
		if (m.vecImgLabels[i] == label)
			s.insert((int)i);
	return s;
}

struct Fixture
{
	std::string model;
};

void readModel(const Fixture &fx, ModelFeature3D &m)
{
	ASSERT_EQ(m.Read(fx.model.c_str()), 0);
	ASSERT_EQ(m.vecImgLabels.size(), (size_t)TRAINING);
	ASSERT_GT(m.vecOrderToFeat.size(), 20u);
}

void significance(Fixture &fx)
{
	ModelFeature3D m;
	readModel(fx, m);
	const std::vector<int> order = m.vecOrderToFeat;
	const int M = (int)order.size();

	// Before the classifier is learned on this order list: refused.
	std::string out = quiet([&] { EXPECT_EQ(m.SortOrderSignificance(), -1); });
	EXPECT_NE(out.find("not learned"), std::string::npos);
	EXPECT_EQ(m.vecOrderToFeat, order);
	EXPECT_FALSE(fileExists("__sig.txt"));
	quiet([&] { EXPECT_EQ(m.OutputClassifierInfo("info.txt"), -1); });

	quiet([&] { ASSERT_EQ(m.BuildClassifier(1, 1, 0), 0); });
	ASSERT_EQ(m.SortOrderSignificance(), 0);

	// One line per position of the old order, with the test of its table.
	FishersExactTest fet;
	std::vector<std::string> sig = fileLines("__sig.txt");
	ASSERT_EQ((int)sig.size(), M);
	std::vector<std::pair<int, float>> want;
	for (int p = 0; p < M; p++)
	{
		int f = order[p];
		std::set<int> present = presentImages(m, f);
		int C[2] = {0, 0};
		for (int i : present)
			C[m.vecImgLabels[i]]++;
		float P = fet.OneSidedPValue(C[0], C[1], 3 - C[0], 3 - C[1]);
		char line[64];
		snprintf(line, sizeof(line), "%d\t%f", f, P);
		EXPECT_EQ(sig[p], line);
		want.push_back({f, P});
	}
	std::stable_sort(want.begin(), want.end(), pairIntFloatLeastToGreatest);
	for (int p = 0; p < M; p++)
		EXPECT_EQ(m.vecOrderToFeat[p], want[p].first);

	// The first feature is one that all images of one group hold and none
	// of the other: the smallest p-value of three against three, 1/20.
	std::set<int> first = presentImages(m, m.vecOrderToFeat[0]);
	EXPECT_TRUE(first == imagesLabelled(m, 0) || first == imagesLabelled(m, 1));
	EXPECT_FLOAT_EQ(want[0].second, 0.05f);

	// The counts now belong to other positions: refused until rebuilt.
	std::vector<int> sorted = m.vecOrderToFeat;
	quiet([&] { EXPECT_EQ(m.SortOrderSignificance(), -1); });
	EXPECT_EQ(m.vecOrderToFeat, sorted);

	// The table and the two position lists, split by the label a feature
	// leans to and ordered by p-value.
	quiet([&] { ASSERT_EQ(m.BuildClassifier(1, 1, 0), 0); });
	ASSERT_EQ(m.OutputClassifierInfo("info.txt"), 1);
	std::vector<std::string> info = fileLines("info.txt");
	ASSERT_EQ((int)info.size(), M + 1);
	EXPECT_EQ(info[0], "index\tzeros\tones\tx\ty\tz\tscale\tp-value");
	std::vector<std::string> nc = fileLines("feat_list_NC.txt"), ad = fileLines("feat_list_AD.txt");
	EXPECT_EQ((int)(nc.size() + ad.size()), M);
	std::vector<std::pair<int, int>> ncWant, adWant; // (p-value units, feature)
	for (int p = 0; p < M; p++)
	{
		int f, c0, c1;
		float x, y, z, s, P;
		ASSERT_EQ(sscanf(info[p + 1].c_str(), "%d\t%d\t%d\t%f\t%f\t%f\t%f\t%f", &f, &c0, &c1, &x, &y, &z, &s, &P), 8);
		EXPECT_EQ(f, m.vecOrderToFeat[p]);
		EXPECT_EQ(c0, m.m_bayesClassifier.m_piCounts[0][p]);
		EXPECT_EQ(c1, m.m_bayesClassifier.m_piCounts[1][p]);
		(c1 > c0 ? adWant : ncWant).push_back({(int)(10000.0f * want[p].second), f});
	}
	for (auto *pair : {&ncWant, &adWant})
	{
		std::vector<std::string> &lines = pair == &ncWant ? nc : ad;
		std::sort(pair->begin(), pair->end());
		ASSERT_EQ(lines.size(), pair->size());
		for (size_t k = 0; k < lines.size(); k++)
		{
			// Equal units may come in any order: compare the units.
			float x, y, z, s;
			ASSERT_EQ(sscanf(lines[k].c_str(), "%f\t%f\t%f\t%f", &x, &y, &z, &s), 4);
			bool bFound = false;
			for (auto &w : *pair)
			{
				const Feature3DInfo &g = m.vecFeats[w.second];
				char a[96], b[96];
				snprintf(a, sizeof(a), "%f\t%f\t%f\t%f", g.x, g.y, g.z, g.scale);
				snprintf(b, sizeof(b), "%f\t%f\t%f\t%f", x, y, z, s);
				if (w.first == (*pair)[k].first && std::string(a) == b)
					bFound = true;
			}
			EXPECT_TRUE(bFound) << lines[k];
		}
	}

	// A feature's list against the labels, with the running counts.
	const int f = m.vecOrderToFeat[0];
	ASSERT_EQ(m.OutputFeatureStatsVsDist(f, "stats.txt", 1), 0);
	std::vector<std::string> stats = fileLines("stats.txt");
	ASSERT_EQ((int)stats.size(), m.vecFeatInfoCount[f]);
	int N[2] = {0, 0};
	for (int j = 0; j < m.vecFeatInfoCount[f]; j++)
	{
		const IndexInfo &e = m.vecIndexInfo[m.vecFeatInfoStart[f] + j];
		int img = m.vecFeatImg[e.Index()];
		N[m.vecImgLabels[img]]++;
		char line[160];
		snprintf(line, sizeof(line), "%f\t%d\t%d\t%d\t%f\t%d\t%d", e.DistSqr(), e.DistSqrLessThanNeg(), N[1], N[0],
		         logf((float)(N[1] + 1) / (float)(N[0] + 1)), e.DistSqr() <= m.vecFeatAppearanceThresholds[f], img);
		EXPECT_EQ(stats[j], line);
	}
	quiet([&] { EXPECT_EQ(m.OutputFeatureStatsVsDist((int)m.vecFeats.size(), "x.txt", 1), -1); });

	ASSERT_EQ(m.MeanVarrInit(), 0);
	ASSERT_EQ(m.vecFeatMean.size(), (size_t)M);
	ASSERT_EQ(m.vecFeatVarr.size(), (size_t)M);
	EXPECT_EQ(m.vecFeatMean[M - 1].patch[5][5][5], 0.0f);
	EXPECT_EQ(m.vecFeatVarr[0].scale, 0.0f);

	// Report files that cannot be created.
	ASSERT_EQ(mkdir("blocked", 0755), 0);
	quiet([&] {
		EXPECT_EQ(m.OutputClassifierInfo("blocked"), -1);
		EXPECT_EQ(m.OutputFeatureStatsVsDist(f, "blocked", 1), -1);
	});
}

} // namespace

// One model serves every check (it takes the longest to make); each check
// runs in its own folder.
TEST(ModelAnalysis, MembersOnAModelOfMovedScanCopies)
{
	TempDir dir;
	buildModel(TRAINING);
	if (HasFatalFailure())
		return;
	Fixture fx;
	fx.model = dir.file("brain");
	struct Check
	{
		const char *name;
		void (*run)(Fixture &);
	} checks[] = {
		{"significance", significance},
	};
	for (const Check &c : checks)
	{
		SCOPED_TRACE(c.name);
		TempDir own;
		c.run(fx);
	}
}
