// The natural logarithm of the Windows build. The mingw-w64 runtime's log
// works on the x87 unit (fyl2x) at several times the cost of glibc's, and
// keyweave takes a logarithm for every pair of features it tests for
// compatibility. The programs are linked with the linker's --wrap=log
// (cmake/KeyPlatform.cmake), and each call comes here; zero, subnormals and
// +inf go on to the runtime's log, and a negative argument or not a number
// gets glibc's not-a-number.
//
// As measured against the exact logarithm (quadruple precision) and
// glibc's log, on 4 million doubles of each kind: before its last rounding
// the result is within 2^-7 of a unit in the last place of the exact one
// (0.0065 at most near 1, where the result is small beside the polynomial's
// rounding), and is the exact one rounded for all but 1.7 arguments in
// 10,000 with |x - 1| between 2^-10 and 2^-1 (log-uniform), 0.2 below
// 2^-10, and fewer than 0.01 over the whole range. It is never more than
// one unit in the last place from glibc's: the two differ on 0.06 of 10,000
// doubles over the whole range, 2.7 between 2^-10 and 2^10, and 12.8 with
// |x - 1| between 2^-10 and 2^-1 (5 to 39 by octave), nearly all of them
// where glibc's is not the exact logarithm rounded (11.6 there). The
// callers' (float)log((double)f) is glibc's float for every float f.
//
// x = 2^k * m with m in [1, 2); F = 1 + j/128 is the table point nearest m,
// and c (invF) is 1/F rounded to 9 bits, so that r = m * c - 1 is had
// exactly as a pair of doubles (m split into a 44-bit and a 9-bit part, each
// product exact) and |r| < 2^-7.7. Then
//   log(x) = k * ln2 + (-log c) + log1p(r)
// with ln2 and -log c in two parts each: the high parts lie on a 2^-42 grid,
// so that k * ln2hi + (-log c)hi is exact; log1p(r) - r is its Taylor
// polynomial of degree 8 (the remainder below 2^-72). Near x = 1 (j = 0
// with k = 0, or j = 128 with k = -1) the high parts cancel exactly and the
// result is r and its polynomial alone. The table was made with 256-bit
// arithmetic.

#include <errno.h>
#include <stdint.h>
#include <string.h>

extern "C" double __real_log(double x);

namespace
{

struct LogPoint
{
	double invF;  // 1 / (1 + j/128), rounded to 9 bits
	double logHi; // -log(invF): on a 2^-42 grid
	double logLo; // and the rest
};

const double kLn2Hi = 0x1.62e42fefa3800p-1;
const double kLn2Lo = 0x1.ef35793c76730p-45;

const LogPoint kLogPoints[129] = {
	{0x1.0000000000000p+0, 0x0.0p+0, 0x0.0p+0},
	{0x1.fc00000000000p-1, 0x1.0101575880000p-7, 0x1.bce251998b506p-44},
	{0x1.f800000000000p-1, 0x1.0205658930000p-6, 0x1.611d27c8e8417p-44},
	{0x1.f400000000000p-1, 0x1.8492528c90000p-6, -0x1.aa0ba325a0c34p-45},
	{0x1.f000000000000p-1, 0x1.0415d89e78000p-5, -0x1.dddc7f461c516p-44},
	{0x1.ed00000000000p-1, 0x1.35c8bfaa10000p-5, 0x1.8357d5ef9eb35p-44},
	{0x1.e900000000000p-1, 0x1.788595a358000p-5, -0x1.08b0d083b3a4cp-46},
	{0x1.e500000000000p-1, 0x1.bbcebfc690000p-5, -0x1.7bf868c317c2ap-46},
	{0x1.e200000000000p-1, 0x1.eea31c0068000p-5, 0x1.c3dd83606d891p-44},
	{0x1.de00000000000p-1, 0x1.1973bd1464000p-4, 0x1.566d154f930b3p-44},
	{0x1.db00000000000p-1, 0x1.333d7f8184000p-4, -0x1.692b6a81b8848p-49},
	{0x1.d700000000000p-1, 0x1.55e10050e0000p-4, 0x1.c1d740c53c72ep-47},
	{0x1.d400000000000p-1, 0x1.700d30aeac000p-4, 0x1.c1e8da99ded32p-49},
	{0x1.d100000000000p-1, 0x1.8a6477a91c000p-4, 0x1.c28c0af9bd6dfp-44},
	{0x1.ce00000000000p-1, 0x1.a4e7640b1c000p-4, -0x1.e42b6b94407c8p-47},
	{0x1.ca00000000000p-1, 0x1.c885801bc4000p-4, 0x1.646d1c65aacd3p-45},
	{0x1.c700000000000p-1, 0x1.e3707ee304000p-4, 0x1.0f684e6766abdp-45},
	{0x1.c400000000000p-1, 0x1.fe89139dbc000p-4, 0x1.56594d82f7a82p-44},
	{0x1.c100000000000p-1, 0x1.0ce7ecdccc000p-3, 0x1.4652dabff5447p-46},
	{0x1.be00000000000p-1, 0x1.1aa2b7e240000p-3, -0x1.1ac38dde3b366p-44},
	{0x1.bb00000000000p-1, 0x1.28753bc11a000p-3, 0x1.7494e359302e6p-44},
	{0x1.b800000000000p-1, 0x1.365fcb015a000p-3, -0x1.fd3a0afb9691bp-44},
	{0x1.b500000000000p-1, 0x1.4462b9dc9c000p-3, -0x1.84858a711b062p-44},
	{0x1.b200000000000p-1, 0x1.527e5e4a1c000p-3, -0x1.4e60b8d4b411dp-44},
	{0x1.af00000000000p-1, 0x1.60b3100b0a000p-3, -0x1.71456c988f814p-44},
	{0x1.ac00000000000p-1, 0x1.6f0128b756000p-3, 0x1.577390d31ef0fp-44},
	{0x1.aa00000000000p-1, 0x1.7898d85444000p-3, 0x1.8e67be3dbaf3fp-44},
	{0x1.a700000000000p-1, 0x1.871213750e000p-3, 0x1.328eb42f9af75p-44},
	{0x1.a400000000000p-1, 0x1.95a5adcf70000p-3, 0x1.7f22858a0ff6fp-47},
	{0x1.a100000000000p-1, 0x1.a454082e6a000p-3, 0x1.60a77c81f7171p-44},
	{0x1.9f00000000000p-1, 0x1.ae2ca6f672000p-3, 0x1.7a8d5ae54f550p-44},
	{0x1.9c00000000000p-1, 0x1.bd087383be000p-3, -0x1.d4bc4595412b6p-45},
	{0x1.9a00000000000p-1, 0x1.c6ffbc6f00000p-3, 0x1.ee138d3a69d43p-44},
	{0x1.9700000000000p-1, 0x1.d60a17f904000p-3, -0x1.5d6e06fc20d39p-44},
	{0x1.9500000000000p-1, 0x1.e020cc6236000p-3, -0x1.52b00adb91424p-45},
	{0x1.9200000000000p-1, 0x1.ef5ade4dd0000p-3, -0x1.a211565bb8e11p-51},
	{0x1.9000000000000p-1, 0x1.f991c6cb3c000p-3, -0x1.90d04cd7cc834p-44},
	{0x1.8d00000000000p-1, 0x1.047e60cde8000p-2, 0x1.dbdf10d397f3cp-45},
	{0x1.8b00000000000p-1, 0x1.09aa572e6c000p-2, 0x1.b50a1e1734342p-44},
	{0x1.8800000000000p-1, 0x1.1178e8227e000p-2, 0x1.1ef78ce2d07f2p-44},
	{0x1.8600000000000p-1, 0x1.16b5ccbad0000p-2, -0x1.23299042d74bfp-44},
	{0x1.8400000000000p-1, 0x1.1bf99635a7000p-2, -0x1.1ac89575c2125p-44},
	{0x1.8200000000000p-1, 0x1.214456d0ec000p-2, -0x1.caf0428b728a3p-44},
	{0x1.7f00000000000p-1, 0x1.2941afb187000p-2, -0x1.210c2b730e28bp-44},
	{0x1.7d00000000000p-1, 0x1.2e9e2bce12000p-2, 0x1.4300c128d1dc2p-45},
	{0x1.7b00000000000p-1, 0x1.3401e12aed000p-2, -0x1.17c73556e291dp-44},
	{0x1.7900000000000p-1, 0x1.396ce359bc000p-2, -0x1.5839c5663663dp-47},
	{0x1.7600000000000p-1, 0x1.419b423d5f000p-2, -0x1.ce379226de3ecp-44},
	{0x1.7400000000000p-1, 0x1.4718dc271c000p-2, 0x1.06c18fb4c14c5p-44},
	{0x1.7200000000000p-1, 0x1.4c9e09e173000p-2, -0x1.e20891b0ad8a4p-45},
	{0x1.7000000000000p-1, 0x1.522ae0738a000p-2, 0x1.ebe708164c759p-45},
	{0x1.6e00000000000p-1, 0x1.57bf753c8d000p-2, 0x1.fadedee5d40efp-46},
	{0x1.6c00000000000p-1, 0x1.5d5bddf596000p-2, -0x1.a0b2a08a465dcp-47},
	{0x1.6a00000000000p-1, 0x1.630030b3ab000p-2, -0x1.db623e731ae00p-45},
	{0x1.6800000000000p-1, 0x1.68ac83e9c7000p-2, -0x1.7af966c548a30p-44},
	{0x1.6600000000000p-1, 0x1.6e60ee6af2000p-2, -0x1.a37a6a0f7749ep-44},
	{0x1.6400000000000p-1, 0x1.741d876c68000p-2, -0x1.13a7b5b11cfa7p-44},
	{0x1.6200000000000p-1, 0x1.79e26687d0000p-2, -0x1.309c168817444p-44},
	{0x1.6000000000000p-1, 0x1.7fafa3bd81000p-2, 0x1.46fb79bf6d4cbp-44},
	{0x1.5e00000000000p-1, 0x1.85855776dd000p-2, -0x1.015486666443bp-44},
	{0x1.5d00000000000p-1, 0x1.8873658328000p-2, -0x1.988e21f7fc497p-45},
	{0x1.5b00000000000p-1, 0x1.8e55f9b34a000p-2, -0x1.1f21d89c89c45p-44},
	{0x1.5900000000000p-1, 0x1.9441434a03000p-2, 0x1.2cb81c95fff43p-45},
	{0x1.5700000000000p-1, 0x1.9a355c33bd000p-2, 0x1.ae73535438bebp-44},
	{0x1.5500000000000p-1, 0x1.a0325ed150000p-2, -0x1.2dc20b0d5e095p-45},
	{0x1.5400000000000p-1, 0x1.a334402250000p-2, -0x1.61cdd40314305p-44},
	{0x1.5200000000000p-1, 0x1.a93ed3c8ae000p-2, -0x1.8724350562169p-44},
	{0x1.5000000000000p-1, 0x1.af5295248d000p-2, -0x1.17cc552774458p-45},
	{0x1.4e00000000000p-1, 0x1.b56fa04463000p-2, -0x1.bdab6b49ef99bp-44},
	{0x1.4d00000000000p-1, 0x1.b881aa659c000p-2, -0x1.b65ac58ba5c9cp-45},
	{0x1.4b00000000000p-1, 0x1.beacd9e272000p-2, -0x1.4bac8923c3257p-44},
	{0x1.4900000000000p-1, 0x1.c4e19b8472000p-2, 0x1.e0d23293066a0p-45},
	{0x1.4800000000000p-1, 0x1.c7ff9c7455000p-2, 0x1.324911f56db29p-44},
	{0x1.4600000000000p-1, 0x1.ce42f18064000p-2, 0x1.d0d0798270b2ap-44},
	{0x1.4400000000000p-1, 0x1.d490246df0000p-2, -0x1.652280b2c4c2cp-44},
	{0x1.4300000000000p-1, 0x1.d7ba7ad9e8000p-2, -0x1.3022bb88a325bp-45},
	{0x1.4100000000000p-1, 0x1.de16b56ef9000p-2, 0x1.e08cfe6fe4752p-47},
	{0x1.4000000000000p-1, 0x1.e148a1a272000p-2, 0x1.b36537e3375b2p-44},
	{0x1.3e00000000000p-1, 0x1.e7b42c3ddb000p-2, -0x1.465505372bd08p-45},
	{0x1.3d00000000000p-1, 0x1.eaedd2eaca000p-2, -0x1.bcf314a1b2d37p-44},
	{0x1.3b00000000000p-1, 0x1.f168f7fb06000p-2, -0x1.d6fb40a7c0c6ep-45},
	{0x1.3a00000000000p-1, 0x1.f4aa7ee032000p-2, -0x1.b4c86a43fad5dp-44},
	{0x1.3800000000000p-1, 0x1.fb358af7a5000p-2, -0x1.def40b87d36d9p-44},
	{0x1.3700000000000p-1, 0x1.fe7f18eb04000p-2, -0x1.60f51ceb37e7ap-45},
	{0x1.3500000000000p-1, 0x1.028d2d6a96000p-1, 0x1.fa3fec303d080p-44},
	{0x1.3400000000000p-1, 0x1.04360be760000p-1, 0x1.d6774030d58c4p-44},
	{0x1.3200000000000p-1, 0x1.078bf0533c800p-1, -0x1.4bf6edf090501p-44},
	{0x1.3100000000000p-1, 0x1.0938fae5d9000p-1, -0x1.65023ebc627dbp-45},
	{0x1.2f00000000000p-1, 0x1.0c974c8943000p-1, 0x1.cdc0a7cdcbb87p-45},
	{0x1.2e00000000000p-1, 0x1.0e4898611d000p-1, -0x1.8f599fe1ffa30p-44},
	{0x1.2d00000000000p-1, 0x1.0ffb54213a800p-1, -0x1.c5108822a3283p-44},
	{0x1.2b00000000000p-1, 0x1.1365252bf0800p-1, 0x1.930b4c43a97c2p-47},
	{0x1.2a00000000000p-1, 0x1.151c3f6f29800p-1, -0x1.edd97a293ae49p-45},
	{0x1.2900000000000p-1, 0x1.16d4d38c11800p-1, 0x1.fa75d42395d88p-45},
	{0x1.2700000000000p-1, 0x1.1a4a738b7a000p-1, 0x1.9e2b126042793p-44},
	{0x1.2600000000000p-1, 0x1.1c07849ae6000p-1, 0x1.cacdeed70e667p-51},
	{0x1.2500000000000p-1, 0x1.1dc619de06800p-1, 0x1.441b50bb38388p-45},
	{0x1.2300000000000p-1, 0x1.2147dba47a000p-1, 0x1.c9d579851b8b6p-44},
	{0x1.2200000000000p-1, 0x1.230b0d8bec000p-1, -0x1.b40fe646de661p-44},
	{0x1.2100000000000p-1, 0x1.24cfce6f81000p-1, -0x1.32cb5b2e5bdd7p-44},
	{0x1.1f00000000000p-1, 0x1.285e0842ca000p-1, 0x1.c1c4d866d5f22p-44},
	{0x1.1e00000000000p-1, 0x1.2a2786d0ec000p-1, 0x1.06d2be797882dp-45},
	{0x1.1d00000000000p-1, 0x1.2bf29f9842000p-1, -0x1.e275c79e2c481p-44},
	{0x1.1c00000000000p-1, 0x1.2dbf557b0e000p-1, -0x1.7a6e507b9dc11p-46},
	{0x1.1a00000000000p-1, 0x1.315da44340800p-1, -0x1.74e93c5a0ed9cp-45},
	{0x1.1900000000000p-1, 0x1.332f4314ad800p-1, -0x1.a96c3d4e8a818p-47},
	{0x1.1800000000000p-1, 0x1.35028ad9d9000p-1, -0x1.bd1f01ab60655p-44},
	{0x1.1700000000000p-1, 0x1.36d77e9d35000p-1, -0x1.4a061506115f9p-48},
	{0x1.1600000000000p-1, 0x1.38ae217197800p-1, -0x1.18b7abb5569a4p-45},
	{0x1.1500000000000p-1, 0x1.3a86767257000p-1, 0x1.112e01e8919cap-45},
	{0x1.1300000000000p-1, 0x1.3e3c43918f800p-1, -0x1.27534c617cda4p-46},
	{0x1.1200000000000p-1, 0x1.4019c2125c800p-1, 0x1.498c367879c5ap-44},
	{0x1.1100000000000p-1, 0x1.41f8ff8472000p-1, -0x1.4f7845166b2e1p-44},
	{0x1.1000000000000p-1, 0x1.43d9ff2f92000p-1, 0x1.e267b0b7efae1p-44},
	{0x1.0f00000000000p-1, 0x1.45bcc464c8800p-1, 0x1.3a145b00234d8p-45},
	{0x1.0e00000000000p-1, 0x1.47a1527e8a000p-1, 0x1.69a4a83594fabp-44},
	{0x1.0d00000000000p-1, 0x1.4987ace0da800p-1, 0x1.d83ed15c6b2f4p-44},
	{0x1.0b00000000000p-1, 0x1.4d59d43fda800p-1, 0x1.d0f65949c0a34p-44},
	{0x1.0a00000000000p-1, 0x1.4f45a835a5000p-1, -0x1.e6c516d93b8fbp-45},
	{0x1.0900000000000p-1, 0x1.5133566680000p-1, -0x1.d46359b33c2adp-44},
	{0x1.0800000000000p-1, 0x1.5322e26867800p-1, 0x1.5ccc45d257531p-47},
	{0x1.0700000000000p-1, 0x1.55144fdbcc000p-1, -0x1.4ec532b35ba3ep-44},
	{0x1.0600000000000p-1, 0x1.5707a26bb9000p-1, -0x1.cccfe80199f84p-44},
	{0x1.0500000000000p-1, 0x1.58fcddce00800p-1, -0x1.9e3900345a85dp-44},
	{0x1.0400000000000p-1, 0x1.5af405c364800p-1, 0x1.dfa63ac10c9fbp-45},
	{0x1.0300000000000p-1, 0x1.5ced1e17c3800p-1, -0x1.1d52fdabeaa73p-44},
	{0x1.0200000000000p-1, 0x1.5ee82aa241800p-1, 0x1.202380cda46bep-45},
	{0x1.0100000000000p-1, 0x1.60e52f4578800p-1, 0x1.c6ea5e681638dp-46},
	{0x1.0000000000000p-1, 0x1.62e42fefa3800p-1, 0x1.ef35793c76730p-45},
};

// a + b = s + e exactly.
inline void twoSum(double a, double b, double &s, double &e)
{
	s = a + b;
	const double bb = s - a;
	e = (a - (s - bb)) + (b - bb);
}

} // namespace

extern "C" double __wrap_log(double x)
{
	uint64_t u;
	memcpy(&u, &x, sizeof(u));
	const int iExponent = (int)(u >> 52);
	// Zero, subnormals, negatives, infinities and not a number.
	if (iExponent == 0 || iExponent >= 0x7ff)
	{
		// A negative number, -inf or not a number as glibc: the invalid
		// operation's own not-a-number (-NaN on x86; the runtime gives
		// +NaN) and EDOM, or the argument made quiet, its sign kept.
		if (x < 0 || x != x)
		{
			if (x < 0)
				errno = EDOM;
			const double fZero = x - x;
			return fZero / fZero;
		}
		return __real_log(x);
	}
	const int k = iExponent - 1023;

	const uint64_t uM = (u & 0x000fffffffffffffull) | 0x3ff0000000000000ull;
	const uint64_t uMHi = uM & ~(uint64_t)0x1ff;
	double m, mHi;
	memcpy(&m, &uM, sizeof(m));
	memcpy(&mHi, &uMHi, sizeof(mHi));
	const double mLo = m - mHi;

	const int j = (int)((((u >> 44) & 0xff) + 1) >> 1);
	const LogPoint &p = kLogPoints[j];
	// r + rLo = (mHi * c - 1) + mLo * c: both products and the difference
	// are exact, and the sum is rounded only where |r1| >= 2^-8, far above
	// |r2| < 2^-43, so that the rounding error is had exactly.
	const double r1 = mHi * p.invF - 1.0, r2 = mLo * p.invF;
	const double r = r1 + r2;
	const double rLo = r2 - (r - r1);

	// log1p(r) - r, in Estrin's order.
	const double rr = r * r, r4 = rr * rr;
	const double fPoly = rr * ((-0.5 + r * (1.0 / 3)) + rr * (-0.25 + r * 0.2) +
							   r4 * ((-1.0 / 6 + r * (1.0 / 7)) + rr * -0.125));

	const double fK = (double)k;
	const double fHi = fK * kLn2Hi + p.logHi;
	double s, sLo;
	twoSum(fHi, r, s, sLo);
	return s + ((fK * kLn2Lo + p.logLo) + (rLo + sLo + fPoly));
}
