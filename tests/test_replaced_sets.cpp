// A volume pair and a model set through the programs: names that replace one
// file, names of one file or of none, the write-out before each file goes
// in place, every signal that ends a run at a set's exchange and at a
// write, what cannot be put back or removed named; and the modes a run's
// outputs get. Faults are injected through strace.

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

TEST(ReplacedSets, NamesThatReplaceOneFileAreRefused)
{
	keytest::TempDir dir;
	const Inputs &in = inputs();
	put(merged({in.volumes, in.weave, in.keys}));
	// A pair whose header is a link to its image, with the image new or
	// earlier, and model sets with a link from one file to another, the
	// first of the set or not.
	// The later of the two is the file that failed.
	const struct
	{
		std::string prog;
		std::vector<std::string> args;
		const char *link, *to, *earlier, *message, *failed;
	} cases[] = {
		{"volrecast", kPair, "o.hdr", "o.img", 0, "Error: o.img and o.hdr lead to one file\n",
		 "Error: could not write output file: o.hdr\n"},
		{"volrecast", kPair, "o.hdr", "o.img", "an earlier image\n", "Error: o.img and o.hdr lead to one file\n",
		 "Error: could not write output file: o.hdr\n"},
		{"modelsmith", kModel, "cohort.data", "cohort.info", "an earlier model\n",
		 "Error: cohort.info and cohort.data lead to one file\n", "Error: could not write model file: cohort.data\n"},
		{"modelsmith", kModel, "cohort.images", "cohort.data", "an earlier model\n",
		 "Error: cohort.data and cohort.images lead to one file\n",
		 "Error: could not write model file: cohort.images\n"},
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
		EXPECT_NE(o.out.find(std::string(c.message) + c.failed), std::string::npos) << o.out;
		// The set's names as they were, and no temporary; modelsmith's
		// reports before its model may have been written.
		const Files after = entriesIn();
		for (const auto &f : before)
			if (f.first.rfind("o.", 0) == 0 || f.first.rfind("cohort.", 0) == 0)
			{
				EXPECT_EQ(after.count(f.first) ? after.at(f.first) : "(gone)", f.second) << f.first;
			}
		for (const char *pc : {"cohort.info", "cohort.data", "cohort.images"})
			EXPECT_EQ(after.count(pc), before.count(pc)) << pc;
		EXPECT_TRUE(hiddenIn(after).empty()) << keytest::joined(hiddenIn(after));
		unlink(c.link);
		unlink(c.to);
	}
}

TEST(ReplacedSets, NamesOfOneFileOrOfNoFileAreWrittenAsBefore)
{
	keytest::TempDir dir;
	std::string header, image;
	ASSERT_TRUE(pairRoad(header, image));
	// Two hard links of one file: each name gets a new file of its own.
	keytest::writeFile("o.hdr", "an earlier pair\n");
	unlink("o.img");
	ASSERT_EQ(link("o.hdr", "o.img"), 0);
	keytest::Outcome o = run("volrecast", kPair);
	EXPECT_EQ(o.iStatus, 0) << o.out;
	EXPECT_EQ(keytest::readFile("o.hdr"), header);
	EXPECT_EQ(keytest::readFile("o.img"), image);
	// A model discarded to keep only the reports: every file of the set a
	// link to /dev/null, written there and kept.
	put(inputs().keys);
	for (const char *pc : {"cohort.info", "cohort.data", "cohort.images"})
		ASSERT_EQ(symlink("/dev/null", pc), 0);
	o = run("modelsmith", kModel);
	EXPECT_EQ(o.iStatus, 1) << o.out;
	const Files after = entriesIn();
	EXPECT_EQ(after.at("cohort.info"), "<link>");
	EXPECT_GT(after.at("list_counts.txt").size(), 0u);
	EXPECT_TRUE(hiddenIn(after).empty()) << keytest::joined(hiddenIn(after));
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
			ASSERT_TRUE(o.bExited && o.iStatus != 255) << keytest::describe(o) << "\n" << o.out;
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

TEST(ReplacedSets, WhatCannotBePutBackOrRemovedIsNamedAndFailsTheRun)
{
	KEY_SKIP_UNDER_SANITIZERS();
	keytest::TempDir dir;
	std::string header, image;
	ASSERT_TRUE(pairRoad(header, image));
	const std::string kEarlierHeader = "an earlier header\n", kEarlierImage = "an earlier image\n";
	// The contents a name or a hidden file may hold.
	const std::map<std::string, std::string> contents = {{"earlier header", kEarlierHeader},
														 {"earlier image", kEarlierImage},
														 {"new header", header},
														 {"new image", image}};
	const char *const kMixed = "Error: o.img holds the new file, o.hdr the earlier one\n";
	// The image is put in place first, then the header.
	const struct
	{
		const char *name;
		bool bEarlierHeader, bEarlierImage;
		std::vector<std::string> inject;
		int iSignal;                   // the run ends by it; else with the failure status
		const char *hdr, *img;         // what the names hold after: "earlier ..." or "new ..."
		bool bMixed;                   // the pair is said to be mixed
		std::map<std::string, std::string> kept; // the hidden files named, by what the message says, and their content
	} cases[] = {
		// The header's exchange fails, and both ways of putting the image
		// back.
		{"putting back fails twice",
		 true, true,
		 {"-e", "inject=renameat2:error=EIO:when=2+", "-e", "inject=rename:error=EIO"},
		 0, "earlier header", "new image", true,
		 {{"the earlier o.img", "earlier image"}}},
		// The same while a signal waits: what it says reaches its reader.
		{"putting back fails twice while a signal waits",
		 true, true,
		 {"-e", "inject=renameat2:error=EIO:signal=TERM:when=2+", "-e", "inject=rename:error=EIO"},
		 SIGTERM, "earlier header", "new image", true,
		 {{"the earlier o.img", "earlier image"}}},
		{"putting back fails without the exchange",
		 true, true,
		 {"-e", "inject=renameat2:error=EINVAL", "-e", "inject=rename:error=EIO:when=2+"},
		 0, "earlier header", "new image", true,
		 {{"the earlier o.img", "earlier image"}}},
		// The image was new; the header's exchange fails, and so does every
		// removal: the new image stays at its name, the new header hidden.
		{"a new image that cannot be removed",
		 true, false,
		 {"-e", "inject=renameat2:error=EIO:when=2", "-e", "inject=unlink:error=EIO"},
		 0, "earlier header", "new image", true,
		 {{"the new o.hdr", "new header"}}},
		// Without the exchange the header's rename fails, and neither its
		// keeping link nor its temporary can be removed.
		{"a keeping link that cannot be removed",
		 true, true,
		 {"-e", "inject=renameat2:error=EINVAL", "-e", "inject=rename:error=EIO:when=2", "-e", "inject=unlink:error=EIO"},
		 0, "earlier header", "earlier image", false,
		 {{"a second link to the earlier o.hdr", "earlier header"}, {"the new o.hdr", "new header"}}},
		// The pair is in place; its earlier files cannot be removed.
		{"earlier files not removed",
		 true, true,
		 {"-e", "inject=unlink:error=EIO"},
		 0, "new header", "new image", false,
		 {{"the earlier o.img", "earlier image"}, {"the earlier o.hdr", "earlier header"}}},
		{"earlier files not removed without the exchange",
		 true, true,
		 {"-e", "inject=renameat2:error=EINVAL", "-e", "inject=unlink:error=EIO"},
		 0, "new header", "new image", false,
		 {{"the earlier o.img", "earlier image"}, {"the earlier o.hdr", "earlier header"}}},
		// New names taken by hard links, whose temporaries cannot be
		// removed.
		{"temporaries of new names not removed without the exchange",
		 false, false,
		 {"-e", "inject=renameat2:error=EINVAL", "-e", "inject=unlink:error=EIO"},
		 0, "new header", "new image", false,
		 {{"a second link to the new o.img", "new image"}, {"a second link to the new o.hdr", "new header"}}},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		unlink("o.hdr");
		unlink("o.img");
		if (c.bEarlierHeader)
			keytest::writeFile("o.hdr", kEarlierHeader);
		if (c.bEarlierImage)
			keytest::writeFile("o.img", kEarlierImage);
		// strace drops a signal it injects through its seccomp filter.
		std::vector<std::string> options = {"-e", "trace=rename,renameat2,unlink"};
		if (!c.iSignal)
			options.insert(options.begin(), "--seccomp-bpf");
		options.insert(options.end(), c.inject.begin(), c.inject.end());
		std::string trace;
		const keytest::Outcome o = traced(options, "volrecast", kPair, trace);
		EXPECT_NE(trace.find("(INJECTED)"), std::string::npos) << trace;
		if (c.iSignal)
			EXPECT_EQ(o.iSignal, c.iSignal) << o.out;
		else
			EXPECT_TRUE(failed(o)) << o.out;
		EXPECT_EQ(keytest::readFile("o.hdr"), contents.at(c.hdr));
		EXPECT_EQ(keytest::readFile("o.img"), contents.at(c.img));
		EXPECT_EQ(o.out.find(kMixed) != std::string::npos, c.bMixed) << o.out;
		const std::map<std::string, std::string> kept = keytest::keptIn(o.out);
		EXPECT_EQ(kept.size(), c.kept.size()) << o.out;
		for (const auto &k : c.kept)
		{
			if (!kept.count(k.first))
			{
				ADD_FAILURE() << "not named: " << k.first << "\n" << o.out;
				continue;
			}
			EXPECT_EQ(keytest::readFile(kept.at(k.first)), contents.at(k.second)) << k.first;
			unlink(kept.at(k.first).c_str());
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
