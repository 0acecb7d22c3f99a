// The MIDIPOST program run for one note event: note on and note off set its
// registers (NOTE, ONVEL, OFFVEL, AFTER, DTRIG, DDUR), run it and read the
// registers back.
#pragma once

#include <cstdint>

namespace velostrin {

class Plugin;
struct MidipostProgram;

// Runs `program` once for a note on `channel` of LAYER `layer` (0: the
// MIDI-out pass, -1: every layer) at sample time `time`, changing its
// registers in place.
void runMidipostProgram(Plugin& p, MidipostProgram& program, int channel, int layer, int64_t time);

}  // namespace velostrin
