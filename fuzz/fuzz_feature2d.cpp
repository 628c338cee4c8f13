// The 2-D feature file reader.
#include "fuzz_input.h"

#include <vector>

#include "Feature2D.h"

// Reads each input twice into the same vector, with limits 100 and -1, looking only for crashes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *pcName = fuzzinput::asFile(data, size);
	std::vector<Feature2D> vecFeats;
	msFeature2DVectorInput(vecFeats, pcName, 100.0f);
	msFeature2DVectorInput(vecFeats, pcName, -1.0f);
	return 0;
}
