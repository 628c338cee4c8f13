// The 2-D feature record, its pictures and its two files.

#include <assert.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "Feature2D.h"
#include "FileStreams.h"
#include "PpImage.h"
#include "PpImageFloatOutput.h"
#include "output_functions.h"

namespace
{

const int DATA_SIDE = 12;
const int DATA_VALUES = DATA_SIDE * DATA_SIDE;
// Bytes of one record of the 2-D feature file: x, y, scale, angle, ori,
// eigs and data, every one a 32-bit float.
const long RECORD_BYTES = 4 * 4 + 4 * 4 + 2 * 4 + DATA_VALUES * 4;

// The record's seven file items in file order, each passed whole to
// bItem(address, bytes) until one fails. Returns how many succeeded.
template <class RECORD, class ITEM> int transferItems(RECORD &f, ITEM bItem)
{
	decltype(&f.x) const ppItems[] = {&f.x, &f.y, &f.scale, &f.angle, &f.ori[0][0], &f.eigs[0], &f.data[0][0]};
	const size_t piBytes[] = {sizeof(f.x),   sizeof(f.y),    sizeof(f.scale), sizeof(f.angle),
							  sizeof(f.ori), sizeof(f.eigs), sizeof(f.data)};
	int n = 0;
	while (n < 7 && bItem(ppItems[n], piBytes[n]))
		n++;
	return n;
}

// "%s_x%3.3d_y%3.3d.pgm" of any base length; the position is truncated as
// the picture writers do, limited so that no conversion is undefined.
std::string pictureName(const char *pcBase, float x, float y)
{
	int ix, iy;
	of_trunc_to_int(x, ix);
	of_trunc_to_int(y, iy);
	char pc[64];
	snprintf(pc, sizeof(pc), "_x%3.3d_y%3.3d.pgm", ix, iy);
	return std::string(pcBase) + pc;
}

} // namespace

static_assert(RECORD_BYTES == 616, "a 2-D feature file record is 616 bytes");
static_assert(sizeof(Feature2D) - offsetof(Feature2D, x) == RECORD_BYTES, "the record fields follow the flags");

// --- the record ------------------------------------------------------------------

int Feature2D::ZeroData()
{
	memset(data, 0, sizeof(data));
	return 0;
}

float Feature2D::MeanData() const
{
	const float *pf = &data[0][0];
	float fSum = 0;
	for (int i = 0; i < DATA_VALUES; i++)
		fSum += pf[i];
	return fSum / 144.0f;
}

float Feature2D::DistSqr(const Feature2D &o) const
{
	const float *pa = &data[0][0], *pb = &o.data[0][0];
	float fSum = 0;
	for (int i = 0; i < DATA_VALUES; i++)
	{
		const float d = pa[i] - pb[i];
		fSum += d * d;
	}
	return fSum;
}

void Feature2D::AbsoluteValueData()
{
	float *pf = &data[0][0];
	for (int i = 0; i < DATA_VALUES; i++)
		pf[i] = fabsf(pf[i]);
}

void Feature2D::NormalizeData(float fMean, float fTarget, int bAbsolute)
{
	float *pf = &data[0][0];
	float fSumSqr = 0;
	for (int i = 0; i < DATA_VALUES; i++)
	{
		float v = pf[i] - fMean;
		if (bAbsolute)
			v = fabsf(v);
		pf[i] = v;
		fSumSqr += v * v;
	}
	// All shifted values 0: no factor reaches the target, and the block
	// stays 0 rather than becoming not-a-number.
	if (fSumSqr == 0)
		return;
	const float fFactor = (float)sqrt((double)(fTarget / fSumSqr));
	for (int i = 0; i < DATA_VALUES; i++)
		pf[i] *= fFactor;
}

int Feature2D::ToFileBin(FILE *outfile) const
{
	return transferItems(*this, [&](const float *pf, size_t n) { return fwrite(pf, n, 1, outfile) == 1; });
}

int Feature2D::FromFileBin(FILE *infile)
{
	return transferItems(*this, [&](float *pf, size_t n) { return fread(pf, n, 1, infile) == 1; });
}

int Feature2D::OutputVisualFeature(const char *pcFileNameBase) const
{
	assert(pcFileNameBase);
	PpImage img;
	img.InitializeSubImage(DATA_SIDE, DATA_SIDE, DATA_SIDE * (int)sizeof(float), 32,
						   (const unsigned char *)&data[0][0]);
	output_float(img, pictureName(pcFileNameBase, x, y).c_str());
	return 1;
}

int Feature2D::OutputVisualFeatureInImage(FEATUREIO &fio, const char *pcFileNameBase) const
{
	if (!fio.pfVectors || fio.iFeaturesPerVector != 1 || fio.x < 1 || fio.y < 1 || fio.x > INT_MAX / 4)
		return 0;
	fioNormalize(fio, 255.0f);
	// The first plane itself, so the painting lands in the caller's image.
	PpImage img;
	img.InitializeSubImage(fio.y, fio.x, fio.x * (int)sizeof(float), 32, (const unsigned char *)fio.pfVectors);
	of_paint_keypoint(y, x, scale, angle, img, 0, 1.0f, 0);
	if (pcFileNameBase)
		output_float(img, pictureName(pcFileNameBase, x, y).c_str());
	return 1;
}

// --- the files ---------------------------------------------------------------------

int msFeature2DVectorOutput(const std::vector<Feature2D> &vecFeats, const char *pcFileName)
{
	filestreams::OutputFile out(pcFileName, "wb");
	if (!out)
		return -1;
	FILE *outfile = out.get();
	bool bOk = true;
	for (size_t i = 0; bOk && i < vecFeats.size(); i++)
		bOk = vecFeats[i].ToFileBin(outfile) == 7;
	if (!bOk || !out.close())
		return -1;
	return (int)vecFeats.size();
}

int msFeature2DVectorOutputKeyListFormat(std::vector<Feature2D> &vecFeats, const char *pcFileName, int bWriteData)
{
	filestreams::OutputFile out(pcFileName, "wt");
	if (!out)
		return -1;
	FILE *outfile = out.get();
	fprintf(outfile, "%d\t128\n", (int)vecFeats.size());
	bool bOk = true;
	for (size_t i = 0; i < vecFeats.size(); i++)
	{
		// Every feature is normalised, written or not: the caller's vector
		// is the same after a failed write as after a whole one.
		Feature2D &feat = vecFeats[i];
		feat.NormalizeData(0.0f, 100000.0f, 1);
		bOk = bOk && msfile::keyListWriteLine(outfile, feat.y, feat.x, feat.scale, -feat.ori[0][0],
											  bWriteData ? &feat.data[0][0] : 0);
	}
	if (!bOk || !out.close())
		return -1;
	return (int)vecFeats.size();
}

int msFeature2DVectorInput(std::vector<Feature2D> &vecFeats, const char *pcFileName, float fEigThres)
{
	FILE *infile = fopen(pcFileName, "rb");
	if (!infile)
		return -1;
	// The file is headerless: its size says how many records it holds, and
	// a size that is no whole number of records is a cut file.
	long long llRemaining;
	if (!msfile::remainingBytes(infile, llRemaining) || (llRemaining >= 0 && llRemaining % RECORD_BYTES != 0))
	{
		fclose(infile);
		return -1;
	}
	Feature2D feat{};
	return msfile::readRecordsToEnd(
		infile, vecFeats, feat, [&](Feature2D &f) { return f.FromFileBin(infile) == 7; },
		[&](const Feature2D &f) {
			const float e1 = f.eigs[0], e2 = f.eigs[1];
			const float s = e1 + e2;
			return fEigThres * (e1 * e2) > s * s;
		});
}
