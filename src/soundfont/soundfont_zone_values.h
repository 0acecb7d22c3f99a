// The values of one SoundFont zone, decoded from its merged generator list:
// what the zone's statements are written from.
#pragma once

#include <cstdint>
#include <vector>

namespace velostrin {

struct LogBuffer;

namespace sf2layer {

struct GenEntry {
  uint16_t oper;
  uint16_t amount;
  int16_t s() const { return static_cast<int16_t>(amount); }
};

// Delay, attack, hold, decay, sustain, release, key-to-hold, key-to-decay.
enum EnvValue {
  kEnvDelay,
  kEnvAttack,
  kEnvHold,
  kEnvDecay,
  kEnvSustain,
  kEnvRelease,
  kEnvKeyHold,
  kEnvKeyDecay
};

struct ZoneValues {
  long long offset[4] = {0, 0, 0, 0};  // start, end, loop start, loop end (sums of many generators)
  int sampleMode = 0;
  int modLfoToPitch = 0, vibLfoToPitch = 0, modEnvToPitch = 0;
  int cutoff = 13500, q = 0, modLfoToCutoff = 0, modEnvToCutoff = 0;
  int modLfoToVolume = 0;
  int pan = 0;
  int modLfoDelay = -12000, modLfoFreq = 0, vibLfoDelay = -12000, vibLfoFreq = 0;
  int env[2][8] = {{-12000, -12000, -12000, -12000, 0, -12000, 0, 0},
                   {-12000, -12000, -12000, -12000, 0, -12000, 0, 0}};
  int keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
  int fixedKey = -1, fixedVelocity = -1, rootKey = -1;
  int attenuation = 0;  // centibels as the bank stores them
  float tune = 0.0f;
  int scaleTuning = 100;
  int group = -1;
  bool modLfo = false, vibLfo = false, modEnv = false, filter = false, panUsed = false, region = false;
  // The LAYER's velocity tracking: the gain is (velocity / 127) ^ this.
  double velocityTrack = 2.0;
  // The default modulators of controllers 7 and 11 to the attenuation hold
  // (the bank does not replace them).
  bool volumeControllerDefault = true, expressionControllerDefault = true;
  bool noKeys = false;
};

// The zone values of a merged generator list; a value outside its
// generator's range is limited to it (and logged at level 2).
ZoneValues decode(const std::vector<GenEntry>& gens, LogBuffer& log);

}  // namespace sf2layer
}  // namespace velostrin
