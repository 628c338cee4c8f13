#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "MultiScale.h"
#include "TransformSimilarity.h"
#include "test_util.h"

namespace
{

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
	setTransform(t, 2.0f, kIdentity, 1, 2, 3);
	ASSERT_EQ(t.WriteMatrix("m.txt"), 1);
	EXPECT_EQ(keytest::readFile("m.txt"), "2.000000\t0.000000\t0.000000\t1.000000\n"
										  "0.000000\t2.000000\t0.000000\t2.000000\n"
										  "0.000000\t0.000000\t2.000000\t3.000000\n"
										  "0.0\t0.0\t0.0\t1.0\n");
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
	EXPECT_NEAR(r.m_fScale, 1.25f, 2e-6f);
	for (int i = 0; i < 9; i++)
		EXPECT_NEAR(r.m_pfRot[i], R[i], 2e-6f);
	EXPECT_EQ(r.m_pfTrans[0], -3.5f);
	EXPECT_EQ(r.m_pfTrans[2], 100.0f);
}

TEST(TransformSimilarity, Invert)
{
	TransformSimilarity t;
	setTransform(t, 2.0f, kIdentity, 2, 4, 6);
	t.Invert();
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
	f.SimilarityTransform(o, t.m_pfTrans, t.m_pfRot, t.m_fScale);
	f.SimilarityTransform(o, inv.m_pfTrans, inv.m_pfRot, inv.m_fScale);
	EXPECT_NEAR(f.x, 1, 1e-5f);
	EXPECT_NEAR(f.y, 2, 1e-5f);
	EXPECT_NEAR(f.z, 3, 1e-5f);
	EXPECT_NEAR(f.scale, 2, 1e-6f);
	inv.Invert();
	EXPECT_NEAR(inv.m_fScale, 3.0f, 1e-6f);
	for (int i = 0; i < 9; i++)
		EXPECT_EQ(inv.m_pfRot[i], R[i]);
	for (int i = 0; i < 3; i++)
		EXPECT_NEAR(inv.m_pfTrans[i], t.m_pfTrans[i], 1e-4f);
}

TEST(TransformSimilarity, ReadMatrixAcceptsAndRefuses)
{
	keytest::TempDir dir;
	struct Case
	{
		const char *content;
		int expect;
		const char *what;
	} cases[] = {
		{"2 0 0 1 0 2 0 2 0 0 2 3", 1, "space-separated on one line, no fourth line"},
		{"2\t0\t0\t1\n0\t2\t0\t2\n0\t0\t2\t3\nanything at all", 1, "text after the twelfth number"},
		{"2\t0\t0\t1\n0\t2\t0\t2\n0\t0\t2", -1, "eleven numbers: the file ends early"},
		{"2\t0\t0\t1\n0\t2\tzero\t2\n0\t0\t2\t3\n", -1, "a word among the first twelve"},
		{"", -1, "empty file"},
		{"0 0 0 1 0 2 0 2 0 0 2 3", -1, "first column all zeros"},
		{"2 0 0 1 0 0 0 2 0 0 2 3", -1, "second column all zeros"},
	};
	for (const Case &c : cases)
	{
		keytest::writeFile("m.txt", c.content);
		TransformSimilarity t;
		EXPECT_EQ(t.ReadMatrix("m.txt"), c.expect) << c.what;
		if (c.expect == 1)
		{
			EXPECT_EQ(t.m_fScale, 2.0f) << c.what;
			EXPECT_EQ(t.m_pfRot[0], 1.0f) << c.what;
			EXPECT_EQ(t.m_pfTrans[2], 3.0f) << c.what;
		}
	}
	// The columns before a zero column are normalised by then.
	keytest::writeFile("m.txt", "2 0 0 1 0 0 0 2 0 0 2 3");
	TransformSimilarity t;
	ASSERT_EQ(t.ReadMatrix("m.txt"), -1);
	EXPECT_EQ(t.m_pfRot[0], 1.0f);

	EXPECT_EQ(t.ReadMatrix("no-such-file.txt"), -1);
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
		EXPECT_EQ(t.WriteMatrix("/dev/full"), -1);
	}
}

} // namespace
