// The single-precision sine of the state-variable filters' cutoff, one value
// or four at a time, inline.
//
// For |y| below 0.75 it is glibc's sinf, operation for operation: y itself
// below 2^-12, else an odd polynomial of degree 7 in double precision
// rounded once to float. glibc's x86-64 build picks a variant with fused
// multiply-adds at run time where the processor has them; the unfused
// operations here give the same floats as both variants for every float in
// that range (compared over all of them), so every platform's build gives
// the floats of glibc's sinf there, with contraction off as the builds have
// it. Larger magnitudes, infinities and NaN call std::sin.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velostrin {

namespace sine_float_detail {

// The bits of |y| below which the polynomial holds (0.75), and below which
// the sine is y itself (2^-12).
constexpr uint32_t kPolynomialBelow = 0x3F400000u;
constexpr uint32_t kIdentityBelow = 0x39800000u;

// sin(x) ~ x + x^3 (S1 + x^2 S2 + x^4 S3) on |x| < 0.75.
constexpr double kS1 = -0x1.555545995a603p-3;
constexpr double kS2 = 0x1.1107605230bc4p-7;
constexpr double kS3 = -0x1.994eb3774cf24p-13;

inline uint32_t magnitudeBits(float y) {
  uint32_t bits;
  std::memcpy(&bits, &y, sizeof bits);
  return bits & 0x7FFFFFFFu;
}

inline double polynomial(double x) {
  const double s = x * x;
  const double x3 = x * s;
  const double x7 = x3 * s;
  const double high = kS2 + s * kS3;
  const double low = x + x3 * kS1;
  return low + x7 * high;
}

#if defined(__SSE2__)
// The polynomial on two doubles at once: the same operations lane by lane.
inline __m128d polynomialTwo(__m128d x) {
  const __m128d s = _mm_mul_pd(x, x);
  const __m128d x3 = _mm_mul_pd(x, s);
  const __m128d x7 = _mm_mul_pd(x3, s);
  const __m128d high = _mm_add_pd(_mm_set1_pd(kS2), _mm_mul_pd(s, _mm_set1_pd(kS3)));
  const __m128d low = _mm_add_pd(x, _mm_mul_pd(x3, _mm_set1_pd(kS1)));
  return _mm_add_pd(low, _mm_mul_pd(x7, high));
}
#endif

}  // namespace sine_float_detail

// sin(y) in single precision.
inline float sineFloat(float y) {
  using namespace sine_float_detail;
  const uint32_t magnitude = magnitudeBits(y);
  if (magnitude >= kPolynomialBelow) return std::sin(y);
  if (magnitude < kIdentityBelow) return y;
  return static_cast<float>(polynomial(static_cast<double>(y)));
}

#if defined(__SSE2__)
// sineFloat of each of four lanes.
inline __m128 sineFloatFour(__m128 y) {
  using namespace sine_float_detail;
  const __m128i magnitude = _mm_and_si128(_mm_castps_si128(y), _mm_set1_epi32(0x7FFFFFFF));
  const __m128 lowHalf = _mm_cvtpd_ps(polynomialTwo(_mm_cvtps_pd(y)));
  const __m128 highHalf = _mm_cvtpd_ps(polynomialTwo(_mm_cvtps_pd(_mm_movehl_ps(y, y))));
  __m128 sine = _mm_movelh_ps(lowHalf, highHalf);
  // Lanes below 2^-12 keep their own bits (denormals too, whatever the
  // processor's denormal modes).
  const __m128 identity =
      _mm_castsi128_ps(_mm_cmplt_epi32(magnitude, _mm_set1_epi32(static_cast<int>(kIdentityBelow))));
  sine = _mm_or_ps(_mm_and_ps(identity, y), _mm_andnot_ps(identity, sine));
  const int beyond =
      _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(magnitude, _mm_set1_epi32(kPolynomialBelow - 1))));
  if (beyond != 0) [[unlikely]] {
    alignas(16) float lanes[4];
    alignas(16) float sines[4];
    _mm_store_ps(lanes, y);
    _mm_store_ps(sines, sine);
    for (int k = 0; k < 4; ++k)
      if (beyond & (1 << k)) sines[k] = std::sin(lanes[k]);
    sine = _mm_load_ps(sines);
  }
  return sine;
}
#endif

}  // namespace velostrin
