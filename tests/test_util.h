#ifndef KEY_TEST_UTIL_H
#define KEY_TEST_UTIL_H

// Helpers shared by the tests: a private temporary folder per test, running
// the real programs (program_run.h), small file utilities, an owned volume
// and NIfTI files written with the NIfTI library itself.

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nifti1_io.h>

#include "FeatureIO.h"
#include "MultiScale.h"
#include "PpImage.h"
#include "program_run.h"
#include "quiet_stdout.h"

namespace keytest
{

// Creates a fresh folder, makes it the current directory, and removes it
// (with everything the programs wrote) on destruction.
class TempDir
{
  public:
	TempDir()
	{
		char buf[] = "/tmp/keytest.XXXXXX";
		const char *p = mkdtemp(buf);
		m_path = p ? p : "/tmp";
		char cwd[4096];
		m_old = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
		if (chdir(m_path.c_str()) != 0)
			m_path.clear();
	}
	~TempDir()
	{
		if (chdir(m_old.c_str()) != 0)
		{
		}
		if (!m_path.empty() && m_path != "/tmp")
		{
			std::string cmd = "rm -rf '" + m_path + "'";
			if (system(cmd.c_str()) != 0)
			{
			}
		}
	}
	const std::string &path() const { return m_path; }
	std::string file(const std::string &name) const { return m_path + "/" + name; }

  private:
	std::string m_path;
	std::string m_old;
};

inline std::string shellQuote(const std::string &s)
{
	std::string r = "'";
	for (char c : s)
	{
		if (c == '\'')
			r += "'\\''";
		else
			r += c;
	}
	return r + "'";
}

inline bool fileExists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

inline void writeFile(const std::string &path, const std::string &content)
{
	std::ofstream out(path, std::ios::binary);
	out << content;
}

// The names of the files in the current directory (hidden ones aside).
inline std::set<std::string> filesHere()
{
	std::set<std::string> names;
	std::error_code ec;
	for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(".", ec))
	{
		const std::string name = e.path().filename().string();
		if (!name.empty() && name[0] != '.')
			names.insert(name);
	}
	return names;
}

// The names a format with one int gives for iFirst .. iLast.
inline std::set<std::string> numbered(const char *pcFormat, int iFirst, int iLast)
{
	std::set<std::string> names;
	for (int i = iFirst; i <= iLast; i++)
	{
		char pc[256];
		snprintf(pc, sizeof(pc), pcFormat, i);
		names.insert(pc);
	}
	return names;
}

inline std::set<std::string> unite(std::initializer_list<std::set<std::string>> parts)
{
	std::set<std::string> all;
	for (const std::set<std::string> &p : parts)
		all.insert(p.begin(), p.end());
	return all;
}

// Real scans installed by the set-up script.
inline const char *ch2Path() { return "/usr/share/mricron/templates/ch2.nii.gz"; }

// Fails the test where the text got is not want: at each of the first
// nShown lines that differ, by its number, and where got goes on past
// want's end; a transcript's differences shown without printing megabytes.
inline void expectSameLines(const std::string &got, const std::string &want, const std::string &gotLabel,
							const std::string &wantLabel, int nShown = 5)
{
	if (got == want)
		return;
	std::istringstream g(got), w(want);
	int iLine = 0, nDiffering = 0;
	for (std::string lg, lw; nDiffering < nShown && std::getline(w, lw);)
	{
		iLine++;
		if (!std::getline(g, lg))
			lg = "(the text ends)";
		if (lg != lw)
			nDiffering++, ADD_FAILURE() << "line " << iLine << ":\n" << gotLabel << ": " << lg.substr(0, 300) << "\n"
										<< wantLabel << ": " << lw.substr(0, 300);
	}
	std::string rest;
	if (nDiffering == 0 && std::getline(g, rest))
		ADD_FAILURE() << gotLabel << " goes on past the end of " << wantLabel << ": " << rest.substr(0, 300);
	ADD_FAILURE() << "the text of " << gotLabel << " is not that of " << wantLabel;
}

// A volume owned by the test: X x Y x Z voxels of F features over T time
// points, every element set to fValue. Sizes with a zero give an empty
// volume that owns no data (for calls that must refuse one).
class Volume
{
  public:
	FEATUREIO f;

	Volume(int x, int y, int z, int iFeatures = 1, int iTimes = 1, float fValue = 0.0f)
	{
		fioZero(f);
		f.x = x;
		f.y = y;
		f.z = z;
		f.t = iTimes;
		f.iFeaturesPerVector = iFeatures;
		if (fioElementCount64(f) > 0)
		{
			EXPECT_EQ(fioAllocate(f), 1);
			fill(fValue);
		}
	}
	~Volume() { fioDelete(f); }
	Volume(const Volume &) = delete;
	Volume &operator=(const Volume &) = delete;
	// Moving hands the data over, so helpers can return a built volume.
	Volume(Volume &&o) noexcept : f(o.f)
	{
		o.f.pfVectors = o.f.pfMeans = o.f.pfVarrs = 0;
	}
	Volume &operator=(Volume &&) = delete;

	// Elements of all time points.
	size_t size() const
	{
		return f.pfVectors ? (size_t)f.x * f.y * f.z * f.t * f.iFeaturesPerVector : 0;
	}
	float *data() { return f.pfVectors; }
	// Feature iF of voxel (x, y, z) of the first time point.
	float &at(int x, int y, int z, int iF = 0)
	{
		return f.pfVectors[iF + (size_t)f.iFeaturesPerVector * (x + (size_t)f.x * (y + (size_t)f.y * z))];
	}
	void fill(float fValue)
	{
		for (size_t i = 0; i < size(); i++)
			f.pfVectors[i] = fValue;
	}
};

// A feature record of zeros (patch included for a Feature3D) but for its
// position and scale.
template <class F = Feature3DInfo> F featureAt(float x, float y, float z, float scale)
{
	F f;
	f.ZeroData();
	f.x = x;
	f.y = y;
	f.z = z;
	f.scale = scale;
	return f;
}

// The distinct widths a vector-width switch settles on for the requested
// ones (it returns the width then in use); the widest is set again after.
inline std::vector<int> widthsInUse(int (*pfSetWidth)(int), std::initializer_list<int> requests)
{
	std::vector<int> v;
	for (int w : requests)
	{
		const int iUsed = pfSetWidth(w);
		if (std::find(v.begin(), v.end(), iUsed) == v.end())
			v.push_back(iUsed);
	}
	pfSetWidth(0);
	return v;
}

// Sets every sample of a feature's 11 x 11 x 11 patch from its position.
typedef std::function<float(int x, int y, int z)> PatchFunction;

inline void fillPatch(Feature3D &f, const PatchFunction &fn)
{
	for (int z = 0; z < 11; z++)
		for (int y = 0; y < 11; y++)
			for (int x = 0; x < 11; x++)
				f.patch[z][y][x] = fn(x, y, z);
}

// Writes a volume of voxel type datatype (T being its C type) with voxel
// sizes dx, dy, dz and the matching scaling qform; nt > 1 makes it 4-D.
template <class T>
void writeNifti(const std::string &name, int datatype, int nx, int ny, int nz, const T *values, float dx = 1,
				float dy = 1, float dz = 1, int nt = 1)
{
	int dims[8] = {nt > 1 ? 4 : 3, nx, ny, nz, nt, 1, 1, 1};
	nifti_image *nim = nifti_make_new_nim(dims, datatype, 1);
	ASSERT_NE(nim, nullptr);
	ASSERT_EQ((size_t)nim->nbyper, sizeof(T));
	memcpy(nim->data, values, nim->nvox * sizeof(T));
	nim->dx = nim->pixdim[1] = dx;
	nim->dy = nim->pixdim[2] = dy;
	nim->dz = nim->pixdim[3] = dz;
	nim->qform_code = 1;
	nim->qto_xyz = nifti_quatern_to_mat44(0, 0, 0, 0, 0, 0, dx, dy, dz, 1);
	nim->qto_ijk = nifti_mat44_inverse(nim->qto_xyz);
	ASSERT_EQ(nifti_set_filenames(nim, name.c_str(), 0, 1), 0);
	nifti_image_write(nim);
	nifti_image_free(nim);
}

// Pearson correlation of a[i] and b[i] over the indices i < n that keep(i)
// accepts.
template <class Keep> double correlation(const float *a, const float *b, size_t n, Keep keep)
{
	double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, m = 0;
	for (size_t i = 0; i < n; i++)
	{
		if (!keep(i))
			continue;
		double x = a[i], y = b[i];
		sa += x;
		sb += y;
		saa += x * x;
		sbb += y * y;
		sab += x * y;
		m++;
	}
	double cov = sab / m - (sa / m) * (sb / m);
	return cov / sqrt((saa / m - (sa / m) * (sa / m)) * (sbb / m - (sb / m) * (sb / m)));
}

// A file of llLength bytes that begins with head and holds nothing else: a
// sparse file, which takes no disk however long it is.
inline void sparseFile(const std::string &name, const std::string &head, long long llLength)
{
	FILE *fp = fopen(name.c_str(), "wb");
	ASSERT_NE(fp, nullptr) << name;
	const bool bWritten = fwrite(head.data(), 1, head.size(), fp) == head.size();
	fclose(fp);
	ASSERT_TRUE(bWritten) << name;
	ASSERT_EQ(truncate(name.c_str(), (off_t)llLength), 0) << name;
}

// The header of a single-file NIfTI-1 volume of these dimensions (as many as
// given) and voxel type, for voxel data that follows at iOffset.
inline std::string niftiHeader(const std::vector<int> &dims, int datatype, long long iOffset = 352)
{
	int piDims[8] = {(int)dims.size(), 1, 1, 1, 1, 1, 1, 1};
	for (size_t i = 0; i < dims.size() && i < 7; i++)
		piDims[i + 1] = dims[i];
	nifti_image *nim = nifti_make_new_nim(piDims, datatype, 0);
	EXPECT_NE(nim, nullptr);
	if (!nim)
		return std::string();
	nim->nifti_type = NIFTI_FTYPE_NIFTI1_1;
	nifti_1_header hdr = nifti_convert_nim2nhdr(nim);
	nifti_image_free(nim);
	hdr.vox_offset = (float)iOffset;
	return std::string((const char *)&hdr, sizeof(hdr)) + std::string(4, '\0');
}


// A text header (.nia) for a 3-D volume of these sizes and voxel type whose
// data is in the file it names, with the lines given (each "  key =
// 'value'\n") after its own.
inline std::string textHeader(const std::string &data, int nx, int ny, int nz, int iDatatype,
							  const std::string &lines = "")
{
	return "<nifti_image\n  image_filename = '" + data + "'\n  nifti_type = 'NIFTI-1A'\n  ndim = '3'\n  nx = '" +
		   std::to_string(nx) + "'\n  ny = '" + std::to_string(ny) + "'\n  nz = '" + std::to_string(nz) +
		   "'\n  dx = '1'\n  dy = '1'\n  dz = '1'\n  datatype = '" + std::to_string(iDatatype) + "'\n" + lines +
		   "/>\n";
}

// A text header of a 16 x 16 x 16 uint8 volume that names its own file,
// with the lines given, and its voxels after the text, where the library
// finds them: at the file's end.
inline std::string textHeaderVolume(const std::string &name, const std::string &lines)
{
	std::string s = textHeader(name, 16, 16, 16, NIFTI_TYPE_UINT8, lines);
	for (int i = 0; i < 16 * 16 * 16; i++)
		s += (char)(i % 251);
	return s;
}

// The column-title line of the text feature file, 152 bytes with its newline.
inline const char *const kFeatureTitle =
	"Scale-space location[x y z scale] orientation[o11 o12 o13 o21 o22 o23 o31 o32 o32] "
	"2nd moment eigenvalues[e1 e2 e3] info flag[i1] descriptor[d1 .. d64]\n";

// A PNM picture read back from a file.
struct Picture
{
	PpImage img;
	bool ok;
	explicit Picture(const std::string &strName) : ok(img.InitFromStream(strName.c_str()) == 1) {}
	int grey(int r, int c) const { return img.ImageRow(r)[c]; }
	// A colour pixel as one number 0xRRGGBB.
	int rgb(int r, int c) const
	{
		const unsigned char *p = img.ImageRow(r) + 3 * c;
		return (p[0] << 16) | (p[1] << 8) | p[2];
	}
};

} // namespace keytest

#endif
