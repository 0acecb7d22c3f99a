#include "engine/voice_end_rule.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/sample_time.h"
#include "engine/list_stretch.h"
#include "midi/voice.h"

namespace velostrin {

int32_t quietSpanOf(float seconds, float sampleRate) {
  const double samples = static_cast<double>(seconds) * static_cast<double>(sampleRate);
  // A NaN or absurd rate keeps the shortest span; no rate reaches 2^30.
  if (!(samples > kShortestQuietSpan)) return kShortestQuietSpan;
  return samples < 1073741824.0 ? static_cast<int32_t>(std::lround(samples)) : 1073741824;
}

QuietRule::QuietRule(const Voice& v, bool pedalHeld, float sampleRate, float threshold)
    : trigger_(v.triggerTime),
      releasedFrom_(pedalHeld || v.releaseTime == kNoTime ? std::numeric_limits<int64_t>::max()
                                                          : v.releaseTime),
      keyUpFrom_(v.releaseTime == kNoTime ? std::numeric_limits<int64_t>::max() : v.releaseTime),
      releasedSpan_(quietSpanOf(kReleasedQuietSeconds, sampleRate)),
      heldSpan_(quietSpanOf(kHeldQuietSeconds, sampleRate)),
      threshold_(threshold) {}

bool QuietRule::quietAt(Voice& v, int64_t t, bool keptAlive) const {
  if (t <= trigger_) {
    v.quietSamples = v.releasedQuietSamples = 0;
    return false;
  }
  if (t >= releasedFrom_) {
    // Released: the envelopes are past their note-on stages.
    if (++v.releasedQuietSamples >= releasedSpan_) return true;
  } else {
    v.releasedQuietSamples = 0;
    if (keptAlive && t < keyUpFrom_) {
      v.quietSamples = 0;
      return false;
    }
  }
  if (v.quietSamples < heldSpan_) ++v.quietSamples;
  return v.quietSamples >= heldSpan_;
}

bool QuietRule::ends(Voice& v, int64_t t, bool loud, bool keptAlive) const {
  if (loud) {
    v.quietSamples = v.releasedQuietSamples = 0;
    return false;
  }
  return quietAt(v, t, keptAlive);
}

bool QuietRule::loudAt(const StretchOutputs& values, int pairs, float g, int i) const {
  for (int k = 0; k < pairs; ++k)
    if ((std::fabs(values.left[k][i]) + std::fabs(values.right[k][i])) * g > threshold_) return true;
  return false;
}

int QuietRule::endInStretch(Voice& v, const StretchOutputs& values, int pairs, float g, int64_t t, int count,
                            bool keptAlive) const {
  // The quiet samples up to the first loud one continue the run before the
  // stretch and may end the voice.
  int first = 0;
  for (; first < count && !loudAt(values, pairs, g, first); ++first)
    if (quietAt(v, t + first, keptAlive)) return first;
  if (first == count) return -1;
  // Every gap between the first and the last loud sample is shorter than the
  // stretch, and so than either span: none ends the voice. The quiet samples
  // after the last loud one start a new run.
  int last = count - 1;
  while (last > first && !loudAt(values, pairs, g, last)) --last;
  v.quietSamples = v.releasedQuietSamples = 0;
  for (int i = last + 1; i < count; ++i)
    if (quietAt(v, t + i, keptAlive)) return i;
  return -1;
}

bool QuietRule::mayEndWithin(const Voice& v, int64_t t, int count) const {
  if (v.quietSamples + count >= heldSpan_) return true;
  return t + count > releasedFrom_ && v.releasedQuietSamples + count >= releasedSpan_;
}

bool endedOnSilence(const Voice& v, float sampleRate) {
  return v.releasedQuietSamples >= quietSpanOf(kReleasedQuietSeconds, sampleRate) ||
         v.quietSamples >= quietSpanOf(kHeldQuietSeconds, sampleRate);
}

bool quietForAFade(const Voice& v) {
  constexpr int32_t kFadeQuietRun = 64;
  return v.quietSamples >= kFadeQuietRun || v.releasedQuietSamples >= kFadeQuietRun;
}

}  // namespace velostrin
