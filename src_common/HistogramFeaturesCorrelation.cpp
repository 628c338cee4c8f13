// Correlation and absolute-difference likelihood volumes: the window around
// a reference point of one volume scored against the window around every
// position of a search box in a second volume.

#include "HistogramFeatures.h"

#include <math.h>

#include <algorithm>
#include <vector>

namespace
{

enum Score
{
	CORRELATION,
	SUM_ABS_DIFF
};

// The reference window and the strides of img2.
struct Window
{
	const float *pfRef; // wx * wy * wz vectors of F1 values, z outer, x inner
	int wx, wy, wz, F1, F2;
	long long iRowStride, iPlaneStride; // floats per row and per plane of img2
	float fS11;
};

// Positions scored side by side along x: each keeps its own sums, formed in
// the same order as alone, while their additions overlap in time.
const int LANES = 4;

// Scores the positions X .. X + L - 1 of one row of the box.
template <Score score, int L>
void scoreRun(const Window &w, FEATUREIO &fioImg2, FEATUREIO &fioOut, const int *piHalf, int X, int Y, int Z)
{
	float pfS12[L], pfS22[L], pfSum[L];
	for (int i = 0; i < L; i++)
		pfS12[i] = pfS22[i] = pfSum[i] = 0.0f;
	const float *pfCorner = fioGetVector(fioImg2, X - piHalf[0], Y - piHalf[1], Z - piHalf[2]);
	const float *pa = w.pfRef;
	for (int l = 0; l < w.wz; l++)
		for (int m = 0; m < w.wy; m++)
		{
			const float *pb = pfCorner + l * w.iPlaneStride + m * w.iRowStride;
			for (int n = 0; n < w.wx; n++, pb += w.F2)
				for (int f = 0; f < w.F1; f++)
				{
					const float a = *pa++;
					for (int i = 0; i < L; i++)
					{
						const float b = pb[i * w.F2 + f];
						if (score == CORRELATION)
						{
							pfS12[i] += a * b;
							pfS22[i] += b * b;
						}
						else
							pfSum[i] += fabsf(a - b);
					}
				}
		}
	for (int i = 0; i < L; i++)
	{
		// A position whose img2 value is 0 is not scored by the correlation.
		if (score == CORRELATION && fioGetVector(fioImg2, X + i, Y, Z)[0] == 0.0f)
			continue;
		float fScore;
		if (score == CORRELATION)
		{
			const float fProduct = w.fS11 * pfS22[i];
			fScore = fProduct > 0.0f ? (float)((double)pfS12[i] / sqrt((double)fProduct)) : 0.0f;
		}
		else
			fScore = -pfSum[i];
		fioGetVector(fioOut, X + i, Y, Z)[0] = fScore;
	}
}

int likelihoodVolume(const int *piRef, const int *piWindow, const int *piCentre, const int *piSearch,
					 FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut, Score score)
{
	if (!fioImg1.pfVectors || !fioImg2.pfVectors || !fioOut.pfVectors || fioImg1.iFeaturesPerVector < 1 ||
		fioImg2.iFeaturesPerVector < fioImg1.iFeaturesPerVector || fioOut.iFeaturesPerVector < 1 ||
		fioOut.x < fioImg2.x || fioOut.y < fioImg2.y || fioOut.z < fioImg2.z)
		return 0;
	// An empty window scores nothing anywhere.
	if (piWindow[0] < 1 || piWindow[1] < 1 || piWindow[2] < 1)
		return 1;
	const int piImg1[3] = {fioImg1.x, fioImg1.y, fioImg1.z};
	const int piImg2[3] = {fioImg2.x, fioImg2.y, fioImg2.z};
	int piHalf[3];
	long long piLo[3], piHi[3];
	for (int d = 0; d < 3; d++)
	{
		piHalf[d] = piWindow[d] / 2;
		// The reference window must lie inside img1.
		if ((long long)piRef[d] - piHalf[d] < 0 || (long long)piRef[d] - piHalf[d] + piWindow[d] > piImg1[d])
			return 0;
		hfSearchRange(piCentre[d], piSearch[d], piHalf[d], piImg2[d], piLo[d], piHi[d]);
	}

	// The reference window as one vector, in the order the sums run.
	const int F1 = fioImg1.iFeaturesPerVector;
	const int F2 = fioImg2.iFeaturesPerVector;
	const int wx = piWindow[0], wy = piWindow[1], wz = piWindow[2];
	std::vector<float> vecRef((size_t)wx * wy * wz * F1);
	float *pfRef = vecRef.data();
	for (int l = 0; l < wz; l++)
		for (int m = 0; m < wy; m++)
			for (int n = 0; n < wx; n++)
			{
				const float *pf =
					fioGetVector(fioImg1, piRef[0] + n - piHalf[0], piRef[1] + m - piHalf[1], piRef[2] + l - piHalf[2]);
				for (int f = 0; f < F1; f++)
					*pfRef++ = pf[f];
			}
	// The same in every position, so summed once in the same order.
	float fS11 = 0.0f;
	for (float a : vecRef)
		fS11 += a * a;

	const Window w = {vecRef.data(), wx, wy, wz, F1, F2, (long long)fioImg2.x * F2,
					  (long long)fioImg2.x * F2 * fioImg2.y, fS11};
	for (long long Z = piLo[2]; Z <= piHi[2]; Z++)
		for (long long Y = piLo[1]; Y <= piHi[1]; Y++)
		{
			long long X = piLo[0];
			for (; X + LANES - 1 <= piHi[0]; X += LANES)
			{
				if (score == CORRELATION)
					scoreRun<CORRELATION, LANES>(w, fioImg2, fioOut, piHalf, (int)X, (int)Y, (int)Z);
				else
					scoreRun<SUM_ABS_DIFF, LANES>(w, fioImg2, fioOut, piHalf, (int)X, (int)Y, (int)Z);
			}
			for (; X <= piHi[0]; X++)
			{
				if (score == CORRELATION)
					scoreRun<CORRELATION, 1>(w, fioImg2, fioOut, piHalf, (int)X, (int)Y, (int)Z);
				else
					scoreRun<SUM_ABS_DIFF, 1>(w, fioImg2, fioOut, piHalf, (int)X, (int)Y, (int)Z);
			}
		}
	return 1;
}

} // namespace

int hfGenerateLikelihoodImageCorrelation(const int *piRefCentre, const int *piWindow, const int *piSearchCentre,
										 const int *piSearch, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut)
{
	return likelihoodVolume(piRefCentre, piWindow, piSearchCentre, piSearch, fioImg1, fioImg2, fioOut, CORRELATION);
}

int hfGenerateLikelihoodImageSumAbsDiff(const int *piRefCentre, const int *piWindow, const int *piSearchCentre,
										const int *piSearch, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioOut)
{
	return likelihoodVolume(piRefCentre, piWindow, piSearchCentre, piSearch, fioImg1, fioImg2, fioOut, SUM_ABS_DIFF);
}
