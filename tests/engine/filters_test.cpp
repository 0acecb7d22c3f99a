/*
 * Tests for the filter kernels declared in engine/filters.h: one-pole, Moog one-pole and ladder,
 * plain and saturated state-variable filters with their saturation shapes, a shelving and peaking
 * biquad equaliser, three-band and one-band equalisers, and the helpers that read modes from
 * floats. Each kernel is called once per sample and keeps its state in a float array the caller
 * owns, so each case starts from its own zeroed or sentinel-filled array and keeps it for the
 * whole run. gainDb turns a per-sample closure into a steady-state gain at one frequency. noise
 * gives repeatable broadband input, and sentinel memory shows which floats a kernel never writes.
 * The last groups check finite output under hostile arguments and decay near half the sample rate
 * at the lower host rates.
 */
#include "engine/filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

namespace velostrin {
namespace {

// Double-precision pi for gainDb's reference sines; the formula reference further down uses the
// header's float kFilterPi instead.
constexpr double kFiltersPi = 3.14159265358979323846;
// Equal to gainDb's measuring length, so the measuring window is exactly one second and
// whole-number frequencies fit a whole number of periods.
constexpr float kRate = 48000.0f;
// Shared rate data for every test that does not pick its own host rate; tanhSvfByFormula reads its
// inverseSampleRate.
const FilterRates kRates = filterRatesFor(kRate);

using Process = std::function<float(float)>;

// Steady-state gain in dB of a one-sample process for a sine of `frequency`:
// half a second to settle, then the component at that frequency over one
// second (a whole number of periods for whole-number frequencies).
double gainDb(const Process& process, double frequency, double amplitude = 0.1) {
  // Half a second at 48 kHz lets each filter's start-up transient die down before any output is
  // counted.
  constexpr int kSettle = 24000;
  constexpr int kMeasure = 48000;
  double sinSum = 0.0;
  double cosSum = 0.0;
  for (int i = 0; i < kSettle + kMeasure; ++i) {
    // The phase is computed afresh from the index in double precision, so rounding does not build
    // up over the 72000 samples.
    const double phase = 2.0 * kFiltersPi * frequency * i / kRate;
    const float y = process(static_cast<float>(amplitude * std::sin(phase)));
    if (i >= kSettle) {
      // Correlating with sine and cosine picks out the component at `frequency`; over whole
      // periods the cross terms and other frequencies average to zero.
      sinSum += y * std::sin(phase);
      cosSum += y * std::cos(phase);
    }
  }
  // For an output A·sin(phase + φ), the sums come to about N·A/2·cos φ and N·A/2·sin φ, so their
  // magnitude times 2/N is A. For example, an identity process at amplitude 0.1 measures 0.1,
  // which gives 0 dB.
  const double measured = 2.0 / kMeasure * std::sqrt(sinSum * sinSum + cosSum * cosSum);
  // An output that is exactly silent gives log10(0), which is negative infinity, so such a case
  // passes only the upper bounds.
  return 20.0 * std::log10(measured / amplitude);
}

// Deterministic noise in [-amplitude, amplitude).
std::vector<float> noise(int count, float amplitude = 1.0f, uint32_t seed = 12345u) {
  std::vector<float> v(count);
  for (float& x : v) {
    // A linear congruential step modulo 2^32 through unsigned wraparound. `seed` is a by-value
    // copy, so each call with the same seed repeats the same sequence; several tests rely on this
    // when they call noise(64) inside a loop.
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits divided by 2^23 lie in [0, 2), and subtracting 1 gives [-1, 1). A shifted
    // value of 0 maps to -amplitude; 2^24 - 1 maps to just below +amplitude.
    x = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
  return v;
}

// A float that the tests expect no kernel to write into memory it does not use; a slot that still
// holds it after processing was left untouched.
constexpr float kSentinel = 42.5f;

template <size_t N>
std::array<float, N> sentinelMemory() {
  // The array starts uninitialised and is filled right away, so every float begins as the
  // sentinel.
  std::array<float, N> m;
  m.fill(kSentinel);
  return m;
}

// ---- one-pole ----

TEST(FilterKernelOnePole, ZeroCutoffHoldsTheMemory) {
  // The inputs include a huge value and zero, to show that a zero cutoff holds the memory whatever
  // the input.
  for (float input : {1.0f, -3.5f, 1e6f, 0.0f}) {
    float low[1] = {0.0f};
    float high[1] = {0.0f};
    for (int i = 0; i < 10; ++i) {
      // With cutoff 0 the low-pass output stays at the zero memory, and the high-pass output,
      // which is input minus low, equals the input exactly.
      EXPECT_EQ(onePoleFilter(kRates, -1, input, 0.0f, low), 0.0f);
      EXPECT_EQ(onePoleFilter(kRates, 0, input, 0.0f, high), input);
    }
    // Neither call may move its memory when the cutoff is zero.
    EXPECT_EQ(low[0], 0.0f);
    EXPECT_EQ(high[0], 0.0f);
  }
}

TEST(FilterKernelOnePole, ConstantInputSettlesAtItsValueOrZero) {
  float low[1] = {0.0f};
  float high[1] = {0.0f};
  float l = 0.0f, h = 0.0f;
  // One second at a 100 Hz cutoff covers many time constants, so both outputs reach their final
  // values well within the tolerance.
  for (int i = 0; i < 48000; ++i) {
    l = onePoleFilter(kRates, -1, 0.75f, 100.0f, low);
    // Mode 3 is not -1, so the next test shows it is the high-pass, which settles at zero on a
    // constant input.
    h = onePoleFilter(kRates, 3, 0.75f, 100.0f, high);
  }
  EXPECT_NEAR(l, 0.75f, 1e-5f);
  EXPECT_NEAR(h, 0.0f, 1e-5f);
}

TEST(FilterKernelOnePole, OnlyModeMinusOneIsLowPass) {
  const std::vector<float> in = noise(256);
  // The modes include both ends of int8_t; the test expects each of them to behave as the
  // high-pass.
  for (int8_t mode : {int8_t{0}, int8_t{1}, int8_t{-2}, int8_t{127}, int8_t{-128}}) {
    float low[1] = {0.0f};
    float high[1] = {0.0f};
    for (float x : in) {
      // Both memories start at zero and see the same input, so they hold the same state. The
      // high-pass must therefore equal x minus the low-pass bit for bit, which is why ASSERT_EQ is
      // used here and not a tolerance.
      const float l = onePoleFilter(kRates, -1, x, 2000.0f, low);
      ASSERT_EQ(onePoleFilter(kRates, mode, x, 2000.0f, high), x - l) << int{mode};
    }
  }
}

TEST(FilterKernelOnePole, ResponseAroundTheCutoff) {
  struct Case {
    int8_t mode;
    double frequency, minDb, maxDb;
  };
  // A 1 kHz cutoff for each case: the low-pass is about -3 dB at the cutoff and falls about 20 dB
  // per decade, so it is below -15 dB at 10 kHz. The high-pass mirrors this, with a slightly wider
  // band allowed at the cutoff.
  const Case cases[] = {
      {-1, 100, -0.2, 0.0}, {-1, 1000, -3.3, -2.7}, {-1, 10000, -100, -15},
      {0, 100, -100, -18},  {0, 1000, -3.9, -3.2},  {0, 10000, -1.0, 0.0},
  };
  for (const Case& c : cases) {
    float memory[1] = {0.0f};
    // A fresh one-float memory per case; the lambda captures it by reference so that its state
    // carries across gainDb's samples.
    const double db =
        gainDb([&](float x) { return onePoleFilter(kRates, c.mode, x, 1000.0f, memory); }, c.frequency);
    EXPECT_GE(db, c.minDb) << int{c.mode} << " at " << c.frequency;
    EXPECT_LE(db, c.maxDb) << int{c.mode} << " at " << c.frequency;
  }
}

// ---- Moog one-pole and ladder ----

TEST(FilterKernelMoog, OnePoleLowPassesTheSaturatedInput) {
  float memory[1] = {0.0f};
  float y = 0.0f;
  // Input 0.5, cutoff 200 Hz and drive 2.0 for one second: the test expects the output to settle
  // at tanh(0.5·2) = tanh(1), about 0.7616. The input is saturated before it is low-passed.
  for (int i = 0; i < 48000; ++i) y = moogOnePole(kRates, 0.5f, 200.0f, 2.0f, memory);
  EXPECT_NEAR(y, std::tanh(1.0f), 1e-5f);
  // The output is the stored memory value itself, with nothing applied after the state update.
  EXPECT_EQ(memory[0], y);

  float small[1] = {0.0f};
  const double db =
      gainDb([&](float x) { return moogOnePole(kRates, x, 1000.0f, 1.0f, small); }, 1000.0, 0.001);
  EXPECT_NEAR(db, -3.0, 0.2);
}

TEST(FilterKernelMoog, LadderDcGainFallsWithResonance) {
  // At rest every stage equals its input; the feedback divides by 1 + 4r.
  for (float resonance : {0.0f, 0.25f, 0.5f, 1.0f}) {
    for (float drive : {0.5f, 1.0f, 3.0f}) {
      float memory[kMoogLadderMemorySize] = {};
      float y = 0.0f;
      for (int i = 0; i < 48000; ++i) y = moogLadder(kRates, 0.01f, 500.0f, resonance, drive, memory);
      // Worked values: resonance 0.25 gives 0.01/2 = 0.005, and resonance 1 gives 0.01/5 = 0.002.
      // Drive does not appear in the expected value, so the settled level must not depend on it
      // for this small input.
      EXPECT_NEAR(y, 0.01f / (1.0f + 4.0f * resonance), 1e-6f) << resonance << ", " << drive;
    }
  }
}

TEST(FilterKernelMoog, LadderIsAFourPoleLowPassWithAResonancePeak) {
  // Each measurement builds a fresh memory, and the 0.001 amplitude keeps the ladder's saturation
  // close to linear.
  auto ladderDb = [](float resonance, double frequency) {
    float memory[kMoogLadderMemorySize] = {};
    return gainDb([&](float x) { return moogLadder(kRates, x, 1000.0f, resonance, 1.0f, memory); }, frequency,
                  0.001);
  };
  // Without resonance: four one-pole stages, -3 dB each at the cutoff.
  EXPECT_NEAR(ladderDb(0.0f, 20.0), 0.0, 0.1);
  // Four stages, each about -3 dB at the cutoff, add up to about -12 dB.
  EXPECT_NEAR(ladderDb(0.0f, 1000.0), -12.0, 0.3);
  // At 8 kHz, three octaves above the cutoff, the four poles must take the output below -60 dB.
  EXPECT_LT(ladderDb(0.0f, 8000.0), -60.0);
  // With resonance the cutoff region rises far above the (reduced) bass.
  const double dc = ladderDb(0.9f, 20.0);
  const double peak = ladderDb(0.9f, 1000.0);
  // At resonance 0.9 the bass gain is 1/(1 + 4·0.9) = 1/4.6, about -13.26 dB.
  EXPECT_NEAR(dc, 20.0 * std::log10(1.0 / 4.6), 0.1);
  // A rise of more than 15 dB over that bass level puts the peak above about +1.7 dB.
  EXPECT_GT(peak - dc, 15.0);
  // The resonant peak must also lie more than 12 dB above the unresonant value at the same
  // frequency, which is about -12 dB.
  EXPECT_GT(peak, ladderDb(0.0f, 1000.0) + 12.0);
}

// ---- saturation shapes ----

TEST(FilterKernelSaturation, ShapesByCode) {
  // 0.6 lies inside ±1, so clipping leaves it alone. t3 and t4 are the Chebyshev polynomials T3
  // and T4 of c: t3 = 0.864 - 1.8 = -0.936, and t4 = 1.0368 - 2.88 + 1 = -0.8432.
  const float c = 0.6f;
  const float t3 = 4 * c * c * c - 3 * c;
  const float t4 = 8 * c * c * c * c - 8 * c * c + 1;
  struct Case {
    float value, mix;
    int32_t code;
    float expected;
  };
  // The expected values group the codes by hundreds, starting at 98. Codes up to 97 give tanh, and
  // 98..197 give a hard clip at ±1. 198..297 give a shape that maps ±0.5 to ±0.75 and clips beyond
  // ±1. 298..397 give 2x², 398..497 give T3, and 498 and above give T4 - 1. The mix blends the
  // shaped value with the raw one, for example 0.25·shape + 0.75·raw.
  const Case cases[] = {
      {2.0f, 1.0f, -5, std::tanh(2.0f)},
      {2.0f, 1.0f, 97, std::tanh(2.0f)},
      {2.0f, 1.0f, 98, 1.0f},
      {-3.0f, 1.0f, 197, -1.0f},
      {0.3f, 1.0f, 150, 0.3f},
      {0.5f, 1.0f, 198, 0.75f},
      {-0.5f, 1.0f, 297, -0.75f},
      {1.5f, 1.0f, 250, 1.0f},
      {-1.5f, 1.0f, 250, -1.0f},
      {c, 1.0f, 298, 2 * c * c},
      {c, 0.25f, 397, 0.25f * 2 * c * c + 0.75f * c},
      {c, 1.0f, 398, t3},
      {c, 0.5f, 497, 0.5f * t3 + 0.5f * c},
      {c, 1.0f, 498, t4 - 1.0f},
      {c, 0.25f, 100000, 0.25f * (t4 - 1.0f) + 0.75f * c},
      // The Chebyshev shapes work on the clipped value, the dry part on the raw one.
      {2.0f, 0.5f, 450, 0.5f * 1.0f + 0.5f * 2.0f},
      {-2.0f, 1.0f, 350, 2.0f},
  };
  // A tolerance of 1e-6, because the polynomial expectations are computed in float here and may
  // round differently from the kernel.
  for (const Case& k : cases)
    EXPECT_NEAR(svfSaturation(k.value, k.mix, k.code), k.expected, 1e-6f)
        << k.value << ", " << k.mix << ", " << k.code;
}

TEST(FilterKernelSaturation, CodesCarryTheFilterModeInTheirLastTwoDigits) {
  struct Case {
    int32_t code, mode;
  };
  // The expected modes follow one rule: take the code's last two digits, and subtract 100 when
  // they are 20 or more. So 98 gives -2, 205 gives 5, and 20 or 120 gives -80. Each saturation
  // group from 98 therefore spans modes -2, -1 and 0..19.
  const Case cases[] = {
      {-2, -2},  {-1, -1},  {0, 0},    {5, 5},    {19, 19},  {98, -2},  {99, -1},   {100, 0},
      {119, 19}, {198, -2}, {205, 5},  {219, 19}, {298, -2}, {305, 5},  {319, 19},  {398, -2},
      {405, 5},  {419, 19}, {498, -2}, {507, 7},  {519, 19}, {20, -80}, {120, -80},
  };
  for (const Case& c : cases) EXPECT_EQ(svfModeFromCode(c.code), c.mode) << c.code;
}

// ---- state-variable filters ----

TEST(FilterKernelSvf, ConstantInputSettlesPerOutputType) {
  struct Case {
    int8_t mode;
    float expected;
  };
  // As tanhSvfByFormula reads the mode, mode%4 + 1 gives the stage count and mode/4 gives the
  // output. That makes 0..3 low-pass, 4..7 high-pass, 8..11 band-pass, 12..15 notch and 16..19 low
  // minus high. The low-pass, notch, low-minus-high and one-pole low-pass (-1) outputs keep a
  // constant, while the high-pass, band-pass and one-pole high-pass (-2) outputs settle at zero.
  for (const Case& c : {Case{0, 0.5f}, Case{3, 0.5f}, Case{4, 0.0f}, Case{7, 0.0f}, Case{8, 0.0f},
                        Case{12, 0.5f}, Case{16, 0.5f}, Case{-1, 0.5f}, Case{-2, 0.0f}}) {
    float memory[kSvfMemorySize] = {};
    float y = 0.0f;
    // One second at a 500 Hz cutoff with resonance 0.2, so that even four stages settle well
    // within 1e-4.
    for (int i = 0; i < 48000; ++i) y = stateVariableFilter(kRates, c.mode, 0.5f, 500.0f, 0.2f, memory);
    EXPECT_NEAR(y, c.expected, 1e-4f) << int{c.mode};
  }
}

TEST(FilterKernelSvf, ResponseByOutputType) {
  // Cutoff 1 kHz, resonance 0 (damping 2).
  struct Case {
    int8_t mode;
    double frequency, minDb, maxDb;
  };
  // At damping 2 the quality factor is 0.5, so low-pass, high-pass and band-pass all sit near
  // 20·log10(0.5) = -6.02 dB at the cutoff. With that damping the low-minus-high response has
  // magnitude (1 + w²)/(1 + w²) = 1 in the analogue prototype, which is why mode 16 stays near 0
  // dB.
  const Case cases[] = {
      // low-pass, 1 and 4 stages
      {0, 100, -0.2, 0.1},
      {0, 1000, -6.5, -5.5},
      {0, 8000, -40, -30},
      {3, 100, -0.5, 0.1},
      {3, 8000, -200, -120},
      // high-pass
      {4, 100, -100, -35},
      {4, 1000, -6.5, -5.5},
      {4, 8000, -0.5, 1.0},
      {7, 100, -300, -140},
      // band-pass: highest at the cutoff
      {8, 100, -100, -15},
      {8, 1000, -6.5, -5.5},
      {8, 8000, -100, -15},
      // notch: deep at the cutoff, open far from it
      {12, 1000, -200, -40},
      {12, 20, -0.1, 0.1},
      {12, 15000, -0.5, 1.0},
      // low-pass minus high-pass: all-pass in magnitude, roughly
      {16, 100, -0.3, 0.3},
      {16, 1000, -0.3, 0.3},
      {16, 8000, -0.3, 1.0},
  };
  for (const Case& c : cases) {
    float memory[kSvfMemorySize] = {};
    // Fresh memory for each case, carried through gainDb's 72000 samples by the lambda's reference
    // capture.
    const double db = gainDb(
        [&](float x) { return stateVariableFilter(kRates, c.mode, x, 1000.0f, 0.0f, memory); }, c.frequency);
    EXPECT_GE(db, c.minDb) << "mode " << int{c.mode} << " at " << c.frequency;
    EXPECT_LE(db, c.maxDb) << "mode " << int{c.mode} << " at " << c.frequency;
  }
}

TEST(FilterKernelSvf, EachStageSteepensTheSlope) {
  double previous = 0.0;
  // Modes 0..3 are the low-pass with one to four stages; each added stage must take at least 25 dB
  // more off at 8 kHz. Because `previous` starts at 0, mode 0 alone must already be below -25 dB.
  for (int8_t mode = 0; mode < 4; ++mode) {
    float memory[kSvfMemorySize] = {};
    const double db =
        gainDb([&](float x) { return stateVariableFilter(kRates, mode, x, 1000.0f, 0.0f, memory); }, 8000.0);
    EXPECT_LT(db, previous - 25.0) << int{mode};
    previous = db;
  }
}

TEST(FilterKernelSvf, ResonanceRaisesAPeakAtTheCutoff) {
  for (int8_t mode : {int8_t{0}, int8_t{8}}) {
    float memory[kSvfMemorySize] = {};
    const double db =
        gainDb([&](float x) { return stateVariableFilter(kRates, mode, x, 1000.0f, 0.9f, memory); }, 1000.0);
    // Damping 0.2: a quality factor of 5.
    EXPECT_NEAR(db, 20.0 * std::log10(5.0), 0.5) << int{mode};
  }
}

TEST(FilterKernelSvf, CutoffsAboveTheLimitActAsTheLimit) {
  const std::vector<float> in = noise(2048);
  for (int8_t mode : {int8_t{0}, int8_t{5}, int8_t{10}, int8_t{15}, int8_t{19}}) {
    float limit[kSvfMemorySize] = {};
    float half[kSvfMemorySize] = {};
    float huge[kSvfMemorySize] = {};
    for (float x : in) {
      // The cutoff ratio is capped at 0.45 of the rate, 21600 Hz here. Cutoffs of half the rate
      // and of 1e9 must then give identical samples, bit for bit, in one-stage and four-stage
      // modes of several output types.
      const float y = stateVariableFilter(kRates, mode, x, 0.45f * kRate, 0.3f, limit);
      ASSERT_EQ(stateVariableFilter(kRates, mode, x, 0.5f * kRate, 0.3f, half), y) << int{mode};
      ASSERT_EQ(stateVariableFilter(kRates, mode, x, 1e9f, 0.3f, huge), y) << int{mode};
    }
  }
}

// Negative modes go to the one-pole, resonance 0.9 is ignored, and -100 behaves as the one-pole
// high-pass, as any mode but -1 does.
TEST(FilterKernelSvf, NegativeModesAreTheOnePoles) {
  const std::vector<float> in = noise(512);
  for (int8_t mode : {int8_t{-1}, int8_t{-2}, int8_t{-100}}) {
    float svf[kSvfMemorySize] = {};
    float one[1] = {};
    for (float x : in)
      ASSERT_EQ(stateVariableFilter(kRates, mode, x, 700.0f, 0.9f, svf),
                onePoleFilter(kRates, mode, x, 700.0f, one));
  }
}

TEST(FilterKernelSvf, ModesBeyondTheDefinedOnesPassTheInput) {
  // Modes 20 and above return each input unchanged and write no memory, which the sentinel check
  // after the loop shows.
  for (int8_t mode : {int8_t{20}, int8_t{64}, int8_t{127}}) {
    auto memory = sentinelMemory<kSvfMemorySize>();
    for (float x : noise(64))
      ASSERT_EQ(stateVariableFilter(kRates, mode, x, 1000.0f, 0.0f, memory.data()), x);
    for (float m : memory) EXPECT_EQ(m, kSentinel);
  }
}

TEST(FilterKernelSvf, UsesTwoMemoryFloatsPerStageOnly) {
  // Callers size the memory by what a mode uses: one float for the one-pole
  // modes, two per stage otherwise.
  for (int mode = -2; mode < 20; ++mode) {
    // A negative mode uses 1 float; otherwise each stage uses 2. Mode 5 (2 stages) uses 4 floats
    // and mode 19 (4 stages) uses 8.
    const int used = mode < 0 ? 1 : 2 * (mode % 4 + 1);
    // Two spare floats beyond kSvfMemorySize show any write past the nominal size as well.
    std::array<float, kSvfMemorySize + 2> memory;
    memory.fill(0.0f);
    for (int i = used; i < static_cast<int>(memory.size()); ++i) memory[i] = kSentinel;
    for (float x : noise(64))
      stateVariableFilter(kRates, static_cast<int8_t>(mode), x, 1000.0f, 0.1f, memory.data());
    for (int i = used; i < static_cast<int>(memory.size()); ++i)
      EXPECT_EQ(memory[i], kSentinel) << mode << " " << i;
  }
}

TEST(FilterKernelSaturatedSvf, HardClipWithUnitDriveIsThePlainFilterOnSmallSignals) {
  // Codes 98..119 clip at +-1 only: on small signals with drive 1 they must
  // give the plain filter of their mode, sample for sample.
  const std::vector<float> in = noise(1024, 0.05f);
  for (int32_t code = 98; code <= 119; ++code) {
    // svfModeFromCode maps 98 and 99 to -2 and -1 and 100..119 to 0..19, which covers every plain
    // mode.
    const int8_t mode = static_cast<int8_t>(svfModeFromCode(code));
    float saturated[kSvfMemorySize] = {};
    float plain[kSvfMemorySize] = {};
    for (float x : in)
      ASSERT_EQ(saturatedSvf(kRates, code, x, 1500.0f, 0.3f, 1.0f, saturated),
                stateVariableFilter(kRates, mode, x, 1500.0f, 0.3f, plain))
          << code;
  }
}

// The tanh-shaped filter, every mode with two stage passes per sample, as
// its formula reads: each stage's input scaled by drive^(1/stages), the band
// and high-pass values through tanh. The kernel computes several saturations
// at once; it must give these samples bit for bit (strong input, so the
// saturation acts, and memories that start away from zero).
float tanhSvfByFormula(int mode, float x0, float cutoff, float resonance, float drive, float* memory) {
  // Modes 0..19 give one to four stages and output types 0..4, which index `outputs` below.
  const int stages = mode % 4 + 1;
  const int type = mode / 4;
  // The ratio of cutoff to rate is capped at 0.45, so the coefficient f = 2·sin(pi·ratio) never
  // exceeds 2·sin(0.45·pi), about 1.975.
  const float sine = std::sin(0.5f * kFilterPi * std::min(cutoff * kRates.inverseSampleRate, 0.45f));
  const float f = 2.0f * sine;
  // The damping is 2·(1 - resonance), capped at 2 and at 1/sine - sine. At resonance 0.3 it is
  // 1.4. At the capped 30 kHz cutoff, sine is about 0.9877, so the cap 1/sine - sine of about
  // 0.0248 wins even at resonance 0.
  const float q = std::min(std::min(2.0f * (1.0f - resonance), 2.0f), 1.0f / sine - sine);
  // The drive is split evenly across the stages, so their product is the whole drive. For example,
  // drive 5 over 4 stages gives about 1.495 per stage.
  const float gain = std::pow(drive, 1.0f / static_cast<float>(stages));
  float u = x0;
  for (int stage = 0; stage < stages; ++stage) {
    // Each stage keeps its band value in state[0] and its low value in state[1], two floats per
    // stage.
    float* state = memory + 2 * stage;
    const float b = state[0];
    const float l = state[1];
    const float x = u * gain;
    // The first of two passes per sample: the low value integrates the old band value, then the
    // high value is the input minus the damped tanh of the band value minus the low value.
    const float l1 = l + f * b;
    const float n1 = x - q * tanhSingle(b);
    const float h1 = n1 - l1;
    const float b1 = b + f * tanhSingle(h1);
    // The second pass repeats the update from the first pass's values; only its band and low
    // values are stored as state.
    const float l2 = l1 + f * b1;
    const float n2 = x - q * tanhSingle(b1);
    const float h2 = n2 - l2;
    const float b2 = b1 + f * tanhSingle(h2);
    state[0] = b2;
    state[1] = l2;
    // Each output averages the two passes and is ordered low, high, band, notch, low minus high,
    // which is the order type = mode/4 selects.
    const float outputs[5] = {0.5f * (l1 + l2), 0.5f * (h1 + h2), 0.5f * (b1 + b2), 0.5f * (n1 + n2),
                              0.5f * ((l1 - h1) + (l2 - h2))};
    // The chosen output of one stage becomes the input of the next.
    u = outputs[type];
  }
  return u;
}

TEST(FilterKernelSaturatedSvf, TanhShapeGivesTheFormulasSamplesInEveryMode) {
  // Noise at amplitude 4, so the tanh shaping acts strongly and a shortcut that is only correct
  // for small signals would show.
  const std::vector<float> in = noise(2048, 4.0f);
  for (int32_t mode = 0; mode < 20; ++mode)
    for (const auto& [cutoff, resonance, drive] :
         {std::tuple{900.0f, 0.3f, 2.0f}, std::tuple{6000.0f, 0.9f, 5.0f},
          std::tuple{30000.0f, 0.0f, 0.7f}}) {
      // Both memories start at the same nonzero pattern -0.2, 0.05, 0.3, repeating, so the state
      // handling is tested away from zero as well.
      float kernel[kSvfMemorySize];
      float formula[kSvfMemorySize];
      for (int i = 0; i < kSvfMemorySize; ++i)
        kernel[i] = formula[i] = 0.25f * static_cast<float>(i % 3) - 0.2f;
      for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(saturatedSvf(kRates, mode, in[i], cutoff, resonance, drive, kernel),
                  tanhSvfByFormula(mode, in[i], cutoff, resonance, drive, formula))
            << "mode " << mode << " cutoff " << cutoff << " sample " << i;
      // The state left after 2048 samples must match exactly too, not only the outputs.
      for (int i = 0; i < kSvfMemorySize; ++i)
        ASSERT_EQ(kernel[i], formula[i]) << "mode " << mode << " memory " << i;
    }
}

TEST(FilterKernelSaturatedSvf, NegativeResonanceTakesADefaultByStageCount) {
  const float defaults[4] = {0.5f, 0.45f, 0.4f, 0.35f};
  const std::vector<float> in = noise(1024, 0.5f);
  // Codes 0..3 are tanh-shaped with one to four stages. Codes 104, 205, 302 and 519 have modes 4,
  // 5, 2 and 19, which means 1, 2, 3 and 4 stages, so the defaults tried are 0.5, 0.45, 0.4 and
  // 0.35.
  for (int32_t code : {0, 1, 2, 3, 104, 205, 302, 519}) {
    const int stages = svfModeFromCode(code) % 4 + 1;
    float negative[kSvfMemorySize] = {};
    float given[kSvfMemorySize] = {};
    for (float x : in)
      ASSERT_EQ(saturatedSvf(kRates, code, x, 900.0f, -1.0f, 2.0f, negative),
                saturatedSvf(kRates, code, x, 900.0f, defaults[stages - 1], 2.0f, given))
          << code;
  }
}

TEST(FilterKernelSaturatedSvf, OnePoleModesFilterTheSaturatedInput) {
  const std::vector<float> in = noise(512, 3.0f);
  // Codes -1 and -2 use tanh, 99 uses the hard clip with mode -1, and 198 and 398 use other shapes
  // with mode -2. Each covers a one-pole path of the saturated kernel.
  for (int32_t code : {-1, -2, 99, 198, 398}) {
    float svf[kSvfMemorySize] = {};
    float one[1] = {};
    for (float x : in) {
      // The drive of 1.5 multiplies the input before the shape, with mix 1.
      const float u = svfSaturation(x * 1.5f, 1.0f, code);
      const float low = onePoleFilter(kRates, -1, u, 2500.0f, one);
      // Only mode -1 takes the low-pass; mode -2 takes the saturated input minus the low-pass.
      const float expected = svfModeFromCode(code) == -1 ? low : u - low;
      ASSERT_EQ(saturatedSvf(kRates, code, x, 2500.0f, 0.0f, 1.5f, svf), expected) << code;
    }
  }
}

// A caller that keeps the cutoff's sine and the drive's factors between
// calls gets, bit for bit, what computing them afresh gives: drives and
// cutoffs that glide, step back to earlier values and turn hostile.
TEST(FilterKernelSaturatedSvf, KeptCutoffAndDriveFactorsGiveTheSamplesComputedAfresh) {
  const float kInf = std::numeric_limits<float>::infinity();
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float hostile[] = {0.0f, -1.0f, 1e30f, kInf, -kInf, kNaN, 1e-30f, 4.0f};
  // 560 samples: a 200-sample glide, 120 samples that alternate, then 240 samples of hostile
  // values.
  const std::vector<float> in = noise(560, 2.0f);
  const auto driveAt = [&](size_t i) {
    // The drive glides from 0.5 up by 0.03 per sample, reaching 6.47 at sample 199.
    if (i < 200) return 0.5f + 0.03f * static_cast<float>(i);
    // The drive alternates between 3 and 2 every 10 samples, so a kept factor must be replaced
    // again when an earlier value returns.
    if (i < 320) return (i / 10) % 2 ? 2.0f : 3.0f;
    // Each hostile drive holds for 30 samples; (559 - 320)/30 = 7, so the eight values each appear
    // once.
    return hostile[(i - 320) / 30 % 8];
  };
  const auto cutoffAt = [&](size_t i) {
    if (i < 200) return 200.0f + 40.0f * static_cast<float>(i);
    if (i < 320) return (i / 7) % 2 ? 900.0f : 5000.0f;
    // The hostile cutoffs change every 17 samples and cycle through the eight values times 1000:
    // zero, negative, 1e33, ±infinity, NaN, tiny and 4 kHz.
    return hostile[(i - 320) / 17 % 8] * 1000.0f;
  };
  for (int32_t code : {0, 3, 19, 104, 205, 302, 398, 519, -1}) {
    float fresh[kSvfMemorySize] = {};
    float kept[kSvfMemorySize] = {};
    // Value-initialised caches, kept across the whole run for one code. Passing their pointers
    // selects the kept-factor path, while the `fresh` run passes none.
    SvfCutoffCache cutoffCache{};
    SaturationDriveCache driveCache{};
    for (size_t i = 0; i < in.size(); ++i) {
      const float a = saturatedSvf(kRates, code, in[i], cutoffAt(i), 0.4f, driveAt(i), fresh);
      const float b =
          saturatedSvf(kRates, code, in[i], cutoffAt(i), 0.4f, driveAt(i), kept, &cutoffCache, &driveCache);
      // memcmp compares bits, so NaN outputs must match too; ASSERT_EQ would fail on NaN because
      // NaN never equals itself.
      ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "code " << code << " sample " << i << ": " << a << " " << b;
    }
    // The memories must match bit for bit after the hostile stretch as well.
    ASSERT_EQ(std::memcmp(fresh, kept, sizeof fresh), 0) << "code " << code;
  }
}

// ---- biquad equaliser ----

TEST(FilterKernelBiquad, ZeroGainPassesTheInputUnchanged) {
  // Identity sections, up to the rounding of single-precision direct form I.
  struct Case {
    float f1, f2, stages;
  };
  const std::vector<float> in = noise(1024);
  // The cases include an f2 above half the rate and the maximum of 8 stages.
  for (const Case& c : {Case{5, 1000, 1}, Case{1000, 30000, 3}, Case{500, 2000, 8}, Case{200, 400, 2}}) {
    float memory[kBiquadMemorySize] = {};
    for (float x : in)
      ASSERT_NEAR(biquadEqDb(kRates, c.stages, x, c.f1, c.f2, 0.0f, memory), x, 1e-4f) << c.f1 << " " << c.f2;
  }
}

TEST(FilterKernelBiquad, GainsByFilterShape) {
  struct Case {
    const char* shape;
    float f1, f2, gainDb, stages;
    double frequency, expectedDb, tolerance;
  };
  // An f1 of 5 Hz gives a low shelf at f2, an f2 of 30 kHz gives a high shelf at f1, and other
  // pairs, including 10 Hz / 24 kHz, give a peaking band. A shelf is at half its gain at its
  // corner. A peak is at full gain at the geometric centre, sqrt(500·2000) = 1000 Hz, and at half
  // gain at its edges. For 10/24000 the centre is sqrt(240000), about 490 Hz. The total gain does
  // not depend on the stage count.
  const Case cases[] = {
      {"low shelf", 5, 500, 12, 1, 20, 12, 0.1},
      {"low shelf", 5, 500, 12, 1, 500, 6, 0.1},
      {"low shelf", 5, 500, 12, 1, 15000, 0, 0.05},
      {"low shelf", 5, 500, -12, 3, 20, -12, 0.1},
      {"high shelf", 2000, 30000, -12, 1, 20000, -12, 0.1},
      {"high shelf", 2000, 30000, -12, 1, 2000, -6, 0.1},
      {"high shelf", 2000, 30000, -12, 1, 50, 0, 0.05},
      {"high shelf", 2000, 30000, 9, 2, 20000, 9, 0.1},
      {"peaking", 500, 2000, 9, 1, 1000, 9, 0.05},
      {"peaking", 500, 2000, 9, 1, 500, 4.5, 0.1},
      {"peaking", 500, 2000, 9, 1, 2000, 4.5, 0.1},
      {"peaking", 500, 2000, 9, 1, 20, 0, 0.05},
      {"peaking", 500, 2000, 9, 1, 20000, 0, 0.05},
      {"peaking", 500, 2000, -9, 4, 1000, -9, 0.05},
      {"peaking", 10, 24000, 6, 1, 490, 6, 0.1},
  };
  for (const Case& c : cases) {
    float memory[kBiquadMemorySize] = {};
    const double db = gainDb(
        [&](float x) { return biquadEqDb(kRates, c.stages, x, c.f1, c.f2, c.gainDb, memory); }, c.frequency);
    EXPECT_NEAR(db, c.expectedDb, c.tolerance) << c.shape << " " << c.f1 << "/" << c.f2 << " " << c.gainDb
                                               << " dB x" << c.stages << " at " << c.frequency;
  }
}

TEST(FilterKernelBiquad, StageCountIsClampedAndRounded) {
  struct Case {
    float count;
    int stages;
  };
  const std::vector<float> in = noise(256);
  // The count is rounded half up (2.5 gives 3, 2.49 gives 2, 1.5 gives 2) and clamped to 1..8, and
  // NaN gives 1.
  for (const Case& c : {Case{2.5f, 3}, Case{2.49f, 2}, Case{12.0f, 8}, Case{0.0f, 1}, Case{-4.0f, 1},
                        Case{1.5f, 2}, Case{std::numeric_limits<float>::quiet_NaN(), 1}}) {
    float memory[kBiquadMemorySize] = {};
    float whole[kBiquadMemorySize] = {};
    for (float x : in)
      ASSERT_EQ(biquadEqDb(kRates, c.count, x, 300.0f, 3000.0f, 6.0f, memory),
                biquadEqDb(kRates, static_cast<float>(c.stages), x, 300.0f, 3000.0f, 6.0f, whole))
          << c.count;
    // memory[35] holds the stage count in use after a call.
    EXPECT_EQ(memory[35], static_cast<float>(c.stages)) << c.count;
    // Each stage keeps four floats in memory[0..31]; the floats of stages beyond the count must
    // stay zero.
    for (int i = 4 * c.stages; i < 32; ++i) EXPECT_EQ(memory[i], 0.0f) << c.count << " stage memory " << i;
  }
}

TEST(FilterKernelBiquad, CoefficientsFollowEveryArgument) {
  float memory[kBiquadMemorySize] = {};
  biquadEqDb(kRates, 1.0f, 0.0f, 300.0f, 3000.0f, 6.0f, memory);
  // memory[36..40] hold the five section coefficients. A second call with the same arguments must
  // leave them exactly as they were.
  const std::array<float, 5> first = {memory[36], memory[37], memory[38], memory[39], memory[40]};
  biquadEqDb(kRates, 1.0f, 0.0f, 300.0f, 3000.0f, 6.0f, memory);
  EXPECT_EQ((std::array<float, 5>{memory[36], memory[37], memory[38], memory[39], memory[40]}), first);

  // Starts from the 300/3000/6 dB single-stage state, then calls again with one argument changed;
  // it returns true when the coefficients differ.
  auto changedBy = [&](float stages, float f1, float f2, float gain) {
    float m[kBiquadMemorySize] = {};
    biquadEqDb(kRates, 1.0f, 0.0f, 300.0f, 3000.0f, 6.0f, m);
    biquadEqDb(kRates, stages, 0.0f, f1, f2, gain, m);
    return std::array<float, 5>{m[36], m[37], m[38], m[39], m[40]} != first;
  };
  EXPECT_TRUE(changedBy(1.0f, 400.0f, 3000.0f, 6.0f));
  EXPECT_TRUE(changedBy(1.0f, 300.0f, 2000.0f, 6.0f));
  EXPECT_TRUE(changedBy(1.0f, 300.0f, 3000.0f, -6.0f));
  EXPECT_TRUE(changedBy(2.0f, 300.0f, 3000.0f, 6.0f));  // the gain per stage halves
}

TEST(FilterKernelBiquad, FreshMemoryWithZeroArgumentsIsNoSilence) {
  // Zeroed memory looks like a cached all-zero argument set; it must still
  // compute its section (a 0 dB shelf, an identity up to rounding) rather
  // than run all-zero coefficients.
  float memory[kBiquadMemorySize] = {};
  // A stage count of 0 clamps to 1, and each output must stay within 1e-4 of its input.
  for (float x : noise(32)) EXPECT_NEAR(biquadEqDb(kRates, 0.0f, x, 0.0f, 0.0f, 0.0f, memory), x, 1e-4f);
  // The stage count 1 is stored, which shows the section was actually computed.
  EXPECT_EQ(memory[35], 1.0f);
}

// ---- three-band and one-band equalisers ----

TEST(FilterKernelThreeBandEq, UnityGainsAddTheLowBandsHighPassToTheInput) {
  // low + mid + high = input + (low - LP(low; f2)) for the one-pole crossovers.
  const std::vector<float> in = noise(2048);
  // threeBandEq's arguments are mode, input, the two crossovers, the low, mid and high gains, the
  // memory and the resonance. Mode 0 uses one-pole crossovers.
  float eq[kEqMemorySize] = {};
  float low[1] = {}, lowOfLow[1] = {};
  for (float x : in) {
    const float l = onePoleFilter(kRates, -1, x, 300.0f, low);
    // onePoleFilter mode 0 is the high-pass, so this adds the high-pass at f2 of the low band to
    // the input.
    const float expected = x + onePoleFilter(kRates, 0, l, 3000.0f, lowOfLow);
    ASSERT_NEAR(threeBandEq(kRates, 0, x, 300.0f, 3000.0f, 1.0f, 1.0f, 1.0f, eq, -1.0f), expected, 1e-5f);
  }
}

struct BandCase {
  int8_t mode;
  float resonance;
};

// Shared by the three-band and one-band tests. Both one-pole and state-variable crossover modes
// must meet the same bounds, some with resonance -1 or 0 and some with 0.3.
const BandCase kBandCases[] = {{0, -1.0f}, {1, 0.3f}, {-3, 0.0f}, {3, 0.3f}, {5, 0.3f}};

TEST(FilterKernelThreeBandEq, EachGainActsOnItsOwnBand) {
  // Crossovers at 300 Hz and 3 kHz; one band at a time.
  for (const BandCase& c : kBandCases) {
    // Fresh memory for each measurement; a gain of 0 mutes its band, so each call measures one
    // band alone.
    auto bandDb = [&](float lowGain, float midGain, float highGain, double frequency) {
      float memory[kEqMemorySize] = {};
      return gainDb(
          [&](float x) {
            return threeBandEq(kRates, c.mode, x, 300.0f, 3000.0f, lowGain, midGain, highGain, memory,
                               c.resonance);
          },
          frequency);
    };
    SCOPED_TRACE(testing::Message() << "mode " << int{c.mode});
    EXPECT_GT(bandDb(1, 0, 0, 20), -0.5);
    EXPECT_LT(bandDb(1, 0, 0, 20000), -30.0);
    EXPECT_GT(bandDb(0, 1, 0, 950), -1.5);
    EXPECT_LT(bandDb(0, 1, 0, 20), -20.0);
    EXPECT_LT(bandDb(0, 1, 0, 20000), -12.0);
    EXPECT_LT(bandDb(0, 0, 1, 20), -40.0);
    // The stacked state-variable high-passes rise a few dB near the top.
    EXPECT_GT(bandDb(0, 0, 1, 20000), -2.5);
    EXPECT_LT(bandDb(0, 0, 1, 20000), 6.0);
    // A band's gain scales it: +6 dB in the bass.
    EXPECT_NEAR(bandDb(2, 0, 0, 20) - bandDb(1, 0, 0, 20), 6.02, 0.05);
  }
}

TEST(FilterKernelThreeBandEq, MemoryLayoutByMode) {
  // One-pole modes: four floats. State-variable modes: four 9-float blocks,
  // two floats per stage in each.
  struct Case {
    int8_t mode;
    // For example, mode 5 uses 8 floats in each block and mode 7 uses 4; each block has
    // kEqBlockSize floats.
    int usedPerBlock;  // 0: the one-pole layout
  };
  for (const Case& c :
       {Case{0, 0}, Case{-7, 0}, Case{2, 2}, Case{3, 4}, Case{5, 8}, Case{6, 2}, Case{7, 4}}) {
    auto memory = sentinelMemory<kEqMemorySize>();
    // Only the floats expected to be used are zeroed; the rest stay sentinels and must not change.
    for (int b = 0; b < 4; ++b)
      for (int i = 0; i < (c.usedPerBlock ? c.usedPerBlock : 1); ++i)
        memory[c.usedPerBlock ? b * kEqBlockSize + i : b] = 0.0f;
    for (float x : noise(64)) threeBandEq(kRates, c.mode, x, 300.0f, 3000.0f, 1, 1, 1, memory.data(), 0.2f);
    for (int i = 0; i < kEqMemorySize; ++i) {
      // For the one-pole layout the used floats are 0..3; otherwise they are the first
      // usedPerBlock floats of each block.
      const bool used = c.usedPerBlock ? i % kEqBlockSize < c.usedPerBlock : i < 4;
      if (!used) {
        EXPECT_EQ(memory[i], kSentinel) << "mode " << int{c.mode} << " float " << i;
      }
    }
  }
}

TEST(FilterKernelOneBandEq, WithoutEdgesTheWholeInputIsTheBand) {
  for (int8_t mode : {int8_t{0}, int8_t{3}, int8_t{9}}) {
    auto memory = sentinelMemory<kEqMemorySize>();
    for (float x : noise(64))
      ASSERT_EQ(oneBandEq(kRates, mode, x, 0.5f, 25000.0f, 2.5f, 0.1f, 0.1f, memory.data()), x * 2.5f);
    for (float m : memory) EXPECT_EQ(m, kSentinel);
  }
}

TEST(FilterKernelOneBandEq, GainActsOnTheBandOnly) {
  // The band is what the gain multiplies: out(1) - out(0); the rest is out(0).
  for (const BandCase& c : kBandCases) {
    // A gain of 0 leaves only what lies outside the band.
    auto restDb = [&](double frequency) {
      float memory[kEqMemorySize] = {};
      return gainDb(
          [&](float x) {
            return oneBandEq(kRates, c.mode, x, 300.0f, 3000.0f, 0.0f, c.resonance, c.resonance, memory);
          },
          frequency);
    };
    // Two runs with separate memories, at gains 1 and 0; their difference is the band itself.
    auto bandDb = [&](double frequency) {
      float one[kEqMemorySize] = {};
      float zero[kEqMemorySize] = {};
      return gainDb(
          [&](float x) {
            return oneBandEq(kRates, c.mode, x, 300.0f, 3000.0f, 1.0f, c.resonance, c.resonance, one) -
                   oneBandEq(kRates, c.mode, x, 300.0f, 3000.0f, 0.0f, c.resonance, c.resonance, zero);
          },
          frequency);
    };
    SCOPED_TRACE(testing::Message() << "mode " << int{c.mode});
    EXPECT_GT(bandDb(950), -1.5);
    EXPECT_LT(bandDb(20), -20.0);
    EXPECT_LT(bandDb(20000), -12.0);
    EXPECT_LT(restDb(950), -10.0);
    EXPECT_GT(restDb(20), -0.6);
    EXPECT_GT(restDb(20000), -2.0);
  }
}

TEST(FilterKernelOneBandEq, OneEdgeOpensTheBandToThatSide) {
  // Mode 0 at gain 0 removes the band, so each measurement shows what lies outside it.
  auto db = [](float f1, float f2, double frequency) {
    float memory[kEqMemorySize] = {};
    return gainDb([&](float x) { return oneBandEq(kRates, 0, x, f1, f2, 0.0f, 0.0f, 0.0f, memory); },
                  frequency);
  };
  // Band below 3 kHz removed: the bass goes, the treble stays.
  EXPECT_LT(db(0.5f, 3000.0f, 100.0), -25.0);
  EXPECT_GT(db(0.5f, 3000.0f, 20000.0), -2.5);
  // Band above 300 Hz removed.
  EXPECT_LT(db(300.0f, 25000.0f, 20000.0), -30.0);
  EXPECT_GT(db(300.0f, 25000.0f, 20.0), -0.1);
}

// ---- stability ----

bool allFinite(const Process& process, const std::vector<float>& in) {
  // Stops at the first output that is not finite; the process keeps its state between inputs.
  for (float x : in)
    if (!std::isfinite(process(x))) return false;
  return true;
}

TEST(FilterKernelStability, NoNaNAcrossTheUsableParameterRanges) {
  const std::vector<float> in = noise(2048);
  // The cutoffs run from zero to far beyond the rate, including the 0.45 cap and half the rate.
  const float cutoffs[] = {0.0f, 1.0f, 1000.0f, 0.45f * kRate, 0.5f * kRate, kRate, 1e7f};
  for (float cutoff : cutoffs) {
    for (float resonance : {-1.0f, 0.0f, 0.5f, 0.99f, 1.0f}) {
      // Modes -3..25 include undefined modes beyond 19.
      for (int mode = -3; mode < 26; ++mode) {
        float m[kSvfMemorySize] = {};
        ASSERT_TRUE(allFinite(
            [&](float x) {
              return stateVariableFilter(kRates, static_cast<int8_t>(mode), x, cutoff, resonance, m);
            },
            in))
            << "svf " << mode << " " << cutoff << " " << resonance;
      }
      // The codes cover every saturation group and several modes; 1000 ends in 00, so its mode is
      // 0.
      for (int32_t code : {-2, -1, 0, 3, 7, 11, 15, 19, 105, 219, 303, 419, 515, 1000}) {
        for (float drive : {0.01f, 1.0f, 10.0f, 100.0f}) {
          float m[kSvfMemorySize] = {};
          ASSERT_TRUE(allFinite(
              [&](float x) { return saturatedSvf(kRates, code, x, cutoff, resonance, drive, m); }, in))
              << "saturated " << code << " " << cutoff << " " << resonance << " " << drive;
        }
      }
    }
    // Resonances up to 10 and drives up to 100 go beyond the ladder's usual range.
    for (float resonance : {0.0f, 0.5f, 1.0f, 2.0f, 10.0f}) {
      for (float drive : {0.1f, 1.0f, 100.0f}) {
        float m[kMoogLadderMemorySize] = {};
        ASSERT_TRUE(
            allFinite([&](float x) { return moogLadder(kRates, x, cutoff, resonance, drive, m); }, in))
            << "ladder " << cutoff << " " << resonance << " " << drive;
      }
    }
    for (int mode : {0, 1, 2, 3, 5, 9, 17}) {
      float three[kEqMemorySize] = {};
      float one[kEqMemorySize] = {};
      ASSERT_TRUE(allFinite(
          [&](float x) {
            // The second crossover is set at twice the first, with both boosting and cutting
            // gains.
            return threeBandEq(kRates, static_cast<int8_t>(mode), x, cutoff, 2.0f * cutoff, 4.0f, 0.25f, 2.0f,
                               three, 0.5f);
          },
          in))
          << "eq3 " << mode << " " << cutoff;
      ASSERT_TRUE(allFinite(
          [&](float x) {
            return oneBandEq(kRates, static_cast<int8_t>(mode), x, cutoff, 2.0f * cutoff, 4.0f, 0.5f, 0.5f,
                             one);
          },
          in))
          << "eq1 " << mode << " " << cutoff;
    }
  }
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  // Hostile stage counts, gains down to -48 dB, and frequencies including 1e30 and infinity in
  // either position.
  for (float stages : {-5.0f, 0.0f, 2.5f, 12.0f, std::numeric_limits<float>::quiet_NaN()})
    for (float gain : {-48.0f, 0.0f, 24.0f})
      for (auto [f1, f2] : {std::pair{5.0f, 100.0f}, std::pair{10.0f, 20000.0f}, std::pair{3000.0f, 30000.0f},
                            std::pair{5.0f, 1e30f}, std::pair{5.0f, kInfinity}, std::pair{1e30f, 1e30f},
                            std::pair{kInfinity, 30000.0f}, std::pair{20000.0f, 23999.0f}}) {
        float m[kBiquadMemorySize] = {};
        ASSERT_TRUE(allFinite([&](float x) { return biquadEqDb(kRates, stages, x, f1, f2, gain, m); }, in))
            << "biquad " << stages << " " << gain << " " << f1 << "/" << f2;
      }
}

// ---- near half the sample rate, at the host rates ----

constexpr float kHostRates[] = {22050.0f, 32000.0f, 44100.0f};

// Largest magnitude of `process` over `samples` samples of silence after a
// one-sample impulse and `settle` samples of silence.
float ringAfterImpulse(const Process& process, int settle, int samples) {
  // One impulse, `settle` silent samples, then the peak over `samples` more. The closure's memory
  // carries the state through all of them.
  process(1.0f);
  for (int i = 0; i < settle; ++i) process(0.0f);
  float peak = 0.0f;
  for (int i = 0; i < samples; ++i) peak = std::max(peak, std::fabs(process(0.0f)));
  return peak;
}

TEST(FilterKernelHalfRate, BiquadBandsAboveHalfTheRateStayBounded) {
  // 8192 samples of unit noise, then an impulse tail on the same memory, so both the level and the
  // decay are checked.
  const std::vector<float> in = noise(8192);
  struct Band {
    float f1, f2;
  };
  // Peaking bands, a low shelf at f2 and a high shelf at f1, each fine at
  // 44.1 kHz at least for the lower of them and above half the lower rates.
  const Band bands[] = {{8000.0f, 16000.0f}, {12000.0f, 20000.0f}, {5.0f, 12000.0f},
                        {5.0f, 23000.0f},    {11000.0f, 30000.0f}, {16000.0f, 30000.0f}};
  for (float rate : kHostRates) {
    const FilterRates rates = filterRatesFor(rate);
    for (const Band& b : bands)
      for (float gain : {-24.0f, 12.0f, 24.0f})
        for (float stages : {1.0f, 4.0f}) {
          float m[kBiquadMemorySize] = {};
          float peak = 0.0f;
          for (float x : in)
            peak = std::max(peak, std::fabs(biquadEqDb(rates, stages, x, b.f1, b.f2, gain, m)));
          const float ring = ringAfterImpulse(
              [&](float x) { return biquadEqDb(rates, stages, x, b.f1, b.f2, gain, m); }, 4000, 100);
          // 400 is far above 24 dB of boost, about 15.85 times, on unit noise, so only unbounded
          // growth fails.
          EXPECT_LT(peak, 400.0f) << rate << " Hz, band " << b.f1 << "/" << b.f2 << ", " << gain << " dB x"
                                  << stages;
          // After an impulse and 4000 silent samples the output must be below 1e-3.
          EXPECT_LT(ring, 1e-3f) << rate << " Hz, band " << b.f1 << "/" << b.f2 << ", " << gain << " dB x"
                                 << stages;
        }
  }
}

TEST(FilterKernelHalfRate, BiquadBandAboveTheLimitActsAsTheLimit) {
  for (float rate : kHostRates) {
    const FilterRates rates = filterRatesFor(rate);
    float limit[kBiquadMemorySize] = {};
    float above[kBiquadMemorySize] = {};
    for (float x : noise(512)) {
      // A high edge at 0.7 of the rate must give the same samples as one at half the rate.
      EXPECT_EQ(biquadEqDb(rates, 2.0f, x, 5.0f, 0.5f * rate, 6.0f, limit),
                biquadEqDb(rates, 2.0f, x, 5.0f, 0.7f * rate, 6.0f, above))
          << rate;
    }
  }
}

// The ladder must not hold a tone at half the rate anywhere in its cutoff
// range: after an impulse it dies away at every cutoff up to and beyond half
// the rate, for resonances below self-oscillation and drives around 1.
TEST(FilterKernelHalfRate, LadderHoldsNoToneAtHalfTheRate) {
  for (float rate : kHostRates) {
    const FilterRates rates = filterRatesFor(rate);
    // Cutoffs from 0.2 of the rate up to twice the rate; for each one the filter gets half a
    // second to decay and then 200 samples are checked.
    for (float ratio : {0.2f, 0.25f, 0.28f, 0.3f, 0.33f, 0.36f, 0.4f, 0.45f, 0.5f, 2.0f}) {
      for (float resonance : {0.5f, 0.7f, 0.9f, 0.99f}) {
        for (float drive : {0.5f, 1.0f, 2.0f, 4.0f}) {
          float m[kMoogLadderMemorySize] = {};
          const float ring = ringAfterImpulse(
              [&](float x) { return moogLadder(rates, x, ratio * rate, resonance, drive, m); },
              static_cast<int>(rate / 2), 200);
          EXPECT_LT(ring, 1e-4f) << rate << " Hz, cutoff " << ratio << " x rate, resonance " << resonance
                                 << ", drive " << drive;
        }
      }
    }
  }
}

TEST(FilterKernelHalfRate, LadderBelowTheBoundIsUnchanged) {
  // Low resonance, or a cutoff well inside the stable range: no bound.
  EXPECT_EQ(moogStageLimit(0.2f, 1.0f), 1.0f);
  EXPECT_EQ(moogStageLimit(0.0f, 100.0f), 1.0f);
  EXPECT_EQ(moogStageLimit(1.0f, 0.0f), 1.0f);
  const FilterRates rates = filterRatesFor(44100.0f);
  for (float cutoff : {100.0f, 1000.0f, 5000.0f})
    EXPECT_LT(1.0f - onePoleFactor(rates, cutoff), moogStageLimit(1.0f, 1.0f)) << cutoff;
  // Hostile values give a bound in [0, 1] or none.
  for (float resonance :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f})
    for (float drive :
         {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(), -3.0f, 1e30f}) {
      const float limit = moogStageLimit(resonance, drive);
      // Hostile resonances and drives must still give a bound between 0 and 1, which rules out
      // NaN.
      EXPECT_TRUE(limit >= 0.0f && limit <= 1.0f) << resonance << " " << drive << ": " << limit;
    }
}

// At resonance 1 a single stage rings steadily at the cutoff; a cascade of
// stages rings steadily too instead of growing without bound.
TEST(FilterKernelHalfRate, CascadedStagesAtFullResonanceRingSteadily) {
  for (float rate : kHostRates) {
    const FilterRates rates = filterRatesFor(rate);
    for (int mode = 0; mode < 20; ++mode) {
      for (float cutoff : {200.0f, 1000.0f, 0.3f * rate}) {
        float m[kSvfMemorySize] = {};
        const Process svf = [&](float x) {
          return stateVariableFilter(rates, static_cast<int8_t>(mode), x, cutoff, 1.0f, m);
        };
        // One second of samples at this rate.
        const int second = static_cast<int>(rate);
        // Peak over the second second after the impulse.
        const float early = ringAfterImpulse(svf, second, second);
        float late = 0.0f;
        // Two more seconds are skipped, then the peak is taken over the fifth second.
        for (int i = 0; i < 2 * second; ++i) svf(0.0f);
        for (int i = 0; i < second; ++i) late = std::max(late, std::fabs(svf(0.0f)));
        // The late peak may exceed the early one by at most 1%, so the ring holds steady rather
        // than grows. The 1e5 cap catches growth that starts from a large ring.
        EXPECT_LE(late, 1.01f * early + 1e-6f) << rate << " Hz, mode " << mode << ", cutoff " << cutoff;
        EXPECT_LT(late, 1e5f) << rate << " Hz, mode " << mode << ", cutoff " << cutoff;
      }
    }
  }
}

// ---- helpers the operations read their modes with ----

TEST(FilterKernelModes, ModeArgumentsTruncateToASignedByte) {
  struct Case {
    float value;
    int8_t mode;
  };
  // Values are truncated toward zero and then wrapped to a signed byte: 255 gives -1, 256 gives 0,
  // 130 gives -126 and -129 gives 127. Values beyond int32 and NaN give 0.
  const Case cases[] = {
      {3.9f, 3},      {-1.5f, -1},    {-0.7f, 0}, {255.0f, -1}, {256.0f, 0},
      {130.0f, -126}, {-129.0f, 127}, {3e9f, 0},  {-3e9f, 0},   {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const Case& c : cases) EXPECT_EQ(modeByte(c.value), c.mode) << c.value;
  EXPECT_EQ(truncateToInt32(519.9f), 519);
  EXPECT_EQ(truncateToInt32(-2.5f), -2);
  // 1e10 lies outside int32, and the test expects INT32_MIN for it.
  EXPECT_EQ(truncateToInt32(1e10f), INT32_MIN);
}

}  // namespace
}  // namespace velostrin
