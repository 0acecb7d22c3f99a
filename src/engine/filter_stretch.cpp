#include "engine/filter_stretch.h"

#include <cstdint>
#include <cstring>

#include "core/mcc_space.h"
#include "core/plugin.h"
#include "engine/filters.h"
#include "engine/ops_filter.h"
#include "language/opcodes.h"

namespace velostrin {

namespace {

// The longest stretch taken in one call (the render's stretches are no
// longer).
constexpr int kLongest = 256;
// The rows of coefficients are read four samples at a time backwards from
// any sample of the stretch and of the three before and after it.
constexpr int kPad = 3;

// One channel's values over the stretch: its row when it moves, else its
// one value in every sample.
const float* channelRow(const FilterStretchRows& moving, int position, bool right, const float* values,
                        int count, float* buffer) {
  for (int j = 0; j < moving.count; ++j)
    if (moving.position[j] == position) return right ? moving.right[j] : moving.left[j];
  for (int s = 0; s < count; ++s) buffer[s] = values[position];
  return buffer;
}

bool sameRows(const float* a, const float* b, int count) {
  return a == b || std::memcmp(a, b, static_cast<size_t>(count) * sizeof(float)) == 0;
}

#if defined(__SSE2__)
// The coefficients of every sample, each row stored backwards with its
// padding, so that sample t's value and those of the three samples before it
// load as one register (lane k: sample t - k).
struct CoefficientRows {
  alignas(16) float f[kLongest + 2 * kPad];
  alignas(16) float firstQ[kLongest + 2 * kPad];
  alignas(16) float laterQ[kLongest + 2 * kPad];
  int count;
  // Where sample t's value lies in the rows.
  int at(int t) const { return count - 1 + kPad - t; }
};

// The cutoffs' coefficients as the kernel makes them at each sample through
// its cutoff cache (`cache`: the ratio and its sine, renewed when the ratio
// changes in any bit), with the same single-precision operations.
void makeCoefficients(const float* cutoff, const float* resonance, int count, float inverseSampleRate,
                      float* cache, CoefficientRows& rows) {
  rows.count = count;
  for (int i = 0; i < kPad; ++i) {
    rows.f[i] = rows.firstQ[i] = rows.laterQ[i] = 0.0f;
    rows.f[count + kPad + i] = rows.firstQ[count + kPad + i] = rows.laterQ[count + kPad + i] = 0.0f;
  }
  float ratioKept = cache[0];
  float sine = cache[1];
  for (int s = 0; s < count; ++s) {
    const float ratio = cutoff[s] * inverseSampleRate;
    if (std::memcmp(&ratio, &ratioKept, sizeof ratio) != 0) {
      ratioKept = ratio;
      sine = svfCutoffSine(ratio);
    }
    const float q = std::min(std::min(2.0f * (1.0f - resonance[s]), 2.0f), 1.0f / sine - sine);
    const int at = rows.at(s);
    rows.f[at] = 2.0f * sine;
    rows.firstQ[at] = q;
    rows.laterQ[at] = cascadedStageDamping(q);
  }
  cache[0] = ratioKept;
  cache[1] = sine;
}

inline __m128 select(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// The cascade of `stages` stages (1..4) over the stretch, lane k of the
// registers holding stage k: at step t stage k filters sample t - k, whose
// input stage k - 1 gave at step t - 1. Each lane computes what the stage
// computes alone (svfPairStep, the kernel's operations in its order); a
// lane outside the stretch's samples keeps its memories, and the lanes past
// the last stage run with zero coefficients and are never stored.
template <int kType>
void runCascade(int stages, const float* input, const CoefficientRows& rows, float* memory, float* out) {
  const int count = rows.count;
  alignas(16) float bands[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  alignas(16) float lows[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int k = 0; k < stages; ++k) {
    bands[k] = memory[2 * k];
    lows[k] = memory[2 * k + 1];
  }
  __m128 b = _mm_load_ps(bands);
  __m128 l = _mm_load_ps(lows);
  const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  const __m128 staged = _mm_castsi128_ps(_mm_cmplt_epi32(lane, _mm_set1_epi32(stages)));
  const __m128 half = _mm_set1_ps(0.5f);
  __m128 u = _mm_setzero_ps();
  const int last = stages - 1;
  const int steps = count + last;
  for (int t = 0; t < steps; ++t) {
    const float x0 = t < count ? input[t] : 0.0f;
    const __m128 x = _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(u), 4)), _mm_set_ss(x0));
    const int at = rows.at(t);
    const __m128 f = _mm_and_ps(staged, _mm_loadu_ps(rows.f + at));
    const __m128 q =
        _mm_and_ps(staged, _mm_move_ss(_mm_loadu_ps(rows.laterQ + at), _mm_load_ss(rows.firstQ + at)));
    if (t >= last && t < count) {
      u = svfPairStep<kType>(x, f, q, half, b, l);
    } else {
      // Lane k works on sample t - k: only inside the stretch.
      const __m128i sample = _mm_sub_epi32(_mm_set1_epi32(t), lane);
      const __m128 inside = _mm_castsi128_ps(_mm_and_si128(_mm_cmpgt_epi32(sample, _mm_set1_epi32(-1)),
                                                           _mm_cmplt_epi32(sample, _mm_set1_epi32(count))));
      __m128 bNew = b;
      __m128 lNew = l;
      u = svfPairStep<kType>(x, f, q, half, bNew, lNew);
      b = select(inside, bNew, b);
      l = select(inside, lNew, l);
    }
    if (t >= last) {
      alignas(16) float lanes[4];
      _mm_store_ps(lanes, u);
      out[t - last] = lanes[last];
    }
  }
  _mm_store_ps(bands, b);
  _mm_store_ps(lows, l);
  for (int k = 0; k < stages; ++k) {
    memory[2 * k] = bands[k];
    memory[2 * k + 1] = lows[k];
  }
}
#endif

}  // namespace

bool filterStretch(OperationContext& c, Operation& op, const float* aL, const float* aR,
                   const FilterStretchRows& moving, const float* cutoffRow, int count, float* outLeft,
                   float* outRight) {
#if defined(__SSE2__)
  const Plugin& p = *c.plugin;
  const int32_t opcode = op.decodedOpcode;
  if ((opcode != kOpFilt && opcode != kOpFilt0) || op.gatherFrom == 0 || p.quality.filterOversampling >= 2 ||
      count <= 0 || count > kLongest)
    return false;
  const int8_t mode = static_cast<int8_t>(op.selector);
  if (mode < 0 || mode > 19) return false;
  const bool defaultCutoff = opcode == kOpFilt0;
  const int stages = static_cast<int>(static_cast<unsigned>(mode) % 4u) + 1;
  float* const scratch = op.scratch;

  // Per channel: the input (a1), the cutoff (FILT: a2; FILT0: DEFAULTFC)
  // and the resonance (FILT: a3; FILT0: a2).
  float buffers[2][3][kLongest];
  const float* input[2];
  const float* cutoff[2];
  const float* resonance[2];
  const float* values[2] = {aL, aR};
  for (int ch = 0; ch < 2; ++ch) {
    input[ch] = channelRow(moving, 1, ch == 1, values[ch], count, buffers[ch][0]);
    if (defaultCutoff) {
      if (cutoffRow) {
        cutoff[ch] = cutoffRow;
      } else {
        const float fc = p.mcc.currentValue[0][kMccDefaultFc];
        for (int s = 0; s < count; ++s) buffers[ch][1][s] = fc;
        cutoff[ch] = buffers[ch][1];
      }
    } else {
      cutoff[ch] = channelRow(moving, 2, ch == 1, values[ch], count, buffers[ch][1]);
    }
    resonance[ch] = channelRow(moving, defaultCutoff ? 2 : 3, ch == 1, values[ch], count, buffers[ch][2]);
  }
  // Both channels with the same values and memories: the right one would
  // compute what the left one does (the kernel copies it sample by sample).
  float* const memoryLeft = scratch + kWrapAntiAlias;
  float* const memoryRight = scratch + kWrapAntiAlias + kSvfMemorySize;
  const bool sameChannels = sameRows(input[0], input[1], count) && sameRows(cutoff[0], cutoff[1], count) &&
                            sameRows(resonance[0], resonance[1], count) &&
                            std::memcmp(memoryLeft, memoryRight, kSvfMemorySize * sizeof(float)) == 0;
  const float inverseSampleRate = p.rates.inverseSampleRate;
  CoefficientRows rows;
  float* const outs[2] = {outLeft, outRight};
  for (int ch = 0; ch < (sameChannels ? 1 : 2); ++ch) {
    makeCoefficients(cutoff[ch], resonance[ch], count, inverseSampleRate,
                     scratch + kWrapCutoffCache + ch * kCutoffCacheFloats, rows);
    float* const memory = ch == 0 ? memoryLeft : memoryRight;
    withSvfOutputType(mode, [&](auto type) {
      runCascade<decltype(type)::value>(stages, input[ch], rows, memory, outs[ch]);
    });
  }
  if (sameChannels) {
    std::memcpy(memoryRight, memoryLeft, kSvfMemorySize * sizeof(float));
    std::memcpy(outRight, outLeft, static_cast<size_t>(count) * sizeof(float));
  }
  return true;
#else
  (void)c;
  (void)op;
  (void)aL;
  (void)aR;
  (void)moving;
  (void)cutoffRow;
  (void)count;
  (void)outLeft;
  (void)outRight;
  return false;
#endif
}

}  // namespace velostrin
