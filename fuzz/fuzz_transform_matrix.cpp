// The similarity matrix file reader.
#include "fuzz_input.h"

#include "TransformSimilarity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	TransformSimilarity ts;
	ts.ReadMatrix(fuzzinput::asFile(data, size));
	return 0;
}
