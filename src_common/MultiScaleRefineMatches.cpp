// Matched points moved to where the second volume correlates best with the
// surroundings of the first volume's point.

#include <stdio.h>

#include <vector>

#include "HistogramFeatures.h"
#include "LocationValue.h"
#include "MultiScale.h"
#include "MultiScaleExtrema.h"
#include "output_functions.h"

namespace
{

// The score of a match that has no peak to go by.
const float NO_PEAK_SCORE = 0.5f;

// The window of a scale: int(2 scale + 1), truncated; false when that is
// no size (not a number, or beyond any volume).
bool windowOf(float fScale, int &iWindow) { return of_trunc_to_int(2.0 * fScale + 1.0, iWindow); }

// The point truncated toward zero, per axis; false for a coordinate that is
// not a number.
bool voxelOf(const float *pf, int *pi)
{
	for (int d = 0; d < 3; d++)
		if (!of_trunc_to_int(pf[d], pi[d]))
			return false;
	return true;
}

// The window of iWindow voxels per axis about the point lies in the volume
// (the correlation reads offsets -iWindow/2 .. iWindow - 1 - iWindow/2).
bool windowInside(const int *piPoint, int iWindow, const FEATUREIO &fio)
{
	const int piSize[3] = {fio.x, fio.y, fio.z};
	const long long h = iWindow / 2;
	for (int d = 0; d < 3; d++)
		if (piPoint[d] - h < 0 || piPoint[d] - h + iWindow > piSize[d])
			return false;
	return true;
}

// The highest peak of the likelihood volume (the first of equal ones in the
// sorted list); false when there is none.
bool topPeak(std::vector<LOCATION_VALUE_XYZ> &vecPeaks, FEATUREIO &fioLike, LOCATION_VALUE_XYZ &lvTop)
{
	regFindFEATUREIOPeaks(vecPeaks, fioLike);
	if (vecPeaks.empty())
		return false;
	LOCATION_VALUE_XYZ_ARRAY lva = lvArrayView(vecPeaks);
	lvSortHighLow(lva);
	lvTop = vecPeaks[0];
	return true;
}

} // namespace

int refine_feature_matches(FEATUREIO &fioA, FEATUREIO &fioB, float *pfPointsA, float *pfPointsB, float *,
						   float *pfScales, int iMatches, int iSearchSize, float *pfScores)
{
	if (iMatches <= 0)
		return 1;
	if (!pfPointsA || !pfPointsB || !pfScales || !fioA.pfVectors || !fioB.pfVectors || fioB.x < 1 || fioB.y < 1 ||
		fioB.z < 1 || fioA.iFeaturesPerVector < 1 || fioB.iFeaturesPerVector < fioA.iFeaturesPerVector)
	{
		fprintf(stderr, "Error: no volumes or points to refine matches with.\n");
		return 0;
	}

	// B's grid with one value per voxel: the correlation writes only feature
	// 0, and the peak search and the sub-voxel fit read it as the voxel's
	// only value.
	FEATUREIO fioLike = fioB;
	fioLike.t = 1;
	fioLike.iFeaturesPerVector = 1;
	fioAllocate(fioLike);
	// Grows to the peaks found, however many there are.
	std::vector<LOCATION_VALUE_XYZ> vecPeaks;
	const int piSearch[3] = {iSearchSize, iSearchSize, iSearchSize};

	for (int i = 0; i < iMatches; i++)
	{
		float *pfB = pfPointsB + 3 * i;
		float fScore = NO_PEAK_SCORE;
		fioSet(fioLike, 0.0f);
		int piA[3], piB[3], iWindow;
		// A's window is kept inside A: a match whose window would leave it
		// is not scored, like one whose search finds no peak.
		if (voxelOf(pfPointsA + 3 * i, piA) && voxelOf(pfB, piB) && windowOf(pfScales[i], iWindow) &&
			(iWindow < 1 || windowInside(piA, iWindow, fioA)))
		{
			const int piWindow[3] = {iWindow, iWindow, iWindow};
			hfGenerateLikelihoodImageCorrelation(piA, piWindow, piB, piSearch, fioA, fioB, fioLike);
			LOCATION_VALUE_XYZ lvTop;
			if (topPeak(vecPeaks, fioLike, lvTop))
			{
				float x, y, z;
				if (get_max_3D((float)lvTop.x, (float)lvTop.y, (float)lvTop.z, fioLike, x, y, z, 1))
				{
					pfB[0] = x;
					pfB[1] = y;
					pfB[2] = z;
				}
				fScore = lvTop.fValue;
			}
		}
		if (pfScores)
			pfScores[i] = fScore;
	}
	fioDelete(fioLike);
	return 1;
}
