// The test of a volume's bytes that judges an output (OutputKinds.h), on the
// input as a plain file and compressed, which it judges alike; and against
// the NIfTI library's own test of a header file, which it mirrors: what the
// library takes for a header it takes, and it takes nothing else but the
// headers the bridge reads besides (NIfTI-2, a text header). And the rule
// against the bridge's reader, the input the header x.hdr beside an image
// file x.img in a folder of its own: where a feature file may replace x.img
// in a run that reads x.hdr, the volume read from x.hdr is the same
// whatever x.img holds.
#include "fuzz_input.h"

#include <fcntl.h>
#include <zlib.h>

#include <string>

#include "FeatureIOnifti.h"
#include "OutputKinds.h"

#include <nifti1_io.h>

namespace
{

bool judged(const std::string &strName)
{
	const int fd = open(strName.c_str(), O_RDONLY);
	if (fd < 0)
		abort();
	const bool b = outputkinds::holdsVolumeHeader(fd);
	close(fd);
	return b;
}

// A NIfTI-2 header's size in either byte order and its magic, or a text
// header's word.
bool otherHeader(const uint8_t *data, size_t size)
{
	if (size >= 12 && memcmp(data, "<nifti_image", 12) == 0)
		return true;
	if (size < 8 || !(memcmp(data + 4, "n+2", 4) == 0 || memcmp(data + 4, "ni2", 4) == 0))
		return false;
	int iSize;
	memcpy(&iSize, data, 4);
	int iSwapped = iSize;
	nifti_swap_4bytes(1, &iSwapped);
	return iSize == 540 || iSwapped == 540;
}

// The volume read from x.hdr: the read's result and its voxels' bytes.
std::string readPair()
{
	FEATUREIO fio;
	nifti_image header;
	const int iResult = fioReadNifti(fio, "x.hdr", 0, 0, &header);
	std::string s = std::to_string(iResult);
	if (iResult == FIO_NIFTI_OK)
	{
		s.append((const char *)fio.pfVectors, (size_t)fioElementCount64(fio) * sizeof(float));
		fioDelete(fio);
	}
	return s;
}

void checkPair(const uint8_t *data, size_t size)
{
	static std::string s_dir;
	if (s_dir.empty())
	{
		s_dir = fuzzinput::makeDirectory("kinds");
		if (chdir(s_dir.c_str()) != 0)
			abort();
		for (const char *pc : {"x.hdr", "x.img"})
			fuzzinput::removeAtExit(s_dir + "/" + pc);
		// The rule's refusals are the programs' words, not the fuzzer's.
		if (!freopen("/dev/null", "w", stdout))
			abort();
	}
	// A text header names its data file: one of this folder's, never a
	// file elsewhere that could be as large as it likes (no '/' but the
	// one that ends the text). And it names each file once: the library's
	// parser loses the first of a name given twice, a leak of the reader's
	// that fuzz_nifti is there to meet, not this target.
	if (size >= 12 && memcmp(data, "<nifti_image", 12) == 0)
	{
		for (size_t i = 0; i < size; i++)
			if (data[i] == '/' && (i + 1 == size || data[i + 1] != '>'))
				return;
		const std::string text((const char *)data, size);
		for (const char *pcField : {"image_filename", "header_filename"})
		{
			const size_t iFirst = text.find(pcField);
			if (iFirst != std::string::npos && text.find(pcField, iFirst + 1) != std::string::npos)
				return;
		}
	}
	fuzzinput::writeFile("x.hdr", data, size);
	const std::string one(64, '\x01'), other(64, '\x5a');
	fuzzinput::writeFile("x.img", (const uint8_t *)one.data(), one.size());
	using outputkinds::Kind;
	if (!outputkinds::mayWrite("x.img", Kind::kFeatures, {{"x.hdr", Kind::kVolume}}))
		return;
	const std::string strOne = readPair();
	fuzzinput::writeFile("x.img", (const uint8_t *)other.data(), other.size());
	if (readPair() != strOne)
		abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const std::string s_plain = fuzzinput::makeName(".nii"), s_compressed = fuzzinput::makeName(".nii.gz");
	nifti_set_debug_level(0);
	fuzzinput::writeFile(s_plain, data, size);
	gzFile f = gzopen(s_compressed.c_str(), "wb1");
	if (!f || (size && gzwrite(f, data, (unsigned)size) != (int)size) || gzclose(f) != Z_OK)
		abort();
	const bool bPlain = judged(s_plain);
	if (judged(s_compressed) != bPlain)
		abort();
	const bool bLibrary = is_nifti_file(s_plain.c_str()) >= 0;
	if (bLibrary != bPlain && !(bPlain && otherHeader(data, size)))
		abort();
	checkPair(data, size);
	return 0;
}
