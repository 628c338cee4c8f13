/*
 * Tests the text and library feature files, the key list and the integer list by writing features,
 * comparing the bytes and reading them back. Two helpers fill features with values that survive
 * the formats exactly, and a bitwise comparison closes each round trip. Further tests feed the
 * readers hand-built variants and damaged files, and compare the refusal reason word for word. The
 * two readers treat the caller's list differently: the text reader replaces it, while the library
 * reader appends and returns the list's new size. Both leave it as it was when they refuse a file.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "MultiScale.h"
#include "test_util.h"

namespace
{

// Ends in its own newline, so the tests append a feature line directly after it.
const char *const TITLE = keytest::kFeatureTitle;

// Values with at most six decimals that "%f" writes exactly, so a round trip
// through the text file gives them back bit for bit.
void fillFeature(Feature3DInfo &f, int k, float e1, float e2, float e3)
{
	// Clears the record first, so that no field left unset below can upset a bitwise comparison.
	f.ZeroData();
	f.info = 0x10 | (k % 2 ? 0x20 : 0);
	f.x = 10.5f + k;
	f.y = 1.5f - 2.25f * k;
	f.z = 0.125f;
	f.scale = 3.75f + k;
	// i % 4 == 0 picks entries 0, 4 and 8, the diagonal. Entry 5, row 1 column 2, gets -0.5, so a
	// transposed matrix would be noticed.
	for (int i = 0; i < 9; i++)
		f.orientation[i / 3][i % 3] = (i % 4 == 0 ? 1.0f : 0.0f) - 0.5f * (i == 5);
	f.eigenvalues[0] = e1;
	f.eigenvalues[1] = e2;
	f.eigenvalues[2] = e3;
	for (int i = 0; i < 64; i++)
		f.descriptor[i] = (float)((i + k) % 64);
}

Feature3D makeFeature3D(int k, float e1, float e2, float e3)
{
	Feature3D f;
	fillFeature(f, k, e1, e2, e3);
	// The 11 x 11 x 11 patch is filled as one run of 1331 floats. The values go from -20 + k to
	// 279 + k, beyond a byte's range at both ends, so a patch squeezed into bytes would not
	// compare equal.
	float *p = &f.patch[0][0][0];
	for (int i = 0; i < 1331; i++)
		p[i] = (float)(i % 300) - 20.0f + k;
	return f;
}

// The 64 bytes from x on cover 4 + 9 + 3 floats, which must lie together in the record. The patch
// is left to the callers, since the text format has none.
void expectInfoEqual(const Feature3DInfo &a, const Feature3DInfo &b)
{
	EXPECT_EQ(a.info, b.info);
	EXPECT_EQ(memcmp(&a.x, &b.x, 4 * (4 + 9 + 3)), 0) << "location, scale, orientation or eigenvalues differ";
	EXPECT_EQ(memcmp(a.descriptor, b.descriptor, sizeof(a.descriptor)), 0);
}

// Four features: eigenvalues (3,2,1) pass 140 and 40 but not 30, (10,1,1)
// fails 140, (1,1,1) passes any threshold above 27.
std::vector<Feature3D> fourFeatures()
{
	// The three outcomes match the cubed sum over the product, which gives 36, 172.8 and 27. Tests
	// with a threshold of 140 therefore expect vec[1] to be missing and vec[2] to move up to index
	// 1.
	return {makeFeature3D(0, 3, 2, 1), makeFeature3D(1, 10, 1, 1), makeFeature3D(2, 1, 1, 1),
			makeFeature3D(3, 3, 2, 1)};
}

// Returns the first iLines lines with their newlines. The content must hold at least that many: a
// failed find gives npos, and npos + 1 is 0, which would start the search again at the beginning.
std::string headerOf(const std::string &content, int iLines)
{
	size_t pos = 0;
	for (int i = 0; i < iLines; i++)
		pos = content.find('\n', pos) + 1;
	return content.substr(0, pos);
}

// --- text feature file -----------------------------------------------------------

TEST(TextFeatureFile, ExactLayoutOfHeaderAndFeatureLine)
{
	keytest::TempDir dir;
	Feature3DInfo f;
	fillFeature(f, 1, 3, 2, 1);
	// The top bit makes the signed form negative: 0x80000030 is 2^31 + 48, written as 48 -
	// 2147483648 = -2147483600.
	f.info = 0x80000030; // written as a signed int
	// Numbers of three, three and one digits pin down that descriptor values are written without
	// padding.
	f.descriptor[0] = 255;
	f.descriptor[1] = 100;
	f.descriptor[2] = 9;
	std::vector<Feature3DInfo> vec{f};
	// The writer puts "# " before each comment and a newline after it, between the version line
	// and the count line.
	const char *comments[] = {"Extraction Voxel Resolution (ijk) : 1 2 3", "second", "third"};
	ASSERT_EQ(msFeature3DVectorOutputText(vec, "f.key", 140.0f, 3, comments), 0);

	std::string expected = "# keydrill 1.1\n# Extraction Voxel Resolution (ijk) : 1 2 3\n# second\n# third\n"
						   "Features: 1\n";
	expected += TITLE;
	expected += "11.500000\t-0.750000\t0.125000\t4.750000\t"
				"1.000000\t0.000000\t0.000000\t0.000000\t1.000000\t-0.500000\t0.000000\t0.000000\t1.000000\t"
				"3.000000\t2.000000\t1.000000\t-2147483600\t255\t100\t9\t";
	// Entries from 3 on keep the fill pattern for k = 1, so they start at 4 and the last one, (63
	// + 1) % 64, wraps to 0. A tab follows the last value too.
	for (int i = 3; i < 64; i++)
		expected += std::to_string((i + 1) % 64) + "\t";
	expected += "\n";
	EXPECT_EQ(keytest::readFile("f.key"), expected);
	EXPECT_EQ(strlen(TITLE), 152u);

	// Read back: the high flag bit survives the signed form.
	std::vector<Feature3DInfo> back;
	ASSERT_EQ(msFeature3DVectorInputText(back, "f.key", -1), 0);
	ASSERT_EQ(back.size(), 1u);
	expectInfoEqual(back[0], f);

	// No comments: the count line follows the version line.
	ASSERT_EQ(msFeature3DVectorOutputText(vec, "g.key", -1, 0, nullptr), 0);
	EXPECT_EQ(headerOf(keytest::readFile("g.key"), 3), std::string("# keydrill 1.1\nFeatures: 1\n") + TITLE);
}

TEST(TextFeatureFile, RoundTripAppliesThresholdOnWritingAndReading)
{
	keytest::TempDir dir;
	std::vector<Feature3D> vec = fourFeatures();

	// Writing at 140 drops the (10,1,1) feature.
	ASSERT_EQ(msFeature3DVectorOutputText(vec, "t140.key", 140.0f, 0, nullptr), 0);
	// The newlines on both sides make the search match the whole count line. The count is of the
	// features kept, not of those passed in.
	EXPECT_NE(keytest::readFile("t140.key").find("\nFeatures: 3\n"), std::string::npos);
	std::vector<Feature3DInfo> info;
	ASSERT_EQ(msFeature3DVectorInputText(info, "t140.key", -1), 0);
	ASSERT_EQ(info.size(), 3u);
	expectInfoEqual(info[0], vec[0]);
	expectInfoEqual(info[1], vec[2]);
	expectInfoEqual(info[2], vec[3]);

	// Written whole (threshold below 0), then filtered by the reader: kept
	// features keep their file order; the reader replaces the list.
	ASSERT_EQ(msFeature3DVectorOutputText(vec, "all.key", -1.0f, 0, nullptr), 0);
	EXPECT_NE(keytest::readFile("all.key").find("\nFeatures: 4\n"), std::string::npos);
	// Seven entries beforehand would show up in the size if the reader appended.
	std::vector<Feature3D> full(7);
	ASSERT_EQ(msFeature3DVectorInputText(full, "all.key", 140.0f), 0);
	ASSERT_EQ(full.size(), 3u);
	expectInfoEqual(full[1], vec[2]);
	// The text file has no patch: records with one get zeros.
	for (int i = 0; i < 1331; i++)
		ASSERT_EQ((&full[2].patch[0][0][0])[i], 0.0f);

	// At 30 the (3,2,1) features, with 36, fail as well, and only (1,1,1), with 27, is left.
	ASSERT_EQ(msFeature3DVectorInputText(info, "all.key", 30.0f), 0);
	ASSERT_EQ(info.size(), 1u);
	expectInfoEqual(info[0], vec[2]);

	// Every feature fails the reader's test: an empty list and success.
	ASSERT_EQ(msFeature3DVectorInputText(info, "all.key", 20.0f), 0);
	EXPECT_TRUE(info.empty());
}

TEST(TextFeatureFile, DescriptorValuesBecomeTheLowByteOfTheirTruncation)
{
	keytest::TempDir dir;
	struct
	{
		// In-range values are truncated toward zero and keep their low byte: 300.7 gives 300 - 256
		// = 44, -0.5 gives 0, and -2147483520 is -2^31 + 128, so 128. Values that do not fit an
		// int, infinities and NaN give 0.
		float fValue;
		int iByte;
	} cases[] = {{63.9f, 63},   {0.0f, 0},   {256.0f, 0},   {-1.0f, 255},         {300.7f, 44},
				 {-0.5f, 0},    {255.5f, 255}, {1e10f, 0},  {-2147483520.0f, 128}, {3e9f, 0},
				 {NAN, 0},      {INFINITY, 0}, {-INFINITY, 0}};
	Feature3DInfo f;
	fillFeature(f, 0, 1, 1, 1);
	// Thirteen cases, each in its own descriptor entry, so their number must stay at or below 64.
	const int n = sizeof(cases) / sizeof(cases[0]);
	for (int i = 0; i < n; i++)
	{
		f.descriptor[i] = cases[i].fValue;
		// The conversion is checked directly here and again below through the file, which ties the
		// writer to the same rule.
		EXPECT_EQ(msfile::descriptorByte(cases[i].fValue), cases[i].iByte) << cases[i].fValue;
	}
	std::vector<Feature3DInfo> vec{f};
	ASSERT_EQ(msFeature3DVectorOutputText(vec, "d.key", -1, 0, nullptr), 0);
	std::vector<Feature3DInfo> back;
	ASSERT_EQ(msFeature3DVectorInputText(back, "d.key", -1), 0);
	ASSERT_EQ(back.size(), 1u);
	for (int i = 0; i < n; i++)
		EXPECT_EQ(back[0].descriptor[i], (float)cases[i].iByte) << cases[i].fValue;
}

// One valid feature line of 81 values: 16 floats, the flags, then 64 descriptor entries. The
// eigenvalues are 1, 1, 1, so the feature passes a threshold of 140. The first "16" followed by a
// tab is the flags field, which other cases search for to splice in their own beginning.
const std::string ONE_LINE = [] {
	std::string s;
	for (int i = 0; i < 16; i++)
		s += "1.000000\t";
	s += "16\t";
	for (int i = 0; i < 64; i++)
		s += std::to_string(i) + "\t";
	return s + "\n";
}();

TEST(TextFeatureFile, AcceptsTheVariantsTheFormatAllows)
{
	keytest::TempDir dir;
	// The title may sit inside other text, values may be separated by any mix of blanks and line
	// ends, and lines beyond the announced count are ignored. In the case of values across lines,
	// 4 + 9 + 3 ones and the flags are followed by 64 newlines before the descriptor.
	struct
	{
		const char *pcName;
		std::string content;
		size_t iKept;
	} cases[] = {
		{"no header comments", "Features: 1\n" + std::string(TITLE) + ONE_LINE, 1},
		{"title phrase alone", "# x\nFeatures: 1\nScale-space location[x y z scale]\n" + ONE_LINE, 1},
		{"title phrase inside other text", "Features: 1\nabc Scale-space location[x y z scale] def\n" + ONE_LINE, 1},
		{"count smaller than the lines", "Features: 3\n" + std::string(TITLE) + ONE_LINE + ONE_LINE + ONE_LINE +
											 ONE_LINE + ONE_LINE,
		 3},
		{"values across lines", "Features: 1\n" + std::string(TITLE) + "1 1 1 1\n1 1 1 1 1 1 1 1 1\n1 1 1 16" +
									std::string(64, '\n') + ONE_LINE.substr(ONE_LINE.find("16\t") + 3),
		 1},
		{"comment longer than any line buffer", "#" + std::string(5000, 'c') + "\nFeatures: 1\n" + TITLE + ONE_LINE,
		 1},
		{"many comments", std::string(50, '#') + "\n#\n#a\nFeatures: 2\n" + TITLE + ONE_LINE + ONE_LINE, 2},
	};
	for (const auto &c : cases)
	{
		keytest::writeFile("in.key", c.content);
		std::vector<Feature3DInfo> vec;
		ASSERT_EQ(msFeature3DVectorInputText(vec, "in.key", 140.0f), 0) << c.pcName;
		ASSERT_EQ(vec.size(), c.iKept) << c.pcName;
		EXPECT_EQ(vec[0].info, 16u) << c.pcName;
		EXPECT_EQ(vec[0].descriptor[63], 63.0f) << c.pcName;
	}

	// The shortest lines there can be, the last without its newline: the
	// check of the count against the file's size must not refuse them.
	std::string minimal = "1";
	for (int i = 1; i < 81; i++)
		minimal += " 1";
	keytest::writeFile("min.key", "Features: 2\n" + std::string(TITLE) + minimal + "\n" + minimal);
	std::vector<Feature3DInfo> vec;
	ASSERT_EQ(msFeature3DVectorInputText(vec, "min.key", -1), 0);
	ASSERT_EQ(vec.size(), 2u);
	EXPECT_EQ(vec[1].info, 1u);
	EXPECT_EQ(vec[1].descriptor[63], 1.0f);
	// Without its first digit the second feature has 80 values, one too few, so the size check
	// must not be so lenient that the parse is skipped.
	keytest::writeFile("min.key", "Features: 2\n" + std::string(TITLE) + minimal + "\n" + minimal.substr(1));
	EXPECT_EQ(msFeature3DVectorInputText(vec, "min.key", -1), -1);
}

TEST(TextFeatureFile, RefusesMalformedTruncatedAndLyingFiles)
{
	keytest::TempDir dir;

	// What the writer leaves when no feature passes: count 0, refused.
	std::vector<Feature3D> vec = fourFeatures();
	// A threshold of 10 is below the 27 of even the (1,1,1) feature, so nothing is written after
	// the title.
	ASSERT_EQ(msFeature3DVectorOutputText(vec, "none.key", 10.0f, 0, nullptr), 0);
	EXPECT_EQ(keytest::readFile("none.key"), std::string("# keydrill 1.1\nFeatures: 0\n") + TITLE);

	std::string title = TITLE;
	// Half of the 330 characters ends inside the descriptor, after the floats and flags have been
	// read.
	std::string truncated = ONE_LINE.substr(0, ONE_LINE.size() / 2);
	const std::string kCount = "a feature count that is not a number from 1 to 2147483647";
	// Each reason is compared in full, so changing a message in the reader means changing it here.
	// The literal with the whole byte-order mark is split before "Features" because F is a
	// hexadecimal digit and would otherwise be taken into the preceding escape. In the second
	// feature's case, 200 characters end right after descriptor value 20, which puts the x where
	// value 21 belongs.
	struct
	{
		const char *pcName;
		std::string content;
		std::string reason;
	} cases[] = {
		{"empty file", "", "empty"},
		{"only comments", "# keydrill 1.1\n# c\n", "not a feature file"},
		{"count of zero", keytest::readFile("none.key") + ONE_LINE, "no features"},
		{"negative count", "Features: -3\n" + title + ONE_LINE, kCount},
		{"negative zero", "Features: -0\n" + title + ONE_LINE, kCount},
		{"count beyond int", "Features: 99999999999\n" + title + ONE_LINE, kCount},
		{"no count", "Features: x\n" + title + ONE_LINE, kCount},
		// The count is on its own line, whatever ends that.
		{"count on the next line", "Features:\n1\n" + title + ONE_LINE, kCount},
		{"count after a CR", "Features:\r1\r" + title + ONE_LINE, kCount},
		{"no count line", title + ONE_LINE, "not a feature file"},
		// An editor's byte-order mark is read past; a part of one is no
		// feature file.
		{"part of a byte-order mark", "\xEF\xBB# keydrill 1.1\nFeatures: 1\n" + title + ONE_LINE, "not a feature file"},
		{"byte-order mark before a count of three", "\xEF\xBB\xBF" "Features: 3\n" + title + ONE_LINE,
		 "the file ends after 1 of its 3 features"},
		{"no title line", "Features: 1\n" + ONE_LINE, "no column-title line"},
		{"missing title at end", "Features: 1\n", "no column-title line"},
		// A CR alone ends a line, also in a file of LF line ends.
		{"a CR ends the count line", "Features: 1\rjunk\n" + title + ONE_LINE, "no column-title line"},
		{"fewer features than announced", "Features: 3\n" + title + ONE_LINE + ONE_LINE,
		 "the file ends after 2 of its 3 features"},
		{"no feature after the title", "Features: 1\n" + title, "the file ends after 0 of its 1 feature"},
		{"huge count", "Features: 2000000000\n" + title + ONE_LINE, "the file ends after 1 of its 2000000000 features"},
		{"cut inside a feature", "Features: 1\n" + title + truncated, "the file ends after 0 of its 1 feature"},
		{"text where a number belongs", "Features: 1\n" + title + "1.0\tabc\t" + ONE_LINE, "feature 1: not a number"},
		{"text in the second feature's descriptor", "Features: 2\n" + title + ONE_LINE + ONE_LINE.substr(0, 200) + " x",
		 "feature 2: not a number"},
		{"flags not a 32-bit value", "Features: 1\n" + title + "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 99999999999 " +
										 ONE_LINE.substr(ONE_LINE.find("16\t") + 3),
		 "feature 1: flags out of range"},
	};
	for (const auto &c : cases)
	{
		keytest::writeFile("bad.key", c.content);
		// Two entries and a marked x reveal both a resized list and one overwritten in place.
		std::vector<Feature3DInfo> list(2);
		list[0].x = 7;
		FeatureFileRefusal why;
		EXPECT_EQ(msFeature3DVectorInputText(list, "bad.key", -1, &why), -1) << c.pcName;
		// The file itself was opened, so the refusal must be about its content. The missing file
		// and the folder further down expect the opposite.
		EXPECT_TRUE(why.opened()) << c.pcName;
		EXPECT_STREQ(why.text(), c.reason.c_str()) << c.pcName;
		// A failed read leaves the caller's list as it was.
		EXPECT_EQ(list.size(), 2u) << c.pcName;
		EXPECT_EQ(list[0].x, 7.0f) << c.pcName;
	}
	// Files that cannot be opened: the system's reason, the same for a folder
	// as on a system whose open refuses one.
	std::vector<Feature3DInfo> list;
	// On Linux a directory can be opened for reading and it is the read that fails, yet the reader
	// has to report this as a failed open.
	ASSERT_EQ(mkdir("folder.key", 0755), 0);
	for (const char *pc : {"no_such_file.key", "folder.key"})
	{
		FeatureFileRefusal why;
		EXPECT_EQ(msFeature3DVectorInputText(list, pc, -1, &why), -1) << pc;
		EXPECT_FALSE(why.opened()) << pc;
		EXPECT_STREQ(why.verb(), "open") << pc;
		EXPECT_STREQ(why.text(), pc[0] == 'n' ? "no such file or directory" : "is a directory") << pc;
	}
}

// Every writer reports a file it cannot create and one it cannot write whole
// (/dev/full accepts the open and fails the writes).
TEST(FeatureFileWriters, ReportFilesTheyCannotCreateOrWrite)
{
	keytest::TempDir dir;
	std::vector<Feature3D> vec = fourFeatures();
	std::vector<Feature3DInfo> info(vec.begin(), vec.end());
	std::vector<int> ints{1, 2, 3};
	const char *pcBadDir = "/nonexistent_dir/out.key";
	for (const char *pcPath : {pcBadDir, "/dev/full"})
	{
		EXPECT_EQ(msFeature3DVectorOutputText(vec, pcPath, -1, 0, nullptr), -1) << pcPath;
		EXPECT_EQ(msFeature3DVectorOutputText(info, pcPath, -1, 0, nullptr), -1) << pcPath;
		EXPECT_EQ(msFeature3DVectorOutput(vec, pcPath, 1), -1) << pcPath;
		EXPECT_EQ(msFeature3DVectorOutput(vec, pcPath, 0), -1) << pcPath;
		EXPECT_EQ(msFeature3DVectorOutputKeyListFormat(vec, pcPath, 1), -1) << pcPath;
		// This writer reports success as 1 and failure as 0, unlike the feature writers, which
		// return -1 on failure and, for the lists of records, a count on success.
		EXPECT_EQ(outputIntVector(ints, pcPath), 0) << pcPath;
	}
	// A directory cannot be opened for writing either.
	EXPECT_EQ(msFeature3DVectorOutputText(vec, dir.path().c_str(), -1, 0, nullptr), -1);
}

// --- library feature file --------------------------------------------------------

TEST(LibraryFeatureFile, RoundTripWithAndWithoutPatch)
{
	keytest::TempDir dir;
	std::vector<Feature3D> vec = fourFeatures();

	ASSERT_EQ(msFeature3DVectorOutput(vec, "p.k3d", 1), 4);
	ASSERT_EQ(msFeature3DVectorOutput(vec, "n.k3d", 0), 4);
	std::string p = keytest::readFile("p.k3d"), n = keytest::readFile("n.k3d");
	// The header takes 18 bytes: 10 of magic with its terminating zero, 4 of count and 4 of record
	// size. A record is 68 bytes of flags and geometry plus 256 of descriptor, 324 together, and
	// the 1331 patch floats add 5324 to make 5648.
	EXPECT_EQ(p.size(), 18u + 5648u * 4);
	EXPECT_EQ(n.size(), 18u + 324u * 4);
	// Both integers are stored low byte first: the count 4, then 5648 = 0x1610 as 0x10, 0x16.
	const unsigned char header[] = {'F', 'E', 'A', 'T', '3', 'D', '0', '0', '1', 0, 4, 0, 0, 0, 0x10, 0x16, 0, 0};
	EXPECT_EQ(memcmp(p.data(), header, sizeof(header)), 0);
	// The records are the in-memory records, field for field.
	EXPECT_EQ(memcmp(p.data() + 18, &vec[0], 5648), 0);
	EXPECT_EQ(memcmp(n.data() + 18 + 324, &vec[1], 324), 0);
	// Byte 14 is the low byte of the record size, 324 - 256 = 68.
	EXPECT_EQ((unsigned char)n[14], 324 % 256);

	// Threshold -1 keeps all; 140 drops the (10,1,1) feature, which the writer kept.
	std::vector<Feature3D> back;
	ASSERT_EQ(msFeature3DVectorInput(back, "p.k3d", -1), 4);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(memcmp(&back[i], &vec[i], sizeof(Feature3D)), 0) << i;
	// Needed because the reader appends; the four features from the previous file would otherwise
	// be counted again.
	back.clear();
	ASSERT_EQ(msFeature3DVectorInput(back, "n.k3d", 140.0f), 3);
	expectInfoEqual(back[1], vec[2]);
	for (int i = 0; i < 1331; i++)
		ASSERT_EQ((&back[1].patch[0][0][0])[i], 0.0f); // no patch in the file

	// The reader appends; two-point features are kept whatever their eigenvalues.
	vec[1].info |= INFO_FLAG_LINE;
	ASSERT_EQ(msFeature3DVectorOutput(vec, "line.k3d", 0), 4);
	ASSERT_EQ(msFeature3DVectorInput(back, "line.k3d", 140.0f), 7);
	EXPECT_EQ(back[4].info, vec[1].info);

	// An empty list is a valid file of 18 bytes.
	std::vector<Feature3D> none;
	ASSERT_EQ(msFeature3DVectorOutput(none, "e.k3d", 0), 0);
	EXPECT_EQ(keytest::readFile("e.k3d").size(), 18u);
	EXPECT_EQ(msFeature3DVectorInput(none, "e.k3d", -1), 0);
}

// Copies ten bytes of the magic, so it must be nine characters with their terminating zero. The
// integers go out in the machine's own byte order.
std::string libraryHeader(const char *pcMagic, int32_t iCount, int32_t iSize)
{
	std::string s(pcMagic, 10);
	s.append((const char *)&iCount, 4);
	s.append((const char *)&iSize, 4);
	return s;
}

TEST(LibraryFeatureFile, ReadsEveryRecordSize)
{
	keytest::TempDir dir;
	Feature3D f = makeFeature3D(2, 1, 1, 1);
	const unsigned char *pc = (const unsigned char *)&f;
	// Record = first 68 bytes, then a leading part of the descriptor, then the patch.
	struct
	{
		int iSize, iDescriptor;
		bool bPatch;
	} cases[] = {{68, 0, false}, {260, 48, false}, {324, 64, false},
				 {5392, 0, true}, {5584, 48, true},  {5648, 64, true}};
	for (const auto &c : cases)
	{
		std::string rec((const char *)pc, 68);
		rec.append((const char *)f.descriptor, c.iDescriptor * 4);
		if (c.bPatch)
			rec.append((const char *)f.patch, 1331 * 4);
		ASSERT_EQ((int)rec.size(), c.iSize);
		// Two equal records show that the reader ends the first one at the right byte, since a
		// wrong step would spoil the second.
		keytest::writeFile("r.k3d", libraryHeader("FEAT3D001", 2, c.iSize) + rec + rec);

		std::vector<Feature3D> vec;
		ASSERT_EQ(msFeature3DVectorInput(vec, "r.k3d", 140.0f), 2) << c.iSize;
		for (const Feature3D &g : vec)
		{
			EXPECT_EQ(memcmp(&g, &f, 68), 0) << c.iSize;
			// Descriptor entries the record does not carry must come back as 0, not as leftovers.
			for (int i = 0; i < 64; i++)
				ASSERT_EQ(g.descriptor[i], i < c.iDescriptor ? f.descriptor[i] : 0.0f) << c.iSize << " " << i;
			// The last voxel, index 1330, holds 130 - 20 + 2 = 112, so a patch that was read
			// cannot be mistaken for a zeroed one.
			EXPECT_EQ(g.patch[10][10][10], c.bPatch ? f.patch[10][10][10] : 0.0f) << c.iSize;
		}
	}
}

TEST(LibraryFeatureFile, RefusesWrongHeadersAndCutRecords)
{
	keytest::TempDir dir;
	std::vector<Feature3D> one{makeFeature3D(0, 3, 2, 1)};
	ASSERT_EQ(msFeature3DVectorOutput(one, "ok.k3d", 0), 1);
	std::string rec = keytest::readFile("ok.k3d").substr(18);

	// Only the first six magic characters count; the stored count is not relied on.
	keytest::writeFile("m.k3d", libraryHeader("FEAT3D999", 1, 324) + rec);
	std::vector<Feature3D> vec;
	EXPECT_EQ(msFeature3DVectorInput(vec, "m.k3d", -1), 1);
	// The header announces two billion records and one follows. The result is 2 because the list
	// already holds the record from m.k3d.
	keytest::writeFile("lie.k3d", libraryHeader("FEAT3D001", 2000000000, 324) + rec);
	EXPECT_EQ(msFeature3DVectorInput(vec, "lie.k3d", -1), 2);

	// Refusals are said by the caller, with their reason; the reader prints
	// nothing.
	std::vector<Feature3DInfo> text = {fourFeatures()[0]};
	ASSERT_EQ(msFeature3DVectorOutputText(text, "t.key", -1, 0, nullptr), 0);
	std::vector<Feature3DInfo> none;
	ASSERT_EQ(msFeature3DVectorOutputText(none, "t0.key", -1, 0, nullptr), 0);
	// A text feature file gets a reason of its own, even one with a count of 0, so that the caller
	// can tell it from an unknown file.
	struct
	{
		const char *pcName;
		std::string content;
		std::string reason;
	} cases[] = {
		{"wrong magic", libraryHeader("FEAT4D001", 1, 324) + rec, "not a feature file"},
		{"empty", "", "empty"},
		{"magic cut short", "FEAT", "the file ends inside its header"},
		{"cut inside the header", libraryHeader("FEAT3D001", 1, 324).substr(0, 15), "the file ends inside its header"},
		{"unknown record size", libraryHeader("FEAT3D001", 1, 5000) + rec, "an unknown record size of 5000 bytes"},
		{"record cut short", libraryHeader("FEAT3D001", 2, 324) + rec + rec.substr(0, 100),
		 "the file ends inside feature 2"},
		{"record cut inside its flags", libraryHeader("FEAT3D001", 3, 324) + rec + rec + rec.substr(0, 2),
		 "the file ends inside feature 3"},
		{"text feature file", keytest::readFile("t.key"), "a text feature file"},
		{"text feature file of no feature", keytest::readFile("t0.key"), "a text feature file"},
		{"text without a count line", "# keydrill 1.1\n" + keytest::readFile("t.key").substr(0, 40),
		 "not a feature file"},
	};
	for (const auto &c : cases)
	{
		keytest::writeFile("bad.k3d", c.content);
		FeatureFileRefusal why;
		testing::internal::CaptureStdout();
		// vec still holds its two records from above. The cut cases read whole records before they
		// fail, and these must be removed again.
		EXPECT_EQ(msFeature3DVectorInput(vec, "bad.k3d", -1, &why), -1) << c.pcName;
		EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.pcName;
		EXPECT_TRUE(why.opened()) << c.pcName;
		EXPECT_STREQ(why.text(), c.reason.c_str()) << c.pcName;
		EXPECT_EQ(vec.size(), 2u) << c.pcName; // appended records taken back
	}
	// One object serves several calls, so each call has to replace what the previous one left in
	// it.
	FeatureFileRefusal why;
	EXPECT_EQ(msFeature3DVectorInput(vec, "no_such.k3d", -1, &why), -1);
	EXPECT_STREQ(why.text(), "no such file or directory");
	ASSERT_EQ(mkdir("folder.k3d", 0755), 0);
	EXPECT_EQ(msFeature3DVectorInput(vec, "folder.k3d", -1, &why), -1);
	EXPECT_FALSE(why.opened());
	EXPECT_STREQ(why.text(), "is a directory");

	// A file that adds no feature is no refusal of the reader's, but it says
	// whether the file held none or none passed the eigenvalue test.
	std::vector<Feature3D> held;
	// The header claims five records but none follow. The end of the data decides, so this is an
	// empty file rather than a cut one.
	keytest::writeFile("e.k3d", libraryHeader("FEAT3D001", 5, 324));
	EXPECT_EQ(msFeature3DVectorInput(held, "e.k3d", -1, &why), 0);
	EXPECT_STREQ(why.text(), "no features");
	// The feature's value of 172.8 fails at 140 and the test is off at -1, which gives both
	// outcomes from one file.
	std::vector<Feature3D> weak{makeFeature3D(1, 10, 1, 1)};
	ASSERT_EQ(msFeature3DVectorOutput(weak, "w.k3d", 0), 1);
	EXPECT_EQ(msFeature3DVectorInput(held, "w.k3d", 140.0f, &why), 0);
	EXPECT_STREQ(why.text(), "no feature passes the eigenvalue test");
	EXPECT_EQ(msFeature3DVectorInput(held, "w.k3d", -1, &why), 1);
	// A read that adds a feature must clear the reason left by the call before it.
	EXPECT_EQ(why.kind, FeatureFileRefusal::kNone);
}

TEST(LibraryFeatureFile, RecordGroupCounts)
{
	keytest::TempDir dir;
	Feature3D f = makeFeature3D(1, 3, 2, 1);
	FILE *fp = fopen("g.bin", "wb");
	ASSERT_TRUE(fp);
	// The return value counts field groups, not bytes: eight without the patch, nine with it.
	EXPECT_EQ(f.ToFileBin(fp, 0), 8);
	EXPECT_EQ(f.ToFileBin(fp, 1), 9);
	fclose(fp);

	Feature3D g;
	g.ZeroData();
	fp = fopen("g.bin", "rb");
	// An unknown size must be refused before any byte is consumed, because the next call reads the
	// first record from the same position.
	EXPECT_EQ(g.FromFileBin(fp, 333), -1);
	EXPECT_EQ(g.FromFileBin(fp, 324), 8);
	EXPECT_EQ(g.FromFileBin(fp, 5648), 9);
	EXPECT_EQ(memcmp(&g, &f, sizeof(f)), 0);
	// Both records have been read, so the file is at its end and no group is complete.
	EXPECT_EQ(g.FromFileBin(fp, 324), 0);
	fclose(fp);

	// The old layout: geometry and patch, no flags or descriptor.
	std::string old((const char *)&f.x, 64);
	old.append((const char *)f.patch, 1331 * 4);
	ASSERT_EQ(old.size(), 5388u);
	// The second record is cut at 30 bytes: 16 for x, y, z and scale, then 14 of the orientation's
	// 36.
	keytest::writeFile("old.bin", old + old.substr(0, 30));
	Feature3D h;
	h.ZeroData();
	// Marks in the two fields the old layout lacks, to show that reading it leaves them untouched.
	h.info = 77;
	h.descriptor[5] = 9;
	fp = fopen("old.bin", "rb");
	EXPECT_EQ(h.FromFileBinOld(fp), 7);
	EXPECT_EQ(h.info, 77u);
	EXPECT_EQ(h.descriptor[5], 9.0f);
	EXPECT_EQ(memcmp(&h.x, &f.x, 64), 0);
	EXPECT_EQ(memcmp(h.patch, f.patch, sizeof(f.patch)), 0);
	// The incomplete orientation is not counted, so a short record is recognised by a result below
	// 7.
	EXPECT_EQ(h.FromFileBinOld(fp), 4); // x, y, z, scale and part of the orientation
	fclose(fp);
}

// --- key list and integer list -----------------------------------------------------

TEST(SmallListWriters, KeyListAndIntegerList)
{
	keytest::TempDir dir;
	Feature3D f = makeFeature3D(0, 3, 2, 1);
	float *p = &f.patch[0][0][0];
	for (int i = 0; i < 128; i++)
		p[i] = (float)i;
	// The key list limits large values: 300 becomes 255, where the text file's descriptor rule
	// would give 44. The -1 becomes 255 as well, 63.9 is cut to 63, and NaN and -1e20 become 0.
	p[0] = 300.0f;
	p[1] = -1.0f;
	p[2] = 63.9f;
	p[3] = NAN;
	p[4] = -1e20f;
	std::vector<Feature3D> vec{f, f};
	ASSERT_EQ(msFeature3DVectorOutputKeyListFormat(vec, "k.txt", 1), 2);
	// Position comes row first, y before x, followed by the scale. The values after the fourth
	// number are the first 128 floats of the patch, not the descriptor.
	std::string line = "1.500000\t10.500000\t3.750000\t-1.000000\t255 255 63 0 0 ";
	for (int i = 5; i < 128; i++)
		line += std::to_string(i) + " ";
	line += "\n";
	EXPECT_EQ(keytest::readFile("k.txt"), "2\t128\n" + line + line);

	// With the last argument 0 a line stops after the tab behind its fourth number, while the
	// first line of the file stays the same.
	ASSERT_EQ(msFeature3DVectorOutputKeyListFormat(vec, "k0.txt", 0), 2);
	EXPECT_EQ(keytest::readFile("k0.txt"), "2\t128\n1.500000\t10.500000\t3.750000\t-1.000000\t\n"
										   "1.500000\t10.500000\t3.750000\t-1.000000\t\n");

	// Each value stands on its own line behind its index, counted from 0.
	ASSERT_EQ(outputIntVector({5, -2, 7}, "i.txt"), 1);
	EXPECT_EQ(keytest::readFile("i.txt"), "0\t5\n1\t-2\n2\t7\n");
}

} // namespace
