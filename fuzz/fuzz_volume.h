#ifndef FUZZ_VOLUME_H
#define FUZZ_VOLUME_H

// Volume file pairs in the fuzz targets: the info file is read first, and
// only volumes of at most a million values go on to be allocated.

#include <string>

#include "FeatureIO.h"

namespace fuzzinput
{

// The sizes of the info file into fio (left without data) and the data
// file's name into strDataName; true when they describe a volume small
// enough to read.
inline bool readSmallVolumeInfo(const std::string &strInfo, FEATUREIO &fio, std::string &strDataName)
{
	fioZero(fio);
	const int iMask = read_info_file(fio, strInfo.c_str(), &strDataName);
	const long long n = fioElementCount64(fio);
	return iMask != 0 && n > 0 && n <= (1 << 20);
}

} // namespace fuzzinput

#endif
