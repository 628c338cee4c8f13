#ifndef KEY_MODEL_FIXTURE_H
#define KEY_MODEL_FIXTURE_H

// A model that modelsmith builds from keydrill features of moved copies of a
// real scan, for the tests of the model's members. The copies fall in two
// groups: each group carries its own bright blobs, so the model holds
// features that only one group's images have. Also a small model record
// filled by hand.

#include <math.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FeatureIOnifti.h"
#include "ModelFeature3D.h"
#include "MultiScale.h"
#include "test_util.h"

namespace modeltest
{

using namespace keytest;

struct Copy
{
	int ox, oy, oz; // extra offset of the crop, in voxels
	int group;
};

// Three training copies per group, then one held-out copy of each group.
const Copy COPIES[] = {{0, 1, 0, 1}, {1, 0, 1, 1}, {0, 0, 1, 1}, {1, 1, 0, 0}, {0, 1, 1, 0},
                       {1, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}};
const int TRAINING = 6;

// Blob centres in the scan's voxels, per group: they move with each copy.
const float BLOBS[2][4][3] = {{{70, 80, 65}, {110, 80, 65}, {70, 125, 95}, {110, 125, 95}},
                              {{70, 125, 65}, {110, 125, 65}, {70, 80, 95}, {110, 80, 95}}};

const int CROP_X = 80, CROP_Y = 100, CROP_Z = 72;

// The scan as a volume of its own.
inline Volume readScan()
{
	FEATUREIO fio;
	fioZero(fio);
	EXPECT_EQ(fioReadNifti(fio, ch2Path(), 0, 0, (nifti_image *)nullptr), 1);
	Volume v(fio.x, fio.y, fio.z);
	for (int z = 0; z < v.f.z; z++)
		for (int y = 0; y < v.f.y; y++)
			for (int x = 0; x < v.f.x; x++)
				v.at(x, y, z) = fioGetPixel(fio, x, y, z);
	fioDelete(fio);
	return v;
}

// A crop of the scan moved by the copy's offset, with its group's blobs and
// a little noise of its own.
inline void writeCopy(Volume &scan, const Copy &c, const std::string &name)
{
	std::vector<float> v((size_t)CROP_X * CROP_Y * CROP_Z);
	std::mt19937 rng(c.ox * 9 + c.oy * 3 + c.oz + 17 * c.group);
	std::normal_distribution<float> noise(0.0f, 2.0f);
	for (int z = 0; z < CROP_Z; z++)
		for (int y = 0; y < CROP_Y; y++)
			for (int x = 0; x < CROP_X; x++)
			{
				int sx = x + c.ox + 50, sy = y + c.oy + 55, sz = z + c.oz + 45;
				float f = scan.at(sx, sy, sz);
				for (const float *b : BLOBS[c.group])
				{
					float d2 = (sx - b[0]) * (sx - b[0]) + (sy - b[1]) * (sy - b[1]) + (sz - b[2]) * (sz - b[2]);
					f += 200.0f * expf(-d2 / (2 * 2.5f * 2.5f));
				}
				v[x + (size_t)CROP_X * (y + (size_t)CROP_Y * z)] = f + noise(rng);
			}
	writeNifti<float>(name, DT_FLOAT32, CROP_X, CROP_Y, CROP_Z, v.data());
}

// keydrill's features of the first iCopies copies (all by default),
// modelsmith's model "brain" of the training copies and its labels file, in
// the current directory.
inline void buildModel(int iCopies = (int)(sizeof(COPIES) / sizeof(COPIES[0])))
{
	Volume scan = readScan();
	std::vector<std::string> args = {"-t", "-m", "brain"};
	for (int c = 0; c < iCopies; c++)
	{
		std::string name = "c" + std::to_string(c);
		writeCopy(scan, COPIES[c], name + ".nii");
		ASSERT_EQ(runProgram("keydrill", {name + ".nii", name + ".key"}).status, 0) << name;
		if (c < TRAINING)
			args.push_back(name + ".key");
	}
	ASSERT_EQ(runProgram("modelsmith", args).status, 1);
	std::string labels;
	for (int c = 0; c < TRAINING; c++)
		labels += std::to_string(COPIES[c].group) + "\n";
	writeFile("brain.labels", labels);
}

// The features of a copy as the model's intake keeps them.
inline std::vector<Feature3DInfo> copyFeatures(const std::string &dir, int c)
{
	std::vector<Feature3DInfo> all, kept;
	EXPECT_EQ(msFeature3DVectorInputText(all, (dir + "/c" + std::to_string(c) + ".key").c_str(), 140.0f), 0);
	for (Feature3DInfo &f : all)
	{
		f.NormalizeDataRankedPCs();
		if (!(f.info & INFO_FLAG_REORIENT))
			kept.push_back(f);
	}
	return kept;
}

// A model record filled by hand: images named "image0", "image1", ...,
// features at given images (at the origin, scale 1, identity axes, zero
// descriptors unless set), every feature valid with threshold 0 and a list
// of its own entry, until List gives it candidates.
class HandModel
{
  public:
	struct Entry
	{
		int feat;
		float dist;
		int negatives;
	};

	HandModel(int iImages, const std::vector<int> &vecFeatImg)
	{
		for (int j = 0; j < iImages; j++)
			m_names.push_back("image" + std::to_string(j));
		for (std::string &name : m_names)
			m.vecImgName.push_back(&name[0]);
		for (size_t i = 0; i < vecFeatImg.size(); i++)
		{
			Feature3DInfo f = featureAt(0, 0, 0, 1);
			for (int r = 0; r < 3; r++)
				f.orientation[r][r] = 1;
			m.vecFeats.push_back(f);
		}
		m.vecFeatImg = vecFeatImg;
		m.vecFeatValid.assign(vecFeatImg.size(), 1);
		m.vecFeatAppearanceThresholds.assign(vecFeatImg.size(), 0.0f);
		m_lists.assign(vecFeatImg.size(), std::vector<Entry>());
		Commit();
	}

	// Feature owner's candidates (after its own entry), then its threshold.
	void List(int owner, const std::vector<Entry> &entries, float fThreshold)
	{
		m_lists[(size_t)owner] = entries;
		m.vecFeatAppearanceThresholds[(size_t)owner] = fThreshold;
		Commit();
	}

	ModelFeature3D m;

  private:
	void Commit()
	{
		m.vecIndexInfo.clear();
		m.vecFeatInfoStart.clear();
		m.vecFeatInfoCount.clear();
		for (size_t i = 0; i < m_lists.size(); i++)
		{
			m.vecFeatInfoStart.push_back((int)m.vecIndexInfo.size());
			m.vecIndexInfo.push_back(IndexInfo((unsigned int)i, 0, 0.0f));
			for (const Entry &e : m_lists[i])
			{
				IndexInfo ii((unsigned int)e.feat, 0, e.dist);
				ii.SetDistSqrLessThanNeg(e.negatives);
				m.vecIndexInfo.push_back(ii);
			}
			m.vecFeatInfoCount.push_back((int)m_lists[i].size() + 1);
		}
	}

	std::vector<std::string> m_names;
	std::vector<std::vector<Entry>> m_lists;
};

} // namespace modeltest

#endif
