#include "FeatureBinary.h"

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace
{

const int BIN_RECORD_BYTES = 132;
const char *const BIN_VERSION = "1.1";

// Resizing to an unchecked count could ask for any amount of memory; when the
// file cannot tell its size, reserve at most this and grow.
const int RESERVE_UNKNOWN_SIZE = 4096;

void packRecord(const Feature3DInfo &feat, unsigned char *pc)
{
	memcpy(pc + 0, &feat.x, 4);
	memcpy(pc + 4, &feat.y, 4);
	memcpy(pc + 8, &feat.z, 4);
	memcpy(pc + 12, &feat.scale, 4);
	memcpy(pc + 16, &feat.orientation[0][0], 36);
	memcpy(pc + 52, feat.eigenvalues, 12);
	memcpy(pc + 64, &feat.info, 4);
	for (int i = 0; i < 64; i++)
		pc[68 + i] = (unsigned char)msfile::descriptorByte(feat.descriptor[i]);
}

void unpackRecord(const unsigned char *pc, Feature3DInfo &feat)
{
	memcpy(&feat.x, pc + 0, 4);
	memcpy(&feat.y, pc + 4, 4);
	memcpy(&feat.z, pc + 8, 4);
	memcpy(&feat.scale, pc + 12, 4);
	memcpy(&feat.orientation[0][0], pc + 16, 36);
	memcpy(feat.eigenvalues, pc + 52, 12);
	memcpy(&feat.info, pc + 64, 4);
	for (int i = 0; i < 64; i++)
		feat.descriptor[i] = (float)pc[68 + i];
}

// A line that scans as "# keydrill %s": '#', optional white space, "keydrill",
// optional white space and a word. False when it does not match.
bool versionWord(const std::string &line, std::string &word)
{
	size_t i = 0;
	auto skipSpace = [&]() {
		while (i < line.size() && isspace((unsigned char)line[i]))
			i++;
	};
	if (line.compare(0, 1, "#") != 0)
		return false;
	i = 1;
	skipSpace();
	if (line.compare(i, 8, "keydrill") != 0)
		return false;
	i += 8;
	skipSpace();
	size_t iStart = i;
	while (i < line.size() && !isspace((unsigned char)line[i]))
		i++;
	if (i == iStart)
		return false;
	word.assign(line, iStart, i - iStart);
	return true;
}

} // namespace

template <class FEATURE_TYPE>
int msFeature3DVectorOutputBin(const std::vector<FEATURE_TYPE> &vecFeats, const char *pcFileName, float fEigThres)
{
	memguard::Doing doing("writing feature file", pcFileName);
	filestreams::OutputFile out(pcFileName, "wb");
	FILE *outfile = out.get();
	if (!outfile)
		return -1;
	int iCount = 0;
	for (const FEATURE_TYPE &feat : vecFeats)
		if (msEigenvalueRatioPasses(feat, fEigThres))
			iCount++;
	fprintf(outfile, "# keydrill %s\n", BIN_VERSION);
	fprintf(outfile, "Features: %d\n", iCount);
	unsigned char pcRecord[BIN_RECORD_BYTES];
	for (const FEATURE_TYPE &feat : vecFeats)
	{
		if (!msEigenvalueRatioPasses(feat, fEigThres))
			continue;
		packRecord(feat, pcRecord);
		if (fwrite(pcRecord, 1, BIN_RECORD_BYTES, outfile) != (size_t)BIN_RECORD_BYTES)
			break;
	}
	return out.close() ? 0 : -1;
}

template <class FEATURE_TYPE>
int msFeature3DVectorInputBin(std::vector<FEATURE_TYPE> &vecFeats, const char *pcFileName, float fEigThres)
{
	memguard::Doing doing("reading feature file", pcFileName);
	filestreams::OwnedFile owned(memguard::openFile(pcFileName, "rb"));
	FILE *infile = owned.get();
	if (!infile)
		return -1;

	// Header lines: '#' lines, of which a version line must name a known
	// version, then the count line.
	std::string line, word;
	bool bVersion = false;
	for (;;)
	{
		if (!msfile::readLine(infile, line))
			return -1;
		if (line[0] != '#')
			break;
		if (versionWord(line, word))
		{
			if (word != "1.7" && word != "1.1")
				return -1;
			bVersion = true;
		}
	}
	if (!bVersion)
	{
		owned.reset();
		return msFeature3DVectorInputText(vecFeats, pcFileName, fEigThres);
	}

	// The count must be there and the file must hold that many records.
	int iCount;
	long long llRemaining;
	if (!msfile::parseCountLine(line, iCount) || !msfile::remainingBytes(infile, llRemaining) ||
		(llRemaining >= 0 && iCount > llRemaining / BIN_RECORD_BYTES))
		return -1;

	// A list the memory cannot hold raises the allocation exception.
	std::vector<FEATURE_TYPE> vecRead;
	vecRead.reserve(llRemaining >= 0 || iCount < RESERVE_UNKNOWN_SIZE ? iCount : RESERVE_UNKNOWN_SIZE);
	FEATURE_TYPE feat;
	feat.ZeroData();
	unsigned char pcRecord[BIN_RECORD_BYTES];
	for (int i = 0; i < iCount; i++)
	{
		if (fread(pcRecord, 1, BIN_RECORD_BYTES, infile) != (size_t)BIN_RECORD_BYTES)
			return -1;
		unpackRecord(pcRecord, feat);
		if (msEigenvalueRatioPasses(feat, fEigThres))
			vecRead.push_back(feat);
	}
	owned.reset();
	vecFeats.swap(vecRead);
	return (int)vecFeats.size();
}

template int msFeature3DVectorOutputBin<Feature3D>(const std::vector<Feature3D> &, const char *, float);
template int msFeature3DVectorOutputBin<Feature3DInfo>(const std::vector<Feature3DInfo> &, const char *, float);
template int msFeature3DVectorInputBin<Feature3D>(std::vector<Feature3D> &, const char *, float);
template int msFeature3DVectorInputBin<Feature3DInfo>(std::vector<Feature3DInfo> &, const char *, float);
