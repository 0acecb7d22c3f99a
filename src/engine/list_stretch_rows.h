// The pieces that the planning and the run of a stretch's list share: the
// entries' forms, the rows of their results, the controllers and the
// built-in values that running layer modulators move at each sample, and
// the fills and comparisons of rows.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/mcc_space.h"
#include "engine/list_stretch.h"
#include "engine/operand_decode.h"
#include "engine/ops_arith.h"
#include "engine/voice_constants.h"
#include "language/opcodes.h"
#include "midi/voice.h"

namespace velostrin {

// Whether a plain entry's fast form takes two operands.
inline bool stretchFormBinary(uint8_t form) { return form != kFastSlotCopy && form != kFastSlotSin; }

// FILT and FILT0: their first run freezes the mode and sets gatherFrom.
inline bool frozenModeFilter(const Operation& op) {
  return op.decodedOpcode == kOpFilt || op.decodedOpcode == kOpFilt0;
}

// Each entry's results over the stretch (StretchOutputs::resultLeft).
using StretchResults = float[kStretchEntries][kStretchSamples + 1];

// Whether channel-0 MCC m is a built-in value that running layer modulators
// move from sample to sample: its values over the stretch.
inline const float* modulatedValues(const StretchModulation* modulation, int m) {
  if (!modulation || !modulation->active) return nullptr;
  if (m == kMccFreq) return modulation->freq;
  if (m == kMccGain) return modulation->gain;
  if (m == kMccDefaultFc) return modulation->fc;
  return nullptr;
}

// Channel-0 MCC m at sample s of the stretch, as the per-sample read finds
// it.
inline float stretchControllerAt(const MccSpace& mcc, const StretchModulation* modulation, int m, int64_t now,
                                 int s) {
  if (now < mcc.changeTime[0][m]) return timedValueAt(mcc, 0, m, now);
  const float* moving = modulatedValues(modulation, m);
  return moving ? moving[s] : mcc.currentValue[0][m];
}

// The built-in values the layer modulators publish, and the voice's phase
// offset, as they stand at sample s.
inline void publishModulated(MccSpace& mcc, Voice& v, const StretchModulation* modulation, int s) {
  if (!modulation || !modulation->active) return;
  float* const values = mcc.currentValue[0];
  values[kMccFreq] = modulation->freq[s];
  values[kMccGain] = modulation->gain[s];
  values[kMccDefaultFc] = modulation->fc[s];
  v.phaseOffset = modulation->phaseOffset[s];
}

// Whether row[0..count-1] holds one value in every bit: a row whose last
// value differs from its first at once (a moving row mostly does), else the
// bits compared four at a time, without an early exit.
inline bool rowSteady(const float* row, int count) {
  const uint32_t first = std::bit_cast<uint32_t>(row[0]);
  if (std::bit_cast<uint32_t>(row[count - 1]) != first) return false;
  uint32_t differs = 0;
  int s = 1;
#if defined(__SSE2__)
  const __m128i firsts = _mm_set1_epi32(static_cast<int>(first));
  __m128i apart = _mm_setzero_si128();
  for (s = 0; s + 4 <= count; s += 4)
    apart = _mm_or_si128(apart,
                         _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + s)), firsts));
  differs = _mm_movemask_epi8(_mm_cmpeq_epi32(apart, _mm_setzero_si128())) != 0xFFFF ? 1u : 0u;
  if (s == 0) s = 1;
#endif
  for (; s < count; ++s) differs |= std::bit_cast<uint32_t>(row[s]) ^ first;
  return differs == 0;
}

// Elements from..end - 1 of d set to x, or copied from x (which d does not
// overlap), four at a time (the optimiser leaves loops of a count it does
// not know one element at a time).
[[gnu::always_inline]] inline void stretchFill(float* __restrict d, int from, int end, float x) {
  int s = from;
#if defined(__SSE2__)
  const __m128 xs = _mm_set1_ps(x);
  for (; s + 4 <= end; s += 4) _mm_storeu_ps(d + s, xs);
#endif
  for (; s < end; ++s) d[s] = x;
}
[[gnu::always_inline]] inline void stretchFill(float* __restrict d, int from, int end,
                                               const float* __restrict x) {
  int s = from;
#if defined(__SSE2__)
  for (; s + 4 <= end; s += 4) _mm_storeu_ps(d + s, _mm_loadu_ps(x + s));
#endif
  for (; s < end; ++s) d[s] = x[s];
}

}  // namespace velostrin
