// Volume and image conversion.
#include <gtest/gtest.h>

#include "FeatureIO.h"
#include "FeatureIOnifti.h"
#include "PpImage.h"
#include "test_util.h"

namespace
{

using keytest::Picture;
using keytest::Volume;

float pixelFloat(const PpImage &img, int r, int c, int iChannels = 1, int k = 0)
{
	return ((const float *)img.ImageRow(r))[c * iChannels + k];
}

void initImage(PpImage &img, int iRows, int iCols, int iBits)
{
	ASSERT_EQ(img.Initialize(iRows, iCols, iCols * iBits / 8, iBits), 1);
	memset(img.ImageRow(0), 0, (size_t)iRows * iCols * iBits / 8);
}

TEST(VolumeImage, VolumeIntoImage)
{
	// Values in voxel order along x for a 3 x 1 x 1 volume.
	struct Case
	{
		int iBits, bScale;
		float pfValues[3];
		int pExpected[3]; // the bytes of the 8- or 24-bit pixels (all three bytes alike)
	} cases[] = {
		{8, 0, {300.0f, -1.0f, 255.9f}, {44, 255, 255}}, // low 8 bits of int(v)
		{8, 1, {10.0f, 20.0f, 15.0f}, {0, 255, 127}},
		{8, 1, {4.0f, 4.0f, 4.0f}, {0, 0, 0}}, // flat: zeros, not 0 / 0
		{24, 0, {1.0f, 2.0f, 1e30f}, {1, 2, 255}},
		{8, 0, {NAN, -1e30f, 3.0f}, {0, 0, 3}},
	};
	for (const Case &c : cases)
	{
		Volume v(3, 1, 1);
		for (int i = 0; i < 3; i++)
			v.at(i, 0, 0) = c.pfValues[i];
		PpImage img;
		initImage(img, 1, 3, c.iBits);
		ASSERT_EQ(fioimgFeaturesToImageAll(v.f, img, c.bScale), 1);
		const int b = c.iBits / 8;
		for (int i = 0; i < 3; i++)
			for (int k = 0; k < b; k++)
				EXPECT_EQ(img.ImageRow(0)[b * i + k], c.pExpected[i]) << c.iBits << " " << c.bScale << " " << i;
	}

	// Three features into a colour image; two features into nothing; sizes
	// must match.
	Volume v3(2, 1, 1, 3);
	for (int i = 0; i < 6; i++)
		v3.data()[i] = (float)(10 * i);
	PpImage imgColour;
	initImage(imgColour, 1, 2, 24);
	ASSERT_EQ(fioimgFeaturesToImageAll(v3.f, imgColour, 0), 1);
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(imgColour.ImageRow(0)[i], 10 * i);
	PpImage imgGrey;
	initImage(imgGrey, 1, 2, 8);
	EXPECT_EQ(fioimgFeaturesToImageAll(v3.f, imgGrey, 0), 0);
	Volume v2(2, 1, 1, 2);
	EXPECT_EQ(fioimgFeaturesToImageAll(v2.f, imgColour, 0), 0);
	Volume vWide(3, 1, 1);
	EXPECT_EQ(fioimgFeaturesToImageAll(vWide.f, imgGrey, 0), 0);
	EXPECT_EQ(fioimgFeaturesToImageOne(vWide.f, imgGrey, 0), 0);
	EXPECT_EQ(fioimgFeaturesToImageOne(v3.f, imgGrey, 3), 0);
}

// A float image gets the middle plane; one feature of several by itself.
TEST(VolumeImage, FloatImagesTakeTheMiddlePlane)
{
	Volume v(3, 2, 5, 2);
	for (size_t i = 0; i < v.size(); i++)
		v.data()[i] = (float)i;
	PpImage img;
	initImage(img, 2, 3, 32);
	ASSERT_EQ(fioimgFeaturesToImageOne(v.f, img, 1), 1);
	for (int y = 0; y < 2; y++)
		for (int x = 0; x < 3; x++)
			EXPECT_EQ(pixelFloat(img, y, x), v.at(x, y, 2, 1));
	PpImage imgGrey;
	initImage(imgGrey, 2, 3, 8);
	ASSERT_EQ(fioimgFeaturesToImageOne(v.f, imgGrey, 1), 1);
	EXPECT_EQ(imgGrey.ImageRow(1)[2], (int)v.at(2, 1, 0, 1));

	Volume v1(3, 2, 5);
	for (size_t i = 0; i < v1.size(); i++)
		v1.data()[i] = 0.25f * (float)i;
	ASSERT_EQ(fioimgFeaturesToImageAll(v1.f, img, 1), 1); // floats are never scaled
	EXPECT_EQ(pixelFloat(img, 1, 2), v1.at(2, 1, 2));
}

// Volume -> image -> volume restores the values for every pixel format.
TEST(VolumeImage, RoundTrips)
{
	struct Case
	{
		int iBits, iFeatures;
	} cases[] = {{8, 1}, {24, 3}, {32, 1}};
	for (const Case &c : cases)
	{
		Volume v(4, 3, 1, c.iFeatures);
		for (size_t i = 0; i < v.size(); i++)
			v.data()[i] = c.iBits == 32 ? 0.1f * (float)i - 0.55f : (float)((i * 37) % 256);
		PpImage img;
		initImage(img, 3, 4, c.iBits);
		ASSERT_EQ(fioimgFeaturesToImageAll(v.f, img, 0), 1);

		// Into an empty volume, and into one of another size whose buffers
		// stay the caller's to release.
		for (int iStart : {0, 1})
		{
			Volume back(iStart ? 7 : 0, iStart ? 2 : 0, 1, 2);
			FEATUREIO fioOld = back.f;
			ASSERT_EQ(fioimgImageToFeaturesAll(back.f, img), 1);
			fioDelete(fioOld);
			EXPECT_EQ(back.f.x, 4);
			EXPECT_EQ(back.f.y, 3);
			EXPECT_EQ(back.f.z, 1);
			EXPECT_EQ(back.f.iFeaturesPerVector, c.iFeatures);
			for (size_t i = 0; i < v.size(); i++)
				ASSERT_EQ(back.data()[i], v.data()[i]) << c.iBits << " " << i;
		}

		// One channel at a time.
		for (int k = 0; k < c.iFeatures; k++)
		{
			Volume one(0, 0, 0);
			ASSERT_EQ(fioimgImageToFeaturesOne(one.f, img, k, 1), 1);
			ASSERT_EQ(one.f.iFeaturesPerVector, 1);
			EXPECT_EQ(one.at(3, 2, 0), v.at(3, 2, 0, k)) << c.iBits << " " << k;
			// And again into the volume just made, without allocating.
			ASSERT_EQ(fioimgImageToFeaturesOne(one.f, img, k, 0), 1);
			EXPECT_EQ(one.at(1, 1, 0), v.at(1, 1, 0, k));
		}
	}

	// Two floats per pixel: channel 1 alone, and both into one volume.
	PpImage img2;
	initImage(img2, 1, 2, 64);
	float *pf = (float *)img2.ImageRow(0);
	pf[0] = 1, pf[1] = 2, pf[2] = 3, pf[3] = 4;
	Volume both(0, 0, 0);
	ASSERT_EQ(fioimgImageToFeaturesAll(both.f, img2), 1);
	EXPECT_EQ(both.f.iFeaturesPerVector, 2);
	EXPECT_EQ(both.at(1, 0, 0, 1), 4.0f);
	Volume one(0, 0, 0);
	ASSERT_EQ(fioimgImageToFeaturesOne(one.f, img2, 1, 1), 1);
	EXPECT_EQ(one.data()[0], 2.0f);
	EXPECT_EQ(one.data()[1], 4.0f);

	// Images without features to take.
	PpImage img16, imgEmpty;
	initImage(img16, 1, 2, 16);
	Volume none(0, 0, 0);
	EXPECT_EQ(fioimgImageToFeaturesAll(none.f, img16), 0);
	EXPECT_EQ(fioimgImageToFeaturesAll(none.f, imgEmpty), 0);
	EXPECT_EQ(fioimgImageToFeaturesOne(none.f, img16, 0, 1), 0);
	EXPECT_EQ(none.f.pfVectors, nullptr);
}

TEST(VolumeImage, Views)
{
	Volume v(3, 2, 2, 1, 1, 1.0f);
	PpImage img;
	ASSERT_EQ(fioimgInitReference(img, v.f), 1);
	EXPECT_EQ(img.Rows(), 2);
	EXPECT_EQ(img.Cols(), 3);
	EXPECT_EQ(img.BitsPerPixel(), 32);
	((float *)img.ImageRow(1))[2] = 9.0f; // painting the view paints the volume
	EXPECT_EQ(v.at(2, 1, 0), 9.0f);

	Volume v3(3, 2, 1, 3);
	PpImage img3;
	ASSERT_EQ(fioimgInitReference(img3, v3.f), 1);
	EXPECT_EQ(img3.BitsPerPixel(), 96);
	EXPECT_EQ(img3.RowInc(), 36);

	PpImage imgFloat;
	initImage(imgFloat, 2, 3, 32);
	FEATUREIO view;
	ASSERT_EQ(fioimgInitReferenceToImage(imgFloat, view), 1);
	EXPECT_EQ(view.x, 3);
	EXPECT_EQ(view.y, 2);
	EXPECT_EQ(view.z, 1);
	EXPECT_EQ(view.pfMeans, nullptr);
	view.pfVectors[4] = 5.0f;
	EXPECT_EQ(pixelFloat(imgFloat, 1, 1), 5.0f);

	// Rows with a gap between them cannot be seen as a volume.
	PpImage imgGap;
	ASSERT_EQ(imgGap.Initialize(2, 3, 16, 32), 1);
	EXPECT_EQ(fioimgInitReferenceToImage(imgGap, view), 0);
	EXPECT_EQ(view.pfVectors, nullptr);
}

// A volume that views a float image's pixels may be handed to every
// conversion that allocates: it gets buffers of its own, and the pixels stay
// the image's (releasing them as the volume's would free them twice).
TEST(VolumeImage, ConversionsIntoAViewOfAnImage)
{
	keytest::TempDir dir;
	Volume vol(5, 4, 3, 1, 1, 19.0f);
	ASSERT_EQ(fioWrite(vol.f, "vol"), 1);
	PpImage grey;
	initImage(grey, 2, 3, 8);
	grey.ImageRow(1)[2] = 200;
	ASSERT_EQ(grey.WriteToFile("grey.pgm"), 1);

	struct Case
	{
		const char *pcWhat;
		std::function<int(FEATUREIO &, PpImage &)> convert; // into the volume, with an image of its own
		int x, y;
		float fLast; // the volume's value at voxel (x - 1, y - 1, 0)
	} cases[] = {
		{"all", [&](FEATUREIO &f, PpImage &) { return fioimgImageToFeaturesAll(f, grey); }, 3, 2, 200.0f},
		{"one", [&](FEATUREIO &f, PpImage &) { return fioimgImageToFeaturesOne(f, grey, 0, 1); }, 3, 2, 200.0f},
		{"read pair", [](FEATUREIO &f, PpImage &img) { return fioimgRead("vol", f, img); }, 5, 4, 19.0f},
		{"read pnm", [](FEATUREIO &f, PpImage &img) { return fioimgRead("grey.pgm", f, img); }, 3, 2, 200.0f},
	};
	for (const Case &c : cases)
	{
		PpImage imgFloat;
		initImage(imgFloat, 4, 6, 32);
		for (int i = 0; i < 24; i++)
			((float *)imgFloat.ImageRow(0))[i] = 0.5f * (float)i;
		FEATUREIO view;
		ASSERT_EQ(fioimgInitReferenceToImage(imgFloat, view), 1);
		PpImage imgRead;
		ASSERT_EQ(c.convert(view, imgRead), 1) << c.pcWhat;
		ASSERT_NE(view.pfVectors, (const float *)imgFloat.ImageRow(0)) << c.pcWhat;
		EXPECT_EQ(view.x, c.x) << c.pcWhat;
		EXPECT_EQ(view.y, c.y) << c.pcWhat;
		EXPECT_EQ(view.pfVectors[c.x * c.y - 1], c.fLast) << c.pcWhat;
		for (int i = 0; i < 24; i++)
			ASSERT_EQ(((const float *)imgFloat.ImageRow(0))[i], 0.5f * (float)i) << c.pcWhat;
		fioDelete(view);
	}
}

TEST(VolumeImage, ReadsVolumePairsAndImages)
{
	keytest::TempDir dir;
	Volume v(10, 8, 5);
	for (size_t i = 0; i < v.size(); i++)
		v.data()[i] = (float)i;
	ASSERT_EQ(fioWrite(v.f, "vol"), 1);
	Volume fio(2, 2, 1); // replaced by what is read; the old buffers are ours
	FEATUREIO fioOld = fio.f;
	PpImage img;
	ASSERT_EQ(fioimgRead("vol", fio.f, img), 1);
	fioDelete(fioOld);
	EXPECT_EQ(fio.f.x, 10);
	EXPECT_EQ(fio.f.z, 5);
	ASSERT_EQ(img.Cols(), 10);
	ASSERT_EQ(img.Rows(), 8);
	ASSERT_EQ(img.BitsPerPixel(), 32);
	EXPECT_EQ(pixelFloat(img, 7, 9), v.at(9, 7, 2));

	PpImage grey;
	initImage(grey, 2, 3, 8);
	grey.ImageRow(1)[2] = 200;
	ASSERT_EQ(grey.WriteToFile("grey.pgm"), 1);
	Volume fio2(0, 0, 0);
	PpImage img2;
	ASSERT_EQ(fioimgRead("grey.pgm", fio2.f, img2), 1);
	EXPECT_EQ(fio2.f.x, 3);
	EXPECT_EQ(fio2.at(2, 1, 0), 200.0f);

	// A file that is neither leaves the volume as it was.
	keytest::writeFile("junk.txt", "x: 100000\ny: 100000\nz: 1\nFeatures: 1\n");
	EXPECT_EQ(fioimgRead("junk.txt", fio2.f, img2), 0);
	EXPECT_EQ(fio2.f.x, 3);
	EXPECT_EQ(fioimgRead("missing", fio2.f, img2), 0);
	EXPECT_EQ(fioimgRead(0, fio2.f, img2), 0);
}

TEST(VolumeImage, SlicePictures)
{
	keytest::TempDir dir;
	// X = 4, Y = 3, Z = 2: composite of Y + X = 7 columns and Z + X = 6 rows.
	Volume v(4, 3, 2);
	for (int z = 0; z < 2; z++)
		for (int y = 0; y < 3; y++)
			for (int x = 0; x < 4; x++)
				v.at(x, y, z) = (float)(x + 4 * y + 12 * z);
	ASSERT_EQ(fioimgOutputVisualFeatureInVolume(1, 2, 1, v.f, "p", 1, 0), 1);
	Picture p("p_x001_y002_z001.pgm");
	ASSERT_TRUE(p.ok);
	ASSERT_EQ(p.img.Cols(), 7);
	ASSERT_EQ(p.img.Rows(), 6);
	for (int r = 2; r < 6; r++)
		for (int c = 3; c < 7; c++)
			EXPECT_EQ(p.grey(r, c), 0) << r << " " << c;
	// ZY at x = 1 top left: the largest value at z = 1, y = 2.
	EXPECT_EQ(p.grey(1, 2), 255);
	EXPECT_EQ(p.grey(0, 0), 0);
	// XY turned below it: composite row Z + n holds x = X - 1 - n.
	EXPECT_GT(p.grey(2, 2), p.grey(5, 2));
	EXPECT_GT(p.grey(2, 2), p.grey(2, 0));

	// Circles, and separate files; one plane has zero ZY and ZX panels.
	ASSERT_EQ(fioimgOutputVisualFeatureInVolume(1, 2, 1, v.f, "p", 1, 1), 1);
	EXPECT_TRUE(Picture("p_x001_y002_z001_circles.pgm").ok);
	Volume flat(4, 3, 1, 1, 1, 3.0f);
	flat.at(0, 0, 0) = 9.0f;
	ASSERT_EQ(fioimgOutputVisualFeatureInVolume(0, 0, 0, flat.f, "f", 0, 0), 1);
	for (const char *pc : {"f_x000_y000_z000_zy.pgm", "f_x000_y000_z000_zx.pgm"})
	{
		Picture s(pc);
		ASSERT_TRUE(s.ok) << pc;
		EXPECT_EQ(s.img.Rows(), 1);
		for (int c = 0; c < s.img.Cols(); c++)
			EXPECT_EQ(s.grey(0, c), 0) << pc;
	}
	Picture xy("f_x000_y000_z000_xy.pgm");
	ASSERT_TRUE(xy.ok);
	EXPECT_EQ(xy.grey(0, 0), 255);
	// A position outside the volume shows its border slices.
	EXPECT_EQ(fioimgOutputVisualFeatureInVolume(-5, 99, 7, v.f, "o", 1, 1), 1);
	EXPECT_TRUE(Picture("o_x-005_y099_z007_circles.pgm").ok);
}

// Through the centre of a real scan: the circles of radius 10 and brain in
// every panel.
TEST(VolumeImage, SlicePictureOfScan)
{
	keytest::TempDir dir;
	FEATUREIO fio;
	fioZero(fio);
	ASSERT_GE(fioReadNifti(fio, keytest::ch2Path(), 0, 0, (nifti_image *)0), 0);
	ASSERT_EQ(fioimgOutputVisualFeatureInVolume(90, 108, 90, fio, "ch2", 1, 1), 1);
	fioDelete(fio);
	Picture p("ch2_x090_y108_z090_circles.pgm");
	ASSERT_TRUE(p.ok);
	ASSERT_EQ(p.img.Rows(), 181 + 181);
	ASSERT_EQ(p.img.Cols(), 217 + 181);
	EXPECT_EQ(p.grey(90 - 10, 108), 255);
	EXPECT_EQ(p.grey(90, 217 + 90 + 10), 255);
	EXPECT_EQ(p.grey(181 + (180 - 90), 108 - 10), 255);
	EXPECT_GT(p.grey(90, 108 + 30), 0);
	EXPECT_GT(p.grey(90, 217 + 90 + 30), 0);
	EXPECT_GT(p.grey(181 + 90, 108 + 30), 0);
	EXPECT_EQ(p.grey(181 + 100, 217 + 100), 0);
}

} // namespace
