// modelsmith: learns a model of recurring 3-D features from the feature files
// of many images and writes the model file set and its reports.

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FileStreams.h"
#include "MemoryGuard.h"
#include "ModelFeature3D.h"
#include "ModelSupport.h"
#include "MultiScale.h"
#include "ProgramMain.h"

namespace
{

void printUsage()
{
	printf("modelsmith - learn a model of 3D volumetric features.\n");
	printf("Usage: modelsmith.exe <output model name> <features1> <features2> ...\n");
	printf("   or  modelsmith.exe <options> <features1> <features2> ...\n");
	printf("   where <options> are: \n");
	printf("      -n <negative matches>,  default -1 (all)\n");
	printf("      -d <hessian threshold>, default 160.0\n");
	printf("      -m <model name>,        default \"default_kvt_model_name\" \n");
}

// A whole number at the start of pc: a sign or none, then digits, clamped
// to the int range (a count past it asks for all the same); its end in
// *ppcEnd. False where no digit stands there.
bool leadingWhole(const char *pc, const char **ppcEnd, int &iValue)
{
	const char *pcDigits = pc + (*pc == '+' || *pc == '-');
	if (!isdigit((unsigned char)*pcDigits))
		return false;
	char *pcEnd = 0;
	const long long v = strtoll(pc, &pcEnd, 10);
	iValue = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
	*ppcEnd = pcEnd;
	return true;
}

// The value of -n: a whole number and nothing else.
bool wholeNumber(const char *pc, int &iValue)
{
	const char *pcEnd = 0;
	return leadingWhole(pc, &pcEnd, iValue) && !*pcEnd;
}

// The value of -i: "a-b" of whole numbers, or "a" alone, whose range runs
// to the last operand (iEnd -1).
bool fileRange(const char *pc, int &iStart, int &iEnd)
{
	const char *pcEnd = 0;
	if (!leadingWhole(pc, &pcEnd, iStart))
		return false;
	iEnd = -1;
	if (!*pcEnd)
		return true;
	return *pcEnd == '-' && leadingWhole(pcEnd + 1, &pcEnd, iEnd) && !*pcEnd;
}

// Ranks 0..63 of the descriptor values. A NaN compares equal to everything
// under the library's rank order, which then is no order at all; such
// descriptors are ranked with NaN above every number instead (equal values,
// and NaNs among themselves, by index), so a damaged file still gives a
// permutation that does not depend on the sort's internals.
void rankDescriptor(Feature3DInfo &f)
{
	bool bNaN = false;
	for (int i = 0; i < 64; i++)
		if (isnan(f.descriptor[i]))
			bNaN = true;
	if (!bNaN)
	{
		f.NormalizeDataRankedPCs();
		return;
	}
	int piOrder[64];
	for (int i = 0; i < 64; i++)
		piOrder[i] = i;
	const float *pf = f.descriptor;
	std::stable_sort(piOrder, piOrder + 64, [pf](int a, int b) {
		if (isnan(pf[a]))
			return false;
		if (isnan(pf[b]))
			return true;
		return pf[a] < pf[b];
	});
	float pfRank[64];
	for (int r = 0; r < 64; r++)
		pfRank[piOrder[r]] = (float)r;
	memcpy(f.descriptor, pfRank, sizeof(pfRank));
}

// --- Reports -------------------------------------------------------------------

// Every report is checked: one that cannot be created or written whole ends
// the run with an error instead of leaving a partial file that looks
// complete.
using modelsupport::closeReport;
using modelsupport::openReport;

inline bool withinThreshold(const ModelFeature3D &m, int iFeat, const IndexInfo &e)
{
	return e.DistSqr() <= m.vecFeatAppearanceThresholds[iFeat];
}

bool writeListCounts(const ModelFeature3D &m)
{
	std::string strName = "list_counts.txt";
	filestreams::OutputFile out;
	if (!openReport(out, strName.c_str()))
		return false;
	for (int iCount : m.vecFeatInfoCount)
		fprintf(out.get(), "%d\n", iCount);
	return closeReport(out, strName.c_str());
}

bool writeListCountsAfterValid(const ModelFeature3D &m, const char *pcModelName)
{
	std::string strName = "list_counts_after_valid.txt";
	// Everything the walk needs is had before the report is opened, so that
	// memory cannot run short with the report half written.
	std::vector<int> vecImageCounts(m.vecImgName.size(), 0);
	std::vector<int> vecTouched;
	vecTouched.reserve(m.vecImgName.size());
	std::vector<Feature3DInfo> vecTop;
	vecTop.reserve(std::min<size_t>(m.vecOrderToFeat.size(), 1000));
	filestreams::OutputFile out;
	if (!openReport(out, strName.c_str()))
		return false;
	FILE *fp = out.get();
	for (size_t k = 0; k < m.vecOrderToFeat.size(); k++)
	{
		int f = m.vecOrderToFeat[k];
		int iWithin = 0, iImages = 0;
		const IndexInfo *pList = m.vecIndexInfo.data() + m.vecFeatInfoStart[f];
		for (int j = 0; j < m.vecFeatInfoCount[f]; j++)
		{
			if (!withinThreshold(m, f, pList[j]))
				continue;
			int iImg = m.vecFeatImg[pList[j].Index()];
			if (vecImageCounts[iImg] == 0)
			{
				iImages++;
				vecTouched.push_back(iImg);
			}
			vecImageCounts[iImg]++;
			iWithin++;
		}
		for (int iImg : vecTouched)
			vecImageCounts[iImg] = 0;
		vecTouched.clear();
		fprintf(fp, "%d\t%d\t%d\n", m.vecFeatInfoCount[f], iWithin, iImages);
		if (k < 1000)
			vecTop.push_back(m.vecFeats[f]);
	}
	if (!closeReport(out, strName.c_str()))
		return false;

	std::string strTop = std::string(pcModelName) + ".Top1000.txt";
	if (msFeature3DVectorOutputText<Feature3DInfo>(vecTop, strTop.c_str(), -1.0f, 0, 0) != 0)
	{
		printf("Error: could not write file: %s\n", strTop.c_str());
		return false;
	}
	return true;
}

bool writeFeatToSubject(const ModelFeature3D &m)
{
	std::string strName = "list_counts_feat-to-subject.txt";
	std::vector<int> vecFlags(m.vecImgName.size(), 0);
	filestreams::OutputFile out;
	if (!openReport(out, strName.c_str()))
		return false;
	FILE *fp = out.get();
	for (const char *pc : m.vecImgName)
		fprintf(fp, "\t%s", pc);
	fprintf(fp, "\n");
	for (int f : m.vecOrderToFeat)
	{
		std::fill(vecFlags.begin(), vecFlags.end(), 0);
		const IndexInfo *pList = m.vecIndexInfo.data() + m.vecFeatInfoStart[f];
		for (int j = 0; j < m.vecFeatInfoCount[f]; j++)
			if (withinThreshold(m, f, pList[j]))
				vecFlags[m.vecFeatImg[pList[j].Index()]] = 1;
		for (int iFlag : vecFlags)
			fprintf(fp, "\t%d", iFlag);
		fprintf(fp, "\n");
	}
	return closeReport(out, strName.c_str());
}

// A file name as one word of a POSIX shell command line: names made only of
// letters, digits and ._/+,:=@%- stand as they are; any other name is put in
// single quotes (a quote inside becomes '\''), so that no name can add to or
// change the command.
std::string shellWord(const char *pc)
{
	bool bSafe = *pc != 0;
	for (const char *p = pc; *p; p++)
		if (!isalnum((unsigned char)*p) && !strchr("._/+,:=@%-", *p))
			bSafe = false;
	if (bSafe)
		return pc;
	std::string s = "'";
	for (const char *p = pc; *p; p++)
	{
		if (*p == '\'')
			s += "'\\''";
		else
			s += *p;
	}
	return s + "'";
}

bool writeCommands(const ModelFeature3D &m)
{
	// The point files first and the command lines with them, the command
	// file last, in one go, and only once every point file is written: a
	// failure on the way (a full disk, memory that ran short) then leaves
	// whole point files and no command file that lists only some of them.
	std::string strName = "list_counts_write-commands.txt";
	std::vector<std::string> vecLines;
	for (int k = 0; k < 200 && k < (int)m.vecOrderToFeat.size(); k++)
	{
		int f = m.vecOrderToFeat[k];
		const Feature3DInfo &feat = m.vecFeats[f];
		char pcPoints[32];
		snprintf(pcPoints, sizeof(pcPoints), "_out_feat%3.3d.txt", k);
		std::string strWord = shellWord(m.vecImgName[m.vecFeatImg[f]]);
		filestreams::OutputFile out;
		if (!openReport(out, pcPoints))
			return false;
		fprintf(out.get(), "%f\t%f\t%f\t%f\n", feat.x, feat.y, feat.z, feat.scale);
		if (!closeReport(out, pcPoints))
			return false;
		char pcTail[64];
		snprintf(pcTail, sizeof(pcTail), "\t_out_feat%3.3d.txt\t_out_feat%3.3d\n", k, k);
		vecLines.push_back("keypeek.ubu\t" + strWord + pcTail);
	}
	filestreams::OutputFile out;
	if (!openReport(out, strName.c_str()))
		return false;
	for (const std::string &strLine : vecLines)
		fputs(strLine.c_str(), out.get());
	return closeReport(out, strName.c_str());
}

} // namespace

static int run(int argc, char **argv)
{
	if (argc < 3)
	{
		printUsage();
		return -1;
	}

	const char *pcModelName = "default_kvt_model_name";
	float fEigThres = 140.0f; // the usage line's 160.0 is not what is used
	int iNegatives = -1;
	int iFileStart = -1;
	int iFileEnd = -1;
	const char *pcPCFile = 0;
	int bReoriented = 0;
	int bText = 0;

	int iArg = 1;
	if (argv[1][0] != '-')
	{
		pcModelName = argv[1];
		iArg = 2;
	}
	else
	{
		for (; iArg < argc && argv[iArg][0] == '-'; iArg++)
		{
			char c = (char)tolower((unsigned char)argv[iArg][1]);
			const char *pcValue = 0;
			if (c == 'd' || c == 'i' || c == 'm' || c == 'n' || c == 'p')
			{
				// A value option as the last word has no value to take.
				if (iArg + 1 >= argc)
				{
					printUsage();
					return -1;
				}
				pcValue = argv[++iArg];
			}
			// A value that is not what its option takes is refused before
			// anything is read, rather than taken for some other number.
			const char *pcWanted = 0;
			switch (c)
			{
			case 'd':
				// Any finite threshold is taken as the readers take it: a
				// negative one lets every feature pass their eigenvalue
				// test, and one that lets none of keydrill's pass (0, or any
				// up to 27: the ratio the test takes of three positive
				// eigenvalues is never below 27) leaves a model of no
				// feature, which is refused then as any such model is.
				if (!programmain::finiteNumberWord(pcValue, fEigThres))
					pcWanted = "a number";
				break;
			case 'i':
				if (!fileRange(pcValue, iFileStart, iFileEnd))
					pcWanted = "a range a-b of whole numbers, or a alone";
				break;
			case 'm':
				pcModelName = pcValue;
				break;
			case 'n':
				if (!wholeNumber(pcValue, iNegatives))
					pcWanted = "a whole number";
				break;
			case 'p':
				pcPCFile = pcValue;
				break;
			case 'r':
				bReoriented = 1;
				break;
			case 't':
				bText = 1;
				break;
			default:
				printf("Error: unknown command line argument: %s\n", argv[iArg]);
				return -1;
			}
			if (pcWanted)
			{
				printf("Error: %s takes %s, not: %s\n", argv[iArg - 1], pcWanted, pcValue);
				return -1;
			}
		}
		// Options alone name no feature file.
		if (iArg >= argc)
		{
			printUsage();
			return -1;
		}
	}

	// The reports (list_counts*.txt, _out_feat*.txt) are the folder's, not
	// the run's: a second run in it is refused before anything is read.
	if (!filestreams::holdReportFolder())
		return -1;

	ModelFeature3D model;
	std::vector<Feature3D> vecFeats3D;
	std::vector<Feature3D> vecPCs;

	// A named file that cannot be read is said, and the run that goes on
	// without it ends with the failure status: it did not do all it was asked.
	bool bUnread = false;
	FeatureFileRefusal why;
	if (pcPCFile && msFeature3DVectorInput(vecPCs, pcPCFile, -1.0f, &why) < 1)
	{
		printf("Error: could not read principal component file: %s (%s)\n", pcPCFile, why.text());
		bUnread = true;
	}

	int iOperands = argc - iArg;
	if (iFileStart < 0)
	{
		iFileStart = 0;
		iFileEnd = iOperands;
	}
	if (iFileEnd < 0 || iFileEnd >= iOperands)
		iFileEnd = iOperands;

	for (int iFile = iFileStart; iFile < iFileEnd; iFile++)
	{
		char *pcFile = argv[iArg + iFile];
		printf("Reading: %s...", pcFile);
		// A file memory cannot hold ends the run: no model of fewer subjects
		// than given passes for the one asked for.
		memguard::Doing doing("reading feature file", pcFile);
		vecFeats3D.clear();
		if (bText)
		{
			if (msFeature3DVectorInputText<Feature3D>(vecFeats3D, pcFile, fEigThres, &why) < 0)
			{
				printf("Warning: could not %s feature file, skipped: %s (%s)\n", why.verb(), pcFile, why.text());
				bUnread = true;
				continue;
			}
		}
		else if (msFeature3DVectorInput(vecFeats3D, pcFile, fEigThres, &why) < 1)
		{
			printf("Error: could not %s input file: %s (%s%s)\n", why.verb(), pcFile, why.text(),
				   why.kind == FeatureFileRefusal::kTextFeatureFile ? ": give -t" : "");
			return -1;
		}

		int iImage = (int)model.vecImgName.size();
		int iKept = 0;
		for (const Feature3D &f3 : vecFeats3D)
		{
			Feature3DInfo fi;
			fi.InitFromFeature3D(f3);
			rankDescriptor(fi);
			int bIsReoriented = (fi.info & INFO_FLAG_REORIENT) != 0;
			if (bIsReoriented != bReoriented)
				continue;
			model.vecFeats.push_back(fi);
			model.vecFeatImg.push_back(iImage);
			iKept++;
		}
		printf("Features: %d\n", iKept);
		model.vecImgName.push_back(pcFile);
	}

	// A model of no image is no model: with no feature file read (none could
	// be, or -i selected none) nothing is written, and every earlier file of
	// the model's and the reports' names stays as it was.
	if (model.vecImgName.empty())
	{
		printf("Error: no feature file was read: no model is written.\n");
		return -1;
	}
	// Nor is a model of no feature (the files kept none: the keep rule of
	// -r, or a threshold that lets none pass): the same holds.
	if (model.vecFeats.empty())
	{
		printf("Error: no feature of the files read was kept: no model is written.\n");
		return -1;
	}

	GenerateIndexInfo(model.vecImgName, model.vecFeatImg, model.vecFeats, model.vecIndexInfo, model.vecFeatInfoStart,
	                  model.vecFeatInfoCount, 64, iNegatives);

	const float fMinLikelihoodRatio = 1.1f;
	printf("Setting appearance thresholds ... \n");
	printf("Min Likelihood Ratio = %f\n", fMinLikelihoodRatio);
	SetAppearanceThresholds_f_given_s(model.vecImgName, model.vecFeatImg, model.vecFeats, model.vecIndexInfo,
	                                  model.vecFeatInfoStart, model.vecFeatInfoCount, model.vecFeatValid,
	                                  model.vecFeatAppearanceThresholds, fMinLikelihoodRatio, 0);
	if (!writeListCounts(model))
		return -1;

	const int iMinMatches = 1;
	printf("Min Matches = %d\n", iMinMatches);
	FlagInvalidFeatures(model.vecImgName, model.vecFeatImg, model.vecFeats, model.vecIndexInfo, model.vecFeatInfoStart,
	                    model.vecFeatInfoCount, model.vecFeatValid, model.vecFeatAppearanceThresholds,
	                    model.vecOrderToFeat, iMinMatches);

	int iWritten;
	{
		memguard::Doing doing("writing model", pcModelName);
		iWritten = model.Write(pcModelName);
	}
	if (iWritten != 0)
	{
		// The file of the set that failed, by its own name.
		const char *pcFailed = filestreams::failedOutput();
		printf("Error: could not write model file: %s\n", pcFailed ? pcFailed : pcModelName);
		return -1;
	}
	if (!writeListCountsAfterValid(model, pcModelName) || !writeFeatToSubject(model) || !writeCommands(model))
		return -1;
	return bUnread ? -1 : 1;
}

// The programs' shared main: memory that runs short anywhere in the run, an
// output that could not be written and a signal that ends it are met alike.
int main(int argc, char **argv) { return programmain::runProgram(run, argc, argv); }
