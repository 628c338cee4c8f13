// The C and C++ runtime under the Windows programs, held to the Linux
// build's: memory that runs short anywhere in a program's first allocation
// failures ends in the memory message, never a crash or a hang; text is
// formatted, logarithms taken and command-line numbers read as glibc does
// them; streams are binary whatever their mode's letters. Each test that
// runs the Windows build fails when it is missing.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../src_common/platform/windows/StreamModes.h"
#include "program_roads.h"
#include "program_run.h"
#include "test_util.h"
#include "windows/runtime_text.h"
#include "windows_programs.h"

namespace
{

using keytest::Outcome;
typedef std::map<std::string, std::string> Files;
namespace roads = keytest::roads;
namespace windows = keytest::windows;
using windows::expectWindowsPrograms;

// A Windows program's runs over the same inputs under limits on its data,
// each held to what a run may end in: the whole outputs of the run without a
// limit, or the memory message with the failure status.
class MemorySweep
{
  public:
	MemorySweep(const std::string &prog, const std::vector<std::string> &args, const Files &inputs)
		: m_prog(prog), m_args(args), m_inputs(inputs)
	{
		m_whole = run(0);
	}

	// The run without a limit.
	const roads::Result &whole() const { return m_whole; }

	// Whether the run under the limit (bytes) was whole; a run that ended
	// any other way than whole or with the memory message is a failure.
	bool wholeUnder(rlim_t uBytes)
	{
		const roads::Result r = run(uBytes);
		const bool bWhole = r.o.bExited && r.o.iStatus == m_whole.o.iStatus && r.o.out == m_whole.o.out &&
							r.files == m_whole.files;
		const bool bShort = r.o.bExited && r.o.iStatus == 255 && r.o.out.find("insufficient memory") != std::string::npos;
		if (bShort)
			m_nShort++;
		if (!bWhole && !bShort && m_nFailures++ < 3)
			ADD_FAILURE() << m_prog << " " << keytest::joined(m_args) << " with " << uBytes << " bytes of data: "
						  << (r.o.bExited && r.o.iStatus == 137 ? "a hang" : keytest::describe(r.o))
						  << "\n"
						  << r.o.out.substr(r.o.out.size() > 2000 ? r.o.out.size() - 2000 : 0);
		return bWhole;
	}

	int shortRuns() const { return m_nShort; }

  private:
	roads::Result run(rlim_t uBytes)
	{
		keytest::RunLimits limits;
		limits.uData = uBytes;
		// A run takes a second or two: one that hangs is ended after a minute
		// and counts as a failure. By SIGKILL: a hung wine process has the
		// alarm's signal blocked.
		const windows::RunLog log;
		std::vector<std::string> all = {"-s", "KILL", "60", windows::kWine, windows::binary(m_prog)};
		all.insert(all.end(), m_args.begin(), m_args.end());
		roads::Result r;
		r.o = roads::runOver(m_dir.path(), m_inputs, "/usr/bin/timeout", all, windows::wineLimits(limits, log), r.files);
		return r;
	}

	const std::string m_prog;
	const std::vector<std::string> m_args;
	const Files m_inputs;
	keytest::TempDir m_dir;
	roads::Result m_whole;
	int m_nShort = 0, m_nFailures = 0;
};

} // namespace

// Memory that runs short at each point of a program's first allocation
// failures: the least data limit under which the run is whole is found by
// bisection, and the half MiB below it is stepped through 16 KiB at a time.
// Each run ends whole or with the memory message and the failure status;
// the process start makes ready what the C++ runtime would otherwise make
// only on its first exception (ProcessStart.cpp), where keydrill on ch2 met
// a crash in winpthreads and then a hang some 200 KiB below its limit.
// Every case needs some 40 MB or more, so that the bisection, which goes
// down to half the limit, stays far above the 15 MB or so wine needs to
// start a program at all: keyweave holds ch2better's features twelve times.
TEST(WindowsRuns, MemoryRunningShortEndsInTheMessage)
{
	expectWindowsPrograms();
	keytest::TempDir dir;
	keytest::writeFile("better.nii.gz", keytest::readFile("/usr/share/mricron/templates/ch2better.nii.gz"));
	const keytest::RunResult rKeys = keytest::runProgram("keydrill", {"better.nii.gz", "better.key"});
	ASSERT_EQ(rKeys.status, 0) << rKeys.out;
	const Files scan = {{"ch2.nii.gz", keytest::readFile(keytest::ch2Path())},
						{"identity.txt", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"}};
	std::vector<std::string> weave = {"ref.key"};
	weave.insert(weave.end(), 12, "better.key");
	const struct
	{
		const char *prog;
		std::vector<std::string> args;
		Files inputs;
	} cases[] = {
		{"keydrill", {"ch2.nii.gz", "o.key"}, scan},
		{"volrecast", {"ch2.nii.gz", "ch2.nii.gz", "identity.txt", "o.nii"}, scan},
		{"keyweave", weave, {{"ref.key", roads::inputs().keys.at("r.key")}, {"better.key", keytest::readFile("better.key")}}},
	};
	const rlim_t kStep = 16 << 10, kBelow = 512 << 10;
	for (const auto &c : cases)
	{
		const std::string what = std::string(c.prog) + " " + keytest::joined(c.args);
		MemorySweep sweep(c.prog, c.args, c.inputs);
		ASSERT_TRUE(sweep.whole().o.bExited && (sweep.whole().o.iStatus == 0 || sweep.whole().o.iStatus == 1))
			<< what << sweep.whole().o.out;
		rlim_t uLow = 0, uHigh = (rlim_t)1 << 30;
		ASSERT_TRUE(sweep.wholeUnder(uHigh)) << what;
		while (uHigh - uLow > kStep)
		{
			const rlim_t uMiddle = (uLow + uHigh) / 2 / 4096 * 4096;
			(sweep.wholeUnder(uMiddle) ? uHigh : uLow) = uMiddle;
		}
		EXPECT_GT(uHigh, (rlim_t)32 << 20) << what << ": a case this small brings the bisection near wine's own need";
		for (rlim_t u = uHigh - kBelow; u < uHigh; u += kStep)
			sweep.wholeUnder(u);
		// Not a sweep of limits that all hold the run.
		EXPECT_GT(sweep.shortRuns(), (int)(kBelow / kStep / 2)) << what << ": few runs met the memory message";
	}
}

// Text through every printf-family entry, logarithms at their edges and
// atof's numbers, by the Windows helper linked with the platform's layer as
// the programs are, byte for byte as glibc makes them: a table of integer,
// floating, text and character conversions with every flag set, widths and
// precisions (the runtime's %g dropped the width of "%10.7g" of 1e6, its
// "%#.0o" of 0 gave nothing); not-a-numbers with their signs ("-nan") in
// every conversion and in lines past the short road's 2 KiB, log's -NaN for
// a negative argument, and "nan", "inf", "infinity" and hexadecimal read
// by atof, and 0 where it reads no number ("--1"); and strtod's
// not-a-numbers to their bits, a payload in parentheses read as strtoull
// reads it with base 0 into a quiet NaN (the runtime's read "nan(10)" as
// hexadecimal, 0x10, and cleared the quiet bit).
TEST(WindowsLayer, TextAndNumbersAsGlibc)
{
	expectWindowsPrograms({"runtimetext"});
	keytest::TempDir dir;
	ASSERT_EQ(keytest::inChild(RLIM_INFINITY, [] {
				  runtimetext::printTexts();
				  return 0;
			  }, "glibc.txt"),
			  0);
	const std::string expected = keytest::readFile("glibc.txt");
	const Outcome o = windows::runExe(dir.path(), windows::helper("runtimetext"), {});
	ASSERT_TRUE(o.bExited && o.iStatus == 0) << keytest::describe(o) << "\n" << o.out;
	EXPECT_NE(expected.find("-nan"), std::string::npos);
	EXPECT_NE(expected.find("strtod [nan(010)] 7ff8000000000008 7fc00000 8 0\n"), std::string::npos);
	EXPECT_GT(expected.size(), 20000u);
	keytest::expectSameLines(o.out, expected, "the Windows runtime", "glibc", 8);
}

// keydrill's -e threshold spelled as glibc's atof reads it (msvcrt's reads
// no "nan", "inf" or hexadecimal, and gave 0, "invalid eigenvalue
// threshold"; the runtime's strtod gave -0 for a minus sign before no
// number, "-0.000000"): the Windows run gives the Linux run's status, lines
// and files for each spelling.
TEST(WindowsKeydrill, ThresholdSpelledAsOnLinux)
{
	expectWindowsPrograms();
	const Files inputs = {{"v.nii", roads::inputs().small}};
	int nWritten = 0;
	for (const char *pcThreshold : {"nan", "-nan", "inf", "INF", "infinity", "0x10", "0x1p4", "-0x1p-3", "-inf",
									"1e1000", "12abc", " 20", "--1", "-x", "-.", "--"})
	{
		const std::vector<std::string> args = {"-e", pcThreshold, "v.nii", "o.key"};
		const windows::RunLog log;
		std::vector<std::string> all = {windows::binary("keydrill")};
		all.insert(all.end(), args.begin(), args.end());
		const roads::Result rl = roads::runFresh(keytest::binPath("keydrill"), args, inputs);
		const roads::Result rw = roads::runFresh(windows::kWine, all, inputs, windows::wineLimits(keytest::RunLimits(), log));
		EXPECT_TRUE(rl.o.bExited && rw.o.bExited) << pcThreshold << ": " << keytest::describe(rl.o) << ", " << keytest::describe(rw.o);
		EXPECT_EQ(rw.o.iStatus, rl.o.iStatus) << pcThreshold << rw.o.out;
		EXPECT_EQ(rw.o.out, rl.o.out) << pcThreshold;
		EXPECT_TRUE(rw.files == rl.files) << pcThreshold;
		nWritten += (int)rl.files.count("o.key");
	}
	// The spellings glibc takes whole for a finite threshold above zero
	// (0x10, 0x1p4); not a number and infinity are refused, and so are
	// words with more than the number (12abc, " 20").
	EXPECT_EQ(nWritten, 2);
}

// The modes the Windows layer hands the runtime's fopen and fdopen: binary
// whatever the letters, a 't' never among them (msvcrt takes "wtb" by its
// last letter, other runtimes may refuse it or take it as text), the other
// letters kept in their order.
TEST(WindowsLayer, StreamModesBinaryWhateverTheLetters)
{
	const struct
	{
		const char *pcMode, *pcBinary;
	} cases[] = {{"r", "rb"},	  {"rt", "rb"},	  {"rb", "rb"},		 {"w", "wb"},	  {"wt", "wb"},
				 {"wtb", "wb"},	  {"wbt", "wb"},  {"tw", "wb"},		 {"r+", "r+b"},	  {"r+t", "r+b"},
				 {"rt+", "r+b"},  {"rb+", "r+b"}, {"w+b", "w+b"},	 {"a", "ab"},	  {"at+", "a+b"},
				 {"wx", "wbx"},	  {"wtx", "wbx"}, {"w+tx", "w+bx"},	 {"rN", "rbN"},	  {"re", "rbe"}};
	for (const auto &c : cases)
	{
		char pc[16];
		streammodes::binaryMode(c.pcMode, pc, sizeof(pc));
		EXPECT_STREQ(pc, c.pcBinary) << c.pcMode;
	}
}
