#ifndef KEY_INT128_CASES_H
#define KEY_INT128_CASES_H

// The operands of the 128-bit integer tests, as two 64-bit halves each
// (a 32-bit build has no 128-bit type to hold them), and a transcript of
// every operation the tracers use on them, for any type that has those
// operations: the 64-bit suite holds Int128Emulated, its own and a 32-bit
// build's (tests/linux32), against the compiler's own __int128 through it.

#include <stdint.h>
#include <stdio.h>

#include <random>
#include <string>
#include <vector>

#include "Int128.h"

namespace keytest
{

struct Halves
{
	int64_t hi;
	uint64_t lo;
};

// The two's complement negation, and the sum with a 64-bit value, of halves.
inline Halves negated(Halves h)
{
	const uint64_t lo = ~h.lo + 1;
	return {(int64_t)(~(uint64_t)h.hi + (lo == 0 ? 1u : 0u)), lo};
}

inline Halves plus(Halves h, long long d)
{
	const uint64_t lo = h.lo + (uint64_t)d;
	const uint64_t carry = lo < h.lo ? 1u : 0u;
	return {(int64_t)((uint64_t)h.hi + carry + (d < 0 ? ~(uint64_t)0 : 0u)), lo};
}

// 2^iBits, 0 <= iBits < 128 (2^127 being the most negative value).
inline Halves power(int iBits)
{
	return iBits < 64 ? Halves{0, (uint64_t)1 << iBits} : Halves{(int64_t)((uint64_t)1 << (iBits - 64)), 0};
}

// Values about 0 and about every power of two where a half or the 64-bit
// fast paths end (2^31, 2^32, 2^63, 2^64, 2^96, 2^127), of both signs, and
// random values of random bit lengths.
inline std::vector<Halves> int128Operands()
{
	std::vector<Halves> v;
	for (int iBits : {0, 31, 32, 62, 63, 64, 65, 96, 126, 127})
		for (int d = -2; d <= 2; d++)
		{
			v.push_back(plus(power(iBits), d));
			v.push_back(negated(plus(power(iBits), d)));
		}
	std::mt19937_64 rng(61);
	for (int i = 0; i < 150; i++)
	{
		const int iBits = (int)(rng() % 128);
		const uint64_t hi = rng(), lo = rng();
		// The top iBits bits of hi:lo, shifted down.
		Halves x = {0, 0};
		const int iShift = 128 - iBits;
		if (iBits == 0)
			;
		else if (iShift >= 64)
			x = {0, hi >> (iShift - 64)};
		else
			x = {(int64_t)(hi >> iShift), (lo >> iShift) | (hi << (64 - iShift))};
		v.push_back(rng() % 2 ? x : negated(x));
	}
	return v;
}

// The pairs of 64-bit ints mixed with 128-bit ones, as the tracers mix them.
inline std::vector<std::pair<long long, long long>> int128MixedOperands()
{
	std::vector<std::pair<long long, long long>> v;
	std::mt19937_64 rng(32);
	for (int i = 0; i < 20000; i++)
	{
		const long long k = (long long)(rng() >> (2 + rng() % 62)) * (rng() % 2 ? 1 : -1);
		const long long m = (long long)(rng() >> (2 + rng() % 62)) * (rng() % 2 ? 1 : -1);
		v.push_back({k, m});
	}
	return v;
}

// Every result on the operands, a line per operand, pair of operands and
// mixed pair: the sum, difference, product, quotient and remainder (not
// for a zero divisor or the most negative value over -1), the comparisons,
// the conversions to long long and long double and the negation. I is the
// type; make(Halves) gives a value of it, halves(I) its halves.
template <class I, class Make, class Split> std::string int128Transcript(Make make, Split halves)
{
	std::string s;
	char pc[256];
	auto hex = [&](const I &v) {
		const Halves h = halves(v);
		char pcHex[40];
		snprintf(pcHex, sizeof(pcHex), "%016llx%016llx", (unsigned long long)h.hi, (unsigned long long)h.lo);
		return std::string(pcHex);
	};
	const std::vector<Halves> operands = int128Operands();
	const I zero = make(Halves{0, 0}), minusOne = make(Halves{-1, ~(uint64_t)0}), iMin = make(power(127));
	for (const Halves &ha : operands)
	{
		const I a = make(ha);
		snprintf(pc, sizeof(pc), "%s: %lld %La ", hex(a).c_str(), (long long)a, (long double)a);
		s += pc + hex(-a) + "\n";
		for (const Halves &hb : operands)
		{
			const I b = make(hb);
			s += hex(a) + " " + hex(b) + ": " + hex(a + b) + " " + hex(a - b) + " " + hex(a * b);
			I sum = a, difference = a;
			sum += b;
			difference -= b;
			s += " " + hex(sum) + " " + hex(difference);
			if (!(b == zero) && !(a == iMin && b == minusOne))
				s += " " + hex(a / b) + " " + hex(a % b);
			snprintf(pc, sizeof(pc), " %d%d%d%d%d%d\n", a < b, a > b, a <= b, a >= b, a == b, a != b);
			s += pc;
		}
	}
	for (const auto &km : int128MixedOperands())
	{
		const long long k = km.first, m = km.second;
		const I e = 2 * (I)k * k + (I)m * (m - 8) - 16;
		snprintf(pc, sizeof(pc), "%lld %lld: ", k, m);
		s += pc + hex(e);
		if (m > 0)
		{
			snprintf(pc, sizeof(pc), " %d", e < 0);
			s += " " + hex(e / m) + " " + hex(e % m) + pc;
		}
		s += "\n";
	}
	return s;
}

// The transcript of Int128Emulated, on either build.
inline std::string emulatedInt128Transcript()
{
	return int128Transcript<Int128Emulated>([](const Halves &h) { return Int128Emulated::fromHalves(h.hi, h.lo); },
											[](const Int128Emulated &v) { return Halves{v.high(), v.low()}; });
}

} // namespace keytest

#endif
