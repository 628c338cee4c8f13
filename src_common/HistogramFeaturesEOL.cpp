// Mutual-information EOL images: how sharply the window around a pixel of a
// first image is matched within a search box of a second image, measured by
// the entropy of the box's mutual-information likelihood.
//
// The drivers compute what the per-box EOL functions compute, but do the
// shared work once: the bins of a second-image window against the thresholds
// of its centre, and its marginal sum, depend only on that position, not on
// the first-image pixel whose box contains it, so each position is binned
// once per image row of boxes instead of once per box that holds it; the
// first window is binned once per pixel instead of once per box position.

#include "HistogramFeatures.h"

#include <assert.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

namespace
{

// Nested windows of the three-plane form: all 15 x 15 pixels, the central
// 11 x 11 and the central 5 x 5.
const int SCALE_WINDOW = 15;
const int SCALE_PLANES = 3;
const float SCALE_INV_N[SCALE_PLANES] = {1.0f / 225.0f, 1.0f / 121.0f, 1.0f / 25.0f};
const float SCALE_LN_N[SCALE_PLANES] = {5.4161005f, 4.7957907f, 3.218876f};

// Planes (bit p for plane p) a window pixel (k, l) counts into.
inline int scalePlanes(int k, int l)
{
	int iMask = 1;
	if (k >= 2 && k <= 12 && l >= 2 && l <= 12)
		iMask |= 2;
	if (k >= 5 && k <= 9 && l >= 5 && l <= 9)
		iMask |= 4;
	return iMask;
}

// Likelihood w = exp(-cost) of every box position and the box's entropy
// ln W + A / W, with W the sum of w and A that of w * cost.
struct EolSum
{
	float fW = 0.0f;
	float fA = 0.0f;
	void add(float fCost)
	{
		// A perfect match has cost 0 (likelihood 1); rounding can take the
		// mutual information a little past its maximum.
		if (fCost < 0.0f)
			fCost = 0.0f;
		float w = (float)exp(-(double)fCost);
		fW += w;
		fA += w * fCost;
	}
	float result() const { return (float)log((double)fW) + fA / fW; }
};

inline float mutualInformation(float fS1, float fS2, float fS12, float fInvN, float fLnN)
{
	return ((-fS1 - fS2) + fS12) * fInvN + fLnN;
}

// Sum of c ln c over a table's cells: by the count table over every cell, or
// formed in double over the cells above 0.
inline float cellSum(const float *pfCells, int n, const float *pfCountTable, bool bLookup)
{
	float fSum = 0.0f;
	if (bLookup)
	{
		for (int i = 0; i < n; i++)
			fSum += pfCountTable[(int)pfCells[i]];
	}
	else
	{
		for (int i = 0; i < n; i++)
			if (pfCells[i] > 0.0f)
				fSum = (float)((double)fSum + (double)pfCells[i] * log((double)pfCells[i]));
	}
	return fSum;
}

long long planeCells(const FEATUREIO &fio) { return (long long)fio.x * fio.y * fio.iFeaturesPerVector; }

int tableFits(const FEATUREIO &fio, long long iCells, int iPlanes)
{
	return fio.pfVectors && fio.x >= 1 && fio.y >= 1 && fio.iFeaturesPerVector >= 1 && fio.z >= iPlanes &&
		   planeCells(fio) >= iCells;
}

// Box start and size keep every window of the box inside an image of
// iExtent (the rows or the columns).
int boxInside(long long iStart, long long iSize, int iWindow, int iExtent)
{
	return iSize >= 1 && iStart - iWindow / 2 >= 0 && iStart + iSize + iWindow / 2 < iExtent;
}

// The per-box EOL with one plane (bLookup: count table or direct c ln c) or
// with the three nested planes of 15 x 15 windows.
float eolOfBox(int iRowStart, int iColStart, int iRows, int iCols, FEATUREIO &fioWin1, FEATUREIO &fioImg2,
			   FEATUREIO &fioThr1, FEATUREIO &fioThr2, FEATUREIO &fioMarg1, FEATUREIO &fioMarg2, FEATUREIO &fioJoint,
			   float fMaxMI, float fScale, const float *pfCountTable, bool bLookup, int iPlanes, const char *pcName)
{
	const int wr = fioWin1.y;
	const int wc = fioWin1.x;
	int bValid = hfImageHolds(fioWin1, 1, 1) && hfImageHolds(fioImg2, 1, 1) &&
				 hfThresholdImageFits(fioThr1, fioThr1.y, fioThr1.x) && fioThr1.x >= 1 && fioThr1.y >= 1 &&
				 hfThresholdImageFits(fioThr2, fioImg2.y, fioImg2.x) && (pfCountTable || !bLookup) &&
				 boxInside(iRowStart, iRows, wr, fioImg2.y) && boxInside(iColStart, iCols, wc, fioImg2.x);
	if (iPlanes > 1)
		bValid = bValid && wr == SCALE_WINDOW && wc == SCALE_WINDOW;
	const int k1 = fioThr1.iFeaturesPerVector;
	const int k2 = fioThr2.iFeaturesPerVector;
	const int B1 = k1 + 1;
	const int B2 = k2 + 1;
	const long long iJointCells = (long long)B1 * B2;
	bValid = bValid && tableFits(fioMarg1, B1, iPlanes) && tableFits(fioMarg2, B2, iPlanes) &&
			 tableFits(fioJoint, iJointCells, iPlanes);
	if (!bValid)
	{
		printf("Error: %s(): search box, windows or tables do not fit.\n", pcName);
		return -1.0f;
	}
	const long long iStride1 = planeCells(fioMarg1);
	const long long iStride2 = planeCells(fioMarg2);
	const long long iStrideJ = planeCells(fioJoint);
	const int N = wr * wc;
	float pfInvN[SCALE_PLANES] = {1.0f / (float)N};
	float pfLnN[SCALE_PLANES] = {(float)log((double)N)};
	if (iPlanes > 1)
	{
		memcpy(pfInvN, SCALE_INV_N, sizeof(pfInvN));
		memcpy(pfLnN, SCALE_LN_N, sizeof(pfLnN));
	}
	const float *pfThr1 = fioThr1.pfVectors;
	EolSum sum;
	for (int p = iRowStart; p < iRowStart + iRows; p++)
	{
		for (int q = iColStart; q < iColStart + iCols; q++)
		{
			fioSet(fioMarg1, 0.0f);
			fioSet(fioMarg2, 0.0f);
			fioSet(fioJoint, 0.0f);
			const float *pfThr2 = hfThresholds(fioThr2, p, q);
			for (int k = 0; k < wr; k++)
			{
				const float *pf1 = fioWin1.pfVectors + (long long)k * fioWin1.x;
				const float *pf2 = fioImg2.pfVectors + (long long)(p - wr / 2 + k) * fioImg2.x + (q - wc / 2);
				for (int l = 0; l < wc; l++)
				{
					const int b1 = hfHistogramBin(pf1[l], pfThr1, k1);
					const int b2 = hfHistogramBin(pf2[l], pfThr2, k2);
					const int iMask = iPlanes > 1 ? scalePlanes(k, l) : 1;
					for (int iPlane = 0; iPlane < iPlanes; iPlane++)
					{
						if (!(iMask & (1 << iPlane)))
							continue;
						fioJoint.pfVectors[iPlane * iStrideJ + (long long)b1 * B2 + b2] += 1.0f;
						fioMarg1.pfVectors[iPlane * iStride1 + b1] += 1.0f;
						fioMarg2.pfVectors[iPlane * iStride2 + b2] += 1.0f;
					}
				}
			}
			float fMIs = iPlanes * fMaxMI;
			for (int iPlane = 0; iPlane < iPlanes; iPlane++)
			{
				const float fS1 = cellSum(fioMarg1.pfVectors + iPlane * iStride1, B1, pfCountTable, bLookup);
				const float fS2 = cellSum(fioMarg2.pfVectors + iPlane * iStride2, B2, pfCountTable, bLookup);
				const float fS12 =
					cellSum(fioJoint.pfVectors + iPlane * iStrideJ, (int)iJointCells, pfCountTable, bLookup);
				fMIs -= mutualInformation(fS1, fS2, fS12, pfInvN[iPlane], pfLnN[iPlane]);
			}
			sum.add(fMIs * fScale);
		}
	}
	return sum.result();
}

// The EOL of every box of one driver call, with each second-image position
// binned once. Positions are held for the rows of one box in a ring of
// search-rows slots: consecutive image rows use consecutive boxes.
class EolImage
{
  public:
	EolImage(FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioThr1, FEATUREIO &fioThr2, int iWindowRows,
			 int iWindowCols, int iSearchRows, int iSearchCols, int iPlanes, float fMaxMI, float fScale)
		: m_img1(fioImg1), m_img2(fioImg2), m_thr1(fioThr1), m_thr2(fioThr2), m_wr(iWindowRows), m_wc(iWindowCols),
		  m_sr(iSearchRows), m_sc(iSearchCols), m_iPlanes(iPlanes), m_fMaxMI(fMaxMI), m_fScale(fScale),
		  m_N(iWindowRows * iWindowCols), m_B1(fioThr1.iFeaturesPerVector + 1), m_B2(fioThr2.iFeaturesPerVector + 1),
		  m_iQLo(iWindowCols / 2), m_nQ(fioImg2.x - 2 * (iWindowCols / 2) - 1)
	{
		m_vecCountTable.resize(m_N + 1);
		hfInitCountLogTable(m_vecCountTable.data(), m_N);
		m_pfInvN[0] = 1.0f / (float)m_N;
		m_pfLnN[0] = (float)log((double)m_N);
		if (m_iPlanes > 1)
		{
			memcpy(m_pfInvN, SCALE_INV_N, sizeof(m_pfInvN));
			memcpy(m_pfLnN, SCALE_LN_N, sizeof(m_pfLnN));
		}
		for (int k = 0; k < m_wr; k++)
			for (int l = 0; l < m_wc; l++)
			{
				const int iMask = m_iPlanes > 1 ? scalePlanes(k, l) : 1;
				for (int iPlane = 1; iPlane < m_iPlanes; iPlane++)
					if (iMask & (1 << iPlane))
						m_vecPlaneIndex[iPlane].push_back(k * m_wc + l);
			}
		m_vecSlotRow.assign(m_sr, -1);
		m_vecBins.resize((size_t)m_sr * m_nQ * m_N);
		m_vecS2.resize((size_t)m_sr * m_nQ * m_iPlanes);
		m_vecFlat2.resize((size_t)m_sr * m_nQ);
		m_vecRows1.resize(m_N);
		m_vecHist.resize((size_t)std::max(m_B1, m_B2));
		m_vecJoint.resize((size_t)m_iPlanes * m_B1 * m_B2);
		m_vecJointHalf.resize((size_t)m_B1 * m_B2);
	}

	// Bins are held in 16 bits, and the ring must fit in memory.
	static int suits(int iSearchRows, long long nQ, int N, int B2)
	{
		return B2 <= 65536 && (long long)iSearchRows * nQ * N <= (1LL << 28);
	}

	// EOL of the box from (s, u) for the first-image pixel (i, j).
	float eol(int i, int j, int s, int u)
	{
		for (int p = s; p < s + m_sr; p++)
			if (m_vecSlotRow[p % m_sr] != p)
				fillRow(p);
		float pfS1[SCALE_PLANES];
		const bool bFlat1 = firstWindow(i, j, pfS1);
		const int iCells = m_B1 * m_B2;
		const float *pfTable = m_vecCountTable.data();
		const int *piRows1 = m_vecRows1.data();
		EolSum sum;
		for (int p = s; p < s + m_sr; p++)
		{
			const size_t iSlotPos = (size_t)(p % m_sr) * m_nQ;
			for (int q = u; q < u + m_sc; q++)
			{
				const size_t iPos = iSlotPos + (q - m_iQLo);
				const uint16_t *pusBins = m_vecBins.data() + iPos * m_N;
				const float *pfS2 = m_vecS2.data() + iPos * m_iPlanes;
				// A window of one bin leaves one row (or column) of the joint
				// table filled, with the other window's counts in cell order:
				// its sum is the other window's marginal sum.
				const bool bFlat2 = m_vecFlat2[iPos] != 0;
				float pfS12[SCALE_PLANES];
				if (bFlat1 || bFlat2)
				{
					for (int iPlane = 0; iPlane < m_iPlanes; iPlane++)
						pfS12[iPlane] = bFlat2 ? pfS1[iPlane] : pfS2[iPlane];
				}
				else
				{
					// Alternate pixels count into two tables, so that a run of
					// pixels in one cell does not wait on its own increments.
					int *piJoint = m_vecJoint.data();
					int *piHalf = m_vecJointHalf.data();
					memset(piJoint, 0, sizeof(int) * m_vecJoint.size());
					memset(piHalf, 0, sizeof(int) * iCells);
					int k = 0;
					for (; k + 1 < m_N; k += 2)
					{
						piJoint[piRows1[k] + pusBins[k]]++;
						piHalf[piRows1[k + 1] + pusBins[k + 1]]++;
					}
					for (; k < m_N; k++)
						piJoint[piRows1[k] + pusBins[k]]++;
					for (int c = 0; c < iCells; c++)
						piJoint[c] += piHalf[c];
					for (int iPlane = 1; iPlane < m_iPlanes; iPlane++)
					{
						int *piPlane = piJoint + iPlane * iCells;
						for (int k : m_vecPlaneIndex[iPlane])
							piPlane[piRows1[k] + pusBins[k]]++;
					}
					for (int iPlane = 0; iPlane < m_iPlanes; iPlane++)
					{
						const int *piPlane = piJoint + iPlane * iCells;
						float fS12 = 0.0f;
						for (int c = 0; c < iCells; c++)
							fS12 += pfTable[piPlane[c]];
						pfS12[iPlane] = fS12;
					}
				}
				float fMIs = m_iPlanes * m_fMaxMI;
				for (int iPlane = 0; iPlane < m_iPlanes; iPlane++)
					fMIs -= mutualInformation(pfS1[iPlane], pfS2[iPlane], pfS12[iPlane], m_pfInvN[iPlane],
											  m_pfLnN[iPlane]);
				sum.add(fMIs * m_fScale);
			}
		}
		return sum.result();
	}

  private:
	// Sum of table[count] over a plane's histogram of B cells.
	float histSum(int B) const
	{
		float fSum = 0.0f;
		for (int b = 0; b < B; b++)
			fSum += m_vecCountTable[m_vecHist[b]];
		return fSum;
	}

	// Bins of every position of image row p whose window any box can reach,
	// against the thresholds of the position, and their marginal sums.
	void fillRow(int p)
	{
		const int iSlot = p % m_sr;
		for (int iq = 0; iq < m_nQ; iq++)
		{
			const int q = m_iQLo + iq;
			const size_t iPos = (size_t)iSlot * m_nQ + iq;
			uint16_t *pusBins = m_vecBins.data() + iPos * m_N;
			const float *pfThr = hfThresholds(m_thr2, p, q);
			const int k2 = m_B2 - 1;
			for (int k = 0; k < m_wr; k++)
			{
				const float *pf = m_img2.pfVectors + (long long)(p - m_wr / 2 + k) * m_img2.x + (q - m_wc / 2);
				for (int l = 0; l < m_wc; l++)
					pusBins[k * m_wc + l] = (uint16_t)hfHistogramBin(pf[l], pfThr, k2);
			}
			m_vecFlat2[iPos] = std::count(pusBins, pusBins + m_N, pusBins[0]) == m_N;
			for (int iPlane = 0; iPlane < m_iPlanes; iPlane++)
			{
				std::fill(m_vecHist.begin(), m_vecHist.begin() + m_B2, 0);
				if (iPlane == 0)
					for (int k = 0; k < m_N; k++)
						m_vecHist[pusBins[k]]++;
				else
					for (int k : m_vecPlaneIndex[iPlane])
						m_vecHist[pusBins[k]]++;
				m_vecS2[iPos * m_iPlanes + iPlane] = histSum(m_B2);
			}
		}
		m_vecSlotRow[iSlot] = p;
	}

	// The first window around (i, j) against the thresholds of (i, j): each
	// pixel's bin times B2, and the marginal sums; true when all pixels share
	// one bin.
	bool firstWindow(int i, int j, float *pfS1)
	{
		const float *pfThr = hfThresholds(m_thr1, i, j);
		const int k1 = m_B1 - 1;
		std::vector<int> &vecBins1 = m_vecBins1;
		vecBins1.resize(m_N);
		for (int k = 0; k < m_wr; k++)
		{
			const float *pf = m_img1.pfVectors + (long long)(i - m_wr / 2 + k) * m_img1.x + (j - m_wc / 2);
			for (int l = 0; l < m_wc; l++)
			{
				const int b = hfHistogramBin(pf[l], pfThr, k1);
				vecBins1[k * m_wc + l] = b;
				m_vecRows1[k * m_wc + l] = b * m_B2;
			}
		}
		for (int iPlane = 0; iPlane < m_iPlanes; iPlane++)
		{
			std::fill(m_vecHist.begin(), m_vecHist.begin() + m_B1, 0);
			if (iPlane == 0)
				for (int k = 0; k < m_N; k++)
					m_vecHist[vecBins1[k]]++;
			else
				for (int k : m_vecPlaneIndex[iPlane])
					m_vecHist[vecBins1[k]]++;
			pfS1[iPlane] = histSum(m_B1);
		}
		return std::count(vecBins1.begin(), vecBins1.end(), vecBins1[0]) == m_N;
	}

	FEATUREIO &m_img1, &m_img2, &m_thr1, &m_thr2;
	const int m_wr, m_wc, m_sr, m_sc, m_iPlanes;
	const float m_fMaxMI, m_fScale;
	const int m_N, m_B1, m_B2;
	const int m_iQLo, m_nQ; // first column any box reaches, and how many
	float m_pfInvN[SCALE_PLANES];
	float m_pfLnN[SCALE_PLANES];
	std::vector<float> m_vecCountTable;
	std::vector<int> m_vecPlaneIndex[SCALE_PLANES];
	std::vector<int> m_vecSlotRow; // image row held by each slot, -1 for none
	std::vector<uint16_t> m_vecBins;
	std::vector<uint8_t> m_vecFlat2; // 1 where a position's window has one bin
	std::vector<float> m_vecS2;
	std::vector<int> m_vecRows1, m_vecBins1, m_vecHist, m_vecJoint, m_vecJointHalf;
};

// Box start along one axis: the box follows the pixel, moved inside the
// second image so that its windows stay there.
int boxStart(int iOffset, int iCentre, int iSearch, int iWindow, int iExtent2)
{
	int s = iOffset + iCentre - iSearch / 2;
	if (s < iWindow / 2)
		s = iWindow / 2;
	else if (s + iSearch >= iExtent2 - iWindow / 2)
		s = iExtent2 - iSearch - iWindow / 2 - 1;
	return s;
}

// A single-feature table volume of x by y cells on iPlanes planes.
void allocTable(FEATUREIO &fio, int x, int y, int iPlanes)
{
	fioZero(fio);
	fio.x = x;
	fio.y = y;
	fio.z = iPlanes;
	fio.t = 1;
	fio.iFeaturesPerVector = 1;
	// Scratch that cannot be had raises the allocation exception, as the
	// other scratch of these images does.
	if (!fioAllocate(fio))
		throw std::bad_alloc();
}

int eolImage(int iRowOffset, int iColOffset, int iSearchRows, int iSearchCols, FEATUREIO &fioImg1,
			 FEATUREIO &fioImg2, FEATUREIO &fioThr1, FEATUREIO &fioThr2, FEATUREIO &fioOut, int iWindowRows,
			 int iWindowCols, float fScale, FEATUREIO &fioMask, bool bScale, int iPlanes, const char *pcName)
{
	const int iTablePlanes = bScale ? iPlanes : 1;
	const int iMIPlanes = bScale ? SCALE_PLANES : 1;
	int bValid = hfImageHolds(fioImg1, 1, 1) && hfImageHolds(fioImg2, 1, 1) &&
				 hfThresholdImageFits(fioThr1, fioImg1.y, fioImg1.x) &&
				 hfThresholdImageFits(fioThr2, fioImg2.y, fioImg2.x) && hfImageHolds(fioOut, fioImg1.y, fioImg1.x) &&
				 iWindowRows >= 1 && iWindowCols >= 1 && iSearchRows >= 1 && iSearchCols >= 1 &&
				 (long long)iSearchRows * iSearchCols >= 2 &&
				 (long long)fioImg2.y >= (long long)iSearchRows + 2 * (iWindowRows / 2) + 1 &&
				 (long long)fioImg2.x >= (long long)iSearchCols + 2 * (iWindowCols / 2) + 1 &&
				 (!fioMask.pfVectors || hfImageHolds(fioMask, fioImg1.y, fioImg1.x)) &&
				 (long long)(fioThr1.iFeaturesPerVector + 1) * (fioThr2.iFeaturesPerVector + 1) <= FIO_MAX_ELEMENTS;
	if (bScale)
		bValid = bValid && iWindowRows == SCALE_WINDOW && iWindowCols == SCALE_WINDOW && iPlanes >= SCALE_PLANES;
	if (!bValid)
	{
		printf("Error: %s(): images, thresholds, output, mask, window or search box do not fit.\n", pcName);
		return 0;
	}
	// A one-position box has no entropy to normalise (ln 1 = 0): refused above.
	const float fNorm = bScale ? (float)(1.0 / log((double)((float)iSearchRows * (float)iSearchCols)))
							   : (float)(1.0 / log((double)((long long)iSearchRows * iSearchCols)));
	fioSet(fioOut, 1.0f);
	const int B1 = fioThr1.iFeaturesPerVector + 1;
	const int B2 = fioThr2.iFeaturesPerVector + 1;
	const float fMaxMI = (float)log((double)std::min(B1, B2));
	const int N = iWindowRows * iWindowCols;
	const int nQ = fioImg2.x - 2 * (iWindowCols / 2) - 1;
	const int bFast = EolImage::suits(iSearchRows, nQ, N, B2);

	// The per-box route: tables, window and threshold volumes and count table.
	FEATUREIO fioMarg1, fioMarg2, fioJoint, fioWin, fioThrWin;
	fioZero(fioMarg1);
	fioZero(fioMarg2);
	fioZero(fioJoint);
	fioZero(fioWin);
	fioZero(fioThrWin);
	std::vector<float> vecCountTable;
	EolImage *pImage = 0;
	if (bFast)
		pImage = new EolImage(fioImg1, fioImg2, fioThr1, fioThr2, iWindowRows, iWindowCols, iSearchRows, iSearchCols,
							  iMIPlanes, fMaxMI, fScale);
	else
	{
		allocTable(fioMarg1, B1, 1, iTablePlanes);
		allocTable(fioMarg2, B2, 1, iTablePlanes);
		allocTable(fioJoint, B1, B2, iTablePlanes);
		allocTable(fioWin, iWindowCols, iWindowRows, 1);
		fioThrWin = fioThr1;
		fioThrWin.x = fioThrWin.y = fioThrWin.z = fioThrWin.t = 1;
		fioThrWin.pfVectors = 0;
		if (fioThrWin.iFeaturesPerVector > 0 && !fioAllocate(fioThrWin))
			throw std::bad_alloc();
		vecCountTable.resize(N + 1);
		hfInitCountLogTable(vecCountTable.data(), N);
	}

	float fMax = 0.0f;
	float fMin = 10000.0f;
	for (int i = iWindowRows / 2; i < fioImg1.y - iWindowRows / 2; i++)
	{
		const int s = boxStart(iRowOffset, i, iSearchRows, iWindowRows, fioImg2.y);
		printf("row: %2.2d, (max,min): (%f.%f)\n", i, fMax, fMin);
		for (int j = iWindowCols / 2; j < fioImg1.x - iWindowCols / 2; j++)
		{
			if (fioMask.pfVectors && fioGetPixel(fioMask, j, i, 0, 0) != 255.0f)
				continue;
			const int u = boxStart(iColOffset, j, iSearchCols, iWindowCols, fioImg2.x);
			float fEol;
			if (pImage)
				fEol = pImage->eol(i, j, s, u);
			else
			{
				for (int k = 0; k < iWindowRows; k++)
					memcpy(fioWin.pfVectors + (long long)k * iWindowCols,
						   fioImg1.pfVectors + (long long)(i - iWindowRows / 2 + k) * fioImg1.x + (j - iWindowCols / 2),
						   sizeof(float) * iWindowCols);
				if (fioThrWin.pfVectors)
					memcpy(fioThrWin.pfVectors, hfThresholds(fioThr1, i, j),
						   sizeof(float) * fioThrWin.iFeaturesPerVector);
				fEol = eolOfBox(s, u, iSearchRows, iSearchCols, fioWin, fioImg2, fioThrWin, fioThr2, fioMarg1,
								fioMarg2, fioJoint, fMaxMI, fScale, vecCountTable.data(), true, iMIPlanes, pcName);
			}
			const float fOut = fEol * fNorm;
			fioOut.pfVectors[(long long)i * fioOut.x + j] = fOut;
			if (fOut > fMax)
				fMax = fOut;
			if (fOut < fMin)
				fMin = fOut;
		}
	}
	delete pImage;
	fioDelete(fioMarg1);
	fioDelete(fioMarg2);
	fioDelete(fioJoint);
	fioDelete(fioWin);
	fioDelete(fioThrWin);
	return 1;
}

} // namespace

float hfGenerate_MI_EOL(const int &iRowStart, const int &iColStart, const int &iRows, const int &iCols,
						FEATUREIO &fioWin1, FEATUREIO &fioImg2, FEATUREIO &fioThr1, FEATUREIO &fioThr2,
						FEATUREIO &fioMarg1, FEATUREIO &fioMarg2, FEATUREIO &fioJoint, const float &fMaxMI,
						const float &fScale, const float *pfCountTable)
{
	return eolOfBox(iRowStart, iColStart, iRows, iCols, fioWin1, fioImg2, fioThr1, fioThr2, fioMarg1, fioMarg2,
					fioJoint, fMaxMI, fScale, pfCountTable, false, 1, "hfGenerate_MI_EOL");
}

float hfGenerate_MI_EOL_lookup(const int &iRowStart, const int &iColStart, const int &iRows, const int &iCols,
							   FEATUREIO &fioWin1, FEATUREIO &fioImg2, FEATUREIO &fioThr1, FEATUREIO &fioThr2,
							   FEATUREIO &fioMarg1, FEATUREIO &fioMarg2, FEATUREIO &fioJoint, const float &fMaxMI,
							   const float &fScale, const float *pfCountTable)
{
	return eolOfBox(iRowStart, iColStart, iRows, iCols, fioWin1, fioImg2, fioThr1, fioThr2, fioMarg1, fioMarg2,
					fioJoint, fMaxMI, fScale, pfCountTable, true, 1, "hfGenerate_MI_EOL_lookup");
}

float hfGenerate_MI_EOL_lookup_scale(const int &iRowStart, const int &iColStart, const int &iRows, const int &iCols,
									 FEATUREIO &fioWin1, FEATUREIO &fioImg2, FEATUREIO &fioThr1, FEATUREIO &fioThr2,
									 FEATUREIO &fioMarg1, FEATUREIO &fioMarg2, FEATUREIO &fioJoint,
									 const float &fMaxMI, const float &fScale, const float *pfCountTable)
{
	return eolOfBox(iRowStart, iColStart, iRows, iCols, fioWin1, fioImg2, fioThr1, fioThr2, fioMarg1, fioMarg2,
					fioJoint, fMaxMI, fScale, pfCountTable, true, SCALE_PLANES, "hfGenerate_MI_EOL_lookup_scale");
}

int hfCalculate_eol_image_MI(const int &iRowOffset, const int &iColOffset, const int &iSearchRows,
							 const int &iSearchCols, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioThr1,
							 FEATUREIO &fioThr2, FEATUREIO &fioOut, const int &iWindowRows, const int &iWindowCols,
							 const float &fScale, FEATUREIO &fioMask)
{
	return eolImage(iRowOffset, iColOffset, iSearchRows, iSearchCols, fioImg1, fioImg2, fioThr1, fioThr2, fioOut,
					iWindowRows, iWindowCols, fScale, fioMask, false, 1, "hfCalculate_eol_image_MI");
}

int hfCalculate_eol_image_MI_scale(const int &iRowOffset, const int &iColOffset, const int &iSearchRows,
								   const int &iSearchCols, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioThr1,
								   FEATUREIO &fioThr2, FEATUREIO &fioOut, const int &iWindowRows,
								   const int &iWindowCols, const float &fScale, FEATUREIO &fioMask,
								   const int &iPlanes)
{
	return eolImage(iRowOffset, iColOffset, iSearchRows, iSearchCols, fioImg1, fioImg2, fioThr1, fioThr2, fioOut,
					iWindowRows, iWindowCols, fScale, fioMask, true, iPlanes,
					"hfCalculate_eol_image_MI_scale");
}
