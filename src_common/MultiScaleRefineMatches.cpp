// Matched points moved to where the second volume correlates best with the
// surroundings of the first volume's point.

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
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

// The voxels about a search box that the peak search looks at: the box of
// iSearch positions a side about the centre (every voxel the correlation
// may score) and one voxel more on each side, cut to the volume. Beyond the
// box the likelihood stays 0, so every peak lies in the box with all its
// neighbours in the region: searching the region finds what a search of
// the whole volume finds, at the same positions once moved by piLo. False
// when the region can hold no peak.
struct Region
{
	int piLo[3];
	int piSize[3];
};

const int PEAK_REACH = 1;

bool searchRegion(const int *piCentre, int iSearch, const FEATUREIO &fio, Region &r)
{
	const int piExtent[3] = {fio.x, fio.y, fio.z};
	const long long h = llabs((long long)(iSearch / 2)) + PEAK_REACH;
	for (int d = 0; d < 3; d++)
	{
		const long long lo = std::max((long long)piCentre[d] - h, 0LL);
		const long long hi = std::min((long long)piCentre[d] + h, (long long)piExtent[d] - 1);
		if (lo > hi)
			return false;
		r.piLo[d] = (int)lo;
		r.piSize[d] = (int)(hi - lo + 1);
	}
	// A peak needs a voxel with neighbours on both sides of every axis (in
	// plane for a volume of one slice). A narrower region lies wholly beyond
	// the search box or in a volume too thin for peaks: none to find.
	return r.piSize[0] >= 3 && r.piSize[1] >= 3 && (r.piSize[2] >= 3 || (r.piSize[2] == 1 && fio.z == 1));
}

// The region's sides for a search size, in a volume of these extents: the
// largest any region of the call can have.
int largestSide(int iSearch, int iExtent)
{
	return (int)std::min(2 * (llabs((long long)(iSearch / 2)) + PEAK_REACH) + 1, (long long)iExtent);
}

// Sets the region of a single-value volume to 0.
void clearRegion(FEATUREIO &fio, const Region &r)
{
	for (int z = 0; z < r.piSize[2]; z++)
		for (int y = 0; y < r.piSize[1]; y++)
		{
			float *pf = fioGetVector(fio, r.piLo[0], r.piLo[1] + y, r.piLo[2] + z);
			std::fill(pf, pf + r.piSize[0], 0.0f);
		}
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

// Scores match i's search box into fioLike (0 outside it) and, when the
// likelihood has a peak there, moves B's point to its sub-voxel position
// (when it has one) and returns its value; else returns the no-peak score.
float refineOne(FEATUREIO &fioA, FEATUREIO &fioB, const float *pfA, float *pfB, float fScale, int iSearchSize,
				FEATUREIO &fioLike, FEATUREIO &fioRegion, std::vector<LOCATION_VALUE_XYZ> &vecPeaks)
{
	int piA[3], piB[3], iWindow;
	Region r;
	// A's window is kept inside A: a match whose window would leave it is
	// not scored, like one whose search finds no peak.
	if (!voxelOf(pfA, piA) || !voxelOf(pfB, piB) || !windowOf(fScale, iWindow) ||
		(iWindow >= 1 && !windowInside(piA, iWindow, fioA)) || !searchRegion(piB, iSearchSize, fioB, r))
		return NO_PEAK_SCORE;
	const int piWindow[3] = {iWindow, iWindow, iWindow};
	const int piSearch[3] = {iSearchSize, iSearchSize, iSearchSize};
	hfGenerateLikelihoodImageCorrelation(piA, piWindow, piB, piSearch, fioA, fioB, fioLike);
	fioRegion.x = r.piSize[0];
	fioRegion.y = r.piSize[1];
	fioRegion.z = r.piSize[2];
	fioCrop(fioLike, fioRegion, r.piLo[0], r.piLo[1], r.piLo[2]);

	// The peaks are searched in the region, the fit is made in the whole
	// volume (the same values about the peak), so that its result is the
	// whole volume's to the last bit.
	LOCATION_VALUE_XYZ lvTop;
	const bool bPeak = topPeak(vecPeaks, fioRegion, lvTop);
	if (bPeak)
	{
		float x, y, z;
		if (get_max_3D((float)(lvTop.x + r.piLo[0]), (float)(lvTop.y + r.piLo[1]), (float)(lvTop.z + r.piLo[2]),
					   fioLike, x, y, z, 1))
		{
			pfB[0] = x;
			pfB[1] = y;
			pfB[2] = z;
		}
	}
	clearRegion(fioLike, r);
	if (!bPeak)
		return NO_PEAK_SCORE;
	return lvTop.fValue;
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
	// only value. Each match scores only its search box, which is copied out
	// and cleared again, so the volume is 0 before every match.
	FEATUREIO fioLike, fioRegion;
	fioZero(fioLike);
	fioZero(fioRegion);
	FEATUREIO fioRegionShape = fioB;
	fioRegionShape.x = largestSide(iSearchSize, fioB.x);
	fioRegionShape.y = largestSide(iSearchSize, fioB.y);
	fioRegionShape.z = largestSide(iSearchSize, fioB.z);
	if (!fioAllocateSingle(fioLike, fioB) || !fioAllocateSingle(fioRegion, fioRegionShape))
	{
		fioDelete(fioLike);
		fprintf(stderr, "Error: could not allocate the volumes to refine matches in.\n");
		return 0;
	}
	fioSet(fioLike, 0.0f);
	// Grows to the peaks found, however many there are.
	std::vector<LOCATION_VALUE_XYZ> vecPeaks;

	for (int i = 0; i < iMatches; i++)
	{
		const float fScore = refineOne(fioA, fioB, pfPointsA + 3 * i, pfPointsB + 3 * i, pfScales[i], iSearchSize,
									   fioLike, fioRegion, vecPeaks);
		if (pfScores)
			pfScores[i] = fScore;
	}
	fioDelete(fioRegion);
	fioDelete(fioLike);
	return 1;
}
