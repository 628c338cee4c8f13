// The writers every output goes through: a file is written whole or not
// left at all (an appended file is cut back, a line file keeps its whole
// lines), files that are no regular files are never removed, and a program
// that wrote an output it could not finish never ends with its success
// status. Each case runs in a child process with the file size limited, as a
// full disk limits it.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "FileStreams.h"
#include "MemoryGuard.h"
#include "program_run.h"
#include "test_util.h"

namespace
{

// Each case in a child, its standard output in "stdout.txt".
int inChild(rlim_t uLimit, const std::function<int()> &fn) { return keytest::inChild(uLimit, fn, "stdout.txt"); }

const std::string kText(10000, 'x');

// Writes kText through an output file; 1 when close() said it was whole.
int writeText(const char *pcName, const char *pcMode)
{
	filestreams::OutputFile out(pcName, pcMode);
	if (!out)
		return 2;
	fputs(kText.c_str(), out.get());
	return out.close() ? 1 : 0;
}

TEST(FileStreams, OutputFileWholeOrRemoved)
{
	keytest::TempDir dir;
	// Unlimited, at the exact size, and cut at the start, within the stream
	// buffer and one byte short.
	const struct
	{
		rlim_t uLimit;
		bool bWhole;
	} cases[] = {{RLIM_INFINITY, true}, {10000, true}, {0, false}, {4096, false}, {9999, false}};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.uLimit);
		keytest::writeFile("old.txt", "an older file of the same name\n");
		EXPECT_EQ(inChild(c.uLimit, [] { return writeText("old.txt", "wt"); }), c.bWhole ? 1 : 0);
		if (c.bWhole)
			EXPECT_EQ(keytest::readFile("old.txt"), kText);
		else
			EXPECT_FALSE(keytest::fileExists("old.txt"));
	}
}

TEST(FileStreams, AppendedFileIsCutBackToWhatItHeld)
{
	keytest::TempDir dir;
	keytest::writeFile("log.txt", "first run\n");
	EXPECT_EQ(inChild(5000, [] { return writeText("log.txt", "a"); }), 0);
	EXPECT_EQ(keytest::readFile("log.txt"), "first run\n");
	EXPECT_EQ(inChild(RLIM_INFINITY, [] { return writeText("log.txt", "a"); }), 1);
	EXPECT_EQ(keytest::readFile("log.txt"), "first run\n" + kText);
}

TEST(FileStreams, WriterThatGivesUpLeavesNothing)
{
	keytest::TempDir dir;
	// Given up before close(): removed, and noted as a failed output.
	EXPECT_EQ(inChild(RLIM_INFINITY,
					  [] {
						  {
							  filestreams::OutputFile out("half.txt", "wt");
							  fputs("half of it\n", out.get());
						  }
						  const char *pc = filestreams::failedOutput();
						  return pc && std::string(pc) == "half.txt" ? 1 : 0;
					  }),
			  1);
	EXPECT_FALSE(keytest::fileExists("half.txt"));
	// Left by the allocation exception: removed too, but memory is what the
	// run reports, not a failed output.
	EXPECT_EQ(inChild(RLIM_INFINITY,
					  [] {
						  bool bHeld = memguard::attempt([] {
							  filestreams::OutputFile out("half.txt", "wt");
							  fputs("half of it\n", out.get());
							  memguard::raise();
						  });
						  return !bHeld && !filestreams::failedOutput() ? 1 : 0;
					  }),
			  1);
	EXPECT_FALSE(keytest::fileExists("half.txt"));
}

TEST(FileStreams, WriteWholeReplacesOrRemoves)
{
	keytest::TempDir dir;
	keytest::writeFile("p.pgm", std::string(20000, 'o'));
	auto write = [] { return filestreams::writeWhole("p.pgm", kText.data(), kText.size()) ? 1 : 0; };
	EXPECT_EQ(inChild(RLIM_INFINITY, write), 1);
	// A longer old file is cut to the new length.
	EXPECT_EQ(keytest::readFile("p.pgm"), kText);
	EXPECT_EQ(inChild(9999, write), 0);
	EXPECT_FALSE(keytest::fileExists("p.pgm"));
}

TEST(FileStreams, LineFileKeepsItsWholeLines)
{
	keytest::TempDir dir;
	keytest::writeFile("report.txt", "old report\n");
	// Emptied, then room for two lines and part of a third.
	EXPECT_EQ(inChild(15,
					  [] {
						  filestreams::LineFile report;
						  int iWritten = 0;
						  if (!report.open("report.txt", true))
							  return 99;
						  for (const char *pc : {"one 1", "two 2", "three", "four4"})
							  if (report.printLine("%s\n", pc))
								  iWritten++;
						  return report.close() ? 98 : iWritten;
					  }),
			  2);
	EXPECT_EQ(keytest::readFile("report.txt"), "one 1\ntwo 2\n");
	// Appended to: a line that does not fit leaves the file as it was.
	EXPECT_EQ(inChild(16,
					  [] {
						  filestreams::LineFile report;
						  return report.open("report.txt", false) && !report.printLine("%s\n", "longer") ? 1 : 0;
					  }),
			  1);
	EXPECT_EQ(keytest::readFile("report.txt"), "one 1\ntwo 2\n");
}

TEST(FileStreams, NoRegularFileIsRemoved)
{
	if (!keytest::fileExists("/dev/full"))
		GTEST_SKIP() << "no /dev/full";
	keytest::TempDir dir;
	// Through a link of the folder's own, so that a writer that removed
	// what it could not write would remove only the link.
	ASSERT_EQ(symlink("/dev/full", "full"), 0);
	EXPECT_EQ(inChild(RLIM_INFINITY, [] { return writeText("full", "wt"); }), 0);
	EXPECT_EQ(inChild(RLIM_INFINITY, [] { return filestreams::writeWhole("full", "x", 1) ? 1 : 0; }), 0);
	struct stat st;
	EXPECT_EQ(lstat("full", &st), 0);
}

int writesAndSucceeds(int, char **)
{
	filestreams::OutputFile out("o.txt", "wt");
	fputs(kText.c_str(), out.get());
	out.close();
	return 0;
}

TEST(FileStreams, NoRunSucceedsAfterAFailedOutput)
{
	keytest::TempDir dir;
	EXPECT_EQ(inChild(RLIM_INFINITY, [] { return memguard::runProgram(writesAndSucceeds, 0, 0); }), 0);
	EXPECT_EQ(keytest::readFile("stdout.txt"), "");
	EXPECT_EQ(inChild(100, [] { return memguard::runProgram(writesAndSucceeds, 0, 0); }), 255);
	EXPECT_EQ(keytest::readFile("stdout.txt"), "Error: could not write file: o.txt\n");
	EXPECT_FALSE(keytest::fileExists("o.txt"));
}

} // namespace
