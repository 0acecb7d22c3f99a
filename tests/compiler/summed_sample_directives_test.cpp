// SAMPLES and RENDER: files mixed into a slot frame for frame and re-pitched,
// slots played into a slot under their envelopes, the header refusals with
// their messages, and the lines that must leave the slots as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "compiler/directive_fixture.h"
#include "compiler/sample_directives.h"
#include "compiler/summed_sample_directives.h"
#include "core/log.h"
#include "engine/interpolation_kernel.h"
#include "samples/audio_fixtures.h"
#include "samples/sample_fill.h"
#include "samples/sample_slot.h"
#include "support/time_bound.h"

namespace velostrin::test {
namespace {

constexpr int kSummedSlots = 8;
constexpr double kPi = 3.14159265358979323846;
constexpr float kSummedRampStep = 32.0f / 32768.0f;

class SummedSamples : public DirectiveFixture {
 protected:
  void SetUp() override {
    DirectiveFixture::SetUp();
    folder_ = home_.path() / "inst";
    std::filesystem::create_directories(folder_);
    formatText(plugin().names.instrumentFolder, sizeof plugin().names.instrumentFolder, "%s",
               folder_.string().c_str());
    ASSERT_TRUE(allocateSampleSlots(plugin().samples, kSummedSlots));
    buildDefaultKernel(plugin().quality);
    // A mono 16-bit ramp at 44100 Hz: frame i holds i * 32 / 32768.
    writeBytes(folder_ / "ramp.wav", monoRampWav(1000, 32));
    // A stereo float file: the ramp on the left, minus half of it on the right.
    std::vector<double> stereo;
    for (int i = 0; i < 1000; ++i) {
      stereo.push_back(i * kSummedRampStep);
      stereo.push_back(-0.5 * i * kSummedRampStep);
    }
    writeBytes(folder_ / "stereo.wav",
               wavFile(WavFields(3, 2, 44100, 32, encodeFloats(stereo, 4, Endian::kLittle))));
    // One second of a 480 Hz sine at 48 kHz, amplitude 0.5.
    std::vector<double> sine;
    for (int i = 0; i < 48000; ++i) sine.push_back(0.5 * std::sin(2.0 * kPi * 480.0 * i / 48000.0));
    writeBytes(folder_ / "sine.wav",
               wavFile(WavFields(3, 1, 48000, 32, encodeFloats(sine, 4, Endian::kLittle))));
  }
  void TearDown() override {
    freeSampleSlots(plugin().samples);
    DirectiveFixture::TearDown();
  }

  int samples(const std::string& line) { return run(summedSamplesDirective, line); }
  int render(const std::string& line) { return run(renderDirective, line); }
  // Whichever of the two the line begins with.
  int either(const std::string& line) { return line[0] == 'R' ? render(line) : samples(line); }
  SampleSlot& slot(int i) { return plugin().samples.slots[i]; }

  // Slot 7 filled by SAMPLE: what a refused line must leave alone.
  void fillGuardSlot(int i) {
    ASSERT_EQ(run(sampleDirective, "SAMPLE " + std::to_string(i) + ", \"ramp.wav\""), 0) << log();
    guardData_ = slot(i).left;
  }
  void expectGuardSlotKept(int i) {
    EXPECT_EQ(sampleSlotReady(slot(i)), 1);
    EXPECT_EQ(slot(i).left, guardData_);
    EXPECT_FLOAT_EQ(slot(i).left[500], 500 * kSummedRampStep);
  }

  // The largest magnitude over frames [from, to) of a channel.
  static float peak(const float* data, int from, int to) {
    float m = 0.0f;
    for (int i = from; i < to; ++i) m = std::fmax(m, std::fabs(data[i]));
    return m;
  }

  std::filesystem::path folder_;
  const float* guardData_ = nullptr;
};

// The ramp copied frame for frame into a mono slot of 2 s at 44100 Hz, with
// its 10-frame fade-in and 100-frame fade-out; a stereo file into a mono
// slot gives the average of its channels.
TEST_F(SummedSamples, TheIdentityCopyWithItsFades) {
  struct Case {
    const char* file;
    float factor;  // the mono slot's value over the left channel's
  };
  for (const Case& k : {Case{"ramp.wav", 1.0f}, Case{"stereo.wav", 0.25f}}) {
    SCOPED_TRACE(k.file);
    ASSERT_EQ(samples(std::string("SAMPLES 5, 2, 1, 44100, 60, 0, \"") + k.file + "\", 1, 1, 60"), 0)
        << log();
    const SampleSlot& s = slot(5);
    const int Z = plugin().quality.zeroCrossings;
    ASSERT_EQ(s.length, 88300 + 4 * Z);
    EXPECT_EQ(s.mainLength, s.length);
    EXPECT_EQ(sampleSlotReady(s), 1);
    EXPECT_EQ(s.right, nullptr);
    EXPECT_EQ(s.synthetic, 0);
    EXPECT_EQ(s.loopStart, 50);
    EXPECT_EQ(s.loopEnd, 50);
    EXPECT_EQ(s.loopCount, 1);
    EXPECT_EQ(s.layout, kLayoutOneShot);
    EXPECT_EQ(s.releasePoint, kNoReleasePoint);
    EXPECT_EQ(s.releaseCrossfade, 100);
    EXPECT_FLOAT_EQ(s.rate, 44100.0f);
    EXPECT_FLOAT_EQ(s.centreNote, 60.0f);
    EXPECT_STREQ(s.fileName, "<SUMMED SAMPLES>");
    for (int i = 0; i < 10; ++i)
      EXPECT_NEAR(s.left[i], k.factor * i * kSummedRampStep * i * 0.1f, 1e-5f) << i;
    for (int i = 10; i < 990; ++i) ASSERT_NEAR(s.left[i], k.factor * i * kSummedRampStep, 1e-4f) << i;
    for (int i = 1010; i < s.length; ++i) ASSERT_EQ(s.left[i], 0.0f) << i;
  }
  // The fade-out, on a file that reaches the end: a constant.
  std::vector<double> ones(100000, 0.5);
  writeBytes(folder_ / "ones.wav",
             wavFile(WavFields(3, 1, 44100, 32, encodeFloats(ones, 4, Endian::kLittle))));
  ASSERT_EQ(samples("SAMPLES 5, 1, 1, 44100, 60, 0, \"ones.wav\", 1, 1, 60"), 0) << log();
  const SampleSlot& s = slot(5);
  const int n = s.length;
  for (int i = n - 100; i < n; ++i) EXPECT_NEAR(s.left[i], 0.5f * (n - i) * 0.01f, 1e-4f) << i;
  EXPECT_NEAR(s.left[n - 101], 0.5f, 1e-4f);
}

// A file's centre note an octave below the slot's plays it twice as fast;
// scale factors apply per channel of a stereo slot.
TEST_F(SummedSamples, CentreNotesAndScalesPerChannel) {
  ASSERT_EQ(samples("SAMPLES 5, 1, 2, 44100, 60, 0, \"ramp.wav\", 1, 0.5, 48"), 0) << log();
  const SampleSlot& s = slot(5);
  ASSERT_EQ(sampleSlotReady(s), 2);
  for (int j = 10; j < 490; ++j) {
    ASSERT_NEAR(s.left[j], 2 * j * kSummedRampStep, 1e-4f) << j;
    ASSERT_NEAR(s.right[j], 0.5f * 2 * j * kSummedRampStep, 1e-4f) << j;
  }
  for (int j = 510; j < 1000; ++j) ASSERT_EQ(s.left[j], 0.0f) << j;
  // Two files add up.
  ASSERT_EQ(samples("SAMPLES 5, 1, 2, 44100, 60, 0, \"ramp.wav\", 1, 1, 60, \"stereo.wav\", 1, 1, 60"), 0)
      << log();
  EXPECT_NEAR(slot(5).left[400], 2 * 400 * kSummedRampStep, 1e-4f);
  EXPECT_NEAR(slot(5).right[400], 0.5f * 400 * kSummedRampStep, 1e-4f);
}

// Without interpolation a stereo file gives both its channels, and a mono
// file's right channel is its left.
TEST_F(SummedSamples, WithoutInterpolationBothChannelsAreRead) {
  buildInterpolationKernel(plugin().quality, 4096, 6, 0, 15.0, 1, 1);
  ASSERT_EQ(plugin().quality.zeroCrossings, 0);
  struct Case {
    const char* file;
    float right;  // over the left
  };
  for (const Case& k : {Case{"stereo.wav", -0.5f}, Case{"ramp.wav", 1.0f}}) {
    SCOPED_TRACE(k.file);
    ASSERT_EQ(samples(std::string("SAMPLES 5, 1, 2, 44100, 60, 0, \"") + k.file + "\", 1, 1, 60"), 0)
        << log();
    const SampleSlot& s = slot(5);
    ASSERT_EQ(s.length, 44200);
    for (int i = 10; i < 1000; ++i) {
      ASSERT_NEAR(s.left[i], i * kSummedRampStep, 1e-6f) << i;
      ASSERT_NEAR(s.right[i], k.right * i * kSummedRampStep, 1e-6f) << i;
    }
  }
}

// A file many read pieces long, re-pitched up and down through the kernel
// into stereo and mono slots: the sums are the ones the directive gave when
// it read the whole file at once, bit for bit.
TEST_F(SummedSamples, LongFilesSumAsWhenReadWhole) {
  std::vector<int64_t> noise;
  uint32_t x = 12345;
  for (int i = 0; i < 2 * 150000; ++i) {
    x = x * 1664525u + 1013904223u;
    noise.push_back(static_cast<int16_t>(x >> 16));
  }
  writeBytes(folder_ / "long.wav",
             wavFile(WavFields(1, 2, 44100, 16, encodeIntegers(noise, 2, Endian::kLittle))));
  struct Case {
    const char* line;
    uint64_t hash;  // FNV-1a of the slot's float bits, left then right
  };
  const Case cases[] = {
      {"SAMPLES 5, 3, 2, 44100, 60, 0, \"long.wav\", 1, 0.5, 55", 1291179982905654158ull},
      {"SAMPLES 5, 4, 1, 32000, 60, 0, \"long.wav\", 0.7, 1, 67.3", 250388499843968677ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(samples(c.line), 0) << log();
    const SampleSlot& s = slot(5);
    uint64_t hash = 14695981039346656037ull;
    for (const float* channel : {s.left, s.right}) {
      if (!channel) continue;
      for (int32_t i = 0; i < s.length; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &channel[i], sizeof bits);
        hash = (hash ^ bits) * 1099511628211ull;
      }
    }
    EXPECT_EQ(hash, c.hash);
  }
}

// Refusals: the exact message, one error, and (before any source) the slot
// left as it was; after the seventh parameter the slot is left empty.
TEST_F(SummedSamples, RefusedLinesAndWhatTheyLeave) {
  struct Case {
    const char* line;
    const char* message;
    bool emptiesSlot;
  };
  const Case cases[] = {
      {"SAMPLES 7, 1, 3, 44100, 60, 0, \"missing.wav\", 1, 1, 60", "SAMPLES. <channels> must be 1 or 2",
       false},
      {"RENDER 7, 1, 3, 44100, 60, 0, 1, 1, 1, 60, 0, 0, 1, 1, 0", "RENDER. <channels> must be 1 or 2",
       false},
      {"SAMPLES 8, 1, 1", "SAMPLES. <slot_number> must be between 0 and 7", false},
      {"SAMPLES -1", "SAMPLES. <slot_number> must be between 0 and 7", false},
      {"SAMPLES 7, 1, 1, 44100, 60, 5, \"ramp.wav\", 1, 1, 60",
       "SAMPLES. <normalization_mode> must be 0, 1, 2, 3 or 4", false},
      {"SAMPLES 7, 0, 1, 44100, 60", "SAMPLES. <length> should be between 0.001 and 1000.0 seconds", false},
      {"SAMPLES 7, 1001, 1, 44100, 60", "SAMPLES. <length> should be between 0.001 and 1000.0 seconds",
       false},
      {"RENDER 7, 1, 1, 100, 60, 0", "RENDER. <samplefreq> should be between 8000 and 384000.0 Hz", false},
      {"SAMPLES 7, 1, 1, 44100, 129, 0", "SAMPLES. <center_note> should be between 0.0 and 128.0", false},
      {"SAMPLES 7, 1, 1, 44100, 60, 0, 5, 1, 1, 60", "SAMPLES. Parameter 7 MUST be a string", false},
      {"SAMPLES 7, \"x\", 1", "SAMPLES. Parameter 2 MUST be numeric constant", false},
      {"RENDER 7, 1, 1, 44100, 60, 0, \"a\"", "RENDER. Parameter 7 MUST be numeric constant", false},
      {"SAMPLES 7, 1, x", "SAMPLES. Parameter 3 MUST be valid numeric constant", false},
      {"SAMPLES 7, 1, 1, 44100, 60, 0, \"ramp.wav\", 1, 1, 200",
       "SAMPLES. <center_note_1> should be between 0.0 and 128.0", true},
      {"SAMPLES 7, 1, 1, 44100, 60, 0, \"missing.wav\", 1, 1, 60", "SAMPLES. File \"missing.wav\" not found",
       true},
      {"SAMPLES 7, 1, 1, 44100, 60, 0, \"\", 1, 1, 60",
       "SAMPLES. Filename MUST be a string of length between 1 and 256 characters", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    fillGuardSlot(7);
    clearLog(plugin().log);
    EXPECT_EQ(either(k.line), 1);
    EXPECT_NE(log().find(errorEntry(k.line, k.message)), std::string::npos) << log();
    if (k.emptiesSlot) {
      EXPECT_EQ(sampleSlotReady(slot(7)), 0);
      EXPECT_EQ(slot(7).left, nullptr);
    } else {
      expectGuardSlotKept(7);
    }
  }
}

// A line that ends before its first source touches no sample data.
TEST_F(SummedSamples, AHeaderAloneLeavesTheSlot) {
  fillGuardSlot(3);
  for (const char* line : {"SAMPLES 3, 1, 1, 44100, 60, 0", "RENDER 3, 1, 2", "SAMPLES 3"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(either(line), 0) << log();
    expectGuardSlotKept(3);
  }
}

// RENDER plays a synthetic and a recorded source under their envelopes.
// Gains at a few frames: straight stages for zero or negative times,
// exponential ones for positive times; a release instant beyond the slot
// never releases, and the sustain level holds.
TEST_F(SummedSamples, RenderPlaysSourcesUnderTheirEnvelopes) {
  ASSERT_EQ(run(sampleDirective, "SAMPLE 1, 0"), 0) << log();                    // a sine partial
  ASSERT_EQ(run(sampleDirective, "SAMPLE 2, \"sine.wav\", 0, 69"), 0) << log();  // 480 Hz, 0.5
  struct Probe {
    int frame;
    double gain;
  };
  struct Case {
    const char* envelope;  // attack, decay, sustain, release instant, release time
    std::vector<Probe> probes;
  };
  const double expAttackHalf = (1.0 - std::exp(-2.5)) * 1.006783654906304;
  const double expReleaseHalf = std::exp(-2.5) * 1.006783655 - 0.006783655;
  const Case cases[] = {
      {"0, 0, 0.5, 10, 0", {{200, 0.5}, {20000, 0.5}}},
      // Instants beyond every frame number never release (1e15 s once
      // released before the first frame).
      {"0, 0, 0.5, 1e15, 0", {{200, 0.5}, {20000, 0.5}}},
      {"0, 0, 0.5, 1e300, 0", {{200, 0.5}, {20000, 0.5}}},
      {"-0.1, 0, 1, 10, 0", {{2400, 0.5}, {9000, 1.0}}},
      {"0.1, 0, 1, 10, 0", {{2400, expAttackHalf}, {9000, 1.0}}},
      {"0, -0.1, 0, 10, 0", {{2448, 0.5}}},
      {"0, 0, 1, 0.25, -0.1", {{12000 + 2400, 0.5}, {12000 + 4900, 0.0}}},
      {"0, 0, 1, 0.25, 0.1", {{12000 + 2400, expReleaseHalf}, {12000 + 6000, 0.0}}},
      {"0, 0, 1, 0.25, 0", {{12000 + 200, 0.0}}},
  };
  struct Source {
    const char* text;
    double amplitude;
    double hz;
  };
  for (const Source& src : {Source{"1, 1, 1, 69", 1.0, 440.0}, Source{"2, 1, 1, 69", 0.5, 480.0}}) {
    for (const Case& k : cases) {
      const std::string line = std::string("RENDER 4, 0.5, 1, 48000, 69, 0, ") + src.text + ", " + k.envelope;
      SCOPED_TRACE(line);
      ASSERT_EQ(render(line), 0) << log();
      const SampleSlot& s = slot(4);
      ASSERT_EQ(sampleSlotReady(s), 1);
      EXPECT_STREQ(s.fileName, "<SUMMED SLOTS>");
      ASSERT_EQ(s.length, 24100 + 4 * plugin().quality.zeroCrossings);
      const int period = static_cast<int>(48000.0 / src.hz) + 1;
      for (const Probe& pr : k.probes) {
        SCOPED_TRACE(pr.frame);
        EXPECT_NEAR(peak(s.left, pr.frame - period / 2, pr.frame + period / 2), src.amplitude * pr.gain,
                    0.02 * src.amplitude + 0.005);
      }
    }
  }
}

// A recorded source's loop plays on under a held note; a stereo destination
// gets the source's channels scaled.
TEST_F(SummedSamples, RenderHonoursTheSourceLoop) {
  // 480 Hz at 48 kHz: 100 frames a period; the loop 1000..3000 holds whole periods.
  ASSERT_EQ(run(sampleDirective, "SAMPLE 2, \"sine.wav\", 0, 69, 0, 0, 0, 4000, 10000000000, 1000, 3000"), 0)
      << log();
  ASSERT_EQ(render("RENDER 4, 0.5, 2, 48000, 69, 0, 2, 1, 0.5, 69, 0, 0, 1, 10, 0"), 0) << log();
  const SampleSlot& s = slot(4);
  ASSERT_EQ(sampleSlotReady(s), 2);
  EXPECT_NEAR(peak(s.left, 20000, 22000), 0.5f, 0.01f);
  EXPECT_NEAR(peak(s.right, 20000, 22000), 0.25f, 0.01f);
}

// Groups that cannot be played are skipped with a counted warning each; the
// destination is built from the others.
TEST_F(SummedSamples, RenderSkipsItselfAndUnusableSources) {
  ASSERT_EQ(run(sampleDirective, "SAMPLE 1, 0"), 0) << log();
  const std::string env = ", 1, 1, 69, 0, 0, 1, 10, 0";
  const std::string line =
      "RENDER 4, 0.1, 1, 48000, 69, 0, 4" + env + ", 99" + env + ", 6" + env + ", 1" + env;
  EXPECT_EQ(render(line), 3);
  const std::string text = log();
  EXPECT_NE(
      text.find("************ WARNING: RENDER. Source sample slot can not be the same that destination. "
                "Skipping\r\n"),
      std::string::npos);
  EXPECT_NE(text.find("************ WARNING: RENDER. Sample slot #99 is invalid. Skipping\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("************ WARNING: RENDER. Sample slot #6 is empty. Skipping\r\n"),
            std::string::npos);
  ASSERT_EQ(sampleSlotReady(slot(4)), 1);
  EXPECT_NEAR(peak(slot(4).left, 1000, 2000), 1.0f, 0.01f);
}

// Hostile numbers in every position: refused or played, never a crash or a
// hang (the sanitizers watch); the sizes stay those the header allows.
TEST_F(SummedSamples, HostileNumbers) {
  ASSERT_EQ(run(sampleDirective, "SAMPLE 1, 0"), 0) << log();
  const char* values[] = {"1e300", "-1e300",     "1e30",        "-1e30", "0",
                          "-1",    "2147483647", "-2147483648", "1e-30"};
  const std::string base[] = {
      "SAMPLES 5, 0.01, 1, 8000, 60, 0, \"ramp.wav\", 1, 1, 60",
      "RENDER 5, 0.01, 1, 8000, 60, 0, 1, 1, 1, 60, 0.001, 0.001, 1, 0.005, 0.001",
      "RENDER 5, 0.01, 2, 8000, 60, 0, 1, 1e30, 1e30, 60, 0.001, 0.001, 1e30, 0.005, 0.001"};
  finishesWithin(300.0, "the hostile summed-sample lines", [&] {
    for (const std::string& b : base) {
      // Replace each number in turn.
      std::vector<size_t> starts;
      for (size_t i = b.find(' ') + 1; i < b.size();) {
        starts.push_back(i);
        const size_t comma = b.find(", ", i);
        if (comma == std::string::npos) break;
        i = comma + 2;
      }
      for (size_t n = 1; n < starts.size(); ++n) {
        const size_t from = starts[n];
        const size_t to = n + 1 < starts.size() ? starts[n + 1] - 2 : b.size();
        if (b[from] == '"') continue;
        for (const char* v : values) {
          const std::string line = b.substr(0, from) + v + b.substr(to);
          SCOPED_TRACE(line);
          either(line);
          if (sampleSlotReady(slot(5)) >= 1) {
            const SampleSlot& s = slot(5);
            EXPECT_LE(s.length, 4 * plugin().quality.zeroCrossings + 1000 * 384000 + 100);
          }
        }
      }
    }
  });
}

}  // namespace
}  // namespace velostrin::test
