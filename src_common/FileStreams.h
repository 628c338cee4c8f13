#ifndef FILESTREAMS_H
#define FILESTREAMS_H

// What the file readers and writers share: how many bytes a file holds, so
// that counts read from it can be bounded before anything is allocated,
// opening only regular files for readers that must see an end, and the
// writers through which every output is written whole or not at all.

#include <stdio.h>
#include <sys/stat.h>

#include <memory>
#include <string>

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

// --- outputs: written whole, or not left at all ------------------------------
//
// Every output goes through one of the writers below. A write error, a failed
// flush or a failed close is a failed output: the writer says so, what was
// written of the file is emptied and removed (a cut file would pass for a
// finished one with whoever keeps what exists), and the failure is noted for
// the program's last check (failedOutput). Only regular files are ever
// emptied or removed: a device or a pipe at an output name is just closed.
// Files written whole before a failure stay.

// An output stream: opened through memguard::openFile (a stream memory cannot
// hold raises the allocation exception), written through get(), ended by
// close(). A file that is not closed whole, because a write failed or because
// its writer gave up or was left by an exception before close(), is removed;
// one opened for appending (mode "a", "a+") is cut back to what it held.
class OutputFile
{
  public:
	OutputFile() {}
	// Opens the file with the fopen mode ("wt", "wb", ...); see get().
	OutputFile(const char *pcName, const char *pcMode) { open(pcName, pcMode); }
	~OutputFile() { discard(); }
	OutputFile(const OutputFile &) = delete;
	OutputFile &operator=(const OutputFile &) = delete;

	// False (noted as a failed output) when the file could not be opened.
	bool open(const char *pcName, const char *pcMode);
	// The stream; null when the file could not be opened.
	FILE *get() const { return m_fp; }
	explicit operator bool() const { return m_fp != 0; }
	// Flushes and closes the file; true when every write, the flush and the
	// close succeeded. Otherwise false, with the file removed.
	bool close();

  private:
	// Removes what was written; nothing when no file is open.
	void discard();
	FILE *m_fp = 0;
	std::string m_strName;
	bool m_bRegular = false;
	long long m_llKept = -1; // appending: the length it had; else -1
	int m_iUncaught = 0;     // exceptions in flight when it was opened
};

// Writes n bytes as the whole file, with one call where the system allows. An
// existing file is written over and then cut to the new length rather than
// emptied on opening: a file emptied and written anew makes some file systems
// (ext4) start writing it to disk on closing, which costs a wait for every one
// of many small files. False, with the file removed, when any step failed.
bool writeWhole(const char *pcName, const void *p, size_t n);

// A file that grows a line at a time (a report): each line reaches it whole,
// or the file is cut back to the lines before it. Needs no memory for lines of
// up to 1 KiB, so that it can still say that memory ran short.
class LineFile
{
  public:
	LineFile() {}
	~LineFile() { close(); }
	LineFile(const LineFile &) = delete;
	LineFile &operator=(const LineFile &) = delete;

	// Opens the file for appending, emptied first when bEmpty; false (noted
	// as a failed output) when it could not be opened.
	bool open(const char *pcName, bool bEmpty);
	// Appends one formatted line; false when it could not be written whole,
	// and for every line after that: the file then ends with the lines
	// before the one that failed.
	bool printLine(const char *pcFormat, ...) __attribute__((format(printf, 2, 3)));
	// Closes the file; true when it was opened and every line and the close
	// succeeded.
	bool close();

  private:
	bool append(const char *pc, size_t n);
	bool fail();
	int m_fd = -1;
	bool m_bRegular = false;
	bool m_bFailed = true;
	long long m_llWhole = 0; // the file's length after its last whole line
	char m_pcName[1024] = {0};
};

// Notes an output that could not be written whole (the writers above do this
// themselves; a writer of its own, such as a library's, calls it).
void noteFailedOutput(const char *pcName);
// The first output noted as failed since the last forgetFailedOutputs(),
// null when none was: a program's last check that no run ends with its
// success status after a write failed.
const char *failedOutput();
void forgetFailedOutputs();

} // namespace filestreams

#endif
