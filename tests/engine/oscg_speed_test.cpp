// The sample player's shortcuts give what the long way gives, bit for bit:
// the kernel's phase rows hold, at every fraction a player takes them for,
// the weights the tap-by-tap lookup finds; the two channels' state-variable
// filters in one pass follow two single-channel filters through changes of
// mode, cutoff and resonance in the middle of a run, hostile values included;
// a stereo slot read with one channel's bookkeeping and its readings taken a
// sample ahead renders, in its left channel, what the mono player renders
// from the same data, while the pitch and the cutoff move at every sample and
// then turn hostile.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "engine/filters.h"
#include "engine/hang_guard.h"
#include "engine/interpolation_kernel.h"
#include "engine/render_fixture.h"
#include "samples/audio_fixtures.h"

namespace velostrin::test {
namespace {

// A kernel built off to the side, freed with the test.
struct OscgSpeedKernel {
  InterpolationKernel k{};
  OscgSpeedKernel(int32_t size, int32_t zeroCrossings) {
    prepareInterpolationKernel(k, size, 6, zeroCrossings, 15.0, 1, 1);
  }
  ~OscgSpeedKernel() { freeSincTable(k.sincTable); }
  OscgSpeedKernel(const OscgSpeedKernel&) = delete;
  OscgSpeedKernel& operator=(const OscgSpeedKernel&) = delete;
};

bool oscgSpeedSameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(OscgSpeedPhaseRows, KernelsGetRowsOnlyForPowerOfTwoScalesWithinTheSizeLimit) {
  struct Case {
    int32_t size;
    int32_t zeroCrossings;
    bool rows;
  };
  const Case cases[] = {
      {4096, 7, true},  {256, 1, true},   {4096, 3, true},    {8192, 15, true},
      {4096, 5, false}, {4096, 0, false}, {65536, 31, false}, {65536, 7, false},
      {1000, 7, false}, {512, 3, true},   {4096, 63, false},  {8192, 31, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << ", " << c.zeroCrossings);
    OscgSpeedKernel kernel(c.size, c.zeroCrossings);
    EXPECT_EQ(kernel.k.phaseRows != nullptr, c.rows);
    if (!kernel.k.phaseRows) continue;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(kernel.k.phaseRows) % 64, 0u);
    EXPECT_EQ(static_cast<float>(kernel.k.phaseRowCount), kernel.k.kernelScale);
    EXPECT_GE(kernel.k.phaseRowStride, 2 * c.zeroCrossings + 1);
    EXPECT_EQ(kernel.k.phaseRowStride % 4, 0);
  }
}

// For fractions at the very edges of each row's range and inside it, the
// row equals the lookup the players make tap by tap:
// sincTable[(int)(|(float)j - f| * kernelScale)].
TEST(OscgSpeedPhaseRows, RowsHoldTheTableEntriesOfEveryFractionTheyServe) {
  struct Case {
    int32_t size;
    int32_t zeroCrossings;
  };
  const Case cases[] = {{4096, 7}, {256, 1}, {4096, 3}, {8192, 15}, {512, 3}, {8192, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << ", " << c.zeroCrossings);
    OscgSpeedKernel kernel(c.size, c.zeroCrossings);
    const InterpolationKernel& k = kernel.k;
    ASSERT_NE(k.phaseRows, nullptr);
    const int K = c.zeroCrossings;
    int checked = 0;
    for (int32_t b = 0; b < k.phaseRowCount; ++b) {
      const float* row = k.phaseRows + static_cast<size_t>(b) * static_cast<size_t>(k.phaseRowStride);
      for (int t = 2 * K + 1; t < k.phaseRowStride; ++t) ASSERT_EQ(row[t], 0.0f);
      // The fractions: the first and last float the row serves, the floats
      // just outside them, and a few in between.
      std::vector<float> fractions;
      const float low = (static_cast<float>(b) + k.phaseRowMargin) / k.kernelScale;
      const float high = (static_cast<float>(b) + k.phaseRowLimit) / k.kernelScale;
      for (float f : {low, high, (static_cast<float>(b) + 0.5f) / k.kernelScale}) {
        fractions.push_back(f);
        fractions.push_back(std::nextafter(f, 0.0f));
        fractions.push_back(std::nextafter(f, 1.0f));
      }
      for (float f : fractions) {
        const float x = f * k.kernelScale;
        if (!(x >= 0.0f && x < static_cast<float>(k.phaseRowCount))) continue;
        const int bin = static_cast<int>(x);
        const float r = x - static_cast<float>(bin);
        if (bin != b || !(r >= k.phaseRowMargin && r <= k.phaseRowLimit)) continue;  // another row's, or none
        for (int t = 0; t <= 2 * K; ++t) {
          const int index = static_cast<int>(std::fabs(static_cast<float>(t - K) - f) * k.kernelScale);
          ASSERT_TRUE(oscgSpeedSameBits(row[t], k.sincTable[index]))
              << "row " << b << " tap " << t << " fraction " << f;
        }
        ++checked;
      }
    }
    EXPECT_GE(checked, 3 * k.phaseRowCount);
  }
}

// One segment of a filter run: the settings held for `samples` samples.
struct OscgSpeedFilterSegment {
  int8_t mode;
  float cutoff[2];
  float resonance[2];
  int samples;
};

TEST(OscgSpeedFilterPair, FollowsTwoSingleChannelFiltersThroughChangingSettings) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<OscgSpeedFilterSegment> segments = {
      {0, {3000.0f, 3000.0f}, {0.3f, 0.3f}, 40},     // the benchmark's low-pass
      {0, {3000.0f, 1200.0f}, {0.3f, 0.3f}, 20},     // the right cutoff moves
      {0, {1200.0f, 1200.0f}, {0.3f, 0.8f}, 20},     // the right resonance moves
      {5, {500.0f, 9000.0f}, {0.1f, 0.9f}, 30},      // two stages, high-pass
      {10, {20000.0f, 30000.0f}, {0.0f, 1.0f}, 30},  // three stages, band-pass, above 0.45 sr
      {15, {100.0f, 100.0f}, {-0.5f, 0.5f}, 30},     // four stages, notch
      {19, {700.0f, 6000.0f}, {0.2f, 0.6f}, 30},     // low minus high
      {7, {0.0f, -100.0f}, {0.3f, 0.3f}, 20},        // no cutoff, a negative one
      {2, {nan, 1000.0f}, {0.3f, nan}, 10},          // NaN
      {2, {inf, -inf}, {inf, -inf}, 10},             // infinities
      {3, {1e30f, -1e30f}, {1e30f, -1e30f}, 10},     // huge
      {-1, {800.0f, 900.0f}, {0.0f, 0.0f}, 20},      // one-pole low-pass
      {-2, {800.0f, 900.0f}, {0.0f, 0.0f}, 20},      // one-pole high-pass
      {20, {800.0f, 900.0f}, {0.0f, 0.0f}, 10},      // passes the input
      {-128, {800.0f, 900.0f}, {0.0f, 0.0f}, 10},
      {1, {2500.0f, 2500.0f}, {0.4f, 0.4f}, 40},  // back to plain values
  };
  for (float rate : {48000.0f, 44100.0f}) {
    SCOPED_TRACE(rate);
    const FilterRates rates = filterRatesFor(rate);
    float pairLeft[kSvfMemorySize] = {};
    float pairRight[kSvfMemorySize] = {};
    float pairCache[4] = {};
    float left[kSvfMemorySize] = {};
    float right[kSvfMemorySize] = {};
    SvfCutoffCache caches[2] = {};
    int n = 0;
    for (const OscgSpeedFilterSegment& s : segments) {
      SCOPED_TRACE(testing::Message()
                   << "mode " << int{s.mode} << ", cutoffs " << s.cutoff[0] << " " << s.cutoff[1]);
      for (int i = 0; i < s.samples; ++i, ++n) {
        const float input[2] = {0.6f * std::sin(0.05f * static_cast<float>(n)), (n % 17 < 8 ? 0.4f : -0.4f)};
        float out[2];
        stateVariableFilterPair(rates, s.mode, input, s.cutoff, s.resonance, pairLeft, pairRight, pairCache,
                                out);
        const float expectedLeft =
            stateVariableFilter(rates, s.mode, input[0], s.cutoff[0], s.resonance[0], left, &caches[0]);
        const float expectedRight =
            stateVariableFilter(rates, s.mode, input[1], s.cutoff[1], s.resonance[1], right, &caches[1]);
        ASSERT_TRUE(oscgSpeedSameBits(out[0], expectedLeft))
            << "sample " << n << ": " << out[0] << " " << expectedLeft;
        ASSERT_TRUE(oscgSpeedSameBits(out[1], expectedRight))
            << "sample " << n << ": " << out[1] << " " << expectedRight;
        for (int m = 0; m < kSvfMemorySize; ++m) {
          ASSERT_TRUE(oscgSpeedSameBits(pairLeft[m], left[m])) << "sample " << n << " memory " << m;
          ASSERT_TRUE(oscgSpeedSameBits(pairRight[m], right[m])) << "sample " << n << " memory " << m;
        }
        ASSERT_TRUE(oscgSpeedSameBits(pairCache[0], caches[0].ratio));
        ASSERT_TRUE(oscgSpeedSameBits(pairCache[1], caches[0].sine));
        ASSERT_TRUE(oscgSpeedSameBits(pairCache[2], caches[1].ratio));
        ASSERT_TRUE(oscgSpeedSameBits(pairCache[3], caches[1].sine));
      }
      // A run of NaN leaves NaN in the memories, as it does in the single
      // filters; start the next segment from silence in both.
      if (!std::isfinite(pairLeft[0]) || !std::isfinite(pairRight[0]) || !std::isfinite(pairLeft[1]) ||
          !std::isfinite(pairRight[1])) {
        for (float* m : {pairLeft, pairRight, left, right}) std::memset(m, 0, sizeof(float) * kSvfMemorySize);
      }
    }
  }
}

class OscgSpeedRender : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    make();
    // A looped stereo file whose channels differ.
    std::vector<int64_t> frames;
    for (int i = 0; i < 4800; ++i) {
      const double t = static_cast<double>(i) / 48000.0;
      frames.push_back(std::lround(12000.0 * std::sin(2.0 * 3.14159265358979 * 480.0 * t)));
      frames.push_back(std::lround(9000.0 * std::sin(2.0 * 3.14159265358979 * 300.0 * t)));
    }
    const std::filesystem::path folder = instrumentFolder();
    writeBytes(folder / "speed.wav",
               wavFile(WavFields(1, 2, 48000, 16, encodeIntegers(frames, 2, Endian::kLittle))));
  }

  // The left channel of `source` ("S" or "M") over held and released blocks.
  std::vector<float> renderLeft(const std::string& source, const std::string& hostile) {
    const std::string text =
        "SAMPLE 0, \"speed.wav\", 0, 60, 0, 0, 0, 0, 3600, 1000, 3000\r\nLAYER\r\n"
        "z = 0\r\nhn = z / z\r\nhpi = 1 / z\r\nhmi = -1 / z\r\n"
        "HOLD t = 0\r\nt = t + 1\r\nfr = 1 + 0.3 * SIN(t * 0.013)\r\nfc = 2000 + 1500 * SIN(t * 0.007)\r\n"
        "res = 0.3 + 0.2 * SIN(t * 0.003)\r\n"
        "IF t < 700 GOTO P\r\nfr = " +
        hostile + "\r\nIF t < 900 GOTO P\r\nfr = 1.5\r\nfc = " + hostile +
        "\r\nIF t < 1100 GOTO P\r\nfc = 900\r\nres = " + hostile +
        "\r\nIF t < 1300 GOTO P\r\nres = 0.5\r\n"
        "LABEL P\r\nOUT = OSCG(\"" +
        source + "0k000SF\", 0, fr, 0.01, 0.05, 0.7, 0.02, 1, fc, res, 0.8)\r\n";
    load(text, 128);
    const int v = play(57);
    EXPECT_GE(v, 0);
    std::vector<float> out = renderChannel(12, 0, 128);
    if (v >= 0) voice(v).releaseTime = plugin().samplepos.load() + 50;
    const std::vector<float> released = renderChannel(6, 0, 128);
    out.insert(out.end(), released.begin(), released.end());
    return out;
  }
};

TEST_F(OscgSpeedRender, StereoLeftChannelMatchesTheMonoPlayerWhilePitchAndCutoffMove) {
  for (const char* hostile : {"1.2", "hn", "hpi", "hmi", "0", "-1", "1e30", "-1e30"}) {
    SCOPED_TRACE(hostile);
    HangGuard guard(std::string("OSCG speed ") + hostile, std::chrono::seconds(120));
    const std::vector<float> stereo = renderLeft("S", hostile);
    const std::vector<float> mono = renderLeft("M", hostile);
    ASSERT_EQ(stereo.size(), mono.size());
    double energy = 0.0;
    for (size_t i = 0; i < stereo.size(); ++i) {
      ASSERT_TRUE(oscgSpeedSameBits(stereo[i], mono[i]))
          << "sample " << i << ": " << stereo[i] << " " << mono[i];
      if (i < 700) energy += std::fabs(static_cast<double>(stereo[i]));
    }
    EXPECT_GT(energy, 0.0);
  }
}

}  // namespace
}  // namespace velostrin::test
