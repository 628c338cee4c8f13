#include "TagIO.h"

#include <assert.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "FileStreams.h"

namespace
{

// Lines are read in pieces of at most this many characters.
const int LINE_CHARS = 299;

bool allocated(const TAGIO &tagio)
{
	return tagio.pcVolume1 && tagio.pcVolume2 && tagio.lvaVolume1.plvz && tagio.lvaVolume2.plvz;
}

// The first word after "%Volume:", cut at its first ".mnc"; empty when the
// line yields none.
void readVolumeName(const char *pcLine, char *pcName)
{
	pcName[0] = 0;
	if (sscanf(pcLine, "%%Volume: %300s", pcName) != 1)
		pcName[0] = 0;
	char *pcEnding = strstr(pcName, ".mnc");
	if (pcEnding)
		*pcEnding = 0;
}

int read_tag_file(TAGIO &tagio, const char *pcFileName)
{
	memset(&tagio, 0, sizeof(tagio));
	FILE *infile = fopen(pcFileName, "rt");
	if (!infile)
		return 0;
	if (!tagioAllocate(tagio))
	{
		fclose(infile);
		return 0;
	}
	char pcLine[LINE_CHARS + 1];
	int iNames = 0, iPairs = 0;
	while (fgets(pcLine, sizeof(pcLine), infile))
	{
		if (strchr(pcLine, '%') && iNames < 2)
			readVolumeName(pcLine, iNames++ == 0 ? tagio.pcVolume1 : tagio.pcVolume2);
		else if (strchr(pcLine, '"'))
		{
			// No room for more: the file is refused, the 0 result its only report.
			if (iPairs == TAGIO_MAX_POINTS)
			{
				fclose(infile);
				tagioDelete(tagio);
				return 0;
			}
			LOCATION_VALUE_XYZ &p1 = tagio.lvaVolume1.plvz[iPairs], &p2 = tagio.lvaVolume2.plvz[iPairs];
			p1 = p2 = LOCATION_VALUE_XYZ{0, 0, 0, 0.0f};
			sscanf(pcLine, " %d %d %d %d %d %d \"\"\n", &p1.x, &p1.y, &p1.z, &p2.x, &p2.y, &p2.z);
			tagio.lvaVolume1.iCount = tagio.lvaVolume2.iCount = ++iPairs;
		}
	}
	fclose(infile);
	return 1;
}

int write_tag_file(TAGIO &tagio, const char *pcFileName)
{
	const int iPairs = tagio.lvaVolume1.iCount;
	if (!allocated(tagio) || iPairs < 0 || iPairs > TAGIO_MAX_POINTS)
		return 0;
	filestreams::OutputFile out(pcFileName, "wt");
	if (!out)
		return 0;
	FILE *outfile = out.get();
	fprintf(outfile, "MNI Tag Point File\n");
	fprintf(outfile, "Volumes = 2;\n");
	fprintf(outfile, "%cVolume: %s.mnc\n", '%', tagio.pcVolume1);
	fprintf(outfile, "%cVolume: %s.mnc\n\n", '%', tagio.pcVolume2);
	fprintf(outfile, "Points =\n");
	for (int i = 0; i < iPairs; i++)
	{
		const LOCATION_VALUE_XYZ &p1 = tagio.lvaVolume1.plvz[i], &p2 = tagio.lvaVolume2.plvz[i];
		fprintf(outfile, " %d %d %d", p1.x, p1.y, p1.z);
		fprintf(outfile, " %d %d %d", p2.x, p2.y, p2.z);
		fprintf(outfile, i == iPairs - 1 ? " \"\";\n" : " \"\"\n");
	}
	return out.close() ? 1 : 0;
}

// A converted point, formed in 64 bits: a file can hold any int, and the
// shifts of a coordinate (or plane) near the int limits would overflow.
struct WidePoint
{
	long long x, y, z;
};

bool fitsInt(const WidePoint &w)
{
	for (long long v : {w.x, w.y, w.z})
		if (v < INT_MIN || v > INT_MAX)
			return false;
	return true;
}

// Replaces both points of every pair by f(point), or, when any result would
// leave the int range, changes none and returns 0: a partly converted set
// would mix two coordinate systems.
template <class F> int eachPoint(TAGIO &tagio, F f)
{
	LOCATION_VALUE_XYZ *pPoints[2] = {tagio.lvaVolume1.plvz, tagio.lvaVolume2.plvz};
	const int iPairs = tagio.lvaVolume1.iCount;
	for (int i = 0; i < iPairs; i++)
		for (LOCATION_VALUE_XYZ *p : pPoints)
			if (!fitsInt(f(p[i])))
				return 0;
	for (int i = 0; i < iPairs; i++)
		for (LOCATION_VALUE_XYZ *p : pPoints)
		{
			const WidePoint w = f(p[i]);
			p[i].x = (int)w.x;
			p[i].y = (int)w.y;
			p[i].z = (int)w.z;
		}
	return 1;
}

} // namespace

int tagioAllocate(TAGIO &tagio)
{
	tagio.pcVolume1 = new (std::nothrow) char[TAGIO_NAME_LENGTH];
	tagio.pcVolume2 = new (std::nothrow) char[TAGIO_NAME_LENGTH];
	tagio.lvaVolume1.plvz = new (std::nothrow) LOCATION_VALUE_XYZ[TAGIO_MAX_POINTS];
	tagio.lvaVolume2.plvz = new (std::nothrow) LOCATION_VALUE_XYZ[TAGIO_MAX_POINTS];
	tagio.lvaVolume1.iCount = tagio.lvaVolume2.iCount = 0;
	tagio.lvaVolume1.lvzOrigin = tagio.lvaVolume2.lvzOrigin = LOCATION_VALUE_XYZ{0, 0, 0, 0.0f};
	if (!allocated(tagio))
	{
		tagioDelete(tagio);
		return 0;
	}
	tagio.pcVolume1[0] = tagio.pcVolume2[0] = 0;
	return 1;
}

int tagioRead(TAGIO &tagio, char *pcName) { return read_tag_file(tagio, (std::string(pcName) + ".tag").c_str()); }

int tagioWrite(TAGIO &tagio, char *pcName) { return write_tag_file(tagio, (std::string(pcName) + ".tag").c_str()); }

int tagioDelete(TAGIO &tagio)
{
	delete[] tagio.pcVolume1;
	delete[] tagio.pcVolume2;
	delete[] tagio.lvaVolume1.plvz;
	delete[] tagio.lvaVolume2.plvz;
	tagio.pcVolume1 = tagio.pcVolume2 = 0;
	tagio.lvaVolume1.plvz = tagio.lvaVolume2.plvz = 0;
	tagio.lvaVolume1.iCount = tagio.lvaVolume2.iCount = 0;
	return 1;
}

int tagioToMincCoord(TAGIO &tagio)
{
	return eachPoint(tagio, [](const LOCATION_VALUE_XYZ &p) {
		return WidePoint{p.x - 90LL, p.y - 126LL, p.z - 72LL};
	});
}

int tagioToMincCoord2D(TAGIO &tagio, char cAxis, int plane_location)
{
	assert(plane_location >= 0);
	switch (cAxis)
	{
	case 'X':
	case 'x':
		return tagioSliceYZ(tagio, plane_location);
	case 'Y':
	case 'y':
		return tagioSliceXZ(tagio, plane_location);
	case 'Z':
	case 'z':
		return tagioSliceXY(tagio, plane_location);
	}
	return 0;
}

int tagioSliceXY(TAGIO &tagio, int iPlaneLocation)
{
	return eachPoint(tagio, [iPlaneLocation](const LOCATION_VALUE_XYZ &p) {
		return WidePoint{p.x - 90LL, p.y - 126LL, iPlaneLocation - 72LL};
	});
}

// The slice's 2-D x and y are the volume's y and z.
int tagioSliceYZ(TAGIO &tagio, int iPlaneLocation)
{
	return eachPoint(tagio, [iPlaneLocation](const LOCATION_VALUE_XYZ &p) {
		return WidePoint{iPlaneLocation - 90LL, p.x - 126LL, p.y - 72LL};
	});
}

// The slice's 2-D y is the volume's z.
int tagioSliceXZ(TAGIO &tagio, int iPlaneLocation)
{
	return eachPoint(tagio, [iPlaneLocation](const LOCATION_VALUE_XYZ &p) {
		return WidePoint{p.x - 90LL, iPlaneLocation - 126LL, p.y - 72LL};
	});
}

int tagioToLVC(TAGIO &tagio, LOCATION_VALUE_XYZ_COLLECTION &lvc)
{
	const int iPairs = tagio.lvaVolume1.iCount;
	if (iPairs > 0 && (!lvc.plvza || lvc.iCount < iPairs))
		return 0;
	for (int i = 0; i < iPairs; i++)
	{
		LOCATION_VALUE_XYZ_ARRAY &lva = lvc.plvza[i];
		delete[] lva.plvz;
		lva.plvz = new LOCATION_VALUE_XYZ[2];
		lva.plvz[0] = tagio.lvaVolume1.plvz[i];
		lva.plvz[1] = tagio.lvaVolume2.plvz[i];
		lva.iCount = 2;
	}
	return 1;
}
