#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ch2_pair.h"
#include "keyjoinRefine.h"
#include "keyjoinUtilities.h"
#include "keyweave_features.h"
#include "test_util.h"

namespace
{

// The transform given out through the three buffers: p -> s R p + T.
struct Out
{
	float fScale = -1;
	float pfRot[9] = {0};
	float pfTrans[3] = {0};
	void apply(const float *p, float *q) const
	{
		for (int i = 0; i < 3; i++)
			q[i] = fScale * (pfRot[3 * i] * p[0] + pfRot[3 * i + 1] * p[1] + pfRot[3 * i + 2] * p[2]) + pfTrans[i];
	}
};

// Largest distance between the output's image and the true image (copy ->
// scan, the inverse of the pair's transform) over the corners of the volume.
double worstCornerError(const ch2pair::Pair &p, const Out &out)
{
	double worst = 0;
	for (int c = 0; c < 8; c++)
	{
		float pfScan[3] = {(c & 1) ? (float)p.fioRef.x : 0, (c & 2) ? (float)p.fioRef.y : 0,
						   (c & 4) ? (float)p.fioRef.z : 0};
		float pfCopy[3], pfBack[3];
		p.map(pfScan, pfCopy);
		out.apply(pfCopy, pfBack);
		double d = 0;
		for (int a = 0; a < 3; a++)
			d += (pfBack[a] - pfScan[a]) * (pfBack[a] - pfScan[a]);
		worst = std::max(worst, sqrt(d));
	}
	return worst;
}

TEST(RefineMatchKeys, RealScanAgainstAMovedCopy)
{
	const ch2pair::Pair &p = ch2pair::get();
	ASSERT_TRUE(p.ok);
	std::vector<Feature3DInfo> ref = ch2pair::reoriented(p.vecRef), moved = ch2pair::reoriented(p.vecMoved);
	keytest::TempDir dir;

	std::vector<int> match;
	std::vector<Feature3DInfo> transformed;
	Out out;
	int iResult = RefineMatchKeys(ref, moved, match, 0, 0, &transformed, 0, &out.fScale, out.pfRot, out.pfTrans);
	EXPECT_GT(iResult, 20);
	ASSERT_EQ(match.size(), ref.size());
	int nMatched = 0;
	for (int m : match)
		nMatched += m >= 0;
	EXPECT_GT(nMatched, 15);
	EXPECT_LE(nMatched, iResult);
	// The voting's transform is that of one match: within 6 voxels at the
	// corners of the volume.
	EXPECT_LT(worstCornerError(p, out), 6.0);

	// The moved list brought into the scan's space, also as a feature file.
	ASSERT_EQ(transformed.size(), moved.size());
	for (size_t k = 0; k < moved.size(); k++)
	{
		float pfIn[3] = {moved[k].x, moved[k].y, moved[k].z}, pfOut[3];
		out.apply(pfIn, pfOut);
		EXPECT_NEAR(transformed[k].x, pfOut[0], 1e-3);
		EXPECT_NEAR(transformed[k].y, pfOut[1], 1e-3);
		EXPECT_NEAR(transformed[k].z, pfOut[2], 1e-3);
		EXPECT_NEAR(transformed[k].scale, moved[k].scale * out.fScale, 1e-4);
	}
	std::vector<Feature3DInfo> reread;
	ASSERT_EQ(msFeature3DVectorInputText(reread, "transformed.key", -1), 0);
	EXPECT_EQ(reread.size(), moved.size());

	// DetermineTransform from that match vector: the refined transform,
	// within 1.5 voxels.
	Out refined;
	int iDetermined = DetermineTransform(ref, moved, match, &refined.fScale, refined.pfRot, refined.pfTrans, 0, 0);
	EXPECT_GT(iDetermined, 2);
	EXPECT_LT(worstCornerError(p, refined), 1.5);
	EXPECT_NEAR(refined.fScale, 1.0f / p.fScale, 0.01);
}

TEST(RefineMatchKeys, RawVolumesGiveResampledCopies)
{
	const ch2pair::Pair &p = ch2pair::get();
	ASSERT_TRUE(p.ok);
	std::vector<Feature3DInfo> ref = ch2pair::reoriented(p.vecRef), moved = ch2pair::reoriented(p.vecMoved);
	keytest::TempDir dir;
	// fioWrite's data files are raw floats.
	ASSERT_EQ(fioWrite(const_cast<FEATUREIO &>(p.fioRef), "ref"), 1);
	ASSERT_EQ(fioWrite(const_cast<FEATUREIO &>(p.fioMoved), "mov"), 1);
	std::vector<int> match;
	Out out;
	testing::internal::CaptureStdout();
	int iResult = RefineMatchKeys(ref, moved, match, "ref.img", "mov.img", 0, 0, &out.fScale, out.pfRot, out.pfTrans);
	std::string sOut = testing::internal::GetCapturedStdout();
	ASSERT_GT(iResult, 20) << sOut;
	// Both resampled copies lie on the scan's grid and match it far better
	// than the moved copy does; the refined one better than the voted one.
	size_t n = (size_t)p.fioRef.x * p.fioRef.y * p.fioRef.z;
	auto inBrain = [&](size_t i) { return p.fioRef.pfVectors[i] > 0; };
	double cMoved = keytest::correlation(p.fioRef.pfVectors, p.fioMoved.pfVectors, n, inBrain);
	double pc[2];
	const char *ppcNames[2] = {"mov.img.hough", "mov.img.ransac"};
	for (int i = 0; i < 2; i++)
	{
		FEATUREIO fio;
		fioZero(fio);
		ASSERT_EQ(fioRead(fio, ppcNames[i]), 1) << ppcNames[i];
		ASSERT_EQ(fio.x * fio.y * fio.z, (int)n);
		pc[i] = keytest::correlation(p.fioRef.pfVectors, fio.pfVectors, n, inBrain);
		fioDelete(fio);
	}
	EXPECT_GT(pc[0], cMoved + 0.15);
	EXPECT_GT(pc[1], 0.85);
	EXPECT_GT(pc[1], pc[0]);
	EXPECT_EQ(system("ls feat_000_mod*_img*_3_x*.pgm feat_000_mod*_img*_2_x*.pgm >/dev/null 2>&1"), 0);

	// DetermineTransform writes the refined copy.
	Out refined;
	EXPECT_GT(DetermineTransform(ref, moved, match, &refined.fScale, refined.pfRot, refined.pfTrans, "ref.img",
								 "mov.img"),
			  2);
	FEATUREIO fio;
	fioZero(fio);
	ASSERT_EQ(fioRead(fio, "mov.img.ransac"), 1);
	EXPECT_GT(keytest::correlation(p.fioRef.pfVectors, fio.pfVectors, n, inBrain), 0.85);
	fioDelete(fio);
}

// What one RefineMatchKeys run over the ch2 pair gives and leaves behind.
struct RefineRun
{
	int iResult = 0;
	std::vector<int> match;
	Out out;
	std::vector<Feature3DInfo> transformed;
	std::string sKey, sOut;
	std::set<std::string> files; // written by the run
};

// Runs in a fresh folder holding the pair's volumes as "ref.img" and
// "mov.img" and, as "flat.img", 64 x 64 x 64 raw floats of one value, which
// give the dimension guesser no period to settle on.
RefineRun refineIn(const ch2pair::Pair &p, const char *pcName1, const char *pcName2)
{
	const std::vector<Feature3DInfo> ref = ch2pair::reoriented(p.vecRef), moved = ch2pair::reoriented(p.vecMoved);
	keytest::TempDir dir;
	RefineRun r;
	EXPECT_EQ(fioWrite(const_cast<FEATUREIO &>(p.fioRef), "ref"), 1);
	EXPECT_EQ(fioWrite(const_cast<FEATUREIO &>(p.fioMoved), "mov"), 1);
	keytest::writeFile("flat.img", std::string(64 * 64 * 64 * sizeof(float), '\0'));
	const std::set<std::string> inputs = keytest::filesHere();
	testing::internal::CaptureStdout();
	r.iResult = RefineMatchKeys(ref, moved, r.match, pcName1, pcName2, &r.transformed, 0, &r.out.fScale, r.out.pfRot,
								r.out.pfTrans);
	r.sOut = testing::internal::GetCapturedStdout();
	r.sKey = keytest::readFile("transformed.key");
	for (const std::string &s : keytest::filesHere())
		if (!inputs.count(s))
			r.files.insert(s);
	return r;
}

// Whether a file is a feature picture of one side ("_2": list 1, "_3": list 2).
bool isPicture(const std::string &s, const char *pcSide)
{
	return s.compare(0, 5, "feat_") == 0 && s.find(std::string(pcSide) + "_") != std::string::npos;
}

TEST(RefineMatchKeys, UnreadableRawVolumesLeaveTheMatchAsItIs)
{
	const ch2pair::Pair &p = ch2pair::get();
	ASSERT_TRUE(p.ok);
	const RefineRun all = refineIn(p, "ref.img", "mov.img");
	ASSERT_GT(all.iResult, 20) << all.sOut;
	ASSERT_FALSE(all.sKey.empty());
	for (const char *pc : {"mov.img.hough.img", "mov.img.ransac.img"})
		EXPECT_TRUE(all.files.count(pc)) << pc;
	for (const char *pcSide : {"_2", "_3"})
		EXPECT_TRUE(std::any_of(all.files.begin(), all.files.end(),
								[&](const std::string &s) { return isPicture(s, pcSide); }))
			<< pcSide;

	// A volume that cannot be read (guess unsettled, or no file) costs its own
	// pictures and both resampled copies, nothing else.
	struct Case
	{
		const char *pcName1, *pcName2;
		bool bPictures1, bPictures2;
	} cases[] = {{"ref.img", "flat.img", true, false},
				 {"absent.img", "mov.img", false, true},
				 {"flat.img", "absent.img", false, false}};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(std::string(c.pcName1) + " " + c.pcName2);
		const RefineRun r = refineIn(p, c.pcName1, c.pcName2);
		EXPECT_EQ(r.iResult, all.iResult);
		EXPECT_EQ(r.match, all.match);
		EXPECT_EQ(r.out.fScale, all.out.fScale);
		EXPECT_EQ(std::vector<float>(r.out.pfRot, r.out.pfRot + 9),
				  std::vector<float>(all.out.pfRot, all.out.pfRot + 9));
		EXPECT_EQ(std::vector<float>(r.out.pfTrans, r.out.pfTrans + 3),
				  std::vector<float>(all.out.pfTrans, all.out.pfTrans + 3));
		ASSERT_EQ(r.transformed.size(), all.transformed.size());
		for (size_t k = 0; k < r.transformed.size(); k++)
		{
			EXPECT_EQ(r.transformed[k].DistSqrXYZ(all.transformed[k]), 0) << k;
			EXPECT_EQ(r.transformed[k].scale, all.transformed[k].scale) << k;
		}
		EXPECT_EQ(r.sKey, all.sKey);

		std::set<std::string> expected;
		for (const std::string &s : all.files)
			if ((c.bPictures1 || !isPicture(s, "_2")) && (c.bPictures2 || !isPicture(s, "_3")) &&
				s.find(".hough") == std::string::npos && s.find(".ransac") == std::string::npos)
				expected.insert(s);
		EXPECT_EQ(r.files, expected);
		for (const char *pc : {c.pcName1, c.pcName2})
		{
			const bool bRead = std::string(pc) == "ref.img" || std::string(pc) == "mov.img";
			EXPECT_EQ(r.sOut.find(std::string("Error: could not read volume: ") + pc) != std::string::npos, !bRead)
				<< r.sOut;
		}
	}
}

TEST(RefineMatchKeys, ExaminesTheFirst300CandidatesAndSkipsDuplicates)
{
	// Exact copies rank by index (ratio 0); the copy at 1 repeats the one at
	// 0, locations and descriptor alike.
	std::vector<Feature3DInfo> list1 = kwtest::grid(320);
	std::vector<Feature3DInfo> list2 = kwtest::shifted(list1, 3, -2, 1);
	list2[1] = list2[0];
	std::vector<int> match;
	Out out;
	EXPECT_EQ(RefineMatchKeys(list1, list2, match, 0, 0, 0, 0, &out.fScale, out.pfRot, out.pfTrans), 299);
	for (int j = 0; j < 320; j++)
		EXPECT_EQ(match[j], j == 1 || j >= 300 ? -1 : j) << j;
	EXPECT_NEAR(out.fScale, 1, 1e-5);
	EXPECT_NEAR(out.pfTrans[0], -3, 1e-3);
	EXPECT_NEAR(out.pfTrans[1], 2, 1e-3);
	EXPECT_NEAR(out.pfTrans[2], -1, 1e-3);

	// Three or fewer pairs: their number, outputs untouched.
	std::vector<Feature3DInfo> few1(list1.begin(), list1.begin() + 4), few2(list2.begin(), list2.begin() + 4);
	Out untouched;
	EXPECT_EQ(RefineMatchKeys(few1, few2, match, 0, 0, 0, 0, &untouched.fScale, 0, 0), 3);
	EXPECT_EQ(match, std::vector<int>(4, -1));
	EXPECT_EQ(untouched.fScale, -1);
}

TEST(DetermineTransform, PairsOfTheMatchVector)
{
	// Pairs j -> j at positions spread over three rows, a pair that names no
	// list-2 feature and one that repeats the locations of another.
	std::vector<Feature3DInfo> list1 = kwtest::grid(30);
	std::vector<Feature3DInfo> list2 = kwtest::shifted(list1, -4, 0, 2);
	std::vector<int> match(30, -1);
	for (int j : {0, 11, 22, 3, 14, 25})
		match[j] = j;
	match[5] = 99;
	list1.push_back(list1[0]);
	match.push_back(0);
	const std::vector<int> matchBefore = match;
	Out out;
	EXPECT_EQ(DetermineTransform(list1, list2, match, &out.fScale, out.pfRot, out.pfTrans, 0, 0), 6);
	EXPECT_EQ(match, matchBefore);
	EXPECT_NEAR(out.fScale, 1, 1e-5);
	EXPECT_NEAR(out.pfTrans[0], 4, 1e-3);
	EXPECT_NEAR(out.pfTrans[1], 0, 1e-3);
	EXPECT_NEAR(out.pfTrans[2], -2, 1e-3);

	Out untouched;
	EXPECT_EQ(DetermineTransform(list1, list2, {0, 1, 2}, &untouched.fScale, untouched.pfRot, 0, 0, 0), 3);
	EXPECT_EQ(untouched.fScale, -1);
	EXPECT_EQ(untouched.pfRot[0], 0);
}

TEST(MatchKeysDeformationConstrained, PaintsTheCandidatesTheDeformationConfirms)
{
	keytest::TempDir dir;
	// Image 2 is image 1 shifted by 3 in x; the deformation says so, but for
	// voxels with x >= 40, where it points 30 further.
	const int X = 64, Y = 48, Z = 40;
	std::vector<float> vol(X * Y * Z), def(3 * X * Y * Z);
	for (int z = 0; z < Z; z++)
		for (int y = 0; y < Y; y++)
			for (int x = 0; x < X; x++)
			{
				size_t i = x + X * (y + (size_t)Y * z);
				vol[i] = (float)((x * 5 + y * 3 + z) % 17);
				def[i] = x + 3.0f + (x >= 40 ? 30 : 0);
				def[i + X * Y * Z] = (float)y;
				def[i + 2 * X * Y * Z] = (float)z;
			}
	keytest::writeNifti<float>("one.nii", DT_FLOAT32, X, Y, Z, vol.data());
	keytest::writeNifti<float>("two.nii", DT_FLOAT32, X, Y, Z, vol.data());
	keytest::writeNifti<float>("def.nii", DT_FLOAT32, X, Y, Z, def.data(), 1, 1, 1, 3);
	FEATUREIO fioDef;
	fioZero(fioDef);
	ASSERT_EQ(fioReadNifti(fioDef, "def.nii", 0, 0, (nifti_image *)0), 1);

	// Features at x 10.5, 30.5 (confirmed), 50.5 (not) and one outside.
	std::vector<Feature3DInfo> list1 = {kwtest::feature(10.5f, 20.5f, 20.5f, 2, 1),
										kwtest::feature(30.5f, 20.5f, 20.5f, 2, 2),
										kwtest::feature(50.5f, 20.5f, 20.5f, 2, 3),
										kwtest::feature(-5.5f, 20.5f, 20.5f, 2, 4)};
	std::vector<Feature3DInfo> list2 = kwtest::shifted(list1, 3, 0, 0);
	std::vector<int> match = {7};
	testing::internal::CaptureStdout();
	EXPECT_EQ(MatchKeysDeformationConstrained(list1, list2, match, "one.key", "two.key", fioDef), 1);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("1 candidates lie outside the deformation volume"), std::string::npos) << out;
	EXPECT_EQ(match, std::vector<int>(4, -1));
	// Candidates in ratio order (all 0, by index): m 0 and 1 confirmed.
	for (const char *pc : {"feat_000_mod0000_img0000_3_x", "feat_000_mod0000_img0000_2_x",
						   "feat_001_mod0000_img0000_3_x", "feat_001_mod0000_img0000_2_x"})
		EXPECT_EQ(system((std::string("ls ") + pc + "*.pgm >/dev/null 2>&1").c_str()), 0) << pc;
	EXPECT_NE(system("ls feat_002_* >/dev/null 2>&1"), 0);
	EXPECT_NE(system("ls feat_003_* >/dev/null 2>&1"), 0);

	// A deformation volume without three time points is refused.
	keytest::Volume flat(X, Y, Z);
	testing::internal::CaptureStdout();
	EXPECT_EQ(MatchKeysDeformationConstrained(list1, list2, match, "one.key", "two.key", flat.f), -1);
	testing::internal::GetCapturedStdout();
	fioDelete(fioDef);
}

} // namespace
