#include <gtest/gtest.h>

#include <math.h>
#include <cmath>
#include <string.h>

#include <vector>

#include "FeatureIO.h"
#include "FeatureIOnifti.h"
#include "PpImage.h"
#include "RotateRegion.h"
#include "test_util.h"

namespace
{

const float HALF_PI = 1.57079632679f;

// An image of the given depth with pixel bytes (or floats) from fn(r, c, k).
template <class Fn> void makeImage(PpImage &img, int iRows, int iCols, int iBits, Fn fn)
{
	int n = iBits / 8;
	ASSERT_EQ(img.Initialize(iRows, iCols, iCols * n, iBits), 1);
	for (int r = 0; r < iRows; r++)
		for (int c = 0; c < iCols; c++)
		{
			if (iBits == 32)
				((float *)img.ImageRow(r))[c] = (float)fn(r, c, 0);
			else
				for (int k = 0; k < n; k++)
					img.ImageRow(r)[c * n + k] = (unsigned char)fn(r, c, k);
		}
}

int byteAt(const PpImage &img, int r, int c, int k = 0) { return img.ImageRow(r)[c * (img.BitsPerPixel() / 8) + k]; }
float floatAt(const PpImage &img, int r, int c) { return ((const float *)img.ImageRow(r))[c]; }

int pattern(int r, int c, int k) { return (r * 31 + c * 7 + k * 50) % 251; }

// Angle 0 and scales 1 copy the region; a quarter turn permutes it exactly:
// destination offset (u, v) from the centre samples the source at (v, -u).
TEST(RotateRegion, RectangularRegionsCopyAndTurn)
{
	keytest::TempDir dir;
	PpImage src, srcF;
	makeImage(src, 9, 10, 8, pattern);
	makeImage(srcF, 9, 10, 32, [](int r, int c, int) { return r * 1.5 + c * 0.25 + (r * c % 3); });

	PpImage out, outF;
	rotate_region(src, out, 0.0f, 1.0f, 1.0f, 1, 2, 5, 6);
	ASSERT_EQ(out.Rows(), 5);
	ASSERT_EQ(out.Cols(), 6);
	EXPECT_EQ(out.BitsPerPixel(), 8);
	for (int i = 0; i < 5; i++)
		for (int j = 0; j < 6; j++)
			EXPECT_EQ(byteAt(out, i, j), byteAt(src, 1 + i, 2 + j));

	// 5 x 5 about (4, 4): u, v in -2..2 stay inside the source.
	rotate_region(src, out, HALF_PI, 1.0f, 1.0f, 2, 2, 5, 5);
	rotate_region_float(srcF, outF, HALF_PI, 1.0f, 1.0f, 2, 2, 5, 5, -1.0f, -1.0f);
	for (int i = 0; i < 5; i++)
		for (int j = 0; j < 5; j++)
		{
			int u = i - 2, v = j - 2;
			EXPECT_EQ(byteAt(out, i, j), byteAt(src, 4 + v, 4 - u)) << i << "," << j;
			EXPECT_NEAR(floatAt(outF, i, j), floatAt(srcF, 4 + v, 4 - u), 1e-4) << i << "," << j;
		}

	// An explicit column centre with the row centre at its default
	// (row0 + rows / 2 = 4): about (4, 5).
	rotate_region_float(srcF, outF, HALF_PI, 1.0f, 1.0f, 2, 3, 4, 4, -1.0f, 5.0f);
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++)
		{
			int u = 2 + i - 4, v = 3 + j - 5;
			EXPECT_NEAR(floatAt(outF, i, j), floatAt(srcF, 4 + v, 5 - u), 1e-4) << i << "," << j;
		}

	// A scale of 2 magnifies: steps of half a pixel about the middle (4, 4).
	rotate_region_float(srcF, outF, 0.0f, 2.0f, 2.0f, 2, 2, 4, 4, 4.0f, 4.0f);
	EXPECT_EQ(floatAt(outF, 0, 0), floatAt(srcF, 3, 3));
	EXPECT_NEAR(floatAt(outF, 1, 1), 0.25f * (floatAt(srcF, 3, 3) + floatAt(srcF, 3, 4) + floatAt(srcF, 4, 3) +
											  floatAt(srcF, 4, 4)),
				1e-5);
	EXPECT_EQ(floatAt(outF, 2, 2), floatAt(srcF, 4, 4));
}

// Positions on or beyond the source's last row or column, or before its
// first, are written as 0 (the bilinear sampler would read beyond it there).
TEST(RotateRegion, RectangularRegionsOutsideTheSourceGetZero)
{
	keytest::TempDir dir;
	PpImage src, srcF, out, outF;
	makeImage(src, 6, 6, 8, [](int, int, int) { return 100; });
	makeImage(srcF, 6, 6, 32, [](int, int, int) { return 3.0; });
	rotate_region(src, out, 0.0f, 1.0f, 1.0f, -2, 3, 9, 5);
	rotate_region_float(srcF, outF, 0.0f, 1.0f, 1.0f, -2, 3, 9, 5, -1.0f, -1.0f);
	for (int i = 0; i < 9; i++)
		for (int j = 0; j < 5; j++)
		{
			int r = i - 2, c = j + 3;
			bool bInside = r >= 0 && r < 5 && c < 5;
			EXPECT_EQ(byteAt(out, i, j), bInside ? 100 : 0) << r << "," << c;
			EXPECT_EQ(floatAt(outF, i, j), bInside ? 3.0f : 0.0f) << r << "," << c;
		}

	// A destination that cannot be sized is left as it was.
	PpImage keep;
	makeImage(keep, 2, 2, 8, [](int, int, int) { return 9; });
	rotate_region(src, keep, 0.0f, 1.0f, 1.0f, 0, 0, -3, 4);
	EXPECT_EQ(keep.Rows(), 2);
	EXPECT_EQ(byteAt(keep, 1, 1), 9);
	EXPECT_DEATH(rotate_region_float(src, outF, 0.0f, 1.0f, 1.0f, -2, 3, 9, 5, -1.0f, -1.0f),
				 "ppImgFloat.BitsPerPixel\\(\\) == 32");
}

// Disk membership, window set-up and writing rules of the four variants.
TEST(RotateRegion, Disks)
{
	keytest::TempDir dir;
	PpImage src, srcF;
	makeImage(src, 12, 12, 24, [](int, int, int k) { return 100 + k; });
	makeImage(srcF, 12, 12, 32, [](int r, int c, int) { return r * 12 + c; });

	struct Case
	{
		int iRadius, iPixels;
	} cases[] = {{2, 21}, {1, 5}, {0, 0}, {3, 37}};
	for (const Case &t : cases)
	{
		PpImage out;
		rotate_region_circular(src, out, 0.3f, 1.0f, 1.0f, 6, 6, t.iRadius);
		int W = 2 * t.iRadius + 1;
		EXPECT_EQ(out.Rows(), W);
		EXPECT_EQ(out.Cols(), W);
		EXPECT_EQ(out.BitsPerPixel(), 24);
		int iWritten = 0;
		for (int i = 0; i < W; i++)
			for (int j = 0; j < W; j++)
			{
				int di = i - t.iRadius, dj = j - t.iRadius;
				bool bDisk = di * di + dj * dj < t.iRadius * (t.iRadius + 1);
				iWritten += byteAt(out, i, j, 2) == 102;
				EXPECT_EQ(byteAt(out, i, j, 0), bDisk ? 100 : 0);
			}
		EXPECT_EQ(iWritten, t.iPixels) << t.iRadius;
	}

	// The float disk is an exact copy at angle 0 (corner convention) and 0
	// where the source position is not usable (within one pixel of the border).
	PpImage outF;
	rotate_region_circular_float(srcF, outF, 0.0f, 1.0f, 1.0f, 2, 9, 2);
	ASSERT_EQ(outF.Rows(), 5);
	for (int di = -2; di <= 2; di++)
		for (int dj = -2; dj <= 2; dj++)
		{
			float f = floatAt(outF, di + 2, dj + 2);
			int r = 2 + di, c = 9 + dj;
			if (di * di + dj * dj >= 6 || r < 1 || c >= 11)
				EXPECT_EQ(f, 0.0f) << r << "," << c;
			else
				EXPECT_EQ(f, floatAt(srcF, r, c)) << r << "," << c;
		}

	// Placed into an existing image: only strictly inside its border.
	PpImage canvas;
	makeImage(canvas, 6, 6, 24, [](int, int, int) { return 7; });
	rotate_region_circular(src, canvas, 0.0f, 1.0f, 1.0f, 6, 6, 2, -1, 2);
	EXPECT_EQ(canvas.Rows(), 6);
	for (int r = 0; r < 6; r++)
		for (int c = 0; c < 6; c++)
		{
			int di = r - 1, dj = c - 4; // offsets from the disk centre at (1, 4)
			bool bWritten = di * di + dj * dj < 6 && r > 0 && r < 5 && c > 0 && c < 5;
			EXPECT_EQ(byteAt(canvas, r, c, 1), bWritten ? 101 : 7) << r << "," << c;
		}

	// About a sub-pixel source centre, placed at a centre, clipped to the image.
	makeImage(canvas, 6, 6, 24, [](int, int, int) { return 7; });
	rotate_region_circular_float_coord(src, canvas, 0.0f, 1.0f, 1.0f, 5.5f, 6.25f, 2, 0, 5);
	for (int r = 0; r < 6; r++)
		for (int c = 0; c < 6; c++)
		{
			int di = r, dj = c - 5;
			EXPECT_EQ(byteAt(canvas, r, c, 0), di * di + dj * dj < 6 ? 100 : 7) << r << "," << c;
		}

	// A destination of another depth kept in place is refused.
	PpImage grey;
	makeImage(grey, 9, 9, 8, [](int, int, int) { return 0; });
	EXPECT_DEATH(rotate_region_circular(src, grey, 0.0f, 1.0f, 1.0f, 6, 6, 2),
				 "ppImgOut.BitsPerPixel\\(\\) == ppImg.BitsPerPixel\\(\\)");
	EXPECT_DEATH(rotate_region_circular(src, grey, 0.0f, 1.0f, 1.0f, 6, 6, 2, 1, 1),
				 "ppImgOut.BitsPerPixel\\(\\) == ppImg.BitsPerPixel\\(\\)");
}

TEST(RotateRegion, SimilarityTransformOfImages)
{
	keytest::TempDir dir;
	// Identity: the float image is copied except its outer ring (0); the
	// 8/24-bit sampler puts pixel centres half a pixel on, so each inner
	// pixel is the truncated mean of the 2 x 2 block ending at it.
	PpImage srcF, dstF, src, dst;
	makeImage(srcF, 7, 8, 32, [](int r, int c, int) { return r * 8 + c + 0.5; });
	makeImage(dstF, 7, 8, 32, [](int, int, int) { return -1.0; });
	similarity_transform_image_float(srcF, dstF, 0.0f, 1.0f, 3.0f, 3.0f, 3.0f, 3.0f);
	makeImage(src, 7, 8, 24, pattern);
	makeImage(dst, 7, 8, 24, [](int, int, int) { return 255; });
	similarity_transform_image(src, dst, 0.0f, 1.0f, 3.0f, 3.0f, 3.0f, 3.0f);
	for (int r = 0; r < 7; r++)
		for (int c = 0; c < 8; c++)
		{
			bool bInner = r >= 1 && r < 6 && c >= 1 && c < 7;
			EXPECT_EQ(floatAt(dstF, r, c), bInner ? floatAt(srcF, r, c) : 0.0f) << r << "," << c;
			for (int k = 0; k < 3; k++)
			{
				int iMean = bInner ? (byteAt(src, r - 1, c - 1, k) + byteAt(src, r - 1, c, k) +
									  byteAt(src, r, c - 1, k) + byteAt(src, r, c, k)) /
										 4
								   : 0;
				// The weights are exactly 1/2, so the float sum is the exact mean.
				EXPECT_EQ(byteAt(dst, r, c, k), iMean) << r << "," << c << "," << k;
			}
		}

	// Rotation and scale on a linear ramp, which the bilinear sampler
	// reproduces exactly: target pixel (i, j) samples the source at
	// (cos t * u + sin t * v + 10, -sin t * u + cos t * v + 10), with
	// u = (i - 4) / 2, v = (j - 5) / 2.
	PpImage ramp, outF;
	makeImage(ramp, 21, 21, 32, [](int r, int c, int) { return r + 10.0 * c; });
	makeImage(outF, 9, 11, 32, [](int, int, int) { return 0.0; });
	const float t = 0.6f;
	similarity_transform_image_float(ramp, outF, t, 2.0f, 10.0f, 10.0f, 4.0f, 5.0f);
	for (int i = 0; i < 9; i++)
		for (int j = 0; j < 11; j++)
		{
			double u = (i - 4) / 2.0, v = (j - 5) / 2.0;
			double row = cos(t) * u + sin(t) * v + 10, col = -sin(t) * u + cos(t) * v + 10;
			EXPECT_NEAR(floatAt(outF, i, j), row + 10 * col, 2e-4) << i << "," << j;
		}

	EXPECT_DEATH(similarity_transform_image(src, dstF, 0.0f, 1.0f, 3.0f, 3.0f, 3.0f, 3.0f),
				 "ppImg1.BitsPerPixel\\(\\) == ppImg2.BitsPerPixel\\(\\)");
	EXPECT_DEATH(similarity_transform_image_float(srcF, dst, 0.0f, 1.0f, 3.0f, 3.0f, 3.0f, 3.0f),
				 "ppImg2.BitsPerPixel\\(\\) == 32");
}

// A slice of a real scan turned and scaled there and back again comes back
// in the middle.
TEST(RotateRegion, RealSliceThereAndBack)
{
	keytest::TempDir dir;
	FEATUREIO fio;
	fioZero(fio);
	ASSERT_EQ(fioReadNifti(fio, keytest::ch2Path(), 0, 0, (nifti_image *)0), 1);
	int z = fio.z / 2;
	PpImage slice, there, back;
	makeImage(slice, fio.y, fio.x, 32,
			  [&](int r, int c, int) { return fio.pfVectors[c + (size_t)fio.x * (r + (size_t)fio.y * z)]; });
	fioDelete(fio);
	makeImage(there, slice.Rows(), slice.Cols(), 32, [](int, int, int) { return 0.0; });
	makeImage(back, slice.Rows(), slice.Cols(), 32, [](int, int, int) { return 0.0; });
	float fRow = slice.Rows() / 2.0f, fCol = slice.Cols() / 2.0f;
	similarity_transform_image_float(slice, there, 0.7f, 1.25f, fRow, fCol, fRow, fCol);
	similarity_transform_image_float(there, back, -0.7f, 0.8f, fRow, fCol, fRow, fCol);
	std::vector<float> a, b;
	for (int r = 0; r < slice.Rows(); r++)
		for (int c = 0; c < slice.Cols(); c++)
			if (hypot(r - fRow, c - fCol) < 0.3 * slice.Rows())
			{
				a.push_back(floatAt(slice, r, c));
				b.push_back(floatAt(back, r, c));
			}
	ASSERT_GT(a.size(), 1000u);
	EXPECT_GT(keytest::correlation(a.data(), b.data(), a.size(), [](size_t) { return true; }), 0.97);
}

TEST(RotateRegion, PointMaps)
{
	keytest::TempDir dir;
	float x, y, fAngle, fLength;
	coordsToSimilarity(1.0f, 2.0f, 4.0f, 6.0f, x, y, fAngle, fLength);
	EXPECT_EQ(x, 2.5f);
	EXPECT_EQ(y, 4.0f);
	EXPECT_NEAR(fAngle, atan2(4.0, 3.0), 1e-6);
	EXPECT_EQ(fLength, 5.0f);

	struct Case
	{
		float fAngle, fScale, a, b, fOutA, fOutB;
	} cases[] = {
		{0.0f, 2.0f, 3.0f, 4.0f, 22.0f, 16.0f},     // p = 6, q = 2 added to the targets
		{HALF_PI, 2.0f, 3.0f, 4.0f, 14.0f, 12.0f}, // outB = q + 10, outA = -p + 20
		{0.0f, 1.0f, 2.0f, 1.0f, 20.0f, 10.0f},    // the centres map onto the targets
	};
	for (const Case &t : cases)
	{
		float fA, fB;
		similarity_transform_coord(t.a, t.b, fA, fB, t.fAngle, t.fScale, 1.0f, 2.0f, 10.0f, 20.0f);
		EXPECT_NEAR(fA, t.fOutA, 1e-5) << t.fAngle;
		EXPECT_NEAR(fB, t.fOutB, 1e-5) << t.fAngle;
	}
}

TEST(RotateRegion, Homographies)
{
	keytest::TempDir dir;
	double H[3][3];
	const double square[4][3] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
	EXPECT_EQ(coords_to_homography(square, square, H), 1);
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			EXPECT_NEAR(H[i][j], i == j ? 1.0 : 0.0, 1e-12);

	// A general quadrilateral onto another: each point maps exactly.
	const double P[4][3] = {{10, 12, 1}, {52, 8, 1}, {60, 47, 1}, {5, 40, 1}};
	const double Q[4][3] = {{0, 0, 1}, {30, 3, 1}, {33, 25, 1}, {-4, 20, 1}};
	ASSERT_EQ(coords_to_homography(P, Q, H), 1);
	EXPECT_EQ(H[2][2], 1.0);
	for (int k = 0; k < 4; k++)
	{
		double x, y;
		homography_transform_point(H, P[k][0], P[k][1], x, y);
		EXPECT_NEAR(x, Q[k][0], 1e-9) << k;
		EXPECT_NEAR(y, Q[k][1], 1e-9) << k;
	}

	// Three collinear points in either set, with or without point 0: the
	// identity and 0.
	const double line[4][3] = {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {0, 5, 1}};
	const double lineWithoutFirst[4][3] = {{0, 5, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}};
	for (const auto *bad : {line, lineWithoutFirst})
	{
		H[0][1] = 5;
		EXPECT_EQ(coords_to_homography(bad, Q, H), 0);
		EXPECT_EQ(H[0][1], 0.0);
		EXPECT_EQ(H[1][1], 1.0);
		EXPECT_EQ(coords_to_homography(P, bad, H), 0);
	}

	// One that takes the origin to infinity cannot have H[2][2] = 1: it is
	// kept unscaled, still finite, instead of divided by 0.
	const double near[4][3] = {{1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {0, 0, 1}};
	const double far[4][3] = {{1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {2, 3, 0}};
	ASSERT_EQ(coords_to_homography(near, far, H), 1);
	EXPECT_EQ(H[2][2], 0.0);
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			EXPECT_TRUE(std::isfinite(H[i][j])) << i << j;
	double x, y;
	homography_transform_point(H, 1, 1, x, y);
	EXPECT_NEAR(x, 1.0, 1e-12);
	EXPECT_NEAR(y, 1.0, 1e-12);

	double M[3][3];
	const double A[3][3] = {{1, 2, 3}, {0, 1, 4}, {5, 6, 0}}, B[3][3] = {{-24, 18, 5}, {20, -15, -4}, {-5, 4, 1}};
	matrixMultiply(A, B, M);
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			EXPECT_EQ(M[i][j], i == j ? 1.0 : 0.0);

	// A shift by half a pixel lands on pixel centres: inner pixels are copied,
	// pixels whose source is not usable are left as they were.
	PpImage src, dst;
	makeImage(src, 6, 7, 8, pattern);
	makeImage(dst, 6, 7, 8, [](int, int, int) { return 77; });
	const double shift[3][3] = {{1, 0, 0.5}, {0, 1, 0.5}, {0, 0, 1}};
	homography_transform_image(src, dst, shift);
	for (int r = 0; r < 6; r++)
		for (int c = 0; c < 7; c++)
		{
			bool bInner = r >= 1 && r <= 4 && c >= 1 && c <= 5;
			EXPECT_EQ(byteAt(dst, r, c), bInner ? byteAt(src, r, c) : 77) << r << "," << c;
		}
}

} // namespace
