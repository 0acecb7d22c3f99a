// The plain records of the editor's plans, filled from the plug-in's state:
// what the Win32 editor hands to the layout plan, the knob grid and the knob
// maths.
#pragma once

#include <string>
#include <vector>

#include "editor/editor_layout.h"
#include "editor/knob_grid.h"
#include "editor/knob_math.h"

namespace velostrin {

class Plugin;

// The layout inputs of the plug-in and its editor (fonts from the editor,
// zoom, INTERFACE, DEBUG and HIDEUI, counts, build, load state). Screen size
// and DPI come from the window system; processingView tells whether the
// SoundFont import's view is up.
LayoutInputs layoutInputs(Plugin& p, int screenWidth, int screenHeight, int windowDpi, bool processingView);

// The texts of VARs 0..VSTVARS - 1 (name, display, unit, TOOLTIP text).
std::vector<KnobTexts> knobTexts(Plugin& p);
KnobTexts knobTextsOf(Plugin& p, int k);

// What the knob maths needs of VAR k.
KnobVar knobVarOf(const Plugin& p, int k);

// The name of a program and bank from the PROGRAMNAME table (the first entry
// that matches), or empty when none does.
std::string programNameFor(const Plugin& p, int program, int bank);

// Voices sounding now (state above 0), and whether the POST section runs.
int soundingVoices(const Plugin& p);
bool postSectionRunning(const Plugin& p);

}  // namespace velostrin
