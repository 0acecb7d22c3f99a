// Layer modulator directives: LFOs, envelopes and modulation couples of a layer.
#pragma once

#include "compiler/directive_support.h"

namespace velostrin {

class Plugin;

// FREQLFO
int freqLfoDirective(Plugin& plugin, DirectiveLine& line);
// GAINLFO
int gainLfoDirective(Plugin& plugin, DirectiveLine& line);
// FCLFO
int fcLfoDirective(Plugin& plugin, DirectiveLine& line);
// PHASELFO
int phaseLfoDirective(Plugin& plugin, DirectiveLine& line);
// FREQENV
int freqEnvDirective(Plugin& plugin, DirectiveLine& line);
// GAINENV
int gainEnvDirective(Plugin& plugin, DirectiveLine& line);
// FCENV
int fcEnvDirective(Plugin& plugin, DirectiveLine& line);
// FREQMOD
int freqModDirective(Plugin& plugin, DirectiveLine& line);
// GAINMOD
int gainModDirective(Plugin& plugin, DirectiveLine& line);
// FCMOD
int fcModDirective(Plugin& plugin, DirectiveLine& line);
// COMPLEXMOD
int complexModDirective(Plugin& plugin, DirectiveLine& line);

}  // namespace velostrin
