// The data-set text file reader.
#include "fuzz_input.h"

#include "dataset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string strName = fuzzinput::asFile(data, size);
	DATASET ds;
	if (dsReadDataset(&strName[0], ds) == 1)
	{
		// Every announced value must be addressable.
		volatile double d = 0;
		for (long long i = 0; i < (long long)ds.iFeaturesPerVector * ds.iVectorCount; i++)
			d = d + ds.pfVectors[i];
		dsDeleteDataset(ds);
	}
	return 0;
}
