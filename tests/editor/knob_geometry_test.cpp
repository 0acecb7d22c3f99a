/*
 * Tests for planKnobDrawing, which turns KnobDrawInputs into a KnobDrawing: an oversampled buffer
 * size plus an ordered list of primitives, each tagged with a kind and a colour slot. The helpers
 * build a 60 x 60 knob at antialias 4 and count or find primitives by kind and slot. The tests
 * check the buffer size and face, the marks for each inner style, the rotation of a bitmap face,
 * the pointer and outline sizes, and that hostile inputs still give a bounded drawing.
 */
#include "editor/knob_geometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace velostrin::test {
namespace {

// Not every C library defines M_PI in strict C++ mode (mingw-w64 does not).
constexpr double kKnobGeometryTestPi = 3.14159265358979323846;

// Counts primitives of one kind; a negative slot, the default, matches every colour slot.
int geometryTestCount(const KnobDrawing& d, KnobPrimitiveKind kind, int slot = -1) {
  int n = 0;
  for (const KnobPrimitive& p : d.primitives) {
    if (p.kind == kind && (slot < 0 || p.colourSlot == slot)) ++n;
  }
  return n;
}

// Returns the first primitive of that kind in that exact slot, or nullptr; the pointer points into
// d.primitives, so d must outlive it.
const KnobPrimitive* geometryTestFirst(const KnobDrawing& d, KnobPrimitiveKind kind, int slot) {
  for (const KnobPrimitive& p : d.primitives) {
    if (p.kind == kind && p.colourSlot == slot) return &p;
  }
  return nullptr;
}

// A baseline knob; bitmapChoice -2 gives a drawn face, whose first primitive is a filled ellipse,
// as the first test checks.
KnobDrawInputs geometryTestKnob(int style, float value) {
  KnobDrawInputs in;
  in.clientWidth = 60;
  in.clientHeight = 60;
  in.antialias = 4;
  in.uiScale = 1.0f;
  in.normalised = value;
  in.innerStyle = style;
  in.bitmapChoice = -2;
  return in;
}

TEST(KnobGeometry, BufferIsTheKnobTimesTheAntialiasing) {
  const KnobDrawing d = planKnobDrawing(geometryTestKnob(0, 0.5f));
  // The buffer is the 60 px client size times the factor of 4, giving 240.
  EXPECT_EQ(d.factor, 4);
  EXPECT_EQ(d.bufferWidth, 240);
  EXPECT_EQ(d.bufferHeight, 240);
  // The face fills the circle inset by 9 %.
  ASSERT_FALSE(d.primitives.empty());
  const KnobPrimitive& face = d.primitives.front();
  EXPECT_EQ(face.kind, KnobPrimitiveKind::kFillEllipse);
  EXPECT_EQ(face.colourSlot, kKnobSlotFill);
  // 9 % of 240 is 21.6, which rounds to 22, and the right edge mirrors it at 218.
  EXPECT_EQ(face.bounds.left, 22);
  EXPECT_EQ(face.bounds.right, 240 - 22);
}

TEST(KnobGeometry, MarksByInnerStyle) {
  struct Case {
    int style;
    int dots;  // nine ticks, none
    int arcs;
    int lines;  // end stops
  };
  // Styles 7 and -1 give the same marks as style 0, so out-of-range styles fall back to it; style
  // 1 has only the arc, style 2 the arc and stops, and style 3 all three.
  const Case cases[] = {{0, 9, 0, 2}, {1, 0, 1, 0}, {2, 0, 1, 2}, {3, 9, 1, 2}, {7, 9, 0, 2}, {-1, 9, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    KnobDrawInputs in = geometryTestKnob(c.style, 0.0f);
    const KnobDrawing d = planKnobDrawing(in);
    EXPECT_EQ(geometryTestCount(d, KnobPrimitiveKind::kDot, kKnobSlotMarks), c.dots);
    EXPECT_EQ(geometryTestCount(d, KnobPrimitiveKind::kArc, kKnobSlotMarks), c.arcs);
    EXPECT_EQ(geometryTestCount(d, KnobPrimitiveKind::kLine, kKnobSlotMarks), c.lines);
  }
  // The arc runs clockwise from 217 degrees to 213 - 250 x value.
  const KnobDrawing d = planKnobDrawing(geometryTestKnob(1, 0.0f));
  const KnobPrimitive* arc = geometryTestFirst(d, KnobPrimitiveKind::kArc, kKnobSlotMarks);
  ASSERT_NE(arc, nullptr);
  // The arc radius 113 is the buffer half, 120, minus half of the 14 px pen, so the stroke's outer
  // edge meets the buffer edge; bounds.left 7 is that same half pen.
  EXPECT_EQ(arc->penWidth, 14);
  EXPECT_EQ(arc->bounds.left, 7);
  // Endpoints are centre 120 plus radius times cos, and minus radius times sin because screen y
  // grows downward; + 0.5 then truncation rounds them.
  EXPECT_EQ(arc->x1, static_cast<int>(120 + 113 * std::cos(217 * kKnobGeometryTestPi / 180) + 0.5));
  EXPECT_EQ(arc->y1, static_cast<int>(120 - 113 * std::sin(217 * kKnobGeometryTestPi / 180) + 0.5));
  EXPECT_EQ(arc->x2, static_cast<int>(120 + 113 * std::cos(213 * kKnobGeometryTestPi / 180) + 0.5));
  const KnobDrawing full = planKnobDrawing(geometryTestKnob(1, 1.0f));
  const KnobPrimitive* fullArc = geometryTestFirst(full, KnobPrimitiveKind::kArc, kKnobSlotMarks);
  // At value 1 the end angle is 213 - 250 = -37 degrees.
  EXPECT_EQ(fullArc->y2, static_cast<int>(120 - 113 * std::sin(-37 * kKnobGeometryTestPi / 180) + 0.5));
}

TEST(KnobGeometry, BitmapTurnsWithTheValue) {
  struct Case {
    float value;
    double degrees;  // clockwise on the screen
  };
  // Value 0.5 stands upright, and the ends turn 125 degrees either way: a 250 degree sweep, like
  // the arc.
  const Case cases[] = {{0.5f, 0.0}, {1.0f, 125.0}, {0.0f, -125.0}};
  for (const Case& c : cases) {
    KnobDrawInputs in = geometryTestKnob(0, c.value);
    // Knob 6 with bitmapChoice 0 is expected to draw from bitmap entry 7.
    in.knob = 6;
    in.bitmapChoice = 0;
    in.hasTransparentColour = true;
    const KnobDrawing d = planKnobDrawing(in);
    const KnobPrimitive& face = d.primitives.front();
    EXPECT_EQ(face.kind, KnobPrimitiveKind::kBitmap);
    EXPECT_NEAR(face.rotationDegrees, c.degrees, 1e-4) << c.value;
    EXPECT_EQ(face.bitmapEntry, 7);
    EXPECT_TRUE(face.transparent);
    // The bitmap's destination is 240 - 2 x 22 = 196 wide, the same inset as the drawn face.
    EXPECT_EQ(face.dest.right - face.dest.left, 240 - 44);
  }
  KnobDrawInputs global = geometryTestKnob(0, 0.5f);
  global.bitmapChoice = 1005;
  // A choice of 1005 selects bitmap entry 0 whatever the knob.
  EXPECT_EQ(planKnobDrawing(global).primitives.front().bitmapEntry, 0);
}

TEST(KnobGeometry, PointerAndOutline) {
  struct Case {
    float pointer;
    float border;
    int dots;   // pointer dots
    int lines;  // pointer lines
    int linePen;
    int outlinePen;  // 0: none
  };
  // A positive pointer size gives a dot and a negative one a line. For -3 the pen is 3 x factor 4
  // = 12, and for -200 it is 2.5 x sqrt(60 x 0.04) x 4 = 15.49, which truncates to 15. Border 1
  // gives an outline of 1 x 4, and border -1 gives one of 9.
  const Case cases[] = {
      {0.0f, 0.0f, 0, 0, 0, 0},
      {2.0f, 1.0f, 1, 0, 0, 4},    // a dot of 2 x 4; outline 4 px
      {-3.0f, 0.0f, 0, 1, 12, 0},  // a line 12 px wide
      {-200.0f, -1.0f, 0, 1, static_cast<int>(2.5 * std::sqrt(60 * 0.04) * 4 + 0.5), 9},
      {-5000.0f, 0.0f, 0, 0, 0, 0},     // below -1000: nothing
      {10000000.0f, 0.0f, 1, 0, 0, 0},  // a dot of 5 % of the knob
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointer);
    KnobDrawInputs in = geometryTestKnob(1, 0.5f);
    in.pointerSize = c.pointer;
    in.borderWidth = c.border;
    const KnobDrawing d = planKnobDrawing(in);
    EXPECT_EQ(geometryTestCount(d, KnobPrimitiveKind::kDot, kKnobSlotPointer), c.dots);
    EXPECT_EQ(geometryTestCount(d, KnobPrimitiveKind::kLine, kKnobSlotPointer), c.lines);
    if (c.lines > 0) {
      EXPECT_EQ(geometryTestFirst(d, KnobPrimitiveKind::kLine, kKnobSlotPointer)->penWidth, c.linePen);
    }
    const KnobPrimitive* outline = geometryTestFirst(d, KnobPrimitiveKind::kOutline, kKnobSlotOutline);
    // A missing outline is compared as pen width 0.
    EXPECT_EQ(outline ? outline->penWidth : 0, c.outlinePen);
  }
  // The big dot keeps inside the knob: centre at 0.36 g minus its radius.
  KnobDrawInputs in = geometryTestKnob(1, 0.5f);
  in.pointerSize = 10000000.0f;
  const KnobDrawing big = planKnobDrawing(in);
  const KnobPrimitive* dot = geometryTestFirst(big, KnobPrimitiveKind::kDot, kKnobSlotPointer);
  ASSERT_NE(dot, nullptr);
  // The capped dot is 24 buffer px across. At value 0.5 it points straight up, so it lies between
  // the top edge and the centre row 120.
  EXPECT_EQ(dot->bounds.right - dot->bounds.left, 24);
  EXPECT_GT(dot->bounds.top, 0);
  EXPECT_LT(dot->bounds.bottom, 120);
}

// Every combination of size, value and float input must keep the buffer width within 0..4 x 16384,
// keep the primitives to at most 16, keep every pen non-negative and every rotation finite.
TEST(KnobGeometry, HostileInputsGiveABoundedDrawing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const int sizes[] = {0, -5, 1, INT_MAX, INT_MIN};
  const float values[] = {nan, inf, -inf, 1e30f, -1.0f};
  const float floats[] = {nan, inf, -inf, 1e30f, -1e30f, 0.0f};
  for (int size : sizes) {
    for (float v : values) {
      for (float f : floats) {
        KnobDrawInputs in = geometryTestKnob(3, v);
        in.clientWidth = size;
        // When the width is INT_MAX, the height is 7, so the two sides differ.
        in.clientHeight = size == INT_MAX ? 7 : size;
        in.uiScale = f;
        in.pointerSize = f;
        in.borderWidth = f;
        in.antialias = size;
        in.bitmapChoice = size;
        const KnobDrawing d = planKnobDrawing(in);
        EXPECT_GE(d.bufferWidth, 0);
        EXPECT_LE(d.bufferWidth, 4 * 16384);
        EXPECT_LE(d.primitives.size(), 16u);
        for (const KnobPrimitive& p : d.primitives) {
          EXPECT_GE(p.penWidth, 0);
          EXPECT_TRUE(std::isfinite(p.rotationDegrees));
        }
      }
    }
  }
  // NaN gives 215, the angle of value 0. A value of 2 gives 215 - 250 = -35, the angle of value 1,
  // so the value is clamped to 0..1 first.
  EXPECT_DOUBLE_EQ(knobValueAngle(nan), 215.0);
  EXPECT_DOUBLE_EQ(knobValueAngle(2.0f), -35.0);
}

}  // namespace
}  // namespace velostrin::test
