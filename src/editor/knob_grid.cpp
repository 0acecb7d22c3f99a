/*
 * Lays out the knob of each VAR and builds the texts it carries. A knob whose UI settings give no
 * x and no y is placed in a grid of grid.columns columns. planKnobGrid walks the knobs in order
 * and counts down how many grid knobs remain, so that gridKnobX can centre a short last row. It
 * then sizes the knob rect and, for full (non-compact) knobs, the name and value labels measured
 * with the TextMeasurer. knobTipText and knobTooltipText build each placement's texts, and
 * refreshedValueLabel sizes a value label again for a new text.
 */
#include "editor/knob_grid.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace velostrin {

namespace {

// Truncates toward zero as the int cast does; a value outside the int range, and NaN (which fails
// both comparisons), gives INT_MIN instead of an undefined cast.
int truncUnits(double v) {
  if (!(v > static_cast<double>(INT_MIN) - 1.0 && v < static_cast<double>(INT_MAX) + 1.0)) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

int gridKnobX(const GridValues& grid, int g, int remaining) {
  // q is at least 1 and a at least 0, so the modulo and division below stay defined; m is how many
  // knobs the partial last row holds, and 0 when every row is full.
  const int q = std::max(1, grid.columns);
  const int a = std::max(0, grid.gridKnobCount);
  const int m = a % q;
  const double span = static_cast<double>(grid.cellWidth) * grid.ratio;
  if (g < 0) g = 0;
  // One column, or a lone knob that ends the grid: centred. Tested first, so
  // that the gap below never divides by Q - 1 = 0.
  if (q == 1 || (m == 1 && remaining == 0)) return truncUnits((grid.gridWidth - span) * 0.5);
  // Spreads q columns over gridWidth: with gridWidth 300, span 60 and q 4, gap = (300 - 240) / 3 =
  // 20, so the columns step by 80.
  const double gap = (grid.gridWidth - span * q) / (q - 1);
  // A short last row of two or more knobs is centred as a block with no gaps: with m 2, gridWidth
  // 300 and span 60 the row starts at 90, giving x 90 and 150.
  if (g >= a - m && m >= 2) return truncUnits((grid.gridWidth - m * span) * 0.5 + (g % q) * span);
  // The pitch is truncated once before it is multiplied, so every column sits at a whole multiple
  // of it.
  return (g % q) * truncUnits(gap + span);
}

std::string knobTipText(const KnobTexts& t) { return t.name + " is " + t.display + t.unit; }

// The sequencer knob's tooltip is its help text, then a status line when compact, then the tape
// file name or (none). Another full knob shows only its help text, so without help text it gets an
// empty tooltip. Another compact knob shows the help text and the tip text, or the tip text alone.
std::string knobTooltipText(const KnobTexts& t, bool compact, bool sequencer, std::string_view tapeFileName) {
  std::string text;
  if (sequencer) {
    if (!t.helpText.empty()) text = t.helpText + "\r\n";
    if (compact) text += t.name + " status: " + t.display + " " + t.unit + "\r\n";
    if (tapeFileName.empty()) {
      text += "Tape file: (none)";
    } else {
      text += "Tape file: \"" + std::string(tapeFileName) + "\"";
    }
    return text;
  }
  if (!compact) return t.helpText;
  if (t.helpText.empty()) return knobTipText(t);
  return t.helpText + "\r\n" + knobTipText(t);
}

UnitRect refreshedValueLabel(int centreX, int top, int height, std::string_view text, const TextMeasurer& measure) {
  // The measured width stands for 0.6 em per character; the refreshed label
  // is 0.62 em per character plus 5.5 units, centred.
  const double m = measure.widthUnits(EditorFont::kKnob, text);
  UnitRect r;
  // The measured width is scaled by 0.62 / 0.6 and 5.5 is added; x is centreX minus half of that.
  // For example m 60 gives width 67, and centreX 100 gives x = trunc(100 - 33.75) = 66.
  r.width = truncUnits(m * (0.62 / 0.6) + 5.5);
  r.x = truncUnits(centreX - (m * (0.31 / 0.6) + 2.75));
  r.y = top;
  r.height = height;
  r.present = true;
  return r;
}

std::vector<KnobPlacement> planKnobGrid(const GridValues& grid, const UiSettings& ui, float uiScale,
                                        const std::vector<KnobTexts>& texts, int sequencerKnob,
                                        std::string_view tapeFileName, const TextMeasurer& measure) {
  // Only the first kKnobCount texts get a placement.
  const int count = std::min<int>(static_cast<int>(texts.size()), kKnobCount);
  std::vector<KnobPlacement> out(static_cast<size_t>(count));
  const int q = std::max(1, grid.columns);
  const double r = grid.ratio;
  const int labelHeight = truncUnits(18.0 * r);
  // remaining starts at the grid knob count and drops by one for each knob with neither x nor y
  // set, so g is that knob's 0-based index among the grid knobs. With 5 grid knobs, the first such
  // knob sees remaining 4 and g 0, and the third sees remaining 2 and g 2.
  int remaining = grid.gridKnobCount;
  for (int k = 0; k < count; ++k) {
    KnobPlacement& p = out[static_cast<size_t>(k)];
    const int ux = ui.values[kUiKnobPlacement + 3 * k];
    const int uy = ui.values[kUiKnobPlacement + 3 * k + 1];
    const int ud = ui.values[kUiKnobPlacement + 3 * k + 2];
    if (ux < 0 && uy < 0) --remaining;
    const int g = std::max(0, grid.gridKnobCount - remaining - 1);
    p.x = ux >= 0 ? ux : gridKnobX(grid, g, remaining);
    p.y = uy >= 0 ? uy : grid.knobAreaTop + grid.rowHeight * (g / q);
    // A stored diameter of -999 or more is clamped by clampKnobDiameter, and a negative one makes
    // the knob compact; anything lower takes the grid's default diameter and compact setting.
    if (ud >= -999) {
      p.diameter = clampKnobDiameter(ud, uiScale);
      p.compact = ud < 0;
    } else {
      p.diameter = grid.defaultDiameter;
      p.compact = grid.compactDefault;
    }
    const int d = p.diameter;
    const KnobTexts& t = texts[static_cast<size_t>(k)];
    p.windowText = knobTipText(t);
    p.valueText = t.display + t.unit;
    if (p.compact) {
      // A compact knob sits at the top of its cell, centred in the compact cell width, and gets no
      // labels.
      p.knob = UnitRect{p.x + truncUnits(grid.cellWidth * r * 0.5) - d / 2, p.y, d, d, true};
    } else {
      const double cell = grid.fullCellWidth * r;
      // A full knob sits below its name label, centred in the full cell width, and the value label
      // goes below the knob; each label is its text's measured width plus 5, centred on the cell.
      p.knob = UnitRect{p.x + truncUnits(cell * 0.5) - d / 2, p.y + labelHeight, d, d, true};
      const int wn = truncUnits(measure.widthUnits(EditorFont::kKnob, t.name) + 5.0);
      const int wv = truncUnits(measure.widthUnits(EditorFont::kKnob, p.valueText) + 5.0);
      p.nameLabel = UnitRect{truncUnits((cell - wn) * 0.5 + p.x), p.y, wn, labelHeight, true};
      p.valueLabel = UnitRect{truncUnits((cell - wv) * 0.5 + p.x), p.y + d + labelHeight, wv, labelHeight, true};
      // These match the centre, top and height that refreshedValueLabel takes.
      p.valueLabelCentreX = truncUnits(cell * 0.5 + p.x);
      p.valueLabelTop = p.y + d + labelHeight;
      p.valueLabelHeight = labelHeight;
    }
    p.tooltip = knobTooltipText(t, p.compact, k == sequencerKnob, tapeFileName);
  }
  return out;
}

}  // namespace velostrin
