// Every output road of the programs run with the size of the files it may
// write limited, as a full disk limits it (a write past the limit fails, as
// one on a full disk does): each run must either end as the unlimited run
// does, with the same files, or end with the failure status and a message
// that names a file it could not write, and leave no file unlike the full
// run's, and without a line of the NIfTI library's. keyweave's report and
// feature count grow a line per file: they may stop at a whole line.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program_roads.h"
#include "program_run.h"
#include "test_util.h"
#include "volume_headers.h"

namespace
{

using namespace keytest::roads;

struct WriteRoad
{
	std::string prog;
	std::vector<std::string> args;
	// Files a message may name by another name: a volume's image file by
	// the header file named on the command line.
	std::map<std::string, std::string> aliases = {};
};

const std::set<std::string> kLineFiles = {"report.txt", "feature_count.txt"};

keytest::Outcome runLimited(const WriteRoad &road, const std::string &strDir,
							const std::map<std::string, std::string> &inputs, rlim_t uLimit,
							std::map<std::string, std::string> &outputs)
{
	keytest::RunLimits limits;
	limits.uSeconds = 120;
	limits.uFileSize = uLimit;
	return runOver(strDir, inputs, keytest::binPath(road.prog), road.args, limits, outputs);
}

// The names the run's "could not ..." lines end with.
std::set<std::string> namedNotWritten(const std::string &out)
{
	std::set<std::string> names;
	std::istringstream lines(out);
	for (std::string line; std::getline(lines, line);)
	{
		const size_t p = line.rfind(": ");
		if (line.find("could not") != std::string::npos && p != std::string::npos)
			names.insert(line.substr(p + 2));
	}
	return names;
}

// Whether a "could not" line names the file: by its name, by the prefix its
// pictures are named after, or by its alias.
bool named(const WriteRoad &road, const std::set<std::string> &names, const std::string &file)
{
	auto alias = road.aliases.find(file);
	for (const std::string &n : names)
		if (n == file || (file.compare(0, n.size() + 1, n + "_") == 0) ||
			(alias != road.aliases.end() && n == alias->second))
			return true;
	return false;
}

// What is wrong with a run under the limit; empty when nothing is.
std::string judge(const WriteRoad &road, const keytest::Outcome &o, const std::map<std::string, std::string> &outputs,
				  rlim_t uLimit, int iFullStatus, const std::map<std::string, std::string> &full)
{
	if (!o.bExited)
		return keytest::describe(o);
	if (o.out.find("Sanitizer") != std::string::npos || o.out.find("runtime error") != std::string::npos)
		return "sanitizer report";
	// A write that failed is the program's to report: the NIfTI library
	// says nothing of it.
	const std::string strLibrary = keytest::libraryLine(o.out);
	if (!strLibrary.empty())
		return "a line of the NIfTI library: " + strLibrary;
	if (o.iStatus == iFullStatus && outputs == full)
		return std::string();
	if (o.iStatus != 255)
		return "status " + std::to_string(o.iStatus) + " and other files than the full run's";

	std::string strWrong;
	for (const auto &f : outputs)
	{
		auto it = full.find(f.first);
		if (it == full.end())
			strWrong += "extra " + f.first + "; ";
		else if (it->second != f.second && !(kLineFiles.count(f.first) && wholeLinesOf(f.second, it->second)))
			strWrong += "unlike the full run's: " + f.first + " (" + std::to_string(f.second.size()) + " of " +
						std::to_string(it->second.size()) + " bytes); ";
	}
	// Some file the limit kept from being written is named.
	const std::set<std::string> names = namedNotWritten(o.out);
	bool bNamed = false;
	for (const auto &f : full)
	{
		auto it = outputs.find(f.first);
		const bool bNotWritten = it == outputs.end() || it->second != f.second;
		if (bNotWritten && f.second.size() > uLimit && named(road, names, f.first))
			bNamed = true;
	}
	if (!bNamed)
		strWrong += "no message names a file not written; ";
	return strWrong;
}

// The limits that matter for a run whose files have these sizes: none and
// one byte, the header and stream buffer sizes, one below and at each file's
// size, and a spread in between.
std::set<rlim_t> limitsFor(const std::map<std::string, std::string> &full)
{
	std::set<rlim_t> limits = {0, 1, 348, 352, 4095, 4096, 4097, 8191, 8192, 8193, 65535, 65536, 65537};
	rlim_t uLargest = 0;
	for (const auto &f : full)
	{
		const rlim_t u = f.second.size();
		uLargest = std::max(uLargest, u);
		if (u > 0)
			limits.insert(u - 1);
		limits.insert(u);
	}
	for (rlim_t k = 1; k < 12; k++)
		limits.insert(uLargest * k / 12);
	limits.erase(limits.upper_bound(uLargest), limits.end());
	return limits;
}

void sweep(const WriteRoad &road, const std::map<std::string, std::string> &inputs)
{
	SCOPED_TRACE(road.prog + " " + keytest::joined(road.args));
	keytest::TempDir dir;
	const std::string strRun = dir.file("run");
	mkdir(strRun.c_str(), 0755);
	std::map<std::string, std::string> full;
	const keytest::Outcome oFull = runLimited(road, strRun, inputs, RLIM_INFINITY, full);
	ASSERT_TRUE(oFull.bExited) << keytest::describe(oFull) << "\n" << oFull.out;
	ASSERT_NE(oFull.iStatus, 255) << oFull.out;
	ASSERT_FALSE(full.empty());

	int nFailed = 0, nWrong = 0;
	for (rlim_t uLimit : limitsFor(full))
	{
		std::map<std::string, std::string> outputs;
		const keytest::Outcome o = runLimited(road, strRun, inputs, uLimit, outputs);
		const std::string strWrong = judge(road, o, outputs, uLimit, oFull.iStatus, full);
		if (!strWrong.empty() && nWrong++ < 5)
			ADD_FAILURE() << "limit " << uLimit << ": " << strWrong << "\n" << o.out;
		if (o.iStatus == 255)
			nFailed++;
	}
	// The limits must reach the road's outputs, so that the sweep proves
	// something.
	EXPECT_GT(nFailed, 0);
}

// Cubes large enough that every output passes the stream buffers many times.
const int kCube = 64;

TEST(WriteFailures, Keydrill)
{
	const Inputs &in = inputs(kCube);
	for (const std::vector<std::string> &args : {std::vector<std::string>{"r.nii", "o.key"}, {"-b", "r.nii", "o.key"}})
		sweep({"keydrill", args}, {{"r.nii", in.volumes.at("r.nii")}});
}

TEST(WriteFailures, Volrecast)
{
	const Inputs &in = inputs(kCube);
	const std::map<std::string, std::string> files = merged({in.volumes, in.weave, {{"p.txt", pointList(400)}}});
	const std::string strMatrix = "m1.key.trans-inverse.txt";
	for (const char *pcOut : {"o.nii", "o.nii.gz", "o.hdr", "o.pgm"})
		sweep({"volrecast", {"r.nii", "m1.nii", strMatrix, pcOut}, {{"o.img", "o.hdr"}}}, files);
	sweep({"volrecast", {"text", "m1.key.update.key", strMatrix, "o.key"}}, files);
	sweep({"volrecast", {"text", "p.txt", strMatrix, "o.txt"}}, files);
}

TEST(WriteFailures, Keyweave)
{
	const Inputs &in = inputs(kCube);
	sweep({"keyweave", {"r.key", "m1.key", "m2.key"}}, merged({in.volumes, in.keys}));
}

TEST(WriteFailures, Keypeek)
{
	const Inputs &in = inputs(kCube);
	sweep({"keypeek", {"r.nii", "r.key", "A"}}, merged({in.volumes, in.keys}));
}

TEST(WriteFailures, Modelsmith)
{
	const Inputs &in = inputs(kCube);
	sweep({"modelsmith",
		   {"-t", "-r", "-m", "model", "r.key", "m1.key", "m2.key"},
		   {{"model.info", "model"}, {"model.data", "model"}, {"model.images", "model"}}},
		  in.keys);
}

} // namespace
