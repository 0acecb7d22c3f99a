#include "engine/ops_other_osc.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "core/float_conv.h"
#include "core/log.h"
#include "core/math_constants.h"
#include "core/plugin.h"
#include "engine/decimated_partial.h"
#include "engine/filter_stretch.h"
#include "engine/filters.h"
#include "engine/interpolation_kernel.h"
#include "engine/operation_context.h"
#include "engine/phase_wrap.h"
#include "engine/work_bound.h"
#include "engine/written_ring.h"
#include "language/opcodes.h"
#include "language/operation.h"
#include "midi/voice.h"
#include "samples/sample_slot.h"

namespace velostrin {

namespace {

// A position further out than this is no frame of any slot.
constexpr double kFarPosition = 1e15;

// Patch terms (one squared difference of both channels) a smoother computes
// per sample.
constexpr int64_t kSmootherTermsPerSample = 2048;

// ---- slots ----

// The slot a reader fixed on its first run, or null when it cannot be read
// as recorded data (negative, beyond the table, not ready, synthetic).
const SampleSlot* recordedSlot(const Plugin& p, int32_t number, int& ready) {
  if (number < 0 || number >= p.samples.count || p.samples.slots == nullptr) return nullptr;
  const SampleSlot& slot = p.samples.slots[number];
  ready = sampleSlotReady(slot);
  if (ready < 1 || slot.synthetic || slot.left == nullptr) return nullptr;
  return &slot;
}

// Fixes the slot on the first run: the slot number is a0.L, and a0 is not
// gathered again.
void fixSlot(Operation& op, const float* aL) {
  if (op.gatherFrom == 0) {
    op.position = truncToInt(aL[0]);
    op.gatherFrom = 1;
  }
}

// Frames a reader may touch: the main part, never beyond the built buffer.
int64_t readableFrames(const SampleSlot& slot) {
  const int64_t main = slot.mainLength;
  const int64_t length = slot.length;
  return std::max<int64_t>(0, std::min(main, length));
}

// The value of `data` at position x through the interpolation kernel;
// frames outside [0, limit) contribute nothing.
float readAt(const QualityState& q, const float* data, double x, int64_t limit) {
  if (!(x > -kFarPosition && x < kFarPosition)) return 0.0f;
  const int64_t i = static_cast<int64_t>(x);  // toward zero
  const int K = q.sincTable ? q.zeroCrossings : 0;
  if (K <= 0) return (i >= 0 && i < limit) ? data[i] : 0.0f;
  const float frac = static_cast<float>(x - static_cast<double>(i));
  const float* table = q.sincTable;
  const float scale = q.kernelScale;
  float sum = 0.0f;
  for (int j = -K; j <= K; ++j) {
    const int64_t f = i + j;
    if (f < 0 || f >= limit) continue;
    sum += data[f] * table[static_cast<int>(std::fabs(static_cast<float>(j) - frac) * scale)];
  }
  return sum;
}

float subStepFactor(const QualityState& q) { return q.subSteps > 0 ? static_cast<float>(q.subSteps) : 1.0f; }

// What a slot reader reads from: its slot, each channel's data (a mono slot
// gives both channels its left data), the frames it may touch, the kernel
// and the sub-step gain.
struct SlotReading {
  const SampleSlot* slot;
  const float* data[2];
  int64_t limit;
  const QualityState* quality;
  float gain;
};

// The opening of every slot reader: fixes the slot on the first run and
// clears r; false (r stays silent) when the slot cannot be read.
bool openSlotReading(OperationContext& c, Operation& op, const float* aL, float* r, SlotReading& s) {
  fixSlot(op, aL);
  r[0] = r[1] = 0.0f;
  const Plugin& p = *c.plugin;
  int ready = 0;
  s.slot = recordedSlot(p, op.position, ready);
  if (!s.slot) return false;
  s.data[0] = s.slot->left;
  s.data[1] = ready >= 2 && s.slot->right ? s.slot->right : s.slot->left;
  s.limit = readableFrames(*s.slot);
  s.quality = &p.quality;
  s.gain = subStepFactor(p.quality);
  return true;
}

// ---- WAVETABLE, WAVETABLE01, WAVETABLES ----

template <int kOpcode>
void wavetableKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  SlotReading s;
  if (!openSlotReading(c, op, aL, r, s)) return;
  double scale = c.sampleRate;
  double offset = 0.0;
  if (kOpcode == kOpWavetable01) {
    scale = static_cast<double>(s.slot->mainLength);
  } else if (kOpcode == kOpWavetables) {
    scale = offset = static_cast<double>(s.slot->mainLength) / 2.0;
  }
  r[0] = s.gain * readAt(*s.quality, s.data[0], static_cast<double>(aL[1]) * scale + offset, s.limit);
  r[1] = s.gain * readAt(*s.quality, s.data[1], static_cast<double>(aR[1]) * scale + offset, s.limit);
}

// ---- GRAINSYNTH ----
// Run-time fields: position the slot; readPositions[ch] the grain clocks;
// positions[ch] the grain starts.

// Brings a clock back into the grain or period [0, length] the way the
// stepwise wrap does, in bounded time: the position is clock + shift(), and
// newStart() runs each time it wraps. False (and nothing read) for a length
// of 0 or below, or a non-finite length or clock.
template <typename Shift, typename NewStart>
bool wrapClock(double& clock, double length, Shift shift, NewStart newStart) {
  if (!(length > 0.0) || !std::isfinite(length) || !std::isfinite(clock)) return false;
  // The common case: at most a step or two.
  for (int pass = 0; pass < 4; ++pass) {
    const double p = clock + shift();
    if (p > length) {
      clock -= length;
    } else if (p < 0.0) {
      clock += length;
    } else {
      return true;
    }
    newStart();
  }
  const double p = clock + shift();
  if (p > length || p < 0.0) {
    const double wrapped = wrapPosition(p, length);
    clock += wrapped - p;
  }
  return std::isfinite(clock);
}

void grainsynthKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  SlotReading s;
  if (!openSlotReading(c, op, aL, r, s)) return;
  const float* a[2] = {aL, aR};
  const bool trigger = c.now == c.triggerTime && op.fresh;
  for (int ch = 0; ch < 2; ++ch) {
    const float* x = a[ch];
    int32_t& start = op.positions[ch];
    double& clock = op.readPositions[ch];
    if (trigger) {
      clock = -1.0;
      start = truncToInt(x[3]);
    }
    clock += 1.0;
    const double length = x[1];
    if (!wrapClock(
            clock, length, [] { return 0.0; }, [&] { start = truncToInt(x[3]); })) {
      // No usable grain length: silence, and a clock that stays finite.
      if (!std::isfinite(clock)) clock = 0.0;
      continue;
    }
    const double t = clock;
    const double fade = x[2];
    double w = 1.0;
    if (t < fade)
      w = std::sin(kPi / 2.0 * t / fade);
    else if (t > length - fade)
      w = std::sin(kPi / 2.0 * (length - t) / fade);
    r[ch] = static_cast<float>(w) * s.gain *
            readAt(*s.quality, s.data[ch], static_cast<double>(start) + t, s.limit);
  }
}

// ---- WAVESCAN ----
// Run-time fields: position the slot; readPositions[ch] the scan clocks;
// positions[ch] the starts.

void wavescanKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  SlotReading s;
  if (!openSlotReading(c, op, aL, r, s)) return;
  const float* a[2] = {aL, aR};
  const bool trigger = c.now == c.triggerTime && op.fresh;
  for (int ch = 0; ch < 2; ++ch) {
    const float* x = a[ch];
    int32_t& start = op.positions[ch];
    double& clock = op.readPositions[ch];
    const double period = x[1];
    const double increment = static_cast<double>(x[3]) * period / c.sampleRate;
    if (trigger) {
      clock = -increment;
      start = truncToInt(x[2]);
    }
    clock += increment;
    const double offset = x[4];
    if (!wrapClock(
            clock, period, [&] { return static_cast<double>(start) + offset; },
            [&] { start = truncToInt(x[2]); })) {
      if (!std::isfinite(clock)) clock = 0.0;
      continue;
    }
    const double position = static_cast<double>(start) + clock + offset;
    r[ch] = s.gain * readAt(*s.quality, s.data[ch], position, s.limit);
  }
}

// ---- SUPERSAW, SUPERSAW0, SUPERSAW1 ----
// Run-time fields: history[ch][k] the accumulators of saw k (s = k - N);
// scratch[32 ch + k] their start phases; scratch[64 + ch] the DC filters;
// scratch[66..68] the DC filter's kept factor (its exponent, the factor, 1
// once computed).
constexpr int kSawStartPhases = 0;
constexpr int kSawDcMemory = 64;
constexpr int kSawDcExponent = 66;
constexpr int kSawDcFactor = 67;
constexpr int kSawDcFactorValid = 68;

// The DC filter's one-pole factor e^(f * -2 pi / sr), recomputed only when
// its exponent changes (compared bit for bit): the same factor as computed
// afresh.
float supersawDcFactor(const FilterRates& rates, float f, float* scratch) {
  const float exponent = f * rates.negTwoPiOverSampleRate;
  if (scratch[kSawDcFactorValid] != 1.0f ||
      std::memcmp(&exponent, scratch + kSawDcExponent, sizeof exponent) != 0) {
    scratch[kSawDcExponent] = exponent;
    scratch[kSawDcFactor] = onePoleFactor(rates, f);
    scratch[kSawDcFactorValid] = 1.0f;
  }
  return scratch[kSawDcFactor];
}

}  // namespace

namespace supersaw {

// Wraps saw phase `phi` into [-pi, pi]; when it moves, the accumulator moves
// with it so that it stays small.
inline float supersawWrap(float& acc, float phi, float phase0, float start) {
  const float wrapped = wrapPhasePi(phi);
  if (wrapped != phi) {
    acc = wrapped - phase0 - start;
    if (!std::isfinite(acc)) acc = 0.0f;
  }
  return wrapped;
}

// Four saws run side by side in one register, each lane with the same
// single-precision operations in the same order as one saw alone.
void tapSums(int saws, int taps, const float* fir, float phase0, const float* step, const float* start,
             float* acc, float* sums) {
#if defined(__SSE2__)
  constexpr float kPiFloat = static_cast<float>(kPi);
  // A phase is within [-pi, pi] when its magnitude is at most pi (a NaN is
  // not).
  const __m128 magnitudeBits = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 highest = _mm_set1_ps(kWrapPi);
  const __m128 pi = _mm_set1_ps(kPiFloat);
  const __m128 base = _mm_set1_ps(phase0);
  // The taps' weights in every lane, made once for all the groups.
  __m128 weights[kMaxFirTaps];
  for (int t = 0; t < taps; ++t) weights[t] = _mm_set1_ps(fir[t]);
  for (int g = 0; g < saws; g += 4) {
    const int lanes = std::min(4, saws - g);
    const int usedLanes = (1 << lanes) - 1;
    __m128 a = _mm_loadu_ps(acc + g);
    const __m128 inc = _mm_loadu_ps(step + g);
    const __m128 st = _mm_loadu_ps(start + g);
    __m128 sum = _mm_setzero_ps();
    for (int t = 0; t < taps; ++t) {
      a = _mm_add_ps(a, inc);
      __m128 phi = _mm_add_ps(_mm_add_ps(base, a), st);
      const int outOfRange = _mm_movemask_ps(_mm_cmpnle_ps(_mm_and_ps(phi, magnitudeBits), highest));
      if (outOfRange & usedLanes) {
        alignas(16) float accLanes[4];
        alignas(16) float phiLanes[4];
        _mm_store_ps(accLanes, a);
        _mm_store_ps(phiLanes, phi);
        for (int l = 0; l < lanes; ++l)
          phiLanes[l] = supersawWrap(accLanes[l], phiLanes[l], phase0, start[g + l]);
        a = _mm_load_ps(accLanes);
        phi = _mm_load_ps(phiLanes);
      }
      sum = _mm_add_ps(sum, _mm_mul_ps(_mm_div_ps(phi, pi), weights[t]));
    }
    alignas(16) float accLanes[4];
    alignas(16) float sumLanes[4];
    _mm_store_ps(accLanes, a);
    _mm_store_ps(sumLanes, sum);
    for (int l = 0; l < lanes; ++l) {
      acc[g + l] = accLanes[l];
      sums[g + l] = sumLanes[l];
    }
  }
#else
  tapSumsOneByOne(saws, taps, fir, phase0, step, start, acc, sums);
#endif
}

void tapSumsOneByOne(int saws, int taps, const float* fir, float phase0, const float* step,
                     const float* start, float* acc, float* sums) {
  for (int k = 0; k < saws; ++k) {
    float sum = 0.0f;
    for (int t = 0; t < taps; ++t) {
      acc[k] += step[k];
      const float wrapped = supersawWrap(acc[k], phase0 + acc[k] + start[k], phase0, start[k]);
      sum += wrapped / static_cast<float>(kPi) * fir[t];
    }
    sums[k] = sum;
  }
}

// tapSumsClosedForm's body, inlined into the stacks' per-sample work so that
// its constants are made once per call of the kernel or the stretch.
[[gnu::always_inline]] inline void closedFormSums(const InterpolationKernel& k, int saws, float phase0,
                                                  const float* step, const float* start, float* acc,
                                                  float* sums) {
#if defined(__SSE2__)
  // findSubSampleRun's tests and closed form in four lanes at once, with the
  // same single-precision operations; a lane that fails takes the tap loop.
  constexpr float kPiFloat = static_cast<float>(kPi);
  const __m128i signAndExponent = _mm_set1_epi32(static_cast<int>(0xff800000u));
  const __m128i mantissa = _mm_set1_epi32(0x007fffff);
  const __m128i exponentMask = _mm_set1_epi32(0xff);
  const __m128i lowestExponent = _mm_set1_epi32(23);
  const __m128i infiniteExponent = _mm_set1_epi32(0xff);
  const __m128i scaleExponent = _mm_set1_epi32(277);
  const __m128 magnitudeBits = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 widest = _mm_set1_ps(4194304.0f);          // 2^22
  const __m128 roundingShift = _mm_set1_ps(12582912.0f);  // 1.5 * 2^23
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 zero = _mm_setzero_ps();
  const __m128 taps = _mm_set1_ps(static_cast<float>(k.firTaps));
  const __m128 centreAt = _mm_set1_ps(k.decimationCentre);
  const __m128 weightSum = _mm_set1_ps(k.decimationSum);
  const __m128 pi = _mm_set1_ps(kPiFloat);
  const __m128 base = _mm_set1_ps(phase0);
  // All bits set in the first n lanes.
  alignas(16) static constexpr int32_t kLaneBits[5][4] = {
      {0, 0, 0, 0}, {-1, 0, 0, 0}, {-1, -1, 0, 0}, {-1, -1, -1, 0}, {-1, -1, -1, -1}};
  for (int g = 0; g < saws; g += 4) {
    const int lanes = std::min(4, saws - g);
    const __m128 a = _mm_loadu_ps(acc + g);
    const __m128 inc = _mm_loadu_ps(step + g);
    const __m128 st = _mm_loadu_ps(start + g);
    const __m128i bits = _mm_castps_si128(a);
    const __m128i binade = _mm_and_si128(bits, signAndExponent);
    const __m128i exponent = _mm_and_si128(_mm_srli_epi32(bits, 23), exponentMask);
    __m128 ok = _mm_castsi128_ps(_mm_and_si128(_mm_cmpgt_epi32(exponent, lowestExponent),
                                               _mm_cmplt_epi32(exponent, infiniteExponent)));
    // The step rounded to the binade's spacing (roundToSpacing).
    const __m128 spacing = _mm_castsi128_ps(_mm_slli_epi32(_mm_sub_epi32(exponent, lowestExponent), 23));
    const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_sub_epi32(scaleExponent, exponent), 23));
    const __m128 units = _mm_mul_ps(inc, scale);
    ok = _mm_and_ps(ok, _mm_cmplt_ps(_mm_and_ps(units, magnitudeBits), widest));
    const __m128 whole = _mm_sub_ps(_mm_add_ps(units, roundingShift), roundingShift);
    ok = _mm_and_ps(ok, _mm_cmplt_ps(_mm_and_ps(_mm_sub_ps(units, whole), magnitudeBits), half));
    const __m128 q = _mm_mul_ps(whole, spacing);
    // The d additions stay in the binade.
    const __m128 end = _mm_add_ps(a, _mm_mul_ps(q, taps));
    const __m128i endBits = _mm_castps_si128(end);
    ok = _mm_and_ps(ok, _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(endBits, signAndExponent), binade)));
    const __m128 binadeFloor =
        _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(endBits, mantissa), _mm_setzero_si128()));
    ok = _mm_andnot_ps(_mm_and_ps(binadeFloor, _mm_cmpneq_ps(q, zero)), ok);
    // No tap wraps.
    const __m128 first = _mm_add_ps(_mm_add_ps(base, _mm_add_ps(a, inc)), st);
    const __m128 last = _mm_add_ps(_mm_add_ps(base, end), st);
    ok = _mm_and_ps(ok, _mm_cmple_ps(_mm_and_ps(first, magnitudeBits), pi));
    ok = _mm_and_ps(ok, _mm_cmple_ps(_mm_and_ps(last, magnitudeBits), pi));
    const __m128 centre = _mm_add_ps(first, _mm_mul_ps(centreAt, q));
    const __m128 sum = _mm_mul_ps(weightSum, _mm_div_ps(centre, pi));
    // The closed lanes' accumulators go in at once (the lanes past the last
    // saw and those that take the tap loop keep theirs), all four sums (the
    // tap loop then writes its saws').
    const int laneMask = (1 << lanes) - 1;
    ok = _mm_and_ps(ok, _mm_load_ps(reinterpret_cast<const float*>(kLaneBits[lanes])));
    const int closed = _mm_movemask_ps(ok);
    _mm_storeu_ps(acc + g, _mm_or_ps(_mm_and_ps(ok, end), _mm_andnot_ps(ok, a)));
    _mm_storeu_ps(sums + g, sum);
    if (closed != laneMask)
      for (int l = 0; l < lanes; ++l)
        if (!(closed & (1 << l)))
          tapSumsOneByOne(1, k.firTaps, k.decimationFir, phase0, step + g + l, start + g + l, acc + g + l,
                          sums + g + l);
  }
#else
  tapSumsClosedFormOneByOne(k, saws, phase0, step, start, acc, sums);
#endif
}

void tapSumsClosedForm(const InterpolationKernel& k, int saws, float phase0, const float* step,
                       const float* start, float* acc, float* sums) {
  closedFormSums(k, saws, phase0, step, start, acc, sums);
}

void tapSumsClosedFormOneByOne(const InterpolationKernel& k, int saws, float phase0, const float* step,
                               const float* start, float* acc, float* sums) {
  constexpr float kPiFloat = static_cast<float>(kPi);
  for (int s = 0; s < saws; ++s) {
    RoundedSubStep rounded;
    SubSampleRun run;
    if (findSubSampleRun(k, acc[s], step[s], phase0, start[s], rounded, run)) {
      acc[s] = run.accumulator;
      sums[s] = k.decimationSum * (run.centre / kPiFloat);
    } else {
      tapSumsOneByOne(1, k.firTaps, k.decimationFir, phase0, step + s, start + s, acc + s, sums + s);
    }
  }
}

// Saw s's detune multiple (s from -kMaxSideSaws on), as a float: s itself
// with a negative detune, else s spread to 3 (s + 1) below -1 and 3 (s - 1)
// above 1. Padded with zeros so that four lanes can be read from any saw.
struct SawMultiples {
  float of[2][2 * kMaxSideSaws + 1 + 4];
  constexpr SawMultiples() : of{} {
    for (int s = -kMaxSideSaws; s <= kMaxSideSaws; ++s) {
      of[1][s + kMaxSideSaws] = static_cast<float>(s);
      of[0][s + kMaxSideSaws] = static_cast<float>(s < -1 ? 3 * (s + 1) : (s > 1 ? 3 * (s - 1) : s));
    }
  }
};
constexpr SawMultiples kSawMultiples;

void steps(int saws, const float* multiples, float detune, float f, float twoPiOverSampleRate, float tapStep,
           float* out) {
#if defined(__SSE2__)
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 detunes = _mm_set1_ps(detune);
  const __m128 frequency = _mm_set1_ps(f);
  const __m128 radians = _mm_set1_ps(twoPiOverSampleRate);
  const __m128 tapSteps = _mm_set1_ps(tapStep);
  for (int k = 0; k < saws; k += 4) {
    const __m128 ratio = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(multiples + k), detunes), one);
    const __m128 increment = _mm_mul_ps(_mm_mul_ps(ratio, frequency), radians);
    _mm_storeu_ps(out + k, _mm_mul_ps(increment, tapSteps));
  }
  for (int k = saws; k < ((saws + 3) & ~3); ++k) out[k] = 0.0f;
#else
  stepsOneByOne(saws, multiples, detune, f, twoPiOverSampleRate, tapStep, out);
#endif
}

void stepsOneByOne(int saws, const float* multiples, float detune, float f, float twoPiOverSampleRate,
                   float tapStep, float* out) {
  for (int k = 0; k < saws; ++k) {
    const float ratio = multiples[k] * detune + 1.0f;
    out[k] = ratio * f * twoPiOverSampleRate * tapStep;
  }
  for (int k = saws; k < ((saws + 3) & ~3); ++k) out[k] = 0.0f;
}

}  // namespace supersaw

namespace {

// Whether the first n floats of a and b are equal in every bit.
inline bool sameFloatBits(const float* a, const float* b, int n) {
  int k = 0;
#if defined(__SSE2__)
  for (; k + 4 <= n; k += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(x, y)) != 0xFFFF) return false;
  }
#endif
  for (; k < n; ++k) {
    uint32_t x;
    uint32_t y;
    std::memcpy(&x, a + k, sizeof x);
    std::memcpy(&y, b + k, sizeof y);
    if (x != y) return false;
  }
  return true;
}

// sameFloatBits one float at a time: for arrays just written one float at a
// time, which a wide load would wait for (the stores cannot be forwarded to
// it).
inline bool sameFloatBitsEach(const float* a, const float* b, int n) {
  bool same = true;
  for (int k = 0; k < n; ++k) same = same && std::bit_cast<uint32_t>(a[k]) == std::bit_cast<uint32_t>(b[k]);
  return same;
}

// Copies the first n floats of `from` to `to` (short runs: no library call).
inline void copyFloats(float* to, const float* from, int n) {
  int k = 0;
#if defined(__SSE2__)
  for (; k + 4 <= n; k += 4) _mm_storeu_ps(to + k, _mm_loadu_ps(from + k));
#endif
  for (; k < n; ++k) to[k] = from[k];
}

// What a saw stack's call keeps over its samples: the side saws, the DC
// filter, the taps and their step.
struct SupersawShape {
  int n;
  int saws;
  bool countNegative;
  bool dcFilter;
  int taps;
  float tapStep;
  FilterRates rates;
};

template <int kOpcode>
SupersawShape supersawShape(const OperationContext& c, const float* aL) {
  const QualityState& q = c.plugin->quality;
  int64_t count = 3;
  if (kOpcode == kOpSupersaw) count = saturateToInt(aL[4]);
  if (kOpcode == kOpSupersaw1) count = saturateToInt(aL[2]);
  SupersawShape shape;
  shape.countNegative = count < 0;
  shape.n = static_cast<int>(std::min<int64_t>(shape.countNegative ? -count : count, kMaxSideSaws));
  shape.saws = 2 * shape.n + 1;
  shape.dcFilter = kOpcode == kOpSupersaw ? truncToInt(aL[5]) != 0 : true;
  shape.taps = q.firTaps > 0 ? std::min(q.firTaps, kMaxFirTaps) : 1;
  shape.tapStep = q.firStepWeight;
  shape.rates = FilterRates{c.inverseSampleRate, -static_cast<float>(kTwoPi) * c.inverseSampleRate};
  return shape;
}

// The arguments both channels read.
template <int kOpcode>
constexpr int kSupersawChannelArguments = kOpcode == kOpSupersaw ? 4 : 2;

// Whether both channels read the same arguments and hold the same saws (a
// mono voice): the right channel would compute what the left does.
template <int kOpcode>
bool supersawChannelsAlike(const SupersawShape& shape, const Operation& op, const float* aL,
                           const float* aR) {
  return sameFloatBitsEach(aL, aR, kSupersawChannelArguments<kOpcode>) &&
         sameFloatBits(op.history[0], op.history[1], shape.saws) &&
         sameFloatBits(op.scratch + kSawStartPhases, op.scratch + kSawStartPhases + 32, shape.saws) &&
         (!shape.dcFilter || sameFloatBits(op.scratch + kSawDcMemory, op.scratch + kSawDcMemory + 1, 1));
}

// The left channel's saws, start phases and DC filter copied to the right.
inline void supersawCopyChannel(const SupersawShape& shape, Operation& op) {
  copyFloats(op.history[1], op.history[0], shape.saws);
  copyFloats(op.scratch + kSawStartPhases + 32, op.scratch + kSawStartPhases, shape.saws);
  op.scratch[kSawDcMemory + 1] = op.scratch[kSawDcMemory];
}

// One channel's sample of the stack: x its arguments, freq the FREQ
// built-in as it stands; at the voice's trigger sample (trigger) the start
// phases are set, and on a fresh start (restart) the accumulators.
template <int kOpcode>
[[gnu::always_inline]] inline float supersawChannel(const OperationContext& c, const SupersawShape& shape,
                                                    Operation& op, int ch, const float* x, float freq,
                                                    bool trigger, bool restart) {
  const Plugin& p = *c.plugin;
  const QualityState& q = p.quality;
  const int n = shape.n;
  const int saws = shape.saws;
  float f = kOpcode == kOpSupersaw ? x[0] : freq;
  if (f < 0.0f) f = c.barsPerSecond / -f;
  const float phase0 = kOpcode == kOpSupersaw ? x[1] : 0.0f;
  const float detuneArgument = kOpcode == kOpSupersaw ? x[2] : x[0];
  const float sideArgument = kOpcode == kOpSupersaw ? x[3] : x[1];
  const bool detuneNegative = detuneArgument < 0.0f;
  const bool sideNegative = sideArgument < 0.0f;
  const float detune = std::fabs(detuneArgument);
  const float side = std::fabs(sideArgument);

  float* accumulators = op.history[ch];
  float* starts = op.scratch + kSawStartPhases + 32 * ch;
  // Each saw's accumulator step per tap; the lanes past the last saw up to
  // a multiple of four are read (not used): they hold 0.
  const float* multiples = supersaw::kSawMultiples.of[detuneNegative ? 1 : 0] + (kMaxSideSaws - n);
  float steps[32];
  supersaw::steps(saws, multiples, detune, f, c.twoPiOverSampleRate, shape.tapStep, steps);
  // At the voice's start, each saw's start phase and, on a fresh start,
  // its accumulator one step before 0.
  if (trigger) {
    const bool autophase = !shape.countNegative && c.voice && c.voice->polyMode == 0;
    const float sr = c.sampleRate;
    for (int s = -n; s <= n; ++s) {
      const int k = s + n;
      const float ratio = multiples[k] * detune + 1.0f;
      const float increment = ratio * f * c.twoPiOverSampleRate;
      float start = 0.0f;
      if (autophase && ratio * f != 0.0f) {
        const double period = static_cast<double>(sr) / (static_cast<double>(ratio) * f);
        // The phase the saw would have reached at the voice's trigger
        // sample had it run from position 0 of the host's timeline: the
        // same for a note at that position whatever the host's blocks, in
        // every pass.
        const double delta = static_cast<double>(c.triggerTime);
        const double rest = delta - std::trunc(delta / period) * period;
        const double phase = kTwoPi * rest / period;
        if (std::isfinite(phase)) start = static_cast<float>(phase);
      }
      starts[k] = start;
      if (restart) accumulators[k] = -increment;
    }
  }
  float sums[32];
  if (shape.taps >= 2)
    supersaw::closedFormSums(q, saws, phase0, steps, starts, accumulators, sums);
  else
    supersaw::tapSums(saws, shape.taps, q.decimationFir, phase0, steps, starts, accumulators, sums);
  float total = 0.0f;
  for (int s = -n; s <= n; ++s) {
    float weight = 1.0f;
    if (s != 0) weight = sideNegative ? side / static_cast<float>(s) : side;
    total += weight * sums[s + n];
  }
  if (shape.dcFilter) {
    float* memory = op.scratch + kSawDcMemory + ch;
    const float low = onePoleStep(total, supersawDcFactor(shape.rates, f, op.scratch), memory);
    total = total - low;
  }
  return total;
}

template <int kOpcode>
void supersawKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  const SupersawShape shape = supersawShape<kOpcode>(c, aL);
  const bool trigger = c.now == c.triggerTime;
  const bool restart = trigger && op.fresh;
  const float freq = c.plugin->mcc.currentValue[0][kMccFreq];
  // A mono voice's right channel is copied from the left.
  const bool sameChannels = supersawChannelsAlike<kOpcode>(shape, op, aL, aR);
  r[0] = supersawChannel<kOpcode>(c, shape, op, 0, aL, freq, trigger, restart);
  if (sameChannels) {
    supersawCopyChannel(shape, op);
    r[1] = r[0];
  } else {
    r[1] = supersawChannel<kOpcode>(c, shape, op, 1, aR, freq, trigger, restart);
  }
}

// A stack of one saw (no side saws) over a stretch whose channels stay
// alike: supersawChannel's left channel, one sample after another, with the
// closed form of the taps taken as tapSumsClosedFormOneByOne takes it (the
// same operations as the four lanes of closedFormSums). One lane alone has
// no mask to blend: an accumulator that stays in its binade leaves the next
// sample's rounded sub-step independent of the additions, so that the
// samples overlap. The right channel copies the left at the end, as the
// per-sample run leaves it.
template <int kOpcode>
void singleSawStretch(OperationContext& c, const SupersawShape& shape, Operation& op, float* x,
                      const FilterStretchRows& moving, const float* freqRow, float steadyFreq, int count,
                      float* outLeft, float* outRight) {
  constexpr float kPiFloat = static_cast<float>(kPi);
  const QualityState& q = c.plugin->quality;
  float* const accumulator = op.history[0];
  const float start = op.scratch[kSawStartPhases];
  float* const memory = op.scratch + kSawDcMemory;
  for (int s = 0; s < count; ++s) {
    for (int j = 0; j < moving.count; ++j) x[moving.position[j]] = moving.left[j][s];
    float f = kOpcode == kOpSupersaw ? x[0] : (freqRow ? freqRow[s] : steadyFreq);
    if (f < 0.0f) f = c.barsPerSecond / -f;
    const float phase0 = kOpcode == kOpSupersaw ? x[1] : 0.0f;
    const float detuneArgument = kOpcode == kOpSupersaw ? x[2] : x[0];
    const float detune = std::fabs(detuneArgument);
    // The centre saw's multiple is 0 in both tables (0 x detune is still
    // taken: a NaN or infinite detune gives a NaN ratio).
    const float ratio = 0.0f * detune + 1.0f;
    const float step = ratio * f * c.twoPiOverSampleRate * shape.tapStep;
    RoundedSubStep rounded;
    SubSampleRun run;
    float sum;
    if (findSubSampleRun(q, *accumulator, step, phase0, start, rounded, run)) {
      *accumulator = run.accumulator;
      sum = q.decimationSum * (run.centre / kPiFloat);
    } else {
      supersaw::tapSumsOneByOne(1, q.firTaps, q.decimationFir, phase0, &step, &start, accumulator, &sum);
    }
    float total = 0.0f;
    total += 1.0f * sum;
    if (shape.dcFilter) {
      const float low = onePoleStep(total, supersawDcFactor(shape.rates, f, op.scratch), memory);
      total = total - low;
    }
    outLeft[s] = total;
    outRight[s] = total;
  }
  supersawCopyChannel(shape, op);
}

// Whether a one-saw stack's stretch takes singleSawStretch: the channels
// alike at its start and their moving arguments alike at every sample.
template <int kOpcode>
bool singleSawStretchApplies(const SupersawShape& shape, const Operation& op, const float* xL,
                             const float* xR, const FilterStretchRows& moving, int count) {
  if (shape.n != 0 || shape.taps < 2 || !supersawChannelsAlike<kOpcode>(shape, op, xL, xR)) return false;
  for (int j = 0; j < moving.count; ++j)
    if (moving.position[j] < kSupersawChannelArguments<kOpcode> &&
        std::memcmp(moving.left[j], moving.right[j], sizeof(float) * static_cast<size_t>(count)) != 0)
      return false;
  return true;
}

// The stretch form of the kernel: the per-sample body as the kernel runs
// it, with what stays over the stretch taken once.
template <int kOpcode>
bool supersawStretchOf(OperationContext& c, Operation& op, const float* aL, const float* aR,
                       const FilterStretchRows& moving, const float* freqRow, int64_t firstNow, int count,
                       float* outLeft, float* outRight) {
  // The trigger sample sets the start phases: sample by sample.
  if (c.triggerTime >= firstNow && c.triggerTime < firstNow + count) return false;
  // The saw count and the DC filter's switch are taken once.
  const int shapeArguments = kOpcode == kOpSupersaw ? 6 : kOpcode == kOpSupersaw1 ? 3 : 0;
  const int arguments = kOpcode == kOpSupersaw0 ? 2 : shapeArguments;
  float xL[kMaxArguments];
  float xR[kMaxArguments];
  for (int i = 0; i < arguments; ++i) {
    xL[i] = aL[i];
    xR[i] = aR[i];
  }
  for (int j = 0; j < moving.count; ++j) {
    if (moving.position[j] >= kMaxArguments) return false;
    if (moving.position[j] < shapeArguments && moving.position[j] >= kSupersawChannelArguments<kOpcode>)
      return false;
  }
  const SupersawShape shape = supersawShape<kOpcode>(c, xL);
  const float steadyFreq = c.plugin->mcc.currentValue[0][kMccFreq];
  // The arguments of the first sample, for the test of alike channels.
  for (int j = 0; j < moving.count; ++j) {
    xL[moving.position[j]] = moving.left[j][0];
    xR[moving.position[j]] = moving.right[j][0];
  }
  if (singleSawStretchApplies<kOpcode>(shape, op, xL, xR, moving, count)) {
    singleSawStretch<kOpcode>(c, shape, op, xL, moving, freqRow, steadyFreq, count, outLeft, outRight);
    return true;
  }
  // Where a sample's right channel is the left's copy, the copy is made only
  // when the right channel computes again or at the stretch's end: until
  // then the channels' states are alike, as the kernel leaves them.
  bool rightFollows = false;
  for (int s = 0; s < count; ++s) {
    for (int j = 0; j < moving.count; ++j) {
      xL[moving.position[j]] = moving.left[j][s];
      xR[moving.position[j]] = moving.right[j][s];
    }
    const float freq = freqRow ? freqRow[s] : steadyFreq;
    const bool sameChannels = rightFollows ? sameFloatBitsEach(xL, xR, kSupersawChannelArguments<kOpcode>)
                                           : supersawChannelsAlike<kOpcode>(shape, op, xL, xR);
    if (rightFollows && !sameChannels) supersawCopyChannel(shape, op);
    outLeft[s] = supersawChannel<kOpcode>(c, shape, op, 0, xL, freq, false, false);
    if (sameChannels)
      outRight[s] = outLeft[s];
    else
      outRight[s] = supersawChannel<kOpcode>(c, shape, op, 1, xR, freq, false, false);
    rightFollows = sameChannels;
  }
  if (rightFollows) supersawCopyChannel(shape, op);
  return true;
}

// ---- NLM, NLMH ----
// State buffer: left ring at 0, right ring at 32800. Run-time fields:
// position the write index; positions[0] the cells written.
constexpr int kSmootherRing = 32768;
constexpr int kSmootherLeft = 0;
constexpr int kSmootherRight = 32800;
constexpr int kMaxPatch = 2048;

template <bool kCentred>
void smootherKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  r[0] = r[1] = 0.0f;
  float* buffer = bigStateBuffer(c, op, kSmootherStateFloats);
  if (!buffer) return;
  constexpr int32_t kMask = kSmootherRing - 1;
  if (op.initMarker < 0) {
    op.initMarker = 0;
    op.position = 0;
    op.positions[0] = 0;
  }
  float* const left = buffer + kSmootherLeft;
  float* const right = buffer + kSmootherRight;

  // A negative patch size or range means none.
  int32_t P = truncClamp(aL[2], 0, kMaxPatch);
  const int32_t limit = kCentred ? 16382 - 2 * P : 32767 - P;
  int32_t S = truncClamp(aL[3], 0, limit);
  // The window is cut to the work bound: the range first, then the patch.
  const auto terms = [](int64_t patch, int64_t range) {
    return kCentred ? (2 * patch + 1) * (2 * range + 1) : (patch + 1) * range;
  };
  if (terms(P, S) > kSmootherTermsPerSample) {
    reportWorkBound(c, kCentred ? "NLMH" : "NLM");
    const int64_t patchTerms = kCentred ? 2 * int64_t{P} + 1 : int64_t{P} + 1;
    int64_t range =
        kCentred ? (kSmootherTermsPerSample / patchTerms - 1) / 2 : kSmootherTermsPerSample / patchTerms;
    if (range < 1) {
      range = 1;
      P = static_cast<int32_t>(kCentred ? (kSmootherTermsPerSample / 3 - 1) / 2
                                        : kSmootherTermsPerSample - 1);
    }
    S = static_cast<int32_t>(range);
  }
  const double strength = aL[1];
  const double sigma = S * 1000.0 / (strength * strength * strength * strength + 0.000001);

  int32_t w = op.position & kMask;
  if (kCentred) {
    w = (w + 1) & kMask;
    op.position = w;
  }
  left[w] = aL[0];
  right[w] = aR[0];
  int32_t& written = op.positions[0];
  written = std::min(written + 1, kSmootherRing);
  const WrittenRing L{left, kMask, w, written};
  const WrittenRing R{right, kMask, w, written};

  // The patch distance between the patches around a and b (offsets o from
  // `low` to 0 or to -low). Cells never written read as zero; once the ring
  // holds everything the patches reach, the plain reads do.
  const int32_t reach = kCentred ? 2 * (P + S) : P + S;
  const bool full = written > reach;
  auto distance = [&](int32_t a, int32_t b, int32_t low, int32_t high) {
    double d = 0.0;
    if (full) {
      for (int32_t o = low; o <= high; ++o) {
        const double dr = static_cast<double>(right[(a + o) & kMask]) - right[(b + o) & kMask];
        const double dl = static_cast<double>(left[(a + o) & kMask]) - left[(b + o) & kMask];
        d += dr * dr + dl * dl;
      }
    } else {
      for (int32_t o = low; o <= high; ++o) {
        const double dr = static_cast<double>(R.at(a + o)) - R.at(b + o);
        const double dl = static_cast<double>(L.at(a + o)) - L.at(b + o);
        d += dr * dr + dl * dl;
      }
    }
    return d;
  };

  if (!kCentred) {
    double sumL = aL[0];
    double sumR = aR[0];
    double weights = 1.0;
    for (int32_t h = -S; h <= -1; ++h) {
      const double D = distance(w, w + h, -P, 0);
      const double weight = 1.0 / std::sqrt(D * sigma + 1.0);
      sumL += weight * L.at(w + h);
      sumR += weight * R.at(w + h);
      weights += weight;
    }
    r[0] = static_cast<float>(sumL / weights);
    r[1] = static_cast<float>(sumR / weights);
    op.position = (w + 1) & kMask;
  } else {
    const int32_t centre = w - P - S;
    double sumL = 0.0;
    double sumR = 0.0;
    double weights = 1e-30;
    for (int32_t h = -S; h <= S; ++h) {
      const double D = distance(centre, centre + h, -P, P);
      const double weight = 1.0 / std::sqrt(D * sigma + 1.0);
      sumL += weight * L.at(centre + h);
      sumR += weight * R.at(centre + h);
      weights += weight;
    }
    r[0] = static_cast<float>(sumL / weights);
    r[1] = static_cast<float>(sumR / weights);
  }
}

}  // namespace

bool supersawStretch(OperationContext& c, Operation& op, const float* aL, const float* aR,
                     const FilterStretchRows& moving, const float* freqRow, int64_t firstNow, int count,
                     float* outLeft, float* outRight) {
  if (op.onChange) return false;
  switch (op.decodedOpcode) {
    case kOpSupersaw:
      return supersawStretchOf<kOpSupersaw>(c, op, aL, aR, moving, freqRow, firstNow, count, outLeft,
                                            outRight);
    case kOpSupersaw0:
      return supersawStretchOf<kOpSupersaw0>(c, op, aL, aR, moving, freqRow, firstNow, count, outLeft,
                                             outRight);
    case kOpSupersaw1:
      return supersawStretchOf<kOpSupersaw1>(c, op, aL, aR, moving, freqRow, firstNow, count, outLeft,
                                             outRight);
    default:
      return false;
  }
}

float* bigStateBuffer(OperationContext& c, Operation& op, int64_t floats) {
  (void)c;
  (void)floats;
  return op.stateBuffer;
}

void registerOtherOscillatorKernels(OperationKernel* table) {
  registerPitchShiftKernels(table);
  table[kOpSupersaw] = supersawKernel<kOpSupersaw>;
  table[kOpSupersaw0] = supersawKernel<kOpSupersaw0>;
  table[kOpSupersaw1] = supersawKernel<kOpSupersaw1>;
  table[kOpWavetable] = wavetableKernel<kOpWavetable>;
  table[kOpWavetable01] = wavetableKernel<kOpWavetable01>;
  table[kOpWavetables] = wavetableKernel<kOpWavetables>;
  table[kOpGrainsynth] = grainsynthKernel;
  table[kOpWavescan] = wavescanKernel;
  table[kOpNlm] = smootherKernel<false>;
  table[kOpNlmh] = smootherKernel<true>;
}

}  // namespace velostrin
