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

// e^x for x in [-700, 700]; any other x (NaN too) goes to the C library.
inline double expDouble(double x) {
  using namespace exp_double_detail;
  if (!(x >= -700.0 && x <= 700.0)) return std::exp(x);
  // x = (32 k + j) ln 2 / 32 + r with |r| <= ln 2 / 64: n = 32 k + j is x
  // 32 / ln 2 rounded to the nearest integer by adding and taking away
  // 1.5 * 2^52 (the sum's low bits then hold it).
  const double shifted = x * kThirtyTwoByLn2 + fast_exp2_detail::kRound;
  uint64_t shiftedBits;
  std::memcpy(&shiftedBits, &shifted, sizeof shiftedBits);
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(shiftedBits));
  const double whole = shifted - fast_exp2_detail::kRound;
  const double r = (x - whole * kLn2By32High) - whole * kLn2By32Low;
  // e^r by its Taylor polynomial to the 6th power: for |r| <= 0.0109 the
  // truncation is below 3e-18 relative.
  const double p = 1.0 + r * (1.0 + r * (kE2 + r * (kE3 + r * (kE4 + r * (kE5 + r * kE6)))));
  // 2^(j/32) with k added to its exponent: |k| stays below 1011, so the
  // scaled table value is a normal double.
  const int32_t k = n >> 5;
  uint64_t bits;
  std::memcpy(&bits, &fast_exp2_detail::kPowersOfTwoBy32[n & 31], sizeof bits);
  bits += static_cast<uint64_t>(static_cast<int64_t>(k)) << 52;
  double scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return scale * p;
}

}  // namespace velostrin
