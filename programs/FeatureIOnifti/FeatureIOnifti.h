#ifndef FEATUREIONIFTI_H
#define FEATUREIONIFTI_H

// Moves volumes between NIfTI-1 / ANALYZE-7.5 files and FEATUREIO.

#include "FeatureIO.h"

#include <nifti1_io.h>

#include <memory>
#include <string>
#include <vector>

// Results of the readers (1 is success). Every failure but
// FIO_NIFTI_UNREADABLE has a reason the programs give with their read
// message (fioReadFailure), and that one where a folder, a pipe, a socket
// or a device stood.
enum
{
	FIO_NIFTI_OK = 1,
	FIO_NIFTI_UNREADABLE = -1,       // no file found under the name (none there, or none that opens), a folder,
	                                 // a pipe, a socket or a device there, a pipe, a socket or a device as the
	                                 // file of its voxels (never read), or a file no stream could be made for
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
	FIO_NIFTI_TEXT_NUMBER = -15,      // a text header with a number past the integer field that holds it
	                                  // ("datatype = '65538'")
	FIO_NIFTI_NOT_VOLUME_NAME = -16,  // a regular file at a name without an extension of the library's (".mgz",
	                                  // ".txt"), and no volume under the names the library makes of it
	FIO_NIFTI_MIXED_CASE = -17,       // the same at a name whose extension is one of them in mixed case
	                                  // (".Nii.gz")
	FIO_NIFTI_TEXT_DATA_ELSEWHERE = -18, // a text header naming a data file that the library would not read
	                                     // its data from: it reads the name with ".nia" for its extension
	                                     // ("x.raw.nia" for "x.raw", "x.nia" for "x.img"), or none
	FIO_NIFTI_COMPRESSED_TEXT_HEADER = -19, // a compressed text header, which the library does not read
	FIO_NIFTI_TEXT_NAMES_TWICE = -20,       // a text header that names its header or its data file twice
};

// How a read ended: its result, and for a failure with a reason the file
// the reason is about (the file found for the name, or the pair's image
// file or the text header's data file where that is what was refused) and
// the reason in the programs' words. The reader hands it back itself:
// nothing of a read is kept for a later message.
struct FioReadEnd
{
	int iResult = FIO_NIFTI_UNREADABLE;
	std::string strFile;
	const char *pcReason = nullptr; // none: no file was found under the name (or none opened)
};

// Copying reader: the volume gets its own buffer; when pHeaderOut is given it
// receives a copy of the header record (value fields only are valid). Each
// reader says how it ended in *pEnd, where given.
int fioReadNifti(FEATUREIO &fioIn, const char *pcFileName, int bIsotropic, int iRescale, nifti_image *pHeaderOut,
				 FioReadEnd *pEnd = nullptr);

// Sharing reader: the volume is a view of the returned image's float data;
// the image belongs to the caller.
int fioReadNifti(FEATUREIO &fioIn, const char *pcFileName, nifti_image **ppImageOut, FioReadEnd *pEnd = nullptr);

// Sharing reader with isotropic resampling: the image is updated to describe
// the resampled volume, whose buffer becomes its data.
int fioReadNifti(FEATUREIO &fioIn, const char *pcFileName, int bIsotropic, int iRescale, nifti_image **ppImageOut,
				 FioReadEnd *pEnd = nullptr);

// Why a read ended as it did, in the programs' words, as their read
// messages end: " (a header cut short)", " (insufficient memory)"; with the
// name of the file the reason is about before it where that is not
// pcShown, the name the message shows (" (b.nii: a header cut short)").
// Empty for a success and where no file was found under the name: the
// message says all there is.
std::string fioReadFailure(const FioReadEnd &end, const char *pcShown);

// Reports a failed read of pcName on standard output: "Error: could not
// read <what>: <name>" and the reason.
void fioPrintReadError(const FioReadEnd &end, const char *pcWhat, const char *pcName);

// One volume read under several names in turn, until one reads. The first
// file found and refused (a folder, a pipe, a socket or a device among
// them) is the one reported, since later names often lead the library to
// that same file; memory that ran short ends the search and is what is
// reported.
class FioReadTries
{
  public:
	// Notes how the read of a name, just made, ended; false when the
	// search ends there.
	bool note(const FioReadEnd &end);
	int result() const { return m_end.iResult; }
	// fioReadFailure of the read reported, for a message showing pcShown.
	std::string reason(const char *pcShown) const { return fioReadFailure(m_end, pcShown); }

  private:
	FioReadEnd m_end;
	bool m_bRefused = false; // a file was found under a name noted, and refused
};

// Writes the image (with its own data) as ANALYZE-7.5 under the given name
// (a single NIfTI-1 file for a ".nii" name), its files named as the NIfTI
// library names them. The files replace their names only once both are
// whole; until then the names are left as they were. Returns 0 when both
// files were written, -1 when the write failed or the name cannot be
// written (no regular file there, or a pair that would be one file).
int fioWriteNifti(FEATUREIO &fioIn, nifti_image *pImage, const char *pcFileName);

// The files the readers read a volume at this name from, found as they find
// them: its header file (none where the search finds no regular file), and
// the file of its voxels where the header names one, whether or not the
// volume could then be read from it (a pair's image file, a text header's
// data file, wherever that is; none for a single file, or a header that
// cannot be decoded).
struct FioVolumeFiles
{
	std::string strHeader, strData;
};
FioVolumeFiles fioVolumeFiles(const char *pcFileName);

// What the module's files (FeatureIOnifti.cpp, the readers;
// FeatureIOniftiLayout.cpp, where a volume lies in its files; and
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
// Whether the library takes a file name's extension for one in capitals.
bool inCapitals(const char *pcExtension);

// An image released as the library releases it.
struct ImageFree
{
	void operator()(nifti_image *p) const { nifti_image_free(p); }
};
typedef std::unique_ptr<nifti_image, ImageFree> ImagePtr;

// The bytes of a header file a header is decoded from: a binary header and
// the four after it that announce extensions, or as much of a text header
// as the library takes.
const size_t BINARY_HEADER_BYTES = 352;
const long long TEXT_HEADER_BYTES = 65530;

// Whether the first n bytes of a header file begin a text header
// ("<nifti_image"), or a NIfTI-2 header: its size, 540, in either byte
// order, and its magic.
bool beginsTextHeader(const char *pcBytes, size_t n);
bool beginsNifti2Header(const char *pcBytes, size_t n);

// A volume's header, decoded from the first bytes of its file as the
// library's reader decodes them.
struct Header
{
	// FIO_NIFTI_OK, or why the volume cannot be read from it: the library
	// would refuse it, say a word of its own on standard error, or read the
	// volume otherwise than the header says (or otherwise on another build).
	int iResult = FIO_NIFTI_OK;
	ImagePtr image;             // the library's image of it, without extensions or voxels
	bool bText = false;         // a text header (".nia")
	long long llText = 0;       // the bytes the library takes for the text
	bool bTextDataElsewhere = false; // (a text header) the library reads its data from another file than the
	                                 // one it names and sizes, or from none
	bool bOneFileMagic = false; // a binary header whose magic says that its data follows it in its file
};

// The header of the file strFile whose content (inflated, where
// bCompressed) begins with these bytes.
Header decodeHeader(const std::string &bytes, bool bCompressed, const std::string &strFile);

// The names under which the file of the voxels is looked for, in the
// library's order; none where they lie in the header's own file.
std::vector<std::string> dataFileNames(const Header &header);

// What the layout takes from a file of a volume, as it was opened.
struct FileFacts
{
	bool bRegular = false; // a regular file: nothing else holds voxels
	bool bCompressed = false;
	long long llSize = -1;    // its size on disk
	bool bSameFile = false;   // (the data file) the header's own file
};

// Where a volume lies in its files, decided from its header and what was
// opened, and read as it says: its voxels, its extensions, or why the
// volume cannot be read.
struct Layout
{
	int iResult = FIO_NIFTI_OK;
	bool bDataFile = false;           // the voxels in the data file, not in the header's
	long long llDataAt = -1;          // their first byte (of the content, in a compressed file)
	unsigned long long ullVoxels = 0; // the voxels the file holds, counted as the library counts them
	unsigned long long ullBytes = 0;  // their bytes
	int t = 1;                        // the time points the volume takes of them
	unsigned long long ullTaken = 0;  // the voxels of those, the first x * y * z * t
	// Where extensions may follow in the header file: the byte of the four
	// that announce them, and the bytes from there on that they may take
	// (none where llExtensionsAt is -1).
	long long llExtensionsAt = -1;
	long long llExtensionBytes = 0;
	bool bAboutDataFile = false; // the failure is about the data file a text header names, not the header
};

Layout layOut(const Header &header, const FileFacts &headerFile, const FileFacts &dataFile);

// Whether the header gives the image no size along axis iAxis (1 to 3, x to
// z): one past its dimensions that is 0, as the library writes an image of
// two or of one dimension. The library counts one voxel there, and so does
// the volume: its size there (axisSize) is 1, and its voxel size, which the
// header gives no more, takes no part in the resampling.
bool sizeless(const nifti_image *image, int iAxis);
// The volume's size along axis iAxis: the image's, or 1 where it is sizeless.
int axisSize(const nifti_image *image, int iAxis);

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
