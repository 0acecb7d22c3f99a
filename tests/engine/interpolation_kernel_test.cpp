/*
 * Tests for the interpolation kernel. besselI0 is checked against std::cyl_bessel_i and against a
 * 13-interval trapezoidal rule. The sinc table from prepareInterpolationKernel is checked against
 * a windowed-sinc formula for each window kind, along with the clamping of size, zero crossings,
 * sub-steps and taps. The decimation FIR is checked for normalization, symmetry and its
 * equal-weight fallback. A QualityState is taken through defaults, build, prepare-then-install and
 * free. StagedKernel owns one prepared kernel per test, and the fixture frees its QualityState
 * after each test.
 */
#include "engine/interpolation_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>
#include <vector>

namespace velostrin {
namespace {

constexpr double kKernelPi = 3.14159265358979323846;

// A kernel built off to the side, freed with the test.
struct StagedKernel {
  // Value-initialized, so a default-constructed StagedKernel hands a null table to freeSincTable
  // in its destructor.
  InterpolationKernel k{};
  StagedKernel() = default;
  StagedKernel(int32_t size, int32_t window, int32_t zeroCrossings, double parameter, int32_t subSteps,
               int32_t firTaps) {
    prepareInterpolationKernel(k, size, window, zeroCrossings, parameter, subSteps, firTaps);
  }
  // The table is owned here, so copying is deleted below; a copy would free the same table twice.
  ~StagedKernel() { freeSincTable(k.sincTable); }
  StagedKernel(const StagedKernel&) = delete;
  StagedKernel& operator=(const StagedKernel&) = delete;
};

class InterpolationKernelTest : public ::testing::Test {
 protected:
  // Each test starts from the defaults that NewInstanceHasNoTableAndNoOversampling checks, with no
  // table allocated. Any table a test builds is freed on teardown.
  InterpolationKernelTest() { setQualityDefaults(q); }
  ~InterpolationKernelTest() override { freeInterpolationKernel(q); }
  QualityState q{};
};

// ---- besselI0 ----

TEST(InterpolationKernelBessel, MatchesTheBesselFunctionWhereTheRuleConverges) {
  for (double x : {0.0, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0}) {
    SCOPED_TRACE(x);
    // Up to x = 15, the 13-interval rule agrees with the true I0 to within 1e-8 relative, which
    // covers the Kaiser parameters used below.
    EXPECT_NEAR(besselI0(x) / std::cyl_bessel_i(0.0, x), 1.0, 1e-8);
  }
}

TEST(InterpolationKernelBessel, IsTheThirteenIntervalTrapezoidalRule) {
  // (1/pi) * integral over 0..pi of e^(x cos t), trapezoids of width pi/13:
  // far from the true I0 for large x, which is what the window uses.
  for (double x : {3.0, 15.0, 40.0, 100.0}) {
    // The endpoints t = 0 and t = pi contribute e^x and e^-x, each at half weight. The twelve
    // inner points are added whole, and the sum is divided by 13 (width pi/13 times 1/pi).
    double sum = 0.5 * (std::exp(x) + std::exp(-x));
    for (int k = 1; k < 13; ++k) sum += std::exp(x * std::cos(k * kKernelPi / 13.0));
    const double expected = sum / 13.0;
    EXPECT_NEAR(besselI0(x) / expected, 1.0, 1e-13) << x;
  }
}

// ---- the sinc table ----

struct WindowCase {
  int32_t window;
  double parameter;
  // The window at distance x (r = x / K) for K zero crossings, written
  // independently of the kernel's own formulas where an identity allows.
  std::function<double(double x, double r, int k)> expected;
};

// Window kinds 0 to 6, with r = x / K. Kind 0 is 25/46 + 21/46 cos(pi r) raised to the parameter.
// Kind 1 is (0.5 + 0.5 cos(pi r)) to the parameter. Kind 2 is cos(pi r / 2) squared at parameter
// 2. Kind 3 is sinc(pi r) squared at parameter 2. Kind 4 is a Gaussian. Kind 5 is 1. Kind 6 is a
// Kaiser window with beta equal to the parameter.
std::vector<WindowCase> windowCases() {
  return {
      {0, 1.0, [](double, double r, int) { return 25.0 / 46.0 + 21.0 / 46.0 * std::cos(kKernelPi * r); }},
      {0, 2.5,
       [](double, double r, int) { return std::pow(25.0 / 46.0 + 21.0 / 46.0 * std::cos(kKernelPi * r), 2.5); }},
      // 0.5 + 0.5 cos(pi r) = cos^2(pi r / 2)
      {1, 1.5, [](double, double r, int) { return std::pow(std::fabs(std::cos(kKernelPi * r / 2.0)), 3.0); }},
      {2, 2.0, [](double, double r, int) { return std::pow(std::cos(kKernelPi * r / 2.0), 2.0); }},
      {3, 2.0,
       [](double, double r, int) { return r == 0 ? 1.0 : std::pow(std::sin(kKernelPi * r) / (kKernelPi * r), 2.0); }},
      {4, 2.5, [](double, double r, int) { return std::exp(-0.5 * (2.5 * r) * (2.5 * r)); }},
      {5, 1.0, [](double, double, int) { return 1.0; }},
      {6, 15.0,
       [](double x, double, int k) {
         // Unlike the other windows, Kaiser runs over x / (K + 1). It reaches its edge at the
         // table's end, x = K + 1, where it equals I0(0) / I0(beta).
         const double e = x / (k + 1);
         return std::cyl_bessel_i(0.0, 15.0 * std::sqrt(1.0 - e * e)) / std::cyl_bessel_i(0.0, 15.0);
       }},
      {6, 4.0,
       [](double x, double, int k) {
         const double e = x / (k + 1);
         return besselI0(4.0 * std::sqrt(1.0 - e * e)) / besselI0(4.0);
       }},
  };
}

TEST(InterpolationKernelTable, EntriesAreTheWindowedSincForEveryWindow) {
  constexpr int32_t kSize = 4096;
  constexpr int32_t kZero = 7;
  for (const WindowCase& c : windowCases()) {
    SCOPED_TRACE(testing::Message() << "window " << c.window << " parameter " << c.parameter);
    StagedKernel s(kSize, c.window, kZero, c.parameter, 1, 1);
    ASSERT_NE(s.k.sincTable, nullptr);
    EXPECT_EQ(s.k.kernelSize, kSize);
    EXPECT_EQ(s.k.zeroCrossings, kZero);
    // The scale is the number of entries per unit of distance: 4096 / (7 + 1) = 512. The later
    // cases give 1024 / 4 = 256, 65536 / 32 = 2048 and 2048 / 16 = 128.
    EXPECT_FLOAT_EQ(s.k.kernelScale, 512.0f);
    EXPECT_EQ(s.k.sincTable[0], 1.0f);
    // The table holds kSize + 2 entries, indices 0 to kSize + 1, and the last one is 0.
    EXPECT_EQ(s.k.sincTable[kSize + 1], 0.0f);
    // Distances inside the kernel, the zero crossings and beyond K up to K+1.
    for (int32_t i :
         {1, 100, 256, 300, 511, 512, 700, 1024, 1800, 2500, 3000, 3583, 3584, 3700, 4000, 4096}) {
      // Index i maps to distance i * (K + 1) / kSize. For example, 512 gives x = 1 (a sinc zero),
      // 3584 gives x = 7 = K, and 4096 gives x = 8 = K + 1.
      const double x = static_cast<double>(i) * (kZero + 1) / kSize;
      const double sinc = std::sin(kKernelPi * x) / (kKernelPi * x);
      const double expected = c.expected(x, x / kZero, kZero) * sinc;
      // The tolerance is relative for large entries. The 1e-7 floor covers entries near the sinc
      // zeros, where the expected value is about 0.
      EXPECT_NEAR(s.k.sincTable[i], expected, 1e-6 * std::fabs(expected) + 1e-7) << "entry " << i;
    }
  }
}

TEST(InterpolationKernelTable, IsZeroAtTheZeroCrossingsOfTheSinc) {
  StagedKernel s(4096, 6, 7, 15.0, 1, 1);
  // Entry 512 n lies at x = n, a zero of sin(pi x). Entry 512 n + 256 lies at x = n + 0.5, where
  // the sinc's sign is (-1)^n and the Kaiser window is still positive.
  for (int n = 1; n <= 8; ++n) EXPECT_NEAR(s.k.sincTable[512 * n], 0.0f, 1e-7f) << n;
  // Between them the sign alternates.
  for (int n = 0; n < 7; ++n) EXPECT_EQ(s.k.sincTable[512 * n + 256] > 0.0f, n % 2 == 0) << n;
}

TEST(InterpolationKernelTable, ScaleFollowsSizeAndZeroCrossings) {
  StagedKernel a(1024, 0, 3, 1.0, 1, 1);
  EXPECT_FLOAT_EQ(a.k.kernelScale, 256.0f);
  EXPECT_EQ(a.k.sincTable[1025], 0.0f);
  StagedKernel b(65536, 6, 31, 8.0, 1, 1);
  EXPECT_FLOAT_EQ(b.k.kernelScale, 2048.0f);
  EXPECT_EQ(b.k.sincTable[65537], 0.0f);
}

// With 3 sub-steps, every entry is the 1-sub-step entry times 1/3, including entry 0, which
// becomes 1/3 instead of 1.
TEST(InterpolationKernelTable, SubStepWeightIsBakedIntoEveryEntry) {
  StagedKernel one(4096, 0, 7, 1.0, 1, 1);
  StagedKernel three(4096, 0, 7, 1.0, 3, 1);
  EXPECT_EQ(three.k.subSteps, 3);
  EXPECT_FLOAT_EQ(three.k.subStepWeight, 1.0f / 3.0f);
  for (int i = 0; i <= 4097; ++i)
    ASSERT_EQ(three.k.sincTable[i], one.k.sincTable[i] * (1.0f / 3.0f)) << "entry " << i;
}

TEST(InterpolationKernelTable, SubStepsAreClampedAndNeedZeroCrossings) {
  struct Case {
    int32_t zeroCrossings, subSteps, expected;
  };
  // The cases show the rules: zero or negative zero crossings force one sub-step, sub-steps below
  // 1 become 1, sub-steps above 20 become 20, and zero crossings never stay negative.
  for (const Case& c : {Case{0, 5, 1}, Case{0, 1, 1}, Case{7, 0, 1}, Case{7, -3, 1}, Case{7, 20, 20},
                        Case{7, 50, 20}, Case{-4, 5, 1}}) {
    StagedKernel s(4096, 0, c.zeroCrossings, 1.0, c.subSteps, 1);
    EXPECT_EQ(s.k.subSteps, c.expected) << c.zeroCrossings << ", " << c.subSteps;
    EXPECT_FLOAT_EQ(s.k.subStepWeight, 1.0f / c.expected);
    EXPECT_GE(s.k.zeroCrossings, 0);
  }
}

TEST(InterpolationKernelTable, ArgumentsOutsideTheirRangesAreClamped) {
  // A size of 100000 is clamped to 65536 and 20000 zero crossings to 8191. The table then still
  // ends with its zero at index 65537.
  StagedKernel big(100000, 6, 20000, 15.0, 1, 1);
  EXPECT_EQ(big.k.kernelSize, 65536);
  EXPECT_EQ(big.k.zeroCrossings, 8191);
  EXPECT_EQ(big.k.sincTable[65537], 0.0f);

  // A size of 10 is raised to the minimum of 256, so the table's end moves to index 257.
  StagedKernel small(10, 0, 7, 1.0, 1, 1);
  EXPECT_EQ(small.k.kernelSize, 256);
  EXPECT_EQ(small.k.sincTable[257], 0.0f);

  // Window kind 9 produces the same table as kind 6, entry for entry.
  StagedKernel window9(4096, 9, 7, 15.0, 1, 1);
  StagedKernel window6(4096, 6, 7, 15.0, 1, 1);
  for (int i = 0; i <= 4097; ++i) ASSERT_EQ(window9.k.sincTable[i], window6.k.sincTable[i]) << i;
}

TEST(InterpolationKernelTable, FractionalPowersOfNegativeWindowBasesGiveZeroNotNaN) {
  // Windows 2 and 3 turn negative beyond K; a fractional power of them has no
  // real value, so those entries are 0.
  for (int32_t window : {2, 3}) {
    SCOPED_TRACE(window);
    StagedKernel s(4096, window, 7, 0.5, 1, 1);
    for (int i = 0; i <= 4097; ++i) ASSERT_TRUE(std::isfinite(s.k.sincTable[i])) << i;
    // Entries 3585 to 4095 lie at x of about 7.002 to 7.998, past K = 7, so r > 1. A power of 0.5
    // of the negative base has no real value there, and these entries are stored as 0.
    for (int i = 3585; i <= 4095; ++i) ASSERT_EQ(s.k.sincTable[i], 0.0f) << i;
    // Entry 256 is x = 0.5, well inside the kernel, so zeroing happens only beyond K.
    EXPECT_GT(s.k.sincTable[256], 0.5f);
  }
  // A whole power keeps the (real) value there.
  StagedKernel odd(4096, 2, 7, 3.0, 1, 1);
  // Entry 3800 is x = 7.42, r of about 1.06. Power 3 of the negative base is real, so the entry is
  // nonzero and finite.
  EXPECT_NE(odd.k.sincTable[3800], 0.0f);
  EXPECT_TRUE(std::isfinite(odd.k.sincTable[3800]));
}

TEST(InterpolationKernelTable, EveryWindowAndParameterGivesFiniteEntries) {
  for (int32_t window = 0; window <= 6; ++window)
    for (double parameter : {0.000001, 0.37, 1.0, 7.5, 100.0}) {
      // The parameters cover both extremes (1e-6 and 100) for every window. Two sub-steps and 12
      // FIR taps are also exercised.
      StagedKernel s(512, window, 7, parameter, 2, 12);
      for (int i = 0; i <= 513; ++i)
        ASSERT_TRUE(std::isfinite(s.k.sincTable[i])) << window << " " << parameter << " entry " << i;
      for (int j = 0; j < s.k.firTaps; ++j)
        ASSERT_TRUE(std::isfinite(s.k.decimationFir[j])) << window << " " << parameter << " tap " << j;
    }
}

// ---- the decimation FIR ----

TEST(InterpolationKernelFir, OneTapOrFewerIsTheSingleWeightOne) {
  for (int32_t taps : {1, 0, -7}) {
    StagedKernel s(4096, 6, 7, 15.0, 1, taps);
    EXPECT_EQ(s.k.firTaps, 1) << taps;
    // With a single tap, the FIR passes samples through unweighted.
    EXPECT_EQ(s.k.firStepWeight, 1.0f);
    EXPECT_EQ(s.k.decimationFir[0], 1.0f);
  }
}

TEST(InterpolationKernelFir, TapCountIsCappedAt257) {
  StagedKernel s(4096, 0, 7, 1.0, 1, 300);
  EXPECT_EQ(s.k.firTaps, 257);
  // Requests above 257 taps are capped, and the step weight follows the capped count: 1/257.
  EXPECT_FLOAT_EQ(s.k.firStepWeight, 1.0f / 257.0f);
}

TEST(InterpolationKernelFir, WeightsSumToOneAndAreSymmetric) {
  for (int32_t window = 0; window <= 6; ++window)
    for (double parameter : {0.5, 1.0, 15.0})
      for (int32_t taps : {2, 3, 10, 64, 257}) {
        SCOPED_TRACE(testing::Message() << "window " << window << " p " << parameter << " taps " << taps);
        StagedKernel s(1024, window, 7, parameter, 1, taps);
        ASSERT_EQ(s.k.firTaps, taps);
        double sum = 0.0;
        for (int j = 0; j < taps; ++j) {
          EXPECT_GE(s.k.decimationFir[j], 0.0f) << j;
          sum += s.k.decimationFir[j];
        }
        EXPECT_NEAR(sum, 1.0, 1e-5);
        // Symmetry within 1e-6 plus 1e-5 relative, comparing tap j with tap taps - 1 - j.
        for (int j = 0; j < taps / 2; ++j)
          EXPECT_NEAR(s.k.decimationFir[j], s.k.decimationFir[taps - 1 - j],
                      1e-6 + 1e-5 * s.k.decimationFir[j])
              << j;
      }
}

TEST(InterpolationKernelFir, RectangularWindowLeavesTheLowPassCore) {
  // Three taps, t = -1, 0, 1: sinc(pi t / 3) = sin(pi/3) / (pi/3) at the sides.
  StagedKernel s(1024, 5, 7, 1.0, 1, 3);
  // Each tap sits at t = j - (d - 1) / 2 and is weighted by sinc(pi t / d). For three taps, the
  // sides are about 0.827 and the center 1. Normalized by about 2.654, that gives roughly 0.312,
  // 0.377, 0.312.
  const double side = std::sin(kKernelPi / 3.0) / (kKernelPi / 3.0);
  const double sum = 1.0 + 2.0 * side;
  EXPECT_NEAR(s.k.decimationFir[0], side / sum, 1e-7);
  EXPECT_NEAR(s.k.decimationFir[1], 1.0 / sum, 1e-7);
  EXPECT_NEAR(s.k.decimationFir[2], side / sum, 1e-7);
  EXPECT_FLOAT_EQ(s.k.firStepWeight, 1.0f / 3.0f);
}

TEST(InterpolationKernelFir, KaiserWindowMatchesTheFormula) {
  constexpr int d = 10;
  StagedKernel s(1024, 6, 7, 15.0, 1, d);
  std::vector<double> w(d);
  for (int j = 0; j < d; ++j) {
    const double t = j - (d - 1) / 2.0;
    // v runs from -1 at the first tap to +1 at the last. The Kaiser argument beta sqrt(1 - v^2) is
    // therefore 0 at both end taps.
    const double v = 2.0 * j / (d - 1) - 1.0;
    const double h = std::sin(kKernelPi * t / d) / (kKernelPi * t / d);
    w[j] = std::cyl_bessel_i(0.0, 15.0 * std::sqrt(1.0 - v * v)) / std::cyl_bessel_i(0.0, 15.0) * h;
  }
  const double sum = std::accumulate(w.begin(), w.end(), 0.0);
  for (int j = 0; j < d; ++j) EXPECT_NEAR(s.k.decimationFir[j], w[j] / sum, 1e-6) << j;
}

TEST(InterpolationKernelFir, WeightsThatVanishFallBackToEqualWeights) {
  struct Case {
    int32_t window;
    double parameter;
    int32_t taps;
  };
  // Hann over two taps is zero at both ends; a very narrow Gaussian is zero
  // (or below the smallest float) at every tap of an even count.
  for (const Case& c : {Case{1, 1.0, 2}, Case{1, 3.0, 2}, Case{4, 100.0, 4}, Case{4, 13.6, 2}}) {
    SCOPED_TRACE(testing::Message() << "window " << c.window << " p " << c.parameter << " taps " << c.taps);
    StagedKernel s(1024, c.window, 7, c.parameter, 1, c.taps);
    // When every raw weight is zero, the FIR falls back to equal weights of 1/taps instead of
    // dividing by a zero sum.
    for (int j = 0; j < c.taps; ++j) EXPECT_FLOAT_EQ(s.k.decimationFir[j], 1.0f / c.taps) << j;
  }
}

// ---- the plug-in's QUALITY state ----

TEST_F(InterpolationKernelTest, NewInstanceHasNoTableAndNoOversampling) {
  EXPECT_EQ(q.kernelSize, 4096);
  EXPECT_EQ(q.zeroCrossings, 7);
  EXPECT_EQ(q.sincTable, nullptr);
  EXPECT_EQ(q.subSteps, 1);
  EXPECT_EQ(q.subStepWeight, 1.0f);
  EXPECT_EQ(q.firTaps, 1);
  EXPECT_EQ(q.firStepWeight, 1.0f);
  EXPECT_EQ(q.decimationFir[0], 1.0f);
  EXPECT_EQ(q.filterOversampling, 1);
  EXPECT_EQ(q.filterOversamplingReciprocal, 1.0f);
  EXPECT_EQ(q.antiAliasResonance, 0.0f);
  EXPECT_FLOAT_EQ(q.antiAliasCutoff, 0.28f);
}

TEST_F(InterpolationKernelTest, DefaultKernelIsKaiserWithoutOversampling) {
  // Whatever a previous instrument set up is replaced.
  buildInterpolationKernel(q, 1024, 0, 3, 1.0, 4, 10);
  q.filterOversampling = 8;
  q.filterOversamplingReciprocal = 0.125f;
  q.antiAliasResonance = 0.38f;
  q.antiAliasCutoff = 0.4f;

  buildDefaultKernel(q);

  StagedKernel kaiser(4096, 6, 7, 15.0, 1, 1);
  EXPECT_EQ(q.kernelSize, 4096);
  EXPECT_EQ(q.zeroCrossings, 7);
  EXPECT_EQ(q.kernelScale, 512.0f);
  ASSERT_NE(q.sincTable, nullptr);
  for (int i = 0; i <= 4097; ++i) ASSERT_EQ(q.sincTable[i], kaiser.k.sincTable[i]) << i;
  // The phase rows too, 64-byte aligned behind this instance's own table,
  // on the first build in the process and on a later one alike.
  for (int round = 0; round < 2; ++round) {
    ASSERT_NE(q.phaseRows, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q.phaseRows) % 64, 0u);
    // The phase rows start after the last table entry, index 4097, which places them behind this
    // instance's own table.
    EXPECT_GT(q.phaseRows, q.sincTable + 4097);
    ASSERT_EQ(q.phaseRowCount, kaiser.k.phaseRowCount);
    ASSERT_EQ(q.phaseRowStride, kaiser.k.phaseRowStride);
    EXPECT_EQ(q.phaseRowMargin, kaiser.k.phaseRowMargin);
    const int rowFloats = q.phaseRowCount * q.phaseRowStride;
    for (int i = 0; i < rowFloats; ++i) ASSERT_EQ(q.phaseRows[i], kaiser.k.phaseRows[i]) << i;
    // A second QualityState must get its own table, not share q's. Rebuilding q afterwards makes
    // the next round check a rebuild over an existing kernel.
    QualityState other{};
    setQualityDefaults(other);
    buildDefaultKernel(other);
    EXPECT_NE(other.sincTable, q.sincTable);
    freeInterpolationKernel(other);
    buildDefaultKernel(q);
  }
  EXPECT_EQ(q.subSteps, 1);
  EXPECT_EQ(q.subStepWeight, 1.0f);
  EXPECT_EQ(q.firTaps, 1);
  EXPECT_EQ(q.firStepWeight, 1.0f);
  EXPECT_EQ(q.decimationFir[0], 1.0f);
  EXPECT_EQ(q.filterOversampling, 1);
  EXPECT_EQ(q.filterOversamplingReciprocal, 1.0f);
  EXPECT_EQ(q.antiAliasResonance, 0.0f);
  EXPECT_FLOAT_EQ(q.antiAliasCutoff, 0.28f);
}

TEST_F(InterpolationKernelTest, BuildReplacesTableAndFirButNotTheFilterSettings) {
  q.filterOversampling = 4;
  q.filterOversamplingReciprocal = 0.25f;
  q.antiAliasCutoff = 0.36f;
  // Unlike buildDefaultKernel, this call leaves oversampling, its reciprocal and the cutoff as
  // they were set above.
  buildInterpolationKernel(q, 2048, 1, 15, 2.0, 2, 5);
  EXPECT_EQ(q.kernelSize, 2048);
  EXPECT_EQ(q.zeroCrossings, 15);
  EXPECT_FLOAT_EQ(q.kernelScale, 128.0f);
  EXPECT_EQ(q.subSteps, 2);
  EXPECT_EQ(q.firTaps, 5);
  EXPECT_FLOAT_EQ(q.firStepWeight, 0.2f);
  // Two sub-steps bake a weight of 1/2 into entry 0, the sinc peak. The step weight 0.2 on the
  // line above is 1/5 for five taps.
  EXPECT_FLOAT_EQ(q.sincTable[0], 0.5f);
  EXPECT_EQ(q.filterOversampling, 4);
  EXPECT_EQ(q.filterOversamplingReciprocal, 0.25f);
  EXPECT_FLOAT_EQ(q.antiAliasCutoff, 0.36f);
  // A rebuild over an existing table frees the old one (the leak checker
  // would report it otherwise).
  buildInterpolationKernel(q, 4096, 0, 7, 1.0, 1, 10);
  EXPECT_EQ(q.kernelSize, 4096);
}

TEST_F(InterpolationKernelTest, PreparingLeavesTheLiveKernelUntilItIsInstalled) {
  buildDefaultKernel(q);
  float* live = q.sincTable;
  const float entry = live[300];

  InterpolationKernel staged{};
  // Preparing works on a separate record, so the render can keep reading q's current table while a
  // new kernel is built.
  prepareInterpolationKernel(staged, 1024, 3, 5, 2.0, 3, 16);
  // The render keeps reading the old kernel, untouched.
  EXPECT_EQ(q.sincTable, live);
  EXPECT_EQ(q.sincTable[300], entry);
  EXPECT_EQ(q.kernelSize, 4096);
  EXPECT_EQ(q.firTaps, 1);

  float* newTable = staged.sincTable;
  // Installing moves the staged table into q and clears the staged pointer, so ownership passes to
  // q. The old table is returned, and the caller must free it with freeSincTable.
  float* old = installInterpolationKernel(q, staged);
  EXPECT_EQ(old, live);
  EXPECT_EQ(staged.sincTable, nullptr);
  EXPECT_EQ(q.sincTable, newTable);
  EXPECT_EQ(q.kernelSize, 1024);
  EXPECT_EQ(q.zeroCrossings, 5);
  EXPECT_EQ(q.subSteps, 3);
  EXPECT_EQ(q.firTaps, 16);
  // Installing changes only the kernel fields, not the filter oversampling.
  EXPECT_EQ(q.filterOversampling, 1);
  freeSincTable(old);
}

TEST_F(InterpolationKernelTest, PreparingAgainIntoTheSameRecordFreesItsPreviousTable) {
  InterpolationKernel staged{};
  prepareInterpolationKernel(staged, 1024, 0, 7, 1.0, 1, 1);
  // Preparing the default kernel into a record that already holds a table replaces that table, and
  // the earlier 1024-entry kernel is gone.
  prepareDefaultKernel(staged);
  EXPECT_EQ(staged.kernelSize, 4096);
  EXPECT_EQ(staged.firTaps, 1);
  EXPECT_EQ(staged.decimationFir[0], 1.0f);
  freeSincTable(installInterpolationKernel(q, staged));
  EXPECT_EQ(q.kernelScale, 512.0f);
}

TEST_F(InterpolationKernelTest, FreeingClearsTheTable) {
  buildDefaultKernel(q);
  // Freeing leaves a null table, so a second free sees nullptr.
  freeInterpolationKernel(q);
  EXPECT_EQ(q.sincTable, nullptr);
  freeInterpolationKernel(q);  // twice is harmless
}

}  // namespace
}  // namespace velostrin
