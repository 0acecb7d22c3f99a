// OSCG's filter stage: the source's values times the gain, before or after
// the state-variable or saturating filter the mode string chooses.
#pragma once

#include "core/plugin.h"
#include "engine/filters.h"
#include "engine/ops_sample_shared.h"

namespace velostrin::sample_osc {

// One channel's filter (type 0..19 a state-variable filter times `amount`,
// 100 and above a saturating one driven by `amount`), oversampled as the
// quality settings ask, its memories and kept coefficients in the operation.
float filterOne(const Plugin& p, const FilterRates& rates, Operation& op, int ch, int type, float input,
                float cutoff, float resonance, float amount);

// The gain and filter stage of one sample: the source's values `out` times
// `gain` before or after the filter the codes choose (arguments from `next`
// on; without kAllArguments, those from `count` on read as 0).
template <bool kAllArguments>
__attribute__((always_inline)) inline void gainAndFilter(Plugin& p, Operation& op, const float* const* a,
                                                         int next, int count, bool stereo, const float* gain,
                                                         float* out) {
  auto argumentOr = [count](const float* x, int index, int) {
    return kAllArguments ? x[index] : (index < count ? x[index] : 0.0f);
  };
  const float* const aL = a[0];
  const float* const aR = a[1];
  auto builtin = [&](int index) { return p.mcc.currentValue[0][index]; };
  const int filterCode = op.oscMode[kModeFilter];
  if (filterCode <= 2) {
    out[0] *= gain[0];
    out[1] *= gain[1];
  }
  if (filterCode >= 1 && filterCode <= 4) {
    const bool ownCutoff = filterCode == 2 || filterCode == 4;
    const int type = truncateToInt32(argumentOr(aL, next, count));
    const FilterRates rates{p.rates.inverseSampleRate, p.rates.negTwoPiOverSampleRate};
    const int k = next + (ownCutoff ? 2 : 1);
    if (stereo && type >= 0 && type <= 19 && p.quality.filterOversampling < 2) {
      // Both channels' state-variable filters in one pass.
      float cutoff[2];
      float resonance[2];
      for (int ch = 0; ch < 2; ++ch) {
        cutoff[ch] = ownCutoff ? argumentOr(a[ch], next + 1, count) : builtin(kMccDefaultFc);
        resonance[ch] = argumentOr(a[ch], k, count);
      }
      float filtered[2];
      stateVariableFilterPair(rates, static_cast<int8_t>(type), out, cutoff, resonance,
                              op.scratch + kAntiAliasMemory, op.scratch + kAntiAliasMemory + 8,
                              op.scratch + kFilterCutoffCache, op.bufferValues + 2, filtered);
      out[0] = filtered[0] * argumentOr(aL, k + 1, count);
      out[1] = filtered[1] * argumentOr(aR, k + 1, count);
    } else {
      const int channels = stereo ? 2 : 1;
      for (int ch = 0; ch < channels; ++ch) {
        const float* x = a[ch];
        const float cutoff = ownCutoff ? argumentOr(x, next + 1, count) : builtin(kMccDefaultFc);
        out[ch] = filterOne(p, rates, op, ch, type, out[ch], cutoff, argumentOr(x, k, count),
                            argumentOr(x, k + 1, count));
      }
    }
    if (!stereo) out[1] = out[0];
    if (filterCode >= 3) {
      out[0] *= gain[0];
      out[1] *= gain[1];
    }
  }
}

}  // namespace velostrin::sample_osc
