// OSCG over a stretch of samples in one call: a stereo recorded slot (its
// channels read at one position, apart, or with one of them parked by a
// silent gain) or a sine or shaped wave, its gains, reading positions,
// kernel readings and filter stage computed stretch-wide with the same
// operations in the same order as the per-sample kernel.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/float_conv.h"
#include "engine/decimated_partial.h"
#include "engine/filters.h"
#include "engine/kept_value.h"
#include "engine/kernel_dot.h"
#include "engine/modulators.h"
#include "engine/ops_sample_filter.h"
#include "engine/ops_sample_osc.h"
#include "engine/ops_sample_shared.h"
#include "samples/sample_slot.h"

namespace velostrin {

namespace sample_osc {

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

// A parked channel (ParkedChannel below) and its reading, the same at every
// sample; channel -1 parks none.
struct ParkedReading {
  int channel = -1;
  float value = 0.0f;
};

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

// What the steady walk of a stretch places: the kernel's phase rows and
// where the taps fall in the data.
struct SteadyRowWalk {
  int64_t loopStart;
  int64_t loopEnd;
  int64_t loopLength;
  int K;
  uint64_t tapSpan;  // frames i with all taps inside the data: i - K below it
  float kernelScale;
  float rowCount;
  float rowMargin;
  float rowLimit;
  const float* phaseRows;
  ptrdiff_t rowStride;
};

// The steady walk's samples from the first on, as long as each reading has
// a phase row: the position moves by the step and wraps through the loop,
// and reading s's first tap and weights go to entry s. Returns the number
// of samples so placed; when that is below `count`, the sample of that
// number has been stepped but not placed, its reading and frame left in
// `read` and `idx`. With kBounded, no position of the stretch can reach
// the runaway range, so the frame number is the plain truncation
// frameIndex() gives. With kWholeRows, the rows span the kernel's scale
// (rowCount equals a positive kernelScale, rowMargin above 0): a reading
// whose taps fall in the data lies at or past its frame and below the
// next, so its scaled fraction x lies in [0, rowCount], and x = rowCount
// leaves a remainder of 0, below the margin; the margin test alone decides.
template <bool kBounded, bool kWholeRows>
int steadyRowWalk(const SteadyRowWalk& w, double increment, double modulation, int count, double& position,
                  int32_t& anchor, bool& keepAlive, int64_t* firstTaps, const float** weights, double& read,
                  int64_t& idx) {
  double at = position;
  int32_t frameAnchor = anchor;
  // The lowest reading before its wrap (a NaN never becomes it, and is
  // never below 1000 either).
  double lowest = 1000.0;
  int s = 0;
  for (; s < count; ++s) {
    at += increment;
    double r = at + modulation;
    // Bounded, no reading is a NaN, so the minimum may keep itself in the
    // first operand (one instruction); else a NaN reading is passed over.
    if constexpr (kBounded)
      lowest = lowest < r ? lowest : r;
    else
      lowest = r < lowest ? r : lowest;
    int64_t i = kBounded ? static_cast<int64_t>(r) : frameIndex(r);
    if (i >= w.loopEnd) {
      r -= w.loopLength;
      i -= w.loopLength;
      at -= w.loopLength;
      frameAnchor = anchorFrame(int64_t{frameAnchor} - w.loopLength);
    } else if (i < w.loopStart) {
      // Backward through the loop.
      r += w.loopLength;
      i += w.loopLength;
      at += w.loopLength;
      frameAnchor = anchorFrame(int64_t{frameAnchor} + w.loopLength);
    }
    if (static_cast<uint64_t>(i - w.K) < w.tapSpan) {
      const float x = static_cast<float>(r - static_cast<double>(i)) * w.kernelScale;
      if (kWholeRows || (x >= 0.0f && x < w.rowCount)) {
        const int b = static_cast<int>(x);
        const float f = x - static_cast<float>(b);
        if (f >= w.rowMargin && f <= w.rowLimit) {
          firstTaps[s] = i - w.K;
          weights[s] = w.phaseRows + b * w.rowStride;
          continue;
        }
      }
    }
    read = r;
    idx = i;
    break;
  }
  position = at;
  anchor = frameAnchor;
  if (lowest < 1000.0) keepAlive = true;
  return s;
}

// The free walk of a stretch in which nothing but the position can change
// below frame `stop` (no restart, no release, no loop count, the
// loop-entered flag clear and staying so): the position moves by the step,
// wrapping at the loop's end when `wrap` (the flag can never be set: the
// other channel is parked), and reading s's first tap and weights go to
// entry s. It stops before the first sample whose frame reaches `stop` or
// whose reading has no phase row, leaving that sample and the state after
// it as they were; returns the number of samples placed. No position of
// the stretch can reach the runaway range (frameIndex() is the plain
// truncation); kWholeRows as for steadyRowWalk.
template <bool kWholeRows>
int freeRowWalk(const SteadyRowWalk& w, int64_t stop, bool wrap, double increment, double modulation,
                int count, double& position, int32_t& anchor, bool& keepAlive, int64_t* firstTaps,
                const float** weights) {
  double at = position;
  int32_t frameAnchor = anchor;
  double lowest = 1000.0;
  int s = 0;
  for (; s < count; ++s) {
    double stepped = at + increment;
    double r = stepped + modulation;
    const double unwrapped = r;
    int64_t i = static_cast<int64_t>(r);
    if (i >= stop) break;
    int32_t nextAnchor = frameAnchor;
    if (wrap && i >= w.loopEnd) {
      r -= w.loopLength;
      i -= w.loopLength;
      stepped -= w.loopLength;
      nextAnchor = anchorFrame(int64_t{frameAnchor} - w.loopLength);
    }
    if (static_cast<uint64_t>(i - w.K) >= w.tapSpan) break;
    const float x = static_cast<float>(r - static_cast<double>(i)) * w.kernelScale;
    if (!kWholeRows && !(x >= 0.0f && x < w.rowCount)) break;
    const int b = static_cast<int>(x);
    const float f = x - static_cast<float>(b);
    if (!(f >= w.rowMargin && f <= w.rowLimit)) break;
    lowest = lowest < unwrapped ? lowest : unwrapped;
    firstTaps[s] = i - w.K;
    weights[s] = w.phaseRows + b * w.rowStride;
    at = stepped;
    frameAnchor = nextAnchor;
  }
  position = at;
  anchor = frameAnchor;
  if (lowest < 1000.0) keepAlive = true;
  return s;
}

// Where the stretch finds its arguments.
struct StretchArguments {
  int gainCode;
  bool gainArgument;
  int gainAt;
  bool twoGains;  // the gain argument differs between the channels
  int frequencyCode;
  bool frequencyArgument;
  int frequencyAt;
  int modulationCode;
  int modulationAt;
  int next;  // the envelope's first argument
};

// Where the arguments of the codes lie after the source's leading ones,
// and whether the stretch covers them: the same frequency and modulation in
// both channels (the gains may differ), modulation codes 0 and 1 only.
// Nothing is written before it passes.
bool stretchArgumentsCover(const Operation& op, const float* aL, const float* aR, int count,
                           StretchArguments& args) {
  if (count < 1 || count > kOscgStretchLongest) return false;
  const int source = op.oscMode[kModeSource];
  if (source < 0 || source > 7) return false;
  if ((op.initMarker < 0 && op.gatherFrom == 0) || op.position < 0) return false;
  if (!(op.positions[3] > 0 && op.decodedArgumentCount >= op.positions[3] - 1)) return false;
  int& next = args.next;
  next = kLeadingArguments[source];
  const int gainCode = args.gainCode = op.oscMode[kModeGain];
  const bool gainArgument = args.gainArgument = readsArgument(gainCode);
  args.gainAt = next;
  args.twoGains = gainArgument && !sameBits(aL[next], aR[next]);
  if (gainArgument) ++next;
  const int frequencyCode = args.frequencyCode = op.oscMode[kModeFrequency];
  const bool frequencyArgument = args.frequencyArgument = readsArgument(frequencyCode);
  const int frequencyAt = args.frequencyAt = next;
  if (frequencyArgument && !sameBits(aL[next++], aR[frequencyAt])) return false;
  const int modulationCode = args.modulationCode = op.oscMode[kModeModulation];
  if (modulationCode != 0 && modulationCode != 1) return false;
  args.modulationAt = next;
  if (modulationCode == 1 && !sameBits(aL[next], aR[next])) return false;
  next += kModulationArguments[modulationCode];
  return true;
}

// The entry test of a stereo recorded slot: both channels read at one
// position over the whole stretch (their gains may differ as long as they
// restart together, which the gains tell), or one of them is parked (below).
bool slotStretchCovers(const OperationContext& c, const Operation& op, int64_t firstNow, int count) {
  if (op.oscMode[kModeSource] != kSourceSlot) return false;
  const Plugin& p = *c.plugin;
  const QualityState& q = p.quality;
  if ((q.subSteps > 0 ? q.subSteps : 1) != 1) return false;
  const SampleSlot& slot = p.samples.slots[op.position];
  const int ready = sampleSlotReady(slot);
  if (ready < 1 || slot.synthetic) return false;
  const int64_t lastNow = firstNow + count - 1;
  const int64_t releaseTime = c.releaseLimit;
  // A layout with a release section released within the stretch reads the
  // channels apart (the crossfade); the other layouts never become one.
  if ((op.sampleLayout == kLayoutOneShotRelease || op.sampleLayout == kLayoutLoopedRelease) &&
      lastNow >= releaseTime)
    return false;
  return true;
}

// The entry test of a sine or shaped wave (sources 0, 1, 5 and 6) without
// modulation, filter or phase sync: one partial read the same way in both
// channels of a stereo source (the same arguments and the same phase state),
// so that one channel's run serves both. The noise shape (its draws go to
// the channels in turn) is left to the per-sample kernel.
bool waveStretchCovers(const OperationContext& c, const Operation& op, const float* aL, const float* aR,
                       const StretchArguments& args) {
  const int source = op.oscMode[kModeSource];
  if (source != kSourceSine && source != kSourceShape && source != kSourceMonoSine &&
      source != kSourceMonoShape)
    return false;
  if (args.modulationCode != 0) return false;
  const int filterCode = op.oscMode[kModeFilter];
  if (filterCode >= 1 && filterCode <= 4) return false;
  if (op.oscMode[kModePhaseSync] != 0 && c.voice->polyMode == 0) return false;
  const bool shaped = source == kSourceShape || source == kSourceMonoShape;
  if (shaped && op.position == kNoiseShape) return false;
  if (source == kSourceSine || source == kSourceShape) {
    if (args.twoGains) return false;
    if (shaped && !sameBits(aL[1], aR[1])) return false;
    if (!sameBits(op.history[0][0], op.history[1][0]) ||
        !sameBits(op.scratch[kStartPhases], op.scratch[kStartPhases + 32]))
      return false;
  }
  return true;
}

// The gain of each sample of a stretch in each channel (the envelope does
// not depend on the source).
struct StretchGains {
  float gains[kOscgStretchLongest];
  // The right channel's, when its gain argument differs from the left one's.
  float gainsRight[kOscgStretchLongest];
  bool twoGains = false;
  // The samples whose gain falls below the silence threshold (a read
  // restart), in each channel.
  int silent[2] = {0, 0};
  // Whether a sample's gain is below the threshold in one channel only (the
  // channels then restart their readings apart).
  bool silenceApart = false;
  // Whether every sample has the same gain.
  bool oneGain = false;
  const float* right() const { return twoGains ? gainsRight : gains; }
  bool anySilent() const { return silent[0] > 0 || silent[1] > 0; }
};

// What computing a stretch's gains and step writes (the envelope's walk,
// the kept decibel and cent factors, the keep-alive flag), kept so that a
// stretch that declines after them leaves the record as it found it.
struct GainState {
  double stage;
  double glide;
  int64_t nextRetrigger;
  int64_t gainKept;
  float level;
  float releaseLevel;
  float frequencyKey;
  int32_t frequencyFactor;
  uint8_t keepAlive;

  GainState(const Operation& op, const RenderScratch& rs)
      : stage(op.envStage),
        glide(op.phase),
        nextRetrigger(op.envNextRetrigger),
        gainKept(op.startTime),
        level(op.envLevel),
        releaseLevel(op.envReleaseLevel),
        frequencyKey(op.runValues[1]),
        frequencyFactor(op.positions[2]),
        keepAlive(rs.keepAlive) {}
  void restore(Operation& op, RenderScratch& rs) const {
    op.envStage = stage;
    op.phase = glide;
    op.envNextRetrigger = nextRetrigger;
    op.startTime = gainKept;
    op.envLevel = level;
    op.envReleaseLevel = releaseLevel;
    op.runValues[1] = frequencyKey;
    op.positions[2] = frequencyFactor;
    rs.keepAlive = keepAlive;
  }
};

// The stretch's gains: gain[ch] (or gainRow[ch][s]: running layer modulators
// move the voice's GAIN) times the envelope's level at each sample (the
// context's now and sample index may be moved; the caller puts them back),
// the right channel's only when g.twoGains is set. Moves `next` past
// the envelope's arguments.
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
  // The silent samples of each channel.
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
    for (; s + 4 <= count; s += 4) {
      const int left = silentLanes(gains + s);
      g.silent[0] += kLanes[left];
      if (two) {
        const int right = silentLanes(gainsRight + s);
        g.silent[1] += kLanes[right];
        g.silenceApart |= left != right;
      }
    }
  }
#endif
  for (; s < count; ++s) {
    const bool silentLeft = std::fabs(gains[s]) < silence;
    g.silent[0] += silentLeft ? 1 : 0;
    if (two) {
      const bool silentRight = std::fabs(gainsRight[s]) < silence;
      g.silent[1] += silentRight ? 1 : 0;
      g.silenceApart |= silentLeft != silentRight;
    }
  }
}

// A stretch walk's settings and reading state (StretchWalk below), what
// the walk of a second channel starts from.
struct WalkSettings {
  explicit WalkSettings(const SampleSlot& s) : slot(s) {}

  // The slot, the kernel and the stretch.
  const SampleSlot& slot;
  const QualityState* quality = nullptr;
  int K;
  const float* phaseRows;
  float kernelScale;
  float rowCount;
  float rowMargin;
  float rowLimit;
  int rowStride;
  // Frames i with all taps inside the data: 0 <= i - K < limit - 2 K.
  uint64_t tapSpan;
  float increment;
  // Each sample's step where the pitch moves over the stretch (null: the
  // one increment throughout).
  const float* increments = nullptr;
  float modulationValue;
  double modulation;
  float sr;
  int count;
  int64_t firstNow;
  int64_t triggerTime;
  int64_t releaseTime;
  bool restartFlag;
  float silence;
  const float* gains;
  bool looping;
  int64_t loopStart;
  int64_t loopEnd;
  int64_t loopLength;
  int32_t loopCount;
  // The other channel is parked (ParkedChannel): the walk is the sounding
  // channel's, and the events that need both channels past a frame (the
  // loop entered, the release point passed) do not happen.
  bool parked = false;

  // The reading state.
  double position;
  int32_t anchor;
  int runFlag;
  int layout;
  int32_t loopCounter;
  bool keepAlive = false;
};

// The reading positions of each sample of a stretch and one more (the
// reading ahead the per-sample run leaves), each placed with its kernel
// weights as it is known: readings with a phase row (their first tap and
// weights), and the others. The reading state moves on as the per-sample
// run moves it.
struct StretchWalk : WalkSettings {
  explicit StretchWalk(const SampleSlot& s) : WalkSettings(s) {}
  // A walk of its own from another one's settings and state, nothing placed.
  explicit StretchWalk(const WalkSettings& from) : WalkSettings(from) {}

  // Readings with a phase row (their first tap and weights), and the others.
  int64_t firstTaps[kOscgStretchLongest + 1];
  const float* weights[kOscgStretchLongest + 1];
  int rowed[kOscgStretchLongest + 1];
  int rowedCount = 0;
  double slowReads[kOscgStretchLongest + 1];
  int64_t slowFrames[kOscgStretchLongest + 1];
  int slowAt[kOscgStretchLongest + 1];
  int slowCount = 0;
  // The readings placed before the first one without a phase row are
  // readings 0, 1, ...: their numbers are kept from there on only.
  int rowedBeforeSlow = kOscgStretchLongest + 1;
  // Weights of readings whose taps fall inside the data but whose fraction
  // has no phase row (a fraction next to a row's edge, or a whole frame:
  // a channel restarted at each sample reads one frame at a whole
  // position), each made once per fraction as the one-at-a-time reading
  // makes it (kernelWeights): such a reading is placed with a phase row of
  // its own, summed as the others.
  static constexpr int kOwnRows = 4;
  float ownFractions[kOwnRows];
  int ownRowCount = 0;
  alignas(16) float ownRows[kOwnRows][kTabledTaps];
  // The reading ahead.
  double aheadRead = 0.0;
  int64_t aheadFrame = 0;

  void placeRowed(int s, int64_t i, const float* row) {
    firstTaps[rowedCount] = i - K;
    weights[rowedCount] = row;
    if (slowCount > 0) rowed[rowedCount] = s;
    ++rowedCount;
  }

  // The weights of fraction frac as kernelWeights makes them, kept for the
  // stretch; null when the kernel has no table for them or the rows are
  // taken.
  const float* ownRow(float frac) {
    for (int k = 0; k < ownRowCount; ++k)
      if (sameBits(ownFractions[k], frac)) return ownRows[k];
    if (quality == nullptr || K > kMaxTabledHalfWidth || ownRowCount == kOwnRows) return nullptr;
    kernelWeights(*quality, K, frac, ownRows[ownRowCount]);
    ownFractions[ownRowCount] = frac;
    return ownRows[ownRowCount++];
  }

  void place(int s, double read, int64_t i) {
    if (static_cast<uint64_t>(i - K) < tapSpan) {
      const float frac = static_cast<float>(read - static_cast<double>(i));
      const float x = frac * kernelScale;
      if (x >= 0.0f && x < rowCount) {
        const int b = static_cast<int>(x);
        const float r = x - static_cast<float>(b);
        if (r >= rowMargin && r <= rowLimit) {
          placeRowed(s, i, phaseRows + b * rowStride);
          return;
        }
      }
      if (const float* own = ownRow(frac)) {
        placeRowed(s, i, own);
        return;
      }
    }
    if (slowCount == 0) rowedBeforeSlow = rowedCount;
    slowReads[slowCount] = read;
    slowFrames[slowCount] = i;
    slowAt[slowCount++] = s;
  }

  // What the row walks place.
  SteadyRowWalk rowWalk() const {
    SteadyRowWalk rows;
    rows.loopStart = loopStart;
    rows.loopEnd = loopEnd;
    rows.loopLength = loopLength;
    rows.K = K;
    rows.tapSpan = tapSpan;
    rows.kernelScale = kernelScale;
    rows.rowCount = rowCount;
    rows.rowMargin = rowMargin;
    rows.rowLimit = rowLimit;
    rows.phaseRows = phaseRows;
    rows.rowStride = rowStride;
    return rows;
  }
  bool wholeRows() const { return rowCount == kernelScale && kernelScale > 0.0f && rowMargin > 0.0f; }

  // Whether no position of the stretch can reach the runaway range: each
  // sample moves the position by the step and at most one loop length.
  bool bounded() const {
    const double reach =
        (std::fabs(static_cast<double>(increment)) + static_cast<double>(loopLength)) * count +
        std::fabs(modulation);
    return std::fabs(position) + reach < 1e11;
  }

  // The frame below which a stretch without restart or release, its loop
  // not entered, has nothing happen but the position's step and (parked)
  // the wrap at the loop's end; -1 when something else may happen anyway
  // (a loop count, a layout that changes at once). kFreeWalkAnyFrame when
  // nothing else can happen at any frame.
  static constexpr int64_t kFreeWalkAnyFrame = INT64_MAX;
  int64_t freeWalkStop() const {
    const bool released = firstNow >= releaseTime;
    if (layout >= kLayoutLooped && looping) {
      if (loopCount > 0 || runFlag) return -1;
      return parked ? kFreeWalkAnyFrame : (loopStart < loopEnd ? loopStart : loopEnd);
    }
    if (layout == kLayoutLooped && released && loopCount > 0) return -1;
    if (layout == kLayoutOneShotRelease && !released && !parked) return int64_t{slot.releaseIndex} + 1;
    return kFreeWalkAnyFrame;
  }

  // The free walk (freeRowWalk) from the first sample, as far as it goes;
  // returns the samples placed.
  int freeWalk(int64_t stop, int samples) {
    const SteadyRowWalk rows = rowWalk();
    const bool wrap = parked && layout >= kLayoutLooped && looping;
    int64_t* const taps = firstTaps + rowedCount;
    const float** const rowsAt = weights + rowedCount;
    const int s = wholeRows() ? freeRowWalk<true>(rows, stop, wrap, increment, modulation, samples, position,
                                                  anchor, keepAlive, taps, rowsAt)
                              : freeRowWalk<false>(rows, stop, wrap, increment, modulation, samples, position,
                                                   anchor, keepAlive, taps, rowsAt);
    rowedCount += s;
    return s;
  }

  // The steady walk: a looped layout whose loop runs without a count and has
  // been entered, so that neither the layout nor the in-loop flag can
  // change, and no event falls in the stretch. Reading s is entry s as long
  // as every reading before it has a phase row, so those are placed
  // straight there; from the first one without, on as place() does. With kBounded, no
  // position of the stretch can reach the runaway range, so the frame
  // number is the plain truncation frameIndex() gives such positions.
  template <bool kBounded>
  void steadyWalk() {
    auto step = [&](double& read, int64_t& idx) {
      position += increment;
      read = position + modulation;
      if (read < 1000.0) keepAlive = true;
      idx = kBounded ? static_cast<int64_t>(read) : frameIndex(read);
      if (idx >= loopEnd) {
        read -= loopLength;
        idx -= loopLength;
        position -= loopLength;
        anchor = anchorFrame(int64_t{anchor} - loopLength);
      } else if (idx < loopStart) {
        // Backward through the loop.
        read += loopLength;
        idx += loopLength;
        position += loopLength;
        anchor = anchorFrame(int64_t{anchor} + loopLength);
      }
    };
    const SteadyRowWalk rows = rowWalk();
    double read = 0.0;
    int64_t idx = 0;
    int s = wholeRows() ? steadyRowWalk<kBounded, true>(rows, increment, modulation, count, position, anchor,
                                                        keepAlive, firstTaps, weights, read, idx)
                        : steadyRowWalk<kBounded, false>(rows, increment, modulation, count, position, anchor,
                                                         keepAlive, firstTaps, weights, read, idx);
    rowedCount = s;
    if (s == count) return;
    place(s, read, idx);
    for (++s; s < count; ++s) {
      step(read, idx);
      place(s, read, idx);
    }
  }

  // The approach: a stretch without events whose readings all stay below
  // the loop (not yet entered), the release point when that can end the
  // release layout, and the runaway range, with nothing that moves the
  // layout at every sample. Then no sample wraps, enters the loop or
  // changes the layout, and the walk is the steady one's without the loop:
  // the same steps, readings, frames and placements as walk<false>.
  bool approachCovers() const {
    const double step = std::fabs(static_cast<double>(increment));
    const double reach = step * count + std::fabs(modulation);
    if (!(std::fabs(position) + reach < 1e11)) return false;
    // Every reading lies at or below this (the sums' rounding is far below
    // the frame this leaves).
    const double highest = position + reach + 1.0;
    const bool released = firstNow >= releaseTime;
    if (layout >= kLayoutLooped && looping) {
      if (runFlag || !(highest < static_cast<double>(loopStart)) || !(highest < static_cast<double>(loopEnd)))
        return false;
      if (loopCount > 0 && loopCounter >= loopCount) return false;
    }
    if (layout == kLayoutOneShotRelease && !released && !parked &&
        !(highest < static_cast<double>(slot.releaseIndex)))
      return false;
    if (layout == kLayoutLooped && released && loopCount > 0) return false;
    return true;
  }

  void approachWalk() {
    // The steady walk's rows without the loop: no reading can wrap.
    SteadyRowWalk rows = rowWalk();
    rows.loopStart = INT64_MIN;
    rows.loopEnd = INT64_MAX;
    rows.loopLength = 0;
    double read = 0.0;
    int64_t idx = 0;
    int s = wholeRows() ? steadyRowWalk<true, true>(rows, increment, modulation, count, position, anchor,
                                                    keepAlive, firstTaps, weights, read, idx)
                        : steadyRowWalk<true, false>(rows, increment, modulation, count, position, anchor,
                                                     keepAlive, firstTaps, weights, read, idx);
    rowedCount = s;
    if (s == count) return;
    place(s, read, idx);
    for (++s; s < count; ++s) {
      position += increment;
      read = position + modulation;
      if (read < 1000.0) keepAlive = true;
      idx = static_cast<int64_t>(read);
      place(s, read, idx);
    }
  }

  // kEvents: a restart, a silent gain or the release sample may fall in the
  // stretch (else the release state is the same at every sample).
  template <bool kEvents>
  void walk(int from = 0) {
    const bool releasedThroughout = firstNow >= releaseTime;
    for (int s = from; s < count; ++s) {
      const int64_t now = firstNow + s;
      bool released = releasedThroughout;
      // A moving pitch's steps are walked with the events.
      const float step = kEvents && increments ? increments[s] : increment;
      if constexpr (kEvents) {
        if ((now == triggerTime && restartFlag) || std::fabs(gains[s]) < silence) position = -step;
        released = now >= releaseTime;
        if (now == releaseTime) anchor = anchorFrame(frameIndex(position + step + modulationValue * sr));
      }
      position += step;
      double read = position + modulation;
      if (read < 1000.0) keepAlive = true;
      int64_t idx = frameIndex(read);
      const int layoutNow = layout;
      if (layoutNow >= kLayoutLooped && looping) {
        if (!runFlag && !parked && idx >= loopStart) runFlag = 1;
        if (idx >= loopEnd) {
          read -= loopLength;
          idx -= loopLength;
          position -= loopLength;
          anchor = anchorFrame(int64_t{anchor} - loopLength);
          if (loopCount > 0 && loopCounter < INT32_MAX) ++loopCounter;
        } else if (runFlag && idx < loopStart) {
          // Backward through the loop.
          read += loopLength;
          idx += loopLength;
          position += loopLength;
          anchor = anchorFrame(int64_t{anchor} + loopLength);
          if (loopCount > 0 && loopCounter > INT32_MIN) --loopCounter;
        }
        if (loopCount > 0 && loopCounter >= loopCount) layout = layoutNow == kLayoutLoopedRelease ? 1 : 0;
      }
      // Release events.
      if (layout == kLayoutOneShotRelease && !released && !parked && idx > slot.releaseIndex)
        layout = kLayoutOneShot;
      if (layout == kLayoutLooped && released && loopCount > 0) layout = kLayoutOneShot;
      place(s, read, idx);
    }
  }

  // Walks the stretch and places the reading ahead; `anySilent`: a gain of
  // the stretch falls below the silence threshold.
  void run(bool anySilent) {
    const int64_t lastNow = firstNow + count - 1;
    if (increments || anySilent || (restartFlag && triggerTime >= firstNow && triggerTime <= lastNow) ||
        (releaseTime >= firstNow && releaseTime <= lastNow))
      walk<true>();
    else if (layout >= kLayoutLooped && looping && loopCount <= 0 && runFlag) {
      if (bounded())
        steadyWalk<true>();
      else
        steadyWalk<false>();
    } else if (approachCovers()) {
      approachWalk();
    } else {
      const int64_t stop = freeWalkStop();
      walk<false>(stop >= 0 && tapSpan > 0 && bounded() ? freeWalk(stop, count) : 0);
    }
    aheadRead = (position + (increments ? increments[count - 1] : increment)) + modulation;
    aheadFrame = frameIndex(aheadRead);
    place(count, aheadRead, aheadFrame);
  }
};

// The walk of two channels whose readings lie apart (their positions,
// anchors or loop counts differ, or their gains restart them at different
// samples), each in a walk of its own (a and b, left and right), in step as
// the per-sample player of channels apart moves them: the loop-entered flag
// needs both channels in the loop, the loop's count both counters, the
// release point both positions. Their readings are placed without the
// reading ahead. Returns false when the two would read at one position at
// some sample (the per-sample player then reads them as one, keeping a
// reading ahead), having changed nothing but the two walks.
bool walkApart(StretchWalk& a, StretchWalk& b, const SampleSlot& slot, int& runFlag, int& layout) {
  StretchWalk* const walks[2] = {&a, &b};
  const bool looping = slot.loopLength > 0;
  for (int s = 0; s < a.count; ++s) {
    const int64_t now = a.firstNow + s;
    bool restart[2];
    for (int ch = 0; ch < 2; ++ch)
      restart[ch] = (now == a.triggerTime && a.restartFlag) || std::fabs(walks[ch]->gains[s]) < a.silence;
    if (restart[0] == restart[1] && sameBits(a.position, b.position) && a.anchor == b.anchor &&
        a.loopCounter == b.loopCounter)
      return false;
    for (int ch = 0; ch < 2; ++ch)
      if (restart[ch]) walks[ch]->position = -a.increment;
    const bool released = now >= a.releaseTime;
    if (now == a.releaseTime)
      for (StretchWalk* w : walks)
        w->anchor = anchorFrame(frameIndex(w->position + a.increment + a.modulationValue * a.sr));
    double read[2];
    int64_t idx[2];
    for (int ch = 0; ch < 2; ++ch) {
      StretchWalk& w = *walks[ch];
      w.position += a.increment;
      read[ch] = w.position + a.modulation;
      if (read[ch] < 1000.0) w.keepAlive = true;
      idx[ch] = frameIndex(read[ch]);
    }
    const int layoutNow = layout;
    if (layoutNow >= kLayoutLooped && looping) {
      if (!runFlag && idx[0] >= slot.loopStart && idx[1] >= slot.loopStart) runFlag = 1;
      bool countsDone = true;
      for (int ch = 0; ch < 2; ++ch) {
        StretchWalk& w = *walks[ch];
        if (idx[ch] >= slot.loopEnd) {
          read[ch] -= slot.loopLength;
          idx[ch] -= slot.loopLength;
          w.position -= slot.loopLength;
          w.anchor = anchorFrame(int64_t{w.anchor} - slot.loopLength);
          if (slot.loopCount > 0 && w.loopCounter < INT32_MAX) ++w.loopCounter;
        } else if (runFlag && idx[ch] < slot.loopStart) {
          // Backward through the loop.
          read[ch] += slot.loopLength;
          idx[ch] += slot.loopLength;
          w.position += slot.loopLength;
          w.anchor = anchorFrame(int64_t{w.anchor} + slot.loopLength);
          if (slot.loopCount > 0 && w.loopCounter > INT32_MIN) --w.loopCounter;
        }
        if (w.loopCounter < slot.loopCount) countsDone = false;
      }
      if (slot.loopCount > 0 && countsDone) layout = layoutNow == kLayoutLoopedRelease ? 1 : 0;
    }
    // Release events.
    if (layout == kLayoutOneShotRelease && !released && idx[0] > slot.releaseIndex &&
        idx[1] > slot.releaseIndex)
      layout = kLayoutOneShot;
    if (layout == kLayoutLooped && released && slot.loopCount > 0) layout = kLayoutOneShot;
    for (int ch = 0; ch < 2; ++ch) walks[ch]->place(s, read[ch], idx[ch]);
  }
  return true;
}

// walkApart's common case, two free walks (freeRowWalk): neither channel
// restarts, the release does not fall in the stretch, and every reading
// has a phase row below the frames where the layout's events could start.
// Both positions take the same steps, so the first one stays at or below
// the second one (rounding is monotonic); once at one position they stay
// so: if the two would read at one position before some sample (with
// their anchors and loop counters the same, which the free walk does not
// change), they do before the last one, where this is checked. Returns
// false, having left the walks as they were, where walkApart is needed.
bool freeWalkApart(StretchWalk& a, StretchWalk& b, const StretchGains& g) {
  const int64_t lastNow = a.firstNow + a.count - 1;
  if (g.anySilent() || (a.restartFlag && a.triggerTime >= a.firstNow && a.triggerTime <= lastNow) ||
      (a.releaseTime >= a.firstNow && a.releaseTime <= lastNow))
    return false;
  const int64_t stop = a.freeWalkStop();
  if (stop < 0 || a.tapSpan == 0 || !a.bounded() || !b.bounded()) return false;
  StretchWalk* const walks[2] = {&a, &b};
  const double position[2] = {a.position, b.position};
  const int32_t anchor[2] = {a.anchor, b.anchor};
  const bool keepAlive[2] = {a.keepAlive, b.keepAlive};
  const int before = a.count - 1;
  bool done = a.freeWalk(stop, before) == before && b.freeWalk(stop, before) == before &&
              !(a.anchor == b.anchor && a.loopCounter == b.loopCounter && sameBits(a.position, b.position)) &&
              a.freeWalk(stop, 1) == 1 && b.freeWalk(stop, 1) == 1;
  if (!done)
    for (int ch = 0; ch < 2; ++ch) {
      walks[ch]->position = position[ch];
      walks[ch]->anchor = anchor[ch];
      walks[ch]->keepAlive = keepAlive[ch];
      walks[ch]->rowedCount = 0;
    }
  return done;
}

// walkApart's case inside the loop: both channels in a loop that runs
// without a count and has been entered, neither restarting, and the release
// not falling in the stretch. Then each channel's walk is the steady one
// (StretchWalk::steadyWalk), the layout and the loop-entered flag stay as
// they are, and the channels' steps depend on their own positions alone:
// two channels at one position (with one anchor and loop count) at the
// start of some sample stay so at the start of every later one and at the
// stretch's end, so that apart at the end they were apart throughout (they
// are at its start). Returns false, having left the walks as they were,
// where walkApart is needed.
bool steadyWalkApart(StretchWalk& a, StretchWalk& b, const StretchGains& g) {
  const int64_t lastNow = a.firstNow + a.count - 1;
  if (g.anySilent() || (a.restartFlag && a.triggerTime >= a.firstNow && a.triggerTime <= lastNow) ||
      (a.releaseTime >= a.firstNow && a.releaseTime <= lastNow))
    return false;
  if (!(a.layout >= kLayoutLooped && a.looping && a.loopCount <= 0 && a.runFlag)) return false;
  StretchWalk* const walks[2] = {&a, &b};
  const double position[2] = {a.position, b.position};
  const int32_t anchor[2] = {a.anchor, b.anchor};
  const bool keepAlive[2] = {a.keepAlive, b.keepAlive};
  for (StretchWalk* w : walks) {
    if (w->bounded())
      w->steadyWalk<true>();
    else
      w->steadyWalk<false>();
  }
  if (!(a.anchor == b.anchor && a.loopCounter == b.loopCounter && sameBits(a.position, b.position)))
    return true;
  for (int ch = 0; ch < 2; ++ch) {
    StretchWalk& w = *walks[ch];
    w.position = position[ch];
    w.anchor = anchor[ch];
    w.keepAlive = keepAlive[ch];
    w.rowedCount = 0;
    w.slowCount = 0;
    w.rowedBeforeSlow = kOscgStretchLongest + 1;
  }
  return false;
}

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
  // The coefficients f and q of each sample (lanes 2 and 3, which no result
  // reads, as the pair's step has them).
  __m128 fRow[kOscgStretchLongest];
  __m128 qRow[kOscgStretchLongest];
  {
    const __m128 steadyDamping =
        _mm_mul_ps(two, _mm_sub_ps(one, _mm_setr_ps(resonance[0], resonance[1], 0.0f, 0.0f)));
    const __m128 steadyLimit = _mm_min_ps(two, steadyDamping);
    for (int s = 0; s < count; ++s) {
      const float cutoffs[2] = {rows[0][0] ? rows[0][0][s] : cutoff[0],
                                rows[0][1] ? rows[0][1][s] : cutoff[1]};
      renewSvfPairCoefficients<true>(rates, cutoffs, cache, reach);
      fRow[s] = _mm_mul_ps(two, _mm_setr_ps(cache[1], cache[3], 1.0f, 1.0f));
      const __m128 limit =
          rows[1][0]
              ? _mm_min_ps(
                    two,
                    _mm_mul_ps(two, _mm_sub_ps(one, _mm_setr_ps(rows[1][0][s], rows[1][1][s], 0.0f, 0.0f))))
              : steadyLimit;
      qRow[s] = _mm_min_ps(_mm_setr_ps(reach[0], reach[1], 0.0f, 0.0f), limit);
    }
  }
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
      __m128 v = _mm_mul_ps(svfPairStep<kType>(x, fRow[s], qRow[s], half, b, l), scale);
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

// The stretch's filter stage: the readings the walk placed (those with a
// phase row side by side, the others one at a time) times each sample's gain
// before or after the filter the codes choose (arguments from `next` on),
// each sample's result left in outLeft[s] and outRight[s], the reading
// ahead's sums in sums[count]. With `apart`, the channels read apart: w
// placed the left channel's readings and `apart` the right one's, neither
// with a reading ahead.
void stretchFilterStage(Plugin& p, Operation& op, const float* aL, const float* aR, int next,
                        const StretchWalk& w, const float* right, const StretchGains& g,
                        const ParkedReading& parked, float (*sums)[2], float* outLeft, float* outRight,
                        const OscgMovingArguments* moving, const StretchWalk* apart = nullptr) {
  const QualityState& q = p.quality;
  const SampleSlot& slot = w.slot;
  const int K = w.K;
  const int count = w.count;
  const int64_t limit = slot.mainLength;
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
    // ---- the readings: those with a phase row side by side, the others
    // one at a time ----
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
    // ---- gain and filter ----
    if (moving && pairFilter &&
        movingPairFilter(rates, static_cast<int8_t>(filterType), sums, count, next, ownCutoff, cutoff,
                         resonance, amount, *moving, inputGains, inputGainsRight, outputGains,
                         outputGainsRight, filterMemoryLeft, filterMemoryRight, cutoffCache, cutoffReach,
                         outLeft, outRight)) {
      // Done: the pair's one stage over rows of cutoffs, resonances and
      // amounts.
    } else if (moving) {
      // The filter's arguments as they stand at each sample.
      const int argumentCount = op.decodedArgumentCount;
      float left[kMaxArguments + 1];
      float right[kMaxArguments + 1];
      for (int i = 0; i < argumentCount; ++i) {
        left[i] = aL[i];
        right[i] = aR[i];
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
    } else if (pairFilter) {
      // Both channels' state-variable filters, their coefficients made once.
      stateVariableFilterPairRun(rates, static_cast<int8_t>(filterType), sums, inputGains, inputGainsRight,
                                 count, cutoff, resonance, filterMemoryLeft, filterMemoryRight, cutoffCache,
                                 cutoffReach, amount, outputGains, outputGainsRight, outLeft, outRight);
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
}

// A channel parked over the stretch: its gain below the silence threshold
// at every sample (a zone panned hard to the other side) while the other
// channel sounds at every sample. Its reading restarts at each sample, so
// it reads one frame at one position throughout. With the loop-entered flag
// clear, where that frame lies before the loop (which then runs for ever)
// and before the release point, nothing else of it moves (the flag needs
// both channels in the loop). With the flag set (the loop entered before
// the channel fell silent), each sample's restart lands outside the loop
// and wraps into it by one loop length, the same wrap at every sample:
// only its release anchor moves on by that length per sample. Either way
// the stretch walks the sounding channel alone.
struct ParkedChannel {
  int channel = -1;        // the parked channel, or -1
  double position = 0.0;   // its read position after each sample's restart, step and wrap
  double read = 0.0;       // its reading position (after the wrap)
  double unwrapped = 0.0;  // ... and before it (what keeps the voice alive)
  int64_t frame = 0;
  int64_t anchorStep = 0;  // what each sample's wrap adds to its release anchor
};

// Whether channel x can be parked over the stretch, as far as its state and
// the slot tell (the gains tell the rest).
bool parkable(const OperationContext& c, const Operation& op, const SampleSlot& slot, float increment,
              double modulation, int64_t firstNow, int count, int x, ParkedChannel& k) {
  const int64_t lastNow = firstNow + count - 1;
  if (!std::isfinite(increment)) return false;
  if (c.releaseLimit >= firstNow && c.releaseLimit <= lastNow) return false;
  if (op.fresh && c.triggerTime >= firstNow && c.triggerTime <= lastNow) return false;
  // The restart and the step, as the per-sample player makes them.
  double position = -increment;
  position += increment;
  double read = position + modulation;
  const double unwrapped = read;
  int64_t frame = frameIndex(read);
  int64_t anchorStep = 0;
  if (op.sampleLayout >= kLayoutLooped && slot.loopLength > 0) {
    if (slot.loopCount > 0) return false;
    if (op.runFlag == 0) {
      if (frame >= slot.loopStart || frame >= slot.loopEnd) return false;
    } else if (frame >= slot.loopEnd) {
      read -= slot.loopLength;
      frame -= slot.loopLength;
      position -= slot.loopLength;
      anchorStep = -slot.loopLength;
    } else if (frame < slot.loopStart) {
      // Backward through the loop.
      read += slot.loopLength;
      frame += slot.loopLength;
      position += slot.loopLength;
      anchorStep = slot.loopLength;
    }
  }
  if (op.sampleLayout == kLayoutOneShotRelease && frame > slot.releaseIndex) return false;
  k.channel = x;
  k.position = position;
  k.read = read;
  k.unwrapped = unwrapped;
  k.frame = frame;
  k.anchorStep = anchorStep;
  return true;
}

// The wave's samples over the stretch (waveStretchCovers passed): its one
// partial's phase, start phase and restarts, its decimated shape values and
// the gain, with the per-sample kernel's operations in its order; a stereo
// source's right channel is the left one, and its phase state ends as the
// left one's.
void waveStretch(const OperationContext& c, Operation& op, const float* aL, float increment, float modulation,
                 const StretchGains& g, int64_t firstNow, int count, float* outLeft, float* outRight) {
  const Plugin& p = *c.plugin;
  const QualityState& q = p.quality;
  const int source = op.oscMode[kModeSource];
  const bool shaped = source == kSourceShape || source == kSourceMonoShape;
  const int shape = op.position;
  const float parameter = shaped ? aL[1] : 0.0f;
  const int taps = q.firTaps > 0 ? q.firTaps : 1;
  const float tapStep = q.firStepWeight;
  const float silence = p.engine.silenceThreshold;
  const bool restartFlag = op.fresh != 0;
  // One partial of ratio 1 and amplitude 1.
  const float ratio = 1.0f;
  const float amplitude = 1.0f;
  const float partialIncrement = increment * ratio;
  float accumulator = op.history[0][0];
  float start = op.scratch[kStartPhases];
  // The shape's branch and power decided once for the stretch; a sine
  // source is the plain sine.
  const LfoShape form = lfoShapeOf(shape, parameter);
  // The loop works on local copies (kept in registers: the output rows
  // cannot alias them) and puts the phase state back at its end.
  auto run = [&](auto kind, auto shapedTag) {
    constexpr LfoForm kForm = decltype(kind)::value;
    constexpr bool kShaped = decltype(shapedTag)::value;
    const LfoShape shapeForm = form;
    const float* const gains = g.gains;
    const float* const fir = q.decimationFir;
    const int64_t triggerTime = c.triggerTime;
    const float step = partialIncrement * tapStep;
    const float offset = modulation;
    float phase = accumulator;
    float startPhase = start;
    if (taps == 1) {
      // One sub-sample: the phases first (a chain of additions), then the
      // shape of each, independent of one another.
      float phis[kOscgStretchLongest];
      // Without a restart or a silent gain in the stretch, the chain is the
      // step and the wrap alone. A phase that lands in range leaves the
      // accumulator as it is (wrapPhase takes off 0) and finite (a phase
      // made from an infinite or NaN accumulator is never in range), so
      // only one out of range goes through the wrap.
      const bool quiet = g.silent[0] == 0 && (triggerTime < firstNow || triggerTime > firstNow + count - 1);
      for (int s = 0; s < count && quiet; ++s) {
        phase += step;
        const float phi = offset + phase + startPhase;
        phis[s] = phi >= -kWrapPi && phi <= kWrapPi ? phi : wrapPhase(phi, phase);
      }
      for (int s = 0; s < count && !quiet; ++s) {
        const int64_t now = firstNow + s;
        const bool silent = std::fabs(gains[s]) < silence;
        if (now == triggerTime || silent) {
          startPhase = 0.0f;
          if ((now == triggerTime && restartFlag) || silent) phase = -partialIncrement;
        }
        phase += step;
        phis[s] = wrapPhase(offset + phase + startPhase, phase);
      }
      const float weight = fir[0];
      int s = 0;
#if defined(__SSE2__)
      if constexpr (kShaped && kForm == LfoForm::kSawTriangle) {
        // The imported layers' vibrato, four samples side by side: both
        // branches computed lane by lane, each lane keeping its own.
        const __m128 twoPi = _mm_set1_ps(6.28318530717958647692f);
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 two = _mm_set1_ps(2.0f);
        const __m128 p = _mm_set1_ps(shapeForm.parameter);
        const __m128 falling = _mm_set1_ps(shapeForm.falling);
        const __m128 scale = _mm_set1_ps(amplitude);
        const __m128 w = _mm_set1_ps(weight);
        const __m128 zero = _mm_setzero_ps();
        for (; s + 4 <= count; s += 4) {
          const __m128 u = _mm_add_ps(_mm_div_ps(_mm_loadu_ps(phis + s), twoPi), half);
          const __m128 rising = _mm_sub_ps(_mm_div_ps(_mm_mul_ps(two, u), p), one);
          const __m128 fallingValue = _mm_sub_ps(one, _mm_div_ps(_mm_mul_ps(two, _mm_sub_ps(u, p)), falling));
          const __m128 below = _mm_cmplt_ps(u, p);
          const __m128 value = _mm_or_ps(_mm_and_ps(below, rising), _mm_andnot_ps(below, fallingValue));
          const __m128 sum = _mm_add_ps(zero, _mm_mul_ps(_mm_mul_ps(scale, value), w));
          const __m128 total = _mm_add_ps(zero, sum);
          const __m128 out = _mm_mul_ps(total, _mm_loadu_ps(gains + s));
          _mm_storeu_ps(outLeft + s, out);
          _mm_storeu_ps(outRight + s, out);
        }
      }
#endif
      for (; s < count; ++s) {
        float value;
        if constexpr (kShaped)
          value = lfoFormValue<kForm>(shapeForm, phis[s]);
        else
          value = std::sin(phis[s]);
        float sum = 0.0f;
        sum += amplitude * value * weight;
        float total = 0.0f;
        total += sum;
        const float out = total * gains[s];
        outLeft[s] = out;
        outRight[s] = out;
      }
      accumulator = phase;
      start = startPhase;
      return;
    }
    RoundedSubStep rounded;
    for (int s = 0; s < count; ++s) {
      const int64_t now = firstNow + s;
      const bool silent = std::fabs(gains[s]) < silence;
      if (now == triggerTime || silent) {
        startPhase = 0.0f;
        if ((now == triggerTime && restartFlag) || silent) phase = -partialIncrement;
      }
      float sum = 0.0f;
      // The sub-samples, in closed form where they have one, as the
      // per-sample kernel computes them.
      if constexpr (kShaped)
        sum = decimatedPartialSample(
            q, phase, step, offset, startPhase, amplitude, rounded,
            [&](const SubSampleRun& r, float& v) { return lfoFormOverRun<kForm>(q, shapeForm, r, v); },
            [&](float phi) { return lfoFormValue<kForm>(shapeForm, phi); });
      else
        sum = decimatedPartialSample(
            q, phase, step, offset, startPhase, amplitude, rounded,
            [&](const SubSampleRun& r, float& v) { return sineOverRun(q, r, v); },
            [](float phi) { return std::sin(phi); });
      float total = 0.0f;
      total += sum;
      const float out = total * gains[s];
      outLeft[s] = out;
      outRight[s] = out;
    }
    accumulator = phase;
    start = startPhase;
  };
  if (shaped)
    withLfoForm(form.form, [&](auto kind) { run(kind, std::true_type{}); });
  else
    run(std::integral_constant<LfoForm, LfoForm::kZero>{}, std::false_type{});
  op.history[0][0] = accumulator;
  op.scratch[kStartPhases] = start;
  if (source == kSourceSine || source == kSourceShape) {
    op.history[1][0] = accumulator;
    op.scratch[kStartPhases + 32] = start;
  }
}

}  // namespace

bool runOscgStretch(OperationContext& c, Operation& op, const float* aL, const float* aR, int64_t firstNow,
                    int firstIndex, int count, float* outLeft, float* outRight, const float* gainBuiltins,
                    const OscgMovingArguments* moving) {
  StretchArguments args;
  if (!stretchArgumentsCover(op, aL, aR, count, args)) return false;
  const bool wave = op.oscMode[kModeSource] != kSourceSlot;
  if (wave ? !waveStretchCovers(c, op, aL, aR, args) : !slotStretchCovers(c, op, firstNow, count))
    return false;
  // A pitch argument that moves (a vibrato the modulation wheel opens),
  // the same in both channels: its row, taken out of the moving ones.
  const float* frequencyRow = nullptr;
  OscgMovingArguments filterRows;
  if (moving && moving->count > 0) {
    if (wave) return false;
    // Besides the pitch, only the filter's arguments after its type may
    // move.
    const int envelopeCode = op.oscMode[kModeEnvelope];
    const int filterCode = op.oscMode[kModeFilter];
    const int type =
        args.next + (envelopeCode >= 0 && envelopeCode <= 3 ? kEnvelopeArguments[envelopeCode] : 0);
    filterRows.count = 0;
    for (int j = 0; j < moving->count; ++j) {
      const int at = moving->position[j];
      if (args.frequencyArgument && at == args.frequencyAt) {
        for (int s = 0; s < count; ++s)
          if (!sameBits(moving->left[j][s], moving->right[j][s])) return false;
        frequencyRow = moving->left[j];
        continue;
      }
      if (at <= type || at >= op.decodedArgumentCount || filterCode < 1 || filterCode > 4) return false;
      filterRows.position[filterRows.count] = at;
      filterRows.left[filterRows.count] = moving->left[j];
      filterRows.right[filterRows.count++] = moving->right[j];
    }
    moving = filterRows.count > 0 ? &filterRows : nullptr;
  } else {
    moving = nullptr;
  }
  Plugin& p = *c.plugin;
  const QualityState& q = p.quality;
  const int64_t lastNow = firstNow + count - 1;
  const int gainCode = args.gainCode;
  const bool gainArgument = args.gainArgument;
  const int gainAt = args.gainAt;
  const int frequencyCode = args.frequencyCode;
  const bool frequencyArgument = args.frequencyArgument;
  const int frequencyAt = args.frequencyAt;
  const int modulationCode = args.modulationCode;
  const int modulationAt = args.modulationAt;
  int next = args.next;

  // ---- the frame: the same values at every sample ----
  const int64_t savedNow = c.now;
  const int savedIndex = c.sampleIndex;
  MccSpace& mcc = p.mcc;
  // The step per sample for the pitch argument x; `keep` keeps the cents
  // factor as the per-sample run does, else it is only looked at.
  auto stepOf = [&](float x, bool keep) {
    return oscgStep(frequencyCode, x, mcc.currentValue[0], c.barsPerSecond, op.phaseStep, [&](float y) {
      return keep ? keptValue(frequencyKey(op), frequencyFactor(op), y, centFactor)
                  : peekKeptValue(frequencyKey(op), frequencyFactor(op), y, centFactor);
    });
  };
  auto incrementOf = [&](bool keep) { return stepOf(frequencyArgument ? aL[frequencyAt] : 0.0f, keep); };
  float modulationValue = op.oscMode[kModeLayerPhase] ? layerPhaseOffset(c) : 0.0f;
  if (modulationCode == 1) modulationValue += aL[modulationAt];
  // A NaN step or modulation meets the NaN a restart or a runaway position
  // leaves: which of two NaNs a sum keeps is the compiler's choice, so such
  // a voice runs per sample, as it always has.
  if (std::isnan(incrementOf(false)) || std::isnan(modulationValue)) return false;
  // Each channel's gain, the right one's computed only when its argument
  // differs (in that order, as the per-sample run computes them). A stretch
  // whose channels would restart their readings apart puts back what the
  // gains and the step wrote and declines.
  const GainState before(op, p.render);
  const bool twoGains = args.twoGains;
  auto gainOf = [&](const float* a) {
    return oscgGain(gainCode, gainArgument ? a[gainAt] : 0.0f, mcc.currentValue[0],
                    [&](float y) { return keptValue(gainKey(op), gainFactor(op), y, decibelFactor); });
  };
  float gain[2];
  gain[0] = gainOf(aL);
  gain[1] = twoGains ? gainOf(aR) : gain[0];
  // The gains of each sample with the voice's GAIN of that sample (the store
  // left as the last sample leaves it).
  float gainRows[2][kOscgStretchLongest];
  const float* const gainRow[2] = {gainRows[0], twoGains ? gainRows[1] : gainRows[0]};
  if (gainBuiltins) {
    float& builtin = mcc.currentValue[0][kMccGain];
    const float kept = builtin;
    for (int s = 0; s < count; ++s) {
      builtin = gainBuiltins[s];
      gainRows[0][s] = gainOf(aL);
      if (twoGains) gainRows[1][s] = gainOf(aR);
    }
    builtin = kept;
  }
  const float increment = incrementOf(true);
  auto decline = [&]() {
    before.restore(op, p.render);
    c.now = savedNow;
    c.sampleIndex = savedIndex;
    return false;
  };
  // A moving pitch's step at each sample, its cents factor kept sample by
  // sample as the per-sample run keeps it (the last one's stays). A NaN
  // step runs per sample, as above.
  float incrementRow[kOscgStretchLongest];
  bool finiteSteps = true;
  if (frequencyRow) {
    for (int s = 0; s < count; ++s) {
      incrementRow[s] = stepOf(frequencyRow[s], true);
      if (std::isnan(incrementRow[s])) return decline();
      finiteSteps = finiteSteps && std::isfinite(incrementRow[s]);
    }
  }
  // A channel whose gain is 0 (a zone panned hard to the other side) is
  // silent where the other one sounds: it is parked if it can be, else the
  // stretch declines before the envelope runs. A channel whose gain is only
  // smaller than the other's (a pan angle that misses the side by a
  // rounding, a pan short of the side) may be silent throughout too, which
  // the envelope tells: it is parked then if it can be, else read apart.
  const SampleSlot* const slot = wave ? nullptr : &p.samples.slots[op.position];
  const double modulation = static_cast<double>(modulationValue) * c.sampleRate;
  ParkedChannel parked;
  if (twoGains && !wave) {
    const float first[2] = {gainBuiltins ? gainRows[0][0] : gain[0], gainBuiltins ? gainRows[1][0] : gain[1]};
    if ((first[0] == 0.0f) != (first[1] == 0.0f)) {
      if (!parkable(c, op, *slot, increment, modulation, firstNow, count, first[0] == 0.0f ? 0 : 1, parked))
        return decline();
    } else if (std::fabs(first[0]) != std::fabs(first[1])) {
      parkable(c, op, *slot, increment, modulation, firstNow, count,
               std::fabs(first[0]) < std::fabs(first[1]) ? 0 : 1, parked);
    }
  }
  // Else both channels read at one position, or apart.
  const bool shared =
      wave || (std::memcmp(&op.readPositions[0], &op.readPositions[1], sizeof(double)) == 0 &&
               op.positions[0] == op.positions[1] && op.loopCounters[0] == op.loopCounters[1]);

  StretchGains g;
  g.twoGains = twoGains;
  stretchGains(c, op, aL, gain, gainBuiltins ? gainRow : nullptr, firstNow, firstIndex, count, next, g);
  if (parked.channel >= 0) {
    const int x = parked.channel;
    // Not parked after all: both channels at one position, or apart.
    if (g.silent[x] != count || g.silent[1 - x] != 0) parked.channel = -1;
  }
  const bool apart = !wave && parked.channel < 0 && (!shared || g.silenceApart);
  if (apart && !std::isfinite(increment)) return decline();
  // A moving pitch walks both channels at one position, or the sounding one
  // beside a parked one (whose restart at each sample lands on the same
  // frame whatever the finite step).
  if (frequencyRow && (apart || (parked.channel >= 0 && !finiteSteps))) return decline();
  if (wave) {
    waveStretch(c, op, aL, increment, modulationValue, g, firstNow, count, outLeft, outRight);
    c.now = savedNow;
    c.sampleIndex = savedIndex;
    return true;
  }

  // The sounding channel: both, or the one not parked.
  const int y = parked.channel < 0 ? 0 : 1 - parked.channel;
  const float* right = sampleSlotReady(*slot) >= 2 ? slot->right : slot->left;
  StretchWalk w(*slot);
  w.K = q.zeroCrossings;
  w.quality = &q;
  w.phaseRows = q.phaseRows;
  w.kernelScale = q.kernelScale;
  w.rowCount = static_cast<float>(q.phaseRowCount);
  w.rowMargin = q.phaseRowMargin;
  w.rowLimit = q.phaseRowLimit;
  w.rowStride = q.phaseRowStride;
  const int64_t limit = slot->mainLength;
  const bool rowsUsable = w.phaseRows != nullptr && limit - 2 * w.K > 0;
  w.tapSpan = rowsUsable ? static_cast<uint64_t>(limit - 2 * w.K) : 0;
  w.increment = increment;
  w.increments = frequencyRow ? incrementRow : nullptr;
  w.modulationValue = modulationValue;
  w.sr = c.sampleRate;
  w.modulation = modulation;
  w.count = count;
  w.firstNow = firstNow;
  w.triggerTime = c.triggerTime;
  w.releaseTime = c.releaseLimit;
  w.restartFlag = op.fresh != 0;
  w.silence = p.engine.silenceThreshold;
  w.gains = y == 0 ? g.gains : g.right();
  w.looping = slot->loopLength > 0;
  w.loopStart = slot->loopStart;
  w.loopEnd = slot->loopEnd;
  w.loopLength = slot->loopLength;
  w.loopCount = slot->loopCount;
  w.parked = parked.channel >= 0;
  w.position = op.readPositions[y];
  w.anchor = op.positions[y];
  w.runFlag = op.runFlag;
  w.layout = op.sampleLayout;
  w.loopCounter = op.loopCounters[y];
  if (apart) {
    // Each channel in a walk of its own, the left one's settings copied.
    StretchWalk wr(static_cast<const WalkSettings&>(w));
    wr.gains = g.right();
    wr.position = op.readPositions[1];
    wr.anchor = op.positions[1];
    wr.loopCounter = op.loopCounters[1];
    int runFlag = op.runFlag;
    int layout = op.sampleLayout;
    if (!freeWalkApart(w, wr, g) && !steadyWalkApart(w, wr, g) && !walkApart(w, wr, *slot, runFlag, layout))
      return decline();
    if (w.keepAlive || wr.keepAlive) p.render.keepAlive = 1;
    op.runFlag = static_cast<uint8_t>(runFlag);
    op.sampleLayout = static_cast<uint8_t>(layout);
    op.readPositions[0] = w.position;
    op.readPositions[1] = wr.position;
    op.positions[0] = w.anchor;
    op.positions[1] = wr.anchor;
    op.loopCounters[0] = w.loopCounter;
    op.loopCounters[1] = wr.loopCounter;
    float sums[kOscgStretchLongest + 1][2];
    stretchFilterStage(p, op, aL, aR, next, w, right, g, ParkedReading{}, sums, outLeft, outRight, moving,
                       &wr);
    // The per-sample player of channels apart keeps no reading ahead.
    c.now = savedNow;
    c.sampleIndex = savedIndex;
    return true;
  }
  w.run(g.silent[y] > 0 || (!w.parked && g.anySilent()));
  if (w.keepAlive || (w.parked && parked.unwrapped < 1000.0)) p.render.keepAlive = 1;
  op.runFlag = static_cast<uint8_t>(w.runFlag);
  op.sampleLayout = static_cast<uint8_t>(w.layout);
  ParkedReading parkedReading;
  if (w.parked) {
    // The sounding channel's state, and the parked one's position; the
    // parked channel reads its one frame at each sample, the reading the
    // per-sample player adds to 0.
    const int x = parked.channel;
    op.readPositions[y] = w.position;
    op.positions[y] = w.anchor;
    op.loopCounters[y] = w.loopCounter;
    op.readPositions[x] = parked.position;
    if (parked.anchorStep != 0) {
      int32_t anchor = op.positions[x];
      for (int s = 0; s < count; ++s) anchor = anchorFrame(int64_t{anchor} + parked.anchorStep);
      op.positions[x] = anchor;
    }
    parkedReading.channel = x;
    parkedReading.value = 0.0f;
    parkedReading.value += readKernel(q, x == 0 ? slot->left : right, parked.frame, parked.read, limit);
  } else {
    op.readPositions[0] = op.readPositions[1] = w.position;
    op.positions[0] = op.positions[1] = w.anchor;
    op.loopCounters[0] = op.loopCounters[1] = w.loopCounter;
  }

  float sums[kOscgStretchLongest + 1][2];
  stretchFilterStage(p, op, aL, aR, next, w, right, g, parkedReading, sums, outLeft, outRight, moving);
  if (w.parked) {
    // The per-sample player of channels apart keeps no reading ahead.
    c.now = savedNow;
    c.sampleIndex = savedIndex;
    return true;
  }
  op.aheadNow = lastNow + 1;
  op.aheadBlock = c.blockStart;
  op.aheadRead = w.aheadRead;
  op.aheadFrame = w.aheadFrame;
  op.aheadData = slot->left;
  op.aheadTable = q.sincTable;
  op.aheadSums[0] = 0.0f;
  op.aheadSums[1] = 0.0f;
  op.aheadSums[0] += sums[count][0];
  op.aheadSums[1] += sums[count][1];
  c.now = savedNow;
  c.sampleIndex = savedIndex;
  return true;
}

}  // namespace sample_osc

bool oscgStretch(OperationContext& c, Operation& op, const float* aL, const float* aR, int64_t firstNow,
                 int firstIndex, int count, float* outLeft, float* outRight, const float* gainBuiltins,
                 const OscgMovingArguments* moving) {
  return sample_osc::runOscgStretch(c, op, aL, aR, firstNow, firstIndex, count, outLeft, outRight,
                                    gainBuiltins, moving);
}

}  // namespace velostrin
