// Volumes read as their headers say, or refused: the volumes of
// volume_headers.h (damaged files, data offsets the NIfTI library cannot
// hold, voxel counts past a 32-bit size_t in files that hold the wrapped
// count, voxel types that cannot be read, NIfTI-2 files, pipes and devices
// at their names) are refused by the bridge's readers and by every program
// that reads volumes, with the program's own read message, the reason in
// its words and the failure status, never read from elsewhere; neither
// they nor names tried and not found cost a message of the library's.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FeatureIOnifti.h"
#include "keyweave_features.h"
#include "program_run.h"
#include "test_util.h"
#include "volume_headers.h"

namespace
{

using keytest::Outcome;
using keytest::headers::Damaged;

const char *const kIdentity = "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";

Outcome run(const std::string &prog, const std::vector<std::string> &args)
{
	return keytest::runIn(".", keytest::binPath(prog), args, keytest::RunLimits());
}

bool holdsLibraryLine(const std::string &out) { return !keytest::libraryLine(out).empty(); }

// Ends the test process (SIGALRM) where it waits longer than uSeconds, and
// is put off again as the scope ends.
struct Alarm
{
	explicit Alarm(unsigned uSeconds) { alarm(uSeconds); }
	~Alarm() { alarm(0); }
};

void writeKeys(const std::string &name, const std::vector<Feature3DInfo> &v)
{
	ASSERT_EQ(msFeature3DVectorOutputText(v, name.c_str(), -1, 0, 0), 0) << name;
}

// The feature pictures in the current folder of one side of the matches:
// "_2_" the reference's, "_3_" the matched file's.
std::set<std::string> pictures(const char *pcSide)
{
	std::set<std::string> names;
	for (const std::string &f : keytest::filesHere())
		if (f.compare(0, 5, "feat_") == 0 && f.find(pcSide) != std::string::npos)
			names.insert(f);
	return names;
}

} // namespace

// Every reader gives each volume's own result, and takes nothing for a
// volume (the sharing readers hand back the header of one without voxel
// data, and no data); a pipe is never opened, which would wait here for a
// writer (the alarm ends a test that waits). Data just short of 2 GiB into
// a file is read where the header says, and a whole text header's data
// after its text.
TEST(VolumeHeaders, DamagedRefusedByTheBridge)
{
	keytest::TempDir dir;
	const Alarm alarmed(120);
	for (const Damaged &d : keytest::headers::damagedVolumes())
	{
		FEATUREIO fio;
		fioZero(fio);
		EXPECT_EQ(fioReadNifti(fio, d.name.c_str(), 0, 0, (nifti_image *)nullptr), d.iResult) << d.name << ": " << d.what;
		EXPECT_EQ(fio.pfVectors, nullptr) << d.name;
		for (const bool bIsotropic : {false, true})
		{
			nifti_image *image = nullptr;
			EXPECT_EQ(bIsotropic ? fioReadNifti(fio, d.name.c_str(), 1, 0, &image) : fioReadNifti(fio, d.name.c_str(), &image),
					  d.iResult)
				<< d.name;
			if (d.iResult == FIO_NIFTI_NO_DATA)
			{
				EXPECT_TRUE(image && !image->data) << d.name;
			}
			else
				EXPECT_EQ(image, nullptr) << d.name;
			if (image)
				nifti_image_free(image);
		}
	}
	const long long llNear = (1LL << 31) - 4096;
	keytest::headers::placed("near.nii", keytest::niftiHeader({16, 16, 16}, NIFTI_TYPE_UINT8, llNear), llNear,
							 std::string(4096, '\x5b'));
	FEATUREIO fio;
	ASSERT_EQ(fioReadNifti(fio, "near.nii", 0, 0, (nifti_image *)nullptr), FIO_NIFTI_OK);
	EXPECT_EQ(fio.pfVectors[0], 91.0f);
	EXPECT_EQ(fio.pfVectors[4095], 91.0f);
	fioDelete(fio);
	std::vector<short> ramp(16 * 16 * 16);
	for (size_t i = 0; i < ramp.size(); i++)
		ramp[i] = (short)i;
	keytest::writeNifti<short>("whole.nia", NIFTI_TYPE_INT16, 16, 16, 16, ramp.data());
	ASSERT_EQ(fioReadNifti(fio, "whole.nia", 0, 0, (nifti_image *)nullptr), FIO_NIFTI_OK);
	EXPECT_EQ(fio.pfVectors[0], 0.0f);
	EXPECT_EQ(fio.pfVectors[4095], 4095.0f);
	fioDelete(fio);
}

// A text header's data is read from the end of its file whatever the
// file's size, where an int would hold it wrapped or negative, and where
// the text is its file's own.
TEST(VolumeHeaders, TextHeaderDataFarIntoItsFileReadFromItsEnd)
{
	keytest::TempDir dir;
	keytest::headers::expectFarTextDataRead(run);
}

// Volumes the bridge once read otherwise than the library or not at all
// (text headers with an extension or with counts of them that no list
// stands behind, a size past ndim, pairs compressed apart, 160,000
// extensions), read by volrecast as the library reads them.
TEST(VolumeHeaders, ReadAsTheLibraryReadsThem)
{
	keytest::TempDir dir;
	keytest::headers::expectEachRead(run);
}

// Each volume through keydrill, volrecast as target and as source, and
// keypeek: the program's read message with the reason and nothing else,
// the failure status, no output file; under a limit on memory of 2 GiB (as
// cluster schedulers set) as without one, so that what a header claims is
// never taken for memory running short.
TEST(VolumeHeaders, DamagedRefusedWithTheirReason)
{
	keytest::TempDir dir;
	keytest::RunLimits limited;
	limited.uAddressSpace = (rlim_t)2 << 30;
	for (const keytest::RunLimits &limits : {keytest::RunLimits(), limited})
		keytest::headers::expectEachRefused("", [&](const std::string &prog, const std::vector<std::string> &args) {
			return keytest::runIn(".", keytest::binPath(prog), args, limits);
		});
}

// keyweave matching a feature file named after each volume to a reference
// whose volume lies beside it: the run is the one where no other volume
// lies there, each line for a volume found and refused followed by its
// reason, and it fails; the reference's pictures are painted, none of the
// others.
TEST(VolumeHeaders, KeyweaveSaysWhyItPaintsNoPictures)
{
	keytest::TempDir dir;
	const std::vector<Damaged> damaged = keytest::headers::damagedVolumes();
	const std::vector<Feature3DInfo> features = kwtest::grid(6, 8);
	ASSERT_EQ(mkdir("keys", 0755), 0);
	const std::string volume = keytest::readFile("/usr/lib/python3/dist-packages/nibabel/tests/data/anatomical.nii");
	ASSERT_FALSE(volume.empty());
	keytest::writeFile("ref.nii", volume);
	keytest::writeFile("keys/ref.nii", volume);
	std::vector<std::string> args = {"ref.key"};
	for (const Damaged &d : damaged)
		if (std::find(args.begin(), args.end(), keytest::headers::keyFor(d)) == args.end())
			args.push_back(keytest::headers::keyFor(d));
	for (const std::string &key : args)
	{
		writeKeys(key, features);
		writeKeys("keys/" + key, features);
	}
	const Outcome without = keytest::runIn("keys", keytest::binPath("keyweave"), args, keytest::RunLimits());
	ASSERT_TRUE(without.bExited && without.iStatus == 1) << keytest::describe(without) << "\n" << without.out;
	for (size_t i = 1; i < args.size(); i++)
		ASSERT_NE(without.out.find(args[i] + ": inliers 6\t"), std::string::npos) << args[i] << without.out;
	std::string expected = without.out;
	for (const Damaged &d : damaged)
	{
		const std::string line = keytest::headers::keyweaveSays(d, false);
		const size_t p = expected.find(line);
		ASSERT_NE(p, std::string::npos) << line << without.out;
		expected.replace(p, line.size(), keytest::headers::keyweaveSays(d));
	}
	ASSERT_TRUE(std::any_of(damaged.begin(), damaged.end(), keytest::headers::keyweaveFinds));
	const Outcome o = run("keyweave", args);
	EXPECT_TRUE(o.bExited && o.iStatus == 255) << keytest::describe(o) << "\n" << o.out;
	EXPECT_EQ(o.out, expected);
	EXPECT_FALSE(holdsLibraryLine(o.out)) << o.out;
	EXPECT_EQ(pictures("_2_").size(), features.size());
	EXPECT_EQ(pictures("_3_"), std::set<std::string>());
}

// What keyweave finds beside a feature file decides its status alone: a
// folder at a volume's name is a volume found and refused, and fails the
// run as a pipe there does; a link to nothing is no volume, and the run
// succeeds without its pictures.
TEST(VolumeHeaders, KeyweaveCountsAFolderAsAVolumeRefused)
{
	keytest::TempDir dir;
	const std::vector<Feature3DInfo> features = kwtest::grid(6, 8);
	writeKeys("ref.key", features);
	writeKeys("a.key", features);
	const struct
	{
		const char *what;
		std::function<void()> make;
		int iStatus;
		std::string said;
	} runs[] = {{"a folder", [] { ASSERT_EQ(mkdir("a.nii", 0755), 0); }, 255, " (a.nii: a folder, not a volume file)"},
				{"a pipe", [] { ASSERT_EQ(mkfifo("a.nii", 0644), 0); }, 255,
				 " (a.nii: a pipe, which the toolkit does not read)"},
				{"a link to nothing", [] { ASSERT_EQ(symlink("gone.nii", "a.nii"), 0); }, 1, ""}};
	for (const auto &r : runs)
	{
		std::filesystem::remove("a.nii");
		r.make();
		const Outcome o = run("keyweave", {"ref.key", "a.key"});
		EXPECT_TRUE(o.bExited && o.iStatus == r.iStatus) << r.what << keytest::describe(o) << "\n" << o.out;
		EXPECT_NE(o.out.find("Could not read a volume for a.key (a.hdr, a.nii, a.nii.gz): no feature images from it." +
							 r.said + "\n"),
				  std::string::npos)
			<< r.what << o.out;
		EXPECT_FALSE(holdsLibraryLine(o.out)) << r.what << o.out;
	}
}

// Names tried and not found are the programs' to report: keyweave's volumes
// not beside its feature files, keypeek's volume under each name it tries,
// a missing input of keydrill and volrecast; and an output name whose
// extension the library refuses for its mixed case.
TEST(VolumeHeaders, NamesNotFoundCostNoLibraryMessage)
{
	keytest::TempDir dir;
	const std::vector<Feature3DInfo> features = kwtest::grid(6, 8);
	writeKeys("a.key", features);
	writeKeys("b.key", features);
	keytest::writeFile("m.txt", kIdentity);
	const std::vector<unsigned char> voxels(16 * 16 * 16, 7);
	keytest::writeNifti<unsigned char>("good.nii", NIFTI_TYPE_UINT8, 16, 16, 16, voxels.data());
	struct Run
	{
		const char *prog;
		std::vector<std::string> args;
		std::string message;
	};
	const Run runs[] = {
		{"keyweave", {"a.key", "b.key"}, "Could not read a volume for b.key (b.hdr, b.nii, b.nii.gz): no feature images from it.\n"},
		{"keypeek", {"none.img", "8", "8", "8", "2", "A"}, "Reading image: none.img .. .hdr .. .nii .. Error: could not read input image: none.img\n"},
		{"keypeek", {"none", "8", "8", "8", "2", "A"}, "Error: could not read input image: none\n"},
		{"keydrill", {"none.nii.gz", "o.key"}, "Error: could not read input file: none.nii.gz\n"},
		{"keydrill", {".nii", "o.key"}, "Error: could not read input file: .nii\n"},
		{"keydrill", {"/dev/null", "o.key"},
		 "Error: could not read input file: /dev/null (a device, which the toolkit does not read)\n"},
		{"volrecast", {"none.hdr", "none.img", "m.txt", "o.nii"}, "Error: could not read input file: none.hdr\n"},
		{"volrecast", {"good.nii", "good.nii", "m.txt", "o.Nii"},
		 "Error: a volume is written to a name ending in .nii, .nii.gz, .hdr, .img, .hdr.gz or .img.gz (or the same in "
		 "capitals): o.Nii\nError: could not write output file: o.Nii\n"},
	};
	for (const Run &r : runs)
	{
		const Outcome o = run(r.prog, r.args);
		const std::string what = std::string(r.prog) + " " + keytest::joined(r.args);
		EXPECT_TRUE(o.bExited) << what << keytest::describe(o) << "\n" << o.out;
		EXPECT_NE(o.out.find(r.message), std::string::npos) << what << o.out;
		EXPECT_FALSE(holdsLibraryLine(o.out)) << what << o.out;
	}
}


// Standard input named as a volume, as a script would pipe a scan in: the
// pipe is refused for what it is, never waited on, as at any other name.
TEST(VolumeHeaders, StandardInputAsAVolumeSaidToBeAPipe)
{
	keytest::TempDir dir;
	keytest::writeFile("m.txt", kIdentity);
	const std::string kPipe = " (a pipe, which the toolkit does not read)\n";
	const struct
	{
		const char *prog, *args, *out;
	} runs[] = {{"keydrill", " /dev/stdin o.key", "Extracting features: /dev/stdin\n"},
				{"volrecast", " /dev/stdin /dev/stdin m.txt o.nii", ""}};
	for (const auto &r : runs)
	{
		const keytest::RunResult o =
			keytest::runCommand("printf 'no scan' | " + keytest::shellQuote(keytest::binPath(r.prog)) + r.args);
		EXPECT_EQ(o.status, 255) << r.prog << o.out << o.err;
		EXPECT_EQ(o.out, r.out + std::string("Error: could not read input file: /dev/stdin") + kPipe) << r.prog;
		EXPECT_EQ(o.err, "") << r.prog;
		EXPECT_EQ(keytest::filesHere(), std::set<std::string>{"m.txt"}) << r.prog;
	}
}

// Images of two and of one dimension as the NIfTI library writes them (its
// sizes past ndim 0, which it counts as 1, and their voxel sizes 0), the
// first of voxels twice as high as wide: keypeek, which resamples to
// isotropic voxels, paints the picture it paints for the same voxels whose
// header gives those sizes and voxel sizes as 1, and keydrill refuses them
// for their single slice.
TEST(VolumeHeaders, ImagesOfTwoAndOneDimensionsRead)
{
	keytest::TempDir dir;
	for (const std::vector<int> &sizes : {std::vector<int>{40, 30}, std::vector<int>{24}})
	{
		nifti_image *nim = keytest::headers::flatImage(sizes, NIFTI_TYPE_UINT8);
		ASSERT_NE(nim, nullptr);
		if (sizes.size() == 2)
			nim->dy = nim->pixdim[2] = 2.0f;
		const int iDims = (int)sizes.size();
		const std::string stem = "lib" + std::to_string(iDims) + "d";
		ASSERT_EQ(nifti_set_filenames(nim, (stem + ".nii").c_str(), 0, 1), 0);
		nifti_image_write(nim);
		nifti_image_free(nim);
		std::string ones = keytest::readFile(stem + ".nii");
		ASSERT_GE(ones.size(), 352u);
		for (int i = iDims + 1; i <= 7; i++)
		{
			const short iOne = 1;
			const float fOne = 1.0f;
			memcpy(&ones[40 + 2 * i], &iOne, sizeof(iOne));
			memcpy(&ones[76 + 4 * i], &fOne, sizeof(fOne));
		}
		keytest::writeFile(stem + "-ones.nii", ones);

		std::string pictures[2];
		for (int k = 0; k < 2; k++)
		{
			const std::string name = stem + (k ? "-ones.nii" : ".nii");
			const Outcome o = run("keypeek", {name, "10", "0", "0", "2", "P"});
			EXPECT_TRUE(o.bExited && o.iStatus == 0) << name << keytest::describe(o) << "\n" << o.out;
			EXPECT_NE(o.out.find("Reading image: " + name + " .. done.\n"), std::string::npos) << name << o.out;
			std::set<std::string> painted;
			for (const std::string &f : keytest::filesHere())
				if (f.compare(0, 2, "P.") == 0)
					painted.insert(f);
			ASSERT_EQ(painted.size(), 1u) << name << o.out;
			pictures[k] = keytest::readFile(*painted.begin());
			EXPECT_GT(pictures[k].size(), 15u) << name;
			unlink(painted.begin()->c_str());
		}
		EXPECT_TRUE(pictures[0] == pictures[1]) << stem << ": keypeek paints it otherwise";

		const Outcome o = run("keydrill", {stem + ".nii", "o.key"});
		EXPECT_TRUE(o.bExited && o.iStatus == 255) << stem << keytest::describe(o) << "\n" << o.out;
		EXPECT_EQ(o.out, "Extracting features: " + stem + ".nii\nCould not read volume: " + stem +
							 ".nii (a single slice; keydrill needs at least two)\n");
		EXPECT_FALSE(keytest::fileExists("o.key")) << stem;
	}
}
