#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ClusterUtils.h"
#include "test_util.h"

namespace
{

// n points of dimension 2 scattered around (cx, cy) by up to +-1.
void addBlob(std::vector<float> &samples, int n, float cx, float cy, unsigned seed)
{
	srand(seed);
	for (int i = 0; i < n; i++)
	{
		samples.push_back(cx + (rand() / (float)RAND_MAX * 2 - 1));
		samples.push_back(cy + (rand() / (float)RAND_MAX * 2 - 1));
	}
}

void blobMean(const std::vector<float> &samples, int i0, int n, double &mx, double &my)
{
	mx = my = 0;
	for (int i = i0; i < i0 + n; i++)
	{
		mx += samples[2 * i];
		my += samples[2 * i + 1];
	}
	mx /= n;
	my /= n;
}

TEST(ClusterUtils, VectorRoutines)
{
	keytest::TempDir dir;
	double acc[3] = {1, 2, 3};
	const float f[3] = {0.5f, -1, 2};
	const unsigned char b[3] = {0, 255, 65};
	VecSum(acc, f, 3);
	EXPECT_EQ(acc[0], 1.5);
	EXPECT_EQ(acc[2], 5.0);
	VecSum(acc, b, 3);
	EXPECT_EQ(acc[1], 1.0 + 255 / 65535.0);
	VecDiv(acc, 2.0, 3);
	EXPECT_EQ(acc[0], 0.75);

	double v[2] = {3, 4};
	VecNorm(v, 10.0, 2);
	EXPECT_EQ(v[0], 6.0);
	EXPECT_EQ(v[1], 8.0);
	double z[2] = {0, 0};
	VecNorm(z, 512.0, 2);
	EXPECT_TRUE(isnan(z[0]) && isnan(z[1]));

	const float a[3] = {1, 2, 3}, c[3] = {1, 4, 0};
	const double da[3] = {1, 2, 3}, dc[3] = {1, 4, 0};
	EXPECT_EQ(VecDist(a, c, 3), 13.0);
	EXPECT_EQ(VecDist(a, b, 3), 1.0 + 253.0 * 253 + 62.0 * 62);
	EXPECT_EQ(VecDist(da, dc, 3), 13.0);
	EXPECT_EQ(VecDist(a, dc, 3), 13.0);
	// The float form subtracts in float: 1e8 + 1 and 1e8 are one float.
	const float big[1] = {1e8f + 1}, bigd[1] = {1e8f};
	EXPECT_EQ(VecDist(big, bigd, 1), 0.0);
	const double big2[1] = {1e8 + 1};
	EXPECT_EQ(VecDist(bigd, big2, 1), 1.0);
}

TEST(ClusterUtils, InitialCentres)
{
	keytest::TempDir dir;
	std::vector<float> samples;
	for (int i = 0; i < 10; i++)
		samples.push_back((float)i);
	float centres[5] = {-1, -1, -1, -1, -1};
	cuInitCluster(samples.data(), 1, 10, 3, centres, nullptr);
	EXPECT_EQ(centres[0], 0.0f);
	EXPECT_EQ(centres[1], 3.0f);
	EXPECT_EQ(centres[2], 6.0f);
	// More clusters than samples: every centre is sample 0; no sample or no
	// cluster: nothing written.
	cuInitCluster(samples.data() + 4, 1, 2, 5, centres, nullptr);
	for (float c : centres)
		EXPECT_EQ(c, 4.0f);
	cuInitCluster(samples.data(), 1, 0, 3, centres, nullptr);
	cuInitCluster(samples.data(), 1, 10, 0, centres, nullptr);
	cuInitRandomClusters(samples.data(), 1, 0, 3, centres, nullptr);
	EXPECT_EQ(centres[0], 4.0f);

	srand(7);
	cuInitRandomClusters(samples.data(), 1, 10, 5, centres, nullptr);
	for (float c : centres)
		EXPECT_TRUE(c >= 0 && c <= 9 && c == floorf(c)) << c;
	cuInitRandomClusters(samples.data() + 3, 1, 1, 4, centres, nullptr);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(centres[i], 3.0f);

	// Farthest points from sample 5: 0 (25), then 9 (min(16, 81) = 16).
	int indices[5] = {-1, -1, -1, -1, -1};
	testing::internal::CaptureStdout();
	cuInitSeparatedClusters(samples.data(), 1, 10, 3, centres, indices, nullptr, nullptr, 0);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "001\t25.000000\n002\t16.000000\n");
	EXPECT_EQ(indices[0], 5);
	EXPECT_EQ(indices[1], 0);
	EXPECT_EQ(indices[2], 9);
	EXPECT_EQ(centres[2], 9.0f);

	// Two distinct samples for four clusters: the surplus centres repeat
	// chosen samples at distance 0 instead of stopping.
	const float two[3] = {1, 1, 8};
	testing::internal::CaptureStdout();
	cuInitSeparatedClusters((float *)two, 1, 3, 4, centres, indices, nullptr, nullptr, 0);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "001\t49.000000\n002\t0.000000\n003\t0.000000\n");
	EXPECT_EQ(indices[0], 1);
	EXPECT_EQ(indices[1], 2);
	EXPECT_EQ(indices[2], 0);
	EXPECT_EQ(centres[3], 1.0f);

	float mean[2] = {5, 6};
	cuMeanFeature(samples.data(), 2, 5, mean);
	EXPECT_EQ(mean[0], 5.0f);
	EXPECT_EQ(mean[1], 6.0f);
}

struct PassLog
{
	std::vector<int> passes;
	static void record(int iPass, SAMPLE_TYPE *, unsigned char *, void *arg)
	{
		((PassLog *)arg)->passes.push_back(iPass);
	}
};

TEST(ClusterUtils, FloatKMeans)
{
	keytest::TempDir dir;
	std::vector<float> s;
	addBlob(s, 20, 10, 10, 1);
	addBlob(s, 25, 30, -5, 2);
	int n = 45;
	double m0x, m0y, m1x, m1y;
	blobMean(s, 0, 20, m0x, m0y);
	blobMean(s, 20, 25, m1x, m1y);

	// One cluster: the mean in two passes; maxIterations 0 stops after the
	// first with the input centre; starting at the mean takes one pass.
	std::vector<unsigned char> labels(n, 0);
	double dAllX = (m0x * 20 + m1x * 25) / n, dAllY = (m0y * 20 + m1y * 25) / n;
	float one[2] = {0, 0};
	testing::internal::CaptureStdout();
	EXPECT_EQ(cuKMeansCluster(s.data(), 2, n, 1, one, labels.data(), nullptr, nullptr, 10), 2);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cluster distribution: 45\t");
	EXPECT_NEAR(one[0], dAllX, 1e-5);
	EXPECT_NEAR(one[1], dAllY, 1e-5);
	testing::internal::CaptureStdout();
	EXPECT_EQ(cuKMeansCluster(s.data(), 2, n, 1, one, labels.data(), nullptr, nullptr, 10), 1);
	float start[2] = {0, 0};
	EXPECT_EQ(cuKMeansCluster(s.data(), 2, n, 1, start, labels.data(), nullptr, nullptr, 0), 1);
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(start[0], 0.0f);

	// Two blobs from poor starting centres (both inside blob 0), with labels
	// that are not valid on entry; a third centre far away ends empty and
	// becomes the zero vector.
	float centres[6] = {10, 10, 10.5f, 10.5f, 1000, 1000};
	std::vector<unsigned char> lab(n, 200);
	PassLog log;
	testing::internal::CaptureStdout();
	int iPasses = cuKMeansCluster(s.data(), 2, n, 3, centres, lab.data(), PassLog::record, &log, 100);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cluster distribution: 20\t25\t0\t");
	ASSERT_EQ((int)log.passes.size(), iPasses);
	for (int i = 0; i < iPasses; i++)
		EXPECT_EQ(log.passes[i], i + 1);
	int a = lab[0];
	EXPECT_NE(a, 2);
	for (int i = 0; i < n; i++)
		EXPECT_EQ(lab[i], i < 20 ? a : 1 - a) << i;
	EXPECT_NEAR(centres[2 * a], m0x, 1e-4);
	EXPECT_NEAR(centres[2 * a + 1], m0y, 1e-4);
	EXPECT_NEAR(centres[2 * (1 - a)], m1x, 1e-4);
	EXPECT_NEAR(centres[2 * (1 - a) + 1], m1y, 1e-4);
	EXPECT_EQ(centres[4], 0.0f);
	EXPECT_EQ(centres[5], 0.0f);

	EXPECT_DEATH(cuKMeansCluster(s.data(), 2, n, 0, centres, lab.data(), nullptr, nullptr, 5),
				 "num_samples && num_clusters && vec_size");
}

TEST(ClusterUtils, ByteKMeansKeepsCentresAtLength512)
{
	keytest::TempDir dir;
	// Blob A fills dimensions 0..7, blob B 8..15; 16 dimensions, so a
	// direction spread evenly over 8 of them is 512 / sqrt(8) = 181.02 there.
	const int V = 16;
	std::vector<unsigned char> s;
	for (int i = 0; i < 12; i++)
		for (int k = 0; k < V; k++)
			s.push_back(i < 7 ? (k < 8 ? 180 : 0) : (k < 8 ? 0 : 150 + i));
	// Initial centres: one in each half, plus an all-zero centre, which
	// stays zero rather than not-a-number.
	std::vector<unsigned char> centres(3 * V, 0);
	for (int k = 0; k < V; k++)
	{
		centres[k] = k < 8 ? 9 : 1;
		centres[V + k] = k < 8 ? 1 : 9;
	}
	std::vector<int> labels(12, -5);
	testing::internal::CaptureStdout();
	int iPasses = cuKMeansClusterBytes(s.data(), V, 12, 3, centres.data(), labels.data(), nullptr, nullptr, 20);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_GE(iPasses, 2);
	EXPECT_EQ(out.substr(0, 19), "Kmeans iteration 1\n");
	for (int i = 0; i < 12; i++)
		EXPECT_EQ(labels[i], i < 7 ? 0 : 1) << i;
	for (int k = 0; k < V; k++)
	{
		EXPECT_EQ(centres[k], k < 8 ? 181 : 0) << k;
		EXPECT_EQ(centres[V + k], k < 8 ? 0 : 181) << k;
		EXPECT_EQ(centres[2 * V + k], 0) << k;
	}

	// A cluster of one member is scaled to length 512 as well: the second
	// centre starts off its member's direction and ends on it.
	std::vector<unsigned char> pair;
	for (int i = 0; i < 3; i++)
		for (int k = 0; k < V; k++)
			pair.push_back(i < 2 ? (k < 4 ? 200 : 0) : (k < 4 ? 0 : 30));
	std::vector<unsigned char> c2(2 * V);
	for (int k = 0; k < V; k++)
	{
		c2[k] = pair[k];
		c2[V + k] = k < 4 ? 0 : (k < 10 ? 9 : 1);
	}
	std::vector<int> l2(3);
	testing::internal::CaptureStdout();
	EXPECT_EQ(cuKMeansClusterBytes(pair.data(), V, 3, 2, c2.data(), l2.data(), nullptr, nullptr, 20), 2);
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(l2[0], 0);
	EXPECT_EQ(l2[2], 1);
	for (int k = 0; k < 4; k++)
		EXPECT_EQ(c2[V + k], 0) << k;
	for (int k = 4; k < V; k++)
		EXPECT_EQ(c2[V + k], (int)(512 / sqrt(12.0))) << k;
}

TEST(ClusterUtils, FuzzyCMeans)
{
	keytest::TempDir dir;
	std::vector<float> s;
	addBlob(s, 15, 0, 0, 3);
	addBlob(s, 15, 20, 20, 4);
	// The first start centre lies exactly on sample 0 (a zero distance).
	float centres[4] = {s[0], s[1], 19, 19};
	std::vector<unsigned char> labels(30, 9);
	int iPasses = cuCMeansCluster(s.data(), 2, 30, 2, centres, labels.data(), nullptr, nullptr);
	EXPECT_GE(iPasses, 2);
	EXPECT_LE(iPasses, 8);
	for (int i = 0; i < 30; i++)
		EXPECT_EQ(labels[i], i < 15 ? 0 : 1) << i;
	double mx, my;
	blobMean(s, 0, 15, mx, my);
	EXPECT_NEAR(centres[0], mx, 0.1);
	EXPECT_NEAR(centres[1], my, 0.1);
	blobMean(s, 15, 15, mx, my);
	EXPECT_NEAR(centres[2], mx, 0.1);
	EXPECT_NEAR(centres[3], my, 0.1);

	EXPECT_EQ(cuCMeansCluster(s.data(), 2, 30, 2, nullptr, labels.data(), nullptr, nullptr), 0);
}

TEST(ClusterUtils, Assignments)
{
	keytest::TempDir dir;
	// Samples 0, 5, 10 (1-D) against centres 0, 10 and 5 (tie at sample 5
	// with centre 2 only; first of equal minima otherwise).
	const float samples[4] = {0, 5, 10, 2.5f};
	const float centres[3] = {0, 10, 5};
	int counts[3] = {9, 9, 9}, labels[4];
	float dist[4];
	cuAssignClusters((float *)samples, 1, 4, 3, (float *)centres, counts, labels, dist);
	EXPECT_EQ(labels[0], 0);
	EXPECT_EQ(labels[1], 2);
	EXPECT_EQ(labels[2], 1);
	EXPECT_EQ(labels[3], 0); // 2.5 from centres 0 and 5: the first
	EXPECT_EQ(dist[3], 6.25f);
	EXPECT_EQ(counts[0], 2);
	EXPECT_EQ(counts[1], 1);
	EXPECT_EQ(counts[2], 1);

	unsigned char cl[4];
	testing::internal::CaptureStdout();
	cuAssignNearestClusters(samples, 1, 4, 3, centres, cl);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Initial cluster distribution: 2 1 1 \n");
	EXPECT_EQ(cl[1], 2);

	std::vector<float> table(12);
	cuAssignClusterDistances(samples, 1, 4, 3, centres, table.data());
	EXPECT_EQ(table[1 * 3 + 1], 25.0f);
	EXPECT_EQ(table[3 * 3 + 2], 6.25f);

	// Grid of 2 x 3 samples; the last lies beyond 65000 of every centre.
	const float grid[6] = {0, 1, 9, 10, 11, 1000};
	const float gc[2] = {0, 10};
	unsigned int rowSums[2] = {5, 5}, colSums[2] = {0, 0}, cnt[2] = {1, 0};
	unsigned char gl[6] = {7, 7, 7, 7, 7, 7};
	cuAssignNearestClusters(grid, 1, 2, 3, 2, gc, rowSums, colSums, cnt, gl);
	const unsigned char expected[6] = {0, 0, 1, 1, 1, 7};
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(gl[i], expected[i]) << i;
	EXPECT_EQ(cnt[0], 3u);  // 1 + samples (0, 0), (0, 1)
	EXPECT_EQ(cnt[1], 3u);  // (0, 2), (1, 0), (1, 1)
	EXPECT_EQ(rowSums[0], 5u);
	EXPECT_EQ(rowSums[1], 7u); // 5 + 0 + 1 + 1
	EXPECT_EQ(colSums[0], 1u);
	EXPECT_EQ(colSums[1], 3u); // 2 + 0 + 1

	// Inverse-distance memberships: squared distances 0 and 10.
	const float one[1] = {0};
	const float twoCentres[2] = {0, sqrtf(10.0f)};
	float p[2];
	cuAssignProbabilisticClusters(one, 1, 1, 2, twoCentres, p, nullptr);
	EXPECT_NEAR(p[0], 2.0f / 3.0f, 1e-6);
	EXPECT_NEAR(p[1], 1.0f / 3.0f, 1e-6);
}

TEST(ClusterUtils, GaussianMemberships)
{
	keytest::TempDir dir;
	std::vector<float> s;
	addBlob(s, 10, 0, 0, 5);
	addBlob(s, 10, 8, 8, 6);
	// The third centre gets no member; the fourth gets two equal samples and
	// so a zero variance: neither can give a density.
	s.insert(s.end(), {50, 50, 50, 50});
	const float centres[8] = {0, 0, 8, 8, -100, 100, 50, 50};
	std::vector<float> p(22 * 4, -1);
	cuAssignProbabilisticClustersGaussian(s.data(), 2, 22, 4, centres, p.data(), nullptr);
	for (int i = 0; i < 22; i++)
	{
		EXPECT_EQ(p[i * 4 + 2], 0.0f);
		EXPECT_EQ(p[i * 4 + 3], 0.0f);
		if (i < 20)
		{
			int own = i < 10 ? 0 : 1;
			EXPECT_NEAR(p[i * 4 + 0] + p[i * 4 + 1], 1.0f, 1e-6) << i;
			EXPECT_GT(p[i * 4 + own], 0.99f) << i;
		}
	}
	// The samples on the zero-variance centre are far from both blobs: their
	// densities underflow to 0 and stay 0 instead of not-a-number.
	EXPECT_EQ(p[20 * 4 + 0], 0.0f);
	EXPECT_EQ(p[20 * 4 + 1], 0.0f);
}

} // namespace
