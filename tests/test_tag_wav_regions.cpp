/*
 * Checks three file formats and the data structures behind them: tag files of point pairs, WAV
 * sound files, and text lists of image features. Most tests write a file into a temporary
 * directory, read it back through the code under test and compare the result with values worked
 * out by hand. Two small structs hold the test data: one releases its tag buffers when it goes out
 * of scope, the other points a feature list at a vector it owns. Tables of cases cover the
 * refusals, where the return value and the state left behind both matter.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "LocationValue.h"
#include "TagIO.h"
#include "VorelFeatures.h"
#include "test_util.h"
#include "winwav.h"

namespace
{

// A tag structure that releases its buffers.
struct Tags
{
	TAGIO t;
	// Zeroing first lets the destructor run on an object that was not allocated, or whose read
	// failed before anything was set.
	Tags() { memset(&t, 0, sizeof(t)); }
	~Tags() { tagioDelete(t); }
	// Appends one pair, point i of volume 1 belonging to point i of volume 2. It writes through
	// plvz, which is null until tagioAllocate or a successful tagioRead has run, and it does not
	// check the capacity. Both counts are set together so that the lists stay paired.
	void pair(int x1, int y1, int z1, int x2, int y2, int z2)
	{
		int i = t.lvaVolume1.iCount;
		t.lvaVolume1.plvz[i] = LOCATION_VALUE_XYZ{x1, y1, z1, 0.0f};
		t.lvaVolume2.plvz[i] = LOCATION_VALUE_XYZ{x2, y2, z2, 0.0f};
		t.lvaVolume1.iCount = t.lvaVolume2.iCount = i + 1;
	}
	// Flattens the pairs to six numbers each, x y z of volume 1 and then of volume 2, so that
	// whole lists compare in one step. The count of volume 1 stands for both lists, and the fourth
	// member of a point is left out.
	std::vector<int> coords() const
	{
		std::vector<int> v;
		for (int i = 0; i < t.lvaVolume1.iCount; i++)
			for (const LOCATION_VALUE_XYZ *p : {&t.lvaVolume1.plvz[i], &t.lvaVolume2.plvz[i]})
			{
				v.push_back(p->x);
				v.push_back(p->y);
				v.push_back(p->z);
			}
		return v;
	}
};

TEST(TagIO, WritesAndReadsPointPairs)
{
	keytest::TempDir dir;
	Tags w;
	ASSERT_EQ(tagioAllocate(w.t), 1);
	strcpy(w.t.pcVolume1, "a");
	strcpy(w.t.pcVolume2, "b");
	w.pair(1, 2, 3, 4, 5, 6);
	w.pair(7, 8, 9, 10, 11, 12);
	// The name goes in without an ending; the writer and the reader both add .tag.
	char name[] = "pairs";
	ASSERT_EQ(tagioWrite(w.t, name), 1);
	EXPECT_EQ(keytest::readFile("pairs.tag"), "MNI Tag Point File\n"
											 "Volumes = 2;\n"
											 "%Volume: a.mnc\n"
											 "%Volume: b.mnc\n"
											 "\n"
											 "Points =\n"
											 " 1 2 3 4 5 6 \"\"\n"
											 " 7 8 9 10 11 12 \"\";\n");
	Tags r;
	ASSERT_EQ(tagioRead(r.t, name), 1);
	EXPECT_STREQ(r.t.pcVolume1, "a");
	EXPECT_STREQ(r.t.pcVolume2, "b");
	EXPECT_EQ(r.coords(), w.coords());
	EXPECT_EQ(r.t.lvaVolume2.iCount, 2);

	// No pairs: the file ends after the points line and reads back empty.
	w.t.lvaVolume1.iCount = 0;
	ASSERT_EQ(tagioWrite(w.t, name), 1);
	EXPECT_EQ(keytest::readFile("pairs.tag"), "MNI Tag Point File\nVolumes = 2;\n%Volume: a.mnc\n%Volume: b.mnc\n\nPoints =\n");
	Tags e;
	ASSERT_EQ(tagioRead(e.t, name), 1);
	EXPECT_EQ(e.t.lvaVolume1.iCount, 0);

	char missing[] = "no/such";
	Tags m;
	// A file that cannot be opened leaves the structure as it was, with nothing allocated.
	EXPECT_EQ(tagioRead(m.t, missing), 0);
	EXPECT_EQ(m.t.pcVolume1, nullptr);
	EXPECT_EQ(tagioWrite(w.t, missing), 0);
	// A structure that was not allocated has no lists or names to write, so the writer refuses it.
	TAGIO none;
	memset(&none, 0, sizeof(none));
	EXPECT_EQ(tagioWrite(none, name), 0);
}

TEST(TagIO, ReaderEdgeCases)
{
	keytest::TempDir dir;
	std::string many = "MNI Tag Point File\n%Volume: a.mnc\n%Volume: b.mnc\nPoints =\n";
	// Fifty pairs are the most the reader accepts. The table uses this text twice: as it is, and
	// with one more line, which makes the reader refuse the whole file instead of keeping the
	// first fifty.
	for (int i = 0; i < 50; i++)
		many += " 1 2 3 4 5 6 \"\"\n";
	struct Case
	{
		const char *name;
		std::string content;
		int result;
		// Volume names are expected without their ending, a double one included: scan.mnc.gz comes
		// back as scan. A volume line without a word gives an empty name, and the next line still
		// fills the second one.
		std::string v1, v2;
		std::vector<int> coords;
		int pairs;
	} cases[] = {
		{"names without and with a longer ending", "%Volume: scan\n%Volume: scan.mnc.gz\n 1 2 3 4 5 6 \"\";\n", 1, "scan",
		 "scan", {1, 2, 3, 4, 5, 6}, 1},
		{"a volume line without a word", "%Volume:\n%Volume: b.mnc\n", 1, "", "b", {}, 0},
		{"short point line", "%Volume: a.mnc\n%Volume: b.mnc\n 1 2 3 4 \"\"\n 7 \"\";\n", 1, "a", "b",
		 {1, 2, 3, 4, 0, 0, 7, 0, 0, 0, 0, 0}, 2},
		{"fifty pairs", many, 1, "a", "b", {}, 50},
		{"fifty-one pairs", many + " 9 9 9 9 9 9 \"\";\n", 0, "", "", {}, 0},
		{"coordinates at the int limits", " 0 -2147483648 0 2147483647 2 3 \"\";\n", 1, "", "",
		 {0, INT_MIN, 0, INT_MAX, 2, 3}, 1},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		keytest::writeFile("t.tag", c.content);
		Tags r;
		char name[] = "t";
		// The result is the only report, a refusal included.
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		const int iResult = tagioRead(r.t, name);
		EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
		ASSERT_EQ(iResult, c.result);
		if (c.result == 0)
		{
			// A refused file must leave no list behind, even though fifty good pairs came before
			// the bad line.
			EXPECT_EQ(r.t.lvaVolume1.plvz, nullptr);
			continue;
		}
		EXPECT_EQ(r.t.pcVolume1, c.v1);
		EXPECT_EQ(r.t.pcVolume2, c.v2);
		EXPECT_EQ(r.t.lvaVolume1.iCount, c.pairs);
		// The case of fifty pairs leaves its coordinates empty and relies on the count checked
		// above.
		if (!c.coords.empty())
		{
			EXPECT_EQ(r.coords(), c.coords);
		}
	}
}

TEST(TagIO, CoordinateConversions)
{
	Tags t;
	ASSERT_EQ(tagioAllocate(t.t), 1);
	t.pair(10, 20, 30, 10, 20, 5);
	// An unknown axis letter returns 0 and must leave the points alone.
	EXPECT_EQ(tagioToMincCoord2D(t.t, 'q', 1), 0);
	EXPECT_EQ(t.coords(), (std::vector<int>{10, 20, 30, 10, 20, 5}));
	// The expected values follow from the offsets 90, 126 and 72 and the plane 100. On x, the
	// point (10, 20, 30) becomes (100 - 90, 10 - 126, 20 - 72) = (10, -116, -52). On y it becomes
	// (10 - 90, 100 - 126, 20 - 72), and on z (10 - 90, 20 - 126, 100 - 72). The old z is not
	// used, so both points of the pair end up equal.
	struct Case
	{
		char axis;
		std::vector<int> want;
	} cases[] = {
		{'X', {10, -116, -52, 10, -116, -52}},
		{'x', {10, -116, -52, 10, -116, -52}},
		{'Y', {-80, -26, -52, -80, -26, -52}},
		{'z', {-80, -106, 28, -80, -106, 28}},
	};
	for (const Case &c : cases)
	{
		// The conversion works in place, so each case has to start from fresh points.
		t.t.lvaVolume1.plvz[0] = LOCATION_VALUE_XYZ{10, 20, 30, 0.0f};
		t.t.lvaVolume2.plvz[0] = LOCATION_VALUE_XYZ{10, 20, 5, 0.0f};
		EXPECT_EQ(tagioToMincCoord2D(t.t, c.axis, 100), 1);
		EXPECT_EQ(t.coords(), c.want) << c.axis;
	}
	// Starts from what the z case left behind: (-80, -106, 28) less (90, 126, 72) gives (-170,
	// -232, -44).
	EXPECT_EQ(tagioToMincCoord(t.t), 1);
	EXPECT_EQ(t.coords(), (std::vector<int>{-170, -232, -44, -170, -232, -44}));
	EXPECT_DEATH(tagioToMincCoord2D(t.t, 'x', -1), "plane_location >= 0");

	// Into a collection: the lists held before are released (the leak
	// checker of the sanitizer build would see them otherwise).
	t.pair(1, 1, 1, 2, 2, 2);
	LOCATION_VALUE_XYZ_COLLECTION lvc;
	lvInitializeCollection(lvc, 2, 5);
	ASSERT_EQ(tagioToLVC(t.t, lvc), 1);
	// The collection gets one list per pair, not one per volume. List 1 is the second pair, with
	// its volume 1 point at index 0 and its volume 2 point at index 1.
	EXPECT_EQ(lvc.iCount, 2);
	EXPECT_EQ(lvc.plvza[1].iCount, 2);
	EXPECT_EQ(lvc.plvza[1].plvz[0].x, 1);
	EXPECT_EQ(lvc.plvza[1].plvz[1].z, 2);
	EXPECT_EQ(lvc.plvza[0].plvz[0].x, -170);
	// Two pairs need two lists, so a collection with a single one is refused. It still has to be
	// deleted here.
	LOCATION_VALUE_XYZ_COLLECTION small;
	lvInitializeCollection(small, 1, 1);
	EXPECT_EQ(tagioToLVC(t.t, small), 0);
	lvDeleteCollection(small);
	lvDeleteCollection(lvc);
}

// A conversion whose result would leave the int range (coordinates a file
// can hold) changes no point and returns 0; results at the limits stay.
TEST(TagIO, ConversionsStayInTheIntRange)
{
	auto onX = [](TAGIO &t) { return tagioToMincCoord2D(t, 'x', 100); };
	auto onY = [](TAGIO &t) { return tagioToMincCoord2D(t, 'y', 100); };
	auto onZ = [](TAGIO &t) { return tagioToMincCoord2D(t, 'z', 100); };
	struct Case
	{
		const char *name;
		// A std::function, because the conversions differ in their parameters: some need an axis
		// and a plane, tagioToMincCoord needs neither. The lambdas bind the extra arguments.
		std::function<int(TAGIO &)> convert;
		// The points sit one step either side of the limit. INT_MIN + 89 less 90 would fall below
		// the range, while INT_MIN + 90 gives exactly INT_MIN and is accepted. In the x case at
		// the limits the old z is INT_MIN, which does no harm because that conversion drops it.
		LOCATION_VALUE_XYZ p;
		int result;
		std::vector<int> want; // of the hostile point, when converted
	} cases[] = {
		{"shift below", tagioToMincCoord, {INT_MIN + 89, 0, 0, 0}, 0, {}},
		{"shift at the limits", tagioToMincCoord, {INT_MIN + 90, INT_MAX, INT_MIN + 72, 0}, 1,
		 {INT_MIN, INT_MAX - 126, INT_MIN}},
		{"x: new z = old y - 72", onX, {0, INT_MIN, 0, 0}, 0, {}},
		{"x: new y = old x - 126", onX, {INT_MIN + 125, 0, 0, 0}, 0, {}},
		{"x at the limits", onX, {INT_MIN + 126, INT_MIN + 72, INT_MIN, 0}, 1, {10, INT_MIN, INT_MIN}},
		{"y: new z = old y - 72", onY, {0, INT_MIN + 71, 0, 0}, 0, {}},
		{"z: x - 90", onZ, {INT_MIN, 0, 0, 0}, 0, {}},
		{"plane of the x-y slice below", [](TAGIO &t) { return tagioSliceXY(t, INT_MIN + 71); }, {0, 0, 0, 0}, 0, {}},
		{"plane of the y-z slice below", [](TAGIO &t) { return tagioSliceYZ(t, INT_MIN); }, {0, 0, 0, 0}, 0, {}},
		{"plane of the x-z slice below", [](TAGIO &t) { return tagioSliceXZ(t, INT_MIN + 125); }, {0, 0, 0, 0}, 0, {}},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		Tags t;
		ASSERT_EQ(tagioAllocate(t.t), 1);
		// The hostile point comes last, after points a conversion would change.
		t.pair(10, 20, 30, 10, 20, 5);
		// Being the last point of the second list, it exposes a conversion that checks and changes
		// point by point: the three points before it would already have moved when the refusal
		// came.
		t.pair(1, 2, 3, c.p.x, c.p.y, c.p.z);
		const std::vector<int> before = t.coords();
		EXPECT_EQ(c.convert(t.t), c.result);
		if (c.result == 0)
		{
			EXPECT_EQ(t.coords(), before);
			continue;
		}
		const LOCATION_VALUE_XYZ &q = t.t.lvaVolume2.plvz[1];
		EXPECT_EQ((std::vector<int>{q.x, q.y, q.z}), c.want);
	}
}

// Builds a PCM header without checking its arguments, so tests can ask for channel counts, bit
// depths and data sizes that no reader should accept. The data size is only what the header
// announces; the bytes that follow may be fewer.
WAV_HDR header(int iChannels, int iBits, uint32_t uiDataBytes)
{
	WAV_HDR h;
	memcpy(h.chRiff, "RIFF", 4);
	// The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 bytes of header, plus the data.
	h.uiRiffSize = 36 + uiDataBytes;
	memcpy(h.chWave, "WAVE", 4);
	memcpy(h.chFmt, "fmt ", 4);
	h.uiFmtSize = 16;
	h.usFormatTag = 1;
	h.usChannels = (uint16_t)iChannels;
	h.uiSamplesPerSec = 8000;
	// Bytes per frame over all channels, for example 2 * 16 / 8 = 4.
	h.usBlockAlign = (uint16_t)(iChannels * iBits / 8);
	h.uiBytesPerSec = 8000 * h.usBlockAlign;
	h.usBitsPerSample = (uint16_t)iBits;
	memcpy(h.chData, "data", 4);
	h.uiDataLength = uiDataBytes;
	return h;
}

// Takes the header straight from memory as the file's first bytes, which works because the struct
// has the file's layout of 44 bytes without padding.
std::string bytesOf(const WAV_HDR &h, const std::string &data)
{
	return std::string((const char *)&h, sizeof(h)) + data;
}

TEST(Wav, RoundTripsEightAndSixteenBits)
{
	keytest::TempDir dir;
	char name[] = "s.wav";
	{
		// Samples of 8 bits are stored unsigned with silence at 128. The reader subtracts that, so
		// 0, 128 and 255 become -128, 0 and 127.
		unsigned char pucData[] = {0, 128, 255};
		WAV_HDR h = header(1, 8, 3);
		WavWrite(name, &h, pucData);
		EXPECT_EQ(keytest::readFile("s.wav"), bytesOf(h, std::string("\x00\x80\xff", 3)));
		WAV_HDR r;
		unsigned long n = 0;
		short *ps = WavRead(name, &r, &n);
		ASSERT_NE(ps, nullptr);
		EXPECT_EQ(n, 3u);
		EXPECT_EQ(std::vector<short>(ps, ps + 3), (std::vector<short>{-128, 0, 127}));
		EXPECT_EQ(memcmp(&r, &h, sizeof(h)), 0);
		delete[] ps;
	}
	{
		// Two channels of 16 bits: frames of interleaved samples; an odd
		// byte at the end of the data is no whole frame.
		short psData[] = {-32768, 32767, 1, -2, 300, -300};
		// The header announces 13 bytes, but a frame takes 4, so 13 / 4 = 3 whole frames or 12
		// bytes are written.
		WAV_HDR h = header(2, 16, 13);
		WavWrite(name, &h, psData);
		EXPECT_EQ(keytest::readFile("s.wav").size(), 44u + 12u);
		WAV_HDR r;
		unsigned long n = 0;
		// Supplies the thirteenth byte, so that the file holds as much data as its header
		// announces.
		keytest::writeFile("s.wav", keytest::readFile("s.wav") + "x");
		short *ps = WavRead(name, &r, &n);
		ASSERT_NE(ps, nullptr);
		// The count is in frames, not samples: the buffer holds 3 * 2 = 6 shorts, and the caller
		// must release it with delete[].
		EXPECT_EQ(n, 3u);
		EXPECT_EQ(std::vector<short>(ps, ps + 6), std::vector<short>(psData, psData + 6));
		delete[] ps;
	}
}

TEST(Wav, RefusesUnusableFiles)
{
	keytest::TempDir dir;
	// Each file must give a null pointer. The size cases announce more than is there: 4000000000
	// bytes against 4, where trusting the header would mean a huge buffer, and 8 against 6, where
	// one whole frame could still have been read.
	struct Case
	{
		const char *name;
		std::string content;
	} cases[] = {
		{"short header", bytesOf(header(1, 8, 0), "").substr(0, 40)},
		{"no channel", bytesOf(header(0, 8, 4), "abcd")},
		{"24 bits", bytesOf(header(1, 24, 6), "abcdef")},
		{"4 bits", bytesOf(header(1, 4, 4), "abcd")},
		{"less data than announced", bytesOf(header(1, 16, 4000000000u), "abcd")},
		{"data cut short", bytesOf(header(2, 16, 8), "abcdef")},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		keytest::writeFile("bad.wav", c.content);
		WAV_HDR r;
		unsigned long n = 77;
		char name[] = "bad.wav";
		EXPECT_EQ(WavRead(name, &r, &n), nullptr);
	}
	WAV_HDR r;
	unsigned long n;
	char missing[] = "no/such.wav";
	EXPECT_EQ(WavRead(missing, &r, &n), nullptr);
	// Unlike the reader, which returns null, the writer ends the program when it cannot open its
	// file.
	EXPECT_EXIT(
		{
			WAV_HDR h = header(1, 8, 1);
			unsigned char b = 0;
			WavWrite(missing, &h, &b);
		},
		::testing::ExitedWithCode(1), "Error in opening no/such.wav");
	// A depth of 12 bits is refused before the file is opened, so no empty file is left.
	WAV_HDR odd = header(1, 12, 3);
	char out[] = "odd.wav";
	WavWrite(out, &odd, (void *)"abc");
	EXPECT_FALSE(keytest::fileExists("odd.wav"));
	// An empty data chunk is a file of no samples.
	keytest::writeFile("empty.wav", bytesOf(header(1, 16, 0), ""));
	char empty[] = "empty.wav";
	short *ps = WavRead(empty, &r, &n);
	// The pointer must not be null even for no samples, since null is how the reader reports a
	// failure.
	ASSERT_NE(ps, nullptr);
	EXPECT_EQ(n, 0u);
	delete[] ps;
}

// A list that owns its rows.
struct Regions
{
	// Points into the vector below, so it is valid only while this object lives; a copied object
	// would still point at the rows of the first.
	VORELFEATURES vf;
	std::vector<float> rows;
	// A row is five leading values (column, row, cornerness, scale and a fifth) followed by
	// iLength descriptor values. The number of rows follows from the data: 28 floats with iLength
	// 2 make 28 / 7 = 4 rows.
	Regions(int iLength, const std::vector<float> &r) : rows(r)
	{
		vf.iRowLength = iLength + 5;
		vf.iFeatureCount = (int)(rows.size() / vf.iRowLength);
		vf.pfRows = rows.data();
	}
};

// Builds the text expected for one converted feature: row before column, then scale and the fifth
// value, with cornerness left out. The descriptor is padded with zeros to 128 values, each
// followed by a space.
std::string tarnFeature(const std::vector<float> &header, const std::vector<std::string> &values)
{
	char buf[200];
	snprintf(buf, sizeof(buf), "%f %f %f %f\n", header[1], header[0], header[3], header[4]);
	std::string s = buf;
	for (int k = 0; k < 128; k++)
		s += (k < (int)values.size() ? values[k] : std::string("0.000000")) + " ";
	return s + "\n";
}

TEST(VorelFeatures, FileRoundTripAndShortLists)
{
	keytest::TempDir dir;
	// The fractions are exact in six decimals, so the values read back can be compared for
	// equality.
	Regions w(3, {1, 2, 3, 4, 5, 0.5f, -1.5f, 2.25f, 10, 20, 30, 40, 50, 6, 7, 8});
	char name[] = "r.txt";
	ASSERT_EQ(vfWrite(name, w.vf), 1);
	EXPECT_EQ(keytest::readFile("r.txt").substr(0, 30), "3\n2\n1.000000 2.000000 3.000000");
	VORELFEATURES r = {0, 0, nullptr};
	ASSERT_EQ(vfRead(name, r), 1);
	ASSERT_EQ(r.iFeatureCount, 2);
	ASSERT_EQ(r.iRowLength, 8);
	EXPECT_EQ(std::vector<float>(r.pfRows, r.pfRows + 16), w.rows);
	EXPECT_EQ(vfCol(r, 1), 10);
	EXPECT_EQ(vfRow(r, 1), 20);
	EXPECT_EQ(vfCornerness(r, 1), 30);
	EXPECT_EQ(vfScale(r, 0), 4);
	delete[] r.pfRows;

	struct Case
	{
		const char *name;
		std::string content;
		int result;
		// Reading stops at the first value that is missing, not a number or not finite, and
		// everything from there on is 0, later features included: after the x, even 6 7 8 9 10 is
		// lost. Only unusable counts make the read fail.
		std::vector<float> rows;
	} cases[] = {
		{"ends early", "1\n2\n1 2 3 4 5 6\n7 8", 1, {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}},
		{"a value no number", "0\n2\n1 2 x 4 5\n6 7 8 9 10", 1, {1, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
		{"a value not finite", "0\n1\n1 2 nan 4 5", 1, {1, 2, 0, 0, 0}},
		{"no features", "4\n0\n", 1, {}},
		{"no counts", "abc", 0, {}},
		{"negative length", "-6\n1\n1 2 3", 0, {}},
		{"more values than bytes", "100000\n100000\n1 2 3", 0, {}},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		keytest::writeFile("r.txt", c.content);
		// Counts of -1 make sure that a successful read sets both, even for a list of no features.
		VORELFEATURES v = {-1, -1, nullptr};
		ASSERT_EQ(vfRead(name, v), c.result);
		if (c.result == 0)
		{
			EXPECT_EQ(v.pfRows, nullptr);
			continue;
		}
		EXPECT_EQ(std::vector<float>(v.pfRows, v.pfRows + (size_t)v.iFeatureCount * v.iRowLength), c.rows);
		delete[] v.pfRows;
	}
	char missing[] = "no/such.txt";
	EXPECT_EQ(vfRead(missing, r), 0);
	EXPECT_EQ(vfWrite(missing, w.vf), 0);
}

TEST(VorelFeatures, ConvertsToTheKeypointFormat)
{
	keytest::TempDir dir;
	char in[] = "in.txt", out[] = "out.txt";
	// 64 values: the rest filled with 0.
	{
		std::string s = "64\n1\n1.5 2.5 3.5 4.5 5.5";
		std::vector<std::string> values;
		for (int k = 0; k < 64; k++)
		{
			s += " " + std::to_string(k + 0.75);
			values.push_back(std::to_string(k + 0.75));
		}
		keytest::writeFile(in, s + "\n");
		ASSERT_EQ(vfVorel2Tarn(in, out, 'f'), 1);
		EXPECT_EQ(keytest::readFile(out), "1 128\n" + tarnFeature({1.5f, 2.5f, 3.5f, 4.5f, 5.5f}, values));
	}
	// 200 values: the first 128 kept, and the next feature read from the
	// right place; integers truncated toward zero.
	{
		std::string s = "200\n2\n";
		std::vector<std::string> ints;
		for (int f = 0; f < 2; f++)
		{
			s += std::to_string(f) + " 1 2 3 4";
			// The first feature has negative halves, which tell truncation from rounding down:
			// -0.5 must give 0 and -1.5 must give -1. The second has 2k + 0.9, which must give 2k
			// and not round up.
			for (int k = 0; k < 200; k++)
				s += " " + std::to_string(f == 0 ? -k - 0.5 : k * 2 + 0.9);
			s += "\n";
		}
		for (int k = 0; k < 128; k++)
			ints.push_back(std::to_string(k * 2));
		keytest::writeFile(in, s);
		ASSERT_EQ(vfVorel2Tarn(in, out, 'd'), 1);
		std::string got = keytest::readFile(out);
		// Only the second feature starts with this line, since the first has column 0. If the 72
		// surplus values were not skipped, they would be taken for the second feature's header and
		// the search would fail.
		size_t second = got.find("1.000000 1.000000 3.000000 4.000000\n");
		ASSERT_NE(second, std::string::npos);
		EXPECT_EQ(got.substr(second), tarnFeature({1, 1, 2, 3, 4}, ints));
		EXPECT_NE(got.find("\n0 -1 -2 -3 "), std::string::npos);
	}
	keytest::writeFile(in, "128\n100000\n1");
	EXPECT_EQ(vfVorel2Tarn(in, out, 'f'), 0);
	char missing[] = "no/such.txt";
	EXPECT_EQ(vfVorel2Tarn(missing, out, 'f'), 0);
	// A list of no features is valid input, so the failure here comes from the output file.
	keytest::writeFile(in, "128\n0\n");
	EXPECT_EQ(vfVorel2Tarn(in, missing, 'f'), 0);
}

TEST(VorelFeatures, Matching)
{
	// Row 0 of a against rows of b at squared descriptor distances 5, 3, 4, 1.
	Regions a(2, {0, 0, 0, 0, 0, 0, 0});
	// The order of the rows matters for the second best. Row 2 at 4 lies between the best so far,
	// 3, and the runner-up, 5; then row 3 at 1 takes the lead, and the old best, 3, has to move
	// down to second place.
	Regions b(2, {9, 9, 0, 0, 0, 1, 2, /**/ 1, 1, 0, 0, 0, 0, sqrtf(3.0f), /**/ 3, 4, 0, 0, 0, 2, 0,
				  /**/ 0.5f, 0, 0, 0, 0, 1, 0});
	EXPECT_EQ(vfMatchDistance(a.vf, b.vf, 0, 0), 5.0f);
	EXPECT_EQ(vfCoordinateDistance(a.vf, b.vf, 0, 2), 25.0f);
	int iBest = -1, iBest2 = -1;
	EXPECT_EQ(vfMatchVectorFeatures(a.vf, b.vf, 0, iBest), 1.0f);
	EXPECT_EQ(iBest, 3);
	float d1, d2;
	EXPECT_EQ(vfMatchVectorFeatures2Best(a.vf, b.vf, 0, iBest, iBest2, d1, d2), 1.0f);
	EXPECT_EQ(iBest, 3);
	EXPECT_EQ(iBest2, 1);
	EXPECT_EQ(d1, 1.0f);
	// The square of a rounded root of 3 need not be exactly 3, hence the tolerance.
	EXPECT_NEAR(d2, 3.0f, 1e-6);
	// By coordinates row 3 is nearest too, at 0.5 * 0.5 = 0.25 against 162, 2 and 25. The return
	// value is 1, not that distance.
	EXPECT_EQ(vfMatchVectorCoordinates(a.vf, b.vf, 0, iBest), 1);
	EXPECT_EQ(iBest, 3);
	// With a single row there is no second best, so the function stops the program instead of
	// returning.
	Regions one(2, {0, 0, 0, 0, 0, 1, 1});
	EXPECT_DEATH(vfMatchVectorFeatures2Best(a.vf, one.vf, 0, iBest, iBest2, d1, d2), "iFeatureCount >= 2");
}

} // namespace
