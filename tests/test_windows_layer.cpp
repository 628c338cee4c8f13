// What the Windows build does for its speed, checked for what it must keep:
// the programs' AVX functions leave the upper halves of the vector
// registers clean. Each fails when the Windows build is missing.

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"
#include "windows_programs.h"

namespace
{

namespace windows = keytest::windows;

std::string commandOutput(const std::string &command, int &iStatus)
{
	std::string out;
	iStatus = -1;
	FILE *fp = popen(command.c_str(), "r");
	if (!fp)
		return out;
	char buf[1 << 16];
	for (size_t n; (n = fread(buf, 1, sizeof(buf), fp)) > 0;)
		out.append(buf, n);
	const int st = pclose(fp);
	if (WIFEXITED(st))
		iStatus = WEXITSTATUS(st);
	return out;
}

bool usesWideRegisters(const std::string &line)
{
	return line.find("%ymm") != std::string::npos || line.find("%zmm") != std::string::npos;
}

// The functions of a disassembly that use the 256- or 512-bit registers, and
// those of them with a way out (a return, or a jump into another function)
// that some such use reaches, going back from it, before a vzeroupper.
void wideFunctions(const std::string &disassembly, std::set<std::string> &wide, std::set<std::string> &dirty)
{
	std::istringstream in(disassembly);
	std::string line, name;
	std::vector<std::string> body;
	auto finish = [&]() {
		bool bWide = false;
		for (const std::string &l : body)
			bWide = bWide || usesWideRegisters(l);
		if (!bWide)
			return;
		wide.insert(name);
		for (size_t i = 0; i < body.size(); i++)
		{
			const std::string &l = body[i];
			const bool bReturn = l.find("\tret") != std::string::npos;
			const size_t iTarget = l.find("\tjmp ");
			const bool bOut = iTarget != std::string::npos && l.find('<', iTarget) != std::string::npos &&
							  l.compare(l.find('<', iTarget) + 1, name.size() + 1, name + ">") != 0 &&
							  l.compare(l.find('<', iTarget) + 1, name.size() + 1, name + "+") != 0;
			if (!bReturn && !bOut)
				continue;
			for (size_t j = i; j-- > 0;)
			{
				if (body[j].find("vzeroupper") != std::string::npos)
					break;
				if (usesWideRegisters(body[j]))
				{
					dirty.insert(name);
					break;
				}
			}
		}
	};
	while (std::getline(in, line))
	{
		// "0000000140001000 <name>:"
		const size_t iOpen = line.find(" <");
		if (!line.empty() && line.back() == ':' && iOpen != std::string::npos && line[0] != ' ')
		{
			finish();
			name = line.substr(iOpen + 2, line.size() - iOpen - 4);
			body.clear();
		}
		else if (!name.empty())
			body.push_back(line);
	}
	finish();
}

} // namespace

// gcc leaves the vzeroupper out of an AVX function that saves any of
// xmm6-xmm15 for its caller, as Windows has it; the files with AVX paths are
// built without those registers (cmake/KeyPlatform.cmake). Every function
// of the Windows programs that uses the wide registers leaves by
// vzeroupper: without it every SSE instruction after it runs slower (the
// files are the same either way).
TEST(WindowsBuild, WideVectorFunctionsEndWithVzeroupper)
{
	for (const char *prog : {"keydrill", "keyweave", "volrecast"})
		ASSERT_TRUE(keytest::fileExists(windows::binary(prog))) << windows::binary(prog) << ": make windows builds it";
	std::set<std::string> all;
	for (const char *prog : {"keydrill", "keyweave", "volrecast"})
	{
		int iStatus;
		const std::string out = commandOutput(
			"x86_64-w64-mingw32-objdump -d --no-show-raw-insn " + keytest::shellQuote(windows::binary(prog)), iStatus);
		ASSERT_EQ(iStatus, 0) << prog;
		std::set<std::string> wide, dirty;
		wideFunctions(out, wide, dirty);
		EXPECT_TRUE(dirty.empty()) << prog << ": " << *dirty.begin() << " leaves the upper halves in use";
		all.insert(wide.begin(), wide.end());
	}
	// The blur's and the descriptor distances' AVX paths at least.
	EXPECT_GE(all.size(), 4u);
}

