#include "engine/ops_other_osc.h"

#include <algorithm>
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
#include "engine/filters.h"
#include "engine/interpolation_kernel.h"
#include "engine/operation_context.h"
#include "engine/phase_wrap.h"
#include "language/opcodes.h"
#include "language/operation.h"
#include "midi/voice.h"
#include "samples/sample_slot.h"

namespace velostrin {

namespace {

// A position further out than this is no frame of any slot.
constexpr double kFarPosition = 1e15;

// ---- work bounds ----
// Arguments within their limits could ask for more work per sample than the
// audio thread has (a smoother's largest window costs minutes per block).
// These bounds cut that work; the first cut of an instrument is logged.

// Patch terms (one squared difference of both channels) a smoother computes
// per sample.
constexpr int64_t kSmootherTermsPerSample = 2048;
// Interpolation taps per channel and sample of a pitch shifter's resampling
// (with the default kernel, shifts down to about -60 semitones fit).
constexpr int64_t kResampleTapsPerSample = 512;
// Squared differences per channel of one grain's similarity search (a pitch
// shifter's own 20 ms search at 96 kHz fits).
constexpr int64_t kGrainSearchSquares = int64_t{1} << 22;
// Several grains may start within one block (a period of 256 samples gives
// sixteen in a 4096-frame block). Each pitch shifter draws its searches from
// a budget of squared differences (both channels) that fills by this much at
// every sample, up to one and a half grains of the bound above: whatever
// the block size, a block of n frames searches at most kGrainBudgetCap +
// n * kGrainBudgetPerSample squares per operation, and the renders do not
// depend on how the host cuts its blocks. A pitch shifter's own 20 ms
// grains (at any rate up to 192 kHz) never draw it empty, also where the
// output ring's wrap brings two grains closer than a period.
constexpr int64_t kGrainBudgetPerSample = 4096;
constexpr int64_t kGrainBudgetCap = 3 * kGrainSearchSquares;

// Which once-per-load report a bound gives (bits of workBoundReported).
enum WorkBoundReport : uint8_t { kWorkCutReport = 1, kGrainBudgetReport = 2 };

void reportWorkBound(OperationContext& c, const char* what, WorkBoundReport report = kWorkCutReport) {
  Plugin& p = *c.plugin;
  if (p.render.workBoundReported & report) return;
  p.render.workBoundReported |= report;
  const char* where = c.isPost ? "POST section" : "voice";
  const int index = c.isPost ? 0 : c.voiceIndex;
  if (report == kGrainBudgetReport) {
    logFormat(p.log,
              "WARNING: the grain searches of %s of the %s %d need more time than its blocks have; they now "
              "try fewer, evenly spread offsets (reported once per load).\r\n",
              what, where, index);
    return;
  }
  logFormat(
      p.log,
      "WARNING: %s of the %s %d asks for more work per sample than the audio thread has; its work is cut "
      "to a bound (reported once per load).\r\n",
      what, where, index);
}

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

void tapSumsOneByOne(int saws, int taps, const float* fir, float phase0, const float* step, const float* start,
                     float* acc, float* sums) {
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

// Copies the first n floats of `from` to `to` (short runs: no library call).
inline void copyFloats(float* to, const float* from, int n) {
  int k = 0;
#if defined(__SSE2__)
  for (; k + 4 <= n; k += 4) _mm_storeu_ps(to + k, _mm_loadu_ps(from + k));
#endif
  for (; k < n; ++k) to[k] = from[k];
}

template <int kOpcode>
void supersawKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  const Plugin& p = *c.plugin;
  const QualityState& q = p.quality;
  const float sr = c.sampleRate;
  const float* a[2] = {aL, aR};

  int64_t count = 3;
  if (kOpcode == kOpSupersaw) count = saturateToInt(aL[4]);
  if (kOpcode == kOpSupersaw1) count = saturateToInt(aL[2]);
  const bool countNegative = count < 0;
  const int n = static_cast<int>(std::min<int64_t>(countNegative ? -count : count, kMaxSideSaws));
  const bool dcFilter = kOpcode == kOpSupersaw ? truncToInt(aL[5]) != 0 : true;

  const int taps = q.firTaps > 0 ? std::min(q.firTaps, kMaxFirTaps) : 1;
  const float tapStep = q.firStepWeight;
  const bool trigger = c.now == c.triggerTime;
  const bool restart = trigger && op.fresh;
  const bool autophase = !countNegative && c.voice && c.voice->polyMode == 0;
  const FilterRates rates{c.inverseSampleRate, -static_cast<float>(kTwoPi) * c.inverseSampleRate};

  // When both channels read the same arguments and hold the same saws (a
  // mono voice), the right channel would compute what the left does: it is
  // copied instead.
  constexpr int kChannelArguments = kOpcode == kOpSupersaw ? 4 : 2;
  const int saws = 2 * n + 1;
  const bool sameChannels =
      sameFloatBits(aL, aR, kChannelArguments) && sameFloatBits(op.history[0], op.history[1], saws) &&
      sameFloatBits(op.scratch + kSawStartPhases, op.scratch + kSawStartPhases + 32, saws) &&
      (!dcFilter || sameFloatBits(op.scratch + kSawDcMemory, op.scratch + kSawDcMemory + 1, 1));

  for (int ch = 0; ch < 2; ++ch) {
    if (ch == 1 && sameChannels) {
      copyFloats(op.history[1], op.history[0], saws);
      copyFloats(op.scratch + kSawStartPhases + 32, op.scratch + kSawStartPhases, saws);
      op.scratch[kSawDcMemory + 1] = op.scratch[kSawDcMemory];
      r[1] = r[0];
      break;
    }
    const float* x = a[ch];
    float f = kOpcode == kOpSupersaw ? x[0] : p.mcc.currentValue[0][kMccFreq];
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
    supersaw::steps(saws, multiples, detune, f, c.twoPiOverSampleRate, tapStep, steps);
    // At the voice's start, each saw's start phase and, on a fresh start,
    // its accumulator one step before 0.
    for (int s = -n; trigger && s <= n; ++s) {
      const int k = s + n;
      const float ratio = multiples[k] * detune + 1.0f;
      const float increment = ratio * f * c.twoPiOverSampleRate;
      float start = 0.0f;
      if (autophase && ratio * f != 0.0f) {
        const double period = static_cast<double>(sr) / (static_cast<double>(ratio) * f);
        // The phase the saw would have reached at the voice's trigger sample
        // had it run from position 0 of the host's timeline: the same for a
        // note at that position whatever the host's blocks, in every pass.
        const double delta = static_cast<double>(c.triggerTime);
        const double rest = delta - std::trunc(delta / period) * period;
        const double phase = kTwoPi * rest / period;
        if (std::isfinite(phase)) start = static_cast<float>(phase);
      }
      starts[k] = start;
      if (restart) accumulators[k] = -increment;
    }
    float sums[32];
    supersaw::tapSums(saws, taps, q.decimationFir, phase0, steps, starts, accumulators, sums);
    float total = 0.0f;
    for (int s = -n; s <= n; ++s) {
      float weight = 1.0f;
      if (s != 0) weight = sideNegative ? side / static_cast<float>(s) : side;
      total += weight * sums[s + n];
    }
    if (dcFilter) {
      float* memory = op.scratch + kSawDcMemory + ch;
      const float low = onePoleStep(total, supersawDcFactor(rates, f, op.scratch), memory);
      total = total - low;
    }
    r[ch] = total;
  }
}

// ---- rings with write counts ----

// A ring of `mask + 1` cells in which the last `written` cells up to and
// including `newest` have been written since the first run; the others read
// as zero.
struct Ring {
  float* cells;
  int32_t mask;
  int32_t newest;
  int32_t written;

  bool holds(int32_t index) const { return ((newest - index) & mask) < written; }
  float at(int32_t index) const {
    index &= mask;
    return holds(index) ? cells[index] : 0.0f;
  }
};

// ---- PSHIFT, PSHIFT2 ----
// State buffer layout (floats).
constexpr int kInputRing = 256;
constexpr int kInputLeft = 0;
constexpr int kInputRight = 256;
constexpr int kShiftRing = 16384;
constexpr int kResampledLeft = 16384;
constexpr int kResampledRight = 32768;
constexpr int kOutputLeft = 49152;
constexpr int kOutputRight = 65536;
// Input taps further than this from the centre would reach around the
// input ring.
constexpr int kMaxInputTaps = kInputRing / 2 - 2;
// Run-time fields:
//   position            input write index; scratch[3] input cells written
//   positions[0..1]     resampled write indices; loopCounters[0..1] resampled cells written
//   positions[2]        output index
//   positions[3]        output cells written from the first run on (16384: all)
//   readPositions[0..1] resampling clocks, kept in [0, 1)
//   scratch[0..2]       grain period, overlap and search range in samples
//   scratch[4]          1 once the cells not yet written read as zero in memory
//   startTime           what is left of the grain search's budget (squares)
constexpr int kShiftPeriod = 0;
constexpr int kShiftOverlap = 1;
constexpr int kShiftSearch = 2;
constexpr int kShiftInputWritten = 3;
constexpr int kShiftCellsCleared = 4;
// Offsets one pass of the grain search compares at once.
constexpr int kSearchLanes = 8;

// One resampled value: the input ring read `offset` (-1 .. 0) samples from
// the base index through the kernel.
float resampledValue(const QualityState& q, const Ring& input, int32_t base, double offset) {
  const int K = q.sincTable ? std::min(q.zeroCrossings, kMaxInputTaps) : 0;
  if (K <= 0) return input.at(base);
  const int i = static_cast<int>(offset);  // toward zero: 0, or -1 at offset -1
  const float frac = static_cast<float>(offset - i);
  float sum = 0.0f;
  for (int j = -K; j <= K; ++j)
    sum += input.at(base + i + j) *
           q.sincTable[static_cast<int>(std::fabs(static_cast<float>(j) - frac) * q.kernelScale)];
  return sum;
}

// One pass of the grain search: for lane k the sum over i = 0 .. n-1 of
// (out[outStart + i] - res[from - k * stride + i])^2, ring indices modulo
// the ring, in double precision. Each lane adds its terms in the order of
// i, as a loop over one offset alone does, so the sums are the same to the
// bit; the lanes only run side by side. Lanes from `lanes` on repeat lane 0
// and are not meant to be read.
void grainSearchSums(const float* out, int32_t outStart, const float* res, int32_t from, int32_t stride,
                     int lanes, int32_t n, double* sums) {
  constexpr int32_t kMask = kShiftRing - 1;
  int32_t start[kSearchLanes];
  for (int k = 0; k < kSearchLanes; ++k) start[k] = from - (k < lanes ? k : 0) * stride;
#if defined(__SSE2__)
  // Register q holds lane 2q + 1 low and lane 2q high.
  __m128d acc[kSearchLanes / 2];
  for (__m128d& a : acc) a = _mm_setzero_pd();
#else
  double acc[kSearchLanes] = {};
#endif
  for (int32_t i = 0; i < n;) {
    // A stretch in which no index passes the end of its ring.
    const int32_t o = (outStart + i) & kMask;
    int32_t length = std::min(n - i, kShiftRing - o);
    const float* lane[kSearchLanes];
    for (int k = 0; k < kSearchLanes; ++k) {
      const int32_t r = (start[k] + i) & kMask;
      length = std::min(length, kShiftRing - r);
      lane[k] = res + r;
    }
    const float* x = out + o;
#if defined(__SSE2__)
    bool adjacent = true;
    for (int q = 0; q < kSearchLanes / 2; ++q) adjacent = adjacent && lane[2 * q] == lane[2 * q + 1] + 1;
    if (adjacent) {
      // Neighbouring offsets read neighbouring cells: one load per pair.
      for (int32_t j = 0; j < length; ++j) {
        const __m128d v = _mm_set1_pd(static_cast<double>(x[j]));
        for (int q = 0; q < kSearchLanes / 2; ++q) {
          const __m128 pair =
              _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lane[2 * q + 1] + j)));
          const __m128d d = _mm_sub_pd(v, _mm_cvtps_pd(pair));
          acc[q] = _mm_add_pd(acc[q], _mm_mul_pd(d, d));
        }
      }
    } else {
      for (int32_t j = 0; j < length; ++j) {
        const __m128d v = _mm_set1_pd(static_cast<double>(x[j]));
        for (int q = 0; q < kSearchLanes / 2; ++q) {
          const __m128d r =
              _mm_set_pd(static_cast<double>(lane[2 * q][j]), static_cast<double>(lane[2 * q + 1][j]));
          const __m128d d = _mm_sub_pd(v, r);
          acc[q] = _mm_add_pd(acc[q], _mm_mul_pd(d, d));
        }
      }
    }
#else
    for (int32_t j = 0; j < length; ++j) {
      const double v = x[j];
      for (int k = 0; k < kSearchLanes; ++k) {
        const double d = v - static_cast<double>(lane[k][j]);
        acc[k] += d * d;
      }
    }
#endif
    i += length;
  }
#if defined(__SSE2__)
  for (int q = 0; q < kSearchLanes / 2; ++q) {
    alignas(16) double pair[2];
    _mm_store_pd(pair, acc[q]);
    sums[2 * q + 1] = pair[0];
    sums[2 * q] = pair[1];
  }
#else
  for (int k = 0; k < kSearchLanes; ++k) sums[k] = acc[k];
#endif
}

// Writes zero into every cell of the resampled and output rings that has
// not been written yet, so that the search may read the rings directly: a
// cell not written reads as zero either way. Cells are written only in the
// order that makes them count as written, so this is needed once.
void clearUnwrittenCells(float* const outputCells[2], int32_t outputWritten, float* const resampledCells[2],
                         const Ring resampled[2]) {
  for (int ch = 0; ch < 2; ++ch) {
    if (outputWritten < kShiftRing)
      std::fill(outputCells[ch] + std::max(outputWritten, 0), outputCells[ch] + kShiftRing, 0.0f);
    const Ring& r = resampled[ch];
    for (int32_t k = 1; k <= kShiftRing - r.written; ++k) resampledCells[ch][(r.newest + k) & r.mask] = 0.0f;
  }
}

template <bool kAdjustable>
void pitchShiftKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  r[0] = r[1] = 0.0f;
  float* buffer = bigStateBuffer(c, op, kPitchShiftStateFloats);
  if (!buffer) return;
  const QualityState& q = c.plugin->quality;
  float* const outputCells[2] = {buffer + kOutputLeft, buffer + kOutputRight};
  float* const resampledCells[2] = {buffer + kResampledLeft, buffer + kResampledRight};
  constexpr int32_t kMask = kShiftRing - 1;

  if (op.initMarker < 0) {
    op.initMarker = 0;
    op.readPositions[0] = op.readPositions[1] = 0.0;
    op.position = 0;
    op.positions[0] = op.positions[1] = op.positions[2] = op.positions[3] = 0;
    op.loopCounters[0] = op.loopCounters[1] = 0;
    op.scratch[kShiftInputWritten] = 0.0f;
    op.scratch[kShiftCellsCleared] = 0.0f;
    op.startTime = kGrainBudgetCap;
    const float twentyMs = std::max(1.0f, std::trunc(0.02f * c.sampleRate));
    op.scratch[kShiftPeriod] = kAdjustable ? 2.0f : std::min(twentyMs, 8192.0f);
    op.scratch[kShiftOverlap] = std::min(twentyMs, 8191.0f);
    op.scratch[kShiftSearch] = std::min(twentyMs, 16384.0f);
  }

  int64_t& budget = op.startTime;
  budget = std::clamp<int64_t>(budget, 0, kGrainBudgetCap - kGrainBudgetPerSample) + kGrainBudgetPerSample;

  // 1. The input rings.
  op.position = (op.position + 1) & (kInputRing - 1);
  buffer[kInputLeft + op.position] = aL[0];
  buffer[kInputRight + op.position] = aR[0];
  const int32_t inputWritten = std::min(static_cast<int32_t>(op.scratch[kShiftInputWritten]) + 1, kInputRing);
  op.scratch[kShiftInputWritten] = static_cast<float>(inputWritten);
  const int K = q.sincTable ? std::min(q.zeroCrossings, kMaxInputTaps) : 0;
  const int32_t base = (op.position - K - 2) & (kInputRing - 1);

  // 2. Resampling, per channel.
  for (int ch = 0; ch < 2; ++ch) {
    const Ring input{buffer + (ch == 0 ? kInputLeft : kInputRight), kInputRing - 1, op.position,
                     inputWritten};
    const double shift = ch == 0 ? aL[1] : aR[1];
    const double rho = std::exp2(-shift / 12.0);
    double& clock = op.readPositions[ch];
    if (!(rho > 0.0) || !std::isfinite(rho) || !(clock >= 0.0 && clock < 1.0)) {
      if (!(clock >= 0.0 && clock < 1.0)) clock = 0.0;
      continue;
    }
    double total = clock + rho;
    // More values than the tap bound allows are not computed: the shift is
    // held at the deepest one the bound gives.
    const int64_t taps = 2 * static_cast<int64_t>(K) + 1;
    const double deepest = static_cast<double>(std::max<int64_t>(1, kResampleTapsPerSample / taps));
    if (rho > deepest) {
      reportWorkBound(c, kAdjustable ? "PSHIFT2" : "PSHIFT");
      total = clock + deepest;
    }
    const double step = total - clock;
    const double n = std::floor(total);
    // Only the last 16384 new values stay in the ring: the earlier ones are
    // skipped, and the write index moves as if they had been written.
    const double kept = std::min(n, static_cast<double>(kShiftRing));
    const double skipped = n - kept;
    int32_t& write = op.positions[ch];
    write = (write + static_cast<int32_t>(std::fmod(skipped, static_cast<double>(kShiftRing)))) & kMask;
    float* cells = resampledCells[ch];
    const int keptCount = static_cast<int>(kept);
    for (int k = 0; k < keptCount; ++k) {
      // The values of a downward shift fall between the last two input
      // samples the kernel can reach (offsets up to 1 past the base): they
      // are interpolated there rather than held at the base.
      double offset = (skipped + k - clock) / step;
      offset = std::clamp(offset, -1.0, 1.0);
      write = (write + 1) & kMask;
      cells[write] = resampledValue(q, input, base, offset);
    }
    op.loopCounters[ch] = std::min(op.loopCounters[ch] + keptCount, kShiftRing);
    clock = total - n;
    if (!(clock >= 0.0 && clock < 1.0)) clock = 0.0;
  }

  const Ring resampled[2] = {Ring{resampledCells[0], kMask, op.positions[0], op.loopCounters[0]},
                             Ring{resampledCells[1], kMask, op.positions[1], op.loopCounters[1]}};
  int32_t& outputIndex = op.positions[2];
  int32_t& outputWritten = op.positions[3];
  auto outputAt = [&](int ch, int32_t index) {
    index &= kMask;
    return (outputWritten >= kShiftRing || index < outputWritten) ? outputCells[ch][index] : 0.0f;
  };

  // 3. A grain starts at every multiple of the grain period.
  int32_t period = static_cast<int32_t>(op.scratch[kShiftPeriod]);
  if (period < 1) period = 1;
  if (static_cast<uint32_t>(outputIndex) % static_cast<uint32_t>(period) == 0) {
    int32_t overlap = static_cast<int32_t>(op.scratch[kShiftOverlap]);
    int32_t search = static_cast<int32_t>(op.scratch[kShiftSearch]);
    if (kAdjustable) {
      const float perMs = c.samplesPerMs;
      period = truncClamp(static_cast<double>(aL[2]) * perMs, 256, 8192);
      overlap = truncClamp(static_cast<double>(aL[4]) * perMs, 10, kShiftRing - 1 - period);
      search = truncClamp(static_cast<double>(aL[3]) * perMs, 100, 6144);
      op.scratch[kShiftPeriod] = static_cast<float>(period);
      op.scratch[kShiftOverlap] = static_cast<float>(overlap);
      op.scratch[kShiftSearch] = static_cast<float>(search);
    }
    overlap = std::max(overlap, 2);
    if (static_cast<int64_t>(overlap) * search > kGrainSearchSquares) {
      reportWorkBound(c, kAdjustable ? "PSHIFT2" : "PSHIFT");
      search = static_cast<int32_t>(std::max<int64_t>(1, kGrainSearchSquares / overlap));
    }
    const int32_t m = period + overlap;
    double best[2] = {1e38, 1e38};
    int32_t lag[2] = {m, m};
    const double enough = overlap * 1e-12;
    // A search that would draw more than the budget holds tries offsets
    // spread evenly over its whole range, as many as the budget affords
    // (none when it cannot afford one: the grain then takes lag m).
    const int64_t offsetCost = 2 * int64_t{overlap};
    int32_t stride = 1;
    int32_t offsets = search;
    if (offsets * offsetCost > budget) {
      reportWorkBound(c, kAdjustable ? "PSHIFT2" : "PSHIFT", kGrainBudgetReport);
      const int64_t affordable = budget / offsetCost;
      offsets = 0;
      if (affordable >= 1) {
        stride = static_cast<int32_t>((search + affordable - 1) / affordable);
        offsets = (search + stride - 1) / stride;
      }
    }
    if (offsets > 0 && op.scratch[kShiftCellsCleared] == 0.0f) {
      clearUnwrittenCells(outputCells, outputWritten, resampledCells, resampled);
      op.scratch[kShiftCellsCleared] = 1.0f;
    }
    bool found = false;
    for (int32_t first = 0; first < offsets && !found; first += kSearchLanes) {
      const int lanes = std::min(kSearchLanes, offsets - first);
      const int32_t f0 = first * stride;
      double squares[2][kSearchLanes];
      for (int ch = 0; ch < 2; ++ch)
        grainSearchSums(outputCells[ch], outputIndex, resampledCells[ch], resampled[ch].newest - (m + f0),
                        stride, lanes, overlap, squares[ch]);
      budget -= lanes * offsetCost;
      for (int k = 0; k < lanes && !found; ++k) {
        const double error[2] = {squares[0][k] + 0.75 * squares[1][k], squares[1][k] + 0.75 * squares[0][k]};
        for (int ch = 0; ch < 2; ++ch)
          if (error[ch] < best[ch]) {
            best[ch] = error[ch];
            lag[ch] = m + f0 + k * stride;
          }
        found = best[0] < enough && best[1] < enough;
      }
    }

    // 4. The grain, crossfaded over the overlap into what the output holds.
    const double fadeSpan = static_cast<double>(overlap - 1);
    for (int32_t i = 0; i <= m - 2; ++i) {
      const double w = i / fadeSpan;
      const float weight = w > 1.0 ? 1.0f : static_cast<float>(0.5 - 0.5 * std::cos(kPi * w));
      const int32_t cell = (outputIndex + i) & kMask;
      for (int ch = 0; ch < 2; ++ch) {
        const float previous = outputAt(ch, cell);
        const float value = resampled[ch].at(resampled[ch].newest - lag[ch] + i);
        outputCells[ch][cell] = weight * value + (1.0f - weight) * previous;
      }
    }
    // The output cells written so far run from 0 to the grain's end, until
    // the ring has been filled once.
    if (outputWritten < kShiftRing)
      outputWritten = std::min(std::max(outputWritten, outputIndex + m - 1), kShiftRing);
  }

  // 5. The output.
  r[0] = outputAt(0, outputIndex);
  r[1] = outputAt(1, outputIndex);
  outputIndex = (outputIndex + 1) & kMask;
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
    int64_t range = kCentred ? (kSmootherTermsPerSample / patchTerms - 1) / 2 : kSmootherTermsPerSample / patchTerms;
    if (range < 1) {
      range = 1;
      P = static_cast<int32_t>(kCentred ? (kSmootherTermsPerSample / 3 - 1) / 2 : kSmootherTermsPerSample - 1);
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
  const Ring L{left, kMask, w, written};
  const Ring R{right, kMask, w, written};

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

float* bigStateBuffer(OperationContext& c, Operation& op, int64_t floats) {
  (void)c;
  (void)floats;
  return op.stateBuffer;
}

void registerOtherOscillatorKernels(OperationKernel* table) {
  table[kOpPshift] = pitchShiftKernel<false>;
  table[kOpPshift2] = pitchShiftKernel<true>;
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
