#ifndef KEY_LIBRARY_AGREEMENT_H
#define KEY_LIBRARY_AGREEMENT_H

// What it is for the NIfTI bridge to read a volume as the NIfTI library's
// own reader (nifti_image_read) reads it: the same image, or a refusal for
// one of the reasons the bridge documents. Shared by the suite's table of
// layouts (test_nifti.cpp) and the fuzz target that reads the same bytes
// both ways (fuzz/fuzz_nifti_library.cpp).

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include <nifti1_io.h>
#include <zlib.h>

#include "FeatureIOnifti.h"

namespace agreement
{

// The volume as nifti_image_read(name, 1) reads it, in its two steps: the
// header, then the data. That read, where a text header's data does not
// load, frees the image but not the file names it holds; the two steps
// free it whole.
inline nifti_image *libraryReads(const char *pcName)
{
	nifti_image *nim = nifti_image_read(pcName, 0);
	if (nim && nifti_image_load(nim) < 0)
	{
		nifti_image_free(nim);
		return nullptr;
	}
	return nim;
}

// How the bridge's image and the library's differ, in words; empty where
// they agree: the sizes, the voxel count, the data offset, the file type,
// the voxel sizes and matrices, the extension list (sizes, codes and bytes;
// the library's count where it holds no list is none) and every voxel, the
// library's turned into floats (in place) as the bridge turns them.
inline std::string differences(nifti_image *bridge, nifti_image *library)
{
	std::string d;
	auto differ = [&](bool bDiffer, const char *pcWhat) {
		if (bDiffer)
			d += std::string(pcWhat) + " ";
	};
	differ(memcmp(bridge->dim, library->dim, sizeof(bridge->dim)) != 0, "dim");
	differ(bridge->nx != library->nx || bridge->ny != library->ny || bridge->nz != library->nz ||
			   bridge->nt != library->nt || bridge->nu != library->nu || bridge->nv != library->nv ||
			   bridge->nw != library->nw,
		   "sizes");
	differ(bridge->nvox != library->nvox, "nvox");
	differ(bridge->iname_offset != library->iname_offset, "offset");
	differ(bridge->nifti_type != library->nifti_type, "type");
	differ(memcmp(bridge->pixdim, library->pixdim, sizeof(bridge->pixdim)) != 0, "pixdim");
	differ(memcmp(&bridge->qto_xyz, &library->qto_xyz, sizeof(mat44)) != 0 ||
			   memcmp(&bridge->sto_xyz, &library->sto_xyz, sizeof(mat44)) != 0,
		   "matrices");
	const int iLibraryExtensions = library->ext_list ? library->num_ext : 0;
	differ(bridge->num_ext != iLibraryExtensions || (bridge->num_ext > 0) != (bridge->ext_list != nullptr), "extensions");
	for (int e = 0; d.empty() && e < bridge->num_ext; e++)
	{
		const nifti1_extension &a = bridge->ext_list[e], &b = library->ext_list[e];
		differ(a.esize != b.esize || a.ecode != b.ecode || memcmp(a.edata, b.edata, (size_t)a.esize - 8) != 0,
			   "extension");
	}
	if (!d.empty())
		return d;
	differ(reg_changeDatatype<float>(library) != 1, "conversion");
	differ(!bridge->data || memcmp(bridge->data, library->data, library->nvox * sizeof(float)) != 0, "voxels");
	return d;
}

// A file's first bytes, as many as a text header may have, inflated where
// it is compressed; its size on disk into llSize (-1: none there).
inline std::string firstBytes(const std::string &name, long long &llSize)
{
	struct stat st;
	llSize = stat(name.c_str(), &st) == 0 ? (long long)st.st_size : -1;
	std::string bytes(65530, '\0');
	gzFile gz = gzopen(name.c_str(), "rb");
	const int iRead = gz ? gzread(gz, &bytes[0], (unsigned)bytes.size()) : 0;
	if (gz)
		gzclose(gz);
	bytes.resize(iRead > 0 ? (size_t)iRead : 0);
	return bytes;
}

// Whether the bridge's refusal iResult of the volume named strName, which
// the library reads (library), is one the bridge documents, as the
// header's bytes say: a voxel type the conversion cannot take; sizes the
// volume type cannot hold (a binary header's sizes past its dim[0] that
// are 0 being 1, as the library counts them); a data offset inside a single
// file's 352 bytes, or one the library's int does not hold as 0 or more; a
// NIfTI-2 header; a text header's escape past a byte or number past its
// field, whose data would take its own text, or that names a data file
// the library reads under another name; a pair's header whose image file
// is another volume's single file.
inline bool documentedRefusal(int iResult, const nifti_image *library, const std::string &strName)
{
	long long llSize;
	std::string header = firstBytes(strName, llSize);
	const bool bText = header.compare(0, 12, "<nifti_image") == 0;
	if (!bText && library->fname)
		header = firstBytes(library->fname, llSize);
	float fOffset = 0;
	if (!bText && header.size() >= 112)
	{
		memcpy(&fOffset, &header[108], sizeof(fOffset));
		if (library->byteorder != nifti_short_order())
			nifti_swap_4bytes(1, &fOffset);
	}
	const bool bOneFile = !bText && library->fname && library->iname && strcmp(library->fname, library->iname) == 0;
	switch (iResult)
	{
	case FIO_NIFTI_UNSUPPORTED_TYPE:
		for (int iType : {NIFTI_TYPE_UINT8, NIFTI_TYPE_INT8, NIFTI_TYPE_INT16, NIFTI_TYPE_UINT16, NIFTI_TYPE_INT32,
						  NIFTI_TYPE_UINT32, NIFTI_TYPE_FLOAT32, NIFTI_TYPE_FLOAT64})
			if (library->datatype == iType)
				return false;
		return true;
	case FIO_NIFTI_BAD_GEOMETRY:
	{
		auto size = [&](int i) { return !bText && i > library->dim[0] && library->dim[i] == 0 ? 1 : library->dim[i]; };
		return size(1) <= 0 || size(2) <= 0 || size(3) <= 0 ||
			   (bText && (library->nt <= 0 || library->nu <= 0 || library->nv <= 0 || library->nw <= 0)) ||
			   (double)size(1) * size(2) * size(3) * (library->nt > 0 ? library->nt : 1) > 2147483647.0;
	}
	case FIO_NIFTI_OFFSET_IN_HEADER:
		return bOneFile && (int)fOffset < 352;
	case FIO_NIFTI_BEYOND_LIBRARY:
		return !bText && !(fOffset > -1.0f && fOffset < 2147483648.0f);
	case FIO_NIFTI_TEXT_DATA_ELSEWHERE:
	{
		if (!bText || !library->iname)
			return false;
		std::unique_ptr<char, void (*)(void *)> pRead(nifti_findimgname(library->iname, NIFTI_FTYPE_ASCII), free);
		return pRead && strcmp(pRead.get(), library->iname) != 0;
	}
	case FIO_NIFTI_NIFTI2:
	{
		int iSize = 0;
		if (header.size() < 8)
			return false;
		memcpy(&iSize, header.data(), sizeof(iSize));
		if (iSize != 540)
			nifti_swap_4bytes(1, &iSize);
		return iSize == 540 &&
			   (header.compare(4, 4, std::string("n+2", 4)) == 0 || header.compare(4, 4, std::string("ni2", 4)) == 0);
	}
	case FIO_NIFTI_CHARACTER_ESCAPE:
	case FIO_NIFTI_TEXT_NUMBER:
		return bText;
	case FIO_NIFTI_DATA_CUT:
	{
		if (!bText || !library->iname || strName != library->iname)
			return false;
		int iTextBytes = 0;
		nifti_image_free(nifti_image_from_ascii(header.c_str(), &iTextBytes));
		return llSize - (long long)(library->nvox * (size_t)library->nbyper) < iTextBytes;
	}
	case FIO_NIFTI_NO_DATA:
	{
		// A pair's header without its image file under any of its names.
		if (bText || bOneFile || !library->iname)
			return false;
		std::unique_ptr<char, void (*)(void *)> pBase(nifti_makebasename(library->iname), free);
		struct stat st;
		for (const char *pc : {".img", ".img.gz", ".IMG", ".IMG.GZ"})
			if (stat((std::string(pBase.get()) + pc).c_str(), &st) == 0)
				return false;
		return true;
	}
	default:
		return false;
	}
}

} // namespace agreement

#endif
