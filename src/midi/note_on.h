// Note on: one note event becomes sounding voices and pending MIDI-out notes.
#pragma once

#include <cstdint>

#include "midi/note_event.h"

namespace velostrin {

class Plugin;
struct Voice;

// Starts the note `e` (a note on event): key, velocity and offVelocity 0..127;
// detune in cents; time and offTime in samples (offTime kNoTime when the note's
// end is not known); mode 0 plays the note raw, any other mode through the note
// transformations.
void noteOn(Plugin& p, const NoteEvent& e);

// The same note on given field by field.
inline void noteOn(Plugin& p, int key, int velocity, int offVelocity, int channel, int detune, int64_t time,
                   int64_t offTime, int mode) {
  noteOn(p, noteOnEvent(key, velocity, offVelocity, channel, detune, time, offTime, mode));
}

// The next pass of an arpeggio whose carrier is `carrier`: the played key and
// velocity again, one period after the last pass, as the same pattern.
NoteEvent arpeggioRepeatOf(const Voice& carrier);

}  // namespace velostrin
