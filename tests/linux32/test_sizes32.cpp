// What volrecast and keypeek reach where a 32-bit build could fault: file
// lengths past 2 GiB, counts and sizes from files that the address space
// cannot hold (refused as memory before anything is allocated, never
// wrapped), and the older feature text reader and writer of this build.

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <nifti1_io.h>

#include "FeatureIO.h"
#include "FeatureIOnifti.h"
#include "FileStreams.h"
#include "LargestAllocation.h"
#include "MultiScale.h"
#include "platform/ZnzSeek.h"
#include "test_util.h"
#include "volume_headers.h"

namespace
{

const long long kGiB = 1LL << 30;
const std::string kTitle = keytest::kFeatureTitle;
using keytest::niftiHeader;
using keytest::sparseFile;

} // namespace

static_assert(sizeof(void *) == 4, "the 32-bit library tests are built for 32-bit x86");

// Lengths and offsets of a file past 2 GiB (and past 4 GiB), as off_t: a
// long holds neither here.
TEST(Linux32Files, LengthsPast2GiB)
{
	keytest::TempDir dir;
	for (long long llLength : {2 * kGiB + 5, 5 * kGiB + 3})
	{
		sparseFile("big.bin", "head", llLength);
		FILE *fp = fopen("big.bin", "rb");
		ASSERT_NE(fp, nullptr);
		EXPECT_EQ(filestreams::fileLength(fp), llLength);
		EXPECT_EQ(ftello(fp), 0);
		ASSERT_EQ(fseeko(fp, 100, SEEK_SET), 0);
		long long llRemaining = 0;
		EXPECT_TRUE(msfile::remainingBytes(fp, llRemaining));
		EXPECT_EQ(llRemaining, llLength - 100);
		EXPECT_EQ(ftello(fp), 100);
		fclose(fp);
	}
}

// A feature count is bounded by what the file's length can hold, a length
// past 2 GiB included; a count it can hold whose records the address space
// cannot is memory the run cannot have (the allocation exception), and
// nothing is allocated for it.
TEST(Linux32Files, FeatureCountsOfFilesPast2GiB)
{
	keytest::TempDir dir;
	const std::string head = "# keydrill 1.1\nFeatures: 20000000\n" + kTitle;
	sparseFile("held.key", head, 3400000000LL);
	sparseFile("short.key", head, 3000000000LL);
	std::vector<Feature3DInfo> vec(3);
	forgetAllocations();
	bool bMemory = false;
	try
	{
		msFeature3DVectorInputText(vec, "held.key", 140.0f);
	}
	catch (const std::bad_alloc &)
	{
		bMemory = true;
	}
	catch (const std::length_error &)
	{
		bMemory = true;
	}
	memguard::forgetShortage();
	EXPECT_TRUE(bMemory);
	EXPECT_LT(largestAllocation(), (size_t)1 << 20);
	EXPECT_EQ(vec.size(), 3u);
	// 20000000 feature lines need more than 3 GB: the file is refused where
	// it gives out, and nothing is reserved for its count.
	forgetAllocations();
	FeatureFileRefusal why;
	EXPECT_EQ(msFeature3DVectorInputText(vec, "short.key", 140.0f, &why), -1);
	EXPECT_STREQ(why.text(), "feature 1: not a number");
	EXPECT_LT(largestAllocation(), (size_t)1 << 20);
	EXPECT_EQ(vec.size(), 3u);
}

// Volumes whose sizes fit the int sizes of the volume type but not the
// address space: floats past it (1024^3 bytes, and float64 voxels), stored
// voxels past 4 GiB behind a fifth dimension. Both readers refuse them as
// memory without allocating a block for them; the copying reader, which
// reads only the first time point's voxels, reads the last one.
TEST(Linux32Volumes, PastTheAddressSpaceIsMemory)
{
	keytest::TempDir dir;
	sparseFile("u8.nii", niftiHeader({1024, 1024, 1024}, NIFTI_TYPE_UINT8), 352 + kGiB);
	sparseFile("f64.nii", niftiHeader({1024, 1024, 600}, NIFTI_TYPE_FLOAT64), 352 + 8 * 600 * 1024 * 1024LL);
	sparseFile("u5.nii", niftiHeader({256, 256, 16, 1, 700}, NIFTI_TYPE_FLOAT64), 352 + 8 * 700 * 16 * 65536LL);
	struct Case
	{
		const char *name;
		int iCopying, iSharing;
	};
	const Case cases[] = {{"u8.nii", FIO_NIFTI_ALLOCATION, FIO_NIFTI_ALLOCATION},
						  {"f64.nii", FIO_NIFTI_ALLOCATION, FIO_NIFTI_ALLOCATION},
						  {"u5.nii", FIO_NIFTI_OK, FIO_NIFTI_ALLOCATION}};
	for (const Case &c : cases)
	{
		FEATUREIO fio;
		forgetAllocations();
		EXPECT_EQ(fioReadNifti(fio, c.name, 0, 0, (nifti_image *)nullptr), c.iCopying) << c.name;
		if (c.iCopying == FIO_NIFTI_OK)
		{
			EXPECT_EQ(fioElementCount64(fio), 256 * 256 * 16);
			fioDelete(fio);
		}
		EXPECT_LT(largestAllocation(), (size_t)8 << 20) << c.name;
		forgetAllocations();
		nifti_image *image = nullptr;
		EXPECT_EQ(fioReadNifti(fio, c.name, &image), c.iSharing) << c.name;
		EXPECT_LT(largestAllocation(), (size_t)1 << 20) << c.name;
		if (image)
			nifti_image_free(image);
	}

	// A volume whose floats pass 2 GiB is no block the allocator is asked for.
	keytest::Volume v(0, 0, 0);
	v.f.x = 1024;
	v.f.y = 1024;
	v.f.z = 512;
	v.f.t = v.f.iFeaturesPerVector = 1;
	forgetAllocations();
	EXPECT_EQ(fioAllocate(v.f), 0);
	EXPECT_TRUE(!v.f.pfVectors && !v.f.pfMeans && !v.f.pfVarrs);
	EXPECT_LT(largestAllocation(), (size_t)1 << 20);
}

// Voxel counts past 2^32 from files that hold every voxel declared: the
// i386 library's size_t would wrap the count into the voxels of the first
// four dimensions, read them, and hand on an image that says the whole.
// Both readers refuse them as memory, with nothing allocated for them.
TEST(Linux32Volumes, CountsPast32BitsRefused)
{
	keytest::TempDir dir;
	const long long llWrapped = 64 * 64 * 64;
	sparseFile("u8.nii", niftiHeader({64, 64, 64, 1, 16385}, NIFTI_TYPE_UINT8), 352 + llWrapped * 16385);
	sparseFile("s16.nii", niftiHeader({64, 64, 64, 2, 3, 2731}, NIFTI_TYPE_INT16), 352 + 2 * llWrapped * 2 * 8193);
	for (const char *pcName : {"u8.nii", "s16.nii"})
	{
		FEATUREIO fio;
		fioZero(fio);
		forgetAllocations();
		if (fioReadNifti(fio, pcName, 0, 0, (nifti_image *)nullptr) != FIO_NIFTI_ALLOCATION)
		{
			ADD_FAILURE() << pcName << " read by the copying reader";
			fioDelete(fio);
		}
		nifti_image *image = nullptr;
		EXPECT_EQ(fioReadNifti(fio, pcName, &image), FIO_NIFTI_ALLOCATION) << pcName;
		EXPECT_EQ(image, nullptr) << pcName;
		if (image)
			nifti_image_free(image);
		EXPECT_LT(largestAllocation(), (size_t)1 << 20) << pcName;
	}
}

// The bridge's seeks through the i386 znz layer, with the layer's own
// 32-bit offset: to an offset it holds, the voxels read there; one it does
// not hold refused, not wrapped; and on a stream that cannot seek, the
// failure seen.
TEST(Linux32Volumes, SeeksWithTheLayersOwnOffsets)
{
	keytest::TempDir dir;
	const long long llLast = 2 * kGiB - 1;
	keytest::headers::placed("big.bin", "head", llLast, "z");
	znzFile fp = znzopen("big.bin", "rb", 0);
	ASSERT_FALSE(znz_isnull(fp));
	char pc[2] = {0, 0};
	EXPECT_TRUE(znzSeekFromStart(fp, llLast));
	EXPECT_EQ(ftello(fp->nzfptr), llLast);
	EXPECT_EQ(znzread(pc, 1, 1, fp), 1u);
	EXPECT_EQ(pc[0], 'z');
	EXPECT_TRUE(znzSeekFromStart(fp, 2));
	EXPECT_EQ(znzread(pc, 1, 2, fp), 2u);
	EXPECT_EQ(std::string(pc, 2), "ad");
	for (long long llBeyond : {2 * kGiB, 4 * kGiB + 2, -1LL})
		EXPECT_FALSE(znzSeekFromStart(fp, llBeyond)) << llBeyond;
	znzclose(fp);

	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	znzFile pipeStream = static_cast<znzFile>(calloc(1, sizeof(struct znzptr)));
	ASSERT_NE(pipeStream, nullptr);
	pipeStream->nzfptr = fdopen(fds[0], "rb");
	ASSERT_NE(pipeStream->nzfptr, nullptr);
	EXPECT_FALSE(znzSeekFromStart(pipeStream, 100));
	znzclose(pipeStream);
	close(fds[1]);
}

// A count line past INT_MAX refuses the file, though a 32-bit long would
// take 4294967299 for 3; an info field of 32 bits is read whole, written
// unsigned (a 32-bit long's scan would take 4294967295 for 2147483647) or
// as the writer's signed int, and one past 32 bits refuses the file.
TEST(Linux32FeatureText, CountsAndInfoPast32Bits)
{
	keytest::TempDir dir;
	struct Case
	{
		const char *count, *info;
		int iResult;
		uint32_t uInfo;
	};
	const Case cases[] = {{"3", "4294967295", 0, 0xFFFFFFFFu},       {"3", "2147483648", 0, 0x80000000u},
						  {"3", "-1", 0, 0xFFFFFFFFu},               {"3", "-2147483648", 0, 0x80000000u},
						  {"3", "4294967296", -1, 0},                {"4294967299", "48", -1, 0},
						  {"4294967301", "48", -1, 0},               {"3", "48", 0, 48}};
	for (const Case &c : cases)
	{
		std::string file = std::string("# keydrill 1.1\nFeatures: ") + c.count + "\n" + kTitle;
		for (int i = 0; i < 3; i++)
		{
			file += std::to_string(10 + i) + "\t20.25\t30\t2.5\t1\t0\t0\t0\t1\t0\t0\t0\t1\t1\t1\t1\t";
			file += std::string(c.info) + "\t";
			for (int d = 0; d < 64; d++)
				file += std::to_string((d * 7 + i) % 64) + "\t";
			file += "\n";
		}
		keytest::writeFile("c.key", file);
		std::vector<Feature3DInfo> vec(2);
		const std::string what = std::string(c.count) + " features, info " + c.info;
		ASSERT_EQ(msFeature3DVectorInputText(vec, "c.key", 140.0f), c.iResult) << what;
		ASSERT_EQ(vec.size(), c.iResult == 0 ? 3u : 2u) << what;
		for (const Feature3DInfo &f : vec)
			EXPECT_EQ(c.iResult == 0 ? f.info : 0u, c.uInfo) << what;
	}
}

namespace
{
std::vector<Feature3DInfo> someFeatures()
{
	std::vector<Feature3DInfo> vec;
	for (int i = 0; i < 3; i++)
	{
		Feature3DInfo f = keytest::featureAt(10.5f + i, 20.25f, 30.0f - i, 2.5f);
		f.eigenvalues[0] = f.eigenvalues[1] = f.eigenvalues[2] = 1.0f;
		f.orientation[0][0] = f.orientation[1][1] = f.orientation[2][2] = 1.0f;
		f.info = 0x30;
		for (int d = 0; d < 64; d++)
			f.descriptor[d] = (float)((d * 7 + i) % 64);
		vec.push_back(f);
	}
	return vec;
}
} // namespace

// The older writer writes no comment lines; the older reader takes a file
// only when its title line is the whole title line, whatever line end ends
// it (LF, CRLF or a CR alone), and says why it refuses one that is not.
TEST(Linux32FeatureText, OlderReaderAndWriter)
{
	keytest::TempDir dir;
	const std::vector<Feature3DInfo> vec = someFeatures();
	const char *ppcComments[] = {"Extraction Voxel Resolution (ijk) : 1 2 3", "second"};
	ASSERT_EQ(msFeature3DVectorOutputText(vec, "with.key", -1.0f, 2, ppcComments), 0);
	ASSERT_EQ(msFeature3DVectorOutputText(vec, "without.key", -1.0f, 0, nullptr), 0);
	const std::string file = keytest::readFile("without.key");
	EXPECT_EQ(keytest::readFile("with.key"), file);
	EXPECT_EQ(file.compare(0, 37, "# keydrill 1.1\nFeatures: 3\n" + kTitle.substr(0, 10)), 0);

	std::vector<Feature3DInfo> back;
	ASSERT_EQ(msFeature3DVectorInputText(back, "without.key", 140.0f), 0);
	EXPECT_EQ(back.size(), 3u);

	const size_t iTitle = file.find(kTitle);
	ASSERT_NE(iTitle, std::string::npos);
	const std::string before = file.substr(0, iTitle), after = file.substr(iTitle + kTitle.size());
	const std::string line = kTitle.substr(0, kTitle.size() - 1);
	for (const std::string &t : {"Columns: " + line, line + " (ranks)", std::string("Scale-space location[x y z scale]"),
								 line.substr(0, line.size() - 1)})
	{
		keytest::writeFile("t.key", before + t + "\n" + after);
		back.assign(2, Feature3DInfo());
		FeatureFileRefusal why;
		EXPECT_EQ(msFeature3DVectorInputText(back, "t.key", 140.0f, &why), -1) << t;
		EXPECT_STREQ(why.text(), "a column-title line other than keydrill's") << t;
		EXPECT_EQ(back.size(), 2u) << t;
	}
	for (const char *pcEnd : {"\r\n", "\r"})
	{
		keytest::writeFile("t.key", before + line + pcEnd + after);
		back.clear();
		EXPECT_EQ(msFeature3DVectorInputText(back, "t.key", 140.0f), 0) << (pcEnd[1] ? "CRLF" : "CR");
		EXPECT_EQ(back.size(), 3u);
	}
}
