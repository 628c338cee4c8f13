// Sets of outputs put in place as one (a volume pair, a model set), through
// the library's writers: names that came or went between opening and
// committing, something that is no regular file made at a name meanwhile,
// file systems without the exchange or without hard links too, names that
// replace one file, what came at a name and could not go back, and report
// names as long as a path may be. Each case runs in a child process.

#include <gtest/gtest.h>

#include <limits.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FileStreams.h"
#include "program_run.h"
#include "file_systems.h"
#include "test_util.h"

namespace
{

typedef std::vector<std::pair<long, int>> Calls;

int inChild(const std::function<int()> &fn, rlim_t uLimit = RLIM_INFINITY)
{
	return keytest::inChild(uLimit, fn, "stdout.txt");
}

// Every entry of the folder: a file's content, "<dir>" or "<link>".
std::map<std::string, std::string> entriesIn(const std::string &strDir)
{
	std::map<std::string, std::string> entries;
	for (const auto &e : std::filesystem::directory_iterator(strDir))
	{
		const std::string name = e.path().filename().string();
		entries[name] = e.is_symlink() ? "<link>" : e.is_directory() ? "<dir>" : keytest::readFile(e.path().string());
	}
	return entries;
}

std::string namesOf(const std::map<std::string, std::string> &entries)
{
	std::string names;
	for (const auto &e : entries)
		names += e.first + " ";
	return names;
}

const char *const kNames[3] = {"s.info", "s.data", "s.images"};

std::string newContent(const char *pc) { return std::string("new ") + pc + "\n"; }

// What a commit of the named files came to: 0 when they went in place with
// nothing noted as failed, else 1 + the index of the one noted as the file
// that failed (99 for none of them).
int outcomeOf(bool bPlaced, const std::vector<const char *> &names)
{
	const char *pcFailed = filestreams::failedOutput();
	if (bPlaced)
		return pcFailed ? 99 : 0;
	for (size_t i = 0; i < names.size(); i++)
		if (pcFailed && strcmp(pcFailed, names[i]) == 0)
			return 1 + (int)i;
	return 99;
}

// Writes the three files of a set and finishes them, runs meanwhile(), then
// commits them as one: what that came to (outcomeOf).
int commitThree(const std::function<void()> &meanwhile)
{
	filestreams::OutputFile a(kNames[0], "wt"), b(kNames[1], "wb"), c(kNames[2], "wt");
	for (filestreams::OutputFile *p : {&a, &b, &c})
		if (!*p)
			return 101;
	fputs(newContent(kNames[0]).c_str(), a.get());
	fputs(newContent(kNames[1]).c_str(), b.get());
	fputs(newContent(kNames[2]).c_str(), c.get());
	if (!a.finish() || !b.finish() || !c.finish())
		return 102;
	meanwhile();
	return outcomeOf(filestreams::commitSet({&a, &b, &c}), {kNames[0], kNames[1], kNames[2]});
}

// commitThree in a child under the calls refused; 100 when they could not
// be refused.
int writeSet(const Calls &refused, const std::function<void()> &meanwhile)
{
	return inChild([&] {
		if (!refused.empty() && !keytest::refuseCalls(refused))
			return 100;
		return commitThree(meanwhile);
	});
}

const struct FileSystem
{
	const char *name;
	Calls refused;
	bool bCanPutBack;
} kFileSystems[] = {
	{"with the exchange", {}, true},
	{"without the exchange (NFS)", keytest::noExchange(), true},
	{"without the exchange or hard links (exFAT)", keytest::noExchangeNorLinks(EPERM), false},
	{"without the exchange, hard links unsupported", keytest::noExchangeNorLinks(EOPNOTSUPP), false},
	// A kernel or a sandbox that has no renameat2 at all.
	{"without renameat2", {{__NR_renameat2, ENOSYS}}, true},
};

TEST(FileSets, SetGoesInPlaceWholeOnEveryFileSystem)
{
	// Into an empty folder, where every name is new, and over earlier files.
	for (const FileSystem &fs : kFileSystems)
		for (bool bEarlier : {false, true})
		{
			SCOPED_TRACE(std::string(fs.name) + (bEarlier ? ", over earlier files" : ", an empty folder"));
			keytest::TempDir dir;
			if (bEarlier)
				for (const char *pc : kNames)
					keytest::writeFile(pc, std::string("old ") + pc + "\n");
			EXPECT_EQ(writeSet(fs.refused, [] {}), 0) << keytest::readFile("stdout.txt");
			std::map<std::string, std::string> expected = {{"stdout.txt", ""}};
			for (const char *pc : kNames)
				expected[pc] = newContent(pc);
			EXPECT_EQ(entriesIn("."), expected);
		}
}

// Opens s.info and a second file and writes both, but finishes only s.info:
// the second is s.data, which reaches its temporary (flushed) but is not
// said to be whole, or a file in a folder that is not there, which is not
// opened. Then commits the second alone, or both as a set: what that came
// to (outcomeOf).
int commitUnwritten(bool bSet, const char *pcSecond)
{
	filestreams::OutputFile info("s.info", "wt"), second(pcSecond, "wt");
	const std::string content = newContent("s.info");
	if (!info || fputs(content.c_str(), info.get()) < 0 || !info.finish() ||
		(second && (fputs(content.c_str(), second.get()) < 0 || fflush(second.get()) != 0)))
		return 101;
	if (bSet)
		return outcomeOf(filestreams::commitSet({&info, &second}), {"s.info", pcSecond});
	return outcomeOf(second.commit(), {"s.info", pcSecond});
}

TEST(FileSets, FileNotWrittenWholeIsNeverPutInPlace)
{
	for (const char *pcSecond : {"s.data", "gone/s.data"})
		for (bool bSet : {false, true})
			for (bool bEarlier : {false, true})
			{
				SCOPED_TRACE(std::string(pcSecond) + (bSet ? ", a set" : ", alone") +
							 (bEarlier ? ", over earlier files" : ", new"));
				keytest::TempDir dir;
				std::map<std::string, std::string> expected = {{"stdout.txt", ""}};
				for (const char *pc : {"s.info", "s.data"})
					if (bEarlier)
					{
						expected[pc] = std::string("old ") + pc + "\n";
						keytest::writeFile(pc, expected[pc]);
					}
				// Failed at the second, noted by its name, before any name
				// changes; nothing is left of either.
				EXPECT_EQ(inChild([&] { return commitUnwritten(bSet, pcSecond); }), 2);
				EXPECT_EQ(entriesIn("."), expected);
			}
}

TEST(FileSets, NamesThatCameOrWentMeanwhileAreTakenTheOtherWay)
{
	for (const FileSystem &fs : kFileSystems)
	{
		SCOPED_TRACE(fs.name);
		keytest::TempDir dir;
		// s.info replaced as opened; s.data new when opened, then a file is
		// made there; s.images replaced when opened, then removed.
		keytest::writeFile("s.info", "old s.info\n");
		keytest::writeFile("s.images", "old s.images\n");
		EXPECT_EQ(writeSet(fs.refused,
						   [] {
							   keytest::writeFile("s.data", "came s.data\n");
							   unlink("s.images");
						   }),
				  0)
			<< keytest::readFile("stdout.txt");
		std::map<std::string, std::string> expected = {{"stdout.txt", ""}};
		for (const char *pc : kNames)
			expected[pc] = newContent(pc);
		EXPECT_EQ(entriesIn("."), expected);
	}
}

TEST(FileSets, WhatIsNoRegularFileAtANameStaysAndTheSetIsPutBack)
{
	// Made at s.images after the set was opened: a folder with a file in
	// it, or a link; s.images was a file then, or new.
	const struct
	{
		const char *what;
		bool bFolder;
	} kinds[] = {{"a folder", true}, {"a link", false}};
	for (const FileSystem &fs : kFileSystems)
		for (const auto &kind : kinds)
			for (bool bWasFile : {true, false})
			{
				SCOPED_TRACE(std::string(fs.name) + ", " + kind.what + (bWasFile ? " over a file" : " at a new name"));
				keytest::TempDir dir;
				keytest::writeFile("s.info", "old s.info\n");
				keytest::writeFile("elsewhere.txt", "the link's file\n");
				if (bWasFile)
					keytest::writeFile("s.images", "old s.images\n");
				// s.data is new when opened, and a file came there too.
				const int iResult = writeSet(fs.refused, [&] {
					keytest::writeFile("s.data", "came s.data\n");
					unlink("s.images");
					if (kind.bFolder)
					{
						mkdir("s.images", 0755);
						keytest::writeFile("s.images/inside.txt", "a user's file\n");
					}
					else if (symlink("elsewhere.txt", "s.images") != 0)
						_exit(103);
				});
				EXPECT_EQ(iResult, 3) << keytest::readFile("stdout.txt");
				const std::map<std::string, std::string> after = entriesIn(".");
				// What was made there stays, and so does its content.
				EXPECT_EQ(after.at("s.images"), kind.bFolder ? "<dir>" : "<link>");
				if (kind.bFolder)
				{
					EXPECT_EQ(entriesIn("s.images"), (std::map<std::string, std::string>{{"inside.txt", "a user's file\n"}}));
				}
				EXPECT_EQ(keytest::readFile("elsewhere.txt"), "the link's file\n");
				// Put back: the earlier file and the one that came, where the
				// file system keeps a way back; no other entry.
				if (fs.bCanPutBack)
				{
					EXPECT_EQ(after.at("s.info"), "old s.info\n");
					EXPECT_EQ(after.at("s.data"), "came s.data\n");
				}
				EXPECT_EQ(after.size(), 5u) << namesOf(after);
			}
}

// Opens, writes ("new <name>\n") and finishes an output for each of two or
// three names, beforeOpen(i) run before the i-th is opened, and commits
// them as one: what that came to (outcomeOf).
int commitNames(const std::vector<const char *> &names, const std::function<void(size_t)> &beforeOpen = {})
{
	filestreams::OutputFile f[3];
	for (size_t i = 0; i < names.size(); i++)
	{
		if (beforeOpen)
			beforeOpen(i);
		if (!f[i].open(names[i], "wt"))
			return 101;
		fputs(newContent(names[i]).c_str(), f[i].get());
		if (!f[i].finish())
			return 102;
	}
	if (names.size() == 2)
		return outcomeOf(filestreams::commitSet({&f[0], &f[1]}), names);
	return outcomeOf(filestreams::commitSet({&f[0], &f[1], &f[2]}), names);
}

TEST(FileSets, NamesThatReplaceOneFileFailTheSetBeforeAnyGoesInPlace)
{
	const struct
	{
		std::vector<const char *> names;
		const char *meet; // the two names said to meet; null: apart
	} cases[] = {
		{{"a", "b", "sub/a"}, 0},
		// Two names of one file: each gets a new file of its own.
		{{"a", "hard_a"}, 0},
		// Written direct, never replaced: they meet nothing.
		{{"/dev/null", "to_null", "a"}, 0},
		{{"a", "to_a"}, "a and to_a"},
		// A dangling link and the name it makes.
		{{"to_new", "new"}, "to_new and new"},
		{{"b", "./b"}, "b and ./b"},
		{{"sub/c", "to_sub/c"}, "sub/c and to_sub/c"},
		{{"x", "sub/../x"}, "x and sub/../x"},
		// Neither of them the first.
		{{"a", "b", "to_b"}, "b and to_b"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(keytest::joined(std::vector<std::string>(c.names.begin(), c.names.end())));
		keytest::TempDir dir;
		ASSERT_EQ(mkdir("sub", 0755), 0);
		keytest::writeFile("a", "earlier a\n");
		keytest::writeFile("sub/c", "earlier c\n");
		for (const auto &l : std::map<std::string, std::string>{
				 {"to_a", "a"}, {"to_new", "new"}, {"to_sub", "sub"}, {"to_b", "b"}, {"to_null", "/dev/null"}})
			ASSERT_EQ(symlink(l.second.c_str(), l.first.c_str()), 0);
		ASSERT_EQ(link("a", "hard_a"), 0);
		const std::map<std::string, std::string> before = entriesIn(".");
		const int iResult = inChild([&] { return commitNames(c.names); });
		const std::string out = keytest::readFile("stdout.txt");
		if (!c.meet)
		{
			EXPECT_EQ(iResult, 0) << out;
			EXPECT_EQ(out, "");
			for (const char *pc : c.names)
				if (std::string(pc).rfind("/dev/", 0) != 0 && std::string(pc) != "to_null")
				{
					EXPECT_EQ(keytest::readFile(pc), newContent(pc)) << pc;
				}
			continue;
		}
		// Failed at the later of the two, each case's last name.
		EXPECT_EQ(iResult, (int)c.names.size()) << out;
		EXPECT_EQ(out, "Error: " + std::string(c.meet) + " lead to one file\n");
		std::map<std::string, std::string> after = entriesIn(".");
		after.erase("stdout.txt");
		EXPECT_EQ(after, before) << namesOf(after);
	}
}

TEST(FileSets, LinkMadeAtANameWhileTheSetIsWrittenIsJudgedWhereItLeadsThen)
{
	keytest::TempDir dir;
	keytest::writeFile("o.img", "an earlier image\n");
	// o.hdr made a link to o.img after the image's temporary was opened:
	// the header would replace the image.
	EXPECT_EQ(inChild([] {
				  return commitNames({"o.img", "o.hdr"}, [](size_t i) {
					  if (i == 1 && symlink("o.img", "o.hdr") != 0)
						  _exit(103);
				  });
			  }),
			  2);
	EXPECT_EQ(keytest::readFile("stdout.txt"), "Error: o.img and o.hdr lead to one file\n");
	EXPECT_EQ(keytest::readFile("o.img"), "an earlier image\n");
	EXPECT_EQ(namesOf(entriesIn(".")), "o.hdr o.img stdout.txt ");
}

TEST(FileSets, OneNameInFoldersOfTwoFileSystemsIsTwoFiles)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "mounting needs root";
	keytest::TempDir dir;
	ASSERT_EQ(mkdir("m1", 0755), 0);
	ASSERT_EQ(mkdir("m2", 0755), 0);
	// The roots of two new file systems share an inode number: the devices
	// tell their folders apart.
	const int iResult = inChild([] {
		if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", 0, MS_REC | MS_PRIVATE, 0) != 0 ||
			mount("none", "m1", "tmpfs", 0, 0) != 0 || mount("none", "m2", "tmpfs", 0, 0) != 0)
			return 100;
		struct stat st1, st2;
		if (stat("m1", &st1) != 0 || stat("m2", &st2) != 0 || st1.st_ino != st2.st_ino || st1.st_dev == st2.st_dev)
			return 104;
		const int iCommitted = commitNames({"m1/x", "m2/x"});
		return iCommitted == 0 && keytest::readFile("m1/x") == newContent("m1/x") &&
					   keytest::readFile("m2/x") == newContent("m2/x")
				   ? 1
				   : 2 + iCommitted;
	});
	if (iResult == 100)
		GTEST_SKIP() << "no mount namespace here";
	EXPECT_EQ(iResult, 1) << keytest::readFile("stdout.txt");
}

TEST(FileSets, WhatCameAtANameAndCannotGoBackIsNamedAsSuch)
{
	KEY_SKIP_UNDER_SANITIZERS();
	keytest::TempDir dir;
	keytest::writeFile("s.info", "old s.info\n");
	// A folder made at s.images, new when it was opened. Its exchange at the
	// name works; exchanging it back, and every exchange after, fails: the
	// renames are s.info's exchange, s.data's, s.images' found taken, its
	// exchange, then the way back.
	std::string trace;
	const int iResult = keytest::tracedChild({"-e", "trace=renameat2", "-e", "inject=renameat2:error=EIO:when=5+"},
											 [] {
												 return commitThree([] {
													 if (mkdir("s.images", 0755) != 0)
														 _exit(103);
													 keytest::writeFile("s.images/inside.txt", "a user's file\n");
												 });
											 },
											 trace);
	EXPECT_NE(trace.find("(INJECTED)"), std::string::npos) << trace;
	const std::string out = keytest::readFile("stdout.txt");
	EXPECT_EQ(iResult, 3) << out;
	EXPECT_NE(out.find("Error: s.info holds the earlier one, s.data no file, s.images the new file\n"),
			  std::string::npos)
		<< out;
	// The folder is named for what it is, never as an earlier file.
	const std::map<std::string, std::string> kept = keytest::keptIn(out);
	ASSERT_EQ(kept.size(), 1u) << out;
	ASSERT_EQ(kept.count("what came at s.images during the run"), 1u) << out;
	EXPECT_EQ(keytest::readFile(kept.begin()->second + "/inside.txt"), "a user's file\n");
	EXPECT_EQ(keytest::readFile("s.info"), "old s.info\n");
	EXPECT_EQ(keytest::readFile("s.images"), newContent("s.images"));
	EXPECT_FALSE(keytest::fileExists("s.data"));
}

TEST(FileSets, ReportNamesAreHeldWhole)
{
	keytest::TempDir dir;
	// A report path of over 1,024 characters, and a file at the path that
	// its first 1,023 characters make.
	std::string folder = ".";
	while (folder.size() < 1000)
	{
		folder += "/" + std::string(200, 'd');
		ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
	}
	const std::string report = folder + "/" + std::string(60, 'r') + ".txt";
	ASSERT_GT(report.size(), 1024u);
	const std::string cut = report.substr(0, 1023);
	keytest::writeFile(cut, "another file\n");
	// Made by the run, and given no line: removed, by its whole name.
	EXPECT_EQ(inChild(
				  [&] {
					  filestreams::LineFile f;
					  return f.open(report.c_str(), true) ? (f.printLine("%s\n", "a line") ? 2 : 1) : 0;
				  },
				  3),
			  1);
	EXPECT_FALSE(keytest::fileExists(report));
	EXPECT_EQ(keytest::readFile(cut), "another file\n");
	// A name that no path holds is refused before anything is opened.
	const std::string tooLong = "./" + std::string(PATH_MAX, 'x');
	EXPECT_EQ(inChild([&] {
				  filestreams::LineFile f;
				  return !f.open(tooLong.c_str(), true) && errno == ENAMETOOLONG && filestreams::failedOutput() ? 1 : 0;
			  }),
			  1);
}

} // namespace
