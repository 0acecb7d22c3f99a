// The delay operations driven sample by sample: impulse responses exact to
// the sample over the whole family (echo positions, feedback amplitudes, the
// ping-pong sides, the NI twins), on lines that hold a previous user's data,
// the all-pass of DELAY2C, bar-synced and clamped times, and hostile values.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "engine/effect_kernel_harness.h"
#include "engine/ops_delay.h"

namespace velostrin::test {
namespace {

// Infinity and NaN serve as hostile delay times in the impulse cases and as hostile argument
// values in the last test.
constexpr float kDelayInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Opcodes.
constexpr int kDelay = 42, kDelayF = 43, kDelayFF = 44, kDelay2C = 45, kDelayFF2 = 46, kDelayFF3 = 47,
              kDelayFF4 = 48, kPPDelay = 51, kNiDelay = 52, kNiDelayF = 53, kNiPPDelay = 59, kDelayFFX4 = 110,
              kNiDelayFFX4 = 111, kDelayFF5 = 123, kPPDelay2 = 125, kNiPPDelay2 = 126, kDelayFF5D = 127,
              kPPDelay2D = 129;

// An impulse delayed by this time comes out at sample 3001, because time 0 already gives one
// sample of delay (see "DELAY time 0 is one sample").
constexpr float kT3000 = 0.0625f;      // 3000 samples at 48 kHz
// 0.00390625 * 48000 = 187.5. The interpolating delays split a unit impulse into 0.5 at samples
// 188 and 189, while the NI delays truncate it to all of 1 at 188.
constexpr float kT1875 = 0.00390625f;  // 187.5 samples

// One expected output sample: its index after the impulse and the value wanted on each channel.
struct Echo {
  int at;
  float left;
  float right;
};

// One opcode fed a single impulse at sample 0, with the same argument values on every sample.
struct ImpulseCase {
  const char* name;
  int opcode;
  std::vector<float> left;   // arguments after the input, left values
  std::vector<float> right;  // right values (empty: as left)
  float impulseLeft;
  float impulseRight;
  std::vector<Echo> echoes;  // every other sample is 0
  // Floats in the line given to the kernel. With the default 65536, times past the line show up as
  // an echo at 32768.
  int64_t ringFloats = 1 << 16;
  // The small-line case sets this to 1 so the check ends one sample after its last echo.
  int span = 200;  // samples checked after the last echo
};

// Single-tap delays: whole, fractional and hostile times.
void addDelayTimeCases(std::vector<ImpulseCase>& cases) {
  // The last three cases pin the clamping: too long or infinite times of either sign take the
  // longest delay, and NaN acts as time 0. The "time 0" case also gives the right channel a -1
  // impulse, so the sign has to survive each channel on its own.
  const std::vector<ImpulseCase> group = {
      {"DELAY integer time", kDelay, {kT3000}, {}, 1, 1, {{3001, 1, 1}}},
      {"NIDELAY integer time", kNiDelay, {kT3000}, {}, 1, 1, {{3001, 1, 1}}},
      {"DELAY time 0 is one sample", kDelay, {0}, {}, 1, -1, {{1, 1, -1}}},
      {"DELAY half sample interpolates", kDelay, {kT1875}, {}, 1, 1, {{188, 0.5f, 0.5f}, {189, 0.5f, 0.5f}}},
      {"NIDELAY half sample truncates", kNiDelay, {kT1875}, {}, 1, 1, {{188, 1, 1}}},
      {"DELAY channels take their own times",
       kDelay,
       {kT3000},
       {kT1875},
       1,
       1,
       {{188, 0, 0.5f}, {189, 0, 0.5f}, {3001, 1, 0}}},
      {"DELAY quarter bar", kDelay, {-0.25f}, {}, 1, 1, {{24001, 1, 1}}},
      {"DELAY beyond the line is the longest", kDelay, {10.0f}, {1e30f}, 1, 1, {{32768, 1, 1}}},
      {"DELAY infinite time is the longest", kDelay, {kDelayInf}, {-kDelayInf}, 1, 1, {{32768, 1, 1}}},
      {"DELAY NaN time is 0", kDelay, {kNaN}, {}, 1, 1, {{1, 1, 1}}},
  };
  // Cases run in the order they are appended here.
  cases.insert(cases.end(), group.begin(), group.end());
}

// Delays that feed back, damp or split their taps into bands.
void addDelayFeedbackCases(std::vector<ImpulseCase>& cases) {
  // DELAYF-style opcodes pass the dry impulse at sample 0, while DELAYFF2, DELAYFF4 and DELAYFF5
  // return only the taps. In DELAY2C (feedback 0.5, feed-forward -0.5) the dry path is -0.5 and
  // the first echo is 1 - 0.5 * 0.5 = 0.75, halving after that. The FFX4 pair puts the impulse on
  // one side only, so the echoes alternate sides. DELAYFF5's band crossovers of 500 and 1e9 with
  // equal gains let the three bands sum back to the whole tap.
  const std::vector<ImpulseCase> group = {
      {"DELAYF feedback halves",
       kDelayF,
       {kT3000, 0.5f},
       {},
       1,
       1,
       {{0, 1, 1}, {3001, 0.5f, 0.5f}, {6002, 0.25f, 0.25f}, {9003, 0.125f, 0.125f}}},
      {"NIDELAYF feedback halves",
       kNiDelayF,
       {kT3000, 0.5f},
       {},
       1,
       1,
       {{0, 1, 1}, {3001, 0.5f, 0.5f}, {6002, 0.25f, 0.25f}, {9003, 0.125f, 0.125f}}},
      {"DELAYFF damping 0 is DELAYF",
       kDelayFF,
       {kT3000, 0.5f, 0},
       {},
       1,
       1,
       {{0, 1, 1}, {3001, 0.5f, 0.5f}, {6002, 0.25f, 0.25f}, {9003, 0.125f, 0.125f}}},
      {"DELAYFF2 damping 0 returns the taps",
       kDelayFF2,
       {kT3000, 0.5f, 0},
       {},
       1,
       1,
       {{3001, 1, 1}, {6002, 0.5f, 0.5f}, {9003, 0.25f, 0.25f}}},
      {"DELAY2C all-pass",
       kDelay2C,
       {kT3000, 0.5f, -0.5f},
       {},
       1,
       1,
       {{0, -0.5f, -0.5f}, {3001, 0.75f, 0.75f}, {6002, 0.375f, 0.375f}, {9003, 0.1875f, 0.1875f}}},
      {"DELAYFF3 equal bands are DELAYF",
       kDelayFF3,
       {kT3000, 0.5f, 0.5f, 1000},
       {},
       1,
       1,
       {{0, 1, 1}, {3001, 0.5f, 0.5f}, {6002, 0.25f, 0.25f}}},
      {"DELAYFF4 equal bands return the taps",
       kDelayFF4,
       {kT3000, 0.5f, 0.5f, 1000},
       {},
       1,
       1,
       {{3001, 1, 1}, {6002, 0.5f, 0.5f}}},
      {"DELAYFFX4 crosses the channels",
       kDelayFFX4,
       {kT3000, 0.5f, 0.5f, 1000},
       {},
       1,
       0,
       {{3001, 1, 0}, {6002, 0, 0.5f}, {9003, 0.25f, 0}}},
      {"NIDELAYFFX4 crosses the channels",
       kNiDelayFFX4,
       {kT3000, 0.5f, 0.5f, 1000},
       {},
       0,
       1,
       {{3001, 0, 1}, {6002, 0.5f, 0}, {9003, 0, 0.25f}}},
      {"DELAYFF5 bands sum to the tap",
       kDelayFF5,
       {kT3000, 0.5f, 0.5f, 0.5f, 500, 1e9f},
       {},
       1,
       1,
       {{3001, 1, 1}, {6002, 0.5f, 0.5f}, {9003, 0.25f, 0.25f}}},
      {"DELAYFF5D drive 0 is DELAYFF5",
       kDelayFF5D,
       {kT3000, 0.5f, 0.5f, 0.5f, 500, 1e9f, 0},
       {},
       1,
       1,
       {{3001, 1, 1}, {6002, 0.5f, 0.5f}, {9003, 0.25f, 0.25f}}},
  };
  // Appends the feedback group after the time group.
  cases.insert(cases.end(), group.begin(), group.end());
}

// Ping-pong delays between the two sides.
void addPingPongDelayCases(std::vector<ImpulseCase>& cases) {
  // The left echo comes at 3001 and the right one 3000 samples after it, at 6001. With feedback,
  // the next left echo follows 3001 samples after that. An impulse on one side only comes out at
  // 0.5, because the input is the average of both sides. NIPPDELAY2's right arguments of 9 must
  // have no effect.
  const std::vector<ImpulseCase> group = {
      {"PPDELAY sides", kPPDelay, {kT3000, 0, 0, 1000}, {}, 1, 1, {{3001, 1, 0}, {6001, 0, 1}}},
      {"PPDELAY averages the input",
       kPPDelay,
       {kT3000, 0, 0, 1000},
       {},
       1,
       0,
       {{3001, 0.5f, 0}, {6001, 0, 0.5f}}},
      {"PPDELAY right time adds to the left",
       kPPDelay,
       {kT3000, 0, 0, 1000},
       {kT1875, 0, 0, 1000},
       1,
       1,
       {{3001, 1, 0}, {3188, 0, 0.5f}, {3189, 0, 0.5f}}},
      {"PPDELAY feeds back the right tap",
       kPPDelay,
       {kT3000, 0.5f, 0.5f, 1000},
       {},
       1,
       1,
       {{3001, 1, 0}, {6001, 0, 1}, {9002, 0.5f, 0}, {12002, 0, 0.5f}}},
      {"PPDELAY half samples",
       kPPDelay,
       {kT1875, 0, 0, 1000},
       {},
       1,
       1,
       {{188, 0.5f, 0}, {189, 0.5f, 0}, {376, 0, 1}}},
      {"NIPPDELAY truncates the sum", kNiPPDelay, {kT1875, 0, 0, 1000}, {}, 1, 1, {{188, 1, 0}, {376, 0, 1}}},
      {"PPDELAY2 three bands",
       kPPDelay2,
       {kT3000, 0.5f, 0.5f, 0.5f, 500, 1e9f},
       {},
       1,
       1,
       {{3001, 1, 0}, {6001, 0, 1}, {9002, 0.5f, 0}, {12002, 0, 0.5f}}},
      {"NIPPDELAY2 uses the left arguments",
       kNiPPDelay2,
       {kT3000, 0.5f, 0.5f, 0.5f, 500, 1e9f},
       {kT3000, 9, 9, 9, 9, 9},
       1,
       1,
       {{3001, 1, 0}, {6001, 0, 1}, {9002, 0.5f, 0}, {12002, 0, 0.5f}}},
      {"PPDELAY2D drive 0",
       kPPDelay2D,
       {kT3000, 0.5f, 0.5f, 0.5f, 500, 1e9f, 0},
       {},
       1,
       1,
       {{3001, 1, 0}, {6001, 0, 1}, {9002, 0.5f, 0}, {12002, 0, 0.5f}}},
  };
  // Appends the ping-pong group.
  cases.insert(cases.end(), group.begin(), group.end());
}

// Feedback round a line of a few samples.
void addSmallLineDelayCases(std::vector<ImpulseCase>& cases) {
  // A time of 1 s clamped to a 16-float line echoes every 8 samples, and each echo is half the one
  // before.
  const std::vector<ImpulseCase> group = {
      {"DELAYF round a small line",
       kDelayF,
       {1.0f, 0.5f},
       {},
       1,
       1,
       {{0, 1, 1}, {8, 0.5f, 0.5f}, {16, 0.25f, 0.25f}, {24, 0.125f, 0.125f}, {32, 0.0625f, 0.0625f}},
       16,
       1},
  };
  // Appends the small-line group last.
  cases.insert(cases.end(), group.begin(), group.end());
}

// Built once on the first call and kept for the rest of the run.
const std::vector<ImpulseCase>& impulseCases() {
  static const std::vector<ImpulseCase> cases = [] {
    std::vector<ImpulseCase> all;
    addDelayTimeCases(all);
    addDelayFeedbackCases(all);
    addPingPongDelayCases(all);
    addSmallLineDelayCases(all);
    return all;
  }();
  return cases;
}

// Runs every impulse case on a line whose cells were all set to a nonzero value before the first
// sample.
TEST(DelayOps, ImpulseResponsesOnALineAPreviousUserLeftFull) {
  for (const ImpulseCase& k : impulseCases()) {
    SCOPED_TRACE(k.name);
    EffectKernel e(k.opcode, k.ringFloats);
    // A re-used line: every cell holds old data, which must read as zero.
    const int64_t floats = BufferPool::floatsOf(e.op().stateBuffer);
    // 7.0 is nonzero, so any cell the opcode reads before writing would show up as a stray echo.
    for (int64_t i = 0; i < floats; ++i) e.op().stateBuffer[i] = 7.0f;
    // Keyed by sample index, so checking each sample is one lookup. A repeated index keeps the
    // later echo.
    std::map<int, Echo> expected;
    int last = 0;
    for (const Echo& echo : k.echoes) {
      expected[echo.at] = echo;
      // The check runs through the latest echo plus `span` samples.
      last = echo.at > last ? echo.at : last;
    }
    // An empty right list means the right channel gets the same arguments as the left.
    const std::vector<float>& right = k.right.empty() ? k.left : k.right;
    int mismatches = 0;
    // Stops after five mismatches so that one broken case does not flood the output.
    for (int n = 0; n <= last + k.span && mismatches < 5; ++n) {
      // The input is the first argument, followed by the case's arguments in order. Only sample 0
      // carries the impulse.
      std::vector<float> l = {n == 0 ? k.impulseLeft : 0.0f};
      std::vector<float> r = {n == 0 ? k.impulseRight : 0.0f};
      l.insert(l.end(), k.left.begin(), k.left.end());
      r.insert(r.end(), right.begin(), right.end());
      const std::array<float, 2> out = e.step(l, r);
      const auto it = expected.find(n);
      const float wantL = it == expected.end() ? 0.0f : it->second.left;
      const float wantR = it == expected.end() ? 0.0f : it->second.right;
      // Every sample with no entry in the map must be 0 on both channels, within 2e-6.
      if (std::fabs(out[0] - wantL) > 2e-6f || std::fabs(out[1] - wantR) > 2e-6f) {
        ADD_FAILURE() << "sample " << n << ": got " << out[0] << ", " << out[1] << " want " << wantL << ", "
                      << wantR;
        ++mismatches;
      }
    }
  }
}

// Impulse through an all-pass with g = 0.7 and time 0.001 s (48 samples at 48 kHz). Its energy is
// g² + (1 - g²)² / (1 - g²) = 0.49 + 0.51 = 1. After 48000 samples, the remaining tail is far
// below the 1e-4 tolerance.
TEST(DelayOps, Delay2cIsAnAllPassThatKeepsTheEnergy) {
  const float g = 0.7f;
  EffectKernel e(kDelay2C);
  double energy = 0.0;
  for (int n = 0; n < 48000; ++n) {
    const float x = n == 0 ? 1.0f : 0.0f;
    // One argument list serves both channels. Arguments are input, time, feedback and
    // feed-forward, and only the left output is summed.
    const float y = e.step({x, 0.001f, g, -g})[0];
    energy += static_cast<double>(y) * y;
  }
  EXPECT_NEAR(energy, 1.0, 1e-4);
}

// The same sine into DELAYFF5 and into DELAYFF5D with an extra drive of 1e-3. The largest gap
// between their left outputs over 4000 samples must stay under 1e-4.
TEST(DelayOps, SmallDriveIsCloseToNoDrive) {
  EffectKernel plain(kDelayFF5);
  EffectKernel driven(kDelayFF5D);
  double worst = 0.0;
  for (int n = 0; n < 4000; ++n) {
    const float x = 0.5f * std::sin(0.01f * static_cast<float>(n));
    const float a = plain.step({x, 0.001f, 0.4f, 0.3f, 0.2f, 300, 3000})[0];
    const float b = driven.step({x, 0.001f, 0.4f, 0.3f, 0.2f, 300, 3000, 1e-3f})[0];
    worst = std::fmax(worst, std::fabs(static_cast<double>(a) - b));
  }
  EXPECT_LT(worst, 1e-4);
}

// The sign of the damping argument picks the filter. 24000 samples of a 0.0003 s time with
// feedback 0.5 are enough for the tap to settle.
TEST(DelayOps, DampingLowPassesAndHighPassesTheFeedback) {
  // A constant input through DELAYFF2: low-pass damping keeps DC in the
  // echoes, high-pass damping removes it.
  const struct {
    float damping;
    bool dcKept;
  } cases[] = {{200.0f, true}, {-200.0f, false}};
  for (const auto& k : cases) {
    EffectKernel dc(kDelayFF2);
    float tap = 0.0f;
    for (int n = 0; n < 24000; ++n) tap = dc.step({1.0f, 0.0003f, 0.5f, k.damping})[0];
    if (k.dcKept)
      EXPECT_NEAR(tap, 2.0f, 1e-3f) << k.damping;  // 1 / (1 - g)
    else
      EXPECT_NEAR(tap, 1.0f, 1e-3f) << k.damping;  // the echoes lose their DC
  }
}

// With the state buffer freed, a step must put out zeros on both channels.
TEST(DelayOps, NoBufferGivesSilence) {
  EffectKernel e(kDelayF);
  freeStateBuffer(e.op());
  const std::array<float, 2> out = e.step({1.0f, 0.0f, 0.5f});
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
}

// Every member with hostile values in every argument position: nothing
// crashes, reads outside the line or hangs (ASan and UBSan watch the reads).
TEST(DelayOps, HostileArgumentValues) {
  // Every delay opcode from 42 to 59, 110, 111 and 123 to 130, including some the named constants
  // above leave out.
  const int opcodes[] = {42, 43, 44, 45,  46,  47,  48,  51,  52,  53,  54,  55,  56,
                         57, 58, 59, 110, 111, 123, 124, 125, 126, 127, 128, 129, 130};
  const float hostile[] = {kNaN, kDelayInf, -kDelayInf, 0.0f, -1.0f, 1e30f, -1e30f, 2147483647.0f, 1e-30f};
  BufferPool pool;
  for (int opcode : opcodes) {
    for (float v : hostile) {
      // Position 0 is the input. The eight values cover the argument count of the longest opcode
      // here, and shorter ones ignore the rest.
      for (int position = 0; position < 8; ++position) {
        // A 64-float line, so clamped or wild times land right at its ends.
        EffectKernel e(opcode, 64, &pool);
        std::vector<float> args = {0.5f, 0.0001f, 0.5f, 0.5f, 0.5f, 300.0f, 3000.0f, 1.0f};
        args[static_cast<size_t>(position)] = v;
        for (int n = 0; n < 100; ++n) e.step(args);
      }
    }
  }
  EXPECT_EQ(pool.buffersOut(), 0);

  // The same times as constants of a voice, at rates from 8 to 384 kHz: the
  // line sized for them is a power of two no longer than the whole line, and
  // the delay on it gives the samples the whole line gives.
  constexpr int64_t kRing = 1 << 16;
  const float times[] = {kNaN,   kDelayInf,     -kDelayInf, 0.0f,    -0.0f,   -1.0f,  1e30f,
                         -1e30f, 2147483647.0f, 1e-30f,     0.0001f, 0.0123f, 0.0411f};
  const float rates[] = {8000.0f, 11025.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 384000.0f};
  for (int opcode : {kDelayF, kNiDelay, kPPDelay, kNiPPDelay, kDelayFF5}) {
    for (float rate : rates) {
      for (float t : times) {
        SCOPED_TRACE(::testing::Message() << "opcode " << opcode << " rate " << rate << " time " << t);
        // Sizes a line for a left time t and a right time t / 3, which are the same times `run`
        // feeds below.
        const int64_t floats = delayLineFloats(opcode, t, t / 3.0f, rate, kRing);
        ASSERT_GE(floats, 4);
        ASSERT_LE(floats, kRing);
        // A power of two has one bit set, so x & (x - 1) is 0.
        ASSERT_EQ(floats & (floats - 1), 0);
        const bool fits = t >= 0.0f && t * rate < 1000.0f;  // well inside the whole line
        if (fits) {
          EXPECT_LE(floats, 4096);
        }
        // Negative times (bar-synced) and times reaching past the ring leave the size at the whole
        // line.
        if (t < 0.0f || t * rate >= static_cast<float>(kRing)) {
          EXPECT_EQ(floats, kRing);
        }
        // Runs the opcode on a line of the given size at this rate. The right input 0.5x + 0.25
        // keeps the two channels apart.
        auto run = [&](int64_t lineFloats) {
          EffectKernel e(opcode, lineFloats, &pool);
          OperationContext& c = e.context();
          c.sampleRate = rate;
          // 6.2831855f is 2π rounded to float.
          c.twoPiOverSampleRate = 6.2831855f / rate;
          std::vector<float> out;
          for (int n = 0; n < 1000; ++n) {
            const float x = std::sin(0.37f * static_cast<float>(n));
            const std::array<float, 2> r =
                e.step({x, t, 0.5f, 0.3f, 0.2f, 300.0f, 3000.0f},
                       {0.5f * x + 0.25f, t / 3.0f, 0.5f, 0.3f, 0.2f, 300.0f, 3000.0f});
            out.push_back(r[0]);
            out.push_back(r[1]);
          }
          return out;
        };
        // The whole-line run is the reference for the sized line.
        const std::vector<float> whole = run(kRing);
        const std::vector<float> sized = run(floats);
        if (fits) {
          // An echo inside the samples compared.
          EXPECT_NE(std::count(whole.begin() + 1000, whole.end(), 0.0f), 1000);
        }
        // memcmp compares the bits, so NaN outputs must match and signed zeros must agree.
        for (size_t n = 0; n < whole.size(); ++n) ASSERT_EQ(std::memcmp(&whole[n], &sized[n], 4), 0) << n;
      }
    }
  }
}

}  // namespace
}  // namespace velostrin::test
