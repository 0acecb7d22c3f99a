#include "compiler/knob_directive.h"

#include "compiler/directive_table.h"

namespace velostrin {

int knobDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }

}  // namespace velostrin
