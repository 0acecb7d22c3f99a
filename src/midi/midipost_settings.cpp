/*
 * Resets the note transformation settings and resolves their MCC reference fields at note time;
 * the timing strength goes through that resolution and is then clamped.
 */
#include "midi/midipost_settings.h"

#include "core/float_conv.h"
#include "core/mcc_space.h"
#include "core/plugin.h"

namespace velostrin {

void resetMidiPostSettings(MidiPostSettings& s) {
  s = MidiPostSettings{};
  // A key range of -1..-1 holds no key 0..127, so the transformation stays off.
  s.noteMinKey = s.noteMaxKey = s.noteMcc = -1;
  for (int i = 0; i < 12; ++i) s.map[i] = i;
  s.mapMinKey = s.mapMaxKey = s.mapMcc = -1;
  s.velMaxIn = 127;
  s.velMaxOut = 127.0f;
  s.velGain0 = s.velGain63 = s.velGain127 = 1.0f;
  s.velExponent = 1.0f;
  s.velMinKey = s.velMaxKey = s.velMcc = -1;
  s.pitchMinKey = s.pitchMaxKey = s.pitchMcc = -1;
  s.timingMinKey = s.timingMaxKey = s.timingMcc = -1;
}

bool transformEnabled(Plugin& p, int mcc, int channel) { return mcc < 0 || isMccOn(p, mcc, channel); }

float midipostParameter(Plugin& p, float v, float scale, int64_t time, int channel) {
  // NaN and values outside 999..2008 pass through; e.g. 1005 reads MCC 5 scaled, and 1500 reads
  // MCC 500 raw.
  if (!(v > 999.0f) || v >= 2008.0f) return v;
  const float raw = getMccRaw(p, truncToInt(v - 999.5f), time, channel);
  return v < 1328.0f ? raw * scale : raw;
}

double timingStrengthAt(Plugin& p, int64_t time, int channel) {
  const float s = midipostParameter(p, p.voices.allocation.timingStrength, 0.01f, time, channel);
  // NaN fails s > 0 and gives 0.
  return s > 0.0f ? (s < 1.0f ? static_cast<double>(s) : 1.0) : 0.0;
}

}  // namespace velostrin
