#ifndef FEATUREIMAGES_H
#define FEATUREIMAGES_H

// Feature pictures: slices of a volume through a feature with circles of
// its size, written as 8-bit grey PGM files. The record members are declared
// in MultiScale.h.

#include "FeatureIO.h"

// Three separate slice images through voxel (x, y, z) (positions limited to
// the volume), not rescaled before writing, with circles of radius 2 * s
// when bDrawCircle; named "%s_x%3.3d_y%3.3d_z%3.3d_zy.pgm", ..._xy.pgm and
// ..._zx.pgm after (prefix, x, y, z).
void output_feature_in_volume(FEATUREIO &fio, int iScale, int x, int y, int z, const char *pcFileNameBase,
							  int bDrawCircle);

#endif
