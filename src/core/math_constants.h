// The circle constants the plug-in computes with, in double and in float
// (the float values are the doubles rounded once).
#pragma once

namespace velostrin {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 2.0 * kPi;
inline constexpr float kPiF = 3.14159265358979323846f;
inline constexpr float kTwoPiF = 6.28318530717958647692f;

static_assert(kPiF == static_cast<float>(kPi) && kTwoPiF == static_cast<float>(kTwoPi));

}  // namespace velostrin
