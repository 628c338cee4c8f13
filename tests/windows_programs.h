#ifndef KEY_WINDOWS_PROGRAMS_H
#define KEY_WINDOWS_PROGRAMS_H

// Running the Windows build's programs (make windows, KEY_WINDOWS_BIN_DIR)
// from the 64-bit suite under wine, in one wine prefix beside them that is
// made once (wineboot takes a while) and shared by every run; the helper
// programs of tests/windows (bin-test/ beside bin/); and what the tests of
// the Windows programs look at.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "test_util.h"

namespace keytest
{
namespace windows
{

// wine64 as Debian installs it (wine64, without the recommended packages),
// and its server.
const char *const kWine = "/usr/lib/wine/wine64";
const char *const kWineServer = "/usr/lib/wine/wineserver64";

inline std::string binDir() { return KEY_WINDOWS_BIN_DIR; }
inline std::string binary(const std::string &prog) { return binDir() + "/" + prog + ".exe"; }
inline std::string helper(const std::string &name) { return binDir() + "/../bin-test/" + name + ".exe"; }
inline std::string prefix() { return binDir() + "/../wine-prefix"; }

// The prefix's C: drive, and how Windows names a path of this machine (wine
// gives the whole file system as drive Z:).
inline std::string driveC() { return prefix() + "/drive_c"; }
inline std::string onZ(const std::string &path)
{
	std::string s = "Z:" + path;
	for (char &c : s)
		if (c == '/')
			c = '\\';
	return s;
}

// Why a run failed through wine, not through the Windows program: wine's
// process ended by a signal with nothing written (killed, or crashed, before
// the program said a word), or wine's loader failed its assertion on the way
// out (status 127, "dl-fini.c"). Empty for any other end, the program's own
// crash included: wine ends with its exception's status (0xC0000005 is seen
// as status 5), never by a signal.
inline std::string wineFailure(const Outcome &o)
{
	if (!o.bExited && !o.bTimedOut && o.iSignal && o.out.empty() && o.err.empty())
		return "wine " + describe(o) + " with nothing written";
	const std::string said = o.out + o.err;
	const size_t iAssertion = said.find("Inconsistency detected by ld.so: ");
	if (o.bExited && o.iStatus == 127 && iAssertion != std::string::npos &&
		said.find("dl-fini.c", iAssertion) < said.find('\n', iAssertion))
		return "wine's loader failed its assertion in dl-fini.c";
	return std::string();
}

// A Windows program's own crash, as wine says it on standard error
// whatever its debug channels ("wine: Unhandled page fault on write access
// to 0000000000000000 at address ..."): the line, or empty. Wine ends such
// a run with a status of its choosing, 0 among them (a page fault with the
// log in a file), so no status tells it from a run that went well or
// failed as it should.
inline std::string windowsCrash(const Outcome &o)
{
	const std::string said = o.out + o.err;
	const size_t i = said.find("wine: Unhandled ");
	if (i == std::string::npos)
		return std::string();
	return "the Windows program crashed: " + said.substr(i, said.find('\n', i) - i);
}

// The environment of every wine run: the shared prefix, no debug channels,
// and no Mono or Gecko for the prefix to ask for; a run that wine failed is
// run once more, and one in which the Windows program crashed fails its
// test.
inline void addWineEnvironment(RunLimits &limits)
{
	limits.vecEnv.push_back({"WINEPREFIX", prefix()});
	limits.vecEnv.push_back({"WINEDEBUG", "-all"});
	limits.vecEnv.push_back({"WINEDLLOVERRIDES", "mscoree,mshtml="});
	limits.rerunWhen = wineFailure;
	limits.failWhen = windowsCrash;
}

// A file outside the run's folder that takes a wine run's output streams,
// removed with it. Not a pipe: the programs a wine session starts for
// itself (its services, a second or so at its start) would hold the pipe
// open until the session ends.
class RunLog
{
  public:
	RunLog()
	{
		char pc[] = "/tmp/keywine.XXXXXX";
		const int fd = mkstemp(pc);
		if (fd >= 0)
			close(fd);
		m_path = pc;
	}
	~RunLog() { unlink(m_path.c_str()); }
	RunLog(const RunLog &) = delete;
	RunLog &operator=(const RunLog &) = delete;
	const std::string &path() const { return m_path; }

  private:
	std::string m_path;
};

// The limits of a wine run, its output streams into log.
inline RunLimits wineLimits(RunLimits limits, const RunLog &log)
{
	addWineEnvironment(limits);
	limits.strLog = log.path();
	return limits;
}

// Makes the prefix once, for every test process at a time (a lock beside
// it), and starts its server and session for the test process: the first
// program of a session sets it up (wineboot and the services, a second or
// more), and Debian's wine ends its server, and the session, as soon as
// its last program has. This server stays 30 s after that, and ends then by
// itself. True when the prefix is there.
inline bool prefixReady()
{
	static int iReady = -1;
	if (iReady >= 0)
		return iReady == 1;
	const std::string strLock = prefix() + ".lock";
	const int fd = open(strLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	if (fd >= 0 && flock(fd, LOCK_EX) == 0)
	{
		if (!fileExists(prefix() + "/system.reg"))
		{
			RunLimits limits;
			addWineEnvironment(limits);
			limits.uSeconds = 600;
			runIn("/", kWine, {"wineboot", "-i"}, limits);
			// The registry reaches the prefix when the server that wineboot
			// started saves it on its way out, after wineboot has ended:
			// its end is waited for.
			runIn("/", kWineServer, {"-w"}, limits);
		}
		iReady = fileExists(prefix() + "/system.reg") ? 1 : 0;
		RunLimits limits;
		addWineEnvironment(limits);
		limits.strLog = "/dev/null";
		if (iReady)
		{
			runIn("/", kWineServer, {"-p30"}, limits);
			runIn("/", kWine, {"wineboot"}, limits);
		}
	}
	else
		iReady = 0;
	if (fd >= 0)
		close(fd);
	return iReady == 1;
}

// Runs the Windows program (or a helper's full name, .exe and all) in
// strDir under wine with args, as runIn runs a Linux one.
inline Outcome runExe(const std::string &strDir, const std::string &strExe, const std::vector<std::string> &args,
					  const RunLimits &limits = RunLimits())
{
	std::vector<std::string> all = {strExe};
	all.insert(all.end(), args.begin(), args.end());
	const RunLog log;
	return runIn(strDir, kWine, all, wineLimits(limits, log));
}

inline Outcome run(const std::string &strDir, const std::string &prog, const std::vector<std::string> &args,
				   const RunLimits &limits = RunLimits())
{
	return runExe(strDir, binary(prog), args, limits);
}

// Fails the test when the Windows build, the helpers named (of
// tests/windows), wine or its prefix are missing.
inline void expectWindowsPrograms(std::initializer_list<const char *> helpers = {})
{
	for (const char *prog : {"keydrill", "keyweave", "volrecast"})
		ASSERT_TRUE(fileExists(binary(prog))) << binary(prog) << " is missing: make windows builds it";
	for (const char *pc : helpers)
		ASSERT_TRUE(fileExists(helper(pc))) << helper(pc) << " is missing: make windows builds it";
	ASSERT_TRUE(fileExists(kWine)) << kWine << " is missing: make deps installs wine64";
	ASSERT_TRUE(prefixReady()) << "no wine prefix at " << prefix();
}

// Every hidden name under the folder: a temporary left, or a file kept.
inline std::set<std::string> hiddenUnder(const std::string &strPath)
{
	std::set<std::string> hidden;
	std::error_code ec;
	for (const std::filesystem::directory_entry &e : std::filesystem::recursive_directory_iterator(strPath, ec))
		if (e.path().filename().string()[0] == '.')
			hidden.insert(e.path().string());
	return hidden;
}

// holdopen.exe holding a file of the current folder, as another program
// does, until release() or the end of its scope.
class Holder
{
  public:
	explicit Holder(const std::string &name)
	{
		int fds[2];
		if (pipe(fds) != 0)
			return;
		m_pid = fork();
		if (m_pid == 0)
		{
			dup2(fds[0], 0);
			close(fds[0]);
			close(fds[1]);
			RunLimits limits;
			addWineEnvironment(limits);
			for (const auto &v : limits.vecEnv)
				setenv(v.first.c_str(), v.second.c_str(), 1);
			const int fdNull = open("/dev/null", O_WRONLY);
			dup2(fdNull, 1);
			dup2(fdNull, 2);
			execl(kWine, kWine, helper("holdopen").c_str(), name.c_str(), ".ready", (char *)0);
			_exit(127);
		}
		close(fds[0]);
		m_fd = fds[1];
	}
	~Holder() { release(); }
	// Whether it holds the file (it said so by making .ready, which is
	// removed again).
	bool holds()
	{
		for (int i = 0; i < 3000 && m_pid > 0 && !fileExists(".ready"); i++)
			usleep(10000);
		return fileExists(".ready") && unlink(".ready") == 0;
	}
	// Ends its hold; true when it had the file open and ended well.
	bool release()
	{
		if (m_fd >= 0)
			close(m_fd);
		m_fd = -1;
		int st = 0;
		const bool bEnded = m_pid > 0 && waitpid(m_pid, &st, 0) == m_pid;
		m_pid = -1;
		return bEnded && WIFEXITED(st) && WEXITSTATUS(st) == 0;
	}

  private:
	pid_t m_pid = -1;
	int m_fd = -1;
};

} // namespace windows
} // namespace keytest

#endif
