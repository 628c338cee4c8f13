/*
 * Filters an image with a float window, computing a sum of products, covariance, variance or
 * squared difference for each placement. The work is split three ways: pixel readers turn bytes or
 * floats into float samples, two walkers pair window elements with image samples under a mirrored
 * or a clipped border, and small accumulators gather the sums. Per-pixel functions combine one of
 * each and turn the sums into a result, and the whole-image functions run such a function over
 * each pixel. Formats the walkers cannot use end in a result of 0 rather than an error. The output
 * must not be the input image, because later placements would read samples already overwritten.
 */
#include "Convolution.h"

#include <math.h>
#include <string.h>

namespace
{
// Pixel readers: a row pointer, then samples of it as floats.
struct BytePixels
{
	// Compared with BitsPerPixel() before a row is read, so a reader is never applied to rows of
	// another depth.
	static const int BITS = 8;
	typedef const unsigned char *Row;
	static Row row(const PpImage &img, int r) { return img.ImageRow(r); }
	static float at(Row p, int c) { return (float)p[c]; }
};

struct FloatPixels
{
	static const int BITS = 32;
	typedef const float *Row;
	static Row row(const PpImage &img, int r) { return (const float *)img.ImageRow(r); }
	static float at(Row p, int c) { return p[c]; }
};

inline const float *floatRow(const PpImage &img, int r) { return (const float *)img.ImageRow(r); }

// The mirrored walk along an axis of n samples, started at the unmirrored
// index a. Inside the image it visits a, a + 1, ... and turns at each end
// without repeating the edge sample; outside it continues the same
// reflection, so it never leaves the axis.
struct MirrorWalk
{
	int n, cur, dir;

	// Folds the start index into one reflection period of 2 * (n - 1) steps. With n = 4 the period
	// is 6: a = -2 gives m = 4, which lies on the returning half, so cur = 2 and dir = -1, and the
	// walk goes 2, 1, 0, 1, 2, 3, 2. The caller must ensure n > 0.
	MirrorWalk(long long a, int iSize) : n(iSize)
	{
		// A single sample would make the period 0 and the modulo below a division by zero; dir = 0
		// keeps the walk on that sample.
		if (n == 1)
		{
			cur = 0;
			dir = 0;
			return;
		}
		const long long period = 2LL * (n - 1);
		long long m = a % period;
		// The remainder of a negative number is negative or zero in C++, so it is moved into
		// 0..period - 1.
		if (m < 0)
			m += period;
		if (m < n)
		{
			cur = (int)m;
			dir = 1;
		}
		else
		{
			cur = (int)(period - m);
			dir = -1;
		}
	}

	void step()
	{
		if (dir == 0)
			return;
		// The direction flips before moving. As n is at least 2 here, the flipped step is sure to
		// land inside the axis.
		if (cur + dir < 0 || cur + dir > n - 1)
			dir = -dir;
		cur += dir;
	}
};

template <class Pix> bool formatsUsable(const PpImage &img, const PpImage &win)
{
	return img.BitsPerPixel() == Pix::BITS && win.BitsPerPixel() == 32 && img.Rows() > 0 && img.Cols() > 0 &&
		   win.Rows() > 0 && win.Cols() > 0;
}

// Calls f(window value, image value) for every window element, image
// samples mirrored at the borders; false for unusable formats or sizes.
template <class Pix, class F> bool walkReflection(const PpImage &img, const PpImage &win, int p, int q, F f)
{
	if (!formatsUsable<Pix>(img, win))
		return false;
	const int Rw = win.Rows(), Cw = win.Cols();
	// Window element (Rw / 2, Cw / 2) lies on pixel (p, q). An even size reaches one further back
	// than forward: 4 rows cover p - 2 to p + 1. The window is not flipped, so its first element
	// meets the sample with the lowest unmirrored index.
	MirrorWalk wr((long long)p - Rw / 2, img.Rows());
	const MirrorWalk wc0((long long)q - Cw / 2, img.Cols());
	for (int i = 0; i < Rw; i++)
	{
		const float *pfW = floatRow(win, i);
		const typename Pix::Row pI = Pix::row(img, wr.cur);
		// Each row restarts from a copy of the column walk, so the modulo is done once per
		// placement and not once per row.
		MirrorWalk wc = wc0;
		for (int j = 0; j < Cw; j++)
		{
			f(pfW[j], Pix::at(pI, wc.cur));
			wc.step();
		}
		wr.step();
	}
	return true;
}

// The same over the window elements whose samples lie inside the image;
// returns their count (0 also for unusable formats).
template <class Pix, class F> long long walkZeroBorder(const PpImage &img, const PpImage &win, int p, int q, F f)
{
	if (!formatsUsable<Pix>(img, win))
		return 0;
	const int Rw = win.Rows(), Cw = win.Cols();
	const long long a = (long long)p - Rw / 2, b = (long long)q - Cw / 2;
	// The window is clipped to the elements i0..i1 - 1 and j0..j1 - 1 that fall inside the image.
	// With 10 image rows, a 5-row window and p = 0, a = -2, so i0 = 2 and i1 = 5: three rows
	// remain.
	const long long i0 = a < 0 ? -a : 0, j0 = b < 0 ? -b : 0;
	const long long i1 = img.Rows() - a < Rw ? img.Rows() - a : Rw;
	const long long j1 = img.Cols() - b < Cw ? img.Cols() - b : Cw;
	// No overlap at all. Without this exit two negative extents could multiply to a positive
	// count.
	if (i0 >= i1 || j0 >= j1)
		return 0;
	for (long long i = i0; i < i1; i++)
	{
		const float *pfW = floatRow(win, (int)i);
		const typename Pix::Row pI = Pix::row(img, (int)(a + i));
		for (long long j = j0; j < j1; j++)
			f(pfW[j], Pix::at(pI, (int)(b + j)));
	}
	return (i1 - i0) * (j1 - j0);
}

inline double windowCount(const PpImage &win) { return (double)(float)((long long)win.Rows() * win.Cols()); }

// Sums of one window placement, each op accumulating only what it needs.
struct ProductSum // convolution
{
	double dWI = 0;
	// The product is formed from floats and widened afterwards, so terms have float precision
	// while the running sum is kept in double.
	void operator()(float w, float v) { dWI += (double)(w * v); }
};

struct ProductSums // covariance
{
	double dWI = 0, dI = 0, dW = 0;
	void operator()(float w, float v)
	{
		dWI += (double)(w * v);
		dI += (double)v;
		dW += (double)w;
	}
};

struct DifferenceSums // squared difference
{
	double dDD = 0;
	void operator()(float w, float v)
	{
		const float d = v - w;
		dDD += (double)(d * d);
	}
};

struct ImageSums // variance
{
	double dII = 0, dI = 0;
	void operator()(float, float v)
	{
		dII += (double)(v * v);
		dI += (double)v;
	}
};

struct MomentSums // mean-removed squared difference
{
	double dII = 0, dWW = 0, dWI = 0, dI = 0, dW = 0;
	void operator()(float w, float v)
	{
		dII += (double)(v * v);
		dWW += (double)(w * w);
		dWI += (double)(v * w);
		dI += (double)v;
		dW += (double)w;
	}
};

// The window's sums with either border rule; dN is the count (0: nothing
// to report).
template <class Pix, class Acc> Acc reflectionSums(const PpImage &img, const PpImage &win, int p, int q, double &dN)
{
	Acc acc;
	// The lambda holds acc by reference because the walker takes its functor by value; passing acc
	// itself would fill a copy and lose the sums.
	dN = walkReflection<Pix>(img, win, p, q, [&acc](float w, float v) { acc(w, v); }) ? windowCount(win) : 0;
	return acc;
}

template <class Pix, class Acc> Acc zeroBorderSums(const PpImage &img, const PpImage &win, int p, int q, double &dN)
{
	Acc acc;
	// Here the count is the number of elements really visited, so near a border the results are
	// averaged over fewer samples than the window holds.
	dN = (double)(float)walkZeroBorder<Pix>(img, win, p, q, [&acc](float w, float v) { acc(w, v); });
	return acc;
}

typedef void WINDOW_OPERATION(const PpImage &, const PpImage &, const int &, const int &, float &);

// An output float image that holds the image's pixels; false when it
// cannot be made.
bool prepareOutput(const PpImage &img, PpImage &out)
{
	// A float output that is already large enough is kept with its own size, so it can exceed the
	// image.
	if (out.BitsPerPixel() == 32 && out.Rows() >= img.Rows() && out.Cols() >= img.Cols() && out.ImageRow(0))
		return true;
	const long long iRowBytes = 4LL * (img.Cols() > 0 ? img.Cols() : 0);
	// The row size is handed on as an int: 536870911 columns still fit, one more does not.
	if (iRowBytes > 2147483647LL)
		return false;
	return out.Initialize(img.Rows() > 0 ? img.Rows() : 0, img.Cols() > 0 ? img.Cols() : 0, (int)iRowBytes, 32) != 0;
}

// Writes only the area the input image covers; a larger output keeps its old values outside it.
void wholeImage(WINDOW_OPERATION *op, const PpImage &img, const PpImage &win, PpImage &out)
{
	if (!prepareOutput(img, out))
		return;
	for (int r = 0; r < img.Rows(); r++)
	{
		float *pfOut = (float *)out.ImageRow(r);
		for (int c = 0; c < img.Cols(); c++)
			op(img, win, r, c, pfOut[c]);
	}
}

// Clears the full output, including parts beyond the input image. All-zero bytes are 0.0f.
void zeroOutput(PpImage &out)
{
	for (int r = 0; r < out.Rows(); r++)
		memset(out.ImageRow(r), 0, sizeof(float) * (size_t)out.Cols());
}

// Divides each covariance by the roots of the image and window variances. The scale is right only
// if both variances are undivided sums like the covariance, and imgVarr was made with the same
// window size and border rule. For samples 2, 4, 6 and window 1, 2, 3 the covariance is 4 and the
// variances are 8 and 2, giving 4 / (sqrt(8) * sqrt(2)) = 1.
void normalizedCovariance(WINDOW_OPERATION *covariance, const PpImage &img, const PpImage &win,
						  const PpImage &imgVarr, const float &fWinVarr, PpImage &out)
{
	if (!prepareOutput(img, out))
		return;
	const bool bVarrUsable =
		imgVarr.BitsPerPixel() == 32 && imgVarr.Rows() >= img.Rows() && imgVarr.Cols() >= img.Cols();
	if (fWinVarr == 0 || !bVarrUsable)
	{
		zeroOutput(out);
		return;
	}
	const double s = sqrt((double)fWinVarr);
	for (int r = 0; r < img.Rows(); r++)
	{
		const float *pfVarr = floatRow(imgVarr, r);
		float *pfOut = (float *)out.ImageRow(r);
		for (int c = 0; c < img.Cols(); c++)
		{
			const float v = pfVarr[c];
			// A flat neighbourhood has variance 0 and would divide by zero, so it yields 0 and its
			// covariance is not computed.
			if (v != 0)
			{
				float fCov;
				covariance(img, win, r, c, fCov);
				pfOut[c] = fCov / ((float)sqrt((double)v) * (float)s);
			}
			else
				pfOut[c] = 0;
		}
	}
}
} // namespace

void convolve_reflection_char(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol,
							  float &fOut)
{
	double dN;
	// dN is not needed: the sum starts at 0, so an unusable format yields 0 by itself.
	fOut = (float)reflectionSums<BytePixels, ProductSum>(ppImg, ppWin, iRow, iCol, dN).dWI;
}

void convolve_reflection_float(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol,
							   float &fOut)
{
	double dN;
	fOut = (float)reflectionSums<FloatPixels, ProductSum>(ppImg, ppWin, iRow, iCol, dN).dWI;
}

void convolve_zeroborder_char(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol,
							  float &fOut)
{
	double dN;
	fOut = (float)zeroBorderSums<BytePixels, ProductSum>(ppImg, ppWin, iRow, iCol, dN).dWI;
}

void convolve_zeroborder_float(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol,
							   float &fOut)
{
	double dN;
	fOut = (float)zeroBorderSums<FloatPixels, ProductSum>(ppImg, ppWin, iRow, iCol, dN).dWI;
}

void covariance_reflection_float(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol,
								 float &fOut)
{
	double dN;
	const ProductSums s = reflectionSums<FloatPixels, ProductSums>(ppImg, ppWin, iRow, iCol, dN);
	// Sum of products about the means, not divided by the count. Window 1, 2, 3 on samples 2, 4, 6
	// gives 28 - 12 * 6 / 3 = 4.
	fOut = dN > 0 ? (float)(s.dWI - s.dI * s.dW / dN) : 0.0f;
}

void covariance_zeroborder_float(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol,
								 float &fOut)
{
	double dN;
	const ProductSums s = zeroBorderSums<FloatPixels, ProductSums>(ppImg, ppWin, iRow, iCol, dN);
	fOut = dN > 0 ? (float)(s.dWI - s.dW * s.dI / dN) : 0.0f;
}

void ssd_reflection_float(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol, float &fOut)
{
	double dN;
	const DifferenceSums s = reflectionSums<FloatPixels, DifferenceSums>(ppImg, ppWin, iRow, iCol, dN);
	fOut = dN > 0 ? (float)(s.dDD / dN) : 0.0f;
}

void ssd_zeroborder_float(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol, float &fOut)
{
	double dN;
	const DifferenceSums s = zeroBorderSums<FloatPixels, DifferenceSums>(ppImg, ppWin, iRow, iCol, dN);
	fOut = dN > 0 ? (float)(s.dDD / dN) : 0.0f;
}

// Mean squared difference after each side's own mean is taken away, so a constant brightness
// offset does not count.
void ssd_reflection_float_remove_mean(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol,
									  float &fOut)
{
	double dN;
	const MomentSums s = reflectionSums<FloatPixels, MomentSums>(ppImg, ppWin, iRow, iCol, dN);
	if (!(dN > 0))
	{
		fOut = 0;
		return;
	}
	const double dMeanI = s.dI / dN, dMeanW = s.dW / dN;
	// Expands the sum of ((v - meanI) - (w - meanW))^2 so that one pass suffices; the bracket is
	// -(meanI - meanW)^2. Samples 5, 7 and window 1, 3 give (24 - 36 - 4) * 2 + 74 + 10 - 52 = 0.
	const float f =
		(float)((2 * dMeanI * dMeanW - dMeanI * dMeanI - dMeanW * dMeanW) * dN + s.dII + s.dWW - 2 * s.dWI);
	fOut = (float)(f / dN);
}

void variance_reflection_float(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol,
							   float &fOut)
{
	double dN;
	const ImageSums s = reflectionSums<FloatPixels, ImageSums>(ppImg, ppWin, iRow, iCol, dN);
	// Also an undivided sum: samples 1, 2, 3 give 14 - 36 / 3 = 2. The window's values play no
	// part, only its size.
	fOut = dN > 0 ? (float)(s.dII - s.dI * s.dI / dN) : 0.0f;
}

void variance_zeroborder_float(const PpImage &ppImg, const PpImage &ppWin, const int &iRow, const int &iCol,
							   float &fOut)
{
	double dN;
	const ImageSums s = zeroBorderSums<FloatPixels, ImageSums>(ppImg, ppWin, iRow, iCol, dN);
	fOut = dN > 0 ? (float)(s.dII - s.dI * s.dI / dN) : 0.0f;
}

void convolve_image_reflection_char(const PpImage &ppImg, const PpImage &ppWin, PpImage &ppOut)
{
	wholeImage(convolve_reflection_char, ppImg, ppWin, ppOut);
}

void convolve_image_reflection_float(const PpImage &ppImg, const PpImage &ppWin, PpImage &ppOut)
{
	wholeImage(convolve_reflection_float, ppImg, ppWin, ppOut);
}

void convolve_image_zeroborder_float(const PpImage &ppImg, const PpImage &ppWin, PpImage &ppOut)
{
	wholeImage(convolve_zeroborder_float, ppImg, ppWin, ppOut);
}

void covariance_image_reflection_float(const PpImage &ppImg, const PpImage &ppWin, PpImage &ppOut)
{
	wholeImage(covariance_reflection_float, ppImg, ppWin, ppOut);
}

void variance_image_reflection_float(const PpImage &ppImg, const PpImage &ppWin, PpImage &ppOut)
{
	wholeImage(variance_reflection_float, ppImg, ppWin, ppOut);
}

void variance_image_zeroborder_float(const PpImage &ppImg, const PpImage &ppWin, PpImage &ppOut)
{
	wholeImage(variance_zeroborder_float, ppImg, ppWin, ppOut);
}

void ssd_image_zeroborder_float(const PpImage &ppImg, const PpImage &ppWin, PpImage &ppOut)
{
	wholeImage(ssd_zeroborder_float, ppImg, ppWin, ppOut);
}

// Uses the mean-removed form, whereas the zero-border variant above compares raw values, so the
// two outputs differ inside the image too and not just at its borders.
void ssd_image_reflection_float(const PpImage &ppImg, const PpImage &ppWin, PpImage &ppOut)
{
	wholeImage(ssd_reflection_float_remove_mean, ppImg, ppWin, ppOut);
}

void normalized_covariance_image_reflection_float(const PpImage &ppImg, const PpImage &ppWin,
												  const PpImage &ppImgVarr, const float &fWinVarr, PpImage &ppOut)
{
	normalizedCovariance(covariance_reflection_float, ppImg, ppWin, ppImgVarr, fWinVarr, ppOut);
}

void normalized_covariance_image_zeroborder_float(const PpImage &ppImg, const PpImage &ppWin,
												  const PpImage &ppImgVarr, const float &fWinVarr, PpImage &ppOut)
{
	normalizedCovariance(covariance_zeroborder_float, ppImg, ppWin, ppImgVarr, fWinVarr, ppOut);
}
