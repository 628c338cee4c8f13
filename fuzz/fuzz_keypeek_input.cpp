// keypeek's two inputs: the feature list and the command file.
#include "fuzz_input.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "keypeek_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *pcName = fuzzinput::asFile(data, size);
	std::vector<Feature3DInfo> vecFeats;
	std::string strReason;
	const int iListed = readInputTextCoordinates(vecFeats, pcName, &strReason);
	// A refused list names a line that lies within the input, whose lines
	// end at LF, CRLF or a CR alone; one of no line (nothing, or the mark
	// alone) is empty, and one of no feature says so.
	unsigned long long nEnds = 0;
	for (size_t i = 0; i < size; i++)
		nEnds += data[i] == '\n' || (data[i] == '\r' && (i + 1 == size || data[i + 1] != '\n'));
	const bool bNoLine = size == 0 || (size == 3 && memcmp(data, "\xEF\xBB\xBF", 3) == 0);
	long long llLine = 0;
	if (strReason == " (empty)")
	{
		if (!bNoLine || iListed != -1)
			abort();
	}
	else if (strReason == " (no features)")
	{
		if (bNoLine || iListed != 0 || !vecFeats.empty())
			abort();
	}
	else if (!strReason.empty() && (sscanf(strReason.c_str(), " (line %lld:", &llLine) != 1 || llLine < 1 ||
									(unsigned long long)llLine > nEnds + 1ull))
		abort();

	std::vector<std::string> vecNames, vecCodes;
	int iSkipped = 0;
	const int iFeats = readInputTextCoordinates(vecNames, vecFeats, vecCodes, pcName, iSkipped, &strReason);
	// Every line kept gives one entry of each list, and no kept name or code
	// holds a line end.
	if (iFeats >= 0 && (vecNames.size() != (size_t)iFeats || vecCodes.size() != (size_t)iFeats ||
						(unsigned long long)iFeats + (unsigned long long)iSkipped > nEnds + 1ull))
		abort();
	for (size_t i = 0; iFeats > 0 && i < vecNames.size(); i++)
		if (vecNames[i].find_first_of("\r\n") != std::string::npos ||
			vecCodes[i].find_first_of("\r\n") != std::string::npos)
			abort();
	return 0;
}
