#include "compiler/ui_directives.h"

#include "compiler/directive_table.h"

namespace velostrin {

int uiModDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int interfaceDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int hideUiDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int setFontDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int toolTipDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int sampleUiDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int brandingDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }

}  // namespace velostrin
