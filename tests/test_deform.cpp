/*
 * Exercises deformation fields: row-major grids whose cells hold a destination coordinate and a
 * value, 1 for a cell that stays fixed and 0 for one that relaxation may move. Fields are written
 * to a file and read back, seeded with evidence, swept until they settle, and searched for the
 * cell nearest a point; small lattices are built, randomly moved and interpolated through. Field
 * owns the cells for most cases, while lattices are destroyed by hand. Random cases seed rand()
 * first, so that a run repeats.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "deform.h"
#include "test_util.h"

namespace
{

// A field that owns its cells.
struct Field
{
	DEFORMATION_FIELD f;
	// A constructor cannot use ASSERT, which returns from the function, so a failed allocation is
	// only recorded here and the test carries on.
	Field(int iRows, int iCols)
	{
		f.iRows = iRows;
		f.iCols = iCols;
		f.pcvField = nullptr;
		EXPECT_EQ(defAllocateDeformation(f), 1);
	}
	// Starts without cells, for a reader to fill in; the destructor frees whatever the reader
	// allocated and skips a null pointer.
	Field() { f = DEFORMATION_FIELD{0, 0, nullptr}; }
	~Field()
	{
		if (f.pcvField)
			defDestroyDeformation(f);
	}
	// i is the row and j the column, while dc.x runs along columns and dc.y along rows, so the
	// identity at (i, j) is x = j, y = i.
	DEFCOORD_VALUE &at(int i, int j) { return f.pcvField[i * f.iCols + j]; }
	// Identity coordinates, all cells free.
	void identity()
	{
		for (int i = 0; i < f.iRows; i++)
			for (int j = 0; j < f.iCols; j++)
				at(i, j) = DEFCOORD_VALUE{{(float)j, (float)i}, 0.0f};
	}
};

// Copies the bits unchanged, so a test can choose the exact bytes a cell puts in the file.
float bitsToFloat(uint32_t u)
{
	float f;
	memcpy(&f, &u, 4);
	return f;
}

// The cell bytes follow the column count with no separator. A cell is three floats, 12 bytes, so
// six floats make two cells.
std::string fieldFile(int iRows, int iCols, const std::vector<float> &cells)
{
	std::string s = "DEFORMATION_FIELD\n" + std::to_string(iRows) + "\t" + std::to_string(iCols);
	s.append((const char *)cells.data(), cells.size() * 4);
	return s;
}

TEST(Deform, FieldFileRoundTrips)
{
	keytest::TempDir dir;
	// 0x35 is the digit '5': a first cell byte the column count must not
	// swallow.
	const float fDigitByte = bitsToFloat(0x3F800035u);
	struct Case
	{
		int rows, cols;
	} cases[] = {{3, 4}, {1, 1}, {1000, 2}, {2, 1000}, {12, 34}};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
		Field w(c.rows, c.cols);
		for (int k = 0; k < c.rows * c.cols; k++)
			w.f.pcvField[k] = DEFCOORD_VALUE{{k * 0.5f, -k * 0.25f}, (float)(k % 2)};
		// On a little-endian machine the low byte 0x35 is stored first and lands right after the
		// column count: 4 columns read as "45" to a greedy number parser.
		w.f.pcvField[0].dc.x = fDigitByte;
		char name[] = "field.def";
		ASSERT_EQ(defWriteDeformation(w.f, name), 1);
		std::string bytes = keytest::readFile("field.def");
		// The closing "5" is already the first cell byte, hence the - 1 in the size check. For 3 x
		// 4 that is 21 header bytes + 12 * 12 = 165.
		std::string head = "DEFORMATION_FIELD\n" + std::to_string(c.rows) + "\t" + std::to_string(c.cols) + "5";
		EXPECT_EQ(bytes.substr(0, head.size()), head);
		EXPECT_EQ(bytes.size(), head.size() - 1 + 12 * (size_t)c.rows * c.cols);

		Field r;
		ASSERT_EQ(defReadDeformation(r.f, name), 1);
		ASSERT_EQ(r.f.iRows, c.rows);
		ASSERT_EQ(r.f.iCols, c.cols);
		EXPECT_EQ(memcmp(r.f.pcvField, w.f.pcvField, 12 * (size_t)c.rows * c.cols), 0);
	}
}

TEST(Deform, FieldReaderRefusesMalformedFiles)
{
	keytest::TempDir dir;
	std::vector<float> six(6, 1.0f);
	// Each entry aims at one check. The short file keeps 20 of its 24 cell bytes; 65536 * 65536 is
	// 2^32, which wraps to 0 in 32 bits; the eleven-digit row count has the value 1 and exactly
	// one cell behind it, so only its length is wrong.
	struct Case
	{
		const char *name;
		std::string content;
	} cases[] = {
		{"empty", ""},
		{"wrong header", "DEFORMATION_FIELX\n1\t2" + std::string(24, '\0')},
		{"no tab", "DEFORMATION_FIELD\n1 2" + std::string(24, '\0')},
		{"one cell short", fieldFile(1, 2, six).substr(0, 21 + 20)},
		{"a byte too many", fieldFile(1, 2, six) + "x"},
		{"more cells than announced", fieldFile(1, 1, six)},
		{"zero rows", fieldFile(0, 2, six)},
		{"negative columns", "DEFORMATION_FIELD\n1\t-2" + std::string(24, '\0')},
		{"sizes beyond int", fieldFile(65536, 65536, six)},
		{"eleven-digit rows", "DEFORMATION_FIELD\n00000000001\t1" + std::string(12, '\0')},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		keytest::writeFile("bad.def", c.content);
		// Non-zero sizes on entry show that a refusal resets the field rather than leaving it
		// untouched.
		DEFORMATION_FIELD f = {7, 9, nullptr};
		char name[] = "bad.def";
		EXPECT_EQ(defReadDeformation(f, name), 0);
		EXPECT_EQ(f.pcvField, nullptr);
		EXPECT_EQ(f.iRows, 0);
	}
	// Leading zeros in the sizes are still numbers.
	keytest::writeFile("zeros.def", "DEFORMATION_FIELD\n002\t01" + std::string(24, '\0'));
	Field z;
	char zeros[] = "zeros.def";
	ASSERT_EQ(defReadDeformation(z.f, zeros), 1);
	EXPECT_EQ(z.f.iRows, 2);
	EXPECT_EQ(z.f.iCols, 1);

	char missing[] = "no/such.def";
	DEFORMATION_FIELD f = {0, 0, nullptr};
	EXPECT_EQ(defReadDeformation(f, missing), 0);
	Field w(1, 1);
	EXPECT_EQ(defWriteDeformation(w.f, missing), 0);
	// This path can be opened, so the refusal comes from the field having no cells.
	EXPECT_EQ(defWriteDeformation(f, zeros), 0);
}

TEST(Deform, RelaxationKeepsAKnownShift)
{
	// Borders and a few evidence cells shifted by t and fixed: every free
	// cell relaxes to its grid position + t.
	for (bool b8 : {true, false})
	{
		SCOPED_TRACE(b8 ? "8 neighbours" : "4 neighbours");
		Field fld(9, 11);
		ASSERT_EQ(defInitFieldEvidenceUniform(fld.f, 4, 100.0f), 1);
		// Drops the random evidence offsets: fixed cells return to the grid and free ones start at
		// the origin, so the shift can reach the free cells only from their fixed neighbours.
		for (int i = 0; i < 9; i++)
			for (int j = 0; j < 11; j++)
				if (fld.at(i, j).fValue == 1.0f)
					fld.at(i, j).dc = DEFCOORD{(float)j, (float)i};
				else
					fld.at(i, j).dc = DEFCOORD{0.0f, 0.0f};
		DEFCOORD t = {2.5f, -1.25f};
		defTranslateDeformation(fld.f, t);
		for (int k = 0; k < 300; k++)
			ASSERT_EQ(b8 ? defIterateField8x8(fld.f, 0.0f) : defIterateField4x4(fld.f, 0.0f), 1);
		for (int i = 0; i < 9; i++)
			for (int j = 0; j < 11; j++)
			{
				EXPECT_NEAR(fld.at(i, j).dc.x, j + 2.5f, 1e-4) << i << "," << j;
				EXPECT_NEAR(fld.at(i, j).dc.y, i - 1.25f, 1e-4) << i << "," << j;
			}
	}
}

TEST(Deform, SweepEdgeCases)
{
	// b = 1 puts every free cell back on its grid position in one sweep,
	// fixed cells stay.
	Field fld(4, 5);
	fld.identity();
	for (int k = 0; k < 20; k++)
		fld.f.pcvField[k].dc = DEFCOORD{k * 3.0f, -k * 1.0f};
	// Cell (1, 1) is k = 1 * 5 + 1 = 6, so it must keep (18, -6).
	fld.at(1, 1).fValue = 1.0f;
	ASSERT_EQ(defIterateField8x8(fld.f, 1.0f), 1);
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 5; j++)
		{
			bool bFixed = i == 1 && j == 1;
			EXPECT_EQ(fld.at(i, j).dc.x, bFixed ? 18.0f : (float)j);
			EXPECT_EQ(fld.at(i, j).dc.y, bFixed ? -6.0f : (float)i);
		}

	// In-place order: cell (0, 1) already sees the new value of (0, 0).
	Field row(1, 3);
	row.identity();
	row.at(0, 0).dc.x = 4.0f;
	row.at(0, 2).fValue = 1.0f;
	row.at(0, 2).dc.x = 8.0f;
	// With b = 0 a free cell takes the mean of its neighbours' coordinates. Cell (0, 0) becomes 1,
	// its only neighbour's x; cell (0, 1) then becomes (1 + 8) / 2 = 4.5. Reading the old 4
	// instead would give 6.
	ASSERT_EQ(defIterateField4x4(row.f, 0.0f), 1);
	EXPECT_EQ(row.at(0, 0).dc.x, 1.0f);
	EXPECT_EQ(row.at(0, 1).dc.x, 4.5f);

	// A lone free cell has no neighbours; an all-fixed field does not move.
	Field one(1, 1);
	one.at(0, 0) = DEFCOORD_VALUE{{3.0f, 4.0f}, 0.0f};
	defIterateField8x8(one.f, 0.5f);
	EXPECT_EQ(one.at(0, 0).dc.x, 3.0f);
	Field fixed(3, 3);
	DEFCOORD centre = {1.0f, 1.0f}, mag = {1.0f, 1.0f};
	// With no rotation and unit scale, cells hold their offset from the centre: (0, 2) gets x = 1,
	// y = -1.
	ASSERT_EQ(defInitFieldEvidenceRotMag(fixed.f, 0.0f, mag, centre), 1);
	defIterateField8x8(fixed.f, 0.0f);
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
		{
			EXPECT_EQ(fixed.at(i, j).dc.x, j - 1.0f);
			EXPECT_EQ(fixed.at(i, j).dc.y, i - 1.0f);
		}
	DEFORMATION_FIELD none = {0, 0, nullptr};
	EXPECT_EQ(defIterateField8x8(none, 0.0f), 0);
}

TEST(Deform, EvidenceInitialisation)
{
	srand(5);
	for (bool bGauss : {true, false})
	{
		SCOPED_TRACE(bGauss ? "Gaussian" : "uniform");
		Field fld(10, 13);
		const float fRadius = 1.5f;
		ASSERT_EQ(bGauss ? defInitFieldEvidenceGaussian(fld.f, 3, 2.0f, fRadius)
						 : defInitFieldEvidenceUniform(fld.f, 3, fRadius),
				  1);
		int iEvidence = 0;
		for (int i = 0; i < 10; i++)
			for (int j = 0; j < 13; j++)
			{
				const DEFCOORD_VALUE &cv = fld.at(i, j);
				bool bBorder = i == 0 || j == 0 || i == 9 || j == 12;
				// Evidence lies on multiples of the spacing, at least one spacing short of the far
				// edges: rows 3 and 6, columns 3, 6 and 9, six cells in all.
				bool bEvidence = i % 3 == 0 && j % 3 == 0 && i > 0 && j > 0 && i <= 7 && j <= 10;
				float dx = cv.dc.x - j, dy = cv.dc.y - i;
				if (bEvidence)
				{
					iEvidence++;
					EXPECT_LT(dx * dx + dy * dy, fRadius * fRadius);
					if (!bGauss)
					{
						EXPECT_LE(fabsf(dx), 1.5f);
						EXPECT_LE(fabsf(dy), 1.5f);
					}
				}
				else
				{
					EXPECT_EQ(dx, 0.0f);
					EXPECT_EQ(dy, 0.0f);
				}
				EXPECT_EQ(cv.fValue, bBorder || bEvidence ? 1.0f : 0.0f) << i << "," << j;
			}
		EXPECT_EQ(iEvidence, 6);
	}
	Field fld(5, 5);
	EXPECT_EQ(defInitFieldEvidenceUniform(fld.f, 0, 1.0f), 0);
	EXPECT_EQ(defInitFieldEvidenceUniform(fld.f, 2, 0.0f), 0);
	EXPECT_EQ(defInitFieldEvidenceGaussian(fld.f, 2, 1.0f, -1.0f), 0);
	EXPECT_EQ(defInitFieldEvidenceGaussian(fld.f, 2, NAN, 1.0f), 0);
	// The product of -2 and -3 is a positive 6, so each size has to be checked by itself.
	DEFORMATION_FIELD bad = {-2, -3, nullptr};
	EXPECT_EQ(defAllocateDeformation(bad), 0);
	EXPECT_EQ(defDestroyDeformation(bad), 0);
}

TEST(Deform, LatticeAndInterpolation)
{
	DEFCOORD first = {1.0f, 1.0f}, second = {5.0f, 3.0f};
	DEFCOORD_VALUE_ARRAY lat;
	// The lattice spans second - first = (4, 2) from the origin, with 2 + 1 points a side. Unlike
	// in a field, i steps along x here, and the value 1 marks the inner point that may move.
	ASSERT_EQ(defCreateSquareLatice(first, second, 2, lat), 1);
	ASSERT_EQ(lat.iCount, 9);
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
		{
			const DEFCOORD_VALUE &cv = lat.pcv[i * 3 + j];
			EXPECT_EQ(cv.dc.x, 2.0f * i);
			EXPECT_EQ(cv.dc.y, 1.0f * j);
			EXPECT_EQ(cv.fValue, i == 1 && j == 1 ? 1.0f : 0.0f);
		}
	DEFCOORD_VALUE_ARRAY none;
	EXPECT_EQ(defCreateSquareLatice(first, second, 0, none), 0);

	std::vector<float> w(9);
	// Point (0, 2) is lattice entry 2. An exact hit takes the whole weight, with no division by a
	// zero distance showing in the result.
	DEFCOORD onThird = {0.0f, 2.0f};
	defCalculateWeights(lat, onThird, w.data());
	EXPECT_EQ(w, (std::vector<float>{0, 0, 1, 0, 0, 0, 0, 0, 0}));
	DEFCOORD p = {1.0f, 0.5f};
	defCalculateWeights(lat, p, w.data());
	float fSum = 0;
	for (float f : w)
		fSum += f;
	EXPECT_NEAR(fSum, 1.0f, 1e-6);
	EXPECT_GT(w[0], w[8]);

	// A copy moved by t: a point maps to its interpolated image + t, a
	// lattice point exactly to its moved copy.
	srand(1);
	DEFCOORD_VALUE_ARRAY moved;
	ASSERT_EQ(defCreateRandomDeformation(lat, moved, 0.5f, 0.25f), 1);
	for (int k = 0; k < 9; k++)
	{
		float dx = moved.pcv[k].dc.x - lat.pcv[k].dc.x, dy = moved.pcv[k].dc.y - lat.pcv[k].dc.y;
		// Only the inner point, entry 4, may move, and by less than the limit 0.25, squared
		// 0.0625.
		if (k == 4)
			EXPECT_LT(dx * dx + dy * dy, 0.0625f);
		else
			EXPECT_EQ(dx * dx + dy * dy, 0.0f);
	}
	DEFCOORD out, in = {2.0f, 1.0f};
	defCalculateCoordIn(moved, lat, out, in, w.data());
	EXPECT_EQ(out.x, moved.pcv[4].dc.x);
	EXPECT_EQ(out.y, moved.pcv[4].dc.y);
	DEFCOORD_VALUE_ARRAY unused;
	EXPECT_EQ(defCreateRandomDeformation(lat, unused, 1.0f, 0.0f), 0);
	defDestroyArray(moved);
	defDestroyArray(lat);
	EXPECT_EQ(lat.pcv, nullptr);
	EXPECT_EQ(lat.iCount, 0);
}

TEST(Deform, RotationsSearchAndRandomDraws)
{
	const float fQuarter = 1.5707963f;
	DEFCOORD mag = {2.0f, 1.0f};
	DEFCOORD p = {2.0f, 0.0f};
	// The order of steps shows in the result: dividing x by 2 and then turning gives (0, -1),
	// whereas turning first would leave y at -2.
	defCoordRotMag(p, fQuarter, mag);
	EXPECT_NEAR(p.x, 0.0f, 1e-6);
	EXPECT_NEAR(p.y, -1.0f, 1e-6);
	p = DEFCOORD{2.0f, 0.0f};
	// Here the turn comes first, so the y magnitude 1 applies and the length stays 2; scaling x
	// first would give -4.
	defCoordRotMagForward(p, fQuarter, mag);
	EXPECT_NEAR(p.x, 0.0f, 1e-6);
	EXPECT_NEAR(p.y, -2.0f, 1e-6);

	Field fld(4, 6);
	fld.identity();
	DEFCOORD out = {-1.0f, -1.0f};
	ASSERT_EQ(defFindDestCoord(fld.f, DEFCOORD{3.4f, 1.6f}, out), 1);
	EXPECT_EQ(out.x, 3.0f);
	EXPECT_EQ(out.y, 2.0f);
	// Equal distances: the first cell in row order wins.
	defFindDestCoord(fld.f, DEFCOORD{2.5f, 0.0f}, out);
	EXPECT_EQ(out.x, 2.0f);

	srand(9);
	double dSum = 0, dSqr = 0;
	const int n = 20000;
	for (int k = 0; k < n; k++)
	{
		float f = ranf();
		ASSERT_TRUE(f >= 0.0f && f <= 1.0f);
		DEFCOORD g;
		random_Gaussian_coord(3.0f, g);
		ASSERT_TRUE(isfinite(g.x) && isfinite(g.y));
		dSum += g.x + g.y;
		dSqr += g.x * g.x + g.y * g.y;
	}
	// 40000 draws of deviation 3 put the standard error of the mean at 3 / 200 = 0.015, so the
	// tolerance is over three of them.
	EXPECT_NEAR(dSum / (2 * n), 0.0, 0.05);
	EXPECT_NEAR(sqrt(dSqr / (2 * n)), 3.0, 0.05);
}

} // namespace
