#include "engine/interpreter.h"

#include <cmath>
#include <cstdint>

#include "core/log.h"
#include "core/mcc_set.h"
#include "core/mcc_space.h"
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

// Channel-0 MCC m at `now`: the previous value before its change time.
inline float channelZeroValue(const MccSpace& mcc, int m, int64_t now) {
  return now < mcc.changeTime[0][m] ? mcc.previousValue[0][m] : mcc.currentValue[0][m];
}

// One operand of op at the context's sample, by its decoded kind. `channel`
// is the context's channel made valid (0..15).
inline void fetchOperand(OperationContext& c, const Operation& op, int k, int channel, const float* slotsLeft,
                         const float* slotsRight, float* left, float* right) {
  const int index = op.argumentIndexes[k];
  const uint8_t kind = op.argumentKinds[k];
  if (kind == kOperandSlot) {  // by far the most common
    *left = slotsLeft[index];
    *right = slotsRight[index];
    return;
  }
  Plugin& p = *c.plugin;
  const RenderScratch& rs = p.render;
  switch (kind) {
    case kOperandMccDirect:
      *left = *right = channelZeroValue(p.mcc, index, c.now);
      return;
    case kOperandMccSmoothed: {
      // readOperandController's path for these numbers, its tests settled
      // by the decoding.
      MccSpace& mcc = p.mcc;
      const float x = c.now < mcc.changeTime[channel][index] ? mcc.previousValue[channel][index]
                                                             : mcc.currentValue[channel][index];
      float& state = mcc.smoothingState[channel][index];
      if (c.firstSample) {
        state = x;
        *left = *right = x;
        return;
      }
      state = p.rates.smoothingDecay * state + p.rates.alphaMCC * x;
      *left = *right = state;
      return;
    }
    case kOperandMccRaw: {
      const MccSpace& mcc = p.mcc;
      *left = *right = c.now < mcc.changeTime[channel][index] ? mcc.previousValue[channel][index]
                                                              : mcc.currentValue[channel][index];
      return;
    }
    case kOperandMcc:
      *left = *right = readOperandController(p, index, c.now, c.channel, c.firstSample);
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

// Operand k of a fast form: a value slot, or a channel-0 MCC with kChannelZero.
template <bool kChannelZero>
[[gnu::always_inline]] inline void fastOperand(const Operation& op, int k, const MccSpace& mcc, int64_t now,
                                               const float* slotsLeft, const float* slotsRight, float* left,
                                               float* right) {
  const int index = op.argumentIndexes[k];
  if constexpr (kChannelZero) {
    *left = *right = channelZeroValue(mcc, index, now);
  } else {
    *left = slotsLeft[index];
    *right = slotsRight[index];
  }
}

// The per-sample state a fast form reads and writes.
struct FastFrame {
  const MccSpace& mcc;
  int64_t now;
  float* slotsLeft;
  float* slotsRight;
  float* aL;
  float* aR;
  RenderScratch& rs;
};

// One fast form other than the jump, specialised for its whole form byte:
// no test of its kinds is left for the sample.
template <uint8_t kFast>
[[gnu::always_inline]] inline void runFastForm(const Operation& op, const FastFrame& f) {
  constexpr uint8_t kForm = kFast & kFastFormMask;
  float l0;
  float r0;
  fastOperand<(kFast & kFastMcc0) != 0>(op, 0, f.mcc, f.now, f.slotsLeft, f.slotsRight, &l0, &r0);
  f.aL[0] = l0;
  f.aR[0] = r0;
  float left;
  float right;
  if constexpr (kForm == kFastSlotSin) {
    sinPair(l0, r0, &left, &right);
  } else if constexpr (kForm == kFastSlotCopy) {
    left = l0;
    right = r0;
  } else {
    float l1;
    float r1;
    fastOperand<(kFast & kFastMcc1) != 0>(op, 1, f.mcc, f.now, f.slotsLeft, f.slotsRight, &l1, &r1);
    f.aL[1] = l1;
    f.aR[1] = r1;
    operatorPair(kForm - 2, l0, r0, l1, r1, &left, &right);
  }
  const int d = op.destinationIndex;
  if constexpr ((kFast & kFastToOutput) != 0) {
    f.rs.outAccumulators[d][0] = left;
    f.rs.outAccumulators[d][1] = right;
  } else {
    f.slotsLeft[d] = left;
    f.slotsRight[d] = right;
  }
}

// The fast jump's comparison, its operands left in the shared arrays.
template <uint8_t kFast>
[[gnu::always_inline]] inline bool fastJumpTaken(const Operation& op, const FastFrame& f) {
  float l0;
  float r0;
  float l1;
  float r1;
  fastOperand<(kFast & kFastMcc0) != 0>(op, 0, f.mcc, f.now, f.slotsLeft, f.slotsRight, &l0, &r0);
  fastOperand<(kFast & kFastMcc1) != 0>(op, 1, f.mcc, f.now, f.slotsLeft, f.slotsRight, &l1, &r1);
  f.aL[0] = l0;
  f.aR[0] = r0;
  f.aL[1] = l1;
  f.aR[1] = r1;
  return jumpTaken(op.decodedComparison, l0, l1);
}

static_assert(kFastSlotCopy - 2 == kOpCopy && kFastSlotSum - 2 == kOpSum && kFastSlotSub - 2 == kOpSub &&
                  kFastSlotProd - 2 == kOpProd && kFastSlotDiv - 2 == kOpDiv,
              "the fast operator forms are their opcodes plus 2");

// What followJump returns when the run ends.
constexpr int kEndOfRun = -2;

// Follows a taken jump of op: counts it against the jump limit and returns
// the index of the operation before the target (the loop's increment
// reaches the target), or kEndOfRun. Kept out of line: the loop's index and
// counters stay in registers.
[[gnu::noinline]] int followJump(OperationContext& c, const Operation& op, int count, int* jumps) {
  if (++*jumps > kJumpLimit) {
    RenderScratch& rs = c.plugin->render;
    reportJumpLimit(c);
    rs.jumpLimitReached = 1;
    if (c.isPost) rs.postStopped = 1;
    return kEndOfRun;
  }
  const int target = op.decodedJumpTarget;
  if (target < -1 || target >= count) return kEndOfRun;  // EXIT, or a target beyond the list
  return target;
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
  const MccSpace& mcc = p.mcc;
  const int64_t now = c.now;
  const int channel = static_cast<unsigned>(c.channel) < kMidiChannels ? c.channel : 0;
  const bool holdOpen = c.isPost ? c.triggerTime >= 0 : now == c.triggerTime;
  int jumps = 0;
  const FastFrame frame{mcc, now, slotsLeft, slotsRight, aL, aR, rs};

// The cases of one fast form with a result, to a slot and to an output pair.
#define VELOSTRIN_FAST_RESULT(form)                    \
  case (form):                                         \
    runFastForm<(form)>(op, frame);                    \
    continue;                                          \
  case (form) | kFastToOutput:                         \
    runFastForm<(form) | kFastToOutput>(op, frame);    \
    continue;
// A form with one operand, and with two, over every operand kind.
#define VELOSTRIN_FAST_UNARY(form) \
  VELOSTRIN_FAST_RESULT(form)      \
  VELOSTRIN_FAST_RESULT((form) | kFastMcc0)
#define VELOSTRIN_FAST_BINARY(form)                  \
  VELOSTRIN_FAST_UNARY(form)                         \
  VELOSTRIN_FAST_RESULT((form) | kFastMcc1)          \
  VELOSTRIN_FAST_RESULT((form) | kFastMcc0 | kFastMcc1)
#define VELOSTRIN_FAST_JUMP(form)                                           \
  case (form):                                                              \
    if (fastJumpTaken<(form)>(op, frame)) {                                 \
      const int next = followJump(c, op, count, &jumps);                    \
      if (next == kEndOfRun) return;                                        \
      i = next;                                                             \
    }                                                                       \
    continue;

  for (int i = 0; i < count; ++i) {
    Operation& op = ops[i];

    // The fast forms: operands read without the kind switch, the operator,
    // SIN or the jump, and a slot or output result; the arguments are also
    // left in the shared arrays where the general path leaves them.
    switch (op.fastForm) {
      VELOSTRIN_FAST_UNARY(kFastSlotCopy)
      VELOSTRIN_FAST_UNARY(kFastSlotSin)
      VELOSTRIN_FAST_BINARY(kFastSlotSum)
      VELOSTRIN_FAST_BINARY(kFastSlotSub)
      VELOSTRIN_FAST_BINARY(kFastSlotProd)
      VELOSTRIN_FAST_BINARY(kFastSlotDiv)
      VELOSTRIN_FAST_JUMP(kFastJump)
      VELOSTRIN_FAST_JUMP(kFastJump | kFastMcc0)
      VELOSTRIN_FAST_JUMP(kFastJump | kFastMcc1)
      VELOSTRIN_FAST_JUMP(kFastJump | kFastMcc0 | kFastMcc1)
      default:
        break;  // kFastNone: the general path
    }
#undef VELOSTRIN_FAST_JUMP
#undef VELOSTRIN_FAST_BINARY
#undef VELOSTRIN_FAST_UNARY
#undef VELOSTRIN_FAST_RESULT

    if (op.decodedHold && !holdOpen) continue;

    // Arguments from gatherFrom on, into the shared arrays.
    const int argumentCount = op.decodedArgumentCount;
    int k = op.gatherFrom;
    if (op.slotArguments) {
      for (; k < argumentCount; ++k) {
        const int index = op.argumentIndexes[k];
        aL[k] = slotsLeft[index];
        aR[k] = slotsRight[index];
      }
    } else {
      for (; k < argumentCount; ++k)
        fetchOperand(c, op, k, channel, slotsLeft, slotsRight, &aL[k], &aR[k]);
    }

    // The result pair stays in registers for the operations computed here;
    // the others fill `result`.
    float left;
    float right;
    switch (op.decodedOpcode) {
      case kOpCopy:
      case kOpSum:
      case kOpSub:
      case kOpProd:
      case kOpDiv:
        operatorPair(op.decodedOpcode, aL[0], aR[0], aL[1], aR[1], &left, &right);
        break;
      case kOpPow:
        left = std::pow(aL[0], aL[1]);
        right = std::pow(aR[0], aR[1]);
        break;
      case kOpSin:
        sinPair(aL[0], aR[0], &left, &right);
        break;
      case kOpIf:
        if (jumpTaken(op.decodedComparison, aL[0], aL[1])) {
          const int next = followJump(c, op, count, &jumps);
          if (next == kEndOfRun) return;
          i = next;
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
