// The text feature reader, for both feature types it is used with.
#include "fuzz_input.h"

#include <vector>

#include "MultiScale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *pcName = fuzzinput::asFile(data, size);
	std::vector<Feature3DInfo> vecInfo;
	msFeature3DVectorInputText(vecInfo, pcName, -1.0f);
	std::vector<Feature3D> vecFeats;
	msFeature3DVectorInputText(vecFeats, pcName, 140.0f);
	return 0;
}
