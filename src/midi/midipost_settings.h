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
  int32_t noteCount;                 // CHORD/ARPEGGIO notes, 0 = none
  float noteStep;                    // bars; |step| < 0.001 a chord; negative: plays out after the release
  float noteDelay[kMaxPatternNotes];  // start offset, bars
  float noteOffset[kMaxPatternNotes];     // semitones
  float noteLength[kMaxPatternNotes];    // arpeggio note length, bars
  float noteVelocity[kMaxPatternNotes];  // velocity factor
  int32_t noteMinKey;
  int32_t noteMaxKey;
  int32_t noteMcc;
  uint8_t arpeggioMode;  // 1 after ARPEGGIO, 0 after CHORD: the render repeats the pattern only at 1
  int32_t map[12];  // the semitone each pitch class becomes
  int32_t mapMinKey;
  int32_t mapMaxKey;
  int32_t mapMcc;
  int32_t velMinIn;
  int32_t velMaxIn;
  float velMinOut;
  float velMaxOut;
  float velSpread;     // reference, scale 0.01
  float velGain0;   // factor at key 0; reference, scale 0.01
  float velGain63;   // at key 63
  float velGain127;  // at key 127
  float velExponent;   // reference, scale 0.1
  int32_t velMinKey;
  int32_t velMaxKey;
  int32_t velMcc;
  uint8_t velMode;    // 0 note on only, 1 release only, 2 both
  float pitchOffset;       // semitones; reference, raw value
  float pitchRange;       // semitones; reference, scale 0.01
  float pitchProbability;  // reference, scale 0.01
  int32_t pitchStep;       // semitones, 0 none; 1000 + n: MCC n's raw value truncated
  float pitchStrength;     // 0..1; 1000 + n: MCC n's raw value x 0.01
  int32_t pitchMinKey;
  int32_t pitchMaxKey;
  int32_t pitchMcc;
  float timingDelay;    // bars; reference, scale 0.1
  float timingRandomDelay;   // bars; reference, scale 0.1
  float timingRandomLength;  // bars; reference, scale 0.1
  float timingGrid;          // bars; reference, scale 0.01
  // The grid strength is VoiceAllocationSettings::timingStrength: voice start
  // rounds triggers with it too.
  int32_t timingMinKey;
  int32_t timingMaxKey;
  int32_t timingMcc;
};

// What every load starts from: every transformation off (key ranges and
// enabling MCCs -1), no pattern, identity MAP, VELOCITY factors 1.
void resetMidiPostSettings(MidiPostSettings& s);

// Whether a transformation whose enabling MCC is `mcc` is switched on for
// `channel`: an enabling MCC of -1 (or any negative number) counts as always
// on, any other as isMccOn reads it.
bool transformEnabled(Plugin& p, int mcc, int channel);

// The value of a reference field at `time` on `channel`: a stored value v in
// 999..1328 reads MCC (int)(v - 999.5) raw and multiplies it by `scale`;
// 1328..2008 reads it unscaled; anything else is the value itself.
float midipostParameter(Plugin& p, float v, float scale, int64_t time, int channel);

// How far a time moves towards the TIMING grid at `time` on `channel`: the
// stored strength (or the MCC it names) held within 0..1, NaN giving 0. A
// strength beyond 1 would carry a time past the grid point (a release before
// its note's trigger, a time out of range); below 0, away from it.
double timingStrengthAt(Plugin& p, int64_t time, int channel);

}  // namespace velostrin
