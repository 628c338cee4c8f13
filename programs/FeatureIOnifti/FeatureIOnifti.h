#ifndef FEATUREIONIFTI_H
#define FEATUREIONIFTI_H

// Moves volumes between NIfTI-1 / ANALYZE-7.5 files and FEATUREIO.

#include "FeatureIO.h"

#include <nifti1_io.h>

#include <string>

// Results of the readers (1 is success). Every failure but
// FIO_NIFTI_UNREADABLE has a reason the programs give with their read
// message (fioReadFailure), and that one where a pipe, a socket or a device
// stood.
enum
{
	FIO_NIFTI_OK = 1,
	FIO_NIFTI_UNREADABLE = -1,       // no file found under the name (none there, or none that opens), a folder,
	                                 // a pipe, a socket or a device there or as the file of its voxels (never
	                                 // read), or a file no stream could be made for
	FIO_NIFTI_NO_DATA = -2,          // the file has no voxel data
	FIO_NIFTI_ALLOCATION = -3,       // memory for the volume, its float voxels or its resampling ran short,
	                                 // or its voxel count is past the library's size_t
	FIO_NIFTI_UNSUPPORTED_TYPE = -4, // a voxel type that cannot be turned into floats
	FIO_NIFTI_BAD_GEOMETRY = -5,     // sizes the library or the volume type cannot hold
	FIO_NIFTI_BEYOND_LIBRARY = -6,   // a data offset the NIfTI library cannot hold
	FIO_NIFTI_HEADER_CUT = -7,       // the file ends inside its header
	FIO_NIFTI_NO_HEADER = -8,        // the file does not begin with a NIfTI-1 or ANALYZE-7.5 header
	FIO_NIFTI_DATA_CUT = -9,         // the file holds less voxel data than its header declares
	FIO_NIFTI_BAD_VOXEL_SIZE = -10,  // voxel sizes the isotropic resampling cannot use
	FIO_NIFTI_NIFTI2 = -11,          // a NIfTI-2 file, which the NIfTI-1 library does not read
	FIO_NIFTI_OFFSET_IN_HEADER = -12, // a file that holds its header and its data, the data's offset inside the
	                                  // header (before byte 352)
	FIO_NIFTI_COMPRESSED_TEXT_DATA = -13, // a text header naming a compressed data file, whose data cannot be
	                                      // found from its end
	FIO_NIFTI_CHARACTER_ESCAPE = -14, // a text header with a character escape past 255 ("&#256;")
};

// Copying reader: the volume gets its own buffer; when pHeaderOut is given it
// receives a copy of the header record (value fields only are valid).
int fioReadNifti(FEATUREIO &fioIn, const char *pcFileName, int bIsotropic, int iRescale, nifti_image *pHeaderOut);

// Sharing reader: the volume is a view of the returned image's float data;
// the image belongs to the caller.
int fioReadNifti(FEATUREIO &fioIn, const char *pcFileName, nifti_image **ppImageOut);

// Sharing reader with isotropic resampling: the image is updated to describe
// the resampled volume, whose buffer becomes its data.
int fioReadNifti(FEATUREIO &fioIn, const char *pcFileName, int bIsotropic, int iRescale, nifti_image **ppImageOut);

// Why the last read, of pcName, ended with fioReadNifti's result iResult,
// in the programs' words, as their read messages end: " (a header cut
// short)", " (insufficient memory)"; with the name of the file the read
// found for pcName (or of the pipe, socket or device found in its place or
// as the file of its voxels) before the reason where that is not pcShown,
// the name the message shows (" (b.nii: a header cut short)"). Empty for a
// success and where no file was found under the name: the message says all
// there is. What the read found is kept from the read itself.
std::string fioReadFailure(int iResult, const char *pcName, const char *pcShown);

// Reports a failed read of pcName with fioReadNifti's result iResult on
// standard output: "Error: could not read <what>: <name>" and the reason.
void fioPrintReadError(int iResult, const char *pcWhat, const char *pcName);

// One volume read under several names in turn, until one reads. The first
// file found and refused (a pipe, a socket or a device among them) is the
// one reported, since later names often lead the library to that same file;
// memory that ran short ends the search and is what is reported.
class FioReadTries
{
  public:
	// Notes the result of the read of pcName, just made, and what it found;
	// false when the search ends there.
	bool note(int iResult, const char *pcName);
	int result() const { return m_iResult; }
	// fioReadFailure of the result reported, for a message showing pcShown.
	std::string reason(const char *pcShown) const;

  private:
	int m_iResult = FIO_NIFTI_UNREADABLE;
	std::string m_strFile;            // the file the reason is about
	const char *m_pcReason = nullptr; // none: nothing found
	bool m_bRefused = false;          // a file was found under a name noted, and refused
};

// Writes the image (with its own data) as ANALYZE-7.5 under the given name
// (a single NIfTI-1 file for a ".nii" name), its files named as the NIfTI
// library names them. The files replace their names only once both are
// whole; until then the names are left as they were. Returns 0 when both
// files were written, -1 when the write failed or the name cannot be
// written (no regular file there, or a pair that would be one file).
int fioWriteNifti(FEATUREIO &fioIn, nifti_image *pImage, const char *pcFileName);

// What the module's files (FeatureIOnifti.cpp, the readers, and
// FeatureIOniftiWrite.cpp, the writer) share; not for the programs.
namespace fionifti
{
// Keeps the library from its debug output on standard error.
void quietLibrary();
// Whether the library takes the name's extension for one of its own in mixed
// case (".Nii", ".NII.gz"), which it refuses with a word of its own.
bool mixedCaseExtension(const char *pcName);
// A stream of the library's layer over the descriptor, which it takes and
// closes; null, the descriptor closed, when none can be had.
znzFile streamOver(int fd, bool bCompressed, const char *pcMode);
// The files fioWriteNifti gives a volume of this name, as the library pairs
// them (one name twice for a single file); false for a name it refuses.
bool volumeFileNames(const char *pcName, std::string &strHeader, std::string &strImage);
} // namespace fionifti

// Converts the voxel array of an image to float32 in place; returns 1 on
// success, 0 for a voxel type that cannot be converted, -1 when memory for
// the new array cannot be had (the image is left unchanged by both).
template <class T> int reg_changeDatatype(nifti_image *image);
// The conversion from stored type DTYPE: 1, or 0 (image unchanged) when
// memory for the new array cannot be had.
template <class T, class DTYPE> int reg_changeDatatype1(nifti_image *image);

#endif
