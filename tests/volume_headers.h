#ifndef KEY_VOLUME_HEADERS_H
#define KEY_VOLUME_HEADERS_H

// Volumes whose headers say more than the NIfTI library holds: a voxel
// count past its size_t, which wraps there into a count the file holds,
// and a voxel data offset past its int (or negative), where the library
// would take the data from elsewhere in the file. Each file holds what its
// header says where it says it; sparse files stand in for the gigabytes
// before the data.

#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <nifti1_io.h>

#include "test_util.h"

namespace keytest
{
namespace headers
{

// A header of a case: the name a program is given, and what it is.
struct Header
{
	std::string name, what;
};

// Writes the file: head at its start, data at llAt, nothing in between.
inline void placed(const std::string &name, const std::string &head, long long llAt, const std::string &data)
{
	sparseFile(name, head, llAt);
	const int fd = open(name.c_str(), O_WRONLY);
	ASSERT_GE(fd, 0) << name;
	const bool bWritten = pwrite(fd, data.data(), data.size(), (off_t)llAt) == (ssize_t)data.size();
	close(fd);
	ASSERT_TRUE(bWritten) << name;
}

// The header of a single file as the header of a pair.
inline std::string pairHeader(std::string single)
{
	single.resize(sizeof(nifti_1_header));
	memcpy(&single[344], "ni1", 4);
	return single;
}

// The header with another voxel data offset.
inline std::string withOffset(std::string header, float fOffset)
{
	memcpy(&header[108], &fOffset, sizeof(fOffset));
	return header;
}

// Voxel data offsets the library cannot hold, made in the current folder:
// a single file's data 3 GiB in (the library would read from byte 352), a
// pair's 4 GiB into its image file (the library's int turns that negative,
// which is the data at the end of the file), a negative offset and one that
// is not a number.
inline std::vector<Header> offsetsBeyondTheLibrary()
{
	const std::string voxels(16 * 16 * 16, '\x5b');
	const long long llGiB = 1LL << 30;
	placed("far.nii", niftiHeader({16, 16, 16}, NIFTI_TYPE_UINT8, 3 * llGiB), 3 * llGiB, voxels);
	writeFile("pair.hdr", pairHeader(niftiHeader({16, 16, 16}, NIFTI_TYPE_UINT8, 4 * llGiB)));
	placed("pair.img", "", 4 * llGiB, voxels);
	writeFile("minus.nii", niftiHeader({16, 16, 16}, NIFTI_TYPE_UINT8, -16) + voxels);
	writeFile("nan.hdr", withOffset(pairHeader(niftiHeader({16, 16, 16}, NIFTI_TYPE_UINT8, 0)), NAN));
	writeFile("nan.img", voxels);
	return {{"far.nii", "data 3 GiB into a single file"},
			{"pair.hdr", "data 4 GiB into a pair's image file"},
			{"minus.nii", "a negative data offset"},
			{"nan.hdr", "a data offset that is not a number"}};
}

// Voxel counts the library cannot hold, made in the current folder: sizes
// in dimensions 5 to 7 over 64^3 voxels of one or two time points whose
// count passes 2^32 by the count of those voxels (1 x 16385 x 1, 5 x 29 x
// 113, 3 x 2731...), so that a 32-bit size_t holds just the voxels of the
// first four dimensions, in three voxel types; and sizes whose count
// passes 2^64 by that of its first four dimensions (128 x 128 x 256
// voxels). Each file holds the voxels of the wrapped count.
inline std::vector<Header> countsBeyondTheLibrary()
{
	struct Type
	{
		int iDatatype, iBytes;
		const char *name;
	};
	const Type types[] = {{NIFTI_TYPE_UINT8, 1, "u8"}, {NIFTI_TYPE_INT16, 2, "s16"}, {NIFTI_TYPE_FLOAT32, 4, "f32"}};
	const std::vector<std::vector<int>> extra = {{1, 16385}, {1, 1, 16385}, {1, 1, 1, 16385}, {1, 5, 29, 113},
												 {2, 8193},  {2, 1, 8193},  {2, 3, 2731}};
	std::vector<Header> volumes;
	for (const Type &t : types)
		for (const std::vector<int> &e : extra)
		{
			std::vector<int> dims = {64, 64, 64};
			dims.insert(dims.end(), e.begin(), e.end());
			std::string name = "w" + std::string(t.name);
			for (size_t i = 3; i < dims.size(); i++)
				name += "_" + std::to_string(dims[i]);
			name += ".nii";
			sparseFile(name, niftiHeader(dims, t.iDatatype), 352 + 64LL * 64 * 64 * e[0] * t.iBytes);
			volumes.push_back({name, "a count past 2^32"});
		}
	sparseFile("w64.nii", niftiHeader({128, 128, 256, 1, 14449, 16385, 18577}, NIFTI_TYPE_UINT8), 352 + (4LL << 20));
	volumes.push_back({"w64.nii", "a count past 2^64"});
	return volumes;
}

} // namespace headers
} // namespace keytest

#endif
