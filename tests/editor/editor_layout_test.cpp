/*
 * Exercises the editor's layout planner: planEditorLayout turns LayoutInputs and UiSettings into a
 * LayoutPlan of scale, window size, grid values and control rectangles, and planKnobGrid then
 * places each knob from that plan's grid. Text widths come from EstimatedTextMeasurer, so every
 * expected number follows from font sizes and counts alone. The tests trace the default grid at
 * several zooms and DPIs, fitting to the work area, a single column, last-row centring, UIMOD
 * placement, diameter clamping, the log's position, HIDEUI levels, build variants, the processing
 * view and extreme inputs.
 */
#include "editor/editor_layout.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "editor/knob_grid.h"

namespace velostrin::test {
namespace {

// UI settings with nothing set, as every load starts them.
std::unique_ptr<UiSettings> layoutTestSettings() {
  auto ui = std::make_unique<UiSettings>();
  for (int16_t& v : ui->values) v = kUiUnset;
  return ui;
}

// Each knob owns three consecutive entries from kUiKnobPlacement, x, y and diameter, each narrowed
// to int16_t.
void layoutTestPlaceKnob(UiSettings& ui, int k, int x, int y, int diameter) {
  ui.values[kUiKnobPlacement + 3 * k] = static_cast<int16_t>(x);
  ui.values[kUiKnobPlacement + 3 * k + 1] = static_cast<int16_t>(y);
  ui.values[kUiKnobPlacement + 3 * k + 2] = static_cast<int16_t>(diameter);
}

// Names and displayed values matter only for text measurement; every knob gets the same short
// display.
std::vector<KnobTexts> layoutTestTexts(int n) {
  std::vector<KnobTexts> texts(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    texts[static_cast<size_t>(k)].name = "Var " + std::to_string(k);
    texts[static_cast<size_t>(k)].display = "0.5";
  }
  return texts;
}

TEST(EditorLayoutPlan, TenVarsInFourColumnsAtEachZoomAndDpi) {
  // A default knob of 150 units makes cells of 240 x r = 180 units: four
  // columns in 800 units, rows of 4, 4 and a centred 2.
  auto ui = layoutTestSettings();
  ui->values[kUiDefaultDiameter] = 150;
  struct Case {
    int dpi;
    float zoom;
    float scale;
    int widthUnits;
    int columns;
    int widthPixels;
    int heightPixels;
  };
  // With the default font the scale is DPI / 96 times zoom, so 144 DPI at zoom 2 gives 3.0; pixel
  // sizes are units times that scale, 800 x 600 units at 1.5 being 1200 x 900.
  const Case cases[] = {
      {96, 1.0f, 1.0f, 800, 4, 800, 600},
      {96, 2.0f, 2.0f, 800, 4, 1600, 1200},
      {144, 1.0f, 1.5f, 800, 4, 1200, 900},
      // At 3 x the screen (1920 pixels) holds only 640 units: three columns.
      {144, 2.0f, 3.0f, 640, 3, 1920, 2346},
  };
  const EstimatedTextMeasurer measure;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dpi " << c.dpi << " zoom " << c.zoom);
    LayoutInputs in;
    in.windowDpi = c.dpi;
    in.zoom = c.zoom;
    in.vstVarCount = 10;
    const LayoutPlan plan = planEditorLayout(in, *ui, measure);
    EXPECT_FLOAT_EQ(plan.uiScale, c.scale);
    EXPECT_FLOAT_EQ(plan.grid.ratio, 0.75f);
    EXPECT_EQ(plan.grid.defaultDiameter, 150);
    EXPECT_EQ(plan.grid.fullCellWidth, 240);
    EXPECT_EQ(plan.grid.rowHeight, 150 + 27 + 5);
    EXPECT_EQ(plan.widthUnits, c.widthUnits);
    EXPECT_EQ(plan.grid.columns, c.columns);
    EXPECT_EQ(plan.widthPixels, c.widthPixels);
    // At scale 3 three columns put ten knobs in four rows: 54 + 4 x 182 = 782 units, or 2346
    // pixels.
    EXPECT_EQ(plan.heightPixels, c.heightPixels);
    EXPECT_EQ(plan.logPlacement, LogPlacement::kNone);
  }

  LayoutInputs in;
  in.vstVarCount = 10;
  const LayoutPlan plan = planEditorLayout(in, *ui, measure);
  // Three rows of 182 units at the bottom of a 600-unit window.
  EXPECT_EQ(plan.heightUnits, 600);
  EXPECT_EQ(plan.grid.knobAreaTop, 54);
  const auto knobs = planKnobGrid(plan.grid, *ui, plan.uiScale, layoutTestTexts(10), -1, "", measure);
  ASSERT_EQ(knobs.size(), 10u);
  // Gap (800 - 4 x 180) / 3 = 26.67: columns 206 units apart.
  const int xs[] = {0, 206, 412, 618, 0, 206, 412, 618, 220, 400};
  // The last pair is centred as two adjacent cells: (800 - 2 x 180) / 2 = 220, and 220 + 180 =
  // 400.
  const int ys[] = {54, 54, 54, 54, 236, 236, 236, 236, 418, 418};
  for (int k = 0; k < 10; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(knobs[static_cast<size_t>(k)].x, xs[k]);
    EXPECT_EQ(knobs[static_cast<size_t>(k)].y, ys[k]);
    EXPECT_FALSE(knobs[static_cast<size_t>(k)].compact);
    // A full knob sits centred in its cell below its name label.
    EXPECT_EQ(knobs[static_cast<size_t>(k)].knob.x, xs[k] + 90 - 75);
    EXPECT_EQ(knobs[static_cast<size_t>(k)].knob.y, ys[k] + 13);
  }
}

// A window that would be taller or wider than the work area is planned at
// the largest zoom, in steps of 10 % down to 50 %, at which it fits; below
// that it is cut to the work area. The setting itself is not changed.
TEST(EditorLayoutPlan, TheWindowFitsTheWorkAreaByASmallerZoom) {
  auto ui = layoutTestSettings();
  ui->values[kUiDefaultDiameter] = 150;
  const EstimatedTextMeasurer measure;
  struct Case {
    int dpi;
    float zoom;
    int vars;
    int debug;
    int areaWidth;
    int areaHeight;
    float expectedZoom;  // 0: the largest that fits, found below
    int screenWidth = 1920;
  };
  const Case cases[] = {
      {96, 1.0f, 10, 0, 1920, 1040, 1.0f},   // fits as it is
      {96, 2.0f, 10, 0, 1920, 1040, 0.0f},   // 1200 pixels high at 200 %
      {144, 2.0f, 10, 0, 1920, 1040, 0.0f},  // 2346 pixels high
      {96, 2.0f, 24, 1, 1920, 1040, 0.0f},   // 24 knobs and the log
      {96, 4.0f, 128, 1, 1920, 1040, 0.5f},  // too tall even at 50 %: cut
      {96, 1.0f, 10, 0, 300, 200, 0.5f},     // a tiny screen
      {96, 1.0f, 10, 0, 0, 0, 1.0f},         // work area unknown
      {96, 2.0f, 10, 0, -5, INT_MIN, 2.0f},  // nonsense work areas count as unknown
      {96, 2.0f, 10, 0, INT_MAX, INT_MAX, 2.0f},
      // Wider than the screen: the width is fitted the same way (800 units
      // at 200 % on a 1280-pixel screen, and on a 1024-pixel one).
      {96, 2.0f, 10, 0, 1280, 1000, 0.0f, 1280},
      {96, 1.5f, 4, 0, 1024, 1000, 0.0f, 1024},
      {96, 1.0f, 4, 0, 700, 1000, 0.0f, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dpi " << c.dpi << " zoom " << c.zoom << " vars " << c.vars << " area "
                                    << c.areaWidth << "x" << c.areaHeight);
    LayoutInputs in;
    in.windowDpi = c.dpi;
    in.zoom = c.zoom;
    in.vstVarCount = c.vars;
    in.debugLevel = c.debug;
    in.workAreaWidth = c.areaWidth;
    in.workAreaHeight = c.areaHeight;
    in.screenWidth = c.screenWidth;
    // With a known work area the plan must fit it in both directions.
    const LayoutPlan plan = planEditorLayout(in, *ui, measure);
    const bool known = c.areaWidth > 0 && c.areaHeight > 0;
    if (known) {
      EXPECT_LE(plan.widthPixels, c.areaWidth);
      EXPECT_LE(plan.heightPixels, c.areaHeight);
      // Nothing is cut at the right edge unless even 50 % is too wide.
      if (plan.zoom > 0.5f) {
        EXPECT_LE(plan.contentWidthPixels, c.areaWidth);
      }
    }
    // The scale always matches the zoom actually chosen, not the setting.
    EXPECT_EQ(plan.uiScale, layoutScale(in.fontHeight, c.dpi, plan.zoom));
    // Cases with a fixed expected zoom stop here; the rest prove the chosen zoom is the largest
    // that fits.
    if (c.expectedZoom > 0.0f) {
      EXPECT_FLOAT_EQ(plan.zoom, c.expectedZoom);
      continue;
    }
    // Smaller than the setting, and the next step up would not fit.
    EXPECT_LT(plan.zoom, c.zoom);
    EXPECT_GE(plan.zoom, 0.5f);
    // The next 10 % step is planned with an unknown work area so it is not shrunk again; it must
    // overflow the real area in width or height, or a larger zoom would have fitted.
    LayoutInputs larger = in;
    larger.zoom = plan.zoom + 0.1f;
    larger.workAreaWidth = larger.workAreaHeight = 0;
    const LayoutPlan above = planEditorLayout(larger, *ui, measure);
    EXPECT_TRUE(above.contentWidthPixels > c.areaWidth || above.heightPixels > c.areaHeight)
        << above.contentWidthPixels << "x" << above.heightPixels;
  }
}

TEST(EditorLayoutPlan, OneColumnCentresEveryKnobWithoutDividingByZero) {
  // A knob font three times the UI font makes one 480-unit column.
  auto ui = layoutTestSettings();
  LayoutInputs in;
  in.knobFontHeight = 48;
  in.vstVarCount = 3;
  const EstimatedTextMeasurer measure(48);
  const LayoutPlan plan = planEditorLayout(in, *ui, measure);
  EXPECT_EQ(plan.grid.columns, 1);
  // Rows of 143 units under the 54-unit top give 54 + 3 x 143 = 483.
  EXPECT_EQ(plan.grid.rowHeight, 30 + 108 + 5);
  EXPECT_EQ(plan.heightUnits, 483);
  const auto knobs = planKnobGrid(plan.grid, *ui, plan.uiScale, layoutTestTexts(3), -1, "", measure);
  for (int k = 0; k < 3; ++k) {
    // The single 480-unit column is centred in 800 units: (800 - 480) / 2 = 160.
    EXPECT_EQ(knobs[static_cast<size_t>(k)].x, 160);
    EXPECT_EQ(knobs[static_cast<size_t>(k)].y, 54 + 143 * k);
  }
}

TEST(EditorLayoutPlan, GridPlacesEveryLastRowAsItsRule) {
  struct Case {
    int knobs;
    int columns;
    std::vector<int> xs;
  };
  // Cells of 100 units in a 500-unit grid.
  const Case cases[] = {
      {5, 4, {0, 133, 266, 399, 200}},       // a lone last knob is centred
      {6, 4, {0, 133, 266, 399, 150, 250}},  // a last row of 2 is centred
      {4, 4, {0, 133, 266, 399}},
      {3, 1, {200, 200, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.knobs);
    // With four columns the spare 100 units split into three gaps of 33.3, so columns start at 0,
    // 133, 266 and 399; a lone last knob sits at (500 - 100) / 2 = 200 and a last pair at 150 and
    // 250.
    GridValues g;
    g.ratio = 1.0f;
    g.cellWidth = 100;
    g.columns = c.columns;
    g.gridKnobCount = c.knobs;
    g.gridWidth = 500;
    // remaining counts the knobs after k, so gridKnobX can tell when k is in the last row.
    int remaining = c.knobs;
    for (int k = 0; k < c.knobs; ++k) {
      --remaining;
      EXPECT_EQ(gridKnobX(g, k, remaining), c.xs[static_cast<size_t>(k)]) << k;
    }
  }
}

TEST(EditorLayoutPlan, KnobsPlacedByUimodLeaveTheGrid) {
  auto ui = layoutTestSettings();
  layoutTestPlaceKnob(*ui, 0, 500, 20, kUiUnset);
  // Knob 2 has only its x: it takes the row of the grid knob before it.
  layoutTestPlaceKnob(*ui, 2, 700, kUiUnset, kUiUnset);
  LayoutInputs in;
  in.vstVarCount = 4;
  const EstimatedTextMeasurer measure;
  const LayoutPlan plan = planEditorLayout(in, *ui, measure);
  // Knob 0 has x and y, knob 2 only x; both leave the grid, so only knobs 1 and 3 are counted in
  // it.
  EXPECT_EQ(plan.grid.gridKnobCount, 2);
  const auto knobs = planKnobGrid(plan.grid, *ui, plan.uiScale, layoutTestTexts(4), -1, "", measure);
  EXPECT_EQ(knobs[0].x, 500);
  EXPECT_EQ(knobs[0].y, 20);
  EXPECT_EQ(knobs[2].x, 700);
  EXPECT_EQ(knobs[2].y, knobs[1].y);
  // Grid knobs 1 and 3 fill the first row from the knob-area top, in different columns.
  EXPECT_EQ(knobs[1].y, plan.grid.knobAreaTop);
  EXPECT_EQ(knobs[3].y, plan.grid.knobAreaTop);
  EXPECT_NE(knobs[1].x, knobs[3].x);
}

TEST(EditorLayoutPlan, KnobDiametersAreClamped) {
  struct Case {
    int16_t diameter;
    float zoom;
    int expected;
    bool compact;
  };
  // A positive diameter is clamped to at most 200 and at least 30 divided by the zoom, so 40 stays
  // 40 at zoom 1 but becomes 60 at zoom 0.5. A negative one gives its magnitude, clamped the same
  // way, as a compact knob without a name label; kUiUnset falls back to the default 30.
  const Case cases[] = {
      {250, 1.0f, 200, false}, {40, 1.0f, 40, false},   {40, 0.5f, 60, false},
      {-40, 0.5f, 60, true},   {-999, 1.0f, 200, true}, {kUiUnset, 1.0f, 30, false},
  };
  const EstimatedTextMeasurer measure;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.diameter << " at zoom " << c.zoom);
    auto ui = layoutTestSettings();
    layoutTestPlaceKnob(*ui, 0, 10, 10, c.diameter);
    LayoutInputs in;
    in.zoom = c.zoom;
    in.vstVarCount = 1;
    const LayoutPlan plan = planEditorLayout(in, *ui, measure);
    const auto knobs = planKnobGrid(plan.grid, *ui, plan.uiScale, layoutTestTexts(1), -1, "", measure);
    EXPECT_EQ(knobs[0].diameter, c.expected);
    EXPECT_EQ(knobs[0].compact, c.compact);
    EXPECT_EQ(knobs[0].nameLabel.present, !c.compact);
  }
  // The default diameter by UIMOD 0 and KNOB 0.
  struct DefaultCase {
    int16_t raw;
    int expected;
    bool compact;
  };
  // UIMOD 0 follows the same rule: unset or too small gives 30, 500 gives 200, and -60 gives a
  // compact 60.
  const DefaultCase defaults[] = {{kUiUnset, 30, false}, {-60, 60, true}, {500, 200, false}, {10, 30, false}};
  for (const DefaultCase& c : defaults) {
    auto ui = layoutTestSettings();
    ui->values[kUiDefaultDiameter] = c.raw;
    bool compact = false;
    EXPECT_EQ(defaultKnobDiameter(*ui, 1.0f, &compact), c.expected) << c.raw;
    EXPECT_EQ(compact, c.compact) << c.raw;
  }
}

TEST(EditorLayoutPlan, KnobBufferFitsTheLargestKnobSupersampled) {
  auto ui = layoutTestSettings();
  ui->values[kUiAntialiasing] = 4;
  layoutTestPlaceKnob(*ui, 1, 0, 0, 60);
  LayoutInputs in;
  in.vstVarCount = 2;
  const LayoutPlan plan = planEditorLayout(in, *ui, EstimatedTextMeasurer());
  // The edge is the largest diameter times the antialiasing factor: the placed 60-unit knob beats
  // the default 30, and 60 x 4 = 240.
  EXPECT_EQ(plan.knobBufferEdge, 240);
  EXPECT_EQ(plan.antialias, 4);
}

TEST(EditorLayoutPlan, LogPlacement) {
  auto ui = layoutTestSettings();
  const EstimatedTextMeasurer measure;
  {
    // DEBUG 1 with a log size of 50: the knobs use the left half, the log the
    // right half from y 67.
    LayoutInputs in;
    in.debugLevel = 1;
    in.logSize = 50;
    in.vstVarCount = 4;
    const LayoutPlan plan = planEditorLayout(in, *ui, measure);
    EXPECT_EQ(plan.logPlacement, LogPlacement::kRight);
    // The grid narrows to the left 400 units and so to three columns.
    EXPECT_EQ(plan.grid.gridWidth, 400);
    EXPECT_EQ(plan.grid.columns, 3);
    EXPECT_EQ(plan.logWindow.x, 400);
    EXPECT_EQ(plan.logWindow.y, 67);
    EXPECT_EQ(plan.logWindow.width, 400);
    EXPECT_EQ(plan.logWindow.height, plan.heightUnits - 67);
    EXPECT_EQ(plan.logCaption.x, 425);
    EXPECT_EQ(plan.logClearButton.y, 47);
  }
  struct Case {
    int screenHeight;
    int logSize;
    LogPlacement placement;
    int size;
    int height;
  };
  // At the bottom the log adds its size to a height of 180: 380 for 200, and 450 for a size shrunk
  // to 270 on a 500-pixel screen. A 300-pixel screen leaves too little, so the log moves right at
  // size 50 and the height stays 180.
  const Case cases[] = {
      {1080, 200, LogPlacement::kBottom, 200, 380},
      {500, 300, LogPlacement::kBottom, 270, 450},  // shrinks to the screen
      {300, 400, LogPlacement::kRight, 50, 180},    // too little left: to the right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screenHeight);
    LayoutInputs in;
    in.debugLevel = 1;
    in.logSize = c.logSize;
    in.screenHeight = c.screenHeight;
    const LayoutPlan plan = planEditorLayout(in, *ui, measure);
    EXPECT_EQ(plan.logPlacement, c.placement);
    EXPECT_EQ(plan.logSize, c.size);
    EXPECT_EQ(plan.heightUnits, c.height);
  }
  LayoutInputs in;
  in.debugLevel = 1;
  // With no size or screen height set, DEBUG 1 puts a 200-unit log at the bottom; its window
  // starts 14 units into that area, at 380 - 200 + 14 = 194, and fills the 186 units below.
  const LayoutPlan bottom = planEditorLayout(in, *ui, measure);
  EXPECT_EQ(bottom.logWindow.x, 0);
  EXPECT_EQ(bottom.logWindow.y, 380 - 200 + 14);
  EXPECT_EQ(bottom.logWindow.width, 800);
  EXPECT_EQ(bottom.logWindow.height, 186);
}

TEST(EditorLayoutPlan, HideUiLevelsAndTheirStatusLabels) {
  struct LevelCase {
    int setting;
    int debug;
    int programNames;
    int level;
  };
  // Settings above 10 give 10, negatives 0, and 5 passes through. Settings 7 and 9 depend on DEBUG
  // and the program-name count: at DEBUG 0 two names give 10 and one gives 4, at DEBUG 1 one name
  // gives 6 and none 8, and DEBUG 2 gives 0 for 7.
  const LevelCase levels[] = {
      {7, 0, 2, 10}, {7, 0, 1, 4},  {7, 1, 1, 6},   {7, 1, 0, 8},   {7, 2, 5, 0}, {9, 0, 2, 10},
      {9, 3, 1, 4},  {-3, 0, 0, 0}, {12, 0, 0, 10}, {50, 0, 0, 10}, {5, 0, 0, 5},
  };
  for (const LevelCase& c : levels) {
    EXPECT_EQ(hideUiLevel(c.setting, c.debug, c.programNames), c.level) << c.setting << " " << c.debug;
  }
  auto ui = layoutTestSettings();
  LayoutInputs in;
  in.hideUiSetting = 12;
  const LayoutPlan ten = planEditorLayout(in, *ui, EstimatedTextMeasurer());
  // The clamped level is also the plan's setting: 12 becomes 10.
  EXPECT_EQ(ten.hideUiLevel, 10);
  EXPECT_EQ(ten.hideUiSetting, 10);
  EXPECT_TRUE(ten.programTable.present);
  EXPECT_EQ(ten.heightUnits, 373 + 0);
  EXPECT_FALSE(ten.polyLabel.present);

  in.hideUiSetting = 0;
  const LayoutPlan zero = planEditorLayout(in, *ui, EstimatedTextMeasurer());
  // At level 0 six status labels stack 19 units apart from y 27, and the poly label is 160 - 12 -
  // 70 = 78 units wide.
  const int y0 = 27;
  EXPECT_EQ(zero.statusY0, y0);
  EXPECT_EQ(zero.polyLabel.y, y0);
  EXPECT_EQ(zero.polyLabel.width, 160 - 12 - 70);
  EXPECT_EQ(zero.programNameLabel.y, y0 + 19);
  EXPECT_EQ(zero.tempoLabel.y, y0 + 38);
  EXPECT_EQ(zero.timeSignatureLabel.y, y0 + 57);
  EXPECT_EQ(zero.bankLabel.y, y0 + 76);
  EXPECT_EQ(zero.programLabel.y, y0 + 95);
  EXPECT_EQ(zero.fileLabel.x, 170);
  EXPECT_EQ(zero.fileLabelText, "File: (none)");

  in.hideUiSetting = 6;
  const LayoutPlan six = planEditorLayout(in, *ui, EstimatedTextMeasurer());
  // Level 6 moves the program name into the first status line and drops the tempo label; the file
  // label stays at x 170.
  EXPECT_EQ(six.programNameLabel.y, y0);
  EXPECT_EQ(six.polyLabel.y, y0 + 19);
  EXPECT_FALSE(six.tempoLabel.present);
  EXPECT_EQ(six.fileLabel.x, 170);
}

TEST(EditorLayoutPlan, ToolbarAndCombosByBuild) {
  auto ui = layoutTestSettings();
  ui->values[kUiComboPlacement] = 300;  // UIMOD 700: only the x of the temperament box
  LayoutInputs in;
  in.keyswitchCount = 2;
  in.instrumentPath = "C:\\Instruments\\piano.txt";
  const LayoutPlan plan = planEditorLayout(in, *ui, EstimatedTextMeasurer());
  EXPECT_EQ(plan.temperamentCombo.x, 300);
  // Only x is set, so y falls back to 0 and the width to 200.
  EXPECT_EQ(plan.temperamentCombo.y, 0);
  EXPECT_EQ(plan.temperamentCombo.width, 200);
  EXPECT_EQ(plan.temperamentLabel.x, 94);
  // The second keyswitch combo sits at 23 + 45 with its label 4 units lower; a count of 2 leaves
  // index 2 absent.
  EXPECT_EQ(plan.keyswitchCombo[1].y, 23 + 45);
  EXPECT_EQ(plan.keyswitchLabel[1].y, 23 + 49);
  EXPECT_FALSE(plan.keyswitchCombo[2].present);
  EXPECT_TRUE(plan.browseButton.present);
  EXPECT_EQ(plan.versionLabel.x, 631);
  EXPECT_EQ(plan.fileLabelText, "File: C:\\Instruments\\piano.txt");

  // A re-branded effect: no temperament controls, the name in its own font.
  in.branded = true;
  // A branded build of kind 1 hides the temperament box and browse button but keeps the zoom
  // button, and the file label shows the program name instead of the path.
  in.buildKind = 1;
  in.programName = "Warm Pad";
  const LayoutPlan branded = planEditorLayout(in, *ui, EstimatedTextMeasurer());
  EXPECT_FALSE(branded.temperamentCombo.present);
  EXPECT_FALSE(branded.browseButton.present);
  EXPECT_TRUE(branded.zoomButton.present);
  EXPECT_EQ(branded.versionLabel.x, 111);
  EXPECT_TRUE(branded.fileLabelShowsName);
  EXPECT_EQ(branded.fileLabelText, "Warm Pad");
  // 8 characters at 0.58 x 32 units (twice the font size in a branded build).
  const int tw = static_cast<int>(8 * 0.58 * 32);
  EXPECT_EQ(branded.fileLabel.width, tw);
  // The name is centred: int(8 x 0.58 x 32) = 148, and (800 - 148) / 2 = 326.
  EXPECT_EQ(branded.fileLabel.x, (800 - tw) / 2);
  EXPECT_EQ(branded.fileLabel.y, 18);
  EXPECT_EQ(branded.fileNameFontPixels, 32);
}

TEST(EditorLayoutPlan, ProcessingViewFillsTheWindow) {
  auto ui = layoutTestSettings();
  LayoutInputs in;
  in.processingView = true;
  in.interfaceHeight = 400;
  in.vstVarCount = 10;
  const LayoutPlan plan = planEditorLayout(in, *ui, EstimatedTextMeasurer());
  // The processing button sits 105 units from the right edge; the log takes 780 x 366 of an
  // interface 400 high, and the zoom button is hidden.
  EXPECT_EQ(plan.processingButton.x, 800 - 105);
  EXPECT_EQ(plan.processingLog.width, 780);
  EXPECT_EQ(plan.processingLog.height, 366);
  EXPECT_FALSE(plan.zoomButton.present);
}

TEST(EditorLayoutPlan, HostileInputsGiveFiniteScalesAndNoOverflow) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    int fontHeight;
    int knobFontHeight;
    int dpi;
    float zoom;
    int screenWidth;
    int screenHeight;
    int interfaceWidth;
    int logSize;
    int logBorder;
    int debug;
    int vars;
  };
  // Zero, negative, NaN and infinite fonts, DPI and zoom, and INT_MIN or INT_MAX sizes must still
  // give a finite positive scale and ratio, at least one column and diameters of at least 1.
  const Case cases[] = {
      {0, 0, 96, 1.0f, 1920, 1080, 800, 200, 0, 1, 10},  // SETFONT 0
      {0, 12, 0, nan, 1920, 1080, 800, 50, 0, 1, 128},
      {16, 0, -5, inf, 0, 0, 0, 0, 0, 2, 10},
      {INT_MIN, INT_MAX, INT_MAX, -inf, -1, -1, INT_MIN, INT_MIN, INT_MIN, 1, -5},
      {48, -48, 96, 1e30f, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, 1, 1000},
      {16, 12, 96, 0.0f, 1, 1, 1, 1, 60, 4, 128},
      {16, 12, 96, -1.0f, 1920, 1080, 800, 20, 60, 1, 128},
  };
  auto ui = layoutTestSettings();
  ui->values[kUiDefaultDiameter] = -1;
  // Every seventh knob gets an unset x, y equal to k and a diameter near INT16_MIN, mixing partial
  // placements with extreme negative sizes.
  for (int k = 0; k < 128; k += 7) layoutTestPlaceKnob(*ui, k, kUiUnset, k, INT16_MIN + k);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fontHeight << " " << c.dpi << " " << c.zoom);
    LayoutInputs in;
    in.fontHeight = c.fontHeight;
    in.knobFontHeight = c.knobFontHeight;
    in.windowDpi = c.dpi;
    in.zoom = c.zoom;
    in.screenWidth = c.screenWidth;
    in.screenHeight = c.screenHeight;
    in.interfaceWidth = c.interfaceWidth;
    in.interfaceHeight = c.interfaceWidth;
    in.logSize = c.logSize;
    in.logBorder = c.logBorder;
    in.debugLevel = c.debug;
    in.vstVarCount = c.vars;
    in.keyswitchCount = c.vars;
    const EstimatedTextMeasurer measure(c.knobFontHeight);
    const LayoutPlan plan = planEditorLayout(in, *ui, measure);
    EXPECT_TRUE(std::isfinite(plan.uiScale) && plan.uiScale > 0.0f);
    EXPECT_TRUE(std::isfinite(plan.grid.ratio) && plan.grid.ratio > 0.0f);
    EXPECT_GE(plan.grid.columns, 1);
    EXPECT_GE(plan.grid.defaultDiameter, 1);
    // planKnobGrid is asked for the variable count clamped to 0..128 and must return exactly that
    // many placements.
    const int count = c.vars < 0 ? 0 : (c.vars > 128 ? 128 : c.vars);
    const auto knobs =
        planKnobGrid(plan.grid, *ui, plan.uiScale, layoutTestTexts(count), 0, "tape.tap", measure);
    EXPECT_EQ(knobs.size(), static_cast<size_t>(count));
    for (const KnobPlacement& k : knobs) EXPECT_GE(k.diameter, 1);
  }
  // Unit-to-pixel results beyond int or from NaN come back as INT_MIN; pixel-to-unit conversion
  // with a zero or NaN scale returns the pixels unchanged, while 300 / 1.5 = 200.
  EXPECT_EQ(unitsToPixels(1e12, 1.0f), INT_MIN);
  EXPECT_EQ(unitsToPixels(std::nan(""), 1.0f), INT_MIN);
  EXPECT_EQ(pixelsToUnits(300, 0.0f), 300);
  EXPECT_EQ(pixelsToUnits(300, nan), 300);
  EXPECT_EQ(pixelsToUnits(300, 1.5f), 200);
  // INT_MIN gives 200 and a zero diameter at zoom 0 gives 30.
  EXPECT_EQ(clampKnobDiameter(INT_MIN, 1.0f), 200);
  EXPECT_EQ(clampKnobDiameter(0, 0.0f), 30);
}

TEST(EditorLayoutTexts, CaptionsAndTooltips) {
  // Captions show the zoom as a whole percent; a NaN zoom reads as 100 %.
  EXPECT_EQ(zoomCaption(1.2f), "Zoom 120%");
  EXPECT_EQ(zoomTooltip(0.7f), "Zoom 70%. Click or use mouse wheel to change.");
  EXPECT_EQ(versionTooltip(3), "DEBUG = 3. Use mouse wheel to change.");
  EXPECT_EQ(versionTooltip(0).rfind("DEBUG = 0. Use mouse wheel to change. ", 0), 0u);
  EXPECT_EQ(hideUiTooltip(7), "HIDEUI = 7. Use mouse wheel to change.");
  EXPECT_EQ(logCaptionText(2), "<=== CLICK HERE TO CLEAR. DEBUG LEVEL = 2");
  // "?", "." and an empty path all read as no file.
  EXPECT_EQ(fileLabelText("?"), "File: (none)");
  EXPECT_EQ(fileLabelText("."), "File: (none)");
  EXPECT_EQ(fileLabelText(""), "File: (none)");
  EXPECT_EQ(zoomCaption(std::numeric_limits<float>::quiet_NaN()), "Zoom 100%");
}

}  // namespace
}  // namespace velostrin::test
