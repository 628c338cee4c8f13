// The last resort of every program's main, the activity its message names,
// and the tell-tale of a C-level allocation that failed.

#include <gtest/gtest.h>

#include <errno.h>

#include <string>
#include <vector>

#include "MemoryGuard.h"
#include "ProgramMain.h"
#include "test_util.h"

namespace
{

template <class F> std::string captured(F f)
{
	testing::internal::CaptureStdout();
	f();
	return testing::internal::GetCapturedStdout();
}

int g_iReached = 0;

int runsOut(int, char **)
{
	memguard::Doing outer("reading feature file", "a.key");
	{
		memguard::Doing inner("writing matrix file", "a.key.trans.txt");
		g_iReached = 1;
		// A vector that cannot grow counts as memory that cannot be had.
		std::vector<char> v;
		v.reserve(v.max_size() + 1);
	}
	return 0;
}

int ranShortAndWentOn(int, char **)
{
	{
		memguard::Doing doing("painting", "feat_000");
		if (memguard::attempt([] { memguard::raise(); }))
			return 2;
	}
	// What the handled shortage was doing is not named by a later one.
	memguard::raise();
}

int returns(int argc, char **) { return argc; }

TEST(MemoryGuard, LastResortNamesTheInnermostActivity)
{
	int iResult = 0;
	std::string out = captured([&] { iResult = programmain::runProgram(runsOut, 0, 0); });
	EXPECT_EQ(g_iReached, 1);
	EXPECT_EQ(iResult, -1);
	EXPECT_EQ(out, "Error: insufficient memory while writing matrix file: a.key.trans.txt\n");

	out = captured([&] { iResult = programmain::runProgram(ranShortAndWentOn, 0, 0); });
	EXPECT_EQ(iResult, -1);
	EXPECT_EQ(out, "Error: insufficient memory\n");

	out = captured([&] { iResult = programmain::runProgram(returns, 7, 0); });
	EXPECT_EQ(iResult, 7);
	EXPECT_EQ(out, "");
}

TEST(MemoryGuard, MarkTellsMemoryFromOtherFailures)
{
	keytest::TempDir dir;
	// A missing file is no shortage: null, and nothing raised.
	EXPECT_EQ(memguard::openFile("missing.txt", "rt"), nullptr);
	memguard::Mark mark;
	EXPECT_FALSE(mark.ranShort());
	errno = ENOENT;
	EXPECT_FALSE(mark.ranShort());
	errno = ENOMEM;
	EXPECT_TRUE(mark.ranShort());
	memguard::Mark counted;
	memguard::noteFailedAllocation();
	EXPECT_TRUE(counted.ranShort());
	EXPECT_FALSE(memguard::Mark().ranShort());
}

} // namespace
