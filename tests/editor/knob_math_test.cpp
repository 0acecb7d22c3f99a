/*
 * Tests for the knob value math. Drag, wheel and key handlers each turn input into a requested
 * normalised position. knobValueChange then turns that position into a KnobChange holding a
 * position clamped to 0..1 and the real value mapped through the VAR's scale: linear, logarithmic,
 * integer, option list or note length. The tests also feed the functions NaN, infinite and
 * reversed ranges and check that the results stay in range.
 */
#include "editor/knob_math.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "core/vst_var.h"

namespace velostrin::test {
namespace {

KnobVar knobMathVar(float minimum, float maximum, int16_t scale, float normalised) {
  KnobVar v;
  v.minimum = minimum;
  v.maximum = maximum;
  v.scale = scale;
  v.normalised = normalised;
  return v;
}

TEST(KnobMath, DragMovesByTheSquareOfTheDistance) {
  struct Case {
    float start;
    int dx;
    int dy;
    float expected;
  };
  // The start is on a 0..10000 scale, so 5000 is the middle. Moving 100 px gives a third of the
  // range, and 50 px gives (1/2)^2 of that, 1/12. Right and up raise the value, left and down
  // lower it, and moving on both axes adds the two.
  const Case cases[] = {
      {0.0f, 100, 0, 1.0f / 3.0f},    // 100 px right: a third of the range
      {0.0f, 100, 100, 2.0f / 3.0f},  // and 100 px up: two thirds
      {0.0f, 50, 0, 1.0f / 12.0f},
      {5000.0f, -100, 0, 0.5f - 1.0f / 3.0f},
      {5000.0f, 0, -50, 0.5f - 1.0f / 12.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(dragKnobValue(c.start, c.dx, c.dy), c.expected, 1e-6f) << c.dx << " " << c.dy;
  }
  // The VAR receives the real value of the dragged position.
  const KnobVar v = knobMathVar(0.0f, 300.0f, kScaleLinear, 0.0f);
  // A third of the linear range 0..300 is 100.
  EXPECT_NEAR(knobValueChange(v, dragKnobValue(0.0f, 100, 0), 0.0f, true).value, 100.0f, 1e-3f);
}

TEST(KnobMath, WheelAndKeysStepByScale) {
  struct Case {
    KnobVar var;
    int delta;
    float wheel;
    float pageUp;
  };
  // One notch of 120 moves 1 % of the range on linear and logarithmic VARs, and -240 moves two
  // notches down. Integer and option-list VARs move one whole step: 1/10 of 0..10, or 1/3 of 0..3.
  // Page Up matches one notch up, Page Down mirrors it, and any other key leaves the value
  // unchanged.
  const Case cases[] = {
      {knobMathVar(0.0f, 1.0f, kScaleLinear, 0.5f), 120, 0.51f, 0.51f},  // one notch is 1 %
      {knobMathVar(0.0f, 1.0f, kScaleLinear, 0.5f), -240, 0.48f, 0.51f},
      {knobMathVar(0.0f, 10.0f, kScaleInteger, 0.5f), 120, 0.6f, 0.6f},  // one step per notch
      {knobMathVar(0.0f, 3.0f, kScaleOptionList, 0.0f), 120, 1.0f / 3.0f, 1.0f / 3.0f},
      {knobMathVar(20.0f, 20000.0f, kScaleLogarithmic, 0.25f), 120, 0.26f, 0.26f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.var.scale);
    EXPECT_NEAR(wheelKnobValue(c.var, c.delta), c.wheel, 1e-5f);
    EXPECT_NEAR(keyKnobValue(c.var, KnobKey::kPageUp).r, c.pageUp, 1e-5f);
    EXPECT_NEAR(keyKnobValue(c.var, KnobKey::kPageDown).r, 2 * c.var.normalised - c.pageUp, 1e-5f);
    EXPECT_FLOAT_EQ(keyKnobValue(c.var, KnobKey::kOther).r, c.var.normalised);
  }
  // End and Home reach the ends, note-length VARs included.
  for (int16_t scale : {kScaleLinear, kScaleNoteLength, kScaleInteger}) {
    SCOPED_TRACE(scale);
    const KnobVar v = knobMathVar(0.0f, 4.0f, scale, 0.3f);
    const KnobKeyResult end = keyKnobValue(v, KnobKey::kEnd);
    // End reports shown value 99999 and Home reports 1. Passed back into knobValueChange, these
    // land exactly on the maximum and the minimum for each scale tested, note length included.
    EXPECT_FLOAT_EQ(end.shownValue, 99999.0f);
    const KnobChange top = knobValueChange(v, end.r, end.shownValue, false);
    EXPECT_FLOAT_EQ(top.normalised, 1.0f);
    EXPECT_FLOAT_EQ(top.value, 4.0f);
    const KnobKeyResult home = keyKnobValue(v, KnobKey::kHome);
    EXPECT_FLOAT_EQ(home.shownValue, 1.0f);
    const KnobChange bottom = knobValueChange(v, home.r, home.shownValue, false);
    EXPECT_FLOAT_EQ(bottom.normalised, 0.0f);
    EXPECT_FLOAT_EQ(bottom.value, 0.0f);
  }
}

TEST(KnobMath, ShiftClickReturnsToTheDefault) {
  KnobVar v = knobMathVar(-12.0f, 12.0f, kScaleLinear, 0.9f);
  v.defaultNormalised = 0.5f;
  // On a linear VAR the shown value is ignored: position 0.5 of -12..12 is 0.
  const KnobChange c = knobValueChange(v, v.defaultNormalised, 9000.0f, false);
  EXPECT_FLOAT_EQ(c.normalised, 0.5f);
  EXPECT_FLOAT_EQ(c.value, 0.0f);
}

TEST(KnobMath, ValuesAreClampedAndScaled) {
  // Values within a hair of either end snap to 0 or 1.
  EXPECT_FLOAT_EQ(clampKnobValue(5e-9f), 0.0f);
  EXPECT_FLOAT_EQ(clampKnobValue(0.99999995f), 1.0f);
  EXPECT_FLOAT_EQ(clampKnobValue(0.5f), 0.5f);
  const KnobVar log = knobMathVar(20.0f, 20000.0f, kScaleLogarithmic, 0.0f);
  // On a logarithmic scale the midpoint is the geometric mean, sqrt(20 x 20000), about 632.5.
  EXPECT_NEAR(knobValueChange(log, 0.5f, 0.0f, true).value, std::sqrt(20.0f * 20000.0f), 0.01f);
  EXPECT_NEAR(knobValueChange(log, 1.0f, 0.0f, true).value, 20000.0f, 0.1f);
}

TEST(KnobMath, NoteLengthsStepToTheNextLength) {
  // A note-length VAR 0..4 at 0.25 (shown 625).
  const KnobVar v = knobMathVar(0.0f, 4.0f, kScaleNoteLength, 0.0625f);
  const KnobChange up = knobValueChange(v, wheelKnobValue(v, 120), 625.0f, false);
  EXPECT_FLOAT_EQ(up.value, 0.375f);
  const KnobChange down = knobValueChange(v, wheelKnobValue(v, -120), 625.0f, false);
  EXPECT_FLOAT_EQ(down.value, 0.1875f);
  // A change of 0.9 % of the range or less is applied as it is; so is a drag.
  EXPECT_NEAR(knobValueChange(v, 0.0625f + 0.008f, 625.0f, false).normalised, 0.0705f, 1e-6f);
  EXPECT_NEAR(knobValueChange(v, 0.2f, 625.0f, true).normalised, 0.2f, 1e-6f);

  // Stepping up from 0 walks each length in turn. Stepping down from 4 stops at the shortest,
  // 0.03125, which repeats.
  const float upwards[] = {0.03125f, 0.0625f, 0.09375f, 0.125f, 0.1875f, 0.25f, 0.375f,
                           0.5f,     0.75f,   1.0f,     1.5f,   2.0f,    3.0f,  4.0f};
  float v1 = 0.0f;
  for (float expected : upwards) {
    v1 = noteLengthStep(v1, true);
    EXPECT_FLOAT_EQ(v1, expected);
  }
  const float downwards[] = {3.0f,   2.0f,    1.5f,  1.0f,    0.75f,   0.5f,    0.375f,
                             0.25f, 0.1875f, 0.125f, 0.09375f, 0.0625f, 0.03125f, 0.03125f};
  float v2 = 4.0f;
  for (float expected : downwards) {
    v2 = noteLengthStep(v2, false);
    EXPECT_FLOAT_EQ(v2, expected);
  }
  // 2.5 rounds half away from zero to 3, then steps up to 4. 3.5 rounds to 4, then steps down to
  // 3.
  EXPECT_FLOAT_EQ(noteLengthStep(2.5f, true), 4.0f);   // round half away, then one more
  EXPECT_FLOAT_EQ(noteLengthStep(3.5f, false), 3.0f);
}

TEST(KnobMath, HostileValuesStayInRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The VARs cover a NaN position, empty ranges, NaN and infinite bounds, a logarithm over a range
  // starting at 0, a sign-crossing logarithmic range, a reversed range and an unknown scale 99.
  const KnobVar vars[] = {
      knobMathVar(0.0f, 1.0f, kScaleLinear, nan),
      knobMathVar(5.0f, 5.0f, kScaleInteger, 0.5f),  // no range
      knobMathVar(5.0f, 5.0f, kScaleNoteLength, 0.5f),
      knobMathVar(nan, 1.0f, kScaleLinear, 0.5f),
      knobMathVar(0.0f, inf, kScaleOptionList, 0.5f),
      knobMathVar(-inf, inf, kScaleNoteLength, 0.5f),
      knobMathVar(0.0f, 100.0f, kScaleLogarithmic, 0.5f),  // no logarithm of 0
      knobMathVar(-1e30f, 1e30f, kScaleLogarithmic, 0.5f),
      knobMathVar(1e30f, -1e30f, kScaleNoteLength, 0.5f),
      knobMathVar(0.0f, 1.0f, 99, 0.5f),
  };
  const float rs[] = {nan, inf, -inf, 1e30f, -1e30f, 0.0f, -1.0f, 0.5f, 2.0f};
  const float shown[] = {nan, inf, -1.0f, 0.0f, 99999.0f, 1e30f};
  const int deltas[] = {INT_MAX, INT_MIN, 0, 120};
  for (const KnobVar& v : vars) {
    for (float r : rs) {
      for (float s : shown) {
        for (bool dragging : {false, true}) {
          const KnobChange c = knobValueChange(v, r, s, dragging);
          EXPECT_TRUE(c.normalised >= 0.0f && c.normalised <= 1.0f);
          EXPECT_FALSE(std::isnan(c.value));
        }
      }
    }
    for (int d : deltas) {
      // Extreme wheel deltas and drag distances must still clamp into 0..1.
      EXPECT_TRUE(clampKnobValue(wheelKnobValue(v, d)) >= 0.0f);
      EXPECT_TRUE(clampKnobValue(dragKnobValue(nan, d, d)) <= 1.0f);
      EXPECT_TRUE(clampKnobValue(dragKnobValue(1e30f, d, INT_MIN)) <= 1.0f);
    }
    for (KnobKey key : {KnobKey::kPageUp, KnobKey::kPageDown, KnobKey::kEnd, KnobKey::kHome, KnobKey::kOther}) {
      const KnobKeyResult k = keyKnobValue(v, key);
      EXPECT_TRUE(clampKnobValue(k.r) >= 0.0f);
    }
  }
  for (float v : {nan, inf, -inf, 1e30f, -1e30f, 0.0f, -5.0f}) {
    // noteLengthStep may return NaN only when its input is NaN.
    EXPECT_FALSE(std::isnan(noteLengthStep(v, true)) && !std::isnan(v));
    EXPECT_FALSE(std::isnan(noteLengthStep(v, false)) && !std::isnan(v));
  }
}

}  // namespace
}  // namespace velostrin::test
