#include "soundfont/soundfont_zone_values.h"

#include <algorithm>

#include "core/log.h"
#include "soundfont/soundfont_generator_ranges.h"

namespace velostrin::sf2layer {

namespace {

// A key or velocity range's ends (its low and high byte), limited to 0..127.
int rangeLow(uint16_t amount) { return std::min(amount & 0xFF, 127); }
int rangeHigh(uint16_t amount) { return std::min(amount >> 8, 127); }

// One generator of value `a` (already limited to its range) into z.
void decodeGenerator(ZoneValues& z, const GenEntry& g, int a, bool info, LogBuffer& log) {
  switch (g.oper) {
    case 15:
      if (info) appendLog(log, "Warning: chorus SENDS ignored\r\n");
      break;
    case 16:
      if (info) appendLog(log, "Warning: reverb SENDS ignored\r\n");
      break;
    case 0:
    case 1:
    case 2:
    case 3:
      z.offset[g.oper] += a;
      break;
    case 4:
      z.offset[0] += a * 32768LL;
      break;
    case 12:
      // The end's coarse offset, and nothing else: the format has no
      // generator for the modulation envelope's depth to the volume.
      z.offset[1] += a * 32768LL;
      break;
    case 45:
      z.offset[2] += a * 32768LL;
      break;
    case 50:
      z.offset[3] += a * 32768LL;
      break;
    case 54:
      z.sampleMode = a;
      if (a != 1) z.region = true;
      break;
    case 5:
      z.modLfoToPitch = a;
      z.modLfo |= a != 0;
      break;
    case 10:
      z.modLfoToCutoff = a;
      z.modLfo |= a != 0;
      break;
    case 13:
      z.modLfoToVolume = a;
      z.modLfo |= a != 0;
      break;
    case 6:
      z.vibLfoToPitch = a;
      z.vibLfo |= a != 0;
      break;
    case 7:
      z.modEnvToPitch = a;
      z.modEnv |= a != 0;
      break;
    case 11:
      z.modEnvToCutoff = a;
      z.modEnv |= a != 0;
      break;
    case 8:
      z.cutoff = a;
      z.filter |= a < 13500;
      break;
    case 9:
      z.q = a;
      z.filter |= a > 0;
      break;
    case 17:
      z.pan = a;
      z.panUsed |= a != 0;
      break;
    case 21:
      z.modLfoDelay = a;
      break;
    case 22:
      z.modLfoFreq = a;
      break;
    case 23:
      z.vibLfoDelay = a;
      break;
    case 24:
      z.vibLfoFreq = a;
      break;
    case 43:
      z.keyLo = rangeLow(g.amount);
      z.keyHi = rangeHigh(g.amount);
      break;
    case 44:
      z.velLo = rangeLow(g.amount);
      z.velHi = rangeHigh(g.amount);
      break;
    case 46:
      z.fixedKey = a;
      break;
    case 47:
      z.fixedVelocity = a;
      break;
    case 48:
      z.attenuation = a;
      break;
    case 51:
      z.tune += static_cast<float>(a);
      break;
    case 52:
      z.tune += static_cast<float>(a) / 100.0f;
      break;
    case 56:
      z.scaleTuning = a;
      break;
    case 57:
      z.group = a - 1;
      break;
    case 58:
      z.rootKey = a;
      break;
    default:
      // 14 is unused by the format (the vibrato LFO has no depth to the
      // volume), like every other number not named here.
      if (g.oper >= 25 && g.oper <= 40) z.env[g.oper >= 33 ? 1 : 0][(g.oper - 25) % 8] = a;
      break;
  }
}

}  // namespace

ZoneValues decode(const std::vector<GenEntry>& gens, LogBuffer& log) {
  ZoneValues z;
  const bool info = logLevel(log) >= 2;
  for (const GenEntry& g : gens) {
    const int a = clampSf2Generator(g.oper, g.s());
    if (info && a != g.s())
      logFormat(log, "Warning: generator %d value %d limited to %d\r\n", g.oper, g.s(), a);
    decodeGenerator(z, g, a, info, log);
  }
  // Keys and velocities outside 0..127 (32767 as a fixed key) name nothing
  // the generated directives can hold: they are dropped, as unset.
  auto keyOrUnset = [&](int& value, const char* what) {
    if (value == -1 || (value >= 0 && value <= 127)) return;
    if (info) logFormat(log, "Warning: %s %d out of range 0..127 ignored\r\n", what, value);
    value = -1;
  };
  keyOrUnset(z.fixedKey, "fixed key");
  keyOrUnset(z.fixedVelocity, "fixed velocity");
  keyOrUnset(z.rootKey, "overriding root key");
  if (z.scaleTuning < 0 || z.scaleTuning > 1000) {
    const int kept = std::clamp(z.scaleTuning, 0, 1000);
    if (info) logFormat(log, "Warning: scale tuning %d limited to %d\r\n", z.scaleTuning, kept);
    z.scaleTuning = kept;
  }
  for (long long o : z.offset)
    if (o > 100 || o < -100) z.region = true;
  // Preset and instrument ranges that do not meet leave no key to play.
  z.noKeys = z.keyLo > z.keyHi || z.velLo > z.velHi;
  if (z.velLo < 4) z.velLo = 0;
  if (z.velHi >= 125) z.velHi = 127;
  if (z.keyLo < 4) z.keyLo = 0;
  if (z.keyHi >= 125) z.keyHi = 127;
  return z;
}

}  // namespace velostrin::sf2layer
