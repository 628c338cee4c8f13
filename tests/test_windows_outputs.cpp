// The Windows programs' outputs where Windows names differ from Linux ones:
// names past MAX_PATH and in the long form, names Windows cannot hold, a
// device at a volume's name, links at output names; what the line of a pair
// put back says of each name, whichever moves fail; a report another
// program holds; and what the placing layer leaves on the files (no hidden
// attribute on an output, a leading dot on every temporary). Under wine,
// against the Linux programs where they are to do the same.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "program_roads.h"
#include "program_run.h"
#include "test_util.h"
#include "windows_programs.h"

namespace
{

using keytest::Outcome;
typedef std::map<std::string, std::string> Files;
typedef std::vector<std::pair<std::string, std::vector<std::string>>> Runs;
namespace roads = keytest::roads;
using roads::listed;
namespace windows = keytest::windows;
using windows::expectWindowsPrograms;
using windows::hiddenUnder;

const char *const kMatrix = "m1.key.trans-inverse.txt";
const std::string kEarlier = "earlier content\n";

// Every file under the folder by its path below it, hidden ones and the
// Linux build's feature pictures (which the Windows build does not paint)
// aside.
Files filesUnder(const std::string &strPath)
{
	Files files;
	std::error_code ec;
	for (const auto &e : std::filesystem::recursive_directory_iterator(strPath, ec))
	{
		const std::string rel = e.path().string().substr(strPath.size() + 1);
		const std::string name = e.path().filename().string();
		if (e.is_regular_file() && rel.find("/.") == std::string::npos && name[0] != '.' &&
			!(name.compare(0, 5, "feat_") == 0 && roads::isPicture(name)))
			files[rel] = keytest::readFile(e.path().string());
	}
	return files;
}

void writeAll(const std::string &strDir, const Files &files)
{
	for (const auto &f : files)
		keytest::writeFile(strDir + "/" + f.first, f.second);
}

Outcome runLinux(const std::string &strDir, const std::string &prog, const std::vector<std::string> &args)
{
	return keytest::runIn(strDir, keytest::binPath(prog), args, keytest::RunLimits());
}

// s with every from replaced by to.
std::string replaced(std::string s, const std::string &from, const std::string &to)
{
	for (size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size()))
		s.replace(i, from.size(), to);
	return s;
}

// The files of the folder that `attrib` shows with the hidden attribute, by
// the Windows name given for the folder.
std::set<std::string> hiddenByAttrib(const std::string &strDir, const std::string &strWindowsFolder)
{
	const Outcome o = windows::runExe(strDir, "attrib", {strWindowsFolder + "\\*"});
	std::set<std::string> hidden;
	size_t nListed = 0;
	std::istringstream in(o.out);
	// "A    H        Z:\folder\name": the letters before the name. Only lines
	// with those columns count (wine's attrib prints a bare path before it
	// fails on some names).
	for (std::string line; std::getline(in, line);)
	{
		const size_t iName = line.find(strWindowsFolder);
		if (iName == std::string::npos || iName == 0)
			continue;
		nListed++;
		if (line.substr(0, iName).find('H') != std::string::npos)
			hidden.insert(line.substr(iName));
	}
	EXPECT_GT(nListed, 0u) << "attrib listed nothing: " << o.out;
	return hidden;
}

} // namespace

// Names past MAX_PATH (260 characters), from 291 characters to some 3,800,
// relative and in the long form ("\\?\Z:\..."), as inputs and as outputs of
// every program: what the Linux build writes and says for the same names,
// byte for byte, and no hidden name left. A last part longer than a folder
// entry holds is refused by both alike.
TEST(WindowsNames, LongNamesAsOnLinux)
{
	expectWindowsPrograms();
	const roads::Inputs &in = roads::inputs();
	keytest::TempDir dir;
	// Three folders of 100 letters: every name in the last is past MAX_PATH;
	// and a path of about 3,800 characters, a little short of Linux's limit.
	const std::string deep = std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(100, 'f');
	std::string deepest = deep;
	for (char c = 'g'; c < 'w'; c++)
		deepest += "/" + std::string(220, c);
	// And a folder in which a name comes to 291 characters in all, past
	// MAX_PATH but short of the 324 of a threshold set too far.
	const std::string points291 = "points.txt";
	const size_t nFolder = 291 - windows::onZ(dir.file("win")).size() - 2 - points291.size();
	const std::string mid = std::string(nFolder, 'm');
	ASSERT_EQ(windows::onZ(dir.file("win/" + mid + "/" + points291)).size(), 291u);
	const Files inputs = roads::merged({in.volumes, in.keys, {{kMatrix, in.weave.at(kMatrix)}}});
	const Files points = {{"points.txt", roads::pointList(300)}};
	for (const char *pcSide : {"lin", "win"})
	{
		std::filesystem::create_directories(dir.file(std::string(pcSide) + "/" + deepest));
		writeAll(dir.file(pcSide), roads::merged({inputs, points}));
		writeAll(dir.file(std::string(pcSide) + "/" + deep), roads::merged({inputs, points}));
		std::filesystem::create_directories(dir.file(std::string(pcSide) + "/" + mid));
		writeAll(dir.file(std::string(pcSide) + "/" + mid), roads::merged({in.volumes, points}));
	}
	const std::string d = deep + "/", m = mid + "/";
	const Runs runs = {
		{"keydrill", {d + "r.nii", d + "r2.key"}},
		{"volrecast", {d + "r.nii", d + "m1.nii", d + kMatrix, d + "o.hdr"}},
		{"volrecast", {"r.nii", "m1.nii", kMatrix, d + "o.nii.gz"}},
		// A compressed input at a long name: zlib opens it.
		{"volrecast", {d + "o.nii.gz", "m1.nii", kMatrix, d + "o2.hdr"}},
		{"volrecast", {"text", d + "points.txt", kMatrix, d + "o.txt"}},
		{"volrecast", {"text", "points.txt", kMatrix, deepest + "/o.txt"}},
		{"keyweave", {d + "r.key", d + "m1.key"}},
		{"volrecast", {"text", "points.txt", kMatrix, std::string(300, 'x') + ".txt"}},
		{"volrecast", {"text", m + points291, kMatrix, m + "o.txt"}},
		{"volrecast", {m + "r.nii", m + "m1.nii", kMatrix, m + "o.nii"}},
	};
	for (const auto &r : runs)
	{
		const std::string what = r.first + " " + keytest::joined(r.second).substr(0, 400);
		const Outcome ow = windows::run(dir.file("win"), r.first, r.second);
		const Outcome ol = runLinux(dir.file("lin"), r.first, r.second);
		EXPECT_TRUE(ow.bExited) << what << keytest::describe(ow) << "\n" << ow.out;
		EXPECT_EQ(ow.iStatus, ol.iStatus) << what << ow.out;
		EXPECT_EQ(ow.out, ol.out) << what;
	}
	// The long form of a name, which the Linux build has no form of: the
	// same file as the plain one.
	const std::string strLong = "\\\\?\\" + windows::onZ(dir.file("win/" + deep)) + "\\q.txt";
	const Outcome oq = windows::run(dir.file("win"), "volrecast", {"text", "points.txt", kMatrix, strLong});
	EXPECT_EQ(oq.iStatus, 0) << oq.out;
	EXPECT_EQ(keytest::readFile(dir.file("win/" + d + "q.txt")), keytest::readFile(dir.file("lin/" + d + "o.txt")));
	unlink(dir.file("win/" + d + "q.txt").c_str());

	const Files win = filesUnder(dir.file("win")), lin = filesUnder(dir.file("lin"));
	EXPECT_EQ(listed(win), listed(lin));
	EXPECT_TRUE(win == lin);
	EXPECT_TRUE(lin.count(d + "o.img") && lin.count(d + "o2.img") && lin.count(d + "m1.key.trans.txt") &&
				lin.count(deepest + "/o.txt") && lin.count(m + "o.txt") && lin.count(m + "o.nii"))
		<< listed(lin);
	EXPECT_TRUE(hiddenUnder(dir.file("win")).empty()) << *hiddenUnder(dir.file("win")).begin();
}

// A name Windows cannot hold (<>"|?*): the message the Linux build gives
// for an output name it cannot make (one in a folder that is not there), at
// the same point of the run, and nothing left behind.
TEST(WindowsNames, NamesWindowsCannotHoldAsLinuxNamesItCannotMake)
{
	expectWindowsPrograms();
	const roads::Inputs &in = roads::inputs();
	keytest::TempDir dir;
	const Files inputs = roads::merged({in.volumes, {{kMatrix, in.weave.at(kMatrix)}, {"points.txt", roads::pointList(50)}}});
	ASSERT_EQ(system("mkdir lin win"), 0);
	writeAll(dir.file("lin"), inputs);
	writeAll(dir.file("win"), inputs);
	// Each road with the name @ stands for: absent/o on Linux.
	const Runs roadsTried = {
		{"volrecast", {"text", "points.txt", kMatrix, "@.txt"}},
		{"volrecast", {"r.nii", "m1.nii", kMatrix, "@.hdr"}},
		{"volrecast", {"r.nii", "m1.nii", kMatrix, "@.nii.gz"}},
		{"keydrill", {"r.nii", "@.key"}},
	};
	for (const auto &r : roadsTried)
	{
		std::vector<std::string> lin = r.second;
		for (std::string &a : lin)
			a = replaced(a, "@", "absent/o");
		const Outcome ol = runLinux(dir.file("lin"), r.first, lin);
		EXPECT_EQ(ol.iStatus, 255) << ol.out;
		for (const char *pcBad : {"<", ">", "\"", "|", "?", "*"})
		{
			// keydrill's longer road once or twice is enough.
			if (r.first == "keydrill" && std::string("<|").find(pcBad) == std::string::npos)
				continue;
			const std::string name = std::string("o") + pcBad + "x";
			std::vector<std::string> win = r.second;
			for (std::string &a : win)
				a = replaced(a, "@", name);
			const std::string what = r.first + " " + keytest::joined(win);
			const Outcome ow = windows::run(dir.file("win"), r.first, win);
			EXPECT_EQ(ow.iStatus, ol.iStatus) << what << ow.out;
			EXPECT_EQ(ow.out, replaced(ol.out, "absent/o", name)) << what;
		}
	}
	EXPECT_TRUE(filesUnder(dir.file("win")) == inputs) << listed(filesUnder(dir.file("win")));
	EXPECT_TRUE(hiddenUnder(dir.file("win")).empty()) << *hiddenUnder(dir.file("win")).begin();
}

// A device at a volume's name (NUL.nii, nul.hdr, CON.nii...: Windows gives
// them with any extension) is refused as the Linux volrecast refuses a
// device there; other outputs to a device are written there on both. On
// Linux each name is a link to /dev/null.
TEST(WindowsVolrecast, RefusesADeviceAtAVolumesName)
{
	expectWindowsPrograms();
	const roads::Inputs &in = roads::inputs();
	keytest::TempDir dir;
	const Files inputs = roads::merged({in.volumes, {{kMatrix, in.weave.at(kMatrix)}, {"points.txt", roads::pointList(50)}}});
	ASSERT_EQ(system("mkdir lin win"), 0);
	writeAll(dir.file("lin"), inputs);
	writeAll(dir.file("win"), inputs);
	for (const char *pc : {"NUL.nii", "nul.hdr", "nul.img", "NUL.img", "NUL.hdr", "NUL.nii.gz", "CON.nii", "COM1.hdr",
						   "COM1.img", "NUL", "NUL.key"})
		ASSERT_EQ(symlink("/dev/null", dir.file(std::string("lin/") + pc).c_str()), 0);
	const std::vector<std::string> pair = {"r.nii", "m1.nii", kMatrix};
	const std::vector<std::pair<std::vector<std::string>, int>> runs = {
		{{"NUL.nii"}, 255},    {{"nul.hdr"}, 255},       {{"NUL.img"}, 255}, {{"NUL.nii.gz"}, 255},
		{{"CON.nii"}, 255},    {{"COM1.hdr"}, 255},
		{{"text", "points.txt", kMatrix, "NUL"}, 0}, {{"keydrill", "r.nii", "NUL.key"}, 0},
	};
	for (const auto &r : runs)
	{
		std::vector<std::string> args = r.first;
		std::string prog = "volrecast";
		if (args[0] == "keydrill")
		{
			prog = "keydrill";
			args.erase(args.begin());
		}
		else if (args.size() == 1)
			args.insert(args.begin(), pair.begin(), pair.end());
		const std::string what = prog + " " + keytest::joined(args);
		const Outcome ow = windows::run(dir.file("win"), prog, args);
		const Outcome ol = runLinux(dir.file("lin"), prog, args);
		EXPECT_EQ(ol.iStatus, r.second) << what << ol.out;
		EXPECT_EQ(ow.iStatus, ol.iStatus) << what << ow.out;
		EXPECT_EQ(ow.out, ol.out) << what;
	}
	EXPECT_TRUE(filesUnder(dir.file("win")) == inputs) << listed(filesUnder(dir.file("win")));
	EXPECT_TRUE(hiddenUnder(dir.file("win")).empty()) << *hiddenUnder(dir.file("win")).begin();
}

// A symbolic link at an output's name is judged by what it leads to: one to
// a file the user may write is replaced by the new file, the file it led
// to left as it was; one to a read-only file or to a folder stays, with
// what it leads to, and the run fails as it would for that file or folder.
TEST(WindowsOutputs, LinksJudgedByWhatTheyLeadTo)
{
	expectWindowsPrograms();
	keytest::TempDir dir;
	keytest::writeFile("points.txt", roads::pointList(50));
	keytest::writeFile(kMatrix, roads::inputs().weave.at(kMatrix));
	keytest::writeFile("ro.txt", kEarlier);
	ASSERT_EQ(chmod("ro.txt", 0444), 0);
	keytest::writeFile("w.txt", kEarlier);
	ASSERT_EQ(mkdir("folder", 0755), 0);
	const Outcome oPlain = windows::run(dir.path(), "volrecast", {"text", "points.txt", kMatrix, "plain.txt"});
	ASSERT_EQ(oPlain.iStatus, 0) << oPlain.out;
	const struct
	{
		const char *link, *to;
		int iStatus;
	} cases[] = {{"R.txt", "ro.txt", 255}, {"F.txt", "folder", 255}, {"W.txt", "w.txt", 0}};
	for (const auto &c : cases)
	{
		ASSERT_EQ(symlink(c.to, c.link), 0);
		const Outcome o = windows::run(dir.path(), "volrecast", {"text", "points.txt", kMatrix, c.link});
		EXPECT_EQ(o.iStatus, c.iStatus) << c.link << o.out;
		struct stat st;
		ASSERT_EQ(lstat(c.link, &st), 0) << c.link;
		EXPECT_EQ(S_ISLNK(st.st_mode), c.iStatus != 0) << c.link;
		if (c.iStatus)
			EXPECT_EQ(o.out, "Resampling text files.\nError: could not write output file: " + std::string(c.link) + "\n");
		else
			EXPECT_EQ(keytest::readFile(c.link), keytest::readFile("plain.txt")) << c.link;
	}
	EXPECT_EQ(keytest::readFile("ro.txt"), kEarlier);
	EXPECT_EQ(keytest::readFile("w.txt"), kEarlier);
	EXPECT_TRUE(std::filesystem::is_empty("folder"));
	EXPECT_TRUE(hiddenUnder(dir.path()).empty()) << *hiddenUnder(dir.path()).begin();
	chmod("ro.txt", 0644);
}

// keyweave's report.txt held open by another program: said once, as every
// output another program holds is said, with keyweave's own line for the
// report once; no later line of the run reaches it, also once it is free,
// and every other output is written.
TEST(WindowsOutputs, HeldOpenReportSaidOnce)
{
	expectWindowsPrograms({"holdopen"});
	const roads::Inputs &in = roads::inputs();
	keytest::TempDir dir;
	writeAll(dir.path(), in.keys);
	keytest::writeFile("report.txt", kEarlier);
	windows::Holder holder("report.txt");
	ASSERT_TRUE(holder.holds()) << "the holder did not start";
	const Outcome o = windows::run(dir.path(), "keyweave", {"r.key", "m1.key"});
	EXPECT_TRUE(holder.release()) << "the holder did not hold the report";
	EXPECT_EQ(o.iStatus, 255) << o.out;
	EXPECT_EQ(o.out.find("Error: could not replace report.txt: another program has it open\n"
						 "Error: could not write file: report.txt\n"),
			  0u)
		<< o.out;
	EXPECT_EQ(keytest::countOf(o.out, "report.txt"), 2) << o.out;
	EXPECT_EQ(keytest::readFile("report.txt"), kEarlier);
	EXPECT_TRUE(keytest::fileExists("m1.key.trans.txt") && keytest::fileExists("feature_count.txt"));
	EXPECT_TRUE(hiddenUnder(dir.path()).empty()) << *hiddenUnder(dir.path()).begin();
}

// Outputs at their names carry no hidden attribute, whichever writer made
// them (a stream, a descriptor, a pair) and in whichever folder (the
// current one, a subfolder by its plain name or by its long form); their
// temporaries are hidden by a leading dot in that folder, where a console
// event finds and removes them.
TEST(WindowsOutputs, OutputsVisibleTemporariesHidden)
{
	expectWindowsPrograms({"ctrlevent"});
	const roads::Inputs &in = roads::inputs();
	keytest::TempDir dir;
	writeAll(dir.path(), roads::merged({in.volumes, in.keys, {{kMatrix, in.weave.at(kMatrix)}}}));
	keytest::writeFile("points.txt", roads::pointList(300));
	ASSERT_EQ(mkdir("sub", 0755), 0);
	ASSERT_EQ(mkdir("long", 0755), 0);
	const std::string here = windows::onZ(dir.path()), longForm = "\\\\?\\" + here + "\\long";
	for (const std::string &folder : {std::string(), std::string("sub\\"), longForm + "\\"})
	{
		const Runs runs = {
			{"volrecast", {"r.nii", "m1.nii", kMatrix, folder + "o.hdr"}},
			{"volrecast", {"r.nii", "m1.nii", kMatrix, folder + "o.nii.gz"}},
			{"volrecast", {"text", "points.txt", kMatrix, folder + "o.txt"}},
			{"keydrill", {"-b", "r.nii", folder + "o.bin"}},
		};
		for (const auto &r : runs)
		{
			const Outcome o = windows::run(dir.path(), r.first, r.second);
			EXPECT_EQ(o.iStatus, 0) << r.first << " " << keytest::joined(r.second) << o.out;
		}
	}
	const Outcome ow = windows::run(dir.path(), "keyweave", {"r.key", "m1.key"});
	EXPECT_EQ(ow.iStatus, 1) << ow.out;
	for (const char *pc : {"", "sub", "long"})
	{
		const std::string strDir = pc[0] ? dir.file(pc) : dir.path();
		EXPECT_EQ(roads::filesIn(strDir).count("o.img"), 1u) << pc;
		EXPECT_EQ(roads::filesIn(strDir).count("o.bin"), 1u) << pc;
		const std::set<std::string> hidden = hiddenByAttrib(dir.path(), pc[0] ? here + "\\" + pc : here);
		EXPECT_TRUE(hidden.empty()) << *hidden.begin();
	}

	// The temporary of a volume written into each folder, as ctrlevent.exe
	// waits for it (status 3 if it never came).
	keytest::writeFile("scan.nii.gz", keytest::readFile(keytest::ch2Path()));
	keytest::writeFile("identity.txt", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
	for (const std::string &folder : {std::string("sub"), longForm})
	{
		const std::string out = folder + "\\o.nii.gz";
		keytest::writeFile(dir.file(folder == "sub" ? "sub/o.nii.gz" : "long/o.nii.gz"), kEarlier);
		const Outcome o = windows::runExe(dir.path(), windows::helper("ctrlevent"),
										  {"c", folder, ".o.", windows::binary("volrecast"), "scan.nii.gz",
										   "scan.nii.gz", "identity.txt", out});
		EXPECT_NE(o.iStatus, 3) << folder << ": no temporary .o.* came there";
		EXPECT_EQ(o.iStatus, 255) << folder << o.out;
		// Nothing said, as in WindowsRuns.ConsoleEventsRemoveTheTemporaries:
		// no failed write of the temporary the event cleared up.
		EXPECT_EQ(o.out, "") << folder;
		EXPECT_EQ(keytest::readFile(dir.file(folder == "sub" ? "sub/o.nii.gz" : "long/o.nii.gz")), kEarlier);
	}
	EXPECT_TRUE(hiddenUnder(dir.path()).empty()) << *hiddenUnder(dir.path()).begin();
}

namespace
{

// A wine session of its own, on a prefix of its own that shares the test
// prefix's drive C: (a copy of its registry), so that a test can trace its
// server and inject faults into it without touching any other test's runs.
// The server is this process's child; its session is set up once.
class OwnSession
{
  public:
	OwnSession()
	{
		char pc[] = "/tmp/keywine-prefix.XXXXXX";
		if (!mkdtemp(pc))
			return;
		m_prefix = pc;
		std::error_code ec;
		std::filesystem::create_directories(m_prefix + "/dosdevices", ec);
		for (const char *pc : {"system.reg", "user.reg", "userdef.reg", ".update-timestamp"})
			std::filesystem::copy_file(windows::prefix() + "/" + pc, m_prefix + "/" + pc, ec);
		if (symlink(std::filesystem::canonical(windows::driveC(), ec).c_str(), (m_prefix + "/dosdevices/c:").c_str()) !=
				0 ||
			symlink("/", (m_prefix + "/dosdevices/z:").c_str()) != 0)
			return;
		m_pid = fork();
		if (m_pid == 0)
		{
			for (const auto &v : environment())
				setenv(v.first.c_str(), v.second.c_str(), 1);
			const int fdNull = open("/dev/null", O_WRONLY);
			dup2(fdNull, 1);
			dup2(fdNull, 2);
			execl(windows::kWineServer, windows::kWineServer, "-f", "-p60", (char *)0);
			_exit(127);
		}
		keytest::RunLimits limits = wine();
		limits.strLog = "/dev/null";
		m_bReady = m_pid > 0 && keytest::runIn("/", windows::kWine, {"wineboot"}, limits).iStatus == 0;
	}
	~OwnSession()
	{
		if (m_pid > 0)
		{
			keytest::RunLimits limits = wine();
			limits.strLog = "/dev/null";
			keytest::runIn("/", windows::kWineServer, {"-k"}, limits);
			waitpid(m_pid, 0, 0);
		}
		// Its links to drive C: and to / are removed, not followed.
		std::error_code ec;
		if (!m_prefix.empty())
			std::filesystem::remove_all(m_prefix, ec);
	}
	// Where it may keep a file of its own.
	std::string file(const std::string &name) const { return m_prefix + "/" + name; }
	bool ready() const { return m_bReady; }
	pid_t server() const { return m_pid; }
	// A Windows program's run in the session.
	Outcome run(const std::string &strDir, const std::string &prog, const std::vector<std::string> &args) const
	{
		const windows::RunLog log;
		keytest::RunLimits limits = wine();
		limits.strLog = log.path();
		std::vector<std::string> all = {windows::binary(prog)};
		all.insert(all.end(), args.begin(), args.end());
		return keytest::runIn(strDir, windows::kWine, all, limits);
	}

  private:
	std::vector<std::pair<std::string, std::string>> environment() const
	{
		return {{"WINEPREFIX", m_prefix}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
	}
	keytest::RunLimits wine() const
	{
		keytest::RunLimits limits;
		limits.vecEnv = environment();
		limits.failWhen = windows::windowsCrash;
		return limits;
	}
	std::string m_prefix;
	pid_t m_pid = -1;
	bool m_bReady = false;
};

// strace attached to a running process with the options given, its trace
// into a file, until it is detached (detach(), or the end of its scope).
class Attached
{
  public:
	Attached(pid_t pid, const std::vector<std::string> &options, const std::string &strTrace)
	{
		std::vector<std::string> args = {keytest::kStrace, "-qq", "-p", std::to_string(pid), "-o", strTrace};
		args.insert(args.end(), options.begin(), options.end());
		m_pid = fork();
		if (m_pid == 0)
		{
			std::vector<char *> argv;
			for (std::string &a : args)
				argv.push_back(&a[0]);
			argv.push_back(nullptr);
			const int fdNull = open("/dev/null", O_WRONLY);
			dup2(fdNull, 1);
			dup2(fdNull, 2);
			execv(keytest::kStrace, argv.data());
			_exit(127);
		}
		// Attached once the process says it has a tracer.
		for (int i = 0; i < 1000 && m_pid > 0 && !m_bAttached; i++)
		{
			const std::string status = keytest::readFile("/proc/" + std::to_string(pid) + "/status");
			const size_t iAt = status.find("TracerPid:\t");
			m_bAttached = iAt != std::string::npos && status.compare(iAt + 11, 2, "0\n") != 0;
			if (!m_bAttached)
				usleep(10000);
		}
	}
	~Attached() { detach(); }
	bool attached() const { return m_bAttached; }
	void detach()
	{
		if (m_pid <= 0)
			return;
		kill(m_pid, SIGINT);
		waitpid(m_pid, 0, 0);
		m_pid = -1;
	}

  private:
	pid_t m_pid = -1;
	bool m_bAttached = false;
};

// What the names of a pair say they hold, in "Error: o.img holds the new
// file, o.hdr the earlier one": by name; empty when no such line was said.
std::map<std::string, std::string> saidToHold(const std::string &out)
{
	std::map<std::string, std::string> said;
	const size_t i = out.find("Error: o.img holds ");
	if (i == std::string::npos)
		return said;
	const std::string line = out.substr(i + 7, out.find('\n', i) - i - 7);
	const size_t iComma = line.find(", o.hdr ");
	if (iComma == std::string::npos)
		return {{"line", line}};
	said["o.img"] = line.substr(12, iComma - 12);
	said["o.hdr"] = line.substr(iComma + 8);
	return said;
}

} // namespace

// A volume pair over an earlier pair while the moves fail, in every order:
// the server's renames fail from one move to another (and at every second
// or third from one on), traced. Each name holds a whole file, the earlier
// one or the new one, or none; the line said of a pair left mixed names
// what each name holds, and every hidden file left is said with what it
// holds; a pair said nothing of holds one generation. A run whose moves did
// not all go through fails, saying last which file of the pair failed; one
// that met no injected failure puts the new pair in place and says what
// the Linux run says.
TEST(WindowsOutputs, PairPutBackSaysWhatEachNameHolds)
{
	expectWindowsPrograms();
	const roads::Inputs &in = roads::inputs();
	keytest::TempDir dir;
	const Files inputs = roads::merged({in.volumes, {{kMatrix, in.weave.at(kMatrix)}}});
	writeAll(dir.path(), inputs);
	const std::vector<std::string> args = {"r.nii", "m1.nii", kMatrix, "o.hdr"};
	// The new pair, as the Linux build writes it.
	Outcome o = runLinux(dir.path(), "volrecast", args);
	ASSERT_EQ(o.iStatus, 0) << o.out;
	const std::string strLinuxSaid = o.out;
	const std::map<std::string, std::string> newFile = {{"o.hdr", keytest::readFile("o.hdr")},
														 {"o.img", keytest::readFile("o.img")}};
	const std::map<std::string, std::string> earlier = {{"o.hdr", "an earlier header\n"},
														 {"o.img", "an earlier image\n"}};
	OwnSession session;
	ASSERT_TRUE(session.ready()) << "no wine session of the test's own";
	// A set in place takes four moves; putting it back three more, and one
	// where an earlier file cannot come back. Those come only after a move
	// of the four failed: the first failure is one of the four, the later
	// ones up to the eighth move, or at every second or third from the
	// first on; and a run with no failure.
	std::vector<std::pair<int, std::string>> whens = {{0, ""}};
	for (int iFirst = 1; iFirst <= 4; iFirst++)
	{
		for (int iLast = iFirst; iLast <= 8; iLast++)
			whens.push_back({iFirst, std::to_string(iFirst) + ".." + std::to_string(iLast)});
		for (const char *pcStep : {"+2", "+3"})
			whens.push_back({iFirst, std::to_string(iFirst) + pcStep});
	}
	int nInjected = 0, nMixed = 0;
	for (const auto &w : whens)
	{
		const std::string &when = w.second;
		SCOPED_TRACE(when.empty() ? std::string("no rename fails") : "renames " + when + " fail");
		const std::string strTrace = session.file("trace");
		std::string trace;
		// The wine server saves its registry by renames of its own, now and
		// then: a run that met one had its failures counted from the wrong
		// move, and is run again. So is, once, a run that wine failed (the
		// session's runs are not run again by the runner: this one is traced
		// again from the start).
		bool bForeign = true, bWineFailed = false, bRunAgain = false;
		for (int iAttempt = 0; iAttempt < 5 && (bForeign || bRunAgain); iAttempt++)
		{
			for (const std::string &hidden : hiddenUnder(dir.path()))
				unlink(hidden.c_str());
			writeAll(dir.path(), earlier);
			std::vector<std::string> options = {"-e", "trace=rename"};
			if (!when.empty())
				options.insert(options.end(), {"-e", "inject=rename:error=EIO:when=" + when});
			Attached strace(session.server(), options, strTrace);
			ASSERT_TRUE(strace.attached()) << "strace could not attach to the wine server";
			o = session.run(dir.path(), "volrecast", args);
			strace.detach();
			trace = keytest::readFile(strTrace);
			const std::string strWine = bWineFailed ? std::string() : windows::wineFailure(o);
			bRunAgain = !strWine.empty();
			bWineFailed = bWineFailed || bRunAgain;
			if (bRunAgain)
				keytest::sayRunAgain("volrecast " + keytest::joined(args), strWine);
			bForeign = false;
			std::istringstream lines(trace);
			for (std::string line; std::getline(lines, line);)
				bForeign = bForeign || (line.find("rename(") != std::string::npos &&
										line.find(dir.path() + "/") == std::string::npos);
		}
		ASSERT_FALSE(bForeign) << "every attempt met a rename of the wine server's own:\n" << trace;
		// Every failure injected is one of this pair's moves, the first at
		// the move it was injected at.
		int nFailed = 0, nMoves = 0, iFirstFailed = 0;
		std::istringstream lines(trace);
		for (std::string line; std::getline(lines, line);)
		{
			if (line.find("rename(") == std::string::npos)
				continue;
			nMoves++;
			if (line.find("(INJECTED)") != std::string::npos)
			{
				nFailed++;
				if (!iFirstFailed)
					iFirstFailed = nMoves;
				EXPECT_NE(line.find(dir.path() + "/"), std::string::npos) << "another move failed: " << line;
			}
		}
		nInjected += nFailed > 0;
		EXPECT_EQ(iFirstFailed, w.first) << "the first move that failed:\n" << trace;
		EXPECT_TRUE(o.bExited) << keytest::describe(o) << "\n" << o.out;
		EXPECT_EQ(o.iStatus, nFailed ? 255 : 0) << o.out << trace;
		// What it said: the Linux run's lines where no move failed, else
		// last the file of the pair that failed.
		const size_t iLastLine = o.out.rfind('\n', o.out.size() > 1 ? o.out.size() - 2 : 0);
		const std::string last = o.out.substr(iLastLine == std::string::npos ? 0 : iLastLine + 1);
		if (nFailed)
			EXPECT_TRUE(last == "Error: could not write output file: o.img\n" ||
						last == "Error: could not write output file: o.hdr\n")
				<< o.out << trace;
		else
			EXPECT_EQ(o.out, strLinuxSaid);

		// What each name holds, and what the run said of it.
		const std::map<std::string, std::string> said = saidToHold(o.out);
		nMixed += !said.empty();
		std::set<std::string> generations;
		for (const char *pcName : {"o.img", "o.hdr"})
		{
			const bool bThere = keytest::fileExists(pcName);
			const std::string content = bThere ? keytest::readFile(pcName) : "";
			const std::string holds = !bThere							   ? "no file"
									  : content == newFile.at(pcName) ? "the new file"
									  : content == earlier.at(pcName) ? "the earlier one"
																	  : "something else";
			generations.insert(holds);
			if (!said.empty())
			{
				EXPECT_EQ(said.count(pcName) ? said.at(pcName) : "(not said)", holds) << pcName << ":\n"
																					   << o.out << trace;
			}
		}
		const std::set<std::string> one = {nFailed ? "the earlier one" : "the new file"};
		EXPECT_TRUE(!said.empty() || generations == one) << o.out << trace;
		// The hidden files left, each said by what it holds.
		std::map<std::string, std::string> kept = keytest::keptIn(o.out);
		for (const std::string &hidden : hiddenUnder(dir.path()))
		{
			const std::string name = hidden.substr(dir.path().size() + 1);
			const std::string content = keytest::readFile(hidden);
			const std::string ext = name.substr(name.size() - 4, 4), base = "o" + ext;
			const std::string what = content == earlier.at(base) ? "the earlier " + base : "the new " + base;
			EXPECT_EQ(kept.count(what) ? kept.at(what) : "", name) << o.out << trace;
			kept.erase(what);
		}
		EXPECT_TRUE(kept.empty()) << "said to be kept and not there: " << kept.begin()->first << "\n" << o.out;
	}
	// The sweep met names left mixed, not only pairs put back whole.
	EXPECT_GT(nInjected, 20);
	EXPECT_GT(nMixed, 3);
}
