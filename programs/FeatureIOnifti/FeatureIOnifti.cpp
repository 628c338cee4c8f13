// The NIfTI bridge's readers (fioReadNifti) and the voxel conversion: each
// read opens the volume's files, follows their layout
// (FeatureIOniftiLayout.cpp) and reads the voxels. Its writer is
// FeatureIOniftiWrite.cpp.

#include "FeatureIOnifti.h"
#include "FileStreams.h"
#include "MemoryGuard.h"
#include "platform/Platform.h"
#include "platform/ZnzSeek.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

template <class T, class DTYPE> int reg_changeDatatype1(nifti_image *image)
{
	const size_t n = image->nvox;
	DTYPE *pOld = static_cast<DTYPE *>(image->data);
	// The library releases voxel arrays with free(): allocate them the same way.
	T *pNew = static_cast<T *>(calloc(n > 0 ? n : 1, sizeof(T)));
	if (!pNew)
		return 0;
	for (size_t i = 0; i < n; i++)
		pNew[i] = (T)pOld[i];
	free(image->data);
	image->data = pNew;
	image->datatype = NIFTI_TYPE_FLOAT32;
	image->nbyper = sizeof(T);
	return 1;
}

namespace
{
// Calls fn with a null pointer of the C type of the voxels, for the voxel
// types that convert to float; false for any other.
template <class FN> bool withVoxelType(int iDatatype, FN fn)
{
	switch (iDatatype)
	{
	case NIFTI_TYPE_UINT8:
		fn((unsigned char *)0);
		break;
	case NIFTI_TYPE_INT16:
		fn((short *)0);
		break;
	case NIFTI_TYPE_INT32:
		fn((int *)0);
		break;
	case NIFTI_TYPE_FLOAT32:
		fn((float *)0);
		break;
	case NIFTI_TYPE_FLOAT64:
		fn((double *)0);
		break;
	case NIFTI_TYPE_INT8:
		fn((signed char *)0);
		break;
	case NIFTI_TYPE_UINT16:
		fn((unsigned short *)0);
		break;
	case NIFTI_TYPE_UINT32:
		fn((unsigned int *)0);
		break;
	default:
		return false;
	}
	return true;
}
} // namespace

template <class T> int reg_changeDatatype(nifti_image *image)
{
	int iConverted = 0;
	if (withVoxelType(image->datatype, [&](auto *pType) {
			iConverted = reg_changeDatatype1<T, std::remove_pointer_t<decltype(pType)>>(image);
		}))
		return iConverted ? 1 : -1;
	printf("err\treg_changeDatatype\tThe initial image data type is not supported");
	return 0;
}

template int reg_changeDatatype<float>(nifti_image *);

namespace fionifti
{

// The library's messages on standard error are its debug output, but for
// the few that it prints at any level, which the checks below keep it from
// meeting: at level 0, a run hears about a volume from the program alone.
// Only a small allocation of the library's own that fails (its image
// record, a name) is still said by it (no check can foresee one), before
// the program's insufficient memory; an extension's, the largest it would
// make, is the bridge's own.
void quietLibrary() { nifti_set_debug_level(0); }

// Whether the library takes the name's extension for one of its own written
// in mixed case (".Nii", ".NII.gz"), which it refuses, saying so on
// standard error each time it looks at the name: for it such a name has no
// extension. Its test, extension for extension.
bool mixedCaseExtension(const char *pcName)
{
	const size_t n = strlen(pcName);
	// 1 in mixed case, 0 not, -1 none of the extensions.
	auto caseOf = [&](size_t iLength, std::initializer_list<const char *> extensions) {
		if (n < iLength)
			return -1;
		const char *pcExtension = pcName + n - iLength;
		for (const char *pc : extensions)
			if (strcasecmp(pcExtension, pc) == 0)
			{
				bool bLower = false, bUpper = false;
				for (const char *pcChar = pcExtension; *pcChar; pcChar++)
				{
					bLower = bLower || islower((unsigned char)*pcChar);
					bUpper = bUpper || isupper((unsigned char)*pcChar);
				}
				return bLower && bUpper ? 1 : 0;
			}
		return -1;
	};
	const int iPlain = caseOf(4, {".nii", ".hdr", ".img", ".nia"});
	if (iPlain >= 0)
		return iPlain == 1;
	return nifti_compiled_with_zlib() && caseOf(7, {".nii.gz", ".hdr.gz", ".img.gz"}) == 1;
}

// A stream of the library's layer over the descriptor, which it takes and
// closes (Debian's build of the layer has no call for it); null, the
// descriptor closed, when none can be had. The library frees a stream it
// closes itself.
znzFile streamOver(int fd, bool bCompressed, const char *pcMode)
{
	znzFile fp = fd < 0 ? 0 : static_cast<znzFile>(calloc(1, sizeof(struct znzptr)));
	if (fp)
	{
		fp->withz = bCompressed;
		if (bCompressed)
			fp->zfptr = gzdopen(fd, pcMode);
		else
			fp->nzfptr = fdopen(fd, pcMode);
		if (fp->zfptr || fp->nzfptr)
			return fp;
		free(fp);
	}
	if (fd >= 0)
		::close(fd);
	return 0;
}

} // namespace fionifti

namespace
{

using fionifti::mixedCaseExtension;
using fionifti::quietLibrary;
using fionifti::streamOver;

using filestreams::InputKind;

// What no volume is read from, though something stands at the name: a pipe
// (whose opening would wait for a writer), a socket or a device (which may
// wait as well, or read without end). Never opened for reading.
bool refusedKind(InputKind kind) { return kind == InputKind::kPipe || kind == InputKind::kSocket || kind == InputKind::kDevice; }

// One file of a volume, opened and judged by what was opened (openInput):
// what stands at the name, and for a regular file its descriptor and size.
// Every byte of the volume is read through the descriptor, so the file read
// is the file judged, whatever its name leads to by then.
class OpenedFile
{
  public:
	OpenedFile() = default;
	~OpenedFile() { close(); }
	OpenedFile(const OpenedFile &) = delete;
	OpenedFile &operator=(const OpenedFile &) = delete;

	// Opens what stands at the name in place of what was open: false when
	// nothing is there (or nothing that could be opened).
	bool open(const std::string &strName)
	{
		close();
		m_strName = strName;
		m_fd = filestreams::openInput(strName.c_str(), &m_kind);
		struct stat st;
		if (m_fd >= 0 && fstat(m_fd, &st) == 0)
			m_llSize = (long long)st.st_size;
		else if (m_fd >= 0)
			close();
		return m_kind != InputKind::kNone;
	}
	void close()
	{
		if (m_fd >= 0)
			::close(m_fd);
		m_fd = -1;
		m_kind = InputKind::kNone;
		m_llSize = -1;
	}
	const std::string &name() const { return m_strName; }
	InputKind kind() const { return m_kind; }
	bool regular() const { return m_fd >= 0; }
	long long size() const { return m_llSize; }
	bool compressed() const { return nifti_is_gzfile(m_strName.c_str()); }
	// Whether the two are one file, whatever names lead to them.
	bool sameAs(const OpenedFile &other) const
	{
		filestreams::FileIdentity a, b;
		return regular() && other.regular() && filestreams::identifyFile(m_fd, a) &&
			   filestreams::identifyFile(other.m_fd, b) && a == b;
	}
	// What the layout takes from the file; pHeader the header's file, for
	// the file of the voxels.
	fionifti::FileFacts facts(const OpenedFile *pHeader = nullptr) const
	{
		fionifti::FileFacts f;
		f.bRegular = regular();
		f.bCompressed = compressed();
		f.llSize = m_llSize;
		f.bSameFile = pHeader && sameAs(*pHeader);
		return f;
	}
	// A stream of the library's layer over the file from byte llFrom of its
	// content (inflated, for a compressed file), with a descriptor of its
	// own; null when none can be had. A plain file is positioned by the
	// system's own 64-bit offset, which the layer's seek may not hold.
	znzFile stream(long long llFrom) const
	{
		const bool bCompressed = compressed();
		const int fd = regular() && llFrom >= 0 ? dup(m_fd) : -1;
		if (fd >= 0 && lseek(fd, bCompressed ? 0 : (off_t)llFrom, SEEK_SET) < 0)
		{
			::close(fd);
			return 0;
		}
		znzFile fp = streamOver(fd, bCompressed, "rb");
		if (fp && bCompressed && llFrom > 0 && !znzSeekFromStart(fp, llFrom))
		{
			znzclose(fp);
			return 0;
		}
		return fp;
	}

  private:
	std::string m_strName;
	int m_fd = -1;
	InputKind m_kind = InputKind::kNone;
	long long m_llSize = -1;
};

// The library's search for the header of a volume of this name
// (nifti_findhdrname's): the name itself where it has an extension (a
// pair's image file ".img" only has its header looked for first), then the
// name with ".nii" and ".hdr", the first of them ".hdr" for an image file,
// each also with ".gz" where the library reads compressed files; in
// capitals for a name whose extension is. The library takes the first name
// that opens, and opening a pipe waits for a writer: here each name is
// opened as openInput opens it, and the search stops at the first thing
// there, which is in file: a regular file is the header file; a pipe, a
// socket or a device, or a folder (which the library's open takes for a
// file), are refused. False where the search found nothing.
bool searchNames(const char *pcName, OpenedFile &file)
{
	if (!nifti_validfilename(pcName))
		return false;
	std::unique_ptr<char, void (*)(void *)> pBase(nifti_makebasename(pcName), free);
	if (!pBase)
		return false;
	const char *pcExtension = nifti_find_file_extension(pcName);
	bool bHeaderFirst = false;
	if (pcExtension && file.open(pcName))
	{
		bHeaderFirst = strncmp(pcExtension, ".img", 4) == 0 || strncmp(pcExtension, ".IMG", 4) == 0;
		if (refusedKind(file.kind()) || !bHeaderFirst)
			return true;
	}
	const bool bCapitals = pcExtension && fionifti::inCapitals(pcExtension);
	const char *pcNii = bCapitals ? ".NII" : ".nii", *pcHdr = bCapitals ? ".HDR" : ".hdr";
	for (const char *pcTried : {bHeaderFirst ? pcHdr : pcNii, bHeaderFirst ? pcNii : pcHdr})
	{
		const std::string strName = std::string(pBase.get()) + pcTried;
		if (file.open(strName) || (nifti_compiled_with_zlib() && file.open(strName + (bCapitals ? ".GZ" : ".gz"))))
			return true;
	}
	file.close();
	return false;
}

// A volume being read: its files, each opened and judged once, its header,
// where it lies in them, and what a failure is about: the file (the header
// file found for the name, or the pair's image file or the text header's
// data file where that is what was refused, or the name itself where no
// volume is under it) and what stood there.
struct VolumeRead
{
	OpenedFile header;
	OpenedFile data; // a pair's image file or a text header's data file; none for a single file
	fionifti::Header head;
	fionifti::Layout layout;
	std::string strFile;
	InputKind refused = InputKind::kNone;

	nifti_image *image() const { return head.image.get(); }
	const OpenedFile &voxelFile() const { return layout.bDataFile ? data : header; }
	// The failure iResult, with the file opened that it is about.
	int refusedAt(const OpenedFile &file, int iResult)
	{
		strFile = file.name();
		refused = file.regular() ? InputKind::kNone : file.kind();
		return iResult;
	}
};

// Where the library finds no volume under a name: what stands at it is
// said for what it is, a folder, a pipe, a socket or a device, and a
// regular file is no volume of the library's names; a name with an
// extension of the library's (an image file without its header, ".img")
// or with nothing there is said no more than that. A name
// whose extension is one of the library's in mixed case is refused, not
// read as the extension says: the library takes it for a name without one
// and finds nothing under the names it makes of it, and the writer refuses
// such a name too, so a volume read under it would be one that the
// library, and every tool built on it, do not read.
int noVolumeAt(const char *pcName, bool bMixedCase, VolumeRead &v)
{
	OpenedFile named;
	if (!named.open(pcName))
		return FIO_NIFTI_UNREADABLE;
	if (!named.regular())
		return v.refusedAt(named, FIO_NIFTI_UNREADABLE);
	if (!bMixedCase && nifti_find_file_extension(pcName))
		return FIO_NIFTI_UNREADABLE;
	return v.refusedAt(named, bMixedCase ? FIO_NIFTI_MIXED_CASE : FIO_NIFTI_NOT_VOLUME_NAME);
}

// The header file the library reads for this name (it tries the other
// extensions too), opened. The failure where the search stopped short of
// one: nothing there, or what no volume is read from (a pipe, a socket, a
// device, a folder), never opened for reading.
int openHeaderFile(const char *pcFileName, VolumeRead &v)
{
	if (!pcFileName)
		return FIO_NIFTI_UNREADABLE;
	// The library would say on standard error that a name which is an
	// extension alone has no prefix.
	for (const char *pcExtension : {"", ".nii", ".hdr", ".img", ".nia", ".nii.gz", ".hdr.gz", ".img.gz"})
		if (strcasecmp(pcFileName, pcExtension) == 0)
			return FIO_NIFTI_UNREADABLE;
	quietLibrary();
	// For the library a name with an extension in mixed case has none: it
	// tries the name with ".nii", ".nii.gz", ".hdr" and ".hdr.gz" after it,
	// as it does for the name with ".nii" after it, whose own extension it
	// takes without a word.
	const bool bMixedCase = mixedCaseExtension(pcFileName);
	const std::string strSearched = bMixedCase ? std::string(pcFileName) + ".nii" : pcFileName;
	if (!searchNames(strSearched.c_str(), v.header))
		return noVolumeAt(pcFileName, bMixedCase, v);
	v.refusedAt(v.header, FIO_NIFTI_OK);
	// A folder opens for the library as a file that reads nothing (where
	// the system's open takes one; where it does not, as on Windows, a
	// folder ends the search all the same, so that a name leads to one
	// volume everywhere): the search ends there, and no volume is read.
	return v.header.regular() ? FIO_NIFTI_OK : FIO_NIFTI_UNREADABLE;
}

// The header, from the first bytes of its file: a binary header and the
// four after it, or a text header's first 64 kB (of a plain file; the
// library reads no compressed one).
int readHeaderFile(VolumeRead &v)
{
	znzFile fp = v.header.stream(0);
	if (!fp)
		return FIO_NIFTI_UNREADABLE;
	std::unique_ptr<znzptr, void (*)(znzptr *)> pClose(fp, [](znzptr *p) { znzclose(p); });
	std::string bytes(fionifti::BINARY_HEADER_BYTES, '\0');
	size_t iRead = znzread(&bytes[0], 1, bytes.size(), fp);
	// What reads as less (a damaged compressed stream) reads as -1.
	bytes.resize(iRead <= bytes.size() ? iRead : 0);
	const bool bCompressed = v.header.compressed();
	if (fionifti::beginsTextHeader(bytes.data(), bytes.size()) && !bCompressed)
	{
		bytes.assign((size_t)std::min(v.header.size(), fionifti::TEXT_HEADER_BYTES), '\0');
		if (znzrewind(fp) != 0 || znzread(&bytes[0], 1, bytes.size(), fp) != bytes.size())
			return FIO_NIFTI_HEADER_CUT;
	}
	v.head = fionifti::decodeHeader(bytes, bCompressed, v.header.name());
	return v.head.iResult;
}

// The file of the voxels, where it is not the header's: the first of the
// names it is looked for under where something stands. A pipe, a socket or
// a device there is never opened for reading; a folder, or nothing, holds
// no voxels.
int openDataFile(VolumeRead &v)
{
	for (const std::string &strName : fionifti::dataFileNames(v.head))
		if (v.data.open(strName))
			break;
	return refusedKind(v.data.kind()) ? v.refusedAt(v.data, FIO_NIFTI_UNREADABLE) : FIO_NIFTI_OK;
}

// The extensions between a header and its data, read from fp as the
// library's own reader (nifti_read_extensions) reads them, with its rules:
// up to llRemain bytes, after the four bytes that say whether any follow;
// each one a size (a multiple of 16, from 16 to what remains; for a text
// header at most TEXT_EXTENSION_BYTES) and a code in the image's byte order,
// then its data; the first that breaks a rule, or that the file cuts
// short, ends the list, and what came before it stays. The list is the
// image's, one array as the library makes it (nifti_image_free releases
// it), grown by doubling: a file of many small extensions is read in time
// that grows with their number, not with its square. Memory for an
// extension that cannot be had is FIO_NIFTI_ALLOCATION, said by the
// program alone.
int readExtensionList(nifti_image *image, znzFile fp, long long llRemain)
{
	const int TEXT_EXTENSION_BYTES = 100000; // the library's LNI_MAX_NIA_EXT_LEN, which it keeps to itself
	char extender[4];
	if (llRemain < 16 || !fp || znzread(extender, 1, 4, fp) < 4 || extender[0] != 1)
		return FIO_NIFTI_OK;
	llRemain -= 4;
	const bool bSwap = image->byteorder != nifti_short_order();
	nifti1_extension *pList = nullptr;
	int n = 0, iRoom = 0, iResult = FIO_NIFTI_OK;
	while (llRemain >= 16)
	{
		// Read as single bytes: the library's layer says on standard error
		// that a compressed stream cut inside a larger item is short.
		int piHead[2];
		if (znzread(piHead, 1, sizeof(piHead), fp) != sizeof(piHead))
			break;
		int iSize = piHead[0], iCode = piHead[1];
		if (bSwap)
		{
			nifti_swap_4bytes(1, &iSize);
			nifti_swap_4bytes(1, &iCode);
		}
		if (iSize < 16 || iSize > llRemain || (iSize & 0xf) ||
			(image->nifti_type == NIFTI_FTYPE_ASCII && iSize > TEXT_EXTENSION_BYTES))
			break;
		if (n == iRoom)
		{
			// The room stays an int: the bytes read are an int's at most,
			// and each extension takes 16 of them at least.
			const size_t iMore = iRoom < 8 ? 8 : (size_t)iRoom;
			nifti1_extension *pMore =
				static_cast<nifti1_extension *>(realloc(pList, ((size_t)iRoom + iMore) * sizeof(nifti1_extension)));
			if (!pMore)
			{
				iResult = FIO_NIFTI_ALLOCATION;
				break;
			}
			pList = pMore;
			iRoom += (int)iMore;
		}
		char *pData = static_cast<char *>(malloc((size_t)iSize - 8));
		if (!pData)
		{
			iResult = FIO_NIFTI_ALLOCATION;
			break;
		}
		if (znzread(pData, 1, (size_t)iSize - 8, fp) < (size_t)iSize - 8)
		{
			free(pData);
			break;
		}
		pList[n].esize = iSize;
		pList[n].ecode = iCode;
		pList[n].edata = pData;
		n++;
		llRemain -= iSize;
	}
	if (iResult != FIO_NIFTI_OK || n == 0)
	{
		for (int i = 0; i < n; i++)
			free(pList[i].edata);
		free(pList);
		return iResult;
	}
	image->ext_list = pList;
	image->num_ext = n;
	return FIO_NIFTI_OK;
}

// The volume's extensions, where its layout has room for them.
int readExtensions(const VolumeRead &v)
{
	if (v.layout.llExtensionsAt < 0)
		return FIO_NIFTI_OK;
	znzFile fp = v.header.stream(v.layout.llExtensionsAt);
	const int iRead = readExtensionList(v.image(), fp, v.layout.llExtensionBytes);
	if (fp)
		znzclose(fp);
	return iRead;
}

bool convertibleVoxels(const nifti_image *image)
{
	return withVoxelType(image->datatype, [](auto *) {});
}

// Reads the header and its extensions and lays the volume out; the voxel
// data is left in its file. Every file of the volume is opened once and
// judged by what was opened, and the library is handed only streams over
// those descriptors and headers it takes without a word of its own on
// standard error: the programs say what could not be read, and why.
int readHeader(const char *pcFileName, VolumeRead &v)
{
	int iResult = openHeaderFile(pcFileName, v);
	if (iResult == FIO_NIFTI_OK)
		iResult = readHeaderFile(v);
	if (iResult == FIO_NIFTI_OK)
		iResult = openDataFile(v);
	if (iResult != FIO_NIFTI_OK)
		return iResult;
	v.layout = fionifti::layOut(v.head, v.header.facts(), v.data.facts(&v.header));
	if (v.layout.bAboutDataFile)
		v.refusedAt(v.data, v.layout.iResult);
	if (v.layout.iResult != FIO_NIFTI_OK)
		return v.layout.iResult;
	nifti_image *image = v.image();
	// A voxel type the conversion to float cannot take is refused before
	// any voxel is read or memory for them is asked for.
	if (!convertibleVoxels(image))
		return FIO_NIFTI_UNSUPPORTED_TYPE;
	// The library keeps the count in a size_t, where a larger one wraps
	// (past 2^32 voxels in a 32-bit process): its image would be read and
	// written at the wrapped count under a header that says the whole. Such
	// a volume, like one whose floats the address space cannot hold (past
	// 2 GiB in a 32-bit process), is memory the run cannot have, whatever
	// the int sizes hold: every reader holds the voxels as floats.
	if (v.layout.ullVoxels > SIZE_MAX || !memguard::canHold(v.layout.ullTaken, sizeof(float)))
		return FIO_NIFTI_ALLOCATION;
	image->nvox = (size_t)v.layout.ullVoxels;
	return readExtensions(v);
}

// Reads the next iBytes bytes of voxel data into pDest (byte order and bad
// floats handled by the library's buffer reader). A compressed stream that
// ends early must not pass for a complete one (the library's loader would
// fill the rest with zeros and only warn): the data must arrive in full; an
// uncompressed file has already been checked to hold it all.
bool readVoxelBytes(znzFile fp, nifti_image *image, void *pDest, size_t iBytes)
{
	// A short or damaged stream reads fewer bytes, or (size_t)-1.
	return iBytes > 0 && nifti_read_buffer(fp, pDest, iBytes, image) == iBytes;
}

// The voxel data, opened at its first byte in the file judged for it.
znzFile openVoxels(const VolumeRead &v) { return v.voxelFile().stream(v.layout.llDataAt); }

// The first iBytes bytes of the image's voxel data into pDest: FIO_NIFTI_OK,
// or why they are not there.
int readVoxels(const VolumeRead &v, void *pDest, size_t iBytes)
{
	znzFile fp = openVoxels(v);
	if (!fp)
		return FIO_NIFTI_UNREADABLE;
	const bool bRead = readVoxelBytes(fp, v.image(), pDest, iBytes);
	znzclose(fp);
	return bRead ? FIO_NIFTI_OK : FIO_NIFTI_DATA_CUT;
}

// Loads the voxel data of a header read alone into the image: all the
// voxels its file holds for it.
int loadData(const VolumeRead &v)
{
	nifti_image *image = v.image();
	// The data as stored is held whole: beyond what one block can hold (a
	// 32-bit process), its size would wrap into a smaller one.
	if (!memguard::canHold(v.layout.ullVoxels, (size_t)image->nbyper))
		return FIO_NIFTI_ALLOCATION;
	const size_t iBytes = (size_t)v.layout.ullBytes;
	if ((image->data = calloc(1, iBytes)) == nullptr)
		return FIO_NIFTI_ALLOCATION;
	const int iRead = readVoxels(v, image->data, iBytes);
	if (iRead == FIO_NIFTI_OK)
		return iRead;
	free(image->data);
	image->data = nullptr;
	return iRead;
}

// Loads the voxel data of a header read alone and turns it into floats.
int loadAsFloat(const VolumeRead &v)
{
	const int iLoaded = loadData(v);
	if (iLoaded != FIO_NIFTI_OK)
		return iLoaded;
	const int iConverted = reg_changeDatatype<float>(v.image());
	if (iConverted < 0)
		return FIO_NIFTI_ALLOCATION;
	return iConverted ? FIO_NIFTI_OK : FIO_NIFTI_UNSUPPORTED_TYPE;
}

// Reads the image with its data and turns it into floats.
int readAsFloat(const char *pcFileName, VolumeRead &v)
{
	const int iResult = readHeader(pcFileName, v);
	return iResult >= 0 ? loadAsFloat(v) : iResult;
}

// The first n voxel values of the file, converted to float into pfOut as
// reg_changeDatatype converts them, without a copy of the whole image in
// another type: float data is read straight into place, any other type
// through a small buffer, a run of values at a time. The image must be of a
// convertible type.
int readConvertedVoxels(const VolumeRead &v, float *pfOut, size_t n)
{
	int iResult = FIO_NIFTI_OK;
	withVoxelType(v.image()->datatype, [&](auto *pType) {
		typedef std::remove_pointer_t<decltype(pType)> DTYPE;
		if (std::is_same<DTYPE, float>::value)
		{
			iResult = readVoxels(v, pfOut, n * sizeof(float));
			return;
		}
		znzFile fp = openVoxels(v);
		if (!fp)
		{
			iResult = FIO_NIFTI_UNREADABLE;
			return;
		}
		const size_t iRun = 65536;
		// A buffer that cannot be had is a volume that cannot be held.
		std::unique_ptr<DTYPE[]> pRaw(new (std::nothrow) DTYPE[std::min(n, iRun)]);
		if (!pRaw)
			iResult = FIO_NIFTI_ALLOCATION;
		for (size_t i = 0; i < n && iResult == FIO_NIFTI_OK; i += iRun)
		{
			const size_t m = std::min(iRun, n - i);
			if (!readVoxelBytes(fp, v.image(), pRaw.get(), m * sizeof(DTYPE)))
				iResult = FIO_NIFTI_DATA_CUT;
			else
				for (size_t k = 0; k < m; k++)
					pfOut[i + k] = (float)pRaw[k];
		}
		znzclose(fp);
	});
	return iResult;
}

void viewOf(FEATUREIO &fio, nifti_image *image, int t)
{
	fioZero(fio);
	fio.x = fionifti::axisSize(image, 1);
	fio.y = fionifti::axisSize(image, 2);
	fio.z = fionifti::axisSize(image, 3);
	fio.t = t;
	fio.iFeaturesPerVector = 1;
	fio.pfVectors = static_cast<float *>(image->data);
}

bool usableVoxelSize(float d) { return isfinite(d) && d > 0.0f; }

// Output size of one axis resampled from voxels of size d to size v, computed
// in float and truncated; -1 when it does not fit the volume type.
int resampledSize(int n, float d, float v)
{
	float f = n * d / v;
	if (!(f >= 1.0f) || f >= 2147483647.0f)
		return -1;
	return (int)f;
}

// The smallest of the three voxel sizes, or a non-positive value when one of
// them cannot be resampled from. An axis without a size (fionifti::sizeless)
// has none that counts: its one voxel stays as it is.
float smallestVoxelSize(const nifti_image *image)
{
	const float pd[3] = {image->dx, image->dy, image->dz};
	float v = -1.0f;
	for (int i = 0; i < 3; i++)
	{
		if (fionifti::sizeless(image, i + 1))
			continue;
		if (!usableVoxelSize(pd[i]))
			return -1.0f;
		if (v < 0.0f || v > pd[i])
			v = pd[i];
	}
	return v;
}

bool anisotropic(const nifti_image *image)
{
	const float pd[3] = {image->dx, image->dy, image->dz};
	for (int i = 0; i < 3; i++)
		for (int j = i + 1; j < 3; j++)
			if (!fionifti::sizeless(image, i + 1) && !fionifti::sizeless(image, j + 1) && pd[i] != pd[j])
				return true;
	return false;
}

// The voxel sizes resampled from to the size v, x to z: the image's, and v
// along an axis without a size, whose one voxel is kept as it is.
void resampledFrom(const nifti_image *image, float v, float pd[3])
{
	const float pdImage[3] = {image->dx, image->dy, image->dz};
	for (int i = 0; i < 3; i++)
		pd[i] = fionifti::sizeless(image, i + 1) ? v : pdImage[i];
}

int allocateResampled(FEATUREIO &fio, const nifti_image *image, float v, int t)
{
	float pd[3];
	resampledFrom(image, v, pd);
	fioZero(fio);
	fio.x = resampledSize(fionifti::axisSize(image, 1), pd[0], v);
	fio.y = resampledSize(fionifti::axisSize(image, 2), pd[1], v);
	fio.z = resampledSize(fionifti::axisSize(image, 3), pd[2], v);
	fio.t = t;
	fio.iFeaturesPerVector = 1;
	if (fio.x < 0 || fio.y < 0 || fio.z < 0)
	{
		fioZero(fio);
		return FIO_NIFTI_BAD_VOXEL_SIZE;
	}
	long long n = fioElementCount64(fio);
	if (n > FIO_MAX_ELEMENTS)
	{
		fioZero(fio);
		return FIO_NIFTI_BAD_VOXEL_SIZE;
	}
	if (!fioAllocate(fio))
	{
		fioZero(fio);
		return FIO_NIFTI_ALLOCATION;
	}
	return FIO_NIFTI_OK;
}

} // namespace

namespace
{
// The header copy handed to the caller.
void copyHeader(const nifti_image *image, nifti_image *pHeaderOut)
{
	if (!pHeaderOut)
		return;
	*pHeaderOut = *image;
	// The copy's pointers would refer to storage released below.
	pHeaderOut->fname = 0;
	pHeaderOut->iname = 0;
	pHeaderOut->data = 0;
	pHeaderOut->num_ext = 0;
	pHeaderOut->ext_list = 0;
}
} // namespace

static int readCopy(VolumeRead &volume, FEATUREIO &fioIn, const char *pcFileName, int bIsotropic,
					nifti_image *pHeaderOut)
{
	int iResult = readHeader(pcFileName, volume);
	if (iResult < 0)
		return iResult;
	nifti_image *image = volume.image();
	const int t = volume.layout.t;
	fioZero(fioIn);

	// Without resampling the volume is the file's voxels as floats: they go
	// straight into the volume's own buffer.
	const bool bResample = bIsotropic && anisotropic(image);
	if (!bResample)
	{
		fioIn.x = fionifti::axisSize(image, 1);
		fioIn.y = fionifti::axisSize(image, 2);
		fioIn.z = fionifti::axisSize(image, 3);
		fioIn.t = t;
		fioIn.iFeaturesPerVector = 1;
		if (!fioAllocate(fioIn))
			iResult = FIO_NIFTI_ALLOCATION;
		else
			iResult = readConvertedVoxels(volume, fioIn.pfVectors, (size_t)volume.layout.ullTaken);
		if (iResult == FIO_NIFTI_OK)
		{
			// The header as the conversion to float leaves it.
			image->datatype = NIFTI_TYPE_FLOAT32;
			image->nbyper = sizeof(float);
			copyHeader(image, pHeaderOut);
		}
		else
		{
			fioDelete(fioIn);
			fioZero(fioIn);
		}
		return iResult;
	}

	// Otherwise the float image, resampled.
	iResult = loadAsFloat(volume);
	if (iResult < 0)
		return iResult;
	FEATUREIO fioView;
	viewOf(fioView, image, t);

	float v = smallestVoxelSize(image);
	if (!(v > 0.0f))
		return FIO_NIFTI_BAD_VOXEL_SIZE;
	iResult = allocateResampled(fioIn, image, v, t);
	if (iResult < 0)
		return iResult;
	float pd[3];
	resampledFrom(image, v, pd);
	float s[3] = {v / pd[0], v / pd[1], v / pd[2]};
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
		{
			image->qto_xyz.m[i][j] *= s[j];
			if (image->sform_code > 0)
				image->sto_xyz.m[i][j] *= s[j];
		}
	image->qto_ijk = nifti_mat44_inverse(image->qto_xyz);
	if (image->sform_code > 0)
		image->sto_ijk = nifti_mat44_inverse(image->sto_xyz);

	// Every time point is resampled alike, so none is left undefined.
	const size_t iInPlane = (size_t)fioView.x * fioView.y * fioView.z;
	const size_t iOutPlane = (size_t)fioIn.x * fioIn.y * fioIn.z;
	for (int it = 0; it < t; it++)
	{
		FEATUREIO fioTime = fioView;
		fioTime.t = 1;
		fioTime.pfVectors = fioView.pfVectors + iInPlane * it;
		float *pfOut = fioIn.pfVectors + iOutPlane * it;
		for (int k = 0; k < fioIn.z; k++)
			for (int j = 0; j < fioIn.y; j++)
				for (int i = 0; i < fioIn.x; i++)
					*pfOut++ = fioGetPixelTrilinearInterp(fioTime, i * s[0] + 0.5f, j * s[1] + 0.5f,
														  k * s[2] + 0.5f);
	}
	image->dx = image->dy = image->dz = v;

	copyHeader(image, pHeaderOut);
	return FIO_NIFTI_OK;
}

namespace
{

// The sharing readers' first step: on failure an image without data is
// handed back to the caller, which owns it; any other image is released
// with the read.
int readAsFloatShared(VolumeRead &volume, const char *pcFileName, nifti_image **ppImageOut)
{
	const int iResult = readAsFloat(pcFileName, volume);
	if (iResult == FIO_NIFTI_NO_DATA)
		*ppImageOut = volume.head.image.release();
	return iResult;
}

} // namespace

static int readShared(VolumeRead &volume, FEATUREIO &fioIn, const char *pcFileName, nifti_image **ppImageOut)
{
	const int iResult = readAsFloatShared(volume, pcFileName, ppImageOut);
	if (iResult < 0)
		return iResult;
	nifti_image *image = volume.head.image.release();
	viewOf(fioIn, image, image->nt);
	*ppImageOut = image;
	return FIO_NIFTI_OK;
}

static int readSharedIsotropic(VolumeRead &volume, FEATUREIO &fioIn, const char *pcFileName, int bIsotropic,
							   nifti_image **ppImageOut)
{
	int iResult = readAsFloatShared(volume, pcFileName, ppImageOut);
	if (iResult < 0)
		return iResult;
	nifti_image *image = volume.image();
	FEATUREIO fioView;
	viewOf(fioView, image, 1);
	if (!bIsotropic || !anisotropic(image))
	{
		fioIn = fioView;
		*ppImageOut = volume.head.image.release();
		return FIO_NIFTI_OK;
	}

	float v = smallestVoxelSize(image);
	if (!(v > 0.0f))
		return FIO_NIFTI_BAD_VOXEL_SIZE;
	FEATUREIO fioOut;
	iResult = allocateResampled(fioOut, image, v, 1);
	if (iResult < 0)
		return iResult;
	float pd[3];
	resampledFrom(image, v, pd);
	float *pfOut = fioOut.pfVectors;
	for (int k = 0; k < fioOut.z; k++)
		for (int j = 0; j < fioOut.y; j++)
			for (int i = 0; i < fioOut.x; i++)
				*pfOut++ = fioGetPixelTrilinearInterp(fioView, (i * v + 0.5f) / pd[0], (j * v + 0.5f) / pd[1],
													  (k * v + 0.5f) / pd[2]);

	// The image now describes the resampled volume, whose buffer the library
	// will release with free(): hand it a malloc'd copy.
	size_t nOut = (size_t)fioOut.x * fioOut.y * fioOut.z;
	float *pfData = static_cast<float *>(malloc(nOut * sizeof(float)));
	if (!pfData)
	{
		fioDelete(fioOut);
		return FIO_NIFTI_ALLOCATION;
	}
	memcpy(pfData, fioOut.pfVectors, nOut * sizeof(float));
	fioDelete(fioOut);
	free(image->data);
	image->data = pfData;
	image->nx = image->dim[1] = fioOut.x;
	image->ny = image->dim[2] = fioOut.y;
	image->nz = image->dim[3] = fioOut.z;
	image->dx = image->pixdim[1] = v;
	image->dy = image->pixdim[2] = v;
	image->dz = image->pixdim[3] = v;
	image->nvox = nOut;
	viewOf(fioIn, image, 1);
	*ppImageOut = volume.head.image.release();
	return FIO_NIFTI_OK;
}

namespace
{
// The NIfTI library and zlib report an allocation that failed only as a
// failed call: a read that failed while memory ran short failed for memory.
// What the header says (its voxel type, sizes, offset) is not such a fault.
int classified(int iResult, const memguard::Mark &mark)
{
	switch (iResult)
	{
	case FIO_NIFTI_UNREADABLE:
	case FIO_NIFTI_NO_DATA:
	case FIO_NIFTI_HEADER_CUT:
	case FIO_NIFTI_NO_HEADER:
	case FIO_NIFTI_DATA_CUT:
	case FIO_NIFTI_NOT_VOLUME_NAME:
	case FIO_NIFTI_MIXED_CASE:
	case FIO_NIFTI_COMPRESSED_TEXT_HEADER:
		return mark.ranShort() ? FIO_NIFTI_ALLOCATION : iResult;
	default:
		return iResult;
	}
}

// Why a read failed, in the programs' words: one wording for each result.
// None where no file was found under the name (or none opened): the read
// message says as much. A damaged compressed stream is one cut short, as
// the reader sees it.
const char *failureReason(int iResult)
{
	switch (iResult)
	{
	case FIO_NIFTI_NO_DATA:
		return "no voxel data";
	case FIO_NIFTI_ALLOCATION:
		return "insufficient memory";
	case FIO_NIFTI_UNSUPPORTED_TYPE:
		return "a voxel type that cannot be read";
	case FIO_NIFTI_BAD_GEOMETRY:
		return "dimensions that cannot be read";
	case FIO_NIFTI_BEYOND_LIBRARY:
		return "a data offset the NIfTI library cannot hold";
	case FIO_NIFTI_HEADER_CUT:
		return "a header cut short";
	case FIO_NIFTI_NO_HEADER:
		return "no NIfTI or ANALYZE header";
	case FIO_NIFTI_DATA_CUT:
		return "its data is cut short";
	case FIO_NIFTI_BAD_VOXEL_SIZE:
		return "voxel sizes that cannot be resampled";
	case FIO_NIFTI_NIFTI2:
		return "a NIfTI-2 header, which the toolkit does not read";
	case FIO_NIFTI_OFFSET_IN_HEADER:
		return "a data offset inside its header";
	case FIO_NIFTI_COMPRESSED_TEXT_DATA:
		return "a text header naming a compressed data file";
	case FIO_NIFTI_CHARACTER_ESCAPE:
		return "a text header's character escape past 255";
	case FIO_NIFTI_TEXT_NUMBER:
		return "a text header's number past its field";
	case FIO_NIFTI_NOT_VOLUME_NAME:
		return "not a NIfTI or ANALYZE name";
	case FIO_NIFTI_MIXED_CASE:
		return "an extension in mixed case, which the NIfTI library does not take";
	case FIO_NIFTI_TEXT_DATA_ELSEWHERE:
		return "a text header naming a data file the NIfTI library reads otherwise";
	case FIO_NIFTI_COMPRESSED_TEXT_HEADER:
		return "a compressed text header, which the NIfTI library does not read";
	case FIO_NIFTI_TEXT_NAMES_TWICE:
		return "a text header naming its files twice";
	default:
		return nullptr;
	}
}

// Why no file was read where the search stopped at what is no file.
const char *kindReason(InputKind kind)
{
	switch (kind)
	{
	case InputKind::kFolder:
		return "a folder, not a volume file";
	case InputKind::kPipe:
		return "a pipe, which the toolkit does not read";
	case InputKind::kSocket:
		return "a socket, which the toolkit does not read";
	case InputKind::kDevice:
		return "a device, which the toolkit does not read";
	default:
		return nullptr;
	}
}

// A read's result, as it ended: classified, and said in *pEnd (where
// given) with its reason and the file that is about, as the read found it.
int ended(int iResult, const VolumeRead &v, const memguard::Mark &mark, FioReadEnd *pEnd)
{
	iResult = classified(iResult, mark);
	if (pEnd)
	{
		pEnd->iResult = iResult;
		pEnd->strFile = iResult < 0 ? v.strFile : std::string();
		pEnd->pcReason = iResult == FIO_NIFTI_UNREADABLE ? kindReason(v.refused) : failureReason(iResult);
	}
	return iResult;
}
} // namespace

int fioReadNifti(FEATUREIO &fioIn, const char *pcFileName, int bIsotropic, int, nifti_image *pHeaderOut,
				 FioReadEnd *pEnd)
{
	memguard::Mark mark;
	VolumeRead volume;
	return ended(readCopy(volume, fioIn, pcFileName, bIsotropic, pHeaderOut), volume, mark, pEnd);
}

int fioReadNifti(FEATUREIO &fioIn, const char *pcFileName, nifti_image **ppImageOut, FioReadEnd *pEnd)
{
	memguard::Mark mark;
	VolumeRead volume;
	return ended(readShared(volume, fioIn, pcFileName, ppImageOut), volume, mark, pEnd);
}

int fioReadNifti(FEATUREIO &fioIn, const char *pcFileName, int bIsotropic, int, nifti_image **ppImageOut,
				 FioReadEnd *pEnd)
{
	memguard::Mark mark;
	VolumeRead volume;
	return ended(readSharedIsotropic(volume, fioIn, pcFileName, bIsotropic, ppImageOut), volume, mark, pEnd);
}

std::string fioReadFailure(const FioReadEnd &end, const char *pcShown)
{
	// The reason as the messages end with it, with the name of the file it
	// is about where the message shows another; memory is said alone.
	if (!end.pcReason)
		return std::string();
	std::string strReason = " (";
	if (end.iResult != FIO_NIFTI_ALLOCATION && !end.strFile.empty() && (!pcShown || end.strFile != pcShown))
		strReason += end.strFile + ": ";
	return strReason + end.pcReason + ")";
}

void fioPrintReadError(const FioReadEnd &end, const char *pcWhat, const char *pcName)
{
	printf("Error: could not read %s: %s%s\n", pcWhat, pcName, fioReadFailure(end, pcName).c_str());
}

bool FioReadTries::note(const FioReadEnd &end)
{
	if (end.iResult >= 0 || end.iResult == FIO_NIFTI_ALLOCATION || !m_bRefused)
	{
		m_end = end;
		// A folder, a pipe, a socket or a device is found and refused, though nothing is read.
		m_bRefused = end.iResult != FIO_NIFTI_UNREADABLE || end.pcReason;
	}
	return end.iResult < 0 && end.iResult != FIO_NIFTI_ALLOCATION;
}

FioVolumeFiles fioVolumeFiles(const char *pcFileName)
{
	// The first steps of readHeader: the files found and opened, the
	// header decoded for the name of its data file; nothing more is read.
	FioVolumeFiles files;
	VolumeRead v;
	if (openHeaderFile(pcFileName, v) != FIO_NIFTI_OK)
		return files;
	files.strHeader = v.header.name();
	if (readHeaderFile(v) == FIO_NIFTI_OK && openDataFile(v) == FIO_NIFTI_OK && v.data.regular())
		files.strData = v.data.name();
	return files;
}
