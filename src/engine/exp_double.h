// e^x in double precision, inline: the envelope's exponential stages take
// it at every sample of a decay or release, where a call into the C library
// per sample is a good part of a voice's cost. It uses only IEEE-exact
// operations (+, -, * in double precision, a table of powers of two, integer
// and bit moves), so every platform gives the same bits (with contraction
// off, as the builds have it); the result lies within a few units in the
// last place of the double (the C library's exp is within one), so a float
// made from it almost always is the one the C library's gives.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/fast_exp2.h"

namespace velostrin {

namespace exp_double_detail {

// 32 / ln 2, and ln 2 / 32 in two parts: the high part with its low 21 bits
// zero, so that n times it is exact for |n| < 2^21.
constexpr double kThirtyTwoByLn2 = 46.16624130844682903551;
constexpr double kLn2By32High = 6.93147180369123816490e-01 / 32.0;
constexpr double kLn2By32Low = 1.90821492927058770002e-10 / 32.0;
// The Taylor coefficients of e^r: 1 / i!.
constexpr double kE2 = 1.0 / 2.0;
constexpr double kE3 = 1.0 / 6.0;
constexpr double kE4 = 1.0 / 24.0;
constexpr double kE5 = 1.0 / 120.0;
constexpr double kE6 = 1.0 / 720.0;

}  // namespace exp_double_detail

// What expDouble(x) takes from x's nearest multiple n of ln 2 / 32 (x in
// [-700, 700]): n, n as a double times the two parts of ln 2 / 32, and the
// power of two 2^(n / 32) from the table. Over arguments that share n, e^x
// is then the reduction and the polynomial alone.
struct ExpDoubleMultiple {
  int32_t n;
  double high;
  double low;
  double scale;
};

inline ExpDoubleMultiple expDoubleMultiple(double x) {
  using namespace exp_double_detail;
  // x = (32 k + j) ln 2 / 32 + r with |r| <= ln 2 / 64: n = 32 k + j is x
  // 32 / ln 2 rounded to the nearest integer by adding and taking away
  // 1.5 * 2^52 (the sum's low bits then hold it).
  const double shifted = x * kThirtyTwoByLn2 + fast_exp2_detail::kRound;
  uint64_t shiftedBits;
  std::memcpy(&shiftedBits, &shifted, sizeof shiftedBits);
  ExpDoubleMultiple m;
  m.n = static_cast<int32_t>(static_cast<uint32_t>(shiftedBits));
  const double whole = shifted - fast_exp2_detail::kRound;
  m.high = whole * kLn2By32High;
  m.low = whole * kLn2By32Low;
  // 2^(j/32) with k added to its exponent: |k| stays below 1011, so the
  // scaled table value is a normal double.
  uint64_t bits;
  std::memcpy(&bits, &fast_exp2_detail::kPowersOfTwoBy32[m.n & 31], sizeof bits);
  bits += static_cast<uint64_t>(static_cast<int64_t>(m.n >> 5)) << 52;
  std::memcpy(&m.scale, &bits, sizeof m.scale);
  return m;
}

// e^x for x in [-700, 700]; any other x (NaN too) goes to the C library.
inline double expDouble(double x) {
  using namespace exp_double_detail;
  if (!(x >= -700.0 && x <= 700.0)) return std::exp(x);
  const ExpDoubleMultiple m = expDoubleMultiple(x);
  const double r = (x - m.high) - m.low;
  // e^r by its Taylor polynomial to the 6th power: for |r| <= 0.0109 the
  // truncation is below 3e-18 relative.
  const double p = 1.0 + r * (1.0 + r * (kE2 + r * (kE3 + r * (kE4 + r * (kE5 + r * kE6)))));
  return m.scale * p;
}

#if defined(__SSE2__)
// Whether both lanes of v lie in [-700, 700] (a NaN does not).
inline bool expDoubleTwoApplies(__m128d v) {
  return _mm_movemask_pd(
             _mm_and_pd(_mm_cmpge_pd(v, _mm_set1_pd(-700.0)), _mm_cmple_pd(v, _mm_set1_pd(700.0)))) == 3;
}

// The constants of the two-lane form, each in both lanes (read from memory
// by the operations that use them rather than kept in registers).
struct alignas(16) ExpDoubleLanes {
  double thirtyTwoByLn2[2], round[2], ln2By32High[2], ln2By32Low[2];
  double e6[2], e5[2], e4[2], e3[2], e2[2], one[2];
};
inline constexpr ExpDoubleLanes kExpDoubleLanes = {
    {exp_double_detail::kThirtyTwoByLn2, exp_double_detail::kThirtyTwoByLn2},
    {fast_exp2_detail::kRound, fast_exp2_detail::kRound},
    {exp_double_detail::kLn2By32High, exp_double_detail::kLn2By32High},
    {exp_double_detail::kLn2By32Low, exp_double_detail::kLn2By32Low},
    {exp_double_detail::kE6, exp_double_detail::kE6},
    {exp_double_detail::kE5, exp_double_detail::kE5},
    {exp_double_detail::kE4, exp_double_detail::kE4},
    {exp_double_detail::kE3, exp_double_detail::kE3},
    {exp_double_detail::kE2, exp_double_detail::kE2},
    {1.0, 1.0}};

// The scalar form's Taylor polynomial of e^r, in the same order, per lane.
inline __m128d expDoublePolynomialTwo(__m128d r) {
  const ExpDoubleLanes& c = kExpDoubleLanes;
  __m128d p = _mm_add_pd(_mm_load_pd(c.e5), _mm_mul_pd(r, _mm_load_pd(c.e6)));
  p = _mm_add_pd(_mm_load_pd(c.e4), _mm_mul_pd(r, p));
  p = _mm_add_pd(_mm_load_pd(c.e3), _mm_mul_pd(r, p));
  p = _mm_add_pd(_mm_load_pd(c.e2), _mm_mul_pd(r, p));
  p = _mm_add_pd(_mm_load_pd(c.one), _mm_mul_pd(r, p));
  p = _mm_add_pd(_mm_load_pd(c.one), _mm_mul_pd(r, p));
  return p;
}

// expDouble of both lanes of v, each in [-700, 700]: the very operations of
// the scalar form, in the same order, per lane.
inline __m128d expDoubleTwo(__m128d v) {
  const ExpDoubleLanes& c = kExpDoubleLanes;
  const __m128d round = _mm_load_pd(c.round);
  const __m128d shifted = _mm_add_pd(_mm_mul_pd(v, _mm_load_pd(c.thirtyTwoByLn2)), round);
  const __m128d whole = _mm_sub_pd(shifted, round);
  const __m128d r = _mm_sub_pd(_mm_sub_pd(v, _mm_mul_pd(whole, _mm_load_pd(c.ln2By32High))),
                               _mm_mul_pd(whole, _mm_load_pd(c.ln2By32Low)));
  const __m128d p = expDoublePolynomialTwo(r);
  // n in the low 32 bits of each lane: j = n & 31 picks the table entry,
  // k = n >> 5 goes into the exponent field.
  const __m128i n = _mm_castpd_si128(shifted);
  const int j0 = _mm_cvtsi128_si32(n) & 31;
  const int j1 = _mm_cvtsi128_si32(_mm_srli_si128(n, 8)) & 31;
  const __m128d table = _mm_loadh_pd(_mm_load_sd(&fast_exp2_detail::kPowersOfTwoBy32[j0]),
                                     &fast_exp2_detail::kPowersOfTwoBy32[j1]);
  const __m128i exponent = _mm_slli_epi64(_mm_srai_epi32(n, 5), 52);
  const __m128d scale = _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(table), exponent));
  return _mm_mul_pd(scale, p);
}

// expDouble of both lanes of v, each in [-700, 700] with the multiple m:
// the scalar form's reduction and polynomial, in the same order, per lane.
inline __m128d expDoubleTwoAt(__m128d v, const ExpDoubleMultiple& m) {
  const __m128d r = _mm_sub_pd(_mm_sub_pd(v, _mm_set1_pd(m.high)), _mm_set1_pd(m.low));
  const __m128d p = expDoublePolynomialTwo(r);
  return _mm_mul_pd(_mm_set1_pd(m.scale), p);
}

// expDouble of both lanes of v, whatever they hold.
inline __m128d expDoublePair(__m128d v) {
  if (expDoubleTwoApplies(v)) return expDoubleTwo(v);
  double x[2];
  _mm_storeu_pd(x, v);
  return _mm_set_pd(expDouble(x[1]), expDouble(x[0]));
}
#endif

// out[i] = expDouble(x[i]) for i < count, in the same bits, two at a time
// where the instruction set allows (a pair with a value outside [-700, 700]
// or NaN goes one by one).
inline void expDoubleRow(const double* x, double* out, int count) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 2 <= count; i += 2) _mm_storeu_pd(out + i, expDoublePair(_mm_loadu_pd(x + i)));
#endif
  for (; i < count; ++i) out[i] = expDouble(x[i]);
}

}  // namespace velostrin
