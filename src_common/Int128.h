#ifndef INT128_H
#define INT128_H

// An exact signed 128-bit integer for the sums and products of 64-bit values
// that the circle and line tracers form (TraceCircle.cpp, TraceLine.cpp):
// Int128 is the compiler's __int128 where it has one, and Int128Emulated
// where it has none (32-bit x86). Both give the same values, so a trace is
// the same point for point on every build.

#include <stdint.h>

// Two's complement in two 64-bit halves, with the operations the tracers
// use: +, -, *, / and % (truncating toward zero, as C does), comparisons and
// conversions to long long and long double. Products and quotients of
// values that fit in 64 bits take the 64-bit instructions.
class Int128Emulated
{
  public:
	Int128Emulated() : m_lo(0), m_hi(0) {}
	Int128Emulated(long long v) : m_lo((uint64_t)v), m_hi(v < 0 ? -1 : 0) {}
	// The value hi * 2^64 + lo.
	static Int128Emulated fromHalves(int64_t hi, uint64_t lo) { return Int128Emulated(lo, (uint64_t)hi); }
	int64_t high() const { return m_hi; }
	uint64_t low() const { return m_lo; }

	// The low 64 bits, as a cast of __int128 gives them.
	explicit operator long long() const { return (long long)m_lo; }
	// Rounded once, as the compiler's conversion of __int128 rounds: the
	// high half times 2^64 is exact in long double, and so is the low half.
	explicit operator long double() const
	{
		return (long double)m_hi * 18446744073709551616.0L + (long double)m_lo;
	}

	friend Int128Emulated operator+(const Int128Emulated &a, const Int128Emulated &b)
	{
		const uint64_t lo = a.m_lo + b.m_lo;
		return Int128Emulated(lo, (uint64_t)a.m_hi + (uint64_t)b.m_hi + (lo < a.m_lo ? 1u : 0u));
	}
	friend Int128Emulated operator-(const Int128Emulated &a) { return Int128Emulated(0) - a; }
	friend Int128Emulated operator-(const Int128Emulated &a, const Int128Emulated &b)
	{
		const uint64_t lo = a.m_lo - b.m_lo;
		return Int128Emulated(lo, (uint64_t)a.m_hi - (uint64_t)b.m_hi - (a.m_lo < b.m_lo ? 1u : 0u));
	}
	friend Int128Emulated operator*(const Int128Emulated &a, const Int128Emulated &b)
	{
		long long p;
		if (a.fits64() && b.fits64() && !__builtin_mul_overflow((long long)a.m_lo, (long long)b.m_lo, &p))
			return Int128Emulated(p);
		// The low 128 bits of the product: lo * lo in full, the cross terms
		// into the high half.
		Int128Emulated r = unsignedProduct(a.m_lo, b.m_lo);
		r.m_hi = (int64_t)((uint64_t)r.m_hi + a.m_lo * (uint64_t)b.m_hi + (uint64_t)a.m_hi * b.m_lo);
		return r;
	}
	friend Int128Emulated operator/(const Int128Emulated &a, const Int128Emulated &b)
	{
		Int128Emulated q, r;
		divide(a, b, q, r);
		return q;
	}
	friend Int128Emulated operator%(const Int128Emulated &a, const Int128Emulated &b)
	{
		Int128Emulated q, r;
		divide(a, b, q, r);
		return r;
	}
	Int128Emulated &operator+=(const Int128Emulated &b) { return *this = *this + b; }
	Int128Emulated &operator-=(const Int128Emulated &b) { return *this = *this - b; }

	friend bool operator==(const Int128Emulated &a, const Int128Emulated &b)
	{
		return a.m_hi == b.m_hi && a.m_lo == b.m_lo;
	}
	friend bool operator!=(const Int128Emulated &a, const Int128Emulated &b) { return !(a == b); }
	friend bool operator<(const Int128Emulated &a, const Int128Emulated &b)
	{
		return a.m_hi != b.m_hi ? a.m_hi < b.m_hi : a.m_lo < b.m_lo;
	}
	friend bool operator>(const Int128Emulated &a, const Int128Emulated &b) { return b < a; }
	friend bool operator<=(const Int128Emulated &a, const Int128Emulated &b) { return !(b < a); }
	friend bool operator>=(const Int128Emulated &a, const Int128Emulated &b) { return !(a < b); }

  private:
	Int128Emulated(uint64_t lo, uint64_t hi) : m_lo(lo), m_hi((int64_t)hi) {}

	bool fits64() const { return m_hi == ((int64_t)m_lo < 0 ? -1 : 0); }
	bool negative() const { return m_hi < 0; }

	// a * b of two unsigned 64-bit values, in full, from 32-bit halves.
	static Int128Emulated unsignedProduct(uint64_t a, uint64_t b)
	{
		const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
		const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
		const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
		return Int128Emulated((mid << 32) | (p00 & 0xFFFFFFFFu), p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32));
	}

	// Quotient truncated toward zero and the remainder of the dividend's
	// sign; b must not be 0.
	static void divide(const Int128Emulated &a, const Int128Emulated &b, Int128Emulated &q, Int128Emulated &r)
	{
		const long long llMin = (long long)(1ULL << 63);
		if (a.fits64() && b.fits64() && !((long long)a.m_lo == llMin && (long long)b.m_lo == -1))
		{
			q = Int128Emulated((long long)a.m_lo / (long long)b.m_lo);
			r = Int128Emulated((long long)a.m_lo % (long long)b.m_lo);
			return;
		}
		const Int128Emulated ua = a.negative() ? -a : a, ub = b.negative() ? -b : b;
		// Shift and subtract over the dividend's bits, as unsigned halves.
		uint64_t qlo = 0, qhi = 0, rlo = 0, rhi = 0;
		const uint64_t alo = ua.m_lo, ahi = (uint64_t)ua.m_hi, blo = ub.m_lo, bhi = (uint64_t)ub.m_hi;
		for (int i = 127; i >= 0; i--)
		{
			rhi = (rhi << 1) | (rlo >> 63);
			rlo = (rlo << 1) | ((i >= 64 ? ahi >> (i - 64) : alo >> i) & 1u);
			if (rhi > bhi || (rhi == bhi && rlo >= blo))
			{
				rhi = rhi - bhi - (rlo < blo ? 1u : 0u);
				rlo -= blo;
				if (i >= 64)
					qhi |= 1ULL << (i - 64);
				else
					qlo |= 1ULL << i;
			}
		}
		q = Int128Emulated(qlo, qhi);
		r = Int128Emulated(rlo, rhi);
		if (a.negative() != b.negative())
			q = -q;
		if (a.negative())
			r = -r;
	}

	uint64_t m_lo;
	int64_t m_hi;
};

#if defined(__SIZEOF_INT128__)
typedef __int128 Int128;
#else
typedef Int128Emulated Int128;
#endif

#endif
