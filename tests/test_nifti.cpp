#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "FeatureIOnifti.h"
#include "library_agreement.h"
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
	std::string unannounced = single(two), otherExtender = single(two);
	unannounced[348] = 0;
	keytest::writeFile("unannounced.nii", unannounced);
	// Only an extender of 1 says that extensions follow.
	otherExtender[348] = 2;
	keytest::writeFile("extender2.nii", otherExtender);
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
				 {"two.nii.gz", 2},		 {"pair.hdr", 1},	 {"t.nia", 1},			 {"big.nia", 0},
				 {"extender2.nii", 0}};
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

namespace
{

// A 4 x 3 x 2 volume (or of the sizes given) of the voxel type, made by the
// library, each byte of its data a pattern of its place, with voxel sizes
// and a matrix of its own; extensions of these sizes, each of bytes of its
// own.
nifti_image *patterned(int iDatatype, const std::vector<int> &dims = {4, 3, 2},
					   const std::vector<int> &extensions = {})
{
	int piDims[8] = {(int)dims.size(), 1, 1, 1, 1, 1, 1, 1};
	std::copy(dims.begin(), dims.end(), piDims + 1);
	nifti_image *nim = nifti_make_new_nim(piDims, iDatatype, 1);
	EXPECT_NE(nim, nullptr);
	for (size_t i = 0; i < nim->nvox * (size_t)nim->nbyper; i++)
		static_cast<unsigned char *>(nim->data)[i] = (unsigned char)(i * 37 + 11);
	nim->dx = nim->pixdim[1] = 1.5f;
	nim->dy = nim->pixdim[2] = 2.0f;
	nim->dz = nim->pixdim[3] = 0.75f;
	nim->qform_code = 1;
	nim->qto_xyz = nifti_quatern_to_mat44(0.1f, 0.2f, 0.3f, 10, -20, 30, 1.5f, 2.0f, 0.75f, 1);
	nim->qto_ijk = nifti_mat44_inverse(nim->qto_xyz);
	for (size_t e = 0; e < extensions.size(); e++)
	{
		const std::string data((size_t)extensions[e], (char)('a' + e));
		EXPECT_EQ(nifti_add_extension(nim, data.data(), extensions[e], NIFTI_ECODE_COMMENT + 2 * (int)e), 0);
	}
	return nim;
}

// The image written by the library under the name, as a file of the type
// (a single file, a pair, a text header), its names made by the library.
void libraryWrites(nifti_image *nim, const std::string &name, int iType)
{
	ASSERT_EQ(nifti_set_filenames(nim, name.c_str(), 0, 1), 0) << name;
	nim->nifti_type = iType;
	nifti_image_write(nim);
}

} // namespace

// Each layout a volume's files can have, read by the bridge and by the
// library's own reader (nifti_image_read) and compared: what the library
// reads, the bridge reads alike (its voxels, their count and offset, the
// extension list), or refuses for a reason it says, each such difference a
// row that says what the library does. The files are the library's own
// (nifti_image_write: single files, pairs, text headers, with extensions,
// of two and of one dimension) or bytes: the other byte order, pairs
// compressed apart, text headers' extension counts and sizes past ndim,
// text headers naming their data file by other names, data offsets at and
// after 348 and negative ones.
TEST(NiftiBridge, ReadsEachLayoutAsTheLibraryDoes)
{
	keytest::TempDir dir;
	using keytest::headers::singleFileBytes;
	using keytest::headers::withTextField;
	using keytest::headers::writeCompressed;
	using keytest::writeFile;
	struct Row
	{
		std::string name, what;
		int iResult;           // the bridge's
		bool bLibrary = true;  // whether the library reads it
	};
	std::vector<Row> rows;
	auto row = [&](const std::string &name, const std::string &what, int iResult = FIO_NIFTI_OK, bool bLibrary = true) {
		rows.push_back({name, what, iResult, bLibrary});
	};
	const struct
	{
		int iDatatype;
		const char *pcName;
	} types[] = {{NIFTI_TYPE_UINT8, "u8"},	 {NIFTI_TYPE_INT8, "i8"},	{NIFTI_TYPE_INT16, "i16"},
				 {NIFTI_TYPE_UINT16, "u16"}, {NIFTI_TYPE_INT32, "i32"}, {NIFTI_TYPE_UINT32, "u32"},
				 {NIFTI_TYPE_FLOAT32, "f32"}, {NIFTI_TYPE_FLOAT64, "f64"}};
	// Every voxel type, as a single file (written by the library and by
	// bytes, which must be the library's), in the other byte order, and as
	// a pair of each of the library's two kinds.
	for (const auto &t : types)
	{
		const std::string stem = t.pcName;
		nifti_image *nim = patterned(t.iDatatype);
		libraryWrites(nim, stem + ".nii", NIFTI_FTYPE_NIFTI1_1);
		EXPECT_TRUE(singleFileBytes(nim, false) == keytest::readFile(stem + ".nii")) << stem;
		writeFile(stem + "-swapped.nii", singleFileBytes(nim, true));
		libraryWrites(nim, stem + "-pair.hdr", NIFTI_FTYPE_NIFTI1_2);
		libraryWrites(nim, stem + "-analyze.hdr", NIFTI_FTYPE_ANALYZE);
		nifti_image_free(nim);
		row(stem + ".nii", "a single file");
		row(stem + "-swapped.nii", "a single file in the other byte order");
		row(stem + "-pair.hdr", "a NIfTI-1 pair");
		row(stem + "-analyze.img", "an ANALYZE pair, named by its image file");
	}
	// Extensions of several sizes (the library pads each to 16 bytes), in a
	// single file plain, compressed and in the other byte order, a pair's
	// header file and a text header; a text header's extension count as
	// the text gives it, whatever lies behind it.
	nifti_image *extended = patterned(NIFTI_TYPE_INT16, {4, 3, 2}, {0, 5, 24, 1000});
	libraryWrites(extended, "ext.nii", NIFTI_FTYPE_NIFTI1_1);
	libraryWrites(extended, "extz.nii.gz", NIFTI_FTYPE_NIFTI1_1);
	writeFile("ext-swapped.nii", singleFileBytes(extended, true));
	libraryWrites(extended, "ext-pair.hdr", NIFTI_FTYPE_NIFTI1_2);
	libraryWrites(extended, "ext.nia", NIFTI_FTYPE_ASCII);
	nifti_image_free(extended);
	row("ext.nii", "four extensions, 16 to 1008 bytes");
	row("extz.nii.gz", "four extensions, compressed");
	row("ext-swapped.nii", "four extensions in the other byte order");
	row("ext-pair.hdr", "four extensions in a pair's header file");
	row("ext.nia", "a text header with four extensions");
	nifti_image *one = patterned(NIFTI_TYPE_UINT8, {24, 24, 24}, {5});
	libraryWrites(one, "one.nia", NIFTI_FTYPE_ASCII);
	nifti_image_free(one);
	nifti_image *none = patterned(NIFTI_TYPE_UINT8, {24, 24, 24});
	libraryWrites(none, "none.nia", NIFTI_FTYPE_ASCII);
	nifti_image_free(none);
	row("one.nia", "a text header with one extension, num_ext '1'");
	row("none.nia", "a text header without extensions, num_ext '0'");
	// The same texts under other names, each naming itself as its data
	// file, with another extension count.
	const std::string withOne = keytest::readFile("one.nia"), withNone = keytest::readFile("none.nia");
	for (const char *pcCount : {"0", "2", "-1", "1000000000"})
	{
		const std::string name = std::string("count") + pcCount + ".nia";
		writeFile(name, keytest::headers::textNamed(withTextField(withOne, "num_ext", pcCount), name));
		row(name, std::string("one extension, num_ext '") + pcCount + "'");
	}
	writeFile("countnone.nia", keytest::headers::textNamed(withTextField(withNone, "num_ext", "1"), "countnone.nia"));
	row("countnone.nia", "no extension, num_ext '1'");
	// Sizes past ndim: the library counts a text header's voxels by all
	// seven sizes (the file holds both volumes), a binary header's by its
	// dim[0] (making those past it 1, the file's second volume unread).
	const std::string text = keytest::textHeader("past.nia", 24, 24, 24, NIFTI_TYPE_UINT8);
	const std::string twoVolumes = std::string(24 * 24 * 24, '\x11') + std::string(24 * 24 * 24, '\x22');
	// The text under the name, with the line before its "/>".
	auto pastNdim = [&](const std::string &name, const std::string &line) {
		std::string t = withTextField(text, "image_filename", name);
		writeFile(name, t.insert(t.size() - 3, line) + twoVolumes);
	};
	for (const char *pcSize : {"nt", "nu", "nw"})
	{
		const std::string name = std::string("past-") + pcSize + ".nia";
		pastNdim(name, std::string("  ") + pcSize + " = '2'\n");
		row(name, std::string("a text header, ndim '3', ") + pcSize + " '2'");
	}
	pastNdim("past-zero.nia", "  nt = '0'\n");
	row("past-zero.nia", "a text header, ndim '3', nt '0': no voxels", FIO_NIFTI_BAD_GEOMETRY, false);
	std::string pastHeader = keytest::niftiHeader({24, 24, 24}, NIFTI_TYPE_UINT8);
	const short iTwo = 2;
	memcpy(&pastHeader[40 + 2 * 4], &iTwo, sizeof(iTwo));
	writeFile("past.nii", pastHeader + twoVolumes);
	row("past.nii", "a binary header, dim[0] 3, dim[4] 2");
	// Pairs compressed apart and together, in capitals too, named by either
	// file; a pair's header beside another volume's single file of its name
	// (which the library would read as its voxels).
	nifti_image *pair = patterned(NIFTI_TYPE_INT16, {5, 4, 3});
	const struct
	{
		const char *pcHeader, *pcImage, *pcNamed;
		bool bHeaderZ, bImageZ;
	} pairs[] = {{"za.hdr", "za.img.gz", "za.hdr", false, true},	 {"zb.hdr.gz", "zb.img", "zb.hdr.gz", true, false},
				 {"zc.hdr.gz", "zc.img.gz", "zc.img.gz", true, true}, {"ZD.HDR", "ZD.IMG.GZ", "ZD.HDR", false, true},
				 {"ze.hdr", "ze.img.gz", "ze.img.gz", false, true}};
	for (const auto &p : pairs)
	{
		libraryWrites(pair, "plain.hdr", NIFTI_FTYPE_NIFTI1_2);
		const std::string header = keytest::readFile("plain.hdr"), image = keytest::readFile("plain.img");
		if (p.bHeaderZ)
			writeCompressed(p.pcHeader, header);
		else
			writeFile(p.pcHeader, header);
		if (p.bImageZ)
			writeCompressed(p.pcImage, image);
		else
			writeFile(p.pcImage, image);
		row(p.pcNamed, std::string("a pair ") + p.pcHeader + " and " + p.pcImage);
	}
	// A pair named by its image file, a single file of its name beside it:
	// the library looks for the pair's header first.
	nifti_image *other = patterned(NIFTI_TYPE_UINT8, {2, 2, 2});
	for (const char *pcStem : {"order", "ORDER"})
	{
		const bool bCapitals = *pcStem == 'O';
		libraryWrites(pair, std::string(pcStem) + (bCapitals ? ".HDR" : ".hdr"), NIFTI_FTYPE_NIFTI1_2);
		libraryWrites(other, std::string(pcStem) + (bCapitals ? ".NII" : ".nii"), NIFTI_FTYPE_NIFTI1_1);
		row(std::string(pcStem) + (bCapitals ? ".IMG" : ".img"), "a pair named by its image file, a single file beside it");
	}
	nifti_image_free(other);
	libraryWrites(pair, "beside.hdr", NIFTI_FTYPE_ANALYZE);
	libraryWrites(pair, "beside.nii", NIFTI_FTYPE_NIFTI1_1);
	unlink("beside.img");
	row("beside.hdr", "a pair's header without its image file, a single file beside it", FIO_NIFTI_NO_DATA);
	nifti_image_free(pair);
	// A single file's data offsets: inside its 352 bytes (the library reads
	// from byte 348), at and after them; an ANALYZE header in a single file,
	// whose data the library reads at its offset; a NIfTI-1 pair's header
	// with its data in a single file.
	const std::string head = keytest::niftiHeader({4, 3, 2}, NIFTI_TYPE_UINT8), voxels(24, '\x5c');
	std::string ramp(1024, '\0');
	for (size_t i = 0; i < ramp.size(); i++)
		ramp[i] = (char)(i * 7 + 3);
	for (int iOffset : {348, 349, 350, 351, 352, 353, 360, 1000})
	{
		const std::string name = "at" + std::to_string(iOffset) + ".nii";
		writeFile(name, keytest::headers::withOffset(head, (float)iOffset).substr(0, 348) + ramp.substr(0, 700));
		row(name, "a single file's data at byte " + std::to_string(iOffset),
			iOffset < 352 ? FIO_NIFTI_OFFSET_IN_HEADER : FIO_NIFTI_OK);
	}
	std::string analyze = head;
	memset(&analyze[344], 0, 4);
	writeFile("analyze.nii", analyze + ramp);
	row("analyze.nii", "an ANALYZE header in a single file, its data at 352");
	writeFile("analyze0.nii", keytest::headers::withOffset(analyze, 0) + ramp);
	row("analyze0.nii", "an ANALYZE header in a single file, its data at 0", FIO_NIFTI_OFFSET_IN_HEADER);
	writeFile("ni1.nii", keytest::headers::pairHeader(head) + std::string(4, '\0') + voxels);
	row("ni1.nii", "a pair's header in a single file");
	writeFile("pair0.hdr", keytest::headers::withOffset(keytest::headers::pairHeader(head), 0));
	writeFile("pair0.img", ramp);
	row("pair0.hdr", "a pair's image file, data at 0");
	writeFile("pair600.hdr", keytest::headers::withOffset(keytest::headers::pairHeader(head), 600));
	writeFile("pair600.img", ramp);
	row("pair600.hdr", "a pair's image file, data at 600");
	// Text headers whose data is their file's end: one holding the text's
	// own bytes (the library reads them as voxels), one naming another file.
	writeFile("overlap.nia", keytest::textHeader("overlap.nia", 10, 10, 10, NIFTI_TYPE_UINT8) + std::string(900, '\x33'));
	row("overlap.nia", "a text header whose data would take its text", FIO_NIFTI_DATA_CUT);
	writeFile("named.nia", keytest::textHeader("named-data.nia", 4, 3, 2, NIFTI_TYPE_INT16));
	writeFile("named-data.nia", ramp);
	row("named.nia", "a text header naming its data file");
	// Text headers naming their data file by other names. The library sizes
	// the file named and reads the name with ".nia" for its extension (in
	// capitals for one in capitals; ".nia" after a name without one, or one
	// in mixed case, which it takes for none): only a name it takes for
	// ".nia" is the one file. The data files hold the ramp, each file the
	// library would read instead the ramp backwards.
	const std::string backwards(ramp.rbegin(), ramp.rend());
	const struct
	{
		const char *pcHeader, *pcNamed, *pcLibraryReads; // the file the library reads, where not the one named
		int iResult;
		bool bLibrary;
	} texts[] = {{"upper.nia", "UPPER-DATA.NIA", "", FIO_NIFTI_OK, true},
				 {"raw.nia", "raw-data.raw", "", FIO_NIFTI_TEXT_DATA_ELSEWHERE, false},
				 {"img.nia", "img-data.img", "img-data.nia", FIO_NIFTI_TEXT_DATA_ELSEWHERE, true},
				 {"imgup.nia", "IMGUP-DATA.IMG", "IMGUP-DATA.NIA", FIO_NIFTI_TEXT_DATA_ELSEWHERE, true},
				 {"nii.nia", "nii-data.nii", "nii-data.nia", FIO_NIFTI_TEXT_DATA_ELSEWHERE, true},
				 {"bare.nia", "bare-data", "bare-data.nia", FIO_NIFTI_TEXT_DATA_ELSEWHERE, true},
				 {"mixed.nia", "mixed-data.Nia", "mixed-data.Nia.nia", FIO_NIFTI_TEXT_DATA_ELSEWHERE, true},
				 {"dot.nia", ".nia", "", FIO_NIFTI_TEXT_DATA_ELSEWHERE, false},
				 {"lost.nia", "lost-data.nia", nullptr, FIO_NIFTI_NO_DATA, false}};
	for (const auto &t : texts)
	{
		writeFile(t.pcHeader, keytest::textHeader(t.pcNamed, 4, 3, 2, NIFTI_TYPE_UINT8));
		if (t.pcLibraryReads)
			writeFile(t.pcNamed, ramp);
		if (t.pcLibraryReads && *t.pcLibraryReads)
			writeFile(t.pcLibraryReads, backwards);
		row(t.pcHeader, std::string("a text header naming ") + t.pcNamed, t.iResult, t.bLibrary);
	}
	std::string nameless = keytest::textHeader("", 4, 3, 2, NIFTI_TYPE_UINT8);
	nameless.erase(nameless.find("  image_filename"), nameless.find("  nifti_type") - nameless.find("  image_filename"));
	writeFile("nameless.nia", nameless + ramp);
	row("nameless.nia", "a text header naming no data file", FIO_NIFTI_NO_DATA, false);
	writeCompressed("textz.nii.gz", keytest::textHeader("textz.nii.gz", 4, 3, 2, NIFTI_TYPE_UINT8) + ramp);
	row("textz.nii.gz", "a compressed text header", FIO_NIFTI_COMPRESSED_TEXT_HEADER, false);
	// Images of two and of one dimension as the library writes them, its
	// sizes past ndim 0 (it counts them as 1): single files, pairs, and a
	// text header, which gives no sizes past ndim (1 for the library).
	for (const std::vector<int> &sizes : {std::vector<int>{40, 30}, std::vector<int>{24}})
	{
		nifti_image *flat = keytest::headers::flatImage(sizes, NIFTI_TYPE_INT16);
		ASSERT_NE(flat, nullptr);
		const std::string stem = "lib" + std::to_string(sizes.size()) + "d";
		libraryWrites(flat, stem + ".nii", NIFTI_FTYPE_NIFTI1_1);
		libraryWrites(flat, stem + "-pair.hdr", NIFTI_FTYPE_NIFTI1_2);
		libraryWrites(flat, stem + ".nia", NIFTI_FTYPE_ASCII);
		nifti_image_free(flat);
		row(stem + ".nii", std::to_string(sizes.size()) + "-D, a single file");
		row(stem + "-pair.hdr", std::to_string(sizes.size()) + "-D, a pair");
		row(stem + ".nia", std::to_string(sizes.size()) + "-D, a text header");
	}
	// Data offsets the library's int holds as 0 (-0.5: a single file's
	// inside its header, a pair's at the start of its image file) and as -1
	// (a pair's from the end of its image file).
	writeFile("half.nii", keytest::headers::withOffset(head, -0.5f).substr(0, 348) + ramp.substr(0, 700));
	row("half.nii", "a single file's data offset of -0.5", FIO_NIFTI_OFFSET_IN_HEADER);
	for (const float fOffset : {-0.5f, -1.0f})
	{
		const std::string name = fOffset > -1.0f ? "halfpair.hdr" : "minuspair.hdr";
		writeFile(name, keytest::headers::withOffset(keytest::headers::pairHeader(head), fOffset));
		writeFile(name.substr(0, name.size() - 4) + ".img", ramp);
		row(name, "a pair's data offset of " + std::to_string(fOffset),
			fOffset > -1.0f ? FIO_NIFTI_OK : FIO_NIFTI_BEYOND_LIBRARY);
	}
	// Voxels the conversion to float cannot take.
	nifti_image *rgb = patterned(NIFTI_TYPE_RGB24);
	libraryWrites(rgb, "rgb.nii", NIFTI_FTYPE_NIFTI1_1);
	nifti_image_free(rgb);
	row("rgb.nii", "RGB24 voxels", FIO_NIFTI_UNSUPPORTED_TYPE);

	for (const Row &r : rows)
	{
		const std::string what = r.name + " (" + r.what + ")";
		FEATUREIO fio;
		nifti_image *bridge = nullptr;
		const int iResult = fioReadNifti(fio, r.name.c_str(), &bridge);
		nifti_image *library = agreement::libraryReads(r.name.c_str());
		EXPECT_EQ(iResult, r.iResult) << what;
		EXPECT_EQ(library != nullptr, r.bLibrary) << what;
		if (iResult != FIO_NIFTI_OK && library)
		{
			EXPECT_TRUE(agreement::documentedRefusal(iResult, library, r.name)) << what;
		}
		if (iResult == FIO_NIFTI_OK && library)
		{
			EXPECT_EQ(agreement::differences(bridge, library), "") << what;
			// The copying reader's volume: the same voxels, the first x * y * z * t.
			FEATUREIO copy;
			ASSERT_EQ(fioReadNifti(copy, r.name.c_str(), 0, 0, (nifti_image *)nullptr), FIO_NIFTI_OK) << what;
			const size_t n = (size_t)copy.x * copy.y * copy.z * copy.t;
			EXPECT_TRUE(library->datatype == NIFTI_TYPE_FLOAT32 && n <= library->nvox &&
						memcmp(copy.pfVectors, library->data, n * sizeof(float)) == 0)
				<< what;
			fioDelete(copy);
		}
		if (bridge)
			nifti_image_free(bridge);
		if (library)
			nifti_image_free(library);
	}
}
