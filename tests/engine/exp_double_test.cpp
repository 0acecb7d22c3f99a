// The envelope's inline e^x in double precision (expDouble) and its row
// form: within a few double ulps of the exact power over its whole range,
// the float an exponential stage makes from it the C library's one over the
// envelope's range, the C library's value outside the range and for NaN and
// infinities, and the row form the scalar bits for hostile values in either
// lane.
#include "engine/exp_double.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace velostrin {
namespace {

// The distance in doubles between two positive finite doubles.
uint64_t doubleUlps(double a, double b) {
  const uint64_t x = std::bit_cast<uint64_t>(a);
  const uint64_t y = std::bit_cast<uint64_t>(b);
  return x > y ? x - y : y - x;
}

std::vector<double> hostileArguments() {
  const double inf = std::numeric_limits<double>::infinity();
  return {std::numeric_limits<double>::quiet_NaN(),
          -std::numeric_limits<double>::quiet_NaN(),
          inf,
          -inf,
          700.0,
          -700.0,
          std::nextafter(700.0, inf),
          std::nextafter(-700.0, -inf),
          709.7,
          -745.2,
          1e30,
          -1e30,
          0.0,
          -0.0,
          std::numeric_limits<double>::denorm_min(),
          -5.0};
}

TEST(ExpDouble, StaysWithinFourUlpsOfTheExactPower) {
  for (int i = -700000; i <= 700000; i += 7) {
    const double x = i * 1e-3 + 1e-7;
    const long double exact = std::exp(static_cast<long double>(x));
    const double y = expDouble(x);
    ASSERT_LE(doubleUlps(y, static_cast<double>(exact)), 4u) << "x = " << x;
  }
}

TEST(ExpDouble, GivesTheCLibrarysValueOutsideItsRangeAndAtHostileArguments) {
  for (double x : hostileArguments()) {
    if (x >= -700.0 && x <= 700.0) continue;
    const double y = expDouble(x);
    const double z = std::exp(x);
    if (std::isnan(z))
      EXPECT_TRUE(std::isnan(y)) << x;
    else
      EXPECT_EQ(std::bit_cast<uint64_t>(y), std::bit_cast<uint64_t>(z)) << x;
  }
  EXPECT_EQ(expDouble(0.0), 1.0);
  EXPECT_EQ(expDouble(-0.0), 1.0);
}

// The exponential stages' levels: a float made from e^(-5 x), x in [0, 1),
// is the float the C library's exp gives.
TEST(ExpDouble, EnvelopeLevelsAreTheCLibrarysFloats) {
  constexpr double kExpK = 1.0067836;
  for (int i = 0; i < 200000; ++i) {
    const double x = -5.0 * (i / 200000.0 + 1.3e-9 * (i % 7));
    const float ours = static_cast<float>((expDouble(x) * kExpK - (kExpK - 1.0)) * 0.7 + 0.1);
    const float theirs = static_cast<float>((std::exp(x) * kExpK - (kExpK - 1.0)) * 0.7 + 0.1);
    ASSERT_EQ(ours, theirs) << "x = " << x;
  }
}

// Each hostile argument in each lane of a pair among ordinary ones (and in
// every element at once), in rows whose length leaves a tail.
TEST(ExpDouble, RowFormGivesTheScalarBitsInEveryLane) {
  const double ordinary[] = {-0.37, -4.99, 3.1, -0.0001, 12.5, -200.25, 0.5};
  for (int length : {1, 2, 3, 4, 7, 64}) {
    for (double h : hostileArguments()) {
      for (int at = -1; at < length; ++at) {
        std::vector<double> x(static_cast<size_t>(length));
        for (int s = 0; s < length; ++s) x[static_cast<size_t>(s)] = at < 0 || s == at ? h : ordinary[s % 7];
        std::vector<double> y(static_cast<size_t>(length), 12345.0);
        expDoubleRow(x.data(), y.data(), length);
        for (int s = 0; s < length; ++s) {
          const double want = expDouble(x[static_cast<size_t>(s)]);
          const double got = y[static_cast<size_t>(s)];
          if (std::isnan(want))
            ASSERT_TRUE(std::isnan(got)) << "x = " << x[static_cast<size_t>(s)];
          else
            ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want))
                << "x = " << x[static_cast<size_t>(s)] << " at " << s;
        }
      }
    }
  }
  // In place, as the envelope calls it, over a sweep of the range.
  std::vector<double> x(64);
  for (int i = -7000; i <= 7000; i += 64) {
    for (int s = 0; s < 64; ++s) x[static_cast<size_t>(s)] = (i + s) * 0.1 + 0.013;
    std::vector<double> y = x;
    expDoubleRow(y.data(), y.data(), 64);
    for (int s = 0; s < 64; ++s)
      ASSERT_EQ(std::bit_cast<uint64_t>(y[static_cast<size_t>(s)]),
                std::bit_cast<uint64_t>(expDouble(x[static_cast<size_t>(s)])))
          << "x = " << x[static_cast<size_t>(s)];
  }
}

}  // namespace
}  // namespace velostrin
