// The engine's hyperbolic tangent. The C libraries' tanhf differ between
// platforms (and are slow), so every saturating stage calls this one: it uses
// only IEEE-exact operations (+, -, *, / in double precision, integer
// conversions and bit moves), so it gives the same float on every platform,
// compiler and instruction set (with contraction off, as the builds have it),
// within about one float ulp of the exact tanh.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velostrin {

namespace fast_tanh_detail {

// 2^k as a double, k in -1022 .. 1023.
inline double powerOfTwo(int k) {
  const uint64_t bits = static_cast<uint64_t>(1023 + k) << 52;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// e^y - 1 for y in [-19.1, 0]: y = k ln 2 + r with |r| <= ln 2 / 2, e^r - 1 by
// its Taylor polynomial to r^9 (relative error below 1e-9, evaluated in
// pairs of terms to shorten the chain of dependent operations), then
// e^y - 1 = 2^k (e^r - 1) + (2^k - 1), exact for k = 0 too.
inline double expm1Negative(double y) {
  constexpr double kInverseLn2 = 1.44269504088896338700;
  constexpr double kLn2High = 6.93147180369123816490e-01;  // low bits zero: k * kLn2High is exact
  constexpr double kLn2Low = 1.90821492927058770002e-10;
  const int k = -static_cast<int>(0.5 - y * kInverseLn2);
  const double kd = static_cast<double>(k);
  const double r = (y - kd * kLn2High) - kd * kLn2Low;
  const double r2 = r * r;
  const double r4 = r2 * r2;
  const double a = r + r2 * (1.0 / 2.0);
  const double b = (1.0 / 6.0) + r * (1.0 / 24.0);
  const double c = (1.0 / 120.0) + r * (1.0 / 720.0);
  const double d = (1.0 / 5040.0) + r * (1.0 / 40320.0) + r2 * (1.0 / 362880.0);
  const double em = a + (r2 * r) * (b + r2 * c + r4 * d);
  const double scale = powerOfTwo(k);
  return scale * em + (scale - 1.0);
}

// e^y - 1 for y in [-19.1, 0] in single precision: the same reduction as
// expm1Negative with ln 2 split for floats (k * kLn2High is exact for |k| <
// 2^12), e^r - 1 by its Taylor polynomial to r^7 (truncation below 2e-8
// relative for |r| <= ln 2 / 2).
inline float expm1NegativeFloat(float y) {
  constexpr float kInverseLn2 = 1.44269504f;
  constexpr float kLn2High = 0.693145751953125f;  // 0x3f317200
  constexpr float kLn2Low = 1.42860682e-06f;
  const int k = -static_cast<int>(0.5f - y * kInverseLn2);
  const float kf = static_cast<float>(k);
  const float r = (y - kf * kLn2High) - kf * kLn2Low;
  const float r2 = r * r;
  // Two halves of the polynomial side by side, then joined: a shorter chain
  // of dependent operations than one Horner sequence.
  const float low = r + r2 * (0.5f + r * (1.0f / 6.0f));
  const float high = (1.0f / 24.0f) + r * (1.0f / 120.0f) + r2 * ((1.0f / 720.0f) + r * (1.0f / 5040.0f));
  const float em = low + (r2 * r2) * high;
  const uint32_t bits = static_cast<uint32_t>(127 + k) << 23;
  float scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return scale * em + (scale - 1.0f);
}

// The sign of x put on a non-negative t without a branch (signs alternate
// unpredictably in audio).
inline float withSignOf(float t, float x) {
  uint32_t bits;
  uint32_t sign;
  std::memcpy(&bits, &t, sizeof bits);
  std::memcpy(&sign, &x, sizeof sign);
  bits |= sign & 0x80000000u;
  float out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

}  // namespace fast_tanh_detail

// tanh(x) computed in single precision throughout, for the saturating
// filters (16 or more per channel-sample): within a few float ulps of the exact
// tanh, and like tanhFloat built only from IEEE-exact float operations, so
// every platform, compiler and instruction set gives the same float. NaN
// stays NaN, +-inf and |x| >= 9.5 give +-1, |x| below 2^-13 gives x.
inline float tanhSingle(float x) {
  if (!(x == x)) return x;
  const float magnitude = x < 0.0f ? -x : x;
  if (magnitude < 0x1p-13f) return x;
  if (magnitude >= 9.5f) return x < 0.0f ? -1.0f : 1.0f;
  const float em = fast_tanh_detail::expm1NegativeFloat(-2.0f * magnitude);
  return fast_tanh_detail::withSignOf(-em / (2.0f + em), x);
}

#if defined(__SSE2__)
// tanhSingle of four floats at once: each lane goes through the same
// single-precision operations as tanhSingle (the branches become lane
// selections), so every lane is the float tanhSingle gives, bit for bit.
inline __m128 tanhSingle4(__m128 x) {
  const __m128 signMask = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));
  const __m128 sign = _mm_and_ps(x, signMask);
  const __m128 magnitude = _mm_andnot_ps(signMask, x);
  // NaN and tiny lanes give x, lanes at 9.5 and above +-1; the others are
  // computed from a magnitude kept finite.
  const __m128 keepX = _mm_cmpnge_ps(magnitude, _mm_set1_ps(0x1p-13f));
  const __m128 saturated = _mm_cmpge_ps(magnitude, _mm_set1_ps(9.5f));
  const __m128 y = _mm_mul_ps(_mm_set1_ps(-2.0f), _mm_min_ps(magnitude, _mm_set1_ps(9.5f)));

  // expm1NegativeFloat(y), lane by lane.
  const __m128 truncated = _mm_sub_ps(_mm_set1_ps(0.5f), _mm_mul_ps(y, _mm_set1_ps(1.44269504f)));
  const __m128i k = _mm_sub_epi32(_mm_setzero_si128(), _mm_cvttps_epi32(truncated));
  const __m128 kf = _mm_cvtepi32_ps(k);
  const __m128 r = _mm_sub_ps(_mm_sub_ps(y, _mm_mul_ps(kf, _mm_set1_ps(0.693145751953125f))),
                              _mm_mul_ps(kf, _mm_set1_ps(1.42860682e-06f)));
  const __m128 r2 = _mm_mul_ps(r, r);
  const __m128 low =
      _mm_add_ps(r, _mm_mul_ps(r2, _mm_add_ps(_mm_set1_ps(0.5f), _mm_mul_ps(r, _mm_set1_ps(1.0f / 6.0f)))));
  const __m128 high = _mm_add_ps(
      _mm_add_ps(_mm_set1_ps(1.0f / 24.0f), _mm_mul_ps(r, _mm_set1_ps(1.0f / 120.0f))),
      _mm_mul_ps(r2, _mm_add_ps(_mm_set1_ps(1.0f / 720.0f), _mm_mul_ps(r, _mm_set1_ps(1.0f / 5040.0f)))));
  const __m128 em0 = _mm_add_ps(low, _mm_mul_ps(_mm_mul_ps(r2, r2), high));
  const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(k, _mm_set1_epi32(127)), 23));
  const __m128 em = _mm_add_ps(_mm_mul_ps(scale, em0), _mm_sub_ps(scale, _mm_set1_ps(1.0f)));

  const __m128 t = _mm_or_ps(_mm_div_ps(_mm_xor_ps(em, signMask), _mm_add_ps(_mm_set1_ps(2.0f), em)), sign);
  const __m128 one = _mm_or_ps(_mm_set1_ps(1.0f), sign);
  const __m128 computed = _mm_or_ps(_mm_and_ps(saturated, one), _mm_andnot_ps(saturated, t));
  return _mm_or_ps(_mm_and_ps(keepX, x), _mm_andnot_ps(keepX, computed));
}
#endif

// tanh(x) for a float: NaN stays NaN, +-inf and |x| >= 9.5 give +-1, and
// |x| below 2^-13 (denormals and zeros with their sign) gives x itself,
// where x is tanh(x) to within half an ulp.
inline float tanhFloat(float x) {
  if (!(x == x)) return x;
  const float magnitude = x < 0.0f ? -x : x;
  if (magnitude < 0x1p-13f) return x;
  if (magnitude >= 9.5f) return x < 0.0f ? -1.0f : 1.0f;
  // tanh(m) = -(e^(-2m) - 1) / (2 + (e^(-2m) - 1))
  const double em = fast_tanh_detail::expm1Negative(-2.0 * static_cast<double>(magnitude));
  return fast_tanh_detail::withSignOf(static_cast<float>(-em / (2.0 + em)), x);
}

}  // namespace velostrin
