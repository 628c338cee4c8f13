#ifndef KEY_TEST_HF_IMAGES_H
#define KEY_TEST_HF_IMAGES_H

// 2-D images for the likelihood-image tests: (row, column) access, slices
// of the template scan, threshold images and a quiet standard output.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <nifti1_io.h>
#include <zlib.h>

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

} // namespace hftest

#endif
