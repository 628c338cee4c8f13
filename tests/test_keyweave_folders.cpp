// keyweave's reports (report.txt, feature_count.txt) belong to the folder a
// run starts in: a second run there, while one writes them, is refused at
// its start, before it writes or empties anything, and the run that holds
// the folder goes on as if alone. A run that ends, however it ends, frees
// the folder and leaves no file of the hold. The same for the Windows
// keyweave under wine.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "held_runs.h"
#include "keyweave_features.h"
#include "program_roads.h"
#include "test_util.h"
#include "volume_headers.h"
#include "windows_programs.h"

namespace
{

using keytest::BackgroundRun;
using keytest::contentsOf;
using keytest::Outcome;

const std::string kTaken = "Error: another keyweave or modelsmith run is writing its reports in this folder: ";

// The reference and two subjects of a cohort, in the folder.
void writeCohort(const std::string &strDir)
{
	const std::vector<Feature3DInfo> ref = kwtest::grid(30, 1);
	const std::pair<const char *, std::vector<Feature3DInfo>> keys[] = {
		{"ref.key", ref}, {"a.key", kwtest::shifted(ref, 4, 0, 0)}, {"b.key", kwtest::shifted(ref, 0, -3, 2)}};
	for (const auto &k : keys)
		ASSERT_EQ(msFeature3DVectorOutputText(k.second, (strDir + "/" + k.first).c_str(), -1, 0, 0), 0) << k.first;
}

const std::vector<std::string> kCohort = {"ref.key", "a.key", "b.key"};

// Where a run over the cohort is held, by a FIFO at the name: the first
// output of its second subject, after the first subject's report line.
const char *const kHeldAt = "b.key.matches.img1.txt";

// The run over the cohort alone in a folder of its own: its outcome, and
// the folder's files after it.
Outcome runAlone(std::map<std::string, std::string> &files)
{
	keytest::TempDir alone;
	writeCohort(alone.path());
	keytest::RunLimits limits;
	limits.bStreamsApart = true;
	const Outcome o = keytest::runIn(alone.path(), keytest::binPath("keyweave"), kCohort, limits);
	EXPECT_TRUE(o.bExited && o.iStatus == 1) << keytest::describe(o) << "\n" << o.out;
	files = contentsOf(alone.path());
	// No file of the hold, nor any other hidden one: the folders compared
	// with this one hold none either.
	for (const auto &f : files)
		EXPECT_NE(f.first[0], '.') << f.first;
	return o;
}

// A run over the cohort in strDir, held at kHeldAt once its first subject's
// report line is in place (false, the test failed, where it did not get
// there).
bool heldMidway(BackgroundRun &run, const std::string &strDir, const std::string &strFirstLine)
{
	const bool bHeld = run.waitUntil([&] { return keytest::readFile(strDir + "/report.txt") == strFirstLine; });
	EXPECT_TRUE(bHeld) << "the first run did not reach its second subject";
	return bHeld;
}

// A second keyweave in the folder, and a modelsmith, while a first keyweave
// is held midway: each is refused with the folder's name before it does
// anything (both programs' reports are the folder's, and they share its
// hold), and the first run's files, reports included, stay as they are.
// Then the first goes on and ends as a run alone does, its reports and
// every other file byte for byte that run's.
TEST(KeyweaveFolder, SecondRunWhileOneWritesIsRefused)
{
	std::map<std::string, std::string> alone;
	const Outcome oAlone = runAlone(alone);
	const std::string report = alone["report.txt"], firstLine = report.substr(0, report.find('\n') + 1);
	ASSERT_LT(firstLine.size(), report.size()) << report;

	keytest::TempDir shared;
	writeCohort(shared.path());
	ASSERT_EQ(mkfifo(shared.file(kHeldAt).c_str(), 0600), 0);
	BackgroundRun first(shared.path(), keytest::binPath("keyweave"), kCohort);
	ASSERT_TRUE(heldMidway(first, shared.path(), firstLine));
	const std::map<std::string, std::string> midway = contentsOf(shared.path());
	const std::pair<const char *, std::vector<std::string>> seconds[] = {
		{"keyweave", {"ref.key", "a.key"}},
		{"keyweave", {"-x", "ref.key", "a.key"}}, // refused before its options are read
		{"modelsmith", {"-t", "-m", "m", "ref.key", "a.key"}},
	};
	for (const auto &second : seconds)
	{
		const std::string what = std::string(second.first) + " " + keytest::joined(second.second);
		keytest::RunLimits limits;
		limits.bStreamsApart = true;
		const Outcome o = keytest::runIn(shared.path(), keytest::binPath(second.first), second.second, limits);
		EXPECT_TRUE(o.bExited && o.iStatus == 255) << what << keytest::describe(o) << "\n" << o.out;
		EXPECT_EQ(o.out, kTaken + shared.path() + "\n") << what;
		EXPECT_EQ(o.err, "") << what;
		EXPECT_TRUE(first.running()) << what << ": the runs did not overlap";
		EXPECT_TRUE(contentsOf(shared.path()) == midway) << what << ": the folder changed";
	}
	EXPECT_EQ(keytest::drainFifo(shared.file(kHeldAt), [&] { return !first.running(); }), alone[kHeldAt]);
	const Outcome o = first.end();
	EXPECT_TRUE(o.bExited && o.iStatus == 1) << keytest::describe(o) << "\n" << o.out;
	EXPECT_EQ(o.out, oAlone.out);
	EXPECT_EQ(o.err, "");
	std::map<std::string, std::string> after = contentsOf(shared.path());
	EXPECT_EQ(after[kHeldAt], "(no file)");
	after[kHeldAt] = alone[kHeldAt];
	EXPECT_TRUE(after == alone) << keytest::roads::listed(after) << "\n" << keytest::roads::listed(alone);
}

// A run ended by SIGKILL midway, or by SIGTERM, which it clears up after,
// leaves the folder free: the next run there is a run alone, and no file of
// the hold is left (hidden names counted).
TEST(KeyweaveFolder, RunEndedMidwayLeavesTheFolderFree)
{
	std::map<std::string, std::string> alone;
	const Outcome oAlone = runAlone(alone);
	const std::string firstLine = alone["report.txt"].substr(0, alone["report.txt"].find('\n') + 1);
	for (int iSignal : {SIGKILL, SIGTERM})
	{
		SCOPED_TRACE(strsignal(iSignal));
		keytest::TempDir shared;
		writeCohort(shared.path());
		ASSERT_EQ(mkfifo(shared.file(kHeldAt).c_str(), 0600), 0);
		{
			BackgroundRun first(shared.path(), keytest::binPath("keyweave"), kCohort);
			ASSERT_TRUE(heldMidway(first, shared.path(), firstLine));
			ASSERT_EQ(kill(first.pid(), iSignal), 0);
			const Outcome o = first.end();
			EXPECT_EQ(o.iSignal, iSignal) << keytest::describe(o) << "\n" << o.out;
		}
		ASSERT_EQ(unlink(shared.file(kHeldAt).c_str()), 0);
		keytest::RunLimits limits;
		limits.bStreamsApart = true;
		const Outcome o = keytest::runIn(shared.path(), keytest::binPath("keyweave"), kCohort, limits);
		EXPECT_TRUE(o.bExited && o.iStatus == 1) << keytest::describe(o) << "\n" << o.out;
		EXPECT_EQ(o.out, oAlone.out);
		const std::map<std::string, std::string> after = contentsOf(shared.path());
		EXPECT_TRUE(after == alone) << keytest::roads::listed(after) << "\n" << keytest::roads::listed(alone);
	}
}

// The Windows keyweave holds the folder as the Linux one does, by a hidden
// file of it that no other run may open and that goes with the run however
// it ends; it names the folder as Windows does. Held at its first line (a
// full standard output), after it took the folder and emptied report.txt:
// a second run is refused and leaves feature_count.txt as it was; the first
// then ends as the Linux run alone. Ended by SIGKILL (wine's process
// killed), it leaves the folder free and no file behind.
TEST(WindowsKeyweave, ReportFolderHeldAsOnLinux)
{
	keytest::windows::expectWindowsPrograms();
	std::map<std::string, std::string> alone;
	runAlone(alone);
	const char *const kLock = ".keytoolkit.lock";
	keytest::RunLimits wine;
	keytest::windows::addWineEnvironment(wine);
	std::vector<std::string> args = {keytest::windows::binary("keyweave")};
	args.insert(args.end(), kCohort.begin(), kCohort.end());
	for (bool bKilled : {false, true})
	{
		SCOPED_TRACE(bKilled ? "killed" : "released");
		keytest::TempDir shared;
		writeCohort(shared.path());
		keytest::writeFile(shared.file("feature_count.txt"), "earlier\n");
		{
			BackgroundRun first(shared.path(), keytest::windows::kWine, args, wine, BackgroundRun::Log::kHeldFull);
			ASSERT_TRUE(first.waitUntil([&] { return keytest::fileExists(shared.file(kLock)); }))
				<< "the first run did not hold the folder";
			const Outcome o = keytest::windows::run(shared.path(), "keyweave", {"ref.key", "a.key"});
			EXPECT_TRUE(o.bExited && o.iStatus == 255) << keytest::describe(o) << "\n" << o.out;
			EXPECT_EQ(o.out, kTaken + keytest::windows::onZ(shared.path()) + "\n");
			EXPECT_TRUE(first.running()) << "the runs did not overlap";
			EXPECT_EQ(keytest::readFile(shared.file("feature_count.txt")), "earlier\n");
			EXPECT_EQ(keytest::readFile(shared.file("report.txt")), "");
			if (bKilled)
			{
				ASSERT_EQ(kill(first.pid(), SIGKILL), 0);
			}
			const Outcome oFirst = first.end();
			if (bKilled)
			{
				EXPECT_EQ(oFirst.iSignal, SIGKILL) << keytest::describe(oFirst) << "\n" << oFirst.out;
			}
			else
			{
				EXPECT_TRUE(oFirst.bExited && oFirst.iStatus == 1) << keytest::describe(oFirst) << "\n" << oFirst.out;
			}
		}
		if (bKilled)
		{
			// wine's server closes what the killed process held as it sees it go.
			for (int i = 0; i < 1000 && keytest::fileExists(shared.file(kLock)); i++)
				usleep(10000);
			EXPECT_FALSE(keytest::fileExists(shared.file(kLock)));
			const Outcome o = keytest::windows::run(shared.path(), "keyweave", kCohort);
			EXPECT_TRUE(o.bExited && o.iStatus == 1) << keytest::describe(o) << "\n" << o.out;
		}
		const std::map<std::string, std::string> after = contentsOf(shared.path());
		EXPECT_TRUE(after == alone) << keytest::roads::listed(after) << "\n" << keytest::roads::listed(alone);
	}
}

// The Windows keyweave reads no volume: one beside a key that the Linux
// keyweave refuses (cut short), which fails the Linux run, costs the
// Windows run nothing, and it says nothing of it; every file but the
// Linux run's pictures is the same.
TEST(WindowsKeyweave, VolumeBesideAKeyIsNotRead)
{
	keytest::windows::expectWindowsPrograms();
	const keytest::roads::Inputs &in = keytest::roads::inputs();
	keytest::TempDir lin, win;
	for (const keytest::TempDir *d : {&lin, &win})
	{
		for (const auto &f : keytest::roads::merged({in.keys, in.volumes}))
			keytest::writeFile(d->file(f.first), f.second);
		ASSERT_EQ(unlink(d->file("m1.nii").c_str()), 0);
		keytest::writeFile(d->file("m1.nii"), in.volumes.at("m1.nii").substr(0, 1000));
	}
	const std::vector<std::string> args = {"r.key", "m1.key", "m2.key"};
	const Outcome ol = keytest::runIn(lin.path(), keytest::binPath("keyweave"), args, keytest::RunLimits());
	const Outcome ow = keytest::windows::run(win.path(), "keyweave", args);
	EXPECT_TRUE(ol.bExited && ol.iStatus == 255) << keytest::describe(ol) << "\n" << ol.out;
	EXPECT_NE(ol.out.find("Could not read a volume for m1.key (m1.hdr, m1.nii, m1.nii.gz): no feature images from "
						  "it. (m1.nii: its data is cut short)\n"),
			  std::string::npos)
		<< ol.out;
	EXPECT_TRUE(ow.bExited && ow.iStatus == 1) << keytest::describe(ow) << "\n" << ow.out;
	EXPECT_EQ(ow.out.find("Could not"), std::string::npos) << ow.out;
	std::map<std::string, std::string> linFiles = contentsOf(lin.path());
	size_t nPictures = 0;
	for (auto it = linFiles.begin(); it != linFiles.end();)
		if (keytest::roads::isPicture(it->first))
			it = linFiles.erase(it), nPictures++;
		else
			++it;
	EXPECT_GT(nPictures, 0u) << "the Linux run painted no pictures";
	EXPECT_TRUE(contentsOf(win.path()) == linFiles);
}

} // namespace
