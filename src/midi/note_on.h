// Note on: one note event becomes sounding voices and pending MIDI-out notes.
#pragma once

#include <cstdint>

namespace velostrin {

class Plugin;

// key, velocity and offVelocity 0..127; detune in cents; time and offTime in
// samples (offTime -1 when the note's end is not known); mode 0 plays the
// note raw, any other mode through the note transformations.
void noteOn(Plugin& p, int key, int velocity, int offVelocity, int channel, int detune, int64_t time,
            int64_t offTime, int mode);

}  // namespace velostrin
