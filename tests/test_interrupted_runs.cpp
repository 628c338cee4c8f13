// Every program's main road with its writes failed or the run ended at a
// chosen write or rename, through strace's fault injection: the disk full
// from the N-th write on (ENOSPC), the N-th rename failing (EIO), and a
// signal at the N-th write or rename: SIGKILL and SIGTERM, as a scheduler's
// time limit or the kernel's OOM killer end a run, at every write chosen,
// and each other signal that ends a run by default (Ctrl-C, Ctrl-\, a pipe
// closed by `head`, a CPU limit, a scheduler's warnings, `timeout -s`) at a
// few. A road that writes a volume pair or a model set runs again as on a
// file system that refuses the exchange (NFS), with a chosen hard link or
// rename failing (EIO) or SIGTERM there. Each run is made in an empty
// folder or in one that holds an earlier run's outputs. Afterwards every output name holds nothing (empty folder),
// its earlier content, or the whole new content; keyweave's line reports may
// stop at a whole line; a volume pair and a model set are all earlier or
// all new, never mixed. No input changes, and no other file appears, except
// hidden temporaries after SIGKILL. A run that did not end as the full run
// did ends with the failure status (ENOSPC: the message cannot arrive while
// every write fails), and every run given a signal ends by that signal.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program_roads.h"
#include "program_run.h"
#include "test_util.h"

namespace
{

using namespace keytest::roads;
typedef std::map<std::string, std::string> Files;

const std::set<std::string> kLineReports = {"report.txt", "feature_count.txt"};
const char *const kWrites = "write,writev,pwrite64";
const char *const kRenames = "rename,renameat,renameat2";
// How a set's files go in place where the file system refuses the exchange
// (NFS): hard links and plain renames.
const char *const kPlacings = "rename,renameat,linkat,link";

// The signals besides SIGKILL and SIGTERM, each given at a few writes.
const int kOtherSignals[] = {SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM};

struct Road
{
	std::string prog;
	std::vector<std::string> args;
	// Outputs that are one: all earlier or all new.
	std::vector<std::set<std::string>> sets;
};

// What is injected, and where: an error (iSignal 0) or a signal at the n-th
// call of those named (a write, say, or each kind of write).
struct Fault
{
	std::string calls;
	int n;
	int iSignal;
	bool bRerun;
	bool bFromThenOn; // the error at every later call too
	bool bNoExchange = false; // renameat2 refused with EINVAL throughout
};

std::string faultName(const Fault &f)
{
	return std::string(f.iSignal ? strsignal(f.iSignal) : f.bFromThenOn ? "ENOSPC" : "EIO") + " at " +
		   (f.calls == kWrites ? "write" : f.calls) + " " + std::to_string(f.n) +
		   (f.bRerun ? ", over earlier outputs" : ", empty folder") + (f.bNoExchange ? ", without the exchange" : "");
}

// Every entry of the folder by name, hidden ones too.
Files entriesIn(const std::string &strDir)
{
	Files files;
	for (const auto &e : std::filesystem::directory_iterator(strDir))
		files[e.path().filename().string()] = keytest::readFile(e.path().string());
	return files;
}

// The entries a run left beside its inputs.
Files outputsIn(const std::string &strDir, const Files &inputs)
{
	Files files = entriesIn(strDir);
	for (const auto &f : inputs)
		files.erase(f.first);
	return files;
}

void refill(const std::string &strDir, const Files &files)
{
	for (const auto &e : std::filesystem::directory_iterator(strDir))
		std::filesystem::remove_all(e.path());
	for (const auto &f : files)
		keytest::writeFile(strDir + "/" + f.first, f.second);
}

// The road run under strace in strDir, filled with `before` first, the
// calls named traced into strTrace (empty: none) and the fault injected
// (none when pFault is null; only the exchange refused when its n is 0). strace's seccomp filter, which makes a traced
// run faster, is used for errors only: strace 6.1 drops a signal injected
// through it.
keytest::Outcome runTraced(const Road &road, const std::string &strDir, const Files &before, const Fault *pFault,
						   const char *pcCalls, const std::string &strTrace)
{
	refill(strDir, before);
	std::vector<std::string> options = {"-o", strTrace.empty() ? "/dev/null" : strTrace};
	if (!pFault || !pFault->iSignal)
		options.push_back("--seccomp-bpf");
	// A call injected into must be traced too: the seccomp filter stops at
	// no other.
	const bool bNoExchange = pFault && pFault->bNoExchange;
	options.insert(options.end(), {"-e", std::string("trace=") + pcCalls + (bNoExchange ? ",renameat2" : "")});
	if (bNoExchange)
		options.insert(options.end(), {"-e", "inject=renameat2:error=EINVAL"});
	if (pFault && pFault->n > 0)
	{
		const std::string strWhen = ":when=" + std::to_string(pFault->n) + (pFault->bFromThenOn ? "+" : "");
		const std::string strWhat = pFault->iSignal ? "signal=" + std::to_string(pFault->iSignal)
													: pFault->bFromThenOn ? "error=ENOSPC" : "error=EIO";
		options.insert(options.end(), {"-e", "inject=" + pFault->calls + ":" + strWhat + strWhen});
	}
	return keytest::runTraced(strDir, options, keytest::binPath(road.prog), road.args);
}

// How many of each of the calls named the trace shows, by name: strace
// counts each call apart when it injects.
std::map<std::string, int> callsIn(const std::string &strTrace, const char *pcCalls)
{
	std::map<std::string, int> counts;
	std::istringstream list(pcCalls);
	for (std::string name; std::getline(list, name, ',');)
		counts[name] = 0;
	std::istringstream lines(keytest::readFile(strTrace));
	for (std::string line; std::getline(lines, line);)
	{
		// "pid  call(arguments) = result"
		const size_t iCall = line.find_first_not_of("0123456789 "), iParen = line.find('(');
		if (iCall == std::string::npos || iParen == std::string::npos || iParen < iCall)
			continue;
		auto it = counts.find(line.substr(iCall, iParen - iCall));
		if (it != counts.end())
			it->second++;
	}
	for (auto it = counts.begin(); it != counts.end();)
		it = it->second ? std::next(it) : counts.erase(it);
	return counts;
}

// What is wrong with the folder and the outcome after an interrupted run;
// empty when nothing is.
std::string judge(const Road &road, const Fault &fault, const keytest::Outcome &o, const Files &after,
				  const Files &inputs, const Files &earlier, const Files &full, int iFullStatus)
{
	const bool bKill = fault.iSignal == SIGKILL;
	std::string strWrong;
	for (const auto &f : inputs)
	{
		auto it = after.find(f.first);
		if (it == after.end() || it->second != f.second)
			strWrong += "input changed: " + f.first + "; ";
	}
	// Each output's state: 0 absent, 1 earlier, 2 new, 3 anything else.
	std::map<std::string, int> state;
	bool bAsFull = o.bExited && o.iStatus == iFullStatus;
	for (const auto &f : full)
	{
		auto it = after.find(f.first);
		auto old = earlier.find(f.first);
		const bool bHere = it != after.end();
		if (!bHere || it->second != f.second)
			bAsFull = false;
		int &s = state[f.first];
		s = !bHere ? (old == earlier.end() ? 0 : 3)
				   : it->second == f.second ? 2 : old != earlier.end() && it->second == old->second ? 1 : 3;
		if (s != 3 || (bHere && kLineReports.count(f.first) && wholeLinesOf(it->second, f.second)))
			continue;
		strWrong += (bHere ? "cut or mixed: " : "earlier file gone: ") + f.first +
					(bHere ? " (" + std::to_string(it->second.size()) + " of " + std::to_string(f.second.size()) + " bytes)" : "") +
					"; ";
	}
	for (const std::set<std::string> &set : road.sets)
	{
		std::set<int> states;
		for (const std::string &name : set)
			states.insert(state[name]);
		if (states.size() > 1)
			strWrong += "set mixed: " + keytest::joined(std::vector<std::string>(set.begin(), set.end())) + "; ";
	}
	for (const auto &f : after)
		if (!inputs.count(f.first) && !full.count(f.first) && !earlier.count(f.first) && !(bKill && f.first[0] == '.'))
			strWrong += "other file: " + f.first + "; ";
	if (fault.iSignal && o.iSignal != fault.iSignal)
		strWrong += std::string("not ended by ") + strsignal(fault.iSignal) + "; ";
	if (!fault.iSignal && !bAsFull && !(o.bExited && o.iStatus == 255))
		strWrong += "not ended with the failure status; ";
	return strWrong;
}

// The calls chosen of a run of nCalls: every one of a small run; of a
// larger one the first and last few and an even spread in between.
std::vector<int> chosenCalls(int nCalls)
{
	std::set<int> picks;
	const int kAll = 16, kEnds = 3, kSpread = 8;
	for (int n = 1; n <= nCalls; n++)
		if (nCalls <= kAll || n <= kEnds || n > nCalls - kEnds)
			picks.insert(n);
	for (int k = 1; k <= kSpread && nCalls > kAll; k++)
		picks.insert(kEnds + k * (nCalls - 2 * kEnds) / (kSpread + 1));
	return std::vector<int>(picks.begin(), picks.end());
}

// At each chosen call that puts a file in place (a rename; without the
// exchange a hard link too) an error, which puts the set back, and SIGTERM,
// which waits while the set is put in place; SIGKILL cannot wait.
void appendPlacingFaults(std::vector<Fault> &faults, const std::map<std::string, int> &calls, bool bNoExchange)
{
	for (const auto &c : calls)
		for (int n : chosenCalls(c.second))
			for (bool bRerun : {false, true})
			{
				faults.push_back({c.first, n, 0, bRerun, false, bNoExchange});
				faults.push_back({c.first, n, SIGTERM, bRerun, false, bNoExchange});
			}
}

// The faults of a run that makes the writes and renames counted.
std::vector<Fault> faultsFor(const std::map<std::string, int> &writes, const std::map<std::string, int> &renames)
{
	std::vector<Fault> faults;
	for (const auto &w : writes)
	{
		const std::vector<int> picks = chosenCalls(w.second);
		for (int n : picks)
			for (bool bRerun : {false, true})
			{
				// The disk stays full: every kind of write fails from then on.
				faults.push_back({kWrites, n, 0, bRerun, true});
				faults.push_back({w.first, n, SIGKILL, bRerun, false});
				faults.push_back({w.first, n, SIGTERM, bRerun, false});
			}
		// Three writes each, spread over the run, in either folder.
		const size_t nSignals = sizeof(kOtherSignals) / sizeof(kOtherSignals[0]);
		for (size_t k = 0; k < nSignals; k++)
			for (size_t j = 0; j < 3; j++)
				faults.push_back({w.first, picks[(k + j * picks.size() / 3) % picks.size()], kOtherSignals[k],
								  (k + j) % 2 == 1, false});
	}
	appendPlacingFaults(faults, renames, false);
	return faults;
}

void sweep(const Road &road, const Files &inputs)
{
	SCOPED_TRACE(road.prog + " " + keytest::joined(road.args));
	ASSERT_EQ(access(keytest::kStrace, X_OK), 0) << "strace is needed (scripts/install-deps.sh)";
	keytest::TempDir dir;
	const std::string strRun = dir.file("run"), strTrace = dir.file("trace.txt");
	ASSERT_EQ(mkdir(strRun.c_str(), 0755), 0);

	// The full run, traced: its outputs and how many writes and renames it
	// makes.
	const std::string strCalls = std::string(kWrites) + "," + kRenames;
	const keytest::Outcome oFull = runTraced(road, strRun, inputs, 0, strCalls.c_str(), strTrace);
	ASSERT_TRUE(oFull.bExited) << keytest::describe(oFull) << "\n" << oFull.out;
	ASSERT_NE(oFull.iStatus, 255) << oFull.out;
	const Files full = outputsIn(strRun, inputs);
	ASSERT_FALSE(full.empty());
	const std::map<std::string, int> writes = callsIn(strTrace, kWrites), renames = callsIn(strTrace, kRenames);
	ASSERT_FALSE(writes.empty());
	ASSERT_FALSE(renames.empty());

	// The earlier run's outputs: a file at every output name, unlike the
	// new one, so that each name shows whether it was replaced.
	Files earlier;
	for (const auto &f : full)
		earlier[f.first] = "an earlier run's " + f.first + "\n";
	Files rerun = inputs;
	rerun.insert(earlier.begin(), earlier.end());

	std::vector<Fault> faults = faultsFor(writes, renames);
	if (!road.sets.empty())
	{
		// The same run where the file system refuses the exchange: the same
		// outputs, by hard links and renames.
		const Fault noExchange = {"renameat2", 0, 0, false, false, true};
		const keytest::Outcome o = runTraced(road, strRun, inputs, &noExchange, kPlacings, strTrace);
		ASSERT_TRUE(o.bExited && o.iStatus == oFull.iStatus) << keytest::describe(o) << "\n" << o.out;
		ASSERT_EQ(outputsIn(strRun, inputs), full);
		const std::map<std::string, int> placings = callsIn(strTrace, kPlacings);
		ASSERT_FALSE(placings.empty());
		appendPlacingFaults(faults, placings, true);
	}

	int nWrong = 0, nSignalled = 0, nUnreached = 0;
	std::map<std::string, int> failedBy; // runs an injected error failed, by the error
	for (const Fault &chosen : faults)
	{
		// A signal run is traced, so that a run which made fewer calls than
		// the full one (modelsmith's progress lines are written together by
		// time, so their count varies with the machine's load) is told from
		// one that ignored its signal. Such a signal is sent once more at
		// the last of the calls that run made: on a loaded machine a run may
		// make far fewer than the full one, and the signal is still tested
		// at its end.
		Fault fault = chosen;
		keytest::Outcome o;
		bool bReached = true;
		for (int iTry = 0; iTry < 2; iTry++)
		{
			o = runTraced(road, strRun, fault.bRerun ? rerun : inputs, &fault, fault.calls.c_str(),
						  fault.iSignal ? strTrace : "");
			if (!fault.iSignal || o.iSignal == fault.iSignal)
				break;
			int nCalls = 0;
			for (const auto &c : callsIn(strTrace, fault.calls.c_str()))
				nCalls += c.second;
			bReached = nCalls >= fault.n;
			if (bReached || nCalls == 0)
				break;
			fault.n = nCalls;
		}
		if (!bReached)
		{
			nUnreached++;
			continue;
		}
		if (!fault.iSignal && o.bExited && o.iStatus == 255)
			failedBy[fault.bFromThenOn ? "ENOSPC" : "EIO"]++;
		nSignalled += fault.iSignal != 0;
		const std::string strWrong =
			judge(road, fault, o, entriesIn(strRun), inputs, fault.bRerun ? earlier : Files(), full, oFull.iStatus);
		if (!strWrong.empty() && nWrong++ < 6)
			ADD_FAILURE() << faultName(fault) << ": " << strWrong << "\n" << o.out;
	}
	// Every signal run was checked to end by its signal; each error must
	// have failed some runs too.
	EXPECT_GT(failedBy["ENOSPC"], 0) << "no full disk failed a run";
	EXPECT_GT(failedBy["EIO"], 0) << "no failed rename failed a run";
	// Only the last few calls of a run can be missing from another.
	EXPECT_GT(nSignalled, 0) << "no signal reached a run";
	EXPECT_LE(nUnreached, nSignalled / 10) << "signals at calls the runs did not make";
}

// Cubes of ch2, small enough for many runs, with every output passing the
// stream buffers more than once.
const int kCube = 48;

TEST(InterruptedRuns, Keydrill)
{
	KEY_SKIP_UNDER_SANITIZERS();
	const Inputs &in = inputs(kCube);
	sweep({"keydrill", {"r.nii", "o.key"}, {}}, {{"r.nii", in.volumes.at("r.nii")}});
}

TEST(InterruptedRuns, VolrecastVolumes)
{
	KEY_SKIP_UNDER_SANITIZERS();
	const Inputs &in = inputs(kCube);
	const Files files = merged({in.volumes, in.weave});
	sweep({"volrecast", {"r.nii", "m1.nii", "m1.key.trans-inverse.txt", "o.nii.gz"}, {}}, files);
	sweep({"volrecast", {"r.nii", "m1.nii", "m1.key.trans-inverse.txt", "o.hdr"}, {{"o.hdr", "o.img"}}}, files);
}

TEST(InterruptedRuns, VolrecastText)
{
	KEY_SKIP_UNDER_SANITIZERS();
	const Inputs &in = inputs(kCube);
	const Files files = merged({in.weave, {{"p.txt", pointList(150)}}});
	sweep({"volrecast", {"text", "p.txt", "m1.key.trans-inverse.txt", "o.txt"}, {}}, files);
	sweep({"volrecast", {"text", "m1.key.update.key", "m1.key.trans-inverse.txt", "o.key"}, {}}, files);
}

TEST(InterruptedRuns, Keyweave)
{
	KEY_SKIP_UNDER_SANITIZERS();
	const Inputs &in = inputs(kCube);
	sweep({"keyweave", {"r.key", "m1.key", "m2.key"}, {}}, merged({in.volumes, in.keys}));
}

TEST(InterruptedRuns, Keypeek)
{
	KEY_SKIP_UNDER_SANITIZERS();
	const Inputs &in = inputs(kCube);
	sweep({"keypeek", {"r.nii", "r.key", "A"}, {}}, merged({in.volumes, in.keys}));
}

TEST(InterruptedRuns, Modelsmith)
{
	KEY_SKIP_UNDER_SANITIZERS();
	const Inputs &in = inputs(kCube);
	sweep({"modelsmith",
		   {"-t", "-r", "-m", "model", "r.key", "m1.key", "m2.key"},
		   {{"model.info", "model.data", "model.images"}}},
		  in.keys);
}

// The bytes a trace's writes to the file named put there before its n-th
// write (counted as strace counts for `when=`).
size_t writtenBefore(const std::string &trace, const std::string &file, int n)
{
	size_t nBytes = 0;
	int iWrite = 0;
	std::istringstream lines(trace);
	for (std::string line; std::getline(lines, line) && iWrite < n - 1;)
	{
		if (line.find("write(") == std::string::npos)
			continue;
		iWrite++;
		const size_t iResult = line.rfind(") = ");
		if (line.find("write(1<" + file + ">") != std::string::npos && iResult != std::string::npos)
			nBytes += (size_t)atol(line.c_str() + iResult + 4);
	}
	return nBytes;
}

TEST(InterruptedRuns, LogHoldsWhatTheRunPrintedWhateverEndsIt)
{
	KEY_SKIP_UNDER_SANITIZERS();
	const Inputs &in = inputs(kCube);
	keytest::TempDir dir;
	const std::string strRun = dir.file("run"), strTrace = dir.file("trace.txt"), strLog = dir.file("log.txt");
	ASSERT_EQ(mkdir(strRun.c_str(), 0755), 0);
	const Files inputs = merged({in.volumes, in.keys});
	const std::vector<std::string> args = {"r.key", "m1.key", "m2.key"};
	// keyweave's standard output sent to a file, as a scheduler's job sends
	// it. The full run: its log, and which write does what.
	refill(strRun, inputs);
	const keytest::Outcome oFull = keytest::runTraced(strRun, {"-o", strTrace, "-y", "-e", "trace=write"},
													  keytest::binPath("keyweave"), args, 120, strLog);
	ASSERT_EQ(oFull.iStatus, 1) << oFull.out;
	const std::string full = oFull.out, trace = keytest::readFile(strTrace);
	// The first and the last write to an output's temporary: the run has
	// printed its first lines, and then all but its last.
	const std::vector<int> outputs = keytest::callsWith(trace, "write", "/.");
	ASSERT_GT(outputs.size(), 2u) << trace;
	for (int iSignal : {SIGKILL, SIGTERM})
		for (int iWrite : {outputs.front(), outputs.back()})
		{
			SCOPED_TRACE(std::string(strsignal(iSignal)) + " at write " + std::to_string(iWrite));
			const size_t nPrinted = writtenBefore(trace, strLog, iWrite);
			ASSERT_GT(nPrinted, 0u) << trace;
			ASSERT_LT(nPrinted, full.size());
			refill(strRun, inputs);
			const keytest::Outcome o = keytest::runTraced(
				strRun,
				{"-o", strTrace, "-e", "trace=write", "-e",
				 "inject=write:signal=" + std::to_string(iSignal) + ":when=" + std::to_string(iWrite)},
				keytest::binPath("keyweave"), args, 120, strLog);
			EXPECT_EQ(o.iSignal, iSignal) << o.out;
			EXPECT_EQ(o.out, full.substr(0, nPrinted));
		}
}

} // namespace
