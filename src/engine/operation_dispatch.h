// The operation families outside the interpreter's own switch (controllers and
// MIDI output, envelopes, delays, filters, chorus, oscillators, reverbs,
// dynamics) reach the interpreter through one table of kernels by opcode.
#pragma once

#include <cstdint>

namespace velostrin {

struct Operation;
struct OperationContext;

// A family kernel: computes the result pair r of operation op from the
// gathered argument values aL and aR (a0 at index 0) and may update op's
// run-time state. A kernel for *MIDIOUT (opcode 28) produces no result.
using OperationKernel = void (*)(OperationContext& c, Operation& op, const float* aL, const float* aR,
                                 float* r);

// The kernel installed for an opcode, or null: an opcode without a kernel
// gives (0, 0).
OperationKernel familyKernel(int opcode);

constexpr int kFamilyKernelCount = 135;  // opcodes 0..134

// The table itself, for the interpreter's per-sample lookup without a call
// (filled by prepareEngineTables, which every instance runs when it is made).
extern OperationKernel* const gFamilyKernels;

// Fills the engine's tables of kernels once per process, on the first call
// (familyKernel and the instance's constructor make it). Never when the
// module is loaded: a build for an instruction-set extension runs none of
// its code before its entry has checked that the processor has it.
void prepareEngineTables();
// Its parts in the files of their tables.
void prepareFamilyReads();
void prepareConstantKernels();

inline OperationKernel familyKernelInline(int opcode) {
  return static_cast<unsigned>(opcode) < static_cast<unsigned>(kFamilyKernelCount) ? gFamilyKernels[opcode]
                                                                                   : nullptr;
}

// Installs a kernel for an opcode (null removes it) and returns the one it
// replaces. The table is shared by every instance: change it only while no
// instance renders (tests use it to stand in for families).
OperationKernel replaceFamilyKernel(int opcode, OperationKernel kernel);

// Counts the replacements: what is planned from the table (which operations
// a stretch may run) stays valid while the count stays the same.
uint32_t familyKernelGeneration();

}  // namespace velostrin
