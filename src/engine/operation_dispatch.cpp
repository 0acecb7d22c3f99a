#include "engine/operation_dispatch.h"

#include "engine/ops_chorus.h"
#include "engine/ops_controller.h"
#include "engine/ops_delay.h"
#include "engine/ops_dynamics.h"
#include "engine/ops_envelope.h"
#include "engine/ops_filter.h"
#include "engine/ops_other_osc.h"
#include "engine/ops_reverb.h"
#include "engine/ops_sample_osc.h"

namespace velostrin {

namespace {

constexpr int kOpcodeCount = kFamilyKernelCount;

// One entry per family opcode. The operators, *IF and the arithmetic family
// run in the interpreter itself and have no entry here; every other family
// puts its kernels in through its register function.
struct KernelTable {
  OperationKernel kernels[kOpcodeCount] = {};
  KernelTable() {
    registerControllerKernels(kernels);
    registerEnvelopeKernels(kernels);
    registerDelayKernels(kernels);
    registerChorusKernels(kernels);
    registerReverbKernels(kernels);
    registerDynamicsKernels(kernels);
    registerFilterKernels(kernels);
    registerSampleOscillatorKernels(kernels);
    registerOtherOscillatorKernels(kernels);
  }
};

KernelTable gTable;
uint32_t gKernelGeneration = 0;

}  // namespace

OperationKernel* const gFamilyKernels = gTable.kernels;

OperationKernel familyKernel(int opcode) {
  return opcode >= 0 && opcode < kOpcodeCount ? gTable.kernels[opcode] : nullptr;
}

OperationKernel replaceFamilyKernel(int opcode, OperationKernel kernel) {
  if (opcode < 0 || opcode >= kOpcodeCount) return nullptr;
  OperationKernel& slot = gTable.kernels[opcode];
  const OperationKernel previous = slot;
  slot = kernel;
  ++gKernelGeneration;
  return previous;
}

uint32_t familyKernelGeneration() { return gKernelGeneration; }

}  // namespace velostrin
