#ifndef KEY_VOLUME_HEADERS_H
#define KEY_VOLUME_HEADERS_H

// Volumes whose headers say more than the NIfTI library holds: a voxel
// count past its size_t, which wraps there into a count the file holds,
// and a voxel data offset past its int (or negative), where the library
// would take the data from elsewhere in the file. Each file holds what its
// header says where it says it; sparse files stand in for the gigabytes
// before the data. And damaged volumes, each with the reason the programs
// give for it, and what the library says on standard error when it speaks.

#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <nifti1_io.h>
#include <zlib.h>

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

// The first line of a run's output that the NIfTI library wrote, or empty:
// its messages begin with "** ", "++ ", "-- ", "-d " or "+d ".
inline std::string libraryLine(const std::string &out)
{
	std::istringstream lines(out);
	for (std::string line; std::getline(lines, line);)
		for (const char *pc : {"** ", "++ ", "-- ", "-d ", "+d "})
			if (line.compare(0, 3, pc) == 0)
				return line;
	return std::string();
}

// A damaged volume: the name a program is given, what it is, and the
// reason the programs give for it (empty where they give none: no file is
// there).
struct Damaged
{
	std::string name, what, reason;
};

// The header with the 16-bit value at iAt.
inline std::string withShort(std::string header, size_t iAt, short iValue)
{
	memcpy(&header[iAt], &iValue, sizeof(iValue));
	return header;
}

inline void writeCompressed(const std::string &name, const std::string &content)
{
	gzFile gz = gzopen(name.c_str(), "wb");
	ASSERT_NE(gz, nullptr) << name;
	const bool bWritten = gzwrite(gz, content.data(), (unsigned)content.size()) == (int)content.size();
	ASSERT_EQ(gzclose(gz), Z_OK) << name;
	ASSERT_TRUE(bWritten) << name;
}

// Damaged volumes, made in the current folder (none of them holds data for
// the programs to read), each under its own name before the extension;
// beside them what volrecast reads with them, a sound volume good.nii and
// an identity matrix m.txt.
inline std::vector<Damaged> damagedVolumes()
{
	const std::vector<unsigned char> sound(16 * 16 * 16, 7);
	writeNifti<unsigned char>("good.nii", NIFTI_TYPE_UINT8, 16, 16, 16, sound.data());
	writeFile("m.txt", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
	const std::string head = niftiHeader({16, 16, 16}, NIFTI_TYPE_UINT8), voxels(16 * 16 * 16, '\x5b');
	const std::string whole = head + voxels;
	writeFile("cut.nii", whole.substr(0, 200));
	// sizeof_hdr is what the library tests where dim[0] is 0.
	std::string sizeOf = withShort(head, 40, 0);
	const int iSize = 400;
	memcpy(&sizeOf[0], &iSize, sizeof(iSize));
	writeFile("sizeof.nii", sizeOf + voxels);
	writeFile("dims.nii", withShort(head, 40, 9) + voxels);
	writeFile("short.nii", whole.substr(0, whole.size() - 100));
	writeCompressed("shortz.nii.gz", whole.substr(0, whole.size() - 100));
	writeFile("flat.nii", withShort(head, 42, 0) + voxels);
	writeFile("type.nii", withShort(head, 70, 1234) + voxels);
	const long long llFar = 3LL << 30;
	placed("far.nii", niftiHeader({16, 16, 16}, NIFTI_TYPE_UINT8, llFar), llFar, voxels);
	writeFile("lone.hdr", pairHeader(head));
	// A compressed single file whose header announces extensions, which
	// ends two bytes into the first one's size.
	writeCompressed("ext.nii.gz", withOffset(head, 1024).substr(0, 348) + std::string("\1\0\0\0ab", 6));
	writeFile("text.nia", "<nifti_image\n  ndim = '0'\n/>\n");
	return {{"cut.nii", "a header cut short", "a header cut short"},
			{"sizeof.nii", "a wrong sizeof_hdr", "no NIfTI or ANALYZE header"},
			{"dims.nii", "a dim[0] past 7", "no NIfTI or ANALYZE header"},
			{"short.nii", "data cut short", "its data is cut short"},
			{"shortz.nii.gz", "compressed data cut short", "its data is cut short"},
			{"flat.nii", "a first size of 0", "dimensions that cannot be read"},
			{"type.nii", "an unknown voxel type", "a voxel type that cannot be read"},
			{"far.nii", "a data offset past 2^31", "a data offset the NIfTI library cannot hold"},
			{"lone.hdr", "a header without its image file", "no voxel data"},
			{"ext.nii.gz", "compressed extensions cut short", "its data is cut short"},
			{"text.nia", "a text header without dimensions", "no NIfTI or ANALYZE header"},
			{"none.nii", "a name that does not exist", ""},
			{"none.Nii", "a name in mixed case that does not exist", ""}};
}

// The reason as a message that shows pcShown gives it.
inline std::string reasonFor(const Damaged &d, const std::string &shown)
{
	return d.reason.empty() ? std::string() : " (" + (shown == d.name ? "" : d.name + ": ") + d.reason + ")";
}

// A program's run on a damaged volume, and all it says.
struct DamagedRun
{
	std::string prog;
	std::vector<std::string> args;
	std::string out;
};

// The runs on one: keydrill, volrecast with it as target and as source, and
// keypeek, which tries the name with ".hdr" and then ".nii" in place of its
// extension, and shows the last tried.
inline std::vector<DamagedRun> damagedRuns(const Damaged &d)
{
	const std::string read = "Error: could not read input file: " + d.name + reasonFor(d, d.name) + "\n";
	const std::string shown = d.name.substr(0, d.name.rfind('.')) + ".nii";
	return {{"keydrill", {d.name, "o.key"}, "Extracting features: " + d.name + "\n" + read},
			{"volrecast", {d.name, "good.nii", "m.txt", "o.nii"}, read},
			{"volrecast", {"good.nii", d.name, "m.txt", "o.hdr"}, read},
			{"keypeek",
			 {d.name, "8", "8", "8", "2", "A"},
			 "Writing feature images (1)...\nReading image: " + d.name +
				 " .. .hdr .. .nii .. Error: could not read input image: " + shown + reasonFor(d, shown) + "\n"}};
}

// keyweave's key file for it, and its line for the key file's volume, which
// it looks for under ".hdr", ".nii" and ".nii.gz" in place of the key
// file's extension (the other extensions it does not find).
inline std::string keyFor(const Damaged &d) { return d.name.substr(0, d.name.find('.')) + ".key"; }
inline std::string keyweaveSays(const Damaged &d, bool bWithReason = true)
{
	const std::string stem = d.name.substr(0, d.name.find('.')), extension = d.name.substr(stem.size());
	const bool bFound = extension == ".nii" || extension == ".hdr" || extension == ".nii.gz";
	return "Could not read a volume for " + stem + ".img (.hdr, .nii, .nii.gz): no feature images from it." +
		   (bFound && bWithReason ? reasonFor(d, stem + ".img") : std::string()) + "\n";
}

} // namespace headers
} // namespace keytest

#endif
