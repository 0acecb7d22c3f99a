// The parts of the sample and partial oscillator (OSCG) that its steps
// share: the codes of the mode string, where the operation keeps its state,
// the kept gain and frequency factors, the envelope's held sustain, the
// kernel readings of recorded data, and the gain and step per code. The
// steps live in files of their own: ops_sample_osc.cpp (the first run and
// the entry points), ops_sample_kernel.cpp (one sample),
// ops_sample_stretch.cpp (a stretch of samples in one call, with its gains,
// walks, filter stage and wave in oscg_stretch_gains.cpp,
// oscg_stretch_walk.cpp, oscg_stretch_filter.cpp and oscg_wave_stretch.cpp),
// ops_sample_envelope.cpp (the built-in envelope) and ops_sample_filter.cpp
// (the filter stage).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/float_conv.h"
#include "core/plugin.h"
#include "engine/exp2_float.h"
#include "engine/kernel_dot.h"
#include "engine/operation_context.h"
#include "engine/phase_wrap.h"
#include "language/operation.h"
#include "midi/voice.h"

namespace velostrin::sample_osc {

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

// The LFO shapes' noise (sources 1 and 6).
constexpr int kNoiseShape = 5;

// Envelope codes.
constexpr int kEnvelopeNone = -1;
constexpr int kEnvelopeLinear = 0;  // "L": attack and release
constexpr int kEnvelopeFull = 2;    // "F": retrigger, delay, attack, hold, decay, sustain, release
constexpr int kEnvelopeTwoDecays = 3;

// Retrigger modes of the envelope "F" with a meaning of their own (above
// 1000 the envelope retriggers in time with the tempo).
constexpr int kRetriggerFreeRunning = 2;  // the stages run whatever the note does
constexpr int kRetriggerPedalHolds = 3;   // a pedal holds the envelope as the key does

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

// The gain and frequency factors of the codes that take decibels and cents.
// The cents factor is 2^(x / 1200) through exp2Float, which gives the bits
// the GNU C library's exp2f and powf(2, x / 1200) give (that library
// computes powf of base 2 as its exp2f: the same float for every float
// argument), the renders' bits, on every platform; inline, at a fraction of
// the library call's cost, as a moving pitch takes it at every sample.
inline float decibelFactor(float x) { return std::pow(10.0f, x / 20.0f); }
inline float centFactor(float x) { return exp2Float(x / 1200.0f); }

// centFactor of every element: out[s] = centFactor(x[s]) for s < count, in
// the same bits, eight or four at a time where the instruction set allows
// (two groups of four side by side keep more of the processor busy).
inline void centFactorRow(const float* x, float* out, int count) {
  int s = 0;
#if defined(__SSE2__)
  const __m128 cents = _mm_set1_ps(1200.0f);
  for (; s + 8 <= count; s += 8) {
    const __m128 first = _mm_div_ps(_mm_loadu_ps(x + s), cents);
    const __m128 second = _mm_div_ps(_mm_loadu_ps(x + s + 4), cents);
    if (exp2_float_detail::exp2LanesInRange(first) && exp2_float_detail::exp2LanesInRange(second)) {
      _mm_storeu_ps(out + s, exp2_float_detail::exp2InRange4(first));
      _mm_storeu_ps(out + s + 4, exp2_float_detail::exp2InRange4(second));
    } else {
      _mm_storeu_ps(out + s, exp2Float4(first));
      _mm_storeu_ps(out + s + 4, exp2Float4(second));
    }
  }
  for (; s + 4 <= count; s += 4) _mm_storeu_ps(out + s, exp2Float4(_mm_div_ps(_mm_loadu_ps(x + s), cents)));
#endif
  for (; s < count; ++s) out[s] = centFactor(x[s]);
}

// Where the operation keeps them with their arguments (see the state list).
inline void* gainKey(Operation& op) { return &op.startTime; }
inline void* gainFactor(Operation& op) { return reinterpret_cast<char*>(&op.startTime) + sizeof(float); }
inline void* frequencyKey(Operation& op) { return &op.runValues[1]; }
inline void* frequencyFactor(Operation& op) { return &op.positions[2]; }

// Whether two values have the same bits (NaNs with other payloads and the
// two zeros differ): the test of the values the operation's caches keep.
inline bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- partials and waveforms ----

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

// ---- envelope ----

// One step of the held sustain's glide of the level toward `sustain`.
// A level the glide has left as it was stays so while the sustain level is
// the same: the step is not computed again, and false tells so.
inline bool sustainGlideStep(Operation& op, float sustain) {
  float fixedPoint[2];
  std::memcpy(fixedPoint, &op.phase, sizeof fixedPoint);
  const float level = op.envLevel;
  if (sameBits(sustain, fixedPoint[0]) && sameBits(level, fixedPoint[1])) return false;
  op.envLevel = static_cast<float>(0.999 * level + 0.001 * sustain);
  if (sameBits(op.envLevel, level)) {
    fixedPoint[0] = sustain;
    fixedPoint[1] = level;
    std::memcpy(&op.phase, fixedPoint, sizeof fixedPoint);
  }
  return true;
}

// The envelope's level for this sample (voices only); advances its state.
// The walk through the stages, for every case but the held sustain.
__attribute__((noinline)) float runEnvelopeStages(OperationContext& c, Operation& op, int code,
                                                  const float* a, RenderScratch& rs);

// Whether envelope code `code` with arguments `a` holds its sustain by the
// glide alone, and the level it glides toward: codes 0 and 1, and code 2
// unless its retrigger mode runs free (2: the stages run whatever the note
// does) or retriggers (above 1000).
inline bool heldSustainLevel(int code, const float* a, float* sustain) {
  switch (code) {
    case kEnvelopeLinear:
      *sustain = 1.0f;
      return true;
    case 1:
      *sustain = a[2];
      return true;
    case kEnvelopeFull: {
      const int retrigger = truncToInt(a[0]);
      *sustain = a[5];
      return retrigger != 2 && retrigger <= 1000;
    }
    default:
      return false;
  }
}

inline float runEnvelope(OperationContext& c, Operation& op, int code, const float* a, RenderScratch& rs) {
  // Holding its sustain (the note held, after its trigger sample, the stage
  // between sustain and release): the level glides toward the sustain level
  // and the stage is set back to the sustain stage, as the full walk through
  // the stages does; it keeps no voice alive there.
  float sustain = 0.0f;
  if (c.now > c.triggerTime && c.now <= c.releaseLimit && !(c.voice->forcedRelease > 0.0f) &&
      op.envStage >= 4.0 && op.envStage < 5.0 && heldSustainLevel(code, a, &sustain)) {
    op.envStage = 4.0 + 0.0;
    sustainGlideStep(op, sustain);
    return op.envLevel;
  }
  return runEnvelopeStages(c, op, code, a, rs);
}

// The envelope's levels of `count` samples from firstNow on (voices only):
// what runEnvelope called at each sample returns, the operation's state and
// the keep-alive flag left as those calls leave them. What holds for the
// whole stretch is decided once and each stage runs in a loop of its own;
// the trigger sample, the samples before it and a retrigger take
// runEnvelope itself, with the context's now and sample index set to the
// sample (the caller puts them back).
void runEnvelopeSpan(OperationContext& c, Operation& op, int code, const float* a, RenderScratch& rs,
                     int64_t firstNow, int firstIndex, int count, float* levels);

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
                                                  float* out);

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

// The layer's PHASE modulation output for this sample (0 in the POST section).
inline float layerPhaseOffset(const OperationContext& c) { return c.isPost ? 0.0f : c.voice->phaseOffset; }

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

// One sample of OSCG after its first run (the operation's source usable).
void runOscgSample(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r);

}  // namespace velostrin::sample_osc
