// Lookup-table and hypergeometric mutual information of probability-vector
// images: the logarithmic terms come from two global tables of 10001
// entries, -p ln p on the grid i / 10000 and ln i!. Soft joint tables hold
// cell (p, q) at B1 * q + p, prior tables too.

#include "HistogramFeatures.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

// Scores how strongly a fixed window of a first image and windows of a second one depend on each
// other, reading logarithms from tables instead of computing them per cell. The image functions
// check their arguments, fill the tables, prepare the first window once, then rebuild the joint
// counts for each pixel of the second image and combine table sums into one score. The region
// function does this for a single window. The tables are shared global state, so a lookup is right
// only for the scale of the latest fill, which must come before the first sum.
float g_fPlogP[HF_LOOKUP_ENTRIES];
float g_flogNFact[HF_LOOKUP_ENTRIES];

// Entry i is -p ln p at p = i / iDenominator, so the caller picks the scale: with 10000, entry
// 5000 is -0.5 ln 0.5 = 0.3466. Entry 0 is set by hand, as the formula would multiply 0 by minus
// infinity.
void hfFillPlogPTable(int iDenominator)
{
	g_fPlogP[0] = 0.0f;
	for (int i = 1; i < HF_LOOKUP_ENTRIES; i++)
	{
		const float d = (float)i / (float)iDenominator;
		g_fPlogP[i] = (float)(-(double)d * log((double)d));
	}
}

// Running sum ln i! = ln (i - 1)! + ln i, so entry 3 is ln 6 = 1.7918. Each step starts from the
// entry already rounded to single precision.
void hfFillLogNFactTable()
{
	g_flogNFact[0] = 0.0f;
	for (int i = 1; i < HF_LOOKUP_ENTRIES; i++)
		g_flogNFact[i] = (float)((double)g_flogNFact[i - 1] + log((double)i));
}

namespace
{

// Largest window whose ln N! the table holds.
const int HF_MAX_LOOKUP_COUNT = HF_LOOKUP_ENTRIES - 1;

// Sum over the cells of a normalised table of the entry at 10000 q.
float lookupSum(const float *pfTable, const float *pfCells, long long iCells)
{
	// The cells must sum to 1 for the grid to fit. With the -p ln p table filled for 10000, the
	// result is an entropy: a cell of 0.25 reads entry 2500, which is 0.3466.
	float fSum = 0.0f;
	for (long long i = 0; i < iCells; i++)
		fSum += pfTable[hfLookupIndex(10000.0f * pfCells[i])];
	return fSum;
}

// Sum over the cells of whole counts of the entry at the count.
float countSum(const float *pfTable, const float *pfCells, long long iCells)
{
	// No scaling here: counts 2 and 3 read ln 2! and ln 3!, together 2.4849. Empty cells read
	// entry 0 and add nothing.
	float fSum = 0.0f;
	for (long long i = 0; i < iCells; i++)
		fSum += pfTable[hfLookupIndex(pfCells[i])];
	return fSum;
}

// The fixed first window around (iRow, iCol), all offsets.
void firstWindow(HfSoftWindow &win, int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1,
				 FEATUREIO &fioImg2)
{
	// The second image's row width is passed here because accumulate() later gets only a corner
	// pointer. A window prepared for one width therefore cannot serve an image of another.
	hfSoftWindowOf(win, fioImg1, hfWindowStart(iRow, iWindowRows, fioImg1.y),
				   hfWindowStart(iCol, iWindowCols, fioImg1.x), iWindowRows, iWindowCols, fioImg2.x, 0);
}

int windowCountFits(int iWindowRows, int iWindowCols, const char *pcName)
{
	// The product is formed in 64 bits so that a huge window cannot wrap round and pass. 100 x 100
	// pixels are accepted, 100 x 101 are refused. Callers rely on this when they index the table
	// directly with the window's pixel count.
	if ((long long)iWindowRows * iWindowCols > HF_MAX_LOOKUP_COUNT)
	{
		printf("Error: %s(): window of %d x %d pixels exceeds the %d counts of the log-factorial table.\n", pcName,
			   iWindowRows, iWindowCols, HF_MAX_LOOKUP_COUNT);
		return 0;
	}
	return 1;
}

// Tables of the hypergeometric forms: J from the prior and the window pair,
// its margins m1 and m2, all three normalised.
struct HyperTables
{
	// The window and the prior are kept by reference and pointer, so both must outlive this
	// object. A prior, if given, must hold B1 * B2 floats.
	HyperTables(const HfSoftWindow &win, int iBins2, const float *pfPrior)
		: B1(win.bins()), B2(iBins2), iCells((long long)B1 * B2), m_win(win), m_pfPrior(pfPrior), m_vecMarg1(B1),
		  m_vecMarg2(B2), m_vecJoint(iCells)
	{
	}

	// 0 when a table has no positive mass.
	int build(const float *pfCorner2)
	{
		float *pfJoint = m_vecJoint.data(), *pfMarg1 = m_vecMarg1.data(), *pfMarg2 = m_vecMarg2.data();
		// Every call starts again from the prior or from zeros, so nothing of the previous window
		// remains.
		if (m_pfPrior)
			memcpy(pfJoint, m_pfPrior, sizeof(float) * iCells);
		else
			std::fill(pfJoint, pfJoint + iCells, 0.0f);
		// No marginal is requested: both margins are summed from the finished joint table below,
		// which puts the prior's mass into them as well.
		m_win.accumulate(pfCorner2, B2, 0, pfJoint);
		// m1[p] sums q = 0 .. B2 - 1, m2[q] sums p = 0 .. B1 - 1.
		std::fill(pfMarg1, pfMarg1 + B1, 0.0f);
		for (int q = 0; q < B2; q++)
		{
			const float *pfRow = pfJoint + (long long)B1 * q;
			float fMarg2 = 0.0f;
			for (int p = 0; p < B1; p++)
			{
				pfMarg1[p] += pfRow[p];
				fMarg2 += pfRow[p];
			}
			pfMarg2[q] = fMarg2;
		}
		// The chain stops at the first failure and can leave later tables unnormalised, so the
		// tables may be read only after a result of 1.
		return hfNormalizeTable(pfMarg1, B1) && hfNormalizeTable(pfMarg2, B2) && hfNormalizeTable(pfJoint, iCells);
	}
	const float *marg1() const { return m_vecMarg1.data(); }
	const float *marg2() const { return m_vecMarg2.data(); }
	const float *joint() const { return m_vecJoint.data(); }

	// These sizes must stay declared before the vectors: members are initialised in declaration
	// order, and the vectors take their lengths from them.
	const int B1, B2;
	const long long iCells;

  private:
	const HfSoftWindow &m_win;
	const float *m_pfPrior;
	std::vector<float> m_vecMarg1, m_vecMarg2, m_vecJoint;
};

// Index of the first entry exactly 1.0 of each of n vectors of B floats, or
// 0 when one has none.
int oneHotBins(const float *pfVectors, long long n, int B, std::vector<int> &vecBins)
{
	vecBins.resize(n);
	for (long long k = 0; k < n; k++)
	{
		// The comparison is exact, so (0, 1, 0) gives bin 1 while a vector whose largest entry is
		// 0.9999 is refused.
		const float *pf = pfVectors + k * B;
		int iBin = -1;
		for (int p = 0; p < B && iBin < 0; p++)
			if (pf[p] == 1.0f)
				iBin = p;
		// One bad vector ends the search with vecBins only partly filled; callers must not use it
		// then.
		if (iBin < 0)
			return 0;
		vecBins[k] = iBin;
	}
	return 1;
}

} // namespace

int hfGenerateProbMILikelihoodImageLookupTable(int iRow, int iCol, int iWindowRows, int iWindowCols,
											   FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut)
{
	if (!hfSoftArgsValid(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2, &fioOut,
						 "hfGenerateProbMILikelihoodImageLookupTable"))
		return 0;
	// Filled on every call because the hard-binned lookup variant rescales the same global table
	// by its own total.
	hfFillPlogPTable(10000);
	hfFillLogNFactTable();
	HfSoftWindow win(fioImg1.iFeaturesPerVector);
	firstWindow(win, iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2);
	const int B1 = win.bins(), B2 = fioImg2.iFeaturesPerVector;
	const long long iCells = (long long)B1 * B2;
	std::vector<float> vecMarg1(B1), vecMarg2(B2), vecJoint(iCells);
	win.firstMarginal(vecMarg1.data());
	const int bFirst = hfNormalizeTable(vecMarg1.data(), B1);
	// The first window never changes, so its entropy is taken once outside the pixel loops.
	const float fL1 = bFirst ? lookupSum(g_fPlogP, vecMarg1.data(), B1) : 0.0f;
	for (int r = 0; r < fioImg2.y; r++)
	{
		printf("Row: %d\n", r);
		for (int c = 0; c < fioImg2.x; c++)
		{
			std::fill(vecMarg2.begin(), vecMarg2.end(), 0.0f);
			std::fill(vecJoint.begin(), vecJoint.end(), 0.0f);
			win.accumulate(hfWindowCorner(fioImg2, r, c, iWindowRows, iWindowCols), B2, vecMarg2.data(), vecJoint.data());
			float fMI = 0.0f;
			// Mutual information as H1 + H2 - H12. Two equally filled bins that always agree give
			// 0.6931 + 0.6931 - 0.6931 = 0.6931. If a table cannot be normalised, the pixel gets
			// 0.
			if (bFirst && hfNormalizeTable(vecMarg2.data(), B2) && hfNormalizeTable(vecJoint.data(), iCells))
				fMI = (fL1 + lookupSum(g_fPlogP, vecMarg2.data(), B2)) - lookupSum(g_fPlogP, vecJoint.data(), iCells);
			fioOut.pfVectors[(long long)r * fioOut.x + c] = fMI;
		}
	}
	return 1;
}

int hfGenerateProbMILikelihoodImageLookupTableHyperGeometric(int iRow, int iCol, int iWindowRows, int iWindowCols,
															 FEATUREIO &fioImg1, FEATUREIO &fioImg2,
															 FEATUREIO &fioOut, const float *pfPrior)
{
	const char *pcName = "hfGenerateProbMILikelihoodImageLookupTableHyperGeometric";
	if (!hfSoftArgsValid(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2, &fioOut, pcName) ||
		!windowCountFits(iWindowRows, iWindowCols, pcName))
		return 0;
	hfFillPlogPTable(10000);
	hfFillLogNFactTable();
	HfSoftWindow win(fioImg1.iFeaturesPerVector);
	firstWindow(win, iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2);
	HyperTables t(win, fioImg2.iFeaturesPerVector, pfPrior);
	const float fLogNFact = g_flogNFact[iWindowRows * iWindowCols];
	for (int r = 0; r < fioImg2.y; r++)
		for (int c = 0; c < fioImg2.x; c++)
		{
			float fScore = 0.0f;
			// The score grows with the joint table's log factorials and falls with those of the
			// margins. It stays 0 when build() fails.
			if (t.build(hfWindowCorner(fioImg2, r, c, iWindowRows, iWindowCols)))
				fScore = ((fLogNFact + lookupSum(g_flogNFact, t.joint(), t.iCells)) -
						  lookupSum(g_flogNFact, t.marg1(), t.B1)) -
						 lookupSum(g_flogNFact, t.marg2(), t.B2);
			fioOut.pfVectors[(long long)r * fioOut.x + c] = fScore;
		}
	return 1;
}

int hfGenerateProbMILikelihoodImageHyperGeometricIntergerCountsNonNormalized(int iRow, int iCol, int iWindowRows,
																			 int iWindowCols, FEATUREIO &fioImg1,
																			 FEATUREIO &fioImg2, FEATUREIO &fioOut,
																			 const float *pfPrior)
{
	const char *pcName = "hfGenerateProbMILikelihoodImageHyperGeometricIntergerCountsNonNormalized";
	if (!hfSoftArgsValid(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2, &fioOut, pcName) ||
		!windowCountFits(iWindowRows, iWindowCols, pcName))
		return 0;
	const int B1 = fioImg1.iFeaturesPerVector, B2 = fioImg2.iFeaturesPerVector;
	// Every pixel of img2 lies in some window, and the first window is
	// fixed: their bins are found once, and a vector without an entry of
	// exactly 1.0 is refused before anything is written.
	const int r1 = hfWindowStart(iRow, iWindowRows, fioImg1.y), c1 = hfWindowStart(iCol, iWindowCols, fioImg1.x);
	// vecBins1 holds the first window row by row without gaps, while vecBins2 covers the whole
	// second image in image order.
	std::vector<int> vecBins1((size_t)iWindowRows * iWindowCols), vecRow, vecBins2;
	for (int i = 0; i < iWindowRows; i++)
	{
		if (!oneHotBins(fioImg1.pfVectors + ((long long)(r1 + i) * fioImg1.x + c1) * B1, iWindowCols, B1, vecRow))
		{
			printf("Error: %s(): first window holds a vector without an entry of 1.0.\n", pcName);
			return 0;
		}
		std::copy(vecRow.begin(), vecRow.end(), vecBins1.begin() + (size_t)i * iWindowCols);
	}
	if (!oneHotBins(fioImg2.pfVectors, (long long)fioImg2.x * fioImg2.y, B2, vecBins2))
	{
		printf("Error: %s(): second image holds a vector without an entry of 1.0.\n", pcName);
		return 0;
	}
	hfFillLogNFactTable();
	const long long iCells = (long long)B1 * B2;
	std::vector<float> vecMarg1(B1, 0.0f), vecMarg2(B2), vecJoint(iCells);
	for (int b : vecBins1)
		vecMarg1[b] += 1.0f;
	// The first margin's term is the same for every output pixel.
	const float fG1 = countSum(g_flogNFact, vecMarg1.data(), B1);
	const float fLogNFact = g_flogNFact[iWindowRows * iWindowCols];
	for (int r = 0; r < fioImg2.y; r++)
	{
		const long long iRow2 = hfWindowStart(r, iWindowRows, fioImg2.y);
		for (int c = 0; c < fioImg2.x; c++)
		{
			// Both images are now plain bin numbers, so this corner counts pixels, not floats.
			const int *piCorner2 = vecBins2.data() + iRow2 * fioImg2.x + hfWindowStart(c, iWindowCols, fioImg2.x);
			if (pfPrior)
				memcpy(vecJoint.data(), pfPrior, sizeof(float) * iCells);
			else
				std::fill(vecJoint.begin(), vecJoint.end(), 0.0f);
			std::fill(vecMarg2.begin(), vecMarg2.end(), 0.0f);
			const int *piBin1 = vecBins1.data();
			// piBin1 runs straight through the first window while piBin2 jumps by the image width
			// at each row. Both loops must keep row order, or pixels at different offsets would be
			// paired.
			for (int i = 0; i < iWindowRows; i++)
			{
				const int *piBin2 = piCorner2 + (long long)i * fioImg2.x;
				for (int j = 0; j < iWindowCols; j++)
				{
					const int p = *piBin1++, q = piBin2[j];
					vecMarg2[q] += 1.0f;
					// The cell order must match pfPrior, which was copied in as it stands: with B1
					// = 4, bins p = 1 and q = 2 meet in cell 9.
					vecJoint[(long long)B1 * q + p] += 1.0f;
				}
			}
			// Example without a prior: four pixels with bins 0, 0, 1, 1 in both windows give ln 4!
			// + 2 ln 2! - 4 ln 2! = 1.7918. If the pairs spread evenly over all four cells, the
			// score drops to 0.4055.
			fioOut.pfVectors[(long long)r * fioOut.x + c] =
				(fLogNFact + countSum(g_flogNFact, vecJoint.data(), iCells)) -
				(fG1 + countSum(g_flogNFact, vecMarg2.data(), B2));
		}
	}
	return 1;
}

// Returns the first window's marginal entropy, prior included, and writes the mutual information
// to the output. Table entries at this scale are not negative, so -9999 cannot be mistaken for an
// entropy. The global tables are refilled even when the arguments are then refused.
float hfCalculateRegionEntropyLookupTableHyperGeometric(int iRow, int iCol, int iWindowRows, int iWindowCols,
														FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut,
														const float *pfPrior)
{
	const char *pcName = "hfCalculateRegionEntropyLookupTableHyperGeometric";
	const float fFailed = -9999.0f;
	hfFillPlogPTable(10000);
	hfFillLogNFactTable();
	if (fioImg2.y <= 0 || fioImg2.x <= 0)
		return fFailed;
	// Only output pixel (0, 0) is written: an output of one pixel will do.
	if (!hfSoftArgsValid(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2, 0, pcName))
		return fFailed;
	if (!hfImageHolds(fioOut, 1, 1))
	{
		printf("Error: %s(): missing output.\n", pcName);
		return fFailed;
	}
	HfSoftWindow win(fioImg1.iFeaturesPerVector);
	firstWindow(win, iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2);
	HyperTables t(win, fioImg2.iFeaturesPerVector, pfPrior);
	float fL1 = 0.0f, fMI = 0.0f;
	// The second window starts at the image's first vector, so it is the top left one. Without
	// positive mass both results stay 0, which is not reported as a failure.
	if (t.build(fioImg2.pfVectors))
	{
		fL1 = lookupSum(g_fPlogP, t.marg1(), t.B1);
		fMI = (fL1 + lookupSum(g_fPlogP, t.marg2(), t.B2)) - lookupSum(g_fPlogP, t.joint(), t.iCells);
	}
	fioOut.pfVectors[0] = fMI;
	return fL1;
}
