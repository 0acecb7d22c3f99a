// What note on and note off share: the random draws of the note path, the
// VELOCITY curve, the tuning of a pitch and the MIDIPOST program call.
#pragma once

#include <cstdint>

namespace velostrin {

class Plugin;

// A draw r in [0, 2) from two successive 15-bit values: r - 1 is uniform in
// [-1, 1).
float drawNoteRandom();

// The random values of one note. Every pattern note has its own short
// sequence, drawn from the note's seed: the voices of every layer and the
// note's MIDI-out echo take the same values, so that what sounds is what
// goes out. The seed comes from the thread's generator, so a seeded run
// repeats.
struct NoteDraws {
  uint32_t seed;
};
// A note's seed: two draws of the thread's generator.
NoteDraws newNoteDraws();
// What the transformations of a pattern note draw, in the order of its
// sequence.
enum NoteDrawSlot : int {
  kDrawVelocity = 0,
  kDrawPitchRange,
  kDrawPitchChance,
  kDrawTimingDelay,
  kDrawTimingLength,
  kDrawReleaseVelocity,
};
// Draw `slot` of pattern note j, in [0, 2) as drawNoteRandom gives it.
float noteDraw(const NoteDraws& d, int j, NoteDrawSlot slot);

// VELOCITY applied to velocity `o` with the curve taken at `curveKey`, with
// the random draw r (in [0, 2)).
float shapeVelocity(Plugin& p, float o, float curveKey, int64_t time, int channel, float r);

// Whether VELOCITY applies to a key and input velocity for a note on
// (release false) or a release (release true).
bool velocityApplies(Plugin& p, int key, float velocity, bool release, int channel);

// Base frequency, key tracking and key centre, with MCC references read.
struct TuningBase {
  float baseFrequency;
  float keyTrack;
  float keyCenter;
};
// The COMMON defaults (layer 0 or below) or LAYER `layer`'s own settings.
TuningBase tuningBase(Plugin& p, int layer, int64_t time, int channel);

// The frequency of pitch m under the current temperament. `detune` (cents) is
// used under equal temperament (index 0) only.
float tunedFrequency(Plugin& p, float m, int detune, const TuningBase& base);

// The MIDIPOST program's registers as note on and note off hand them over.
struct MidipostNote {
  float note;
  float onVelocity;    // 0..127
  float offVelocity;   // 0..127
  float triggerDelay;  // samples
  float duration;      // samples
};

// Runs the MIDIPOST program, when it has operations, for `n` and reads the
// registers back (note and velocities clamped to -0.49..127.49). MCC 128 to
// 131 of channel 0 are set to mcc128..mcc131 (current and previous value) and
// MCC 144 to `temperament`; the poly aftertouch of (channel, key) is
// handed in and, when writeBackAftertouch, replaced by the program's. The
// log lines name note on or note off. Returns false when nothing ran.
struct MidipostCall {
  int channel;
  int key;
  int layer;
  int64_t time;
  float mcc128;
  float mcc129;
  float mcc130;
  float mcc131;
  float noteRandom;  // written to MCC 139 when setNoteRandom
  int temperament;   // written to MCC 144
  bool setNoteRandom;
  bool release;
  bool writeBackAftertouch;
};
bool runNoteMidipost(Plugin& p, const MidipostCall& call, MidipostNote& n);

// A pitch or velocity from the MIDIPOST program, limited to -0.49..127.49; a
// NaN (a division by zero in the program) gives the lower end, so that no
// voice starts at an undefined pitch.
inline float clampNoteValue(float x) { return x > -0.49f ? (x < 127.49f ? x : 127.49f) : -0.49f; }

}  // namespace velostrin
