// The engine's powers of a constant base: 2^x, 10^x and e^x in single
// precision. The C libraries' powf, exp2f and expf differ between platforms
// (and powf is slow), so the operations that raise a constant base to a
// value (CENTS, SEMI, DB2LIN, `2 ^ x`, the modulators' octave and decibel
// factors) call these. They use only IEEE-exact operations (+, -, * in double
// precision, a table of powers of two, integer and bit moves) and one final
// rounding to float, so every platform, compiler and instruction set gives
// the same float (with contraction off, as the builds have it), within one
// float ulp of the exact power (almost always the correctly rounded float).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velostrin {

namespace fast_exp2_detail {

// log2(10) and log2(e), rounded to double.
constexpr double kLog2Of10 = 3.32192809488736234787;
constexpr double kLog2OfE = 1.44269504088896340736;

// Adding and taking away 1.5 * 2^52 rounds a double below 2^51 in magnitude
// to an integer, which the sum's low bits then hold.
constexpr double kRound = 6755399441055744.0;
// The Taylor coefficients of 2^r = e^(r ln 2): (ln 2)^i / i!.
constexpr double kC1 = 6.93147180559945309417e-01;
constexpr double kC2 = 2.40226506959100712333e-01;
constexpr double kC3 = 5.55041086648215799532e-02;
constexpr double kC4 = 9.61812910762847716197e-03;

// 2^(j/32) for j = 0..31, each the double nearest the exact power.
inline constexpr double kPowersOfTwoBy32[32] = {
    1.0, 1.0218971486541166, 1.0442737824274138, 1.0671404006768237,
    1.0905077326652577, 1.1143867425958924, 1.1387886347566916, 1.1637248587775775,
    1.189207115002721, 1.215247359980469, 1.241857812073484, 1.2690509571917332,
    1.2968395546510096, 1.3252366431597413, 1.3542555469368927, 1.383909881963832,
    1.4142135623730951, 1.4451808069770467, 1.4768261459394993, 1.5091644275934228,
    1.5422108254079407, 1.5759808451078865, 1.6104903319492543, 1.645755478153965,
    1.681792830507429, 1.718619298122478, 1.7562521603732995, 1.7947090750031072,
    1.8340080864093424, 1.8741676341103, 1.9152065613971474, 1.9571441241754002,
};

// 2^y for a double y, rounded once to float: NaN stays NaN, y >= 128 gives
// +inf, y below -151 gives +0 (2^-151 rounds to 0 as a float), and results
// below the normal floats become the denormal the exact power rounds to.
inline float exp2ToFloat(double y) {
  if (!(y == y)) return static_cast<float>(y);
  if (y >= 128.0) return std::numeric_limits<float>::infinity();
  if (y < -151.0) return 0.0f;
  // y = (32 k + j) / 32 + r with |r| <= 1/64: 32 y rounded to the nearest
  // integer n by adding and taking away 1.5 * 2^52 (n is then the low bits of
  // the sum), r exact in double.
  const double shifted = y * 32.0 + kRound;
  uint64_t shiftedBits;
  std::memcpy(&shiftedBits, &shifted, sizeof shiftedBits);
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(shiftedBits));
  const double r = y - (shifted - kRound) * (1.0 / 32.0);
  // 2^r = e^(r ln 2) by its Taylor polynomial to the 4th power: for
  // |r ln 2| <= 0.0109 the truncation is below 1.3e-12 relative, far under a
  // float's half ulp (6e-8).
  const double r2 = r * r;
  const double p = (1.0 + r * kC1) + r2 * (kC2 + r * kC3 + r2 * kC4);
  // 2^(j/32) with k added to its exponent: k lies in -152 .. 128, so the
  // scaled table value stays a normal double.
  const int32_t k = n >> 5;
  uint64_t bits;
  std::memcpy(&bits, &kPowersOfTwoBy32[n & 31], sizeof bits);
  bits += static_cast<uint64_t>(static_cast<int64_t>(k)) << 52;
  double scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return static_cast<float>(scale * p);
}

#if defined(__SSE2__)
// exp2ToFloat's work for two doubles in [-151, 128) at once, unrounded:
// the very operations of the scalar form, in the same order, per lane.
inline __m128d exp2InRangeLanes(__m128d y) {
  const __m128d round = _mm_set1_pd(kRound);
  const __m128d shifted = _mm_add_pd(_mm_mul_pd(y, _mm_set1_pd(32.0)), round);
  const __m128d r = _mm_sub_pd(y, _mm_mul_pd(_mm_sub_pd(shifted, round), _mm_set1_pd(1.0 / 32.0)));
  const __m128d r2 = _mm_mul_pd(r, r);
  const __m128d inner = _mm_add_pd(_mm_add_pd(_mm_set1_pd(kC2), _mm_mul_pd(r, _mm_set1_pd(kC3))),
                                   _mm_mul_pd(r2, _mm_set1_pd(kC4)));
  const __m128d p =
      _mm_add_pd(_mm_add_pd(_mm_set1_pd(1.0), _mm_mul_pd(r, _mm_set1_pd(kC1))), _mm_mul_pd(r2, inner));
  // n in the low 32 bits of each lane: j = n & 31 picks the table entry,
  // k = n >> 5 goes into the exponent field (the 64-bit shift keeps k's low
  // 12 bits there, as the scalar form's wrapping add of k << 52 does).
  const __m128i n = _mm_castpd_si128(shifted);
  const int j0 = _mm_cvtsi128_si32(n) & 31;
  const int j1 = _mm_cvtsi128_si32(_mm_srli_si128(n, 8)) & 31;
  const __m128d table = _mm_loadh_pd(_mm_load_sd(&kPowersOfTwoBy32[j0]), &kPowersOfTwoBy32[j1]);
  const __m128i exponent = _mm_slli_epi64(_mm_srai_epi32(n, 5), 52);
  const __m128d scale = _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(table), exponent));
  return _mm_mul_pd(scale, p);
}

// Whether each of four floats lies in [-151, 128) (NaN does not): those that
// exp2InRangeLanes takes.
inline bool exp2LanesInRange(__m128 x) {
  const __m128 inside =
      _mm_and_ps(_mm_cmpge_ps(x, _mm_set1_ps(-151.0f)), _mm_cmplt_ps(x, _mm_set1_ps(128.0f)));
  return _mm_movemask_ps(inside) == 0xF;
}

// 2^x of four floats in [-151, 128), each rounded once to float.
inline __m128 exp2InRange4(__m128 x) {
  const __m128 low = _mm_cvtpd_ps(exp2InRangeLanes(_mm_cvtps_pd(x)));
  const __m128 high = _mm_cvtpd_ps(exp2InRangeLanes(_mm_cvtps_pd(_mm_movehl_ps(x, x))));
  return _mm_movelh_ps(low, high);
}
#endif

}  // namespace fast_exp2_detail

// 2^x. Integer x gives the exact power of two; NaN stays NaN, +inf gives
// +inf, -inf gives 0.
inline float exp2Single(float x) { return fast_exp2_detail::exp2ToFloat(static_cast<double>(x)); }

// exp2Single of every element: out[s] = exp2Single(x[s]) for s < count,
// in the same bits, four at a time where the instruction set allows (a group
// with a value outside [-151, 128) or NaN goes one by one).
inline void exp2SingleRow(const float* x, float* out, int count) {
  int s = 0;
#if defined(__SSE2__)
  for (; s + 4 <= count; s += 4) {
    const __m128 v = _mm_loadu_ps(x + s);
    if (fast_exp2_detail::exp2LanesInRange(v)) {
      _mm_storeu_ps(out + s, fast_exp2_detail::exp2InRange4(v));
      continue;
    }
    for (int i = s; i < s + 4; ++i) out[i] = exp2Single(x[i]);
  }
#endif
  for (; s < count; ++s) out[s] = exp2Single(x[s]);
}

// 10^x, as 2^(x log2 10) with the product in double precision. Integer x up
// to 10 gives the exact power of ten.
inline float pow10Single(float x) {
  return fast_exp2_detail::exp2ToFloat(static_cast<double>(x) * fast_exp2_detail::kLog2Of10);
}

// e^x, as 2^(x log2 e) with the product in double precision.
inline float expSingle(float x) {
  return fast_exp2_detail::exp2ToFloat(static_cast<double>(x) * fast_exp2_detail::kLog2OfE);
}

// base^x for the `^` operator: a base of exactly 2 or 10 (the constant bases
// instruments write) through exp2Single and pow10Single, any other through
// std::pow.
inline float powOfBase(float base, float x) {
  if (base == 2.0f) return exp2Single(x);
  if (base == 10.0f) return pow10Single(x);
  return std::pow(base, x);
}

}  // namespace velostrin
