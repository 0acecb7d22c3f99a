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

// The saturating filters' tanh as a rational function of z = x^2 on
// |x| < 9: x (1 + p1 z + p2 z^2 + p3 z^3 + p4 z^4) / (1 + q1 z + ... + q4 z^4),
// its coefficients fitted to the least greatest relative error (2.2e-8)
// on that range. The two polynomials are evaluated side by side in double
// precision in pairs of terms (a chain of four multiplications and two
// additions before the one division), so the float result is within one
// ulp of the exact tanh and rises monotonically. Above 9 the float tanh is 1.
namespace fast_tanh_detail {
constexpr double kTanhP1 = 0.1338375777446706197;
constexpr double kTanhP2 = 0.0034987346219681201587;
constexpr double kTanhP3 = 0.000020657080036570932009;
constexpr double kTanhP4 = 1.3414237718395436893e-8;
constexpr double kTanhQ1 = 0.46717079205893633832;
constexpr double kTanhQ2 = 0.025889204203951168141;
constexpr double kTanhQ3 = 0.00032906159775499717862;
constexpr double kTanhQ4 = 7.8024004077761530843e-7;
constexpr float kTanhSaturation = 9.0f;
}  // namespace fast_tanh_detail

// tanh(x) for the saturating filters (16 or more per channel-sample): within
// one float ulp of the exact tanh, with a short chain of dependent
// operations, and built only from IEEE-exact operations, so every platform,
// compiler and instruction set gives the same float. NaN stays NaN, +-inf
// and |x| >= 9 give +-1, zeros keep their sign and tiny values give x.
inline float tanhSingle(float x) {
  using namespace fast_tanh_detail;
  if (!(x == x)) return x;
  const float magnitude = x < 0.0f ? -x : x;
  if (magnitude >= kTanhSaturation) return x < 0.0f ? -1.0f : 1.0f;
  const double v = static_cast<double>(x);
  const double z = v * v;
  const double z2 = z * z;
  const double z4 = z2 * z2;
  const double p = ((1.0 + kTanhP1 * z) + z2 * (kTanhP2 + kTanhP3 * z)) + z4 * kTanhP4;
  const double q = ((1.0 + kTanhQ1 * z) + z2 * (kTanhQ2 + kTanhQ3 * z)) + z4 * kTanhQ4;
  return static_cast<float>((v * p) / q);
}

#if defined(__SSE2__)
namespace fast_tanh_detail {
// The rational part of tanhSingle for two lanes in double precision.
inline __m128d tanhRational2(__m128d v) {
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d z = _mm_mul_pd(v, v);
  const __m128d z2 = _mm_mul_pd(z, z);
  const __m128d z4 = _mm_mul_pd(z2, z2);
  const __m128d p = _mm_add_pd(
      _mm_add_pd(_mm_add_pd(one, _mm_mul_pd(_mm_set1_pd(kTanhP1), z)),
                 _mm_mul_pd(z2, _mm_add_pd(_mm_set1_pd(kTanhP2), _mm_mul_pd(_mm_set1_pd(kTanhP3), z)))),
      _mm_mul_pd(z4, _mm_set1_pd(kTanhP4)));
  const __m128d q = _mm_add_pd(
      _mm_add_pd(_mm_add_pd(one, _mm_mul_pd(_mm_set1_pd(kTanhQ1), z)),
                 _mm_mul_pd(z2, _mm_add_pd(_mm_set1_pd(kTanhQ2), _mm_mul_pd(_mm_set1_pd(kTanhQ3), z)))),
      _mm_mul_pd(z4, _mm_set1_pd(kTanhQ4)));
  return _mm_div_pd(_mm_mul_pd(v, p), q);
}
}  // namespace fast_tanh_detail

// tanhSingle of four floats at once: each lane goes through the same
// operations as tanhSingle (the branches become lane selections), so every
// lane is the float tanhSingle gives, bit for bit.
inline __m128 tanhSingle4(__m128 x) {
  using namespace fast_tanh_detail;
  const __m128 signMask = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));
  const __m128 sign = _mm_and_ps(x, signMask);
  const __m128 magnitude = _mm_andnot_ps(signMask, x);
  const __m128 keepX = _mm_cmpunord_ps(x, x);
  const __m128 saturated = _mm_cmpge_ps(magnitude, _mm_set1_ps(kTanhSaturation));
  // Lanes 0 and 1, then 2 and 3, in double precision (the saturated and NaN
  // lanes compute whatever and are replaced below).
  const __m128 low = _mm_cvtpd_ps(tanhRational2(_mm_cvtps_pd(x)));
  const __m128 high = _mm_cvtpd_ps(tanhRational2(_mm_cvtps_pd(_mm_movehl_ps(x, x))));
  const __m128 t = _mm_movelh_ps(low, high);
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
