// One bounded wrap for every phase and every position that runs round a
// period in the engine. A loop that subtracts the period until the value is
// in range spins for ever on a huge or infinite step; these cost the same for
// every input.
#pragma once

#include <cmath>

namespace velostrin {

inline constexpr float kWrapPi = 3.14159265358979323846f;
inline constexpr float kWrapTwoPi = 6.28318530717958647692f;

// A phase in radians brought into [-pi, pi]. A value already in range is
// returned unchanged (bit for bit), so wrapping never moves an in-range phase.
// A non-finite phase becomes 0.
// `removed` receives what was taken off (phi minus the result, 0 for an
// in-range phase), so that a running accumulator that feeds the phase can be
// moved with it; it is NaN when the phase was not finite.
inline float wrapPhasePi(float phi, float& removed) {
  removed = 0.0f;
  if (phi >= -kWrapPi && phi <= kWrapPi) return phi;
  if (!std::isfinite(phi)) {
    removed = phi - phi;
    return 0.0f;
  }
  removed = std::floor((phi + kWrapPi) / kWrapTwoPi) * kWrapTwoPi;
  const float wrapped = phi - removed;
  // Rounding at the edges of huge values can leave the result a hair outside.
  if (wrapped > kWrapPi || wrapped < -kWrapPi || !std::isfinite(wrapped)) {
    removed = phi;
    return 0.0f;
  }
  return wrapped;
}

inline float wrapPhasePi(float phi) {
  float removed;
  return wrapPhasePi(phi, removed);
}

// The double-precision form of wrapPhasePi, for phases accumulated in double.
inline double wrapPhasePi(double phi) {
  constexpr double kPi = 3.14159265358979323846;
  constexpr double kTwoPi = 6.28318530717958647692;
  if (phi >= -kPi && phi <= kPi) return phi;
  if (!std::isfinite(phi)) return 0.0;
  const double wrapped = phi - std::floor((phi + kPi) / kTwoPi) * kTwoPi;
  if (wrapped > kPi || wrapped < -kPi || !std::isfinite(wrapped)) return 0.0;
  return wrapped;
}

// A position brought into [0, period). A period of 0 or below, or a
// non-finite position or period, gives 0.
inline double wrapPosition(double x, double period) {
  if (!(period > 0.0) || !std::isfinite(period) || !std::isfinite(x)) return 0.0;
  if (x >= 0.0 && x < period) return x;
  double r = std::fmod(x, period);
  if (r < 0.0) r += period;
  if (!(r >= 0.0 && r < period)) return 0.0;
  return r;
}

inline float wrapPosition(float x, float period) {
  if (!(period > 0.0f) || !std::isfinite(period) || !std::isfinite(x)) return 0.0f;
  if (x >= 0.0f && x < period) return x;
  float r = std::fmod(x, period);
  if (r < 0.0f) r += period;
  if (!(r >= 0.0f && r < period)) return 0.0f;
  return r;
}

}  // namespace velostrin
