// The check that an output never replaces a file of another kind
// (OutputKinds.h).

#include "OutputKinds.h"

#include "FeatureIOnifti.h"
#include "FileStreams.h"
#include "MemoryGuard.h"
#include "platform/Platform.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace outputkinds
{

namespace
{

// Each kind's noun in the messages, in Kind's order: alone ("the input
// matrix m.txt") and with its article ("not a matrix").
const char *const kNouns[][2] = {
	{"volume", "a volume"},
	{"feature file", "a feature file"},
	{"matrix", "a matrix"},
	{"point list or feature file", "a point list or a feature file"},
	{"match list", "a match list"},
	{"picture", "a picture"},
	{"report", "a report"},
};

const char *inputNoun(Kind kind) { return kNouns[(int)kind][0]; }
const char *outputNoun(Kind kind) { return kNouns[(int)kind][1]; }

// A descriptor closed with its scope.
struct Descriptor
{
	int fd;
	~Descriptor()
	{
		if (fd >= 0)
			::close(fd);
	}
};

// The files the bridge reads the volume at a name from; memory that runs
// short raises the allocation exception.
FioVolumeFiles volumeFiles(const char *pcName)
{
	memguard::Mark mark;
	const FioVolumeFiles files = fioVolumeFiles(pcName);
	if (mark.ranShort())
		memguard::raise();
	return files;
}

// The files a name stands for: an input volume's those its readers read
// it from and the file at its own name, an output volume's those the
// writer gives it (its own name among them), anything else's its own.
std::vector<std::string> filesOf(const char *pcName, Kind kind, bool bInput)
{
	std::vector<std::string> names{pcName};
	if (kind != Kind::kVolume)
		return names;
	FioVolumeFiles files;
	if (bInput)
		files = volumeFiles(pcName);
	else
	{
		// The library speaks of names it refuses unless told not to.
		fionifti::quietLibrary();
		memguard::Mark mark;
		if (!fionifti::volumeFileNames(pcName, files.strHeader, files.strData) && mark.ranShort())
			memguard::raise();
	}
	for (const std::string *pFile : {&files.strHeader, &files.strData})
		if (!pFile->empty() && std::find(names.begin(), names.end(), *pFile) == names.end())
			names.push_back(*pFile);
	return names;
}

// Whether the file at pcName, identified as id, holds the voxels of a
// volume whose header lies beside it (b.img beside b.hdr): the data file of
// the volume the readers find at its name, which for an image file's name
// they look for as the pair's header. A link is judged by the name it
// leads to, beside which that header lies.
bool isImageFile(const char *pcName, const filestreams::FileIdentity &id)
{
	char pcTarget[filestreams::kNameBytes];
	struct stat st;
	const bool bLeads = filestreams::detail::followLinks(pcName, pcTarget, &st) == filestreams::detail::Leads::kFile;
	const FioVolumeFiles files = volumeFiles(bLeads ? pcTarget : pcName);
	if (files.strData.empty())
		return false;
	filestreams::InputKind found;
	const Descriptor data{filestreams::openInput(files.strData.c_str(), &found)};
	filestreams::FileIdentity idData;
	return data.fd >= 0 && filestreams::identifyFile(data.fd, idData) && idData == id;
}

void refuse(const std::string &strOutput, const std::string &strWhat, Kind kind)
{
	printf("Error: the output %s is %s, not %s: it is left as it is\n", strOutput.c_str(), strWhat.c_str(),
		   outputNoun(kind));
}

} // namespace

bool holdsVolumeHeader(int fd)
{
	memguard::Mark mark;
	const int fdOwn = dup(fd);
	if (fdOwn >= 0 && lseek(fdOwn, 0, SEEK_SET) != 0)
	{
		::close(fdOwn);
		return false;
	}
	// zlib's reading stream inflates a compressed file and reads any other
	// as it is: the bytes judge, not the name.
	znzFile fp = fionifti::streamOver(fdOwn, true, "rb");
	nifti_1_header hdr;
	memset(&hdr, 0, sizeof(hdr));
	const size_t n = fp ? znzread(&hdr, 1, sizeof(hdr), fp) : 0;
	if (fp)
		znzclose(fp);
	if (mark.ranShort())
		memguard::raise();
	if (n == (size_t)-1 || n < 8)
		return false;
	// A text header and a NIfTI-2 header, which the bridge reads as
	// volumes, or refuses as one.
	const char *pcBytes = (const char *)&hdr;
	if (fionifti::beginsTextHeader(pcBytes, n) || fionifti::beginsNifti2Header(pcBytes, n))
		return true;
	// The library's own test of a header file (is_nifti_file): a whole
	// header with NIfTI-1's magic, or the size of an ANALYZE header in
	// either byte order.
	if (n < sizeof(hdr))
		return false;
	if (NIFTI_VERSION(hdr) != 0)
		return true;
	int iSize = hdr.sizeof_hdr;
	nifti_swap_4bytes(1, &iSize);
	return hdr.sizeof_hdr == (int)sizeof(hdr) || iSize == (int)sizeof(hdr);
}

namespace
{

// The inputs of one run, each file identified once, and only once an output
// is found standing: a run whose outputs are new looks at no input. No
// descriptor is held: a cohort's feature files may be more than a process
// may hold open.
class RunFiles
{
  public:
	void input(const char *pcName, Kind kind) { m_named.push_back(Named{pcName, kind}); }

	bool mayWrite(const char *pcName, Kind kind)
	{
		memguard::Doing doing("checking output file", pcName);
		for (const std::string &strFile : filesOf(pcName, kind, false))
		{
			filestreams::InputKind found;
			const Descriptor output{filestreams::openInput(strFile.c_str(), &found)};
			filestreams::FileIdentity id;
			if (output.fd < 0 || !filestreams::identifyFile(output.fd, id))
				continue;
			identifyInputs();
			for (const Input &in : m_inputs)
				if (in.kind != kind && in.id == id)
				{
					refuse(strFile,
						   std::string(in.bOwnName || in.kind != Kind::kVolume ? "the input " : "a file of the input ") +
							   inputNoun(in.kind) + " " + in.pcName,
						   kind);
					return false;
				}
			if (kind != Kind::kVolume && (holdsVolumeHeader(output.fd) || isImageFile(strFile.c_str(), id)))
			{
				refuse(strFile, "a volume", kind);
				return false;
			}
		}
		return true;
	}

  private:
	struct Input
	{
		const char *pcName; // as the command line gives it
		bool bOwnName;      // the file at that name, not one paired with it
		Kind kind;
		filestreams::FileIdentity id;
	};

	void identifyInputs()
	{
		for (const Named &named : m_named)
			for (const std::string &strFile : filesOf(named.pcName, named.kind, true))
			{
				filestreams::InputKind found;
				const Descriptor file{filestreams::openInput(strFile.c_str(), &found)};
				Input in{named.pcName, strFile == named.pcName, named.kind, {}};
				if (file.fd >= 0 && filestreams::identifyFile(file.fd, in.id))
					m_inputs.push_back(in);
			}
		m_named.clear();
	}

	std::vector<Named> m_named; // not yet identified
	std::vector<Input> m_inputs;
};

} // namespace

bool mayWrite(const char *pcOutput, Kind kind, std::initializer_list<Named> inputs)
{
	RunFiles files;
	for (const Named &in : inputs)
		files.input(in.pcName, in.kind);
	return files.mayWrite(pcOutput, kind);
}

bool mayWriteNamedAfter(int argc, char *const *argv, Kind inputs, std::initializer_list<Named> suffixes,
						std::initializer_list<Named> fixed)
{
	int iFirst = 1;
	while (iFirst < argc && argv[iFirst][0] == '-')
		iFirst++;
	RunFiles files;
	for (int i = iFirst; i < argc; i++)
		files.input(argv[i], inputs);
	for (int i = iFirst + 1; i < argc; i++)
		for (const Named &suffix : suffixes)
			if (!files.mayWrite((std::string(argv[i]) + suffix.pcName).c_str(), suffix.kind))
				return false;
	for (const Named &output : fixed)
		if (!files.mayWrite(output.pcName, output.kind))
			return false;
	return true;
}

} // namespace outputkinds
