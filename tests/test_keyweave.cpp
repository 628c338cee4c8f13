/*
 * Runs the keyweave program on small key files and checks its exit status, its printed text and
 * the files it leaves. A typical test writes generated features as key files in a temporary
 * folder, runs the program there and compares the results with text rebuilt by the helpers at the
 * top, so a change of wording or number format in the program has to be made in those helpers too.
 * Across the tests, status 1 marks a run that completed, even where a file could not be aligned,
 * and 255 one that failed. Shifts put into the input return with the opposite sign in the
 * transform, which maps a later file onto the first.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "keyweave_features.h"
#include "program_roads.h"
#include "test_util.h"
#include "volume_headers.h"

namespace
{

using keytest::fileExists;
using keytest::readFile;
using keytest::runProgram;

// Compared with the whole output, so each character counts, including the space before the newline
// that ends the "Usage:" line.
const char *kUsage = "Volumetric Feature matching v1.1\n"
					 "Determines robust alignment solution mapping coordinates in image 2, 3, ... to image 1.\n"
					 "Usage: keyweave <input keys 1> <input keys 2> ... \n"
					 "  <input keys 1, ...>: input key files, produced from keydrill.\n"
					 "  <output transform>: output text file with linear transform from keys 2 -> keys 1.\n";

// The ASSERT returns from this helper alone: after a failed write the calling test goes on, and
// its later checks fail as well.
void writeKeys(const std::string &name, const std::vector<Feature3DInfo> &v)
{
	ASSERT_EQ(msFeature3DVectorOutputText(v, name.c_str(), -1, 0, 0), 0) << name;
}

// EXPECT rather than ASSERT, because ASSERT needs a function that returns void. After a failed
// read the vector is still returned, so callers check its size before they index it.
std::vector<Feature3DInfo> readKeys(const std::string &name)
{
	std::vector<Feature3DInfo> v;
	EXPECT_EQ(msFeature3DVectorInputText(v, name.c_str(), -1), 0) << name;
	return v;
}

// Message printed when the volume named after a feature file (the names
// tried: its own extension replaced) is not found for a match with inliers.
std::string noVolume(const std::string &key)
{
	// A dot counts as the start of an extension only after the last slash. For "dir.v1/ref" the
	// slash is at 6 and the dot at 3, so the whole name is the stem; for "scan.v2/mov.k3d" the
	// stem is "scan.v2/mov".
	const size_t iSlash = key.rfind('/'), iDot = key.rfind('.');
	const std::string stem = iDot != std::string::npos && (iSlash == std::string::npos || iDot > iSlash)
								 ? key.substr(0, iDot)
								 : key;
	return "Could not read a volume for " + key + " (" + stem + ".hdr, " + stem + ".nii, " + stem +
		   ".nii.gz): no feature images from it.\n";
}

// A text shorter than the prefix compares unequal, so an empty or cut-off file gives false and
// does not throw.
bool startsWith(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The header of a match list, and its rows for pairs k -> match[k] at
// distance 0.
std::string matchList(bool bSecond, const std::string &refName, const std::string &name, const std::vector<int> &match)
{
	int n = 0;
	// An entry below zero means that feature has no partner. Each comparison adds 0 or 1, so a
	// vector of thirty -1 entries yields "# Matches: 0".
	for (int m : match)
		n += m >= 0;
	// Img1 is the reference in both lists; bSecond changes the format line alone.
	std::string s = "# Img1: " + refName + "\n# Img2: " + name + "\n# Matches: " + std::to_string(n) + "\n";
	s += bSecond ? "# Format: Img2 x2 y2 z2 s2 MatchIndexImg1 DistSqr\n"
				 : "# Format: Img1 x1 y1 z1 s1 MatchIndexImg2 DistSqr\n";
	return s;
}

// Rebuilds the rows from the pairs. The list for image 1 gives the reference feature's position
// and the index of its partner in image 2; the list for image 2 gives the partner's position and
// the reference index k. With bSecond every entry of match that is not negative must be a valid
// index into feats, otherwise match must be no longer than ref.
std::string matchRows(bool bSecond, const std::string &file, const std::vector<Feature3DInfo> &ref,
					  const std::vector<Feature3DInfo> &feats, const std::vector<int> &match)
{
	std::string s;
	char buf[512];
	// Numbers the rows written, not the features: a skipped feature uses up no number, so c falls
	// behind k after the first gap.
	int c = 0;
	for (size_t k = 0; k < match.size(); k++)
	{
		if (match[k] < 0)
			continue;
		const Feature3DInfo &f = bSecond ? feats[match[k]] : ref[k];
		// The img tag names the other image, the one the feat index belongs to. The pair 2 -> 2 in
		// third place gives "img2_match0002_feat000002" in the first list and
		// "img1_match0002_feat000002" in the second. snprintf cuts a row at 511 characters, so the
		// file name passed in has to be short.
		snprintf(buf, sizeof(buf), "%s\t%f\t%f\t%f\t%f\timg%d_match%4.4d_feat%6.6d\t%f\n", file.c_str(), f.x, f.y, f.z,
				 f.scale, bSecond ? 1 : 2, c, bSecond ? (int)k : match[k], 0.0);
		s += buf;
		c++;
	}
	return s;
}

// The twelve numbers of a matrix file, after checking its layout.
std::vector<float> readMatrixFile(const std::string &name)
{
	// The text is kept whole beside the stream, because getline drops line ends and the check for
	// the final newline needs them.
	std::string s = readFile(name);
	std::vector<float> v;
	std::istringstream in(s);
	std::string line;
	for (int row = 0; row < 3; row++)
	{
		EXPECT_TRUE(std::getline(in, line)) << name;
		float a[4];
		char tail;
		// The extra %c detects trailing text: four conversions mean the line ends right after the
		// fourth number, while a stray tab, space or carriage return would make it five.
		EXPECT_EQ(sscanf(line.c_str(), "%f\t%f\t%f\t%f%c", a, a + 1, a + 2, a + 3, &tail), 4) << line;
		// Four "%f" fields: six decimals each, separated by single tabs.
		int fields = 0;
		std::istringstream ls(line);
		std::string field;
		while (std::getline(ls, field, '\t'))
		{
			fields++;
			// Counts the characters after the dot: "1.000000" has its dot at 1 and a length of 8,
			// and 8 - 1 - 1 is 6. sscanf alone would accept any number of decimals.
			size_t dot = field.find('.');
			EXPECT_TRUE(dot != std::string::npos && field.size() - dot - 1 == 6) << field;
		}
		EXPECT_EQ(fields, 4) << line;
		// Values are stored row by row, which puts the translation at indexes 3, 7 and 11.
		v.insert(v.end(), a, a + 4);
	}
	EXPECT_TRUE(std::getline(in, line));
	// The last row is compared as text because it has one decimal where the rows above have six.
	// Nothing may follow it.
	EXPECT_EQ(line, "0.0\t0.0\t0.0\t1.0");
	EXPECT_FALSE(std::getline(in, line));
	EXPECT_EQ(s.back(), '\n');
	return v;
}

// Expects no rotation and a scale of 1, with the given translation in the fourth column. The size
// is asserted first, since the loop reads twelve entries.
void expectMatrix(const std::vector<float> &m, float tx, float ty, float tz)
{
	ASSERT_EQ(m.size(), 12u);
	const float expected[12] = {1, 0, 0, tx, 0, 1, 0, ty, 0, 0, 1, tz};
	for (int i = 0; i < 12; i++)
		EXPECT_NEAR(m[i], expected[i], 1e-4) << i;
}

// Pairs feature k with feature k, the expected result where the second file holds the same
// features in the same order.
std::vector<int> identityMatch(int n)
{
	std::vector<int> m(n);
	for (int i = 0; i < n; i++)
		m[i] = i;
	return m;
}

// Fewer than two arguments print the usage text. Otherwise the first option not known is named:
// "-r-" and "-e" are accepted, so the errors name the "-Q" and the bare "-" after them.
TEST(KeyweaveCommandLine, UsageAndUnknownOptions)
{
	keytest::TempDir dir;
	struct Case
	{
		std::vector<std::string> args;
		std::string out;
		bool bTruncates;
	} cases[] = {
		{{}, kUsage, false},
		{{"a.key"}, kUsage, false},
		{{"-x", "a.key", "b.key"}, "Error: unknown command line argument: -x\n", true},
		{{"-e", "-", "a.key"}, "Error: unknown command line argument: -\n", true},
		{{"-r-", "-Q", "a.key"}, "Error: unknown command line argument: -Q\n", true},
	};
	for (const Case &c : cases)
	{
		// Written anew for each case, because a case with a rejected option leaves the file empty.
		keytest::writeFile("report.txt", "old\n");
		keytest::RunResult r = runProgram("keyweave", c.args);
		EXPECT_EQ(r.status, 255);
		EXPECT_EQ(r.out, c.out);
		// The usage cases leave an earlier report alone, while a rejected option is reported after
		// report.txt has been emptied. feature_count.txt does not appear in either case.
		EXPECT_EQ(readFile("report.txt"), c.bTruncates ? "" : "old\n");
		EXPECT_FALSE(fileExists("feature_count.txt"));
	}
}

TEST(Keyweave, FeatureFileAgainstItselfIsTheIdentity)
{
	keytest::TempDir dir;
	std::vector<Feature3DInfo> f = kwtest::grid(40, 5);
	writeKeys("f.key", f);
	// The same name serves as reference and as second file, so the outputs carry the name f.key
	// and the total counts its features twice, 40 and then 80.
	keytest::RunResult r = runProgram("keyweave", {"f.key", "f.key"});
	EXPECT_EQ(r.status, 1);
	// The message about a volume comes twice, once for each side of the match. In the line after
	// it, the last number is the scale.
	EXPECT_EQ(r.out, "Reading file 1: f.key...feats: 40, total: 40\n"
					 "Reading file 2: f.key...feats: 40, total: 80\n" +
						 noVolume("f.key") + noVolume("f.key") + "f.key: inliers 40\t0\t0\t1.000000\n\n");
	std::vector<int> m = identityMatch(40);
	// The header names the images, with the extension changed to img, while the rows carry the
	// name of the key file.
	EXPECT_EQ(readFile("f.key.matches.img1.txt"),
			  matchList(false, "f.img", "f.img", m) + matchRows(false, "f.key", f, f, m));
	EXPECT_EQ(readFile("f.key.matches.img2.txt"),
			  matchList(true, "f.img", "f.img", m) + matchRows(true, "f.key", f, f, m));
	expectMatrix(readMatrixFile("f.key.trans.txt"), 0, 0, 0);
	expectMatrix(readMatrixFile("f.key.trans-inverse.txt"), 0, 0, 0);
}

TEST(Keyweave, ThreeFilesWriteEveryOutput)
{
	keytest::TempDir dir;
	std::vector<Feature3DInfo> ref = kwtest::grid(30, 1);
	std::vector<Feature3DInfo> mov = kwtest::shifted(ref, 10, 0, 0);
	// Three features, one below the four matches an alignment needs.
	std::vector<Feature3DInfo> few(ref.begin() + 4, ref.begin() + 7);
	// Features that are not re-oriented copies are filtered out on reading.
	std::vector<Feature3DInfo> movFile = mov;
	// The extra feature goes into the copy that is written, at index 3, and mov stays as the
	// expected result. If the program kept it, the count would be 31 and the indexes after it
	// would be off by one.
	movFile.insert(movFile.begin() + 3, kwtest::feature(1, 2, 3, 2, 99));
	movFile[3].info = INFO_FLAG_MIN0MAX1;
	writeKeys("ref.key", ref);
	writeKeys("mov.key", movFile);
	writeKeys("few.key", few);

	keytest::RunResult r = runProgram("keyweave", {"ref.key", "mov.key", "few.key"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "Reading file 1: ref.key...feats: 30, total: 30\n"
					 "Reading file 2: mov.key...feats: 30, total: 60\n"
					 "Reading file 3: few.key...feats: 3, total: 63\n" +
						 noVolume("ref.key") + noVolume("mov.key") +
						 "mov.key: inliers 30\t0\t0\t1.000000\n"
						 "few.key: not aligned: 3 candidate matches, at least 4 are needed\n"
						 "\n");
	// One line per file, its place from 0 and its feature count. These add up to the last total
	// printed, 30 + 30 + 3 = 63.
	EXPECT_EQ(readFile("feature_count.txt"), "0\t30\n1\t30\n2\t3\n");

	// report.txt: the aligned file with its scale and translation, then the
	// one that could not be aligned, without a transform.
	std::string report = readFile("report.txt");
	// Keeps the newline, so that first.size() is also where the second line of the report starts.
	std::string first = report.substr(0, report.find('\n') + 1);
	const std::string prefix = "mov.key:\tinliers\t30\t0\t0\t";
	ASSERT_TRUE(startsWith(first, prefix)) << first;
	float s, tx, ty, tz;
	// The fields after the prefix are the scale and the translation. They are estimates, so they
	// are compared with a tolerance, while the counts before them are matched as text.
	ASSERT_EQ(sscanf(first.c_str() + prefix.size(), "%f\t%f\t%f\t%f\n", &s, &tx, &ty, &tz), 4);
	EXPECT_NEAR(s, 1, 1e-6);
	EXPECT_NEAR(tx, -10, 1e-4);
	EXPECT_NEAR(ty, 0, 1e-4);
	EXPECT_NEAR(tz, 0, 1e-4);
	// Compares all the rest of the report, so an additional line would fail here too.
	EXPECT_EQ(report.substr(first.size()), "few.key:\tnot aligned\t3\t0\t0\n");

	std::vector<int> m = identityMatch(30);
	EXPECT_EQ(readFile("mov.key.matches.img1.txt"),
			  matchList(false, "ref.img", "mov.img", m) + matchRows(false, "ref.key", ref, mov, m));
	EXPECT_EQ(readFile("mov.key.matches.img2.txt"),
			  matchList(true, "ref.img", "mov.img", m) + matchRows(true, "mov.key", ref, mov, m));
	// mov.key is the reference moved by +10 in x, so the way back to the reference is -10 and the
	// inverse is +10.
	expectMatrix(readMatrixFile("mov.key.trans.txt"), -10, 0, 0);
	expectMatrix(readMatrixFile("mov.key.trans-inverse.txt"), 10, 0, 0);
	// The update file holds the features after the transform: x was raised by 10 and is lowered by
	// 10 again, so each feature must lie on the reference feature of the same index. Descriptors
	// take no part in the transform and must come back bit for bit.
	std::vector<Feature3DInfo> moved = readKeys("mov.key.update.key");
	ASSERT_EQ(moved.size(), 30u);
	for (size_t k = 0; k < 30; k++)
	{
		EXPECT_NEAR(moved[k].x, ref[k].x, 1e-4);
		EXPECT_NEAR(moved[k].y, ref[k].y, 1e-4);
		EXPECT_NEAR(moved[k].z, ref[k].z, 1e-4);
		EXPECT_NEAR(moved[k].scale, ref[k].scale, 1e-5);
		EXPECT_EQ(memcmp(moved[k].descriptor, ref[k].descriptor, sizeof(ref[k].descriptor)), 0);
	}
	EXPECT_TRUE(startsWith(readFile("mov.key.update.key"), "# keydrill 1.1\nFeatures: 30\n"));

	// The file after the aligned one gets nothing of its transform.
	std::vector<int> none(30, -1);
	// With no pairs the expected file is the header alone, without rows.
	EXPECT_EQ(readFile("few.key.matches.img1.txt"), matchList(false, "ref.img", "few.img", none));
	EXPECT_EQ(readFile("few.key.matches.img2.txt"), matchList(true, "ref.img", "few.img", none));
	EXPECT_EQ(readFile("few.key.trans.txt"), "# not aligned: no transform was estimated for few.key\n");
	EXPECT_EQ(readFile("few.key.trans-inverse.txt"), "# not aligned: no transform was estimated for few.key\n");
	std::string update = readFile("few.key.update.key");
	EXPECT_TRUE(startsWith(update, "# keydrill 1.1\n# not aligned to ref.key: features in their own coordinates\n"
								   "Features: 3\n"))
		<< update;
	std::vector<Feature3DInfo> unmoved = readKeys("few.key.update.key");
	ASSERT_EQ(unmoved.size(), 3u);
	// Exact equality, in contrast to the tolerance used for mov.key: no arithmetic may have
	// touched these coordinates, not even a transform that leaves them nearly the same.
	for (size_t k = 0; k < 3; k++)
		EXPECT_EQ(unmoved[k].x, few[k].x);
}

TEST(Keyweave, UnreadableAndMalformedFilesAreSkipped)
{
	keytest::TempDir dir;
	std::vector<Feature3DInfo> ref = kwtest::grid(20, 2);
	writeKeys("ref.key", ref);
	writeKeys("mov.key", kwtest::shifted(ref, 0, 0, -4));
	// Announces twenty features and ends after two.
	writeKeys("trunc.key", ref);
	std::string t = readFile("trunc.key");
	// Moves past five line ends: the two header lines, the column titles and two features. That is
	// why the message below says the file ends after 2 of its 20 features.
	size_t pos = 0;
	for (int line = 0; line < 5; line++)
		pos = t.find('\n', pos) + 1;
	keytest::writeFile("trunc.key", t.substr(0, pos));
	keytest::writeFile("junk.key", "Features: 12\n\x01\x02 garbage \xff\n");
	// A readable file whose descriptors are not numbers.
	writeKeys("nan.key", ref);
	std::string n = readFile("nan.key"), nanText;
	std::istringstream in(n);
	std::string line;
	for (int i = 0; std::getline(in, line); i++)
	{
		// The first three lines are the header and the column titles; features start at index 3.
		if (i >= 3)
		{
			// Each pass drops the last field of a line that ends in a tab. The search starts at
			// size() - 2 to step over that final tab: "a\tb\tc\t" has length 6, the tab found from
			// 4 is at 3, and "a\tb\t" remains. The 64 descriptor values go this way and as many
			// "nan" fields replace them.
			for (int k = 0; k < 64; k++)
				line = line.substr(0, line.rfind('\t', line.size() - 2) + 1);
			for (int k = 0; k < 64; k++)
				line += "nan\t";
		}
		nanText += line + "\n";
	}
	keytest::writeFile("nan.key", nanText);

	// The readable files are aligned, and the run fails: not every file was.
	keytest::RunResult r =
		runProgram("keyweave", {"ref.key", "missing.key", "trunc.key", "junk.key", "-e", "nan.key", "mov.key"});
	EXPECT_EQ(r.status, 255);
	// Searched for piece by piece, because the lines about matching nan.key are not laid down
	// here. An option after the first feature file is taken as a file name, so "-e" is reported as
	// file 5, which does not exist.
	for (const char *expected : {"Reading file 1: ref.key...feats: 20, total: 20\n",
								 "Reading file 2: missing.key...Error: could not open feature file 2: missing.key "
								 "(no such file or directory)\n",
								 "Reading file 3: trunc.key...Error: could not read feature file 3: trunc.key "
								 "(the file ends after 2 of its 20 features)\n",
								 "Reading file 4: junk.key...Error: could not read feature file 4: junk.key "
								 "(no column-title line)\n",
								 "Reading file 5: -e...Error: could not open feature file 5: -e (no such file or directory)\n",
								 "Reading file 6: nan.key...feats: 20, total: 40\n",
								 "Reading file 7: mov.key...feats: 20, total: 60\n", "mov.key: inliers 20\t0\t0\t1.000000\n"})
		EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
	// Places count from 0 and include the files that failed: nan.key, the sixth name, is 5 and
	// mov.key is 6.
	EXPECT_EQ(readFile("feature_count.txt"), "0\t20\n5\t20\n6\t20\n");
	// Reading decides who gets outputs: nan.key was read, so its match list is written, while the
	// names that could not be opened leave none.
	EXPECT_TRUE(fileExists("nan.key.matches.img1.txt"));
	EXPECT_FALSE(fileExists("missing.key.matches.img1.txt"));
	EXPECT_FALSE(fileExists("-e.matches.img1.txt"));
	expectMatrix(readMatrixFile("mov.key.trans.txt"), 0, 0, 4);
}

// The first operand is the reference: when it cannot be read no later file
// takes its place. Nothing is matched, no output of a later file is written
// (earlier ones stay), report.txt is emptied, feature_count.txt numbers the
// files read by their places (0 is the reference's), and the run fails.
TEST(Keyweave, UnreadableReferenceAlignsNothing)
{
	keytest::TempDir dir;
	std::vector<Feature3DInfo> ref = kwtest::grid(20, 2);
	writeKeys("a.key", ref);
	writeKeys("b.key", kwtest::shifted(ref, 0, 0, -4));
	// Stands for the output of an earlier run; it must keep its text through every case.
	keytest::writeFile("b.key.trans.txt", "earlier\n");
	const std::string kNoRef = "Error: reference feature file nosuch.key could not be read: no file can be "
							   "aligned to it.\n\n";
	// The number in "Reading file" is the place on the command line with options counted, while
	// the counts file leaves options out. After "-m", b.key is file 4 in the messages and 2 in
	// feature_count.txt.
	struct Case
	{
		std::vector<std::string> args;
		std::string out, counts;
	} cases[] = {
		{{"nosuch.key", "a.key", "b.key"},
		 "Reading file 1: nosuch.key...Error: could not open feature file 1: nosuch.key (no such file or directory)\n"
		 "Reading file 2: a.key...feats: 20, total: 20\n"
		 "Reading file 3: b.key...feats: 20, total: 40\n" +
			 kNoRef,
		 "1\t20\n2\t20\n"},
		// -m expands no later file in the reference's place; a later file
		// that cannot be read is said too.
		{{"-m", "nosuch.key", "missing.key", "b.key"},
		 "Reading file 2: nosuch.key...Error: could not open feature file 2: nosuch.key (no such file or directory)\n"
		 "Reading file 3: missing.key...Error: could not open feature file 3: missing.key (no such file or directory)\n"
		 "Reading file 4: b.key...feats: 20, total: 20\n" +
			 kNoRef,
		 "2\t20\n"},
		// A lone operand that cannot be read.
		{{"-e", "nosuch.key"},
		 "Reading file 2: nosuch.key...Error: could not open feature file 2: nosuch.key (no such file or "
		 "directory)\n\n",
		 ""},
	};
	for (const Case &c : cases)
	{
		keytest::writeFile("report.txt", "earlier\n");
		keytest::RunResult r = runProgram("keyweave", c.args);
		EXPECT_EQ(r.status, 255) << keytest::joined(c.args);
		EXPECT_EQ(r.out, c.out) << keytest::joined(c.args);
		EXPECT_EQ(readFile("feature_count.txt"), c.counts) << keytest::joined(c.args);
		EXPECT_EQ(readFile("report.txt"), "") << keytest::joined(c.args);
		EXPECT_EQ(readFile("b.key.trans.txt"), "earlier\n");
		// The exact set of names shows that no match list, matrix or update file was created. The
		// folder is shared by the cases, so a file left by one would also fail those after it.
		EXPECT_EQ(keytest::filesHere(),
				  (std::set<std::string>{"a.key", "b.key", "b.key.trans.txt", "feature_count.txt", "report.txt"}));
	}
}

TEST(Keyweave, ReferenceWithoutTwoFeatures)
{
	keytest::TempDir dir;
	std::vector<Feature3DInfo> ref = kwtest::grid(10, 3);
	writeKeys("one.key", std::vector<Feature3DInfo>(ref.begin(), ref.begin() + 1));
	writeKeys("ref.key", ref);
	writeKeys("mov.key", ref);
	// Both cases end with fewer than two usable reference features, one by the file's own content
	// and one by the "-r-" option, which empties both files.
	struct Case
	{
		std::vector<std::string> args;
		std::string refName, counts;
	} cases[] = {
		{{"one.key", "mov.key"}, "one.key", "0\t1\n1\t10\n"},
		// Every feature is a re-oriented copy: -r- keeps none.
		{{"-r-", "ref.key", "mov.key"}, "ref.key", "0\t0\n1\t0\n"},
	};
	for (const Case &c : cases)
	{
		keytest::RunResult r = runProgram("keyweave", c.args);
		// The files could all be read, so the run counts as completed although nothing was
		// aligned.
		EXPECT_EQ(r.status, 1);
		EXPECT_NE(r.out.find("Error: reference feature file " + c.refName +
							 " has fewer than two features: no file can be aligned to it.\n"
							 "mov.key: not aligned: 0 candidate matches, at least 4 are needed\n\n"),
				  std::string::npos)
			<< r.out;
		EXPECT_EQ(readFile("feature_count.txt"), c.counts);
		EXPECT_EQ(readFile("report.txt"), "mov.key:\tnot aligned\t0\t0\t0\n");
		EXPECT_EQ(readFile("mov.key.trans.txt"), "# not aligned: no transform was estimated for mov.key\n");
	}
}

// A file whose transform would hold NaN or infinity (its features' centre
// overflows) is not aligned, with the same outputs as one with too few
// matches: no matrix, no matches, its features in their own coordinates.
TEST(Keyweave, TransformThatIsNotFiniteIsNotAligned)
{
	keytest::TempDir dir;
	// The value is finite as a float, whose largest is about 3.4e38, so the file can be written
	// and read. Two of them add up to 6.6e38, which a float sum can no longer hold.
	std::vector<Feature3DInfo> ref = kwtest::turned(), far = ref;
	for (Feature3DInfo &f : far)
		f.x = 3.3e38f;
	writeKeys("ref.key", ref);
	writeKeys("far.key", far);
	writeKeys("few.key", std::vector<Feature3DInfo>(ref.begin(), ref.begin() + 3));
	keytest::RunResult r = runProgram("keyweave", {"ref.key", "far.key", "few.key"});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.out.find("far.key: not aligned: no transform agreed with the matches\n"
						 "few.key: not aligned: 3 candidate matches, at least 4 are needed\n\n"),
			  std::string::npos)
		<< r.out;
	// The first number tells the two failures apart: -1 where no transform agreed with the
	// matches, 3 where that many candidates were too few.
	EXPECT_EQ(readFile("report.txt"), "far.key:\tnot aligned\t-1\t0\t0\nfew.key:\tnot aligned\t3\t0\t0\n");
	for (const std::string &name : {std::string("far.key"), std::string("few.key")})
	{
		SCOPED_TRACE(name);
		// Cuts the three letters "key" and adds "img", so "far.key" becomes "far.img".
		const std::string img = name.substr(0, name.size() - 3) + "img";
		const std::vector<int> none(ref.size(), -1);
		EXPECT_EQ(readFile(name + ".matches.img1.txt"), matchList(false, "ref.img", img, none));
		EXPECT_EQ(readFile(name + ".matches.img2.txt"), matchList(true, "ref.img", img, none));
		for (const char *pcMatrix : {".trans.txt", ".trans-inverse.txt"})
			EXPECT_EQ(readFile(name + pcMatrix), "# not aligned: no transform was estimated for " + name + "\n");
		const std::string update = readFile(name + ".update.key");
		EXPECT_NE(update.find("# not aligned to ref.key: features in their own coordinates\n"), std::string::npos);
		EXPECT_EQ(update.find("nan"), std::string::npos);
		// Compared from the "Features:" line on, since the update file has an additional comment
		// line above it. From there the text must equal the input byte for byte.
		EXPECT_EQ(update.substr(update.find("Features:")), readFile(name).substr(readFile(name).find("Features:")));
	}
}

TEST(Keyweave, OptionsOneOperandAndMultiModal)
{
	keytest::TempDir dir;
	std::vector<Feature3DInfo> ref = kwtest::grid(20, 4);
	writeKeys("ref.key", ref);
	writeKeys("mov.key", kwtest::shifted(ref, 3, 3, 3));

	// One feature file is enough once an option stands before it: there are two arguments, so the
	// usage text is not printed. The file is read and counted, and the report stays empty.
	keytest::RunResult r = runProgram("keyweave", {"-E", "ref.key"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "Reading file 2: ref.key...feats: 20, total: 20\n\n");
	EXPECT_EQ(readFile("feature_count.txt"), "0\t20\n");
	EXPECT_EQ(readFile("report.txt"), "");

	// -m adds an inverted copy of every reference feature; the later -r
	// overrides -r-.
	r = runProgram("keyweave", {"-r-", "-m", "-rx", "ref.key", "mov.key"});
	EXPECT_EQ(r.status, 1);
	// The reference doubles from 20 to 40 and mov.key stays at 20. These features are re-oriented
	// copies, which "-r-" would drop, so the counts also show that "-rx" was taken as -r and won.
	EXPECT_EQ(r.out.find("Reading file 4: ref.key...Multi-modal image: ref.key\nfeats: 40, total: 40\n"
						 "Reading file 5: mov.key...feats: 20, total: 60\n"),
			  0u)
		<< r.out;
	EXPECT_NE(r.out.find("mov.key: inliers 20\t0\t0\t1.000000\n"), std::string::npos) << r.out;
	EXPECT_EQ(readFile("feature_count.txt"), "0\t40\n1\t20\n");
	expectMatrix(readMatrixFile("mov.key.trans.txt"), -3, -3, -3);
}

TEST(Keyweave, OutputsThatCannotBeWrittenFailTheRun)
{
	keytest::TempDir dir;
	std::vector<Feature3DInfo> ref = kwtest::grid(12, 6);
	writeKeys("ref.key", ref);
	writeKeys("mov.key", ref);
	// Directories in the place of output files: no one can create those.
	ASSERT_EQ(mkdir("report.txt", 0755), 0);
	ASSERT_EQ(mkdir("mov.key.trans.txt", 0755), 0);
	keytest::RunResult r = runProgram("keyweave", {"ref.key", "mov.key"});
	EXPECT_EQ(r.status, 255);
	// Position 0 shows that report.txt is tried before any file is read. The same error comes
	// again after the inliers line, when the result of the match is to be added.
	EXPECT_EQ(r.out.find("Error: could not write file: report.txt\n"), 0u) << r.out;
	EXPECT_NE(r.out.find("Error: could not write file: mov.key.trans.txt\n"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("mov.key: inliers 12\t0\t0\t1.000000\nError: could not write file: report.txt\n"),
			  std::string::npos)
		<< r.out;
	// Everything else is still written.
	expectMatrix(readMatrixFile("mov.key.trans-inverse.txt"), 0, 0, 0);
	EXPECT_EQ(readKeys("mov.key.update.key").size(), 12u);
	EXPECT_EQ(readFile("feature_count.txt"), "0\t12\n1\t12\n");
}

TEST(Keyweave, NamesChangeOnlyTheFileNamesOwnExtension)
{
	keytest::TempDir dir;
	std::vector<Feature3DInfo> ref = kwtest::grid(8, 7);
	ASSERT_EQ(mkdir("dir.v1", 0755), 0);
	// A path far longer than 400 characters.
	std::string longDir = std::string(200, 'd') + ".x";
	// mkdir creates one level at a time. The path is split in two because a single name is
	// commonly limited to 255 bytes: 202 + 1 + 200 gives 403 characters, and "/mov.keys" makes it
	// 412.
	ASSERT_EQ(mkdir(longDir.c_str(), 0755), 0);
	longDir += "/" + std::string(200, 'e');
	ASSERT_EQ(mkdir(longDir.c_str(), 0755), 0);
	writeKeys("dir.v1/ref", ref);
	writeKeys("dir.v1/mov.k", ref);
	writeKeys(longDir + "/mov.keys", ref);
	keytest::RunResult r = runProgram("keyweave", {"dir.v1/ref", "dir.v1/mov.k", longDir + "/mov.keys"});
	EXPECT_EQ(r.status, 1) << r.out;
	// The reference has no extension and keeps its name, since the dot in "dir.v1" belongs to the
	// folder. The one-letter extension "k" becomes "img".
	EXPECT_TRUE(startsWith(readFile("dir.v1/mov.k.matches.img1.txt"), "# Img1: dir.v1/ref\n# Img2: dir.v1/mov.img\n"));
	// Three characters after the dot are replaced and the rest stays, so "keys" turns into "imgs".
	std::string header = "# Img1: dir.v1/ref\n# Img2: " + longDir + "/mov.imgs\n# Matches: 8\n";
	EXPECT_TRUE(startsWith(readFile(longDir + "/mov.keys.matches.img2.txt"), header));
	expectMatrix(readMatrixFile(longDir + "/mov.keys.trans.txt"), 0, 0, 0);
	EXPECT_NE(r.out.find(noVolume("dir.v1/ref")), std::string::npos) << r.out;
	EXPECT_NE(r.out.find(noVolume(longDir + "/mov.keys")), std::string::npos) << r.out;
}

TEST(Keyweave, VolumesAreFoundBesideTheFeatureFiles)
{
	keytest::TempDir dir;
	const std::string volume = "/usr/lib/python3/dist-packages/nibabel/tests/data/anatomical.nii";
	// The test needs this sample volume installed on the machine; without it the test fails here
	// at once.
	ASSERT_TRUE(fileExists(volume));
	ASSERT_EQ(mkdir("scan.v2", 0755), 0);
	keytest::writeFile("scan.v2/ref.nii", readFile(volume));
	keytest::writeFile("scan.v2/mov.nii", readFile(volume));
	std::vector<Feature3DInfo> ref = kwtest::grid(6, 8);
	writeKeys("scan.v2/ref.key", ref);
	writeKeys("scan.v2/mov.k3d", ref);
	keytest::RunResult r = runProgram("keyweave", {"scan.v2/ref.key", "scan.v2/mov.k3d"});
	EXPECT_EQ(r.status, 1);
	// ref.img and mov.img: .hdr fails, .nii is read.
	EXPECT_EQ(r.out.find("Could not read a volume"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("scan.v2/mov.k3d: inliers 6\t0\t0\t1.000000\n"), std::string::npos) << r.out;
	// Two composite feature images per inlier, in the current directory.
	auto image = [&](int k, int side) {
		char buf[128];
		snprintf(buf, sizeof(buf), "feat_%3.3d_mod%4.4d_img%4.4d_%d_x%3.3d_y%3.3d_z%3.3d.pgm", k, k, k, side,
				 (int)ref[k].x, (int)ref[k].y, (int)ref[k].z);
		return std::string(buf);
	};
	for (int k = 0; k < 6; k++)
		for (int side : {2, 3})
			EXPECT_TRUE(startsWith(readFile(image(k, side)), "P5\n")) << image(k, side);

	// An image that cannot be written is reported and fails the run.
	ASSERT_EQ(remove(image(2, 3).c_str()), 0);
	// A directory under the picture's name makes opening it for writing fail, whatever rights the
	// user has.
	ASSERT_EQ(mkdir(image(2, 3).c_str(), 0755), 0);
	r = runProgram("keyweave", {"scan.v2/ref.key", "scan.v2/mov.k3d"});
	EXPECT_EQ(r.status, 255);
	// The message names the file, not its prefix.
	EXPECT_NE(r.out.find("Error: could not write feature image: " + image(2, 3) + "\n"), std::string::npos) << r.out;
	EXPECT_TRUE(fileExists(image(2, 2)));
	EXPECT_TRUE(fileExists("scan.v2/mov.k3d.update.key"));
}

// feature_count.txt numbers each file by its place among the feature files
// (the reference 0, options not counted), whichever file could not be read:
// one missing first, in the middle or last leaves its number out, and the
// files after it keep theirs.
TEST(Keyweave, FeatureCountsNumberFilesByTheirPlace)
{
	keytest::TempDir dir;
	std::vector<Feature3DInfo> ref = kwtest::grid(20, 2);
	writeKeys("a.key", ref);
	writeKeys("b.key", kwtest::shifted(ref, 1, 2, 3));
	writeKeys("c.key", std::vector<Feature3DInfo>(ref.begin(), ref.begin() + 12));
	// The expected report is shortened to the name and the word "inliers" of each line, which is
	// enough to show which files were matched and in what order.
	struct Case
	{
		std::vector<std::string> args;
		std::string counts, report;
	} cases[] = {
		{{"gone.key", "a.key", "b.key", "c.key"}, "1\t20\n2\t20\n3\t12\n", ""},
		{{"a.key", "gone.key", "b.key", "c.key"}, "0\t20\n2\t20\n3\t12\n", "b.key:\tinliers\tc.key:\tinliers\t"},
		{{"a.key", "b.key", "c.key", "gone.key"}, "0\t20\n1\t20\n2\t12\n", "b.key:\tinliers\tc.key:\tinliers\t"},
		{{"-e", "-r", "a.key", "gone.key", "c.key", "gone.key"}, "0\t20\n2\t12\n", "c.key:\tinliers\t"},
	};
	for (const Case &c : cases)
	{
		const std::string what = keytest::joined(c.args);
		keytest::RunResult r = runProgram("keyweave", c.args);
		EXPECT_EQ(r.status, 255) << what;
		EXPECT_NE(r.out.find("Error: could not open feature file "), std::string::npos) << what << r.out;
		EXPECT_EQ(readFile("feature_count.txt"), c.counts) << what;
		// The report's line per matched file, its numbers aside.
		std::string report, line;
		std::istringstream lines(readFile("report.txt"));
		// Keeps each line up to the tab after "inliers", seven letters and the tab making 8.
		// Without that word npos + 8 wraps round to 7, and the seven characters left do not match
		// the expected text.
		while (std::getline(lines, line))
			report += line.substr(0, line.find("inliers") + 8);
		EXPECT_EQ(report, c.report) << what;
	}
}

// A volume found beside a feature file that cannot be read (cut short: an
// interrupted copy) fails the run, and everything else is written as where
// no volume lies beside that file, the pictures of the other volume
// included. The line names the key, the names tried and, with the file it
// is about, the reason; without a volume there the run succeeds.
TEST(Keyweave, VolumeBesideAKeyThatCannotBeRead)
{
	const keytest::roads::Inputs &in = keytest::roads::inputs();
	const std::string m1 = in.volumes.at("m1.nii"), r = in.volumes.at("r.nii");
	// No newline at the end, because a reason may follow on the same line. The text for m2 has
	// one: no case puts a volume beside m2.key, so its line never carries a reason.
	const std::string kNone = "Could not read a volume for m1.key (m1.hdr, m1.nii, m1.nii.gz): no feature images from it.";
	const std::string kRefNone = "Could not read a volume for r.key (r.hdr, r.nii, r.nii.gz): no feature images from it.";
	const std::string kM2None = "Could not read a volume for m2.key (m2.hdr, m2.nii, m2.nii.gz): no feature images from it.\n";
	struct Case
	{
		const char *what;
		std::map<std::string, std::string> volumes; // beside the keys; "z:" before a name: compressed
		int iStatus;
		std::string line; // said at each match of the file
		// A line about the reference is said twice, once for each of the two files matched to it;
		// a line about m1 is said once.
		int nTimes;
		const char *pcSide; // the pictures painted: "_2_" the reference's, "_3_" m1's
	} cases[] = {
		{"no volume of m1", {{"r.nii", r}}, 1, kNone + "\n", 1, "_2_"},
		{"m1.nii cut short", {{"r.nii", r}, {"m1.nii", m1.substr(0, m1.size() - 1000)}}, 255,
		 kNone + " (m1.nii: its data is cut short)\n", 1, "_2_"},
		{"m1.nii.gz cut short", {{"r.nii", r}, {"z:m1.nii.gz", m1.substr(0, m1.size() / 2)}}, 255,
		 kNone + " (m1.nii.gz: its data is cut short)\n", 1, "_2_"},
		{"no volume of the reference", {{"m1.nii", m1}}, 1, kRefNone + "\n", 2, "_3_"},
		{"the reference's r.nii cut short", {{"r.nii", r.substr(0, 400)}, {"m1.nii", m1}}, 255,
		 kRefNone + " (r.nii: its data is cut short)\n", 2, "_3_"},
	};
	// The first case of each side is stored and the later ones are compared with it. The cases
	// without a damaged volume come first, so they set the standard.
	std::map<std::string, std::map<std::string, std::string>> written; // by the pictures painted
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		keytest::TempDir dir;
		for (const auto &k : in.keys)
			keytest::writeFile(k.first, k.second);
		for (const auto &v : c.volumes)
			if (v.first.compare(0, 2, "z:") == 0)
				keytest::headers::writeCompressed(v.first.substr(2), v.second);
			else
				keytest::writeFile(v.first, v.second);
		// Taken before the run, so that the inputs, which differ between cases, can be left out of
		// the comparison.
		const std::set<std::string> inputs = keytest::filesHere();
		keytest::RunResult run = runProgram("keyweave", {"r.key", "m1.key", "m2.key"});
		EXPECT_EQ(run.status, c.iStatus) << run.out;
		EXPECT_EQ(keytest::countOf(run.out, c.line), c.nTimes) << run.out;
		EXPECT_EQ(keytest::countOf(run.out, kM2None), 1) << run.out;
		// One more than the case's own lines, for m2. This rules out a further message, such as
		// one about a volume that was read.
		EXPECT_EQ(keytest::countOf(run.out, "Could not"), c.nTimes + 1) << run.out;
		EXPECT_NE(run.out.find("m1.key: inliers "), std::string::npos) << run.out;
		std::map<std::string, std::string> files;
		for (const auto &f : keytest::roads::filesIn(dir.path()))
			if (!inputs.count(f.first))
				files.insert(f);
		int nPictures = 0;
		for (const auto &f : files)
			if (keytest::roads::isPicture(f.first))
			{
				nPictures++;
				EXPECT_NE(f.first.find(c.pcSide), std::string::npos) << f.first;
				EXPECT_TRUE(keytest::roads::wholePicture(f.second)) << f.first;
			}
		// Without this the checks in the loop would pass on a run that painted nothing.
		EXPECT_GT(nPictures, 0);
		// Each run's files are those of the run with no volume on that side.
		auto earlier = written.find(c.pcSide);
		// Names and contents are compared together, so a volume cut short must change no byte of
		// the match lists, matrices, reports or remaining pictures.
		if (earlier == written.end())
			written[c.pcSide] = files;
		else
			EXPECT_TRUE(files == earlier->second) << keytest::roads::listed(files) << "\n"
												  << keytest::roads::listed(earlier->second);
	}
}

} // namespace
