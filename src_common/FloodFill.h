#ifndef FLOODFILL_H
#define FLOODFILL_H

// Flood fills over (x, y) positions with an explicit stack of the caller's.
//
// test(x, y, arg) says whether a position may be entered: non-zero only
// inside the caller's domain and for positions not visited yet. visit(x, y,
// arg) does the work and must flag the position so that test refuses it from
// then on; a position can be popped, and so visited, more than once. The seed
// is entered without a test. The fills run depth first.
//
// Stack: entries of two ints (x, y). With callbacks that keep this contract
// at most 1 + k * N entries are pending, N being the positions test accepts
// and k the neighbours per position (4 or 8): 2 * (1 + 4N) or 2 * (1 + 8N)
// ints.

typedef int (*FLOOD_FILL_CALLBACK)(int x, int y, void *pArg);

// Fills the 4-connected region of (x, y); the visit result is ignored.
void ffFlood2d_4neighbours(int *piStack, int x, int y, FLOOD_FILL_CALLBACK test, FLOOD_FILL_CALLBACK visit,
						   void *pArg);
// Fills the 8-connected region of (x, y); a visit result of 0 ends the fill.
void ffFlood2d_8neighbours(int *piStack, int x, int y, FLOOD_FILL_CALLBACK test, FLOOD_FILL_CALLBACK visit,
						   void *pArg);

// The same fills on a stack of iStackLength ints: 1 when the fill ended, 0
// when a position did not fit on the stack (the fill stops there, nothing is
// written past the stack).
int ffFlood2d_4neighbours(int *piStack, int iStackLength, int x, int y, FLOOD_FILL_CALLBACK test,
						  FLOOD_FILL_CALLBACK visit, void *pArg);
int ffFlood2d_8neighbours(int *piStack, int iStackLength, int x, int y, FLOOD_FILL_CALLBACK test,
						  FLOOD_FILL_CALLBACK visit, void *pArg);

#endif
