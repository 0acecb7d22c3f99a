#include "midi/midipost_runner.h"

#include <cmath>

#include "core/float_conv.h"
#include "core/math_constants.h"
#include "core/mcc_set.h"
#include "core/plugin.h"
#include "core/random.h"
#include "engine/operation_context.h"
#include "engine/ops_arith.h"
#include "engine/ops_envelope.h"
#include "language/midipost_compiler.h"
#include "language/opcodes.h"
#include "midi/rpn_receiver.h"

namespace velostrin {

namespace {

constexpr int32_t kFirstPairCode = 99000;  // output and input pairs: not written by MIDIPOST
constexpr int32_t kLastPairCode = 99199;
constexpr int kReasonMidipost = 7;
constexpr int kReadPositions = 6;  // the most operands a runner function reads (MOD2)

// A 30-bit draw of the thread's generator, the first value giving the low bits.
float draw30() {
  const int low = nextRandom();
  const int high = nextRandom();
  return static_cast<float>(low + 32768 * high);
}

int clampChannel(float x) {
  const int c = truncToInt(x);
  return c < 0 ? 0 : (c > 15 ? 15 : c);
}

// The RPN or NRPN value of parameter `number` on `channel` as `selector`
// reads it; false for a selector outside 0..9.
bool rpnRead(const Plugin& p, int selector, int number, int channel, float& r) {
  if (selector < 0 || selector > 9) return false;
  if (number < 0 || number >= kRpnNumbers) {
    r = 0.0f;
    return true;
  }
  const int16_t raw = selector < 5 ? p.rpn.rpnValues[channel][number] : p.rpn.nrpnValues[channel][number];
  r = rpnLinkValue(selector % 5, raw);
  return true;
}

// The LAYER record whose tuning settings ROUNDF and ROUNDF2 use; null (the
// COMMON defaults) when `layer` names no finished LAYER.
const LayerRecord* tuningLayer(const Plugin& p, int layer) {
  const LayerTable& t = p.layers;
  if (!t.records || layer < 1 || layer >= t.count || layer > t.sectionCounter.load(std::memory_order_acquire))
    return nullptr;
  return &t.records[layer];
}

}  // namespace

bool isSharedArithmeticOpcode(int32_t opcode) {
  switch (opcode) {
    case kOpAbs:
    case kOpSat:
    case kOpSigm:
    case kOpSigmdw:
    case kOpLog:
    case kOpExp:
    case kOpLin2db:
    case kOpDb2lin:
    case kOpSemi:
    case kOpCents:
    case kOpQuantize:
    case kOpSat2:
    case kOpQuantize2:
    case kOpSin:
    case kOpCos:
    case kOpSign:
    case kOpCopysign:
    case kOpPowabs:
    case kOpRound:
    case kOpFloor:
    case kOpCeil:
    case kOpFrac:
    case kOpTan:
    case kOpAsin:
    case kOpAcos:
    case kOpAtan:
      return true;
    default:
      return false;
  }
}

float midipostResult(Plugin& p, const Operation& op, const float* a, int channel, int layer, int64_t time,
                     float previous) {
  const float t = a[0];
  const float o = a[1];
  switch (op.opcode) {
    case kOpCopy:
      return t;
    case kOpSum:
      return t + o;
    case kOpSub:
      return t - o;
    case kOpProd:
      return t * o;
    case kOpDiv:
      return t / o;
    case kOpPow:
      return std::pow(t, o);
    case kOpRnd:
      return t * (draw30() * 0x1p-29f - 1.0f);
    case kOpRndn: {
      const float u1 = draw30() * 0x1p-30f;
      const float u2 = draw30() * 0x1p-30f;
      return t * std::sqrt(-2.0f * std::log(u1)) * std::cos(kTwoPiF * u2);
    }
    case kOpRpn:
    case kOpRpn2: {
      const int c = op.opcode == kOpRpn ? channel : clampChannel(o);
      float r = previous;
      rpnRead(p, op.selector, truncToInt(t), c, r);
      return r;
    }
    case kOpRoundf:
    case kOpRoundf2: {
      OperationContext c{};
      c.plugin = &p;
      c.layer = tuningLayer(p, layer);
      const float step = op.opcode == kOpRoundf ? 1.0f : o;
      float r[2];
      roundToTemperament(c, a, a, step, step, r);
      return r[0];
    }
    case kOpCurve:
      return applyCurve(p.curves, truncToInt(t), o);
    case kOpMod2: {
      const float product =
          applyCurve(p.curves, truncToInt(a[2]), t) * applyCurve(p.curves, truncToInt(a[3]), o) * a[4];
      return applyCurve(p.curves, truncToInt(a[5]), product);
    }
    case kOpMcc2:
      return getMcc(p, truncToInt(t), time, channel);
    case kOpMcc3:
      return getMcc(p, truncToInt(t), time, clampChannel(o));
    default:
      break;
  }
  if (isSharedArithmeticOpcode(op.opcode)) {
    // The render's own arithmetic on the left channel: one definition for both.
    // These functions use neither the context nor the operation's run-time
    // state.
    static const OperationContext kNoContext{};
    float r[2];
    runArithmeticOperation(op.opcode, kNoContext, const_cast<Operation&>(op), a, a, r);
    return r[0];
  }
  return 0.0f;
}

void runMidipostProgram(Plugin& p, MidipostProgram& program, int channel, int layer, int64_t time) {
  int count = program.operationCount;
  if (count <= 0) return;
  if (count > kMaxOperations) count = kMaxOperations;
  MccSpace& m = p.mcc;
  const int key = truncToInt(m.currentValue[0][kMccKey]);
  const int velocity = truncToInt(m.currentValue[0][kMccKey + 2]);
  float* const slots = program.slotValues;
  float* const registers = program.registers;
  float r = 0.0f;  // the previous operation's result (RPN with an unknown selector keeps it)
  for (int i = 0; i < count; ++i) {
    const Operation& op = program.operations[i];
    // 1. Guards.
    if (key < op.keyLow || key > op.keyHigh || velocity < op.velocityLow || velocity > op.velocityHigh)
      continue;
    // Without an EXECIF controller the gate reads 0, as getMcc gives for MCC -1.
    const float gate = op.execIfMcc >= 0 ? getMcc(p, op.execIfMcc, time, channel) : 0.0f;
    if (!(op.execIfMin <= gate && gate <= op.execIfMax)) continue;
    // 2. Operands; the positions a function reads beyond its count are 0.
    float a[kMaxArguments];
    const int argumentCount =
        op.argumentCount < kMaxArguments ? (op.argumentCount > 0 ? op.argumentCount : 0) : kMaxArguments;
    for (int k = argumentCount; k < kReadPositions; ++k) a[k] = 0.0f;
    for (int k = 0; k < argumentCount; ++k) {
      const int32_t code = op.arguments[k];
      if (code >= 0 && code < kMaxResultSlots)
        a[k] = slots[code];
      else if (code >= kMidipostRegisterBase && code < kMidipostRegisterBase + kMidipostRegisterCount)
        a[k] = registers[code - kMidipostRegisterBase];
      else if (code > kMidipostRegisterBase + kMidipostRegisterCount - 1)
        a[k] = getMcc(p, kMccSlotBase - code, time, channel);
      else
        a[k] = 0.0f;
    }
    // 3. The result.
    r = midipostResult(p, op, a, channel, layer, time, r);
    // 4. Its destination.
    const int32_t d = op.destination;
    if (d >= 0 && d < kMaxResultSlots) {
      slots[d] = r;
    } else if (d >= kMidipostRegisterBase && d < kMidipostRegisterBase + kMidipostRegisterCount) {
      registers[d - kMidipostRegisterBase] = r;
    } else if (d >= kFirstPairCode && d <= kLastPairCode) {
      // Output and input pairs mean nothing for a note event.
    } else if (d > kMidipostRegisterBase + kMidipostRegisterCount - 1) {
      const int mcc = kMccSlotBase - d;
      if (mcc >= 0 && mcc < kMccCount && channel >= 0 && channel < kMidiChannels)
        mccSet(p, mcc, channel, r, time, kReasonMidipost);
    }
  }
}

}  // namespace velostrin
