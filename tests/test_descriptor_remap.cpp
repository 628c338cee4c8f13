/*
 * Checks the descriptor remaps on a record whose descriptor holds its own indices, so each value
 * found after a remap names the index it came from. The mirror and the inversion run through one
 * table-driven test that covers the moved values, the untouched fields and the return to the start
 * on a second call. The expansion test then takes the inversion as its reference for the appended
 * records. A last test converts gradients to azimuth and elevation and one of them back.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "DescriptorRemap.h"

namespace
{

Feature3DInfo indexedFeature()
{
	Feature3DInfo f;
	f.info = INFO_FLAG_MIN0MAX1;
	f.x = 1;
	f.y = 2;
	f.z = 3;
	f.scale = 4;
	// Orthonormal rows with distinct entries in the first two, so a changed sign or a swapped row
	// shows up.
	float rows[9] = {0.6f, 0.8f, 0, -0.8f, 0.6f, 0, 0, 0, 1};
	for (int i = 0; i < 9; i++)
		f.orientation[i / 3][i % 3] = rows[i];
	f.eigenvalues[0] = 3;
	f.eigenvalues[1] = 2;
	f.eigenvalues[2] = 1;
	for (int i = 0; i < 64; i++)
		f.descriptor[i] = (float)i;
	return f;
}

// Both remaps as permutations of the descriptor, applied to 0..63: the
// value at index i is p(i), a second application restores 0..63, and only
// the stated fields change.
TEST(DescriptorRemap, PermutationsAreInvolutions)
{
	// The inversion remap written out: cells (cx, cy) exchanged, bins XOR 1.
	const int pInvert[64] = {25, 24, 27, 26, 29, 28, 31, 30, 17, 16, 19, 18, 21, 20, 23, 22,
							 9,  8,  11, 10, 13, 12, 15, 14, 1,  0,  3,  2,  5,  4,  7,  6,
							 57, 56, 59, 58, 61, 60, 63, 62, 49, 48, 51, 50, 53, 52, 55, 54,
							 41, 40, 43, 42, 45, 44, 47, 46, 33, 32, 35, 34, 37, 36, 39, 38};
	struct Case
	{
		const char *name;
		int (*remap)(Feature3DInfo &);
		// The source index is i ^ iXor. For 33 = 32 + 1, index 0 receives value 33; for 25 = 16 +
		// 8 + 1, it receives 25.
		int iXor;
		bool bTurnsOrientation;
	} cases[] = {{"mirror", msMirrorYFeaturesGradientOrientationHistogram, 33, false},
				 {"inversion", msInvertedIntensity, 25, true}};

	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		const Feature3DInfo orig = indexedFeature();
		Feature3DInfo f = orig;
		EXPECT_EQ(c.remap(f), 1);
		for (int i = 0; i < 64; i++)
		{
			ASSERT_EQ(f.descriptor[i], (float)(i ^ c.iXor)) << "index " << i;
			if (c.iXor == 25)
			{
				ASSERT_EQ(f.descriptor[i], (float)pInvert[i]) << "index " << i;
			}
		}
		// Ranks stay ranks.
		std::vector<float> sorted(f.descriptor, f.descriptor + 64);
		std::sort(sorted.begin(), sorted.end());
		for (int i = 0; i < 64; i++)
			ASSERT_EQ(sorted[i], (float)i);

		EXPECT_EQ(f.info, orig.info);
		EXPECT_EQ(f.x, orig.x);
		EXPECT_EQ(f.y, orig.y);
		EXPECT_EQ(f.z, orig.z);
		EXPECT_EQ(f.scale, orig.scale);
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(f.eigenvalues[i], orig.eigenvalues[i]);
		// Negating two rows keeps the determinant's sign, so a rotation stays a rotation. Negated
		// zeros still pass, as -0 equals 0.
		for (int r = 0; r < 3; r++)
			for (int k = 0; k < 3; k++)
				EXPECT_EQ(f.orientation[r][k], (c.bTurnsOrientation && r < 2) ? -orig.orientation[r][k]
																			  : orig.orientation[r][k]);

		c.remap(f);
		for (int i = 0; i < 64; i++)
			ASSERT_EQ(f.descriptor[i], (float)i) << "index " << i;
		for (int r = 0; r < 3; r++)
			for (int k = 0; k < 3; k++)
				EXPECT_EQ(f.orientation[r][k], orig.orientation[r][k]);
	}
}

TEST(DescriptorRemap, InversionOfIdentityOrientation)
{
	// Only the diagonal is set; the expected zeros rely on a new record starting with a zero
	// orientation.
	Feature3DInfo f;
	for (int i = 0; i < 3; i++)
		f.orientation[i][i] = 1;
	msInvertedIntensity(f);
	const float expect[3][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
	for (int r = 0; r < 3; r++)
		for (int k = 0; k < 3; k++)
			EXPECT_EQ(f.orientation[r][k], expect[r][k]);
}

TEST(DescriptorRemap, ExpandMultiModal)
{
	std::vector<Feature3DInfo> empty;
	EXPECT_EQ(msExpandMultiModal(empty), 1);
	EXPECT_TRUE(empty.empty());

	// No spare capacity, so appending reallocates while copies are taken.
	std::vector<Feature3DInfo> v;
	for (int k = 0; k < 3; k++)
	{
		Feature3DInfo f = indexedFeature();
		// A different x per record exposes copies appended in the wrong order.
		f.x = (float)k;
		v.push_back(f);
	}
	v.shrink_to_fit();
	std::vector<Feature3DInfo> orig = v;
	EXPECT_EQ(msExpandMultiModal(v), 1);
	ASSERT_EQ(v.size(), 6u);
	for (int k = 0; k < 3; k++)
	{
		// The byte comparison covers the whole record and, unlike ==, tells -0 from 0. Inverted
		// copies follow all the originals, so record k pairs with 3 + k.
		EXPECT_EQ(memcmp(&v[k], &orig[k], sizeof(Feature3DInfo)), 0) << "originals unchanged";
		Feature3DInfo inverted = orig[k];
		msInvertedIntensity(inverted);
		EXPECT_EQ(memcmp(&v[3 + k], &inverted, sizeof(Feature3DInfo)), 0) << "copy " << k;
	}
}

TEST(DescriptorRemap, AzimuthElevation)
{
	float g[3] = {0, 1, 0};
	float fAz, fEl;
	_convertGradientToAzEl(g, fAz, fEl);
	EXPECT_FLOAT_EQ(fAz, (float)(M_PI / 2));
	EXPECT_EQ(fEl, 0.0f);
	float back[3];
	_convertAzElToGradient(back, fAz, fEl);
	// The float nearest pi/2 has a cosine of about -4e-8, hence the tolerance; the sine of
	// elevation 0 is exactly 0.
	EXPECT_NEAR(back[0], 0.0f, 1e-7f);
	EXPECT_NEAR(back[1], 1.0f, 1e-7f);
	EXPECT_EQ(back[2], 0.0f);

	// The horizontal length sqrt(1 + 1) equals the z part, so the elevation is 45 degrees.
	float g2[3] = {1, 1, (float)sqrt(2.0)};
	_convertGradientToAzEl(g2, fAz, fEl);
	EXPECT_FLOAT_EQ(fAz, (float)(M_PI / 4));
	EXPECT_FLOAT_EQ(fEl, (float)(M_PI / 4));
}

} // namespace
