// Every test starts from a run that has noted nothing: a failed output, a
// report that failed, or an activity memory ran short in, noted by one test,
// must not reach the next when the test binary runs as one process (ctest
// runs each test in a process of its own, which hides such a leak).

#include <gtest/gtest.h>

#include "FileStreams.h"
#include "MemoryGuard.h"

namespace
{

class ForgetWhatTheRunNoted : public ::testing::EmptyTestEventListener
{
	void OnTestStart(const ::testing::TestInfo &) override
	{
		filestreams::forgetFailedOutputs();
		memguard::forgetShortage();
	}
};

// Registered once for the whole binary, before any test runs.
const bool kRegistered = [] {
	::testing::UnitTest::GetInstance()->listeners().Append(new ForgetWhatTheRunNoted);
	return true;
}();

// The two run in this order in one process: the second sees nothing of the
// first's notes.
TEST(TestIsolation, FirstNotesAFailedOutput)
{
	ASSERT_TRUE(kRegistered);
	filestreams::noteFailedOutput("left by an earlier test");
	EXPECT_NE(filestreams::failedOutput(), nullptr);
}

TEST(TestIsolation, NextStartsWithNothingNoted) { EXPECT_EQ(filestreams::failedOutput(), nullptr); }

} // namespace
