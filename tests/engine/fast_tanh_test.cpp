// The engine's own tanh functions (tanhFloat, and tanhSingle of the
// saturating filters) against the exact value: within two float ulps (one for
// tanhSingle, an absolute error below 6e-8) over a
// table of awkward inputs and a dense sweep, with NaN, infinities, zeros, huge
// values and denormals handled as tanh defines them; tanhSingle's results
// over a sweep are the same bits on every build.
#include "engine/fast_tanh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "support/float_ulps.h"

namespace velostrin {
namespace {

float tanhExact(float x) { return static_cast<float>(std::tanh(static_cast<long double>(x))); }

struct TanhUnderTest {
  const char* name;
  float (*f)(float);
  int64_t maxUlps;
};
constexpr TanhUnderTest kTanhs[] = {{"tanhFloat", tanhFloat, 2}, {"tanhSingle", tanhSingle, 1}};

TEST(FastTanh, SpecialValues) {
  for (const TanhUnderTest& t : kTanhs) {
    SCOPED_TRACE(t.name);
    const auto tanhFloat = t.f;
    const float inf = std::numeric_limits<float>::infinity();
    const float denormal = std::numeric_limits<float>::denorm_min();
    EXPECT_TRUE(std::isnan(tanhFloat(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(tanhFloat(-std::numeric_limits<float>::quiet_NaN())));
    struct Case {
      float x;
      float expected;
    };
    for (const Case& c : {Case{inf, 1.0f}, Case{-inf, -1.0f}, Case{1e30f, 1.0f}, Case{-1e30f, -1.0f},
                          Case{std::numeric_limits<float>::max(), 1.0f}, Case{9.5f, 1.0f},
                          Case{-12.0f, -1.0f}, Case{0.0f, 0.0f}, Case{denormal, denormal},
                          Case{-denormal, -denormal}, Case{1e-38f, 1e-38f}, Case{-3e-39f, -3e-39f}}) {
      const float y = tanhFloat(c.x);
      EXPECT_EQ(y, c.expected) << "x = " << c.x;
      EXPECT_EQ(std::signbit(y), std::signbit(c.expected)) << "x = " << c.x;
    }
    EXPECT_TRUE(std::signbit(tanhFloat(-0.0f)));
  }
}

TEST(FastTanh, WithinItsUlpsOfTheExactValue) {
  for (const TanhUnderTest& t : kTanhs) {
    SCOPED_TRACE(t.name);
    const auto tanhFloat = t.f;
    // The awkward places: the small-argument cut, the range-reduction steps
    // (multiples of ln 2 / 2 after doubling), the saturation cuts.
    const float table[] = {1e-30f, 1e-8f,       0x1p-13f, 0x1.0p-12f,  1e-3f, 0.1f,   0.17328679f,
                           0.25f,  0.34657359f, 0.5f,     0.54930614f, 0.75f, 1.0f,   1.5f,
                           2.0f,   3.0f,        5.0f,     7.0f,        7.9f,  8.5f,   8.999999f,
                           9.0f,   9.49f,       1.0e-5f,  0.3f,        4.2f,  3.6e-4f};
    for (float x : table)
      for (float s : {1.0f, -1.0f}) {
        const float v = s * x;
        EXPECT_LE(test::floatUlpDistance(tanhFloat(v), tanhExact(v)), t.maxUlps) << "x = " << v;
      }
    int64_t worst = 0;
    float worstAt = 0.0f;
    for (int i = -200000; i <= 200000; ++i) {
      const float x = static_cast<float>(i) * 5e-5f;  // -10 .. 10
      const int64_t d = test::floatUlpDistance(tanhFloat(x), tanhExact(x));
      if (d > worst) {
        worst = d;
        worstAt = x;
      }
    }
    for (int e = -140; e <= 4; ++e)
      for (float m : {1.0f, 1.37f, 1.99f}) {
        const float x = std::ldexp(m, e);
        const int64_t d = test::floatUlpDistance(tanhFloat(x), tanhExact(x));
        if (d > worst) {
          worst = d;
          worstAt = x;
        }
      }
    EXPECT_LE(worst, t.maxUlps) << "at x = " << worstAt;
  }
}

TEST(FastTanh, OddAndMonotonic) {
  for (const TanhUnderTest& t : kTanhs) {
    SCOPED_TRACE(t.name);
    const auto tanhFloat = t.f;
    float previous = -1.0f;
    for (int i = -100000; i <= 100000; ++i) {
      const float x = static_cast<float>(i) * 1e-4f;
      const float y = tanhFloat(x);
      ASSERT_EQ(tanhFloat(-x), -y) << "x = " << x;
      ASSERT_GE(y, previous) << "x = " << x;
      previous = y;
    }
  }
}

// The saturating filters' samples depend on every bit of tanhSingle: a sum
// of its result bits over a sweep, the same on every platform and build.
TEST(FastTanh, SingleGivesTheSameBitsOnEveryBuild) {
  uint64_t sum = 0;
  for (int i = -400000; i <= 400000; ++i) {
    const float y = tanhSingle(static_cast<float>(i) * 2.5e-5f);
    uint32_t bits;
    std::memcpy(&bits, &y, sizeof bits);
    sum = sum * 1099511628211ull + bits;
  }
  EXPECT_EQ(sum, 14647510856324697168ull);
}

#if defined(__SSE2__)
// The four-lane form gives tanhSingle's bits in every lane: a dense sweep
// over the whole computed range, the cuts, and the values tanh defines
// (NaN, infinities, zeros, denormals, huge), mixed within one register.
TEST(FastTanh, FourLanesGiveTheSingleFormsBits) {
  std::vector<float> inputs;
  for (int i = -420000; i <= 420000; ++i) inputs.push_back(static_cast<float>(i) * 2.5e-5f);
  for (int e = -149; e <= 127; ++e)
    for (float m : {1.0f, 1.37f, 1.99f}) {
      inputs.push_back(std::ldexp(m, e));
      inputs.push_back(-std::ldexp(m, e));
    }
  const float inf = std::numeric_limits<float>::infinity();
  for (float v : {std::numeric_limits<float>::quiet_NaN(),
                  -std::numeric_limits<float>::quiet_NaN(),
                  inf,
                  -inf,
                  0.0f,
                  -0.0f,
                  1e30f,
                  -1e30f,
                  std::numeric_limits<float>::max(),
                  9.5f,
                  -9.5f,
                  std::nextafter(9.5f, 0.0f),
                  9.0f,
                  -9.0f,
                  std::nextafter(9.0f, 0.0f),
                  0x1p-13f,
                  std::nextafter(0x1p-13f, 0.0f),
                  std::numeric_limits<float>::denorm_min(),
                  0.17328679f,
                  0.34657359f})
    inputs.push_back(v);
  while (inputs.size() % 4 != 0) inputs.push_back(0.5f);
  for (size_t i = 0; i < inputs.size(); i += 4) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, tanhSingle4(_mm_loadu_ps(&inputs[i])));
    for (size_t l = 0; l < 4; ++l) {
      const float expected = tanhSingle(inputs[i + l]);
      uint32_t a;
      uint32_t b;
      std::memcpy(&a, &lanes[l], sizeof a);
      std::memcpy(&b, &expected, sizeof b);
      ASSERT_EQ(a, b) << "x = " << inputs[i + l];
    }
  }
}
#endif

}  // namespace
}  // namespace velostrin
