#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dataset.h"
#include "diagonalgmm.h"
#include "test_util.h"

namespace
{

// A data set that owns its vectors.
struct Data
{
	std::vector<double> values;
	DATASET ds;
	Data(int iFeatures, const std::vector<double> &v) : values(v)
	{
		ds.pfVectors = values.data();
		ds.iFeaturesPerVector = iFeatures;
		ds.iVectorCount = (int)(values.size() / iFeatures);
	}
};

std::vector<double> stored(const DATASET &ds)
{
	return std::vector<double>(ds.pfVectors, ds.pfVectors + (size_t)ds.iFeaturesPerVector * ds.iVectorCount);
}

// Two clusters of 40 two-dimensional points each, spread about (1, 2) and
// (21, -8) by a fixed pattern of mean zero.
std::vector<double> twoClusters()
{
	std::vector<double> v;
	for (int c = 0; c < 2; c++)
		for (int i = 0; i < 40; i++)
		{
			double dx = ((i * 7) % 9 - 4) * 0.25, dy = ((i * 5) % 8 - 3.5) * 0.25;
			v.push_back((c ? 21.0 : 1.0) + dx);
			v.push_back((c ? -8.0 : 2.0) + dy);
		}
	return v;
}

int lineCount(const std::string &s)
{
	int n = 0;
	for (char c : s)
		n += c == '\n';
	return n;
}

struct Mixture
{
	DIAG_GMM g;
	Mixture() { g = DIAG_GMM{0, 0, nullptr, nullptr, nullptr}; }
	~Mixture() { dgmmDelete(g); }
};

TEST(DataSet, ReadsVectorLines)
{
	keytest::TempDir dir;
	struct Case
	{
		const char *name;
		std::string content;
		int features, vectors;
		std::vector<double> want;
	} cases[] = {
		{"trailing space repeats the last value", "1.0 2.0 \n", 3, 1, {1, 2, 2}},
		{"lines without a dot are skipped", "3 4\n1.5 2\n7 8\n0.5 -1e1\n", 2, 2, {1.5, 2, 0.5, -10}},
		// Values run on across lines: a short line is made up by the next.
		{"values run on across lines", "1. 2. 3.\n4. 5.\n6. 7. 8. 9.\n", 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
		{"a long line stops at the array's end", "1. 2.\n3. 4. 5. 6. 7.\n", 2, 2, {1, 2, 3, 4}},
		{"a line ends at its first non-number", "1. x 3.\n4. 5. 6.\n", 3, 2, {1, 4, 5, 6, 0, 0}},
		{"double spaces count twice", "1.  2.\n", 3, 1, {1, 2, 2}},
		// Read into a float: what is no finite float is stored as it reads.
		{"infinities and NaNs are values", "1. nan\n2. inf\n3. -infinity\n4. 1e39\n5. -1e39\n", 2, 5,
		 {1, NAN, 2, HUGE_VAL, 3, -HUGE_VAL, 4, HUGE_VAL, 5, -HUGE_VAL}},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		keytest::writeFile("d.txt", c.content);
		DATASET ds;
		char name[] = "d.txt";
		ASSERT_EQ(dsReadDataset(name, ds), 1);
		EXPECT_EQ(ds.iFeaturesPerVector, c.features);
		EXPECT_EQ(ds.iVectorCount, c.vectors);
		EXPECT_THAT(stored(ds), testing::Pointwise(testing::NanSensitiveDoubleEq(), c.want));
		dsDeleteDataset(ds);
		EXPECT_EQ(ds.pfVectors, nullptr);
		EXPECT_EQ(ds.iVectorCount, 0);
	}
}

TEST(DataSet, RefusesFilesWithoutUsableVectors)
{
	keytest::TempDir dir;
	for (const char *content : {"", "1 2 3\n4 5 6\n"})
	{
		SCOPED_TRACE(content);
		keytest::writeFile("d.txt", content);
		DATASET ds;
		char name[] = "d.txt";
		EXPECT_EQ(dsReadDataset(name, ds), 0);
		EXPECT_EQ(ds.pfVectors, nullptr);
		EXPECT_EQ(ds.iVectorCount, 0);
	}
	DATASET ds;
	char missing[] = "no/such.txt";
	EXPECT_EQ(dsReadDataset(missing, ds), 0);
	Data d(1, {1.0});
	EXPECT_EQ(dsWriteDataset(missing, d.ds), 0);
}

TEST(DataSet, RoundTripsToFourDecimals)
{
	keytest::TempDir dir;
	Data d(3, {1.23456, -2.0, 0.00004, 100.5, 3.14159, -0.5});
	char name[] = "out.txt";
	ASSERT_EQ(dsWriteDataset(name, d.ds), 1);
	EXPECT_EQ(keytest::readFile("out.txt"), "1.2346 -2.0000 0.0000\n100.5000 3.1416 -0.5000\n");
	DATASET ds;
	ASSERT_EQ(dsReadDataset(name, ds), 1);
	ASSERT_EQ(ds.iFeaturesPerVector, 3);
	ASSERT_EQ(ds.iVectorCount, 2);
	for (int i = 0; i < 6; i++)
		EXPECT_NEAR(ds.pfVectors[i], d.values[i], 6e-5) << i;
	dsDeleteDataset(ds);
}

TEST(Mixture, DensitiesFollowTheDiagonalGaussian)
{
	Mixture m;
	ASSERT_EQ(dgmmInit(m.g, 2, 2), 1);
	double means[] = {0, 0, 3, -1}, varrs[] = {1, 1, 4, 0.25}, weights[] = {0.25, 0.75};
	for (int i = 0; i < 4; i++)
	{
		m.g.pfMeans[i] = means[i];
		m.g.pfVarriances[i] = varrs[i];
	}
	m.g.pfWeights[0] = weights[0];
	m.g.pfWeights[1] = weights[1];
	double x[] = {1.0, -0.5}, p0, p1, p;
	dgmmVectorProbabilityComponent(m.g, 0, x, &p0);
	dgmmVectorProbabilityComponent(m.g, 1, x, &p1);
	dgmmVectorProbability(m.g, x, &p);
	const double twoPi = 6.283185307179586;
	EXPECT_NEAR(p0, 0.25 * exp(-0.5 * 1.25) / twoPi, 1e-15);
	EXPECT_NEAR(p1, 0.75 * exp(-0.5 * (1.0 + 0.25 / 0.25)) / (twoPi * 1.0), 1e-15);
	EXPECT_EQ(p, p0 + p1);

	Data d(2, {1.0, -0.5, 0.0, 0.0});
	double values[2], sum;
	EXPECT_EQ(dgmmDatasetProbability(m.g, d.ds, values, &sum), 1);
	EXPECT_EQ(values[0], p);
	EXPECT_EQ(sum, values[0] + values[1]);

	// 400 dimensions of small variances: the product of the variances
	// underflows, yet a density far from the means is still 0, not NaN.
	Mixture big;
	ASSERT_EQ(dgmmInit(big.g, 1, 400), 1);
	big.g.pfWeights[0] = 1.0;
	std::vector<double> far(400, 50.0);
	for (int i = 0; i < 400; i++)
	{
		big.g.pfMeans[i] = 0.0;
		big.g.pfVarriances[i] = 1e-5;
	}
	dgmmVectorProbability(big.g, far.data(), &p);
	EXPECT_EQ(p, 0.0);

	EXPECT_EQ(dgmmInit(m.g, 0, 2), 0);
	EXPECT_EQ(dgmmInit(m.g, 2, -1), 0);
	EXPECT_EQ(dgmmInit(m.g, 65536, 65536), 0);
}

TEST(Mixture, FileRoundTripAndRefusals)
{
	keytest::TempDir dir;
	Mixture m;
	ASSERT_EQ(dgmmInit(m.g, 2, 3), 1);
	for (int i = 0; i < 6; i++)
	{
		m.g.pfMeans[i] = i * 1.5 - 2.0;
		m.g.pfVarriances[i] = 0.5 + i;
	}
	m.g.pfWeights[0] = 0.375;
	m.g.pfWeights[1] = 0.625;
	char name[] = "gmm.txt";
	ASSERT_EQ(dgmmWrite(name, m.g), 1);
	EXPECT_EQ(keytest::readFile("gmm.txt").substr(0, 44), "2\n3\n3.750000e-01\t6.250000e-01\t\n-2.000000e+00");
	Mixture r;
	ASSERT_EQ(dgmmRead(name, r.g), 1);
	ASSERT_EQ(r.g.iComponents, 2);
	ASSERT_EQ(r.g.iFeatures, 3);
	for (int i = 0; i < 6; i++)
	{
		EXPECT_EQ(r.g.pfMeans[i], m.g.pfMeans[i]);
		EXPECT_EQ(r.g.pfVarriances[i], m.g.pfVarriances[i]);
	}
	EXPECT_EQ(r.g.pfWeights[1], 0.625);

	const char *bad[] = {
		"",
		"0\n1\n",
		"1\n-2\n1 2 3\n",
		"1\n1\n0.5 1.0\n",         // variance missing
		"1\n1\n0.5 1.0 x\n",       // variance no number
		"1\n1\n-0.5 1.0 1.0\n",    // negative weight
		"1\n1\n0.5 1.0 0.0\n",     // variance 0
		"2\n1\n0.5 0.5 1 2 nan 1\n",
		"1000000\n1000000\n1 1 1\n", // far more values than the file holds
	};
	for (const char *content : bad)
	{
		SCOPED_TRACE(content);
		keytest::writeFile("bad.txt", content);
		Mixture b;
		char badName[] = "bad.txt";
		EXPECT_EQ(dgmmRead(badName, b.g), 0);
		EXPECT_EQ(b.g.pfMeans, nullptr);
	}
	char missing[] = "no/such.txt";
	EXPECT_EQ(dgmmRead(missing, r.g), 0);
	EXPECT_EQ(dgmmWrite(missing, m.g), 0);
}

// The address space the process holds now, in bytes (0 when unknown).
unsigned long long addressSpaceInUse()
{
	FILE *fp = fopen("/proc/self/status", "r");
	if (!fp)
		return 0;
	char line[256];
	unsigned long long kb = 0;
	while (fgets(line, sizeof(line), fp))
		if (sscanf(line, "VmSize: %llu kB", &kb) == 1)
			break;
	fclose(fp);
	return kb * 1024;
}

// Runs read in a fresh folder with the address space allowed to grow by only
// 64 MB: an allocation past that fails as on a machine out of memory, without
// the test needing the memory. The process status for the death test: 0 when
// read failed cleanly (result 0), 1 when it succeeded, 2 without a limit.
int failsUnderMemoryLimit(const std::function<int()> &read)
{
	keytest::TempDir dir;
	struct rlimit old, tight;
	const unsigned long long used = addressSpaceInUse();
	if (used == 0 || getrlimit(RLIMIT_AS, &old) != 0)
		return 2;
	tight = old;
	tight.rlim_cur = (rlim_t)(used + (64ULL << 20));
	if (setrlimit(RLIMIT_AS, &tight) != 0)
		return 2;
	const int r = read();
	setrlimit(RLIMIT_AS, &old);
	return r == 0 ? 0 : 1;
}

// Files that legitimately declare more values than the memory allows: the
// read fails with a message, the structure stays empty and nothing leaks
// (the sanitizer build checks at the child's exit).
TEST(ReaderMemoryDeathTest, FailedAllocationIsAFailedRead)
{
	// Re-executed children, so that the limit and the sanitizer's option reach
	// them only: the address sanitizer's allocator otherwise ends the process
	// on an allocation it cannot serve instead of returning null.
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	const char *pcOld = getenv("ASAN_OPTIONS");
	const std::string strOld = pcOld ? pcOld : "";
	if (keytest::kAddressSanitizer)
		setenv("ASAN_OPTIONS", (strOld + (strOld.empty() ? "" : ":") + "allocator_may_return_null=1").c_str(), 1);
	// 10001 vectors of 999 values (80 MB), all but the first line a bare '.'.
	auto readDataset = [] {
		std::string s = "." + std::string(998, ' ') + "\n";
		for (int i = 0; i < 10000; i++)
			s += ".\n";
		keytest::writeFile("d.txt", s);
		DATASET ds;
		char name[] = "d.txt";
		const int r = dsReadDataset(name, ds);
		if (r == 0 && (ds.pfVectors || ds.iVectorCount || ds.iFeaturesPerVector))
			return 1;
		dsDeleteDataset(ds);
		return r;
	};
	// One component of 5 million values (80 MB): a sparse file long enough to
	// hold them, so the allocation is tried.
	auto readMixture = [] {
		keytest::writeFile("g.txt", "1\n5000000\n");
		if (truncate("g.txt", 10000002) != 0)
			return 2;
		Mixture m;
		char name[] = "g.txt";
		const int r = dgmmRead(name, m.g);
		return r == 0 && m.g.pfMeans ? 1 : r;
	};
	EXPECT_EXIT(exit(failsUnderMemoryLimit(readDataset)), testing::ExitedWithCode(0), "Insufficient memory");
	EXPECT_EXIT(exit(failsUnderMemoryLimit(readMixture)), testing::ExitedWithCode(0), "Insufficient memory");
	if (keytest::kAddressSanitizer)
	{
		if (pcOld)
			setenv("ASAN_OPTIONS", strOld.c_str(), 1);
		else
			unsetenv("ASAN_OPTIONS");
	}
}

TEST(Mixture, EmRecoversTwoSeparatedClusters)
{
	keytest::TempDir dir;
	Data d(2, twoClusters());
	for (bool bLog : {false, true})
	{
		SCOPED_TRACE(bLog ? "log domain" : "plain");
		srand(7);
		Mixture m;
		// Farthest-point start: one component in each cluster whatever the
		// first draw.
		ASSERT_EQ(dgmmInitDistance(m.g, d.ds, 2), 1);
		ASSERT_EQ(bLog ? dgmmTrainLog(m.g, d.ds, 6) : dgmmTrain(m.g, d.ds, 6), 1);
		EXPECT_EQ(lineCount(keytest::readFile("like_prob.txt")), 6);
		int a = m.g.pfMeans[0] < 10.0 ? 0 : 1, b = 1 - a;
		EXPECT_NEAR(m.g.pfMeans[2 * a], 1.0, 0.05);
		EXPECT_NEAR(m.g.pfMeans[2 * a + 1], 2.0, 0.05);
		EXPECT_NEAR(m.g.pfMeans[2 * b], 21.0, 0.05);
		EXPECT_NEAR(m.g.pfMeans[2 * b + 1], -8.0, 0.05);
		EXPECT_NEAR(m.g.pfWeights[0], 0.5, 1e-9);
		EXPECT_NEAR(m.g.pfWeights[0] + m.g.pfWeights[1], 1.0, 1e-12);
		for (int i = 0; i < 4; i++)
			EXPECT_GE(m.g.pfVarriances[i], 1e-5);
	}
}

TEST(Mixture, TrainingSurvivesDegenerateComponents)
{
	keytest::TempDir dir;
	Data d(1, {0.0, 0.0, 0.0, 1e-3, 1e-3, 1e-3});
	for (bool bLog : {false, true})
	{
		SCOPED_TRACE(bLog ? "log domain" : "plain");
		Mixture m;
		ASSERT_EQ(dgmmInitBinaryInOutComponents(m.g, d.ds, 2), 1);
		// Component 0 on the data with a tiny variance: log densities far
		// above 0. Component 1 so far away that no vector's density is above
		// 0 in double: it gets no responsibility.
		m.g.pfMeans[0] = 0.0;
		m.g.pfVarriances[0] = 1e-8;
		m.g.pfMeans[1] = 1e6;
		m.g.pfVarriances[1] = 1e-3;
		ASSERT_EQ(bLog ? dgmmTrainLog(m.g, d.ds, 3) : dgmmTrain(m.g, d.ds, 3), 1);
		EXPECT_EQ(m.g.pfWeights[0], 1.0);
		EXPECT_EQ(m.g.pfWeights[1], 0.0);
		EXPECT_NEAR(m.g.pfMeans[0], 5e-4, 1e-12);
		EXPECT_NEAR(m.g.pfVarriances[0], 2.5e-7, 1e-15);
		EXPECT_EQ(m.g.pfMeans[1], 1e6);
		EXPECT_EQ(m.g.pfVarriances[1], 1e-3);
	}

	// Vectors far from both components: every plain density underflows, the
	// log domain still splits them.
	Data far(1, {-300.0, 300.0});
	Mixture m;
	ASSERT_EQ(dgmmInitBinaryInOutComponents(m.g, far.ds, 2), 1);
	m.g.pfMeans[0] = -1.0;
	m.g.pfMeans[1] = 1.0;
	m.g.pfVarriances[0] = m.g.pfVarriances[1] = 1.0;
	ASSERT_EQ(dgmmTrain(m.g, far.ds, 1), 1);
	EXPECT_EQ(m.g.pfMeans[0], -300.0);
	EXPECT_EQ(m.g.pfMeans[1], 300.0);
	EXPECT_EQ(m.g.pfVarriances[0], 1e-5);
	EXPECT_EQ(m.g.pfWeights[0], 0.5);
}

TEST(Mixture, Initialisations)
{
	keytest::TempDir dir;
	Data d(2, {0, 0, 1, 1, 2, 2, 3, 3});
	{
		Mixture m;
		srand(3);
		ASSERT_EQ(dgmmInitRandom(m.g, d.ds, 4), 1);
		// Every vector used once.
		std::vector<double> firsts;
		for (int c = 0; c < 4; c++)
		{
			firsts.push_back(m.g.pfMeans[2 * c]);
			EXPECT_EQ(m.g.pfMeans[2 * c + 1], m.g.pfMeans[2 * c]);
			EXPECT_EQ(m.g.pfVarriances[2 * c], 1000.0);
			EXPECT_EQ(m.g.pfWeights[c], 0.25);
		}
		std::sort(firsts.begin(), firsts.end());
		EXPECT_EQ(firsts, (std::vector<double>{0, 1, 2, 3}));
		Mixture more;
		EXPECT_EQ(dgmmInitRandom(more.g, d.ds, 5), 0);
		EXPECT_EQ(more.g.pfMeans, nullptr);
	}
	{
		// Farthest point: after any start the ends of the line come next.
		Mixture m;
		srand(11);
		ASSERT_EQ(dgmmInitDistance(m.g, d.ds, 3), 1);
		double first = m.g.pfMeans[0];
		double second = first < 1.5 ? 3.0 : 0.0;
		EXPECT_EQ(m.g.pfMeans[2], second);
		EXPECT_EQ(m.g.pfVarriances[5], 100.0);
		EXPECT_EQ(m.g.pfWeights[2], 1.0 / 3);
	}
	{
		// Three equal vectors cannot seed two different components.
		Data same(1, {5.0, 5.0, 5.0});
		Mixture m;
		EXPECT_EQ(dgmmInitDistance(m.g, same.ds, 2), 0);
		EXPECT_EQ(m.g.pfMeans, nullptr);
		ASSERT_EQ(dgmmInitDistance(m.g, same.ds, 1), 1);
	}
	{
		Mixture m;
		ASSERT_EQ(dgmmInitBinaryInOutComponents(m.g, d.ds, 2), 1);
		EXPECT_EQ(m.g.pfVarriances[0], 10000.0);
		EXPECT_EQ(m.g.pfVarriances[3], 20000.0);
		// No iterations: the log is created empty and nothing changes.
		keytest::writeFile("like_prob.txt", "old\n");
		ASSERT_EQ(dgmmTrain(m.g, d.ds, 0), 1);
		EXPECT_EQ(keytest::readFile("like_prob.txt"), "");
		EXPECT_EQ(m.g.pfVarriances[0], 10000.0);
		EXPECT_DEATH(dgmmInitBinaryInOutComponents(m.g, d.ds, 3), "iComponents == 2");
	}
	double v[] = {1.0, 3.0, 2.0, 3.0};
	qsort(v, 4, sizeof(double), sort_double);
	EXPECT_EQ(std::vector<double>(v, v + 4), (std::vector<double>{3, 3, 2, 1}));
}

} // namespace
