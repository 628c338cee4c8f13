/*
 * Exercises a similarity transform (one scale, a rotation of nine floats stored row by row, a
 * translation) through its text file, its inverse and the reasons a matrix file is refused. The
 * tests set the fields directly, write with WriteMatrix, then compare the exact text or read it
 * back with ReadMatrix; both calls give 1 on success and -1 on failure. Tests that touch files
 * first construct a TempDir, which changes the current directory, so bare names such as m.txt land
 * in a folder removed at the end.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "MultiScale.h"
#include "TransformSimilarity.h"
#include "test_util.h"

namespace
{

// R must supply as many floats as m_pfRot holds, because the copy length is taken from the member
// and not from the argument.
void setTransform(TransformSimilarity &t, float s, const float *R, float tx, float ty, float tz)
{
	t.m_fScale = s;
	memcpy(t.m_pfRot, R, sizeof(t.m_pfRot));
	t.m_pfTrans[0] = tx;
	t.m_pfTrans[1] = ty;
	t.m_pfTrans[2] = tz;
}

const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

TEST(TransformSimilarity, IdentityFileText)
{
	keytest::TempDir dir;
	TransformSimilarity t;
	t.m_fScale = 5; // Identity resets everything
	t.m_pfRot[1] = 3;
	t.m_pfTrans[2] = 4;
	t.Identity();
	EXPECT_EQ(t.WriteMatrix("m.txt"), 1);
	// The text is compared byte for byte: tabs between values, six decimals in the first three
	// rows and one decimal in the fixed fourth row.
	EXPECT_EQ(keytest::readFile("m.txt"), "1.000000\t0.000000\t0.000000\t0.000000\n"
										  "0.000000\t1.000000\t0.000000\t0.000000\n"
										  "0.000000\t0.000000\t1.000000\t0.000000\n"
										  "0.0\t0.0\t0.0\t1.0\n");
	TransformSimilarity fresh;
	EXPECT_EQ(fresh.WriteMatrix("n.txt"), 1);
	EXPECT_EQ(keytest::readFile("n.txt"), keytest::readFile("m.txt"));
}

TEST(TransformSimilarity, WriteReadRoundTrip)
{
	keytest::TempDir dir;
	TransformSimilarity t;
	// The file holds scale times rotation, so the diagonal reads 2 * 1 = 2, while the translation
	// stands unscaled in the fourth column.
	setTransform(t, 2.0f, kIdentity, 1, 2, 3);
	ASSERT_EQ(t.WriteMatrix("m.txt"), 1);
	EXPECT_EQ(keytest::readFile("m.txt"), "2.000000\t0.000000\t0.000000\t1.000000\n"
										  "0.000000\t2.000000\t0.000000\t2.000000\n"
										  "0.000000\t0.000000\t2.000000\t3.000000\n"
										  "0.0\t0.0\t0.0\t1.0\n");
	// Reading has to split that product again: a column (2, 0, 0) has length 2, which is the
	// scale, and 2 / 2 = 1 is the rotation entry.
	TransformSimilarity r;
	ASSERT_EQ(r.ReadMatrix("m.txt"), 1);
	EXPECT_EQ(r.m_fScale, 2.0f);
	for (int i = 0; i < 9; i++)
		EXPECT_EQ(r.m_pfRot[i], kIdentity[i]);
	EXPECT_EQ(r.m_pfTrans[0], 1.0f);
	EXPECT_EQ(r.m_pfTrans[1], 2.0f);
	EXPECT_EQ(r.m_pfTrans[2], 3.0f);

	// A general rotation comes back to the six written decimals.
	const double c = cos(0.4), s = sin(0.4);
	float R[9] = {(float)c, (float)-s, 0, (float)s, (float)c, 0, 0, 0, 1};
	setTransform(t, 1.25f, R, -3.5f, 0.25f, 100);
	ASSERT_EQ(t.WriteMatrix("m.txt"), 1);
	ASSERT_EQ(r.ReadMatrix("m.txt"), 1);
	// Six decimals round each entry by up to 5e-7, and both scale and rotation are derived from
	// the rounded entries, hence a tolerance instead of equality.
	EXPECT_NEAR(r.m_fScale, 1.25f, 2e-6f);
	for (int i = 0; i < 9; i++)
		EXPECT_NEAR(r.m_pfRot[i], R[i], 2e-6f);
	// These translations have short exact decimals and are not divided by anything, so they must
	// return unchanged.
	EXPECT_EQ(r.m_pfTrans[0], -3.5f);
	EXPECT_EQ(r.m_pfTrans[2], 100.0f);
}

TEST(TransformSimilarity, Invert)
{
	TransformSimilarity t;
	setTransform(t, 2.0f, kIdentity, 2, 4, 6);
	t.Invert();
	// The mapping x' = 2x + t inverts to x = x' / 2 - t / 2, so the scale is 0.5 and (2, 4, 6)
	// becomes (-1, -2, -3).
	EXPECT_EQ(t.m_fScale, 0.5f);
	for (int i = 0; i < 9; i++)
		EXPECT_EQ(t.m_pfRot[i], kIdentity[i]);
	EXPECT_EQ(t.m_pfTrans[0], -1.0f);
	EXPECT_EQ(t.m_pfTrans[1], -2.0f);
	EXPECT_EQ(t.m_pfTrans[2], -3.0f);

	// A general transform: inverse of the inverse, and the inverse undoes
	// the mapping of a feature.
	const double c = cos(1.1), s = sin(1.1);
	float R[9] = {(float)c, 0, (float)s, 0, 1, 0, (float)-s, 0, (float)c};
	setTransform(t, 3.0f, R, 10, -20, 5);
	TransformSimilarity inv = t;
	inv.Invert();
	Feature3DInfo f;
	f.x = 1;
	f.y = 2;
	f.z = 3;
	f.scale = 2;
	float o[3] = {0, 0, 0};
	// The feature is changed in place, so the second call starts from the result of the first and
	// must bring back both position and scale.
	f.SimilarityTransform(o, t.m_pfTrans, t.m_pfRot, t.m_fScale);
	f.SimilarityTransform(o, inv.m_pfTrans, inv.m_pfRot, inv.m_fScale);
	EXPECT_NEAR(f.x, 1, 1e-5f);
	EXPECT_NEAR(f.y, 2, 1e-5f);
	EXPECT_NEAR(f.z, 3, 1e-5f);
	EXPECT_NEAR(f.scale, 2, 1e-6f);
	inv.Invert();
	EXPECT_NEAR(inv.m_fScale, 3.0f, 1e-6f);
	// Inverting a rotation by transposing only moves entries, and doing so twice restores the same
	// floats; the translation is recomputed, so it gets a tolerance.
	for (int i = 0; i < 9; i++)
		EXPECT_EQ(inv.m_pfRot[i], R[i]);
	for (int i = 0; i < 3; i++)
		EXPECT_NEAR(inv.m_pfTrans[i], t.m_pfTrans[i], 1e-4f);
}

// The matrices it takes, and why it refuses the others: the reason each
// refusal is said with.
TEST(TransformSimilarity, ReadMatrixAcceptsAndRefuses)
{
	keytest::TempDir dir;
	ASSERT_EQ(mkdir("adir", 0755), 0);
	struct Case
	{
		const char *what;
		// Where a digit follows a byte-order mark, the mark needs a literal of its own, since a
		// hex escape would swallow the digit.
		std::string content;
		// Numbers are counted from 1 in reading order, so number 7 is row 2, column 3. As floats,
		// 1e-30 squared underflows to 0 and 1e20 squared overflows, which is why columns with
		// finite entries can still be refused.
		std::string why; // empty: taken
	} cases[] = {
		{"space-separated on one line, no fourth line", "2 0 0 1 0 2 0 2 0 0 2 3", ""},
		{"text after the twelfth number", "2\t0\t0\t1\n0\t2\t0\t2\n0\t0\t2\t3\nanything at all", ""},
		{"a byte-order mark, CRLF line ends", "\xEF\xBB\xBF" "2 0 0 1\r\n0 2 0 2\r\n0 0 2 3\r\n0 0 0 1\r\n", ""},
		{"CR line ends", "2 0 0 1\r0 2 0 2\r0 0 2 3\r", ""},
		{"empty file", "", "empty"},
		{"white space alone", " \n\t\r\n", "the file ends after 0 of its 12 numbers"},
		{"a mark alone", "\xEF\xBB\xBF", "empty"},
		{"eleven numbers: the file ends early", "2\t0\t0\t1\n0\t2\t0\t2\n0\t0\t2",
		 "the file ends after 11 of its 12 numbers"},
		{"a word among the first twelve", "2\t0\t0\t1\n0\t2\tzero\t2\n0\t0\t2\t3\n", "number 7: not a number"},
		{"a part of a mark", "\xEF\xBB" "2 0 0 1 0 2 0 2 0 0 2 3", "number 1: not a number"},
		{"a mark after the first number", "2 \xEF\xBB\xBF" "0 0 1 0 2 0 2 0 0 2 3", "number 2: not a number"},
		{"a comment line", "# 2 0 0 1\n0 2 0 2\n0 0 2 3\n", "number 1: not a number"},
		{"keyweave's note", "# not aligned: no transform was estimated for m.key\r\n",
		 "not aligned: no transform was estimated for m.key"},
		{"the note after a mark", "\xEF\xBB\xBF# not aligned: insufficient memory to hold m.key",
		 "not aligned: insufficient memory to hold m.key"},
		{"not a number", "2 0 0 1 0 nan 0 2 0 0 2 3", "number 6: not a finite number"},
		{"infinite", "2 0 0 1 0 2 0 2 0 0 2 -inf", "number 12: not a finite number"},
		{"past a float", "2 0 0 1e39 0 2 0 2 0 0 2 3", "number 4: not a finite number"},
		{"first column all zeros", "0 0 0 1 0 2 0 2 0 0 2 3", "no transform: a rotation column of length 0"},
		{"second column all zeros", "2 0 0 1 0 0 0 2 0 0 2 3", "no transform: a rotation column of length 0"},
		{"a column too small to square", "1e-30 0 0 1 0 2 0 2 0 0 2 3", "no transform: a rotation column of length 0"},
		{"a column too long to square", "2 0 0 1 0 1e20 0 2 0 0 2 3", "no transform: a scale too large for a float"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		keytest::writeFile("m.txt", c.content);
		TransformSimilarity t;
		MatrixRefusal why;
		EXPECT_EQ(t.ReadMatrix("m.txt", &why), c.why.empty() ? 1 : -1);
		EXPECT_EQ(why.text(), c.why);
		EXPECT_EQ(why.kind == MatrixRefusal::kNone, c.why.empty());
		if (c.why.empty())
		{
			// Every accepted content spells the same matrix, so one set of expected values serves
			// them all.
			EXPECT_EQ(t.m_fScale, 2.0f);
			EXPECT_EQ(t.m_pfRot[0], 1.0f);
			EXPECT_EQ(t.m_pfTrans[2], 3.0f);
		}
	}
	// The columns before a zero column are normalised by then.
	keytest::writeFile("m.txt", "2 0 0 1 0 0 0 2 0 0 2 3");
	TransformSimilarity t;
	ASSERT_EQ(t.ReadMatrix("m.txt"), -1);
	// The raw entry is 2 and its column has length 2; the value 1 rules out a column stored
	// undivided.
	EXPECT_EQ(t.m_pfRot[0], 1.0f);

	for (const char *pc : {"no-such-file.txt", "adir"})
	{
		MatrixRefusal why;
		EXPECT_EQ(t.ReadMatrix(pc, &why), -1) << pc;
		// A directory shares the kind of a missing file, and only the text tells them apart.
		EXPECT_EQ(why.kind, MatrixRefusal::kNotOpened) << pc;
		EXPECT_EQ(why.text(), std::string(pc) == "adir" ? "is a directory" : "no such file or directory");
	}
}

TEST(TransformSimilarity, WriteMatrixReportsFailure)
{
	keytest::TempDir dir;
	TransformSimilarity t;
	EXPECT_EQ(t.WriteMatrix("no-such-dir/m.txt"), -1) << "the file cannot be created";
	EXPECT_FALSE(keytest::fileExists("no-such-dir"));
	// A device that takes no bytes: the file opens, the write fails.
	if (access("/dev/full", W_OK) == 0)
	{
		// Stdio may buffer so short a text, so the error can first appear at the flush or close,
		// and the result must take that into account.
		EXPECT_EQ(t.WriteMatrix("/dev/full"), -1);
	}
}

} // namespace
