// Every instruction with hostile operands (not a number, infinities, 0,
// negative, huge, the integer limits), with and without a known bar length:
// each run ends within its step budget, leaves the tape in time order and
// within its limits, and the tape then plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "core/lifecycle.h"
#include "sequencer/sequencer_fixture.h"
#include "sequencer/tape_rows.h"
#include "support/tape_programs.h"

namespace velostrin::test {
namespace {

constexpr int64_t kHostileBar = 96000;
// What a block's work may pass its budget by: the step that spent it (its
// own rows, such as a bar's rows that APPEND copies) and the last piece of
// the job it started; never a move of the whole tape.
constexpr int64_t kStepOverrun = 8192;

class HostileProgramTest : public SequencerFixture {
 protected:
  void SetUp() override {
    SequencerFixture::SetUp();
    setHostTime(120.0, 4, 4, false, 0.0);
    loadSequencer();
    render();
  }

  void freshTape() {
    std::vector<Row> rows;
    for (int i = 0; i < 12; ++i) {
      const int64_t t = i * kHostileBar / 4;
      rows.push_back(Row{t, t + 1000, 60.0f + static_cast<float>(i % 5), i % 3, 100.0f, 10.0f});
    }
    rows.push_back(Row{kHostileBar, kHostileBar, 1007.0f, 0, 5.0f, 0.0f});
    rows.push_back(Row{kHostileBar, kHostileBar, 1600.0f, 2, 1.0f, 0.0f});
    rows.push_back(Row{2 * kHostileBar, 2 * kHostileBar, 1144.0f, 9, 1.0f, 0.0f});
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.on < b.on; });
    setTape(rows, 0);
    tape().cursor = 2;
  }

  // `size` notes, one every 48 samples on channels 0..15, all played and
  // the tape's end passed.
  void fillPlayedTape(int size) {
    Tape& t = tape();
    const int64_t first = plugin().samplepos - int64_t{48} * size - 4 * kHostileBar;
    for (int i = 0; i < size; ++i) {
      const int64_t time = first + int64_t{48} * i;
      t.rows[i] = TapeRow{time, time + 24, 48.0f + static_cast<float>(i % 24), i % 16, 100.0f, 0.0f};
    }
    t.rowCount = size;
    t.origin = first;
    t.cursor = size;
  }

  void checkTape(const std::string& where) {
    const Tape& t = tape();
    ASSERT_GE(t.rowCount, 0) << where;
    ASSERT_LE(t.rowCount, kTapeRowLimit) << where;
    ASSERT_GE(t.cursor, 0) << where;
    ASSERT_LE(t.cursor, t.rowCount) << where;
    for (int i = 1; i < t.rowCount; ++i)
      ASSERT_LE(t.rows[i - 1].onTime, t.rows[i].onTime) << where << " row " << i;
  }
};

TEST_F(HostileProgramTest, EveryInstructionWithHostileOperands) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Value {
    float f;
    int i;
  };
  const std::vector<Value> values = {{nan, 0},    {inf, INT_MAX},   {-inf, INT_MIN},   {0.0f, 0},
                                     {-1.0f, -1}, {1e30f, INT_MAX}, {-1e30f, INT_MIN}, {2147483647.0f, 32767},
                                     {3.0f, 5},   {0.5f, -32768}};
  SequencerProgram& prog = plugin().sequencerProgram;
  for (const float bar : {static_cast<float>(kHostileBar), 0.0f}) {
    for (int opcode = -3; opcode <= 36; ++opcode) {
      for (size_t v = 0; v < values.size(); ++v) {
        for (int anchor = 0; anchor < 3; ++anchor) {
          freshTape();
          plugin().render.samplesPerBar = bar;
          tape().recordedSamplesPerBar = bar;
          SequencerInstruction& ins = prog.instructions[0];
          ins = SequencerInstruction{};
          ins.probability = 1.0f;
          ins.opcode = opcode;
          ins.anchor = anchor;
          ins.lowChannel = 0;
          ins.highChannel = 15;
          for (float& f : ins.floatArgs) f = values[v].f;
          for (int& i : ins.intArgs) i = values[v].i;
          std::snprintf(ins.text, sizeof ins.text, "%s", v % 2 ? "%s%n%s" : "");
          prog.instructionCount = 1;
          const std::string where = "opcode " + std::to_string(opcode) + " value " + std::to_string(v) +
                                    " anchor " + std::to_string(anchor) + " bar " + std::to_string(bar);
          int steps = 0;
          {
            AudioCallbackScope scope(plugin());
            tape().workThisBlock = 0;  // as at a block start
            runSequencerProgram(plugin(), v % 2 == 0, 0, 1, steps);
          }
          EXPECT_LE(steps, prog.stepBudget + 1) << where;
          EXPECT_EQ(tape().job.kind, kTapeJobNone) << where;  // a short tape's shifts end at once
          checkTape(where);
          if (HasFatalFailure()) return;
          // The edited tape plays.
          tape().status = kSequencerLive;
          {
            AudioCallbackScope scope(plugin());
            tickTape(plugin(), plugin().samplepos, plugin().samplepos + kHostileBar);
          }
          tape().status = kSequencerRewind;
          prog.instructionCount = 0;
        }
      }
    }
  }
}

// Without a bar length the tape's end falls back to its last row: the run
// says so once, however many steps it takes.
TEST_F(HostileProgramTest, ARunWithoutABarLengthSaysOnceThatTheTapeEndsAtItsLastRow) {
  freshTape();
  plugin().render.samplesPerBar = 0.0f;
  plugin().log.debugLevel = 1;
  SequencerProgram& prog = plugin().sequencerProgram;
  for (int i = 0; i < 3; ++i) {
    prog.instructions[i] = SequencerInstruction{};
    prog.instructions[i].probability = 1.0f;
    prog.instructions[i].opcode = kSeqDebug;
    prog.instructions[i].lowChannel = 0;
    prog.instructions[i].highChannel = 15;
  }
  prog.instructionCount = 3;
  int steps = 0;
  {
    AudioCallbackScope scope(plugin());
    runSequencerProgram(plugin(), true, 0, 3, steps);
  }
  const std::string text = log();
  const std::string line = "The TAPE ends at its last row";
  const size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
  prog.instructionCount = 0;
}

// A program that loops on itself and grows the tape each pass ends at the
// step budget in every block, also with the tape full.
TEST_F(HostileProgramTest, GrowingLoopsEndAtTheBudget) {
  SequencerProgram& prog = plugin().sequencerProgram;
  const std::vector<std::vector<SequencerInstruction>> programs = {
      {{1.0f, kSeqAppend, {-1000, 1000, 1, 1000}, 0, 15, 0, {}, ""},
       {1.0f, kSeqGoto, {0, 0}, 0, 15, 0, {}, ""}},
      {{1.0f, kSeqInterpMcc, {}, 0, 15, 1, {0, 1, 4000, 1, 7, 0, 1}, ""},
       {1.0f, kSeqBranch, {-1, -1}, 0, 15, 0, {}, ""}},
      {{1.0f, kSeqAdd, {}, 0, 15, 2, {0, 60, 1, 100, 0}, ""},
       {1.0f, kSeqDouble, {}, 0, 15, 1, {0, 100}, ""},
       {1.0f, kSeqGoto, {0, 0}, 0, 15, 0, {}, ""}},
  };
  for (size_t n = 0; n < programs.size(); ++n) {
    freshTape();
    for (size_t i = 0; i < programs[n].size(); ++i) prog.instructions[i] = programs[n][i];
    prog.instructionCount = static_cast<int>(programs[n].size());
    for (int block = 0; block < 3; ++block) {
      int steps = 0;
      {
        AudioCallbackScope scope(plugin());
        runSequencerProgram(plugin(), false, 0, prog.instructionCount, steps);
      }
      EXPECT_LE(steps, prog.stepBudget + 1) << n;
      checkTape("program " + std::to_string(n));
    }
  }
  prog.instructionCount = 0;
}

// Programs that touch the whole tape at every step, on tapes up to a full
// one, run by the player at the tape's end: every block stays within its
// work (rows touched) and a time bound, and the run goes on in the next block
// where it stopped, so the program still gets through its steps.
TEST_F(HostileProgramTest, BigTapesKeepEveryBlockWithinItsWork) {
  SequencerProgram& prog = plugin().sequencerProgram;
  Tape& t = tape();
  // Every controller and VST VAR holds a value, so that a snapshot makes a
  // row of each.
  for (int ch = 0; ch < 16; ++ch)
    for (int mcc = 0; mcc < 128; ++mcc) plugin().mcc.currentValue[ch][mcc] = 1.0f + static_cast<float>(mcc % 100);
  for (int i = 1; i < kVstVarCount; ++i) plugin().vstVars.value[i] = 0.5f;
  for (const int size : {1000, 200000, kTapeFileLimit - 1}) {
    for (const auto& [name, program] : wholeTapePrograms()) {
      const std::string where = name + ", " + std::to_string(size) + " rows";
      fillPlayedTape(size);
      for (size_t i = 0; i < program.size(); ++i) prog.instructions[i] = program[i];
      prog.instructionCount = static_cast<int>(program.size());
      prog.stepBudget = 100000;
      prog.stepCounter = 0;
      t.status = kSequencerLive;
      // Blocks until the run has made a few steps (a step whose shift or
      // merge of the whole tape takes several blocks goes on in them). A
      // rewinding run counts its steps from 0 again: it gets blocks enough
      // for the steps after its rewind's shift.
      bool resets = false;
      for (const SequencerInstruction& ins : program) resets |= ins.opcode == kSeqReset;
      for (int block = 0; block < 400 && (block < (resets ? 16 : 4) || (!resets && prog.stepCounter <= 2));
           ++block) {
        const auto began = std::chrono::steady_clock::now();
        render();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_LE(t.workThisBlock, kTapeWorkPerBlock + kStepOverrun) << where << ", block " << block;
        EXPECT_LT(seconds, 5.0) << where << ", block " << block;
        // Between the blocks of a shift or merge the rows wait half moved.
        if (t.job.kind == kTapeJobNone) checkTape(where);
        if (HasFatalFailure()) return;
      }
      // The run got through its steps (RESET counts from 0 again).
      if (!resets) {
        EXPECT_GT(prog.stepCounter, 2) << where;
      }
      finishTapeJob(t);
      checkTape(where);
      t.status = kSequencerRewind;
      prog.instructionCount = 0;
      t.rowCount = 0;
      t.cursor = 0;
      t.resumeSlot = -1;
      t.tidyAfterJob = false;
    }
  }
  prog.stepBudget = kDefaultStepBudget;
}

// A player run whose steps go on over several blocks (the block's work
// spent, the tape half moved between them) leaves the same tape as the same
// run made at once: the same rows in the same order, the cursor on the same
// row, only the whole tape shifted to where the run's end puts it.
TEST_F(HostileProgramTest, ARunSplitOverBlocksLeavesTheTapeARunAtOnceLeaves) {
  SequencerProgram& prog = plugin().sequencerProgram;
  Tape& t = tape();
  constexpr int kSize = 200000;
  struct Result {
    std::vector<Row> rows;  // times from the first row's
    int cursor;
  };
  auto run = [&](const std::vector<SequencerInstruction>& program, bool immediate, const std::string& where) {
    fillPlayedTape(kSize);
    t.resumeSlot = -1;
    t.tidyAfterJob = false;
    for (size_t i = 0; i < program.size(); ++i) prog.instructions[i] = program[i];
    prog.instructionCount = static_cast<int>(program.size());
    prog.stepBudget = 9;
    prog.stepCounter = 0;
    int blocks = 0;
    {
      AudioCallbackScope scope(plugin());
      int steps = 0;
      t.workThisBlock = 0;
      runSequencerProgram(plugin(), immediate, 0, prog.instructionCount, steps);
      // The blocks that follow, as the player makes them: the job goes on,
      // then the run, each within the block's work.
      while (!immediate && (t.job.kind != kTapeJobNone || t.tidyAfterJob || t.resumeSlot >= 0) && blocks < 1000) {
        EXPECT_LE(t.workThisBlock, kTapeWorkPerBlock + kStepOverrun) << where << ", block " << blocks;
        ++blocks;
        t.workThisBlock = 0;
        if (settleTapeJob(plugin()) && t.resumeSlot >= 0) {
          steps = 0;
          resumeSequencerProgram(plugin(), steps);
        }
      }
    }
    Result r{rows(), t.cursor};
    for (Row& row : r.rows) {
      row.on -= t.rows[0].onTime;
      row.off -= t.rows[0].onTime;
    }
    return r;
  };
  for (const auto& [name, program] : wholeTapePrograms()) {
    if (program[1].opcode == kSeqReset) continue;  // RESET puts the rows where the block starts
    const Result atOnce = run(program, true, name + ", at once");
    const Result inBlocks = run(program, false, name + ", in blocks");
    ASSERT_EQ(atOnce.rows.size(), inBlocks.rows.size()) << name;
    EXPECT_EQ(atOnce.cursor, inBlocks.cursor) << name;
    for (size_t i = 0; i < atOnce.rows.size(); ++i) ASSERT_EQ(atOnce.rows[i], inBlocks.rows[i]) << name << " row " << i;
  }
  t.rowCount = 0;
  t.cursor = 0;
  prog.instructionCount = 0;
  prog.stepBudget = kDefaultStepBudget;
}

// A tempo change on a full tape rescales its rows over several blocks; a
// REWIND and a LIVE the host writes meanwhile wait for it and then both take
// effect, in that order, their move of the rows again over several blocks.
// Every block stays within its work, and once the tape plays again no row
// lies in the past.
TEST_F(HostileProgramTest, ATempoChangeAndStatusWritesOnAFullTapeStayWithinEachBlock) {
  Tape& t = tape();
  constexpr int kSize = kTapeFileLimit - 1;
  const int64_t now = plugin().samplepos;
  for (int i = 0; i < kSize; ++i) {
    const int64_t time = now + int64_t{48} * i;
    t.rows[i] = TapeRow{time, time, 1007.0f, i % 16, static_cast<float>(i % 128), 0.0f};
  }
  t.rowCount = kSize;
  t.origin = now;
  t.cursor = 0;
  TapeHandoff& h = t.handoff;
  auto settle = [&](const std::string& where) {
    int blocks = 0;
    do {
      render();
      EXPECT_LE(t.workThisBlock, kTapeWorkPerBlock + kStepOverrun) << where << ", block " << blocks;
    } while ((t.job.kind != kTapeJobNone || h.statusWriteIndex.load() != h.statusReadIndex.load()) &&
             ++blocks < 100);
    EXPECT_EQ(t.job.kind, kTapeJobNone) << where;
    return blocks;
  };
  hostSetsStatus(kSequencerLive);
  EXPECT_GE(settle("start"), 2);
  for (int i = 0; i < 8; ++i) render();
  ASSERT_GT(t.cursor, 0);
  setHostTime(60.0, 4, 4, false, 0.0);  // the bar twice as long
  render();
  ASSERT_NE(t.job.kind, kTapeJobNone) << "the rescale should go on over several blocks";
  hostSetsStatus(kSequencerRewind);
  hostSetsStatus(kSequencerLive);
  settle("rescale, REWIND and LIVE");
  EXPECT_EQ(t.status.load(), kSequencerLive);
  EXPECT_EQ(t.cursor, 0) << "the REWIND was lost";
  ASSERT_EQ(t.rowCount, kSize);
  EXPECT_GT(t.rows[0].onTime, plugin().samplepos) << "the first row would play late";
  for (int i = 1; i < kSize; ++i) ASSERT_EQ(t.rows[i].onTime - t.rows[i - 1].onTime, 96) << i;
  t.rowCount = 0;
  t.cursor = 0;
  hostSetsStatus(kSequencerRewind);
  render();
}

}  // namespace
}  // namespace velostrin::test
