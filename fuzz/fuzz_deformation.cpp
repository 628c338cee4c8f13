// The deformation field file reader, and a relaxation sweep over what it
// accepts.
#include "fuzz_input.h"

#include "deform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string strName = fuzzinput::asFile(data, size);
	DEFORMATION_FIELD field = {0, 0, 0};
	if (defReadDeformation(field, &strName[0]) == 1)
	{
		defIterateField8x8(field, 0.5f);
		defDestroyDeformation(field);
	}
	return 0;
}
