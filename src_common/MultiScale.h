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

#include <type_traits>
#include <vector>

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

	// Pictures of the feature in its volume.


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

	float patch[11][11][11];
};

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
};

// Compact variants: the info fields, then the patch as small integers.
class Feature3DChar : public Feature3DInfo
{
  public:
	float DistSqr(const Feature3DChar &o) const;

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

#endif
