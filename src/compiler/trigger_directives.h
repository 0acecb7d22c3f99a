// Layer trigger directives: when a layer's voices start, stop and choke.
#pragma once

#include "compiler/directive_support.h"

namespace velostrin {

class Plugin;

// SAMPLEOFF
int sampleOffsetDirective(Plugin& plugin, DirectiveLine& line);
// ONNOTEON
int onNoteOnDirective(Plugin& plugin, DirectiveLine& line);
// ONFIRST
int onFirstDirective(Plugin& plugin, DirectiveLine& line);
// ONLEGATO
int onLegatoDirective(Plugin& plugin, DirectiveLine& line);
// ONRROBIN
int onRoundRobinDirective(Plugin& plugin, DirectiveLine& line);
// ONCHANNEL
int onChannelDirective(Plugin& plugin, DirectiveLine& line);
// ONMCCT
int onMccTriggerDirective(Plugin& plugin, DirectiveLine& line);
// OFFGROUP
int offGroupDirective(Plugin& plugin, DirectiveLine& line);
// OFFMCCT
int offMccTriggerDirective(Plugin& plugin, DirectiveLine& line);
// XFADE
int crossfadeDirective(Plugin& plugin, DirectiveLine& line);
// GROUP
int groupDirective(Plugin& plugin, DirectiveLine& line);
// CHOKE
int chokeDirective(Plugin& plugin, DirectiveLine& line);

}  // namespace velostrin
