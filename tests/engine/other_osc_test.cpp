// The pitch shifters, saw stacks, slot readers and smoothers, run sample by
// sample on operations of their own against one instance's quality state
// and sample slots; and a few through the whole path (loader, voice start,
// host render).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/plugin.h"
#include "core/random.h"
#include "engine/interpolation_kernel.h"
#include "engine/operation_context.h"
#include "engine/operation_memory.h"
#include "engine/ops_other_osc.h"
#include "engine/render_fixture.h"
#include "language/operation.h"
#include "midi/voice.h"
#include "samples/sample_slot.h"
#include "support/time_bound.h"

namespace velostrin::test {
namespace {

constexpr double kOscPi = 3.14159265358979323846;
constexpr float kSr = 48000.0f;
constexpr float kOscNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kOscInf = std::numeric_limits<float>::infinity();

constexpr int kOpPshift = 21;
constexpr int kOpPshift2 = 22;
constexpr int kOpSupersaw = 23;
constexpr int kOpSupersaw0 = 24;
constexpr int kOpSupersaw1 = 25;
constexpr int kOpWavetable = 66;
constexpr int kOpGrainsynth = 67;
constexpr int kOpWavescan = 68;
constexpr int kOpWavetable01 = 115;
constexpr int kOpWavetables = 116;
constexpr int kOpNlm = 132;
constexpr int kOpNlmh = 133;

// One operation of the family run sample by sample outside a render.
class Runner {
 public:
  Runner(Plugin& p, int opcode) : plugin_(p), kernel_(familyKernel(opcode)) {
    op_.opcode = opcode;
    op_.initMarker = -1;
    op_.fresh = 1;
    const int64_t floats = stateBufferFloats(opcode, 0);
    if (floats > 0) {
      buffer_.assign(static_cast<size_t>(floats), 0.0f);
      op_.stateBuffer = buffer_.data();
    }
    c_.plugin = &p;
    c_.voice = &voice_;
    c_.channel = 0;
    c_.key = 69;
    c_.triggerTime = 0;
    c_.now = 0;
    c_.sampleRate = kSr;
    c_.inverseSampleRate = 1.0f / kSr;
    c_.twoPiOverSampleRate = static_cast<float>(2.0 * kOscPi) / kSr;
    c_.piOverSampleRate = static_cast<float>(kOscPi) / kSr;
    c_.samplesPerMs = kSr / 1000.0f;
    c_.samplesPerBar = 2.0f * kSr;
    c_.barsPerSecond = 0.5f;
  }
  ~Runner() { op_.stateBuffer = nullptr; }

  // Fills the state buffer with what a reused buffer might hold.
  void fillBuffer(float value) {
    for (float& x : buffer_) x = value;
  }
  OperationContext& context() { return c_; }
  Operation& op() { return op_; }
  Voice& voice() { return voice_; }

  // One sample with the same arguments on both channels.
  std::pair<float, float> step(std::vector<float> args) { return step(args, args); }
  std::pair<float, float> step(std::vector<float> left, std::vector<float> right) {
    left.resize(kMaxArguments, 0.0f);
    right.resize(kMaxArguments, 0.0f);
    float r[2] = {0.0f, 0.0f};
    kernel_(c_, op_, left.data(), right.data(), r);
    ++c_.now;
    return {r[0], r[1]};
  }

 private:
  Plugin& plugin_;
  OperationKernel kernel_;
  Operation op_{};
  Voice voice_{};
  OperationContext c_{};
  std::vector<float> buffer_;
};

// Amplitude of the component at `hz` over x (a single DFT bin).
double oscAmplitudeAt(const std::vector<float>& x, double hz, size_t from = 0) {
  std::complex<double> sum = 0.0;
  for (size_t i = from; i < x.size(); ++i)
    sum += static_cast<double>(x[i]) * std::polar(1.0, -2.0 * kOscPi * hz * static_cast<double>(i) / kSr);
  return 2.0 * std::abs(sum) / static_cast<double>(x.size() - from);
}

// Positive-going zero crossings: the frequency in Hz.
double zeroCrossingFrequency(const std::vector<float>& x, size_t from) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (size_t i = from + 1; i < x.size(); ++i) {
    const double a = x[i - 1];
    const double b = x[i];
    if (a < 0.0 && b >= 0.0) {
      const double t = static_cast<double>(i - 1) + a / (a - b);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) * kSr / (last - first);
}

// The same through a Hann window (for components between DFT bins).
double windowedAmplitudeAt(const std::vector<float>& x, double hz) {
  std::complex<double> sum = 0.0;
  const double n = static_cast<double>(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * kOscPi * static_cast<double>(i) / n);
    sum += w * static_cast<double>(x[i]) * std::polar(1.0, -2.0 * kOscPi * hz * static_cast<double>(i) / kSr);
  }
  return 4.0 * std::abs(sum) / n;
}

std::vector<float> noise(int n, uint32_t seed) {
  std::vector<float> out(static_cast<size_t>(n));
  for (float& x : out) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(static_cast<int32_t>(seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
  }
  return out;
}

class OtherOscillators : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    make();
    buildDefaultKernel(plugin().quality);
  }

  // Slots: 0 a mono ramp (frame i holds i) of 1000 frames, 1 a stereo ramp
  // whose right channel holds -i, 2 a synthetic slot.
  void makeRampSlots() {
    SampleSlotTable& t = plugin().samples;
    ASSERT_TRUE(allocateSampleSlots(t, 3));
    for (int s = 0; s < 2; ++s) {
      SampleSlot& slot = t.slots[s];
      slot.left = new float[kRampFrames];
      if (s == 1) slot.right = new float[kRampFrames];
      for (int i = 0; i < kRampFrames; ++i) {
        slot.left[i] = static_cast<float>(i);
        if (slot.right) slot.right[i] = -static_cast<float>(i);
      }
      slot.length = slot.mainLength = kRampFrames;
      slot.rate = kSr;
      publishSampleSlot(slot, s == 1 ? 2 : 1);
    }
    t.slots[2].synthetic = 1;
    t.slots[2].partialCount = 1;
    t.slots[2].partialAmplitude[0] = 1.0f;
    t.slots[2].partialRatio[0] = 1.0f;
    publishSampleSlot(t.slots[2], 1);
  }

  static constexpr int kRampFrames = 1000;
};

// ---- PSHIFT ----

TEST_F(OtherOscillators, PshiftOfTwelveSemitonesDoublesASine) {
  for (int opcode : {kOpPshift, kOpPshift2}) {
    SCOPED_TRACE(opcode);
    Runner run(plugin(), opcode);
    std::vector<float> out;
    for (int i = 0; i < 48000; ++i) {
      const float x = static_cast<float>(0.5 * std::sin(2.0 * kOscPi * 300.0 * i / kSr));
      out.push_back(run.step({x, 12.0f, 20.0f, 20.0f, 20.0f}).first);
    }
    const double hz = zeroCrossingFrequency(out, 9600);
    EXPECT_NEAR(hz, 600.0, 6.0);
    EXPECT_GT(oscAmplitudeAt(out, 600.0, 9600), 0.35);
    EXPECT_LT(oscAmplitudeAt(out, 300.0, 9600), 0.05);
  }
}

// With no shift every resampled value is the input K + 2 samples back, every
// grain's search finds the previous grain's lag (P + O), and the crossfades
// blend equal values: the output is the input P + O + K + 2 samples late.
TEST_F(OtherOscillators, PshiftOfZeroDelaysTheInput) {
  Runner run(plugin(), kOpPshift);
  const std::vector<float> in = noise(24000, 7);
  const std::vector<float> inRight = noise(24000, 99);
  std::vector<float> left;
  std::vector<float> right;
  for (size_t i = 0; i < in.size(); ++i) {
    const auto r = run.step({in[i], 0.0f}, {inRight[i], 0.0f});
    left.push_back(r.first);
    right.push_back(r.second);
  }
  const int K = plugin().quality.zeroCrossings;
  const size_t delay = 960 + 960 + static_cast<size_t>(K) + 2;
  for (size_t i = delay + 960; i < in.size(); ++i) {
    ASSERT_NEAR(left[i], in[i - delay], 1e-4f) << i;
    ASSERT_NEAR(right[i], inRight[i - delay], 1e-4f) << i;
  }
}

// A buffer handed over with stale contents plays exactly like a zeroed one:
// cells are read only once the operation has written them.
TEST_F(OtherOscillators, StaleBufferContentsAreNeverHeard) {
  struct Case {
    int opcode;
    std::vector<float> args;  // a0 is replaced by the input
  };
  const Case cases[] = {
      {kOpPshift, {0.0f, 7.0f}},
      {kOpPshift, {0.0f, -5.0f}},
      {kOpPshift2, {0.0f, 3.0f, 6.0f, 3.0f, 3.0f}},
      {kOpNlm, {0.0f, 0.5f, 3.0f, 40.0f}},
      {kOpNlmh, {0.0f, 0.5f, 3.0f, 40.0f}},
  };
  const std::vector<float> in = noise(20000, 3);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.opcode);
    Runner clean(plugin(), k.opcode);
    Runner stale(plugin(), k.opcode);
    stale.fillBuffer(1e20f);
    for (size_t i = 0; i < in.size(); ++i) {
      std::vector<float> args = k.args;
      args[0] = in[i];
      const auto a = clean.step(args);
      const auto b = stale.step(args);
      ASSERT_EQ(a.first, b.first) << i;
      ASSERT_EQ(a.second, b.second) << i;
    }
  }
}

// ---- SUPERSAW ----

TEST_F(OtherOscillators, Supersaw0PeaksAtTheDetuneRatiosWithTheSideLevel) {
  plugin().mcc.currentValue[0][141] = 1000.0f;
  Runner run(plugin(), kOpSupersaw0);
  std::vector<float> out;
  for (int i = 0; i < 48000; ++i) out.push_back(run.step({0.01f, 0.5f}).first);
  const double centre = oscAmplitudeAt(out, 1000.0);
  // A saw of amplitude 1 has a fundamental of 2/pi; the DC filter at the
  // fundamental takes it to about 0.7 of that.
  EXPECT_NEAR(centre, 0.707 * 2.0 / kOscPi, 0.05);
  for (double ratio : {0.94, 0.97, 0.99, 1.01, 1.03, 1.06}) {
    SCOPED_TRACE(ratio);
    EXPECT_NEAR(oscAmplitudeAt(out, 1000.0 * ratio) / centre, 0.5, 0.04);
  }
  for (double between : {0.95, 0.98, 1.005, 1.02, 1.05}) EXPECT_LT(oscAmplitudeAt(out, 1000.0 * between), 0.01);
}

// Counts beyond 15 saws a side play the 31 saws the state holds; a huge
// positive count stays positive (start phases from the autophase time).
TEST_F(OtherOscillators, SupersawCountsClampTo15) {
  for (float count : {40.0f, -40.0f, 2147483647.0f, 1e30f, -1e30f}) {
    SCOPED_TRACE(count);
    const float clamped = count < 0.0f ? -15.0f : 15.0f;
    Runner a(plugin(), kOpSupersaw);
    Runner b(plugin(), kOpSupersaw);
    a.context().autophaseTime = b.context().autophaseTime = 1234;
    for (int i = 0; i < 2000; ++i) {
      const auto x = a.step({220.0f, 0.0f, 0.002f, 0.3f, count, 1.0f});
      const auto y = b.step({220.0f, 0.0f, 0.002f, 0.3f, clamped, 1.0f});
      ASSERT_EQ(x.first, y.first) << i;
    }
  }
}

// The start phases: 0 with a negative count; otherwise each saw's position in
// its own period at the trigger sample, counted from position 0 of the
// host's timeline (a trigger before it counts back).
TEST_F(OtherOscillators, SupersawStartPhases) {
  const float f = 1000.0f;
  const float detune = 0.01f;
  for (float count : {2.0f, -2.0f}) {
    SCOPED_TRACE(count);
    Runner run(plugin(), kOpSupersaw);
    run.context().triggerTime = run.context().now = -12345;
    const float first = run.step({f, 0.0f, detune, 1.0f, count, 0.0f}).first;
    float expected = 0.0f;
    if (count > 0.0f) {
      for (int m : {-3, -1, 0, 1, 3}) {
        const double period = kSr / ((m * detune + 1.0) * f);
        const double delta = -12345.0;
        const double rest = delta - std::trunc(delta / period) * period;
        double phi = 2.0 * kOscPi * rest / period;
        if (phi > kOscPi) phi -= 2.0 * kOscPi;
        if (phi < -kOscPi) phi += 2.0 * kOscPi;
        expected += static_cast<float>(phi / kOscPi);
      }
    }
    EXPECT_NEAR(first, expected, 1e-3f);
  }
}

// A note at sample 250 of the host's timeline: its saws start where they
// would be had they run from position 0, not at phase 0, and the same
// wherever the block it falls in starts and whatever the running clock
// counted (a host's block size, an earlier pass).
TEST_F(OtherOscillators, SupersawPhaseSyncOfANoteInsideABlock) {
  const float f = 1000.0f;
  const float detune = 0.01f;
  plugin().mcc.currentValue[0][141] = f;
  auto firstSamplesIn = [&](int opcode, const std::vector<float>& args, int64_t blockStart, int64_t running) {
    Runner run(plugin(), opcode);
    run.context().blockStart = blockStart;
    run.context().runningSamplesAtBlockStart = running;
    run.context().sampleIndex = static_cast<int>(250 - blockStart);
    run.context().autophaseTime = running + 250 - blockStart;
    run.context().now = run.context().triggerTime = 250;
    std::vector<float> out;
    for (int i = 0; i < 64; ++i) out.push_back(run.step(args).first);
    return out;
  };
  auto firstSamples = [&](int opcode, const std::vector<float>& args) {
    return firstSamplesIn(opcode, args, 0, 96000);
  };
  // The first sample without the DC filter: the saws at their start phases.
  const std::vector<float> plain = firstSamples(kOpSupersaw, {f, 0.0f, detune, 1.0f, 3.0f, 0.0f});
  double expected = 0.0;
  for (int m : {-6, -3, -1, 0, 1, 3, 6}) {
    const double ratio = m * detune + 1.0;
    const double period = kSr / (ratio * f);
    const double rest = 250.0 - std::trunc(250.0 / period) * period;
    double phi = 2.0 * kOscPi * rest / period;
    if (phi > kOscPi) phi -= 2.0 * kOscPi;
    expected += phi / kOscPi;
  }
  EXPECT_NEAR(plain[0], expected, 1e-3);
  // SUPERSAW0 and SUPERSAW1 start the same saws.
  const std::vector<float> filtered = firstSamples(kOpSupersaw, {f, 0.0f, detune, 1.0f, 3.0f, 1.0f});
  EXPECT_EQ(firstSamples(kOpSupersaw0, {detune, 1.0f}), filtered);
  EXPECT_EQ(firstSamples(kOpSupersaw1, {detune, 1.0f, 3.0f}), filtered);
  // Blocks of 1, 7 and 1024 frames, the running clock anywhere.
  for (const auto& [blockStart, running] :
       std::vector<std::pair<int64_t, int64_t>>{{250, 3}, {245, 1000}, {0, 77777}}) {
    SCOPED_TRACE(blockStart);
    EXPECT_EQ(firstSamplesIn(kOpSupersaw0, {detune, 1.0f}, blockStart, running), filtered);
  }
}

// SUPERSAW1's count and a negative frequency (bars per cycle).
// The saw stack's four-lane work against each saw computed alone, bit for
// bit: accumulators that cross the wrap at +-pi within a call, phases landing
// exactly on +-pi, hostile steps, start phases and accumulators (NaN, +-inf,
// 1e30, denormal-sized, 0), every stack size up to 31 saws, and one tap up
// to the most taps.
uint32_t sawFloatBits(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

TEST(SupersawLanes, FourAtATimeGiveTheSawsOneByOne) {
  const float pi = static_cast<float>(kOscPi);
  const float odd[] = {kOscNan, kOscInf, -kOscInf, 1e30f, -1e30f, 1e-40f, 0.0f, -0.0f, pi, -pi,
                       std::nextafter(pi, 4.0f), std::nextafter(-pi, -4.0f)};
  uint32_t seed = 17u;
  auto uniform = [&](float low, float high) {
    seed = seed * 1664525u + 1013904223u;
    return low + (high - low) * static_cast<float>(seed >> 8) * (1.0f / 16777216.0f);
  };
  std::vector<float> fir(kMaxFirTaps);
  for (float& w : fir) w = uniform(-0.5f, 1.0f);
  for (int saws = 1; saws <= 2 * kMaxSideSaws + 1; ++saws)
    for (int taps : {1, 10, kMaxFirTaps})
      for (int oddAt = -1; oddAt < static_cast<int>(std::size(odd)) * 4; ++oddAt) {
        SCOPED_TRACE(::testing::Message() << saws << " saws, " << taps << " taps, odd value " << oddAt);
        // Steps up to a quarter turn per tap, so the phases wrap within calls.
        float step[32], start[32], accLanes[32], accAlone[32];
        for (int k = 0; k < 32; ++k) {
          step[k] = uniform(-1.6f, 1.6f);
          start[k] = uniform(-3.0f, 3.0f);
          accLanes[k] = accAlone[k] = uniform(-3.0f, 3.0f);
        }
        float phase0 = uniform(-1.0f, 1.0f);
        if (oddAt >= 0) {
          const float value = odd[oddAt / 4];
          const int k = oddAt % saws;
          switch (oddAt % 4) {
            case 0: step[k] = value; break;
            case 1: start[k] = value; break;
            case 2: accLanes[k] = accAlone[k] = value; break;
            default: phase0 = value; break;
          }
        }
        for (int call = 0; call < 4; ++call) {
          float sumsLanes[32], sumsAlone[32];
          supersaw::tapSums(saws, taps, fir.data(), phase0, step, start, accLanes, sumsLanes);
          supersaw::tapSumsOneByOne(saws, taps, fir.data(), phase0, step, start, accAlone, sumsAlone);
          for (int k = 0; k < saws; ++k) {
            ASSERT_EQ(sawFloatBits(sumsLanes[k]), sawFloatBits(sumsAlone[k])) << "call " << call << " saw " << k;
            ASSERT_EQ(sawFloatBits(accLanes[k]), sawFloatBits(accAlone[k])) << "call " << call << " saw " << k;
          }
        }
      }
}

// The closed forms of the decimated taps against the tap loop: the
// accumulators bit for bit, the sums within rounding (saws whose taps wrap,
// or whose values are not finite, run the loop itself); four lanes at once
// give the closed forms one by one.
TEST(SupersawLanes, ClosedFormsFollowTheTapLoop) {
  const float odd[] = {kOscNan, kOscInf, -kOscInf, 1e30f, 1e-40f, 0.0f, -0.0f, static_cast<float>(kOscPi)};
  uint32_t seed = 29u;
  int closedSums = 0;
  auto uniform = [&](float low, float high) {
    seed = seed * 1664525u + 1013904223u;
    return low + (high - low) * static_cast<float>(seed >> 8) * (1.0f / 16777216.0f);
  };
  for (int window : {0, 6})
    for (int taps : {2, 10, 33, kMaxFirTaps}) {
      InterpolationKernel k{};
      prepareInterpolationKernel(k, 4096, window, 7, 15.0, 1, taps);
      for (int saws : {1, 3, 7, 31})
        for (int oddAt = -1; oddAt < static_cast<int>(std::size(odd)) * 3; ++oddAt) {
          SCOPED_TRACE(::testing::Message() << "window " << window << ", " << taps << " taps, " << saws
                                            << " saws, odd value " << oddAt);
          // Steps from LFO rates to a tenth of a turn per sample.
          float step[32], start[32], accLanes[32], accAlone[32], accLoop[32];
          for (int s = 0; s < 32; ++s) {
            step[s] = uniform(-0.6f, 0.6f) * std::pow(10.0f, uniform(-4.0f, 0.0f)) / static_cast<float>(taps);
            start[s] = uniform(-3.0f, 3.0f);
            accLanes[s] = accAlone[s] = accLoop[s] = uniform(-3.0f, 3.0f);
          }
          float phase0 = uniform(-1.0f, 1.0f);
          if (oddAt >= 0) {
            const float value = odd[oddAt / 3];
            const int s = oddAt % saws;
            switch (oddAt % 3) {
              case 0:
                step[s] = value;
                break;
              case 1:
                accLanes[s] = accAlone[s] = accLoop[s] = value;
                break;
              default:
                phase0 = value;
                break;
            }
          }
          for (int call = 0; call < 16; ++call) {
            float sumsLanes[32], sumsAlone[32], sumsLoop[32];
            supersaw::tapSumsClosedForm(k, saws, phase0, step, start, accLanes, sumsLanes);
            supersaw::tapSumsClosedFormOneByOne(k, saws, phase0, step, start, accAlone, sumsAlone);
            supersaw::tapSumsOneByOne(saws, taps, k.decimationFir, phase0, step, start, accLoop, sumsLoop);
            for (int s = 0; s < saws; ++s) {
              ASSERT_EQ(sawFloatBits(sumsLanes[s]), sawFloatBits(sumsAlone[s]))
                  << "call " << call << " saw " << s;
              ASSERT_EQ(sawFloatBits(accLanes[s]), sawFloatBits(accAlone[s]))
                  << "call " << call << " saw " << s;
              ASSERT_EQ(sawFloatBits(accAlone[s]), sawFloatBits(accLoop[s]))
                  << "call " << call << " saw " << s;
              if (std::isnan(sumsLoop[s]))
                ASSERT_TRUE(std::isnan(sumsAlone[s])) << "call " << call << " saw " << s;
              else
                ASSERT_NEAR(sumsAlone[s], sumsLoop[s], 1e-6f) << "call " << call << " saw " << s;
              closedSums += sawFloatBits(sumsAlone[s]) != sawFloatBits(sumsLoop[s]);
            }
          }
        }
      freeSincTable(k.sincTable);
    }
  // The closed forms ran (their sums round otherwise than the loop's).
  EXPECT_GT(closedSums, 1000);
}

TEST(SupersawLanes, StepsFourAtATimeGiveTheSawsOneByOne) {
  const float multiples[32] = {-42, -39, -36, -33, -30, -27, -24, -21, -18, -15, -12, -9, -6, -3, -1, 0,
                               1,   3,   6,   9,   12,  15,  18,  21,  24,  27,  30,  33, 36, 39, 42, 0};
  const float values[] = {0.01f, -0.02f, 440.0f, 0.0f, -0.0f, kOscNan, kOscInf, -kOscInf, 1e30f, -1e30f,
                          2147483647.0f, 1e-40f};
  for (int saws = 1; saws <= 2 * kMaxSideSaws + 1; ++saws)
    for (float detune : values)
      for (float f : values) {
        float lanes[32];
        float alone[32];
        std::fill(std::begin(lanes), std::end(lanes), 7.0f);
        std::fill(std::begin(alone), std::end(alone), 7.0f);
        const float radians = static_cast<float>(2.0 * kOscPi) / kSr;
        supersaw::steps(saws, multiples, detune, f, radians, 0.1f, lanes);
        supersaw::stepsOneByOne(saws, multiples, detune, f, radians, 0.1f, alone);
        // The saws' steps, and zeros past the last saw up to a multiple of four.
        for (int k = 0; k < ((saws + 3) & ~3); ++k)
          ASSERT_EQ(sawFloatBits(lanes[k]), sawFloatBits(alone[k]))
              << saws << " saws, detune " << detune << ", f " << f << ", saw " << k;
      }
}

// Channels that read the same arguments share their work until they part
// (the count and the DC filter are the left channel's for both): each
// channel then plays on as a stack run on its own arguments throughout, also
// once the arguments meet again.
TEST_F(OtherOscillators, SupersawChannelsPartFromSharedWork) {
  const std::vector<float> shared = {330.0f, 0.0f, 0.01f, 0.5f, 7.0f, 1.0f};
  for (const std::vector<float>& parted : {std::vector<float>{331.0f, 0.0f, 0.01f, 0.5f, 7.0f, 1.0f},
                                           std::vector<float>{330.0f, 0.5f, -0.02f, -0.4f, 7.0f, 1.0f}}) {
    Runner stereo(plugin(), kOpSupersaw);
    Runner left(plugin(), kOpSupersaw);
    Runner right(plugin(), kOpSupersaw);
    for (int i = 0; i < 600; ++i) {
      const std::vector<float>& r = i < 300 || i >= 450 ? shared : parted;
      const auto both = stereo.step(shared, r);
      ASSERT_EQ(both.first, left.step(shared).first) << i;
      ASSERT_EQ(both.second, right.step(r).first) << i;
    }
  }
}

TEST_F(OtherOscillators, Supersaw1CountAndBarFrequency) {
  plugin().mcc.currentValue[0][141] = 500.0f;
  Runner run(plugin(), kOpSupersaw1);
  std::vector<float> out;
  for (int i = 0; i < 48000; ++i) out.push_back(run.step({0.02f, 0.5f, 1.0f}).first);
  EXPECT_GT(oscAmplitudeAt(out, 490.0), 0.1);
  EXPECT_GT(oscAmplitudeAt(out, 510.0), 0.1);
  EXPECT_LT(oscAmplitudeAt(out, 470.0), 0.01);  // no second pair with a count of 1

  Runner bars(plugin(), kOpSupersaw);
  bars.context().barsPerSecond = 0.5f;  // -0.005 bars per cycle: 100 Hz
  std::vector<float> slow;
  for (int i = 0; i < 48000; ++i) slow.push_back(bars.step({-0.005f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}).first);
  EXPECT_NEAR(oscAmplitudeAt(slow, 100.0), 2.0 / kOscPi, 0.01);
}

// ---- slot readers ----

TEST_F(OtherOscillators, WavetablesReadTheRampWhereTheirScaleSays) {
  makeRampSlots();
  struct Case {
    int opcode;
    float slot;
    float position;
    float left;
    float right;
  };
  const Case cases[] = {
      {kOpWavetables, 0, -1.0f, 0.0f, 0.0f},        {kOpWavetables, 0, 0.0f, 500.0f, 500.0f},
      {kOpWavetables, 1, 0.5f, 750.0f, -750.0f},    {kOpWavetable01, 0, 0.25f, 250.0f, 250.0f},
      {kOpWavetable, 0, 0.015625f, 750.0f, 750.0f}, {kOpWavetable, 1, 0.0078125f, 375.0f, -375.0f},
      {kOpWavetable, 0, 1.0f, 0.0f, 0.0f},     // beyond the data
      {kOpWavetable01, 0, -0.5f, 0.0f, 0.0f},  // before it
      {kOpWavetable, 2, 0.01f, 0.0f, 0.0f},    // synthetic
      {kOpWavetable, 3, 0.01f, 0.0f, 0.0f},    // beyond the table
      {kOpWavetable, -1, 0.01f, 0.0f, 0.0f},   // negative
      {kOpWavetable01, 0, kOscNan, 0.0f, 0.0f},        {kOpWavetable01, 0, kOscInf, 0.0f, 0.0f},
      {kOpWavetables, kOscNan, 0.5f, 0.0f, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.opcode) + " slot " + std::to_string(k.slot) + " at " +
                 std::to_string(k.position));
    Runner run(plugin(), k.opcode);
    const auto r = run.step({k.slot, k.position});
    EXPECT_NEAR(r.first, k.left, 1e-2f);
    EXPECT_NEAR(r.second, k.right, 1e-2f);
    // The slot is fixed on the first run.
    const auto again = run.step({2.0f, k.position});
    EXPECT_EQ(again.first, r.first);
  }
}

// Grains of 100 frames with 10-frame sine fades, each starting at the a3
// position current when it begins.
TEST_F(OtherOscillators, GrainsynthRestartsEveryGrainWithItsFades) {
  makeRampSlots();
  Runner run(plugin(), kOpGrainsynth);
  std::vector<float> out;
  for (int i = 0; i < 400; ++i) {
    const float start = i < 150 ? 200.0f : 300.0f;
    out.push_back(run.step({0.0f, 100.0f, 10.0f, start}).first);
  }
  auto expected = [](int t, float start) {
    double w = 1.0;
    if (t < 10) w = std::sin(kOscPi / 2.0 * t / 10.0);
    if (t > 90) w = std::sin(kOscPi / 2.0 * (100.0 - t) / 10.0);
    return static_cast<float>(w * (start + t));
  };
  // The first grain runs its clock 0..100, the later ones 1..100.
  for (int i = 0; i <= 100; ++i) ASSERT_NEAR(out[i], expected(i, 200.0f), 0.05f) << i;
  for (int i = 101; i <= 200; ++i) ASSERT_NEAR(out[i], expected(i - 100, 200.0f), 0.05f) << i;
  for (int i = 201; i < 400; ++i) ASSERT_NEAR(out[i], expected((i - 1) % 100 + 1, 300.0f), 0.05f) << i;
}

TEST_F(OtherOscillators, WavescanRepeatsItsPeriod) {
  makeRampSlots();
  struct Case {
    float period;
    float hz;
    int samples;  // of one cycle
  };
  for (const Case& k : {Case{100.0f, 480.0f, 100}, Case{100.0f, 240.0f, 200}, Case{50.0f, 960.0f, 50}}) {
    SCOPED_TRACE(k.hz);
    Runner run(plugin(), kOpWavescan);
    std::vector<float> out;
    for (int i = 0; i < 1000; ++i) out.push_back(run.step({1.0f, k.period, 300.0f, k.hz, 10.0f}).first);
    float low = 1e9f;
    float high = -1e9f;
    for (int i = 1; i + k.samples < 1000; ++i) {
      ASSERT_NEAR(out[i + k.samples], out[i], 0.05f) << i;
      low = std::fmin(low, out[i]);
      high = std::fmax(high, out[i]);
    }
    // The position wraps into 0 .. period; start and offset set its phase
    // (310 is 10 past three periods of 100 or six of 50).
    EXPECT_LE(low, 1.0f);
    EXPECT_NEAR(high, k.period, 1.0f);
    EXPECT_NEAR(out[0], 10.0f, 0.05f);
  }
}

// ---- NLM ----

TEST_F(OtherOscillators, NlmWithoutStrengthOrRangeIsTheIdentity) {
  struct Case {
    float strength;
    float patch;
    float range;
    float tolerance;
  };
  const std::vector<float> in = noise(3000, 11);
  for (const Case& k :
       {Case{0.0f, 4.0f, 50.0f, 1e-3f}, Case{5.0f, 4.0f, 0.0f, 0.0f}, Case{1.0f, 0.0f, 0.0f, 0.0f}}) {
    SCOPED_TRACE(std::to_string(k.strength) + " " + std::to_string(k.range));
    Runner run(plugin(), kOpNlm);
    for (size_t i = 0; i < in.size(); ++i) {
      const auto r = run.step({in[i], k.strength, k.patch, k.range}, {-in[i], k.strength, k.patch, k.range});
      ASSERT_NEAR(r.first, in[i], k.tolerance) << i;
      ASSERT_NEAR(r.second, -in[i], k.tolerance) << i;
    }
  }
}

TEST_F(OtherOscillators, NlmhIsLateByPatchPlusRange) {
  struct Case {
    float patch;
    float range;
  };
  const std::vector<float> in = noise(3000, 5);
  for (const Case& k : {Case{3.0f, 20.0f}, Case{0.0f, 7.0f}, Case{10.0f, 0.0f}}) {
    SCOPED_TRACE(std::to_string(k.patch) + " " + std::to_string(k.range));
    Runner run(plugin(), kOpNlmh);
    const size_t latency = static_cast<size_t>(k.patch + k.range);
    for (size_t i = 0; i < in.size(); ++i) {
      const float r = run.step({in[i], 0.0f, k.patch, k.range}).first;
      if (i >= 3 * latency) {
        ASSERT_NEAR(r, in[i - latency], 1e-3f) << i;
      }
    }
  }
}

// A smoothing strength that matters averages similar patches: a noisy
// constant comes out closer to the constant.
TEST_F(OtherOscillators, NlmSmoothsNoise) {
  Runner run(plugin(), kOpNlm);
  const std::vector<float> in = noise(4000, 21);
  double before = 0.0;
  double after = 0.0;
  for (size_t i = 0; i < in.size(); ++i) {
    const float x = 0.5f + 0.05f * in[i];
    const float r = run.step({x, 3.0f, 2.0f, 64.0f}).first;
    if (i >= 200) {
      before += (x - 0.5) * (x - 0.5);
      after += (r - 0.5) * (r - 0.5);
    }
  }
  EXPECT_LT(after, 0.5 * before);
}

// ---- hostile values ----

// Every kernel of the family under hostile arguments, on both channels and
// in every position: no hang, no read outside its state or slot (the
// sanitizers watch), and a run that ends in bounded time.
TEST_F(OtherOscillators, HostileArgumentsEndInBoundedTime) {
  makeRampSlots();
  const float hostile[] = {kOscNan, kOscInf, -kOscInf, 0.0f, -1.0f, 1e30f, -1e30f, 2147483647.0f, 1e-30f};
  struct Case {
    int opcode;
    std::vector<float> base;
    int samples;
  };
  const Case cases[] = {
      {kOpPshift, {0.3f, 0.0f}, 300},
      {kOpPshift2, {0.3f, 5.0f, 10.0f, 5.0f, 5.0f}, 300},
      {kOpSupersaw, {440.0f, 0.0f, 0.01f, 0.5f, 3.0f, 1.0f}, 64},
      {kOpSupersaw0, {0.01f, 0.5f}, 64},
      {kOpSupersaw1, {0.01f, 0.5f, 3.0f}, 64},
      {kOpWavetable, {0.0f, 0.01f}, 64},
      {kOpWavetable01, {1.0f, 0.5f}, 64},
      {kOpWavetables, {1.0f, 0.5f}, 64},
      {kOpGrainsynth, {1.0f, 100.0f, 10.0f, 200.0f}, 300},
      {kOpWavescan, {1.0f, 100.0f, 0.0f, 480.0f, 0.0f}, 300},
      {kOpNlm, {0.3f, 1.0f, 2.0f, 20.0f}, 64},
      {kOpNlmh, {0.3f, 1.0f, 2.0f, 20.0f}, 64},
  };
  finishesWithin(300.0, "the hostile table", [&] {
    for (const Case& k : cases) {
      for (size_t arg = 0; arg < k.base.size(); ++arg) {
        for (float value : hostile) {
          // The smoothers at their largest patch and range cost tens of
          // millions of operations a sample: a few samples show they end.
          const bool costly = (k.opcode == kOpNlm || k.opcode == kOpNlmh) && arg >= 2 && value > 1.0f;
          for (int side = 0; side < 2; ++side) {
            std::vector<float> left = k.base;
            std::vector<float> right = k.base;
            (side == 0 ? left : right)[arg] = value;
            Runner run(plugin(), k.opcode);
            const int n = costly ? 2 : k.samples;
            for (int i = 0; i < n; ++i) run.step(left, right);
          }
        }
      }
    }
    // The cases the safety of the wraps and rings rests on.
    const std::vector<std::vector<float>> named[] = {
        {{1.0f, 0.0f, 10.0f, 200.0f},
         {1.0f, -1.0f, 10.0f, 200.0f},
         {1.0f, 1e-30f, 10.0f, 200.0f},
         {1.0f, kOscInf, 10.0f, 200.0f}},
        {{1.0f, 0.0f, 0.0f, 480.0f, 0.0f}, {1.0f, -5.0f, 0.0f, 480.0f, 0.0f}},
        {{440.0f, 0.0f, 0.01f, 0.5f, 40.0f, 1.0f}},
        {{0.3f, -400.0f}, {0.3f, 400.0f}},
        // The shortest period with the widest overlap and search: a grain
        // every 256 samples, each wanting the largest search.
        {{0.3f, -200.0f, 0.0f, 1e9f, 1e9f}, {0.3f, 200.0f, 0.0f, 1e9f, 1e9f}, {0.3f, 0.0f, 0.0f, 1e30f, 1e30f}},
    };
    const int opcodes[] = {kOpGrainsynth, kOpWavescan, kOpSupersaw, kOpPshift, kOpPshift2};
    for (int g = 0; g < 5; ++g)
      for (const std::vector<float>& args : named[g]) {
        Runner run(plugin(), opcodes[g]);
        for (int i = 0; i < 2000; ++i) {
          const auto r = run.step(args);
          if (opcodes[g] == kOpGrainsynth || opcodes[g] == kOpWavescan) {
            // A length or period of 0 or below, or a non-finite one, is silent.
            if (!(args[1] > 0.0f) || std::isinf(args[1])) {
              ASSERT_EQ(r.first, 0.0f);
            }
          }
          ASSERT_FALSE(std::isnan(r.first)) << opcodes[g] << " " << i;
        }
      }
  });
}

// Arguments within the limits that would cost more than the audio thread
// has: the smoothers at their largest window, the pitch shifters at extreme
// shifts and the largest grain search. Each runs within its work bound (a
// tenth of a second of audio in a bounded time) and the cut is logged once;
// ordinary arguments are not cut.
TEST_F(OtherOscillators, WorkBoundsHoldExtremeArgumentsWithinTheBlock) {
  struct Case {
    const char* name;
    int opcode;
    std::vector<float> args;
    bool cut;
  };
  const Case cases[] = {
      {"NLM largest", kOpNlm, {0.3f, 1.0f, 2048.0f, 30719.0f}, true},
      {"NLM huge range, small patch", kOpNlm, {0.3f, 1.0f, 2.0f, 1e30f}, true},
      {"NLMH largest", kOpNlmh, {0.3f, 1.0f, 2048.0f, 12286.0f}, true},
      {"PSHIFT -200 semitones", kOpPshift, {0.3f, -200.0f}, true},
      {"PSHIFT2 widest search", kOpPshift2, {0.3f, -5.0f, 1e9f, 1e9f, 1e9f}, true},
      {"NLM ordinary", kOpNlm, {0.3f, 1.0f, 4.0f, 32.0f}, false},
      {"NLMH ordinary", kOpNlmh, {0.3f, 1.0f, 4.0f, 32.0f}, false},
      {"PSHIFT an octave down", kOpPshift, {0.3f, -12.0f}, false},
      {"PSHIFT five octaves down", kOpPshift, {0.3f, -60.0f}, false},
      {"PSHIFT2 ordinary", kOpPshift2, {0.3f, -5.0f, 20.0f, 10.0f, 10.0f}, false},
  };
  const std::vector<float> in = noise(4800, 11);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    plugin().render.workBoundReported = 0;
    const size_t before = logText(plugin().log).size();
    finishesWithin(120.0, k.name, [&] {
      Runner run(plugin(), k.opcode);
      for (float x : in) {
        std::vector<float> args = k.args;
        args[0] = x;
        const auto r = run.step(args);
        ASSERT_TRUE(std::isfinite(r.first) && std::isfinite(r.second));
      }
    });
    const std::string added = logText(plugin().log).substr(before);
    size_t reports = 0;
    for (size_t at = added.find("work is cut"); at != std::string::npos; at = added.find("work is cut", at + 1))
      ++reports;
    EXPECT_EQ(reports, k.cut ? 1u : 0u) << added;
  }
}

// Grains that start faster than their searches can run (PSHIFT2 at its
// shortest period with its widest overlap and search) draw a pitch shifter's
// search budget empty: the searches then try fewer offsets, the sound goes
// on (a sine through a shift of 0 keeps its frequency and level), and the
// narrowing is logged once. Grain settings whose searches the budget
// affords, up to a pitch shifter's own 20 ms grains at 96 kHz, never narrow.
TEST_F(OtherOscillators, GrainSearchesNarrowOnlyWhenTheirBudgetRunsOut) {
  struct Case {
    const char* name;
    int opcode;
    float sampleRate;
    std::vector<float> args;  // a0 is replaced by the input
    bool narrowed;
  };
  const Case cases[] = {
      {"shortest period, long search", kOpPshift2, kSr, {0.0f, 0.0f, 0.0f, 100.0f, 50.0f}, true},
      {"shortest period, widest search", kOpPshift2, kSr, {0.0f, 7.0f, 0.0f, 1e9f, 1e9f}, true},
      {"own grains at 96 kHz", kOpPshift, 96000.0f, {0.0f, -5.0f}, false},
      {"own grains at 192 kHz", kOpPshift, 192000.0f, {0.0f, -5.0f}, false},
      {"own grains at 88.2 kHz", kOpPshift, 88200.0f, {0.0f, 5.0f}, false},
      {"own grains at 44.1 kHz", kOpPshift, 44100.0f, {0.0f, -12.0f}, false},
      {"own grains at 48 kHz", kOpPshift, kSr, {0.0f, 3.0f}, false},
      {"widest search, longest period", kOpPshift2, kSr, {0.0f, 0.0f, 1e9f, 1e9f, 1e9f}, false},
      {"ordinary grains", kOpPshift2, kSr, {0.0f, 0.0f, 20.0f, 20.0f, 20.0f}, false},
  };
  constexpr double kHz = 300.0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    plugin().render.workBoundReported = 0;
    const size_t before = logText(plugin().log).size();
    std::vector<float> out;
    finishesWithin(120.0, k.name, [&] {
      Runner run(plugin(), k.opcode);
      OperationContext& c = run.context();
      c.sampleRate = k.sampleRate;
      c.inverseSampleRate = 1.0f / k.sampleRate;
      c.samplesPerMs = k.sampleRate / 1000.0f;
      for (int i = 0; i < 24000; ++i) {
        std::vector<float> args = k.args;
        args[0] = static_cast<float>(0.5 * std::sin(2.0 * kOscPi * kHz * i / k.sampleRate));
        out.push_back(run.step(args).first);
      }
    });
    const std::string added = logText(plugin().log).substr(before);
    size_t reports = 0;
    for (size_t at = added.find("fewer, evenly spread offsets"); at != std::string::npos;
         at = added.find("fewer, evenly spread offsets", at + 1))
      ++reports;
    EXPECT_EQ(reports, k.narrowed ? 1u : 0u) << added;
    if (k.narrowed && k.args[1] == 0.0f) {
      EXPECT_NEAR(zeroCrossingFrequency(out, 12000), kHz, 3.0);
      EXPECT_GT(oscAmplitudeAt(out, kHz, 12000), 0.4);
    }
  }
}

// PSHIFT2's grain period, overlap and search range come from huge arguments
// at the top of their ranges (a period of 1e9 ms once became the lowest).
TEST_F(OtherOscillators, Pshift2HugeTimesTakeTheTopOfTheirRanges) {
  Runner run(plugin(), kOpPshift2);
  run.step({0.1f, 0.0f, 1e9f, 1e9f, 1e9f});
  EXPECT_EQ(run.op().scratch[0], 8192.0f);               // period
  EXPECT_EQ(run.op().scratch[1], 16383.0f - 8192.0f);    // overlap
  EXPECT_EQ(run.op().scratch[2], 6144.0f);               // search range
  Runner low(plugin(), kOpPshift2);
  low.step({0.1f, 0.0f, -1e9f, -1e9f, -1e9f});
  EXPECT_EQ(low.op().scratch[0], 256.0f);
  EXPECT_EQ(low.op().scratch[1], 10.0f);
  EXPECT_EQ(low.op().scratch[2], 100.0f);
}

// Shifted down, the values between two input samples are interpolated
// rather than held: an octave down gives two values per input sample, and
// a held value would repeat in the output (an image near half the rate).
TEST_F(OtherOscillators, PshiftDownInterpolatesBetweenInputSamples) {
  Runner run(plugin(), kOpPshift);
  std::vector<float> out;
  for (int i = 0; i < 24000; ++i) {
    const float x = static_cast<float>(0.5 * std::sin(2.0 * kOscPi * 1000.0 * i / kSr));
    out.push_back(run.step({x, -12.0f}).first);
  }
  int repeats = 0;
  for (size_t i = 9600; i + 1 < out.size(); ++i)
    if (out[i] == out[i + 1]) ++repeats;
  EXPECT_LT(repeats, 100);
  EXPECT_NEAR(zeroCrossingFrequency(out, 9600), 500.0, 5.0);
  EXPECT_LT(windowedAmplitudeAt(std::vector<float>(out.begin() + 9600, out.end()), 23500.0), 1e-3);
}

// ---- through the whole path ----

TEST_F(OtherOscillators, ALayerPlaysSupersaw0) {
  load("LAYER\r\nOUT = SUPERSAW0(0.01, 0.5) * 0.2\r\n");
  ASSERT_GE(play(69), 0);
  const std::vector<float> out = renderChannel(750);
  const double centre = windowedAmplitudeAt(out, 440.0);
  EXPECT_GT(centre, 0.05);
  EXPECT_NEAR(windowedAmplitudeAt(out, 440.0 * 1.06) / centre, 0.5, 0.05);
  EXPECT_NEAR(windowedAmplitudeAt(out, 440.0 * 0.94) / centre, 0.5, 0.05);
}

}  // namespace
}  // namespace velostrin::test
