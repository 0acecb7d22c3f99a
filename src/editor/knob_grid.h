// The knob grid: where each host parameter's knob, name label and value label
// go, and the texts they show (window text, value text, tooltip). Plain
// arithmetic over the layout's grid values and the UI settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compiler/ui_settings.h"
#include "editor/editor_layout.h"

namespace velostrin {

// The texts of one VAR as the plug-in gives them.
struct KnobTexts {
  std::string name;
  std::string display;
  std::string unit;
  std::string helpText;  // TOOLTIP text, empty for none
};

struct KnobPlacement {
  int x = 0;  // the knob's cell origin
  int y = 0;
  int diameter = 30;
  bool compact = false;
  UnitRect knob;        // d x d
  UnitRect nameLabel;   // full knobs only
  UnitRect valueLabel;  // full knobs only
  int valueLabelCentreX = 0;
  int valueLabelTop = 0;
  int valueLabelHeight = 0;
  std::string windowText;  // "%s is %s%s"
  std::string valueText;   // "%s%s"
  std::string tooltip;     // empty: no tooltip
};

// The knob of every VAR 0..texts.size() - 1. sequencerKnob is the index of
// the sequencer VAR's knob (-1 none); tapeFileName the tape file it shows.
std::vector<KnobPlacement> planKnobGrid(const GridValues& grid, const UiSettings& ui, float uiScale,
                                        const std::vector<KnobTexts>& texts, int sequencerKnob,
                                        std::string_view tapeFileName, const TextMeasurer& measure);

// The x of grid knob g (0-based among the grid knobs) in a grid of A knobs,
// with `remaining` grid knobs still to come after it.
int gridKnobX(const GridValues& grid, int g, int remaining);

// "%s is %s%s": the knob's window text and the compact tooltip's last line.
std::string knobTipText(const KnobTexts& t);
// The tooltip of a knob (empty for none): see planKnobGrid.
std::string knobTooltipText(const KnobTexts& t, bool compact, bool sequencer, std::string_view tapeFileName);

// The value label a refresh of the parameter displays puts up for a text,
// centred on centreX.
UnitRect refreshedValueLabel(int centreX, int top, int height, std::string_view text, const TextMeasurer& measure);

}  // namespace velostrin
