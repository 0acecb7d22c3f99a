#include "midi/note_on.h"

#include "core/plugin.h"

namespace velostrin {

// Layer selection and voice start come with the note path; this keeps the
// note as a pending MIDI-out note, the part every note on leaves behind.
void noteOn(Plugin& p, int key, int velocity, int offVelocity, int channel, int detune, int64_t time,
            int64_t offTime, int mode) {
  if (static_cast<unsigned>(key) > 127 || static_cast<unsigned>(channel) > 15) return;
  for (MidiOutNote& n : p.midiOut.notes) {
    if (n.key >= 0) continue;
    n = MidiOutNote{};
    n.sendOnTime = n.requestedOnTime = n.timedOnTime = time;
    n.sendOffTime = n.requestedOffTime = n.timedOffTime = offTime;
    n.outPitch = n.tunedPitch = static_cast<float>(key);
    n.outVelocity = static_cast<float>(velocity);
    n.outOffVelocity = static_cast<float>(offVelocity);
    n.quantum = 1;
    n.velocityByte = n.inputVelocity = static_cast<uint8_t>(velocity & 127);
    n.offVelocityByte = n.inputOffVelocity = static_cast<uint8_t>(offVelocity & 127);
    n.channel = static_cast<int8_t>(channel);
    n.detune = static_cast<int8_t>(detune);
    n.hasOffTime = offTime >= 0 ? 1 : 0;
    (void)mode;
    n.key = static_cast<int8_t>(key);  // last: the entry is in use from here on
    return;
  }
}

}  // namespace velostrin
