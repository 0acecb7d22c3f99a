#include "compiler/sample_chain.h"

#include "compiler/directive_table.h"

namespace velostrin {

int widePanDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int eq1dbDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int eq3dbDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int filterSemiDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int filterDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }

}  // namespace velostrin
