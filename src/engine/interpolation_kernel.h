// Interpolation kernel and oversampling settings of the sample players, the
// synthetic oscillators and the oversampled filters.
//
// The sample players read recorded data at fractional positions through a
// tabulated windowed sinc: for a tap at distance d input frames they take
// sincTable[(int)(abs(d) * kernelScale)]. The synthetic oscillators run
// `firTaps` sub-samples per output sample and weigh them with `decimationFir`.
//
// Replacing the kernel while the render runs. The render reads the table, its
// scale, the zero-crossing count, the sub-steps and the FIR without locking,
// and those fields only make sense together (a new table may be smaller than
// the old scale assumes). So a kernel is replaced in three steps:
//   1. prepareInterpolationKernel (or prepareDefaultKernel) builds the new
//      kernel into an InterpolationKernel record of the caller's. This is the
//      costly part; it touches no shared state and may run while the render
//      plays.
//   2. installInterpolationKernel copies the new fields into the QualityState
//      and swaps the table pointer. It must run while the render is held off
//      (suspend request raised and acknowledged, or no render running yet);
//      it is a few hundred word copies, so the hold is short.
//   3. The old table it returns is freed with freeSincTable once no render
//      can still be reading it: at once while the hold lasts, or later.
// buildInterpolationKernel and buildDefaultKernel run all three steps in one
// call and so have the contract of step 2.
#pragma once

#include <cstdint>

namespace velostrin {

constexpr int kMaxFirTaps = 257;
constexpr int kMaxSubSteps = 20;
constexpr int kMinKernelSize = 256;
constexpr int kMaxKernelSize = 65536;
constexpr int kMaxWindowKind = 6;
// Terms of the decimation FIR's cosine series (decimated_partial.h).
constexpr int kDecimationCosineTerms = 8;

// What a kernel build computes.
struct InterpolationKernel {
  int32_t zeroCrossings;             // K: half-width in input frames; 0 = no interpolation
  int32_t kernelSize;                // S: table steps covering distances 0 .. K+1
  float* sincTable;                  // S+2 entries, owned; entry i is the kernel at i (K+1)/S; entry S+1 is 0
  float kernelScale;                 // S / (K+1): table steps per input frame
  int32_t subSteps;                  // c: positions a sample player reads per output sample
  float subStepWeight;               // 1/c, already multiplied into every table entry
  int32_t firTaps;                   // d: sub-samples per output sample of the synthetic oscillators
  float firStepWeight;               // 1/d: fraction of a phase increment per sub-sample
  float decimationFir[kMaxFirTaps];  // weights of the d sub-samples, summing to 1
  // What the closed forms of decimated_partial.h read: the weights' float
  // sum, their centre C in sub-samples from the first (sum t w_t / sum w_t),
  // and the series sum_j decimationCosine[j] x^2j of
  // sum_t w_t cos(x (t - C) / d), for |x| up to pi.
  float decimationSum;
  float decimationCentre;
  float decimationCosine[kDecimationCosineTerms];
  // The sample players' weights by fractional position, when the kernel has
  // 1 to 31 zero crossings and kernelScale is a power of two: row b holds, for the
  // taps j = -K .. K, the table entries the players take at a fractional
  // position f with f * kernelScale in [b + phaseRowMargin, b + 1 -
  // phaseRowMargin]. Those are sincTable[-j kernelScale + b] for j <= 0 and
  // sincTable[j kernelScale - b - 1] for j >= 1: inside that range the
  // rounding of |j - f| moves no index (see prepareInterpolationKernel).
  // Rows are phaseRowStride floats apart (2K + 1 rounded up to a multiple of
  // four, zero-padded), the first 64-byte aligned; they live in the
  // sincTable allocation and go with it. Null when the kernel has none (no
  // zero crossings, a scale that is not a power of two, or rows that would
  // take more than kMaxPhaseRowFloats).
  const float* phaseRows;
  int32_t phaseRowCount;   // kernelScale steps of the fractional position
  int32_t phaseRowStride;  // floats from one row to the next
  float phaseRowMargin;    // f * kernelScale - b must be at least this
  float phaseRowLimit;     // ... and at most this (1 - phaseRowMargin)
};

// The largest phase-row table a kernel gets, in floats (256 KB).
constexpr int32_t kMaxPhaseRowFloats = 65536;

// The plug-in's QUALITY state: the kernel plus the filters' oversampling.
struct QualityState : InterpolationKernel {
  int32_t filterOversampling;  // n, 1..16
  float filterOversamplingReciprocal;
  float antiAliasResonance;
  float antiAliasCutoff;
};

// I0(x), the modified Bessel function of order 0, by the trapezoidal rule
// with 13 intervals.
double besselI0(double x);

// Builds a kernel into `out` (whose own previous table, if any, is freed).
// size 256..65536, zeroCrossings 0..size/8-1, window 0..6, parameter
// 0.000001..100; values outside are clamped to these ranges. subSteps is
// taken as 1..20 (1 without zero crossings), firTaps as 1..257.
void prepareInterpolationKernel(InterpolationKernel& out, int32_t size, int32_t window, int32_t zeroCrossings,
                                double parameter, int32_t subSteps, int32_t firTaps);

// The kernel every load starts from: 4096 steps, 7 zero crossings, Kaiser
// window with parameter 15, one sub-step and the single FIR weight 1.0.
void prepareDefaultKernel(InterpolationKernel& out);

// Moves `built` into q (render held off, see above) and returns q's old table
// for the caller to free; `built` no longer owns a table.
[[nodiscard]] float* installInterpolationKernel(QualityState& q, InterpolationKernel& built);

// Frees a table built by prepareInterpolationKernel; a shared table (below)
// is left alone, so callers free whatever table they replaced.
void freeSincTable(float* table);

// As prepareInterpolationKernel, but the table comes from a store of the
// module: built at the first request for these values and shared read-only
// by every later one, on any thread. The kernel's fields are the caller's;
// the table is never written and outlives every instance.
void prepareSharedInterpolationKernel(InterpolationKernel& out, int32_t size, int32_t window,
                                      int32_t zeroCrossings, double parameter, int32_t subSteps,
                                      int32_t firTaps);
// Whether a table is one of the shared ones.
bool isSharedSincTable(const float* table);

// Prepares, installs and frees the old table in one call (render held off).
void buildInterpolationKernel(QualityState& q, int32_t size, int32_t window, int32_t zeroCrossings,
                              double parameter, int32_t subSteps, int32_t firTaps);

// The loader's default: the default kernel, no filter oversampling,
// anti-alias resonance 0 and cutoff 0.28 (render held off).
void buildDefaultKernel(QualityState& q);

// The state a new plug-in starts with: no table yet, no sub-steps, a single
// FIR weight of 1.0, no filter oversampling.
void setQualityDefaults(QualityState& q);

// Frees the kernel table.
void freeInterpolationKernel(QualityState& q);

}  // namespace velostrin
