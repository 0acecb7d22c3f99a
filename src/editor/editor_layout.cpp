/*
 * Plans the editor window in layout units, which the UI scale turns into pixels. planAtZoom clamps
 * the inputs, derives the UI and knob scales from font height, DPI and zoom, and picks the hiding
 * level and knob cell size. It then sizes the knob grid and log window, which can only grow the
 * window's height, and places the labels, controls and log as rects. planEditorLayout reruns it a
 * tenth of zoom lower at a time until the pixel size fits the work area or the zoom reaches 0.5.
 */
#include "editor/editor_layout.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/text_format.h"

namespace velostrin {

namespace {

constexpr int kLevelMaxSetting = 10;

int16_t uiValue(const UiSettings& ui, int entry) {
  return entry >= 0 && entry < kUiSettingCount ? ui.values[entry] : kUiUnset;
}

// A UiSettings value, or the fallback when it is unset (negative).
int valueOr(const UiSettings& ui, int entry, int fallback) {
  const int v = uiValue(ui, entry);
  return v >= 0 ? v : fallback;
}

// Truncation toward zero of a value that may lie outside the int range.
int truncInt(double v) {
  // NaN fails both tests; it and any value whose truncation would leave the int range give
  // INT_MIN. The bounds lie one past each end, so INT_MAX + 0.9 still truncates to INT_MAX.
  if (!(v > static_cast<double>(INT_MIN) - 1.0 && v < static_cast<double>(INT_MAX) + 1.0)) return INT_MIN;
  return static_cast<int>(v);
}

UnitRect rectAt(int x, int y, int width, int height) { return UnitRect{x, y, width, height, true}; }

// The columns, rows and heights of the window-size steps 4 and 5.
struct GridFit {
  int columns;
  int rows;
  int knobAreaHeight;
};

GridFit fitGrid(const LayoutPlan& plan, LogPlacement placement, int v, int gridKnobs) {
  const GridValues& g = plan.grid;
  double q;
  if (placement == LogPlacement::kRight) {
    // With the log at the right, v is the grid's percent of the width: w 800, v 50, cell 160 and
    // ratio 1 give 50 × 800 / 16000 = 2.5 columns.
    const double span = std::max(1.0, static_cast<double>(g.cellWidth) * 100.0 * g.ratio);
    q = static_cast<double>(v) * plan.widthUnits / span;
  } else {
    const int column = std::max(1, truncInt(g.cellWidth * static_cast<double>(g.ratio)));
    // Integer division of the window width by the cell width scaled by the ratio, at least 1: 800
    // / 160 gives 5.
    q = plan.widthUnits / column;
  }
  GridFit fit;
  // There is at least one column, so the row count never divides by zero. 12 knobs in 5 columns
  // make 3 rows; no knobs make 0 rows and a knob area of 0.
  fit.columns = std::max(1, truncInt(std::clamp(q, -1.0, 1e6)));
  fit.rows = (gridKnobs + fit.columns - 1) / fit.columns;
  fit.knobAreaHeight = fit.rows * g.rowHeight;
  return fit;
}

}  // namespace

double EstimatedTextMeasurer::widthUnits(EditorFont font, std::string_view utf8) const {
  // Counts bytes, not characters, so multi-byte UTF-8 text is estimated wider; "Poly" in the UI
  // font gives 32 units.
  const double bytes = static_cast<double>(utf8.size());
  switch (font) {
    case EditorFont::kUi:
      return 8.0 * bytes;
    case EditorFont::kKnob:
      return 0.6 * knobFontHeight_ * bytes;
    case EditorFont::kFileName:
      return 0.58 * 16.0 * bytes;
  }
  return 0.0;
}

int hideUiLevel(int setting, int debugLevel, int programNameCount) {
  if (setting < 0) return 0;
  if (setting > kLevelMaxSetting) return kLevelMaxSetting;
  // HIDEUI 7 depends on DEBUG. At 0 it acts like 9. At 1 it gives 6 with any program name and 8
  // without. Above 1 it gives level 0.
  if (setting == 7) {
    if (debugLevel <= 0) return programNameCount > 1 ? 10 : 4;
    if (debugLevel == 1) return programNameCount >= 1 ? 6 : 8;
    return 0;
  }
  // 9 gives the program-table level 10 only when more than one program name exists, and 4
  // otherwise.
  if (setting == 9) return programNameCount > 1 ? 10 : 4;
  return setting;
}

int baseHeightForLevel(int level) {
  switch (level) {
    case 0:
      return 150;
    case 1:
      return 110;
    case 2:
      return 91;
    case 3:
    case 6:
      return 72;
    case 10:
      return 373;
    default:
      return 53;
  }
}

float layoutScale(int fontHeight, int windowDpi, float zoom) {
  if (!std::isfinite(zoom) || zoom <= 0.0f) zoom = 1.0f;
  zoom = std::clamp(zoom, 0.5f, 4.0f);
  if (windowDpi <= 0) windowDpi = 96;
  // 0.010416667 is about 1/96 and 0.0625 is 1/16. At 96 DPI, zoom 1 and a font size of 16 the
  // scale is 1; at 144 DPI it is 1.5.
  const double s0 = windowDpi * 0.010416667 * zoom;
  return static_cast<float>(layoutFontSize(fontHeight) * s0 * 0.0625);
}

int unitsToPixels(double units, float scale) { return truncInt(units * scale); }

int pixelsToUnits(int pixels, float scale) {
  if (!(scale > 0.0f) || !std::isfinite(scale)) scale = 1.0f;
  return truncInt(pixels / static_cast<double>(scale));
}

int antialiasFactor(const UiSettings& ui) {
  const int k = ui.values[kUiAntialiasing];
  return k < 1 ? 1 : (k > 4 ? 4 : k);
}

int clampKnobDiameter(int diameter, float scale) {
  if (!(scale > 0.0f) || !std::isfinite(scale)) scale = 1.0f;
  // A negative diameter counts by its size (long long, so INT_MIN negates safely) and is capped at
  // 200. It is then raised to span at least 30 pixels: 40 at scale 0.5 becomes 60.
  long long d = diameter < 0 ? -static_cast<long long>(diameter) : diameter;
  if (d > 200) d = 200;
  if (d * static_cast<double>(scale) < 30.0) d = truncInt(30.0 / scale);
  return static_cast<int>(d);
}

int defaultKnobDiameter(const UiSettings& ui, float scale, bool* compact) {
  const int raw = ui.values[kUiDefaultDiameter];
  bool isCompact = false;
  int d;
  // A value below -1000 gives 30; -1000 to -1 mean a compact knob of that size, so -50 is a
  // compact 50.
  if (raw < -1000) {
    d = 30;
  } else if (raw < 0) {
    isCompact = true;
    d = -raw;
  } else {
    d = raw;
  }
  if (compact) *compact = isCompact;
  return clampKnobDiameter(d, scale);
}

bool noInstrumentPath(std::string_view path) { return path.empty() || path == "?" || path == "."; }

std::string fileLabelText(std::string_view path) {
  if (noInstrumentPath(path)) return "File: (none)";
  return "File: " + std::string(path);
}

std::string zoomCaption(float zoom) {
  const float p = zoom * 100.0f + 0.5f;
  return formatString("Zoom %d%%", (p > -2.0e9f && p < 2.0e9f) ? static_cast<int>(p) : 100);
}

std::string zoomTooltip(float zoom) {
  const float p = zoom * 100.0f + 0.5f;
  return formatString("Zoom %d%%. Click or use mouse wheel to change.",
                      (p > -2.0e9f && p < 2.0e9f) ? static_cast<int>(p) : 100);
}

std::string versionTooltip(int debugLevel) {
  if (debugLevel == 0) {
    return "DEBUG = 0. Use mouse wheel to change. At level 1 or more the log window also shows the banner "
           "with "
           "its notice line.";
  }
  return formatString("DEBUG = %d. Use mouse wheel to change.", debugLevel);
}

std::string hideUiTooltip(int hideUiSetting) {
  return formatString("HIDEUI = %d. Use mouse wheel to change.", hideUiSetting);
}

std::string logCaptionText(int debugLevel) {
  return formatString("<=== CLICK HERE TO CLEAR. DEBUG LEVEL = %d", debugLevel);
}

namespace {

// Inputs brought into the ranges their sources give them, so that no sum
// below can leave the int range.
LayoutInputs clampedInputs(const LayoutInputs& given) {
  LayoutInputs in = given;
  in.fontHeight = std::clamp(in.fontHeight, -1000, 1000);
  in.knobFontHeight = std::clamp(in.knobFontHeight, -1000, 1000);
  in.windowDpi = std::min(in.windowDpi, 9600);
  in.screenWidth = std::clamp(in.screenWidth, 0, 1 << 20);
  in.screenHeight = std::clamp(in.screenHeight, 0, 1 << 20);
  in.interfaceWidth = std::clamp(in.interfaceWidth, -(1 << 20), 1 << 20);
  in.interfaceHeight = std::clamp(in.interfaceHeight, -(1 << 20), 1 << 20);
  in.logSize = std::clamp(in.logSize, 0, 12000);
  in.logBorder = std::clamp(in.logBorder, 0, 60);
  return in;
}

// Scales, hiding level and the knob grid's cell size.
void planScalesAndCells(const LayoutInputs& in, const UiSettings& ui, LayoutPlan& plan) {
  plan.windowDpi = in.windowDpi > 0 ? in.windowDpi : 96;
  plan.uiScale = layoutScale(in.fontHeight, plan.windowDpi, in.zoom);
  plan.knobScale = layoutScale(in.knobFontHeight, plan.windowDpi, in.zoom);
  // The knob font's scale over the UI font's; knob cell sizes, kept in UI units, are divided or
  // multiplied by it.
  const float r = plan.knobScale / plan.uiScale;
  plan.hideUiSetting = in.hideUiSetting > kLevelMaxSetting ? kLevelMaxSetting : in.hideUiSetting;
  plan.hideUiLevel = hideUiLevel(in.hideUiSetting, in.debugLevel, in.programNameCount);
  plan.antialias = antialiasFactor(ui);

  GridValues& g = plan.grid;
  g.ratio = r;
  g.defaultDiameter = defaultKnobDiameter(ui, plan.uiScale, &g.compactDefault);
  const int d0 = g.defaultDiameter;
  g.fullCellWidth = 160;
  // The 160-unit cell widens to fit 1.2 diameters: d0 150 with r 1 gives 180.
  if (truncInt(1.2 * d0) > 160.0 * r) g.fullCellWidth = truncInt(1.2 * d0 / r);
  g.cellWidth = g.compactDefault ? truncInt((d0 + 5) / static_cast<double>(r)) : g.fullCellWidth;
  // A full row adds 36 × r units under the knob, plus 5: d0 60 with r 1 gives 101. Compact rows
  // add only the 5.
  g.rowHeight = g.compactDefault ? d0 + 5 : d0 + truncInt(36.0 * r) + 5;
}

// Places the knob grid and the log window (right of the grid or below it)
// in a window `w` units wide; returns the window's height grown from `h` to
// hold them.
int planKnobGridAndLog(const LayoutInputs& in, const UiSettings& ui, int varCount, int w, int h,
                       LayoutPlan& plan) {
  GridValues& g = plan.grid;
  int gridKnobs = 0;
  for (int k = 0; k < varCount; ++k) {
    // Each VAR has three entries. A VAR joins the grid only when its first two are both unset; the
    // third is its diameter.
    if (ui.values[kUiKnobPlacement + 3 * k] < 0 && ui.values[kUiKnobPlacement + 3 * k + 1] < 0) ++gridKnobs;
  }
  g.gridKnobCount = gridKnobs;
  int v = in.logSize;
  const int border = in.logBorder;
  LogPlacement placement = LogPlacement::kNone;
  // The log shows only from DEBUG 1. A size up to 80 is the grid's percent of the width, with the
  // log to its right; above 80 it is the log's height in units at the bottom.
  if (in.debugLevel >= 1) placement = v <= 80 ? LogPlacement::kRight : LogPlacement::kBottom;
  const int keyswitchRows = std::clamp(in.keyswitchCount, 0, 8);
  const int level = plan.hideUiLevel;
  const auto place = [&]() {
    const GridFit fit = fitGrid(plan, placement, v, gridKnobs);
    g.columns = fit.columns;
    const int content = std::max(baseHeightForLevel(level) + fit.knobAreaHeight,
                                 23 * keyswitchRows + fit.knobAreaHeight + 54);
    h = std::max(h, content);
    return fit.knobAreaHeight;
  };
  int f = place();
  if (placement == LogPlacement::kBottom) {
    // long long keeps h + v from overflowing. A bottom log that runs past the screen is cut to the
    // room left. Under 2 × border + 81 units, it moves to the right at 50 % and the grid is fitted
    // again.
    if (static_cast<long long>(plan.maxHeightUnits) < static_cast<long long>(h) + v) {
      v = plan.maxHeightUnits - h;
      if (v < 2 * border + 81) {
        placement = LogPlacement::kRight;
        v = 50;
        f = place();
      }
    }
  }
  // The knob area sits at the bottom of the content, above any bottom log added next.
  g.knobAreaTop = h - f;
  if (placement == LogPlacement::kBottom) h += v;
  // With the log at the right the grid gets v percent of the width: w 800 and v 50 give 400.
  g.gridWidth = placement == LogPlacement::kRight ? static_cast<int>(static_cast<long long>(w) * v / 100) : w;
  plan.logPlacement = placement;
  plan.logSize = placement == LogPlacement::kNone ? 0 : v;
  return h;
}

// Knob supersampling buffer: the largest diameter in use.
int largestKnobBufferEdge(const UiSettings& ui, int varCount, const LayoutPlan& plan) {
  const float scale = plan.uiScale;
  // Starts from the default diameter. A VAR's diameter entry counts when it is -999 or more,
  // clamped like the default.
  int largest = plan.grid.defaultDiameter;
  for (int k = 0; k < varCount; ++k) {
    const int raw = ui.values[kUiKnobPlacement + 3 * k + 2];
    if (raw >= -999) largest = std::max(largest, clampKnobDiameter(raw, scale));
  }
  // In pixels, rounded: factor 4, diameter 60 and scale 1.5 give 360.
  return truncInt(plan.antialias * static_cast<double>(largest) * scale + 0.5);
}

// The status labels the hiding level shows, a row each.
void planStatusLabels(const LayoutInputs& in, LayoutPlan& plan) {
  const int y0 = truncInt(5.0 / plan.uiScale + 22.0);
  plan.statusY0 = y0;
  // 160 units, less 12 without POST and 70 at DEBUG 0, plus 210 from DEBUG 2 and 80 with the
  // sequencer VAR. DEBUG 0 without POST gives 78.
  int poly = 160;
  if (!in.postRunning) poly -= 12;
  if (in.debugLevel == 0) poly -= 70;
  if (in.debugLevel >= 2) poly += 210;
  if (in.debugLevel > 0 && in.sequencerVarExists) poly += 80;
  plan.polyWidth = poly;
  // While a load is busy no status label is placed, but statusY0 and polyWidth are already set for
  // the file label.
  if (in.busyState >= 1) return;
  const auto row = [&](int n) { return y0 + 19 * n; };
  // Levels 0 to 3 fall through, each dropping rows: 0 shows all six labels, 3 only the poly and
  // program-name rows. Rows are 19 units apart.
  switch (plan.hideUiLevel) {
    case 0:
      plan.bankLabel = rectAt(0, row(4), 110, 18);
      plan.programLabel = rectAt(0, row(5), 110, 18);
      [[fallthrough]];
    case 1:
      plan.timeSignatureLabel = rectAt(0, row(3), 90, 18);
      [[fallthrough]];
    case 2:
      plan.tempoLabel = rectAt(0, row(2), 100, 18);
      [[fallthrough]];
    case 3:
      plan.polyLabel = rectAt(0, row(0), poly, 18);
      plan.programNameLabel = rectAt(0, row(1), 165, 18);
      break;
    case 5:
      plan.programNameLabel = rectAt(0, row(0), 165, 18);
      break;
    case 6:
      plan.programNameLabel = rectAt(0, row(0), 165, 18);
      plan.polyLabel = rectAt(0, row(1), poly, 18);
      break;
    case 8:
      plan.polyLabel = rectAt(0, row(0), poly, 18);
      break;
    default:
      break;
  }
}

// The instrument-file label: the file's path beside the status labels, or
// the instrument's name where the instrument places it or the build is
// branded.
void planFileLabel(const LayoutInputs& in, const UiSettings& ui, const TextMeasurer& measure,
                   LayoutPlan& plan) {
  const float scale = plan.uiScale;
  const int level = plan.hideUiLevel;
  const int poly = plan.polyWidth;
  int fileX = 0;
  if (in.busyState < 1) {
    // The path starts right of the labels the level shows: at 170 or poly + 2, whichever is more.
    if (level <= 3) {
      fileX = std::max(poly + 2, 170);
    } else if (level == 5 || level == 6) {
      fileX = 170;
    } else if (level == 8) {
      fileX = poly + 2;
    }
  }
  // The instrument name gets its own place only when both its x and y are set.
  const bool nameUnset = ui.values[kUiFileNameText] < 0 || ui.values[kUiFileNameText + 1] < 0;
  const int fontSize = layoutFontSize(in.fontHeight);
  // A busy load gives an empty label; an unbranded build with no name place shows the path.
  if (in.busyState >= 1 || (!in.branded && nameUnset)) {
    plan.fileLabel = rectAt(fileX, plan.statusY0, in.interfaceWidth, 18);
    plan.fileLabelText = in.busyState >= 1 ? std::string() : fileLabelText(in.instrumentPath);
    return;
  }
  plan.fileLabelShowsName = true;
  const int size = ui.values[kUiFileNameText + 2];
  double fontPx = size >= 4 ? size * static_cast<double>(scale) : fontSize * static_cast<double>(scale);
  if (size < 4 && in.branded) fontPx *= 2.0;
  plan.fileNameFontPixels = truncInt(fontPx);
  plan.fileNameFontWeight =
      ui.values[kUiFileNameText + 3] >= 0 ? ui.values[kUiFileNameText + 3] : in.fontWeight;
  plan.fileLabelText = noInstrumentPath(in.instrumentPath) ? std::string("(none)") : in.programName;
  const double fontUnits = fontPx / scale;
  // The measurer works at the 16-unit size, so its width is scaled by fontUnits / 16.
  const int tw = truncInt(measure.widthUnits(EditorFont::kFileName, plan.fileLabelText) * fontUnits / 16.0);
  const int x = ui.values[kUiFileNameText] >= 0 ? ui.values[kUiFileNameText] : (plan.widthUnits - tw) / 2;
  const int y = ui.values[kUiFileNameText + 1] >= 0 ? ui.values[kUiFileNameText + 1] : fontSize + 2;
  // 16 units times the name font's size over the UI font's, plus 2; this is 18 when the two fonts
  // match.
  const int height = truncInt(fontPx * 16.0 / (fontSize * static_cast<double>(scale)) + 2.0);
  plan.fileLabel = rectAt(x, y, tw, height);
}

// Version label, program table, temperament and keyswitch controls, buttons.
void planControls(const LayoutInputs& in, const UiSettings& ui, LayoutPlan& plan) {
  if (!in.branded) {
    plan.versionLabel = rectAt(631, 3, 180, 18);
  } else {
    plan.versionLabel = rectAt(in.buildKind == 1 ? 111 : 411, 3, 401, 18);
  }
  if (plan.hideUiLevel == 10) plan.programTable = rectAt(0, 45, 340, 320);
  if (!(in.branded && in.buildKind == 1)) {
    const int combo = kUiComboPlacement;
    const int label = kUiLabelPlacement;
    plan.temperamentCombo =
        rectAt(valueOr(ui, combo, 197), valueOr(ui, combo + 1, 0), valueOr(ui, combo + 2, 200), 200);
    plan.temperamentLabel =
        rectAt(valueOr(ui, label, 94), valueOr(ui, label + 1, 3), valueOr(ui, label + 2, 100), 26);
  }
  plan.zoomButton = rectAt(0, 0, 93, 21);
  if (!in.branded) {
    plan.reloadButton = rectAt(401, 0, 70, 21);
    plan.browseButton = rectAt(471, 0, 70, 21);
    plan.sf2Button = rectAt(541, 0, 88, 21);
  }
  for (int k = 0; k < std::clamp(in.keyswitchCount, 0, 8); ++k) {
    const int dk = 23 * k;
    // Keyswitch group k uses the placement entries after the temperament's three, and by default
    // sits 23 units lower per group.
    const int combo = kUiComboPlacement + 3 * (1 + k);
    const int label = kUiLabelPlacement + 3 * (1 + k);
    plan.keyswitchCombo[k] =
        rectAt(valueOr(ui, combo, 401), valueOr(ui, combo + 1, dk + 45), valueOr(ui, combo + 2, 200), 200);
    plan.keyswitchLabel[k] =
        rectAt(valueOr(ui, label, 602), valueOr(ui, label + 1, dk + 49), valueOr(ui, label + 2, 200), 20);
  }
}

// The log window, its caption and its clear button, where the log shows.
void planLogWindow(const LayoutInputs& in, LayoutPlan& plan) {
  if (plan.logPlacement == LogPlacement::kNone) return;
  const int w = plan.widthUnits;
  const int h = plan.heightUnits;
  const int v = plan.logSize;
  const int b = in.logBorder;
  int x;
  int y;
  if (plan.logPlacement == LogPlacement::kBottom) {
    x = b;
    // At the bottom the log takes the last v units, less a 14-unit strip for its caption and clear
    // button.
    y = h - v + 14;
    plan.logWindow = rectAt(x, y, w - 2 * b, v - b - 14);
  } else {
    // At the right the log starts where the grid ends, at the same w × v / 100.
    x = static_cast<int>(static_cast<long long>(w) * v / 100);
    y = 67;
    plan.logWindow = rectAt(x, y, w - x - b, h - b - 67);
  }
  plan.logCaption = rectAt(x + 25, y - 18, 400, 18);
  plan.logClearButton = rectAt(x, y - 20, 20, 20);
}

LayoutPlan planAtZoom(const LayoutInputs& given, const UiSettings& ui, const TextMeasurer& measure) {
  const LayoutInputs in = clampedInputs(given);
  LayoutPlan plan;
  planScalesAndCells(in, ui, plan);
  const float scale = plan.uiScale;

  // Window size.
  const int w = std::min(std::max(in.interfaceWidth, 800), pixelsToUnits(in.screenWidth, scale));
  // This is set before planKnobGridAndLog, whose grid fit reads it. The width is at least 800
  // units unless the screen is narrower.
  plan.widthUnits = w;
  // 50 screen pixels are left free. The starting height is INTERFACE's height capped by that,
  // though the grid may grow it past the cap.
  plan.maxHeightUnits = truncInt((static_cast<double>(in.screenHeight) - 50.0) / scale);
  int h = std::min(plan.maxHeightUnits, in.interfaceHeight);
  const int varCount = std::clamp(in.vstVarCount, 0, kKnobCount);
  if (!in.processingView) h = planKnobGridAndLog(in, ui, varCount, w, h, plan);
  plan.heightUnits = h;
  plan.widthPixels = unitsToPixels(w, scale);
  plan.heightPixels = unitsToPixels(h, scale);
  plan.contentWidthPixels = unitsToPixels(std::max(in.interfaceWidth, 800), scale);
  plan.knobBufferEdge = largestKnobBufferEdge(ui, varCount, plan);

  if (in.processingView) {
    plan.processingButton = rectAt(w - 105, 3, 95, 21);
    plan.processingLog = rectAt(10, 24, w - 20, h - 34);
    plan.processingCaption = rectAt(10, 6, 100, 18);
    return plan;
  }
  planStatusLabels(in, plan);
  planFileLabel(in, ui, measure, plan);
  planControls(in, ui, plan);
  planLogWindow(in, plan);
  return plan;
}

}  // namespace

LayoutPlan planEditorLayout(const LayoutInputs& given, const UiSettings& ui, const TextMeasurer& measure) {
  LayoutInputs in = given;
  in.zoom = std::isfinite(in.zoom) && in.zoom > 0.0f ? std::clamp(in.zoom, 0.5f, 4.0f) : 1.0f;
  LayoutPlan plan = planAtZoom(in, ui, measure);
  plan.zoom = in.zoom;
  const int areaWidth = in.workAreaWidth > 0 ? std::min(in.workAreaWidth, 1 << 20) : 0;
  const int areaHeight = in.workAreaHeight > 0 ? std::min(in.workAreaHeight, 1 << 20) : 0;
  // The width is measured by what the controls need: the window's own width
  // is already limited to the screen's, and a layout wider than that would
  // be cut at the edge (the version label at the right end first).
  const auto fits = [&](const LayoutPlan& candidate) {
    return (areaWidth == 0 || std::max(candidate.widthPixels, candidate.contentWidthPixels) <= areaWidth) &&
           (areaHeight == 0 || candidate.heightPixels <= areaHeight);
  };
  // Zoom steps as the wheel makes them, counted in tenths so that no
  // rounding can stop the walk short of 50 %.
  for (int tenths = static_cast<int>(in.zoom * 10.0f + 0.5f) - 1; !fits(plan) && tenths >= 5; --tenths) {
    // From 1.5 the walk tries 1.4, 1.3 and so on down to 0.5. It keeps the first plan that fits,
    // or the 0.5 plan when none does.
    in.zoom = static_cast<float>(tenths) * 0.1f;
    plan = planAtZoom(in, ui, measure);
    plan.zoom = in.zoom;
  }
  // Whatever zoom the walk ended on, the pixel size never exceeds the work area; the units stay as
  // planned.
  if (areaWidth > 0) plan.widthPixels = std::min(plan.widthPixels, areaWidth);
  if (areaHeight > 0) plan.heightPixels = std::min(plan.heightPixels, areaHeight);
  return plan;
}

}  // namespace velostrin
