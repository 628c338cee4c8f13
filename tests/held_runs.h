#ifndef KEY_HELD_RUNS_H
#define KEY_HELD_RUNS_H

// A program run in the background, so that a test can run another beside
// it while it is held midway: by a FIFO at a name it writes (its open
// waits for a reader), or, where it writes its log, by a standard output
// that is full until released. Both streams are read apart, and the run
// has a time limit as runIn's runs have. And the names and files of a
// folder, hidden ones too, for a test that no run left a file there.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"

namespace keytest
{

// Every name in the folder, hidden ones too.
inline std::set<std::string> allNamesIn(const std::string &strDir)
{
	std::set<std::string> names;
	std::error_code ec;
	for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(strDir, ec))
		names.insert(e.path().filename().string());
	return names;
}

// The regular files of a folder by name, hidden ones too; any other file
// (a FIFO, which reading would open) is named alone, as "(no file)".
inline std::map<std::string, std::string> contentsOf(const std::string &strDir)
{
	std::map<std::string, std::string> files;
	for (const std::string &name : allNamesIn(strDir))
	{
		struct stat st;
		const std::string path = strDir + "/" + name;
		files[name] = lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? readFile(path) : "(no file)";
	}
	return files;
}

class BackgroundRun
{
  public:
	// How the run's standard output is given: read as it comes, or full
	// (a pipe filled before the run) so that the run waits at its first
	// line until release().
	enum class Log
	{
		kRead,
		kHeldFull,
	};

	// Starts strBinary with args in strDir, with limits' environment and
	// time limit (the test fails where it must be killed at it).
	BackgroundRun(const std::string &strDir, const std::string &strBinary, const std::vector<std::string> &args,
				  const RunLimits &limits = RunLimits(), Log log = Log::kRead)
		: m_strRun(strBinary + " " + joined(args)), m_dDeadline(monotonicSeconds() + limits.uSeconds)
	{
		int fdsOut[2], fdsErr[2];
		if (pipe2(fdsOut, O_CLOEXEC) != 0 || pipe2(fdsErr, O_CLOEXEC) != 0)
		{
			ADD_FAILURE() << m_strRun << ": " << failedCall("a pipe");
			return;
		}
		if (log == Log::kHeldFull)
		{
			// Filled through a descriptor that does not wait, which the
			// run's own then does again.
			fcntl(fdsOut[1], F_SETFL, O_NONBLOCK);
			const std::string filler(4096, '#');
			for (ssize_t n; (n = write(fdsOut[1], filler.data(), filler.size())) > 0;)
				m_nFiller += (size_t)n;
			fcntl(fdsOut[1], F_SETFL, 0);
			m_bOutHeld = true;
		}
		std::vector<std::string> all = {strBinary};
		all.insert(all.end(), args.begin(), args.end());
		std::vector<char *> argv;
		for (std::string &a : all)
			argv.push_back(&a[0]);
		argv.push_back(nullptr);
		fflush(stdout);
		m_pid = fork();
		if (m_pid == 0)
		{
			dup2(fdsOut[1], 1);
			dup2(fdsErr[1], 2);
			if (chdir(strDir.c_str()) != 0)
				_exit(126);
			for (const std::pair<std::string, std::string> &e : limits.vecEnv)
				setenv(e.first.c_str(), e.second.c_str(), 1);
			alarm(limits.uSeconds + 60);
			for (int iSignal = 1; iSignal < NSIG; iSignal++)
				if (filestreams::isEndingSignal(iSignal))
					signal(iSignal, SIG_DFL);
			sigset_t none;
			sigemptyset(&none);
			sigprocmask(SIG_SETMASK, &none, 0);
			execv(argv[0], argv.data());
			_exit(127);
		}
		close(fdsOut[1]);
		close(fdsErr[1]);
		m_fds[0] = fdsOut[0];
		m_fds[1] = fdsErr[0];
		for (int fd : m_fds)
			fcntl(fd, F_SETFL, O_NONBLOCK);
		if (m_pid < 0)
			ADD_FAILURE() << m_strRun << ": could not start: " << failedCall("fork");
	}
	~BackgroundRun()
	{
		if (m_pid > 0 && !m_bEnded)
		{
			kill(m_pid, SIGKILL);
			while (waitpid(m_pid, 0, 0) < 0 && errno == EINTR)
				;
		}
		for (int fd : m_fds)
			if (fd >= 0)
				close(fd);
	}
	BackgroundRun(const BackgroundRun &) = delete;
	BackgroundRun &operator=(const BackgroundRun &) = delete;

	pid_t pid() const { return m_pid; }

	// Whether the run goes on (what it wrote is read meanwhile).
	bool running()
	{
		pump(0);
		if (m_pid <= 0 || m_bEnded)
			return false;
		const pid_t iWaited = waitpid(m_pid, &m_iStatus, WNOHANG);
		if (iWaited == m_pid)
			m_bEnded = true;
		return !m_bEnded;
	}

	// Waits while the run goes on until done() holds, at most uSeconds;
	// done()'s last word.
	bool waitUntil(const std::function<bool()> &done, unsigned uSeconds = 60)
	{
		const double dUntil = monotonicSeconds() + uSeconds;
		while (!done())
		{
			if (!running() || monotonicSeconds() > dUntil)
				return done();
			pump(10);
		}
		return true;
	}

	// Its standard output is read from now on.
	void release() { m_bOutHeld = false; }

	// How the run ended, once it has (killed at its time limit, which fails
	// the test); its standard output without what filled it, its standard
	// error apart.
	Outcome end()
	{
		release();
		while (running() && monotonicSeconds() < m_dDeadline)
			pump(10);
		Outcome o;
		if (!m_bEnded && m_pid > 0)
		{
			kill(m_pid, SIGKILL);
			while (waitpid(m_pid, &m_iStatus, 0) < 0 && errno == EINTR)
				;
			m_bEnded = true;
			o.bTimedOut = true;
			ADD_FAILURE() << m_strRun << ": the program was ended at its time limit";
		}
		pump(0);
		if (m_pid <= 0)
			o.strFault = "not started";
		else if (!o.bTimedOut && WIFEXITED(m_iStatus))
		{
			o.bExited = true;
			o.iStatus = WEXITSTATUS(m_iStatus);
		}
		else if (WIFSIGNALED(m_iStatus))
			o.iSignal = WTERMSIG(m_iStatus);
		o.out = m_texts[0].size() >= m_nFiller ? m_texts[0].substr(m_nFiller) : std::string();
		o.err = m_texts[1];
		return o;
	}

  private:
	// Reads what the streams hold, waiting up to iMs for something.
	void pump(int iMs)
	{
		struct pollfd pfds[2] = {{m_bOutHeld ? -1 : m_fds[0], POLLIN, 0}, {m_fds[1], POLLIN, 0}};
		if (poll(pfds, 2, iMs) <= 0)
			return;
		char buf[4096];
		for (int i = 0; i < 2; i++)
			if (pfds[i].fd >= 0 && pfds[i].revents)
				for (ssize_t n; (n = read(pfds[i].fd, buf, sizeof(buf))) > 0;)
					m_texts[i].append(buf, (size_t)n);
	}

	std::string m_strRun;
	double m_dDeadline;
	pid_t m_pid = -1;
	int m_fds[2] = {-1, -1};
	int m_iStatus = 0;
	bool m_bEnded = false;
	bool m_bOutHeld = false;
	size_t m_nFiller = 0;
	std::string m_texts[2];
};

// Opens the FIFO at strPath for reading, which lets a writer that waits at
// its open go on, and reads what it writes to its end, at most uSeconds.
// A FIFO that no one writes yet reads as ended too: it is read on until
// something came or writerGone() says that nothing will.
inline std::string drainFifo(const std::string &strPath, const std::function<bool()> &writerGone,
							 unsigned uSeconds = 60)
{
	std::string s;
	const int fd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
	{
		ADD_FAILURE() << strPath << ": " << failedCall("open");
		return s;
	}
	const double dUntil = monotonicSeconds() + uSeconds;
	char buf[4096];
	for (;;)
	{
		struct pollfd pfd = {fd, POLLIN, 0};
		poll(&pfd, 1, 10);
		const ssize_t n = read(fd, buf, sizeof(buf));
		if (n > 0)
			s.append(buf, (size_t)n);
		else if (n < 0 && errno != EAGAIN && errno != EINTR)
			break;
		else if (n == 0 && (!s.empty() || writerGone()))
			break;
		else if (n == 0)
			usleep(1000); // no writer yet: poll does not wait then
		if (monotonicSeconds() > dUntil)
		{
			ADD_FAILURE() << strPath << ": its writer did not end it within " << uSeconds << " seconds";
			break;
		}
	}
	close(fd);
	return s;
}

} // namespace keytest

#endif
