// Writes the seed corpora: small valid files made by the library's own
// writers, one directory per fuzz target under the given root.
// Usage: make_corpus <root>  (e.g. tests/fuzz/corpus)
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "ClassificationEvaluation.h"
#include "ClassifyGeometrySXYZ.h"
#include "Feature2D.h"
#include "FeatureBinary.h"
#include "FeatureIOnifti.h"
#include "LocationValue.h"
#include "ModelFeature3D.h"
#include "MultiScale.h"
#include "TagIO.h"
#include "TransformSimilarity.h"
#include "VorelFeatures.h"
#include "deform.h"
#include "diagonalgmm.h"
#include "winwav.h"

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

static std::string readBytes(const std::string &strName)
{
	std::string s;
	FILE *f = fopen(strName.c_str(), "rb");
	int c;
	while (f && (c = fgetc(f)) != EOF)
		s += (char)c;
	if (f)
		fclose(f);
	return s;
}

static void writeBytes(const std::string &strName, const std::string &s)
{
	FILE *f = fopen(strName.c_str(), "wb");
	fwrite(s.data(), 1, s.size(), f);
	fclose(f);
}

// A library feature file of one record form (record size iSize), cut from the
// full records the writer makes: geometry, then the descriptor values the form
// keeps, then the patch when it has one.
static void libraryForm(const std::string &strName, const std::string &strFull, int iCount, int iSize,
						int iDescriptorValues, bool bPatch)
{
	const size_t magic = 10; // "FEAT3D001" and its terminator
	const size_t head = magic + 2 * sizeof(int32_t), geometry = 68, full = sizeof(Feature3D);
	const size_t descriptor = 64 * sizeof(float), patch = full - geometry - descriptor;
	std::string s = strFull.substr(0, magic);
	s.append((const char *)&iCount, sizeof(int32_t));
	s.append((const char *)&iSize, sizeof(int32_t));
	for (int i = 0; i < iCount; i++)
	{
		size_t at = head + i * full;
		s += strFull.substr(at, geometry);
		s += strFull.substr(at + geometry, iDescriptorValues * sizeof(float));
		if (bPatch)
			s += strFull.substr(at + geometry + descriptor, patch);
	}
	writeBytes(strName, s);
}

// Seeds of the numerical utilities' file readers.
static void numericalSeeds(const std::string &strRoot)
{
	double pdVectors[] = {1.5, -2.25, 0.125, 3.0, 4.0, -0.5};
	DATASET ds = {pdVectors, 3, 2};
	std::string strDataset = dir(strRoot, "dataset") + "two.txt";
	dsWriteDataset(&strDataset[0], ds);

	double pdWeights[] = {0.25, 0.75}, pdMeans[] = {0, 1, 2, 3}, pdVarrs[] = {1, 0.5, 2, 4};
	DIAG_GMM dgmm = {2, 2, pdWeights, pdMeans, pdVarrs};
	std::string strGmm = dir(strRoot, "gmm") + "two.txt";
	dgmmWrite(&strGmm[0], dgmm);

	// Fields of 2 x 3 cells, one whose first cell byte is the digit '7'.
	DEFORMATION_FIELD field = {2, 3, 0};
	defAllocateDeformation(field);
	for (int i = 0; i < 6; i++)
		field.pcvField[i] = DEFCOORD_VALUE{{i * 1.5f, i * -0.5f}, (float)(i % 2)};
	std::string strField = dir(strRoot, "deformation");
	std::string strName = strField + "plain.def";
	defWriteDeformation(field, &strName[0]);
	uint32_t uDigit = 0x40000037u;
	memcpy(&field.pcvField[0].dc.x, &uDigit, 4);
	strName = strField + "digit-cell.def";
	defWriteDeformation(field, &strName[0]);
	defDestroyDeformation(field);

	TAGIO tagio;
	tagioAllocate(tagio);
	strcpy(tagio.pcVolume1, "first");
	strcpy(tagio.pcVolume2, "second");
	for (int i = 0; i < 2; i++)
	{
		tagio.lvaVolume1.plvz[i] = LOCATION_VALUE_XYZ{i, 2 * i, -3, 0.0f};
		tagio.lvaVolume2.plvz[i] = LOCATION_VALUE_XYZ{10 + i, 20, 30 - i, 0.0f};
	}
	tagio.lvaVolume1.iCount = tagio.lvaVolume2.iCount = 2;
	strName = dir(strRoot, "tag") + "two";
	tagioWrite(tagio, &strName[0]);
	// Coordinates at the int limits, where the conversions' shifts overflow.
	tagio.lvaVolume1.plvz[0] = LOCATION_VALUE_XYZ{0, INT_MIN, 0, 0.0f};
	tagio.lvaVolume2.plvz[0] = LOCATION_VALUE_XYZ{INT_MAX, 2, INT_MIN, 0.0f};
	tagio.lvaVolume1.iCount = tagio.lvaVolume2.iCount = 1;
	strName = dir(strRoot, "tag") + "limits";
	tagioWrite(tagio, &strName[0]);
	tagioDelete(tagio);

	// Mono 8-bit and stereo 16-bit sound.
	std::string strWav = dir(strRoot, "wav");
	WAV_HDR hdr = {{'R', 'I', 'F', 'F'}, 40, {'W', 'A', 'V', 'E'}, {'f', 'm', 't', ' '}, 16, 1, 1, 8000, 8000, 1, 8,
				   {'d', 'a', 't', 'a'}, 4};
	unsigned char pucBytes[] = {0, 100, 128, 255};
	strName = strWav + "mono8.wav";
	WavWrite(&strName[0], &hdr, pucBytes);
	short psSamples[] = {-32768, 32767, 5, -5};
	hdr.usChannels = 2;
	hdr.usBitsPerSample = 16;
	hdr.usBlockAlign = 4;
	hdr.uiBytesPerSec = 32000;
	hdr.uiDataLength = 8;
	hdr.uiRiffSize = 44;
	strName = strWav + "stereo16.wav";
	WavWrite(&strName[0], &hdr, psSamples);

	// Three regions with descriptors of 4 values.
	float pfRows[27];
	for (int i = 0; i < 27; i++)
		pfRows[i] = i * 0.5f - 3.0f;
	VORELFEATURES vf = {3, 9, pfRows};
	strName = dir(strRoot, "vorel") + "three.txt";
	vfWrite(&strName[0], vf);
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
	// The same with the line ends of other systems; a text file where a
	// library file belongs.
	const std::string strText = readBytes(dir(strRoot, "feature_text") + "two.key");
	std::string strCr, strCrlf;
	for (char c : strText)
	{
		strCr += c == '\n' ? '\r' : c;
		strCrlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
	}
	writeBytes(dir(strRoot, "feature_text") + "two-cr.key", strCr);
	writeBytes(dir(strRoot, "feature_text") + "two-crlf.key", strCrlf);
	writeBytes(dir(strRoot, "feature_library") + "two.key", strText);
	msFeature3DVectorOutputText(vec, (dir(strRoot, "keypeek_input") + "two.key").c_str(), -1.0f, 0, nullptr);
	writeText(dir(strRoot, "keypeek_input") + "commands.txt",
			  "# volume\tx\ty\tz\tscale\tcode\nscan.nii\t10\t20\t30\t4\ta\nscan.nii\t1.5\t2\t3\t2\tb\textra\n");
	msFeature3DVectorOutput(vec, (dir(strRoot, "feature_library") + "two.k3d").c_str(), 0);
	msFeature3DVectorOutputBin(vec, (dir(strRoot, "feature_binary") + "two.bin").c_str(), -1.0f);
	// Labelled lists over the feature files the target writes beside them.
	writeText(dir(strRoot, "feats_labels") + "list.txt", "two.bin\t3\ntwo.key\t-1\nno tab\ntwo.bin\t7\n");
	writeText(dir(strRoot, "feats_labels") + "missing.txt", "absent.bin\t1\n\ttwo.bin\n");

	TransformSimilarity ts;
	ts.Identity();
	ts.m_fScale = 1.5f;
	ts.m_pfTrans[0] = 4.0f;
	ts.m_pfTrans[2] = -2.5f;
	ts.WriteMatrix((dir(strRoot, "transform_matrix") + "similarity.txt").c_str());
	// A byte-order mark before the numbers, and keyweave's note in place of them.
	writeText(dir(strRoot, "transform_matrix") + "bom.txt",
			  "\xEF\xBB\xBF" "2 0 0 1\r\n0 2 0 0\r\n0 0 2 0\r\n0 0 0 1\r\n");
	writeText(dir(strRoot, "transform_matrix") + "not-aligned.txt",
			  "# not aligned: no transform was estimated for m.key\n");

	LOCATION_VALUE_XYZ pts[2] = {{1, 2, 3, 0.5f}, {4, 5, 6, -1.0f}};
	LOCATION_VALUE_XYZ_ARRAY lva;
	memset(&lva, 0, sizeof(lva));
	lva.plvz = pts;
	lva.iCount = 2;
	std::string strPoints = dir(strRoot, "point_list") + "points.txt";
	lvWriteLocationValueXYZArray(lva, &strPoints[0]);
	// volrecast's point mode: a point spanning lines, one cut off.
	writeText(dir(strRoot, "point_list") + "volrecast.txt", "1 2 3\n-1.5 0 2.5e1\n7\n8 9\n\n4 5");
	// A byte-order mark, a title line, and numbers mistyped or not finite.
	writeText(dir(strRoot, "point_list") + "bom-title.txt", "\xEF\xBB\xBFx y z\r\n1 2 3\r\n");
	writeText(dir(strRoot, "point_list") + "not-numbers.txt", "1.5.5 2 3\n1-2-3\nnan inf 1e39\n1e-50 0x1p3 .5\n");

	std::string strPnm = dir(strRoot, "pnm");
	writeText(strPnm + "grey.pgm", "P2\n# comment\n3 2\n255\n0 128 255\n1 2 3\n");
	writeText(strPnm + "raw.pgm", "P5\n2 2\n255\n\x01\x02\x03\x04");
	writeText(strPnm + "colour.ppm", "P3\n1 2\n15\n1 2 3\n4 5 6\n");

	// Library files of every record form, with and without patches.
	{
		std::string strLib = dir(strRoot, "feature_library");
		std::string strTmp = strLib + "tmp";
		msFeature3DVectorOutput(vec, strTmp.c_str(), 1);
		std::string strFull = readBytes(strTmp);
		remove(strTmp.c_str());
		libraryForm(strLib + "two-68.k3d", strFull, 2, 68, 0, false);
		libraryForm(strLib + "two-260.k3d", strFull, 2, 260, 48, false);
		libraryForm(strLib + "one-5392-patch.k3d", strFull, 1, 5392, 0, true);
		libraryForm(strLib + "one-5584-patch.k3d", strFull, 1, 5584, 48, true);
		libraryForm(strLib + "one-5648-patch.k3d", strFull, 1, 5648, 64, true);
	}

	// NIfTI seeds: a first byte that chooses the file form, the isotropic
	// resampling and the reader (see fuzz_nifti.cpp), then the file.
	{
		std::string strNifti = dir(strRoot, "nifti");
		std::string strTmp = strNifti + "tmp";
		auto make = [](int datatype, int nx, int ny, int nz, int nt) {
			int dims[8] = {nt > 1 ? 4 : 3, nx, ny, nz, nt, 1, 1, 1};
			nifti_image *nim = nifti_make_new_nim(dims, datatype, 1);
			for (size_t i = 0; i < nim->nvox * nim->nbyper; i++)
				((unsigned char *)nim->data)[i] = (unsigned char)(i * 20);
			nim->dx = nim->pixdim[1] = 1.0f;
			nim->dy = nim->pixdim[2] = 2.0f;
			nim->dz = nim->pixdim[3] = 1.0f;
			nim->qform_code = 1;
			nim->qto_xyz = nifti_quatern_to_mat44(0, 0, 0, 0, 0, 0, 1, 2, 1, 1);
			nim->qto_ijk = nifti_mat44_inverse(nim->qto_xyz);
			return nim;
		};
		auto single = [&](nifti_image *nim) {
			std::string strName = strTmp + ".nii";
			nifti_set_filenames(nim, strName.c_str(), 0, 1);
			nifti_image_write(nim);
			std::string s = readBytes(strName);
			remove(strName.c_str());
			return s;
		};
		auto pair = [&](nifti_image *nim, int iType) {
			std::string strHdr = strTmp + ".hdr", strImg = strTmp + ".img";
			nifti_set_filenames(nim, strHdr.c_str(), 0, 1);
			nim->nifti_type = iType;
			nifti_image_write(nim);
			// The header alone, without the extension flags the library adds.
			std::string s = readBytes(strHdr).substr(0, 348) + readBytes(strImg);
			remove(strHdr.c_str());
			remove(strImg.c_str());
			return s;
		};
		nifti_image *nim = make(DT_UINT8, 3, 2, 2, 1);
		std::string strSmall = single(nim);
		// The test of an output's bytes: a volume, a pair's header, a feature
		// file.
		std::string strKinds = dir(strRoot, "output_kinds");
		writeBytes(strKinds + "single.nii", strSmall);
		writeBytes(strKinds + "header.hdr", pair(nim, NIFTI_FTYPE_ANALYZE).substr(0, 348));
		writeText(strKinds + "features.key", "# keydrill 1.1\nFeatures: 1\n");
		// Text headers that name the image file beside them, and themselves.
		for (const char *pcData : {"x.img", "x.hdr"})
			writeText(strKinds + "text-" + pcData + ".nia",
					  (std::string("<nifti_image\n  image_filename = '") + pcData +
					   "'\n  ndim = '3'\n  nx = '2'\n  ny = '2'\n  nz = '2'\n  datatype = '2'\n/>\n")
						  .c_str());
		writeBytes(strNifti + "small.nii", std::string(1, '\x00') + strSmall);
		writeBytes(strNifti + "small-gz.nii", std::string(1, '\x01') + strSmall);
		writeBytes(strNifti + "small-iso.nii", std::string(1, '\x04') + strSmall);
		writeBytes(strNifti + "small-shared.nii", std::string(1, '\x08') + strSmall);
		writeBytes(strNifti + "small-shared-iso.nii", std::string(1, '\x14') + strSmall);
		writeBytes(strNifti + "small-pair.nii", std::string(1, '\x02') + pair(nim, NIFTI_FTYPE_NIFTI1_2));
		writeBytes(strNifti + "small-analyze.nii", std::string(1, '\x06') + pair(nim, NIFTI_FTYPE_ANALYZE));
		nifti_image_free(nim);
		nim = make(DT_INT16, 2, 2, 1, 3);
		writeBytes(strNifti + "time-iso.nii", std::string(1, '\x04') + single(nim));
		nifti_image_free(nim);

		// A header alone that declares 4 GiB of voxels: must be refused
		// without the volume being allocated.
		int dims[8] = {3, 1024, 1024, 1024, 1, 1, 1, 1};
		nim = nifti_make_new_nim(dims, DT_FLOAT32, 0);
		nifti_1_header hdr = nifti_convert_nim2nhdr(nim);
		nifti_image_free(nim);
		std::string strHuge(1, '\x00');
		strHuge.append((const char *)&hdr, sizeof(hdr));
		strHuge.append(4, '\x00');
		writeBytes(strNifti + "huge-header.nii", strHuge);

		// Headers the library cannot hold as they say: the small volume's
		// data offset past the library's int, and sizes whose voxel count
		// passes 64 bits.
		std::string strFar = strSmall;
		const float fFar = 3221225472.0f;
		memcpy(&strFar[108], &fFar, sizeof(fFar));
		writeBytes(strNifti + "offset-past-int.nii", std::string(1, '\x00') + strFar);
		int dimsPast[8] = {7, 3, 2, 2, 32767, 32767, 32767, 32767};
		nim = nifti_make_new_nim(dimsPast, DT_UINT8, 0);
		hdr = nifti_convert_nim2nhdr(nim);
		nifti_image_free(nim);
		std::string strPast(1, '\x08');
		strPast.append((const char *)&hdr, sizeof(hdr));
		strPast.append(4, '\x00');
		strPast.append(12, '\x07');
		writeBytes(strNifti + "count-past-64-bits.nii", strPast);

		// Damaged headers whose reading the library would comment on: a
		// text header without data, and a compressed single file that
		// announces extensions and ends inside the first one's size.
		writeBytes(strNifti + "text-header.nii",
				   std::string(1, '\x00') + "<nifti_image\n  ndim = '3'\n  nx = '2'\n  datatype = '2'\n/>\n");
		std::string strExtensions = strSmall.substr(0, 348);
		const float fExtended = 1024.0f;
		memcpy(&strExtensions[108], &fExtended, sizeof(fExtended));
		writeBytes(strNifti + "extensions-cut-gz.nii", std::string(1, '\x01') + strExtensions + std::string("\1\0\0\0ab", 6));

		// A plain single file whose extension claims the space up to a data
		// offset just short of 2 GiB, past the file's end; a text header
		// with its data and one whose data is cut short; a voxel type the conversion cannot take
		// (RGB24); a NIfTI-2 header.
		std::string strFarExtension = strSmall.substr(0, 348);
		const float fNear = 2147483520.0f;
		memcpy(&strFarExtension[108], &fNear, sizeof(fNear));
		const int piExtension[2] = {(2147483520 - 352) / 16 * 16, 6};
		strFarExtension += std::string("\1\0\0\0", 4) + std::string((const char *)piExtension, sizeof(piExtension));
		writeBytes(strNifti + "extension-past-end.nii", std::string(1, '\x00') + strFarExtension);
		const std::string strText = "  ndim = '3'\n  nx = '4'\n  ny = '2'\n  nz = '2'\n  datatype = '4'\n/>\n";
		writeBytes(strNifti + "text-header-whole.nii", std::string(1, '\x03') + strText + std::string(32, '\x07'));
		writeBytes(strNifti + "text-header-cut.nii", std::string(1, '\x03') + strText + std::string(20, '\x07'));
		// A text header whose values hold character escapes, named and
		// numeric, quoted and not, within a byte and one past it.
		writeBytes(strNifti + "text-header-escapes.nii",
				   std::string(1, '\x03') + "  descrip = 'a&amp;#300;&#65;b'\n  aux_file = &#x0x41;\n" +
					   "  intent_name = '&lt;&#x100000041;'\n" + strText + std::string(32, '\x07'));
		nim = make(DT_RGB24, 2, 2, 2, 1);
		writeBytes(strNifti + "rgb24.nii", std::string(1, '\x00') + single(nim));
		nifti_image_free(nim);
		std::string strNifti2(544, '\0');
		const int iNifti2 = 540;
		const short piType2[2] = {DT_UINT8, 8};
		const long long pllDims2[8] = {3, 2, 2, 2, 1, 1, 1, 1}, llOffset2 = 544;
		memcpy(&strNifti2[0], &iNifti2, sizeof(iNifti2));
		memcpy(&strNifti2[4], "n+2\0\r\n\032\n", 8);
		memcpy(&strNifti2[12], piType2, sizeof(piType2));
		memcpy(&strNifti2[16], pllDims2, sizeof(pllDims2));
		memcpy(&strNifti2[168], &llOffset2, sizeof(llOffset2));
		writeBytes(strNifti + "nifti2.nii", std::string(1, '\x00') + strNifti2 + std::string(8, '\x05'));
		// A text header naming its data file twice, and a 2-D image as the
		// library writes it (its sizes past ndim 0), of anisotropic voxels,
		// read resampled by both kinds of reader.
		writeBytes(strNifti + "text-header-named-twice.nii",
				   std::string(1, '\x03') + "  image_filename = 'again.nia'\n" + strText + std::string(32, '\x07'));
		int dimsFlat[8] = {2, 3, 2, 0, 0, 0, 0, 0};
		nim = nifti_make_new_nim(dimsFlat, DT_UINT8, 1);
		for (size_t i = 0; i < nim->nvox; i++)
			((unsigned char *)nim->data)[i] = (unsigned char)(i * 20);
		nim->dy = nim->pixdim[2] = 2.0f;
		const std::string strFlat = single(nim);
		nifti_image_free(nim);
		writeBytes(strNifti + "flat-iso.nii", std::string(1, '\x04') + strFlat);
		writeBytes(strNifti + "flat-shared-iso.nii", std::string(1, '\x14') + strFlat);
	}

	// Seeds of the bridge read against the library (fuzz_nifti_library.cpp):
	// a first byte for the files, a second for a pair's header length, then
	// the files: the library's own single files (one with extensions), one in
	// the other byte order, one with its data inside its 352 bytes; pairs of
	// both kinds, compressed apart and together; text headers the library
	// writes, with an extension, with a count of them that no list stands
	// behind, and with a size past ndim (their names for the data taken out:
	// the target names its own), and naming data files the library reads
	// under another name and under the same in capitals; images of two and
	// of one dimension the library writes, single and paired.
	{
		std::string strLibrary = dir(strRoot, "nifti_library");
		std::string strTmp = strLibrary + "tmp";
		auto make = [](int datatype, std::initializer_list<int> extensions) {
			int dims[8] = {3, 4, 3, 2, 1, 1, 1, 1};
			nifti_image *nim = nifti_make_new_nim(dims, datatype, 1);
			for (size_t i = 0; i < nim->nvox * nim->nbyper; i++)
				((unsigned char *)nim->data)[i] = (unsigned char)(i * 37 + 11);
			int e = 0;
			for (int iLength : extensions)
			{
				nifti_add_extension(nim, std::string((size_t)iLength, (char)('a' + e)).c_str(), iLength,
									NIFTI_ECODE_COMMENT + 2 * e);
				e++;
			}
			return nim;
		};
		// The files the library writes for the image as the type, read back.
		auto written = [&](nifti_image *nim, const char *pcExtension, int iType) {
			const std::string strName = strTmp + pcExtension;
			nifti_set_filenames(nim, strName.c_str(), 0, 1);
			nim->nifti_type = iType;
			nifti_image_write(nim);
			std::string s = readBytes(strName);
			remove(strName.c_str());
			if (iType == NIFTI_FTYPE_NIFTI1_2 || iType == NIFTI_FTYPE_ANALYZE)
			{
				s += readBytes(strTmp + ".img");
				remove((strTmp + ".img").c_str());
			}
			return s;
		};
		auto seed = [&](const char *pcName, int iForm, int iHeaderSteps, const std::string &files) {
			writeBytes(strLibrary + pcName, std::string(1, (char)iForm) + std::string(1, (char)iHeaderSteps) + files);
		};
		nifti_image *nim = make(DT_UINT8, {});
		seed("u8.nii", 0, 0, written(nim, ".nii", NIFTI_FTYPE_NIFTI1_1));
		std::string strInside = written(nim, ".nii", NIFTI_FTYPE_NIFTI1_1);
		const float fInside = 350.0f;
		memcpy(&strInside[108], &fInside, sizeof(fInside));
		seed("inside-350.nii", 0, 0, strInside);
		seed("analyze.hdr", 2, 0, written(nim, ".hdr", NIFTI_FTYPE_ANALYZE));
		nifti_image_free(nim);
		nim = make(DT_INT16, {5, 24});
		seed("i16-extensions.nii", 0, 0, written(nim, ".nii", NIFTI_FTYPE_NIFTI1_1));
		seed("i16-extensions.nii.gz", 1, 0, written(nim, ".nii", NIFTI_FTYPE_NIFTI1_1));
		// A NIfTI-1 pair's header holds the extensions: 348 bytes, the four
		// of the extender and 16 and 32 of the two, in steps of four.
		const std::string strPair = written(nim, ".hdr", NIFTI_FTYPE_NIFTI1_2);
		for (int iForm : {2, 3, 4, 5})
			seed(("pair-" + std::to_string(iForm) + ".hdr").c_str(), iForm, 13, strPair);
		std::string strSwapped = written(nim, ".nii", NIFTI_FTYPE_NIFTI1_1);
		nifti_1_header hdr;
		memcpy(&hdr, strSwapped.data(), sizeof(hdr));
		swap_nifti_header(&hdr, 1);
		memcpy(&strSwapped[0], &hdr, sizeof(hdr));
		for (size_t at : {352, 368}) // the two extensions' sizes and codes
			nifti_swap_4bytes(2, &strSwapped[at]);
		nifti_swap_2bytes((int)nim->nvox, &strSwapped[400]);
		seed("i16-swapped.nii", 0, 0, strSwapped);
		nifti_image_free(nim);
		// A text header without its first line and its names.
		auto body = [](std::string text) {
			text.erase(0, text.find('\n') + 1);
			for (const char *pcField : {"  header_filename = ", "  image_filename = "})
			{
				const size_t at = text.find(pcField);
				if (at != std::string::npos)
					text.erase(at, text.find('\n', at) + 1 - at);
			}
			return text;
		};
		nim = make(DT_UINT8, {9});
		const std::string strText = body(written(nim, ".nia", NIFTI_FTYPE_ASCII));
		nifti_image_free(nim);
		seed("text-extension.nia", 6, 0, strText);
		std::string strCount = strText;
		strCount.replace(strCount.find("num_ext = '1'"), 13, "num_ext = '2'");
		seed("text-count.nia", 6, 0, strCount);
		seed("text-nu.nia", 6, 0,
			 "  ndim = '3'\n  nx = '4'\n  ny = '3'\n  nz = '2'\n  nu = '2'\n  datatype = '2'\n/>\n" +
				 std::string(48, '\x07'));
		// The second byte chooses the name of form 7 (fuzz_nifti_library.cpp's
		// kNamed): 4 "d.img", 1 "D.NIA".
		seed("text-named-img.nia", 7, 4, strText);
		seed("text-named-upper.nia", 7, 1, strText);
		for (const int iDims : {2, 1})
		{
			int dims[8] = {iDims, 4, 3, 0, 0, 0, 0, 0};
			nim = nifti_make_new_nim(dims, DT_INT16, 1);
			for (size_t i = 0; i < nim->nvox * nim->nbyper; i++)
				((unsigned char *)nim->data)[i] = (unsigned char)(i * 37 + 11);
			const std::string strStem = std::string(iDims == 2 ? "flat2d" : "flat1d");
			seed((strStem + ".nii").c_str(), 0, 0, written(nim, ".nii", NIFTI_FTYPE_NIFTI1_1));
			seed((strStem + "-pair.hdr").c_str(), 2, 0, written(nim, ".hdr", NIFTI_FTYPE_NIFTI1_2));
			nifti_image_free(nim);
		}
	}

	// 2-D feature files of one and of two records; the second record's
	// eigenvalues pass only a negative threshold.
	{
		std::vector<Feature2D> vec2(2);
		for (int i = 0; i < 2; i++)
		{
			Feature2D &f = vec2[i];
			f = Feature2D{};
			f.x = 10.5f + i;
			f.y = 20.25f;
			f.scale = 2.0f + i;
			f.angle = 0.5f * i;
			f.ori[0][0] = f.ori[1][1] = 1.0f;
			f.eigs[0] = 3.0f;
			f.eigs[1] = i ? -2.0f : 1.0f;
			for (int j = 0; j < 144; j++)
				(&f.data[0][0])[j] = (float)((j * 7 + i) % 64);
		}
		std::string strDir = dir(strRoot, "feature2d");
		msFeature2DVectorOutput(vec2, (strDir + "two.f2d").c_str());
		vec2.resize(1);
		msFeature2DVectorOutput(vec2, (strDir + "one.f2d").c_str());
	}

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
	fputs("\n--8<--\n1\n0\n--8<--\n34.5\n61\n--8<--\n1.25\n0.9\n--8<--\n0\n1\n", out);
	fclose(out);

	// Classifier files: scores of both labels (one not a number), and a
	// trained geometry classifier with its samples.
	{
		ClassificationEvaluation ce;
		const float pfScores[5] = {-1.5f, 0.25f, 2.0f, 3.5f, NAN};
		for (int i = 0; i < 5; i++)
			ce.AddLabelScore(i % 2, pfScores[i], i);
		FILE *fp = fopen((dir(strRoot, "classification_evaluation") + "scores.txt").c_str(), "wt");
		ce.WriteToFile(fp);
		fclose(fp);

		ClassifyGeometrySXYZ g;
		const float pfS[5] = {1.0f, 2.5f, 2.5f, 4.0f, 7.25f};
		for (int i = 0; i < 5; i++)
			g.AddSample(i >= 2, pfS[i], 10.0f + i, 20.0f, -3.5f);
		g.ComputeOptimalClassificationThreshold(0);
		g.WriteToFile((dir(strRoot, "classify_geometry") + "samples.txt").c_str());
	}
	numericalSeeds(strRoot);
	// Volume file pairs as the volume_info target takes them (info file,
	// "--8<--" line, data file), and raw volumes.
	{
		std::string strInfoDir = dir(strRoot, "volume_info");
		std::string strRawDir = dir(strRoot, "volume_raw");
		std::string strLikelihoodDir = dir(strRoot, "likelihood_volume");
		auto volume = [](FEATUREIO &fio, int x, int y, int z, int f, int t) {
			fioZero(fio);
			fio.x = x, fio.y = y, fio.z = z, fio.iFeaturesPerVector = f, fio.t = t;
			fioAllocate(fio);
			const int n = x * y * z * f * t;
			for (int i = 0; i < n; i++)
				fio.pfVectors[i] = (float)((i % x) * (i % x)) + 0.25f * (float)((i / x) % 7);
			for (int i = 0; i < f; i++)
			{
				fio.pfMeans[i] = 1.5f * i;
				fio.pfVarrs[i] = 2.0f + i;
			}
		};
		// Written under the name the target gives the pair ("vol" for the
		// volume_info target, "lik_1_2_3" for the likelihood_volume target).
		auto pair = [&](const std::string &strDir, const char *pcName, const char *pcSeed, int x, int y, int z,
						int f, int t) {
			const std::string strTmp = strDir + pcName;
			FEATUREIO fio;
			volume(fio, x, y, z, f, t);
			fioWrite(fio, strTmp.c_str());
			fioDelete(fio);
			writeBytes(strDir + pcSeed, readBytes(strTmp + ".txt") + "\n--8<--\n" + readBytes(strTmp + ".img"));
			remove((strTmp + ".txt").c_str());
			remove((strTmp + ".img").c_str());
		};
		pair(strInfoDir, "vol", "small.vol", 3, 2, 2, 1, 1);
		pair(strInfoDir, "vol", "features-times.vol", 2, 2, 1, 3, 2);
		pair(strLikelihoodDir, "lik_1_2_3", "plane.vol", 6, 5, 1, 1, 1);
		pair(strLikelihoodDir, "lik_1_2_3", "volume.vol", 5, 4, 4, 1, 1);
		pair(strLikelihoodDir, "lik_1_2_3", "features.vol", 4, 4, 3, 2, 1);
		writeText(strInfoDir + "no-data-line.vol",
				  "  Features:\t1\nX: 9\nx:2\ny: 1\nz:\t1\nt: 1\nMeans: 4\nvariances: 5 6\n\n--8<--\n\x01\x02\x03\x04"
				  "\x05\x06\x07\x08");

		FEATUREIO fio;
		volume(fio, 64, 48, 8, 1, 1);
		write_data_file(fio, (strRawDir + "64x48x8.raw").c_str());
		fioDelete(fio);
		volume(fio, 10, 10, 10, 1, 1);
		write_data_file(fio, (strRawDir + "too-small.raw").c_str());
		fioDelete(fio);
	}
	return 0;
}
