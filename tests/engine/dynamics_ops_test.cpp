// The dynamics operations: settled gains on steady input levels, the
// envelope time constants, SNG2's hysteresis between its opening and closing
// times, and hostile values.
#include <cmath>
#include <limits>
#include <vector>

#include "engine/effect_kernel_harness.h"

namespace velostrin::test {
namespace {

constexpr int kSng = 113, kSng2 = 114, kComp = 120, kComp2 = 121, kCompng = 122;

struct SettleCase {
  const char* name;
  int opcode;
  std::vector<float> left;  // arguments after the input
  std::vector<float> right;
  float level;
  float gainLeft;
  float gainRight;
};

TEST(DynamicsOps, SettledGainsOnSteadyLevels) {
  const SettleCase cases[] = {
      {"SNG halfway", kSng, {0.1f, 50}, {0.1f, 50}, 0.15f, 0.5f, 0.5f},
      {"SNG negative level", kSng, {0.1f, 50}, {0.1f, 50}, -0.15f, 0.5f, 0.5f},
      {"SNG below threshold", kSng, {0.1f, 50}, {0.1f, 50}, 0.05f, 0.0f, 0.0f},
      {"SNG full", kSng, {0.1f, 50}, {0.1f, 50}, 0.5f, 1.0f, 1.0f},
      {"SNG own threshold per channel", kSng, {0.1f, 50}, {0.2f, 50}, 0.15f, 0.5f, 0.0f},
      {"SNG2 full", kSng2, {0.1f, 0.01f, 0.01f}, {0.1f, 0.01f, 0.01f}, 0.5f, 1.0f, 1.0f},
      {"COMP above threshold",
       kComp,
       {0.5f, 4, 0.001f, 0.01f},
       {0.5f, 4, 0.001f, 0.01f},
       1.0f,
       0.625f,
       0.625f},
      {"COMP below threshold", kComp, {0.5f, 4, 0.001f, 0.01f}, {0.5f, 4, 0.001f, 0.01f}, 0.3f, 1.0f, 1.0f},
      {"COMP ratio 0 compresses nothing",
       kComp,
       {0.5f, 0, 0.001f, 0.01f},
       {0.5f, -2, 0.001f, 0.01f},
       1.0f,
       1.0f,
       1.0f},
      {"COMP2 expander closed",
       kComp2,
       {0.1f, 2, 0.5f, 4, 0.001f, 0.01f},
       {0.1f, 2, 0.5f, 4, 0.001f, 0.01f},
       0.05f,
       0.0f,
       0.0f},
      {"COMP2 between thresholds",
       kComp2,
       {0.1f, 2, 0.5f, 4, 0.001f, 0.01f},
       {0.1f, 2, 0.5f, 4, 0.001f, 0.01f},
       0.3f,
       1.0f,
       1.0f},
      {"COMP2 compressing",
       kComp2,
       {0.1f, 2, 0.5f, 4, 0.001f, 0.01f},
       {0.1f, 2, 0.5f, 4, 0.001f, 0.01f},
       1.0f,
       0.625f,
       0.625f},
      {"COMP2 expanding",
       kComp2,
       {0.1f, 2, 0.5f, 4, 0.001f, 0.01f},
       {0.1f, 2, 0.5f, 4, 0.001f, 0.01f},
       0.08f,
       0.75f,
       0.75f},
      {"COMPNG lifts", kCompng, {0.1f, 0.5f, 0.001f, 0.01f}, {0.1f, 0.5f, 0.001f, 0.01f}, 0.05f, 1.5f, 1.5f},
      {"COMPNG capped",
       kCompng,
       {0.1f, 0.5f, 0.001f, 0.01f},
       {0.1f, 0.5f, 0.001f, 0.01f},
       1e-6f,
       1000.0f,
       1000.0f},
      {"COMPNG below 1e-15",
       kCompng,
       {0.1f, 0.5f, 0.001f, 0.01f},
       {0.1f, 0.5f, 0.001f, 0.01f},
       1e-16f,
       0.0f,
       0.0f},
      {"COMPNG above threshold",
       kCompng,
       {0.1f, 0.5f, 0.001f, 0.01f},
       {0.1f, 0.5f, 0.001f, 0.01f},
       0.3f,
       1.0f,
       1.0f},
  };
  for (const SettleCase& k : cases) {
    SCOPED_TRACE(k.name);
    EffectKernel e(k.opcode);
    std::vector<float> l = {k.level};
    std::vector<float> r = {k.level};
    l.insert(l.end(), k.left.begin(), k.left.end());
    r.insert(r.end(), k.right.begin(), k.right.end());
    std::array<float, 2> out{};
    for (int n = 0; n < 24000; ++n) out = e.step(l, r);
    EXPECT_NEAR(out[0] / k.level, k.gainLeft, 1e-3f * (k.gainLeft > 1 ? k.gainLeft : 1));
    EXPECT_NEAR(out[1] / k.level, k.gainRight, 1e-3f * (k.gainRight > 1 ? k.gainRight : 1));
  }
}

TEST(DynamicsOps, SngHoldsTheEnvelopeAtTwiceTheThreshold) {
  EffectKernel e(kSng);
  for (int n = 0; n < 4800; ++n) e.step({0.5f, 0.1f, 50});
  EXPECT_FLOAT_EQ(e.op().scratch[0], 0.2f);
}

// The envelope after n samples of a step from 0 to 1 with coefficient c is
// 1 - (1 - c)^n; the coefficient of a time t is 1 - e^(-2 pi / (sr t)) and of
// a frequency f is 1 - e^(-2 pi f / sr).
TEST(DynamicsOps, EnvelopeTimeConstants) {
  const struct {
    const char* name;
    int opcode;
    std::vector<float> args;  // after the input
    double coefficient;
  } cases[] = {
      {"COMP attack 10 ms", kComp, {100, 2, 0.01f, 1}, 1 - std::exp(-2 * kHarnessPi / (48000 * 0.01))},
      // A time of 0 follows the level at once (it once counted as one sample).
      {"COMP attack 0 follows at once", kComp, {100, 2, 0, 1}, 1.0},
      {"COMP2 attack 0 follows at once", kComp2, {0, 1, 100, 2, 0, 1}, 1.0},
      {"COMPNG attack 0 follows at once", kCompng, {0, 1, 0, 1}, 1.0},
      {"SNG2 opening 0 follows at once", kSng2, {100, 0, 1}, 1.0},
      {"COMP attack negative counts as one sample", kComp, {100, 2, -3, 1}, 1 - std::exp(-2 * kHarnessPi)},
      {"COMP attack NaN counts as one sample",
       kComp,
       {100, 2, std::nanf(""), 1},
       1 - std::exp(-2 * kHarnessPi)},
      {"COMP2 attack 5 ms",
       kComp2,
       {0, 1, 100, 2, 0.005f, 1},
       1 - std::exp(-2 * kHarnessPi / (48000 * 0.005))},
      {"COMPNG attack 2 ms", kCompng, {0, 1, 0.002f, 1}, 1 - std::exp(-2 * kHarnessPi / (48000 * 0.002))},
      {"SNG 30 Hz", kSng, {100, 30}, 1 - std::exp(-2 * kHarnessPi * 30 / 48000)},
      {"SNG2 opening 20 ms", kSng2, {100, 0.02f, 1}, 1 - std::exp(-2 * kHarnessPi / (48000 * 0.02))},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EffectKernel e(k.opcode);
    std::vector<float> args = {1.0f};
    args.insert(args.end(), k.args.begin(), k.args.end());
    for (int n = 1; n <= 200; ++n) {
      e.step(args);
      const double want = 1.0 - std::pow(1.0 - k.coefficient, n);
      ASSERT_NEAR(e.op().scratch[0], want, 2e-5) << "sample " << n;
    }
  }
  // Release: from a settled 1 the envelope falls with the release time.
  EffectKernel e(kComp);
  for (int n = 0; n < 100; ++n) e.step({1.0f, 100, 2, 0, 0.01f});
  const double c = 1 - std::exp(-2 * kHarnessPi / (48000 * 0.01));
  const double start = e.op().scratch[0];
  for (int n = 1; n <= 200; ++n) {
    e.step({0.0f, 100, 2, 0, 0.01f});
    ASSERT_NEAR(e.op().scratch[0], start * std::pow(1 - c, n), 2e-5) << n;
  }
}

// One impulse through COMP with both times 0: the envelope is the level
// itself, so the impulse leaves at the settled gain of T + (1 - T) / R.
TEST(DynamicsOps, ACompressorWithTimesOfZeroActsAtOnce) {
  EffectKernel e(kComp);
  const std::array<float, 2> out = e.step({1.0f, 0.5f, 4, 0, 0});
  EXPECT_EQ(out[0], 0.625f);
  EXPECT_EQ(out[1], 0.625f);
  EXPECT_EQ(e.step({0.0f, 0.5f, 4, 0, 0})[0], 0.0f);
  EXPECT_EQ(e.op().scratch[0], 0.0f);  // and falls back at once
}

TEST(DynamicsOps, Sng2SwitchesBetweenOpeningAndClosingTimes) {
  const float open = 0.05f;
  const float close = 0.001f;
  const double cOpen = 1 - std::exp(-2 * kHarnessPi / (48000 * open));
  const double cClose = 1 - std::exp(-2 * kHarnessPi / (48000 * close));
  EffectKernel e(kSng2);
  const float& envelope = e.op().scratch[0];
  const float& flag = e.op().scratch[2];
  // Opening: the opening time until the gain first reaches 1.
  e.step({0.5f, 0.1f, open, close});
  EXPECT_NEAR(envelope, 0.5 * cOpen, 1e-6);
  EXPECT_EQ(flag, 0.0f);
  int n = 1;
  while (flag == 0.0f && n < 48000) {
    e.step({0.5f, 0.1f, open, close});
    ++n;
  }
  ASSERT_EQ(flag, 1.0f);
  EXPECT_FLOAT_EQ(envelope, 0.2f);
  // Within -T..T with the gain above 0: the closing time.
  const double before = envelope;
  e.step({0.05f, 0.1f, open, close});
  EXPECT_NEAR(envelope, before + (0.05 - before) * cClose, 1e-6);
  EXPECT_EQ(flag, 1.0f);
  // A sample beyond T switches back to the opening time.
  e.step({-0.3f, 0.1f, open, close});
  EXPECT_EQ(flag, 0.0f);
  const double reopened = envelope;
  e.step({0.05f, 0.1f, open, close});
  EXPECT_NEAR(envelope, reopened + (0.05 - reopened) * cOpen, 1e-6);
  // Once open again, a gain that falls to 0 closes the flag too.
  for (int i = 0; i < 48000 && flag == 0.0f; ++i) e.step({0.5f, 0.1f, open, close});
  ASSERT_EQ(flag, 1.0f);
  for (int i = 0; i < 48000 && flag != 0.0f; ++i) e.step({0.0f, 0.1f, open, close});
  EXPECT_EQ(flag, 0.0f);
  EXPECT_LE(envelope, 0.1f);
}

TEST(DynamicsOps, HostileArgumentValues) {
  const float hostile[] = {std::nanf(""),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           0.0f,
                           -1.0f,
                           1e30f,
                           -1e30f,
                           2147483647.0f,
                           1e-30f};
  for (int opcode : {kSng, kSng2, kComp, kComp2, kCompng}) {
    for (float v : hostile) {
      for (int position = 0; position < 7; ++position) {
        EffectKernel e(opcode);
        std::vector<float> args = {0.5f, 0.1f, 2.0f, 0.5f, 4.0f, 0.01f, 0.01f};
        args[static_cast<size_t>(position)] = v;
        for (int n = 0; n < 200; ++n) {
          const std::array<float, 2> out = e.step(args);
          // A finite input with finite settings gives a finite output.
          if (position > 0 && std::isfinite(v) && std::fabs(v) < 1e29f) {
            ASSERT_TRUE(std::isfinite(out[0])) << opcode << " " << v << " at " << position;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace velostrin::test
