#include "compiler/sample_directives.h"

#include "compiler/directive_table.h"

namespace velostrin {

int sampleDirective(Plugin& plugin, DirectiveLine& line) { return unsupportedDirective(plugin, line); }

}  // namespace velostrin
