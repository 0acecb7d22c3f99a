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
// puts its kernels in through its register function. Zero until
// prepareEngineTables fills it: no code of this build's instruction set runs
// when the module is loaded, before its entry has checked the processor.
struct KernelTable {
  OperationKernel kernels[kOpcodeCount] = {};
};

constinit KernelTable gTable;
uint32_t gKernelGeneration = 0;

void fillKernelTable() {
  OperationKernel* kernels = gTable.kernels;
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

}  // namespace

void prepareEngineTables() {
  static const bool prepared = [] {
    fillKernelTable();
    prepareFamilyReads();
    prepareConstantKernels();
    return true;
  }();
  (void)prepared;
}

OperationKernel* const gFamilyKernels = gTable.kernels;

OperationKernel familyKernel(int opcode) {
  prepareEngineTables();
  return opcode >= 0 && opcode < kOpcodeCount ? gTable.kernels[opcode] : nullptr;
}

OperationKernel replaceFamilyKernel(int opcode, OperationKernel kernel) {
  if (opcode < 0 || opcode >= kOpcodeCount) return nullptr;
  prepareEngineTables();
  OperationKernel& slot = gTable.kernels[opcode];
  const OperationKernel previous = slot;
  slot = kernel;
  ++gKernelGeneration;
  return previous;
}

uint32_t familyKernelGeneration() { return gKernelGeneration; }

}  // namespace velostrin
