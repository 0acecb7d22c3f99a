#include "engine/builtin_reads.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/float_conv.h"
#include "core/mcc_space.h"
#include "core/vst_var.h"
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
#include "engine/voice_constants.h"
#include "language/opcodes.h"
#include "language/operation.h"
#include "midi/voice.h"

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

// Made by prepareEngineTables, not when the module is loaded.
const FamilyReads& familyReads() {
  static const FamilyReads reads;
  return reads;
}

uint32_t opcodeReads(int32_t opcode) {
  if (opcode == kOpCopy) return 0;
  if (opcode < 0 || opcode >= kFamilyKernelCount) return kEveryBuiltin;
  const OperationKernel kernel = familyKernel(opcode);
  // No kernel: the interpreter's own operators, jumps and arithmetic family,
  // which read nothing besides their operands.
  if (!kernel) return 0;
  return kernel == familyReads().kernels[opcode] ? familyReads().reads[opcode] : kEveryBuiltin;
}

// Destinations that stay inside the voice: slots, outputs, SENDS on the
// extended path, the never-written codes, and none.
bool destinationInsideVoice(int32_t code, bool extendedPath) {
  if (code >= 0 && code < kMaxResultSlots) return true;
  if (code == kNoDestination || code == kOutSlot || code == kInSlot || code == kInzSlot) return true;
  if (code >= 99000 && code <= 99199) return true;
  return extendedPath && code <= kSendsSlot1 && code > kSendsSlot1 - 4;
}

// The built-in values are MCCs kMccKey .. kMccFreq0 (builtinBitOfMcc gives
// 0 for every other MCC). Whether any of the argument codes names one of
// them: in 32-bit unsigned arithmetic the difference from the first one's
// code wraps and stays within the span exactly for those codes.
constexpr int32_t kFirstBuiltinMcc = kMccKey;
constexpr int32_t kLastBuiltinMcc = kMccFreq0;

bool namesBuiltin(const int32_t (&arguments)[kMaxArguments]) {
  constexpr uint32_t first = static_cast<uint32_t>(mccSlotCode(kLastBuiltinMcc));
  constexpr uint32_t span = static_cast<uint32_t>(kLastBuiltinMcc - kFirstBuiltinMcc);
  int k = 0;
#if defined(__SSE2__)
  // Four codes at a time: the unsigned test d <= span is the signed test of
  // d and span with their top bits flipped; a lane outside the span is all
  // ones in `outside`, and `all` keeps the lanes outside in every group.
  const __m128i base = _mm_set1_epi32(static_cast<int>(first));
  const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i limit = _mm_set1_epi32(static_cast<int>(span ^ 0x80000000u));
  __m128i all = _mm_set1_epi32(-1);
  for (; k + 4 <= kMaxArguments; k += 4) {
    const __m128i codes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(arguments + k));
    const __m128i d = _mm_xor_si128(_mm_sub_epi32(codes, base), flip);
    all = _mm_and_si128(all, _mm_cmpgt_epi32(d, limit));
  }
  if (_mm_movemask_epi8(all) != 0xFFFF) return true;
#endif
  uint32_t any = 0;
  for (; k < kMaxArguments; ++k)
    any |= static_cast<uint32_t>(static_cast<uint32_t>(arguments[k]) - first <= span);
  return any != 0;
}

// The slots that some operation of the list writes, one bit each.
struct WrittenSlots {
  uint64_t bits[kMaxResultSlots / 64];

  void fill(const Operation* operations, int count) {
    for (uint64_t& b : bits) b = 0;
    for (int i = 0; i < count; ++i) {
      const int32_t d = operations[i].destination;
      if (d >= 0 && d < kMaxResultSlots) bits[d / 64] |= uint64_t{1} << (d % 64);
    }
  }
  bool has(int slot) const { return (bits[slot / 64] >> (slot % 64)) & 1u; }
};

// The built-in values a scaled controller read (MCC2) of controller `m`
// reads: the MIDI controllers, pitch bend and the channel's pressure none;
// the note values and the built-in values of channel 0 their own; a VAR or a
// number below the range none (the read gives the VAR, or 1). Every other
// number (the noise, the current key's aftertouch, keyswitch groups ...)
// counts as reading everything.
uint32_t scaledReadBuiltins(int m) {
  if (m < 0) return 0;
  if (m <= 131 || (m >= kMccChannelPressure && m <= 199 && m != kMccNoise)) return builtinBitOfMcc(m);
  if (m >= kMccVstVar && m < kMccVstVar + kVstVarCount) return 0;
  return kEveryBuiltin;
}

// What the engine's MCC2 operation `op` reads: the built-ins of its
// controller when that is a number from a slot no operation of the list
// writes (kept as the voice started), else everything.
uint32_t controllerReadBuiltins(const Operation& op, const float* slotValues, int slotCount,
                                const WrittenSlots* written) {
  if (!written || op.opcode != kOpMcc2 || op.argumentCount < 1) return kEveryBuiltin;
  const int32_t a = op.arguments[0];
  if (a < 0 || a >= kMaxResultSlots || written->has(a)) return kEveryBuiltin;
  // A slot past the voice's slots reads 0.
  const float number = a < slotCount ? slotValues[a] : 0.0f;
  return scaledReadBuiltins(truncToInt(number));
}

}  // namespace

void prepareFamilyReads() { familyReads(); }

uint32_t builtinReadsOfOperations(const Operation* operations, int count, bool extendedPath,
                                  bool skipOnceOperations, const float* slotValues, int slotCount) {
  if (!operations || count <= 0) return 0;
  uint32_t reads = 0;
  // Filled at the first controller read of the list.
  WrittenSlots written;
  bool writtenFilled = false;
  for (int i = 0; i < count; ++i) {
    const Operation& op = operations[i];
    if (skipOnceOperations && op.decodedHold == kHoldVoiceConstant) continue;
    uint32_t own = opcodeReads(op.opcode);
    if (op.opcode == kOpMcc2 && own == kEveryBuiltin && slotValues && slotCount > 0 &&
        familyKernel(op.opcode) == familyReads().kernels[op.opcode]) {
      if (!writtenFilled) {
        written.fill(operations, count);
        writtenFilled = true;
      }
      own = controllerReadBuiltins(op, slotValues, slotCount, &written);
    }
    reads |= own;
    if (!destinationInsideVoice(op.destination, extendedPath)) reads = kEveryBuiltin;
    // Every argument position, also beyond the count: a superset. Most
    // operations name no built-in value: one pass over the codes, four at a
    // time, finds those that do before each position is looked up.
    if (namesBuiltin(op.arguments))
      for (int k = 0; k < kMaxArguments; ++k) {
        const int64_t m = int64_t{kMccSlotBase} - op.arguments[k];
        if (m >= 0 && m <= kMaxSlotMcc) reads |= builtinBitOfMcc(static_cast<int>(m));
      }
    if (reads == kEveryBuiltin) break;
  }
  return reads;
}

uint32_t keptBuiltinReads(KeptBuiltinReads& kept, const Operation* operations, int count, uint32_t starts,
                          bool extendedPath, bool skipOnceOperations, const float* slotValues,
                          int slotCount) {
  if (!operations || count <= 0) {
    kept.operations = nullptr;
    return builtinReadsOfOperations(operations, count, extendedPath, skipOnceOperations, slotValues,
                                    slotCount);
  }
  const uint16_t decodeKey = operations[0].decodeKey;
  const uint32_t kernels = familyKernelGeneration();
  if (kept.operations == operations && kept.count == count && kept.starts == starts &&
      kept.decodeKey == decodeKey && kept.kernels == kernels && kept.slotValues == slotValues &&
      kept.slotCount == slotCount && kept.extendedPath == (extendedPath ? 1 : 0) &&
      kept.skipOnceOperations == (skipOnceOperations ? 1 : 0))
    return kept.reads;
  kept.reads =
      builtinReadsOfOperations(operations, count, extendedPath, skipOnceOperations, slotValues, slotCount);
  kept.operations = operations;
  kept.slotValues = slotValues;
  kept.count = count;
  kept.slotCount = slotCount;
  kept.starts = starts;
  kept.kernels = kernels;
  kept.decodeKey = decodeKey;
  kept.extendedPath = extendedPath ? 1 : 0;
  kept.skipOnceOperations = skipOnceOperations ? 1 : 0;
  return kept.reads;
}

}  // namespace velostrin
