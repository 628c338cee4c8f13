/*
 * Checks how a model is stored on disk and loaded again. A small hand-filled model is written, its
 * count file, name list and binary block are compared with exact bytes and offsets, and it is read
 * back and matched member by member. Further tests add optional per-image value files, corrupt one
 * part at a time, or make the output impossible to create. Return codes separate a failure in the
 * counts or data, -1, from one involving the image names, -2.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "ModelFeature3D.h"
#include "test_util.h"

using namespace keytest;

namespace
{

// A small model with every stored member filled.
void fill(ModelFeature3D &m, std::vector<std::string> &names)
{
	std::mt19937 rng(2);
	names = {"a.key", "scan_0002.key", "c"};
	// The model stores raw pointers into these strings, so names must be filled before this loop
	// and then stay unmoved and outlive the model.
	for (std::string &s : names)
		m.vecImgName.push_back(&s[0]);
	const int N = 4;
	for (int i = 0; i < N; i++)
	{
		Feature3DInfo f;
		f.info = 0x10 * (i & 1);
		f.x = 1.5f * i;
		f.y = -2.25f;
		f.z = 3.0f + i;
		f.scale = 2.0f + i;
		for (int r = 0; r < 3; r++)
			for (int c = 0; c < 3; c++)
				f.orientation[r][c] = (float)(r * 3 + c) / 9.0f;
		f.eigenvalues[0] = 3;
		f.eigenvalues[1] = 2;
		f.eigenvalues[2] = 1;
		// 7 shares no factor with 64, so each descriptor is a permutation of 0..63, and i shifts
		// it so that no two features match.
		for (int j = 0; j < 64; j++)
			f.descriptor[j] = (float)((j * 7 + i) % 64);
		m.vecFeats.push_back(f);
		m.vecFeatImg.push_back(i % 3);
	}
	// Lists: 0 -> {0, 1, 2}, 1 -> {1, 0}, 2 -> {2}, 3 -> {3, 1}
	int lists[4][3] = {{0, 1, 2}, {1, 0, -1}, {2, -1, -1}, {3, 1, -1}};
	// Each list begins with its owner. The lengths 3, 2, 1 and 2 give starts 0, 3, 5 and 6 and 8
	// entries in total.
	for (int i = 0; i < N; i++)
	{
		m.vecFeatInfoStart.push_back((int)m.vecIndexInfo.size());
		int c = 0;
		// The bound on j is tested first, so the full row of feature 0 ends without reading past
		// its three slots; -1 ends the shorter rows.
		for (int j = 0; j < 3 && lists[i][j] >= 0; j++, c++)
		{
			IndexInfo e(lists[i][j], j == 2 ? 1 : 0, 10.0f * j);
			e.SetDistSqrLessThanNeg(j);
			m.vecIndexInfo.push_back(e);
		}
		m.vecFeatInfoCount.push_back(c);
	}
	m.vecFeatValid = {1, 0, 0, 1};
	m.vecFeatAppearanceThresholds = {20.0f, 0.0f, 0.0f, 10.0f};
	m.vecOrderToFeat = {0, 3};
	m.iImageSizeX = 181;
	m.iImageSizeY = 217;
	m.iImageSizeZ = 180;
}

void expectEqualModels(const ModelFeature3D &a, const ModelFeature3D &b)
{
	// The size checks are fatal because the loop and the byte comparisons below index both models
	// by the size of the first.
	ASSERT_EQ(a.vecImgName.size(), b.vecImgName.size());
	for (size_t i = 0; i < a.vecImgName.size(); i++)
		EXPECT_STREQ(a.vecImgName[i], b.vecImgName[i]);
	EXPECT_EQ(a.vecFeatImg, b.vecFeatImg);
	EXPECT_EQ(a.vecFeatInfoStart, b.vecFeatInfoStart);
	EXPECT_EQ(a.vecFeatInfoCount, b.vecFeatInfoCount);
	EXPECT_EQ(a.vecFeatValid, b.vecFeatValid);
	EXPECT_EQ(a.vecOrderToFeat, b.vecOrderToFeat);
	EXPECT_EQ(a.vecFeatAppearanceThresholds, b.vecFeatAppearanceThresholds);
	ASSERT_EQ(a.vecIndexInfo.size(), b.vecIndexInfo.size());
	// Comparing bytes demands that floats and packed fields survive bit for bit, not merely as
	// equal values.
	EXPECT_EQ(memcmp(a.vecIndexInfo.data(), b.vecIndexInfo.data(), a.vecIndexInfo.size() * sizeof(IndexInfo)), 0);
	ASSERT_EQ(a.vecFeats.size(), b.vecFeats.size());
	EXPECT_EQ(memcmp(a.vecFeats.data(), b.vecFeats.data(), a.vecFeats.size() * sizeof(Feature3DInfo)), 0);
	EXPECT_EQ(a.iImageSizeX, b.iImageSizeX);
	EXPECT_EQ(a.iImageSizeY, b.iImageSizeY);
	EXPECT_EQ(a.iImageSizeZ, b.iImageSizeZ);
}

void expectCleared(const ModelFeature3D &m)
{
	EXPECT_TRUE(m.vecImgName.empty());
	EXPECT_TRUE(m.vecFeats.empty());
	EXPECT_TRUE(m.vecFeatImg.empty());
	EXPECT_TRUE(m.vecIndexInfo.empty());
	EXPECT_TRUE(m.vecFeatInfoStart.empty());
	EXPECT_TRUE(m.vecOrderToFeat.empty());
	EXPECT_EQ(m.tfImgNames.Lines(), 0);
}

TEST(ModelFiles, WriteReadBackAndSizeRule)
{
	TempDir dir;
	ModelFeature3D m;
	std::vector<std::string> names;
	fill(m, names);
	ASSERT_EQ(m.Write("model"), 0);
	EXPECT_EQ(readFile("model.info"), "4\n4\n4\n4\n2\n8\n4\n4\n181\n217\n180\n");
	EXPECT_EQ(readFile("model.images"), "a.key\nscan_0002.key\nc\n");
	const size_t N = 4, M = 2, K = 8;
	std::string data = readFile("model.data");
	// With these counts the size is 4 * 22 + 12 * 8 + 324 * 4 = 1480 bytes. It is fatal on
	// mismatch since the copies below use fixed offsets.
	ASSERT_EQ(data.size(), 4 * (5 * N + M) + 12 * K + 324 * N);
	// Block order: the per-feature ints, the order, the entries, the
	// thresholds, the 324-byte records.
	int32_t i0;
	memcpy(&i0, data.data() + 4 * N, 4);
	EXPECT_EQ(i0, 0); // first list start
	uint32_t w;
	// The entries start after four int blocks and the order, at byte 72; the third one is at 96.
	// It was built with j == 2, the only case that sets the tag.
	memcpy(&w, data.data() + 4 * (4 * N + M) + 12 * 2, 4);
	EXPECT_EQ(w, 0x80000002u); // entry 2: index 2 with the tag bit
	EXPECT_EQ(memcmp(data.data() + 4 * (5 * N + M) + 12 * K, &m.vecFeats[0], 324), 0);

	ModelFeature3D r;
	ASSERT_EQ(r.Read("model"), 0);
	expectEqualModels(m, r); // short names ("c", "a.key") are kept
	EXPECT_TRUE(r.vecImgLabels.empty());

	// A second read replaces everything and leaves no stale name behind.
	ASSERT_EQ(r.Read("model"), 0);
	expectEqualModels(m, r);

	// Without the three sizes the image is taken as 100 voxels a side.
	writeFile("model.info", "4\n4\n4\n4\n2\n8\n4\n4\n181\n217\n");
	ModelFeature3D s;
	ASSERT_EQ(s.Read("model"), 0);
	// Two sizes are still present, yet X becomes 100 and not 181: an incomplete set is not used in
	// part.
	EXPECT_EQ(s.iImageSizeX, 100);
	EXPECT_EQ(s.iImageSizeZ, 100);

	EXPECT_EQ(vector_write_model_feature_binary(stdout, std::vector<Feature3DInfo>(), 0), 324);
}

TEST(ModelFiles, SideFiles)
{
	TempDir dir;
	ModelFeature3D m;
	std::vector<std::string> names;
	fill(m, names);
	ASSERT_EQ(m.Write("model"), 0);
	writeFile("model.labels", "1\nnot a number\n0\n-1\n7\n");
	writeFile("model.age", "61.5\n70\n55.25\n");
	writeFile("model.size", "1.0\n2.0\n"); // shorter than the image list: refused
	ModelFeature3D r;
	ASSERT_EQ(r.Read("model"), 0);
	// The text line is skipped, not counted as a value, and the fourth number, 7, is left out as
	// there are only three images.
	EXPECT_EQ(r.vecImgLabels, (std::vector<int>{1, 0, -1}));
	EXPECT_EQ(r.vecImgAge, (std::vector<float>{61.5f, 70.0f, 55.25f}));
	EXPECT_TRUE(r.vecImgSize.empty());
	EXPECT_TRUE(r.vecImgSex.empty());
	std::vector<int> v = {5};
	// A missing file must leave the caller's vector as it was.
	EXPECT_EQ(r.ReadDataInteger("missing.txt", r.tfImgSex, v), -1);
	EXPECT_EQ(v, (std::vector<int>{5}));
}

TEST(ModelFiles, DamagedFilesAreRefused)
{
	TempDir dir;
	ModelFeature3D m;
	std::vector<std::string> names;
	fill(m, names);
	ASSERT_EQ(m.Write("model"), 0);
	const std::string info = readFile("model.info"), data = readFile("model.data"),
	                  images = readFile("model.images");
	const size_t N = 4, M = 2;
	// Overwrites four bytes in a copy, so each case damages one value and the file length stays
	// right.
	auto patchInt = [&](size_t offset, int32_t v) {
		std::string d = data;
		memcpy(&d[offset], &v, 4);
		return d;
	};
	// The patched offsets follow the block order of the data file. For example, start 7 for
	// feature 1 with its count of 2 would end at 9, past the 8 entries. Image number 3 is only
	// wrong against the three names, hence -2, while -1 is wrong by itself.
	struct Case
	{
		const char *what;
		std::string info, data, images;
		int result;
	} cases[] = {
		{"counts not numbers", "4\nx\n4\n4\n2\n8\n4\n4\n", data, images, -1},
		{"negative count", "4\n4\n4\n4\n-2\n8\n4\n4\n", data, images, -1},
		{"counts that disagree", "4\n4\n3\n4\n2\n8\n4\n4\n", data, images, -1},
		{"huge counts", "4\n4\n4\n4\n2\n2000000000\n4\n4\n", data, images, -1},
		{"data cut short", info, data.substr(0, data.size() - 1), images, -1},
		{"data too long", info, data + "x", images, -1},
		{"image number out of range", info, patchInt(0, 3), images, -2},
		{"negative image number", info, patchInt(0, -1), images, -1},
		{"list past the entries", info, patchInt(4 * N + 4, 7), images, -1},
		{"empty list", info, patchInt(4 * 2 * N, 0), images, -1},
		{"order outside the features", info, patchInt(4 * 4 * N, 4), images, -1},
		{"entry index outside the features", info, patchInt(4 * (4 * N + M), 9), images, -1},
		{"validity not 0 or 1", info, patchInt(4 * 3 * N, 2), images, -1},
		{"too few image names", info, data, "a.key\n", -2},
	};
	for (const Case &c : cases)
	{
		writeFile("bad.info", c.info);
		writeFile("bad.data", c.data);
		writeFile("bad.images", c.images);
		ModelFeature3D r;
		// Loading a good model first makes the cleared check meaningful: the failed read has to
		// remove what was there.
		ASSERT_EQ(r.Read("model"), 0);
		EXPECT_EQ(r.Read("bad"), c.result) << c.what;
		expectCleared(r);
	}
	ModelFeature3D r;
	EXPECT_EQ(r.Read("nothing"), -1);
	// Counts and data are intact here, so -2 can come only from the absent name list.
	writeFile("noimg.info", info);
	writeFile("noimg.data", data);
	EXPECT_EQ(r.Read("noimg"), -2);
	expectCleared(r);
}

TEST(ModelFiles, UncreatableFiles)
{
	TempDir dir;
	ModelFeature3D m;
	std::vector<std::string> names;
	fill(m, names);
	EXPECT_EQ(m.Write("nodir/model"), -1);
	// A directory holding the target name makes opening that file for writing fail.
	ASSERT_EQ(mkdir("m.images", 0755), 0);
	EXPECT_EQ(m.Write("m"), -2);
	ASSERT_EQ(mkdir("d.data", 0755), 0);
	EXPECT_EQ(m.Write("d"), -1);
	// A device that takes no data: the short write is reported.
	if (fileExists("/dev/full"))
	{
		FILE *fp = fopen("/dev/full", "wb");
		ASSERT_NE(fp, nullptr);
		// Without buffering the error shows up in the write itself; otherwise it could stay hidden
		// until the file is closed.
		setvbuf(fp, nullptr, _IONBF, 0);
		EXPECT_EQ(vector_write_binary(fp, m.vecFeatImg), 0);
		fclose(fp);
	}
}

} // namespace
