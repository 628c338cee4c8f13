// The text feature reader, for both feature types it is used with. A refusal
// always has a reason and a read never does; and an input read with its LF
// line ends made CRLF or CR alone reads as the input: the same features, or
// the same refusal at the same feature.
#include "fuzz_input.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "MultiScale.h"

namespace
{

struct Read
{
	int iResult;
	FeatureFileRefusal why;
	std::vector<Feature3DInfo> vecFeats;
};

Read readText(const char *pcName)
{
	Read r;
	r.iResult = msFeature3DVectorInputText(r.vecFeats, pcName, -1.0f, &r.why);
	if ((r.iResult < 0) != (r.why.kind != FeatureFileRefusal::kNone) || (r.iResult < 0 && !*r.why.text()))
		abort();
	return r;
}

bool sameRead(const Read &a, const Read &b)
{
	if (a.iResult != b.iResult || a.why.kind != b.why.kind || a.why.llFeature != b.why.llFeature ||
		a.why.llCount != b.why.llCount || a.vecFeats.size() != b.vecFeats.size())
		return false;
	for (size_t i = 0; i < a.vecFeats.size(); i++)
		if (memcmp(&a.vecFeats[i], &b.vecFeats[i], sizeof(Feature3DInfo)) != 0)
			return false;
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *pcName = fuzzinput::asFile(data, size);
	const Read lf = readText(pcName);
	std::vector<Feature3D> vecFeats;
	msFeature3DVectorInputText(vecFeats, pcName, 140.0f);

	if (memchr(data, '\r', size))
		return 0;
	static const std::string s_strOther = fuzzinput::makeName(".txt");
	for (const char *pcEnd : {"\r\n", "\r"})
	{
		std::string strOther;
		for (size_t i = 0; i < size; i++)
			if (data[i] == '\n')
				strOther += pcEnd;
			else
				strOther += (char)data[i];
		fuzzinput::writeFile(s_strOther, (const uint8_t *)strOther.data(), strOther.size());
		if (!sameRead(readText(s_strOther.c_str()), lf))
			abort();
	}
	return 0;
}
