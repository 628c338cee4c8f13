// The similarity matrix file reader.
#include "fuzz_input.h"

#include <cmath>

#include "TransformSimilarity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	TransformSimilarity ts;
	MatrixRefusal why;
	if (ts.ReadMatrix(fuzzinput::asFile(data, size), &why) != 1)
	{
		// Every refusal is said with a reason.
		if (why.kind == MatrixRefusal::kNone || why.text().empty())
			abort();
		return 0;
	}
	// A transform taken is a usable one: finite, of a positive scale.
	bool bFinite = why.kind == MatrixRefusal::kNone && std::isfinite(ts.m_fScale) && ts.m_fScale > 0;
	for (int i = 0; i < 9; i++)
		bFinite = bFinite && std::isfinite(ts.m_pfRot[i]);
	for (int i = 0; i < 3; i++)
		bFinite = bFinite && std::isfinite(ts.m_pfTrans[i]);
	if (!bFinite)
		abort();
	return 0;
}
