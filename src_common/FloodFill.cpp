/*
 * Fills a connected region by popping a position, visiting it and pushing the neighbours that test
 * accepts, until the stack is empty. One template serves the four entry points, which differ in
 * step table, stack bound and whether a visit result of 0 ends the fill. Nothing here records
 * visited positions, so termination rests on the callbacks.
 */
#include "FloodFill.h"

#include <stddef.h>

namespace
{

// piEnd is one past the stack's last int, or null for a stack the caller
// sized by the contract.
bool ffPushStack(int *&piTop, const int *piEnd, int x, int y)
{
	// A position takes two ints, so with one left it is refused whole.
	if (piEnd && piEnd - piTop < 2)
		return false;
	*piTop++ = x;
	*piTop++ = y;
	return true;
}

void ffPopStack(int *&piTop, int &x, int &y)
{
	y = *--piTop;
	x = *--piTop;
}

// Neighbour steps (dx, dy) in the order they are tested and pushed.
const int FOUR[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
const int EIGHT[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};

template <int K>
int flood(int *piStack, const int *piEnd, int x, int y, FLOOD_FILL_CALLBACK test, FLOOD_FILL_CALLBACK visit,
		  void *pArg, const int (&piSteps)[K][2], bool bVisitEnds)
{
	int *piTop = piStack;
	if (!ffPushStack(piTop, piEnd, x, y))
		return 0;
	while (piTop != piStack)
	{
		ffPopStack(piTop, x, y);
		// visit is called before bVisitEnds is read, so the 4-neighbour fills still visit; an
		// early end leaves entries pending.
		if (!visit(x, y, pArg) && bVisitEnds)
			return 1;
		for (int k = 0; k < K; k++)
		{
			int nx = x + piSteps[k][0], ny = y + piSteps[k][1];
			if (test(nx, ny, pArg) && !ffPushStack(piTop, piEnd, nx, ny))
				return 0;
		}
	}
	return 1;
}

// A negative length counts as 0, so the seed push fails and the fill returns 0 without a visit.
const int *stackEnd(int *piStack, int iStackLength) { return piStack + (iStackLength > 0 ? iStackLength : 0); }

} // namespace

void ffFlood2d_4neighbours(int *piStack, int x, int y, FLOOD_FILL_CALLBACK test, FLOOD_FILL_CALLBACK visit,
						   void *pArg)
{
	flood(piStack, NULL, x, y, test, visit, pArg, FOUR, false);
}

void ffFlood2d_8neighbours(int *piStack, int x, int y, FLOOD_FILL_CALLBACK test, FLOOD_FILL_CALLBACK visit,
						   void *pArg)
{
	flood(piStack, NULL, x, y, test, visit, pArg, EIGHT, true);
}

int ffFlood2d_4neighbours(int *piStack, int iStackLength, int x, int y, FLOOD_FILL_CALLBACK test,
						  FLOOD_FILL_CALLBACK visit, void *pArg)
{
	return flood(piStack, stackEnd(piStack, iStackLength), x, y, test, visit, pArg, FOUR, false);
}

int ffFlood2d_8neighbours(int *piStack, int iStackLength, int x, int y, FLOOD_FILL_CALLBACK test,
						  FLOOD_FILL_CALLBACK visit, void *pArg)
{
	return flood(piStack, stackEnd(piStack, iStackLength), x, y, test, visit, pArg, EIGHT, true);
}
