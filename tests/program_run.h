#ifndef KEY_PROGRAM_RUN_H
#define KEY_PROGRAM_RUN_H

// Running a program binary in a folder of its own, with a time limit, an
// optional address-space or file-size limit and extra environment, both
// output streams captured; the suite's own programs run in the current
// folder (runProgram), and shell lines (runCommand), through the same
// runner.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "platform/Platform.h"

namespace keytest
{

// True in a build with the address sanitizer, which reserves more address
// space for itself than any limit a test could set on a program it runs.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// strace, for the runs that inject faults (scripts/install-deps.sh).
const char *const kStrace = "/usr/bin/strace";

inline std::string binPath(const std::string &prog) { return std::string(KEY_BIN_DIR) + "/" + prog; }

inline std::string readFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

// The arguments of a run, for failure messages.
inline std::string joined(const std::vector<std::string> &args)
{
	std::string s;
	for (const std::string &a : args)
		s += a + " ";
	return s;
}

// The first line of a run's output that holds a message of the NIfTI
// library, or empty. Its messages begin "** ", "++ ", "-- ", "-d " or
// "+d " (errors, warnings and its debug levels), name its function
// ("(nifti_image_read)"), or go on from an earlier one ("  - read 12 of
// 348 bytes"). They are looked for anywhere in a line: one may follow a
// program's text that ends without a newline ("Reading image: a.nii .. ").
inline std::string libraryLine(const std::string &out)
{
	size_t iFirst = std::string::npos;
	for (const char *pc : {"** ", "++ ", "-- ", "-d ", "+d ", "(nifti_", "  - read "})
		iFirst = std::min(iFirst, out.find(pc));
	if (iFirst == std::string::npos)
		return std::string();
	const size_t iStart = out.rfind('\n', iFirst) + 1; // npos + 1 is 0
	return out.substr(iStart, out.find('\n', iFirst) - iStart);
}

struct Outcome
{
	bool bExited = false; // ended through exit(), not a signal or the time limit
	int iStatus = -1;
	int iSignal = 0;
	bool bTimedOut = false; // ended by the runner at the time limit (iSignal SIGKILL), a failure of the test
	// Standard output and standard error together, or standard output alone
	// where RunLimits::bStreamsApart asks for err
	std::string out;
	std::string err; // standard error, where RunLimits::bStreamsApart
	// What kept the runner from starting the program or from seeing its end
	// ("could not start: fork: Resource temporarily unavailable"), a failure
	// of the test; empty when nothing did.
	std::string strFault;
};

// How a run ended, for failure messages: "exited with status 3", "ended by
// signal 9 (Killed)", "ended at the time limit", or its fault.
inline std::string describe(const Outcome &o)
{
	if (!o.strFault.empty())
		return o.strFault;
	if (o.bTimedOut)
		return "ended at the time limit";
	if (o.bExited)
		return "exited with status " + std::to_string(o.iStatus);
	if (o.iSignal)
		return "ended by signal " + std::to_string(o.iSignal) + " (" + strsignal(o.iSignal) + ")";
	return "not run";
}

struct RunLimits
{
	// Seconds the program may run: past them it is killed, and the test
	// fails with a message that says so.
	unsigned uSeconds = 300;
	rlim_t uAddressSpace = 0; // bytes; 0: no limit
	// Bytes of private writable memory (RLIMIT_DATA); 0: no limit. What
	// limits a program under wine, which reserves more address space at its
	// start than an address-space limit would leave it.
	rlim_t uData = 0;
	// The largest file the program may write, in bytes, as a full disk
	// limits it: SIGXFSZ stays at its default, which the programs ignore so
	// that a write past it fails.
	rlim_t uFileSize = RLIM_INFINITY;
	std::vector<std::pair<std::string, std::string>> vecEnv; // set for the program only
	uid_t uUser = (uid_t)-1; // the user (and group of that number) to run as; -1: the test's own
	// A file that takes both output streams, as a user's `> log.txt 2>&1`
	// does, instead of a pipe; empty: the pipe. Outcome::out holds it.
	std::string strLog;
	// Standard error through a pipe of its own into Outcome::err, for runs
	// whose standard output is compared exactly (not with strLog).
	bool bStreamsApart = false;
	// Why a run failed through what started the program (wine), not through
	// the program: such a run, said on standard output, is run once more,
	// and that second run is the outcome. Empty: the run stands. Unset: every
	// run stands.
	std::function<std::string(const Outcome &)> rerunWhen;
	// Why a run fails its test whatever its status and whatever the test
	// checks of it (a Windows program's own crash, which wine may end with
	// status 0): the test fails there, with why. Empty: no such failure.
	// Unset: none is looked for.
	std::function<std::string(const Outcome &)> failWhen;
};

// In a child process: no file it writes may grow past uFileSize bytes
// (RLIM_INFINITY: no limit). False when the limit could not be set.
inline bool limitFileSize(rlim_t uFileSize)
{
	if (uFileSize == RLIM_INFINITY)
		return true;
	struct rlimit rl = {uFileSize, uFileSize};
	return setrlimit(RLIMIT_FSIZE, &rl) == 0;
}

// Seconds on a monotonic clock.
inline double monotonicSeconds()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The call that failed, and its error, for a fault of the runner's.
inline std::string failedCall(const std::string &strCall) { return strCall + ": " + strerror(errno); }

// Whether the child has ended by dDeadline (monotonic seconds; one in the
// past: whether it has ended now), its status then in st. A child whose end
// cannot be waited for (waitpid fails: another wait took it) counts as
// ended, with why in strFault.
inline bool endedBy(pid_t pid, double dDeadline, int &st, std::string &strFault)
{
	for (useconds_t uPause = 100;; uPause = std::min<useconds_t>(2 * uPause, 10000))
	{
		const pid_t iWaited = waitpid(pid, &st, WNOHANG);
		if (iWaited < 0 && errno == EINTR)
			continue;
		if (iWaited < 0)
			strFault = "its end was not seen: " + failedCall("waitpid");
		if (iWaited != 0)
			return true;
		if (monotonicSeconds() >= dDeadline)
			return false;
		usleep(uPause);
	}
}

// Ends the child at its time limit.
inline void killChild(pid_t pid, int &st)
{
	kill(pid, SIGKILL);
	while (waitpid(pid, &st, 0) < 0 && errno == EINTR)
		;
}

// Runs fn in a child process under limitFileSize(uFileSize), with its
// standard output sent to the file pcStdout. Library code runs there
// without a program's main, which would ignore SIGXFSZ: the child ignores
// it, so that a write past the limit fails as one on a full disk does.
// Returns fn's result (0..255), or -1 when the child did not exit. A child
// still running after uSeconds is killed, and the test fails there, as it
// does when there is no child.
inline int inChild(rlim_t uFileSize, const std::function<int()> &fn, const char *pcStdout = "/dev/null",
				   unsigned uSeconds = 300)
{
	fflush(stdout);
	const double dDeadline = monotonicSeconds() + uSeconds;
	const pid_t pid = fork();
	if (pid == 0)
	{
		signal(SIGXFSZ, SIG_IGN);
		if (!freopen(pcStdout, "w", stdout) || !limitFileSize(uFileSize))
			_exit(125);
		const int iResult = fn();
		fflush(stdout);
		_exit(iResult & 0xFF);
	}
	if (pid < 0)
	{
		ADD_FAILURE() << "no child process to run in: " << failedCall("fork");
		return -1;
	}
	int st = 0;
	std::string strFault;
	if (!endedBy(pid, dDeadline, st, strFault))
	{
		killChild(pid, st);
		ADD_FAILURE() << "the child process was ended after " << uSeconds << " seconds";
		return -1;
	}
	if (!strFault.empty())
	{
		ADD_FAILURE() << "the child process: " << strFault;
		return -1;
	}
	return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A run that could not start, for why: the test fails with it.
inline Outcome notStarted(const std::string &strBinary, const std::vector<std::string> &args, const std::string &strWhy)
{
	Outcome o;
	o.strFault = "could not start: " + strWhy;
	ADD_FAILURE() << strBinary << " " << joined(args) << ": " << o.strFault;
	return o;
}

// Why the child of a run could not start the program, as it says so before
// it ends: the step that failed (exec, chdir, ...) and its errno. It comes
// through a close-on-exec pipe, which a successful exec closes unwritten,
// so that a program that cannot be run is told apart from one that ends
// with status 126 or 127 of its own.
struct StartFailure
{
	char pcStep[16];
	int iErrno;
};

// The parent's end of that pipe read: true, with why in strWhy, when the
// child said it could not start the program.
inline bool childCouldNotStart(int fd, const std::string &strBinary, const std::string &strDir, std::string &strWhy)
{
	StartFailure f;
	size_t n = 0;
	for (ssize_t r; n < sizeof(f) && ((r = read(fd, (char *)&f + n, sizeof(f) - n)) > 0 || (r < 0 && errno == EINTR));)
		if (r > 0)
			n += (size_t)r;
	if (n < sizeof(f))
		return false;
	f.pcStep[sizeof(f.pcStep) - 1] = 0;
	const std::string step = f.pcStep;
	strWhy = step + (step == "exec" ? " " + strBinary : step == "chdir" ? " " + strDir : std::string()) + ": " +
			 strerror(f.iErrno);
	return true;
}

// One run of runIn's.
inline Outcome runOnceIn(const std::string &strDir, const std::string &strBinary, const std::vector<std::string> &args,
						 const RunLimits &limits)
{
	Outcome o;
	const bool bApart = limits.bStreamsApart && limits.strLog.empty();
	int fdsOut[2] = {-1, -1}, fdsErr[2] = {-1, -1};
	if (pipe2(fdsOut, O_CLOEXEC) != 0)
		return notStarted(strBinary, args, failedCall("a pipe"));
	if (bApart && pipe2(fdsErr, O_CLOEXEC) != 0)
	{
		const std::string strWhy = failedCall("a pipe");
		close(fdsOut[0]);
		close(fdsOut[1]);
		return notStarted(strBinary, args, strWhy);
	}
	std::string strBin = strBinary;
	std::vector<char *> argv;
	argv.push_back(&strBin[0]);
	std::vector<std::string> copies(args);
	for (std::string &a : copies)
		argv.push_back(&a[0]);
	argv.push_back(nullptr);
	const rlim_t uAddressSpace = limits.uAddressSpace, uFileSize = limits.uFileSize;
	const uid_t uUser = limits.uUser;
	const int fdLog = limits.strLog.empty() ? -1 : open(limits.strLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	std::string strWhy = fdLog < 0 && !limits.strLog.empty() ? failedCall("the log " + limits.strLog) : "";
	int fdsStart[2] = {-1, -1};
	if (strWhy.empty() && pipe2(fdsStart, O_CLOEXEC) != 0)
		strWhy = failedCall("a pipe");
	const double dStart = monotonicSeconds();
	const pid_t pid = strWhy.empty() ? fork() : -1;
	if (pid < 0 && strWhy.empty())
		strWhy = failedCall("fork");
	if (pid == 0)
	{
		// A step that fails says which, and its errno, and ends the child.
		auto couldNotStart = [&fdsStart](const char *pcStep) {
			StartFailure f = {};
			strncpy(f.pcStep, pcStep, sizeof(f.pcStep) - 1);
			f.iErrno = errno;
			if (write(fdsStart[1], &f, sizeof(f)) != (ssize_t)sizeof(f))
				_exit(125);
			_exit(127);
		};
		const int fdOut = fdLog >= 0 ? fdLog : fdsOut[1];
		dup2(fdOut, 1);
		dup2(bApart ? fdsErr[1] : fdOut, 2);
		if (chdir(strDir.c_str()) != 0)
			couldNotStart("chdir");
		for (const std::pair<std::string, std::string> &e : limits.vecEnv)
			setenv(e.first.c_str(), e.second.c_str(), 1);
		// The runner kills the program at the limit; the alarm, which
		// survives exec, ends one whose test has gone meanwhile.
		alarm(limits.uSeconds + 60);
		if (uAddressSpace && kAddressSanitizer)
		{
			const char *pcOld = getenv("ASAN_OPTIONS");
			std::string strOptions = std::string(pcOld ? pcOld : "") + (pcOld && *pcOld ? ":" : "") +
									 "allocator_may_return_null=1:max_allocation_size_mb=" +
									 std::to_string((unsigned long long)uAddressSpace >> 21);
			setenv("ASAN_OPTIONS", strOptions.c_str(), 1);
		}
		else if (uAddressSpace)
		{
			struct rlimit rl = {uAddressSpace, uAddressSpace};
			if (setrlimit(RLIMIT_AS, &rl) != 0)
				couldNotStart("setrlimit");
		}
		if (limits.uData)
		{
			struct rlimit rl = {limits.uData, limits.uData};
			if (setrlimit(RLIMIT_DATA, &rl) != 0)
				couldNotStart("setrlimit");
		}
		if (!limitFileSize(uFileSize))
			couldNotStart("setrlimit");
		if (uUser != (uid_t)-1 && (setgid(uUser) != 0 || setuid(uUser) != 0))
			couldNotStart("setuid");
		// The signals that end a run, and SIGXFSZ, as a user's shell hands
		// them on, whatever this process inherited: at their defaults and
		// let through. No core file from those that dump one.
		for (int iSignal = 1; iSignal < NSIG; iSignal++)
			if (filestreams::isEndingSignal(iSignal))
				signal(iSignal, SIG_DFL);
		signal(SIGXFSZ, SIG_DFL);
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, 0);
		struct rlimit core = {0, 0};
		setrlimit(RLIMIT_CORE, &core);
		execv(argv[0], argv.data());
		couldNotStart("exec");
	}
	close(fdsOut[1]);
	if (bApart)
		close(fdsErr[1]);
	if (fdLog >= 0)
		close(fdLog);
	if (fdsStart[1] >= 0)
		close(fdsStart[1]);
	// The child has run the program once the pipe closes unwritten.
	if (pid > 0 && childCouldNotStart(fdsStart[0], strBinary, strDir, strWhy))
	{
		int st;
		while (waitpid(pid, &st, 0) < 0 && errno == EINTR)
			;
	}
	if (fdsStart[0] >= 0)
		close(fdsStart[0]);
	if (!strWhy.empty())
	{
		close(fdsOut[0]);
		if (bApart)
			close(fdsErr[0]);
		return notStarted(strBinary, args, strWhy);
	}
	// Both streams read as they come (a full pipe would stop the program),
	// until both end, the program has gone (a child it left may hold them
	// open: nothing more is waited for) or the time is up.
	int st = 0;
	std::string strWaitFault;
	const double dDeadline = dStart + limits.uSeconds;
	struct pollfd pfds[2] = {{fdsOut[0], POLLIN, 0}, {bApart ? fdsErr[0] : -1, POLLIN, 0}};
	std::string *const pTexts[2] = {&o.out, &o.err};
	char buf[4096];
	bool bGone = false;
	for (double dNow = dStart; (pfds[0].fd >= 0 || pfds[1].fd >= 0) && !bGone && dNow < dDeadline;
		 dNow = monotonicSeconds())
	{
		const int nReady = poll(pfds, 2, (int)std::min(100.0, (dDeadline - dNow) * 1000 + 1));
		if (nReady < 0 && errno != EINTR)
			break;
		for (int i = 0; i < 2 && nReady > 0; i++)
			if (pfds[i].fd >= 0 && pfds[i].revents)
			{
				const ssize_t n = read(pfds[i].fd, buf, sizeof(buf));
				if (n > 0)
					pTexts[i]->append(buf, (size_t)n);
				else if (n == 0 || errno != EINTR)
					close(pfds[i].fd), pfds[i].fd = -1;
			}
		bGone = nReady == 0 && endedBy(pid, 0, st, strWaitFault);
	}
	// The streams have ended: the program's end, as soon as it comes before
	// the limit.
	if (!bGone && !endedBy(pid, dDeadline, st, strWaitFault))
	{
		killChild(pid, st);
		o.bTimedOut = true;
		ADD_FAILURE() << strBinary << " " << joined(args) << ": the program was ended after " << limits.uSeconds
					  << " seconds";
	}
	// What is still in a pipe once the program has gone (a child it left
	// may hold it open: nothing more is waited for).
	for (int i = 0; i < 2; i++)
		if (pfds[i].fd >= 0)
		{
			fcntl(pfds[i].fd, F_SETFL, O_NONBLOCK);
			for (ssize_t n; (n = read(pfds[i].fd, buf, sizeof(buf))) > 0;)
				pTexts[i]->append(buf, (size_t)n);
			close(pfds[i].fd);
		}
	// The sanitizer notes each allocation it refuses under the cap: that is
	// the refusal asked for, not a report of a fault.
	if (uAddressSpace && kAddressSanitizer)
		for (std::string *pText : pTexts)
			for (size_t p; (p = pText->find("WARNING: AddressSanitizer failed to allocate")) != std::string::npos;)
			{
				const size_t iBefore = pText->rfind('\n', p);
				const size_t iStart = iBefore == std::string::npos ? 0 : iBefore + 1;
				const size_t iEnd = pText->find('\n', p);
				pText->erase(iStart, iEnd == std::string::npos ? std::string::npos : iEnd + 1 - iStart);
			}
	if (fdLog >= 0)
		o.out = readFile(limits.strLog);
	if (!strWaitFault.empty())
	{
		o.strFault = strWaitFault;
		ADD_FAILURE() << strBinary << " " << joined(args) << ": " << o.strFault;
	}
	else if (WIFEXITED(st))
	{
		o.bExited = true;
		o.iStatus = WEXITSTATUS(st);
	}
	else if (WIFSIGNALED(st))
		o.iSignal = WTERMSIG(st);
	return o;
}

// Says in the test's output that a run is run once more, and why.
inline void sayRunAgain(const std::string &strRun, const std::string &strWhy)
{
	printf("%s: %s: run once more\n", strRun.c_str(), strWhy.c_str());
	fflush(stdout);
}

// Runs the binary with the arguments in the given directory. With an address
// space limit: the address sanitizer reserves more address space for itself
// than any such limit, so there, instead, no single allocation may take more
// than half the limit, and one that would fails as it would without the
// sanitizer. A program still running at the time limit is killed, and the
// test fails there: a hang stops no suite. So it does where the program
// could not be started (no pipe, log or process, no folder to run in, a
// file that cannot be executed: "could not start: exec ./x: No such file or
// directory"), with why; a program's own status 126 or 127 is no such
// failure. A run that limits.rerunWhen finds failed by what started it is
// run once more; one that limits.failWhen finds failed fails the test.
inline Outcome runIn(const std::string &strDir, const std::string &strBinary, const std::vector<std::string> &args,
					 const RunLimits &limits)
{
	Outcome o = runOnceIn(strDir, strBinary, args, limits);
	const std::string strWhy = limits.rerunWhen ? limits.rerunWhen(o) : std::string();
	if (!strWhy.empty())
	{
		sayRunAgain(strBinary + " " + joined(args), strWhy);
		o = runOnceIn(strDir, strBinary, args, limits);
	}
	const std::string strFailed = limits.failWhen ? limits.failWhen(o) : std::string();
	if (!strFailed.empty())
		ADD_FAILURE() << strBinary << " " << joined(args) << ": " << strFailed;
	return o;
}

// A run of a program of the build, or of a shell line.
struct RunResult
{
	int status;      // exit status 0..255, or -1 when the program did not exit (the time limit included)
	std::string out; // standard output
	std::string err; // standard error
};

// The result of a run of strRun: a run its signal ended fails the test,
// saying which (no program of the suite's is meant to end so; the time
// limit and a run that could not start have failed it already).
inline RunResult resultOf(const std::string &strRun, const Outcome &o)
{
	if (!o.bExited && !o.bTimedOut && o.strFault.empty())
		ADD_FAILURE() << strRun << ": " << describe(o);
	return RunResult{o.bExited ? o.iStatus : -1, o.out, o.err};
}

// Whether a run may say a line of the NIfTI library on standard error: by
// default that fails the test (noise the programs keep quiet); a test of an
// input the library speaks about says it expects one.
enum class LibraryLines
{
	kRefused,
	kExpected,
};

// Runs a program of the build with the given arguments in the current
// directory, under the runner's time limit, its two streams kept apart.
inline RunResult runProgram(const std::string &prog, const std::vector<std::string> &args,
							LibraryLines lines = LibraryLines::kRefused)
{
	RunLimits limits;
	limits.bStreamsApart = true;
	const Outcome o = runIn(".", binPath(prog), args, limits);
	// The library speaks on standard error only; standard output's usage
	// texts hold its marks ("  -d <threshold>").
	const std::string strLine = lines == LibraryLines::kRefused ? libraryLine(o.err) : std::string();
	if (!strLine.empty())
		ADD_FAILURE() << prog << " " << joined(args) << ": a line of the NIfTI library: " << strLine;
	return resultOf(prog + " " + joined(args), o);
}

// Runs a shell command line in the current directory, under the runner's
// time limit: its standard output, standard error and exit status.
inline RunResult runCommand(const std::string &command)
{
	RunLimits limits;
	limits.bStreamsApart = true;
	const Outcome o = runIn(".", "/bin/sh", {"-c", command}, limits);
	return resultOf(command, o);
}

// Runs fn in a child process that may take uSeconds: a guard against an
// endless loop, not a measure of speed (the limit generous, for loaded
// machines and the sanitizers). The test fails where fn did not end in
// time, or where a check in it failed (its messages given here). What fn
// changes in memory stays in the child.
inline void expectEnds(unsigned uSeconds, const std::function<void()> &fn)
{
	int fds[2];
	ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0) << failedCall("a pipe");
	fflush(stdout);
	const pid_t pid = fork();
	const std::string strForkFault = pid < 0 ? failedCall("fork") : "";
	if (pid == 0)
	{
		close(fds[0]);
		signal(SIGALRM, SIG_DFL);
		sigset_t alarmOnly;
		sigemptyset(&alarmOnly);
		sigaddset(&alarmOnly, SIGALRM);
		sigprocmask(SIG_UNBLOCK, &alarmOnly, 0);
		alarm(uSeconds);
		::testing::TestPartResultArray failures;
		{
			::testing::ScopedFakeTestPartResultReporter reporter(
				::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
			fn();
		}
		std::string text;
		for (int i = 0; i < failures.size(); i++)
		{
			const ::testing::TestPartResult &part = failures.GetTestPartResult(i);
			text += std::string(part.file_name() ? part.file_name() : "") + ":" + std::to_string(part.line_number()) +
					": " + part.message() + "\n";
		}
		for (size_t i = 0; i < text.size();)
		{
			const ssize_t n = write(fds[1], text.data() + i, text.size() - i);
			if (n <= 0)
				break;
			i += (size_t)n;
		}
		_exit(failures.size() ? 1 : 0);
	}
	close(fds[1]);
	std::string text;
	char buf[4096];
	for (ssize_t n; pid > 0 && ((n = read(fds[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR));)
		if (n > 0)
			text.append(buf, (size_t)n);
	close(fds[0]);
	int st = 0;
	while (pid > 0 && waitpid(pid, &st, 0) < 0 && errno == EINTR)
		;
	if (pid < 0)
		ADD_FAILURE() << "no child process to run in: " << strForkFault;
	else if (WIFSIGNALED(st) && WTERMSIG(st) == SIGALRM)
		ADD_FAILURE() << "did not end within " << uSeconds << " seconds";
	else if (!WIFEXITED(st))
		ADD_FAILURE() << "ended by signal " << WTERMSIG(st);
	else if (WEXITSTATUS(st) != 0)
		ADD_FAILURE() << "a check inside failed:\n" << text;
}

// How the writer of a FIFO that runFeedingFifo makes goes about it.
enum class FifoWriter
{
	kGoes,	// writes once a reader opens it, then closes it, as `(printf ... > p.txt &)` does
	kStays, // has written before the run and holds it open until the run is over
};

// Runs the binary in strDir as runIn does, with a FIFO made at strFifo in
// strDir that holds content. A writer that goes is a child process, ended
// after the run should the program never open the FIFO; one that stays is
// this process, and content must then fit in the pipe's buffer (64 KiB). A
// run that could not start when the FIFO cannot be made or written.
inline Outcome runFeedingFifo(const std::string &strDir, const std::string &strFifo, const std::string &content,
							  FifoWriter writer, const std::string &strBinary, const std::vector<std::string> &args,
							  const RunLimits &limits)
{
	const std::string strPath = strDir + "/" + strFifo;
	if (mkfifo(strPath.c_str(), 0600) != 0)
		return notStarted(strBinary, args, failedCall("the FIFO " + strPath));
	auto writeAll = [&content](int fd) {
		for (size_t i = 0; fd >= 0 && i < content.size();)
		{
			const ssize_t n = write(fd, content.data() + i, content.size() - i);
			if (n <= 0)
				return false;
			i += (size_t)n;
		}
		return fd >= 0;
	};
	if (writer == FifoWriter::kStays)
	{
		// Opened for reading and writing, it waits for no reader.
		const int fd = content.size() <= 65536 ? open(strPath.c_str(), O_RDWR | O_CLOEXEC) : -1;
		const Outcome o = writeAll(fd) ? runIn(strDir, strBinary, args, limits)
									   : notStarted(strBinary, args, "the FIFO " + strPath + " could not be filled");
		if (fd >= 0)
			close(fd);
		return o;
	}
	const pid_t pid = fork();
	if (pid == 0)
	{
		// Closed at once: an exit would first free this process's copy of
		// the test's memory, while the program reads on.
		const int fd = open(strPath.c_str(), O_WRONLY);
		const bool bWritten = writeAll(fd);
		if (fd >= 0)
			close(fd);
		_exit(bWritten ? 0 : 1);
	}
	if (pid < 0)
		return notStarted(strBinary, args, "the FIFO's writer: " + failedCall("fork"));
	const Outcome o = runIn(strDir, strBinary, args, limits);
	kill(pid, SIGKILL);
	while (waitpid(pid, 0, 0) < 0 && errno == EINTR)
		;
	return o;
}

// The arguments of /bin/sh that run the binary with args, its standard
// output sent where the shell's redirection says (">/dev/full", ">&-"): a
// run of them by runIn sees the binary's standard error alone.
inline std::vector<std::string> withStandardOutput(const std::string &strRedirection, const std::string &strBinary,
												   const std::vector<std::string> &args)
{
	std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" " + strRedirection, strBinary};
	all.insert(all.end(), args.begin(), args.end());
	return all;
}

// Runs that inject faults through strace are skipped under the sanitizers,
// whose leak check cannot run under ptrace; their build meets the same
// failed writes in the file-size sweep.
#define KEY_SKIP_UNDER_SANITIZERS()                                                                                    \
	if (keytest::kAddressSanitizer)                                                                                    \
	GTEST_SKIP() << "run in the optimised build"

// The binary run in strDir under strace with the options given (what to
// trace and inject, and where the trace goes: "-o" and a file, or
// /dev/null when none is given), children followed.
inline Outcome runTraced(const std::string &strDir, const std::vector<std::string> &straceOptions,
						 const std::string &strBinary, const std::vector<std::string> &args, unsigned uSeconds = 120,
						 const std::string &strLog = "")
{
	std::vector<std::string> all = {"-f", "-qq"};
	if (std::find(straceOptions.begin(), straceOptions.end(), "-o") == straceOptions.end())
		all.insert(all.end(), {"-o", "/dev/null"});
	all.insert(all.end(), straceOptions.begin(), straceOptions.end());
	all.push_back(strBinary);
	all.insert(all.end(), args.begin(), args.end());
	RunLimits limits;
	limits.uSeconds = uSeconds;
	limits.strLog = strLog;
	return runIn(strDir, kStrace, all, limits);
}

// The binary run in strDir under strace with the options given, its trace
// written outside the folder (so that no file appears there) and given back
// in trace.
inline Outcome traced(const std::string &strDir, const std::vector<std::string> &options,
					  const std::string &strBinary, const std::vector<std::string> &args, std::string &trace)
{
	char pcTrace[] = "/tmp/keytrace.XXXXXX";
	const int fd = mkstemp(pcTrace);
	if (fd >= 0)
		close(fd);
	std::vector<std::string> all = {"-o", pcTrace};
	all.insert(all.end(), options.begin(), options.end());
	const Outcome o = runTraced(strDir, all, strBinary, args);
	trace = readFile(pcTrace);
	unlink(pcTrace);
	return o;
}

// Whether this process is traced.
inline bool beingTraced()
{
	const std::string status = readFile("/proc/self/status");
	const size_t i = status.find("TracerPid:");
	return i != std::string::npos && atoi(status.c_str() + i + 10) != 0;
}

// Runs fn in a child process with its standard output in pcStdout, as
// inChild does, traced by strace with the options given from the moment it
// attached: a fault injected at the n-th call counts from there, so fn can
// set up a case with any calls but those it injects into. The trace is
// given back in trace. fn's result (0..255), or -1 when the child did not
// exit or strace could not attach. A child still running after uSeconds is
// killed, and the test fails there, as inChild's.
inline int tracedChild(const std::vector<std::string> &options, const std::function<int()> &fn, std::string &trace,
					   const char *pcStdout = "stdout.txt", unsigned uSeconds = 300)
{
	const double dDeadline = monotonicSeconds() + uSeconds;
	char pcTrace[] = "/tmp/keytrace.XXXXXX";
	const int fdTrace = mkstemp(pcTrace);
	if (fdTrace >= 0)
		close(fdTrace);
	fflush(stdout);
	const pid_t pid = fork();
	if (pid == 0)
	{
		signal(SIGXFSZ, SIG_IGN);
		if (!freopen(pcStdout, "w", stdout))
			_exit(125);
		for (int i = 0; i < 20000 && !beingTraced(); i++)
			usleep(1000);
		if (!beingTraced())
			_exit(124);
		const int iResult = fn();
		fflush(stdout);
		_exit(iResult & 0xFF);
	}
	std::vector<std::string> args = {kStrace, "-qq", "-o", pcTrace, "-p", std::to_string(pid)};
	args.insert(args.end(), options.begin(), options.end());
	std::vector<char *> argv;
	for (std::string &a : args)
		argv.push_back(&a[0]);
	argv.push_back(nullptr);
	const pid_t pidStrace = pid > 0 ? fork() : -1;
	if (pidStrace == 0)
	{
		execv(kStrace, argv.data());
		_exit(127);
	}
	if (pidStrace < 0 && pid > 0)
		kill(pid, SIGKILL);
	if (pid < 0)
		ADD_FAILURE() << "no child process to trace: " << failedCall("fork");
	else if (pidStrace < 0)
		ADD_FAILURE() << "no strace for the child: " << failedCall("fork");
	int st = 0, stStrace = 0;
	std::string strFault;
	bool bTimedOut = false;
	if (pid > 0 && !endedBy(pid, dDeadline, st, strFault))
	{
		// strace lets its tracee go as it ends.
		if (pidStrace > 0)
			kill(pidStrace, SIGKILL);
		killChild(pid, st);
		bTimedOut = true;
		ADD_FAILURE() << "the traced child process was ended after " << uSeconds << " seconds";
	}
	if (!strFault.empty())
		ADD_FAILURE() << "the traced child process: " << strFault;
	while (pidStrace > 0 && waitpid(pidStrace, &stStrace, 0) < 0 && errno == EINTR)
		;
	trace = readFile(pcTrace);
	unlink(pcTrace);
	return pid > 0 && !bTimedOut && strFault.empty() && WIFEXITED(st) && WEXITSTATUS(st) != 124 ? WEXITSTATUS(st)
																								   : -1;
}

// The numbers (from 1) of a trace's calls named call that hold text,
// counted as strace counts for `when=`.
inline std::vector<int> callsWith(const std::string &trace, const std::string &call, const std::string &text)
{
	std::vector<int> numbers;
	int n = 0;
	for (size_t iLine = 0; iLine < trace.size();)
	{
		const size_t iEnd = std::min(trace.find('\n', iLine), trace.size());
		const std::string line = trace.substr(iLine, iEnd - iLine);
		iLine = iEnd + 1;
		if (line.find(call + "(") != std::string::npos && ++n && line.find(text) != std::string::npos)
			numbers.push_back(n);
	}
	return numbers;
}

// The first of them; 0 when none holds text.
inline int firstCallWith(const std::string &trace, const std::string &call, const std::string &text)
{
	const std::vector<int> numbers = callsWith(trace, call, text);
	return numbers.empty() ? 0 : numbers.front();
}

// The hidden names a run said it left, in messages "Error: <what> is kept
// as <hidden>", by what.
inline std::map<std::string, std::string> keptIn(const std::string &out)
{
	std::map<std::string, std::string> kept;
	const std::string kStart = "Error: ", kAs = " is kept as ";
	for (size_t i = out.find(kStart); i != std::string::npos; i = out.find(kStart, i + 1))
	{
		const size_t iWhat = i + kStart.size(), iAs = out.find(kAs, iWhat), iEnd = out.find('\n', iWhat);
		if (iAs < iEnd && iEnd != std::string::npos)
			kept[out.substr(iWhat, iAs - iWhat)] = out.substr(iAs + kAs.size(), iEnd - iAs - kAs.size());
	}
	return kept;
}

// How often the text occurs in s.
inline int countOf(const std::string &s, const std::string &text)
{
	int n = 0;
	for (size_t i = s.find(text); i != std::string::npos; i = s.find(text, i + 1))
		n++;
	return n;
}

} // namespace keytest

#endif
