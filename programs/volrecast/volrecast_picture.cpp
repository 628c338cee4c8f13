// The ".pgm" output of the volume mode.

#include <stdio.h>

#include "FeatureImages.h"
#include "MultiScale.h"
#include "volrecast_modes.h"

namespace
{

// A default record at the centre: no circle, one composite picture.
Feature3DInfo centre(const FEATUREIO &fio)
{
	Feature3DInfo feat;
	feat.x = (float)(fio.x / 2);
	feat.y = (float)(fio.y / 2);
	feat.z = (float)(fio.z / 2);
	return feat;
}

} // namespace

std::string volrecastCentrePictureName(const FEATUREIO &fio, const char *pcPrefix)
{
	return compositePictureName(centre(fio), pcPrefix);
}

int volrecastWriteCentrePicture(FEATUREIO &fio, const char *pcPrefix)
{
	Feature3DInfo feat = centre(fio);
	if (feat.OutputVisualFeatureInVolume(fio, pcPrefix, 0, 1) == 1)
		return 0;
	printf("Error: could not write output file: %s\n", compositePictureName(feat, pcPrefix).c_str());
	return -1;
}
