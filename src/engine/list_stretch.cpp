#include "engine/list_stretch.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/float_conv.h"
#include "core/mcc_space.h"
#include "core/plugin.h"
#include "engine/filter_stretch.h"
#include "engine/general_result.h"
#include "engine/modulators.h"
#include "engine/operand_decode.h"
#include "engine/operation_context.h"
#include "engine/operation_dispatch.h"
#include "engine/ops_arith.h"
#include "engine/ops_envelope.h"
#include "engine/ops_sample_osc.h"
#include "engine/ops_sample_shared.h"
#include "engine/voice_constants.h"

namespace velostrin {

namespace {

bool stretchFormBinary(uint8_t form) { return form != kFastSlotCopy && form != kFastSlotSin; }

// Whether entry e's result goes to an output pair: its fast form's flag, or
// its record's destination on the general path.
bool stretchEntryToOutput(const CompactList& list, const CompactOperation& e) {
  if (e.fastForm == kFastNone) return list.operations[e.record].destinationKind == kDestinationOutput;
  return (e.fastForm & kFastToOutput) != 0;
}

// The last entry before `before` whose result goes to slot `slot`, or -1.
int lastSlotWriter(const CompactList& list, int before, int slot) {
  for (int j = before - 1; j >= 0; --j) {
    const CompactOperation& e = list.entries[j];
    if (!stretchEntryToOutput(list, e) && e.destinationIndex == slot) return j;
  }
  return -1;
}

// Where value slot `index`, read by entry k, comes from at each sample;
// false when a later entry writes it (the stretch cannot run the list).
bool stretchSlotSource(const CompactList& list, int count, int k, int index, StretchOperand* o) {
  const int before = lastSlotWriter(list, k, index);
  if (before >= 0) {
    *o = {StretchSource::kEntry, static_cast<int16_t>(before)};
    return true;
  }
  // No entry before writes it: its value is that of the sample before,
  // which only the last writer of the list can have left.
  const int last = lastSlotWriter(list, count, index);
  if (last < 0) {
    *o = {StretchSource::kSlot, static_cast<int16_t>(index)};
    return true;
  }
  if (last == k) {
    *o = {StretchSource::kOwnPrevious, static_cast<int16_t>(k)};
    return true;
  }
  return false;
}

// FILT and FILT0: their first run freezes the mode and sets gatherFrom.
inline bool frozenModeFilter(const Operation& op) {
  return op.decodedOpcode == kOpFilt || op.decodedOpcode == kOpFilt0;
}

// The general-path entry k of a stretch: an operation that stretchGeneralKind
// admits or an OSCG operation, whose result goes to a slot or an output pair
// and whose arguments are value slots, output pairs written before it in the
// list (or prepared as 0 at each sample), channel-0 MCCs read
// sample-accurately, or nothing. None of these kernels writes a controller or
// starts a note.
bool planGeneralEntry(const CompactList& list, int count, int k, int preparedPairs, StretchPlan* plan) {
  const Operation& op = list.operations[list.entries[k].record];
  if (op.decodedHold) return false;
  if (op.decodedOpcode != kOpOscg) {
    // Their first runs do nothing of their own: every argument is gathered
    // at every sample.
    const StretchGeneralKind kind = stretchGeneralKind(op);
    if (kind == StretchGeneralKind::kNone) return false;
    // A filter's first run takes its mode (gatherFrom 1), which stretchReady
    // waits for; the others gather every argument at every sample.
    if (op.gatherFrom != 0 && !(kind == StretchGeneralKind::kVoiceState && frozenModeFilter(op)))
      return false;
  }
  if (op.destinationKind != kDestinationSlot && op.destinationKind != kDestinationOutput) return false;
  const int arguments = op.decodedArgumentCount;
  // A smoothed controller read names its controller by a slot that keeps its
  // value: its result depends on nothing the list computes.
  const bool controllerRead =
      op.decodedOpcode != kOpOscg && stretchGeneralKind(op) == StretchGeneralKind::kController;
  if (controllerRead && (arguments != 1 || op.argumentKinds[0] != kOperandSlot)) return false;
  for (int i = 0; i < arguments; ++i) {
    StretchOperand& o = plan->generalOperands[k][i];
    const int index = op.argumentIndexes[i];
    switch (op.argumentKinds[i]) {
      case kOperandSlot:
        if (!stretchSlotSource(list, count, k, index, &o)) return false;
        break;
      case kOperandOutput: {
        // The pair as written so far in the sample: by the last entry before
        // this one that writes it, or as prepared.
        int writer = -1;
        for (int j = k - 1; j >= 0 && writer < 0; --j)
          if (stretchEntryToOutput(list, list.entries[j]) && list.entries[j].destinationIndex == index)
            writer = j;
        if (writer >= 0)
          o = {StretchSource::kEntry, static_cast<int16_t>(writer)};
        else if (index < preparedPairs)
          o = {StretchSource::kZero, 0};
        else
          return false;
        break;
      }
      case kOperandMccDirect:
        o = {StretchSource::kController, static_cast<int16_t>(index)};
        break;
      case kOperandZero:
        o = {StretchSource::kZero, 0};
        break;
      default:  // inputs, sends and smoothed controllers move by other rules
        return false;
    }
  }
  if (controllerRead) {
    if (plan->generalOperands[k][0].source != StretchSource::kSlot) return false;
    plan->controllerRead[k] = true;
    ++plan->controllerReadCount;
  }
  plan->general[k] = true;
  plan->generalArgumentCount[k] = arguments;
  ++plan->generalCount;
  return true;
}

// How an entry reads an operand over the stretch: from an array of its values
// per sample, as its own previous result (carried in a register from the
// value before the stretch, d[-1]), or as one value for the whole stretch.
enum StretchOperandForm : int { kStretchArray = 0, kStretchOwn = 1, kStretchScalar = 2 };

// An entry's operands over the stretch: arrays (kStretchArray, and
// kStretchOwn's array of the previous results), or one value.
struct StretchArguments {
  int form[2];
  const float* left[2];
  const float* right[2];
  float valueLeft[2];
  float valueRight[2];
};

// Operand i's value at sample s of an operator whose own previous result is
// `own`.
template <int kForm>
[[gnu::always_inline]] inline float stretchOperandAt(const float* values, float value, float own, int s) {
  if constexpr (kForm == kStretchOwn)
    return own;
  else if constexpr (kForm == kStretchScalar)
    return value;
  else
    return values[s];
}

// A binary operator over the stretch, specialised for its operands' forms.
template <int kForm0, int kForm1, class F>
[[gnu::always_inline]] inline void stretchOperator(F f, const StretchArguments& a, float* __restrict dl,
                                                   float* __restrict dr, int count) {
  const float* __restrict l0 = a.left[0];
  const float* __restrict r0 = a.right[0];
  const float* __restrict l1 = a.left[1];
  const float* __restrict r1 = a.right[1];
  const float vl0 = a.valueLeft[0];
  const float vr0 = a.valueRight[0];
  const float vl1 = a.valueLeft[1];
  const float vr1 = a.valueRight[1];
  if constexpr (kForm0 == kStretchOwn || kForm1 == kStretchOwn) {
    float x = dl[-1];
    float y = dr[-1];
    for (int s = 0; s < count; ++s) {
      x = f(stretchOperandAt<kForm0>(l0, vl0, x, s), stretchOperandAt<kForm1>(l1, vl1, x, s));
      y = f(stretchOperandAt<kForm0>(r0, vr0, y, s), stretchOperandAt<kForm1>(r1, vr1, y, s));
      dl[s] = x;
      dr[s] = y;
    }
  } else {
    for (int s = 0; s < count; ++s) {
      dl[s] = f(stretchOperandAt<kForm0>(l0, vl0, 0.0f, s), stretchOperandAt<kForm1>(l1, vl1, 0.0f, s));
      dr[s] = f(stretchOperandAt<kForm0>(r0, vr0, 0.0f, s), stretchOperandAt<kForm1>(r1, vr1, 0.0f, s));
    }
  }
}

// Elements from..end - 1 of d set to x, or copied from x (which d does not
// overlap), four at a time (the optimiser leaves loops of a count it does
// not know one element at a time).
[[gnu::always_inline]] inline void stretchFill(float* __restrict d, int from, int end, float x) {
  int s = from;
#if defined(__SSE2__)
  const __m128 xs = _mm_set1_ps(x);
  for (; s + 4 <= end; s += 4) _mm_storeu_ps(d + s, xs);
#endif
  for (; s < end; ++s) d[s] = x;
}
[[gnu::always_inline]] inline void stretchFill(float* __restrict d, int from, int end,
                                               const float* __restrict x) {
  int s = from;
#if defined(__SSE2__)
  for (; s + 4 <= end; s += 4) _mm_storeu_ps(d + s, _mm_loadu_ps(x + s));
#endif
  for (; s < end; ++s) d[s] = x[s];
}

template <class F>
[[gnu::always_inline]] inline void stretchBinary(F f, const StretchArguments& a, float* dl, float* dr,
                                                 int count) {
  switch (3 * a.form[0] + a.form[1]) {
    case 3 * kStretchArray + kStretchArray:
      stretchOperator<kStretchArray, kStretchArray>(f, a, dl, dr, count);
      break;
    case 3 * kStretchArray + kStretchOwn:
      stretchOperator<kStretchArray, kStretchOwn>(f, a, dl, dr, count);
      break;
    case 3 * kStretchArray + kStretchScalar:
      stretchOperator<kStretchArray, kStretchScalar>(f, a, dl, dr, count);
      break;
    case 3 * kStretchOwn + kStretchArray:
      stretchOperator<kStretchOwn, kStretchArray>(f, a, dl, dr, count);
      break;
    case 3 * kStretchOwn + kStretchOwn:
      stretchOperator<kStretchOwn, kStretchOwn>(f, a, dl, dr, count);
      break;
    case 3 * kStretchOwn + kStretchScalar:
      stretchOperator<kStretchOwn, kStretchScalar>(f, a, dl, dr, count);
      break;
    case 3 * kStretchScalar + kStretchArray:
      stretchOperator<kStretchScalar, kStretchArray>(f, a, dl, dr, count);
      break;
    case 3 * kStretchScalar + kStretchOwn:
      stretchOperator<kStretchScalar, kStretchOwn>(f, a, dl, dr, count);
      break;
    default:
      stretchOperator<kStretchScalar, kStretchScalar>(f, a, dl, dr, count);
      break;
  }
}

}  // namespace

void planStretch(const CompactList& list, StretchPlan* plan, int preparedPairs) {
  plan->usable = false;
  plan->entryCount = 0;
  plan->slotWriteCount = 0;
  plan->pairWriteCount = 0;
  plan->generalCount = 0;
  plan->controllerReadCount = 0;
  // A list with jumps (or none) never runs so; one without jumps has no HOLD
  // entries (they run at the voice's first sample only).
  if (!list.operations || !list.skipsHold) return;
  int count = 0;
  while (count <= kCompactOperations && list.entries[count].fastForm != kCompactEnd) ++count;
  if (count == 0 || count > kStretchEntries) return;
  for (int k = 0; k < count; ++k) {
    const CompactOperation& e = list.entries[k];
    plan->toOutput[k] = stretchEntryToOutput(list, e);
    plan->general[k] = false;
    plan->controllerRead[k] = false;
    if (e.fastForm == kFastNone) {
      if (!planGeneralEntry(list, count, k, preparedPairs, plan)) return;
      continue;
    }
    const uint8_t form = e.fastForm & kFastFormMask;
    if (form < kFastSlotCopy || form > kFastSlotSin) return;
    const int operands = stretchFormBinary(form) ? 2 : 1;
    for (int i = 0; i < operands; ++i) {
      StretchOperand& o = plan->operands[k][i];
      const int index = e.argumentIndexes[i];
      if (e.fastForm & (i == 0 ? kFastMcc0 : kFastMcc1)) {
        o = {StretchSource::kController, static_cast<int16_t>(index)};
        continue;
      }
      if (!stretchSlotSource(list, count, k, index, &o)) return;
    }
  }
  for (int k = 0; k < count; ++k) {
    const CompactOperation& e = list.entries[k];
    const int d = e.destinationIndex;
    const bool toOutput = plan->toOutput[k];
    int16_t* targets = toOutput ? plan->writtenPair : plan->writtenSlot;
    int8_t* writers = toOutput ? plan->pairWriter : plan->slotWriter;
    int& written = toOutput ? plan->pairWriteCount : plan->slotWriteCount;
    int at = 0;
    while (at < written && targets[at] != d) ++at;
    if (at == written) {
      targets[written++] = static_cast<int16_t>(d);
    }
    writers[at] = static_cast<int8_t>(k);
  }
  for (int k = 0; k < count; ++k) plan->lastSlotWriter[k] = false;
  for (int w = 0; w < plan->slotWriteCount; ++w) plan->lastSlotWriter[plan->slotWriter[w]] = true;
  plan->entryCount = count;
  plan->usable = true;
}

namespace {

// The entries of `list` up to its end mark, the mark included.
int stretchComparedEntries(const CompactList& list) {
  int entries = 0;
  while (entries <= kCompactOperations && list.entries[entries].fastForm != kCompactEnd) ++entries;
  if (entries <= kCompactOperations) ++entries;  // the end mark
  return entries;
}

// Packs into `key` what planning reads of the records of the list's
// general-path entries (the first `entries`); returns its length, or -1 when
// it does not fit. An OSCG operation's first run sets its gatherFrom, which
// planning does not read.
int stretchRecordKey(const CompactList& list, int entries, uint8_t* key) {
  int n = 0;
  for (int k = 0; k < entries; ++k) {
    const CompactOperation& e = list.entries[k];
    if (e.fastForm != kFastNone) continue;
    if (e.record < 0 || e.record >= list.count) return -1;
    const Operation& op = list.operations[e.record];
    const int arguments = op.decodedArgumentCount < kMaxArguments ? op.decodedArgumentCount : kMaxArguments;
    if (n + 6 + 3 * arguments > kStretchRecordKeyBytes) return -1;
    const auto opcode = static_cast<uint16_t>(op.decodedOpcode);
    key[n++] = static_cast<uint8_t>(opcode);
    key[n++] = static_cast<uint8_t>(opcode >> 8);
    key[n++] = op.decodedHold;
    key[n++] = op.decodedOpcode != kOpOscg && !frozenModeFilter(op) && op.gatherFrom != 0 ? 1 : 0;
    key[n++] = op.destinationKind;
    key[n++] = op.decodedArgumentCount;
    for (int i = 0; i < arguments; ++i) {
      const auto index = static_cast<uint16_t>(op.argumentIndexes[i]);
      key[n++] = op.argumentKinds[i];
      key[n++] = static_cast<uint8_t>(index);
      key[n++] = static_cast<uint8_t>(index >> 8);
    }
  }
  return n;
}

}  // namespace

const StretchPlan& keptStretchPlan(const CompactList& list, int preparedPairs, KeptStretchPlans& plans,
                                   StretchPlanTake& take, bool packedFromTake) {
  const uint32_t clock = ++plans.clock;
  const uint32_t kernels = familyKernelGeneration();
  const bool packed = list.operations && list.skipsHold;
  const int entries = packed ? stretchComparedEntries(list) : 0;
  const uint16_t decodeKey = packed && list.count > 0 ? list.operations[0].decodeKey : uint16_t{0};
  auto fits = [&](const KeptStretchPlan& kept, bool sameEntries) {
    return kept.kept && kept.preparedPairs == preparedPairs && kept.kernels == kernels &&
           kept.entryCount == entries &&
           (sameEntries || std::memcmp(kept.entries, list.entries,
                                       sizeof(CompactOperation) * static_cast<size_t>(entries)) == 0);
  };
  // The plan the voice took last, for the same records (whose fields were
  // compared then), while its entry keeps that plan.
  if (packed && take.operations == list.operations && take.count == list.count &&
      take.starts == list.starts && take.decodeKey == decodeKey && take.entry >= 0 &&
      take.entry < KeptStretchPlans::kEntries) {
    KeptStretchPlan& kept = plans.entries[take.entry];
    if (kept.generation == take.generation && fits(kept, packedFromTake)) {
      kept.lastTaken = clock;
      return kept.plan;
    }
  }
  take.operations = nullptr;
  uint8_t key[kStretchRecordKeyBytes];
  const int keyLength = packed ? stretchRecordKey(list, entries, key) : -1;
  if (keyLength < 0) {
    // Not packed, or its record fields do not fit: planned again at its next
    // turn, leaving the kept plans as they are.
    ++plans.plannings;
    planStretch(list, &plans.unkept, preparedPairs);
    return plans.unkept;
  }
  int oldest = 0;
  for (int i = 0; i < KeptStretchPlans::kEntries; ++i) {
    KeptStretchPlan& kept = plans.entries[i];
    if (kept.recordKeyLength == keyLength && fits(kept, false) &&
        std::memcmp(kept.recordKey, key, static_cast<size_t>(keyLength)) == 0) {
      kept.lastTaken = clock;
      take = {list.operations, list.count, list.starts, decodeKey, static_cast<int16_t>(i), kept.generation};
      return kept.plan;
    }
    // The entry to plan in: one that keeps nothing, else the one taken least
    // recently.
    const KeptStretchPlan& chosen = plans.entries[oldest];
    if (!chosen.kept) continue;
    if (!kept.kept || clock - kept.lastTaken > clock - chosen.lastTaken) oldest = i;
  }
  KeptStretchPlan& kept = plans.entries[oldest];
  ++plans.plannings;
  ++kept.generation;
  planStretch(list, &kept.plan, preparedPairs);
  kept.lastTaken = clock;
  kept.kept = true;
  kept.kernels = kernels;
  kept.preparedPairs = preparedPairs;
  kept.entryCount = entries;
  kept.recordKeyLength = keyLength;
  kept.pure = list.pure;
  std::memcpy(kept.entries, list.entries, sizeof(CompactOperation) * static_cast<size_t>(entries));
  std::memcpy(kept.recordKey, key, static_cast<size_t>(keyLength));
  take = {list.operations, list.count, list.starts, decodeKey, static_cast<int16_t>(oldest), kept.generation};
  return kept.plan;
}

bool takenStretchList(const KeptStretchPlans& plans, const StretchPlanTake& take, const Voice& v,
                      CompactList* list) {
  if (!take.operations || take.operations != v.operations || take.count != v.operationCount ||
      take.starts != v.startCount || v.operationCount <= 0 || take.decodeKey != v.operations[0].decodeKey ||
      take.entry < 0 || take.entry >= KeptStretchPlans::kEntries)
    return false;
  const KeptStretchPlan& kept = plans.entries[take.entry];
  if (!kept.kept || kept.generation != take.generation || kept.entryCount <= 0 ||
      kept.entryCount > kCompactOperations + 1)
    return false;
  list->operations = v.operations;
  list->count = v.operationCount;
  list->starts = v.startCount;
  list->skipsHold = 1;
  list->pure = kept.pure;
  std::memcpy(list->entries, kept.entries, sizeof(CompactOperation) * static_cast<size_t>(kept.entryCount));
  return true;
}

namespace {

// Whether an OSCG operation may draw from the shared noise generator: a
// modulation by a shape that an argument names (which may be noise), a
// synthetic slot's partials (which may be noise), the noise shape, or a
// source its first run did not settle.
bool oscgMayDraw(const Plugin& p, const Operation& op) {
  using namespace sample_osc;
  const int modulation = op.oscMode[kModeModulation];
  if (modulation >= 4 && modulation <= 7) return true;
  const int source = op.oscMode[kModeSource];
  if (source == kSourceSine || source == kSourceMonoSine) return false;
  if (source == kSourceShape || source == kSourceMonoShape) return op.position == kLfoNoiseShape;
  const bool slotSource = source == kSourceSlot || source == kSourceLoop || source == kSourceRegionLoop ||
                          source == kSourceMonoSlot;
  if (!slotSource || op.position < 0 || op.position >= p.samples.count || !p.samples.slots) return true;
  return p.samples.slots[op.position].synthetic != 0;
}

}  // namespace

int stretchControllerNumbers(const StretchPlan& plan, const float* slotsLeft, int* numbers) {
  int n = 0;
  for (int k = 0; k < plan.entryCount; ++k)
    if (plan.controllerRead[k]) numbers[n++] = truncToInt(slotsLeft[plan.generalOperands[k][0].index]);
  return n;
}

bool stretchReady(const StretchPlan& plan, const CompactList& list, const Plugin& p) {
  int drawing = 0;
  for (int k = 0; k < plan.entryCount; ++k) {
    if (!plan.general[k]) continue;
    const Operation& op = list.operations[list.entries[k].record];
    // A filter runs its stretches once its first run has taken its mode.
    if (frozenModeFilter(op) && op.gatherFrom == 0) return false;
    if (op.decodedOpcode != kOpOscg) continue;
    // The kernel's first run fixes the source and counts the arguments its
    // codes read (positions[3] - 1); with all of them present it reads no
    // position beyond them, and none below gatherFrom.
    if (!(op.initMarker >= 0 && op.positions[3] > 0 && op.decodedArgumentCount >= op.positions[3] - 1 &&
          familyKernelInline(op.decodedOpcode) != nullptr))
      return false;
    if (oscgMayDraw(p, op)) ++drawing;
  }
  // Two entries that draw noise would interleave their draws differently
  // over a stretch.
  return drawing <= 1;
}

namespace {

using StretchResults = float[kStretchEntries][kStretchSamples + 1];

// Whether channel-0 MCC m is a built-in value that running layer modulators
// move from sample to sample: its values over the stretch.
inline const float* modulatedValues(const StretchModulation* modulation, int m) {
  if (!modulation || !modulation->active) return nullptr;
  if (m == kMccFreq) return modulation->freq;
  if (m == kMccGain) return modulation->gain;
  if (m == kMccDefaultFc) return modulation->fc;
  return nullptr;
}

// Channel-0 MCC m at sample s of the stretch, as the per-sample read finds
// it.
inline float stretchControllerAt(const MccSpace& mcc, const StretchModulation* modulation, int m, int64_t now,
                                 int s) {
  if (now < mcc.changeTime[0][m]) return mcc.previousValue[0][m];
  const float* moving = modulatedValues(modulation, m);
  return moving ? moving[s] : mcc.currentValue[0][m];
}

// The built-in values the layer modulators publish, and the voice's phase
// offset, as they stand at sample s.
inline void publishModulated(MccSpace& mcc, Voice& v, const StretchModulation* modulation, int s) {
  if (!modulation || !modulation->active) return;
  float* const values = mcc.currentValue[0];
  values[kMccFreq] = modulation->freq[s];
  values[kMccGain] = modulation->gain[s];
  values[kMccDefaultFc] = modulation->fc[s];
  v.phaseOffset = modulation->phaseOffset[s];
}

// Whether row[0..count-1] holds one value in every bit: the bits compared
// four at a time, without an early exit.
inline bool rowSteady(const float* row, int count) {
  const uint32_t first = std::bit_cast<uint32_t>(row[0]);
  uint32_t differs = 0;
  int s = 1;
#if defined(__SSE2__)
  const __m128i firsts = _mm_set1_epi32(static_cast<int>(first));
  __m128i apart = _mm_setzero_si128();
  for (s = 0; s + 4 <= count; s += 4)
    apart = _mm_or_si128(apart,
                         _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + s)), firsts));
  differs = _mm_movemask_epi8(_mm_cmpeq_epi32(apart, _mm_setzero_si128())) != 0xFFFF ? 1u : 0u;
  if (s == 0) s = 1;
#endif
  for (; s < count; ++s) differs |= std::bit_cast<uint32_t>(row[s]) ^ first;
  return differs == 0;
}

// Whether an operand's left and right sides hold the same bits at every
// sample: each a row (null: its value throughout).
bool sameOperandRows(const float* rowLeft, float valueLeft, const float* rowRight, float valueRight,
                     int count) {
  if (!rowLeft && !rowRight) return sameBits(valueLeft, valueRight);
  if (!rowLeft || !rowRight) return false;
  if (rowLeft == rowRight) return true;
  // The bits compared four at a time, without an early exit (the rows are
  // short, and mostly the same).
  uint32_t differs = 0;
  int s = 0;
#if defined(__SSE2__)
  __m128i apart = _mm_setzero_si128();
  for (; s + 4 <= count; s += 4)
    apart =
        _mm_or_si128(apart, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rowLeft + s)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowRight + s))));
  differs = _mm_movemask_epi8(_mm_cmpeq_epi32(apart, _mm_setzero_si128())) != 0xFFFF ? 1u : 0u;
#endif
  for (; s < count; ++s)
    differs |= std::bit_cast<uint32_t>(rowLeft[s]) ^ std::bit_cast<uint32_t>(rowRight[s]);
  return differs == 0;
}

// Whether the modulated values but GAIN stay the same in every bit over the
// stretch (a gain envelope's decay or release).
bool modulationSteadyButGain(const StretchModulation* modulation, int count) {
  if (!modulation || !modulation->active || modulation->repeatedFrom == 0) return true;
  return rowSteady(modulation->freq, count) && rowSteady(modulation->fc, count) &&
         rowSteady(modulation->phaseOffset, count);
}

// Whether the modulated values stay the same in every bit over the stretch.
bool modulationSteady(const StretchModulation* modulation, int count) {
  return modulationSteadyButGain(modulation, count) &&
         (!modulation || !modulation->active || rowSteady(modulation->gain, count));
}

// A general-path entry k over the stretch: computed once per sample, in
// sample order, at that sample's now and sampleIndex (with the modulated
// built-ins of that sample), with its arguments gathered into the shared
// arrays as the per-sample gathering leaves them (those that cannot change
// over the stretch once, before it). An operation of the stateless
// arithmetic keeps its result while its arguments keep their bits.
[[gnu::noinline]] void runGeneralEntry(OperationContext& c, const CompactList& list, const StretchPlan& plan,
                                       int k, MccSpace& mcc, int64_t firstNow, int count,
                                       const float* slotsLeft, const float* slotsRight, RenderScratch& rs,
                                       StretchResults& resultLeft, StretchResults& resultRight,
                                       int8_t* rowsSteady, const StretchModulation* modulation,
                                       bool steadyModulation) {
  Operation& op = c.voice->operations[list.entries[k].record];
  const bool oscg = op.decodedOpcode == kOpOscg;
  if (plan.controllerRead[k]) {
    // Its results are in place (runControllerReads); its argument gathered as
    // the per-sample gathering leaves it.
    const int index = plan.generalOperands[k][0].index;
    rs.argumentsLeft[0] = slotsLeft[index];
    rs.argumentsRight[0] = slotsRight[index];
    if (op.keptFrom) op.gatheredAt = firstNow + count;
    return;
  }
  const bool pure = !oscg && stretchGeneralKind(op) == StretchGeneralKind::kPure;
  float* const aL = rs.argumentsLeft;
  float* const aR = rs.argumentsRight;
  // Positions whose value moves within the stretch, with their rows.
  int moving[kMaxArguments];
  const float* movingLeft[kMaxArguments];
  const float* movingRight[kMaxArguments];
  float controllerRows[kMaxArguments][kStretchSamples];
  int movingCount = 0;
  const StretchOperand* const operands = plan.generalOperands[k];
  const int end = op.decodedArgumentCount < plan.generalArgumentCount[k] ? op.decodedArgumentCount
                                                                         : plan.generalArgumentCount[k];
  float* const rl = resultLeft[k];
  float* const rr = resultRight[k];
  bool ownPrevious = false;
  // Whether every argument is known to hold, over the stretch, the bits it
  // held at the sample before it (a slot that no entry writes, or the
  // steady result of an entry that its slot shows unchanged).
  bool asBefore = pure && plan.lastSlotWriter[k];
  for (int i = op.gatherFrom < 0 ? 0 : op.gatherFrom; i < end; ++i) {
    const StretchOperand& o = operands[i];
    switch (o.source) {
      case StretchSource::kSlot:
        aL[i] = slotsLeft[o.index];
        aR[i] = slotsRight[o.index];
        break;
      case StretchSource::kZero:
        aL[i] = aR[i] = 0.0f;
        break;
      case StretchSource::kEntry: {
        const float* l = resultLeft[o.index] + 1;
        const float* r = resultRight[o.index] + 1;
        // An earlier entry's results that keep their bits over the stretch
        // (an envelope in its sustain, a cutoff made from it) are gathered
        // once.
        int8_t& steady = rowsSteady[o.index];
        if (steady < 0) steady = rowSteady(l, count) && rowSteady(r, count) ? 1 : 0;
        if (steady) {
          aL[i] = l[0];
          aR[i] = r[0];
          // Element -1 of the row: the entry's slot before the stretch, its
          // result at the sample before when no later entry writes it.
          asBefore =
              asBefore && plan.lastSlotWriter[o.index] && sameBits(l[0], l[-1]) && sameBits(r[0], r[-1]);
          break;
        }
        moving[movingCount] = i;
        movingLeft[movingCount] = l;
        movingRight[movingCount++] = r;
        break;
      }
      case StretchSource::kOwnPrevious:
        ownPrevious = true;
        moving[movingCount] = i;
        movingLeft[movingCount] = rl;
        movingRight[movingCount++] = rr;
        break;
      default: {  // kController, sample-accurately
        const int m = o.index;
        asBefore = false;
        if (!modulatedValues(modulation, m)) {
          // One value throughout unless its change time falls inside.
          const int64_t change = mcc.changeTime[0][m];
          if (change <= firstNow || change >= firstNow + count) {
            aL[i] = aR[i] = change <= firstNow ? mcc.currentValue[0][m] : mcc.previousValue[0][m];
            break;
          }
        }
        float* const row = controllerRows[i];
        for (int s = 0; s < count; ++s) row[s] = stretchControllerAt(mcc, modulation, m, firstNow + s, s);
        if (rowSteady(row, count)) {
          aL[i] = aR[i] = row[0];
          break;
        }
        moving[movingCount] = i;
        movingLeft[movingCount] = row;
        movingRight[movingCount++] = row;
        break;
      }
    }
  }
  const int64_t lastNow = c.now;
  const int lastIndex = c.sampleIndex;
  const int firstIndex = lastIndex - static_cast<int>(lastNow - firstNow);
  Voice& v = *c.voice;
  // Arguments and built-ins that stay the same over the stretch: OSCG runs
  // it in one call where its present case allows.
  static_assert(kStretchSamples <= kOscgStretchLongest, "OSCG takes every stretch in one call");
  bool whole = false;
  if (oscg && !ownPrevious && (steadyModulation || modulationSteadyButGain(modulation, count))) {
    // Moving arguments are gathered at the stretch's last sample, as the
    // per-sample run leaves them.
    OscgMovingArguments rows;
    rows.count = movingCount;
    for (int j = 0; j < movingCount; ++j) {
      rows.position[j] = moving[j];
      rows.left[j] = movingLeft[j];
      rows.right[j] = movingRight[j];
      aL[moving[j]] = movingLeft[j][count - 1];
      aR[moving[j]] = movingRight[j][count - 1];
    }
    publishModulated(mcc, v, modulation, count - 1);
    whole = oscgStretch(c, op, aL, aR, firstNow, firstIndex, count, rl + 1, rr + 1,
                        steadyModulation ? nullptr : modulation->gain, movingCount > 0 ? &rows : nullptr);
  }
  // FILT and FILT0 in one call, FILT0 with the cutoffs the modulators give.
  if (frozenModeFilter(op) && !ownPrevious) {
    const bool fcMoves = !steadyModulation && modulation && modulation->active;
    whole = filterStretch(c, op, aL, aR, FilterStretchRows{movingCount, moving, movingLeft, movingRight},
                          fcMoves ? modulation->fc : nullptr, count, rl + 1, rr + 1);
    if (whole) {
      for (int j = 0; j < movingCount; ++j) {
        aL[moving[j]] = movingLeft[j][count - 1];
        aR[moving[j]] = movingRight[j][count - 1];
      }
      if (!steadyModulation) publishModulated(mcc, v, modulation, count - 1);
    }
  }
  // An envelope whose arguments keep their bits over the stretch: in one
  // call (it reads no built-in value that the modulators move).
  if (!whole && !oscg && !pure && movingCount == 0)
    whole = envelopeStretch(c, op, aL, firstNow, count, rl + 1, rr + 1);
  // The operators, PAN and CENTS (the imported layers' panning, zone sums
  // and cutoffs following an envelope) over their rows in one loop each,
  // without the dispatch per sample.
  const int opcode = op.decodedOpcode;
  const bool ownLoop = pure && !op.onChange && !ownPrevious && movingCount > 0 &&
                       ((opcode >= kOpCopy && opcode <= kOpDiv) ||
                        ((opcode == kOpPan || opcode == kOpCents) && familyKernelInline(opcode) == nullptr));
  if (!whole && ownLoop) {
    // Each of the two operands: its row, or its one value.
    const float* rowL[2] = {nullptr, nullptr};
    const float* rowR[2] = {nullptr, nullptr};
    for (int j = 0; j < movingCount; ++j)
      if (moving[j] < 2) {
        rowL[moving[j]] = movingLeft[j];
        rowR[moving[j]] = movingRight[j];
      }
    if (opcode == kOpCents) {
      // Row by row, four samples at a time; the right side takes the left's
      // results where its operands are the left's in every bit (a mono
      // cutoff), as the pair form does sample by sample.
      centsRow(rowL[0], aL[0], rowL[1], aL[1], rl + 1, count);
      if (sameOperandRows(rowL[0], aL[0], rowR[0], aR[0], count) &&
          sameOperandRows(rowL[1], aL[1], rowR[1], aR[1], count))
        stretchFill(rr + 1, 0, count, rl + 1);
      else
        centsRow(rowR[0], aR[0], rowR[1], aR[1], rr + 1, count);
      for (int j = 0; j < movingCount; ++j) {
        aL[moving[j]] = movingLeft[j][count - 1];
        aR[moving[j]] = movingRight[j][count - 1];
      }
      whole = true;
    } else if (!(opcode == kOpPan && rowL[1])) {
      for (int s = 0; s < count; ++s) {
        for (int i = 0; i < 2; ++i)
          if (rowL[i]) {
            aL[i] = rowL[i][s];
            aR[i] = rowR[i][s];
          }
        if (opcode == kOpPan) {
          float result[2];
          panOperation(op, aL, aR, result);
          rl[s + 1] = result[0];
          rr[s + 1] = result[1];
        } else {
          operatorPair(opcode, aL[0], aR[0], aL[1], aR[1], &rl[s + 1], &rr[s + 1]);
        }
      }
      for (int j = 0; j < movingCount; ++j) {
        aL[moving[j]] = movingLeft[j][count - 1];
        aR[moving[j]] = movingRight[j][count - 1];
      }
      whole = true;
    }
  }
  // A function of its arguments alone whose arguments all keep their bits
  // over the stretch: its first sample's result at every sample.
  const bool once = !whole && pure && movingCount == 0 && !ownPrevious;
  if (once && asBefore) {
    // And its arguments hold the bits they held at the sample before: so
    // does its result, which its slot holds.
    rl[1] = rl[0];
    rr[1] = rr[0];
    whole = true;
  }
  const int runs = once ? 1 : count;
  for (int s = 0; s < runs && !whole; ++s) {
    bool changed = s == 0 || ownPrevious;
    for (int j = 0; j < movingCount; ++j) {
      const int i = moving[j];
      const float l = movingLeft[j][s];
      const float r = movingRight[j][s];
      changed = changed || !sameBits(l, aL[i]) || !sameBits(r, aR[i]);
      aL[i] = l;
      aR[i] = r;
    }
    if (pure && !changed) {
      rl[s + 1] = rl[s];
      rr[s + 1] = rr[s];
      continue;
    }
    c.now = firstNow + s;
    c.sampleIndex = firstIndex + s;
    if (!steadyModulation) publishModulated(mcc, v, modulation, s);
    float left;
    float right;
    generalResult(c, op, aL, aR, left, right);
    rl[s + 1] = left;
    rr[s + 1] = right;
  }
  if (once) {
    // One value throughout: its row is filled only for the mix.
    if (plan.toOutput[k]) {
      stretchFill(rl + 2, 0, count - 1, rl[1]);
      stretchFill(rr + 2, 0, count - 1, rr[1]);
    }
    rowsSteady[k] = 1;
  }
  c.now = lastNow;
  c.sampleIndex = lastIndex;
  // Gathered at the stretch's last sample, as the per-sample path records it.
  if (op.keptFrom) op.gatheredAt = firstNow + count;
}

// The smoothing state that the scaled read of the controller numbered by
// `number` on `channel` steps, or null when that read steps none: the MIDI
// controllers and pitch bend (numbers 1..135 but 32, the note values
// 128..131, 134 and the current key's aftertouch), as scaledControllerRead
// takes them.
float* smoothedReadState(Plugin& p, int channel, float number) {
  const int m = truncToInt(number);
  if (m < 1 || m > 135 || m == 32 || (m >= 128 && m <= 131) || m == 134 || m == kMccPolyAftertouchOfKey)
    return nullptr;
  const int ch = static_cast<unsigned>(channel) < kMidiChannels ? channel : 0;
  return &p.mcc.renderSmoothingState[ch][m];
}

// The first sample of the stretch from which the controllers that the
// planned smoothed reads (MCC2) read keep their values to its end, or count
// when one of them may move: the reads of the MIDI controllers and pitch
// bend (numbers 0..135 but the current key's aftertouch) on the voice's
// channel, whose values move only at their change times. A read of another
// number (a built-in value a modulator moves, a VAR another thread sets, the
// noise) may move at any sample.
int readsSettledFrom(const OperationContext& c, const StretchPlan& plan, const MccSpace& mcc,
                     const int* reads, int n, int64_t firstNow, int count, const float* slotsLeft) {
  const int channel = static_cast<unsigned>(c.channel) < kMidiChannels ? c.channel : 0;
  const int64_t lastNow = firstNow + count - 1;
  int settled = 0;
  for (int j = 0; j < n; ++j) {
    const int m = truncToInt(slotsLeft[plan.generalOperands[reads[j]][0].index]);
    if (m < 0 || m > 135 || m == kMccPolyAftertouchOfKey) return count;
    const int64_t change = mcc.changeTime[m >= 128 && m <= 131 ? 0 : channel][m];
    if (change > firstNow && change <= lastNow) {
      const int from = static_cast<int>(change - firstNow);
      settled = from > settled ? from : settled;
    }
  }
  return settled;
}

// The controller reads (MCC2) of the list over the stretch, before its
// other entries: each read moves its controller's smoothing state, so they
// run sample by sample, in list order at each sample, as the per-sample loop
// runs them (no other entry of a stretch moves a smoothing state, and a
// read's result depends on no other entry's).
[[gnu::noinline]] void runControllerReads(OperationContext& c, const CompactList& list,
                                          const StretchPlan& plan, MccSpace& mcc, int64_t firstNow, int count,
                                          const float* slotsLeft, const float* slotsRight,
                                          StretchResults& resultLeft, StretchResults& resultRight,
                                          int8_t* rowsSteady, const StretchModulation* modulation) {
  int reads[kStretchEntries];
  int n = 0;
  for (int k = 0; k < plan.entryCount; ++k)
    if (plan.controllerRead[k]) reads[n++] = k;
  const int64_t lastNow = c.now;
  const int lastIndex = c.sampleIndex;
  const int firstIndex = lastIndex - static_cast<int>(lastNow - firstNow);
  Voice& v = *c.voice;
  float aL[kMaxArguments] = {};
  float aR[kMaxArguments] = {};
  // The first sample from which every read's controller keeps its value to
  // the stretch's end (count when one of them may move).
  const int settled = readsSettledFrom(c, plan, mcc, reads, n, firstNow, count, slotsLeft);
  // With every controller still from the first sample, the smoothing state
  // each read steps (null: a read that steps none and gives its controller's
  // value as it stands).
  float* states[kStretchEntries];
  if (settled == 0)
    for (int j = 0; j < n; ++j)
      states[j] = smoothedReadState(*c.plugin, c.channel, slotsLeft[plan.generalOperands[reads[j]][0].index]);
  for (int s = 0; s < count; ++s) {
    c.now = firstNow + s;
    c.sampleIndex = firstIndex + s;
    publishModulated(mcc, v, modulation, s);
    bool repeated = s > 0 && s >= settled;
    // At the first sample: whether every read leaves its state as it found
    // it (its result, the state it writes, has the bits of the state it
    // read).
    bool kept = s == 0 && settled == 0;
    for (int j = 0; j < n; ++j) {
      const int k = reads[j];
      const int index = plan.generalOperands[k][0].index;
      aL[0] = slotsLeft[index];
      aR[0] = slotsRight[index];
      float* const l = resultLeft[k];
      float* const r = resultRight[k];
      const float entered = kept && states[j] ? *states[j] : 0.0f;
      generalResult(c, v.operations[list.entries[k].record], aL, aR, l[s + 1], r[s + 1]);
      repeated = repeated && sameBits(l[s + 1], l[s]) && sameBits(r[s + 1], r[s]);
      kept = kept && (!states[j] || (sameBits(l[s + 1], entered) && sameBits(r[s + 1], entered)));
    }
    if (!repeated && !kept) continue;
    // Every read gave what it gave the sample before, from the same
    // controller values, or left its smoothing state as it found it: each
    // state enters the next sample as it entered this one, and the later
    // samples repeat this one's results. Rows of one value throughout are
    // marked so and not filled (their readers take element 1) unless they
    // go to an output pair.
    for (int j = 0; j < n; ++j) {
      const int k = reads[j];
      if (s <= 1) rowsSteady[k] = 1;
      if (s > 1 || plan.toOutput[k]) {
        stretchFill(resultLeft[k] + s + 2, 0, count - s - 1, resultLeft[k][s + 1]);
        stretchFill(resultRight[k] + s + 2, 0, count - s - 1, resultRight[k][s + 1]);
      }
    }
    break;
  }
  c.now = lastNow;
  c.sampleIndex = lastIndex;
}

// runStretch's work; kFixed > 0: a stretch of exactly kFixed samples, whose
// loops the compiler can vectorise.
template <int kFixed>
void runStretchOf(OperationContext& c, const CompactList& list, const StretchPlan& plan, MccSpace& mcc,
                  int64_t firstNow, int samples, float* slotsLeft, float* slotsRight, RenderScratch& rs,
                  int preparedPairs, int mixedPairs, StretchOutputs* out,
                  const StretchModulation* modulation) {
  const int count = kFixed > 0 ? kFixed : samples;
  const bool steadyModulation = plan.generalCount > 0 && modulationSteady(modulation, count);
  // Each entry's results; element 0 holds the value of its destination slot
  // before the stretch, so that element s is its previous sample's result.
  StretchResults& resultLeft = out->resultLeft;
  StretchResults& resultRight = out->resultRight;
  float operandLeft[2][kStretchSamples];
  float operandRight[2][kStretchSamples];
  // Whether each entry's results keep their bits over the stretch: 1 yes, 0
  // no, -1 not yet looked at (entries read by others of the general path).
  // An entry known to keep one value (its operands do, a function of steady
  // arguments computed once, a controller read that repeats from its first
  // or second sample) is marked as it runs, so that no reader compares its
  // rows; its row then holds that value in element 1 only (every reader
  // takes it from there), unless it goes to an output pair, whose rows the
  // mix reads.
  int8_t rowsSteady[kStretchEntries];
  for (int k = 0; k < plan.entryCount; ++k) rowsSteady[k] = -1;
  // The general entries' records lie apart (a record spans many cache
  // lines): the lines every entry's run reads are asked for together.
  for (int k = 0; k < plan.entryCount; ++k) {
    if (!plan.general[k]) continue;
    const Operation& op = c.voice->operations[list.entries[k].record];
    __builtin_prefetch(&op.decodedOpcode);
    __builtin_prefetch(&op.onChange);
    __builtin_prefetch(&op.scratch[0]);
  }
  if (plan.controllerReadCount > 0)
    runControllerReads(c, list, plan, mcc, firstNow, count, slotsLeft, slotsRight, resultLeft, resultRight,
                       rowsSteady, modulation);

  for (int k = 0; k < plan.entryCount; ++k) {
    const CompactOperation& e = list.entries[k];
    const uint8_t form = e.fastForm & kFastFormMask;
    float* const rl = resultLeft[k];
    float* const rr = resultRight[k];
    if (!plan.toOutput[k]) {
      rl[0] = slotsLeft[e.destinationIndex];
      rr[0] = slotsRight[e.destinationIndex];
    }
    if (plan.general[k]) {
      runGeneralEntry(c, list, plan, k, mcc, firstNow, count, slotsLeft, slotsRight, rs, resultLeft,
                      resultRight, rowsSteady, modulation, steadyModulation);
      continue;
    }
    const int operands = stretchFormBinary(form) ? 2 : 1;
    StretchArguments a;
    // Whether every operand is known to keep one value over the stretch (so
    // does the result, a function of them alone).
    bool steady = true;
    for (int i = 0; i < operands; ++i) {
      const StretchOperand& o = plan.operands[k][i];
      a.form[i] = kStretchArray;
      switch (o.source) {
        case StretchSource::kEntry:
          if (rowsSteady[o.index] == 1) {
            // One value throughout, kept in the row's first element.
            a.form[i] = kStretchScalar;
            a.valueLeft[i] = resultLeft[o.index][1];
            a.valueRight[i] = resultRight[o.index][1];
            break;
          }
          a.left[i] = resultLeft[o.index] + 1;
          a.right[i] = resultRight[o.index] + 1;
          steady = false;
          break;
        case StretchSource::kOwnPrevious:
          a.form[i] = kStretchOwn;
          a.left[i] = rl;
          a.right[i] = rr;
          steady = false;
          break;
        case StretchSource::kSlot:
          a.form[i] = kStretchScalar;
          a.valueLeft[i] = slotsLeft[o.index];
          a.valueRight[i] = slotsRight[o.index];
          break;
        default: {  // kController: sample-accurately, as the per-sample read
          const int m = o.index;
          if (modulatedValues(modulation, m)) {
            for (int s = 0; s < count; ++s)
              operandLeft[i][s] = stretchControllerAt(mcc, modulation, m, firstNow + s, s);
            stretchFill(operandRight[i], 0, count, operandLeft[i]);
            a.left[i] = operandLeft[i];
            a.right[i] = operandRight[i];
            steady = false;
            break;
          }
          // The samples before the change time read the previous value.
          const int64_t change = mcc.changeTime[0][m];
          const int split = change <= firstNow           ? 0
                            : change >= firstNow + count ? count
                                                         : static_cast<int>(change - firstNow);
          if (split == 0 || split == count) {
            a.form[i] = kStretchScalar;
            a.valueLeft[i] = a.valueRight[i] = split == 0 ? mcc.currentValue[0][m] : mcc.previousValue[0][m];
            break;
          }
          stretchFill(operandLeft[i], 0, count, mcc.currentValue[0][m]);
          stretchFill(operandLeft[i], 0, split, mcc.previousValue[0][m]);
          stretchFill(operandRight[i], 0, count, operandLeft[i]);
          a.left[i] = operandLeft[i];
          a.right[i] = operandRight[i];
          steady = false;
          break;
        }
      }
    }
    float* const dl = rl + 1;
    float* const dr = rr + 1;
    if (steady) {
      // Every operand keeps its bits over the stretch, so does the result:
      // the first sample's at every sample (one SIN call, not one per
      // sample).
      rowsSteady[k] = 1;
      float x[2];
      float y[2];
      for (int i = 0; i < operands; ++i) {
        const bool scalar = a.form[i] == kStretchScalar;
        x[i] = scalar ? a.valueLeft[i] : a.left[i][0];
        y[i] = scalar ? a.valueRight[i] : a.right[i][0];
      }
      switch (form) {
        case kFastSlotCopy:
          dl[0] = x[0];
          dr[0] = y[0];
          break;
        case kFastSlotSin:
          sinPair(x[0], y[0], &dl[0], &dr[0]);
          break;
        case kFastSlotSum:
          dl[0] = x[0] + x[1];
          dr[0] = y[0] + y[1];
          break;
        case kFastSlotSub:
          dl[0] = x[0] - x[1];
          dr[0] = y[0] - y[1];
          break;
        case kFastSlotProd:
          dl[0] = x[0] * x[1];
          dr[0] = y[0] * y[1];
          break;
        default:  // kFastSlotDiv
          dl[0] = x[0] / x[1];
          dr[0] = y[0] / y[1];
          break;
      }
      if (plan.toOutput[k]) {
        stretchFill(dl + 1, 0, count - 1, dl[0]);
        stretchFill(dr + 1, 0, count - 1, dr[0]);
      }
    } else {
      // A unary form reads its operand from an array.
      if (operands == 1 && a.form[0] == kStretchScalar) {
        stretchFill(operandLeft[0], 0, count, a.valueLeft[0]);
        stretchFill(operandRight[0], 0, count, a.valueRight[0]);
        a.form[0] = kStretchArray;
        a.left[0] = operandLeft[0];
        a.right[0] = operandRight[0];
      }
      switch (form) {
        case kFastSlotCopy:
          stretchFill(dl, 0, count, a.left[0]);
          stretchFill(dr, 0, count, a.right[0]);
          break;
        case kFastSlotSin:
          for (int s = 0; s < count; ++s) sinPair(a.left[0][s], a.right[0][s], &dl[s], &dr[s]);
          break;
        case kFastSlotSum:
          stretchBinary([](float x, float y) { return x + y; }, a, dl, dr, count);
          break;
        case kFastSlotSub:
          stretchBinary([](float x, float y) { return x - y; }, a, dl, dr, count);
          break;
        case kFastSlotProd:
          stretchBinary([](float x, float y) { return x * y; }, a, dl, dr, count);
          break;
        default:  // kFastSlotDiv
          stretchBinary([](float x, float y) { return x / y; }, a, dl, dr, count);
          break;
      }
    }
    // The shared argument arrays as this entry leaves them at the last
    // sample (kept only where no later entry overwrites them).
    if (!(e.fastForm & kCompactArgumentsOverwritten)) {
      const int last = count - 1;
      for (int i = 0; i < operands; ++i) {
        const bool scalar = a.form[i] == kStretchScalar;
        rs.argumentsLeft[i] = scalar ? a.valueLeft[i] : a.left[i][last];
        rs.argumentsRight[i] = scalar ? a.valueRight[i] : a.right[i][last];
      }
    }
  }

  for (int w = 0; w < plan.slotWriteCount; ++w) {
    const int k = plan.slotWriter[w];
    const int last = rowsSteady[k] == 1 ? 1 : count;
    slotsLeft[plan.writtenSlot[w]] = resultLeft[k][last];
    slotsRight[plan.writtenSlot[w]] = resultRight[k][last];
  }

  // The mixed pairs' values per sample: their last writer's results, or the
  // 0 they are prepared with.
  bool zerosFilled = false;
  for (int p = 0; p < mixedPairs; ++p) {
    int writer = -1;
    for (int w = 0; w < plan.pairWriteCount; ++w)
      if (plan.writtenPair[w] == p) writer = plan.pairWriter[w];
    if (writer >= 0) {
      out->left[p] = resultLeft[writer] + 1;
      out->right[p] = resultRight[writer] + 1;
      continue;
    }
    if (!zerosFilled) {
      for (int s = 0; s < count; ++s) out->zeros[s] = 0.0f;
      zerosFilled = true;
    }
    out->left[p] = out->right[p] = out->zeros;
  }
  // The modulated built-ins as the last sample leaves them.
  publishModulated(mcc, *c.voice, modulation, count - 1);
  // The accumulators as the last sample leaves them.
  rs.outAccumulators[0][0] = 0.0f;
  rs.outAccumulators[0][1] = 0.0f;
  for (int p = 1; p < preparedPairs; ++p) rs.outAccumulators[p][0] = rs.outAccumulators[p][1] = 0.0f;
  for (int w = 0; w < plan.pairWriteCount; ++w) {
    const int k = plan.pairWriter[w];
    rs.outAccumulators[plan.writtenPair[w]][0] = resultLeft[k][count];
    rs.outAccumulators[plan.writtenPair[w]][1] = resultRight[k][count];
  }
}

}  // namespace

void runStretch(OperationContext& c, const CompactList& list, const StretchPlan& plan, MccSpace& mcc,
                int64_t firstNow, int count, float* slotsLeft, float* slotsRight, RenderScratch& rs,
                int preparedPairs, int mixedPairs, StretchOutputs* out, const StretchModulation* modulation) {
  if (count == kStretchShortSamples)
    runStretchOf<kStretchShortSamples>(c, list, plan, mcc, firstNow, count, slotsLeft, slotsRight, rs,
                                       preparedPairs, mixedPairs, out, modulation);
  else if (count == kStretchSamples)
    runStretchOf<kStretchSamples>(c, list, plan, mcc, firstNow, count, slotsLeft, slotsRight, rs,
                                  preparedPairs, mixedPairs, out, modulation);
  else
    runStretchOf<0>(c, list, plan, mcc, firstNow, count, slotsLeft, slotsRight, rs, preparedPairs, mixedPairs,
                    out, modulation);
}

}  // namespace velostrin
