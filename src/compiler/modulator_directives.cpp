#include "compiler/modulator_directives.h"

#include "compiler/directive_table.h"

namespace velostrin {

int freqLfoDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int gainLfoDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int fcLfoDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int phaseLfoDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int freqEnvDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int gainEnvDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int fcEnvDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int freqModDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int gainModDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int fcModDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int complexModDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }

}  // namespace velostrin
