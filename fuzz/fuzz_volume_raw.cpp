// The headerless raw volume reader and its dimension guess.
#include "fuzz_input.h"

#include "FeatureIO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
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
