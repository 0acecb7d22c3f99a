#include "compiler/section_linker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/compiler_state.h"
#include "compiler/layer_record.h"
#include "compiler_fixture.h"
#include "engine/operation_memory.h"
#include "language/operation.h"

namespace velostrin {
namespace {

using test::CompilerFixture;

class SectionLinker : public CompilerFixture {
 protected:
  // Loads a file whose first LAYER is `body`; returns the destinations of
  // the LAYER's kept operations.
  std::vector<int32_t> layerDestinations(const std::string& body, const std::string& common = "") {
    load(writeInstrument("link.txt", common + "LAYER\r\n" + body));
    std::vector<int32_t> d;
    if (sections() < 1) return d;
    for (int i = 0; i < record(1).operationCount; ++i) d.push_back(record(1).operations[i].destination);
    return d;
  }
};

constexpr int32_t kOut = kOutSlot;
constexpr int32_t kVar1 = kVarSlotBase - 1;

TEST_F(SectionLinker, KeepsOnlyOperationsWhoseResultsMatter) {
  struct Case {
    const char* body;
    std::vector<int32_t> destinations;  // slot numbers count from 0 in the section
  };
  const Case cases[] = {
      {"t = 1\r\n", {}},                             // a temporary nobody reads
      {"OUT = 1\r\n", {kOut}},                       // the same write to OUT stays
      {"a = 1\r\na = 2\r\nOUT = a\r\n", {0, kOut}},  // the first write to a is hidden
      // ... unless an IF stands anywhere before the second write,
      {"IF VAR1 > 0 EXIT\r\na = 1\r\na = 2\r\nOUT = a\r\n", {-1, 1, 1, kOut}},
      // ... or the second write is guarded by EXECIF or by a key range.
      {"a = 1\r\nEXECIF 0, 127, 0, 127, 11, 0, 64 a = 2\r\nOUT = a\r\n", {0, 0, kOut}},
      {"a = 1\r\nEXECIF 60, 72, 0, 127 a = 2\r\nOUT = a\r\n", {0, 0, kOut}},
      {"a = 1\r\nEXECIF 0, 127, 1, 127 a = 2\r\nOUT = a\r\n", {0, 0, kOut}},
      // A value read before it is written for the next sample survives only
      // when that write reaches something live.
      {"a = 0\r\nOUT = a\r\na = a + 1\r\n", {0, kOut}},
      {"a = 0\r\nOUT = a\r\na = a + 1\r\nVAR1 = a\r\n", {0, kOut, 0, kVar1}},
      {"x = 5\r\nMIDIOUT 7, 0, 1, x\r\n", {0, -1}},  // MIDIOUT is live, and what it reads
  };
  for (const Case& c : cases) EXPECT_EQ(layerDestinations(c.body), c.destinations) << c.body << log();
}

TEST_F(SectionLinker, CommonOperationsArePartOfEverySection) {
  EXPECT_EQ(layerDestinations("OUT = base * 2\r\n", "base = 3\r\nunusedInCommon = 4\r\n"),
            (std::vector<int32_t>{0, kOut}));
}

TEST_F(SectionLinker, UnresolvedIfIsReportedOnceAndEndsTheProgram) {
  EXPECT_EQ(layerDestinations("IF VAR1 > 0 GOTO nowhere\r\nOUT = 1\r\n"), (std::vector<int32_t>{kOut}));
  EXPECT_EQ(errors(), 1);
  EXPECT_NE(
      log().find("****************************\r\nLayer # 1, operation slot # 0: IF statement INVALID. Label "
                 "nowhere NOT FOUND\r\n****************************\r\n\r\n"),
      std::string::npos)
      << log();

  // An IF carrying a label of its own stays, unreported, jumping past the end.
  EXPECT_EQ(layerDestinations("LABEL here\r\nIF VAR1 > 0 GOTO nowhere\r\nOUT = 1\r\n"),
            (std::vector<int32_t>{-1, kOut}));
  EXPECT_EQ(errors(), 0);
  EXPECT_EQ(record(1).operations[0].jumpTarget, 8193);

  // A jump to a label resolves to the operation before it; EXIT ends.
  EXPECT_EQ(
      layerDestinations("IF VAR1 > 0 GOTO last\r\nIF VAR1 < 0 EXIT\r\nVAR1 = 1\r\nLABEL last\r\nOUT = 1\r\n"),
      (std::vector<int32_t>{-1, -1, kVar1, kOut}));
  EXPECT_EQ(record(1).operations[0].jumpTarget, 2);
  EXPECT_EQ(record(1).operations[1].jumpTarget, 8193);
}

TEST_F(SectionLinker, PostSectionIsInstalledWithItsStateBuffers) {
  setSettings("DEBUG 2\r\n");
  load(writeInstrument("post.txt", "POST\r\nd = DELAY(OUT, 0.1)\r\nOUT = d\r\n"));
  ASSERT_EQ(errors(), 0) << log();
  const Voice& post = plugin().voices.voices[kPostSectionIndex];
  ASSERT_EQ(post.operationCount, 2);
  EXPECT_GT(post.frequencyAndState, 0.0f);
  EXPECT_EQ(post.operations[0].opcode, 42);
  ASSERT_NE(post.operations[0].stateBuffer, nullptr);
  const int ring = plugin().rates.delayRingSize;
  EXPECT_EQ(post.stateRingSize, ring);
  EXPECT_EQ(post.operations[0].stateBuffer[ring - 1], 0.0f);
  EXPECT_EQ(post.operations[1].stateBuffer, nullptr);
  EXPECT_EQ(post.operations[0].initMarker, -1);
  EXPECT_NE(log().find("Allocated " + std::to_string(ring) + " samples for optype 42, slot 0\r\n"),
            std::string::npos)
      << log();
  EXPECT_EQ(post.slotCount, record(0).slotCount);
  // The record keeps the program as compiled (its type has no run-time
  // state); the running copy starts from it.
  EXPECT_EQ(record(0).operations[0].opcode, post.operations[0].opcode);
}

TEST_F(SectionLinker, PostWithoutLiveOperationsLeavesThePostPassOff) {
  load(writeInstrument("deadpost.txt", "POST\r\ntemp = 1\r\nLAYER\r\nOUT = 1\r\n"));
  EXPECT_EQ(record(0).operationCount, 0);
  EXPECT_EQ(plugin().voices.voices[kPostSectionIndex].operationCount, 0);
  EXPECT_EQ(plugin().voices.voices[kPostSectionIndex].frequencyAndState, -1.0f);
}

// The COMMON defaults a LAYER gets when it is linked. The directives that set
// them come later; here the lists are set directly before linking the spare
// record of a loaded instrument.
class SectionLinkerMerge : public CompilerFixture {
 protected:
  void SetUp() override {
    CompilerFixture::SetUp();
    load(writeInstrument("one.txt", "LAYER\r\nOUT = 1\r\n"));
    ASSERT_EQ(sections(), 1);
    ASSERT_EQ(plugin().layers.count, 4);
  }
  // Links record 2 as LAYER 2 after `edit` set up the lists.
  LayerRecord& link() {
    Plugin& p = plugin();
    p.layers.sectionCounter = 1;
    p.operationTable.operationCount = 0;
    p.operationTable.slotCount = 0;
    linkSection(p);
    return p.layers.records[2];
  }
  LayerRecord& spare() { return plugin().layers.records[2]; }
  LayerTable& table() { return plugin().layers; }
};

TEST_F(SectionLinkerMerge, CouplesAreAddedUnlessNamedAndZeroAmountsCancel) {
  ModCoupleList& common = table().defaultFreqMods;
  common.mcc[0] = 7;
  common.amount[0] = 0.1f;
  common.mcc[1] = 9;
  common.amount[1] = 0.3f;
  common.count = 2;
  LayerRecord& r = spare();
  r.freqModMcc[0] = 8;
  r.freqModAmount[0] = 0.2f;
  r.freqModMcc[1] = 9;  // cancels COMMON's couple on MCC 9
  r.freqModAmount[1] = 0.0f;
  r.freqModCount = 2;
  link();
  ASSERT_EQ(r.freqModCount, 2);
  EXPECT_EQ(r.freqModMcc[0], 8);
  EXPECT_EQ(r.freqModAmount[0], 0.2f);
  EXPECT_EQ(r.freqModMcc[1], 7);
  EXPECT_EQ(r.freqModAmount[1], 0.1f);
  EXPECT_EQ(r.gainModCount, 0);
}

TEST_F(SectionLinkerMerge, ComplexModulationsMergeAndNeutralOnesGo) {
  ComplexModList& common = table().defaultComplexMods;
  common.entries[0] = {0, 1, 2, 0.5f};
  common.entries[1] = {3, 4, 5, 2.0f};
  common.entries[2] = {3, 6, 7, 2.0f};
  common.count = 3;
  LayerRecord& r = spare();
  r.complexMods[0] = {3, 4, 5, 1.0f};  // same kind and MCCs: COMMON's is not added; 1 is neutral for kind 3
  r.complexMods[1] = {1, 1, 2, 0.0f};  // 0 is neutral for kind 1
  r.complexModCount = 2;
  link();
  ASSERT_EQ(r.complexModCount, 2);
  EXPECT_EQ(r.complexMods[0].kind, 0);
  EXPECT_EQ(r.complexMods[1].firstSource, 6);
}

TEST_F(SectionLinkerMerge, UnsetValuesTakeTheCommonDefaults) {
  LayerRecord& r = spare();
  r.baseGain = 1000.1f + 5;  // BASEG $5 keeps its MCC encoding
  r.modulators[kModFreq].envDepth = 0.25f;
  table().defaultModulators[kModFreq].lfoShape = 2;
  table().defaultModulators[kModFreq].lfoDepth = 0.5f;
  table().defaultModulators[kModFreq].lfoRate = 3.0f;
  table().defaultModulators[kModFreq].envDepth = 0.75f;
  table().defaultFilterBase = 200.0f;
  link();
  EXPECT_EQ(r.baseGain, 1005.1f);
  EXPECT_EQ(r.velocityTrack, 2.0f);
  EXPECT_EQ(r.baseFrequency, 440.0f);
  EXPECT_EQ(r.keyTrack, 1.0f);
  EXPECT_EQ(r.keyCenter, 69.0f);
  EXPECT_EQ(r.filterBase, 200.0f);
  const ModulatorBlock& freq = r.modulators[kModFreq];
  EXPECT_EQ(freq.lfoShape, 2);
  EXPECT_EQ(freq.lfoDepth, 0.5f);
  EXPECT_EQ(freq.lfoRate, 3.0f);
  EXPECT_EQ(freq.envDepth, 0.25f);  // set by the layer
  // The COMMON GAIN envelope of every load: depth 1, sustain 1, release 1e30.
  const ModulatorBlock& gain = r.modulators[kModGain];
  EXPECT_EQ(gain.envDepth, 1.0f);
  EXPECT_EQ(gain.envSustain, 1.0f);
  EXPECT_EQ(gain.envRelease, 1e30f);
  EXPECT_EQ(gain.lfoDepth, 0.0f);
}

TEST_F(SectionLinkerMerge, RunningListsAreCopiedIntoTheRecord) {
  LayerTable& t = table();
  t.currentOnTriggers.entries[0] = {1102, 0.0f, 2.0f, 0.0f};
  t.currentOnTriggers.count = 1;
  t.currentOffTriggers.entries[0] = {1100, 3.0f, 3.0f, 0.05f};
  t.currentOffTriggers.count = 1;
  t.currentCrossfades.entries[0] = {0.0f, 64.0f, 1, 0, 1};
  t.currentCrossfades.count = 1;
  t.currentSampleOffset = 4;
  LayerRecord& r = link();
  ASSERT_EQ(r.onTriggerCount, 1);
  EXPECT_EQ(r.onTriggerMcc[0], 1102);
  EXPECT_EQ(r.onTriggerMax[0], 2.0f);
  ASSERT_EQ(r.offTriggerCount, 1);
  EXPECT_EQ(r.offTriggerMcc[0], 1100);
  EXPECT_EQ(r.offTriggerRelease[0], 0.05f);
  ASSERT_EQ(r.crossfadeCount, 1);
  EXPECT_EQ(r.crossfades[0].max, 64.0f);
  EXPECT_EQ(r.crossfades[0].power, 1);
  EXPECT_EQ(r.sampleOffset, 4);
}

}  // namespace
}  // namespace velostrin
