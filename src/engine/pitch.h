// A voice's sounding pitch per sample: the blend towards a secondary
// temperament, the glide, and the built-in values its operations read (KEY,
// KEYF, ONVEL, OFFVEL, RANDOM, TEMPERAMENT, TIME, DURATION, GAIN, FREQ, GAIN0,
// FREQ0, DEFAULTFC).
#pragma once

#include <cstdint>

namespace velostrin {

class Plugin;
struct Voice;
struct OperationContext;

struct VoicePitch {
  float pitch;      // MIDI note units with fraction (69 = 440 Hz)
  float note;       // the pitch rounded
  float frequency;  // the sounding frequency in Hz
};

// Blend and glide for the sample at c.now; rewrites the voice's
// targetFrequency (and its glide state).
VoicePitch voicePitchStep(OperationContext& c);

// The built-in values of the voice on channel 0 of the MCC space and its
// first sample: sets c.firstSample (and moves the voice's trigger time to
// c.now on its first rendered sample, in the voice and in c).
void publishVoiceValues(OperationContext& c, const VoicePitch& vp);

// In glide mode 1, at the end of the sample: the glide time follows its
// controller or VST VAR.
void followGlideTime(OperationContext& c);

// The render's tuning lookups, defined for every index: key-table indexes
// are clamped to 0..127, pitch classes taken by a positive modulo, and
// temperament numbers clamped to the table.
int clampKeyIndex(int key);
int pitchClass(int n);
int clampTemperament(const Plugin& p, int t);

}  // namespace velostrin
