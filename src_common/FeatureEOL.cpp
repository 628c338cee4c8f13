/*
 * Scores how sharply a feature vector is located in a search box of a second image, for one vector
 * or for every pixel of a first image. The public functions pick the exponential or the robust
 * weight through a template flag. Both paths check their arguments before boxEol, which does no
 * checks itself, accumulates the two sums that eolFromSums turns into the score. The image
 * functions also divide by the logarithm of the box size.
 */
#include "FeatureEOL.h"

#include <math.h>
#include <stdio.h>

#include <limits>

#include "HistogramFeatures.h"

float vector_sqr_distance_varr(const float *pf1, const float *pf2, int iLength, const float *pfWeights)
{
	float fSum = 0.0f;
	for (int i = 0; i < iLength; i++)
	{
		const float fDiff = pf1[i] - pf2[i];
		fSum += fDiff * fDiff * pfWeights[i];
	}
	return fSum;
}

// For the exponential weight, p = w / T and ln w = -d, so the entropy -sum(p ln p) becomes ln T +
// sum(w d) / T, and one pass over the box is enough. Two positions with d = 0 give T = 2, S = 0
// and the result ln 2.
float eolFromSums(float fT, float fS) { return (float)(log((double)fT) + (double)(fS / fT)); }

// Multiplying in float keeps large sides from overflowing an int. With this factor, two equally
// likely positions score ln 2 / ln 2 = 1.
float eolBoxScale(int iRows, int iCols) { return (float)(1.0 / log((double)((float)iRows * (float)iCols))); }

namespace
{

const float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();

// Image 2 of the feature-vector EOL: data and one weight per feature.
bool weightedImage(const FEATUREIO &fio) { return hfImageHolds(fio, 1, 1) && fio.pfVarrs; }

// The box sums over positions already known to lie inside image 2.
template <bool bRobust>
float boxEol(int iRow, int iCol, int iRows, int iCols, const float *pfVector, const FEATUREIO &fioImg2, float fT)
{
	const int F = fioImg2.iFeaturesPerVector;
	float fSumW = 0.0f, fSumS = 0.0f;
	for (int r = iRow; r < iRow + iRows; r++)
	{
		// Widened before multiplying, so that the offset of a large image does not overflow an
		// int.
		const float *pfPixel = fioImg2.pfVectors + ((long long)r * fioImg2.x + iCol) * F;
		for (int c = 0; c < iCols; c++, pfPixel += F)
		{
			const float d = vector_sqr_distance_varr(pfVector, pfPixel, F, fioImg2.pfVarrs);
			if (bRobust)
			{
				// Falls off slowly with distance: 1 at d = 0, 0.5 at d = fT and 0.25 at d = 3 fT.
				const float w = fT / (fT + d);
				fSumW += w;
				fSumS += w * (float)log((double)w);
			}
			else
			{
				// Underflows to 0 in float for a large distance such as d = 200; such a position
				// adds nothing to either sum.
				const float w = (float)exp(-(double)d);
				fSumW += w;
				fSumS += w * d;
			}
		}
	}
	return eolFromSums(fSumW, fSumS);
}

template <bool bRobust> float checkedBoxEol(int iRow, int iCol, int iRows, int iCols, const float *pfVector,
											FEATUREIO &fioImg2, float fT, const char *pcName)
{
	// The subtraction comes after the tests for negative starts, so it cannot overflow, whereas
	// iRow + iRows could.
	if (!pfVector || !weightedImage(fioImg2) || iRows < 1 || iCols < 1 || iRow < 0 || iCol < 0 ||
		iRows > fioImg2.y - iRow || iCols > fioImg2.x - iCol)
	{
		printf("Error: %s(): the search box does not lie inside the second image.\n", pcName);
		return NOT_A_NUMBER;
	}
	return boxEol<bRobust>(iRow, iCol, iRows, iCols, pfVector, fioImg2, fT);
}

template <bool bRobust> int eolImage(int iRowOffset, int iColOffset, int iSearchRows, int iSearchCols,
									 FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut, float fT,
									 const char *pcName)
{
	// A box of one position has no entropy to normalise (ln 1 = 0), and one
	// larger than image 2 cannot be held inside it.
	const bool bValid = hfImageHolds(fioImg1, 1, 1) && weightedImage(fioImg2) &&
						fioImg1.iFeaturesPerVector == fioImg2.iFeaturesPerVector &&
						hfImageHolds(fioOut, fioImg1.y, fioImg1.x) && iSearchRows >= 1 && iSearchCols >= 1 &&
						(long long)iSearchRows * iSearchCols >= 2 && iSearchRows <= fioImg2.y &&
						iSearchCols <= fioImg2.x;
	if (!bValid)
	{
		printf("Error: %s(): images, output or search box do not fit.\n", pcName);
		return 0;
	}
	// One factor serves every pixel, because the box keeps its full size at the borders of image 2
	// and is moved instead of cut.
	const float fScale = eolBoxScale(iSearchRows, iSearchCols);
	const int F = fioImg1.iFeaturesPerVector;
	for (int i = 0; i < fioImg1.y; i++)
	{
		const int r0 = hfWindowStart(iRowOffset + i, iSearchRows, fioImg2.y);
		for (int j = 0; j < fioImg1.x; j++)
		{
			const int c0 = hfWindowStart(iColOffset + j, iSearchCols, fioImg2.x);
			const float *pfVector = fioImg1.pfVectors + ((long long)i * fioImg1.x + j) * F;
			const float fEol = boxEol<bRobust>(r0, c0, iSearchRows, iSearchCols, pfVector, fioImg2, fT);
			// The row stride is the output's own width, which may exceed that of image 1; values
			// beyond image 1's area are left as they were.
			fioOut.pfVectors[(long long)i * fioOut.x + j] = fEol * fScale;
		}
	}
	return 1;
}

} // namespace

float calc_eol_pixel_sums(const int &iRow, const int &iCol, const int &iRows, const int &iCols, const float *pfVector,
						  FEATUREIO &fioImg2)
{
	// The 0.0f only fills the threshold parameter, which the exponential branch does not read.
	return checkedBoxEol<false>(iRow, iCol, iRows, iCols, pfVector, fioImg2, 0.0f, "calc_eol_pixel_sums");
}

float calc_eol_pixel_sums_robust(const int &iRow, const int &iCol, const int &iRows, const int &iCols,
								 const float *pfVector, FEATUREIO &fioImg2, const float &fT)
{
	return checkedBoxEol<true>(iRow, iCol, iRows, iCols, pfVector, fioImg2, fT, "calc_eol_pixel_sums_robust");
}

int calculate_eol_image(const int &iRowOffset, const int &iColOffset, const int &iSearchRows, const int &iSearchCols,
						FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut)
{
	return eolImage<false>(iRowOffset, iColOffset, iSearchRows, iSearchCols, fioImg1, fioImg2, fioOut, 0.0f,
						   "calculate_eol_image");
}

int calculate_eol_image_robust(const int &iRowOffset, const int &iColOffset, const int &iSearchRows,
							   const int &iSearchCols, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut,
							   const float &fT)
{
	return eolImage<true>(iRowOffset, iColOffset, iSearchRows, iSearchCols, fioImg1, fioImg2, fioOut, fT,
						  "calculate_eol_image_robust");
}
