// The ten filter and equaliser operations measured on rendered audio: the
// response of each at chosen frequencies, equaliser gains in dB, the two
// channels kept apart, state carried across blocks, the frozen mode of FILT
// and the oversampled path.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/render_fixture.h"

namespace velostrin::test {
namespace {

constexpr double kFilterOpsPi = 3.14159265358979323846;
constexpr int kFilterOpsBlockSize = 4800;
constexpr int kSettleBlocks = 3;   // 0.3 s to settle
constexpr int kMeasureBlocks = 5;  // then 0.5 s measured

// Statements advancing a phase by w per sample, kept within one turn so that
// single precision keeps the frequency exact.
std::string wrappedPhase(const std::string& name, double w, const std::string& label) {
  char step[64];
  std::snprintf(step, sizeof step, "%.9g", w);
  return name + " = " + name + " + " + step + "\r\nIF " + name + " < 3.14159265 GOTO " + label + "\r\n" +
         name + " = " + name + " - 6.28318531\r\nLABEL " + label + "\r\n";
}

// A layer that renders `expression` of s, a sine of `frequency` Hz and
// amplitude 0.1 (and s2, a second sine of `frequency2` Hz).
std::string sineLayer(const std::string& expression, double frequency, double frequency2 = 0.0) {
  const double w = 2.0 * kFilterOpsPi * frequency / 48000.0;
  const double w2 = 2.0 * kFilterOpsPi * frequency2 / 48000.0;
  return "LAYER\r\nHOLD ph = 0\r\nHOLD ph2 = 0\r\n" + wrappedPhase("ph", w, "A") +
         wrappedPhase("ph2", w2, "B") + "s = 0.1 * SIN(ph)\r\ns2 = 0.1 * SIN(ph2)\r\nOUT = " + expression +
         "\r\n";
}

// Gain in dB of the component at `frequency` in `out` relative to amplitude 0.1.
double componentDb(const std::vector<float>& out, size_t from, double frequency) {
  double sinSum = 0.0;
  double cosSum = 0.0;
  for (size_t i = from; i < out.size(); ++i) {
    const double phase = 2.0 * kFilterOpsPi * frequency * static_cast<double>(i) / 48000.0;
    sinSum += out[i] * std::sin(phase);
    cosSum += out[i] * std::cos(phase);
  }
  const double n = static_cast<double>(out.size() - from);
  return 20.0 * std::log10(2.0 / n * std::sqrt(sinSum * sinSum + cosSum * cosSum) / 0.1);
}

class FilterOperations : public RenderFixture {
 protected:
  // Renders the expression on a fresh voice; returns the gain at the sine's
  // frequency of output channel c.
  double responseDb(const std::string& expression, double frequency, int channel = 0,
                    double frequency2 = 0.0) {
    load(sineLayer(expression, frequency, frequency2), kFilterOpsBlockSize);
    play(60);
    const std::vector<float> out = renderChannel(kSettleBlocks + kMeasureBlocks, channel, kFilterOpsBlockSize);
    return componentDb(out, kSettleBlocks * kFilterOpsBlockSize, channel == 0 ? frequency : frequency2);
  }
};

struct Response {
  const char* expression;
  double frequency;
  double lowestDb;
  double highestDb;
};

const Response kResponses[] = {
    // FILT: four-stage low-pass and high-pass, one-pole low-pass, resonant band-pass.
    {"FILT(3, s, 1000, 0)", 100, -0.5, 0.5},
    {"FILT(3, s, 1000, 0)", 8000, -INFINITY, -40},
    {"FILT(7, s, 1000, 0)", 100, -INFINITY, -40},
    {"FILT(7, s, 1000, 0)", 8000, -0.5, 2},
    {"FILT(-1, s, 1000, 0)", 1000, -3.2, -2.8},
    {"FILT(-1, s, 1000, 0)", 20, -0.05, 0.05},
    {"FILT(-2, s, 1000, 0)", 1000, -4, -3},
    {"FILT(-2, s, 1000, 0)", 20, -INFINITY, -30},
    {"FILT(8, s, 1000, 0.9)", 1000, 10, 20},
    {"FILT(8, s, 1000, 0.9)", 100, -INFINITY, -10},
    {"FILT(20, s, 1000, 0)", 5000, -0.01, 0.01},  // no filter type: passes
    // MOOGG: the saturated filter on a small signal.
    {"MOOGG(3, s, 1000, 0, 1)", 100, -1, 0.5},
    {"MOOGG(3, s, 1000, 0, 1)", 8000, -INFINITY, -40},
    {"MOOGG(103, s, 1000, 0, 1)", 100, -1, 0.5},  // hard clip, low-pass
    // MOOG1 and MOOG4F: saturated one-pole and ladder low-passes.
    {"MOOG1(s, 1000, 1)", 100, -0.5, 0.1},
    {"MOOG1(s, 1000, 1)", 1000, -3.5, -2.5},
    {"MOOG4F(s, 1000, 0, 1)", 100, -1, 0.1},
    {"MOOG4F(s, 1000, 0, 1)", 8000, -INFINITY, -30},
    // EQ1DB: a band open at both ends takes the gain everywhere; a closed
    // band cuts inside and passes outside.
    {"EQ1DB(1, s, 0.5, 30000, 6, 0.7, 0.7)", 3000, 6.0 - 0.01, 6.0 + 0.01},
    {"EQ1DB(3, s, 200, 5000, -12, 0.5, 0.5)", 1000, -12.5, -10},
    {"EQ1DB(3, s, 200, 5000, -12, 0.5, 0.5)", 20, -0.5, 0.5},
    // EQ3DB and EQ3DB2: each band takes its own gain.
    {"EQ3DB2(3, s, 100, 10000, 6, -12, 0, 0.3)", 20, 5.5, 6.5},
    {"EQ3DB2(3, s, 100, 10000, 6, -12, 0, 0.3)", 1000, -12.5, -11.5},
    {"EQ3DB2(3, s, 100, 10000, 6, -12, 0, 0.3)", 20000, -0.5, 1.5},
    {"EQ3DB(5, s, 100, 10000, 6, -12, 0)", 1000, -13.5, -11.5},  // damped crossovers leak more
    // BIQUADEQDB: a peak at the geometric centre, low and high shelves.
    {"BIQUADEQDB(2, s, 500, 2000, 12)", 1000, 12 - 0.05, 12 + 0.05},
    {"BIQUADEQDB(2, s, 500, 2000, 12)", 20, -0.1, 0.1},
    {"BIQUADEQDB(1, s, 5, 1000, -12)", 20, -12.2, -11.5},
    {"BIQUADEQDB(1, s, 5, 1000, -12)", 15000, -0.2, 0.2},
    {"BIQUADEQDB(1, s, 2000, 30000, 6)", 20000, 5.5, 6.1},
    {"BIQUADEQDB(1, s, 2000, 30000, 6)", 100, -0.2, 0.2},
    {"BIQUADEQDB(12, s, 500, 2000, 16)", 1000, 16 - 0.05, 16 + 0.05},  // clamped to 8 stages
};

TEST_F(FilterOperations, EachOperationFiltersAsItsKernelDefines) {
  for (const Response& r : kResponses) {
    const double db = responseDb(r.expression, r.frequency);
    EXPECT_GE(db, r.lowestDb) << r.expression << " at " << r.frequency << " Hz";
    EXPECT_LE(db, r.highestDb) << r.expression << " at " << r.frequency << " Hz";
  }
}

TEST_F(FilterOperations, TheChannelsAreFilteredApart) {
  const std::string expression = "FILT(3, JOIN(s, s2), 1000, 0)";
  EXPECT_NEAR(responseDb(expression, 100, 0, 8000), 0.0, 0.5);
  EXPECT_LT(responseDb(expression, 100, 1, 8000), -40.0);
  // EQ3DB reads its mode per channel: one-pole crossovers on the left, four
  // state-variable stages on the right.
  const std::string eq = "EQ3DB(JOIN(0, 5), s, 200, 5000, 0, -40, 0)";
  const double left = responseDb(eq, 1000, 0, 1000);
  const double right = responseDb(eq, 1000, 1, 1000);
  EXPECT_GT(left, right + 3.0);
}

// Both channels' inputs differ for 100 samples, then are equal in every bit
// while the filters' states still differ: each channel goes on from its own
// state (a channel is computed once for both only when inputs and states are
// equal). The right channel must be what the left one gives with the
// channels' inputs swapped.
TEST_F(FilterOperations, EqualInputsAfterDifferentOnesGoOnFromEachChannelsOwnState) {
  const auto layer = [](const std::string& filter, bool swapped) {
    const std::string a = swapped ? "s + g * 0.001" : "s";
    const std::string b = swapped ? "s" : "s + g * 0.001";
    return "LAYER\r\nHOLD c = 0\r\nc = c + 1\r\nHOLD ph = 0\r\nph = ph + 0.05\r\ns = 0.1 * SIN(ph)\r\n"
           "g = 100 - c\r\nIF g > 0 GOTO L\r\ng = 0\r\nLABEL L\r\nx = JOIN(" +
           a + ", " + b + ")\r\nOUT = " + filter + "\r\n";
  };
  for (const char* filter : {"FILT(3, x, 1000, 0.5)", "FILT(8, x, 700, 0.9)", "MOOGG(3, x, 1000, 0.5, 2)",
                             "MOOGG(302, x, 1500, 0.7, 4)", "FILT0(3, x, 0.5)", "MOOGG0(3, x, 0.5, 2)"}) {
    load(layer(filter, false), 64);
    play(60);
    const std::vector<float> right = renderChannel(6, 1, 64);
    load(layer(filter, true), 64);
    play(60);
    const std::vector<float> swappedLeft = renderChannel(6, 0, 64);
    ASSERT_EQ(right.size(), swappedLeft.size());
    for (size_t i = 0; i < right.size(); ++i) ASSERT_EQ(right[i], swappedLeft[i]) << filter << " sample " << i;
  }
}

TEST_F(FilterOperations, StateCarriesAcrossBlocks) {
  const std::string all =
      "FILT(8, s, 1000, 0.5) + MOOGG(3, s, 1000, 0.2, 2) + MOOG1(s, 500, 2) + MOOG4F(s, 1000, 0.5, 2) + "
      "EQ1DB(3, s, 300, 3000, 6, 0.5, 0.5) + EQ3DB(1, s, 200, 5000, 3, -3, 6) + "
      "EQ3DB2(4, s, 200, 5000, 3, -3, 6, 0.2) + BIQUADEQDB(3, s, 500, 2000, 9) + FILT0(3, s, 0.3) + "
      "MOOGG0(3, s, 0.3, 1)";
  load(sineLayer(all, 700), 64);
  play(60);
  const std::vector<float> small = renderChannel(30, 0, 64);
  load(sineLayer(all, 700), 1920);
  play(60);
  const std::vector<float> large = renderChannel(1, 0, 1920);
  ASSERT_EQ(small.size(), large.size());
  for (size_t i = 0; i < small.size(); ++i) ASSERT_EQ(small[i], large[i]) << i;
  EXPECT_GT(std::fabs(small.back()) + std::fabs(small[small.size() - 2]), 0.0f);
}

TEST_F(FilterOperations, TheFilterModeIsTakenAtTheFirstSampleOnly) {
  // m is 3 (low-pass) at the first sample and 7 (high-pass) afterwards.
  load(
      "LAYER\r\nHOLD k = 0\r\nm = 3 + k\r\nk = 4\r\nHOLD ph = 0\r\nph = ph + 1.0471975\r\ns = 0.1 * "
      "SIN(ph)\r\n"
      "OUT = JOIN(FILT(m, s, 1000, 0), FILT(3, s, 1000, 0))\r\n",
      kFilterOpsBlockSize);
  play(60);
  const auto& out = render(kFilterOpsBlockSize);
  EXPECT_EQ(out[0], out[1]);
}

TEST_F(FilterOperations, FilterDefaultCutoffOperationsFollowTheVoiceCutoff) {
  load(
      "LAYER\r\nHOLD ph = 0\r\nph = ph + 0.05\r\ns = 0.1 * SIN(ph)\r\n"
      "OUT = JOIN(FILT0(3, s, 0.2) - FILT(3, s, DEFAULTFC, 0.2), MOOGG0(3, s, 0.2, 1) - MOOGG(3, s, "
      "DEFAULTFC, 0.2, "
      "1))\r\n",
      kFilterOpsBlockSize);
  play(60);
  const auto& out = render(kFilterOpsBlockSize);
  for (int i = 0; i < kFilterOpsBlockSize; ++i) {
    ASSERT_EQ(out[0][static_cast<size_t>(i)], 0.0f) << i;
    ASSERT_EQ(out[1][static_cast<size_t>(i)], 0.0f) << i;
  }
}

TEST_F(FilterOperations, OversampledFiltersKeepTheirResponse) {
  struct Case {
    const char* expression;
    double frequency, lowestDb, highestDb;
  } cases[] = {
      {"FILT(3, s, 1000, 0)", 100, -1, 0.5},
      {"FILT(3, s, 1000, 0)", 8000, -INFINITY, -40},
      {"FILT(-1, s, 1000, 0)", 1000, -4, -2},
      {"MOOGG(3, s, 1000, 0, 1)", 8000, -INFINITY, -40},
  };
  for (const Case& c : cases) {
    load(sineLayer(c.expression, c.frequency), kFilterOpsBlockSize);
    plugin().quality.filterOversampling = 4;
    plugin().quality.filterOversamplingReciprocal = 0.25f;
    play(60);
    const std::vector<float> out = renderChannel(kSettleBlocks + kMeasureBlocks, 0, kFilterOpsBlockSize);
    const double db = componentDb(out, kSettleBlocks * kFilterOpsBlockSize, c.frequency);
    EXPECT_GE(db, c.lowestDb) << c.expression << " at " << c.frequency;
    EXPECT_LE(db, c.highestDb) << c.expression << " at " << c.frequency;
  }
}

}  // namespace
}  // namespace velostrin::test
