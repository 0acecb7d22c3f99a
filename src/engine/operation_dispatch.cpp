#include "engine/operation_dispatch.h"

namespace velostrin {

namespace {

constexpr int kOpcodeCount = 135;  // opcodes 0..134

// One entry per family opcode. The operators, *IF and the arithmetic family
// run in the interpreter itself and have no entry here; each family adds its
// kernels to this initialiser.
OperationKernel gKernels[kOpcodeCount] = {};

}  // namespace

OperationKernel familyKernel(int opcode) {
  return opcode >= 0 && opcode < kOpcodeCount ? gKernels[opcode] : nullptr;
}

OperationKernel replaceFamilyKernel(int opcode, OperationKernel kernel) {
  if (opcode < 0 || opcode >= kOpcodeCount) return nullptr;
  const OperationKernel previous = gKernels[opcode];
  gKernels[opcode] = kernel;
  return previous;
}

}  // namespace velostrin
