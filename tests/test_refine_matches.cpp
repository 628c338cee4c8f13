// Matched points refined by correlation: points offset on purpose in a
// shifted copy of a real volume come back to the true positions; matches
// without a usable peak or window keep their points.

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "FeatureIO.h"
#include "FeatureIOnifti.h"
#include "MultiScale.h"
#include "test_util.h"

namespace
{

using keytest::Volume;

// ch2 averaged down once (90 x 108 x 90), read once.
const Volume &halfCh2()
{
	static Volume *pHalf = 0;
	if (!pHalf)
	{
		FEATUREIO fio;
		fioZero(fio);
		if (fioReadNifti(fio, keytest::ch2Path(), 0, 0, (nifti_image *)0) != 1)
		{
			pHalf = new Volume(0, 0, 0);
			return *pHalf;
		}
		pHalf = new Volume(fio.x / 2, fio.y / 2, fio.z / 2);
		fioSubSampleInterpolate(fio, pHalf->f);
		fioDelete(fio);
	}
	return *pHalf;
}

// A 40-voxel cube of the brain starting at (x0, y0, z0) of the half volume.
Volume brainCube(int x0, int y0, int z0)
{
	Volume v(40, 40, 40);
	FEATUREIO fioHalf = halfCh2().f;
	if (fioHalf.pfVectors)
		fioCrop(fioHalf, v.f, x0, y0, z0);
	return v;
}

// A is the cube at (28, 32, 26), B the cube at (25, 34, 25): the content
// at A's voxel p lies at B's voxel p + SHIFT.
const int SHIFT[3] = {3, -2, 1};

struct Matches
{
	std::vector<float> a, b, scales, scores;
	void add(float x, float y, float z, float dx, float dy, float dz, float scale)
	{
		a.insert(a.end(), {x, y, z});
		b.insert(b.end(), {x + SHIFT[0] + dx, y + SHIFT[1] + dy, z + SHIFT[2] + dz});
		scales.push_back(scale);
		scores.push_back(-7.0f);
	}
	int count() const { return (int)scales.size(); }
};

} // namespace

// Points of B offset by up to 2 voxels per axis from the true positions
// move back onto them: the exact copy correlates to 1 at the true voxel,
// and the sub-voxel fit stays within half a voxel of it. Without scores
// the points move the same way.
TEST(RefineFeatureMatches, OffsetPointsOfAShiftedCopyComeBack)
{
	Volume A = brainCube(28, 32, 26), B = brainCube(25, 34, 25);
	ASSERT_NE(halfCh2().f.pfVectors, nullptr);
	const float offsets[][3] = {{2, -1, 1}, {-2, 2, 0}, {1, 1, -2}, {0, -2, 2}, {-1, 0, -1}, {2, 2, 2}};
	Matches m;
	int k = 0;
	for (float z : {12.0f, 26.0f})
		for (float y : {10.0f, 20.0f, 30.0f})
			for (float x : {10.0f, 20.0f, 30.0f})
			{
				const float *o = offsets[k++ % 6];
				// Points anywhere in their voxel: only the voxel counts.
				m.add(x + 0.3f, y + 0.7f, z, o[0], o[1], o[2], 2.0f);
			}
	Matches bare = m;
	ASSERT_EQ(
		refine_feature_matches(A.f, B.f, m.a.data(), m.b.data(), 0, m.scales.data(), m.count(), 7, m.scores.data()), 1);
	double dSum = 0;
	for (int i = 0; i < m.count(); i++)
	{
		for (int d = 0; d < 3; d++)
		{
			const float fTrue = (int)m.a[3 * i + d] + SHIFT[d];
			EXPECT_LT(fabsf(m.b[3 * i + d] - fTrue), 0.5f) << i << " " << d << ": " << m.b[3 * i + d];
			dSum += fabs(m.b[3 * i + d] - fTrue);
		}
		EXPECT_NEAR(m.scores[i], 1.0f, 1e-5f) << i;
	}
	EXPECT_LT(dSum / (3 * m.count()), 0.2);

	ASSERT_EQ(
		refine_feature_matches(A.f, B.f, bare.a.data(), bare.b.data(), 0, bare.scales.data(), bare.count(), 7, nullptr),
		1);
	EXPECT_EQ(bare.b, m.b);
}

// Matches that cannot be refined keep their points: a search box wholly
// outside B (no peak: score 0.5), an A window that would leave A (window
// int(2 scale + 1): 5 voxels at scale 2.3 fit from x = 2 on, 6 at 2.5
// need x = 3; not scored: 0.5), and a top peak one voxel from B's border,
// where no sub-voxel fit can be made (score still the peak's).
TEST(RefineFeatureMatches, MatchesWithoutAUsablePeakOrWindow)
{
	Volume A = brainCube(28, 32, 26), B = brainCube(25, 34, 25);
	ASSERT_NE(halfCh2().f.pfVectors, nullptr);
	struct Row
	{
		const char *pcCase;
		float a[3];
		float scale;
		float bOffset[3]; // B's point: the true position plus this
		bool bMoves;
		float fScore;
	};
	const Row rows[] = {
		{"search box outside B", {20, 20, 20}, 2.0f, {-60, 0, 0}, false, 0.5f},
		{"window of 5 at x = 2", {2, 20, 20}, 2.3f, {1, 1, 0}, true, 1.0f},
		{"window of 6 at x = 2", {2, 20, 20}, 2.5f, {1, 1, 0}, false, 0.5f},
		{"window of 6 at x = 3", {3, 20, 20}, 2.5f, {1, 1, 0}, true, 1.0f},
		{"window leaves A at the top", {20, 38, 20}, 2.0f, {0, 0, 0}, false, 0.5f},
		{"peak at B's y = 1", {20, 3, 20}, 1.0f, {0, 1, 0}, false, 1.0f},
	};
	for (const Row &r : rows)
	{
		Matches m;
		m.add(r.a[0], r.a[1], r.a[2], r.bOffset[0], r.bOffset[1], r.bOffset[2], r.scale);
		const std::vector<float> before = m.b;
		ASSERT_EQ(refine_feature_matches(A.f, B.f, m.a.data(), m.b.data(), 0, m.scales.data(), 1, 7, m.scores.data()),
				  1);
		EXPECT_NEAR(m.scores[0], r.fScore, 1e-5f) << r.pcCase;
		if (!r.bMoves)
		{
			EXPECT_EQ(m.b, before) << r.pcCase;
			continue;
		}
		for (int d = 0; d < 3; d++)
			EXPECT_LT(fabsf(m.b[d] - (r.a[d] + SHIFT[d])), 0.5f) << r.pcCase << " " << d;
	}
}

// No match writes nothing; missing volumes or points are refused.
TEST(RefineFeatureMatches, NothingToDoAndBadInput)
{
	Volume A(8, 8, 8, 1, 1, 1.0f), B(8, 8, 8, 1, 1, 1.0f), empty(0, 0, 0);
	float a[3] = {4, 4, 4}, b[3] = {4, 4, 4}, s[1] = {1}, score[1] = {-7};
	EXPECT_EQ(refine_feature_matches(A.f, B.f, a, b, 0, s, 0, 5, score), 1);
	EXPECT_EQ(score[0], -7.0f);
	EXPECT_EQ(refine_feature_matches(empty.f, B.f, a, b, 0, s, 1, 5, score), 0);
	EXPECT_EQ(refine_feature_matches(A.f, empty.f, a, b, 0, s, 1, 5, score), 0);
	EXPECT_EQ(refine_feature_matches(A.f, B.f, 0, b, 0, s, 1, 5, score), 0);
	Volume two(8, 8, 8, 2);
	EXPECT_EQ(refine_feature_matches(two.f, B.f, a, b, 0, s, 1, 5, score), 0);
	EXPECT_EQ(score[0], -7.0f);
	EXPECT_EQ(b[0], 4.0f);

	// A B one voxel thin has no peaks to find.
	Volume column(1, 8, 8, 1, 1, 1.0f);
	float c[3] = {0, 4, 4};
	EXPECT_EQ(refine_feature_matches(A.f, column.f, a, c, 0, s, 1, 5, score), 1);
	EXPECT_EQ(score[0], 0.5f);
	EXPECT_EQ(c[0], 0.0f);
}
