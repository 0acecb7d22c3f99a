// The engine's constant-base powers (exp2Single, pow10Single, expSingle and
// the `^` operator's powOfBase) against the exact value: within one float ulp
// over the exponents instruments use and over the whole float range, exact
// at integer exponents, with NaN, infinities, zeros, huge and denormal
// results as pow defines them; the results over a sweep are the same bits
// on every build; the row forms (exp2SingleRow, centsRow), four at a time,
// give the scalar forms' bits for hostile values in every lane.
#include "engine/fast_exp2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "engine/ops_arith.h"
#include "support/float_ulps.h"

namespace velostrin {
namespace {

struct PowerUnderTest {
  const char* name;
  float (*f)(float);
  long double (*exact)(long double);
  float overflowAt;  // the least exponent whose power is +inf
};

long double exactExp2(long double x) { return std::exp2(x); }
long double exactPow10(long double x) { return std::pow(10.0L, x); }
long double exactExp(long double x) { return std::exp(x); }

const PowerUnderTest kPowers[] = {
    {"exp2Single", exp2Single, exactExp2, 128.0f},
    {"pow10Single", pow10Single, exactPow10, 38.6f},
    {"expSingle", expSingle, exactExp, 88.8f},
};

// The worst distance of f from the exact power, rounded to float, over
// `steps` + 1 exponents evenly spread from `from` to `to`.
struct WorstUlp {
  int64_t ulps = 0;
  float at = 0.0f;
};
WorstUlp worstOver(const PowerUnderTest& t, double from, double to, int steps) {
  WorstUlp w;
  for (int i = 0; i <= steps; ++i) {
    const float x = static_cast<float>(from + (to - from) * i / steps);
    const float exact = static_cast<float>(t.exact(static_cast<long double>(x)));
    const int64_t d = test::floatUlpDistance(t.f(x), exact);
    if (d > w.ulps) {
      w.ulps = d;
      w.at = x;
    }
  }
  return w;
}

TEST(FastExp2, WithinOneUlpOfTheExactPower) {
  // The exponents the engine raises: cents and semitones of pitch and
  // cutoff moves (+-10 octaves), decibels (+-100 dB), the envelope curves'
  // e^(-5y); then the whole range down into the denormal results.
  struct Range {
    double from;
    double to;
  };
  for (const PowerUnderTest& t : kPowers) {
    SCOPED_TRACE(t.name);
    const double scale = t.overflowAt / 128.0;
    for (const Range& r : {Range{-10.0, 10.0}, Range{-0.5, 0.5}, Range{-150.0 * scale, 127.99 * scale}}) {
      const WorstUlp w = worstOver(t, r.from, r.to, 400000);
      EXPECT_LE(w.ulps, 1) << "at x = " << w.at << " in " << r.from << " .. " << r.to;
    }
  }
}

TEST(FastExp2, IntegerExponentsAndSpecialValues) {
  for (int n = -149; n <= 127; ++n)
    EXPECT_EQ(exp2Single(static_cast<float>(n)), std::ldexp(1.0f, n)) << "n = " << n;
  float power = 1.0f;
  for (int n = 0; n <= 10; ++n) {
    EXPECT_EQ(pow10Single(static_cast<float>(n)), power) << "n = " << n;
    power *= 10.0f;
  }
  EXPECT_EQ(expSingle(0.0f), 1.0f);

  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const PowerUnderTest& t : kPowers) {
    SCOPED_TRACE(t.name);
    struct Case {
      float x;
      float expected;
    };
    for (const Case& c : {Case{inf, inf}, Case{-inf, 0.0f}, Case{1e30f, inf}, Case{-1e30f, 0.0f},
                          Case{std::numeric_limits<float>::max(), inf}, Case{t.overflowAt, inf},
                          Case{-std::numeric_limits<float>::max(), 0.0f}, Case{0.0f, 1.0f}, Case{-0.0f, 1.0f},
                          Case{std::numeric_limits<float>::denorm_min(), 1.0f},
                          Case{static_cast<float>(std::numeric_limits<int>::max()), inf},
                          Case{static_cast<float>(std::numeric_limits<int>::min()), 0.0f}}) {
      const float y = t.f(c.x);
      EXPECT_EQ(y, c.expected) << "x = " << c.x;
      EXPECT_FALSE(std::signbit(y)) << "x = " << c.x;
    }
    EXPECT_TRUE(std::isnan(t.f(nan)));
    EXPECT_TRUE(std::isnan(t.f(-nan)));
  }
  // The smallest results: denormals as the exact power rounds them, then 0.
  EXPECT_EQ(exp2Single(-149.0f), std::numeric_limits<float>::denorm_min());
  EXPECT_EQ(exp2Single(-149.4f), std::numeric_limits<float>::denorm_min());
  EXPECT_EQ(exp2Single(-150.5f), 0.0f);
  EXPECT_EQ(exp2Single(-151.0f), 0.0f);
}

TEST(FastExp2, PowOfBaseTakesTheFastPowersForTheirBasesOnly) {
  struct Case {
    float base;
    float x;
  };
  for (const Case& c : {Case{2.0f, 0.37f}, Case{2.0f, -7.25f}, Case{10.0f, 0.37f}, Case{10.0f, -3.1f}}) {
    const float expected = c.base == 2.0f ? exp2Single(c.x) : pow10Single(c.x);
    EXPECT_EQ(powOfBase(c.base, c.x), expected) << c.base << " ^ " << c.x;
  }
  // Every other base, negative and zero ones too, is std::pow's.
  for (const Case& c : {Case{3.0f, 0.37f}, Case{-2.0f, 3.0f}, Case{-2.0f, 0.5f}, Case{0.0f, -1.0f},
                        Case{0.5f, 4.0f}, Case{1e30f, 2.0f}, Case{-8.0f, 1.0f / 3.0f}}) {
    const float y = powOfBase(c.base, c.x);
    const float expected = std::pow(c.base, c.x);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(y)) << c.base << " ^ " << c.x;
    } else {
      EXPECT_EQ(y, expected) << c.base << " ^ " << c.x;
    }
  }
}

uint32_t bitsOf(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}
float floatOfBits(uint32_t bits) {
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// Hostile and ordinary exponents: NaNs of both signs and other payloads
// (a signalling one too), infinities, zeros, denormals, the edges of the
// range the row form computes four at a time (-151 and 128) and just
// inside and outside them, the denormal results, huge values, and values
// around the table's steps (32nds) and the rounding to them (64ths).
std::vector<float> hostileExponents() {
  const float inf = std::numeric_limits<float>::infinity();
  const float denormal = std::numeric_limits<float>::denorm_min();
  std::vector<float> x = {std::numeric_limits<float>::quiet_NaN(),
                          -std::numeric_limits<float>::quiet_NaN(),
                          floatOfBits(0x7FC01234u),
                          floatOfBits(0xFFFFFFFFu),
                          std::numeric_limits<float>::signaling_NaN(),
                          inf,
                          -inf,
                          0.0f,
                          -0.0f,
                          denormal,
                          -denormal,
                          1e-40f,
                          -1e-40f,
                          std::numeric_limits<float>::min(),
                          128.0f,
                          std::nextafter(128.0f, 0.0f),
                          std::nextafter(128.0f, inf),
                          -151.0f,
                          std::nextafter(-151.0f, 0.0f),
                          std::nextafter(-151.0f, -inf),
                          -150.5f,
                          -149.4f,
                          -149.0f,
                          -126.0f,
                          -127.3f,
                          1e30f,
                          -1e30f,
                          std::numeric_limits<float>::max(),
                          -std::numeric_limits<float>::max(),
                          static_cast<float>(std::numeric_limits<int>::max()),
                          static_cast<float>(std::numeric_limits<int>::min()),
                          1.0f,
                          -1.0f,
                          0.37f,
                          -7.25f,
                          2.5075f,
                          -0.0009766f};
  for (int j = -64; j <= 64; ++j) {
    const float step = static_cast<float>(j) / 64.0f;
    x.push_back(step);
    x.push_back(std::nextafter(step, inf));
    x.push_back(std::nextafter(step, -inf));
    x.push_back(step - 100.0f);
  }
  return x;
}

// The row form gives exp2Single's bits for every element: each hostile
// exponent in each of the four lanes of a group among ordinary ones (and
// four of it at once), in rows whose length leaves a tail; then the sweep
// of ordinary exponents.
TEST(FastExp2, RowFormGivesTheScalarBitsInEveryLane) {
  const std::vector<float> hostile = hostileExponents();
  const float ordinary[] = {0.37f, -3.1f, 11.0f, -0.5f, 5.03125f, -20.2f, 0.0f, 1.75f, -9.9f};
  for (int length : {1, 3, 4, 7, 8, 64}) {
    for (float h : hostile) {
      for (int at = -1; at < length; ++at) {
        std::vector<float> x(static_cast<size_t>(length));
        for (int s = 0; s < length; ++s) x[static_cast<size_t>(s)] = at < 0 || s == at ? h : ordinary[s % 9];
        std::vector<float> y(static_cast<size_t>(length), 12345.0f);
        exp2SingleRow(x.data(), y.data(), length);
        for (int s = 0; s < length; ++s)
          ASSERT_EQ(bitsOf(y[static_cast<size_t>(s)]), bitsOf(exp2Single(x[static_cast<size_t>(s)])))
              << "x = " << x[static_cast<size_t>(s)] << " at " << s << " of " << length << ", hostile at "
              << at;
      }
    }
  }
  std::vector<float> x(64);
  std::vector<float> y(64);
  for (int i = -400000; i <= 400000; i += 64) {
    for (int s = 0; s < 64; ++s)
      x[static_cast<size_t>(s)] = static_cast<float>(i + s) * 3.8e-4f;  // -152 .. 152
    exp2SingleRow(x.data(), y.data(), 64);
    for (int s = 0; s < 64; ++s)
      ASSERT_EQ(bitsOf(y[static_cast<size_t>(s)]), bitsOf(exp2Single(x[static_cast<size_t>(s)])))
          << "x = " << x[static_cast<size_t>(s)];
  }
}

// CENTS over a row gives the pair form's bits at every sample, with either
// operand a row or one value: hostile cents (whose quotient by 1200 meets
// the hostile exponents) against hostile and ordinary bases, in each lane.
TEST(FastExp2, CentsRowGivesThePairFormsBits) {
  std::vector<float> cents = {
      1200.0f * 128.0f,     1200.0f * -151.0f,     1e38f, -1e38f, 181199.99f, 153599.99f,
      3009.0f * 0.0630075f, -28.1975908f * 3009.0f};
  for (float h : hostileExponents()) cents.push_back(h * 1200.0f);
  for (float h : hostileExponents()) cents.push_back(h);
  const float inf = std::numeric_limits<float>::infinity();
  const float bases[] = {440.01082f,
                         -1.0f,
                         0.0f,
                         -0.0f,
                         inf,
                         -inf,
                         std::numeric_limits<float>::quiet_NaN(),
                         -std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::denorm_min(),
                         1e30f};
  const float ordinaryCents[] = {-1200.0f, 35.5f, 0.0f, 190.0f, -4000.0f, 7.0f};
  constexpr int kLength = 11;
  for (float c : cents) {
    for (float base : bases) {
      for (int at = -1; at < kLength; ++at) {
        float a0[kLength];
        float a1[kLength];
        for (int s = 0; s < kLength; ++s) {
          const bool hostileHere = at < 0 || s == at;
          a1[s] = hostileHere ? c : ordinaryCents[s % 6];
          a0[s] = hostileHere ? base : 0.5f + static_cast<float>(s);
        }
        // Both rows; the base as one value; the cents as one value.
        for (int form = 0; form < 3; ++form) {
          float out[kLength];
          const float steadyCents = at < 0 ? c : ordinaryCents[0];
          centsRow(form == 1 ? nullptr : a0, base, form == 2 ? nullptr : a1, steadyCents, out, kLength);
          for (int s = 0; s < kLength; ++s) {
            const float arguments[2] = {form == 1 ? base : a0[s], form == 2 ? steadyCents : a1[s]};
            float expected[2];
            centsPair(arguments, arguments, expected);
            ASSERT_EQ(bitsOf(out[s]), bitsOf(expected[0]))
                << "CENTS(" << arguments[0] << ", " << arguments[1] << ") at " << s << ", form " << form;
          }
        }
      }
    }
  }
}

// The rendered samples depend on every bit of these powers: a hash of their
// result bits over a sweep, the same on every platform and build.
TEST(FastExp2, PowersGiveTheSameBitsOnEveryBuild) {
  uint64_t sum = 0;
  for (int i = -400000; i <= 400000; ++i) {
    const float x = static_cast<float>(i) * 9.5e-5f;  // -38 .. 38
    for (float y : {exp2Single(x), pow10Single(x), expSingle(x)}) {
      uint32_t bits;
      std::memcpy(&bits, &y, sizeof bits);
      sum = sum * 1099511628211ull + bits;
    }
  }
  EXPECT_EQ(sum, 13624116247489427539ull);
}

}  // namespace
}  // namespace velostrin
