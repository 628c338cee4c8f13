// Significance, boosting, overlap and editing members of the model, on a
// model that modelsmith builds from keydrill features of moved copies of a
// real scan (model_fixture.h): three copies per label group, each group with
// its own bright blobs.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Standard input read from a file of the current directory holding the
// given characters, while the object lives; then the former input again.
class StdinFrom
{
  public:
	explicit StdinFrom(const std::string &content) : m_saved(dup(0))
	{
		writeFile("stdin.txt", content);
		const int fd = open("stdin.txt", O_RDONLY);
		EXPECT_GE(fd, 0);
		EXPECT_EQ(dup2(fd, 0), 0);
		close(fd);
		clearerr(stdin);
	}
	~StdinFrom()
	{
		// At the end of the file stdin holds none of it buffered when the
		// former descriptor comes back.
		fseek(stdin, 0, SEEK_END);
		dup2(m_saved, 0);
		close(m_saved);
		clearerr(stdin);
	}
	// The characters not read yet (read now, to the end).
	std::string rest()
	{
		std::string s;
		for (int c = getchar(); c != EOF; c = getchar())
			s += (char)c;
		return s;
	}
	StdinFrom(const StdinFrom &) = delete;
	StdinFrom &operator=(const StdinFrom &) = delete;

  private:
	int m_saved;
};

size_t occurrences(const std::string &s, const std::string &what)
{
	size_t n = 0;
	for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size()))
		n++;
	return n;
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


// The weight lines of a run: the chosen feature and error before each
// iteration, then the labelled images' weights.
std::vector<std::vector<float>> weightLines(const std::string &path)
{
	std::vector<std::vector<float>> v;
	for (const std::string &line : fileLines(path))
	{
		std::istringstream in(line);
		std::vector<float> row;
		float f;
		while (in >> f)
			row.push_back(f);
		v.push_back(row);
	}
	return v;
}

void boosting(Fixture &fx)
{
	// With image 0 unlabelled, a feature of image 0 that is present in all
	// images of one label and in none of the other (such as one on a blob of
	// its group) is a perfect weak classifier: the first choice, and the run
	// stops there.
	{
		ModelFeature3D m;
		readModel(fx, m);
		m.vecImgLabels[0] = -1;
		quiet([&] { ASSERT_EQ(m.BuildClassifier(1, 1, 0), 0); });
		const std::vector<int> order = m.vecOrderToFeat;
		std::vector<int> excluded(order.size(), 0);
		// Every candidate of image 0 pauses for one character (the run
		// below finds the input at its end).
		const std::string input(order.size() * 2, 'k');
		StdinFrom in(input);
		std::string out = quiet([&] { ASSERT_EQ(m.BoostFeatures(5, &excluded), 0); });
		const size_t pauses = occurrences(out, "Invalid Label!\n");
		EXPECT_GE(pauses, 1u);
		EXPECT_EQ(in.rest().size(), input.size() - pauses);
		ASSERT_EQ(m.vecOrderToFeat.size(), 1u);
		const int f = m.vecOrderToFeat[0];
		EXPECT_EQ(m.vecFeatImg[f], 0);
		std::set<int> present = presentImages(m, f);
		present.erase(0);
		EXPECT_TRUE(present == imagesLabelled(m, 0) || present == imagesLabelled(m, 1));
		ASSERT_EQ(m.vecBoostAlpha.size(), 1u);
		EXPECT_TRUE(isinf(m.vecBoostAlpha[0]) && m.vecBoostAlpha[0] > 0);
		EXPECT_EQ(readFile("positive_boost_features.txt"), std::to_string(f) + "\t0\t0\n");
		EXPECT_EQ(std::count(m.vecFeatValid.begin(), m.vecFeatValid.end(), 1), 1);
		EXPECT_EQ(m.vecFeatValid[f], 1);
		size_t p = std::find(order.begin(), order.end(), f) - order.begin();
		EXPECT_EQ(std::accumulate(excluded.begin(), excluded.end(), 0), 1);
		EXPECT_EQ(excluded[p], 1);
		std::vector<std::vector<float>> w = weightLines("weights.txt");
		ASSERT_EQ(w.size(), 1u);
		EXPECT_EQ(w[0], (std::vector<float>{-1000, -1000, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f}));

		// Again without that feature and with the Bayes table of a new
		// order list: features are chosen while they improve.
		excluded.assign(order.size(), 0);
		excluded[p] = 1;
		m.vecOrderToFeat = order;
		quiet([&] { ASSERT_EQ(m.BuildClassifier(1, 1, 0), 0); });
		quiet([&] { ASSERT_EQ(m.BoostFeatures(5, &excluded), 0); });
		EXPECT_EQ(std::find(m.vecOrderToFeat.begin(), m.vecOrderToFeat.end(), f), m.vecOrderToFeat.end());
		EXPECT_EQ(m.vecBoostAlpha.size(), m.vecOrderToFeat.size());
	}

	// Labels of the file. Presence leaves out a feature's own image, so a
	// feature held by the other group's three images (and its own) is
	// perfect; otherwise features are chosen while their error improves.
	{
		ModelFeature3D m;
		readModel(fx, m);
		quiet([&] { EXPECT_EQ(m.BoostFeatures(3, nullptr), -1); }); // no classifier yet
		quiet([&] { ASSERT_EQ(m.BuildClassifier(1, 1, 0), 0); });
		const std::vector<int> order = m.vecOrderToFeat;
		quiet([&] { ASSERT_EQ(m.BoostFeatures(3, nullptr), 0); });
		const size_t k = m.vecOrderToFeat.size();
		ASSERT_GE(k, 1u);
		EXPECT_EQ(m.vecBoostAlpha.size(), k);
		for (size_t i = 0; i < k; i++)
			EXPECT_TRUE(m.vecBoostAlpha[i] > 0 && (isfinite(m.vecBoostAlpha[i]) || i == k - 1)); // errors below 0.5
		// A weights line per iteration begun: none after a perfect choice.
		bool bPerfect = isinf(m.vecBoostAlpha[k - 1]);
		std::vector<std::vector<float>> w = weightLines("weights.txt");
		ASSERT_EQ(w.size(), bPerfect ? k : std::min<size_t>(k + 1, 3));
		for (size_t i = 1; i < w.size(); i++)
		{
			EXPECT_EQ(w[i][0], m.vecOrderToFeat[i - 1]);
			EXPECT_FLOAT_EQ(std::accumulate(w[i].begin() + 2, w[i].end(), 0.0f), 1.0f);
		}
		EXPECT_EQ(fileLines("positive_boost_features.txt").size(), k);
	}

	// Coverage: the first choice covers the most images; the order list
	// keeps the features in order of choice.
	{
		ModelFeature3D m;
		readModel(fx, m);
		const std::vector<int> order = m.vecOrderToFeat;
		size_t most = 0;
		for (int f : order)
			most = std::max(most, presentImages(m, f).size());
		quiet([&] { ASSERT_EQ(m.BoostFeaturesRegistration(4, nullptr), 0); });
		ASSERT_GE(m.vecOrderToFeat.size(), 1u);
		EXPECT_EQ(presentImages(m, m.vecOrderToFeat[0]).size(), most);
		std::vector<std::vector<float>> w = weightLines("weights.txt");
		ASSERT_GE(w.size(), 2u);
		EXPECT_FLOAT_EQ(w[1][1], 1.0f - (float)most / TRAINING);
	}

	// The region cut keeps exactly the features inside the box.
	{
		ModelFeature3D m;
		readModel(fx, m);
		const std::vector<int> order = m.vecOrderToFeat;
		std::vector<int> inside;
		for (int f : order)
		{
			const Feature3DInfo &g = m.vecFeats[f];
			if (g.x >= 20 && g.x <= 60 && g.y >= 30 && g.y <= 70 && g.z >= 10 && g.z <= 60)
				inside.push_back(f);
		}
		ASSERT_GT(inside.size(), 0u);
		ASSERT_LT(inside.size(), order.size());
		int removed = EnforceROI(m.vecFeats, m.vecFeatValid, m.vecOrderToFeat, 20, 60, 30, 70, 10, 60);
		EXPECT_EQ(removed, (int)(order.size() - inside.size()));
		EXPECT_EQ(m.vecOrderToFeat, inside);
		for (int f : order)
			EXPECT_EQ(m.vecFeatValid[f], std::count(inside.begin(), inside.end(), f) ? 1 : 0);
	}
}


// Entries of a feature's list within its threshold, own entry first.
std::vector<int> withinEntries(const ModelFeature3D &m, int f)
{
	std::vector<int> v;
	for (int j = 0; j < m.vecFeatInfoCount[f]; j++)
	{
		const IndexInfo &e = m.vecIndexInfo[m.vecFeatInfoStart[f] + j];
		if (e.DistSqr() > m.vecFeatAppearanceThresholds[f])
			break;
		v.push_back((int)e.Index());
	}
	return v;
}

void overlap(Fixture &fx)
{
	ModelFeature3D m;
	readModel(fx, m);
	const std::vector<int> order = m.vecOrderToFeat;
	const int M = (int)order.size();

	// Pairs sharing training features, listed both ways; the inspection
	// prints one line per such pair and sums the shared entries per position.
	int pairs = 0;
	std::vector<int> shared(M, 0);
	std::vector<std::string> lines(M);
	for (int p = 0; p < M; p++)
		lines[p] = std::to_string(order[p]) + ":\t";
	for (int p = 0; p < M; p++)
		for (int q = p + 1; q < M; q++)
		{
			std::vector<int> a = withinEntries(m, order[p]), b = withinEntries(m, order[q]);
			int c = 0;
			for (int x : a)
				c += (int)std::count(b.begin(), b.end(), x);
			EXPECT_EQ(m.CommonFeatureSample(order[p], order[q]), c);
			if (c == 0)
				continue;
			pairs++;
			shared[p] += c;
			shared[q] += c;
			lines[p] += std::to_string(order[q]) + "\t";
			lines[q] += std::to_string(order[p]) + "\t";
		}
	ASSERT_GT(pairs, 0);
	EXPECT_EQ(m.IdentifyOverlappingFeatures(), pairs);
	EXPECT_EQ(fileLines("overlapping_features.txt"), lines);
	std::string out = quiet([&] { EXPECT_EQ(m.InspectModelFeatureOverlap(), 1); });
	size_t printed = 0;
	for (size_t at = out.find("F1: "); at != std::string::npos; at = out.find("F1: ", at + 1))
		printed++;
	EXPECT_EQ((int)printed, pairs);
	std::vector<std::string> counts = fileLines("feat_overlap.txt");
	ASSERT_EQ((int)counts.size(), M);
	for (int p = 0; p < M; p++)
		EXPECT_EQ(counts[p], std::to_string(p) + "\t" + std::to_string(shared[p]));

	// A feature shares every entry within its threshold with itself.
	std::vector<int> own;
	EXPECT_EQ(m.IdentifyOverlappingFeatures(order[0], order[0], &own), (int)withinEntries(m, order[0]).size());
	EXPECT_EQ(own, withinEntries(m, order[0]));

	// The containment pass removes exactly the features that another model
	// feature holds within its threshold; the geometric pass those that are
	// compatible with another one.
	for (int bGeometric = 0; bGeometric < 2; bGeometric++)
	{
		ModelFeature3D r;
		readModel(fx, r);
		std::vector<int> kept;
		for (int q = 0; q < M; q++)
		{
			bool bRelated = false;
			for (int p = 0; p < M; p++)
			{
				if (p == q)
					continue;
				std::vector<int> w = withinEntries(r, order[p]);
				bRelated = bRelated || (bGeometric ? modelFeaturesCompatible(r.vecFeats[order[p]], r.vecFeats[order[q]])
				                                   : std::count(w.begin(), w.end(), order[q]) > 0);
			}
			if (!bRelated)
				kept.push_back(order[q]);
		}
		int removed = bGeometric ? r.IdentifyGeometricallyConsistentFeatures() : r.IdentifyFeature1ContainsFeature2();
		EXPECT_EQ(removed, M - (int)kept.size()) << bGeometric;
		if (bGeometric)
		{
			EXPECT_GT(removed, 0); // features of one place in several images
		}
		EXPECT_EQ(r.vecOrderToFeat, kept) << bGeometric;
		for (int f : order)
			EXPECT_EQ(r.vecFeatValid[f], std::count(kept.begin(), kept.end(), f) ? 1 : 0);
		std::vector<std::string> contains = fileLines("contains_.txt");
		ASSERT_EQ((int)contains.size(), M);
		for (int q = 0; q < M; q++)
			EXPECT_EQ(contains[q][0], std::count(kept.begin(), kept.end(), order[q]) ? '0' : '1');
	}
	// Reports that cannot be created leave the model as it was.
	TempDir sub;
	ASSERT_EQ(mkdir("contains_.txt", 0755), 0);
	ASSERT_EQ(mkdir("overlapping_features.txt", 0755), 0);
	ModelFeature3D b;
	readModel(fx, b);
	quiet([&] {
		EXPECT_EQ(b.IdentifyFeature1ContainsFeature2(), -1);
		EXPECT_EQ(b.IdentifyOverlappingFeatures(), -1);
		EXPECT_EQ(b.IdentifyFeature1ContainsFeature2(-1, order[0]), -1);
	});
	EXPECT_EQ(b.vecOrderToFeat, order);
}

// Editing and label-aware selection on the real model's lists.
void editing(Fixture &fx)
{
	ModelFeature3D m;
	readModel(fx, m);
	const std::vector<IndexInfo> before = m.vecIndexInfo;

	// Second matches from one image are set aside at the end of the list;
	// before them stands the first match of every image, in list order.
	ASSERT_EQ(m.Remove2ndImageMatches(), 0);
	int setAside = 0;
	for (size_t i = 0; i < m.vecFeats.size(); i++)
	{
		const IndexInfo *pl = m.vecIndexInfo.data() + m.vecFeatInfoStart[i];
		const IndexInfo *pb = before.data() + m.vecFeatInfoStart[i];
		const int n = m.vecFeatInfoCount[i];
		std::vector<unsigned> firsts, kept;
		std::set<int> images;
		for (int j = 0; j < n; j++)
			if (j == 0 || images.insert(m.vecFeatImg[pb[j].Index()]).second)
				firsts.push_back(pb[j].Index());
		for (int j = 0; j < n; j++)
		{
			if (pl[j].DistSqrLessThanNeg() == 99999999)
			{
				setAside++;
				EXPECT_EQ(pl[j].DistSqr(), 35181150863360.0f);
			}
			else
			{
				EXPECT_EQ(kept.size(), (size_t)j) << "set-aside entries stand last";
				kept.push_back(pl[j].Index());
			}
		}
		EXPECT_EQ(kept, firsts) << i;
	}
	ASSERT_GT(setAside, 0);

	// The label-aware thresholds and validity on this model: every model
	// feature has a match of its own label in another image within its
	// threshold.
	ModelFeature3D l;
	readModel(fx, l);
	std::vector<int> valid;
	std::vector<float> thresholds;
	std::vector<int> order;
	EXPECT_GT(SetAppearanceThresholds_f_given_s_labels(l.vecImgName, l.vecFeatImg, l.vecFeats, l.vecIndexInfo,
	                                                   l.vecFeatInfoStart, l.vecFeatInfoCount, valid, l.vecImgLabels,
	                                                   thresholds, 1.1f, 0),
	          0);
	const std::vector<int> validOnEntry = valid;
	ASSERT_EQ(FlagInvalidFeatures_labels(l.vecImgName, l.vecFeatImg, l.vecFeats, l.vecIndexInfo, l.vecFeatInfoStart,
	                                     l.vecFeatInfoCount, valid, thresholds, l.vecImgLabels, order, 1),
	          0);
	ASSERT_GT(order.size(), 0u);
	for (int f : order)
	{
		bool bSame = false;
		for (int j = 1; j < l.vecFeatInfoCount[f]; j++)
		{
			const IndexInfo &e = l.vecIndexInfo[l.vecFeatInfoStart[f] + j];
			if (e.DistSqr() > thresholds[f])
				break;
			int g = (int)e.Index();
			bSame = bSame || (validOnEntry[g] && l.vecImgLabels[l.vecFeatImg[g]] == l.vecImgLabels[l.vecFeatImg[f]]);
		}
		EXPECT_TRUE(bSame) << f;
	}

	// The count table of the model features.
	ASSERT_EQ(l.WriteFeatureHistogram("hist.txt"), 0);
	std::vector<std::string> hist = fileLines("hist.txt");
	ASSERT_EQ(hist.size(), l.vecOrderToFeat.size());
	std::vector<int> map(l.vecImgName.size());
	for (size_t k = 0; k < hist.size(); k++)
	{
		int f = l.vecOrderToFeat[k];
		EXPECT_EQ(hist[k], std::to_string(k) + "\t" + std::to_string(f) + "\t" +
		                       std::to_string(l.FeaturesWithinThreshold(f, map.data())));
	}

	// Age-range selection from the side file: image 3 is the middle one of
	// the ages 40, 20, 60, 30, 50, 10 (ranks 5 1 3 2 4 0 -> image 3 at rank
	// 2); count 2 keeps ranks 1 to 3, images 1, 3 and 0.
	writeFile(fx.model + ".age", "40\n20\n60\n30\n50\n10\n");
	ModelFeature3D a;
	readModel(fx, a);
	ASSERT_EQ(a.vecImgAge.size(), 6u);
	const std::vector<int> labels = a.vecImgLabels;
	ASSERT_EQ(a.SelectTrainingSetAgeRange(3, 2), 1);
	for (int i = 0; i < 6; i++)
	{
		bool bKept = i == 0 || i == 1 || i == 3;
		EXPECT_EQ(a.vecImgLabels[i], bKept ? labels[i] : -1) << i;
		for (size_t f = 0; f < a.vecFeats.size(); f++)
			if (a.vecFeatImg[f] == i && !bKept)
			{
				EXPECT_EQ(a.vecFeatValid[f], 0);
			}
	}
	std::vector<Feature3DInfo> feats;
	EXPECT_EQ(a.GetFeatsImage(2, feats), (int)std::count(a.vecFeatImg.begin(), a.vecFeatImg.end(), 2));
	unlink((fx.model + ".age").c_str());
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
		{"boosting", boosting},
		{"overlap and containment", overlap},
		{"editing", editing},
	};
	for (const Check &c : checks)
	{
		SCOPED_TRACE(c.name);
		TempDir own;
		c.run(fx);
	}
}

namespace
{

std::vector<int> boostOriginal(ModelFeature3D &m, int K)
{
	EXPECT_EQ(BoostFeaturesOriginal(m.vecImgName, m.vecFeatImg, m.vecFeats, m.vecIndexInfo, m.vecFeatInfoStart,
	                                m.vecFeatInfoCount, m.vecFeatValid, m.vecFeatAppearanceThresholds,
	                                m.vecImgLabels, m.vecOrderToFeat, K),
	          0);
	return m.vecOrderToFeat;
}

} // namespace

// Images 0, 1 carry label 1 and 2, 3 label 0. Feature 0 (image 0) holds
// image 1; feature 2 (image 2) holds images 1 and 3; feature 3 (image 3) only
// itself; feature 4 has a negative threshold (its own entry lies beyond it).
TEST(BoostOriginal, SameLabelSharesAndReweighting)
{
	TempDir dir;
	HandModel h(4, {0, 1, 2, 3, 3});
	ModelFeature3D &m = h.m;
	m.vecImgLabels = {1, 1, 0, 0};
	h.List(0, {{1, 1, 0}}, 1);
	h.List(2, {{1, 1, 0}, {3, 2, 0}}, 2);
	h.List(4, {{0, 1, 0}}, -1);
	m.vecOrderToFeat = {4, 2, 3, 0};
	// Error rates (B + 0.0001) / (A + 0.0001) with weights 1/4: feature 0
	// 0.0001 / 0.5001, feature 2 0.2501 / 0.7501, feature 3 0.0001 / 0.2501:
	// feature 0 first. Its images then weigh e^-0.5 less, so feature 2's
	// rate rises and feature 3 (untouched) comes next.
	EXPECT_EQ(boostOriginal(m, 2), (std::vector<int>{0, 3}));
	EXPECT_EQ(m.vecFeatValid, (std::vector<int>{1, 0, 0, 1, 0}));
	// Per chosen feature: 1 plus its entries of its own label, and the others.
	EXPECT_EQ(readFile("positive_boost_features.txt"), "0\t3\t0\n3\t2\t0\n");
	EXPECT_EQ(readFile("weights.txt"), "");

	// Feature 2 holds an image of the other label: it comes last; feature 4
	// is never chosen, and with it left the run ends early.
	m.vecOrderToFeat = {4, 2, 3, 0, 1};
	m.vecFeatValid.assign(5, 1);
	EXPECT_EQ(boostOriginal(m, 4), (std::vector<int>{0, 3, 1, 2}));
	m.vecOrderToFeat = {4, 2};
	EXPECT_EQ(boostOriginal(m, 1), (std::vector<int>{2}));
	m.vecOrderToFeat = {4, 0};
	EXPECT_EQ(boostOriginal(m, 1), (std::vector<int>{0}));
	m.vecOrderToFeat = {4, 4, 4};
	EXPECT_EQ(boostOriginal(m, 2), (std::vector<int>{}));
}

// A position that is not a number compares beyond no face: it stays, in any
// box.
TEST(BoostRegion, FeaturesOnTheFacesStay)
{
	std::vector<Feature3DInfo> feats = {featureAt(10, 20, 30, 1),    featureAt(10, 20, 30.01f, 1),
	                                    featureAt(9.99f, 20, 30, 1), featureAt(0, 0, 0, 1),
	                                    featureAt(NAN, 25, 25, 1),   featureAt(5, 25, 25, 1),
	                                    featureAt(5, NAN, 99, 1)};
	std::vector<int> valid(7, 1), order = {5, 4, 3, 2, 1, 0, 6};
	EXPECT_EQ(EnforceROI(feats, valid, order, 0, 10, 0, 30, 0, 30), 2);
	EXPECT_EQ(order, (std::vector<int>{5, 4, 3, 2, 0}));
	EXPECT_EQ(valid, (std::vector<int>{1, 0, 1, 1, 1, 1, 0}));
	EXPECT_EQ(EnforceROI(feats, valid, order, -100, 100, -100, 100, -100, 100), 0);
	EXPECT_EQ(order, (std::vector<int>{5, 4, 3, 2, 0}));
	EXPECT_EQ(EnforceROI(feats, valid, order, 500, 600, 0, 30, 0, 30), 4);
	EXPECT_EQ(order, (std::vector<int>{4}));
}

// Image 0 is unlabelled: its feature, a candidate in every iteration, pauses
// each time for one character of standard input, and the run goes on (the
// coverage choices are features 1, then 2). At the end of the input the
// pauses end at once.
TEST(BoostRegistration, InvalidLabelReadsOneCharacterAndGoesOn)
{
	TempDir dir;
	struct Case
	{
		int K;
		const char *input;
	} cases[] = {{1, "xy"}, {2, "xyz"}, {2, ""}};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.K);
		SCOPED_TRACE(c.input);
		HandModel h(3, {0, 1, 2});
		ModelFeature3D &m = h.m;
		m.vecImgLabels = {-1, 0, 1};
		m.vecOrderToFeat = {0, 1, 2};
		StdinFrom in(c.input);
		std::string out = quiet([&] { ASSERT_EQ(m.BoostFeaturesRegistration(c.K, nullptr), 0); });
		EXPECT_EQ(occurrences(out, "Invalid Label!\n"), (size_t)c.K);
		EXPECT_EQ(in.rest(), std::string(c.input).substr(std::min<size_t>(c.K, strlen(c.input))));
		EXPECT_EQ(m.vecOrderToFeat, (c.K == 1 ? std::vector<int>{1} : std::vector<int>{1, 2}));
	}
}

// Features 0 and 1 are identical: each lists the other at distance 0 and both
// list features 2 and 3. Feature 4 (scale 6) holds feature 5 (scale 5,
// 2.5 voxels away: inside the larger ball, not the other way round).
TEST(ModelOverlap, IdenticalFeaturesAndABallInsideAnother)
{
	TempDir dir;
	HandModel h(6, {0, 1, 2, 3, 4, 5});
	ModelFeature3D &m = h.m;
	h.List(0, {{1, 0, 0}, {2, 3, 0}, {3, 4, 0}}, 4);
	h.List(1, {{0, 0, 0}, {2, 3, 0}, {3, 4, 0}}, 4);
	m.vecFeats[0] = m.vecFeats[1] = featureAt(100, 100, 100, 2);
	for (int f = 0; f < 2; f++)
		for (int r = 0; r < 3; r++)
			m.vecFeats[f].orientation[r][r] = 1;
	m.vecFeats[4].scale = 6;
	m.vecFeats[5].scale = 5;
	m.vecFeats[5].x = 2.5f;
	h.List(4, {{5, 7, 0}}, 7);
	m.vecOrderToFeat = {0, 1, 4, 5};

	std::vector<int> shared;
	EXPECT_EQ(m.IdentifyOverlappingFeatures(0, 1, &shared), 4);
	EXPECT_EQ(shared, (std::vector<int>{0, 1, 2, 3}));
	EXPECT_EQ(m.CommonFeatureSample(4, 5), 1);
	EXPECT_EQ(m.CommonFeatureSample(0, 4), 0);
	EXPECT_EQ(m.IdentifyOverlappingFeatures(), 2);
	EXPECT_EQ(readFile("overlapping_features.txt"), "0:\t1\t\n1:\t0\t\n4:\t5\t\n5:\t4\t\n");

	EXPECT_EQ(m.IdentifyFeature1ContainsFeature2(4, 5), 1);
	EXPECT_EQ(m.IdentifyFeature1ContainsFeature2(5, 4), 0);
	EXPECT_EQ(m.IdentifyFeature1ContainsFeature2(4, 4), 1); // through its own entry

	// Containment: the identical pair removes both, the small ball goes.
	for (int bGeometric = 0; bGeometric < 2; bGeometric++)
	{
		m.vecOrderToFeat = {0, 1, 4, 5};
		m.vecFeatValid.assign(6, 1);
		int removed = bGeometric ? m.IdentifyGeometricallyConsistentFeatures() : m.IdentifyFeature1ContainsFeature2();
		EXPECT_EQ(removed, 3) << bGeometric;
		EXPECT_EQ(m.vecOrderToFeat, (std::vector<int>{4})) << bGeometric;
		EXPECT_EQ(m.vecFeatValid, (std::vector<int>{0, 0, 1, 1, 1, 0})) << bGeometric;
		EXPECT_EQ(readFile("contains_.txt"), "1\t1\t1\t\n1\t1\t0\t\n0\t0\t\n1\t1\t4\t\n") << bGeometric;
	}
}

// More images than the fixed scratch the inspection once had.
TEST(ModelOverlap, InspectionOfAModelOfManyImages)
{
	TempDir dir;
	HandModel h(1200, {1100, 1101, 1102, 1103});
	ModelFeature3D &m = h.m;
	h.List(0, {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}}, 3);
	h.List(1, {{0, 1, 0}, {2, 2, 0}, {3, 3, 0}}, 3);
	m.vecOrderToFeat = {0, 1, 2};
	testing::internal::CaptureStdout();
	EXPECT_EQ(m.InspectModelFeatureOverlap(), 1);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out, "F1: 3, F2: 3, Shared: 4\nF1: 3, F2: 0, Shared: 1\nF1: 3, F2: 0, Shared: 1\n");
	EXPECT_EQ(readFile("feat_overlap.txt"), "0\t5\n1\t5\n2\t2\n");
}
