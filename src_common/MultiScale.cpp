/*
 * Arithmetic on the feature records: clearing and copying them, comparing patches or descriptors
 * by squared differences, gathering patch statistics and reducing a patch to 64 descriptor values.
 * Many loops walk the patch as one flat run of 1331 floats or integers, so the layouts in the
 * header must stay contiguous. Statistics need an order: sums start from a zeroed record, grow one
 * feature at a time, and only then become a mean and an inverse variance, which has the form the
 * weighted distances take. Projection onto component patches fills the descriptor that the
 * differencing step then rewrites in place.
 */
#include "MultiScale.h"

#include <assert.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace
{

const int PATCH_SIZE = 11;
const int PATCH_VALUES = PATCH_SIZE * PATCH_SIZE * PATCH_SIZE;
const int DESCRIPTOR_VALUES = 64;

// Flags and descriptor are left out, so a caller that needs them must set them separately.
void copyInfoGeometry(Feature3DInfo &dst, const Feature3DInfo &src)
{
	dst.x = src.x;
	dst.y = src.y;
	dst.z = src.z;
	dst.scale = src.scale;
	memcpy(dst.orientation, src.orientation, sizeof(dst.orientation));
	memcpy(dst.eigenvalues, src.eigenvalues, sizeof(dst.eigenvalues));
}

// Squared differences are formed in a separate pass so that it vectorises;
// the sum itself must run in index order, one addition after another.
template <class T> inline float sumSqrDiff(const T *a, const T *b, int n)
{
	float fSum = 0;
	float pfSqr[64];
	for (int i0 = 0; i0 < n; i0 += 64)
	{
		// The last block may be short: 1331 values run as 20 blocks of 64 and one of 51.
		int iCount = n - i0 < 64 ? n - i0 : 64;
		for (int i = 0; i < iCount; i++)
		{
			float d = (float)(a[i0 + i] - b[i0 + i]);
			pfSqr[i] = d * d;
		}
		for (int i = 0; i < iCount; i++)
			fSum += pfSqr[i];
	}
	return fSum;
}

} // namespace

// --- Feature3DInfo -------------------------------------------------------------

Feature3DInfo::Feature3DInfo()
{
	for (int i = 0; i < DESCRIPTOR_VALUES; i++)
		descriptor[i] = 0;
	ZeroData();
}

void Feature3DInfo::ZeroData()
{
	info = 0;
	x = y = z = 0;
	scale = 0;
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 3; c++)
			orientation[r][c] = 0;
	for (int i = 0; i < 3; i++)
		eigenvalues[i] = 0;
	for (int i = 0; i < DESCRIPTOR_VALUES; i++)
		descriptor[i] = 0;
}

void Feature3DInfo::InitFromFeature3D(const Feature3D &f)
{
	*this = static_cast<const Feature3DInfo &>(f);
}

float Feature3DInfo::DistSqrPCs(const Feature3DInfo &o, int n) const
{
	// A descriptor has 64 values; a longer count would read past it.
	if (n > DESCRIPTOR_VALUES)
		n = DESCRIPTOR_VALUES;
	if (n <= 0)
		return 0;
	return sumSqrDiff(descriptor, o.descriptor, n);
}

float Feature3DInfo::DistSqrXYZ(const Feature3DInfo &o) const
{
	float dx = x - o.x;
	float dy = y - o.y;
	float dz = z - o.z;
	return dx * dx + dy * dy + dz * dz;
}

// --- Feature3D -------------------------------------------------------------------

int Feature3D::ZeroData()
{
	// The qualified name reaches the base version; unqualified, the call would recurse into this
	// method.
	Feature3DInfo::ZeroData();
	float *p = &patch[0][0][0];
	for (int i = 0; i < PATCH_VALUES; i++)
		p[i] = 0;
	return 0;
}

void Feature3D::InitFromFeature3D(const Feature3D &f) { *this = f; }

int Feature3D::InitFromFeature3DInfo(const Feature3DInfo &f)
{
	// Assigning through the base reference replaces the info fields alone, so the patch, undefined
	// after default construction, is cleared below.
	static_cast<Feature3DInfo &>(*this) = f;
	float *p = &patch[0][0][0];
	for (int i = 0; i < PATCH_VALUES; i++)
		p[i] = 0;
	return 0;
}

int Feature3D::InitFromInfoData(const Feature3DInfo &info, const Feature3DData &data)
{
	copyInfoGeometry(*this, info);
	memcpy(patch, data.patch, sizeof(patch));
	return 0;
}

int Feature3D::InitFromFeature3DShort(const Feature3DShort &s)
{
	copyInfoGeometry(*this, s);
	float *p = &patch[0][0][0];
	const int16_t *ps = &s.patch[0][0][0];
	for (int i = 0; i < PATCH_VALUES; i++)
		p[i] = (float)ps[i];
	return 0;
}

float Feature3D::DistSqr(const Feature3D &o) const
{
	return sumSqrDiff(&patch[0][0][0], &o.patch[0][0][0], PATCH_VALUES);
}

// Memory order has x fastest, then y, then z, so n = 121 compares just the plane z = 0.
float Feature3D::DistSqr(const Feature3D &o, int n) const
{
	// The patch has 1331 values; a longer count would read past it.
	if (n > PATCH_VALUES)
		n = PATCH_VALUES;
	if (n <= 0)
		return 0;
	return sumSqrDiff(&patch[0][0][0], &o.patch[0][0][0], n);
}

float Feature3D::DistSqr(const Feature3D &o, const Feature3D &w) const
{
	const float *pa = &patch[0][0][0];
	const float *pb = &o.patch[0][0][0];
	const float *pw = &w.patch[0][0][0];
	float fSum = 0;
	for (int i = 0; i < PATCH_VALUES; i++)
	{
		float d = pa[i] - pb[i];
		fSum += d * d * pw[i];
	}
	return fSum;
}

float Feature3D::DotProduct(const Feature3D &o) const
{
	const float *pa = &patch[0][0][0];
	const float *pb = &o.patch[0][0][0];
	float fSum = 0;
	for (int i = 0; i < PATCH_VALUES; i++)
		fSum += pa[i] * pb[i];
	return fSum;
}

int Feature3D::AccumulateData(const Feature3D &f)
{
	float *p = &patch[0][0][0];
	const float *pf = &f.patch[0][0][0];
	for (int i = 0; i < PATCH_VALUES; i++)
		p[i] += pf[i];
	x += f.x;
	y += f.y;
	z += f.z;
	// Scale is summed as a natural logarithm, so the average stands for a geometric mean: scales 1
	// and 4 add 0 and 1.386, and half of that is ln 2. A scale of 0 would turn the sum into minus
	// infinity.
	scale += (float)log((double)f.scale);
	return 0;
}

int Feature3D::AccumulateDataSqr(const Feature3D &f, const Feature3D &mean)
{
	float *p = &patch[0][0][0];
	const float *pf = &f.patch[0][0][0];
	const float *pm = &mean.patch[0][0][0];
	for (int i = 0; i < PATCH_VALUES; i++)
	{
		float d = pf[i] - pm[i];
		p[i] += d * d;
	}
	float dx = f.x - mean.x;
	float dy = f.y - mean.y;
	float dz = f.z - mean.z;
	x += dx * dx;
	y += dy * dy;
	z += dz * dz;
	// mean.scale must already be an average of logarithms, not a plain scale.
	float ds = (float)log((double)f.scale) - mean.scale;
	scale += ds * ds;
	return 0;
}

// The var patch must hold raw sums of squares, as AccumulateDataSqr gives against a zero mean,
// because n * m * m is subtracted here. For values 1, 2, 3 the sums are 6 and 14: m = 2, w = (14 -
// 12 + 80000) / 2 = 40001, and 1 / 40001 is stored. Location and scale sums stay undivided.
int Feature3D::CalculateMeanVarr(Feature3D &mean, Feature3D &var, int n)
{
	if (n <= 1)
		return -1;
	// Both reciprocals in single precision; 80000 regularises the sum of
	// squared deviations so a constant voxel gets (n - 1) / 80000.
	float fN = (float)n;
	float fInvN = 1.0f / fN;
	float fInvN1 = 1.0f / (float)(n - 1);
	float *pm = &mean.patch[0][0][0];
	float *pv = &var.patch[0][0][0];
	for (int i = 0; i < PATCH_VALUES; i++)
	{
		float m = pm[i] * fInvN;
		float w = (pv[i] - fN * m * m + 80000.0f) * fInvN1;
		pm[i] = m;
		pv[i] = 1.0f / w;
	}
	return 0;
}

void Feature3D::GaussianWeight(float sigma)
{
	double dInvVar = 1.0 / ((double)sigma * (double)sigma);
	for (int zz = 0; zz < PATCH_SIZE; zz++)
		for (int yy = 0; yy < PATCH_SIZE; yy++)
			for (int xx = 0; xx < PATCH_SIZE; xx++)
			{
				float fdx = (float)(xx - 5);
				float fdy = (float)(yy - 5);
				float fdz = (float)(zz - 5);
				float d2 = fdx * fdx + fdy * fdy + fdz * fdz;
				// The exponent has no factor of one half: with sigma 5, a sample 5 voxels from the
				// centre is weighted exp(-1), about 0.37, and a corner (d2 = 75) exp(-3), about
				// 0.05.
				double dWeight = exp(-(double)d2 * dInvVar);
				patch[zz][yy][xx] = (float)(patch[zz][yy][xx] * dWeight);
			}
}

void Feature3D::RandomAppearance()
{
	float *p = &patch[0][0][0];
	for (int i = 0; i < PATCH_VALUES; i++)
		p[i] = (float)rand();
}

void Feature3D::ProjectToPCs(std::vector<Feature3D> &components, int count, float *out)
{
	(void)count;
	// An out buffer needs room for 64 floats whatever count says, as entries past the component
	// list are written as 0.
	float *pfOut = out ? out : descriptor;
	for (int i = 0; i < DESCRIPTOR_VALUES; i++)
		pfOut[i] = (size_t)i < components.size() ? DotProduct(components[i]) : 0.0f;
}

void Feature3D::DiffPCs(int n)
{
	assert(n >= 2 && n <= DESCRIPTOR_VALUES);
	float fSum = 0;
	for (int i = 0; i < DESCRIPTOR_VALUES; i++)
	{
		// Ascending order lets the differences overwrite their input, since descriptor[i + 1] is
		// still the old value when read. With n = 4, values 1, 3, 4, 10 become 2, 1, 6.
		descriptor[i] = i < n - 1 ? descriptor[i + 1] - descriptor[i] : 0.0f;
		fSum += descriptor[i];
	}
	// The zeros past n - 2 add nothing to the sum, so dividing by n - 1 gives the true mean: 9 / 3
	// = 3 in that example, leaving -1, -2, 3 to be scaled by 1 / sqrt(14).
	float fMean = fSum / (float)(n - 1);
	float fSumSqr = 0;
	for (int i = 0; i < n - 1; i++)
	{
		descriptor[i] -= fMean;
		fSumSqr += descriptor[i] * descriptor[i];
	}
	float fScale = (float)(1.0 / sqrt((double)fSumSqr));
	for (int i = 0; i < n - 1; i++)
		descriptor[i] *= fScale;
}

// --- compact records -------------------------------------------------------------

float Feature3DChar::DistSqr(const Feature3DChar &o) const
{
	const signed char *pa = &patch[0][0][0];
	const signed char *pb = &o.patch[0][0][0];
	float fSum = 0;
	for (int i = 0; i < PATCH_VALUES; i++)
	{
		float d = (float)((int)pa[i] - (int)pb[i]);
		fSum += d * d;
	}
	return fSum;
}

float Feature3DShort::DistSqr(const Feature3DShort &o) const
{
	const int16_t *pa = &patch[0][0][0];
	const int16_t *pb = &o.patch[0][0][0];
	float fSum = 0;
	for (int i = 0; i < PATCH_VALUES; i++)
	{
		// Two 16-bit values can differ by 65535, which needs the int subtraction and still
		// converts to float exactly.
		float d = (float)((int)pa[i] - (int)pb[i]);
		fSum += d * d;
	}
	return fSum;
}

float Feature3DShort::DistSqrFlipX(const Feature3DShort &o) const
{
	float fSum = 0;
	for (int zz = 0; zz < PATCH_SIZE; zz++)
		for (int yy = 0; yy < PATCH_SIZE; yy++)
			for (int xx = 0; xx < PATCH_SIZE; xx++)
			{
				// Column 0 pairs with column 10 and the centre column 5 with itself.
				float d = (float)((int)patch[zz][yy][xx] - (int)o.patch[zz][yy][PATCH_SIZE - 1 - xx]);
				fSum += d * d;
			}
	return fSum;
}

float Feature3DShort::DistSqr(const Feature3DShort &o, const Feature3D &w) const
{
	const int16_t *pa = &patch[0][0][0];
	const int16_t *pb = &o.patch[0][0][0];
	const float *pw = &w.patch[0][0][0];
	float fSum = 0;
	for (int i = 0; i < PATCH_VALUES; i++)
	{
		float d = (float)((int)pa[i] - (int)pb[i]);
		fSum += d * d * pw[i];
	}
	return fSum;
}
