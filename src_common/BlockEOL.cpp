/*
 * Slides a block of image 1 over a box of positions in image 2, turns each comparison into a cost,
 * and condenses the costs into one entropy-like value. The cost functors NccCost and SsdCost feed
 * boxEol, which keeps two running sums, so the box is walked once and no costs are stored. The box
 * functions check their arguments and run boxEol for one block; eolImage checks once, then runs it
 * for every pixel whose block fits. calculate_eol_ncc_standard goes its own way, with a second
 * pass in double over stored weights.
 */
#include "BlockEOL.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>

#include <limits>
#include <vector>

#include "Convolution.h"
#include "FeatureEOL.h"
#include "HistogramFeatures.h"

namespace
{

const float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();

// Cost where image 2 is flat (variance 0): its weight exp(-cost) is 0.
const float FLAT_COST = 9e20f;
// The counterpart for the double form: exp(-9e30) is 0 as well, so a flat position adds nothing to
// the sum of weights.
const double FLAT_COST_STANDARD = 9e30;

bool floatImage(const PpImage &img) { return img.BitsPerPixel() == 32 && img.Rows() >= 1 && img.Cols() >= 1; }

// One float per pixel and at least iRows x iCols of them.
bool singleFeatureImage(const FEATUREIO &fio, int iRows, int iCols)
{
	return hfImageHolds(fio, iRows, iCols) && fio.iFeaturesPerVector == 1;
}

// The sizes are compared with what is left after the start, not as iRow + iRows, which could
// overflow an int for a large start.
bool boxInside(int iRow, int iCol, int iRows, int iCols, const PpImage &ppImg2)
{
	return iRows >= 1 && iCols >= 1 && iRow >= 0 && iCol >= 0 && iRows <= ppImg2.Rows() - iRow &&
		   iCols <= ppImg2.Cols() - iCol;
}

// The normalised cross-correlation of the block with image 2's window at
// (r, c); false where image 2's variance there is 0 (a NaN counts as not 0).
struct NccAt
{
	// References only: the block, image 2 and the variance image must outlive the functor.
	// fSqrtVarr must not be 0, as it is a divisor; the image driver skips the pixels where it
	// would be.
	const PpImage &ppBlock;
	const PpImage &ppImg2;
	float fSqrtVarr;
	const FEATUREIO &fioVarr2;
	bool operator()(int r, int c, double &dNcc) const
	{
		// Steps by the variance image's own width, which may exceed image 2's; the long long keeps
		// the index of a large image from overflowing.
		const float fVarr2 = fioVarr2.pfVectors[(long long)r * fioVarr2.x + c];
		if (fVarr2 == 0.0f)
			return false;
		float fCovariance;
		covariance_reflection_float(ppImg2, ppBlock, r, c, fCovariance);
		dNcc = (double)fCovariance / ((double)fSqrtVarr * sqrt((double)fVarr2));
		return true;
	}
};

struct NccCost
{
	NccAt ncc;
	bool bScaled; // the robust form weighs by the scale instead
	float fScale;
	float operator()(int r, int c) const
	{
		double dNcc;
		// The cost is finite on purpose: with a weight of 0 the product cost * weight is 0, where
		// an infinite cost would give a NaN and spoil the whole box.
		if (!ncc(r, c, dNcc))
			return FLAT_COST;
		// A perfect match costs 0, no correlation 1 and an inverted match 2, before the scale.
		const float fCost = 1.0f - (float)dNcc;
		return bScaled ? fCost * fScale : fCost;
	}
};

struct SsdCost
{
	const PpImage &ppBlock;
	const PpImage &ppImg2;
	float fScale;
	float operator()(int r, int c) const
	{
		float fMsd;
		ssd_reflection_float(ppImg2, ppBlock, r, c, fMsd);
		return fMsd * fScale;
	}
};

// With p = w / T and w = exp(-cost), the entropy -sum(p ln p) becomes ln T + S / T, so the sums T
// and S are enough. Two positions of cost 0 give T = 2 and S = 0, hence ln 2. The robust weight is
// no exponential, so there the same formula is not exactly an entropy.
template <bool bRobust, class Cost>
float boxEol(int iRow, int iCol, int iRows, int iCols, const Cost &cost, float fScale)
{
	float fSumW = 0.0f, fSumS = 0.0f;
	for (int r = iRow; r < iRow + iRows; r++)
		for (int c = iCol; c < iCol + iCols; c++)
		{
			const float fCost = cost(r, c);
			// The robust weight is 1 at cost 0 and 0.5 where the cost equals the scale, and it
			// falls off far more slowly than the exponential.
			const float w = bRobust ? fScale / (fCost + fScale) : (float)exp(-(double)fCost);
			fSumW += w;
			fSumS += fCost * w;
		}
	return eolFromSums(fSumW, fSumS);
}

bool nccArgsValid(int iRow, int iCol, int iRows, int iCols, const PpImage &ppBlock, const PpImage &ppImg2,
				  const FEATUREIO &fioVarr2, const char *pcName)
{
	// The variance image is measured against image 2 because it is read at the same (r, c) as the
	// window.
	if (floatImage(ppBlock) && floatImage(ppImg2) && boxInside(iRow, iCol, iRows, iCols, ppImg2) &&
		singleFeatureImage(fioVarr2, ppImg2.Rows(), ppImg2.Cols()))
		return true;
	printf("Error: %s(): block, images or search box do not fit.\n", pcName);
	return false;
}

template <bool bRobust> float nccBox(int iRow, int iCol, int iRows, int iCols, const PpImage &ppBlock,
									 const PpImage &ppImg2, float fSqrtVarr, const FEATUREIO &fioVarr2, float fScale,
									 const char *pcName)
{
	if (!nccArgsValid(iRow, iCol, iRows, iCols, ppBlock, ppImg2, fioVarr2, pcName))
		return NOT_A_NUMBER;
	// The scale enters once: in the cost for the exponential weight, in the weight for the robust
	// one.
	const NccCost cost{NccAt{ppBlock, ppImg2, fSqrtVarr, fioVarr2}, !bRobust, fScale};
	return boxEol<bRobust>(iRow, iCol, iRows, iCols, cost, fScale);
}

template <bool bRobust> float ssdBox(int iRow, int iCol, int iRows, int iCols, const PpImage &ppBlock,
									 const PpImage &ppImg2, float fScale, const char *pcName)
{
	if (!floatImage(ppBlock) || !floatImage(ppImg2) || !boxInside(iRow, iCol, iRows, iCols, ppImg2))
	{
		printf("Error: %s(): block, image or search box do not fit.\n", pcName);
		return NOT_A_NUMBER;
	}
	// Unlike the NCC cost, this one is scaled in the robust form too.
	const SsdCost cost{ppBlock, ppImg2, fScale};
	return boxEol<bRobust>(iRow, iCol, iRows, iCols, cost, fScale);
}

// The image driver; pfioVarr1 and pfioVarr2 are given for NCC only.
int eolImage(int iRowOffset, int iColOffset, int iSearchRows, int iSearchCols, FEATUREIO &fioImg1, FEATUREIO &fioImg2,
			 FEATUREIO &fioOut, FEATUREIO *pfioVarr1, FEATUREIO *pfioVarr2, int iBlockRows, int iBlockCols,
			 float fScale, const char *pcName)
{
	// The box stays one position short of image 2's last row and column,
	// so it needs one more of each than it has positions; a box of one
	// position has no entropy to normalise (ln 1 = 0).
	bool bValid = singleFeatureImage(fioImg1, 1, 1) && singleFeatureImage(fioImg2, 1, 1) &&
				  singleFeatureImage(fioOut, fioImg1.y, fioImg1.x) && iBlockRows >= 1 && iBlockCols >= 1 &&
				  iSearchRows >= 1 && iSearchCols >= 1 && (long long)iSearchRows * iSearchCols >= 2 &&
				  iSearchRows <= fioImg2.y - 1 && iSearchCols <= fioImg2.x - 1 && 4LL * fioImg1.x <= INT_MAX &&
				  4LL * fioImg2.x <= INT_MAX;
	// The two variance images come as a pair: pfioVarr2 is dereferenced whenever pfioVarr1 is
	// given.
	if (pfioVarr1)
		bValid = bValid && singleFeatureImage(*pfioVarr1, fioImg1.y, fioImg1.x) &&
				 singleFeatureImage(*pfioVarr2, fioImg2.y, fioImg2.x);
	if (!bValid)
	{
		printf("Error: %s(): images, output, variances, block or search box do not fit.\n", pcName);
		return 0;
	}
	const float fNorm = eolBoxScale(iSearchRows, iSearchCols);
	// This happens before any pixel is read, so the output must not share its values with an
	// input. Pixels skipped below, at the border or with variance 0, keep this 1.
	fioSet(fioOut, 1.0f);
	PpImage ppImg2, ppBlock;
	fioimgInitReference(ppImg2, fioImg2);
	const int X1 = fioImg1.x;
	// A block of 5 rows in an image of 5 leaves only i = 2; in an image of 4 the loop is empty,
	// the output stays 1 and the result is still 1.
	for (int i = iBlockRows / 2; i < fioImg1.y - iBlockRows / 2; i++)
	{
		// The limit y - 1 is what holds the box off the last row: with 100 rows and a box of 10,
		// r0 is at most 89 and the last position row 98.
		const int r0 = hfWindowStart(iRowOffset + i, iSearchRows, fioImg2.y - 1);
		printf("row: %2.2d\n", i);
		for (int j = iBlockCols / 2; j < X1 - iBlockCols / 2; j++)
		{
			const int c0 = hfWindowStart(iColOffset + j, iSearchCols, fioImg2.x - 1);
			float fSqrtVarr = 0.0f;
			if (pfioVarr1)
			{
				const float fVarr1 = pfioVarr1->pfVectors[(long long)i * pfioVarr1->x + j];
				if (fVarr1 == 0.0f)
					continue;
				fSqrtVarr = (float)sqrt((double)fVarr1);
			}
			const float *pfTopLeft = fioImg1.pfVectors + (long long)(i - iBlockRows / 2) * X1 + (j - iBlockCols / 2);
			// A view into image 1 without a copy: the row step is that of the whole image, 4 * X1
			// bytes, so that each block row starts below the one before it.
			ppBlock.InitializeSubImage(iBlockRows, iBlockCols, 4 * X1, 32, (const unsigned char *)pfTopLeft);
			float fEol;
			if (pfioVarr1)
			{
				const NccCost cost{NccAt{ppBlock, ppImg2, fSqrtVarr, *pfioVarr2}, true, fScale};
				fEol = boxEol<false>(r0, c0, iSearchRows, iSearchCols, cost, fScale);
			}
			else
				fEol = boxEol<false>(r0, c0, iSearchRows, iSearchCols, SsdCost{ppBlock, ppImg2, fScale}, fScale);
			// Dividing by ln of the box size makes a flat box 1 whatever its size: two equal costs
			// give ln 2 / ln 2.
			fioOut.pfVectors[(long long)i * fioOut.x + j] = fEol * fNorm;
		}
	}
	return 1;
}

} // namespace

float calculate_eol_sums_ncc(const int &iRow, const int &iCol, const int &iRows, const int &iCols,
							 const PpImage &ppBlock, const PpImage &ppImg2, const float &fSqrtVarr,
							 const FEATUREIO &fioVarr2, const float &fScale)
{
	return nccBox<false>(iRow, iCol, iRows, iCols, ppBlock, ppImg2, fSqrtVarr, fioVarr2, fScale,
						 "calculate_eol_sums_ncc");
}

float calculate_eol_sums_ncc_robust(const int &iRow, const int &iCol, const int &iRows, const int &iCols,
									const PpImage &ppBlock, const PpImage &ppImg2, const float &fSqrtVarr,
									const FEATUREIO &fioVarr2, const float &fScale)
{
	return nccBox<true>(iRow, iCol, iRows, iCols, ppBlock, ppImg2, fSqrtVarr, fioVarr2, fScale,
						"calculate_eol_sums_ncc_robust");
}

float calculate_eol_ncc_standard(const int &iRow, const int &iCol, const int &iRows, const int &iCols,
								 const PpImage &ppBlock, const PpImage &ppImg2, const float &fSqrtVarr,
								 const FEATUREIO &fioVarr2, const float &fScale)
{
	if (!nccArgsValid(iRow, iCol, iRows, iCols, ppBlock, ppImg2, fioVarr2, "calculate_eol_ncc_standard"))
		return NOT_A_NUMBER;
	const NccAt ncc{ppBlock, ppImg2, fSqrtVarr, fioVarr2};
	// The weights are needed again once their sum is known: each costs a
	// block correlation, so they are kept rather than formed twice.
	std::vector<double> vecW((size_t)iRows * iCols);
	double dT = 0.0;
	size_t k = 0;
	for (int r = iRow; r < iRow + iRows; r++)
		for (int c = iCol; c < iCol + iCols; c++)
		{
			double dNcc;
			const double dCost = ncc(r, c, dNcc) ? (1.0 - dNcc) * fScale : FLAT_COST_STANDARD;
			// Costs alone are not kept: p ln p needs the weight and the total T, which is complete
			// only after this loop.
			vecW[k] = exp(-dCost);
			dT += vecW[k++];
		}
	double dSum = 0.0;
	for (double w : vecW)
	{
		// With no weight anywhere (T = 0) every p is 0 / 0, not a number,
		// and so is the result.
		const double p = w / dT;
		// Skips 0 * log(0), which would be a NaN. A p that is itself a NaN passes the test, and
		// that is how T = 0 reaches the result.
		if (p != 0.0)
			dSum += p * log(p);
	}
	// Not negated: two equal weights give 2 * 0.5 * ln 0.5 = -0.693, where the one-pass form gives
	// +0.693.
	return (float)dSum;
}

float calculate_eol_sums_ssd(const int &iRow, const int &iCol, const int &iRows, const int &iCols,
							 const PpImage &ppBlock, const PpImage &ppImg2, const float &fScale)
{
	return ssdBox<false>(iRow, iCol, iRows, iCols, ppBlock, ppImg2, fScale, "calculate_eol_sums_ssd");
}

float calculate_eol_sums_ssd_robust(const int &iRow, const int &iCol, const int &iRows, const int &iCols,
									const PpImage &ppBlock, const PpImage &ppImg2, const float &fScale)
{
	return ssdBox<true>(iRow, iCol, iRows, iCols, ppBlock, ppImg2, fScale, "calculate_eol_sums_ssd_robust");
}

int calculate_eol_image_ncc(const int &iRowOffset, const int &iColOffset, const int &iSearchRows,
							const int &iSearchCols, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut,
							FEATUREIO &fioVarr1, FEATUREIO &fioVarr2, const int &iBlockRows, const int &iBlockCols,
							const float &fScale)
{
	return eolImage(iRowOffset, iColOffset, iSearchRows, iSearchCols, fioImg1, fioImg2, fioOut, &fioVarr1, &fioVarr2,
					iBlockRows, iBlockCols, fScale, "calculate_eol_image_ncc");
}

int calculate_eol_image_ssd(const int &iRowOffset, const int &iColOffset, const int &iSearchRows,
							const int &iSearchCols, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut,
							const int &iBlockRows, const int &iBlockCols, const float &fScale)
{
	// Null variances select the SSD cost in the driver and switch off the test for flat pixels.
	return eolImage(iRowOffset, iColOffset, iSearchRows, iSearchCols, fioImg1, fioImg2, fioOut, 0, 0, iBlockRows,
					iBlockCols, fScale, "calculate_eol_image_ssd");
}
