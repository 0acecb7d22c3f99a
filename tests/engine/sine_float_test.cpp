// The engine's sine, one lane or four, gives glibc's sinf floats over the
// arguments the state-variable filters' cutoff gives it (|y| up to
// 0.45 pi / 2) and past them: the stored renders of filtered instruments were
// made with glibc's sinf.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "engine/filters.h"
#include "engine/sine_float.h"

namespace velostrin {
namespace {

// Every 997th float of magnitude below 0.75 of both signs (about 2.1
// million), then the edges: zeros, denormals, the ends of the identity and
// polynomial ranges, the cutoff's largest argument, infinities, NaN and
// large values.
std::vector<float> sampledArguments() {
  std::vector<float> args;
  for (uint32_t b = 0; b < sine_float_detail::kPolynomialBelow; b += 997) {
    args.push_back(std::bit_cast<float>(b));
    args.push_back(std::bit_cast<float>(b | 0x80000000u));
  }
  const float inf = std::numeric_limits<float>::infinity();
  const float edges[] = {0.0f,
                         std::numeric_limits<float>::denorm_min(),
                         std::bit_cast<float>(0x007FFFFFu),
                         std::numeric_limits<float>::min(),
                         std::bit_cast<float>(sine_float_detail::kIdentityBelow - 1),
                         std::bit_cast<float>(sine_float_detail::kIdentityBelow),
                         0.45f * (0.5f * kFilterPi),
                         std::bit_cast<float>(sine_float_detail::kPolynomialBelow - 1),
                         std::bit_cast<float>(sine_float_detail::kPolynomialBelow),
                         0.7853982f,
                         1.0f,
                         3.0f,
                         1e6f,
                         1e30f,
                         std::numeric_limits<float>::max(),
                         inf};
  for (float e : edges) {
    args.push_back(e);
    args.push_back(-e);
  }
  args.push_back(std::numeric_limits<float>::quiet_NaN());
  args.push_back(-std::numeric_limits<float>::quiet_NaN());
  while (args.size() % 4 != 0) args.push_back(0.5f);
  return args;
}

// The first argument at which `sine` and `reference` give other bits, or
// none.
template <class Sine, class Reference>
std::optional<float> firstDifference(const std::vector<float>& args, Sine&& sine, Reference&& reference) {
  for (float y : args)
    if (std::bit_cast<uint32_t>(sine(y)) != std::bit_cast<uint32_t>(reference(y))) return y;
  return std::nullopt;
}

TEST(SineFloat, GivesTheCLibrarysSinf) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "the C library's sinf of this platform is not glibc's";
#endif
  const std::optional<float> differs =
      firstDifference(sampledArguments(), sineFloat, [](float y) { return std::sin(y); });
  EXPECT_FALSE(differs.has_value()) << "y = " << *differs;
}

// What glibc's sinf gives, pinned, so that a platform with another C library
// is seen to give the same coefficients; and four lanes at a time what one
// lane at a time gives, the edges mixing polynomial, identity and library
// lanes in one register.
TEST(SineFloat, GivesTheSameFloatsOnEveryPlatform) {
  const struct {
    float y;
    float sine;
  } pinned[] = {
      {0x1.69e956p-1f, 0x1.4c8474p-1f},   {0x1p-1f, 0x1.eaee88p-2f},
      {0x1.99999ap-4f, 0x1.98eaeep-4f},   {0x1.0624dep-10f, 0x1.0624dcp-10f},
      {-0x1.333334p-2f, -0x1.2e9cdap-2f}, {0x1p-12f, 0x1p-12f},
      {0x1.7ffffep-1f, 0x1.5cffcp-1f},    {-0x1.948a66p-7f, -0x1.9487c4p-7f},
  };
  for (const auto& p : pinned)
    EXPECT_EQ(std::bit_cast<uint32_t>(sineFloat(p.y)), std::bit_cast<uint32_t>(p.sine)) << "y = " << p.y;
  EXPECT_EQ(std::bit_cast<uint32_t>(svfCutoffSine(1.0f)), std::bit_cast<uint32_t>(0x1.4c8474p-1f));
#if defined(__SSE2__)
  const std::vector<float> args = sampledArguments();
  std::vector<float> four(args.size());
  for (size_t i = 0; i < args.size(); i += 4) _mm_storeu_ps(&four[i], sineFloatFour(_mm_loadu_ps(&args[i])));
  size_t differs = args.size();
  for (size_t i = 0; i < args.size() && differs == args.size(); ++i)
    if (std::bit_cast<uint32_t>(four[i]) != std::bit_cast<uint32_t>(sineFloat(args[i]))) differs = i;
  EXPECT_EQ(differs, args.size()) << "y = " << args[differs % args.size()];
#endif
}

}  // namespace
}  // namespace velostrin
