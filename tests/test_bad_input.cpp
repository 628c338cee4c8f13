// Damaged, hostile and misplaced input through the real programs: every case
// must end in the program's own message and failure status (or a skip where
// the program skips unreadable files), never in a signal, a hang, a sanitizer
// report or an output that looks complete.

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "MultiScale.h"
#include "program_run.h"
#include "test_util.h"
#include "volume_headers.h"

#include <nifti1_io.h>
#include <zlib.h>

namespace
{

// --- running a program ---------------------------------------------------------

using keytest::Outcome;

// Runs a program of the build in the given directory (see keytest::runIn).
Outcome runIn(const std::string &strDir, const std::string &prog, const std::vector<std::string> &args,
			  unsigned uSeconds = 300, rlim_t uAddressSpace = 0)
{
	keytest::RunLimits limits;
	limits.uSeconds = uSeconds;
	limits.uAddressSpace = uAddressSpace;
	return keytest::runIn(strDir, keytest::binPath(prog), args, limits);
}

// --- inputs --------------------------------------------------------------------

// A float volume with a few Gaussian blobs, written with the NIfTI library.
void writeBlobVolume(const std::string &name, int n)
{
	int dims[8] = {3, n, n, n, 1, 1, 1, 1};
	nifti_image *nim = nifti_make_new_nim(dims, NIFTI_TYPE_FLOAT32, 1);
	float *p = static_cast<float *>(nim->data);
	const float blobs[][4] = {{0.3f, 0.3f, 0.4f, 2.5f}, {0.7f, 0.6f, 0.5f, 2.0f}, {0.4f, 0.7f, 0.6f, 3.0f}};
	for (int z = 0; z < n; z++)
		for (int y = 0; y < n; y++)
			for (int x = 0; x < n; x++)
			{
				float v = 10.0f;
				for (const auto &b : blobs)
				{
					float ux = x + 0.5f - b[0] * n, uy = y + 0.5f - b[1] * n, uz = z + 0.5f - b[2] * n;
					v += 100.0f * expf(-(ux * ux * 1.3f + uy * uy + uz * uz * 0.8f) / (2 * b[3] * b[3]));
				}
				p[x + n * (y + n * z)] = v;
			}
	nim->qform_code = 1;
	nim->qto_xyz = nifti_quatern_to_mat44(0, 0, 0, 0, 0, 0, 1, 1, 1, 1);
	nim->qto_ijk = nifti_mat44_inverse(nim->qto_xyz);
	nifti_set_filenames(nim, name.c_str(), 0, 1);
	nifti_image_write(nim);
	nifti_image_free(nim);
}

// Bytes that follow no format, the same in every run.
std::string garbage(size_t n)
{
	std::string s(n, '\0');
	unsigned u = 12345;
	for (char &c : s)
	{
		u = u * 1103515245u + 12345u;
		c = (char)(u >> 16);
	}
	return s;
}

// The same, but without tabs and line ends, so no line of it can pass for a
// line of fields.
std::string garbageWithoutFields(size_t n)
{
	std::string s = garbage(n);
	for (char &c : s)
		if (c == '\t' || c == '\n' || c == '\r')
			c = 'x';
	return s;
}

// Replaces the first occurrence of `from`.
std::string replaced(std::string s, const std::string &from, const std::string &to)
{
	size_t p = s.find(from);
	EXPECT_NE(p, std::string::npos) << from;
	if (p != std::string::npos)
		s.replace(p, from.size(), to);
	return s;
}

// Valid files made once by the programs themselves from a small volume; the
// cases take them whole, cut or altered.
struct Valid
{
	std::string volume; // a 40^3 float NIfTI-1 volume
	std::string gzVolume; // the same, compressed
	std::string textKeys; // keydrill's text feature file of it
	std::string binaryKeys; // keydrill -b
	std::string library; // a library feature file of the same features
	std::string matrix;  // the identity matrix file
};

const Valid &valid()
{
	static Valid v;
	static bool bMade = false;
	if (bMade)
		return v;
	bMade = true;
	keytest::TempDir dir;
	writeBlobVolume("v.nii", 40);
	writeBlobVolume("v.nii.gz", 40);
	EXPECT_EQ(keytest::runProgram("keydrill", {"v.nii", "v.key"}).status, 0);
	EXPECT_EQ(keytest::runProgram("keydrill", {"-b", "v.nii", "v.bin"}).status, 0);
	std::vector<Feature3D> feats;
	EXPECT_EQ(msFeature3DVectorInputText(feats, "v.key", -1.0f), 0);
	EXPECT_GE(feats.size(), 4u);
	EXPECT_EQ(msFeature3DVectorOutput(feats, "v.lib", 0), (int)feats.size());
	v.volume = keytest::readFile("v.nii");
	v.gzVolume = keytest::readFile("v.nii.gz");
	v.textKeys = keytest::readFile("v.key");
	v.binaryKeys = keytest::readFile("v.bin");
	v.library = keytest::readFile("v.lib");
	v.matrix = "1.0\t0.0\t0.0\t0.0\n0.0\t1.0\t0.0\t0.0\n0.0\t0.0\t1.0\t0.0\n0.0\t0.0\t0.0\t1.0\n";
	return v;
}

// The file with a 16-bit value stored at the offset.
std::string withInt16(std::string s, size_t iOffset, int16_t iValue)
{
	memcpy(&s[iOffset], &iValue, 2);
	return s;
}

// A text feature file with another announced count.
std::string withCount(const std::string &keys, const std::string &count)
{
	size_t p = keys.find("Features: ");
	size_t e = keys.find('\n', p);
	return keys.substr(0, p) + "Features: " + count + keys.substr(e);
}

// The count a text feature file announces.
int announced(const std::string &keys) { return atoi(keys.c_str() + keys.find("Features: ") + 10); }

// The first feature line of a text feature file with its first field
// replaced.
std::string withFirstField(const std::string &keys, const std::string &field)
{
	size_t title = keys.find("Scale-space location");
	size_t line = keys.find('\n', title) + 1;
	size_t tab = keys.find('\t', line);
	return keys.substr(0, line) + field + keys.substr(tab);
}

// The library header with another stored count and record size, and the
// records that follow it.
std::string libraryWith(int32_t iCount, int32_t iSize, const std::string &records)
{
	std::string s("FEAT3D001\0", 10);
	s.append(reinterpret_cast<const char *>(&iCount), 4);
	s.append(reinterpret_cast<const char *>(&iSize), 4);
	return s + records;
}

// A directory in the place of a file.
const char *const DIR = "<directory>";
// A named pipe in the place of a file (no one writes into it).
const char *const FIFO = "<fifo>";

// A folder the programs cannot write into. chmod does not stop root: then
// /proc, where no one can create files, stands in for it.
std::string unwritableDir(const keytest::TempDir &dir)
{
	std::string ro = dir.file("ro");
	if (mkdir(ro.c_str(), 0755) != 0 || chmod(ro.c_str(), 0555) != 0)
		return "/proc";
	std::string probe = ro + "/probe";
	int fd = open(probe.c_str(), O_CREAT | O_WRONLY, 0644);
	if (fd < 0)
		return ro;
	close(fd);
	unlink(probe.c_str());
	return "/proc";
}

// --- the cases -----------------------------------------------------------------

struct File
{
	std::string name;
	std::string content; // DIR for a directory
};

struct Case
{
	std::string label;
	std::vector<File> files;
	std::vector<std::string> args; // "@RO": the unwritable folder, "@HERE": the case's folder (also in files)
	int iStatus;                   // the program's exit status
	std::vector<std::string> messages; // each must appear in the output
	std::vector<std::string> absent = {}; // outputs that must not exist afterwards
	bool bRunInUnwritable = false;     // run with the unwritable folder as the current directory
};

std::string expand(const std::string &s, const std::string &ro, const std::string &base)
{
	std::string r = s;
	for (size_t p; (p = r.find("@RO")) != std::string::npos;)
		r.replace(p, 3, ro);
	for (size_t p; (p = r.find("@HERE")) != std::string::npos;)
		r.replace(p, 5, base);
	return r;
}

void runCases(const std::string &prog, const std::vector<Case> &cases, unsigned uSeconds = 300,
			  rlim_t uAddressSpace = 0)
{
	for (const Case &c : cases)
	{
		SCOPED_TRACE(prog + ": " + c.label);
		keytest::TempDir dir;
		std::string ro = unwritableDir(dir);
		for (const File &f : c.files)
		{
			if (f.content == DIR)
				ASSERT_EQ(mkdir(dir.file(f.name).c_str(), 0755), 0);
			else if (f.content == FIFO)
				ASSERT_EQ(mkfifo(dir.file(f.name).c_str(), 0644), 0);
			else
				keytest::writeFile(dir.file(f.name), expand(f.content, ro, dir.path()));
		}
		std::vector<std::string> args;
		for (const std::string &a : c.args)
			args.push_back(expand(a, ro, dir.path()));
		Outcome o = runIn(c.bRunInUnwritable ? ro : dir.path(), prog, args, uSeconds, uAddressSpace);
		EXPECT_TRUE(o.bExited) << keytest::describe(o) << "\n" << o.out;
		EXPECT_EQ(o.iStatus, c.iStatus) << o.out;
		EXPECT_EQ(o.out.find("Sanitizer"), std::string::npos) << o.out;
		EXPECT_EQ(o.out.find("runtime error"), std::string::npos) << o.out;
		for (const std::string &m : c.messages)
			EXPECT_NE(o.out.find(expand(m, ro, dir.path())), std::string::npos) << m << "\n" << o.out;
		for (const std::string &a : c.absent)
			EXPECT_FALSE(keytest::fileExists(dir.file(a))) << a;
		chmod(dir.file("ro").c_str(), 0755);
	}
}

TEST(BadInput, Keydrill)
{
	const Valid &v = valid();
	const std::string kRead = "Error: could not read input file: ";
	const std::string kWrite = "Error: could not write output file: ";
	std::vector<Case> cases = {
		{"empty volume", {{"in.nii", ""}}, {"in.nii", "o.key"}, 255, {kRead + "in.nii (a header cut short)\n"}, {"o.key"}},
		{"header cut short", {{"in.nii", v.volume.substr(0, 200)}}, {"in.nii", "o.key"}, 255,
		 {kRead + "in.nii (a header cut short)\n"},
		 {"o.key"}},
		{"garbage", {{"in.nii", garbage(5000)}}, {"-b", "in.nii", "o.key"}, 255,
		 {kRead + "in.nii (no NIfTI or ANALYZE header)\n"}, {"o.key"}},
		{"negative size", {{"in.nii", withInt16(v.volume, 42, -24)}}, {"in.nii", "o.key"}, 255,
		 {kRead + "in.nii (dimensions that cannot be read)\n"},
		 {"o.key"}},
		{"directory as volume", {{"in.nii", DIR}}, {"in.nii", "o.key"}, 255,
		 {kRead + "in.nii (a folder, not a volume file)\n"}, {"o.key"}},
		{"volume cut inside its data", {{"in.nii", v.volume.substr(0, v.volume.size() - 1000)}}, {"in.nii", "o.key"},
		 255, {kRead + "in.nii (its data is cut short)\n"}, {"o.key"}},
		{"compressed volume cut inside its data", {{"in.nii.gz", v.gzVolume.substr(0, v.gzVolume.size() / 2)}},
		 {"in.nii.gz", "o.key"}, 255, {kRead + "in.nii.gz (its data is cut short)\n"}, {"o.key"}},
		{"image file shorter than its header declares",
		 {{"in.hdr", replaced(v.volume.substr(0, 348), std::string("n+1\0", 4), std::string("ni1\0", 4))},
		  {"in.img", v.volume.substr(352, 1000)}},
		 {"in.hdr", "o.key"}, 255, {kRead + "in.hdr (its data is cut short)\n"}, {"o.key"}},
		{"header without its image file", {{"in.hdr", replaced(v.volume.substr(0, 348), std::string("n+1\0", 4), std::string("ni1\0", 4))}}, {"in.hdr", "o.key"}, 255,
		 {kRead + "in.hdr (no voxel data)\n"}, {"o.key"}},
		{"directory as output", {{"in.nii", v.volume}, {"o.key", DIR}}, {"in.nii", "o.key"}, 255,
		 {kWrite + "o.key\n"}},
		{"output folder not writable", {{"in.nii", v.volume}}, {"in.nii", "@RO/o.key"}, 255, {kWrite + "@RO/o.key\n"}},
		{"binary output folder not writable", {{"in.nii", v.volume}}, {"-b", "in.nii", "@RO/o.key"}, 255,
		 {kWrite + "@RO/o.key\n"}},
		{"current folder not writable", {{"in.nii", v.volume}}, {"@HERE/in.nii", "o.key"}, 255,
		 {kWrite + "o.key\n"}, {}, true},
	};
	runCases("keydrill", cases);
}

TEST(BadInput, Keyweave)
{
	const Valid &v = valid();
	const std::string &k = v.textKeys;
	// A file that cannot be read is reported with its reason and skipped;
	// the others are still matched, and the run fails.
	const std::string kFeatures = std::to_string(announced(k));
	auto skipped = [&](const std::string &label, const std::string &content, const std::string &reason,
					   const char *pcVerb = "read") {
		return Case{label,
					{{"ref.key", k}, {"bad.key", content}, {"mov.key", k}},
					{"ref.key", "bad.key", "mov.key"},
					255,
					{"Reading file 2: bad.key...Error: could not " + std::string(pcVerb) + " feature file 2: bad.key (" +
						 reason + ")\n",
					 "mov.key: inliers "},
					{"bad.key.matches.img1.txt", "bad.key.trans.txt", "bad.key.update.key"}};
	};
	std::vector<Case> cases = {
		skipped("empty file", "", "empty"),
		skipped("garbage", garbage(3000), "not a feature file"),
		skipped("keydrill's binary file", v.binaryKeys, "no column-title line"),
		skipped("library file", v.library, "not a feature file"),
		skipped("count beyond the lines", withCount(k, "2147483647"),
				"the file ends after " + kFeatures + " of its 2147483647 features"),
		skipped("negative count", withCount(k, "-5"), "a feature count that is not a number from 1 to 2147483647"),
		skipped("word for a number", withFirstField(k, "x12.5"), "feature 1: not a number"),
		skipped("cut inside the last feature", k.substr(0, k.size() - 100),
				"the file ends after " + std::to_string(announced(k) - 1) + " of its " + kFeatures + " features"),
		skipped("volume instead of features", v.volume, "not a feature file"),
		skipped("directory", DIR, "is a directory", "open"),
		{"current folder not writable",
		 {{"ref.key", k}, {"mov.key", k}},
		 {"@HERE/ref.key", "@HERE/mov.key"},
		 255,
		 {"Error: could not write file: report.txt\n", "Error: could not write file: feature_count.txt\n"},
		 {},
		 true},
	};
	runCases("keyweave", cases);
}

TEST(BadInput, Volrecast)
{
	const Valid &v = valid();
	const std::string kVol = "Error: could not read input file: ";
	auto matrix = [](const std::string &why) { return "Error: could not read matrix file: m.txt (" + why + ")\n"; };
	const std::string kNotNumber = matrix("number 1: not a number");
	const std::string kWrite = "Error: could not write output file: ";
	auto volume = [&](const std::string &label, const std::vector<File> &files, const std::vector<std::string> &args,
					  const std::string &message) {
		// A case's own file takes the place of the default one of its name.
		std::vector<File> all = files;
		for (const char *pcName : {"t.nii", "m.txt"})
			if (std::none_of(files.begin(), files.end(), [&](const File &f) { return f.name == pcName; }))
				all.push_back({pcName, pcName == std::string("t.nii") ? v.volume : v.matrix});
		return Case{label, all, args, 255, {message}, {"o.hdr", "o.img", "o.nii", "o.txt"}};
	};
	std::vector<Case> cases = {
		volume("empty target", {{"s.nii", ""}}, {"s.nii", "t.nii", "m.txt", "o.hdr"}, kVol + "s.nii (a header cut short)\n"),
		volume("source header cut", {{"s.nii", v.volume.substr(0, 300)}}, {"t.nii", "s.nii", "m.txt", "o.hdr"},
			   kVol + "s.nii (a header cut short)\n"),
		volume("garbage source", {{"s.nii", garbage(4000)}}, {"t.nii", "s.nii", "m.txt", "o.nii"},
			   kVol + "s.nii (no NIfTI or ANALYZE header)\n"),
		volume("source cut inside its data", {{"s.nii", v.volume.substr(0, v.volume.size() / 2)}},
			   {"t.nii", "s.nii", "m.txt", "o.hdr"}, kVol + "s.nii (its data is cut short)\n"),
		volume("directory as target", {{"s.nii", DIR}}, {"s.nii", "t.nii", "m.txt", "o.hdr"},
			   kVol + "s.nii (a folder, not a volume file)\n"),
		volume("empty matrix", {{"m.txt", ""}}, {"t.nii", "t.nii", "m.txt", "o.hdr"}, matrix("empty")),
		volume("directory as matrix", {{"m.txt", DIR}}, {"t.nii", "t.nii", "m.txt", "o.hdr"}, matrix("is a directory")),
		volume("garbage matrix", {{"m.txt", garbage(500)}}, {"t.nii", "t.nii", "m.txt", "o.hdr"}, kNotNumber),
		volume("words in the matrix", {{"m.txt", "1 0 0 0\n0 one 0 0\n0 0 1 0\n"}}, {"t.nii", "t.nii", "m.txt", "o.hdr"},
			   matrix("number 6: not a number")),
		volume("matrix of zeros", {{"m.txt", "0 0 0 1\n0 0 0 2\n0 0 0 3\n"}}, {"t.nii", "t.nii", "m.txt", "o.hdr"},
			   matrix("no transform: a rotation column of length 0")),
		volume("volume as matrix", {}, {"t.nii", "t.nii", "t.nii", "o.hdr"},
			   "Error: could not read matrix file: t.nii (number 1: not a number)\n"),
		// Named by the file of the pair that failed, the image, written first.
		volume("volume folder not writable", {}, {"t.nii", "t.nii", "m.txt", "@RO/o.hdr"}, kWrite + "@RO/o.img\n"),
		volume("single-file folder not writable", {}, {"t.nii", "t.nii", "m.txt", "@RO/o.nii"}, kWrite + "@RO/o.nii\n"),
		volume("picture folder not writable", {}, {"t.nii", "t.nii", "m.txt", "@RO/o.pgm"}, kWrite + "@RO/o.pgm_x020_y020_z020.pgm\n"),
		// Text mode.
		volume("keydrill's binary file as feature file", {{"f.key", v.binaryKeys}}, {"text", "f.key", "m.txt", "o.txt"},
			   "Error: could not read feature file: f.key (no column-title line)\n"),
		volume("feature count beyond the file", {{"f.key", withCount(v.textKeys, "99999999")}},
			   {"text", "f.key", "m.txt", "o.txt"},
			   "Error: could not read feature file: f.key (the file ends after " +
				   std::to_string(announced(v.textKeys)) + " of its 99999999 features)\n"),
		volume("garbage point list", {{"p.txt", garbageWithoutFields(2000)}}, {"text", "p.txt", "m.txt", "o.txt"},
			   "Error: could not read points from input file: p.txt (line 1: not a number)\n"),
		volume("point list, garbage matrix", {{"p.txt", "1 2 3\n"}, {"m.txt", garbage(300)}},
			   {"text", "p.txt", "m.txt", "o.txt"}, kNotNumber),
		volume("point output folder not writable", {{"p.txt", "1 2 3\n"}}, {"text", "p.txt", "m.txt", "@RO/o.txt"},
			   kWrite + "@RO/o.txt\n"),
		volume("mirror output folder not writable", {{"f.key", v.textKeys}}, {"text", "f.key", "m.txt", "@RO/o.key"},
			   kWrite + "@RO/o.key\n"),
	};
	runCases("volrecast", cases);
}

TEST(BadInput, Keypeek)
{
	const Valid &v = valid();
	const std::string kNone = "Error: could not read/identify features in input file: ";
	const std::string kImage = "Error: could not read input image: ";
	const std::string kZero = "Writing feature images (0)...\n\nDone.\n";
	std::vector<Case> cases = {
		{"directory as command file", {{"c.txt", DIR}}, {"c.txt"}, 255,
		 {"Could not open input file: c.txt (is a directory)\n"}},
		// Files without a feature line paint nothing; their lines skipped
		// fail the run.
		{"garbage command file", {{"c.txt", garbageWithoutFields(3000)}}, {"c.txt"}, 255,
		 {"Warning: command file line 1: 1 of 6 tab-separated fields, line skipped.\n", kZero}},
		{"volume as command file", {{"v.nii", v.volume}}, {"v.nii"}, 255, {kZero}},
		{"directory as feature list", {{"v.nii", v.volume}, {"l.txt", DIR}}, {"v.nii", "l.txt", "A"}, 255,
		 {kNone + "l.txt (is a directory)\n"}},
		// A feature list without a feature line gives nothing that was asked.
		{"keydrill's binary file as feature list", {{"v.nii", v.volume}, {"l.txt", v.binaryKeys}},
		 {"v.nii", "l.txt", "A"}, 255, {kNone + "l.txt (line 3: not a feature)\n"}},
		{"command file naming a cut volume", {{"v.nii", v.volume.substr(0, 300)}, {"c.txt", "v.nii\t1\t2\t3\t2\tA\n"}},
		 {"c.txt"}, 255, {kImage + "v.nii (a header cut short)\n"}, {"A.v.nii.pgm"}},
		{"command file naming a directory", {{"v.nii", DIR}, {"c.txt", "v.nii\t1\t2\t3\t2\tA\n"}}, {"c.txt"}, 255,
		 {kImage + "v.nii (a folder, not a volume file)\n"}},
		{"feature list on a garbage volume", {{"v.nii", garbage(1000)}, {"l.txt", "1 2 3 2\n"}},
		 {"v.nii", "l.txt", "A"}, 255, {kImage + "v.nii (no NIfTI or ANALYZE header)\n"}},
		{"picture folder not writable", {{"v.nii", v.volume}}, {"v.nii", "5", "6", "7", "2", "@RO/A"}, 255,
		 {"Error: could not write feature image: @RO/A.v.nii_x005_y006_z007.pgm\n"}},
		{"current folder not writable", {{"v.nii", v.volume}, {"c.txt", "@HERE/v.nii\t5\t6\t7\t2\tA\n"}},
		 {"@HERE/c.txt"}, 255, {"Error: could not write feature image: A.v.nii_x005_y006_z007.pgm\n"}, {}, true},
	};
	runCases("keypeek", cases);
}

TEST(BadInput, Modelsmith)
{
	const Valid &v = valid();
	const std::string &lib = v.library;
	const std::string kRead = "Error: could not read input file: bad.lib ";
	// Library files: a damaged one ends the run before anything is written.
	auto library = [&](const std::string &label, const std::string &content, std::vector<std::string> messages) {
		return Case{label,          {{"a.lib", lib}, {"bad.lib", content}}, {"-m", "m", "a.lib", "bad.lib"}, 255,
					messages,       {"list_counts.txt", "m.info", "m.data"}};
	};
	// Text files (-t) that cannot be read are skipped with a warning; the
	// model of the others is written, and the run fails.
	auto text = [&](const std::string &label, const std::string &content, const std::string &reason,
					const char *pcVerb = "read") {
		return Case{label,
					{{"a.key", v.textKeys}, {"bad.key", content}},
					{"-t", "-m", "m", "a.key", "bad.key", "a.key"},
					255,
					{"Reading: bad.key...Warning: could not " + std::string(pcVerb) +
					 " feature file, skipped: bad.key (" + reason + ")\n"}};
	};
	int32_t iSize = 324;
	const std::string kRecords = std::to_string((lib.size() - 18) / iSize);
	std::vector<Case> cases = {
		library("empty file", "", {kRead + "(empty)\n"}),
		library("directory", DIR, {"Error: could not open input file: bad.lib (is a directory)\n"}),
		library("garbage", garbage(2000), {kRead + "(not a feature file)\n"}),
		library("record cut short", lib.substr(0, lib.size() - 50),
				{kRead + "(the file ends inside feature " + kRecords + ")\n"}),
		library("huge stored count, no records", libraryWith(2147483647, iSize, ""), {kRead + "(no features)\n"}),
		library("unknown record size", libraryWith(1, 325, lib.substr(18)),
				{kRead + "(an unknown record size of 325 bytes)\n"}),
		text("empty text file", "", "empty"),
		text("directory", DIR, "is a directory", "open"),
		text("keydrill's binary file", v.binaryKeys, "no column-title line"),
		text("library file", lib, "not a feature file"),
		text("word for a number", withFirstField(v.textKeys, "nope"), "feature 1: not a number"),
		{"principal component file of garbage",
		 {{"a.lib", lib}, {"pc.lib", garbage(700)}},
		 {"-p", "pc.lib", "-m", "m", "a.lib", "a.lib"},
		 255,
		 {"Error: could not read principal component file: pc.lib (not a feature file)\n"}},
		{"model folder not writable",
		 {{"a.lib", lib}},
		 {"-m", "@RO/m", "a.lib", "a.lib"},
		 255,
		 {"Error: could not write model file: @RO/m.info\n"}},
		{"current folder not writable",
		 {{"a.lib", lib}},
		 {"-m", "m", "@HERE/a.lib", "@HERE/a.lib"},
		 255,
		 {"Error: could not create file: list_counts.txt\n"},
		 {},
		 true},
	};
	runCases("modelsmith", cases);
}

// Inputs that never end (/dev/zero: no line end, no header, nothing but zero
// bytes) and a file that announces more features than memory can take. Each
// run must end with its message in a short time; the limit on the address
// space makes a reader that takes such an input without bound fail at once
// instead of filling the machine (the address sanitizer reserves more than
// any such limit for itself, so there only the time limit holds).
TEST(BadInput, EndlessInputsAndExhaustedMemory)
{
	const Valid &v = valid();
	const unsigned uSeconds = 60;
	const rlim_t uAddressSpace = keytest::kAddressSanitizer ? 0 : (rlim_t)512 << 20;

	const std::string kCommand = "Could not open input file: ";
	const std::string kList = "Error: could not read/identify features in input file: ";
	runCases("keypeek",
			 {
				 {"endless command file", {}, {"/dev/zero"}, 255, {kCommand + "/dev/zero\n"}},
				 {"endless feature list", {{"v.nii", v.volume}}, {"v.nii", "/dev/zero", "A"}, 255,
				  {kList + "/dev/zero\n"}},
				 {"command file a pipe without writer", {{"c.txt", FIFO}}, {"c.txt"}, 255,
				  {kCommand + "c.txt (a command file is read from a file, not a pipe)\n"}},
			 },
			 uSeconds, uAddressSpace);

	runCases("keyweave",
			 {{"endless feature file",
			   {{"ref.key", v.textKeys}, {"mov.key", v.textKeys}},
			   {"ref.key", "/dev/zero", "mov.key"},
			   255,
			   {"Reading file 2: /dev/zero...Error: could not read feature file 2: /dev/zero (not a feature file)\n",
				"mov.key: inliers "}}},
			 uSeconds, uAddressSpace);

	runCases("volrecast",
			 {{"endless text input",
			   {{"m.txt", v.matrix}},
			   {"text", "/dev/zero", "m.txt", "o.txt"},
			   255,
			   {"Error: could not read points from input file: /dev/zero (a point list is read from a file, not a pipe)\n"},
			   {"o.txt"}}},
			 uSeconds, uAddressSpace);

	// 150000 features of the model's record take more memory than the limit
	// allows; the file is long enough to announce them.
	const std::string kMany = "Features: 150000\nScale-space location[x y z scale]\n" + std::string(150000 * 162, ' ');
	auto skipped = [&](const std::string &label, const std::string &name, const std::vector<File> &files) {
		std::vector<File> all = files;
		all.push_back({"a.key", v.textKeys});
		return Case{label,
					all,
					{"-t", "-m", "m", "a.key", name, "a.key"},
					255,
					{"Reading: " + name + "...Warning: could not read feature file, skipped: " + name +
					 " (not a feature file)\n"}};
	};
	runCases("modelsmith", {skipped("endless feature file", "/dev/zero", {})}, uSeconds, uAddressSpace);
	// A file that memory cannot hold is no file that cannot be read: the run
	// ends, and no model of fewer subjects is written. (The address
	// sanitizer ends a program whose throwing new fails.)
	if (!keytest::kAddressSanitizer)
		runCases("modelsmith",
				 {{"more features than memory takes",
				   {{"a.key", v.textKeys}, {"many.key", kMany}},
				   {"-t", "-m", "m", "a.key", "many.key", "a.key"},
				   255,
				   {"Reading: many.key...Error: insufficient memory while reading feature file: many.key\n"},
				   {"m.info", "m.data", "m.images", "list_counts.txt"}}},
				 uSeconds, uAddressSpace);
}

// Memory that runs short for a feature file, a point list or a command file,
// under an address-space limit: the memory message and the failure status
// where the run cannot go on, never an abort, a "could not read" or a file
// skipped in silence. keyweave names the file, says in every output of it
// that it was not aligned for lack of memory, and aligns the others. (The
// address sanitizer ends a program whose throwing new fails.)
TEST(BadInput, FilesBeyondMemory)
{
	if (keytest::kAddressSanitizer)
		GTEST_SKIP() << "the address sanitizer ends a program whose throwing new fails";
	const Valid &v = valid();
	const unsigned uSeconds = 60;
	const rlim_t uAddressSpace = (rlim_t)32 << 20;
	// 150000 features announced and room for them in the file: 49 MB of
	// records to hold.
	const std::string kMany = "Features: 150000\nScale-space location[x y z scale]\n" + std::string(150000 * 162, ' ');
	std::string strPoints, strCommands = "# volume x y z scale code\n";
	for (int i = 0; i < 200000; i++)
	{
		strPoints += "20\t21\t22\t2\n";
		strCommands += "v.nii\t20\t21\t22\t2\tA\n";
	}
	const std::vector<File> files = {{"a.key", v.textKeys}, {"b.key", v.textKeys}, {"many.key", kMany},
									 {"m.txt", v.matrix},   {"v.nii", v.volume},    {"points.txt", strPoints},
									 {"c.txt", strCommands}};
	const std::string kWhile = "Error: insufficient memory while ";
	runCases("volrecast",
			 {{"text mode", files, {"text", "many.key", "m.txt", "o.key"}, 255,
			   {kWhile + "reading feature file: many.key\n"}, {"o.key"}}},
			 uSeconds, uAddressSpace);
	runCases("keypeek",
			 {{"feature list", files, {"v.nii", "points.txt", "A"}, 255, {kWhile + "reading feature list: points.txt\n"}},
			  {"command file", files, {"c.txt"}, 255, {kWhile + "reading command file: c.txt\n"}}},
			 uSeconds, uAddressSpace);

	keytest::TempDir dir;
	for (const File &f : files)
		keytest::writeFile(dir.file(f.name), f.content);
	Outcome o = runIn(dir.path(), "keyweave", {"a.key", "many.key", "b.key"}, uSeconds, uAddressSpace);
	EXPECT_TRUE(o.bExited) << keytest::describe(o) << "\n" << o.out;
	EXPECT_EQ(o.iStatus, 255) << o.out;
	EXPECT_NE(o.out.find("Reading file 2: many.key...Error: insufficient memory to hold feature file 2: many.key\n"),
			  std::string::npos)
		<< o.out;
	EXPECT_NE(o.out.find("many.key: not aligned: insufficient memory\n"), std::string::npos) << o.out;
	EXPECT_NE(o.out.find("b.key: inliers "), std::string::npos) << o.out;
	const std::string strReport = keytest::readFile(dir.file("report.txt"));
	EXPECT_EQ(strReport.find("many.key:\tnot aligned\tinsufficient memory\nb.key:\tinliers\t"), 0u) << strReport;
	const std::string strCount = keytest::readFile(dir.file("feature_count.txt"));
	EXPECT_NE(strCount.find("\n1\tinsufficient memory\n2\t"), std::string::npos) << strCount;
	for (const char *pc : {".matches.img1.txt", ".matches.img2.txt", ".trans.txt", ".trans-inverse.txt", ".update.key"})
		EXPECT_EQ(keytest::readFile(dir.file(std::string("many.key") + pc)),
				  "# not aligned: insufficient memory to hold many.key\n")
			<< pc;
	EXPECT_TRUE(keytest::fileExists(dir.file("b.key.trans.txt")));
}

// A compressed NIfTI-1 volume of zeros (a few kilobytes per megabyte of
// voxels): the file of a volume far larger than itself.
std::string zeroVolumeGz(int nx, int ny, int nz, int iDatatype)
{
	keytest::TempDir dir;
	int dims[8] = {3, nx, ny, nz, 1, 1, 1, 1};
	nifti_image *nim = nifti_make_new_nim(dims, iDatatype, 0);
	const size_t iPlaneBytes = (size_t)nx * ny * nim->nbyper;
	nim->nifti_type = NIFTI_FTYPE_NIFTI1_1;
	nifti_1_header hdr = nifti_convert_nim2nhdr(nim);
	nifti_image_free(nim);
	hdr.vox_offset = 352;
	memcpy(hdr.magic, "n+1", 4);
	gzFile gz = gzopen("z.nii.gz", "wb1");
	EXPECT_TRUE(gz != 0);
	if (!gz)
		return "";
	const char extender[4] = {0, 0, 0, 0};
	gzwrite(gz, &hdr, sizeof(hdr));
	gzwrite(gz, extender, 4);
	const std::vector<char> plane(iPlaneBytes, 0);
	for (int z = 0; z < nz; z++)
		gzwrite(gz, plane.data(), (unsigned)plane.size());
	gzclose(gz);
	return keytest::readFile("z.nii.gz");
}

// A 20^3 float volume whose voxels are 500 times thinner along z: its
// isotropic grid is 9999 x 9999 x 20 voxels (8 GB of floats).
std::string thinSlabVolume()
{
	keytest::TempDir dir;
	writeBlobVolume("t.nii", 20);
	nifti_image *nim = nifti_image_read("t.nii", 1);
	EXPECT_TRUE(nim != 0);
	if (!nim)
		return "";
	nim->dz = nim->pixdim[3] = 0.002f;
	nifti_image_write(nim);
	nifti_image_free(nim);
	return keytest::readFile("t.nii");
}

// Volumes that the memory cannot hold (their float voxels, or their isotropic
// grid) are refused with the program's message, which says so; keyweave goes
// on without the pictures of such a volume, writes everything else exactly
// as when no volume lies beside the file, and fails the run.
TEST(BadInput, VolumesBeyondMemory)
{
	const Valid &v = valid();
	const unsigned uSeconds = 120;
	const rlim_t uAddressSpace = (rlim_t)512 << 20;
	// 640 x 512 x 512 bytes: 168 MB as stored, 671 MB as floats; 512^3
	// floats: 537 MB as stored.
	const std::string big = zeroVolumeGz(640, 512, 512, NIFTI_TYPE_UINT8),
					  bigFloat = zeroVolumeGz(512, 512, 512, NIFTI_TYPE_FLOAT32), thin = thinSlabVolume();
	ASSERT_LT(big.size(), 2u << 20);
	const std::string kMemory = " (insufficient memory)\n";
	const std::vector<File> files = {{"big.nii.gz", big}, {"thin.nii", thin}, {"v.nii", v.volume}, {"m.txt", v.matrix}};
	std::vector<File> withFloats = files;
	withFloats.push_back({"float.nii.gz", bigFloat});

	auto read = [&](const std::string &label, std::vector<std::string> args, const std::string &message,
					std::vector<std::string> absent) {
		return Case{label, files, args, 255, {message + kMemory}, absent};
	};
	const std::string kFile = "Error: could not read input file: ", kImage = "Error: could not read input image: ";
	runCases("keydrill",
			 {read("voxels", {"big.nii.gz", "o.key"}, kFile + "big.nii.gz", {"o.key"}),
			  read("isotropic grid", {"-i", "thin.nii", "o.key"}, kFile + "thin.nii", {"o.key"})},
			 uSeconds, uAddressSpace);
	runCases("keypeek",
			 {read("voxels", {"big.nii.gz", "5", "6", "7", "2", "A"}, kImage + "big.nii.gz", {}),
			  read("isotropic grid", {"thin.nii", "5", "6", "7", "2", "A"}, kImage + "thin.nii", {})},
			 uSeconds, uAddressSpace);
	runCases("volrecast",
			 {read("target", {"big.nii.gz", "v.nii", "m.txt", "o.hdr"}, kFile + "big.nii.gz", {"o.hdr", "o.img"}),
			  read("source", {"v.nii", "big.nii.gz", "m.txt", "o.hdr"}, kFile + "big.nii.gz", {"o.hdr", "o.img"}),
			  {"source of floats",
			   withFloats,
			   {"v.nii", "float.nii.gz", "m.txt", "o.hdr"},
			   255,
			   {kFile + "float.nii.gz" + kMemory},
			   {"o.hdr", "o.img"}}},
			 uSeconds, uAddressSpace);

	// An extension of 1.5 GB, really in its file, under a limit of 300 MB:
	// memory, said by the program alone (the library's reader would say
	// that it could not allocate it).
	{
		keytest::TempDir dir;
		const long long llData = 1500000384; // a float holds it, as the header's offset
		std::string head = keytest::niftiHeader({16, 16, 16}, NIFTI_TYPE_UINT8, llData);
		head[348] = 1;
		const int piExtension[2] = {1500000000, NIFTI_ECODE_COMMENT};
		head += std::string((const char *)piExtension, sizeof(piExtension));
		keytest::sparseFile("ext.nii", head, llData + 16 * 16 * 16);
		keytest::writeFile("v.nii", v.volume);
		keytest::writeFile("m.txt", v.matrix);
		const std::pair<const char *, std::vector<std::string>> runs[] = {
			{"keydrill", {"ext.nii", "o.key"}},
			{"keypeek", {"ext.nii", "5", "6", "7", "2", "A"}},
			{"volrecast", {"ext.nii", "v.nii", "m.txt", "o.hdr"}},
			{"volrecast", {"v.nii", "ext.nii", "m.txt", "o.hdr"}},
		};
		for (const auto &r : runs)
		{
			const Outcome o = runIn(dir.path(), r.first, r.second, uSeconds, (rlim_t)300 << 20);
			const std::string what = std::string(r.first) + " " + keytest::joined(r.second);
			EXPECT_TRUE(o.bExited && o.iStatus == 255) << what << o.out;
			EXPECT_NE(o.out.find("ext.nii (insufficient memory)\n"), std::string::npos) << what << o.out;
			EXPECT_EQ(keytest::libraryLine(o.out), "") << what;
		}
		EXPECT_EQ(keytest::filesHere(), std::set<std::string>({"ext.nii", "v.nii", "m.txt"}));
	}

	// keyweave: the same match with the big volume beside the second file
	// and with no volume there.
	keytest::TempDir held, none;
	for (const keytest::TempDir *d : {&held, &none})
	{
		keytest::writeFile(d->file("ref.key"), v.textKeys);
		keytest::writeFile(d->file("ref.nii"), v.volume);
		keytest::writeFile(d->file("m.key"), v.textKeys);
	}
	keytest::writeFile(held.file("m.nii.gz"), big);
	Outcome o = runIn(held.path(), "keyweave", {"ref.key", "m.key"}, uSeconds, uAddressSpace);
	Outcome oNone = runIn(none.path(), "keyweave", {"ref.key", "m.key"}, uSeconds, uAddressSpace);
	EXPECT_EQ(o.iStatus, 255) << o.out;
	EXPECT_EQ(oNone.iStatus, 1) << oNone.out;
	for (const Outcome *p : {&o, &oNone})
	{
		EXPECT_TRUE(p->bExited) << keytest::describe(*p) << "\n" << p->out;
		EXPECT_EQ(p->out.find("Sanitizer"), std::string::npos) << p->out;
		EXPECT_NE(p->out.find("m.key: inliers "), std::string::npos) << p->out;
	}
	EXPECT_NE(o.out.find("Could not hold a volume for m.key in memory: no feature images from it.\n"),
			  std::string::npos)
		<< o.out;
	for (const char *pcName : {"report.txt", "feature_count.txt", "m.key.matches.img1.txt", "m.key.matches.img2.txt",
							   "m.key.trans.txt", "m.key.trans-inverse.txt", "m.key.update.key"})
		EXPECT_EQ(keytest::readFile(held.file(pcName)), keytest::readFile(none.file(pcName))) << pcName;
	// The reference's pictures, and none of the volume that was not held.
	std::set<std::string> pictures;
	std::error_code ec;
	for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(held.path(), ec))
		if (e.path().filename().string().compare(0, 5, "feat_") == 0)
			pictures.insert(e.path().filename().string());
	EXPECT_FALSE(pictures.empty());
	for (const std::string &f : pictures)
		EXPECT_NE(f.find("_2_"), std::string::npos) << f;
}

} // namespace

// A reader that refuses pipes judges what it opened, not a look at the name
// before: the list is renamed away and a FIFO without a writer takes its
// name while the program's open of it is held (strace holds the open as it
// enters, and the swap waits for the trace to show it entered). A reader
// that looked first and then opened would wait on the FIFO until the time
// limit. So are a volume's files: the name given, a pair's image file and
// the data file a text header names.
TEST(BadInput, NameSwappedForAPipeAfterALookIsRefused)
{
	KEY_SKIP_UNDER_SANITIZERS();
	const Valid &v = valid();
	// The volume as a pair (its header's data from the image file's first
	// byte) and as a text header naming its data file.
	std::string pairHeader = v.volume.substr(0, sizeof(nifti_1_header));
	memcpy(&pairHeader[344], "ni1", 4);
	const float fNoOffset = 0.0f;
	memcpy(&pairHeader[108], &fNoOffset, sizeof(fNoOffset));
	const std::string voxels = v.volume.substr(352);
	const std::string text = keytest::textHeader("t-voxels.nia", 40, 40, 40, NIFTI_TYPE_FLOAT32);
	const std::string kPipe = "a pipe, which the toolkit does not read)\n";
	struct Case
	{
		std::string prog;
		std::vector<File> files;
		std::vector<std::string> args;
		std::string name;
		int iOpen; // which open of the name is held: volrecast's point reader opens it after the feature reader
		std::string expected;
		// A FIFO at the name, swapped for a link to /dev/zero at the held
		// open: a reader that takes pipes must still judge what it opened.
		bool bFifoToDevice = false;
	} cases[] = {
		{"keypeek", {{"v.nii", v.volume}, {"c.txt", "v.nii\t5\t5\t5\t2\tA\n"}}, {"c.txt"}, "c.txt", 1,
		 "Could not open input file: c.txt (a command file is read from a file, not a pipe)\n"},
		{"volrecast", {{"m.txt", v.matrix}, {"p.txt", "1 2 3\n"}}, {"text", "p.txt", "m.txt", "o.txt"}, "p.txt", 2,
		 "Error: could not read points from input file: p.txt (a point list is read from a file, not a pipe)\n"},
		{"keydrill", {{"v.nii", v.volume}}, {"v.nii", "o.key"}, "v.nii", 1,
		 "Error: could not read input file: v.nii (" + kPipe},
		{"keydrill", {{"p.hdr", pairHeader}, {"p.img", voxels}}, {"p.hdr", "o.key"}, "p.img", 1,
		 "Error: could not read input file: p.hdr (p.img: " + kPipe},
		{"keydrill", {{"t.nia", text}, {"t-voxels.nia", voxels}}, {"t.nia", "o.key"}, "t-voxels.nia", 1,
		 "Error: could not read input file: t.nia (t-voxels.nia: " + kPipe},
		// keypeek's feature list looks at the FIFO, then opens it to read.
		{"keypeek", {{"v.nii", v.volume}}, {"v.nii", "list.txt", "A"}, "list.txt", 2,
		 "Error: could not read/identify features in input file: list.txt\n", true},
	};
	for (const Case &c : cases)
	{
		keytest::TempDir dir;
		for (const File &f : c.files)
			keytest::writeFile(f.name, f.content);
		const std::set<std::string> inputs = keytest::filesHere();
		const std::string strTrace = dir.path() + "/.trace", strName = dir.path() + "/" + c.name;
		if (c.bFifoToDevice)
		{
			ASSERT_EQ(mkfifo(strName.c_str(), 0600), 0);
		}
		const std::string strEntered = "openat(AT_FDCWD, \"" + c.name + "\"";
		const pid_t pidSwap = fork();
		if (pidSwap == 0)
		{
			// Swaps once the trace shows the held open entered; 1 when it never does.
			for (int i = 0; i < 6000; i++, usleep(10000))
				if (keytest::countOf(keytest::readFile(strTrace), strEntered) >= c.iOpen)
				{
					if (c.bFifoToDevice)
						_exit(unlink(strName.c_str()) == 0 && symlink("/dev/zero", strName.c_str()) == 0 ? 0 : 2);
					_exit(rename(strName.c_str(), (strName + ".away").c_str()) == 0 &&
								  mkfifo(strName.c_str(), 0600) == 0
							  ? 0
							  : 2);
				}
			_exit(1);
		}
		ASSERT_GT(pidSwap, 0);
		const Outcome o = keytest::runTraced(
			dir.path(),
			{"-o", strTrace, "-P", c.name, "-e", "trace=openat", "-e",
			 "inject=openat:delay_enter=2500000:when=" + std::to_string(c.iOpen)},
			keytest::binPath(c.prog), c.args, 60);
		int st = 0;
		kill(pidSwap, SIGKILL);
		waitpid(pidSwap, &st, 0);
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.prog << ": the name was not swapped";
		EXPECT_TRUE(o.bExited) << c.prog << " " << c.name << ": signal " << o.iSignal << "\n" << o.out;
		if (!o.bExited)
			continue;
		EXPECT_EQ(o.iStatus, 255) << c.prog;
		EXPECT_NE(o.out.find(c.expected), std::string::npos) << c.prog << "\n" << o.out;
		// Nothing written: only the inputs, the swapped one beside its FIFO
		// (or the link in the FIFO's place).
		std::set<std::string> left = keytest::filesHere();
		EXPECT_EQ(left.erase(c.bFifoToDevice ? c.name : c.name + ".away"), 1u) << c.prog;
		EXPECT_EQ(left, inputs) << c.prog;
	}
}
