// The host's MIDI events of one block: each becomes a controller write, a
// note on or off, a keyswitch or temperament step, a forced release or a
// suspend and resume.
#pragma once

namespace velostrin {

class Plugin;

namespace vst {
struct VstEvents;
}

// Reads the host time, then handles every MIDI event of the block in the
// host's order. The caller holds an AudioCallbackScope.
void dispatchMidiEvents(Plugin& p, const vst::VstEvents* events);

// What every instrument load resets of the MIDI input and the note
// transformations: the RPN and NRPN tables, the custom-message buffer and the
// MIDIPOST transformation settings (with the TIMING grid strength).
void resetMidiForLoad(Plugin& p);

}  // namespace velostrin
