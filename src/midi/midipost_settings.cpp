#include "midi/midipost_settings.h"

#include "core/float_conv.h"
#include "core/mcc_space.h"

namespace velostrin {

void resetMidiPostSettings(MidiPostSettings& s) {
  s = MidiPostSettings{};
  s.patternKeyMin = s.patternKeyMax = s.patternMcc = -1;
  for (int i = 0; i < 12; ++i) s.mapTable[i] = i;
  s.mapKeyMin = s.mapKeyMax = s.mapMcc = -1;
  s.velocityInMax = 127;
  s.velocityOutMax = 127.0f;
  s.velocityCurveLow = s.velocityCurveMid = s.velocityCurveHigh = 1.0f;
  s.velocityExponent = 1.0f;
  s.velocityKeyMin = s.velocityKeyMax = s.velocityMcc = -1;
  s.pitchKeyMin = s.pitchKeyMax = s.pitchMcc = -1;
  s.timingKeyMin = s.timingKeyMax = s.timingMcc = -1;
}

float midipostParameter(Plugin& p, float v, float scale, int64_t time, int channel) {
  if (!(v > 999.0f) || v >= 2008.0f) return v;
  const float raw = getMccRaw(p, truncToInt(v - 999.5f), time, channel);
  return v < 1328.0f ? raw * scale : raw;
}

}  // namespace velostrin
