// An envelope's stage position advanced by the same step at every sample
// (p += step, each sum rounded to a double), in closed form: the positions
// of a run of samples side by side instead of as a chain of additions, in
// the very bits the chain gives.
//
// Why it holds: let p lie in [2^e, 2^(e+1)), where the doubles are the
// multiples of u = 2^(e-52), and let step > 0. While p + step stays below
// 2^(e+1), the sum rounds to the multiple of u nearest to it, which is p
// plus the multiple of u nearest to step (p itself being one): every
// addition advances p by the same d = fl(p + step) - p, unless step lies
// exactly halfway between two multiples of u (the tie then rounds to even,
// which depends on p). So the k-th position is p + k d, and computing it so
// is exact: k d is a multiple of u below 2^e and p + k d one below 2^(e+1).
// The envelopes' stages lie in [i, i + 1) for whole i >= 1, each inside one
// such range but at its top end.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace velostrin {

// The number of additions n (at most `most`) over which p + k step, added
// one at a time, gives p + k d for every k <= n, with d left in `advance`;
// 0 when the closed form does not apply (a p that is not a positive normal
// double well inside the range, a step that is not positive and finite, a
// tie), and fewer than `most` when the positions reach the next power of
// two.
inline int evenSteps(double p, double step, int most, double& advance) {
  if (most < 1 || !(p >= 0x1p-1000 && p < 0x1p1000 && step > 0.0 && step < 0x1p1000)) return 0;
  const double low = std::bit_cast<double>(std::bit_cast<uint64_t>(p) & 0x7FF0000000000000ull);
  const double top = 2.0 * low;
  const double unit = low * 0x1p-52;
  const double next = p + step;
  if (!(next < top)) return 0;
  // Exact: next lies in [p, 2p]; so is step - d, within half a unit of step.
  const double d = next - p;
  if (std::fabs(step - d) == 0.5 * unit) return 0;
  advance = d;
  // p + most d, when below top, is exact; at or above it the rounded sum is
  // too (d > 0 then).
  if (p + most * d < top) return most;
  const double room = (top - p) / d;
  int n = room < most ? static_cast<int>(room) : most;
  while (n > 0 && !(p + n * d < top)) --n;
  return n;
}

// The first k in [1, most) at which p + k d reaches `bound`, or `most`
// when none does (d >= 0: the positions do not fall; each p + k d exact).
inline int firstReaching(double p, double d, double bound, int most) {
  if (most <= 1 || !(p + (most - 1) * d >= bound)) return most;
  // The estimate, then the exact comparisons either way.
  const double estimate = d > 0.0 ? std::ceil((bound - p) / d) : 1.0;
  int k = estimate < 1.0 ? 1 : (estimate > most - 1 ? most - 1 : static_cast<int>(estimate));
  while (k > 1 && p + (k - 1) * d >= bound) --k;
  while (!(p + k * d >= bound)) ++k;
  return k;
}

}  // namespace velostrin
