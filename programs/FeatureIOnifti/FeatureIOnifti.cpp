#include "FeatureIOnifti.h"
#include "FileStreams.h"
#include "MemoryGuard.h"
#include "platform/ZnzSeek.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdio_ext.h>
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

namespace
{

long long fileSize(const char *pcName)
{
	struct stat st;
	if (!pcName || stat(pcName, &st) != 0)
		return -1;
	return (long long)st.st_size;
}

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

// Whether the file named in the header can hold the iVoxels voxels it
// declares. The library allocates (and zero-fills) the declared volume
// before it reads, and takes a short file for a complete one, so a header of
// a few hundred bytes could ask for gigabytes. An uncompressed file must
// hold all of it; for a compressed one its size is not known without
// inflating it all, so only what deflate could restore from the file at
// most is accepted. llBefore bytes of the file precede the data.
bool dataFitsFile(const nifti_image *image, unsigned long long iVoxels, long long llBefore)
{
	long long iFile = fileSize(image->iname);
	if (iFile < 0 || image->nbyper < 0)
		return false;
	unsigned long long iNeeded, iLimit = (unsigned long long)iFile;
	if (__builtin_mul_overflow(iVoxels, (unsigned long long)image->nbyper, &iNeeded))
		return false;
	if (llBefore > 0 && __builtin_add_overflow(iNeeded, (unsigned long long)llBefore, &iNeeded))
		return false;
	if (nifti_is_gzfile(image->iname) && __builtin_mul_overflow(iLimit, MAX_DEFLATE_EXPANSION, &iLimit))
		return true;
	return iNeeded <= iLimit;
}

// Whether the library holds the data offset as the header gives it: from 0
// to 2^31 - 1, where it keeps an int. A negative offset, or one that is not
// a number, names no byte of the file (the library would read from the end
// of a pair's image file, or from the first byte after a single file's
// header): it is refused too.
bool offsetHeld(float fOffset) { return fOffset >= 0.0f && fOffset < 2147483648.0f; }

// The library's messages on standard error are its debug output, but for
// the few that it prints at any level, which the checks below keep it from
// meeting: at level 0, a run hears about a volume from the program alone.
// Only an allocation of the library's own that fails is still said by it
// (no check can foresee one), before the program's insufficient memory.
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

// What stands at a name that no volume is read from, and that is never
// opened: a pipe, whose opening waits for a writer, or a device, which may
// wait as well or read without end.
enum class Special
{
	NONE,
	PIPE,
	DEVICE,
};

Special specialAt(const char *pcName)
{
	struct stat st;
	if (!pcName || stat(pcName, &st) != 0)
		return Special::NONE;
	if (S_ISFIFO(st.st_mode))
		return Special::PIPE;
	return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? Special::DEVICE : Special::NONE;
}

// Whether the library takes a file to be at the name: its stream opens.
bool opens(const std::string &strName)
{
	znzFile fp = znzopen(strName.c_str(), "rb", nifti_is_gzfile(strName.c_str()));
	if (znz_isnull(fp))
		return false;
	znzclose(fp);
	return true;
}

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

// Where the search for a volume under a name ends: at the file the library
// reads it from, or at what stopped the search (no file at all, or a pipe
// or a device).
struct Search
{
	std::string strFile; // empty: none
	Special special = Special::NONE;
};

// The library's search for the header of a volume of this name
// (nifti_findhdrname's): the name itself where it has an extension (a
// pair's image file ".img" only has its header looked for first), then the
// name with ".nii" and ".hdr", the first of them ".hdr" for an image file,
// each also with ".gz" where the library reads compressed files; in
// capitals for a name whose extension is, and the first name whose stream
// opens is the header. The library tries a name by opening it, and
// opening a pipe waits for a writer: here each name is looked at first, and
// the search stops at a pipe or a device, which it never opens.
Search searchNames(const char *pcName)
{
	Search found;
	if (!nifti_validfilename(pcName))
		return found;
	std::unique_ptr<char, void (*)(void *)> pBase(nifti_makebasename(pcName), free);
	if (!pBase)
		return found;
	auto stopsAt = [&](const std::string &strName) {
		found.special = specialAt(strName.c_str());
		found.strFile = strName;
		return found.special != Special::NONE || opens(strName);
	};
	const char *pcExtension = nifti_find_file_extension(pcName);
	bool bHeaderFirst = false;
	if (pcExtension && stopsAt(pcName))
	{
		bHeaderFirst = strncmp(pcExtension, ".img", 4) == 0 || strncmp(pcExtension, ".IMG", 4) == 0;
		if (found.special != Special::NONE || !bHeaderFirst)
			return found;
	}
	const bool bCapitals = pcExtension && inCapitals(pcExtension);
	const char *pcNii = bCapitals ? ".NII" : ".nii", *pcHdr = bCapitals ? ".HDR" : ".hdr";
	for (const char *pcTried : {bHeaderFirst ? pcHdr : pcNii, bHeaderFirst ? pcNii : pcHdr})
	{
		const std::string strName = std::string(pBase.get()) + pcTried;
		if (stopsAt(strName) || (nifti_compiled_with_zlib() && stopsAt(strName + (bCapitals ? ".GZ" : ".gz"))))
			return found;
	}
	return Search();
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

// What the library would make of the header in the file pcFile, found for
// the name: FIO_NIFTI_OK where it reads the header without a word on
// standard error (llText is then the length of a text header, 0 for a
// binary one). Otherwise the reason the volume cannot be read: the library
// would refuse the header with a message of its own, take the data from
// elsewhere than the header says, or ask for memory that the file cannot
// justify.
int checkHeaderFile(const char *pcFile, long long &llText)
{
	llText = 0;
	// What is not a regular file (a directory, which opens here as a file
	// that reads nothing) is no volume file, as where it does not open.
	struct stat st;
	if (stat(pcFile, &st) != 0 || !S_ISREG(st.st_mode))
		return FIO_NIFTI_UNREADABLE;
	const bool bCompressed = nifti_is_gzfile(pcFile);
	znzFile fp = znzopen(pcFile, "rb", bCompressed);
	if (znz_isnull(fp))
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
		// A text header, read from up to its first 64 kB; its data is found
		// from the end of its file, which it names. The library refuses one
		// that is compressed or that it cannot parse with a message, and
		// holds the file's size in an int.
		const long long llSize = (long long)st.st_size;
		if (bCompressed)
			return FIO_NIFTI_NO_HEADER;
		if (llSize > INT_MAX)
			return FIO_NIFTI_BEYOND_LIBRARY;
		std::vector<char> text((size_t)std::min(llSize, ASCII_HEADER_BYTES) + 1, '\0');
		if (znzrewind(fp) != 0 || znzread(text.data(), 1, text.size() - 1, fp) != text.size() - 1)
			return FIO_NIFTI_HEADER_CUT;
		if (escapePastByte(text.data()))
			return FIO_NIFTI_CHARACTER_ESCAPE;
		int iTextBytes = 0;
		nifti_image *pText = nifti_image_from_ascii(text.data(), &iTextBytes);
		if (!pText)
			return FIO_NIFTI_NO_HEADER;
		nifti_image_free(pText);
		llText = iTextBytes;
		return FIO_NIFTI_OK;
	}
	if (iRead < sizeof(hdr))
		return FIO_NIFTI_HEADER_CUT;
	// The library's tests of a binary header, in its order: dim[0] from 1 to
	// 7 (or sizeof_hdr 348 where dim[0] is 0), in either byte order...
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
	// A single file whose header announces extensions, which lie between
	// the header and the data: the library reads each one's head and takes
	// memory for the size it claims (up to the data's offset, 2 GiB at
	// most) before it reads the extension, and a compressed stream's head
	// four bytes at a time, saying so when the stream ends inside one. A
	// file that does not reach the data's first byte is cut short, whatever
	// its extensions claim. A plain file's size says so. A compressed file's
	// length once inflated is in neither its header nor its size, so its
	// stream is read up to that byte: no further than its extensions, never
	// into its voxel data.
	if (NIFTI_ONEFILE(hdr) && (int)fOffset - (int)sizeof(hdr) >= 16)
	{
		char extender[4], c;
		if (znzread(extender, 1, 4, fp) == 4 && extender[0] == 1 &&
			(bCompressed ? !znzSeekFromStart(fp, (long long)fOffset) || znzread(&c, 1, 1, fp) != 1
						 : (long long)fOffset >= (long long)st.st_size))
			return FIO_NIFTI_DATA_CUT;
	}
	return FIO_NIFTI_OK;
}

// The image's voxel data, opened at its first byte; null when it cannot be,
// or when the data does not start at a known offset (then only the
// library's loader finds it).
znzFile openVoxels(const nifti_image *image)
{
	if (image->iname_offset < 0)
		return 0;
	znzFile fp = znzopen(image->iname, "rb", nifti_is_gzfile(image->iname));
	if (znz_isnull(fp))
		return 0;
	if (!znzSeekFromStart(fp, image->iname_offset))
	{
		znzclose(fp);
		return 0;
	}
	return fp;
}

// Reads the next iBytes bytes of voxel data into pDest (byte order and bad
// floats handled by the library's buffer reader). The library's own loader
// takes a compressed stream that ends early for a complete one (it fills the
// rest with zeros and only warns), so the data is read here and must arrive
// in full; an uncompressed file has already been checked to hold it all.
bool readVoxelBytes(znzFile fp, nifti_image *image, void *pDest, size_t iBytes)
{
	// A short or damaged stream reads fewer bytes, or (size_t)-1.
	return iBytes > 0 && nifti_read_buffer(fp, pDest, iBytes, image) == iBytes;
}

// The first iBytes bytes of the image's voxel data into pDest: FIO_NIFTI_OK,
// or why they are not there.
int readVoxels(nifti_image *image, void *pDest, size_t iBytes)
{
	znzFile fp = openVoxels(image);
	if (!fp)
		return FIO_NIFTI_UNREADABLE;
	const bool bRead = readVoxelBytes(fp, image, pDest, iBytes);
	znzclose(fp);
	return bRead ? FIO_NIFTI_OK : FIO_NIFTI_DATA_CUT;
}

// Loads the voxel data of a header read alone into the image.
int loadData(nifti_image *image)
{
	// The data as stored is held whole: beyond what one block can hold (a
	// 32-bit process), its size would wrap into a smaller one.
	if (image->nbyper < 0 || !memguard::canHold(image->nvox, (size_t)image->nbyper))
		return FIO_NIFTI_ALLOCATION;
	const size_t iBytes = (size_t)image->nvox * (size_t)image->nbyper;
	if (!nifti_is_gzfile(image->iname) && image->iname_offset < 0)
		return nifti_image_load(image) < 0 ? FIO_NIFTI_DATA_CUT : FIO_NIFTI_OK;
	if (iBytes == 0)
		return FIO_NIFTI_UNREADABLE;
	if ((image->data = calloc(1, iBytes)) == nullptr)
		return FIO_NIFTI_ALLOCATION;
	const int iRead = readVoxels(image, image->data, iBytes);
	if (iRead == FIO_NIFTI_OK)
		return iRead;
	free(image->data);
	image->data = nullptr;
	return iRead;
}

// The header file the library reads for this name (it tries the other
// extensions too), or where the search stops short of one; for a pair's
// header, its image file too, where that is a pipe or a device. Nothing is
// said here: only the caller knows whether the name was one of several it
// tries.
Search searchVolume(const char *pcFileName)
{
	if (!pcFileName)
		return Search();
	// The library would say on standard error that a name which is an
	// extension alone has no prefix.
	for (const char *pcExtension : {"", ".nii", ".hdr", ".img", ".nia", ".nii.gz", ".hdr.gz", ".img.gz"})
		if (strcasecmp(pcFileName, pcExtension) == 0)
			return Search();
	quietLibrary();
	// For the library a name with an extension in mixed case has none: it
	// tries the name with ".nii", ".nii.gz", ".hdr" and ".hdr.gz" after it,
	// as it does for the name with ".nii" after it, whose own extension it
	// takes without a word.
	Search found = searchNames(mixedCaseExtension(pcFileName) ? (std::string(pcFileName) + ".nii").c_str() : pcFileName);
	if (found.special != Special::NONE || found.strFile.empty())
		return found;
	// The image file the library names after a binary header (the header
	// itself for a single file).
	std::unique_ptr<char, void (*)(void *)> pImage(nifti_makeimgname(found.strFile.c_str(), NIFTI_FTYPE_ANALYZE, 0, 0),
												  free);
	const Special special = specialAt(pImage.get());
	if (special != Special::NONE)
	{
		found.strFile = pImage.get();
		found.special = special;
	}
	return found;
}

// The file the library's loader takes a text header's data from: the one
// the text names, with the extension ".nia" (in capitals where the name's
// is).
std::string textDataFile(const char *pcNamed)
{
	std::unique_ptr<char, void (*)(void *)> pBase(nifti_makebasename(pcNamed), free);
	const char *pcExtension = nifti_find_file_extension(pcNamed);
	return std::string(pBase ? pBase.get() : "") + (pcExtension && inCapitals(pcExtension) ? ".NIA" : ".nia");
}

// Whether two names are of one file (where the system gives a file no
// number, as Windows' C runtime does not, whether they are one name).
bool sameFile(const char *pcA, const char *pcB)
{
	struct stat a, b;
	if (stat(pcA, &a) != 0 || stat(pcB, &b) != 0)
		return false;
	return a.st_ino != 0 ? a.st_dev == b.st_dev && a.st_ino == b.st_ino : strcmp(pcA, pcB) == 0;
}

bool convertibleVoxels(const nifti_image *image)
{
	return withVoxelType(image->datatype, [](auto *) {});
}

// Reads and checks the header; the voxel data is left in its file.
int readHeader(const char *pcFileName, nifti_image *&image)
{
	// The library is asked only for a file that is there, and only for a
	// header it reads without a word of its own on standard error: the
	// programs say what could not be read, and why. A pipe or a device
	// found under the name (or as a pair's image file) is never opened.
	const Search found = searchVolume(pcFileName);
	if (found.special != Special::NONE || found.strFile.empty())
		return FIO_NIFTI_UNREADABLE;
	const char *pcHeaderFile = found.strFile.c_str();
	long long llText;
	const int iChecked = checkHeaderFile(pcHeaderFile, llText);
	if (iChecked != FIO_NIFTI_OK)
		return iChecked;
	// The header first: sizes are checked before any voxel storage exists.
	image = nifti_image_read(pcHeaderFile, 0);
	if (!image)
		return FIO_NIFTI_UNREADABLE;
	// A text header names its data file itself, and the library looks at
	// that name as at any other: one it cannot use, like a data file that
	// is not there (or a pipe or a device, which are never opened), is no
	// voxel data.
	const bool bText = image->nifti_type == NIFTI_FTYPE_ASCII;
	if (!image->iname || (bText && (mixedCaseExtension(image->iname) || specialAt(image->iname) != Special::NONE ||
									specialAt(textDataFile(image->iname).c_str()) != Special::NONE)) ||
		fileSize(image->iname) < 0)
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
	// A text header's data ends the file the text names, which holds the
	// text too where it names its own.
	const long long llBefore = image->iname_offset >= 0 ? image->iname_offset
											: bText && sameFile(image->iname, pcHeaderFile) ? llText : 0;
	if (!dataFitsFile(image, iCount, llBefore))
		return FIO_NIFTI_DATA_CUT;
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

// Loads the voxel data of a header read alone and turns it into floats.
int loadAsFloat(nifti_image *image)
{
	const int iLoaded = loadData(image);
	if (iLoaded != FIO_NIFTI_OK)
		return iLoaded;
	if (!image->data)
		return FIO_NIFTI_NO_DATA;
	const int iConverted = reg_changeDatatype<float>(image);
	if (iConverted < 0)
		return FIO_NIFTI_ALLOCATION;
	return iConverted ? FIO_NIFTI_OK : FIO_NIFTI_UNSUPPORTED_TYPE;
}

// Reads the image with its data and turns it into floats; on failure the
// negative result is returned (the image, if any, is the caller's).
int readAsFloat(const char *pcFileName, nifti_image *&image)
{
	const int iResult = readHeader(pcFileName, image);
	return iResult < 0 ? iResult : loadAsFloat(image);
}

// The first n voxel values of the file, converted to float into pfOut as
// reg_changeDatatype converts them, without a copy of the whole image in
// another type: float data is read straight into place, any other type
// through a small buffer, a run of values at a time. The image must be of a
// convertible type.
int readConvertedVoxels(nifti_image *image, float *pfOut, size_t n)
{
	int iResult = FIO_NIFTI_OK;
	withVoxelType(image->datatype, [&](auto *pType) {
		typedef std::remove_pointer_t<decltype(pType)> DTYPE;
		if (std::is_same<DTYPE, float>::value)
		{
			iResult = readVoxels(image, pfOut, n * sizeof(float));
			return;
		}
		znzFile fp = openVoxels(image);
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
			if (!readVoxelBytes(fp, image, pRaw.get(), m * sizeof(DTYPE)))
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
	nifti_image *image = 0;
	int iResult = readHeader(pcFileName, image);
	if (iResult < 0)
	{
		if (image)
			nifti_image_free(image);
		return iResult;
	}
	const int t = image->nt > 0 ? image->nt : 1;
	fioZero(fioIn);

	// Without resampling the volume is the file's voxels as floats: they go
	// straight into the volume's own buffer (where the data's offset is
	// known; otherwise the library loads it).
	const bool bResample = bIsotropic && anisotropic(image);
	if (!bResample && image->iname_offset >= 0)
	{
		fioIn.x = image->nx;
		fioIn.y = image->ny;
		fioIn.z = image->nz;
		fioIn.t = t;
		fioIn.iFeaturesPerVector = 1;
		if (!fioAllocate(fioIn))
			iResult = FIO_NIFTI_ALLOCATION;
		else
			iResult = readConvertedVoxels(image, fioIn.pfVectors, (size_t)fioElementCount64(fioIn));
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

	// Otherwise the float image, resampled or copied.
	iResult = loadAsFloat(image);
	if (iResult < 0)
	{
		nifti_image_free(image);
		return iResult;
	}
	FEATUREIO fioView;
	viewOf(fioView, image, t);

	if (bResample)
	{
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
	}
	else
	{
		fioIn.x = fioView.x;
		fioIn.y = fioView.y;
		fioIn.z = fioView.z;
		fioIn.t = t;
		fioIn.iFeaturesPerVector = 1;
		if (!fioAllocate(fioIn))
		{
			fioZero(fioIn);
			nifti_image_free(image);
			return FIO_NIFTI_ALLOCATION;
		}
		fioCopy(fioIn, fioView);
	}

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
	case FIO_NIFTI_CHARACTER_ESCAPE:
		return "a text header's character escape past 255";
	default:
		return nullptr;
	}
}

// Why no file was read where the search stopped at what is no file.
const char *specialReason(Special special)
{
	switch (special)
	{
	case Special::PIPE:
		return "a pipe, which the toolkit does not read";
	case Special::DEVICE:
		return "a device, which the toolkit does not read";
	default:
		return nullptr;
	}
}
} // namespace

int fioReadNifti(FEATUREIO &fioIn, const char *pcFileName, int bIsotropic, int, nifti_image *pHeaderOut)
{
	memguard::Mark mark;
	return classified(readCopy(fioIn, pcFileName, bIsotropic, pHeaderOut), mark);
}

int fioReadNifti(FEATUREIO &fioIn, const char *pcFileName, nifti_image **ppImageOut)
{
	memguard::Mark mark;
	return classified(readShared(fioIn, pcFileName, ppImageOut), mark);
}

int fioReadNifti(FEATUREIO &fioIn, const char *pcFileName, int bIsotropic, int, nifti_image **ppImageOut)
{
	memguard::Mark mark;
	return classified(readSharedIsotropic(fioIn, pcFileName, bIsotropic, ppImageOut), mark);
}

std::string fioReadFailure(int iResult, const char *pcName, const char *pcShown)
{
	// Memory is said alone, as it always was.
	const Search found = iResult == FIO_NIFTI_ALLOCATION ? Search() : searchVolume(pcName);
	const char *pcReason = iResult == FIO_NIFTI_UNREADABLE ? specialReason(found.special) : failureReason(iResult);
	if (!pcReason)
		return std::string();
	std::string strReason = " (";
	// The file's name where the message shows another.
	if (!found.strFile.empty() && (!pcShown || found.strFile != pcShown))
		strReason += found.strFile + ": ";
	return strReason + pcReason + ")";
}

void fioPrintReadError(int iResult, const char *pcWhat, const char *pcName)
{
	printf("Error: could not read %s: %s%s\n", pcWhat, pcName, fioReadFailure(iResult, pcName, pcName).c_str());
}

bool FioReadTries::note(int iResult, const char *pcName)
{
	if (iResult >= 0 || iResult == FIO_NIFTI_ALLOCATION || !m_bRefused)
	{
		m_iResult = iResult;
		m_strName = pcName;
		// A pipe or a device is found and refused, though nothing is read.
		m_bRefused = iResult != FIO_NIFTI_UNREADABLE || !fioReadFailure(iResult, pcName, pcName).empty();
	}
	return iResult < 0 && iResult != FIO_NIFTI_ALLOCATION;
}

std::string FioReadTries::reason(const char *pcShown) const
{
	return fioReadFailure(m_iResult, m_strName.c_str(), pcShown);
}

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
		const int fd = dup(m_out.descriptor());
		// The library frees a stream it closes itself.
		m_fp = fd < 0 ? 0 : static_cast<znzFile>(calloc(1, sizeof(struct znzptr)));
		if (m_fp)
		{
			m_fp->withz = nifti_is_gzfile(strName.c_str());
			if (m_fp->withz)
				m_fp->zfptr = gzdopen(fd, "wb");
			else
				m_fp->nzfptr = fdopen(fd, "wb");
			if (m_fp->zfptr || m_fp->nzfptr)
				return true;
			free(m_fp);
			m_fp = 0;
		}
		if (fd >= 0)
			::close(fd);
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
