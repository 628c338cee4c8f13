#ifndef KEYWEAVE_MODES_H
#define KEYWEAVE_MODES_H

// keyweave's program module: the loop that matches every file against the
// first, its other matching modes and the deformable entry main_keywarp.
// Only matchAllToOne is on keyweave's command road; the rest is reached by
// no command. Names and feature lists are parallel lists, one entry per
// feature file, file 0 first.

#include <stdio.h>

#include <string>
#include <vector>

#include "FileStreams.h"
#include "MultiScale.h"

namespace keyweave
{
// Set once an output could not be written; the run then ends with -1.
extern bool g_bWriteFailed;
// Set once memory did not let a file be held or matched; the run then ends
// with -1.
extern bool g_bMemoryShort;
// Set once a volume found beside a feature file could not be read (its
// pictures are missing); the run then ends with -1.
extern bool g_bVolumeRefused;
// Reports an output that could not be written and sets g_bWriteFailed.
void reportWriteFailure(const std::string &sName);
// Says that the reference (the first feature file) could not be read, so
// that no file is aligned.
void reportReferenceUnread(const char *pcName);
} // namespace keyweave

// Fixed paths of test_nn's two feature files, in the current directory.
#define TEST_NN_FILE1 "test_nn_1.key"
#define TEST_NN_FILE2 "test_nn_2.key"

// Matches every file against file 0 and writes its outputs (match lists,
// matrices, report line, "%s.update.key"); every list but the first is
// mapped into file 0's space. pvecHeld, when given, flags per file whether
// memory could hold its features: a file that was not held, every file when
// file 0 was not, and a file whose match memory could not take get notes
// that say so in place of every output, and a report line "not aligned"
// for insufficient memory. Returns 1, or -1 when an output could not be
// written, memory ran short for a file or a volume found beside a feature
// file could not be read.
int matchAllToOne(std::vector<char *> &vecNames, std::vector<std::vector<Feature3DInfo>> &vecFeats, int bExpanded,
				  const std::vector<char> *pvecHeld = 0);

// Labelled list file: per line a feature-file name, a tab and an integer
// label; lines without a tab are skipped. Each named file is read with the
// binary feature reader (which falls back to the text reader) at threshold
// 140 and filtered with removeReorientedFeatures; an unreadable one is
// reported and skipped. Lists form: one list and one label per file, at most
// 101 files. Returns 1, 0 when a named file could not be read (the lists
// hold the others), or -1 when the list file cannot be opened.
int readFeatsLabels(const char *pcListFile, std::vector<std::vector<Feature3DInfo>> &vecFeats,
					std::vector<int> &vecLabels);
// Flat form: every feature in one list with its file number (0, 1, ...
// among kept files), one label per file, at most 501 files.
int readFeatsLabels(const char *pcListFile, std::vector<Feature3DInfo> &vecFeats, std::vector<int> &vecFileOf,
					std::vector<int> &vecLabels);

// Votes of the first half of the files' features (the leading run of the
// flat list) for the files of their nearest second-half feature by
// descriptor, when the two are compatible (ln 1.5, 0.5, -1); per file, the
// file with the most votes per feature, in "outimages.txt" (file, best,
// ratio) and "outlabels.txt" (their labels, ratio). Returns 1, or -1
// (reported) when the list cannot be read or an output cannot be created,
// and when a file it names could not be read (the others are voted on).
int matchBunchToBunch(const char *pcListFile);

// Does nothing; returns -1.
int matchAllToAllApproximate(std::vector<char *> &vecNames, std::vector<std::vector<Feature3DInfo>> &vecFeats);

// MatchKeys of every file against every other file, with the volumes named
// after both and feature images; per file one row of "corr_matrix.txt": the
// matched count per other file ("%d\t") and "Max:\t%d\n" (the other file with
// the most, -1 when none had any). "closest_match.txt" is emptied. Returns 1,
// or -1 when "corr_matrix.txt" cannot be written.
int matchAllToAll(std::vector<char *> &vecNames, std::vector<std::vector<Feature3DInfo>> &vecFeats);

// MatchKeys of every file against every file, itself included, without
// volumes; per file one row of "corr_matrix.txt": the matched count per file
// and "Max: %d\n" (the file other than itself with the most, -1 when none had
// any). Returns 1, or -1 when "corr_matrix.txt" cannot be written.
int matchAllToAllNN(std::vector<char *> &vecNames, std::vector<std::vector<Feature3DInfo>> &vecFeats);
// The same.
int matchAllToAllNNApproximate(std::vector<char *> &vecNames, std::vector<std::vector<Feature3DInfo>> &vecFeats);

// For files numbered by a fixed table of 24 twin pairs: every file matched
// against its twin, counting in a 256^3 volume the voxels of both sides of
// each match ("matches_twin"), and twice against a random other file,
// counting its own side ("matches_random"); written with fioWrite. Files
// beyond the 48 of the table, files whose twin was not read and locations
// outside the volume are skipped with a message. Returns 1, or -1 when a
// volume cannot be allocated or written.
int twinMatches(std::vector<char *> &vecNames, std::vector<std::vector<Feature3DInfo>> &vecFeats);

// Reads the files (binary feature reader, threshold 140, re-oriented copies
// kept) and runs matchAllToOne on every batch: file 0 and the next
// iBatch - 1 readable files, then file 0 and the next ones, and a last
// shorter batch when files are left. An unreadable file is reported and
// skipped; when it is the first one, nothing is matched (no later file takes
// the reference's place). Returns 1, or -1 when the batch size is below 2
// (nothing read), a file could not be read or an output of matchAllToOne
// could not be written.
int matchAllToOneFiles(int iCount, char **ppcNames, int iBatch);

// Reads TEST_NN_FILE1 and TEST_NN_FILE2 (text, threshold 140), matches the
// second file's features among the first one's by distance ratio and writes
// "result.txt" (query, nearest index, ratio). Returns 1, or -1 (reported)
// when a file cannot be read or written.
int test_nn();

// Paints the features 1062, 2131 and 3383 of the list in the volume named
// after pcFeatureFile (".hdr", then ".nii") as "feat_%3.3d_mod%4.4d" of
// (k, index). Returns 1, or -1 (reported) without a name, with 3383
// features or fewer, or when the volume cannot be read.
int output_body_feats(std::vector<Feature3DInfo> &vecFeats, const char *pcFeatureFile);

// Inverts in place (msInvertedIntensity) every feature found at a maximum
// (flag 0x10). Returns the number changed.
int msExpandMultiModalFlipPeak(std::vector<Feature3DInfo> &vecFeats);

// The deformable entry: keyweave [-d <deformation volume>] [-m] <keys 1>
// <keys 2>. Matches the second file against the first, painting the matches
// that the deformation (three time points: the image-2 x, y, z of every
// image-1 voxel) confirms. Returns 1, or -1 on usage, an unknown option, an
// unreadable deformation volume, fewer than two feature files or one that
// cannot be read.
int main_keywarp(int argc, char **argv);

#endif
