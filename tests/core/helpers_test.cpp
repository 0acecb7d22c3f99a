// test-labels: threads
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/denormals.h"
#include "core/float_conv.h"
#include "core/number_parse.h"
#include "core/random.h"
#include "core/sample_time.h"
#include "core/text_format.h"

namespace velostrin {
namespace {

// ---- random numbers -------------------------------------------------------

// Draws `count` numbers on a new thread, after seeding when `seed` is given.
std::vector<int> drawOnNewThread(int count, const uint32_t* seed) {
  // The vector is captured by reference and filled on the other thread; it is read only after the
  // join, so every push has finished by then.
  std::vector<int> draws;
  // A fresh thread is used so that the generator state the test sees belongs to that thread alone;
  // with a null seed no seeding call is made, which exposes the state a new thread starts from.
  std::thread t([&] {
    if (seed != nullptr) seedRandom(*seed);
    for (int i = 0; i < count; ++i) draws.push_back(nextRandom());
  });
  // Joining before the return keeps the reference captures of draws, seed and count valid for the
  // whole run of the lambda.
  t.join();
  return draws;
}

// An unseeded thread and a thread seeded with 1 must give the same ten values, which shows that a
// new thread starts as if seeded with 1.
TEST(HelpersRandom, UnseededThreadStartsFromSeedOne) {
  // The classic C library sequence for seed 1.
  const std::vector<int> expected{41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  EXPECT_EQ(drawOnNewThread(10, nullptr), expected);
  const uint32_t one = 1;
  EXPECT_EQ(drawOnNewThread(10, &one), expected);
}

TEST(HelpersRandom, StateWrapsAtThirtyTwoBits) {
  // 0xFFFFFFFF * 214013 + 2531011 = 2316998 (mod 2^32); 2316998 >> 16 = 35.
  const uint32_t seed = 0xFFFFFFFFu;
  // One draw is enough here, because the first output depends only on the single state update
  // traced above.
  EXPECT_EQ(drawOnNewThread(1, &seed), std::vector<int>{35});
}

TEST(HelpersRandom, EachThreadHasItsOwnGenerator) {
  // Two draws are taken on this thread around another thread's seeding and drawing, then the seed
  // is reset; if the generator were shared, the second value would have moved on and would no
  // longer recur in order.
  seedRandom(12345);
  const int first = nextRandom();
  // Another thread seeding and drawing leaves this thread's sequence alone.
  const uint32_t other = 999;
  drawOnNewThread(5, &other);
  const int second = nextRandom();
  seedRandom(12345);
  EXPECT_EQ(nextRandom(), first);
  EXPECT_EQ(nextRandom(), second);
  // Each of 1000 draws must lie in [0, kRandomMax]; ASSERT stops at the first value out of range
  // instead of reporting a thousand failures.
  for (int i = 0; i < 1000; ++i) {
    int r = nextRandom();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, kRandomMax);
  }
}

// ---- text formatting ------------------------------------------------------

struct FormatCase {
  // Holds the already formatted text, so every formatString call in a list runs while the
  // initializer list is built, before any comparison is made.
  std::string got;
  const char* expected;
};

void expectCases(const std::vector<FormatCase>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    // All cases share one source line, so the index is the only way to tell which entry failed.
    EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
  }
}

TEST(HelpersFormat, Integers) {
  // These three are used only in the non-Windows block; the #else branch casts them to void so the
  // Windows build does not warn that they are unused.
  const size_t size = 123456789;
  const ptrdiff_t diff = -42;
  const intmax_t imax = -7;
  // Worked values: %hd takes 70000 as a short, and 70000 − 65536 = 4464; %.3d pads the digits of
  // −5 to "-005", and width 8 adds four spaces in front; %05d puts the sign before the zero
  // padding, giving "-0042".
  expectCases({
      {formatString("%d|%i|%u", -5, 17, 4000000000u), "-5|17|4000000000"},
      {formatString("[%5d][%-5d][%05d][%+d][% d]", 42, 42, -42, 7, 7), "[   42][42   ][-0042][+7][ 7]"},
      {formatString("%x %X %#x %o %#o", 255u, 255u, 255u, 8u, 8u), "ff FF 0xff 10 010"},
      {formatString("%.3d|%8.3d", 5, -5), "005|    -005"},
      {formatString("%ld %lu", -123456L, 123456UL), "-123456 123456"},
      {formatString("%lld %llu", LLONG_MIN, ULLONG_MAX), "-9223372036854775808 18446744073709551615"},
      {formatString("%hd %hu", 70000, 70000), "4464 4464"},
  });
#if !defined(_WIN32)
  // Conversions the Windows build's format check does not know.
  expectCases({
      {formatString("%zu %zd %td %jd", size, static_cast<ptrdiff_t>(-3), diff, imax), "123456789 -3 -42 -7"},
      {formatString("%hhd %hhu", 300, 300), "44 44"},
      // Microsoft's "L" means double; here, as in C, it takes a long double.
      {formatString("%Lf", 0.25L), "0.250000"},
  });
#else
  (void)size;
  (void)diff;
  (void)imax;
#endif
}

// These cases have no platform guard, so the I64 and I32 length prefixes are expected to work on
// every build.
TEST(HelpersFormat, WindowsSixtyFourBitConversions) {
  const int64_t big = INT64_MIN;
  const uint64_t ubig = UINT64_MAX;
  // 10000000000 exceeds 2^32 (about 4.29e9), so a conversion that read only 32 bits would shift
  // the arguments after it; the "then %d" case checks that the following argument still comes out
  // as 7.
  const int64_t samplepos = 10000000000LL;
  expectCases({
      {formatString("%I64d", big), "-9223372036854775808"},
      {formatString("%I64u", ubig), "18446744073709551615"},
      {formatString("%I64x %I64X", ubig, uint64_t{0xABCDEF0123}), "ffffffffffffffff ABCDEF0123"},
      {formatString("[%10I64d][%-12I64d]", int64_t{123}, int64_t{-5}), "[       123][-5          ]"},
      {formatString("%I64d then %d", samplepos, 7), "10000000000 then 7"},
      {formatString("%I32d %I32u", int32_t{-1}, uint32_t{4000000000u}), "-1 4000000000"},
      // A log line as the plug-in writes it.
      {formatString("MCCSET: MCC #%d, ch %d, val: %.6f, t %I64d, reason %d", 7, 2, 0.5, samplepos, 3),
       "MCCSET: MCC #7, ch 2, val: 0.500000, t 10000000000, reason 3"},
  });
}

TEST(HelpersFormat, FloatingPoint) {
  expectCases({
      {formatString("%f", 1.5), "1.500000"},
      {formatString("%.2f|%.0f|%.1f", 2.675, 2.5, -0.05), "2.67|2|-0.1"},
      {formatString("%8.3f|%-8.2f|%08.2f|%+.1f", 3.14159, 2.5, -1.5, 1.0), "   3.142|2.50    |-0001.50|+1.0"},
      {formatString("%e|%.2E", 12345.678, 0.000123), "1.234568e+04|1.23E-04"},
      {formatString("%g|%g|%G|%#g", 100000.0, 1e-5, 1e20, 1.0), "100000|1e-05|1E+20|1.00000"},
      {formatString("%.*f|%*.*f", 3, 1.0, 7, 2, 9.999), "1.000|  10.00"},
      {formatString("%.*f", -1, 0.5), "0.500000"},  // a negative precision is no precision
      {formatString("%-*d|", -4, 1), "1   |"},
      {formatString("%*d|", -4, 1), "1   |"},  // a negative width means '-'
  });
}

TEST(HelpersFormat, TextsCharactersAndOddSpecs) {
  // A null char pointer passed to %s is expected to print "(null)" and not to fail.
  const char* nothing = nullptr;
  int dummy = 0;
  expectCases({
      {formatString("%s|%.3s|%6s|%-6s|", "abcdef", "abcdef", "ab", "ab"), "abcdef|abc|    ab|ab    |"},
      {formatString("%s", nothing), "(null)"},
      {formatString("%c%c%5c", 'a', 'b', 'c'), "ab    c"},
      {formatString("100%%"), "100%"},
      {formatString("%p", static_cast<void*>(nullptr)), "0x0"},
      {formatString("%p", reinterpret_cast<void*>(uintptr_t{0x1234abcd})), "0x1234abcd"},
      {formatString("a%nb", &dummy), "ab"},
      {formatString("no conversions"), "no conversions"},
  });
  // Specs a checker would reject are printed as written.
  char buf[32];
  const char* unknown = "%y|%";
  // The return value is 4, the length of "%y|%": both the unknown %y and the lone trailing % are
  // copied through unchanged.
  EXPECT_EQ(formatText(buf, sizeof buf, unknown), 4);
  EXPECT_STREQ(buf, "%y|%");
}

TEST(HelpersFormat, CutsAtTheBufferAndReturnsTheLengthWritten) {
  struct Case {
    size_t size;
    int expectedLength;
    const char* expectedText;
  };
  // The full text is 22 characters, so size 23 fits it with its terminator; from size 22 down,
  // size − 1 characters are kept, and that count is also what is returned, not the length the full
  // text would need.
  const Case cases[] = {
      {32, 22, "abcdefghij 12345 1.250"},
      {23, 22, "abcdefghij 12345 1.250"},
      {22, 21, "abcdefghij 12345 1.25"},
      {14, 13, "abcdefghij 12"},
      {5, 4, "abcd"},
      {1, 0, ""},
  };
  for (const Case& c : cases) {
    char buf[40];
    // Filling the buffer with '#' lets the check on buf[c.size] catch any byte written past the
    // given size.
    std::memset(buf, '#', sizeof buf);
    int len = formatText(buf, c.size, "%s %d %.3f", "abcdefghij", 12345, 1.25);
    EXPECT_EQ(len, c.expectedLength) << "size " << c.size;
    EXPECT_STREQ(buf, c.expectedText) << "size " << c.size;
    EXPECT_EQ(buf[c.size], '#') << "wrote past the buffer, size " << c.size;
  }
  char untouched = '#';
  // With size 0 nothing is written, not even a terminator, and the return value is 0.
  EXPECT_EQ(formatText(&untouched, 0, "%d", 5), 0);
  EXPECT_EQ(untouched, '#');
}

TEST(HelpersFormat, FormatStringHasNoLengthLimit) {
  const std::string longText(3000, 'q');
  std::string s = formatString("<%s>%600d", longText.c_str(), 1);
  // The length is 3000 q's plus '<' and '>' (3002), plus a 600-character right-aligned field whose
  // last character is the 1.
  ASSERT_EQ(s.size(), 3002u + 600u);
  EXPECT_EQ(s.substr(0, 2), "<q");
  EXPECT_EQ(s.back(), '1');
}

// Switches the process to a locale with a decimal point other than '.' for
// the length of one test, skipping the test when none is installed.
class HelpersLocale : public ::testing::Test {
 protected:
  // Resetting to "C" after each test, including skipped and failed ones, means later tests in the
  // same process format under the default locale.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }

  // Sets the first of the names that exists and has a decimal point other
  // than '.'; returns the length of that point in bytes (0 when none could be
  // set).
  size_t switchTo(std::initializer_list<const char*> names) {
    // Names are tried in order because the same locale is spelled differently on different
    // systems, for example "de_DE.utf8" against "German_Germany.1252".
    for (const char* name : names) {
      if (std::setlocale(LC_ALL, name) != nullptr) {
        const char* dp = std::localeconv()->decimal_point;
        // A locale that exists but still uses '.' is passed over, since it could not show the
        // effect the tests look for.
        if (std::strcmp(dp, ".") != 0) return std::strlen(dp);
      }
    }
    // Resetting here undoes any earlier name that was set and then rejected, so a skipped test
    // leaves the process in "C".
    std::setlocale(LC_ALL, "C");
    return 0;
  }
};

TEST_F(HelpersLocale, NumbersKeepTheirPointInADecimalCommaLocale) {
  // Under a decimal-comma locale, output is still expected to use '.', and parseDouble is expected
  // to read all three characters of "1.5".
  if (switchTo({"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany.1252", "German"}) == 0) {
    GTEST_SKIP() << "no decimal-comma locale installed";
  }
  expectCases({
      {formatString("%.2f", 1.5), "1.50"},
      {formatString("%08.3f|%-8.1f|", -2.25, 3.0), "-002.250|3.0     |"},
      {formatString("%e", 1234.5), "1.234500e+03"},
      {formatString("%g", 0.125), "0.125"},
      {formatString("%d, %s", 3, "x,y"), "3, x,y"},  // commas elsewhere stay
  });
  double v = 0;
  EXPECT_EQ(parseDouble("1.5", &v), 3u);
  EXPECT_EQ(v, 1.5);
}

TEST_F(HelpersLocale, MultiByteDecimalPointKeepsTheFieldWidth) {
  // A point of at least two bytes is needed; the width checks then expect the point to count as
  // one character, so [%8.2f] of 1.5 is four spaces and "1.50".
  if (switchTo({"ps_AF.UTF-8", "ps_AF.utf8"}) < 2)
    GTEST_SKIP() << "no locale with a multi-byte decimal point installed";
  expectCases({
      {formatString("%.2f", 1.5), "1.50"},
      {formatString("[%8.2f][%-8.2f][%08.2f]", 1.5, 1.5, -1.5), "[    1.50][1.50    ][-0001.50]"},
  });
}

// ---- float to integer -----------------------------------------------------

TEST(HelpersFloatConv, TruncToIntGivesIntMinOutsideTheRange) {
  // Truncation is toward zero, and a result is returned only when it fits in int32; for example
  // 2147483647.99 becomes 2147483647, which fits, while 2147483648.0 and every NaN or infinity
  // give INT32_MIN.
  struct Case {
    double v;
    int32_t expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {1.9, 1},
      {-1.9, -1},
      {2147483647.0, INT32_MAX},
      {2147483647.99, INT32_MAX},
      {2147483648.0, INT32_MIN},
      {-2147483648.0, INT32_MIN},
      {-2147483648.99, INT32_MIN},  // truncates to -2^31, which fits
      {-2147483647.5, -2147483647},
      {-2147483649.0, INT32_MIN},
      {1e300, INT32_MIN},
      {-1e300, INT32_MIN},
      {inf, INT32_MIN},
      {-inf, INT32_MIN},
      {nan, INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(truncToInt(c.v), c.expected) << c.v;
}

TEST(HelpersFloatConv, TruncToInt64GivesInt64MinOutsideTheRange) {
  struct Case {
    double v;
    int64_t expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 4294967296.5 checks a value above 32 bits, and truncation of a fraction still applies there.
  const Case cases[] = {
      {0.0, 0},
      {-7.99, -7},
      {1e18, 1000000000000000000LL},
      {4294967296.5, 4294967296LL},
      {9223372036854774784.0, 9223372036854774784LL},  // the largest double below 2^63
      {9223372036854775808.0, INT64_MIN},              // 2^63
      {-9223372036854775808.0, INT64_MIN},             // -2^63 fits
      {-9223372036854777856.0, INT64_MIN},             // the next double below
      {1e19, INT64_MIN},
      {inf, INT64_MIN},
      {-inf, INT64_MIN},
      {nan, INT64_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(truncToInt64(c.v), c.expected) << c.v;
}

// The saturating forms: a huge positive value lands at the top, so that a
// clamp after it keeps it at the upper end.
TEST(HelpersFloatConv, SaturatingConversionsKeepHugeValuesAtTheirEnd) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Saturation sends positive overflow to the maximum, and sends negative overflow and NaN to the
  // minimum. truncClamp is then expected to give 8192 for 2147483648.0; it would give 256 if the
  // value landed at INT32_MIN. 1e9·48 = 4.8e10 fits int64 but not int32; 1e15·48000 = 4.8e19
  // exceeds 2^63 (about 9.22e18).
  const struct {
    double v;
    int32_t toInt;
    int64_t toInt64;
    int32_t clamped;  // truncClamp to [256, 8192]
  } cases[] = {
      {0.0, 0, 0, 256},
      {300.9, 300, 300, 300},
      {-300.9, -300, -300, 256},
      {2147483647.99, INT32_MAX, 2147483647, 8192},
      {2147483648.0, INT32_MAX, 2147483648LL, 8192},
      {1e9 * 48.0, INT32_MAX, 48000000000LL, 8192},
      {1e15 * 48000.0, INT32_MAX, INT64_MAX, 8192},
      {9223372036854775808.0, INT32_MAX, INT64_MAX, 8192},
      {inf, INT32_MAX, INT64_MAX, 8192},
      {-2147483649.0, INT32_MIN, -2147483649LL, 256},
      {-1e300, INT32_MIN, INT64_MIN, 256},
      {-inf, INT32_MIN, INT64_MIN, 256},
      {nan, INT32_MIN, INT64_MIN, 256},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturateToInt(c.v), c.toInt) << c.v;
    EXPECT_EQ(saturateToInt64(c.v), c.toInt64) << c.v;
    EXPECT_EQ(truncClamp(c.v, 256, 8192), c.clamped) << c.v;
  }
}

// ---- denormals ------------------------------------------------------------

// Whether a product that should be denormal comes out as zero.
bool flushesResults() {
  // volatile stops the compiler from folding the product at build time, so the multiply runs on
  // the processor under its current flags; FLT_MIN·0.5 is denormal and comes out as zero only when
  // flushing is on.
  volatile float smallest = FLT_MIN;
  volatile float half = 0.5f;
  return smallest * half == 0.0f;
}

TEST(HelpersDenormals, ScopedFlushSwitchesOnAndRestores) {
#if !(defined(__SSE__) || defined(_M_X64))
  GTEST_SKIP() << "no MXCSR on this processor";
#else
  // The test needs flushing to be off at the start; otherwise the check that it is restored
  // afterwards would prove nothing.
  ASSERT_FALSE(flushesResults());
  // FLT_MIN/4 is a denormal; multiplying it by one keeps it nonzero unless denormal inputs are
  // read as zero.
  volatile float denormal = FLT_MIN / 4.0f;
  volatile float one = 1.0f;
  ASSERT_NE(denormal * one, 0.0f);
  {
    ScopedDenormalFlush outer;
    EXPECT_TRUE(flushesResults());
    // This checks the input side as well: the denormal operand itself is treated as zero, not only
    // a denormal result.
    EXPECT_EQ(denormal * one, 0.0f);  // denormal input read as zero
    {
      ScopedDenormalFlush inner;
      EXPECT_TRUE(flushesResults());
    }
    // The inner scope restores the state that held when it was entered, which is flushing on, not
    // the original off state.
    EXPECT_TRUE(flushesResults());  // the inner scope restored the outer's state
  }
  EXPECT_FALSE(flushesResults());
  // Leaving the outer scope restores both behaviours, so denormal products and denormal inputs
  // work again.
  EXPECT_NE(denormal * one, 0.0f);
#endif
}

// ---- number parsing -------------------------------------------------------

TEST(HelpersParse, ParseDouble) {
  struct Case {
    const char* text;
    size_t consumed;
    double value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The count includes leading whitespace. A partial exponent is not consumed ("1e" reads 1), and
  // a comma or an "x" ends the number. Overflow gives ±inf and underflow gives 0; mantissa and
  // exponent combine, so "0.000000001e310" reads 1e301 even though 310 alone would overflow.
  const Case cases[] = {
      {"1.5", 3, 1.5},
      {"  -2.25x", 7, -2.25},
      {"+3", 2, 3.0},
      {".5", 2, 0.5},
      {"5.", 2, 5.0},
      {"-.5e-1", 6, -0.05},
      {"1e3", 3, 1000.0},
      {"2E+2 rest", 4, 200.0},
      {"1e", 1, 1.0},
      {"1e+", 1, 1.0},
      {"1,5", 1, 1.0},
      {"\t\n 7", 4, 7.0},
      {"0x10", 1, 0.0},
      {"inf", 3, inf},
      {"-Infinity", 9, -inf},
      {"1e400", 5, inf},
      {"-1e400", 6, -inf},
      {"1e-400", 6, 0.0},
      {"0.00001e-320", 12, 0.0},
      {"123456789e-420", 14, 0.0},
      {"0.000000001e310", 15, 1e301},
      {"4.9e-324", 8, 4.9e-324},  // the smallest denormal
      {"", 0, -1.0},
      {"abc", 0, -1.0},
      {"+", 0, -1.0},
      {"-", 0, -1.0},
      {".", 0, -1.0},
      {"+ 5", 0, -1.0},
      {"--5", 0, -1.0},
  };
  for (const Case& c : cases) {
    // The sentinel −1 shows that a failed parse returns 0 and leaves the output untouched.
    double v = -1.0;
    EXPECT_EQ(parseDouble(c.text, &v), c.consumed) << '"' << c.text << '"';
    EXPECT_EQ(v, c.value) << '"' << c.text << '"';
  }
  double v = 0.0;
  // NaN is checked with isnan because it never compares equal, even to itself.
  EXPECT_EQ(parseDouble("-nan", &v), 4u);
  EXPECT_TRUE(std::isnan(v));
}

TEST(HelpersParse, ParseIntegerSaturates) {
  struct Case {
    const char* text;
    size_t consumed;
    long long value;
  };
  // Reading stops at the first non-digit ("12.7" reads 12). Overflow saturates at LLONG_MAX or
  // LLONG_MIN but still consumes every digit, as with the 23-digit case. A sign followed by no
  // digit fails with 0 consumed.
  const Case cases[] = {
      {"42", 2, 42},
      {" -17z", 4, -17},
      {"+8", 2, 8},
      {"007", 3, 7},
      {"12.7", 2, 12},
      {"9223372036854775807", 19, LLONG_MAX},
      {"9223372036854775808", 19, LLONG_MAX},
      {"-9223372036854775808", 20, LLONG_MIN},
      {"-9223372036854775809", 20, LLONG_MIN},
      {"99999999999999999999999", 23, LLONG_MAX},
      {"", 0, -1},
      {"-", 0, -1},
      {"x1", 0, -1},
      {"- 1", 0, -1},
  };
  for (const Case& c : cases) {
    long long v = -1;
    EXPECT_EQ(parseInteger(c.text, &v), c.consumed) << '"' << c.text << '"';
    EXPECT_EQ(v, c.value) << '"' << c.text << '"';
  }
}

// The grid point after a time, as the tempo retriggers place it: exact where
// it lies within the 64-bit range (the same as the plain integer form there),
// held at the top where it lies past it.
TEST(HelpersSampleTime, GridPointAfterIsExactOrHeldAtTheRange) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t k61 = int64_t{1} << 61;
  struct Case {
    int64_t origin, t, period, expected;
  };
  // Worked values: {0, 25000, 12000} gives 25000/12000 = 2, plus one period, which is 36000. {0,
  // −10, 3} follows the integer form's truncation toward zero: 3·((3 − 10)/3) = 3·(−2) = −6. In
  // the last case, 2·2^62 = 2^63 overflows, yet −2^61 + 2^63 = 3·2^61 fits.
  const Case cases[] = {
      {1000, 1000, 12000, 13000},
      {0, 25000, 12000, 36000},
      {0, 24000, 12000, 36000},  // a time on the grid: the next point
      {-5, 10, 1, 11},
      {-k61, -k61 + 100, 64, -k61 + 128},
      {0, -10, 3, -6},  // a time before the origin, as the integer form gives
      {0, 10, kMax - 5, kMax - 5},
      {-k61, k61 - 1, (int64_t{1} << 62) + 1, k61 + 1},
      {k61, k61 + 10, kMax, kMax},
      {k61, k61, kMax - k61 + 1, kMax},
      {k61, k61 + 4000, (int64_t{1} << 62) + (int64_t{1} << 61), kMax},
      {kMax, kMax, 1, kMax},
      {-k61, k61, int64_t{1} << 62, 3 * k61},  // a product past the range, a point within it
  };
  // Cases whose point would pass int64 max, such as k61 + kMax, are expected to return kMax
  // itself.
  for (const Case& c : cases)
    EXPECT_EQ(gridPointAfter(c.origin, c.t, c.period), c.expected)
        << c.origin << " " << c.t << " " << c.period;
  // Ordinary grids agree with the integer form.
  for (int64_t origin : {int64_t{-48000}, int64_t{0}, int64_t{123456789}})
    for (int64_t period : {int64_t{1}, int64_t{750}, int64_t{96000}})
      for (int64_t d : {int64_t{0}, int64_t{1}, int64_t{63}, period, 3 * period + 7})
        EXPECT_EQ(gridPointAfter(origin, origin + d, period),
                  origin + period * ((period + origin + d - origin) / period));
}

}  // namespace
}  // namespace velostrin
