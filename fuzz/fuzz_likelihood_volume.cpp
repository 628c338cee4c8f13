// The likelihood-volume readers of the correspondence code over a volume
// file pair: the input holds the info file and, after a line "--8<--", its
// data file, read as the likelihood volume of the reference point (1, 2, 3)
// through a file-name pattern, twice in a row (so region sizes cut by the
// first read stay cut for the second), as peaks and as regions. As in the
// volume_info target, a data name with a directory of its own is not
// followed, nor are sizes of more than a million values allocated.
#include "fuzz_input.h"
#include "fuzz_volume.h"

#include <string>

#include "FeatureIO.h"
#include "register.h"

static const std::string &directoryName()
{
	static std::string s_dir;
	if (s_dir.empty())
	{
		s_dir = fuzzinput::makeDirectory("likelihood");
		fuzzinput::removeAtExit(s_dir + "/lik_1_2_3.txt");
		fuzzinput::removeAtExit(s_dir + "/lik_1_2_3.img");
	}
	return s_dir;
}

static void release(LOCATION_VALUE_XYZ_ARRAY *plva, int n)
{
	for (int i = 0; i < n; i++)
	{
		delete[] plva[i].plvz;
		plva[i].plvz = 0;
		plva[i].iCount = 0;
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string &strDir = directoryName();
	const std::string strInfo = strDir + "/lik_1_2_3.txt", strData = strDir + "/lik_1_2_3.img";
	fuzzinput::writeFilePair(fuzzinput::splitParts(data, size, 2), strInfo, strData);

	FEATUREIO fio;
	std::string strDataName;
	if (!fuzzinput::readSmallVolumeInfo(strInfo, fio, strDataName) || strDataName.find('/') != std::string::npos)
		return 0;

	LOCATION_VALUE_XYZ pPoints[2];
	for (LOCATION_VALUE_XYZ &lv : pPoints)
	{
		lv.x = 1;
		lv.y = 2;
		lv.z = 3;
		lv.fValue = 0.0f;
	}
	LOCATION_VALUE_XYZ_ARRAY lvaPoints = {pPoints, 2, pPoints[0]};
	LOCATION_VALUE_XYZ_ARRAY pArrays[2] = {};
	LOCATION_VALUE_XYZ_COLLECTION lvc = {pArrays, 2};
	const std::string strPattern = strDir + "/lik_%d_%d_%d";
	regReadLikelihoodPeaks(strPattern.c_str(), lvaPoints, lvc);
	release(pArrays, 2);
	FEATUREIO fioUnused;
	fioZero(fioUnused);
	regReadLikelihoodRegions(strPattern.c_str(), lvaPoints, lvc, 3, 4, 5, fioUnused, fioUnused);
	release(pArrays, 2);
	return 0;
}
