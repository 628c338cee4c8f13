// The geometry classifier's file reader, followed by training on the samples
// it read and one classification.
#include "fuzz_input.h"

#include "ClassifyGeometrySXYZ.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *pcName = fuzzinput::asFile(data, size);
	ClassifyGeometrySXYZ g;
	if (g.ReadFromFile(pcName) != 0)
		return 0;
	float fThreshold = g.ComputeOptimalClassificationThreshold(1);
	float fCount0, fCount1;
	g.ClassifySample(fThreshold, 0, 0, 0, fCount0, fCount1);
	return 0;
}
