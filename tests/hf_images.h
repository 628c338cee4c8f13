#ifndef KEY_TEST_HF_IMAGES_H
#define KEY_TEST_HF_IMAGES_H

// 2-D images for the likelihood-image tests: (row, column) access, slices
// of the template scan, threshold images and a quiet standard output.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <stdlib.h>

#include "FeatureIOnifti.h"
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

// The template scan, read once per test program.
inline const FEATUREIO &ch2()
{
	static FEATUREIO fio = [] {
		FEATUREIO v;
		fioZero(v);
		fioReadNifti(v, keytest::ch2Path(), 0, 0, (nifti_image *)0);
		return v;
	}();
	return fio;
}

// rows x cols pixels of axial plane z of the scan from (r0, c0): row = y,
// column = x.
inline Image ch2Slice(int z, int r0, int c0, int iRows, int iCols)
{
	const FEATUREIO &v = ch2();
	Image img(iRows, iCols);
	EXPECT_TRUE(v.pfVectors != 0);
	if (!v.pfVectors)
		return img;
	for (int r = 0; r < iRows; r++)
		for (int c = 0; c < iCols; c++)
			img.px(r, c) = fioGetPixel(v, c0 + c, r0 + r, z);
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

// Runs a block with standard output sent to /dev/null (the functions print
// one progress line per row).
class Quiet
{
  public:
	Quiet()
	{
		fflush(stdout);
		m_iSaved = dup(1);
		int iNull = open("/dev/null", O_WRONLY);
		if (iNull >= 0)
		{
			dup2(iNull, 1);
			close(iNull);
		}
	}
	~Quiet()
	{
		fflush(stdout);
		if (m_iSaved >= 0)
		{
			dup2(m_iSaved, 1);
			close(m_iSaved);
		}
	}
	Quiet(const Quiet &) = delete;
	Quiet &operator=(const Quiet &) = delete;

  private:
	int m_iSaved;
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
