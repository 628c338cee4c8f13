#include "GaussBlur3D.h"

#include <assert.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "GaussianMask.h"

// The blur is the hottest loop of the detector. A pass works plane by plane:
// the lines of a plane (up to MAXLANES of them, all of one length N) are
// interleaved into one buffer, sample n of line m at row h + n, column m, so
// that an output row is a run of independent sums that vectorise across lines
// while every single sum keeps the order of the scalar definition (from 0,
// taps in order, one multiply and one add each, contraction into FMA being off
// for the whole build). The lines of a plane are those whose results lie side
// by side in the transposed destination, so each output row leaves the
// registers as one contiguous run instead of as scattered single floats.
//
// The arithmetic is written once over a vector type and compiled for 4-, 8-
// and 16-float vectors; the widest the processor offers is chosen at run time.
// Lane-wise single-precision multiplies and adds round alike at every width,
// so all widths give the same bits.

// The wider paths need 32- and 64-byte vectors spilled to the stack, which
// the compiler cannot align on Windows: the Windows build moves them with
// unaligned moves (cmake/KeyPlatform.cmake).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define GB3D_WIDE_PATHS 1
#endif
#define GB3D_INLINE inline __attribute__((always_inline))

namespace
{

typedef float v4sf __attribute__((vector_size(16)));
#ifdef GB3D_WIDE_PATHS
typedef float v8sf __attribute__((vector_size(32)));
typedef float v16sf __attribute__((vector_size(64)));
#endif

// Vectors move to and from float arrays by memcpy, which the compiler turns
// into single vector loads and stores without any aliasing assumption.
template <typename V> GB3D_INLINE void loadVector(V &v, const float *pf) { memcpy(&v, pf, sizeof(V)); }
template <typename V> GB3D_INLINE void storeVector(float *pf, const V &v)
{
	V w = v;
	memcpy(pf, &w, sizeof(V));
}

const int STRIP = 16;     // lanes summed together
const int MAXLANES = 256; // lines per plane
const size_t BUFFER_ALIGN = 64; // the widest vector and a cache line

// One plane of lines: sample n of line m is read at
// pfSrc[m * iSrcLane + n * iSrcStep] and its result written at
// pfDst[m * iDstLane + n * iDstStep].
struct LinePlane
{
	const float *pfSrc;
	ptrdiff_t iSrcLane;
	ptrdiff_t iSrcStep;
	float *pfDst;
	ptrdiff_t iDstLane;
	ptrdiff_t iDstStep;
	int iN;
	int iLanes;
	// Source and destination of the plane that follows, fetched into the
	// cache while this one is being filtered (0 for none).
	const float *pfSrcNext;
	float *pfDstNext;
};

// Walks the cache lines of a set of equally spaced runs of floats, a few per
// call, as prefetches. Used for the next plane's source lines (and for its
// destination rows when they lie apart): the next plane then finds its data in
// the cache, fetched while the arithmetic of the current plane kept the core
// busy.
template <int bWrite> struct RunPrefetch
{
	const char *pcBase;
	ptrdiff_t iRunStride; // bytes
	ptrdiff_t iRunBytes;
	ptrdiff_t iOffset;
	int iRuns;
	int iRun;
	int iPerCall;

	RunPrefetch(const float *pfBase, ptrdiff_t iStrideFloats, ptrdiff_t iRunFloats, int iCount, int iCalls)
	{
		pcBase = (const char *)pfBase;
		iRunStride = iStrideFloats * (ptrdiff_t)sizeof(float);
		iRunBytes = iRunFloats * (ptrdiff_t)sizeof(float);
		iOffset = 0;
		iRuns = pfBase ? iCount : 0;
		iRun = 0;
		ptrdiff_t iTotal = (ptrdiff_t)iRuns * ((iRunBytes + 63) / 64);
		iPerCall = (int)(iTotal / std::max(iCalls, 1) + 1);
	}
	GB3D_INLINE void step()
	{
		for (int k = 0; k < iPerCall && iRun < iRuns; k++)
		{
			__builtin_prefetch(pcBase + iRun * iRunStride + iOffset, bWrite, 2);
			iOffset += 64;
			if (iOffset >= iRunBytes)
			{
				iOffset = 0;
				iRun++;
			}
		}
	}
};

// The interleaved buffer of one blur call, allocated once as one aligned
// float array (rows are indexed across the whole of it). At the start of a
// pass it is zeroed and its row width fixed; then only rows h .. h + N - 1 are
// written, so every line of the pass meets zeros beyond both of its ends.
struct PlaneEngine
{
	struct AlignedDelete
	{
		void operator()(float *pf) const { ::operator delete[](pf, std::align_val_t(BUFFER_ALIGN)); }
	};

	const float *pfKernel;
	int iLen;  // kernel length L
	int iHalf; // L / 2
	int iRowFloats;
	size_t nFloats;
	std::unique_ptr<float[], AlignedDelete> pfBuf;

	PlaneEngine(const float *pfK, int iL, int iMaxLine, int iMaxLanes)
		: pfKernel(pfK), iLen(iL), iHalf(iL / 2), iRowFloats(0)
	{
		size_t nRows = (size_t)iMaxLine + (size_t)iL;
		nFloats = nRows * (size_t)roundLanes(iMaxLanes);
		pfBuf.reset(static_cast<float *>(::operator new[](nFloats * sizeof(float), std::align_val_t(BUFFER_ALIGN))));
	}
	static int roundLanes(int iLanes) { return (std::min(iLanes, MAXLANES) + STRIP - 1) / STRIP * STRIP; }
	void startPass(int iLanes)
	{
		iRowFloats = roundLanes(iLanes);
		memset(pfBuf.get(), 0, nFloats * sizeof(float));
	}
	float *row(int r) { return pfBuf.get() + (size_t)r * iRowFloats; }
	const float *row(int r) const { return pfBuf.get() + (size_t)r * iRowFloats; }
};

// Interleaves the plane's lines into the buffer (first data row pfRows).
// Lines of unit step move in 4 x 4 transposes, a band of GATHER_BAND samples
// of all lines at a time: the band's source lines and buffer rows stay in the
// first-level cache until they are complete.
const int GATHER_BAND = 16;

GB3D_INLINE void gatherPlane(float *pfRows, int iRowFloats, const LinePlane &p)
{
	int m4 = 0; // lines moved by the transposes
#if defined(__SSE__)
	if (p.iSrcStep == 1)
	{
		m4 = p.iLanes / 4 * 4;
		int n4 = p.iN / 4 * 4;
		for (int nb = 0; nb < n4; nb += GATHER_BAND)
		{
			int ne = std::min(n4, nb + GATHER_BAND);
			for (int m = 0; m < m4; m += 4)
			{
				const float *p0 = p.pfSrc + m * p.iSrcLane;
				const float *p1 = p0 + p.iSrcLane;
				const float *p2 = p1 + p.iSrcLane;
				const float *p3 = p2 + p.iSrcLane;
				float *pfCol = pfRows + m;
				for (int n = nb; n < ne; n += 4)
				{
					__m128 r0 = _mm_loadu_ps(p0 + n);
					__m128 r1 = _mm_loadu_ps(p1 + n);
					__m128 r2 = _mm_loadu_ps(p2 + n);
					__m128 r3 = _mm_loadu_ps(p3 + n);
					_MM_TRANSPOSE4_PS(r0, r1, r2, r3);
					_mm_store_ps(pfCol + (size_t)n * iRowFloats, r0);
					_mm_store_ps(pfCol + (size_t)(n + 1) * iRowFloats, r1);
					_mm_store_ps(pfCol + (size_t)(n + 2) * iRowFloats, r2);
					_mm_store_ps(pfCol + (size_t)(n + 3) * iRowFloats, r3);
				}
			}
		}
		for (int m = 0; m < m4; m++)
		{
			const float *pfLine = p.pfSrc + m * p.iSrcLane;
			for (int n = n4; n < p.iN; n++)
				pfRows[(size_t)n * iRowFloats + m] = pfLine[n];
		}
	}
#endif
	for (int m = m4; m < p.iLanes; m++)
	{
		const float *pfLine = p.pfSrc + m * p.iSrcLane;
		for (int n = 0; n < p.iN; n++)
			pfRows[(size_t)n * iRowFloats + m] = pfLine[n * p.iSrcStep];
	}
}

// Output rows i .. i + R - 1 of the strip of lanes m0 .. m0 + STRIP - 1:
// row k = sum over j of kernel[j] * buffer row k + j. With bDirect (a full
// strip of unit lane step) a row goes straight from the registers to its
// destination run; otherwise its lanes in use are stored one by one.
template <typename V, int R, bool bDirect>
GB3D_INLINE void filterStrip(const PlaneEngine &e, const LinePlane &p, int i, int m0)
{
	const int VL = (int)(sizeof(V) / sizeof(float));
	const int VPS = STRIP / VL;
	const ptrdiff_t iRowFloats = e.iRowFloats;
	const float *pfIn = e.row(i) + m0;
	const float *pfK = e.pfKernel;
	V acc[R][VPS];
	for (int r = 0; r < R; r++)
		for (int v = 0; v < VPS; v++)
			acc[r][v] = V{};
	for (int j = 0; j < e.iLen; j++)
	{
		const V k = pfK[j] - V{}; // the tap in every lane (x - 0 is x exactly)
		const float *pfRow = pfIn + j * iRowFloats;
		for (int r = 0; r < R; r++)
			for (int v = 0; v < VPS; v++)
			{
				V x;
				loadVector(x, pfRow + r * iRowFloats + v * VL);
				acc[r][v] = acc[r][v] + x * k;
			}
	}
	for (int r = 0; r < R; r++)
	{
		float *pfDst = p.pfDst + (i + r) * p.iDstStep + m0 * p.iDstLane;
		if (bDirect)
		{
			for (int v = 0; v < VPS; v++)
				storeVector(pfDst + v * VL, acc[r][v]);
		}
		else
		{
			float pfRow[STRIP];
			for (int v = 0; v < VPS; v++)
				storeVector(pfRow + v * VL, acc[r][v]);
			int iUsed = std::min(STRIP, p.iLanes - m0);
			for (int w = 0; w < iUsed; w++)
				pfDst[w * p.iDstLane] = pfRow[w];
		}
	}
}

template <typename V, int R> GB3D_INLINE void filterRows(const PlaneEngine &e, const LinePlane &p, int i)
{
	int m0 = 0;
	if (p.iDstLane == 1)
		for (; m0 + STRIP <= p.iLanes; m0 += STRIP)
			filterStrip<V, R, true>(e, p, i, m0);
	for (; m0 < p.iLanes; m0 += STRIP)
		filterStrip<V, R, false>(e, p, i, m0);
}

// Blurs the lines of a plane, MAXLANES at a time; the destination is written
// row by row, R rows at a time (R independent sums per vector keep the adder
// busy).
template <typename V, int R> GB3D_INLINE void blurPlaneT(PlaneEngine &e, const LinePlane &pl)
{
	for (int m0 = 0; m0 < pl.iLanes; m0 += MAXLANES)
	{
		LinePlane p = pl;
		p.pfSrc += m0 * pl.iSrcLane;
		p.pfDst += m0 * pl.iDstLane;
		p.iLanes = std::min(MAXLANES, pl.iLanes - m0);
		// Next come the plane's further lines or the next plane's first ones.
		int iNextLines = std::min(MAXLANES, pl.iLanes);
		if (m0 + MAXLANES < pl.iLanes)
		{
			p.pfSrcNext = p.pfSrc + MAXLANES * pl.iSrcLane;
			p.pfDstNext = p.pfDst + MAXLANES * pl.iDstLane;
			iNextLines = std::min(MAXLANES, pl.iLanes - m0 - MAXLANES);
		}
		gatherPlane(e.row(e.iHalf), e.iRowFloats, p);
		const int iCalls = (p.iN + R - 1) / R;
		RunPrefetch<0> pfSrc(p.pfSrcNext, p.iSrcLane, (ptrdiff_t)(p.iN - 1) * p.iSrcStep + 1, iNextLines, iCalls);
		RunPrefetch<1> pfDst(p.pfDstNext, p.iDstStep, (ptrdiff_t)(iNextLines - 1) * p.iDstLane + 1, p.iN, iCalls);
		int i = 0;
		for (; i + R <= p.iN; i += R)
		{
			pfSrc.step();
			pfDst.step();
			filterRows<V, R>(e, p, i);
		}
		for (; i < p.iN; i++)
			filterRows<V, 1>(e, p, i);
	}
}

typedef void PlaneFunction(PlaneEngine &e, const LinePlane &p);

void blurPlane4(PlaneEngine &e, const LinePlane &p) { blurPlaneT<v4sf, 2>(e, p); }

#ifdef GB3D_WIDE_PATHS
__attribute__((target("avx"))) void blurPlane8(PlaneEngine &e, const LinePlane &p) { blurPlaneT<v8sf, 4>(e, p); }
__attribute__((target("avx512f"))) void blurPlane16(PlaneEngine &e, const LinePlane &p)
{
	blurPlaneT<v16sf, 8>(e, p);
}
#endif

// Widest vector width (in floats) the passes may use; 0 for no limit.
int g_iMaxVectorFloats = 0;

PlaneFunction *selectPlaneFunction()
{
#ifdef GB3D_WIDE_PATHS
	__builtin_cpu_init();
	int iMax = g_iMaxVectorFloats > 0 ? g_iMaxVectorFloats : 16;
	if (iMax >= 16 && __builtin_cpu_supports("avx512f"))
		return blurPlane16;
	if (iMax >= 8 && __builtin_cpu_supports("avx"))
		return blurPlane8;
#endif
	return blurPlane4;
}

inline const float *kernelTaps(PpImage &ppImgFilter) { return (const float *)ppImgFilter.ImageRow(0); }

} // namespace

int gb3d_set_vector_width(int iFloats)
{
	g_iMaxVectorFloats = iFloats;
#ifdef GB3D_WIDE_PATHS
	__builtin_cpu_init();
	if (iFloats <= 0 || iFloats >= 16)
		return __builtin_cpu_supports("avx512f") ? 16 : __builtin_cpu_supports("avx") ? 8 : 4;
	if (iFloats >= 8)
		return __builtin_cpu_supports("avx") ? 8 : 4;
#endif
	return 4;
}

void filter_1d(float *pfFilter, float *pfIn, float *pfOut, int iFilterLen, int iDataLen)
{
	int iHalf = iFilterLen / 2;
	for (int i = 0; i < iDataLen - iFilterLen; i++)
	{
		float fSum = 0;
		for (int j = 0; j < iFilterLen; j++)
			fSum += pfIn[i + j] * pfFilter[j];
		pfOut[i + iHalf] = fSum;
	}
}

int blur_3d_simpleborders(FEATUREIO &fio1, FEATUREIO &fioTemp, FEATUREIO &fio2, int iFeature, PpImage &ppImgFilter)
{
	int iLen = ppImgFilter.Cols();
	assert((iLen % 2) == 1);
	const int X = fio1.x;
	const int Y = fio1.y;
	const int Z = fio1.z;
	const int P = fio2.iFeaturesPerVector;
	if (X <= 0 || Y <= 0 || Z <= 0)
		return 1;
	assert(fio2.x >= X && fio2.y >= Y && fio2.z >= Z);
	assert(iFeature >= 0 && iFeature < P);
	// The x pass writes the output while the input is still being read.
	assert(fio1.pfVectors != fio2.pfVectors && fioTemp.pfVectors != fio2.pfVectors);

	PlaneEngine e(kernelTaps(ppImgFilter), iLen, std::max(X, std::max(Y, Z)), std::max(X, std::max(Y, Z)));
	PlaneFunction *blurPlane = selectPlaneFunction();
	const float *pfIn = fio1.pfVectors;
	float *pfOut = fio2.pfVectors + iFeature;
	float *pfTemp = fioTemp.pfVectors;
	const ptrdiff_t XY = (ptrdiff_t)X * Y;
	const ptrdiff_t ZY = (ptrdiff_t)Z * Y;

	// Pass x: lines along x, stored in the output in the order z, x, y
	// fastest; a plane is the Y lines of one z.
	e.startPass(Y);
	for (int z = 0; z < Z; z++)
	{
		const float *pfNext = z + 1 < Z ? pfIn + XY * (z + 1) : 0;
		float *pfDstNext = z + 1 < Z ? pfOut + P * XY * (z + 1) : 0;
		LinePlane p = {pfIn + XY * z, X, 1, pfOut + P * XY * z, P, (ptrdiff_t)P * Y, X, Y, pfNext, pfDstNext};
		blurPlane(e, p);
	}

	// Pass y: lines along y of the x-blurred values, stored in the scratch in
	// the order x, y, z fastest; a plane is the Z lines of one x.
	e.startPass(Z);
	for (int x = 0; x < X; x++)
	{
		const float *pfNext = x + 1 < X ? pfOut + (ptrdiff_t)P * Y * (x + 1) : 0;
		float *pfDstNext = x + 1 < X ? pfTemp + ZY * (x + 1) : 0;
		LinePlane p = {pfOut + (ptrdiff_t)P * Y * x, P * XY, P, pfTemp + ZY * x, 1, Z, Y, Z, pfNext, pfDstNext};
		blurPlane(e, p);
	}

	// Pass z: lines along z, stored in the volume's own order; a plane is the
	// X lines of one y.
	e.startPass(X);
	for (int y = 0; y < Y; y++)
	{
		// Its destination rows lie a slice apart: they are fetched ahead too.
		const float *pfNext = y + 1 < Y ? pfTemp + (ptrdiff_t)Z * (y + 1) : 0;
		float *pfDstNext = y + 1 < Y ? pfOut + (ptrdiff_t)P * X * (y + 1) : 0;
		LinePlane p = {pfTemp + (ptrdiff_t)Z * y, ZY, 1, pfOut + (ptrdiff_t)P * X * y, P, P * XY, Z, X, pfNext, pfDstNext};
		blurPlane(e, p);
	}
	return 1;
}

int blur_2d_simpleborders(FEATUREIO &fio1, FEATUREIO &fioTemp, FEATUREIO &fio2, int iFeature, PpImage &ppImgFilter)
{
	int iLen = ppImgFilter.Cols();
	assert((iLen % 2) == 1);
	const int X = fio1.x;
	const int Y = fio1.y;
	const int P = fio2.iFeaturesPerVector;
	if (X <= 0 || Y <= 0)
		return 1;
	assert(fio2.x >= X && fio2.y >= Y);
	assert(iFeature >= 0 && iFeature < P);
	// The scratch receives the x pass while the input is read.
	assert(fioTemp.pfVectors != fio1.pfVectors && fioTemp.pfVectors != fio2.pfVectors);

	PlaneEngine e(kernelTaps(ppImgFilter), iLen, std::max(X, Y), std::max(X, Y));
	PlaneFunction *blurPlane = selectPlaneFunction();
	// Pass x: rows into the scratch in the order x, y fastest.
	e.startPass(Y);
	LinePlane px = {fio1.pfVectors, X, 1, fioTemp.pfVectors, 1, Y, X, Y, 0, 0};
	blurPlane(e, px);
	// Pass y: columns into the output in the image's own order.
	e.startPass(X);
	LinePlane py = {fioTemp.pfVectors, Y, 1, fio2.pfVectors + iFeature, P, (ptrdiff_t)P * X, Y, X, 0, 0};
	blurPlane(e, py);
	return 1;
}

void gb3d_make_kernel(PpImage &ppImgFilter, float fSigma, float fMinValue)
{
	int iCols = calculate_gaussian_filter_size(fSigma, fMinValue);
	ppImgFilter.Initialize(1, iCols, 4 * iCols, 32);
	assert((iCols % 2) == 1);
	float *pfFilter = (float *)ppImgFilter.ImageRow(0);
	if (fSigma > 0)
	{
		generate_gaussian_filter1d(ppImgFilter, fSigma, (float)(iCols / 2));
	}
	else
	{
		assert(ppImgFilter.Cols() == 1);
		pfFilter[0] = 1;
	}
	float fSum = 0;
	for (int i = 0; i < iCols; i++)
		fSum += pfFilter[i];
	for (int i = 0; i < iCols; i++)
		pfFilter[i] /= fSum;
}

int gb3d_blur3d_interleave(FEATUREIO &fioIn, FEATUREIO &fioTemp, FEATUREIO &fioOut, int iFeature, float fSigma,
						   float fMinValue)
{
	assert(fSigma >= 0.0f);
	assert(fMinValue >= 0 && fMinValue < 1.0f);
	PpImage ppImgFilter;
	gb3d_make_kernel(ppImgFilter, fSigma, fMinValue);
	if (fioIn.z == 1)
		return blur_2d_simpleborders(fioIn, fioTemp, fioOut, iFeature, ppImgFilter);
	return blur_3d_simpleborders(fioIn, fioTemp, fioOut, iFeature, ppImgFilter);
}

int gb3d_blur3d(FEATUREIO &fioIn, FEATUREIO &fioTemp, FEATUREIO &fioOut, float fSigma, float fMinValue)
{
	return gb3d_blur3d_interleave(fioIn, fioTemp, fioOut, 0, fSigma, fMinValue);
}

int gb3d_blur3d(FEATUREIO &fioIn, FEATUREIO &fioOut, float fSigma, float fMinValue)
{
	if (fioIn.z != 1)
		return gb3d_blur3d(fioIn, fioIn, fioOut, fSigma, fMinValue);
	// The one-slice passes read the input while the scratch is written, so the
	// input cannot serve as scratch here.
	std::vector<float> vScratch((size_t)std::max(fioIn.x, 0) * (size_t)std::max(fioIn.y, 0) + 1);
	FEATUREIO fioScratch = fioIn;
	fioScratch.iFeaturesPerVector = 1;
	fioScratch.t = 1;
	fioScratch.pfVectors = vScratch.data();
	fioScratch.pfMeans = 0;
	fioScratch.pfVarrs = 0;
	return gb3d_blur3d(fioIn, fioScratch, fioOut, fSigma, fMinValue);
}

int blur_3d(FEATUREIO &fio1, FEATUREIO &fioTemp, FEATUREIO &fio2, int iFeature, PpImage &ppImgFilter)
{
	// Clipping the kernel at a line end sums exactly the taps whose samples lie
	// inside, in tap order: the zero-border sums, whose outside terms add 0.
	assert((ppImgFilter.Cols() % 2) == 1);
	return blur_3d_simpleborders(fio1, fioTemp, fio2, iFeature, ppImgFilter);
}

int blur_2d(FEATUREIO &fio1, FEATUREIO &fioTemp, FEATUREIO &fio2, int iFeature, PpImage &ppImgFilter)
{
	int iLen = ppImgFilter.Cols();
	(void)iLen; // read by the assertions alone
	assert((iLen % 2) == 1);
	assert(iLen <= fio1.x);
	assert(iLen <= fio1.y);
	return blur_2d_simpleborders(fio1, fioTemp, fio2, iFeature, ppImgFilter);
}

int blur_2d_reflection(FEATUREIO &fio1, FEATUREIO &fioTemp, FEATUREIO &fio2, int iFeature, PpImage &ppImgFilter)
{
	int iLen = ppImgFilter.Cols();
	assert((iLen % 2) == 1);
	assert(iLen < fio1.x);
	assert(iLen < fio1.y);
	const int X = fio1.x;
	const int Y = fio1.y;
	const int P = fio2.iFeaturesPerVector;
	const int h = iLen / 2;
	assert(iFeature >= 0 && iFeature < P);
	assert(fioTemp.pfVectors != fio1.pfVectors && fioTemp.pfVectors != fio2.pfVectors);
	float *pfFilter = (float *)ppImgFilter.ImageRow(0);

	// Line copies with h mirrored samples at each end (index -m reads m,
	// N - 1 + m reads N - 1 - m); h < N, so every mirror lies inside.
	int iBufLen = std::max(X, Y) + iLen;
	std::vector<float> vIn(iBufLen, 0.0f);
	std::vector<float> vOut(iBufLen, 0.0f);
	auto mirrorEnds = [&](int iN) {
		float *pf = vIn.data() + h;
		for (int m = 1; m <= h; m++)
		{
			pf[-m] = pf[m];
			pf[iN - 1 + m] = pf[iN - 1 - m];
		}
	};

	for (int y = 0; y < Y; y++)
	{
		memcpy(vIn.data() + h, fio1.pfVectors + (ptrdiff_t)X * y, X * sizeof(float));
		mirrorEnds(X);
		filter_1d(pfFilter, vIn.data(), vOut.data(), iLen, X + iLen);
		for (int x = 0; x < X; x++)
			fioTemp.pfVectors[y + (ptrdiff_t)Y * x] = vOut[h + x];
	}
	for (int x = 0; x < X; x++)
	{
		memcpy(vIn.data() + h, fioTemp.pfVectors + (ptrdiff_t)Y * x, Y * sizeof(float));
		mirrorEnds(Y);
		filter_1d(pfFilter, vIn.data(), vOut.data(), iLen, Y + iLen);
		for (int y = 0; y < Y; y++)
			fio2.pfVectors[iFeature + (ptrdiff_t)P * (x + (ptrdiff_t)X * y)] = vOut[h + y];
	}
	return 1;
}

int gb3d_separable_2_blur3d_interleave(FEATUREIO &fioIn, FEATUREIO &fioTemp, FEATUREIO &fioOut1, FEATUREIO &fioOut2,
									   int iFeature, float fSigma, float fMinValue)
{
	assert(fSigma > 0.0f);
	assert(fMinValue >= 0 && fMinValue < 1.0f);
	int iCols = calculate_gaussian_filter_size(fSigma, fMinValue);
	assert((iCols % 2) == 1);
	PpImage ppA, ppB, ppC;
	ppA.Initialize(1, iCols, 4 * iCols, 32);
	ppB.Initialize(1, iCols, 4 * iCols, 32);
	ppC.Initialize(1, iCols, 4 * iCols, 32);
	float *pfA = (float *)ppA.ImageRow(0);
	float *pfB = (float *)ppB.ImageRow(0);
	float *pfC = (float *)ppC.ImageRow(0);

	int iDims = fioIn.z <= 1 ? 2 : 3;
	float fRatio = (float)pow(2.0, (double)(2.0f / iDims));
	float fMean = (float)(iCols / 2);
	generate_gaussian_filter1d(ppA, fSigma, fMean);
	generate_gaussian_filter1d(ppB, fSigma / fRatio, fMean);

	int iCentre = iCols / 2;
	float fCentreA = pfA[iCentre];
	float fCentreB = pfB[iCentre];
	for (int i = 0; i < iCols; i++)
	{
		pfA[i] /= fCentreA;
		pfB[i] /= fCentreB;
		pfC[i] = pfA[i] - pfB[i];
	}
	float *ppf[3] = {pfA, pfB, pfC};
	for (float *pf : ppf)
	{
		float fSum = 0;
		for (int i = 0; i < iCols; i++)
			fSum += pf[i];
		for (int i = 0; i < iCols; i++)
			pf[i] /= fSum;
	}

	if (fioIn.z == 1)
	{
		blur_2d_simpleborders(fioIn, fioTemp, fioOut1, iFeature, ppB);
		blur_2d_simpleborders(fioIn, fioTemp, fioOut2, iFeature, ppC);
		return 1;
	}
	return blur_3d(fioIn, fioTemp, fioOut1, iFeature, ppB);
}
