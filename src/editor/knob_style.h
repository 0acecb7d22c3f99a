// Resolving the knob style table for a layout: which knobs draw a bitmap, and
// every entry's colours, outline, pointer and inner style from the UIMOD
// settings and the defaults, for the entries no KNOB line defined.
#pragma once

#include "compiler/ui_settings.h"

namespace velostrin {

// The layout's defaults written into the UI settings before the styles are
// resolved: UI colours 709..712 from the system colours (button face, button
// text, window, window text; red, green, blue each), 713 knob fill 160, 160,
// 160, 714 and 715 black, 716 as 710, each where the item is unset; default
// inner and outer knob styles below 0 become 0; entry 0 the default
// diameter the plan chose.
void applyLayoutDefaults(UiSettings& ui, const int systemColours[4][3], int defaultDiameter);

// The bitmap choice of every knob (KnobStyleTable.bitmapChoice). hasFile[e]
// tells whether knobBitmapFile[e] is non-empty. wantLoad[e] is set for every
// entry whose bitmap the layout loads.
void resolveKnobBitmapChoices(KnobStyleTable& styles, const bool hasFile[kKnobStyleEntries],
                              bool wantLoad[kKnobStyleEntries]);

// The style table's border, pointer, inner style and colour slots. Colours
// live in ui.values (knobStyleColourEntry), which is why ui is written.
void resolveKnobStyles(KnobStyleTable& styles, UiSettings& ui, float uiScale);

}  // namespace velostrin
