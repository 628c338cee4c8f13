#ifndef MEMORYGUARD_H
#define MEMORYGUARD_H

// Memory that cannot be had, wherever it happens, becomes one message and the
// failure status instead of an abort or a misleading report.
//
// Allocation failures of C++ code raise std::bad_alloc (a vector or string
// that cannot grow: std::length_error). The C libraries the programs use
// (the NIfTI library, zlib, the C library's streams) only return a failed
// call; the programs are linked so that every malloc-family allocation goes
// through a counting layer (the platform's Allocations.cpp), and
// memguard::Mark tells afterwards whether such a call failed for memory.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <new>
#include <stdexcept>

namespace memguard
{

// Called by the counting layer for each allocation of the malloc family that
// returned nothing (never, in a binary linked without it).
void noteFailedAllocation();

// Remembers the allocation failures up to now; ranShort() tells whether a
// C-level allocation has failed since, or errno says ENOMEM (the system's
// own refusal, or a library that sets it).
class Mark
{
  public:
	Mark();
	bool ranShort() const;

  private:
	unsigned long m_ulFailures;
};

// Raises the allocation exception.
[[noreturn]] void raise();

// Whether n items of iSize bytes each can be one block of memory: no block
// passes PTRDIFF_MAX bytes, 2 GiB in a 32-bit process. A count read from a
// file that passes it is memory the run cannot have, refused as such before
// anything is allocated, never wrapped into a smaller block.
inline bool canHold(unsigned long long n, size_t iSize)
{
	return iSize == 0 || n <= (unsigned long long)PTRDIFF_MAX / iSize;
}

// fopen, raising the allocation exception when the stream could not be
// opened for lack of memory; null for any other failure.
FILE *openFile(const char *pcName, const char *pcMode);

// fscanf and sscanf, telling a field that memory could not hold from one that
// does not match: the C library takes a heap buffer for a long numeric field,
// and a refused one ends the scan just as a malformed field does. Memory that
// ran short during the scan raises the allocation exception; otherwise the
// scanner's own result.
int scanFile(FILE *fp, const char *pcFormat, ...) __attribute__((format(scanf, 2, 3)));
int scanText(const char *pcText, const char *pcFormat, ...) __attribute__((format(scanf, 2, 3)));

// Names what the program is doing while it lives ("reading feature file",
// name), so that memory running short inside it is reported with it. The
// innermost activity that an allocation exception leaves is the one named.
// The texts must outlive the object.
class Doing
{
  public:
	explicit Doing(const char *pcWhat, const char *pcName = 0);
	~Doing();
	Doing(const Doing &) = delete;
	Doing &operator=(const Doing &) = delete;

  private:
	const char *m_pcWhat;
	const char *m_pcName;
	int m_iUncaught;
};

// The line that reports memory running short: "Error: insufficient memory",
// with " while <what>: <name>" when an activity was left by the exception,
// printed on standard output. Forgets that activity.
void reportShortage();

// Forgets the activity an allocation exception left, once it was handled.
void forgetShortage();

// Runs fn(); false when memory ran short in it (the allocation exception was
// caught and the activity it left forgotten). Any other exception passes.
template <class FN> bool attempt(FN fn)
{
	try
	{
		fn();
		return true;
	}
	catch (const std::bad_alloc &)
	{
	}
	catch (const std::length_error &)
	{
	}
	forgetShortage();
	return false;
}

} // namespace memguard

#endif
