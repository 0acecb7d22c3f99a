// A voice's sounding pitch per sample: the blend towards a secondary
// temperament, the glide, and the built-in values its operations read (KEY,
// KEYF, ONVEL, OFFVEL, RANDOM, TEMPERAMENT, TIME, DURATION, GAIN, FREQ, GAIN0,
// FREQ0, DEFAULTFC).
#pragma once

#include <cstdint>

#include "engine/operation_context.h"
#include "midi/voice.h"

namespace velostrin {

class Plugin;

struct VoicePitch {
  float pitch;      // MIDI note units with fraction (69 = 440 Hz)
  float note;       // the pitch rounded
  float frequency;  // the sounding frequency in Hz
};

// The built-in values the pitch step publishes on channel 0 of the MCC
// space, one bit each, so that a voice's turn can name the ones its
// operations and modulators read.
enum BuiltinValue : uint32_t {
  kBuiltinKey = 1u << 0,          // MCC 128
  kBuiltinKeyf = 1u << 1,         // 129
  kBuiltinOnVelocity = 1u << 2,   // 130
  kBuiltinOffVelocity = 1u << 3,  // 131
  kBuiltinRandom = 1u << 4,       // 139
  kBuiltinGain = 1u << 5,         // 140
  kBuiltinFreq = 1u << 6,         // 141
  kBuiltinTemperament = 1u << 7,  // 144
  kBuiltinTime = 1u << 8,         // 146
  kBuiltinDefaultFc = 1u << 9,    // 151
  kBuiltinDuration = 1u << 10,    // 152
  kBuiltinGain0 = 1u << 11,       // 153
  kBuiltinFreq0 = 1u << 12,       // 154
};
constexpr uint32_t kEveryBuiltin = (1u << 13) - 1;
// The values the layer modulators write and the oscillators and filters read.
constexpr uint32_t kFrequencyBuiltins =
    kBuiltinGain | kBuiltinFreq | kBuiltinDefaultFc | kBuiltinGain0 | kBuiltinFreq0;

// The bit of MCC m, or 0 when m is not one of the published values.
uint32_t builtinBitOfMcc(int mcc);

// Blend and glide for the sample at c.now; rewrites the voice's
// targetFrequency (and its glide state).
VoicePitch voicePitchStep(OperationContext& c);

// The glide from `target` at c.now, as voicePitchStep runs it: sets the
// sounding frequency and returns true while a glide is active (the pitch and
// note then follow the sounding frequency).
bool glideStep(OperationContext& c, float target, float& sounding);

// A legato or mono voice released from its newer key glides back to the key
// underneath from its release time on: at that sample its target becomes
// the older key's frequency and the glide starts from where it sounds.
void startLegatoReturn(OperationContext& c, Voice& v);

// voicePitchStep for a voice without a tuning blend (blendMode 0 or below):
// the sounding frequency, with `glided` telling how pitchOf derives the pitch.
inline float voiceFrequencyStep(OperationContext& c, Voice& v, bool automatedGlide, bool& glided) {
  if (v.returnPending) [[unlikely]]
    startLegatoReturn(c, v);
  float sounding = v.frequencyAndState;
  const float ratio = v.glideRatio;
  if (automatedGlide || (ratio > 0.0f && ratio < 100000.0f))
    glided = glideStep(c, sounding, sounding);
  else
    glided = false;
  v.targetFrequency = sounding;
  return sounding;
}

// The pitch and note of a voice without a tuning blend sounding `frequency`.
VoicePitch pitchOf(const Voice& v, float frequency, bool glided);

// The built-in values of the voice on channel 0 of the MCC space and its
// first sample: sets c.firstSample (and moves the voice's trigger time to
// c.now on its first rendered sample, in the voice and in c).
void publishVoiceValues(OperationContext& c, const VoicePitch& vp);

// The first-sample part of publishVoiceValues alone.
inline void startVoiceSample(OperationContext& c, Voice& v) {
  c.firstSample = false;
  if (v.started == 0) {
    v.started = 1;
    v.triggerTime = c.now;
    c.triggerTime = c.now;
    c.firstSample = true;
  }
}

// The values of publishVoiceValues named by `mask`, for the sample at `now`
// of a voice without a tuning blend sounding `frequency` (GAIN, FREQ and
// DEFAULTFC as they stand before the layer modulators).
void writeBuiltinValues(OperationContext& c, int64_t now, float frequency, bool glided, uint32_t mask);

// In glide mode 1, at the end of the sample: the glide time follows its
// controller or VST VAR.
void followGlideTime(OperationContext& c);

// The render's tuning lookups, defined for every index (key-table indexes
// go through truncClamp to 0..127, so a huge note reads the top key): pitch
// classes taken by a positive modulo, and temperament numbers clamped to the
// table.
int pitchClass(int n);
int clampTemperament(const Plugin& p, int t);

}  // namespace velostrin
