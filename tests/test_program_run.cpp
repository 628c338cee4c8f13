// The runner of programs: a hang ends in a failure, not a stopped suite;
// both streams are read as they come and kept apart where asked; a line of
// the NIfTI library fails a run of the suite's programs unless expected;
// and the guard against endless loops in library code.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>

#include "program_run.h"
#include "test_util.h"

using keytest::Outcome;
using keytest::RunLimits;
using keytest::RunResult;

TEST(ProgramRuns, AHangIsEndedAtTheLimitAndFailsTheTest)
{
	keytest::TempDir dir;
	RunLimits limits;
	limits.uSeconds = 1;
	Outcome o;
	EXPECT_NONFATAL_FAILURE(o = keytest::runIn(dir.path(), "/bin/sh", {"-c", "echo started; exec sleep 60"}, limits),
							"the program was ended after 1 seconds");
	EXPECT_TRUE(o.bTimedOut);
	EXPECT_FALSE(o.bExited);
	EXPECT_EQ(o.iSignal, SIGKILL);
	EXPECT_EQ(o.out, "started\n");
}

TEST(ProgramRuns, BothStreamsReadAsTheyComeAndKeptApart)
{
	keytest::TempDir dir;
	// More than a pipe holds on each stream, standard error first: a runner
	// that read one stream to its end before the other would wait forever.
	RunLimits limits;
	limits.uSeconds = 60;
	limits.bStreamsApart = true;
	const Outcome o =
		keytest::runIn(dir.path(), "/bin/sh",
					   {"-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o; exit 3"},
					   limits);
	EXPECT_TRUE(o.bExited && o.iStatus == 3) << o.iSignal;
	EXPECT_EQ(o.out, std::string(300000, 'o'));
	EXPECT_EQ(o.err, std::string(300000, 'e'));

	// Together, in the order written, where not asked apart.
	limits.bStreamsApart = false;
	const Outcome both = keytest::runIn(dir.path(), "/bin/sh", {"-c", "echo a; echo b >&2; echo c"}, limits);
	EXPECT_EQ(both.out, "a\nb\nc\n");
	EXPECT_EQ(both.err, "");

	const RunResult r = keytest::runCommand("echo out; echo err >&2; exit 7");
	EXPECT_EQ(r.status, 7);
	EXPECT_EQ(r.out, "out\n");
	EXPECT_EQ(r.err, "err\n");
}

// A field of a command file that reads as a line of the library, in
// keypeek's warning on standard error.
TEST(ProgramRuns, ALibraryLineFailsTheRunUnlessExpected)
{
	keytest::TempDir dir;
	keytest::writeFile("cmd.txt", "v.nii\t** 1\t2\t3\t4\tA\n");
	RunResult r;
	EXPECT_NONFATAL_FAILURE(r = keytest::runProgram("keypeek", {"cmd.txt"}), "a line of the NIfTI library: Warning");
	const RunResult expected = keytest::runProgram("keypeek", {"cmd.txt"}, keytest::LibraryLines::kExpected);
	EXPECT_EQ(expected.err, "Warning: command file line 1: not a number: ** 1, line skipped.\n");
	EXPECT_EQ(expected.status, r.status);
	EXPECT_EQ(expected.out, r.out);
	EXPECT_EQ(expected.out.find("Warning"), std::string::npos) << expected.out;
}

TEST(ProgramRuns, AnEndlessLoopInACheckFailsAtTheGuard)
{
	EXPECT_NONFATAL_FAILURE(keytest::expectEnds(1, [] {
		for (;;)
			pause();
	}),
							"did not end within 1 seconds");
	// What the checks inside found counts here.
	EXPECT_NONFATAL_FAILURE(keytest::expectEnds(60, [] { EXPECT_EQ(1, 2); }), "a check inside failed");
	keytest::expectEnds(60, [] {});
}
