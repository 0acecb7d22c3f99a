#include "engine/oscg_stretch_filter.h"

#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/float_conv.h"
#include "engine/filters.h"
#include "engine/kernel_dot.h"
#include "engine/ops_sample_filter.h"

namespace velostrin::sample_osc {

namespace {

// The readings of a stretch whose taps all fall inside the data and whose
// fractions fall inside a phase row of the kernel, summed side by side: each
// reading is still summed in tap order by the same routine, so the sums are
// those of one reading at a time; the readings being independent, their
// addition chains overlap.
void stretchReadings(const float* left, const float* right, const int64_t* firstTaps,
                     const float* const* weights, int n, int tapCount, float (*sums)[2]) {
  int k = 0;
#if defined(__SSE2__)
  if (tapCount == 15) {
    for (; k + 4 <= n; k += 4) kernelDotPairFour15(left, right, firstTaps + k, weights + k, sums[k]);
    for (; k < n; ++k)
      kernelDotPairOrderedSse(left + firstTaps[k], right + firstTaps[k], weights[k], 15, sums[k]);
    return;
  }
#endif
  for (; k < n; ++k) kernelDotPair(left + firstTaps[k], right + firstTaps[k], weights[k], tapCount, sums[k]);
}

#if defined(__SSE2__)
// The stretch's readings (every one with a phase row of the default
// kernel's 15 taps; `readings` of them, the samples' and perhaps one more,
// into sums) and a step per sample, filterAt(s), in one pass: the steps of
// each group of four samples run between the tap groups of the next four
// readings, so that a filter's chain of dependent operations overlaps the
// independent sums. Each step runs after its sample's reading is in sums, in
// sample order. The right channel's readings have taps and weights of their
// own (atRight, wRight): the channels may read apart.
template <class FilterAt>
__attribute__((always_inline)) inline void stretchReadingsApartWithSteps(
    const float* left, const float* right, const int64_t* at, const float* const* w, const int64_t* atRight,
    const float* const* wRight, int readings, int count, float (*sums)[2], FilterAt&& filterAt) {
  // With kOne, both channels read one channel's data at one position (a
  // mono slot): the right sums are the left ones, made once.
  auto readFour = [&](int r, auto filterBefore, auto one) {
    constexpr bool kOne = decltype(one)::value;
    __m128 accLeft = _mm_setzero_ps();
    __m128 accRight = _mm_setzero_ps();
    auto group = [&](auto first, auto from) __attribute__((always_inline)) {
      constexpr int kFirst = decltype(first)::value;
      constexpr int kFrom = decltype(from)::value;
      if constexpr (kOne)
        kernelDotFourGroupOne<kFirst, kFrom>(left, at + r, w + r, accLeft);
      else
        kernelDotFourGroupApart<kFirst, kFrom>(left, right, at + r, w + r, atRight + r, wRight + r, accLeft,
                                               accRight);
    };
    using Zero = std::integral_constant<int, 0>;
    group(Zero{}, Zero{});
    if constexpr (decltype(filterBefore)::value) filterAt(r - 4);
    group(std::integral_constant<int, 4>{}, Zero{});
    if constexpr (decltype(filterBefore)::value) filterAt(r - 3);
    group(std::integral_constant<int, 8>{}, Zero{});
    if constexpr (decltype(filterBefore)::value) filterAt(r - 2);
    group(std::integral_constant<int, 11>{}, std::integral_constant<int, 1>{});
    if constexpr (decltype(filterBefore)::value) filterAt(r - 1);
    if constexpr (kOne) accRight = accLeft;
    _mm_storeu_ps(sums[r], _mm_unpacklo_ps(accLeft, accRight));
    _mm_storeu_ps(sums[r] + 4, _mm_unpackhi_ps(accLeft, accRight));
  };
  // Each group of four readings after the first filters the four samples
  // of the group before (those samples exist: readings is count or count +
  // 1, and a group is read whole only when it lies within the readings).
  auto readAll = [&](auto one) {
    int r = 0;
    if (readings >= 4) {
      readFour(0, std::false_type{}, one);
      for (r = 4; r + 4 <= readings; r += 4) readFour(r, std::true_type{}, one);
    }
    return r;
  };
  const int r =
      left == right && at == atRight && w == wRight ? readAll(std::true_type{}) : readAll(std::false_type{});
  const int done = r >= 4 ? r - 4 : 0;
  for (int k = r; k < readings; ++k) {
    if (at == atRight && w == wRight) {
      kernelDotPairOrderedSse(left + at[k], right + at[k], w[k], 15, sums[k]);
    } else {
      sums[k][0] = kernelDot(left + at[k], w[k], 15);
      sums[k][1] = kernelDot(right + atRight[k], wRight[k], 15);
    }
  }
  for (int s = done; s < count; ++s) filterAt(s);
}

// The same with both channels read at one position.
template <class FilterAt>
__attribute__((always_inline)) inline void stretchReadingsWithSteps(const float* left, const float* right,
                                                                    const int64_t* at, const float* const* w,
                                                                    int readings, int count, float (*sums)[2],
                                                                    FilterAt&& filterAt) {
  stretchReadingsApartWithSteps(left, right, at, w, at, w, readings, count, sums, filterAt);
}

// The stretch's readings and its one-stage filter pair in one pass
// (stretchReadingsApartWithSteps). The same operations in the same order for
// each value as stretchReadings followed by stateVariableFilterPairRun. The
// gains (inputGain before the filter or outputGain after it, each with the
// right channel's beside it) multiply lane by lane. With kOneGain, every
// sample's gains are the first one's, kept in a register. With kApart, the
// right channel's readings lie at atRight with weights wRight; else both
// channels' at `at` with weights w.
template <int kType, bool kOneGain, bool kApart>
void stretchReadAndFilter(const float* left, const float* right, const int64_t* at, const float* const* w,
                          const int64_t* atRight, const float* const* wRight, int readings, int count,
                          float (*sums)[2], const SvfPairRun& run, float* memoryLeft, float* memoryRight,
                          const float* inputGain, const float* inputGainRight, const float* scale,
                          const float* outputGain, const float* outputGainRight, const ParkedReading& parked,
                          float* outLeft, float* outRight) {
  __m128 b;
  __m128 l;
  svfPairLoadMemories(memoryLeft, memoryRight, b, l);
  const __m128 scales = _mm_setr_ps(scale[0], scale[1], 0.0f, 0.0f);
  const float* const firstGains[2] = {inputGain ? inputGain : outputGain,
                                      inputGain ? inputGainRight : outputGainRight};
  const __m128 oneGain = kOneGain && firstGains[0]
                             ? _mm_setr_ps(firstGains[0][0], firstGains[1][0], 0.0f, 0.0f)
                             : _mm_setzero_ps();
  auto gainAt = [&](const float* gain, const float* gainRight, int s) {
    return kOneGain ? oneGain : _mm_setr_ps(gain[s], gainRight[s], 0.0f, 0.0f);
  };
  // A parked channel's lane takes its one reading.
  const __m128 keep =
      _mm_castsi128_ps(_mm_setr_epi32(parked.channel == 0 ? 0 : -1, parked.channel == 1 ? 0 : -1, -1, -1));
  const __m128 parkedValue = _mm_setr_ps(parked.channel == 0 ? parked.value : 0.0f,
                                         parked.channel == 1 ? parked.value : 0.0f, 0.0f, 0.0f);
  auto filterAt = [&](int s) {
    __m128 x = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(sums[s]));
    x = _mm_or_ps(_mm_and_ps(x, keep), parkedValue);
    if (inputGain) x = _mm_mul_ps(x, gainAt(inputGain, inputGainRight, s));
    __m128 v = _mm_mul_ps(svfPairOneStage<kType>(x, run, b, l), scales);
    if (outputGain) v = _mm_mul_ps(v, gainAt(outputGain, outputGainRight, s));
    outLeft[s] = _mm_cvtss_f32(v);
    outRight[s] = _mm_cvtss_f32(_mm_shuffle_ps(v, v, 1));
  };
  if constexpr (kApart)
    stretchReadingsApartWithSteps(left, right, at, w, atRight, wRight, readings, count, sums, filterAt);
  else
    stretchReadingsWithSteps(left, right, at, w, readings, count, sums, filterAt);
  svfPairStoreMemories(b, l, memoryLeft, memoryRight);
}
#endif

// The readings a walk placed, of one channel's data, into lane `lane` of
// sums: each what 0 plus the reading gives, as the per-sample player adds
// it (those with a phase row side by side).
void apartReadings(const QualityState& q, const StretchWalk& w, const float* data, int lane,
                   float (*sums)[2]) {
  const int64_t limit = w.slot.mainLength;
  for (int k = 0; k < w.slowCount; ++k) {
    float value = 0.0f;
    value += readKernel(q, data, w.slowFrames[k], w.slowReads[k], limit);
    sums[w.slowAt[k]][lane] = value;
  }
  float rowSums[kOscgStretchLongest + 1][2];
  stretchReadings(data, data, w.firstTaps, w.weights, w.rowedCount, 2 * w.K + 1, rowSums);
  for (int k = 0; k < w.rowedCount; ++k) {
    float value = 0.0f;
    value += rowSums[k][0];
    sums[k < w.rowedBeforeSlow ? k : w.rowed[k]][lane] = value;
  }
}

#if defined(__SSE2__)
// The rows of sines (and with kKeepReach, of reaches) of the samples'
// cutoffs, renewed sample by sample as the pair with kept reach renews them
// (cache and reach as it keeps them), left in cache and reach as it leaves
// them. cutoffLeft and cutoffRight are the channels' rows of cutoffs, or
// null where they take cutoff[0] and cutoff[1].
template <bool kKeepReach>
void renewedSineRows(const FilterRates& rates, const float* cutoff, const float* cutoffLeft,
                     const float* cutoffRight, int count, float* cache, float* reach, float (*sineRow)[4],
                     float (*reachRow)[2]) {
  // The cache and the reach in locals (registers) for the loop, put back
  // after it: the rows read in the loop may not alias them then.
  float kept[4] = {cache[0], cache[1], cache[2], cache[3]};
  float keptReach[2] = {reach[0], reach[1]};
  for (int s = 0; s < count; ++s) {
    const float cutoffs[2] = {cutoffLeft ? cutoffLeft[s] : cutoff[0],
                              cutoffRight ? cutoffRight[s] : cutoff[1]};
    renewSvfPairCoefficients<kKeepReach>(rates, cutoffs, kept, keptReach);
    sineRow[s][0] = kept[1];
    sineRow[s][1] = kept[3];
    sineRow[s][2] = 1.0f;
    sineRow[s][3] = 1.0f;
    if constexpr (kKeepReach) {
      reachRow[s][0] = keptReach[0];
      reachRow[s][1] = keptReach[1];
    }
  }
  for (int k = 0; k < 4; ++k) cache[k] = kept[k];
  reach[0] = keptReach[0];
  reach[1] = keptReach[1];
}

// The rows of sines of two channels' rows of cutoffs (count >= 1) for a
// cache whose sines are svfCutoffSine of its ratios: the pair's renewals
// keep it so, so every sample's sine is then svfCutoffSine of its ratio
// (a ratio of the same bits as the kept one has the kept sine), made four
// samples at a time, the right channel's taken from the left one's where
// all four ratios have the same bits. The cache ends with the last sample's
// ratios and sines, as the renewals leave it.
void sineRowsOfRatios(const FilterRates& rates, const float* cutoffLeft, const float* cutoffRight, int count,
                      float* cache, float (*sineRow)[4]) {
  const __m128 inverse = _mm_set1_ps(rates.inverseSampleRate);
  const __m128 ones = _mm_set1_ps(1.0f);
  // Four samples' rows (l r 1 1) from their left and right sines.
  auto store = [&](float(*to)[4], __m128 left, __m128 right) __attribute__((always_inline)) {
    const __m128 low = _mm_unpacklo_ps(left, right);
    const __m128 high = _mm_unpackhi_ps(left, right);
    _mm_store_ps(to[0], _mm_movelh_ps(low, ones));
    _mm_store_ps(to[1], _mm_movehl_ps(ones, low));
    _mm_store_ps(to[2], _mm_movelh_ps(high, ones));
    _mm_store_ps(to[3], _mm_movehl_ps(ones, high));
  };
  auto sines = [&](__m128 left, __m128 right, __m128 & sineLeft, __m128 & sineRight)
      __attribute__((always_inline)) {
    sineLeft = svfCutoffSineFour(left);
    const __m128i same = _mm_cmpeq_epi32(_mm_castps_si128(left), _mm_castps_si128(right));
    sineRight = _mm_movemask_ps(_mm_castsi128_ps(same)) == 0xF ? sineLeft : svfCutoffSineFour(right);
  };
  int s = 0;
  for (; s + 4 <= count; s += 4) {
    __m128 sineLeft;
    __m128 sineRight;
    sines(_mm_mul_ps(_mm_loadu_ps(cutoffLeft + s), inverse),
          _mm_mul_ps(_mm_loadu_ps(cutoffRight + s), inverse), sineLeft, sineRight);
    store(sineRow + s, sineLeft, sineRight);
  }
  if (s < count) {
    // The last one to three samples, the last one's cutoffs repeated in
    // the lanes past them; only the samples' rows are kept.
    alignas(16) float left[4];
    alignas(16) float right[4];
    for (int k = 0; k < 4; ++k) {
      left[k] = cutoffLeft[s + k < count ? s + k : count - 1];
      right[k] = cutoffRight[s + k < count ? s + k : count - 1];
    }
    __m128 sineLeft;
    __m128 sineRight;
    sines(_mm_mul_ps(_mm_load_ps(left), inverse), _mm_mul_ps(_mm_load_ps(right), inverse), sineLeft,
          sineRight);
    alignas(16) float tail[4][4];
    store(tail, sineLeft, sineRight);
    for (int k = 0; s + k < count; ++k)
      for (int lane = 0; lane < 4; ++lane) sineRow[s + k][lane] = tail[k][lane];
  }
  const float* const last = sineRow[count - 1];
  cache[0] = cutoffLeft[count - 1] * rates.inverseSampleRate;
  cache[1] = last[0];
  cache[2] = cutoffRight[count - 1] * rates.inverseSampleRate;
  cache[3] = last[1];
}

// The rows of sines (and where the kept reach is not the reach of the kept
// sines, of reaches) of the samples' cutoffs with the pair's renewals'
// values, cache and reach left as the renewals leave them: four samples at
// a time where that gives those values (rows of cutoffs, and a cache whose
// sines are those of its ratios), else one renewal per sample.
void makeSineRows(const FilterRates& rates, const float* cutoff, const float* cutoffLeft,
                  const float* cutoffRight, int count, bool reachOfSine, float* cache, float* reach,
                  float (*sineRow)[4], float (*reachRow)[2]) {
  if (!reachOfSine) {
    renewedSineRows<true>(rates, cutoff, cutoffLeft, cutoffRight, count, cache, reach, sineRow, reachRow);
    return;
  }
  bool sinesOfRatios = cutoffLeft && cutoffRight;
  if (sinesOfRatios) {
    alignas(16) float keptSines[4];
    _mm_store_ps(keptSines, svfCutoffSineFour(_mm_setr_ps(cache[0], cache[2], cache[0], cache[2])));
    sinesOfRatios = sameBits(keptSines[0], cache[1]) && sameBits(keptSines[1], cache[3]);
  }
  if (sinesOfRatios)
    sineRowsOfRatios(rates, cutoffLeft, cutoffRight, count, cache, sineRow);
  else
    renewedSineRows<false>(rates, cutoff, cutoffLeft, cutoffRight, count, cache, reach, sineRow, reachRow);
  reach[0] = svfCutoffReach(cache[1]);
  reach[1] = svfCutoffReach(cache[3]);
}
#endif

// The pair's one-stage filter over a stretch whose cutoff, resonance or
// amount move (the rows of `moving`; cutoff, resonance and amount hold each
// channel's values that stay): at each sample the coefficients are renewed
// as the pair with kept reach renews them (a sine per change of the cutoff,
// made once for both channels when they share it), then one step with the
// memories in registers, the same operations in the same order as
// gainAndFilter's pair. The coefficients of every sample are made first, in
// a loop of their own: they depend on no filter state, and the sine's call
// would otherwise spill the readings' and the steps' registers at every
// sample. Returns false, having done nothing, for a filter of more than one
// stage or without SSE2.
bool movingPairFilter(const FilterRates& rates, int8_t mode, float (*sums)[2], int count, int next,
                      bool ownCutoff, const float* cutoff, const float* resonance, const float* amount,
                      const OscgMovingArguments& moving, const float* inputGain, const float* inputGainRight,
                      const float* outputGain, const float* outputGainRight, float* memoryLeft,
                      float* memoryRight, float* cache, float* reach, float* outLeft, float* outRight,
                      const StretchWalk* reading = nullptr, const float* right = nullptr) {
#if defined(__SSE2__)
  if (mode < 0 || mode > 19 || static_cast<unsigned>(mode) % 4u != 0) return false;
  if (count < 1 || count > kOscgStretchLongest) return false;
  // Each channel's row of the cutoff, resonance and amount, where they move
  // (null where they stay).
  const int resonanceAt = next + (ownCutoff ? 2 : 1);
  const float* rows[3][2] = {};
  const int positions[3] = {ownCutoff ? next + 1 : -1, resonanceAt, resonanceAt + 1};
  for (int r = 0; r < 3; ++r) {
    int j = 0;
    while (j < moving.count && moving.position[j] != positions[r]) ++j;
    if (j < moving.count) {
      rows[r][0] = moving.left[j];
      rows[r][1] = moving.right[j];
    }
  }
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 two = _mm_set1_ps(2.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  // The kept reach is the reach of the kept sine as the pair keeps them;
  // a renewal keeps it so (a fresh reach of a fresh sine, or the left
  // channel's pair copied). Where it is, every sample's reach is that of
  // its sine, made in the filter's loop below beside its steps; where not
  // (state no run of the pair left), the reaches are made in the order the
  // pair makes them.
  const bool reachOfSine =
      sameBits(reach[0], svfCutoffReach(cache[1])) && sameBits(reach[1], svfCutoffReach(cache[3]));
  // The sines of each sample (lanes 2 and 3 at 1, as the pair's step has
  // them), renewed as the pair renews them; they depend on no filter state,
  // and the sine's call would otherwise spill the readings' and the steps'
  // registers at every sample.
  alignas(16) float sineRow[kOscgStretchLongest][4];
  alignas(16) float reachRow[kOscgStretchLongest][2];
  makeSineRows(rates, cutoff, rows[0][0], rows[0][1], count, reachOfSine, cache, reach, sineRow, reachRow);
  const __m128 steadyLimit =
      _mm_min_ps(two, _mm_mul_ps(two, _mm_sub_ps(one, _mm_setr_ps(resonance[0], resonance[1], 0.0f, 0.0f))));
  const float* const resonanceLeft = rows[1][0];
  const float* const resonanceRight = rows[1][1];
  // The coefficients f and q of sample s, as the pair's step has them:
  // f = 2 sine, q = min(reach, min(2, 2 (1 - resonance))).
  auto coefficients = [&](int s, __m128& f, __m128& q) __attribute__((always_inline)) {
    const __m128 sine = _mm_load_ps(sineRow[s]);
    f = _mm_mul_ps(two, sine);
    const __m128 reachOf = reachOfSine ? _mm_sub_ps(_mm_div_ps(one, sine), sine)
                                       : _mm_setr_ps(reachRow[s][0], reachRow[s][1], 0.0f, 0.0f);
    const __m128 limit =
        resonanceLeft
            ? _mm_min_ps(two, _mm_mul_ps(two, _mm_sub_ps(one, _mm_setr_ps(resonanceLeft[s], resonanceRight[s],
                                                                          0.0f, 0.0f))))
            : steadyLimit;
    q = _mm_min_ps(reachOf, limit);
  };
  const __m128 steadyAmount = _mm_setr_ps(amount[0], amount[1], 0.0f, 0.0f);
  const float* const amountLeft = rows[2][0];
  const float* const amountRight = rows[2][1];
  auto run = [&](auto type) {
    constexpr int kType = decltype(type)::value;
    __m128 b;
    __m128 l;
    svfPairLoadMemories(memoryLeft, memoryRight, b, l);
    auto filterAt = [&](int s) __attribute__((always_inline)) {
      __m128 x = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(sums[s]));
      if (inputGain) x = _mm_mul_ps(x, _mm_setr_ps(inputGain[s], inputGainRight[s], 0.0f, 0.0f));
      const __m128 scale = amountLeft ? _mm_setr_ps(amountLeft[s], amountRight[s], 0.0f, 0.0f) : steadyAmount;
      __m128 f;
      __m128 q;
      coefficients(s, f, q);
      __m128 v = _mm_mul_ps(svfPairStep<kType>(x, f, q, half, b, l), scale);
      if (outputGain) v = _mm_mul_ps(v, _mm_setr_ps(outputGain[s], outputGainRight[s], 0.0f, 0.0f));
      outLeft[s] = _mm_cvtss_f32(v);
      outRight[s] = _mm_cvtss_f32(_mm_shuffle_ps(v, v, 1));
    };
    if (reading)
      stretchReadingsWithSteps(reading->slot.left, right, reading->firstTaps, reading->weights, count + 1,
                               count, sums, filterAt);
    else
      for (int s = 0; s < count; ++s) filterAt(s);
    svfPairStoreMemories(b, l, memoryLeft, memoryRight);
  };
  withSvfOutputType(mode, run);
  return true;
#else
  (void)reading, (void)right;
  (void)rates, (void)mode, (void)sums, (void)count, (void)next, (void)ownCutoff, (void)cutoff;
  (void)resonance, (void)amount, (void)moving, (void)inputGain, (void)inputGainRight, (void)outputGain;
  (void)outputGainRight, (void)memoryLeft, (void)memoryRight, (void)cache, (void)reach, (void)outLeft;
  (void)outRight;
  return false;
#endif
}

// The readings the walk placed into sums: those with a phase row side by
// side, the others one at a time, a parked channel's one reading in its lane
// (the reading ahead's in sums[w.count] when the channels read at one
// position). With `apart`, w placed the left channel's readings and `apart`
// the right one's.
void placedReadings(const QualityState& q, const StretchWalk& w, const float* right,
                    const ParkedReading& parked, const StretchWalk* apart, float (*sums)[2]) {
  const SampleSlot& slot = w.slot;
  const int K = w.K;
  const int count = w.count;
  const int64_t limit = slot.mainLength;
  for (int k = 0; k < w.slowCount && !apart; ++k) {
    float* const to = sums[w.slowAt[k]];
    to[0] = to[1] = 0.0f;
    readKernelPairSlow(q, slot.left, right, w.slowFrames[k], w.slowReads[k], limit, to);
  }
  if (apart) {
    apartReadings(q, w, slot.left, 0, sums);
    apartReadings(q, *apart, right, 1, sums);
  } else if (w.rowedCount == count + 1) {
    stretchReadings(slot.left, right, w.firstTaps, w.weights, w.rowedCount, 2 * K + 1, sums);
  } else {
    float rowSums[kOscgStretchLongest + 1][2];
    stretchReadings(slot.left, right, w.firstTaps, w.weights, w.rowedCount, 2 * K + 1, rowSums);
    for (int k = 0; k < w.rowedCount; ++k) {
      float* const to = sums[k < w.rowedBeforeSlow ? k : w.rowed[k]];
      to[0] = 0.0f;
      to[1] = 0.0f;
      to[0] += rowSums[k][0];
      to[1] += rowSums[k][1];
    }
  }
  if (parked.channel >= 0)
    for (int s = 0; s <= count; ++s) sums[s][parked.channel] = parked.value;
}

// The gain and filter of each sample of the stretch through the per-sample
// filter stage (gainAndFilter), its arguments `a` as they stand, or with
// `moving`, as they stand at each sample.
void gainAndFilterEach(Plugin& p, Operation& op, const float* const* a, int next,
                       const OscgMovingArguments* moving, const float* gains, const float* gainsRight,
                       int count, float (*sums)[2], float* outLeft, float* outRight) {
  if (moving) {
    // The filter's arguments as they stand at each sample.
    const int argumentCount = op.decodedArgumentCount;
    float left[kMaxArguments + 1];
    float right[kMaxArguments + 1];
    for (int i = 0; i < argumentCount; ++i) {
      left[i] = a[0][i];
      right[i] = a[1][i];
    }
    const float* const at[2] = {left, right};
    for (int s = 0; s < count; ++s) {
      for (int j = 0; j < moving->count; ++j) {
        left[moving->position[j]] = moving->left[j][s];
        right[moving->position[j]] = moving->right[j][s];
      }
      float out[2];
      out[0] = 0.0f;
      out[1] = 0.0f;
      out[0] += sums[s][0];
      out[1] += sums[s][1];
      const float gs[2] = {gains[s], gainsRight[s]};
      gainAndFilter<true>(p, op, at, next, argumentCount, true, gs, out);
      outLeft[s] = out[0];
      outRight[s] = out[1];
    }
  } else {
    const int argumentCount = op.decodedArgumentCount;
    for (int s = 0; s < count; ++s) {
      float out[2];
      out[0] = 0.0f;
      out[1] = 0.0f;
      out[0] += sums[s][0];
      out[1] += sums[s][1];
      const float g[2] = {gains[s], gainsRight[s]};
      gainAndFilter<true>(p, op, a, next, argumentCount, true, g, out);
      outLeft[s] = out[0];
      outRight[s] = out[1];
    }
  }
}

}  // namespace

void stretchFilterStage(Plugin& p, Operation& op, const float* aL, const float* aR, int next,
                        const StretchWalk& w, const float* right, const StretchGains& g,
                        const ParkedReading& parked, float (*sums)[2], float* outLeft, float* outRight,
                        const OscgMovingArguments* moving, const StretchWalk* apart) {
  const QualityState& q = p.quality;
  const SampleSlot& slot = w.slot;
  const int K = w.K;
  const int count = w.count;
  const float* const gains = g.gains;
  const float* const gainsRight = g.right();
  const bool oneGain = g.oneGain;
  auto builtin = [&](int index) { return p.mcc.currentValue[0][index]; };
  const float* const a[2] = {aL, aR};
  const int filterCode = op.oscMode[kModeFilter];
  const int filterType = filterCode >= 1 && filterCode <= 4 ? truncateToInt32(aL[next]) : -1;
  const bool pairFilter = filterType >= 0 && filterType <= 19 && q.filterOversampling < 2;
  const bool ownCutoff = filterCode == 2 || filterCode == 4;
  const int resonanceAt = next + (ownCutoff ? 2 : 1);
  float cutoff[2] = {0.0f, 0.0f};
  float resonance[2] = {0.0f, 0.0f};
  float amount[2] = {0.0f, 0.0f};
  if (pairFilter) {
    for (int ch = 0; ch < 2; ++ch) {
      cutoff[ch] = ownCutoff ? a[ch][next + 1] : builtin(kMccDefaultFc);
      resonance[ch] = a[ch][resonanceAt];
      amount[ch] = a[ch][resonanceAt + 1];
    }
  }
  const FilterRates rates{p.rates.inverseSampleRate, p.rates.negTwoPiOverSampleRate};
  float* const filterMemoryLeft = op.scratch + kAntiAliasMemory;
  float* const filterMemoryRight = op.scratch + kAntiAliasMemory + 8;
  float* const cutoffCache = op.scratch + kFilterCutoffCache;
  float* const cutoffReach = op.bufferValues + 2;
  // The readings are sums in tap order from 0, never -0: they are what 0
  // plus them gives, as the per-sample run has them.
  const float* const inputGains = filterCode <= 2 ? gains : nullptr;
  const float* const inputGainsRight = filterCode <= 2 ? gainsRight : nullptr;
  const float* const outputGains = filterCode >= 3 ? gains : nullptr;
  const float* const outputGainsRight = filterCode >= 3 ? gainsRight : nullptr;

  bool filtered = false;
#if defined(__SSE2__)
  // Every reading with a phase row: the samples' readings, and the reading
  // ahead when the channels read at one position.
  const int readings = apart ? count : count + 1;
  const bool allRowed = w.rowedCount == readings && (!apart || apart->rowedCount == readings);
  if (!moving && pairFilter && allRowed && 2 * K + 1 == 15) {
    // The benchmark's case: every reading with a phase row of the default
    // kernel, and a one-stage filter, both in one pass.
    const SvfPairRun run =
        svfPairRunStart(rates, static_cast<int8_t>(filterType), cutoff, resonance, cutoffCache, cutoffReach);
    if (run.stages == 1) {
      filtered = true;
      auto readAndFilter = [&](auto type) {
        constexpr int kType = decltype(type)::value;
        auto readAndFilterWith = apart ? (oneGain ? stretchReadAndFilter<kType, true, true>
                                                  : stretchReadAndFilter<kType, false, true>)
                                       : (oneGain ? stretchReadAndFilter<kType, true, false>
                                                  : stretchReadAndFilter<kType, false, false>);
        const StretchWalk& r = apart ? *apart : w;
        readAndFilterWith(slot.left, right, w.firstTaps, w.weights, r.firstTaps, r.weights, readings, count,
                          sums, run, filterMemoryLeft, filterMemoryRight, inputGains, inputGainsRight, amount,
                          outputGains, outputGainsRight, parked, outLeft, outRight);
      };
      withSvfOutputType(filterType, readAndFilter);
    }
  } else if (!apart && moving && pairFilter && allRowed && 2 * K + 1 == 15 && parked.channel < 0) {
    // The imported layers' case: a cutoff that follows an envelope, the
    // readings made between the filter's steps.
    filtered = movingPairFilter(rates, static_cast<int8_t>(filterType), sums, count, next, ownCutoff, cutoff,
                                resonance, amount, *moving, inputGains, inputGainsRight, outputGains,
                                outputGainsRight, filterMemoryLeft, filterMemoryRight, cutoffCache,
                                cutoffReach, outLeft, outRight, &w, right);
  }
#endif
  if (!filtered) {
    placedReadings(q, w, right, parked, apart, sums);
    // ---- gain and filter ----
    if (moving && pairFilter &&
        movingPairFilter(rates, static_cast<int8_t>(filterType), sums, count, next, ownCutoff, cutoff,
                         resonance, amount, *moving, inputGains, inputGainsRight, outputGains,
                         outputGainsRight, filterMemoryLeft, filterMemoryRight, cutoffCache, cutoffReach,
                         outLeft, outRight)) {
      // Done: the pair's one stage over rows of cutoffs, resonances and
      // amounts.
    } else if (!moving && pairFilter) {
      // Both channels' state-variable filters, their coefficients made once.
      stateVariableFilterPairRun(rates, static_cast<int8_t>(filterType), sums, inputGains, inputGainsRight,
                                 count, cutoff, resonance, filterMemoryLeft, filterMemoryRight, cutoffCache,
                                 cutoffReach, amount, outputGains, outputGainsRight, outLeft, outRight);
    } else {
      gainAndFilterEach(p, op, a, next, moving, gains, gainsRight, count, sums, outLeft, outRight);
    }
  }
}

}  // namespace velostrin::sample_osc
