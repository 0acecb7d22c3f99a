// The sample and partial oscillator operation (OSCG): plays a recorded sample
// slot (with the slot's loops and release section, or with loop points given
// at run time), the partials of a synthetic slot, a sine or a shaped wave,
// with optional phase or position modulation, a built-in envelope and a
// filter stage.
#pragma once

#include "engine/operation_dispatch.h"

namespace velostrin {

// The wave shapes of synthetic partials and of OSCG's shaped modulators, at
// phase `phase` in [-pi, pi]: 0 sine, 1 square, 2 saw, 3 triangle, 4 noise in
// [-1, 1), 5..8 sine with its magnitude raised to 0.3, 0.1, 0.03, 0.01,
// 9..12 x - x^9, x - x^19, x - x^39, x - x^59 (x = phase / pi), 99 noise in
// [0, 1). Any other shape gives 0.
float partialShapeValue(int shape, float phase);

// Puts this family's kernels into the dispatch table (indexed by opcode).
void registerSampleOscillatorKernels(OperationKernel* table);

}  // namespace velostrin
