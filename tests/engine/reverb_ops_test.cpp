// The reverbs driven sample by sample: the prime table and the delays it
// gives, single combs and all-pass stages exact to the sample, tails that
// decay faster with less feedback, no NaN without combs, rings that a
// previous user left full or that join late, hostile values.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/effect_kernel_harness.h"
#include "engine/ops_reverb.h"

namespace velostrin::test {
namespace {

constexpr int kReverb = 107, kReverb1 = 108, kReverb2 = 109, kReverb3 = 112, kReverb0 = 119, kReverb4 = 131;

TEST(ReverbOps, PrimeTableAndTheDelaysItGives) {
  EXPECT_EQ(reverbPrime(0), 2);
  EXPECT_EQ(reverbPrime(1), 3);
  EXPECT_EQ(reverbPrime(kReverbPrimeCount - 1), 8191);
  const struct {
    float index;
    int prime;
  } cases[] = {{40, 179},
               {42, 191},
               {44, 197},
               {46, 211},
               {41, 181},
               {43, 193},
               {45, 199},
               {47, 223},
               {120, 661},
               {122, 677},
               {124, 691},
               {126, 709},
               {128, 727},
               {130, 739},
               {132, 751},
               {134, 761},
               {121, 673},
               {135, 769},
               {40.5f, 179},
               {-3, 2},
               {1e9f, 8191},
               {std::nanf(""), 2},
               {-std::numeric_limits<float>::infinity(), 2},
               {std::numeric_limits<float>::infinity(), 8191}};
  for (const auto& k : cases) EXPECT_EQ(reverbPrimeAt(k.index), k.prime) << k.index;
}

// REVERB3 arguments: input, e, f, damping, right offset, comb base, comb
// count, all-pass base, all-pass count, all-pass gain.
std::vector<float> reverb3(float x, float e, float f, float offset, float combBase, float combs, float apBase,
                           float stages, float gain) {
  return {x, e, f, 5000, offset, combBase, combs, apBase, stages, gain};
}

TEST(ReverbOps, OneCombWithoutFeedbackIsAPlainDelayOfItsPrimes) {
  // Comb base 40: index 40.5 gives 179 frames left, with offset 1 the right
  // index 41.5 gives 181; an echo comes one frame after its delay.
  EffectKernel e(kReverb3);
  for (int64_t i = 0; i < BufferPool::floatsOf(e.op().stateBuffer); ++i) e.op().stateBuffer[i] = 5.0f;
  for (int n = 0; n < 1000; ++n) {
    const std::array<float, 2> out = e.step(reverb3(n == 0 ? 1.0f : 0.0f, 0, 0, 1, 40, 1, 0, 0, 0));
    const float wantL = n == 0 ? 1.0f : (n == 180 ? 0.7f : 0.0f);
    const float wantR = n == 0 ? 1.0f : (n == 182 ? 0.7f : 0.0f);
    ASSERT_EQ(out[0], wantL) << n;
    ASSERT_EQ(out[1], wantR) << n;
  }
}

TEST(ReverbOps, OneAllPassStageKeepsTheEnergy) {
  EffectKernel e(kReverb3);
  double energy = 0;
  for (int n = 0; n < 20000; ++n) {
    const float y = e.step(reverb3(n == 0 ? 1.0f : 0.0f, 0, 0, 0, 0, 0, 40, 1, 0.5f))[0];
    if (n == 0) {
      EXPECT_EQ(y, 0.5f);
    }
    if (n == 180) {
      EXPECT_NEAR(y, 0.75f, 1e-7f);
    }
    energy += static_cast<double>(y) * y;
  }
  EXPECT_NEAR(energy, 1.0, 1e-5);
}

TEST(ReverbOps, NoCombGivesNoWetTermAndNoNaN) {
  const struct {
    const char* name;
    int opcode;
    std::vector<float> args;
    float gain;  // of the input at sample 0
  } cases[] = {
      {"REVERB3 no stage no comb", kReverb3, reverb3(1, 0.5f, 0.5f, 0, 40, 0, 40, 0, 0.5f), 1.0f},
      {"REVERB3 one stage no comb", kReverb3, reverb3(1, 0.5f, 0.5f, 0, 40, 0, 40, 1, 0.5f), 0.5f},
      {"REVERB3 negative counts", kReverb3, reverb3(1, 0.5f, 0.5f, 0, 40, -4, 40, -1, 0.5f), 1.0f},
      {"REVERB4 no comb, dry 0.3",
       kReverb4,
       {1, 0.5f, 0.5f, 5000, 0, 120, 2, 0, 1, 40, 2, 0, 0.6f, 0.3f},
       0.3f},
      {"REVERB4 no comb, no dry", kReverb4, {1, 0.5f, 0.5f, 5000, 0, 120, 2, 0, 1, 40, 2, 0, 0.6f, 0}, 0.0f},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EffectKernel e(k.opcode);
    const std::array<float, 2> first = e.step(k.args);
    EXPECT_EQ(first[0], k.gain);
    std::vector<float> quiet = k.args;
    quiet[0] = 0;
    for (int n = 0; n < 2000; ++n) ASSERT_TRUE(std::isfinite(e.step(quiet)[0]));
  }
}

// Samples until the tail of an impulse stays 60 dB below its loudest point.
int decayTime(int opcode, float feedback) {
  EffectKernel e(opcode);
  std::vector<float> level;
  for (int n = 0; n < 96000; ++n) {
    const std::array<float, 2> out = e.step({n == 0 ? 1.0f : 0.0f, feedback, 0.2f, 8000, 0.5f, 0, 0});
    level.push_back(std::fabs(out[0]) + std::fabs(out[1]));
  }
  float peak = 0;
  for (size_t n = 1; n < level.size(); ++n) peak = std::fmax(peak, level[n]);
  int last = 0;
  for (size_t n = 1; n < level.size(); ++n)
    if (level[n] > peak * 1e-3f) last = static_cast<int>(n);
  return last;
}

TEST(ReverbOps, TailsDecayFasterWithLessFeedback) {
  for (int opcode : {kReverb, kReverb0}) {
    const int slow = decayTime(opcode, 0.8f);
    const int fast = decayTime(opcode, 0.5f);
    EXPECT_LT(fast, slow) << opcode;
    EXPECT_LT(slow, 90000) << opcode;  // it does decay
    EXPECT_GT(fast, 1000) << opcode;
  }
}

TEST(ReverbOps, RightOffsetMovesTheRightDelays) {
  // REVERB with a1 = a2 = 0: with offset 0 both channels match; with an input
  // on one channel only the other stays silent (the combs feed back nothing).
  EffectKernel same(kReverb);
  for (int n = 0; n < 3000; ++n) {
    const std::array<float, 2> out = same.step({n == 0 ? 1.0f : 0.0f, 0, 0, 5000, 0});
    ASSERT_EQ(out[0], out[1]) << n;
  }
  EffectKernel moved(kReverb);
  int differ = 0;
  for (int n = 0; n < 3000; ++n) {
    const std::array<float, 2> out = moved.step({n == 0 ? 1.0f : 0.0f, 0, 0, 5000, 1});
    differ += out[0] != out[1] ? 1 : 0;
  }
  EXPECT_GT(differ, 10);
}

TEST(ReverbOps, RingsThatJoinLateStartSilentOnADirtyBuffer) {
  // Two combs for a while, then eight: the six new rings held a previous
  // user's data and must read as silence; a ring that leaves keeps its data.
  const auto run = [](bool dirty) {
    EffectKernel e(kReverb3);
    if (dirty)
      for (int64_t i = 0; i < BufferPool::floatsOf(e.op().stateBuffer); ++i) e.op().stateBuffer[i] = 3.0f;
    std::vector<float> out;
    for (int n = 0; n < 6000; ++n) {
      const float combs = n < 500 ? 2.0f : (n < 3000 ? 8.0f : 1.0f);
      const float x = n % 700 == 0 ? 1.0f : 0.0f;
      out.push_back(e.step(reverb3(x, 0.3f, 0.3f, 0, 40, combs, 0, 0, 0))[0]);
    }
    return out;
  };
  const std::vector<float> clean = run(false);
  const std::vector<float> dirty = run(true);
  for (size_t n = 0; n < clean.size(); ++n) ASSERT_EQ(clean[n], dirty[n]) << n;
}

TEST(ReverbOps, HostileArgumentValues) {
  const float hostile[] = {std::nanf(""),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           0.0f,
                           -1.0f,
                           1e30f,
                           -1e30f,
                           2147483647.0f,
                           -2147483648.0f};
  BufferPool pool;
  for (int opcode : {kReverb, kReverb1, kReverb2, kReverb3, kReverb0, kReverb4}) {
    for (float v : hostile) {
      for (int position = 0; position < 14; ++position) {
        EffectKernel e(opcode, 0, &pool);
        std::vector<float> args = {0.5f, 0.5f, 0.3f, 3000, 1, 120, 8, 40, 4, 0.6f, 2, 4, 0.6f, 1};
        args[static_cast<size_t>(position)] = v;
        for (int n = 0; n < 40; ++n) e.step(args);
      }
    }
  }

  // The same values as constants in the arguments that choose the delays:
  // rings sized for that layout give the samples whole rings give, over
  // more samples than the short rings hold.
  auto chooses = [](int opcode, int position) {
    switch (opcode) {
      case kReverb:
        return position == 4;
      case kReverb1:
      case kReverb2:
        return position == 4 || position == 5;
      case kReverb3:
        return position >= 4 && position <= 8;
      case kReverb4:
        return position >= 4 && position <= 11 && position != 8;
      default:
        return false;
    }
  };
  for (int opcode : {kReverb, kReverb1, kReverb2, kReverb3, kReverb0, kReverb4}) {
    for (float v : hostile) {
      for (int position = 3; position < 12; ++position) {
        // Position 3 (the damping) changes no delay: the plain layout.
        if (position != 3 && !chooses(opcode, position)) continue;
        SCOPED_TRACE(::testing::Message() << "opcode " << opcode << " a" << position << " = " << v);
        std::vector<float> args = {0.5f, 0.5f, 0.3f, 3000, 1, 2, 3, 8, 4, 0.6f, 2, 4, 0.6f, 1};
        if (position != 3) args[static_cast<size_t>(position)] = v;
        const int64_t floats = reverbStateFloats(opcode, args.data(), (1u << 14) - 1);
        const int rings = opcode == kReverb3 || opcode == kReverb4 ? 40 : 12;
        ASSERT_GT(reverbRingFloatsOf(floats, rings), 0) << floats;
        // Unknown delay arguments take whole rings; REVERB0 has none.
        EXPECT_EQ(reverbStateFloats(opcode, args.data(), 0), opcode == kReverb0 ? 12 * 2048 : rings * 16384);
        auto run = [&](int64_t bufferFloats) {
          EffectKernel e(opcode, 0, &pool, bufferFloats);
          std::vector<float> out;
          for (int n = 0; n < 1100; ++n) {
            args[0] = std::sin(0.37f * static_cast<float>(n));
            const std::array<float, 2> r = e.step(args);
            out.push_back(r[0]);
            out.push_back(r[1]);
          }
          return out;
        };
        const std::vector<float> whole = run(rings * 16384);
        const std::vector<float> sized = run(floats);
        for (size_t n = 0; n < whole.size(); ++n) ASSERT_EQ(std::memcmp(&whole[n], &sized[n], 4), 0) << n;
      }
    }
  }
}

}  // namespace
}  // namespace velostrin::test
