// The MIDIPOST runner: its arithmetic against the render's, the opcodes it
// computes itself, the guards, and where results go.
#include "midi/midipost_runner.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "core/core_fixture.h"
#include "core/mcc_set.h"
#include "core/plugin.h"
#include "core/random.h"
#include "engine/operation_context.h"
#include "engine/ops_arith.h"
#include "language/midipost_compiler.h"
#include "language/plugin_compile.h"

namespace velostrin::test {
namespace {

// Each test gets a new plugin from the core fixture and a separate MidipostProgram, so compile and
// run work on the test's own operations, slots and registers rather than on any program a load
// would build inside the plugin.
class MidipostRunner : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    plugin_ = &create();
    program_ = std::make_unique<MidipostProgram>();
  }
  Plugin& plugin() { return *plugin_; }
  MidipostProgram& program() { return *program_; }

  // Compiles MIDIPOST statements into the test's own program and sets its
  // slot values to the compiled ones.
  void compile(std::initializer_list<const char*> statements) {
    // Zeroing both counts makes each compile call replace the previous program instead of
    // appending to it; the registers are left alone, which the register-persistence test relies
    // on.
    MidipostProgram& prog = program();
    prog.operationCount = 0;
    prog.slotCount = 0;
    for (const char* s : statements)
      ASSERT_EQ(compileMidipostStatement(prog, plugin().builtins, languageEnvironment(plugin()), s, 1), 0)
          << s << "\n"
          << logText(plugin().log);
    // Copies each compiled slot's value into the runtime slot array, so constants such as the 12
    // in NOTE + 12 are what the operations read when they run.
    for (int i = 0; i < prog.slotCount; ++i) prog.slotValues[i] = prog.slots[i].value;
  }
  // Runs the program for a note of `key` and velocity 100 on `channel`.
  void run(int key = 60, int channel = 0) {
    // The key and velocity always go into channel 0's controller row, whatever channel is passed;
    // the EXECIF key range test reads them from there, and the velocity is always 100.
    plugin().mcc.currentValue[0][kMccKey] = static_cast<float>(key);
    plugin().mcc.currentValue[0][kMccKey + 2] = 100.0f;
    runMidipostProgram(plugin(), program(), channel, 1, plugin().samplepos.load());
  }
  // Returns a reference so a test can seed a register before run and read it afterwards through
  // the same kMidipost index.
  float& reg(int index) { return program().registers[index]; }

 private:
  Plugin* plugin_ = nullptr;
  std::unique_ptr<MidipostProgram> program_;
};

struct SharedArithmeticCase {
  int opcode;
  float t, o, c2;
};

// Every single-value function the runner shares with the render gives, for
// one table of operands (ordinary, zero, negative, NaN, infinite, huge), the
// render's left-channel result.
TEST_F(MidipostRunner, SharedArithmeticIsTheRenders) {
  // The operand rows cover ordinary values, zeros, negatives, NaN in either position, both
  // infinities and magnitudes near the float limit.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float operands[][3] = {{0.7f, 2.0f, 0.5f},    {0.0f, 0.0f, 0.0f}, {-3.3f, -1.5f, 2.0f},
                               {nan, 1.0f, 1.0f},     {inf, -inf, 0.0f},  {1e30f, 3.0f, 1.0f},
                               {-1e30f, 0.5f, -1.0f}, {2.5f, nan, nan}};
  const int opcodes[] = {kOpAbs,    kOpSat,  kOpSigm,     kOpSigmdw,   kOpLog,   kOpExp,       kOpLin2db,
                         kOpDb2lin, kOpSemi, kOpCents,    kOpQuantize, kOpSat2,  kOpQuantize2, kOpSin,
                         kOpCos,    kOpSign, kOpCopysign, kOpPowabs,   kOpRound, kOpFloor,     kOpCeil,
                         kOpFrac,   kOpTan,  kOpAsin,     kOpAcos,     kOpAtan};
  // One default context serves every call, because these opcodes need only their operands.
  OperationContext context{};
  for (int opcode : opcodes) {
    EXPECT_TRUE(isSharedArithmeticOpcode(opcode)) << opcode;
    for (const auto& x : operands) {
      SCOPED_TRACE(testing::Message() << "opcode " << opcode << " t " << x[0] << " o " << x[1]);
      Operation op{};
      op.opcode = opcode;
      op.argumentCount = 3;
      // The same array is passed as both input arguments of the render's call; element 0 of its
      // two outputs is the left channel.
      float a[kMaxArguments] = {x[0], x[1], x[2]};
      float rendered[2];
      ASSERT_TRUE(runArithmeticOperation(opcode, context, op, a, a, rendered));
      const float ours = midipostResult(plugin(), op, a, 0, 1, 0, 0.0f);
      // NaN never equals NaN, so a NaN result is checked with isnan rather than EXPECT_EQ.
      if (std::isnan(rendered[0]))
        EXPECT_TRUE(std::isnan(ours));
      else
        EXPECT_EQ(ours, rendered[0]);
    }
  }
}

// The runner's own rows, the operators, the SAT2 of the render (NaN gives -1)
// and the render-only functions that give 0 here (PREV among them).
TEST_F(MidipostRunner, OpcodeTable) {
  struct Case {
    int opcode;
    float t, o;
    float expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Worked rows: SEMI 1, 12 gives 2 (twelve semitones double the value), ROUND -2.5 gives -3, FRAC
  // -2.25 keeps the sign as -0.25, and the unknown opcode 200 gives 0.
  const Case cases[] = {
      {kOpCopy, 3.0f, 9.0f, 3.0f},    {kOpSum, 3.0f, 4.5f, 7.5f},     {kOpSub, 3.0f, 4.5f, -1.5f},
      {kOpProd, 3.0f, 4.5f, 13.5f},   {kOpDiv, 3.0f, 4.0f, 0.75f},    {kOpPow, 2.0f, 10.0f, 1024.0f},
      {kOpSat2, nan, 0.0f, -1.0f},    {kOpSat2, 5.0f, 0.0f, 1.0f},    {kOpSemi, 1.0f, 12.0f, 2.0f},
      {kOpRound, -2.5f, 0.0f, -3.0f}, {kOpFloor, -2.5f, 0.0f, -3.0f}, {kOpFrac, -2.25f, 0.0f, -0.25f},
      {kOpPrev, 5.0f, 0.0f, 0.0f},    {kOpShold, 5.0f, 1.0f, 0.0f},   {kOpTanh, 5.0f, 0.0f, 0.0f},
      {kOpLowbyte, 5.0f, 0.0f, 0.0f}, {kOpMidiOut, 5.0f, 0.0f, 0.0f}, {200, 5.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "opcode " << c.opcode);
    Operation op{};
    op.opcode = c.opcode;
    op.argumentCount = 2;
    float a[kMaxArguments] = {c.t, c.o};
    // The previous result of 42 is passed so that the rows expecting 0 show these opcodes do not
    // fall back on it.
    EXPECT_FLOAT_EQ(midipostResult(plugin(), op, a, 0, 1, 0, 42.0f), c.expected);
  }
}

TEST_F(MidipostRunner, RpnReadsAndTheirSelectors) {
  // 5 * 128 + 9 is 649: selector 0 gives the high part 5, selector 1 the low part 9, selector 2
  // the whole 649, and selector 4 centres it as (649 - 8192) / 8192.
  plugin().rpn.rpnValues[3][2] = 5 * 128 + 9;
  // The 0.5 expected for selector 9 equals this NRPN value centred and scaled: (12288 - 8192) /
  // 8192.
  plugin().rpn.nrpnValues[3][2] = 8192 + 4096;
  // Only channel 5 holds 127 for RPN2, so channel 99 reads 0 once it is clamped to 15, where
  // nothing was set.
  plugin().rpn.rpnValues[5][2] = 127;
  struct Case {
    int opcode, selector;
    float number, channel;
    float expected;
  };
  const Case cases[] = {
      {kOpRpn, 0, 2, 0, 5.0f},
      {kOpRpn, 1, 2, 0, 9.0f},
      {kOpRpn, 2, 2, 0, 649.0f},
      {kOpRpn, 4, 2, 0, (649.0f - 8192.0f) / 8192.0f},
      {kOpRpn, 9, 2, 0, 0.5f},
      {kOpRpn, 12, 2, 0, 42.0f},  // an unknown selector keeps the previous result
      {kOpRpn, 2, 20000, 0, 0.0f},
      {kOpRpn, 2, -1, 0, 0.0f},
      {kOpRpn2, 2, 2, 5, 127.0f},
      {kOpRpn2, 2, 2, 99, 0.0f},  // channel clamped to 15
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "selector " << c.selector << " number " << c.number);
    Operation op{};
    op.opcode = c.opcode;
    op.selector = c.selector;
    float a[kMaxArguments] = {c.number, c.channel};
    // Channel argument 3 makes the kOpRpn rows read the values stored in row 3 above.
    EXPECT_FLOAT_EQ(midipostResult(plugin(), op, a, 3, 1, 0, 42.0f), c.expected);
  }
}

TEST_F(MidipostRunner, RegistersVariablesAndGuards) {
  // Traced: NOTE 60 + 12 = 72, ONVEL 1 * 0.5 = 0.5, AFTER = 0.25 + 0.5 = 0.75, OFFVEL = |0.25 - 1|
  // = 0.75.
  compile({"NOTE = NOTE + 12", "ONVEL = ONVEL * 0.5", "AFTER = DTRIG + DDUR", "OFFVEL = ABS(OFFVEL - 1)"});
  reg(kMidipostNote) = 60.0f;
  reg(kMidipostOnVelocity) = 1.0f;
  reg(kMidipostTriggerDelay) = 0.25f;
  reg(kMidipostDuration) = 0.5f;
  reg(kMidipostOffVelocity) = 0.25f;
  run();
  EXPECT_FLOAT_EQ(reg(kMidipostNote), 72.0f);
  EXPECT_FLOAT_EQ(reg(kMidipostOnVelocity), 0.5f);
  EXPECT_FLOAT_EQ(reg(kMidipostAftertouch), 0.75f);
  EXPECT_FLOAT_EQ(reg(kMidipostOffVelocity), 0.75f);

  // A statement guarded by the key range 60..72 changes only those keys.
  compile({"EXECIF 60, 72, 0, 127 NOTE = NOTE + 1"});
  for (int key : {59, 60, 72, 73}) {
    // NOTE is reset to 10 before each key so one key's +1 cannot carry over to the next.
    reg(kMidipostNote) = 10.0f;
    run(key);
    EXPECT_FLOAT_EQ(reg(kMidipostNote), key >= 60 && key <= 72 ? 11.0f : 10.0f) << key;
  }
}

TEST_F(MidipostRunner, RegistersKeepTheirValuesAndMccWritesReachTheChannel) {
  // Running twice without recompiling shows AFTER keeps its value between runs (0, 1, 2), and the
  // MCC7 write lands in channel 4's row, leaving channel 0's at 0.
  compile({"AFTER = AFTER + 1", "MCC7 = 100"});
  reg(kMidipostAftertouch) = 0.0f;
  run(60, 4);
  run(60, 4);
  EXPECT_FLOAT_EQ(reg(kMidipostAftertouch), 2.0f);
  EXPECT_FLOAT_EQ(plugin().mcc.currentValue[4][7], 100.0f);
  EXPECT_FLOAT_EQ(plugin().mcc.currentValue[0][7], 0.0f);
}

TEST_F(MidipostRunner, RandomDrawsRepeatUnderOneSeed) {
  compile({"NOTE = RND(12)", "ONVEL = RNDN(1)"});
  float first[2];
  for (int pass = 0; pass < 2; ++pass) {
    // Reseeding before each pass makes both passes draw the same numbers; RND(12) must fall in
    // [-12, 12).
    seedRandom(1234);
    run();
    if (pass == 0) {
      first[0] = reg(kMidipostNote);
      first[1] = reg(kMidipostOnVelocity);
      EXPECT_TRUE(first[0] >= -12.0f && first[0] < 12.0f);
    } else {
      EXPECT_EQ(reg(kMidipostNote), first[0]);
      EXPECT_EQ(reg(kMidipostOnVelocity), first[1]);
    }
  }
}

// Hostile operands through every opcode the runner knows, and destinations
// anywhere: nothing crashes and nothing outside the program is written but
// MCCs.
TEST_F(MidipostRunner, HostileOperandsAndCodes) {
  const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          0.0f,
                          -1.0f,
                          1e30f,
                          -1e30f,
                          static_cast<float>(INT_MAX)};
  // Destination and argument codes on both sides of several round values, plus zero, negatives and
  // the int extremes.
  const int32_t codes[] = {-5,    0,     8191,  8192,         50000,        89999, 90000,  90007,   90008,
                           98499, 99000, 99199, 99999 - 1499, 99999 - 1500, 99999, 100000, INT_MAX, INT_MIN};
  // Every opcode from -1 to 140 meets every hostile value, with selector, channel and previous
  // result varying alongside, and the result is ignored: only a crash would fail.
  for (int opcode = -1; opcode <= 140; ++opcode) {
    for (float v : values) {
      Operation op{};
      op.opcode = opcode;
      op.selector = opcode % 12;
      float a[kMaxArguments];
      for (float& x : a) x = v;
      midipostResult(plugin(), op, a, 0, opcode % 5 - 1, 0, v);
    }
  }
  MidipostProgram& prog = program();
  prog.operationCount = 0;
  // Every destination code is paired with every argument code, 18 by 18 operations, each with open
  // key and velocity ranges and no EXECIF controller so the guards let it run.
  for (int32_t d : codes)
    for (int32_t s : codes) {
      Operation& op = prog.operations[prog.operationCount++];
      op = Operation{};
      op.opcode = kOpSum;
      op.destination = d;
      op.argumentCount = 2;
      op.arguments[0] = s;
      op.arguments[1] = s;
      op.keyHigh = 127;
      op.velocityHigh = 127;
      op.execIfMcc = -1;
      op.execIfMin = kNoExecIfMin;
      op.execIfMax = kNoExecIfMax;
    }
  // Channel 15 is the highest row; SUCCEED marks the test as passing once the run returns.
  run(60, 15);
  SUCCEED();
}

}  // namespace
}  // namespace velostrin::test
