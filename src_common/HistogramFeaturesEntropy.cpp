// Entropy images of probability-vector images: the vectors of a window are
// summed into a soft histogram (no thresholds) and turned into its entropy,
// the information of the location within the window, the entropy rate
// between neighbours, or the mutual information with a fixed window of a
// second image.

#include "HistogramFeatures.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace
{

int entropyArgsValid(int iWindowRows, int iWindowCols, const FEATUREIO &fioImg, const FEATUREIO &fioOut,
					 const char *pcName)
{
	if (!hfImageHolds(fioImg, 1, 1) || iWindowRows < 1 || iWindowCols < 1 || iWindowRows > fioImg.y ||
		iWindowCols > fioImg.x || !hfImageHolds(fioOut, fioImg.y, fioImg.x))
	{
		printf("Error: %s(): image, window of %d x %d and output do not fit.\n", pcName, iWindowRows, iWindowCols);
		return 0;
	}
	return 1;
}

// Calls f(offset k, vector) for the window's pixels in window order, the
// window's first vector at pfCorner.
template <class F>
void forWindow(const float *pfCorner, const FEATUREIO &fioImg, int iWindowRows, int iWindowCols, F f)
{
	const int K = fioImg.iFeaturesPerVector;
	for (int i = 0, k = 0; i < iWindowRows; i++)
	{
		const float *pf = pfCorner + (long long)i * fioImg.x * K;
		for (int j = 0; j < iWindowCols; j++, k++)
			f(k, pf + (long long)j * K);
	}
}

// Sum of the window's vectors, cell by cell in window order.
void windowSum(const float *pfCorner, const FEATUREIO &fioImg, int iWindowRows, int iWindowCols, float *pfHist)
{
	const int K = fioImg.iFeaturesPerVector;
	std::fill(pfHist, pfHist + K, 0.0f);
	forWindow(pfCorner, fioImg, iWindowRows, iWindowCols, [&](int, const float *v) {
		for (int a = 0; a < K; a++)
			pfHist[a] += v[a];
	});
}

// Every pixel of the image, "Row: %d" per row: output = score(first vector
// of the pixel's window).
template <class Score>
void everyPixel(int iWindowRows, int iWindowCols, const FEATUREIO &fioImg, FEATUREIO &fioOut, Score score)
{
	for (int r = 0; r < fioImg.y; r++)
	{
		printf("Row: %d\n", r);
		for (int c = 0; c < fioImg.x; c++)
			fioOut.pfVectors[(long long)r * fioOut.x + c] =
				score(hfWindowCorner(fioImg, r, c, iWindowRows, iWindowCols));
	}
}

} // namespace

int hfGenerateProbHistogramEntropyImage(int iWindowRows, int iWindowCols, FEATUREIO &fioImg, FEATUREIO &fioOut,
										PpImage &ppMask)
{
	const char *pcName = "hfGenerateProbHistogramEntropyImage";
	if (!entropyArgsValid(iWindowRows, iWindowCols, fioImg, fioOut, pcName))
		return 0;
	if (!hfByteImageCovers(ppMask, iWindowRows, iWindowCols))
	{
		printf("Error: %s(): mask is not an 8-bit image of at least the window's %d x %d pixels.\n", pcName,
			   iWindowRows, iWindowCols);
		return 0;
	}
	// The window offsets the mask lets through, as steps in pixels.
	const int K = fioImg.iFeaturesPerVector;
	std::vector<long long> vecOffsets;
	for (int i = 0; i < iWindowRows; i++)
		for (int j = 0; j < iWindowCols; j++)
			if (ppMask.ImageRow(i)[j])
				vecOffsets.push_back(((long long)i * fioImg.x + j) * K);
	std::vector<float> vecHist(K);
	everyPixel(iWindowRows, iWindowCols, fioImg, fioOut, [&](const float *pfCorner) {
		float *pfHist = vecHist.data();
		std::fill(pfHist, pfHist + K, 0.0f);
		for (long long iOffset : vecOffsets)
		{
			const float *v = pfCorner + iOffset;
			for (int a = 0; a < K; a++)
				pfHist[a] += v[a];
		}
		// Nothing of positive weight let through: no distribution, 0.
		return hfNormalizeTable(pfHist, K) ? hfTableEntropy(pfHist, K, 1.0f) : 0.0f;
	});
	return 1;
}

int hfGenerateProbHistogramLocationEntropyImage(int iWindowRows, int iWindowCols, FEATUREIO &fioImg,
												FEATUREIO &fioOut)
{
	if (!entropyArgsValid(iWindowRows, iWindowCols, fioImg, fioOut, "hfGenerateProbHistogramLocationEntropyImage"))
		return 0;
	const int K = fioImg.iFeaturesPerVector;
	const float N = (float)(iWindowRows * iWindowCols);
	// A pixel's own entropy is the same in every window holding it.
	const long long iPixels = (long long)fioImg.x * fioImg.y;
	std::vector<float> vecOwn(iPixels);
	for (long long k = 0; k < iPixels; k++)
		vecOwn[k] = hfTableEntropy(fioImg.pfVectors + k * K, K, 1.0f);
	std::vector<float> vecHist(K);
	everyPixel(iWindowRows, iWindowCols, fioImg, fioOut, [&](const float *pfCorner) {
		windowSum(pfCorner, fioImg, iWindowRows, iWindowCols, vecHist.data());
		const float *pfOwn = vecOwn.data() + (pfCorner - fioImg.pfVectors) / K;
		float fOwn = 0.0f;
		for (int i = 0; i < iWindowRows; i++)
			for (int j = 0; j < iWindowCols; j++)
				fOwn += pfOwn[(long long)i * fioImg.x + j];
		return hfTableEntropy(vecHist.data(), K, N) - fOwn / N;
	});
	return 1;
}

int hfGenerateProbHistogramEntropyRateImage(int iWindowRows, int iWindowCols, FEATUREIO &fioImg, FEATUREIO &fioOut)
{
	const char *pcName = "hfGenerateProbHistogramEntropyRateImage";
	if (!entropyArgsValid(iWindowRows, iWindowCols, fioImg, fioOut, pcName))
		return 0;
	const int K = fioImg.iFeaturesPerVector;
	if ((long long)K * K > FIO_MAX_ELEMENTS)
	{
		printf("Error: %s(): too many labels.\n", pcName);
		return 0;
	}
	const float N = (float)(iWindowRows * iWindowCols);
	const long long iRowStep = (long long)fioImg.x * K;
	std::vector<float> vecHist(K), vecT((size_t)K * K);
	everyPixel(iWindowRows, iWindowCols, fioImg, fioOut, [&](const float *pfCorner) {
		windowSum(pfCorner, fioImg, iWindowRows, iWindowCols, vecHist.data());
		// Co-occurrence T of each pixel v with its right and lower
		// neighbour u inside the window: u[a] * v[b] into (a, b) and (b, a).
		float *pfT = vecT.data();
		std::fill(vecT.begin(), vecT.end(), 0.0f);
		forWindow(pfCorner, fioImg, iWindowRows, iWindowCols, [&](int k, const float *v) {
			if (k % iWindowCols + 1 < iWindowCols)
				hfAddSymmetricPair(pfT, v + K, v, K);
			if (k / iWindowCols + 1 < iWindowRows)
				hfAddSymmetricPair(pfT, v + iRowStep, v, K);
		});
		hfMirrorUpper(pfT, K);
		float fRate = 0.0f;
		for (int a = 0; a < K; a++)
		{
			if (!(vecHist[a] > 0.0f))
				continue;
			const float pa = vecHist[a] / N;
			const float *pfRow = pfT + (size_t)a * K;
			float fRow = 0.0f;
			for (int b = 0; b < K; b++)
				fRow += pfRow[b];
			for (int b = 0; b < K; b++)
				if (pfRow[b] > 0.0f)
				{
					const float q = pfRow[b] / fRow;
					fRate -= (double)(pa * q) * log((double)q);
				}
		}
		return fRate;
	});
	return 1;
}

int hfGenerateLabelHistogramEntropyImage(int iWindowRows, int iWindowCols, FEATUREIO &fioImg, FEATUREIO &fioOut)
{
	if (!entropyArgsValid(iWindowRows, iWindowCols, fioImg, fioOut, "hfGenerateLabelHistogramEntropyImage"))
		return 0;
	const int K = fioImg.iFeaturesPerVector;
	const float N = (float)(iWindowRows * iWindowCols);
	std::vector<float> vecHist(K);
	everyPixel(iWindowRows, iWindowCols, fioImg, fioOut, [&](const float *pfCorner) {
		windowSum(pfCorner, fioImg, iWindowRows, iWindowCols, vecHist.data());
		return hfTableEntropy(vecHist.data(), K, N);
	});
	return 1;
}

int hfGenerateLabelMILikelihoodImage(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1,
									 FEATUREIO &fioImg2, FEATUREIO &fioOut)
{
	if (!hfSoftArgsValid(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2, &fioOut,
						 "hfGenerateLabelMILikelihoodImage"))
		return 0;
	HfSoftWindow win(fioImg1.iFeaturesPerVector);
	hfSoftWindowOf(win, fioImg1, hfWindowStart(iRow, iWindowRows, fioImg1.y),
				   hfWindowStart(iCol, iWindowCols, fioImg1.x), iWindowRows, iWindowCols, fioImg2.x, 0);
	const int K1 = win.bins(), K2 = fioImg2.iFeaturesPerVector;
	const long long iCells = (long long)K1 * K2;
	const float N = (float)(iWindowRows * iWindowCols);
	std::vector<float> vecMarg1(K1), vecMarg2(K2), vecJoint(iCells);
	win.firstMarginal(vecMarg1.data());
	const float fH1 = hfTableEntropy(vecMarg1.data(), K1, N);
	everyPixel(iWindowRows, iWindowCols, fioImg2, fioOut, [&](const float *pfCorner2) {
		std::fill(vecMarg2.begin(), vecMarg2.end(), 0.0f);
		std::fill(vecJoint.begin(), vecJoint.end(), 0.0f);
		win.accumulate(pfCorner2, K2, vecMarg2.data(), vecJoint.data());
		return (fH1 + hfTableEntropy(vecMarg2.data(), K2, N)) - hfTableEntropy(vecJoint.data(), iCells, N);
	});
	return 1;
}
