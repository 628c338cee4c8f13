#ifndef TRACECIRCLE_H
#define TRACECIRCLE_H

// Midpoint circle tracing: the callback receives every point of the circle
// as (row, column). Coordinates are formed in float and truncated toward
// zero; points on the axes and diagonals are visited more than once.

// Tracer callback: its result tells a line tracer to go on (not 0) or stop.
typedef int TRACE_CALLBACK(int iRow, int iCol, void *pArg);

// Largest centre coordinate or radius the tracer takes: within it float
// holds every integer exactly, so each point is where the algorithm puts it.
#define TC_MAX_TRACE_EXTENT 16777216.0f

// Visits the eight symmetric points of each step of the midpoint circle of
// the given radius. Callback results are ignored. Nothing is visited for a
// null callback, a non-finite argument, or a centre or radius beyond
// TC_MAX_TRACE_EXTENT; a negative radius below -1 visits nothing either.
void tcTraceCircle(float fRow, float fCol, float fRadius, TRACE_CALLBACK *pCallback, void *pArg);

#endif
