#include "engine/interpreter.h"

#include <cmath>
#include <cstdint>

#include "core/log.h"
#include "core/mcc_set.h"
#include "core/plugin.h"
#include "engine/controller_reads.h"
#include "engine/operand_decode.h"
#include "engine/operation_context.h"
#include "engine/operation_dispatch.h"
#include "engine/ops_arith.h"
#include "language/operation.h"

namespace velostrin {

namespace {

// Whether a jump with this comparison is taken. The orderings are written so
// that a NaN operand jumps for =, <, <= and not for >, >=, <>.
inline bool jumpTaken(uint8_t comparison, float x, float y) {
  switch (comparison) {
    case kCompareEqual:
      return !(x < y || x > y);
    case kCompareLess:
      return !(x >= y);
    case kCompareGreater:
      return x > y;
    case kCompareLessEqual:
      return !(x > y);
    case kCompareGreaterEqual:
      return x >= y;
    case kCompareNotEqual:
      return x < y || x > y;
    default:
      return true;
  }
}

void reportJumpLimit(OperationContext& c) {
  Plugin& p = *c.plugin;
  if (p.render.jumpLimitReportedFor == p.layers.records) return;
  p.render.jumpLimitReportedFor = p.layers.records;
  if (logLevel(p.log) >= 1)
    logFormat(p.log,
              "WARNING: %d jumps taken in one sample by the operations of %s %d; the list was ended for "
              "that sample.\r\n",
              kJumpLimit, c.isPost ? "POST section" : "voice", c.isPost ? 0 : c.voiceIndex);
}

void prepareAccumulators(OperationContext& c, RenderScratch& rs) {
  rs.outAccumulators[0][0] = 0.0f;
  rs.outAccumulators[0][1] = 0.0f;
  const int pairs = c.extendedPath ? c.outputPairs : (c.outputPairs > 0 ? 1 : 0);
  if (c.isPost) {
    const int s = c.sampleIndex;
    for (int k = 0; k < pairs; ++k) {
      const float* left = c.outputs[2 * k];
      const float* right = c.outputs[2 * k + 1];
      rs.outAccumulators[k][0] = left ? left[s] : 0.0f;
      rs.outAccumulators[k][1] = right ? right[s] : 0.0f;
    }
    if (c.sendsUsed) {
      float* const* buses = c.plugin->sendBuses;
      for (int j = 0; j < kSendValues; ++j) rs.sendValues[j] = c.sendBusesActive ? buses[j][s] : 0.0f;
    }
  } else {
    for (int k = 1; k < pairs; ++k) rs.outAccumulators[k][0] = rs.outAccumulators[k][1] = 0.0f;
    if (c.sendsUsed)
      for (float& v : rs.sendValues) v = 0.0f;
  }
}

// One operand of op at the context's sample, by its decoded kind.
inline void fetchOperand(OperationContext& c, const Operation& op, int k, const float* slotsLeft,
                         const float* slotsRight, float* left, float* right) {
  const int index = op.argumentIndexes[k];
  const uint8_t kind = op.argumentKinds[k];
  if (kind == kOperandSlot) {  // by far the most common
    *left = slotsLeft[index];
    *right = slotsRight[index];
    return;
  }
  const RenderScratch& rs = c.plugin->render;
  switch (kind) {
    case kOperandMccDirect: {
      const MccSpace& mcc = c.plugin->mcc;
      *left = *right =
          c.now < mcc.changeTime[0][index] ? mcc.previousValue[0][index] : mcc.currentValue[0][index];
      return;
    }
    case kOperandMcc:
      *left = *right = readOperandController(*c.plugin, index, c.now, c.channel, c.firstSample);
      return;
    case kOperandOutput:
      *left = rs.outAccumulators[index][0];
      *right = rs.outAccumulators[index][1];
      return;
    case kOperandInput: {
      const float* l = c.inputs ? c.inputs[index] : nullptr;
      const float* r = c.inputs ? c.inputs[index + 1] : nullptr;
      *left = l ? l[c.sampleIndex] : 0.0f;
      *right = r ? r[c.sampleIndex] : 0.0f;
      return;
    }
    case kOperandSend:
      *left = rs.sendValues[2 * index];
      *right = rs.sendValues[2 * index + 1];
      return;
    default:
      *left = *right = 0.0f;
      return;
  }
}

}  // namespace

void runOperationList(OperationContext& c) {
  Plugin& p = *c.plugin;
  Voice& v = *c.voice;
  RenderScratch& rs = p.render;
  prepareAccumulators(c, rs);
  if (c.isPost && rs.postStopped) return;

  Operation* const ops = v.operations;
  if (!ops) return;
  int count = v.operationCount;
  float* const slotsLeft = v.slotValuesLeft;
  float* const slotsRight = v.slotValuesRight;
  float* const aL = rs.argumentsLeft;
  float* const aR = rs.argumentsRight;
  const int64_t now = c.now;
  const bool holdOpen = c.isPost ? c.triggerTime >= 0 : now == c.triggerTime;
  int jumps = 0;

  for (int i = 0; i < count; ++i) {
    Operation& op = ops[i];

    // The fast forms: slot arguments and a slot or output result, with the
    // arguments also left in the shared arrays where the general path leaves
    // them.
    if (const uint8_t fast = op.fastForm) {
      const uint8_t form = fast & static_cast<uint8_t>(~kFastToOutput);
      const int s0 = op.argumentIndexes[0];
      const float l0 = slotsLeft[s0];
      const float r0 = slotsRight[s0];
      aL[0] = l0;
      aR[0] = r0;
      float left;
      float right;
      if (form == kFastSlotCopy || form == kFastSlotSin) {
        if (form == kFastSlotSin) {
          left = std::sin(l0);
          right = std::sin(r0);
        } else {
          left = l0;
          right = r0;
        }
      } else {
        const int s1 = op.argumentIndexes[1];
        const float l1 = slotsLeft[s1];
        const float r1 = slotsRight[s1];
        aL[1] = l1;
        aR[1] = r1;
        switch (form) {
          case kFastSlotSum:
            left = l0 + l1;
            right = r0 + r1;
            break;
          case kFastSlotSub:
            left = l0 - l1;
            right = r0 - r1;
            break;
          case kFastSlotProd:
            left = l0 * l1;
            right = r0 * r1;
            break;
          default:  // kFastSlotDiv
            left = l0 / l1;
            right = r0 / r1;
            break;
        }
      }
      const int d = op.destinationIndex;
      if (fast & kFastToOutput) {
        rs.outAccumulators[d][0] = left;
        rs.outAccumulators[d][1] = right;
      } else {
        slotsLeft[d] = left;
        slotsRight[d] = right;
      }
      continue;
    }

    if (op.decodedHold && !holdOpen) continue;

    // Arguments from gatherFrom on: into the shared arrays, and the first two
    // also into registers for the operations computed here (reading them back
    // from the arrays right after storing them stalls the processor).
    const int argumentCount = op.decodedArgumentCount;
    int k = op.gatherFrom;
    float a0l;
    float a0r;
    float a1l;
    float a1r;
    if (k == 0 && argumentCount > 0) {
      fetchOperand(c, op, 0, slotsLeft, slotsRight, &a0l, &a0r);
      aL[0] = a0l;
      aR[0] = a0r;
      k = 1;
    } else {
      a0l = aL[0];
      a0r = aR[0];
    }
    if (k == 1 && argumentCount > 1) {
      fetchOperand(c, op, 1, slotsLeft, slotsRight, &a1l, &a1r);
      aL[1] = a1l;
      aR[1] = a1r;
      k = 2;
    } else {
      a1l = aL[1];
      a1r = aR[1];
    }
    for (; k < argumentCount; ++k) fetchOperand(c, op, k, slotsLeft, slotsRight, &aL[k], &aR[k]);

    // The result pair stays in registers for the operations computed here;
    // the others fill `result`.
    float left;
    float right;
    switch (op.decodedOpcode) {
      case kOpCopy:
        left = a0l;
        right = a0r;
        break;
      case kOpSum:
        left = a0l + a1l;
        right = a0r + a1r;
        break;
      case kOpSub:
        left = a0l - a1l;
        right = a0r - a1r;
        break;
      case kOpProd:
        left = a0l * a1l;
        right = a0r * a1r;
        break;
      case kOpDiv:
        left = a0l / a1l;
        right = a0r / a1r;
        break;
      case kOpPow:
        left = std::pow(a0l, a1l);
        right = std::pow(a0r, a1r);
        break;
      case kOpSin:
        left = std::sin(a0l);
        right = std::sin(a0r);
        break;
      case kOpIf:
        if (jumpTaken(op.decodedComparison, a0l, a1l)) {
          if (++jumps > kJumpLimit) {
            reportJumpLimit(c);
            rs.jumpLimitReached = 1;
            if (c.isPost) rs.postStopped = 1;
            return;
          }
          const int target = op.decodedJumpTarget;
          if (target < -1 || target >= count) return;  // EXIT, or a target beyond the list
          i = target;
        }
        continue;
      case kOpMidiOut:
        if (const OperationKernel kernel = familyKernelInline(kOpMidiOut)) {
          float result[2] = {0.0f, 0.0f};
          kernel(c, op, aL, aR, result);
          if (v.operations != ops) return;
          count = v.operationCount;
        }
        continue;
      case kOpVar:
      case kOpPrev:
        left = right = 0.0f;
        break;
      default: {
        // The families' kernels first (the arithmetic family has none): the
        // sample players and filters are reached without the arithmetic
        // switch.
        float result[2] = {0.0f, 0.0f};
        if (const OperationKernel kernel = familyKernelInline(op.decodedOpcode)) {
          kernel(c, op, aL, aR, result);
          // A kernel that writes controllers may have started notes that
          // took this very voice.
          if (v.operations != ops) return;
          count = v.operationCount;
        } else {
          runArithmeticOperation(op.decodedOpcode, c, op, aL, aR, result);
        }
        left = result[0];
        right = result[1];
        break;
      }
    }

    const int d = op.destinationIndex;
    const uint8_t destination = op.destinationKind;
    if (destination == kDestinationSlot) {
      slotsLeft[d] = left;
      slotsRight[d] = right;
      continue;
    }
    switch (destination) {
      case kDestinationOutput:
        rs.outAccumulators[d][0] = left;
        rs.outAccumulators[d][1] = right;
        break;
      case kDestinationSend:
        rs.sendValues[2 * d] = left;
        rs.sendValues[2 * d + 1] = right;
        break;
      case kDestinationMcc:
        mccSet(p, d, c.channel, (left + right) * 0.5f, now, kReasonOperation, -1);
        // The write's consequences may have started notes that took this
        // voice (its arrays are then kept until its turn ends) or changed its
        // list on a continuation.
        if (v.operations != ops) return;
        count = v.operationCount;
        break;
      default:
        break;
    }
  }
}

}  // namespace velostrin
