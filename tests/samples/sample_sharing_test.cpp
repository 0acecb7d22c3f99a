// test-labels: threads
// Sample buffers shared through the process-wide store: slots that read the
// same unchanged file region with the same processing hold one buffer, in one
// instance and across instances; a changed file or other processing builds a
// buffer of its own; the last holder frees it; and loads on one thread while
// another instance plays on another leave the playing instance's data whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "compiler/directive_fixture.h"
#include "compiler/loader.h"
#include "compiler/sample_chain.h"
#include "compiler/sample_directives.h"
#include "core/entry.h"
#include "core/host_instance.h"
#include "samples/audio_fixtures.h"
#include "samples/sample_slot.h"
#include "samples/sample_store.h"
#include "support/host_midi.h"
#include "support/time_bound.h"

namespace velostrin::test {
namespace {

// Slots of one instance, filled by SAMPLE lines.
class SampleSharing : public DirectiveFixture {
 protected:
  void SetUp() override {
    DirectiveFixture::SetUp();
    folder_ = home_.path() / "inst";
    std::filesystem::create_directories(folder_);
    formatText(plugin().names.instrumentFolder, sizeof plugin().names.instrumentFolder, "%s",
               folder_.string().c_str());
    ASSERT_TRUE(allocateSampleSlots(plugin().samples, 4));
    writeBytes(folder_ / "ramp.wav", monoRampWav(1000, 32));
    storedBefore_ = sharedSampleStoreBuffers();
  }
  void TearDown() override {
    freeSampleSlots(plugin().samples);
    DirectiveFixture::TearDown();
  }

  int sample(const std::string& line) { return run(sampleDirective, line); }
  SampleSlot& slot(int i) { return plugin().samples.slots[i]; }
  int stored() const { return sharedSampleStoreBuffers() - storedBefore_; }

  std::filesystem::path folder_;
  int storedBefore_ = 0;
};

TEST_F(SampleSharing, SlotsReadingTheSameRegionTheSameWayShareOneBuffer) {
  ASSERT_EQ(sample("SAMPLE 0, \"ramp.wav\", 0, 69, 0, 0, 0, 0, 1e10, 100, 900"), 0) << log();
  // Another centre note and release crossfade: the slot's own, not the buffer's.
  ASSERT_EQ(sample("SAMPLE 1, \"ramp.wav\", 0, 60, 0, 0, 0, 0, 1e10, 100, 900, 5, 9"), 0) << log();
  EXPECT_EQ(stored(), 1);
  EXPECT_NE(slot(0).shared, nullptr);
  EXPECT_EQ(slot(1).left, slot(0).left);
  EXPECT_EQ(slot(1).length, slot(0).length);
  EXPECT_EQ(slot(1).loopStart, slot(0).loopStart);
  EXPECT_FLOAT_EQ(slot(1).centreNote, 60.0f);
  EXPECT_EQ(slot(1).releaseCrossfade, 9);
  // Reloading a slot with what it holds keeps the buffer.
  const float* data = slot(0).left;
  ASSERT_EQ(sample("SAMPLE 0, \"ramp.wav\", 0, 69, 0, 0, 0, 0, 1e10, 100, 900"), 0) << log();
  EXPECT_EQ(slot(0).left, data);
  EXPECT_EQ(stored(), 1);
}

TEST_F(SampleSharing, OtherProcessingBuildsABufferOfItsOwn) {
  const std::string base = "SAMPLE 0, \"ramp.wav\", 0, 69, 0, 0, 0, 0, 1e10, 100, 900";
  ASSERT_EQ(sample(base), 0) << log();
  // Each line differs from the first in one thing that shapes the data.
  const char* const others[] = {
      "SAMPLE 1, \"ramp.wav\", 1, 69, 0, 0, 0, 0, 1e10, 100, 900",           // normalisation
      "SAMPLE 1, \"ramp.wav\", 0, 69, 1, 0, 0, 0, 1e10, 100, 900",           // one shot
      "SAMPLE 1, \"ramp.wav\", 0, 69, 0, 2, 0, 0, 1e10, 100, 900",           // direction
      "SAMPLE 1, \"ramp.wav\", 0, 69, 0, 0, 10, 0, 1e10, 100, 900",          // region start
      "SAMPLE 1, \"ramp.wav\", 0, 69, 0, 0, 0, 990, 1e10, 100, 900",         // region end
      "SAMPLE 1, \"ramp.wav\", 0, 69, 0, 0, 0, 0, 500, 100, 900",            // release start
      "SAMPLE 1, \"ramp.wav\", 0, 69, 0, 0, 0, 0, 1e10, 101, 900",           // loop start
      "SAMPLE 1, \"ramp.wav\", 0, 69, 0, 0, 0, 0, 1e10, 100, 900, 7",        // loop crossfade
      "SAMPLE 1, \"ramp.wav\", 0, 69, 0, 2, 0, 0, 1e10, 100, 900, 5, 5, 9",  // turn crossfade
  };
  for (const char* line : others) {
    SCOPED_TRACE(line);
    ASSERT_EQ(sample(line), 0) << log();
    EXPECT_NE(slot(1).left, slot(0).left);
    EXPECT_EQ(stored(), 2);
  }
  // A chain step shapes the data for its slot alone: nothing stored for it.
  ASSERT_EQ(
      run(filterDirective, "FILTER -1, 10, 0, SAMPLE 1, \"ramp.wav\", 0, 69, 0, 0, 0, 0, 1e10, 100, 900"), 0)
      << log();
  EXPECT_EQ(slot(1).shared, nullptr);
  EXPECT_NE(slot(1).left, slot(0).left);
  EXPECT_EQ(stored(), 1);
}

TEST_F(SampleSharing, AChangedFileIsReadAgain) {
  ASSERT_EQ(sample("SAMPLE 0, \"ramp.wav\""), 0) << log();
  const auto written = std::filesystem::last_write_time(folder_ / "ramp.wav");
  // The same size, other data and a later time; then another size at the
  // time the first had.
  writeBytes(folder_ / "ramp.wav", monoRampWav(1000, 16));
  std::filesystem::last_write_time(folder_ / "ramp.wav", written + std::chrono::seconds(2));
  ASSERT_EQ(sample("SAMPLE 1, \"ramp.wav\""), 0) << log();
  writeBytes(folder_ / "ramp.wav", monoRampWav(1200, 8));
  std::filesystem::last_write_time(folder_ / "ramp.wav", written);
  ASSERT_EQ(sample("SAMPLE 2, \"ramp.wav\""), 0) << log();
  EXPECT_EQ(stored(), 3);
  EXPECT_FLOAT_EQ(slot(0).left[500], 500 * 32 / 32768.0f);
  EXPECT_FLOAT_EQ(slot(1).left[500], 500 * 16 / 32768.0f);
  EXPECT_FLOAT_EQ(slot(2).left[500], 500 * 8 / 32768.0f);
  EXPECT_EQ(slot(2).length, 1201);
}

TEST_F(SampleSharing, TheLastHolderFreesTheBuffer) {
  ASSERT_EQ(sample("SAMPLE 0, \"ramp.wav\""), 0) << log();
  ASSERT_EQ(sample("SAMPLE 1, \"ramp.wav\""), 0) << log();
  const int64_t bytes = sharedSampleStoreBytes();
  ASSERT_EQ(sample("SAMPLE 2, \"ramp.wav\""), 0) << log();
  ASSERT_EQ(sample("SAMPLE 0, 0"), 0) << log();              // emptied
  ASSERT_EQ(sample("SAMPLE 2, 0, 1, 1, 1, 0"), 0) << log();  // made synthetic
  EXPECT_EQ(slot(2).shared, nullptr);
  EXPECT_EQ(stored(), 1);
  EXPECT_EQ(sharedSampleStoreBytes(), bytes);
  EXPECT_FLOAT_EQ(slot(1).left[500], 500 * 32 / 32768.0f);     // still readable
  ASSERT_EQ(sample("SAMPLE 1, \"ramp.wav\", 1"), 0) << log();  // replaced by other data
  EXPECT_EQ(stored(), 1);
  freeSampleSlots(plugin().samples);
  EXPECT_EQ(stored(), 0);
  ASSERT_TRUE(allocateSampleSlots(plugin().samples, 4));
}

// Instances created as a host creates them, each loading an instrument file
// that plays the ramp.
class SampleSharingInstances : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    platform::setModuleFileNameOverride((libraryFolder_ / "Velostrin.dll").string());
    folder_ = instrumentFolder();
    writeBytes(folder_ / "ramp.wav", monoRampWav(4000, 8));
    writeFile(
        folder_ / "ramp.txt",
        "SAMPLE 0, \"ramp.wav\", 0, 69, 0, 0, 0, 0, 1e10, 100, 3900\r\nLAYER\r\nOUT = OSCG(\"M\", 0)\r\n");
    writeFile(folder_ / "empty.txt", "LAYER\r\nOUT = 0\r\n");
    storedBefore_ = sharedSampleStoreBuffers();
  }

  static vst::AEffect* open() { return openHostInstance(); }
  void load(vst::AEffect* e, const char* file, bool resume = true) { loadForHost(e, folder_ / file, resume); }
  static void close(vst::AEffect* e) { closeHostInstance(e); }
  static const SampleSlot& slot0(vst::AEffect* e) {
    return static_cast<Plugin*>(e->object)->samples.slots[0];
  }
  static void noteOn(vst::AEffect* e, int key) { sendHostMidi(e, 0x90, key, 100); }
  // Renders one block; the sum of its absolute values.
  static double renderBlock(vst::AEffect* e) {
    std::vector<std::vector<float>> out(static_cast<size_t>(e->numOutputs), std::vector<float>(64));
    std::vector<std::vector<float>> in(static_cast<size_t>(e->numInputs), std::vector<float>(64));
    std::vector<float*> outs, ins;
    for (auto& c : out) outs.push_back(c.data());
    for (auto& c : in) ins.push_back(c.data());
    e->processReplacing(e, ins.data(), outs.data(), 64);
    double sum = 0.0;
    for (const auto& c : out)
      for (float v : c) sum += std::fabs(v);
    return sum;
  }
  int stored() const { return sharedSampleStoreBuffers() - storedBefore_; }

  std::filesystem::path folder_;
  int storedBefore_ = 0;
};

TEST_F(SampleSharingInstances, InstancesShareTheBufferUntilTheLastCloses) {
  vst::AEffect* a = open();
  vst::AEffect* b = open();
  load(a, "ramp.txt");
  load(b, "ramp.txt");
  EXPECT_EQ(stored(), 1);
  EXPECT_EQ(slot0(a).left, slot0(b).left);
  close(a);
  EXPECT_EQ(stored(), 1);
  noteOn(b, 69);
  double sum = 0.0;
  for (int i = 0; i < 8; ++i) sum += renderBlock(b);
  EXPECT_GT(sum, 0.0);
  load(b, "empty.txt");
  EXPECT_EQ(stored(), 0);
  close(b);
}

// One instance plays on an audio thread while others load the same file on
// other threads: one shares its buffer and keeps it whole when the playing
// instance lets go (its render held off for it); two load it anew on two
// threads at once after the last holder let go; the playing instance loads
// it again. Every instance ends reading one buffer.
TEST_F(SampleSharingInstances, LoadsWhileAnotherInstancePlays) {
  vst::AEffect* playing = open();
  load(playing, "ramp.txt");
  noteOn(playing, 69);
  const float* data = slot0(playing).left;
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  double sum = 0.0;
  finishesWithin(60.0, "loads while an instance plays", [&] {
    std::thread audio([&] {
      while (!stop.load()) {
        sum += renderBlock(playing);
        blocks.fetch_add(1);
      }
    });
    while (blocks.load() < 8) std::this_thread::yield();
    vst::AEffect* other = open();
    vst::AEffect* third = open();
    load(other, "ramp.txt");
    EXPECT_EQ(slot0(other).left, data);
    load(playing, "empty.txt", false);  // lets go while its audio thread plays
    EXPECT_EQ(stored(), 1);
    EXPECT_FLOAT_EQ(slot0(other).left[1000], 1000 * 8 / 32768.0f);
    load(other, "empty.txt");
    EXPECT_EQ(stored(), 0);
    // Two loads of the file on two threads at once, then the playing
    // instance's own.
    std::thread second([&] { load(third, "ramp.txt"); });
    load(other, "ramp.txt");
    second.join();
    load(playing, "ramp.txt", false);
    stop.store(true);
    audio.join();
    EXPECT_EQ(slot0(third).left, slot0(other).left);
    EXPECT_EQ(slot0(playing).left, slot0(other).left);
    EXPECT_EQ(stored(), 1);
    close(other);
    close(third);
  });
  EXPECT_GT(sum, 0.0);
  EXPECT_EQ(stored(), 1);
  close(playing);
  EXPECT_EQ(stored(), 0);
}

}  // namespace
}  // namespace velostrin::test
