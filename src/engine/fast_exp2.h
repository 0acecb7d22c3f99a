// The engine's powers of a constant base: 2^x, 10^x and e^x in single
// precision. The C libraries' powf, exp2f and expf differ between platforms
// (and powf is slow), so the operations that raise a constant base to a
// value (CENTS, SEMI, DB2LIN, `2 ^ x`, the modulators' octave and decibel
// factors) call these. They use only IEEE-exact operations (+, -, * in double
// precision, integer conversions and bit moves) and one final rounding to
// float, so every platform, compiler and instruction set gives the same
// float (with contraction off, as the builds have it), within one float ulp
// of the exact power (almost always the correctly rounded float).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace velostrin {

namespace fast_exp2_detail {

// log2(10) and log2(e), rounded to double.
constexpr double kLog2Of10 = 3.32192809488736234787;
constexpr double kLog2OfE = 1.44269504088896340736;

// 2^y for a double y, rounded once to float: NaN stays NaN, y >= 128 gives
// +inf, y below -151 gives +0 (2^-151 rounds to 0 as a float), and results
// below the normal floats become the denormal the exact power rounds to.
inline float exp2ToFloat(double y) {
  if (!(y == y)) return static_cast<float>(y);
  if (y >= 128.0) return std::numeric_limits<float>::infinity();
  if (y < -151.0) return 0.0f;
  // y = k + r with k the nearest integer and |r| <= 1/2 (exact in double);
  // the offset keeps the truncated value positive, so that it is the floor.
  const int k = static_cast<int>(y + 256.5) - 256;
  const double r = y - static_cast<double>(k);
  // 2^r = e^(r ln 2) by its Taylor polynomial to the 8th power: for
  // |r ln 2| <= 0.3466 the truncation is below 2.3e-10 relative, far under
  // a float's half ulp (6e-8). Evaluated in pairs of terms (a shorter chain
  // of dependent operations than one Horner sequence).
  constexpr double c1 = 6.93147180559945309417e-01;
  constexpr double c2 = 2.40226506959100712333e-01;
  constexpr double c3 = 5.55041086648215799532e-02;
  constexpr double c4 = 9.61812910762847716197e-03;
  constexpr double c5 = 1.33335581464284434234e-03;
  constexpr double c6 = 1.54035303933816099545e-04;
  constexpr double c7 = 1.52527338040598402800e-05;
  constexpr double c8 = 1.32154867901443094884e-06;
  const double r2 = r * r;
  const double r4 = r2 * r2;
  const double low = (1.0 + r * c1) + r2 * (c2 + r * c3);
  const double high = (c4 + r * c5) + r2 * (c6 + r * c7) + r4 * c8;
  const double p = low + r4 * high;
  // 2^k as a double: k lies in -151 .. 128, inside the normal doubles.
  const uint64_t bits = static_cast<uint64_t>(1023 + k) << 52;
  double scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return static_cast<float>(p * scale);
}

}  // namespace fast_exp2_detail

// 2^x. Integer x gives the exact power of two; NaN stays NaN, +inf gives
// +inf, -inf gives 0.
inline float exp2Single(float x) { return fast_exp2_detail::exp2ToFloat(static_cast<double>(x)); }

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
