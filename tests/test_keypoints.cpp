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

// Every sample, bit for bit, is the trilinear value at its position
// c * O^-1 (i - 5, j - 5, k - 5) + centre (c = 2 scale / 5), or 0 outside
// the image: unrotated and flipped frames, rotated frames whose samples
// reach the clamped border voxels and beyond, and a volume one voxel thick
// (reached only by a negative scale). The image is irregular, so that a
// wrong weight or neighbour shows.
TEST(PatchSampling, EverySampleIsTheTrilinearValueAtItsPosition)
{
	// Orthonormal frames; the rotation's rows all spread over the three axes,
	// so its samples reach 6.67 from the centre along every axis.
	const float I[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
	const float F[3][3] = {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
	const float R[3][3] = {
		{2 / 3.0f, -1 / 3.0f, 2 / 3.0f}, {2 / 3.0f, 2 / 3.0f, -1 / 3.0f}, {-1 / 3.0f, 2 / 3.0f, 2 / 3.0f}};
	const float RT[3][3] = {{R[0][0], R[1][0], R[2][0]}, {R[0][1], R[1][1], R[2][1]}, {R[0][2], R[1][2], R[2][2]}};
	struct Case
	{
		const char *label;
		int X, Y, Z;
		float x, y, z, scale;
		const float (*frame)[3];
		bool bAllBorders; // samples reach outside and both clamped ends of every axis
	};
	const Case cases[] = {
		{"identity", 24, 22, 20, 10.3f, 11.0f, 9.77f, 1.7f, I, false},
		{"flipped axes", 24, 22, 20, 12.6f, 9.5f, 10.1f, 2.2f, F, false},
		{"rotated", 24, 22, 20, 11.2f, 10.9f, 9.6f, 2.1f, RT, false},
		{"rotated at the border", 13, 13, 13, 6.4f, 6.6f, 6.5f, 2.0f, R, true},
		{"one voxel thick", 1, 16, 16, 0.5f, 8.3f, 7.9f, -0.6f, I, false},
		{"one voxel thick, rotated", 1, 16, 16, 0.5f, 8.3f, 7.9f, -0.6f, R, false},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.label);
		Volume img(c.X, c.Y, c.Z);
		unsigned u = 2024;
		for (int z = 0; z < c.Z; z++)
			for (int y = 0; y < c.Y; y++)
				for (int x = 0; x < c.X; x++)
					img.at(x, y, z) = (float)((u = u * 1103515245u + 12345u) >> 16) * 0.01f;
		Volume patch(11, 11, 11, 1, 1, -1.0f);
		Feature3D f;
		memcpy(f.orientation, c.frame, sizeof(f.orientation));
		f.x = c.x;
		f.y = c.y;
		f.z = c.z;
		f.scale = c.scale;
		ASSERT_EQ(sampleImage3D(f, patch.f, img.f, img.f, img.f, img.f), 0);

		float pfInv[3][3];
		invert_3x3<float, double>(f.orientation, pfInv);
		const float fc = 2.0f * f.scale / 5.0f;
		// Samples outside the image, and inside but in a border voxel's outer
		// half (where the weights are clamped): low and high end per axis.
		int iOutside = 0, piClamped[3][2] = {{0, 0}, {0, 0}, {0, 0}};
		for (int k = 0; k < 11; k++)
			for (int j = 0; j < 11; j++)
				for (int i = 0; i < 11; i++)
				{
					const float v[3] = {(float)(i - 5), (float)(j - 5), (float)(k - 5)};
					float w[3];
					mult_3x3<float, float>(pfInv, v, w);
					const float qx = fc * w[0] + f.x, qy = fc * w[1] + f.y, qz = fc * w[2] + f.z;
					const bool bInside = qx >= 0 && qx < (float)c.X && qy >= 0 && qy < (float)c.Y && qz >= 0 &&
										 qz < (float)c.Z;
					iOutside += !bInside;
					const float pq[3] = {qx, qy, qz}, pn[3] = {(float)c.X, (float)c.Y, (float)c.Z};
					for (int a = 0; a < 3 && bInside; a++)
					{
						piClamped[a][0] += pq[a] < 0.5f;
						piClamped[a][1] += pq[a] >= pn[a] - 0.5f;
					}
					const float fExpected = bInside ? fioGetPixelTrilinearInterp(img.f, qx, qy, qz) : 0.0f;
					const float fGot = patch.f.pfVectors[i + 11 * (j + 11 * k)];
					ASSERT_EQ(memcmp(&fGot, &fExpected, sizeof(float)), 0)
						<< i << " " << j << " " << k << ": " << fGot << " vs " << fExpected;
				}
		if (c.bAllBorders)
		{
			EXPECT_GT(iOutside, 0);
			for (int a = 0; a < 3; a++)
				for (int e = 0; e < 2; e++)
					EXPECT_GT(piClamped[a][e], 0) << "axis " << a << " end " << e;
		}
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
