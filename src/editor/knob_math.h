// The value maths of a knob: what a drag, a wheel notch, a key or a reset
// click makes of the VAR's normalised value, the note-length steps, and the
// real value handed to the controller store. No window system.
#pragma once

#include <cstdint>

namespace velostrin {

// What the knob knows of its VAR.
struct KnobVar {
  float minimum = 0.0f;
  float maximum = 1.0f;
  int16_t scale = 1;  // VstVarScale
  float normalised = 0.0f;
  float defaultNormalised = 0.0f;
};

// The value in 0..1: below 1e-8 or not a number 0, above 0.9999999 1.
float clampKnobValue(float r);

// A drag: dx pixels right and dy pixels up from where it began (value
// shownStart = normalised x 10000 then); 100 pixels give 1/3.
float dragKnobValue(float startValue10000, int dx, int dy);

// A wheel turn of delta (120 a notch): 1 % per notch, one step per notch for
// integer and option-list VARs.
float wheelKnobValue(const KnobVar& v, int delta);

// Keys the knob acts on.
enum class KnobKey { kPageUp, kPageDown, kEnd, kHome, kOther };
// A key: R, and the shown value to store before the change (End 99999, Home
// 1; -1 leaves it).
struct KnobKeyResult {
  float r = 0.0f;
  float shownValue = -1.0f;
};
KnobKeyResult keyKnobValue(const KnobVar& v, KnobKey key);

// The next note length from v upwards or downwards (quarter notes = 1).
float noteLengthStep(float v, bool up);

// A value change applied: the clamped R, the note-length step (scale 3, not
// while dragging, when R moved more than 0.009 from the shown value), and the
// real value t for the controller store (exponential for scale 0).
struct KnobChange {
  float normalised = 0.0f;
  float value = 0.0f;
};
KnobChange knobValueChange(const KnobVar& v, float r, float shownValue10000, bool dragging);

}  // namespace velostrin
