#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "GenericImage.h"
#include "PpImage.h"
#include "test_util.h"

namespace
{

// Fills an image's pixel bytes with a pattern.
void fillPattern(GenericImage &img, int iSeed)
{
	for (int r = 0; r < img.Rows(); r++)
		for (int b = 0; b < img.RowInc(); b++)
			img.ImageRow(r)[b] = (unsigned char)(iSeed + 37 * r + 11 * b);
}

bool samePixels(const GenericImage &a, const GenericImage &b)
{
	if (a.Rows() != b.Rows() || a.Cols() != b.Cols() || a.BitsPerPixel() != b.BitsPerPixel())
		return false;
	size_t n = (size_t)a.Cols() * a.BitsPerPixel() / 8;
	for (int r = 0; r < a.Rows(); r++)
		if (memcmp(a.ImageRow(r), b.ImageRow(r), n) != 0)
			return false;
	return true;
}

TEST(PnmFile, EightBitLayoutAndReadBack)
{
	keytest::TempDir dir;
	GenericImage img;
	ASSERT_EQ(img.Initialize(2, 3, 3, 8), 1);
	const unsigned char px[6] = {0, 1, 128, 200, 254, 255};
	memcpy(img.ImageRow(0), px, 6);
	ASSERT_EQ(img.WriteToFile("a.pgm"), 1);
	EXPECT_EQ(keytest::readFile("a.pgm"), std::string("P5\n3 2\n255\n") + std::string((const char *)px, 6));

	PpImage back;
	ASSERT_EQ(back.InitFromStream("a.pgm"), 1);
	EXPECT_EQ(back.BitsPerPixel(), 8);
	EXPECT_EQ(back.Cols(), 3);
	EXPECT_EQ(back.Rows(), 2);
	EXPECT_EQ(back.RowInc(), 3);
	EXPECT_EQ(back.m_iMaxGreyValue, 255);
	EXPECT_EQ(back.m_cFormatDigit, '5');
	EXPECT_TRUE(samePixels(img, back));
}

// Every format the writer produces is read back unchanged.
TEST(PnmFile, RoundTripsOfEveryFormat)
{
	keytest::TempDir dir;
	struct Case
	{
		int iBits;
		int bBinary;
		const char *pcMagic;
		char cDigit;
	} cases[] = {
		{8, 1, "P5\n5 4\n255\n", '5'},
		{8, 0, "P5\n5 4\n255\n", '5'},
		{24, 1, "P6\n5 4\n255\n", '6'},
		{24, 0, "P3\n5 4\n255\n", '3'},
		{32, 1, "P8\n5 4\n0\n", '8'},
		{32, 0, "P8\n5 4\n0\n", '8'},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.iBits << " bits, binary " << c.bBinary);
		GenericImage img;
		// Row padding beyond the pixels is not written.
		ASSERT_EQ(img.Initialize(4, 5, 5 * c.iBits / 8 + 4, c.iBits), 1);
		fillPattern(img, c.iBits);
		if (c.iBits == 32)
		{
			float *pf = (float *)img.ImageRow(1);
			pf[0] = -0.0f;
			pf[1] = INFINITY;
			pf[2] = 1e-42f;
		}
		FILE *fp = fopen("img.pnm", "wb");
		ASSERT_NE(fp, nullptr);
		EXPECT_EQ(img.WriteToFile(fp, c.bBinary), 1);
		fclose(fp);
		std::string content = keytest::readFile("img.pnm");
		EXPECT_EQ(content.compare(0, strlen(c.pcMagic), c.pcMagic), 0) << content.substr(0, 20);

		PpImage back;
		ASSERT_EQ(back.InitFromStream("img.pnm"), 1);
		EXPECT_EQ(back.m_cFormatDigit, c.cDigit);
		EXPECT_EQ(back.RowInc(), 5 * c.iBits / 8);
		EXPECT_TRUE(samePixels(img, back));
	}

	// The plain colour format: every byte as a decimal number and a blank.
	GenericImage rgb;
	ASSERT_EQ(rgb.Initialize(1, 2, 6, 24), 1);
	const unsigned char px[6] = {1, 2, 3, 250, 0, 17};
	memcpy(rgb.ImageRow(0), px, 6);
	FILE *fp = fopen("rgb.ppm", "wb");
	ASSERT_NE(fp, nullptr);
	rgb.WriteToFile(fp, 0);
	fclose(fp);
	EXPECT_EQ(keytest::readFile("rgb.ppm"), "P3\n2 1\n255\n1 2 3 250 0 17 ");
}

TEST(PnmFile, SixteenBitsWriteTheirLowBytes)
{
	keytest::TempDir dir;
	GenericImage img;
	ASSERT_EQ(img.Initialize(1, 3, 6, 16), 1);
	const uint16_t v[3] = {0x1234, 0x00FF, 0xAB01};
	memcpy(img.ImageRow(0), v, 6);
	ASSERT_EQ(img.WriteToFile("s.pgm"), 1);
	EXPECT_EQ(keytest::readFile("s.pgm"), std::string("P5\n3 1\n255\n\x34\xFF\x01", 14));
}

TEST(PnmFile, PlainGreyAndComments)
{
	keytest::TempDir dir;
	// Comment lines before the size line are skipped, also with '#' inside
	// the line and longer than any line buffer; values keep their low 8 bits.
	std::string longComment = "   x # " + std::string(2000, 'c') + "\n";
	keytest::writeFile("g.pgm", "P2\n# one\n" + longComment + "3 2\n255\n0 1 2\n\t 3  4\n300\n");
	PpImage img;
	ASSERT_EQ(img.InitFromStream("g.pgm"), 1);
	EXPECT_EQ(img.m_cFormatDigit, '2');
	ASSERT_EQ(img.Cols(), 3);
	ASSERT_EQ(img.Rows(), 2);
	const unsigned char expect[6] = {0, 1, 2, 3, 4, 44};
	EXPECT_EQ(memcmp(img.ImageRow(0), expect, 6), 0);
}

// Malformed and truncated files fail the read and never leave a header that
// describes more pixels than the image holds.
TEST(PnmFile, MalformedFilesFail)
{
	keytest::TempDir dir;
	const std::string six(6, 'x');
	// bSized: the header was sound and the pixels fell short, so the image
	// holds the file's size with storage for it; otherwise it keeps its own.
	struct Case
	{
		const char *pcWhat;
		std::string content;
		bool bSized;
	} cases[] = {
		{"empty file", "", false},
		{"no magic", "X5\n3 2\n255\n" + six, false},
		{"unknown digit", "P4\n3 2\n255\n" + six, false},
		{"magic only", "P5\n", false},
		{"size not numeric", "P5\nthree 2\n255\n" + six, false},
		{"one size only", "P5\n3\n255\n" + six, false},
		{"zero columns", "P5\n0 2\n255\n", false},
		{"negative rows", "P5\n3 -2\n255\n" + six, false},
		{"size beyond int", "P6\n100000 100000\n255\n" + six, false},
		{"maximum 256", "P5\n3 2\n256\n" + six, false},
		{"negative maximum", "P5\n3 2\n-1\n" + six, false},
		{"no maximum line", "P5\n3 2\n", false},
		{"comment after the size", "P5\n3 2\n# c\n255\n" + six, false},
		{"fields on one line", "P5 3 2 255\n" + six, false},
		{"one byte missing", "P5\n3 2\n255\n" + six.substr(1), true},
		{"colour bytes missing", "P6\n3 2\n255\n" + six + six, true},
		{"float bytes missing", "P8\n3 2\n0\n" + std::string(23, '\0'), true},
		{"plain value missing", "P2\n3 2\n255\n1 2 3 4 5\n", true},
		{"plain value not numeric", "P3\n1 1\n255\n1 two 3\n", true},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.pcWhat);
		keytest::writeFile("bad.pnm", c.content);
		PpImage img;
		ASSERT_EQ(img.Initialize(1, 2, 2, 8), 1);
		EXPECT_EQ(img.InitFromStream("bad.pnm"), 0);
		if (c.bSized)
		{
			EXPECT_EQ(img.Cols(), c.content[1] == '3' ? 1 : 3);
		}
		else
		{
			EXPECT_EQ(img.Cols(), 2);
			EXPECT_EQ(img.Rows(), 1);
			EXPECT_EQ(img.BitsPerPixel(), 8);
		}
		// Copying reads every byte the header describes (a sanitizer build
		// checks they are all there).
		GenericImage copy;
		EXPECT_EQ(copy.Initialize(img, 1), 1);
	}
	PpImage img;
	EXPECT_EQ(img.InitFromStream("missing.pgm"), 0);
	EXPECT_EQ(img.InitFromStream(nullptr), 0);
}

TEST(PnmFile, WriterFailures)
{
	keytest::TempDir dir;
	GenericImage img;
	ASSERT_EQ(img.Initialize(2, 2, 2, 8), 1);
	EXPECT_EQ(img.WriteToFile((const char *)nullptr), 0);
	EXPECT_EQ(img.WriteToFile("no/such/dir/a.pgm"), 0);
	GenericImage odd;
	ASSERT_EQ(odd.Initialize(2, 2, 2, 7), 1);
	EXPECT_EQ(odd.WriteToFile("odd.pgm"), 0);
	// A full disk is a failure, not a success.
	if (keytest::fileExists("/dev/full"))
	{
		GenericImage big;
		ASSERT_EQ(big.Initialize(256, 256, 256, 8), 1);
		fillPattern(big, 1);
		EXPECT_EQ(big.WriteToFile("/dev/full"), 0);
	}
}

TEST(GenericImageStorage, ReinitialiseAndBorrow)
{
	GenericImage img;
	ASSERT_EQ(img.Initialize(4, 4, 4, 8), 1);
	fillPattern(img, 3);
	unsigned char *pOld = img.m_pData;
	unsigned char first = pOld[5];
	// Smaller: the same buffer and bytes.
	ASSERT_EQ(img.Initialize(2, 2, 2, 8), 1);
	EXPECT_EQ(img.m_pData, pOld);
	EXPECT_EQ(img.m_pData[5], first);
	// Larger: storage of its own that holds the new size.
	ASSERT_EQ(img.Initialize(10, 10, 40, 32), 1);
	memset(img.ImageRow(9), 0, 40);

	// Borrowed pixels are used in place and never freed; a new size makes
	// the image allocate and leaves the lender's buffer alone.
	std::vector<unsigned char> lender(12, 7);
	GenericImage sub;
	ASSERT_EQ(sub.Initialize(1, 1, 1, 8), 1);
	EXPECT_EQ(sub.InitializeSubImage(3, 4, 4, 8, lender.data()), 1);
	EXPECT_EQ(sub.m_pData, lender.data());
	sub.ImageRow(2)[3] = 9;
	EXPECT_EQ(lender[11], 9);
	ASSERT_EQ(sub.Initialize(2, 2, 2, 8), 1);
	EXPECT_NE(sub.m_pData, lender.data());
	sub.ImageRow(1)[1] = 1;
	EXPECT_EQ(lender[3], 7);

	// Sizes whose byte count does not fit an int are refused.
	GenericImage huge;
	EXPECT_EQ(huge.Initialize(70000, 70000, 70000, 8), 0);
	EXPECT_EQ(huge.Initialize(-1, 4, 4, 8), 0);
	EXPECT_EQ(huge.Rows(), 0);
}

TEST(GenericImageStorage, Rearrangements)
{
	GenericImage img;
	ASSERT_EQ(img.Initialize(2, 3, 3, 8), 1);
	const unsigned char px[6] = {1, 2, 3, 4, 5, 6};
	memcpy(img.ImageRow(0), px, 6);

	EXPECT_EQ(img.ExchangeRowsCols(), 1);
	ASSERT_EQ(img.Rows(), 3);
	ASSERT_EQ(img.Cols(), 2);
	EXPECT_EQ(img.RowInc(), 2);
	const unsigned char t[6] = {1, 4, 2, 5, 3, 6};
	EXPECT_EQ(memcmp(img.ImageRow(0), t, 6), 0);

	EXPECT_EQ(img.MirrorImage(), 1);
	const unsigned char m[6] = {4, 1, 5, 2, 6, 3};
	EXPECT_EQ(memcmp(img.ImageRow(0), m, 6), 0);
	EXPECT_EQ(img.MirrorImageVertical(), 1);
	const unsigned char v[6] = {6, 3, 5, 2, 4, 1};
	EXPECT_EQ(memcmp(img.ImageRow(0), v, 6), 0);

	// Red-blue swap only for 24 bits.
	EXPECT_EQ(img.ReverseColors(), 0);
	EXPECT_EQ(memcmp(img.ImageRow(0), v, 6), 0);
	GenericImage rgb;
	ASSERT_EQ(rgb.Initialize(1, 2, 6, 24), 1);
	memcpy(rgb.ImageRow(0), px, 6);
	EXPECT_EQ(rgb.ReverseColors(), 1);
	const unsigned char s[6] = {3, 2, 1, 6, 5, 4};
	EXPECT_EQ(memcmp(rgb.ImageRow(0), s, 6), 0);

	// Multi-byte pixels move whole.
	GenericImage f;
	ASSERT_EQ(f.Initialize(1, 3, 12, 32), 1);
	float fv[3] = {1.5f, 2.5f, 3.5f};
	memcpy(f.ImageRow(0), fv, 12);
	f.MirrorImage();
	EXPECT_EQ(((float *)f.ImageRow(0))[0], 3.5f);
	EXPECT_EQ(((float *)f.ImageRow(0))[2], 1.5f);
}

TEST(MemoryStoreTest, OwnedAndBorrowed)
{
	MemoryStore ms;
	EXPECT_EQ(ms.m_iDataSizeBytes, 0);
	const unsigned char data[4] = {1, 2, 3, 4};
	EXPECT_EQ(ms.SetInternalData(4, data), 1);
	EXPECT_NE(ms.m_pcData, data);
	EXPECT_EQ(memcmp(ms.m_pcData, data, 4), 0);
	unsigned char *pOwned = ms.m_pcData;
	EXPECT_EQ(ms.Reallocate(2), 1);
	EXPECT_EQ(ms.m_pcData, pOwned);
	EXPECT_EQ(ms.Reallocate(100), 1);
	EXPECT_EQ(ms.m_iDataSizeBytes, 100);
	// Borrowed data is dropped, not freed (a sanitizer build would catch a
	// free of the stack array).
	unsigned char local[8] = {0};
	EXPECT_EQ(ms.SetExternalData(local), 1);
	EXPECT_EQ(ms.m_pcData, local);
	EXPECT_EQ(ms.m_iDataSizeBytes, 0);
	EXPECT_EQ(ms.Delete(), 1);
	EXPECT_EQ(ms.m_pcData, nullptr);
}

} // namespace
