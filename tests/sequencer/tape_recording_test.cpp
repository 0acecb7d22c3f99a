// Rows put on the tape from outside: live controller changes, snapshots and
// the capacity and time limits of both.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/lifecycle.h"
#include "core/mcc_set.h"
#include "sequencer/sequencer_fixture.h"
#include "sequencer/tape_rows.h"
#include "support/time_bound.h"

namespace velostrin::test {
namespace {

class TapeRecordingTest : public SequencerFixture {
 protected:
  void SetUp() override {
    SequencerFixture::SetUp();
    loadSequencer();
  }
  // Records on the audio thread; the row goes on the tape before anything
  // reads it.
  // `size` notes on channel 1 from `first` on, `spacing` samples apart and
  // half as long.
  void layNotes(int size, int64_t first, int64_t spacing) {
    Tape& t = tape();
    for (int i = 0; i < size; ++i) {
      const int64_t time = first + spacing * i;
      t.rows[i] = TapeRow{time, time + spacing / 2, 60.0f, 1, 100.0f, 0.0f};
    }
    t.rowCount = size;
    t.recordFrom = kTapeTimeLimit;
  }
  void record(int mcc, float value, int channel, int64_t time) {
    {
      AudioCallbackScope scope(plugin());
      recordMccOnTape(plugin(), mcc, value, channel, time, false, kSequencerMerge);
    }
    finishTapeJob(tape());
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
  layNotes(size, now + kBar, 48);
  t.origin = now;
  t.cursor = 0;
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
  // The waiting row lands before every row and after the tape's start: the
  // rows move along with the start, also within each block's work.
  for (int block = 0; block < 20 && tapeWorkPending(t); ++block) {
    render();
    EXPECT_LE(t.workThisBlock, kTapeWorkPerBlock + 8192) << block;
  }
  ASSERT_EQ(t.rowCount, size + 1);
  EXPECT_EQ(t.rows[0].onTime, at);
  EXPECT_EQ(t.rows[0].code, 1007.0f);
  for (int i = 1; i < t.rowCount; ++i) ASSERT_LE(t.rows[i - 1].onTime, t.rows[i].onTime) << i;
  t.status = kSequencerRewind;
}

// One recording as the audio thread makes it: a note at its end, or a
// controller (code 1000 + MCC).
struct Recording {
  Row row;
  bool note;
};

// The tape as rows recorded one at a time leave it: each row after every row
// that starts at or before it, found from the cursor; the cursor after it
// unless it landed among the played rows; a row landing before every row
// starts the tape (the rows move along when it lies after the start); rows
// before the start refused unless a row held since before the first recorded
// row moved the start; nothing beyond the row limit.
struct RowByRowTape {
  std::vector<Row> rows;
  int64_t origin;
  int64_t recordFrom;
  int cursor;

  void record(const Row& r) {
    if (rows.size() >= static_cast<size_t>(kTapeRowLimit) || !(r.on >= origin || r.on >= recordFrom)) return;
    const int size = static_cast<int>(rows.size());
    int at = cursor < 0 ? 0 : (cursor > size ? size : cursor);
    while (at > 0 && rows[at - 1].on > r.on) --at;
    while (at < size && rows[at].on <= r.on) ++at;
    if ((at == 0 || size == 0) && r.on < origin) {
      origin = r.on;
    } else if ((at == 0 || size == 0) && r.on != origin) {
      if (size == 0 && origin < recordFrom) recordFrom = origin;
      for (Row& old : rows) {
        old.on += r.on - origin;
        old.off += r.on - origin;
      }
      origin = r.on;
    }
    const int before = cursor < 0 ? 0 : cursor;
    rows.insert(rows.begin() + at, r);
    cursor = at < before ? before + 1 : at + 1;
    if (cursor > size + 1) cursor = size + 1;
  }
};

class RecordedBatchTest : public TapeRecordingTest {
 protected:
  // Records every row on the audio thread in turn, as notes end and
  // controllers move in a block.
  void recordOnAudioThread(const std::vector<Recording>& list) {
    AudioCallbackScope scope(plugin());
    tape().status = kSequencerMerge;
    for (const Recording& r : list) {
      if (r.note)
        recordNoteRow(plugin(), r.row.on, r.row.off, r.row.code, r.row.channel, r.row.value, r.row.offVelocity);
      else
        recordMccOnTape(plugin(), static_cast<int>(r.row.code) - 1000, r.row.value, r.row.channel, r.row.on, false,
                        -1);
    }
    tape().status = kSequencerRewind;
  }
};

// The rows recorded in a block go on the tape as one batch, leaving the tape,
// its start and its cursor as recording them one at a time would.
TEST_F(RecordedBatchTest, ABatchLeavesWhatRowByRowRecordingLeaves) {
  auto notes = [](int64_t from, int count, int64_t step) {
    std::vector<Row> out;
    for (int i = 0; i < count; ++i)
      out.push_back(Row{from + step * i, from + step * i + step / 2, 48.0f + static_cast<float>(i % 24), i % 3,
                        100.0f, 20.0f});
    return out;
  };
  auto note = [](int64_t on, int64_t off, float key) { return Recording{Row{on, off, key, 0, 90.0f, 30.0f}, true}; };
  auto cc = [](int64_t at, int mcc, float value) {
    return Recording{Row{at, at, 1000.0f + static_cast<float>(mcc), 0, value, 0.0f}, false};
  };
  // A snapshot's rows: many controllers at the cursor row's time.
  std::vector<Recording> snapshot;
  for (int i = 0; i < 300; ++i) snapshot.push_back(cc(5000, 1 + i % 100, 1.0f + static_cast<float>(i)));
  // Rows recorded in no time order, many of them.
  std::vector<Recording> shuffled;
  uint32_t state = 12345;
  for (int i = 0; i < 3000; ++i) {
    state = state * 1664525u + 1013904223u;
    const int64_t at = 100 + static_cast<int64_t>(state >> 12) % 20000;
    shuffled.push_back(i % 2 ? note(at, at + 300, 60.0f) : cc(at, 7, static_cast<float>(1 + i % 127)));
  }
  struct Case {
    std::string name;
    std::vector<Row> tape;
    int64_t origin;
    int cursor;
    int64_t recordFrom;
    std::vector<Recording> recorded;
  };
  const std::vector<Case> cases = {
      {"a chord released together, controllers between its notes, cursor in the middle",
       notes(0, 10, 1000), 0, 5, kTapeTimeLimit,
       {note(4100, 4900, 60), cc(4500, 7, 10), note(3500, 4900, 64), note(4200, 4900, 67), cc(4500, 10, 20),
        note(3500, 4900, 71)}},
      {"rows at the times of tape rows and of each other", notes(0, 10, 1000), 0, 3, kTapeTimeLimit,
       {cc(2000, 7, 1), note(2000, 2500, 60), cc(2000, 7, 2), cc(3000, 1, 5), note(3000, 3100, 61)}},
      {"a note held across the tape's first row", notes(1000, 5, 1000), 1000, 2, 500,
       {note(700, 2600, 60), cc(800, 7, 3), note(400, 900, 62)}},
      {"a row landing before the first row moves the tape along with the start", notes(3000, 5, 1000), 0, 2,
       kTapeTimeLimit, {note(5000, 5100, 60), cc(1000, 7, 4), note(1500, 1600, 62), cc(500, 7, 5)}},
      {"a snapshot at the cursor's row", notes(0, 10, 1000), 0, 5, kTapeTimeLimit, snapshot},
      {"cursor at the start", notes(0, 10, 1000), 0, 0, kTapeTimeLimit,
       {note(2500, 2600, 60), cc(0, 7, 1), note(9500, 9600, 62)}},
      {"cursor at the end", notes(0, 10, 1000), 0, 10, kTapeTimeLimit,
       {note(2500, 2600, 60), cc(12000, 7, 1), note(9500, 9600, 62)}},
      {"empty tape", {}, 100, 0, kTapeTimeLimit,
       {cc(500, 7, 1), note(300, 900, 60), note(50, 900, 61), cc(600, 7, 2)}},
      {"during a count-in: rows before the start are refused", {}, 96000, 0, kTapeTimeLimit,
       {cc(1000, 7, 1), note(2000, 97000, 60), cc(96000, 7, 2), note(96500, 97000, 62), cc(50000, 7, 3)}},
      {"many rows in no order", notes(0, 40, 500), 0, 17, kTapeTimeLimit, shuffled},
      {"a chord near the start of a tape longer than a piece of a block's work", notes(0, 12000, 100), 0, 3,
       kTapeTimeLimit,
       {note(150, 990, 60), note(250, 990, 64), cc(300, 7, 1), note(300, 990, 67), note(100, 990, 72)}},
  };
  for (const Case& c : cases) {
    RowByRowTape expected{c.tape, c.origin, c.recordFrom, c.cursor};
    for (const Recording& r : c.recorded) expected.record(r.row);
    // At once (a thread that needs the rows), and over blocks as the audio
    // thread puts them on.
    for (const bool inBlocks : {false, true}) {
      setTape(c.tape, c.origin);
      tape().cursor = c.cursor;
      tape().recordFrom = c.recordFrom;
      recordOnAudioThread(c.recorded);
      if (inBlocks) {
        AudioCallbackScope scope(plugin());
        for (int block = 0; block < 1000 && tapeWorkPending(tape()); ++block) {
          tape().workThisBlock = 0;
          continueTapeJob(tape());
        }
      }
      finishTapeJob(tape());
      const std::string name = c.name + (inBlocks ? " (over blocks)" : "");
      EXPECT_EQ(rows(), expected.rows) << name;
      EXPECT_EQ(tape().origin, expected.origin) << name;
      EXPECT_EQ(tape().recordFrom, expected.recordFrom) << name;
      EXPECT_EQ(tape().cursor, expected.cursor) << name;
    }
  }
}

// SNAPSHOT on the audio thread (a player run's step) queues a row of every
// recordable controller that holds a value; they go on as one batch, leaving
// what recording them one at a time leaves, the cursor after them.
TEST_F(RecordedBatchTest, ASnapshotOnTheAudioThreadLeavesWhatRowByRowRecordingLeaves) {
  render();
  for (int mcc = 0; mcc < 120; ++mcc) plugin().mcc.currentValue[3][mcc] = 1.0f + static_cast<float>(mcc);
  plugin().vstVars.value[2] = 0.5f;
  const int64_t now = plugin().samplepos;
  const std::vector<Row> before = {{now - 2000, now - 1900, 60.0f, 1, 90.0f},
                                   {now + 1000, now + 1100, 62.0f, 1, 90.0f},
                                   {now + 1000, now + 1000, 1007.0f, 1, 5.0f},
                                   {now + 3000, now + 3100, 64.0f, 1, 90.0f}};
  setTape(before, now - 2000);
  tape().cursor = 1;
  RowByRowTape expected{before, now - 2000, kTapeTimeLimit, 1};
  {
    AudioCallbackScope scope(plugin());
    takeSnapshot(plugin());
    const Tape& t = tape();
    ASSERT_GT(t.recordWrite - t.recordRead, 100u) << "the snapshot's rows wait for the next block";
    ASSERT_EQ(t.rowCount, 4);
    for (uint32_t q = t.recordRead; q != t.recordWrite; ++q) {
      const TapeRow& r = t.recordQueue[q % kTapeRecordQueueSize].row;
      expected.record(Row{r.onTime, r.offTime, r.code, r.channel, r.value, r.offVelocity});
    }
  }
  finishTapeJob(tape());
  EXPECT_EQ(rows(), expected.rows);
  EXPECT_EQ(tape().cursor, expected.cursor);
  EXPECT_EQ(tape().origin, expected.origin);
  EXPECT_EQ(rows()[1].on, now + 1000);
}

// A chord released into a full tape whose cursor stands near its start goes
// in over several blocks, each within its work, and the tape plays on
// meanwhile: the rows due in those blocks start the same voices at the same
// times as on a small tape, and the cursor ends on the same row.
TEST_F(RecordedBatchTest, AChordIntoAFullTapeKeepsEveryBlockWithinItsWorkAndPlaysOn) {
  setHostTime(120.0, 4, 4, false, 0.0);
  loadSequencer();
  render();
  Tape& t = tape();
  struct Played {
    std::vector<std::vector<int64_t>> starts;  // per block, from the first block's start
    int cursor;
    int rowCount;
  };
  auto play = [&](int size, bool bounded, bool late) {
    // One short note every 48 samples on channels 1..15; ten of them played.
    const int64_t now = plugin().samplepos;
    const int64_t first = now - 480;
    // Released together, pressed among the played rows.
    std::vector<Recording> chord;
    for (int i = 0; i < 10; ++i) {
      const int64_t on = now - 470 + 40 * i;
      chord.push_back(Recording{Row{on, now - 10, 60.0f + static_cast<float>(i), 0, 90.0f, 30.0f}, true});
    }
    // A controller stamped later than the next rows to play: those count as
    // played, and the rows after it play on.
    if (late) chord.push_back(Recording{Row{now + 200, now + 200, 1007.0f, 0, 5.0f, 0.0f}, false});
    for (int i = 0; i < size; ++i) {
      const int64_t on = first + 48 * i;
      t.rows[i] = TapeRow{on, on + 24, 48.0f + static_cast<float>(i % 24), 1 + i % 15, 100.0f, 0.0f};
    }
    t.rowCount = size;
    t.origin = first;
    t.cursor = 10;
    t.recordFrom = kTapeTimeLimit;
    t.workThisBlock = 0;
    recordOnAudioThread(chord);
    if (bounded) {
      EXPECT_LE(t.workThisBlock, kTapeWorkPerBlock) << "the chord moved the tape as it was recorded";
    }
    t.status = kSequencerLive;
    Played out;
    for (int block = 0; block < 8; ++block) {
      std::vector<int64_t> starts = renderAndCollectStarts();
      for (int64_t& start : starts) start -= now;
      out.starts.push_back(starts);
      if (bounded) {
        EXPECT_LE(t.workThisBlock, kTapeWorkPerBlock + 8192) << "block " << block;
        // The rows go in over several blocks, the tape playing meanwhile.
        if (block == 1) {
          EXPECT_TRUE(tapeWorkPending(t));
        }
      }
    }
    finishTapeJob(t);
    for (int i = 1; i < t.rowCount; ++i) EXPECT_LE(t.rows[i - 1].onTime, t.rows[i].onTime) << i;
    out.cursor = t.cursor;
    out.rowCount = t.rowCount;
    t.status = kSequencerRewind;
    render();  // the voices end
    for (int b = 0; b < 20; ++b) render();
    return out;
  };
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "with a controller stamped after the next rows" : "the chord alone");
    const Played small = play(400, false, late);
    const Played full = play(kTapeRowLimit - 11, true, late);
    ASSERT_EQ(small.rowCount, late ? 411 : 410);
    EXPECT_EQ(full.rowCount, late ? kTapeRowLimit : kTapeRowLimit - 1);
    EXPECT_EQ(full.cursor, small.cursor);
    EXPECT_EQ(full.starts, small.starts);
    bool played = false;
    for (const auto& block : small.starts) played |= !block.empty();
    EXPECT_TRUE(played);
  }
}

// A host that saves the project right after a recording finds the recorded
// rows in the saved state.
TEST_F(RecordedBatchTest, TheSavedStateRightAfterARecordingHoldsTheRows) {
  render();
  const int64_t at = plugin().samplepos;
  setTape({}, at - 1000);
  recordOnAudioThread({Recording{Row{at - 100, at - 10, 60.0f, 0, 90.0f, 30.0f}, true},
                       Recording{Row{at - 50, at - 50, 1007.0f, 0, 64.0f, 0.0f}, false}});
  void* data = nullptr;
  const vst::VstIntPtr size = effect_->dispatcher(effect_, vst::effGetChunk, 0, 0, &data, 0.0f);
  constexpr size_t kRecord = 21144;  // the fixed record; the rows follow it
  ASSERT_GT(static_cast<size_t>(size), kRecord);
  const char* block = static_cast<const char*>(data) + kRecord;
  const char* why = nullptr;
  ASSERT_TRUE(checkSavedTapeRows(block, static_cast<size_t>(size) - kRecord, &why)) << why;
  int32_t count = 0;
  std::memcpy(&count, block + 8, sizeof count);
  ASSERT_EQ(count, 2);
  std::vector<Row> saved;
  for (int i = 0; i < count; ++i) {
    TapeRow r;
    std::memcpy(&r, block + 32 + sizeof(TapeRow) * static_cast<size_t>(i), sizeof r);
    saved.push_back(Row{r.onTime, r.offTime, r.code, r.channel, r.value, r.offVelocity});
  }
  EXPECT_EQ(saved, (std::vector<Row>{{at - 100, at - 10, 60.0f, 0, 90.0f, 30.0f}, {at - 50, at - 50, 1007.0f, 0, 64.0f}}));
}

// A note recorded while a player run's job over many rows pends waits for
// the job, and goes in after it, where the moved rows now lie.
TEST_F(RecordedBatchTest, ANoteRecordedDuringAJobGoesInAfterIt) {
  render();
  Tape& t = tape();
  const int size = static_cast<int>(3 * kTapeWorkPerBlock);
  const int64_t now = plugin().samplepos;
  layNotes(size, now - kBar, 2);
  t.origin = now - kBar;
  t.cursor = size;
  const int64_t on = now - kBar + 1001;
  {
    AudioCallbackScope scope(plugin());
    t.workThisBlock = 0;
    shiftTapeRowsInBlocks(t, 1000);
    ASSERT_NE(t.job.kind, kTapeJobNone);
  }
  recordOnAudioThread({Recording{Row{on, on + 5, 72.0f, 0, 90.0f, 30.0f}, true}});
  EXPECT_EQ(t.job.kind, kTapeJobShift) << "the recorded note finished the job at once";
  for (int block = 0; block < 20 && tapeWorkPending(t); ++block) {
    render();
    EXPECT_LE(t.workThisBlock, kTapeWorkPerBlock + 8192) << block;
  }
  ASSERT_FALSE(tapeWorkPending(t));
  ASSERT_EQ(t.rowCount, size + 1);
  // The shifted rows start at now - kBar + 1000, two samples apart: the note
  // at + 1001 goes after the first.
  EXPECT_EQ(t.rows[1].code, 72.0f);
  EXPECT_EQ(t.rows[1].onTime, on);
  EXPECT_EQ(t.rows[0].onTime, now - kBar + 1000);
  EXPECT_EQ(t.cursor, size + 1);
}

// Hostile recordings (times at and past the 64-bit limits, codes and values
// that are not numbers or are huge, channels outside MIDI, MCC numbers at the
// integer limits, none at all, more than the queue holds) on a short tape
// and on one with room for two more rows: each batch ends in bounded time and
// leaves the tape in time order, within its limits, its cursor on it.
TEST_F(RecordedBatchTest, HostileRecordingsLeaveAnOrderedTape) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string name;
    std::vector<Recording> recorded;
    std::vector<int> mccs;  // controllers recorded by number besides the rows
  };
  std::vector<Recording> flood;
  for (int i = 0; i < kTapeRecordQueueSize + 1000; ++i)
    flood.push_back(Recording{Row{5000 - i % 7, 6000, 60.0f, 0, 90.0f, 0.0f}, true});
  const std::vector<Case> cases = {
      {"no rows", {}, {}},
      {"times at the 64-bit limits",
       {{Row{INT64_MAX, INT64_MAX, 60.0f, 0, 90.0f, 0.0f}, true},
        {Row{INT64_MIN, INT64_MAX, 61.0f, 0, 90.0f, 0.0f}, true},
        {Row{INT64_MIN, INT64_MIN, 1007.0f, 0, 1.0f, 0.0f}, false},
        {Row{kTapeTimeLimit, -kTapeTimeLimit, 62.0f, 0, 90.0f, 0.0f}, true},
        {Row{0, -1, 63.0f, 0, 90.0f, 0.0f}, true},
        {Row{-1, -1, 1007.0f, 0, 1.0f, 0.0f}, false}},
       {}},
      {"codes and values not numbers, infinite or huge",
       {{Row{3000, 3100, nan, 0, nan, nan}, true},
        {Row{3000, 3100, inf, 0, -inf, inf}, true},
        {Row{3000, 3100, -1e30f, 0, 1e30f, -1e30f}, true},
        {Row{3000, 3000, 1007.0f, 0, nan, 0.0f}, false},
        {Row{3000, 3000, 1007.0f, 0, -inf, 0.0f}, false}},
       {}},
      {"channels outside MIDI",
       {{Row{3000, 3100, 60.0f, INT_MAX, 90.0f, 0.0f}, true},
        {Row{3000, 3100, 60.0f, -1, 90.0f, 0.0f}, true},
        {Row{3000, 3100, 60.0f, 16, 90.0f, 0.0f}, true}},
       {}},
      {"MCC numbers at the integer limits", {}, {INT_MAX, INT_MIN, -1, 0}},
      {"more rows than the queue holds", flood, {}},
  };
  auto notes = [](int count) {
    std::vector<Row> out;
    for (int i = 0; i < count; ++i) out.push_back(Row{int64_t{1000} * i, int64_t{1000} * i + 500, 60.0f, 1, 90.0f});
    return out;
  };
  for (const Case& c : cases) {
    for (const bool nearlyFull : {false, true}) {
      const std::string where = c.name + (nearlyFull ? ", tape with room for two rows" : ", short tape");
      if (nearlyFull) {
        Tape& t = tape();
        for (int i = 0; i < kTapeRowLimit - 2; ++i) {
          const int64_t time = int64_t{4} * i;
          t.rows[i] = TapeRow{time, time + 1, 60.0f, 1, 90.0f, 0.0f};
        }
        t.rowCount = kTapeRowLimit - 2;
        t.origin = 0;
        t.cursor = 5;
        t.recordFrom = kTapeTimeLimit;
      } else {
        setTape(notes(10), 0);
        tape().cursor = 5;
      }
      finishesWithin(20.0, where, [&] {
        recordOnAudioThread(c.recorded);
        {
          AudioCallbackScope scope(plugin());
          for (int mcc : c.mccs) recordMccOnTape(plugin(), mcc, 1.0f, 0, 2000, false, kSequencerMerge);
          for (int mcc : c.mccs) recordMccOnTape(plugin(), mcc, 1.0f, 0, 2000, true, -1);
        }
        finishTapeJob(tape());
      });
      const Tape& t = tape();
      ASSERT_GE(t.rowCount, 0) << where;
      ASSERT_LE(t.rowCount, kTapeRowLimit) << where;
      ASSERT_GE(t.cursor, 0) << where;
      ASSERT_LE(t.cursor, t.rowCount) << where;
      EXPECT_FALSE(tapeWorkPending(t)) << where;
      for (int i = 0; i < t.rowCount; ++i) {
        ASSERT_GE(t.rows[i].onTime, -kTapeTimeLimit) << where << " row " << i;
        ASSERT_LE(t.rows[i].onTime, kTapeTimeLimit) << where << " row " << i;
        if (i > 0) {
          ASSERT_LE(t.rows[i - 1].onTime, t.rows[i].onTime) << where << " row " << i;
        }
      }
    }
  }
}

// A queue that overflows within one block drops the rows it has no room for
// and says so once; the rows it kept go on the tape.
TEST_F(RecordedBatchTest, AFullQueueDropsRowsAndSaysSoOnce) {
  plugin().log.debugLevel = 1;
  setTape({}, 0);
  std::vector<Recording> flood;
  for (int i = 0; i < kTapeRecordQueueSize + 5; ++i)
    flood.push_back(Recording{Row{100 + i, 100 + i, 1007.0f, 0, 1.0f + static_cast<float>(i % 100), 0.0f}, false});
  recordOnAudioThread(flood);
  recordOnAudioThread(flood);
  finishTapeJob(tape());
  EXPECT_EQ(tape().rowCount, kTapeRecordQueueSize);
  EXPECT_EQ(rows().back().on, 100 + kTapeRecordQueueSize - 1);
  const std::string text = log();
  const std::string line = "WARNING: TAPE recording queue full, recorded rows dropped";
  const size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
}

// The log says where each recorded row landed once its batch is on the
// tape, in the order the rows were recorded.
TEST_F(RecordedBatchTest, TheLogGivesEachRowItsSlotOnTheTape) {
  plugin().log.debugLevel = 3;
  setTape({{0, 100, 60.0f, 1, 90.0f}, {1000, 1100, 62.0f, 1, 90.0f}, {2000, 2100, 64.0f, 1, 90.0f}}, 0);
  tape().cursor = 3;
  recordOnAudioThread({Recording{Row{1500, 1900, 67.0f, 0, 80.0f, 20.0f}, true},
                       Recording{Row{500, 500, 1007.0f, 0, 64.0f, 0.0f}, false}});
  finishTapeJob(tape());
  const std::string text = log();
  const size_t note = text.find("MERGE MODE: NEW NOTE ON TAPE\r\nslot #3, pitch 67 vel 80, ch 0, offvel 20, tri 1500");
  const size_t controller = text.find("ON TAPE: slot #1, MCC #7, ch 0, value: 64.00, tri 500, samplepos0 0");
  ASSERT_NE(note, std::string::npos) << text;
  ASSERT_NE(controller, std::string::npos) << text;
  EXPECT_LT(note, controller);
}

}  // namespace
}  // namespace velostrin::test
