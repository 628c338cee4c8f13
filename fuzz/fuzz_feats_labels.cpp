// keyweave's labelled list files: both readers and the bunch vote over them.
// The lists may name the two feature files of a private directory (two.bin,
// two.key); names with a directory part are left out so that the readers
// stay inside it.
#include "fuzz_input.h"

#include <string>
#include <vector>

#include "FeatureBinary.h"
#include "keyweave_modes.h"

static void writeFeatures(const std::string &strDir)
{
	std::vector<Feature3DInfo> vec(3);
	for (int i = 0; i < 3; i++)
	{
		Feature3DInfo &f = vec[i];
		f.ZeroData();
		f.x = 10.5f + 4 * i;
		f.y = f.z = 20.5f;
		f.scale = 2;
		for (int r = 0; r < 3; r++)
			f.orientation[r][r] = 1;
		f.eigenvalues[0] = f.eigenvalues[1] = f.eigenvalues[2] = 1;
		for (int j = 0; j < 64; j++)
			f.descriptor[j] = (float)((j * 5 + i) % 64);
	}
	msFeature3DVectorOutputBin(vec, (strDir + "/two.bin").c_str(), -1);
	msFeature3DVectorOutputText(vec, (strDir + "/two.key").c_str(), -1, 0, 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static std::string s_dir;
	if (s_dir.empty())
	{
		s_dir = fuzzinput::makeDirectory("labels");
		writeFeatures(s_dir);
		if (chdir(s_dir.c_str()) != 0)
			abort();
		for (const char *pc : {"two.bin", "two.key", "list.txt", "outimages.txt", "outlabels.txt"})
			fuzzinput::removeAtExit(s_dir + "/" + pc);
	}
	if (memchr(data, '/', size))
		return 0;
	fuzzinput::writeFile("list.txt", data, size);
	std::vector<std::vector<Feature3DInfo>> lists;
	std::vector<Feature3DInfo> flat;
	std::vector<int> labels, fileOf;
	readFeatsLabels("list.txt", lists, labels);
	labels.clear();
	readFeatsLabels("list.txt", flat, fileOf, labels);
	matchBunchToBunch("list.txt");
	return 0;
}
