#ifndef KEY_TEST_UTIL_H
#define KEY_TEST_UTIL_H

// Helpers shared by the tests: a private temporary folder per test, running
// the real programs, and small file utilities.

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace keytest
{

// Creates a fresh folder, makes it the current directory, and removes it
// (with everything the programs wrote) on destruction.
class TempDir
{
  public:
	TempDir()
	{
		char buf[] = "/tmp/keytest.XXXXXX";
		const char *p = mkdtemp(buf);
		m_path = p ? p : "/tmp";
		char cwd[4096];
		m_old = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
		if (chdir(m_path.c_str()) != 0)
			m_path.clear();
	}
	~TempDir()
	{
		if (chdir(m_old.c_str()) != 0)
		{
		}
		if (!m_path.empty() && m_path != "/tmp")
		{
			std::string cmd = "rm -rf '" + m_path + "'";
			if (system(cmd.c_str()) != 0)
			{
			}
		}
	}
	const std::string &path() const { return m_path; }
	std::string file(const std::string &name) const { return m_path + "/" + name; }

  private:
	std::string m_path;
	std::string m_old;
};

struct RunResult
{
	int status;      // exit status 0..255, or -1 when the program did not exit normally
	std::string out; // standard output
};

inline std::string binPath(const std::string &prog) { return std::string(KEY_BIN_DIR) + "/" + prog; }

inline std::string shellQuote(const std::string &s)
{
	std::string r = "'";
	for (char c : s)
	{
		if (c == '\'')
			r += "'\\''";
		else
			r += c;
	}
	return r + "'";
}

// Runs a program of the build with the given arguments in the current
// directory; standard error is discarded.
inline RunResult runProgram(const std::string &prog, const std::vector<std::string> &args)
{
	std::string cmd = shellQuote(binPath(prog));
	for (const std::string &a : args)
		cmd += " " + shellQuote(a);
	cmd += " 2>/dev/null";
	RunResult r{-1, std::string()};
	FILE *fp = popen(cmd.c_str(), "r");
	if (!fp)
		return r;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), fp)) > 0)
		r.out.append(buf, n);
	int st = pclose(fp);
	if (WIFEXITED(st))
		r.status = WEXITSTATUS(st);
	return r;
}

inline std::string readFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

inline bool fileExists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

inline void writeFile(const std::string &path, const std::string &content)
{
	std::ofstream out(path, std::ios::binary);
	out << content;
}

// Real scans installed by the set-up script.
inline const char *ch2Path() { return "/usr/share/mricron/templates/ch2.nii.gz"; }

} // namespace keytest

#endif
