// The eight-lane kernel sums of the AVX, AVX2 and AVX10 builds against the
// tap-order sums of the baseline build: over a set of signals read the way
// the sample player reads them (every kernel width, fractional positions all
// over the step), the difference stays below -120 dB of the signal. The wide
// forms carry their own target, so this baseline test runs them whenever the
// processor has AVX.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/interpolation_kernel.h"
#include "engine/kernel_dot.h"

namespace velostrin::test {
namespace {

#if VELOSTRIN_KERNEL_DOT_WIDE_AVAILABLE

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
// array (2K + 1 taps: less than one group of eight, whole groups plus every
// size of remainder).
TEST(KernelDotWide, StaysBelowMinus120DecibelsOfTheTapOrderSums) {
  if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "the processor has no AVX";
  const std::vector<KernelDotSignal> signals = kernelDotSignals();
  // The largest difference met, and how far each order is from the exact
  // sum (in double), for the record: the eight-lane sums are no further from
  // the exact ones than the tap-order sums.
  double worstDb = -400.0;
  double orderedFromExact = 0.0;
  double wideFromExact = 0.0;
  double exactEnergy = 0.0;
  for (int K : {1, 2, 3, 4, 5, 7, 8, 11, 16, 31}) {
    KernelDotTable table(K);
    const int n = 2 * K + 1;
    for (const KernelDotSignal& s : signals) {
      double signalEnergy = 0.0;
      double errorEnergy = 0.0;
      double worst = 0.0;
      double peak = 0.0;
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
        float ordered[2];
        float wide[2];
        kernelDotPairOrdered(l, r, weights, n, ordered);
        kernelDotPairWide(l, r, weights, n, wide);
        // The one-channel forms sum exactly as the two-channel ones.
        ASSERT_EQ(kernelDotOrdered(l, weights, n), ordered[0]);
        ASSERT_EQ(kernelDotWide(l, weights, n), wide[0]);
        ASSERT_EQ(kernelDotWide(r, weights, n), wide[1]);
        for (int ch = 0; ch < 2; ++ch) {
          const float* taps = ch == 0 ? l : r;
          double exact = 0.0;
          for (int t = 0; t < n; ++t) exact += static_cast<double>(taps[t]) * weights[t];
          exactEnergy += exact * exact;
          orderedFromExact += (ordered[ch] - exact) * (ordered[ch] - exact);
          wideFromExact += (wide[ch] - exact) * (wide[ch] - exact);
          const double e = static_cast<double>(wide[ch]) - ordered[ch];
          signalEnergy += static_cast<double>(ordered[ch]) * ordered[ch];
          errorEnergy += e * e;
          worst = std::max(worst, std::fabs(e));
          peak = std::max(peak, std::fabs(static_cast<double>(ordered[ch])));
        }
      }
      ASSERT_GT(signalEnergy, 0.0);
      const double db = errorEnergy > 0.0 ? 10.0 * std::log10(errorEnergy / signalEnergy) : -400.0;
      EXPECT_LT(db, -120.0) << s.name << ", K = " << K;
      worstDb = std::max(worstDb, db);
      // No single reading strays further than -120 dB of the signal's peak.
      EXPECT_LT(worst, peak * 1e-6) << s.name << ", K = " << K;
    }
  }
  const double orderedDb = 10.0 * std::log10(orderedFromExact / exactEnergy);
  const double wideDb = 10.0 * std::log10(wideFromExact / exactEnergy);
  EXPECT_LE(wideDb, orderedDb + 1.0);
  std::printf(
      "eight-lane against tap-order sums: worst %.1f dB; from the exact sums: tap order %.1f dB, "
      "eight lanes %.1f dB\n",
      worstDb, orderedDb, wideDb);
}

// The last, partial group of taps reads no frame past the n-th: the data and
// weights are followed by NaNs, which would poison the sums if they were
// loaded.
TEST(KernelDotWide, ReadsNoTapPastTheLast) {
  if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "the processor has no AVX";
  for (int n = 1; n <= 24; ++n) {
    std::vector<float> data(n + 8, std::nanf(""));
    std::vector<float> right(n + 8, std::nanf(""));
    std::vector<float> weights(n + 8, std::nanf(""));
    for (int t = 0; t < n; ++t) {
      data[t] = 1.0f;
      right[t] = -2.0f;
      weights[t] = 0.5f;
    }
    EXPECT_EQ(kernelDotWide(data.data(), weights.data(), n), 0.5f * n) << n;
    float sums[2];
    kernelDotPairWide(data.data(), right.data(), weights.data(), n, sums);
    EXPECT_EQ(sums[0], 0.5f * n) << n;
    EXPECT_EQ(sums[1], -1.0f * n) << n;
  }
}

#endif

}  // namespace
}  // namespace velostrin::test
