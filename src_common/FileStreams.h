#ifndef FILESTREAMS_H
#define FILESTREAMS_H

// Checks the small file readers and writers share: how many bytes a file
// holds, so that counts read from it can be bounded before anything is
// allocated, opening only regular files for readers that must see an end,
// and whether a written file reached the disk whole.

#include <stdio.h>
#include <sys/stat.h>

#include <memory>

#include "MemoryGuard.h"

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

// Opens a file for reading only when it is a regular file: a device or a pipe
// may never end, and opening a FIFO waits for a writer. Null when the file
// cannot be opened or is no regular file; *pbIrregular (when given) is set
// for the second. A stream that memory cannot hold raises the allocation
// exception.
inline FILE *openRegularFile(const char *pcName, const char *pcMode, bool *pbIrregular = 0)
{
	struct stat st;
	bool bIrregular = stat(pcName, &st) == 0 && !S_ISREG(st.st_mode);
	FILE *fp = bIrregular ? 0 : memguard::openFile(pcName, pcMode);
	// The name may have been replaced between the two looks.
	if (fp && (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)))
	{
		fclose(fp);
		fp = 0;
		bIrregular = true;
	}
	if (pbIrregular)
		*pbIrregular = bIrregular;
	return fp;
}

// A stream that is closed when it goes out of scope, also when an exception
// leaves the reader that holds it.
struct FileCloser
{
	void operator()(FILE *fp) const
	{
		if (fp)
			fclose(fp);
	}
};
typedef std::unique_ptr<FILE, FileCloser> OwnedFile;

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
