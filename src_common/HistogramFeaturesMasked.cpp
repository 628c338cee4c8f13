// Variants of the soft mutual-information image: only the window offsets a
// mask selects, the information carried across neighbouring pixels given a
// pixel's joint state (Markov forms), and two pixel classes of a pattern.
//
// The Markov forms use pair states s(p, q) = B2 * p + q (bin p of the first
// image, bin q of the second) and an S x S neighbour matrix M, S = B1 * B2;
// the soft tables of the other forms keep the soft joint layout B1 * q + p.

#include "HistogramFeatures.h"
#include "Vector3D.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace
{

// The bytes of the iRows x iCols window region of an 8-bit image, row-major.
std::vector<unsigned char> windowBytes(const PpImage &ppImg, int iRows, int iCols)
{
	std::vector<unsigned char> vec((size_t)iRows * iCols);
	for (int i = 0; i < iRows; i++)
		memcpy(vec.data() + (size_t)i * iCols, ppImg.ImageRow(i), iCols);
	return vec;
}

int byteImageValid(const PpImage &ppImg, int iRows, int iCols, const char *pcWhat, const char *pcName)
{
	if (!hfByteImageCovers(ppImg, iRows, iCols))
	{
		printf("Error: %s(): %s is not an 8-bit image of at least the window's %d x %d pixels.\n", pcName, pcWhat,
			   iRows, iCols);
		return 0;
	}
	return 1;
}

// Information between the two images' bins at a neighbour given each pair
// state, from the neighbour matrix of one window pair.
class MarkovTables
{
  public:
	MarkovTables(int iBins1, int iBins2, int iOffsets)
		: B1(iBins1), B2(iBins2), S(iBins1 * iBins2), m_vecStates((size_t)iOffsets * S), m_vecW(S), m_vecM((size_t)S * S),
		  m_vecMarg1(B1), m_vecMarg2(B2)
	{
	}

	// State distributions A of every offset of the window pair; W and M
	// cleared.
	void start(const HfSoftWindow &win, const float *pfCorner2)
	{
		for (int k = 0; k < win.count(); k++)
		{
			const float *a = win.first(k);
			const float *b = pfCorner2 + win.offset(k) * B2;
			float *pfA = state(k);
			for (int p = 0; p < B1; p++)
				for (int q = 0; q < B2; q++)
					pfA[B2 * p + q] = a[p] * b[q];
		}
		std::fill(m_vecW.begin(), m_vecW.end(), 0.0f);
		std::fill(m_vecM.begin(), m_vecM.end(), 0.0f);
	}
	void addWeight(int k)
	{
		const float *pfA = state(k);
		for (int s = 0; s < S; s++)
			m_vecW[s] += pfA[s];
	}
	// The pixel at offset k and its neighbour at offset kn.
	void addPair(int k, int kn) { hfAddSymmetricPair(m_vecM.data(), state(k), state(kn), S); }

	// Completes M and divides every row with a positive sum by that sum;
	// normalises W, 0 when it has no positive mass.
	int finish()
	{
		hfMirrorUpper(m_vecM.data(), S);
		for (int s = 0; s < S; s++)
		{
			float *pfRow = row(s);
			float fSum = 0.0f;
			for (int t = 0; t < S; t++)
				fSum += pfRow[t];
			if (fSum > 0.0f)
				for (int t = 0; t < S; t++)
					pfRow[t] /= fSum;
		}
		return hfNormalizeTable(m_vecW.data(), S);
	}

	// I(s) = (H1 + H2) - H12 of row s of M and its two margins.
	float information(int s)
	{
		const float *pfRow = row(s);
		std::fill(m_vecMarg2.begin(), m_vecMarg2.end(), 0.0f);
		for (int p = 0; p < B1; p++)
		{
			float fMarg1 = 0.0f;
			for (int q = 0; q < B2; q++)
			{
				fMarg1 += pfRow[B2 * p + q];
				m_vecMarg2[q] += pfRow[B2 * p + q];
			}
			m_vecMarg1[p] = fMarg1;
		}
		const float fH12 = hfTableEntropy(pfRow, S, 1.0f);
		const float fH1 = hfTableEntropy(m_vecMarg1.data(), B1, 1.0f);
		const float fH2 = hfTableEntropy(m_vecMarg2.data(), B2, 1.0f);
		return (fH1 + fH2) - fH12;
	}

	// Sum of W[s] * I(s) over the states, for weights pfW (W when null).
	float weighted(const float *pfW = 0)
	{
		if (!pfW)
			pfW = m_vecW.data();
		float fScore = 0.0f;
		for (int s = 0; s < S; s++)
			fScore += pfW[s] * information(s);
		return fScore;
	}

	float *row(int s) { return m_vecM.data() + (size_t)s * S; }

	const int B1, B2, S;

  private:
	float *state(int k) { return m_vecStates.data() + (size_t)k * S; }
	std::vector<float> m_vecStates, m_vecW, m_vecM, m_vecMarg1, m_vecMarg2;
};

// Only a negative score becomes 0: one that is not a number stays so.
float negativeAsZero(float fScore) { return fScore < 0.0f ? 0.0f : fScore; }

} // namespace

void hfMarkov1Weights(const float *pfM, float *pfOut)
{
	float a[4][4], w[4], v[4][4];
	for (int s = 0; s < 4; s++)
		for (int t = 0; t < 4; t++)
			a[s][t] = pfM[4 * s + t] - (s == t ? 1.0f : 0.0f);
	SingularValueDecomp<float, 4, 4>(a, w, v);
	// The singular vector's sign is arbitrary; dividing by its sum makes the
	// weights sum to 1, however near 0 that sum is.
	const float fSum = ((a[0][0] + a[1][0]) + a[2][0]) + a[3][0];
	for (int s = 0; s < 4; s++)
		pfOut[s] = a[s][0] / fSum;
}

int hfGenerateProbMILikelihoodImageMasked(int iRow, int iCol, int iWindowRows, int iWindowCols, FEATUREIO &fioImg1,
										  PpImage &ppMask, FEATUREIO &fioImg2, FEATUREIO &fioOut)
{
	const char *pcName = "hfGenerateProbMILikelihoodImageMasked";
	if (!hfSoftArgsValid(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2, &fioOut, pcName) ||
		!byteImageValid(ppMask, iWindowRows, iWindowCols, "mask", pcName))
		return 0;
	const std::vector<unsigned char> vecMask = windowBytes(ppMask, iWindowRows, iWindowCols);
	HfSoftWindow win(fioImg1.iFeaturesPerVector);
	hfSoftWindowOf(win, fioImg1, hfWindowStart(iRow, iWindowRows, fioImg1.y),
				   hfWindowStart(iCol, iWindowCols, fioImg1.x), iWindowRows, iWindowCols, fioImg2.x, vecMask.data());
	HfSoftMI mi(win, fioImg2.iFeaturesPerVector);
	for (int r = 0; r < fioImg2.y; r++)
	{
		printf("Row: %d\n", r);
		for (int c = 0; c < fioImg2.x; c++)
			fioOut.pfVectors[(long long)r * fioOut.x + c] =
				mi.score(hfWindowCorner(fioImg2, r, c, iWindowRows, iWindowCols));
	}
	return 1;
}

int hfGenerateProbMI_ConditionalMarkov4_LikelihoodImage(int iRow, int iCol, int iWindowRows, int iWindowCols,
														FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut)
{
	const char *pcName = "hfGenerateProbMI_ConditionalMarkov4_LikelihoodImage";
	if (!hfSoftArgsValid(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2, &fioOut, pcName))
		return 0;
	const long long S = (long long)fioImg1.iFeaturesPerVector * fioImg2.iFeaturesPerVector;
	if (S * S > FIO_MAX_ELEMENTS)
	{
		printf("Error: %s(): too many bins.\n", pcName);
		return 0;
	}
	HfSoftWindow win(fioImg1.iFeaturesPerVector);
	hfSoftWindowOf(win, fioImg1, hfWindowStart(iRow, iWindowRows, fioImg1.y),
				   hfWindowStart(iCol, iWindowCols, fioImg1.x), iWindowRows, iWindowCols, fioImg2.x, 0);
	MarkovTables m(fioImg1.iFeaturesPerVector, fioImg2.iFeaturesPerVector, win.count());
	for (int r = 0; r < fioImg2.y; r++)
	{
		printf("Row: %d\n", r);
		for (int c = 0; c < fioImg2.x; c++)
		{
			m.start(win, hfWindowCorner(fioImg2, r, c, iWindowRows, iWindowCols));
			for (int i = 0, k = 0; i < iWindowRows; i++)
				for (int j = 0; j < iWindowCols; j++, k++)
				{
					m.addWeight(k);
					if (j + 1 < iWindowCols)
						m.addPair(k, k + 1);
					if (i + 1 < iWindowRows)
						m.addPair(k, k + iWindowCols);
				}
			fioOut.pfVectors[(long long)r * fioOut.x + c] = m.finish() ? m.weighted() : 0.0f;
		}
	}
	return 1;
}

int hfGenerateProbMI_ConditionalMarkov1_LikelihoodImage(int iRow, int iCol, int iWindowRows, int iWindowCols,
														FEATUREIO &fioImg1, PpImage &ppLink, FEATUREIO &fioImg2,
														FEATUREIO &fioOut)
{
	const char *pcName = "hfGenerateProbMI_ConditionalMarkov1_LikelihoodImage";
	if (!hfSoftArgsValid(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2, &fioOut, pcName))
		return 0;
	if (fioImg1.iFeaturesPerVector != 2 || fioImg2.iFeaturesPerVector != 2)
	{
		printf("Error: %s(): needs two bins per image, not %d and %d.\n", pcName, fioImg1.iFeaturesPerVector,
			   fioImg2.iFeaturesPerVector);
		return 0;
	}
	if (iWindowRows < 3 || iWindowCols < 3)
	{
		printf("Error: %s(): window of %d x %d has no pixel inside its outer ring.\n", pcName, iWindowRows,
			   iWindowCols);
		return 0;
	}
	if (!ppLink.m_pData || ppLink.BitsPerPixel() != 32 || ppLink.Cols() != fioImg1.x || ppLink.Rows() < fioImg1.y ||
		ppLink.RowInc() < 4 * ppLink.Cols())
	{
		printf("Error: %s(): link image is not a 32-bit image of the first image's %d x %d pixels.\n", pcName,
			   fioImg1.y, fioImg1.x);
		return 0;
	}
	const int r1 = hfWindowStart(iRow, iWindowRows, fioImg1.y), c1 = hfWindowStart(iCol, iWindowCols, fioImg1.x);
	// The links of the first window's inner offsets, as neighbour offsets k'.
	std::vector<int> vecPixel, vecNeighbour;
	for (int i = 1; i + 1 < iWindowRows; i++)
		for (int j = 1; j + 1 < iWindowCols; j++)
		{
			unsigned int uLink;
			memcpy(&uLink, ppLink.ImageRow(r1 + i) + 4LL * (c1 + j), 4);
			const int dx = (signed char)(uLink & 0xff), dy = (signed char)((uLink >> 8) & 0xff);
			if (dx < -1 || dx > 1 || dy < -1 || dy > 1)
			{
				printf("Error: %s(): link (%d, %d) at pixel (%d, %d) leaves -1 .. 1.\n", pcName, dy, dx, r1 + i,
					   c1 + j);
				return 0;
			}
			vecPixel.push_back(i * iWindowCols + j);
			vecNeighbour.push_back((i + dy) * iWindowCols + (j + dx));
		}
	HfSoftWindow win(2);
	hfSoftWindowOf(win, fioImg1, r1, c1, iWindowRows, iWindowCols, fioImg2.x, 0);
	MarkovTables m(2, 2, win.count());
	for (int r = 0; r < fioImg2.y; r++)
	{
		printf("Row: %d\n", r);
		for (int c = 0; c < fioImg2.x; c++)
		{
			m.start(win, hfWindowCorner(fioImg2, r, c, iWindowRows, iWindowCols));
			for (size_t k = 0; k < vecPixel.size(); k++)
			{
				m.addWeight(vecPixel[k]);
				m.addPair(vecPixel[k], vecNeighbour[k]);
			}
			float fScore = 0.0f;
			if (m.finish())
			{
				float pfW[4];
				hfMarkov1Weights(m.row(0), pfW);
				fScore = m.weighted(pfW);
			}
			fioOut.pfVectors[(long long)r * fioOut.x + c] = negativeAsZero(fScore);
		}
	}
	return 1;
}

int hfGenerateProbMI_SpatialPattern_LikelihoodImage(int iRow, int iCol, int iWindowRows, int iWindowCols,
													FEATUREIO &fioImg1, PpImage &ppPattern, FEATUREIO &fioImg2,
													FEATUREIO &fioOut)
{
	const char *pcName = "hfGenerateProbMI_SpatialPattern_LikelihoodImage";
	if (!hfSoftArgsValid(iRow, iCol, iWindowRows, iWindowCols, fioImg1, fioImg2, &fioOut, pcName) ||
		!byteImageValid(ppPattern, iWindowRows, iWindowCols, "pattern", pcName))
		return 0;
	const std::vector<unsigned char> vecPattern = windowBytes(ppPattern, iWindowRows, iWindowCols);
	const int r1 = hfWindowStart(iRow, iWindowRows, fioImg1.y), c1 = hfWindowStart(iCol, iWindowCols, fioImg1.x);
	const int B1 = fioImg1.iFeaturesPerVector, B2 = fioImg2.iFeaturesPerVector;
	HfSoftWindow win0(B1), win1(B1);
	for (int k = 0; k < 2; k++)
	{
		std::vector<unsigned char> vecTake(vecPattern.size());
		for (size_t i = 0; i < vecPattern.size(); i++)
			vecTake[i] = vecPattern[i] == k;
		hfSoftWindowOf(k ? win1 : win0, fioImg1, r1, c1, iWindowRows, iWindowCols, fioImg2.x, vecTake.data());
	}
	HfSoftMI mi0(win0, B2), mi1(win1, B2);
	// A pattern that classifies no offset counts nothing: every score is 0.
	const int n = win0.count() + win1.count();
	const float fInv = n > 0 ? 1.0f / (float)n : 0.0f;
	const float fShare0 = (float)win0.count() * fInv, fShare1 = (float)win1.count() * fInv;
	for (int r = 0; r < fioImg2.y; r++)
	{
		printf("Row: %d\n", r);
		for (int c = 0; c < fioImg2.x; c++)
		{
			float fScore = 0.0f;
			if (n > 0)
			{
				const float *pfCorner2 = hfWindowCorner(fioImg2, r, c, iWindowRows, iWindowCols);
				fScore += fShare0 * mi0.score(pfCorner2, 1);
				fScore += fShare1 * mi1.score(pfCorner2, 1);
			}
			fioOut.pfVectors[(long long)r * fioOut.x + c] = negativeAsZero(fScore);
		}
	}
	return 1;
}
