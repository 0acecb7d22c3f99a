// Sample positions: 64-bit counts of samples since the host's origin. A host
// may hand any double as its position (hosts seen in use sent 1e300 and
// positions 2^63 apart); the plug-in keeps every position within
// +-kSampleTimeLimit so that a position plus a block, an offset or a note
// length never leaves the 64-bit range, and sums and differences of times go
// through the saturating helpers below.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/float_conv.h"

namespace velostrin {

// 2^61 samples: millions of years at any sample rate.
constexpr int64_t kSampleTimeLimit = int64_t{1} << 61;

// The value of a time field that holds no time: a voice not released, a
// MIDI-out note whose note on was sent or whose note off is not booked, a
// note whose end is not known. It lies outside +-kSampleTimeLimit, so that no
// position (a negative one in a count-in included) reads as it. Fields that
// may hold it are compared with it, never computed with.
constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

// a + b, held at the ends of the 64-bit range instead of wrapping.
inline int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// a - b, held at the ends of the 64-bit range instead of wrapping.
inline int64_t saturatingSub(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// The first point after time `t` on the grid of `period` samples (at least
// 1) through `origin`: origin + period * ((period + t - origin) / period),
// exact for any origin and time less than 2^63 apart, held at the top of the
// 64-bit range where the point lies past it.
inline int64_t gridPointAfter(int64_t origin, int64_t t, int64_t period) {
  const int64_t d = saturatingSub(t, origin);
  int64_t sum;
  // Past the range only for d > 0, where (period + d) / period is 1 + d / period.
  const int64_t steps = __builtin_add_overflow(period, d, &sum) ? 1 + d / period : sum / period;
  int64_t offset;
  if (!__builtin_mul_overflow(period, steps, &offset)) return saturatingAdd(origin, offset);
  // Only for two steps or more, where all but the last lie between origin and t.
  return saturatingAdd(origin + period * (steps - 1), period);
}

// The first point at or after time `t` on the grid of `period` samples (at
// least 1) through time 0, the host's timeline origin: the TIMING grid, the
// same whatever blocks the host cuts its timeline into, and never before `t`
// (a time rounded back would lie before the block that asks for it).
inline int64_t gridPointAtOrAfter(int64_t t, int64_t period) {
  int64_t r = t % period;
  if (r < 0) r += period;
  return r == 0 ? t : saturatingAdd(t, period - r);
}

// A time held within +-kSampleTimeLimit.
inline int64_t clampSampleTime(int64_t t) {
  return t < -kSampleTimeLimit ? -kSampleTimeLimit : (t > kSampleTimeLimit ? kSampleTimeLimit : t);
}

// A host's position in samples as a sample time: truncated toward zero and
// held within +-kSampleTimeLimit; NaN gives `fallback`.
inline int64_t sampleTimeFromHost(double position, int64_t fallback) {
  if (std::isnan(position)) return fallback;
  constexpr double kLimit = static_cast<double>(kSampleTimeLimit);
  if (position <= -kLimit) return -kSampleTimeLimit;
  if (position >= kLimit) return kSampleTimeLimit;
  return truncToInt64(position);
}

}  // namespace velostrin
