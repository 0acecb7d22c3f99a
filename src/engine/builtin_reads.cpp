#include "engine/builtin_reads.h"

#include "engine/operand_decode.h"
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
#include "engine/pitch.h"
#include "language/operation.h"

namespace velostrin {

namespace {

// The kernels each family registers and what they read besides their
// operands. A kernel found in the dispatch table that is not the family's
// own (installed at run time) counts as reading everything.
struct FamilyReads {
  OperationKernel kernels[kFamilyKernelCount] = {};
  uint32_t reads[kFamilyKernelCount] = {};

  FamilyReads() {
    add(registerControllerKernels, kEveryBuiltin);  // MCC2, MCC3: computed numbers; MIDIOUT
    add(registerEnvelopeKernels, 0);
    add(registerDelayKernels, 0);
    add(registerChorusKernels, 0);
    add(registerReverbKernels, 0);
    add(registerDynamicsKernels, 0);
    add(registerFilterKernels, kFrequencyBuiltins);  // DEFAULTFC
    add(registerSampleOscillatorKernels, kFrequencyBuiltins);
    add(registerOtherOscillatorKernels, kFrequencyBuiltins);  // FREQ
  }

  void add(void (*registerFamily)(OperationKernel*), uint32_t familyReads) {
    OperationKernel table[kFamilyKernelCount] = {};
    registerFamily(table);
    for (int i = 0; i < kFamilyKernelCount; ++i)
      if (table[i]) {
        kernels[i] = table[i];
        reads[i] = familyReads;
      }
  }
};

const FamilyReads gFamilyReads;

uint32_t opcodeReads(int32_t opcode) {
  if (opcode == kOpCopy) return 0;
  if (opcode < 0 || opcode >= kFamilyKernelCount) return kEveryBuiltin;
  const OperationKernel kernel = familyKernel(opcode);
  // No kernel: the interpreter's own operators, jumps and arithmetic family,
  // which read nothing besides their operands.
  if (!kernel) return 0;
  return kernel == gFamilyReads.kernels[opcode] ? gFamilyReads.reads[opcode] : kEveryBuiltin;
}

// Destinations that stay inside the voice: slots, outputs, SENDS on the
// extended path, the never-written codes, and none.
bool destinationInsideVoice(int32_t code, bool extendedPath) {
  if (code >= 0 && code < kMaxResultSlots) return true;
  if (code == kNoDestination || code == kOutSlot || code == kInSlot || code == kInzSlot) return true;
  if (code >= 99000 && code <= 99199) return true;
  return extendedPath && code <= kSendsSlot1 && code > kSendsSlot1 - 4;
}

}  // namespace

uint32_t builtinReadsOfOperations(const Operation* operations, int count, bool extendedPath) {
  if (!operations || count <= 0) return 0;
  uint32_t reads = 0;
  for (int i = 0; i < count; ++i) {
    const Operation& op = operations[i];
    reads |= opcodeReads(op.opcode);
    if (!destinationInsideVoice(op.destination, extendedPath)) reads = kEveryBuiltin;
    // Every argument position, also beyond the count: a superset.
    for (int k = 0; k < kMaxArguments; ++k) {
      const int64_t m = int64_t{kMccSlotBase} - op.arguments[k];
      if (m >= 0 && m <= kMaxSlotMcc) reads |= builtinBitOfMcc(static_cast<int>(m));
    }
    if (reads == kEveryBuiltin) break;
  }
  return reads;
}

}  // namespace velostrin
