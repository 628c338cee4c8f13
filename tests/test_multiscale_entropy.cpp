// Per-voxel entropy and mutual information, and the entropy and
// mutual-information pyramids.

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FeatureIO.h"
#include "FeatureIOnifti.h"
#include "MultiScale.h"
#include "test_util.h"

namespace
{

using keytest::Volume;

// A one-voxel volume holding the values as its features.
Volume voxelOf(const std::vector<float> &values)
{
	Volume v(1, 1, 1, (int)values.size());
	for (size_t k = 0; k < values.size(); k++)
		v.at(0, 0, 0, (int)k) = values[k];
	return v;
}

float entropyOf(const std::vector<float> &values)
{
	Volume in = voxelOf(values), h(1, 1, 1, 1, 1, 99.0f);
	__computePixelEntropyBinary(in.f, h.f);
	return h.at(0, 0, 0);
}

// Mutual information of one joint table given row by row (N1 rows of N2),
// by the array form; the interleaved form must agree bit for bit.
float mutualInfoOf(const std::vector<float> &table, int N1, int N2)
{
	std::vector<Volume> joint;
	std::vector<FEATUREIO> fios;
	for (float p : table)
	{
		joint.emplace_back(1, 1, 1, 1, 1, p);
		fios.push_back(joint.back().f);
	}
	Volume m(1, 1, 1, 1, 1, 99.0f), mi(1, 1, 1, 1, 1, 77.0f);
	__computePixelMutualInfo(fios.data(), N1, N2, m.f);
	Volume interleaved = voxelOf(table);
	__computePixelMutualInfoInterleaved(interleaved.f, N1, N2, mi.f);
	EXPECT_EQ(memcmp(&m.at(0, 0, 0), &mi.at(0, 0, 0), sizeof(float)), 0) << m.at(0, 0, 0) << " " << mi.at(0, 0, 0);
	return m.at(0, 0, 0);
}

// H(X) + H(Y) - H(X, Y) in double, pair (l, m) at l * N2 + m.
double referenceMutualInfo(const std::vector<float> &t, int N1, int N2)
{
	double h12 = 0, h1 = 0, h2 = 0;
	for (float p : t)
		if (p > 0)
			h12 -= p * log((double)p);
	for (int l = 0; l < N1; l++)
	{
		double s = 0;
		for (int m = 0; m < N2; m++)
			s += t[l * N2 + m];
		if (s > 0)
			h1 -= s * log(s);
	}
	for (int m = 0; m < N2; m++)
	{
		double s = 0;
		for (int l = 0; l < N1; l++)
			s += t[l * N2 + m];
		if (s > 0)
			h2 -= s * log(s);
	}
	return h1 + h2 - h12;
}

std::string quiet(const std::function<void()> &fn)
{
	testing::internal::CaptureStdout();
	fn();
	return testing::internal::GetCapturedStdout();
}

// Gaussian blobs of the given peak value on a 0 background.
struct Blob
{
	float x, y, z, sigma, peak;
};

Volume blobs(int n, const std::vector<Blob> &list)
{
	Volume v(n, n, n);
	for (int z = 0; z < n; z++)
		for (int y = 0; y < n; y++)
			for (int x = 0; x < n; x++)
				for (const Blob &b : list)
				{
					const float dx = x + 0.5f - b.x, dy = y + 0.5f - b.y, dz = z + 0.5f - b.z;
					v.at(x, y, z) += b.peak * expf(-(dx * dx + dy * dy + dz * dz) / (2 * b.sigma * b.sigma));
				}
	return v;
}

// ch2 averaged down twice (45 x 54 x 45), values scaled into [0, 1].
Volume smallTemplate()
{
	FEATUREIO fio;
	memset(&fio, 0, sizeof(fio));
	nifti_image header;
	if (fioReadNifti(fio, keytest::ch2Path(), 0, 0, &header) != 1)
		return Volume(0, 0, 0);
	Volume half(fio.x / 2, fio.y / 2, fio.z / 2);
	fioSubSampleInterpolate(fio, half.f);
	fioDelete(fio);
	Volume quarter(half.f.x / 2, half.f.y / 2, half.f.z / 2);
	fioSubSampleInterpolate(half.f, quarter.f);
	fioNormalize(quarter.f, 1.0f);
	return quarter;
}

Volume copyOf(Volume &o)
{
	Volume v(o.f.x, o.f.y, o.f.z, o.f.iFeaturesPerVector);
	memcpy(v.data(), o.data(), sizeof(float) * o.size());
	return v;
}

} // namespace

// The entropy of each voxel's values completed by the remainder class.
TEST(PixelEntropy, WorkedValues)
{
	struct Row
	{
		std::vector<float> values;
		float fExpected;
	};
	const Row rows[] = {
		{{0.5f}, 0.6931472f},
		{{0.0f}, 0.0f},
		{{1.0f}, 0.0f},
		{{1.5f}, -0.6081977f},             // the remainder -0.5 adds nothing
		{{-0.5f}, 0.0f},                   // a sum below 0: no remainder term either
		{{-0.25f, 0.5f}, 0.5623351f},      // -0.25 adds no term but lowers the sum: remainder 0.75
		{{0.25f, 0.25f}, 1.0397208f},      // (0.25, 0.25, 0.5)
		{{0, 1, 0, 0}, 0.0f},              // one-hot
		{{0.25f, 0.25f, 0.25f, 0.25f}, (float)log(4.0)},
		{{0.25f, 0.25f, 0.25f}, (float)log(4.0)}, // the remainder is the fourth class
		{std::vector<float>(7, 0.125f), (float)log(8.0)},
	};
	for (const Row &r : rows)
		EXPECT_NEAR(entropyOf(r.values), r.fExpected, 1e-6f) << r.values.size() << " " << r.values[0];

	// Voxel by voxel over a volume: p in [0, 1] against the two-class formula.
	Volume p(5, 4, 3), h(5, 4, 3);
	for (size_t i = 0; i < p.size(); i++)
		p.data()[i] = (float)i / (float)(p.size() - 1);
	__computePixelEntropyBinary(p.f, h.f);
	for (size_t i = 0; i < p.size(); i++)
	{
		const double q = p.data()[i];
		const double e = (q > 0 ? -q * log(q) : 0) + (q < 1 ? -(1 - q) * log(1 - q) : 0);
		EXPECT_NEAR(h.data()[i], e, 1e-6) << i;
	}
}

TEST(PixelEntropy, ChecksStop)
{
	Volume p(4, 3, 2), h(4, 3, 2), other(4, 3, 3), two(4, 3, 2, 2);
	EXPECT_DEATH(__computePixelEntropyBinary(p.f, other.f), "fioImgIn.z == fioImgH.z");
	EXPECT_DEATH(__computePixelEntropyBinary(p.f, two.f), "fioImgH.iFeaturesPerVector == 1");
	p.at(1, 1, 1) = NAN;
	EXPECT_DEATH(__computePixelEntropyBinary(p.f, h.f), "fProb <= 1.0f");
}

// Mutual information of joint tables: a dependent table gives ln 2, product
// tables give 0, and an uneven 2 x 3 table is read row by row (any other
// order of the six values gives another value).
TEST(PixelMutualInfo, WorkedValues)
{
	EXPECT_NEAR(mutualInfoOf({0.5f, 0, 0, 0.5f}, 2, 2), 0.6931472f, 1e-7f);
	const float a[3] = {0.2f, 0.5f, 0.3f}, b[4] = {0.1f, 0.4f, 0.25f, 0.25f};
	std::vector<float> product;
	for (float x : a)
		for (float y : b)
			product.push_back(x * y);
	EXPECT_NEAR(mutualInfoOf(product, 3, 4), 0.0f, 1e-6f);

	const std::vector<float> t = {0.30f, 0.05f, 0.10f, 0.02f, 0.33f, 0.20f};
	const double fExpected = referenceMutualInfo(t, 2, 3);
	EXPECT_NEAR(mutualInfoOf(t, 2, 3), fExpected, 1e-6);
	EXPECT_GT(fabs(referenceMutualInfo(t, 3, 2) - fExpected), 1e-3); // the layout matters

	// More values than any fixed buffer would have held: 25 equal classes on
	// the diagonal, against 2.
	std::vector<float> diagonal(25 * 25, 0.0f);
	for (int l = 0; l < 25; l++)
		diagonal[l * 25 + l] = 1.0f / 25;
	EXPECT_NEAR(mutualInfoOf(diagonal, 25, 25), (float)log(25.0), 2e-6f);
	std::vector<float> wide(25 * 2);
	for (int l = 0; l < 25; l++)
	{
		wide[l * 2] = (l % 2) / 25.0f;
		wide[l * 2 + 1] = (1 - l % 2) / 25.0f;
	}
	EXPECT_NEAR(mutualInfoOf(wide, 25, 2), referenceMutualInfo(wide, 25, 2), 2e-6);
}

// A volume of class probabilities against itself: the joint table is the
// diagonal, and its mutual information equals the entropy voxel by voxel.
TEST(PixelMutualInfo, VolumeWithItselfIsItsEntropy)
{
	const int X = 6, Y = 5, Z = 4, N = 3;
	Volume p(X, Y, Z, N), h(X, Y, Z), m(X, Y, Z);
	for (int z = 0; z < Z; z++)
		for (int y = 0; y < Y; y++)
			for (int x = 0; x < X; x++)
			{
				const float a = (x + 1) / 8.0f, b = z == 0 ? 0.0f : (y + 1) / 12.0f * (1 - a);
				p.at(x, y, z, 0) = a;
				p.at(x, y, z, 1) = b;
				p.at(x, y, z, 2) = 1 - a - b;
			}
	__computePixelEntropyBinary(p.f, h.f);
	std::vector<Volume> joint;
	for (int k = 0; k < N * N; k++)
		joint.emplace_back(X, Y, Z);
	for (int l = 0; l < N; l++)
		fioCopy(joint[l * N + l].f, p.f, 0, l);
	std::vector<FEATUREIO> fios;
	for (Volume &j : joint)
		fios.push_back(j.f);
	__computePixelMutualInfo(fios.data(), N, N, m.f);
	for (size_t i = 0; i < m.size(); i++)
		EXPECT_NEAR(m.data()[i], h.data()[i], 2e-6f) << i;
}

TEST(PixelMutualInfo, ChecksStop)
{
	Volume j(3, 3, 3, 6), m(3, 3, 3), wrong(3, 3, 2);
	EXPECT_DEATH(__computePixelMutualInfoInterleaved(j.f, 2, 2, m.f), "iI1Count\\*iI2Count == fioImg.iFeaturesPerVector");
	EXPECT_DEATH(__computePixelMutualInfoInterleaved(j.f, 2, 3, wrong.f), "fioImg.z == fioImgM.z");
	FEATUREIO one = j.f;
	one.iFeaturesPerVector = 1;
	EXPECT_DEATH(__computePixelMutualInfo(&one, 1, 1, wrong.f), "fioImgArray\\[0\\].z == fioImgM.z");
}

// Voxels whose joint values sum to 0 keep their zeros (and a mutual
// information of 0); a sum too small for its reciprocal still normalises.
TEST(PixelMutualInfo, NormalisingZeroAndTinySums)
{
	std::vector<Volume> joint;
	std::vector<FEATUREIO> fios;
	const float pfValues[2][4] = {{0, 0, 0, 0}, {1e-39f, 0, 0, 2e-39f}};
	for (int k = 0; k < 4; k++)
	{
		joint.emplace_back(2, 1, 1);
		joint.back().at(0, 0, 0) = pfValues[0][k];
		joint.back().at(1, 0, 0) = pfValues[1][k];
		fios.push_back(joint.back().f);
	}
	EXPECT_EQ(fioNormalizeJointImageArray(2, 2, fios.data()), 0);
	for (int k = 0; k < 4; k++)
		EXPECT_EQ(joint[k].at(0, 0, 0), 0.0f) << k;
	EXPECT_NEAR(joint[0].at(1, 0, 0), 1.0f / 3, 1e-6f);
	EXPECT_NEAR(joint[3].at(1, 0, 0), 2.0f / 3, 1e-6f);
	Volume m(2, 1, 1);
	__computePixelMutualInfo(fios.data(), 2, 2, m.f);
	EXPECT_EQ(m.at(0, 0, 0), 0.0f);
	EXPECT_NEAR(m.at(1, 0, 0), referenceMutualInfo({1 / 3.0f, 0, 0, 2 / 3.0f}, 2, 2), 1e-6);
}

// Blobs of probability 0.5 on a 0 background: the entropy is largest where
// the blurred blob is nearest 0.5, so the entropy pyramid finds the blob
// centres. Both single-volume members append maxima only, inside the volume.
TEST(EntropyPyramids, PlantedBlobs)
{
	keytest::TempDir dir;
	const int n = 40;
	const std::vector<Blob> list = {{12.5f, 12.5f, 12.5f, 2.5f, 0.5f}, {26.5f, 25.5f, 24.5f, 3.0f, 0.5f}};
	Volume v = blobs(n, list);
	Volume original = copyOf(v);
	std::vector<Feature3D> entropy, gain;
	quiet([&] { EXPECT_EQ(msGeneratePyramidEntropy3D(v.f, entropy, 1.0f, 0, 0), 1); });
	quiet([&] { EXPECT_EQ(msGeneratePyramidMutualInfo3D(v.f, gain, 1.0f, 0, 0), 1); });
	EXPECT_EQ(memcmp(v.data(), original.data(), sizeof(float) * v.size()), 0);
	for (const Blob &b : list)
	{
		bool bFound = false;
		for (const Feature3D &f : entropy)
		{
			const float dx = f.x - b.x, dy = f.y - b.y, dz = f.z - b.z;
			bFound |= dx * dx + dy * dy + dz * dz < 1.0f && !(f.info & INFO_FLAG_REORIENT);
		}
		EXPECT_TRUE(bFound) << b.x;
	}
	ASSERT_FALSE(gain.empty());
	for (const std::vector<Feature3D> *p : {&entropy, &gain})
		for (const Feature3D &f : *p)
		{
			EXPECT_TRUE(f.info & INFO_FLAG_MIN0MAX1);
			EXPECT_TRUE(f.x >= 0 && f.x < n && f.y >= 0 && f.y < n && f.z >= 0 && f.z < n);
			EXPECT_GT(f.scale, 0);
		}
}

// The two-volume pyramids on the template and a copy shifted by 3 voxels,
// as two classes against three. The conditionally independent member finds
// maxima at voxels inside the volume, each holding its six normalised joint
// values; the independent member forms product tables at every level, whose
// mutual information is 0, so it finds none. A slab where volume 2 is all 0
// (joint sums of 0) gives no undefined value. Neither input is changed.
TEST(TwoVolumePyramids, TemplateAndShiftedCopy)
{
	if (!keytest::fileExists(keytest::ch2Path()))
		GTEST_SKIP() << "no template scan";
	keytest::TempDir dir;
	Volume t = smallTemplate();
	ASSERT_TRUE(t.data());
	const int X = t.f.x, Y = t.f.y, Z = t.f.z;
	Volume a(X, Y, Z, 2), b(X, Y, Z, 3);
	for (int z = 0; z < Z; z++)
		for (int y = 0; y < Y; y++)
			for (int x = 0; x < X; x++)
			{
				const float p = t.at(x, y, z), q = t.at(std::min(x + 3, X - 1), y, z);
				a.at(x, y, z, 0) = p;
				a.at(x, y, z, 1) = 1 - p;
				const float lo = (1 - q) * (1 - q), hi = q * q;
				b.at(x, y, z, 0) = z < 4 ? 0 : lo;
				b.at(x, y, z, 1) = z < 4 ? 0 : 1 - lo - hi;
				b.at(x, y, z, 2) = z < 4 ? 0 : hi;
			}
	Volume a0 = copyOf(a), b0 = copyOf(b);
	std::vector<Feature3D> cond, indep;
	quiet([&] { EXPECT_EQ(msGeneratePyramidTwoImgMutualInfo3DCondIndepIJ(a.f, b.f, cond, 1.0f, 0, 0), 1); });
	quiet([&] { EXPECT_EQ(msGeneratePyramidTwoImgMutualInfo3DIndepIJ(a.f, b.f, indep, 0, 1.0f, 0), 1); });
	EXPECT_EQ(memcmp(a.data(), a0.data(), sizeof(float) * a.size()), 0);
	EXPECT_EQ(memcmp(b.data(), b0.data(), sizeof(float) * b.size()), 0);
	EXPECT_TRUE(a.f.x == X && b.f.iFeaturesPerVector == 3 && b.f.z == Z);

	ASSERT_FALSE(cond.empty());
	for (const Feature3D &f : cond)
	{
		EXPECT_EQ(f.info, (uint32_t)INFO_FLAG_MIN0MAX1);
		EXPECT_TRUE(f.x >= 0 && f.x < X && f.y >= 0 && f.y < Y && f.z >= 0 && f.z < Z)
			<< f.x << " " << f.y << " " << f.z;
		EXPECT_EQ(f.x, floorf(f.x));
		EXPECT_TRUE(isfinite(f.scale) && f.scale > 0);
		float fSum = 0;
		for (int k = 0; k < 6; k++)
		{
			const float p = (&f.patch[0][0][0])[k];
			EXPECT_TRUE(p >= 0 && p <= 1) << p;
			fSum += p;
		}
		EXPECT_NEAR(fSum, 1.0f, 1e-5f);
	}
	EXPECT_TRUE(indep.empty()) << indep.size();
}

// One value per voxel in each volume: a single joint volume, normalised to
// 1 everywhere, has no mutual information. The independent member refuses
// volumes of different sizes; the conditionally independent one stops.
TEST(TwoVolumePyramids, SingleValuesAndMismatchedSizes)
{
	keytest::TempDir dir;
	Volume v = blobs(24, {{12, 12, 12, 3, 0.8f}});
	for (size_t i = 0; i < v.size(); i++)
		v.data()[i] += 0.1f;
	Volume w = copyOf(v);
	std::vector<Feature3D> feats;
	quiet([&] {
		EXPECT_EQ(msGeneratePyramidTwoImgMutualInfo3DCondIndepIJ(v.f, w.f, feats, 1.0f, 0, 0), 1);
		EXPECT_EQ(msGeneratePyramidTwoImgMutualInfo3DIndepIJ(v.f, w.f, feats, 0, 1.0f, 1), 1);
	});
	EXPECT_TRUE(feats.empty());
	// With one joint volume the per-level picture shows that one.
	EXPECT_TRUE(keytest::fileExists("blur05.pgm"));

	Volume shorter(24, 24, 23);
	EXPECT_EQ(msGeneratePyramidTwoImgMutualInfo3DIndepIJ(v.f, shorter.f, feats, 0, 1.0f, 0), 0);
	EXPECT_TRUE(feats.empty());
	EXPECT_DEATH(quiet([&] { msGeneratePyramidTwoImgMutualInfo3DCondIndepIJ(v.f, shorter.f, feats, 1.0f, 0, 0); }),
				 "fioImg1.z == fioImg2.z");
}
