// The slips a user makes on a command line, through the real programs: an
// output named as an input or as another scan (a tab-completion slip, a
// link, `keydrill *.nii.gz`), a folder or a pipe where a file belongs,
// point lists as other tools write them (line ends, a byte-order mark, a
// title line) or mistyped. Each row runs in a folder of its own; its
// status, its whole message and everything in the folder afterwards are
// checked, every input byte for byte. And the test of a volume's bytes that
// judges an output, against the NIfTI library's own test of a header file,
// and the test of an image file, against the file the library reads a
// pair's voxels from.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nifti1_io.h>
#include <zlib.h>

#include "MultiScale.h"
#include "OutputKinds.h"
#include "program_roads.h"
#include "program_run.h"
#include "quiet_stdout.h"
#include "test_util.h"

namespace
{

typedef std::map<std::string, std::string> Files;
namespace roads = keytest::roads;

// What a row's folder holds besides files.
const std::string kLink = "@link:"; // a symbolic link to the name after it
const std::string kFolder = "@folder";
const std::string kFifo = "@fifo";

void make(const Files &files)
{
	for (const auto &f : files)
	{
		if (f.second.compare(0, kLink.size(), kLink) == 0)
			ASSERT_EQ(symlink(f.second.c_str() + kLink.size(), f.first.c_str()), 0) << f.first;
		else if (f.second == kFolder)
			ASSERT_EQ(mkdir(f.first.c_str(), 0755), 0) << f.first;
		else if (f.second == kFifo)
			ASSERT_EQ(mkfifo(f.first.c_str(), 0644), 0) << f.first;
		else
			keytest::writeFile(f.first, f.second);
	}
}

// Everything in the current folder, hidden names too (a temporary left
// shows): a file's bytes, a link as made, a folder or a FIFO by its mark.
Files standing()
{
	Files files;
	std::error_code ec;
	for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(".", ec))
	{
		const std::string name = e.path().filename().string();
		struct stat st;
		if (lstat(name.c_str(), &st) != 0)
			files[name] = "<gone>";
		else if (S_ISLNK(st.st_mode))
			files[name] = kLink + std::filesystem::read_symlink(name, ec).string();
		else if (S_ISDIR(st.st_mode))
			files[name] = kFolder;
		else if (S_ISFIFO(st.st_mode))
			files[name] = kFifo;
		else
			files[name] = keytest::readFile(name);
	}
	return files;
}

// The folder holds what it should, said by name (no megabytes printed).
void expectStanding(const Files &want)
{
	const Files got = standing();
	EXPECT_EQ(roads::listed(got), roads::listed(want));
	for (const auto &f : want)
		EXPECT_TRUE(got.count(f.first) && got.at(f.first) == f.second) << f.first << " is not as it should be";
}

// A row: the command line, the status and the whole standard output (or,
// after "...", how it ends), what the run writes, and files of its own.
struct Slip
{
	std::string label;
	std::vector<std::string> args;
	int iStatus;
	std::string out;
	Files written = {};
	Files extra = {};
};

void runSlips(const std::string &prog, const Files &common, const std::vector<Slip> &slips)
{
	for (const Slip &s : slips)
	{
		SCOPED_TRACE(prog + " " + keytest::joined(s.args) + "(" + s.label + ")");
		keytest::TempDir dir;
		make(roads::merged({s.extra, common}));
		Files want = standing();
		const keytest::RunResult r = keytest::runProgram(prog, s.args);
		EXPECT_EQ(r.status, s.iStatus) << r.out;
		if (s.out.compare(0, 3, "...") == 0)
			EXPECT_TRUE(r.out.size() >= s.out.size() - 3 &&
						r.out.compare(r.out.size() - (s.out.size() - 3), std::string::npos, s.out, 3) == 0)
				<< r.out;
		else
			EXPECT_EQ(r.out, s.out);
		EXPECT_EQ(r.err, "");
		for (const auto &f : s.written)
			want[f.first] = f.second;
		expectStanding(want);
	}
}

// What a run that succeeds writes, from a folder of its own: the outputs
// named.
Files outputsOf(const std::string &prog, const std::vector<std::string> &args, const Files &inputs,
				const std::vector<std::string> &outputs)
{
	keytest::TempDir dir;
	make(inputs);
	const keytest::RunResult r = keytest::runProgram(prog, args);
	EXPECT_EQ(r.status, 0) << prog << " " << keytest::joined(args) << r.out;
	Files files;
	for (const std::string &name : outputs)
		files[name] = keytest::readFile(name);
	return files;
}

// A header-and-image pair of a cube of the scan.
Files pair(const std::string &stem)
{
	keytest::TempDir dir;
	std::vector<unsigned char> voxels(24 * 24 * 24);
	for (size_t i = 0; i < voxels.size(); i++)
		voxels[i] = (unsigned char)(i * 7 % 251);
	keytest::writeNifti<unsigned char>(stem + ".hdr", NIFTI_TYPE_UINT8, 24, 24, 24, voxels.data());
	return {{stem + ".hdr", keytest::readFile(stem + ".hdr")}, {stem + ".img", keytest::readFile(stem + ".img")}};
}

// An image as nibabel writes one of the shape given (numpy's, x first),
// of as many dimensions: "20, 20" is a 2-D image, a single slice.
std::string nibabelImage(const std::string &shape)
{
	keytest::TempDir dir;
	const keytest::RunResult r = keytest::runCommand(
		"/usr/bin/python3 -c 'import nibabel, numpy; s = (" + shape +
		"); nibabel.save(nibabel.Nifti1Image(numpy.arange(numpy.prod(s), dtype=numpy.float32).reshape(s), "
		"numpy.eye(4)), \"image.nii\")'");
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	const std::string image = keytest::readFile("image.nii");
	const int iDimensions = (int)std::count(shape.begin(), shape.end(), ',') + 1;
	EXPECT_TRUE(image.size() > 40 && image[40] == iDimensions) << "nibabel's image is not of shape " << shape;
	return image;
}

// keyweave's note in place of a matrix, of a file too few of whose
// features match the reference's.
std::string notAlignedMatrix()
{
	keytest::TempDir dir;
	keytest::writeFile("r.key", keytest::roads::inputs().keys.at("r.key"));
	std::vector<Feature3DInfo> feats;
	EXPECT_EQ(msFeature3DVectorInputText(feats, "r.key", -1.0f), 0);
	feats.resize(3);
	EXPECT_EQ(msFeature3DVectorOutputText(feats, "few.key", -1.0f, 0, nullptr), 0);
	const keytest::RunResult r = keytest::runProgram("keyweave", {"r.key", "few.key"});
	EXPECT_EQ(r.status, 1) << r.out << r.err;
	const std::string note = keytest::readFile("few.key.trans-inverse.txt");
	EXPECT_EQ(note.compare(0, 15, "# not aligned: "), 0) << note;
	return note;
}

// Header-and-image pairs as nibabel writes them: an ANALYZE pair b.hdr and
// b.img, and the same compressed, g.hdr.gz and g.img.gz.
Files nibabelPairs()
{
	keytest::TempDir dir;
	const keytest::RunResult r = keytest::runCommand(
		"/usr/bin/python3 -c 'import nibabel, numpy; d = (numpy.arange(24 ** 3) % 251).astype(numpy.uint8)"
		".reshape(24, 24, 24); [nibabel.save(nibabel.AnalyzeImage(d, numpy.eye(4)), n) for n in (\"b.hdr\", "
		"\"g.hdr.gz\")]'");
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	Files files;
	for (const char *pc : {"b.hdr", "b.img", "g.hdr.gz", "g.img.gz"})
		files[pc] = keytest::readFile(pc);
	EXPECT_EQ(files.at("b.img").size(), 24u * 24 * 24) << "nibabel's pair is not as asked";
	return files;
}

// A text header and the data file it names, t-data.nia.
Files textVolume()
{
	return {{"t.nia", keytest::textHeader("t-data.nia", 16, 16, 16, NIFTI_TYPE_UINT8)},
			{"t-data.nia", std::string(16 * 16 * 16, '\x2a')}};
}

const char *const kKeydrillUsage =
	"Volumetric local feature extraction v1.1\n"
	"Usage: keydrill [options] <input image> <output features>\n"
	"  <input image>: nifti (.nii,.hdr,.nii.gz).\n"
	"  <output features>: output file with features.\n"
	" [options]\n"
	"  -w         : output feature geometry in world coordinates, NIFTI qto_xyz matrix (default is voxel units).\n"
	"  -2+        : double input image size.\n"
	"  -2-        : halve input image size.\n";

const char *const kVolrecastUsage = "Volumetric image resample v1.1\n"
									"Usage: volrecast <target image> <source image> <linear transform> <output image>\n"
									"  <target/source/output image>: nifti (.nii,.hdr).\n"
									"  <linear transform>: input text file 4x4 matrix.\n";

// "Error: the output <name> is <what>, not <kind>: it is left as it is".
std::string refused(const std::string &name, const std::string &what, const std::string &kind)
{
	return "Error: the output " + name + " is " + what + ", not " + kind + ": it is left as it is\n";
}

} // namespace

TEST(KeydrillSlips, EachSaidAndEveryFileKept)
{
	const roads::Inputs &in = roads::inputs();
	const Files common = roads::merged({pair("p"), nibabelPairs(), textVolume(),
										{{"v.nii", in.small},
										 {"w.nii.gz", in.compressed},
										 {"s.key", in.compressed},
										 {"l.key", kLink + "v.nii"},
										 {"lw.key", kLink + "w.nii.gz"},
										 {"old.key", "# keydrill 1.1\nFeatures: 0\n"},
										 {"dir", kFolder},
										 {"fifo.nii", kFifo},
										 {"slice.nii", nibabelImage("20, 20")},
										 {"flaty.nii", nibabelImage("20, 1, 20")},
										 {"flatx.nii", nibabelImage("1, 20, 20")},
										 {"y3.nii", nibabelImage("20, 3, 20")}}});
	const std::string keys = outputsOf("keydrill", {"v.nii", "o.key"}, {{"v.nii", in.small}}, {"o.key"}).at("o.key");
	const std::string kFeatures = "a feature file";
	const std::string kRead = "Error: could not read input file: ";
	auto single = [](const std::string &name) {
		return "Extracting features: " + name + "\nCould not read volume: " + name +
			   " (a single slice; keydrill needs at least two)\n";
	};
	const std::vector<Slip> slips = {
		{"an operand missing", {"v.nii"}, 255, kKeydrillUsage},
		{"an input missing", {"missing.nii", "o.key"}, 255,
		 "Extracting features: missing.nii\n" + kRead + "missing.nii\n"},
		{"a folder as input", {"dir", "o.key"}, 255,
		 "Extracting features: dir\n" + kRead + "dir (a folder, not a volume file)\n"},
		{"a pipe as input", {"fifo.nii", "o.key"}, 255,
		 "Extracting features: fifo.nii\n" + kRead + "fifo.nii (a pipe, which the toolkit does not read)\n"},
		{"a folder as output", {"v.nii", "dir"}, 255, "...\nError: could not write output file: dir\n"},
		{"the run's own input", {"v.nii", "v.nii"}, 255, refused("v.nii", "the input volume v.nii", kFeatures)},
		{"its own compressed input", {"w.nii.gz", "w.nii.gz"}, 255,
		 refused("w.nii.gz", "the input volume w.nii.gz", kFeatures)},
		{"a link to the input", {"v.nii", "l.key"}, 255, refused("l.key", "the input volume v.nii", kFeatures)},
		{"another scan", {"v.nii", "w.nii.gz"}, 255, refused("w.nii.gz", "a volume", kFeatures)},
		{"a link to another scan", {"v.nii", "lw.key"}, 255, refused("lw.key", "a volume", kFeatures)},
		{"a compressed scan under a key's name", {"v.nii", "s.key"}, 255, refused("s.key", "a volume", kFeatures)},
		{"the image file of its pair", {"p.hdr", "p.img"}, 255,
		 refused("p.img", "a file of the input volume p.hdr", kFeatures)},
		{"the header of its pair", {"p.img", "p.hdr"}, 255,
		 refused("p.hdr", "a file of the input volume p.img", kFeatures)},
		{"another pair's header", {"v.nii", "p.hdr"}, 255, refused("p.hdr", "a volume", kFeatures)},
		// Another scan's image file, which holds no header: by the pair's
		// header beside it.
		{"another scan's image file", {"v.nii", "b.img"}, 255, refused("b.img", "a volume", kFeatures)},
		{"another scan's compressed image file", {"v.nii", "g.img.gz"}, 255,
		 refused("g.img.gz", "a volume", kFeatures)},
		{"a NIfTI pair's image file", {"b.hdr", "p.img"}, 255, refused("p.img", "a volume", kFeatures)},
		{"from an image file, another image file", {"-w", "p.img", "b.img"}, 255,
		 refused("b.img", "a volume", kFeatures)},
		{"a link to another scan's image file", {"v.nii", "lb.key"}, 255, refused("lb.key", "a volume", kFeatures),
		 {}, {{"lb.key", kLink + "b.img"}}},
		{"the data file its text header names", {"t.nia", "t-data.nia"}, 255,
		 refused("t-data.nia", "a file of the input volume t.nia", kFeatures)},
		{"a single slice, as nibabel writes one", {"slice.nii", "o.key"}, 255, single("slice.nii")},
		{"a single slice across y", {"flaty.nii", "o.key"}, 255, single("flaty.nii")},
		{"a single slice across x", {"flatx.nii", "o.key"}, 255, single("flatx.nii")},
		{"a single slice once halved", {"-2-", "y3.nii", "o.key"}, 255,
		 "Extracting features: y3.nii\nCould not read volume: y3.nii (a single slice once halved (-2-); keydrill "
		 "needs at least two)\n"},
		// A threshold mistyped: the number the word begins with is shown.
		{"a decimal comma", {"-e", "30,5", "v.nii", "o.key"}, 255, "Error: invalid eigenvalue threshold 30.000000\n"},
		{"a letter for a zero", {"-e", "200O", "v.nii", "o.key"}, 255,
		 "Error: invalid eigenvalue threshold 200.000000\n"},
		// Rewritten: a file of its own kind, and the words after the
		// output, which are ignored.
		{"an earlier feature file", {"v.nii", "old.key"}, 0, "...\nDone.\n", {{"old.key", keys}}},
		{"words after the output", {"v.nii", "o.key", "w.nii.gz", "p.hdr"}, 0, "...\nDone.\n", {{"o.key", keys}}},
		// An image file's name alone is no volume: without a header beside
		// it, or beside one that is no volume's.
		{"an earlier feature file named as an image file", {"v.nii", "k.img"}, 0, "...\nDone.\n",
		 {{"k.img", keys}}, {{"k.img", "# keydrill 1.1\nFeatures: 0\n"}}},
		{"the same beside a header that is no volume's", {"v.nii", "k.img"}, 0, "...\nDone.\n", {{"k.img", keys}},
		 {{"k.img", "# keydrill 1.1\nFeatures: 0\n"}, {"k.hdr", "no header\n"}}},
	};
	runSlips("keydrill", common, slips);
}

// `keydrill *.nii.gz` in a folder of three scans: the second is the
// output, the third an ignored word; all three stay.
TEST(KeydrillSlips, ShellPatternLeavesEveryScan)
{
	keytest::TempDir dir;
	const Files scans = {{"a.nii.gz", roads::ch2Cube(60, 80, 60, 24, 1, "v.nii.gz")},
						 {"b.nii.gz", roads::ch2Cube(70, 90, 70, 24, 1, "v.nii.gz")},
						 {"c.nii.gz", roads::ch2Cube(80, 100, 80, 24, 1, "v.nii.gz")}};
	make(scans);
	const keytest::RunResult r = keytest::runCommand(keytest::shellQuote(keytest::binPath("keydrill")) + " *.nii.gz");
	EXPECT_EQ(r.status, 255);
	EXPECT_EQ(r.out, refused("b.nii.gz", "a volume", "a feature file"));
	EXPECT_EQ(r.err, "");
	expectStanding(scans);
}

TEST(VolrecastSlips, EachSaidAndEveryFileKept)
{
	const roads::Inputs &in = roads::inputs();
	const std::string matrix = "2 0 0 10\n0 2 0 0\n0 0 2 0\n0 0 0 1\n";
	const Files common = roads::merged({nibabelPairs(), {
		{"v.nii", in.small},
		{"w.nii.gz", in.compressed},
		{"m.txt", matrix},
		{"f.key", in.keys.at("r.key")},
		{"p.txt", "1 2 3\n-1.5 0 0.25\n"},
		{"o.txt", "earlier\n"},
		{"l.txt", kLink + "m.txt"},
		{"lv.txt", kLink + "v.nii"},
		{"dir", kFolder},
		{"fifo.nii", kFifo},
		// Point lists as other tools write them, and mistyped.
		{"crlf.txt", "1 2 3\r\n-1.5 0 0.25\r\n"},
		{"cr.txt", "1 2 3\r-1.5 0 0.25\r"},
		{"bom.txt", "\xEF\xBB\xBF" "1 2 3\r\n-1.5 0 0.25\r\n"},
		{"words.txt", "one two three\n"},
		{"title.txt", "x y z\n1 2 3\n"},
		{"dots.txt", "1 2 3\n1.5.5 3 4\n"},
		{"dashes.txt", "1 2 3\n1-2-3\n"},
		{"nan.txt", "1 2 3\nnan 1 1\n"},
		{"inf.txt", "1 2 3\ninf 2 3\n"},
		{"big.txt", "1 2 3\n1e39 2 3\n"},
		{"tiny.txt", "1e-50 2 3\n"},
		{"comment.txt", "# pts\n1 2 3\n"},
		{"notes.key", "# keydrill 1.1\n# no count line\n"},
		// Matrices as other tools write them, and ones that give none.
		{"bom-m.txt", "\xEF\xBB\xBF" + matrix},
		{"crlf-m.txt", "2 0 0 10\r\n0 2 0 0\r\n0 0 2 0\r\n0 0 0 1\r\n"},
		{"note.txt", notAlignedMatrix()},
		{"cut-m.txt", "2 0 0 10\n0 2 0\n"},
		{"word-m.txt", "2 0 0 10\n0 two 0 0\n0 0 2 0\n"},
		{"zero-m.txt", "2 0 0 10\n0 0 0 0\n0 0 2 0\n"},
		{"nan-m.txt", "2 0 0 10\n0 2 0 nan\n0 0 2 0\n"},
		{"big-m.txt", "1e20 0 0 10\n0 2 0 0\n0 0 2 0\n"},
		{"cut.key", "# keydrill 1.1\nFeatures: 2\n" + std::string(keytest::kFeatureTitle)},
	}});
	const std::string kMapped = "12.000000\t4.000000\t6.000000\n7.000000\t0.000000\t0.500000\n";
	const std::string mirrored =
		outputsOf("volrecast", {"text", "f.key", "m.txt", "o.key"}, {{"f.key", in.keys.at("r.key")}}, {"o.key"})
			.at("o.key");
	const std::string resampled =
		outputsOf("volrecast", {"v.nii", "w.nii.gz", "m.txt", "o.nii"},
				  {{"v.nii", in.small}, {"w.nii.gz", in.compressed}, {"m.txt", matrix}}, {"o.nii"})
			.at("o.nii");
	const std::string kText = "Resampling text files.\n";
	const std::string kList = "a point list or a feature file";
	auto matrixRefused = [&](const std::string &name, const std::string &why) {
		return kText + "Error: could not read matrix file: " + name + " (" + why + ")\n";
	};
	auto notNumber = [&](const std::string &name, int iLine) {
		return kText + "Error: could not read points from input file: " + name + " (line " + std::to_string(iLine) +
			   ": not a number)\n";
	};
	const std::vector<Slip> slips = {
		{"an operand missing", {"text", "p.txt", "m.txt"}, 255, kVolrecastUsage},
		{"an input missing", {"text", "missing.txt", "m.txt", "o.txt"}, 255,
		 kText + "Error: could not read input file: missing.txt (no such file or directory)\n"},
		{"a folder as input", {"text", "dir", "m.txt", "o.txt"}, 255,
		 kText + "Error: could not read input file: dir (is a directory)\n"},
		// A list that begins with a comment, or a file of comments, is no
		// feature file: said as the list it is taken for.
		{"a list that begins with a comment", {"text", "comment.txt", "m.txt", "o.txt"}, 255,
		 notNumber("comment.txt", 1)},
		{"comments alone", {"text", "notes.key", "m.txt", "o.txt"}, 255, notNumber("notes.key", 1)},
		// A feature file refused is said as one: its mirror reads no matrix.
		{"a feature file cut short", {"text", "cut.key", "missing.txt", "o.txt"}, 255,
		 kText + "Error: could not read feature file: cut.key (the file ends after 0 of its 2 features)\n"},
		// Matrices.
		{"a matrix missing", {"text", "p.txt", "missing.txt", "o.txt"}, 255,
		 matrixRefused("missing.txt", "no such file or directory")},
		{"a folder as matrix", {"text", "p.txt", "dir", "o.txt"}, 255, matrixRefused("dir", "is a directory")},
		{"keyweave's note of a file not aligned", {"text", "p.txt", "note.txt", "o.txt"}, 255,
		 matrixRefused("note.txt", "not aligned: no transform was estimated for few.key")},
		{"a matrix cut short", {"v.nii", "w.nii.gz", "cut-m.txt", "o.nii"}, 255,
		 "Error: could not read matrix file: cut-m.txt (the file ends after 7 of its 12 numbers)\n"},
		{"a word for a number", {"text", "p.txt", "word-m.txt", "o.txt"}, 255,
		 matrixRefused("word-m.txt", "number 6: not a number")},
		{"a column of zeros", {"text", "p.txt", "zero-m.txt", "o.txt"}, 255,
		 matrixRefused("zero-m.txt", "no transform: a rotation column of length 0")},
		{"a number that is not finite", {"text", "p.txt", "nan-m.txt", "o.txt"}, 255,
		 matrixRefused("nan-m.txt", "number 8: not a finite number")},
		{"a scale too large", {"text", "p.txt", "big-m.txt", "o.txt"}, 255,
		 matrixRefused("big-m.txt", "no transform: a scale too large for a float")},
		{"a matrix with a byte-order mark", {"text", "p.txt", "bom-m.txt", "o.txt"}, 0, kText, {{"o.txt", kMapped}}},
		{"a matrix of CRLF line ends", {"text", "p.txt", "crlf-m.txt", "o.txt"}, 0, kText, {{"o.txt", kMapped}}},
		{"a volume through a matrix with a mark", {"v.nii", "w.nii.gz", "bom-m.txt", "o.nii"}, 0, "",
		 {{"o.nii", resampled}}},
		{"a pipe as target", {"fifo.nii", "v.nii", "m.txt", "o.nii"}, 255,
		 "Error: could not read input file: fifo.nii (a pipe, which the toolkit does not read)\n"},
		{"a list over its matrix", {"text", "p.txt", "m.txt", "m.txt"}, 255,
		 kText + refused("m.txt", "the input matrix m.txt", kList)},
		{"a list over a link to its matrix", {"text", "p.txt", "m.txt", "l.txt"}, 255,
		 kText + refused("l.txt", "the input matrix m.txt", kList)},
		{"a mirrored file over its matrix", {"text", "f.key", "m.txt", "m.txt"}, 255,
		 kText + refused("m.txt", "the input matrix m.txt", kList)},
		{"a list over a volume", {"text", "p.txt", "m.txt", "v.nii"}, 255, kText + refused("v.nii", "a volume", kList)},
		{"a list over a link to a volume", {"text", "p.txt", "m.txt", "lv.txt"}, 255,
		 kText + refused("lv.txt", "a volume", kList)},
		{"a volume in text mode, over itself", {"text", "w.nii.gz", "m.txt", "w.nii.gz"}, 255,
		 kText + refused("w.nii.gz", "a volume", kList)},
		{"a list over a scan's image file", {"text", "p.txt", "m.txt", "b.img"}, 255,
		 kText + refused("b.img", "a volume", kList)},
		{"a list over a scan's compressed image file", {"text", "p.txt", "m.txt", "g.img.gz"}, 255,
		 kText + refused("g.img.gz", "a volume", kList)},
		{"a volume over its matrix", {"v.nii", "v.nii", "m.txt", "m.txt"}, 255,
		 refused("m.txt", "the input matrix m.txt", "a volume")},
		{"a picture over a volume", {"v.nii", "v.nii", "m.txt", "o.pgm"}, 255,
		 refused("o.pgm_x016_y016_z016.pgm", "a volume", "a picture"), {}, {{"o.pgm_x016_y016_z016.pgm", in.small}}},
		// Rewritten in place, one kind over itself.
		{"a list over itself", {"text", "p.txt", "m.txt", "p.txt"}, 0, kText, {{"p.txt", kMapped}}},
		{"a feature file mirrored over itself", {"text", "f.key", "m.txt", "f.key"}, 0, kText, {{"f.key", mirrored}}},
		{"a volume over its target", {"v.nii", "w.nii.gz", "m.txt", "v.nii"}, 0, "", {{"v.nii", resampled}}},
		{"a list over a list named as an image file", {"text", "p.txt", "m.txt", "k.img"}, 0, kText,
		 {{"k.img", kMapped}}, {{"k.img", "earlier\n"}}},
		// Point lists.
		{"CRLF line ends", {"text", "crlf.txt", "m.txt", "o.txt"}, 0, kText, {{"o.txt", kMapped}}},
		{"CR line ends", {"text", "cr.txt", "m.txt", "o.txt"}, 0, kText, {{"o.txt", kMapped}}},
		{"a byte-order mark", {"text", "bom.txt", "m.txt", "o.txt"}, 0, kText, {{"o.txt", kMapped}}},
		{"words", {"text", "words.txt", "m.txt", "o.txt"}, 255, notNumber("words.txt", 1)},
		{"a title line", {"text", "title.txt", "m.txt", "o.txt"}, 255, notNumber("title.txt", 1)},
		{"1.5.5", {"text", "dots.txt", "m.txt", "o.txt"}, 255, notNumber("dots.txt", 2)},
		{"1-2-3", {"text", "dashes.txt", "m.txt", "o.txt"}, 255, notNumber("dashes.txt", 2)},
		{"nan", {"text", "nan.txt", "m.txt", "o.txt"}, 255, notNumber("nan.txt", 2)},
		{"inf", {"text", "inf.txt", "m.txt", "o.txt"}, 255, notNumber("inf.txt", 2)},
		{"1e39, past a float", {"text", "big.txt", "m.txt", "o.txt"}, 255, notNumber("big.txt", 2)},
		// Below a float: the 0 "%f" makes of it.
		{"1e-50", {"text", "tiny.txt", "m.txt", "o.txt"}, 0, kText, {{"o.txt", "10.000000\t4.000000\t6.000000\n"}}},
	};
	runSlips("volrecast", common, slips);
}

// keyweave's outputs named after a feature file, and its two reports: none
// replaces an input of another kind (named, or through a link) or a volume;
// nothing is written, report.txt included.
TEST(KeyweaveSlips, OutputsNamedAfterInputsNeverReplaceAnotherKind)
{
	const roads::Inputs &in = roads::inputs();
	const Files common = {{"r.key", in.keys.at("r.key")},
						  {"m1.key", in.keys.at("m1.key")},
						  {"m1.key.trans.txt", in.keys.at("m2.key")}};
	std::vector<Slip> slips = {
		{"a matrix over an input", {"r.key", "m1.key", "m1.key.trans.txt"}, 255,
		 refused("m1.key.trans.txt", "the input feature file m1.key.trans.txt", "a matrix")},
		{"the same after options", {"-e", "-r-", "r.key", "m1.key", "m1.key.trans.txt"}, 255,
		 refused("m1.key.trans.txt", "the input feature file m1.key.trans.txt", "a matrix")},
		{"a match list over a link to an input", {"r.key", "m1.key"}, 255,
		 refused("m1.key.matches.img2.txt", "the input feature file r.key", "a match list"), {},
		 {{"m1.key.matches.img2.txt", kLink + "r.key"}}},
		{"mapped features over a volume", {"r.key", "m1.key"}, 255,
		 refused("m1.key.update.key", "a volume", "a feature file"), {}, {{"m1.key.update.key", in.compressed}}},
		{"an input named report.txt", {"r.key", "report.txt"}, 255,
		 refused("report.txt", "the input feature file report.txt", "a report"), {},
		 {{"report.txt", in.keys.at("m1.key")}}},
		{"an input named feature_count.txt", {"r.key", "feature_count.txt"}, 255,
		 refused("feature_count.txt", "the input feature file feature_count.txt", "a report"), {},
		 {{"feature_count.txt", in.keys.at("m1.key")}}},
		{"report.txt a link to an input", {"r.key", "m1.key"}, 255,
		 refused("report.txt", "the input feature file m1.key", "a report"), {}, {{"report.txt", kLink + "m1.key"}}},
	};
	// Each output of another kind than its inputs, as a link to one.
	for (const auto &output : {std::make_pair(".matches.img1.txt", "a match list"),
							   std::make_pair(".matches.img2.txt", "a match list"),
							   std::make_pair(".trans.txt", "a matrix"), std::make_pair(".trans-inverse.txt", "a matrix")})
	{
		const std::string name = std::string("m2.key") + output.first;
		slips.push_back({"a link to an input at " + name, {"r.key", "m2.key"}, 255,
						 refused(name, "the input feature file r.key", output.second), {},
						 {{"m2.key", in.keys.at("m2.key")}, {name, kLink + "r.key"}}});
	}
	runSlips("keyweave", common, slips);
}

namespace
{

void writeGzip(const std::string &name, const std::string &content)
{
	gzFile f = gzopen(name.c_str(), "wb");
	ASSERT_TRUE(f);
	ASSERT_EQ(gzwrite(f, content.data(), (unsigned)content.size()), (int)content.size());
	ASSERT_EQ(gzclose(f), Z_OK);
}

bool judged(const std::string &name)
{
	const int fd = open(name.c_str(), O_RDONLY);
	EXPECT_GE(fd, 0) << name;
	const bool b = fd >= 0 && outputkinds::holdsVolumeHeader(fd);
	if (fd >= 0)
		close(fd);
	return b;
}

} // namespace

// An output's volume is judged by the bytes the NIfTI library's test of a
// header file (is_nifti_file) judges, plain and compressed, whatever the
// name: on files the library writes itself, in the other byte order, and
// on headers and near-headers made here; besides, a NIfTI-2 and a text
// header, which the bridge reads as volumes and the library's test does not.
TEST(OutputKinds, VolumeHeaderJudgedAsTheLibraryJudgesOne)
{
	keytest::TempDir dir;
	std::vector<unsigned char> voxels(4 * 3 * 2, 7);
	Files cases;
	for (const char *pc : {"w.nii", "w.hdr", "w.nii.gz", "w.hdr.gz"})
	{
		keytest::writeNifti<unsigned char>(pc, NIFTI_TYPE_UINT8, 4, 3, 2, voxels.data());
		cases[std::string("written ") + pc] = keytest::readFile(pc);
	}
	// What the compressed ones hold once inflated.
	const std::string single = cases["written w.nii"];
	nifti_1_header hdr;
	memcpy(&hdr, single.data(), sizeof(hdr));
	nifti_1_header swapped = hdr;
	swap_nifti_header(&swapped, 1);
	auto bytes = [](const nifti_1_header &h) { return std::string((const char *)&h, sizeof(h)); };
	nifti_1_header analyze = hdr, noMagic = hdr, otherMagic = hdr, zeroSize = hdr;
	memset(analyze.magic, 0, 4);
	memcpy(noMagic.magic, "nx1", 4);
	memcpy(otherMagic.magic, "ni9", 4);
	zeroSize.sizeof_hdr = 0;
	nifti_1_header analyzeSwapped = analyze;
	swap_nifti_header(&analyzeSwapped, 0);
	noMagic.sizeof_hdr = 0;
	cases["swapped"] = bytes(swapped) + single.substr(sizeof(hdr));
	cases["ANALYZE"] = bytes(analyze);
	cases["ANALYZE swapped"] = bytes(analyzeSwapped);
	cases["magic only"] = bytes(zeroSize);
	cases["another version"] = bytes(otherMagic);
	cases["no magic, no size"] = bytes(noMagic);
	cases["cut header"] = single.substr(0, 347);
	cases["a size alone"] = single.substr(0, 4);
	cases["zeros"] = std::string(348, '\0');
	cases["empty"] = "";
	cases["feature file"] = "# keydrill 1.1\nFeatures: 1\n" + std::string(keytest::kFeatureTitle) + std::string(400, '1');
	cases["point list"] = "1 2 3\n";
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.first);
		if (c.first.find(".gz") != std::string::npos)
		{
			// The library's test takes a compressed file by its name; the
			// check by its bytes, under any name.
			keytest::writeFile("c.nii.gz", c.second);
			keytest::writeFile("c.key", c.second);
			const bool bLibrary = is_nifti_file("c.nii.gz") >= 0;
			EXPECT_TRUE(bLibrary);
			EXPECT_EQ(judged("c.nii.gz"), bLibrary);
			EXPECT_EQ(judged("c.key"), bLibrary);
			continue;
		}
		keytest::writeFile("c.nii", c.second);
		writeGzip("c.nii.gz", c.second);
		writeGzip("c.key", c.second);
		const bool bLibrary = is_nifti_file("c.nii") >= 0;
		EXPECT_EQ(is_nifti_file("c.nii.gz") >= 0, bLibrary);
		EXPECT_EQ(judged("c.nii"), bLibrary);
		EXPECT_EQ(judged("c.nii.gz"), bLibrary);
		EXPECT_EQ(judged("c.key"), bLibrary);
	}
	EXPECT_TRUE(judged("w.hdr"));
	EXPECT_FALSE(judged("w.img"));

	// NIfTI-2, in either byte order, and a text header; not one cut short
	// of its word.
	std::string nifti2(540, '\0');
	int iSize = 540;
	memcpy(&nifti2[0], &iSize, 4);
	memcpy(&nifti2[4], "n+2\0\r\n\032\n", 8);
	std::string nifti2Swapped = nifti2;
	nifti_swap_4bytes(1, &iSize);
	memcpy(&nifti2Swapped[0], &iSize, 4);
	memcpy(&nifti2Swapped[4], "ni2", 4);
	const std::string text = keytest::textHeader("t.raw", 2, 2, 2, NIFTI_TYPE_UINT8);
	for (const std::string &s : {nifti2, nifti2Swapped, text})
	{
		keytest::writeFile("c.nii", s);
		writeGzip("c.key", s);
		EXPECT_EQ(is_nifti_file("c.nii"), -1) << s.substr(0, 12);
		EXPECT_TRUE(judged("c.nii")) << s.substr(0, 12);
		EXPECT_TRUE(judged("c.key")) << s.substr(0, 12);
	}
	keytest::writeFile("c.nii", "<nifti_imag");
	EXPECT_FALSE(judged("c.nii"));
}

namespace
{

// Whether the two names lead to one file.
bool sameFile(const std::string &a, const std::string &b)
{
	struct stat sa, sb;
	return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

// A file that holds no header is a volume where the NIfTI library, reading
// the volume at its name, takes it for the voxels of the header it finds
// beside it: the rule refuses a feature file over it exactly then, on
// pairs the library and nibabel write, compressed or not apart, in
// capitals, and beside headers of another form or none.
TEST(OutputKinds, ImageFileJudgedAsTheLibraryReadsOne)
{
	Files made = roads::merged({pair("p"), nibabelPairs()});
	{
		keytest::TempDir dir;
		std::vector<unsigned char> voxels(24 * 24 * 24, 5);
		keytest::writeNifti<unsigned char>("s.nii", NIFTI_TYPE_UINT8, 24, 24, 24, voxels.data());
		made["s.nii"] = keytest::readFile("s.nii");
	}
	const std::string &analyze = made.at("b.hdr"), &nifti = made.at("p.hdr"), &img = made.at("p.img"),
					  &gzHeader = made.at("g.hdr.gz"), &gzImage = made.at("g.img.gz"), &single = made.at("s.nii");
	const Files both = {{"x.hdr", analyze}, {"x.img", img}, {"x.img.gz", gzImage}};
	struct Case
	{
		std::string label;
		Files files;
		std::string output;
		bool bImage; // what the library does with it
	};
	const std::vector<Case> cases = {
		{"an ANALYZE pair", {{"x.hdr", analyze}, {"x.img", img}}, "x.img", true},
		{"a NIfTI pair", {{"x.hdr", nifti}, {"x.img", img}}, "x.img", true},
		{"a compressed pair", {{"x.hdr.gz", gzHeader}, {"x.img.gz", gzImage}}, "x.img.gz", true},
		{"a plain header, its image compressed", {{"x.hdr", analyze}, {"x.img.gz", gzImage}}, "x.img.gz", true},
		{"a compressed header, its image plain", {{"x.hdr.gz", gzHeader}, {"x.img", img}}, "x.img", true},
		{"both image files: the plain one", both, "x.img", true},
		{"both image files: the compressed one", both, "x.img.gz", false},
		{"in capitals", {{"X.HDR", analyze}, {"X.IMG", img}}, "X.IMG", true},
		{"a header in capitals, its image not", {{"X.HDR", analyze}, {"X.img", img}}, "X.img", false},
		{"an image file in mixed case", {{"x.hdr", analyze}, {"x.Img", img}}, "x.Img", false},
		// The library takes a file's form from its name: a pair's header
		// named .nii for a single file, a single file named .hdr for a
		// pair's header.
		{"a pair's header named .nii", {{"x.nii", nifti}, {"x.img", img}}, "x.img", false},
		{"a single file named .hdr", {{"x.hdr", single}, {"x.img", img}}, "x.img", true},
		{"beside a header that is none", {{"x.hdr", "no header\n"}, {"x.img", img}}, "x.img", false},
		{"alone", {{"x.img", img}}, "x.img", false},
	};
	nifti_set_debug_level(0);
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.label);
		keytest::TempDir dir;
		make(c.files);
		// The file the library's loader reads the voxels from.
		nifti_image *nim = nifti_image_read(c.output.c_str(), 0);
		char *pcData = nim && nim->iname ? nifti_findimgname(nim->iname, nim->nifti_type) : nullptr;
		const bool bLibrary = pcData && sameFile(pcData, c.output);
		free(pcData);
		if (nim)
			nifti_image_free(nim);
		EXPECT_EQ(bLibrary, c.bImage);
		bool bRefused;
		{
			keytest::QuietStdout quiet;
			bRefused = !outputkinds::mayWrite(c.output.c_str(), outputkinds::Kind::kFeatures, {});
		}
		EXPECT_EQ(bRefused, bLibrary);
		expectStanding(c.files);
	}
}
