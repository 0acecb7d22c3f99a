// test-labels: threads
// Compiled layers kept once in the process: the store hands out one array
// per content and frees it with its last reference; instances that load the
// same file share their records' arrays, a changed file shares only what
// compiled the same; an instance that lets go leaves the other playing the
// same samples; and loads on two threads at once while a third instance
// plays end on the same arrays.
#include "compiler/shared_layer_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "compiler/layer_record.h"
#include "compiler/loader.h"
#include "core/core_fixture.h"
#include "core/entry.h"
#include "core/host_instance.h"
#include "engine/operation_memory.h"
#include "language/operation.h"
#include "support/time_bound.h"

namespace velostrin::test {
namespace {

// Values no instrument of the other tests compiles to.
std::vector<float> unusualValues(int count, float seed) {
  std::vector<float> v(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) v[static_cast<size_t>(i)] = seed + 0.123457f * static_cast<float>(i);
  return v;
}

TEST(SharedLayerStore, EqualContentIsKeptOnceUntilItsLastReference) {
  const SharedLayerStoreFigures before = sharedLayerStoreFigures();
  const std::vector<float> values = unusualValues(7, 91733.5f);
  std::vector<float> copy = values;
  const float* first = shareSlotValues(values.data(), 7);
  const float* second = shareSlotValues(copy.data(), 7);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(second, first);
  EXPECT_NE(first, values.data());  // the store's own copy
  EXPECT_EQ(sharedArrayReferences(first), 2);
  EXPECT_EQ(sharedLayerStoreFigures().arrays, before.arrays + 1);
  EXPECT_EQ(sharedLayerStoreFigures().bytes, before.bytes + 7 * static_cast<int64_t>(sizeof(float)));

  // Any other content, a shorter array, or the same bytes as another kind
  // of array is an array of its own.
  copy[6] = std::nextafter(copy[6], 1e9f);
  const float* changed = shareSlotValues(copy.data(), 7);
  const float* shorter = shareSlotValues(values.data(), 6);
  OperationCode code[2] = {};
  static_assert(sizeof code >= 7 * sizeof(float));
  std::memcpy(static_cast<void*>(code), values.data(), 7 * sizeof(float));
  const OperationCode* operations = shareOperationCodes(code, 2);
  std::memcpy(static_cast<void*>(code), values.data(), 7 * sizeof(float));
  EXPECT_EQ(shareOperationCodes(code, 2), operations);
  for (const void* other : {static_cast<const void*>(changed), static_cast<const void*>(shorter),
                            static_cast<const void*>(operations)}) {
    EXPECT_NE(other, first);
    EXPECT_EQ(sharedArrayReferences(other), other == operations ? 2 : 1);
  }
  // The caller's array is its own: changing it changes nothing stored.
  copy = values;
  copy[0] = -1.0f;
  EXPECT_EQ(first[0], values[0]);

  releaseSharedArray(first);
  EXPECT_EQ(sharedArrayReferences(first), 1);
  EXPECT_EQ(second[6], values[6]);  // still there for the other holder
  for (const void* held : {static_cast<const void*>(second), static_cast<const void*>(changed),
                           static_cast<const void*>(shorter), static_cast<const void*>(operations),
                           static_cast<const void*>(operations)})
    releaseSharedArray(held);
  EXPECT_EQ(sharedArrayReferences(first), 0);
  EXPECT_EQ(sharedLayerStoreFigures().arrays, before.arrays);
  EXPECT_EQ(sharedLayerStoreFigures().references, before.references);

  // Nothing to keep, nothing to release.
  EXPECT_EQ(shareSlotValues(values.data(), 0), nullptr);
  EXPECT_EQ(shareBufferPlans(nullptr, 3), nullptr);
  releaseSharedArray(nullptr);
  releaseSharedArray(values.data());  // not the store's
  EXPECT_EQ(sharedLayerStoreFigures().arrays, before.arrays);
}

// A POST delay, a jump over a labelled operation and a LAYER delay whose
// time is a constant (so the layer has buffer plans).
constexpr const char* kInstrument =
    "level = 0.2\r\n"
    "POST\r\n"
    "OUT = OUT * 0.5 + DELAY(OUT, 0.01) * 0.25\r\n"
    "LAYER\r\n"
    "s = SIN(TIME * 2000)\r\n"
    "IF FREQ > 1000 GOTO skip\r\n"
    "OUT = level * s\r\n"
    "LABEL skip\r\n"
    "d = DELAY(OUT, 0.003)\r\n"
    "OUT = OUT + d * 0.5\r\n"
    "LAYER\r\n"
    "OUT = GAIN * 0.25 * SIN(TIME * 3000)\r\n";

// Instances created as a host creates them.
class SharedLayerInstances : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    platform::setModuleFileNameOverride((libraryFolder_ / "Velostrin.dll").string());
    folder_ = instrumentFolder();
    write("layers.txt", kInstrument);
    write("empty.txt", "LAYER\r\nOUT = 0\r\n");
  }

  void write(const char* name, const std::string& text) { writeFile(folder_ / name, text); }

  static vst::AEffect* open() { return openHostInstance(); }
  void load(vst::AEffect* e, const char* file, bool resume = true) { loadForHost(e, folder_ / file, resume); }
  static void close(vst::AEffect* e) { closeHostInstance(e); }
  static const LayerTable& layers(vst::AEffect* e) { return static_cast<Plugin*>(e->object)->layers; }
  static const LayerRecord& record(vst::AEffect* e, int k) { return layers(e).records[k]; }

  static void noteOn(vst::AEffect* e, int key) {
    vst::VstMidiEvent m{};
    m.type = vst::kVstMidiType;
    m.byteSize = sizeof m;
    m.midiData[0] = static_cast<char>(0x90);
    m.midiData[1] = static_cast<char>(key);
    m.midiData[2] = 100;
    std::vector<char> block(sizeof(vst::VstEvents) + sizeof(vst::VstEvent*));
    auto* events = reinterpret_cast<vst::VstEvents*>(block.data());
    events->numEvents = 1;
    events->events[0] = reinterpret_cast<vst::VstEvent*>(&m);
    e->dispatcher(e, vst::effProcessEvents, 0, 0, events, 0.0f);
  }
  // One block of 64 frames; its samples, output by output, appended to `to`.
  static void renderBlock(vst::AEffect* e, std::vector<float>& to) {
    std::vector<std::vector<float>> out(static_cast<size_t>(e->numOutputs), std::vector<float>(64));
    std::vector<std::vector<float>> in(static_cast<size_t>(e->numInputs), std::vector<float>(64));
    std::vector<float*> outs, ins;
    for (auto& c : out) outs.push_back(c.data());
    for (auto& c : in) ins.push_back(c.data());
    e->processReplacing(e, ins.data(), outs.data(), 64);
    for (const auto& c : out) to.insert(to.end(), c.begin(), c.end());
  }

  // True when every record of a and b points to the same arrays, each held
  // by both.
  static void expectSameArrays(vst::AEffect* a, vst::AEffect* b) {
    ASSERT_EQ(layers(a).count, layers(b).count);
    for (int k = 0; k < layers(a).count; ++k) {
      SCOPED_TRACE("record " + std::to_string(k));
      const LayerRecord& x = record(a, k);
      const LayerRecord& y = record(b, k);
      EXPECT_EQ(x.operations, y.operations);
      EXPECT_EQ(x.initialSlots[0], y.initialSlots[0]);
      EXPECT_EQ(x.initialSlots[1], y.initialSlots[1]);
      EXPECT_EQ(x.bufferPlans, y.bufferPlans);
      if (x.operations) {
        EXPECT_GE(sharedArrayReferences(x.operations), 2);
      }
    }
  }

  std::filesystem::path folder_;
};

TEST_F(SharedLayerInstances, TwoInstancesOfOneFileShareTheirCompiledLayers) {
  vst::AEffect* a = open();
  vst::AEffect* b = open();
  // Loaded before: what a compilation leaves in the compile table (an IF's
  // comparison where the POST section has a product) is gone at the next.
  load(a, "layers.txt");
  load(a, "layers.txt");
  const SharedLayerStoreFigures one = sharedLayerStoreFigures();
  load(b, "layers.txt");
  ASSERT_EQ(layers(a).sectionCounter.load(), 2);
  ASSERT_NE(record(a, 1).operations, nullptr);
  ASSERT_NE(record(a, 1).bufferPlans, nullptr);
  ASSERT_NE(record(a, 0).operations, nullptr);
  expectSameArrays(a, b);
  // The second instance added references, no arrays.
  EXPECT_EQ(sharedLayerStoreFigures().arrays, one.arrays);
  EXPECT_EQ(sharedLayerStoreFigures().bytes, one.bytes);
  EXPECT_GT(sharedLayerStoreFigures().references, one.references);
  // Left and right start alike: one array serves both.
  EXPECT_EQ(record(a, 1).initialSlots[0], record(a, 1).initialSlots[1]);
  // The jump, resolved in the shared record, is the POST copy's too.
  const LayerRecord& layer = record(a, 1);
  int jumps = 0;
  for (int i = 0; i < layer.operationCount; ++i)
    if (layer.operations[i].opcode == kOpIf) {
      ++jumps;
      EXPECT_GE(layer.operations[i].jumpTarget, i);
      EXPECT_LT(layer.operations[i].jumpTarget, layer.operationCount);
    }
  EXPECT_EQ(jumps, 1);
  const Voice& post = static_cast<Plugin*>(a->object)->voices.voices[kPostSectionIndex];
  ASSERT_EQ(post.operationCount, record(a, 0).operationCount);
  EXPECT_NE(static_cast<const void*>(post.operations), static_cast<const void*>(record(a, 0).operations));
  close(a);
  close(b);
}

// Records at the edges of what a file compiles to, loaded by two instances:
// they share every array (none for a section without operations), and the
// two play the same samples, each a number.
TEST_F(SharedLayerInstances, RecordsAtTheEdgesAreSharedAndPlay) {
  struct Edge {
    const char* what;
    std::string text;
  };
  const Edge edges[] = {
      {"a LAYER whose operations are all dead", "LAYER\r\nx = 1\r\nLAYER\r\nOUT = 0.1\r\n"},
      {"no LAYER at all", "x = 1\r\nPOST\r\nOUT = OUT * 0.5\r\n"},
      {"non-finite and negative-zero constants",
       "LAYER\r\nx = 1e300 * 1e300\r\nOUT = -0 * x + 0.1 * SIN(TIME * 100)\r\n"},
      {"a jump to a label that is not there", "LAYER\r\nIF FREQ > 1 GOTO nowhere\r\nOUT = 0.1\r\n"},
      {"one label name in two LAYERs, at other places",
       "LAYER\r\nIF FREQ > 1 GOTO top\r\nOUT = 0.1\r\nLABEL top\r\nOUT = OUT * 2\r\n"
       "LAYER\r\nIF FREQ > 1 GOTO top\r\nLABEL top\r\nOUT = 0.1\r\nOUT = OUT * 2\r\n"},
  };
  for (const Edge& edge : edges) {
    SCOPED_TRACE(edge.what);
    write("edge.txt", edge.text);
    vst::AEffect* a = open();
    vst::AEffect* b = open();
    std::vector<float> played[2];
    finishesWithin(60.0, edge.what, [&] {
      int n = 0;
      for (vst::AEffect* e : {a, b}) {
        Plugin& p = *static_cast<Plugin*>(e->object);
        loadInstrument(p, (folder_ / "edge.txt").string().c_str(), 1);
        e->dispatcher(e, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
        noteOn(e, 60);
        for (int i = 0; i < 4; ++i) renderBlock(e, played[n]);
        ++n;
      }
    });
    expectSameArrays(a, b);
    for (int k = 0; k < layers(a).count; ++k)
      EXPECT_EQ(record(a, k).operations == nullptr, record(a, k).operationCount == 0) << k;
    EXPECT_EQ(played[0], played[1]);
    for (float v : played[0]) ASSERT_TRUE(std::isfinite(v));
    close(a);
    close(b);
  }
}

// Each file differs from the first in one place: what compiles differently
// is an array of its own, the rest is still shared.
TEST_F(SharedLayerInstances, AChangedFileSharesOnlyWhatCompiledTheSame) {
  struct Change {
    const char* what;
    const char* from;
    const char* to;
    bool operations, slots, plans;  // LAYER 1's arrays still shared
  };
  const Change changes[] = {
      {"another operator", "OUT = level * s", "OUT = level + s", false, true, true},
      {"another constant", "level = 0.2", "level = 0.3", true, false, true},
      {"another delay time", "DELAY(OUT, 0.003)", "DELAY(OUT, 0.004)", true, false, false},
  };
  vst::AEffect* a = open();
  vst::AEffect* b = open();
  load(a, "layers.txt");
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    std::string text = kInstrument;
    const size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::strlen(c.from), c.to);
    write("changed.txt", text);
    load(b, "changed.txt");
    const LayerRecord& x = record(a, 1);
    const LayerRecord& y = record(b, 1);
    EXPECT_EQ(x.operations == y.operations, c.operations);
    EXPECT_EQ(x.initialSlots[0] == y.initialSlots[0], c.slots);
    EXPECT_EQ(x.bufferPlans == y.bufferPlans, c.plans);
    // LAYER 2 reads none of what changed.
    EXPECT_EQ(record(a, 2).operations, record(b, 2).operations);
    EXPECT_EQ(sharedArrayReferences(x.operations), c.operations ? 2 : 1);
  }
  close(a);
  close(b);
}

TEST_F(SharedLayerInstances, AnInstanceThatLetsGoLeavesTheOtherPlayingTheSameSamples) {
  constexpr int kBlocks = 24;
  vst::AEffect* a = open();
  vst::AEffect* b = open();
  load(a, "layers.txt");
  load(b, "layers.txt");
  expectSameArrays(a, b);
  const OperationCode* operations = record(b, 1).operations;
  noteOn(a, 69);
  noteOn(b, 69);
  std::vector<float> played, other;
  for (int i = 0; i < kBlocks / 3; ++i) {
    renderBlock(a, other);
    renderBlock(b, played);
  }
  load(a, "empty.txt");  // lets go of every array it shared
  EXPECT_EQ(sharedArrayReferences(operations), 1);
  for (int i = kBlocks / 3; i < 2 * kBlocks / 3; ++i) renderBlock(b, played);
  close(a);
  noteOn(b, 72);  // a voice started from the records after the other left
  for (int i = 2 * kBlocks / 3; i < kBlocks; ++i) renderBlock(b, played);
  EXPECT_EQ(record(b, 1).operations, operations);
  close(b);
  EXPECT_EQ(sharedArrayReferences(operations), 0);

  // What an instance alone plays, its arrays its own.
  std::vector<float> expected;
  {
    vst::AEffect* c = open();
    load(c, "layers.txt");
    EXPECT_EQ(sharedArrayReferences(record(c, 1).operations), 1);
    noteOn(c, 69);
    for (int i = 0; i < 2 * kBlocks / 3; ++i) renderBlock(c, expected);
    noteOn(c, 72);
    for (int i = 2 * kBlocks / 3; i < kBlocks; ++i) renderBlock(c, expected);
    close(c);
  }
  double energy = 0.0;
  for (float v : expected) energy += std::fabs(v);
  EXPECT_GT(energy, 1.0);
  ASSERT_EQ(played.size(), expected.size());
  EXPECT_EQ(played, expected);
}

// One instance plays on an audio thread while two others load the same file
// on two threads at once, then one of them loads a changed file while the
// other closes: every instance ends on the arrays it should hold, and the
// player's arrays stay whole throughout.
TEST_F(SharedLayerInstances, LoadsOnTwoThreadsAtOnceWhileAnotherInstancePlays) {
  std::string changed = kInstrument;
  changed.replace(changed.find("level = 0.2"), 11, "level = 0.7");
  write("changed.txt", changed);
  vst::AEffect* playing = open();
  load(playing, "layers.txt");
  noteOn(playing, 69);
  const OperationCode* operations = record(playing, 1).operations;
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  double energy = 0.0;
  finishesWithin(60.0, "loads on two threads while an instance plays", [&] {
    std::thread audio([&] {
      std::vector<float> samples;
      while (!stop.load()) {
        samples.clear();
        renderBlock(playing, samples);
        for (float v : samples) energy += std::fabs(v);
        blocks.fetch_add(1);
      }
    });
    while (blocks.load() < 4) std::this_thread::yield();
    vst::AEffect* first = open();
    vst::AEffect* second = open();
    for (int round = 0; round < 3; ++round) {
      std::thread other([&] { load(second, "layers.txt"); });
      load(first, "layers.txt");
      other.join();
      expectSameArrays(first, second);
      expectSameArrays(first, playing);
      std::thread changing([&] { load(second, "changed.txt"); });
      load(first, "empty.txt");
      changing.join();
      EXPECT_EQ(record(second, 1).operations, operations);
      EXPECT_NE(record(second, 1).initialSlots[0], record(playing, 1).initialSlots[0]);
    }
    std::thread closing([&] { close(second); });
    close(first);
    closing.join();
    stop.store(true);
    audio.join();
  });
  EXPECT_GT(energy, 1.0);
  EXPECT_EQ(sharedArrayReferences(operations), 1);
  close(playing);
  EXPECT_EQ(sharedArrayReferences(operations), 0);
}

}  // namespace
}  // namespace velostrin::test
