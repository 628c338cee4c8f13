// The feature-model reader. A model is several files: the input holds them
// one after another, parted by the line "--8<--", in the order info, data,
// images, labels, age, size, sex; files the input does not reach are absent.
#include "fuzz_input.h"

#include <stdlib.h>

#include <string>

#include "ModelFeature3D.h"

static const char *s_ppcEndings[] = {".info", ".data", ".images", ".labels", ".age", ".size", ".sex"};
static const int s_iFiles = 7;

static const std::string &modelName()
{
	static std::string s_name;
	if (s_name.empty())
	{
		const char *pcDir = getenv("TMPDIR");
		std::string strDir = std::string(pcDir && *pcDir ? pcDir : "/tmp") + "/keyfuzz-model-XXXXXX";
		if (!mkdtemp(&strDir[0]))
		{
			perror("keyfuzz: mkdtemp");
			abort();
		}
		s_name = strDir + "/model";
		static std::string s_dir = strDir;
		atexit([] {
			for (int i = 0; i < s_iFiles; i++)
				unlink((s_name + s_ppcEndings[i]).c_str());
			rmdir(s_dir.c_str());
		});
	}
	return s_name;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string &strName = modelName();
	static const char pcSep[] = "\n--8<--\n";
	const size_t sepLen = sizeof(pcSep) - 1;
	std::string strIn((const char *)data, size);
	size_t pos = 0;
	for (int i = 0; i < s_iFiles; i++)
	{
		std::string strFile = strName + s_ppcEndings[i];
		if (pos > strIn.size())
		{
			unlink(strFile.c_str());
			continue;
		}
		size_t end = strIn.find(pcSep, pos);
		size_t len = (end == std::string::npos ? strIn.size() : end) - pos;
		fuzzinput::writeFile(strFile, data + pos, len);
		pos = end == std::string::npos ? strIn.size() + 1 : end + sepLen;
	}
	ModelFeature3D model;
	model.Read(strName.c_str());
	return 0;
}
