// The picture keypeek writes per feature.

#include <stdio.h>

#include "keypeek_input.h"

int keypeekWritePicture(Feature3DInfo &feat, FEATUREIO &fio, const std::string &strPrefix)
{
	if (feat.OutputVisualFeatureInVolume(fio, strPrefix.c_str(), 1, 1) == 1)
		return 0;
	printf("Error: could not write feature image: %s\n", strPrefix.c_str());
	return -1;
}
