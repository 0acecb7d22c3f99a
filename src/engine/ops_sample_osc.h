// The sample and partial oscillator operation (OSCG): plays a recorded sample
// slot (with the slot's loops and release section, or with loop points given
// at run time), the partials of a synthetic slot, a sine or a shaped wave,
// with optional phase or position modulation, a built-in envelope and a
// filter stage.
#pragma once

#include <cstdint>

#include "engine/operation_dispatch.h"
#include "language/operation.h"

namespace velostrin {

// The wave shapes of synthetic partials and of OSCG's shaped modulators, at
// phase `phase` in [-pi, pi]: 0 sine, 1 square, 2 saw, 3 triangle, 4 noise in
// [-1, 1), 5..8 sine with its magnitude raised to 0.3, 0.1, 0.03, 0.01,
// 9..12 x - x^9, x - x^19, x - x^39, x - x^59 (x = phase / pi), 99 noise in
// [0, 1). Any other shape gives 0.
float partialShapeValue(int shape, float phase);

// The longest stretch oscgStretch takes (its per-sample values live on the
// stack).
constexpr int kOscgStretchLongest = 256;

// Runs OSCG over `count` consecutive samples (1..kOscgStretchLongest) from the sample at
// `firstNow` (sample index `firstIndex`) in one call, with arguments `aL` and
// `aR` that stay the same at every sample, leaving each sample's result in
// outLeft[s] and outRight[s] and the operation's record (and the render's
// keep-alive flag) exactly as `count` calls of the per-sample kernel would.
// Returns false, having written nothing, when it does not cover the
// operation's present case (the per-sample kernel then runs). With
// gainBuiltins, the voice's GAIN (MCC 140) is gainBuiltins[s] at sample s
// (running layer modulators move it) and every other built-in value stays
// as it stands. With `moving`, the filter arguments it names move from
// sample to sample (any other moving position is not covered).
// Arguments of OSCG's filter (its cutoff, resonance and amount, after the
// filter type) that move within a stretch: position[i]'s values at sample s
// are left[i][s] and right[i][s].
struct OscgMovingArguments {
  int count;
  int position[kMaxArguments];
  const float* left[kMaxArguments];
  const float* right[kMaxArguments];
};

bool oscgStretch(OperationContext& c, Operation& op, const float* aL, const float* aR, int64_t firstNow,
                 int firstIndex, int count, float* outLeft, float* outRight,
                 const float* gainBuiltins = nullptr, const OscgMovingArguments* moving = nullptr);

// Puts this family's kernels into the dispatch table (indexed by opcode).
void registerSampleOscillatorKernels(OperationKernel* table);

}  // namespace velostrin
