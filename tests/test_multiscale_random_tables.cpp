// The random-direction tables of the azimuth-elevation experiments. Each
// draws 30,000,000 numbers from rand, so tests that rely on rand sequences
// stay out of this file.

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "MultiScale.h"
#include "test_util.h"

namespace
{

using keytest::TempDir;

// The 32 x 32 cells of "table_azimuth_elevation.txt", row by row; empty
// when a line does not hold 32 "%f,\t" cells.
std::vector<double> readTable()
{
	std::vector<double> cells;
	FILE *infile = fopen("table_azimuth_elevation.txt", "rt");
	if (!infile)
		return cells;
	char pcLine[4096];
	int iLines = 0;
	while (fgets(pcLine, sizeof(pcLine), infile))
	{
		iLines++;
		const char *pc = pcLine;
		for (int c = 0; c < 32; c++)
		{
			char *pcEnd;
			const double d = strtod(pc, &pcEnd);
			if (pcEnd == pc || pcEnd[0] != ',' || pcEnd[1] != '\t')
			{
				fclose(infile);
				return std::vector<double>();
			}
			cells.push_back(d);
			pc = pcEnd + 2;
		}
		if (*pc != '\n')
			cells.clear();
	}
	fclose(infile);
	if (iLines != 32)
		cells.clear();
	return cells;
}

// The next rand value after skipping n draws from a seed.
int drawAfter(unsigned seed, long n)
{
	srand(seed);
	for (long i = 0; i < n; i++)
		rand();
	return rand();
}

TEST(RandomDirectionTables, AzimuthElevationTable)
{
	TempDir dir;
	Feature3D f;
	srand(11);
	f.DetermineOrientationGenerateAzimuthElevationTable(0);
	const int iNext = rand();
	EXPECT_EQ(iNext, drawAfter(11, 30000000));

	const std::vector<double> t = readTable();
	ASSERT_EQ(t.size(), 1024u);
	// Every vector of the cube [-0.5, 0.5)^3 adds its length (mean about
	// 0.4803); the table is symmetric in elevation, and polar rows, being
	// small bands, hold little.
	double dSum = 0;
	for (double d : t)
		dSum += d;
	EXPECT_NEAR(dSum / 1e7, 0.4803, 0.002);
	for (int e = 0; e < 16; e++)
	{
		double dRow = 0, dMirror = 0;
		for (int a = 0; a < 32; a++)
		{
			dRow += t[e * 32 + a];
			dMirror += t[(31 - e) * 32 + a];
		}
		EXPECT_NEAR(dRow / dMirror, 1.0, 0.02) << e;
	}
	double dPolar = 0, dEquator = 0;
	for (int a = 0; a < 32; a++)
	{
		dPolar += t[a];
		dEquator += t[15 * 32 + a];
	}
	EXPECT_LT(dPolar, 0.1 * dEquator);
}

TEST(RandomDirectionTables, XYProjection)
{
	TempDir dir;
	Feature3D f;
	srand(3);
	f.DetermineOrientationXYProjection(-1);
	const int iNext = rand();
	EXPECT_EQ(iNext, drawAfter(3, 30000000));

	const std::vector<double> t = readTable();
	ASSERT_EQ(t.size(), 1024u);
	// (x, y) of unit vectors fill the unit disc: the corner cells stay
	// empty, the centre is full.
	for (int c : {0, 31, 31 * 32, 1023})
		EXPECT_EQ(t[c], 0.0) << c;
	EXPECT_GT(t[16 * 32 + 16], 0.0);
	EXPECT_EQ(keytest::readFile("hist_-000001.pgm").substr(0, 9), "P5\n32 32\n");
	EXPECT_EQ(keytest::readFile("hist_blur_-000001.pgm").substr(0, 9), "P5\n32 32\n");
}

} // namespace
