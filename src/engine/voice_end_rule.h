// When a voice ends on silence. Its output counts as quiet at a sample where
// every mixed pair stays at or below the silence threshold; the quiet samples
// are counted one by one from the sample after the voice's trigger, so that
// the voice ends at the same sample whatever the host's block size, and
// contributes nothing after it.
//
// - A released voice (its key up and no pedal holding it) ends once it has
//   been quiet for kReleasedQuietSeconds since its release: a note's voice
//   is free soon after its release has died away, while a gap between the
//   waves of a low note (a rectified or bit-crushed wave) does not cut its
//   release short.
// - A held voice ends only after kHeldQuietSeconds of silence in a row, and
//   never while its key is down and an envelope or a sample player keeps it
//   alive (a pedal holds a voice, not its envelopes' note-on stages): a sample with
//   a silent lead-in, or a sound with pauses, plays as long as the key is
//   held; a layer that never sounds (MIDI output, a key switch) gives its
//   voice back after that silence.
// - The POST section never ends.
#pragma once

#include <cstdint>

namespace velostrin {

struct StretchOutputs;
struct Voice;

constexpr float kReleasedQuietSeconds = 0.03f;
constexpr float kHeldQuietSeconds = 1.0f;

// Neither span is shorter than this (at any sample rate): a quiet gap inside
// one stretch of a voice's turn never ends the voice.
constexpr int32_t kShortestQuietSpan = 512;

// The quiet samples in a row that end a voice, `seconds` long.
int32_t quietSpanOf(float seconds, float sampleRate);

// The rule over one span of a voice's turn, in which a pedal holds the voice
// throughout or nowhere.
class QuietRule {
 public:
  QuietRule(const Voice& v, bool pedalHeld, float sampleRate, float threshold);

  // Sample t of the voice was mixed; `loud` when it stood above the
  // threshold, `keptAlive` when an envelope or a sample player has raised
  // the render's keep-alive flag in the span so far (the flag is the same
  // after a stretch as after its samples one by one). True: the voice ends
  // at t.
  bool ends(Voice& v, int64_t t, bool loud, bool keptAlive) const;

  // Whether the voice's quiet run may end it within `count` samples from
  // sample t on: its turn then runs sample by sample.
  bool mayEndWithin(const Voice& v, int64_t t, int count) const;

  // The same over a stretch of `count` mixed samples from sample t on, each
  // scaled by g (keptAlive raised somewhere in the stretch). Returns the
  // index of the sample the voice ends at, or -1.
  int endInStretch(Voice& v, const StretchOutputs& values, int pairs, float g, int64_t t, int count,
                   bool keptAlive) const;

 private:
  bool quietAt(Voice& v, int64_t t, bool keptAlive) const;
  bool loudAt(const StretchOutputs& values, int pairs, float g, int i) const;

  int64_t trigger_;
  int64_t releasedFrom_;  // the first sample at which the voice counts as released
  int64_t keyUpFrom_;     // the first sample after its note off (a pedal may hold it)
  int32_t releasedSpan_;
  int32_t heldSpan_;
  float threshold_;
};

// Whether the voice's quiet run, as its last turn left it, has ended it: the
// render frees such a voice at once, so that a note finds it free.
bool endedOnSilence(const Voice& v, float sampleRate);

// Whether the voice has been quiet for a short run of samples, held or
// released: a note that takes its slot then replaces it at once instead of
// fading it out, since a fade of silence gains nothing.
bool quietForAFade(const Voice& v);

}  // namespace velostrin
