#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ModelFeature3D.h"
#include "ModelFeature3DLists.h"
#include "MultiScale.h"
#include "held_runs.h"
#include "test_util.h"

using namespace keytest;

namespace
{

const char *USAGE = "modelsmith - learn a model of 3D volumetric features.\n"
                    "Usage: modelsmith.exe <output model name> <features1> <features2> ...\n"
                    "   or  modelsmith.exe <options> <features1> <features2> ...\n"
                    "   where <options> are: \n"
                    "      -n <negative matches>,  default -1 (all)\n"
                    "      -d <hessian threshold>, default 160.0\n"
                    "      -m <model name>,        default \"default_kvt_model_name\" \n";

// A feature that passes the default eigenvalue test, with a shuffled
// descriptor (raw values; the intake ranks them).
Feature3D feature(float x, float y, float z, float scale, unsigned info, std::mt19937 &rng)
{
	Feature3D f;
	f.ZeroData();
	f.x = x;
	f.y = y;
	f.z = z;
	f.scale = scale;
	f.info = info;
	for (int r = 0; r < 3; r++)
		f.orientation[r][r] = 1;
	f.eigenvalues[0] = f.eigenvalues[1] = f.eigenvalues[2] = 1;
	for (int j = 0; j < 64; j++)
		f.descriptor[j] = (float)j * 0.5f;
	std::shuffle(f.descriptor, f.descriptor + 64, rng);
	return f;
}

// Features spread over a volume, unflagged, one per 10 voxels.
std::vector<Feature3D> scene(int n, unsigned seed)
{
	std::mt19937 rng(seed);
	std::vector<Feature3D> v;
	for (int i = 0; i < n; i++)
		v.push_back(feature(10.0f * (i % 7), 10.0f * ((i / 7) % 7), 10.0f * (i / 49), 2.0f + (i % 3), 0, rng));
	return v;
}

void writeText(const std::string &path, const std::vector<Feature3D> &v)
{
	ASSERT_EQ(msFeature3DVectorOutputText<Feature3D>(v, path.c_str(), -1.0f, 0, nullptr), 0);
}

void writeLibrary(const std::string &path, const std::vector<Feature3D> &v)
{
	ASSERT_EQ(msFeature3DVectorOutput(v, path.c_str(), 0), (int)v.size());
}

std::vector<std::string> readingLines(const std::string &out)
{
	std::vector<std::string> v;
	size_t p = 0;
	while ((p = out.find("Reading: ", p)) != std::string::npos)
	{
		size_t e = out.find("...", p);
		v.push_back(out.substr(p + 9, e - p - 9));
		p = e;
	}
	return v;
}

int lineCount(const std::string &s) { return (int)std::count(s.begin(), s.end(), '\n'); }

TEST(ModelsmithRun, UsageAndOptionErrors)
{
	TempDir dir;
	writeText("a.key", scene(3, 1));
	struct Case
	{
		std::vector<std::string> args;
		std::string out;
	} cases[] = {
		{{}, USAGE},
		{{"mymodel"}, USAGE},
		{{"-t", "-d"}, USAGE},          // a value option as the last word
		{{"-t", "-r"}, USAGE},          // options, but no feature file
		{{"-x", "a.key"}, "Error: unknown command line argument: -x\n"},
		{{"-", "a.key"}, "Error: unknown command line argument: -\n"},
		{{"-t", "-Q", "a.key"}, "Error: unknown command line argument: -Q\n"},
		// A value that is not what its option takes, refused before any file
		// is read, however late the option stands.
		{{"-t", "-d", "abc", "a.key"}, "Error: -d takes a number, not: abc\n"},
		{{"-t", "-d", "nan", "a.key"}, "Error: -d takes a number, not: nan\n"},
		{{"-t", "-d", "-inf", "a.key"}, "Error: -d takes a number, not: -inf\n"},
		{{"-t", "-d", "140x", "a.key"}, "Error: -d takes a number, not: 140x\n"},
		{{"-t", "-Dx", "", "a.key"}, "Error: -Dx takes a number, not: \n"},
		{{"-t", "-d", " 5", "a.key"}, "Error: -d takes a number, not:  5\n"},
		{{"-t", "-n", "abc", "a.key"}, "Error: -n takes a whole number, not: abc\n"},
		{{"-t", "-n", "nan", "a.key"}, "Error: -n takes a whole number, not: nan\n"},
		{{"-m", "m", "-n", "2.5", "-t", "a.key"}, "Error: -n takes a whole number, not: 2.5\n"},
		{{"-t", "-N", " 3", "a.key"}, "Error: -N takes a whole number, not:  3\n"},
		{{"-t", "-i", "abc", "a.key"}, "Error: -i takes a range a-b of whole numbers, or a alone, not: abc\n"},
		{{"-t", "-i", "1-", "a.key"}, "Error: -i takes a range a-b of whole numbers, or a alone, not: 1-\n"},
		{{"-t", "-i", "-", "a.key"}, "Error: -i takes a range a-b of whole numbers, or a alone, not: -\n"},
		{{"-t", "-i", "1-x", "a.key"}, "Error: -i takes a range a-b of whole numbers, or a alone, not: 1-x\n"},
		{{"-t", "-i", "1.5-3", "a.key"}, "Error: -i takes a range a-b of whole numbers, or a alone, not: 1.5-3\n"},
		{{"-t", "-i", "1-2-3", "a.key"}, "Error: -i takes a range a-b of whole numbers, or a alone, not: 1-2-3\n"},
		{{"-t", "-i", "0..2", "a.key"}, "Error: -i takes a range a-b of whole numbers, or a alone, not: 0..2\n"},
	};
	for (const Case &c : cases)
	{
		RunResult r = runProgram("modelsmith", c.args);
		EXPECT_EQ(r.status, 255) << joined(c.args);
		EXPECT_EQ(r.out, c.out) << joined(c.args);
		EXPECT_EQ(filesHere(), std::set<std::string>{"a.key"}) << joined(c.args);
	}
}

TEST(ModelsmithRun, OperandSelection)
{
	TempDir dir;
	for (int k = 0; k < 5; k++)
		writeText("f" + std::to_string(k) + ".key", scene(4, 10 + k));
	std::vector<std::string> files;
	for (int k = 0; k < 5; k++)
		files.push_back("f" + std::to_string(k) + ".key");
	struct Case
	{
		std::vector<std::string> options;
		std::vector<std::string> read;
		int iStatus;
	} cases[] = {
		{{"-t", "-i", "1-3"}, {"f1.key", "f2.key"}, 1},
		{{"-t", "-i", "0-99"}, files, 1},
		{{"-t", "-i", "-1-2"}, files, 1},
		{{"-t", "-i", "3"}, {"f3.key", "f4.key"}, 1}, // no end: to the last operand
		{{"-t", "-i", "+1--2"}, {"f1.key", "f2.key", "f3.key", "f4.key"}, 1}, // an end below 0: the last operand
		{{"-T", "-I", "2-4"}, {"f2.key", "f3.key"}, 1},
		{{"-Tx", "-m", "mine"}, files, 1},
		// -r, which keeps none of these features: no model is written.
		{{"-text", "-r-"}, files, 255},
	};
	for (const Case &c : cases)
	{
		std::vector<std::string> args = c.options;
		args.insert(args.end(), files.begin(), files.end());
		RunResult r = runProgram("modelsmith", args);
		EXPECT_EQ(r.status, c.iStatus) << joined(c.options);
		EXPECT_EQ(readingLines(r.out), c.read) << joined(c.options);
	}
	EXPECT_TRUE(fileExists("mine.info"));

	// A range that selects no file reads none: no model of no image.
	std::vector<std::string> args = {"-t", "-m", "none", "-i", "3-1"};
	args.insert(args.end(), files.begin(), files.end());
	RunResult none = runProgram("modelsmith", args);
	EXPECT_EQ(none.status, 255);
	EXPECT_EQ(none.out, "Error: no feature file was read: no model is written.\n");
	EXPECT_FALSE(fileExists("none.info"));

	// Options are not read after a model name: "-t" is a (missing) library
	// file, and the text files are no library files either.
	RunResult r = runProgram("modelsmith", {"mymodel", "f0.key", "-t", "f1.key"});
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(r.out, "Reading: f0.key...Error: could not read input file: f0.key (a text feature file: give -t)\n");
}

// Reads back the model of a run.
void readModel(ModelFeature3D &m, const char *pcName) { ASSERT_EQ(m.Read(pcName), 0); }

TEST(ModelsmithRun, IntakeOfLibraryAndTextFiles)
{
	TempDir dir;
	std::mt19937 rng(3);
	std::vector<Feature3D> v = {
		feature(10, 10, 10, 2, 0x00, rng), feature(20, 10, 10, 2, 0x20, rng), feature(30, 10, 10, 2, 0x30, rng),
		feature(40, 10, 10, 2, 0x10, rng), feature(50, 10, 10, 2, 0x00, rng),
	};
	v[4].eigenvalues[0] = 10; // fails the default eigenvalue test (1400 < 1728)
	writeLibrary("a.lib", v);
	writeText("a.key", v);
	writeText("b.key", {v[1]}); // nothing kept without -r

	for (int bText = 0; bText < 2; bText++)
		for (int bReoriented = 0; bReoriented < 2; bReoriented++)
		{
			std::vector<std::string> args = {"-m", "m"};
			if (bText)
				args.push_back("-t");
			if (bReoriented)
				args.push_back("-r");
			args.push_back(bText ? "a.key" : "a.lib");
			if (bText)
			{
				args.push_back("missing.key");
				args.push_back("b.key");
			}
			// The model of the files read is written; a file that could not
			// be read fails the run.
			RunResult r = runProgram("modelsmith", args);
			ASSERT_EQ(r.status, bText ? 255 : 1);
			ModelFeature3D m;
			readModel(m, "m");
			std::vector<unsigned> flags;
			for (const Feature3DInfo &f : m.vecFeats)
				flags.push_back(f.info);
			std::vector<unsigned> want = bReoriented ? std::vector<unsigned>{0x20, 0x30} : std::vector<unsigned>{0x00, 0x10};
			if (bText && bReoriented)
				want.push_back(0x20); // b.key's only feature
			EXPECT_EQ(flags, want);
			for (const Feature3DInfo &f : m.vecFeats)
			{
				std::vector<float> ranks(f.descriptor, f.descriptor + 64);
				std::sort(ranks.begin(), ranks.end());
				for (int j = 0; j < 64; j++)
					ASSERT_EQ(ranks[j], (float)j);
			}
			if (bText)
			{
				// The unreadable file is skipped with a warning and leaves no
				// image; b.key is image 1 even when none of its features is kept.
				EXPECT_NE(r.out.find("Reading: missing.key...Warning: could not open feature file, skipped: "
				                     "missing.key (no such file or directory)\nReading: b.key...Features: "),
				          std::string::npos);
				ASSERT_EQ(m.vecImgName.size(), 2u);
				EXPECT_STREQ(m.vecImgName[1], "b.key");
				EXPECT_EQ(m.vecFeatImg.back(), bReoriented ? 1 : 0);
				EXPECT_NE(r.out.find(bReoriented ? "Reading: b.key...Features: 1\n" : "Reading: b.key...Features: 0\n"),
				          std::string::npos);
			}
			else
				EXPECT_NE(r.out.find("Reading: a.lib...Features: 2\n"), std::string::npos);
		}

	// -d -1 lets every feature through the readers' eigenvalue test.
	RunResult r = runProgram("modelsmith", {"-d", "-1", "-m", "m", "a.lib"});
	ASSERT_EQ(r.status, 1);
	EXPECT_NE(r.out.find("Features: 3\n"), std::string::npos);

	// A text file announcing far more features than it holds is refused
	// without reserving room for the announced count.
	std::string text = readFile("a.key");
	size_t p = text.find("Features: 5");
	ASSERT_NE(p, std::string::npos);
	writeFile("lying.key", text.replace(p, 11, "Features: 2000000000"));
	r = runProgram("modelsmith", {"-t", "-m", "m", "lying.key", "a.key"});
	ASSERT_EQ(r.status, 255);
	EXPECT_NE(r.out.find("Reading: lying.key...Warning: could not read feature file, skipped: lying.key "
	                     "(the file ends after 5 of its 2000000000 features)\n"),
	          std::string::npos);

	// A library file that yields no feature ends the run.
	writeLibrary("empty.lib", {});
	r = runProgram("modelsmith", {"-m", "m", "a.lib", "empty.lib"});
	EXPECT_EQ(r.status, 255);
	EXPECT_NE(r.out.find("Reading: empty.lib...Error: could not read input file: empty.lib (no features)\n"),
	          std::string::npos);
}

// A run that reads no feature file writes nothing: no model and no report,
// the earlier files of those names as they were.
TEST(ModelsmithRun, NoFileReadWritesNoModel)
{
	TempDir dir;
	const std::vector<std::string> outputs = {"c.info", "c.data", "c.images", "c.Top1000.txt", "list_counts.txt",
											  "list_counts_after_valid.txt", "list_counts_feat-to-subject.txt",
											  "list_counts_write-commands.txt", "_out_feat000.txt"};
	for (const std::string &name : outputs)
		writeFile(name, "earlier\n");
	RunResult r = runProgram("modelsmith", {"-t", "-m", "c", "nosuch1.key", "nosuch2.key"});
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(r.out, "Reading: nosuch1.key...Warning: could not open feature file, skipped: nosuch1.key "
					 "(no such file or directory)\n"
					 "Reading: nosuch2.key...Warning: could not open feature file, skipped: nosuch2.key "
					 "(no such file or directory)\n"
					 "Error: no feature file was read: no model is written.\n");
	for (const std::string &name : outputs)
		EXPECT_EQ(readFile(name), "earlier\n") << name;
	EXPECT_EQ(filesHere().size(), outputs.size());
}

TEST(ModelsmithRun, DamagedDescriptorsStillRank)
{
	TempDir dir;
	std::mt19937 rng(4);
	std::vector<Feature3D> v = {feature(10, 10, 10, 2, 0, rng)};
	v[0].descriptor[5] = NAN;
	v[0].descriptor[9] = INFINITY;
	v[0].descriptor[20] = -1e38f;
	writeLibrary("a.lib", v);
	RunResult r = runProgram("modelsmith", {"-m", "m", "a.lib"});
	ASSERT_EQ(r.status, 1);
	ModelFeature3D m;
	readModel(m, "m");
	ASSERT_EQ(m.vecFeats.size(), 1u);
	const float *d = m.vecFeats[0].descriptor;
	EXPECT_EQ(d[5], 63.0f);
	EXPECT_EQ(d[9], 62.0f);
	EXPECT_EQ(d[20], 0.0f);
	std::vector<float> ranks(d, d + 64);
	std::sort(ranks.begin(), ranks.end());
	for (int j = 0; j < 64; j++)
		EXPECT_EQ(ranks[j], (float)j);
}

std::string outputs(const std::string &model)
{
	std::string s;
	for (const char *f : {"list_counts.txt", "list_counts_after_valid.txt", "list_counts_feat-to-subject.txt",
	                      "list_counts_write-commands.txt"})
		s += readFile(f) + "|";
	for (const char *suffix : {".info", ".data", ".images", ".Top1000.txt"})
		s += readFile(model + suffix) + "|";
	return s;
}

// The same feature file twice: every kept feature of the first copy finds
// its twin in the second image and becomes a model feature.
TEST(ModelsmithRun, SameFileTwiceAndReports)
{
	TempDir dir;
	std::vector<Feature3D> v = scene(60, 5);
	std::mt19937 rng(8);
	v.push_back(feature(5, 5, 5, 2, 0x20, rng)); // dropped by the keep rule
	writeText("scan a.key", v);
	writeText("b.key", v);
	RunResult r = runProgram("modelsmith", {"-t", "-m", "twice", "scan a.key", "b.key"});
	ASSERT_EQ(r.status, 1);
	EXPECT_NE(r.out.find("Reading: scan a.key...Features: 60\nReading: b.key...Features: 60\n"), std::string::npos);
	EXPECT_NE(r.out.find("Feature 0 of 119\n"), std::string::npos);
	EXPECT_NE(r.out.find("Feature 119 of 119\nSetting appearance thresholds ... \nMin Likelihood Ratio = 1.100000\n"
	                     "Min Matches = 1\n"),
	          std::string::npos);

	ModelFeature3D m;
	readModel(m, "twice");
	ASSERT_EQ(m.vecFeats.size(), 120u);
	std::vector<int> order = m.vecOrderToFeat;
	std::sort(order.begin(), order.end());
	std::vector<int> first(60);
	for (int i = 0; i < 60; i++)
		first[i] = i;
	EXPECT_EQ(order, first);
	for (int i = 0; i < 60; i++)
	{
		EXPECT_EQ(m.vecFeatValid[i], 1);
		EXPECT_EQ(m.vecFeatValid[60 + i], 0);
	}

	// list_counts.txt: one list length per feature.
	std::string lc = readFile("list_counts.txt");
	EXPECT_EQ(lineCount(lc), 120);
	for (int i = 0; i < 120; i++)
		EXPECT_GE(m.vecFeatInfoCount[i], 2);
	std::string want;
	for (int i = 0; i < 120; i++)
		want += std::to_string(m.vecFeatInfoCount[i]) + "\n";
	EXPECT_EQ(lc, want);

	// After validity: length, within, images; each feature and its twin.
	std::string av = readFile("list_counts_after_valid.txt");
	want.clear();
	for (int f : m.vecOrderToFeat)
		want += std::to_string(m.vecFeatInfoCount[f]) + "\t2\t2\n";
	EXPECT_EQ(av, want);

	std::string fs = readFile("list_counts_feat-to-subject.txt");
	want = "\tscan a.key\tb.key\n";
	for (int k = 0; k < 60; k++)
		want += "\t1\t1\n";
	EXPECT_EQ(fs, want);

	std::string wc = readFile("list_counts_write-commands.txt");
	EXPECT_EQ(lineCount(wc), 60);
	EXPECT_EQ(wc.substr(0, wc.find('\n') + 1),
	          "keypeek.ubu\t'scan a.key'\t_out_feat000.txt\t_out_feat000\n"); // quoted for the shell
	char buf[128];
	const Feature3DInfo &f0 = m.vecFeats[m.vecOrderToFeat[0]];
	snprintf(buf, sizeof(buf), "%f\t%f\t%f\t%f\n", f0.x, f0.y, f0.z, f0.scale);
	EXPECT_EQ(readFile("_out_feat000.txt"), buf);
	EXPECT_TRUE(fileExists("_out_feat059.txt"));
	EXPECT_FALSE(fileExists("_out_feat060.txt"));

	std::vector<Feature3DInfo> top;
	ASSERT_EQ(msFeature3DVectorInputText<Feature3DInfo>(top, "twice.Top1000.txt", -1.0f), 0);
	ASSERT_EQ(top.size(), 60u);
	EXPECT_EQ(top[0].x, f0.x);
	EXPECT_EQ(memcmp(top[0].descriptor, f0.descriptor, sizeof(f0.descriptor)), 0); // ranks written as bytes

	// Identical inputs, identical outputs.
	std::string s1 = outputs("twice");
	ASSERT_EQ(runProgram("modelsmith", {"-t", "-m", "twice", "scan a.key", "b.key"}).status, 1);
	EXPECT_EQ(outputs("twice"), s1);
}

// A run whose files keep no feature builds no model: a model of no feature
// is refused as one of no file is, and the earlier model set and reports
// stay as they were. Without -r over features that are all re-oriented
// (keyweave's update files hold only those), and with a threshold that
// lets none pass: 0, or 27 and below for features whose three eigenvalues
// are equal (the ratio the test takes is 27 then; 28 keeps them all).
TEST(ModelsmithRun, ModelOfNoFeatureIsNotWritten)
{
	TempDir dir;
	std::mt19937 rng(9);
	writeText("r.key", {feature(1, 2, 3, 2, 0x20, rng), feature(11, 2, 3, 2, 0x30, rng)});
	writeText("a.key", scene(6, 2));
	const std::vector<std::string> outputs = {"c.info", "c.data", "c.images", "c.Top1000.txt", "list_counts.txt",
											  "list_counts_after_valid.txt", "list_counts_feat-to-subject.txt",
											  "list_counts_write-commands.txt", "_out_feat000.txt"};
	for (const std::string &name : outputs)
		writeFile(name, "earlier\n");
	const std::set<std::string> before = filesHere();
	const std::string kNone = "Error: no feature of the files read was kept: no model is written.\n";
	struct Case
	{
		std::vector<std::string> args;
		std::string out;
	} cases[] = {
		{{"-t", "-m", "c", "r.key", "r.key"}, "Reading: r.key...Features: 0\nReading: r.key...Features: 0\n" + kNone},
		{{"-t", "-r", "-m", "c", "a.key"}, "Reading: a.key...Features: 0\n" + kNone},
		{{"-t", "-d", "0", "-m", "c", "a.key", "a.key"}, "Reading: a.key...Features: 0\nReading: a.key...Features: 0\n" + kNone},
		{{"-t", "-d", "5", "-m", "c", "a.key"}, "Reading: a.key...Features: 0\n" + kNone},
		{{"-t", "-d", "27", "-m", "c", "a.key"}, "Reading: a.key...Features: 0\n" + kNone},
		// A file that cannot be read is said as ever.
		{{"-t", "-r", "-m", "c", "gone.key", "a.key"},
		 "Reading: gone.key...Warning: could not open feature file, skipped: gone.key (no such file or directory)\nReading: a.key...Features: 0\n" +
			 kNone},
	};
	for (const Case &c : cases)
	{
		RunResult r = runProgram("modelsmith", c.args);
		EXPECT_EQ(r.status, 255) << joined(c.args);
		EXPECT_EQ(r.out, c.out) << joined(c.args);
		for (const std::string &name : outputs)
			EXPECT_EQ(readFile(name), "earlier\n") << joined(c.args) << name;
		EXPECT_EQ(filesHere(), before) << joined(c.args);
	}
	// The threshold just above keeps every feature of a.key.
	RunResult r = runProgram("modelsmith", {"-t", "-d", "28", "-m", "c", "a.key", "a.key"});
	EXPECT_EQ(r.status, 1) << r.out;
	EXPECT_NE(r.out.find("Reading: a.key...Features: 6\nReading: a.key...Features: 6\n"), std::string::npos) << r.out;
	EXPECT_NE(readFile("c.images"), "earlier\n");
}

// Two subjects, whose model has features to report.
void writeSubjects(const std::string &strDir)
{
	writeText(strDir + "/a.key", scene(40, 5));
	writeText(strDir + "/b.key", scene(40, 5));
}

const std::vector<std::string> kModelRun = {"-t", "-m", "cohort", "a.key", "b.key"};

// Where a run is held, by a FIFO at the name: its first point file, after
// its model and its other reports but the command file.
const char *const kPointsHeld = "_out_feat000.txt";

// The run alone in a folder of its own: its outcome, and the folder's files.
Outcome modelAlone(std::map<std::string, std::string> &files)
{
	TempDir alone;
	writeSubjects(alone.path());
	RunLimits limits;
	limits.bStreamsApart = true;
	const Outcome o = runIn(alone.path(), binPath("modelsmith"), kModelRun, limits);
	EXPECT_TRUE(o.bExited && o.iStatus == 1) << describe(o) << "\n" << o.out;
	files = contentsOf(alone.path());
	// No file of the hold, nor any other hidden one: the folders compared
	// with this one hold none either.
	for (const auto &f : files)
		EXPECT_NE(f.first[0], '.') << f.first;
	return o;
}

// Held at kPointsHeld: its table of features per subject is in place.
bool modelHeld(BackgroundRun &run, const std::string &strDir, const std::string &strTable)
{
	const bool bHeld =
		run.waitUntil([&] { return readFile(strDir + "/list_counts_feat-to-subject.txt") == strTable; });
	EXPECT_TRUE(bHeld) << "the first run did not reach its point files";
	return bHeld;
}

// modelsmith's reports (list_counts*.txt, _out_feat*.txt) are the folder's:
// a second modelsmith, and a keyweave, started while a first modelsmith is
// held among its reports are refused before they read or write anything,
// and leave the folder as it is; the first then ends as a run alone.
TEST(ModelsmithFolder, SecondRunWhileOneWritesIsRefused)
{
	std::map<std::string, std::string> alone;
	const Outcome oAlone = modelAlone(alone);
	ASSERT_NE(alone[kPointsHeld], "");
	TempDir shared;
	writeSubjects(shared.path());
	ASSERT_EQ(mkfifo(shared.file(kPointsHeld).c_str(), 0600), 0);
	BackgroundRun first(shared.path(), binPath("modelsmith"), kModelRun);
	ASSERT_TRUE(modelHeld(first, shared.path(), alone["list_counts_feat-to-subject.txt"]));
	const std::map<std::string, std::string> midway = contentsOf(shared.path());
	const std::pair<const char *, std::vector<std::string>> seconds[] = {
		{"modelsmith", {"-t", "-m", "other", "a.key", "b.key"}},
		{"modelsmith", {"-t", "-d", "nan", "a.key"}}, // its own slip is said first
		{"keyweave", {"a.key", "b.key"}},
	};
	for (const auto &second : seconds)
	{
		const std::string what = std::string(second.first) + " " + joined(second.second);
		RunLimits limits;
		limits.bStreamsApart = true;
		const Outcome o = runIn(shared.path(), binPath(second.first), second.second, limits);
		EXPECT_TRUE(o.bExited && o.iStatus == 255) << what << describe(o) << "\n" << o.out;
		EXPECT_EQ(o.out, second.second[1] == "-d"
							 ? std::string("Error: -d takes a number, not: nan\n")
							 : "Error: another keyweave or modelsmith run is writing its reports in this folder: " +
								   shared.path() + "\n")
			<< what;
		EXPECT_EQ(o.err, "") << what;
		EXPECT_TRUE(first.running()) << what << ": the runs did not overlap";
		EXPECT_TRUE(contentsOf(shared.path()) == midway) << what << ": the folder changed";
	}
	EXPECT_EQ(drainFifo(shared.file(kPointsHeld), [&] { return !first.running(); }), alone[kPointsHeld]);
	const Outcome o = first.end();
	EXPECT_TRUE(o.bExited && o.iStatus == 1) << describe(o) << "\n" << o.out;
	EXPECT_EQ(o.out, oAlone.out);
	EXPECT_EQ(o.err, "");
	std::map<std::string, std::string> after = contentsOf(shared.path());
	EXPECT_EQ(after[kPointsHeld], "(no file)");
	after[kPointsHeld] = alone[kPointsHeld];
	EXPECT_TRUE(after == alone) << "the files of the run are not those of the run alone";
}

// A modelsmith run ended by SIGKILL among its reports leaves the folder
// free and no file of the hold: the next run there is a run alone.
TEST(ModelsmithFolder, KilledRunLeavesTheFolderFree)
{
	std::map<std::string, std::string> alone;
	const Outcome oAlone = modelAlone(alone);
	TempDir shared;
	writeSubjects(shared.path());
	ASSERT_EQ(mkfifo(shared.file(kPointsHeld).c_str(), 0600), 0);
	{
		BackgroundRun first(shared.path(), binPath("modelsmith"), kModelRun);
		ASSERT_TRUE(modelHeld(first, shared.path(), alone["list_counts_feat-to-subject.txt"]));
		ASSERT_EQ(kill(first.pid(), SIGKILL), 0);
		const Outcome o = first.end();
		EXPECT_EQ(o.iSignal, SIGKILL) << describe(o) << "\n" << o.out;
	}
	ASSERT_EQ(unlink(shared.file(kPointsHeld).c_str()), 0);
	RunLimits limits;
	limits.bStreamsApart = true;
	const Outcome o = runIn(shared.path(), binPath("modelsmith"), kModelRun, limits);
	EXPECT_TRUE(o.bExited && o.iStatus == 1) << describe(o) << "\n" << o.out;
	EXPECT_EQ(o.out, oAlone.out);
	EXPECT_TRUE(contentsOf(shared.path()) == alone) << "the files of the run are not those of the run alone";
}

TEST(ModelsmithRun, UnwritableOutputsFail)
{
	TempDir dir;
	writeText("a.key", scene(10, 1));
	// A directory where the model file must go.
	ASSERT_EQ(mkdir("m.info", 0755), 0);
	RunResult r = runProgram("modelsmith", {"-t", "-m", "m", "a.key", "a.key"});
	EXPECT_EQ(r.status, 255);
	EXPECT_NE(r.out.find("Error: could not write model file: m.info\n"), std::string::npos) << r.out;
	ASSERT_EQ(mkdir("list_counts_write-commands.txt", 0755), 0);
	r = runProgram("modelsmith", {"-t", "-m", "n", "a.key", "a.key"});
	EXPECT_EQ(r.status, 255);
	EXPECT_NE(r.out.find("Error: could not create file: list_counts_write-commands.txt\n"), std::string::npos);
}

} // namespace

namespace
{

// Features of three moved copies of a real scan, extracted by keydrill,
// build a model whose features recur across the copies.
TEST(ModelsmithRun, MovedCopiesOfARealScan)
{
	keytest::TempDir dir;
	keytest::writeFile("a.txt", "0.994522\t-0.104528\t0.0\t8.0\n0.104528\t0.994522\t0.0\t-6.0\n0.0\t0.0\t1.0\t2.0\n"
								"0.0\t0.0\t0.0\t1.0\n");
	keytest::writeFile("b.txt", "1.0\t0.0\t0.0\t-5.0\n0.0\t0.996195\t0.087156\t4.0\n0.0\t-0.087156\t0.996195\t3.0\n"
								"0.0\t0.0\t0.0\t1.0\n");
	ASSERT_EQ(keytest::runProgram("keydrill", {keytest::ch2Path(), "s0.key"}).status, 0);
	for (const char *m : {"a", "b"})
	{
		std::string vol = std::string("s") + m + ".hdr";
		ASSERT_EQ(keytest::runProgram("volrecast", {keytest::ch2Path(), keytest::ch2Path(), std::string(m) + ".txt", vol})
					  .status,
				  0);
		ASSERT_EQ(keytest::runProgram("keydrill", {vol, std::string("s") + m + ".key"}).status, 0);
	}
	keytest::RunResult r =
		keytest::runProgram("modelsmith", {"-t", "-m", "brain", "s0.key", "sa.key", "sb.key"});
	ASSERT_EQ(r.status, 1) << r.out;
	std::vector<Feature3DInfo> model;
	ASSERT_EQ(msFeature3DVectorInputText(model, "brain.Top1000.txt", -1.0f), 0);
	EXPECT_GT(model.size(), 10u);

	// Every model feature is found in at least two of the copies (third
	// column: the images holding it or a match within its threshold).
	std::string counts = keytest::readFile("list_counts_after_valid.txt");
	ASSERT_FALSE(counts.empty());
	int iLines = 0, iSupported = 0;
	std::istringstream in(counts);
	std::string line;
	while (std::getline(in, line))
	{
		int iLength = 0, iWithin = 0, iImages = 0;
		ASSERT_EQ(sscanf(line.c_str(), "%d\t%d\t%d", &iLength, &iWithin, &iImages), 3) << line;
		iLines++;
		if (iImages >= 2)
			iSupported++;
	}
	EXPECT_EQ(iSupported, iLines);

	// The lists of the re-oriented copies of these real features, as -r takes
	// them, are the same with every width of the negatives count and with the
	// exact loop (for 2000 of the owners, which is quick).
	std::vector<char *> names(3, const_cast<char *>("copy"));
	std::vector<int> img;
	std::vector<Feature3DInfo> feats;
	const char *ppcKeys[3] = {"s0.key", "sa.key", "sb.key"};
	for (int k = 0; k < 3; k++)
	{
		std::vector<Feature3D> v;
		ASSERT_EQ(msFeature3DVectorInputText(v, ppcKeys[k], 140.0f), 0);
		for (const Feature3D &f3 : v)
		{
			Feature3DInfo fi;
			fi.InitFromFeature3D(f3);
			fi.NormalizeDataRankedPCs();
			if (fi.info & INFO_FLAG_REORIENT)
			{
				feats.push_back(fi);
				img.push_back(k);
			}
		}
	}
	std::vector<std::vector<IndexInfo>> lists;
	std::vector<int> widths;
	for (int w : {64, 32, 1})
	{
		int iUsed = negatives_set_vector_width(w);
		if (std::find(widths.begin(), widths.end(), iUsed) != widths.end())
			continue;
		widths.push_back(iUsed);
		lists.emplace_back();
		std::vector<int> start(feats.size()), count(feats.size());
		const int iFirst = (int)feats.size() / 2 - 1000;
		keytest::QuietStdout q;
		GenerateIndexInfoSubSection(names, img, feats, lists.back(), start, count, nullptr, iFirst, iFirst + 1999, 64,
		                            -1);
	}
	negatives_set_vector_width(0);
	ASSERT_GT(lists[0].size(), 2000u); // there are candidates
	for (size_t w = 1; w < lists.size(); w++)
	{
		SCOPED_TRACE(widths[w]);
		ASSERT_EQ(lists[w].size(), lists[0].size());
		EXPECT_EQ(memcmp(lists[w].data(), lists[0].data(), lists[0].size() * sizeof(IndexInfo)), 0);
	}
}

} // namespace
