#ifndef VOLRECAST_MODES_H
#define VOLRECAST_MODES_H

// volrecast's work: resampling a volume through a matrix file, the text mode,
// and the entries of the former tools that were folded into it.
//
// Every function prints its own error message; results are 0 for success and
// -1 for failure unless stated otherwise.

#include <stdio.h>

#include <string>

#include "FeatureIO.h"
#include "FeatureIOnifti.h"

class TransformSimilarity;

// Volume mode: resamples the source volume into the target volume's grid
// through the matrix file and writes the result under the output name, as an
// ANALYZE-7.5 volume or, for a name containing ".pgm", as a picture of the
// three slices through the target's centre.
int resampleVolumeFile(const char *pcTarget, const char *pcSource, const char *pcMatrix, const char *pcOutput);

// Text mode: mirrors a text feature file in y (y := 150 - y), or maps a list
// of points, lines of three numbers, through the matrix file into lines
// "%f\t%f\t%f". A file the feature reader refuses after its count line is
// said as the feature file it is, with the reader's reason; any other is
// read as a list. A list is read to its end: one with a line that is not
// blank and does not hold exactly three numbers is refused with the line,
// and no output reaches its name. An output that would replace the matrix
// or a volume is refused before anything is read (OutputKinds.h).
int resampleTextFile(char *pcInput, char *pcMatrix, char *pcOutput);

// How the reading of a point list ended.
enum PointListEnd
{
	POINTS_WHOLE,	   // at the end of the file, after a whole point (or none)
	POINTS_NOT_NUMBER, // something that is no number where a number was due
	POINTS_NOT_THREE,  // a line of fewer or more than three numbers
	POINTS_UNREADABLE  // the stream could not be read
};

// Reads the points of a list one at a time, in one pass over the stream:
// a point is a line of three fields split by white space, before, between
// and after them; blank lines are passed over. A line ends at LF, CRLF or a
// CR alone. A UTF-8 byte-order mark at the start of the stream is passed
// over. Each field is one number, the conversion "%f" makes of it, which
// takes the whole field and gives a finite value: "1.5.5", "1-2-3", "nan",
// "inf" and "1e39" (past a float) are no numbers; one that underflows
// ("1e-50") is the 0 or the subnormal "%f" gives it, as the matrix reader
// and keypeek's lists take it. Reading stops at the end of the stream, or
// at the first line that is not blank and does not hold three numbers;
// lines are counted as they are passed, so where the reading stopped is
// known without reading anything again. A number memory cannot hold raises
// the allocation exception.
class PointListReader
{
  public:
	explicit PointListReader(FILE *fp);
	// The next point's x, y and z; false at the end of the list, or where
	// the reading stopped (end()).
	bool next(float *pfPoint);
	PointListEnd end() const { return m_end; }
	// Where the reading stopped: the line (from 1) that was refused.
	long long line() const { return m_llLine; }
	// Why the stream could not be read, where end() is POINTS_UNREADABLE.
	int error() const { return m_iErrno; }

  private:
	// Stops the reading with end, or with POINTS_UNREADABLE where a read
	// failed.
	void stop(PointListEnd end);
	// The next character that is not white space within the line (EOF, a
	// line end or anything else).
	int skipSpaceInLine();
	// Counts the line that the line end c ends, and passes over it.
	void endLine(int c);
	bool scanNumber(float *pf);
	// Passes over a byte-order mark at the start; false, where the reading
	// stopped, when the first byte begins something else that is no number.
	bool passByteOrderMark();

	FILE *m_fp;
	bool m_bStarted = false;
	PointListEnd m_end = POINTS_WHOLE;
	long long m_llLine = 1;
	int m_iErrno = 0;
};

// Centre B that makes similarity_transform_image apply the matrix file's
// transform (p -> s R p + T) to feature coordinates, in which voxel i is
// centred at i + 0.5; centre A is the origin.
void volrecastGridCentre(const TransformSimilarity &ts, float *pfCenterB);

// Writes the volume under the output name (fioWriteNifti). Returns 0, or -1
// after a message that names the file that could not be written: of a pair,
// the header or the image.
int volrecastWriteVolume(FEATUREIO &fio, nifti_image *pImage, const char *pcOutput);

// Writes the picture of the three slices through the volume's centre under
// the prefix. Returns 0, or -1 when the picture could not be written.
int volrecastWriteCentrePicture(FEATUREIO &fio, const char *pcPrefix);
// The name of that picture.
std::string volrecastCentrePictureName(const FEATUREIO &fio, const char *pcPrefix);

// Former tools, each given the argument vector of its own command line
// (argv[0] the tool's name). They are reached by no command.
// voltrim <target> <source> <output>: the target grid centred in the source.
// Returns 1, or -1.
int voltrim(int argc, char **argv);
// volrecastIsotropic <input> <output>: resampled to isotropic voxels.
// Returns 1, or -1.
int volrecastIsotropic(int argc, char **argv);
// volhalve <input> <output>: isotropic, then halved along every axis.
// Returns 1, or -1.
int volhalve(int argc, char **argv);

#endif
