// Feature files that the readers refuse, run through every program that reads
// them as a user would: each slip's status, the line that says it with its
// reason, and what the run leaves behind. And keydrill's own output of the
// real scan with CR and with CRLF line ends, which every reader takes as the
// LF file: the same log and the same outputs, byte for byte.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "program_roads.h"
#include "program_run.h"
#include "test_util.h"

namespace
{

using Files = std::map<std::string, std::string>;

// What stands at x.key, the operand every run is about, where it is no file
// of some bytes.
const char *const kMissing = "<missing>";
const char *const kFolder = "<folder>";
// A link to /proc/self/mem: a regular file of size 0 whose first read fails
// (EIO, address 0 is never mapped) in whichever process reads it.
const char *const kReadFails = "<reads fail>";

const char *const kIdentity = "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";

// keydrill's text feature files of the whole scan and of a volume in which
// it finds no feature, made once.
struct Keys
{
	std::string scan, none;
	int iAnnounced = 0; // the scan's "Features: N"
};

const Keys &keys()
{
	static Keys k;
	if (!k.scan.empty())
		return k;
	keytest::TempDir dir;
	std::vector<unsigned char> flat(24 * 24 * 24, 100);
	keytest::writeNifti<unsigned char>("flat.nii", NIFTI_TYPE_UINT8, 24, 24, 24, flat.data());
	const keytest::RunResult scan = keytest::runProgram("keydrill", {keytest::ch2Path(), "scan.key"});
	const keytest::RunResult none = keytest::runProgram("keydrill", {"flat.nii", "none.key"});
	EXPECT_EQ(scan.status, 0) << scan.out;
	EXPECT_EQ(none.status, 0) << none.out;
	k.scan = keytest::readFile("scan.key");
	k.none = keytest::readFile("none.key");
	EXPECT_NE(k.none.find("\nFeatures: 0\n"), std::string::npos) << k.none;
	const size_t iCount = k.scan.find("\nFeatures: ");
	EXPECT_NE(iCount, std::string::npos);
	k.iAnnounced = atoi(k.scan.c_str() + iCount + 11);
	EXPECT_GT(k.iAnnounced, 1000);
	return k;
}

// Where the line of feature i (from 0) of a text feature file begins.
size_t featureLine(const std::string &key, int i)
{
	size_t p = key.find('\n', key.find("Scale-space location")) + 1;
	for (; i > 0; i--)
		p = key.find('\n', p) + 1;
	return p;
}

struct ProgramRun
{
	keytest::Outcome o;
	Files files; // what the run wrote: every file of its folder but the inputs it left as they were
};

// One run of the program in a folder of its own over the scan's keys
// (ref.key), the identity matrix (m.txt) and x.key. With bUnreadable, x.key
// is the owner's alone and the run is another user's (nobody's, where the
// test runs as root).
ProgramRun runOn(const std::string &prog, const std::vector<std::string> &args, const std::string &x,
		  bool bUnreadable = false)
{
	keytest::TempDir dir;
	const Files inputs = {{"ref.key", keys().scan}, {"m.txt", kIdentity}};
	for (const auto &f : inputs)
		keytest::writeFile(dir.file(f.first), f.second);
	if (x == kFolder)
		EXPECT_EQ(mkdir(dir.file("x.key").c_str(), 0755), 0);
	else if (x == kReadFails)
		EXPECT_EQ(symlink("/proc/self/mem", dir.file("x.key").c_str()), 0);
	else if (x != kMissing)
		keytest::writeFile(dir.file("x.key"), x);
	keytest::RunLimits limits;
	limits.uSeconds = 120;
	limits.bStreamsApart = true;
	if (bUnreadable)
	{
		EXPECT_EQ(chmod(dir.file("x.key").c_str(), 0), 0);
		EXPECT_EQ(chmod(dir.path().c_str(), 0777), 0);
		if (geteuid() == 0)
			limits.uUser = 65534;
	}
	ProgramRun r;
	r.o = keytest::runIn(dir.path(), keytest::binPath(prog), args, limits);
	EXPECT_TRUE(r.o.bExited) << prog << " " << keytest::joined(args) << ": " << keytest::describe(r.o) << "\n"
							 << r.o.out << r.o.err;
	EXPECT_EQ(r.o.err, "") << prog << " " << keytest::joined(args);
	r.files = keytest::roads::filesIn(dir.path());
	Files all = inputs;
	if (x == kFolder || x == kReadFails)
		r.files.erase("x.key");
	else if (x != kMissing)
		all["x.key"] = x;
	for (const auto &f : all)
		if (r.files.count(f.first) && r.files.at(f.first) == f.second)
			r.files.erase(f.first);
	return r;
}

const std::vector<std::string> kWeave = {"ref.key", "x.key"};
const std::vector<std::string> kMirror = {"text", "x.key", "m.txt", "o.key"};
const std::vector<std::string> kModel = {"-t", "-m", "m", "ref.key", "x.key"};
const std::vector<std::string> kLibraryModel = {"-m", "m", "x.key"};

// The same status, log and outputs.
void expectSameRun(const ProgramRun &got, const ProgramRun &want, const std::string &what)
{
	EXPECT_EQ(got.o.iStatus, want.o.iStatus) << what;
	keytest::expectSameLines(got.o.out, want.o.out, what, "the LF file's run");
	EXPECT_EQ(keytest::roads::listed(got.files), keytest::roads::listed(want.files)) << what;
	for (const auto &f : want.files)
		EXPECT_TRUE(got.files.count(f.first) && got.files.at(f.first) == f.second) << what << ": " << f.first;
}

} // namespace

// Each slip through keyweave, volrecast's text mode, modelsmith -t and
// modelsmith's library reader: the file is said with why it was refused
// ("could not open" where it could not be opened at all, "could not read"
// where it was opened and refused), and what the run goes on to do is as
// before: keyweave and modelsmith -t skip it and fail the run, keeping what
// they made of the reference; modelsmith without -t and volrecast write
// nothing. volrecast, which reads a point list too, says a file as a
// feature file where the reader found its count line, and as its input
// file where it could not open it. A part of a byte-order mark is no
// feature file.
TEST(FeatureFileSlips, SaidWithTheirReasonByEveryReader)
{
	const Keys &k = keys();
	const std::string n = std::to_string(k.iAnnounced);
	const std::string kText = "a text feature file: give -t";
	const size_t iTitle = k.scan.find("Scale-space location");
	const size_t iNumber = featureLine(k.scan, 2);
	const std::string noTitle = k.scan.substr(0, iTitle) + k.scan.substr(featureLine(k.scan, 0));
	const std::string cut = k.scan.substr(0, featureLine(k.scan, 100) + 50);
	const std::string word = k.scan.substr(0, iNumber) + "n/a" + k.scan.substr(k.scan.find('\t', iNumber));
	std::string beyond = k.scan;
	beyond.replace(beyond.find("Features: "), 10 + n.size(), "Features: " + std::to_string(k.iAnnounced + 1));

	struct Slip
	{
		const char *pcLabel;
		std::string content;
		bool bUnreadable;
		const char *pcVerb;     // of the text readers, keyweave's and modelsmith -t's
		std::string reason;     // theirs
		std::string library;    // modelsmith's without -t: "<verb> input file: x.key (<reason>)"
		std::string volrecast;  // its line; empty where an empty point list is mapped
	};
	const std::string kNoInput = "Error: could not read input file: x.key";
	auto feature = [](const std::string &reason) {
		return "Error: could not read feature file: x.key (" + reason + ")";
	};
	const Slip slips[] = {
		{"missing", kMissing, false, "open", "no such file or directory",
		 "open input file: x.key (no such file or directory)", kNoInput + " (no such file or directory)"},
		{"a folder", kFolder, false, "open", "is a directory", "open input file: x.key (is a directory)",
		 kNoInput + " (is a directory)"},
		{"not readable by the user", k.scan, true, "open", "permission denied",
		 "open input file: x.key (permission denied)", kNoInput + " (permission denied)"},
		{"a file whose reads fail", kReadFails, false, "read", "input/output error",
		 "read input file: x.key (input/output error)", kNoInput + " (input/output error)"},
		{"empty", "", false, "read", "empty", "read input file: x.key (empty)", ""},
		{"keydrill's file of no feature", k.none, false, "read", "no features",
		 "read input file: x.key (" + kText + ")", feature("no features")},
		// No count line: taken for a point list, and refused as one.
		{"not a feature file", "# notes\nnothing to see here\n", false, "read", "not a feature file",
		 "read input file: x.key (not a feature file)",
		 "Error: could not read points from input file: x.key (line 1: not a number)"},
		{"title line missing", noTitle, false, "read", "no column-title line",
		 "read input file: x.key (not a feature file)", feature("no column-title line")},
		{"features cut short", cut, false, "read", "the file ends after 100 of its " + n + " features",
		 "read input file: x.key (" + kText + ")", feature("the file ends after 100 of its " + n + " features")},
		{"text for a number", word, false, "read", "feature 3: not a number", "read input file: x.key (" + kText + ")",
		 feature("feature 3: not a number")},
		{"a count past its features", beyond, false, "read",
		 "the file ends after " + n + " of its " + std::to_string(k.iAnnounced + 1) + " features",
		 "read input file: x.key (" + kText + ")",
		 feature("the file ends after " + n + " of its " + std::to_string(k.iAnnounced + 1) + " features")},
		{"a part of a byte-order mark", "\xEF\xBB" + k.scan, false, "read", "not a feature file",
		 "read input file: x.key (not a feature file)",
		 "Error: could not read points from input file: x.key (line 1: not a number)"},
	};

	// What keyweave and modelsmith -t make of the reference alone.
	const ProgramRun whole = runOn("keyweave", kWeave, k.scan);
	ASSERT_EQ(whole.o.iStatus, 1) << whole.o.out;
	const std::string counts = whole.files.at("feature_count.txt");
	const std::string referenceCount = counts.substr(0, counts.find('\n') + 1);
	ASSERT_EQ(referenceCount.substr(0, 2), "0\t");
	const ProgramRun alone = runOn("modelsmith", {"-t", "-m", "m", "ref.key"}, kMissing);
	ASSERT_EQ(alone.o.iStatus, 1) << alone.o.out;
	ASSERT_TRUE(alone.files.count("m.data"));

	for (const Slip &s : slips)
	{
		SCOPED_TRACE(s.pcLabel);
		const std::string said = std::string("could not ") + s.pcVerb + " feature file";

		const ProgramRun w = runOn("keyweave", kWeave, s.content, s.bUnreadable);
		EXPECT_EQ(w.o.iStatus, 255);
		EXPECT_NE(w.o.out.find("Reading file 2: x.key...Error: " + said + " 2: x.key (" + s.reason + ")\n"),
				  std::string::npos)
			<< w.o.out;
		EXPECT_EQ(w.files, (Files{{"feature_count.txt", referenceCount}, {"report.txt", ""}}))
			<< keytest::roads::listed(w.files);

		const ProgramRun v = runOn("volrecast", kMirror, s.content, s.bUnreadable);
		EXPECT_EQ(v.o.iStatus, s.volrecast.empty() ? 0 : 255);
		EXPECT_EQ(v.o.out, "Resampling text files.\n" + s.volrecast + (s.volrecast.empty() ? "" : "\n"));
		EXPECT_EQ(v.files, s.volrecast.empty() ? (Files{{"o.key", ""}}) : Files()) << keytest::roads::listed(v.files);

		const ProgramRun m = runOn("modelsmith", kModel, s.content, s.bUnreadable);
		EXPECT_EQ(m.o.iStatus, 255);
		EXPECT_NE(m.o.out.find("Reading: x.key...Warning: " + said + ", skipped: x.key (" + s.reason + ")\n"),
				  std::string::npos)
			<< m.o.out;
		EXPECT_EQ(keytest::roads::listed(m.files), keytest::roads::listed(alone.files));
		EXPECT_TRUE(m.files == alone.files) << "the model is not the reference's alone";

		const ProgramRun l = runOn("modelsmith", kLibraryModel, s.content, s.bUnreadable);
		EXPECT_EQ(l.o.iStatus, 255);
		EXPECT_EQ(l.o.out, "Reading: x.key...Error: could not " + s.library + "\n");
		EXPECT_TRUE(l.files.empty()) << keytest::roads::listed(l.files);
	}
}

// keydrill's output of the real scan with its line ends made CR (as old Mac
// editors leave them) and CRLF (Windows editors'), or with a UTF-8
// byte-order mark before it (Notepad's), read by keyweave, by
// volrecast's text mode (also into the name it was read from) and by
// modelsmith -t: each run says and writes what the run on the LF file does,
// byte for byte. modelsmith without -t says that they are text feature files.
TEST(FeatureFileSlips, ScanKeysWithOtherLineEndsOrAMarkReadAsLf)
{
	const Keys &k = keys();
	const ProgramRun weave = runOn("keyweave", kWeave, k.scan), mirror = runOn("volrecast", kMirror, k.scan),
			  model = runOn("modelsmith", kModel, k.scan);
	ASSERT_EQ(weave.o.iStatus, 1) << weave.o.out;
	ASSERT_EQ(mirror.o.iStatus, 0) << mirror.o.out;
	ASSERT_EQ(model.o.iStatus, 1) << model.o.out;
	ASSERT_TRUE(mirror.files.count("o.key"));
	const std::map<std::string, std::string> slipped = keytest::roads::slippedKeys(k.scan);
	ASSERT_EQ(slipped.at("cr.key").find('\n'), std::string::npos);
	ASSERT_EQ(slipped.at("crlf.key").find('\n'), slipped.at("crlf.key").find("\r\n") + 1);
	const std::pair<std::string, std::string> variants[] = {{"CR", slipped.at("cr.key")},
															 {"CRLF", slipped.at("crlf.key")},
															 {"a byte-order mark", "\xEF\xBB\xBF" + k.scan}};
	for (const auto &variant : variants)
	{
		const std::string &what = variant.first, &x = variant.second;
		expectSameRun(runOn("keyweave", kWeave, x), weave, "keyweave on " + what);
		expectSameRun(runOn("volrecast", kMirror, x), mirror, "volrecast on " + what);
		expectSameRun(runOn("modelsmith", kModel, x), model, "modelsmith -t on " + what);
		const ProgramRun over = runOn("volrecast", {"text", "x.key", "m.txt", "x.key"}, x);
		EXPECT_EQ(over.o.iStatus, 0) << over.o.out;
		EXPECT_EQ(over.files, (Files{{"x.key", mirror.files.at("o.key")}})) << what;
		const ProgramRun lib = runOn("modelsmith", kLibraryModel, x);
		EXPECT_EQ(lib.o.out,
				  "Reading: x.key...Error: could not read input file: x.key (a text feature file: give -t)\n")
			<< what;
		EXPECT_EQ(lib.o.iStatus, 255) << what;
	}
}
