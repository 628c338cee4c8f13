// keypeek's slips on the real scan: each operand missing, a folder, a
// device, a pipe or a FIFO; command files and feature lists from other
// editors (CRLF, CR, a byte-order mark); lines that cannot be used (spaces
// for tabs, words, typos, numbers that are not finite) beside good ones;
// volumes named with another extension. Each row's status, both streams,
// and the pictures it wrote: their names, and their bytes against the same
// feature painted from the command line.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "FeatureIOnifti.h"
#include "program_roads.h"
#include "program_run.h"
#include "test_util.h"

namespace
{

namespace roads = keytest::roads;

// The two features of every list, and the ends of their pictures' names.
const char *const kA = "ch2.nii.gz\t90\t100\t80\t5\tcodeA";
const char *const kB = "ch2.nii.gz\t60\t120\t70\t8\tcodeB";
const char *const kPictureA = "ch2.nii.gz_x090_y100_z080.pgm";
const char *const kPictureB = "ch2.nii.gz_x060_y120_z070.pgm";
const char *const kListLf = "90 100 80 5\n60 120 70 8\n";

// Lines joined by a line end, each line ended by it.
std::string lines(std::initializer_list<std::string> parts, const std::string &end)
{
	std::string s;
	for (const std::string &p : parts)
		s += p + end;
	return s;
}

// How a row gives its operand: a file of that text, the text through a pipe
// (/dev/stdin), the text from a FIFO whose writer comes late, or the name as
// it stands (missing, a folder, a device).
enum class Via
{
	kFile,
	kPipe,
	kFifo,
	kName,
};

// The operand's place in keypeek's command line.
enum class Form
{
	kCommands, // keypeek <operand>
	kList,     // keypeek ch2.nii.gz <operand> L
	kVolume,   // keypeek <operand> 90 100 80 5 A
};

struct Slip
{
	std::string what;
	Form form;
	Via via;
	std::string operand; // the name it is given under (kFile, kFifo, kName)
	std::string text;    // what it holds
	int status;
	std::string out, err; // out: after the line that names a command file
	std::set<std::string> pictures;
};

// The reason the bridge gives for the volume keypeek reads by its tries: the
// name, then ".hdr" and ".nii" in place of its extension.
std::string bridgeReason(const std::string &name)
{
	FioReadTries tries;
	std::vector<std::string> names = {name};
	const size_t iDot = name.rfind('.');
	if (iDot != std::string::npos)
		for (const char *pcExt : {".hdr", ".nii"})
			names.push_back(name.substr(0, iDot) + pcExt);
	for (const std::string &n : names)
	{
		FEATUREIO fio;
		nifti_image header;
		FioReadEnd read;
		if (fioReadNifti(fio, n.c_str(), 1, 0, &header, &read) >= 0)
			fioDelete(fio);
		if (!tries.note(read))
			break;
	}
	EXPECT_LT(tries.result(), 0) << name;
	return tries.reason(name.c_str());
}

// The pictures in the current folder by name (nothing else is read: a FIFO
// of the rows stands there).
std::map<std::string, std::string> picturesHere()
{
	std::map<std::string, std::string> pictures;
	for (const std::string &name : keytest::filesHere())
		if (roads::isPicture(name))
			pictures[name] = keytest::readFile(name);
	return pictures;
}

// keypeek under /bin/sh -c line, with a time limit, its two streams apart.
keytest::Outcome shell(const std::string &line)
{
	keytest::RunLimits limits;
	limits.uSeconds = 120;
	limits.bStreamsApart = true;
	return keytest::runIn(".", "/bin/sh", {"-c", line}, limits);
}

std::vector<std::string> argsOf(const Slip &s, const std::string &operand)
{
	switch (s.form)
	{
	case Form::kCommands:
		return {operand};
	case Form::kList:
		return {"ch2.nii.gz", operand, "L"};
	default:
		return {operand, "90", "100", "80", "5", "A"};
	}
}

// The row's run: its operand made, keypeek run over it, and the FIFO's
// writer let go should keypeek not have read it.
keytest::Outcome runSlip(const Slip &s)
{
	std::string operand = s.operand, before;
	if (s.via == Via::kFile)
		keytest::writeFile(operand, s.text);
	else if (s.via == Via::kPipe)
	{
		keytest::writeFile("piped.txt", s.text);
		before = "cat piped.txt | ";
		operand = "/dev/stdin";
	}
	else if (s.via == Via::kFifo)
	{
		keytest::writeFile("fed.txt", s.text);
		EXPECT_EQ(mkfifo(operand.c_str(), 0600), 0) << operand;
		// A writer that opens the FIFO after keypeek is waiting on it; one
		// that keypeek never lets in is ended by its time limit.
		before = "timeout 30 sh -c 'sleep 0.3; exec cat fed.txt > " + operand + "' </dev/null >/dev/null 2>&1 & ";
	}
	std::string line = before + "exec " + keytest::shellQuote(keytest::binPath("keypeek"));
	for (const std::string &a : argsOf(s, operand))
		line += " " + keytest::shellQuote(a);
	const keytest::Outcome o = shell(line);
	if (s.via == Via::kFifo)
	{
		// A reader that comes and goes ends a writer left waiting.
		const int fd = open(operand.c_str(), O_RDONLY | O_NONBLOCK);
		if (fd >= 0)
			close(fd);
		unlink(operand.c_str());
	}
	return o;
}

TEST(KeypeekSlips, EachSaidAndNothingLost)
{
	keytest::TempDir dir;
	const std::string ch2 = keytest::readFile(keytest::ch2Path());
	ASSERT_FALSE(ch2.empty()) << keytest::ch2Path();
	keytest::writeFile("ch2.nii.gz", ch2);
	// A header cut short, found for test.mgz under test.nii.
	keytest::writeFile("test.nii", ch2.substr(0, 100));
	ASSERT_EQ(mkdir("sub", 0755), 0);

	// The two features painted from the command line: what each list's
	// pictures of them must be, byte for byte.
	std::map<std::string, std::string> reference;
	for (const auto &f : {std::make_pair(kPictureA, std::vector<std::string>{"90", "100", "80", "5"}),
						  std::make_pair(kPictureB, std::vector<std::string>{"60", "120", "70", "8"})})
	{
		std::vector<std::string> args = {"ch2.nii.gz"};
		args.insert(args.end(), f.second.begin(), f.second.end());
		args.push_back("ref");
		const keytest::RunResult r = keytest::runProgram("keypeek", args);
		ASSERT_EQ(r.status, 0) << r.out << r.err;
		const std::string name = std::string("ref.") + f.first;
		reference[f.first] = keytest::readFile(name);
		ASSERT_TRUE(roads::wholePicture(reference[f.first])) << name;
		unlink(name.c_str());
	}
	ASSERT_NE(reference[kPictureA], reference[kPictureB]);

	const std::string kBom = "\xEF\xBB\xBF";
	const std::string kPainted2 = "Writing feature images (2)...\nReading image: ch2.nii.gz .. done.\n\nDone.\n";
	const std::string kPainted1 = "Writing feature images (1)...\nReading image: ch2.nii.gz .. done.\n\nDone.\n";
	const std::string kNone = "Writing feature images (0)...\n\nDone.\n";
	const std::string kNotOpened = "Could not open input file: ";
	const std::string kNoList = "Error: could not read/identify features in input file: ";
	const std::string kNotPipe = " (a command file is read from a file, not a pipe)\n";
	const std::string kNoFile = " (no such file or directory)\n", kIsFolder = " (is a directory)\n",
					  kEmpty = " (empty)\n";
	const std::string kFields = "Warning: command file line %d: 1 of 6 tab-separated fields, line skipped.\n";
	auto fields = [&](int iLine) {
		char pc[128];
		snprintf(pc, sizeof(pc), kFields.c_str(), iLine);
		return std::string(pc);
	};
	auto notNumber = [](int iLine, const std::string &field) {
		return "Warning: command file line " + std::to_string(iLine) + ": not a number: " + field + ", line skipped.\n";
	};
	const std::set<std::string> kBoth = {std::string("codeA.") + kPictureA, std::string("codeB.") + kPictureB};
	const std::set<std::string> kListed = {std::string("L.") + kPictureA, std::string("L.") + kPictureB};
	const std::string kReading = "Reading image: ";
	auto unread = [&](const std::string &name, bool bTries) {
		return kReading + name + (bTries ? " .. .hdr .. .nii .. " : " .. ") +
			   "Error: could not read input image: " + name + bridgeReason(name) + "\n";
	};
	// FIFOs without a writer.
	for (const char *pcFifo : {"fifo.nii", "alone.fifo"})
		ASSERT_EQ(mkfifo(pcFifo, 0600), 0);

	const std::vector<Slip> slips = {
		// Command files.
		{"LF", Form::kCommands, Via::kFile, "lf.cmd", lines({kA, kB}, "\n"), 0, kPainted2, "", kBoth},
		{"CRLF", Form::kCommands, Via::kFile, "crlf.cmd", lines({kA, kB}, "\r\n"), 0, kPainted2, "", kBoth},
		{"CR", Form::kCommands, Via::kFile, "cr.cmd", lines({kA, kB}, "\r"), 0, kPainted2, "", kBoth},
		{"a mark and CRLF", Form::kCommands, Via::kFile, "bom.cmd", kBom + lines({kA, kB}, "\r\n"), 0, kPainted2,
		 "", kBoth},
		// A command file through a pipe is refused, and a FIFO is not waited on.
		{"a pipe", Form::kCommands, Via::kPipe, "", lines({kA, kB}, "\n"), 255, kNotOpened + "/dev/stdin" + kNotPipe,
		 "", {}},
		{"a FIFO", Form::kCommands, Via::kName, "alone.fifo", "", 255, kNotOpened + "alone.fifo" + kNotPipe, "", {}},
		{"missing", Form::kCommands, Via::kName, "missing.cmd", "", 255, kNotOpened + "missing.cmd" + kNoFile, "", {}},
		{"a folder", Form::kCommands, Via::kName, "sub", "", 255, kNotOpened + "sub" + kIsFolder, "", {}},
		{"a device", Form::kCommands, Via::kName, "/dev/null", "", 255, kNotOpened + "/dev/null\n", "", {}},
		{"empty", Form::kCommands, Via::kFile, "empty.cmd", "", 255, kNotOpened + "empty.cmd" + kEmpty, "", {}},
		{"a mark alone", Form::kCommands, Via::kFile, "mark.cmd", kBom, 255, kNotOpened + "mark.cmd" + kEmpty, "", {}},
		{"spaces for tabs", Form::kCommands, Via::kFile, "spaced.cmd",
		 lines({"ch2.nii.gz 90 100 80 5 codeA", "ch2.nii.gz  60  120  70  8  codeB"}, "\r\n"), 255, kNone,
		 fields(1) + fields(2), {}},
		{"words", Form::kCommands, Via::kFile, "words.cmd", "paint ch2 at 90 100 80\n", 255, kNone, fields(1), {}},
		{"typos", Form::kCommands, Via::kFile, "typos.cmd",
		 lines({"ch2.nii.gz\t90\t1OO\t80\t5\tcodeA", "ch2.nii.gz\t60\t120\t70\t8,5\tcodeB"}, "\n"), 255, kNone,
		 notNumber(1, "1OO") + notNumber(2, "8,5"), {}},
		{"not finite", Form::kCommands, Via::kFile, "finite.cmd",
		 lines({"ch2.nii.gz\tnan\t100\t80\t5\tcodeA", "ch2.nii.gz\t60\tinf\t70\t8\tcodeB",
				"ch2.nii.gz\t60\t120\t1e39\t8\tcodeB"},
			   "\r"),
		 255, kNone, notNumber(1, "nan") + notNumber(2, "inf") + notNumber(3, "1e39"), {}},
		// The good lines are all painted, the bad one between them fails the run.
		{"a bad line between good ones", Form::kCommands, Via::kFile, "mixed.cmd",
		 lines({kA, "ch2.nii.gz 1 2 3 4 codeC", kB}, "\r"), 255, kPainted2, fields(2), kBoth},
		{"comments and blank lines", Form::kCommands, Via::kFile, "comments.cmd",
		 kBom + lines({"# volume\tx\ty\tz\tscale\tcode", "", " \t ", kA}, "\r\n"), 0, kPainted1, "",
		 {std::string("codeA.") + kPictureA}},
		// A volume that cannot be read ends the run there.
		{"a volume missing", Form::kCommands, Via::kFile, "unread.cmd",
		 lines({kA, "gone.nii\t1\t2\t3\t4\tcodeG", kB}, "\n"), 255,
		 "Writing feature images (3)...\nReading image: ch2.nii.gz .. done.\n" + unread("gone.nii", true), "",
		 {std::string("codeA.") + kPictureA}},
		// Feature lists.
		{"a list, LF", Form::kList, Via::kFile, "lf.txt", kListLf, 0, kPainted2, "", kListed},
		{"a list with a mark", Form::kList, Via::kFile, "bom.txt",
		 kBom + lines({"# keydrill", "90\t100\t80\t5", "60\t120\t70\t8"}, "\r\n"), 0, kPainted2, "", kListed},
		// The mark before the first line alone: one before a later line is
		// no part of a feature.
		{"a list with a mark on every line", Form::kList, Via::kFile, "marks.txt",
		 kBom + lines({"90\t100\t80\t5", kBom + "60\t120\t70\t8"}, "\n"), 255,
		 kNoList + "marks.txt (line 2: not a feature)\n", "", {}},
		{"a list through a pipe", Form::kList, Via::kPipe, "", kListLf, 0, kPainted2, "", kListed},
		{"a list from a FIFO", Form::kList, Via::kFifo, "list.fifo", lines({"90 100 80 5", "60 120 70 8"}, "\r"), 0,
		 kPainted2, "", kListed},
		{"a list through a pipe, refused", Form::kList, Via::kPipe, "", "90 100 80 5\nsixty 120 70 8\n", 255,
		 kNoList + "/dev/stdin (line 2: not a feature)\n", "", {}},
		{"a list missing", Form::kList, Via::kName, "missing.txt", "", 255, kNoList + "missing.txt" + kNoFile, "", {}},
		{"a list that is a folder", Form::kList, Via::kName, "sub", "", 255, kNoList + "sub" + kIsFolder, "", {}},
		{"an empty list", Form::kList, Via::kFile, "empty.txt", "", 255, kNoList + "empty.txt" + kEmpty, "", {}},
		{"an empty list through a pipe", Form::kList, Via::kPipe, "", "", 255, kNoList + "/dev/stdin" + kEmpty, "",
		 {}},
		{"a list of its header alone", Form::kList, Via::kFile, "header.txt",
		 kBom + lines({"# keydrill 1.1", "Features: 0", ""}, "\r"), 255, kNoList + "header.txt (no features)\n", "",
		 {}},
		{"a list that is a device", Form::kList, Via::kName, "/dev/null", "", 255, kNoList + "/dev/null\n", "", {}},
		// Volumes: the message names the volume as given, and the bridge's
		// reason names the file it is about.
		{"another extension", Form::kVolume, Via::kName, "scan.mgz", "", 255,
		 "Writing feature images (1)...\n" + unread("scan.mgz", true), "", {}},
		{"another extension, found damaged", Form::kVolume, Via::kName, "test.mgz", "", 255,
		 "Writing feature images (1)...\n" + unread("test.mgz", true), "", {}},
		{"a volume that is a FIFO", Form::kVolume, Via::kName, "fifo.nii", "", 255,
		 "Writing feature images (1)...\n" + unread("fifo.nii", true), "", {}},
		{"a volume that is a folder", Form::kVolume, Via::kName, "sub", "", 255,
		 "Writing feature images (1)...\n" + unread("sub", false), "", {}},
	};
	const std::set<std::string> before = keytest::filesHere();
	for (const Slip &s : slips)
	{
		SCOPED_TRACE(s.what);
		const keytest::Outcome o = runSlip(s);
		EXPECT_TRUE(o.bExited) << keytest::describe(o) << "\n" << o.out << o.err;
		EXPECT_EQ(o.iStatus, s.status);
		const std::string shown = s.via == Via::kPipe ? "/dev/stdin" : s.operand;
		EXPECT_EQ(o.out, (s.form == Form::kCommands ? "Reading features: " + shown + "\n" : "") + s.out);
		EXPECT_EQ(o.err, s.err);
		std::set<std::string> pictures;
		for (const auto &f : picturesHere())
			if (roads::isPicture(f.first))
			{
				pictures.insert(f.first);
				const std::string end = f.first.substr(f.first.find('.') + 1);
				EXPECT_TRUE(reference.count(end) && f.second == reference[end]) << f.first;
				unlink(f.first.c_str());
			}
		EXPECT_EQ(pictures, s.pictures);
		for (const char *pcMade : {"piped.txt", "fed.txt"})
			unlink(pcMade);
	}
	// No name holds a line end: nothing but the inputs is left.
	std::set<std::string> left = keytest::filesHere();
	for (const Slip &s : slips)
		if (s.via == Via::kFile)
			left.erase(s.operand);
	EXPECT_EQ(left, before);
}

} // namespace
