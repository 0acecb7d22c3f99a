// The section linker: turns the section just compiled (POST or a LAYER) into
// its LayerRecord. It keeps only the operations whose results can matter,
// copies them into an array of their own with IF jumps resolved, makes the
// initial slot values, copies the section's trigger, crossfade and modulation
// lists and, for a LAYER, fills what the layer left unset from the COMMON
// defaults. The POST section is also installed into the PostSection voice.
#pragma once

#include <cstdint>
#include <vector>

namespace velostrin {

class Plugin;
struct Operation;

// Marks the live operations of ops[0 .. count - 1] (Operation::initMarker 1,
// the others 0), with the set of slot codes that are live from the start:
// the keyswitch groups and MCC 0 .. 799 + outputPairs. An IF whose label
// exists nowhere in the table and that carries no label of its own is
// reported (one error each); returns the number of errors.
int markLiveOperations(Plugin& plugin, Operation* ops, int32_t count, int32_t outputPairs, int sectionIndex);

// Links the current section (sectionCounter -1 for POST, k for LAYER k) into
// record sectionCounter + 1, which must exist. Adds its errors to errorCount.
// The compile driver publishes the record afterwards.
void linkSection(Plugin& plugin);

}  // namespace velostrin
