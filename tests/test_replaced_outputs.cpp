// Outputs replaced whole or not at all, through the programs: a name that is
// also an input, a link, a device, volume names the library maps to other
// files, a report whose line failed, a list that depends on files that
// could not all be written, and other users' files replaced by nobody. Runs
// that cannot write are given a file-size limit, as a full disk limits
// them.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "file_systems.h"
#include "linux32_programs.h"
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

// Every entry of the current folder by name, hidden ones too.
std::map<std::string, std::string> entriesIn(const std::string &strDir)
{
	std::map<std::string, std::string> files;
	for (const auto &e : std::filesystem::directory_iterator(strDir))
		files[e.path().filename().string()] = e.is_regular_file() ? keytest::readFile(e.path().string()) : "";
	return files;
}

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
	// Names no reader finds again are refused before anything is written:
	// no extension the library knows (it would write "o8" and "o8.img", or
	// a compressed header "o.gz" beside a plain "o.gz.img"), mixed case,
	// and a name whose two files the library would give one name.
	const std::map<std::string, std::string> before = entriesIn(".");
	for (const char *pc : {"o8", "o.gz", "o.GZ", "o.nii.Gz", "O.Nii.Gz", "o.HDR.gz", "o.nia"})
	{
		SCOPED_TRACE(pc);
		const keytest::Outcome o = recast(pc);
		EXPECT_TRUE(failed(o)) << o.out;
		EXPECT_NE(o.out.find("Error: a volume is written to a name ending in .nii, .nii.gz, .hdr, .img, .hdr.gz or "
							 ".img.gz (or the same in capitals): " +
							 std::string(pc) + "\n"),
				  std::string::npos)
			<< o.out;
		EXPECT_EQ(entriesIn("."), before);
	}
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

TEST(ReplacedOutputs, FileSizeLimitIsAFailureWithAMessage)
{
	keytest::TempDir dir;
	const Inputs &in = inputs();
	put(merged({in.volumes, in.weave}));
	const std::map<std::string, std::string> before = entriesIn(".");
	// SIGXFSZ at its default, as a shell hands it on: the programs ignore it,
	// so that the write past the limit fails and the run says so.
	const struct
	{
		std::string prog;
		std::vector<std::string> args;
		std::string output, largest;
	} cases[] = {
		{"keydrill", {"r.nii", "o.key"}, "o.key", "o.key"},
		{"volrecast", {"r.nii", "m1.nii", kMatrix, "o.hdr"}, "o.hdr", "o.img"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.prog);
		ASSERT_EQ(run(c.prog, c.args).iStatus, 0);
		// The full output is larger than the limit: the limit is met.
		ASSERT_GT(sizeOf(c.largest), 2000);
		unlink(c.output.c_str());
		unlink(c.largest.c_str());
		const keytest::Outcome o = run(c.prog, c.args, 2000);
		EXPECT_TRUE(failed(o)) << o.out;
		// A pair's by the file that failed.
		EXPECT_NE(o.out.find("Error: could not write output file: " + c.largest + "\n"), std::string::npos) << o.out;
		EXPECT_EQ(entriesIn("."), before);
	}
}

TEST(ReplacedOutputs, ModelSetNamesTheFileThatFailed)
{
	keytest::TempDir dir;
	put(inputs().keys);
	const std::vector<std::string> args = {"-t", "-r", "-m", "cohort", "r.key", "m1.key", "m2.key"};
	ASSERT_EQ(run("modelsmith", args).iStatus, 1);
	// Room for the reports before the set and its info file, not for its
	// data file.
	const long long llLimit = std::max(sizeOf("list_counts.txt"), sizeOf("cohort.info"));
	ASSERT_LT(llLimit, sizeOf("cohort.data"));
	for (const char *pc : {"cohort.info", "cohort.data", "cohort.images"})
		unlink(pc);
	const keytest::Outcome o = run("modelsmith", args, (rlim_t)llLimit);
	EXPECT_TRUE(failed(o)) << o.out;
	EXPECT_NE(o.out.find("Error: could not write model file: cohort.data\n"), std::string::npos) << o.out;
	for (const char *pc : {"cohort.info", "cohort.data", "cohort.images"})
		EXPECT_FALSE(keytest::fileExists(pc)) << pc;
}

TEST(ReplacedOutputs, OutputItsUserMayNotWriteIsKept)
{
	keytest::TempDir dir;
	put(inputs().volumes);
	// As nobody where the tests run as root, who may write it.
	chmod(".", 0777);
	keytest::writeFile("o.key", "a finished output, made read-only\n");
	chmod("o.key", 0444);
	keytest::RunLimits limits;
	if (geteuid() == 0)
	{
		ASSERT_EQ(chown("o.key", 65534, 65534), 0);
		limits.uUser = 65534;
	}
	const std::map<std::string, std::string> before = entriesIn(".");
	const keytest::Outcome o = keytest::runIn(".", keytest::binPath("keydrill"), {"r.nii", "o.key"}, limits);
	EXPECT_TRUE(failed(o)) << o.out;
	EXPECT_NE(o.out.find("Error: could not write output file: o.key\n"), std::string::npos) << o.out;
	EXPECT_EQ(entriesIn("."), before);
}

// A folder anyone may write in, with what volrecast's text mode reads and
// mapped.txt, what it maps p.txt to.
void putPointsAndTheirMapping()
{
	put(inputs().weave);
	chmod(".", 0777);
	keytest::writeFile("p.txt", pointList(20));
	ASSERT_EQ(run("volrecast", {"text", "p.txt", kMatrix, "mapped.txt"}).iStatus, 0);
}

// nobody's output of the group daemon, 0604 with setfacl -m u:root:r
// (group::---, mask::r--, other::r--): daemon may not read it. Replaced by
// nobody, who is no member of daemon, the new file cannot keep that group,
// and daemon, who would fall under others there, is still kept out.
TEST(ReplacedOutputs, OutputInAnotherGroupKeepsOutWhomTheEarlierKeptOut)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "setting up users and groups needs root";
	keytest::TempDir dir;
	ASSERT_NO_FATAL_FAILURE(putPointsAndTheirMapping());
	keytest::writeFile("o.key", "an earlier output\n");
	ASSERT_EQ(chown("o.key", 65534, 1), 0);
	ASSERT_EQ(chmod("o.key", 0604), 0);
	const uint32_t kNo = keytest::kAclNoId;
	if (!keytest::setAcl("o.key", "system.posix_acl_access",
						 {{keytest::kAclOwner, 6, kNo},
						  {keytest::kAclUser, 4, 0},
						  {keytest::kAclGroup, 0, kNo},
						  {keytest::kAclMask, 4, kNo},
						  {keytest::kAclOther, 4, kNo}}))
		GTEST_SKIP() << "no access lists here";
	// 1 where the user, in its own group only, may read the file, 0 where
	// it may not, -1 where the child could not become it.
	auto reads = [](uid_t uid) {
		const int iRights = keytest::rightsAs("o.key", uid, {uid});
		return iRights == 100 ? -1 : (iRights & 4) ? 1 : 0;
	};
	ASSERT_EQ(reads(1), 0);
	ASSERT_EQ(reads(65534), 1);
	keytest::RunLimits limits;
	limits.uUser = 65534;
	const keytest::Outcome o =
		keytest::runIn(".", keytest::binPath("volrecast"), {"text", "p.txt", kMatrix, "o.key"}, limits);
	ASSERT_EQ(o.iStatus, 0) << o.out;
	EXPECT_EQ(keytest::readFile("o.key"), keytest::readFile("mapped.txt"));
	struct stat st;
	ASSERT_EQ(stat("o.key", &st), 0);
	EXPECT_EQ(st.st_gid, 65534u);
	EXPECT_EQ(reads(1), 0);
	EXPECT_EQ(reads(65534), 1);
}

// Files of daemon's and root's that others may write, replaced by nobody
// through volrecast's text mode (the binary given, with the arguments it
// needs before volrecast's own): daemon gains nothing, in its own group or
// nobody's. Where daemon owned the file and could only read it, the group
// and others get no more than that; where the new file cannot keep the
// group daemon, which root's file shut out, its others get only what both
// had.
void expectNobodysReplacementsLetDaemonGainNothing(const std::string &binary, const std::vector<std::string> &before)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "setting up users and groups needs root";
	keytest::TempDir dir;
	ASSERT_NO_FATAL_FAILURE(putPointsAndTheirMapping());
	const uid_t kNobody = 65534, kDaemon = 1;
	const struct
	{
		const char *name;
		uid_t uid;
		gid_t gid;
		mode_t mode, after;
	} cases[] = {
		{"k.txt", kDaemon, kNobody, 0466, 0444},
		{"d.txt", kDaemon, kDaemon, 0466, 0444},
		{"r.txt", 0, kDaemon, 0606, 0600},
		{"ordinary.txt", kDaemon, kNobody, 0664, 0664},
	};
	const std::vector<std::vector<gid_t>> daemonsGroups = {{kDaemon}, {kNobody}};
	keytest::RunLimits limits;
	limits.uUser = kNobody;
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		keytest::writeFile(c.name, "an earlier output\n");
		ASSERT_EQ(chown(c.name, c.uid, c.gid), 0);
		ASSERT_EQ(chmod(c.name, c.mode), 0);
		std::vector<int> rights;
		for (const auto &groups : daemonsGroups)
			rights.push_back(keytest::rightsAs(c.name, kDaemon, groups));
		std::vector<std::string> args = before;
		args.insert(args.end(), {"text", "p.txt", kMatrix, c.name});
		const keytest::Outcome o = keytest::runIn(".", binary, args, limits);
		ASSERT_EQ(o.iStatus, 0) << o.out;
		EXPECT_EQ(keytest::readFile(c.name), keytest::readFile("mapped.txt"));
		struct stat st;
		ASSERT_EQ(stat(c.name, &st), 0);
		EXPECT_EQ(st.st_uid, kNobody);
		EXPECT_EQ(st.st_gid, kNobody);
		EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << (st.st_mode & 07777);
		for (size_t i = 0; i < daemonsGroups.size(); i++)
		{
			const int iAfter = keytest::rightsAs(c.name, kDaemon, daemonsGroups[i]);
			ASSERT_LT(iAfter, 8);
			EXPECT_EQ(iAfter & ~rights[i], 0) << "daemon in " << daemonsGroups[i][0] << ": " << rights[i]
											  << " before, " << iAfter << " after";
		}
	}
}

TEST(ReplacedOutputs, ReplacedByAnotherUserLetsNoOneInTheEarlierFileKeptOut)
{
	expectNobodysReplacementsLetDaemonGainNothing(keytest::binPath("volrecast"), {});
}

// The 32-bit build's placing is the same code, built for i386.
TEST(Linux32Outputs, ReplacedByAnotherUserLetsNoOneInTheEarlierFileKeptOut)
{
	ASSERT_TRUE(keytest::fileExists(keytest::linux32::binary("volrecast"))) << "make linux32 builds it";
	const keytest::linux32::Invocation inv = keytest::linux32::invocation("volrecast", {});
	expectNobodysReplacementsLetDaemonGainNothing(inv.strBinary, inv.args);
}

TEST(ReplacedOutputs, LinkTooLongToFollowIsAnError)
{
	keytest::TempDir dir;
	put(inputs().volumes);
	ASSERT_EQ(mkdir("sub", 0755), 0);
	keytest::writeFile("sub/t.key", "the file the link leads to\n");
	// "./" over and over to sub/t.key: the kernel follows it, but beside the
	// link's folder its path passes PATH_MAX.
	std::string link;
	while (link.size() + 5 + 4 < PATH_MAX)
		link += "./";
	link += "t.key";
	ASSERT_EQ(symlink(link.c_str(), "sub/o.key"), 0);
	ASSERT_EQ(keytest::readFile("sub/o.key"), "the file the link leads to\n");
	const keytest::Outcome o = run("keydrill", {"r.nii", "sub/o.key"});
	EXPECT_TRUE(failed(o)) << o.out;
	EXPECT_NE(o.out.find("Error: could not write output file: sub/o.key\n"), std::string::npos) << o.out;
	EXPECT_EQ(keytest::readFile("sub/t.key"), "the file the link leads to\n");
	EXPECT_EQ(entriesIn("sub").size(), 2u);
}

TEST(ReplacedOutputs, DanglingLinkAtTheReportMakesTheFileItNames)
{
	keytest::TempDir dir;
	put(inputs().keys);
	const std::vector<std::string> args = {"r.key", "m1.key", "m2.key"};
	ASSERT_EQ(run("keyweave", args).iStatus, 1);
	const std::string report = keytest::readFile("report.txt");
	unlink("report.txt");
	ASSERT_EQ(mkdir("elsewhere", 0755), 0);
	ASSERT_EQ(symlink("elsewhere/report.txt", "report.txt"), 0);
	const keytest::Outcome o = run("keyweave", args);
	EXPECT_EQ(o.iStatus, 1) << o.out;
	EXPECT_EQ(keytest::readFile("elsewhere/report.txt"), report);
	struct stat st;
	ASSERT_EQ(lstat("report.txt", &st), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The program run here under strace with the options given, its trace in
// trace.
keytest::Outcome traced(const std::vector<std::string> &options, const std::string &prog,
						const std::vector<std::string> &args, std::string &trace)
{
	return keytest::traced(".", options, keytest::binPath(prog), args, trace);
}

using keytest::countOf;

TEST(ReplacedOutputs, SecondSignalWaitsForTheCleanUp)
{
	KEY_SKIP_UNDER_SANITIZERS();
	keytest::TempDir dir;
	const Inputs &in = inputs();
	put(merged({in.volumes, in.weave}));
	const std::map<std::string, std::string> before = entriesIn(".");
	// SIGTERM at the image's write, while both files of the pair wait under
	// their temporaries, and SIGINT as the first of them is removed: it
	// waits, and the run ends by the first.
	std::string trace;
	const keytest::Outcome o = traced({"-e", "trace=write,unlink,unlinkat", "-e", "inject=write:signal=TERM:when=1",
									   "-e", "inject=unlink,unlinkat:signal=INT:delay_exit=1:when=1"},
									  "volrecast", {"r.nii", "m1.nii", kMatrix, "o.hdr"}, trace);
	// Both were given: a signal that waits is never seen delivered, so the
	// second is marked by the delay given with it.
	EXPECT_EQ(countOf(trace, "--- SIGTERM {si_signo=SIGTERM, si_code=SI_KERNEL}"), 1) << trace;
	EXPECT_NE(trace.find("unlink(\".o.") , std::string::npos) << trace;
	EXPECT_EQ(countOf(trace, "(DELAYED)"), 1) << trace;
	EXPECT_EQ(o.iSignal, SIGTERM) << o.out;
	EXPECT_EQ(entriesIn("."), before);
}

TEST(ReplacedOutputs, SignalAsATemporaryIsNamedRemovesItAndNoOtherFile)
{
	KEY_SKIP_UNDER_SANITIZERS();
	keytest::TempDir dir;
	put(inputs().volumes);
	const std::map<std::string, std::string> before = entriesIn(".");
	const std::vector<std::string> args = {"r.nii", "o.key"};
	// Which open makes the temporary.
	std::string trace;
	keytest::Outcome o = traced({"--seccomp-bpf", "-e", "trace=openat"}, "keydrill", args, trace);
	ASSERT_EQ(o.iStatus, 0) << o.out;
	const int iTemporary = keytest::firstCallWith(trace, "openat", "O_EXCL");
	ASSERT_GT(iTemporary, 0);
	unlink("o.key");
	// Its name found taken by another process, and SIGTERM at that moment:
	// the handler must not remove the name tried, which is not the run's.
	o = traced({"-e", "trace=openat,unlink", "-e",
				"inject=openat:error=EEXIST:signal=TERM:when=" + std::to_string(iTemporary)},
			   "keydrill", args, trace);
	EXPECT_EQ(o.iSignal, SIGTERM) << o.out;
	const size_t iTaken = trace.find("O_EXCL");
	ASSERT_NE(iTaken, std::string::npos) << trace;
	ASSERT_NE(trace.find("EEXIST", iTaken), std::string::npos) << trace;
	const size_t iName = trace.rfind('"', trace.rfind('"', iTaken) - 1);
	const std::string taken = trace.substr(iName, trace.find('"', iName + 1) + 1 - iName);
	EXPECT_EQ(trace.find("unlink(" + taken), std::string::npos) << trace;
	EXPECT_EQ(entriesIn("."), before);
	// The temporary made, and SIGTERM at that moment: it waits until the
	// temporary is in the table, and then removes it. SIGINT as it is
	// removed: it waits, and the run ends by the first.
	o = traced({"-e", "trace=openat,unlink", "-e", "inject=openat:signal=TERM:when=" + std::to_string(iTemporary),
				"-e", "inject=unlink:signal=INT:delay_exit=1:when=1"},
			   "keydrill", args, trace);
	EXPECT_EQ(o.iSignal, SIGTERM) << o.out << trace;
	EXPECT_EQ(countOf(trace, "--- SIGTERM {si_signo=SIGTERM, si_code=SI_KERNEL}"), 1) << trace;
	EXPECT_EQ(countOf(trace, "(DELAYED)"), 1) << trace;
	EXPECT_EQ(entriesIn("."), before);
}

TEST(ReplacedOutputs, TemporaryThatCannotBeRemovedIsNamed)
{
	KEY_SKIP_UNDER_SANITIZERS();
	keytest::TempDir dir;
	put(inputs().volumes);
	const std::vector<std::string> args = {"r.nii", "o.key"};
	std::string trace;
	ASSERT_EQ(traced({"--seccomp-bpf", "-y", "-e", "trace=write"}, "keydrill", args, trace).iStatus, 0);
	const std::string output = keytest::readFile("o.key");
	const int iFirst = keytest::firstCallWith(trace, "write", "/.o.key.");
	ASSERT_GT(iFirst, 0) << trace;
	unlink("o.key");
	// Ended by SIGTERM at the temporary's first write, and its rename
	// failing: neither temporary can be removed.
	const struct
	{
		const char *name;
		std::vector<std::string> inject;
		int iSignal;
		const char *what;
		bool bWhole;
	} cases[] = {
		{"a signal", {"-e", "inject=write:signal=TERM:when=" + std::to_string(iFirst)}, SIGTERM, "an unfinished o.key", false},
		{"a rename that fails", {"-e", "inject=rename:error=EIO"}, 0, "the new o.key", true},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		std::vector<std::string> options = {"-e", "trace=write,rename,unlink", "-e", "inject=unlink:error=EIO"};
		options.insert(options.end(), c.inject.begin(), c.inject.end());
		const keytest::Outcome o = traced(options, "keydrill", args, trace);
		// The unlink's error marked, and the rename's or the signal given.
		EXPECT_EQ(countOf(trace, "(INJECTED)"), c.iSignal ? 1 : 2) << trace;
		if (c.iSignal)
		{
			EXPECT_EQ(countOf(trace, "--- SIGTERM {si_signo=SIGTERM, si_code=SI_KERNEL}"), 1) << trace;
			EXPECT_EQ(o.iSignal, c.iSignal) << o.out;
		}
		else
			EXPECT_TRUE(failed(o)) << o.out;
		const std::map<std::string, std::string> kept = keytest::keptIn(o.out);
		ASSERT_EQ(kept.size(), 1u) << o.out;
		EXPECT_EQ(kept.begin()->first, c.what);
		const std::string hidden = keytest::readFile(kept.begin()->second);
		EXPECT_EQ(hidden == output, c.bWhole) << hidden.size();
		EXPECT_FALSE(keytest::fileExists("o.key"));
		unlink(kept.begin()->second.c_str());
	}
}

TEST(ReplacedOutputs, TemporariesNamedApartWithoutEntropy)
{
	KEY_SKIP_UNDER_SANITIZERS();
	keytest::TempDir dir;
	const Inputs &in = inputs();
	put(merged({in.volumes, in.keys}));
	std::string trace;
	const keytest::Outcome o =
		traced({"--seccomp-bpf", "-e", "trace=openat,getrandom", "-e", "inject=getrandom:error=ENOSYS"}, "keyweave",
			   {"r.key", "m1.key", "m2.key"}, trace);
	EXPECT_EQ(o.iStatus, 1) << o.out;
	// The random source was asked, and failed.
	EXPECT_NE(trace.find("getrandom("), std::string::npos) << trace;
	EXPECT_NE(trace.find("(INJECTED)"), std::string::npos) << trace;
	// The six letters of every temporary made.
	std::istringstream lines(trace);
	std::vector<std::string> letters;
	for (std::string line; std::getline(lines, line);)
	{
		const size_t iOpen = line.find("openat(AT_FDCWD, \"."), iEnd = line.find('"', iOpen + 18);
		if (iOpen != std::string::npos && line.find("O_EXCL") != std::string::npos && iEnd != std::string::npos)
		{
			const std::string name = line.substr(iOpen + 18, iEnd - iOpen - 18);
			const size_t iDot = name.find_last_of('.', name.size() - 5);
			letters.push_back(name.substr(iDot + 1, 6));
		}
	}
	EXPECT_GT(letters.size(), 20u) << trace;
	EXPECT_EQ(std::set<std::string>(letters.begin(), letters.end()).size(), letters.size()) << trace;
}

TEST(ReplacedOutputs, PairPutInPlaceWhereTheFileSystemRefusesTheExchange)
{
	KEY_SKIP_UNDER_SANITIZERS();
	keytest::TempDir dir;
	const Inputs &in = inputs();
	put(merged({in.volumes, in.weave}));
	const std::vector<std::string> args = {"r.nii", "m1.nii", kMatrix, "o.hdr"};
	ASSERT_EQ(run("volrecast", args).iStatus, 0);
	const std::string header = keytest::readFile("o.hdr"), image = keytest::readFile("o.img");
	keytest::writeFile("o.hdr", "an earlier header\n");
	keytest::writeFile("o.img", "an earlier image\n");
	const std::map<std::string, std::string> before = entriesIn(".");
	// As NFS refuses it: each earlier file keeps a hard link while the new
	// one is renamed over it. The way is found once for the set: the
	// exchange is not tried again for the second file.
	std::string trace;
	const keytest::Outcome o = traced(
		{"--seccomp-bpf", "-e", "trace=rename,renameat2", "-e", "inject=renameat2:error=EINVAL"}, "volrecast", args, trace);
	EXPECT_EQ(o.iStatus, 0) << o.out;
	EXPECT_EQ(countOf(trace, "(INJECTED)"), 1) << trace;
	EXPECT_EQ(countOf(trace, "rename(\".o."), 2) << trace;
	EXPECT_EQ(keytest::readFile("o.hdr"), header);
	EXPECT_EQ(keytest::readFile("o.img"), image);
	EXPECT_EQ(entriesIn(".").size(), before.size());
}

} // namespace
