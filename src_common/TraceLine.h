#ifndef TRACELINE_H
#define TRACELINE_H

#include "TraceRuns.h"

// Bresenham line tracing over (row, column) points.

// Tracer callback: its result tells the tracer to go on (not 0) or stop.
typedef int TRACE_CALLBACK(int iRow, int iCol, void *pArg);

// Visits every point of the line from (row0, col0) to (row1, col1), both
// ends included, and stops right after a callback that returns 0.
void tlTraceLine(int iRow0, int iCol0, int iRow1, int iCol1, TRACE_CALLBACK *pCallback, void *pArg);

// Follows the ray from (row0, col0) in the direction (rowStep, colStep) for
// at most 100000 points, stopping after a callback that returns 0 or where
// the next point would leave the int range.
void tlTraceLineSlope(int iRow0, int iCol0, int iRowStep, int iColStep, TRACE_CALLBACK *pCallback, void *pArg);

// The points of tlTraceLine's line, every one clamped onto the grid of rows
// x cols cells, handed on as runs of points on one cell (in trace order,
// each point counted once); the work grows with the grid, not with the
// line's length.
void tlTraceLineClamped(int iRow0, int iCol0, int iRow1, int iCol1, int iRows, int iCols,
						TRACE_RUN_CALLBACK *pCallback, void *pArg);

#endif
