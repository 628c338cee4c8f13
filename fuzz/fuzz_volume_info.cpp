// The volume info-file reader and fioRead over an info file and its data.
// The input holds the info file and, after a line "--8<--", the data file
// vol.img beside it; a data name with a directory of its own is not
// followed (it could name any file), nor are sizes of more than a million
// values allocated.
#include "fuzz_input.h"
#include "fuzz_volume.h"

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
	const std::string strInfo = strName + ".txt", strData = strName + ".img";
	fuzzinput::writeFilePair(fuzzinput::splitParts(data, size, 2), strInfo, strData);

	FEATUREIO fio;
	std::string strDataName;
	if (!fuzzinput::readSmallVolumeInfo(strInfo, fio, strDataName))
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
