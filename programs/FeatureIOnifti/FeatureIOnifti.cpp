// The NIfTI bridge's readers (fioReadNifti) and the voxel conversion; its
// writer is FeatureIOniftiWrite.cpp.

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

// The voxel count the header's sizes give, counted in 64 bits; 0 past them.
unsigned long long voxelCount(const nifti_image *image)
{
	unsigned long long n = 1;
	for (int i = 1; i <= image->dim[0] && i <= 7; i++)
		if (image->dim[i] <= 0 || __builtin_mul_overflow(n, (unsigned long long)image->dim[i], &n))
			return 0;
	return n;
}

// Deflate codes at least two bits per 258 bytes it restores, so a compressed
// file never holds more than this many bytes per byte stored.
const unsigned long long MAX_DEFLATE_EXPANSION = 1032;

// Whether the library holds the data offset as the header gives it: from 0
// to 2^31 - 1, where it keeps an int. A negative offset, or one that is not
// a number, names no byte of the file (the library would read from the end
// of a pair's image file, or from the first byte after a single file's
// header): it is refused too.
bool offsetHeld(float fOffset) { return fOffset >= 0.0f && fOffset < 2147483648.0f; }

// Whether the library takes an extension for one in capitals: none of its
// letters in lower case, one at least in upper.
bool inCapitals(const char *pcExtension)
{
	bool bUpper = false;
	for (const char *pc = pcExtension; *pc; pc++)
	{
		if (islower((unsigned char)*pc))
			return false;
		bUpper = bUpper || isupper((unsigned char)*pc);
	}
	return bUpper;
}

using filestreams::InputKind;

// What no volume is read from, though something stands at the name: a pipe
// (whose opening would wait for a writer), a socket or a device (which may
// wait as well, or read without end). Never opened for reading.
bool refusedKind(InputKind kind) { return kind == InputKind::kPipe || kind == InputKind::kSocket || kind == InputKind::kDevice; }

// What a read found, for the reason it gives when it fails: the file the
// reason is about (the header file found for the name, or the pair's image
// file or the text header's data file where that is what was refused) and
// what stood there. Kept from the read itself, never looked for again.
struct Finding
{
	std::string strRead; // the name the read was asked for
	std::string strFile;
	InputKind kind = InputKind::kNone;
};

Finding &lastFinding()
{
	static Finding s_finding;
	return s_finding;
}

void noteFound(const std::string &strFile, InputKind kind)
{
	Finding &f = lastFinding();
	f.strFile = strFile;
	f.kind = kind;
}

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
	// Whether the two are one file (where the system gives a file no
	// number, as Windows' C runtime does not, whether they are one name).
	bool sameAs(const OpenedFile &other) const
	{
		struct stat a, b;
		if (!regular() || !other.regular() || fstat(m_fd, &a) != 0 || fstat(other.m_fd, &b) != 0)
			return false;
		return a.st_ino != 0 ? a.st_dev == b.st_dev && a.st_ino == b.st_ino : m_strName == other.m_strName;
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
	const bool bCapitals = pcExtension && inCapitals(pcExtension);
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

// The bytes the library takes for a text (".nia") header at most.
const long long ASCII_HEADER_BYTES = 65530;

// Whether the library, reading the text header pcText, would meet a
// character escape past 255 ("&#256;", "&#x100;"), which no byte holds. It
// reads an escape's number with sscanf's "%u" or "%x" into an unsigned int,
// which the C library reads through an unsigned long, and keeps its low
// byte: "&#4294967361;" is 'A' where a long has 64 bits, 0xff where it has
// 32 (32-bit Linux, Windows). Such a header is refused on every build,
// whatever the number. The text is walked as the library walks it (white
// space of the C locale): the words after "<nifti_image" up to "/>", each
// name followed by '=' and a value, quoted or a word, of 1023 characters at
// most; a value's escapes in its order, a named one ("&amp;") passing its
// letters, a number ending the value (but where the library's test of the
// index against ';' stops it at the value's 59th character).
bool escapePastByte(const char *pcText)
{
	const int kLongest = 1023;
	auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
	// A digit's value in the base, or -1.
	auto digit = [](char c, int iBase) {
		const int d = c >= '0' && c <= '9'   ? c - '0'
					  : c >= 'a' && c <= 'f' ? c - 'a' + 10
					  : c >= 'A' && c <= 'F' ? c - 'A' + 10
											 : -1;
		return d < iBase ? d : -1;
	};
	// The word at pc after white space, as "%1023s" takes it; pc past it.
	auto word = [&](const char *&pc, int &n) {
		while (isSpace(*pc))
			pc++;
		const char *pcWord = pc;
		for (n = 0; *pc && !isSpace(*pc) && n < kLongest; n++)
			pc++;
		return pcWord;
	};
	// Whether the value's number at i, as "%u" or "%x" reads it, passes 255.
	auto pastByte = [&](const char *pcValue, int i, int n, int iBase) {
		if (iBase == 16 && i + 1 < n && pcValue[i] == '0' && (pcValue[i + 1] == 'x' || pcValue[i + 1] == 'X'))
			i += 2;
		unsigned u = 0;
		for (int d; i < n && (d = digit(pcValue[i], iBase)) >= 0; i++)
			if ((u = u * (unsigned)iBase + (unsigned)d) > 255)
				return true;
		return false;
	};
	auto escapeIn = [&](const char *pcValue, int n) {
		auto named = [&](int i, const char *pcName) {
			const int iLength = (int)strlen(pcName);
			return i + iLength <= n && strncmp(pcValue + i, pcName, (size_t)iLength) == 0;
		};
		for (int i = 0; i < n; i++)
		{
			if (pcValue[i] == '\r' && i + 1 < n && pcValue[i + 1] == '\n')
				i++;
			else if (pcValue[i] != '&')
				continue;
			else if (named(i, "&lt;") || named(i, "&gt;"))
				i += 3;
			else if (named(i, "&quot;") || named(i, "&apos;"))
				i += 5;
			else if (named(i, "&amp;"))
				i += 4;
			else if (pcValue[i + 1] == '#')
			{
				const bool bDecimal = i + 3 < n && digit(pcValue[i + 2], 10) >= 0;
				const bool bHex = !bDecimal && i + 4 < n && pcValue[i + 2] == 'x' && digit(pcValue[i + 3], 16) >= 0;
				if (!bDecimal && !bHex)
					continue;
				if (bDecimal ? pastByte(pcValue, i + 2, n, 10) : pastByte(pcValue, i + 3, n, 16))
					return true;
				int k = i + (bDecimal ? 3 : 4);
				while (k < n && k != ';')
					k++;
				i = k;
			}
		}
		return false;
	};
	const char *pc = pcText;
	int n;
	const char *pcWord = word(pc, n);
	if (n != 12 || strncmp(pcWord, "<nifti_image", 12) != 0)
		return false;
	for (;;)
	{
		while (isSpace(*pc))
			pc++;
		if (!*pc)
			return false;
		pcWord = word(pc, n);
		if (n == 2 && strncmp(pcWord, "/>", 2) == 0)
			return false;
		while (isSpace(*pc) || *pc == '=')
			pc++;
		if (!*pc)
			return false;
		const char *pcValue;
		if (*pc == '\'')
		{
			pcValue = ++pc;
			while (*pc && *pc != '\'')
				pc++;
			n = std::min((int)(pc - pcValue), kLongest);
			if (*pc)
				pc++;
		}
		else
			pcValue = word(pc, n);
		if (escapeIn(pcValue, n))
			return true;
	}
}

// Where a NIfTI-1 single file's data may start at the earliest: after its
// header and the four bytes that say whether extensions follow.
const int SINGLE_FILE_HEAD_BYTES = 352;

// What a header file holds, as the checks read it.
struct HeaderRead
{
	nifti_1_header stored;        // a binary header, as stored
	nifti_image *pText = nullptr; // a text header's image (the caller's)
	long long llText = 0;         // the length of a text header
};

// Reads the header from the file found for the name, which holds the data
// too where bOneFile: FIO_NIFTI_OK where the library's conversion takes it
// without a word on standard error. Otherwise the reason the volume cannot
// be read: the library would refuse the header with a message of its own,
// take the data from elsewhere than the header says, or ask for memory
// that the file cannot justify.
int checkHeaderFile(const OpenedFile &file, bool bOneFile, HeaderRead &read)
{
	const bool bCompressed = file.compressed();
	znzFile fp = file.stream(0);
	if (!fp)
		return FIO_NIFTI_UNREADABLE;
	std::unique_ptr<znzptr, void (*)(znzptr *)> pClose(fp, [](znzptr *p) { znzclose(p); });
	nifti_1_header hdr;
	const size_t iRead = znzread(&hdr, 1, sizeof(hdr), fp);
	// What reads as less (a damaged compressed stream) reads as -1.
	if (iRead < 12 || iRead > sizeof(hdr))
		return FIO_NIFTI_HEADER_CUT;
	// A NIfTI-2 header (540 bytes, in either byte order, and its magic),
	// whose fields the NIfTI-1 library would read as whatever lies where
	// its own are.
	int iNifti2 = 540;
	if (hdr.sizeof_hdr != iNifti2)
		nifti_swap_4bytes(1, &iNifti2);
	const char *pcMagic2 = (const char *)&hdr + 4;
	if (hdr.sizeof_hdr == iNifti2 && (memcmp(pcMagic2, "n+2", 4) == 0 || memcmp(pcMagic2, "ni2", 4) == 0))
		return FIO_NIFTI_NIFTI2;
	if (memcmp(&hdr, "<nifti_image", 12) == 0)
	{
		// A text header, read from up to its first 64 kB. The library
		// refuses one that is compressed or that it cannot parse with a
		// message.
		if (bCompressed)
			return FIO_NIFTI_NO_HEADER;
		std::vector<char> text((size_t)std::min(file.size(), ASCII_HEADER_BYTES) + 1, '\0');
		if (znzrewind(fp) != 0 || znzread(text.data(), 1, text.size() - 1, fp) != text.size() - 1)
			return FIO_NIFTI_HEADER_CUT;
		if (escapePastByte(text.data()))
			return FIO_NIFTI_CHARACTER_ESCAPE;
		int iTextBytes = 0;
		read.pText = nifti_image_from_ascii(text.data(), &iTextBytes);
		if (!read.pText)
			return FIO_NIFTI_NO_HEADER;
		read.llText = iTextBytes;
		return FIO_NIFTI_OK;
	}
	if (iRead < sizeof(hdr))
		return FIO_NIFTI_HEADER_CUT;
	// The header as stored, for the library's conversion; the library's
	// tests of it, in its order: dim[0] from 1 to 7 (or sizeof_hdr 348 where
	// dim[0] is 0), in either byte order...
	read.stored = hdr;
	short iDims = hdr.dim[0];
	int iSize = hdr.sizeof_hdr;
	bool bSwap = false;
	if (iDims != 0)
	{
		nifti_swap_2bytes(1, &iDims);
		bSwap = !(hdr.dim[0] > 0 && hdr.dim[0] <= 7);
		if (bSwap && !(iDims > 0 && iDims <= 7))
			return FIO_NIFTI_NO_HEADER;
	}
	else
	{
		nifti_swap_4bytes(1, &iSize);
		bSwap = hdr.sizeof_hdr != (int)sizeof(hdr);
		if (bSwap && iSize != (int)sizeof(hdr))
			return FIO_NIFTI_NO_HEADER;
	}
	if (bSwap)
		swap_nifti_header(&hdr, NIFTI_VERSION(hdr));
	// ... a voxel type it knows, and a first size of at least one voxel.
	int iBytes = 0, iSwapSize = 0;
	nifti_datatype_sizes(hdr.datatype, &iBytes, &iSwapSize);
	if (hdr.datatype == DT_BINARY || hdr.datatype == DT_UNKNOWN || iBytes == 0)
		return FIO_NIFTI_UNSUPPORTED_TYPE;
	if (hdr.dim[1] <= 0)
		return FIO_NIFTI_BAD_GEOMETRY;
	const float fOffset = hdr.vox_offset;
	if (!offsetHeld(fOffset))
		return FIO_NIFTI_BEYOND_LIBRARY;
	// Data in the header's own file starts after the header (and a single
	// file's four bytes that announce extensions): the library would read
	// the voxels of an offset inside it from byte 348, four bytes early.
	if (bOneFile && (int)fOffset < SINGLE_FILE_HEAD_BYTES)
		return FIO_NIFTI_OFFSET_IN_HEADER;
	// A single file whose header announces extensions, which lie between
	// the header and the data: a file that does not reach the data's first
	// byte is cut short, whatever its extensions claim, and none of them is
	// asked memory for. A plain file's size says so. A compressed file's
	// length once inflated is in neither its header nor its size, so its
	// stream is read up to that byte: no further than its extensions, never
	// into its voxel data.
	if (NIFTI_ONEFILE(hdr) && (int)fOffset - (int)sizeof(hdr) >= 16)
	{
		char extender[4], c;
		if (znzread(extender, 1, 4, fp) == 4 && extender[0] == 1 &&
			(bCompressed ? !znzSeekFromStart(fp, (long long)fOffset) || znzread(&c, 1, 1, fp) != 1
						 : (long long)fOffset >= file.size()))
			return FIO_NIFTI_DATA_CUT;
	}
	return FIO_NIFTI_OK;
}

// The longest extension the library takes from a text header (its own
// LNI_MAX_NIA_EXT_LEN, which it keeps to itself).
const int TEXT_EXTENSION_BYTES = 100000;

// The extensions between a header and its data, read from fp as the
// library's own reader (nifti_read_extensions) reads them, with its rules:
// up to llRemain bytes, after the four bytes that say whether any follow;
// each one a size (a multiple of 16, from 16 to what remains; for a text
// header at most TEXT_EXTENSION_BYTES) and a code in the image's byte order,
// then its data; the first that breaks a rule, or that the file cuts
// short, ends the list, and what came before it stays. The list is the
// image's, as the library makes it (nifti_image_free releases it). Memory
// for an extension that cannot be had is FIO_NIFTI_ALLOCATION, said by the
// program alone.
int readExtensions(nifti_image *image, znzFile fp, long long llRemain)
{
	char extender[4];
	if (llRemain < 16 || !fp || znzread(extender, 1, 4, fp) < 4 || extender[0] != 1)
		return FIO_NIFTI_OK;
	llRemain -= 4;
	const bool bSwap = image->byteorder != nifti_short_order();
	while (llRemain >= 16)
	{
		int iSize = 0, iCode = 0;
		if (znzread(&iSize, 4, 1, fp) != 1 || znzread(&iCode, 4, 1, fp) != 1)
			break;
		if (bSwap)
		{
			nifti_swap_4bytes(1, &iSize);
			nifti_swap_4bytes(1, &iCode);
		}
		if (iSize < 16 || iSize > llRemain || (iSize & 0xf) ||
			(image->nifti_type == NIFTI_FTYPE_ASCII && iSize > TEXT_EXTENSION_BYTES))
			break;
		std::unique_ptr<char, void (*)(void *)> pData(static_cast<char *>(malloc((size_t)iSize - 8)), free);
		if (!pData)
			return FIO_NIFTI_ALLOCATION;
		if (znzread(pData.get(), 1, (size_t)iSize - 8, fp) < (size_t)iSize - 8)
			break;
		// The list grows as the library grows it, a copy at a time.
		nifti1_extension *pList =
			static_cast<nifti1_extension *>(malloc(((size_t)image->num_ext + 1) * sizeof(nifti1_extension)));
		if (!pList)
			return FIO_NIFTI_ALLOCATION;
		if (image->num_ext > 0)
			memcpy(pList, image->ext_list, (size_t)image->num_ext * sizeof(nifti1_extension));
		free(image->ext_list);
		pList[image->num_ext].esize = iSize;
		pList[image->num_ext].ecode = iCode;
		pList[image->num_ext].edata = pData.release();
		image->ext_list = pList;
		image->num_ext++;
		llRemain -= iSize;
	}
	return FIO_NIFTI_OK;
}

// A volume being read: its image (the header's fields, and once loaded its
// voxels) and the files it is read from, each opened and judged once.
struct VolumeRead
{
	nifti_image *image = nullptr; // the caller's
	OpenedFile header;
	OpenedFile data;         // a pair's image file or a text header's data file; none for a single file
	long long llDataAt = -1; // where the voxels start in their file
	const OpenedFile &voxelFile() const { return data.name().empty() ? header : data; }
};

// The header file the library reads for this name (it tries the other
// extensions too), opened; for a pair, its image file too. The failure
// where the search stopped short of one: nothing there, or what no volume
// is read from (a pipe, a socket, a device, a folder), never opened for
// reading. Nothing is said here: only the caller knows whether the name was
// one of several it tries.
int searchVolume(const char *pcFileName, VolumeRead &v)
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
	const std::string strSearched = mixedCaseExtension(pcFileName) ? std::string(pcFileName) + ".nii" : pcFileName;
	if (!searchNames(strSearched.c_str(), v.header))
		return FIO_NIFTI_UNREADABLE;
	noteFound(v.header.name(), v.header.kind());
	if (refusedKind(v.header.kind()))
		return FIO_NIFTI_UNREADABLE;
	// The image file the library names after a binary header (the header
	// itself for a single file).
	std::unique_ptr<char, void (*)(void *)> pImage(nifti_makeimgname(v.header.name().c_str(), NIFTI_FTYPE_ANALYZE, 0, 0),
												  free);
	if (pImage && v.header.name() != pImage.get())
	{
		v.data.open(pImage.get());
		if (refusedKind(v.data.kind()))
		{
			noteFound(v.data.name(), v.data.kind());
			return FIO_NIFTI_UNREADABLE;
		}
	}
	// A folder opens for the library as a file that reads nothing: the
	// search ends there, and no volume is read.
	return v.header.regular() ? FIO_NIFTI_OK : FIO_NIFTI_UNREADABLE;
}

// Whether the data's file can hold the iVoxels voxels it declares from
// llBefore on. An uncompressed file must hold all of it; for a compressed
// one its size is not known without inflating it all, so only what deflate
// could restore from the file at most is accepted: a header of a few
// hundred bytes never has gigabytes allocated for it.
bool dataFitsFile(const OpenedFile &file, const nifti_image *image, unsigned long long iVoxels, long long llBefore)
{
	if (!file.regular() || image->nbyper < 0)
		return false;
	unsigned long long iNeeded, iLimit = (unsigned long long)file.size();
	if (__builtin_mul_overflow(iVoxels, (unsigned long long)image->nbyper, &iNeeded))
		return false;
	if (llBefore > 0 && __builtin_add_overflow(iNeeded, (unsigned long long)llBefore, &iNeeded))
		return false;
	if (file.compressed() && __builtin_mul_overflow(iLimit, MAX_DEFLATE_EXPANSION, &iLimit))
		return true;
	return iNeeded <= iLimit;
}

bool convertibleVoxels(const nifti_image *image)
{
	return withVoxelType(image->datatype, [](auto *) {});
}

// Makes the image from the header read and reads its extensions, as the
// library's reader would make it.
int makeImage(VolumeRead &v, HeaderRead &read)
{
	const long long llHeader = (long long)sizeof(nifti_1_header);
	long long llRemain, llFrom;
	if (read.pText)
	{
		// A text header's data is found from the end of the file it names:
		// extensions may lie between its text and what the data would take
		// of the header's file.
		v.image = read.pText;
		read.pText = nullptr;
		v.image->nifti_type = NIFTI_FTYPE_ASCII;
		v.image->iname_offset = -1;
		unsigned long long iVolume;
		llFrom = read.llText;
		llRemain = v.image->nbyper < 0 ||
						   __builtin_mul_overflow((unsigned long long)v.image->nbyper, v.image->nvox, &iVolume) ||
						   iVolume > (unsigned long long)v.header.size()
					   ? -1
					   : v.header.size() - read.llText - (long long)iVolume;
		if (llRemain <= 4)
			return FIO_NIFTI_OK;
	}
	else
	{
		v.image = nifti_convert_nhdr2nim(read.stored, v.header.name().c_str());
		if (!v.image)
			return FIO_NIFTI_UNREADABLE;
		// A single file's extensions end where its data starts; a pair's
		// header file may go on with them, where its size is known.
		llFrom = llHeader;
		llRemain = NIFTI_ONEFILE(read.stored) ? v.image->iname_offset - llHeader
											  : (v.header.compressed() ? -1 : v.header.size()) - llHeader;
		if (llRemain < 16)
			return FIO_NIFTI_OK;
	}
	znzFile fp = v.header.stream(llFrom);
	const int iRead = readExtensions(v.image, fp, std::min(llRemain, (long long)INT_MAX));
	if (fp)
		znzclose(fp);
	return iRead;
}

// Where a text header's data comes from: the file it names, read from its
// end. A compressed one, whose end says nothing of where its data starts,
// is refused from the header, as one the library cannot read; one that is
// not there (or a folder) is no voxel data; a pipe, a socket or a device
// is never opened for reading.
int openTextData(VolumeRead &v)
{
	const char *pcData = v.image->iname;
	if (!pcData || !*pcData)
		return FIO_NIFTI_NO_DATA;
	if (nifti_is_gzfile(pcData))
		return FIO_NIFTI_COMPRESSED_TEXT_DATA;
	v.data.open(pcData);
	if (refusedKind(v.data.kind()))
	{
		noteFound(v.data.name(), v.data.kind());
		return FIO_NIFTI_UNREADABLE;
	}
	return v.data.regular() ? FIO_NIFTI_OK : FIO_NIFTI_NO_DATA;
}

// Reads and checks the header; the voxel data is left in its file.
int readHeader(const char *pcFileName, VolumeRead &v)
{
	// Every file of the volume is opened once and judged by what was
	// opened, and the library is handed only streams over those
	// descriptors and headers it takes without a word of its own on
	// standard error: the programs say what could not be read, and why.
	int iResult = searchVolume(pcFileName, v);
	if (iResult != FIO_NIFTI_OK)
		return iResult;
	HeaderRead read;
	iResult = checkHeaderFile(v.header, v.data.name().empty(), read);
	if (iResult == FIO_NIFTI_OK)
		iResult = makeImage(v, read);
	if (read.pText)
		nifti_image_free(read.pText);
	if (iResult != FIO_NIFTI_OK)
		return iResult;
	nifti_image *image = v.image;
	// A text header names its data file itself; a pair's image file is
	// the one found beside the header.
	const bool bText = read.llText > 0;
	if (!image->iname)
		return FIO_NIFTI_NO_DATA;
	if (bText)
	{
		iResult = openTextData(v);
		if (iResult != FIO_NIFTI_OK)
			return iResult;
	}
	else if (!v.voxelFile().regular())
		return FIO_NIFTI_NO_DATA;
	const unsigned long long iCount = voxelCount(image);
	if (iCount == 0)
		return FIO_NIFTI_BAD_GEOMETRY;
	// The volume type indexes with 32-bit ints: refuse what it cannot hold.
	if (image->nx <= 0 || image->ny <= 0 || image->nz <= 0)
		return FIO_NIFTI_BAD_GEOMETRY;
	long long iVoxels = (long long)image->nx * image->ny * image->nz * (image->nt > 0 ? image->nt : 1);
	if (iVoxels > FIO_MAX_ELEMENTS || (unsigned long long)iVoxels > iCount)
		return FIO_NIFTI_BAD_GEOMETRY;
	// A text header's data ends the file it names, which holds the text
	// too where it names its own; a file of any size, counted in 64 bits.
	const OpenedFile &file = v.voxelFile();
	const long long llBefore = !bText ? image->iname_offset : v.data.sameAs(v.header) ? read.llText : 0;
	if (!dataFitsFile(file, image, iCount, llBefore))
		return FIO_NIFTI_DATA_CUT;
	v.llDataAt = bText ? file.size() - (long long)(iCount * (unsigned long long)image->nbyper) : image->iname_offset;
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
	if (iCount > SIZE_MAX || !memguard::canHold((unsigned long long)iVoxels, sizeof(float)))
		return FIO_NIFTI_ALLOCATION;
	return FIO_NIFTI_OK;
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
znzFile openVoxels(const VolumeRead &v) { return v.voxelFile().stream(v.llDataAt); }

// The first iBytes bytes of the image's voxel data into pDest: FIO_NIFTI_OK,
// or why they are not there.
int readVoxels(const VolumeRead &v, void *pDest, size_t iBytes)
{
	znzFile fp = openVoxels(v);
	if (!fp)
		return FIO_NIFTI_UNREADABLE;
	const bool bRead = readVoxelBytes(fp, v.image, pDest, iBytes);
	znzclose(fp);
	return bRead ? FIO_NIFTI_OK : FIO_NIFTI_DATA_CUT;
}

// Loads the voxel data of a header read alone into the image.
int loadData(const VolumeRead &v)
{
	nifti_image *image = v.image;
	// The data as stored is held whole: beyond what one block can hold (a
	// 32-bit process), its size would wrap into a smaller one.
	if (image->nbyper < 0 || !memguard::canHold(image->nvox, (size_t)image->nbyper))
		return FIO_NIFTI_ALLOCATION;
	const size_t iBytes = (size_t)image->nvox * (size_t)image->nbyper;
	if (iBytes == 0)
		return FIO_NIFTI_UNREADABLE;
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
	if (!v.image->data)
		return FIO_NIFTI_NO_DATA;
	const int iConverted = reg_changeDatatype<float>(v.image);
	if (iConverted < 0)
		return FIO_NIFTI_ALLOCATION;
	return iConverted ? FIO_NIFTI_OK : FIO_NIFTI_UNSUPPORTED_TYPE;
}

// Reads the image with its data and turns it into floats; on failure the
// negative result is returned (the image, if any, is the caller's).
int readAsFloat(const char *pcFileName, nifti_image *&image)
{
	VolumeRead v;
	int iResult = readHeader(pcFileName, v);
	if (iResult >= 0)
		iResult = loadAsFloat(v);
	image = v.image;
	return iResult;
}

// The first n voxel values of the file, converted to float into pfOut as
// reg_changeDatatype converts them, without a copy of the whole image in
// another type: float data is read straight into place, any other type
// through a small buffer, a run of values at a time. The image must be of a
// convertible type.
int readConvertedVoxels(const VolumeRead &v, float *pfOut, size_t n)
{
	int iResult = FIO_NIFTI_OK;
	withVoxelType(v.image->datatype, [&](auto *pType) {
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
			if (!readVoxelBytes(fp, v.image, pRaw.get(), m * sizeof(DTYPE)))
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
	fio.x = image->nx;
	fio.y = image->ny;
	fio.z = image->nz;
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
// them cannot be resampled from.
float smallestVoxelSize(const nifti_image *image)
{
	if (!usableVoxelSize(image->dx) || !usableVoxelSize(image->dy) || !usableVoxelSize(image->dz))
		return -1.0f;
	float v = image->dx;
	if (v > image->dy)
		v = image->dy;
	if (v > image->dz)
		v = image->dz;
	return v;
}

bool anisotropic(const nifti_image *image)
{
	return image->dx != image->dy || image->dy != image->dz || image->dx != image->dz;
}

int allocateResampled(FEATUREIO &fio, const nifti_image *image, float v, int t)
{
	fioZero(fio);
	fio.x = resampledSize(image->nx, image->dx, v);
	fio.y = resampledSize(image->ny, image->dy, v);
	fio.z = resampledSize(image->nz, image->dz, v);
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

static int readCopy(FEATUREIO &fioIn, const char *pcFileName, int bIsotropic, nifti_image *pHeaderOut)
{
	VolumeRead volume;
	int iResult = readHeader(pcFileName, volume);
	nifti_image *image = volume.image;
	if (iResult < 0)
	{
		if (image)
			nifti_image_free(image);
		return iResult;
	}
	const int t = image->nt > 0 ? image->nt : 1;
	fioZero(fioIn);

	// Without resampling the volume is the file's voxels as floats: they go
	// straight into the volume's own buffer.
	const bool bResample = bIsotropic && anisotropic(image);
	if (!bResample)
	{
		fioIn.x = image->nx;
		fioIn.y = image->ny;
		fioIn.z = image->nz;
		fioIn.t = t;
		fioIn.iFeaturesPerVector = 1;
		if (!fioAllocate(fioIn))
			iResult = FIO_NIFTI_ALLOCATION;
		else
			iResult = readConvertedVoxels(volume, fioIn.pfVectors, (size_t)fioElementCount64(fioIn));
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
		nifti_image_free(image);
		return iResult;
	}

	// Otherwise the float image, resampled.
	iResult = loadAsFloat(volume);
	if (iResult < 0)
	{
		nifti_image_free(image);
		return iResult;
	}
	FEATUREIO fioView;
	viewOf(fioView, image, t);

	float v = smallestVoxelSize(image);
	if (!(v > 0.0f))
	{
		nifti_image_free(image);
		return FIO_NIFTI_BAD_VOXEL_SIZE;
	}
	iResult = allocateResampled(fioIn, image, v, t);
	if (iResult < 0)
	{
		nifti_image_free(image);
		return iResult;
	}
	float s[3] = {v / image->dx, v / image->dy, v / image->dz};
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
	nifti_image_free(image);
	return FIO_NIFTI_OK;
}

namespace
{

// The sharing readers' first step: on failure an image without data is
// handed back to the caller, which owns it; any other image is released.
int readAsFloatShared(const char *pcFileName, nifti_image *&image, nifti_image **ppImageOut)
{
	int iResult = readAsFloat(pcFileName, image);
	if (iResult < 0)
	{
		if (iResult == FIO_NIFTI_NO_DATA)
			*ppImageOut = image;
		else if (image)
			nifti_image_free(image);
	}
	return iResult;
}

} // namespace

static int readShared(FEATUREIO &fioIn, const char *pcFileName, nifti_image **ppImageOut)
{
	nifti_image *image = 0;
	int iResult = readAsFloatShared(pcFileName, image, ppImageOut);
	if (iResult < 0)
		return iResult;
	viewOf(fioIn, image, image->nt);
	*ppImageOut = image;
	return FIO_NIFTI_OK;
}

static int readSharedIsotropic(FEATUREIO &fioIn, const char *pcFileName, int bIsotropic, nifti_image **ppImageOut)
{
	nifti_image *image = 0;
	int iResult = readAsFloatShared(pcFileName, image, ppImageOut);
	if (iResult < 0)
		return iResult;
	FEATUREIO fioView;
	viewOf(fioView, image, 1);
	if (!bIsotropic || !anisotropic(image))
	{
		fioIn = fioView;
		*ppImageOut = image;
		return FIO_NIFTI_OK;
	}

	float v = smallestVoxelSize(image);
	if (!(v > 0.0f))
	{
		nifti_image_free(image);
		return FIO_NIFTI_BAD_VOXEL_SIZE;
	}
	FEATUREIO fioOut;
	iResult = allocateResampled(fioOut, image, v, 1);
	if (iResult < 0)
	{
		nifti_image_free(image);
		return iResult;
	}
	float *pfOut = fioOut.pfVectors;
	for (int k = 0; k < fioOut.z; k++)
		for (int j = 0; j < fioOut.y; j++)
			for (int i = 0; i < fioOut.x; i++)
				*pfOut++ = fioGetPixelTrilinearInterp(fioView, (i * v + 0.5f) / image->dx, (j * v + 0.5f) / image->dy,
													  (k * v + 0.5f) / image->dz);

	// The image now describes the resampled volume, whose buffer the library
	// will release with free(): hand it a malloc'd copy.
	size_t nOut = (size_t)fioOut.x * fioOut.y * fioOut.z;
	float *pfData = static_cast<float *>(malloc(nOut * sizeof(float)));
	if (!pfData)
	{
		fioDelete(fioOut);
		nifti_image_free(image);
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
	*ppImageOut = image;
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
	default:
		return nullptr;
	}
}

// Why no file was read where the search stopped at what is no file.
const char *kindReason(InputKind kind)
{
	switch (kind)
	{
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

// The reason of a read's result with what it found: none where no file
// was found under the name, or none opened.
const char *reasonOf(int iResult, const Finding &found)
{
	return iResult == FIO_NIFTI_UNREADABLE ? kindReason(found.kind) : failureReason(iResult);
}

// The reason as the messages end with it, with the name of the file it is
// about where the message shows another; memory is said alone.
std::string worded(int iResult, const char *pcReason, const std::string &strFile, const char *pcShown)
{
	if (!pcReason)
		return std::string();
	std::string strReason = " (";
	if (iResult != FIO_NIFTI_ALLOCATION && !strFile.empty() && (!pcShown || strFile != pcShown))
		strReason += strFile + ": ";
	return strReason + pcReason + ")";
}

// A read of the name starts: nothing found yet.
void startFinding(const char *pcFileName)
{
	Finding &f = lastFinding();
	f.strRead = pcFileName ? pcFileName : "";
	noteFound(std::string(), InputKind::kNone);
}
} // namespace

int fioReadNifti(FEATUREIO &fioIn, const char *pcFileName, int bIsotropic, int, nifti_image *pHeaderOut)
{
	memguard::Mark mark;
	startFinding(pcFileName);
	return classified(readCopy(fioIn, pcFileName, bIsotropic, pHeaderOut), mark);
}

int fioReadNifti(FEATUREIO &fioIn, const char *pcFileName, nifti_image **ppImageOut)
{
	memguard::Mark mark;
	startFinding(pcFileName);
	return classified(readShared(fioIn, pcFileName, ppImageOut), mark);
}

int fioReadNifti(FEATUREIO &fioIn, const char *pcFileName, int bIsotropic, int, nifti_image **ppImageOut)
{
	memguard::Mark mark;
	startFinding(pcFileName);
	return classified(readSharedIsotropic(fioIn, pcFileName, bIsotropic, ppImageOut), mark);
}

std::string fioReadFailure(int iResult, const char *pcName, const char *pcShown)
{
	// What the last read found, where it was the read of this name.
	const Finding &last = lastFinding();
	const Finding found = pcName && last.strRead == pcName ? last : Finding();
	return worded(iResult, reasonOf(iResult, found), found.strFile, pcShown);
}

void fioPrintReadError(int iResult, const char *pcWhat, const char *pcName)
{
	printf("Error: could not read %s: %s%s\n", pcWhat, pcName, fioReadFailure(iResult, pcName, pcName).c_str());
}

bool FioReadTries::note(int iResult, const char *pcName)
{
	if (iResult >= 0 || iResult == FIO_NIFTI_ALLOCATION || !m_bRefused)
	{
		// What the read found is kept: a later read finds its own.
		const Finding &last = lastFinding();
		const bool bFound = pcName && last.strRead == pcName;
		m_iResult = iResult;
		m_strFile = bFound ? last.strFile : std::string();
		m_pcReason = reasonOf(iResult, bFound ? last : Finding());
		// A pipe, a socket or a device is found and refused, though nothing is read.
		m_bRefused = iResult != FIO_NIFTI_UNREADABLE || m_pcReason;
	}
	return iResult < 0 && iResult != FIO_NIFTI_ALLOCATION;
}

std::string FioReadTries::reason(const char *pcShown) const
{
	return worded(m_iResult, m_pcReason, m_strFile, pcShown);
}

