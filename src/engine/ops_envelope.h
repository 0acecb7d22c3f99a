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

// Runs an envelope operation (ENV, ENVCURVE, ENV0, ENV1, ENV2) over `count`
// consecutive samples from the sample at `firstNow` in one call, with
// arguments `a` (left values) that stay the same at every sample: each
// sample's level goes to outLeft[s] and outRight[s], and the operation's
// record and the render's keep-alive flag are left exactly as `count` calls
// of the per-sample kernel leave them (c.now is left as it stands). ENV0,
// ENV1 and ENV2 run each stage in a loop of its own. Returns false, having
// done nothing, for any other operation and in the POST section.
bool envelopeStretch(OperationContext& c, Operation& op, const float* a, int64_t firstNow, int count,
                     float* outLeft, float* outRight);

// Puts this family's kernels into the dispatch table (indexed by opcode).
void registerEnvelopeKernels(OperationKernel* table);

}  // namespace velostrin
