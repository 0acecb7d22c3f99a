// A packed list of plain operations (copy, SIN and the four operators on value
// slots and channel-0 controllers) run over a stretch of samples one
// operation at a time instead of one sample at a time, with the same results:
// each operation reads, at each sample, a value computed earlier in the same
// sample, its own result of the sample before (phase = phase + step), a slot
// no operation writes, or a channel-0 controller as it stands at that sample.
// A list in which an operation reads a slot that only a later operation
// writes is not run this way.
//
// The list may also hold operations of the general path whose result at a
// sample depends only on their arguments, their own record and the voice's
// context at that sample: the stateless arithmetic (CENTS, PAN, the power
// and the other functions of their operands alone), the fixed-level and
// curve envelopes (ENV, ENV0, ENV1, ENV2, CURVE, MOD2) and OSCG operations.
// Their kernels write no controller, start no note and leave the list as it
// is; at most one of them may draw from the shared noise generator. Each
// runs once per sample of the stretch, in sample order, with the context's
// now and sampleIndex set to that sample (and the built-in values that
// running layer modulators move set as they stand at that sample); its
// arguments, gathered per sample from the same sources as the plain
// operations' operands (an output pair read as the entry before it left
// it), are left in the shared argument arrays as the per-sample gathering
// leaves them. An operation of the stateless arithmetic whose arguments keep
// their bits from one sample to the next keeps its result.
//
// Smoothed controller reads (MCC2) whose controller number is a slot that no
// entry writes run too: each read steps its controller's smoothing state,
// so they run before the other entries, sample by sample and in list order
// at each sample, as the per-sample loop runs them, until every read of a
// MIDI controller or pitch bend whose value stays to the stretch's end gives
// what it gave the sample before: from there each smoothing state repeats
// itself, and so do the reads' results. The caller runs such a
// list only where nothing else of the voice's turn steps the same states
// (the layer modulators a stretch steps ahead, the tuning blend).
#pragma once

#include <cstdint>

#include "engine/interpreter.h"
#include "engine/render_scratch.h"
#include "language/operation.h"

namespace velostrin {

struct MccSpace;
class Plugin;
struct OperationContext;

// The longest list and stretch run this way. Every stretch pays a fixed cost
// (planning checks, gathering, the walks' set-up) of about two microseconds
// at 64 voices' scale, so long stretches pay it less often. The entries'
// results (StretchOutputs, about 200 KB) live in the plug-in object, touched
// when it is made; the other per-stretch buffers live on the audio thread's
// stack.
constexpr int kStretchEntries = 96;
constexpr int kStretchSamples = 256;
static_assert(kStretchEntries <= 127, "entries are numbered by int8_t");
// The stretch lengths run by loops of a fixed count (which the compiler
// vectorises): kStretchSamples and kStretchShortSamples; a stretch of any
// other length up to kStretchSamples runs the loops of any count.
constexpr int kStretchShortSamples = 128;

// Where an operand's value comes from at each sample of a stretch.
enum class StretchSource : uint8_t {
  kEntry,        // the result of entry `index` in the same sample
  kOwnPrevious,  // the entry's own result in the sample before (its destination slot)
  kSlot,         // value slot `index`, which no entry writes
  kController,   // the channel-0 MCC `index`
  kZero,         // 0 (an argument that names nothing)
};

struct StretchOperand {
  StretchSource source;
  int16_t index;
};

struct StretchPlan {
  bool usable;
  int entryCount;
  StretchOperand operands[kStretchEntries][2];
  // Whether each entry's result goes to an output pair (else to a slot).
  bool toOutput[kStretchEntries];
  // The entries of the general path, with the sources of their arguments.
  int generalCount;
  bool general[kStretchEntries];
  int generalArgumentCount[kStretchEntries];
  StretchOperand generalOperands[kStretchEntries][kMaxArguments];
  // The slots the list writes, each with the last entry that writes it.
  int slotWriteCount;
  int16_t writtenSlot[kStretchEntries];
  int8_t slotWriter[kStretchEntries];
  // The entries that read a smoothed controller (MCC2), by a number from a
  // slot that no entry writes.
  int controllerReadCount;
  bool controllerRead[kStretchEntries];
  // The output pairs the list writes, each with the last entry that writes it.
  int pairWriteCount;
  int16_t writtenPair[kStretchEntries];
  int8_t pairWriter[kStretchEntries];
  // Whether each entry writes a slot that no later entry writes: the slot
  // holds its result of the sample before the stretch.
  bool lastSlotWriter[kStretchEntries];
};

// Plans `list` for stretches; plan->usable is false when it cannot run so.
// The output pairs below `preparedPairs` start each sample at 0.
void planStretch(const CompactList& list, StretchPlan* plan, int preparedPairs = 1);

// The fields of a list's general-path records that planning reads, packed
// (the most bytes kept; a list whose fields take more is planned at every
// turn).
constexpr int kStretchRecordKeyBytes = 2048;

// A plan kept with what it was planned from: the packed list's entries, the
// fields of their records that planning reads, the output pairs prepared as
// 0 and the family kernels installed. Planning reads nothing else (no slot
// value, no controller, not where the records lie), so the plan is that of
// every list of the same entries and record fields: the voices that play
// the same layer share it.
struct KeptStretchPlan {
  bool kept;            // false: nothing kept
  uint32_t generation;  // counts the plans made in this entry
  uint32_t lastTaken;   // KeptStretchPlans::clock when a voice last took it
  uint32_t kernels;
  int32_t preparedPairs;
  int32_t entryCount;  // the entries compared, the end mark included
  int32_t recordKeyLength;
  uint8_t pure;  // the packed list's
  CompactOperation entries[kCompactOperations + 1];
  uint8_t recordKey[kStretchRecordKeyBytes];
  StretchPlan plan;
};

// The plans kept for the voices (audio thread only), taken by what they were
// planned from: a plan is made when no kept one fits, in the entry taken
// least recently. The voices of an imported preset play lists of a few
// shapes (a held chord of a GM piano: at most five), whatever their keys.
struct KeptStretchPlans {
  static constexpr int kEntries = 16;
  KeptStretchPlan entries[kEntries];
  StretchPlan unkept;  // the plan of a list that is not kept
  uint32_t clock;      // counts the plans taken
  uint32_t plannings;  // counts the plans made
};

// Which kept plan a voice took last and for which list (its records, their
// count, the voice's start count and the records' decoding): while these
// and the entry's plan stay the same, the entry's record fields are not
// compared again. `operations` null: nothing taken.
struct StretchPlanTake {
  const Operation* operations;
  int32_t count;
  uint32_t starts;
  uint16_t decodeKey;
  int16_t entry;
  uint32_t generation;
};

// The plan of `list` as planStretch makes it: a kept one made from the same
// entries, record fields, prepared pairs and kernels, else planned again and
// kept in `plans`. `take` is the voice's, which the call updates; the plan
// returned holds until the next call on `plans`. `packedFromTake`: `list`
// was packed by takenStretchList from `take` (its entries are the plan's).
const StretchPlan& keptStretchPlan(const CompactList& list, int preparedPairs, KeptStretchPlans& plans,
                                   StretchPlanTake& take, bool packedFromTake = false);

// Packs the voice's list into `list` from the plan the voice took last
// (`take`), as compactOperationList packs it, while that plan holds for its
// records (the packing reads only what their decoding and a start write);
// returns false, leaving `list` as it was, when it does not.
bool takenStretchList(const KeptStretchPlans& plans, const StretchPlanTake& take, const Voice& v,
                      CompactList* list);

// The controller numbers the planned list's smoothed controller reads (MCC2)
// read, as the read truncates them from their slots: written to numbers[0 ..
// the count returned - 1].
int stretchControllerNumbers(const StretchPlan& plan, const float* slotsLeft, int* numbers);

// Whether the planned list can run a stretch now: its OSCG operations have
// run their first sample and have every argument their codes read, so that
// their kernels read no argument position they do not gather per sample,
// and at most one entry of the general path may draw noise.
bool stretchReady(const StretchPlan& plan, const CompactList& list, const Plugin& p);

// The built-in values that running layer modulators publish at each sample
// of a stretch (FREQ, GAIN, DEFAULTFC and the voice's phase offset): the
// operations read them as they stand at their sample.
struct StretchModulation {
  bool active;
  // Every sample from this one on repeats its values (kStretchSamples: the
  // rows may move anywhere); 0: each row holds one value throughout.
  int repeatedFrom = kStretchSamples;
  float freq[kStretchSamples];
  float gain[kStretchSamples];
  float fc[kStretchSamples];
  float phaseOffset[kStretchSamples];
};

// A stretch's results and where the mix reads them. Each entry's results
// are a row of resultLeft / resultRight: element 0 holds the value of its
// destination slot before the stretch, element s + 1 its result at sample s.
// left[k] / right[k] point at output pair k's values of every sample (its
// last writer's row from element 1 on, or zeros), as the per-sample loop
// leaves them in RenderScratch::outAccumulators for the mix.
constexpr int kStretchMixedPairs = 4;
struct StretchOutputs {
  const float* left[kStretchMixedPairs];
  const float* right[kStretchMixedPairs];
  float resultLeft[kStretchEntries][kStretchSamples + 1];
  float resultRight[kStretchEntries][kStretchSamples + 1];
  float zeros[kStretchSamples];
};

// Runs the planned list over `count` samples (1..kStretchSamples) from the
// sample at `firstNow` (c is at the stretch's last sample, and is left
// there; the list's records are c.voice's operations): the slots are left
// as the last sample leaves them, the first `mixedPairs` (at most
// kStretchMixedPairs) output pairs' values of every sample are found through
// out->left / out->right, and the shared argument arrays and output
// accumulators hold what the last sample leaves there (the accumulators of
// pairs below `preparedPairs` start each sample at 0). With `modulation`
// active, the modulated built-ins are read per sample from it and left in
// the controller store (and the voice's phase offset) as the last sample
// leaves them.
void runStretch(OperationContext& c, const CompactList& list, const StretchPlan& plan, MccSpace& mcc,
                int64_t firstNow, int count, float* slotsLeft, float* slotsRight, RenderScratch& rs,
                int preparedPairs, int mixedPairs, StretchOutputs* out,
                const StretchModulation* modulation = nullptr);

}  // namespace velostrin
