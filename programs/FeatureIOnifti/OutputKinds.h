#ifndef OUTPUTKINDS_H
#define OUTPUTKINDS_H

// An output never replaces a file of another kind: a run whose output name
// leads to one of its own inputs of another kind (keydrill's feature file
// named as its scan, volrecast's point list named as its matrix), or to an
// existing volume where the output is no volume, is refused before any
// work, with a message that names the output and what it is, and the file
// is left as it was. A tab-completion slip or a shell pattern
// (`keydrill *.nii.gz`) then costs no scan. Rewrites of one kind in place
// stay: a point list over its own list, a volume over a volume.
//
// What stands at a name is judged by the file it leads to, through links,
// opened as filestreams::openInput opens an input, so that a pipe never
// makes the look wait; one file is one file whatever names lead to it
// (filestreams::identifyFile). The inputs are looked at only for an output
// that stands already: a run whose outputs are new looks at none. A volume
// is judged by its bytes, whatever its name: a NIfTI-1 or ANALYZE-7.5
// header as the NIfTI library tests a header file, a NIfTI-2 header, or a
// text header, in a compressed file once inflated by the library's stream
// layer. A file that holds no header counts as a volume too where a header
// beside it takes it for its voxels (b.img beside b.hdr): where it is the
// data file of the volume the bridge's readers find at its name
// (fioVolumeFiles), from the name a link leads to. A folder, a device or a
// pipe at an output name is the writers' to refuse or to write to, as
// before.

#include <initializer_list>

namespace outputkinds
{

// What a file of a run is, for the rule and its messages.
enum class Kind
{
	kVolume,
	kFeatures, // a feature file
	kMatrix,
	// volrecast's text mode: a point list or a feature file, its output of
	// its input's kind
	kText,
	kMatches, // a match list
	kPicture,
	kReport, // keyweave's report.txt and feature_count.txt
};

// A file named on the command line, and what it is.
struct Named
{
	const char *pcName;
	Kind kind;
};

// Whether the output may be written, the run's inputs those given: false,
// said ("Error: the output o.key is a volume, not a feature file: it is
// left as it is"), when it would replace an input of another kind or, for
// an output that is no volume, an existing volume. An input volume stands
// for every file the bridge reads it from (fioVolumeFiles: its header file
// and its data file, a text header's named one included) and the file at
// its own name; an output volume for the files fioWriteNifti gives it
// (x.hdr and x.img). An input that is not there, or no regular file, is
// none an output can replace.
bool mayWrite(const char *pcOutput, Kind kind, std::initializer_list<Named> inputs);

// keyweave's outputs: the words of its command line after the options
// (those that begin with '-' before the first file) are its inputs, of one
// kind; each but the first names outputs, itself followed by a suffix of
// the output's kind, and the fixed names are outputs of the run whatever
// its inputs (its reports). Whether every one may be written, as mayWrite
// judges it against all the inputs; the first that may not is said.
bool mayWriteNamedAfter(int argc, char *const *argv, Kind inputs, std::initializer_list<Named> suffixes,
						std::initializer_list<Named> fixed);

// Whether the file open at fd (a regular file, read from its first byte
// through a descriptor of its own) begins with a volume's header. Memory
// that runs short raises the allocation exception.
bool holdsVolumeHeader(int fd);

} // namespace outputkinds

#endif
