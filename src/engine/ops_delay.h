// Delay operations: DELAY, DELAYF, DELAYFF, DELAY2C, DELAYFF2..4, DELAYFFX4,
// DELAYFF5, DELAYFF5D, the ping-pong delays PPDELAY, PPDELAY2, PPDELAY2D and
// the NI twins of all of them, which read the line without interpolation.
#pragma once

#include "engine/operation_dispatch.h"

namespace velostrin {

// Puts this family's kernels into the dispatch table (indexed by opcode).
void registerDelayKernels(OperationKernel* table);

}  // namespace velostrin
