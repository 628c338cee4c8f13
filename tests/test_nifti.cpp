#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "FeatureIOnifti.h"
#include "test_util.h"
#include "volume_headers.h"

namespace
{

using keytest::writeNifti;

template <class T> void expectReadsAs(int datatype, const std::vector<T> &stored, const std::vector<float> &expected)
{
	keytest::TempDir dir;
	writeNifti<T>("v.nii", datatype, (int)stored.size(), 1, 1, stored.data());
	FEATUREIO fio;
	nifti_image header;
	ASSERT_EQ(fioReadNifti(fio, "v.nii", 0, 0, &header), 1) << datatype;
	ASSERT_EQ(fio.x, (int)stored.size());
	EXPECT_EQ(fio.y, 1);
	EXPECT_EQ(fio.t, 1);
	for (size_t i = 0; i < expected.size(); i++)
		EXPECT_EQ(fio.pfVectors[i], expected[i]) << "type " << datatype << " value " << i;
	EXPECT_EQ(header.datatype, NIFTI_TYPE_FLOAT32);
	fioDelete(fio);
}

TEST(NiftiBridge, EveryVoxelTypeReadsAsFloat)
{
	expectReadsAs<unsigned char>(NIFTI_TYPE_UINT8, {0, 7, 255}, {0, 7, 255});
	expectReadsAs<signed char>(NIFTI_TYPE_INT8, {-1, 0, 127}, {-1, 0, 127});
	expectReadsAs<short>(NIFTI_TYPE_INT16, {-32768, 5, 32767}, {-32768, 5, 32767});
	expectReadsAs<unsigned short>(NIFTI_TYPE_UINT16, {0, 65535, 3}, {0, 65535, 3});
	expectReadsAs<int>(NIFTI_TYPE_INT32, {-100000, 0, 16777217}, {-100000, 0, 16777216.0f});
	expectReadsAs<unsigned int>(NIFTI_TYPE_UINT32, {4000000000u, 1, 0}, {4000000000.0f, 1, 0});
	expectReadsAs<float>(NIFTI_TYPE_FLOAT32, {-1.5f, 0.25f, 3e30f}, {-1.5f, 0.25f, 3e30f});
	expectReadsAs<double>(NIFTI_TYPE_FLOAT64, {0.1, -2.0, 1e300}, {0.1f, -2.0f, INFINITY});
}

TEST(NiftiBridge, UnsupportedVoxelTypeIsRefused)
{
	keytest::TempDir dir;
	std::vector<unsigned char> rgb(3 * 4, 9);
	int dims[8] = {3, 4, 1, 1, 1, 1, 1, 1};
	nifti_image *nim = nifti_make_new_nim(dims, NIFTI_TYPE_RGB24, 1);
	memcpy(nim->data, rgb.data(), rgb.size());
	nifti_set_filenames(nim, "rgb.nii", 0, 1);
	nifti_image_write(nim);
	nifti_image_free(nim);
	FEATUREIO fio;
	EXPECT_LT(fioReadNifti(fio, "rgb.nii", 0, 0, (nifti_image *)nullptr), 0);
	nifti_image *image = nullptr;
	EXPECT_LT(fioReadNifti(fio, "rgb.nii", &image), 0);
	EXPECT_LT(fioReadNifti(fio, "missing.nii", 0, 0, (nifti_image *)nullptr), 0);
}

TEST(NiftiBridge, IsotropicResamplingOfAnisotropicVolume)
{
	keytest::TempDir dir;
	std::vector<float> v(1000);
	for (int i = 0; i < 1000; i++)
		v[i] = (float)(i / 100); // the z index
	writeNifti<float>("a.nii", NIFTI_TYPE_FLOAT32, 10, 10, 10, v.data(), 1, 1, 2);

	FEATUREIO fio;
	nifti_image header;
	ASSERT_EQ(fioReadNifti(fio, "a.nii", 1, 0, &header), 1);
	EXPECT_EQ(fio.x, 10);
	EXPECT_EQ(fio.y, 10);
	EXPECT_EQ(fio.z, 20);
	EXPECT_EQ(header.dz, 1.0f);
	EXPECT_FLOAT_EQ(header.qto_xyz.m[2][2], 1.0f);
	EXPECT_FLOAT_EQ(header.qto_ijk.m[2][2], 1.0f);
	// Output plane 1 samples halfway between input planes 0 and 1.
	EXPECT_FLOAT_EQ(fio.pfVectors[100], 0.5f);
	EXPECT_FLOAT_EQ(fio.pfVectors[200], 1.0f);
	fioDelete(fio);

	// Flag off: header and sizes unchanged.
	ASSERT_EQ(fioReadNifti(fio, "a.nii", 0, 0, &header), 1);
	EXPECT_EQ(fio.z, 10);
	EXPECT_EQ(header.dz, 2.0f);
	fioDelete(fio);

	// Sizes that do not divide evenly are truncated: 7 voxels of 1.3 -> 9.
	std::vector<float> w(7 * 2 * 1, 1.0f);
	writeNifti<float>("b.nii", NIFTI_TYPE_FLOAT32, 7, 2, 1, w.data(), 1.3f, 1.0f, 1.0f);
	ASSERT_EQ(fioReadNifti(fio, "b.nii", 1, 0, (nifti_image *)nullptr), 1);
	EXPECT_EQ(fio.x, 9);
	EXPECT_EQ(fio.y, 2);
	EXPECT_EQ(fio.z, 1);
	fioDelete(fio);
}

TEST(NiftiBridge, UnusableVoxelSizesNeverGiveAbsurdVolumes)
{
	keytest::TempDir dir;
	std::vector<float> v(8, 1.0f);
	for (float bad : {0.0f, -1.0f, NAN, 1e-30f})
	{
		writeNifti<float>("c.nii", NIFTI_TYPE_FLOAT32, 2, 2, 2, v.data(), 1, 1, bad);
		FEATUREIO fio;
		int r = fioReadNifti(fio, "c.nii", 1, 0, (nifti_image *)nullptr);
		if (r == 1)
		{
			EXPECT_LE(fioElementCount64(fio), 64) << bad;
			fioDelete(fio);
		}
		nifti_image *image = nullptr;
		r = fioReadNifti(fio, "c.nii", 1, 0, &image);
		if (r == 1)
		{
			EXPECT_LE(fioElementCount64(fio), 64) << bad;
		}
		if (image)
			nifti_image_free(image);
	}
}

// Peak virtual memory of this process in kB (0 when unknown).
long long peakVirtualKb()
{
	FILE *f = fopen("/proc/self/status", "r");
	if (!f)
		return 0;
	char line[256];
	long long kb = 0;
	while (fgets(line, sizeof(line), f))
		if (sscanf(line, "VmPeak: %lld", &kb) == 1)
			break;
	fclose(f);
	return kb;
}

// Writes only the header of a volume of the given size (no voxel data).
void writeHeaderOnly(const std::string &name, int nx, int ny, int nz, int datatype)
{
	int dims[8] = {3, nx, ny, nz, 1, 1, 1, 1};
	nifti_image *nim = nifti_make_new_nim(dims, datatype, 0);
	ASSERT_NE(nim, nullptr);
	ASSERT_EQ(nifti_set_filenames(nim, name.c_str(), 0, 1), 0);
	nifti_image_write_hdr_img(nim, 0, "wb");
	nifti_image_free(nim);
}

TEST(NiftiBridge, FileShorterThanItsHeaderDeclaresIsRefusedUnread)
{
	keytest::TempDir dir;
	// 1024^3 floats (4 GiB) declared by files of a few hundred bytes: refused
	// before the library allocates the volume.
	writeHeaderOnly("huge.nii", 1024, 1024, 1024, NIFTI_TYPE_FLOAT32);
	writeHeaderOnly("huge.nii.gz", 1024, 1024, 1024, NIFTI_TYPE_FLOAT32);
	writeHeaderOnly("huge.hdr", 1024, 1024, 1024, NIFTI_TYPE_FLOAT32);
	keytest::writeFile("huge.img", std::string(64, '\1'));
	// One byte short of a 2x2x2 byte volume, and the same volume complete.
	std::vector<unsigned char> v(8, 3);
	writeNifti<unsigned char>("full.nii", NIFTI_TYPE_UINT8, 2, 2, 2, v.data());
	std::string full = keytest::readFile("full.nii");
	keytest::writeFile("short.nii", full.substr(0, full.size() - 1));
	// Compressed data is bounded by what deflate can restore at most: a volume
	// of zeros, compressed as far as it goes, still reads.
	std::vector<float> zeros(128 * 128 * 128, 0.0f);
	writeNifti<float>("zeros.nii", NIFTI_TYPE_FLOAT32, 128, 128, 128, zeros.data());
	ASSERT_EQ(system("gzip -9 zeros.nii"), 0);
	// A compressed stream that ends inside the voxel data.
	std::vector<float> ramp(32 * 32 * 32);
	for (size_t i = 0; i < ramp.size(); i++)
		ramp[i] = (float)(i % 977);
	writeNifti<float>("ramp.nii", NIFTI_TYPE_FLOAT32, 32, 32, 32, ramp.data());
	ASSERT_EQ(system("gzip -k ramp.nii"), 0);
	std::string gz = keytest::readFile("ramp.nii.gz");
	keytest::writeFile("cut.nii.gz", gz.substr(0, gz.size() * 3 / 4));

	struct Case
	{
		const char *name;
		int expected;
	} cases[] = {{"huge.nii", FIO_NIFTI_DATA_CUT},
				 {"huge.nii.gz", FIO_NIFTI_DATA_CUT},
				 {"huge.hdr", FIO_NIFTI_DATA_CUT},
				 {"short.nii", FIO_NIFTI_DATA_CUT},
				 {"full.nii", FIO_NIFTI_OK},
				 {"zeros.nii.gz", FIO_NIFTI_OK},
				 {"ramp.nii.gz", FIO_NIFTI_OK},
				 {"cut.nii.gz", FIO_NIFTI_DATA_CUT}};
	for (const Case &c : cases)
	{
		long long before = peakVirtualKb();
		FEATUREIO fio;
		EXPECT_EQ(fioReadNifti(fio, c.name, 0, 0, (nifti_image *)nullptr), c.expected) << c.name;
		if (c.expected == FIO_NIFTI_OK)
			fioDelete(fio);
		nifti_image *image = nullptr;
		EXPECT_EQ(fioReadNifti(fio, c.name, 1, 0, &image), c.expected) << c.name;
		if (image)
			nifti_image_free(image);
		EXPECT_LT(peakVirtualKb() - before, 256 * 1024) << c.name;
	}
}

TEST(NiftiBridge, FourDimensionalFileKeepsTimePoints)
{
	keytest::TempDir dir;
	std::vector<short> v(2 * 2 * 2 * 3);
	for (size_t i = 0; i < v.size(); i++)
		v[i] = (short)i;
	writeNifti<short>("t.nii", NIFTI_TYPE_INT16, 2, 2, 2, v.data(), 1, 1, 1, 3);
	FEATUREIO fio;
	ASSERT_EQ(fioReadNifti(fio, "t.nii", 0, 0, (nifti_image *)nullptr), 1);
	EXPECT_EQ(fio.t, 3);
	EXPECT_EQ(fio.pfVectors[23], 23.0f);
	fioDelete(fio);
}

TEST(NiftiBridge, ReadsRealCompressedScan)
{
	FEATUREIO fio;
	nifti_image header;
	ASSERT_EQ(fioReadNifti(fio, keytest::ch2Path(), 0, 0, &header), 1);
	EXPECT_EQ(fio.x, 181);
	EXPECT_EQ(fio.y, 217);
	EXPECT_EQ(fio.z, 181);
	float mn, mx;
	fioFindMinMax(fio, mn, mx);
	EXPECT_GE(mn, 0.0f);
	EXPECT_LE(mx, 255.0f);
	EXPECT_GT(mx, 100.0f);
	fioDelete(fio);
}

TEST(NiftiBridge, WriterNamesAndRoundTrip)
{
	keytest::TempDir dir;
	std::vector<unsigned char> v(3 * 2 * 2);
	for (size_t i = 0; i < v.size(); i++)
		v[i] = (unsigned char)(i * 10);
	writeNifti<unsigned char>("src.nii", NIFTI_TYPE_UINT8, 3, 2, 2, v.data());
	ASSERT_EQ(mkdir("dir.img", 0755), 0);

	struct Case
	{
		const char *out, *hdr, *img;
	} cases[] = {
		{"o1.img", "o1.hdr", "o1.img"},
		{"o2.hdr", "o2.hdr", "o2.img"},
		{"dir.img/o3.hdr", "dir.img/o3.hdr", "dir.img/o3.img"},
		{"o4.nii", "o4.nii", "o4.nii"},
		{"o5.nii.gz", "o5.nii.gz", "o5.nii.gz"},
	};
	for (const Case &c : cases)
	{
		FEATUREIO fio;
		nifti_image *image = nullptr;
		ASSERT_EQ(fioReadNifti(fio, "src.nii", &image), 1);
		EXPECT_EQ(fioWriteNifti(fio, image, c.out), 0) << c.out;
		EXPECT_TRUE(keytest::fileExists(c.hdr)) << c.out;
		EXPECT_TRUE(keytest::fileExists(c.img)) << c.out;
		nifti_image_free(image);

		FEATUREIO back;
		ASSERT_EQ(fioReadNifti(back, c.hdr, 0, 0, (nifti_image *)nullptr), 1) << c.out;
		ASSERT_EQ(back.x * back.y * back.z, 12);
		for (int i = 0; i < 12; i++)
			EXPECT_EQ(back.pfVectors[i], (float)(i * 10));
		fioDelete(back);
	}

	// An output that cannot be written is reported.
	FEATUREIO fio;
	nifti_image *image = nullptr;
	ASSERT_EQ(fioReadNifti(fio, "src.nii", &image), 1);
	EXPECT_EQ(fioWriteNifti(fio, image, "no/such/dir/out.hdr"), -1);
	// Anything but a regular file at an output name is refused and left
	// alone (a device node or a directory is never removed).
	ASSERT_EQ(mkdir("taken.img", 0755), 0);
	EXPECT_EQ(fioWriteNifti(fio, image, "taken.hdr"), -1);
	EXPECT_EQ(fioWriteNifti(fio, image, "/dev/null"), -1);
	struct stat st;
	ASSERT_EQ(stat("taken.img", &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	ASSERT_EQ(stat("/dev/null", &st), 0);
	EXPECT_TRUE(S_ISCHR(st.st_mode));
	// An older, longer file of the same name is written over in full.
	keytest::writeFile("old.nii", std::string(100000, 'x'));
	EXPECT_EQ(fioWriteNifti(fio, image, "old.nii"), 0);
	FEATUREIO back;
	ASSERT_EQ(fioReadNifti(back, "old.nii", 0, 0, (nifti_image *)nullptr), 1);
	EXPECT_EQ(back.x * back.y * back.z, 12);
	fioDelete(back);
	nifti_image_free(image); // fio is a view of its data
}

// A single file's extensions are written as they were given: the extender
// that says they follow, then each one's size (its data padded with zeros
// to a multiple of 16 bytes, with the eight of size and code), its code and
// its data; the voxels after them, where the header's offset says.
TEST(NiftiBridge, WriterKeepsExtensionsByteForByte)
{
	keytest::TempDir dir;
	const std::vector<unsigned char> v(8, 3);
	writeNifti<unsigned char>("src.nii", NIFTI_TYPE_UINT8, 2, 2, 2, v.data());
	FEATUREIO fio;
	nifti_image *image = nullptr;
	ASSERT_EQ(fioReadNifti(fio, "src.nii", &image), 1);
	std::string longer;
	for (int i = 0; i < 20; i++)
		longer += (char)(0x41 + i);
	const std::vector<std::pair<int, std::string>> given = {{NIFTI_ECODE_COMMENT, "hello"}, {NIFTI_ECODE_AFNI, longer}};
	std::string expected("\1\0\0\0", 4);
	for (const auto &e : given)
	{
		ASSERT_EQ(nifti_add_extension(image, e.second.data(), (int)e.second.size(), e.first), 0);
		const int piHead[2] = {(int)(e.second.size() + 8 + 15) / 16 * 16, e.first};
		expected += std::string((const char *)piHead, sizeof(piHead)) + e.second;
		expected.resize(expected.size() + piHead[0] - 8 - e.second.size(), '\0');
	}
	ASSERT_EQ(fioWriteNifti(fio, image, "o.nii"), 0);
	nifti_image_free(image); // fio is a view of its data
	const std::string written = keytest::readFile("o.nii");
	ASSERT_EQ(written.size(), 348 + expected.size() + 8 * sizeof(float));
	EXPECT_EQ(written.substr(348, expected.size()), expected);
	float fOffset, pfVoxels[8];
	memcpy(&fOffset, &written[108], sizeof(fOffset));
	EXPECT_EQ(fOffset, (float)(348 + expected.size()));
	memcpy(pfVoxels, &written[348 + expected.size()], sizeof(pfVoxels));
	for (float f : pfVoxels)
		EXPECT_EQ(f, 3.0f);
}

// A volume's extensions are read as the library's own reader reads them,
// rule for rule: the same list (sizes, codes and bytes) from a single file,
// plain, compressed or in the other byte order, from a pair's header file
// that goes on after its header and from a text header, the list ending at
// the first extension whose size breaks a rule. A single file's come back
// byte for byte through the writer, as volrecast writes its target.
TEST(NiftiBridge, ExtensionsReadAsTheLibraryReadsThem)
{
	keytest::TempDir dir;
	const std::string voxels(64, '\x21');
	// One stored extension: its size and code (in the other byte order
	// with bSwap), then its size less eight bytes of data.
	auto ext = [](int iSize, int iCode, char c, bool bSwap = false) {
		const int iData = std::max(iSize - 8, 0);
		if (bSwap)
		{
			nifti_swap_4bytes(1, &iSize);
			nifti_swap_4bytes(1, &iCode);
		}
		return std::string((const char *)&iSize, 4) + std::string((const char *)&iCode, 4) + std::string(iData, c);
	};
	// A single 4^3 file whose data follows its extensions (or llAt), the
	// extender saying they follow.
	auto single = [&](const std::string &exts, bool bSwap = false, long long llAt = -1) {
		std::string h = keytest::niftiHeader({4, 4, 4}, NIFTI_TYPE_UINT8, llAt >= 0 ? llAt : 352 + (long long)exts.size());
		if (bSwap)
			swap_nifti_header(reinterpret_cast<nifti_1_header *>(&h[0]), 1);
		h[348] = 1;
		return h + exts + voxels;
	};
	const std::string two = ext(32, NIFTI_ECODE_COMMENT, 'a') + ext(48, NIFTI_ECODE_AFNI, 'b');
	const std::string text = keytest::textHeader("t.nia", 4, 4, 4, NIFTI_TYPE_UINT8);
	keytest::writeFile("two.nii", single(two));
	keytest::writeFile("odd.nii", single(ext(32, 6, 'a') + ext(16, 3, 'c')));
	keytest::writeFile("ragged.nii", single(ext(32, 6, 'a') + ext(40, 6, 'd') + std::string(8, '\0')));
	keytest::writeFile("tiny.nii", single(ext(8, 6, 'e') + std::string(8, '\0')));
	keytest::writeFile("over.nii", single(ext(64, 6, 'f'), false, 352 + 48));
	keytest::writeFile("empty.nii", single(ext(0, 6, 'g') + std::string(8, '\0')));
	std::string unannounced = single(two);
	unannounced[348] = 0;
	keytest::writeFile("unannounced.nii", unannounced);
	keytest::writeFile("swapped.nii", single(ext(32, 6, 'h', true) + ext(48, 4, 'i', true), true));
	keytest::headers::writeCompressed("two.nii.gz", single(two));
	keytest::writeFile("pair.hdr", keytest::headers::pairHeader(single("", false, 0)) + std::string("\1\0\0\0", 4) + ext(32, 6, 'j'));
	keytest::writeFile("pair.img", voxels);
	keytest::writeFile("t.nia", text + std::string("\1\0\0\0", 4) + ext(32, 6, 'k') + voxels);
	keytest::writeFile("big.nia", keytest::textHeader("big.nia", 4, 4, 4, NIFTI_TYPE_UINT8) +
									  std::string("\1\0\0\0", 4) + ext(100016, 6, 'l') + voxels);
	const struct
	{
		const char *name;
		int iExtensions;
	} cases[] = {{"two.nii", 2},		 {"odd.nii", 2},	 {"ragged.nii", 1},		 {"tiny.nii", 0},
				 {"over.nii", 0},		 {"empty.nii", 0},	 {"unannounced.nii", 0}, {"swapped.nii", 2},
				 {"two.nii.gz", 2},		 {"pair.hdr", 1},	 {"t.nia", 1},			 {"big.nia", 0}};
	for (const auto &c : cases)
	{
		FEATUREIO fio;
		nifti_image *image = nullptr;
		ASSERT_EQ(fioReadNifti(fio, c.name, &image), 1) << c.name;
		nifti_image *library = nifti_image_read(c.name, 0);
		ASSERT_NE(library, nullptr) << c.name;
		EXPECT_EQ(image->num_ext, c.iExtensions) << c.name;
		ASSERT_EQ(image->num_ext, library->num_ext) << c.name;
		for (int e = 0; e < image->num_ext; e++)
		{
			const nifti1_extension &a = image->ext_list[e], &b = library->ext_list[e];
			EXPECT_EQ(a.esize, b.esize) << c.name << " " << e;
			EXPECT_EQ(a.ecode, b.ecode) << c.name << " " << e;
			if (a.esize == b.esize)
			{
				EXPECT_EQ(memcmp(a.edata, b.edata, (size_t)a.esize - 8), 0) << c.name << " " << e;
			}
		}
		EXPECT_EQ(fio.pfVectors[63], 33.0f) << c.name;
		if (strcmp(c.name, "two.nii") == 0)
		{
			ASSERT_EQ(fioWriteNifti(fio, image, "o.nii"), 0);
			const std::string written = keytest::readFile("o.nii"), stored = keytest::readFile("two.nii");
			ASSERT_EQ(written.size(), 352 + two.size() + voxels.size() * sizeof(float));
			EXPECT_TRUE(written.substr(348, 4 + two.size()) == stored.substr(348, 4 + two.size()));
		}
		nifti_image_free(library);
		nifti_image_free(image); // fio is a view of its data
	}
}

} // namespace
