// Layer pitch, gain and voice directives.
#pragma once

#include "compiler/directive_support.h"

namespace velostrin {

class Plugin;

// KEYCENTER
int keyCenterDirective(Plugin& plugin, DirectiveLine& line);
// BASEG
int baseGainDirective(Plugin& plugin, DirectiveLine& line);
// VELTRACK
int velocityTrackDirective(Plugin& plugin, DirectiveLine& line);
// BASEF
int baseFrequencyDirective(Plugin& plugin, DirectiveLine& line);
// KEYTRACK
int keyTrackDirective(Plugin& plugin, DirectiveLine& line);
// POLY
int polyDirective(Plugin& plugin, DirectiveLine& line);

}  // namespace velostrin
