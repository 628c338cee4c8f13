// The test of a volume's bytes that judges an output (OutputKinds.h), on the
// input as a plain file and compressed, which it judges alike; and against
// the NIfTI library's own test of a header file, which it mirrors: what the
// library takes for a header it takes, and it takes nothing else but the
// headers the bridge reads besides (NIfTI-2, a text header).
#include "fuzz_input.h"

#include <fcntl.h>
#include <zlib.h>

#include <string>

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
	return 0;
}
