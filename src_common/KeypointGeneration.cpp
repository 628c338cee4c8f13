#include "KeypointGeneration.h"

#include <limits.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "FeatureIOInterp.h"
#include "MultiScaleExtrema.h"
#include "Orientation3D.h"
#include "Vector3D.h"

namespace
{

const int PATCH_SIZE = 11;
const int PATCH_VALUES = PATCH_SIZE * PATCH_SIZE * PATCH_SIZE;

inline bool isPatchVolume(const FEATUREIO &fio)
{
	return fio.x == PATCH_SIZE && fio.y == PATCH_SIZE && fio.z == PATCH_SIZE && fio.iFeaturesPerVector == 1 &&
		   fio.pfVectors;
}

} // namespace

int sampleImage3D(Feature3D &feat, FEATUREIO &fioPatch, FEATUREIO &fioSample, FEATUREIO &, FEATUREIO &, FEATUREIO &)
{
	if (!isPatchVolume(fioPatch))
		return -1;
	// A non-finite position or scale has no patch; it would also defeat the
	// border test below, whose comparisons are all false for not-a-number.
	if (!isfinite(feat.x) || !isfinite(feat.y) || !isfinite(feat.z) || !isfinite(feat.scale))
		return -1;

	const float r = 2.0f * feat.scale;
	const double dHalfWidth = r + 2.0;
	if (!(dHalfWidth < (double)INT_MAX))
		return -1;
	const int m = (int)dHalfWidth;
	const int X = fioSample.x, Y = fioSample.y, Z = fioSample.z;
	if (feat.x - m < 0 || feat.y - m < 0 || feat.z - m < 0 || feat.x + m >= X || feat.y + m >= Y || feat.z + m >= Z)
		return -1;

	float pfInv[3][3];
	invert_3x3<float, double>(feat.orientation, pfInv);
	const float c = r / 5.0f;
	const float fX = (float)X, fY = (float)Y, fZ = (float)Z;
	float *pfOut = fioPatch.pfVectors;
	const float *pfIn = fioSample.pfVectors;

	// The products of the inverse's entries with the patch offsets, formed
	// once: every sample sums three of them in the order of mult_3x3.
	float pfProd[3][3][11];
	for (int row = 0; row < 3; row++)
		for (int col = 0; col < 3; col++)
			for (int n = 0; n < 11; n++)
				pfProd[row][col][n] = pfInv[row][col] * (float)(n - 5);

	// A diagonal inverse (the unrotated frame) makes every coordinate depend
	// on one offset alone: the weights of each axis are then formed once per
	// offset and shared by all samples.
	const bool bDiagonal = pfInv[0][1] == 0 && pfInv[0][2] == 0 && pfInv[1][0] == 0 && pfInv[1][2] == 0 &&
						   pfInv[2][0] == 0 && pfInv[2][1] == 0;
	if (bDiagonal)
	{
		FioInterpAxis pAxes[3][11];
		bool pbInside[3][11];
		const float pfCentre[3] = {feat.x, feat.y, feat.z}, pfSize[3] = {fX, fY, fZ};
		const int piSize[3] = {X, Y, Z};
		for (int a = 0; a < 3; a++)
			for (int n = 0; n < 11; n++)
			{
				// The other two products are zeros (of either sign, which
				// changes no sum and, the centre being positive, no position).
				const float u = (pfProd[a][0][a == 0 ? n : 5] + pfProd[a][1][a == 1 ? n : 5]) +
								pfProd[a][2][a == 2 ? n : 5];
				const float q = c * u + pfCentre[a];
				pbInside[a][n] = q >= 0 && q < pfSize[a];
				pAxes[a][n] = fioInterpAxis(q, piSize[a]);
			}
		for (int k = 0; k < 11; k++)
			for (int j = 0; j < 11; j++)
				for (int i = 0; i < 11; i++)
					*pfOut++ = pbInside[0][i] && pbInside[1][j] && pbInside[2][k]
								   ? fioTrilinearAt(pfIn, 1, X, Y, pAxes[0][i], pAxes[1][j], pAxes[2][k])
								   : 0.0f;
		return 0;
	}

	if (X < 2 || Y < 2 || Z < 2)
	{
		// An axis of one voxel: the general weights, sample by sample.
		for (int k = 0; k < 11; k++)
			for (int j = 0; j < 11; j++)
				for (int i = 0; i < 11; i++)
				{
					const float qx = c * ((pfProd[0][0][i] + pfProd[0][1][j]) + pfProd[0][2][k]) + feat.x;
					const float qy = c * ((pfProd[1][0][i] + pfProd[1][1][j]) + pfProd[1][2][k]) + feat.y;
					const float qz = c * ((pfProd[2][0][i] + pfProd[2][1][j]) + pfProd[2][2][k]) + feat.z;
					*pfOut++ = qx >= 0 && qx < fX && qy >= 0 && qy < fY && qz >= 0 && qz < fZ
								   ? fioTrilinearAt(pfIn, 1, X, Y, fioInterpAxis(qx, X), fioInterpAxis(qy, Y),
													fioInterpAxis(qz, Z))
								   : 0.0f;
				}
		return 0;
	}

	// Row by row: the positions and weights of a row's eleven samples first
	// (no sample depends on another), then the reads.
	const float fHiX = fX - 0.5f, fHiY = fY - 0.5f, fHiZ = fZ - 0.5f;
	const int iPlane = X * Y;
	for (int k = 0; k < 11; k++)
		for (int j = 0; j < 11; j++)
		{
			int piIndex[11];
			float pfWx[11], pfWy[11], pfWz[11];
			bool pbInside[11];
			for (int i = 0; i < 11; i++)
			{
				// u = inverse * (i - 5, j - 5, k - 5) as mult_3x3 forms it.
				const float u0 = (pfProd[0][0][i] + pfProd[0][1][j]) + pfProd[0][2][k];
				const float u1 = (pfProd[1][0][i] + pfProd[1][1][j]) + pfProd[1][2][k];
				const float u2 = (pfProd[2][0][i] + pfProd[2][1][j]) + pfProd[2][2][k];
				const float qx = c * u0 + feat.x;
				const float qy = c * u1 + feat.y;
				const float qz = c * u2 + feat.z;
				// Written as "inside" tests so that a not-a-number sample
				// position (from a singular orientation) reads 0 as well.
				pbInside[i] = qx >= 0 && qx < fX && qy >= 0 && qy < fY && qz >= 0 && qz < fZ;
				piIndex[i] = 0;
				pfWx[i] = pfWy[i] = pfWz[i] = 0;
				if (!pbInside[i])
					continue;
				// fioAxisWeight for axes of two voxels or more.
				const float sx = qx - 0.5f, sy = qy - 0.5f, sz = qz - 0.5f;
				const int ix = qx < 0.5f ? 0 : qx >= fHiX ? X - 2 : (int)sx;
				const int iy = qy < 0.5f ? 0 : qy >= fHiY ? Y - 2 : (int)sy;
				const int iz = qz < 0.5f ? 0 : qz >= fHiZ ? Z - 2 : (int)sz;
				pfWx[i] = qx < 0.5f ? 1.0f : qx >= fHiX ? 0.0f : 1.0f - (sx - (float)ix);
				pfWy[i] = qy < 0.5f ? 1.0f : qy >= fHiY ? 0.0f : 1.0f - (sy - (float)iy);
				pfWz[i] = qz < 0.5f ? 1.0f : qz >= fHiZ ? 0.0f : 1.0f - (sz - (float)iz);
				piIndex[i] = ix + X * (iy + Y * iz);
			}
			for (int i = 0; i < 11; i++)
			{
				if (!pbInside[i])
				{
					*pfOut++ = 0.0f;
					continue;
				}
				const float *p = pfIn + piIndex[i];
				const float wx = pfWx[i], wy = pfWy[i], wz = pfWz[i];
				const float a00 = (1.0f - wx) * p[1] + wx * p[0];
				const float a10 = (1.0f - wx) * p[X + 1] + wx * p[X];
				const float a01 = (1.0f - wx) * p[iPlane + 1] + wx * p[iPlane];
				const float a11 = (1.0f - wx) * p[iPlane + X + 1] + wx * p[iPlane + X];
				const float b0 = (1.0f - wy) * a10 + wy * a00;
				const float b1 = (1.0f - wy) * a11 + wy * a01;
				*pfOut++ = (1.0f - wz) * b1 + wz * b0;
			}
		}
	return 0;
}

namespace
{

void copyPatch(Feature3D &feat, const FEATUREIO &fioPatch)
{
	memcpy(&feat.patch[0][0][0], fioPatch.pfVectors, sizeof(float) * PATCH_VALUES);
}

void setIdentity(float pfM[3][3])
{
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 3; c++)
			pfM[r][c] = r == c ? 1.0f : 0.0f;
}

// An 11 x 11 x 11 single-feature volume over caller storage.
FEATUREIO patchVolumeOver(float *pf)
{
	FEATUREIO fio;
	fio.x = fio.y = fio.z = PATCH_SIZE;
	fio.t = 1;
	fio.iFeaturesPerVector = 1;
	fio.pfVectors = pf;
	fio.pfMeans = fio.pfVarrs = 0;
	return fio;
}

FEATUREIO emptyVolume()
{
	FEATUREIO fio;
	fio.x = fio.y = fio.z = fio.t = fio.iFeaturesPerVector = 0;
	fio.pfVectors = fio.pfMeans = fio.pfVarrs = 0;
	return fio;
}

inline float voxelValue(const FEATUREIO &fio, const LOCATION_VALUE_XYZ &lv)
{
	return fio.pfVectors[(lv.x + (long long)fio.x * (lv.y + (long long)fio.y * lv.z)) * fio.iFeaturesPerVector];
}

// The candidate's voxel lies in the volume.
inline bool inside(const FEATUREIO &fio, const LOCATION_VALUE_XYZ &lv)
{
	return fio.pfVectors && lv.x >= 0 && lv.x < fio.x && lv.y >= 0 && lv.y < fio.y && lv.z >= 0 && lv.z < fio.z;
}

// Strict extremum of the three values at the middle one (what the scale
// parabola needs; false for any not-a-number value).
inline bool strictMiddle(float f1, float f2, float f3) { return (f1 > f2 && f3 > f2) || (f2 > f1 && f2 > f3); }

// Localises one candidate on the centre level and hands it to sampling.
// Candidates whose fit is not finite (or whose values admit no parabola, as
// with not-a-number voxels) are dropped before sampling.
void generateCandidate(Feature3D &feat, FEATUREIO &fioPatch, const LOCATION_VALUE_XYZ &lv, bool bMaximum, float fBelow,
					   float fAbove, FEATUREIO &fioC, float fScaleH, float fScaleC, float fScaleL, FEATUREIO &fioSample,
					   FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioImg3, std::vector<Feature3D> &vecFeats,
					   float fEigThres)
{
	if (!inside(fioC, lv))
		return;
	const float fCentre = voxelValue(fioC, lv);
	if (!strictMiddle(fBelow, fCentre, fAbove))
		return;
	float fx, fy, fz;
	if (!interpolate_discrete_3D_point(fioC, lv.x, lv.y, lv.z, fx, fy, fz))
		return;
	const float fScale =
		(float)(2.0 * interpolate_extremum_quadratic(fScaleH, fScaleC, fScaleL, fBelow, fCentre, fAbove));
	feat.x = fx + 0.5f;
	feat.y = fy + 0.5f;
	feat.z = fz + 0.5f;
	feat.scale = fScale;
	if (!isfinite(feat.x) || !isfinite(feat.y) || !isfinite(feat.z) || !isfinite(feat.scale) || !(feat.scale > 0))
		return;
	if (bMaximum)
		feat.info |= INFO_FLAG_MIN0MAX1;
	else
		feat.info &= ~(uint32_t)INFO_FLAG_MIN0MAX1;
	generateFeature3D(feat, fioPatch, fioSample, fioImg1, fioImg2, fioImg3, vecFeats, fEigThres, 1);
}

// Working record and patch storage of one generation call; the record is
// reused from one candidate to the next.
struct GenerationScratch
{
	Feature3D feat;
	float pfPatch[PATCH_VALUES];
	GenerationScratch() { feat.ZeroData(); }
};

} // namespace

int generateFeature3D(Feature3D &feat, FEATUREIO &fioPatch, FEATUREIO &fioSample, FEATUREIO &fioImg1,
					  FEATUREIO &fioImg2, FEATUREIO &fioImg3, std::vector<Feature3D> &vecFeats, float fEigThres,
					  int bCanonical)
{
	setIdentity(feat.orientation);
	if (sampleImage3D(feat, fioPatch, fioSample, fioImg1, fioImg2, fioImg3) != 0)
		return -1;
	copyPatch(feat, fioPatch);
	feat.NormalizeData();

	// The gradients serve the structure tensor and the canonical frames.
	PatchGradients3D grad;
	computePatchGradients3D(feat, grad);
	if (determineOrientation3D(feat, grad) != 0)
		return -1;

	const float e1 = feat.eigenvalues[0], e2 = feat.eigenvalues[1], e3 = feat.eigenvalues[2];
	const float s = (e1 + e2) + e3;
	const float p = (e1 * e2) * e3;
	if (!(fEigThres * p > (s * s) * s) && !(fEigThres < 0))
		return -1;

	feat.info &= ~(uint32_t)INFO_FLAG_REORIENT;
	vecFeats.push_back(feat);
	if (!bCanonical)
		return 0;

	float pfOrientations[30 * 9];
	const int n = determineCanonicalOrientation3D(feat, grad, pfOrientations, 30);
	for (int m = 0; m < n; m++)
	{
		memcpy(&feat.orientation[0][0], pfOrientations + 9 * m, sizeof(float) * 9);
		if (sampleImage3D(feat, fioPatch, fioSample, fioImg1, fioImg2, fioImg3) != 0)
			continue;
		copyPatch(feat, fioPatch);
		feat.info |= INFO_FLAG_REORIENT;
		vecFeats.push_back(feat);
	}
	return 0;
}

long generateFeatures3D_efficient(LOCATION_VALUE_XYZ_ARRAY &lvaMinima, LOCATION_VALUE_XYZ_ARRAY &lvaMaxima,
								  std::vector<float> &vecMinH, std::vector<float> &vecMinL,
								  std::vector<float> &vecMaxH, std::vector<float> &vecMaxL, FEATUREIO &fioC,
								  float fScaleH, float fScaleC, float fScaleL, FEATUREIO &fioSample, float,
								  std::vector<Feature3D> &vecFeats, float fEigThres)
{
	std::unique_ptr<GenerationScratch> pScratch(new GenerationScratch);
	FEATUREIO fioPatch = patchVolumeOver(pScratch->pfPatch);
	FEATUREIO fioEmpty = emptyVolume();
	// The value arrays may be shorter than a list: only candidates with both
	// values are used.
	const int iMin = std::min<long long>(lvaMinima.iCount, std::min(vecMinH.size(), vecMinL.size()));
	for (int i = 0; i < iMin && lvaMinima.plvz; i++)
		generateCandidate(pScratch->feat, fioPatch, lvaMinima.plvz[i], false, vecMinH[i], vecMinL[i], fioC, fScaleH,
						  fScaleC, fScaleL, fioSample, fioEmpty, fioEmpty, fioEmpty, vecFeats, fEigThres);
	const int iMax = std::min<long long>(lvaMaxima.iCount, std::min(vecMaxH.size(), vecMaxL.size()));
	for (int i = 0; i < iMax && lvaMaxima.plvz; i++)
		generateCandidate(pScratch->feat, fioPatch, lvaMaxima.plvz[i], true, vecMaxH[i], vecMaxL[i], fioC, fScaleH,
						  fScaleC, fScaleL, fioSample, fioEmpty, fioEmpty, fioEmpty, vecFeats, fEigThres);
	return 0;
}

long generateFeatures3D(LOCATION_VALUE_XYZ_ARRAY &lvaMinima, LOCATION_VALUE_XYZ_ARRAY &lvaMaxima, FEATUREIO &fioH,
						FEATUREIO &fioC, FEATUREIO &fioL, float fScaleH, float fScaleC, float fScaleL,
						FEATUREIO &fioSample, FEATUREIO &fioImg1, FEATUREIO &fioImg2, FEATUREIO &fioImg3, float,
						std::vector<Feature3D> &vecFeats, float fEigThres)
{
	std::unique_ptr<GenerationScratch> pScratch(new GenerationScratch);
	FEATUREIO fioPatch = patchVolumeOver(pScratch->pfPatch);
	for (int pass = 0; pass < 2; pass++)
	{
		LOCATION_VALUE_XYZ_ARRAY &lva = pass == 0 ? lvaMinima : lvaMaxima;
		for (int i = 0; i < lva.iCount && lva.plvz; i++)
		{
			const LOCATION_VALUE_XYZ &lv = lva.plvz[i];
			if (!inside(fioH, lv) || !inside(fioL, lv))
				continue;
			generateCandidate(pScratch->feat, fioPatch, lv, pass == 1, voxelValue(fioH, lv), voxelValue(fioL, lv),
							  fioC, fScaleH, fScaleC, fScaleL, fioSample, fioImg1, fioImg2, fioImg3, vecFeats,
							  fEigThres);
		}
	}
	return 0;
}

long generateFeatures3D(LOCATION_VALUE_XYZ_ARRAY &lvaMinima, LOCATION_VALUE_XYZ_ARRAY &lvaMaxima, FEATUREIO &fioH,
						FEATUREIO &fioC, FEATUREIO &fioL, float fScaleH, float fScaleC, float fScaleL, float,
						FEATUREIO *pfioVolumes, int iVolumes, std::vector<Feature3D> &vecFeats)
{
	std::unique_ptr<GenerationScratch> pScratch(new GenerationScratch);
	Feature3D &feat = pScratch->feat;
	setIdentity(feat.orientation);
	feat.eigenvalues[0] = feat.eigenvalues[1] = feat.eigenvalues[2] = 1.0f;
	const int N = iVolumes < 0 ? 0 : std::min(iVolumes, PATCH_VALUES);
	for (int pass = 0; pass < 2; pass++)
	{
		LOCATION_VALUE_XYZ_ARRAY &lva = pass == 0 ? lvaMinima : lvaMaxima;
		for (int i = 0; i < lva.iCount && lva.plvz; i++)
		{
			const LOCATION_VALUE_XYZ &lv = lva.plvz[i];
			if (!inside(fioH, lv) || !inside(fioC, lv) || !inside(fioL, lv))
				continue;
			const float f1 = voxelValue(fioH, lv), f2 = voxelValue(fioC, lv), f3 = voxelValue(fioL, lv);
			if (!strictMiddle(f1, f2, f3))
				continue;
			if (lv.fValue < 0.0001f)
				continue;
			feat.x = (float)lv.x;
			feat.y = (float)lv.y;
			feat.z = (float)lv.z;
			feat.scale = (float)(2.0 * interpolate_extremum_quadratic(fScaleH, fScaleC, fScaleL, f1, f2, f3));
			float *pfPatch = &feat.patch[0][0][0];
			for (int n = 0; n < N; n++)
				pfPatch[n] = inside(pfioVolumes[n], lv) ? voxelValue(pfioVolumes[n], lv) : 0.0f;
			if (pass == 1)
				feat.info |= INFO_FLAG_MIN0MAX1;
			else
				feat.info &= ~(uint32_t)INFO_FLAG_MIN0MAX1;
			vecFeats.push_back(feat);
		}
	}
	return 0;
}
