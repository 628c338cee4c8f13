#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "FeatureIO.h"
#include "KeypointGeneration.h"
#include "MultiScale.h"
#include "test_util.h"
#include "Vector3D.h"

namespace
{

using keytest::Volume;

void setIdentity(Feature3D &f)
{
	memset(f.orientation, 0, sizeof(f.orientation));
	for (int i = 0; i < 3; i++)
		f.orientation[i][i] = 1;
}

// Orientation whose column n is the unit vector pfAxis, the others completing
// an orthonormal frame: patch sample (5, 5, 5) then lies along pfAxis.
void orientationWithColumn(Feature3D &f, int n, const float *pfAxis)
{
	float a[3] = {pfAxis[0], pfAxis[1], pfAxis[2]};
	vec3D_norm_3d(a);
	float t[3] = {1, 0, 0};
	if (fabs(a[0]) > 0.9f)
		t[0] = 0, t[1] = 1;
	float b[3], c[3];
	vec3D_cross_3d(a, t, b);
	vec3D_norm_3d(b);
	vec3D_cross_3d(a, b, c);
	const float *cols[3];
	cols[n] = a;
	cols[(n + 1) % 3] = b;
	cols[(n + 2) % 3] = c;
	for (int r = 0; r < 3; r++)
		for (int k = 0; k < 3; k++)
			f.orientation[r][k] = cols[k][r];
}

TEST(PatchSampling, BorderTestUsesTheAxisHalfWidth)
{
	Volume img(20, 20, 20);
	Volume patch(11, 11, 11);
	fioSet(img.f, 1.0f);
	struct Case
	{
		float fScale, fPos;
		int iResult;
	} cases[] = {
		{2.0f, 5.5f, -1},  // r = 4, m = 6: 5.5 - 6 < 0
		{2.0f, 6.5f, 0},   // 6.5 + 6 = 12.5 < 20
		{2.0f, 13.9f, 0},  // 19.9 < 20
		{2.0f, 14.0f, -1}, // 20 is not inside
		{2.2f, 6.0f, 0},   // r = 4.4, m = (int)6.4 = 6
		{2.6f, 6.5f, -1},  // m = (int)7.2 = 7
		{NAN, 10.0f, -1},
		{2.0f, INFINITY, -1},
		{1e30f, 10.0f, -1},
	};
	for (const Case &c : cases)
	{
		Feature3D f;
		setIdentity(f);
		f.scale = c.fScale;
		f.x = f.y = f.z = c.fPos;
		EXPECT_EQ(sampleImage3D(f, patch.f, img.f, img.f, img.f, img.f), c.iResult)
			<< c.fScale << " " << c.fPos;
	}

	// Only the patch volume's own shape is accepted.
	Volume wrong(11, 11, 10);
	Feature3D f;
	setIdentity(f);
	f.scale = 2.0f;
	f.x = f.y = f.z = 10.0f;
	EXPECT_EQ(sampleImage3D(f, wrong.f, img.f, img.f, img.f, img.f), -1);
}

TEST(PatchSampling, AxisAlignedSamplesAreTrilinearValues)
{
	Volume img(24, 24, 24);
	for (int z = 0; z < 24; z++)
		for (int y = 0; y < 24; y++)
			for (int x = 0; x < 24; x++)
				img.at(x, y, z) = (float)(x + 30 * y + 900 * z);
	Volume patch(11, 11, 11);
	Feature3D f;
	setIdentity(f);
	f.scale = 2.0f;
	f.x = 10.5f; // the centre of voxel 10
	f.y = 11.0f; // between the centres of voxels 10 and 11
	f.z = 12.25f;
	ASSERT_EQ(sampleImage3D(f, patch.f, img.f, img.f, img.f, img.f), 0);
	const float *p = patch.f.pfVectors;
	EXPECT_EQ(p[5 + 11 * (5 + 11 * 5)], fioGetPixelTrilinearInterp(img.f, 10.5f, 11.0f, 12.25f));
	EXPECT_NEAR(p[5 + 11 * (5 + 11 * 5)], 10 + 30 * 10.5 + 900 * 11.75, 1e-2);
	// Voxel (10, 5, 5) lies at x + 2 scale, voxel (5, 0, 5) at y - 2 scale.
	EXPECT_EQ(p[10 + 11 * (5 + 11 * 5)], fioGetPixelTrilinearInterp(img.f, 14.5f, 11.0f, 12.25f));
	EXPECT_EQ(p[5 + 11 * (0 + 11 * 5)], fioGetPixelTrilinearInterp(img.f, 10.5f, 7.0f, 12.25f));
	EXPECT_EQ(p[5 + 11 * (5 + 11 * 10)], fioGetPixelTrilinearInterp(img.f, 10.5f, 11.0f, 16.25f));
}

// Rotated corner samples reach sqrt(3) r from the centre, past the border
// test's half-width: those beyond the image read 0, along y or z exactly as
// along x.
TEST(PatchSampling, RotatedCornersBeyondTheImageReadZero)
{
	const float pfDiag[3] = {1, 1, 1};
	for (int iAxis = 0; iAxis < 3; iAxis++)
	{
		SCOPED_TRACE(iAxis);
		// Tight along iAxis (6.5 + 6 = 12.5 < 13), wide elsewhere.
		int piSize[3] = {40, 40, 40};
		piSize[iAxis] = 13;
		Volume img(piSize[0], piSize[1], piSize[2]);
		fioSet(img.f, 2.0f);
		Volume patch(11, 11, 11);
		Feature3D f;
		// Rows of O are the patch axes in the volume; with O^-1 = O^T the
		// sample direction (1, 1, 1) maps to O^T (1, 1, 1). Choose O so that
		// this is the tight axis: O^T's row iAxis, i.e. O's column iAxis, is
		// the diagonal.
		orientationWithColumn(f, iAxis, pfDiag);
		f.scale = 2.0f;
		f.x = f.y = f.z = 20.0f;
		(&f.x)[iAxis] = 6.5f;
		ASSERT_EQ(sampleImage3D(f, patch.f, img.f, img.f, img.f, img.f), 0);
		const float *p = patch.f.pfVectors;
		EXPECT_EQ(p[10 + 11 * (10 + 11 * 10)], 0.0f); // 6.5 + 6.93 > 13
		EXPECT_EQ(p[0], 0.0f);                       // 6.5 - 6.93 < 0
		EXPECT_FLOAT_EQ(p[5 + 11 * (5 + 11 * 5)], 2.0f);
		EXPECT_FLOAT_EQ(p[10 + 11 * (5 + 11 * 5)], 2.0f);
	}
}

TEST(PatchSampling, SingularOrientationReadsZero)
{
	Volume img(20, 20, 20);
	fioSet(img.f, 3.0f);
	Volume patch(11, 11, 11);
	Feature3D f; // zero orientation matrix: its inverse is not finite
	f.scale = 2.0f;
	f.x = f.y = f.z = 10.0f;
	ASSERT_EQ(sampleImage3D(f, patch.f, img.f, img.f, img.f, img.f), 0);
	for (int i = 0; i < 1331; i++)
		ASSERT_TRUE(patch.f.pfVectors[i] == 0.0f || patch.f.pfVectors[i] == 3.0f) << i;
}

} // namespace

// One feature on a blob: appended first with 0x20 clear, then its canonical
// copies (0x20 set, same position and scale, frames in the rows); the
// eigenvalue-ratio test decides with the threshold.
TEST(FeatureGeneration, PrimaryThenCanonicalCopiesAndTheRatioTest)
{
	Volume img(40, 40, 40);
	for (int z = 0; z < 40; z++)
		for (int y = 0; y < 40; y++)
			for (int x = 0; x < 40; x++)
			{
				const double dx = x + 0.5 - 20.3, dy = y + 0.5 - 19.6, dz = z + 0.5 - 20.1;
				img.at(x, y, z) = (float)(exp(-(dx * dx / 8 + dy * dy / 14 + dz * dz / 5)) + 0.002 * x * y);
			}
	Volume patch(11, 11, 11);
	Feature3D f = keytest::featureAt<Feature3D>(20.3f, 19.6f, 20.1f, 5.0f);
	f.info = INFO_FLAG_MIN0MAX1;
	Volume none(0, 0, 0);

	std::vector<Feature3D> feats;
	ASSERT_EQ(generateFeature3D(f, patch.f, img.f, none.f, none.f, none.f, feats, -1.0f, 1), 0);
	ASSERT_GE(feats.size(), 2u);
	EXPECT_EQ(feats[0].info, (uint32_t)INFO_FLAG_MIN0MAX1);
	for (size_t i = 1; i < feats.size(); i++)
	{
		EXPECT_EQ(feats[i].info, (uint32_t)(INFO_FLAG_MIN0MAX1 | INFO_FLAG_REORIENT));
		EXPECT_EQ(feats[i].x, f.x);
		EXPECT_EQ(feats[i].scale, f.scale);
		EXPECT_EQ(memcmp(feats[i].eigenvalues, feats[0].eigenvalues, sizeof(f.eigenvalues)), 0);
		EXPECT_NEAR(vec3D_dot_3d(feats[i].orientation[0], feats[i].orientation[1]), 0.0f, 1e-5f);
	}
	const float e1 = feats[0].eigenvalues[0], e2 = feats[0].eigenvalues[1], e3 = feats[0].eigenvalues[2];
	EXPECT_GE(e1, e2);
	EXPECT_GE(e2, e3);

	// Without copies only the primary; T = 0 rejects it; too close to the
	// border (m = 12 for scale 5) it is rejected before sampling.
	std::vector<Feature3D> one;
	EXPECT_EQ(generateFeature3D(f, patch.f, img.f, none.f, none.f, none.f, one, 140.0f, 0), 0);
	EXPECT_EQ(one.size(), 1u);
	EXPECT_EQ(generateFeature3D(f, patch.f, img.f, none.f, none.f, none.f, one, 0.0f, 1), -1);
	f.x = 11.5f;
	EXPECT_EQ(generateFeature3D(f, patch.f, img.f, none.f, none.f, none.f, one, -1.0f, 1), -1);
	EXPECT_EQ(one.size(), 1u);
}
