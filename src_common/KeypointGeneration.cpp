#include "KeypointGeneration.h"

#include <limits.h>
#include <math.h>
#include <string.h>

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
	for (int k = -5; k <= 5; k++)
		for (int j = -5; j <= 5; j++)
			for (int i = -5; i <= 5; i++)
			{
				const float v[3] = {(float)i, (float)j, (float)k};
				float u[3];
				mult_3x3<float, float>(pfInv, v, u);
				const float qx = c * u[0] + feat.x;
				const float qy = c * u[1] + feat.y;
				const float qz = c * u[2] + feat.z;
				// Written as "inside" tests so that a not-a-number sample
				// position (from a singular orientation) reads 0 as well.
				if (qx >= 0 && qx < fX && qy >= 0 && qy < fY && qz >= 0 && qz < fZ)
					*pfOut++ = fioGetPixelTrilinearInterp(fioSample, qx, qy, qz);
				else
					*pfOut++ = 0.0f;
			}
	return 0;
}
