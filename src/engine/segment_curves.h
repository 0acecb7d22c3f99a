// Curved envelope segments: a rise and a fall over the fraction y of the
// segment, scaled so that they reach (almost exactly) their end at y = 1.
// The envelope operations and the layer modulators draw the same curves.
#pragma once

#include <cmath>

#include "engine/fast_exp2.h"

namespace velostrin {

// 1 / (1 - e^-5) and e^-5 / (1 - e^-5).
inline constexpr float kCurveRiseScale = 1.0067836f;
inline constexpr float kCurveFallOffset = 0.006783655f;

inline float riseCurve(float y) { return (1.0f - expSingle(-5.0f * y)) * kCurveRiseScale; }
inline float fallCurve(float y) { return expSingle(-5.0f * y) * kCurveRiseScale - kCurveFallOffset; }
// The fraction of a rise that gives level f (inverse of riseCurve).
inline float riseFraction(float f) { return -0.2f * std::log(1.0f - 0.99326205300091475f * f); }

// The convex rise of ENV0 and ENV1 (their attack shape 1): the straight
// rise's level y in decibels over a range of 48 dB, 1 + 20 log10(y) / 48,
// held at 0 below -48 dB and at 1 above y = 1; so a pitch or cutoff in cents
// moved by it rises fast, then slowly, as the banks' modulation envelopes
// are voiced.
inline constexpr float kConvexPerDecade = 20.0f / 48.0f;
inline float convexRise(float y) {
  const float level = 1.0f + kConvexPerDecade * std::log10(y);
  return level > 0.0f ? (level < 1.0f ? level : 1.0f) : 0.0f;
}
// The fraction of a convex rise that gives level f (0 for a level at rest).
inline float convexRiseFraction(float f) {
  return f > 0.0f ? std::pow(10.0f, (f - 1.0f) / kConvexPerDecade) : 0.0f;
}

}  // namespace velostrin
