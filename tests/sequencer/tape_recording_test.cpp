// Rows put on the tape from outside: live controller changes, snapshots and
// the capacity and time limits of both.
#include <gtest/gtest.h>

#include <vector>

#include "core/lifecycle.h"
#include "core/mcc_set.h"
#include "sequencer/sequencer_fixture.h"
#include "sequencer/tape_rows.h"

namespace velostrin::test {
namespace {

class TapeRecordingTest : public SequencerFixture {
 protected:
  void SetUp() override {
    SequencerFixture::SetUp();
    loadSequencer();
  }
  void record(int mcc, float value, int channel, int64_t time) {
    AudioCallbackScope scope(plugin());
    recordMccOnTape(plugin(), mcc, value, channel, time, false, kSequencerMerge);
  }
};

TEST_F(TapeRecordingTest, ControllerChangesGoInTimeOrder) {
  struct Case {
    const char* name;
    std::vector<Row> before;
    int64_t origin;
    int64_t time;
    std::vector<Row> after;
    int64_t originAfter;
    int cursorAfter;
  };
  const std::vector<Case> cases = {
      {"empty tape: the change starts it", {}, 100, 500, {{500, 500, 1007.0f, 0, 1.0f}}, 500, 1},
      {"before the first row: older rows move along with the origin",
       {{200, 300, 60.0f, 0, 90.0f}},
       100,
       150,
       {{150, 150, 1007.0f, 0, 1.0f}, {250, 350, 60.0f, 0, 90.0f}},
       150,
       1},
      {"equal times keep their order",
       {{200, 200, 1001.0f, 0, 5.0f}, {300, 300, 1002.0f, 0, 5.0f}},
       200,
       200,
       {{200, 200, 1001.0f, 0, 5.0f}, {200, 200, 1007.0f, 0, 1.0f}, {300, 300, 1002.0f, 0, 5.0f}},
       200,
       2},
      {"before the origin: not recorded",
       {{200, 200, 1001.0f, 0, 5.0f}},
       200,
       199,
       {{200, 200, 1001.0f, 0, 5.0f}},
       200,
       0},
  };
  for (const Case& c : cases) {
    setTape(c.before, c.origin);
    record(7, 1.0f, 0, c.time);
    EXPECT_EQ(rows(), c.after) << c.name;
    EXPECT_EQ(tape().origin, c.originAfter) << c.name;
    EXPECT_EQ(tape().cursor, c.cursorAfter) << c.name;
  }
}

TEST_F(TapeRecordingTest, RefusedRows) {
  setTape({}, 0);
  tape().recordLowChannel = 2;
  tape().recordHighChannel = 3;
  record(7, 1.0f, 1, 10);                             // below the record range
  record(7, 1.0f, 4, 10);                             // above it
  record(plugin().engine.sequencerVar, 2.0f, 2, 10);  // the status itself
  {
    AudioCallbackScope scope(plugin());
    recordMccOnTape(plugin(), 7, 1.0f, 2, 10, false, kSequencerLive);  // not merging
    recordMccOnTape(plugin(), 7, 0.0f, 2, 10, true, -1);               // a forced zero
  }
  EXPECT_TRUE(rows().empty());
  tape().rowCount = kTapeRowLimit;
  record(7, 1.0f, 2, 10);
  EXPECT_EQ(tape().rowCount, kTapeRowLimit);
}

TEST_F(TapeRecordingTest, SnapshotStampsNonZeroValuesAtThePresent) {
  render();
  setTape({}, 0);
  const int64_t now = plugin().samplepos;
  plugin().mcc.currentValue[0][7] = 100.0f;
  plugin().mcc.currentValue[1][10] = 0.0f;
  plugin().mcc.currentValue[2][1] = 3.0f;  // channel 2: outside the range below
  tape().recordHighChannel = 1;
  plugin().vstVars.value[2] = 0.5f;
  takeSnapshot(plugin());
  EXPECT_EQ(tape().origin, now);
  bool sawVolume = false, sawVar = false;
  for (const Row& r : rows()) {
    EXPECT_EQ(r.on, now);
    EXPECT_NE(r.value, 0.0f) << r;
    EXPECT_LE(r.channel, 1) << r;
    EXPECT_NE(r.code, 1000.0f + plugin().engine.sequencerVar) << r;
    sawVolume |= r.code == 1007.0f && r.channel == 0 && r.value == 100.0f;
    sawVar |= r.code == 1602.0f && r.value == 0.5f;
  }
  EXPECT_TRUE(sawVolume);
  EXPECT_TRUE(sawVar);
}

// A host parameter write while the audio thread plays waits for its next
// block, so that only the audio thread moves the tape.
TEST_F(TapeRecordingTest, ChangesFromAnotherThreadAreRecordedByTheAudioThread) {
  render();
  setTape({}, plugin().samplepos);
  tape().status = kSequencerMerge;
  const int64_t at = plugin().samplepos;
  recordMccOnTape(plugin(), 7, 1.0f, 0, at, false, -1);
  EXPECT_TRUE(rows().empty());
  render();
  EXPECT_EQ(rows(), (std::vector<Row>{{at, at, 1007.0f, 0, 1.0f}}));
}

// A controller the audio thread records while a job over many rows goes on
// (the tape half moved) waits for the job, as another thread's does: the
// block keeps to its work, and the row goes in once the rows are in place.
TEST_F(TapeRecordingTest, ARowTheAudioThreadRecordsDuringAJobWaitsForIt) {
  render();
  Tape& t = tape();
  const int size = static_cast<int>(3 * kTapeWorkPerBlock);
  const int64_t now = plugin().samplepos;
  for (int i = 0; i < size; ++i) {
    const int64_t time = now + kBar + int64_t{48} * i;
    t.rows[i] = TapeRow{time, time + 24, 60.0f, 1, 100.0f, 0.0f};
  }
  t.rowCount = size;
  t.origin = now;
  t.cursor = 0;
  t.recordFrom = kTapeTimeLimit;
  t.status = kSequencerMerge;
  const int64_t at = now + 100;
  {
    AudioCallbackScope scope(plugin());
    t.workThisBlock = 0;
    shiftTapeRowsInBlocks(t, 1000);
    ASSERT_NE(t.job.kind, kTapeJobNone);
    recordMccOnTape(plugin(), 7, 1.0f, 0, at, false, kSequencerMerge);
    EXPECT_NE(t.job.kind, kTapeJobNone) << "the recorded row finished the whole job at once";
    EXPECT_LE(t.workThisBlock, kTapeWorkPerBlock + 8192);
  }
  for (int block = 0; block < 20 && t.job.kind != kTapeJobNone; ++block) render();
  render();  // the waiting row
  ASSERT_EQ(t.rowCount, size + 1);
  EXPECT_EQ(t.rows[0].onTime, at);
  EXPECT_EQ(t.rows[0].code, 1007.0f);
  for (int i = 1; i < t.rowCount; ++i) ASSERT_LE(t.rows[i - 1].onTime, t.rows[i].onTime) << i;
  t.status = kSequencerRewind;
}

}  // namespace
}  // namespace velostrin::test
