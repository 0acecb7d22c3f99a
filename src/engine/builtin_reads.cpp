#include "engine/builtin_reads.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/mcc_space.h"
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

}  // namespace

uint32_t builtinReadsOfOperations(const Operation* operations, int count, bool extendedPath,
                                  bool skipOnceOperations) {
  if (!operations || count <= 0) return 0;
  uint32_t reads = 0;
  for (int i = 0; i < count; ++i) {
    const Operation& op = operations[i];
    if (skipOnceOperations && op.decodedHold == kHoldVoiceConstant) continue;
    reads |= opcodeReads(op.opcode);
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

}  // namespace velostrin
