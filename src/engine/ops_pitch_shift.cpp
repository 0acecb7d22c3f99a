#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "core/float_conv.h"
#include "core/math_constants.h"
#include "core/plugin.h"
#include "engine/interpolation_kernel.h"
#include "engine/operation_context.h"
#include "engine/ops_other_osc.h"
#include "engine/work_bound.h"
#include "engine/written_ring.h"
#include "language/opcodes.h"
#include "language/operation.h"

namespace velostrin {

namespace {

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
float resampledValue(const QualityState& q, const WrittenRing& input, int32_t base, double offset) {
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
                         const WrittenRing resampled[2]) {
  for (int ch = 0; ch < 2; ++ch) {
    if (outputWritten < kShiftRing)
      std::fill(outputCells[ch] + std::max(outputWritten, 0), outputCells[ch] + kShiftRing, 0.0f);
    const WrittenRing& r = resampled[ch];
    for (int32_t k = 1; k <= kShiftRing - r.written; ++k) resampledCells[ch][(r.newest + k) & r.mask] = 0.0f;
  }
}

// The first run: clears the run-time fields and sets the default grain.
void startPitchShifter(OperationContext& c, Operation& op, bool adjustable) {
  op.initMarker = 0;
  op.readPositions[0] = op.readPositions[1] = 0.0;
  op.position = 0;
  op.positions[0] = op.positions[1] = op.positions[2] = op.positions[3] = 0;
  op.loopCounters[0] = op.loopCounters[1] = 0;
  op.scratch[kShiftInputWritten] = 0.0f;
  op.scratch[kShiftCellsCleared] = 0.0f;
  op.startTime = kGrainBudgetCap;
  const float twentyMs = std::max(1.0f, std::trunc(0.02f * c.sampleRate));
  op.scratch[kShiftPeriod] = adjustable ? 2.0f : std::min(twentyMs, 8192.0f);
  op.scratch[kShiftOverlap] = std::min(twentyMs, 8191.0f);
  op.scratch[kShiftSearch] = std::min(twentyMs, 16384.0f);
}

// Writes the new resampled values of both channels into their rings; the
// input rings hold the current sample.
void resampleInput(OperationContext& c, Operation& op, float* buffer, const float* aL, const float* aR,
                   int32_t inputWritten, bool adjustable) {
  const QualityState& q = c.plugin->quality;
  float* const resampledCells[2] = {buffer + kResampledLeft, buffer + kResampledRight};
  constexpr int32_t kMask = kShiftRing - 1;
  const int K = q.sincTable ? std::min(q.zeroCrossings, kMaxInputTaps) : 0;
  const int32_t base = (op.position - K - 2) & (kInputRing - 1);
  for (int ch = 0; ch < 2; ++ch) {
    const WrittenRing input{buffer + (ch == 0 ? kInputLeft : kInputRight), kInputRing - 1, op.position,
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
      reportWorkBound(c, adjustable ? "PSHIFT2" : "PSHIFT");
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
}

// The grain search: each channel's lag (from m on) whose resampled values
// best match what the output holds over the overlap, drawing on the budget.
void searchGrainLags(OperationContext& c, Operation& op, float* const outputCells[2],
                     float* const resampledCells[2], const WrittenRing resampled[2], int32_t overlap,
                     int32_t search, int32_t m, bool adjustable, int32_t lag[2]) {
  int64_t& budget = op.startTime;
  const int32_t outputIndex = op.positions[2];
  const int32_t outputWritten = op.positions[3];
  double best[2] = {1e38, 1e38};
  lag[0] = lag[1] = m;
  const double enough = overlap * 1e-12;
  // A search that would draw more than the budget holds tries offsets
  // spread evenly over its whole range, as many as the budget affords
  // (none when it cannot afford one: the grain then takes lag m).
  const int64_t offsetCost = 2 * int64_t{overlap};
  int32_t stride = 1;
  int32_t offsets = search;
  if (offsets * offsetCost > budget) {
    reportWorkBound(c, adjustable ? "PSHIFT2" : "PSHIFT", kGrainBudgetReport);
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
}

template <bool kAdjustable>
void pitchShiftKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  r[0] = r[1] = 0.0f;
  float* buffer = bigStateBuffer(c, op, kPitchShiftStateFloats);
  if (!buffer) return;
  float* const outputCells[2] = {buffer + kOutputLeft, buffer + kOutputRight};
  float* const resampledCells[2] = {buffer + kResampledLeft, buffer + kResampledRight};
  constexpr int32_t kMask = kShiftRing - 1;

  if (op.initMarker < 0) startPitchShifter(c, op, kAdjustable);

  int64_t& budget = op.startTime;
  budget = std::clamp<int64_t>(budget, 0, kGrainBudgetCap - kGrainBudgetPerSample) + kGrainBudgetPerSample;

  // 1. The input rings.
  op.position = (op.position + 1) & (kInputRing - 1);
  buffer[kInputLeft + op.position] = aL[0];
  buffer[kInputRight + op.position] = aR[0];
  const int32_t inputWritten = std::min(static_cast<int32_t>(op.scratch[kShiftInputWritten]) + 1, kInputRing);
  op.scratch[kShiftInputWritten] = static_cast<float>(inputWritten);

  // 2. Resampling, per channel.
  resampleInput(c, op, buffer, aL, aR, inputWritten, kAdjustable);

  const WrittenRing resampled[2] = {
      WrittenRing{resampledCells[0], kMask, op.positions[0], op.loopCounters[0]},
      WrittenRing{resampledCells[1], kMask, op.positions[1], op.loopCounters[1]}};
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
    int32_t lag[2];
    searchGrainLags(c, op, outputCells, resampledCells, resampled, overlap, search, m, kAdjustable, lag);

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

}  // namespace

void registerPitchShiftKernels(OperationKernel* table) {
  table[kOpPshift] = pitchShiftKernel<false>;
  table[kOpPshift2] = pitchShiftKernel<true>;
}

}  // namespace velostrin
