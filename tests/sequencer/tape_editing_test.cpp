// Programs that edit the tape, compiled from SEQUENCERI lines and run at
// once: tape before -> tape after, and the run loop's control instructions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/sequencer_directives.h"
#include "language/tokenizer.h"
#include "sequencer/sequencer_fixture.h"
#include "sequencer/tape_rows.h"

namespace velostrin::test {
namespace {

constexpr int64_t B = 96000;  // one bar at 120 BPM in 4/4, 48 kHz

Row note(int64_t on, float key, int64_t length = 1000, int channel = 0, float velocity = 100.0f) {
  return Row{on, on + length, key, channel, velocity, 0.0f};
}

class TapeEditingTest : public SequencerFixture {
 protected:
  void SetUp() override {
    SequencerFixture::SetUp();
    setHostTime(120.0, 4, 4, false, 0.0);
    loadSequencer();
    render();
    ASSERT_EQ(plugin().render.samplesPerBar, static_cast<float>(B));
  }

  // Compiles and runs one directive line as the compile driver would, in
  // COMMON; returns the errors it counted.
  int line(const std::string& raw) {
    std::vector<char> text(8193, '\0');
    std::memcpy(text.data(), raw.data(), std::min<size_t>(raw.size(), 8191));
    DirectiveLine l{};
    tokenizeLine(text.data(), kTokenizeExpression, l.quoteCount, l.separatorCount, l.parenthesisCount,
                 l.tokenCount, kSignJoinPlain);
    l.text = text.data();
    l.rawLine = raw.c_str();
    l.lineNumber = 1;
    l.path = "test.txt";
    const int section = plugin().layers.sectionCounter;
    plugin().layers.sectionCounter = -2;
    const bool immediate = raw.rfind("SEQUENCERI", 0) == 0;
    const int errors = immediate ? sequencerImmediateDirective(plugin(), l) : sequencerDirective(plugin(), l);
    plugin().layers.sectionCounter = section;
    return errors;
  }

  // The tape measured from its first row (the tidying puts the row at the
  // cursor on the block start).
  std::vector<Row> relativeRows() {
    std::vector<Row> out = rows();
    const int64_t base = out.empty() ? 0 : out[0].on;
    for (Row& r : out) {
      r.on -= base;
      r.off -= base;
    }
    return out;
  }
};

const std::vector<Row> kScale = {note(0, 60),         note(B / 4, 62), note(B / 2, 64),
                                 note(3 * B / 4, 65), note(B, 67),     note(2 * B, 69)};

TEST_F(TapeEditingTest, ProgramsEditTheTape) {
  struct Case {
    const char* program;
    std::vector<Row> before;
    std::vector<Row> after;
    const char* channels = "";
  };
  const std::vector<Case> cases = {
      {"DEL 0,1", kScale, {note(0, 67), note(B, 69)}},
      {"DEL 0,1", {note(0, 60), note(0, 61), note(0, 62), note(B, 63)}, {note(0, 63)}},
      {"DELODD 0,3",
       kScale,
       {note(0, 60), note(B / 4, 62), note(B / 2, 64), note(3 * B / 4, 65), note(2 * B, 69)}},
      {"DELEVEN 0,3", kScale, {note(0, 67)}},
      {"DOUBLE 0,1",
       kScale,
       {note(0, 60, 2000), note(B / 2, 62, 2000), note(B, 64, 2000), note(3 * B / 2, 65, 2000),
        note(2 * B, 67), note(3 * B, 69)}},
      {"HALF 0,1",
       kScale,
       {note(0, 60, 500), note(B / 8, 62, 500), note(B / 4, 64, 500), note(3 * B / 8, 65, 500),
        note(B / 2, 67), note(3 * B / 2, 69)}},
      // Only channel 0 doubles: the channel-1 row keeps its place and the
      // tape stays in time order.
      {"DOUBLE 0,1",
       {note(0, 60), note(B / 4, 62), note(B / 3, 70, 1000, 1), note(B / 2, 64)},
       {note(0, 60, 2000), note(B / 3, 70, 1000, 1), note(B / 2, 62, 2000), note(B, 64, 2000)},
       ", 0, 0"},
      {"ADD 0,72,1/4,90", {note(0, 60)}, {Row{0, B / 4, 72.0f, 0, 90.0f, 90.0f}, note(0, 60)}, ", 0, 0"},
      {"ADD 0,72,1,90,10",
       {note(0, 60)},
       {Row{0, B, 72.0f, 0, 90.0f, 10.0f}, Row{0, B, 72.0f, 1, 90.0f, 10.0f}, note(0, 60)},
       ", 0, 1"},
      {"APPEND 0,0,1,1",
       {note(0, 60), note(B / 2, 62), note(B + 10, 64)},
       {note(0, 60), note(B / 2, 62), note(B + 10, 64), note(2 * B, 60), note(2 * B + B / 2, 62)}},
      {"REV 0,1,60",
       kScale,
       {note(0, 60), note(B / 4, 58), note(B / 2, 56), note(3 * B / 4, 55), note(B, 67), note(2 * B, 69)}},
      {"ROLLS 0,1,0",
       {note(0, 60), note(B / 4, 62), note(B / 2, 64)},
       {note(0, 60, 1000, 0, 0.0f), note(B / 4, 62, 1000, 0, 31.75f), note(B / 2, 64, 1000, 0, 63.5f)}},
      {"ROLLS 0,0,0", {note(0, 60), note(B / 4, 62)}, {note(0, 60), note(B / 4, 62)}},
      {"C2A 0,1,2",
       {note(0, 60, 500), note(0, 64, 600), note(0, 67, 700)},
       {note(0, 60, 500), note(B / 4, 64, 600), note(B / 2, 67, 700), note(3 * B / 4, 64, 600)}},
      {"A2C 0,1",
       {note(0, 60, 500), note(B / 4, 64, 600), note(B / 2, 67, 700)},
       {note(0, 67, 700), note(0, 64, 600), note(0, 60, 500)}},
      {"INV 0,1",
       {note(0, 60, 100), note(B / 4, 62, 200), note(B / 2, 64, 300)},
       {note(0, 64, 300), note(B / 4, 62, 200), note(B / 2, 60, 100)}},
      {"ROT 0,1,-1",
       {note(0, 60), note(B / 4, 62), note(B / 2, 64)},
       {note(0, 64), note(B / 4, 60), note(B / 2, 62)}},
      {"SHIFT 0,1,-1",
       {note(0, 60), note(B / 4, 62), note(B / 2, 64)},
       {note(0, 60), note(B / 4, 60), note(B / 2, 62)}},
      {"SHIFT 0,1,1",
       {note(0, 60), note(B / 4, 62), note(B / 2, 64)},
       {note(0, 62), note(B / 4, 64), note(B / 2, 64)}},
      {"FREEZE 0,0,1,1,4,0.5",
       {note(0, 60), note(B / 3, 62), note(B / 2, 64), note(B, 65)},
       {note(0, 60, B / 8), note(B / 4, 60, B / 8), note(B / 2, 60, B / 8), note(3 * B / 4, 60, B / 8),
        note(B, 65)}},
      {"INTERP 0,4,1",
       {note(0, 60), note(B / 2, 66, 1500)},
       {note(0, 60, 16500), note(16500, 62, 16500), note(33000, 64, 16500), note(B / 2, 66, 16500)}},
      {"SET 0,1,-1,-1,30", {note(0, 60), note(B, 62)}, {Row{0, 1000, 60.0f, 0, 30.0f, 30.0f}, note(B, 62)}},
      {"QUANTIZE 0,1,4,0,0,100", {note(0, 60), note(B / 4 + 3000, 62)}, {note(0, 60), note(B / 4, 62, 4000)}},
      {"QUANTIZE 0,1,4,0,0,50",
       {note(0, 60), note(B / 4 + 3000, 62)},
       {note(0, 60), note(B / 4 + 1500, 62, 2500)}},
      {"QUANTIZE 0,1,0,0,0,100",
       {note(0, 60), note(B / 4 + 3000, 62)},
       {note(0, 60), note(B / 4 + 3000, 62)}},
      // A time shift of half a bar on channel 0 only: the tape is re-sorted.
      {"MOD 0,1,1/2,1/2",
       {note(0, 60), note(B / 4, 70, 1000, 1), note(B / 2, 62), note(2 * B, 72, 1000, 1)},
       {note(0, 70, 1000, 1), note(B / 4, 60), note(3 * B / 4, 62), note(7 * B / 4, 72, 1000, 1)},
       ", 0, 0"},
      {"ADDMCC 1,7,64", {note(0, 60)}, {note(0, 60), Row{B, B, 1007.0f, 0, 64.0f, 0.0f}}, ", 0, 0"},
      {"ADDMCC 1,600,2", {note(0, 60)}, {note(0, 60), Row{B, B, 1600.0f, 2, 2.0f, 0.0f}}, ", 2, 5"},
      {"SETMCC 0,2,7,7,5",
       {Row{0, 0, 1007.0f, 0, 1.0f}, Row{B, B, 1008.0f, 0, 1.0f}},
       {Row{0, 0, 1007.0f, 0, 5.0f}, Row{B, B, 1008.0f, 0, 1.0f}}},
      {"INTERPMCC 0,1,3,1,7,0,100",
       {note(2 * B, 60)},
       {Row{0, 0, 1007.0f, 0, 0.0f}, Row{B / 2, B / 2, 1007.0f, 0, 50.0f}, Row{B, B, 1007.0f, 0, 100.0f},
        note(2 * B, 60)}},
  };
  for (const Case& c : cases) {
    setTape(c.before, 0);
    ASSERT_EQ(line(std::string("SEQUENCERI \"") + c.program + "\"" + c.channels), 0) << c.program << log();
    EXPECT_EQ(relativeRows(), c.after) << c.program;
    // The row that plays next starts at the current block start.
    if (tape().cursor < tape().rowCount) {
      EXPECT_EQ(tape().rows[tape().cursor].onTime, plugin().samplepos.load()) << c.program;
    }
  }
}

// The control instructions, seen through what they leave on the tape.
TEST_F(TapeEditingTest, ControlInstructions) {
  struct Case {
    const char* program;
    std::vector<Row> after;
  };
  const std::vector<Row> two = {note(0, 60), note(B, 62)};
  const std::vector<Case> cases = {
      // IF 3 < 5 holds: the next slot runs; IF 3 > 5 skips exactly one slot.
      {"IF 3<5; ADD 0,70; ADD 0,71", {note(0, 71, B), note(0, 70, B), note(0, 60), note(B, 62)}},
      {"IF 3>5; ADD 0,70; ADD 0,71", {note(0, 71, B), note(0, 60), note(B, 62)}},
      {"IF 3!5; ADD 0,70; ADD 0,71", {note(0, 71, B), note(0, 60), note(B, 62)}},
      // GOTO past the end ends the run.
      {"ADD 0,70; GOTO 5,5; ADD 0,71", {note(0, 70, B), note(0, 60), note(B, 62)}},
      // BRANCH 0,0 repeats its own slot until the step budget is spent.
      {"BRANCH 0,0; ADD 0,71", two},
      {"CLEAR; ADD 0,72", {note(0, 72, B)}},
  };
  for (const Case& c : cases) {
    setTape(two, 0);
    ASSERT_EQ(line(std::string("SEQUENCERI \"") + c.program + "\", 0, 0"), 0) << c.program << log();
    std::vector<Row> expected = c.after;
    for (Row& r : expected) r.offVelocity = r.code >= 70.0f ? 100.0f : 0.0f;
    EXPECT_EQ(relativeRows(), expected) << c.program;
  }
}

TEST_F(TapeEditingTest, MovePassesOverOneBar) {
  setTape({note(0, 60), note(B, 62), note(2 * B, 64), note(3 * B, 65)}, 0);
  tape().cursor = 1;  // the first row has played
  ASSERT_EQ(line("SEQUENCERI \"MOVE 1,1\""), 0);
  // The row of the bar passed over is skipped: the next to play is 64, at
  // the block start.
  ASSERT_EQ(tape().cursor, 2);
  EXPECT_EQ(tape().rows[2].code, 64.0f);
  EXPECT_EQ(tape().rows[2].onTime, plugin().samplepos.load());
}

TEST_F(TapeEditingTest, ExitDisablesTheProgramOnceEnoughBarsElapsed) {
  setTape({note(0, 60)}, 0);
  ASSERT_EQ(line("SEQUENCER \"EXIT 4\""), 0);
  tape().elapsedBars = 3.0f;
  int steps = 0;
  runSequencerProgram(plugin(), false, 0, 1, steps);
  EXPECT_EQ(plugin().sequencerProgram.instructionCount, 1);
  tape().elapsedBars = 5.0f;
  steps = 0;
  runSequencerProgram(plugin(), false, 0, 1, steps);
  EXPECT_EQ(plugin().sequencerProgram.instructionCount, -1);
  EXPECT_EQ(tape().cursor, tape().rowCount);
  EXPECT_GT(steps, plugin().sequencerProgram.stepBudget);
  // The pause is written through the VAR; a reset enables the program again.
  render();
  EXPECT_EQ(plugin().vstVars.value[0], 1.0f);
  sequencerReset(plugin());
  EXPECT_EQ(plugin().sequencerProgram.instructionCount, 1);
  EXPECT_EQ(tape().elapsedBars, 0.0f);
}

// RND with a seed: the same seed and resets give the same tape; the notes
// keep their times and exchange what they play.
TEST_F(TapeEditingTest, RandomiseRepeatsWithTheSameSeed) {
  std::vector<Row> before;
  for (int i = 0; i < 8; ++i) before.push_back(note(i * B / 8, 60.0f + static_cast<float>(i), 100 + i));
  std::vector<std::vector<Row>> results;
  for (int pass = 0; pass < 2; ++pass) {
    setTape(before, 0);
    tape().seed = 1234;
    sequencerReset(plugin());
    ASSERT_EQ(line("SEQUENCERI \"RND 0,1\""), 0);
    results.push_back(relativeRows());
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_NE(results[0], before);
  std::vector<float> keys;
  for (size_t i = 0; i < results[0].size(); ++i) {
    EXPECT_EQ(results[0][i].on, before[i].on);
    EXPECT_EQ(results[0][i].off - results[0][i].on, 100 + static_cast<int64_t>(results[0][i].code) - 60);
    keys.push_back(results[0][i].code);
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<float>{60, 61, 62, 63, 64, 65, 66, 67}));
}

// The player runs the program when the tape reaches its end, at most 10 runs
// and one step budget per block.
TEST_F(TapeEditingTest, TheEndOfTheTapeRunsTheProgram) {
  ASSERT_EQ(line("SEQUENCER \"APPEND0 0,0,1,1\""), 0);
  hostSetsStatus(kSequencerLive);
  render();
  const int64_t now = plugin().samplepos;
  setTape({note(now, 60)}, now);
  for (int b = 0; b < 3 * B / kBlock; ++b) render();
  // The bar was appended again and again as its end came.
  EXPECT_GE(tape().rowCount, 3);
  for (int i = 1; i < tape().rowCount; ++i) EXPECT_EQ(tape().rows[i].onTime - tape().rows[i - 1].onTime, B);
}

TEST_F(TapeEditingTest, ABranchLoopEndsAtTheStepBudgetEachBlock) {
  ASSERT_EQ(line("SEQUENCER \"BRANCH 0,0\""), 0);
  hostSetsStatus(kSequencerLive);
  render();
  setTape({}, plugin().samplepos);
  const int before = plugin().sequencerProgram.stepCounter;
  render();
  EXPECT_EQ(plugin().sequencerProgram.stepCounter - before, plugin().sequencerProgram.stepBudget);
}

// New rows put on the tape as a job over blocks (FREEZE, INTERP, C2A ...)
// land where inserting each in turn before the first row at or after its
// time puts them: in time order, a new row before the old ones of its time
// and before the new ones that came earlier with the same time. Lists
// longer than a block's work, with runs of equal times longer than a piece
// of it, in each order.
TEST_F(TapeEditingTest, InsertedListsLandWhereOneInsertionAfterAnotherPutsThem) {
  Tape& t = tape();
  std::vector<Row> tape;
  for (int i = 0; i < 3000; ++i) tape.push_back(Row{(i / 2) * 100, (i / 2) * 100 + 10, 1007.0f, 0, static_cast<float>(i)});
  struct Case {
    std::string name;
    std::vector<int64_t> times;
  };
  std::vector<Case> cases;
  auto add = [&](const std::string& name, int n, auto time) {
    Case c{name, {}};
    for (int k = 0; k < n; ++k) c.times.push_back(time(k));
    cases.push_back(c);
  };
  add("rising, a run of 9000 equal times among them", 160000,
      [](int k) -> int64_t { return k < 50000 ? k : (k < 59000 ? 50000 : k); });
  add("falling", 150000, [](int k) -> int64_t { return 300000 - 2 * k; });
  add("all at one time", 140000, [](int) -> int64_t { return 1000; });
  add("rising, every time twice, on the old rows' times", 8000, [](int k) -> int64_t { return (k / 2) * 50; });
  add("one row", 1, [](int) -> int64_t { return 150; });
  add("in no order", 300, [](int k) -> int64_t { return (k * 7919) % 2000 * 50; });
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.times.size());
    std::vector<Row> list;
    for (int k = 0; k < n; ++k) list.push_back(Row{c.times[k], c.times[k] + 5, 60.0f, 1, static_cast<float>(k)});
    // The expected tape: by time; of equal times the new rows first, the
    // later ones before the earlier ones, then the old rows in their order.
    struct Keyed {
      Row row;
      int rank;
    };
    std::vector<Keyed> keyed;
    for (int k = 0; k < n; ++k) keyed.push_back({list[k], -k});
    for (size_t i = 0; i < tape.size(); ++i) keyed.push_back({tape[i], static_cast<int>(i) + 1});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      return a.row.on != b.row.on ? a.row.on < b.row.on : a.rank < b.rank;
    });
    setTape(tape, 0);
    TapeRow* scratch = t.scratch.get();
    for (int k = 0; k < n; ++k)
      scratch[k] = TapeRow{list[k].on, list[k].off, list[k].code, list[k].channel, list[k].value, 0.0f};
    int blocks = 0;
    {
      AudioCallbackScope scope(plugin());
      t.workThisBlock = 0;
      insertRowsInOrder(t, scratch, n);
      while (t.job.kind != kTapeJobNone && blocks < 100) {
        EXPECT_LE(t.workThisBlock, kTapeWorkPerBlock + 8192) << c.name << ", block " << blocks;
        ++blocks;
        t.workThisBlock = 0;
        continueTapeJob(t);
      }
    }
    const std::vector<Row> got = rows();
    ASSERT_EQ(got.size(), keyed.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], keyed[i].row) << c.name << ", row " << i;
    if (n > 100000) {
      EXPECT_GE(blocks, 2) << c.name << ": the rows should go in over several blocks";
    }
  }
  t.rowCount = 0;
}

}  // namespace
}  // namespace velostrin::test
