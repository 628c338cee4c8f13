#ifndef FILESTREAMS_H
#define FILESTREAMS_H

// Two checks the small file readers and writers share: how many bytes a file
// holds, so that counts read from it can be bounded before anything is
// allocated, and whether a written file reached the disk whole.

#include <stdio.h>

namespace filestreams
{

// Length of the open file in bytes, the stream left where it was; -1 when the
// stream cannot tell (a pipe, or a seek that fails).
inline long long fileLength(FILE *fp)
{
	long lPos = ftell(fp);
	if (lPos < 0 || fseek(fp, 0, SEEK_END) != 0)
		return -1;
	long lEnd = ftell(fp);
	if (fseek(fp, lPos, SEEK_SET) != 0 || lEnd < 0)
		return -1;
	return lEnd;
}

// Closes a file that was written; false when a write or the close failed.
inline bool closeWritten(FILE *fp)
{
	bool bFailed = ferror(fp) != 0;
	if (fclose(fp) != 0)
		bFailed = true;
	return !bFailed;
}

} // namespace filestreams

#endif
