// Linked into the Windows keyweave alone: its wildcard arguments are
// expanded to the matching file names before main (ProcessStart.cpp), as a
// Linux shell expands them. The C runtime's start hands this switch to the
// call that makes the argument vector.
extern "C"
{
	int _dowildcard = -1;
}
