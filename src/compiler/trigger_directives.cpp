#include "compiler/trigger_directives.h"

#include "compiler/directive_table.h"

namespace velostrin {

int sampleOffsetDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int onNoteOnDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int onFirstDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int onLegatoDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int onRoundRobinDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int onChannelDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int onMccTriggerDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int offGroupDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int offMccTriggerDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int crossfadeDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int groupDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int chokeDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }

}  // namespace velostrin
