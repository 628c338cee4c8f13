#ifndef TRACECIRCLE_H
#define TRACECIRCLE_H

#include "TraceRuns.h"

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

// Radii up to this are traced step by step by tcTraceCircleClamped; beyond,
// the steps are computed where they are needed.
#define TC_TRACED_RADIUS 65536

// Largest centre coordinate or radius tcTraceCircleClamped takes.
#define TC_MAX_CLAMPED_EXTENT 4294967296.0f

// The circle tcTraceCircle traces, followed without its extent limit (each
// coordinate still formed in float and truncated toward zero), with every
// point clamped onto the grid of rows x cols cells: each cell the trace
// lands on is handed to the callback with the number of points that land
// there in a row, so a point is counted exactly once, but not in trace
// order. The work grows with the grid, not with the radius. Nothing is
// visited for an empty grid, a non-finite argument or one beyond
// TC_MAX_CLAMPED_EXTENT.
void tcTraceCircleClamped(float fRow, float fCol, float fRadius, int iRows, int iCols, TRACE_RUN_CALLBACK *pCallback,
						  void *pArg);

#endif
