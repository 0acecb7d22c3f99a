// User-interface directives: what the editor shows and how.
#pragma once

#include "compiler/directive_support.h"

namespace velostrin {

class Plugin;

// UIMOD
int uiModDirective(Plugin& plugin, DirectiveLine& line);
// INTERFACE
int interfaceDirective(Plugin& plugin, DirectiveLine& line);
// HIDEUI
int hideUiDirective(Plugin& plugin, DirectiveLine& line);
// SETFONT
int setFontDirective(Plugin& plugin, DirectiveLine& line);
// TOOLTIP
int toolTipDirective(Plugin& plugin, DirectiveLine& line);
// SAMPLEUI
int sampleUiDirective(Plugin& plugin, DirectiveLine& line);
// BRANDING
int brandingDirective(Plugin& plugin, DirectiveLine& line);

}  // namespace velostrin
