// The Gaussian mixture file reader, and the densities of what it accepts.
#include "fuzz_input.h"

#include <vector>

#include "diagonalgmm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string strName = fuzzinput::asFile(data, size);
	DIAG_GMM dgmm = {0, 0, 0, 0, 0};
	if (dgmmRead(&strName[0], dgmm) == 1)
	{
		// An accepted mixture must evaluate without tripping an assertion.
		std::vector<double> vecX(dgmm.iFeatures, 0.5);
		double p;
		dgmmVectorProbability(dgmm, vecX.data(), &p);
		dgmmDelete(dgmm);
	}
	return 0;
}
