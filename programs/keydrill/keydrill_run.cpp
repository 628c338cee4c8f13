#include "keydrill_run.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "Descriptor3D.h"
#include "FeatureBinary.h"
#include "MultiScale.h"
#include "PyramidDOG3D.h"
#include "Vector3D.h"

namespace
{

// Every value v of the volume, all time points, becomes fMax - v + fMin.
void invertIntensity(FEATUREIO &fio, float fMin, float fMax)
{
	size_t n = (size_t)fio.x * fio.y * fio.z * fio.t * fio.iFeaturesPerVector;
	for (size_t i = 0; i < n; i++)
		fio.pfVectors[i] = fMax - fio.pfVectors[i] + fMin;
}

} // namespace

int fioInvertIntensity(FEATUREIO &fio)
{
	float fMin, fMax;
	fioFindMinMax(fio, fMin, fMax);
	invertIntensity(fio, fMin, fMax);
	return 1;
}

namespace
{

// One time point of a volume, seen as a volume of its own.
FEATUREIO timePoint(const FEATUREIO &fio, int t)
{
	FEATUREIO fioPoint = fio;
	fioPoint.t = 1;
	fioPoint.pfVectors = fio.pfVectors + (size_t)fio.x * fio.y * fio.z * fio.iFeaturesPerVector * t;
	return fioPoint;
}

// Whether the volume is one voxel thick along an axis: the detector needs
// two at least along each.
bool singleSlice(const FEATUREIO &fio) { return fio.x <= 1 || fio.y <= 1 || fio.z <= 1; }

// Halves the volume, at least two voxels along each axis, in place through a
// centre-pixel sub-sampling, every time point alike; false, the volume left
// as it was, when memory cannot hold the halved one.
bool halveVolume(FEATUREIO &fioIn)
{
	FEATUREIO fioSource = fioIn;
	fioIn.x = fioSource.x / 2;
	fioIn.y = fioSource.y / 2;
	fioIn.z = fioSource.z / 2;
	fioIn.pfVectors = fioIn.pfMeans = fioIn.pfVarrs = 0;
	if (!fioAllocate(fioIn))
	{
		fioIn = fioSource;
		return false;
	}
	for (int t = 0; t < fioIn.t; t++)
	{
		FEATUREIO fioFrom = timePoint(fioSource, t), fioTo = timePoint(fioIn, t);
		fioSubSample2DCenterPixel(fioFrom, fioTo);
	}
	fioDelete(fioSource);
	return true;
}

// Runs both detector passes; false when a pass failed or threw. The inverted
// pass maps v to fMax - v + fMin, the range of the whole volume handed to the
// first pass.
bool detect(const KeydrillSettings &settings, FEATUREIO &fioIn, float fInitialBlurScale, float fMin, float fMax,
			std::vector<Feature3D> &vecFeats)
{
	FEATUREIO fioInverted;
	fioZero(fioInverted);
	try
	{
		if (settings.bMultiModal)
		{
			// The lean pass uses its volume as scratch: keep the volume it
			// was handed for the inverted pass.
			fioInverted.x = fioIn.x;
			fioInverted.y = fioIn.y;
			fioInverted.z = fioIn.z;
			fioInverted.t = 1;
			fioInverted.iFeaturesPerVector = 1;
			if (!fioAllocate(fioInverted))
				return false;
			fioCopy(fioInverted, fioIn);
		}
		int iResult = msGeneratePyramidDOG3D_efficient(fioIn, vecFeats, fInitialBlurScale, 0, 0, settings.fEigThres);
		if (settings.bMultiModal)
		{
			printf("\n");
			invertIntensity(fioInverted, fMin, fMax);
			iResult = msGeneratePyramidDOG3D(fioInverted, vecFeats, fInitialBlurScale, 0, 0, settings.fEigThres);
			fioDelete(fioInverted);
		}
		return iResult == 1;
	}
	catch (...)
	{
		fioDelete(fioInverted);
		return false;
	}
}

} // namespace

int keydrill_extract(const KeydrillSettings &settings, FEATUREIO &fioIn, const nifti_image &header)
{
	// A single slice across any axis, as read (-i resamples on reading):
	// doubling keeps it single, halving would leave it empty.
	if (singleSlice(fioIn))
	{
		printf("Could not read volume: %s (a single slice; keydrill needs at least two)\n", settings.pcInput);
		return -1;
	}
	// The intensity inversion of the second pass spans every time point of
	// the volume handed to the first pass. Doubling every time point would
	// keep each one's extremes (every voxel stays, the others are means of
	// neighbours), so the range is that of the volume as read; halving is
	// applied to every time point, and the range taken afterwards.
	float fMin = 0, fMax = 0;
	if (settings.bMultiModal && settings.iResize != -1)
		fioFindMinMax(fioIn, fMin, fMax);

	float fInitialBlurScale = 1.0f;
	float fRescale = 1.0f;
	if (settings.iResize == 1)
	{
		// Only the first time point is searched: the doubled volume gets one.
		fioIn.t = 1;
		if (!fioDoubleSize(fioIn))
		{
			puts("Error: could not extract features, insufficient memory.");
			return -1;
		}
		fInitialBlurScale *= 0.5f;
		fRescale = 0.5f;
	}
	else if (settings.iResize == -1)
	{
		// A volume whose halved copy memory cannot hold is refused as
		// doubling's is, one that halving leaves a single slice across an
		// axis as one read so.
		if (!halveVolume(fioIn))
		{
			puts("Error: could not extract features, insufficient memory.");
			return -1;
		}
		if (singleSlice(fioIn))
		{
			printf("Could not read volume: %s (a single slice once halved (-2-); keydrill needs at least two)\n",
				   settings.pcInput);
			return -1;
		}
		fRescale = 2.0f;
		if (settings.bMultiModal)
			fioFindMinMax(fioIn, fMin, fMax);
	}
	// Only the first time point is searched.
	fioIn.t = 1;

	printf("Input image: i=%d j=%d k=%d\n", fioIn.x, fioIn.y, fioIn.z);
	const int iDetectX = fioIn.x, iDetectY = fioIn.y, iDetectZ = fioIn.z;

	std::vector<Feature3D> vecFeats;
	if (!detect(settings, fioIn, fInitialBlurScale, fMin, fMax, vecFeats))
	{
		puts("Error: could not extract features, insufficient memory.");
		return -1;
	}

	float M[16];
	float R[3][3];
	float fWorldScale = 1.0f;
	if (settings.bWorldCoordinates)
	{
		for (int i = 0; i < 4; i++)
			for (int j = 0; j < 4; j++)
				M[i * 4 + j] = header.qto_xyz.m[i][j];
		float fMagSum = 0;
		for (int i = 0; i < 3; i++)
		{
			for (int j = 0; j < 3; j++)
				R[i][j] = M[i * 4 + j];
			fMagSum += vec3D_mag(R[i]);
			vec3D_norm_3d(R[i]);
		}
		fWorldScale = fMagSum / 3.0f;
	}

	for (Feature3D &feat : vecFeats)
	{
		feat.NormalizeData();
		msResampleFeaturesGradientOrientationHistogram(feat);
		feat.NormalizeDataRankedPCs();

		feat.x *= fRescale;
		feat.y *= fRescale;
		feat.z *= fRescale;
		feat.scale *= fRescale;

		if (settings.bWorldCoordinates)
		{
			float pIn[4] = {feat.x, feat.y, feat.z, 1.0f};
			float pOut[4];
			mult_4x4_vector(M, pIn, pOut);
			feat.x = pOut[0];
			feat.y = pOut[1];
			feat.z = pOut[2];
			feat.scale *= fWorldScale;
			float fInv[3][3], fProd[3][3];
			invert_3x3<float, float>(feat.orientation, fInv);
			mult_3x3_matrix<float, float>(R, fInv, fProd);
			invert_3x3<float, float>(fProd, feat.orientation);
		}
	}

	char pcComment1[200], pcComment2[200];
	snprintf(pcComment1, sizeof(pcComment1), "Extraction Voxel Resolution (ijk) : %d %d %d", iDetectX, iDetectY,
			 iDetectZ);
	snprintf(pcComment2, sizeof(pcComment2), "Extraction Voxel Size (mm)  (ijk) : %f %f %f", header.dx, header.dy,
			 header.dz);
	const char *ppcComments[3] = {pcComment1, pcComment2,
								  settings.bWorldCoordinates ? "Feature Coordinate Space: millimeters (gto_xyz)"
															 : "Feature Coordinate Space: voxels"};

	// The pyramid's last line ends here, before the output is written, so
	// that whatever its writing says has a line of its own.
	printf("\n");
	int iWritten = settings.bOutputText
					   ? msFeature3DVectorOutputText(vecFeats, settings.pcOutput, settings.fEigThres, 3, ppcComments)
					   : msFeature3DVectorOutputBin(vecFeats, settings.pcOutput, settings.fEigThres);
	// A feature file that could not be written whole is a failed run.
	if (iWritten < 0)
	{
		printf("Error: could not write output file: %s\n", settings.pcOutput);
		return -1;
	}
	puts("Done.");
	return 0;
}
