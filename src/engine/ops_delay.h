// Delay operations: DELAY, DELAYF, DELAYFF, DELAY2C, DELAYFF2..4, DELAYFFX4,
// DELAYFF5, DELAYFF5D, the ping-pong delays PPDELAY, PPDELAY2, PPDELAY2D and
// the NI twins of all of them, which read the line without interpolation.
#pragma once

#include <cstdint>

#include "engine/operation_dispatch.h"

namespace velostrin {

// Floats of the line a delay of this opcode needs when its left and right
// times are fixed for its life, at this sample rate, with `ringSize` (the
// MAXDLY line) the most it may take: a power of two that holds the delay
// plus the sample the interpolation reads beyond it. A time counted in bars
// (negative) takes the whole ring.
int64_t delayLineFloats(int opcode, float timeLeft, float timeRight, float sampleRate, int64_t ringSize);

// Puts this family's kernels into the dispatch table (indexed by opcode).
void registerDelayKernels(OperationKernel* table);

}  // namespace velostrin
