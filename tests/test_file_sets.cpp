// Sets of outputs put in place as one (a volume pair, a model set), through
// the library's writers: names that came or went between opening and
// committing, something that is no regular file made at a name meanwhile,
// file systems without the exchange or without hard links too, names that
// lead to one file, a set larger than the writers hold, and report names as
// long as a path may be. Each case runs in a child process.

#include <gtest/gtest.h>

#include <limits.h>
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

// In a child under the calls refused: writes the three files of a set and
// finishes them, runs meanwhile(), then commits them as one. 1 + the index
// commitSet gave (0 when the whole set went in place); 100 when the calls
// could not be refused.
int writeSet(const Calls &refused, const std::function<void()> &meanwhile)
{
	return inChild([&] {
		if (!refused.empty() && !keytest::refuseCalls(refused))
			return 100;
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
		return 1 + filestreams::OutputFile::commitSet({&a, &b, &c});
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
	{"without the exchange or hard links (FAT)", keytest::noExchangeNorLinks(), false},
};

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

TEST(FileSets, NamesThatLeadToOneFileAreRefused)
{
	keytest::TempDir dir;
	ASSERT_EQ(mkdir("sub", 0755), 0);
	keytest::writeFile("a", "a\n");
	keytest::writeFile("sub/c", "c\n");
	ASSERT_EQ(symlink("a", "to_a"), 0);
	ASSERT_EQ(symlink("new", "to_new"), 0);
	ASSERT_EQ(symlink("sub", "to_sub"), 0);
	ASSERT_EQ(link("a", "hard_a"), 0);
	const struct
	{
		std::vector<const char *> names;
		bool bApart;
	} cases[] = {
		{{"a", "b", "sub/a"}, true},
		{{"a", "to_a"}, false},
		{{"to_new", "new"}, false}, // a dangling link and the name it makes
		{{"a", "hard_a"}, false},
		{{"b", "./b"}, false},
		{{"sub/c", "to_sub/c"}, false},
		{{"x", "sub/../x"}, false},
		{{"a", "b", "c", "to_a"}, false},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(keytest::joined(std::vector<std::string>(c.names.begin(), c.names.end())));
		const int iResult = inChild([&] {
			switch (c.names.size())
			{
			case 2:
				return filestreams::outputsApart({c.names[0], c.names[1]}) ? 1 : 0;
			case 3:
				return filestreams::outputsApart({c.names[0], c.names[1], c.names[2]}) ? 1 : 0;
			default:
				return filestreams::outputsApart({c.names[0], c.names[1], c.names[2], c.names[3]}) ? 1 : 0;
			}
		});
		EXPECT_EQ(iResult, c.bApart ? 1 : 0);
		const std::string out = keytest::readFile("stdout.txt");
		if (c.bApart)
			EXPECT_EQ(out, "");
		else
			EXPECT_NE(out.find(" lead to one file\n"), std::string::npos) << out;
	}
	inChild([] { return filestreams::outputsApart({"a", "to_a"}) ? 1 : 0; });
	EXPECT_EQ(keytest::readFile("stdout.txt"), "Error: a and to_a lead to one file\n");
}

TEST(FileSets, SetLargerThanTheWritersHoldFailsWithAMessage)
{
	keytest::TempDir dir;
	// Seventeen finished outputs: devices written in place take no entry
	// of the table of temporaries.
	EXPECT_EQ(inChild([] {
				  filestreams::OutputFile f[17];
				  for (filestreams::OutputFile &o : f)
					  if (!o.open("/dev/null", "wt") || !o.finish())
						  return 2;
				  const int iFailed = filestreams::OutputFile::commitSet(
					  {&f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8], &f[9], &f[10], &f[11], &f[12],
					   &f[13], &f[14], &f[15], &f[16]});
				  const char *pc = filestreams::failedOutput();
				  return iFailed == 0 && pc && std::string(pc) == "/dev/null" ? 1 : 0;
			  }),
			  1);
	EXPECT_EQ(keytest::readFile("stdout.txt"),
			  "Error: could not write /dev/null: a set of 17 files is more than the 16 put in place as one\n");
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
