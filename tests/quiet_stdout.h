#ifndef KEY_QUIET_STDOUT_H
#define KEY_QUIET_STDOUT_H

// Sends standard output to /dev/null while it lives: for library code that
// prints progress lines. Shared by the tests and the benchmarks.

#include <stdio.h>
#include <unistd.h>

namespace keytest
{

class QuietStdout
{
  public:
	QuietStdout()
	{
		fflush(stdout);
		m_fd = dup(1);
		FILE *fp = fopen("/dev/null", "w");
		if (fp)
		{
			dup2(fileno(fp), 1);
			fclose(fp);
		}
	}
	~QuietStdout()
	{
		fflush(stdout);
		if (m_fd >= 0)
		{
			dup2(m_fd, 1);
			close(m_fd);
		}
	}
	QuietStdout(const QuietStdout &) = delete;
	QuietStdout &operator=(const QuietStdout &) = delete;

  private:
	int m_fd;
};

} // namespace keytest

#endif
