// volrecast's point-list reader.
#include "fuzz_input.h"

#include <string>

#include "LocationValue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string strName = fuzzinput::asFile(data, size);
	LOCATION_VALUE_XYZ_ARRAY lva;
	memset(&lva, 0, sizeof(lva));
	if (lvReadLocationValueXYZArray(lva, &strName[0]) == 1)
		delete[] lva.plvz;
	return 0;
}
