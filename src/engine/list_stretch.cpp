// The planning of a list for stretches and the plans kept for the voices;
// the run lives in list_stretch_run.cpp (the plain entries) and
// list_stretch_general.cpp (the general path and the controller reads).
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
#include "engine/list_stretch_rows.h"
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

}  // namespace velostrin
