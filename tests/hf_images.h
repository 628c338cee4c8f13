#ifndef KEY_TEST_HF_IMAGES_H
#define KEY_TEST_HF_IMAGES_H

// 2-D images for the likelihood-image tests: (row, column) access, slices
// of the template scan, threshold images and a quiet standard output.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <nifti1_io.h>
#include <zlib.h>

#include <math.h>

#include <string>
#include <vector>

#include "HistogramFeatures.h"
#include "test_util.h"

namespace hftest
{

// A rows x cols image of F values per pixel (one plane).
struct Image : keytest::Volume
{
	Image(int iRows, int iCols, int iFeatures = 1, float fValue = 0.0f) : Volume(iCols, iRows, 1, iFeatures, 1, fValue)
	{
	}
	Image(Image &&o) noexcept : Volume(std::move(o)) {}
	int rows() const { return f.y; }
	int cols() const { return f.x; }
	float &px(int r, int c, int iF = 0) { return at(c, r, 0, iF); }
};

// Voxels x0 .. x0 + nx - 1 (and likewise y, z) of the template scan (8-bit
// voxels) as floats. Only the rows of the region are read, and the file is
// decompressed only up to its last plane, which keeps the tests fast.
inline keytest::Volume ch2Region(int x0, int y0, int z0, int nx, int ny, int nz)
{
	keytest::Volume v(nx, ny, nz);
	nifti_image *nim = nifti_image_read(keytest::ch2Path(), 0);
	EXPECT_TRUE(nim && nim->datatype == DT_UINT8);
	if (!nim || nim->datatype != DT_UINT8)
	{
		if (nim)
			nifti_image_free(nim);
		return v;
	}
	const long long X = nim->nx, Y = nim->ny, iOffset = (long long)nim->iname_offset;
	nifti_image_free(nim);
	gzFile file = gzopen(keytest::ch2Path(), "rb");
	EXPECT_TRUE(file != 0);
	if (!file)
		return v;
	std::vector<unsigned char> row(nx);
	for (int z = 0; z < nz; z++)
		for (int y = 0; y < ny; y++)
		{
			// Rows in file order: every seek goes forward.
			const long long iAt = iOffset + x0 + X * ((y0 + y) + Y * (long long)(z0 + z));
			EXPECT_EQ(gzseek(file, (z_off_t)iAt, SEEK_SET), (z_off_t)iAt);
			EXPECT_EQ(gzread(file, row.data(), nx), nx);
			for (int x = 0; x < nx; x++)
				v.at(x, y, z) = row[x];
		}
	gzclose(file);
	return v;
}

// rows x cols pixels of axial plane z of the scan from (r0, c0): row = y,
// column = x.
inline Image ch2Slice(int z, int r0, int c0, int iRows, int iCols)
{
	keytest::Volume v = ch2Region(c0, r0, z, iCols, iRows, 1);
	Image img(iRows, iCols);
	memcpy(img.data(), v.data(), sizeof(float) * iRows * iCols);
	return img;
}

// Uniform noise in [0, 1) from a fixed seed.
inline Image noise(int iRows, int iCols, unsigned uSeed)
{
	Image img(iRows, iCols);
	srand(uSeed);
	for (int r = 0; r < iRows; r++)
		for (int c = 0; c < iCols; c++)
			img.px(r, c) = randf();
	return img;
}

// Captures (and drops) standard output for a scope: the functions print
// one progress line per row. Scopes must not nest.
class Quiet
{
  public:
	Quiet() { testing::internal::CaptureStdout(); }
	~Quiet() { testing::internal::GetCapturedStdout(); }
	Quiet(const Quiet &) = delete;
	Quiet &operator=(const Quiet &) = delete;
};

// Threshold image of n thresholds per pixel from a window quantiser.
inline Image quantised(Image &img, int n, HF_QUANTIZER *q, int iWindowRows, int iWindowCols)
{
	Image thr(img.rows(), img.cols(), n);
	Quiet quiet;
	EXPECT_EQ(hfGenerateHistogramRangesImageFloat(img.f, thr.f, iWindowRows, iWindowCols, q), 1);
	return thr;
}


// Soft bins: B weights per pixel (summing to 1), shared by the two nearest
// of B bin centres spread evenly over lo .. hi in proportion to nearness;
// values beyond the ends belong wholly to the end bins.
inline Image softBins(Image &img, int B, float lo, float hi)
{
	Image out(img.rows(), img.cols(), B);
	for (int r = 0; r < img.rows(); r++)
		for (int c = 0; c < img.cols(); c++)
		{
			float t = (img.px(r, c) - lo) / (hi - lo) * (float)(B - 1);
			t = t < 0.0f ? 0.0f : (t > (float)(B - 1) ? (float)(B - 1) : t);
			const int k = (int)t < B - 1 ? (int)t : B - 2;
			const float f = t - (float)k;
			if (B == 1)
			{
				out.px(r, c, 0) = 1.0f;
				continue;
			}
			out.px(r, c, k) = 1.0f - f;
			out.px(r, c, k + 1) = f;
		}
	return out;
}

// One-hot vectors of the bins of hfHistogramBin against n thresholds used
// at every pixel.
inline Image oneHot(Image &img, const float *pfThr, int n)
{
	Image out(img.rows(), img.cols(), n + 1);
	for (int r = 0; r < img.rows(); r++)
		for (int c = 0; c < img.cols(); c++)
			out.px(r, c, hfHistogramBin(img.px(r, c), pfThr, n)) = 1.0f;
	return out;
}

// The soft mutual information of one window pair as defined: the windows
// from (r1, c1) in img1 and (r2, c2) in img2, offsets whose mask byte
// (row-major, null for all) is set; joint cell (p, q) at B1 * q + p, each
// table scaled by the reciprocal of its sum; 0 for a table without mass.
inline float softMI(Image &img1, int r1, int c1, Image &img2, int r2, int c2, int wr, int wc,
					const unsigned char *pucMask = 0)
{
	const int B1 = img1.f.iFeaturesPerVector, B2 = img2.f.iFeaturesPerVector;
	std::vector<float> m1(B1), m2(B2), J(B1 * B2);
	for (int i = 0; i < wr; i++)
		for (int j = 0; j < wc; j++)
		{
			if (pucMask && !pucMask[i * wc + j])
				continue;
			for (int p = 0; p < B1; p++)
				m1[p] += img1.px(r1 + i, c1 + j, p);
			for (int q = 0; q < B2; q++)
				m2[q] += img2.px(r2 + i, c2 + j, q);
			for (int p = 0; p < B1; p++)
				for (int q = 0; q < B2; q++)
					J[B1 * q + p] += img1.px(r1 + i, c1 + j, p) * img2.px(r2 + i, c2 + j, q);
		}
	float H[3];
	std::vector<float> *tables[3] = {&m1, &m2, &J};
	for (int t = 0; t < 3; t++)
	{
		float s = 0.0f;
		for (float v : *tables[t])
			s += v;
		if (!(s > 0.0f))
			return 0.0f;
		const float inv = 1.0f / s;
		H[t] = 0.0f;
		for (float v : *tables[t])
		{
			const float q = v * inv;
			if (q > 0.0f)
				H[t] -= (double)q * log((double)q);
		}
	}
	return (H[0] + H[1]) - H[2];
}

// Standard output of a scope, for checking progress lines.
inline int countLines(const std::string &s, const char *pcPrefix)
{
	int n = 0;
	for (size_t i = 0; (i = s.find(pcPrefix, i)) != std::string::npos; i++)
		n++;
	return n;
}

} // namespace hftest

#endif
