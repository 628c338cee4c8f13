// The volume info-file reader and fioRead over an info file and its data.
// The input holds the info file and, after a line "--8<--", the data file
// vol.img beside it; a data name with a directory of its own is not
// followed (it could name any file), nor are sizes of more than a million
// values allocated.
#include "fuzz_input.h"

#include <stdlib.h>

#include <string>

#include "FeatureIO.h"

static const std::string &volumeName()
{
	static std::string s_name;
	if (s_name.empty())
	{
		const char *pcDir = getenv("TMPDIR");
		std::string strDir = std::string(pcDir && *pcDir ? pcDir : "/tmp") + "/keyfuzz-volume-XXXXXX";
		if (!mkdtemp(&strDir[0]))
		{
			perror("keyfuzz: mkdtemp");
			abort();
		}
		s_name = strDir + "/vol";
		static std::string s_dir = strDir;
		atexit([] {
			unlink((s_name + ".txt").c_str());
			unlink((s_name + ".img").c_str());
			rmdir(s_dir.c_str());
		});
	}
	return s_name;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string &strName = volumeName();
	static const char pcSep[] = "\n--8<--\n";
	const std::string strIn((const char *)data, size);
	const size_t iSep = strIn.find(pcSep);
	const std::string strInfo = strIn.substr(0, iSep);
	const std::string strData = iSep == std::string::npos ? std::string() : strIn.substr(iSep + sizeof(pcSep) - 1);
	fuzzinput::writeFile(strName + ".txt", (const uint8_t *)strInfo.data(), strInfo.size());
	fuzzinput::writeFile(strName + ".img", (const uint8_t *)strData.data(), strData.size());

	FEATUREIO fio;
	fioZero(fio);
	std::string strDataName;
	const int iMask = read_info_file(fio, (strName + ".txt").c_str(), &strDataName);
	const long long n = fioElementCount64(fio);
	if (iMask == 0 || n <= 0 || n > (1 << 20))
		return 0;
	if (fioAllocate(fio))
	{
		read_info_file_data(fio, (strName + ".txt").c_str());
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
