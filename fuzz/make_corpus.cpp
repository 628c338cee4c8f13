// Writes the seed corpora: small valid files made by the library's own
// writers, one directory per fuzz target under the given root.
// Usage: make_corpus <root>  (e.g. tests/fuzz/corpus)
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "FeatureBinary.h"
#include "FeatureIOnifti.h"
#include "LocationValue.h"
#include "ModelFeature3D.h"
#include "MultiScale.h"
#include "TransformSimilarity.h"

static std::string dir(const std::string &strRoot, const char *pcTarget)
{
	std::string s = strRoot + "/" + pcTarget;
	mkdir(s.c_str(), 0755);
	return s + "/";
}

static void features(std::vector<Feature3D> &vec)
{
	for (int i = 0; i < 2; i++)
	{
		Feature3D f;
		f.ZeroData();
		f.info = 0x10 * i;
		f.x = 10.5f + i;
		f.y = 20.25f;
		f.z = 30.0f - i;
		f.scale = 2.0f + i;
		for (int r = 0; r < 3; r++)
			for (int c = 0; c < 3; c++)
				f.orientation[r][c] = r == c ? 1.0f : 0.0f;
		f.eigenvalues[0] = 3;
		f.eigenvalues[1] = 2;
		f.eigenvalues[2] = 1;
		for (int j = 0; j < 64; j++)
			f.descriptor[j] = (float)((j * 7 + i) % 64);
		vec.push_back(f);
	}
}

static void writeText(const std::string &strName, const char *pcText)
{
	FILE *f = fopen(strName.c_str(), "wb");
	fputs(pcText, f);
	fclose(f);
}

int main(int argc, char **argv)
{
	if (argc != 2)
	{
		fprintf(stderr, "usage: make_corpus <root>\n");
		return 1;
	}
	std::string strRoot = argv[1];
	mkdir(strRoot.c_str(), 0755);
	std::vector<Feature3D> vec;
	features(vec);

	msFeature3DVectorOutputText(vec, (dir(strRoot, "feature_text") + "two.key").c_str(), -1.0f, 0, nullptr);
	msFeature3DVectorOutputText(vec, (dir(strRoot, "keypeek_input") + "two.key").c_str(), -1.0f, 0, nullptr);
	writeText(dir(strRoot, "keypeek_input") + "commands.txt",
			  "# volume\tx\ty\tz\tscale\tcode\nscan.nii\t10\t20\t30\t4\ta\nscan.nii\t1.5\t2\t3\t2\tb\textra\n");
	msFeature3DVectorOutput(vec, (dir(strRoot, "feature_library") + "two.k3d").c_str(), 0);
	msFeature3DVectorOutputBin(vec, (dir(strRoot, "feature_binary") + "two.bin").c_str(), -1.0f);

	TransformSimilarity ts;
	ts.Identity();
	ts.m_fScale = 1.5f;
	ts.m_pfTrans[0] = 4.0f;
	ts.m_pfTrans[2] = -2.5f;
	ts.WriteMatrix((dir(strRoot, "transform_matrix") + "similarity.txt").c_str());

	LOCATION_VALUE_XYZ pts[2] = {{1, 2, 3, 0.5f}, {4, 5, 6, -1.0f}};
	LOCATION_VALUE_XYZ_ARRAY lva;
	memset(&lva, 0, sizeof(lva));
	lva.plvz = pts;
	lva.iCount = 2;
	std::string strPoints = dir(strRoot, "point_list") + "points.txt";
	lvWriteLocationValueXYZArray(lva, &strPoints[0]);

	std::string strPnm = dir(strRoot, "pnm");
	writeText(strPnm + "grey.pgm", "P2\n# comment\n3 2\n255\n0 128 255\n1 2 3\n");
	writeText(strPnm + "raw.pgm", "P5\n2 2\n255\n\x01\x02\x03\x04");
	writeText(strPnm + "colour.ppm", "P3\n1 2\n15\n1 2 3\n4 5 6\n");

	int dims[8] = {3, 3, 2, 2, 1, 1, 1, 1};
	nifti_image *nim = nifti_make_new_nim(dims, DT_UINT8, 1);
	for (size_t i = 0; i < nim->nvox; i++)
		((unsigned char *)nim->data)[i] = (unsigned char)(i * 20);
	nim->dx = nim->pixdim[1] = 1.0f;
	nim->dy = nim->pixdim[2] = 2.0f;
	nim->dz = nim->pixdim[3] = 1.0f;
	nim->qform_code = 1;
	nim->qto_xyz = nifti_quatern_to_mat44(0, 0, 0, 0, 0, 0, 1, 2, 1, 1);
	nim->qto_ijk = nifti_mat44_inverse(nim->qto_xyz);
	std::string strNifti = dir(strRoot, "nifti") + "small.nii";
	nifti_set_filenames(nim, strNifti.c_str(), 0, 1);
	nifti_image_write(nim);
	nifti_image_free(nim);

	// The model files, concatenated as the model target parts them.
	std::string strModelDir = dir(strRoot, "model");
	std::string strTmp = strModelDir + "tmp";
	{
		ModelFeature3D m;
		char a[] = "a.key", b[] = "b.key";
		m.vecImgName = {a, b};
		for (int i = 0; i < 2; i++)
		{
			m.vecFeats.push_back(vec[i]);
			m.vecFeatImg.push_back(i);
			m.vecFeatInfoStart.push_back(i);
			m.vecIndexInfo.push_back(IndexInfo(1 - i, 0, 5.0f));
			m.vecFeatInfoCount.push_back(1);
		}
		m.vecFeatValid = {1, 1};
		m.vecFeatAppearanceThresholds = {20.0f, 10.0f};
		m.vecOrderToFeat = {0, 1};
		m.iImageSizeX = 10;
		m.iImageSizeY = 11;
		m.iImageSizeZ = 12;
		m.Write(strTmp.c_str());
	}
	FILE *out = fopen((strModelDir + "two.model").c_str(), "wb");
	const char *ppcEndings[] = {".info", ".data", ".images"};
	for (int i = 0; i < 3; i++)
	{
		if (i)
			fputs("\n--8<--\n", out);
		std::string strPart = strTmp + ppcEndings[i];
		FILE *in = fopen(strPart.c_str(), "rb");
		int c;
		while ((c = fgetc(in)) != EOF)
			fputc(c, out);
		fclose(in);
		remove(strPart.c_str());
	}
	fputs("\n--8<--\n1\n0\n", out);
	fclose(out);
	return 0;
}
