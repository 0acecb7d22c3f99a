// SEQUENCER and SEQUENCERI lines -> instruction records, settings and
// messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/directive_fixture.h"
#include "compiler/sequencer_directives.h"
#include "sequencer/sequencer.h"

namespace velostrin::test {
namespace {

// Fixture that runs sequencer directives and reads back what they compiled into the plugin's
// instruction program.
class SequencerDirectivesTest : public DirectiveFixture {
 protected:
  // Reads compiled instruction i straight from the program; the tests check count() first, so only
  // filled slots are read.
  const SequencerInstruction& slot(int i) { return plugin().sequencerProgram.instructions[i]; }
  // Number of filled slots; tests set it back to 0 to compile each line into an empty program.
  int count() { return plugin().sequencerProgram.instructionCount; }
};

// What one compiled instruction must hold; fields left at their marker are
// not checked.
struct Expected {
  int opcode;
  // 1.0 is what a line with no PROB before the command compiles to, so most cases can leave it
  // out.
  float probability = 1.0f;
  // Anchor as the suffix sets it: the cases expect 0 with none, 1 for "0" (DEL0, double0, CLEARF)
  // and 2 for "E" (DELE, LOADTAPEE).
  int anchor = 0;
  // Only the leading arguments listed here are compared, so an empty list checks no argument of
  // that kind.
  std::vector<int> ints = {};
  std::vector<float> floats = {};
  // Null leaves the instruction's text unchecked; DEBUG and LOADTAPE cases set it.
  const char* text = nullptr;
};

// Each case compiles one line and compares the error count, the slot count and every slot; for
// example PROB 50 gives 0.5, PROB 0.25 stays 0.25, and PROB -3 and PROB 500 end at 0 and 1.
TEST_F(SequencerDirectivesTest, InstructionsBecomeRecords) {
  struct Case {
    std::string line;
    int errors;
    std::vector<Expected> slots;
    // Channel range each slot must carry; a line with no channel arguments gives 0..15, while "3,
    // 1" gives 1..1 and 20 gives 15..15.
    int low = 0, high = 15;
  };
  // A bad instruction (IF 35, FROBNICATE, a misplaced PROB) counts one error and is skipped, and
  // the instructions after it on the line are still compiled.
  const std::vector<Case> cases = {
      {"SEQUENCER \"PROB 50; DEL 0,1; ADD 0,60\"",
       0,
       {{kSeqDel, 0.5f, 0, {}, {0.0f, 1.0f}}, {kSeqAdd, 1.0f, 0, {}, {0.0f, 60.0f, 1.0f, 100.0f, 100.0f}}}},
      {"SEQUENCER \"PROB 0.25; add 2\"", 0, {{kSeqAdd, 0.25f, 0, {}, {2.0f, 69.0f, 1.0f, 100.0f, 100.0f}}}},
      {"SEQUENCER \"PROB -3; SNAPSHOT\"", 0, {{kSeqSnapshot, 0.0f}}},
      {"SEQUENCER \"PROB 500; SNAPSHOT\"", 0, {{kSeqSnapshot, 1.0f}}},
      {"SEQUENCER \"ADD 0, 200, 5000, 300\"",
       0,
       {{kSeqAdd, 1.0f, 0, {}, {0.0f, 127.0f, 4096.0f, 127.0f, 127.0f}}}},
      {"SEQUENCER \"STATUS 7; GOTO -3; BRANCH 2\"",
       0,
       {{kSeqStatus, 1.0f, 0, {4}}, {kSeqGoto, 1.0f, 0, {0, 0}}, {kSeqBranch, 1.0f, 0, {2, 2}}}},
      {"SEQUENCER \"APPEND 2,1,0,0\"", 0, {{kSeqAppend, 1.0f, 0, {2, 2, 1, 1}}}},
      {"SEQUENCER \"DEL0 1/2, 1; DELE 3 , 1; double0 1\"",
       0,
       {{kSeqDel, 1.0f, 1, {}, {0.5f, 1.0f}},
        {kSeqDel, 1.0f, 2, {}, {3.0f, 3.0f}},
        {kSeqDouble, 1.0f, 1, {}, {1.0f, 1.0f}}}},
      {"SEQUENCER \"IF &7>64; IF 1<&7; IF 3<=5; IF 3>=5; IF 3!=5; IF 3<>5; IF 3 = 5\"",
       0,
       {{kSeqIf, 1.0f, 0, {1, 0, 3}, {7.0f, 64.0f}},
        {kSeqIf, 1.0f, 0, {0, 1, 2}, {1.0f, 7.0f}},
        {kSeqIf, 1.0f, 0, {0, 0, 4}, {3.0f, 5.0f}},
        {kSeqIf, 1.0f, 0, {0, 0, 5}, {3.0f, 5.0f}},
        {kSeqIf, 1.0f, 0, {0, 0, 6}, {3.0f, 5.0f}},
        {kSeqIf, 1.0f, 0, {0, 0, 6}, {3.0f, 5.0f}},
        {kSeqIf, 1.0f, 0, {0, 0, 1}, {3.0f, 5.0f}}}},
      {"SEQUENCER \"IF 35; DEL 0,1\"", 1, {{kSeqDel, 1.0f, 0, {}, {0.0f, 1.0f}}}},
      {"SEQUENCER \"CLEAR; CLEARF; RESET; REWIND; EXIT -2; EXIT 4\"",
       0,
       {{kSeqClear, 1.0f, 0},
        {kSeqClear, 1.0f, 1},
        {kSeqReset},
        {kSeqReset},
        {kSeqExit, 1.0f, 0, {}, {0.0f}},
        {kSeqExit, 1.0f, 0, {}, {4.0f}}}},
      {"SEQUENCER \"SET 1; SET 0,2,60,1,100\"",
       0,
       {{kSeqSet, 1.0f, 0, {}, {1.0f, -1.0f, -1.0f, -1.0f, -1.0f, 1.0f}},
        {kSeqSet, 1.0f, 0, {}, {0.0f, 60.0f, 1.0f, 100.0f, 100.0f, 2.0f}}}},
      {"SEQUENCER \"SETMCC 0,1,9,3,5\"",
       0,
       {{kSeqSetMcc, 1.0f, 0, {}, {0.0f, 9.0f, 5.0f, 9.0f, 0.0f, 1.0f}}}},
      {"SEQUENCER \"QUANTIZE 0,1,16; QUANTIZE 0,1,-4,-1,-2,150; QUANTIZEMCC 0,1,7,7,-1,50\"",
       0,
       {{kSeqQuantize, 1.0f, 0, {}, {0.0f, 1.0f, 16.0f, 0.0f, 0.0f, 1.0f}},
        {kSeqQuantize, 1.0f, 0, {}, {0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}},
        {kSeqQuantizeMcc, 1.0f, 0, {}, {0.0f, 1.0f, 7.0f, 7.0f, 0.0f, 0.5f}}}},
      {"SEQUENCER \"SHIFT 0,1,-5; ROT 0,1; REV 0,1; REV 0,1,300; C2A 0,1,9; ROLLS 0,1,3\"",
       0,
       {{kSeqShift, 1.0f, 0, {}, {0.0f, 1.0f, -1.0f}},
        {kSeqRot, 1.0f, 0, {}, {0.0f, 1.0f, 1.0f}},
        {kSeqRev, 1.0f, 0, {}, {0.0f, 1.0f, 69.0f}},
        {kSeqRev, 1.0f, 0, {}, {0.0f, 1.0f, 127.0f}},
        {kSeqC2A, 1.0f, 0, {}, {0.0f, 1.0f, 4.0f}},
        {kSeqRolls, 1.0f, 0, {}, {0.0f, 1.0f, 1.0f}}}},
      {"SEQUENCER \"FREEZE 0,1; INTERP 0,4,7,-1; ADDMCC 0,2000,3\"",
       0,
       {{kSeqFreeze, 1.0f, 0, {}, {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f}},
        {kSeqInterp, 1.0f, 0, {}, {0.0f, 4.0f, 2.0f, 0.0f}},
        {kSeqAddMcc, 1.0f, 0, {}, {0.0f, 1007.0f, 3.0f}}}},
      {"SEQUENCER \"DEBUG hello  world; LOADTAPEE my tape.tap\"",
       0,
       {{kSeqDebug, 1.0f, 0, {}, {}, "hello  world"}, {kSeqLoadTape, 1.0f, 2, {}, {}, "my tape.tap"}}},
      // PROB cannot precede DEBUG, LOADTAPE, PROB or a command; a trailing
      // PROB is harmless.
      {"SEQUENCER \"PROB 5; DEBUG x; PROB 5; PROB 6; SNAPSHOT; PROB 9\"", 2, {{kSeqSnapshot}}},
      {"SEQUENCER \"FROBNICATE 1; DEL 0,1\"", 1, {{kSeqDel, 1.0f, 0, {}, {0.0f, 1.0f}}}},
      {"SEQUENCER \"LOADTAPE *\"", 1, {}},  // no file dialog here: nobody asked
      {"SEQUENCER \"DEL 0,1\", 3, 1", 0, {{kSeqDel}}, 1, 1},
      {"SEQUENCER \"DEL 0,1\", 20", 0, {{kSeqDel}}, 15, 15},
  };
  for (const Case& c : cases) {
    // Emptying the program and log first makes slot 0 the case's first instruction and keeps
    // earlier cases' messages out of the failure text.
    plugin().sequencerProgram.instructionCount = 0;
    clearLog(plugin().log);
    EXPECT_EQ(run(sequencerDirective, c.line), c.errors) << c.line << "\n" << log();
    // ASSERT, not EXPECT: with a wrong slot count the per-slot comparisons below would read the
    // wrong records.
    ASSERT_EQ(count(), static_cast<int>(c.slots.size())) << c.line;
    for (size_t i = 0; i < c.slots.size(); ++i) {
      const Expected& e = c.slots[i];
      const SequencerInstruction& r = slot(static_cast<int>(i));
      const std::string where = c.line + " slot " + std::to_string(i);
      EXPECT_EQ(r.opcode, e.opcode) << where;
      EXPECT_FLOAT_EQ(r.probability, e.probability) << where;
      EXPECT_EQ(r.anchor, e.anchor) << where;
      for (size_t k = 0; k < e.ints.size(); ++k) EXPECT_EQ(r.intArgs[k], e.ints[k]) << where << " int " << k;
      for (size_t k = 0; k < e.floats.size(); ++k)
        EXPECT_FLOAT_EQ(r.floatArgs[k], e.floats[k]) << where << " float " << k;
      if (e.text) {
        EXPECT_STREQ(r.text, e.text) << where;
      }
      // Every slot of a line carries that line's channel range, not just the first.
      EXPECT_EQ(r.lowChannel, c.low) << where;
      EXPECT_EQ(r.highChannel, c.high) << where;
    }
  }
}

// Each malformed line must cost exactly one error with the shape message and compile nothing; then
// a well-formed line is rejected outside the COMMON section.
TEST_F(SequencerDirectivesTest, ShapeAndSectionErrors) {
  for (const std::string line : {"SEQUENCER 5", "SEQUENCER \"DEL 0,1\", 1, 2, 3", "SEQUENCER \"A\" \"B\"",
                                 "SEQUENCER \"DEL 0,1\" = 3"}) {
    clearLog(plugin().log);
    EXPECT_EQ(run(sequencerDirective, line), 1) << line;
    EXPECT_EQ(log(), errorAfterLine(line, "SEQUENCER requires a string and 2 optional parameters")) << line;
    EXPECT_EQ(count(), 0) << line;
  }
  // Switching to a layer section makes the directive fail for its place rather than its shape.
  inSection(kFirstLayer);
  clearLog(plugin().log);
  EXPECT_EQ(run(sequencerDirective, "SEQUENCER \"DEL 0,1\""), 1);
  EXPECT_EQ(log(), errorEntry("SEQUENCER \"DEL 0,1\"", "SEQUENCER only in COMMON section"));
}

// Without an open editor window nobody can be asked for a tape file: the log
// says so instead of reporting a cancellation nobody made.
TEST_F(SequencerDirectivesTest, AskingForATapeWithoutAWindowSaysNobodyWasAsked) {
  clearLog(plugin().log);
  plugin().log.debugLevel = 1;
  // An asterisk in place of a file name asks for a file, which fails here with one error.
  EXPECT_EQ(run(sequencerDirective, "SEQUENCER \"LOADTAPE *Pick a tape\""), 1);
  EXPECT_NE(log().find("SEQUENCER: \"LOADTAPE *Pick a tape\" - no tape file can be asked for without the "
                       "editor window open; name the file instead\r\n"),
            std::string::npos)
      << log();
  // Only the explanation may appear; a cancellation message would describe a dialog that never
  // opened.
  EXPECT_EQ(log().find("User cancelled"), std::string::npos) << log();
  // The failed LOADTAPE leaves no slot behind.
  EXPECT_EQ(count(), 0);
}

// Settings instructions are refused in a SEQUENCER line and applied only from SEQUENCERI, and
// ACTIVATE resets the program and tape.
TEST_F(SequencerDirectivesTest, SettingsOnlyInImmediateLines) {
  plugin().tape.playMode = 1;
  clearLog(plugin().log);
  // The refusal is logged as an ignored command yet returns 0 errors, and playMode keeps its value
  // 1.
  EXPECT_EQ(run(sequencerDirective, "SEQUENCER \"PLAYRAW\""), 0);
  EXPECT_EQ(plugin().tape.playMode, 1);
  EXPECT_EQ(log(),
            header() +
                "ERROR: SEQUENCER: PLAYRAW requires Immediate mode (SEQUENCERI).\r\nCOMMAND IGNORED.\r\n\r\n"
                "SEQUENCER \"PLAYRAW\"\r\n************\r\n");
  EXPECT_EQ(run(sequencerImmediateDirective, "SEQUENCERI \"PLAYRAW; MERGEMOD; COUNTDOWN 99\""), 0);
  EXPECT_EQ(plugin().tape.playMode, 0);
  EXPECT_EQ(plugin().tape.mergeMode, 1);
  // COUNTDOWN 99 is expected to be stored as 60.
  EXPECT_EQ(plugin().tape.countdownSeconds, 60);
  EXPECT_EQ(count(), 0);

  // ACTIVATE: VAR 5 with a budget below the least; the program and tape are
  // emptied and the VAR becomes an integer VAR 0..4 at REWIND.
  EXPECT_EQ(run(sequencerDirective, "SEQUENCER \"DEL 0,1\""), 0);
  // One slot and three tape rows exist beforehand so that the emptying by ACTIVATE can be seen.
  ASSERT_EQ(count(), 1);
  plugin().tape.rowCount = 3;
  EXPECT_EQ(run(sequencerImmediateDirective, "SEQUENCERI \"ACTIVATE 5, 50\", 2, 4"), 0);
  // The test expects 605 for VAR 5; this test gives no reading of the stored number.
  EXPECT_EQ(plugin().engine.sequencerVar, 605);
  // A budget of 50 is raised to 100; below, 200000 is lowered to 100000 and a missing budget gives
  // kDefaultStepBudget.
  EXPECT_EQ(plugin().sequencerProgram.stepBudget, 100);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(plugin().tape.rowCount, 0);
  // The trailing "2, 4" of the immediate line become the record channel range.
  EXPECT_EQ(plugin().tape.recordLowChannel, 2);
  EXPECT_EQ(plugin().tape.recordHighChannel, 4);
  EXPECT_EQ(plugin().vstVars.scale[5], kScaleInteger);
  EXPECT_EQ(plugin().vstVars.maximum[5], 4.0f);
  EXPECT_EQ(plugin().vstVars.value[5], 0.0f);
  EXPECT_EQ(run(sequencerImmediateDirective, "SEQUENCERI \"ACTIVATE 650, 200000\""), 0);
  EXPECT_EQ(plugin().engine.sequencerVar, 650);
  EXPECT_EQ(plugin().sequencerProgram.stepBudget, 100000);
  EXPECT_EQ(run(sequencerImmediateDirective, "SEQUENCERI \"ACTIVATE 300\""), 0);
  // ACTIVATE 300 is expected to leave no sequencer VAR (-1), while 650 is kept as given.
  EXPECT_EQ(plugin().engine.sequencerVar, -1);
  EXPECT_EQ(plugin().sequencerProgram.stepBudget, kDefaultStepBudget);
}

// An immediate line runs at once and compiles into no slot, so the SNAPSHOT compiled before it
// stays alone in slot 0.
TEST_F(SequencerDirectivesTest, ImmediateLinesRunOnceAndLeaveNoSlots) {
  EXPECT_EQ(run(sequencerDirective, "SEQUENCER \"SNAPSHOT\""), 0);
  ASSERT_EQ(count(), 1);
  clearLog(plugin().log);
  // Debug level 1 lets the DEBUG text reach the log; it is set back to 0 right after the run.
  plugin().log.debugLevel = 1;
  EXPECT_EQ(run(sequencerImmediateDirective, "SEQUENCERI \"DEBUG ran at load\""), 0);
  plugin().log.debugLevel = 0;
  EXPECT_NE(log().find("immediate mode 1:\r\nran at load\r\n"), std::string::npos) << log();
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(slot(0).opcode, kSeqSnapshot);
}

TEST_F(SequencerDirectivesTest, TheProgramHoldsAtMost8192Instructions) {
  // Two free slots remain: of the four DELs, the first two fill the program to 8192 and each of
  // the other two costs one error.
  plugin().sequencerProgram.instructionCount = kMaxSequencerInstructions - 2;
  EXPECT_EQ(run(sequencerDirective, "SEQUENCER \"DEL 0,1; DEL 1,2; DEL 2,3; DEL 3,4\""), 2);
  EXPECT_EQ(count(), kMaxSequencerInstructions);
  // The last slot holds the second DEL (first argument 1), so the instructions that did not fit
  // were dropped and wrote over nothing.
  EXPECT_EQ(slot(kMaxSequencerInstructions - 1).floatArgs[0], 1.0f);
}

}  // namespace
}  // namespace velostrin::test
