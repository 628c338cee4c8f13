// Hard-binned mutual-information, joint-entropy and local entropy images.
//
// Counting is exact in whole numbers, so a window's counts do not depend on
// how they were reached: where a window moves one column along a row and its
// thresholds stay the same, the counts are updated by the leaving and the
// entering column instead of recounted, with the same result.

#include "HistogramFeatures.h"

#include <assert.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace
{

// Largest total a table may count to: whole numbers stay exact in single
// precision, as the probabilities are formed there.
const long long HF_MAX_TOTAL = 1LL << 24;

// The bins of one window of an image against one threshold vector, kept as a
// ring of columns so that a move by one column rebins only the entering one.
class WindowBins
{
  public:
	WindowBins(const FEATUREIO &fioImg, const FEATUREIO &fioThr, int iRows, int iCols)
		: m_img(fioImg), m_iRanges(fioThr.iFeaturesPerVector), m_iRows(iRows), m_iCols(iCols), m_iRow(-1),
		  m_iCol(-1), m_iRing(0), m_vecThr(fioThr.iFeaturesPerVector), m_vecBins((size_t)iRows * iCols),
		  m_vecLeave(iRows), m_vecEnter(iRows)
	{
	}

	enum Move
	{
		RECOUNTED,
		SHIFTED,
		UNCHANGED
	};

	// Places the window at (iRow, iCol) with the thresholds pfThr. After
	// SHIFTED the bins of the column that left and of the one that entered are
	// in leaving() and entering().
	Move place(int iRow, int iCol, const float *pfThr)
	{
		const int bSame = m_iRow == iRow && sameThresholds(pfThr);
		if (bSame && iCol == m_iCol)
			return UNCHANGED;
		if (bSame && iCol == m_iCol + 1)
		{
			const int iSlot = m_iRing;
			const float *pf = pixel(iRow, iCol + m_iCols - 1);
			for (int i = 0; i < m_iRows; i++)
			{
				m_vecLeave[i] = m_vecBins[(size_t)i * m_iCols + iSlot];
				m_vecEnter[i] = hfHistogramBin(pf[(long long)i * m_img.x], m_vecThr.data(), m_iRanges);
				m_vecBins[(size_t)i * m_iCols + iSlot] = m_vecEnter[i];
			}
			m_iRing = iSlot + 1 < m_iCols ? iSlot + 1 : 0;
			m_iCol = iCol;
			return SHIFTED;
		}
		if (m_iRanges > 0)
			memcpy(m_vecThr.data(), pfThr, sizeof(float) * m_iRanges);
		for (int i = 0; i < m_iRows; i++)
		{
			const float *pf = pixel(iRow + i, iCol);
			for (int j = 0; j < m_iCols; j++)
				m_vecBins[(size_t)i * m_iCols + j] = hfHistogramBin(pf[j], m_vecThr.data(), m_iRanges);
		}
		m_iRow = iRow;
		m_iCol = iCol;
		m_iRing = 0;
		return RECOUNTED;
	}

	// Bins of the window's pixels in window order (row by row).
	template <class F> void forEach(F f) const
	{
		for (int i = 0; i < m_iRows; i++)
		{
			const int *pi = m_vecBins.data() + (size_t)i * m_iCols;
			for (int j = 0, s = m_iRing; j < m_iCols; j++)
			{
				f(pi[s]);
				if (++s == m_iCols)
					s = 0;
			}
		}
	}
	const std::vector<int> &leaving() const { return m_vecLeave; }
	const std::vector<int> &entering() const { return m_vecEnter; }

  private:
	const float *pixel(int r, int c) const { return m_img.pfVectors + (long long)r * m_img.x + c; }
	// Equal thresholds give every value the same bin.
	int sameThresholds(const float *pfThr) const
	{
		for (int k = 0; k < m_iRanges; k++)
			if (!(m_vecThr[k] == pfThr[k]))
				return 0;
		return 1;
	}

	const FEATUREIO &m_img;
	int m_iRanges;
	int m_iRows, m_iCols;
	int m_iRow, m_iCol; // current window, -1 before the first
	int m_iRing;		// slot of the window's first column
	std::vector<float> m_vecThr;
	std::vector<int> m_vecBins;
	std::vector<int> m_vecLeave, m_vecEnter;
};

// Sum of p ln p over the cells with a count above 0, each term in double
// added to a single-precision sum, in cell order.
float sumPLogP(const int *piCells, long long iCells, const HfPLogPTerms &terms)
{
	float fSum = 0.0f;
	for (long long i = 0; i < iCells; i++)
		if (piCells[i] > 0)
			fSum += terms.term(piCells[i]);
	return fSum;
}

int windowFits(int iWindowRows, int iWindowCols, const FEATUREIO &fioImg)
{
	return iWindowRows >= 1 && iWindowCols >= 1 && iWindowRows <= fioImg.y && iWindowCols <= fioImg.x;
}

// Checks shared by the two likelihood images: images, threshold images,
// the fixed pixel and window, the output of img2's size and the table size.
int likelihoodArgsValid(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1, FEATUREIO &fioImg2,
						FEATUREIO &fioThr1, FEATUREIO &fioThr2, FEATUREIO &fioOut, const char *pcName)
{
	if (!hfImageHolds(fioImg1, 1, 1) || !hfImageHolds(fioImg2, 1, 1))
	{
		printf("Error: %s(): missing image.\n", pcName);
		return 0;
	}
	if (!hfThresholdImageFits(fioThr1, fioImg1.y, fioImg1.x) || !hfThresholdImageFits(fioThr2, fioImg2.y, fioImg2.x))
	{
		printf("Error: %s(): threshold image does not match its image.\n", pcName);
		return 0;
	}
	if (!windowFits(iWindowRows, iWindowCols, fioImg1) || !windowFits(iWindowRows, iWindowCols, fioImg2))
	{
		printf("Error: %s(): window of %d x %d does not fit both images.\n", pcName, iWindowRows, iWindowCols);
		return 0;
	}
	if (iRow < 0 || iCol < 0 || iRow >= fioImg1.y || iCol >= fioImg1.x)
	{
		printf("Error: %s(): pixel (%d, %d) outside the first image.\n", pcName, iRow, iCol);
		return 0;
	}
	if (!hfImageHolds(fioOut, fioImg2.y, fioImg2.x))
	{
		printf("Error: %s(): output smaller than the second image.\n", pcName);
		return 0;
	}
	if ((long long)(fioThr1.iFeaturesPerVector + 1) * (fioThr2.iFeaturesPerVector + 1) > FIO_MAX_ELEMENTS)
	{
		printf("Error: %s(): too many bins.\n", pcName);
		return 0;
	}
	return 1;
}

// Bins of the fixed first window, each times B2 (its row of joint cells).
std::vector<int> firstWindowRows(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1,
								 FEATUREIO &fioThr1, int B2)
{
	WindowBins bins(fioImg1, fioThr1, iWindowRows, iWindowCols);
	bins.place(hfWindowStart(iRow, iWindowRows, fioImg1.y), hfWindowStart(iCol, iWindowCols, fioImg1.x),
			   hfThresholds(fioThr1, iRow, iCol));
	std::vector<int> vecRows;
	vecRows.reserve((size_t)iWindowRows * iWindowCols);
	bins.forEach([&](int b) { vecRows.push_back(b * B2); });
	return vecRows;
}

} // namespace

int hfGenerateJointEntropyLikelihoodImage(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1,
										  FEATUREIO &fioImg2, FEATUREIO &fioThr1, FEATUREIO &fioThr2,
										  FEATUREIO &fioOut)
{
	if (!likelihoodArgsValid(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2, fioThr1, fioThr2, fioOut,
							 "hfGenerateJointEntropyLikelihoodImage"))
		return 0;
	const int B1 = fioThr1.iFeaturesPerVector + 1;
	const int B2 = fioThr2.iFeaturesPerVector + 1;
	const long long iCells = (long long)B1 * B2;
	const int N = iWindowRows * iWindowCols;
	const std::vector<int> vecRows1 = firstWindowRows(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioThr1, B2);
	const HfPLogPTerms terms(N);
	// With one bin in each image the largest joint entropy is 0; every pair
	// then shares the one cell, which is the best score, 0.
	const double dNorm = log((double)iCells);
	std::vector<int> vecJoint(iCells);
	WindowBins bins2(fioImg2, fioThr2, iWindowRows, iWindowCols);

	for (int r = 0; r < fioImg2.y; r++)
	{
		printf("Row: %d\n", r);
		const int iRow2 = hfWindowStart(r, iWindowRows, fioImg2.y);
		for (int c = 0; c < fioImg2.x; c++)
		{
			bins2.place(iRow2, hfWindowStart(c, iWindowCols, fioImg2.x), hfThresholds(fioThr2, r, c));
			memset(vecJoint.data(), 0, sizeof(int) * iCells);
			const int *piRows1 = vecRows1.data();
			bins2.forEach([&](int b2) { vecJoint[*piRows1++ + b2]++; });
			const float fSum = sumPLogP(vecJoint.data(), iCells, terms);
			fioOut.pfVectors[(long long)r * fioOut.x + c] = iCells > 1 ? (float)((double)fSum / dNorm) : 0.0f;
		}
	}
	return 1;
}

namespace
{

// The mutual-information image over the output rectangle, H(cells, n) the
// entropy of whole counts that sum to the total.
template <class Entropy>
void miImage(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1, FEATUREIO &fioImg2,
			 FEATUREIO &fioThr1, FEATUREIO &fioThr2, FEATUREIO &fioOut, int P, int iOutRow, int iOutCol, int iOutRows,
			 int iOutCols, const Entropy &H)
{
	const int B1 = fioThr1.iFeaturesPerVector + 1;
	const int B2 = fioThr2.iFeaturesPerVector + 1;
	const long long iCells = (long long)B1 * B2;
	const int r0 = iOutRow > 0 ? iOutRow : 0;
	const int c0 = iOutCol > 0 ? iOutCol : 0;
	const int rEnd = (int)std::min((long long)r0 + iOutRows, (long long)fioImg2.y);
	const int cEnd = (int)std::min((long long)c0 + iOutCols, (long long)fioImg2.x);

	const std::vector<int> vecRows1 = firstWindowRows(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioThr1, B2);
	// Every marginal cell starts with the prior of the joint cells it covers
	// (B2 of them for a first-image bin, B1 for a second-image bin), so both
	// marginals sum to the total like the joint table.
	std::vector<int> vecMarg1(B1, (int)(B2 * (long long)P));
	for (size_t k = 0; k < vecRows1.size(); k++)
		vecMarg1[vecRows1[k] / B2]++;
	// The first window is the same for every pixel, and with it its entropy.
	const float fH1 = H(vecMarg1.data(), B1);
	std::vector<int> vecMarg2(B2);
	std::vector<int> vecJoint(iCells);
	WindowBins bins2(fioImg2, fioThr2, iWindowRows, iWindowCols);

	for (int r = r0; r < rEnd; r++)
	{
		printf("Row: %d\n", r);
		const int iRow2 = hfWindowStart(r, iWindowRows, fioImg2.y);
		for (int c = c0; c < cEnd; c++)
		{
			bins2.place(iRow2, hfWindowStart(c, iWindowCols, fioImg2.x), hfThresholds(fioThr2, r, c));
			std::fill(vecJoint.begin(), vecJoint.end(), P);
			std::fill(vecMarg2.begin(), vecMarg2.end(), (int)(B1 * (long long)P));
			const int *piRows1 = vecRows1.data();
			bins2.forEach([&](int b2) {
				vecJoint[*piRows1++ + b2]++;
				vecMarg2[b2]++;
			});
			const float fH2 = H(vecMarg2.data(), B2);
			const float fH12 = H(vecJoint.data(), iCells);
			fioOut.pfVectors[(long long)r * fioOut.x + c] = (fH1 + fH2) - fH12;
		}
	}
}

// Checks the arguments and the total N = B1 * B2 * P + window pixels that
// every window's counts reach (P >= 0, N <= iMaxTotal): N, or -1 after an
// error line.
long long miTotal(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1, FEATUREIO &fioImg2,
				  FEATUREIO &fioThr1, FEATUREIO &fioThr2, FEATUREIO &fioOut, int P, long long iMaxTotal,
				  const char *pcName)
{
	if (!likelihoodArgsValid(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2, fioThr1, fioThr2, fioOut,
							 pcName))
		return -1;
	const long long iCells = (long long)(fioThr1.iFeaturesPerVector + 1) * (fioThr2.iFeaturesPerVector + 1);
	const long long N = iCells * P + (long long)iWindowRows * iWindowCols;
	if (P < 0 || N > iMaxTotal)
	{
		printf("Error: %s(): prior count %d out of range (total above %lld).\n", pcName, P, iMaxTotal);
		return -1;
	}
	return N;
}

} // namespace

int hfGenerateMILikelihoodImage(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1,
								FEATUREIO &fioImg2, FEATUREIO &fioThr1, FEATUREIO &fioThr2, FEATUREIO &fioOut,
								int iPriorCount, int iOutRow, int iOutCol, int iOutRows, int iOutCols)
{
	const long long N = miTotal(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2, fioThr1, fioThr2, fioOut,
								iPriorCount, HF_MAX_TOTAL, "hfGenerateMILikelihoodImage");
	if (N < 0)
		return 0;
	const HfPLogPTerms terms(N);
	miImage(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2, fioThr1, fioThr2, fioOut, iPriorCount, iOutRow,
			iOutCol, iOutRows, iOutCols,
			[&](const int *piCells, long long n) { return -sumPLogP(piCells, n, terms); });
	return 1;
}

int hfGenerateMILikelihoodImageLookupTable(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1,
										   FEATUREIO &fioImg2, FEATUREIO &fioThr1, FEATUREIO &fioThr2,
										   FEATUREIO &fioOut, int iPriorCount, int iOutRow, int iOutCol,
										   int iOutRows, int iOutCols)
{
	// Every count, margins included, is at most the total T, and is read
	// from a table of 10001 entries.
	const long long T = miTotal(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2, fioThr1, fioThr2, fioOut,
								iPriorCount, HF_LOOKUP_ENTRIES - 1, "hfGenerateMILikelihoodImageLookupTable");
	if (T < 0)
		return 0;
	hfFillPlogPTable((int)T);
	hfFillLogNFactTable();
	miImage(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2, fioThr1, fioThr2, fioOut, iPriorCount, iOutRow,
			iOutCol, iOutRows, iOutCols, [](const int *piCells, long long n) {
				float fSum = 0.0f;
				for (long long i = 0; i < n; i++)
					fSum += g_fPlogP[hfLookupIndex((float)piCells[i])];
				return fSum;
			});
	return 1;
}

int hfGenerateHistogramEntropyImage(FEATUREIO &fioImg, FEATUREIO &fioThr, int iWindowRows, int iWindowCols,
									FEATUREIO &fioOut)
{
	if (!hfImageHolds(fioImg, 1, 1) || !hfThresholdImageFits(fioThr, fioImg.y, fioImg.x) ||
		!windowFits(iWindowRows, iWindowCols, fioImg) || !hfImageHolds(fioOut, fioImg.y, fioImg.x))
	{
		printf("Error: hfGenerateHistogramEntropyImage(): image, thresholds, window and output do not fit.\n");
		return 0;
	}
	const int B = fioThr.iFeaturesPerVector + 1;
	const int N = iWindowRows * iWindowCols;
	const HfPLogPTerms terms(N);
	std::vector<int> vecHist(B);
	WindowBins bins(fioImg, fioThr, iWindowRows, iWindowCols);
	for (int r = 0; r < fioImg.y; r++)
	{
		printf("Row: %d\n", r);
		const int iRow = hfWindowStart(r, iWindowRows, fioImg.y);
		for (int c = 0; c < fioImg.x; c++)
		{
			switch (bins.place(iRow, hfWindowStart(c, iWindowCols, fioImg.x), hfThresholds(fioThr, r, c)))
			{
			case WindowBins::RECOUNTED:
				std::fill(vecHist.begin(), vecHist.end(), 0);
				bins.forEach([&](int b) { vecHist[b]++; });
				break;
			case WindowBins::SHIFTED:
				for (int i = 0; i < iWindowRows; i++)
				{
					vecHist[bins.leaving()[i]]--;
					vecHist[bins.entering()[i]]++;
				}
				break;
			case WindowBins::UNCHANGED:
				break;
			}
			fioOut.pfVectors[(long long)r * fioOut.x + c] = -sumPLogP(vecHist.data(), B, terms);
		}
	}
	return 1;
}

int hfGenerateOrientationIntensityEntropyImage(FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioThr1,
											   FEATUREIO &fioThr2, int iWindowRows, int iWindowCols, FEATUREIO &fioOut,
											   FEATUREIO &)
{
	if (!hfImageHolds(fioImg1, 1, 1) || !hfImageHolds(fioImg2, fioImg1.y, fioImg1.x) ||
		!hfThresholdImageFits(fioThr1, fioImg1.y, fioImg1.x) || !hfThresholdImageFits(fioThr2, fioImg2.y, fioImg2.x) ||
		!windowFits(iWindowRows, iWindowCols, fioImg1) || !hfImageHolds(fioOut, fioImg1.y, fioImg1.x) ||
		(long long)(fioThr1.iFeaturesPerVector + 1) * (fioThr2.iFeaturesPerVector + 1) > FIO_MAX_ELEMENTS)
	{
		printf("Error: hfGenerateOrientationIntensityEntropyImage(): images, thresholds, window and output do not "
			   "fit.\n");
		return 0;
	}
	const int B2 = fioThr2.iFeaturesPerVector + 1;
	const long long iCells = (long long)(fioThr1.iFeaturesPerVector + 1) * B2;
	const int N = iWindowRows * iWindowCols;
	const HfPLogPTerms terms(N);
	std::vector<int> vecJoint(iCells);
	std::vector<int> vecRows1((size_t)N);
	WindowBins bins1(fioImg1, fioThr1, iWindowRows, iWindowCols);
	WindowBins bins2(fioImg2, fioThr2, iWindowRows, iWindowCols);
	for (int r = 0; r < fioImg1.y; r++)
	{
		printf("Row: %d\n", r);
		const int iRow = hfWindowStart(r, iWindowRows, fioImg1.y);
		for (int c = 0; c < fioImg1.x; c++)
		{
			// One window in both images, placed by the first image's size.
			const int iCol = hfWindowStart(c, iWindowCols, fioImg1.x);
			const WindowBins::Move m1 = bins1.place(iRow, iCol, hfThresholds(fioThr1, r, c));
			const WindowBins::Move m2 = bins2.place(iRow, iCol, hfThresholds(fioThr2, r, c));
			if (m1 == WindowBins::SHIFTED && m2 == WindowBins::SHIFTED)
			{
				for (int i = 0; i < iWindowRows; i++)
				{
					vecJoint[bins1.leaving()[i] * B2 + bins2.leaving()[i]]--;
					vecJoint[bins1.entering()[i] * B2 + bins2.entering()[i]]++;
				}
			}
			else if (m1 != WindowBins::UNCHANGED || m2 != WindowBins::UNCHANGED)
			{
				int *piRows1 = vecRows1.data();
				bins1.forEach([&](int b1) { *piRows1++ = b1 * B2; });
				memset(vecJoint.data(), 0, sizeof(int) * iCells);
				const int *piRow1 = vecRows1.data();
				bins2.forEach([&](int b2) { vecJoint[*piRow1++ + b2]++; });
			}
			fioOut.pfVectors[(long long)r * fioOut.x + c] = -sumPLogP(vecJoint.data(), iCells, terms);
		}
	}
	return 1;
}
