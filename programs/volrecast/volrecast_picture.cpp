// The ".pgm" output of the volume mode.

#include <stdio.h>

#include "MultiScale.h"
#include "volrecast_modes.h"

int volrecastWriteCentrePicture(FEATUREIO &fio, const char *pcPrefix)
{
	// PENDING: the feature pictures (Feature3DInfo::OutputVisualFeatureInVolume)
	// are not in the library yet; until they are, the picture output fails.
	Feature3DInfo feat;
	feat.x = (float)(fio.x / 2);
	feat.y = (float)(fio.y / 2);
	feat.z = (float)(fio.z / 2);
	printf("Error: could not write output file: %s\n", pcPrefix);
	return -1;
}
