#ifndef KEYPEEK_INPUT_H
#define KEYPEEK_INPUT_H

// keypeek's inputs: command files and feature lists, and the picture it
// writes per feature.

#include <string>
#include <vector>

#include "FeatureIO.h"
#include "MultiScale.h"
#include "TextFile.h"

// Command file: one feature per line, six tab-separated fields (volume, x, y,
// z, scale, output code; further fields are ignored). Lines beginning with
// '#' and blank lines are skipped; a line with too few fields or a location
// or scale that is not a finite number is skipped with a warning on standard
// error. Clears the
// feature list and appends one entry to each list per valid line; returns
// the number of features.
int readInputTextCoordinates(std::vector<std::string> &vecNames, std::vector<Feature3DInfo> &vecFeats,
							 std::vector<std::string> &vecCodes, TextFile &tfCommands);

// Feature list, read to its end or refused, so that a cut or damaged list
// never paints part of itself. Before the first feature, the lines of a
// feature file's header are passed over: lines that begin with '#', the
// count line "Features: N" and the column-title line (one that holds
// "Scale-space location[x y z scale]"). From then on every line but a '#'
// line must give a feature. A line gives one when it begins with four finite
// numbers (x, y, z, scale, any white space between them), whatever follows
// them, so that keydrill's and keyweave's feature files, volrecast's
// mirrored ones and modelsmith's point files are all taken whole. A file
// with a count line holds that many features. Blank lines are passed over
// anywhere; a line ends at LF, CRLF or a CR alone, and is read whole,
// however long, and judged by its start.
// Returns the number of features, or -1 when the file cannot be opened or
// is no regular file (list untouched), or cannot be read, or is refused:
// *pstrReason (when given) is then " (line N: why)" for a refused file and
// empty otherwise. The allocation exception when memory cannot hold a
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
