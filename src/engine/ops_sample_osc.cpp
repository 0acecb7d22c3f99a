#include "engine/ops_sample_osc.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/float_conv.h"
#include "core/math_constants.h"
#include "core/plugin.h"
#include "core/random.h"
#include "engine/filters.h"
#include "engine/interpolation_kernel.h"
#include "engine/kept_value.h"
#include "engine/kernel_dot.h"
#include "engine/modulators.h"
#include "engine/operation_context.h"
#include "engine/phase_wrap.h"
#include "language/operation.h"
#include "midi/voice.h"
#include "samples/sample_slot.h"

namespace velostrin {

namespace {

// Built-in values the render writes into channel 0 before the operations run.

// The codes of the mode string, by position.
constexpr int kModeSource = 0;
constexpr int kModeGain = 1;
constexpr int kModeFrequency = 2;
constexpr int kModePhaseSync = 3;
constexpr int kModeLayerPhase = 4;
constexpr int kModeModulation = 5;
constexpr int kModeEnvelope = 6;
constexpr int kModeFilter = 7;

// Sources.
constexpr int kSourceSine = 0;
constexpr int kSourceShape = 1;
constexpr int kSourceSlot = 2;
constexpr int kSourceLoop = 3;
constexpr int kSourceRegionLoop = 4;
constexpr int kSourceMonoSine = 5;
constexpr int kSourceMonoShape = 6;
constexpr int kSourceMonoSlot = 7;

constexpr int kLeadingArguments[8] = {0, 2, 1, 4, 6, 0, 2, 1};
constexpr int kModulationArguments[8] = {0, 1, 1, 2, 2, 3, 3, 4};
constexpr int kEnvelopeArguments[4] = {2, 4, 7, 6};
// The gain and frequency codes that read an argument (2, 3, 4, 6 and 7), as
// bits by code.
constexpr unsigned kCodesWithArgument = 0xDCu;
inline bool readsArgument(int code) {
  return static_cast<unsigned>(code) < 8u && ((kCodesWithArgument >> code) & 1u) != 0;
}

// Envelope codes.
constexpr int kEnvelopeNone = -1;
constexpr int kEnvelopeLinear = 0;  // "L": attack and release
constexpr int kEnvelopeFull = 2;    // "F": retrigger, delay, attack, hold, decay, sustain, release
constexpr int kEnvelopeTwoDecays = 3;

constexpr double kExpK = 1.0067836;  // 1 / (1 - e^-5)

// Where the operation keeps its state. The run-time part of Operation is
// shared by every family; OSCG uses it as follows:
//   position            source number (slot or shape), -1 when unusable
//   positions[0..1]     release anchors, left and right
//   positions[2]        the last frequency factor 2^(x / 1200) (float bits)
//   positions[3]        1 + the number of arguments the codes read (0 before
//                       the first run)
//   phaseStep           step factor (radians or frames per unit of frequency)
//   readPositions[0..1] read positions, left and right
//   runFlag             in-loop flag
//   sampleLayout, loopCounters
//   extraValues[0..1]   modulator phases, left and right
//   envStage, envLevel, envReleaseLevel, envNextRetrigger
//   history[ch][k]      partial phase accumulators
//   scratch[32 ch + k]  partial start phases
//   scratch[64..95]     anti-alias and filter memories
//   scratch[96..99]     the filter's cutoff coefficient, left and right
//   bufferValues[0..1]  previous filter inputs
//   bufferValues[2..3]  svfCutoffReach of the cached cutoff coefficients,
//                       left and right (filled at the first run)
//   phase               the bits of the sustain level and envelope level
//                       of the last sustain glide step that left the level
//                       as it was (two floats; 0.0 is the pair 0, 0)
//   runValues[0]        anti-alias cutoff
//   runValues[1]        the argument x of that factor
//   startTime           the argument x of the last gain factor 10^(x / 20)
//                       and the factor (two floats)
//   held[0..1]          loop passes frozen at the release (run-time loop player), + 1
//   ahead*              the stereo slot player's reading one sample ahead
constexpr int kStartPhases = 0;
constexpr int kAntiAliasMemory = 64;    // left 64..71, right 72..79
constexpr int kFilterMemory = 80;       // left 80..87, right 88..95
constexpr int kFilterCutoffCache = 96;  // left 96..97, right 98..99

// A partial's phase wrapped into -pi .. pi with its accumulator moved along;
// an accumulator that has run off to infinity or NaN starts again from 0.
inline float wrapPhase(float phi, float& accumulator) {
  float removed;
  phi = wrapPhasePi(phi, removed);
  accumulator -= removed;
  if (!std::isfinite(accumulator)) accumulator = 0.0f;
  return phi;
}

inline float wrapPhase(float phi) { return wrapPhasePi(phi); }

// The gain and frequency factors of the codes that take decibels and cents.
inline float decibelFactor(float x) { return std::pow(10.0f, x / 20.0f); }
inline float centFactor(float x) { return std::pow(2.0f, x / 1200.0f); }

// Where the operation keeps them with their arguments (see the state list).
inline void* gainKey(Operation& op) { return &op.startTime; }
inline void* gainFactor(Operation& op) { return reinterpret_cast<char*>(&op.startTime) + sizeof(float); }
inline void* frequencyKey(Operation& op) { return &op.runValues[1]; }
inline void* frequencyFactor(Operation& op) { return &op.positions[2]; }

// Whether two floats have the same bits (NaNs with other payloads and the
// two zeros differ): the test of the values the operation's caches keep.
inline bool equalFloatBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The noise of the shapes: a 30-bit draw, the first 15-bit draw the low bits.
inline double noiseBits() {
  const int low = nextRandom();
  const int high = nextRandom();
  return static_cast<double>(low) + 32768.0 * static_cast<double>(high);
}

float powerSine(float phase, float e) {
  const float s = std::sin(phase);
  const float m = std::pow(std::fabs(s), e);
  return s < 0.0f ? -m : m;
}

float oddPower(float x, int n) {
  float p = x;
  for (int i = 1; i < n; ++i) p *= x;
  return x - p;
}

// Per-sample inputs of one OSCG run.
struct Frame {
  float gain[2];
  float increment[2];
  float modulation[2];
};

struct Voicing {
  int64_t now;
  int64_t triggerTime;
  int64_t releaseTime;
  bool restartFlag;
  float silence;
};

// ---- envelope ----

struct SegmentTime {
  double step;  // stage position per sample
  bool exponential;
};

inline SegmentTime segment(float t, float sampleRate) {
  const double magnitude = std::fabs(t) < 0.001f ? 0.001 : std::fabs(static_cast<double>(t));
  return SegmentTime{1.0 / (magnitude * sampleRate), t > 0.0f};
}

inline double attackPosition(float level, bool exponential) {
  double v = level < 0.0f ? 0.0 : (level > 1.0f ? 1.0 : level);
  double p = exponential ? -0.2 * std::log(1.0 - v * (1.0 - std::exp(-5.0))) : v;
  if (p < 0.0) p = 0.0;
  if (p > 1.0) p = 1.0;
  return p;
}

inline double falling(double x, bool exponential, double from, double to) {
  if (exponential) return (std::exp(-5.0 * x) * kExpK - (kExpK - 1.0)) * (from - to) + to;
  return from + x * (to - from);
}

inline double rising(double x, bool exponential) {
  return exponential ? (1.0 - std::exp(-5.0 * x)) * kExpK : x;
}

// A segment's time as given; its step (a division) is computed only for the
// stage that runs.
struct LazySegment {
  float time;
  bool exponential() const { return time > 0.0f; }
  double step(float sampleRate) const { return segment(time, sampleRate).step; }
};

// The envelope's level for this sample (voices only); advances its state.
// The walk through the stages, for every case but the held sustain.
__attribute__((noinline)) float runEnvelopeStages(OperationContext& c, Operation& op, int code,
                                                  const float* a, RenderScratch& rs);

inline float runEnvelope(OperationContext& c, Operation& op, int code, const float* a, RenderScratch& rs) {
  // Codes 0 and 1 holding their sustain (the note held, after its trigger
  // sample, the stage between sustain and release): the level glides toward
  // the sustain level and the stage is set back to the sustain stage, as
  // the full walk through the stages does; it keeps no voice alive there.
  if (code <= 1 && c.now > c.triggerTime && c.now <= c.releaseLimit && !(c.voice->forcedRelease > 0.0f) &&
      op.envStage >= 4.0 && op.envStage < 5.0) {
    const float sustain = code == kEnvelopeLinear ? 1.0f : a[2];
    op.envStage = 4.0 + 0.0;
    // A level the glide has left as it was stays so while the sustain
    // level is the same: the step is not computed again.
    float fixedPoint[2];
    std::memcpy(fixedPoint, &op.phase, sizeof fixedPoint);
    const float level = op.envLevel;
    if (equalFloatBits(sustain, fixedPoint[0]) && equalFloatBits(level, fixedPoint[1])) return level;
    op.envLevel = static_cast<float>(0.999 * level + 0.001 * sustain);
    if (equalFloatBits(op.envLevel, level)) {
      fixedPoint[0] = sustain;
      fixedPoint[1] = level;
      std::memcpy(&op.phase, fixedPoint, sizeof fixedPoint);
    }
    return op.envLevel;
  }
  return runEnvelopeStages(c, op, code, a, rs);
}

float runEnvelopeStages(OperationContext& c, Operation& op, int code, const float* a, RenderScratch& rs) {
  const float sr = c.sampleRate;
  const Voice& v = *c.voice;
  LazySegment delay{0.0f};
  LazySegment attack{0.0f};
  LazySegment hold{0.0f};
  LazySegment decay{0.0f};
  LazySegment decay2{0.0f};
  LazySegment release{0.0f};
  float sustain = 1.0f;
  float level1 = 1.0f;
  int retrigger = 0;
  switch (code) {
    case kEnvelopeLinear:
      delay = {0.0001f};
      attack = {a[0]};
      hold = {0.0001f};
      decay = {0.0001f};
      release = {a[1]};
      break;
    case 1:
      delay = {0.0001f};
      attack = {a[0]};
      hold = {0.0001f};
      decay = {a[1]};
      sustain = a[2];
      release = {a[3]};
      break;
    case kEnvelopeFull:
      retrigger = truncToInt(a[0]);
      delay = {std::fmax(a[1], 0.001f)};
      attack = {a[2]};
      hold = {std::fmax(a[3], 0.001f)};
      decay = {a[4]};
      sustain = a[5];
      release = {a[6]};
      break;
    default:
      attack = {a[0]};
      decay = {a[1]};
      level1 = a[2];
      decay2 = {a[3]};
      sustain = a[4];
      release = {a[5]};
      break;
  }
  const int64_t now = c.now;
  const int64_t releaseTime = c.releaseLimit;
  bool held = now <= releaseTime;
  // The release segment: its own time, or while a pedal holds the voice the
  // decay's duration (code 3: both decays), a forced release time, or 0.1 s
  // for the free-running retrigger mode, the later rule winning.
  const bool pedalRelease = rs.voiceHeld && code != kEnvelopeLinear;
  const bool forcedRelease = v.forcedRelease > 0.0f;
  if (forcedRelease) held = false;
  const bool freeRunning = code == kEnvelopeFull && retrigger == 2;
  if (freeRunning) sustain = 0.0f;
  const bool releaseExponential =
      freeRunning ? segment(0.1f, sr).exponential
                  : (forcedRelease ? segment(v.forcedRelease, sr).exponential : release.exponential());
  auto releaseStep = [&]() -> double {
    if (freeRunning) return segment(0.1f, sr).step;
    if (forcedRelease) return segment(v.forcedRelease, sr).step;
    if (pedalRelease) {
      if (code == kEnvelopeTwoDecays) {
        const double t1 = 1.0 / (decay.step(sr) * sr);
        const double t2 = 1.0 / (decay2.step(sr) * sr);
        return 1.0 / ((t1 + t2) * sr);
      }
      return decay.step(sr);
    }
    return release.step(sr);
  };

  bool restart = now == c.triggerTime;
  if (code == kEnvelopeFull && retrigger > 1000) {
    if (now < releaseTime) rs.keepAlive = 1;
    const double bar = static_cast<double>(c.samplesPerBar) / 128.0;
    int64_t period = 0;
    if (retrigger <= 2000) {
      period = truncToInt64((retrigger - 1000) * bar);
      if (now == c.triggerTime) op.envNextRetrigger = c.triggerTime + period;
    } else {
      period = truncToInt64((retrigger - 2000) * bar);
      if (now == c.triggerTime && period >= 1)
        op.envNextRetrigger = c.blockStart + period * ((period + c.triggerTime - c.blockStart) / period);
    }
    // A period below one sample (no tempo) means no retrigger.
    if (period >= 1 && now < releaseTime && now >= op.envNextRetrigger && now != c.triggerTime) {
      op.envNextRetrigger += period;
      restart = true;
    }
  }

  const bool delayed = code != kEnvelopeTwoDecays;
  if (restart) {
    double p = attackPosition(op.envLevel, attack.exponential());
    op.envLevel = op.envLevel < 0.0f ? 0.0f : (op.envLevel > 1.0f ? 1.0f : op.envLevel);
    if (delayed && p > 0.0001) p += 1.0;
    op.envStage = p;
  }

  if (now < c.triggerTime) {
    if (c.triggerTime > c.blockStart) {
      const float t =
          static_cast<float>(now - c.blockStart) / static_cast<float>(c.triggerTime - c.blockStart);
      return (1.0f - t) * op.envReleaseLevel + t * op.envLevel;
    }
    op.envStage += 0.00001;
    op.envLevel *= 0.999f;
    return op.envLevel;
  }

  // Stage positions: code 3 has no delay and no hold, so its stages sit one
  // lower than those of codes 0..2.
  const double shift = delayed ? 0.0 : -1.0;
  const double sustainAt = 4.0 + shift;
  const double releaseAt = 5.0 + shift;
  double p = op.envStage;
  const bool sustaining = freeRunning ? p < sustainAt : held;
  if (sustaining && p < sustainAt) rs.keepAlive = 1;
  if (!sustaining && p < releaseAt) {
    op.envReleaseLevel = op.envLevel;
    p = releaseAt;
  }

  double value = op.envLevel;
  double step = 0.0;
  if (p < releaseAt) {
    if (delayed && p < 1.0) {
      value = 0.0;
      step = delay.step(sr);
    } else if (p < 2.0 + shift) {
      value = rising(p - (1.0 + shift), attack.exponential());
      step = attack.step(sr);
    } else if (delayed && p < 3.0) {
      value = 1.0;
      step = hold.step(sr);
    } else if (delayed && p < 4.0) {
      value = falling(p - 3.0, decay.exponential(), 1.0, sustain);
      step = decay.step(sr);
    } else if (!delayed && p < 2.0) {
      value = falling(p - 1.0, decay.exponential(), 1.0, level1);
      step = decay.step(sr);
    } else if (!delayed && p < 3.0) {
      value = falling(p - 2.0, decay2.exponential(), level1, sustain);
      step = decay2.step(sr);
    } else {
      value = 0.999 * op.envLevel + 0.001 * sustain;
      p = sustainAt;
    }
  } else if (p < releaseAt + 1.0) {
    value = falling(p - releaseAt, releaseExponential, op.envReleaseLevel, 0.0);
    step = releaseStep();
  } else {
    value = 0.999 * op.envLevel;
    step = 0.00001;
  }
  op.envStage = p + step;
  op.envLevel = static_cast<float>(value);
  return op.envLevel;
}

// ---- filter stage ----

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
  auto kernel = [&](float x, float fc, float* m) {
    if (type <= 19)
      return stateVariableFilter(rates, static_cast<int8_t>(type), x, fc, resonance, m, &cache) * amount;
    return saturatedSvf(rates, type - 100, x, fc, resonance, amount, m, &cache);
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
  cached[0] = cache.ratio;
  cached[1] = cache.sine;
  op.bufferValues[2 + ch] = svfCutoffReach(cache.sine);
  return result;
}

// ---- recorded data ----

// A read position truncated toward zero to a frame number. Positions far
// outside any buffer (a runaway frequency or modulation, NaN) become a frame
// that reads as silence instead of an out-of-range conversion.
inline int64_t frameIndex(double read) {
  if (!(read > -1e12 && read < 1e12)) return -(int64_t{1} << 40);
  return static_cast<int64_t>(read);
}

// A frame number kept in the 32-bit release anchor, saturating.
inline int32_t anchorFrame(int64_t frame) {
  return frame < INT32_MIN ? INT32_MIN : (frame > INT32_MAX ? INT32_MAX : static_cast<int32_t>(frame));
}

// Kernels up to this half-width read their weights into a small array first.
constexpr int kMaxTabledHalfWidth = 31;
constexpr int kTabledTaps = 2 * kMaxTabledHalfWidth + 2;  // a whole number of groups of four

// The 2K + 1 table weights of the taps j = -K .. K around a position whose
// fractional part is frac: entry (int)(|j - frac| * kernelScale). The indexes
// are computed four at a time (the same single-precision operations as one
// at a time, so the same indexes); the lookups follow.
inline void kernelWeights(const QualityState& q, int K, float frac, float* weights) {
  const float* table = q.sincTable;
  const float scale = q.kernelScale;
  const int n = 2 * K + 1;
  alignas(16) int indexes[kTabledTaps];
#if defined(__SSE2__)
  const __m128 signMask = _mm_set1_ps(-0.0f);
  const __m128 fracs = _mm_set1_ps(frac);
  const __m128 scales = _mm_set1_ps(scale);
  __m128i tap = _mm_setr_epi32(-K, 1 - K, 2 - K, 3 - K);
  const __m128i four = _mm_set1_epi32(4);
  for (int t = 0; t < n; t += 4) {
    const __m128 distance = _mm_andnot_ps(signMask, _mm_sub_ps(_mm_cvtepi32_ps(tap), fracs));
    _mm_store_si128(reinterpret_cast<__m128i*>(indexes + t), _mm_cvttps_epi32(_mm_mul_ps(distance, scales)));
    tap = _mm_add_epi32(tap, four);
  }
#else
  for (int t = 0; t < n; ++t)
    indexes[t] = static_cast<int>(std::fabs(static_cast<float>(t - K) - frac) * scale);
#endif
  for (int t = 0; t < n; ++t) weights[t] = table[indexes[t]];
}

// The weights of the taps j = -K .. K at fractional part frac (K no more
// than kMaxTabledHalfWidth): the kernel's phase row when frac falls inside
// one, else looked up tap by tap into `scratch`. Both give the same values.
inline const float* tapWeights(const QualityState& q, int K, float frac, float* scratch) {
  if (q.phaseRows != nullptr) {
    const float x = frac * q.kernelScale;
    if (x >= 0.0f && x < static_cast<float>(q.phaseRowCount)) {
      const int b = static_cast<int>(x);
      const float r = x - static_cast<float>(b);
      if (r >= q.phaseRowMargin && r <= q.phaseRowLimit) return q.phaseRows + b * q.phaseRowStride;
    }
  }
  kernelWeights(q, K, frac, scratch);
  return scratch;
}

// One reading of `data` around position `read` (integer part i) with the
// kernel; frames outside [0, limit) contribute nothing.
inline float readKernel(const QualityState& q, const float* data, int64_t i, double read, int64_t limit) {
  const int K = q.zeroCrossings;
  if (K <= 0) return (i >= 0 && i < limit) ? data[i] : 0.0f;
  const float* table = q.sincTable;
  const float scale = q.kernelScale;
  const float frac = static_cast<float>(read - static_cast<double>(i));
  float sum = 0.0f;
  if (i - K >= 0 && i + K < limit) {
    const float* d = data + i - K;
    if (K <= kMaxTabledHalfWidth) {
      alignas(16) float weights[kTabledTaps];
      return kernelDot(d, tapWeights(q, K, frac, weights), 2 * K + 1);
    }
    for (int j = -K; j <= K; ++j) sum += d[j + K] * table[static_cast<int>(std::fabs(j - frac) * scale)];
    return sum;
  }
  for (int j = -K; j <= K; ++j) {
    const int64_t f = i + j;
    if (f < 0 || f >= limit) continue;
    sum += data[f] * table[static_cast<int>(std::fabs(j - frac) * scale)];
  }
  return sum;
}

// Two channels read at the same position share the kernel weights and are
// summed in one pass.
// readKernelPair's less common cases, kept out of its body: a kernel without
// phase rows, a fraction outside its row, taps beyond the data.
__attribute__((noinline)) void readKernelPairSlow(const QualityState& q, const float* left,
                                                  const float* right, int64_t i, double read, int64_t limit,
                                                  float* out) {
  const int K = q.zeroCrossings;
  if (K <= 0 || K > kMaxTabledHalfWidth || i - K < 0 || i + K >= limit) {
    out[0] += readKernel(q, left, i, read, limit);
    out[1] += readKernel(q, right, i, read, limit);
    return;
  }
  const float frac = static_cast<float>(read - static_cast<double>(i));
  alignas(16) float weights[kTabledTaps];
  float sums[2];
  kernelDotPair(left + i - K, right + i - K, tapWeights(q, K, frac, weights), 2 * K + 1, sums);
  out[0] += sums[0];
  out[1] += sums[1];
}

inline void readKernelPair(const QualityState& q, const float* left, const float* right, int64_t i,
                           double read, int64_t limit, float* out) {
  // The kernel's phase row for the fraction, when it has one: the weights
  // tapWeights would give.
  const int K = q.zeroCrossings;
  if (q.phaseRows != nullptr && i - K >= 0 && i + K < limit) {
    const float frac = static_cast<float>(read - static_cast<double>(i));
    const float x = frac * q.kernelScale;
    if (x >= 0.0f && x < static_cast<float>(q.phaseRowCount)) {
      const int b = static_cast<int>(x);
      const float r = x - static_cast<float>(b);
      if (r >= q.phaseRowMargin && r <= q.phaseRowLimit) {
        float sums[2];
        kernelDotPair(left + i - K, right + i - K, q.phaseRows + b * q.phaseRowStride, 2 * K + 1, sums);
        out[0] += sums[0];
        out[1] += sums[1];
        return;
      }
    }
  }
  readKernelPairSlow(q, left, right, i, read, limit, out);
}

// A reading that crossfades into the release section: frame f of the main
// part blended with frame releaseIndex + f - anchor.
inline float readWithRelease(const QualityState& q, const SampleSlot& slot, const float* data, int64_t i,
                             double read, int64_t anchor, float g) {
  const float main = g < 1.0f ? readKernel(q, data, i, read, slot.mainLength) : 0.0f;
  const int64_t offset = static_cast<int64_t>(slot.releaseIndex) - anchor;
  const float rel = readKernel(q, data, i + offset, read + static_cast<double>(offset), slot.length);
  return (1.0f - g) * main + g * rel;
}

// The slot player with the slot's own loop and release (sources 2 and 7).
template <bool stereo>
void playSlot(OperationContext& c, Operation& op, const SampleSlot& slot, int ready, const Frame& f,
              const Voicing& w, float* out) {
  Plugin& p = *c.plugin;
  const QualityState& q = p.quality;
  constexpr int channels = stereo ? 2 : 1;
  const float sr = c.sampleRate;
  for (int ch = 0; ch < channels; ++ch)
    if ((w.now == w.triggerTime && w.restartFlag) || std::fabs(f.gain[ch]) < w.silence)
      op.readPositions[ch] = -f.increment[ch];

  const float* data[2] = {slot.left, ready >= 2 ? slot.right : slot.left};
  const bool released = w.now >= w.releaseTime;
  if (w.now == w.releaseTime) {
    for (int ch = 0; ch < channels; ++ch) {
      const double read = op.readPositions[ch] + f.increment[ch] + f.modulation[ch] * sr;
      op.positions[ch] = anchorFrame(frameIndex(read));
    }
  }
  float g = 0.0f;
  if (released) {
    const float t = static_cast<float>(w.now - w.releaseTime) / crossfadeSpan(slot.releaseCrossfade);
    g = std::sqrt(t < 1.0f ? t : 1.0f);
  }

  out[0] = out[1] = 0.0f;
  const int subSteps = q.subSteps > 0 ? q.subSteps : 1;
  for (int step = 0; step < subSteps; ++step) {
    double read[2];
    int64_t idx[2];
    for (int ch = 0; ch < channels; ++ch) {
      op.readPositions[ch] += f.increment[ch];
      read[ch] = op.readPositions[ch] + static_cast<double>(f.modulation[ch]) * sr;
      if (read[ch] < 1000.0) p.render.keepAlive = 1;
      idx[ch] = frameIndex(read[ch]);
    }
    if (!stereo) {
      read[1] = read[0];
      idx[1] = idx[0];
    }
    // The loop.
    const int layout = op.sampleLayout;
    if (layout >= kLayoutLooped && slot.loopLength > 0) {
      if (!op.runFlag && idx[0] >= slot.loopStart && idx[1] >= slot.loopStart) op.runFlag = 1;
      bool countsDone = true;
      for (int ch = 0; ch < channels; ++ch) {
        if (idx[ch] >= slot.loopEnd) {
          read[ch] -= slot.loopLength;
          idx[ch] -= slot.loopLength;
          op.readPositions[ch] -= slot.loopLength;
          op.positions[ch] = anchorFrame(int64_t{op.positions[ch]} - slot.loopLength);
          if (slot.loopCount > 0 && op.loopCounters[ch] < INT32_MAX) ++op.loopCounters[ch];
        } else if (op.runFlag && idx[ch] < slot.loopStart) {
          // Backward through the loop.
          read[ch] += slot.loopLength;
          idx[ch] += slot.loopLength;
          op.readPositions[ch] += slot.loopLength;
          op.positions[ch] = anchorFrame(int64_t{op.positions[ch]} + slot.loopLength);
          if (slot.loopCount > 0 && op.loopCounters[ch] > INT32_MIN) --op.loopCounters[ch];
        }
        if (op.loopCounters[ch] < slot.loopCount) countsDone = false;
      }
      if (slot.loopCount > 0 && countsDone) op.sampleLayout = layout == kLayoutLoopedRelease ? 1 : 0;
    }
    // Release events.
    if (op.sampleLayout == kLayoutOneShotRelease && !released && idx[0] > slot.releaseIndex &&
        idx[1] > slot.releaseIndex)
      op.sampleLayout = kLayoutOneShot;
    if (op.sampleLayout == kLayoutLooped && released && slot.loopCount > 0) op.sampleLayout = kLayoutOneShot;

    const bool crossfading =
        released && (op.sampleLayout == kLayoutOneShotRelease || op.sampleLayout == kLayoutLoopedRelease);
    if (!crossfading && stereo && idx[0] == idx[1] && read[0] == read[1]) {
      readKernelPair(q, data[0], data[1], idx[0], read[0], slot.mainLength, out);
      continue;
    }
    for (int ch = 0; ch < channels; ++ch) {
      if (crossfading)
        out[ch] += readWithRelease(q, slot, data[ch], idx[ch], read[ch], op.positions[ch], g);
      else
        out[ch] += readKernel(q, data[ch], idx[ch], read[ch], slot.mainLength);
    }
  }
  if (!stereo) out[1] = out[0];
}

inline bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A stereo slot whose two channels are read at one position: the same
// increment, modulation and restart for both, and the same read position,
// release anchor and loop count so far. playSlot would then do the same
// for each channel and read them as a pair.
inline bool channelsShared(const Operation& op, const Frame& f, const Voicing& w) {
  const bool start = w.now == w.triggerTime && w.restartFlag;
  return sameBits(f.increment[0], f.increment[1]) && sameBits(f.modulation[0], f.modulation[1]) &&
         (start || std::fabs(f.gain[0]) < w.silence) == (start || std::fabs(f.gain[1]) < w.silence) &&
         sameBits(op.readPositions[0], op.readPositions[1]) && op.positions[0] == op.positions[1] &&
         op.loopCounters[0] == op.loopCounters[1];
}

// playSlot for two channels in the state channelsShared describes, one
// channel's bookkeeping serving both. Not for a released voice whose layout
// has a release section (the crossfade into it reads the channels apart);
// other layouts never change into those.
void playSlotShared(OperationContext& c, Operation& op, const SampleSlot& slot, int ready, const Frame& f,
                    const Voicing& w, float* out) {
  Plugin& p = *c.plugin;
  const QualityState& q = p.quality;
  const float sr = c.sampleRate;
  const float increment = f.increment[0];
  double position = op.readPositions[0];
  if ((w.now == w.triggerTime && w.restartFlag) || std::fabs(f.gain[0]) < w.silence) position = -increment;

  const bool released = w.now >= w.releaseTime;
  int32_t anchor = op.positions[0];
  if (w.now == w.releaseTime) anchor = anchorFrame(frameIndex(position + increment + f.modulation[0] * sr));

  const double modulation = static_cast<double>(f.modulation[0]) * sr;
  const float* right = ready >= 2 ? slot.right : slot.left;
  out[0] = out[1] = 0.0f;
  const int subSteps = q.subSteps > 0 ? q.subSteps : 1;
  for (int step = 0; step < subSteps; ++step) {
    position += increment;
    double read = position + modulation;
    if (read < 1000.0) p.render.keepAlive = 1;
    int64_t idx = frameIndex(read);
    const int layout = op.sampleLayout;
    if (layout >= kLayoutLooped && slot.loopLength > 0) {
      if (!op.runFlag && idx >= slot.loopStart) op.runFlag = 1;
      if (idx >= slot.loopEnd) {
        read -= slot.loopLength;
        idx -= slot.loopLength;
        position -= slot.loopLength;
        anchor = anchorFrame(int64_t{anchor} - slot.loopLength);
        if (slot.loopCount > 0 && op.loopCounters[0] < INT32_MAX) ++op.loopCounters[0];
      } else if (op.runFlag && idx < slot.loopStart) {
        // Backward through the loop.
        read += slot.loopLength;
        idx += slot.loopLength;
        position += slot.loopLength;
        anchor = anchorFrame(int64_t{anchor} + slot.loopLength);
        if (slot.loopCount > 0 && op.loopCounters[0] > INT32_MIN) --op.loopCounters[0];
      }
      op.loopCounters[1] = op.loopCounters[0];
      if (slot.loopCount > 0 && op.loopCounters[0] >= slot.loopCount)
        op.sampleLayout = layout == kLayoutLoopedRelease ? 1 : 0;
    }
    // Release events.
    if (op.sampleLayout == kLayoutOneShotRelease && !released && idx > slot.releaseIndex)
      op.sampleLayout = kLayoutOneShot;
    if (op.sampleLayout == kLayoutLooped && released && slot.loopCount > 0) op.sampleLayout = kLayoutOneShot;
    if (subSteps == 1) {
      // The reading computed one sample ahead, when it was computed for this
      // very sample and position (the same operations on the same values
      // give the same sums; slot data and kernels change only between
      // blocks). Then the next one, for the position one more increment on:
      // it does not wait for this sample's result, so it runs beside the
      // rest of this sample's work.
      if (op.aheadNow == w.now && op.aheadBlock == c.blockStart && sameBits(op.aheadRead, read) &&
          op.aheadFrame == idx && op.aheadData == slot.left && op.aheadTable == q.sincTable) {
        out[0] += op.aheadSums[0];
        out[1] += op.aheadSums[1];
      } else {
        readKernelPair(q, slot.left, right, idx, read, slot.mainLength, out);
      }
      const double nextRead = (position + increment) + modulation;
      const int64_t nextIdx = frameIndex(nextRead);
      float sums[2] = {0.0f, 0.0f};
      readKernelPair(q, slot.left, right, nextIdx, nextRead, slot.mainLength, sums);
      op.aheadNow = w.now + 1;
      op.aheadBlock = c.blockStart;
      op.aheadRead = nextRead;
      op.aheadFrame = nextIdx;
      op.aheadData = slot.left;
      op.aheadTable = q.sincTable;
      op.aheadSums[0] = sums[0];
      op.aheadSums[1] = sums[1];
    } else {
      readKernelPair(q, slot.left, right, idx, read, slot.mainLength, out);
    }
  }
  op.readPositions[0] = op.readPositions[1] = position;
  op.positions[0] = op.positions[1] = anchor;
}

// The run-time loop player (sources 3 and 4).
void playRuntimeLoop(OperationContext& c, Operation& op, const SampleSlot& slot, int ready, int source,
                     const float* aL, const float* aR, const Frame& f, const Voicing& w, float* out) {
  Plugin& p = *c.plugin;
  const QualityState& q = p.quality;
  const float sr = c.sampleRate;
  const int K = q.zeroCrossings;
  const float* data[2] = {slot.left, ready >= 2 ? slot.right : slot.left};
  const bool stereoData = ready >= 2;
  const bool released = w.now >= w.releaseTime;

  int64_t s[2], e[2], ls[2], le[2], m[2];
  for (int ch = 0; ch < 2; ++ch) {
    const float* a = ch == 0 ? aL : aR;
    if (source == kSourceRegionLoop) {
      s[ch] = std::max<int64_t>(static_cast<int64_t>(truncToInt(a[1])), 0);
      e[ch] = std::min<int64_t>(static_cast<int64_t>(truncToInt(a[2])), slot.mainLength);
      ls[ch] = static_cast<int64_t>(truncToInt(a[3])) - s[ch];
      le[ch] = static_cast<int64_t>(truncToInt(a[4])) - s[ch];
      m[ch] = static_cast<int64_t>(truncToInt(a[5]));
    } else {
      s[ch] = 0;
      e[ch] = slot.mainLength;
      ls[ch] = static_cast<int64_t>(truncToInt(a[1]));
      le[ch] = static_cast<int64_t>(truncToInt(a[2]));
      m[ch] = static_cast<int64_t>(truncToInt(a[3]));
    }
    if (m[ch] < 0) m[ch] = 1;  // a negative loop mode plays without a loop
    if (e[ch] > slot.length) e[ch] = slot.length;
  }

  for (int ch = 0; ch < 2; ++ch)
    if ((w.now == w.triggerTime && w.restartFlag) || std::fabs(f.gain[ch]) < w.silence) {
      op.readPositions[ch] = -f.increment[ch];
      op.held[ch] = 0.0f;
    }

  out[0] = out[1] = 0.0f;
  const int subSteps = q.subSteps > 0 ? q.subSteps : 1;
  for (int step = 0; step < subSteps; ++step) {
    double pos[2];
    for (int ch = 0; ch < 2; ++ch) {
      op.readPositions[ch] += f.increment[ch];
      pos[ch] = op.readPositions[ch] + static_cast<double>(f.modulation[ch]) * sr;
      if (pos[ch] < 1000.0) p.render.keepAlive = 1;
    }
    if (!op.runFlag && pos[0] > static_cast<double>(ls[0] + K) && pos[1] > static_cast<double>(ls[1] + K))
      op.runFlag = 1;
    for (int ch = 0; ch < 2; ++ch) {
      const int64_t len = le[ch] - ls[ch];
      double pc = pos[ch];
      if (len > 0 && m[ch] != 1) {
        // Positions and loop counts in double: a far read position or a
        // large count times the loop length passes the integer range.
        const double loopsEnd =
            static_cast<double>(ls[ch]) + static_cast<double>(m[ch]) * static_cast<double>(len);
        if (!released && m[ch] > 1 && pc >= loopsEnd) {
          pc = pc - loopsEnd + static_cast<double>(le[ch]);
        } else if (released && m[ch] > 1) {
          if (op.held[ch] == 0.0f) {
            double n = pc > static_cast<double>(le[ch])
                           ? std::trunc((pc - static_cast<double>(ls[ch])) / static_cast<double>(len))
                           : 0.0;
            if (!(n <= static_cast<double>(m[ch]))) n = static_cast<double>(m[ch]);
            op.held[ch] = static_cast<float>(n + 1.0);
          }
          pc -= static_cast<double>(len) * (op.held[ch] - 1.0f);
        } else if (pc > static_cast<double>(le[ch])) {
          // Whole loops taken off: the position falls inside the loop.
          pc = static_cast<double>(ls[ch]) +
               wrapPosition(pc - static_cast<double>(ls[ch]), static_cast<double>(len));
        }
      }
      const int64_t ip = frameIndex(std::floor(pc));
      const float frac = static_cast<float>(pc - static_cast<double>(ip));
      const float* d = data[ch];
      const int64_t fi = s[ch] + ip;
      const bool blend = K >= 1 && op.runFlag && m[ch] != 1 && len > 0;
      const bool linearBlend = stereoData && ch == 1;
      float sum = 0.0f;
      if (K <= 0) {
        if (fi >= 0 && fi < e[ch]) sum = d[fi];
      } else {
        for (int j = -K; j <= K; ++j) {
          const int64_t fr = fi + j;
          if (fr < 0 || fr >= e[ch]) continue;
          float value = d[fr];
          if (blend && fr >= len) {
            const float dist =
                static_cast<float>(std::llabs(le[ch] - (fr - s[ch]))) / crossfadeSpan(slot.loopCrossfade);
            if (dist < 1.0f) {
              const float earlier = d[fr - len];
              value = linearBlend ? (1.0f - dist) * earlier + dist * value
                                  : std::sqrt(1.0f - dist) * earlier + std::sqrt(dist) * value;
            }
          }
          sum +=
              value * q.sincTable[static_cast<int>(std::fabs(static_cast<float>(j) - frac) * q.kernelScale)];
        }
      }
      out[ch] += sum;
    }
  }
}

// ---- partials and waveforms ----

void playPartials(OperationContext& c, Operation& op, const SampleSlot* slot, int shape, const float* aL,
                  const float* aR, const Frame& f, const Voicing& w, bool stereo, bool phaseSync,
                  float* out) {
  const int source = op.oscMode[kModeSource];
  const bool shaped = slot == nullptr && (source == kSourceShape || source == kSourceMonoShape);
  const Plugin& p = *c.plugin;
  const QualityState& q = p.quality;
  const int channels = stereo ? 2 : 1;
  const int partials = slot ? (slot->partialCount < 1
                                   ? 1
                                   : (slot->partialCount > kMaxPartials ? kMaxPartials : slot->partialCount))
                            : 1;
  const int taps = q.firTaps > 0 ? q.firTaps : 1;
  const float tapStep = q.firStepWeight;
  const Voice& v = *c.voice;
  out[0] = out[1] = 0.0f;
  for (int ch = 0; ch < channels; ++ch) {
    const bool restart = (w.now == w.triggerTime && w.restartFlag) || std::fabs(f.gain[ch]) < w.silence;
    const bool startPhase = w.now == w.triggerTime || std::fabs(f.gain[ch]) < w.silence;
    float* accumulators = op.history[ch];
    float* starts = op.scratch + kStartPhases + 32 * ch;
    const float frequency = f.increment[ch] / op.phaseStep;
    float total = 0.0f;
    for (int k = 0; k < partials; ++k) {
      const float ratio = slot ? slot->partialRatio[k] : 1.0f;
      const float increment = f.increment[ch] * ratio;
      if (startPhase) {
        float phase0 = slot ? slot->partialPhase[k] * kTwoPiF : 0.0f;
        if (phaseSync && v.polyMode == 0 && ratio * frequency != 0.0f) {
          const double period = c.sampleRate / (ratio * frequency);
          // The phase the partial would have reached at the voice's start
          // had it run from this block's start (the start counted on the
          // running clock, whose value at the block start is kept).
          const double delta =
              static_cast<double>(c.autophaseTime) - static_cast<double>(c.runningSamplesAtBlockStart);
          const double rest = delta - std::trunc(delta / period) * period;
          phase0 += static_cast<float>(kTwoPi * rest / period);
        }
        starts[k] = phase0;
        if (restart) accumulators[k] = -increment;
      }
      const float amplitude = slot ? slot->partialAmplitude[k] : 1.0f;
      const int partialShape = slot ? slot->partialShape[k] : 0;
      float sum = 0.0f;
      for (int t = 0; t < taps; ++t) {
        accumulators[k] += increment * tapStep;
        const float phi = wrapPhase(f.modulation[ch] + accumulators[k] + starts[k], accumulators[k]);
        float value;
        if (slot)
          value = partialShapeValue(partialShape, phi);
        else if (shaped)
          value = lfoShapeValue(shape, phi, ch == 0 ? aL[1] : aR[1]);
        else
          value = std::sin(phi);
        sum += amplitude * value * q.decimationFir[t];
      }
      total += sum;
    }
    out[ch] = total;
  }
  if (!stereo) out[1] = out[0];
}

// The layer's PHASE modulation output for this sample (0 in the POST section).
float layerPhaseOffset(const OperationContext& c) { return c.isPost ? 0.0f : c.voice->phaseOffset; }

// How many arguments the operation's codes read, leading ones included.
int argumentsRead(const Operation& op) {
  const int source = op.oscMode[kModeSource];
  int n = kLeadingArguments[source];
  const int gainCode = op.oscMode[kModeGain];
  if (readsArgument(gainCode)) ++n;
  const int frequencyCode = op.oscMode[kModeFrequency];
  if (readsArgument(frequencyCode)) ++n;
  const int modulationCode = op.oscMode[kModeModulation];
  if (modulationCode >= 0 && modulationCode <= 7) n += kModulationArguments[modulationCode];
  const int envelopeCode = op.oscMode[kModeEnvelope];
  if (envelopeCode >= 0 && envelopeCode <= 3) n += kEnvelopeArguments[envelopeCode];
  const int filterCode = op.oscMode[kModeFilter];
  if (filterCode >= 1 && filterCode <= 4) n += (filterCode == 2 || filterCode == 4) ? 4 : 3;
  return n;
}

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

// kPlainSlot: the source is a stereo slot (code 2) and there is no
// modulation (code 0), which the run then need not test.
template <bool kAllArguments, bool kPlainSlot = false>
void oscgRun(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r);

void oscgKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  Plugin& p = *c.plugin;
  const int source = op.oscMode[kModeSource];
  if (source < 0 || source > 7) {
    r[0] = r[1] = 0.0f;
    return;
  }
  const float sr = c.sampleRate;

  // First run: fix the source, the step factor and the argument layout.
  if (op.initMarker < 0 && op.gatherFrom == 0) {
    op.initMarker = 1;
    const QualityState& q = p.quality;
    const int n = q.filterOversampling > 0 ? q.filterOversampling : 1;
    op.runValues[0] = (0.01f * static_cast<float>(n) + q.antiAliasCutoff) * sr / static_cast<float>(n);
    if (source != kSourceSine && source != kSourceMonoSine) op.gatherFrom = 1;
    keepValue(gainKey(op), gainFactor(op), 0.0f, decibelFactor(0.0f));
    keepValue(frequencyKey(op), frequencyFactor(op), 0.0f, centFactor(0.0f));
    op.phaseStep = static_cast<float>(kTwoPi / sr);
    if (op.fresh) {
      op.readPositions[0] = op.readPositions[1] = 0.0;
      op.positions[0] = op.positions[1] = 0;
      op.runFlag = 0;
      op.envStage = 0.0;
      op.envLevel = op.envReleaseLevel = 0.0f;
      op.envNextRetrigger = 0;
      op.bufferValues[0] = op.bufferValues[1] = 0.0f;
      op.held[0] = op.held[1] = 0.0f;
    }
    int32_t number = 0;
    if (source == kSourceSlot || source == kSourceLoop || source == kSourceRegionLoop ||
        source == kSourceMonoSlot) {
      number = truncToInt(aL[0]);
      if (number >= 200) number += c.voice->sampleOffset;
      if (number < 0 || number >= p.samples.count || p.samples.slots == nullptr) {
        number = -1;
      } else {
        const SampleSlot& slot = p.samples.slots[number];
        if (sampleSlotReady(slot) < 1) {
          number = -1;
        } else if (!slot.synthetic) {
          op.phaseStep = static_cast<float>(std::pow(2.0, (69.0 - slot.centreNote) / 12.0) * q.subStepWeight *
                                            slot.rate / (440.0 * sr));
          op.sampleLayout = slot.layout;
          op.loopCounters[0] = op.loopCounters[1] = 1;
        }
      }
    } else if (source == kSourceShape || source == kSourceMonoShape) {
      number = truncToInt(aL[0]);
      if (number > 5) number = -1;
    }
    op.position = number;
    // The reach of the cutoff coefficients kept (a legato continuation
    // keeps them; a new voice has them zeroed).
    for (int ch = 0; ch < 2; ++ch)
      op.bufferValues[2 + ch] = svfCutoffReach(op.scratch[kFilterCutoffCache + 2 * ch + 1]);
    // 1 + the number of arguments the codes read (0: not known yet).
    op.positions[3] = 1 + argumentsRead(op);
  }
  if (op.position < 0) {
    r[0] = r[1] = 0.0f;
    return;
  }
  // Every argument the codes read present: read without the count check.
  if (op.positions[3] > 0 && op.decodedArgumentCount >= op.positions[3] - 1) {
    if (source == kSourceSlot && op.oscMode[kModeModulation] == 0)
      oscgRun<true, true>(c, op, aL, aR, r);
    else
      oscgRun<true>(c, op, aL, aR, r);
  } else {
    oscgRun<false>(c, op, aL, aR, r);
  }
}

// OSCG's gain for gain code `code` and argument x, over the channel-0
// built-in values; `decibels(x)` gives the decibel factor (kept in the
// operation's record).
template <class Decibels>
inline float oscgGain(int code, float x, const float* builtins, Decibels decibels) {
  switch (code) {
    case 1:
      return builtins[kMccGain];
    case 2:
      return x * builtins[kMccGain];
    case 3:
      return x;
    case 4:
      return decibels(x) * builtins[kMccGain];
    case 5:
      return builtins[kMccGain0];
    case 6:
      return x * builtins[kMccGain0];
    case 7:
      return decibels(x) * builtins[kMccGain0];
    default:
      return 1.0f;
  }
}

// OSCG's step per sample for frequency code `code` and argument x; `cents(x)`
// gives the cent factor. A negative frequency is a number of bars per cycle.
template <class Cents>
inline float oscgStep(int code, float x, const float* builtins, float barsPerSecond, float phaseStep,
                      Cents cents) {
  float hz = builtins[kMccFreq];
  switch (code) {
    case 0:
      hz = 440.0f;
      break;
    case 2:
      hz = x * builtins[kMccFreq];
      break;
    case 3:
      hz = x;
      break;
    case 4:
      hz = builtins[kMccFreq] * cents(x);
      break;
    case 5:
      hz = builtins[kMccFreq0];
      break;
    case 6:
      hz = x * builtins[kMccFreq0];
      break;
    case 7:
      hz = builtins[kMccFreq0] * cents(x);
      break;
    default:
      break;
  }
  if (hz < 0.0f) hz = barsPerSecond / -hz;
  return hz * phaseStep;
}

// The per-sample part of OSCG.
template <bool kAllArguments, bool kPlainSlot>
void oscgRun(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  Plugin& p = *c.plugin;
  const int source = kPlainSlot ? kSourceSlot : op.oscMode[kModeSource];
  const int count = op.decodedArgumentCount;
  auto argumentOr = [count](const float* a, int index, int) {
    return kAllArguments ? a[index] : (index < count ? a[index] : 0.0f);
  };
  int next = kLeadingArguments[source];
  const float* a[2] = {aL, aR};
  const MccSpace& mcc = p.mcc;
  auto builtin = [&](int index) { return mcc.currentValue[0][index]; };

  // Gain. A value that reads no argument, or the same argument in both
  // channels, is computed once.
  Frame f{};
  const int gainCode = op.oscMode[kModeGain];
  const bool gainArgument = readsArgument(gainCode);
  auto gainOf = [&](float x) {
    return oscgGain(gainCode, x, mcc.currentValue[0],
                    [&](float y) { return keptValue(gainKey(op), gainFactor(op), y, decibelFactor); });
  };
  {
    const float x0 = gainArgument ? argumentOr(aL, next, count) : 0.0f;
    const float x1 = gainArgument ? argumentOr(aR, next, count) : 0.0f;
    f.gain[0] = gainOf(x0);
    f.gain[1] = sameBits(x0, x1) ? f.gain[0] : gainOf(x1);
  }
  if (gainArgument) ++next;

  // Frequency, likewise.
  const int frequencyCode = op.oscMode[kModeFrequency];
  const bool frequencyArgument = readsArgument(frequencyCode);
  auto incrementOf = [&](float x) {
    return oscgStep(frequencyCode, x, mcc.currentValue[0], c.barsPerSecond, op.phaseStep,
                    [&](float y) { return keptValue(frequencyKey(op), frequencyFactor(op), y, centFactor); });
  };
  {
    const float x0 = frequencyArgument ? argumentOr(aL, next, count) : 0.0f;
    const float x1 = frequencyArgument ? argumentOr(aR, next, count) : 0.0f;
    f.increment[0] = incrementOf(x0);
    f.increment[1] = sameBits(x0, x1) ? f.increment[0] : incrementOf(x1);
  }
  if (frequencyArgument) ++next;

  // Modulation.
  const int modulationCode = kPlainSlot ? 0 : op.oscMode[kModeModulation];
  const float base = op.oscMode[kModeLayerPhase] ? layerPhaseOffset(c) : 0.0f;
  const float modulatorStep = op.phaseStep * builtin(kMccFreq);
  for (int ch = 0; ch < 2; ++ch) {
    if (modulationCode < 1 || modulationCode > 7) {
      // No modulation: the layer's phase offset or 0 in both channels.
      f.modulation[0] = f.modulation[1] = base;
      break;
    }
    const float* x = a[ch] + next;
    auto arg = [&](int i) { return kAllArguments || next + i < count ? x[i] : 0.0f; };
    float m = base;
    auto advance = [&](float ratio) {
      op.extraValues[ch] = wrapPhase(op.extraValues[ch] + modulatorStep * ratio);
      return op.extraValues[ch];
    };
    switch (modulationCode) {
      case 1:
        m += arg(0);
        break;
      case 2:
        m += std::sin(advance(arg(0)));
        break;
      case 3:
        m += arg(0) * std::sin(advance(arg(1)));
        break;
      case 4:
        m += partialShapeValue(truncToInt(arg(1)), advance(arg(0)));
        break;
      case 5:
        m += arg(0) * partialShapeValue(truncToInt(arg(2)), advance(arg(1)));
        break;
      case 6:
        m += lfoShapeValue(truncToInt(arg(1)), advance(arg(0)), arg(2));
        break;
      case 7:
        m += arg(0) * lfoShapeValue(truncToInt(arg(2)), advance(arg(1)), arg(3));
        break;
      default:
        break;
    }
    f.modulation[ch] = m;
  }
  if (modulationCode >= 0 && modulationCode <= 7) next += kModulationArguments[modulationCode];

  // Envelope (voices only).
  const int envelopeCode = op.oscMode[kModeEnvelope];
  if (envelopeCode >= 0 && envelopeCode <= 3) {
    if (!c.isPost) {
      float values[7] = {};
      const float* times = aL + next;
      if (!kAllArguments) {
        for (int i = 0; i < kEnvelopeArguments[envelopeCode]; ++i)
          values[i] = argumentOr(aL, next + i, count);
        times = values;
      }
      const float level = runEnvelope(c, op, envelopeCode, times, p.render);
      f.gain[0] *= level;
      f.gain[1] *= level;
    }
    next += kEnvelopeArguments[envelopeCode];
  }

  // The source.
  Voicing w{c.now, c.triggerTime, c.releaseLimit, op.fresh != 0, p.engine.silenceThreshold};
  const bool stereo = source <= kSourceRegionLoop;
  float out[2] = {0.0f, 0.0f};
  const SampleSlot* slot = nullptr;
  if (source == kSourceSlot || source == kSourceLoop || source == kSourceRegionLoop ||
      source == kSourceMonoSlot) {
    slot = &p.samples.slots[op.position];
    const int ready = sampleSlotReady(*slot);
    if (ready < 1) {
      r[0] = r[1] = 0.0f;
      return;
    }
    if (slot->synthetic)
      playPartials(c, op, slot, 0, aL, aR, f, w, stereo, op.oscMode[kModePhaseSync] != 0, out);
    else if (source == kSourceSlot || source == kSourceMonoSlot)
      if (!stereo)
        playSlot<false>(c, op, *slot, ready, f, w, out);
      else if (channelsShared(op, f, w) &&
               !(w.now >= w.releaseTime &&
                 (op.sampleLayout == kLayoutOneShotRelease || op.sampleLayout == kLayoutLoopedRelease)))
        playSlotShared(c, op, *slot, ready, f, w, out);
      else
        playSlot<true>(c, op, *slot, ready, f, w, out);
    else
      playRuntimeLoop(c, op, *slot, ready, source, aL, aR, f, w, out);
  } else {
    playPartials(c, op, nullptr, op.position, aL, aR, f, w, stereo, op.oscMode[kModePhaseSync] != 0, out);
  }
  if (!stereo) f.gain[1] = f.gain[0];

  gainAndFilter<kAllArguments>(p, op, a, next, count, stereo, f.gain, out);
  r[0] = out[0];
  r[1] = stereo ? out[1] : out[0];
}

// ---- a stretch of samples in one call ----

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
// The stretch's readings (every one with a phase row of the default kernel's
// 15 taps; `readings` of them, one more than the samples) and its one-stage
// filter pair in one pass: the filter of each group of four samples runs
// between the tap groups of the next four readings, so that the filter's
// chain of dependent operations overlaps the independent sums. The same
// operations in the same order for each value as stretchReadings followed
// by stateVariableFilterPairRun. With kOneGain, every sample's gain is
// the first one's, kept in a register.
template <int kType, bool kOneGain>
void stretchReadAndFilter(const float* left, const float* right, const int64_t* at, const float* const* w,
                          int readings, int count, float (*sums)[2], const SvfPairRun& run, float* memoryLeft,
                          float* memoryRight, const float* inputGain, const float* scale,
                          const float* outputGain, float* outLeft, float* outRight) {
  __m128 b;
  __m128 l;
  svfPairLoadMemories(memoryLeft, memoryRight, b, l);
  const __m128 scales = _mm_setr_ps(scale[0], scale[1], 0.0f, 0.0f);
  const __m128 oneGain =
      _mm_set1_ps(kOneGain ? (inputGain ? inputGain[0] : (outputGain ? outputGain[0] : 0.0f)) : 0.0f);
  auto gainAt = [&](const float* gain, int s) { return kOneGain ? oneGain : _mm_set1_ps(gain[s]); };
  auto filterAt = [&](int s) {
    __m128 x = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(sums[s]));
    if (inputGain) x = _mm_mul_ps(x, gainAt(inputGain, s));
    __m128 v = _mm_mul_ps(svfPairOneStage<kType>(x, run, b, l), scales);
    if (outputGain) v = _mm_mul_ps(v, gainAt(outputGain, s));
    outLeft[s] = _mm_cvtss_f32(v);
    outRight[s] = _mm_cvtss_f32(_mm_shuffle_ps(v, v, 1));
  };
  auto readFour = [&](int r, auto filterBefore) {
    __m128 accLeft = _mm_setzero_ps();
    __m128 accRight = _mm_setzero_ps();
    kernelDotFourGroup<0, 0>(left, right, at + r, w + r, accLeft, accRight);
    if constexpr (decltype(filterBefore)::value) filterAt(r - 4);
    kernelDotFourGroup<4, 0>(left, right, at + r, w + r, accLeft, accRight);
    if constexpr (decltype(filterBefore)::value) filterAt(r - 3);
    kernelDotFourGroup<8, 0>(left, right, at + r, w + r, accLeft, accRight);
    if constexpr (decltype(filterBefore)::value) filterAt(r - 2);
    kernelDotFourGroup<11, 1>(left, right, at + r, w + r, accLeft, accRight);
    if constexpr (decltype(filterBefore)::value) filterAt(r - 1);
    _mm_storeu_ps(sums[r], _mm_unpacklo_ps(accLeft, accRight));
    _mm_storeu_ps(sums[r] + 4, _mm_unpackhi_ps(accLeft, accRight));
  };
  // Each group of four readings after the first filters the four samples
  // of the group before (readings is count + 1, so those samples exist).
  int r = 0;
  if (readings >= 4) {
    readFour(0, std::false_type{});
    for (r = 4; r + 4 <= readings; r += 4) readFour(r, std::true_type{});
  }
  const int done = r >= 4 ? r - 4 : 0;
  for (int k = r; k < readings; ++k) kernelDotPairOrderedSse(left + at[k], right + at[k], w[k], 15, sums[k]);
  for (int s = done; s < count; ++s) filterAt(s);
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

}  // namespace

bool oscgStretch(OperationContext& c, Operation& op, const float* aL, const float* aR, int64_t firstNow,
                 int firstIndex, int count, float* outLeft, float* outRight) {
  // ---- the entry test: nothing is written before it passes ----
  if (count < 1 || count > kOscgStretchLongest) return false;
  if (op.oscMode[kModeSource] != kSourceSlot) return false;
  if ((op.initMarker < 0 && op.gatherFrom == 0) || op.position < 0) return false;
  if (!(op.positions[3] > 0 && op.decodedArgumentCount >= op.positions[3] - 1)) return false;
  Plugin& p = *c.plugin;
  const QualityState& q = p.quality;
  if ((q.subSteps > 0 ? q.subSteps : 1) != 1) return false;
  const SampleSlot& slot = p.samples.slots[op.position];
  const int ready = sampleSlotReady(slot);
  if (ready < 1 || slot.synthetic) return false;
  // Both channels read at one position over the whole stretch: the same
  // gain, frequency and modulation in both, and the same reading state.
  int next = kLeadingArguments[kSourceSlot];
  const int gainCode = op.oscMode[kModeGain];
  const bool gainArgument = readsArgument(gainCode);
  const int gainAt = next;
  if (gainArgument && !equalFloatBits(aL[next++], aR[gainAt])) return false;
  const int frequencyCode = op.oscMode[kModeFrequency];
  const bool frequencyArgument = readsArgument(frequencyCode);
  const int frequencyAt = next;
  if (frequencyArgument && !equalFloatBits(aL[next++], aR[frequencyAt])) return false;
  const int modulationCode = op.oscMode[kModeModulation];
  if (modulationCode != 0 && modulationCode != 1) return false;
  const int modulationAt = next;
  if (modulationCode == 1 && !equalFloatBits(aL[next], aR[next])) return false;
  next += kModulationArguments[modulationCode];
  if (!(std::memcmp(&op.readPositions[0], &op.readPositions[1], sizeof(double)) == 0 &&
        op.positions[0] == op.positions[1] && op.loopCounters[0] == op.loopCounters[1]))
    return false;
  const int64_t lastNow = firstNow + count - 1;
  const int64_t releaseTime = c.releaseLimit;
  // A layout with a release section released within the stretch reads the
  // channels apart (the crossfade); the other layouts never become one.
  if ((op.sampleLayout == kLayoutOneShotRelease || op.sampleLayout == kLayoutLoopedRelease) &&
      lastNow >= releaseTime)
    return false;

  // ---- the frame: the same values at every sample ----
  const int64_t savedNow = c.now;
  const int savedIndex = c.sampleIndex;
  const MccSpace& mcc = p.mcc;
  auto builtin = [&](int index) { return mcc.currentValue[0][index]; };
  // The step per sample; `keep` keeps the cents factor as the per-sample
  // run does, else it is only looked at.
  auto incrementOf = [&](bool keep) {
    const float x = frequencyArgument ? aL[frequencyAt] : 0.0f;
    return oscgStep(frequencyCode, x, mcc.currentValue[0], c.barsPerSecond, op.phaseStep, [&](float y) {
      return keep ? keptValue(frequencyKey(op), frequencyFactor(op), y, centFactor)
                  : peekKeptValue(frequencyKey(op), frequencyFactor(op), y, centFactor);
    });
  };
  float modulationValue = op.oscMode[kModeLayerPhase] ? layerPhaseOffset(c) : 0.0f;
  if (modulationCode == 1) modulationValue += aL[modulationAt];
  // A NaN step or modulation meets the NaN a restart or a runaway position
  // leaves: which of two NaNs a sum keeps is the compiler's choice, so such
  // a voice runs per sample, as it always has.
  if (std::isnan(incrementOf(false)) || std::isnan(modulationValue)) return false;
  const float gain = oscgGain(gainCode, gainArgument ? aL[gainAt] : 0.0f, mcc.currentValue[0], [&](float y) {
    return keptValue(gainKey(op), gainFactor(op), y, decibelFactor);
  });
  const float increment = incrementOf(true);

  // ---- the gains of each sample (the envelope does not depend on the source) ----
  // Whether a gain falls below the silence threshold (a read restart).
  const float silence = p.engine.silenceThreshold;
  bool anySilent = false;
  float gains[kOscgStretchLongest];
  // Whether every sample has the same gain.
  bool oneGain = false;
  const int envelopeCode = op.oscMode[kModeEnvelope];
  if (envelopeCode >= 0 && envelopeCode <= 3 && !c.isPost) {
    const float* times = aL + next;
    const bool heldThroughout = envelopeCode <= 1 && firstNow > c.triggerTime && lastNow <= releaseTime &&
                                !(c.voice->forcedRelease > 0.0f) && op.envStage >= 4.0 && op.envStage < 5.0;
    if (heldThroughout) {
      // The held sustain at every sample: the level glides toward the
      // sustain level until the glide leaves it as it was.
      const float sustain = envelopeCode == kEnvelopeLinear ? 1.0f : times[2];
      op.envStage = 4.0 + 0.0;
      int s = 0;
      for (; s < count; ++s) {
        float fixedPoint[2];
        std::memcpy(fixedPoint, &op.phase, sizeof fixedPoint);
        const float level = op.envLevel;
        if (equalFloatBits(sustain, fixedPoint[0]) && equalFloatBits(level, fixedPoint[1])) break;
        op.envLevel = static_cast<float>(0.999 * level + 0.001 * sustain);
        if (equalFloatBits(op.envLevel, level)) {
          fixedPoint[0] = sustain;
          fixedPoint[1] = level;
          std::memcpy(&op.phase, fixedPoint, sizeof fixedPoint);
        }
        gains[s] = gain * op.envLevel;
        anySilent |= std::fabs(gains[s]) < silence;
      }
      const float settled = gain * op.envLevel;
      if (s < count) anySilent |= std::fabs(settled) < silence;
      oneGain = s == 0;
#if defined(__SSE2__)
      for (; s + 4 <= count; s += 4) _mm_storeu_ps(gains + s, _mm_set1_ps(settled));
#endif
      for (; s < count; ++s) gains[s] = settled;
    } else {
      for (int s = 0; s < count; ++s) {
        c.now = firstNow + s;
        c.sampleIndex = firstIndex + s;
        gains[s] = gain * runEnvelope(c, op, envelopeCode, times, p.render);
        anySilent |= std::fabs(gains[s]) < silence;
      }
    }
    next += kEnvelopeArguments[envelopeCode];
  } else {
    for (int s = 0; s < count; ++s) gains[s] = gain;
    anySilent = std::fabs(gain) < silence;
    oneGain = true;
    if (envelopeCode >= 0 && envelopeCode <= 3) next += kEnvelopeArguments[envelopeCode];
  }

  // ---- the reading positions of each sample and one more (the reading
  // ahead the per-sample run leaves), each placed with its kernel weights
  // as it is known ----
  const float sr = c.sampleRate;
  const bool restartFlag = op.fresh != 0;
  const double modulation = static_cast<double>(modulationValue) * sr;
  const float* right = ready >= 2 ? slot.right : slot.left;
  const int K = q.zeroCrossings;
  const int64_t limit = slot.mainLength;
  const float* const phaseRows = q.phaseRows;
  const float kernelScale = q.kernelScale;
  const float rowCount = static_cast<float>(q.phaseRowCount);
  const float rowMargin = q.phaseRowMargin;
  const float rowLimit = q.phaseRowLimit;
  const int rowStride = q.phaseRowStride;
  // Readings with a phase row (their first tap and weights), and the others.
  int64_t firstTaps[kOscgStretchLongest + 1];
  const float* weights[kOscgStretchLongest + 1];
  int rowed[kOscgStretchLongest + 1];
  int rowedCount = 0;
  double slowReads[kOscgStretchLongest + 1];
  int64_t slowFrames[kOscgStretchLongest + 1];
  int slowAt[kOscgStretchLongest + 1];
  int slowCount = 0;
  // Frames i with all taps inside the data: 0 <= i - K < limit - 2 K.
  const bool rowsUsable = phaseRows != nullptr && limit - 2 * K > 0;
  const uint64_t tapSpan = rowsUsable ? static_cast<uint64_t>(limit - 2 * K) : 0;
  // The readings placed before the first one without a phase row are
  // readings 0, 1, ...: their numbers are kept from there on only.
  int rowedBeforeSlow = kOscgStretchLongest + 1;
  auto place = [&](int s, double read, int64_t i) {
    if (static_cast<uint64_t>(i - K) < tapSpan) {
      const float frac = static_cast<float>(read - static_cast<double>(i));
      const float x = frac * kernelScale;
      if (x >= 0.0f && x < rowCount) {
        const int b = static_cast<int>(x);
        const float r = x - static_cast<float>(b);
        if (r >= rowMargin && r <= rowLimit) {
          firstTaps[rowedCount] = i - K;
          weights[rowedCount] = phaseRows + b * rowStride;
          if (slowCount > 0) rowed[rowedCount] = s;
          ++rowedCount;
          return;
        }
      }
    }
    if (slowCount == 0) rowedBeforeSlow = rowedCount;
    slowReads[slowCount] = read;
    slowFrames[slowCount] = i;
    slowAt[slowCount++] = s;
  };

  double position = op.readPositions[0];
  int32_t anchor = op.positions[0];
  int runFlag = op.runFlag;
  int layout = op.sampleLayout;
  int32_t loopCounter = op.loopCounters[0];
  bool keepAlive = false;
  const bool looping = slot.loopLength > 0;
  const int64_t loopStart = slot.loopStart;
  const int64_t loopEnd = slot.loopEnd;
  const int64_t loopLength = slot.loopLength;
  const int32_t loopCount = slot.loopCount;
  // The steady walk: a looped layout whose loop runs without a count and has
  // been entered, so that neither the layout nor the in-loop flag can
  // change, and no event falls in the stretch. Reading s is entry s as long
  // as every reading before it has a phase row, so those are placed
  // straight there; from the first one without, on as place() does. With `bounded`, no
  // position of the stretch can reach the runaway range, so the frame
  // number is the plain truncation frameIndex() gives such positions.
  auto steadyWalk = [&](auto bounded) {
    constexpr bool kBounded = decltype(bounded)::value;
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
    double read = 0.0;
    int64_t idx = 0;
    const bool wholeRows = rowCount == kernelScale && kernelScale > 0.0f && rowMargin > 0.0f;
    int s = wholeRows ? steadyRowWalk<kBounded, true>(rows, increment, modulation, count, position, anchor,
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
  };
  // kEvents: a restart, a silent gain or the release sample may fall in the
  // stretch (else the release state is the same at every sample).
  auto walk = [&](auto events) {
    constexpr bool kEvents = decltype(events)::value;
    const bool releasedThroughout = firstNow >= releaseTime;
    for (int s = 0; s < count; ++s) {
      const int64_t now = firstNow + s;
      bool released = releasedThroughout;
      if constexpr (kEvents) {
        if ((now == c.triggerTime && restartFlag) || std::fabs(gains[s]) < silence) position = -increment;
        released = now >= releaseTime;
        if (now == releaseTime) anchor = anchorFrame(frameIndex(position + increment + modulationValue * sr));
      }
      position += increment;
      double read = position + modulation;
      if (read < 1000.0) keepAlive = true;
      int64_t idx = frameIndex(read);
      const int layoutNow = layout;
      if (layoutNow >= kLayoutLooped && looping) {
        if (!runFlag && idx >= loopStart) runFlag = 1;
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
      if (layout == kLayoutOneShotRelease && !released && idx > slot.releaseIndex) layout = kLayoutOneShot;
      if (layout == kLayoutLooped && released && loopCount > 0) layout = kLayoutOneShot;
      place(s, read, idx);
    }
  };
  if (anySilent || (restartFlag && c.triggerTime >= firstNow && c.triggerTime <= lastNow) ||
      (releaseTime >= firstNow && releaseTime <= lastNow))
    walk(std::true_type{});
  else if (layout >= kLayoutLooped && looping && loopCount <= 0 && runFlag) {
    // Each sample moves the position by the step and at most one loop
    // length: the reading positions stay within this reach of the first.
    const double reach =
        (std::fabs(static_cast<double>(increment)) + static_cast<double>(loopLength)) * count +
        std::fabs(modulation);
    if (std::fabs(position) + reach < 1e11)
      steadyWalk(std::true_type{});
    else
      steadyWalk(std::false_type{});
  } else {
    walk(std::false_type{});
  }
  const double aheadRead = (position + increment) + modulation;
  const int64_t aheadFrame = frameIndex(aheadRead);
  place(count, aheadRead, aheadFrame);
  if (keepAlive) p.render.keepAlive = 1;
  op.readPositions[0] = op.readPositions[1] = position;
  op.positions[0] = op.positions[1] = anchor;
  op.runFlag = static_cast<uint8_t>(runFlag);
  op.sampleLayout = static_cast<uint8_t>(layout);
  op.loopCounters[0] = op.loopCounters[1] = loopCounter;

  // ---- the filter stage's values over the stretch ----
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
  const float* const outputGains = filterCode >= 3 ? gains : nullptr;

  float sums[kOscgStretchLongest + 1][2];
  bool filtered = false;
#if defined(__SSE2__)
  if (pairFilter && rowedCount == count + 1 && 2 * K + 1 == 15) {
    // The benchmark's case: every reading with a phase row of the default
    // kernel, and a one-stage filter, both in one pass.
    const SvfPairRun run =
        svfPairRunStart(rates, static_cast<int8_t>(filterType), cutoff, resonance, cutoffCache, cutoffReach);
    if (run.stages == 1) {
      filtered = true;
      auto readAndFilter = [&](auto type) {
        constexpr int kType = decltype(type)::value;
        auto readAndFilterWith =
            oneGain ? stretchReadAndFilter<kType, true> : stretchReadAndFilter<kType, false>;
        readAndFilterWith(slot.left, right, firstTaps, weights, count + 1, count, sums, run, filterMemoryLeft,
                          filterMemoryRight, inputGains, amount, outputGains, outLeft, outRight);
      };
      withSvfOutputType(filterType, readAndFilter);
    }
  }
#endif
  if (!filtered) {
    // ---- the readings: those with a phase row side by side, the others
    // one at a time ----
    for (int k = 0; k < slowCount; ++k) {
      float* const to = sums[slowAt[k]];
      to[0] = to[1] = 0.0f;
      readKernelPairSlow(q, slot.left, right, slowFrames[k], slowReads[k], limit, to);
    }
    if (rowedCount == count + 1) {
      stretchReadings(slot.left, right, firstTaps, weights, rowedCount, 2 * K + 1, sums);
    } else {
      float rowSums[kOscgStretchLongest + 1][2];
      stretchReadings(slot.left, right, firstTaps, weights, rowedCount, 2 * K + 1, rowSums);
      for (int k = 0; k < rowedCount; ++k) {
        float* const to = sums[k < rowedBeforeSlow ? k : rowed[k]];
        to[0] = 0.0f;
        to[1] = 0.0f;
        to[0] += rowSums[k][0];
        to[1] += rowSums[k][1];
      }
    }
    // ---- gain and filter ----
    if (pairFilter) {
      // Both channels' state-variable filters, their coefficients made once.
      stateVariableFilterPairRun(rates, static_cast<int8_t>(filterType), sums, inputGains, count, cutoff,
                                 resonance, filterMemoryLeft, filterMemoryRight, cutoffCache, cutoffReach,
                                 amount, outputGains, outLeft, outRight);
    } else {
      const int argumentCount = op.decodedArgumentCount;
      for (int s = 0; s < count; ++s) {
        float out[2];
        out[0] = 0.0f;
        out[1] = 0.0f;
        out[0] += sums[s][0];
        out[1] += sums[s][1];
        const float g[2] = {gains[s], gains[s]};
        gainAndFilter<true>(p, op, a, next, argumentCount, true, g, out);
        outLeft[s] = out[0];
        outRight[s] = out[1];
      }
    }
  }
  op.aheadNow = lastNow + 1;
  op.aheadBlock = c.blockStart;
  op.aheadRead = aheadRead;
  op.aheadFrame = aheadFrame;
  op.aheadData = slot.left;
  op.aheadTable = q.sincTable;
  op.aheadSums[0] = 0.0f;
  op.aheadSums[1] = 0.0f;
  op.aheadSums[0] += sums[count][0];
  op.aheadSums[1] += sums[count][1];
  c.now = savedNow;
  c.sampleIndex = savedIndex;
  return true;
}

float partialShapeValue(int shape, float phase) {
  const float x = phase / kPiF;
  switch (shape) {
    case 0:
      return std::sin(phase);
    case 1:
      return phase >= 0.0f ? 1.0f : -1.0f;
    case 2:
      return x;
    case 3:
      if (phase > kPiF / 2.0f) return 2.0f * (kPiF - phase) / kPiF;
      if (phase < -kPiF / 2.0f) return 2.0f * (-kPiF - phase) / kPiF;
      return 2.0f * phase / kPiF;
    case 4:
      return static_cast<float>(noiseBits() * (1.0 / 536870912.0) - 1.0);
    case 5:
      return powerSine(phase, 0.3f);
    case 6:
      return powerSine(phase, 0.1f);
    case 7:
      return powerSine(phase, 0.03f);
    case 8:
      return powerSine(phase, 0.01f);
    case 9:
      return oddPower(x, 9);
    case 10:
      return oddPower(x, 19);
    case 11:
      return oddPower(x, 39);
    case 12:
      return oddPower(x, 59);
    case 99:
      return static_cast<float>(noiseBits() * (1.0 / 1073741824.0));
    default:
      return 0.0f;
  }
}

void registerSampleOscillatorKernels(OperationKernel* table) { table[kOpOscg] = oscgKernel; }

}  // namespace velostrin
