// The headerless raw volume reader and its dimension guess.
#include "fuzz_input.h"

#include "FeatureIO.h"

namespace
{
// At most 2 * (2048 + 5) floats and part of one more: the guess still takes
// its size test and its attempts, but admits no window position, so it never
// starts a pass of 300 x 2048 window comparisons (about 0.1 s each under the
// sanitizers, up to twenty an input). Longer inputs are cut to this.
const size_t MAX_RAW_BYTES = 2 * (2048 + 5) * sizeof(float) + sizeof(float) - 1;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > MAX_RAW_BYTES)
		size = MAX_RAW_BYTES;
	FEATUREIO fio;
	fioZero(fio);
	if (fioReadRaw(fio, fuzzinput::asFile(data, size, ".raw")) == 1)
	{
		// The guessed sizes must describe no more than the file holds.
		if (fioElementCount64(fio) > (long long)(size / sizeof(float)))
			abort();
		fioDelete(fio);
	}
	return 0;
}
