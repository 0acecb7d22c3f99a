// Resolving the knob style table for a layout: which knobs draw a bitmap, and
// every entry's colours, outline, pointer and inner style from the UIMOD
// settings and the defaults, for the entries no KNOB line defined.
#pragma once

#include "compiler/ui_settings.h"

namespace velostrin {

// The bitmap choice of every knob (KnobStyleTable.bitmapChoice). hasFile[e]
// tells whether knobBitmapFile[e] is non-empty. wantLoad[e] is set for every
// entry whose bitmap the layout loads.
void resolveKnobBitmapChoices(KnobStyleTable& styles, const bool hasFile[kKnobStyleEntries],
                              bool wantLoad[kKnobStyleEntries]);

// The style table's border, pointer, inner style and colour slots. Colours
// live in ui.values (knobStyleColourEntry), which is why ui is written.
void resolveKnobStyles(KnobStyleTable& styles, UiSettings& ui, float uiScale);

}  // namespace velostrin
