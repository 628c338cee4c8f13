// Probability-vector mutual-information images: a fixed window of a first
// image against the window around positions of a second image, every pixel
// a vector of bin weights, scored by the mutual information of the summed
// outer products (soft joint layout: cell (p, q) at B1 * q + p).
//
// The first window is the same for every position: its vectors are copied
// once, its marginal and that marginal's entropy are formed once. Per
// position only m2 and J are rebuilt, in the window order the sums are
// defined in; the inner loop runs over the B1 cells of a joint row.

#include "HistogramFeatures.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <vector>

// Scores positions of a second image against one fixed window of a first image whose pixels are
// vectors of bin weights. HfSoftWindow holds copies of the fixed window's vectors and, for each,
// the step from the second window's corner to its partner pixel. HfSoftMI forms the first marginal
// and its entropy in its constructor, so the window has to be filled before that; each score()
// call then refills the same m2 and joint buffers. The image functions check their arguments, fill
// a window, and write one score per position visited. The last one replaces mutual information by
// a mean-centred sum of dot products.
void HfSoftWindow::add(const float *pfVector1, long long iOffset2)
{
	m_vecFirst.insert(m_vecFirst.end(), pfVector1, pfVector1 + m_B1);
	m_vecOffset2.push_back(iOffset2);
	// Zero times an infinity or a NaN is NaN, so accumulate() may skip a zero weight only where
	// this flag is set; otherwise the NaN would be lost from the joint table.
	int bFinite = 1;
	for (int p = 0; p < m_B1; p++)
		bFinite &= std::isfinite(pfVector1[p]) ? 1 : 0;
	m_vecFinite.push_back((unsigned char)bFinite);
}

// Overwrites pfMarg1 with raw sums that the caller normalises; a window without offsets leaves it
// all 0.
void HfSoftWindow::firstMarginal(float *pfMarg1) const
{
	std::fill(pfMarg1, pfMarg1 + m_B1, 0.0f);
	for (int k = 0; k < count(); k++)
	{
		const float *a = first(k);
		for (int p = 0; p < m_B1; p++)
			pfMarg1[p] += a[p];
	}
}

// Adds to both tables without clearing them, so the caller zeroes them first, as score() does. A
// null pfMarg2 skips the marginal. Offsets count pixels and are scaled by B2 here: offset 12 with
// B2 = 4 reads from 48 floats past the corner.
void HfSoftWindow::accumulate(const float *pfCorner2, int B2, float *pfMarg2, float *pfJoint) const
{
	const int B1 = m_B1;
	const int n = count();
	for (int k = 0; k < n; k++)
	{
		const float *__restrict a = first(k);
		const float *__restrict b = pfCorner2 + m_vecOffset2[k] * B2;
		if (pfMarg2)
			for (int q = 0; q < B2; q++)
				pfMarg2[q] += b[q];
		const int bFinite = m_vecFinite[k];
		for (int q = 0; q < B2; q++)
		{
			const float bq = b[q];
			// A zero weight adds only zeros to a row when the first vector is
			// finite (soft bins are mostly zeros): the row stays as it was.
			if (bq == 0.0f && bFinite)
				continue;
			// The restrict qualifiers promise that the joint table overlaps neither input vector;
			// a caller that broke this would get undefined results.
			float *__restrict pfRow = pfJoint + (long long)B1 * q;
			for (int p = 0; p < B1; p++)
				pfRow[p] += a[p] * bq;
		}
	}
}

// Appends the window's pixels row by row, all of them when pucTake is null, else those with a
// nonzero byte in a mask of iCols bytes per row without padding. iRow1 and iCol1 name the corner,
// not the centre. iStride2 is the second image's width: pixel (2, 3) with stride 100 gets step
// 203. Without a mask, pixel (i, j) of a fresh window has index i * iCols + j, which the Markov
// forms rely on.
void hfSoftWindowOf(HfSoftWindow &win, const FEATUREIO &fioImg1, int iRow1, int iCol1, int iRows, int iCols,
					int iStride2, const unsigned char *pucTake)
{
	const int B1 = fioImg1.iFeaturesPerVector;
	for (int i = 0; i < iRows; i++)
		for (int j = 0; j < iCols; j++)
			if (!pucTake || pucTake[(long long)i * iCols + j])
				win.add(fioImg1.pfVectors + ((long long)(iRow1 + i) * fioImg1.x + (iCol1 + j)) * B1,
						(long long)i * iStride2 + j);
}

int hfSoftArgsValid(int iRow, int iCol, int iWindowRows, int iWindowCols, const FEATUREIO &fioImg1,
					const FEATUREIO &fioImg2, const FEATUREIO *pfioOut, const char *pcName)
{
	if (!hfImageHolds(fioImg1, 1, 1) || !hfImageHolds(fioImg2, 1, 1))
	{
		printf("Error: %s(): missing image.\n", pcName);
		return 0;
	}
	if (iWindowRows < 1 || iWindowCols < 1 || iWindowRows > fioImg1.y || iWindowCols > fioImg1.x ||
		iWindowRows > fioImg2.y || iWindowCols > fioImg2.x)
	{
		printf("Error: %s(): window of %d x %d does not fit both images.\n", pcName, iWindowRows, iWindowCols);
		return 0;
	}
	if (iRow < 0 || iCol < 0 || iRow >= fioImg1.y || iCol >= fioImg1.x)
	{
		printf("Error: %s(): pixel (%d, %d) outside the first image.\n", pcName, iRow, iCol);
		return 0;
	}
	// A null pfioOut skips this check.
	if (pfioOut && !hfImageHolds(*pfioOut, fioImg2.y, fioImg2.x))
	{
		printf("Error: %s(): output smaller than the second image.\n", pcName);
		return 0;
	}
	// Multiplied in 64 bits, so two large bin counts cannot overflow before the comparison.
	if ((long long)fioImg1.iFeaturesPerVector * fioImg2.iFeaturesPerVector > FIO_MAX_ELEMENTS)
	{
		printf("Error: %s(): too many bins.\n", pcName);
		return 0;
	}
	return 1;
}

// Members are initialised in declaration order, so m_iCells has to stay declared ahead of
// m_vecJoint, which is sized from it.
HfSoftMI::HfSoftMI(const HfSoftWindow &win, int B2)
	: m_win(win), m_B2(B2), m_iCells((long long)win.bins() * B2), m_vecMarg2(B2), m_vecJoint(m_iCells)
{
	std::vector<float> vecMarg1(win.bins());
	win.firstMarginal(vecMarg1.data());
	m_bFirst = hfNormalizeTable(vecMarg1.data(), win.bins());
	m_fH1 = m_bFirst ? hfTableEntropy(vecMarg1.data(), win.bins(), 1.0f) : 0.0f;
}

// Each table is divided by its own sum before its entropy is taken. Example with two bins each:
// first vectors (1, 0) and (0, 1) have marginal entropy h. Partners equal to them fill two joint
// cells with one half each, giving (h + h) - h = h; partners that are both (1, 0) give (h + 0) - h
// = 0.
float HfSoftMI::score(const float *pfCorner2, int bKeepEmpty)
{
	float *pfMarg2 = m_vecMarg2.data(), *pfJoint = m_vecJoint.data();
	std::fill(pfMarg2, pfMarg2 + m_B2, 0.0f);
	std::fill(pfJoint, pfJoint + m_iCells, 0.0f);
	m_win.accumulate(pfCorner2, m_B2, pfMarg2, pfJoint);
	const int bMarg2 = hfNormalizeTable(pfMarg2, m_B2);
	const int bJoint = hfNormalizeTable(pfJoint, m_iCells);
	// By default one empty table makes the score 0. With bKeepEmpty an empty table only
	// contributes entropy 0, so a second window without mass scores m_fH1.
	if (!bKeepEmpty && !(m_bFirst && bMarg2 && bJoint))
		return 0.0f;
	const float fH2 = bMarg2 ? hfTableEntropy(pfMarg2, m_B2, 1.0f) : 0.0f;
	const float fH12 = bJoint ? hfTableEntropy(pfJoint, m_iCells, 1.0f) : 0.0f;
	return (m_fH1 + fH2) - fH12;
}

namespace
{

// Pixels outside the loop bounds are not written and keep what fioOut held before.
int probMIImage(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1, FEATUREIO &fioImg2,
				FEATUREIO &fioOut, int iRadius, const char *pcName)
{
	if (!hfSoftArgsValid(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2, &fioOut, pcName))
		return 0;
	HfSoftWindow win(fioImg1.iFeaturesPerVector);
	hfSoftWindowOf(win, fioImg1, hfWindowStart(iRow, iWindowRows, fioImg1.y),
				   hfWindowStart(iCol, iWindowCols, fioImg1.x), iWindowRows, iWindowCols, fioImg2.x, 0);
	const int B2 = fioImg2.iFeaturesPerVector;
	HfSoftMI mi(win, B2);

	// Pixels at least one window from every edge, within the radius.
	long long r0 = iWindowRows, rEnd = (long long)fioImg2.y - iWindowRows;
	long long c0 = iWindowCols, cEnd = (long long)fioImg2.x - iWindowCols;
	// A negative radius searches the whole allowed range. With 100 rows and a window of 10 that is
	// rows 10 to 89; iRow = 50 and radius 5 narrow it to 45 to 55. For iRow = 2 and radius 3 the
	// range is empty, nothing is written, and the call still returns 1.
	if (iRadius >= 0)
	{
		r0 = std::max(r0, (long long)iRow - iRadius);
		rEnd = std::min(rEnd, (long long)iRow + iRadius + 1);
		c0 = std::max(c0, (long long)iCol - iRadius);
		cEnd = std::min(cEnd, (long long)iCol + iRadius + 1);
	}
	for (long long r = r0; r < rEnd; r++)
	{
		printf("Row: %d\n", (int)r);
		// Inside these bounds the window around a pixel is never shifted.
		const long long iRow2 = r - iWindowRows / 2;
		for (long long c = c0; c < cEnd; c++)
		{
			const float *pfCorner2 = fioImg2.pfVectors + (iRow2 * fioImg2.x + (c - iWindowCols / 2)) * B2;
			fioOut.pfVectors[r * fioOut.x + c] = mi.score(pfCorner2);
		}
	}
	return 1;
}

} // namespace

int hfGenerateProbMILikelihoodImage(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1,
									FEATUREIO &fioImg2, FEATUREIO &fioOut, int iRadius)
{
	return probMIImage(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2, fioOut, iRadius,
					   "hfGenerateProbMILikelihoodImage");
}

int hfGenerateProbMILikelihoodImageHash(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1,
										FEATUREIO &fioImg2, FEATUREIO &, FEATUREIO &, FEATUREIO &fioOut, int iRadius)
{
	return probMIImage(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2, fioOut, iRadius,
					   "hfGenerateProbMILikelihoodImageHash");
}

// The four arrays hold x, y, z in that order, unlike the row-first arguments of the other forms.
int hfGenerateProbMILikelihoodImage(const int *piCentre1, const int *piWindow, const int *piSearchCentre,
									const int *piSearch, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut)
{
	const char *pcName = "hfGenerateProbMILikelihoodImage";
	if (!piCentre1 || !piWindow || !piSearchCentre || !piSearch || !fioImg1.pfVectors || !fioImg2.pfVectors ||
		fioImg1.iFeaturesPerVector < 1 || fioImg2.iFeaturesPerVector < 1 || !fioOut.pfVectors ||
		fioOut.iFeaturesPerVector < 1 || fioOut.x < fioImg2.x || fioOut.y < fioImg2.y || fioOut.z < fioImg2.z ||
		(long long)fioImg1.iFeaturesPerVector * fioImg2.iFeaturesPerVector > FIO_MAX_ELEMENTS)
	{
		printf("Error: %s(): missing images, or an output smaller than the second image.\n", pcName);
		return 0;
	}
	const int piImg1[3] = {fioImg1.x, fioImg1.y, fioImg1.z};
	const int piImg2[3] = {fioImg2.x, fioImg2.y, fioImg2.z};
	int piHalf[3], piFirst[3];
	long long piLo[3], piHi[3];
	for (int d = 0; d < 3; d++)
	{
		piHalf[d] = piWindow[d] / 2;
		// Centre 5 with window 4 has half 2 and covers 3 to 6: an even window reaches one pixel
		// further below the centre than above it.
		const long long iFirst = (long long)piCentre1[d] - piHalf[d];
		// The first window is never shifted: it must lie inside img1.
		if (piWindow[d] < 1 || iFirst < 0 || iFirst + piWindow[d] > piImg1[d])
		{
			printf("Error: %s(): first window leaves the first image.\n", pcName);
			return 0;
		}
		piFirst[d] = (int)iFirst;
		// The loops below treat both bounds as inclusive, and the corner lies piHalf before each
		// position, so the range has to keep the whole window inside the second image.
		hfSearchRange(piSearchCentre[d], piSearch[d], piHalf[d], piImg2[d], piLo[d], piHi[d]);
	}

	// Window offsets dz outer, dx inner; partners as steps in img2's pixels.
	HfSoftWindow win(fioImg1.iFeaturesPerVector);
	// For a second image of 100 x 50 a plane is 5000 pixels, and offset dx = 1, dy = 2, dz = 3
	// becomes step 15201.
	const long long iPlane2 = (long long)fioImg2.x * fioImg2.y;
	for (int dz = 0; dz < piWindow[2]; dz++)
		for (int dy = 0; dy < piWindow[1]; dy++)
			for (int dx = 0; dx < piWindow[0]; dx++)
				win.add(fioGetVector(fioImg1, piFirst[0] + dx, piFirst[1] + dy, piFirst[2] + dz),
						dz * iPlane2 + (long long)dy * fioImg2.x + dx);
	const int B2 = fioImg2.iFeaturesPerVector;
	HfSoftMI mi(win, B2);
	for (long long z = piLo[2]; z <= piHi[2]; z++)
		for (long long y = piLo[1]; y <= piHi[1]; y++)
			for (long long x = piLo[0]; x <= piHi[0]; x++)
			{
				const float *pfCorner2 = fioImg2.pfVectors + ((z - piHalf[2]) * iPlane2 +
															  (y - piHalf[1]) * fioImg2.x + (x - piHalf[0])) *
																 B2;
				// Writes the first entry of the output vector only.
				fioGetVector(fioOut, (int)x, (int)y, (int)z)[0] = mi.score(pfCorner2);
			}
	return 1;
}

// The score is not divided by the window size or by the vectors' sums, so it grows with both.
// Second-image bins from B1 on are ignored.
int hfGenerateProbDiffLikelihoodImage(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1,
									  FEATUREIO &fioImg2, FEATUREIO &fioOut)
{
	const char *pcName = "hfGenerateProbDiffLikelihoodImage";
	if (!hfSoftArgsValid(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2, &fioOut, pcName))
		return 0;
	const int B1 = fioImg1.iFeaturesPerVector, B2 = fioImg2.iFeaturesPerVector;
	// B1 entries of every second-image vector are read.
	if (B2 < B1)
	{
		printf("Error: %s(): second image has %d bins, fewer than the first image's %d.\n", pcName, B2, B1);
		return 0;
	}
	HfSoftWindow win(B1);
	hfSoftWindowOf(win, fioImg1, hfWindowStart(iRow, iWindowRows, fioImg1.y),
				   hfWindowStart(iCol, iWindowCols, fioImg1.x), iWindowRows, iWindowCols, fioImg2.x, 0);
	const int n = win.count();
	double dTotal = 0.0;
	for (int r = 0; r < fioImg2.y; r++)
	{
		printf("Row: %d\n", r);
		const long long iRow2 = hfWindowStart(r, iWindowRows, fioImg2.y);
		for (int c = 0; c < fioImg2.x; c++)
		{
			const float *pfCorner2 =
				fioImg2.pfVectors + (iRow2 * fioImg2.x + hfWindowStart(c, iWindowCols, fioImg2.x)) * B2;
			// One running single-precision sum over offsets, then bins.
			float fSum = 0.0f;
			for (int k = 0; k < n; k++)
			{
				const float *a = win.first(k);
				const float *b = pfCorner2 + win.offset(k) * B2;
				for (int p = 0; p < B1; p++)
					fSum += a[p] * b[p];
			}
			fioOut.pfVectors[(long long)r * fioOut.x + c] = fSum;
			dTotal += fSum;
		}
	}
	// The mean is known only after the last position, hence the second pass: scores 2, 4 and 9
	// become -3, -1 and 4. A single score that is not finite leaves no finite value in the output.
	const double dMean = dTotal / ((double)fioImg2.y * fioImg2.x);
	for (int r = 0; r < fioImg2.y; r++)
		for (int c = 0; c < fioImg2.x; c++)
		{
			float &f = fioOut.pfVectors[(long long)r * fioOut.x + c];
			f = (float)((double)f - dMean);
		}
	return 1;
}
