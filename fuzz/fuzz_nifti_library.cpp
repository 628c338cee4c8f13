// The NIfTI bridge against the NIfTI library's own reader: the same bytes
// read both ways (the bridge's sharing reader, nifti_image_read), and any
// volume the library reads that the bridge reads otherwise, or refuses for
// a reason it does not document (tests/library_agreement.h), is a fault.
// The first input byte chooses the files (bits 0-2): 0 a ".nii" file, 1 the
// same gzip-compressed as ".nii.gz", 2 to 5 a ".hdr"/".img" pair, plain,
// its header compressed, its image file compressed, both (the header the
// next 348 + 4 * k bytes, k the second input byte, the image file the
// rest), 6 a text header ".nia" that names itself as its data file, the
// rest going on from that name (more of the text, then the data), 7 a text
// header naming a data file of its own by a name the second byte chooses
// (kNamed), which the library may read under another, the rest going on
// from that name as for 6 and being the data file too. The rest is the
// files.
#include "fuzz_input.h"

#include <zlib.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../tests/library_agreement.h"
#include "FeatureIOnifti.h"

namespace
{

// The data files a text header of form 7 names, each with the file the
// library reads for it (it sizes the one named, and reads the name with
// ".nia" for its extension): the same file for ".nia" in either case,
// another for every other name, whose extension it replaces, or after
// which it puts ".nia" where the name has none of its own (or one in mixed
// case, which it takes for none).
const struct
{
	const char *pcNamed, *pcRead;
} kNamed[] = {{"d.nia", "d.nia"}, {"D.NIA", "D.NIA"}, {".nia", ".nia"},
			  {"d.raw", "d.raw.nia"}, {"d.img", "d.nia"}, {"D.IMG", "D.NIA"},
			  {"d.nii", "d.nia"}, {"d.Nia", "d.Nia.nia"}, {"d", "d.nia"}};
const size_t kNames = sizeof(kNamed) / sizeof(kNamed[0]);

// The files of each form, in a folder of their own.
struct Names
{
	std::string dir, nii, gz, hdr, img, hdrgz, imggz, nia;
	std::vector<std::string> data; // kNamed's files
	Names()
	{
		dir = fuzzinput::makeDirectory("library");
		nii = dir + "/v.nii";
		gz = dir + "/v.nii.gz";
		hdr = dir + "/p.hdr";
		img = dir + "/p.img";
		hdrgz = dir + "/p.hdr.gz";
		imggz = dir + "/p.img.gz";
		nia = dir + "/t.nia";
		for (const auto &n : kNamed)
			for (const char *pc : {n.pcNamed, n.pcRead})
				data.push_back(dir + "/" + pc);
		for (const std::string *p : {&nii, &gz, &hdr, &img, &hdrgz, &imggz, &nia})
			fuzzinput::removeAtExit(*p);
		for (const std::string &name : data)
			fuzzinput::removeAtExit(name);
	}
	void clear() const
	{
		for (const std::string *p : {&nii, &gz, &hdr, &img, &hdrgz, &imggz, &nia})
			remove(p->c_str());
		for (const std::string &name : data)
			remove(name.c_str());
	}
};

void writeAs(const std::string &strName, const uint8_t *data, size_t size, bool bCompressed)
{
	if (!bCompressed)
	{
		fuzzinput::writeFile(strName, data, size);
		return;
	}
	gzFile f = gzopen(strName.c_str(), "wb1");
	if (!f || (size && gzwrite(f, data, (unsigned)size) != (int)size) || gzclose(f) != Z_OK)
	{
		perror("keyfuzz: writing the compressed input");
		abort();
	}
}

// Whether the library may be handed the volume the bridge read with the
// result iBridge: only where its files can hold the voxels its header
// declares, where the offset says, can it read them, and only then does it
// ask for no more memory than the files hold (for the voxels, and for
// extensions, each no larger than the space up to the data). Never a text
// header naming its files twice, whose first names the library's parser
// loses (the bridge refuses it for that, and where it did not, the
// library's leak ends the run).
bool libraryMayRead(const std::string &strHeader, const std::string &strVoxels, bool bText, int iBridge)
{
	if (iBridge == FIO_NIFTI_TEXT_NAMES_TWICE)
		return false;
	long long llHeaderSize, llVoxelsSize;
	const std::string header = agreement::firstBytes(strHeader, llHeaderSize);
	llVoxelsSize = llHeaderSize;
	const std::string voxels = strVoxels == strHeader ? header : agreement::firstBytes(strVoxels, llVoxelsSize);
	long long llContent = (long long)voxels.size();
	if (voxels.size() == 65530)
		llContent = llVoxelsSize; // plain files only reach this far
	// A text header where another form was written names a data file of its
	// own choosing.
	if (header.compare(0, 12, "<nifti_image") == 0 && !bText)
		return false;
	nifti_image *nim = nullptr;
	if (bText)
		nim = nifti_image_from_ascii(header.c_str(), nullptr);
	else if (header.size() >= sizeof(nifti_1_header))
	{
		nifti_1_header hdr;
		memcpy(&hdr, header.data(), sizeof(hdr));
		nim = nifti_convert_nhdr2nim(hdr, strHeader.c_str());
	}
	if (!nim)
		return false;
	unsigned long long ullBytes;
	const bool bHeld = nim->nbyper > 0 && !__builtin_mul_overflow((unsigned long long)nim->nvox,
																   (unsigned long long)nim->nbyper, &ullBytes) &&
					   ullBytes + (unsigned long long)std::max(bText ? 0 : nim->iname_offset, 0) <=
						   (unsigned long long)std::max(llContent, 0LL);
	nifti_image_free(nim);
	return bHeld;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const Names s_names;
	if (size < 2)
		return 0;
	const int iForm = data[0] & 7, iSecond = data[1];
	const size_t iHeader = std::min(size - 2, (size_t)348 + 4 * (size_t)iSecond);
	data += 2;
	size -= 2;
	s_names.clear();

	std::string strName = s_names.nii, strVoxels = s_names.nii;
	bool bText = false;
	switch (iForm)
	{
	case 1:
		writeAs(s_names.gz, data, size, true);
		strName = strVoxels = s_names.gz;
		break;
	case 2:
	case 3:
	case 4:
	case 5:
	{
		const bool bHeaderZ = iForm == 3 || iForm == 5, bImageZ = iForm == 4 || iForm == 5;
		strName = bHeaderZ ? s_names.hdrgz : s_names.hdr;
		strVoxels = bImageZ ? s_names.imggz : s_names.img;
		writeAs(strName, data, iHeader, bHeaderZ);
		writeAs(strVoxels, data + iHeader, size - iHeader, bImageZ);
		break;
	}
	case 6:
	case 7:
	{
		const auto &named = kNamed[(size_t)iSecond % kNames];
		const std::string strNamed = iForm == 6 ? s_names.nia : s_names.dir + "/" + named.pcNamed;
		const std::string strText =
			"<nifti_image\n  image_filename = '" + strNamed + "'\n" + std::string((const char *)data, size);
		fuzzinput::writeFile(s_names.nia, (const uint8_t *)strText.data(), strText.size());
		strName = strVoxels = s_names.nia;
		bText = true;
		if (iForm == 6)
			break;
		// The data file named holds the rest; the one the library reads in
		// its place, the rest with every byte changed.
		fuzzinput::writeFile(strNamed, data, size);
		strVoxels = strNamed;
		if (strcmp(named.pcNamed, named.pcRead) != 0)
		{
			std::string changed((const char *)data, size);
			for (char &c : changed)
				c = (char)(c ^ 0x5a);
			fuzzinput::writeFile(s_names.dir + "/" + named.pcRead, (const uint8_t *)changed.data(), changed.size());
		}
		break;
	}
	default:
		fuzzinput::writeFile(s_names.nii, data, size);
		break;
	}

	FEATUREIO fio;
	memset(&fio, 0, sizeof(fio));
	nifti_image *bridge = nullptr;
	const int iBridge = fioReadNifti(fio, strName.c_str(), &bridge);
	nifti_image *library =
		libraryMayRead(strName, strVoxels, bText, iBridge) ? agreement::libraryReads(strName.c_str()) : nullptr;
	if (library && iBridge == FIO_NIFTI_OK)
	{
		const std::string d = agreement::differences(bridge, library);
		if (!d.empty())
		{
			fprintf(stderr, "keyfuzz: the bridge and the library read %s apart: %s\n", strName.c_str(), d.c_str());
			abort();
		}
	}
	else if (library && !agreement::documentedRefusal(iBridge, library, strName))
	{
		fprintf(stderr, "keyfuzz: the library reads %s, the bridge refuses it with %d\n", strName.c_str(), iBridge);
		abort();
	}
	if (library)
		nifti_image_free(library);
	if (bridge)
		nifti_image_free(bridge);
	return 0;
}
