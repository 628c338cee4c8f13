// The picture keypeek writes per feature.

#include <stdio.h>

#include "FeatureImages.h"
#include "MemoryGuard.h"
#include "keypeek_input.h"

int keypeekWritePicture(Feature3DInfo &feat, FEATUREIO &fio, const std::string &strPrefix)
{
	memguard::Doing doing("writing feature image", strPrefix.c_str());
	// Only a return of exactly 1 counts as written; any other value is reported on standard output
	// and becomes -1 for the caller.
	if (feat.OutputVisualFeatureInVolume(fio, strPrefix.c_str(), 1, 1) == 1)
		return 0;
	printf("Error: could not write feature image: %s\n", compositePictureName(feat, strPrefix.c_str()).c_str());
	return -1;
}
