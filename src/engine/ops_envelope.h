// Envelope and curve operations: ENV, ENV0, ENV1, ENV2, ENVCURVE, CURVE and
// MOD2, and the curve shaper they share with the MIDIPOST program runner.
#pragma once

#include <cstdint>

#include "engine/operation_dispatch.h"

namespace velostrin {

struct CurveTable;

// Passes x through curve n: -1 the absolute value, -2..-17 the built-in
// shapes (identity, square, square root, step, their mirrors 1 - x and their
// bipolar forms 2x - 1), 0..255 a user curve (linear between its points, held
// at its ends; fewer than two points pass x through). Any other n passes x
// through. Reads the table only, so it may run on the audio thread.
float applyCurve(const CurveTable& curves, int32_t curve, float x);

// Puts this family's kernels into the dispatch table (indexed by opcode).
void registerEnvelopeKernels(OperationKernel* table);

}  // namespace velostrin
