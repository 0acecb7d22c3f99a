#include "engine/oscg_stretch_gains.h"

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/modulators.h"
#include "engine/ops_sample_filter.h"

namespace velostrin::sample_osc {

void stretchGains(OperationContext& c, Operation& op, const float* aL, const float* gain,
                  const float* const* gainRow, int64_t firstNow, int firstIndex, int count, int& next,
                  StretchGains& g) {
  // The gain before the envelope at sample s in channel ch.
  auto gainAt = [&](int ch, int s) { return gainRow ? gainRow[ch][s] : gain[ch]; };
  Plugin& p = *c.plugin;
  const int64_t lastNow = firstNow + count - 1;
  const int64_t releaseTime = c.releaseLimit;
  const float silence = p.engine.silenceThreshold;
  const bool two = g.twoGains;
  float* const gains = g.gains;
  float* const gainsRight = g.gainsRight;
  // Sample s's gains from the level it is multiplied by.
  auto put = [&](int s, float level) {
    gains[s] = gainAt(0, s) * level;
    if (two) gainsRight[s] = gainAt(1, s) * level;
  };
  const int envelopeCode = op.oscMode[kModeEnvelope];
  if (envelopeCode >= 0 && envelopeCode <= 3 && !c.isPost) {
    const float* times = aL + next;
    float sustain = 0.0f;
    const bool heldThroughout = heldSustainLevel(envelopeCode, times, &sustain) && firstNow > c.triggerTime &&
                                lastNow <= releaseTime && !(c.voice->forcedRelease > 0.0f) &&
                                op.envStage >= 4.0 && op.envStage < 5.0;
    if (heldThroughout) {
      // The held sustain at every sample: the level glides toward the
      // sustain level until the glide leaves it as it was.
      op.envStage = 4.0 + 0.0;
      int s = 0;
      for (; s < count; ++s) {
        if (!sustainGlideStep(op, sustain)) break;
        put(s, op.envLevel);
      }
      g.oneGain = s == 0 && !gainRow;
      if (gainRow || two) {
        for (; s < count; ++s) put(s, op.envLevel);
      } else {
        const float settled = gain[0] * op.envLevel;
#if defined(__SSE2__)
        for (; s + 4 <= count; s += 4) _mm_storeu_ps(gains + s, _mm_set1_ps(settled));
#endif
        for (; s < count; ++s) gains[s] = settled;
      }
    } else {
      float levels[kOscgStretchLongest];
      runEnvelopeSpan(c, op, envelopeCode, times, p.render, firstNow, firstIndex, count, levels);
      int s = 0;
#if defined(__SSE2__)
      // Four samples' products side by side.
      for (int ch = 0; ch < (two ? 2 : 1) && !gainRow; ++ch) {
        float* const to = ch == 0 ? gains : gainsRight;
        const __m128 before = _mm_set1_ps(gain[ch]);
        for (s = 0; s + 4 <= count; s += 4)
          _mm_storeu_ps(to + s, _mm_mul_ps(before, _mm_loadu_ps(levels + s)));
      }
#endif
      for (; s < count; ++s) put(s, levels[s]);
    }
    next += kEnvelopeArguments[envelopeCode];
  } else {
    if (envelopeCode >= 0 && envelopeCode <= 3) next += kEnvelopeArguments[envelopeCode];
    // No envelope: the gains as they are.
    for (int ch = 0; ch < (two ? 2 : 1); ++ch) {
      float* const to = ch == 0 ? gains : gainsRight;
      for (int s = 0; s < count; ++s) to[s] = gainRow ? gainRow[ch][s] : gain[ch];
    }
    g.oneGain = !gainRow;
  }
  // The silent samples of each channel, counted in locals (the rows and the
  // counts share the record, so the counts in it would be stored at every
  // step).
  int silentLeft = 0;
  int silentRight = 0;
  bool apart = false;
  int s = 0;
#if defined(__SSE2__)
  {
    // Four samples at a time: the lanes whose magnitude lies below the
    // threshold (a NaN never does).
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 threshold = _mm_set1_ps(silence);
    // The lanes set in a mask of four (the builds target no population
    // count instruction).
    static constexpr int8_t kLanes[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    auto silentLanes = [&](const float* row) {
      return _mm_movemask_ps(_mm_cmplt_ps(_mm_and_ps(_mm_loadu_ps(row), magnitude), threshold));
    };
    if (two) {
      for (; s + 4 <= count; s += 4) {
        const int left = silentLanes(gains + s);
        const int right = silentLanes(gainsRight + s);
        silentLeft += kLanes[left];
        silentRight += kLanes[right];
        apart |= left != right;
      }
    } else {
      for (; s + 4 <= count; s += 4) silentLeft += kLanes[silentLanes(gains + s)];
    }
  }
#endif
  for (; s < count; ++s) {
    const bool left = std::fabs(gains[s]) < silence;
    silentLeft += left ? 1 : 0;
    if (two) {
      const bool right = std::fabs(gainsRight[s]) < silence;
      silentRight += right ? 1 : 0;
      apart |= left != right;
    }
  }
  g.silent[0] += silentLeft;
  g.silent[1] += silentRight;
  g.silenceApart |= apart;
}

}  // namespace velostrin::sample_osc
