// Per-sample filter and equaliser kernels of the render.
//
// Every kernel processes one sample of one channel and keeps its memory in a
// small float array owned by the caller; the memory starts at zero. A stereo
// caller runs two instances, each with its own memory. The kernels hold no
// buffer, allocate nothing and take no lock: they run per sample and per voice
// on the audio thread, and the instrument compiler also calls
// `stateVariableFilter`, `threeBandEq` and `oneBandEq` on the loading thread to
// process sample data.
//
// Memory sizes (floats):
//   onePoleFilter, moogOnePole       1
//   moogLadder                       7  (stage outputs y0..y3, saturated t0..t2)
//   stateVariableFilter, saturatedSvf 8  (band and low per stage, 4 stages);
//                                        the one-pole modes use the first float
//   biquadEqDb                      41  (kBiquadMemorySize)
//   threeBandEq, oneBandEq          36  (kEqMemorySize: four 9-float blocks)
//
// All arithmetic is single precision; tanh is the engine's own (fast_tanh.h).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/fast_tanh.h"
#include "engine/sine_float.h"

namespace velostrin {

constexpr int kOnePoleMemorySize = 1;
constexpr int kMoogLadderMemorySize = 7;
constexpr int kSvfMemorySize = 8;
constexpr int kBiquadMemorySize = 41;
constexpr int kBiquadMaxStages = 8;
constexpr int kEqBlockSize = 9;
constexpr int kEqMemorySize = 4 * kEqBlockSize;

constexpr float kFilterPi = 3.14159265358979323846f;
constexpr float kFilterTwoPi = 6.28318530717958647692f;

// The two rate values every kernel reads. They must belong to the current
// sample rate whenever a kernel runs, offline processing included.
struct FilterRates {
  float inverseSampleRate;       // 1 / sample rate
  float negTwoPiOverSampleRate;  // -2 pi / sample rate
};

inline FilterRates filterRatesFor(float sampleRate) {
  return FilterRates{1.0f / sampleRate, -kFilterTwoPi / sampleRate};
}

// The damping of the second and later stages of the linear state-variable
// filter. An undamped stage (resonance 1) rings steadily at the cutoff; a
// second undamped stage fed with that ring is driven at its own resonance and
// grows without bound. The later stages therefore keep at least the damping
// of resonance 0.95, which bounds each one's gain at the cutoff to about 10.
constexpr float kCascadedStageMinDamping = 0.1f;

inline float cascadedStageDamping(float q) { return std::max(q, kCascadedStageMinDamping); }

// Truncates a float toward zero to a 32-bit integer the way the processor's
// truncating conversion does: NaN and values out of range give INT32_MIN.
inline int32_t truncateToInt32(float value) {
  if (!(value > -2147483648.0f && value < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// A mode argument read as a signed byte: the value truncated toward zero, of
// which the low 8 bits are taken as a signed number.
inline int8_t modeByte(float value) { return static_cast<int8_t>(truncateToInt32(value)); }

// ---- one-pole building block ----

// Smoothing factor of a one-pole filter at `cutoff` Hz: e^(-2 pi cutoff / sr).
// A cutoff of 0 gives 1, so the memory never moves.
inline float onePoleFactor(const FilterRates& rates, float cutoff) {
  return std::exp(cutoff * rates.negTwoPiOverSampleRate);
}

// One step of the one-pole on `input`; returns the new memory (the low-pass
// output; the high-pass output is input minus it).
inline float onePoleStep(float input, float factor, float* memory) {
  const float s = memory[0] + (1.0f - factor) * (input - memory[0]);
  memory[0] = s;
  return s;
}

// mode -1: low-pass; any other mode: high-pass.
inline float onePoleFilter(const FilterRates& rates, int8_t mode, float input, float cutoff, float* memory) {
  const float low = onePoleStep(input, onePoleFactor(rates, cutoff), memory);
  return mode == -1 ? low : input - low;
}

// One-pole low-pass of tanh(drive * input).
inline float moogOnePole(const FilterRates& rates, float input, float cutoff, float drive, float* memory) {
  return onePoleStep(tanhFloat(drive * input), onePoleFactor(rates, cutoff), memory);
}

// Four saturated one-pole stages with resonance feedback; memory[7]. The
// stages' coefficient is held below moogStageLimit so that the loop never
// holds a tone at half the sample rate.
float moogStageLimit(float resonance, float drive);
float moogLadder(const FilterRates& rates, float input, float cutoff, float resonance, float drive,
                 float* memory);

// ---- saturation shapes of the saturated state-variable filter ----

// The shape a saturation code selects.
enum class SaturationShape : uint8_t {
  kTanh,        // code below 98
  kHardClip,    // 98..197
  kSoftClip,    // 198..297
  kEven,        // 298..397: mix * 2c^2
  kChebyshev3,  // 398..497: mix * T3(c)
  kChebyshev4,  // 498 and above: mix * (T4(c) - 1)
};

inline SaturationShape saturationShapeFor(int32_t code) {
  if (code < 98) return SaturationShape::kTanh;
  if (code < 198) return SaturationShape::kHardClip;
  if (code < 298) return SaturationShape::kSoftClip;
  if (code < 398) return SaturationShape::kEven;
  if (code < 498) return SaturationShape::kChebyshev3;
  return SaturationShape::kChebyshev4;
}

inline float saturate(float value, float mix, SaturationShape shape) {
  const float c = value < -1.0f ? -1.0f : (value > 1.0f ? 1.0f : value);
  switch (shape) {
    case SaturationShape::kTanh:
      return tanhSingle(value);
    case SaturationShape::kHardClip:
      return c;
    case SaturationShape::kSoftClip:
      if (value > 1.0f) return 1.0f;
      if (value < -1.0f) return -1.0f;
      return value > 0.0f ? (2.0f - value) * value : (value + 2.0f) * value;
    case SaturationShape::kEven:
      return mix * (2.0f * c * c) + (1.0f - mix) * value;
    case SaturationShape::kChebyshev3: {
      const float t2 = 2.0f * c * c - 1.0f;
      const float t3 = 2.0f * c * t2 - c;
      return mix * t3 + (1.0f - mix) * value;
    }
    case SaturationShape::kChebyshev4: {
      const float t2 = 2.0f * c * c - 1.0f;
      const float t3 = 2.0f * c * t2 - c;
      const float t4 = 2.0f * c * t3 - t2;
      return mix * (t4 - 1.0f) + (1.0f - mix) * value;
    }
  }
  return value;
}

inline float svfSaturation(float value, float mix, int32_t code) {
  return saturate(value, mix, saturationShapeFor(code));
}

// The filter mode a saturation code carries in its last two digits: -2, -1 or
// 0..19 for the codes the filter defines (-2..19, 98..119, ..., 498..519).
inline int32_t svfModeFromCode(int32_t code) {
  int32_t m = code;
  if (m > 319) m -= 400;
  if (m > 219) m -= 300;
  if (m > 119) m -= 200;
  if (m > 19) m -= 100;
  return m;
}

// ---- state-variable filters ----
//
// Mode m: negative m is a one-pole (-1 low-pass, others high-pass) on the
// first memory float. m in 0..19: (m mod 4) + 1 cascaded stages of a
// state-variable filter run at twice the sample rate, output type m / 4:
// 0 low-pass, 1 high-pass, 2 band-pass, 3 notch, 4 low-pass minus high-pass.
// Modes 20 and above pass the input through unchanged and leave the memory
// as it is. Cutoffs above 0.45 * sample rate act as 0.45 * sample rate.

// memory[8].
float stateVariableFilter(const FilterRates& rates, int8_t mode, float input, float cutoff, float resonance,
                          float* memory);

// The cutoff-dependent coefficient of the state-variable filters kept by a
// caller that filters sample after sample: it is recomputed only when
// cutoff / sample rate changes (compared bit for bit), so the result is the
// one computed afresh. A zeroed cache is valid (a ratio of 0 has a sine of 0).
struct SvfCutoffCache {
  float ratio;  // cutoff * inverse sample rate it was computed for
  float sine;   // sin((pi/2) min(ratio, 0.45))
};

// stateVariableFilter and saturatedSvf reading their coefficient through a
// cache; null computes it afresh.
float stateVariableFilter(const FilterRates& rates, int8_t mode, float input, float cutoff, float resonance,
                          float* memory, SvfCutoffCache* cache);
float saturatedSvf(const FilterRates& rates, int32_t code, float input, float cutoff, float resonance,
                   float drive, float* memory, SvfCutoffCache* cache);

// The drive-dependent factors of saturatedSvf for one code, kept by a caller
// that filters sample after sample with the same drive (a power and a tanh
// per call otherwise). `valid` 0 (as zeroed memory is) computes them afresh.
struct SaturationDriveCache {
  float drive;      // the drive they were computed for, compared bit for bit
  float stageGain;  // drive^(1/stages)
  float mix;        // the even and Chebyshev shapes' mix
  float valid;      // 1 once computed
};
float saturatedSvf(const FilterRates& rates, int32_t code, float input, float cutoff, float resonance,
                   float drive, float* memory, SvfCutoffCache* cache, SaturationDriveCache* driveCache);

// sin((pi/2) min(ratio, 0.45)): the sine the cutoff caches hold. The
// engine's own sine (sine_float.h), so that every platform gives the same
// coefficients.
inline float svfCutoffSine(float ratio) { return sineFloat(0.5f * kFilterPi * std::min(ratio, 0.45f)); }

#if defined(__SSE2__)
// svfCutoffSine of each of four lanes: std::min(r, 0.45f) is 0.45f < r ?
// 0.45f : r, which _mm_min_ps(0.45f, r) is (also for a NaN r).
inline __m128 svfCutoffSineFour(__m128 ratio) {
  return sineFloatFour(_mm_mul_ps(_mm_set1_ps(0.5f * kFilterPi), _mm_min_ps(_mm_set1_ps(0.45f), ratio)));
}
#endif

// Two channels' stateVariableFilter of one mode in one pass, each channel
// with its own input, cutoff, resonance and memory; `cache` holds the two
// channels' SvfCutoffCache fields (left ratio, left sine, right ratio, right
// sine). The same single-precision operations as two calls of
// stateVariableFilter, so the same results: out[0] left, out[1] right.
void stateVariableFilterPairScalar(const FilterRates& rates, int8_t mode, const float* input,
                                   const float* cutoff, const float* resonance, float* memoryLeft,
                                   float* memoryRight, float* cache, float* out);

// The cutoff's part of the state-variable filters' damping, 1 / sine - sine,
// for a sine the cutoff caches hold.
inline float svfCutoffReach(float sine) { return 1.0f / sine - sine; }

// Calls f with std::integral_constant<int, T>, T the output type of
// state-variable mode `mode` (0..19): mode / 4, the unsigned form dividing
// without sign fixes. The pair's per-type forms are chosen through it.
template <class F>
__attribute__((always_inline)) inline auto withSvfOutputType(int mode, F&& f) {
  switch (static_cast<unsigned>(mode) / 4u) {
    case 0:
      return f(std::integral_constant<int, 0>{});
    case 1:
      return f(std::integral_constant<int, 1>{});
    case 2:
      return f(std::integral_constant<int, 2>{});
    case 3:
      return f(std::integral_constant<int, 3>{});
    default:
      return f(std::integral_constant<int, 4>{});
  }
}

#if defined(__SSE2__)
// The two memories of a stage, (bL lL) and (bR lR), as registers: b holds
// (bL bR lL lR) and l (lL lR lL lR); the steps use lanes 0 and 1.
inline void svfPairLoadMemories(const float* memoryLeft, const float* memoryRight, __m128& b, __m128& l) {
  const __m128 zero = _mm_setzero_ps();
  b = _mm_unpacklo_ps(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(memoryLeft)),
                      _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(memoryRight)));
  l = _mm_movehl_ps(b, b);
}

inline void svfPairStoreMemories(__m128 b, __m128 l, float* memoryLeft, float* memoryRight) {
  const __m128 both = _mm_unpacklo_ps(b, l);
  _mm_storel_pi(reinterpret_cast<__m64*>(memoryLeft), both);
  _mm_storeh_pi(reinterpret_cast<__m64*>(memoryRight), both);
}

// One step of the pair's stage on its memories in registers; returns the
// stage's output for output type kType (mode / 4).
template <int kType>
__attribute__((always_inline)) inline __m128 svfPairStep(__m128 x, __m128 f, __m128 q, __m128 half, __m128& b,
                                                         __m128& l) {
  const __m128 l1 = _mm_add_ps(l, _mm_mul_ps(f, b));
  const __m128 n1 = _mm_sub_ps(x, _mm_mul_ps(q, b));
  const __m128 h1 = _mm_sub_ps(n1, l1);
  const __m128 b1 = _mm_add_ps(b, _mm_mul_ps(f, h1));

  const __m128 l2 = _mm_add_ps(l1, _mm_mul_ps(f, b1));
  const __m128 n2 = _mm_sub_ps(x, _mm_mul_ps(q, b1));
  const __m128 h2 = _mm_sub_ps(n2, l2);
  const __m128 b2 = _mm_add_ps(b1, _mm_mul_ps(f, h2));
  b = b2;
  l = l2;

  if constexpr (kType == 0)
    return _mm_mul_ps(half, _mm_add_ps(l1, l2));
  else if constexpr (kType == 1)
    return _mm_mul_ps(half, _mm_add_ps(h1, h2));
  else if constexpr (kType == 2)
    return _mm_mul_ps(half, _mm_add_ps(b1, b2));
  else if constexpr (kType == 3)
    return _mm_mul_ps(half, _mm_add_ps(n1, n2));
  else
    return _mm_mul_ps(half, _mm_add_ps(_mm_sub_ps(l1, h1), _mm_sub_ps(l2, h2)));
}

// One stage of the pair for output type kType (mode / 4), lane 0 the left
// channel, lane 1 the right one: advances the stage's two memories and
// returns its output.
template <int kType>
__attribute__((always_inline)) inline __m128 svfPairStage(__m128 x, __m128 f, __m128 q, __m128 half,
                                                          float* stateLeft, float* stateRight) {
  __m128 b;
  __m128 l;
  svfPairLoadMemories(stateLeft, stateRight, b, l);
  const __m128 y = svfPairStep<kType>(x, f, q, half, b, l);
  svfPairStoreMemories(b, l, stateLeft, stateRight);
  return y;
}

// The pair's 1..4 cascaded stages; returns the last stage's output. A
// single stage, the most common, runs without the loop.
template <int kType>
__attribute__((always_inline)) inline __m128 svfPairStages(int stages, __m128 u, __m128 f, __m128 q,
                                                           __m128 half, float* memoryLeft,
                                                           float* memoryRight) {
  if (stages == 1) return svfPairStage<kType>(u, f, q, half, memoryLeft, memoryRight);
  u = svfPairStage<kType>(u, f, q, half, memoryLeft, memoryRight);
  // cascadedStageDamping: std::max(q, c) is q < c ? c : q, which
  // _mm_max_ps(c, q) is (also for a NaN q).
  const __m128 laterQ = _mm_max_ps(_mm_set1_ps(kCascadedStageMinDamping), q);
  for (int stage = 1; stage < stages; ++stage)
    u = svfPairStage<kType>(u, f, laterQ, half, memoryLeft + 2 * stage, memoryRight + 2 * stage);
  return u;
}
#endif

// Renews the two channels' cached coefficients (cache: left ratio, left
// sine, right ratio, right sine; with kKeptReach also reach[0..1]) for their
// cutoffs: a channel's only when its ratio changed in any bit, and the right
// channel's as a copy of the left one's when both have the same ratio (the
// sine and its reach are functions of the ratio alone), so that a cutoff
// shared by both channels is computed once per change.
template <bool kKeptReach>
__attribute__((always_inline)) inline void renewSvfPairCoefficients(const FilterRates& rates,
                                                                    const float* cutoff, float* cache,
                                                                    float* reach) {
  const float left = cutoff[0] * rates.inverseSampleRate;
  const float right = cutoff[1] * rates.inverseSampleRate;
  if (std::memcmp(&left, cache, sizeof left) != 0) {
    cache[0] = left;
    cache[1] = svfCutoffSine(left);
    if (kKeptReach) reach[0] = svfCutoffReach(cache[1]);
  }
  if (std::memcmp(&right, cache + 2, sizeof right) != 0) {
    cache[2] = right;
    if (std::memcmp(&right, &left, sizeof right) == 0) {
      cache[3] = cache[1];
      if (kKeptReach) reach[1] = reach[0];
    } else {
      cache[3] = svfCutoffSine(right);
      if (kKeptReach) reach[1] = svfCutoffReach(cache[3]);
    }
  }
}

// The pair's body; with kKeptReach, reach[0..1] holds svfCutoffReach of the
// two cached sines and is renewed with them, so no division runs while the
// cutoffs stay the same.
template <bool kKeptReach>
__attribute__((always_inline)) inline void stateVariableFilterPairBody(
    const FilterRates& rates, int8_t mode, const float* input, const float* cutoff, const float* resonance,
    float* memoryLeft, float* memoryRight, float* cache, float* reach, float* out) {
#if defined(__SSE2__)
  if (mode < 0 || mode > 19) {
    stateVariableFilterPairScalar(rates, mode, input, cutoff, resonance, memoryLeft, memoryRight, cache, out);
    if (kKeptReach) {
      reach[0] = svfCutoffReach(cache[1]);
      reach[1] = svfCutoffReach(cache[3]);
    }
    return;
  }
  // Lane 0 is the left channel, lane 1 the right one; lanes 2 and 3 idle.
  renewSvfPairCoefficients<kKeptReach>(rates, cutoff, cache, reach);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 two = _mm_set1_ps(2.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 sine = _mm_setr_ps(cache[1], cache[3], 1.0f, 1.0f);
  const __m128 f = _mm_mul_ps(two, sine);
  // The damping min(min(2 (1 - r), 2), 1 / sine - sine): std::min(a, b) is
  // b < a ? b : a, which _mm_min_ps(b, a) is.
  const __m128 damping =
      _mm_mul_ps(two, _mm_sub_ps(one, _mm_setr_ps(resonance[0], resonance[1], 0.0f, 0.0f)));
  const __m128 cutoffReach =
      kKeptReach ? _mm_setr_ps(reach[0], reach[1], 0.0f, 0.0f) : _mm_sub_ps(_mm_div_ps(one, sine), sine);
  const __m128 q = _mm_min_ps(cutoffReach, _mm_min_ps(two, damping));
  // mode is 0..19 here: the unsigned forms divide without sign fixes.
  const int stages = static_cast<int>(static_cast<unsigned>(mode) % 4u) + 1;
  const __m128 input2 = _mm_setr_ps(input[0], input[1], 0.0f, 0.0f);
  const __m128 u = withSvfOutputType(mode, [&](auto type) {
    return svfPairStages<decltype(type)::value>(stages, input2, f, q, half, memoryLeft, memoryRight);
  });
  out[0] = _mm_cvtss_f32(u);
  out[1] = _mm_cvtss_f32(_mm_shuffle_ps(u, u, 1));
#else
  stateVariableFilterPairScalar(rates, mode, input, cutoff, resonance, memoryLeft, memoryRight, cache, out);
  if (kKeptReach) {
    reach[0] = svfCutoffReach(cache[1]);
    reach[1] = svfCutoffReach(cache[3]);
  }
#endif
}

__attribute__((always_inline)) inline void stateVariableFilterPair(const FilterRates& rates, int8_t mode,
                                                                   const float* input, const float* cutoff,
                                                                   const float* resonance, float* memoryLeft,
                                                                   float* memoryRight, float* cache,
                                                                   float* out) {
  stateVariableFilterPairBody<false>(rates, mode, input, cutoff, resonance, memoryLeft, memoryRight, cache,
                                     nullptr, out);
}

// The pair with the two channels' svfCutoffReach kept in reach[0..1] beside
// the cache (a caller's first run fills it from the cached sines; a zeroed
// cache has the reach +inf). The same results as the pair above.
__attribute__((always_inline)) inline void stateVariableFilterPair(const FilterRates& rates, int8_t mode,
                                                                   const float* input, const float* cutoff,
                                                                   const float* resonance, float* memoryLeft,
                                                                   float* memoryRight, float* cache,
                                                                   float* reach, float* out) {
  stateVariableFilterPairBody<true>(rates, mode, input, cutoff, resonance, memoryLeft, memoryRight, cache,
                                    reach, out);
}

#if defined(__SSE2__)
// The pair's coefficients for a run of samples with the same mode (0..19),
// cutoffs and resonances, and its one-stage step with the memories in
// registers (lanes 0 and 1 as svfPairStage has them; lanes 2 and 3, which no
// result reads, carry whatever the operations leave).
struct SvfPairRun {
  __m128 f;
  __m128 q;
  __m128 half;
  int stages;
};

// Renews the cached coefficients (and their reach) as the pair with kept
// reach does at each call, then makes the coefficients of the run.
inline SvfPairRun svfPairRunStart(const FilterRates& rates, int8_t mode, const float* cutoff,
                                  const float* resonance, float* cache, float* reach) {
  renewSvfPairCoefficients<true>(rates, cutoff, cache, reach);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 two = _mm_set1_ps(2.0f);
  const __m128 sine = _mm_setr_ps(cache[1], cache[3], 1.0f, 1.0f);
  const __m128 damping =
      _mm_mul_ps(two, _mm_sub_ps(one, _mm_setr_ps(resonance[0], resonance[1], 0.0f, 0.0f)));
  SvfPairRun k;
  k.f = _mm_mul_ps(two, sine);
  k.q = _mm_min_ps(_mm_setr_ps(reach[0], reach[1], 0.0f, 0.0f), _mm_min_ps(two, damping));
  k.half = _mm_set1_ps(0.5f);
  k.stages = static_cast<int>(static_cast<unsigned>(mode) % 4u) + 1;
  return k;
}

// One sample of a one-stage run of output type kType (mode / 4): the same
// operations as svfPairStage.
template <int kType>
__attribute__((always_inline)) inline __m128 svfPairOneStage(__m128 x, const SvfPairRun& k, __m128& b,
                                                             __m128& l) {
  return svfPairStep<kType>(x, k.f, k.q, k.half, b, l);
}
#endif

// The pair with kept reach (above) over `count` samples whose mode, cutoffs
// and resonances stay the same: input[s] holds sample s's left and right
// values, multiplied by inputGain[s] (left) and inputGainRight[s] (right)
// when inputGain is given; each result is multiplied by scale[0] (left) or
// scale[1] (right), then by outputGain[s] and outputGainRight[s] when
// outputGain is given, into outLeft[s] and outRight[s]. The coefficients are
// made once, as the first of `count` calls of the pair makes them and the
// others keep them, so the results are those of the calls and the same
// multiplications one at a time.
inline void stateVariableFilterPairRun(const FilterRates& rates, int8_t mode, const float (*input)[2],
                                       const float* inputGain, const float* inputGainRight, int count,
                                       const float* cutoff, const float* resonance, float* memoryLeft,
                                       float* memoryRight, float* cache, float* reach, const float* scale,
                                       const float* outputGain, const float* outputGainRight, float* outLeft,
                                       float* outRight) {
#if defined(__SSE2__)
  if (mode >= 0 && mode <= 19 && count > 0) {
    const SvfPairRun k = svfPairRunStart(rates, mode, cutoff, resonance, cache, reach);
    const __m128 scales = _mm_setr_ps(scale[0], scale[1], 0.0f, 0.0f);
    auto inputAt = [&](int s) {
      const __m128 x = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(input[s]));
      return inputGain ? _mm_mul_ps(x, _mm_setr_ps(inputGain[s], inputGainRight[s], 0.0f, 0.0f)) : x;
    };
    auto store = [&](int s, __m128 u) {
      __m128 v = _mm_mul_ps(u, scales);
      if (outputGain) v = _mm_mul_ps(v, _mm_setr_ps(outputGain[s], outputGainRight[s], 0.0f, 0.0f));
      outLeft[s] = _mm_cvtss_f32(v);
      outRight[s] = _mm_cvtss_f32(_mm_shuffle_ps(v, v, 1));
    };
    auto run = [&](auto type) {
      constexpr int kType = decltype(type)::value;
      if (k.stages == 1) {
        __m128 b;
        __m128 l;
        svfPairLoadMemories(memoryLeft, memoryRight, b, l);
        for (int s = 0; s < count; ++s) store(s, svfPairOneStage<kType>(inputAt(s), k, b, l));
        svfPairStoreMemories(b, l, memoryLeft, memoryRight);
        return;
      }
      for (int s = 0; s < count; ++s)
        store(s, svfPairStages<kType>(k.stages, inputAt(s), k.f, k.q, k.half, memoryLeft, memoryRight));
    };
    withSvfOutputType(mode, run);
    return;
  }
#endif
  for (int s = 0; s < count; ++s) {
    float x[2] = {input[s][0], input[s][1]};
    if (inputGain) {
      x[0] *= inputGain[s];
      x[1] *= inputGainRight[s];
    }
    float y[2];
    stateVariableFilterPair(rates, mode, x, cutoff, resonance, memoryLeft, memoryRight, cache, reach, y);
    y[0] *= scale[0];
    y[1] *= scale[1];
    if (outputGain) {
      y[0] *= outputGain[s];
      y[1] *= outputGainRight[s];
    }
    outLeft[s] = y[0];
    outRight[s] = y[1];
  }
}

// The same filter with a saturation inside its loop, chosen by `code`
// (svfSaturation); the mode is svfModeFromCode(code). A negative resonance
// takes a default by stage count (0.5, 0.45, 0.4, 0.35). memory[8].
float saturatedSvf(const FilterRates& rates, int32_t code, float input, float cutoff, float resonance,
                   float drive, float* memory);

// ---- equalisers ----

// Cascade of 1..8 identical second-order sections (the stage count is clamped
// and rounded half away from zero), the gain in dB spread evenly over them:
// f1 < 10 Hz a low shelf at f2, else f2 > 24000 Hz a high shelf at f1, else a
// peaking section centred at sqrt(f1 f2) with the band edges f1 and f2.
// memory[41]: per stage x[n-1], x[n-2], y[n-1], y[n-2]; then the cached f1,
// f2, gain and stage count; then b0, b1, b2, a1, a2. The coefficients are
// recomputed only when an argument differs from the cached one.
float biquadEqDb(const FilterRates& rates, float stageCount, float input, float f1, float f2, float gainDb,
                 float* memory);

// Three bands split at f1 and f2 and weighted by linear gains. mode <= 1:
// one-pole crossovers (memory floats 0..3); mode >= 2: state-variable
// crossovers of modes mode - 2 (low-pass) and mode + 2 (high-pass) with the
// given resonance, one 9-float block each. memory[36].
float threeBandEq(const FilterRates& rates, int8_t mode, float input, float f1, float f2, float lowGain,
                  float midGain, float highGain, float* memory, float resonance);

// Applies `bandGain` to the band between f1 and f2 and passes the rest: an f1
// below 0.9999 Hz leaves the band open downwards, an f2 above 24999.9 Hz
// upwards. Crossovers as in threeBandEq, the state-variable ones with
// resonance1 at f1 and resonance2 at f2. memory[36].
float oneBandEq(const FilterRates& rates, int8_t mode, float input, float f1, float f2, float bandGain,
                float resonance1, float resonance2, float* memory);

}  // namespace velostrin
