// keypeek's two inputs: the feature list and the command file.
#include "fuzz_input.h"

#include <string>
#include <vector>

#include "keypeek_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *pcName = fuzzinput::asFile(data, size);
	std::vector<Feature3DInfo> vecFeats;
	readInputTextCoordinates(vecFeats, pcName);

	TextFile tf;
	std::string strName = pcName;
	if (tf.Read(&strName[0]) == 0)
	{
		std::vector<std::string> vecNames, vecCodes;
		readInputTextCoordinates(vecNames, vecFeats, vecCodes, tf);
	}
	return 0;
}
