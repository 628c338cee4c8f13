// The point-list readers: volrecast's point mode and the library's list of
// points with values.
#include "fuzz_input.h"

#include <cmath>
#include <string>

#include "LocationValue.h"
#include "volrecast_modes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string strName = fuzzinput::asFile(data, size);
	LOCATION_VALUE_XYZ_ARRAY lva;
	memset(&lva, 0, sizeof(lva));
	if (lvReadLocationValueXYZArray(lva, &strName[0]) == 1)
		delete[] lva.plvz;

	FILE *fp = fopen(strName.c_str(), "rt");
	if (fp)
	{
		PointListReader points(fp);
		float pf[3];
		// Every point given is three finite numbers.
		while (points.next(pf))
			if (!std::isfinite(pf[0]) || !std::isfinite(pf[1]) || !std::isfinite(pf[2]))
				abort();
		// The line named lies within the input.
		if (points.line() < 1 || (size_t)points.line() > size + 1)
			abort();
		fclose(fp);
	}
	return 0;
}
