/*
 * Derives mirrored or intensity-inverted features by permuting the 64 descriptor values in place,
 * and converts gradient directions to angles and back. msExpandMultiModal inverts copies, so the
 * features already in the list keep their values.
 */
#include "DescriptorRemap.h"

#include <math.h>
#include <string.h>

int msMirrorYFeaturesGradientOrientationHistogram(Feature3DInfo &f)
{
	// XOR 33 pairs every index with another one: exchanging each pair once
	// reads every old value before it is overwritten.
	for (int i = 0; i < 64; i++)
	{
		int j = i ^ 33;
		if (j > i)
		{
			float t = f.descriptor[i];
			f.descriptor[i] = f.descriptor[j];
			f.descriptor[j] = t;
		}
	}
	return 1;
}

int msInvertedIntensity(Feature3DInfo &f)
{
	for (int r = 0; r < 2; r++)
		for (int c = 0; c < 3; c++)
			f.orientation[r][c] = -f.orientation[r][c];

	// The permutation reads from a snapshot, so no value is overwritten before use: entry 0 takes
	// old entry 25 and entry 25 takes old entry 0.
	float pfOld[64];
	memcpy(pfOld, f.descriptor, sizeof(pfOld));
	for (int i = 0; i < 64; i++)
		f.descriptor[i] = pfOld[i ^ 25];
	return 1;
}

int msExpandMultiModal(std::vector<Feature3DInfo> &vecFeats)
{
	// Fixed before the loop, so that appended copies are not inverted in turn.
	const size_t n = vecFeats.size();
	vecFeats.reserve(2 * n);
	for (size_t i = 0; i < n; i++)
	{
		Feature3DInfo feat = vecFeats[i];
		msInvertedIntensity(feat);
		vecFeats.push_back(feat);
	}
	return 1;
}

void _convertGradientToAzEl(float *g, float &fAzimuth, float &fElevation)
{
	double g0 = g[0], g1 = g[1], g2 = g[2];
	fAzimuth = (float)atan2(g1, g0);
	fElevation = (float)atan2(g2, sqrt(g0 * g0 + g1 * g1));
}

void _convertAzElToGradient(float *g, float &fAzimuth, float &fElevation)
{
	double dAz = fAzimuth, dEl = fElevation;
	g[0] = (float)(cos(dAz) * cos(dEl));
	g[1] = (float)(sin(dAz) * cos(dEl));
	g[2] = (float)sin(dEl);
}
