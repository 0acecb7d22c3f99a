#include "engine/operation_memory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "compiler/layer_record.h"
#include "compiler/shared_layer_store.h"
#include "core/float_conv.h"
#include "core/plugin.h"
#include "engine/buffer_pool.h"
#include "engine/ops_delay.h"
#include "engine/ops_reverb.h"

#include "language/opcodes.h"
#include "language/operation.h"

namespace velostrin {

void planStateBuffers(LayerRecord& r) {
  releaseSharedArray(r.bufferPlans);
  r.bufferPlans = nullptr;
  const int count = r.operationCount;
  if (count <= 0 || !r.operations || !r.initialSlots[0] || !r.initialSlots[1]) return;
  bool any = false;
  for (int k = 0; k < count && !any; ++k)
    any = isDelayOpcode(r.operations[k].opcode) || isReverbOpcode(r.operations[k].opcode);
  if (!any) return;
  // Slots some operation of the section writes: every other value slot keeps
  // its initial value in every voice.
  std::vector<bool> written(static_cast<size_t>(r.slotCount > 0 ? r.slotCount : 0), false);
  for (int k = 0; k < count; ++k) {
    const int32_t d = r.operations[k].destination;
    if (d >= 0 && d < r.slotCount) written[static_cast<size_t>(d)] = true;
  }
  auto constantAt = [&](const OperationCode& op, int i, float* left, float* right) {
    if (i >= op.argumentCount || i >= kMaxArguments) return false;
    const int32_t s = op.arguments[i];
    if (s < 0 || s >= r.slotCount || written[static_cast<size_t>(s)]) return false;
    *left = r.initialSlots[0][s];
    *right = r.initialSlots[1][s];
    return true;
  };
  // Zeroed bytes, padding included (a vector's value-initialisation need
  // not clear it): the store compares the plans byte for byte.
  std::vector<StateBufferPlan> plans(static_cast<size_t>(count));
  std::memset(static_cast<void*>(plans.data()), 0, plans.size() * sizeof(StateBufferPlan));
  for (int k = 0; k < count; ++k) {
    const OperationCode& op = r.operations[k];
    StateBufferPlan& plan = plans[static_cast<size_t>(k)];
    if (isDelayOpcode(op.opcode)) {
      if (constantAt(op, 1, &plan.time[0], &plan.time[1])) plan.kind = kPlanDelayTimes;
    } else if (isReverbOpcode(op.opcode)) {
      float a[kReverbArgumentCount] = {};
      uint32_t known = 0;
      for (int i = 0; i < kReverbArgumentCount; ++i) {
        float right;
        if (constantAt(op, i, &a[i], &right)) known |= 1u << i;
      }
      plan.floats = reverbStateFloats(op.opcode, a, known);
      plan.kind = kPlanFloats;
    }
  }
  r.bufferPlans = shareBufferPlans(plans.data(), count);
}

int64_t plannedStateBufferFloats(const LayerRecord& r, int k, float sampleRate, int64_t ringSize) {
  const int opcode = r.operations[k].opcode;
  const StateBufferPlan* plan = r.bufferPlans ? &r.bufferPlans[k] : nullptr;
  if (plan && plan->kind == kPlanDelayTimes && isDelayOpcode(opcode))
    return delayLineFloats(opcode, plan->time[0], plan->time[1], sampleRate, ringSize);
  if (plan && plan->kind == kPlanFloats && isReverbOpcode(opcode)) return plan->floats;
  return stateBufferFloats(opcode, ringSize);
}

float* allocateStateBuffer(int64_t floats) {
  if (floats <= 0 || static_cast<uint64_t>(floats) > SIZE_MAX / sizeof(float)) return nullptr;
  return static_cast<float*>(std::calloc(static_cast<size_t>(floats), sizeof(float)));
}

bool installStateBuffer(BufferPool& pool, Operation& op, int opcode, int64_t floats) {
  if (isPooledStateOpcode(opcode)) {
    op.stateBuffer = pool.acquire(floats);
    op.stateBufferLazy = kStateBufferPooled;
  } else {
    op.stateBuffer = allocateStateBuffer(floats);
    op.stateBufferLazy = 1;
  }
  if (!op.stateBuffer) op.stateBufferLazy = 0;
  return op.stateBuffer != nullptr;
}

void clearStateBuffer(Operation& op, int64_t floats) {
  if (!op.stateBuffer) return;
  if (op.stateBufferLazy == kStateBufferPooled) {
    int64_t* marks = BufferPool::marksOf(op.stateBuffer);
    for (int i = 0; i < kBufferMarkCount; ++i) marks[i] = 0;
  } else if (floats > 0) {
    std::memset(op.stateBuffer, 0, sizeof(float) * static_cast<size_t>(floats));
  }
}

bool isPooledStateOpcode(int opcode) {
  // The pitch shifters and smoothers count the cells they have written in
  // their own run-time fields, so a pooled buffer's old contents never show.
  return isDelayOpcode(opcode) || (opcode >= kOpChorus && opcode <= kOpChofla3) || isReverbOpcode(opcode) ||
         opcode == kOpPshift || opcode == kOpPshift2 || opcode == kOpNlm || opcode == kOpNlmh;
}

bool isReverbOpcode(int opcode) {
  return (opcode >= kOpReverb && opcode <= kOpReverb2) || opcode == kOpReverb0 || opcode == kOpReverb3 ||
         opcode == kOpReverb4;
}

SuspendKeptState keepAcrossSuspend(const Operation& op) {
  return SuspendKeptState{op.stateBuffer, op.stateBufferLazy};
}

void restoreAfterSuspend(Operation& op, const SuspendKeptState& kept) {
  op.stateBuffer = kept.buffer;
  op.stateBufferLazy = kept.bufferKind;
}

void freeStateBuffer(Operation& op) {
  if (op.stateBufferLazy == kStateBufferPooled)
    BufferPool::release(op.stateBuffer);
  else if (op.stateBufferLazy)
    std::free(op.stateBuffer);
  else
    delete[] op.stateBuffer;
  op.stateBuffer = nullptr;
  op.stateBufferLazy = 0;
}

void releaseOperations(Operation*& operations, int count) {
  if (operations)
    for (int i = 0; i < count; ++i) freeStateBuffer(operations[i]);
  delete[] operations;
  operations = nullptr;
}

bool isDelayOpcode(int opcode) {
  return (opcode >= 42 && opcode <= 48) || (opcode >= 51 && opcode <= 59) || opcode == 110 || opcode == 111 ||
         (opcode >= 123 && opcode <= 130);
}

int64_t stateBufferFloats(int opcode, int64_t ringSize) {
  if (isDelayOpcode(opcode)) return ringSize;
  if (opcode == kOpPshift || opcode == kOpPshift2) return 81920;
  if (opcode >= kOpChorus && opcode <= kOpChofla3) return 32768;
  if ((opcode >= kOpReverb && opcode <= kOpReverb2) || opcode == kOpReverb0) return kReverbFixedBufferFloats;
  if (opcode == kOpReverb3 || opcode == kOpReverb4) return kReverbVariableBufferFloats;
  if (opcode == kOpNlm || opcode == kOpNlmh) return 65568;
  return 0;
}

int voicesThatCanSound(const Plugin& p) {
  const int polyphony = p.engine.polyphony;
  int voices = kVoiceCount;  // a limit read from an MCC can reach every voice
  if (polyphony >= 0 && polyphony < 10000)
    voices = polyphony;
  else if (polyphony < 0 && polyphony > -kVoiceCount)
    voices = 16 * -polyphony;
  return voices < kVoiceCount ? voices : kVoiceCount;
}

bool linesRefilledWhilePlaying(int opcode, int64_t floats, int64_t ringSize) {
  return (isDelayOpcode(opcode) || isReverbOpcode(opcode)) && floats == stateBufferFloats(opcode, ringSize);
}

int64_t touchedLineFloats(int opcode, int64_t floats) {
  // Delay lines are written from their start: the start serves a voice's
  // first seconds, and a longer voice maps a page per few hundred frames.
  // Reverb rings are written all at once.
  return isDelayOpcode(opcode) && floats > kDelayTouchedFloats ? kDelayTouchedFloats : floats;
}

// A reverb's state buffer is one ring per stage and comb, each written from
// its start; a delay line is one ring.
int64_t lineSegmentFloats(int opcode) { return isReverbOpcode(opcode) ? kReverbFixedBufferFloats / 12 : 0; }

int64_t lineHeadFloats(const Plugin& p) {
  const int64_t block = p.getBlockSize() > 0 ? p.getBlockSize() : 1024;
  return std::clamp<int64_t>(kLineHeadBlocks * 2 * block, kMinLineHeadFloats, kMaxLineHeadFloats);
}

void reserveVoiceBuffers(Plugin& p) {
  const int64_t limit = p.bufferPool.reserveLimit();
  const int64_t ringSize = p.rates.delayRingSize;
  // Pooled buffers one voice of every LAYER takes, by size.
  struct Need {
    int64_t floats;
    int64_t count;
    bool refilled;
    int64_t touch;    // floats touched ahead of a refilled line
    int64_t segment;  // of a refilled line: its rings' floats (0: one)
  };
  constexpr int kMaxNeeds = 24;  // the pool's size classes
  Need needs[kMaxNeeds];
  int needCount = 0;
  int64_t bytesPerVoice = 0;
  int64_t refilledBytesPerVoice = 0;  // address space of the floats
  const float sampleRate = p.getSampleRate();
  for (int i = 1; i < p.layers.count && p.layers.records; ++i) {
    const LayerRecord& L = p.layers.records[i];
    for (int k = 0; k < L.operationCount && L.operations; ++k) {
      const int opcode = L.operations[k].opcode;
      if (!isPooledStateOpcode(opcode)) continue;
      const int64_t floats = plannedStateBufferFloats(L, k, sampleRate, ringSize);
      const bool refilled = linesRefilledWhilePlaying(opcode, floats, ringSize);
      if (floats <= 0 || (!refilled && floats > limit / 4)) continue;
      int n = 0;
      while (n < needCount && needs[n].floats != floats) ++n;
      if (n == needCount) {
        if (needCount == kMaxNeeds) continue;
        needs[needCount++] = {floats, 0, refilled, 0, lineSegmentFloats(opcode)};
      }
      ++needs[n].count;
      needs[n].touch = std::max(needs[n].touch, touchedLineFloats(opcode, floats));
      if (refilled)
        refilledBytesPerVoice += floats * 4;
      else
        bytesPerVoice += floats * 4 + kBufferHeaderBytes;
    }
  }
  const int64_t chord = std::min<int64_t>(voicesThatCanSound(p), kReservedChordVoices);
  int64_t voices = 0;
  if (bytesPerVoice > 0) voices = std::min(limit / bytesPerVoice, chord);
  // Lines as long as the longest delay: a chord's worth made now (within
  // kHeadLinesBytes) with only the heads of their rings touched; the worker
  // maps the rest of a line once a voice takes it.
  int64_t refilledVoices = 0;
  if (refilledBytesPerVoice > 0 && limit > 0)
    refilledVoices = std::min(chord, std::max<int64_t>(1, kHeadLinesBytes / refilledBytesPerVoice));
  const int64_t head = lineHeadFloats(p);
  // What is already idle and touched stays as far as this instrument can use
  // it (a resume, or a load of the same instrument, touches nothing; the
  // lines voices played stay whole); idle buffers of sizes it never takes
  // (another instrument's lines, lines made for another sample rate) go back
  // to the system.
  int64_t floats[kMaxNeeds] = {};
  int64_t counts[kMaxNeeds] = {};
  p.bufferPool.collectRefills();
  RefilledLines refills[kMaxRefilledSizes];
  int refillCount = 0;
  for (int n = 0; n < needCount; ++n) {
    floats[n] = needs[n].floats;
    counts[n] = needs[n].count * (needs[n].refilled ? refilledVoices : voices);
  }
  p.bufferPool.trimExcept(floats, counts, needCount);
  for (int n = 0; n < needCount; ++n) {
    if (!needs[n].refilled) {
      p.bufferPool.reserve(floats[n], counts[n]);
      continue;
    }
    if (counts[n] == 0) continue;
    const RefilledLines lines{floats[n], needs[n].touch, counts[n], counts[n], head, needs[n].segment};
    p.bufferPool.reserve(lines, counts[n]);
    if (refillCount < kMaxRefilledSizes) refills[refillCount++] = lines;
  }
  p.bufferPool.setRefill(refills, refillCount);
}

void prepareVoiceArrays(Plugin& p) {
  int operations = 0;
  int slots = 0;
  for (int i = 1; i < p.layers.count && p.layers.records; ++i) {
    const LayerRecord& L = p.layers.records[i];
    if (L.operationCount > operations) operations = L.operationCount;
    if (L.slotCount > slots) slots = L.slotCount;
  }
  // Every voice, the arrays voice starts may hold back while a voice's turn
  // runs, and the one a start takes before it lets the voice's old set go.
  const int sets = operations > 0 ? kVoiceCount + kDeferredVoiceMemory + 1 : 0;
  p.voiceArrays.prepare(operations, slots, sets);
}

int64_t stateBufferResetFloats(int opcode, int64_t ringSize) { return stateBufferFloats(opcode, ringSize); }

bool isSampleSlotOpcode(int opcode) {
  return opcode == kOpWavetable || opcode == kOpGrainsynth || opcode == kOpWavescan;
}

bool sampleSlotSelectorReads(int32_t n) {
  return (n >= -199 && n <= -1) || (n >= -527 && n <= -401) || (n >= -727 && n <= -601);
}

int32_t readSampleSlotSelector(const Plugin& p, int32_t n, int channel) {
  if (n >= -199 && n <= -1) return truncToInt(p.mcc.currentValue[channel][-n] + 0.5f);
  if (n >= -527 && n <= -401) return p.mcc.keyStates[-n - kMccKeyState];
  if (n >= -727 && n <= -601) return truncToInt(loadVarValue(p.vstVars, -n - kMccVstVar) + 0.5f);
  return n;
}

}  // namespace velostrin
