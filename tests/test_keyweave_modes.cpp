/*
 * Runs the matching modes from end to end and checks what they leave behind. A test writes small
 * synthetic feature lists, volumes or list files under bare relative names, calls a mode with
 * standard output captured, then compares the return value, the printed messages and the result
 * files with fixed expectations. The expected numbers follow from how the inputs were built: a
 * list and its shifted copy must match in full, and the transform must undo the shift. Tests that
 * use files declare a TempDir before the first write, because the modes use fixed names such as
 * corr_matrix.txt and report.txt.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "DescriptorRemap.h"
#include "FeatureBinary.h"
#include "keyjoinUtilities.h"
#include "keyweave_features.h"
#include "keyweave_modes.h"
#include "test_util.h"

namespace
{

using kwtest::grid;
using kwtest::shifted;

// Gives the argv-style char pointers that the modes take. They point into the strings of v, so v
// must outlive the result and must not grow or be reassigned while the pointers are in use; the
// parameter is a non-const reference because the pointers are writable.
std::vector<char *> namesOf(std::vector<std::string> &v)
{
	std::vector<char *> r;
	for (std::string &s : v)
		r.push_back(&s[0]);
	return r;
}

// Runs f with standard output captured; returns what it printed.
template <class F> std::string captured(F f)
{
	// GoogleTest allows one stdout capture at a time, so calls of this helper must not be nested.
	// An EXPECT that fails inside f still fails the test, but its text lands in the captured
	// string, which is one reason to stream that string into later checks.
	testing::internal::CaptureStdout();
	f();
	return testing::internal::GetCapturedStdout();
}

void writeKeys(const std::vector<Feature3DInfo> &v, const std::string &sName)
{
	// ASSERT leaves just this helper when the write fails: the test is marked failed but carries
	// on with its next statement.
	ASSERT_EQ(msFeature3DVectorOutputText(v, sName.c_str(), -1, 0, 0), 0);
}

// The batch and labelled-list readers take keydrill's binary feature file.
void writeBinKeys(const std::vector<Feature3DInfo> &v, const std::string &sName)
{
	ASSERT_EQ(msFeature3DVectorOutputBin(v, sName.c_str(), -1), 0);
}

// Counts the features of a that got a partner. This can be less than what MatchKeys returns, since
// two features of b may claim the same feature of a, which has a single slot in match.
int matchedCount(const std::vector<Feature3DInfo> &a, const std::vector<Feature3DInfo> &b)
{
	std::vector<int> match;
	float s, r[9], t[3];
	MatchKeys(a, b, match, 0, 0, 0, &s, r, t, 0);
	int n = 0;
	for (int m : match)
		n += m >= 0;
	return n;
}

TEST(KeyweaveModes, MatchAllToAllTables)
{
	keytest::TempDir dir;
	// A, A moved, and a list of three features (too few to estimate from).
	std::vector<std::vector<Feature3DInfo>> lists = {grid(12), shifted(grid(12), 4, 0, -2), grid(3, 7)};
	std::vector<std::string> names = {"a.key", "b.key", "c.key"};
	std::vector<char *> pc = namesOf(names);
	std::string sOut = captured([&] { EXPECT_EQ(matchAllToAllNN(pc, lists), 1); });
	// The row of the three-feature list is computed rather than written out, with that list as the
	// reference, as in the table. Its Max is the index of the better of the two other lists: a tie
	// above zero goes to list 0, and no match at all gives -1.
	int c0 = matchedCount(lists[2], lists[0]), c1 = matchedCount(lists[2], lists[1]);
	std::string sRow3 = std::to_string(c0) + "\t" + std::to_string(c1) + "\t0\tMax: " +
						std::to_string(c1 > c0 ? 1 : (c0 > 0 ? 0 : -1)) + "\n";
	// The diagonal does not compete for Max: list 0 matches itself 12 times, yet its row names
	// list 1.
	EXPECT_EQ(keytest::readFile("corr_matrix.txt"), "12\t12\t0\tMax: 1\n12\t12\t0\tMax: 0\n" + sRow3) << sOut;
	EXPECT_EQ(matchAllToAllNNApproximate(pc, lists), 1);
	EXPECT_EQ(keytest::readFile("corr_matrix.txt"), "12\t12\t0\tMax: 1\n12\t12\t0\tMax: 0\n" + sRow3);

	// Against the other files only, the volumes named after them (absent
	// here: no images).
	keytest::writeFile("closest_match.txt", "old");
	sOut = captured([&] { EXPECT_EQ(matchAllToAll(pc, lists), 1); });
	std::string sRow3Others = std::to_string(c0) + "\t" + std::to_string(c1) + "\tMax:\t" +
							  std::to_string(c1 > c0 ? 1 : (c0 > 0 ? 0 : -1)) + "\n";
	// Here the diagonal column is dropped, but Max still names the list and not the column: the
	// first row's 12 stands in column 0 and belongs to list 1.
	EXPECT_EQ(keytest::readFile("corr_matrix.txt"), "12\t0\tMax:\t1\n12\t0\tMax:\t0\n" + sRow3Others) << sOut;
	EXPECT_EQ(keytest::readFile("closest_match.txt"), "");
	EXPECT_EQ(matchAllToAllApproximate(pc, lists), -1);
}

TEST(KeyweaveModes, MatchAllToOneFilesRunsBatches)
{
	struct Case
	{
		int files;
		// Files per round with the reference included: 3 leaves room for two new files, so five
		// files take the rounds 0,1,2 and 0,3,4.
		int batch;
		const char *reports; // the files that got a report line, in order
	} cases[] = {
		{5, 3, "f1 f2 f3 f4"}, // (0, 1, 2), (0, 3, 4), nothing left
		{4, 3, "f1 f2 f3"},    // (0, 1, 2), then (0, 3)
		{3, 9, "f1 f2"},       // one batch of all
	};
	for (const Case &c : cases)
	{
		keytest::TempDir dir;
		std::vector<std::string> names;
		for (int f = 0; f < c.files; f++)
		{
			names.push_back("f" + std::to_string(f));
			// File f is the grid moved by f along x, so the shift identifies the file when its
			// matrix is checked below.
			writeBinKeys(shifted(grid(12), (float)f, 0, 0), names.back());
		}
		std::vector<char *> pc = namesOf(names);
		std::string sOut = captured([&] { EXPECT_EQ(matchAllToOneFiles((int)pc.size(), pc.data(), c.batch), 1); });
		std::istringstream report(keytest::readFile("report.txt"));
		std::string sLine, sFiles;
		// A report line starts with the file name up to the first colon; the names are joined by
		// spaces to compare order and completeness in one go.
		while (std::getline(report, sLine))
			sFiles += (sFiles.empty() ? "" : " ") + sLine.substr(0, sLine.find(':'));
		EXPECT_EQ(sFiles, c.reports) << c.files << " " << c.batch << "\n" << sOut;
		// Every file was aligned to file 0: its matrix undoes its own shift.
		for (int f = 1; f < c.files; f++)
		{
			std::string sMatrix = keytest::readFile(names[f] + ".trans.txt");
			float m[12] = {0};
			// The matrix is read as three rows of four numbers, so m[3] ends the first row and is
			// the x translation: file 2, moved by +2, must give -2.
			ASSERT_EQ(sscanf(sMatrix.c_str(), "%f %f %f %f %f %f %f %f %f %f %f %f", m, m + 1, m + 2, m + 3, m + 4,
							 m + 5, m + 6, m + 7, m + 8, m + 9, m + 10, m + 11),
					  12);
			EXPECT_NEAR(m[3], -(float)f, 1e-3) << names[f];
		}
	}

	// An unreadable file is reported, its place taken by the next one, and
	// the run fails.
	keytest::TempDir dir;
	std::vector<std::string> names = {"r", "missing", "s"};
	writeBinKeys(grid(12), "r");
	writeBinKeys(shifted(grid(12), 2, 0, 0), "s");
	std::vector<char *> pc = namesOf(names);
	// The batch has room for one file beside the reference. The missing file does not use up that
	// room, so s is still aligned, while the result stays -1.
	std::string sOut = captured([&] { EXPECT_EQ(matchAllToOneFiles(3, pc.data(), 2), -1); });
	EXPECT_NE(sOut.find("Reading file 1: missing...Error: could not open feature file 1: missing\n"),
			  std::string::npos)
		<< sOut;
	EXPECT_TRUE(keytest::fileExists("s.trans.txt"));
	// A batch of 1 would hold the reference alone, so the call fails before it reads a file.
	sOut = captured([&] { EXPECT_EQ(matchAllToOneFiles(3, pc.data(), 1), -1); });
	EXPECT_EQ(sOut.find("Reading file"), std::string::npos);

	// Without the reference nothing is matched: no later file takes its
	// place.
	std::vector<std::string> noRef = {"missing", "r", "s"};
	pc = namesOf(noRef);
	// The matrix left by the earlier run has to go first, or the check that none is written would
	// fail on the old file.
	ASSERT_EQ(remove("s.trans.txt"), 0);
	sOut = captured([&] { EXPECT_EQ(matchAllToOneFiles(3, pc.data(), 2), -1); });
	// The total of 24 is 12 features each from r and s: the later files are read and counted
	// although the reference failed.
	EXPECT_NE(sOut.find("Reading file 2: s...feats: 12, total: 24\n"
						"Error: reference feature file missing could not be read: no file can be aligned to it.\n"),
			  std::string::npos)
		<< sOut;
	EXPECT_FALSE(keytest::fileExists("s.trans.txt"));
}

// A deformation volume of three frames saying image 2 = image 1 + (3, 0, 0).
void writeShiftDeformation(const char *pcName, int X, int Y, int Z)
{
	std::vector<float> def(3 * X * Y * Z);
	for (int z = 0; z < Z; z++)
		for (int y = 0; y < Y; y++)
			for (int x = 0; x < X; x++)
			{
				// x runs fastest, and the three components lie one whole volume apart. With 32
				// voxels a side, voxel (1, 0, 0) has i = 1: its target x of 4 goes to def[1], its
				// y to def[32769] and its z to def[65537].
				size_t i = x + X * (y + (size_t)Y * z);
				def[i] = x + 3.0f;
				def[i + X * Y * Z] = (float)y;
				def[i + 2 * X * Y * Z] = (float)z;
			}
	keytest::writeNifti<float>(pcName, DT_FLOAT32, X, Y, Z, def.data(), 1, 1, 1, 3);
}

TEST(KeyweaveModes, MainKeywarp)
{
	keytest::TempDir dir;
	writeShiftDeformation("def.nii", 32, 32, 32);
	std::vector<float> vol(32 * 32 * 32);
	for (size_t i = 0; i < vol.size(); i++)
		vol[i] = (float)(i % 29);
	keytest::writeNifti<float>("one.nii", DT_FLOAT32, 32, 32, 32, vol.data());
	keytest::writeNifti<float>("two.nii", DT_FLOAT32, 32, 32, 32, vol.data());
	std::vector<Feature3DInfo> keys = {kwtest::feature(8.5f, 8.5f, 8.5f, 2, 1), kwtest::feature(20.5f, 8.5f, 8.5f, 2, 2),
									   kwtest::feature(8.5f, 20.5f, 16.5f, 2, 3)};
	writeKeys(keys, "one.key");
	// The same shift of 3 along x that the deformation volume describes, so the matches agree with
	// it and are confirmed.
	writeKeys(shifted(keys, 3, 0, 0), "two.key");

	struct Case
	{
		std::vector<std::string> args;
		int result;
		// Text that must occur somewhere in the output. File numbers in it are argv positions:
		// absent.key is number 4 after the program name, -d, def.nii and one.key.
		const char *message;
	} cases[] = {
		{{"one.key"}, -1, "Usage: keyweave <input keys 1> <input keys 2> <input deformation 1->2 \n"},
		{{"one.key", "two.key"}, -1, "Error: could not read input file: \n"},
		{{"one.key", "two.key", "-d"}, -1, "Error: could not read input file: \n"},
		{{"-m", "-d"}, -1, "Error: could not read input file: \n"},
		{{"-d", "absent.nii", "one.key", "two.key"}, -1, "Error: could not read input file: absent.nii\n"},
		{{"-x", "one.key", "two.key"}, -1, "Error: unknown command line argument: -x\n"},
		{{"-d", "def.nii", "one.key"}, -1, "Error: two feature files are needed, 1 given.\n"},
		{{"-d", "def.nii", "one.key", "absent.key"}, -1,
		 "Error: could not open feature file 4: absent.key (no such file or directory)\n"},
		{{"-M", "-D", "def.nii", "one.key", "two.key"}, 1, ""},
	};
	for (const Case &c : cases)
	{
		// Old content is planted for every case, to show that a run with more than one argument
		// clears the report even when it fails later. The usage case is exempt from that check.
		keytest::writeFile("report.txt", "old");
		std::vector<std::string> args = {"keyweave"};
		args.insert(args.end(), c.args.begin(), c.args.end());
		std::vector<char *> argv = namesOf(args);
		std::string sOut = captured([&] { EXPECT_EQ(main_keywarp((int)argv.size(), argv.data()), c.result); });
		EXPECT_NE(sOut.find(c.message), std::string::npos) << keytest::joined(c.args) << "\n" << sOut;
		if (c.args.size() > 1)
		{
			EXPECT_EQ(keytest::readFile("report.txt"), "") << keytest::joined(c.args);
		}
	}
	// The confirmed matches were painted from both volumes.
	EXPECT_EQ(system("ls feat_002_mod0000_img0000_3_x*.pgm feat_002_mod0000_img0000_2_x*.pgm >/dev/null 2>&1"), 0);
}

TEST(KeyweaveModes, FlipPeakInvertsMaximaInPlace)
{
	std::vector<Feature3DInfo> minima = grid(5);
	for (Feature3DInfo &f : minima)
		f.info &= ~INFO_FLAG_MIN0MAX1;
	std::vector<Feature3DInfo> v = minima;
	EXPECT_EQ(msExpandMultiModalFlipPeak(v), 0);
	ASSERT_EQ(v.size(), minima.size());
	EXPECT_EQ(memcmp(v.data(), minima.data(), v.size() * sizeof(Feature3DInfo)), 0);

	v[1].info |= INFO_FLAG_MIN0MAX1;
	v[3].info |= INFO_FLAG_MIN0MAX1;
	// The copy is taken after the flags are set and before the call, so it differs from the input
	// just by the two inversions made here. The unchanged size shows that no features are added.
	std::vector<Feature3DInfo> expected = v;
	msInvertedIntensity(expected[1]);
	msInvertedIntensity(expected[3]);
	EXPECT_EQ(msExpandMultiModalFlipPeak(v), 2);
	ASSERT_EQ(v.size(), expected.size());
	EXPECT_EQ(memcmp(v.data(), expected.data(), v.size() * sizeof(Feature3DInfo)), 0);
}

// Features that are no re-oriented copies (the labelled readers drop those).
std::vector<Feature3DInfo> plain(std::vector<Feature3DInfo> v)
{
	for (Feature3DInfo &f : v)
		f.info &= ~INFO_FLAG_REORIENT;
	return v;
}

TEST(KeyweaveModes, LabelledListsAndBunchVotes)
{
	keytest::TempDir dir;
	writeBinKeys(plain(grid(6, 1)), "a.key");
	writeBinKeys(plain(grid(4, 2)), "b.key");
	// Two good entries around a line without a tab and a file that does not exist. Skipped lines
	// leave no gap: b.key, on the fourth line, becomes list 1 with label -2.
	std::string sList = "a.key\t7\nno tab here\nabsent.key\t3\nb.key\t-2\n";
	keytest::writeFile("list.txt", sList);

	std::vector<std::vector<Feature3DInfo>> lists;
	std::vector<int> labels;
	// absent.key is said and skipped: 0, the others read.
	std::string sOut = captured([&] { EXPECT_EQ(readFeatsLabels("list.txt", lists, labels), 0); });
	EXPECT_NE(sOut.find("absent.key"), std::string::npos) << sOut;
	ASSERT_EQ(lists.size(), 2u);
	EXPECT_EQ(lists[0].size(), 6u);
	EXPECT_EQ(lists[1].size(), 4u);
	EXPECT_EQ(labels, (std::vector<int>{7, -2}));

	std::vector<Feature3DInfo> flat;
	std::vector<int> fileOf;
	labels.clear();
	captured([&] { EXPECT_EQ(readFeatsLabels("list.txt", flat, fileOf, labels), 0); });
	EXPECT_EQ(flat.size(), 10u);
	// One entry per feature, counting the files that were read, whereas labels has one entry per
	// file; a feature's label is therefore labels[fileOf[i]].
	EXPECT_EQ(fileOf, (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
	EXPECT_EQ(labels, (std::vector<int>{7, -2}));

	EXPECT_EQ(readFeatsLabels("absent.txt", lists, labels), -1);

	// 150 entries: the lists form keeps 101, the flat form all.
	std::string sLong;
	for (int i = 0; i < 150; i++)
		sLong += "b.key\t" + std::to_string(i) + "\n";
	keytest::writeFile("long.txt", sLong);
	lists.clear();
	labels.clear();
	// Cutting the list off at 101 entries does not count as a failure: the result is 1, and the
	// last label kept is 100.
	EXPECT_EQ(readFeatsLabels("long.txt", lists, labels), 1);
	EXPECT_EQ(lists.size(), 101u);
	EXPECT_EQ(labels.back(), 100);
	flat.clear();
	fileOf.clear();
	labels.clear();
	EXPECT_EQ(readFeatsLabels("long.txt", flat, fileOf, labels), 1);
	EXPECT_EQ(labels.size(), 150u);

	// Bunches: files 0 and 1 against their copies 2 and 3 (and their
	// features compatible with the originals).
	writeBinKeys(plain(grid(6, 1)), "c.key");
	writeBinKeys(plain(shifted(grid(4, 2), 0.25f, 0, 0)), "d.key");
	keytest::writeFile("bunch.txt", "a.key\t10\nb.key\t11\nc.key\t12\nd.key\t13\n");
	EXPECT_EQ(matchBunchToBunch("bunch.txt"), 1);
	// Columns are file, best file and vote share. Files 2 and 3 collect no votes, so their 0
	// beside a share of 0.000000 is no match with file 0; the label file shows that file's label,
	// 10, in the same rows.
	EXPECT_EQ(keytest::readFile("outimages.txt"), "0\t2\t1.000000\n1\t3\t1.000000\n2\t0\t0.000000\n3\t0\t0.000000\n");
	EXPECT_EQ(keytest::readFile("outlabels.txt"),
			  "10\t12\t1.000000\n11\t13\t1.000000\n12\t10\t0.000000\n13\t10\t0.000000\n");
	EXPECT_EQ(matchBunchToBunch("absent.txt"), -1);
	// A file of the list that cannot be read: the others are voted on, and
	// the result says that not all were.
	keytest::writeFile("bunch.txt", "a.key\t10\nb.key\t11\nabsent.key\t9\nc.key\t12\nd.key\t13\n");
	captured([&] { EXPECT_EQ(matchBunchToBunch("bunch.txt"), -1); });
	// Same table as before: indices count the files that were read, so c.key and d.key remain 2
	// and 3 although absent.key stands before them.
	EXPECT_EQ(keytest::readFile("outimages.txt"), "0\t2\t1.000000\n1\t3\t1.000000\n2\t0\t0.000000\n3\t0\t0.000000\n");
}

TEST(KeyweaveModes, TestNearestNeighbours)
{
	keytest::TempDir dir;
	std::string sOut = captured([&] { EXPECT_EQ(test_nn(), -1); });
	EXPECT_NE(sOut.find("Error: could not open feature file: " TEST_NN_FILE1 " (no such file or directory)\n"),
			  std::string::npos)
		<< sOut;
	std::vector<Feature3DInfo> a = grid(3);
	writeKeys(a, TEST_NN_FILE1);
	// The second file holds features 2 and 0 of the first, in that order. The result has a row for
	// each of its features, naming the nearest one in the first file: 0 goes to 2, and 1 goes to
	// 0.
	writeKeys({a[2], a[0]}, TEST_NN_FILE2);
	EXPECT_EQ(test_nn(), 1);
	EXPECT_EQ(keytest::readFile("result.txt"), "0\t2\t0.000000\n1\t0\t0.000000\n");
}

TEST(KeyweaveModes, BodyFeatures)
{
	keytest::TempDir dir;
	std::vector<Feature3DInfo> v = grid(3383);
	struct Case
	{
		const char *name;
		int count;
		const char *message;
	} cases[] = {
		{0, 3384, "Error: no feature file named"},
		{"body.key", 3383, "Error: 3383 features, more than 3383 are needed."},
		{"body.key", 3384, "Error: could not read a volume for body.key (.hdr, .nii)"},
	};
	for (const Case &c : cases)
	{
		// Grows with copies of v[0] or shrinks to the case's count. The last case leaves 3384
		// features, which the assignment to v[3383] after the loop depends on.
		v.resize(c.count, v[0]);
		std::string sOut = captured([&] { EXPECT_EQ(output_body_feats(v, c.name), -1); });
		EXPECT_NE(sOut.find(c.message), std::string::npos) << sOut;
	}
	std::vector<float> vol(32 * 32 * 32, 1.0f);
	keytest::writeNifti<float>("body.nii", DT_FLOAT32, 32, 32, 32, vol.data());
	// The three fixed indices that get painted. All receive a feature inside the 32-voxel volume,
	// and the index returns in the image name after mod.
	v[1062] = v[2131] = v[3383] = kwtest::feature(10.5f, 12.5f, 14.5f, 2, 3);
	EXPECT_EQ(output_body_feats(v, "body.key"), 1);
	for (const char *pc : {"feat_000_mod1062_x", "feat_001_mod2131_x", "feat_002_mod3383_x"})
		EXPECT_EQ(system((std::string("ls ") + pc + "*.pgm >/dev/null 2>&1").c_str()), 0) << pc;
}

TEST(KeyweaveModes, TwinMatchesCountBothSides)
{
	keytest::TempDir dir;
	// Files 1 and 2 are twins; file 0's twin (15) was not read. A matched
	// feature beyond the 256^3 count volume is skipped.
	std::vector<Feature3DInfo> base = grid(12);
	// At x = 300.5 this feature, and its copy at 302.5, lie outside a volume whose x ends at 255,
	// yet the pair still matches.
	base.push_back(kwtest::feature(300.5f, 10.5f, 10.5f, 2, 99));
	std::vector<std::vector<Feature3DInfo>> lists = {grid(12, 5), base, shifted(base, 2, 0, 0)};
	std::vector<std::string> names = {"f0", "f1", "f2"};
	std::vector<char *> pc = namesOf(names);
	std::string sOut = captured([&] { EXPECT_EQ(twinMatches(pc, lists), 1); });
	EXPECT_NE(sOut.find("File 0: f0: its twin (file 15) was not read: skipped."), std::string::npos) << sOut;
	// 1 -> 2 and 2 -> 1 match 13 features each: 26 times two locations, of
	// which the two beyond the volume are skipped twice.
	EXPECT_NE(sOut.find("matched locations lie outside the 256^3 count volumes: skipped."), std::string::npos)
		<< sOut;
	FEATUREIO fio;
	fioZero(fio);
	ASSERT_EQ(fioRead(fio, "matches_twin"), 1);
	ASSERT_EQ(fio.x, 256);
	double fSum = 0;
	for (size_t i = 0; i < (size_t)256 * 256 * 256; i++)
		fSum += fio.pfVectors[i];
	// 13 matches in two directions with two locations each make 52; the outside pair takes away 2
	// per direction, leaving 48.
	EXPECT_EQ(fSum, 48);
	EXPECT_EQ(fioGetPixel(fio, 10, 10, 10), 2); // list 1 from 1 -> 2, list 2's side of 2 -> 1
	EXPECT_EQ(fioGetPixel(fio, 12, 10, 10), 2);
	fioDelete(fio);
	struct stat st;
	ASSERT_EQ(stat("matches_random.img", &st), 0);
	// The size alone is checked for the random volume: one four-byte value per voxel.
	EXPECT_EQ((size_t)st.st_size, (size_t)256 * 256 * 256 * 4);
}

} // namespace
