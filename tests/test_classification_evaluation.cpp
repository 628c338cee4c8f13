// The two threshold finders of the model's classifiers: the equal-error
// point of labelled scores, and the geometry classifier's split with the
// fewest labelling errors; with their text files.

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "ClassificationEvaluation.h"
#include "ClassifyGeometrySXYZ.h"
#include "test_util.h"

using namespace keytest;

namespace
{

struct Sample
{
	int label;
	float score;
};

ClassificationEvaluation evaluation(const std::vector<Sample> &samples)
{
	ClassificationEvaluation ce;
	for (size_t i = 0; i < samples.size(); i++)
		ce.AddLabelScore(samples[i].label, samples[i].score, (int)i);
	return ce;
}

TEST(ClassificationEvaluation, EqualErrorPoints)
{
	struct Case
	{
		std::vector<Sample> samples; // sample i is number i
		float result, threshold;
		std::vector<int> classes; // by sample number
	} cases[] = {
		{{{0, 2}, {1, 4}, {0, 1}, {1, 3}}, 1.0f, 2.0f, {0, 1, 0, 1}},  // separated
		{{{1, 1}, {1, 2}, {0, 3}, {0, 4}}, 0.0f, 2.0f, {0, 0, 1, 1}},  // reversed
		{{{0, 1}, {1, 2}, {0, 3}, {1, 4}}, 0.5f, 2.0f, {0, 0, 1, 1}},  // alternating: the second score
		{{{0, 1}, {1, 5}, {1, 7}}, 1.0f, 1.0f, {0, 1, 1}},             // crossing at the first cut
		{{{1, 1}, {1, 2}, {1, 3}}, 0.0f, -10000.0f, {1, 1, 1}},        // one label: no crossing
		// Scores that are not numbers sort below every number.
		{{{0, NAN}, {0, 1}, {0, NAN}, {1, 2}, {1, 3}}, 1.0f, 1.0f, {0, 0, 0, 1, 1}},
	};
	for (const Case &c : cases)
	{
		ClassificationEvaluation ce = evaluation(c.samples);
		float threshold = 12345;
		EXPECT_FLOAT_EQ(ce.CalculateEER(nullptr, &threshold, nullptr, nullptr), c.result);
		EXPECT_FLOAT_EQ(threshold, c.threshold);
		for (size_t i = 1; i < ce.m_vecLabelScores.size(); i++)
			EXPECT_FALSE(scoreGreater(ce.m_vecLabelScores[i], ce.m_vecLabelScores[i - 1]));
		std::map<int, int> classes;
		EXPECT_EQ(ce.OptimalEERClassification(classes), 0);
		ASSERT_EQ(classes.size(), c.classes.size());
		for (size_t i = 0; i < c.classes.size(); i++)
			EXPECT_EQ(classes[(int)i], c.classes[i]) << i;
	}

	// Two samples or fewer: -1, nothing sorted or set.
	ClassificationEvaluation two = evaluation({{1, 5}, {0, 1}});
	float threshold = 7;
	EXPECT_EQ(two.CalculateEER(nullptr, &threshold, nullptr, nullptr), -1.0f);
	EXPECT_EQ(threshold, 7.0f);
	EXPECT_EQ(two.m_vecLabelScores[0].fScore, 5.0f);
	std::map<int, int> classes = {{9, 9}};
	two.OptimalEERClassification(classes);
	EXPECT_EQ(classes, (std::map<int, int>{{0, 1}, {1, 1}}));
	EXPECT_EQ(ClassificationEvaluation().CalculateEER(nullptr, nullptr, nullptr, nullptr), -1.0f);
}

TEST(ClassificationEvaluation, DumpAndCounts)
{
	TempDir dir;
	ClassificationEvaluation ce = evaluation({{0, 1}, {1, 2}, {0, 3}, {1, 4}});
	ce.AddLabelScore(1, 0.5f, -1); // numbered -1, as read from a file: not counted
	FILE *dump = fopen("dump.txt", "wt");
	ASSERT_NE(dump, nullptr);
	std::vector<int> correct(4, 0), error(4, 0);
	// Sorted labels 1, 0, 1, 0, 1: B stays above A up to cut 2, and the
	// segments to cut 3 cross halfway, at 0.5.
	EXPECT_FLOAT_EQ(ce.CalculateEER(dump, nullptr, &correct, &error), 0.5f);
	fclose(dump);
	EXPECT_EQ(readFile("dump.txt"), "-1\t1\t0.500000\t0.000000\t0.666667\n"
	                                "0\t0\t1.000000\t0.500000\t0.666667\n"
	                                "1\t1\t2.000000\t0.500000\t0.333333\n"
	                                "2\t0\t3.000000\t1.000000\t0.333333\n"
	                                "3\t1\t4.000000\t1.000000\t0.000000\n");
	// The first three sorted samples are class 0, the others class 1.
	EXPECT_EQ(correct, (std::vector<int>{1, 0, 0, 1}));
	EXPECT_EQ(error, (std::vector<int>{0, 1, 1, 0}));

	// One label missing: rates that are not numbers, result 0.
	ClassificationEvaluation ones = evaluation({{1, 1}, {1, 2}, {1, 3}});
	dump = fopen("nan.txt", "wt");
	EXPECT_EQ(ones.CalculateEER(dump, nullptr, nullptr, nullptr), 0.0f);
	fclose(dump);
	EXPECT_NE(readFile("nan.txt").find("nan"), std::string::npos);
}

TEST(ClassificationEvaluation, FileRoundTrip)
{
	TempDir dir;
	ClassificationEvaluation ce = evaluation({{0, 1.25f}, {1, -3.5f}, {1, 1e6f}, {0, NAN}});
	FILE *fp = fopen("scores.txt", "wt");
	EXPECT_EQ(ce.WriteToFile(fp), 0);
	fclose(fp);
	EXPECT_EQ(ce.WriteToFile(nullptr), -1);

	ClassificationEvaluation back;
	back.AddLabelScore(1, 9, 3); // replaced
	fp = fopen("scores.txt", "rt");
	EXPECT_EQ(back.ReadFromFile(fp), 0);
	fclose(fp);
	ASSERT_EQ(back.m_vecLabelScores.size(), 4u);
	for (size_t i = 0; i < 4; i++)
	{
		EXPECT_EQ(back.m_vecLabelScores[i].iSample, -1);
		EXPECT_EQ(back.m_vecLabelScores[i].iLabel, ce.m_vecLabelScores[i].iLabel);
		if (i < 3)
		{
			EXPECT_EQ(back.m_vecLabelScores[i].fScore, ce.m_vecLabelScores[i].fScore);
		}
	}
	EXPECT_TRUE(isnan(back.m_vecLabelScores[3].fScore));
	EXPECT_EQ(back.ReadFromFile(nullptr), -1);

	// Other labels are skipped, blank lines passed over, and reading stops
	// at the first line that is no label and score (an int out of range
	// included).
	writeFile("odd.txt", "1\t0.5\n2\t7.0\n-1\t3\n\n0 \t 1.5 trailing\n99999999999\t1\n1\t2\n");
	fp = fopen("odd.txt", "rt");
	EXPECT_EQ(back.ReadFromFile(fp), 0);
	fclose(fp);
	ASSERT_EQ(back.m_vecLabelScores.size(), 2u);
	EXPECT_EQ(back.m_vecLabelScores[1].iLabel, 0);
	EXPECT_EQ(back.m_vecLabelScores[1].fScore, 1.5f);
}

float threshold(ClassifyGeometrySXYZ &g, const std::vector<std::pair<int, float>> &samples, int prior)
{
	for (const auto &s : samples)
		g.AddSample(s.first, s.second, s.second * 2, 0, 0);
	return g.ComputeOptimalClassificationThreshold(prior);
}

TEST(ClassifyGeometrySXYZ, ThresholdsAndCounts)
{
	struct Case
	{
		std::vector<std::pair<int, float>> samples; // (label, s)
		int prior;
		float threshold;
		float below0, below1, above0, above1;
	} cases[] = {
		{{{1, 4}, {0, 1}, {1, 3}, {0, 2}}, 0, 2, 2, 0, 0, 2},         // separable
		{{{1, 4}, {0, 1}, {1, 3}, {0, 2}}, 1, 2, 2, 0, 0, 2},         // with prior 1
		{{{1, 1}, {1, 5}, {1, 3}}, 0, 0, 0, 0, 0, 3},                 // one label: the start is never beaten
		{{{0, 2}, {0, 7}}, 1, 1, 0, 0, 2, 0},
		{{{0, 1}, {1, 2}, {0, 3}, {1, 4}, {1, 5}}, 0, 1, 1, 0, 1, 3}, // overlapping: the first best split
		{{{0, 1}, {0, 2}, {1, 2}, {1, 3}}, 0, 1, 1, 0, 1, 2},         // equal s stay together
		{{{1, 2}, {0, NAN}, {0, 1}, {1, 3}}, 0, 1, 1, 0, 1, 2},       // not a number: last, never a threshold
		{{}, 0, 0, 0, 0, 0, 0},                                        // no samples
	};
	for (const Case &c : cases)
	{
		ClassifyGeometrySXYZ g;
		EXPECT_EQ(threshold(g, c.samples, c.prior), c.threshold) << c.samples.size();
		EXPECT_EQ(g.m_sxyzThreshold.s, c.threshold);
		EXPECT_EQ(g.m_fBelow0, c.below0);
		EXPECT_EQ(g.m_fBelow1, c.below1);
		EXPECT_EQ(g.m_fAbove0, c.above0);
		EXPECT_EQ(g.m_fAbove1, c.above1);
		for (size_t i = 1; i < g.m_vecSXYZ.size(); i++)
			EXPECT_FALSE(pairSXYZLeastToGreatestScale(g.m_vecSXYZ[i], g.m_vecSXYZ[i - 1]));
	}

	// Values below the threshold get the counts below; the threshold
	// itself the counts above.
	ClassifyGeometrySXYZ g;
	threshold(g, {{0, 1}, {0, 2}, {1, 3}, {1, 4}}, 0);
	struct Query
	{
		float s, count0, count1;
	} queries[] = {{1.5f, 2, 0}, {2, 0, 2}, {-100, 2, 0}, {100, 0, 2}};
	for (const Query &q : queries)
	{
		float c0 = -1, c1 = -1;
		EXPECT_EQ(g.ClassifySample(q.s, 0, 0, 0, c0, c1), 0);
		EXPECT_EQ(c0, q.count0) << q.s;
		EXPECT_EQ(c1, q.count1) << q.s;
	}
	// Clear empties the samples only.
	g.Clear();
	EXPECT_TRUE(g.m_vecSXYZ.empty());
	EXPECT_EQ(g.m_sxyzThreshold.s, 2.0f);
}

TEST(ClassifyGeometrySXYZ, FileRoundTripAndDamagedFiles)
{
	TempDir dir;
	ClassifyGeometrySXYZ g;
	threshold(g, {{0, 1.5f}, {1, 3.25f}, {0, 2}}, 0);
	ASSERT_EQ(g.WriteToFile("g.txt"), 0);
	EXPECT_EQ(readFile("g.txt"), "0\t2.000000\t0.000000\t0.000000\t0.000000\n"
	                             "2.000000\t0.000000\t0.000000\t1.000000\n"
	                             "0\t1.500000\t3.000000\t0.000000\t0.000000\n"
	                             "0\t2.000000\t4.000000\t0.000000\t0.000000\n"
	                             "1\t3.250000\t6.500000\t0.000000\t0.000000\n");
	EXPECT_EQ(g.WriteToFile("no/such/dir/g.txt"), -1);

	// Read back after a sample already held: the file's samples follow it.
	ClassifyGeometrySXYZ back;
	back.AddSample(1, 9, 9, 9, 9);
	ASSERT_EQ(back.ReadFromFile("g.txt"), 0);
	EXPECT_EQ(back.m_sxyzThreshold.s, 2.0f);
	EXPECT_EQ(back.m_fBelow0, 2.0f);
	EXPECT_EQ(back.m_fAbove1, 1.0f);
	ASSERT_EQ(back.m_vecSXYZ.size(), 4u);
	EXPECT_EQ(back.m_vecSXYZ[3].s, 3.25f);
	EXPECT_EQ(back.m_vecSXYZ[3].x, 6.5f);
	EXPECT_EQ(back.ComputeOptimalClassificationThreshold(0), 2.0f);

	// Damaged first lines: -1, nothing changed. Sample lines end at the
	// first incomplete one; other labels are skipped.
	struct Case
	{
		const char *text;
		int result;
		size_t samples; // after one held sample
		float threshold;
	} cases[] = {
		{"", -1, 1, 7},
		{"1\t2.0\t0\t0\n1\t1\t1\t1\n", -1, 1, 7},             // line 1 short
		{"1\t2.0\t0\t0\t0\n1\t1\t1\n", -1, 1, 7},             // line 2 short
		{"99999999999\t2\t0\t0\t0\n1\t1\t1\t1\n", -1, 1, 7},  // label beyond int
		{"1\t2.5\t0\t0\t0\n1\t1\t1\t1\n", 0, 1, 2.5f},
		{"1\t2.5\t0\t0\t0\n1\t1\t1\t1\n0\t1\t1\t1\t1\n2\t1\t1\t1\t1\n1\t5\t0\t0\t0\n1\t6\t0\n1\t7\t0\t0\t0\n", 0, 3,
		 2.5f},
	};
	for (const Case &c : cases)
	{
		writeFile("c.txt", c.text);
		ClassifyGeometrySXYZ h;
		h.AddSample(1, 7, 0, 0, 0);
		h.ComputeOptimalClassificationThreshold(0);
		h.m_sxyzThreshold.s = 7;
		EXPECT_EQ(h.ReadFromFile("c.txt"), c.result) << c.text;
		EXPECT_EQ(h.m_vecSXYZ.size(), c.samples) << c.text;
		EXPECT_EQ(h.m_sxyzThreshold.s, c.threshold) << c.text;
	}
	ClassifyGeometrySXYZ h;
	EXPECT_EQ(h.ReadFromFile("missing.txt"), -1);
}

} // namespace
