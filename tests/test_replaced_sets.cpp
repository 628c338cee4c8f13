// A volume pair and a model set through the programs: names that lead to
// one file, the write-out before each file goes in place, every signal that
// ends a run at a set's exchange and at a write, an earlier file kept under
// its hidden name and named; and the modes a run's outputs get. Faults are
// injected through strace.

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "file_systems.h"
#include "program_roads.h"
#include "program_run.h"
#include "test_util.h"

namespace
{

using namespace keytest::roads;
using keytest::countOf;
typedef std::map<std::string, std::string> Files;

const char *const kMatrix = "m1.key.trans-inverse.txt";
const std::vector<std::string> kPair = {"r.nii", "m1.nii", kMatrix, "o.hdr"};
const std::vector<std::string> kModel = {"-t", "-r", "-m", "cohort", "r.key", "m1.key", "m2.key"};

keytest::Outcome run(const std::string &prog, const std::vector<std::string> &args)
{
	keytest::RunLimits limits;
	limits.uSeconds = 120;
	return keytest::runIn(".", keytest::binPath(prog), args, limits);
}

keytest::Outcome traced(const std::vector<std::string> &options, const std::string &prog,
						const std::vector<std::string> &args, std::string &trace)
{
	return keytest::traced(".", options, keytest::binPath(prog), args, trace);
}

void put(const Files &files)
{
	for (const auto &f : files)
		keytest::writeFile(f.first, f.second);
}

// Every entry of the current folder, hidden ones too: a file's content, or
// "<link>" for a link.
Files entriesIn()
{
	Files files;
	for (const auto &e : std::filesystem::directory_iterator("."))
		files[e.path().filename().string()] = e.is_symlink() ? "<link>" : keytest::readFile(e.path().string());
	return files;
}

std::vector<std::string> hiddenIn(const Files &files)
{
	std::vector<std::string> hidden;
	for (const auto &f : files)
		if (f.first[0] == '.')
			hidden.push_back(f.first);
	return hidden;
}

bool failed(const keytest::Outcome &o) { return o.bExited && o.iStatus == 255; }

// The pair's road made ready here: its inputs, and the files of the pair it
// writes. False when the run failed.
bool pairRoad(std::string &header, std::string &image)
{
	const Inputs &in = inputs();
	put(merged({in.volumes, in.weave}));
	if (run("volrecast", kPair).iStatus != 0)
		return false;
	header = keytest::readFile("o.hdr");
	image = keytest::readFile("o.img");
	return true;
}

TEST(ReplacedSets, NamesThatLeadToOneFileAreRefused)
{
	keytest::TempDir dir;
	const Inputs &in = inputs();
	put(merged({in.volumes, in.weave, in.keys}));
	// A pair whose header is a link to its image, with the image new or
	// earlier, and a model set whose data file is a link to its info file.
	const struct
	{
		std::string prog;
		std::vector<std::string> args;
		const char *link, *to, *earlier, *message;
	} cases[] = {
		{"volrecast", kPair, "o.hdr", "o.img", 0, "Error: o.hdr and o.img lead to one file\n"},
		{"volrecast", kPair, "o.hdr", "o.img", "an earlier image\n", "Error: o.hdr and o.img lead to one file\n"},
		{"modelsmith", kModel, "cohort.data", "cohort.info", "an earlier model\n",
		 "Error: cohort.info and cohort.data lead to one file\n"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(std::string(c.link) + (c.earlier ? " over an earlier file" : ""));
		unlink(c.to);
		if (c.earlier)
			keytest::writeFile(c.to, c.earlier);
		ASSERT_EQ(symlink(c.to, c.link), 0);
		const Files before = entriesIn();
		const keytest::Outcome o = run(c.prog, c.args);
		EXPECT_TRUE(failed(o)) << o.out;
		EXPECT_NE(o.out.find(c.message), std::string::npos) << o.out;
		// The set's names as they were, and no temporary; modelsmith's
		// reports before its model may have been written.
		const Files after = entriesIn();
		for (const auto &f : before)
			if (f.first.rfind("o.", 0) == 0 || f.first.rfind("cohort.", 0) == 0)
			{
				EXPECT_EQ(after.count(f.first) ? after.at(f.first) : "(gone)", f.second) << f.first;
			}
		EXPECT_EQ(after.count("cohort.images"), 0u);
		EXPECT_TRUE(hiddenIn(after).empty()) << keytest::joined(hiddenIn(after));
		unlink(c.link);
	}
}

// The temporary a line of the trace puts in place (its first quoted name),
// when it is a rename of one.
std::string temporaryOf(const std::string &line)
{
	const size_t iCall = line.find("renameat2(");
	const size_t iName = iCall == std::string::npos ? iCall : line.find('"', iCall);
	if (iName == std::string::npos || line.compare(iName, 2, "\".") != 0)
		return "";
	return line.substr(iName + 1, line.find('"', iName + 1) - iName - 1);
}

TEST(ReplacedSets, EveryFileOfASetIsOnItsWayToTheDiskBeforeItsName)
{
	KEY_SKIP_UNDER_SANITIZERS();
	const Inputs &in = inputs();
	const struct
	{
		std::string prog;
		std::vector<std::string> args;
		Files inputs;
		std::vector<std::string> set;
	} roads[] = {
		{"volrecast", kPair, merged({in.volumes, in.weave}), {"o.hdr", "o.img"}},
		{"modelsmith", kModel, in.keys, {"cohort.info", "cohort.data", "cohort.images"}},
	};
	for (const auto &road : roads)
		for (bool bEarlier : {false, true})
		{
			SCOPED_TRACE(road.prog + (bEarlier ? " over earlier files" : " in an empty folder"));
			keytest::TempDir dir;
			put(road.inputs);
			if (bEarlier)
				for (const std::string &name : road.set)
					keytest::writeFile(name, "an earlier " + name + "\n");
			std::string trace;
			const keytest::Outcome o = traced({"-y", "-e", "trace=sync_file_range,renameat2"}, road.prog, road.args, trace);
			ASSERT_TRUE(o.bExited && o.iStatus != 255) << o.out;
			// Each of the set's renames, by exchange or to a new name, comes
			// after the write-out of the file it puts in place.
			std::istringstream lines(trace);
			std::vector<std::string> writtenOut;
			int nPlaced = 0;
			for (std::string line; std::getline(lines, line);)
			{
				if (line.find("sync_file_range(") != std::string::npos)
					writtenOut.push_back(line);
				const std::string temporary = temporaryOf(line);
				if (temporary.empty())
					continue;
				nPlaced++;
				bool bWrittenOut = false;
				for (const std::string &w : writtenOut)
					bWrittenOut |= w.find("/" + temporary + ">") != std::string::npos;
				EXPECT_TRUE(bWrittenOut) << line << "\n" << trace;
				EXPECT_NE(line.find(bEarlier ? "RENAME_EXCHANGE" : "RENAME_NOREPLACE"), std::string::npos) << line;
			}
			EXPECT_EQ(nPlaced, (int)road.set.size()) << trace;
		}
}

// The signals that end a run besides the nine handled from the first: each
// at a pair's first exchange (it waits for the pair) and at the image's
// first write (the pair stays as it was).
TEST(ReplacedSets, EverySignalThatEndsARunLeavesThePairWhole)
{
	KEY_SKIP_UNDER_SANITIZERS();
	keytest::TempDir dir;
	std::string header, image;
	ASSERT_TRUE(pairRoad(header, image));
	// The first write to one of the pair's temporaries.
	std::string trace;
	ASSERT_EQ(traced({"-y", "-e", "trace=write"}, "volrecast", kPair, trace).iStatus, 0);
	const int iFirst = keytest::firstCallWith(trace, "write", "/.o.");
	ASSERT_GT(iFirst, 0) << trace;
	std::vector<int> signals = {SIGVTALRM, SIGPROF, SIGPWR, SIGIO, SIGSTKFLT};
	for (int iSignal = SIGRTMIN; iSignal <= SIGRTMAX; iSignal++)
		signals.push_back(iSignal);
	for (int iSignal : signals)
		for (const char *pcAt : {"renameat2", "write"})
		{
			SCOPED_TRACE(std::string(strsignal(iSignal)) + " at " + pcAt);
			keytest::writeFile("o.hdr", "an earlier header\n");
			keytest::writeFile("o.img", "an earlier image\n");
			const std::string when = std::to_string(std::string(pcAt) == "write" ? iFirst : 1);
			const keytest::Outcome o = traced(
				{"-e", std::string("trace=") + pcAt, "-e",
				 std::string("inject=") + pcAt + ":signal=" + std::to_string(iSignal) + ":delay_exit=1:when=" + when},
				"volrecast", kPair, trace);
			EXPECT_EQ(countOf(trace, "(DELAYED)"), 1) << trace;
			EXPECT_EQ(o.iSignal, iSignal) << o.out;
			const bool bNew = std::string(pcAt) == "renameat2";
			EXPECT_EQ(keytest::readFile("o.hdr"), bNew ? header : "an earlier header\n");
			EXPECT_EQ(keytest::readFile("o.img"), bNew ? image : "an earlier image\n");
			EXPECT_TRUE(hiddenIn(entriesIn()).empty()) << keytest::joined(hiddenIn(entriesIn()));
		}
}

// The hidden names in messages "Error: the earlier <name> is kept as
// <hidden>", by name.
std::map<std::string, std::string> keptIn(const std::string &out)
{
	std::map<std::string, std::string> kept;
	const std::string kStart = "Error: the earlier ", kAs = " is kept as ";
	for (size_t i = out.find(kStart); i != std::string::npos; i = out.find(kStart, i + 1))
	{
		const size_t iName = i + kStart.size(), iAs = out.find(kAs, iName), iEnd = out.find('\n', iName);
		if (iAs < iEnd && iEnd != std::string::npos)
			kept[out.substr(iName, iAs - iName)] = out.substr(iAs + kAs.size(), iEnd - iAs - kAs.size());
	}
	return kept;
}

TEST(ReplacedSets, EarlierFileKeptUnderItsHiddenNameIsNamed)
{
	KEY_SKIP_UNDER_SANITIZERS();
	keytest::TempDir dir;
	std::string header, image;
	ASSERT_TRUE(pairRoad(header, image));
	const struct
	{
		const char *name;
		std::vector<std::string> inject;
		bool bPlaced;                 // the pair is new; else the header stays earlier
		std::vector<std::string> kept; // the earlier files named
	} cases[] = {
		// The header's exchange fails, and both ways of putting the image
		// back: the image's earlier file stays hidden, the run fails.
		{"putting back fails twice", {"-e", "inject=renameat2:error=EIO:when=2+", "-e", "inject=rename:error=EIO"}, false,
		 {"o.img"}},
		{"putting back fails without the exchange",
		 {"-e", "inject=renameat2:error=EINVAL", "-e", "inject=rename:error=EIO:when=2+"}, false, {"o.img"}},
		// The pair is in place; its earlier files cannot be removed.
		{"earlier files not removed", {"-e", "inject=unlink:error=EIO"}, true, {"o.img", "o.hdr"}},
		{"earlier files not removed without the exchange",
		 {"-e", "inject=renameat2:error=EINVAL", "-e", "inject=unlink:error=EIO"}, true, {"o.img", "o.hdr"}},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		keytest::writeFile("o.hdr", "an earlier header\n");
		keytest::writeFile("o.img", "an earlier image\n");
		std::vector<std::string> options = {"--seccomp-bpf", "-e", "trace=rename,renameat2,unlink"};
		options.insert(options.end(), c.inject.begin(), c.inject.end());
		std::string trace;
		const keytest::Outcome o = traced(options, "volrecast", kPair, trace);
		EXPECT_NE(trace.find("(INJECTED)"), std::string::npos) << trace;
		if (c.bPlaced)
			EXPECT_EQ(o.iStatus, 0) << o.out;
		else
			EXPECT_TRUE(failed(o)) << o.out;
		EXPECT_EQ(keytest::readFile("o.hdr"), c.bPlaced ? header : "an earlier header\n");
		EXPECT_EQ(keytest::readFile("o.img"), image);
		const std::map<std::string, std::string> kept = keptIn(o.out);
		EXPECT_EQ(kept.size(), c.kept.size()) << o.out;
		for (const std::string &name : c.kept)
		{
			ASSERT_TRUE(kept.count(name)) << o.out;
			EXPECT_EQ(keytest::readFile(kept.at(name)), name == "o.img" ? "an earlier image\n" : "an earlier header\n");
			unlink(kept.at(name).c_str());
		}
		EXPECT_TRUE(hiddenIn(entriesIn()).empty()) << keytest::joined(hiddenIn(entriesIn()));
	}
}

TEST(ReplacedSets, OutputsGetTheModesTheSystemGives)
{
	keytest::TempDir dir;
	put(inputs().volumes);
	// A folder whose default ACL makes new files group-writable, under a
	// umask that alone would make them private.
	ASSERT_EQ(mkdir("shared", 0775), 0);
	ASSERT_TRUE(keytest::giveSharedFolderAcl("shared")) << strerror(errno);
	const mode_t uOld = umask(077);
	const keytest::Outcome o = run("keydrill", {"r.nii", "shared/o.key"});
	umask(uOld);
	EXPECT_EQ(o.iStatus, 0) << o.out;
	struct stat st;
	ASSERT_EQ(stat("shared/o.key", &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0664u);
}

TEST(ReplacedSets, OutputReplacedWhereTheFileSystemRefusesModes)
{
	KEY_SKIP_UNDER_SANITIZERS();
	keytest::TempDir dir;
	put(inputs().volumes);
	ASSERT_EQ(run("keydrill", {"r.nii", "new.key"}).iStatus, 0);
	keytest::writeFile("o.key", "an earlier output\n");
	chmod("o.key", 0644);
	std::string trace;
	const keytest::Outcome o = traced({"--seccomp-bpf", "-e", "trace=fchmod,fchmodat,chmod", "-e", "inject=fchmod,fchmodat,chmod:error=EPERM"},
									  "keydrill", {"r.nii", "o.key"}, trace);
	EXPECT_NE(trace.find("(INJECTED)"), std::string::npos) << trace;
	EXPECT_EQ(o.iStatus, 0) << o.out;
	EXPECT_EQ(keytest::readFile("o.key"), keytest::readFile("new.key"));
	struct stat st;
	ASSERT_EQ(stat("o.key", &st), 0);
	EXPECT_EQ(st.st_mode & 07777 & ~0644u, 0u);
}

} // namespace
