// The host's MIDI events of one block: each becomes a controller write, a
// note on or off, a keyswitch or temperament step, a forced release or a
// suspend and resume.
#pragma once

#include <cstdint>

#include "vst/aeffect.h"

namespace velostrin {

class Plugin;

// MIDI messages that arrived while the render was held off (a load, a sample
// slot being replaced) and must not be lost: note offs, controllers and the
// other channel messages (a note on is dropped, it would sound late). The
// audio thread alone writes and reads them, so they need no lock; they are
// handled at the start of the next block the render plays.
constexpr int kDeferredMidiEvents = 256;
struct DeferredMidiEvents {
  vst::VstMidiEvent events[kDeferredMidiEvents];
  int32_t count;
};

// Reads the host time, then handles every MIDI event of the block in the
// host's order. The caller holds an AudioCallbackScope.
void dispatchMidiEvents(Plugin& p, const vst::VstEvents* events);

// What every instrument load resets of the MIDI input and the note
// transformations: the RPN and NRPN tables, the custom-message buffer and the
// MIDIPOST transformation settings (with the TIMING grid strength).
void resetMidiForLoad(Plugin& p);

// Every sounding voice (of MIDI channel `channel`; -1: of every channel) is
// released at sample `at` without note-off processing, its time since
// trigger restarting; the log (DEBUG 2 and above) names `cause`.
void releaseSoundingVoices(Plugin& p, int64_t at, int channel, const char* cause);

// Audio thread, while the render is held off: keeps the block's note offs and
// controller messages for later (beyond the store's size they are lost).
void deferMidiEvents(Plugin& p, const vst::VstEvents* events);
// Audio thread, at the start of a block the render plays: handles the kept
// messages at the block start, in the order they came.
void applyDeferredMidiEvents(Plugin& p);

}  // namespace velostrin
