// The sample player's kernel sums: the two-channel form adds each channel in
// tap order exactly as the one-channel form does, over signals read the way
// the player reads them (every kernel width, fractional positions all over
// the step), and it reads no tap past the last.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/interpolation_kernel.h"
#include "engine/kernel_dot.h"

namespace velostrin::test {
namespace {

constexpr double kKernelDotPi = 3.14159265358979323846;

struct KernelDotSignal {
  const char* name;
  std::vector<float> left;
  std::vector<float> right;
};

// Sines near full scale, a quiet sine, full-scale noise, a square wave and
// an impulse train: 9600 frames each, the right channel unlike the left.
std::vector<KernelDotSignal> kernelDotSignals() {
  constexpr int kFrames = 9600;
  std::vector<KernelDotSignal> signals;
  auto make = [&](const char* name, auto&& leftAt, auto&& rightAt) {
    KernelDotSignal s{name, std::vector<float>(kFrames), std::vector<float>(kFrames)};
    for (int i = 0; i < kFrames; ++i) {
      s.left[i] = static_cast<float>(leftAt(i));
      s.right[i] = static_cast<float>(rightAt(i));
    }
    signals.push_back(std::move(s));
  };
  auto sine = [](double amplitude, double hz) {
    return [=](int i) { return amplitude * std::sin(2.0 * kKernelDotPi * hz * i / 48000.0); };
  };
  make(
      "sines", [&](int i) { return sine(0.5, 480.0)(i) + sine(0.2, 1440.0)(i); },
      [&](int i) { return sine(0.4, 300.0)(i) + sine(0.1, 3900.0)(i); });
  make("quiet sine", sine(1e-3, 440.0), sine(1e-3, 12000.0));
  uint32_t seed = 12345u;
  auto noise = [&seed](int) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
  };
  make("noise", noise, noise);
  make(
      "square", [](int i) { return (i / 55) % 2 ? 1.0 : -1.0; },
      [](int i) { return (i / 7) % 2 ? 0.9 : -0.9; });
  make(
      "impulses", [](int i) { return i % 100 == 0 ? 1.0 : 0.0; },
      [](int i) { return i % 37 == 0 ? -1.0 : 0.0; });
  return signals;
}

// A kernel table of the given half-width, freed at the end of the test.
struct KernelDotTable {
  InterpolationKernel k{};
  explicit KernelDotTable(int zeroCrossings) {
    prepareInterpolationKernel(k, 4096, 0, zeroCrossings, 15.0, 1, 1);
  }
  ~KernelDotTable() { freeSincTable(k.sincTable); }
  KernelDotTable(const KernelDotTable&) = delete;
  KernelDotTable& operator=(const KernelDotTable&) = delete;
};

// Half-widths from the narrowest to the widest the player sums from a weight
// array (2K + 1 taps: fewer than one group of four, whole groups plus every
// size of remainder).
TEST(KernelDot, PairSumsEachChannelAsTheOneChannelSum) {
  const std::vector<KernelDotSignal> signals = kernelDotSignals();
  for (int K : {1, 2, 3, 4, 5, 7, 8, 11, 16, 31}) {
    KernelDotTable table(K);
    const int n = 2 * K + 1;
    for (const KernelDotSignal& s : signals) {
      const int64_t frames = static_cast<int64_t>(s.left.size());
      // Read positions stepping by an irrational-looking increment, so the
      // fractions cover the whole step.
      for (double read = K; read < static_cast<double>(frames - K - 1); read += 0.7371) {
        const int64_t i = static_cast<int64_t>(read);
        const float frac = static_cast<float>(read - static_cast<double>(i));
        float weights[64] = {};
        for (int t = 0; t < n; ++t)
          weights[t] = table.k.sincTable[static_cast<int>(std::fabs(static_cast<float>(t - K) - frac) *
                                                          table.k.kernelScale)];
        const float* l = s.left.data() + i - K;
        const float* r = s.right.data() + i - K;
        float pair[2];
        kernelDotPair(l, r, weights, n, pair);
        ASSERT_EQ(kernelDot(l, weights, n), pair[0]) << s.name << ", K = " << K;
        ASSERT_EQ(kernelDot(r, weights, n), pair[1]) << s.name << ", K = " << K;
      }
    }
  }
}

// The last, partial group of taps reads no frame past the n-th: the data and
// weights are followed by NaNs, which would poison the sums if they were
// used.
TEST(KernelDot, ReadsNoTapPastTheLast) {
  for (int n = 1; n <= 24; ++n) {
    std::vector<float> data(n + 8, std::nanf(""));
    std::vector<float> right(n + 8, std::nanf(""));
    std::vector<float> weights(n + 8, std::nanf(""));
    for (int t = 0; t < n; ++t) {
      data[t] = 1.0f;
      right[t] = -2.0f;
      weights[t] = 0.5f;
    }
    EXPECT_EQ(kernelDot(data.data(), weights.data(), n), 0.5f * n) << n;
    float sums[2];
    kernelDotPair(data.data(), right.data(), weights.data(), n, sums);
    EXPECT_EQ(sums[0], 0.5f * n) << n;
    EXPECT_EQ(sums[1], -1.0f * n) << n;
  }
}

}  // namespace
}  // namespace velostrin::test
