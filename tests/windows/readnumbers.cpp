// readnumbers f|d <file>: prints the file's numbers as read_numbers.h reads
// them; readnumbers cases <format> <file>: each line of the file read by
// the format of that name (readerFormat). Through the Windows build's
// scanf and sscanf, linked with the platform's layer as the programs are.
// Exit status 0, or 1 when the file could not be opened.

#include <stdio.h>
#include <string.h>

#include "read_numbers.h"

int main(int argc, char **argv)
{
	const bool bCases = argc == 4 && strcmp(argv[1], "cases") == 0 && readerFormat(argv[2]);
	if (!bCases && (argc != 3 || (strcmp(argv[1], "f") != 0 && strcmp(argv[1], "d") != 0)))
		return 2;
	FILE *fp = fopen(argv[argc - 1], "rt");
	if (!fp)
		return 1;
	fputs((bCases ? readCases(fp, argv[2]) : readNumbers(fp, argv[1][0] == 'f')).c_str(), stdout);
	fclose(fp);
	return 0;
}
