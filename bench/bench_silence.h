#ifndef KEY_BENCH_SILENCE_H
#define KEY_BENCH_SILENCE_H

// Standard output sent to /dev/null for the lifetime of the object: the
// progress lines of the code under test would dominate the terminal.

#include <stdio.h>
#include <unistd.h>

struct Silence
{
	Silence()
	{
		fflush(stdout);
		fd = dup(1);
		FILE *fp = fopen("/dev/null", "w");
		if (fp)
		{
			dup2(fileno(fp), 1);
			fclose(fp);
		}
	}
	~Silence()
	{
		fflush(stdout);
		if (fd >= 0)
		{
			dup2(fd, 1);
			close(fd);
		}
	}
	Silence(const Silence &) = delete;
	Silence &operator=(const Silence &) = delete;
	int fd;
};

#endif
