// The NIfTI bridge's writer (fioWriteNifti): a volume's files written
// beside their names through the library's stream layer, every step
// checked, and put in place together once both are whole.

#include "FeatureIOnifti.h"
#include "FileStreams.h"
#include "MemoryGuard.h"
#include "platform/ZnzSeek.h"

#include <ctype.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

using fionifti::mixedCaseExtension;
using fionifti::quietLibrary;
using fionifti::streamOver;

namespace
{

// The files the library gives a volume of this name, its extensions counted
// as the library counts them (".nii", ".hdr", ".img", with ".gz" for a
// compressed file, all in lower or all in upper case): one NIfTI-1 file for a
// ".nii" name, since a header-plus-image pair cannot live in one such file;
// otherwise an ANALYZE-7.5 header and image named as the library pairs them
// (either "x.hdr" or "x.img" named gives both).
struct VolumeNames
{
	int iType = NIFTI_FTYPE_ANALYZE;
	std::string strHeader, strImage; // the same name for one file
};

// The name in a string, released with free() as the library allocates it.
bool takeName(char *pc, std::string &str)
{
	std::unique_ptr<char, void (*)(void *)> pName(pc, free);
	if (!pName)
		return false;
	str = pName.get();
	return true;
}

// False for a name the library does not write (no name before the
// extension), whose two files the library would give one name (".nia"), or
// with no extension the library knows: it would write a pair that no reader
// finds again ("o8" and "o8.img"; "o.gz", a compressed header beside a plain
// "o.gz.img").
bool volumeNames(const char *pcName, VolumeNames &names)
{
	// An extension in mixed case is none for the library (which says so).
	if (!pcName || mixedCaseExtension(pcName) || !nifti_validfilename(pcName))
		return false;
	const char *pcExtension = nifti_find_file_extension(pcName);
	if (!pcExtension)
		return false;
	std::string strExtension = pcExtension;
	for (char &c : strExtension)
		c = (char)tolower((unsigned char)c);
	if (strExtension == ".nii" || strExtension == ".nii.gz")
	{
		names.iType = NIFTI_FTYPE_NIFTI1_1;
		names.strHeader = names.strImage = pcName;
		return true;
	}
	names.iType = NIFTI_FTYPE_ANALYZE;
	if (strExtension == ".img" || strExtension == ".img.gz")
	{
		names.strImage = pcName;
		if (!takeName(nifti_makehdrname(pcName, NIFTI_FTYPE_ANALYZE, 0, 0), names.strHeader))
			return false;
	}
	else
	{
		names.strHeader = pcName;
		if (!takeName(nifti_makeimgname(pcName, NIFTI_FTYPE_ANALYZE, 0, 0), names.strImage))
			return false;
	}
	return names.strHeader != names.strImage;
}

char *dupString(const std::string &s)
{
	char *p = static_cast<char *>(malloc(s.size() + 1));
	if (!p)
		memguard::raise();
	memcpy(p, s.c_str(), s.size() + 1);
	return p;
}

// One file of a volume: the library's stream layer over an output file (its
// temporary keeps the name's extension), kept by the caller so that every
// step of the write can be checked. A step that fails gives the file up at
// once, so that the file noted as failed is the one it was writing.
class VolumeFile
{
  public:
	~VolumeFile() { drop(); }
	// False (noted) when no file or no stream could be had for it.
	bool open(const std::string &strName)
	{
		const char *pcExtension = nifti_find_file_extension(strName.c_str());
		if (!m_out.openDescriptor(strName.c_str(), pcExtension ? pcExtension : ""))
			return false;
		// The stream has a descriptor of its own, which it closes: a
		// compressed stream's last bytes arrive as it closes it, and the
		// file is seen whole after that through the output's.
		m_fp = streamOver(dup(m_out.descriptor()), nifti_is_gzfile(strName.c_str()), "wb");
		if (m_fp)
			return true;
		m_out.discard();
		return false;
	}
	znzFile stream() const { return m_fp; }
	// Closes the stream and finishes the file: true when every write reached
	// it and the stream's flush and close succeeded, a compressed stream with
	// no error noted on the way (a write that was lost while space came back
	// later is one), a plain file holding exactly llBytes.
	bool finish(long long llBytes)
	{
		if (!m_fp)
			return false;
		bool bOk;
		if (m_fp->withz)
		{
			int iError = Z_OK;
			gzerror(m_fp->zfptr, &iError);
			bOk = iError == Z_OK;
		}
		else
		{
			struct stat st;
			bOk = fflush(m_fp->nzfptr) == 0 && !ferror(m_fp->nzfptr) && fstat(fileno(m_fp->nzfptr), &st) == 0 &&
				  (!S_ISREG(st.st_mode) || st.st_size == llBytes);
			if (!bOk)
				__fpurge(m_fp->nzfptr);
		}
		bOk = znzclose(m_fp) == 0 && bOk;
		m_fp = 0;
		if (bOk)
			return m_out.finish();
		m_out.discard();
		return false;
	}
	filestreams::OutputFile &output() { return m_out; }
	// Closes the stream unchecked and gives the file up.
	void drop()
	{
		if (m_fp)
		{
			if (!m_fp->withz)
				__fpurge(m_fp->nzfptr);
			znzclose(m_fp);
			m_fp = 0;
		}
		m_out.discard();
	}

  private:
	filestreams::OutputFile m_out;
	znzFile m_fp = 0;
};

// Writes iBytes bytes to the stream: false when not all went.
bool writeBytes(znzFile fp, const void *p, size_t iBytes) { return iBytes == 0 || znzwrite(p, 1, iBytes, fp) == iBytes; }

// A single file's extensions after its header, as the library writes them
// (its default of writing the four-byte extender when there are none, which
// the programs keep): the extender, whose first byte says whether any
// follow, then each one's size, code and data. A list the library finds
// invalid is written, and noted in the image, as none.
bool writeExtensions(znzFile fp, nifti_image *image)
{
	if (!valid_nifti_extensions(image))
		image->num_ext = 0;
	const char extender[4] = {(char)(image->num_ext > 0 ? 1 : 0), 0, 0, 0};
	if (!writeBytes(fp, extender, sizeof(extender)))
		return false;
	for (int c = 0; c < image->num_ext; c++)
	{
		const nifti1_extension &ext = image->ext_list[c];
		if (!writeBytes(fp, &ext.esize, sizeof(ext.esize)) || !writeBytes(fp, &ext.ecode, sizeof(ext.ecode)) ||
			!writeBytes(fp, ext.edata, (size_t)ext.esize - 8))
			return false;
	}
	return true;
}

} // namespace

bool fionifti::volumeFileNames(const char *pcName, std::string &strHeader, std::string &strImage)
{
	VolumeNames names;
	if (!volumeNames(pcName, names))
		return false;
	strHeader = names.strHeader;
	strImage = names.strImage;
	return true;
}

int fioWriteNifti(FEATUREIO &, nifti_image *pImage, const char *pcFileName)
{
	memguard::Mark mark;
	quietLibrary();
	VolumeNames names;
	if (!pImage->data)
		return -1;
	if (!volumeNames(pcFileName, names))
	{
		if (mark.ranShort())
			memguard::raise();
		printf("Error: a volume is written to a name ending in .nii, .nii.gz, .hdr, .img, .hdr.gz or .img.gz "
			   "(or the same in capitals): %s\n",
			   pcFileName);
		return -1;
	}
	const bool bPair = names.iType != NIFTI_FTYPE_NIFTI1_1;
	// A failure is noted by the file of the pair it met.
	for (const std::string *pName : {&names.strImage, &names.strHeader})
		// Only regular files are ever written over: a device, a directory
		// or anything else at an output name is refused and left alone.
		if (!filestreams::replacesRegularFile(pName->c_str()))
		{
			filestreams::noteFailedOutput(pName->c_str());
			return -1;
		}

	// The names live in the image itself (released with it by the library),
	// so nothing points at storage that is gone once this call returns. Both
	// copies are made before the old names go, so that memory running short
	// leaves the image as it was.
	std::unique_ptr<char, void (*)(void *)> pFname(dupString(names.strHeader), free);
	char *pcIname = dupString(names.strImage);
	free(pImage->fname);
	free(pImage->iname);
	pImage->fname = pFname.release();
	pImage->iname = pcIname;
	pImage->nifti_type = names.iType;

	// Both files are written beside their names and put in place together
	// only once both are whole, so that a reader never takes a cut or
	// half-new volume for one. The library reports write
	// failures on standard error only, and does not check how a stream was
	// closed: every step is checked here, and the file of a step that fails
	// is given up (and noted) at once.
	VolumeFile image, header;
	bool bOk = image.open(names.strImage) && (!bPair || header.open(names.strHeader));
	if (bOk)
	{
		// What the library writes: for a pair the header alone, and the
		// voxels from the image file's start; for one file the header, its
		// extensions and the voxels at the offset after them. Written here,
		// since the library reports a write that failed on standard error.
		nifti_set_iname_offset(pImage);
		const nifti_1_header hdr = nifti_convert_nim2nhdr(pImage);
		VolumeFile &head = bPair ? header : image;
		if (!writeBytes(head.stream(), &hdr, sizeof(hdr)) || (!bPair && !writeExtensions(image.stream(), pImage)))
		{
			head.drop();
			bOk = false;
		}
		else if ((!bPair && !znzSeekFromStart(image.stream(), pImage->iname_offset)) ||
				 !writeBytes(image.stream(), pImage->data, (size_t)pImage->nbyper * pImage->nvox))
		{
			image.drop();
			bOk = false;
		}
		else
			// As the library marks the image it wrote.
			pImage->byteorder = nifti_short_order();
	}
	const long long llImage = (long long)pImage->iname_offset + (long long)pImage->nvox * pImage->nbyper;
	bOk = bOk && image.finish(llImage) && (!bPair || header.finish((long long)sizeof(nifti_1_header)));
	const bool bShort = mark.ranShort();
	// A set's failed file is noted by commitSet.
	if (bOk && !bShort &&
		(bPair ? filestreams::commitSet({&image.output(), &header.output()}) : image.output().commit()))
		return 0;
	// Memory that ran short in the library's own allocations: the volume is
	// not written.
	if (bShort)
		filestreams::noteFailedOutput(pcFileName);
	image.drop();
	header.drop();
	if (bShort)
		memguard::raise();
	return -1;
}
