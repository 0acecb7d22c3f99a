// The note transformations that note on applies before a voice starts (CHORD
// or ARPEGGIO, MAP, VELOCITY, PITCH, TIMING), set by COMMON directives.
#pragma once

#include <cstdint>

namespace velostrin {

class Plugin;

constexpr int kMaxPatternNotes = 1024;

// A transformation takes part only when the note's key lies in its key range
// (both ends included) and its enabling MCC is on for the note's channel.
// Fields marked "reference" hold a number or an MCC: 1000 + n names MCC n
// (see midipostParameter).
struct MidiPostSettings {
  int32_t patternCount;                 // CHORD/ARPEGGIO notes, 0 = none
  float patternStep;                    // bars; |step| < 0.001 a chord; negative: plays out after the release
  float patternTime[kMaxPatternNotes];  // start offset, bars
  float patternPitch[kMaxPatternNotes];     // semitones
  float patternLength[kMaxPatternNotes];    // arpeggio note length, bars
  float patternVelocity[kMaxPatternNotes];  // velocity factor
  int32_t patternKeyMin;
  int32_t patternKeyMax;
  int32_t patternMcc;
  int32_t mapTable[12];  // the semitone each pitch class becomes
  int32_t mapKeyMin;
  int32_t mapKeyMax;
  int32_t mapMcc;
  int32_t velocityInMin;
  int32_t velocityInMax;
  float velocityOutMin;
  float velocityOutMax;
  float velocityRandom;     // reference, scale 0.01
  float velocityCurveLow;   // factor at key 0; reference, scale 0.01
  float velocityCurveMid;   // at key 63
  float velocityCurveHigh;  // at key 127
  float velocityExponent;   // reference, scale 0.1
  int32_t velocityKeyMin;
  int32_t velocityKeyMax;
  int32_t velocityMcc;
  uint8_t velocityMode;    // 0 note on only, 1 release only, 2 both
  float pitchOffset;       // semitones; reference, raw value
  float pitchRandom;       // semitones; reference, scale 0.01
  float pitchProbability;  // reference, scale 0.01
  int32_t pitchStep;       // semitones, 0 none; 1000 + n: MCC n's raw value truncated
  float pitchStrength;     // 0..1; 1000 + n: MCC n's raw value x 0.01
  int32_t pitchKeyMin;
  int32_t pitchKeyMax;
  int32_t pitchMcc;
  float timingFixedDelay;    // bars; reference, scale 0.1
  float timingRandomDelay;   // bars; reference, scale 0.1
  float timingRandomLength;  // bars; reference, scale 0.1
  float timingGrid;          // bars; reference, scale 0.01
  // The grid strength is VoiceAllocationSettings::timingStrength: voice start
  // rounds triggers with it too.
  int32_t timingKeyMin;
  int32_t timingKeyMax;
  int32_t timingMcc;
};

// What every load starts from: every transformation off (key ranges and
// enabling MCCs -1), no pattern, identity MAP, VELOCITY factors 1.
void resetMidiPostSettings(MidiPostSettings& s);

// The value of a reference field at `time` on `channel`: a stored value v in
// 999..1328 reads MCC (int)(v - 999.5) raw and multiplies it by `scale`;
// 1328..2008 reads it unscaled; anything else is the value itself.
float midipostParameter(Plugin& p, float v, float scale, int64_t time, int channel);

}  // namespace velostrin
