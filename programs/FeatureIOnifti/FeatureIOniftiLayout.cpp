// Where a volume lies in its files, decided once: its header decoded as
// the NIfTI library's reader decodes it (with the checks that keep the
// library from a word of its own and from reading a volume otherwise than
// its header says), the names of the file of its voxels, and the layout
// that the readers follow, from the header and what was opened. No file is
// touched here: the readers (FeatureIOnifti.cpp) open them.

#include "FeatureIOnifti.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace fionifti
{

// Whether the library takes an extension for one in capitals: none of its
// letters in lower case, one at least in upper.
bool inCapitals(const char *pcExtension)
{
	bool bUpper = false;
	for (const char *pc = pcExtension; *pc; pc++)
	{
		if (*pc >= 'a' && *pc <= 'z')
			return false;
		bUpper = bUpper || (*pc >= 'A' && *pc <= 'Z');
	}
	return bUpper;
}

bool beginsTextHeader(const char *pcBytes, size_t n) { return n >= 12 && memcmp(pcBytes, "<nifti_image", 12) == 0; }

bool beginsNifti2Header(const char *pcBytes, size_t n)
{
	if (n < 8)
		return false;
	int iSize, iSwapped = 540;
	memcpy(&iSize, pcBytes, sizeof(iSize));
	nifti_swap_4bytes(1, &iSwapped);
	return (iSize == 540 || iSize == iSwapped) &&
		   (memcmp(pcBytes + 4, "n+2", 4) == 0 || memcmp(pcBytes + 4, "ni2", 4) == 0);
}

} // namespace fionifti

namespace
{

using fionifti::Header;
using fionifti::Layout;

const long long HEADER_BYTES = (long long)sizeof(nifti_1_header);

// Where a NIfTI-1 single file's data may start at the earliest: after its
// header and the four bytes that say whether extensions follow.
const int SINGLE_FILE_HEAD_BYTES = 352;

// Deflate codes at least two bits per 258 bytes it restores, so a compressed
// file never holds more than this many bytes per byte stored.
const unsigned long long MAX_DEFLATE_EXPANSION = 1032;

// The content a file can hold at most: its size, or for a compressed file
// what deflate could restore from it.
unsigned long long contentBound(const fionifti::FileFacts &file)
{
	if (file.llSize < 0)
		return 0;
	unsigned long long ull = (unsigned long long)file.llSize;
	if (file.bCompressed && __builtin_mul_overflow(ull, MAX_DEFLATE_EXPANSION, &ull))
		return ULLONG_MAX;
	return ull;
}

// Whether the library holds the data offset as the header gives it: as an
// int (the float cut toward zero) from 0 to 2^31 - 1, so -0.5 is 0. One cut
// to a negative int, or one that is not a number, names no byte of the file
// (the library would read from the end of a pair's image file, or from the
// first byte after a single file's header): it is refused too.
bool offsetHeld(float fOffset) { return fOffset > -1.0f && fOffset < 2147483648.0f; }

// White space of the C locale, as the library's parser skips it.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A digit's value in the base (10 or 16), or -1.
int digitOf(char c, int iBase)
{
	const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
	return d < iBase ? d : -1;
}

// The fields of a text header in the library's order
// (nifti_image_from_ascii): after the word "<nifti_image", each name (a
// word of 1023 characters at most) up to "/>" or the text's end, then after
// white space and '=' its value: up to the next quote where it begins with
// one (1023 characters of it at most), or else a word. fn(name, value) is
// called for each, the value as the text holds it; the walk stops where fn
// gives false.
template <class FN> void eachTextField(const char *pcText, FN fn)
{
	const size_t kLongest = 1023;
	// The word at pc after white space, as "%1023s" takes it; pc past it.
	auto word = [&](const char *&pc) {
		while (isSpace(*pc))
			pc++;
		const char *pcWord = pc;
		while (*pc && !isSpace(*pc) && (size_t)(pc - pcWord) < kLongest)
			pc++;
		return std::string(pcWord, (size_t)(pc - pcWord));
	};
	const char *pc = pcText;
	if (word(pc) != "<nifti_image")
		return;
	for (;;)
	{
		while (isSpace(*pc))
			pc++;
		if (!*pc)
			return;
		const std::string name = word(pc);
		if (name == "/>")
			return;
		while (isSpace(*pc) || *pc == '=')
			pc++;
		if (!*pc)
			return;
		std::string value;
		if (*pc == '\'')
		{
			const char *pcValue = ++pc;
			while (*pc && *pc != '\'')
				pc++;
			value.assign(pcValue, std::min((size_t)(pc - pcValue), kLongest));
			if (*pc)
				pc++;
		}
		else
			value = word(pc);
		if (!fn(name, value))
			return;
	}
}

// The value as the library unescapes it (unescape_string) into out; false
// where it holds a character escape past 255 ("&#256;", "&#x100;"), which
// no byte holds. The library reads an escape's number with sscanf's "%u" or
// "%x" into an unsigned int, which the C library reads through an unsigned
// long, and keeps its low byte: "&#4294967361;" is 'A' where a long has 64
// bits, 0xff where it has 32 (32-bit Linux, Windows). Such a header is
// refused on every build, whatever the number. A named escape ("&amp;")
// gives its character, a number ends the escape (but where the library's
// test of the index against ';' stops it at the value's 59th character),
// and a carriage return, with the line feed after it, is a line feed.
bool unescaped(const std::string &value, std::string &out)
{
	const int n = (int)value.size();
	const char *pc = value.c_str(); // pc[n] is the end, as in the library's copy
	out.clear();
	auto named = [&](int i, const char *pcName) {
		const int iLength = (int)strlen(pcName);
		return i + iLength <= n && strncmp(pc + i, pcName, (size_t)iLength) == 0;
	};
	// The escape's number at i, as "%u" or "%x" reads it, into u; false past 255.
	auto number = [&](int i, int iBase, unsigned &u) {
		if (iBase == 16 && i + 1 < n && pc[i] == '0' && (pc[i + 1] == 'x' || pc[i + 1] == 'X'))
			i += 2;
		u = 0;
		for (int d; i < n && (d = digitOf(pc[i], iBase)) >= 0; i++)
			if ((u = u * (unsigned)iBase + (unsigned)d) > 255)
				return false;
		return true;
	};
	for (int i = 0; i < n; i++)
	{
		if (pc[i] == '\r')
		{
			out += '\n';
			if (pc[i + 1] == '\n')
				i++;
			continue;
		}
		if (pc[i] != '&')
		{
			out += pc[i];
			continue;
		}
		if (named(i, "&lt;") || named(i, "&gt;"))
		{
			out += pc[i + 1] == 'l' ? '<' : '>';
			i += 3;
		}
		else if (named(i, "&quot;") || named(i, "&apos;"))
		{
			out += pc[i + 1] == 'q' ? '"' : '\'';
			i += 5;
		}
		else if (named(i, "&amp;"))
		{
			out += '&';
			i += 4;
		}
		else
		{
			const bool bDecimal = i + 3 < n && pc[i + 1] == '#' && digitOf(pc[i + 2], 10) >= 0;
			const bool bHex = !bDecimal && i + 4 < n && pc[i + 1] == '#' && pc[i + 2] == 'x' && digitOf(pc[i + 3], 16) >= 0;
			if (!bDecimal && !bHex)
			{
				out += '&';
				continue;
			}
			unsigned u;
			if (!number(i + (bDecimal ? 2 : 3), bDecimal ? 10 : 16, u))
				return false;
			out += (char)u;
			int k = i + (bDecimal ? 3 : 4);
			while (k < n && k != ';')
				k++;
			i = k;
		}
	}
	return true;
}

// The integer fields of a text header, which the library stores with a
// cast of strtod's double, (short) or (int): a number past the field's type
// makes the cast undefined, and the builds part there (datatype = '65538'
// keeps its low 16 bits, 2, on 64-bit Linux and Windows, and is -32768 for
// the i386 library). Such a header is refused on every build.
struct IntegerField
{
	const char *pcName;
	bool bShort;
};
const IntegerField kIntegerFields[] = {
	{"image_offset", false}, {"datatype", true},   {"ndim", false},		 {"nx", false},			{"ny", false},
	{"nz", false},			 {"nt", false},		   {"nu", false},		 {"nv", false},			{"nw", false},
	{"intent_code", true},	 {"xyz_units", false}, {"time_units", false}, {"qform_code", false}, {"sform_code", false},
	{"freq_dim", false},	 {"phase_dim", false}, {"slice_dim", false},	 {"slice_code", false}, {"slice_start", false},
	{"slice_end", false},	 {"num_ext", false}};

// Whether the field's type holds the number cast to it (truncated toward
// zero); not a number is held by none.
bool heldBy(double d, bool bShort)
{
	return bShort ? d > -32769.0 && d < 32768.0 : d > -2147483649.0 && d < 2147483648.0;
}

// What keeps a text header from being read alike everywhere, whichever the
// library meets first: a file named twice (the library keeps the second
// name, and loses the memory of the first), a character escape past a byte,
// or a number past its integer field; FIO_NIFTI_OK for none.
int textHeaderApart(const char *pcText)
{
	int iResult = FIO_NIFTI_OK;
	std::string value;
	bool bHeaderNamed = false, bImageNamed = false;
	eachTextField(pcText, [&](const std::string &name, const std::string &raw) {
		bool *pbNamed = name == "header_filename" ? &bHeaderNamed : name == "image_filename" ? &bImageNamed : nullptr;
		if (pbNamed && *pbNamed)
		{
			iResult = FIO_NIFTI_TEXT_NAMES_TWICE;
			return false;
		}
		if (pbNamed)
			*pbNamed = true;
		if (!unescaped(raw, value))
			iResult = FIO_NIFTI_CHARACTER_ESCAPE;
		else
			for (const IntegerField &field : kIntegerFields)
				if (name == field.pcName && !heldBy(strtod(value.c_str(), nullptr), field.bShort))
					iResult = FIO_NIFTI_TEXT_NUMBER;
		return iResult == FIO_NIFTI_OK;
	});
	return iResult;
}

// The name of the file the library reads a text header's data from, for
// the data file named (nifti_findimgname's for a text header), into
// strRead: the name with ".nia" for its extension, in capitals for one in
// capitals, or with ".nia" after it where it has none (one in mixed case
// is none for the library). 1 for a name, 0 where the library reads none
// (an empty name, an extension alone), -1 where memory for the name ran
// short. It finds the data's offset from the size of the file named, so
// it reads the data the header names only where the two names are one.
int textDataRead(const char *pcNamed, std::string &strRead)
{
	// The library's own tests would say on standard error that an
	// extension is in mixed case.
	if (fionifti::mixedCaseExtension(pcNamed))
	{
		strRead = std::string(pcNamed) + ".nia";
		return 1;
	}
	if (!nifti_validfilename(pcNamed))
		return 0;
	std::unique_ptr<char, void (*)(void *)> pBase(nifti_makebasename(pcNamed), free);
	if (!pBase)
		return -1;
	const char *pcExtension = nifti_find_file_extension(pcNamed);
	strRead = std::string(pBase.get()) + (pcExtension && fionifti::inCapitals(pcExtension) ? ".NIA" : ".nia");
	return 1;
}

// A text header, from the text the library takes (up to its first 64 kB):
// the library refuses one that is compressed or that it cannot parse. The
// image's extension count is the extensions really read (none yet), never
// the count the text gives, which no list stands behind.
int decodeText(Header &h, const std::string &text, bool bCompressed)
{
	if (bCompressed)
		return FIO_NIFTI_COMPRESSED_TEXT_HEADER;
	const int iApart = textHeaderApart(text.c_str());
	if (iApart != FIO_NIFTI_OK)
		return iApart;
	int iTextBytes = 0;
	h.image.reset(nifti_image_from_ascii(text.c_str(), &iTextBytes));
	if (!h.image)
		return FIO_NIFTI_NO_HEADER;
	nifti_image *image = h.image.get();
	// As the library's reader marks it: its data is found from the end of
	// the file it names.
	image->nifti_type = NIFTI_FTYPE_ASCII;
	image->iname_offset = -1;
	image->num_ext = 0;
	image->ext_list = nullptr;
	h.bText = true;
	h.llText = iTextBytes;
	std::string strRead;
	const int iRead = image->iname ? textDataRead(image->iname, strRead) : 1;
	if (iRead < 0)
		return FIO_NIFTI_UNREADABLE;
	h.bTextDataElsewhere = image->iname && (iRead == 0 || strRead != image->iname);
	return FIO_NIFTI_OK;
}

// Decodes the header into h: FIO_NIFTI_OK where the library's conversion
// takes it without a word on standard error and reads the volume as the
// header says, otherwise the reason.
int decode(Header &h, const std::string &bytes, bool bCompressed, const std::string &strFile)
{
	if (bytes.size() < 12)
		return FIO_NIFTI_HEADER_CUT;
	// A NIfTI-2 header, whose fields the NIfTI-1 library would read as
	// whatever lies where its own are.
	if (fionifti::beginsNifti2Header(bytes.data(), bytes.size()))
		return FIO_NIFTI_NIFTI2;
	if (fionifti::beginsTextHeader(bytes.data(), bytes.size()))
		return decodeText(h, bytes, bCompressed);
	nifti_1_header hdr;
	memset(&hdr, 0, sizeof(hdr));
	memcpy(&hdr, bytes.data(), std::min(bytes.size(), sizeof(hdr)));
	if (bytes.size() < sizeof(hdr))
		return FIO_NIFTI_HEADER_CUT;
	// The header as stored, for the library's conversion; the library's
	// tests of it, in its order: dim[0] from 1 to 7 (or sizeof_hdr 348 where
	// dim[0] is 0), in either byte order...
	const nifti_1_header stored = hdr;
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
	h.image.reset(nifti_convert_nhdr2nim(stored, strFile.c_str()));
	// The library gives an image without its names where memory for them
	// ran short (and says so itself): no file of it can be found.
	if (!h.image || !h.image->fname || !h.image->iname)
		return FIO_NIFTI_UNREADABLE;
	h.bOneFileMagic = NIFTI_ONEFILE(stored);
	// Data in the header's own file starts after the header (and a single
	// file's four bytes that announce extensions): the library would read
	// the voxels of an offset inside it from byte 348, four bytes early,
	// or (of an ANALYZE header's) from the offset itself, inside the
	// header.
	if (strcmp(h.image->fname, h.image->iname) == 0 && (int)fOffset < SINGLE_FILE_HEAD_BYTES)
		return FIO_NIFTI_OFFSET_IN_HEADER;
	return FIO_NIFTI_OK;
}

// Whether the voxels lie in the header's own file (a single file), not in a
// file of their own (a pair's image file, or the file a text header names,
// which may be its own).
bool voxelsInHeaderFile(const Header &h)
{
	const nifti_image *image = h.image.get();
	return !h.bText && image->fname && image->iname && strcmp(image->fname, image->iname) == 0;
}

} // namespace

namespace fionifti
{

bool sizeless(const nifti_image *image, int iAxis) { return iAxis > image->dim[0] && image->dim[iAxis] == 0; }

int axisSize(const nifti_image *image, int iAxis) { return sizeless(image, iAxis) ? 1 : image->dim[iAxis]; }

} // namespace fionifti

namespace
{

// The volume's voxels, counted as the library counts them, in 64 bits: a
// binary header's sizes up to its dim[0] (the library's conversion has made
// those past the first at least 1), a text header's all seven, whatever its
// ndim; 0 for a size that is not positive and past 2^64.
unsigned long long voxelCount(const Header &h)
{
	const nifti_image *image = h.image.get();
	const int iSizes = h.bText ? 7 : std::min(image->dim[0], 7);
	const int piText[7] = {image->nx, image->ny, image->nz, image->nt, image->nu, image->nv, image->nw};
	unsigned long long n = 1;
	for (int i = 0; i < iSizes; i++)
	{
		const int iSize = h.bText ? piText[i] : image->dim[i + 1];
		if (iSize <= 0 || __builtin_mul_overflow(n, (unsigned long long)iSize, &n))
			return 0;
	}
	return n;
}

// The layout into L: FIO_NIFTI_OK, or why the volume cannot be read from
// these files.
int lay(Layout &L, const Header &h, const fionifti::FileFacts &headerFile, const fionifti::FileFacts &dataFile)
{
	if (h.iResult != FIO_NIFTI_OK || !h.image)
		return h.iResult != FIO_NIFTI_OK ? h.iResult : FIO_NIFTI_UNREADABLE;
	const nifti_image *image = h.image.get();
	const bool bOwnFile = voxelsInHeaderFile(h);
	L.bDataFile = !bOwnFile;
	const fionifti::FileFacts &voxels = bOwnFile ? headerFile : dataFile;
	L.ullVoxels = voxelCount(h);
	const bool bBytes = image->nbyper > 0 && !__builtin_mul_overflow(L.ullVoxels, (unsigned long long)image->nbyper, &L.ullBytes);

	// Extensions lie between the header and the data: a single file's up to
	// its data's offset (where its magic says it is one), a pair's header
	// file's up to its end (where its size is known), a text header's up to
	// what its data would take of its file's end, wherever the data is. No
	// extension lies past what the file can hold: the library would ask
	// memory for one and find it cut short, which ends the list as one too
	// long for what remains does.
	long long llAt = HEADER_BYTES, llRemain;
	if (h.bText)
	{
		llAt = h.llText;
		llRemain = bBytes && L.ullBytes <= (unsigned long long)std::max(headerFile.llSize, 0LL)
					   ? headerFile.llSize - h.llText - (long long)L.ullBytes
					   : -1;
	}
	else if (h.bOneFileMagic)
		llRemain = image->iname_offset - HEADER_BYTES;
	else
		llRemain = (headerFile.bCompressed ? -1 : headerFile.llSize) - HEADER_BYTES;
	const unsigned long long ullHeld = contentBound(headerFile);
	if (llRemain > 0 && ullHeld < (unsigned long long)llAt + (unsigned long long)llRemain)
		llRemain = ullHeld > (unsigned long long)llAt ? (long long)(ullHeld - (unsigned long long)llAt) : 0;
	if (llRemain >= 16)
	{
		L.llExtensionsAt = llAt;
		L.llExtensionBytes = std::min(llRemain, (long long)INT_MAX);
	}

	// The file of the voxels: a text header names it itself (and refuses a
	// compressed one, whose end says nothing of where its data starts, and
	// one the library would read under another name); a pair's is found
	// beside its header. Where a text header's is not found, that file is
	// what the failure is about.
	if (!image->iname || (h.bText && !*image->iname))
		return FIO_NIFTI_NO_DATA;
	if (h.bText && nifti_is_gzfile(image->iname))
		return FIO_NIFTI_COMPRESSED_TEXT_DATA;
	if (h.bTextDataElsewhere)
		return FIO_NIFTI_TEXT_DATA_ELSEWHERE;
	if (!voxels.bRegular)
	{
		L.bAboutDataFile = h.bText;
		return FIO_NIFTI_NO_DATA;
	}

	// What the volume type can hold: it indexes with 32-bit ints.
	const int x = fionifti::axisSize(image, 1), y = fionifti::axisSize(image, 2), z = fionifti::axisSize(image, 3);
	if (L.ullVoxels == 0 || x <= 0 || y <= 0 || z <= 0)
		return FIO_NIFTI_BAD_GEOMETRY;
	L.t = image->nt > 0 ? image->nt : 1;
	if (__builtin_mul_overflow((unsigned long long)x * (unsigned long long)y,
							   (unsigned long long)z * (unsigned long long)L.t, &L.ullTaken) ||
		L.ullTaken > (unsigned long long)FIO_MAX_ELEMENTS || L.ullTaken > L.ullVoxels)
		return FIO_NIFTI_BAD_GEOMETRY;

	// Whether the file can hold the voxels it declares, from their offset
	// on; a text header's end its file, which holds the text too where the
	// header names its own. An uncompressed file must hold all of it; of a
	// compressed one only what deflate could restore from the file at most
	// is accepted (its length inflated is known only once read): a header
	// of a few hundred bytes never has gigabytes allocated for it.
	const long long llBefore = !h.bText ? image->iname_offset : dataFile.bSameFile ? h.llText : 0;
	unsigned long long ullNeeded;
	if (!bBytes || __builtin_add_overflow(L.ullBytes, (unsigned long long)std::max(llBefore, 0LL), &ullNeeded) ||
		ullNeeded > contentBound(voxels))
		return FIO_NIFTI_DATA_CUT;
	L.llDataAt = h.bText ? voxels.llSize - (long long)L.ullBytes : image->iname_offset;
	return FIO_NIFTI_OK;
}

} // namespace

namespace fionifti
{

Header decodeHeader(const std::string &bytes, bool bCompressed, const std::string &strFile)
{
	Header h;
	h.iResult = decode(h, bytes, bCompressed, strFile);
	if (h.iResult != FIO_NIFTI_OK)
		h.image.reset();
	return h;
}

std::vector<std::string> dataFileNames(const Header &h)
{
	const nifti_image *image = h.image.get();
	if (!image || !image->iname)
		return {};
	// A text header's data file is the one it names, where that is no
	// compressed file and the one the library reads.
	if (h.bText)
		return *image->iname && !nifti_is_gzfile(image->iname) && !h.bTextDataElsewhere
				   ? std::vector<std::string>{image->iname}
				   : std::vector<std::string>();
	if (voxelsInHeaderFile(h))
		return {};
	// A pair's image file as the library looks for it (nifti_findimgname):
	// the name with ".img", then with ".img.gz" where it reads compressed
	// files, whichever of the pair is compressed, in capitals for a header
	// whose extension is. The library would go on to the name with ".nii"
	// and ".nii.gz", another volume's file, whose bytes it would read as this
	// header's voxels: a header without its image file is one without data
	// here, whatever stands beside it.
	std::unique_ptr<char, void (*)(void *)> pBase(nifti_makebasename(image->iname), free);
	if (!pBase)
		return {};
	const char *pcExtension = nifti_find_file_extension(image->iname);
	const bool bCapitals = pcExtension && inCapitals(pcExtension);
	const std::string strImage = std::string(pBase.get()) + (bCapitals ? ".IMG" : ".img");
	if (!nifti_compiled_with_zlib())
		return {strImage};
	return {strImage, strImage + (bCapitals ? ".GZ" : ".gz")};
}

Layout layOut(const Header &header, const FileFacts &headerFile, const FileFacts &dataFile)
{
	Layout L;
	L.iResult = lay(L, header, headerFile, dataFile);
	return L;
}

} // namespace fionifti
