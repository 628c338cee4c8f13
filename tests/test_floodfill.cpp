#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "FloodFill.h"
#include "FloodNeighbours.h"

namespace
{

// An image of '#' walls and '.' open pixels; visits mark 'o' and are logged.
struct Image
{
	std::vector<std::string> rows;
	std::vector<std::pair<int, int>> visits;
	int iStopAfter = -1; // visit returns 0 from this visit on
	explicit Image(const std::vector<std::string> &r) : rows(r) {}
	bool inside(int x, int y) const { return y >= 0 && y < (int)rows.size() && x >= 0 && x < (int)rows[y].size(); }

	static int test(int x, int y, void *pArg)
	{
		Image &im = *(Image *)pArg;
		return im.inside(x, y) && im.rows[y][x] == '.';
	}
	static int visit(int x, int y, void *pArg)
	{
		Image &im = *(Image *)pArg;
		im.rows[y][x] = 'o';
		im.visits.push_back({x, y});
		return im.iStopAfter < 0 || (int)im.visits.size() < im.iStopAfter;
	}
};

std::vector<std::string> fill(const std::vector<std::string> &rows, bool b8, int x, int y)
{
	Image im(rows);
	std::vector<int> stack(2 * (1 + 8 * 64));
	if (b8)
		ffFlood2d_8neighbours(stack.data(), x, y, Image::test, Image::visit, &im);
	else
		ffFlood2d_4neighbours(stack.data(), x, y, Image::test, Image::visit, &im);
	return im.rows;
}

TEST(FloodFill, FillsARingAndLeavesItsHole)
{
	const std::vector<std::string> ring = {
		"#######", //
		"#.....#", //
		"#.###.#", //
		"#.#.#.#", //
		"#.###.#", //
		"#.....#", //
		"#######",
	};
	const std::vector<std::string> want = {
		"#######", //
		"#ooooo#", //
		"#o###o#", //
		"#o#.#o#", //
		"#o###o#", //
		"#ooooo#", //
		"#######",
	};
	EXPECT_EQ(fill(ring, false, 1, 1), want);
	EXPECT_EQ(fill(ring, true, 4, 5), want);

	// Two pixels that touch only at a corner: joined by the 8-neighbour fill
	// alone.
	const std::vector<std::string> corner = {".#", "#."};
	EXPECT_EQ(fill(corner, false, 0, 0), (std::vector<std::string>{"o#", "#."}));
	EXPECT_EQ(fill(corner, true, 0, 0), (std::vector<std::string>{"o#", "#o"}));
	// A 3 x 3 block from its centre: all nine pixels either way.
	for (bool b8 : {false, true})
		EXPECT_EQ(fill({"...", "...", "..."}, b8, 1, 1), (std::vector<std::string>{"ooo", "ooo", "ooo"}));
}

TEST(FloodFill, VisitOrderAndEarlyEnd)
{
	const std::vector<std::string> block = {"...", "...", "..."};
	std::vector<int> stack(2 * (1 + 8 * 9));
	{
		Image im(block);
		ffFlood2d_4neighbours(stack.data(), 1, 1, Image::test, Image::visit, &im);
		ASSERT_GE(im.visits.size(), 2u);
		EXPECT_EQ(im.visits[1], std::make_pair(0, 1));
	}
	{
		Image im(block);
		ffFlood2d_8neighbours(stack.data(), 1, 1, Image::test, Image::visit, &im);
		ASSERT_GE(im.visits.size(), 2u);
		EXPECT_EQ(im.visits[1], std::make_pair(2, 2));
	}
	// A seed on a wall is still visited, and once only: test refuses it
	// after. Other pixels can be pushed, and visited, more than once.
	{
		Image im({"#.", ".."});
		ffFlood2d_8neighbours(stack.data(), 0, 0, Image::test, Image::visit, &im);
		EXPECT_EQ(im.rows, (std::vector<std::string>{"oo", "oo"}));
		EXPECT_EQ(std::count(im.visits.begin(), im.visits.end(), std::make_pair(0, 0)), 1);
	}
	// A visit of 0 at the seed ends the 8-neighbour fill, not the 4-neighbour
	// one.
	for (bool b8 : {false, true})
	{
		Image im(block);
		im.iStopAfter = 1;
		if (b8)
			ffFlood2d_8neighbours(stack.data(), 1, 1, Image::test, Image::visit, &im);
		else
			ffFlood2d_4neighbours(stack.data(), 1, 1, Image::test, Image::visit, &im);
		EXPECT_EQ(im.rows, b8 ? (std::vector<std::string>{"...", ".o.", "..."}) : std::vector<std::string>(3, "ooo"));
	}
}

TEST(FloodFill, CheckedStackReportsAndNeverOverruns)
{
	const std::vector<std::string> open5(5, ".....");
	for (bool b8 : {false, true})
	{
		SCOPED_TRACE(b8 ? "8 neighbours" : "4 neighbours");
		const int iNeeded = 2 * (1 + (b8 ? 8 : 4) * 25);
		for (int iLength : {iNeeded, 7, 2, 1, 0})
		{
			SCOPED_TRACE(iLength);
			Image im(open5);
			std::vector<int> stack(iLength + 4, -7);
			int r = b8 ? ffFlood2d_8neighbours(stack.data(), iLength, 2, 2, Image::test, Image::visit, &im)
					   : ffFlood2d_4neighbours(stack.data(), iLength, 2, 2, Image::test, Image::visit, &im);
			for (int k = iLength; k < iLength + 4; k++)
				EXPECT_EQ(stack[k], -7);
			if (iLength == iNeeded)
			{
				EXPECT_EQ(r, 1);
				EXPECT_EQ(im.rows, std::vector<std::string>(5, "ooooo"));
			}
			else
				EXPECT_EQ(r, 0);
		}
	}
}

// A line of cells 0..n-1; open[i] tells whether cell i may be entered.
struct Line
{
	std::vector<int> open;
	std::vector<int> visits;
	int iStopAfter = -1;
	static int test(int i, void *pArg)
	{
		Line &l = *(Line *)pArg;
		return i >= 0 && i < (int)l.open.size() && l.open[i];
	}
	static int visit(int i, void *pArg)
	{
		Line &l = *(Line *)pArg;
		l.open[i] = 0;
		l.visits.push_back(i);
		return l.iStopAfter < 0 || (int)l.visits.size() < l.iStopAfter;
	}
};

TEST(FloodNeighbours, FillsThroughTheOffsets)
{
	int piOffsets[] = {-1, 1};
	std::vector<int> stack(1 + 2 * 10);
	{
		Line l;
		l.open = {1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
		fnFloodNeighbours(stack.data(), 4, piOffsets, 2, Line::visit, Line::test, &l);
		EXPECT_EQ(l.visits, (std::vector<int>{4, 5, 6, 3}));
	}
	{
		// Steps of two skip the walls between.
		Line l;
		l.open = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
		int piTwo[] = {2, -2};
		fnFloodNeighbours(stack.data(), 0, piTwo, 2, Line::visit, Line::test, &l);
		EXPECT_EQ(l.visits, (std::vector<int>{0, 2, 4, 6, 8}));
	}
	{
		Line l;
		l.open = std::vector<int>(10, 1);
		fnFloodNeighbours(stack.data(), 4, piOffsets, 0, Line::visit, Line::test, &l);
		EXPECT_EQ(l.visits, (std::vector<int>{4}));
		l.visits.clear();
		l.iStopAfter = 1;
		fnFloodNeighbours(stack.data(), 5, piOffsets, 2, Line::visit, Line::test, &l);
		EXPECT_EQ(l.visits, (std::vector<int>{5}));
	}
	{
		Line l;
		l.open = std::vector<int>(10, 1);
		// From 4 both neighbours are pending at once.
		std::vector<int> small(2, -7);
		EXPECT_EQ(fnFloodNeighbours(small.data(), 1, 4, piOffsets, 2, Line::visit, Line::test, &l), 0);
		EXPECT_EQ(small[1], -7);
		Line all;
		all.open = std::vector<int>(10, 1);
		EXPECT_EQ(fnFloodNeighbours(stack.data(), (int)stack.size(), 0, piOffsets, 2, Line::visit, Line::test, &all),
				  1);
		EXPECT_EQ(all.visits.size(), 10u);
	}
}

} // namespace
