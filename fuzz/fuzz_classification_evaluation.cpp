// The classification evaluation's score-file reader, followed by the
// equal-error point of what it read.
#include "fuzz_input.h"

#include <map>

#include "ClassificationEvaluation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *pcName = fuzzinput::asFile(data, size);
	FILE *fp = fopen(pcName, "rt");
	if (!fp)
		return 0;
	ClassificationEvaluation ce;
	ce.ReadFromFile(fp);
	fclose(fp);
	float fThreshold = 0;
	ce.CalculateEER(0, &fThreshold, 0, 0);
	std::map<int, int> mapClasses;
	ce.OptimalEERClassification(mapClasses);
	return 0;
}
