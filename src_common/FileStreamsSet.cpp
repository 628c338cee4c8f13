// The files of a set put in place as one (commitSet() of FileStreams.h): the
// same course on every platform, over the parts each platform's placing
// code gives (platform/Platform.h).

#include "FileStreams.h"
#include "FileStreamsDetail.h"
#include "platform/Platform.h"

#include <assert.h>
#include <stdio.h>

namespace filestreams
{

bool detail::placeSet(Replacement *const *pSet, size_t n)
{
	assert(n <= (size_t)kOutputsAtOnce);
	// A file not written whole fails the set before any name changes.
	for (size_t i = 0; i < n; i++)
		if (!pSet[i]->readyToPlace())
		{
			noteFailedOutput(pSet[i]->name());
			for (size_t j = 0; j < n; j++)
				pSet[j]->abandon();
			return false;
		}
	// Every file on its way to the disk before any name changes: a power
	// cut then finds each name with its earlier file or a whole new one
	// where the file system orders data before names.
	for (size_t i = 0; i < n; i++)
		if (!pSet[i]->direct())
			pSet[i]->startToDisk();
	// No ending signal may end the run from the first look at the names to
	// the last rename, nor while the set is put back: it ends it once the
	// set is whole, new or old.
	SignalsHeld held;
	bool bFailed = false;
	// Two files that replace one would leave one with the other's content:
	// looked at pair by pair, on the targets fixed at open.
	for (size_t i = 0; i < n && !bFailed; i++)
		for (size_t j = 0; j < i && !bFailed; j++)
		{
			const Replacement &a = *pSet[j], &b = *pSet[i];
			if (a.direct() || b.direct() || !Replacement::leadToOneFile(a, b))
				continue;
			printf("Error: %s and %s lead to one file\n", a.name(), b.name());
			noteFailedOutput(b.name());
			bFailed = true;
		}
	Way way{};
	for (size_t i = 0; i < n && !bFailed; i++)
	{
		Replacement &t = *pSet[i];
		if (!t.direct() && !t.place(way))
		{
			noteFailedOutput(t.name());
			bFailed = true;
		}
	}
	// Whether a name of a set that failed keeps its new file.
	bool pbNew[kOutputsAtOnce] = {};
	bool bMixed = false;
	for (size_t i = 0; i < n; i++)
	{
		Replacement &t = *pSet[i];
		if (t.direct())
			continue;
		if (!bFailed)
			t.settle();
		else
		{
			pbNew[i] = !t.putBack();
			bMixed |= pbNew[i] || t.lostItsFile();
		}
	}
	if (bMixed)
	{
		// Names that hold different generations, each with what it holds.
		printf("Error: ");
		const char *pcHolds = "holds ";
		for (size_t i = 0; i < n; i++)
		{
			const Replacement &t = *pSet[i];
			if (t.direct())
				continue;
			printf("%s%s %s%s", pcHolds[0] ? "" : ", ", t.name(), pcHolds, pbNew[i] ? "the new file" : t.heldBefore());
			pcHolds = "";
		}
		printf("\n");
		noteLeftOver();
	}
	for (size_t i = 0; i < n; i++)
		pSet[i]->forget();
	return !bFailed;
}

} // namespace filestreams
