/*
 * Checks a text file held in memory as lines in slots of equal width. Files with known content are
 * read, and the tests compare the lines, the slot width and the zero bytes that fill each slot.
 * Further tests cover reading again into the same object, writing, copying, deleting and changing
 * the directory part of lines that hold paths. Failures come in two kinds: a negative return value
 * that leaves the object usable, and misuse that stops the program.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "TextFile.h"
#include "test_util.h"

namespace
{

std::vector<std::string> lines(TextFile &tf)
{
	std::vector<std::string> v;
	for (int i = 0; i < tf.Lines(); i++)
		v.push_back(tf.GetLine(i));
	return v;
}

// Every slot holds its line and is zero after it.
void expectSlotsClean(TextFile &tf)
{
	for (int i = 0; i < tf.Lines(); i++)
	{
		const char *p = tf.GetLine(i);
		// Starts at the terminating zero, so a line that filled its slot without one would not
		// pass unnoticed.
		for (int k = (int)strlen(p); k < tf.LineSize(); k++)
			ASSERT_EQ(p[k], 0) << "line " << i << " byte " << k;
	}
}

TEST(TextFile, ReadsLinesIntoSlots)
{
	keytest::TempDir dir;
	// Lines are read in pieces of at most 1999 characters, newline included,
	// each piece a line of its own.
	const std::string q1998(1998, 'q'), q1999(1999, 'q');
	struct Case
	{
		const char *name;
		std::string content;
		std::vector<std::string> want;
		// The width is the longest piece as read, newline included, plus a terminating zero. The
		// line bb with its newline needs 3 + 1 = 4, and without one 2 + 1 = 3. A full piece gives
		// 1999 + 1 = 2000.
		int slot;
	} cases[] = {
		{"newline ended", "a\nbb\n", {"a", "bb"}, 4},
		{"last line without newline", "a\nbb", {"a", "bb"}, 3},
		{"empty lines", "\n\nxyz\n\n", {"", "", "xyz", ""}, 5},
		{"one line, no newline", "x", {"x"}, 2},
		{"long line in pieces", "a\n" + std::string(5000, 'q') + "\nb\n", {"a", q1999, q1999, std::string(1002, 'q'), "b"},
		 2000},
		{"longest whole line", q1998 + "\nb\n", {q1998, "b"}, 2000},
		// The newline is left after a full piece: it ends an empty line.
		{"line of a full piece", q1999 + "\nb\n", {q1999, "", "b"}, 2000},
		{"long last line without newline", q1999 + "qq", {q1999, "qq"}, 2000},
		{"tabs and carriage return kept", "v\t1\t2\r\n", {"v\t1\t2\r"}, 8},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		keytest::writeFile(dir.file("f.txt"), c.content);
		TextFile tf;
		char name[] = "f.txt";
		ASSERT_EQ(tf.Read(name), 0);
		EXPECT_EQ(tf.Initialized(), 1);
		EXPECT_EQ(lines(tf), c.want);
		EXPECT_EQ(tf.LineSize(), c.slot);
		expectSlotsClean(tf);
	}
}

TEST(TextFile, ManyLinesAndRereading)
{
	keytest::TempDir dir;
	std::string content;
	for (int i = 0; i < 100000; i++)
		content += std::to_string(i) + "\n";
	keytest::writeFile(dir.file("many.txt"), content);
	keytest::writeFile(dir.file("two.txt"), "first\nsecond\n");
	keytest::writeFile(dir.file("empty.txt"), "");

	TextFile tf;
	char many[] = "many.txt", two[] = "two.txt", empty[] = "empty.txt", missing[] = "missing/none.txt";
	ASSERT_EQ(tf.Read(many), 0);
	ASSERT_EQ(tf.Lines(), 100000);
	EXPECT_STREQ(tf.GetLine(99999), "99999");
	EXPECT_EQ(tf.LineSize(), 7);

	// A later read replaces the content; failed reads leave it as it was.
	ASSERT_EQ(tf.Read(two), 0);
	EXPECT_EQ(lines(tf), (std::vector<std::string>{"first", "second"}));
	// An empty file gives -1 and one that cannot be opened gives -2.
	EXPECT_EQ(tf.Read(empty), -1);
	EXPECT_EQ(tf.Read(missing), -2);
	EXPECT_EQ(lines(tf), (std::vector<std::string>{"first", "second"}));
	EXPECT_EQ(tf.LineSize(), 8);

	// One line of 1 MB among many short ones: slots stay the width of a
	// piece, so memory follows the file's size.
	std::string big = "#" + std::string(1000000, 'c') + "\n";
	for (int i = 0; i < 20000; i++)
		big += "l" + std::to_string(i) + "\n";
	keytest::writeFile(dir.file("big.txt"), big);
	char bigName[] = "big.txt";
	ASSERT_EQ(tf.Read(bigName), 0);
	// The line has 1000002 characters with its newline: 500 full pieces take 999500, and the last
	// holds 501 letters and the newline.
	const int iPieces = 1000001 / 1999 + 1; // the last piece holds the newline
	ASSERT_EQ(tf.Lines(), iPieces + 20000);
	// The 20501 slots take about 41 MB; slots as wide as the long line would take about 20 GB.
	EXPECT_EQ(tf.LineSize(), 2000);
	EXPECT_EQ(std::string(tf.GetLine(0)), "#" + std::string(1998, 'c'));
	EXPECT_EQ(std::string(tf.GetLine(1)), std::string(1999, 'c'));
	EXPECT_EQ(strlen(tf.GetLine(iPieces - 1)), (size_t)(1000001 % 1999));
	EXPECT_STREQ(tf.GetLine(iPieces), "l0");
	EXPECT_STREQ(tf.GetLine(iPieces + 19999), "l19999");

	TextFile fresh;
	EXPECT_EQ(fresh.Read(empty), -1);
	EXPECT_EQ(fresh.Read(missing), -2);
	EXPECT_EQ(fresh.Initialized(), 0);
	EXPECT_EQ(fresh.Lines(), 0);
}

TEST(TextFile, WriteRoundTripAndFailures)
{
	keytest::TempDir dir;
	keytest::writeFile(dir.file("in.txt"), "alpha\n\nbeta gamma");
	TextFile tf;
	char in[] = "in.txt", out[] = "out.txt", bad[] = "missing/out.txt", full[] = "/dev/full";
	ASSERT_EQ(tf.Read(in), 0);
	ASSERT_EQ(tf.Write(out), 0);
	// Each line is written with a newline, so the last one gains the newline it lacked in the
	// input.
	EXPECT_EQ(keytest::readFile(dir.file("out.txt")), "alpha\n\nbeta gamma\n");
	EXPECT_EQ(tf.Write(bad), -2);
	// A write that fails is not reported as done.
	if (keytest::fileExists(full))
	{
		// The device opens normally and fails only when data reaches it, which with buffered
		// output can be as late as the flush or the close.
		EXPECT_EQ(tf.Write(full), -2);
	}

	TextFile empty;
	EXPECT_EQ(empty.Write(out), -1);
}

TEST(TextFile, InitDeleteAndCopy)
{
	TextFile tf;
	EXPECT_EQ(tf.Delete(), 0); // nothing to free
	EXPECT_EQ(tf.Init(3, 6), 0);
	EXPECT_EQ(tf.Initialized(), 1);
	EXPECT_EQ(tf.Lines(), 3);
	expectSlotsClean(tf);
	// Five letters and the terminating zero fill the slot of 6 exactly.
	strcpy(tf.GetLine(1), "hello");

	// A copy has its own slots, so the later change to tf must not show in it. The assignment
	// below replaces slots that the copy already holds.
	TextFile copy(tf);
	strcpy(tf.GetLine(1), "world");
	EXPECT_STREQ(copy.GetLine(1), "hello");
	copy = tf;
	EXPECT_STREQ(copy.GetLine(1), "world");

	EXPECT_EQ(tf.Delete(), 0);
	EXPECT_EQ(tf.Initialized(), 0);
	// Delete frees the slots but keeps the line count, so Initialized, not Lines, tells whether
	// lines can be read.
	EXPECT_EQ(tf.Lines(), 3);
	EXPECT_EQ(copy.Initialized(), 1);
	EXPECT_EQ(tf.Validate(), 1);
}

TEST(TextFile, FileNamesDirectoriesAndLinePointers)
{
	// The name starts after the last backslash; a slash counts only when there is no backslash,
	// which is why dir\sub/file gives sub/file. A path that ends in its separator gives a pointer
	// to the terminating zero.
	struct Case
	{
		const char *path;
		const char *name;
	} cases[] = {
		{"C:\\dir\\file.txt", "file.txt"}, {"/data/x/file.txt", "file.txt"}, {"file.txt", "file.txt"},
		{"dir\\sub/file", "sub/file"},     {"dir/", ""},
	};
	for (const Case &c : cases)
	{
		std::string s(c.path);
		char *p = &s[0];
		char *n = TextFile::GetFileName(p);
		EXPECT_STREQ(n, c.name) << c.path;
		EXPECT_TRUE(n >= p && n <= p + s.size()); // points into the path
	}

	keytest::TempDir dir;
	keytest::writeFile(dir.file("l.txt"), "/a/b.txt\nc.txt\n");
	char name[] = "l.txt", out[] = "out", outSep[] = "out\\";
	// A separator is added only where the directory lacks one, so both forms give the same lines.
	for (char *d : {out, outSep})
	{
		TextFile tf;
		ASSERT_EQ(tf.Read(name), 0);
		ASSERT_EQ(tf.SetDirectory(d), 0);
		EXPECT_EQ(lines(tf), (std::vector<std::string>{"out\\b.txt", "out\\c.txt"})) << d;
		// The new lines have 3 + 1 + 5 = 9 characters, plus the terminating zero.
		EXPECT_EQ(tf.LineSize(), 10) << d;
		expectSlotsClean(tf);
	}
	TextFile tf;
	EXPECT_EQ(tf.SetDirectory(out), -1); // no lines
	ASSERT_EQ(tf.Read(name), 0);
	EXPECT_EQ(tf.SetDirectory(nullptr), -1);

	keytest::writeFile(dir.file("p.txt"), "one\n\ntwo\n\n");
	char pname[] = "p.txt";
	ASSERT_EQ(tf.Read(pname), 0);
	// Room for every line, as the number of non-empty ones is known only after the call. The
	// pointers lead into the slots of tf and are not copies.
	std::vector<char *> ptrs(tf.Lines(), nullptr);
	int n = -1;
	EXPECT_EQ(tf.InitLinePointers(n, ptrs.data()), 0);
	ASSERT_EQ(n, 2);
	EXPECT_EQ(ptrs[0], tf.GetLine(0));
	EXPECT_EQ(ptrs[1], tf.GetLine(2));
}

// In the threadsafe style each death check runs the test again in a new process, so the steps
// before it are repeated there.
TEST(TextFileDeathTest, MisuseStops)
{
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	TextFile tf;
	EXPECT_DEATH(tf.GetLine(0), "Initialized");
	// Two lines make 0 and 1 the valid indexes, and the checks below try the nearest one on either
	// side.
	tf.Init(2, 4);
	EXPECT_DEATH(tf.GetLine(2), "iLine < m_iLines");
	EXPECT_DEATH(tf.GetLine(-1), "iLine >= 0");
	EXPECT_DEATH(tf.Init(0, 4), "iLines >= 1");
}

} // namespace
