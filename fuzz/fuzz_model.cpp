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
		s_name = fuzzinput::makeDirectory("model") + "/model";
		for (int i = 0; i < s_iFiles; i++)
			fuzzinput::removeAtExit(s_name + s_ppcEndings[i]);
	}
	return s_name;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string &strName = modelName();
	const std::vector<std::string> vecParts = fuzzinput::splitParts(data, size, s_iFiles);
	for (int i = 0; i < s_iFiles; i++)
	{
		std::string strFile = strName + s_ppcEndings[i];
		if ((size_t)i < vecParts.size())
			fuzzinput::writeFile(strFile, (const uint8_t *)vecParts[i].data(), vecParts[i].size());
		else
			unlink(strFile.c_str());
	}
	ModelFeature3D model;
	model.Read(strName.c_str());
	return 0;
}
