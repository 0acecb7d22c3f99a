// KEYSWITCH: one keyswitch group, a selector of 2 to 32 named options that
// MIDI keys on one channel change; group g is MCC 1000 + g.
#pragma once

#include "compiler/directive_support.h"

namespace velostrin {

class Plugin;

// KEYSWITCH name, mode, initial, key1, key2, min, max [, channel]
// [, option name 1, ...]: mode 0 one key per option (key1..key2), mode 1 key1
// steps forward through min..max, mode 2 key1 steps back and key2 forward.
int keyswitchDirective(Plugin& plugin, DirectiveLine& line);

}  // namespace velostrin
