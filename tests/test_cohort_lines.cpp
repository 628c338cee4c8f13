// The README's lines for a cohort, run as they stand there, as a user runs
// them in a shell: over scans whose names hold a space and an apostrophe,
// each of the three ways of running keydrill over the scans gives every
// scan its key file (the job array through a stand-in sbatch, its count
// taken from a list with and without a final newline), and modelsmith then
// builds the model from all of them.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program_roads.h"
#include "program_run.h"
#include "test_util.h"

namespace
{

// The shell lines of the README's section "A cohort" (its indented lines).
std::vector<std::string> cohortLines()
{
	std::istringstream in(keytest::readFile(std::string(KEY_SOURCE_DIR) + "/README.md"));
	std::vector<std::string> lines;
	bool bInSection = false;
	for (std::string line; std::getline(in, line);)
		if (line.compare(0, 3, "## ") == 0)
			bInSection = line == "## A cohort";
		else if (bInSection && line.compare(0, 4, "    ") == 0)
			lines.push_back(line.substr(4));
	return lines;
}

// The first of them that holds the word.
std::string lineWith(const std::vector<std::string> &lines, const std::string &word)
{
	for (const std::string &line : lines)
		if (line.find(word) != std::string::npos)
			return line;
	return std::string();
}

// sbatch as the job-array line uses it: the --wrap command run once for
// each index of --array=FIRST-LAST, in turn, in the current folder, under
// sh with SLURM_ARRAY_TASK_ID set, as the array's tasks would be; the
// array given is noted in sbatch.txt.
const char *const kSbatch = "#!/bin/sh\n"
							"array= wrap=\n"
							"while [ $# -gt 0 ]; do\n"
							"  case $1 in\n"
							"  --array=*) array=${1#--array=} ;;\n"
							"  --wrap) wrap=$2; shift ;;\n"
							"  *) echo \"sbatch: unexpected argument: $1\" >&2; exit 2 ;;\n"
							"  esac\n"
							"  shift\n"
							"done\n"
							"first=${array%%-*} last=${array#*-}\n"
							"case $first:$last in\n"
							"*[!0-9:]* | :* | *:) echo \"sbatch: no array of indices: $array\" >&2; exit 2 ;;\n"
							"esac\n"
							"echo \"$array\" >> sbatch.txt\n"
							"i=$first\n"
							"while [ \"$i\" -le \"$last\" ]; do\n"
							"  SLURM_ARRAY_TASK_ID=$i sh -c \"$wrap\" || exit 1\n"
							"  i=$((i + 1))\n"
							"done\n";

} // namespace

TEST(CohortLines, EveryScanGetsItsKeysWhateverItsName)
{
	const std::vector<std::string> lines = cohortLines();
	const std::string xargs = lineWith(lines, "xargs "), parallel = lineWith(lines, "parallel "),
					  sbatch = lineWith(lines, "sbatch "), model = lineWith(lines, "modelsmith ");
	ASSERT_TRUE(!xargs.empty() && !parallel.empty() && !sbatch.empty() && !model.empty())
		<< "the README's cohort lines: " << keytest::joined(lines);
	keytest::TempDir dir;
	// A small scan cut from ch2, and its keys as keydrill writes them.
	const std::string scan = keytest::roads::ch2Cube(50, 70, 50, 48, 1, "v.nii.gz");
	keytest::writeFile("v.nii.gz", scan);
	const keytest::RunResult rKeys = keytest::runProgram("keydrill", {"v.nii.gz", "v.key"});
	ASSERT_EQ(rKeys.status, 0) << rKeys.out;
	const std::string key = keytest::readFile("v.key");
	ASSERT_EQ(mkdir("bin", 0755), 0);
	keytest::writeFile("bin/sbatch", kSbatch);
	ASSERT_EQ(chmod("bin/sbatch", 0755), 0);
	// In the order the shell lists them: the scans after the apostrophe's
	// are those a line that stops there leaves out.
	const std::vector<std::string> names = {"a", "o'neil", "subject 01", "z"};
	std::string list;
	std::set<std::string> expected;
	for (const std::string &n : names)
	{
		list += "scans/" + n + ".nii.gz\n";
		expected.insert({n + ".nii.gz", n + ".key"});
	}
	const struct
	{
		const char *what;
		std::string line, list;
	} cases[] = {
		{"xargs", xargs, list},
		{"GNU parallel", parallel, list},
		{"sbatch", sbatch, list},
		{"sbatch, the list without a final newline", sbatch, list.substr(0, list.size() - 1)},
	};
	int iRun = 0;
	std::string lastRun;
	for (const char *pcShell : {"/bin/sh", "/bin/bash"})
		for (const auto &c : cases)
		{
			SCOPED_TRACE(std::string(c.what) + " in " + pcShell);
			const std::string run = dir.file("run" + std::to_string(iRun++));
			ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
			ASSERT_EQ(mkdir((run + "/scans").c_str(), 0755), 0);
			for (const std::string &n : names)
				keytest::writeFile(run + "/scans/" + n + ".nii.gz", scan);
			keytest::writeFile(run + "/scans.txt", c.list);
			keytest::RunLimits limits;
			limits.bStreamsApart = true;
			limits.uSeconds = 300;
			limits.vecEnv = {{"PATH", dir.file("bin") + ":" + KEY_BIN_DIR + ":/usr/bin:/bin"}, {"HOME", run}};
			const keytest::Outcome o = keytest::runIn(run, pcShell, {"-c", c.line}, limits);
			EXPECT_TRUE(o.bExited && o.iStatus == 0) << keytest::describe(o) << "\n" << o.err;
			EXPECT_EQ(o.err, "");
			const std::map<std::string, std::string> files = keytest::roads::filesIn(run + "/scans");
			std::set<std::string> there;
			for (const auto &f : files)
				there.insert(f.first);
			EXPECT_EQ(there, expected);
			for (const std::string &n : names)
				EXPECT_TRUE(files.count(n + ".key") && files.at(n + ".key") == key) << n << ".key";
			if (c.line == sbatch)
			{
				EXPECT_EQ(keytest::readFile(run + "/sbatch.txt"), "1-4\n");
			}
			lastRun = run;
		}

	// The model from the last run's keys: modelsmith's success status, 1,
	// and every key file in the set's list of images.
	keytest::RunLimits limits;
	limits.bStreamsApart = true;
	limits.vecEnv = {{"PATH", std::string(KEY_BIN_DIR) + ":/usr/bin:/bin"}};
	const keytest::Outcome o = keytest::runIn(lastRun, "/bin/sh", {"-c", model}, limits);
	EXPECT_TRUE(o.bExited && o.iStatus == 1) << keytest::describe(o) << "\n" << o.err << o.out.substr(0, 2000);
	EXPECT_EQ(o.err, "");
	std::string images;
	for (const std::string &n : names)
		images += "scans/" + n + ".key\n";
	EXPECT_EQ(keytest::readFile(lastRun + "/cohort.images"), images);
	EXPECT_GT(keytest::readFile(lastRun + "/cohort.data").size(), 0u);
}

// The README's two ways of aligning a cohort's subjects to one reference,
// run as they stand over subjects whose names hold a space and an
// apostrophe: in parallel, a folder each under runs/, and in one run. Each
// subject gets the same matrices either way, and each parallel run its own
// report in its own folder; xargs ends with 123, as the README says, since
// keyweave's success status is 1.
TEST(CohortLines, SubjectsAlignedInParallelAsInOneRun)
{
	const std::vector<std::string> lines = cohortLines();
	const std::string parallel = lineWith(lines, "keyweave \"$0\""), one = lineWith(lines, "keyweave scans/");
	ASSERT_TRUE(!parallel.empty() && !one.empty()) << "the README's cohort lines: " << keytest::joined(lines);
	const keytest::roads::Inputs &in = keytest::roads::inputs();
	const std::vector<std::string> subjects = {"s o'neil", "s1", "s two"};
	keytest::TempDir dir;
	keytest::RunLimits limits;
	limits.bStreamsApart = true;
	limits.uSeconds = 300;
	limits.vecEnv = {{"PATH", std::string(KEY_BIN_DIR) + ":/usr/bin:/bin"}};
	std::map<std::string, std::map<std::string, std::string>> matrices; // by the line run
	for (const std::string &line : {parallel, one})
	{
		SCOPED_TRACE(line);
		const std::string run = dir.file(line == one ? "one" : "parallel");
		ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
		ASSERT_EQ(mkdir((run + "/scans").c_str(), 0755), 0);
		keytest::writeFile(run + "/scans/ref.key", in.keys.at("r.key"));
		for (size_t i = 0; i < subjects.size(); i++)
			keytest::writeFile(run + "/scans/" + subjects[i] + ".key", in.keys.at(i % 2 ? "m2.key" : "m1.key"));
		const keytest::Outcome o = keytest::runIn(run, "/bin/sh", {"-c", line}, limits);
		EXPECT_TRUE(o.bExited) << keytest::describe(o);
		EXPECT_EQ(o.iStatus, line == one ? 1 : 123) << o.err;
		EXPECT_EQ(o.err, "");
		for (const std::string &s : subjects)
		{
			const std::string matrix = run + "/scans/" + s + ".key.trans.txt";
			EXPECT_TRUE(keytest::fileExists(matrix)) << matrix;
			matrices[line][s] = keytest::readFile(matrix);
			if (line == parallel)
			{
				const std::string report = keytest::readFile(run + "/runs/" + s + "/report.txt");
				EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << s << ": " << report;
				EXPECT_NE(report.find(s + ".key"), std::string::npos) << s << ": " << report;
			}
		}
	}
	EXPECT_EQ(matrices[parallel], matrices[one]);
}
