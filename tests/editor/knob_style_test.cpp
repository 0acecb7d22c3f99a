#include "editor/knob_style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace velostrin::test {
namespace {

struct KnobStyleTestState {
  UiSettings ui;
  KnobStyleTable styles;
};

// The settings and style table as a load leaves them before any line.
std::unique_ptr<KnobStyleTestState> knobStyleTestFresh() {
  auto s = std::make_unique<KnobStyleTestState>();
  for (int16_t& v : s->ui.values) v = kUiUnset;
  for (int i = 0; i < kKnobStyleEntries; ++i) {
    s->styles.bitmapOption[i] = i == 0 ? kKnobDrawnFace : kKnobDefaultBitmap;
    s->styles.definedByKnob[i] = -1;
    s->styles.borderWidth[i] = kKnobSizeUnset;
    s->styles.pointerSize[i] = kKnobSizeUnset;
    s->styles.innerStyle[i] = -1;
  }
  for (int32_t& c : s->styles.bitmapChoice) c = kKnobDrawnFace;
  return s;
}

const int kKnobStyleTestSystem[4][3] = {{240, 240, 240}, {0, 0, 0}, {255, 255, 255}, {10, 10, 10}};

void knobStyleTestExpectColour(const UiSettings& ui, int entry, int slot, int r, int g, int b) {
  const int at = knobStyleColourEntry(entry, slot);
  EXPECT_EQ(ui.values[at], r) << entry << "/" << slot;
  EXPECT_EQ(ui.values[at + 1], g) << entry << "/" << slot;
  EXPECT_EQ(ui.values[at + 2], b) << entry << "/" << slot;
}

TEST(KnobStyle, BitmapChoices) {
  struct Case {
    int32_t global;
    int32_t option;
    bool file;
    int32_t choice;
    bool loadOwn;
    bool loadGlobal;
  };
  const Case cases[] = {
      {kKnobDrawnFace, -2000, false, -2, false, false},
      {kKnobDrawnFace, kKnobDefaultBitmap, false, -1000, false, false},  // drawn
      {5, kKnobDefaultBitmap, false, 1005, false, true},                 // the global bitmap
      {kKnobDrawnFace, 3, true, 3, true, false},                         // its own bitmap
      {kKnobDrawnFace, 3, false, -2002, false, false},
      {0, 3, false, 1003, false, true},
      {-1, -1, true, -1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.global << " " << c.option);
    auto s = knobStyleTestFresh();
    s->styles.bitmapOption[0] = c.global;
    s->styles.bitmapOption[1] = c.option;
    bool hasFile[kKnobStyleEntries] = {};
    bool load[kKnobStyleEntries] = {};
    hasFile[1] = c.file;
    resolveKnobBitmapChoices(s->styles, hasFile, load);
    EXPECT_EQ(s->styles.bitmapChoice[0], c.choice);
    EXPECT_EQ(load[1], c.loadOwn);
    EXPECT_EQ(load[0], c.loadGlobal);
  }
}

TEST(KnobStyle, DefaultsAndUimodValues) {
  auto s = knobStyleTestFresh();
  UiSettings& ui = s->ui;
  // Knob 0 with its own fill; knob 1 with an outer style and a diameter.
  ui.values[kUiKnobFillColour] = 10;
  ui.values[kUiKnobFillColour + 1] = 20;
  ui.values[kUiKnobFillColour + 2] = 30;
  ui.values[kUiKnobOuterStyle + 1] = 16;
  ui.values[kUiKnobPlacement + 3 + 2] = 40;
  ui.values[kUiKnobBorder + 1] = 25;
  ui.values[kUiKnobInnerStyle + 1] = 2;
  // Knob 2 was defined by a KNOB line: left alone.
  s->styles.definedByKnob[3] = 0;
  s->styles.pointerSize[3] = 7.0f;
  s->styles.innerStyle[3] = 3;
  applyLayoutDefaults(ui, kKnobStyleTestSystem, 30);
  EXPECT_EQ(ui.values[kUiKnobDiameter], 30);
  EXPECT_EQ(ui.values[kUiColour], 240);                              // 709 from the button face
  EXPECT_EQ(ui.values[kUiColour + 3 * kUiColourKnobFill], 160);      // 713
  EXPECT_EQ(ui.values[kUiColour + 3 * kUiColourFileName + 2], 0);    // 716 as 710
  resolveKnobStyles(s->styles, ui, 2.0f);

  // Entry 0: outline black (715), marks black (714), fill grey (713).
  knobStyleTestExpectColour(ui, 0, 1, 0, 0, 0);
  knobStyleTestExpectColour(ui, 0, 5, 160, 160, 160);
  // Knob 0: its own fill; the marks from entry 0's outline default.
  knobStyleTestExpectColour(ui, 1, 4, 10, 20, 30);
  knobStyleTestExpectColour(ui, 1, 0, 0, 0, 0);
  knobStyleTestExpectColour(ui, 2, 4, 160, 160, 160);
  // Pointer: style 0 gives the default line (-200, x uiScale); style 16 with
  // a diameter of 40 a dot of 16^0.25 x 40 x 0.025 = 2, x 2.
  EXPECT_FLOAT_EQ(s->styles.pointerSize[1], -400.0f);
  EXPECT_FLOAT_EQ(s->styles.pointerSize[2], 4.0f);
  EXPECT_FLOAT_EQ(s->styles.pointerSize[3], 7.0f);
  // Border: knob 1 its own 2.5; the others the unset default, a thin outline.
  EXPECT_FLOAT_EQ(s->styles.borderWidth[2], 2.5f);
  EXPECT_LT(s->styles.borderWidth[1], -0.001f);
  EXPECT_GT(s->styles.borderWidth[1], -9999.0f);
  EXPECT_EQ(s->styles.innerStyle[1], 0);
  EXPECT_EQ(s->styles.innerStyle[2], 2);
  EXPECT_EQ(s->styles.innerStyle[3], 3);

  // A knob drawing a bitmap of option 1002 gets no outline.
  auto b = knobStyleTestFresh();
  b->styles.bitmapOption[1] = 1002;
  b->ui.values[kUiKnobBorder] = 30;
  applyLayoutDefaults(b->ui, kKnobStyleTestSystem, 30);
  resolveKnobStyles(b->styles, b->ui, 1.0f);
  EXPECT_FLOAT_EQ(b->styles.borderWidth[1], 0.0f);
}

TEST(KnobStyle, HostileScaleAndValues) {
  for (float scale : {0.0f, -1.0f, 1e30f, std::numeric_limits<float>::quiet_NaN()}) {
    auto s = knobStyleTestFresh();
    for (int k = 0; k < kKnobCount; ++k) {
      s->ui.values[kUiKnobOuterStyle + k] = INT16_MAX;
      s->ui.values[kUiKnobPlacement + 3 * k + 2] = INT16_MIN;
      s->styles.bitmapOption[k + 1] = k * 1000 - 60000;
    }
    s->styles.bitmapOption[0] = INT32_MIN;
    bool hasFile[kKnobStyleEntries] = {};
    bool load[kKnobStyleEntries] = {};
    resolveKnobBitmapChoices(s->styles, hasFile, load);
    applyLayoutDefaults(s->ui, kKnobStyleTestSystem, 30);
    resolveKnobStyles(s->styles, s->ui, scale);
    for (int i = 0; i < kKnobStyleEntries; ++i) {
      EXPECT_TRUE(std::isfinite(s->styles.pointerSize[i])) << i;
      EXPECT_TRUE(std::isfinite(s->styles.borderWidth[i])) << i;
    }
  }
}

}  // namespace
}  // namespace velostrin::test
