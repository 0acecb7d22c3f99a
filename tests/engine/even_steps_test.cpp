// The closed form of an envelope's stage positions (evenSteps): wherever it
// applies, p + k d is in every bit what adding the step k times gives, for
// the envelopes' stage ranges and their steps, for hostile positions and
// steps (NaN, infinities, 0, negative, subnormal, 1e30), for a step exactly
// halfway between two doubles (whose sums round to even, which depends on
// the position) and for positions that reach the next power of two; and
// firstReaching finds the first position at or past a bound.
#include "engine/even_steps.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace velostrin {
namespace {

// Uniform doubles in [0, 1), the same on every platform.
struct Uniform {
  explicit Uniform(uint64_t seed) : engine(seed) {}
  double nextDouble() { return static_cast<double>(engine() >> 11) * 0x1p-53; }
  std::mt19937_64 engine;
};

// Checks that the chain p += step passes through p + k d for k <= n, where
// n = evenSteps(p, step, most, d); returns n.
int checkAgainstChain(double p, double step, int most) {
  double d = -1.0;
  const int n = evenSteps(p, step, most, d);
  EXPECT_GE(n, 0);
  EXPECT_LE(n, most);
  double chain = p;
  for (int k = 0; k <= n; ++k) {
    EXPECT_EQ(std::bit_cast<uint64_t>(chain), std::bit_cast<uint64_t>(p + k * d))
        << "p " << p << " step " << step << " k " << k << " of " << n;
    if (std::bit_cast<uint64_t>(chain) != std::bit_cast<uint64_t>(p + k * d)) break;
    chain += step;
  }
  return n;
}

struct EvenCase {
  const char* name;
  double p;
  double step;
  int most;
  int atLeast;  // the closed form must cover at least this many additions
  int atMost;   // and at most this many
};

TEST(EvenSteps, ClosedFormIsTheChainOrDeclines) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double unit3 = std::nextafter(3.0, 4.0) - 3.0;  // a double's spacing in [2, 4)
  const double odd3 = std::nextafter(3.0, 4.0);         // an odd last bit
  const double step48k = 1.0 / (14.4764827 * 48000.0);
  const std::vector<EvenCase> cases = {
      {"a decay in [3, 4)", 3.25, step48k, 256, 256, 256},
      {"a release in [4, 5)", 4.0, 1.0 / (0.47 * 44100.0), 256, 256, 256},
      {"the shortest stage time, up to 4", 2.0, 1.0 / (0.001 * 48000.0), 256, 95, 96},
      {"a step below half a spacing", 3.5, unit3 * 0.25, 256, 256, 256},
      {"a step halfway from an odd position", odd3, unit3 * 0.5, 256, 0, 0},
      {"a step one and a half spacings from an odd position", odd3, unit3 * 1.5, 256, 0, 0},
      {"positions reaching 4", 4.0 - 100.5 * step48k, step48k, 256, 99, 100},
      {"the first sum at 4", std::nextafter(4.0, 0.0), step48k, 256, 0, 0},
      {"a step past the power of two", 3.0, 2.0, 256, 0, 0},
      {"none asked", 3.0, step48k, 0, 0, 0},
      {"a NaN position", nan, step48k, 256, 0, 0},
      {"an infinite position", inf, step48k, 256, 0, 0},
      {"a NaN step", 3.0, nan, 256, 0, 0},
      {"an infinite step", 3.0, inf, 256, 0, 0},
      {"a zero step", 3.0, 0.0, 256, 0, 0},
      {"a negative step", 3.0, -step48k, 256, 0, 0},
      {"a zero position", 0.0, step48k, 256, 0, 0},
      {"a negative position", -3.0, step48k, 256, 0, 0},
      {"a subnormal position", std::numeric_limits<double>::denorm_min(), step48k, 256, 0, 0},
      {"a huge position", 1e305, 1e295, 256, 0, 0},
      {"a 1e30 step", 3.0, 1e30, 256, 0, 0},
      {"a 1e30 position", 1e30, 1e10, 256, 256, 256},
  };
  for (const EvenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = checkAgainstChain(c.p, c.step, c.most);
    EXPECT_GE(n, c.atLeast);
    EXPECT_LE(n, c.atMost);
  }
}

TEST(EvenSteps, ClosedFormIsTheChainForRandomStagesAndSteps) {
  Uniform random(62);
  const float rates[] = {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
  for (int i = 0; i < 4000; ++i) {
    // A position in one of the stages [1, 8) and a stage time of 1 ms to
    // 100 s, or any step below 1.
    const double p = 1.0 + 7.0 * random.nextDouble();
    const double seconds = 0.001 * std::pow(1e5, random.nextDouble());
    const double step = i % 4 == 3 ? random.nextDouble() * std::pow(2.0, -60.0 * random.nextDouble())
                                   : 1.0 / (seconds * rates[i % 5]);
    checkAgainstChain(p, step, 1 + static_cast<int>(random.nextDouble() * 256.0));
    if (HasFailure()) return;
  }
}

TEST(EvenSteps, FirstReachingFindsTheFirstPositionAtOrPastTheBound) {
  Uniform random(7);
  for (int i = 0; i < 4000; ++i) {
    const double p = 3.0 + random.nextDouble();
    const double d = i % 10 == 0 ? 0.0 : random.nextDouble() * std::pow(2.0, -20.0 * random.nextDouble());
    const double bound = i % 7 == 0 ? p : 4.0;
    const int most = static_cast<int>(random.nextDouble() * 300.0);
    int expected = most;
    for (int k = 1; k < most; ++k)
      if (p + k * d >= bound) {
        expected = k;
        break;
      }
    ASSERT_EQ(firstReaching(p, d, bound, most), expected) << p << " " << d << " " << most;
  }
}

}  // namespace
}  // namespace velostrin
