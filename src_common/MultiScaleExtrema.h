#ifndef MULTISCALEEXTREMA_H
#define MULTISCALEEXTREMA_H

// Extremum detection and localisation of the keypoint detector: strict
// local extrema of a difference-of-Gaussian level against its neighbours in
// space and in the neighbouring levels, their validation against a level
// given as the difference of two blurred volumes, and the parabola fits
// that refine position and scale.
//
// Scans visit z over the scanned planes, then y, then x (x innermost), and
// never the border voxels: with Z of 2 or more, planes 1 .. Z-2 against 26
// neighbours; with Z of 1, plane 0 against its 8 in-plane neighbours; rows
// 1 .. Y-2 and columns 1 .. X-2 in both cases. All reads use feature 0 (the
// voxel index times iFeaturesPerVector). Equal neighbours exclude a voxel.

#include <vector>

#include "FeatureIO.h"
#include "LocationValue.h"

// Context handed to a candidate predicate. The caller sets pfioH, pfioL and
// bCentreOnly; the scan sets the rest before every call.
typedef struct _EXTREMA_STRUCT
{
	FEATUREIO *pfioH; // the neighbouring level of the next smaller scale, or null
	FEATUREIO *pfioL; // the neighbouring level of the next larger scale, or null
	int x;
	int y;
	int z;
	float fCentreValue;         // the candidate's value in the scanned volume
	int iCentreIndex;           // x + X * (y + Y * z)
	int *piNeighbourOffsets;    // voxel index offsets of the neighbours
	int iNeighbourOffsetCount;  // 26, or 8 for a single-plane volume
	int bCentreOnly;            // non-zero: compare only the same voxel of H and L
} EXTREMA_STRUCT;

// Non-zero accepts the candidate.
typedef int EXTREMA_FUNCTION(_EXTREMA_STRUCT *pes);

// A LOCATION_VALUE_XYZ_ARRAY over a candidate vector (valid until it grows).
inline LOCATION_VALUE_XYZ_ARRAY lvArrayView(std::vector<LOCATION_VALUE_XYZ> &vec)
{
	LOCATION_VALUE_XYZ_ARRAY lva;
	lva.plvz = vec.empty() ? 0 : vec.data();
	lva.iCount = (int)vec.size();
	lva.lvzOrigin.x = lva.lvzOrigin.y = lva.lvzOrigin.z = 0;
	lva.lvzOrigin.fValue = 0;
	return lva;
}

// --- Voxel scans -------------------------------------------------------------
//
// Strict maxima (Peaks) or minima (Valleys) that the predicate accepts (all
// of them for a null predicate; a null context is then allowed too).
//
// Into a vector: it is cleared and grows to what is found. Returns 1.
int regFindFEATUREIOPeaks(std::vector<LOCATION_VALUE_XYZ> &vecFound, FEATUREIO &fio, EXTREMA_FUNCTION *pfnAccept = 0,
						  _EXTREMA_STRUCT *pes = 0);
int regFindFEATUREIOValleys(std::vector<LOCATION_VALUE_XYZ> &vecFound, FEATUREIO &fio,
							EXTREMA_FUNCTION *pfnAccept = 0, _EXTREMA_STRUCT *pes = 0);
// Into caller storage of iCapacity points. With a null plvz nothing is
// stored and iCount counts every candidate (so a caller can size its storage
// and scan again); otherwise iCount is the number stored, at most iCapacity.
// Returns 1, or 0 when candidates were found that did not fit.
int regFindFEATUREIOPeaks(LOCATION_VALUE_XYZ_ARRAY &lva, FEATUREIO &fio, EXTREMA_FUNCTION *pfnAccept,
						  _EXTREMA_STRUCT *pes, int iCapacity);
int regFindFEATUREIOValleys(LOCATION_VALUE_XYZ_ARRAY &lva, FEATUREIO &fio, EXTREMA_FUNCTION *pfnAccept,
							_EXTREMA_STRUCT *pes, int iCapacity);

// --- Predicates ---------------------------------------------------------------
//
// 4D: v beats H and L (where given) at the candidate's voxel and, unless
// bCentreOnly, at its neighbours. 3D: the same with both levels required
// (a missing one rejects) and bCentreOnly ignored. 2D: accepts everything.
int peakFunction4D(_EXTREMA_STRUCT *pes);
int valleyFunction4D(_EXTREMA_STRUCT *pes);
int peakFunction3D(_EXTREMA_STRUCT *pes);
int valleyFunction3D(_EXTREMA_STRUCT *pes);
int peakFunction2D(_EXTREMA_STRUCT *pes);

// --- Detection ----------------------------------------------------------------
//
// Strict extrema of fioC, minima and maxima (each list in scan order, both
// found in one pass), that beat the neighbouring levels as the 4D predicate
// says. H and L may be null; when given they must have fioC's sizes, else
// the lists are left empty and the result is 0. Otherwise 1.
int detectExtrema4D_test(FEATUREIO *pfioH, FEATUREIO *pfioC, FEATUREIO *pfioL,
						 std::vector<LOCATION_VALUE_XYZ> &vecMinima, std::vector<LOCATION_VALUE_XYZ> &vecMaxima,
						 int bCentreOnly);
// The same with both levels, whose sizes must equal fioC's (asserted).
int detectExtrema4D(FEATUREIO &fioH, FEATUREIO &fioC, FEATUREIO &fioL, std::vector<LOCATION_VALUE_XYZ> &vecMinima,
					std::vector<LOCATION_VALUE_XYZ> &vecMaxima, int bCentreOnly);
// As detectExtrema4D with the 3D predicates (the flag is not read).
int detectExtrema3D(FEATUREIO &fioH, FEATUREIO &fioC, FEATUREIO &fioL, std::vector<LOCATION_VALUE_XYZ> &vecMinima,
					std::vector<LOCATION_VALUE_XYZ> &vecMaxima, int bCentreOnly);
// Plain strict extrema of one volume.
int detectExtrema2D(FEATUREIO &fio, std::vector<LOCATION_VALUE_XYZ> &vecMinima,
					std::vector<LOCATION_VALUE_XYZ> &vecMaxima);

// --- Validation against the next level, given as A - B ----------------------
//
// 1 when the candidate's stored value is strictly greater (Peak) or smaller
// (Valley) than A - B at its voxel and at its neighbours in A's geometry.
// A candidate off A's scanned interior, or B of other sizes, gives 0.
int validateDifferencePeak3D(LOCATION_VALUE_XYZ &lvCandidate, FEATUREIO &fioA, FEATUREIO &fioB);
int validateDifferenceValley3D(LOCATION_VALUE_XYZ &lvCandidate, FEATUREIO &fioA, FEATUREIO &fioB);

// --- Fits -----------------------------------------------------------------------

// Determinant of the 3 x 3 matrix with rows (a, b, c), (d, e, f), (g, h, i).
double finddet(double a, double b, double c, double d, double e, double f, double g, double h, double i);

// Abscissa of the vertex of the parabola through (x1, f1), (x2, f2),
// (x3, f3). f2 must be a strict extremum of the three: otherwise the values
// are printed and an assertion stops the program. Degenerate systems print
// a note and give x2.
double interpolate_extremum_quadratic(double x1, double x2, double x3, double f1, double f2, double f3);

// Sub-voxel position (voxel-index units) of the extremum at (x, y, z): per
// axis the vertex through the voxel and its two neighbours. An axis of
// extent 1 keeps its integer coordinate. Returns 1; 0 when a neighbour lies
// outside the volume (that coordinate is then kept as the integer) or a
// fitted coordinate is not finite, in which case the caller must drop the
// candidate rather than use or truncate the value.
int interpolate_discrete_3D_point(FEATUREIO &fio, int x, int y, int z, float &fOutX, float &fOutY, float &fOutZ);

// Debug pictures: plane 0 of the volume rescaled to 0..255 with the points
// of the list that lie in plane 0 set to 255, written as "minima_%2.2d.pgm"
// and "maxima_%2.2d.pgm" with the level number truncated. Returns 1.
int generateFeatures(FEATUREIO &fio, LOCATION_VALUE_XYZ_ARRAY &lvaMinima, LOCATION_VALUE_XYZ_ARRAY &lvaMaxima,
					 float fLevel);

// --- sub-voxel extremum positions ------------------------------------------------
//
// The best value (largest with bMax, else smallest) of the 5-voxel window
// about the location (ties keep the location, then the first in z, y, x scan
// order), which must be a strict extremum along every axis; then per axis
// the parabola vertex through it and its two neighbours. Positions are
// voxel indices with no half-voxel shift (not the keypoints' convention of
// centres at integer + 0.5): callers that mix them must add it. Returns 1 with the outputs
// written, or 0 (outputs untouched) when there is no sub-voxel position:
// no strict extremum, a window or neighbour outside the image or volume, or
// a fit that is not finite. The 2-D form reads plane 0 and ignores z.

// 1 when b is not strictly beyond both a and c (also when any is not a
// number), else 0.
int number_in_between(float a, float b, float c);
int get_max_2D(LOCATION_VALUE_XYZ &lv, FEATUREIO &fio, float &fOutX, float &fOutY, int bMax);
int get_max_3D(LOCATION_VALUE_XYZ &lv, FEATUREIO &fio, float &fOutX, float &fOutY, float &fOutZ, int bMax);
// The location truncated toward zero from the floats; result 0 for a
// coordinate that is not a number.
int get_max_3D(float fx, float fy, float fz, FEATUREIO &fio, float &fOutX, float &fOutY, float &fOutZ, int bMax);

#endif
