// The library feature reader. A refusal always has a reason; a file that adds
// no feature says whether it held none; and a file the text reader takes (or
// refuses as announcing no feature) is said to be a text feature file.
#include "fuzz_input.h"

#include <stdlib.h>

#include <vector>

#include "MultiScale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const char *pcName = fuzzinput::asFile(data, size);
	std::vector<Feature3D> vecFeats;
	FeatureFileRefusal why;
	const int iResult = msFeature3DVectorInput(vecFeats, pcName, 140.0f, &why);
	const bool bNone = why.kind == FeatureFileRefusal::kNoFeatures || why.kind == FeatureFileRefusal::kNoneKept;
	if (iResult < 0 ? why.kind == FeatureFileRefusal::kNone || bNone
					: (iResult == 0) != bNone || (iResult > 0 && why.kind != FeatureFileRefusal::kNone))
		abort();
	if (why.kind != FeatureFileRefusal::kNone && !*why.text())
		abort();

	std::vector<Feature3DInfo> vecText;
	FeatureFileRefusal whyText;
	const int iText = msFeature3DVectorInputText(vecText, pcName, -1.0f, &whyText);
	if ((iText == 0 || whyText.kind == FeatureFileRefusal::kNoFeatures) &&
		why.kind != FeatureFileRefusal::kTextFeatureFile)
		abort();
	return 0;
}
