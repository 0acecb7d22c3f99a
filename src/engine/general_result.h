// The result pair of one operation of the general path from its gathered
// arguments: shared by the per-sample interpreter and the stretches, so that
// both compute every operation the same way.
#pragma once

#include "engine/operation_dispatch.h"
#include "engine/ops_arith.h"
#include "language/opcodes.h"
#include "language/operation.h"

namespace velostrin {

struct OperationContext;

// An operation computed again only when its arguments change (onChange):
// its result pair from the kept one when every gathered argument has the
// bits it had at its last computation, else computed (it is a function of
// its operands alone) and kept with its arguments in scratch.
void runOnChange(OperationContext& c, Operation& op, const float* aL, const float* aR, float* left,
                 float* right);

// Computes op's result pair (any opcode but the jump and MIDI output) into
// left and right. Returns true when a family kernel ran: it may have written
// controllers that started notes on the voice.
[[gnu::always_inline]] inline bool generalResult(OperationContext& c, Operation& op, const float* aL,
                                                 const float* aR, float& left, float& right) {
  if (op.onChange) [[unlikely]] {
    runOnChange(c, op, aL, aR, &left, &right);
    return false;
  }
  switch (op.decodedOpcode) {
    case kOpCopy:
    case kOpSum:
    case kOpSub:
    case kOpProd:
    case kOpDiv:
      operatorPair(op.decodedOpcode, aL[0], aR[0], aL[1], aR[1], &left, &right);
      return false;
    case kOpPow:
      left = powOfBase(aL[0], aL[1]);
      right = sameBits(aL[0], aR[0]) && sameBits(aL[1], aR[1]) ? left : powOfBase(aR[0], aR[1]);
      return false;
    case kOpSin:
      sinPair(aL[0], aR[0], &left, &right);
      return false;
    case kOpVar:
    case kOpPrev:
      left = right = 0.0f;
      return false;
    case kOpCents:
    case kOpPan:
      // The pitch and position functions of every imported layer, computed
      // here unless a kernel stands in for them.
      if (familyKernelInline(op.decodedOpcode) == nullptr) {
        float result[2];
        if (op.decodedOpcode == kOpCents)
          centsPair(aL, aR, result);
        else
          panOperation(op, aL, aR, result);
        left = result[0];
        right = result[1];
        return false;
      }
      [[fallthrough]];
    default: {
      // The families' kernels first (the arithmetic family has none): the
      // sample players and filters are reached without the arithmetic
      // switch.
      float result[2] = {0.0f, 0.0f};
      bool kernelRan = false;
      if (const OperationKernel kernel = familyKernelInline(op.decodedOpcode)) {
        kernel(c, op, aL, aR, result);
        kernelRan = true;
      } else {
        runArithmeticOperation(op.decodedOpcode, c, op, aL, aR, result);
      }
      // Read as two floats: the kernels store the pair one float at a
      // time, and a wide load of both would wait for the stores to retire
      // (the store cannot be forwarded to it).
      const volatile float* const stored = result;
      left = stored[0];
      right = stored[1];
      return kernelRan;
    }
  }
}

}  // namespace velostrin
