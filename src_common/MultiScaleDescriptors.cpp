// Alternative descriptors of a feature's patch: its central planes, its
// subsampled cube and a rotation-invariant gradient histogram.

#include <math.h>
#include <string.h>

#include "Descriptor3D.h"
#include "MultiScale.h"

namespace
{

const int PATCH_SIZE = 11;
const int PATCH_VALUES = PATCH_SIZE * PATCH_SIZE * PATCH_SIZE;
const int PLANE_VALUES = PATCH_SIZE * PATCH_SIZE;
const int CUBE_SIZE = 5;
const int CUBE_VALUES = CUBE_SIZE * CUBE_SIZE * CUBE_SIZE;
// Histogram cells of radius row r = 1..4: 2 r^2 angle columns, kept apart
// in rows of 32 (row r at 32 (r - 1)), so that no two cells share a value.
const int HIST_ROW_STRIDE = 32;

// n values to zero mean and unit length (float sums). Values that are all
// equal have no direction: they become zeros.
void zeroMeanUnitLength(float *pf, int n)
{
	float fSum = 0;
	for (int i = 0; i < n; i++)
		fSum += pf[i];
	const float fMean = fSum / (float)n;
	float fSumSqr = 0;
	for (int i = 0; i < n; i++)
	{
		pf[i] -= fMean;
		fSumSqr += pf[i] * pf[i];
	}
	const float fNorm = (float)sqrt((double)fSumSqr);
	if (!(fNorm > 0))
	{
		memset(pf, 0, sizeof(float) * n);
		return;
	}
	const float fScale = 1.0f / fNorm;
	for (int i = 0; i < n; i++)
		pf[i] *= fScale;
}

} // namespace

void Feature3DData::PlanesDescriptor(int &)
{
	float pfOut[PATCH_VALUES];
	memset(pfOut, 0, sizeof(pfOut));
	FEATUREIO fioPatch = patchVolume(&patch[0][0][0]);
	fioFeatureSliceZY(fioPatch, 5, 0, pfOut);
	fioFeatureSliceXY(fioPatch, 5, 0, pfOut + PLANE_VALUES);
	fioFeatureSliceZX(fioPatch, 5, 0, pfOut + 2 * PLANE_VALUES);
	zeroMeanUnitLength(pfOut, 3 * PLANE_VALUES);
	memcpy(patch, pfOut, sizeof(pfOut));
}

void Feature3DData::CubeDescriptor(int &)
{
	// The 125 samples patch(2x, 2y, 2z) packed at 25 z + 5 y + x; the rest
	// of the patch becomes 0, as for the planes.
	float pfOut[PATCH_VALUES];
	memset(pfOut, 0, sizeof(pfOut));
	FEATUREIO fioPatch = patchVolume(&patch[0][0][0]);
	FEATUREIO fioCube = patchVolume(pfOut);
	fioCube.x = fioCube.y = fioCube.z = CUBE_SIZE;
	fioSubSample(fioPatch, fioCube);
	zeroMeanUnitLength(pfOut, CUBE_VALUES);
	memcpy(patch, pfOut, sizeof(pfOut));
}

void Feature3DData::OrientationInvariantDescriptor(int &)
{
	float pfGx[PATCH_VALUES], pfGy[PATCH_VALUES], pfGz[PATCH_VALUES];
	FEATUREIO fioPatch = patchVolume(&patch[0][0][0]);
	FEATUREIO fioGx = patchVolume(pfGx), fioGy = patchVolume(pfGy), fioGz = patchVolume(pfGz);
	fioGenerateEdgeImages3D(fioPatch, fioGx, fioGy, fioGz);

	float pfHist[PATCH_VALUES];
	memset(pfHist, 0, sizeof(pfHist));
	for (int z = 0; z < PATCH_SIZE; z++)
		for (int y = 0; y < PATCH_SIZE; y++)
			for (int x = 0; x < PATCH_SIZE; x++)
			{
				const int dx = x - 5, dy = y - 5, dz = z - 5;
				const int iRadiusSqr = dx * dx + dy * dy + dz * dz;
				if (iRadiusSqr <= 0 || iRadiusSqr >= 25)
					continue;
				const int i = x + PATCH_SIZE * (y + PATCH_SIZE * z);
				const float g[3] = {pfGx[i], pfGy[i], pfGz[i]};
				const float fMagSqr = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
				const float fMag = (float)sqrt((double)fMagSqr);
				// No gradient, or one that is not a number, has no angle.
				if (!(fMag > 0) || !isfinite(fMag))
					continue;
				const float r = (float)sqrt((double)iRadiusSqr);
				const float u[3] = {(float)dx / r, (float)dy / r, (float)dz / r};
				const float fCos = (g[0] / fMag) * u[0] + (g[1] / fMag) * u[1] + (g[2] / fMag) * u[2];
				const float fRadial = g[0] * u[0] + g[1] * u[1] + g[2] * u[2];
				const float fPerpSqr = fMagSqr - fRadial * fRadial;
				// A gradient along the radius (up to rounding) casts no vote.
				if (!(fPerpSqr > 0))
					continue;
				const int iRow = (int)r;
				const int iCols = 2 * iRow * iRow;
				int iCol = (int)((float)iCols * (1.0f + fCos) / 2.0f);
				if (iCol >= iCols)
					iCol = iCols - 1;
				if (iCol < 0)
					iCol = 0;
				pfHist[HIST_ROW_STRIDE * (iRow - 1) + iCol] += fMag;
			}

	// An empty histogram has no length: it stays all 0.
	bool bAnyVote = false;
	for (int i = 0; i < PATCH_VALUES && !bAnyVote; i++)
		bAnyVote = pfHist[i] != 0;
	if (bAnyVote)
		msNormalizeDataPositive(pfHist, PATCH_VALUES);
	memcpy(patch, pfHist, sizeof(pfHist));
}
