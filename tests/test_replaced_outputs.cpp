// Outputs replaced whole or not at all, through the programs: a name that is
// also an input, a link, a device, volume names the library maps to other
// files, a report whose line failed, and a list that depends on files that
// could not all be written. Runs that cannot write are given a file-size
// limit, as a full disk limits them.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "program_roads.h"
#include "program_run.h"
#include "test_util.h"

namespace
{

using namespace keytest::roads;

const char *const kMatrix = "m1.key.trans-inverse.txt";

// Runs the program in the current folder with files limited to uLimit bytes.
keytest::Outcome run(const std::string &prog, const std::vector<std::string> &args, rlim_t uLimit = RLIM_INFINITY)
{
	keytest::RunLimits limits;
	limits.uSeconds = 120;
	limits.uFileSize = uLimit;
	return keytest::runIn(".", keytest::binPath(prog), args, limits);
}

void put(const std::map<std::string, std::string> &files)
{
	for (const auto &f : files)
		keytest::writeFile(f.first, f.second);
}

bool failed(const keytest::Outcome &o) { return o.bExited && o.iStatus == 255; }

long long sizeOf(const std::string &name)
{
	struct stat st;
	return stat(name.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

TEST(ReplacedOutputs, OutputNamedAsAnInputKeepsTheInputWhenItFails)
{
	keytest::TempDir dir;
	const Inputs &in = inputs();
	put(merged({in.volumes, in.weave}));
	const std::string key = in.weave.at("m1.key.update.key"), volume = in.volumes.at("m1.nii");
	const struct
	{
		std::vector<std::string> args;
		std::string name, content;
	} cases[] = {
		{{"text", "m1.key.update.key", kMatrix, "m1.key.update.key"}, "m1.key.update.key", key},
		{{"r.nii", "m1.nii", kMatrix, "m1.nii"}, "m1.nii", volume},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(keytest::joined(c.args));
		const keytest::Outcome o = run("volrecast", c.args, 1000);
		EXPECT_TRUE(failed(o)) << o.out;
		EXPECT_EQ(keytest::readFile(c.name), c.content);
	}
}

TEST(ReplacedOutputs, PointListMappedOntoItsOwnName)
{
	keytest::TempDir dir;
	put(inputs().weave);
	const std::string points = pointList(150);
	keytest::writeFile("p.txt", points);
	keytest::writeFile("q.txt", points);
	keytest::Outcome o = run("volrecast", {"text", "q.txt", kMatrix, "mapped.txt"});
	ASSERT_EQ(o.iStatus, 0) << o.out;
	// The list read is the one given, not the lines being written.
	o = run("volrecast", {"text", "p.txt", kMatrix, "p.txt"});
	EXPECT_EQ(o.iStatus, 0) << o.out;
	EXPECT_EQ(keytest::readFile("p.txt"), keytest::readFile("mapped.txt"));
}

TEST(ReplacedOutputs, VolumeNamesAsTheLibraryMapsThem)
{
	keytest::TempDir dir;
	const Inputs &in = inputs();
	put(merged({in.volumes, in.weave}));
	auto recast = [&](const std::string &out, rlim_t uLimit = RLIM_INFINITY) {
		return run("volrecast", {"r.nii", "m1.nii", kMatrix, out}, uLimit);
	};
	ASSERT_EQ(recast("lower.nii").iStatus, 0);
	ASSERT_EQ(recast("lower.nii.gz").iStatus, 0);
	ASSERT_EQ(recast("lower.hdr").iStatus, 0);
	// Upper-case extensions are the library's too: the same files.
	const struct
	{
		const char *out, *header, *image, *sameHeader, *sameImage;
	} cases[] = {
		{"UPPER.NII", "UPPER.NII", 0, "lower.nii", 0},
		{"UPPER.NII.GZ", "UPPER.NII.GZ", 0, "lower.nii.gz", 0},
		{"UPPER.HDR", "UPPER.HDR", "UPPER.IMG", "lower.hdr", "lower.img"},
		{"UP2.IMG", "UP2.HDR", "UP2.IMG", "lower.hdr", "lower.img"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.out);
		const keytest::Outcome o = recast(c.out);
		EXPECT_EQ(o.iStatus, 0) << o.out;
		EXPECT_EQ(keytest::readFile(c.header), keytest::readFile(c.sameHeader));
		if (c.image)
		{
			EXPECT_EQ(keytest::readFile(c.image), keytest::readFile(c.sameImage));
		}
	}
	// A name without an extension is the header; the library adds ".img"
	// for the image. Both are checked: a cut header fails the run.
	const long long llImage = sizeOf("lower.img");
	keytest::Outcome o = recast("o8");
	EXPECT_EQ(o.iStatus, 0) << o.out;
	EXPECT_EQ(keytest::readFile("o8"), keytest::readFile("lower.hdr"));
	EXPECT_EQ(sizeOf("o8.img"), llImage);
	unlink("o8");
	unlink("o8.img");
	o = recast("o8", 300);
	EXPECT_TRUE(failed(o)) << o.out;
	EXPECT_FALSE(keytest::fileExists("o8"));
	EXPECT_FALSE(keytest::fileExists("o8.img"));
	// A name whose two files the library would give one name is refused.
	o = recast("o.nia");
	EXPECT_TRUE(failed(o)) << o.out;
	EXPECT_FALSE(keytest::fileExists("o.nia"));
}

TEST(ReplacedOutputs, LinkKeepsItsLinkAndItsFileWhenTheWriteFails)
{
	keytest::TempDir dir;
	const Inputs &in = inputs();
	put(merged({in.volumes, in.weave}));
	ASSERT_EQ(mkdir("elsewhere", 0755), 0);
	const struct
	{
		std::string prog;
		std::vector<std::string> args;
		std::string link;
	} cases[] = {
		{"volrecast", {"r.nii", "m1.nii", kMatrix, "o.nii"}, "o.nii"},
		{"volrecast", {"r.nii", "m1.nii", kMatrix, "o.nii.gz"}, "o.nii.gz"},
		{"volrecast", {"r.nii", "m1.nii", kMatrix, "o.hdr"}, "o.img"},
		{"keydrill", {"r.nii", "o.key"}, "o.key"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.link);
		const std::string target = "elsewhere/" + c.link;
		keytest::writeFile(target, "the file the link leads to\n");
		ASSERT_EQ(symlink(target.c_str(), c.link.c_str()), 0);
		const keytest::Outcome o = run(c.prog, c.args, 2000);
		EXPECT_TRUE(failed(o)) << o.out;
		struct stat st;
		ASSERT_EQ(lstat(c.link.c_str(), &st), 0);
		EXPECT_TRUE(S_ISLNK(st.st_mode));
		EXPECT_EQ(keytest::readFile(target), "the file the link leads to\n");
	}
}

TEST(ReplacedOutputs, DeviceAtAModelFileNameIsNeverRemoved)
{
	keytest::TempDir dir;
	put(inputs().keys);
	const std::vector<std::string> args = {"-t", "-r", "-m", "cohort", "r.key", "m1.key", "m2.key"};
	ASSERT_EQ(run("modelsmith", args).iStatus, 1);
	// Room for the reports before the set, not for the set's data file.
	const long long llLimit = sizeOf("list_counts.txt");
	ASSERT_LT(llLimit, sizeOf("cohort.data"));
	for (const char *pc : {"cohort.info", "cohort.data", "cohort.images"})
		unlink(pc);
	// A device node where one can be made, else a link to one.
	if (mknod("cohort.info", S_IFCHR | 0666, makedev(1, 3)) != 0)
	{
		ASSERT_EQ(symlink("/dev/null", "cohort.info"), 0);
	}
	const keytest::Outcome o = run("modelsmith", args, (rlim_t)llLimit);
	EXPECT_TRUE(failed(o)) << o.out;
	struct stat st;
	ASSERT_EQ(lstat("cohort.info", &st), 0);
	EXPECT_TRUE(S_ISCHR(st.st_mode) || S_ISLNK(st.st_mode));
	EXPECT_FALSE(keytest::fileExists("cohort.data"));
	EXPECT_FALSE(keytest::fileExists("cohort.images"));
}

TEST(ReplacedOutputs, CommandListIsNotLeftShortOfItsPointFiles)
{
	keytest::TempDir dir;
	put(inputs().keys);
	const std::vector<std::string> args = {"-t", "-r", "-m", "model", "r.key", "m1.key", "m2.key"};
	ASSERT_EQ(run("modelsmith", args).iStatus, 1);
	const std::string commands = keytest::readFile("list_counts_write-commands.txt");
	ASSERT_NE(commands.find("_out_feat001.txt"), std::string::npos);
	// The second point file cannot be written (a folder at its name): the
	// command list keeps the earlier run's, and a new folder gets none.
	for (bool bEarlier : {true, false})
	{
		SCOPED_TRACE(bEarlier ? "over the earlier run's outputs" : "without");
		if (!bEarlier)
			unlink("list_counts_write-commands.txt");
		unlink("_out_feat001.txt");
		ASSERT_EQ(mkdir("_out_feat001.txt", 0755), 0);
		const keytest::Outcome o = run("modelsmith", args);
		EXPECT_TRUE(failed(o)) << o.out;
		if (bEarlier)
			EXPECT_EQ(keytest::readFile("list_counts_write-commands.txt"), commands);
		else
			EXPECT_FALSE(keytest::fileExists("list_counts_write-commands.txt"));
		rmdir("_out_feat001.txt");
	}
}

TEST(ReplacedOutputs, ReportTakesNoLineAfterOneFailed)
{
	keytest::TempDir dir;
	const Inputs &in = inputs();
	put(in.volumes);
	// The second file's report line is longer than the third's.
	keytest::writeFile("r.key", in.keys.at("r.key"));
	keytest::writeFile("a_longer_name_m1.key", in.keys.at("m1.key"));
	keytest::writeFile("m2.key", in.keys.at("m2.key"));
	ASSERT_EQ(symlink("m1.nii", "a_longer_name_m1.nii"), 0);
	const std::vector<std::string> args = {"r.key", "a_longer_name_m1.key", "m2.key"};
	ASSERT_EQ(run("keyweave", args).iStatus, 1);
	const std::string report = keytest::readFile("report.txt");
	const size_t iFirst = report.find('\n') + 1;
	ASSERT_GT(iFirst, report.size() - iFirst) << report;
	// Room for the third line but not the second.
	const keytest::Outcome o = run("keyweave", args, (rlim_t)(iFirst - 1));
	EXPECT_TRUE(failed(o)) << o.out;
	EXPECT_EQ(keytest::readFile("report.txt"), "");
}

} // namespace
