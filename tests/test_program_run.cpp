// The runner of programs: a hang ends in a failure, not a stopped suite,
// in a program's run and in a child process alike; a run that cannot start,
// or a program that cannot be run, fails with why, and how a run ended is
// said; a run that wine failed is run once more, the Windows program's own
// crash never, and that crash fails the test whatever its status; both
// streams are read as they come and kept apart where asked; a line of the
// NIfTI library fails a run of the suite's programs unless expected; and
// the guard against endless loops in library code.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "program_run.h"
#include "test_util.h"
#include "windows_programs.h"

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
	EXPECT_EQ(keytest::describe(o), "ended at the time limit");
}

// Library code run in a child process: ended at its limit too.
TEST(ProgramRuns, AHangInAChildIsEndedAtTheLimit)
{
	int iResult = 0;
	EXPECT_NONFATAL_FAILURE(iResult = keytest::inChild(RLIM_INFINITY,
													   [] {
														   for (;;)
															   pause();
														   return 0;
													   },
													   "/dev/null", 1),
							"the child process was ended after 1 seconds");
	EXPECT_EQ(iResult, -1);
	EXPECT_EQ(keytest::inChild(RLIM_INFINITY, [] { return 7; }), 7);
	// And a traced child, which strace holds.
	if (keytest::kAddressSanitizer)
		return;
	std::string trace;
	EXPECT_NONFATAL_FAILURE(iResult = keytest::tracedChild({"-e", "trace=none"},
														   [] {
															   for (;;)
																   pause();
															   return 0;
														   },
														   trace, "/dev/null", 2),
							"the traced child process was ended after 2 seconds");
	EXPECT_EQ(iResult, -1);
}

// The end of a run, as the suite's checks say it.
TEST(ProgramRuns, HowARunEndedIsSaid)
{
	keytest::TempDir dir;
	const struct
	{
		const char *pcLine;
		const char *pcSaid;
	} cases[] = {
		{"exit 3", "exited with status 3"},
		{"kill -SEGV $$", "ended by signal 11 (Segmentation fault)"},
		{"kill -KILL $$", "ended by signal 9 (Killed)"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(keytest::describe(keytest::runIn(dir.path(), "/bin/sh", {"-c", c.pcLine}, RunLimits())), c.pcSaid)
			<< c.pcLine;
	// Through runCommand (and runProgram), whose result holds a status
	// alone, a run its signal ended fails the test and says which.
	keytest::RunResult r;
	EXPECT_NONFATAL_FAILURE(r = keytest::runCommand("kill -SEGV $$"), "ended by signal 11 (Segmentation fault)");
	EXPECT_EQ(r.status, -1);
}

// No log, no pipe, no process: the test fails with the call that failed
// and its error. The descriptors run out in a child process, whose
// failures come back through expectEnds; fork is refused by strace.
TEST(ProgramRuns, ARunThatCannotStartFailsWithWhy)
{
	keytest::TempDir dir;
	RunLimits inAbsentFolder;
	inAbsentFolder.strLog = dir.file("absent/log.txt");
	const std::string strNoLog = "could not start: the log " + inAbsentFolder.strLog + ": No such file or directory";
	Outcome o;
	EXPECT_NONFATAL_FAILURE(o = keytest::runIn(dir.path(), "/bin/true", {}, inAbsentFolder), strNoLog);
	EXPECT_FALSE(o.bExited);
	EXPECT_EQ(keytest::describe(o), strNoLog);

	// With no descriptor free the first pipe is refused; with two free, the
	// second (standard error's, where the streams are kept apart).
	for (int nFree : {0, 2})
		keytest::expectEnds(60, [nFree] {
			struct rlimit rl;
			ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
			rl.rlim_cur = 64;
			ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
			std::vector<int> taken;
			for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
				taken.push_back(fd);
			for (int i = 0; i < nFree && !taken.empty(); i++, taken.pop_back())
				close(taken.back());
			RunLimits apart;
			apart.bStreamsApart = true;
			EXPECT_NONFATAL_FAILURE(keytest::runIn(".", "/bin/true", {}, apart),
									"could not start: a pipe: Too many open files");
		});

	if (keytest::kAddressSanitizer)
		return; // strace cannot run the sanitizers' leak check
	std::string trace;
	const int iResult = keytest::tracedChild(
		{"-e", "trace=clone,clone3,fork,vfork", "-e", "inject=clone,clone3:error=EAGAIN"},
		[] {
			::testing::TestPartResultArray failures;
			{
				::testing::ScopedFakeTestPartResultReporter reporter(
					::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
				keytest::runIn(".", "/bin/true", {}, RunLimits());
			}
			for (int i = 0; i < failures.size(); i++)
				printf("%s\n", failures.GetTestPartResult(i).message());
			return failures.size() == 1 && std::string(failures.GetTestPartResult(0).message())
													 .find("could not start: fork: Resource temporarily unavailable") !=
												 std::string::npos
					   ? 0
					   : 1;
		},
		trace);
	EXPECT_EQ(iResult, 0) << "failures: " << keytest::readFile("stdout.txt") << trace;
	EXPECT_EQ(keytest::countOf(trace, "(INJECTED)"), 1) << trace;
}

// A program that cannot be run (no such file, no folder to run in, no run
// bit, a folder, a script whose interpreter is missing, a misspelt program
// of the build) fails the test with the exec's or chdir's error, not a
// status 127 or 126 that a test expecting a failure would take; a program
// that ends with 127 or 126 of its own is no such failure.
TEST(ProgramRuns, AProgramThatCannotBeRunFailsWithWhy)
{
	keytest::TempDir dir;
	keytest::writeFile("plain.sh", "#!/bin/sh\nexit 0\n");
	keytest::writeFile("orphan.sh", "#!/absent/sh\nexit 0\n");
	ASSERT_EQ(chmod("orphan.sh", 0755), 0);
	ASSERT_EQ(mkdir("folder", 0755), 0);
	const struct
	{
		std::string dir, binary, said;
	} cases[] = {
		{dir.path(), dir.file("absent"), "exec " + dir.file("absent") + ": No such file or directory"},
		{dir.file("absent"), "/bin/true", "chdir " + dir.file("absent") + ": No such file or directory"},
		{dir.path(), dir.file("plain.sh"), "exec " + dir.file("plain.sh") + ": Permission denied"},
		{dir.path(), dir.file("folder"), "exec " + dir.file("folder") + ": Permission denied"},
		{dir.path(), dir.file("orphan.sh"), "exec " + dir.file("orphan.sh") + ": No such file or directory"},
	};
	for (const auto &c : cases)
	{
		Outcome o;
		EXPECT_NONFATAL_FAILURE(o = keytest::runIn(c.dir, c.binary, {"x"}, RunLimits()), "could not start: " + c.said);
		EXPECT_FALSE(o.bExited) << c.binary;
		EXPECT_EQ(keytest::describe(o), "could not start: " + c.said);
	}
	RunResult r;
	EXPECT_NONFATAL_FAILURE(r = keytest::runProgram("keydril", {"v.nii", "o.key"}),
							"could not start: exec " + keytest::binPath("keydril") + ": No such file or directory");
	EXPECT_EQ(r.status, -1);
	for (int iStatus : {126, 127})
	{
		const Outcome o = keytest::runIn(dir.path(), "/bin/sh", {"-c", "exit " + std::to_string(iStatus)}, RunLimits());
		EXPECT_TRUE(o.bExited && o.iStatus == iStatus) << keytest::describe(o);
		EXPECT_EQ(o.strFault, "");
	}
}

// A stand-in for wine whose Windows program crashes, as wine says it, and
// ends with status 0, with the failure status or with the exception's: the
// test fails with wine's line, and the run is not run again; a run that
// says no such line does not fail.
TEST(ProgramRuns, AWindowsCrashFailsTheTestWhateverItsStatus)
{
	const char *const kCrash = "wine: Unhandled page fault on write access to 0000000000000000 at address "
							   "0000000140001561 (thread 0114), starting debugger...";
	keytest::TempDir dir;
	keytest::writeFile("crash.txt", std::string(kCrash) + "\nUnhandled exception: page fault\n");
	keytest::writeFile("wine.sh", "echo run >> runs\n"
								  "echo 'Reading image'\n"
								  "[ \"$2\" = crash ] && cat crash.txt >&2\n"
								  "exit $1\n");
	for (const char *pcStatus : {"0", "255", "5"})
		for (const char *pcMode : {"crash", "quiet"})
		{
			SCOPED_TRACE(std::string(pcMode) + " " + pcStatus);
			unlink("runs");
			const keytest::windows::RunLog log;
			const RunLimits limits = keytest::windows::wineLimits(RunLimits(), log);
			Outcome o;
			if (std::string(pcMode) == "crash")
				EXPECT_NONFATAL_FAILURE(o = keytest::runIn(dir.path(), "/bin/sh", {"wine.sh", pcStatus, pcMode}, limits),
										std::string("the Windows program crashed: ") + kCrash);
			else
				o = keytest::runIn(dir.path(), "/bin/sh", {"wine.sh", pcStatus, pcMode}, limits);
			EXPECT_EQ(keytest::describe(o), std::string("exited with status ") + pcStatus);
			EXPECT_EQ(keytest::countOf(keytest::readFile("runs"), "run"), 1);
		}
}

// A stand-in for wine that fails as wine does, then runs: a run that wine
// failed (ended by a signal with nothing written, its loader's assertion on
// the way out) is run once more, and said; the program's own crash (status
// 5, as wine ends on 0xC0000005), the assertion's text with another
// status, a signal after the program has written, and a hang are not. The
// count of its runs shows the failure hit.
TEST(ProgramRuns, AWineFailureIsRunOnceMore)
{
	const char *const kAssertion =
		"Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion `ns != LM_ID_BASE || i == nloaded' failed!\n";
	keytest::TempDir dir;
	keytest::writeFile("assertion.txt", kAssertion);
	keytest::writeFile("wine.sh", "echo run >> runs\n"
								  "n=$(grep -c run runs)\n"
								  "case $1:$n in\n"
								  "killed:1 | always:*) kill -KILL $$ ;;\n"
								  "assertion:1) cat assertion.txt >&2; exit 127 ;;\n"
								  "said:*) cat assertion.txt >&2; exit 1 ;;\n"
								  "crash:*) exit 5 ;;\n"
								  "written:*) echo partial; kill -KILL $$ ;;\n"
								  "hang:*) exec sleep 60 ;;\n"
								  "esac\n"
								  "echo done\n");
	const struct
	{
		const char *pcMode;
		int nRuns;
		const char *pcEnd; // describe()'s
		const char *pcOut;
		const char *pcSaid; // why it was run once more; empty: it was not
	} cases[] = {
		{"killed", 2, "exited with status 0", "done\n", "wine ended by signal 9 (Killed) with nothing written"},
		{"assertion", 2, "exited with status 0", "done\n", "wine's loader failed its assertion in dl-fini.c"},
		{"always", 2, "ended by signal 9 (Killed)", "", "wine ended by signal 9 (Killed) with nothing written"},
		{"crash", 1, "exited with status 5", "", ""},
		{"said", 1, "exited with status 1", kAssertion, ""},
		{"written", 1, "ended by signal 9 (Killed)", "partial\n", ""},
		{"hang", 1, "ended at the time limit", "", ""},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.pcMode);
		unlink("runs");
		const keytest::windows::RunLog log;
		const bool bHang = std::string(c.pcMode) == "hang";
		RunLimits limits;
		limits.uSeconds = bHang ? 1 : 120;
		::testing::internal::CaptureStdout();
		Outcome o;
		if (bHang)
			EXPECT_NONFATAL_FAILURE(o = keytest::runIn(dir.path(), "/bin/sh", {"wine.sh", c.pcMode},
													   keytest::windows::wineLimits(limits, log)),
									"ended after 1 seconds");
		else
			o = keytest::runIn(dir.path(), "/bin/sh", {"wine.sh", c.pcMode}, keytest::windows::wineLimits(limits, log));
		const std::string said = ::testing::internal::GetCapturedStdout();
		EXPECT_EQ(keytest::countOf(keytest::readFile("runs"), "run"), c.nRuns);
		EXPECT_EQ(keytest::describe(o), c.pcEnd);
		EXPECT_EQ(o.out, c.pcOut);
		EXPECT_EQ(said, *c.pcSaid ? "/bin/sh wine.sh " + std::string(c.pcMode) + " : " + c.pcSaid + ": run once more\n"
								  : "");
	}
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
