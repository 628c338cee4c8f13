#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <functional>
#include <vector>

#include "FeatureIO.h"
#include "GaussBlur3D.h"
#include "MultiScale.h"
#include "Orientation3D.h"
#include "Vector3D.h"
#include "test_util.h"

namespace
{

using keytest::fillPatch;
using keytest::PatchFunction;

// Rotation about a unit axis by an angle (Rodrigues), row-major.
void rotation(const float *pfAxis, double dAngle, float R[3][3])
{
	double c = cos(dAngle), s = sin(dAngle), t = 1 - c;
	double x = pfAxis[0], y = pfAxis[1], z = pfAxis[2];
	double M[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
					  {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
					  {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
	for (int r = 0; r < 3; r++)
		for (int k = 0; k < 3; k++)
			R[r][k] = (float)M[r][k];
}

TEST(StructureTensor, RampAlongX)
{
	Feature3D f;
	fillPatch(f, [](int x, int, int) { return (float)x; });
	EXPECT_EQ(determineOrientation3D(f), 0);
	EXPECT_EQ(f.eigenvalues[0], 1940.0f); // 485 sphere voxels, gradient (2, 0, 0)
	EXPECT_EQ(f.eigenvalues[1], 0.0f);
	EXPECT_EQ(f.eigenvalues[2], 0.0f);
	const float pfExpected[3][3] = {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 3; c++)
			EXPECT_EQ(f.orientation[r][c], pfExpected[r][c]) << r << c;
}

TEST(StructureTensor, EigenvectorsAreColumnsOfAnAnisotropicPatch)
{
	// A Gaussian blob stretched along a tilted axis: its weakest gradient
	// direction (the last eigenvector, column 2) is the stretch axis.
	float pfAxis[3] = {1, 2, 0.5f};
	vec3D_norm_3d(pfAxis);
	Feature3D f;
	fillPatch(f, [&](int x, int y, int z) {
		float d[3] = {x - 5.0f, y - 5.0f, z - 5.0f};
		float a = vec3D_dot_3d(d, pfAxis);
		float r2 = vec3D_dot_3d(d, d) - a * a;
		return (float)exp(-(a * a) / 32.0 - r2 / 4.0);
	});
	EXPECT_EQ(determineOrientation3D(f), 0);
	EXPECT_GE(f.eigenvalues[0], f.eigenvalues[1]);
	EXPECT_GE(f.eigenvalues[1], f.eigenvalues[2]);
	float pfCol2[3] = {f.orientation[0][2], f.orientation[1][2], f.orientation[2][2]};
	EXPECT_NEAR(fabs(vec3D_dot_3d(pfCol2, pfAxis)), 1.0f, 1e-3);
}

TEST(StructureTensor, WholeImageGradients)
{
	keytest::Volume vx(20, 20, 20, 1, 1, 2.0f), vy(20, 20, 20), vz(20, 20, 20);
	FEATUREIO &gx = vx.f, &gy = vy.f, &gz = vz.f;

	Feature3D f;
	f.scale = 2.0f; // radius (int)2.5 = 2: the 81 offsets with i^2 + j^2 + k^2 <= 6
	f.x = f.y = f.z = 10.0f;
	EXPECT_EQ(determineOrientation3D(f, gx, gy, gz), 0);
	EXPECT_EQ(f.eigenvalues[0], 324.0f);
	EXPECT_EQ(f.eigenvalues[1], 0.0f);

	// The sphere must fit: x - r >= 0 and x + r < X on every axis.
	struct Case
	{
		float x, y, z;
		int iResult;
	} cases[] = {{2.0f, 10, 10, 0}, {1.9f, 10, 10, -1}, {10, 17.9f, 10, 0}, {10, 18.0f, 10, -1},
				 {10, 10, 18.0f, -1}, {NAN, 10, 10, -1}};
	for (const Case &c : cases)
	{
		Feature3D g;
		g.scale = 2.0f;
		g.x = c.x;
		g.y = c.y;
		g.z = c.z;
		g.eigenvalues[0] = -7;
		EXPECT_EQ(determineOrientation3D(g, gx, gy, gz), c.iResult) << c.x << " " << c.y << " " << c.z;
		if (c.iResult < 0)
		{
			EXPECT_EQ(g.eigenvalues[0], -7.0f);
		}
	}
	Feature3D h;
	h.x = h.y = h.z = 10.0f;
	h.scale = 1e30f;
	EXPECT_EQ(determineOrientation3D(h, gx, gy, gz), -1);
}

TEST(PatchRotation, IdentityHalfTurnAndCorners)
{
	Feature3D f;
	fillPatch(f, [](int x, int y, int z) { return (float)(x + 11 * y + 121 * z); });
	Feature3D g = f;

	float I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
	EXPECT_EQ(g.RotateData(I), 1);
	EXPECT_EQ(memcmp(g.patch, f.patch, sizeof(f.patch)), 0);

	float H[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
	g.RotateData(H);
	for (int z = 0; z < 11; z++)
		for (int y = 0; y < 11; y++)
			for (int x = 0; x < 11; x++)
				ASSERT_EQ(g.patch[z][y][x], f.patch[z][10 - y][10 - x]) << x << y << z;

	// 45 degrees about z: corners leave the patch and read 0; the axis of
	// the turn stays put.
	float pfAxis[3] = {0, 0, 1};
	float R[3][3];
	rotation(pfAxis, M_PI / 4, R);
	g = f;
	g.RotateData(&R[0][0]);
	EXPECT_EQ(g.patch[0][0][10], 0.0f);
	for (int z = 0; z < 11; z++)
		EXPECT_EQ(g.patch[z][5][5], f.patch[z][5][5]);
}

TEST(CanonicalOrientation, UnifiedFormDoesNothing)
{
	Feature3D f;
	fillPatch(f, [](int x, int, int) { return (float)x; });
	float pfOri[9] = {0};
	EXPECT_EQ(determineCanonicalOrientation3DUnified(f, pfOri, 30), -1);
	EXPECT_EQ(f.patch[3][3][3], 3.0f);
}

// The histogram blur on fixed buffers gives the volume blur's values bit for
// bit, for the default sigma and for others the tuning value may take.
TEST(CanonicalOrientation, HistogramBlurMatchesTheVolumeBlur)
{
	const float fSaved = fBlurGradOriHist;
	unsigned int uSeed = 12345;
	for (float fSigma : {0.5f, 0.0f, 1.0f, 2.5f, 0.5f})
	{
		SCOPED_TRACE(fSigma);
		fBlurGradOriHist = fSigma;
		std::vector<float> vHist(1331), vTemp(1331), vOut(1331), vRefTemp(1331), vRefOut(1331);
		for (float &v : vHist)
		{
			uSeed = uSeed * 1103515245u + 12345u;
			v = (uSeed >> 8) % 3 == 0 ? (float)((uSeed >> 12) % 1000) / 7.0f : 0.0f;
		}
		FEATUREIO fioIn = {11, 11, 11, 1, 1, vHist.data(), 0, 0};
		FEATUREIO fioTemp = fioIn, fioOut = fioIn;
		fioTemp.pfVectors = vRefTemp.data();
		fioOut.pfVectors = vRefOut.data();
		gb3d_blur3d(fioIn, fioTemp, fioOut, fSigma, 0.01f);
		blurOrientationHistogram3D(vHist.data(), vTemp.data(), vOut.data());
		EXPECT_EQ(memcmp(vOut.data(), vRefOut.data(), 1331 * sizeof(float)), 0);
	}
	fBlurGradOriHist = fSaved;
}

} // namespace

// A patch with an anisotropic, asymmetric structure yields frames that are
// right-handed and orthonormal, no more than the limit allows, and the patch
// is left cleared.
TEST(CanonicalOrientation, FramesAreOrthonormalAndLimited)
{
	Feature3D f;
	const PatchFunction fn = [](int x, int y, int z) {
		const double dx = x - 4.2, dy = y - 6.1, dz = z - 5.3;
		return (float)(exp(-(dx * dx / 4 + dy * dy / 9 + dz * dz / 2)) + 0.05 * x * y - 0.03 * z * z);
	};
	float pfOri[30 * 9];
	fillPatch(f, fn);
	const int n = determineCanonicalOrientation3D(f, pfOri, 30);
	EXPECT_GE(n, 1);
	EXPECT_LE(n, 11);
	for (int z = 0; z < 11; z++)
		for (int y = 0; y < 11; y++)
			for (int x = 0; x < 11; x++)
				ASSERT_EQ(f.patch[z][y][x], 0.0f);
	for (int m = 0; m < n; m++)
	{
		float *r0 = pfOri + 9 * m, *r1 = r0 + 3, *r2 = r0 + 6;
		float pfCross[3];
		vec3D_cross_3d(r0, r1, pfCross);
		EXPECT_NEAR(vec3D_mag(r0), 1.0f, 1e-5f);
		EXPECT_NEAR(vec3D_mag(r1), 1.0f, 1e-5f);
		EXPECT_NEAR(vec3D_dot_3d(r0, r1), 0.0f, 1e-5f);
		for (int k = 0; k < 3; k++)
			EXPECT_NEAR(r2[k], pfCross[k], 1e-6f);
	}
	// A lower limit truncates the same list.
	float pfTwo[30 * 9];
	fillPatch(f, fn);
	const int n1 = determineCanonicalOrientation3D(f, pfTwo, 1);
	EXPECT_EQ(n1, 1);
	EXPECT_EQ(memcmp(pfTwo, pfOri, sizeof(float) * 9), 0);
	fillPatch(f, fn);
	EXPECT_EQ(determineCanonicalOrientation3D(f, pfTwo, 0), 0);
	// A ramp votes only on a face of the histogram: no peak, no frame.
	fillPatch(f, [](int x, int, int) { return (float)x; });
	EXPECT_EQ(determineCanonicalOrientation3D(f, pfOri, 30), 0);
	// Degenerate patches: flat, and not-a-number throughout.
	fillPatch(f, [](int, int, int) { return 1.0f; });
	EXPECT_EQ(determineCanonicalOrientation3D(f, pfOri, 30), 0);
	fillPatch(f, [](int, int, int) { return NAN; });
	EXPECT_EQ(determineCanonicalOrientation3D(f, pfOri, 30), 0);
}
