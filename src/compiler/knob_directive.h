// Knob directive: the look of the editor's knobs.
#pragma once

#include "compiler/directive_support.h"

namespace velostrin {

class Plugin;

// KNOB
int knobDirective(Plugin& plugin, DirectiveLine& line);

}  // namespace velostrin
