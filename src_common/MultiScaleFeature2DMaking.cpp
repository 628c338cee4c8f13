// 2-D features at the extrema of one scale-space level: sub-pixel position
// and scale, structure-tensor orientation, the rotation-invariant
// descriptor and the drift angle between the neighbouring levels.

#include <limits.h>
#include <math.h>
#include <string.h>

#include "Feature2D.h"
#include "MultiScaleExtrema.h"
#include "PpImage.h"
#include "PpImageFloatOutput.h"
#include "RotateRegion.h"
#include "RotationInvariantDescriptor.h"
#include "Vector3D.h"

namespace
{

const int SAMPLE_SIDE = 12;
const int SAMPLE_VALUES = SAMPLE_SIDE * SAMPLE_SIDE;
// The descriptor grid: 25 x 25 points about the feature.
const int GRID_CENTRE = 12;
const int GRID_SIDE = 2 * GRID_CENTRE + 1;

inline bool isSampleImage(const FEATUREIO &fio)
{
	return fio.pfVectors && fio.x == SAMPLE_SIDE && fio.y == SAMPLE_SIDE && fio.z >= 1 && fio.iFeaturesPerVector == 1;
}

inline bool hasPlane(const FEATUREIO &fio) { return fio.pfVectors && fio.x > 0 && fio.y > 0 && fio.z > 0; }

inline bool sameSize(const FEATUREIO &a, const FEATUREIO &b) { return a.x == b.x && a.y == b.y; }

inline bool finitePlace(const Feature2D &f) { return isfinite(f.x) && isfinite(f.y) && isfinite(f.scale); }

// Feature 0 of pixel (x, y) of plane 0; the caller keeps it inside.
inline float pixel(const FEATUREIO &fio, int x, int y)
{
	return fio.pfVectors[(x + (long long)fio.x * y) * fio.iFeaturesPerVector];
}

inline bool inside(const FEATUREIO &fio, int x, int y) { return x >= 0 && x < fio.x && y >= 0 && y < fio.y; }

// The integer part of a half-width that cannot exceed any image; false
// when it would not fit an int.
inline bool halfWidth(double d, int &w)
{
	if (!(d < (double)INT_MAX))
		return false;
	w = (int)d;
	return true;
}

// The square x - w .. x + w by y - w .. y + w, compared as floats, lies in
// the image.
inline bool squareInside(const Feature2D &f, int w, const FEATUREIO &fio)
{
	return !(f.x - w < 0 || f.y - w < 0 || f.x + w >= fio.x || f.y + w >= fio.y);
}

// The first plane of a single-feature volume as a float picture.
void planeView(const FEATUREIO &fio, PpImage &img)
{
	img.InitializeSubImage(fio.y, fio.x, fio.x * (int)sizeof(float), 32, (const unsigned char *)fio.pfVectors);
}

// What one generateFeatures2D call shares between its candidates.
struct Levels
{
	FEATUREIO &A, &B, &C;
	float s0, s1, s2;
	FEATUREIO &image, &gx, &gy;
	FEATUREIO &sample;
};

void makeFeature(Feature2D &feat, const Levels &L, const LOCATION_VALUE_XYZ &lv, bool bMax,
				 std::vector<Feature2D> &vecFeats)
{
	const int x = lv.x, y = lv.y;
	// The fits need the candidate's neighbours in B and its pixel in A and
	// C, and a strict extremum in each direction (else no parabola).
	if (x < 1 || y < 1 || x > L.B.x - 2 || y > L.B.y - 2 || !inside(L.A, x, y) || !inside(L.C, x, y))
		return;
	const float b = pixel(L.B, x, y);
	const float bl = pixel(L.B, x - 1, y), br = pixel(L.B, x + 1, y);
	const float bu = pixel(L.B, x, y - 1), bd = pixel(L.B, x, y + 1);
	const float a = pixel(L.A, x, y), c = pixel(L.C, x, y);
	if (number_in_between(bl, b, br) || number_in_between(bu, b, bd) || number_in_between(a, b, c))
		return;
	feat.x = (float)interpolate_extremum_quadratic(x - 1, x, x + 1, bl, b, br);
	feat.y = (float)interpolate_extremum_quadratic(y - 1, y, y + 1, bu, b, bd);
	feat.scale = (float)interpolate_extremum_quadratic(L.s0, L.s1, L.s2, a, b, c);
	if (!finitePlace(feat))
		return;
	if (generateFeature2D(feat, L.sample, L.image, L.gx, L.gy) != 0)
		return;
	if (bMax)
		feat.info |= INFO_FLAG_MIN0MAX1;
	else
		feat.info &= ~(uint32_t)INFO_FLAG_MIN0MAX1;

	// Drift: where the extremum sits on the coarser and on the finer level.
	// Both positions are pixel indices without a half-pixel shift; only
	// their difference is used, so the convention does not matter here.
	LOCATION_VALUE_XYZ lvAt = lv;
	float xC, yC, xA, yA;
	feat.ori[0][0] = 0;
	if (get_max_2D(lvAt, L.C, xC, yC, bMax) && get_max_2D(lvAt, L.A, xA, yA, bMax))
		feat.ori[0][0] = (float)atan2((double)(yA - yC), (double)(xA - xC));
	vecFeats.push_back(feat);
}

} // namespace

int generateFeatures2D(LOCATION_VALUE_XYZ_ARRAY &lvaMinima, LOCATION_VALUE_XYZ_ARRAY &lvaMaxima, FEATUREIO &fioA,
					   FEATUREIO &fioB, FEATUREIO &fioC, float fScaleA, float fScaleB, float fScaleC,
					   FEATUREIO &fioImage, FEATUREIO &fioGx, FEATUREIO &fioGy, float, std::vector<Feature2D> &vecFeats)
{
	if (!hasPlane(fioA) || !hasPlane(fioB) || !hasPlane(fioC))
		return 0;
	float pfSample[SAMPLE_VALUES];
	FEATUREIO fioSample = planeVolume(pfSample, SAMPLE_SIDE, SAMPLE_SIDE);

	const Levels L = {fioA, fioB, fioC, fScaleA, fScaleB, fScaleC, fioImage, fioGx, fioGy, fioSample};
	// One working record for every candidate; its flags start at 0 and
	// only bit 0x10 is ever changed.
	Feature2D feat{};
	const LOCATION_VALUE_XYZ_ARRAY *ppLists[2] = {&lvaMinima, &lvaMaxima};
	for (int k = 0; k < 2; k++)
	{
		const LOCATION_VALUE_XYZ_ARRAY &lva = *ppLists[k];
		for (int i = 0; lva.plvz && i < lva.iCount; i++)
			makeFeature(feat, L, lva.plvz[i], k == 1, vecFeats);
	}
	return 0;
}

int generateFeature2D(Feature2D &feat, FEATUREIO &fioSample, FEATUREIO &fioImage, FEATUREIO &fioGx, FEATUREIO &fioGy)
{
	if (determineOrientation2D(feat, fioGx, fioGy) != 0)
		return -1;
	if (sampleImage2DRotationInvariant(feat, fioSample, fioImage, fioGx, fioGy) != 0)
		return -1;
	memcpy(&feat.data[0][0], fioSample.pfVectors, sizeof(float) * SAMPLE_VALUES);
	return 0;
}

int determineOrientation2D(Feature2D &feat, FEATUREIO &fioGx, FEATUREIO &fioGy)
{
	if (!finitePlace(feat) || !hasPlane(fioGx) || !hasPlane(fioGy))
		return -1;
	int r;
	if (!halfWidth((double)feat.scale + 0.5, r))
		return -1;
	// The disc must fit into both gradient images.
	if (!squareInside(feat, r, fioGx) || !squareInside(feat, r, fioGy))
		return -1;

	float M[2][2] = {{0, 0}, {0, 0}};
	const long long r2 = (long long)(r + 1) * r;
	for (int i = -r; i <= r; i++)
		for (int j = -r; j <= r; j++)
		{
			if ((long long)i * i + (long long)j * j > r2)
				continue;
			const int ix = (int)(feat.x + j), iy = (int)(feat.y + i);
			const float g[2] = {pixel(fioGx, ix, iy), pixel(fioGy, ix, iy)};
			for (int a = 0; a < 2; a++)
				for (int b = 0; b < 2; b++)
					M[a][b] += g[a] * g[b];
		}
	SingularValueDecomp<float, 2, 2>(M, feat.eigs, feat.ori);
	SortEigenDecomp<float, 2>(feat.eigs, feat.ori);
	feat.angle = (float)atan2((double)feat.ori[1][0], (double)feat.ori[0][0]);
	return 0;
}

int sampleImage2DRotationInvariant(Feature2D &feat, FEATUREIO &fioSample, FEATUREIO &fioImage, FEATUREIO &fioGx,
								   FEATUREIO &fioGy)
{
	if (!isSampleImage(fioSample) || !finitePlace(feat) || !hasPlane(fioImage) || !hasPlane(fioGx) ||
		!hasPlane(fioGy) || !sameSize(fioGx, fioImage) || !sameSize(fioGy, fioImage))
		return -1;
	const float R = 3.0f * feat.scale;
	int W;
	if (!halfWidth(2.0f + R, W) || !squareInside(feat, W, fioImage))
		return -1;

	// Grid offsets are divided by s, as the image similarity transform
	// divides by its scale: the points lie 4 / scale pixels apart.
	const float s = R / 12.0f;
	fioSet(fioSample, 0.0f);
	RotationInvariantDescriptor rid;
	rid.InitBins(fioSample.pfVectors);
	const float fRows = (float)fioImage.y, fCols = (float)fioImage.x;
	const float R2 = R * R;
	for (int i = 0; i < GRID_SIDE; i++)
		for (int j = 0; j < GRID_SIDE; j++)
		{
			const float du = (float)(i - GRID_CENTRE) / s;
			const float dv = (float)(j - GRID_CENTRE) / s;
			const float py = feat.y + du, px = feat.x + dv;
			if (du * du + dv * dv > R2)
				continue;
			// An inside test, so that a not-a-number position is skipped too.
			if (!(py >= 1 && py < fRows - 1 && px >= 1 && px < fCols - 1))
				continue;
			const float gxv = fioGetPixelBilinearInterp(fioGx, px, py);
			const float gyv = fioGetPixelBilinearInterp(fioGy, px, py);
			if (gxv * gxv + gyv * gyv <= 0)
				continue;
			const int ox = j - GRID_CENTRE, oy = i - GRID_CENTRE;
			if (ox * ox + oy * oy <= 1e-6)
				continue;
			const float d = (float)sqrt((double)(ox * ox + oy * oy));
			const float rx = ox / d, ry = oy / d;
			const float F = rx * gxv + ry * gyv;
			const float G = rx * gyv - ry * gxv;
			float fAngle = (float)(atan2((double)F, (double)G) + 3.1415926536);
			if (fAngle < 0)
				fAngle = 0;
			// A gradient that is not a number has no direction to vote for.
			if (fAngle != fAngle)
				continue;
			rid.AddVote(fAngle, fabsf(F), fabsf(G));
		}
	return 0;
}

int sampleImage2D(Feature2D &feat, FEATUREIO &fioSample, FEATUREIO &fioImage, FEATUREIO &, FEATUREIO &)
{
	if (!isSampleImage(fioSample) || !finitePlace(feat) || !hasPlane(fioImage) || fioImage.iFeaturesPerVector != 1 ||
		fioImage.x > INT_MAX / (int)sizeof(float))
		return -1;
	const float R = 2.0f * feat.scale;
	int W;
	if (!halfWidth(2.0f + R, W) || !squareInside(feat, W, fioImage))
		return -1;
	const float fStep = R / 6.0f;
	PpImage imgSource, imgSample;
	planeView(fioImage, imgSource);
	planeView(fioSample, imgSample);
	// The resampler turns by the negated angle, which brings the feature's
	// principal direction onto the sample's columns.
	similarity_transform_image_float(imgSource, imgSample, feat.angle, fStep, feat.y, feat.x, 6.0f, 6.0f);
	output_float(imgSample, "feat.pgm");
	return 0;
}
