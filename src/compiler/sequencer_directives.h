// SEQUENCER and SEQUENCERI: a quoted list of sequencer instructions appended
// to the program, or run once at once and dropped, plus the sequencer
// settings only the immediate form may carry.
#pragma once

#include "compiler/directive_support.h"

namespace velostrin {

int sequencerDirective(Plugin& p, DirectiveLine& line);
int sequencerImmediateDirective(Plugin& p, DirectiveLine& line);

}  // namespace velostrin
