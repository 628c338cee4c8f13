/*
 * Fills a region of linear indices depth first on the caller's stack, popping an index, visiting
 * it and pushing each offset neighbour that test accepts.
 */
#include "FloodNeighbours.h"

#include <stddef.h>

namespace
{

// piEnd is one past the stack's last int, or null for a stack the caller
// sized by the contract.
bool ffPushStack(int *&piTop, const int *piEnd, int iIndex)
{
	if (piEnd && piTop >= piEnd)
		return false;
	*piTop++ = iIndex;
	return true;
}

void ffPopStack(int *&piTop, int &iIndex) { iIndex = *--piTop; }

int flood(int *piStack, const int *piEnd, int iIndex, const int *piOffsets, int iOffsetCount,
		  FLOOD_NEIGHBOUR_CALLBACK visit, FLOOD_NEIGHBOUR_CALLBACK test, void *pArg)
{
	int *piTop = piStack;
	if (!ffPushStack(piTop, piEnd, iIndex))
		return 0;
	while (piTop != piStack)
	{
		ffPopStack(piTop, iIndex);
		// A 0 stops before this index's neighbours are tested and still returns 1, as an emptied
		// stack does; only a failed push returns 0.
		if (!visit(iIndex, pArg))
			return 1;
		for (int k = 0; k < iOffsetCount; k++)
		{
			// The sum has no range check, so test can receive indices outside the domain, such as
			// -1 from index 0 with offset -1.
			int iNext = iIndex + piOffsets[k];
			if (test(iNext, pArg) && !ffPushStack(piTop, piEnd, iNext))
				return 0;
		}
	}
	return 1;
}

} // namespace

void fnFloodNeighbours(int *piStack, int iStartIndex, int *piOffsets, int iOffsetCount, FLOOD_NEIGHBOUR_CALLBACK visit,
					   FLOOD_NEIGHBOUR_CALLBACK test, void *pArg)
{
	flood(piStack, NULL, iStartIndex, piOffsets, iOffsetCount, visit, test, pArg);
}

int fnFloodNeighbours(int *piStack, int iStackLength, int iStartIndex, int *piOffsets, int iOffsetCount,
					  FLOOD_NEIGHBOUR_CALLBACK visit, FLOOD_NEIGHBOUR_CALLBACK test, void *pArg)
{
	return flood(piStack, piStack + (iStackLength > 0 ? iStackLength : 0), iStartIndex, piOffsets, iOffsetCount, visit,
				 test, pArg);
}
