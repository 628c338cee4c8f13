#include "volrecast_modes.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "DescriptorRemap.h"
#include "FeatureIOnifti.h"
#include "FileStreams.h"
#include "MemoryGuard.h"
#include "MultiScale.h"
#include "OutputKinds.h"
#include "SimilarityTransform.h"
#include "TransformSimilarity.h"

namespace
{

// The images stay with the program until it is done with their volumes.
struct NiftiImages
{
	nifti_image *pTarget = 0;
	nifti_image *pSource = 0;
	~NiftiImages()
	{
		if (pTarget)
			nifti_image_free(pTarget);
		if (pSource)
			nifti_image_free(pSource);
	}
};

// Reads the matrix file; false, said with why, when it cannot be read or
// gives no usable transform (as a failed estimate with scale 0 writes it).
bool readTransform(TransformSimilarity &ts, const char *pcMatrix)
{
	MatrixRefusal why;
	if (ts.ReadMatrix(pcMatrix, &why) == 1)
		return true;
	printf("Error: could not read matrix file: %s (%s)\n", pcMatrix, why.text().c_str());
	return false;
}

// Mirror mode: every feature mirrored in y about the fixed plane y = 75
// (y := 150 - y) that stored mirrored files were made with.
int mirrorFeatureFile(std::vector<Feature3DInfo> &vecFeats, const char *pcOutput)
{
	for (Feature3DInfo &feat : vecFeats)
	{
		msMirrorYFeaturesGradientOrientationHistogram(feat);
		feat.y = 150.0f - feat.y;
		feat.orientation[0][1] = -feat.orientation[0][1];
		feat.orientation[1][1] = -feat.orientation[1][1];
		feat.orientation[2][0] = -feat.orientation[2][0];
		feat.orientation[2][2] = -feat.orientation[2][2];
	}
	if (msFeature3DVectorOutputText(vecFeats, pcOutput, -1.0f, 0, 0) != 0)
	{
		printf("Error: could not write output file: %s\n", pcOutput);
		return -1;
	}
	return 0;
}

// Why the reading of a list stopped before its end, with the line.
void reportRefusedList(const PointListReader &points, const char *pcInput)
{
	char pcReason[128];
	if (points.end() == POINTS_UNREADABLE)
		printf("Error: could not read input file: %s (%s)\n", pcInput,
			   filestreams::systemReason(points.error(), pcReason, sizeof(pcReason)));
	else
		printf("Error: could not read points from input file: %s (line %lld: %s)\n", pcInput, points.line(),
			   points.end() == POINTS_NOT_THREE ? "not three numbers" : "not a number");
}

// Point mode: each point mapped through the matrix. A list refused part-way
// (a line that is not three numbers) is refused whole, whatever its length:
// its output is given up, and the earlier file of that name stays as it was.
int mapPointList(const char *pcInput, const char *pcMatrix, const char *pcOutput)
{
	TransformSimilarity ts;
	if (!readTransform(ts, pcMatrix))
		return -1;
	memguard::Doing doing("mapping point list", pcInput);
	// Only a regular file is opened again: the feature reader, which tried
	// the input first, has read from a pipe what it could (those points are
	// gone, and opening a FIFO again would wait for a writer that may be
	// gone too), and a device may never end. A folder is an input that
	// cannot be read, as before.
	filestreams::InputKind kind;
	filestreams::OwnedFile owned(filestreams::openRegularFile(pcInput, "rt", &kind));
	FILE *infile = owned.get();
	if (!infile)
	{
		char pcReason[128];
		if (const char *pcWhy = filestreams::openFailure(pcInput, kind, errno, pcReason, sizeof(pcReason)))
			printf("Error: could not read input file: %s (%s)\n", pcInput, pcWhy);
		else
			printf("Error: could not read points from input file: %s (a point list is read from a file, not a pipe)\n",
				   pcInput);
		return -1;
	}
	PointListReader points(infile);
	float pfIn[3];
	bool bPoint = points.next(pfIn);
	// Refused at its first point: said before any output is begun.
	if (!bPoint && points.end() != POINTS_WHOLE)
	{
		reportRefusedList(points, pcInput);
		return -1;
	}
	filestreams::OutputFile out(pcOutput, "wt");
	if (!out)
	{
		printf("Error: could not write output file: %s\n", pcOutput);
		return -1;
	}
	float pfCenterA[3] = {0.0f, 0.0f, 0.0f};
	float pfOut[3];
	for (; bPoint; bPoint = points.next(pfIn))
	{
		similarity_transform_3point(pfIn, pfOut, pfCenterA, ts.m_pfTrans, ts.m_pfRot, ts.m_fScale);
		fprintf(out.get(), "%f\t%f\t%f\n", pfOut[0], pfOut[1], pfOut[2]);
	}
	if (points.end() != POINTS_WHOLE)
	{
		out.discard();
		reportRefusedList(points, pcInput);
		return -1;
	}
	if (!out.close())
	{
		printf("Error: could not write output file: %s\n", pcOutput);
		return -1;
	}
	return 0;
}

} // namespace

PointListReader::PointListReader(FILE *fp) : m_fp(fp) {}

int PointListReader::skipSpaceInLine()
{
	int c;
	while ((c = getc(m_fp)) != EOF && !filestreams::isLineEnd(c) && isspace(c))
		;
	return c;
}

void PointListReader::endLine(int c)
{
	m_llLine++;
	filestreams::passLineEnd(m_fp, c);
}

bool PointListReader::scanNumber(float *pf)
{
	if (memguard::scanFile(m_fp, "%f", pf) == 1)
	{
		// The whole field, up to white space or the end: "1.5.5" and
		// "1-2-3" are no numbers, though "%f" takes a number from each.
		const int c = getc(m_fp);
		if (c != EOF)
			ungetc(c, m_fp);
		if ((c == EOF || isspace(c)) && isfinite(*pf))
			return true;
	}
	stop(POINTS_NOT_NUMBER);
	return false;
}

void PointListReader::stop(PointListEnd end)
{
	m_end = ferror(m_fp) ? POINTS_UNREADABLE : end;
	if (m_end == POINTS_UNREADABLE)
		m_iErrno = errno;
}

bool PointListReader::passByteOrderMark()
{
	m_bStarted = true;
	// Anything else that begins with the mark's first byte is no number either.
	if (filestreams::passByteOrderMark(m_fp))
		return true;
	stop(POINTS_NOT_NUMBER);
	return false;
}

bool PointListReader::next(float *pfPoint)
{
	if (m_end != POINTS_WHOLE || (!m_bStarted && !passByteOrderMark()))
		return false;
	int c;
	while ((c = skipSpaceInLine()) != EOF && filestreams::isLineEnd(c))
		endLine(c);
	if (c == EOF)
	{
		stop(POINTS_WHOLE);
		return false;
	}
	// Three numbers, none across a line end: a point never takes a number
	// of the next line, so a line of another count cannot pass for points.
	for (int iNumber = 0; iNumber < 3; iNumber++)
	{
		if (iNumber > 0)
			c = skipSpaceInLine();
		if (c == EOF || filestreams::isLineEnd(c))
		{
			stop(POINTS_NOT_THREE);
			return false;
		}
		ungetc(c, m_fp);
		if (!scanNumber(&pfPoint[iNumber]))
			return false;
	}
	c = skipSpaceInLine();
	if (c != EOF && !filestreams::isLineEnd(c))
	{
		// More on the line: a fourth number, or something that is none.
		ungetc(c, m_fp);
		float fMore;
		if (scanNumber(&fMore))
			m_end = POINTS_NOT_THREE;
		return false;
	}
	if (c == EOF && ferror(m_fp))
	{
		stop(POINTS_WHOLE);
		return false;
	}
	if (c != EOF)
		endLine(c);
	return true;
}

void volrecastGridCentre(const TransformSimilarity &ts, float *pfCenterB)
{
	// similarity_transform_image maps integer voxel indices and samples the
	// source at the image + 0.5, while the matrix maps feature coordinates
	// (voxel centres at i + 0.5), so the sample for output voxel x belongs at
	// s R (x + 0.5) + T. Folding the half voxels into centre B gives
	// B = T + s R (0.5, 0.5, 0.5) - 0.5: exactly T when s R is the identity,
	// and no sub-voxel drift against the features for any other transform.
	for (int i = 0; i < 3; i++)
	{
		const float *pfRow = ts.m_pfRot + 3 * i;
		float fHalfRow = 0.5f * ((pfRow[0] + pfRow[1]) + pfRow[2]);
		pfCenterB[i] = ts.m_pfTrans[i] + (ts.m_fScale * fHalfRow - 0.5f);
	}
}

int volrecastWriteVolume(FEATUREIO &fio, nifti_image *pImage, const char *pcOutput)
{
	if (fioWriteNifti(fio, pImage, pcOutput) == 0)
		return 0;
	// A name refused before anything was written is noted by none.
	const char *pcFailed = filestreams::failedOutput();
	printf("Error: could not write output file: %s\n", pcFailed ? pcFailed : pcOutput);
	return -1;
}

int resampleVolumeFile(const char *pcTarget, const char *pcSource, const char *pcMatrix, const char *pcOutput)
{
	using outputkinds::Kind;
	// A volume may replace its target or its source, never its matrix. A
	// picture's name is known once the target's size is: it is judged
	// then, before the resampling.
	const bool bPicture = strstr(pcOutput, ".pgm") != 0;
	if (!bPicture && !outputkinds::mayWrite(pcOutput, Kind::kVolume, {{pcMatrix, Kind::kMatrix}}))
		return -1;
	NiftiImages images;
	FEATUREIO fioTarget, fioSource;
	FioReadEnd read;
	if (fioReadNifti(fioTarget, pcTarget, &images.pTarget, &read) < 0)
	{
		fioPrintReadError(read, "input file", pcTarget);
		return -1;
	}
	if (fioReadNifti(fioSource, pcSource, &images.pSource, &read) < 0)
	{
		fioPrintReadError(read, "input file", pcSource);
		return -1;
	}
	TransformSimilarity ts;
	if (!readTransform(ts, pcMatrix))
		return -1;
	if (bPicture &&
		!outputkinds::mayWrite(volrecastCentrePictureName(fioTarget, pcOutput).c_str(), Kind::kPicture,
							   {{pcTarget, Kind::kVolume}, {pcSource, Kind::kVolume}, {pcMatrix, Kind::kMatrix}}))
		return -1;

	// The target volume is a view of the target image's voxels: resampling
	// into it makes the image hold the result.
	float pfCenterA[3] = {0.0f, 0.0f, 0.0f};
	float pfCenterB[3];
	volrecastGridCentre(ts, pfCenterB);
	memguard::Doing resampling("resampling", pcSource);
	similarity_transform_image(fioTarget, fioSource, pfCenterA, pfCenterB, ts.m_pfRot, ts.m_fScale, 0.0f);

	memguard::Doing writing("writing output file", pcOutput);
	if (bPicture)
		return volrecastWriteCentrePicture(fioTarget, pcOutput);
	return volrecastWriteVolume(fioTarget, images.pTarget, pcOutput);
}

namespace
{

// Whether the feature reader refused the input after its count line: a
// feature file, then, which no point list begins as. The others were not
// opened or read, or hold no count line (a point list, any other text) and
// are read as a point list.
bool refusedAsFeatureFile(const FeatureFileRefusal &why)
{
	switch (why.kind)
	{
	case FeatureFileRefusal::kNoFeatures:
	case FeatureFileRefusal::kBadCount:
	case FeatureFileRefusal::kNoTitle:
	case FeatureFileRefusal::kOtherTitle:
	case FeatureFileRefusal::kCutShort:
	case FeatureFileRefusal::kNotNumber:
	case FeatureFileRefusal::kFlagsRange:
		return true;
	case FeatureFileRefusal::kNone:
	case FeatureFileRefusal::kNotOpened:
	case FeatureFileRefusal::kUnreadable:
	case FeatureFileRefusal::kEmpty:
	case FeatureFileRefusal::kNotFeatureFile:
	// The library reader's alone.
	case FeatureFileRefusal::kTextFeatureFile:
	case FeatureFileRefusal::kNoneKept:
	case FeatureFileRefusal::kHeaderCut:
	case FeatureFileRefusal::kRecordSize:
	case FeatureFileRefusal::kRecordCut:
		return false;
	}
	return false;
}

} // namespace

int resampleTextFile(char *pcInput, char *pcMatrix, char *pcOutput)
{
	using outputkinds::Kind;
	// The output is its input's kind: a list may replace its own list, a
	// mirrored file its own file, never the matrix or a volume.
	if (!outputkinds::mayWrite(pcOutput, Kind::kText, {{pcInput, Kind::kText}, {pcMatrix, Kind::kMatrix}}))
		return -1;
	FeatureFileRefusal featureRefusal;
	std::vector<Feature3DInfo> vecFeats;
	if (msFeature3DVectorInputText(vecFeats, pcInput, 140.0f, &featureRefusal) == 0)
		return mirrorFeatureFile(vecFeats, pcOutput);
	// A feature file refused is said as one; its mirror reads no matrix.
	if (refusedAsFeatureFile(featureRefusal))
	{
		printf("Error: could not read feature file: %s (%s)\n", pcInput, featureRefusal.text());
		return -1;
	}
	return mapPointList(pcInput, pcMatrix, pcOutput);
}
