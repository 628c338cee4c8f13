/*
 * Runs keydrill end to end on small synthetic volumes and on one real scan, then checks its
 * status, messages, feature files and slice picture. blobValues computes the voxels,
 * writeBlobVolume stores them as NIfTI with a chosen voxel size and offset, and the output is read
 * back through lines and readFeatures. Tests use short relative file names and rely on a TempDir
 * of their own to keep them apart. Where exact features matter, one run is compared with another
 * instead of with stored numbers.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FeatureBinary.h"
#include "MultiScale.h"
#include "program_run.h"
#include "test_util.h"

#include <nifti1_io.h>

namespace
{

// A few Gaussian blobs over a floor of 10, x fastest.
std::vector<float> blobValues(int nx, int ny, int nz)
{
	// The cast comes first so that the product is computed in size_t and cannot overflow int.
	std::vector<float> v((size_t)nx * ny * nz);
	// Centre as fractions of the grid, then the width in voxels. In a 40-cube the first blob sits
	// at 12, 12, 16 with a sigma of 3; a smaller grid moves the centres closer together but leaves
	// the widths alone.
	const float blobs[][4] = {{0.3f, 0.3f, 0.4f, 3.0f}, {0.7f, 0.6f, 0.5f, 2.5f}, {0.4f, 0.7f, 0.6f, 3.5f}};
	for (int z = 0; z < nz; z++)
		for (int y = 0; y < ny; y++)
			for (int x = 0; x < nx; x++)
			{
				float f = 10.0f;
				for (const auto &b : blobs)
				{
					// The half puts the sample at the voxel's centre: with nx = 40 and a centre at
					// 12, voxel 11 lies 0.5 below it and voxel 12 lies 0.5 above.
					float ux = (x + 0.5f - b[0] * nx), uy = (y + 0.5f - b[1] * ny), uz = (z + 0.5f - b[2] * nz);
					// Unequal weights squeeze the blobs along x and stretch them along z, so the
					// three axes are not interchangeable.
					float r2 = ux * ux * 1.3f + uy * uy + uz * uz * 0.8f;
					f += 100.0f * expf(-r2 / (2 * b[3] * b[3]));
				}
				v[x + nx * (y + ny * z)] = f;
			}
	return v;
}

// The blob volume written with the NIfTI library.
void writeBlobVolume(const std::string &name, int nx, int ny, int nz, float dx = 1, float dy = 1, float dz = 1,
					 float qoffset = 0)
{
	// The first entry is the number of dimensions, the sizes follow, and unused ones must be 1
	// rather than 0.
	int dims[8] = {3, nx, ny, nz, 1, 1, 1, 1};
	// The final 1 has the library allocate the voxel buffer that the memcpy below fills.
	nifti_image *nim = nifti_make_new_nim(dims, NIFTI_TYPE_FLOAT32, 1);
	std::vector<float> v = blobValues(nx, ny, nz);
	memcpy(nim->data, v.data(), v.size() * sizeof(float));
	// The library's struct holds a voxel size twice, as dx and as pixdim[1]; both are set so that
	// they agree.
	nim->dx = nim->pixdim[1] = dx;
	nim->dy = nim->pixdim[2] = dy;
	nim->dz = nim->pixdim[3] = dz;
	nim->qform_code = 1;
	// The header's qform is written from the quaternion fields.
	nim->qoffset_x = qoffset;
	nim->qfac = 1;
	// Zero quaternion terms mean no rotation, so the matrix only scales and shifts: x in mm is dx
	// * i + qoffset. With dx = 1 and qoffset = 100, voxel 40 lies at 140 mm.
	nim->qto_xyz = nifti_quatern_to_mat44(0, 0, 0, qoffset, 0, 0, dx, dy, dz, 1);
	nim->qto_ijk = nifti_mat44_inverse(nim->qto_xyz);
	// The 0 skips the check for existing files, so a name can be written again.
	nifti_set_filenames(nim, name.c_str(), 0, 1);
	nifti_image_write(nim);
	nifti_image_free(nim);
}

// Splits at LF. A closing newline adds no empty last entry, while blank lines inside the text are
// kept: "a\n\nb\n" gives a, an empty string and b. Empty text gives no lines.
std::vector<std::string> lines(const std::string &text)
{
	std::vector<std::string> out;
	size_t start = 0;
	while (start < text.size())
	{
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		out.push_back(text.substr(start, end - start));
		start = end + 1;
	}
	return out;
}

// A failed read is recorded but does not stop the test, so callers check the size before they rely
// on the contents. The text reader reports success as 0, unlike the binary reader used below,
// which returns the number of features.
std::vector<Feature3DInfo> readFeatures(const std::string &name)
{
	std::vector<Feature3DInfo> feats;
	EXPECT_EQ(msFeature3DVectorInputText(feats, name.c_str(), -1.0f), 0) << name;
	return feats;
}

// Sorted, the 64 values must be exactly 0 to 63, which means each rank occurs once: a descriptor
// starting 0, 0, 2 fails at index 1. The ASSERT leaves this helper only; the calling test goes on.
void expectRankedDescriptors(const std::vector<Feature3DInfo> &feats)
{
	for (const Feature3DInfo &f : feats)
	{
		std::vector<float> d(f.descriptor, f.descriptor + 64);
		std::sort(d.begin(), d.end());
		for (int i = 0; i < 64; i++)
			ASSERT_EQ(d[i], (float)i);
	}
}

TEST(KeydrillRun, TextFileInVoxelsAndItsHeader)
{
	keytest::TempDir dir;
	writeBlobVolume("v.nii", 40, 40, 40);
	keytest::RunResult r = keytest::runProgram("keydrill", {"v.nii", "v.key"});
	ASSERT_EQ(r.status, 0) << r.out;
	EXPECT_NE(r.out.find("Extracting features: v.nii\nInput image: i=40 j=40 k=40\nScale 0: blur..."),
			  std::string::npos)
		<< r.out;
	EXPECT_EQ(r.out.substr(r.out.size() - 7), "\nDone.\n");
	std::vector<std::string> l = lines(keytest::readFile("v.key"));
	// Fatal, because the header lines are indexed directly below.
	ASSERT_GE(l.size(), 6u);
	EXPECT_EQ(l[0], "# keydrill 1.1");
	EXPECT_EQ(l[1], "# Extraction Voxel Resolution (ijk) : 40 40 40");
	EXPECT_EQ(l[2], "# Extraction Voxel Size (mm)  (ijk) : 1.000000 1.000000 1.000000");
	EXPECT_EQ(l[3], "# Feature Coordinate Space: voxels");
	std::vector<Feature3DInfo> feats = readFeatures("v.key");
	ASSERT_GT(feats.size(), 0u);
	EXPECT_EQ(l[4], "Features: " + std::to_string(feats.size()));
	for (const Feature3DInfo &f : feats)
	{
		EXPECT_TRUE(f.x >= 0 && f.x <= 40 && f.y >= 0 && f.y <= 40 && f.z >= 0 && f.z <= 40);
		EXPECT_GT(f.scale, 0);
	}
	expectRankedDescriptors(feats);

	// The binary file holds the same features: 15 bytes, the count line and
	// 132 bytes per feature.
	r = keytest::runProgram("keydrill", {"-b", "v.nii", "v.bin"});
	ASSERT_EQ(r.status, 0);
	std::string count = "Features: " + std::to_string(feats.size()) + "\n";
	EXPECT_EQ(keytest::readFile("v.bin").size(), 15 + count.size() + 132 * feats.size());
	std::vector<Feature3DInfo> bin;
	ASSERT_EQ(msFeature3DVectorInputBin(bin, "v.bin", -1.0f), (int)feats.size());
	// An exact comparison of floats, so the text file must carry enough digits to give back the
	// same value. The count check above guarantees that both first elements exist.
	EXPECT_EQ(bin[0].x, feats[0].x);
}

TEST(KeydrillRun, DoublingReportsTheDoubledGridAndKeepsInputCoordinates)
{
	keytest::TempDir dir;
	writeBlobVolume("v.nii", 30, 30, 30);
	keytest::RunResult r = keytest::runProgram("keydrill", {"-2", "v.nii", "v.key"});
	ASSERT_EQ(r.status, 0) << r.out;
	EXPECT_NE(r.out.find("Input image: i=60 j=60 k=60\n"), std::string::npos);
	std::vector<std::string> l = lines(keytest::readFile("v.key"));
	EXPECT_EQ(l[1], "# Extraction Voxel Resolution (ijk) : 60 60 60");
	EXPECT_EQ(l[2], "# Extraction Voxel Size (mm)  (ijk) : 1.000000 1.000000 1.000000");
	std::vector<Feature3DInfo> feats = readFeatures("v.key");
	ASSERT_GT(feats.size(), 0u);
	for (const Feature3DInfo &f : feats)
		EXPECT_TRUE(f.x <= 30.5f && f.y <= 30.5f && f.z <= 30.5f) << f.x << " " << f.y << " " << f.z;
}

// A volume the detector cannot search, said with why: one voxel thick
// along any axis (also a 2-D image as nibabel writes one, KeydrillSlips),
// kept so by doubling; one that halving leaves so. Thick voxels read
// isotropically are several.
TEST(KeydrillRun, SingleSlicesAcrossAnyAxisAreRefusedWithWhy)
{
	keytest::TempDir dir;
	writeBlobVolume("flat.nii", 20, 20, 1);
	writeBlobVolume("narrow.nii", 20, 1, 20);
	writeBlobVolume("across.nii", 1, 20, 20);
	writeBlobVolume("thin.nii", 20, 20, 3);
	writeBlobVolume("thiny.nii", 20, 3, 20);
	writeBlobVolume("thinx.nii", 3, 20, 20);
	// One slice 3 mm thick becomes three at 1 mm, hence k=3 in the table; thicky.nii does the same
	// along y.
	writeBlobVolume("thick.nii", 20, 20, 1, 1, 1, 3);
	writeBlobVolume("thicky.nii", 20, 1, 20, 1, 3, 1);
	const std::string kSingle = " (a single slice; keydrill needs at least two)\n";
	// Three slices halve to one, so the thin volumes get this message with -2-. A volume that is a
	// single slice to begin with gets the plain one even under -2-.
	const std::string kHalved = " (a single slice once halved (-2-); keydrill needs at least two)\n";
	struct Case
	{
		std::vector<std::string> args;
		std::string why; // empty: searched, on the grid of searched
		std::string searched = "";
	} cases[] = {
		{{"flat.nii", "o.key"}, kSingle},
		{{"-2", "flat.nii", "o.key"}, kSingle},
		{{"-2-", "flat.nii", "o.key"}, kSingle},
		{{"narrow.nii", "o.key"}, kSingle},
		{{"-2", "narrow.nii", "o.key"}, kSingle},
		{{"-2-", "narrow.nii", "o.key"}, kSingle},
		{{"-b", "across.nii", "o.key"}, kSingle},
		{{"-i", "across.nii", "o.key"}, kSingle},
		{{"-m", "-2", "across.nii", "o.key"}, kSingle},
		{{"-2-", "thin.nii", "o.key"}, kHalved},
		{{"-2-", "thiny.nii", "o.key"}, kHalved},
		{{"-2-", "-i", "thinx.nii", "o.key"}, kHalved},
		{{"-i", "thick.nii", "o.key"}, "", "i=20 j=20 k=3"},
		{{"-i", "thicky.nii", "o.key"}, "", "i=20 j=3 k=20"},
		{{"thiny.nii", "o.key"}, "", "i=20 j=3 k=20"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(keytest::joined(c.args));
		// The input is the last argument but one, whatever options come before it.
		const std::string &name = c.args[c.args.size() - 2];
		// Clears the previous case's output; otherwise a file left by a searched volume would fail
		// the absence check, and an old one could stand in for a missing new one.
		unlink("o.key");
		const keytest::RunResult r = keytest::runProgram("keydrill", c.args);
		EXPECT_EQ(r.err, "");
		if (c.why.empty())
		{
			EXPECT_EQ(r.status, 0) << r.out;
			EXPECT_NE(r.out.find("Input image: " + c.searched + "\n"), std::string::npos) << r.out;
			EXPECT_EQ(keytest::readFile("o.key").substr(0, 15), "# keydrill 1.1\n");
			continue;
		}
		EXPECT_EQ(r.status, 255);
		// Compared whole: a refused run stops before it prints the "Input image" line.
		EXPECT_EQ(r.out, "Extracting features: " + name + "\nCould not read volume: " + name + c.why);
		EXPECT_FALSE(keytest::fileExists("o.key"));
	}
	// One refused case uses -m, and it must end before the slice picture is written.
	EXPECT_FALSE(keytest::fileExists("blur_first222.pgm"));
}

// No -i is given, yet 20 slices of 2 mm are searched as 40 of 1 mm, and the header reports the
// resampled size. The x offset of 100 mm makes voxel coordinates, at most 40, impossible to
// mistake for world ones.
TEST(KeydrillRun, WorldCoordinatesOnAnAnisotropicVolume)
{
	keytest::TempDir dir;
	writeBlobVolume("a.nii", 40, 40, 20, 1, 1, 2, 100.0f);
	keytest::RunResult r = keytest::runProgram("keydrill", {"-w", "a.nii", "a.key"});
	ASSERT_EQ(r.status, 0) << r.out;
	EXPECT_NE(r.out.find("Input image: i=40 j=40 k=40\n"), std::string::npos);
	std::vector<std::string> l = lines(keytest::readFile("a.key"));
	EXPECT_EQ(l[2], "# Extraction Voxel Size (mm)  (ijk) : 1.000000 1.000000 1.000000");
	EXPECT_EQ(l[3], "# Feature Coordinate Space: millimeters (gto_xyz)");
	std::vector<Feature3DInfo> feats = readFeatures("a.key");
	ASSERT_GT(feats.size(), 0u);
	// qto_xyz shifts x by 100 mm.
	for (const Feature3DInfo &f : feats)
		EXPECT_TRUE(f.x >= 100.0f && f.x <= 140.0f) << f.x;
}

// With -m the features of the inverted volume are appended to those of the normal pass. The longer
// list must therefore begin with the plain run's features, byte for byte, and the size check keeps
// the index within both lists.
TEST(KeydrillRun, InvertedPassFollowsTheFirst)
{
	keytest::TempDir dir;
	writeBlobVolume("v.nii", 40, 40, 40);
	ASSERT_EQ(keytest::runProgram("keydrill", {"v.nii", "one.key"}).status, 0);
	keytest::RunResult r = keytest::runProgram("keydrill", {"-m", "v.nii", "two.key"});
	ASSERT_EQ(r.status, 0) << r.out;
	EXPECT_TRUE(keytest::fileExists("blur_first222.pgm"));
	std::vector<Feature3DInfo> one = readFeatures("one.key"), two = readFeatures("two.key");
	ASSERT_GT(two.size(), one.size());
	for (size_t i = 0; i < one.size(); i++)
		EXPECT_EQ(memcmp(&one[i], &two[i], sizeof(Feature3DInfo)), 0) << i;
}

// keydrill -m's slice picture is the plane x = x / 2 of each octave's next
// base; an octave that halves z to 1 has no such plane, and its picture is
// cleared. Run by the test build that fills every fresh allocation with a
// pattern of a number, a picture of memory never set would differ between
// two numbers; the programs' own build writes the same bytes.
TEST(KeydrillRun, InvertedPassSliceIsTheSameOnEveryRun)
{
	// Sizes halve from octave to octave, rounding down. 60x60x12 goes through 30x30x6 and 15x15x3
	// to 7x7x1, which gives 7 columns; 64x64x3 reaches 32x32x1 at once, which gives 32. 40x40x40
	// goes 20, 10, 5, 2 and ends in a real 2 by 2 picture.
	const struct
	{
		int nx, ny, nz;
		int iCols; // of the last octave's picture, one row, where z drops to 1; 0 where it is taken
	} cases[] = {{60, 60, 12, 7}, {64, 64, 3, 32}, {40, 40, 40, 0}};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(std::to_string(c.nx) + "x" + std::to_string(c.ny) + "x" + std::to_string(c.nz));
		keytest::TempDir dir;
		writeBlobVolume("v.nii", c.nx, c.ny, c.nz);
		ASSERT_EQ(keytest::runProgram("keydrill", {"-m", "v.nii", "v.key"}).status, 0);
		// Read out now because the runs below write the picture again under the same name.
		const std::string picture = keytest::readFile("blur_first222.pgm"), key = keytest::readFile("v.key");
		if (c.iCols)
			EXPECT_EQ(picture, "P5\n" + std::to_string(c.iCols) + " 1\n255\n" + std::string((size_t)c.iCols, '\0'));
		else
			EXPECT_EQ(picture.rfind("P5\n2 2\n255\n", 0), 0u);
		for (const char *pcFill : {"0", "85"})
		{
			keytest::RunLimits limits;
			limits.vecEnv = {{"KEY_FILL_ALLOCATIONS", pcFill}, {"KEY_ALLOCATION_COUNT", dir.file("count")}};
			// This is the separate test build, which takes its fill pattern from the environment
			// set above.
			const keytest::Outcome o = keytest::runIn(
				dir.path(), std::string(KEY_FAILING_BIN_DIR) + "/keydrill", {"-m", "v.nii", "w.key"}, limits);
			ASSERT_TRUE(o.bExited && o.iStatus == 0) << keytest::describe(o) << "\n" << o.out;
			// The fill was in force, over more than the picture's bytes.
			const std::string count = keytest::readFile("count");
			// The count file holds a line "filled N"; the 8 added below is the length of the
			// newline, the word and its space.
			const size_t iFilled = count.find("\nfilled ");
			ASSERT_NE(iFilled, std::string::npos) << count;
			EXPECT_GT(strtoull(count.c_str() + iFilled + 8, nullptr, 10), picture.size()) << count;
			EXPECT_EQ(keytest::readFile("blur_first222.pgm"), picture) << pcFill;
			EXPECT_EQ(keytest::readFile("w.key"), key);
		}
	}
}

// The inverted pass maps v to max - v + min with the range of every time
// point, not only of the one searched: a second time point of wider range
// shifts the inverted volume, which changes what is found near its borders.
TEST(KeydrillRun, InvertedPassTakesTheRangeOfEveryTimePoint)
{
	keytest::TempDir dir;
	const int n = 40;
	std::vector<float> v = blobValues(n, n, n);
	std::vector<float> v4(v);
	// The second time point widens the range at both ends: the floor of 10 maps to -500, and a
	// peak near 110 maps to about 1500.
	for (float f : v)
		v4.push_back(20.0f * f - 700.0f);
	keytest::writeNifti<float>("four.nii", NIFTI_TYPE_FLOAT32, n, n, n, v4.data(), 1, 1, 1, 2);
	// Inverts the first time point with the minimum and maximum of the given range. The floor of
	// 10 becomes about 990 with the range of both points, but about 110 with its own. The order of
	// the arithmetic matters, since float rounding depends on it and the features are compared
	// byte for byte.
	auto inverted = [&](const std::vector<float> &range) {
		const float fMin = *std::min_element(range.begin(), range.end());
		const float fMax = *std::max_element(range.begin(), range.end());
		std::vector<float> w(v.size());
		for (size_t i = 0; i < v.size(); i++)
			w[i] = fMax - v[i] + fMin;
		return w;
	};
	std::vector<float> w = inverted(v4), w0 = inverted(v);
	keytest::writeNifti<float>("first.nii", NIFTI_TYPE_FLOAT32, n, n, n, v.data());
	keytest::writeNifti<float>("inv.nii", NIFTI_TYPE_FLOAT32, n, n, n, w.data());
	keytest::writeNifti<float>("inv0.nii", NIFTI_TYPE_FLOAT32, n, n, n, w0.data());
	// Only four.nii is run with -m. The other three are plain runs whose features should add up to
	// its two passes.
	for (const char *pc : {"four", "first", "inv", "inv0"})
	{
		std::vector<std::string> args = {std::string(pc) + ".nii", std::string(pc) + ".key"};
		if (std::string(pc) == "four")
			args.insert(args.begin(), "-m");
		ASSERT_EQ(keytest::runProgram("keydrill", args).status, 0) << pc;
	}
	std::vector<Feature3DInfo> four = readFeatures("four.key"), first = readFeatures("first.key");
	std::vector<Feature3DInfo> inv = readFeatures("inv.key"), inv0 = readFeatures("inv0.key");
	ASSERT_FALSE(inv.empty());
	ASSERT_EQ(four.size(), first.size() + inv.size());
	for (size_t i = 0; i < four.size(); i++)
	{
		// The first pass comes first, then the inverted one; the size check above keeps the second
		// index in range.
		const Feature3DInfo &f = i < first.size() ? first[i] : inv[i - first.size()];
		EXPECT_EQ(memcmp(&four[i], &f, sizeof(Feature3DInfo)), 0) << i;
	}
	// The range of the first time point alone finds other features.
	bool bSame = inv.size() == inv0.size();
	for (size_t i = 0; bSame && i < inv.size(); i++)
		bSame = memcmp(&inv[i], &inv0[i], sizeof(Feature3DInfo)) == 0;
	// Without a difference here, the comparison above could not tell which range the program had
	// used.
	EXPECT_FALSE(bSame);
}

// Two ways to fail: the missing folder stops the file from being opened, while /dev/full opens
// normally and then refuses the data, so errors that show only on writing or closing must be
// noticed too.
TEST(KeydrillRun, UnwritableOutputFails)
{
	keytest::TempDir dir;
	writeBlobVolume("v.nii", 30, 30, 30);
	for (const char *out : {"no/such/dir/v.key", "/dev/full"})
	{
		keytest::RunResult r = keytest::runProgram("keydrill", {"v.nii", out});
		EXPECT_EQ(r.status, 255) << out;
		EXPECT_NE(r.out.find(std::string("Error: could not write output file: ") + out + "\n"), std::string::npos);
		EXPECT_EQ(r.out.find("Done."), std::string::npos);
	}
}

TEST(KeydrillRun, RealScanEndToEnd)
{
	keytest::TempDir dir;
	keytest::RunResult r = keytest::runProgram("keydrill", {keytest::ch2Path(), "ch2.key"});
	ASSERT_EQ(r.status, 0) << r.out;
	EXPECT_NE(r.out.find("Input image: i=181 j=217 k=181\n"), std::string::npos);
	std::vector<Feature3DInfo> feats = readFeatures("ch2.key");
	// Wide limits on purpose: they catch a search that finds almost nothing or nearly everything
	// without fixing an exact count.
	EXPECT_GT(feats.size(), 300u);
	EXPECT_LT(feats.size(), 30000u);
	for (const Feature3DInfo &f : feats)
		ASSERT_TRUE(f.x >= 0 && f.x <= 181 && f.y >= 0 && f.y <= 217 && f.z >= 0 && f.z <= 181 && f.scale > 0);
	expectRankedDescriptors(feats);
	// Every written feature passes the default threshold.
	for (const Feature3DInfo &f : feats)
		ASSERT_TRUE(msEigenvalueRatioPasses(f, 140.0f));
}

} // namespace
