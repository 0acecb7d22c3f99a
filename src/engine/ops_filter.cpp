/*
 * Implements the filter and equaliser operations and puts their kernels into the dispatch table.
 * Each kernel takes a left and a right argument array and runs one filter from filters.h per
 * channel. It writes one result per channel and keeps each channel's filter memory in its own part
 * of the operation's 100-float scratch area. FILT, FILT0, MOOGG and MOOGG0 fix their mode when
 * gatherFrom is 0 and cache cutoff and drive coefficients in scratch. When oversampling, they run
 * the filter n times per sample behind an anti-alias stage, and they copy the left channel to the
 * right when the arguments and state of both match bit for bit.
 */
#include "engine/ops_filter.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/plugin.h"
#include "engine/filters.h"
#include "engine/operation_context.h"
#include "language/opcodes.h"
#include "language/operation.h"

namespace velostrin {

namespace {

// Layout of the equalisers' memories in the scratch area: left, then right.
constexpr int kEqLeft = 0;
// The right memory starts 40 floats in; the assertion below checks only that it ends within the
// 100 floats.
constexpr int kEqRight = 40;
// The biquad's.
constexpr int kBiquadLeft = 0;
// The right biquad memory follows the left directly.
constexpr int kBiquadRight = kBiquadMemorySize;
// The wrapped filters' offsets only grow: with kSvfMemorySize 8, the drive cache starts at 35, the
// cutoff cache at 43 and the anti-alias cutoff cache at 47. The last block ends at 51.
static_assert(kWrapAntiAliasCutoffCache + 2 * kCutoffCacheFloats <= 100,
              "the filter's memories fit the scratch area");
// The first run zeroes float 3 of each channel's drive cache; this ties that float to the cache's
// validity flag.
static_assert(offsetof(SaturationDriveCache, valid) == 3 * sizeof(float), "the kept factors' validity");
// The header writes these offsets with a literal 8, so kSvfMemorySize must be 8.
static_assert(kWrapFilter == 2 * kSvfMemorySize && kWrapPrevious == 4 * kSvfMemorySize, "the memory blocks");
static_assert(kDriveCacheFloats * sizeof(float) == sizeof(SaturationDriveCache), "the drive factors' floats");
static_assert(kCutoffCacheFloats * sizeof(float) == sizeof(SvfCutoffCache), "the cutoff cache's floats");

static_assert(kEqRight + kEqMemorySize <= 100, "equaliser memories fit the scratch area");
static_assert(kBiquadRight + kBiquadMemorySize <= 100, "biquad memories fit the scratch area");

FilterRates ratesOf(const OperationContext& c) {
  return FilterRates{c.plugin->rates.inverseSampleRate, c.plugin->rates.negTwoPiOverSampleRate};
}

// Decibels to linear amplitude: 0 dB gives 1, -20 dB gives 0.1 and 6 dB gives about 1.995.
float dbToFactor(float gainDb) { return std::pow(10.0f, gainDb / 20.0f); }

// EQ3DB and EQ3DB2: the mode is read per sample and per channel.
template <bool kWithResonance>
void eq3dbKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  const FilterRates rates = ratesOf(c);
  const float* a[2] = {aL, aR};
  float* memory[2] = {op.scratch + kEqLeft, op.scratch + kEqRight};
  for (int ch = 0; ch < 2; ++ch) {
    const float* v = a[ch];
    // EQ3DB passes -1 as the resonance and reads only v[0] to v[6]; EQ3DB2 also reads v[7].
    r[ch] = threeBandEq(rates, modeByte(v[0]), v[1], v[2], v[3], dbToFactor(v[4]), dbToFactor(v[5]),
                        dbToFactor(v[6]), memory[ch], kWithResonance ? v[7] : -1.0f);
  }
}

void eq1dbKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  const FilterRates rates = ratesOf(c);
  const float* a[2] = {aL, aR};
  float* memory[2] = {op.scratch + kEqLeft, op.scratch + kEqRight};
  for (int ch = 0; ch < 2; ++ch) {
    const float* v = a[ch];
    // Only v[4] is converted from decibels here; v[5] and v[6] pass as they are.
    r[ch] = oneBandEq(rates, modeByte(v[0]), v[1], v[2], v[3], dbToFactor(v[4]), v[5], v[6], memory[ch]);
  }
}

void biquadKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  const FilterRates rates = ratesOf(c);
  r[0] = biquadEqDb(rates, aL[0], aL[1], aL[2], aL[3], aL[4], op.scratch + kBiquadLeft);
  r[1] = biquadEqDb(rates, aR[0], aR[1], aR[2], aR[3], aR[4], op.scratch + kBiquadRight);
}

void moog1Kernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  const FilterRates rates = ratesOf(c);
  // The one-pole filter keeps one float per channel: scratch[0] on the left, scratch[1] on the
  // right.
  r[0] = moogOnePole(rates, aL[0], aL[1], aL[2], op.scratch);
  r[1] = moogOnePole(rates, aR[0], aR[1], aR[2], op.scratch + 1);
}

void moog4fKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  const FilterRates rates = ratesOf(c);
  r[0] = moogLadder(rates, aL[0], aL[1], aL[2], aL[3], op.scratch);
  r[1] = moogLadder(rates, aR[0], aR[1], aR[2], aR[3], op.scratch + kMoogLadderMemorySize);
}

// The argument layout of the four oversampled filters.
enum class WrappedFilter { kFilt, kFilt0, kMoogg, kMoogg0 };

// FILT, FILT0, MOOGG and MOOGG0: the mode (or code) is a0.L taken once at
// the first run; the filter optionally runs n times per sample on a linear
// ramp from the previous input, behind a four-stage anti-alias low-pass.
template <WrappedFilter kKind>
void wrappedFilterKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  const Plugin& p = *c.plugin;
  const FilterRates rates = ratesOf(c);
  const int32_t n = p.quality.filterOversampling;
  float* s = op.scratch;
  // A gatherFrom of 0 marks the first run. Setting it to 1 keeps this block from running again, so
  // the mode, the anti-alias cutoff and the cache resets happen once.
  if (op.gatherFrom == 0) {
    op.selector = truncateToInt32(aL[0]);
    op.gatherFrom = 1;
    // An oversampling of 0 or 1 counts as 1, so the division below never divides by zero.
    const float count = static_cast<float>(n > 0 ? n : 1);
    // With n = 4, antiAliasCutoff 0.45 and a sample rate of 48000, this gives (0.04 + 0.45) *
    // 48000 / 4 = 5880.
    s[kWrapAntiAliasCutoff] = (0.01f * count + p.quality.antiAliasCutoff) * c.sampleRate / count;
    // The mode may differ from the one the drive factors were kept for.
    for (int ch = 0; ch < 2; ++ch) s[kWrapDriveCache + ch * kDriveCacheFloats + 3] = 0.0f;
    // A zeroed cutoff cache is a valid one (a ratio of 0 has a sine of 0).
    std::memset(s + kWrapCutoffCache, 0, 4 * kCutoffCacheFloats * sizeof(float));
  }
  const int32_t mode = op.selector;
  constexpr bool kMoog = kKind == WrappedFilter::kMoogg || kKind == WrappedFilter::kMoogg0;
  constexpr bool kDefaultCutoff = kKind == WrappedFilter::kFilt0 || kKind == WrappedFilter::kMoogg0;
  // FILT0 and MOOGG0 read the cutoff from the default-cutoff controller at every call instead of
  // from an argument.
  const float defaultCutoff = kDefaultCutoff ? p.mcc.currentValue[0][kMccDefaultFc] : 0.0f;

  // Arguments the kind reads (a1 onwards) and its state. When both channels
  // have the same of both in every bit, the right channel would compute what
  // the left does: it is copied instead.
  constexpr int kArgumentsRead = (kDefaultCutoff ? 2 : 3) + (kMoog ? 1 : 0);
  constexpr int kStateFloats = 2 * kSvfMemorySize;
  // Without oversampling, the filter lives in the anti-alias block, so only that block is
  // compared. With oversampling, the filter blocks and the previous inputs must match too.
  const bool sameChannels =
      std::memcmp(aL + 1, aR + 1, kArgumentsRead * sizeof(float)) == 0 &&
      std::memcmp(s + kWrapAntiAlias, s + kWrapAntiAlias + kSvfMemorySize, kSvfMemorySize * sizeof(float)) ==
          0 &&
      (n < 2 ||
       (std::memcmp(s + kWrapFilter, s + kWrapFilter + kSvfMemorySize, kSvfMemorySize * sizeof(float)) == 0 &&
        std::memcmp(s + kWrapPrevious, s + kWrapPrevious + 1, sizeof(float)) == 0));
  static_assert(kWrapFilter == kWrapAntiAlias + kStateFloats, "the channels' blocks lie side by side");

  const float* a[2] = {aL, aR};
  for (int ch = 0; ch < 2; ++ch) {
    // Copying the left channel's state keeps the channels bitwise alike, so the comparison can
    // succeed again on the next sample.
    if (ch == 1 && sameChannels) {
      std::memcpy(s + kWrapAntiAlias + kSvfMemorySize, s + kWrapAntiAlias, kSvfMemorySize * sizeof(float));
      if (n >= 2) {
        std::memcpy(s + kWrapFilter + kSvfMemorySize, s + kWrapFilter, kSvfMemorySize * sizeof(float));
        s[kWrapPrevious + 1] = s[kWrapPrevious];
      }
      if constexpr (kMoog)
        std::memcpy(s + kWrapDriveCache + kDriveCacheFloats, s + kWrapDriveCache,
                    sizeof(SaturationDriveCache));
      r[1] = r[0];
      break;
    }
    const float* v = a[ch];
    const float input = v[1];
    // FILT reads input a1, cutoff a2 and resonance a3. FILT0 reads input a1 and resonance a2. The
    // MOOGG kinds add the drive after the resonance.
    const float cutoff = kDefaultCutoff ? defaultCutoff : v[2];
    const float resonance = kDefaultCutoff ? v[2] : v[3];
    const float drive = kMoog ? (kDefaultCutoff ? v[3] : v[4]) : 0.0f;
    float* driveCacheAt = s + kWrapDriveCache + ch * kDriveCacheFloats;
    float* cutoffCacheAt = s + kWrapCutoffCache + ch * kCutoffCacheFloats;
    // The caches are copied into typed structs and back, so the float scratch is never read
    // through another type. Each call updates this channel's cutoff cache.
    const auto run = [&](float x, float fc, float* memory) {
      SvfCutoffCache cutoffCache;
      std::memcpy(&cutoffCache, cutoffCacheAt, sizeof cutoffCache);
      float y;
      if constexpr (kMoog) {
        SaturationDriveCache driveCache;
        std::memcpy(&driveCache, driveCacheAt, sizeof driveCache);
        y = saturatedSvf(rates, mode, x, fc, resonance, drive, memory, &cutoffCache, &driveCache);
        std::memcpy(driveCacheAt, &driveCache, sizeof driveCache);
      } else {
        y = stateVariableFilter(rates, static_cast<int8_t>(mode), x, fc, resonance, memory, &cutoffCache);
      }
      std::memcpy(cutoffCacheAt, &cutoffCache, sizeof cutoffCache);
      return y;
    };
    // Without oversampling, the filter runs once on the first memory block, and the previous input
    // is left untouched.
    if (n < 2) {
      r[ch] = run(input, cutoff, s + kWrapAntiAlias + ch * kSvfMemorySize);
      continue;
    }
    float* antiAlias = s + kWrapAntiAlias + ch * kSvfMemorySize;
    float* filter = s + kWrapFilter + ch * kSvfMemorySize;
    const float previous = s[kWrapPrevious + ch];
    // The ramp ends exactly at the input. With previous 0, input 1 and n = 4, the sub-inputs are
    // 0.25, 0.5, 0.75 and 1.
    const float step = (input - previous) / static_cast<float>(n);
    // The filter runs n times per output sample, so the cutoff is scaled by 1/n: 2000 with n = 4
    // gives 500.
    const float subCutoff = cutoff / static_cast<float>(n);
    SvfCutoffCache antiAliasCache;
    float* antiAliasCacheAt = s + kWrapAntiAliasCutoffCache + ch * kCutoffCacheFloats;
    std::memcpy(&antiAliasCache, antiAliasCacheAt, sizeof antiAliasCache);
    float sum = 0.0f;
    for (int32_t j = 1; j <= n; ++j) {
      const float sub = previous + static_cast<float>(j) * step;
      // The anti-alias stage uses a fixed mode, the cutoff computed on the first run, and a cutoff
      // cache of its own.
      const float smooth = stateVariableFilter(rates, 3, sub, s[kWrapAntiAliasCutoff],
                                               p.quality.antiAliasResonance, antiAlias, &antiAliasCache);
      sum += run(smooth, subCutoff, filter);
    }
    std::memcpy(antiAliasCacheAt, &antiAliasCache, sizeof antiAliasCache);
    // The current input becomes the start of the next sample's ramp.
    s[kWrapPrevious + ch] = input;
    // The result is the mean of the n filtered sub-samples, taken through the precomputed
    // reciprocal.
    r[ch] = sum * p.quality.filterOversamplingReciprocal;
  }
}

}  // namespace

// The four oversampled opcodes share one template and differ only in argument layout, default
// cutoff and drive.
void registerFilterKernels(OperationKernel* table) {
  table[kOpEq3db] = eq3dbKernel<false>;
  table[kOpEq3db2] = eq3dbKernel<true>;
  table[kOpEq1db] = eq1dbKernel;
  table[kOpBiquadEqDb] = biquadKernel;
  table[kOpMoog1] = moog1Kernel;
  table[kOpMoog4f] = moog4fKernel;
  table[kOpFilt] = wrappedFilterKernel<WrappedFilter::kFilt>;
  table[kOpFilt0] = wrappedFilterKernel<WrappedFilter::kFilt0>;
  table[kOpMoogg] = wrappedFilterKernel<WrappedFilter::kMoogg>;
  table[kOpMoogg0] = wrappedFilterKernel<WrappedFilter::kMoogg0>;
}

}  // namespace velostrin
