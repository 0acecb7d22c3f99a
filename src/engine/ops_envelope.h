// Envelope and curve operations.
#pragma once

#include "engine/operation_dispatch.h"

namespace velostrin {

// Puts this family's kernels into the dispatch table (indexed by opcode).
void registerEnvelopeKernels(OperationKernel* table);

}  // namespace velostrin
