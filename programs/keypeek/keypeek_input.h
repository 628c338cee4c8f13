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

// Feature list: every line that begins with four numbers (x, y, z, scale,
// any white space between them, all finite) gives a feature; other lines are
// skipped, so text feature files are accepted. Returns the number of
// features, or -1 when the file cannot be opened or is no regular file (list
// untouched), or cannot be read; the allocation exception when memory cannot
// hold a number of it or the list.
int readInputTextCoordinates(std::vector<Feature3DInfo> &vecFeats, const char *pcFileName);

// Strict number of a command line or command file: the whole text (white
// space around it allowed) must be a finite number.
bool keypeekParseNumber(const char *pcText, float &fValue);

// Paints the feature into the composite picture of its volume under the
// prefix. Returns 0, or -1 when the picture could not be written.
int keypeekWritePicture(Feature3DInfo &feat, FEATUREIO &fio, const std::string &strPrefix);

#endif
