#ifndef FEATUREIMAGES_H
#define FEATUREIMAGES_H

// Feature pictures: slices of a volume through a feature with circles of
// its size, written as 8-bit grey PGM files. The record members are declared
// in MultiScale.h.

#include "FeatureIO.h"

#include <string>

// The name of a feature picture: prefix + "_x%3.3d_y%3.3d_z%3.3d" (a null
// prefix counts as empty).
std::string coordinateName(const char *pcPrefix, int x, int y, int z);

class Feature3DInfo;

// The file of the one composite picture of a feature under the prefix
// (OutputVisualFeatureInVolume with bOneImage), for a message that names
// it: coordinateName(prefix, ...) + ".pgm", or the prefix alone for a
// location that is not a number.
std::string compositePictureName(const Feature3DInfo &feat, const char *pcPrefix);

// Three separate slice images through voxel (x, y, z) (positions limited to
// the volume), not rescaled before writing, with circles of radius 2 * s
// when bDrawCircle; named "%s_x%3.3d_y%3.3d_z%3.3d_zy.pgm", ..._xy.pgm and
// ..._zx.pgm after (prefix, x, y, z).
void output_feature_in_volume(FEATUREIO &fio, int iScale, int x, int y, int z, const char *pcFileNameBase,
							  int bDrawCircle);

#include <memory>

class Feature3DInfo;
struct FeatureImagePanels;

// Many composite pictures of one volume, as keyweave writes them. Pictures
// of features that share a slice share that panel's bytes (before the marks
// are painted), so each panel is made once however many pictures show it.
// The panels kept take at most one byte per voxel and kind of slice.
class FeatureImageVolume
{
  public:
	// The volume must outlive this object and stay unchanged while it lives.
	explicit FeatureImageVolume(FEATUREIO &fio);
	~FeatureImageVolume();
	FeatureImageVolume(const FeatureImageVolume &) = delete;
	FeatureImageVolume &operator=(const FeatureImageVolume &) = delete;

	// Writes what feat.OutputVisualFeatureInVolume(volume, prefix, 1, 1)
	// writes, byte for byte, with the same result.
	int OutputComposite(const Feature3DInfo &feat, const char *pcFileNameBase);

  private:
	FEATUREIO &m_fio;
	std::unique_ptr<FeatureImagePanels> m_pPanels;
};

#endif
