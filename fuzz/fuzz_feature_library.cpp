// The library feature reader.
#include "fuzz_input.h"

#include <vector>

#include "MultiScale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *pcName = fuzzinput::asFile(data, size);
	std::vector<Feature3D> vecFeats;
	msFeature3DVectorInput(vecFeats, pcName, 140.0f);
	return 0;
}
