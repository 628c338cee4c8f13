#ifndef KEYPEEK_INPUT_H
#define KEYPEEK_INPUT_H

// keypeek's inputs: command files and feature lists, and the picture it
// writes per feature.

#include <string>
#include <vector>

#include "FeatureIO.h"
#include "MultiScale.h"
#include "TextFile.h"

// keypeek's two lists, the command file and the feature list, are read
// alike: a line ends at LF, CRLF or a CR alone, whichever system wrote the
// file, and a UTF-8 byte-order mark before the first line is passed over.

// Command file: one feature per line, six tab-separated fields (volume, x, y,
// z, scale, output code; further fields are ignored). A line is read whole,
// however long, and is its text up to its first zero byte. Lines beginning
// with '#' and blank lines are passed over; a line with too few fields or a
// location or scale that is not a finite number is skipped with a warning
// on standard error and counted in iSkipped. Clears the feature list and
// appends one entry to each list per valid line; returns the number of
// features, or -1 when the file cannot be opened or read, holds nothing
// (but the mark), or is no regular file: *pstrReason (when given) is then
// the system's reason for a file that cannot be opened (" (no such file or
// directory)", " (is a directory)"), " (empty)", or " (a command file is
// read from a file, not a pipe)" for a pipe or a FIFO, which is never
// waited on, and empty otherwise (a device, a socket, a failed read). The
// allocation exception when memory cannot hold a line or the lists.
int readInputTextCoordinates(std::vector<std::string> &vecNames, std::vector<Feature3DInfo> &vecFeats,
							 std::vector<std::string> &vecCodes, const char *pcFileName, int &iSkipped,
							 std::string *pstrReason = 0);

// Feature list, read to its end or refused, so that a cut or damaged list
// never paints part of itself. It may be a regular file, or a pipe or a
// FIFO (`grep ... | keypeek v.nii /dev/stdin A`), read to its end before any
// volume is read, as volrecast's feature reader reads one: a FIFO is waited
// on until a writer opens it. Before the first feature, the lines of a
// feature file's header are passed over: lines that begin with '#', the
// count line "Features: N" and the column-title line (one that holds
// "Scale-space location[x y z scale]"). From then on every line but a '#'
// line must give a feature. A line gives one when it begins with four finite
// numbers (x, y, z, scale, any white space between them), whatever follows
// them, so that keydrill's and keyweave's feature files, volrecast's
// mirrored ones and modelsmith's point files are all taken whole. A file
// with a count line holds that many features. Blank lines are passed over
// anywhere; a line is read whole, however long, and judged by its start.
// Returns the number of features, or -1 when the file cannot be opened or
// is a folder, a device or a socket (list untouched), or cannot be read, or
// is refused: *pstrReason (when given) is then " (line N: why)" for a
// refused list, the system's reason for a file that cannot be opened
// (" (no such file or directory)", " (is a directory)"), " (empty)" for one
// of no line (or of the mark alone), and empty otherwise (a device, a
// socket, a failed read). A list of lines but no feature gives 0, with
// " (no features)". The allocation exception when memory cannot hold a
// number of it or the list.
int readInputTextCoordinates(std::vector<Feature3DInfo> &vecFeats, const char *pcFileName,
							 std::string *pstrReason = 0);

// Strict number of a command line or command file: the whole text (white
// space around it allowed) must be a finite number.
bool keypeekParseNumber(const char *pcText, float &fValue);

// Paints the feature into the composite picture of its volume under the
// prefix. Returns 0, or -1 when the picture could not be written.
int keypeekWritePicture(Feature3DInfo &feat, FEATUREIO &fio, const std::string &strPrefix);

#endif
