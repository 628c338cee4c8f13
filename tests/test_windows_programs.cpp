// The Windows console keydrill, keyweave and volrecast (make windows), run
// under wine, against the Linux ones: the same statuses, messages and
// files, byte for byte, on real scans, but for the Windows differences
// (keyweave paints no feature pictures and expands wildcards; volrecast
// takes the word text in any case); files made by one build read by the
// other; programs that need no library beyond Windows' own. Each fails when
// the Windows programs are missing.

#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "program_roads.h"
#include "program_run.h"
#include "test_util.h"
#include "volume_headers.h"
#include "windows_programs.h"

namespace
{

using keytest::Outcome;
typedef std::map<std::string, std::string> Files;
namespace roads = keytest::roads;
using roads::listed;
namespace windows = keytest::windows;
using windows::expectWindowsPrograms;
using roads::Result;

// The run in a fresh folder of its own over the inputs, by the Linux
// program or the Windows one.
Result runLinux(const std::string &prog, const std::vector<std::string> &args, const Files &inputs)
{
	return roads::runFresh(keytest::binPath(prog), args, inputs);
}

Result runWindows(const std::string &prog, const std::vector<std::string> &args, const Files &inputs)
{
	const windows::RunLog log;
	std::vector<std::string> all = {windows::binary(prog)};
	all.insert(all.end(), args.begin(), args.end());
	return roads::runFresh(windows::kWine, all, inputs, windows::wineLimits(keytest::RunLimits(), log));
}

// The Windows files are the Linux ones, byte for byte.
void expectSameFiles(const Files &win, const Files &lin, const std::string &what)
{
	EXPECT_EQ(listed(win), listed(lin)) << what;
	for (const auto &f : lin)
		EXPECT_TRUE(win.count(f.first) && win.at(f.first) == f.second) << what << ": " << f.first;
}

// The Windows run (wargs) gives what the Linux run (largs) gives, which is
// returned.
Result expectSameRun(const std::string &prog, const std::vector<std::string> &wargs, const Files &inputs,
					 const std::vector<std::string> &largs)
{
	const Result rl = runLinux(prog, largs, inputs), rw = runWindows(prog, wargs, inputs);
	const std::string what = prog + " " + keytest::joined(wargs);
	EXPECT_TRUE(rl.o.bExited) << what << keytest::describe(rl.o) << "\n" << rl.o.out;
	EXPECT_TRUE(rw.o.bExited) << what << keytest::describe(rw.o) << "\n" << rw.o.out;
	EXPECT_EQ(rw.o.iStatus, rl.o.iStatus) << what;
	EXPECT_EQ(rw.o.out, rl.o.out) << what;
	expectSameFiles(rw.files, rl.files, what);
	return rl;
}

Result expectSameRun(const std::string &prog, const std::vector<std::string> &args, const Files &inputs)
{
	return expectSameRun(prog, args, inputs, args);
}

const char *const kMatrix = "m1.key.trans-inverse.txt";

// The real scan, whole.
Files realScan() { return {{"ch2.nii.gz", keytest::readFile(keytest::ch2Path())}}; }

// A volume of nx x ny x nz voxels of a ramp.
std::string flat(int nx, int ny, int nz)
{
	keytest::TempDir dir;
	std::vector<unsigned char> voxels((size_t)nx * ny * nz);
	for (size_t i = 0; i < voxels.size(); i++)
		voxels[i] = (unsigned char)(i * 7 % 251);
	keytest::writeNifti<unsigned char>("f.nii", NIFTI_TYPE_UINT8, nx, ny, nz, voxels.data());
	return keytest::readFile("f.nii");
}

} // namespace

// keydrill on the real scan, whole, and on cubes of it, plain, compressed and
// with voxels twice as deep; text and binary feature files, in voxels and in
// millimetres, doubled and halved; and its errors.
TEST(WindowsKeydrill, SameFilesAsLinux)
{
	expectWindowsPrograms();
	const roads::Inputs &in = roads::inputs();
	const Files inputs = roads::merged({realScan(),
										{{"v.nii", in.small},
										 {"v.nii.gz", in.compressed},
										 {"thick.nii", in.thick},
										 {"flat.nii", roads::ch2Cube(70, 90, 70, 2, 2)},
										 {"flaty.nii", flat(20, 1, 20)},
										 {"flatx.nii", flat(1, 20, 20)},
										 {"y3.nii", flat(20, 3, 20)},
										 {"cut.nii", in.small.substr(0, in.small.size() / 2)}}});
	const std::vector<std::vector<std::string>> runs = {
		{"ch2.nii.gz", "ch2.key"},
		{"v.nii", "o.key"},
		{"v.nii.gz", "o.key"},
		{"-b", "v.nii.gz", "o.bin"},
		{"-w", "thick.nii", "o.key"},
		{"-b", "-w", "thick.nii", "o.bin"},
		{"-2", "v.nii", "o.key"},
		{"-2-", "-m", "v.nii", "o.key"},
		{"-e", "20", "v.nii", "o.key"},
		{"-e", "-1", "v.nii", "o.key"},
		{"-e", "nan", "v.nii", "o.key"},
		{"-e", "inf", "v.nii", "o.key"},
		{"flat.nii", "o.key"},
		{"cut.nii", "o.key"},
		{"missing.nii", "o.key"},
		{"-x", "v.nii", "o.key"},
		{"v.nii"},
	};
	for (const std::vector<std::string> &args : runs)
		expectSameRun("keydrill", args, inputs);

	// Volumes a single slice across an axis, thresholds mistyped: refused,
	// and said so, on both.
	const std::string kSingle = "; keydrill needs at least two)\n";
	const std::vector<std::pair<std::vector<std::string>, std::string>> said = {
		{{"flaty.nii", "o.key"},
		 "Extracting features: flaty.nii\nCould not read volume: flaty.nii (a single slice" + kSingle},
		{{"flatx.nii", "o.key"},
		 "Extracting features: flatx.nii\nCould not read volume: flatx.nii (a single slice" + kSingle},
		{{"-2-", "y3.nii", "o.key"},
		 "Extracting features: y3.nii\nCould not read volume: y3.nii (a single slice once halved (-2-)" + kSingle},
		{{"-e", "30,5", "v.nii", "o.key"}, "Error: invalid eigenvalue threshold 30.000000\n"},
		{{"-e", "1e3x", "v.nii", "o.key"}, "Error: invalid eigenvalue threshold 1000.000000\n"},
	};
	for (const auto &c : said)
	{
		const Result r = expectSameRun("keydrill", c.first, inputs);
		EXPECT_EQ(r.o.iStatus, 255) << keytest::joined(c.first);
		EXPECT_EQ(r.o.out, c.second);
		EXPECT_TRUE(r.files.empty()) << listed(r.files);
	}
}

// keyweave with the volumes beside the key files: the Linux build paints the
// inliers' feature pictures from them, the Windows build loads no volume and
// paints none; every other file and line is the same. Also with -e and -r-,
// with a file that is missing and with a reference of too few features, with
// key files of CR and of CRLF line ends, and with files refused with their
// reasons (a folder among them).
TEST(WindowsKeyweave, SameFilesAsLinuxWithoutPictures)
{
	expectWindowsPrograms();
	const roads::Inputs &in = roads::inputs();
	Files inputs = roads::merged({in.keys, in.volumes, roads::slippedKeys(in.keys.at("m1.key"))});
	inputs["few.key"] = "# keydrill 1.1\nFeatures: 0\n" + std::string(keytest::kFeatureTitle);
	// m1's keys with other line ends, each beside its volume.
	inputs["cr.nii"] = inputs["crlf.nii"] = in.volumes.at("m1.nii");
	const std::vector<std::vector<std::string>> runs = {
		{"r.key", "m1.key", "m2.key"},
		{"-e", "r.key", "m2.key"},
		{"-r-", "m1.key", "r.key"},
		{"r.key", "missing.key", "m1.key"},
		{"missing.key", "r.key", "m1.key"},
		{"few.key", "r.key"},
		{"r.key"},
		{"r.key", "cr.key", "crlf.key"},
		{"r.key", "zero.key", "notes.key", "cut.key", "word.key", ".", "m2.key"},
	};
	for (const std::vector<std::string> &args : runs)
	{
		const std::string what = "keyweave " + keytest::joined(args);
		const Result rl = runLinux("keyweave", args, inputs), rw = runWindows("keyweave", args, inputs);
		EXPECT_EQ(rw.o.iStatus, rl.o.iStatus) << what << rw.o.out;
		EXPECT_EQ(rw.o.out, rl.o.out) << what;
		Files pictures, others;
		for (const auto &f : rl.files)
			(roads::isPicture(f.first) ? pictures : others).insert(f);
		expectSameFiles(rw.files, others, what);
		if (args.size() == 3 && args[0] == "r.key")
		{
			EXPECT_GT(pictures.size(), 10u) << what << ": the Linux build painted no pictures";
		}
	}
}

// keyweave's wildcard arguments, as cmd.exe passes them: expanded to the
// names they match, without regard to case, sorted so, hidden dot names and
// other extensions left out, the folder part as typed; a pattern that
// matches nothing stays as typed and is reported as a file that cannot be
// opened. The Linux keyweave, given the names a shell would give as file
// names of its folder (backslashes and all), writes the same files and
// lines.
TEST(WindowsKeyweave, ExpandsWildcards)
{
	expectWindowsPrograms();
	const roads::Inputs &in = roads::inputs();
	const std::string m1 = in.keys.at("m1.key"), m2 = in.keys.at("m2.key");
	const std::string v1 = in.volumes.at("m1.nii"), v2 = in.volumes.at("m2.nii");
	// Made in an order no sorting gives; each key file with its volume.
	const std::vector<std::pair<std::string, std::string>> scans = {
		{"é.key", m2},        {"é.nii", v2},   {"c d.key", m1},   {"c d.nii", v1}, {"B2.KEY", m2},
		{"B2.nii", v2},       {"b.key", m2},   {"b.nii", v2},     {"A.key", m1},   {"A.nii", v1},
		{".hidden.key", m1}, {"notes.txt", m1}, {"A.keys", m1}};
	keytest::TempDir dir;
	ASSERT_EQ(system("mkdir win lin win/scans"), 0);
	for (const char *pc : {"r.key", "r.nii"})
		for (const char *pcFolder : {"win/", "lin/"})
			keytest::writeFile(pcFolder + std::string(pc), roads::merged({in.keys, in.volumes}).at(pc));
	for (const auto &f : scans)
	{
		keytest::writeFile("win/scans/" + f.first, f.second);
		if (f.first[0] != '.')
			keytest::writeFile("lin/scans\\" + f.first, f.second);
	}
	const Outcome ow =
		windows::run(dir.file("win"), "keyweave", {"r.key", "scans\\*.key", "none\\*.key", "scans\\?.key"});
	const Outcome ol =
		keytest::runIn(dir.file("lin"), keytest::binPath("keyweave"),
					   {"r.key", "scans\\A.key", "scans\\b.key", "scans\\B2.KEY", "scans\\c d.key", "scans\\é.key",
						"none\\*.key", "scans\\A.key", "scans\\b.key", "scans\\é.key"},
					   keytest::RunLimits());
	// The pattern that matches nothing is a file that cannot be read.
	EXPECT_TRUE(ol.bExited && ol.iStatus == 255) << keytest::describe(ol) << "\n" << ol.out;
	EXPECT_EQ(ow.iStatus, ol.iStatus) << ow.out;
	EXPECT_EQ(ow.out, ol.out);
	EXPECT_NE(ol.out.find("Error: could not open feature file 7: none\\*.key (no such file or directory)\n"),
			  std::string::npos)
		<< ol.out;
	// The Windows folder's files under the names the Linux folder has; the
	// Linux build's pictures aside.
	Files win, lin;
	for (const auto &f : roads::filesIn(dir.file("win")))
		if (f.first != "scans")
			win.insert(f);
	for (const auto &f : roads::filesIn(dir.file("win/scans")))
		win["scans\\" + f.first] = f.second;
	for (const auto &f : roads::filesIn(dir.file("lin")))
		if (!roads::isPicture(f.first))
			lin.insert(f);
	expectSameFiles(win, lin, "keyweave with wildcards");
	EXPECT_TRUE(lin.count("scans\\B2.KEY.update.key")) << listed(lin);
}

// keydrill with its log on a full device and closed: the same line on
// standard error, status and files as on Linux. With its log a pipe whose
// reader went away, where Linux ends by SIGPIPE, the run goes on and says
// so.
TEST(WindowsKeydrill, LostLogSaidAsOnLinux)
{
	expectWindowsPrograms();
	const Files inputs = {{"v.nii", roads::inputs().small}};
	const std::vector<std::string> args = {"v.nii", "o.key"};
	std::vector<std::string> wargs = {windows::binary("keydrill")};
	wargs.insert(wargs.end(), args.begin(), args.end());
	auto runWindows = [&](const std::string &strLog) {
		const windows::RunLog log;
		return roads::runFresh("/bin/sh", keytest::withStandardOutput(strLog, windows::kWine, wargs), inputs,
							   windows::wineLimits(keytest::RunLimits(), log));
	};
	Files files;
	for (const std::string strLog : {">/dev/full", ">&-"})
	{
		SCOPED_TRACE(strLog);
		const Result rl =
			roads::runFresh("/bin/sh", keytest::withStandardOutput(strLog, keytest::binPath("keydrill"), args), inputs);
		const Result rw = runWindows(strLog);
		EXPECT_EQ(rl.o.iStatus, 255);
		EXPECT_EQ(rw.o.iStatus, 255);
		EXPECT_EQ(rl.o.out.rfind("Error: could not write standard output (", 0), 0u) << rl.o.out;
		EXPECT_EQ(rw.o.out, rl.o.out);
		EXPECT_FALSE(rl.files.empty());
		expectSameFiles(rw.files, rl.files, strLog);
		files = rl.files;
	}
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	close(fds[0]);
	const Result rw = runWindows(">&" + std::to_string(fds[1]));
	close(fds[1]);
	EXPECT_EQ(rw.o.iStatus, 255);
	EXPECT_EQ(rw.o.out, "Error: could not write standard output (broken pipe)\n");
	expectSameFiles(rw.files, files, "reader gone");
}

// Started without standard handles (each null, or INVALID_HANDLE_VALUE), as
// one Windows program may start another, keydrill, keyweave and volrecast's
// text mode put every output in place and end with -1, as on Linux with both
// streams closed. (Started from Linux under wine with both closed, a run
// ends as wine decides: docs/outputs.md, The Windows build.)
TEST(WindowsRuns, WithoutStandardHandlesFailAsOnLinux)
{
	expectWindowsPrograms({"nostreams"});
	const roads::Inputs &in = roads::inputs();
	const Files inputs = roads::merged(
		{in.keys, {{"v.nii", in.small}, {"p.txt", roads::pointList(50)}, {kMatrix, in.weave.at(kMatrix)}}});
	const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
		{"keydrill", {"v.nii", "o.key"}},
		{"keyweave", {"r.key", "m1.key"}},
		{"volrecast", {"text", "p.txt", kMatrix, "o.txt"}},
	};
	for (const auto &r : runs)
	{
		const std::string what = r.first + " " + keytest::joined(r.second);
		const Result rl =
			roads::runFresh("/bin/sh", keytest::withStandardOutput(">&- 2>&-", keytest::binPath(r.first), r.second), inputs);
		EXPECT_EQ(rl.o.iStatus, 255) << what;
		EXPECT_FALSE(rl.files.empty()) << what;
		for (const char *pcMode : {"null", "invalid"})
		{
			std::vector<std::string> all = {windows::helper("nostreams"), pcMode, windows::binary(r.first)};
			all.insert(all.end(), r.second.begin(), r.second.end());
			const windows::RunLog log;
			const Result rw =
				roads::runFresh(windows::kWine, all, inputs, windows::wineLimits(keytest::RunLimits(), log));
			EXPECT_TRUE(rw.o.bExited && rw.o.iStatus == 255) << what << pcMode << rw.o.out;
			EXPECT_EQ(rw.o.out, "") << what << pcMode;
			expectSameFiles(rw.files, rl.files, what + pcMode);
		}
	}
}

// volrecast's volume mode into a single file, a compressed one and a pair,
// from a pair and a compressed volume, and on the real scan whole; its
// picture mode; its text mode on a point list and a feature file (also of
// CR and of CRLF line ends, and ones refused with their reasons), with the
// word in other cases, which the Windows build takes for the word and the
// Linux build for a volume's name; and its errors.
TEST(WindowsVolrecast, SameFilesAsLinux)
{
	expectWindowsPrograms();
	const roads::Inputs &in = roads::inputs();
	const Files inputs = roads::merged({realScan(), in.volumes, in.keys, in.weave,
										roads::slippedKeys(in.keys.at("r.key")),
										{{"v.nii.gz", in.compressed},
										 {"points.txt", roads::pointList(500)},
										 {"spanning.txt", "1 2\n3 -4.5 5 6\n\n"},
										 {"four.txt", "1 2 3 1\n4 5 6 1\n7 8 9 1\n"},
										 {"line_ends.txt", "1 2 3\r4 5 6\r\n\r\n 7\t8 9 \n10 11 12"},
										 {"cut.txt", "1 2 3\n4 5"},
										 {"garbage.txt", "1 2 3\n4 5 6\ngarbage\n7 8 9\n"},
										 {"title.txt", "x y z\n1 2 3\n"},
										 {"bom.txt", "\xEF\xBB\xBF" "1 2 3\r\n4 5 6\r\n"},
										 {"typos.txt", "1 2 3\n1.5.5 3 4\n"},
										 {"dashes.txt", "1 2 3\n1-2-3\n"},
										 {"nonfinite.txt", "1 2 3\nnan inf 1e39\n"},
										 {"tiny.txt", "1e-50 2 3\n"},
										 {"identity.txt", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"},
										 {"comment.txt", "# pts\n1 2 3\n"},
										 {"bom-m.txt", "\xEF\xBB\xBF" + in.weave.at(kMatrix)},
										 {"note.txt", "# not aligned: no transform was estimated for m2.key\n"},
										 {"word-m.txt", "1 0 0 0\n0 1 0 0\n0 0 one 0\n"}}});
	const std::vector<std::vector<std::string>> runs = {
		{"r.nii", "m1.nii", kMatrix, "out.nii"},
		{"r.nii", "m1.nii", kMatrix, "out.nii.gz"},
		{"r.nii", "v.nii.gz", kMatrix, "out.hdr"},
		{"-2", "r.nii", "m1.nii", kMatrix},
		{"ch2.nii.gz", "ch2.nii.gz", "identity.txt", "ch2.hdr"},
		{"r.nii", "m1.nii", kMatrix, "out.pgm"},
		{"text", "points.txt", kMatrix, "out.txt"},
		{"text", "r.key", kMatrix, "out.key"},
		{"text", "spanning.txt", kMatrix, "out.txt"},
		{"text", "four.txt", kMatrix, "out.txt"},
		{"text", "line_ends.txt", kMatrix, "out.txt"},
		{"text", "cut.txt", kMatrix, "out.txt"},
		{"text", "garbage.txt", kMatrix, "out.txt"},
		{"text", "title.txt", kMatrix, "out.txt"},
		{"text", "bom.txt", kMatrix, "out.txt"},
		{"text", "typos.txt", kMatrix, "out.txt"},
		{"text", "dashes.txt", kMatrix, "out.txt"},
		{"text", "nonfinite.txt", kMatrix, "out.txt"},
		{"text", "tiny.txt", kMatrix, "out.txt"},
		{"text", "points.txt", "bom-m.txt", "out.txt"},
		{"r.nii", "m1.nii", "bom-m.txt", "out.nii"},
		{"text", "cr.key", kMatrix, "out.key"},
		{"text", "crlf.key", kMatrix, "out.key"},
		{"text", "zero.key", kMatrix, "out.key"},
		{"text", "notes.key", kMatrix, "out.key"},
		{"text", "cut.key", kMatrix, "out.key"},
		{"text", "word.key", kMatrix, "out.key"},
		{"r.nii", "m1.nii", kMatrix, "out.txt"},
		{"missing.nii", "m1.nii", kMatrix, "out.nii"},
		{"-x", "r.nii", "m1.nii", kMatrix},
		{"r.nii"},
	};
	for (const std::vector<std::string> &args : runs)
		expectSameRun("volrecast", args, inputs);
	for (const char *pcWord : {"TEXT", "Text", "tExT"})
	{
		expectSameRun("volrecast", {pcWord, "points.txt", kMatrix, "out.txt"}, inputs,
					  {"text", "points.txt", kMatrix, "out.txt"});
		const Result rl = runLinux("volrecast", {pcWord, "points.txt", kMatrix, "out.txt"}, inputs);
		EXPECT_EQ(rl.o.out.find("Resampling text files."), std::string::npos) << pcWord << rl.o.out;
	}
	// Not the word: a volume's name on both.
	expectSameRun("volrecast", {"texts", "points.txt", kMatrix, "out.txt"}, inputs);

	// Inputs that cannot be read, said with why, on both.
	const std::string kText = "Resampling text files.\nError: could not read ";
	const std::vector<std::pair<std::vector<std::string>, std::string>> said = {
		{{"text", "missing.txt", kMatrix, "out.txt"}, "input file: missing.txt (no such file or directory)"},
		{{"text", ".", kMatrix, "out.txt"}, "input file: . (is a directory)"},
		{{"text", "comment.txt", kMatrix, "out.txt"}, "points from input file: comment.txt (line 1: not a number)"},
		{{"text", "points.txt", "missing.txt", "out.txt"}, "matrix file: missing.txt (no such file or directory)"},
		{{"text", "points.txt", ".", "out.txt"}, "matrix file: . (is a directory)"},
		{{"text", "points.txt", "note.txt", "out.txt"},
		 "matrix file: note.txt (not aligned: no transform was estimated for m2.key)"},
		{{"text", "points.txt", "word-m.txt", "out.txt"}, "matrix file: word-m.txt (number 11: not a number)"},
	};
	for (const auto &c : said)
	{
		const Result r = expectSameRun("volrecast", c.first, inputs);
		EXPECT_EQ(r.o.iStatus, 255) << keytest::joined(c.first);
		EXPECT_EQ(r.o.out, kText + c.second + "\n");
		EXPECT_TRUE(r.files.empty()) << listed(r.files);
	}
}

namespace
{

// A text feature file of n features whose numbers are spelled in every way
// the reader takes them: plain, signed, with an exponent, in capitals,
// without digits before or after the point, infinite or not a number, in
// hexadecimal, very long, and with other white space between them; the
// lines are long enough that numbers lie across the readers' buffers. The
// values are those the writer's rounding meets at its edges too.
std::string spelledFeatures(int n)
{
	const char *const kSpellings[] = {"12.5",      "-3.25",  "+7",        "1e3",    "2.5E-2", "-0",      ".5",
									  "5.",        "inf",    "-INF",      "nan",    "0x1p3",  "1e+38",   "3.4e39",
									  "1e-50",     "0.000001", "123456789.123456789", "00012", "7.000000",
									  // and, as the writer prints them back: halves of a millionth
									  // (to even), a negative that rounds to zero, a subnormal, and
									  // sizes about 2^63 millionths
									  "0.0078125", "-0.0078125", "0.0234375", "-1e-7", "1e-40", "9.2e12",
									  "9.3e12", "4294967296.5"};
	const size_t kCount = sizeof(kSpellings) / sizeof(kSpellings[0]);
	std::string s = "# keydrill 1.1\nFeatures: " + std::to_string(n) + "\n" + keytest::kFeatureTitle;
	size_t k = 0;
	for (int i = 0; i < n; i++)
	{
		// The eigenvalues near one another, so that the reader's ratio test
		// keeps the feature.
		const char *const kEigenvalues[] = {"1", "1.5", "2.5E0", "+1.25", "0x1p0", "1e0"};
		for (int v = 0; v < 16; v++)
			s += std::string(v < 13 ? kSpellings[k++ % kCount] : kEigenvalues[(i + v) % 6]) +
				 (v % 5 == 4 ? " \t " : "\t");
		s += std::to_string(i % 3 == 0 ? 16 : -5) + "\t";
		for (int d = 0; d < 64; d++)
			s += std::to_string((i * 7 + d) % 64) + (d % 9 == 8 ? "  " : "\t");
		s += i % 4 == 0 ? "\r\n" : "\n";
	}
	return s;
}

} // namespace

// The feature reader's numbers as the Linux build reads them, whatever their
// spelling and wherever they lie in the stream's buffer, and the writer's as
// it prints them: volrecast's mirror of such files (and of files that end
// inside a number, or hold a field no number begins) is the Linux build's,
// byte for byte.
TEST(WindowsVolrecast, FeatureNumbersReadAsOnLinux)
{
	expectWindowsPrograms();
	const std::string full = spelledFeatures(120);
	const Files inputs = {{"spelled.key", full},
						  {"cut.key", full.substr(0, full.size() - 7)},
						  {"word.key", spelledFeatures(3) + "1.5\tword\t2\n"},
						  {"one.key", spelledFeatures(1)},
						  {"identity.txt", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"}};
	for (const char *pc : {"spelled.key", "cut.key", "word.key", "one.key"})
	{
		const Result r = expectSameRun("volrecast", {"text", pc, "identity.txt", "out.key"}, inputs);
		if (std::string(pc) == "spelled.key")
		{
			ASSERT_TRUE(r.files.count("out.key")) << r.o.out;
			EXPECT_NE(r.files.at("out.key").find("Features: 120\n"), std::string::npos) << "features left out";
		}
	}
}

// Spellings glibc's scanf does not take as a number, or takes only in part
// ("0x." as 0, the "p1" after it then no number), where the runtime's took
// each whole as 0: in a point list, a matrix file and a feature file's
// descriptor, the Windows run gives the Linux run's failure, message and
// (absent) outputs. In a text header (.nia), whose numbers the NIfTI
// library reads with sscanf and strtod, as the first or the sixth number
// of its sto_xyz_matrix: glibc leaves that number and those after it 0,
// where the runtime's went on past it; with fields that strtod reads no
// number from ("-x", "--1"), 0 on glibc, where the runtime's strtod gave
// -0; and with character escapes that a byte holds, read alike: volrecast's
// volume on that grid is the Linux build's, byte for byte.
TEST(WindowsVolrecast, NumbersGlibcRefusesRefusedAsOnLinux)
{
	expectWindowsPrograms();
	const roads::Inputs &in = roads::inputs();
	// The reference's first feature line, its 21st field (a descriptor
	// value) replaced.
	const std::string &key = in.keys.at("m1.key");
	const size_t iLine = key.find('\n', key.find(keytest::kFeatureTitle)) + 1;
	size_t iField = iLine;
	for (int i = 0; i < 20; i++)
		iField = key.find('\t', iField) + 1;
	const size_t iFieldEnd = key.find('\t', iField);
	// A text header's sto_xyz_matrix with the spelling as its first or its
	// sixth number.
	auto matrixHeader = [](const std::string &name, const std::string &matrix) {
		return keytest::textHeaderVolume(name, "  sform_code = '1'\n  sto_xyz_matrix = '" + matrix + "'\n");
	};
	int nRuns = 0;
	for (const char *pcToken : {"0xp1", "0x.p1", "0XP-2", "-0xp3"})
	{
		const std::string t = pcToken;
		const Files inputs =
			roads::merged({in.keys,
						   {{"p.txt", "1 2 3\n" + t + " 5 6\n7 8 9\n"},
							{"m.txt", "1 0 0 " + t + "\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"},
							{"q.txt", "1 2 3\n"},
							{"f.key", key.substr(0, iField) + t + key.substr(iFieldEnd)},
							{"identity.txt", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"},
							{"v.nii", in.small},
							{"first.nia", matrixHeader("first.nia", t + " 0 0 0 0 0.9 0 0 0 0 1.3 0 0 0 0 1")},
							{"sixth.nia", matrixHeader("sixth.nia", "1 0 0 0 0 " + t + " 0 0 0 0 1.3 0 0 0 0 1")}}});
		const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
			{"volrecast", {"text", "p.txt", "identity.txt", "o.txt"}},
			{"volrecast", {"text", "q.txt", "m.txt", "o.txt"}},
			{"volrecast", {"text", "f.key", "identity.txt", "o.key"}},
			{"keyweave", {"r.key", "f.key"}},
		};
		for (const auto &r : runs)
		{
			const Result rl = expectSameRun(r.first, r.second, inputs);
			EXPECT_EQ(rl.o.iStatus, 255) << t << ": " << r.first << " " << keytest::joined(r.second) << rl.o.out;
			nRuns++;
		}
		// The volume on the header's grid: glibc's stop leaves the numbers
		// from the spelling's on zeros (srow_y and srow_z are, either way),
		// those before it read (srow_x's first for the sixth).
		for (const char *pcHeader : {"first.nia", "sixth.nia"})
		{
			const Result rl = expectSameRun("volrecast", {pcHeader, "v.nii", "identity.txt", "o.nii"}, inputs);
			ASSERT_TRUE(rl.o.iStatus == 0 && rl.files.count("o.nii")) << t << ": " << pcHeader << rl.o.out;
			nifti_1_header hdr;
			memcpy(&hdr, rl.files.at("o.nii").data(), sizeof(hdr));
			const float pfZero[4] = {0, 0, 0, 0};
			EXPECT_EQ(memcmp(hdr.srow_y, pfZero, sizeof(pfZero)), 0) << t << ": " << pcHeader;
			EXPECT_EQ(memcmp(hdr.srow_z, pfZero, sizeof(pfZero)), 0) << t << ": " << pcHeader;
			EXPECT_EQ(hdr.srow_x[0], std::string(pcHeader) == "first.nia" ? 0.0f : 1.0f) << t << ": " << pcHeader;
			nRuns++;
		}
	}
	EXPECT_EQ(nRuns, 24);
	// Fields strtod reads no number from, and escapes of a character.
	const Files fields = {
		{"v.nii", in.small},
		{"identity.txt", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"},
		{"fields.nia", keytest::textHeaderVolume("fields.nia", "  toffset = '-x'\n  intent_p1 = '--1'\n"
															   "  descrip = 'ab&#65;cd'\n  aux_file = 'x&#x41;'\n"
															   "  intent_name = '&#255;'\n")}};
	const Result rl = expectSameRun("volrecast", {"fields.nia", "v.nii", "identity.txt", "o.nii"}, fields);
	ASSERT_TRUE(rl.o.iStatus == 0 && rl.files.count("o.nii")) << rl.o.out;
	nifti_1_header hdr;
	memcpy(&hdr, rl.files.at("o.nii").data(), sizeof(hdr));
	EXPECT_STREQ(hdr.descrip, "abA");
	EXPECT_STREQ(hdr.aux_file, "xA");
	EXPECT_EQ((unsigned char)hdr.intent_name[0], 255);
	EXPECT_FALSE(std::signbit(hdr.toffset));
	EXPECT_FALSE(std::signbit(hdr.intent_p1));
}

// A text header's not-a-numbers with payloads, in the float fields that
// volrecast's volume keeps from its target: glibc reads a payload as
// strtoull does with base 0 into a quiet NaN, where the Windows runtime
// read it as hexadecimal digits and cleared the quiet bit. The Windows
// volume is the Linux one, byte for byte, and each field holds glibc's
// float of its spelling (so the payloads reach the bytes compared).
TEST(WindowsVolrecast, NotANumbersPayloadAsOnLinux)
{
	expectWindowsPrograms();
	const char *const kFields[] = {"intent_p1", "intent_p2", "intent_p3", "slice_duration", "toffset"};
	const std::vector<std::vector<std::string>> headers = {
		{"nan(4503599627370495)", "nan(07777777777777777)", "-nan(0x123456789abcd)", "nan(10)", "NaN(0X7fffffffff)"},
		{"nan(99999999999999999999999)", "nan(12_3)", "-nan(08)", "nan(0x)", "nan(2251799813685249)"},
	};
	for (const std::vector<std::string> &spellings : headers)
	{
		std::string lines;
		for (size_t i = 0; i < spellings.size(); i++)
			lines += std::string("  ") + kFields[i] + " = '" + spellings[i] + "'\n";
		const Files inputs = {{"nan.nia", keytest::textHeaderVolume("nan.nia", lines)},
							  {"identity.txt", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"}};
		const Result rl = expectSameRun("volrecast", {"nan.nia", "nan.nia", "identity.txt", "o.nii"}, inputs);
		ASSERT_TRUE(rl.o.iStatus == 0 && rl.files.count("o.nii")) << rl.o.out;
		nifti_1_header hdr;
		memcpy(&hdr, rl.files.at("o.nii").data(), sizeof(hdr));
		const float pfWritten[] = {hdr.intent_p1, hdr.intent_p2, hdr.intent_p3, hdr.slice_duration, hdr.toffset};
		for (size_t i = 0; i < spellings.size(); i++)
		{
			const float fGlibc = (float)strtod(spellings[i].c_str(), 0);
			EXPECT_EQ(memcmp(&pfWritten[i], &fGlibc, sizeof(float)), 0) << kFields[i] << " = " << spellings[i];
		}
	}
}

namespace
{

// A run over the inputs, with the links given (name -> target), in a folder
// of its own, by the Linux program or the Windows one: how it ended and the
// files there afterwards (a link read through).
Result runWithLinks(bool bWindows, const std::string &prog, const std::vector<std::string> &args,
					const Files &inputs, const Files &links)
{
	keytest::TempDir dir;
	for (const auto &f : inputs)
		keytest::writeFile(f.first, f.second);
	for (const auto &l : links)
		EXPECT_EQ(symlink(l.second.c_str(), l.first.c_str()), 0) << l.first;
	Result r;
	r.o = bWindows ? windows::run(dir.path(), prog, args)
				   : keytest::runIn(dir.path(), keytest::binPath(prog), args, keytest::RunLimits());
	r.files = roads::filesIn(dir.path());
	return r;
}

} // namespace

// An output that would replace a file of another kind (the run's own
// input, named or through a link, the other file of its pair, the data
// file its text header names, another scan or its image file, its matrix,
// an input of keyweave's, keyweave's reports over an input) is refused
// before any work, with the Linux build's words, and every file stays as
// it was.
TEST(WindowsPrograms, OutputsOfAnotherKindRefusedAsOnLinux)
{
	expectWindowsPrograms();
	const roads::Inputs &in = roads::inputs();
	Files pair;
	{
		keytest::TempDir dir;
		std::vector<unsigned char> voxels(24 * 24 * 24, 9);
		for (const char *pc : {"p.hdr", "g.hdr.gz"})
			keytest::writeNifti<unsigned char>(pc, NIFTI_TYPE_UINT8, 24, 24, 24, voxels.data());
		for (const char *pc : {"p.hdr", "p.img", "g.hdr.gz", "g.img.gz"})
			pair[pc] = keytest::readFile(pc);
	}
	const Files inputs = roads::merged({in.keys, pair,
										{{"t.nia", keytest::textHeader("t-data.nia", 16, 16, 16, NIFTI_TYPE_UINT8)},
										 {"t-data.nia", std::string(16 * 16 * 16, '\x2a')},
										 {"feature_count.txt", in.keys.at("m1.key")},
										 {"v.nii", in.small},
										 {"w.nii.gz", in.compressed},
										 {"a.nii.gz", roads::ch2Cube(60, 80, 60, 24, 1, "v.nii.gz")},
										 {"b.nii.gz", roads::ch2Cube(70, 90, 70, 24, 1, "v.nii.gz")},
										 {"c.nii.gz", roads::ch2Cube(80, 100, 80, 24, 1, "v.nii.gz")},
										 {"m.txt", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"},
										 {"p.txt", "1 2 3\n"},
										 {"m1.key.trans.txt", in.keys.at("m2.key")}}});
	const Files links = {{"l.key", "v.nii"},
						 {"l.txt", "m.txt"},
						 {"m1.key.matches.img1.txt", "r.key"},
						 {"report.txt", "m2.key"}};
	Files before = inputs;
	for (const auto &l : links)
		before[l.first] = inputs.at(l.second);
	const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
		{"keydrill", {"v.nii", "v.nii"}},
		{"keydrill", {"v.nii", "l.key"}},
		{"keydrill", {"v.nii", "w.nii.gz"}},
		{"keydrill", {"p.hdr", "p.img"}},
		{"keydrill", {"v.nii", "p.img"}},
		{"keydrill", {"v.nii", "g.img.gz"}},
		{"keydrill", {"t.nia", "t-data.nia"}},
		{"keydrill", {"a.nii.gz", "b.nii.gz", "c.nii.gz"}},
		{"volrecast", {"text", "p.txt", "m.txt", "m.txt"}},
		{"volrecast", {"text", "p.txt", "m.txt", "l.txt"}},
		{"volrecast", {"text", "p.txt", "m.txt", "v.nii"}},
		{"volrecast", {"text", "p.txt", "m.txt", "p.img"}},
		{"volrecast", {"v.nii", "v.nii", "m.txt", "m.txt"}},
		{"keyweave", {"r.key", "m1.key", "m1.key.trans.txt"}},
		{"keyweave", {"-e", "r.key", "m1.key"}},
		{"keyweave", {"r.key", "report.txt"}},
		{"keyweave", {"r.key", "feature_count.txt"}},
		{"keyweave", {"r.key", "m2.key"}},
	};
	for (const auto &run : runs)
	{
		const std::string what = run.first + " " + keytest::joined(run.second);
		const Result rl = runWithLinks(false, run.first, run.second, inputs, links);
		const Result rw = runWithLinks(true, run.first, run.second, inputs, links);
		EXPECT_TRUE(rl.o.bExited && rl.o.iStatus == 255) << what << keytest::describe(rl.o) << "\n" << rl.o.out;
		EXPECT_NE(rl.o.out.find("Error: the output "), std::string::npos) << what << rl.o.out;
		EXPECT_TRUE(rw.o.bExited) << what << keytest::describe(rw.o) << "\n" << rw.o.out;
		EXPECT_EQ(rw.o.iStatus, rl.o.iStatus) << what;
		EXPECT_EQ(rw.o.out, rl.o.out) << what;
		expectSameFiles(rl.files, before, what + " (Linux)");
		expectSameFiles(rw.files, before, what + " (Windows)");
	}
}

// Files pass between the builds: key files made by the Windows keydrill
// matched by the Linux keyweave, those of the Linux keydrill by the Windows
// keyweave, and the Windows keyweave's matrix used by the Linux volrecast
// (and the reverse), each as the build's own files are.
TEST(WindowsFiles, PassBetweenBuilds)
{
	expectWindowsPrograms();
	const roads::Inputs &in = roads::inputs();
	Files keysWin;
	for (const auto &v : in.volumes)
	{
		const std::string key = v.first.substr(0, v.first.size() - 4) + ".key";
		const Result r = runWindows("keydrill", {v.first, key}, {v});
		ASSERT_TRUE(r.files.count(key)) << r.o.out;
		keysWin[key] = r.files.at(key);
	}
	const std::vector<std::string> weave = {"r.key", "m1.key", "m2.key"};
	const Result lin = runLinux("keyweave", weave, roads::merged({keysWin, in.volumes}));
	const Result own = runLinux("keyweave", weave, roads::merged({in.keys, in.volumes}));
	const Result win = runWindows("keyweave", weave, roads::merged({in.keys, in.volumes}));
	EXPECT_EQ(lin.o.iStatus, 1) << lin.o.out;
	EXPECT_EQ(lin.o.out, own.o.out);
	expectSameFiles(lin.files, own.files, "Linux keyweave on the Windows key files");
	Files ownNoPictures;
	for (const auto &f : own.files)
		if (!roads::isPicture(f.first))
			ownNoPictures.insert(f);
	EXPECT_EQ(win.o.out, own.o.out);
	expectSameFiles(win.files, ownNoPictures, "Windows keyweave on the Linux key files");
	ASSERT_TRUE(win.files.count(kMatrix));
	const std::vector<std::string> recast = {"r.nii", "m1.nii", kMatrix, "out.nii"};
	const Result vl = runLinux("volrecast", recast, roads::merged({in.volumes, {{kMatrix, win.files.at(kMatrix)}}}));
	const Result vw = runWindows("volrecast", recast, roads::merged({in.volumes, {{kMatrix, lin.files.at(kMatrix)}}}));
	EXPECT_EQ(vl.o.iStatus, 0) << vl.o.out;
	ASSERT_TRUE(vl.files.count("out.nii")) << vl.o.out;
	expectSameFiles(vw.files, vl.files, "volrecast with the other build's matrix");
}

// The volumes of volume_headers.h (damaged files, data offsets past the
// library's int, voxel counts past 2^32 and 2^64, voxel types that cannot
// be read, NIfTI-2 files) through the Windows
// keydrill and volrecast, as target and as source: the read message with
// the reason and nothing else, as on Linux (VolumeHeaders), the failure
// status, no output. (The Windows keyweave matches without the volumes: it
// reads none.) A Linux pipe or device at a name is none of Windows': wine
// shows the programs no file there.
TEST(WindowsVolumes, DamagedRefusedWithTheirReasonAsOnLinux)
{
	expectWindowsPrograms();
	keytest::TempDir dir;
	keytest::headers::expectEachRefused(
		"keypeek",
		[&](const std::string &prog, const std::vector<std::string> &args) { return windows::run(dir.path(), prog, args); },
		false);
}

// Text headers whose data ends files past 4 GiB and 3 GiB, and one of
// 3 GiB that holds its own data: read from the file's end by the Windows
// volrecast as on Linux (VolumeHeaders).
TEST(WindowsVolumes, TextHeaderDataFarIntoItsFileReadAsOnLinux)
{
	expectWindowsPrograms();
	keytest::TempDir dir;
	keytest::headers::expectFarTextDataRead(
		[&](const std::string &prog, const std::vector<std::string> &args) { return windows::run(dir.path(), prog, args); });
}

// Text headers with an extension or counts of them that no list stands
// behind, a size past ndim, pairs compressed apart and 160,000 extensions:
// read by the Windows volrecast as the library reads them, as on Linux
// (VolumeHeaders).
TEST(WindowsVolumes, ReadAsTheLibraryReadsThemAsOnLinux)
{
	expectWindowsPrograms();
	keytest::TempDir dir;
	keytest::headers::expectEachRead(
		[&](const std::string &prog, const std::vector<std::string> &args) { return windows::run(dir.path(), prog, args); });
}

// Each program is one file that needs no library beyond Windows' own (the
// system's kernel32 and its C runtime, msvcrt), and carries no assertion:
// the C runtime's assertion routine is not among what it imports.
TEST(WindowsBuild, SelfContainedWithoutAssertions)
{
	expectWindowsPrograms();
	for (const char *prog : {"keydrill", "keyweave", "volrecast"})
	{
		const keytest::RunResult r =
			keytest::runCommand("x86_64-w64-mingw32-objdump -p " + keytest::shellQuote(windows::binary(prog)));
		ASSERT_EQ(r.status, 0) << prog;
		std::set<std::string> dlls;
		for (size_t i = r.out.find("DLL Name: "); i != std::string::npos; i = r.out.find("DLL Name: ", i + 1))
			dlls.insert(r.out.substr(i + 10, r.out.find('\n', i) - i - 10));
		EXPECT_EQ(dlls, std::set<std::string>({"KERNEL32.dll", "msvcrt.dll"})) << prog;
		EXPECT_NE(r.out.find("  fopen\n"), std::string::npos) << prog << ": the import table was not read";
		for (const char *pcAssert : {"  _assert\n", "  _wassert\n"})
			EXPECT_EQ(r.out.find(pcAssert), std::string::npos) << prog << " imports" << pcAssert;
	}
}
