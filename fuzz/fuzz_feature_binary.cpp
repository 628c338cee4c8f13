// keydrill's binary feature reader (which hands version-less files to the
// text reader).
#include "fuzz_input.h"

#include <vector>

#include "FeatureBinary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *pcName = fuzzinput::asFile(data, size);
	std::vector<Feature3DInfo> vecInfo;
	msFeature3DVectorInputBin(vecInfo, pcName, -1.0f);
	std::vector<Feature3D> vecFeats;
	msFeature3DVectorInputBin(vecFeats, pcName, 140.0f);
	return 0;
}
