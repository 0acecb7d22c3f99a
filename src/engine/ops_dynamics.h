// Dynamics operations: the soft noise gates SNG and SNG2, the compressor
// COMP, the compressor with a low-level expander COMP2 and the expander gate
// COMPNG.
#pragma once

#include "engine/operation_dispatch.h"

namespace velostrin {

// Puts this family's kernels into the dispatch table (indexed by opcode).
void registerDynamicsKernels(OperationKernel* table);

}  // namespace velostrin
