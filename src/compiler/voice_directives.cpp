#include "compiler/voice_directives.h"

#include "compiler/directive_table.h"

namespace velostrin {

int keyCenterDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int baseGainDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int velocityTrackDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int baseFrequencyDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int keyTrackDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int polyDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }

}  // namespace velostrin
