/*
 * Checks a 64-bin angular histogram that lives in a caller's float buffer, and the size, weights
 * and exponents of a ring-shaped Gaussian mask. The histogram tests bind a buffer, add votes, then
 * compare raw floats, text files and a float image. The mask tests fill an image with a constant
 * and let the generators alter it in place, so the starting value shows up in the expected
 * numbers. Refused sizes are expected as 0, while broken preconditions must abort with the
 * assertion text.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "PpImage.h"
#include "RotationInvariantDescriptor.h"
#include "TorroidalGaussianMask.h"
#include "test_util.h"

namespace
{

TEST(RotationInvariantDescriptor, BindingAndVotes)
{
	keytest::TempDir dir;
	// Two floats more than the 128 in use, so a clear that runs too far would change the 7 at
	// index 128.
	std::vector<float> buf(130, 7.0f);
	RotationInvariantDescriptor rid;
	EXPECT_EQ(rid.GetBins(), nullptr);
	EXPECT_EQ(rid.InitBins(buf.data()), 0);
	EXPECT_EQ(rid.GetBins(), buf.data());
	for (int i = 0; i < 128; i++)
		EXPECT_EQ(buf[i], 0.0f) << i;
	EXPECT_EQ(buf[128], 7.0f);

	struct Vote
	{
		// The expected bin is the angle times 64 / 2π, truncated toward zero and capped at 63. So
		// 0.0982 gives 1.0003 and bin 1, 7.0 gives 71.3 and bin 63, and -0.05 gives -0.51, which
		// truncates to bin 0.
		float fAngle;
		int iBin;
	} votes[] = {
		{0.0f, 0}, {6.2831853072f, 63}, {7.0f, 63}, {1e30f, 63}, {-0.05f, 0}, {3.14159265f, 32}, {0.0982f, 1},
	};
	for (const Vote &v : votes)
	{
		// Clearing before each vote lets the loop below demand exactly one non-zero bin per
		// channel.
		rid.InitBins(buf.data());
		EXPECT_EQ(rid.AddVote(v.fAngle, 1.0f, 2.0f), 0);
		for (int i = 0; i < 64; i++)
		{
			EXPECT_EQ(buf[i], i == v.iBin ? 1.0f : 0.0f) << v.fAngle << " bin " << i;
			EXPECT_EQ(buf[64 + i], i == v.iBin ? 2.0f : 0.0f) << v.fAngle << " bin " << i;
		}
	}

	// Votes accumulate; InitBins clears earlier votes.
	rid.InitBins(buf.data());
	rid.AddVote(1.0f, 1.0f, 2.0f);
	rid.AddVote(1.0f, 3.0f, 4.0f);
	EXPECT_EQ(buf[10], 4.0f);
	EXPECT_EQ(buf[64 + 10], 6.0f);

	// -0.1 scales to about -1.02 and truncates to -1, unlike -0.05 above. The death test runs in a
	// child process, so the buffer here keeps its values.
	EXPECT_DEATH(rid.AddVote(-0.1f, 1.0f, 1.0f), "iRadBin >= 0");
	EXPECT_DEATH(rid.AddVote(NAN, 1.0f, 1.0f), "iRadBin >= 0");

	EXPECT_EQ(rid.InitBins(nullptr), 0);
	EXPECT_EQ(rid.GetBins(), nullptr);
}

TEST(RotationInvariantDescriptor, TextAndImageOutput)
{
	keytest::TempDir dir;
	float buf[128];
	RotationInvariantDescriptor rid;
	rid.InitBins(buf);
	// buf was never initialised, so the zeros in the file come from InitBins alone.
	ASSERT_EQ(rid.OutputToTextFile("fresh.txt"), 0);
	std::string zeros;
	for (int i = 0; i < 64; i++)
		zeros += "0.000000\t";
	EXPECT_EQ(keytest::readFile("fresh.txt"), zeros + "\n" + zeros + "\n");

	rid.AddVote(0.0f, 1.5f, 0.25f);
	rid.AddVote(6.3f, 2.0f, 3.0f);
	ASSERT_EQ(rid.OutputToTextFile("votes.txt"), 0);
	std::string inner;
	for (int i = 1; i < 63; i++)
		inner += "0.000000\t";
	EXPECT_EQ(keytest::readFile("votes.txt"),
			  "1.500000\t" + inner + "2.000000\t\n0.250000\t" + inner + "3.000000\t\n");
	EXPECT_EQ(rid.OutputToTextFile("no/such/dir/x.txt"), -1);

	// An image that held more and other pixels is made exactly 2 x 64 floats.
	PpImage img;
	ASSERT_EQ(img.Initialize(10, 40, 120, 24), 1);
	EXPECT_EQ(rid.OutputToImage(img), 0);
	EXPECT_EQ(img.Rows(), 2);
	EXPECT_EQ(img.Cols(), 64);
	EXPECT_EQ(img.RowInc(), 256);
	EXPECT_EQ(img.BitsPerPixel(), 32);
	for (int h = 0; h < 2; h++)
		for (int i = 0; i < 64; i++)
			EXPECT_EQ(((float *)img.ImageRow(h))[i], buf[h * 64 + i]);
}

TEST(TorroidalGaussianMask, WidthsAndRefusals)
{
	keytest::TempDir dir;
	struct Case
	{
		// Width is 2c + trunc(2R), plus one if that is even; 0 means refused. With R = -10 and c =
		// 2 the sum is -16, hence 0.
		float s, R, fMin;
		int iWidth;
	} cases[] = {
		{1.0f, 3.0f, 0.5f, 11},       // c = 2: 4 + 6 made odd
		{1.0f, 0.0f, 2.0f, 3},        // fMin > 1 ends the search at once: c = 1
		{1.0f, 2.5f, 2.0f, 7},        // 2 + trunc(5)
		{3.05e9f, 0.0f, 0.5f, 433},   // k = 215 is the last k^4 that fits: c = 216
		{3.1e9f, 0.0f, 0.5f, 0},      // would need k = 216
		{0.0f, 3.0f, 0.5f, 0},        // s <= 0 never ends the search
		{-1.0f, 3.0f, 0.5f, 0},
		{NAN, 3.0f, 0.5f, 0},
		{1.0f, 3.0f, 0.0f, 0},        // fMin <= 0 neither
		{1.0f, 3.0f, -1.0f, 0},
		{1.0f, 2e9f, 0.5f, 0},        // 2R beyond the int range
		{1.0f, -10.0f, 0.5f, 0},      // no positive width
	};
	for (const Case &t : cases)
		EXPECT_EQ(calculate_torroidal_gaussian_filter_size(t.s, t.R, t.fMin), t.iWidth)
			<< t.s << " " << t.R << " " << t.fMin;
}

TEST(TorroidalGaussianMask, RingWeightsAndExponents)
{
	keytest::TempDir dir;
	auto filled = [](PpImage &img, float fValue) {
		ASSERT_EQ(img.Initialize(8, 9, 36, 32), 1);
		for (int r = 0; r < 8; r++)
			for (int c = 0; c < 9; c++)
				((float *)img.ImageRow(r))[c] = fValue;
	};
	auto px = [](PpImage &img, int r, int c) { return ((float *)img.ImageRow(r))[c]; };
	const float s = 4.0f, R = 2.0f, fRow = 4.5f, fCol = 4.5f;

	// Pixel (6, 4) has its centre (6.5, 4.5) on the ring, (4, 4) at its
	// centre (q = -R^2), (0, 0) far outside.
	PpImage w;
	filled(w, 3.0f);
	EXPECT_EQ(generate_torroidal_gaussian_filter2d(w, s, R, fRow, fCol), 1);
	EXPECT_EQ(px(w, 6, 4), 3.0f);
	// With q = d^2 - R^2 the weight is exp(-q^2 / s): here q = -4, giving exp(-16 / 4). At (0, 0)
	// q = 32 - 4 = 28, and exp(-196) underflows to 0 in a float.
	EXPECT_EQ(px(w, 4, 4), 3.0f * (float)exp(-4.0));
	EXPECT_EQ(px(w, 0, 0), 0.0f);
	// Weights fall off on both sides of the ring along column 4.
	EXPECT_GT(px(w, 6, 4), px(w, 5, 4));
	EXPECT_GT(px(w, 5, 4), px(w, 4, 4));
	EXPECT_GT(px(w, 6, 4), px(w, 7, 4));

	PpImage e;
	filled(e, 2.0f);
	// This form adds -q^2 / s to the pixel instead of multiplying, so the centre goes from 2 to 2
	// - 4 = -2.
	EXPECT_EQ(generate_torroidal_gaussian_filter2d_exponent(e, s, R, fRow, fCol), 1);
	EXPECT_EQ(px(e, 6, 4), 2.0f);
	EXPECT_EQ(px(e, 4, 4), -2.0f);
	EXPECT_EQ(px(e, 0, 0), 2.0f - 28.0f * 28.0f / 4.0f);
	// The exponent is the log of the weight.
	PpImage one;
	filled(one, 1.0f);
	generate_torroidal_gaussian_filter2d(one, s, R, fRow, fCol);
	// Taking off the fill value 2 leaves the bare exponent: d^2 = 5, q = 1, so both sides are
	// about -0.25.
	EXPECT_NEAR(log(px(one, 5, 2)), px(e, 5, 2) - 2.0f, 1e-5);

	EXPECT_DEATH(generate_torroidal_gaussian_filter2d(w, s, R, 0.0f, fCol),
				 "fMeanRow > 0.0 && fMeanRow < ppTmp.Rows\\(\\)");
	// Both bounds are exclusive: a mean equal to the column count 9 aborts, as does a mean row of
	// 0.
	EXPECT_DEATH(generate_torroidal_gaussian_filter2d_exponent(w, s, R, fRow, 9.0f),
				 "fMeanCol > 0.0 && fMeanCol < ppTmp.Cols\\(\\)");
	PpImage bytes;
	ASSERT_EQ(bytes.Initialize(8, 9, 9, 8), 1);
	EXPECT_DEATH(generate_torroidal_gaussian_filter2d(bytes, s, R, fRow, fCol), "BitsPerPixel\\(\\) == 32");
}

} // namespace
