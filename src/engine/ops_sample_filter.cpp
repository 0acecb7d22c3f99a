// OSCG's filter stage for one channel at a time (the two channels' pair of
// state-variable filters runs in gainAndFilter itself).
#include <cstdint>
#include <cstring>

#include "engine/ops_sample_filter.h"

namespace velostrin::sample_osc {

static_assert(sizeof(SaturationDriveCache) == sizeof(Operation::filterDriveFactors[0]),
              "a channel's kept drive factors fit the operation's record");

float filterOne(const Plugin& p, const FilterRates& rates, Operation& op, int ch, int type, float input,
                float cutoff, float resonance, float amount) {
  float* aa = op.scratch + kAntiAliasMemory + 8 * ch;
  float* memory = op.scratch + kFilterMemory + 8 * ch;
  // The main filter's coefficient, kept between samples (voice start zeroes
  // it with the rest of the scratch, which is a valid cache).
  float* const cached = op.scratch + kFilterCutoffCache + 2 * ch;
  SvfCutoffCache cache{cached[0], cached[1]};
  const QualityState& q = p.quality;
  const int n = q.filterOversampling;
  // A saturating filter's drive factors (a power and a tanh), kept with
  // the code and drive they were made for.
  SaturationDriveCache drive{};
  const int32_t code = type > 19 ? type - 100 : 0;
  if (type > 19) {
    std::memcpy(&drive, op.filterDriveFactors[ch], sizeof drive);
    if (op.filterDriveCode[ch] != code) drive.valid = 0.0f;
  }
  auto kernel = [&](float x, float fc, float* m) {
    if (type <= 19)
      return stateVariableFilter(rates, static_cast<int8_t>(type), x, fc, resonance, m, &cache) * amount;
    return saturatedSvf(rates, code, x, fc, resonance, amount, m, &cache, &drive);
  };
  float result;
  if (n < 2) {
    result = kernel(input, cutoff, aa);
  } else {
    const float previous = op.bufferValues[ch];
    const float delta = (input - previous) / static_cast<float>(n);
    const float fc = cutoff / static_cast<float>(n);
    float sum = 0.0f;
    for (int j = 1; j <= n; ++j) {
      const float x = stateVariableFilter(rates, 3, previous + static_cast<float>(j) * delta, op.runValues[0],
                                          q.antiAliasResonance, aa);
      sum += kernel(x, fc, memory);
    }
    op.bufferValues[ch] = input;
    result = sum * q.filterOversamplingReciprocal;
  }
  if (type > 19) {
    std::memcpy(op.filterDriveFactors[ch], &drive, sizeof drive);
    op.filterDriveCode[ch] = code;
  }
  cached[0] = cache.ratio;
  cached[1] = cache.sine;
  op.bufferValues[2 + ch] = svfCutoffReach(cache.sine);
  return result;
}

}  // namespace velostrin::sample_osc
