#include "engine/voice_constants.h"

#include <cmath>

#include "core/mcc_space.h"
#include "core/vst_var.h"
#include "engine/operand_decode.h"
#include "engine/operation_dispatch.h"
#include "engine/ops_arith.h"
#include "engine/ops_controller.h"
#include "engine/ops_envelope.h"
#include "engine/ops_filter.h"
#include "engine/ops_other_osc.h"
#include "language/opcodes.h"
#include "language/operation.h"
#include "midi/midipost_runner.h"

namespace velostrin {

namespace {

// The kernels the engine registers for the opcodes of other families that
// may run once per voice; a kernel installed in their place at run time (a
// test's stand-in) is not known to be a function of its operands.
struct ConstantKernels {
  OperationKernel envelope[kFamilyKernelCount] = {};
  OperationKernel controller[kFamilyKernelCount] = {};
  OperationKernel filter[kFamilyKernelCount] = {};
  OperationKernel oscillator[kFamilyKernelCount] = {};
  ConstantKernels() {
    registerEnvelopeKernels(envelope);
    registerControllerKernels(controller);
    registerFilterKernels(filter);
    registerOtherOscillatorKernels(oscillator);
  }
};

// Made by prepareEngineTables when the first instance is made (on the
// host's user thread, after the entry has checked the processor): made on
// first use instead, the first voice start of the process (on the audio
// thread) would build it and map its page inside the render.
const ConstantKernels& constantKernels() {
  static const ConstantKernels kernels;
  return kernels;
}

// The interpreter's own operators and the arithmetic built-ins that compute
// their result from their operands alone: those the MIDIPOST programs share
// with the voices, and the rest of the family's functions without memory,
// draws, time or temperament.
bool isPureArithmetic(int32_t opcode) {
  if (opcode >= kOpCopy && opcode <= kOpPow) return true;
  bool pure = isSharedArithmeticOpcode(opcode);
  switch (opcode) {
    case kOpMono:
    case kOpLeft:
    case kOpRight:
    case kOpJoin:
    case kOpWide:
    case kOpGains:
    case kOpTanh:
    case kOpLowbyte:
    case kOpHibyte:
    case kOpAtanh:
    case kOpSinh:
    case kOpAsinh:
    case kOpCosh:
    case kOpAcosh:
    case kOpCheby:
    case kOpPan:
      pure = true;
      break;
    default:
      break;
  }
  // Run by the interpreter's arithmetic switch only while no kernel stands
  // in for them.
  return pure && familyKernel(opcode) == nullptr;
}

// The controllers a voice publishes before each of its samples with the same
// value for the whole voice.
bool isVoiceConstantMcc(int m) { return m == kMccOnVelocity || m == kMccRandom; }

// The controllers that change only when MIDI, the host or an operation writes
// them: MIDI controllers, channel pressure, pitch bend, key pressure and the
// VST VARs (and those of the voice).
bool isWrittenMcc(int m) {
  if (isVoiceConstantMcc(m)) return true;
  if (m >= 0 && m <= 127) return true;
  if (m == kMccChannelPressure || m == kMccPitchBend || m == kMccPolyAftertouchOfKey) return true;
  if (m >= kMccPolyAftertouch && m < kMccPolyAftertouch + 128) return true;
  return m >= kMccVstVar && m < kMccVstVar + kVstVarCount;
}

// Destinations that write no controller: value slots, the output and send
// pairs, nothing.
bool writesNoController(int32_t code) {
  if (code >= 0 && code < kMaxResultSlots) return true;
  if (code == kNoDestination || code == kOutSlot || code == kInSlot || code == kInzSlot) return true;
  if (code >= 99000 && code <= 99199) return true;
  return code <= kSendsSlot1 && code > kSendsSlot1 - 4;
}

// Whether op's result is a function of its decoded operands alone, computed
// by the engine's own code.
bool isPureOperation(const Operation& op) {
  const int32_t opcode = op.decodedOpcode;
  if (isPureArithmetic(opcode)) return true;
  return (opcode == kOpCurve || opcode == kOpMod2) &&
         familyKernel(opcode) == constantKernels().envelope[opcode];
}

}  // namespace

void prepareConstantKernels() { constantKernels(); }

int mergeIdenticalOperations(Operation* operations, int count, int slotCount, VoiceConstantScratch& scratch) {
  if (!operations || count <= 1 || count > kMaxOperations) return 0;
  if (slotCount < 0) slotCount = 0;
  if (slotCount > kMaxResultSlots) slotCount = kMaxResultSlots;
  // Jumps choose which operations run; controller writes and MIDI output may
  // start notes in the middle of the sample: such lists are left whole.
  for (int i = 0; i < count; ++i) {
    const Operation& op = operations[i];
    if (op.decodedOpcode == kOpIf || op.decodedOpcode == kOpMidiOut || op.destinationKind == kDestinationMcc)
      return 0;
  }
  // The value each slot holds at the current point of the list, numbered:
  // -1 - s for slot s as it was before the list, i for the result operation
  // i computed. A value slot above the count reads 0 (kZeroValue).
  constexpr int16_t kZeroValue = 32767;
  // A channel-0 controller read sample-accurately: kChannelZeroValues + its
  // number (nothing in such a list writes controllers).
  constexpr int16_t kChannelZeroValues = 16384;
  int16_t* const value = scratch.slots;
  for (int s = 0; s < slotCount; ++s) value[s] = static_cast<int16_t>(-1 - s);
  // The pure operations computed most recently (a bounded window keeps the
  // search short for long lists): what they computed from which values, and
  // where their result is.
  struct Computed {
    int16_t opcode;
    uint8_t hold;
    uint8_t argumentCount;
    int16_t slot;
    int16_t result;
    int16_t arguments[kMaxArguments];
  };
  constexpr int kWindow = 32;
  Computed window[kWindow];
  int windowCount = 0;
  int windowNext = 0;
  int merged = 0;
  for (int j = 0; j < count; ++j) {
    Operation& op = operations[j];
    const bool toSlot = op.destinationKind == kDestinationSlot && op.destinationIndex < slotCount;
    bool candidate = op.decodedOpcode != kOpCopy && op.gatherFrom == 0 && isPureOperation(op);
    Computed now{};
    if (candidate) {
      now.opcode = op.decodedOpcode;
      now.hold = op.decodedHold;
      now.argumentCount = op.decodedArgumentCount;
      for (int k = 0; k < op.decodedArgumentCount && candidate; ++k) {
        if (op.argumentKinds[k] == kOperandZero)
          now.arguments[k] = kZeroValue;
        else if (op.argumentKinds[k] == kOperandMccDirect)
          now.arguments[k] = static_cast<int16_t>(kChannelZeroValues + op.argumentIndexes[k]);
        else if (op.argumentKinds[k] == kOperandSlot && op.argumentIndexes[k] < slotCount)
          now.arguments[k] = value[op.argumentIndexes[k]];
        else
          candidate = false;
      }
    }
    int16_t result = static_cast<int16_t>(j);
    // A copy of a slot holds the slot's value.
    if (op.decodedOpcode == kOpCopy && op.decodedArgumentCount == 1 && op.argumentKinds[0] == kOperandSlot &&
        op.argumentIndexes[0] < slotCount)
      result = value[op.argumentIndexes[0]];
    bool copied = false;
    for (int n = 0; candidate && n < windowCount; ++n) {
      const Computed& e = window[(windowNext - 1 - n + kWindow) % kWindow];
      if (e.opcode != now.opcode || e.hold != now.hold || e.argumentCount != now.argumentCount ||
          value[e.slot] != e.result)
        continue;
      bool same = true;
      for (int k = 0; k < now.argumentCount && same; ++k) same = e.arguments[k] == now.arguments[k];
      if (!same) continue;
      // The same function of the same values, its result still in its slot.
      op.decodedOpcode = static_cast<int16_t>(kOpCopy);
      op.decodedArgumentCount = 1;
      op.argumentKinds[0] = kOperandSlot;
      op.argumentIndexes[0] = e.slot;
      for (int k = 1; k < kMaxArguments; ++k) {
        op.argumentKinds[k] = kOperandZero;
        op.argumentIndexes[k] = 0;
      }
      op.slotArguments = 1;
      op.keptFrom = 0;
      op.onChange = 0;
      op.fastForm = kFastNone;
      if (!op.decodedHold) {
        if (op.destinationKind == kDestinationSlot)
          op.fastForm = kFastSlotCopy;
        else if (op.destinationKind == kDestinationOutput)
          op.fastForm = kFastSlotCopy | kFastToOutput;
      }
      result = e.result;
      copied = true;
      ++merged;
      break;
    }
    if (!toSlot) continue;
    // A HOLD operation writes at the HOLD sample only: at the others its slot
    // keeps what it held, a value of its own. (A once-per-voice operation's
    // slot holds its one result for the whole voice.)
    if (op.decodedHold && op.decodedHold != kHoldVoiceConstant) result = static_cast<int16_t>(j);
    value[op.destinationIndex] = result;
    if (candidate && !copied) {
      // HOLD operations are compared among themselves: they all run at the
      // HOLD sample, where the earlier one's result is still in its slot.
      now.slot = op.destinationIndex;
      now.result = result;
      window[windowNext] = now;
      windowNext = (windowNext + 1) % kWindow;
      if (windowCount < kWindow) ++windowCount;
    }
  }
  return merged;
}

int findVoiceConstantOperations(const Operation* operations, int count, const float* slotsLeft, int slotCount,
                                VoiceConstantScratch& scratch, bool withOnChange) {
  if (!operations || count <= 0 || count > kMaxOperations) return 0;
  bool* const once = scratch.once;
  bool* const onChange = withOnChange ? scratch.onChange : nullptr;
  for (int i = 0; i < count; ++i) once[i] = false;
  if (onChange)
    for (int i = 0; i < count; ++i) onChange[i] = false;
  if (slotCount < 0) slotCount = 0;
  if (slotCount > kMaxResultSlots) slotCount = kMaxResultSlots;

  // The writer of each slot: kNoWriter, the index of the only operation
  // that writes it, or kManyWriters.
  constexpr int16_t kNoWriter = -1;
  constexpr int16_t kManyWriters = -2;
  int16_t* const writer = scratch.slots;
  for (int s = 0; s < slotCount; ++s) writer[s] = kNoWriter;
  bool controllersSteady = true;
  for (int i = 0; i < count; ++i) {
    const Operation& op = operations[i];
    if (op.opcode == kOpIf) return 0;
    if (op.opcode == kOpMidiOut || !writesNoController(op.destination)) controllersSteady = false;
    const int32_t d = op.destination;
    if (d >= 0 && d < slotCount) writer[d] = writer[d] == kNoWriter ? static_cast<int16_t>(i) : kManyWriters;
  }
  // A list that writes controllers may start notes in the middle of its own
  // sample (this very voice among them) and changes what the controllers
  // read: it runs every operation at every sample.
  if (!controllersSteady) return 0;

  const ConstantKernels& kernels = constantKernels();
  const auto kernelIsEngines = [&](int32_t opcode, const OperationKernel* table) {
    return familyKernel(opcode) == table[opcode];
  };

  // The operations whose result changes only with a controller: those
  // marked in onChange, and MCC2 reads of a constant controller number (not
  // functions of their operands: run at every sample, but their readers
  // change only with the controller).
  bool* const steady = scratch.steady;
  const bool classify = onChange != nullptr;

  // In list order: an operation's slot inputs written by an earlier
  // operation are settled before it is looked at.
  int marked = 0;
  for (int i = 0; i < count; ++i) {
    const Operation& op = operations[i];
    if (classify) steady[i] = false;
    if (op.hold || op.gatherFrom != 0) continue;
    const int32_t d = op.destination;
    if (d < 0 || d >= slotCount || writer[d] != i) continue;
    const int32_t opcode = op.opcode;
    bool pure = isPureArithmetic(opcode);
    if (!pure && (opcode == kOpCurve || opcode == kOpMod2)) pure = kernelIsEngines(opcode, kernels.envelope);
    if (opcode == kOpMcc2 && kernelIsEngines(opcode, kernels.controller)) {
      // MCC2 of a constant controller number naming the velocity or the
      // note's random value (never smoothed).
      const int32_t a = op.argumentCount >= 1 ? op.arguments[0] : -1;
      if (a >= 0 && a < slotCount && writer[a] == kNoWriter && slotsLeft) {
        const float m = slotsLeft[a];
        const bool number = std::isfinite(m) && m > -1.0f && m < 1e6f;
        pure = number && isVoiceConstantMcc(static_cast<int>(m));
        if (classify) steady[i] = number && isWrittenMcc(static_cast<int>(m));
      }
    }
    if (!pure) continue;
    const int arguments =
        op.argumentCount < 0 ? 0 : (op.argumentCount > kMaxArguments ? kMaxArguments : op.argumentCount);
    bool constant = true;
    bool changes = classify;  // changes only with a controller
    for (int k = 0; k < arguments && (constant || changes); ++k) {
      const int32_t code = op.arguments[k];
      if (code >= 0 && code < kMaxResultSlots) {
        if (code >= slotCount) continue;  // reads 0
        const int w = writer[code];
        const bool settled = w == kNoWriter || (w >= 0 && w < i && (operations[w].hold || once[w]));
        constant = constant && settled;
        changes = changes && (settled || (w >= 0 && w < i && steady[w]));
        continue;
      }
      const int64_t m = int64_t{kMccSlotBase} - code;
      const bool mcc = m >= 0 && m <= kMaxSlotMcc;
      constant = constant && mcc && isVoiceConstantMcc(static_cast<int>(m));
      changes = changes && mcc && isWrittenMcc(static_cast<int>(m));
    }
    if (!constant) {
      if (changes) steady[i] = onChange[i] = true;
      continue;
    }
    once[i] = true;
    ++marked;
  }
  return marked;
}

StretchGeneralKind stretchGeneralKind(const Operation& op) {
  const int32_t opcode = op.decodedOpcode;
  if (opcode == kOpIf || opcode == kOpMidiOut) return StretchGeneralKind::kNone;
  if (isPureOperation(op)) return StretchGeneralKind::kPure;
  switch (opcode) {
    case kOpEnv:
    case kOpEnvCurve:
    case kOpEnv0:
    case kOpEnv1:
    case kOpEnv2:
      if (familyKernel(opcode) == constantKernels().envelope[opcode]) return StretchGeneralKind::kEnvelope;
      return StretchGeneralKind::kNone;
    case kOpMcc2:
      if (familyKernel(opcode) == constantKernels().controller[opcode])
        return StretchGeneralKind::kController;
      return StretchGeneralKind::kNone;
    case kOpSupersaw:
    case kOpSupersaw0:
    case kOpSupersaw1:
      if (familyKernel(opcode) == constantKernels().oscillator[opcode])
        return StretchGeneralKind::kVoiceState;
      return StretchGeneralKind::kNone;
    case kOpFilt:
    case kOpFilt0:
      if (familyKernel(opcode) == constantKernels().filter[opcode]) return StretchGeneralKind::kVoiceState;
      return StretchGeneralKind::kNone;
    default:
      return StretchGeneralKind::kNone;
  }
}

bool markVoiceConstantOperations(Operation* operations, int count, const float* slotsLeft, int slotCount,
                                 VoiceConstantScratch& scratch) {
  if (!operations || count <= 0 || count > kMaxOperations) return false;
  const int marked = findVoiceConstantOperations(operations, count, slotsLeft, slotCount, scratch, true);
  const bool* const once = scratch.once;
  const bool* const onChange = scratch.onChange;
  for (int i = 0; i < count; ++i) {
    Operation& op = operations[i];
    if (once[i]) {
      op.decodedHold = kHoldVoiceConstant;
      op.fastForm = kFastNone;
    }
    // The fast forms cost less than comparing their arguments. The kept
    // result and arguments fill `scratch`, which these operations (without
    // memory) do not use otherwise.
    op.onChange = onChange[i] && op.fastForm == kFastNone && op.gatherFrom == 0 ? kOnChangeFresh : 0;
  }
  static_assert(2 * kMaxArguments + 2 <= sizeof(Operation::scratch) / sizeof(float),
                "an operation's scratch holds its arguments and result pairs");
  mergeIdenticalOperations(operations, count, slotCount, scratch);
  return marked > 0;
}

}  // namespace velostrin
