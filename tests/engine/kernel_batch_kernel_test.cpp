// The slot player's four-readings kernel sums (two channels and one): every
// reading and channel gets the sum the one-reading forms give, added in tap
// order, bit for bit, for every width, with each reading at its own position
// and weight row, and for hostile taps and weights (NaN, infinities, signed
// zeros, subnormals, values whose products or sums overflow); and they read
// no tap or weight outside the n they are given (each in a buffer of
// exactly n floats, so that AddressSanitizer sees a stray load).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "engine/interpolation_kernel.h"
#include "engine/kernel_dot.h"

namespace velostrin::test {
namespace {

bool kernelBatchSame(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Four readings, each with its own left, right and weight buffers of
// exactly n floats.
struct KernelBatchReadings {
  int n;
  std::vector<std::unique_ptr<float[]>> buffers;
  const float* left[4];
  const float* right[4];
  const float* weights[4];

  explicit KernelBatchReadings(int taps) : n(taps) {
    for (int r = 0; r < 4; ++r) {
      float* l = make();
      float* rt = make();
      float* w = make();
      left[r] = l;
      right[r] = rt;
      weights[r] = w;
    }
  }
  float* make() {
    buffers.emplace_back(new float[static_cast<size_t>(n)]);
    return buffers.back().get();
  }
  float* mutableAt(const float* p) { return const_cast<float*>(p); }

  // The batch against kernelDotPair and kernelDot, reading by reading.
  void expectSameAsOneByOne(const char* what) {
    float sumsLeft[4];
    float sumsRight[4];
    kernelDotPairBatch4(left, right, weights, n, sumsLeft, sumsRight);
    float sumsOne[4];
    kernelDotBatch4(right, weights, n, sumsOne);
    for (int r = 0; r < 4; ++r) {
      ASSERT_TRUE(kernelBatchSame(sumsOne[r], kernelDot(right[r], weights[r], n)))
          << what << ", one channel, n " << n << ", reading " << r;
      float pair[2];
      kernelDotPair(left[r], right[r], weights[r], n, pair);
      const float single = kernelDot(left[r], weights[r], n);
      ASSERT_TRUE(kernelBatchSame(sumsLeft[r], pair[0]))
          << what << ", n " << n << ", reading " << r << ": " << sumsLeft[r] << " vs " << pair[0];
      ASSERT_TRUE(kernelBatchSame(sumsRight[r], pair[1]))
          << what << ", n " << n << ", reading " << r << ": " << sumsRight[r] << " vs " << pair[1];
      ASSERT_TRUE(kernelBatchSame(sumsLeft[r], single)) << what << ", n " << n << ", reading " << r;
    }
  }
};

// A kernel built off to the side, freed with the test.
struct KernelBatchTable {
  InterpolationKernel k{};
  KernelBatchTable(int32_t size, int32_t zeroCrossings) {
    prepareInterpolationKernel(k, size, 6, zeroCrossings, 15.0, 1, 1);
  }
  ~KernelBatchTable() { freeSincTable(k.sincTable); }
  KernelBatchTable(const KernelBatchTable&) = delete;
  KernelBatchTable& operator=(const KernelBatchTable&) = delete;
};

// Real kernels' phase rows over signals: the readings take rows for
// different fractions and data at different places, as four coming samples
// of a player do.
TEST(KernelBatchKernel, FourReadingsSumAsOneByOne) {
  uint32_t seed = 777u;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int K : {2, 3, 4, 5, 7, 8, 11, 15, 16, 31}) {
    // A table of 256 steps per frame: a power-of-two scale, so it has rows.
    KernelBatchTable table(256 * (K + 1), K);
    const InterpolationKernel& k = table.k;
    ASSERT_NE(k.phaseRows, nullptr) << K;
    const int n = 2 * K + 1;
    KernelBatchReadings readings(n);
    for (int trial = 0; trial < 200; ++trial) {
      for (int r = 0; r < 4; ++r) {
        const double phase = static_cast<double>(next() % 100000);
        float* l = readings.mutableAt(readings.left[r]);
        float* rt = readings.mutableAt(readings.right[r]);
        float* w = readings.mutableAt(readings.weights[r]);
        const float* row =
            k.phaseRows + static_cast<size_t>(next() % static_cast<uint32_t>(k.phaseRowCount)) *
                              static_cast<size_t>(k.phaseRowStride);
        for (int t = 0; t < n; ++t) {
          l[t] = static_cast<float>(0.7 * std::sin(0.013 * (phase + t)) + 0.2 * std::sin(0.31 * (phase + t)));
          rt[t] = static_cast<float>(0.5 * std::sin(0.021 * (phase + t)));
          w[t] = row[t];
        }
      }
      readings.expectSameAsOneByOne("sines");
      if (HasFatalFailure()) return;
    }
  }
}

// Hostile taps and weights placed at every tap in turn, in one reading or
// in all four, for widths with every size of last group.
TEST(KernelBatchKernel, HostileTapsAndWeightsSumAsOneByOne) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Hostile {
    const char* name;
    float tap;
    float weight;
  };
  const Hostile cases[] = {
      {"NaN tap", nan, 0.5f},
      {"NaN weight", 0.5f, nan},
      {"inf tap, zero weight", inf, 0.0f},
      {"-inf tap", -inf, 0.25f},
      {"inf weight", 0.3f, inf},
      {"zero tap, -inf weight", 0.0f, -inf},
      {"negative zero tap", -0.0f, 0.5f},
      {"negative zero weight", 0.5f, -0.0f},
      {"subnormal", FLT_MIN / 8.0f, 0.5f},
      {"overflowing product", 1e30f, 1e30f},
      {"overflowing sum", FLT_MAX, 1.0f},
      {"huge negative", -1e30f, 3.0f},
      {"zero", 0.0f, 0.0f},
  };
  for (int n : {4, 5, 6, 7, 8, 9, 15, 16, 31, 63}) {
    KernelBatchReadings readings(n);
    for (const Hostile& h : cases) {
      for (int at = 0; at < n; ++at) {
        for (bool everyReading : {false, true}) {
          for (int r = 0; r < 4; ++r) {
            float* l = readings.mutableAt(readings.left[r]);
            float* rt = readings.mutableAt(readings.right[r]);
            float* w = readings.mutableAt(readings.weights[r]);
            for (int t = 0; t < n; ++t) {
              l[t] = 0.1f * static_cast<float>(t + r) - 0.4f;
              rt[t] = -0.05f * static_cast<float>(t * r) + 0.2f;
              w[t] = 0.3f / static_cast<float>(1 + t);
            }
            if (everyReading || r == 2) {
              l[at] = h.tap;
              rt[at] = -h.tap;
              w[at] = h.weight;
            }
          }
          readings.expectSameAsOneByOne(h.name);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// Every product -0 (negative taps times zero weights): a sum that starts
// from 0.0f stays +0, in every lane.
TEST(KernelBatchKernel, NegativeZeroProductsGivePositiveZero) {
  for (int n : {5, 15, 63}) {
    KernelBatchReadings readings(n);
    for (int r = 0; r < 4; ++r) {
      float* l = readings.mutableAt(readings.left[r]);
      float* rt = readings.mutableAt(readings.right[r]);
      float* w = readings.mutableAt(readings.weights[r]);
      for (int t = 0; t < n; ++t) {
        l[t] = -1.0f;
        rt[t] = 1.0f;
        w[t] = r % 2 == 0 ? 0.0f : -0.0f;
      }
    }
    float sumsLeft[4];
    float sumsRight[4];
    kernelDotPairBatch4(readings.left, readings.right, readings.weights, n, sumsLeft, sumsRight);
    float sumsOne[4];
    kernelDotBatch4(readings.left, readings.weights, n, sumsOne);
    for (int r = 0; r < 4; ++r) {
      EXPECT_FALSE(std::signbit(sumsOne[r])) << n << ", " << r;
      EXPECT_FALSE(std::signbit(sumsLeft[r])) << n << ", " << r;
      EXPECT_FALSE(std::signbit(sumsRight[r])) << n << ", " << r;
    }
  }
}

}  // namespace
}  // namespace velostrin::test
