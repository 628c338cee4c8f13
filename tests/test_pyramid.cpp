/*
 * Checks the 3D difference-of-Gaussian feature detectors and their helpers: the blur constants,
 * the shared image stack and the per-plane text output. The detector tests mostly plant Gaussian
 * blobs in a synthetic volume, run a detector with its progress output captured, and compare the
 * features found with the position, scale and sign that were planted. The lean and the full
 * detector must agree bit for bit, so a change to one has to be made in the other. One test uses
 * an installed template scan and is skipped where that scan is absent.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "FeatureIO.h"
#include "FeatureIOnifti.h"
#include "MultiScale.h"
#include "PyramidDOG3D.h"
#include "test_util.h"

namespace
{

using keytest::Volume;

Volume copyOf(const Volume &o)
{
	// Copies x * y * z floats, so a single time point of one value per voxel. sizeof(float) stands
	// first to make the whole product size_t rather than int.
	Volume v(o.f.x, o.f.y, o.f.z);
	memcpy(v.f.pfVectors, o.f.pfVectors, sizeof(float) * v.f.x * v.f.y * v.f.z);
	return v;
}

struct Blob
{
	float x, y, z, sigma, amplitude;
};

// Gaussian blobs (centre at voxel centre + 0.5) on a flat background.
Volume blobVolume(int n, const std::vector<Blob> &blobs)
{
	Volume v(n, n, n, 1, 1, 100.0f);
	for (int z = 0; z < n; z++)
		for (int y = 0; y < n; y++)
			for (int x = 0; x < n; x++)
				for (const Blob &b : blobs)
				{
					// Voxel x is sampled at x + 0.5, so a blob at 16.5 peaks exactly on voxel 16.
					// Contributions are added, so neighbouring blobs overlap instead of
					// overwriting each other.
					const double dx = x + 0.5 - b.x, dy = y + 0.5 - b.y, dz = z + 0.5 - b.z;
					v.at(x, y, z) +=
						(float)(b.amplitude * exp(-(dx * dx + dy * dy + dz * dz) / (2.0 * b.sigma * b.sigma)));
				}
	return v;
}

bool sameFeature(const Feature3D &a, const Feature3D &b)
{
	// Deliberately exact, without tolerance: the tests use it to show that two runs do identical
	// arithmetic. A NaN position or scale never compares equal.
	return a.info == b.info && a.x == b.x && a.y == b.y && a.z == b.z && a.scale == b.scale &&
		   memcmp(a.orientation, b.orientation, sizeof(a.orientation)) == 0 &&
		   memcmp(a.eigenvalues, b.eigenvalues, sizeof(a.eigenvalues)) == 0 &&
		   memcmp(a.patch, b.patch, sizeof(a.patch)) == 0;
}

} // namespace

TEST(PyramidConstants, LevelSigmasAndInitialBlurs)
{
	float S[MS_BLUR_LEVELS];
	msPyramidLevelSigmas(S);
	// Each level is the one before times the cube root of 2, starting at 1.6, so the sigma doubles
	// every three levels: 1.6 at index 0, 3.2 at index 3.
	const float pfExpected[MS_BLUR_LEVELS] = {1.6f, 2.0158737f, 2.5398417f, 3.2000000f, 4.0317473f, 5.0796833f};
	for (int i = 0; i < MS_BLUR_LEVELS; i++)
		EXPECT_NEAR(S[i], pfExpected[i], 2e-6f) << i;
	// Blurs add in squares. Going from sigma 1 to the next level needs sqrt(2^(2/3) - 1) = 0.7664.
	EXPECT_NEAR(msPyramidIncrementalBlur(1.0f), 0.766421f, 1e-6f);
	// The expected values are what is still missing to reach 1.6: sqrt(1.6^2 - 0.5^2) = 1.5199 for
	// argument 1, and sqrt(1.6^2 - 1.0^2) = 1.2490 for argument 0.5. Halving the argument doubles
	// the blur taken as already present.
	EXPECT_NEAR(msPyramidInitialBlur(1.0f), 1.5198685f, 1e-6f);
	EXPECT_NEAR(msPyramidInitialBlur(0.5f), 1.2489997f, 1e-6f);
	// Zero and negative arguments fall back to the result for 1, which keeps a division by zero or
	// a negative root out of the pyramid.
	EXPECT_EQ(msPyramidInitialBlur(0.0f), msPyramidInitialBlur(1.0f));
	EXPECT_EQ(msPyramidInitialBlur(-3.0f), msPyramidInitialBlur(1.0f));
}

TEST(PyramidStack, BlockSharedByEntries)
{
	Volume tmpl(4, 3, 2);
	FEATUREIO block, arr[3];
	ASSERT_EQ(initFIOStack(tmpl.f, block, arr, 3), 0);
	EXPECT_EQ(block.t, 3);
	for (int i = 0; i < 3; i++)
	{
		// An entry covers 4 * 3 * 2 = 24 floats, so entry i starts 24 * i floats into the block.
		EXPECT_EQ(arr[i].pfVectors, block.pfVectors + i * 24);
		EXPECT_EQ(arr[i].x, 4);
		EXPECT_EQ(arr[i].t, 1);
	}
	// The entries only point into the block, so the one delete of the block releases the storage
	// of all three.
	fioDelete(block);
}

TEST(PyramidOutputZ, WritesOneLinePerPlane)
{
	keytest::TempDir dir;
	Volume v(3, 2, 4);
	for (int z = 0; z < 4; z++)
		v.at(1, 1, z) = (float)z;
	char name[] = "z.txt";
	EXPECT_EQ(output_z(v.f, 1, 1, name), 0);
	FILE *pf = fopen("z.txt", "rt");
	ASSERT_TRUE(pf);
	char line[128];
	int n = 0;
	while (fgets(line, sizeof(line), pf))
		n++;
	fclose(pf);
	EXPECT_EQ(n, 4);
	char bad[] = "no_such_dir/z.txt";
	EXPECT_EQ(output_z(v.f, 1, 1, bad), EOF);
	EXPECT_EQ(output_z(v.f, 0, 1, name), EOF); // no x - 1 neighbour
}

// Volumes too small for one octave: the line is started, nothing is found.
TEST(PyramidDetector, TooSmallForAnOctave)
{
	keytest::TempDir dir;
	for (int bFull = 0; bFull < 2; bFull++)
	{
		// Only the two planes in z make this volume too small; 20 voxels would be left in x and y.
		Volume v(20, 20, 2, 1, 1, 1.0f);
		std::vector<Feature3D> feats;
		testing::internal::CaptureStdout();
		const int r = bFull ? msGeneratePyramidDOG3D(v.f, feats, 1.0f, 0, 0, 140.0f)
							: msGeneratePyramidDOG3D_efficient(v.f, feats, 1.0f, 0, 0, 140.0f);
		// The missing "done." shows that the detector stopped within the first scale, yet it still
		// returns 1: finding nothing is not an error.
		EXPECT_EQ(testing::internal::GetCapturedStdout(), "Scale 0: blur...");
		EXPECT_EQ(r, 1);
		EXPECT_TRUE(feats.empty());
	}
}

// Planted bright and dark blobs are found near their centres, with the
// scale of a Gaussian blob of sigma s in three dimensions (2 s sqrt(2/3)),
// by both detectors alike and by repeated runs alike.
TEST(PyramidDetector, PlantedBlobs)
{
	keytest::TempDir dir;
	const std::vector<Blob> blobs = {
		{16.5f, 16.5f, 16.5f, 2.5f, 120.0f}, {34.5f, 31.5f, 18.5f, 3.0f, -120.0f}, {20.5f, 33.5f, 33.5f, 4.0f, 150.0f}};
	const Volume original = blobVolume(52, blobs);

	// Each run gets its own copy, so nothing a detector does to its input can reach the next run.
	Volume v1 = copyOf(original), v2 = copyOf(original), v3 = copyOf(original);
	std::vector<Feature3D> lean, lean2, full;
	testing::internal::CaptureStdout();
	ASSERT_EQ(msGeneratePyramidDOG3D_efficient(v1.f, lean, 1.0f, 0, 0, 140.0f), 1);
	const std::string out = testing::internal::GetCapturedStdout();
	// rfind with position 0 tests for a prefix: at least two scales must complete, and whatever is
	// printed after them is left open.
	EXPECT_EQ(out.rfind("Scale 0: blur...done.\nScale 1: blur...done.\n", 0), 0u) << out;
	EXPECT_EQ(v1.f.x, 52);
	EXPECT_EQ(v1.f.z, 52);
	testing::internal::CaptureStdout();
	ASSERT_EQ(msGeneratePyramidDOG3D_efficient(v2.f, lean2, 1.0f, 0, 0, 140.0f), 1);
	ASSERT_EQ(msGeneratePyramidDOG3D(v3.f, full, 1.0f, 0, 0, 140.0f), 1);
	const std::string outFull = testing::internal::GetCapturedStdout();
	EXPECT_NE(outFull.find("diff...peaks..."), std::string::npos);
	EXPECT_TRUE(keytest::fileExists("blur_first222.pgm"));
	// The full detector must leave the voxels untouched. For the lean one only the sizes are
	// checked above, so callers should not infer more from this test.
	EXPECT_EQ(memcmp(v3.f.pfVectors, original.f.pfVectors, sizeof(float) * 52 * 52 * 52), 0);

	ASSERT_FALSE(lean.empty());
	ASSERT_EQ(lean.size(), lean2.size());
	ASSERT_EQ(lean.size(), full.size());
	for (size_t i = 0; i < lean.size(); i++)
	{
		EXPECT_TRUE(sameFeature(lean[i], lean2[i])) << i;
		EXPECT_TRUE(sameFeature(lean[i], full[i])) << i;
	}

	for (const Blob &b : blobs)
	{
		// For sigma 2.5 this gives 2 * 2.5 * 0.8165 = 4.08, and the factor 1.3 below accepts
		// scales from 3.14 to 5.31.
		const float fExpectedScale = 2.0f * b.sigma * sqrtf(2.0f / 3.0f);
		bool bFound = false;
		for (const Feature3D &f : lean)
		{
			const float dx = f.x - b.x, dy = f.y - b.y, dz = f.z - b.z;
			if (dx * dx + dy * dy + dz * dz > 1.0f)
				continue;
			if (f.scale < fExpectedScale / 1.3f || f.scale > fExpectedScale * 1.3f)
				continue;
			// The sign is checked on every feature that matches, reoriented copies included, but
			// only a primary feature counts as finding the blob.
			EXPECT_EQ((f.info & INFO_FLAG_MIN0MAX1) != 0, b.amplitude > 0);
			if (!(f.info & INFO_FLAG_REORIENT))
				bFound = true;
		}
		EXPECT_TRUE(bFound) << b.x << " " << b.y << " " << b.z;
	}
	// The primary comes first, its canonical copies follow it.
	EXPECT_FALSE(lean[0].info & INFO_FLAG_REORIENT);
}

// Not-a-number voxels spread through the blurs: no crash, and every feature
// found elsewhere is finite.
TEST(PyramidDetector, VolumeWithNaNVoxels)
{
	keytest::TempDir dir;
	Volume v = blobVolume(40, {{14.5f, 14.5f, 14.5f, 2.0f, 150.0f}, {27.5f, 26.5f, 25.5f, 2.0f, 150.0f}});
	// Marks a short diagonal trail: x runs 30, 31, 32 twice while y goes from 8 to 13, all in
	// plane 10.
	for (int i = 0; i < 6; i++)
		v.at(30 + i % 3, 8 + i, 10) = NAN;
	// Infinity is a separate case: the difference of two infinite blurred values is NaN.
	v.at(20, 20, 20) = INFINITY;
	std::vector<Feature3D> feats;
	testing::internal::CaptureStdout();
	EXPECT_EQ(msGeneratePyramidDOG3D_efficient(v.f, feats, 1.0f, 0, 0, 140.0f), 1);
	testing::internal::GetCapturedStdout();
	for (const Feature3D &f : feats)
		EXPECT_TRUE(isfinite(f.x) && isfinite(f.y) && isfinite(f.z) && isfinite(f.scale));
}

// The real template scan: hundreds to thousands of features, all inside it.
TEST(PyramidDetector, TemplateScan)
{
	const char *pcName = "/usr/share/mricron/templates/ch2.nii.gz";
	if (!keytest::fileExists(pcName))
		GTEST_SKIP() << "no template scan";
	FEATUREIO fio;
	memset(&fio, 0, sizeof(fio));
	nifti_image header;
	ASSERT_EQ(fioReadNifti(fio, pcName, 0, 0, &header), 1);
	// Kept aside because the sizes are compared after detection and still bound the features once
	// the image is deleted.
	const int X = fio.x, Y = fio.y, Z = fio.z;
	std::vector<Feature3D> feats;
	testing::internal::CaptureStdout();
	EXPECT_EQ(msGeneratePyramidDOG3D_efficient(fio, feats, 1.0f, 0, 0, 140.0f), 1);
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(fio.x, X);
	EXPECT_EQ(fio.y, Y);
	EXPECT_EQ(fio.z, Z);
	fioDelete(fio);
	// A wide range rather than an exact count, so the test catches a collapse or a flood of
	// features, not small shifts.
	EXPECT_GE(feats.size(), 200u);
	EXPECT_LE(feats.size(), 20000u);
	size_t iPrimaries = 0;
	for (const Feature3D &f : feats)
	{
		EXPECT_TRUE(f.x >= 0 && f.x < X && f.y >= 0 && f.y < Y && f.z >= 0 && f.z < Z) << f.x << " " << f.y << " " << f.z;
		EXPECT_GT(f.scale, 0);
		iPrimaries += (f.info & INFO_FLAG_REORIENT) == 0;
	}
	EXPECT_GE(iPrimaries, 100u);
}

// A blob large enough for the second octave is reported in the input's grid
// (position and scale doubled back); a volume of two time points is detected
// on its first one, and keeps its sizes.
TEST(PyramidDetector, SecondOctaveAndTimePoints)
{
	keytest::TempDir dir;
	const Blob blob = {32.5f, 31.5f, 32.5f, 6.0f, 150.0f};
	Volume v3 = blobVolume(64, {blob});
	FEATUREIO fio4 = v3.f;
	fio4.t = 2;
	// The struct copy above shares its pointers with v3. Clearing them before allocating gives
	// fio4 storage of its own, so that deleting it leaves v3 intact.
	fio4.pfVectors = fio4.pfMeans = fio4.pfVarrs = 0;
	ASSERT_TRUE(fioAllocate(fio4));
	const size_t n = (size_t)64 * 64 * 64;
	memcpy(fio4.pfVectors, v3.f.pfVectors, sizeof(float) * n);
	// The second time point is the first one inverted and five times stronger. If the detector
	// read any of it, the features would differ from those of the single volume.
	for (size_t i = 0; i < n; i++)
		fio4.pfVectors[n + i] = -5.0f * v3.f.pfVectors[i];

	std::vector<Feature3D> feats3, feats4;
	testing::internal::CaptureStdout();
	msGeneratePyramidDOG3D_efficient(v3.f, feats3, 1.0f, 0, 0, 140.0f);
	msGeneratePyramidDOG3D_efficient(fio4, feats4, 1.0f, 0, 0, 140.0f);
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(fio4.t, 2);
	EXPECT_EQ(fio4.x, 64);
	fioDelete(fio4);

	ASSERT_EQ(feats3.size(), feats4.size());
	for (size_t i = 0; i < feats3.size(); i++)
		EXPECT_TRUE(sameFeature(feats3[i], feats4[i])) << i;
	// Here 2 * 6 * 0.8165 = 9.80, accepted from 7.54 to 12.74. A position or scale left in the
	// halved grid of the second octave would fall outside the limits.
	const float fExpectedScale = 2.0f * blob.sigma * sqrtf(2.0f / 3.0f);
	bool bFound = false;
	for (const Feature3D &f : feats3)
	{
		const float dx = f.x - blob.x, dy = f.y - blob.y, dz = f.z - blob.z;
		if (dx * dx + dy * dy + dz * dz < 2.0f && f.scale > fExpectedScale / 1.3f && f.scale < fExpectedScale * 1.3f)
			bFound = true;
	}
	EXPECT_TRUE(bFound);
}
