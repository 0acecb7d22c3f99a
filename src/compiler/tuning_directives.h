// Tuning directives: temperaments, tuning files and the temperament controllers.
#pragma once

#include "compiler/directive_support.h"

namespace velostrin {

class Plugin;

// TEMPERAMENTBLEND
int temperamentBlendDirective(Plugin& plugin, DirectiveLine& line);
// TEMPERAMENT
int temperamentDirective(Plugin& plugin, DirectiveLine& line);
// TEMPERAMENTCC
int temperamentCcDirective(Plugin& plugin, DirectiveLine& line);

}  // namespace velostrin
