// Sample directive: SAMPLE loads an audio file region into a sample slot.
#pragma once

#include "compiler/directive_support.h"

namespace velostrin {

class Plugin;

// SAMPLE
int sampleDirective(Plugin& plugin, DirectiveLine& line);

}  // namespace velostrin
