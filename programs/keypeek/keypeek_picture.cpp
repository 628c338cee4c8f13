// The picture keypeek writes per feature.

#include <stdio.h>

#include "keypeek_input.h"

int keypeekWritePicture(Feature3DInfo &, FEATUREIO &, const std::string &strPrefix)
{
	// PENDING: the feature pictures (Feature3DInfo::OutputVisualFeatureInVolume)
	// are not in the library yet; until they are, painting fails.
	printf("Error: could not write feature image: %s\n", strPrefix.c_str());
	return -1;
}
