// Voice start: polyphony and stealing, retrigger and legato, crossfades, the
// choke, trigger rounding, modulator set-up, operation guards, state buffers,
// and a voice taken by a note that its own operations started; the arrays a
// start takes, from the load's store and never from the heap on the audio
// thread.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/lifecycle.h"
#include "core/mcc_set.h"
#include "engine/buffer_pool.h"
#include "engine/operation_context.h"
#include "engine/operation_dispatch.h"
#include "engine/operation_memory.h"
#include "engine/render_fixture.h"
#include "engine/voice_arrays.h"
#include "midi/note_off.h"
#include "language/operation.h"
#include "support/peak_heap.h"

namespace velostrin::test {
namespace {

class VoiceStart : public RenderFixture {
 protected:
  VoiceAllocationSettings& allocation() { return plugin().voices.allocation; }
  LayerRecord& layer(int i = 1) { return plugin().layers.records[i]; }
  int startAt(int key, int64_t time, int channel = 0, float velocity = 127.0f, int quantum = 1) {
    const float frequency = 440.0f * std::pow(2.0f, (static_cast<float>(key) - 69.0f) / 12.0f);
    // Voices start on the audio thread: what a start plays at once (the
    // choke's note off) would otherwise wait in the queue for a block.
    AudioCallbackScope scope(plugin());
    return startLayerVoice(plugin(), key, static_cast<float>(key), 127, velocity, frequency, time, 0, quantum,
                           1, channel);
  }
};

TEST_F(VoiceStart, APositivePolyphonyUsesTheFirstVoicesAndStealsTheOldestOnAnyChannel) {
  load("LAYER\r\nOUT = 1\r\n");
  plugin().engine.polyphony = 4;
  EXPECT_EQ(startAt(60, 100, 0), 3);
  EXPECT_EQ(startAt(61, 101, 1), 2);
  EXPECT_EQ(startAt(62, 102, 2), 1);
  EXPECT_EQ(startAt(63, 103, 3), 0);
  EXPECT_EQ(startAt(64, 104, 5), 3);  // the oldest, on channel 0
  EXPECT_EQ(voice(3).key, 64);
  EXPECT_EQ(voice(3).channel, 5);
  EXPECT_EQ(voice(3).freshStart, 1);
  plugin().voices.allocation.polyOption = 1;  // the lowest
  EXPECT_EQ(startAt(50, 105, 5), 2);
}

TEST_F(VoiceStart, ANegativePolyphonyLimitsEachChannel) {
  load("LAYER\r\nOUT = 1\r\n");
  plugin().engine.polyphony = -2;  // two per channel among voices 0..31
  EXPECT_EQ(startAt(60, 100, 0), 31);
  EXPECT_EQ(startAt(61, 101, 0), 30);
  EXPECT_EQ(startAt(62, 102, 1), 29);
  EXPECT_EQ(startAt(63, 103, 1), 28);
  EXPECT_EQ(startAt(64, 104, 0), 31);  // steals on its own channel
  EXPECT_EQ(voice(29).key, 62);
  EXPECT_EQ(voice(28).key, 63);
}

TEST_F(VoiceStart, RetrigModeOneReusesTheLayersVoiceOnlyWhenNoneIsFree) {
  load("LAYER\r\nOUT = 1\r\n");
  allocation().retrigMode = 1;
  allocation().polyGlideTime = 0.5f;
  plugin().engine.polyphony = 2;
  const int first = startAt(60, 100);
  EXPECT_EQ(voice(first).polyMode, 0);  // a free voice: mode 0
  const int second = startAt(62, 200);
  EXPECT_NE(second, first);
  Operation* ops = voice(first).operations;
  const int third = startAt(64, 300);  // none free: the same layer's oldest
  ASSERT_EQ(third, first);
  const Voice& v = voice(third);
  EXPECT_EQ(v.freshStart, 0);
  EXPECT_EQ(v.operations, ops);
  EXPECT_EQ(v.polyMode, 1);
  EXPECT_EQ(v.started, 1);
  const float from = 440.0f * std::pow(2.0f, -9.0f / 12.0f);
  const float to = 440.0f * std::pow(2.0f, -5.0f / 12.0f);
  EXPECT_EQ(v.glideStartFrequency, from);
  EXPECT_FLOAT_EQ(v.glideRatio, std::pow(to / from, 1.0f / (0.5f * 48000.0f)));
}

TEST_F(VoiceStart, LegatoContinuesAHeldNoteOlderThanATenthOfASecond) {
  load("LAYER\r\nOUT = 1\r\n");
  allocation().retrigMode = 3;
  allocation().polyGlideTime = 0.2f;
  const int held = startAt(60, 1000);
  const int young = startAt(62, 1000 + 4800);  // not older than 100 ms: a new voice
  EXPECT_NE(young, held);
  EXPECT_EQ(voice(young).polyMode, 1);  // no legato source: mode 1, on a free voice
  voice(young).frequencyAndState = -1.0f;
  releaseVoiceMemory(plugin(), voice(young));
  Operation* ops = voice(held).operations;
  const int legato = startAt(64, 1000 + 4801);
  ASSERT_EQ(legato, held);
  EXPECT_EQ(voice(held).previousKey, 60);
  EXPECT_EQ(voice(held).key, 64);
  EXPECT_EQ(voice(held).polyMode, 3);
  EXPECT_EQ(voice(held).operations, ops);
  EXPECT_EQ(voice(held).freshStart, 0);
  EXPECT_GT(voice(held).glideRatio, 1.0f);
}

TEST_F(VoiceStart, RetrigModeThreeWithoutGlideTimeFallsBackToOne) {
  load("LAYER\r\nOUT = 1\r\n");
  allocation().retrigMode = 3;
  allocation().polyGlideTime = 0.0f;
  plugin().engine.polyphony = 1;
  const int first = startAt(60, 100);
  EXPECT_EQ(voice(first).polyMode, 0);  // a free voice was taken
  EXPECT_EQ(startAt(62, 10000), first);
  EXPECT_EQ(voice(first).polyMode, 3);  // reused: the mode asked for is kept
  EXPECT_EQ(voice(first).glideRatio, 0.0f);
}

TEST_F(VoiceStart, CrossfadesWeighTheVoiceByItsOwnValues) {
  load("LAYER\r\nOUT = 1\r\n");
  LayerRecord& l = layer();
  l.crossfadeCount = 1;
  l.crossfades[0] = Crossfade{0.0f, 127.0f, 130, 1, 0};  // fade out over the velocity
  EXPECT_EQ(voice(startAt(60, 100, 0, 0.0f)).crossfadeGain, 1.0f);
  const int silent = startAt(61, 100, 0, 127.0f);
  EXPECT_EQ(silent, -1);
  EXPECT_EQ(voice(254).frequencyAndState, 0.0f);  // the chosen voice ends
  l.crossfades[0].power = 2;
  EXPECT_FLOAT_EQ(voice(startAt(62, 100, 0, 63.5f)).crossfadeGain, std::pow(10.0f, -1.5f));
  l.crossfades[0] = Crossfade{60.0f, 72.0f, 128, 0, 1};  // fade in over the note, square root
  EXPECT_FLOAT_EQ(voice(startAt(63, 100)).crossfadeGain, std::sqrt(0.25f));
}

TEST_F(VoiceStart, ChokeReleasesTheSameKeyOfTheSameLayer) {
  load("LAYER\r\nOUT = 1\r\n");
  plugin().engine.chokeTime = 0.1f;
  const int first = startAt(60, 100);
  const int other = startAt(61, 100);
  const int second = startAt(60, 500);
  EXPECT_NE(second, first);
  takeDueForcedRelease(voice(first), 500);  // as the render takes it at the new note's sample
  EXPECT_EQ(voice(first).forcedRelease, 0.1f);
  EXPECT_EQ(voice(first).releaseTime, 500);
  EXPECT_EQ(voice(other).releaseTime, kNoTime);
  EXPECT_EQ(voice(second).releaseTime, kNoTime);
}

TEST_F(VoiceStart, TheTimingGridMovesTheTriggerByItsStrength) {
  load("LAYER\r\nOUT = 1\r\n");
  Plugin& p = plugin();
  render();
  render();
  const int64_t start = p.samplepos;
  struct Case {
    float strength;
    int64_t trigger;
  };
  // The grid of 22051 samples counts from the timeline's origin; a trigger
  // moves towards its next point, never back before the block asking.
  const int64_t asked = start + 30000;
  const int64_t point = (asked + 22050) / 22051 * 22051;
  const Case cases[] = {
      {1.0f, point}, {0.5f, (asked + point) / 2}, {0.0f, asked}, {1020.0f, (asked + point) / 2}};
  mccSet(p, 20, 0, 50.0f, 0, kReasonMidiInput);  // 1000 + 20: CC 20 x 0.01
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strength);
    allocation().timingStrength = c.strength;
    const int v = startAt(60, start + 30000, 0, 127.0f, 22051);
    EXPECT_EQ(voice(v).triggerTime, c.trigger);
    EXPECT_EQ(voice(v).triggerQuantum, 22051);
    EXPECT_EQ(voice(v).autophaseTime, p.runningSamples.load() - p.samplepos + c.trigger);
  }
}

TEST_F(VoiceStart, ModulatorBlocksResolveTheirReferencesAndBarRates) {
  load("LAYER\r\nOUT = 1\r\n");
  Plugin& p = plugin();
  p.mcc.currentValue[0][136] = 120.0f;  // BPM
  p.mcc.currentValue[0][137] = 4.0f;    // time-signature numerator
  mccSet(p, 7, 0, 127.0f, 0, kReasonMidiInput);
  ModulatorBlock& freq = layer().modulators[kModFreq];
  freq.lfoRate = -0.25f;     // one cycle per quarter bar
  freq.lfoDepth = 10007.1f;  // MCC 7 at the note's start
  freq.lfoShape = 10007;
  freq.lfoDelay = 0.5f;
  freq.envAttack = -0.25f;  // linear
  layer().modulators[kModPhase].envDepth = 3.0f;
  const Voice& v = voice(startAt(60, 0));
  EXPECT_FLOAT_EQ(v.modulators[kModFreq].lfoPhaseStep, 6.2831855f * 2.0f / 48000.0f);
  EXPECT_FLOAT_EQ(v.modulators[kModFreq].lfoDepth, 1.0f);
  EXPECT_EQ(v.modulators[kModFreq].lfoShape, 1);
  EXPECT_EQ(v.modulators[kModFreq].lfoRate, -0.25f);  // a per-sample reference would stay
  EXPECT_FLOAT_EQ(v.modulators[kModFreq].lfoDelayStep, 1.0f / 24000.0f);
  EXPECT_FLOAT_EQ(v.modulators[kModFreq].envAttackStep, 1.0f / 12000.0f);
  EXPECT_EQ(v.modulators[kModFreq].envAttackExponential, 0);
  EXPECT_EQ(v.modulators[kModPhase].envDepth, 0.0f);
  EXPECT_FLOAT_EQ(p.render.samplesPerBar, 96000.0f);
  EXPECT_FLOAT_EQ(p.render.barsPerSecond, 0.5f);

  // Without a tempo the bar length stays as it was.
  p.mcc.currentValue[0][136] = 0.0f;
  startAt(62, 0);
  EXPECT_FLOAT_EQ(p.render.samplesPerBar, 96000.0f);
}

TEST_F(VoiceStart, OnlyOperationsWhoseGuardsPassAreCopied) {
  load("LAYER\r\nx = 0.5\r\nEXECIF 60, 72, 1, 127 x = 1\r\nOUT = x\r\n");
  const int low = startAt(59, 0);
  const int high = startAt(60, 0);
  EXPECT_EQ(voice(low).operationCount + 1, voice(high).operationCount);
  const auto& out = render();
  EXPECT_EQ(out[0][0], 1.5f);
}

TEST_F(VoiceStart, StateBuffersStartZeroAndAContinuationReplacesThem) {
  // DELAY has a state buffer (its kernel is not needed for the memory).
  load("LAYER\r\ny = DELAY(KEY, 0.1)\r\nEXECIF 60, 60, 0, 127 z = DELAY(KEYF, 0.2)\r\nOUT = y + z + 1\r\n");
  Plugin& p = plugin();
  allocation().retrigMode = 1;
  p.engine.polyphony = 1;
  const int v = startAt(60, 0);
  Voice& w = voice(v);
  ASSERT_EQ(w.operationCount, layer().operationCount);
  int buffers = 0;
  for (int i = 0; i < w.operationCount; ++i) {
    const Operation& op = w.operations[i];
    if (!op.stateBuffer) continue;
    ++buffers;
    // A delay line comes from the plug-in's pool: its marks say nothing is
    // written yet, so every cell reads as zero without being cleared.
    EXPECT_EQ(op.stateBufferLazy, kStateBufferPooled);
    // Times of 0.1 and 0.2 s: lines that hold those delays, not MAXDLY's.
    EXPECT_GE(BufferPool::floatsOf(op.stateBuffer), static_cast<int64_t>(2 * 0.1 * p.getSampleRate()));
    EXPECT_LE(BufferPool::floatsOf(op.stateBuffer), static_cast<int64_t>(8 * 0.2 * p.getSampleRate()));
    for (int k = 0; k < kBufferMarkCount; ++k) ASSERT_EQ(BufferPool::marksOf(op.stateBuffer)[k], 0);
    BufferPool::marksOf(op.stateBuffer)[0] = 5;
  }
  EXPECT_EQ(buffers, 2);
  const int count = w.operationCount;
  // A same-layer continuation without the guarded operation: every buffer is
  // handed out afresh (nothing written), and the one no longer copied is
  // returned. The render stands at the note's sample: the note takes the
  // voice at once.
  p.samplepos = 10;
  ASSERT_EQ(startAt(62, 10), v);
  EXPECT_EQ(w.operationCount, count - 1);
  buffers = 0;
  for (int i = 0; i < w.operationCount; ++i)
    if (w.operations[i].stateBuffer) {
      ++buffers;
      EXPECT_EQ(BufferPool::marksOf(w.operations[i].stateBuffer)[0], 0);
    }
  EXPECT_EQ(buffers, 1);
  EXPECT_EQ(w.operations[count - 1].stateBuffer, nullptr);
  EXPECT_EQ(p.bufferPool.buffersOut(), 1);
}

// A kernel that starts a note on the voice that is running it (polyphony 1):
// the voice is rebuilt in the middle of its own operation list.
void stealMyself(OperationContext& c, Operation&, const float*, const float*, float* r) {
  r[0] = r[1] = 0.25f;
  if (c.sampleIndex != 5 || c.voice->key != 60) return;
  const float frequency = 440.0f * std::pow(2.0f, -5.0f / 12.0f);
  startLayerVoice(*c.plugin, 64, 64.0f, 100, 100.0f, frequency, c.now, 0, 1, 1, 0);
}

TEST_F(VoiceStart, AVoiceTakenDuringItsOwnTurnKeepsItsArraysUntilTheTurnEnds) {
  ScopedKernel kernel(kTestKernelOpcode, stealMyself);
  load("LAYER\r\nOUT = ENV0(0, 0, 0, 0) + KEY * 0\r\n");
  plugin().engine.polyphony = 1;
  const int v = startAt(60, 0);
  const auto& out = render();
  EXPECT_EQ(out[0][4], 0.25f);
  EXPECT_EQ(out[0][5], 0.0f);  // the turn ends at the sample that took the voice
  EXPECT_EQ(out[0][6], 0.0f);  // the new voice waits for the next block
  EXPECT_EQ(voice(v).key, 64);
  EXPECT_EQ(voice(v).started, 0);
  EXPECT_EQ(plugin().render.deferredCount, 0);
  // The arrays held back during the turn went back to the store at its end:
  // only the rebuilt voice holds a set.
  const VoiceArrayStore& store = plugin().voiceArrays;
  EXPECT_TRUE(store.owns(voice(v).operations));
  EXPECT_EQ(store.freeCount(), store.setCount() - 1);
  const auto& next = render();
  EXPECT_EQ(next[0][0], 0.25f);
  EXPECT_EQ(voice(v).started, 1);
}

// MIDI note ons handed to the host entries, with every buffer made before
// the measured calls: what the audio thread allocates is the plug-in's own.
class HostNotes {
 public:
  explicit HostNotes(int channels, int frames)
      : outputs_(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames))),
        header_(sizeof(vst::VstEvents) + sizeof(vst::VstEvent*)) {
    for (std::vector<float>& b : outputs_) pointers_.push_back(b.data());
    event_.type = vst::kVstMidiType;
    event_.byteSize = sizeof event_;
    auto* events = reinterpret_cast<vst::VstEvents*>(header_.data());
    events->numEvents = 1;
    events->events[0] = reinterpret_cast<vst::VstEvent*>(&event_);
  }
  // One block with a note on of `key` at its start; the allocations this
  // thread made in processEvents and processReplacing.
  int64_t block(vst::AEffect* e, int key, int frames) {
    event_.midiData[0] = static_cast<char>(0x90);
    event_.midiData[1] = static_cast<char>(key);
    event_.midiData[2] = 100;
    const int64_t before = allocationsOnThisThread();
    e->dispatcher(e, vst::effProcessEvents, 0, 0, header_.data(), 0.0f);
    e->processReplacing(e, pointers_.data(), pointers_.data(), frames);
    return allocationsOnThisThread() - before;
  }

 private:
  std::vector<std::vector<float>> outputs_;
  std::vector<float*> pointers_;
  std::vector<char> header_;
  vst::VstMidiEvent event_{};
};

TEST_F(VoiceStart, NoteOnsThatRebuildVoicesTakeNoMemoryOnTheAudioThread) {
  if (!heapMeasured()) GTEST_SKIP() << "allocations are counted in the sanitizer builds";
  // Two LAYERs of different sizes by key, and three voices: new voices and
  // stolen ones are rebuilt for either size, a small one after a large one
  // and back.
  load(
      "POLY 3\r\nLAYER\r\nONNOTEON 0, 59, 0, 127\r\nOUT = ENV0(0, 0, 1, 0.1) * 0.1\r\n"
      "LAYER\r\nONNOTEON 60, 127, 0, 127\r\na = KEYF * 0.001\r\nb = a * a + 0.5\r\nc = b - a\r\n"
      "OUT = ENV0(0, 0, 1, 0.1) * c * 0.1\r\n");
  const int small = plugin().layers.records[1].operationCount;
  const int large = plugin().layers.records[2].operationCount;
  ASSERT_LT(small, large);
  ASSERT_EQ(plugin().voiceArrays.operationCapacity(), large);
  HostNotes host(effect_->numOutputs, kBlock);
  // The test host records the MIDI the plug-in passes on: its lists get
  // their room before the measured blocks.
  HostRecord& record = hostRecord();
  record.midi.reserve(64);
  record.deltaFrames.reserve(64);
  record.eventBlocks.reserve(64);
  record.detunes.reserve(64);
  const int keys[] = {40, 70, 41, 71, 72, 42, 43, 73, 44, 74, 45, 46};
  uint32_t starts[kVoiceCount] = {};
  for (int key : keys) {
    EXPECT_EQ(host.block(effect_, key, kBlock), 0) << "note on " << key;
    // One voice started (a stolen one sounds out elsewhere, not started).
    int started = 0;
    for (int i = 0; i < kVoiceCount; ++i) {
      if (voice(i).startCount != starts[i] && !voice(i).soundingOut) ++started;
      starts[i] = voice(i).startCount;
    }
    EXPECT_EQ(started, 1) << "note on " << key;
  }
  for (int i = 0; i < kVoiceCount; ++i) {
    if (!(voice(i).frequencyAndState > 0.0f)) continue;
    EXPECT_TRUE(plugin().voiceArrays.owns(voice(i).operations)) << i;
    EXPECT_EQ(voice(i).operationCount, voice(i).key < 60 ? small : large) << i;
  }
}

TEST_F(VoiceStart, VoicesBeyondTheStoreTakeHeapArraysAndEveryKindGoesBackWhereItCameFrom) {
  load("LAYER\r\nx = KEYF * 0.001\r\nOUT = ENV0(0, 0, 1, 0.1) * x\r\n");
  Plugin& p = plugin();
  const int operations = p.layers.records[1].operationCount;
  const int slots = p.layers.records[1].slotCount;
  // Sets too small for the LAYER: the start falls back to the heap.
  p.voiceArrays.prepare(operations - 1, slots, 2);
  const int heapVoice = startAt(60, 0);
  ASSERT_GE(heapVoice, 0);
  EXPECT_FALSE(p.voiceArrays.owns(voice(heapVoice).operations));
  EXPECT_EQ(p.voiceArrays.freeCount(), 2);
  // Two sets that fit and four voices: starts and steals mix both kinds.
  dispatch(vst::effMainsChanged, 0, 0);
  p.voiceArrays.prepare(operations, slots, 2);
  dispatch(vst::effMainsChanged, 0, 1);
  p.engine.polyphony = 4;
  int fromStore = 0;
  int fromHeap = 0;
  for (int k = 0; k < 10; ++k) {
    const int v = startAt(61 + k, 10 + k);
    ASSERT_GE(v, 0) << k;
    ++(p.voiceArrays.owns(voice(v).operations) ? fromStore : fromHeap);
    EXPECT_EQ(voice(v).operationCount, operations);
    // A stolen voice gives its set back once it has faded out.
    for (int b = 0; b < 10; ++b) render();
  }
  EXPECT_GT(fromStore, 2);  // sets of stolen voices are taken again
  EXPECT_GT(fromHeap, 0);
  // A store with a set out keeps its size.
  p.voiceArrays.prepare(operations + 5, slots, 3);
  EXPECT_EQ(p.voiceArrays.operationCapacity(), operations);
  // A suspend gives every voice's arrays back; a reload sizes the store anew.
  dispatch(vst::effMainsChanged, 0, 0);
  EXPECT_EQ(p.voiceArrays.freeCount(), p.voiceArrays.setCount());
  dispatch(vst::effMainsChanged, 0, 1);
  startAt(60, 100);
  load("LAYER\r\nOUT = KEYF * 0\r\n");
  EXPECT_EQ(p.voiceArrays.operationCapacity(), p.layers.records[1].operationCount);
  EXPECT_EQ(p.voiceArrays.freeCount(), kVoiceCount + kDeferredVoiceMemory + 1);
}

// The store tells its own sets from any other array by address alone: heap
// arrays before, after and between its sets, and addresses inside a set that
// are not a set's start, are not its own and are never taken back.
TEST(VoiceArrayStoreOwnership, OnlyTheStartsOfItsOwnSetsAreItsOwn) {
  VoiceArrayStore store;
  store.prepare(7, 5, 4);
  ASSERT_EQ(store.setCount(), 4);
  Operation* ops[4] = {};
  float* left = nullptr;
  float* right = nullptr;
  ASSERT_TRUE(store.take(7, 5, ops[0], left, right));
  ASSERT_TRUE(store.take(7, 5, ops[1], left, right));
  // Heap arrays of every small size: their distance from the store's block is
  // rarely a whole number of operations.
  std::vector<std::unique_ptr<unsigned char[]>> heap;
  for (size_t bytes = 1; bytes < 4 * sizeof(Operation); bytes += 3) {
    heap.emplace_back(new unsigned char[bytes]);
    const auto* foreign = reinterpret_cast<const Operation*>(heap.back().get());
    EXPECT_FALSE(store.owns(foreign)) << bytes;
    EXPECT_FALSE(store.give(foreign)) << bytes;
  }
  const unsigned char* first = reinterpret_cast<const unsigned char*>(ops[0]);
  for (const size_t inside : {size_t{1}, sizeof(Operation), 3 * sizeof(Operation) + 1}) {
    EXPECT_FALSE(store.owns(reinterpret_cast<const Operation*>(first + inside))) << inside;
  }
  EXPECT_FALSE(store.owns(ops[0] - 7));
  EXPECT_FALSE(store.owns(ops[0] + 7 * 4));
  EXPECT_EQ(store.freeCount(), 2);
  EXPECT_TRUE(store.give(ops[1]));
  EXPECT_FALSE(store.give(ops[1]));  // not handed out any more
  EXPECT_TRUE(store.give(ops[0]));
  EXPECT_EQ(store.freeCount(), 4);
}

}  // namespace
}  // namespace velostrin::test
