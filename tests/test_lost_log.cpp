// Every program with its standard output where nothing can be written: on
// /dev/full (as on a full disk) and closed, each run does its work as the
// run with a log does, leaving the same files byte for byte, then says on
// standard error, and nothing else there, that its log was lost and why, and
// ends with -1. A run whose log is a pipe that its reader left ends by
// SIGPIPE, saying nothing, as a program in `... | head` should.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "program_roads.h"
#include "program_run.h"
#include "test_util.h"

namespace
{

namespace roads = keytest::roads;
typedef std::map<std::string, std::string> Files;

struct Road
{
	std::string prog;
	std::vector<std::string> args;
	Files inputs;
};

const char *const kMatrix = "m1.key.trans-inverse.txt";

// A main road of each program that prints (volrecast's volumes print
// nothing); modelsmith's prints a line per feature.
std::vector<Road> roadOfEachProgram()
{
	const roads::Inputs &in = roads::inputs();
	return {
		{"keydrill", {"v.nii", "o.key"}, {{"v.nii", in.small}}},
		{"keyweave", {"r.key", "m1.key", "m2.key"}, roads::merged({in.volumes, in.keys})},
		{"volrecast",
		 {"text", "p.txt", kMatrix, "o.txt"},
		 roads::merged({in.weave, {{"p.txt", roads::pointList(400)}}})},
		{"keypeek", {"r.nii", "r.key", "A"}, roads::merged({in.volumes, in.keys})},
		{"modelsmith", {"-t", "-r", "-m", "model", "r.key", "m1.key", "m2.key"}, in.keys},
	};
}

// The run in a fresh folder with its standard output sent where the
// shell's redirection says; Outcome::out holds standard error.
roads::Result runWithLog(const Road &road, const std::string &strRedirection)
{
	return roads::runFresh("/bin/sh", keytest::withStandardOutput(strRedirection, keytest::binPath(road.prog), road.args),
						   road.inputs);
}

} // namespace

TEST(LostLog, SaidOnceTheWorkIsDone)
{
	const std::vector<std::pair<std::string, std::string>> ways = {
		{">/dev/full", "Error: could not write standard output (no space left on device)\n"},
		{">&-", "Error: could not write standard output (bad file descriptor)\n"},
	};
	for (const Road &road : roadOfEachProgram())
	{
		const std::string what = road.prog + " " + keytest::joined(road.args);
		const roads::Result full = roads::runFresh(keytest::binPath(road.prog), road.args, road.inputs);
		ASSERT_TRUE(full.o.bExited) << what << keytest::describe(full.o) << "\n" << full.o.out;
		ASSERT_NE(full.o.iStatus, 255) << what << full.o.out;
		ASSERT_FALSE(full.files.empty()) << what;
		for (const auto &way : ways)
		{
			SCOPED_TRACE(what + " " + way.first);
			const roads::Result r = runWithLog(road, way.first);
			EXPECT_TRUE(r.o.bExited) << keytest::describe(r.o);
			EXPECT_EQ(r.o.iStatus, 255);
			EXPECT_EQ(r.o.out, way.second);
			EXPECT_EQ(roads::listed(r.files), roads::listed(full.files));
			for (const auto &f : full.files)
				EXPECT_TRUE(r.files.count(f.first) && r.files.at(f.first) == f.second) << f.first;
		}
	}
}

TEST(LostLog, ReaderThatWentAwayEndsTheRunBySigpipe)
{
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	close(fds[0]);
	for (const Road &road : roadOfEachProgram())
	{
		SCOPED_TRACE(road.prog + " " + keytest::joined(road.args));
		const roads::Result r = runWithLog(road, ">&" + std::to_string(fds[1]));
		EXPECT_FALSE(r.o.bExited) << keytest::describe(r.o);
		EXPECT_EQ(r.o.iSignal, SIGPIPE);
		EXPECT_EQ(r.o.out, "");
	}
	close(fds[1]);
}
