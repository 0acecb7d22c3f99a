// Chain steps across whole instrument loads: a step in front of a sample line
// that builds no data (synthetic, empty or failing) waits for the next file
// sample of the same file, and steps still waiting when a file ends are
// dropped, so they reach neither a later file, a later load, nor the file that
// includes them (and an included file does not take its includer's steps).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/compiler_fixture.h"
#include "compiler/sample_chain.h"
#include "samples/audio_fixtures.h"
#include "samples/sample_slot.h"

namespace velostrin::test {
namespace {

constexpr int kRampFrames = 1000;
constexpr float kScopeRampStep = 32.0f / 32768.0f;
// The built buffer fades the ending out: the frames compared stop before it.
constexpr int kCheckedFrames = 900;

// Pans the mono ramp fully right: the left channel becomes silent and the
// right one holds the ramp, which no plain load can produce.
constexpr const char* kPanRight = "WIDEPAN 1, 100 ";

class SampleChainScope : public CompilerFixture {
 protected:
  void SetUp() override {
    CompilerFixture::SetUp();
    // A mono 16-bit ramp: frame i holds i * 32 / 32768.
    writeBytes(folder_ / "ramp.wav", monoRampWav(kRampFrames, 32));
  }

  SampleSlot& slot(int i) { return plugin().samples.slots[i]; }

  // The ramp as SAMPLE loads it with no step pending.
  void expectPlain(int i) {
    SCOPED_TRACE("slot " + std::to_string(i) + " plain");
    ASSERT_LT(i, plugin().samples.count);
    const SampleSlot& s = slot(i);
    ASSERT_EQ(sampleSlotReady(s), 1) << log();
    EXPECT_EQ(s.right, nullptr);
    for (int f = 0; f < kCheckedFrames; ++f) ASSERT_FLOAT_EQ(s.left[f], f * kScopeRampStep) << f;
  }

  // The ramp after kPanRight.
  void expectPannedRight(int i) {
    SCOPED_TRACE("slot " + std::to_string(i) + " panned");
    ASSERT_LT(i, plugin().samples.count);
    const SampleSlot& s = slot(i);
    ASSERT_EQ(sampleSlotReady(s), 2) << log();
    ASSERT_NE(s.right, nullptr);
    for (int f = 0; f < kCheckedFrames; ++f) {
      ASSERT_FLOAT_EQ(s.left[f], 0.0f) << f;
      ASSERT_FLOAT_EQ(s.right[f], f * kScopeRampStep) << f;
    }
  }

  enum Expect { kNone, kPlain, kPanned };
  void expect(int i, Expect e) {
    if (e == kPlain) expectPlain(i);
    if (e == kPanned) expectPannedRight(i);
  }
};

// Sample lines that build no data: the step in front of them is kept for the
// next file sample of the same file, and only that one.
TEST_F(SampleChainScope, AStepBeforeASampleLineWithoutDataWaitsForTheNextFileSample) {
  struct Case {
    const char* follower;  // written after the step, on its line
    int errors;
  } cases[] = {
      {"SAMPLE 0, 0", 0},                                    // synthetic
      {"SAMPLE 0, 2, 0, 0.5, 2, 0.25", 0},                   // synthetic with a harmonic
      {"SAMPLE 0", 0},                                       // empty
      {"SAMPLE 0, \"missing.wav\"", 1},                      // fails before building
      {"SAMPLE 0, \"ramp.wav\", 0, 69, 1, 0, 0, -1000", 1},  // empty region
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.follower);
    clearLog(plugin().log);
    const std::string path = writeInstrument("carry.txt", std::string(kPanRight) + c.follower +
                                                              "\r\n"
                                                              "SAMPLE 1, \"ramp.wav\"\r\n"
                                                              "SAMPLE 2, \"ramp.wav\"\r\n");
    load(path);
    EXPECT_EQ(errors(), c.errors) << log();
    expectPannedRight(1);
    expectPlain(2);  // the step was used up by slot 1
    EXPECT_TRUE(pendingChainEmpty(plugin().sampleChain));
  }
}

// The filter kept across a synthetic sample is the one written: the file
// sample that takes it equals the plain ramp run through the same step.
TEST_F(SampleChainScope, AFilterBeforeASyntheticSampleFiltersTheNextFileSample) {
  const std::string path = writeInstrument("filter.txt",
                                           "FILTER 4, 1000, 0 SAMPLE 0, 0\r\n"
                                           "SAMPLE 1, \"ramp.wav\"\r\n"
                                           "SAMPLE 2, \"ramp.wav\"\r\n");
  load(path);
  ASSERT_EQ(errors(), 0) << log();
  EXPECT_EQ(slot(0).synthetic, 1);
  expectPlain(2);

  // The reference: the plain slot's data through one high-pass step.
  std::vector<float> expected(slot(2).left, slot(2).left + slot(2).length);
  float* left = expected.data();
  float* right = nullptr;
  ASSERT_TRUE(pendingChainEmpty(plugin().sampleChain));
  plugin().sampleChain.filters.steps[0] = ChainStep{4, 1000.0f, 0, 0, 0, 0, 0.0f, 0};
  plugin().sampleChain.filters.count = 1;
  applySampleChain(plugin(), left, &right, slot(2).length);
  ASSERT_EQ(right, nullptr);

  const SampleSlot& filtered = slot(1);
  ASSERT_EQ(sampleSlotReady(filtered), 1);
  ASSERT_EQ(filtered.length, slot(2).length);
  EXPECT_EQ(filtered.right, nullptr);
  bool changed = false;
  for (int f = 0; f < filtered.length; ++f) {
    ASSERT_EQ(filtered.left[f], expected[static_cast<size_t>(f)]) << f;
    if (filtered.left[f] != slot(2).left[f]) changed = true;
  }
  EXPECT_TRUE(changed);  // the step does change the ramp
}

// Where a step is written and where the file sample is: only a sample line of
// the same compiled file takes it.
TEST_F(SampleChainScope, StepsStillPendingWhenAFileEndsAreDropped) {
  struct Case {
    const char* name;
    std::string settings;
    std::string included;  // written as inc.txt in the data folder
    std::string instrument;
    Expect slot1;
    Expect slot2;
  };
  const std::string waiting = std::string(kPanRight) + "SAMPLE 0, 0\r\n";
  const std::string include = "INCLUDE \"inc.txt\"\r\n";
  const Case cases[] = {
      {"Settings.ini leaves a step pending", waiting, "", "SAMPLE 1, \"ramp.wav\"\r\n", kPlain, kNone},
      {"an included file leaves a step pending", "", waiting, include + "SAMPLE 1, \"ramp.wav\"\r\n", kPlain,
       kNone},
      {"an included file does not take its includer's step", "", "SAMPLE 1, \"ramp.wav\"\r\n",
       waiting + include + "SAMPLE 2, \"ramp.wav\"\r\n", kPlain, kPanned},
      {"an included file uses its own step", "", waiting + "SAMPLE 1, \"ramp.wav\"\r\n",
       include + "SAMPLE 2, \"ramp.wav\"\r\n", kPanned, kPlain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setSettings(c.settings);
    writeFile(dataFolder() / "inc.txt", c.included);
    clearLog(plugin().log);
    load(writeInstrument("scope.txt", c.instrument));
    ASSERT_EQ(errors(), 0) << log();
    expect(1, c.slot1);
    expect(2, c.slot2);
    EXPECT_TRUE(pendingChainEmpty(plugin().sampleChain));
  }
}

TEST_F(SampleChainScope, AStepPendingAtTheEndOfALoadDoesNotReachTheNextLoad) {
  load(writeInstrument("first.txt", std::string(kPanRight) + "SAMPLE 0, 0\r\n"));
  ASSERT_EQ(errors(), 0) << log();
  EXPECT_TRUE(pendingChainEmpty(plugin().sampleChain));
  load(writeInstrument("second.txt", "SAMPLE 1, \"ramp.wav\"\r\n"));
  ASSERT_EQ(errors(), 0) << log();
  expectPlain(1);
}

}  // namespace
}  // namespace velostrin::test
