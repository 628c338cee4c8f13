// The volume info-file reader and fioRead over an info file and its data.
// The input holds the info file and, after a line "--8<--", the data file
// vol.img beside it; a data name with a directory of its own is not
// followed (it could name any file), nor are sizes of more than a million
// values allocated.
#include "fuzz_input.h"

#include <string>

#include "FeatureIO.h"

static const std::string &volumeName()
{
	static std::string s_name;
	if (s_name.empty())
	{
		s_name = fuzzinput::makeDirectory("volume") + "/vol";
		fuzzinput::removeAtExit(s_name + ".txt");
		fuzzinput::removeAtExit(s_name + ".img");
	}
	return s_name;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string &strName = volumeName();
	const std::vector<std::string> vecParts = fuzzinput::splitParts(data, size, 2);
	const std::string strInfo = strName + ".txt", strData = strName + ".img";
	fuzzinput::writeFile(strInfo, (const uint8_t *)vecParts[0].data(), vecParts[0].size());
	if (vecParts.size() > 1)
		fuzzinput::writeFile(strData, (const uint8_t *)vecParts[1].data(), vecParts[1].size());
	else
		unlink(strData.c_str());

	FEATUREIO fio;
	fioZero(fio);
	std::string strDataName;
	const int iMask = read_info_file(fio, strInfo.c_str(), &strDataName);
	const long long n = fioElementCount64(fio);
	if (iMask == 0 || n <= 0 || n > (1 << 20))
		return 0;
	if (fioAllocate(fio))
	{
		read_info_file_data(fio, strInfo.c_str());
		fioDelete(fio);
	}
	if (strDataName.find('/') != std::string::npos)
		return 0;
	FEATUREIO fioPair;
	fioZero(fioPair);
	fioRead(fioPair, strName.c_str());
	fioDelete(fioPair);
	return 0;
}
