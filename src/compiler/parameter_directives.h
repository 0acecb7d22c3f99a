// Directives that define what the host sees as parameters and how programs
// are named: VSTVARS, VSTVAR and PROGRAMNAME (COMMON only). Each is a
// DirectiveHandler: it checks the line, stores the values, logs, and returns
// the number of errors to count.
#pragma once

#include "compiler/directive_support.h"

namespace velostrin {

class Plugin;

// VSTVARS count: the number of parameters offered to the host (1..128).
int vstVarsDirective(Plugin& plugin, DirectiveLine& line);
// VSTVAR n, initial, "name", "unit", min, max, scale [, "option 0", ...]:
// defines VST VAR n (host parameter n, MCC 600 + n).
int vstVarDirective(Plugin& plugin, DirectiveLine& line);
// PROGRAMNAME program, bank, "name": names a MIDI program and bank pair.
int programNameDirective(Plugin& plugin, DirectiveLine& line);

}  // namespace velostrin
