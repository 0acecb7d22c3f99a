// The sample and partial oscillator operation.
#pragma once

#include "engine/operation_dispatch.h"

namespace velostrin {

// Puts this family's kernels into the dispatch table (indexed by opcode).
void registerSampleOscillatorKernels(OperationKernel* table);

}  // namespace velostrin
