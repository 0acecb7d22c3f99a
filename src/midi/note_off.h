// Note off and OFF triggers: releases the voices of a key, or the voices of
// layers whose OFF trigger fires on a controller change.
#pragma once

#include <cstdint>

#include "midi/note_event.h"

namespace velostrin {

class Plugin;
struct Voice;

// Releases what the release event `e` names. key -1 with mcc >= 0 is an
// OFF-trigger check of MCC mcc at its new value; status is the MIDI status
// kind of a plain note off (0x80, or 0x90 for a note on with velocity 0), or
// for an OFF-trigger check a key whose voices are exempt (-1 none);
// forcedRelease above 0 sets every released voice's release time; layer -1
// means every layer; a pattern other than 0 spares the voices of that pattern.
void noteOff(Plugin& p, const NoteEvent& e);

// The same release given field by field.
inline void noteOff(Plugin& p, int key, int offVelocity, int64_t time, int status, float forcedRelease,
                    int mcc, float value, int channel, int layer) {
  noteOff(p, noteOffEvent(key, offVelocity, time, status, forcedRelease, mcc, value, channel, layer));
}

// A forced release of `seconds` that a release at sample `at` gives voice
// `v`, booked when the render has not reached `at` (`now`: the first sample
// it has not rendered): it then takes effect at that sample
// (takeDueForcedRelease), so that the release starts there whatever the
// host's block size.
void bookForcedRelease(Voice& v, float seconds, int64_t at, int64_t now);

// Makes a booked forced release due at or before sample `now` the voice's.
void takeDueForcedRelease(Voice& v, int64_t now);

}  // namespace velostrin
