#ifndef TEXTFILE_H
#define TEXTFILE_H

// A whole text file held in memory, one line per fixed-width slot: slot i
// starts at byte i * LineSize() and holds line i as a zero-terminated string
// without its newline, the rest of the slot being zero. A line longer than
// 1999 characters is held in pieces of at most 1999 characters (as read into
// a 2000-byte line buffer), each piece a line of its own (a newline right
// after a full piece then ends an empty line), so a slot takes at most 2000
// bytes.

class TextFile
{
  public:
	TextFile();
	~TextFile();
	TextFile(const TextFile &other);
	TextFile &operator=(const TextFile &other);

	int Initialized() const;
	int Delete();
	int Init(int iLines, int iLineSize);

	// 0 on success, -1 when the file holds no line (or more lines than an int
	// counts, or it is no regular file: a device or pipe may never end), -2
	// when it cannot be opened. Lines that memory cannot hold raise the
	// allocation exception. The object is unchanged on failure.
	virtual int Read(char *pcFileName);
	// 0 on success, -1 when not initialised, -2 when the file cannot be opened.
	virtual int Write(char *pcFileName);
	virtual int Validate();

	char *GetLine(int iLine);
	int Lines() const { return m_iLines; }
	int LineSize() const { return m_iLineSize; }

	// The part of the path after its last backslash, else after its last
	// slash, else the whole path; points into pcPathFile.
	static char *GetFileName(char *pcPathFile);

	// Replaces every line by dir, a backslash unless dir ends with one, and
	// the line's file-name part. 0, or -1 when dir is null or there are no
	// lines to rewrite.
	int SetDirectory(char *pcDir);

	// Pointers to the non-empty lines, in order; lines must have room for
	// Lines() pointers.
	int InitLinePointers(int &iCount, char **ppcLines);

  private:
	int m_iLines;
	int m_iLineSize;
	char *m_pcLines;
};

#endif
