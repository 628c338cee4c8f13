// The writers every output goes through: an output replaces its name whole
// or leaves it as it was (an earlier file of that name, a link and the file
// it leads to, a device), a report keeps its whole lines and takes no line
// after one failed, and a program that wrote an output it could not finish
// never ends with its success status. Each case runs in a child process,
// most with the file size limited, as a full disk limits it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "FileStreams.h"
#include "MemoryGuard.h"
#include "ProgramMain.h"
#include "program_run.h"
#include "file_systems.h"
#include "platform/Platform.h"
#include "test_util.h"

namespace
{

// Each case in a child, its standard output in "stdout.txt".
int inChild(rlim_t uLimit, const std::function<int()> &fn) { return keytest::inChild(uLimit, fn, "stdout.txt"); }

const std::string kText(10000, 'x');
const std::string kOld = "an older file of the same name\n";

// Writes kText through an output file; 1 when close() said it was whole.
int writeText(const char *pcName)
{
	filestreams::OutputFile out(pcName, "wt");
	if (!out)
		return 2;
	fputs(kText.c_str(), out.get());
	return out.close() ? 1 : 0;
}

int writeWholeText(const char *pcName) { return filestreams::writeWhole(pcName, kText.data(), kText.size()) ? 1 : 0; }

// Every entry of the folder, hidden ones too: no temporary may be left.
std::set<std::string> entriesIn(const std::string &strDir)
{
	std::set<std::string> names;
	for (const auto &e : std::filesystem::directory_iterator(strDir))
		names.insert(e.path().filename().string());
	return names;
}

mode_t modeOf(const char *pcName)
{
	struct stat st;
	return stat(pcName, &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(FileStreams, OutputReplacesItsNameWholeOrNotAtAll)
{
	keytest::TempDir dir;
	// Unlimited, at the exact size, and cut at the start, within the stream
	// buffer and one byte short; over an earlier file and on a new name.
	const struct
	{
		rlim_t uLimit;
		bool bWhole;
	} cases[] = {{RLIM_INFINITY, true}, {10000, true}, {0, false}, {4096, false}, {9999, false}};
	for (int (*pfWrite)(const char *) : {writeText, writeWholeText})
		for (const auto &c : cases)
			for (bool bEarlier : {true, false})
			{
				SCOPED_TRACE(std::to_string(c.uLimit) + (bEarlier ? " over an earlier file" : " new"));
				if (bEarlier)
					keytest::writeFile("out.txt", kOld);
				else
					unlink("out.txt");
				EXPECT_EQ(inChild(c.uLimit, [&] { return pfWrite("out.txt"); }), c.bWhole ? 1 : 0);
				if (c.bWhole)
					EXPECT_EQ(keytest::readFile("out.txt"), kText);
				else if (bEarlier)
					EXPECT_EQ(keytest::readFile("out.txt"), kOld);
				else
					EXPECT_FALSE(keytest::fileExists("out.txt"));
				const std::set<std::string> left = c.bWhole || bEarlier ? std::set<std::string>{"out.txt", "stdout.txt"}
																		: std::set<std::string>{"stdout.txt"};
				EXPECT_EQ(entriesIn("."), left);
			}
}

TEST(FileStreams, TemporaryWhoseCloseFailsNeverGoesInPlace)
{
	// A close that fails (NFS or a quota reports a lost write there) fails
	// the output, over an earlier file and on a new name.
	for (int (*pfWrite)(const char *) : {writeText, writeWholeText})
		for (bool bEarlier : {true, false})
		{
			SCOPED_TRACE(std::string(pfWrite == writeText ? "OutputFile" : "writeWhole") +
						 (bEarlier ? " over an earlier file" : " new"));
			keytest::TempDir dir;
			if (bEarlier)
				keytest::writeFile("out.txt", kOld);
			EXPECT_EQ(inChild(RLIM_INFINITY,
							  [&] {
								  if (!keytest::refuseCalls({{__NR_close, EIO}}))
									  return 100;
								  // The refusal is in force.
								  if (close(dup(1)) == 0 || errno != EIO)
									  return 101;
								  return pfWrite("out.txt") + (filestreams::failedOutput() ? 0 : 10);
							  }),
					  0);
			const std::set<std::string> left =
				bEarlier ? std::set<std::string>{"out.txt", "stdout.txt"} : std::set<std::string>{"stdout.txt"};
			EXPECT_EQ(entriesIn("."), left);
			if (bEarlier)
			{
				EXPECT_EQ(keytest::readFile("out.txt"), kOld);
			}
		}
}

TEST(FileStreams, WriterThatGivesUpLeavesTheNameAsItWas)
{
	keytest::TempDir dir;
	keytest::writeFile("half.txt", kOld);
	// Given up before close(): noted as a failed output.
	EXPECT_EQ(inChild(RLIM_INFINITY,
					  [] {
						  {
							  filestreams::OutputFile out("half.txt", "wt");
							  fputs("half of it\n", out.get());
						  }
						  const char *pc = filestreams::failedOutput();
						  return pc && std::string(pc) == "half.txt" ? 1 : 0;
					  }),
			  1);
	EXPECT_EQ(keytest::readFile("half.txt"), kOld);
	// Left by the allocation exception: memory is what the run reports, not
	// a failed output.
	EXPECT_EQ(inChild(RLIM_INFINITY,
					  [] {
						  bool bHeld = memguard::attempt([] {
							  filestreams::OutputFile out("new.txt", "wt");
							  fputs("half of it\n", out.get());
							  memguard::raise();
						  });
						  return !bHeld && !filestreams::failedOutput() ? 1 : 0;
					  }),
			  1);
	EXPECT_EQ(entriesIn("."), (std::set<std::string>{"half.txt", "stdout.txt"}));
}

TEST(FileStreams, FinishedFileNeverPutInPlaceIsAFailedOutputUnlessGivenUp)
{
	// A file finished whole and then not committed nor put in a set: the
	// name keeps its earlier file and the temporary goes, in every case;
	// what the run notes (null: nothing) differs. An output the same object
	// opens next and closes is whole and at its name (empty, as nothing is
	// written to it): the file left unplaced fails only itself.
	const struct
	{
		const char *pcWhat;
		void (*pfAfterFinish)(filestreams::OutputFile &);
		const char *pcNoted;
		bool bSecond; // second.txt in place
	} cases[] = {
		// Forgotten by its caller: the run must not pass for a success.
		{"left to go out of scope", [](filestreams::OutputFile &) {}, "first.txt", false},
		{"opened again for another file",
		 [](filestreams::OutputFile &out) {
			 if (out.open("second.txt", "wt"))
				 out.close();
		 },
		 "first.txt", true},
		// Given up on purpose: its writer has said why, or a set's later
		// file failed and is the one noted.
		{"discarded", [](filestreams::OutputFile &out) { out.discard(); }, nullptr, false},
		{"a set's, whose next file could not be opened",
		 [](filestreams::OutputFile &) { filestreams::OutputFile next("no-folder/next.txt", "wt"); },
		 "no-folder/next.txt", false},
		// Memory ran short, which the run reports as such.
		{"left by the allocation exception", [](filestreams::OutputFile &) { memguard::raise(); }, nullptr, false},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.pcWhat);
		keytest::TempDir dir;
		keytest::writeFile("first.txt", kOld);
		EXPECT_EQ(inChild(RLIM_INFINITY,
						  [&] {
							  bool bFinished = false;
							  memguard::attempt([&] {
								  filestreams::OutputFile out("first.txt", "wt");
								  fputs("first of a set\n", out.get());
								  bFinished = out.finish();
								  c.pfAfterFinish(out);
							  });
							  const char *pc = filestreams::failedOutput();
							  const bool bNoted = c.pcNoted ? pc && std::string(pc) == c.pcNoted : !pc;
							  return (bFinished ? 1 : 0) + (bNoted ? 2 : 0);
						  }),
				  3);
		EXPECT_EQ(keytest::readFile("first.txt"), kOld);
		std::set<std::string> left = {"first.txt", "stdout.txt"};
		if (c.bSecond)
		{
			left.insert("second.txt");
			EXPECT_EQ(keytest::readFile("second.txt"), "");
		}
		EXPECT_EQ(entriesIn("."), left);
	}
}

TEST(FileStreams, LinkKeepsItsLinkAndItsFileIsReplaced)
{
	keytest::TempDir dir;
	ASSERT_EQ(mkdir("elsewhere", 0755), 0);
	keytest::writeFile("elsewhere/target.txt", kOld);
	chmod("elsewhere/target.txt", 0604);
	ASSERT_EQ(symlink("elsewhere/target.txt", "link.txt"), 0);
	ASSERT_EQ(symlink("elsewhere/new.txt", "dangling.txt"), 0);
	for (int (*pfWrite)(const char *) : {writeText, writeWholeText})
	{
		// A write that fails leaves the file the link leads to as it was.
		EXPECT_EQ(inChild(100, [&] { return pfWrite("link.txt"); }), 0);
		EXPECT_EQ(keytest::readFile("elsewhere/target.txt"), kOld);
		// One that succeeds replaces that file, with its permission bits.
		EXPECT_EQ(inChild(RLIM_INFINITY, [&] { return pfWrite("link.txt"); }), 1);
		EXPECT_EQ(keytest::readFile("elsewhere/target.txt"), kText);
		EXPECT_EQ(modeOf("elsewhere/target.txt"), 0604u);
		keytest::writeFile("elsewhere/target.txt", kOld);
	}
	// A link to a new name makes that file.
	EXPECT_EQ(inChild(RLIM_INFINITY, [] { return writeText("dangling.txt"); }), 1);
	EXPECT_EQ(keytest::readFile("elsewhere/new.txt"), kText);
	struct stat st;
	for (const char *pc : {"link.txt", "dangling.txt"})
	{
		ASSERT_EQ(lstat(pc, &st), 0);
		EXPECT_TRUE(S_ISLNK(st.st_mode)) << pc;
	}
	EXPECT_EQ(entriesIn("elsewhere"), (std::set<std::string>{"target.txt", "new.txt"}));
}

// The mode of the one hidden entry of the current folder, 0 when there is
// not exactly one.
mode_t temporaryMode()
{
	std::string name;
	for (const std::string &e : entriesIn("."))
		if (e[0] == '.')
			name = name.empty() ? e : "two";
	return name.empty() || name == "two" ? 0 : modeOf(name.c_str());
}

TEST(FileStreams, NewOutputGetsTheSystemsModeReplacedOneIsPrivateUntilWhole)
{
	keytest::TempDir dir;
	keytest::writeFile("kept.txt", kOld);
	chmod("kept.txt", 0751);
	// setuid, setgid and sticky would pass to the new owner: dropped. Root
	// replaces another user's file here.
	keytest::writeFile("setuid.txt", kOld);
	if (geteuid() == 0)
	{
		ASSERT_EQ(chown("setuid.txt", 65534, 65534), 0);
	}
	chmod("setuid.txt", 07755);
	// Modes while the file is written and once it is whole: a new file's is
	// what open() gives any file under the umask, from the start.
	const struct
	{
		const char *name;
		mode_t writing, mode;
	} cases[] = {{"new.txt", 0640, 0640}, {"kept.txt", 0600, 0751}, {"setuid.txt", 0600, 0755}};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(inChild(RLIM_INFINITY,
						  [&] {
							  umask(027);
							  filestreams::OutputFile out(c.name, "wt");
							  fputs(kText.c_str(), out.get());
							  fflush(out.get());
							  const bool bWriting = temporaryMode() == c.writing;
							  return out.close() ? (bWriting ? 1 : 2) : 0;
						  }),
				  1);
		EXPECT_EQ(modeOf(c.name), c.mode);
		EXPECT_EQ(keytest::readFile(c.name), kText);
	}
	struct stat st;
	ASSERT_EQ(stat("setuid.txt", &st), 0);
	EXPECT_EQ(st.st_uid, geteuid());
}

TEST(FileStreams, NewOutputInAFolderWithADefaultAclGetsTheAclsMode)
{
	keytest::TempDir dir;
	ASSERT_EQ(mkdir("shared", 0775), 0);
	ASSERT_TRUE(keytest::giveSharedFolderAcl("shared")) << strerror(errno);
	for (mode_t uMask : {022, 077})
	{
		SCOPED_TRACE(uMask);
		EXPECT_EQ(inChild(RLIM_INFINITY,
						  [&] {
							  umask(uMask);
							  // What any program's new file gets there.
							  const int fd = open("shared/touched", O_WRONLY | O_CREAT, 0666);
							  close(fd);
							  return writeText("shared/o.txt") + 2 * writeWholeText("shared/w.txt");
						  }),
				  3);
		EXPECT_EQ(modeOf("shared/touched"), 0664u);
		EXPECT_EQ(modeOf("shared/o.txt"), 0664u);
		EXPECT_EQ(modeOf("shared/w.txt"), 0664u);
		for (const char *pc : {"shared/touched", "shared/o.txt", "shared/w.txt"})
			unlink(pc);
	}
}

// A folder whose default ACL lets the user nobody read its new files, and a
// file made in it before the ACL, with none of its own.
const std::vector<keytest::AclEntry> kNobodyReads = {{keytest::kAclOwner, 6, keytest::kAclNoId},
													 {keytest::kAclUser, 4, 65534},
													 {keytest::kAclGroup, 0, keytest::kAclNoId},
													 {keytest::kAclMask, 4, keytest::kAclNoId},
													 {keytest::kAclOther, 0, keytest::kAclNoId}};
bool folderNobodyReads(const char *pcFolder, const char *pcPlain)
{
	if (mkdir(pcFolder, 0755) != 0)
		return false;
	keytest::writeFile(pcPlain, kOld);
	chmod(pcPlain, 0640);
	return keytest::setAcl(pcFolder, "system.posix_acl_default", kNobodyReads);
}

TEST(FileStreams, ReplacedOutputTakesTheEarlierFilesAccessListNotTheFolders)
{
	keytest::TempDir dir;
	keytest::writeFile("listed.txt", kOld);
	ASSERT_EQ(rename("listed.txt", "tmp.txt"), 0);
	if (!folderNobodyReads("shared", "shared/plain.txt"))
		GTEST_SKIP() << "no access lists here";
	// A file with a list of its own: the user 65533 may read it.
	ASSERT_EQ(rename("tmp.txt", "shared/listed.txt"), 0);
	ASSERT_TRUE(keytest::setAcl("shared/listed.txt", "system.posix_acl_access",
								{{keytest::kAclOwner, 6, keytest::kAclNoId},
								 {keytest::kAclUser, 4, 65533},
								 {keytest::kAclGroup, 4, keytest::kAclNoId},
								 {keytest::kAclMask, 4, keytest::kAclNoId},
								 {keytest::kAclOther, 0, keytest::kAclNoId}}));
	const std::string listed = keytest::aclOf("shared/listed.txt");
	const mode_t uListed = modeOf("shared/listed.txt");
	EXPECT_EQ(inChild(RLIM_INFINITY,
					  [] {
						  umask(022);
						  // What any program's new file gets there.
						  close(open("shared/touched", O_WRONLY | O_CREAT, 0666));
						  return writeText("shared/plain.txt") + writeText("shared/listed.txt") +
								 writeText("shared/new.txt");
					  }),
			  3);
	// Nobody, whom the earlier file kept out, is kept out.
	EXPECT_EQ(keytest::aclOf("shared/plain.txt"), "");
	EXPECT_EQ(modeOf("shared/plain.txt"), 0640u);
	EXPECT_EQ(keytest::aclOf("shared/listed.txt"), listed);
	EXPECT_EQ(modeOf("shared/listed.txt"), uListed);
	// A new output gets what the system gives.
	EXPECT_NE(keytest::aclOf("shared/touched"), "");
	EXPECT_EQ(keytest::aclOf("shared/new.txt"), keytest::aclOf("shared/touched"));
	EXPECT_EQ(modeOf("shared/new.txt"), modeOf("shared/touched"));
}

TEST(FileStreams, AccessListsThatCannotBeHadOrReplaced)
{
	keytest::TempDir dir;
	if (!folderNobodyReads("shared", "shared/plain.txt"))
		GTEST_SKIP() << "no access lists here";
	// The inherited list can be neither replaced nor removed: the output
	// fails rather than let nobody read it.
	EXPECT_EQ(inChild(RLIM_INFINITY,
					  [] {
						  if (!keytest::refuseCalls({{__NR_fremovexattr, EPERM}, {__NR_fsetxattr, EPERM}}))
							  return 100;
						  if (fremovexattr(1, "user.none") == 0 || errno != EPERM)
							  return 101;
						  return writeText("shared/plain.txt");
					  }),
			  0);
	EXPECT_EQ(keytest::readFile("shared/plain.txt"), kOld);
	EXPECT_EQ(keytest::readFile("stdout.txt"), "Error: could not write shared/plain.txt: the access list it was given "
											   "cannot be replaced by the earlier file's\n");
	EXPECT_EQ(entriesIn("shared"), (std::set<std::string>{"plain.txt"}));
	// A file system without access lists: nothing changes, nothing fails.
	keytest::writeFile("p.txt", kOld);
	chmod("p.txt", 0640);
	EXPECT_EQ(inChild(RLIM_INFINITY,
					  [] {
						  if (!keytest::refuseCalls({{__NR_lgetxattr, EOPNOTSUPP},
													 {__NR_fgetxattr, EOPNOTSUPP},
													 {__NR_fsetxattr, EOPNOTSUPP},
													 {__NR_fremovexattr, EOPNOTSUPP}}))
							  return 100;
						  if (fgetxattr(1, "user.none", 0, 0) == 0 || errno != EOPNOTSUPP)
							  return 101;
						  return writeText("p.txt");
					  }),
			  1);
	EXPECT_EQ(keytest::readFile("p.txt"), kText);
	EXPECT_EQ(modeOf("p.txt"), 0640u);
}

// An earlier file whose access list shuts its own group out and lets the
// user 1 in (setfacl -m g::---,u:1:rw-,m::rw-): its mode shows the mask, so
// that the mode bits alone would let its group read and write.
const std::vector<keytest::AclEntry> kGroupShutOut = {{keytest::kAclOwner, 6, keytest::kAclNoId},
													  {keytest::kAclUser, 6, 1},
													  {keytest::kAclGroup, 0, keytest::kAclNoId},
													  {keytest::kAclMask, 6, keytest::kAclNoId},
													  {keytest::kAclOther, 0, keytest::kAclNoId}};

TEST(FileStreams, AccessListThatCannotBeCarriedOverFailsTheOutput)
{
	keytest::TempDir dir;
	keytest::writeFile("listed.txt", kOld);
	chmod("listed.txt", 0600);
	if (!keytest::setAcl("listed.txt", "system.posix_acl_access", kGroupShutOut))
		GTEST_SKIP() << "no access lists here";
	ASSERT_EQ(modeOf("listed.txt"), 0660u);
	const std::string acl = keytest::aclOf("listed.txt");
	// The earlier list cannot be read, or cannot be set on the new file (a
	// full disk, a quota): the output fails, and no group gains.
	const struct
	{
		long iCall;
		int iErrno;
		const char *why;
	} cases[] = {
		{__NR_fsetxattr, ENOSPC, "the earlier file's access list cannot be given to it"},
		{__NR_lgetxattr, EIO, "the earlier file's access list cannot be read"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.why);
		EXPECT_EQ(inChild(RLIM_INFINITY,
						  [&] {
							  if (!keytest::refuseCalls({{c.iCall, c.iErrno}}))
								  return 100;
							  // The refusal is in force.
							  errno = 0;
							  const long iRefused = c.iCall == __NR_fsetxattr
														? syscall(c.iCall, 1, "user.none", "", 0, 0)
														: syscall(c.iCall, "/", "user.none", 0, 0);
							  if (iRefused == 0 || errno != c.iErrno)
								  return 101;
							  return writeText("listed.txt") + 10 * writeWholeText("listed.txt");
						  }),
				  0);
		const std::string line = "Error: could not write listed.txt: " + std::string(c.why) + "\n";
		EXPECT_EQ(keytest::readFile("stdout.txt"), line + line);
		EXPECT_EQ(keytest::readFile("listed.txt"), kOld);
		EXPECT_EQ(keytest::aclOf("listed.txt"), acl);
		EXPECT_EQ(modeOf("listed.txt"), 0660u);
		EXPECT_EQ(entriesIn("."), (std::set<std::string>{"listed.txt", "stdout.txt"}));
	}
}

TEST(FileStreams, ReplacedOutputWhoseAccessCannotBeCheckedFails)
{
	KEY_SKIP_UNDER_SANITIZERS();
	keytest::TempDir dir;
	keytest::writeFile("o.txt", kOld);
	chmod("o.txt", 0640);
	// The looks at the temporary once it is written: before its group is
	// given, and once its mode is set. The first look is the stream's own,
	// for its buffer.
	std::string trace;
	ASSERT_EQ(keytest::tracedChild({"-y", "-e", "trace=newfstatat"}, [] { return writeText("o.txt"); }, trace), 1);
	const std::vector<int> looks = keytest::callsWith(trace, "newfstatat", "/.o.txt.");
	ASSERT_EQ(looks.size(), 3u) << trace;
	// Either failing (an I/O error on a network file system) fails the
	// output: what the file allows cannot be known.
	for (int iLook : {looks[1], looks[2]})
	{
		SCOPED_TRACE(iLook);
		keytest::writeFile("o.txt", kOld);
		chmod("o.txt", 0640);
		EXPECT_EQ(keytest::tracedChild({"-e", "trace=newfstatat", "-e",
										"inject=newfstatat:error=EIO:when=" + std::to_string(iLook)},
									   [] { return writeText("o.txt"); }, trace),
				  0);
		EXPECT_EQ(keytest::countOf(trace, "(INJECTED)"), 1) << trace;
		EXPECT_EQ(keytest::readFile("stdout.txt"),
				  "Error: could not write o.txt: its access cannot be kept within the earlier file's\n");
		EXPECT_EQ(keytest::readFile("o.txt"), kOld);
		EXPECT_EQ(entriesIn("."), (std::set<std::string>{"o.txt", "stdout.txt"}));
	}
}

TEST(FileStreams, ReplacedOutputKeepsTheEarlierFilesGroupOrGivesItNoMore)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "setting up users and groups needs root";
	keytest::TempDir dir;
	chmod(".", 0777);
	// Root's files of group 2000, written over by user 1001 of group 1001:
	// a member of 2000, who gives the new file that group; and a user of
	// no group of it, who may write the file as anyone may, and cannot.
	const struct
	{
		const char *name;
		mode_t mode;
		bool bMember;
		gid_t gid;
		mode_t after;
	} cases[] = {{"member.txt", 0664, true, 2000, 0664}, {"other.txt", 0662, false, 1001, 0622}};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		keytest::writeFile(c.name, kOld);
		ASSERT_EQ(chown(c.name, 0, 2000), 0);
		ASSERT_EQ(chmod(c.name, c.mode), 0);
		EXPECT_EQ(inChild(RLIM_INFINITY,
						  [&] {
							  const gid_t group = 2000;
							  if (setgroups(c.bMember ? 1 : 0, &group) != 0 || setgid(1001) != 0 || setuid(1001) != 0)
								  return 100;
							  return writeText(c.name);
						  }),
				  1);
		struct stat st;
		ASSERT_EQ(stat(c.name, &st), 0);
		EXPECT_EQ(st.st_gid, c.gid);
		EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << (st.st_mode & 07777);
		EXPECT_EQ(keytest::readFile(c.name), kText);
	}
}

// The entries of the lists the tests of other users and groups write.
using keytest::AclEntry;
const uint32_t kNo = keytest::kAclNoId;
const uint16_t kOwner = keytest::kAclOwner, kUser = keytest::kAclUser, kGroup = keytest::kAclGroup,
			   kNamed = keytest::kAclNamedGroup, kMask = keytest::kAclMask, kOther = keytest::kAclOther;

// Users, each in the groups given (and a group of its own no file here has).
typedef std::vector<std::pair<uid_t, std::vector<gid_t>>> People;

// What each of them may do with the file (keytest::rightsAs).
std::vector<int> rightsOfEach(const std::string &file, const People &people)
{
	std::vector<int> rights;
	for (const auto &p : people)
		rights.push_back(keytest::rightsAs(file, p.first, p.second));
	return rights;
}

// No one of them may do more with the file than before.
void expectNoOneGains(const std::string &file, const People &people, const std::vector<int> &before)
{
	const std::vector<int> after = rightsOfEach(file, people);
	for (size_t i = 0; i < people.size(); i++)
	{
		ASSERT_TRUE(before[i] < 8 && after[i] < 8) << "user " << people[i].first << " could not be had";
		EXPECT_EQ(after[i] & ~before[i], 0) << "user " << people[i].first << " in "
											<< ::testing::PrintToString(people[i].second) << ": " << before[i]
											<< " before, " << after[i] << " after";
	}
}

TEST(FileStreams, ReplacedOutputInAnotherGroupLetsNoOneInTheEarlierFileKeptOut)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "setting up users and groups needs root";
	keytest::TempDir dir;
	chmod(".", 0777);
	// User 1001's files of group 2000, of which 1001 is no member, with the
	// named group 3000; in a plain folder, where the new file takes 1001's
	// group, and in a setgid folder of group 4000, which gives it 4000.
	ASSERT_EQ(mkdir("plain", 0777), 0);
	ASSERT_EQ(chmod("plain", 0777), 0);
	ASSERT_EQ(mkdir("setgid", 0777), 0);
	ASSERT_EQ(chown("setgid", 0, 4000), 0);
	ASSERT_EQ(chmod("setgid", 02777), 0);
	const struct
	{
		const char *name;
		mode_t mode;                 // the earlier file's, where it has no list
		std::vector<AclEntry> acl;   // the earlier file's list (empty: none)
		std::vector<AclEntry> after; // the new file's list (empty: none)
		mode_t after_mode;           // and its mode
	} cases[] = {
		// setfacl -m u:0:r on 0604: the group shut out, others may read.
		{"row.key", 0, {{kOwner, 6, kNo}, {kUser, 4, 0}, {kGroup, 0, kNo}, {kMask, 4, kNo}, {kOther, 4, kNo}},
		 {{kOwner, 6, kNo}, {kUser, 4, 0}, {kGroup, 0, kNo}, {kMask, 4, kNo}, {kOther, 0, kNo}}, 0640},
		// The named group reads and writes, the owning group is shut out.
		{"named.key", 0, {{kOwner, 6, kNo}, {kGroup, 0, kNo}, {kNamed, 6, 3000}, {kMask, 6, kNo}, {kOther, 4, kNo}},
		 {{kOwner, 6, kNo}, {kGroup, 0, kNo}, {kNamed, 6, 3000}, {kMask, 6, kNo}, {kOther, 0, kNo}}, 0660},
		// The named group is shut out, the owning group and others read: a
		// member of 3000 in the new group gets what 3000 had.
		{"shut.key", 0, {{kOwner, 6, kNo}, {kGroup, 4, kNo}, {kNamed, 0, 3000}, {kMask, 4, kNo}, {kOther, 4, kNo}},
		 {{kOwner, 6, kNo}, {kGroup, 0, kNo}, {kNamed, 0, 3000}, {kMask, 4, kNo}, {kOther, 4, kNo}}, 0644},
		// Everyone reads: nothing narrows, and the mask stays with the named
		// user's write.
		{"open.key", 0, {{kOwner, 6, kNo}, {kUser, 6, 1}, {kGroup, 4, kNo}, {kMask, 6, kNo}, {kOther, 4, kNo}},
		 {{kOwner, 6, kNo}, {kUser, 6, 1}, {kGroup, 4, kNo}, {kMask, 6, kNo}, {kOther, 4, kNo}}, 0664},
		{"mode.key", 0664, {}, {}, 0644},
		{"shared.key", 0670, {}, {}, 0600},
	};
	// Everyone whose rights may change with the group: neither the owner nor
	// a named user, in each mix of the groups at play; and the named user
	// and the owner.
	const People people = {
		{1002, {}},
		{1002, {2000}},
		{1002, {1001}},
		{1002, {3000}},
		{1002, {4000}},
		{1002, {1001, 3000}},
		{1002, {4000, 3000}},
		{1002, {2000, 3000}},
		{1002, {2000, 1001}},
		{1, {}},
		{1001, {}},
	};
	for (const char *pcFolder : {"plain", "setgid"})
		for (const auto &c : cases)
		{
			const std::string file = std::string(pcFolder) + "/" + c.name;
			SCOPED_TRACE(file);
			keytest::writeFile(file, kOld);
			ASSERT_EQ(chown(file.c_str(), 1001, 2000), 0);
			ASSERT_EQ(chmod(file.c_str(), c.acl.empty() ? c.mode : 0600), 0);
			if (!c.acl.empty() && !keytest::setAcl(file.c_str(), "system.posix_acl_access", c.acl))
				GTEST_SKIP() << "no access lists here";
			const std::vector<int> before = rightsOfEach(file, people);
			EXPECT_EQ(keytest::inChild(RLIM_INFINITY,
									   [&] {
										   if (setgroups(0, 0) != 0 || setgid(1001) != 0 || setuid(1001) != 0)
											   return 100;
										   return writeText(file.c_str());
									   }),
					  1);
			EXPECT_TRUE(keytest::readFile(file) == kText);
			struct stat st;
			ASSERT_EQ(stat(file.c_str(), &st), 0);
			EXPECT_EQ(st.st_gid, std::string(pcFolder) == "plain" ? 1001u : 4000u);
			EXPECT_EQ(st.st_mode & 07777, c.after_mode) << std::oct << (st.st_mode & 07777);
			EXPECT_EQ(keytest::aclOf(file.c_str()), c.after.empty() ? "" : keytest::aclValue(c.after));
			expectNoOneGains(file, people, before);
		}
}

TEST(FileStreams, ReplacedOutputGivesItsEarlierOwnerNoMoreThanTheyHad)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "setting up users and groups needs root";
	keytest::TempDir dir;
	chmod(".", 0777);
	// User 1003's files of group 2000 that others (the named user 1 and
	// group 3000 too) may write where 1003 may only read. Replaced by
	// another user, 1003 falls under the entries that judge anyone: a
	// named-user entry of theirs, or the group entries and others'.
	const std::vector<AclEntry> ownEntry = {{kOwner, 4, kNo}, {kUser, 6, 1},   {kUser, 6, 1001}, {kUser, 6, 1003},
											{kGroup, 6, kNo}, {kMask, 6, kNo}, {kOther, 4, kNo}};
	const std::vector<AclEntry> ownEntryAfter = {{kOwner, 4, kNo}, {kUser, 6, 1},   {kUser, 6, 1001}, {kUser, 4, 1003},
												 {kGroup, 6, kNo}, {kMask, 6, kNo}, {kOther, 4, kNo}};
	const std::vector<AclEntry> groupsWrite = {{kOwner, 4, kNo},  {kUser, 6, 1},   {kGroup, 6, kNo},
											   {kNamed, 6, 3000}, {kMask, 6, kNo}, {kOther, 6, kNo}};
	const std::vector<AclEntry> groupsWriteAfter = {{kOwner, 4, kNo},  {kUser, 6, 1},   {kGroup, 4, kNo},
													{kNamed, 4, 3000}, {kMask, 6, kNo}, {kOther, 4, kNo}};
	const uid_t kRoot = 0, kWriter = 1001, kOwned = 1003;
	const struct
	{
		const char *name;
		uid_t owner;                    // the earlier file's, of group 2000
		uid_t writer;                   // who replaces it, with its own group
		std::vector<gid_t> groups;      // and these
		mode_t mode;                    // the earlier file's, where it has no list
		std::vector<AclEntry> acl;      // the earlier file's list (empty: none)
		gid_t gid;                      // the new file's group
		mode_t after;                   // its mode
		std::vector<AclEntry> aclAfter; // its list (empty: none)
	} cases[] = {
		// Ordinary modes: the owner has all that anyone has.
		{"0644.txt", kOwned, kRoot, {}, 0644, {}, 2000, 0644, {}},
		{"0664.txt", kOwned, kRoot, {}, 0664, {}, 2000, 0664, {}},
		{"0600.txt", kOwned, kRoot, {}, 0600, {}, 2000, 0600, {}},
		{"0640.txt", kOwned, kRoot, {}, 0640, {}, 2000, 0640, {}},
		{"0755.txt", kOwned, kRoot, {}, 0755, {}, 2000, 0755, {}},
		{"0775.txt", kOwned, kRoot, {}, 0775, {}, 2000, 0775, {}},
		{"member0664.txt", kOwned, kWriter, {2000}, 0664, {}, 2000, 0664, {}},
		// 1003 may only read: group and others within that, whoever writes
		// and whatever group the new file is in.
		{"root0466.txt", kOwned, kRoot, {}, 0466, {}, 2000, 0444, {}},
		{"member0466.txt", kOwned, kWriter, {2000}, 0466, {}, 2000, 0444, {}},
		{"other0466.txt", kOwned, kWriter, {}, 0466, {}, kWriter, 0444, {}},
		// Others have more than the group, which the new file cannot keep:
		// its members, now others, gain nothing either.
		{"other0606.txt", kOwned, kWriter, {}, 0606, {}, kWriter, 0600, {}},
		// The same user: nothing changes.
		{"own0466.txt", kRoot, kRoot, {}, 0466, {}, 2000, 0466, {}},
		// 1003's own entry judges them alone: it is narrowed, no other.
		{"entry.key", kOwned, kWriter, {2000}, 0, ownEntry, 2000, 0464, ownEntryAfter},
		// Without one, every group entry and others' may judge them.
		{"groups.key", kOwned, kWriter, {2000}, 0, groupsWrite, 2000, 0464, groupsWriteAfter},
		{"another.key", kOwned, kWriter, {}, 0, groupsWrite, kWriter, 0464, groupsWriteAfter},
	};
	// The earlier owner in each mix of the groups at play, and others (not
	// the writer, who owns the new file and may gain by it).
	const People people = {
		{kOwned, {}}, {kOwned, {2000}}, {kOwned, {3000}}, {kOwned, {1001}}, {kOwned, {2000, 3000}},
		{1002, {}},   {1002, {2000}},   {1002, {3000}},   {1002, {1001}},   {1, {}},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		keytest::writeFile(c.name, kOld);
		ASSERT_EQ(chown(c.name, c.owner, 2000), 0);
		ASSERT_EQ(chmod(c.name, c.acl.empty() ? c.mode : 0600), 0);
		if (!c.acl.empty() && !keytest::setAcl(c.name, "system.posix_acl_access", c.acl))
			GTEST_SKIP() << "no access lists here";
		const std::vector<int> before = rightsOfEach(c.name, people);
		EXPECT_EQ(inChild(RLIM_INFINITY,
						  [&] {
							  if (c.writer != kRoot && (setgroups(c.groups.size(), c.groups.data()) != 0 ||
														setgid(c.writer) != 0 || setuid(c.writer) != 0))
								  return 100;
							  return writeText(c.name);
						  }),
				  1);
		EXPECT_TRUE(keytest::readFile(c.name) == kText);
		struct stat st;
		ASSERT_EQ(stat(c.name, &st), 0);
		EXPECT_EQ(st.st_uid, c.writer);
		EXPECT_EQ(st.st_gid, c.gid);
		EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << (st.st_mode & 07777);
		EXPECT_EQ(keytest::aclOf(c.name), c.aclAfter.empty() ? "" : keytest::aclValue(c.aclAfter));
		expectNoOneGains(c.name, people, before);
	}
}

TEST(FileStreams, ReplacedOutputThatCannotBeNarrowedFails)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "setting up users and groups needs root";
	keytest::TempDir dir;
	chmod(".", 0777);
	// Root's file of group 2000 with an access list that lets its group and
	// the user 1 read and write, and others write (0662), replaced by user
	// 1001, no member of 2000: the new file stays in group 1001, which the
	// list's group entry would then let read. The list itself is narrowed,
	// so the mode refused changes nothing; the list refused (a full disk)
	// fails the output, whose mode bits alone would keep the list's group
	// entry.
	const std::vector<keytest::AclEntry> acl = {{keytest::kAclOwner, 6, keytest::kAclNoId},
												{keytest::kAclUser, 6, 1},
												{keytest::kAclGroup, 6, keytest::kAclNoId},
												{keytest::kAclMask, 6, keytest::kAclNoId},
												{keytest::kAclOther, 2, keytest::kAclNoId}};
	const std::vector<keytest::AclEntry> narrowed = {{keytest::kAclOwner, 6, keytest::kAclNoId},
													 {keytest::kAclUser, 6, 1},
													 {keytest::kAclGroup, 2, keytest::kAclNoId},
													 {keytest::kAclMask, 6, keytest::kAclNoId},
													 {keytest::kAclOther, 2, keytest::kAclNoId}};
	const struct
	{
		std::vector<std::pair<long, int>> refused;
		const char *why; // null: in place, narrowed
	} cases[] = {
		{{{__NR_fchmod, EPERM}, {__NR_fchmodat, EPERM}, {__NR_chmod, EPERM}}, 0},
		{{{__NR_fsetxattr, ENOSPC}}, "the earlier file's access list cannot be given to it"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.why ? c.why : "in place");
		keytest::writeFile("listed.txt", kOld);
		ASSERT_EQ(chown("listed.txt", 0, 2000), 0);
		if (!keytest::setAcl("listed.txt", "system.posix_acl_access", acl))
			GTEST_SKIP() << "no access lists here";
		ASSERT_EQ(modeOf("listed.txt"), 0662u);
		EXPECT_EQ(inChild(RLIM_INFINITY,
						  [&] {
							  if (setgroups(0, 0) != 0 || setgid(1001) != 0 || setuid(1001) != 0)
								  return 100;
							  if (!keytest::refuseCalls(c.refused))
								  return 101;
							  // The refusal is in force.
							  errno = 0;
							  const long iRefused = c.refused[0].first == __NR_fsetxattr
														? syscall(__NR_fsetxattr, 1, "user.none", "", 0, 0)
														: syscall(__NR_fchmod, 1, 0644);
							  if (iRefused == 0 || errno != c.refused[0].second)
								  return 102;
							  return writeText("listed.txt");
						  }),
				  c.why ? 0 : 1);
		if (c.why)
		{
			EXPECT_EQ(keytest::readFile("stdout.txt"), "Error: could not write listed.txt: " + std::string(c.why) + "\n");
			EXPECT_EQ(keytest::readFile("listed.txt"), kOld);
			EXPECT_EQ(keytest::aclOf("listed.txt"), keytest::aclValue(acl));
		}
		else
		{
			EXPECT_TRUE(keytest::readFile("listed.txt") == kText);
			EXPECT_EQ(keytest::aclOf("listed.txt"), keytest::aclValue(narrowed));
		}
		EXPECT_EQ(modeOf("listed.txt"), 0662u);
		EXPECT_EQ(entriesIn("."), (std::set<std::string>{"listed.txt", "stdout.txt"}));
	}
}

TEST(FileStreams, OutputGoesInPlaceWhereTheFileSystemRefusesItsMode)
{
	keytest::TempDir dir;
	// Replaced files of modes the temporary's 0600 would widen or narrow
	// (one its owner may not write: root's to replace), and a new one.
	std::vector<mode_t> modes = {0644, 0604};
	if (geteuid() == 0)
		modes.push_back(0400);
	for (mode_t mode : modes)
	{
		const std::string name = "old" + std::to_string(mode) + ".txt";
		keytest::writeFile(name, kOld);
		chmod(name.c_str(), mode);
	}
	EXPECT_EQ(inChild(RLIM_INFINITY,
					  [&] {
						  umask(022);
						  if (!keytest::refuseCalls({{__NR_fchmod, EPERM}, {__NR_fchmodat, EPERM}, {__NR_chmod, EPERM}}))
							  return 100;
						  // The refusal is in force.
						  if (fchmod(1, 0644) == 0 || errno != EPERM)
							  return 101;
						  int nWhole = writeText("new.txt");
						  for (mode_t mode : modes)
							  nWhole += writeText(("old" + std::to_string(mode) + ".txt").c_str());
						  return nWhole;
					  }),
			  1 + (int)modes.size());
	EXPECT_EQ(keytest::readFile("new.txt"), kText);
	EXPECT_EQ(modeOf("new.txt"), 0644u);
	for (mode_t mode : modes)
	{
		const std::string name = "old" + std::to_string(mode) + ".txt";
		SCOPED_TRACE(name);
		EXPECT_EQ(keytest::readFile(name), kText);
		// Never wider than the file it replaced.
		EXPECT_EQ(modeOf(name.c_str()) & ~mode, 0u) << std::oct << modeOf(name.c_str());
	}
}

TEST(FileStreams, OutputItsUserMayNotWriteIsKept)
{
	keytest::TempDir dir;
	// As nobody where the tests run as root, who may write anything; the
	// folder is theirs to write in.
	const bool bRoot = geteuid() == 0;
	chmod(".", 0777);
	keytest::writeFile("readonly.txt", kOld);
	chmod("readonly.txt", 0444);
	if (bRoot)
	{
		ASSERT_EQ(chown("readonly.txt", 65534, 65534), 0);
		keytest::writeFile("theirs.txt", kOld);
		chmod("theirs.txt", 0644);
	}
	auto asUser = [](const std::function<int()> &fn) {
		return inChild(RLIM_INFINITY, [&] {
			if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
				return 3;
			return fn();
		});
	};
	for (const char *pc : {"readonly.txt", "theirs.txt"})
	{
		if (!bRoot && std::string(pc) == "theirs.txt")
			continue;
		SCOPED_TRACE(pc);
		// Neither writer opens it.
		EXPECT_EQ(asUser([&] { return writeText(pc) + 10 * writeWholeText(pc); }), 2);
		EXPECT_EQ(keytest::readFile(pc), kOld);
	}
	std::set<std::string> left = {"readonly.txt", "stdout.txt"};
	if (bRoot)
		left.insert("theirs.txt");
	EXPECT_EQ(entriesIn("."), left);
	// Root may write it, and replaces it.
	if (bRoot)
	{
		EXPECT_EQ(inChild(RLIM_INFINITY, [] { return writeText("readonly.txt"); }), 1);
		EXPECT_EQ(keytest::readFile("readonly.txt"), kText);
	}
}

TEST(FileStreams, NoTemporaryBesideTheFileFailsNamingTheFolder)
{
	keytest::TempDir dir;
	// A folder that cannot be written, with a writable file in it. Root
	// writes anywhere: the child then runs as nobody.
	ASSERT_EQ(mkdir("locked", 0777), 0);
	keytest::writeFile("locked/out.txt", kOld);
	chmod("locked/out.txt", 0666);
	chmod("locked", 0555);
	chmod(".", 0777);
	const int iResult = inChild(RLIM_INFINITY, [] {
		if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
			return 3;
		return writeText("locked/out.txt") + 10 * writeWholeText("locked/out.txt");
	});
	chmod("locked", 0755);
	// Neither writer could open it (2 and 0), nor wrote in its place.
	EXPECT_EQ(iResult, 2);
	EXPECT_EQ(keytest::readFile("locked/out.txt"), kOld);
	EXPECT_NE(keytest::readFile("stdout.txt").find("could not create a file in folder: locked\n"), std::string::npos)
		<< keytest::readFile("stdout.txt");
}

// Whether a name is the pattern's, each '?' of it one of a temporary's
// random letters.
bool namedAs(const std::string &name, const std::string &pattern)
{
	if (name.size() != pattern.size())
		return false;
	for (size_t i = 0; i < name.size(); i++)
		if (pattern[i] == '?' ? !isalnum((unsigned char)name[i]) : name[i] != pattern[i])
			return false;
	return true;
}

TEST(FileStreams, TemporaryIsHiddenBesideItsNameWithItsExtensionOnce)
{
	keytest::TempDir dir;
	const std::string kLetters = "??????";
	// A folder path of 16 entries of 254 characters, 4080 with their
	// slashes: what is left of PATH_MAX takes a short name, and then not
	// its temporary.
	std::string deep;
	for (int i = 0; i < 16; i++)
	{
		deep += std::string(254, 'd') + "/";
		ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
	}
	ASSERT_EQ(mkdir("sub", 0755), 0);
	// The folder, the name in it, the extension a reader of the temporary
	// needs, and the temporary beside it ("" where the name cannot have
	// one): the extension once, the rest of the name cut to a folder entry.
	const struct
	{
		std::string folder, name, extension, temporary;
	} cases[] = {
		{"", "o.key", "", ".o.key." + kLetters},
		{"", "o.nii.gz", ".nii.gz", ".o." + kLetters + ".nii.gz"},
		{"", "o.img", ".nii.gz", ".o.img." + kLetters + ".nii.gz"},
		{"sub/", "o.nii.gz", ".nii.gz", ".o." + kLetters + ".nii.gz"},
		// A name that is its extension alone keeps it.
		{"", ".nii.gz", ".nii.gz", "..nii.gz." + kLetters + ".nii.gz"},
		// NAME_MAX long: 255 with the dots and letters.
		{"", std::string(255, 'a'), "", "." + std::string(247, 'a') + "." + kLetters},
		{"", std::string(248, 'a') + ".nii.gz", ".nii.gz", "." + std::string(240, 'a') + "." + kLetters + ".nii.gz"},
		{"", "x", std::string(246, 'e'), ".x." + kLetters + std::string(246, 'e')},
		{"", "x", std::string(247, 'e'), ""},
		{deep, "o.keyab", "", ".o.keyab." + kLetters},
		{deep, "o.keyabc", "", ""},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.folder.substr(0, 8) + "... " + c.name.substr(0, 16) + " " + c.extension.substr(0, 16));
		const std::string name = c.folder + c.name;
		const std::string folder = c.folder.empty() ? "." : c.folder;
		// The child names the temporary in "temporary.txt" while it is open,
		// and gives it up.
		EXPECT_EQ(inChild(RLIM_INFINITY,
						  [&] {
							  filestreams::OutputFile out;
							  if (!out.openDescriptor(name.c_str(), c.extension.c_str()))
								  return errno == ENAMETOOLONG ? 2 : 3;
							  std::string hidden;
							  for (const std::string &e : entriesIn(folder))
								  if (e[0] == '.')
									  hidden += e;
							  keytest::writeFile("temporary.txt", hidden);
							  out.discard();
							  return 1;
						  }),
				  c.temporary.empty() ? 2 : 1);
		if (!c.temporary.empty())
		{
			const std::string made = keytest::readFile("temporary.txt");
			EXPECT_TRUE(namedAs(made, c.temporary)) << made.substr(0, 40) << " (" << made.size() << ")";
		}
		unlink("temporary.txt");
		EXPECT_EQ(entriesIn(folder), c.folder.empty() ? (std::set<std::string>{deep.substr(0, 254), "stdout.txt", "sub"})
													  : std::set<std::string>{})
			<< "left in " << folder.substr(0, 8);
	}
}

TEST(FileStreams, StreamsAndDevicesAreWrittenInPlaceAndNeverRemoved)
{
	if (!keytest::fileExists("/dev/full"))
		GTEST_SKIP() << "no /dev/full";
	keytest::TempDir dir;
	// Through a link of the folder's own, so that a writer that removed
	// what it could not write would remove only the link.
	ASSERT_EQ(symlink("/dev/full", "full"), 0);
	EXPECT_EQ(inChild(RLIM_INFINITY, [] { return writeText("full"); }), 0);
	EXPECT_EQ(inChild(RLIM_INFINITY, [] { return writeWholeText("full"); }), 0);
	struct stat st;
	EXPECT_EQ(lstat("full", &st), 0);
	// /dev/stdout stands for the child's open standard output (here a file
	// of the folder): written there, with no file put in its place.
	EXPECT_EQ(inChild(RLIM_INFINITY, [] { return writeText("/dev/stdout"); }), 1);
	EXPECT_EQ(keytest::readFile("stdout.txt"), kText);
	ASSERT_EQ(lstat("/dev/stdout", &st), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode));
	EXPECT_EQ(entriesIn("."), (std::set<std::string>{"full", "stdout.txt"}));
}

// A report grown through line files opened one after another, as keyweave
// grows report.txt; the number of lines that went in.
int growReport(bool bEmpty, std::initializer_list<const char *> lines)
{
	int iWritten = 0;
	bool bFirst = true;
	for (const char *pc : lines)
	{
		filestreams::LineFile report;
		if (report.open("report.txt", bFirst && bEmpty) && report.printLine("%s\n", pc) && report.close())
			iWritten++;
		bFirst = false;
	}
	return iWritten;
}

TEST(FileStreams, ReportKeepsItsWholeLinesAndTakesNoneAfterOneFailed)
{
	keytest::TempDir dir;
	keytest::writeFile("report.txt", "old report\n");
	// Emptied, then room for one line and a shorter one after the line that
	// failed: that one must not go in either.
	EXPECT_EQ(inChild(12, [] { return growReport(true, {"one 1", "longer two", "three"}); }), 1);
	EXPECT_EQ(keytest::readFile("report.txt"), "one 1\n");
	// Appended to: a line that does not fit leaves the file as it was.
	EXPECT_EQ(inChild(10, [] { return growReport(false, {"longer"}); }), 0);
	EXPECT_EQ(keytest::readFile("report.txt"), "one 1\n");
	EXPECT_EQ(inChild(RLIM_INFINITY, [] { return growReport(false, {"two 2"}); }), 1);
	EXPECT_EQ(keytest::readFile("report.txt"), "one 1\ntwo 2\n");
	// A report the run made and could not give a line is removed; one that
	// holds an earlier run's lines stays.
	unlink("report.txt");
	EXPECT_EQ(inChild(3, [] { return growReport(false, {"four4"}); }), 0);
	EXPECT_FALSE(keytest::fileExists("report.txt"));
	EXPECT_EQ(inChild(3, [] { return growReport(true, {"four4"}); }), 0);
	EXPECT_FALSE(keytest::fileExists("report.txt"));
}

TEST(FileStreams, ReportThatCannotBeCutBackSaysSo)
{
	keytest::TempDir dir;
	keytest::writeFile("report.txt", kOld);
	// Room for part of the line (files hold 100 bytes); the cut back to the
	// lines before it refused.
	const std::string line(150, 'l');
	EXPECT_EQ(inChild(100,
					  [&] {
						  if (!keytest::refuseCalls({{__NR_ftruncate, EIO}}))
							  return 100;
						  return growReport(true, {line.c_str()});
					  }),
			  0);
	EXPECT_EQ(keytest::readFile("report.txt"), line.substr(0, 100));
	EXPECT_EQ(keytest::readFile("stdout.txt"),
			  "Error: report.txt ends in part of a line: it could not be cut back to its last whole line\n");
}

TEST(FileStreams, DanglingLinkAtAReportMakesTheFileItNames)
{
	keytest::TempDir dir;
	ASSERT_EQ(mkdir("elsewhere", 0755), 0);
	ASSERT_EQ(symlink("elsewhere/report.txt", "report.txt"), 0);
	EXPECT_EQ(inChild(RLIM_INFINITY, [] { return growReport(false, {"one 1", "two 2"}); }), 2);
	EXPECT_EQ(keytest::readFile("elsewhere/report.txt"), "one 1\ntwo 2\n");
	// Made by a run that could not give it a line: that file goes, the link
	// stays.
	unlink("elsewhere/report.txt");
	EXPECT_EQ(inChild(3, [] { return growReport(true, {"four4"}); }), 0);
	EXPECT_FALSE(keytest::fileExists("elsewhere/report.txt"));
	struct stat st;
	ASSERT_EQ(lstat("report.txt", &st), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode));
}

int writesAndSucceeds(int, char **)
{
	filestreams::OutputFile out("o.txt", "wt");
	fputs(kText.c_str(), out.get());
	out.close();
	return 0;
}

TEST(FileStreams, NoRunSucceedsAfterAFailedOutput)
{
	keytest::TempDir dir;
	EXPECT_EQ(inChild(RLIM_INFINITY, [] { return programmain::runProgram(writesAndSucceeds, 0, 0); }), 0);
	EXPECT_EQ(keytest::readFile("stdout.txt"), "");
	unlink("o.txt");
	EXPECT_EQ(inChild(100, [] { return programmain::runProgram(writesAndSucceeds, 0, 0); }), 255);
	EXPECT_EQ(keytest::readFile("stdout.txt"), "Error: could not write file: o.txt\n");
	EXPECT_FALSE(keytest::fileExists("o.txt"));
}

// Runs that print while their output is open, through printf or only
// through progress lines, and write it whole.
int printsWhileWriting(int, char **)
{
	filestreams::OutputFile out("o.txt", "wt");
	printf("writing o.txt\n");
	fputs(kText.c_str(), out.get());
	return out.close() ? 0 : 1;
}

int printsProgressWhileWriting(int, char **)
{
	filestreams::OutputFile out("o.txt", "wt");
	filestreams::ProgressLines progress;
	progress.print("Feature %d of %d\n", 0, 0);
	progress.flush();
	fputs(kText.c_str(), out.get());
	return out.close() ? 0 : 1;
}

// A standard output that is closed, or on a full device: the output is
// whole (no line reaches it, where the closed descriptor's number would be
// the first one free), and the run says on standard error why its log was
// lost, and fails.
TEST(FileStreams, RunWhoseLogIsLostSaysWhyAndFails)
{
	keytest::TempDir dir;
	struct Case
	{
		const char *pcStdout; // null: closed
		int (*pfRun)(int, char **);
		const char *pcLine;
	};
	const Case cases[] = {
		{0, printsWhileWriting, "Error: could not write standard output (bad file descriptor)\n"},
		{"/dev/full", printsWhileWriting, "Error: could not write standard output (no space left on device)\n"},
		{"/dev/full", printsProgressWhileWriting, "Error: could not write standard output (no space left on device)\n"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.pcStdout ? c.pcStdout : "closed");
		unlink("o.txt");
		const int iResult = keytest::inChild(
			RLIM_INFINITY,
			[&c] {
				if (!freopen("stderr.txt", "w", stderr))
					return 125;
				setvbuf(stderr, 0, _IONBF, 0);
				if (!c.pcStdout)
					close(1);
				return programmain::runProgram(c.pfRun, 0, 0);
			},
			c.pcStdout ? c.pcStdout : "/dev/null");
		EXPECT_EQ(iResult, 255);
		EXPECT_EQ(keytest::readFile("stderr.txt"), c.pcLine);
		const std::string o = keytest::readFile("o.txt");
		EXPECT_TRUE(o == kText) << o.size() << " bytes: " << o.substr(0, 40);
	}
}

int printsAndSucceeds(int, char **)
{
	printf("a line\n");
	return 0;
}

// A process that starts several runs (a test's) gets its standard output
// back after each, a stream that can be reopened elsewhere.
TEST(FileStreams, RunGivesStandardOutputBackAsItWas)
{
	keytest::TempDir dir;
	EXPECT_EQ(inChild(RLIM_INFINITY,
					  [] {
						  FILE *const fp = stdout;
						  if (programmain::runProgram(printsAndSucceeds, 0, 0) != 0 || stdout != fp)
							  return 1;
						  if (!freopen("again.txt", "w", stdout))
							  return 2;
						  printf("another line\n");
						  return 0;
					  }),
			  0);
	EXPECT_EQ(keytest::readFile("stdout.txt"), "a line\n");
	EXPECT_EQ(keytest::readFile("again.txt"), "another line\n");
}

// Progress lines among others, the last two a few milliseconds apart, and
// then the run ended by the signal.
int g_iProgressEnd = SIGTERM;
int printsProgress(int, char **)
{
	printf("before\n");
	{
		filestreams::ProgressLines progress;
		for (int i = 0; i < 3; i++)
			progress.print("Feature %d of %d\n", i, 5);
	}
	printf("after\n");
	filestreams::ProgressLines progress;
	progress.print("Feature %d of %d\n", 3, 5);
	usleep(5000);
	progress.print("Feature %d of %d\n", 4, 5);
	// The handler writes what waits; SIGKILL finds written the line that
	// came a millisecond or more after the last write, and all before it.
	raise(g_iProgressEnd);
	return 0;
}

TEST(FileStreams, ProgressLinesReachTheLogInOrderWhateverEndsTheRun)
{
	keytest::TempDir dir;
	for (int iSignal : {SIGTERM, SIGKILL})
	{
		SCOPED_TRACE(strsignal(iSignal));
		g_iProgressEnd = iSignal;
		EXPECT_EQ(inChild(RLIM_INFINITY, [] { return programmain::runProgram(printsProgress, 0, 0); }), -1);
		EXPECT_EQ(keytest::readFile("stdout.txt"), "before\nFeature 0 of 5\nFeature 1 of 5\nFeature 2 of 5\nafter\n"
												   "Feature 3 of 5\nFeature 4 of 5\n");
	}
}

// Opens an output, writes part of it and is ended by the signal there.
int g_iSignal = SIGTERM;
int endedWhileWriting(int, char **)
{
	filestreams::OutputFile out("o.txt", "wt");
	fputs(kText.c_str(), out.get());
	fflush(out.get());
	raise(g_iSignal);
	return out.close() ? 0 : -1;
}

// Every signal whose default action ends a run.
std::vector<int> endingSignalList()
{
	std::vector<int> list;
	for (int iSignal = 1; iSignal < NSIG; iSignal++)
		if (filestreams::isEndingSignal(iSignal))
			list.push_back(iSignal);
	return list;
}

volatile sig_atomic_t g_iHandled = 0;
void noteHandled(int) { g_iHandled = 1; }

TEST(FileStreams, RunEndedBySignalLeavesNoTemporary)
{
	keytest::TempDir dir;
	const std::vector<int> signals = endingSignalList();
	// The fourteen named and every real-time signal; the program's own
	// faults are not among them.
	EXPECT_EQ(signals.size(), 14u + (size_t)(SIGRTMAX - SIGRTMIN + 1));
	for (int iFault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS, SIGXFSZ, SIGKILL})
		EXPECT_EQ(std::count(signals.begin(), signals.end(), iFault), 0) << iFault;
	enum Before
	{
		kDefault,
		kIgnored,
		kHandled, // by whatever set it up before the run (a profiler)
	};
	for (int iSignal : signals)
		for (Before before : {kDefault, kIgnored, kHandled})
		{
			SCOPED_TRACE(std::string(strsignal(iSignal)) + " " + std::to_string(before));
			fflush(stdout);
			const pid_t pid = fork();
			if (pid == 0)
			{
				signal(iSignal, before == kIgnored ? SIG_IGN : before == kHandled ? noteHandled : SIG_DFL);
				struct rlimit core = {0, 0};
				setrlimit(RLIMIT_CORE, &core);
				g_iSignal = iSignal;
				const int iResult = programmain::runProgram(endedWhileWriting, 0, 0);
				_exit(before == kHandled && !g_iHandled ? 3 : iResult & 0xFF);
			}
			int st = 0;
			ASSERT_EQ(waitpid(pid, &st, 0), pid);
			if (before != kDefault)
			{
				// Left as whoever started the run set it: the run goes on.
				EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
				EXPECT_EQ(keytest::readFile("o.txt"), kText);
				unlink("o.txt");
			}
			else
			{
				// The default action ends the run, so that its parent sees it.
				EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == iSignal) << st;
			}
			EXPECT_TRUE(entriesIn(".").empty());
		}
}

} // namespace

// An input is judged by what was opened for it: only a regular file comes
// back open for reading, and nothing at a name waits (a FIFO without a
// writer, a device, a socket) or is read. A case that waited would be
// ended by the guard and fail.
TEST(FileStreams, InputIsJudgedByWhatWasOpened)
{
	keytest::TempDir dir;
	keytest::writeFile("f.txt", "what the file holds\n");
	ASSERT_EQ(mkdir("folder", 0755), 0);
	ASSERT_EQ(mkfifo("fifo", 0600), 0);
	const int fdSocket = socket(AF_UNIX, SOCK_STREAM, 0);
	ASSERT_GE(fdSocket, 0);
	struct sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	strcpy(address.sun_path, "socket");
	ASSERT_EQ(bind(fdSocket, (struct sockaddr *)&address, sizeof(address)), 0);
	// A block device of the loop driver's, made here: it is never opened.
	const bool bBlock = mknod("block", S_IFBLK | 0600, makedev(7, 0)) == 0;
	ASSERT_TRUE(bBlock || errno == EPERM) << strerror(errno);
	ASSERT_EQ(symlink("fifo", "link-to-fifo"), 0);
	ASSERT_EQ(symlink("f.txt", "link-to-file"), 0);
	using filestreams::InputKind;
	struct Case
	{
		const char *pcName;
		InputKind kind;
	} cases[] = {
		{"f.txt", InputKind::kRegular}, {"link-to-file", InputKind::kRegular}, {"folder", InputKind::kFolder},
		{"fifo", InputKind::kPipe},		{"link-to-fifo", InputKind::kPipe},	  {"socket", InputKind::kSocket},
		{"/dev/null", InputKind::kDevice}, {"block", InputKind::kDevice},		  {"missing", InputKind::kNone},
	};
	for (const Case &c : cases)
	{
		if (!bBlock && strcmp(c.pcName, "block") == 0)
			continue;
		keytest::expectEnds(20, [&] {
			InputKind kind = InputKind::kOther;
			const int fd = filestreams::openInput(c.pcName, &kind);
			EXPECT_EQ((int)kind, (int)c.kind) << c.pcName;
			if (c.kind != InputKind::kRegular)
			{
				EXPECT_EQ(fd, -1) << c.pcName;
				return;
			}
			ASSERT_GE(fd, 0) << c.pcName;
			char pc[64] = {0};
			EXPECT_EQ(read(fd, pc, sizeof(pc) - 1), 20) << c.pcName;
			EXPECT_STREQ(pc, "what the file holds\n");
			close(fd);
		});
	}
	InputKind kind = InputKind::kOther;
	EXPECT_EQ(filestreams::openInput("missing", &kind), -1);
	EXPECT_EQ(errno, ENOENT);
	close(fdSocket);
}
