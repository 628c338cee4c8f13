// readnumbers f|d <file>: reads the file's numbers as the feature reader
// does, through the Windows build's scanf ("%f" fields, or "%lld" for d),
// linked with the platform's layer as the programs are, until a field is
// not read; prints each number's bits in hexadecimal, one a line, and then
// "end" and what the last call returned. Exit status 0, or 1 when the file
// could not be opened.

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
	if (argc != 3 || (strcmp(argv[1], "f") != 0 && strcmp(argv[1], "d") != 0))
		return 2;
	FILE *fp = fopen(argv[2], "rt");
	if (!fp)
		return 1;
	const bool bFloats = argv[1][0] == 'f';
	int iLast;
	for (;;)
	{
		unsigned long long u = 0;
		if (bFloats)
		{
			float f;
			if ((iLast = fscanf(fp, "%f", &f)) != 1)
				break;
			unsigned int uBits;
			memcpy(&uBits, &f, sizeof(uBits));
			u = uBits;
		}
		else
		{
			long long ll;
			if ((iLast = fscanf(fp, "%lld", &ll)) != 1)
				break;
			u = (unsigned long long)ll;
		}
		printf("%llx\n", u);
	}
	printf("end %d\n", iLast);
	fclose(fp);
	return 0;
}
