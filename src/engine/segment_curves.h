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

}  // namespace velostrin
