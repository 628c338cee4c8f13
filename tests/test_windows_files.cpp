// The Windows programs' names and outputs under wine: names as Windows users
// write them (drive letters, backslashes, spaces, letters outside ASCII) for
// every input and output; earlier outputs replaced whole, or kept whole by
// a run that fails, is ended by a console control event or meets an
// output that another program holds open, with no temporary left; memory
// that runs short said as on Linux. Each fails when the Windows programs
// are missing.

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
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

#include "file_systems.h"
#include "program_roads.h"
#include "program_run.h"
#include "test_util.h"
#include "windows_programs.h"

namespace
{

using keytest::Outcome;
typedef std::map<std::string, std::string> Files;
namespace roads = keytest::roads;
using roads::listed;
namespace windows = keytest::windows;

using windows::expectWindowsPrograms;
using windows::hiddenUnder;

// A folder on the prefix's drive C:, removed with everything in it.
class FolderOnC
{
  public:
	FolderOnC()
	{
		std::string s = windows::driveC() + "/keytest.XXXXXX";
		m_path = mkdtemp(&s[0]) ? s : std::string();
		m_name = "C:\\" + m_path.substr(m_path.rfind('/') + 1);
	}
	~FolderOnC()
	{
		std::error_code ec;
		if (!m_path.empty())
			std::filesystem::remove_all(m_path, ec);
	}
	const std::string &path() const { return m_path; }
	// Its name on Windows, "C:\keytest.abcdef".
	const std::string &name() const { return m_name; }

  private:
	std::string m_path, m_name;
};

// Every file under the folder (hidden ones aside, and in hidden folders),
// by its Windows name: the folder's own name given, backslashes between.
void filesUnder(const std::string &strPath, const std::string &strName, Files &files)
{
	std::error_code ec;
	for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(strPath, ec))
	{
		const std::string name = e.path().filename().string();
		if (name[0] == '.')
			continue;
		if (e.is_directory())
			filesUnder(e.path().string(), strName + "\\" + name, files);
		else
			files[strName + "\\" + name] = keytest::readFile(e.path().string());
	}
}

// keyweave's feature pictures, which the Linux build paints and the Windows
// build does not.
bool isFeaturePicture(const std::string &name) { return name.compare(0, 5, "feat_") == 0 && roads::isPicture(name); }

const char *const kMatrix = "m1.key.trans-inverse.txt";
const std::string kEarlier = "earlier content\n";

} // namespace

// Names as a Windows user types them, for inputs and outputs of every
// program: on drive C: and on Z: (where wine shows the Linux files), with
// backslashes, spaces and letters outside ASCII in folder and file names;
// keyweave's "Reading file" names the part after the last backslash, and
// its match lists take a backslash for the end of a folder; a name that
// cannot be opened, and an output in a folder that is not there, are the
// Linux build's errors. The Linux programs, given the same strings as names
// of files in their folder (a Linux name may hold them all), say the same
// and write the same bytes.
TEST(WindowsNames, DrivesBackslashesSpacesAndLetters)
{
	expectWindowsPrograms();
	const roads::Inputs &in = roads::inputs();
	FolderOnC c;
	ASSERT_FALSE(c.path().empty());
	keytest::TempDir dir;
	// The Windows runs in wincwd, their files on Z: in win, the Linux runs
	// and all their files in lin.
	ASSERT_EQ(system("mkdir lin win wincwd"), 0);
	ASSERT_EQ(mkdir((c.path() + "/mes scans").c_str(), 0755), 0);
	ASSERT_EQ(mkdir((c.path() + "/résultats ü").c_str(), 0755), 0);
	const std::string scans = c.name() + "\\mes scans\\", results = c.name() + "\\résultats ü\\";
	const std::string z = windows::onZ(dir.file("win")) + "\\";
	// The inputs, by their Windows names, and where each is on this machine.
	const Files inputs = {{scans + "r é.nii", in.volumes.at("r.nii")},
						  {scans + "m1 ü.nii", in.volumes.at("m1.nii")},
						  {scans + "v ö.nii.gz", in.compressed},
						  {scans + "r é.key", in.keys.at("r.key")},
						  {z + "m1 ü.key", in.keys.at("m1.key")},
						  {z + "m1 ü.nii", in.volumes.at("m1.nii")},
						  {z + "matrice ï.txt", in.weave.at(kMatrix)}};
	auto placeOf = [&](const std::string &name) {
		std::string rest = name.compare(0, c.name().size(), c.name()) == 0 ? c.path() + name.substr(c.name().size())
																		 : dir.file("win") + "/" + name.substr(z.size());
		for (char &ch : rest)
			if (ch == '\\')
				ch = '/';
		return rest;
	};
	for (const auto &f : inputs)
	{
		keytest::writeFile(placeOf(f.first), f.second);
		keytest::writeFile(dir.file("lin/" + f.first), f.second);
	}
	const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
		{"keydrill", {scans + "r é.nii", results + "r é.key"}},
		{"keydrill", {"-b", scans + "v ö.nii.gz", z + "v ö.bin"}},
		{"keyweave", {scans + "r é.key", z + "m1 ü.key"}},
		{"volrecast", {scans + "r é.nii", scans + "m1 ü.nii", z + "matrice ï.txt", results + "recalé ü.hdr"}},
		{"volrecast", {scans + "r é.nii", scans + "v ö.nii.gz", z + "matrice ï.txt", z + "recalé.nii.gz"}},
		{"volrecast", {"text", scans + "r é.key", z + "matrice ï.txt", results + "miroir é.key"}},
		{"keydrill", {c.name() + "\\absent\\x.nii", results + "x.key"}},
		{"volrecast", {"text", scans + "absent é.key", z + "matrice ï.txt", results + "y.key"}},
	};
	for (const auto &r : runs)
	{
		const std::string what = r.first + " " + keytest::joined(r.second);
		const Outcome ow = windows::run(dir.file("wincwd"), r.first, r.second);
		const Outcome ol = keytest::runIn(dir.file("lin"), keytest::binPath(r.first), r.second, keytest::RunLimits());
		EXPECT_TRUE(ow.bExited) << what << keytest::describe(ow) << "\n" << ow.out;
		EXPECT_EQ(ow.iStatus, ol.iStatus) << what << ow.out;
		EXPECT_EQ(ow.out, ol.out) << what;
	}
	const Outcome o = windows::run(dir.file("wincwd"), "keyweave", {scans + "r é.key", z + "m1 ü.key"});
	EXPECT_EQ(o.out.find("Reading file 1: r é.key..."), 0u) << o.out;
	EXPECT_NE(o.out.find("Reading file 2: m1 ü.key..."), std::string::npos) << o.out;

	// An output in a folder that is not there: the Linux build's message for
	// its own name of such a folder.
	const std::string absent = c.name() + "\\absent\\x.key";
	const Outcome oa = windows::run(dir.file("wincwd"), "keydrill", {scans + "r é.nii", absent});
	keytest::writeFile(dir.file("lin/r.nii"), in.volumes.at("r.nii"));
	const Outcome la = keytest::runIn(dir.file("lin"), keytest::binPath("keydrill"), {"r.nii", "absent/x.key"},
									  keytest::RunLimits());
	unlink(dir.file("lin/r.nii").c_str());
	std::string expected = la.out;
	for (const auto &from : {std::make_pair(std::string("r.nii"), scans + "r é.nii"),
							 std::make_pair(std::string("absent/x.key"), absent)})
		expected.replace(expected.find(from.first), from.first.size(), from.second);
	EXPECT_EQ(la.iStatus, 255) << la.out;
	EXPECT_EQ(oa.iStatus, la.iStatus) << oa.out;
	EXPECT_EQ(oa.out, expected);

	// What each build holds under the Windows names: the Windows one in its
	// folders (its current folder's files by their names alone), the Linux
	// one as names of its folder (its pictures aside).
	Files win, lin;
	filesUnder(c.path(), c.name(), win);
	filesUnder(dir.file("win"), z.substr(0, z.size() - 1), win);
	for (const auto &f : roads::filesIn(dir.file("wincwd")))
		win.insert(f);
	for (const auto &f : roads::filesIn(dir.file("lin")))
		if (!isFeaturePicture(f.first))
			lin.insert(f);
	EXPECT_EQ(listed(win), listed(lin));
	for (const auto &f : lin)
		EXPECT_TRUE(win.count(f.first) && win.at(f.first) == f.second) << f.first;
	EXPECT_TRUE(lin.count(results + "recalé ü.img")) << listed(lin);

	// A backslash ends a folder: the dot of C:\keytest.abcdef is not the
	// extension of a reference named without one.
	keytest::writeFile(c.path() + "/mes scans/r", in.keys.at("r.key"));
	const Outcome od = windows::run(dir.file("wincwd"), "keyweave", {scans + "r", z + "m1 ü.key"});
	EXPECT_EQ(od.iStatus, 1) << od.out; // keyweave's success
	const std::string list = keytest::readFile(dir.file("win/m1 ü.key.matches.img1.txt"));
	EXPECT_EQ(list.substr(0, list.find("# Matches")), "# Img1: " + scans + "r\n# Img2: " + z + "m1 ü.img\n");
	EXPECT_TRUE(hiddenUnder(c.path()).empty());
	EXPECT_TRUE(hiddenUnder(dir.file("win")).empty());
}

namespace
{

// A folder with the roads' inputs and an earlier file at each output name
// of the runs below, for both builds.
struct EarlierOutputs
{
	Files inputs;
	std::vector<std::pair<std::string, std::vector<std::string>>> runs;
};

const EarlierOutputs &earlierOutputs()
{
	static EarlierOutputs e;
	if (!e.runs.empty())
		return e;
	const roads::Inputs &in = roads::inputs();
	e.inputs = roads::merged({in.volumes, in.keys, in.weave, {{"points.txt", roads::pointList(300)}}});
	for (const char *pc : {"o.key", "o.bin", "out.nii", "out.nii.gz", "out.hdr", "out.img", "out.pgm", "out.txt",
						   "report.txt", "feature_count.txt", "m1.key.trans.txt", "m1.key.update.key",
						   "m2.key.matches.img1.txt"})
		e.inputs[pc] = kEarlier;
	e.runs = {
		{"keydrill", {"r.nii", "o.key"}},
		{"keydrill", {"-b", "m1.nii", "o.bin"}},
		{"keyweave", {"r.key", "m1.key", "m2.key"}},
		{"volrecast", {"r.nii", "m1.nii", kMatrix, "out.nii"}},
		{"volrecast", {"r.nii", "m1.nii", kMatrix, "out.nii.gz"}},
		{"volrecast", {"r.nii", "m1.nii", kMatrix, "out.hdr"}},
		{"volrecast", {"r.nii", "m1.nii", kMatrix, "out.pgm"}},
		{"volrecast", {"text", "points.txt", kMatrix, "out.txt"}},
	};
	return e;
}

// The run by the Windows program in a fresh folder over the inputs; the
// files it left (changed inputs included) and its hidden names.
struct WindowsRun
{
	Outcome o;
	Files files;
	std::set<std::string> hidden;
};

WindowsRun runWindowsOver(const std::string &prog, const std::vector<std::string> &args, const Files &inputs,
						  const keytest::RunLimits &limits = keytest::RunLimits())
{
	keytest::TempDir dir;
	for (const auto &f : inputs)
		keytest::writeFile(dir.file(f.first), f.second);
	WindowsRun r;
	r.o = windows::run(dir.path(), prog, args, limits);
	r.files = roads::filesIn(dir.path());
	r.hidden = hiddenUnder(dir.path());
	return r;
}

Files linuxFilesOver(const std::string &prog, const std::vector<std::string> &args, const Files &inputs,
					 Outcome &o)
{
	keytest::TempDir dir;
	for (const auto &f : inputs)
		keytest::writeFile(dir.file(f.first), f.second);
	o = keytest::runIn(dir.path(), keytest::binPath(prog), args, keytest::RunLimits());
	Files files;
	for (const auto &f : roads::filesIn(dir.path()))
		if (!isFeaturePicture(f.first))
			files.insert(f);
	return files;
}

} // namespace

// Earlier files at the outputs' names (all but the pictures' of volrecast's
// picture mode) are replaced whole by a run, each with the bytes the Linux
// build writes over them, no temporary left; a run
// that fails on a cut volume keeps every earlier output as it was, says
// what the Linux build says, and leaves no temporary either.
TEST(WindowsOutputs, EarlierFilesReplacedOrKept)
{
	expectWindowsPrograms();
	const EarlierOutputs &e = earlierOutputs();
	for (const auto &r : e.runs)
	{
		const std::string what = r.first + " " + keytest::joined(r.second);
		const WindowsRun w = runWindowsOver(r.first, r.second, e.inputs);
		Outcome ol;
		const Files lin = linuxFilesOver(r.first, r.second, e.inputs, ol);
		EXPECT_EQ(w.o.iStatus, ol.iStatus) << what << w.o.out;
		EXPECT_EQ(w.o.out, ol.out) << what;
		EXPECT_EQ(listed(w.files), listed(lin)) << what;
		EXPECT_TRUE(w.files == lin) << what;
		EXPECT_TRUE(w.hidden.empty()) << what << ": " << *w.hidden.begin();
		EXPECT_TRUE(w.files != e.inputs) << what << ": nothing was written";
	}

	// A cut volume: refused, the earlier outputs kept.
	Files cut = e.inputs;
	cut["m1.nii"] = cut["m1.nii"].substr(0, cut["m1.nii"].size() - 1000);
	cut["r.nii"] = cut["r.nii"].substr(0, cut["r.nii"].size() / 2);
	for (const auto &r : e.runs)
	{
		if (r.first == "keyweave" || r.second[0] == "text")
			continue;
		const std::string what = "cut: " + r.first + " " + keytest::joined(r.second);
		const WindowsRun w = runWindowsOver(r.first, r.second, cut);
		Outcome ol;
		const Files lin = linuxFilesOver(r.first, r.second, cut, ol);
		EXPECT_EQ(w.o.iStatus, 255) << what << w.o.out;
		EXPECT_EQ(w.o.iStatus, ol.iStatus) << what;
		EXPECT_EQ(w.o.out, ol.out) << what;
		EXPECT_TRUE(w.files == cut) << what << listed(w.files);
		EXPECT_TRUE(w.files == lin) << what;
		EXPECT_TRUE(w.hidden.empty()) << what << ": " << *w.hidden.begin();
	}
}

// An output that another program holds open without letting it be replaced
// (as an editor or a viewer may): the run says which file, and fails; the
// earlier file is untouched and no temporary is left. For the pair of a
// volume either file held keeps both earlier files: the one already in
// place is put back.
TEST(WindowsOutputs, HeldOpenByAnotherProgram)
{
	expectWindowsPrograms({"holdopen"});
	const EarlierOutputs &e = earlierOutputs();
	const std::vector<std::pair<std::string, std::pair<std::string, std::vector<std::string>>>> cases = {
		{"o.key", {"keydrill", {"r.nii", "o.key"}}},
		{"out.txt", {"volrecast", {"text", "points.txt", kMatrix, "out.txt"}}},
		{"out.nii.gz", {"volrecast", {"r.nii", "m1.nii", kMatrix, "out.nii.gz"}}},
		{"out.img", {"volrecast", {"r.nii", "m1.nii", kMatrix, "out.hdr"}}},
		{"out.hdr", {"volrecast", {"r.nii", "m1.nii", kMatrix, "out.hdr"}}},
		{"m1.key.trans.txt", {"keyweave", {"r.key", "m1.key"}}},
	};
	for (const auto &c : cases)
	{
		const std::string &held = c.first, &prog = c.second.first;
		const std::vector<std::string> &args = c.second.second;
		const std::string what = held + " held: " + prog + " " + keytest::joined(args);
		keytest::TempDir dir;
		for (const auto &f : e.inputs)
			keytest::writeFile(dir.file(f.first), f.second);
		windows::Holder holder(held);
		ASSERT_TRUE(holder.holds()) << what << ": the holder did not start";
		const Outcome o = windows::run(dir.path(), prog, args);
		EXPECT_TRUE(holder.release()) << what << ": the holder did not hold the file";
		EXPECT_EQ(o.iStatus, 255) << what << o.out;
		EXPECT_NE(o.out.find("Error: could not replace " + held + ": another program has it open\n"),
				  std::string::npos)
			<< what << o.out;
		const Files files = roads::filesIn(dir.path());
		EXPECT_EQ(files.at(held), kEarlier) << what;
		if (held == "out.img" || held == "out.hdr")
		{
			EXPECT_EQ(files.at("out.hdr"), kEarlier) << what;
			EXPECT_EQ(files.at("out.img"), kEarlier) << what;
		}
		EXPECT_TRUE(hiddenUnder(dir.path()).empty()) << what << ": " << *hiddenUnder(dir.path()).begin();
	}
}

// A held-open output's message after progress text starts a line of its
// own, with no empty line after it: keydrill's feature file after the
// pyramid's last "Scale" line, whose lines are then those of a Linux run
// that cannot put its output in place (at a folder's name), the message
// before the last; keydrill -m's picture of each octave, whose messages
// stand each on a line of its own between the octave's progress and the
// next, the rest of the run the Linux run's but for the picture said at
// its end as not written, and the failure status.
TEST(WindowsOutputs, HeldOpenSaidOnALineOfItsOwn)
{
	expectWindowsPrograms({"holdopen"});
	const std::string &volume = roads::inputs().volumes.at("r.nii");
	const std::string kSaid = "Error: could not replace ";
	const std::string kHeld = ": another program has it open\n";
	{
		keytest::TempDir dir;
		keytest::writeFile("r.nii", volume);
		keytest::writeFile("o.key", kEarlier);
		windows::Holder holder("o.key");
		ASSERT_TRUE(holder.holds());
		const Outcome ow = windows::run(dir.path(), "keydrill", {"r.nii", "o.key"});
		EXPECT_TRUE(holder.release()) << "the holder did not hold the file";
		keytest::TempDir lin;
		keytest::writeFile("r.nii", volume);
		ASSERT_EQ(mkdir("o.key", 0755), 0);
		const Outcome ol = keytest::runIn(lin.path(), keytest::binPath("keydrill"), {"r.nii", "o.key"}, keytest::RunLimits());
		std::string expected = ol.out;
		const size_t iLast = expected.rfind("Error: could not write output file: o.key\n");
		ASSERT_NE(iLast, std::string::npos) << ol.out;
		ASSERT_NE(expected.rfind("blur...\n", iLast), std::string::npos) << ol.out;
		expected.insert(iLast, kSaid + "o.key" + kHeld);
		EXPECT_EQ(ow.iStatus, 255);
		EXPECT_EQ(ow.out, expected);
	}
	keytest::TempDir dir;
	keytest::writeFile("r.nii", volume);
	const std::string picture = "blur_first222.pgm";
	keytest::writeFile(picture, kEarlier);
	windows::Holder holder(picture);
	ASSERT_TRUE(holder.holds());
	const Outcome ow = windows::run(dir.path(), "keydrill", {"-m", "r.nii", "o.key"});
	EXPECT_TRUE(holder.release()) << "the holder did not hold the file";
	const std::string line = kSaid + picture + kHeld;
	std::string rest = ow.out;
	int nSaid = 0;
	for (size_t i; (i = rest.find(line)) != std::string::npos; nSaid++)
	{
		EXPECT_TRUE(i > 0 && rest[i - 1] == '\n') << ow.out;
		rest.erase(i, line.size());
	}
	EXPECT_GT(nSaid, 1) << ow.out;
	keytest::TempDir lin;
	keytest::writeFile("r.nii", volume);
	const Outcome ol = keytest::runIn(lin.path(), keytest::binPath("keydrill"), {"-m", "r.nii", "o.key"}, keytest::RunLimits());
	EXPECT_EQ(ol.iStatus, 0) << ol.out;
	EXPECT_EQ(ow.iStatus, 255);
	EXPECT_EQ(rest, ol.out + "Error: could not write file: " + picture + "\n");
	EXPECT_EQ(keytest::readFile(dir.file("o.key")), keytest::readFile(lin.file("o.key")));
	EXPECT_EQ(keytest::readFile(dir.file(picture)), kEarlier);
}

// An earlier output with the read-only attribute (a file its user may not
// write) is kept, and the run fails; a symbolic link at an output's name is
// replaced by the new file, the file it led to kept; an output to the NUL
// device is written there, with nothing left in the folder.
TEST(WindowsOutputs, ReadOnlyFilesLinksAndDevices)
{
	expectWindowsPrograms();
	const roads::Inputs &in = roads::inputs();
	keytest::TempDir dir;
	keytest::writeFile("points.txt", roads::pointList(50));
	keytest::writeFile(kMatrix, in.weave.at(kMatrix));
	keytest::writeFile("kept.txt", kEarlier);
	ASSERT_EQ(chmod("kept.txt", 0444), 0);
	keytest::writeFile("target.txt", kEarlier);
	ASSERT_EQ(symlink("target.txt", "link.txt"), 0);
	const std::vector<std::string> text = {"text", "points.txt", kMatrix};
	auto args = [&](const char *pcOut) {
		std::vector<std::string> v = text;
		v.push_back(pcOut);
		return v;
	};
	const Outcome oKept = windows::run(dir.path(), "volrecast", args("kept.txt"));
	EXPECT_EQ(oKept.iStatus, 255) << oKept.out;
	EXPECT_EQ(oKept.out, "Resampling text files.\nError: could not write output file: kept.txt\n");
	EXPECT_EQ(keytest::readFile("kept.txt"), kEarlier);
	const Outcome oLink = windows::run(dir.path(), "volrecast", args("link.txt"));
	EXPECT_EQ(oLink.iStatus, 0) << oLink.out;
	struct stat st;
	ASSERT_EQ(lstat("link.txt", &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(keytest::readFile("target.txt"), kEarlier);
	const Outcome oNul = windows::run(dir.path(), "volrecast", args("NUL"));
	EXPECT_EQ(oNul.iStatus, 0) << oNul.out;
	EXPECT_EQ(keytest::filesHere(),
			  std::set<std::string>({"points.txt", kMatrix, "kept.txt", "target.txt", "link.txt"}));
	EXPECT_TRUE(hiddenUnder(dir.path()).empty());
	chmod("kept.txt", 0644);
}

// Outputs on a read-only file system: an existing one is said as on Linux,
// "Error: could not write output file: o.key" alone (no folder is named,
// for no file is made in it), where the Windows build said first that it
// could not create a file in the folder; a new one names the folder on
// both, each in its own form. The same status, and the earlier files stay.
TEST(WindowsOutputs, ReadOnlyFileSystemSaidAsOnLinux)
{
	expectWindowsPrograms();
	if (geteuid() != 0)
		GTEST_SKIP() << "mounting needs root";
	const roads::Inputs &in = roads::inputs();
	keytest::TempDir dir;
	ASSERT_EQ(mkdir("ro", 0755), 0);
	const std::string ro = dir.file("ro");
	const Files inputs = {{"v.nii", in.small},
						  {"p.txt", roads::pointList(50)},
						  {"m.txt", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"},
						  {"existing.key", kEarlier},
						  {"existing.txt", kEarlier},
						  {"existing.nii", kEarlier}};
	for (const auto &f : inputs)
		keytest::writeFile("ro/" + f.first, f.second);
	const keytest::ReadOnlyMount mounted(ro);
	if (!mounted.mounted())
		GTEST_SKIP() << "no bind mount here";
	// The file system takes no write.
	const int fdProbe = open("ro/probe", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
	const int iProbe = errno;
	if (fdProbe >= 0)
		close(fdProbe);
	ASSERT_TRUE(fdProbe < 0 && iProbe == EROFS) << "the folder took a new file";
	const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
		{"keydrill", {"v.nii", "existing.key"}},
		{"volrecast", {"text", "p.txt", "m.txt", "existing.txt"}},
		{"volrecast", {"v.nii", "v.nii", "m.txt", "existing.nii"}},
		{"volrecast", {"text", "p.txt", "m.txt", "new.txt"}},
	};
	for (const auto &r : runs)
	{
		const std::string what = r.first + " " + keytest::joined(r.second), out = r.second.back();
		const Outcome ol = keytest::runIn(ro, keytest::binPath(r.first), r.second, keytest::RunLimits());
		const Outcome ow = windows::run(ro, r.first, r.second);
		EXPECT_TRUE(ol.bExited && ol.iStatus == 255) << what << ol.out;
		EXPECT_EQ(ow.iStatus, ol.iStatus) << what << ow.out;
		const std::string said = "Error: could not write output file: " + out + "\n";
		ASSERT_GE(ol.out.size(), said.size()) << what << ol.out;
		EXPECT_EQ(ol.out.substr(ol.out.size() - said.size()), said) << what;
		std::string expected = ol.out;
		const std::string folder = "Error: could not create a file in folder: " + ro + "\n";
		const size_t iFolder = expected.find(folder);
		EXPECT_EQ(iFolder != std::string::npos, out == "new.txt") << what << ol.out;
		if (iFolder != std::string::npos)
			expected.replace(iFolder, folder.size(),
							 "Error: could not create a file in folder: " + windows::onZ(ro) + "\n");
		EXPECT_EQ(ow.out, expected) << what;
	}
	for (const auto &f : inputs)
		EXPECT_EQ(keytest::readFile("ro/" + f.first), f.second) << f.first;
	EXPECT_EQ(keytest::filesHere(), std::set<std::string>({"ro"}));
	EXPECT_EQ(roads::filesIn(ro).size(), inputs.size());
}

// Ctrl-C, Ctrl-Break and the console window closed, while an output is
// written: the run removes its temporary and ends with the failure status,
// the earlier file untouched, saying nothing (volrecast's volume mode has
// no progress to write, and no failed write is said), so that a crash's
// lines or a failed write cannot pass for it. The helper gives the event
// as the console does, once the output's temporary is there (status 3 if
// it never came).
TEST(WindowsRuns, ConsoleEventsRemoveTheTemporaries)
{
	expectWindowsPrograms({"ctrlevent"});
	keytest::TempDir dir;
	keytest::writeFile("scan.nii.gz", keytest::readFile(keytest::ch2Path()));
	keytest::writeFile("identity.txt", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
	for (const char *pcEvent : {"c", "break", "close"})
	{
		keytest::writeFile("out.nii.gz", kEarlier);
		const Outcome o = windows::runExe(dir.path(), windows::helper("ctrlevent"),
										  {pcEvent, ".", ".out.", windows::binary("volrecast"), "scan.nii.gz",
										   "scan.nii.gz", "identity.txt", "out.nii.gz"});
		EXPECT_TRUE(o.bExited) << pcEvent << ": " << keytest::describe(o) << "\n" << o.out;
		EXPECT_NE(o.iStatus, 3) << pcEvent << ": the output's temporary never came";
		EXPECT_EQ(o.iStatus, 255) << pcEvent << o.out;
		EXPECT_EQ(o.out, "") << pcEvent;
		EXPECT_EQ(keytest::readFile("out.nii.gz"), kEarlier) << pcEvent;
		EXPECT_EQ(keytest::filesHere(), std::set<std::string>({"scan.nii.gz", "identity.txt", "out.nii.gz"}))
			<< pcEvent;
		EXPECT_TRUE(hiddenUnder(dir.path()).empty()) << pcEvent << ": " << *hiddenUnder(dir.path()).begin();
	}
}

// Memory that runs short, under a limit on the memory a program may take
// (wine's own reservations are address space, not memory): the messages
// and statuses of the Linux build under the same limit on its address
// space, and no output.
TEST(WindowsRuns, InsufficientMemoryAsOnLinux)
{
	expectWindowsPrograms();
	keytest::TempDir dir;
	keytest::writeFile("scan.nii.gz", keytest::readFile("/usr/share/mricron/templates/ch2better.nii.gz"));
	keytest::writeFile("identity.txt", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
	keytest::sparseFile("big.key", "# keydrill 1.1\nFeatures: 20000000\n" + std::string(keytest::kFeatureTitle),
						3400000000LL);
	struct Case
	{
		const char *prog;
		std::vector<std::string> args;
		rlim_t uBytes;
	};
	const std::vector<Case> cases = {
		{"keydrill", {"scan.nii.gz", "o.key"}, 400u << 20},
		{"volrecast", {"scan.nii.gz", "scan.nii.gz", "identity.txt", "o.nii"}, 150u << 20},
		{"volrecast", {"text", "big.key", "identity.txt", "o.key"}, 300u << 20},
		{"keyweave", {"big.key", "big.key"}, 300u << 20},
	};
	for (const Case &c : cases)
	{
		const std::string what = std::string(c.prog) + " " + keytest::joined(c.args);
		keytest::RunLimits data, space;
		data.uData = c.uBytes;
		space.uAddressSpace = c.uBytes;
		const Outcome ow = windows::run(dir.path(), c.prog, c.args, data);
		const Outcome ol = keytest::runIn(dir.path(), keytest::binPath(c.prog), c.args, space);
		EXPECT_EQ(ow.iStatus, 255) << what << keytest::describe(ow) << "\n" << ow.out;
		EXPECT_NE(ow.out.find("insufficient memory"), std::string::npos) << what << ow.out;
		EXPECT_EQ(ow.iStatus, ol.iStatus) << what;
		EXPECT_EQ(ow.out, ol.out) << what;
	}
	keytest::filesHere();
	EXPECT_FALSE(keytest::fileExists("o.key"));
	EXPECT_FALSE(keytest::fileExists("o.nii"));
	EXPECT_TRUE(hiddenUnder(dir.path()).empty());
}
