// test-labels: threads
// SAMPLE: the file, synthetic and empty forms filling sample slots, the
// region rules on generated WAV files, the refusals with their exact
// messages, and failures that leave the earlier slot playable.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "compiler/directive_fixture.h"
#include "compiler/sample_chain.h"
#include "compiler/sample_directives.h"
#include "samples/audio_fixtures.h"
#include "samples/sample_fill.h"
#include "samples/sample_slot.h"

namespace velostrin::test {
namespace {

// Eight slots are allocated in SetUp, so slot numbers run from 0 to 7 and the refusal cases expect
// SAMPLE 8 to be rejected.
constexpr int kSlots = 8;

// Each test gets a fresh instrument folder holding ramp.wav and eight allocated sample slots, so
// no slot or file carries over from another test.
class SampleDirective : public DirectiveFixture {
 protected:
  void SetUp() override {
    DirectiveFixture::SetUp();
    folder_ = home_.path() / "inst";
    std::filesystem::create_directories(folder_);
    // Stores the folder in the plugin's instrument-folder name, so a bare quoted file name such as
    // "ramp.wav" is looked up in this folder.
    formatText(plugin().names.instrumentFolder, sizeof plugin().names.instrumentFolder, "%s",
               folder_.string().c_str());
    // ASSERT in SetUp stops the test here if the slots cannot be allocated, before any directive
    // touches them.
    ASSERT_TRUE(allocateSampleSlots(plugin().samples, kSlots));
    // A mono 16-bit ramp: frame i holds i * 32 / 32768.
    writeBytes(folder_ / "ramp.wav", monoRampWav(1000, 32));
  }
  void TearDown() override {
    // Frees the slots before the base fixture's teardown runs, the reverse of the order SetUp
    // used.
    freeSampleSlots(plugin().samples);
    DirectiveFixture::TearDown();
  }

  // Runs the SAMPLE directive on one line; the tests treat 0 as success and 1 as a refusal.
  int sample(const std::string& line) { return run(sampleDirective, line); }
  SampleSlot& slot(int i) { return plugin().samples.slots[i]; }

  // Writes interleaved frames, left then right, as 4-byte little-endian floats with channel count
  // 2; every frame holds the same two values.
  void writeStereo(const std::string& name, int frames, float left, float right) {
    std::vector<double> values;
    for (int i = 0; i < frames; ++i) {
      values.push_back(left);
      values.push_back(right);
    }
    writeBytes(folder_ / name, wavFile(WavFields(3, 2, 48000, 32, encodeFloats(values, 4, Endian::kLittle))));
  }

  std::filesystem::path folder_;
};

// One step of the ramp as a float, so file frame i reads i * kRampStep; for example, frame 500
// reads 500 * 32 / 32768 ≈ 0.488.
constexpr float kRampStep = 32.0f / 32768.0f;

// With no parameters after the file, the slot plays the whole mono file once: one-shot layout, no
// loop or release point, and no right channel.
TEST_F(SampleDirective, TheFileFormWithDefaultsPlaysTheWholeFileOnce) {
  ASSERT_EQ(sample("SAMPLE 2, \"ramp.wav\""), 0) << log();
  const SampleSlot& s = slot(2);
  EXPECT_EQ(sampleSlotReady(s), 1);
  EXPECT_EQ(s.length, 1001);  // the region and one silent frame
  EXPECT_EQ(s.mainLength, 1001);
  EXPECT_EQ(s.layout, kLayoutOneShot);
  EXPECT_EQ(s.direction, 0);
  EXPECT_EQ(s.loopCount, 1);
  EXPECT_FLOAT_EQ(s.centreNote, 69.0f);
  EXPECT_FLOAT_EQ(s.rate, 44100.0f);
  EXPECT_EQ(s.loopCrossfade, 5);
  EXPECT_EQ(s.releaseCrossfade, 5);
  EXPECT_EQ(s.turnCrossfade, 5);
  EXPECT_EQ(s.releasePoint, kNoReleasePoint);
  EXPECT_EQ(s.requestedEnd, 0);
  EXPECT_EQ(s.requestedLoopEnd, kNoFramePosition);
  EXPECT_EQ(s.synthetic, 0);
  EXPECT_EQ(s.right, nullptr);
  EXPECT_FLOAT_EQ(s.left[500], 500 * kRampStep);
  EXPECT_NE(std::string(s.fileName).find("ramp.wav"), std::string::npos);
}

// Parameters 5..11 (looped, direction, start, end, release, loop start, loop
// end) against the region they make in the 1000-frame ramp.
TEST_F(SampleDirective, RegionLoopAndReleaseRules) {
  struct Case {
    const char* parameters;
    int firstFrame;  // file frame at buffer frame 0
    int length;      // frames of the built buffer
    int layout;
    int loopStart;  // in the buffer (looped layouts)
    int loopEnd;
    int releasePoint;
  };
  // Trace: "1, 0, 100, -100" keeps frames 100..899, which is 800 frames plus the silent one,
  // giving 801. "700, 300" is swapped to 300..699, giving 401. "5000, 300" first cuts 5000 to the
  // file's 1000 and then swaps, giving 300..999 and 701. A release of -100 lands at buffer frame
  // 900. Loop start 50, which lies before a region that starts at 100, becomes buffer frame 1, and
  // loop end 500 becomes 400.
  const Case cases[] = {
      {"1, 0, 0, 0", 0, 1001, 0, 0, 0, kNoReleasePoint},
      {"1, 0, 0, -1000", -1, 0, 0, 0, 0, 0},  // empty: refused below
      {"1, 0, 100, -100", 100, 801, 0, 0, 0, kNoReleasePoint},
      {"1, 0, 700, 300", 300, 401, 0, 0, 0, kNoReleasePoint},   // start beyond the end: swapped
      {"1, 0, 5000, 300", 300, 701, 0, 0, 0, kNoReleasePoint},  // beyond the file: cut, then swapped
      {"1, 0, 0, 0, -100", 0, 1001, 1, 0, 0, 900},              // release before the region's end
      {"1, 0, 0, 0, 2000", 0, 1001, 0, 0, 0, kNoReleasePoint},  // release outside: none
      {"0, 0, 0, 0, 10000000000, 0, 0", 0, 1001, 2, 1, 999,
       kNoReleasePoint},  // loop from start + 1 to end - 1
      {"0, 0, 100, 0, 10000000000, 50, 500", 100, 901, 2, 1, 400, kNoReleasePoint},
      {"2, 0, 0, 0, 10000000000, 200, 5000", 0, 1001, 2, 200, 999, kNoReleasePoint},
      {"0, 0, 0, 0, 800, 200, 600", 0, 1001, 3, 200, 600, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    clearLog(plugin().log);
    const std::string line = std::string("SAMPLE 1, \"ramp.wav\", 0, 69, ") + c.parameters;
    // A negative firstFrame marks a region left empty by its start and end; that line must fail
    // with the generic file error.
    if (c.firstFrame < 0) {
      EXPECT_EQ(sample(line), 1);
      EXPECT_NE(log().find("ERROR: SAMPLE. Unknown error processing file"), std::string::npos) << log();
      continue;
    }
    ASSERT_EQ(sample(line), 0) << log();
    const SampleSlot& s = slot(1);
    // Buffer frame 0 shows which file frame opens the region, because every ramp frame has a
    // distinct value.
    EXPECT_FLOAT_EQ(s.left[0], c.firstFrame * kRampStep);
    // For the looped-with-release layout, only a lower bound on the buffer length is checked;
    // every other layout must match exactly.
    EXPECT_EQ(c.layout == kLayoutLoopedRelease ? s.length >= c.length : s.length == c.length, true)
        << s.length;
    EXPECT_EQ(s.layout, c.layout);
    EXPECT_EQ(s.releasePoint, c.releasePoint);
    // The loop fields are only compared for the looped layouts, kLayoutLooped and above.
    if (c.layout >= kLayoutLooped) {
      EXPECT_EQ(s.loopStart, c.loopStart);
      EXPECT_EQ(s.loopEnd, c.loopEnd);
      EXPECT_EQ(s.loopLength, c.loopEnd - c.loopStart);
    }
  }
}

TEST_F(SampleDirective, RefusalsLogTheirMessage) {
  struct Case {
    const char* line;
    const char* message;
  };
  // In the synthetic form, each harmonic after the first is a group of code, amplitude, frequency
  // and phase. Error messages number these added groups from 1, so the first group's zero
  // amplitude is reported as Harmonic #1.
  const Case cases[] = {
      {"SAMPLE 0 \"ramp.wav\"", "invalid SAMPLE syntax"},
      {"SAMPLE 0, \"ramp.wav\" * 2", "invalid SAMPLE syntax"},
      {"SAMPLE 0, \"ramp.wav", "SAMPLE. Unmatched quotes"},
      {"SAMPLE 8, \"ramp.wav\"", "SAMPLE. <slot_number> must be between 0 and 7"},
      {"SAMPLE -1, 0", "SAMPLE. <slot_number> must be between 0 and 7"},
      {"SAMPLE \"a\", 0", "SAMPLE. Parameter 1 MUST be numeric constant"},
      {"SAMPLE 0, 1, 2, \"x\"", "SAMPLE. Parameter 4 MUST be numeric constant"},
      {"SAMPLE 0, \"ramp.wav\", 1x", "SAMPLE. Parameter 3 MUST be valid numeric constant"},
      {"SAMPLE 0, \"\"", "SAMPLE. Filename MUST be a string of length between 1 and 256 characters"},
      {"SAMPLE 0, \"ramp.wav\", 5", "SAMPLE. <normalization_mode> must be 0, 1, 2, 3 or 4"},
      {"SAMPLE 0, \"ramp.wav\", 0, 128.5", "SAMPLE. <center_note> should be between 0.0 and 128.0"},
      {"SAMPLE 0, \"ramp.wav\", 0, -1", "SAMPLE. <center_note> should be between 0.0 and 128.0"},
      {"SAMPLE 0, \"ramp.wav\", 0, 60, -1", "SAMPLE. <looped> must be >= 0"},
      {"SAMPLE 0, \"ramp.wav\", 0, 60, 1, 4", "SAMPLE. <direction> must be 0, 1, 2 or 3"},
      {"SAMPLE 0, \"ramp.wav\", 0, 60, 1, 0, 0, 0, 0, 0, 0, 5, 5, 5, 5",
       "SAMPLE. Maximum number of 14 parameters for sampled data exceeded"},
      {"SAMPLE 0, \"missing.wav\"", "SAMPLE. File \"missing.wav\" not found"},
      {"SAMPLE 0, 13", "SAMPLE. <numeric_code> must be 0 to 12"},
      {"SAMPLE 0, 0, 0, 0.5, 2, 0, 13", "SAMPLE. Harmonic #2, <harmonic_numeric_code> must be 0 to 12"},
      {"SAMPLE 0, 0, 0, 0, 2, 0", "SAMPLE. Harmonic #1, <harmonic_amplitude> must be ]0, 1000]"},
      {"SAMPLE 0, 0, 0, 1, 1001, 0", "SAMPLE. Harmonic #1, <harmonic_frequency> must be ]0, 1000]"},
      {"SAMPLE 0, 0, 0, 1, 2, 1",
       "SAMPLE. Harmonic #1, <harmonic_phase> must be [0, 1[, that means [0, 2*PI["},
      {"SAMPLE 0, 0, 0, 0.5, 2", "SAMPLE. Harmonic #1, incomplete specification"},
      {"SAMPLE 0, 0, 0, 0.5, 2, 0, 1", "SAMPLE. Harmonic #2, incomplete specification"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    clearLog(plugin().log);
    // The log is cleared before each case and must equal the single error entry for that line, so
    // a refusal writes nothing else.
    EXPECT_EQ(sample(c.line), 1);
    EXPECT_EQ(log(), errorEntry(c.line, c.message));
  }
}

TEST_F(SampleDirective, TheHarmonicLimitAndTheEdgesOfTheRanges) {
  std::string line = "SAMPLE 0, 0";
  // The base code plus 31 groups of four gives 32 partials, the largest count accepted; one more
  // value past them is refused.
  for (int i = 0; i < 31; ++i) line += ", 0, 1, 1, 0";
  ASSERT_EQ(sample(line), 0) << log();
  EXPECT_EQ(slot(0).partialCount, 32);
  const std::string tooMany = line + ", 0";
  clearLog(plugin().log);
  EXPECT_EQ(sample(tooMany), 1);
  EXPECT_EQ(log(), errorEntry(tooMany, "SAMPLE. Maximum number of 31+1 harmonics exceeded"));

  EXPECT_EQ(sample("SAMPLE 0, 12"), 0);
  // Normalisation mode 4, centre note 128 and direction 3 are the top of their ranges and are all
  // accepted.
  EXPECT_EQ(sample("SAMPLE 0, \"ramp.wav\", 4, 128, 0, 3"), 0) << log();
  EXPECT_FLOAT_EQ(slot(0).centreNote, 128.0f);
}

TEST_F(SampleDirective, TheSyntheticAndEmptyForms) {
  // Debug level 3 makes the directive log each harmonic, which the exact log below depends on.
  plugin().log.debugLevel = 3;
  // The first harmonic takes only its code, 2, with amplitude 1, ratio 1 and phase 0. The rest
  // fill the second harmonic: code 0, amplitude 0.5, ratio 2, phase 0.25.
  ASSERT_EQ(sample("SAMPLE 3, 2, 0, 0.5, 2, 0.25"), 0) << log();
  const SampleSlot& s = slot(3);
  EXPECT_EQ(sampleSlotReady(s), 1);
  EXPECT_EQ(s.synthetic, 1);
  EXPECT_EQ(s.length, 0);
  EXPECT_EQ(s.partialCount, 2);
  EXPECT_EQ(s.partialShape[0], 2);
  EXPECT_FLOAT_EQ(s.partialAmplitude[0], 1.0f);
  EXPECT_FLOAT_EQ(s.partialRatio[0], 1.0f);
  EXPECT_EQ(s.partialShape[1], 0);
  EXPECT_FLOAT_EQ(s.partialAmplitude[1], 0.5f);
  EXPECT_FLOAT_EQ(s.partialRatio[1], 2.0f);
  EXPECT_FLOAT_EQ(s.partialPhase[1], 0.25f);
  EXPECT_EQ(log(),
            "SAMPLE #3. 1+1 harmonics\r\n"
            "Harmonic 1: t 2, a 1.0000, f 1.0000, p 0.0000\r\n"
            "Harmonic 2: t 0, a 0.5000, f 2.0000, p 0.2500\r\n"
            "SAMPLE #3 correctly created\r\n");

  // Loading a file into the synthetic slot clears its synthetic flag.
  ASSERT_EQ(sample("SAMPLE 3, \"ramp.wav\""), 0);
  EXPECT_EQ(slot(3).synthetic, 0);
  clearLog(plugin().log);
  // SAMPLE with only a slot number empties the slot, and it logs a warning because the slot held
  // samples.
  ASSERT_EQ(sample("SAMPLE 3"), 0);
  EXPECT_EQ(sampleSlotReady(slot(3)), 0);
  EXPECT_EQ(slot(3).left, nullptr);
  EXPECT_EQ(log(),
            "SAMPLE #3 is to be deleted\r\n"
            "Warning: SAMPLE slot have samples. Deleting it\r\n"
            "SAMPLE #3 correctly deleted\r\n");
}

// Each failing line has a different cause: a missing file, three channels, an empty region, and
// normalisation mode 9. After each one, the slot still reports ready and keeps the very same left
// buffer pointer.
TEST_F(SampleDirective, FailuresKeepTheEarlierSamplePlayable) {
  ASSERT_EQ(sample("SAMPLE 0, \"ramp.wav\""), 0);
  const float* data = slot(0).left;
  std::vector<double> three(30, 0.25);
  writeBytes(folder_ / "three.wav",
             wavFile(WavFields(3, 3, 48000, 32, encodeFloats(three, 4, Endian::kLittle))));
  for (const char* line : {"SAMPLE 0, \"missing.wav\"", "SAMPLE 0, \"three.wav\"",
                           "SAMPLE 0, \"ramp.wav\", 0, 69, 1, 0, 0, -1000", "SAMPLE 0, \"ramp.wav\", 9"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(sample(line), 1);
    EXPECT_EQ(sampleSlotReady(slot(0)), 1);
    EXPECT_EQ(slot(0).left, data);
  }
  // A file of more channels than two is refused with its reason, whatever
  // the debug level.
  clearLog(plugin().log);
  sample("SAMPLE 0, \"three.wav\"");
  // The channel refusal is logged after the error header, followed by the offending directive line
  // on a line of its own.
  EXPECT_NE(log().find(header() + "ERROR: SAMPLE. File \""), std::string::npos) << log();
  EXPECT_NE(log().find("three.wav\" has 3 channels: only 1 or 2 can be read\r\nSAMPLE 0, \"three.wav\"\r\n"),
            std::string::npos)
      << log();
}

TEST_F(SampleDirective, ReplacingAReadySlotLetsTheRenderRunAgain) {
  ASSERT_EQ(sample("SAMPLE 0, \"ramp.wav\""), 0);
  // Clearing the flag models a running render; after replacing a ready slot, the flag must still
  // read 0.
  plugin().flags.suspendRequest.store(0);  // a render that plays
  ASSERT_EQ(sample("SAMPLE 0, \"ramp.wav\", 0, 60"), 0);
  EXPECT_EQ(plugin().flags.suspendRequest.load(), 0);
  // With the flag set to 1, the synthetic replacement must leave it at 1, so in both cases the
  // flag ends as it was before.
  plugin().flags.suspendRequest.store(1);  // a load that holds the render keeps holding it
  ASSERT_EQ(sample("SAMPLE 0, 0"), 0);
  EXPECT_EQ(plugin().flags.suspendRequest.load(), 1);
  plugin().flags.suspendRequest.store(0);
}

TEST_F(SampleDirective, NormalisationModes) {
  writeStereo("stereo.wav", 999, 0.5f, 0.25f);
  struct Case {
    int mode;
    float left;
    float right;
  };
  // On the 0.5/0.25 stereo file, mode 0 leaves the values unchanged. Mode 1 scales both channels
  // by 2, because the louder peak is 0.5. Mode 2 scales each channel to 1 on its own.
  for (const Case& c : {Case{0, 0.5f, 0.25f}, Case{1, 1.0f, 0.5f}, Case{2, 1.0f, 1.0f}}) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(sample("SAMPLE 0, \"stereo.wav\", " + std::to_string(c.mode)), 0) << log();
    // A stereo slot reports ready as 2, where the mono ramp reported 1.
    EXPECT_EQ(sampleSlotReady(slot(0)), 2);
    EXPECT_EQ(slot(0).normalization, c.mode);
    EXPECT_FLOAT_EQ(slot(0).left[300], c.left);
    EXPECT_FLOAT_EQ(slot(0).right[300], c.right);
  }
}

// The factors on a 1000-frame buffer of a 999-frame constant region: the
// window is frames 100..399.
TEST(SampleNormalization, Factors) {
  std::vector<float> half(1000, 0.5f);
  std::vector<float> tenth(1000, 0.1f);
  std::vector<float> silence(1000, 0.0f);
  // The last frame is the silent frame after the 999-frame region.
  half.back() = tenth.back() = 0.0f;
  struct Case {
    const float* left;
    const float* right;
    int mode;
    float factorLeft;
    float factorRight;
  };
  // In mode 1, the louder channel sets one factor for both: 1 / 0.5 = 2. In mode 2, each channel
  // gets its own: 2 and 1 / 0.1 = 10. Silence and a missing right channel both give the cap of
  // 1000.
  const Case cases[] = {
      {half.data(), tenth.data(), 1, 2.0f, 2.0f},        {half.data(), tenth.data(), 2, 2.0f, 10.0f},
      {half.data(), nullptr, 2, 2.0f, 1000.0f},          {silence.data(), nullptr, 1, 1000.0f, 1000.0f},
      {half.data(), half.data(), 3, 0.50083f, 0.50083f}, {half.data(), tenth.data(), 4, 0.50083f, 2.50416f},
      {silence.data(), silence.data(), 3, 25.0f, 25.0f}, {half.data(), tenth.data(), 0, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const NormalizationFactors f = normalizationFactors(c.left, c.right, 1000, c.mode);
    // The tolerance is relative, 5e-5 of the expected factor, so large and small factors are held
    // to the same precision.
    EXPECT_NEAR(f.left, c.factorLeft, 5e-5f * c.factorLeft);
    EXPECT_NEAR(f.right, c.factorRight, 5e-5f * c.factorRight);
  }
}

TEST_F(SampleDirective, TheChainWrittenBeforeSampleIsApplied) {
  writeStereo("stereo.wav", 999, 0.5f, 0.5f);
  // A pan makes the mono ramp stereo; the chain is used up by the sample.
  ASSERT_EQ(run(widePanDirective, "WIDEPAN 1, 100, SAMPLE 0, \"ramp.wav\""), 0) << log();
  EXPECT_EQ(sampleSlotReady(slot(0)), 2);
  EXPECT_NE(slot(0).right, nullptr);
  EXPECT_TRUE(pendingChainEmpty(plugin().sampleChain));
  // A low-pass far below the file's content lowers a constant only at the start.
  ASSERT_EQ(run(filterDirective, "FILTER -1, 10, 0, SAMPLE 1, \"stereo.wav\""), 0) << log();
  // The constant 0.5 input drops below 0.1 at frame 10, so the filter from the chain ran on the
  // loaded data.
  EXPECT_LT(slot(1).left[10], 0.1f);
}

}  // namespace
}  // namespace velostrin::test
