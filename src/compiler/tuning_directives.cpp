#include "compiler/tuning_directives.h"

#include "compiler/directive_table.h"

namespace velostrin {

int temperamentBlendDirective(Plugin& plugin, DirectiveLine& line) {
  return unsupportedDirective(plugin, line);
}
int temperamentDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }
int temperamentCcDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }

}  // namespace velostrin
