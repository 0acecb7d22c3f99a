// Sample processing chain steps: WIDEPAN, EQ1DB, EQ3DB, FILTERSEMI and FILTER lines that the sample
// directives apply to the audio they load.
#pragma once

#include "compiler/directive_support.h"

namespace velostrin {

class Plugin;

// WIDEPAN
int widePanDirective(Plugin& plugin, DirectiveLine& line);
// EQ1DB
int eq1dbDirective(Plugin& plugin, DirectiveLine& line);
// EQ3DB
int eq3dbDirective(Plugin& plugin, DirectiveLine& line);
// FILTERSEMI
int filterSemiDirective(Plugin& plugin, DirectiveLine& line);
// FILTER
int filterDirective(Plugin& plugin, DirectiveLine& line);

}  // namespace velostrin
