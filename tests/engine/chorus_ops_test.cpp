// The chorus family and the phaser driven sample by sample: the wet path's
// delay read off a ramp (linear interpolation returns a ramp's value exactly),
// its modulation period and the right channel's quarter-period lead, the
// phaser's all-pass response and notches, the LFO tables, hostile values.
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "engine/effect_kernel_harness.h"
#include "engine/ops_chorus.h"

namespace velostrin::test {
namespace {

constexpr int kChorus = 99, kFlanger = 100, kChofla = 101, kChofla2 = 102, kChofla3 = 103, kPhaser = 105;

TEST(ChorusOps, NoDelayAndNoDepthGiveTheInputForAnyMix) {
  for (float mix : {0.0f, 0.3f, 1.0f, -2.0f}) {
    EffectKernel e(kChorus);
    for (int n = 0; n < 500; ++n) {
      const float x = std::sin(0.05f * static_cast<float>(n));
      const std::array<float, 2> out = e.step({3, x, 0, 0, 5, mix});
      ASSERT_NEAR(out[0], x, 1e-6f) << mix;
      ASSERT_NEAR(out[1], x, 1e-6f) << mix;
    }
  }
}

TEST(ChorusOps, OneTapWithoutDepthIsAPlainDelayOnALineAPreviousUserLeftFull) {
  EffectKernel e(kChorus);
  for (int64_t i = 0; i < 32768; ++i) e.op().stateBuffer[i] = 9.0f;  // old data reads as zero
  for (int n = 0; n < 4000; ++n) {
    const float x = n == 10 ? 1.0f : 0.0f;
    const std::array<float, 2> out = e.step({1, x, 0.0625f, 0, 5, 1});  // 3000 samples
    const float want = n == 3010 ? 1.0f : 0.0f;
    ASSERT_EQ(out[0], want) << n;
    ASSERT_EQ(out[1], want) << n;
  }
}

// The delay of the wet path at each sample, read off a ramp input.
std::vector<std::array<double, 2>> sweptDelays(int opcode, const std::vector<float>& settings, int samples) {
  EffectKernel e(opcode);
  std::vector<std::array<double, 2>> delays;
  for (int n = 0; n < samples; ++n) {
    std::vector<float> args = settings;
    const size_t inputAt = opcode == kFlanger ? 0 : 1;
    args[inputAt] = static_cast<float>(n);
    const std::array<float, 2> out = e.step(args);
    delays.push_back({n - static_cast<double>(out[0]), n - static_cast<double>(out[1])});
  }
  return delays;
}

TEST(ChorusOps, TheWetDelaySweepsBetweenBaseAndBasePlusDepthAtTheRate) {
  // Base 48 samples, depth 48 samples, 100 Hz: a period of 480 samples.
  const struct {
    const char* name;
    int opcode;
    std::vector<float> settings;
  } cases[] = {
      {"FLANGER triangle", kFlanger, {0, 0.001f, 0.001f, 100, 0, 1}},
      {"CHORUS sine", kChorus, {1, 0, 0.001f, 0.001f, 100, 1}},
      {"CHOFLA sine", kChofla, {1, 0, 0.001f, 0.001f, 100, 0, 1, 0}},
      {"CHOFLA2 shaped sine", kChofla2, {1, 0, 0.001f, 0.001f, 100, 0, 1, 0, 1}},
      {"CHOFLA3 shaped triangle", kChofla3, {1, 0, 0.001f, 0.001f, 100, 100, 0, 1, 4, 1}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto d = sweptDelays(k.opcode, k.settings, 2000);
    double low = 1e9, high = -1e9;
    for (int n = 200; n < 2000; ++n) {
      low = std::fmin(low, d[static_cast<size_t>(n)][0]);
      high = std::fmax(high, d[static_cast<size_t>(n)][0]);
      if (n + 480 < 2000) {
        ASSERT_NEAR(d[static_cast<size_t>(n)][0], d[static_cast<size_t>(n + 480)][0], 0.02) << n;
      }
    }
    EXPECT_NEAR(low, 48.0, 0.05);
    EXPECT_NEAR(high, 96.0, 0.05);
  }
}

TEST(ChorusOps, ChorusRightChannelIsAQuarterPeriodAheadAndFlangerChannelsMatch) {
  const auto chorus = sweptDelays(kChorus, {1, 0, 0.001f, 0.001f, 100, 1}, 2000);
  for (int n = 200; n < 1500; ++n)
    ASSERT_NEAR(chorus[static_cast<size_t>(n)][1], chorus[static_cast<size_t>(n + 120)][0], 0.02) << n;
  const auto flanger = sweptDelays(kFlanger, {0, 0.001f, 0.001f, 100, 0, 1}, 1000);
  for (const auto& d : flanger) ASSERT_EQ(d[0], d[1]);
}

TEST(ChorusOps, ChoflaThreeRunsTheRightLfoAtTheLeftValueOfTheRightRate) {
  EffectKernel a(kChofla3);
  EffectKernel b(kChofla3);
  for (int n = 0; n < 1500; ++n) {
    const float x = static_cast<float>(n);
    const std::array<float, 2> l =
        a.step({1, x, 0.001f, 0.001f, 100, 50, 0, 1, 4, 1}, {1, x, 0.001f, 0.001f, 7, 3, 0, 1, 4, 1});
    const std::array<float, 2> r = b.step({1, x, 0.001f, 0.001f, 100, 50, 0, 1, 4, 1});
    ASSERT_EQ(l[1], r[1]) << n;
  }
}

TEST(ChorusOps, LfoTables) {
  const float pi = 3.14159265f;
  EXPECT_EQ(fixedLfoWave(13, 1.0f), 0.0f);
  EXPECT_EQ(fixedLfoWave(-1, 1.0f), 0.0f);
  EXPECT_NEAR(fixedLfoWave(3, pi / 2), 1.0f, 1e-6f);
  EXPECT_NEAR(fixedLfoWave(3, -pi / 2), -1.0f, 1e-6f);
  EXPECT_NEAR(fixedLfoWave(3, 3 * pi / 4), 0.5f, 1e-6f);
  EXPECT_EQ(fixedLfoWave(1, 0.0f), 1.0f);
  EXPECT_NEAR(fixedLfoWave(9, 0.5f * pi), 0.5f - std::pow(0.5f, 9.0f), 1e-7f);
  for (int i = 0; i < 100; ++i) {
    const float r = fixedLfoWave(4, 0.0f);
    ASSERT_TRUE(r >= -1.0f && r < 1.0f);
    const float u = fixedLfoWave(99, 0.0f);
    ASSERT_TRUE(u >= 0.0f && u < 1.0f);
  }
  // Shaped pulse of width 0.25: +1 for a quarter of the period.
  int high = 0;
  for (int i = 0; i < 4000; ++i)
    high += shapedLfoWave(1, -pi + 2 * pi * (i + 0.5f) / 4000, 0.25f) > 0 ? 1 : 0;
  EXPECT_EQ(high, 1000);
  EXPECT_NEAR(shapedLfoWave(2, -pi + 2 * pi * 0.3f, 0.3f), 1.0f, 1e-5f);  // the ramp's peak at u = s
  EXPECT_NEAR(shapedLfoWave(2, 0.5f, 0.0f), -0.5f / pi, 1e-6f);
  EXPECT_NEAR(shapedLfoWave(4, pi / 2, 3.0f), 1.0f, 1e-6f);
  EXPECT_NEAR(shapedLfoWave(4, -pi / 4, 2.0f), -0.25f, 1e-6f);
}

// |1 + H^n| with H the first-order all-pass (c + z^-1) / (1 + c z^-1).
double phaserMagnitude(double f, double corner, int sections) {
  const double t = std::tan(corner * kHarnessPi / kHarnessRate);
  const double c = (t - 1) / (t + 1);
  const std::complex<double> z1 = std::polar(1.0, -2 * kHarnessPi * f / kHarnessRate);
  const std::complex<double> h = (c + z1) / (1.0 + c * z1);
  return std::abs(1.0 + std::pow(h, sections));
}

TEST(ChorusOps, PhaserWithoutDepthIsAFixedAllPassChainWithNotches) {
  const int sections = 4;
  // The response's notches of the chain at 1000 Hz: found on a fine grid.
  double notch = 0;
  double smallest = 1e9;
  for (double f = 100; f < 20000; f += 1) {
    const double m = phaserMagnitude(f, 1000, sections);
    if (m < smallest) {
      smallest = m;
      notch = f;
    }
  }
  ASSERT_LT(smallest, 0.01);
  for (double f : {150.0, 500.0, 1000.0, 2500.0, 7000.0, notch}) {
    EffectKernel e(kPhaser);
    const double w = 2 * kHarnessPi * f / kHarnessRate;
    double re = 0, im = 0;
    for (int n = 0; n < 24000; ++n) {
      const float x = static_cast<float>(std::sin(w * n));
      const float y = e.step({static_cast<float>(sections), x, 3, 0, 1000, 0, 0, 1, 0})[0];
      if (n >= 12000) {
        re += y * std::sin(w * n);
        im += y * std::cos(w * n);
      }
    }
    const double measured = 2 * std::hypot(re, im) / 12000;
    EXPECT_NEAR(measured, phaserMagnitude(f, 1000, sections), 0.01) << f;
  }
}

TEST(ChorusOps, PhaserSectionCountsAndCornerClamps) {
  const struct {
    float sections;
    int used;
  } counts[] = {{3, 2}, {40, 32}, {7.9f, 6}, {-5, 2}, {std::nanf(""), 2}, {1e30f, 32}};
  for (const auto& k : counts) {
    EffectKernel e(kPhaser);
    e.step({k.sections, 0, 1, 0, 1000, 1, 0, 1, 0});
    EXPECT_EQ(e.op().positions[0], k.used) << k.sections;
  }
  // A centre of 5 Hz is used as 20 Hz; 30 kHz at 48 kHz as 18 kHz, and at
  // 22.05 kHz as 0.45 of the rate (below Nyquist: the chain stays stable).
  const struct {
    float rate;
    float centre;
    float used;
  } corners[] = {{48000, 5, 20}, {48000, 30000, 18000}, {22050, 18000, 0.45f * 22050}};
  for (const auto& k : corners) {
    EffectKernel a(kPhaser);
    EffectKernel b(kPhaser);
    for (EffectKernel* e : {&a, &b}) {
      e->context().sampleRate = k.rate;
      e->context().twoPiOverSampleRate = 6.2831855f / k.rate;
      e->context().piOverSampleRate = 3.14159274f / k.rate;
    }
    for (int n = 0; n < 2000; ++n) {
      const float x = n == 0 ? 1.0f : 0.0f;
      const float ya = a.step({4, x, 0, 0, k.centre, 0, 0.5f, 1, 0})[0];
      const float yb = b.step({4, x, 0, 0, k.used, 0, 0.5f, 1, 0})[0];
      ASSERT_EQ(ya, yb) << k.centre << " at " << n;
      ASSERT_LT(std::fabs(ya), 10.0f);
    }
  }
}

// Every member with hostile values in every argument position (an infinite
// rate, an offset of 1e12, NaN...): bounded work per sample, no bad reads.
TEST(ChorusOps, HostileArgumentValues) {
  const float hostile[] = {std::nanf(""),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           0.0f,
                           -1.0f,
                           1e12f,
                           1e30f,
                           -1e30f,
                           2147483647.0f};
  for (int opcode : {kChorus, kFlanger, kChofla, kChofla2, kChofla3, kPhaser}) {
    for (float v : hostile) {
      for (int position = 0; position < 10; ++position) {
        EffectKernel e(opcode);
        std::vector<float> args = {2, 0.5f, 0.01f, 0.005f, 2, 0.3f, 0.5f, 1, 0.5f, 0.5f};
        args[static_cast<size_t>(position)] = v;
        for (int n = 0; n < 64; ++n) e.step(args);
      }
    }
  }
}

}  // namespace
}  // namespace velostrin::test
