// The editor's sample rows: the region a row asks for, and the rebuild of the
// row's slot from a WAV file, with its saved row state and its failures.
#include <gtest/gtest.h>

#include "core/lifecycle.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "core/log.h"
#include "core/plugin.h"
#include "samples/audio_file_reader.h"
#include "samples/audio_fixtures.h"
#include "samples/sample_fill.h"
#include "samples/sample_slot.h"
#include "samples/sample_ui.h"

namespace velostrin::test {
namespace {

// Each case gives the editor's inputs for a file of 10000 frames and the region sampleUiRegion
// must return. A negative end counts back from the file's end (-1000 gives 9000), 0 means the
// file's end, and an end past the file is cut to 10000. A start after the end is swapped (3000,
// 1000 gives 1000..3000). With the loop left at 0, 0 the loop becomes start+1 .. end-1, for
// example 501..9999.
TEST(SampleUiRegion, RowPositionsInAFileOf10000Frames) {
  // The first six fields are inputs; S, E, A, B and r are the expected region start and end, loop
  // start and end, and release; layout is the expected layout number.
  struct Case {
    int64_t start, end, loopStart, loopEnd, release;
    int32_t loopCount;
    int64_t S, E, A, B, r;
    int32_t layout;
  };
  // kNoFramePosition marks a release that is not set, both as an input and as an expected result.
  const int64_t none = kNoFramePosition;
  // In these cases a loop count of 1 gives layout 0 (or 1 with a release), and a count of 0 gives
  // layout 2 (or 3 with a release). A release of -2000 resolves to 8000. A release at 500, before
  // a region starting at 1000, is dropped.
  const Case cases[] = {
      {-500, 0, 0, 0, none, 1, 500, 10000, 501, 9999, none, 0},
      {0, -1000, 0, 0, none, 1, 0, 9000, 1, 8999, none, 0},
      {3000, 1000, 0, 0, none, 0, 1000, 3000, 1001, 2999, none, 2},
      {0, 0, 0, 0, -2000, 1, 0, 10000, 1, 9999, 8000, 1},
      {0, 0, 100, 5000, -2000, 0, 0, 10000, 100, 5000, 8000, 3},
      {1000, 0, 0, 0, 500, 0, 1000, 10000, 1001, 9999, none, 2},  // release before the region
      {0, 20000, 0, 0, none, 1, 0, 10000, 1, 9999, none, 0},
  };
  for (const Case& c : cases) {
    const SampleUiRegion g =
        sampleUiRegion(10000, c.start, c.end, c.loopStart, c.loopEnd, c.release, c.loopCount);
    // Each failure is labelled with its case's start and end, because several cases share the same
    // other inputs.
    SCOPED_TRACE(std::to_string(c.start) + ", " + std::to_string(c.end));
    EXPECT_EQ(g.start, c.S);
    EXPECT_EQ(g.end, c.E);
    EXPECT_EQ(g.loopStart, c.A);
    EXPECT_EQ(g.loopEnd, c.B);
    EXPECT_EQ(g.release, c.r);
    EXPECT_EQ(g.layout, c.layout);
  }
}

// Rebuilds slot 2 through editor row 0, in a plugin with four slots. The files are a 1000-frame
// stereo float file (left 0.5, right 0.25) and a four-channel file of 10 frames, which the cases
// expect the reader to refuse.
class SampleUiRebuild : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    plugin_ = &create();
    ASSERT_TRUE(allocateSampleSlots(plugin_->samples, 4));
    plugin_->sampleUi.count = 1;
    plugin_->sampleUi.rows[0].slot = 2;
    folder_ = home_.path() / "rows";
    std::filesystem::create_directories(folder_);
    std::vector<double> values;
    for (int i = 0; i < 1000; ++i) {
      values.push_back(0.5);
      values.push_back(0.25);
    }
    stereo_ = (folder_ / "stereo.wav").string();
    writeBytes(stereo_, wavFile(WavFields(3, 2, 48000, 32, encodeFloats(values, 4, Endian::kLittle))));
    std::vector<double> four(40, 0.1);
    four_ = (folder_ / "four.wav").string();
    writeBytes(four_, wavFile(WavFields(3, 4, 48000, 32, encodeFloats(four, 4, Endian::kLittle))));
    // The log is emptied here so a test finds only the messages of its own rebuilds.
    clearLog(plugin_->log);
  }
  void TearDown() override {
    freeSampleSlots(plugin_->samples);
    CoreFixture::TearDown();
  }

  // Keeps the loop at 0, 0, sets no release, and uses centre note 60, direction 0 and crossfades
  // of 5. Each test therefore varies only the region, the loop count and the normalisation.
  void rebuild(const std::string& path, int64_t start, int64_t end, int32_t loopCount,
               int32_t normalization) {
    rebuildSampleUiSample(*plugin_, path.c_str(), "before.wav", 0, start, end, 0, 0, kNoFramePosition, 60.0f,
                          0, loopCount, 5, 5, 5, normalization);
  }

  Plugin* plugin_ = nullptr;
  std::filesystem::path folder_;
  std::string stereo_;
  std::string four_;
};

TEST_F(SampleUiRebuild, ASuccessfulRebuildFillsTheSlotAndTheRow) {
  // Debug level 3 is set so the rebuild writes the detail lines checked below.
  plugin_->log.debugLevel = 3;
  rebuild(stereo_, 100, 0, 1, 1);  // "ABS stereo": the peak 0.5 becomes 1
  const SampleSlot& s = plugin_->samples.slots[2];
  ASSERT_EQ(sampleSlotReady(s), 2);
  // The log reports 900 frames read (100 to 1000), while the slot's length is 901, one frame more
  // than was read.
  EXPECT_EQ(s.length, 901);
  EXPECT_FLOAT_EQ(s.left[10], 1.0f);
  EXPECT_FLOAT_EQ(s.right[10], 0.5f);
  EXPECT_FLOAT_EQ(s.centreNote, 60.0f);
  EXPECT_EQ(s.layout, kLayoutOneShot);
  EXPECT_EQ(std::string(s.fileName), stereo_);
  const SampleUiState& row = plugin_->chunk.sampleRows[0];
  EXPECT_EQ(row.inUse, 1);
  // The row saves the end resolved to the file's frame 1000, not the 0 that was asked for.
  EXPECT_EQ(std::string(row.file), stereo_);
  EXPECT_EQ(row.start, 100);
  EXPECT_EQ(row.end, 1000);
  EXPECT_EQ(row.slot, 2);
  EXPECT_EQ(row.normalization, 1);
  const std::string text = logText(plugin_->log);
  EXPECT_NE(text.find("SAMPLE #2. File \"" + stereo_ +
                      "\": 48000Hz 2 X 1000 samples. 2 X 900 actually read (from 100 "
                      "to 1000). Center note 60.00\r\n"
                      "Looped: 1, Direction 0, xfades: 5, 5, 5\r\n"
                      "|--------------------|========|============|========|--------------------|\r\n"),
            std::string::npos)
      << text;
  // Both channels get the same factor of 2: the right channel's 0.25 becomes 0.5, not 1.
  EXPECT_NE(text.find("Normalizing sample... Left factor: 2.00000, Right factor: 2.00000\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("SAMPLE #2 correctly created\r\n"), std::string::npos);
  // The rebuild lowers only its own request: the host's (raised since the
  // instance was made) stands until the host resumes.
  EXPECT_EQ(plugin_->flags.suspendRequest.load(), kSuspendByHost);
}

// A good build is made first, so each failing case can be checked against that slot's buffer
// pointer and the row's saved start.
TEST_F(SampleUiRebuild, FailuresLeaveSlotAndRowAsTheyWere) {
  rebuild(stereo_, 0, 0, 1, 0);
  const float* data = plugin_->samples.slots[2].left;
  const SampleUiState saved = plugin_->chunk.sampleRows[0];
  struct Case {
    std::string path;
    int64_t start;
    int64_t end;
    const char* message;  // "" when the reader's own message is all
  };
  const std::string missing = (folder_ / "missing.wav").string();
  // Several different refusals share this generic message; the %s is filled with the case's path.
  const char* unknown = "************ ERROR: SAMPLEUI. Unknown error processing file \"%s\"\r\n";
  const Case cases[] = {
      {missing, 0, 0, "************ ERROR: SAMPLEUI. File \"%s\" not found\r\n"},
      {four_, 0, 0, ""},
      {stereo_, 5000, 0, unknown},
      // Ends at or before minus the file's length: nothing of the file is left
      // (the region would start before the file).
      {stereo_, 0, -1000, unknown},
      {stereo_, 0, -5000, unknown},
      {folder_.string(), 0, 0, ""},
      {"/dev/zero", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.start) + " " + std::to_string(c.end));
    clearLog(plugin_->log);
    rebuild(c.path, c.start, c.end, 1, 0);
    // A failed rebuild must keep the old buffer: the pointer, the channel count and the row all
    // stay as they were.
    EXPECT_EQ(plugin_->samples.slots[2].left, data);
    EXPECT_EQ(sampleSlotReady(plugin_->samples.slots[2]), 2);
    EXPECT_EQ(plugin_->chunk.sampleRows[0].start, saved.start);
    // Even on failure, the rebuild lowers its own suspend request, leaving only the host's.
    EXPECT_EQ(plugin_->flags.suspendRequest.load(), kSuspendByHost);
    // Only the first %s is replaced, and each message holds exactly one.
    std::string expected = c.message;
    const size_t at = expected.find("%s");
    if (at != std::string::npos) expected.replace(at, 2, c.path);
    // An empty message means the reader's own log line is the only one expected, so the text is
    // not checked.
    if (!expected.empty()) {
      EXPECT_NE(logText(plugin_->log).find(expected), std::string::npos) << logText(plugin_->log);
    }
  }
}

// A loop outside the region is refused before a buffer is built, also when
// its positions would fit once cut to 32 bits.
TEST_F(SampleUiRebuild, LoopsOutsideTheRegionAreRefused) {
  // A slot is built first, so each refused loop can be shown to leave its buffer untouched.
  rebuild(stereo_, 0, 0, 1, 0);
  const float* data = plugin_->samples.slots[2].left;
  struct Case {
    int64_t start, end, loopStart, loopEnd;
  };
  const Case cases[] = {
      {0, 500, 800, 900},  // loop start beyond a region cut short
      {0, 0, 5000, 6000},  // beyond the file
      // 100 and 900 once cut to 32 bits.
      {0, 0, (int64_t{1} << 32) + 100, (int64_t{1} << 32) + 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.loopStart) + " .. " + std::to_string(c.loopEnd));
    clearLog(plugin_->log);
    // A loop count of 0 makes the loop take effect, so its positions are checked against the
    // region.
    rebuildSampleUiSample(*plugin_, stereo_.c_str(), "before.wav", 0, c.start, c.end, c.loopStart, c.loopEnd,
                          kNoFramePosition, 60.0f, 0, 0, 5, 5, 5, 0);
    EXPECT_EQ(plugin_->samples.slots[2].left, data);
    EXPECT_NE(logText(plugin_->log).find("Unknown error processing file"), std::string::npos);
    EXPECT_EQ(plugin_->flags.suspendRequest.load(), kSuspendByHost);
  }
}

// The row keeps its positions in frames of the file: rebuilding from the
// saved row (what a restore does) gives the same slot, whatever the start.
TEST_F(SampleUiRebuild, TheSavedRowRebuildsTheSameRegion) {
  // The cases cover plain positions, positions counted back from the end, a swapped start and end,
  // a negative loop end with a negative release, and several loop counts.
  struct Case {
    int64_t start, end, loopStart, loopEnd, release;
    int32_t loopCount;
  };
  const Case cases[] = {
      {100, 900, 300, 700, 800, 0},
      {-200, -100, 0, 0, kNoFramePosition, 0},
      {0, 0, 50, -50, -300, 1},
      {900, 300, 400, 500, kNoFramePosition, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " .. " + std::to_string(c.end));
    rebuildSampleUiSample(*plugin_, stereo_.c_str(), "before.wav", 0, c.start, c.end, c.loopStart, c.loopEnd,
                          c.release, 60.0f, 2, c.loopCount, 7, 5, 3, 0);
    // first and again name the same slot, which is why its samples and positions are copied out
    // before the second rebuild replaces them.
    const SampleSlot& first = plugin_->samples.slots[2];
    ASSERT_EQ(sampleSlotReady(first), 2);
    const std::vector<float> left(first.left, first.left + first.length);
    const int32_t loopStart = first.loopStart, loopEnd = first.loopEnd, releaseIndex = first.releaseIndex;
    const uint8_t layout = first.layout;
    const SampleUiState row = plugin_->chunk.sampleRows[0];
    // The second rebuild uses only what the first one saved in the row, just as a restore would.
    rebuildSampleUiSample(*plugin_, row.file, "before.wav", 0, row.start, row.end, row.loopStart, row.loopEnd,
                          row.releaseStart, row.centreNote, row.direction, row.loopCount, row.loopCrossfade,
                          row.releaseCrossfade, row.turnCrossfade, row.normalization);
    const SampleSlot& again = plugin_->samples.slots[2];
    EXPECT_EQ(std::vector<float>(again.left, again.left + again.length), left);
    EXPECT_EQ(again.loopStart, loopStart);
    EXPECT_EQ(again.loopEnd, loopEnd);
    EXPECT_EQ(again.releaseIndex, releaseIndex);
    EXPECT_EQ(again.layout, layout);
    // The saved positions are already resolved, so rebuilding from them must store them unchanged.
    EXPECT_EQ(plugin_->chunk.sampleRows[0].start, row.start);
    EXPECT_EQ(plugin_->chunk.sampleRows[0].end, row.end);
  }
}

// The slot a row builds is the one of the interleaved build (the file read
// into one interleaved array, built interleaved, then split into channel
// arrays and normalised), to the bit, for every direction and layout, mono
// and stereo, with crossfades, tails and normalisations.
TEST_F(SampleUiRebuild, RowsBuildTheSlotOfTheInterleavedBuild) {
  // Non-constant waves are used so that any shift, reversal or crossfade difference changes some
  // sample. The stereo and mono files also differ in sample rate.
  std::vector<double> stereo;
  std::vector<double> mono;
  for (int i = 0; i < 3000; ++i) {
    const double t = static_cast<double>(i);
    stereo.push_back(0.6 * std::sin(0.013 * t) + 0.1 * std::sin(0.29 * t));
    stereo.push_back(-0.4 * std::sin(0.007 * t + 1.0));
    mono.push_back(0.3 * std::sin(0.021 * t) * std::cos(0.0011 * t));
  }
  const std::string stereoWave = (folder_ / "wave2.wav").string();
  const std::string monoWave = (folder_ / "wave1.wav").string();
  writeBytes(stereoWave, wavFile(WavFields(3, 2, 48000, 32, encodeFloats(stereo, 4, Endian::kLittle))));
  writeBytes(monoWave, wavFile(WavFields(3, 1, 44100, 32, encodeFloats(mono, 4, Endian::kLittle))));
  struct Case {
    int64_t start, end, loopStart, loopEnd, release;
    int32_t direction, loopCount, loopCrossfade, turnCrossfade, normalization;
  };
  const Case cases[] = {
      {0, 0, 0, 0, kNoFramePosition, 0, 1, 0, 0, 0},
      {100, 2900, 500, 2000, -400, 0, 0, 64, 0, 1},
      {-300, 2500, 0, 0, kNoFramePosition, 1, 1, 0, 0, 2},
      {0, 0, 400, 2400, kNoFramePosition, 1, 0, 100, 0, 3},
      {200, -200, 600, 1800, 2000, 2, 0, 30, 40, 4},
      {0, 0, 0, 0, 1500, 2, 1, 0, 25, 0},
      {50, 2950, 1000, 1100, kNoFramePosition, 3, 3, 20, 60, 1},
      {0, 0, 10, -10, -1000, 3, 0, 5000, 5000, 0},
  };
  // The cases run once on the stereo file and once on the mono file, so every direction and layout
  // is tried with both channel counts.
  for (const std::string& path : {stereoWave, monoWave}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(path + ", direction " + std::to_string(c.direction) + ", " + std::to_string(c.start) +
                   " .. " + std::to_string(c.end));
      float rate = 0.0f;
      int32_t channels = 1;
      int32_t count = 0;
      // count is the number of values in the file; dividing it by channels gives the frames the
      // region is computed over.
      ASSERT_TRUE(probeAudioFile(*plugin_, path.c_str(), rate, channels, count));
      const SampleUiRegion g =
          sampleUiRegion(count / channels, c.start, c.end, c.loopStart, c.loopEnd, c.release, c.loopCount);
      // Layouts at or above kLayoutLooped use the loop; for the others the loop positions passed
      // on are 0.
      const bool looped = g.layout >= kLayoutLooped;
      const int32_t length = static_cast<int32_t>(g.end - g.start);
      int32_t read = 0;
      const std::unique_ptr<float[]> values(
          readAudioRange(*plugin_, path.c_str(), rate, channels, read, g.start * channels, g.end * channels));
      ASSERT_NE(values, nullptr);
      int32_t total = 0, builtStart = 0, loopStart = 0, loopEnd = 0, releaseIndex = kNoReleasePoint,
              mainLength = 0;
      // A release at or beyond the region's length is passed as kNoReleasePoint.
      const int32_t releasePoint =
          g.relativeRelease < length ? static_cast<int32_t>(g.relativeRelease) : kNoReleasePoint;
      // Loop positions are passed relative to the region's start, as the region read begins at
      // g.start.
      const std::unique_ptr<float[]> built(
          buildSampleBuffer(*plugin_, values.get(), channels, read, channels, total, g.layout, c.direction, 0,
                            looped ? static_cast<int32_t>(g.loopStart - g.start) : 0,
                            looped ? static_cast<int32_t>(g.loopEnd - g.start) : 0, releasePoint, length,
                            c.loopCrossfade, c.turnCrossfade, builtStart, loopStart, loopEnd, releaseIndex,
                            mainLength, plugin_->quality.zeroCrossings));
      ASSERT_NE(built, nullptr);
      // total counts interleaved values; frames is the length each channel array gets.
      const int32_t frames = total / channels;
      std::vector<float> left(static_cast<size_t>(frames));
      std::vector<float> right(channels == 2 ? static_cast<size_t>(frames) : 0);
      // Even entries of the interleaved build go to the left channel, and odd ones to the right
      // when there are two channels.
      for (int32_t i = 0; i < frames; ++i) {
        left[static_cast<size_t>(i)] = built[static_cast<size_t>(i) * static_cast<size_t>(channels)];
        if (channels == 2) right[static_cast<size_t>(i)] = built[2 * static_cast<size_t>(i) + 1];
      }
      normalizeSampleData(*plugin_, left.data(), channels == 2 ? right.data() : nullptr, frames,
                          c.normalization);

      rebuildSampleUiSample(*plugin_, path.c_str(), "before.wav", 0, c.start, c.end, c.loopStart, c.loopEnd,
                            c.release, 60.0f, c.direction, c.loopCount, c.loopCrossfade, 7, c.turnCrossfade,
                            c.normalization);
      const SampleSlot& s = plugin_->samples.slots[2];
      ASSERT_EQ(sampleSlotReady(s), channels) << logText(plugin_->log);
      ASSERT_EQ(s.length, frames);
      // Whole float vectors are compared with EXPECT_EQ, so the row's build must match the
      // interleaved one bit for bit.
      EXPECT_EQ(std::vector<float>(s.left, s.left + s.length), left);
      if (channels == 2) {
        ASSERT_NE(s.right, nullptr);
        EXPECT_EQ(std::vector<float>(s.right, s.right + s.length), right);
      } else {
        EXPECT_EQ(s.right, nullptr);
      }
      EXPECT_EQ(s.builtStart, builtStart);
      EXPECT_EQ(s.mainLength, mainLength);
      // Loop positions are compared only for looped layouts, and the release index only for
      // layouts with a release, since the other layouts do not use them.
      if (looped) {
        EXPECT_EQ(s.loopStart, loopStart);
        EXPECT_EQ(s.loopEnd, loopEnd);
      }
      if (g.layout == kLayoutOneShotRelease || g.layout == kLayoutLoopedRelease) {
        EXPECT_EQ(s.releaseIndex, releaseIndex);
      }
    }
  }
}

}  // namespace
}  // namespace velostrin::test
