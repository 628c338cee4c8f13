// Volume files: the info-plus-raw-data pair and headerless raw volumes.
#include <gtest/gtest.h>

#include <vector>

#include "FeatureIO.h"
#include "FeatureIOnifti.h"
#include "test_util.h"

namespace
{

using keytest::Volume;

// Every element of all time points numbered 0.5, 1.5, ...
void number(Volume &v)
{
	for (size_t i = 0; i < v.size(); i++)
		v.data()[i] = (float)i + 0.5f;
}

void writeFloats(const std::string &strName, const std::vector<float> &vec)
{
	keytest::writeFile(strName, std::string((const char *)vec.data(), vec.size() * sizeof(float)));
}

std::vector<float> ramp(size_t n)
{
	std::vector<float> vec(n);
	for (size_t i = 0; i < n; i++)
		vec[i] = (float)i;
	return vec;
}

// An empty volume whose sizes the info file is to set.
FEATUREIO emptyVolume()
{
	FEATUREIO f;
	fioZero(f);
	return f;
}

TEST(VolumeFiles, RoundTripsEveryTimePointAndFeature)
{
	keytest::TempDir dir;
	ASSERT_EQ(mkdir("out", 0755), 0);
	struct Case
	{
		int x, y, z, f, t;
	} cases[] = {{4, 3, 2, 1, 1}, {3, 2, 2, 2, 3}, {1, 1, 1, 1, 1}};
	for (const Case &c : cases)
	{
		Volume v(c.x, c.y, c.z, c.f, c.t);
		number(v);
		for (int i = 0; i < c.f; i++)
			v.f.pfMeans[i] = v.f.pfVarrs[i] = 7.0f;
		ASSERT_EQ(fioWrite(v.f, "out/vol"), 1);

		char pcExpected[200];
		snprintf(pcExpected, sizeof(pcExpected), "Features:\t%d\nx:\t%d\ny:\t%d\nz:\t%d\nt:\t%d\ndata:\tvol.img\n", c.f,
				 c.x, c.y, c.z, c.t);
		const std::string strInfo = keytest::readFile("out/vol.txt");
		EXPECT_EQ(strInfo.substr(0, strlen(pcExpected)), pcExpected);
		EXPECT_NE(strInfo.find("means: 7.000000"), std::string::npos);
		EXPECT_NE(strInfo.find("variances: 7.000000"), std::string::npos);
		EXPECT_EQ(keytest::readFile("out/vol.img").size(), v.size() * sizeof(float));

		// Through the name (out/vol, then out/vol.txt) and through the info
		// file itself.
		for (const char *pcName : {"out/vol", "out/vol.txt"})
		{
			FEATUREIO r = emptyVolume();
			ASSERT_EQ(fioRead(r, pcName), 1) << pcName;
			EXPECT_EQ(r.x, c.x);
			EXPECT_EQ(r.y, c.y);
			EXPECT_EQ(r.z, c.z);
			EXPECT_EQ(r.t, c.t);
			EXPECT_EQ(r.iFeaturesPerVector, c.f);
			EXPECT_EQ(memcmp(r.pfVectors, v.data(), v.size() * sizeof(float)), 0);
			// The means and variances are written, not read back.
			EXPECT_EQ(r.pfMeans[0], 0.0f);
			fioDelete(r);
		}
	}
}

// Where fioRead looks for the data, for info files without a data line, with
// a relative or an absolute data name, and with the ".bin" to ".img" fallback.
TEST(VolumeFiles, DataNameChain)
{
	keytest::TempDir dir;
	ASSERT_EQ(mkdir("d.x", 0755), 0);
	const std::string strSizes = "Features: 1\nx: 2\ny: 2\nz: 1\n";
	const std::string strAbsolute = dir.file("elsewhere.raw");
	struct Case
	{
		const char *pcInfo;    // info file written
		std::string strData;   // its data line, if any
		const char *pcDataFile; // where the data is put
		const char *pcRead;    // name handed to fioRead
	} cases[] = {
		{"vol.txt", "", "vol.bin", "vol"},
		{"vol.txt", "", "vol.img", "vol"},
		{"vol.a.txt", "", "vol.bin", "vol.a"},
		// The dots of "./" and of a directory are not the file's extension.
		{"vol.txt", "", "vol.bin", "./vol"},
		{"d.x/vol.txt", "", "d.x/vol.img", "d.x/vol"},
		{"d.x/vol.txt", "data: other.raw\n", "d.x/other.raw", "d.x/vol"},
		{"d.x/vol.txt", "Data:\tother.bin\n", "d.x/other.img", "d.x/vol.txt"},
		{"d.x/vol.txt", "data: " + strAbsolute + "\n", "elsewhere.raw", "d.x/vol"},
	};
	for (const Case &c : cases)
	{
		keytest::writeFile(c.pcInfo, strSizes + c.strData);
		writeFloats(c.pcDataFile, {1, 2, 3, 4});
		FEATUREIO r = emptyVolume();
		EXPECT_EQ(fioRead(r, c.pcRead), 1) << c.pcInfo << " " << c.strData << " " << c.pcDataFile;
		if (r.pfVectors)
		{
			EXPECT_EQ(r.pfVectors[3], 4.0f) << c.pcDataFile;
		}
		fioDelete(r);
		remove(c.pcInfo);
		remove(c.pcDataFile);
	}

	// A data name in a directory whose name has the dot: no ".img" fallback
	// from "d.bin/vol".
	ASSERT_EQ(mkdir("d.bin", 0755), 0);
	keytest::writeFile("d.bin/vol.txt", strSizes + "data: d.bin/vol\n");
	ASSERT_EQ(mkdir("d.img", 0755), 0);
	writeFloats("d.img/vol", {1, 2, 3, 4});
	FEATUREIO r = emptyVolume();
	EXPECT_EQ(fioRead(r, "d.bin/vol.txt"), 0);
	fioDelete(r);
}

TEST(VolumeFiles, InfoKeys)
{
	keytest::TempDir dir;
	struct Case
	{
		const char *pcText;
		int iMask, x, f, t;
	} cases[] = {
		{"x: 4\n", 8, 4, -5, 1},
		{"x:4\n", 8, 4, -5, 1},
		{"  \tx:\t4\n", 8, 4, -5, 1},
		{"X: 4\n", 8, -5, -5, 1},         // the key in the other case: flag only
		{"x 4\n", 0, -5, -5, 1},          // no colon: not a key line
		{"features: 2\nFeatures:3\n", 16, -5, 3, 1},
		{"t: 3\n", 0, -5, -5, 3},         // t alone is no key
		{"data: v.img\nzz: 1\n", 3, -5, -5, 1},
		{"x: 99999999999\n", 8, 2147483647, -5, 1}, // limited, to be refused
		{"q: 1\n", 0, -5, -5, 1},
	};
	for (const Case &c : cases)
	{
		keytest::writeFile("info.txt", c.pcText);
		FEATUREIO f = emptyVolume();
		f.x = f.iFeaturesPerVector = -5;
		f.t = 9;
		std::string strData;
		EXPECT_EQ(read_info_file(f, "info.txt", &strData), c.iMask) << c.pcText;
		EXPECT_EQ(f.x, c.x) << c.pcText;
		EXPECT_EQ(f.iFeaturesPerVector, c.f) << c.pcText;
		EXPECT_EQ(f.t, c.t) << c.pcText;
	}
	FEATUREIO f = emptyVolume();
	EXPECT_EQ(read_info_file(f, "missing.txt", 0), 0);

	// A long data name is kept whole.
	const std::string strLong(600, 'n');
	keytest::writeFile("info.txt", "data:\t" + strLong + ".img\n");
	std::string strData;
	EXPECT_EQ(read_info_file(f, "info.txt", &strData), 1);
	EXPECT_EQ(strData, strLong + ".img");
}

TEST(VolumeFiles, RefusesBadSizesAndShortData)
{
	keytest::TempDir dir;
	struct Case
	{
		const char *pcInfo;
		size_t nFloats; // in vol.img
		int iResult;
	} cases[] = {
		{"Features: 1\nx: 2\ny: 3\nz: 2\ndata: vol.img\n", 12, 1},
		{"Features: 1\nx: 2\ny: 3\nz: 2\ndata: vol.img\n", 13, 1}, // one float long
		{"Features: 1\nx: 2\ny: 3\nz: 2\ndata: vol.img\n", 11, 0}, // one float short
		{"Features: 1\nx: 2\ny: 3\nz: 2\nt: 0\ndata: vol.img\n", 12, 0},
		{"Features: 1\nx: -2\ny: -3\nz: 2\ndata: vol.img\n", 12, 0},
		{"Features: 1\nx: 65536\ny: 65536\nz: 1\ndata: vol.img\n", 12, 0}, // 2^32 elements
		{"Features: 4\nx: 99999999999\ny: 1\nz: 1\ndata: vol.img\n", 12, 0},
		// Five sizes whose product overflows 64 bits.
		{"Features: 2147483647\nx: 2147483647\ny: 2147483647\nz: 2147483647\nt: 2147483647\n", 12, 0},
		{"Features: 1\nx: 2\ny: 3\nz: 2\ndata: missing.img\n", 12, 0},
		// Nearly 8 GB claimed beside 48 bytes: refused before anything is allocated.
		{"Features: 1\nx: 2000\ny: 1000\nz: 1000\ndata: vol.img\n", 12, 0},
	};
	for (const Case &c : cases)
	{
		keytest::writeFile("vol.txt", c.pcInfo);
		writeFloats("vol.img", ramp(c.nFloats));
		FEATUREIO r = emptyVolume();
		EXPECT_EQ(fioRead(r, "vol"), c.iResult) << c.pcInfo << c.nFloats;
		if (c.iResult)
		{
			EXPECT_EQ(r.pfVectors[11], 11.0f);
		}
		else if (c.nFloats == 12)
		{
			EXPECT_EQ(r.pfVectors, nullptr) << c.pcInfo;
		}
		fioDelete(r);
	}
	FEATUREIO r = emptyVolume();
	EXPECT_EQ(fioRead(r, "nothing"), 0);
	EXPECT_EQ(fioRead(r, 0), 0);

	// Writing refuses a volume without data and a place that cannot be written.
	Volume v(2, 2, 1);
	EXPECT_EQ(fioWrite(v.f, "no-such-dir/vol"), 0);
	Volume empty(0, 0, 0);
	EXPECT_EQ(fioWrite(empty.f, "empty"), 0);
}

TEST(VolumeFiles, MeansAndVariances)
{
	keytest::TempDir dir;
	Volume v(1, 1, 1, 3);
	struct Case
	{
		const char *pcText;
		int iResult;
		float pfMeans[3], pfVarrs[3];
	} cases[] = {
		{"means: 1 2 3\nvariances:\t4\t5 6\n", 1, {1, 2, 3}, {4, 5, 6}},
		{"Means: 1 2 3\n  variances: 4 5 6\n", 1, {1, 2, 3}, {-1, -1, -1}}, // blanks are not skipped
		{"means: 1 2\nvariances: 4 5 6 7\n", 0, {1, 2, -1}, {4, 5, 6}},     // a short line is reported
		{"means: 1 x 3\n", 0, {1, -1, -1}, {-1, -1, -1}},
	};
	for (const Case &c : cases)
	{
		keytest::writeFile("info.txt", c.pcText);
		for (int i = 0; i < 3; i++)
			v.f.pfMeans[i] = v.f.pfVarrs[i] = -1;
		EXPECT_EQ(read_info_file_data(v.f, "info.txt"), c.iResult) << c.pcText;
		for (int i = 0; i < 3; i++)
		{
			EXPECT_EQ(v.f.pfMeans[i], c.pfMeans[i]) << c.pcText << i;
			EXPECT_EQ(v.f.pfVarrs[i], c.pfVarrs[i]) << c.pcText << i;
		}
	}
	EXPECT_EQ(read_info_file_data(v.f, "missing.txt"), 0);
}

// A raw dump of 40 planes of a real scan: its row length and rows per plane
// are found from the data alone.
TEST(VolumeFiles, RawVolumeDimensionsFromScan)
{
	keytest::TempDir dir;
	FEATUREIO fio = emptyVolume();
	ASSERT_GE(fioReadNifti(fio, keytest::ch2Path(), 0, 0, (nifti_image *)0), 0);
	ASSERT_EQ(fio.x, 181);
	ASSERT_EQ(fio.y, 217);
	const size_t nPlane = (size_t)fio.x * fio.y;
	std::vector<float> vec(fio.pfVectors + 70 * nPlane, fio.pfVectors + 110 * nPlane);
	fioDelete(fio);
	writeFloats("scan.raw", vec);

	FEATUREIO r = emptyVolume();
	ASSERT_EQ(fioReadRaw(r, "scan.raw"), 1);
	EXPECT_EQ(r.x, 181);
	EXPECT_EQ(r.y, 217);
	EXPECT_EQ(r.z, 40);
	EXPECT_EQ(r.t, 1);
	EXPECT_EQ(r.iFeaturesPerVector, 1);
	EXPECT_EQ(memcmp(r.pfVectors, vec.data(), vec.size() * sizeof(float)), 0);
	fioDelete(r);
}

TEST(VolumeFiles, RawFilesTooSmallToGuess)
{
	keytest::TempDir dir;
	struct Case
	{
		std::string strBytes;
		int iResult;
	} cases[] = {
		{std::string(7, '\x01'), -1},
		{std::string(1000 * 4, '\x02'), -1},
		// Passes the size test, but admits no window position.
		{std::string((const char *)ramp(3000).data(), 3000 * 4), -1},
		{std::string(), -1},
	};
	for (const Case &c : cases)
	{
		keytest::writeFile("small.raw", c.strBytes);
		FEATUREIO r = emptyVolume();
		r.x = 5;
		EXPECT_EQ(fioReadRaw(r, "small.raw"), c.iResult) << c.strBytes.size();
		EXPECT_EQ(r.x, 0);
		EXPECT_EQ(r.pfVectors, nullptr);
	}
	FEATUREIO r = emptyVolume();
	EXPECT_EQ(fioReadRaw(r, "missing.raw"), -1);
	EXPECT_EQ(fioReadRaw(r, 0), -1);

	// 8 GiB (a sparse file): more floats than a volume can index, refused
	// before anything is allocated or read, not wrapped into a small count.
	keytest::writeFile("huge.raw", "");
	ASSERT_EQ(truncate("huge.raw", 8LL << 30), 0);
	EXPECT_EQ(fioReadRaw(r, "huge.raw"), -2);
	EXPECT_EQ(r.pfVectors, nullptr);
}

// Data with a period of two at every stride: each pass finds another
// period, and an attempt that would record a fifth one fails, so the guess
// gives up instead of writing past its five slots.
TEST(VolumeFiles, GuessEndsWithoutAFifthPeriod)
{
	const int iBits = 20, n = 1 << iBits;
	std::vector<float> vec(n);
	for (int i = 0; i < n; i++)
	{
		float v = 0, w = 1;
		for (int m = 0; m < iBits; m++, w *= 0.5f)
			if ((i >> m) & 1)
				v += w;
		vec[i] = v;
	}
	int piDims[6] = {1, 1, 1, 1, 1, -7};
	EXPECT_EQ(get_image_dimensions(vec.data(), n, piDims), -1);
	EXPECT_EQ(piDims[5], -7);
}

} // namespace
