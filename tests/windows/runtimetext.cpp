// runtimetext: prints runtime_text.h's text through the Windows build's C
// runtime, linked with the platform's layer as the programs are. Exit
// status 0.

#include "runtime_text.h"

int main()
{
	runtimetext::printTexts();
	return 0;
}
