/*
 * Checks the binary feature file from both ends: the writer's bytes are compared with a layout
 * spelled out by hand, and the reader's lists with the features that went in. Helpers build
 * features with known field values, and their eigenvalue triples decide which of them survive a
 * threshold given to the writer or the reader. Hand-made headers in front of genuine records then
 * probe version, count and length handling, including the hand-over to the text reader. Each test
 * works on small files through a temporary folder object created first.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "FeatureBinary.h"
#include "MultiScale.h"
#include "test_util.h"

namespace
{

// The descriptor is a rotation of 0 to 63, so each entry differs from its neighbours and a shifted
// or swapped byte shows up. For k = 1 it runs 0, 63, 62 and so on down to 1.
Feature3D makeFeature(int k, float e1, float e2, float e3)
{
	Feature3D f;
	f.ZeroData();
	f.info = 0x10 | (k % 2 ? 0x20 : 0);
	f.x = 1.1f + k;
	f.y = 2.2f * k;
	f.z = -3.3f;
	f.scale = 4.4f + k;
	for (int i = 0; i < 9; i++)
		f.orientation[i / 3][i % 3] = 0.1f * i - 0.3f;
	f.eigenvalues[0] = e1;
	f.eigenvalues[1] = e2;
	f.eigenvalues[2] = e3;
	for (int i = 0; i < 64; i++)
		f.descriptor[i] = (float)((63 - i + k) % 64);
	return f;
}

// (3,2,1) passes 140 but not 30, (10,1,1) fails 140, (1,1,1) passes above 27.
std::vector<Feature3D> fourFeatures()
{
	// The outcomes agree with the cubed sum over the product: 216 / 6 = 36, 1728 / 10 = 172.8 and
	// 27 / 1 = 27. Odd k also sets flag 0x20, so the flags differ between neighbours.
	return {makeFeature(0, 3, 2, 1), makeFeature(1, 10, 1, 1), makeFeature(2, 1, 1, 1), makeFeature(3, 3, 2, 1)};
}

// Compares bits rather than values, relying on position, scale, orientation and eigenvalues lying
// in one run of 16 floats from x. A patch is not compared.
void expectSame(const Feature3DInfo &a, const Feature3DInfo &b)
{
	EXPECT_EQ(a.info, b.info);
	EXPECT_EQ(memcmp(&a.x, &b.x, 4 * (4 + 9 + 3)), 0);
	EXPECT_EQ(memcmp(a.descriptor, b.descriptor, sizeof(a.descriptor)), 0);
}

// With a one-digit count this is 15 + 12 = 27 bytes, the offset at which the tests expect the
// first record.
std::string binHeader(int iCount) { return "# keydrill 1.1\nFeatures: " + std::to_string(iCount) + "\n"; }

TEST(BinaryFeatureFile, LayoutSizeAndRoundTrip)
{
	keytest::TempDir dir;
	std::vector<Feature3D> vec = fourFeatures();
	// Values that are no plain byte: the fraction is cut to 63, -1 wraps to 255, and NaN and 1e12
	// become 0.
	vec[0].descriptor[0] = 63.9f;
	vec[0].descriptor[1] = -1.0f;
	vec[0].descriptor[2] = NAN;
	vec[0].descriptor[3] = 1e12f;

	// One feature: 15 + 12 + 132 bytes.
	std::vector<Feature3D> one{vec[0]};
	ASSERT_EQ(msFeature3DVectorOutputBin(one, "one.bin", 140.0f), 0);
	std::string s = keytest::readFile("one.bin");
	ASSERT_EQ(s.size(), 159u);
	EXPECT_EQ(s.substr(0, 27), binHeader(1));
	// The record, field by field.
	const char *pc = s.data() + 27;
	float fv[16];
	memcpy(fv, pc, sizeof(fv));
	EXPECT_EQ(memcmp(fv, &vec[0].x, sizeof(fv)), 0);
	// A record is 64 bytes of floats, 4 of flags and 64 of descriptor, hence the offsets 64 and 68
	// and the total of 132.
	uint32_t uFlags;
	memcpy(&uFlags, pc + 64, 4);
	EXPECT_EQ(uFlags, vec[0].info);
	const unsigned char *pb = (const unsigned char *)pc + 68;
	EXPECT_EQ(pb[0], 63);
	EXPECT_EQ(pb[1], 255);
	EXPECT_EQ(pb[2], 0);
	EXPECT_EQ(pb[3], 0);
	for (int i = 4; i < 64; i++)
		ASSERT_EQ(pb[i], (63 - i) % 64) << i;

	// The writer's threshold drops (10,1,1); the reader's then drops more.
	ASSERT_EQ(msFeature3DVectorOutputBin(vec, "all.bin", 140.0f), 0);
	EXPECT_EQ(keytest::readFile("all.bin").size(), 15u + 12u + 3 * 132u);
	// Nine entries beforehand show that the reader replaces the list instead of appending to it.
	std::vector<Feature3DInfo> back(9);
	ASSERT_EQ(msFeature3DVectorInputBin(back, "all.bin", -1), 3);
	ASSERT_EQ(back.size(), 3u);
	// The first feature comes back with its descriptor reduced to bytes, so it no longer equals
	// vec[0] and is checked entry by entry.
	EXPECT_EQ(back[0].descriptor[0], 63.0f);
	EXPECT_EQ(back[0].descriptor[1], 255.0f);
	expectSame(back[1], vec[2]);
	expectSame(back[2], vec[3]);
	ASSERT_EQ(msFeature3DVectorInputBin(back, "all.bin", 30.0f), 1);
	expectSame(back[0], vec[2]);

	// Writing everything; the Feature3D reader gives zero patches.
	ASSERT_EQ(msFeature3DVectorOutputBin(vec, "every.bin", -1.0f), 0);
	EXPECT_EQ(keytest::readFile("every.bin").size(), 15u + 12u + 4 * 132u);
	std::vector<Feature3D> full;
	ASSERT_EQ(msFeature3DVectorInputBin(full, "every.bin", 140.0f), 3);
	expectSame(full[1], vec[2]);
	EXPECT_EQ(full[2].patch[5][5][5], 0.0f);

	// No feature passes: the two header lines alone, which the reader refuses.
	ASSERT_EQ(msFeature3DVectorOutputBin(vec, "none.bin", 10.0f), 0);
	EXPECT_EQ(keytest::readFile("none.bin"), binHeader(0));
	EXPECT_EQ(msFeature3DVectorInputBin(back, "none.bin", -1), -1);

	// The writer for Feature3DInfo lists writes the same bytes.
	std::vector<Feature3DInfo> info(vec.begin(), vec.end());
	ASSERT_EQ(msFeature3DVectorOutputBin(info, "info.bin", -1.0f), 0);
	EXPECT_EQ(keytest::readFile("info.bin"), keytest::readFile("every.bin"));
}

TEST(BinaryFeatureFile, VersionLinesAndTextFallBack)
{
	keytest::TempDir dir;
	std::vector<Feature3D> vec{makeFeature(0, 3, 2, 1), makeFeature(1, 3, 2, 1)};
	ASSERT_EQ(msFeature3DVectorOutputBin(vec, "v.bin", -1), 0);
	// Two records of 132 bytes remain, 264 in all. The cut at 200 in the cases below therefore
	// leaves one whole record and 68 bytes of the next.
	std::string records = keytest::readFile("v.bin").substr(27);

	// A surplus of records is ignored, but a shortage refuses the file, even when some records are
	// whole.
	struct
	{
		const char *pcName;
		std::string content;
		int iResult;
	} cases[] = {
		{"version 1.7", "# keydrill 1.7\nFeatures: 2\n" + records, 2},
		{"comments around the version", "# other\n# keydrill 1.1\n# more\nFeatures: 2\n" + records, 2},
		{"long comment", "#" + std::string(3000, 'x') + "\n# keydrill 1.1\nFeatures: 2\n" + records, 2},
		{"count below the records", "# keydrill 1.1\nFeatures: 1\n" + records, 1},
		{"version 2.0", "# keydrill 2.0\nFeatures: 2\n" + records, -1},
		{"version 1.10", "# keydrill 1.10\nFeatures: 2\n" + records, -1},
		// Without a word it is a comment; without a version the text reader
		// decides, and this is no text feature file.
		{"version line without word", "# keydrill\nFeatures: 2\n" + records, -1},
		{"count of zero", binHeader(0), -1},
		{"negative count", "# keydrill 1.1\nFeatures: -1\n" + records, -1},
		{"no count line", "# keydrill 1.1\n" + records, -1},
		{"only header comments", "# keydrill 1.1\n# x\n", -1},
		{"empty", "", -1},
		{"fewer records than announced", binHeader(3) + records, -1},
		{"last record cut short", binHeader(2) + records.substr(0, 200), -1},
		{"huge count", binHeader(2000000000) + records, -1},
	};
	for (const auto &c : cases)
	{
		keytest::writeFile("in.bin", c.content);
		// The five entries must still be there after a refusal, while a success leaves just the
		// records read.
		std::vector<Feature3DInfo> list(5);
		EXPECT_EQ(msFeature3DVectorInputBin(list, "in.bin", -1), c.iResult) << c.pcName;
		EXPECT_EQ(list.size(), c.iResult < 0 ? 5u : (size_t)c.iResult) << c.pcName;
	}
	std::vector<Feature3DInfo> list;
	EXPECT_EQ(msFeature3DVectorInputBin(list, "no_such.bin", -1), -1);

	// A text feature file without a version line is read by the text reader,
	// whose result (0) is passed on.
	std::vector<Feature3DInfo> info(vec.begin(), vec.end());
	ASSERT_EQ(msFeature3DVectorOutputText(info, "t.key", -1, 0, nullptr), 0);
	std::string text = keytest::readFile("t.key");
	// Dropping the first line removes the version, which is what sends the file to the text
	// reader.
	keytest::writeFile("t2.key", text.substr(text.find('\n') + 1));
	ASSERT_EQ(msFeature3DVectorInputBin(list, "t2.key", 140.0f), 0);
	ASSERT_EQ(list.size(), 2u);
	EXPECT_EQ(list[1].descriptor[0], vec[1].descriptor[0]);
}

TEST(BinaryFeatureFile, WriterReportsFilesItCannotCreateOrWrite)
{
	keytest::TempDir dir;
	std::vector<Feature3D> vec = fourFeatures();
	EXPECT_EQ(msFeature3DVectorOutputBin(vec, "/nonexistent_dir/out.bin", -1), -1);
	// Linux's /dev/full opens normally and fails on writing, so a writer that checked nothing
	// after the open would not pass.
	EXPECT_EQ(msFeature3DVectorOutputBin(vec, "/dev/full", -1), -1);
	EXPECT_FALSE(keytest::fileExists("/nonexistent_dir/out.bin"));
}

} // namespace
