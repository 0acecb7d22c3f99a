// The operation interpreter through compiled instruments: HOLD, loops and
// EXIT, the jump comparisons with NaN operands, destinations, controller
// operands and their smoothing, and the two operand paths.
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/mcc_set.h"
#include "engine/interpreter.h"
#include "engine/operand_decode.h"
#include "engine/render_fixture.h"
#include "language/operation.h"

namespace velostrin::test {
namespace {

class InterpreterHold : public RenderFixture {};

TEST_F(InterpreterHold, AHoldStatementRunsOnlyAtTheTriggerSample) {
  load("LAYER\r\nHOLD c = 0\r\nc = c + 1\r\nHOLD h = c * 10\r\nOUT = JOIN(h, c)\r\n");
  play(60, 127, plugin().samplepos + 5);
  const auto& out = render();
  EXPECT_EQ(out[0][4], 0.0f);
  EXPECT_EQ(out[1][4], 0.0f);
  for (int s = 5; s < kBlock; ++s) {
    ASSERT_EQ(out[0][s], 10.0f) << s;
    ASSERT_EQ(out[1][s], static_cast<float>(s - 4)) << s;
  }
}

TEST_F(InterpreterHold, ThePostSectionHoldsAfterItsFirstBlock) {
  load("POST\r\nHOLD h = INZ\r\nOUT = h\r\nLAYER\r\nOUT = 0\r\n");
  std::vector<float> ramp(kBlock);
  for (int i = 0; i < kBlock; ++i) ramp[static_cast<size_t>(i)] = static_cast<float>(i + 1);
  setInput(0, ramp);
  EXPECT_EQ(render()[0], ramp);  // armed: every sample of the first block
  setInput(0, std::vector<float>(kBlock, -1.0f));
  EXPECT_EQ(render()[0], std::vector<float>(kBlock, 64.0f));
}

class InterpreterJumps : public RenderFixture {};

TEST_F(InterpreterJumps, ABackwardJumpLoopsWithinOneSample) {
  load("LAYER\r\ni = 0\r\nLABEL L\r\ni = i + 1\r\nIF i < 10 GOTO L\r\nOUT = i\r\n");
  play(60);
  EXPECT_EQ(render()[0], std::vector<float>(kBlock, 10.0f));
}

TEST_F(InterpreterJumps, ExitEndsTheListAndTheNextSampleStartsAtTheTop) {
  load("LAYER\r\nHOLD c = 0\r\nc = c + 1\r\nOUT = c\r\nEXIT\r\nOUT = 99\r\n");
  play(60);
  const auto& out = render();
  for (int s = 0; s < kBlock; ++s) ASSERT_EQ(out[0][s], static_cast<float>(s + 1)) << s;
}

// A list caught in an endless backward jump is an error of the instrument:
// the voice ends at the jump limit (freed like a voice that fell silent, the
// warning logged once); a POST section stops its operations until the next
// load and passes the mix through; a list that stays below the limit keeps
// running.
TEST_F(InterpreterJumps, AJumpThatNeverStopsEndsTheVoiceAndIsReportedOnce) {
  load("DEBUG 1\r\nLAYER\r\nOUT = 0.5\r\nLABEL L\r\nIF KEY > 0 GOTO L\r\nOUT = 2\r\n");
  const int v = play(60);
  const int w = play(61);
  EXPECT_EQ(render(8)[0], std::vector<float>(8, 0.0f));  // both end at their first sample
  EXPECT_EQ(voice(v).frequencyAndState, -1.0f);
  EXPECT_EQ(voice(v).operations, nullptr);
  EXPECT_EQ(voice(w).frequencyAndState, -1.0f);
  render(8);
  const std::string text = log();
  const std::string line = "WARNING: 65536 jumps taken in one sample by the operations of voice ";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line), text.rfind(line));
}

TEST_F(InterpreterJumps, AVoiceBelowTheLimitKeepsRunning) {
  load("LAYER\r\ni = 0\r\nLABEL L\r\ni = i + 1\r\nIF i < 65536 GOTO L\r\nOUT = i / 65536\r\n");
  const int v = play(60);
  EXPECT_EQ(render(4)[0], std::vector<float>(4, 1.0f));
  EXPECT_GT(voice(v).frequencyAndState, 0.0f);
}

TEST_F(InterpreterJumps, APostSectionAtTheLimitStopsUntilTheNextLoad) {
  const char* text = "POST\r\nOUT = OUT * 3\r\nLABEL L\r\nIF INZ < 0 GOTO L\r\nLAYER\r\nOUT = 1\r\n";
  load(text);
  play(60);
  EXPECT_EQ(render(4)[0], std::vector<float>(4, 3.0f));
  setInput(0, {0.0f, 0.0f, -1.0f, 0.0f});  // the third sample never leaves the loop
  const std::vector<float> stuck = render(4)[0];
  EXPECT_EQ(stuck[1], 3.0f);
  EXPECT_EQ(stuck[3], 1.0f);
  // Stopped: the voices pass through, also across a suspend and resume.
  EXPECT_EQ(render(4)[0], std::vector<float>(4, 1.0f));
  dispatch(vst::effMainsChanged, 0, 0);
  dispatch(vst::effMainsChanged, 0, 1);
  play(60);
  EXPECT_EQ(render(4)[0], std::vector<float>(4, 1.0f));
  load(text);
  play(60);
  EXPECT_EQ(render(4)[0], std::vector<float>(4, 3.0f));
}

class InterpreterComparisons : public RenderFixture {};

// r = 2 when the jump is taken, 3 when it is not. Key 60 compares NaN with 0,
// key 61 compares 1 with 0; the second voice's gain of 10 keeps both visible.
TEST_F(InterpreterComparisons, NanOperandsJumpForEqualLessAndLessOrEqual) {
  struct Case {
    const char* comparison;
    bool nanTaken;
    bool oneTaken;
  };
  const Case cases[] = {{"=", true, false},  {"<", true, false},  {">", false, true},
                        {"<=", true, false}, {">=", false, true}, {"<>", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comparison);
    load(std::string("LAYER\r\nx = (KEY - 60) / (KEY - 60)\r\nr = 2\r\nIF x ") + c.comparison +
         " 0 GOTO T\r\nr = 3\r\nLABEL T\r\nOUT = r\r\n");
    play(60);
    voice(play(61)).crossfadeGain = 10.0f;
    const float expected = (c.nanTaken ? 2.0f : 3.0f) + 10.0f * (c.oneTaken ? 2.0f : 3.0f);
    EXPECT_EQ(render()[1][0], expected);
    dispatch(vst::effMainsChanged, 0, 0);
  }
}

class InterpreterDestinations : public RenderFixture {};

TEST_F(InterpreterDestinations, OutputsAreReadBackWithinTheSample) {
  load("LAYER\r\nOUT0 = 0.25\r\ny = OUT * 2\r\nOUT = y\r\n");
  play(60);
  EXPECT_EQ(render()[0][3], 0.5f);
}

TEST_F(InterpreterDestinations, ControllerDestinationsGoThroughTheControllerStore) {
  load("LAYER\r\nSENDS1 = 0\r\nVAR3 = 0.75\r\nMCC160 = 12.5\r\nOUT = 0.001\r\n");
  ASSERT_EQ(plugin().render.sendsUsed, 1);
  play(60, 127, -1, 1, 3);
  render();
  EXPECT_FLOAT_EQ(plugin().vstVars.value[3], 0.75f);
  EXPECT_EQ(plugin().mcc.currentValue[3][160], 12.5f);  // on the voice's channel
}

// Every SlotCode row, decoded for the common path and the extended path
// (sends or pairs beyond the first in use) with 3 input and 2 output pairs.
TEST(InterpreterOperands, EachSlotCodeDecodesToItsKind) {
  struct Case {
    int32_t code;
    bool extended;
    uint8_t kind;
    int16_t index;
    uint8_t destination;
    int16_t destinationIndex;
  };
  const Case cases[] = {
      {5, false, kOperandSlot, 5, kDestinationSlot, 5},
      {20, false, kOperandZero, 0, kDestinationNone, 0},  // beyond the voice's 10 slots
      {kOutSlot, false, kOperandOutput, 0, kDestinationOutput, 0},
      {kInzSlot, false, kOperandInput, 0, kDestinationNone, 0},
      {kInSlot, false, kOperandMccDirect, 143, kDestinationNone, 0},
      {kInSlot, true, kOperandInput, 2, kDestinationNone, 0},
      {kOutPairSlotBase - 1, false, kOperandMcc, 801, kDestinationNone, 0},
      {kOutPairSlotBase - 1, true, kOperandOutput, 1, kDestinationOutput, 1},
      {kOutPairSlotBase - 2, true, kOperandMcc, 802, kDestinationNone, 0},  // only 2 output pairs
      {kInPairSlotBase - 1, true, kOperandInput, 4, kDestinationNone, 0},
      {kInPairSlotBase - 2, true, kOperandMcc, 902, kDestinationNone, 0},  // only 3 input pairs
      {99852, false, kOperandMccDirect, 147, kDestinationMcc, 147},        // SENDS1 without sends
      {99849, true, kOperandSend, 3, kDestinationSend, 3},                 // SENDS4
      {mccSlotCode(7), false, kOperandMccSmoothed, 7, kDestinationMcc, 7},
      {mccSlotCode(141), false, kOperandMccDirect, 141, kDestinationMcc, 141},
      {mccSlotCode(157), false, kOperandMcc, 157, kDestinationMcc, 157},
      {mccSlotCode(603), true, kOperandMcc, 603, kDestinationMcc, 603},
      {mccSlotCode(900), true, kOperandMcc, 900, kDestinationNone, 0},
      {mccSlotCode(1000), false, kOperandMcc, 1000, kDestinationMcc, 1000},
      {mccSlotCode(1100), false, kOperandZero, 0, kDestinationMcc, 1100},
      {kStringArgumentSlot - 2000, false, kOperandZero, 0, kDestinationNone, 0},
      {90003, false, kOperandZero, 0, kDestinationNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.code << (c.extended ? " extended" : " common"));
    Operation op{};
    op.opcode = kOpCopy;
    op.argumentCount = 1;
    op.arguments[0] = c.code;
    op.destination = c.code;
    decodeOperations(&op, 1, 10, RenderPath{c.extended, 3, 2});
    EXPECT_EQ(op.argumentKinds[0], c.kind);
    EXPECT_EQ(op.argumentIndexes[0], c.index);
    EXPECT_EQ(op.destinationKind, c.destination);
    if (c.destination != kDestinationNone) {
      EXPECT_EQ(op.destinationIndex, c.destinationIndex);
    }
    EXPECT_NE(op.decodeKey, 0);
  }
}

class InterpreterControllers : public RenderFixture {};

TEST_F(InterpreterControllers, OperandsReadRawValuesThroughTheChannelsSharedSmoothing) {
  load("LAYER\r\nOUT = MCC7\r\n");
  Plugin& p = plugin();
  mccSet(p, 7, 0, 100.0f, 0, kReasonMidiInput);
  ASSERT_EQ(p.mcc.smoothingState[0][7], 0.0f);
  const int a = play(60);
  const int b = play(61);
  ASSERT_LT(b, a);  // b renders first
  // Raw 0..127 values; the voices start together where nothing read the
  // channel, so the state starts again there: both read exactly the current
  // value.
  EXPECT_EQ(render()[0][0], 200.0f);

  // One state per channel, a function of the sample: b steps it over the
  // whole block, a reads the same values at the same samples;
  // getMccSmoothed shares it too.
  mccSet(p, 7, 0, 50.0f, p.samplepos, kReasonMidiInput);
  const float decay = p.rates.smoothingDecay;
  float state = p.mcc.smoothingState[0][7];
  std::vector<float> reads(kBlock);
  for (float& x : reads) x = state = 50.0f + decay * (state - 50.0f);
  const auto& out = render();
  for (int s = 0; s < kBlock; ++s)
    ASSERT_EQ(out[0][s], (0.0f + reads[static_cast<size_t>(s)]) + reads[static_cast<size_t>(s)]) << s;
  EXPECT_EQ(getMccSmoothed(p, 7, p.samplepos, 0), 50.0f + decay * (state - 50.0f));
}

class InterpreterPaths : public RenderFixture {};

// The extended path (taken when sends or extra pairs are in use) gives the
// same samples as the common path for an instrument that needs neither.
TEST_F(InterpreterPaths, BothOperandPathsRenderTheSameSamples) {
  const std::string text =
      "LAYER\r\nx = SIN(TIME * 1000)\r\ny = x * MCC7 + INZ\r\nOUT = y * 0.01\r\nz = OUT\r\n"
      "OUT = JOIN(z + KEYF * 0.0001, z - MCC160)\r\n";
  std::vector<float> input(kBlock);
  for (int i = 0; i < kBlock; ++i) input[static_cast<size_t>(i)] = 0.01f * static_cast<float>(i % 7);
  std::vector<std::vector<float>> results;
  for (int extended = 0; extended < 2; ++extended) {
    load(text);
    Plugin& p = plugin();
    ASSERT_EQ(p.render.ioPairsUsed + p.render.sendsUsed, 0);
    p.render.ioPairsUsed = static_cast<uint8_t>(extended);
    mccSet(p, 7, 0, 90.0f, p.samplepos, kReasonMidiInput);
    mccSet(p, 160, 0, 0.125f, p.samplepos, kReasonMidiInput);
    play(60);
    play(67);
    std::vector<float> all;
    for (int block = 0; block < 4; ++block) {
      setInput(0, input);
      setInput(1, input);
      const auto& out = render();
      all.insert(all.end(), out[0].begin(), out[0].end());
      all.insert(all.end(), out[1].begin(), out[1].end());
      if (block == 1) mccSet(p, 7, 0, 10.0f, p.samplepos + 20, kReasonMidiInput);
    }
    results.push_back(all);
    dispatch(vst::effMainsChanged, 0, 0);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_NE(results[0], std::vector<float>(results[0].size(), 0.0f));
}

class InterpreterFastForms : public RenderFixture {};

// The operations decoded to a fast form (slot arguments, a slot or output
// result) render the same samples as through the general path, and leave the
// same values in the shared argument arrays.
TEST_F(InterpreterFastForms, FastFormsRenderTheSameSamplesAsTheGeneralPath) {
  const std::string text =
      "LAYER\r\nHOLD s = JOIN(0.01, 0.013)\r\nHOLD p = 0\r\np = p + s\r\nx = SIN(p)\r\n"
      "y = x * 0.5\r\nz = y / 3\r\nw = z - x\r\nv = w\r\nOUT = v * 2\r\nq = OUT\r\n"
      "m = JOIN(q + y, q - z / 4)\r\nOUT = m * y\r\n";
  std::vector<std::vector<float>> results;
  for (int general = 0; general < 2; ++general) {
    load(text);
    const Voice& v = voice(play(60));
    int forms[8] = {};
    for (int i = 0; i < v.operationCount; ++i) {
      Operation& op = v.operations[i];
      ++forms[(op.fastForm & ~kFastToOutput) & 7];
      if (op.fastForm & kFastToOutput) ++forms[7];
      if (general) op.fastForm = kFastNone;
    }
    if (!general) {
      for (int form = kFastSlotCopy; form <= kFastSlotSin; ++form) EXPECT_GT(forms[form], 0) << form;
      EXPECT_GT(forms[7], 0);  // a result into an output pair
    }
    std::vector<float> all;
    for (int block = 0; block < 2; ++block) {
      const auto& out = render();
      all.insert(all.end(), out[0].begin(), out[0].end());
      all.insert(all.end(), out[1].begin(), out[1].end());
    }
    all.push_back(plugin().render.argumentsLeft[1]);
    all.push_back(plugin().render.argumentsRight[1]);
    results.push_back(all);
    dispatch(vst::effMainsChanged, 0, 0);
  }
  ASSERT_EQ(results[0].size(), results[1].size());
  for (size_t i = 0; i < results[0].size(); ++i)
    ASSERT_EQ(std::bit_cast<uint32_t>(results[0][i]), std::bit_cast<uint32_t>(results[1][i])) << i;
}

}  // namespace
}  // namespace velostrin::test
