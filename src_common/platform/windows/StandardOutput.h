#ifndef KEY_STANDARD_OUTPUT_H
#define KEY_STANDARD_OUTPUT_H

// What the Windows layer's writers (StandardOutput.cpp, Streams.cpp) do
// with a write that failed: one of standard output is noted, with its
// reason, for the run's last line.

#include <stdio.h>

namespace standardoutput
{

// Notes a failed write of fp when fp is standard output.
void noteFailure(FILE *fp);

// A writer's result, EOF for one that failed, given back.
inline int watched(FILE *fp, int iResult)
{
	if (iResult == EOF)
		noteFailure(fp);
	return iResult;
}

} // namespace standardoutput

#endif
