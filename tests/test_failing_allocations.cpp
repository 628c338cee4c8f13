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

#include "FeatureIO.h"
#include "FeatureIOnifti.h"
#include "program_run.h"
#include "test_util.h"

namespace
{

const char *const kMemory = "insufficient memory";

std::string failingBinary(const std::string &prog) { return std::string(KEY_FAILING_BIN_DIR) + "/" + prog; }

// The files of a folder by name (hidden ones aside).
std::map<std::string, std::string> filesIn(const std::string &strDir)
{
	std::map<std::string, std::string> files;
	std::error_code ec;
	for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(strDir, ec))
	{
		const std::string name = e.path().filename().string();
		if (!name.empty() && name[0] != '.')
			files[name] = keytest::readFile(e.path().string());
	}
	return files;
}

// A binary grey PGM whose pixels are all there.
bool wholePicture(const std::string &content)
{
	int iCols = 0, iRows = 0, iMax = 0, iHeader = 0;
	if (sscanf(content.c_str(), "P5 %d %d %d%n", &iCols, &iRows, &iMax, &iHeader) != 3 || iCols <= 0 || iRows <= 0)
		return false;
	return content.size() == (size_t)iHeader + 1 + (size_t)iCols * iRows;
}

bool isPicture(const std::string &name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".pgm") == 0; }

// A road: one program run over input files made beforehand in a folder.
struct Road
{
	std::string prog;
	std::vector<std::string> args;
	// keyweave: a picture it cannot paint is left out, with a message that
	// names memory, and the run otherwise ends as usual.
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
	std::error_code ec;
	for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(strDir, ec))
		std::filesystem::remove_all(e.path(), ec);
	for (const auto &f : inputs)
		keytest::writeFile(strDir + "/" + f.first, f.second);
	keytest::RunLimits limits;
	limits.uSeconds = 120;
	// A run that memory ends leaves what it holds to the process's end.
	const char *pcAsan = getenv("ASAN_OPTIONS");
	limits.vecEnv.push_back({"ASAN_OPTIONS", std::string(pcAsan ? pcAsan : "") + ":detect_leaks=0"});
	if (ulFail)
		limits.vecEnv.push_back({"KEY_FAIL_ALLOCATION", std::to_string(ulFail)});
	if (!strCountFile.empty())
		limits.vecEnv.push_back({"KEY_ALLOCATION_COUNT", strCountFile});
	keytest::Outcome o = keytest::runIn(strDir, failingBinary(road.prog), road.args, limits);
	outputs = filesIn(strDir);
	for (const auto &f : inputs)
		if (outputs.count(f.first) && outputs[f.first] == f.second)
			outputs.erase(f.first);
	return o;
}

// What is wrong with a run that had allocation ulFail refused; empty when
// nothing is.
std::string judge(const Road &road, const keytest::Outcome &o, const std::map<std::string, std::string> &outputs,
				  int iFullStatus, const std::map<std::string, std::string> &full)
{
	if (!o.bExited)
		return "ended by signal " + std::to_string(o.iSignal);
	if (o.out.find("Sanitizer") != std::string::npos || o.out.find("runtime error") != std::string::npos)
		return "sanitizer report";
	const bool bNamed = o.out.find("memory") != std::string::npos;

	// As the full run: the same status and the same files; with pictures
	// that may be left out, those it names memory for may be missing.
	if (o.iStatus == iFullStatus)
	{
		std::string strWrong;
		for (const auto &f : full)
		{
			auto it = outputs.find(f.first);
			if (it == outputs.end() && road.bPicturesMayBeLeftOut && bNamed && isPicture(f.first))
				continue;
			if (it == outputs.end())
				strWrong += "missing " + f.first + "; ";
			else if (it->second != f.second)
				strWrong += "differs: " + f.first + "; ";
		}
		for (const auto &f : outputs)
			if (!full.count(f.first))
				strWrong += "extra " + f.first + "; ";
		return strWrong.empty() ? std::string() : "status as the full run, but " + strWrong;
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
	EXPECT_TRUE(oFull.bExited) << oFull.out;
	EXPECT_EQ(oFull.out.find(kMemory), std::string::npos) << oFull.out;
	const unsigned long ulCount = strtoul(keytest::readFile(strCount).c_str(), 0, 10);

	int nShort = 0, nWrong = 0;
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

// --- inputs ------------------------------------------------------------------

// Cubes of ch2 (x, y, z from the corner) as uint8 NIfTI files: small enough
// for a few hundred allocations per run, real enough to give keys. With dz
// other than 1 every second slice is kept and the voxels are that deep.
std::string ch2Cube(int x0, int y0, int z0, int n, float dz = 1, const char *pcName = "v.nii")
{
	static FEATUREIO fio;
	static bool bRead = false;
	if (!bRead)
	{
		fioZero(fio);
		bRead = fioReadNifti(fio, keytest::ch2Path(), 0, 0, (nifti_image *)0) == 1;
	}
	EXPECT_TRUE(bRead);
	const int iStep = dz == 1 ? 1 : 2, nz = n / iStep;
	std::vector<unsigned char> vec((size_t)n * n * nz, 0);
	if (bRead)
		for (int z = 0; z < nz; z++)
			for (int y = 0; y < n; y++)
				for (int x = 0; x < n; x++)
					vec[(size_t)x + n * ((size_t)y + n * z)] = (unsigned char)
						fio.pfVectors[(x0 + x) + fio.x * ((y0 + y) + (size_t)fio.y * (z0 + iStep * z))];
	keytest::TempDir dir;
	keytest::writeNifti<unsigned char>(dir.file(pcName), NIFTI_TYPE_UINT8, n, n, nz, vec.data(), 1, 1, dz);
	return keytest::readFile(dir.file(pcName));
}

// Three cubes of ch2, each moved a little against the first, with their key
// files (keydrill, as built) and keyweave's outputs for them.
struct Inputs
{
	std::map<std::string, std::string> volumes, keys, weave;
	std::string small; // a smaller cube, for keydrill's roads
	std::string thick; // the same with voxels twice as deep: resampled on reading
	std::string compressed; // the smaller cube as a .nii.gz
};

const Inputs &inputs()
{
	static Inputs in;
	if (!in.volumes.empty())
		return in;
	in.volumes["r.nii"] = ch2Cube(60, 80, 60, 48);
	in.volumes["m1.nii"] = ch2Cube(62, 81, 59, 48);
	in.volumes["m2.nii"] = ch2Cube(58, 79, 62, 48);
	in.small = ch2Cube(70, 90, 70, 32);
	in.thick = ch2Cube(70, 90, 70, 32, 2);
	in.compressed = ch2Cube(70, 90, 70, 32, 1, "v.nii.gz");
	keytest::TempDir dir;
	for (const auto &v : in.volumes)
	{
		keytest::writeFile(dir.file(v.first), v.second);
		const std::string key = v.first.substr(0, v.first.size() - 4) + ".key";
		keytest::RunResult r = keytest::runProgram("keydrill", {v.first, key});
		EXPECT_EQ(r.status, 0) << r.out;
		in.keys[key] = keytest::readFile(dir.file(key));
	}
	keytest::RunResult r = keytest::runProgram("keyweave", {"r.key", "m1.key", "m2.key"});
	EXPECT_EQ(r.status, 1) << r.out;
	for (const char *pc : {"m1.key.trans-inverse.txt", "m1.key.update.key"})
		in.weave[pc] = keytest::readFile(dir.file(pc));
	return in;
}

std::map<std::string, std::string> merged(std::initializer_list<std::map<std::string, std::string>> parts)
{
	std::map<std::string, std::string> all;
	for (const auto &p : parts)
		all.insert(p.begin(), p.end());
	return all;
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

TEST(FailingAllocations, Volrecast)
{
	const Inputs &in = inputs();
	const std::map<std::string, std::string> files = merged({in.volumes, in.weave, {{"p.txt", "1 2 3\n4.5 6 7\n"}}});
	for (const std::vector<std::string> &args :
		 {std::vector<std::string>{"r.nii", "m1.nii", "m1.key.trans-inverse.txt", "o.hdr"},
		  {"r.nii", "m1.nii", "m1.key.trans-inverse.txt", "o.nii.gz"},
		  {"r.nii", "m1.nii", "m1.key.trans-inverse.txt", "o.pgm"},
		  {"text", "m1.key.update.key", "m1.key.trans-inverse.txt", "o.key"},
		  {"text", "p.txt", "m1.key.trans-inverse.txt", "o.txt"}})
		expectSweep({"volrecast", args}, files);
}

TEST(FailingAllocations, Keypeek)
{
	const Inputs &in = inputs();
	const std::map<std::string, std::string> files =
		merged({in.volumes, in.keys,
				{{"c.txt", "# volume x y z scale code\nr.nii\t20\t21\t22\t3\tA\nm1.nii\t10\t11\t12\t2\tB\n"},
				 {"t.nii", in.thick}}});
	for (const std::vector<std::string> &args :
		 {std::vector<std::string>{"r.nii", "20", "21", "22", "3", "A"}, {"r.nii", "r.key", "A"}, {"c.txt"},
		  {"-qto_xyz", "t.nii", "20", "21", "22", "3", "A"}})
		expectSweep({"keypeek", args}, files);
}

TEST(FailingAllocations, Modelsmith)
{
	const Inputs &in = inputs();
	expectSweep({"modelsmith", {"-t", "-r", "-m", "model", "r.key", "m1.key", "m2.key"}}, in.keys);
}

} // namespace
