// 2^x of a float, rounded to float, with the very bits the GNU C library's
// exp2f gives on x86-64 for every float argument (checked over all 2^32 of
// them), inline and four at a time. OSCG's cents factor calls it at every
// sample of a moving pitch: inline it saves the library call, and every
// platform (whose own exp2f may differ) gives the same floats as the renders
// made with that library.
// The method: x = k/32 + r with k an integer and |r| <= 1/64, 2^(k/32) as a
// table value with k's multiple of 32 added to its exponent, and 2^r by a
// polynomial of degree 3, all in double precision (IEEE +, - and * only, no
// fused multiply-add, as the builds have it); one rounding to float at the
// end. The library's own build fuses the polynomial's multiply-adds where
// the processor has them: the double result may then differ in its last
// bits, never the float.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/fast_exp2.h"

namespace velostrin {

namespace exp2_float_detail {

// 1.5 * 2^47: added to a double below 2^46 in magnitude, it rounds the value
// to a multiple of 1/32, whose numerator k the sum's low bits then hold.
constexpr double kShift = 0x1.8p+47;
// The polynomial 1 + c2 r + c1 r^2 + c0 r^3 for 2^r.
constexpr double kC0 = 0x1.c6af84b912394p-5;
constexpr double kC1 = 0x1.ebfce50fac4f3p-3;
constexpr double kC2 = 0x1.62e42ff0c52d6p-1;

// The bits of 128.0f without the sign: |x| at or above it (or NaN, inf)
// takes the special cases.
constexpr uint32_t kLargeBits = 0x43000000u;

// 2^x for |x| < 128, unrounded.
inline double exp2InRange(double x) {
  double kd = x + kShift;
  uint64_t ki;
  std::memcpy(&ki, &kd, sizeof ki);
  kd -= kShift;
  const double r = x - kd;
  // The table value of k mod 32 with floor(k / 32) added to its exponent
  // field: k sits in the low bits of ki in two's complement (the shift's
  // own bits lie above bit 46), so bits 5 and up of ki, moved to bit 52,
  // add floor(k / 32) there (modulo 2^12, as the wrapping add needs).
  uint64_t bits;
  std::memcpy(&bits, &fast_exp2_detail::kPowersOfTwoBy32[ki & 31], sizeof bits);
  bits += (ki >> 5) << 52;
  double s;
  std::memcpy(&s, &bits, sizeof s);
  const double z = kC0 * r + kC1;
  const double r2 = r * r;
  double y = kC2 * r + 1.0;
  y = z * r2 + y;
  return y * s;
}

// The special cases: |x| >= 128, inf and NaN.
inline float exp2Large(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  if (bits == 0xFF800000u) return 0.0f;                   // -inf
  if ((bits & 0x7FFFFFFFu) >= 0x7F800000u) return x + x;  // +inf, NaN (quietened)
  if (x > 0.0f) return std::numeric_limits<float>::infinity();
  if (x <= -150.0f) return 0.0f;
  // -150 < x <= -128: the denormal the double result rounds to.
  return static_cast<float>(exp2InRange(static_cast<double>(x)));
}

#if defined(__SSE2__)
// exp2InRange of two doubles at once: the very operations, per lane.
inline __m128d exp2InRangeLanes(__m128d x) {
  const __m128d shift = _mm_set1_pd(kShift);
  const __m128d kd = _mm_add_pd(x, shift);
  const __m128i ki = _mm_castpd_si128(kd);
  const __m128d r = _mm_sub_pd(x, _mm_sub_pd(kd, shift));
  const int i0 = _mm_cvtsi128_si32(ki) & 31;
  const int i1 = _mm_cvtsi128_si32(_mm_srli_si128(ki, 8)) & 31;
  const __m128d table = _mm_loadh_pd(_mm_load_sd(&fast_exp2_detail::kPowersOfTwoBy32[i0]),
                                     &fast_exp2_detail::kPowersOfTwoBy32[i1]);
  const __m128i exponent = _mm_slli_epi64(_mm_srli_epi64(ki, 5), 52);
  const __m128d s = _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(table), exponent));
  const __m128d z = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(kC0), r), _mm_set1_pd(kC1));
  const __m128d r2 = _mm_mul_pd(r, r);
  __m128d y = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(kC2), r), _mm_set1_pd(1.0));
  y = _mm_add_pd(_mm_mul_pd(z, r2), y);
  return _mm_mul_pd(y, s);
}

// Whether each of four floats lies below 128 in magnitude (NaN and inf do
// not): those that exp2InRange4 takes.
inline bool exp2LanesInRange(__m128 x) {
  const __m128i magnitude = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x7FFFFFFF));
  const __m128i large = _mm_cmpgt_epi32(magnitude, _mm_set1_epi32(static_cast<int>(kLargeBits - 1)));
  return _mm_movemask_epi8(large) == 0;
}

// exp2Float of four floats below 128 in magnitude.
inline __m128 exp2InRange4(__m128 x) {
  const __m128 low = _mm_cvtpd_ps(exp2InRangeLanes(_mm_cvtps_pd(x)));
  const __m128 high = _mm_cvtpd_ps(exp2InRangeLanes(_mm_cvtps_pd(_mm_movehl_ps(x, x))));
  return _mm_movelh_ps(low, high);
}
#endif

}  // namespace exp2_float_detail

// 2^x rounded to float: the bits of the GNU C library's exp2f for every
// float x (NaN stays NaN, +inf gives +inf, -inf and x <= -150 give +0,
// x >= 128 gives +inf).
inline float exp2Float(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  if ((bits & 0x7FFFFFFFu) >= exp2_float_detail::kLargeBits) return exp2_float_detail::exp2Large(x);
  return static_cast<float>(exp2_float_detail::exp2InRange(static_cast<double>(x)));
}

#if defined(__SSE2__)
// exp2Float of four floats.
inline __m128 exp2Float4(__m128 x) {
  if (exp2_float_detail::exp2LanesInRange(x)) return exp2_float_detail::exp2InRange4(x);
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, x);
  for (float& v : lanes) v = exp2Float(v);
  return _mm_load_ps(lanes);
}
#endif

}  // namespace velostrin
