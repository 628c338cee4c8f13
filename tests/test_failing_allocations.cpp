// Every allocation of the programs' main roads refused in turn, through the
// programs' test builds (bin-failing/): each run must either end as a run
// without the refusal does, with the same files, or end with a message that
// names memory and the failure status, without a signal and without a file
// that passes for complete: whatever it leaves is either identical to the
// full run's file of the same name or says that memory ran short.

#include <gtest/gtest.h>

#include <sys/stat.h>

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

const char *const kMemory = "insufficient memory";

std::string failingBinary(const std::string &prog) { return std::string(KEY_FAILING_BIN_DIR) + "/" + prog; }

// A road: one program run over input files made beforehand in a folder.
struct Road
{
	std::string prog;
	std::vector<std::string> args;
	// keyweave: a picture or picture volume it cannot hold is left out, with
	// a message that names memory; every other file is written as in the
	// full run, and the run fails.
	bool bPicturesMayBeLeftOut = false;
	// Pictures the run writes whole more than once (keydrill -m: a debug
	// slice per octave): a failed run may leave any complete one.
	std::set<std::string> setRewritten = {};
};

// Runs the road in strDir, emptied and given the inputs, with allocation
// ulFail refused (0: none); outputs gets the files the run wrote or changed.
keytest::Outcome runRoad(const Road &road, const std::string &strDir, const std::map<std::string, std::string> &inputs,
						 unsigned long ulFail, const std::string &strCountFile,
						 std::map<std::string, std::string> &outputs)
{
	keytest::RunLimits limits;
	limits.uSeconds = 120;
	// A run that memory ends leaves what it holds to the process's end.
	const char *pcAsan = getenv("ASAN_OPTIONS");
	limits.vecEnv.push_back({"ASAN_OPTIONS", std::string(pcAsan ? pcAsan : "") + ":detect_leaks=0"});
	if (ulFail)
		limits.vecEnv.push_back({"KEY_FAIL_ALLOCATION", std::to_string(ulFail)});
	if (!strCountFile.empty())
		limits.vecEnv.push_back({"KEY_ALLOCATION_COUNT", strCountFile});
	return runOver(strDir, inputs, failingBinary(road.prog), road.args, limits, outputs);
}

// Whether keyweave said that it left out a picture, or a picture volume,
// that memory could not hold.
bool picturesLeftOut(const keytest::Outcome &o)
{
	for (const char *pc : {" in memory: left out.\n", " in memory: the rest are left out.\n",
						   " in memory: no feature images from it.\n"})
		if (o.out.find(pc) != std::string::npos)
			return true;
	return false;
}

// What is wrong with a run that had allocation ulFail refused; empty when
// nothing is.
std::string judge(const Road &road, const keytest::Outcome &o, const std::map<std::string, std::string> &outputs,
				  int iFullStatus, const std::map<std::string, std::string> &full)
{
	if (!o.bExited)
		return keytest::describe(o);
	if (o.out.find("Sanitizer") != std::string::npos || o.out.find("runtime error") != std::string::npos)
		return "sanitizer report";
	const bool bNamed = o.out.find("memory") != std::string::npos;

	// As the full run: the same status and the same files. Pictures left
	// out: the failure status, and the same files but pictures, which may
	// be missing.
	const bool bLeftOut = road.bPicturesMayBeLeftOut && picturesLeftOut(o);
	if (bLeftOut && o.iStatus != 255)
		return "pictures left out, status " + std::to_string(o.iStatus);
	if (o.iStatus == iFullStatus || bLeftOut)
	{
		std::string strWrong;
		for (const auto &f : full)
		{
			auto it = outputs.find(f.first);
			if (it == outputs.end() && bLeftOut && isPicture(f.first))
				continue;
			if (it == outputs.end())
				strWrong += "missing " + f.first + "; ";
			else if (it->second != f.second)
				strWrong += "differs: " + f.first + "; ";
		}
		for (const auto &f : outputs)
			if (!full.count(f.first))
				strWrong += "extra " + f.first + "; ";
		return strWrong.empty() ? std::string()
								: std::string(bLeftOut ? "pictures left out" : "status as the full run") + ", but " +
									  strWrong;
	}

	// A failed run: the failure status, memory named, and nothing that
	// passes for complete.
	if (o.iStatus != 255)
		return "status " + std::to_string(o.iStatus);
	if (!bNamed)
		return "memory not named";
	std::string strWrong;
	for (const auto &f : outputs)
	{
		if (road.setRewritten.count(f.first) && wholePicture(f.second))
			continue;
		auto it = full.find(f.first);
		if ((it == full.end() || it->second != f.second) && f.second.find(kMemory) == std::string::npos)
			strWrong += f.first + " neither complete nor marked; ";
	}
	return strWrong;
}

// Refuses every allocation of the road in turn; returns the number of runs
// that met memory running short.
int sweep(const Road &road, const std::map<std::string, std::string> &inputs)
{
	SCOPED_TRACE(road.prog + " " + keytest::joined(road.args));
	keytest::TempDir dir;
	const std::string strRun = dir.file("run"), strCount = dir.file("count");
	mkdir(strRun.c_str(), 0755);
	std::map<std::string, std::string> full;
	keytest::Outcome oFull = runRoad(road, strRun, inputs, 0, strCount, full);
	EXPECT_TRUE(oFull.bExited) << keytest::describe(oFull) << "\n" << oFull.out;
	EXPECT_EQ(oFull.out.find(kMemory), std::string::npos) << oFull.out;
	const unsigned long ulCount = strtoul(keytest::readFile(strCount).c_str(), 0, 10);

	int nShort = 0, nWrong = 0, nLeftOut = 0;
	for (unsigned long n = 1; n <= ulCount && nWrong < 5; n++)
	{
		std::map<std::string, std::string> outputs;
		keytest::Outcome o = runRoad(road, strRun, inputs, n, std::string(), outputs);
		const std::string strWrong = judge(road, o, outputs, oFull.iStatus, full);
		if (!strWrong.empty())
		{
			ADD_FAILURE() << "allocation " << n << " of " << ulCount << ": " << strWrong << "\n" << o.out;
			nWrong++;
		}
		if (o.out.find(kMemory) != std::string::npos)
			nShort++;
		nLeftOut += o.out.find("in memory: left out.\n") != std::string::npos;
	}
	// The refusals must reach a picture, so that their rule is shown.
	if (road.bPicturesMayBeLeftOut && !keytest::kAddressSanitizer)
	{
		EXPECT_GT(nLeftOut, 0) << "no picture was left out";
	}
	return nShort;
}

// The sweep must meet memory running short, so that it proves something;
// under the address sanitizer the C library is shared and its own
// allocations (a stream's, say) are not reached, which can leave a road
// with none.
void expectSweep(const Road &road, const std::map<std::string, std::string> &inputs)
{
	const int nShort = sweep(road, inputs);
	if (!keytest::kAddressSanitizer)
	{
		EXPECT_GT(nShort, 0) << road.prog << " " << keytest::joined(road.args);
	}
}

TEST(FailingAllocations, Keydrill)
{
	const Inputs &in = inputs();
	for (const std::vector<std::string> &args :
		 {std::vector<std::string>{"s.nii", "o.key"}, {"-2", "s.nii", "o.key"}, {"-2-", "s.nii", "o.key"},
		  {"-m", "-b", "s.nii", "o.key"}})
		expectSweep({"keydrill", args, false, {"blur_first222.pgm"}}, {{"s.nii", in.small}});
	// Millimetre coordinates: read resampled to isotropic voxels.
	expectSweep({"keydrill", {"-w", "t.nii", "o.key"}}, {{"t.nii", in.thick}});
	// A compressed volume: zlib's own allocations.
	expectSweep({"keydrill", {"s.nii.gz", "o.key"}}, {{"s.nii.gz", in.compressed}});
}

TEST(FailingAllocations, Keyweave)
{
	const Inputs &in = inputs();
	for (const std::vector<std::string> &args :
		 {std::vector<std::string>{"r.key", "m1.key", "m2.key"}, {"-e", "-m", "r.key", "m1.key", "m2.key"}})
		expectSweep({"keyweave", args, true}, merged({in.volumes, in.keys}));
}

// A number written with 1,500 more zeros: a field longer than the C
// library's scanners hold without a heap buffer of their own.
std::string longNumber(const std::string &strNumber) { return strNumber + std::string(1500, '0'); }

TEST(FailingAllocations, Volrecast)
{
	const Inputs &in = inputs();
	// The matrix again with a long first value, and a point list with one.
	std::string strLongMatrix = in.weave.at("m1.key.trans-inverse.txt");
	const size_t iTab = strLongMatrix.find('\t');
	strLongMatrix.insert(iTab, std::string(1500, '0'));
	const std::map<std::string, std::string> files =
		merged({in.volumes, in.weave,
				{{"p.txt", "1 2 3\n4.5 6 7\n"},
				 {"long.txt", "1 2 3\n" + longNumber("4.5") + " 6 7\n8 9 10\n"},
				 {"long-matrix.txt", strLongMatrix},
				 {"t.nia", keytest::textHeaderVolume("t.nia", "")}}});
	for (const std::vector<std::string> &args :
		 {std::vector<std::string>{"r.nii", "m1.nii", "m1.key.trans-inverse.txt", "o.hdr"},
		  {"t.nia", "t.nia", "m1.key.trans-inverse.txt", "o.nii"},
		  {"r.nii", "m1.nii", "m1.key.trans-inverse.txt", "o.nii.gz"},
		  {"r.nii", "m1.nii", "m1.key.trans-inverse.txt", "o.pgm"},
		  {"text", "m1.key.update.key", "m1.key.trans-inverse.txt", "o.key"},
		  {"text", "p.txt", "m1.key.trans-inverse.txt", "o.txt"},
		  {"text", "long.txt", "long-matrix.txt", "o.txt"}})
		expectSweep({"volrecast", args}, files);
}

TEST(FailingAllocations, Keypeek)
{
	const Inputs &in = inputs();
	const std::map<std::string, std::string> files = merged(
		{in.volumes, in.keys,
		 {{"c.txt", "# volume x y z scale code\nr.nii\t20\t21\t22\t3\tA\nm1.nii\t10\t11\t12\t2\tB\n"},
		  {"long-c.txt", "r.nii\t20\t21\t22\t3\tA\nm1.nii\t" + longNumber("10.") + "\t11\t12\t2\tB\n"},
		  {"long-list.txt", "20\t21\t22\t3\n" + longNumber("10.") + "\t11\t12\t2\n30\t31\t32\t4\n"},
		  {"t.nii", in.thick}}});
	for (const std::vector<std::string> &args :
		 {std::vector<std::string>{"r.nii", "20", "21", "22", "3", "A"}, {"r.nii", "r.key", "A"}, {"c.txt"},
		  {"-qto_xyz", "t.nii", "20", "21", "22", "3", "A"}, {"r.nii", "long-list.txt", "A"}, {"long-c.txt"}})
		expectSweep({"keypeek", args}, files);
}

TEST(FailingAllocations, Modelsmith)
{
	const Inputs &in = inputs();
	expectSweep({"modelsmith", {"-t", "-r", "-m", "model", "r.key", "m1.key", "m2.key"}}, in.keys);
}

} // namespace
