// The NIfTI bridge: its three readers on the four file forms, and the
// reason a failed read gives. The first input byte chooses: bits 0-1 the
// form (0: one ".nii" file, 1: the same gzip-compressed as ".nii.gz", 2: a
// ".hdr"/".img" pair, the header being the first 348 bytes of the rest, 3:
// a text header ".nia" that names itself as its data file, the rest going
// on from that name: more of the text, then the data), bit 2 isotropic
// resampling, bits 3-4 the reader. The rest is the file.
#include "fuzz_input.h"

#include <zlib.h>

#include <algorithm>
#include <string>

#include "FeatureIOnifti.h"

namespace
{

const size_t HEADER_BYTES = 348;

struct Names
{
	std::string nii, gz, hdr, img, nia;
	Names()
	{
		nii = fuzzinput::makeName(".nii");
		nia = fuzzinput::makeName(".nia");
		gz = fuzzinput::makeName(".nii.gz");
		hdr = fuzzinput::makeName(".hdr");
		img = hdr.substr(0, hdr.size() - 4) + ".img";
		fuzzinput::removeAtExit(img);
	}
};

void writeGzip(const std::string &strName, const uint8_t *data, size_t size)
{
	gzFile f = gzopen(strName.c_str(), "wb1");
	if (!f || (size && gzwrite(f, data, (unsigned)size) != (int)size) || gzclose(f) != Z_OK)
	{
		perror("keyfuzz: writing the compressed input");
		abort();
	}
}

// The resampling's work grows with the ratio of the voxel sizes a header
// declares: a sound header can ask for a volume many times the size of its
// data, which the fuzzer would report as a hang or running out of memory.
// Only headers whose resampled volume stays small are resampled. The
// header is read by the bridge (the library alone would take memory for
// whatever a header and its extensions claim).
bool resamplingIsSmall(const char *pcName)
{
	FEATUREIO fio;
	nifti_image header;
	if (fioReadNifti(fio, pcName, 0, 0, &header) != FIO_NIFTI_OK)
		return true; // refused before any resampling
	fioDelete(fio);
	double v = std::min(header.dx, std::min(header.dy, header.dz));
	double dOut = 1.0;
	if (v > 0.0)
		dOut = (double)header.nx * header.dx / v * ((double)header.ny * header.dy / v) *
			   ((double)header.nz * header.dz / v) * (header.nt > 1 ? header.nt : 1);
	return dOut <= (double)(1 << 18); // NaN sizes are refused by the reader
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const Names s_names;
	if (size < 1)
		return 0;
	const int iChoice = data[0];
	data++;
	size--;

	const char *pcName = s_names.nii.c_str();
	switch (iChoice & 3)
	{
	case 1:
		writeGzip(s_names.gz, data, size);
		pcName = s_names.gz.c_str();
		break;
	case 2:
	{
		size_t iHeader = std::min(size, HEADER_BYTES);
		fuzzinput::writeFile(s_names.hdr, data, iHeader);
		fuzzinput::writeFile(s_names.img, data + iHeader, size - iHeader);
		pcName = s_names.hdr.c_str();
		break;
	}
	case 3:
	{
		const std::string strText =
			"<nifti_image\n  image_filename = '" + s_names.nia + "'\n" + std::string((const char *)data, size);
		fuzzinput::writeFile(s_names.nia, (const uint8_t *)strText.data(), strText.size());
		pcName = s_names.nia.c_str();
		break;
	}
	default:
		fuzzinput::writeFile(s_names.nii, data, size);
		break;
	}

	int bIsotropic = (iChoice >> 2) & 1;
	if (bIsotropic && !resamplingIsSmall(pcName))
		bIsotropic = 0;

	FEATUREIO fio;
	memset(&fio, 0, sizeof(fio));
	nifti_image *image = nullptr;
	FioReadEnd read;
	switch ((iChoice >> 3) & 3)
	{
	case 1:
		fioReadNifti(fio, pcName, &image, &read);
		break;
	case 2:
		fioReadNifti(fio, pcName, bIsotropic, 0, &image, &read);
		break;
	default:
	{
		nifti_image header;
		const int iResult = fioReadNifti(fio, pcName, bIsotropic, 0, &header, &read);
		if (iResult == FIO_NIFTI_OK)
			fioDelete(fio);
		break;
	}
	}
	if (image)
		nifti_image_free(image);
	fioReadFailure(read, pcName);
	return 0;
}
