#ifndef MULTISCALE_H
#define MULTISCALE_H

// Feature records of the 3-D keypoint code.
//
// The records are plain value types: they own no memory and are copied by
// value into and out of std::vector lists. Feature3DInfo is written whole to
// the library feature file and to the model data file, so its field order and
// widths are part of those formats.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "FeatureIO.h"
#include "FileStreams.h"
#include "MemoryGuard.h"

class Feature3D;

// Info flags.
#define INFO_FLAG_MIN0MAX1 0x10  // set: found at a maximum of the response
#define INFO_FLAG_REORIENT 0x20  // set: copy re-oriented to a canonical orientation
#define INFO_FLAG_LINE 0x100     // set: two-point feature, orientation[0] holds the other end

// A feature without image data.
class Feature3DInfo
{
  public:
	Feature3DInfo();

	// Flags, location, scale, orientation (the zero matrix), eigenvalues and
	// descriptor to 0.
	void ZeroData();

	// Everything of f but the patch.
	void InitFromFeature3D(const Feature3D &f);

	// Squared descriptor distance over the first n values, summed in index
	// order; n <= 0 gives 0 and counts above 64 are taken as 64.
	float DistSqrPCs(const Feature3DInfo &o, int n) const;
	// Squared distance of the two locations.
	float DistSqrXYZ(const Feature3DInfo &o) const;

	// Descriptor normalisation.
	// Each descriptor value replaced by its rank 0..63 (ties and not-a-number
	// values ranked by index).
	void NormalizeDataRankedPCs();
	// Descriptor scaled to unit length and quantised to integers up to 63.
	void NormalizeDataPositivePCs();

	// Feature files.

	// Geometry: similarity transforms.

	// Moves the feature through p -> B + s * (R * (p - A)): location mapped,
	// scale multiplied by s, each orientation row replaced by R times it.
	void SimilarityTransform(float *pfCenterA, float *pfCenterB, float *pfRot, float fScale);
	// Moves the feature through a row-major 4 x 4 matrix M: location := the
	// first three components of M (x, y, z, 1); scale multiplied by the mean
	// length of the first three rows of M's upper-left 3 x 3; orientation
	// rows rotated by those rows normalised to unit length.
	void SimilarityTransform(float *pfMat4x4);

	// Pictures of the feature in its volume.
	// Three slices of the volume through the feature (clamped into it), each
	// rescaled to 0..255, with circles of radius (int)(2 * scale) when
	// bDrawCircle: one composite "%s_x%3.3d_y%3.3d_z%3.3d.pgm" of
	// (Z + X) x (Y + X) pixels when bOneImage, else three files whose names
	// end in _zy.pgm, _xy.pgm and _zx.pgm. Returns 1; 0 without volume data,
	// for a position that is not a number, for a composite too large for an
	// image (nothing written then), or when a file cannot be created.
	int OutputVisualFeatureInVolume(FEATUREIO &fio, const char *pcFileNameBase, int bDrawCircle, int bOneImage) const;
	// Sets the first value of the voxels of a ball of radius scale about the
	// location to 255. Returns 1.
	int PaintVisualFeatureInVolume(FEATUREIO &fio, int iUnused) const;
	// A record without patch has nothing to show: writes nothing, returns 1.
	int OutputVisualFeature(const char *pcFileNameBase, int iUnused) const;


	uint32_t info;
	float x;
	float y;
	float z;
	float scale;
	float orientation[3][3]; // row-major
	float eigenvalues[3];    // descending once computed
	float descriptor[64];
};

// The patch resampled about a feature, [z][y][x] with x fastest; the centre
// sample is [5][5][5].
class Feature3DData
{
  public:
	// Leaves the patch undefined: it is always written before it is read.
	Feature3DData() {}

	// The central slices of the patch as 11 x 11 images "%s_zy.pgm",
	// "%s_xy.pgm" and "%s_zx.pgm". Returns 1, or 0 when a file cannot be
	// created.
	int OutputVisualFeature(const char *pcFileNameStem) const;

	// Experiments on the patch (declared with the experimental code at the
	// end of this header; the int arguments marked unused are not read).
	// Alternative descriptors replacing the patch (MultiScaleDescriptors.cpp).
	void PlanesDescriptor(int &iUnused);
	void CubeDescriptor(int &iUnused);
	void OrientationInvariantDescriptor(int &iUnused);
	// Direction-cube orientation (MultiScaleOrientationCube.cpp).
	void DeterminePartialOrientationCube(int &iUnused, float *pfUnused);
	void DetermineOrientationCubeIntensity(int &iCode, float *pfRot);
	void DetermineOrientationCube(int &iCode, float *pfRot);
	// Azimuth-elevation tables and pictures (MultiScaleAzimuthElevation.cpp).
	void DetermineOrientationGenerateAzimuthElevationTable(int iUnused);
	void DetermineOrientationInvDesc(int iPicture);
	void DetermineOrientationXYProjection(int iPicture);
	void DetermineOrientation3DNoGood(int iUnused);

	float patch[11][11][11];
};

// A single-feature 11 x 11 x 11 volume over caller storage: a feature's
// patch (or a scratch of its shape) seen as a volume, owning nothing.
inline FEATUREIO patchVolume(float *pf)
{
	FEATUREIO fio;
	fio.x = fio.y = fio.z = 11;
	fio.t = 1;
	fio.iFeaturesPerVector = 1;
	fio.pfVectors = pf;
	fio.pfMeans = 0;
	fio.pfVarrs = 0;
	return fio;
}

class Feature3DShort;

// A feature with its patch; the patch follows the info fields in memory.
class Feature3D : public Feature3DInfo, public Feature3DData
{
  public:
	Feature3D() {}

	// Info fields and patch to 0; returns 0.
	int ZeroData();

	// All fields of f, patch included.
	void InitFromFeature3D(const Feature3D &f);
	// All fields of f and a zero patch; returns 0.
	int InitFromFeature3DInfo(const Feature3DInfo &f);
	// Location, scale, orientation and eigenvalues from info, the patch from
	// data; flags and descriptor keep their values. Returns 0.
	int InitFromInfoData(const Feature3DInfo &info, const Feature3DData &data);
	// As InitFromInfoData, the 16-bit patch converted to float. Returns 0.
	int InitFromFeature3DShort(const Feature3DShort &s);

	// Sums of squared patch differences: whole patch, the first n values in
	// memory order (n <= 0 gives 0, counts above 1331 are taken as 1331), and
	// weighted voxel by voxel by w's patch.
	float DistSqr(const Feature3D &o) const;
	float DistSqr(const Feature3D &o, int n) const;
	float DistSqr(const Feature3D &o, const Feature3D &w) const;
	float DotProduct(const Feature3D &o) const;

	// Patch-level statistics: sums of patches, locations and ln(scale), and
	// sums of squared deviations from a mean record. Both return 0.
	int AccumulateData(const Feature3D &f);
	int AccumulateDataSqr(const Feature3D &f, const Feature3D &mean);
	// Turns per-voxel sums (in mean) and sums of squares (in var) of n values
	// into the mean and a regularised inverse variance. Returns 0, or -1 and
	// changes nothing when n <= 1.
	int CalculateMeanVarr(Feature3D &mean, Feature3D &var, int n);
	// Multiplies the patch by exp(-d^2 / sigma^2), d the distance to the centre.
	void GaussianWeight(float sigma);
	// Fills the patch with successive rand() values.
	void RandomAppearance();

	// Dot products of the patch with the first 64 component patches (0 past
	// the end of the list), into out or, when out is null, the descriptor.
	// count is not used.
	void ProjectToPCs(std::vector<Feature3D> &components, int count, float *out = 0);
	// Replaces the descriptor by its normalised first differences over the
	// first n values (2 <= n <= 64); the rest become 0.
	void DiffPCs(int n);

	// Orientation and descriptor of the patch.
	// Patch to zero mean and unit length; each non-null pointer receives a
	// statistic of the patch before scaling (min and max before centring).
	void NormalizeData(float *pfMean = 0, float *pfSumSqr = 0, float *pfMin = 0, float *pfMax = 0);
	// Patch shifted to a minimum of 0, then scaled to unit length.
	void NormalizeDataPositive();
	// Each patch value replaced by its rank 0..1330 (ties in scan order).
	void NormalizeDataRanked();
	// Resamples the patch through the row-major rotation R (rows are the new
	// axes), nearest voxel by truncation. Returns 1.
	int RotateData(float *R);

	// Feature files.
	// One library feature file record: flags, x, y, z, scale, orientation,
	// eigenvalues, descriptor and, when bWriteData is nonzero, the patch.
	// Returns the number of those groups written whole (8, or 9 with the patch).
	int ToFileBin(FILE *outfile, int bWriteData) const;
	// One record of the given library record size (68, 260, 324, 5392, 5584
	// or 5648 bytes). Returns the number of groups read whole (0 at end of
	// file), or -1 for any other size. A descriptor the record holds no
	// values for is set to zeros; the patch is untouched unless read.
	int FromFileBin(FILE *infile, int iFeatureSize);
	// The older 5388-byte record without flags and descriptor (those keep
	// their values). Returns the number of groups read whole (7 when complete).
	int FromFileBinOld(FILE *infile);

	// Pictures of the feature and its patch.
	// As Feature3DInfo's, but a two-point feature gets lines to its other end
	// point instead of circles in the composite.
	int OutputVisualFeatureInVolume(FEATUREIO &fio, const char *pcFileNameBase, int bDrawCircle, int bOneImage) const;
	// The central slices of the patch, as a 22 x 22 composite of rescaled
	// panels or as three unscaled 11 x 11 images, named as above. Returns 1;
	// 0 for a location that is not a number or a file that cannot be created.
	int OutputVisualFeature(const char *pcFileNameBase, int bOneImage) const;
};

// Compact variants: the info fields, then the patch as small integers.
class Feature3DChar : public Feature3DInfo
{
  public:
	float DistSqr(const Feature3DChar &o) const;
	// As Feature3DInfo's.
	int OutputVisualFeatureInVolume(FEATUREIO &fio, const char *pcFileNameBase, int bDrawCircle, int bOneImage) const;

	signed char patch[11][11][11];
};

class Feature3DShort : public Feature3DInfo
{
  public:
	float DistSqr(const Feature3DShort &o) const;
	// As DistSqr with o mirrored in x.
	float DistSqrFlipX(const Feature3DShort &o) const;
	// Squared integer differences weighted by w's float patch.
	float DistSqr(const Feature3DShort &o, const Feature3D &w) const;
	// As Feature3DInfo's.
	int OutputVisualFeatureInVolume(FEATUREIO &fio, const char *pcFileNameBase, int bDrawCircle, int bOneImage) const;

	int16_t patch[11][11][11];
};

// The record layouts are file formats.
static_assert(sizeof(Feature3DInfo) == 324, "Feature3DInfo must be 324 bytes");
static_assert(offsetof(Feature3DInfo, x) == 4 && offsetof(Feature3DInfo, orientation) == 20 &&
				  offsetof(Feature3DInfo, eigenvalues) == 56 && offsetof(Feature3DInfo, descriptor) == 68,
			  "Feature3DInfo fields must be packed in order");
static_assert(sizeof(Feature3DData) == 1331 * sizeof(float), "Feature3DData must be the bare patch");
static_assert(sizeof(Feature3D) == 5648, "Feature3D must be the info fields and then the patch");
static_assert(std::is_trivially_copyable<Feature3D>::value, "feature records are copied as bytes");

// Eigenvalue-ratio test: passes iff T * e1 e2 e3 > (e1 + e2 + e3)^3, or for
// any T < 0. Evaluated in single precision in this order; a NaN anywhere
// fails (unless T < 0).
inline bool msEigenvalueRatioPasses(float e1, float e2, float e3, float fThreshold)
{
	if (fThreshold < 0)
		return true;
	float s = (e2 + e1) + e3;
	float p = (e2 * e1) * e3;
	return fThreshold * p > (s * s) * s;
}

inline bool msEigenvalueRatioPasses(const Feature3DInfo &f, float fThreshold)
{
	return msEigenvalueRatioPasses(f.eigenvalues[0], f.eigenvalues[1], f.eigenvalues[2], fThreshold);
}

// --- Feature files -------------------------------------------------------------
//
// Text feature file: "# keydrill 1.1", one "# %s" line per comment, "Features: %d",
// the column-title line, then per feature one line of 16 "%f\t" values (x, y,
// z, scale, orientation row by row, eigenvalues), the flags "%d\t" and the 64
// descriptor bytes "%i\t". The reader takes any title line that holds
// "Scale-space location[x y z scale]"; in the 32-bit build (the older reader
// and writer) it takes only the whole title line, and the writer writes no
// comment lines. The header's lines end in LF, CRLF or a CR alone
// (filestreams::isLineEnd), whichever system wrote them; the values are
// taken in order across lines, so any white space parts them.
//
// Library feature file: "FEAT3D001\0", int32 count, int32 record size, then
// the records of Feature3D::ToFileBin.

// Why a feature file reader refused a file, for the message that says so
// after the file's name: "could not open" when it could not be opened at
// all, else "could not read", each with text() in parentheses.
struct FeatureFileRefusal
{
	enum Kind
	{
		kNone,            // read
		kNotOpened,       // iErrno says why; EISDIR for a folder on every platform
		kUnreadable,      // a read of it failed: iErrno says why
		kEmpty,           // not one byte
		kNotFeatureFile,  // no header of a feature file the reader takes
		kTextFeatureFile, // the library reader's: the header of a text feature file
		kNoFeatures,      // "Features: 0", or a library file of no record
		kNoneKept,        // the library reader's: no record passed the eigenvalue test
		kBadCount,        // a count line whose count is no number 1..INT_MAX
		kNoTitle,         // no column-title line after the count line
		kOtherTitle,      // the older reader's: a title line other than the whole one
		kHeaderCut,       // the library reader's: the file ends inside its header
		kRecordSize,      // the library reader's: a record size it does not know (llCount)
		kCutShort,        // the file ends after llFeature of its llCount features
		kRecordCut,       // the library reader's: the file ends inside record llFeature
		kNotNumber,       // text where a value of feature llFeature belongs
		kFlagsRange,      // feature llFeature's flags are no 32-bit value
	};
	Kind kind = kNone;
	int iErrno = 0;
	long long llFeature = 0; // counted from 1
	long long llCount = 0;

	// Whether the file was opened and then refused.
	bool opened() const { return kind != kNotOpened; }
	// The word of the message: "open" or "read".
	const char *verb() const { return opened() ? "read" : "open"; }
	// The reason, short and in lower case ("no features", "feature 3: not a
	// number", the system's own for a file not opened), valid while the
	// refusal is; saying it needs no memory.
	const char *text() const;

  private:
	mutable char m_pcText[128] = {0};
};

// Helpers of the text feature file templates (FeatureFiles.cpp).
namespace msfile
{
// Creates the file and writes every line before the first feature; false
// when it cannot be created.
bool textOpenWrite(filestreams::OutputFile &out, const char *pcFileName, int iFeatureCount, int iCommentCount,
				   const char *const *ppcComments);
// One feature line; false once the stream has failed.
bool textWriteFeature(FILE *outfile, const Feature3DInfo &feat);
// Opens the file and checks the lines before the first feature. Returns null
// (nothing left open, why said) when it cannot be opened, is no text feature
// file or announces more features than it can hold; else iCount is the
// announced count and iReserve the number of records worth reserving.
FILE *textOpenRead(const char *pcFileName, int &iCount, int &iReserve, FeatureFileRefusal &why);
// Scans the 81 values of feature iFeature (from 0) of iCount; false, why
// said, when one cannot be read; the allocation exception when memory cannot
// hold one.
bool textReadFeature(FILE *infile, Feature3DInfo &feat, int iFeature, int iCount, FeatureFileRefusal &why);
// A descriptor value as a file byte: truncated toward zero, low eight bits.
int descriptorByte(float fValue);
// One key-list line: y, x, scale and o, then, when pfValues is given, its
// first 128 values as bytes ("%d " each; values above 255 as 255). False
// once the stream has failed.
bool keyListWriteLine(FILE *outfile, float y, float x, float scale, float o, const float *pfValues);
// The next line, newline included, of any length; false at end of file.
bool readLine(FILE *infile, std::string &line);
// The count of a "Features: %d" line; false unless it is a number 1..INT_MAX.
bool parseCountLine(const std::string &line, int &iCount);
// Sets llRemaining to the bytes from the current position to the end of the
// file, or -1 when the stream cannot tell. False when the stream was left at
// another position (it can no longer be read).
bool remainingBytes(FILE *infile, long long &llRemaining);

// Reads records to the end of the file with bReadOne(record) (false for a
// record cut short) into one working record and appends those bKeep(record)
// accepts. Closes the file. Returns the vector's size, or -1 with the
// vector as before when a record was cut short or the stream failed; the
// allocation exception, with the vector as before, when it cannot grow.
template <class RECORD, class READ, class KEEP>
int readRecordsToEnd(FILE *infile, std::vector<RECORD> &vec, RECORD &rec, READ bReadOne, KEEP bKeep)
{
	filestreams::OwnedFile owned(infile);
	const size_t iOld = vec.size();
	auto dropRead = [&] { vec.erase(vec.begin() + iOld, vec.end()); };
	bool bOk = true;
	int c;
	try
	{
		while ((c = getc(infile)) != EOF)
		{
			ungetc(c, infile);
			if (!bReadOne(rec))
			{
				bOk = false;
				break;
			}
			if (bKeep(rec))
				vec.push_back(rec);
		}
	}
	catch (...)
	{
		// Memory ran short: the vector is left as it was, as for a damaged file.
		dropRead();
		throw;
	}
	if (ferror(infile))
		bOk = false;
	owned.reset();
	if (!bOk)
	{
		dropRead();
		return -1;
	}
	return (int)vec.size();
}
} // namespace msfile

// Writes the features that pass the eigenvalue-ratio test with fEigThres
// (all of them when it is below 0). Returns 0, or -1 when the file cannot be
// created or written whole.
template <class FEATURE_TYPE>
int msFeature3DVectorOutputText(const std::vector<FEATURE_TYPE> &vecFeats, const char *pcFileName, float fEigThres,
								int iCommentCount, const char *const *ppcComments)
{
	memguard::Doing doing("writing feature file", pcFileName);
	int iCount = 0;
	for (const FEATURE_TYPE &feat : vecFeats)
		if (msEigenvalueRatioPasses(feat, fEigThres))
			iCount++;
	filestreams::OutputFile out;
	if (!msfile::textOpenWrite(out, pcFileName, iCount, iCommentCount, ppcComments))
		return -1;
	for (const FEATURE_TYPE &feat : vecFeats)
		if (msEigenvalueRatioPasses(feat, fEigThres) && !msfile::textWriteFeature(out.get(), feat))
			break;
	return out.close() ? 0 : -1;
}

// Replaces the list by the features of the file that pass the eigenvalue-ratio
// test. Returns 0, or -1 (list unchanged) when the file cannot be opened, is
// no feature file, announces no feature or ends before its announced count;
// *pWhy, when given, says which (kNone after a file read). A file that
// memory cannot hold raises the allocation exception (list unchanged), so
// that callers can tell it from one that cannot be read.
// A patch is not given by the file: records with one get a zero patch.
template <class FEATURE_TYPE>
int msFeature3DVectorInputText(std::vector<FEATURE_TYPE> &vecFeats, const char *pcFileName, float fEigThres,
							   FeatureFileRefusal *pWhy = 0)
{
	memguard::Doing doing("reading feature file", pcFileName);
	FeatureFileRefusal why;
	int iCount, iReserve;
	filestreams::OwnedFile infile(msfile::textOpenRead(pcFileName, iCount, iReserve, why));
	int i = 0;
	if (infile)
	{
		// A list the memory cannot hold raises the allocation exception: the
		// file could be read, the memory cannot take it.
		std::vector<FEATURE_TYPE> vecRead;
		vecRead.reserve(iReserve);
		FEATURE_TYPE feat;
		feat.ZeroData();
		for (; i < iCount && msfile::textReadFeature(infile.get(), feat, i, iCount, why); i++)
			if (msEigenvalueRatioPasses(feat, fEigThres))
				vecRead.push_back(feat);
		if (i == iCount)
			vecFeats.swap(vecRead);
	}
	if (pWhy)
		*pWhy = why;
	return infile && i == iCount ? 0 : -1;
}

// Writes every feature, with its patch when bWriteData is nonzero. Returns
// the number written, or -1 when the file cannot be created or written whole.
int msFeature3DVectorOutput(const std::vector<Feature3D> &vecFeats, const char *pcFileName, int bWriteData);
// Appends the features of a library feature file that are two-point features
// or pass the eigenvalue-ratio test. Returns the list's size, or -1 (list as
// before) when the file cannot be opened, is no library feature file or ends
// inside a record; the allocation exception (list as before) when memory
// cannot hold it. *pWhy, when given, says why a file was refused, and for
// one that added no feature whether it held none (kNoFeatures) or none
// passed (kNoneKept); kNone otherwise.
int msFeature3DVectorInput(std::vector<Feature3D> &vecFeats, const char *pcFileName, float fEigThres,
						   FeatureFileRefusal *pWhy = 0);

// Key-list text file: "%d\t128" and per feature y, x, scale, -o11 and, when
// bWriteValues is nonzero, the first 128 patch values as bytes. Returns the
// number of features, or -1 when the file cannot be created or written whole.
int msFeature3DVectorOutputKeyListFormat(const std::vector<Feature3D> &vecFeats, const char *pcFileName,
										 int bWriteValues);

// One "%d\t%d" line (index, value) per element. Returns 1, or 0 when the file
// cannot be created or written whole.
int outputIntVector(const std::vector<int> &vecValues, const char *pcFileName);

// --- Experimental scale-space pyramids ------------------------------------------
//
// Alternative detectors over the octave scheme of the keypoint detector: six
// Gaussian levels per octave (sigma 1.6 k^j, k = 2^(1/3)), five responses per
// octave, strict maxima of the three response triples, and level 3 halved to
// seed the next octave. They differ in the response computed per level and in
// how an extremum becomes a feature. No program calls them.
//
// Every member reads only the first time point of its volumes and never
// writes them, appends its features to the caller's list with location and
// scale in the caller's voxels (multiplied by fInitialBlurScale * 2^octave, by
// 2^octave when fInitialBlurScale <= 0), prints the keypoint detector's
// progress texts ("Scale %d: blur...", "diff...", "peaks...", "%d...",
// "subsample...", "done.\n") and returns 1; a volume without voxel data is
// refused with a message and 0. With bDebugImages nonzero they write 8-bit PGM
// slices under fixed names into the current directory, each octave
// overwriting the last.

#include "LocationValue.h"

// Location and scale of the features from iFirst on multiplied by fFactor
// (from an octave's voxels to the caller's).
void msScaleFeatures(std::vector<Feature3D> &vecFeats, size_t iFirst, float fFactor);

// A block of volumes of one shape (initFIOStack): entry i starts i entry
// voxel counts into the block. Owns the block; not copyable.
class msVolumeStack
{
  public:
	msVolumeStack();
	~msVolumeStack();
	msVolumeStack(const msVolumeStack &) = delete;
	msVolumeStack &operator=(const msVolumeStack &) = delete;

	// n volumes of fioShape's sizes, one value per voxel and one time point.
	// Throws std::bad_alloc when the block cannot be allocated.
	void init(const FEATUREIO &fioShape, int n);
	int size() const { return (int)m_vecEntries.size(); }
	FEATUREIO &operator[](int i) { return m_vecEntries[i]; }
	FEATUREIO *entries() { return m_vecEntries.data(); }
	// Entries iFirst.. take the sizes; with bRepoint they move to i times the
	// new voxel count, else they keep their place. Sizes must not grow.
	void resize(int x, int y, int z, int iFirst, bool bRepoint);

  private:
	FEATUREIO m_fioBlock;
	std::vector<FEATUREIO> m_vecEntries;
};

// The octave skeleton. A member derives from it, allocates its stacks, and
// overrides the steps that differ; run() drives the octaves:
//   prepare (the first blur into blur level 0), the input picture, then per
//   octave: the stop rule on baseVolume(), startOctave, blurLevels (levels
//   1..5, each followed by levelBlurred), level pictures, computeResponses,
//   response pictures, and for each triple p = 0..2 searchExtrema(p) and
//   makeFeatures(p) (the features it appends are then scaled by the
//   coordinate factor), then halve.
class msPyramidSkeleton
{
  public:
	virtual ~msPyramidSkeleton() {}
	// Returns 1.
	int run(float fInitialBlurScale);
	// True for a volume with voxel data; otherwise prints why not.
	static bool usableVolume(const FEATUREIO &fio);

	// Gaussian levels and responses per octave.
	static const int BLUR_LEVELS = 6;
	static const int RESPONSES = 5;

  protected:
	// iMinSize: an octave needs x and y (and z, unless bPlanar) of at least
	// that. bPlanar: halving and the stop rule leave z alone (one-slice inputs).
	// Allocates the blur scratch volume.
	msPyramidSkeleton(FEATUREIO &fioIn, int bDebugImages, int iMinSize, bool bPlanar);

	// The blur stack (B0..B5) and the response stack (r0..r4).
	void allocateLevels();
	// A stack of n volumes of the input's shape, halved with the others.
	void allocateStack(msVolumeStack &stack, int n);

	// --- Steps a member may replace ---
	// Input blurred by fSigma into B0 (the result is not inspected).
	virtual void prepare(float fFirstSigma);
	// "image.pgm": the input's middle x-y plane.
	virtual void writeInputPicture();
	// The volume the stop rule looks at: B0.
	virtual FEATUREIO &baseVolume() { return m_blur[0]; }
	virtual void startOctave() {}
	// B(j-1) blurred into Bj for j = 1..5, levelBlurred(j) after each; false
	// when a blur failed (the call then ends).
	virtual bool blurLevels();
	virtual void levelBlurred(int) {}
	// "blur%2.2d.pgm" for B0..B5.
	virtual void writeLevelPictures();
	virtual void computeResponses() = 0;
	// The responses as pictures named by this format (with the level number).
	virtual const char *responsePictureName() const { return "dog%2.2d.pgm"; }
	virtual FEATUREIO &response(int j) { return m_resp[j]; }
	// Strict extrema of response p + 1 against responses p and p + 2 and
	// their neighbours (detectExtrema4D) into m_vecMinima and m_vecMaxima.
	virtual void searchExtrema(int p);
	virtual void makeFeatures(int p) = 0;
	virtual size_t featureCount() const = 0;
	// Location and scale of the features from iFirst on times m_fFactor.
	virtual void scaleFeatures(size_t iFirst) = 0;
	// B0 := B3 averaged over 2 x 2 x 2 blocks (2 x 2 when bPlanar); every
	// other entry of every stack and the blur scratch take B0's sizes.
	virtual void halve();

	// --- Helpers ---
	// The caller's volume limited to its first time point.
	FEATUREIO firstTimePoint() const
	{
		FEATUREIO fio = m_fioIn;
		fio.t = 1;
		return fio;
	}
	// in blurred into out (blur scratch as temporary, tolerance 0.01).
	bool blur(FEATUREIO &fioIn, FEATUREIO &fioOut, float fSigma);
	// Debug pictures (nothing unless debugging): the x-y plane at z / 2, or
	// the z-y plane at x / 2 (rows z, columns y), named by the format with i.
	void writePictureXY(FEATUREIO &fio, const char *pcFormat, int i = 0);
	void writePictureZY(FEATUREIO &fio, const char *pcFormat, int i = 0);
	// Sizes of a volume after halving by this pyramid's rule.
	void halvedSizes(const FEATUREIO &fio, int &x, int &y, int &z) const;
	// Every entry of every stack allocated by allocateStack, B0 excepted,
	// takes the sizes and moves to its place for them in its block.
	void resizeStacks(int x, int y, int z);

	FEATUREIO &m_fioIn;   // the caller's volume, first time point
	FEATUREIO m_fioShape; // its sizes, one value per voxel, no data
	int m_bDebug;
	int m_iMinSize;
	bool m_bPlanar;
	msVolumeStack m_blur;        // B0..B5
	msVolumeStack m_resp;        // r0..r4
	msVolumeStack m_blurScratch; // the temporary of every blur
	std::vector<LOCATION_VALUE_XYZ> m_vecMinima, m_vecMaxima;
	float m_pfSigma[BLUR_LEVELS]; // s[j] of the octave's levels blurred so far
	float m_fFactor;              // octave voxels to caller voxels
	int m_iOctave;

  private:
	void writeNumbered(FEATUREIO &fio, bool bZY, const char *pcFormat, int i);
	void writePicture(FEATUREIO &fio, bool bZY, const char *pcName);
	std::vector<msVolumeStack *> m_vecStacks; // halved by halve()
	std::vector<float> m_vecPicture;          // debug slice buffer
};

// The 3-D members: Feature3D records, octaves down to 3 voxels in x, y and z.
class msPyramid3D : public msPyramidSkeleton
{
  protected:
	msPyramid3D(FEATUREIO &fioIn, std::vector<Feature3D> &vecFeats, int bDebugImages);
	size_t featureCount() const override { return m_vecFeats.size(); }
	void scaleFeatures(size_t iFirst) override;
	// Maxima of triple p sampled on blur level p + 1: its gradients into
	// pfioGrad[0..2] ("edge%2.2d.pgm", z-y planes), then generateFeatures3D
	// with sigmas s[p], s[p+1], s[p+2] and no eigenvalue limit.
	void makeSampledMaxima(int p, FEATUREIO *pfioGrad);
	// Maxima of triple p as records holding the n joint values at their voxel
	// (the multi-volume generateFeatures3D).
	void makeJointMaxima(int p, FEATUREIO *pfioJoint, int n);

	std::vector<Feature3D> &m_vecFeats;
};

// Harris pyramid (single-value volume): response r_j = s[j]^2 times
// generateScaleInvariantHarris3D of the gradient products of blur level j,
// each blurred by 0.7 s[j]; maxima only. The response is never positive for
// these tensors, so its maxima are the locally flattest voxels. Debug pictures:
// "image.pgm", "blur%2.2d.pgm", "dxdx.pgm", "dydy.pgm", "dxdy.pgm",
// "harris.pgm", "dog%2.2d.pgm", "edge%2.2d.pgm". The int is not read.
int msGeneratePyramidHarris3D(FEATUREIO &fioIn, std::vector<Feature3D> &vecFeats, float fInitialBlurScale, int,
							  int bDebugImages);
// det(T) - 0.6 tr(T)^3 of the tensor T = (xx, yy, zz, xy, xz, yz), given as
// six volumes in this order, voxel by voxel into fioOut. Returns 1, or 0
// (nothing written) when a volume's sizes differ from fioOut's.
int generateScaleInvariantHarris3D(FEATUREIO *pfioProducts, FEATUREIO &fioOut);

// Per-voxel information measures in nats (first time point; z, y, x loops).
// Argument checks stop the program with the failed check's text.
//
// Entropy of the voxel's values p_0.. completed by the remainder class
// 1 - sum p: -sum p ln p over the positive values and the positive
// remainder. A voxel whose values sum below 0 gets no remainder term.
void __computePixelEntropyBinary(FEATUREIO &fioImgIn, FEATUREIO &fioImgH);
// Mutual information H1 + H2 - H12 of the joint table p(l, m) held in
// volume l * N2 + m of the array (feature 0), N1 = iI1Count, N2 = iI2Count.
// The table is used as it is (not normalised).
void __computePixelMutualInfo(FEATUREIO *fioImgArray, int iI1Count, int iI2Count, FEATUREIO &fioImgM);
// The same with p(l, m) as feature l * N2 + m of fioImg.
void __computePixelMutualInfoInterleaved(FEATUREIO &fioImg, int iI1Count, int iI2Count, FEATUREIO &fioImgM);

// Entropy pyramids of a volume of probabilities (values 0..1): response
// r(j-1) = s[j] times the entropy of blur level j (msGeneratePyramidEntropy3D),
// or s[j] times (entropy of level j minus the entropy of level j - 1 blurred
// by the level's increment) (msGeneratePyramidMutualInfo3D). Maxima only;
// each response triple carries the sigmas of the levels below the ones it was
// computed from. The int is not read.
int msGeneratePyramidEntropy3D(FEATUREIO &fioIn, std::vector<Feature3D> &vecFeats, float fInitialBlurScale, int,
							   int bDebugImages);
int msGeneratePyramidMutualInfo3D(FEATUREIO &fioIn, std::vector<Feature3D> &vecFeats, float fInitialBlurScale, int,
								  int bDebugImages);
// Mutual-information pyramids of two co-registered volumes with N1 and N2
// values per voxel: response s[j] times the per-voxel mutual information of
// the joint table, normalised per voxel, of level j. CondIndepIJ blurs the
// products of the raw values from level to level; IndepIJ blurs each value
// separately and forms the products at every level. Maxima of value 1e-4 or
// more become records at the voxel with the N1 * N2 normalised joint values
// of level 5 as their first patch values. For values of one sign IndepIJ's
// tables are products of their marginals at every level, whose mutual
// information is 0 up to rounding, so it finds no maxima there. CondIndepIJ
// stops the program when the two volumes differ in size; IndepIJ refuses them
// with a message and 0.
int msGeneratePyramidTwoImgMutualInfo3DCondIndepIJ(FEATUREIO &fioImg1, FEATUREIO &fioImg2,
												   std::vector<Feature3D> &vecFeats, float fInitialBlurScale, int,
												   int bDebugImages);
int msGeneratePyramidTwoImgMutualInfo3DIndepIJ(FEATUREIO &fioImg1, FEATUREIO &fioImg2,
											   std::vector<Feature3D> &vecFeats, int, float fInitialBlurScale,
											   int bDebugImages);

// --- Patch experiments ------------------------------------------------------------
//
// Principal components of patches, bilateral filtering and scale-space cubes
// of 2-D images, alternative patch descriptors and orientation estimators. No
// program calls them. Pictures and tables go into the current directory.

// A one-plane volume of iCols x iRows floats over caller storage, one value
// per voxel, owning nothing (a 2-D image or histogram seen as a volume).
inline FEATUREIO planeVolume(float *pf, int iCols, int iRows)
{
	FEATUREIO fio = patchVolume(pf);
	fio.x = iCols;
	fio.y = iRows;
	fio.z = 1;
	return fio;
}

// Principal components of the patches (MultiScalePCA.cpp). The mean patch is
// taken over all features; the first min(2000, n) of them are centred in
// place ("Feature: %d of %d\n" at every thousandth) and form the 1331 x 1331
// covariance, which is decomposed. The 50 strongest components are appended
// to vecPCs as features at (0, 0, 0) of scale 0 whose patch is the unit
// component and whose first eigenvalue is its variance; each is drawn with
// Feature3D::OutputVisualFeature(name, 1), the name "pc%3.3d_%5.5f.pgm"
// (component, variance) serving as that writer's prefix. An empty list
// changes nothing. A decomposition that does not converge ends the program.
void msCalculatePC_SVD(std::vector<Feature3D> &vecFeats, std::vector<Feature3D> &vecPCs);

// 2-D images as one-plane FEATUREIOs of one value per voxel
// (MultiScaleBilateral.cpp); only plane 0 of the input is read.
//
// Bilateral filter of grey values 0..255: the indicator image of each grey
// level blurred by fSigmaSpace, weighted per pixel by a Gaussian of
// fSigmaRange about the pixel's own value (truncated and clamped to 0..255).
// Feature 0 of plane 0 of fioOut (at least the input's x and y; it may be
// the input) receives the weighted mean grey level, 0 where every weight is
// 0. Returns 0; -1 with a message (nothing written) for an unusable image or
// a sigma that is negative or not finite.
int msBilateralFilter2D256(FEATUREIO &fioIn, FEATUREIO &fioOut, float fSigmaSpace, float fSigmaRange);
// Scale-space cube: plane i of fioCube (the input's x and y, one plane per
// level, one value per voxel) = the input blurred to 1.6 k^i, k =
// 2^fScaleStep, the input taken to hold the blur 0.5 / fInitialBlurScale
// (0.5 for fInitialBlurScale <= 0; more than 1.6, below 0.3125, adds no first
// blur). Prints "Scale %d: blur..." per level from 1; with bDebug writes the
// input as "image.pgm". Returns 0, or -1 with a message (cube unchanged) for
// unusable volumes or a step that is negative or not finite, or when a blur
// fails (the planes made so far stay).
int msGenerateScaleSpaceCube(FEATUREIO &fioIn, FEATUREIO &fioCube, float fInitialBlurScale, float fScaleStep,
							 int bDebug);
// The same levels, the input first rescaled in place to 0..1; plane 0 is 0
// and plane i the binary entropy of level i minus the entropy of level i - 1
// blurred by the increment, followed by "Max: %f\t" with its largest value.
int msGenerateScaleSpaceCubeMI(FEATUREIO &fioIn, FEATUREIO &fioCube, float fInitialBlurScale, float fScaleStep,
							   int bDebug);

// Azimuth-elevation orientation (MultiScaleAzimuthElevation.cpp).
//
// Bins of a direction in the 32 x 32 azimuth-elevation table: azimuth from
// atan2(y, x) + pi over 2 pi, elevation from atan2(z, |(x, y)|) + pi / 2
// over pi (as a float), each 0..31 (the upper end counted in bin 31).
int msAzimuthBin(const float *pfV);
int msElevationBin(const float *pfV);
// Canonical frames of the feature's patch from peaks of an area-corrected,
// periodically blurred azimuth-elevation histogram of its gradients, with
// secondary directions as determineCanonicalOrientation3D finds them
// (secondary peaks within 60 degrees of their primary are passed over).
// Each peak's direction is the centre of its histogram cell moved by a
// parabola fit through the cell and its neighbours in each angle. Writes
// "hist_000000_nowrap.pgm", "hist_000000_blur.pgm" and
// "hist_000000_blurshift.pgm", clears the patch and returns the number of
// frames (primary, secondary, their cross product; nine floats each),
// at most min(11, iMaxCount).
int determineCanonicalOrientation3DAzimuthElevation(Feature3D &feat, float *pfOrientations, int iMaxCount);

// --- Refinement of matched points ------------------------------------------------
//
// For each match i, point i of B (x, y, z in voxels, three floats a match)
// moves to the sub-voxel position of the highest peak of the correlation
// likelihood volume (hfGenerateLikelihoodImageCorrelation) of the window of
// int(2 scale_i + 1) voxels a side about A's point i, searched over
// iSearchSize positions a side about B's point (both points truncated to
// voxels). The position is get_max_3D's: voxel indices with no half-voxel
// shift, so a point given in the keypoints' convention (centres at
// integer + 0.5) comes back half a voxel lower. When get_max_3D finds no
// sub-voxel peak the point stays. pfScores, when given, receives the peak's
// value, or 0.5 for a match without a peak: a search box where no window
// fits or B is 0, or an A window that would leave A (such a match is not
// scored). The fifth argument is not read. Returns 1, or 0 with a message
// (nothing changed) for missing volumes or points, or a B of fewer values
// per voxel than A.
int refine_feature_matches(FEATUREIO &fioA, FEATUREIO &fioB, float *pfPointsA, float *pfPointsB, float *,
						   float *pfScales, int iMatches, int iSearchSize, float *pfScores);

#endif
