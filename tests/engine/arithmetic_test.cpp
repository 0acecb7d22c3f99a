// The operators and the arithmetic, shaping and stereo functions, each run as
// one operation through the interpreter on a voice of its own.
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/random.h"
#include "engine/interpreter.h"
#include "engine/operand_decode.h"
#include "engine/operation_context.h"
#include "engine/ops_arith.h"
#include "engine/render_fixture.h"
#include "language/operation.h"

namespace velostrin::test {
namespace {

using Pair = std::pair<float, float>;
// NaN never compares equal to anything, so rows expecting kNan pass only through the isnan branch
// of expectValue.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
// Rows expecting kInf are compared exactly, because EXPECT_NEAR would subtract infinity from
// infinity and get NaN.
constexpr float kInf = std::numeric_limits<float>::infinity();

// One operation over value slots 0 .. n-1, its result in slot n, run at
// chosen sample times of a voice triggered at sample 0.
class OneOperation {
 public:
  // Argument k reads slot k and the result goes to slot argumentCount, so slots 0 .. n-1 hold the
  // inputs and the extra slot holds the output; both channel vectors get n+1 zeroed slots.
  OneOperation(Plugin& p, int opcode, int argumentCount) : plugin_(p), n_(argumentCount) {
    op_.opcode = opcode;
    op_.argumentCount = argumentCount;
    for (int k = 0; k < argumentCount; ++k) op_.arguments[k] = k;
    op_.destination = argumentCount;
    left_.assign(static_cast<size_t>(argumentCount + 1), 0.0f);
    right_.assign(static_cast<size_t>(argumentCount + 1), 0.0f);
    // The voice keeps raw pointers into op_, left_ and right_, so it stays tied to this object's
    // own storage.
    voice_.operations = &op_;
    voice_.operationCount = 1;
    voice_.slotValuesLeft = left_.data();
    voice_.slotValuesRight = right_.data();
    voice_.slotCount = argumentCount + 1;
    voice_.key = 60;
    // Decoding runs once, over the single operation, with a slot count that matches the vectors;
    // run() only rewrites slot values.
    decodeOperations(&op_, 1, argumentCount + 1, RenderPath{false, 0, 1});
    layer_.baseFrequency = 440.0f;
    layer_.keyTrack = 1.0f;
    layer_.keyCenter = 69.0f;
  }

  // Each call refills the argument slots and runs the list once at sample time now. The voice and
  // slot vectors persist between calls, so an operation that keeps state, as sample-and-hold does,
  // sees the earlier calls on the same object. The default releaseLimit lies far past every tested
  // time.
  Pair run(const std::vector<Pair>& args, int64_t now = 0, float samplesPerBar = 96000.0f,
           int64_t releaseLimit = 1 << 30) {
    for (size_t k = 0; k < args.size(); ++k) {
      left_[k] = args[k].first;
      right_[k] = args[k].second;
    }
    // A fresh context is built on each call; triggerTime 0 makes now the number of samples since
    // the trigger.
    OperationContext c{};
    c.plugin = &plugin_;
    c.voice = &voice_;
    c.layer = &layer_;
    c.key = 60;
    c.now = now;
    c.triggerTime = 0;
    c.releaseLimit = releaseLimit;
    c.sampleRate = 48000.0f;
    // 2π over the 48000 sample rate; the sinc test builds its tau from the same constant, so the
    // two agree bit for bit.
    c.twoPiOverSampleRate = 6.2831855f / 48000.0f;
    // 96000 samples per bar at 48000 Hz is two seconds a bar, so a quarter bar is 24000 samples.
    c.samplesPerBar = samplesPerBar;
    c.outputPairs = 1;
    runOperationList(c);
    return {left_[static_cast<size_t>(n_)], right_[static_cast<size_t>(n_)]};
  }

 private:
  // Held by reference: the plugin must outlive this object.
  Plugin& plugin_;
  int n_;
  // Value-initialised, so argument entries past argumentCount stay zero.
  Operation op_{};
  Voice voice_{};
  LayerRecord layer_{};
  std::vector<float> left_;
  std::vector<float> right_;
};

// Picks the comparison from the expected value: NaN needs isnan, a zero tolerance or an infinity
// needs exact equality, and anything else is checked within the tolerance.
void expectValue(float actual, float expected, float tolerance) {
  if (std::isnan(expected))
    EXPECT_TRUE(std::isnan(actual)) << actual;
  else if (tolerance == 0.0f || std::isinf(expected))
    EXPECT_EQ(actual, expected);
  else
    EXPECT_NEAR(actual, expected, tolerance);
}

// Each test here calls make() before building operations on plugin().
class ArithmeticOperations : public RenderFixture {};

TEST_F(ArithmeticOperations, EachOpcodeGivesItsResultPair) {
  // One case per row: the opcode, one (left, right) pair per argument, the expected pair, and a
  // tolerance where 0 demands exact equality.
  struct Row {
    const char* name;
    int opcode;
    std::vector<Pair> args;
    float left;
    float right;
    float tolerance;
  };
  // r2 is sqrt(0.5), about 0.7071, used only by the PAN -50 row.
  const float r2 = std::sqrt(0.5f);
  // Worked rows. WIDE: the mid is (1+0)/2 = 0.5 and the side is 0.5; width 2 doubles the side,
  // giving 0.5+1 = 1.5 and 0.5-1 = -0.5, and the width's right value 99 is ignored.
  // LOWBYTE/HIBYTE: 1000/16384 scales back to 1000 = 7·128 + 104. CHEBY mix: x = 1 at order 2
  // gives 2, and mix 0.5 averages that with the input to give 1.5; mix 0 on the right returns the
  // input 0.5.
  const Row rows[] = {
      {"+", kOpSum, {{1.5f, 2.0f}, {2.25f, -1.0f}}, 3.75f, 1.0f, 0},
      {"-", kOpSub, {{1.5f, 2.0f}, {2.25f, -1.0f}}, -0.75f, 3.0f, 0},
      {"*", kOpProd, {{1.5f, 2.0f}, {2.0f, -1.0f}}, 3.0f, -2.0f, 0},
      {"/ by 0", kOpDiv, {{1.0f, 0.0f}, {0.0f, 0.0f}}, kInf, kNan, 0},
      {"^", kOpPow, {{2.0f, 9.0f}, {10.0f, 0.5f}}, 1024.0f, 3.0f, 0},
      {"copy", kOpCopy, {{0.25f, -4.0f}}, 0.25f, -4.0f, 0},
      {"ABS", kOpAbs, {{-2.5f, 3.0f}}, 2.5f, 3.0f, 0},
      {"SAT", kOpSat, {{1.5f, kNan}}, 1.0f, 0.0f, 0},
      {"SAT inside", kOpSat, {{-1.0f, 0.25f}}, 0.0f, 0.25f, 0},
      {"SIGM", kOpSigm, {{1.0f, 0.0f}, {2.0f, 2.0f}}, 0.7615942f, 0.0f, 1e-6f},
      {"SIGMDW w 1", kOpSigmdw, {{1.0f, 1.0f}, {2.0f, 2.0f}, {1.0f, 1.0f}}, 0.7615942f, 0.7615942f, 1e-6f},
      {"SIGMDW w 0", kOpSigmdw, {{0.3f, 5.0f}, {2.0f, 2.0f}, {0.0f, 0.0f}}, -0.7f, 4.0f, 1e-6f},
      {"LOG", kOpLog, {{2.7182817f, 0.0f}}, 1.0f, -kInf, 1e-6f},
      {"EXP", kOpExp, {{1.0f, 0.0f}}, 2.7182817f, 1.0f, 1e-6f},
      {"LIN2DB", kOpLin2db, {{10.0f, 0.5f}}, 20.0f, -6.0206f, 1e-4f},
      {"DB2LIN", kOpDb2lin, {{-6.0f, 20.0f}}, 0.5011872f, 10.0f, 1e-5f},
      {"SEMI", kOpSemi, {{440.0f, 440.0f}, {12.0f, -12.0f}}, 880.0f, 220.0f, 1e-3f},
      {"CENTS", kOpCents, {{440.0f, 440.0f}, {-1200.0f, 100.0f}}, 220.0f, 466.16376f, 1e-3f},
      {"QUANTIZE", kOpQuantize, {{0.3f, 0.3f}, {2.0f, 9.0f}}, 0.25f, 0.25f, 0},  // R uses L's bits
      {"QUANTIZE rounds bits", kOpQuantize, {{0.3f, 0.3f}, {1.6f, 0.0f}}, 0.25f, 0.25f, 0},
      // Bits beyond what a float holds: steps of infinity and 0 give NaN.
      {"QUANTIZE NaN bits", kOpQuantize, {{0.3f, 0.3f}, {kNan, 0.0f}}, kNan, kNan, 0},
      {"QUANTIZE huge bits", kOpQuantize, {{0.3f, 0.0f}, {3e9f, 0.0f}}, kNan, kNan, 0},
      {"QUANTIZE huge negative bits", kOpQuantize, {{0.3f, 0.3f}, {-3e9f, 0.0f}}, kNan, kNan, 0},
      {"SAT2", kOpSat2, {{kNan, -3.0f}}, -1.0f, -1.0f, 0},
      {"SAT2 inside", kOpSat2, {{0.5f, 2.0f}}, 0.5f, 1.0f, 0},
      {"QUANTIZE2", kOpQuantize2, {{0.3f, 0.3f}, {1.5f, 1.0f}}, 0.35355339f, 0.5f, 1e-6f},
      {"MONO", kOpMono, {{1.0f, 0.0f}}, 0.5f, 0.5f, 0},
      {"LEFT", kOpLeft, {{1.0f, 2.0f}}, 1.0f, 1.0f, 0},
      {"RIGHT", kOpRight, {{1.0f, 2.0f}}, 2.0f, 2.0f, 0},
      {"JOIN", kOpJoin, {{1.0f, 3.0f}, {5.0f, 7.0f}}, 2.0f, 6.0f, 0},
      {"WIDE", kOpWide, {{1.0f, 0.0f}, {2.0f, 99.0f}}, 1.5f, -0.5f, 0},
      {"GAINS", kOpGains, {{1.0f, 2.0f}, {3.0f, 99.0f}, {4.0f, 99.0f}}, 3.0f, 8.0f, 0},
      {"SIN", kOpSin, {{1.5707964f, 0.0f}}, 1.0f, 0.0f, 1e-6f},
      {"COS", kOpCos, {{0.0f, 3.1415927f}}, 1.0f, -1.0f, 1e-6f},
      {"TANH", kOpTanh, {{0.5f, -0.5f}}, 0.46211716f, -0.46211716f, 1e-6f},
      {"SIGN", kOpSign, {{-0.0f, 2.0f}}, -1.0f, 1.0f, 0},
      {"COPYSIGN", kOpCopysign, {{3.0f, 3.0f}, {-1.0f, 1.0f}}, -3.0f, 3.0f, 0},
      {"LOWBYTE", kOpLowbyte, {{0.5f, 9.0f}}, 0.0f, 0.0f, 0},
      {"HIBYTE", kOpHibyte, {{0.5f, 9.0f}}, 64.0f, 64.0f, 0},
      {"LOWBYTE of 1000", kOpLowbyte, {{1000.0f / 16384.0f, 0.0f}}, 104.0f, 104.0f, 0},
      {"HIBYTE of 1000", kOpHibyte, {{1000.0f / 16384.0f, 0.0f}}, 7.0f, 7.0f, 0},
      {"POWABS", kOpPowabs, {{-8.0f, 9.0f}, {1.0f / 3.0f, 0.5f}}, -2.0f, 3.0f, 1e-5f},
      {"ROUND", kOpRound, {{2.5f, -2.5f}}, 3.0f, -3.0f, 0},
      {"FLOOR", kOpFloor, {{-1.5f, 3e9f}}, -2.0f, 3e9f, 0},  // beyond 32 bits: unchanged
      {"CEIL", kOpCeil, {{-1.5f, 1.2f}}, -1.0f, 2.0f, 0},
      {"ROUNDF", kOpRoundf, {{445.0f, 430.0f}}, 440.0f, 440.0f, 1e-3f},
      {"ROUNDF2", kOpRoundf2, {{445.0f, 445.0f}, {12.0f, 1.0f}}, 523.2511f, 440.0f, 1e-2f},
      {"FRAC", kOpFrac, {{-1.25f, 2.75f}}, -0.25f, 0.75f, 0},
      {"TAN", kOpTan, {{0.5f, 0.0f}}, 0.54630249f, 0.0f, 1e-6f},
      {"ASIN", kOpAsin, {{0.5f, 2.0f}}, 0.52359878f, kNan, 1e-6f},
      {"ACOS", kOpAcos, {{0.5f, 1.0f}}, 1.04719755f, 0.0f, 1e-6f},
      {"ATAN", kOpAtan, {{1.0f, 0.0f}}, 0.78539816f, 0.0f, 1e-6f},
      {"ATANH", kOpAtanh, {{0.5f, 1.0f}}, 0.54930614f, kInf, 1e-6f},
      {"SINH", kOpSinh, {{1.0f, 0.0f}}, 1.17520119f, 0.0f, 1e-6f},
      {"ASINH", kOpAsinh, {{1.0f, 0.0f}}, 0.88137359f, 0.0f, 1e-6f},
      {"COSH", kOpCosh, {{1.0f, 0.0f}}, 1.54308063f, 1.0f, 1e-6f},
      {"ACOSH", kOpAcosh, {{2.0f, 0.5f}}, 1.31695790f, kNan, 1e-6f},
      {"CHEBY 2", kOpCheby, {{0.0f, 1.0f}, {2.0f, 2.0f}, {1.0f, 1.0f}}, 0.0f, 2.0f, 0},
      {"CHEBY 3", kOpCheby, {{0.5f, 2.0f}, {3.0f, 3.0f}, {1.0f, 1.0f}}, -1.0f, 1.0f, 1e-6f},
      {"CHEBY mix", kOpCheby, {{1.0f, 0.5f}, {2.0f, 0.0f}, {0.5f, 0.0f}}, 1.5f, 0.5f, 1e-6f},
      {"CHEBY 4 keeps 0", kOpCheby, {{0.0f, 1.0f}, {4.0f, 4.0f}, {1.0f, 1.0f}}, 0.0f, 0.0f, 1e-6f},
      {"PAN -50", kOpPan, {{1.0f, 0.5f}, {-50.0f, 99.0f}}, r2 * 0.75f + r2 * 1.0f, r2 * 0.5f, 1e-6f},
      {"PAN 0", kOpPan, {{1.0f, 0.5f}, {0.0f, 0.0f}}, 1.0f, 0.5f, 0},
      {"PAN -100", kOpPan, {{1.0f, 0.5f}, {-100.0f, 0.0f}}, 0.75f, 0.0f, 1e-6f},
      {"PAN 100", kOpPan, {{1.0f, 0.5f}, {100.0f, 0.0f}}, 0.0f, 0.75f, 1e-6f},
      {"VAR gives 0", kOpVar, {{3.0f, 3.0f}}, 0.0f, 0.0f, 0},
      {"PREV gives 0", kOpPrev, {{3.0f, 3.0f}}, 0.0f, 0.0f, 0},
      {"*OSCENV gives 0", 95, {{3.0f, 3.0f}}, 0.0f, 0.0f, 0},
      {"unknown opcode", 200, {{3.0f, 3.0f}}, 0.0f, 0.0f, 0},
  };
  make();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row builds its own OneOperation, so no state carries over between rows and the slot
    // layout follows that row's argument count.
    OneOperation op(plugin(), row.opcode, static_cast<int>(row.args.size()));
    const Pair r = op.run(row.args);
    expectValue(r.first, row.left, row.tolerance);
    expectValue(r.second, row.right, row.tolerance);
  }
}

TEST_F(ArithmeticOperations, SincStartsOneSampleAfterTheTrigger) {
  make();
  OneOperation op(plugin(), kOpSinc, 1);
  const float tau = 6.2831855f / 48000.0f;
  // At now 0 the sinc already uses one sample past the trigger, sin(tau·f)/(tau·f) with f = 1000;
  // at now 9 it uses 10 samples.
  Pair r = op.run({{1000.0f, 0.0f}}, 0);
  EXPECT_NEAR(r.first, std::sin(tau * 1000.0f) / (tau * 1000.0f), 1e-6f);
  EXPECT_TRUE(std::isnan(r.second));  // f = 0 divides 0 by 0
  r = op.run({{1000.0f, 1000.0f}}, 9);
  EXPECT_NEAR(r.first, std::sin(10.0f * tau * 1000.0f) / (10.0f * tau * 1000.0f), 1e-6f);
}

// High orders take the closed form cos(n acos x), which the recurrence gives
// too (T_n(cos t) = cos(n t)): the cost no longer grows with the order, and
// the two forms meet where the recurrence stops.
TEST(ChebyshevShape, HighOrdersFollowTheClosedForm) {
  struct Case {
    float x;
    int n;
  };
  const Case cases[] = {{0.5f, 1025},       {0.3f, 4097},        {-0.7f, 65537},    {0.5f, 2000000000},
                        {1.0f, 2147483647}, {-1.0f, 2147483646}, {0.0f, 1000000001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    // Computed in double so that orders up to 2147483647 keep the angle n·acos(x) precise.
    double t = std::cos(static_cast<double>(c.n) * std::acos(static_cast<double>(c.x)));
    // T_n(0) is -1 when n % 4 == 2 and 1 when n % 4 == 0, so these shifts make the expected shape
    // 0 at x = 0, as the CHEBY 2 and CHEBY 4 rows also show.
    if (c.n % 4 == 2) t += 1.0;
    if (c.n % 4 == 0) t -= 1.0;
    EXPECT_NEAR(chebyshevShape(c.x, c.n), t, 1e-6);
  }
  // At the last recurrence order the accumulated recurrence error is allowed 2e-3; one order
  // higher takes the closed form and must match to 1e-6.
  for (float x : {-0.9f, -0.25f, 0.1f, 0.6f, 0.9f}) {
    const int n = kChebyshevRecurrenceOrders;
    const double t = std::cos(n * std::acos(static_cast<double>(x))) - 1.0;  // n % 4 == 0
    EXPECT_NEAR(chebyshevShape(x, n), t, 2e-3) << x;
    EXPECT_NEAR(chebyshevShape(x, n + 1), std::cos((n + 1) * std::acos(static_cast<double>(x))), 1e-6) << x;
  }
}

// The well-known first draws of this generator after seed 1.
TEST_F(ArithmeticOperations, RandomValuesFollowTheSeededGenerator) {
  make();
  // Each value joins two successive draws below 32768, low first, as low + 32768·high, which gives
  // a 30-bit integer.
  const double u1 = 41.0 + 32768.0 * 18467.0;
  const double u2 = 6334.0 + 32768.0 * 26500.0;
  OneOperation uniform(plugin(), kOpRnd, 1);
  // Reseeding before each operation makes the uniform and the Gaussian runs consume the same two
  // values.
  seedRandom(1);
  Pair r = uniform.run({{1.0f, 2.0f}});
  // Dividing by 536870912 and subtracting 1 spreads the 30-bit value over [-1, 1); the right
  // channel takes the next value u2 and is scaled by its argument 2.
  EXPECT_NEAR(r.first, u1 / 536870912.0 - 1.0, 1e-6);
  EXPECT_NEAR(r.second, 2.0 * (u2 / 536870912.0 - 1.0), 1e-6);

  OneOperation gaussian(plugin(), kOpRndn, 1);
  seedRandom(1);
  r = gaussian.run({{1.0f, 3.0f}});
  // Box–Muller: u1 over 1073741824 gives the magnitude and u2 the phase; the left channel takes
  // the cosine and the right the sine scaled by its argument 3.
  const double magnitude = std::sqrt(-2.0 * std::log(u1 / 1073741824.0));
  const double phase = u2 / 1073741824.0 * 6.283185307179586;
  EXPECT_NEAR(r.first, std::cos(phase) * magnitude, 1e-5);
  EXPECT_NEAR(r.second, std::sin(phase) * 3.0 * magnitude, 1e-5);
}

TEST_F(ArithmeticOperations, SampleAndHoldSamplesOnItsPeriodOrUntilTheRelease) {
  make();
  // A quarter bar at 96000 samples per bar (120 BPM, 4/4, 48 kHz): every 24000 samples.
  OneOperation grid(plugin(), kOpShold, 2);
  // The run at the trigger samples both inputs, 1 and 2.
  EXPECT_EQ(grid.run({{1.0f, 2.0f}, {0.25f, 0.25f}}, 0).first, 1.0f);
  // The later inputs 5 and 6 are ignored until a full period of 24000 samples has passed.
  EXPECT_EQ(grid.run({{5.0f, 6.0f}, {0.25f, 0.25f}}, 1), Pair(1.0f, 2.0f));
  EXPECT_EQ(grid.run({{5.0f, 6.0f}, {0.25f, 0.25f}}, 23999), Pair(1.0f, 2.0f));
  EXPECT_EQ(grid.run({{7.0f, 8.0f}, {0.25f, 0.0f}}, 24000),
            Pair(7.0f, 2.0f));  // right: held since the trigger

  // A negative period follows the input until the release, then holds.
  OneOperation follow(plugin(), kOpShold, 2);
  // The release is at 100: at sample 100 the output still follows the input, and at 101 it holds
  // the last value, 2.
  EXPECT_EQ(follow.run({{1.0f, 1.0f}, {-1.0f, -1.0f}}, 10, 96000.0f, 100).first, 1.0f);
  EXPECT_EQ(follow.run({{2.0f, 2.0f}, {-1.0f, -1.0f}}, 100, 96000.0f, 100).first, 2.0f);
  EXPECT_EQ(follow.run({{3.0f, 3.0f}, {-1.0f, -1.0f}}, 101, 96000.0f, 100).first, 2.0f);

  // Periods longer than the integer range (a huge argument, or a bar of
  // near-infinite length from a tempo near 0) hold from the trigger, as a
  // long period does; the huge negative ones follow the input, as -1 does.
  struct Hostile {
    float period;
    float samplesPerBar;
    bool follows;
  };
  // 22370 bars × 96000 = 2,147,520,000 samples, which exceeds 2,147,483,648.
  const Hostile hostile[] = {
      {1e30f, 96000.0f, false},
      {1.0f, 1e30f, false},
      {std::numeric_limits<float>::infinity(), 96000.0f, false},
      {22370.0f, 96000.0f, false},  // just past 2^31 samples
      {-1e30f, 96000.0f, true},
      {1.0f, -1e30f, true},
      {-std::numeric_limits<float>::infinity(), 96000.0f, true},
  };
  for (const Hostile& h : hostile) {
    SCOPED_TRACE(testing::Message() << h.period << " bars of " << h.samplesPerBar);
    // A fresh OneOperation per case starts from the trigger. At 50, before the release at 100, a
    // held output stays 1 and a following one gives 2; at 101, past the release, both keep their
    // value from 50.
    OneOperation op(plugin(), kOpShold, 2);
    EXPECT_EQ(op.run({{1.0f, 1.0f}, {h.period, h.period}}, 0, h.samplesPerBar, 100).first, 1.0f);
    EXPECT_EQ(op.run({{2.0f, 2.0f}, {h.period, h.period}}, 50, h.samplesPerBar, 100).first,
              h.follows ? 2.0f : 1.0f);
    EXPECT_EQ(op.run({{3.0f, 3.0f}, {h.period, h.period}}, 101, h.samplesPerBar, 100).first,
              h.follows ? 2.0f : 1.0f);
  }
}

}  // namespace
}  // namespace velostrin::test
