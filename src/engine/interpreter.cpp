#include "engine/interpreter.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/log.h"
#include "core/mcc_set.h"
#include "core/mcc_space.h"
#include "core/plugin.h"
#include "engine/controller_reads.h"
#include "engine/fast_exp2.h"
#include "engine/general_result.h"
#include "engine/operand_decode.h"
#include "engine/operation_context.h"
#include "engine/operation_dispatch.h"
#include "engine/ops_arith.h"
#include "engine/voice_constants.h"
#include "language/operation.h"

namespace velostrin {

namespace {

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

[[gnu::always_inline]] inline void prepareAccumulators(OperationContext& c, RenderScratch& rs) {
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
  return timedValueAt(mcc, 0, m, now);
}

// One operand of op other than a value slot at the context's sample, by its
// decoded kind. `channel` is the context's channel made valid (0..15). Kept
// out of line: the gathering loops stay small and read value slots inline.
[[gnu::noinline]] void fetchOtherOperand(OperationContext& c, const Operation& op, int k, int channel,
                                         float* left, float* right) {
  const int index = op.argumentIndexes[k];
  const uint8_t kind = op.argumentKinds[k];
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
      *left = *right = smoothedValueAt(
          mcc.smoothing, mcc.smoothing.operand, mcc.smoothingState[channel][index], channel, index, c.now,
          c.blockStart, timedRawSteps(mcc, channel, index), p.rates.smoothingDecay);
      return;
    }
    case kOperandMccRaw: {
      const MccSpace& mcc = p.mcc;
      *left = *right = timedValueAt(mcc, channel, index, c.now);
      return;
    }
    case kOperandMcc:
      *left = *right = readOperandController(p, index, c.now, c.channel);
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

// One operand of op at the context's sample, by its decoded kind: a value
// slot (by far the most common) read here, any other through
// fetchOtherOperand.
[[gnu::always_inline]] inline void fetchOperand(OperationContext& c, const Operation& op, int k, int channel,
                                                const float* slotsLeft, const float* slotsRight, float* left,
                                                float* right) {
  const uint8_t kind = op.argumentKinds[k];
  if (kind == kOperandSlot) {
    const int index = op.argumentIndexes[k];
    *left = slotsLeft[index];
    *right = slotsRight[index];
    return;
  }
  if (kind == kOperandOutput) {
    // The output pair as written so far (PAN(OUT, ...) and OUT = OUT + ...).
    const RenderScratch& rs = c.plugin->render;
    const int index = op.argumentIndexes[k];
    *left = rs.outAccumulators[index][0];
    *right = rs.outAccumulators[index][1];
    return;
  }
  fetchOtherOperand(c, op, k, channel, left, right);
}

// Operand k of a fast form: a value slot, or a channel-0 MCC with kChannelZero.
template <bool kChannelZero, class Op>
[[gnu::always_inline]] inline void fastOperand(const Op& op, int k, const MccSpace& mcc, int64_t now,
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
template <uint8_t kFast, class Op>
[[gnu::always_inline]] inline void runFastForm(const Op& op, const FastFrame& f) {
  constexpr uint8_t kForm = kFast & kFastFormMask;
  float l0;
  float r0;
  constexpr bool kLeaveArguments = (kFast & kCompactArgumentsOverwritten) == 0;
  fastOperand<(kFast & kFastMcc0) != 0>(op, 0, f.mcc, f.now, f.slotsLeft, f.slotsRight, &l0, &r0);
  if constexpr (kLeaveArguments) {
    f.aL[0] = l0;
    f.aR[0] = r0;
  }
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
    if constexpr (kLeaveArguments) {
      f.aL[1] = l1;
      f.aR[1] = r1;
    }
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
template <uint8_t kFast, class Op>
[[gnu::always_inline]] inline bool fastJumpTaken(const Op& op, const FastFrame& f) {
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
static_assert((kCompactArgumentsOverwritten & (kFastFormMask | kFastMcc0 | kFastMcc1 | kFastToOutput)) == 0,
              "the compact flag is no fast form flag");
static_assert(kCompactHold > kFastJump && kCompactEnd > kFastJump && kCompactHold <= kFastFormMask &&
                  kCompactEnd <= kFastFormMask && kCompactEnd != kCompactHold,
              "the compact HOLD and end entries are no fast form");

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

// Whether the context's sample runs the HOLD operations.
inline bool holdIsOpen(const OperationContext& c) {
  return c.isPost ? c.triggerTime >= 0 : c.now == c.triggerTime;
}

// The fast-form fields of operation i: its packed entry, or its record.
template <bool kCompact>
[[gnu::always_inline]] inline const auto& fastSource(const Operation* ops, const CompactOperation* compact,
                                                     int i) {
  if constexpr (kCompact)
    return compact[i];
  else
    return ops[i];
}

// The list run from operation `first` on, with `jumps` jumps taken so far in
// the sample; the accumulators are prepared by the caller. With `once` the
// operations marked to run once per voice run at this sample as well. With kCompact the
// fast forms and closed HOLD operations are read from compact, packed from
// this very list at the voice's start count `starts`, the rest from the
// records; a start during the run (a continuation rewrites the list in place)
// runs the rest from the records.
template <bool kCompact>
void runList(OperationContext& c, const CompactOperation* compact, uint32_t starts, int first, int jumps,
             bool once) {
  Plugin& p = *c.plugin;
  Voice& v = *c.voice;
  RenderScratch& rs = p.render;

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
  const bool holdOpen = holdIsOpen(c);
  const FastFrame frame{mcc, now, slotsLeft, slotsRight, aL, aR, rs};

// The cases of one fast form with a result, to a slot and to an output pair,
// leaving its arguments in the shared arrays or (compact entries only) not.
#define VELOSTRIN_FAST_RESULT_LEAVING(form)         \
  case (form):                                      \
    runFastForm<(form)>(op, frame);                 \
    continue;                                       \
  case (form) | kFastToOutput:                      \
    runFastForm<(form) | kFastToOutput>(op, frame); \
    continue;
#define VELOSTRIN_FAST_RESULT(form)   \
  VELOSTRIN_FAST_RESULT_LEAVING(form) \
  VELOSTRIN_FAST_RESULT_LEAVING((form) | kCompactArgumentsOverwritten)
// A form with one operand, and with two, over every operand kind.
#define VELOSTRIN_FAST_UNARY(form) \
  VELOSTRIN_FAST_RESULT(form)      \
  VELOSTRIN_FAST_RESULT((form) | kFastMcc0)
#define VELOSTRIN_FAST_BINARY(form)         \
  VELOSTRIN_FAST_UNARY(form)                \
  VELOSTRIN_FAST_RESULT((form) | kFastMcc1) \
  VELOSTRIN_FAST_RESULT((form) | kFastMcc0 | kFastMcc1)
// The plain forms: copy, SIN and the four operators.
#define VELOSTRIN_FAST_PLAIN_FORMS     \
  VELOSTRIN_FAST_UNARY(kFastSlotCopy)  \
  VELOSTRIN_FAST_UNARY(kFastSlotSin)   \
  VELOSTRIN_FAST_BINARY(kFastSlotSum)  \
  VELOSTRIN_FAST_BINARY(kFastSlotSub)  \
  VELOSTRIN_FAST_BINARY(kFastSlotProd) \
  VELOSTRIN_FAST_BINARY(kFastSlotDiv)
#define VELOSTRIN_FAST_JUMP(form)                            \
  case (form):                                               \
    if (fastJumpTaken<(form)>(op, frame)) {                  \
      const int next = followJump(c, ops[n], count, &jumps); \
      if (next == kEndOfRun) return;                         \
      n = next;                                              \
    }                                                        \
    continue;

// After an operation that may have started a note on this voice: a compact
// run whose list was rewritten goes on from the records.
#define VELOSTRIN_RELISTED_GOES_ON                                                        \
  if constexpr (kCompact) {                                                               \
    if (v.startCount != starts) return runList<false>(c, nullptr, 0, i + 1, jumps, once); \
  }

  // n walks the entries (kCompact) or the records; a list with jumps has an
  // entry per record, so that a jump's target is both.
  for (int n = first;; ++n) {
    if constexpr (!kCompact) {
      if (n >= count) return;
    }
    // The fast forms: operands read without the kind switch, the operator,
    // SIN or the jump, and a slot or output result; the arguments are also
    // left in the shared arrays where the general path leaves them.
    {
      const auto& op = fastSource<kCompact>(ops, compact, n);
      switch (op.fastForm) {
        VELOSTRIN_FAST_PLAIN_FORMS
        VELOSTRIN_FAST_JUMP(kFastJump)
        VELOSTRIN_FAST_JUMP(kFastJump | kFastMcc0)
        VELOSTRIN_FAST_JUMP(kFastJump | kFastMcc1)
        VELOSTRIN_FAST_JUMP(kFastJump | kFastMcc0 | kFastMcc1)
        case kCompactHold:  // only in a compact list
          if (!holdOpen) continue;
          break;
        case kCompactEnd:  // only in a compact list
          return;
        default:
          break;  // kFastNone: the general path
      }
    }
#undef VELOSTRIN_FAST_JUMP

    int i = n;
    if constexpr (kCompact) i = compact[n].record;
    Operation& op = ops[i];
    if (op.decodedHold && !holdOpen && !(once && op.decodedHold == kHoldVoiceConstant)) continue;

    // Arguments from gatherFrom on, into the shared arrays. The kept ones
    // (from keptFrom on) are still there when this operation gathered them
    // earlier in the same sample or at the previous sample of this turn
    // (nothing but this list ran in between).
    int k = op.gatherFrom;
    int end = op.decodedArgumentCount;
    if (const int keptFrom = op.keptFrom) {
      const int64_t last = op.gatheredAt;
      op.gatheredAt = now + 1;
      if (static_cast<uint64_t>(last - now) <= 1 && last > c.blockStart) end = keptFrom;
    }
    if (op.slotArguments) {
      for (; k < end; ++k) {
        const int index = op.argumentIndexes[k];
        aL[k] = slotsLeft[index];
        aR[k] = slotsRight[index];
      }
    } else {
      for (; k < end; ++k) fetchOperand(c, op, k, channel, slotsLeft, slotsRight, &aL[k], &aR[k]);
    }

    // The result pair stays in registers for the operations computed here;
    // the others fill a result pair of their own.
    float left;
    float right;
    if (!op.onChange) {
      if (op.decodedOpcode == kOpIf) {
        if (jumpTaken(op.decodedComparison, aL[0], aL[1])) {
          const int next = followJump(c, op, count, &jumps);
          if (next == kEndOfRun) return;
          n = next;  // a list with jumps has an entry per record
        }
        continue;
      }
      if (op.decodedOpcode == kOpMidiOut) {
        if (const OperationKernel kernel = familyKernelInline(kOpMidiOut)) {
          float result[2] = {0.0f, 0.0f};
          kernel(c, op, aL, aR, result);
          if (v.operations != ops) return;
          count = v.operationCount;
          VELOSTRIN_RELISTED_GOES_ON
        }
        continue;
      }
    }
    if (generalResult(c, op, aL, aR, left, right)) {
      // A kernel that writes controllers may have started notes that took
      // this very voice.
      if (v.operations != ops) return;
      count = v.operationCount;
    }

    const int d = op.destinationIndex;
    const uint8_t destination = op.destinationKind;
    if (destination == kDestinationSlot) {
      slotsLeft[d] = left;
      slotsRight[d] = right;
      VELOSTRIN_RELISTED_GOES_ON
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
    VELOSTRIN_RELISTED_GOES_ON
  }
#undef VELOSTRIN_RELISTED_GOES_ON
}

// A packed list of fast forms only (no jumps, no HOLD, no general path): the
// entries in order up to the end entry.
[[gnu::always_inline]] inline void runPureList(OperationContext& c, Voice& v, RenderScratch& rs,
                                               const CompactOperation* entries) {
  const FastFrame frame{c.plugin->mcc,     c.now, v.slotValuesLeft, v.slotValuesRight, rs.argumentsLeft,
                        rs.argumentsRight, rs};
  for (const CompactOperation* e = entries;; ++e) {
    const CompactOperation& op = *e;
    switch (op.fastForm) {
      VELOSTRIN_FAST_PLAIN_FORMS
      default:
        return;  // kCompactEnd
    }
  }
}
#undef VELOSTRIN_FAST_PLAIN_FORMS
#undef VELOSTRIN_FAST_BINARY
#undef VELOSTRIN_FAST_UNARY
#undef VELOSTRIN_FAST_RESULT
#undef VELOSTRIN_FAST_RESULT_LEAVING

}  // namespace

// Kept out of line: the general path stays small.
[[gnu::noinline]] void runOnChange(OperationContext& c, Operation& op, const float* aL, const float* aR,
                                   float* left, float* right) {
  const int n = op.decodedArgumentCount;
  float* const keptL = op.scratch;
  float* const keptR = op.scratch + n;
  float* const result = op.scratch + 2 * n;
  const size_t bytes = static_cast<size_t>(n) * sizeof(float);
  if (op.onChange == kOnChangeKept && std::memcmp(keptL, aL, bytes) == 0 &&
      std::memcmp(keptR, aR, bytes) == 0) {
    *left = result[0];
    *right = result[1];
    return;
  }
  const int opcode = op.decodedOpcode;
  if (opcode >= kOpCopy && opcode <= kOpDiv) {
    operatorPair(opcode, aL[0], aR[0], aL[1], aR[1], &result[0], &result[1]);
  } else if (opcode == kOpSin) {
    sinPair(aL[0], aR[0], &result[0], &result[1]);
  } else if (opcode == kOpPow) {
    result[0] = powOfBase(aL[0], aL[1]);
    result[1] = sameBits(aL[0], aR[0]) && sameBits(aL[1], aR[1]) ? result[0] : powOfBase(aR[0], aR[1]);
  } else {
    float r[2] = {0.0f, 0.0f};
    if (const OperationKernel kernel = familyKernelInline(op.decodedOpcode))
      kernel(c, op, aL, aR, r);
    else
      runArithmeticOperation(op.decodedOpcode, c, op, aL, aR, r);
    result[0] = r[0];
    result[1] = r[1];
  }
  std::memcpy(keptL, aL, bytes);
  std::memcpy(keptR, aR, bytes);
  op.onChange = kOnChangeKept;
  *left = result[0];
  *right = result[1];
}

// Whether the voice's once-per-voice operations run at this sample; they
// are then no longer pending.
inline bool takeOnceOperations(Voice& v) {
  const bool once = v.onceOperationsPending != 0;
  v.onceOperationsPending = 0;
  return once;
}

void runOperationList(OperationContext& c) {
  RenderScratch& rs = c.plugin->render;
  prepareAccumulators(c, rs);
  if (c.isPost && rs.postStopped) return;
  runList<false>(c, nullptr, 0, 0, 0, takeOnceOperations(*c.voice));
}

void runOperationList(OperationContext& c, const CompactList& list) {
  RenderScratch& rs = c.plugin->render;
  prepareAccumulators(c, rs);
  if (c.isPost && rs.postStopped) return;
  Voice& v = *c.voice;
  const bool once = takeOnceOperations(v);
  if (!once && list.operations && list.operations == v.operations && list.count == v.operationCount &&
      list.starts == v.startCount && !(list.skipsHold && holdIsOpen(c))) [[likely]] {
    if (list.pure)
      runPureList(c, v, rs, list.entries);
    else
      runList<true>(c, list.entries, list.starts, 0, 0, false);
  } else {
    runList<false>(c, nullptr, 0, 0, 0, once);
  }
}

void compactOperationList(const Voice& v, CompactList* list) {
  const Operation* const operations = v.operations;
  const int count = v.operationCount;
  list->operations = nullptr;
  list->count = count;
  list->starts = v.startCount;
  list->skipsHold = 0;
  list->pure = 0;
  list->entries[0].fastForm = kCompactEnd;
  if (!operations || count < 0 || count > kMaxOperations) return;
  // Without jumps the HOLD operations are left out: the entries that remain
  // must fit.
  bool jumps = false;
  int held = 0;
  for (int i = 0; i < count; ++i) {
    if (operations[i].decodedOpcode == kOpIf) jumps = true;
    if (operations[i].decodedHold) ++held;
  }
  if (count - (jumps ? 0 : held) > kCompactOperations) return;
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const Operation& op = operations[i];
    if (!jumps && op.decodedHold) continue;
    CompactOperation& e = list->entries[n++];
    e.argumentIndexes[0] = op.argumentIndexes[0];
    e.argumentIndexes[1] = op.argumentIndexes[1];
    e.destinationIndex = op.destinationIndex;
    e.record = static_cast<int16_t>(i);
    e.decodedComparison = op.decodedComparison;
    e.fastForm =
        op.fastForm != kFastNone ? op.fastForm : (op.decodedHold ? kCompactHold : uint8_t{kFastNone});
  }
  list->entries[n] = CompactOperation{};
  list->entries[n].fastForm = kCompactEnd;
  // Without jumps the entries run in order: a fast form's arguments need not
  // be left in the shared arrays when a later fast form overwrites each of
  // them before any operation of the general path (whose kernels and
  // gathering read the arrays) or the end of the list.
  if (!jumps) {
    bool overwritten[2] = {false, false};
    for (int k = n - 1; k >= 0; --k) {
      CompactOperation& e = list->entries[k];
      const uint8_t form = e.fastForm & kFastFormMask;
      if (e.fastForm == kFastNone || form > kFastSlotSin) {
        overwritten[0] = overwritten[1] = false;
        continue;
      }
      const bool binary = form != kFastSlotCopy && form != kFastSlotSin;
      if (overwritten[0] && (overwritten[1] || !binary)) e.fastForm |= kCompactArgumentsOverwritten;
      overwritten[0] = true;
      if (binary) overwritten[1] = true;
    }
  }
  list->skipsHold = jumps ? 0 : 1;
  bool pure = !jumps;
  for (int k = 0; k < n; ++k) {
    const uint8_t form = list->entries[k].fastForm & kFastFormMask;
    if (form == kFastNone || form > kFastSlotSin) pure = false;
  }
  list->pure = pure ? 1 : 0;
  list->operations = operations;
}

}  // namespace velostrin
