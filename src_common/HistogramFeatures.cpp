// Histogram layer of the likelihood-image module: entropy of a histogram,
// bins among thresholds, window histograms, window quantisers and the
// threshold-image drivers.

#include "HistogramFeatures.h"

#include <assert.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "FileStreams.h"

// ---------------------------------------------------------------------------
// Shared helpers.

int hfWindowStart(int iCentre, int iSize, int iExtent)
{
	assert(iSize >= 1 && iSize <= iExtent);
	int iStart = iCentre - iSize / 2;
	if (iStart < 0)
		iStart = 0;
	else if (iStart + iSize > iExtent)
		iStart = iExtent - iSize;
	return iStart;
}

int hfImageHolds(const FEATUREIO &fio, int iRows, int iCols)
{
	return fio.pfVectors && fio.iFeaturesPerVector >= 1 && fio.z >= 1 && fio.t >= 1 && fio.y >= iRows &&
		   fio.x >= iCols && fio.y >= 1 && fio.x >= 1;
}

int hfThresholdImageFits(const FEATUREIO &fioThr, int iRows, int iCols)
{
	if (fioThr.x != iCols || fioThr.y != iRows || fioThr.iFeaturesPerVector < 0)
		return 0;
	return fioThr.iFeaturesPerVector == 0 || fioThr.pfVectors;
}

HfPLogPTerms::HfPLogPTerms(long long iTotal) : m_iTotal(iTotal), m_iTabulated(-1), m_pdTerms(0)
{
	// A table pays off once it is read more often than it has entries; past
	// this size the terms are formed on demand.
	const long long iLimit = 1 << 20;
	if (iTotal >= 0 && iTotal <= iLimit)
	{
		m_pdTerms = new double[iTotal + 1];
		for (long long c = 0; c <= iTotal; c++)
			m_pdTerms[c] = compute(c);
		m_iTabulated = iTotal;
	}
}

HfPLogPTerms::~HfPLogPTerms() { delete[] m_pdTerms; }

double HfPLogPTerms::compute(long long c) const
{
	float p = (float)c / (float)m_iTotal;
	if (!(p > 0.0f))
		return 0.0;
	return (double)p * log((double)p);
}

void hfInitCountLogTable(float *pfTable, int iMax)
{
	if (iMax < 0)
		return;
	pfTable[0] = 0.0f;
	for (int i = 1; i <= iMax; i++)
		pfTable[i] = (float)((double)i * log((double)i));
}

void hfSearchRange(int iCentre, int iSearch, int iHalf, int iExtent, long long &iLo, long long &iHi)
{
	const long long iBox = iSearch / 2;
	iLo = std::max((long long)iCentre - iBox, (long long)iHalf);
	iHi = std::min((long long)iCentre + iBox, (long long)iExtent - 1 - iHalf);
}

int hfNormalizeTable(float *pfCells, long long iCells)
{
	float fNorm = 0.0f;
	for (long long i = 0; i < iCells; i++)
		fNorm += pfCells[i];
	if (!(fNorm > 0.0f))
		return 0;
	const float fScale = 1.0f / fNorm;
	for (long long i = 0; i < iCells; i++)
		pfCells[i] *= fScale;
	return 1;
}

float hfTableEntropy(const float *pfCells, long long iCells, float fTotal)
{
	float fEntropy = 0.0f;
	for (long long i = 0; i < iCells; i++)
	{
		const float p = pfCells[i] / fTotal;
		if (p > 0.0f)
			fEntropy -= (double)p * log((double)p);
	}
	return fEntropy;
}

void hfAddSymmetricPair(float *pfT, const float *pfX, const float *pfY, int n)
{
	for (int s = 0; s < n; s++)
	{
		float *pfRow = pfT + (long long)s * n;
		const float xs = pfX[s], ys = pfY[s];
		for (int t = s; t < n; t++)
			pfRow[t] = (pfRow[t] + xs * pfY[t]) + pfX[t] * ys;
	}
}

void hfMirrorUpper(float *pfT, int n)
{
	for (int s = 1; s < n; s++)
		for (int t = 0; t < s; t++)
			pfT[(long long)s * n + t] = pfT[(long long)t * n + s];
}

// ---------------------------------------------------------------------------
// Entropy and bins.

float computeEntropy(int n, const float *pfHist)
{
	if (n <= 0)
		return 0.0f;
	assert(pfHist);
	float fSum = 0.0f;
	for (int i = 0; i < n; i++)
		fSum += pfHist[i];
	if (fSum < 0.0f)
		return (float)log((double)n);
	// A zero sum (all zero, or cells cancelling out) has nothing to normalise.
	if (fSum == 0.0f)
		return 0.0f;
	float fScale = 1.0f / fSum;
	float fEntropy = 0.0f;
	for (int i = 0; i < n; i++)
	{
		if (pfHist[i] > 0.0f)
		{
			float p = pfHist[i] * fScale;
			fEntropy = (float)((double)fEntropy - (double)p * log((double)p));
		}
	}
	return fEntropy;
}

int hfHistogramBin(float fValue, const float *pfRanges, int iRanges)
{
	if (iRanges <= 0 || fValue < pfRanges[0])
		return 0;
	for (int i = 1; i < iRanges; i++)
	{
		if (pfRanges[i - 1] <= fValue && fValue < pfRanges[i])
			return i;
	}
	// A number that reaches here is at or above the last threshold, even with
	// unsorted thresholds, unless a threshold is not a number (a window of such
	// values can give one); a value that is not a number matches no bin. Both
	// are kept in the top bin.
	return iRanges;
}

void hfGenerateHistogram(const float *pfValues, int iValues, const float *pfRanges, int iRanges, float *pfHist)
{
	if (iRanges < 0)
		return;
	for (int i = 0; i <= iRanges; i++)
		pfHist[i] = 0.0f;
	for (int i = 0; i < iValues; i++)
		pfHist[hfHistogramBin(pfValues[i], pfRanges, iRanges)] += 1.0f;
}

// ---------------------------------------------------------------------------
// Window histograms between the window's own minimum and maximum.

namespace
{

// Bin of the quotient (v - min) / width: truncated, the maximum (quotient
// iBins) into the last bin. A zero width (a window of equal values) or a value
// that is not a number gives a quotient that is not a number: bin 0, where a
// value equal to the minimum lands for every positive width.
inline int binOfQuotient(float fQuotient, int iBins)
{
	if (!(fQuotient >= 0.0f))
		return 0;
	if (fQuotient >= (float)iBins)
		return iBins - 1;
	int iBin = (int)fQuotient;
	return iBin < iBins ? iBin : iBins - 1;
}

int windowInside(int iRow, int iCol, int iRows, int iCols, int iImageRows, int iImageCols)
{
	return iRows >= 1 && iCols >= 1 && iRow >= 0 && iCol >= 0 && iRow <= iImageRows - iRows &&
		   iCol <= iImageCols - iCols;
}

int windowInside(const FEATUREIO &fioImg, int iRow, int iCol, int iRows, int iCols)
{
	return hfImageHolds(fioImg, 1, 1) && windowInside(iRow, iCol, iRows, iCols, fioImg.y, fioImg.x);
}

int windowInside(const PpImage &ppImg, int iRow, int iCol, int iRows, int iCols)
{
	return ppImg.m_pData && ppImg.BitsPerPixel() == 8 && ppImg.Cols() <= ppImg.RowInc() &&
		   windowInside(iRow, iCol, iRows, iCols, ppImg.Rows(), ppImg.Cols());
}

// Smallest and largest value of a window inside the image, in window order.
void windowMinMax(const FEATUREIO &fioImg, int iRow, int iCol, int iRows, int iCols, float &fMin, float &fMax)
{
	fMin = fMax = fioImg.pfVectors[(long long)iRow * fioImg.x + iCol];
	for (int i = 0; i < iRows; i++)
	{
		const float *pf = fioImg.pfVectors + (long long)(iRow + i) * fioImg.x + iCol;
		for (int j = 0; j < iCols; j++)
		{
			if (pf[j] < fMin)
				fMin = pf[j];
			if (pf[j] > fMax)
				fMax = pf[j];
		}
	}
}

} // namespace

int hfByteImageCovers(const PpImage &ppImg, int iRows, int iCols) { return windowInside(ppImg, 0, 0, iRows, iCols); }

void hfGenerateHistogramFeatureVectorFloat(FEATUREIO &fioImg, int iRow, int iCol, int iRows, int iCols, int iBins,
										   float *pfOut)
{
	if (iBins <= 0)
		return;
	for (int i = 0; i < iBins; i++)
		pfOut[i] = 0.0f;
	if (!windowInside(fioImg, iRow, iCol, iRows, iCols))
		return;
	float fMin, fMax;
	windowMinMax(fioImg, iRow, iCol, iRows, iCols, fMin, fMax);
	const float *pfFirst = fioImg.pfVectors + (long long)iRow * fioImg.x + iCol;
	float fWidth = (fMax - fMin) / iBins;
	for (int r = 0; r < iRows; r++)
	{
		const float *pf = pfFirst + (long long)r * fioImg.x;
		for (int c = 0; c < iCols; c++)
			pfOut[binOfQuotient((pf[c] - fMin) / fWidth, iBins)] += 1.0f;
	}
}

void hfGenerateHistogramFeatureVectorChar(PpImage &ppImg, int iRow, int iCol, int iRows, int iCols, int iBins,
										  float *pfOut)
{
	if (iBins <= 0)
		return;
	for (int i = 0; i < iBins; i++)
		pfOut[i] = 0.0f;
	if (!windowInside(ppImg, iRow, iCol, iRows, iCols))
		return;
	int iMin = 256;
	int iMax = -1;
	for (int r = iRow; r < iRow + iRows; r++)
	{
		const unsigned char *puc = ppImg.ImageRow(r);
		for (int c = iCol; c < iCol + iCols; c++)
		{
			if (puc[c] < iMin)
				iMin = puc[c];
			if (puc[c] > iMax)
				iMax = puc[c];
		}
	}
	float fWidth = (float)(iMax - iMin) / (float)iBins;
	for (int r = iRow; r < iRow + iRows; r++)
	{
		const unsigned char *puc = ppImg.ImageRow(r);
		for (int c = iCol; c < iCol + iCols; c++)
			pfOut[binOfQuotient((float)(puc[c] - iMin) / fWidth, iBins)] += 1.0f;
	}
}

namespace
{

// Output vectors of iBins floats for every pixel of an image of iRows x
// iCols: checks shared by the two feature-image drivers.
int featureOutputFits(const FEATUREIO &fioOut, int iRows, int iCols, int iWindowRows, int iWindowCols,
					  const char *pcName)
{
	if (iWindowRows < 1 || iWindowCols < 1 || iWindowRows > iRows || iWindowCols > iCols)
	{
		printf("Error: %s(): window of %d x %d does not fit the image of %d x %d.\n", pcName, iWindowRows,
			   iWindowCols, iRows, iCols);
		return 0;
	}
	if (!hfImageHolds(fioOut, iRows, iCols))
	{
		printf("Error: %s(): output smaller than the image.\n", pcName);
		return 0;
	}
	return 1;
}

} // namespace

int hfGenerateHistogramFeaturesFloat(FEATUREIO &fioImg, FEATUREIO &fioOut, int iWindowRows, int iWindowCols)
{
	if (!hfImageHolds(fioImg, 1, 1) ||
		!featureOutputFits(fioOut, fioImg.y, fioImg.x, iWindowRows, iWindowCols, "hfGenerateHistogramFeaturesFloat"))
		return 0;
	const int iBins = fioOut.iFeaturesPerVector;
	for (int r = 0; r < fioImg.y; r++)
	{
		int iRow = hfWindowStart(r, iWindowRows, fioImg.y);
		for (int c = 0; c < fioImg.x; c++)
		{
			int iCol = hfWindowStart(c, iWindowCols, fioImg.x);
			float *pfOut = fioOut.pfVectors + ((long long)r * fioOut.x + c) * iBins;
			hfGenerateHistogramFeatureVectorFloat(fioImg, iRow, iCol, iWindowRows, iWindowCols, iBins, pfOut);
		}
	}
	return 1;
}

int hfGenerateHistogramFeaturesChar(PpImage &ppImg, FEATUREIO &fioOut, int iWindowRows, int iWindowCols)
{
	if (!windowInside(ppImg, 0, 0, 1, 1))
	{
		printf("Error: hfGenerateHistogramFeaturesChar() needs an 8-bit image.\n");
		return 0;
	}
	const int iRows = ppImg.Rows();
	const int iCols = ppImg.Cols();
	if (!featureOutputFits(fioOut, iRows, iCols, iWindowRows, iWindowCols, "hfGenerateHistogramFeaturesChar"))
		return 0;
	const int iBins = fioOut.iFeaturesPerVector;
	for (int r = 0; r < iRows; r++)
	{
		int iRow = hfWindowStart(r, iWindowRows, iRows);
		for (int c = 0; c < iCols; c++)
		{
			int iCol = hfWindowStart(c, iWindowCols, iCols);
			float *pfOut = fioOut.pfVectors + ((long long)r * fioOut.x + c) * iBins;
			hfGenerateHistogramFeatureVectorChar(ppImg, iRow, iCol, iWindowRows, iWindowCols, iBins, pfOut);
		}
	}
	return 1;
}

// ---------------------------------------------------------------------------
// Window quantisers.

int sort_float(const void *pf1, const void *pf2)
{
	float f1 = *(const float *)pf1;
	float f2 = *(const float *)pf2;
	if (f1 < f2)
		return -1;
	if (f1 > f2)
		return 1;
	return 0;
}

float randf()
{
	float f = (float)((double)rand() / 2147483648.0);
	// The largest values of rand() round up to 1.0 in single precision.
	if (f >= 1.0f)
		f = std::nextafter(1.0f, 0.0f);
	return f;
}

namespace
{

int quantizerArgsValid(FEATUREIO &fioImg, int iRow, int iCol, int iRows, int iCols, int iRanges,
					   const float *pfRanges, const float *pfWork, int bNeedsWork)
{
	return iRanges >= 0 && (iRanges == 0 || pfRanges) && (!bNeedsWork || pfWork) &&
		   windowInside(fioImg, iRow, iCol, iRows, iCols);
}

// Copies the window row by row into pfWork and sorts it ascending; returns
// the value count. Numbers come out in the order sort_float gives them; values
// that are not numbers, which that comparison cannot order, go last, so the
// sort always sees a consistent order.
int copySortedWindow(FEATUREIO &fioImg, int iRow, int iCol, int iRows, int iCols, float *pfWork)
{
	for (int i = 0; i < iRows; i++)
		memcpy(pfWork + (long long)i * iCols, fioImg.pfVectors + (long long)(iRow + i) * fioImg.x + iCol,
			   sizeof(float) * iCols);
	const int n = iRows * iCols;
	std::sort(pfWork, pfWork + n, [](float a, float b) { return a < b || (b != b && a == a); });
	return n;
}

// n thresholds in equal steps of (max - min) / (n + 1) above min.
void equalSteps(float fMin, float fMax, int iRanges, float *pfRanges)
{
	if (iRanges <= 0)
		return;
	float fStep = (fMax - fMin) / (iRanges + 1);
	pfRanges[0] = fMin + fStep;
	for (int k = 1; k < iRanges; k++)
		pfRanges[k] = pfRanges[k - 1] + fStep;
}

} // namespace

void hfGenerateHistogramRangesUniformProbabilityVectorFloat(FEATUREIO &fioImg, int iRow, int iCol, int iRows, int iCols,
															 int iRanges, float *pfRanges, float *pfWork)
{
	if (!quantizerArgsValid(fioImg, iRow, iCol, iRows, iCols, iRanges, pfRanges, pfWork, 1))
		return;
	const long long n = copySortedWindow(fioImg, iRow, iCol, iRows, iCols, pfWork);
	for (int k = 0; k < iRanges; k++)
		pfRanges[k] = pfWork[((k + 1) * n) / (iRanges + 1)];
}

void hfGenerateHistogramRangesMSTVectorFloat(FEATUREIO &fioImg, int iRow, int iCol, int iRows, int iCols, int iRanges,
											 float *pfRanges, float *pfWork)
{
	hfGenerateHistogramRangesUniformProbabilityVectorFloat(fioImg, iRow, iCol, iRows, iCols, iRanges, pfRanges, pfWork);
}

void hfGenerateHistogramRangesUniformIntensityVectorFloat(FEATUREIO &fioImg, int iRow, int iCol, int iRows, int iCols,
														  int iRanges, float *pfRanges, float *)
{
	if (!quantizerArgsValid(fioImg, iRow, iCol, iRows, iCols, iRanges, pfRanges, 0, 0))
		return;
	float fMin, fMax;
	windowMinMax(fioImg, iRow, iCol, iRows, iCols, fMin, fMax);
	equalSteps(fMin, fMax, iRanges, pfRanges);
}

void hfGenerateHistogramRangesLloydMaxVectorFloat(FEATUREIO &fioImg, int iRow, int iCol, int iRows, int iCols,
												  int iRanges, float *pfRanges, float *pfWork)
{
	if (iRanges < 0 || iRanges > HF_LLOYD_MAX_RANGES)
	{
		printf("Error: more ranges than means in hfGenerateHistogramRangesLloydMaxVectorFloat()\n");
		return;
	}
	if (!quantizerArgsValid(fioImg, iRow, iCol, iRows, iCols, iRanges, pfRanges, pfWork, 1))
		return;
	const int N = copySortedWindow(fioImg, iRow, iCol, iRows, iCols, pfWork);
	const int K = iRanges + 1;
	float pfMean[HF_LLOYD_MAX_RANGES + 1];
	float pfSum[HF_LLOYD_MAX_RANGES + 1];
	int piCount[HF_LLOYD_MAX_RANGES + 1];
	int piBoundary[HF_LLOYD_MAX_RANGES + 1];
	const int iStep = N / K;
	for (int k = 0; k < K; k++)
		pfMean[k] = pfWork[iStep / 2 + k * iStep];

	float fError = 0.0f;
	for (int iSweep = 0; iSweep < HF_LLOYD_MAX_SWEEPS; iSweep++)
	{
		const float fErrorPrev = fError;
		// A cluster not opened in this sweep (fewer values than levels, or
		// means the values never come near) has no values: it keeps its mean
		// for the next sweep, and its boundary is past the last value.
		for (int k = 0; k < K; k++)
			piBoundary[k] = N;
		int k = 0;
		pfSum[0] = 0.0f;
		piCount[0] = 0;
		int j = 0;
		for (; j < N && k + 1 < K; j++)
		{
			const float v = pfWork[j];
			const float d0 = (v - pfMean[k]) * (v - pfMean[k]);
			const float d1 = (v - pfMean[k + 1]) * (v - pfMean[k + 1]);
			if (d0 < d1)
			{
				pfSum[k] += v;
				piCount[k]++;
			}
			else
			{
				piBoundary[k] = j;
				k++;
				pfSum[k] = v;
				piCount[k] = 1;
			}
		}
		for (; j < N; j++)
		{
			pfSum[k] += pfWork[j];
			piCount[k]++;
		}
		for (int m = 0; m <= k; m++)
		{
			// Only the first cluster can be opened empty (its first value went
			// straight to the next one): its mean is not a number, so later
			// sweeps send the first value on again.
			pfMean[m] = piCount[m] > 0 ? pfSum[m] / piCount[m] : std::numeric_limits<float>::quiet_NaN();
		}
		float fTotal = 0.0f;
		int m = 0;
		for (int i = 0; i < N; i++)
		{
			if (i == piBoundary[m] && m + 1 < K)
				m++;
			const float d = pfWork[i] - pfMean[m];
			fTotal += d * d;
		}
		fError = fTotal / N;
		if (fError == fErrorPrev)
			break;
	}
	// Threshold m is the smallest value of cluster m + 1; a cluster without
	// values puts its threshold at the largest value, as a window of one value
	// puts all of them.
	for (int m = 0; m < iRanges; m++)
		pfRanges[m] = pfWork[piBoundary[m] < N ? piBoundary[m] : N - 1];
}

void hfGenerateHistogramRangesGaussianNormalizedVectorFloat(FEATUREIO &fioImg, int iRow, int iCol, int iRows, int iCols,
															 int iRanges, float *pfRanges, float *pfWork)
{
	if (!quantizerArgsValid(fioImg, iRow, iCol, iRows, iCols, iRanges, pfRanges, pfWork, 1))
		return;
	float fSum = 0.0f;
	float fSumSqr = 0.0f;
	filestreams::OutputFile out("intensities.txt", "wt");
	FILE *outfile = out.get();
	for (int i = 0; i < iRows; i++)
	{
		const float *pf = fioImg.pfVectors + (long long)(iRow + i) * fioImg.x + iCol;
		for (int j = 0; j < iCols; j++)
		{
			if (outfile)
				fprintf(outfile, "%f\n", pf[j]);
			fSum += pf[j];
			fSumSqr += pf[j] * pf[j];
		}
	}
	out.close();
	const int N = iRows * iCols;
	const float fMean = fSum / N;
	const float fSd = (float)sqrt((double)((fSumSqr - fMean * fSum) / (N - 1)));
	const float fInvSd = 1.0f / fSd;
	for (int i = 0; i < iRows; i++)
	{
		const float *pf = fioImg.pfVectors + (long long)(iRow + i) * fioImg.x + iCol;
		for (int j = 0; j < iCols; j++)
			pfWork[i * iCols + j] = (pf[j] - fMean) * fInvSd;
	}
	float fMin, fMax;
	windowMinMax(fioImg, iRow, iCol, iRows, iCols, fMin, fMax);
	equalSteps(fMin, fMax, iRanges, pfRanges);
}

// ---------------------------------------------------------------------------
// Threshold images.

namespace
{

int thresholdImageArgsValid(FEATUREIO &fioImg, FEATUREIO &fioRanges, const char *pcName)
{
	if (!hfImageHolds(fioImg, 1, 1))
	{
		printf("Error: %s(): no image.\n", pcName);
		return 0;
	}
	if (!hfThresholdImageFits(fioRanges, fioImg.y, fioImg.x))
	{
		printf("Error: %s(): threshold image does not match the image.\n", pcName);
		return 0;
	}
	return 1;
}

} // namespace

int hfGenerateHistogramRangesImageFloat(FEATUREIO &fioImg, FEATUREIO &fioRanges, int iWindowRows, int iWindowCols,
										HF_QUANTIZER *pfQuantizer)
{
	if (!thresholdImageArgsValid(fioImg, fioRanges, "hfGenerateHistogramRangesImageFloat"))
		return 0;
	if (!pfQuantizer || iWindowRows < 1 || iWindowCols < 1 || iWindowRows > fioImg.y || iWindowCols > fioImg.x)
	{
		printf("Error: hfGenerateHistogramRangesImageFloat(): window of %d x %d does not fit the image of %d x %d.\n",
			   iWindowRows, iWindowCols, fioImg.y, fioImg.x);
		return 0;
	}
	const int n = fioRanges.iFeaturesPerVector;
	float *pfTempData = new float[(size_t)iWindowRows * iWindowCols];
	assert(pfTempData);
	for (int r = 0; r < fioImg.y; r++)
	{
		printf("quantize row %d\n", r);
		int iRow = hfWindowStart(r, iWindowRows, fioImg.y);
		for (int c = 0; c < fioImg.x; c++)
		{
			int iCol = hfWindowStart(c, iWindowCols, fioImg.x);
			float *pfRanges = n > 0 ? fioRanges.pfVectors + ((long long)r * fioRanges.x + c) * n : 0;
			pfQuantizer(fioImg, iRow, iCol, iWindowRows, iWindowCols, n, pfRanges, pfTempData);
		}
	}
	delete[] pfTempData;
	return 1;
}

int hfInitHistogramRangesUniformImageFloat(FEATUREIO &fioImg, FEATUREIO &fioRanges)
{
	if (!thresholdImageArgsValid(fioImg, fioRanges, "hfInitHistogramRangesUniformImageFloat"))
		return 0;
	const int n = fioRanges.iFeaturesPerVector;
	if (n == 0)
		return 1;
	float fMin, fMax;
	windowMinMax(fioImg, 0, 0, fioImg.y, fioImg.x, fMin, fMax);
	std::vector<float> vecRanges(n);
	equalSteps(fMin, fMax, n, vecRanges.data());
	const long long iPixels = (long long)fioRanges.x * fioRanges.y;
	for (long long i = 0; i < iPixels; i++)
		memcpy(fioRanges.pfVectors + i * n, vecRanges.data(), sizeof(float) * n);
	return 1;
}

int hfGenerateIntegralHistogramUniformImage(FEATUREIO &fioImg, FEATUREIO &fioRanges)
{
	return hfInitHistogramRangesUniformImageFloat(fioImg, fioRanges);
}
