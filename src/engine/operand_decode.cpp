#include "engine/operand_decode.h"

#include <bitset>

#include "core/mcc_space.h"
#include "engine/ops_arith.h"
#include "language/operation.h"

namespace velostrin {

namespace {

constexpr int kMaxWritableMcc = 1499;

bool isChannelZeroMcc(int m) { return (m >= 128 && m <= 131) || (m >= 136 && m <= 154); }

// The controller operands readOperandController smooths with no further
// condition: every value below 200 is sample-accurate on the reader's channel.
bool isSmoothedController(int m) {
  return (m >= 1 && m <= 31) || (m >= 33 && m <= 127) || m == kMccChannelPressure || m == kMccPitchBend;
}
// Those it reads raw on the reader's channel (NOISE, MCC 157, draws a value
// and keeps the slow path).
bool isRawController(int m) {
  return m == 0 || m == 32 || m == kMccProgram || m == 155 || m == 156 || (m >= 158 && m <= 199);
}

struct Decoded {
  uint8_t kind;
  int16_t index;
};

Decoded operand(int32_t code, int slotCount, const RenderPath& path) {
  if (code >= 0 && code < kMaxResultSlots)
    return code < slotCount ? Decoded{kOperandSlot, static_cast<int16_t>(code)} : Decoded{kOperandZero, 0};
  if (code == kOutSlot) return {kOperandOutput, 0};
  if (code == kInzSlot && path.inputPairs >= 1) return {kOperandInput, 0};
  if (path.extended) {
    if (code == kInSlot && path.inputPairs >= 2) return {kOperandInput, 2};
    const int32_t outPair = kOutPairSlotBase - code;
    if (outPair >= 1 && outPair < path.outputPairs && outPair < 100)
      return {kOperandOutput, static_cast<int16_t>(outPair)};
    const int32_t inPair = kInPairSlotBase - code;
    if (inPair >= 1 && inPair < 100 && path.inputPairs >= 3 && inPair < path.inputPairs - 1)
      return {kOperandInput, static_cast<int16_t>(2 * (inPair + 1))};
    if (code <= kSendsSlot1 && code > kSendsSlot1 - 4)
      return {kOperandSend, static_cast<int16_t>(kSendsSlot1 - code)};
  }
  const int32_t m = kMccSlotBase - code;
  if (m >= 0 && m <= kMaxSlotMcc) {
    if (isChannelZeroMcc(m) && m != kMccNoise) return {kOperandMccDirect, static_cast<int16_t>(m)};
    if (isSmoothedController(m)) return {kOperandMccSmoothed, static_cast<int16_t>(m)};
    if (isRawController(m)) return {kOperandMccRaw, static_cast<int16_t>(m)};
    return {kOperandMcc, static_cast<int16_t>(m)};
  }
  return {kOperandZero, 0};
}

Decoded destination(int32_t code, int slotCount, const RenderPath& path) {
  if (code >= 0 && code < kMaxResultSlots)
    return code < slotCount ? Decoded{kDestinationSlot, static_cast<int16_t>(code)}
                            : Decoded{kDestinationNone, 0};
  if (code == kOutSlot) return {kDestinationOutput, 0};
  // The host's inputs are not writable.
  if (code == kInzSlot || code == kInSlot) return {kDestinationNone, 0};
  if (path.extended) {
    const int32_t outPair = kOutPairSlotBase - code;
    if (outPair >= 1 && outPair < path.outputPairs && outPair < 100)
      return {kDestinationOutput, static_cast<int16_t>(outPair)};
    if (code <= kSendsSlot1 && code > kSendsSlot1 - 4)
      return {kDestinationSend, static_cast<int16_t>(kSendsSlot1 - code)};
  }
  // Codes 99000..99199 (MCC 800..999: OUTn and INn) are never written.
  if (code >= 99000 && code <= 99199) return {kDestinationNone, 0};
  const int32_t m = kMccSlotBase - code;
  if (m >= 0 && m <= kMaxWritableMcc && m != kMccInz && m != kMccIn)
    return {kDestinationMcc, static_cast<int16_t>(m)};
  return {kDestinationNone, 0};
}

// The fast-form flag of argument k, or -1 when it has no fast read.
int fastOperandFlag(const Operation& op, int k) {
  if (op.argumentKinds[k] == kOperandSlot) return 0;
  if (op.argumentKinds[k] == kOperandMccDirect) return k == 0 ? kFastMcc0 : kFastMcc1;
  return -1;
}

// The fast form of a decoded operation, or kFastNone.
uint8_t fastForm(const Operation& op) {
  if (op.decodedHold || op.gatherFrom != 0) return kFastNone;
  int arguments;
  uint8_t form;
  switch (op.decodedOpcode) {
    case kOpCopy:
      arguments = 1;
      form = kFastSlotCopy;
      break;
    case kOpSum:
      arguments = 2;
      form = kFastSlotSum;
      break;
    case kOpSub:
      arguments = 2;
      form = kFastSlotSub;
      break;
    case kOpProd:
      arguments = 2;
      form = kFastSlotProd;
      break;
    case kOpDiv:
      arguments = 2;
      form = kFastSlotDiv;
      break;
    case kOpSin:
      arguments = 1;
      form = kFastSlotSin;
      break;
    case kOpIf:
      // A comparison of two operands; GOTO and EXIT keep the general path.
      if (op.decodedComparison < kCompareEqual || op.decodedComparison > kCompareNotEqual) return kFastNone;
      arguments = 2;
      form = kFastJump;
      break;
    default:
      return kFastNone;
  }
  if (op.decodedArgumentCount != arguments) return kFastNone;
  if (form != kFastJump) {
    if (op.destinationKind == kDestinationOutput)
      form |= kFastToOutput;
    else if (op.destinationKind != kDestinationSlot)
      return kFastNone;
  }
  for (int k = 0; k < arguments; ++k) {
    const int flag = fastOperandFlag(op, k);
    if (flag < 0) return kFastNone;
    form |= static_cast<uint8_t>(flag);
  }
  return form;
}

// Which arguments of each operation keep their values in the shared
// argument arrays between two samples of a voice turn: within a turn only
// this list writes the arrays, its fast forms and jumps only positions 0 and
// 1, and every other operation the positions below its argument count. A
// value slot that no operation of the list writes holds its value for the
// whole turn, so an argument at position 2 or above that reads one, in the
// only operation of the list that gathers that position, is still in the
// arrays from the operation's last gathering. Only the trailing run of such
// arguments is marked (Operation::keptFrom): the gathering stops before it.
void markKeptArguments(Operation* operations, int count) {
  std::bitset<kMaxResultSlots> written;  // decoded slot indexes are below kMaxResultSlots
  int gatherers[kMaxArguments] = {};
  for (int i = 0; i < count; ++i) {
    const Operation& op = operations[i];
    if (op.destinationKind == kDestinationSlot) written[static_cast<size_t>(op.destinationIndex)] = true;
    for (int k = 0; k < op.decodedArgumentCount; ++k) ++gatherers[k];
  }
  for (int i = 0; i < count; ++i) {
    Operation& op = operations[i];
    const int arguments = op.decodedArgumentCount;
    int from = arguments;
    while (from > 2 && op.argumentKinds[from - 1] == kOperandSlot && gatherers[from - 1] == 1 &&
           !written[static_cast<size_t>(op.argumentIndexes[from - 1])])
      --from;
    op.keptFrom = static_cast<uint8_t>(from < arguments ? from : 0);
    op.gatheredAt = 0;
  }
}

}  // namespace

uint16_t renderPathKey(const RenderPath& path) {
  const int in = path.inputPairs < 0 ? 0 : (path.inputPairs > 101 ? 101 : path.inputPairs);
  const int out = path.outputPairs < 0 ? 0 : (path.outputPairs > 100 ? 100 : path.outputPairs);
  return static_cast<uint16_t>(1 + (path.extended ? 2 : 0) + 4 * in + 512 * out);
}

void decodeOperations(Operation* operations, int count, int slotCount, const RenderPath& path) {
  const uint16_t key = renderPathKey(path);
  for (int i = 0; i < count; ++i) {
    Operation& op = operations[i];
    for (int k = 0; k < kMaxArguments; ++k) {
      const Decoded d =
          k < op.argumentCount ? operand(op.arguments[k], slotCount, path) : Decoded{kOperandZero, 0};
      op.argumentKinds[k] = d.kind;
      op.argumentIndexes[k] = d.index;
    }
    const Decoded d = destination(op.destination, slotCount, path);
    op.destinationKind = d.kind;
    op.destinationIndex = d.index;
    // Opcodes outside -1..134 have no operation; they keep one number that names none.
    op.decodedOpcode = static_cast<int16_t>(op.opcode >= kOpCopy && op.opcode < 1000 ? op.opcode : 999);
    op.decodedHold = op.hold;
    op.onChange = 0;
    op.decodedComparison = op.comparison;
    op.decodedArgumentCount = static_cast<uint8_t>(
        op.argumentCount < 0 ? 0 : (op.argumentCount > kMaxArguments ? kMaxArguments : op.argumentCount));
    op.decodedJumpTarget = op.jumpTarget;
    op.fastForm = fastForm(op);
    uint8_t slots = 1;
    for (int k = 0; k < op.decodedArgumentCount; ++k)
      if (op.argumentKinds[k] != kOperandSlot) slots = 0;
    op.slotArguments = slots;
    op.decodeKey = key;
  }
  markKeptArguments(operations, count);
}

}  // namespace velostrin
