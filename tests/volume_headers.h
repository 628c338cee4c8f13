#ifndef KEY_VOLUME_HEADERS_H
#define KEY_VOLUME_HEADERS_H

// Volumes the programs refuse, one table of them with the reason each is
// refused for: damaged files, data offsets past the NIfTI library's int (or
// negative), where the library would take the data from elsewhere in the
// file, headers whose voxel count passes a 32-bit size_t in files that
// hold only the wrapped count's voxels, which the 32-bit build's library
// once read as the whole, voxel types the conversion to float cannot take,
// NIfTI-2 files (in either byte order, single or pair), data offsets
// inside a single file's header, text headers naming a compressed data
// file, one the library reads otherwise or their files twice, or with
// character escapes no byte holds, a compressed text header, and folders,
// pipes, sockets and devices at a volume's names. Sparse files
// stand in for the gigabytes before the data.

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <nifti1_io.h>
#include <zlib.h>

#include "FeatureIOnifti.h"
#include "library_agreement.h"
#include "program_run.h"
#include "test_util.h"

namespace keytest
{
namespace headers
{

// Writes the file: head at its start, data at llAt, nothing in between.
inline void placed(const std::string &name, const std::string &head, long long llAt, const std::string &data)
{
	sparseFile(name, head, llAt);
	const int fd = open(name.c_str(), O_WRONLY);
	ASSERT_GE(fd, 0) << name;
	const bool bWritten = pwrite(fd, data.data(), data.size(), (off_t)llAt) == (ssize_t)data.size();
	close(fd);
	ASSERT_TRUE(bWritten) << name;
}

// The header of a single file as the header of a pair.
inline std::string pairHeader(std::string single)
{
	single.resize(sizeof(nifti_1_header));
	memcpy(&single[344], "ni1", 4);
	return single;
}

// The header with another voxel data offset.
inline std::string withOffset(std::string header, float fOffset)
{
	memcpy(&header[108], &fOffset, sizeof(fOffset));
	return header;
}

// A volume the programs refuse: the name a program is given, what it is,
// the bridge readers' result for it, the reason the programs give (empty
// where they give none: no file is there), the file the reason is of
// where that is not the one the name finds, and whether it is a pipe, a
// socket or a device, which only a POSIX system has at a file's name.
struct Damaged
{
	std::string name, what;
	int iResult;
	std::string reason, file = std::string();
	bool bPosix = false;
};

// The header with the 16-bit value at iAt.
inline std::string withShort(std::string header, size_t iAt, short iValue)
{
	memcpy(&header[iAt], &iValue, sizeof(iValue));
	return header;
}

inline void writeCompressed(const std::string &name, const std::string &content)
{
	gzFile gz = gzopen(name.c_str(), "wb");
	ASSERT_NE(gz, nullptr) << name;
	const bool bWritten = gzwrite(gz, content.data(), (unsigned)content.size()) == (int)content.size();
	ASSERT_EQ(gzclose(gz), Z_OK) << name;
	ASSERT_TRUE(bWritten) << name;
}

// A text header's line "  <field> = '<value>'" with another value.
inline std::string withTextField(std::string text, const std::string &field, const std::string &value)
{
	const std::string key = "  " + field + " = '";
	const size_t i = text.find(key);
	EXPECT_NE(i, std::string::npos) << field;
	if (i == std::string::npos)
		return text;
	const size_t iValue = i + key.size();
	return text.replace(iValue, text.find('\'', iValue) - iValue, value);
}

// A text header under another name, which it names as its own data file.
inline std::string textNamed(const std::string &text, const std::string &name)
{
	return withTextField(withTextField(text, "header_filename", name), "image_filename", name);
}

// An image of two or of one dimension of these sizes and voxel type, made
// by the library as it makes such an image (its sizes past them 0), each
// byte of its voxels a pattern of its place; null where the library makes
// none.
inline nifti_image *flatImage(const std::vector<int> &sizes, int iDatatype)
{
	int piDims[8] = {(int)sizes.size(), 0, 0, 0, 0, 0, 0, 0};
	std::copy(sizes.begin(), sizes.end(), piDims + 1);
	nifti_image *nim = nifti_make_new_nim(piDims, iDatatype, 1);
	EXPECT_NE(nim, nullptr);
	for (size_t i = 0; nim && i < nim->nvox * (size_t)nim->nbyper; i++)
		static_cast<unsigned char *>(nim->data)[i] = (unsigned char)(i * 37 + 11);
	return nim;
}

// The single file the library writes for the image, by bytes: the header,
// the extender and the extensions (none where the library finds the list
// invalid, as where it holds no list for its count), the voxels at the
// offset after them; in the other byte order with bSwap (every field of
// the header, each extension's size and code, each voxel).
inline std::string singleFileBytes(nifti_image *nim, bool bSwap = false)
{
	if (!valid_nifti_extensions(nim))
		nim->num_ext = 0;
	nim->nifti_type = NIFTI_FTYPE_NIFTI1_1;
	nifti_set_iname_offset(nim);
	nifti_1_header hdr = nifti_convert_nim2nhdr(nim);
	if (bSwap)
		swap_nifti_header(&hdr, 1);
	std::string s((const char *)&hdr, sizeof(hdr));
	s += std::string(1, nim->num_ext > 0 ? '\1' : '\0') + std::string(3, '\0');
	for (int e = 0; e < nim->num_ext; e++)
	{
		int piHead[2] = {nim->ext_list[e].esize, nim->ext_list[e].ecode};
		if (bSwap)
			nifti_swap_4bytes(2, piHead);
		s += std::string((const char *)piHead, sizeof(piHead)) +
			 std::string(nim->ext_list[e].edata, (size_t)nim->ext_list[e].esize - 8);
	}
	std::string voxels((const char *)nim->data, nim->nvox * (size_t)nim->nbyper);
	if (bSwap && nim->swapsize > 1)
		nifti_swap_Nbytes(nim->nvox * (size_t)nim->nbyper / (size_t)nim->swapsize, nim->swapsize, &voxels[0]);
	return s + voxels;
}

// The header of a single NIfTI-2 file of these sizes and voxel type, with
// its four-byte extender: its voxel data would follow at byte 544.
inline std::string nifti2Header(const std::vector<long long> &dims, short iDatatype, short iBitpix)
{
	std::string h(544, '\0');
	const int iSize = 540;
	memcpy(&h[0], &iSize, 4);
	memcpy(&h[4], "n+2\0\r\n\032\n", 8);
	memcpy(&h[12], &iDatatype, 2);
	memcpy(&h[14], &iBitpix, 2);
	long long llDims[8] = {(long long)dims.size(), 1, 1, 1, 1, 1, 1, 1};
	std::copy(dims.begin(), dims.end(), llDims + 1);
	memcpy(&h[16], llDims, sizeof(llDims));
	const double pdPixdim[8] = {1, 1, 1, 1, 1, 1, 1, 1};
	memcpy(&h[104], pdPixdim, sizeof(pdPixdim));
	const long long llOffset = 544;
	memcpy(&h[168], &llOffset, 8);
	return h;
}

// The NIfTI-2 header in the other byte order: each field of it that
// nifti2Header sets, reversed.
inline std::string nifti2Swapped(std::string h)
{
	auto reverse = [&](size_t iAt, size_t iBytes, size_t iCount) {
		for (size_t i = 0; i < iCount; i++)
			std::reverse(h.begin() + iAt + i * iBytes, h.begin() + iAt + (i + 1) * iBytes);
	};
	reverse(0, 4, 1);   // sizeof_hdr
	reverse(12, 2, 2);  // datatype, bitpix
	reverse(16, 8, 8);  // dim
	reverse(104, 8, 8); // pixdim
	reverse(168, 8, 1); // vox_offset
	return h;
}

// What is not a regular file, at a name where an earlier run may have left
// it: a pipe, a link to a device, a folder, a socket, a block device (of
// the loop driver's, which no test opens; false where the system lets no
// one but root make one).
inline void pipeAt(const std::string &name)
{
	unlink(name.c_str());
	ASSERT_EQ(mkfifo(name.c_str(), 0644), 0) << name;
}
inline void linkAt(const std::string &name, const char *pcTarget)
{
	unlink(name.c_str());
	ASSERT_EQ(symlink(pcTarget, name.c_str()), 0) << name;
}
inline void folderAt(const std::string &name) { ASSERT_TRUE(mkdir(name.c_str(), 0755) == 0 || errno == EEXIST) << name; }
inline void socketAt(const std::string &name)
{
	unlink(name.c_str());
	const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	ASSERT_GE(fd, 0);
	struct sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	ASSERT_LT(name.size(), sizeof(address.sun_path)) << name;
	strcpy(address.sun_path, name.c_str());
	const bool bBound = bind(fd, (struct sockaddr *)&address, sizeof(address)) == 0;
	close(fd);
	ASSERT_TRUE(bBound) << name << ": " << strerror(errno);
}
inline bool blockDeviceAt(const std::string &name)
{
	unlink(name.c_str());
	const bool bMade = mknod(name.c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0;
	EXPECT_TRUE(bMade || errno == EPERM) << name << ": " << strerror(errno);
	return bMade;
}

// The volumes the programs refuse, made in the current folder, each under
// its own name before the extension; beside them what volrecast reads with
// them, a sound volume good.nii and an identity matrix m.txt.
inline std::vector<Damaged> damagedVolumes()
{
	const std::vector<unsigned char> sound(16 * 16 * 16, 7);
	writeNifti<unsigned char>("good.nii", NIFTI_TYPE_UINT8, 16, 16, 16, sound.data());
	writeFile("m.txt", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
	const std::string head = niftiHeader({16, 16, 16}, NIFTI_TYPE_UINT8), voxels(16 * 16 * 16, '\x5b');
	const std::string whole = head + voxels;
	writeFile("cut.nii", whole.substr(0, 200));
	// sizeof_hdr is what the library tests where dim[0] is 0.
	std::string sizeOf = withShort(head, 40, 0);
	const int iSize = 400;
	memcpy(&sizeOf[0], &iSize, sizeof(iSize));
	writeFile("sizeof.nii", sizeOf + voxels);
	writeFile("dims.nii", withShort(head, 40, 9) + voxels);
	writeFile("short.nii", whole.substr(0, whole.size() - 100));
	writeCompressed("shortz.nii.gz", whole.substr(0, whole.size() - 100));
	writeFile("flat.nii", withShort(head, 42, 0) + voxels);
	writeFile("type.nii", withShort(head, 70, 1234) + voxels);
	writeFile("lone.hdr", pairHeader(head));
	// A compressed single file whose header announces extensions, which
	// ends two bytes into the first one's size.
	writeCompressed("ext.nii.gz", withOffset(head, 1024).substr(0, 348) + std::string("\1\0\0\0ab", 6));
	writeFile("text.nia", "<nifti_image\n  ndim = '0'\n/>\n");
	// Data offsets the library cannot hold: a single file's data 3 GiB in
	// (the library would read from byte 352), a pair's 4 GiB into its image
	// file (the library's int turns that negative, which is the data at the
	// end of the file), a negative offset and one that is not a number.
	const long long llGiB = 1LL << 30;
	placed("far.nii", niftiHeader({16, 16, 16}, NIFTI_TYPE_UINT8, 3 * llGiB), 3 * llGiB, voxels);
	writeFile("pair.hdr", pairHeader(niftiHeader({16, 16, 16}, NIFTI_TYPE_UINT8, 4 * llGiB)));
	placed("pair.img", "", 4 * llGiB, voxels);
	writeFile("minus.nii", niftiHeader({16, 16, 16}, NIFTI_TYPE_UINT8, -16) + voxels);
	writeFile("nan.hdr", withOffset(pairHeader(head), NAN));
	writeFile("nan.img", voxels);
	// A text header's volume (16^3 int16) cut by 100 bytes: its data ends
	// the file, after the text, which is no part of it.
	std::vector<short> ramp(16 * 16 * 16);
	for (size_t i = 0; i < ramp.size(); i++)
		ramp[i] = (short)i;
	writeNifti<short>("textcut.nia", NIFTI_TYPE_INT16, 16, 16, 16, ramp.data());
	EXPECT_EQ(truncate("textcut.nia", (off_t)readFile("textcut.nia").size() - 100), 0);
	// Text headers whose character escapes are past what a byte holds: the
	// library reads one into an unsigned int through the C library's
	// unsigned long, which gave 'A' (65) for these two on 64-bit Linux and
	// 0xff where a long has 32 bits.
	writeFile("escape.nia", textHeaderVolume("escape.nia", "  descrip = 'ab&#4294967361;cd'\n"));
	writeFile("escapex.nia", textHeaderVolume("escapex.nia", "  descrip = 'ab&#x100000041;cd'\n"));
	writeFile("escape256.nia", textHeaderVolume("escape256.nia", "  aux_file = &#256;\n"));
	// A file of 360 bytes whose data offset is just short of 2 GiB and whose
	// extension claims the space up to it: the extension lies before the
	// data, which the file does not reach.
	const int iFar = 2147483520, piExtension[2] = {(iFar - 352) / 16 * 16, 6};
	writeFile("extfar.nii", withOffset(head.substr(0, 348), (float)iFar) + std::string("\1\0\0\0", 4) +
								std::string((const char *)piExtension, sizeof(piExtension)));
	// Voxel types the conversion to float cannot take, each a whole 16^3
	// volume, and one of 2.2 GB (RGB, in a sparse file), more than a
	// limit on memory would let a run hold.
	const struct
	{
		const char *name, *what;
		int iDatatype, iBytes;
	} types[] = {{"rgb24.nii", "RGB24 voxels", NIFTI_TYPE_RGB24, 3},
				 {"rgba32.nii", "RGBA32 voxels", NIFTI_TYPE_RGBA32, 4},
				 {"complex64.nii", "complex64 voxels", NIFTI_TYPE_COMPLEX64, 8},
				 {"complex128.nii", "complex128 voxels", NIFTI_TYPE_COMPLEX128, 16},
				 {"complex256.nii", "complex256 voxels", NIFTI_TYPE_COMPLEX256, 32},
				 {"int64.nii", "int64 voxels", NIFTI_TYPE_INT64, 8},
				 {"uint64.nii", "uint64 voxels", NIFTI_TYPE_UINT64, 8},
				 {"float128.nii", "float128 voxels", NIFTI_TYPE_FLOAT128, 16}};
	for (const auto &t : types)
		writeFile(t.name, niftiHeader({16, 16, 16}, t.iDatatype) + std::string(16 * 16 * 16 * t.iBytes, '\x5b'));
	sparseFile("rgbbig.nii", niftiHeader({1024, 1024, 700}, NIFTI_TYPE_RGB24), 352 + 1024LL * 1024 * 700 * 3);
	// NIfTI-2 files: one whose sizes the NIfTI-1 library would take as a
	// dim[0] of 5 and a voxel type of 0, one (compressed) whose sizes it
	// would find no header in.
	writeFile("nifti2.nii", nifti2Header({16, 16, 5}, NIFTI_TYPE_INT16, 16) + std::string(16 * 16 * 5 * 2, '\1'));
	writeCompressed("nifti2z.nii.gz", nifti2Header({16, 16, 256}, NIFTI_TYPE_UINT8, 8) + std::string(16 * 16 * 256, '\1'));
	// The same in the other byte order, and a NIfTI-2 pair's header, which
	// the NIfTI-1 library would find no header in, and take for one of an
	// unknown voxel type.
	writeFile("nifti2be.nii", nifti2Swapped(nifti2Header({16, 16, 5}, NIFTI_TYPE_INT16, 16)) +
								  std::string(16 * 16 * 5 * 2, '\1'));
	std::string pair2 = nifti2Header({16, 16, 5}, NIFTI_TYPE_INT16, 16).substr(0, 540);
	memcpy(&pair2[4], "ni2\0", 4);
	writeFile("nifti2p.hdr", pair2);
	writeFile("nifti2p.img", std::string(16 * 16 * 5 * 2, '\1'));
	// Single files whose data offsets lie inside their header: the library
	// would read the voxels from byte 348, the four bytes of the extender
	// first.
	for (int iOffset : {0, 100, 348, 349, 351})
		writeFile("inside" + std::to_string(iOffset) + ".nii", withOffset(head, (float)iOffset) + voxels);
	// Text headers with a number past the integer field that holds it,
	// which the library casts to it (short: datatype, intent_code; int: the
	// sizes, codes and counts), whose builds part there: 65538 is a datatype
	// of 2 on 64-bit Linux and Windows, -32768 on 32-bit Linux. One of them
	// with its last digit escaped, as the library unescapes a value before
	// it reads its number (a numeric escape ends the value).
	const struct
	{
		const char *name, *line;
	} numbers[] = {{"dtype.nia", "  datatype = '65538'\n"},		{"dtypeesc.nia", "  datatype = '6553&#56;'\n"},
				   {"intent.nia", "  intent_code = '40000'\n"},	{"intentneg.nia", "  intent_code = '-32769'\n"},
				   {"nxbig.nia", "  nx = '3e9'\n"},				{"extnan.nia", "  num_ext = 'nan'\n"}};
	for (const auto &n : numbers)
		writeFile(n.name, textHeaderVolume(n.name, n.line));
	// Files at names without an extension of the library's, one of them a
	// sound volume's bytes: the name decides, not what the file holds; and
	// a sound compressed volume under an extension in mixed case.
	writeFile("test.mgz", std::string(300, '\x4d'));
	writeFile("copy.mnc", readFile("good.nii"));
	writeFile("anat+orig.HEAD", "type = string-attribute\n");
	writeFile("notes.txt", "a scan\n");
	writeCompressed("Sub01.Nii.gz", readFile("good.nii"));
	// A text header naming a compressed data file (whose size says nothing
	// of where its data starts) of 1000^3 bytes.
	writeFile("gztext.nia", textHeader("gztext-voxels.nii.gz", 1000, 1000, 1000, NIFTI_TYPE_UINT8));
	writeCompressed("gztext-voxels.nii.gz", std::string(4096, '\0'));
	// What no volume is read from: a pipe with no writer (opening it would
	// wait for one), a pair whose image file or a text header whose data
	// file is one, a device, a folder (at a volume's name, where the search
	// ends, and as a pair's image file, which holds no voxel data), a socket
	// at a volume's name or as a pair's image file, a block device at both.
	writeFile("pipetext.nia", textHeader("pipetext-voxels.nia", 16, 16, 16, NIFTI_TYPE_UINT8));
	pipeAt("pipetext-voxels.nia");
	pipeAt("pipe.nii");
	writeFile("pipeimg.hdr", pairHeader(head));
	pipeAt("pipeimg.img");
	linkAt("device.nii", "/dev/zero");
	folderAt("folder.nii");
	writeFile("folderimg.hdr", pairHeader(head));
	folderAt("folderimg.img");
	socketAt("socket.nii");
	writeFile("sockimg.hdr", pairHeader(head));
	socketAt("sockimg.img");
	writeFile("blockimg.hdr", pairHeader(head));
	const bool bBlocks = blockDeviceAt("block.nii") && blockDeviceAt("blockimg.img");
	// The same at names without an extension of the library's, under which
	// it finds nothing: a folder, a link to a device, a pipe. Folders where
	// the search for a pair's files would go on past them if a folder were
	// no file (as Windows' open has it): before a compressed header, named
	// as the folder and by the name without an extension, and at a pair's
	// plain image file, a compressed one beside it.
	folderAt("bare");
	linkAt("zero", "/dev/zero");
	pipeAt("fifo");
	// A link to nothing is no file at all.
	linkAt("dangle.nii", "dangle-target.nii");
	for (const char *pcStem : {"shadow", "shadow2"})
	{
		folderAt(pcStem + std::string(".nii"));
		writeCompressed(pcStem + std::string(".hdr.gz"), pairHeader(head));
		writeFile(pcStem + std::string(".img"), voxels);
	}
	writeFile("gzbeside.hdr", pairHeader(head));
	writeCompressed("gzbeside.img.gz", voxels);
	folderAt("gzbeside.img");
	// Text headers naming a data file the library reads otherwise: it sizes
	// the file named and reads the name with ".nia" for its extension, here
	// none ("rawtext-data.raw.nia", the data file holding the volume's 64
	// bytes) and another file ("imgtext-data.nia" for "imgtext-data.img",
	// which holds 300 bytes, the other a copy of the header); for it a name
	// in mixed case has no extension ("mixtext-data.Nia.nia"). One whose
	// data file is not there, and text headers naming their data file, or
	// their header file, twice.
	writeFile("rawtext.nia", textHeader("rawtext-data.raw", 4, 4, 4, NIFTI_TYPE_UINT8));
	writeFile("rawtext-data.raw", std::string(64, '\x21'));
	std::string random(300, '\0');
	for (size_t i = 0; i < random.size(); i++)
		random[i] = (char)((i * 2654435761u) >> 13);
	writeFile("imgtext.nia", textHeader("imgtext-data.img", 4, 4, 4, NIFTI_TYPE_UINT8));
	writeFile("imgtext-data.img", random);
	writeFile("imgtext-data.nia", readFile("imgtext.nia"));
	writeFile("mixtext.nia", textHeader("mixtext-data.Nia", 4, 4, 4, NIFTI_TYPE_UINT8));
	writeFile("mixtext-data.Nia", std::string(64, '\x21'));
	writeFile("lostdata.nia", textHeader("lostdata-voxels.nia", 16, 16, 16, NIFTI_TYPE_UINT8));
	writeFile("twice.nia", textHeaderVolume("twice.nia", "  image_filename = 'twice.nia'\n"));
	writeFile("twiceh.nia", textHeaderVolume("twiceh.nia", "  header_filename = 'a.nia'\n  header_filename = 'b.nia'\n"));
	// A compressed text header, which the library does not read, and a
	// single file whose data offset is -0.5, which the library's int holds
	// as 0: inside the header.
	writeCompressed("st.nii.gz", textHeaderVolume("st.nii.gz", ""));
	writeFile("half.nii", withOffset(head, -0.5f) + voxels);
	// Voxel counts past 2^32 in files of the voxels that count wraps into
	// in a 32-bit size_t, those of the first four dimensions (64^3 and one
	// or two time points, 256 kB to 2 MB): sizes in the fifth to seventh
	// dimensions, the last with two time points. The 32-bit library once
	// read them so, under a header that says the whole; the bridge's own
	// 64-bit sizes find the data cut short. (Files that hold every voxel
	// declared, whose count the 32-bit bridge refuses as memory, are the
	// 32-bit tests': Linux32Volumes.CountsPast32BitsRefused, w5.nii of
	// Linux32Sizes.) And a count past 2^64, which no size holds.
	const struct
	{
		const char *name;
		std::vector<int> dims;
		int iDatatype, iBytes;
	} wrapped[] = {{"w5.nii", {64, 64, 64, 1, 16385}, NIFTI_TYPE_UINT8, 1},
				   {"w6.nii", {64, 64, 64, 1, 1, 16385}, NIFTI_TYPE_INT16, 2},
				   {"w7.nii", {64, 64, 64, 1, 1, 1, 16385}, NIFTI_TYPE_FLOAT32, 4},
				   {"w2t.nii", {64, 64, 64, 2, 3, 2731}, NIFTI_TYPE_INT16, 2}};
	for (const auto &w : wrapped)
		sparseFile(w.name, niftiHeader(w.dims, w.iDatatype), 352 + 64LL * 64 * 64 * w.dims[3] * w.iBytes);
	sparseFile("w64.nii", niftiHeader({128, 128, 256, 1, 14449, 16385, 18577}, NIFTI_TYPE_UINT8), 352 + (4LL << 20));
	const std::string kCut = "its data is cut short", kNoHeader = "no NIfTI or ANALYZE header",
					  kOffset = "a data offset the NIfTI library cannot hold", kType = "a voxel type that cannot be read",
					  kNifti2 = "a NIfTI-2 header, which the toolkit does not read",
					  kPipe = "a pipe, which the toolkit does not read",
					  kEscape = "a text header's character escape past 255",
					  kSocket = "a socket, which the toolkit does not read",
					  kDevice = "a device, which the toolkit does not read", kInside = "a data offset inside its header",
					  kNumber = "a text header's number past its field", kName = "not a NIfTI or ANALYZE name",
					  kFolder = "a folder, not a volume file",
					  kElsewhere = "a text header naming a data file the NIfTI library reads otherwise",
					  kTwice = "a text header naming its files twice";
	std::vector<Damaged> rows = {
			{"cut.nii", "a header cut short", FIO_NIFTI_HEADER_CUT, "a header cut short"},
			{"sizeof.nii", "a wrong sizeof_hdr", FIO_NIFTI_NO_HEADER, kNoHeader},
			{"dims.nii", "a dim[0] past 7", FIO_NIFTI_NO_HEADER, kNoHeader},
			{"short.nii", "data cut short", FIO_NIFTI_DATA_CUT, kCut},
			{"shortz.nii.gz", "compressed data cut short", FIO_NIFTI_DATA_CUT, kCut},
			{"flat.nii", "a first size of 0", FIO_NIFTI_BAD_GEOMETRY, "dimensions that cannot be read"},
			{"type.nii", "an unknown voxel type", FIO_NIFTI_UNSUPPORTED_TYPE, "a voxel type that cannot be read"},
			{"lone.hdr", "a header without its image file", FIO_NIFTI_NO_DATA, "no voxel data"},
			{"ext.nii.gz", "compressed extensions cut short", FIO_NIFTI_DATA_CUT, kCut},
			{"text.nia", "a text header without dimensions", FIO_NIFTI_NO_HEADER, kNoHeader},
			{"none.nii", "a name that does not exist", FIO_NIFTI_UNREADABLE, ""},
			{"none.Nii", "a name in mixed case that does not exist", FIO_NIFTI_UNREADABLE, ""},
			{"far.nii", "data 3 GiB into a single file", FIO_NIFTI_BEYOND_LIBRARY, kOffset},
			{"pair.hdr", "data 4 GiB into a pair's image file", FIO_NIFTI_BEYOND_LIBRARY, kOffset},
			{"minus.nii", "a negative data offset", FIO_NIFTI_BEYOND_LIBRARY, kOffset},
			{"nan.hdr", "a data offset that is not a number", FIO_NIFTI_BEYOND_LIBRARY, kOffset},
			{"w5.nii", "uint8, 2^32 + 64^3 voxels by the fifth size, 64^3 held", FIO_NIFTI_DATA_CUT, kCut},
			{"w6.nii", "int16, 2^32 + 64^3 voxels by the sixth size, 64^3 held", FIO_NIFTI_DATA_CUT, kCut},
			{"w7.nii", "float32, 2^32 + 64^3 voxels by the seventh size, 64^3 held", FIO_NIFTI_DATA_CUT, kCut},
			{"w2t.nii", "int16, two time points, 2^32 + 2 x 64^3 voxels, 2 x 64^3 held", FIO_NIFTI_DATA_CUT, kCut},
			{"w64.nii", "a voxel count past 2^64", FIO_NIFTI_BAD_GEOMETRY, "dimensions that cannot be read"},
			{"textcut.nia", "a text header's data cut short", FIO_NIFTI_DATA_CUT, kCut},
			{"escape.nia", "a text header's decimal escape past 2^32", FIO_NIFTI_CHARACTER_ESCAPE, kEscape},
			{"escapex.nia", "a text header's hexadecimal escape past 2^32", FIO_NIFTI_CHARACTER_ESCAPE, kEscape},
			{"escape256.nia", "a text header's escape of 256, unquoted", FIO_NIFTI_CHARACTER_ESCAPE, kEscape},
			{"extfar.nii", "an extension up to a data offset past the file", FIO_NIFTI_DATA_CUT, kCut},
			{"rgbbig.nii", "2.2 GB of RGB24 voxels", FIO_NIFTI_UNSUPPORTED_TYPE, kType},
			{"nifti2.nii", "a NIfTI-2 file, 16x16x5 int16", FIO_NIFTI_NIFTI2, kNifti2},
			{"nifti2z.nii.gz", "a compressed NIfTI-2 file, 16x16x256 uint8", FIO_NIFTI_NIFTI2, kNifti2},
			{"nifti2be.nii", "a NIfTI-2 file in the other byte order", FIO_NIFTI_NIFTI2, kNifti2},
			{"nifti2p.hdr", "a NIfTI-2 pair's header", FIO_NIFTI_NIFTI2, kNifti2},
			{"inside0.nii", "a single file's data offset of 0", FIO_NIFTI_OFFSET_IN_HEADER, kInside},
			{"inside100.nii", "a single file's data offset of 100", FIO_NIFTI_OFFSET_IN_HEADER, kInside},
			{"inside348.nii", "a single file's data offset of 348", FIO_NIFTI_OFFSET_IN_HEADER, kInside},
			{"inside349.nii", "a single file's data offset of 349", FIO_NIFTI_OFFSET_IN_HEADER, kInside},
			{"inside351.nii", "a single file's data offset of 351", FIO_NIFTI_OFFSET_IN_HEADER, kInside},
			{"dtype.nia", "a text header's datatype of 65538", FIO_NIFTI_TEXT_NUMBER, kNumber},
			{"dtypeesc.nia", "a text header's datatype of 65538, escaped", FIO_NIFTI_TEXT_NUMBER, kNumber},
			{"intent.nia", "a text header's intent_code of 40000", FIO_NIFTI_TEXT_NUMBER, kNumber},
			{"intentneg.nia", "a text header's intent_code of -32769", FIO_NIFTI_TEXT_NUMBER, kNumber},
			{"nxbig.nia", "a text header's nx of 3e9", FIO_NIFTI_TEXT_NUMBER, kNumber},
			{"extnan.nia", "a text header's num_ext that is not a number", FIO_NIFTI_TEXT_NUMBER, kNumber},
			{"test.mgz", "a FreeSurfer name", FIO_NIFTI_NOT_VOLUME_NAME, kName},
			{"copy.mnc", "a sound volume under a MINC name", FIO_NIFTI_NOT_VOLUME_NAME, kName},
			{"anat+orig.HEAD", "an AFNI header", FIO_NIFTI_NOT_VOLUME_NAME, kName},
			{"notes.txt", "a text file", FIO_NIFTI_NOT_VOLUME_NAME, kName},
			{"Sub01.Nii.gz", "a sound volume under an extension in mixed case", FIO_NIFTI_MIXED_CASE,
			 "an extension in mixed case, which the NIfTI library does not take"},
			{"gztext.nia", "a text header naming a compressed data file", FIO_NIFTI_COMPRESSED_TEXT_DATA,
			 "a text header naming a compressed data file"},
			{"pipe.nii", "a pipe", FIO_NIFTI_UNREADABLE, kPipe, "", true},
			{"pipeimg.hdr", "a pair whose image file is a pipe", FIO_NIFTI_UNREADABLE, kPipe, "pipeimg.img", true},
			{"pipetext.nia", "a text header whose data file is a pipe", FIO_NIFTI_UNREADABLE, kPipe,
			 "pipetext-voxels.nia", true},
			{"device.nii", "a link to a device", FIO_NIFTI_UNREADABLE, kDevice, "", true},
			{"socket.nii", "a socket", FIO_NIFTI_UNREADABLE, kSocket, "", true},
			{"sockimg.hdr", "a pair whose image file is a socket", FIO_NIFTI_UNREADABLE, kSocket, "sockimg.img", true},
			{"folder.nii", "a folder", FIO_NIFTI_UNREADABLE, kFolder},
			{"folderimg.hdr", "a pair whose image file is a folder", FIO_NIFTI_NO_DATA, "no voxel data"},
			{"bare", "a folder at a name without an extension", FIO_NIFTI_UNREADABLE, kFolder},
			{"zero", "a link to a device at a name without an extension", FIO_NIFTI_UNREADABLE, kDevice, "", true},
			{"fifo", "a pipe at a name without an extension", FIO_NIFTI_UNREADABLE, kPipe, "", true},
			{"dangle.nii", "a link to nothing", FIO_NIFTI_UNREADABLE, "", "", true},
			{"shadow.nii", "a folder before a compressed pair's header", FIO_NIFTI_UNREADABLE, kFolder},
			{"shadow2", "a folder before a compressed pair's header, named without an extension",
			 FIO_NIFTI_UNREADABLE, kFolder, "shadow2.nii"},
			{"gzbeside.hdr", "a pair whose image file is a folder, a compressed one beside it", FIO_NIFTI_NO_DATA,
			 "no voxel data"},
			{"rawtext.nia", "a text header naming a data file without an extension of the library's",
			 FIO_NIFTI_TEXT_DATA_ELSEWHERE, kElsewhere},
			{"imgtext.nia", "a text header naming an image file beside a text header", FIO_NIFTI_TEXT_DATA_ELSEWHERE,
			 kElsewhere},
			{"mixtext.nia", "a text header naming a data file in mixed case", FIO_NIFTI_TEXT_DATA_ELSEWHERE, kElsewhere},
			{"lostdata.nia", "a text header whose data file is not there", FIO_NIFTI_NO_DATA, "no voxel data",
			 "lostdata-voxels.nia"},
			{"twice.nia", "a text header naming its data file twice", FIO_NIFTI_TEXT_NAMES_TWICE, kTwice},
			{"twiceh.nia", "a text header naming its header file twice", FIO_NIFTI_TEXT_NAMES_TWICE, kTwice},
			{"st.nii.gz", "a compressed text header", FIO_NIFTI_COMPRESSED_TEXT_HEADER,
			 "a compressed text header, which the NIfTI library does not read"},
			{"half.nii", "a single file's data offset of -0.5", FIO_NIFTI_OFFSET_IN_HEADER, kInside}};
	if (bBlocks)
	{
		rows.push_back({"block.nii", "a block device", FIO_NIFTI_UNREADABLE, kDevice, "", true});
		rows.push_back({"blockimg.hdr", "a pair whose image file is a block device", FIO_NIFTI_UNREADABLE, kDevice,
						"blockimg.img", true});
	}
	for (const auto &t : types)
		rows.push_back({t.name, t.what, FIO_NIFTI_UNSUPPORTED_TYPE, kType});
	return rows;
}

// The reason as a message that shows pcShown gives it.
inline std::string reasonFor(const Damaged &d, const std::string &shown)
{
	const std::string &file = d.file.empty() ? d.name : d.file;
	return d.reason.empty() ? std::string() : " (" + (shown == file ? "" : file + ": ") + d.reason + ")";
}

// A program's run on a damaged volume, and all it says.
struct DamagedRun
{
	std::string prog;
	std::vector<std::string> args;
	std::string out;
};

// The runs on one: keydrill, volrecast with it as target and as source, and
// keypeek, which tries the name with ".hdr" and then ".nii" in place of its
// extension (where it has one), and names the volume as given.
inline std::vector<DamagedRun> damagedRuns(const Damaged &d)
{
	const std::string read = "Error: could not read input file: " + d.name + reasonFor(d, d.name) + "\n";
	const std::string tried = d.name.find('.') == std::string::npos ? " .. " : " .. .hdr .. .nii .. ";
	return {{"keydrill", {d.name, "o.key"}, "Extracting features: " + d.name + "\n" + read},
			{"volrecast", {d.name, "good.nii", "m.txt", "o.nii"}, read},
			{"volrecast", {"good.nii", d.name, "m.txt", "o.hdr"}, read},
			{"keypeek",
			 {d.name, "8", "8", "8", "2", "A"},
			 "Writing feature images (1)...\nReading image: " + d.name + tried +
				 "Error: could not read input image: " + d.name + reasonFor(d, d.name) + "\n"}};
}

// The runs of damagedRuns on every volume, but those of the program a
// build has not (skipped) and, without bPosix, the pipes and devices, by
// run(prog, args), which runs the build's program in the current folder:
// each ends with the failure status and says the read message with its
// reason and nothing else, and no output is left.
template <class Run> void expectEachRefused(const std::string &skipped, Run run, bool bPosix = true)
{
	const std::vector<Damaged> damaged = damagedVolumes();
	const std::set<std::string> inputs = filesHere();
	for (const Damaged &d : damaged)
		for (const DamagedRun &r : damagedRuns(d))
		{
			if (r.prog == skipped || (d.bPosix && !bPosix))
				continue;
			const std::string what = r.prog + " " + joined(r.args) + "(" + d.what + ")";
			const auto o = run(r.prog, r.args);
			EXPECT_TRUE(o.bExited && o.iStatus == 255) << what << describe(o) << "\n" << o.out;
			EXPECT_EQ(o.out, r.out) << what;
			EXPECT_EQ(filesHere(), inputs) << what;
		}
}

// keyweave's key file for it, and its line for the key file's volume, which
// it looks for under ".hdr", ".nii" and ".nii.gz" in place of the key
// file's extension (the other extensions it does not find), the names it
// tried said and, for one found, the reason with the file it is about.
inline std::string keyFor(const Damaged &d) { return d.name.substr(0, d.name.find('.')) + ".key"; }
// Whether keyweave finds the volume under a name it tries, and refuses it:
// the volume's name is one of them, or the file refused is.
inline bool keyweaveFinds(const Damaged &d)
{
	const std::string stem = d.name.substr(0, d.name.find('.')), &file = d.file.empty() ? d.name : d.file;
	for (const char *pcExtension : {".hdr", ".nii", ".nii.gz"})
		if (d.name == stem + pcExtension || file == stem + pcExtension)
			return !d.reason.empty();
	return false;
}
inline std::string keyweaveSays(const Damaged &d, bool bWithReason = true)
{
	const std::string stem = d.name.substr(0, d.name.find('.'));
	return "Could not read a volume for " + stem + ".key (" + stem + ".hdr, " + stem + ".nii, " + stem +
		   ".nii.gz): no feature images from it." +
		   (keyweaveFinds(d) && bWithReason ? reasonFor(d, stem + ".key") : std::string()) + "\n";
}

// Text headers whose data ends a file past what an int holds (sparse
// files: nothing but the text and the data is written): a data file of
// 4 GiB + 8 KiB (whose size an int would wrap to 8 KiB) and one of 3 GiB
// (to a negative size) named by their text headers, and a text header of
// 3 GiB followed by its own data. Each holds a 16^3 int16 ramp, 8 KiB, at
// its very end; volrecast reads each as target and source through an
// identity matrix m.txt, by run(prog, args) in the current folder, and
// writes the ramp as floats into o.nii, with nothing else said but the
// lines of a sound run.
template <class Run> void expectFarTextDataRead(Run run)
{
	std::vector<short> ramp(16 * 16 * 16);
	for (size_t i = 0; i < ramp.size(); i++)
		ramp[i] = (short)(i * 7 - 9000);
	const std::string data((const char *)ramp.data(), ramp.size() * sizeof(short));
	const long long llGiB = 1LL << 30;
	writeFile("m.txt", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
	writeFile("far4.nia", textHeader("far4-voxels.nia", 16, 16, 16, NIFTI_TYPE_INT16));
	placed("far4-voxels.nia", "", 4 * llGiB + 8192 - (long long)data.size(), data);
	writeFile("far3.nia", textHeader("far3-voxels.nia", 16, 16, 16, NIFTI_TYPE_INT16));
	placed("far3-voxels.nia", "", 3 * llGiB - (long long)data.size(), data);
	placed("self3.nia", textHeader("self3.nia", 16, 16, 16, NIFTI_TYPE_INT16), 3 * llGiB - (long long)data.size(), data);
	std::string expected(ramp.size() * sizeof(float), '\0');
	for (size_t i = 0; i < ramp.size(); i++)
	{
		const float f = ramp[i];
		memcpy(&expected[i * sizeof(float)], &f, sizeof(f));
	}
	for (const char *pcName : {"far4.nia", "far3.nia", "self3.nia"})
	{
		unlink("o.nii");
		const auto o = run("volrecast", {pcName, pcName, "m.txt", "o.nii"});
		EXPECT_TRUE(o.bExited && o.iStatus == 0) << pcName << o.out;
		EXPECT_EQ(o.out.find("Error"), std::string::npos) << pcName << o.out;
		EXPECT_EQ(libraryLine(o.out), "") << pcName;
		const std::string written = readFile("o.nii");
		ASSERT_EQ(written.size(), 352 + expected.size()) << pcName;
		EXPECT_TRUE(written.substr(352) == expected) << pcName << ": the voxels are not the ramp at the file's end";
	}
}

// A volume the programs read as the NIfTI library reads it, where the
// bridge once read it otherwise or not at all: volrecast, reading it as
// target and source through an identity matrix m.txt, writes o.nii, which
// must hold expected: the single file the library writes for the volume as
// its reader reads it, the voxels as floats (singleFileBytes).
struct Readable
{
	std::string name, what, expected;
};

// The volume as the library reads it, as o.nii holds it.
inline std::string libraryRead(const std::string &name)
{
	nifti_image *nim = agreement::libraryReads(name.c_str());
	EXPECT_NE(nim, nullptr) << name;
	if (!nim)
		return std::string();
	EXPECT_EQ(reg_changeDatatype<float>(nim), 1) << name;
	const std::string s = singleFileBytes(nim);
	nifti_image_free(nim);
	return s;
}

// The readable volumes, made in the current folder with m.txt: text headers
// the library writes with an extension (their count '1') and with other
// counts than the extensions that follow, one with a size past its ndim
// (both volumes in the file), pairs whose header and image file are
// compressed apart, a single file's data just after its 352 bytes, a
// pair's data offset of -0.5, images of two and of one dimension as the
// library writes them, and a compressed file of 160,000 extensions of 16
// bytes (2.5 MB of them in a file of a few kB), whose list is read in time
// that grows with their number, not its square.
inline std::vector<Readable> readableVolumes()
{
	writeFile("m.txt", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
	int piDims[8] = {3, 24, 24, 24, 1, 1, 1, 1};
	auto ramp = [&](int iDatatype) {
		nifti_image *nim = nifti_make_new_nim(piDims, iDatatype, 1);
		EXPECT_NE(nim, nullptr);
		for (size_t i = 0; nim && i < nim->nvox * (size_t)nim->nbyper; i++)
			static_cast<unsigned char *>(nim->data)[i] = (unsigned char)(i % 251);
		return nim;
	};
	auto written = [](nifti_image *nim, const char *pcName, int iType) {
		EXPECT_EQ(nifti_set_filenames(nim, pcName, 0, 1), 0) << pcName;
		nim->nifti_type = iType;
		nifti_image_write(nim);
	};
	nifti_image *nim = ramp(NIFTI_TYPE_UINT8);
	written(nim, "ext0.nia", NIFTI_FTYPE_ASCII);
	EXPECT_EQ(nifti_add_extension(nim, "a comment", 9, NIFTI_ECODE_COMMENT), 0);
	written(nim, "ext1.nia", NIFTI_FTYPE_ASCII);
	nifti_image_free(nim);
	const std::string one = readFile("ext1.nia");
	writeFile("ext2.nia", textNamed(withTextField(one, "num_ext", "2"), "ext2.nia"));
	writeFile("extneg.nia", textNamed(withTextField(one, "num_ext", "-1"), "extneg.nia"));
	writeFile("extbig.nia", textNamed(withTextField(one, "num_ext", "1000000000"), "extbig.nia"));
	writeFile("ext0.nia", withTextField(readFile("ext0.nia"), "num_ext", "1"));
	writeFile("nu2.nia", textHeader("nu2.nia", 24, 24, 24, NIFTI_TYPE_UINT8, "  nu = '2'\n") +
							 std::string(24 * 24 * 24, '\x11') + std::string(24 * 24 * 24, '\x22'));
	nim = ramp(NIFTI_TYPE_INT16);
	written(nim, "apart.hdr", NIFTI_FTYPE_NIFTI1_2);
	writeCompressed("apart.img.gz", readFile("apart.img"));
	written(nim, "apartz.hdr", NIFTI_FTYPE_NIFTI1_2);
	writeCompressed("apartz.hdr.gz", readFile("apartz.hdr"));
	nifti_image_free(nim);
	EXPECT_EQ(unlink("apart.img") | unlink("apartz.hdr"), 0);
	std::string voxels(24 * 24 * 24, '\0');
	for (size_t i = 0; i < voxels.size(); i++)
		voxels[i] = (char)(i * 13);
	writeFile("at353.nii", niftiHeader({24, 24, 24}, NIFTI_TYPE_UINT8, 353).substr(0, 348) + std::string(5, '\0') + voxels);
	writeFile("halfpair.hdr", withOffset(pairHeader(niftiHeader({24, 24, 24}, NIFTI_TYPE_UINT8)), -0.5f));
	writeFile("halfpair.img", voxels);
	// Images of two and of one dimension as the library writes them, its
	// sizes past ndim 0 (which it counts as 1), a single file and a pair.
	for (const std::vector<int> &sizes : {std::vector<int>{40, 30}, std::vector<int>{24}})
	{
		if (!(nim = flatImage(sizes, NIFTI_TYPE_INT16)))
			continue;
		const std::string stem = "lib" + std::to_string(sizes.size()) + "d";
		written(nim, (stem + ".nii").c_str(), NIFTI_FTYPE_NIFTI1_1);
		written(nim, (stem + "-pair.hdr").c_str(), NIFTI_FTYPE_NIFTI1_2);
		nifti_image_free(nim);
	}
	std::vector<Readable> readable = {
		{"ext1.nia", "a text header the library writes with one extension", ""},
		{"ext2.nia", "one extension, num_ext '2'", ""},
		{"extneg.nia", "one extension, num_ext '-1'", ""},
		{"extbig.nia", "one extension, num_ext '1000000000'", ""},
		{"ext0.nia", "no extension, num_ext '1'", ""},
		{"nu2.nia", "a text header of ndim '3' and nu '2'", ""},
		{"apart.hdr", "a header beside a compressed image file", ""},
		{"apartz.hdr.gz", "a compressed header beside an image file", ""},
		{"at353.nii", "a single file's data at byte 353", ""},
		{"halfpair.hdr", "a pair's data offset of -0.5, which the library's int holds as 0", ""},
		{"lib2d.nii", "a 2-D image the library writes, 40x30, dim (2,40,30,0,...)", ""},
		{"lib2d-pair.hdr", "the same as a pair", ""},
		{"lib1d.nii", "a 1-D image the library writes, dim (1,24,0,...)", ""},
		{"lib1d-pair.hdr", "the same as a pair", ""}};
	for (Readable &r : readable)
		r.expected = libraryRead(r.name);
	// Built here: the library's own reader would take minutes for it.
	nim = ramp(NIFTI_TYPE_UINT8);
	const int iMany = 160000;
	nim->ext_list = static_cast<nifti1_extension *>(malloc(iMany * sizeof(nifti1_extension)));
	for (int e = 0; nim->ext_list && e < iMany; e++)
	{
		nim->ext_list[e].esize = 16;
		nim->ext_list[e].ecode = NIFTI_ECODE_COMMENT;
		nim->ext_list[e].edata = static_cast<char *>(malloc(8));
		memcpy(nim->ext_list[e].edata, &e, sizeof(e));
		memcpy(nim->ext_list[e].edata + 4, "many", 4);
		nim->num_ext = e + 1;
	}
	writeCompressed("many.nii.gz", singleFileBytes(nim));
	EXPECT_EQ(reg_changeDatatype<float>(nim), 1);
	readable.push_back({"many.nii.gz", "160,000 extensions of 16 bytes, compressed", singleFileBytes(nim)});
	nifti_image_free(nim);
	return readable;
}

// Each readable volume through volrecast, by run(prog, args) in the current
// folder: status 0, nothing said but a sound run's lines, o.nii as
// expected, and each in well under 30 s (the square of 160,000 extensions
// takes minutes).
template <class Run> void expectEachRead(Run run)
{
	for (const Readable &r : readableVolumes())
	{
		const std::string what = r.name + " (" + r.what + ")";
		unlink("o.nii");
		const double dStart = monotonicSeconds();
		const auto o = run("volrecast", {r.name, r.name, "m.txt", "o.nii"});
		EXPECT_LT(monotonicSeconds() - dStart, 30.0) << what;
		EXPECT_TRUE(o.bExited && o.iStatus == 0) << what << describe(o) << "\n" << o.out;
		EXPECT_EQ(o.out.find("Error"), std::string::npos) << what << o.out;
		EXPECT_EQ(libraryLine(o.out), "") << what;
		EXPECT_FALSE(r.expected.empty()) << what;
		EXPECT_TRUE(readFile("o.nii") == r.expected) << what << ": o.nii is not the volume the library reads";
	}
}

} // namespace headers
} // namespace keytest

#endif
