#include "midi/note_off.h"

#include "core/plugin.h"

namespace velostrin {

// The release of a key's sounding voices. OFF triggers, legato, TIMING and
// the MIDIPOST program come with the note path.
void noteOff(Plugin& p, int key, int offVelocity, int64_t time, int /*status*/, float forcedRelease,
             int /*mcc*/, float /*value*/, int channel, int layer) {
  if (key < 0) return;
  for (int i = 0; i < kVoiceCount; ++i) {
    Voice& v = p.voices.voices[i];
    if (!(v.frequencyAndState > 0.0f) || v.key != key || v.channel != channel || v.releaseTime >= 0) continue;
    if (layer >= 0 && v.layerIndex != layer) continue;
    v.releaseTime = time > v.triggerTime ? time : v.triggerTime + 1;
    v.releaseVelocity = static_cast<float>(offVelocity);
    if (forcedRelease > 0.0f) v.forcedRelease = forcedRelease;
  }
}

}  // namespace velostrin
