// The engine's constant-base powers (exp2Single, pow10Single, expSingle and
// the `^` operator's powOfBase) against the exact value: within one float ulp
// over the exponents instruments use and over the whole float range, exact
// at integer exponents, with NaN, infinities, zeros, huge and denormal
// results as pow defines them; the results over a sweep are the same bits
// on every build.
#include "engine/fast_exp2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>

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
                          Case{-std::numeric_limits<float>::max(), 0.0f}, Case{0.0f, 1.0f},
                          Case{-0.0f, 1.0f}, Case{std::numeric_limits<float>::denorm_min(), 1.0f},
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
