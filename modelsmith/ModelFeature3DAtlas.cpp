// Drawing the model features to an atlas: each feature moves to where the
// atlas correlates best with the feature's surroundings in its own training
// image.

#include <stdio.h>

#include <algorithm>
#include <vector>

#include "FeatureIO.h"
#include "HistogramFeatures.h"
#include "LocationValue.h"
#include "ModelFeature3D.h"
#include "MultiScaleExtrema.h"
#include "output_functions.h"
#include "register.h"

namespace
{

// Every peak scores alike; the search takes it as its callback and does not
// call it.
float peakFunction(LOCATION_VALUE_XYZ &, FEATUREIO &) { return 1.0f; }

// The window about a point, cut at the volume's faces and kept centred on
// the point: the correlation reads offsets -w/2 .. w - 1 - w/2, so w may be
// at most 2p + 1 and 2 (N - p).
int clippedWindow(int iPoint, int iWindow, int iSize)
{
	const long long w = std::min<long long>(iWindow, std::min(2LL * iPoint + 1, 2LL * ((long long)iSize - iPoint)));
	return w > 0 ? (int)w : 0;
}

// The feature's voxel and its window of int(2 scale) voxels per axis,
// clipped to the training image; false when the location is not a voxel of
// it (not a number, or outside).
bool featureWindow(const Feature3DInfo &feat, const FEATUREIO &fio, int *piPoint, int *piWindow)
{
	const float pfLocation[3] = {feat.x, feat.y, feat.z};
	const int piSize[3] = {fio.x, fio.y, fio.z};
	int iWindow;
	if (!of_trunc_to_int((double)(2.0f * feat.scale), iWindow))
		return false;
	for (int d = 0; d < 3; d++)
	{
		if (!of_trunc_to_int((double)pfLocation[d], piPoint[d]) || piPoint[d] < 0 || piPoint[d] >= piSize[d])
			return false;
		piWindow[d] = clippedWindow(piPoint[d], iWindow, piSize[d]);
	}
	return true;
}

void picture(const Feature3DInfo &feat, FEATUREIO &fio, const char *pcFormat, int i)
{
	char pcName[64];
	snprintf(pcName, sizeof(pcName), pcFormat, i);
	feat.OutputVisualFeatureInVolume(fio, pcName, 1, 1);
}

} // namespace

// A window reaching past the training image's faces is cut there (kept
// centred on the feature), so nothing outside the image is read; a feature
// whose location is no voxel of its training image finds no peak and stays.
int ModelFeature3D::CinchUpFeaturesToAtlas(FEATUREIO &fioAtlas, int iSearchSize)
{
	if (!fioAtlas.pfVectors || fioElementCount64(fioAtlas) <= 0)
	{
		printf("Error: no atlas volume to draw the model features to.\n");
		return 0;
	}
	FEATUREIO fioLike = fioAtlas;
	if (!fioAllocate(fioLike))
	{
		printf("Error: no likelihood volume of the atlas's size.\n");
		return 0;
	}
	const int piSearch[3] = {iSearchSize, iSearchSize, iSearchSize};

	for (int i = 0; i < (int)vecOrderToFeat.size(); i++)
	{
		const int m = vecOrderToFeat[i];
		if (m < 0 || m >= (int)vecFeats.size() || m >= (int)vecFeatImg.size())
			continue;
		const int iImage = vecFeatImg[m];
		if (iImage < 0 || iImage >= (int)vecImgName.size() || !vecImgName[iImage])
			continue;
		FEATUREIO fioImage;
		fioZero(fioImage);
		if (fioRead(fioImage, vecImgName[iImage]) <= 0)
		{
			fioDelete(fioImage);
			continue;
		}
		Feature3DInfo &feat = vecFeats[m];

		fioSet(fioLike, 0.0f);
		int piPoint[3], piWindow[3];
		if (featureWindow(feat, fioImage, piPoint, piWindow))
			hfGenerateLikelihoodImageCorrelation(piPoint, piWindow, piPoint, piSearch, fioImage, fioAtlas, fioLike);

		LOCATION_VALUE_XYZ_ARRAY lva;
		lva.plvz = 0;
		lva.iCount = 0;
		lva.lvzOrigin = LOCATION_VALUE_XYZ();
		regFindFEATUREIOPeaks(lva, fioLike, peakFunction);
		std::vector<LOCATION_VALUE_XYZ> vecPeaks((size_t)lva.iCount);
		if (lva.iCount > 0)
		{
			lva.plvz = vecPeaks.data();
			regFindFEATUREIOPeaks(lva, fioLike, peakFunction);
			lvSortHighLow(lva);
		}

		picture(feat, fioImage, "feat%3.3d_img", i);
		picture(feat, fioAtlas, "feat%3.3d_atlas", i);
		float x, y, z;
		if (lva.iCount > 0 && get_max_3D((float)lva.plvz[0].x, (float)lva.plvz[0].y, (float)lva.plvz[0].z, fioLike, x,
		                                 y, z, 1))
		{
			feat.x = x;
			feat.y = y;
			feat.z = z;
		}
		picture(feat, fioAtlas, "feat%3.3d_atlas_reg", i);
		picture(feat, fioLike, "feat%3.3d_atlas_likelihood", i);
		fioDelete(fioImage);
	}
	fioDelete(fioLike);
	return 1;
}
