/*
 * Turns knob gestures into the VAR's normalised value R, and R into the real value. The drag,
 * wheel and key functions each compute a raw R from the VAR's current state. knobValueChange then
 * clamps R and, when not dragging, snaps note-length VARs to the next noteLengthStep. It then maps
 * R onto minimum..maximum, logarithmically for the logarithmic scale. Integer and option-list VARs
 * step by one unit of their range instead of a fixed fraction.
 */
#include "editor/knob_math.h"

#include <cmath>

#include "core/vst_var.h"

namespace velostrin {

namespace {

bool stepsByOne(int16_t scale) { return scale == kScaleInteger || scale == kScaleOptionList; }

// The VAR's range, or 0 when it is no usable number.
double rangeOf(const KnobVar& v) {
  const double range = static_cast<double>(v.maximum) - static_cast<double>(v.minimum);
  // An infinite or NaN limit gives 0, which the callers below take as no step.
  return std::isfinite(range) ? range : 0.0;
}

// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
float roundAway(float v) { return v < 0.0f ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f); }

}  // namespace

// Snaps values near the ends onto the ends; for example 1.5 gives 1 and -0.3 gives 0, and values
// in between pass unchanged.
float clampKnobValue(float r) {
  if (!(r >= 1e-8f)) return 0.0f;  // also not a number
  if (r > 0.9999999f) return 1.0f;
  return r;
}

float dragKnobValue(float startValue10000, int dx, int dy) {
  const double x = dx;
  const double y = dy;
  // Each offset is squared with its sign kept, so small moves are fine and large ones coarse: dx
  // 100 and dy 0 add 10000 / 30000 = 1/3 to a start value of 5000, giving about 0.833.
  return static_cast<float>((std::fabs(x) * x + std::fabs(y) * y) / 30000.0 +
                            static_cast<double>(startValue10000) / 10000.0);
}

float wheelKnobValue(const KnobVar& v, int delta) {
  if (stepsByOne(v.scale)) {
    const double range = rangeOf(v);
    if (range == 0.0) return v.normalised;
    // One notch (delta 120) adds 120 x 0.008333334 = 1 unit, and dividing by the range makes that
    // one integer step in R.
    return static_cast<float>(v.normalised + delta * 0.008333334 / range);
  }
  // Other scales move 120 x 8.333333e-5 = 0.01 per notch.
  return static_cast<float>(v.normalised + delta * 8.333333e-5);
}

KnobKeyResult keyKnobValue(const KnobVar& v, KnobKey key) {
  // The page keys move R by 0.01, or by one unit for integer and option-list VARs, or not at all
  // when the range is 0.
  double step = 0.01;
  if (stepsByOne(v.scale)) {
    const double range = rangeOf(v);
    step = range == 0.0 ? 0.0 : 1.0 / range;
  }
  KnobKeyResult out;
  switch (key) {
    case KnobKey::kPageUp:
      out.r = static_cast<float>(v.normalised + step);
      break;
    case KnobKey::kPageDown:
      out.r = static_cast<float>(v.normalised - step);
      break;
    case KnobKey::kEnd:
      out.shownValue = 99999.0f;
      out.r = 1.0f;
      break;
    case KnobKey::kHome:
      out.shownValue = 1.0f;
      out.r = 0.0f;
      break;
    case KnobKey::kOther:
      out.r = v.normalised;
      break;
  }
  return out;
}

float noteLengthStep(float v, bool up) {
  if (up) {
    // From 2 up, lengths step by whole quarters: 2.4 rounds to 2 and gives 3. Each threshold sits
    // slightly under its step value, so a value on a step moves on to the next step even with
    // float error.
    if (v >= 1.99f) return roundAway(v) + 1.0f;
    if (v >= 1.49f) return 2.0f;
    if (v >= 0.99f) return 1.5f;
    if (v >= 0.74f) return 1.0f;
    if (v >= 0.49f) return 0.75f;
    if (v >= 0.365f) return 0.5f;
    if (v >= 0.24f) return 0.375f;
    if (v >= 0.1775f) return 0.25f;
    if (v >= 0.115f) return 0.1875f;
    if (v >= 0.08375f) return 0.125f;
    if (v >= 0.0525f) return 0.09375f;
    if (v >= 0.02125f) return 0.0625f;
    return 0.03125f;
  }
  // Downwards, whole-quarter steps apply from 3: 3 gives 2, and 2 falls to 1.5.
  if (v >= 2.99f) return roundAway(v) - 1.0f;
  if (v >= 1.99f) return 1.5f;
  if (v >= 1.49f) return 1.0f;
  if (v >= 0.99f) return 0.75f;
  if (v >= 0.74f) return 0.5f;
  if (v >= 0.49f) return 0.375f;
  if (v >= 0.365f) return 0.25f;
  if (v >= 0.24f) return 0.1875f;
  if (v >= 0.1775f) return 0.125f;
  if (v >= 0.115f) return 0.09375f;
  if (v >= 0.08375f) return 0.0625f;
  return 0.03125f;
}

KnobChange knobValueChange(const KnobVar& v, float r, float shownValue10000, bool dragging) {
  r = clampKnobValue(r);
  const double range = rangeOf(v);
  // Snaps only on a jump of more than 90 ten-thousandths, such as a wheel notch of 100; the step
  // direction is whether R rose above the shown value.
  if (v.scale == kScaleNoteLength && !dragging && range != 0.0 && std::isfinite(shownValue10000) &&
      std::fabs(r * 10000.0f - shownValue10000) > 90.0f) {
    // The real value the knob shows; its next step is mapped back into R.
    const double current = v.minimum + range * shownValue10000 / 10000.0;
    const float next = noteLengthStep(static_cast<float>(current), r * 10000.0f > shownValue10000);
    // A step beyond either end lands on it.
    r = clampKnobValue(static_cast<float>((next - static_cast<double>(v.minimum)) / range));
  }
  KnobChange out;
  out.normalised = r;
  double t;
  // Needs both limits positive: with min 20, max 20000 and R 0.5 the value is the exponential of
  // the mean log, about 632.
  if (v.scale == kScaleLogarithmic && v.minimum > 0.0f && v.maximum > 0.0f) {
    const double lo = std::log(static_cast<double>(v.minimum));
    const double hi = std::log(static_cast<double>(v.maximum));
    t = std::exp(lo + (hi - lo) * r);
  } else {
    t = v.minimum + range * r;
  }
  // A non-finite result falls back to the minimum, or to 0.
  if (!std::isfinite(t)) t = std::isfinite(v.minimum) ? v.minimum : 0.0;
  out.value = static_cast<float>(t);
  return out;
}

}  // namespace velostrin
