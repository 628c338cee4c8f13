// Every program's main road with its writes failed or the run ended at a
// chosen write, through strace's fault injection: the disk full from the
// N-th write on (ENOSPC), and SIGKILL or SIGTERM at the N-th write, as a
// scheduler's time limit or the kernel's OOM killer end a run. Each run is
// made in an empty folder and in one that holds an earlier run's outputs.
// Afterwards every output name holds nothing (empty folder), its earlier
// content, or the whole new content; keyweave's line reports may stop at a
// whole line. No input changes, and no other file appears, except hidden
// temporaries after SIGKILL. A run that did not end as the full run did
// ends with the failure status (ENOSPC: the message cannot arrive while
// every write fails), or by the signal (SIGTERM also by the failure status).

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "program_roads.h"
#include "program_run.h"
#include "test_util.h"

namespace
{

using namespace keytest::roads;
typedef std::map<std::string, std::string> Files;

const char *const kStrace = "/usr/bin/strace";
const std::set<std::string> kLineReports = {"report.txt", "feature_count.txt"};

struct Road
{
	std::string prog;
	std::vector<std::string> args;
};

// Every entry of the folder by name, hidden ones too.
Files entriesIn(const std::string &strDir)
{
	Files files;
	for (const auto &e : std::filesystem::directory_iterator(strDir))
		files[e.path().filename().string()] = keytest::readFile(e.path().string());
	return files;
}

void refill(const std::string &strDir, const Files &files)
{
	for (const auto &e : std::filesystem::directory_iterator(strDir))
		std::filesystem::remove_all(e.path());
	for (const auto &f : files)
		keytest::writeFile(strDir + "/" + f.first, f.second);
}

// The road run under strace in strDir, filled with `before` first: with the
// injection given (empty: none), the trace in strTrace (empty: none).
keytest::Outcome runTraced(const Road &road, const std::string &strDir, const Files &before,
						   const std::string &strInject, const std::string &strTrace)
{
	refill(strDir, before);
	std::vector<std::string> args = {"-f", "-qq", "--seccomp-bpf", "-o", strTrace.empty() ? "/dev/null" : strTrace,
									 "-e", "trace=write,writev,pwrite64"};
	if (!strInject.empty())
		args.insert(args.end(), {"-e", "inject=write,writev,pwrite64:" + strInject});
	args.push_back(keytest::binPath(road.prog));
	args.insert(args.end(), road.args.begin(), road.args.end());
	keytest::RunLimits limits;
	limits.uSeconds = 120;
	return keytest::runIn(strDir, kStrace, args, limits);
}

// What is wrong with the folder and the outcome after an interrupted run;
// empty when nothing is.
std::string judge(const std::string &strMode, const keytest::Outcome &o, const Files &after, const Files &inputs,
				  const Files &earlier, const Files &full, int iFullStatus)
{
	const bool bKill = strMode == "KILL", bTerm = strMode == "TERM";
	std::string strWrong;
	for (const auto &f : inputs)
	{
		auto it = after.find(f.first);
		if (it == after.end() || it->second != f.second)
			strWrong += "input changed: " + f.first + "; ";
	}
	bool bAsFull = o.bExited && o.iStatus == iFullStatus;
	for (const auto &f : full)
	{
		auto it = after.find(f.first);
		auto old = earlier.find(f.first);
		const bool bHere = it != after.end();
		if (!bHere || it->second != f.second)
			bAsFull = false;
		if (!bHere ? old == earlier.end() : it->second == f.second || (old != earlier.end() && it->second == old->second))
			continue;
		if (bHere && kLineReports.count(f.first) && wholeLinesOf(it->second, f.second))
			continue;
		strWrong += (bHere ? "cut or mixed: " : "earlier file gone: ") + f.first +
					(bHere ? " (" + std::to_string(it->second.size()) + " of " + std::to_string(f.second.size()) + " bytes)" : "") +
					"; ";
	}
	for (const auto &f : after)
		if (!inputs.count(f.first) && !full.count(f.first) && !earlier.count(f.first) && !(bKill && f.first[0] == '.'))
			strWrong += "other file: " + f.first + "; ";
	if (bAsFull)
		return strWrong;
	if (bKill && !(o.iSignal == SIGKILL))
		strWrong += "not ended by SIGKILL; ";
	if (bTerm && !(o.iSignal == SIGTERM || (o.bExited && o.iStatus == 255)))
		strWrong += "not ended by SIGTERM or the failure status; ";
	if (!bKill && !bTerm && !(o.bExited && o.iStatus == 255))
		strWrong += "not ended with the failure status; ";
	return strWrong;
}

// The writes chosen of a run of nWrites: every one of a small run; of a
// larger one the first and last few and an even spread in between.
std::set<int> chosenWrites(int nWrites)
{
	std::set<int> picks;
	const int kAll = 16, kEnds = 3, kSpread = 8;
	for (int n = 1; n <= nWrites; n++)
		if (nWrites <= kAll || n <= kEnds || n > nWrites - kEnds)
			picks.insert(n);
	for (int k = 1; k <= kSpread && nWrites > kAll; k++)
		picks.insert(kEnds + k * (nWrites - 2 * kEnds) / (kSpread + 1));
	return picks;
}

void sweep(const Road &road, const Files &inputs)
{
	// The sanitizers' leak check cannot run under ptrace, and their build
	// meets the same failed writes in the file-size sweep.
	if (keytest::kAddressSanitizer)
		GTEST_SKIP() << "swept in the optimised build";
	SCOPED_TRACE(road.prog + " " + keytest::joined(road.args));
	ASSERT_EQ(access(kStrace, X_OK), 0) << "strace is needed (scripts/install-deps.sh)";
	keytest::TempDir dir;
	const std::string strRun = dir.file("run"), strTrace = dir.file("trace.txt");
	ASSERT_EQ(mkdir(strRun.c_str(), 0755), 0);

	// The full run, traced: its outputs and how many writes it makes.
	const keytest::Outcome oFull = runTraced(road, strRun, inputs, "", strTrace);
	ASSERT_TRUE(oFull.bExited) << oFull.out;
	ASSERT_NE(oFull.iStatus, 255) << oFull.out;
	Files full = entriesIn(strRun);
	for (const auto &f : inputs)
		full.erase(f.first);
	ASSERT_FALSE(full.empty());
	int nWrites = 0;
	{
		std::istringstream lines(keytest::readFile(strTrace));
		for (std::string line; std::getline(lines, line);)
			if (line.find("write") != std::string::npos)
				nWrites++;
	}
	ASSERT_GT(nWrites, 0);

	// The earlier run's outputs: a file at every output name, unlike the
	// new one, so that each name shows whether it was replaced.
	Files earlier;
	for (const auto &f : full)
		earlier[f.first] = "an earlier run's " + f.first + "\n";
	Files rerun = inputs;
	rerun.insert(earlier.begin(), earlier.end());

	int nWrong = 0;
	for (int n : chosenWrites(nWrites))
		for (const char *pcMode : {"ENOSPC", "KILL", "TERM"})
			for (bool bRerun : {false, true})
			{
				const std::string strMode = pcMode;
				const std::string strInject = strMode == "ENOSPC" ? "error=ENOSPC:when=" + std::to_string(n) + "+"
																  : "signal=" + strMode + ":when=" + std::to_string(n);
				const keytest::Outcome o = runTraced(road, strRun, bRerun ? rerun : inputs, strInject, "");
				const std::string strWrong = judge(strMode, o, entriesIn(strRun), inputs, bRerun ? earlier : Files(),
												   full, oFull.iStatus);
				if (!strWrong.empty() && nWrong++ < 6)
					ADD_FAILURE() << strMode << " at write " << n << " of " << nWrites
								  << (bRerun ? ", over earlier outputs: " : ", empty folder: ") << strWrong << "\n"
								  << o.out;
			}
}

// Cubes of ch2, small enough for many runs, with every output passing the
// stream buffers more than once.
const int kCube = 48;

TEST(InterruptedRuns, Keydrill)
{
	const Inputs &in = inputs(kCube);
	sweep({"keydrill", {"r.nii", "o.key"}}, {{"r.nii", in.volumes.at("r.nii")}});
}

TEST(InterruptedRuns, VolrecastVolumes)
{
	const Inputs &in = inputs(kCube);
	const Files files = merged({in.volumes, in.weave});
	for (const char *pcOut : {"o.nii.gz", "o.hdr"})
		sweep({"volrecast", {"r.nii", "m1.nii", "m1.key.trans-inverse.txt", pcOut}}, files);
}

TEST(InterruptedRuns, VolrecastText)
{
	const Inputs &in = inputs(kCube);
	const Files files = merged({in.weave, {{"p.txt", pointList(150)}}});
	sweep({"volrecast", {"text", "p.txt", "m1.key.trans-inverse.txt", "o.txt"}}, files);
	sweep({"volrecast", {"text", "m1.key.update.key", "m1.key.trans-inverse.txt", "o.key"}}, files);
}

TEST(InterruptedRuns, Keyweave)
{
	const Inputs &in = inputs(kCube);
	sweep({"keyweave", {"r.key", "m1.key", "m2.key"}}, merged({in.volumes, in.keys}));
}

TEST(InterruptedRuns, Keypeek)
{
	const Inputs &in = inputs(kCube);
	sweep({"keypeek", {"r.nii", "r.key", "A"}}, merged({in.volumes, in.keys}));
}

TEST(InterruptedRuns, Modelsmith)
{
	const Inputs &in = inputs(kCube);
	sweep({"modelsmith", {"-t", "-r", "-m", "model", "r.key", "m1.key", "m2.key"}}, in.keys);
}

} // namespace
