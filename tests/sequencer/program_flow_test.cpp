// The program and the tape as the player meets them: the cursor follows the
// edits of a run, immediate lines that empty the program, recorded rows
// among played ones, and the tape's rows kept in the saved state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/lifecycle.h"
#include "sequencer/sequencer_fixture.h"
#include "sequencer/tape_rows.h"

namespace velostrin::test {
namespace {

class ProgramFlowTest : public SequencerFixture {
 protected:
  // 960 BPM in 4/4 at 48 kHz: a bar is 12000 samples.
  static constexpr int64_t kFastBar = 12000;

  int countStartsOver(int64_t samples) {
    int count = 0;
    for (int64_t done = 0; done < samples; done += kBlock) count += static_cast<int>(renderAndCollectStarts().size());
    return count;
  }

  // An instrument with a program, playing LIVE, and a tape of three blocks'
  // work of rows on channel 0, one every 48 samples, all in the past: notes,
  // or controller 7 rows of values 1..100. Returns the row count.
  int playOverBigPastTape(bool notes) {
    loadSequencer("SEQUENCER \"RESET\"\r\n");
    render();
    hostSetsStatus(kSequencerLive);
    render();
    Tape& t = tape();
    const int size = static_cast<int>(3 * kTapeWorkPerBlock);
    const int64_t first = plugin().samplepos - int64_t{48} * size - 4 * kBar;
    for (int i = 0; i < size; ++i) {
      const int64_t time = first + int64_t{48} * i;
      t.rows[i] = notes ? TapeRow{time, time + 24, 60.0f, 0, 100.0f, 0.0f}
                        : TapeRow{time, time, 1007.0f, 0, static_cast<float>(i % 100 + 1), 0.0f};
    }
    t.rowCount = size;
    t.origin = first;
    return size;
  }

  std::vector<char> saveState() {
    void* data = nullptr;
    const vst::VstIntPtr size = effect_->dispatcher(effect_, vst::effGetChunk, 0, 0, &data, 0.0f);
    return std::vector<char>(static_cast<char*>(data), static_cast<char*>(data) + size);
  }
  void restoreState(std::vector<char> bytes) {
    effect_->dispatcher(effect_, vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(bytes.size()), bytes.data(),
                        0.0f);
    effect_->dispatcher(effect_, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
  }
};

// A tape the instrument builds at load (an immediate program), restored by a
// host in its usual order: the rate (48 kHz, after a run at 44.1 kHz), the
// project, then resume. The rows laid at the bar length known at the load
// are rebuilt at the first block with the real one: quarter notes at 120
// BPM lie 24000 samples apart, also when the host gives no tempo until
// after that block (the 120 BPM default holds until then).
TEST_F(ProgramFlowTest, ATapeBuiltAtLoadFollowsTheRateAndTempoOfTheFirstBlock) {
  for (const bool tempoAtFirstBlock : {true, false}) {
    SCOPED_TRACE(tempoAtFirstBlock ? "tempo from the first block" : "no tempo before the first block");
    setHostTime(120.0, 4, 4, false, 0.0);
    loadSequencer("SEQUENCERI \"ADD0 0,60,0.1,100; ADD0 0.25,62,0.1,100; ADD0 0.5,64,0.1,100; "
                  "ADD0 0.75,65,0.1,100\", 0, 0\r\n");
    ASSERT_EQ(tape().rowCount, 4);
    // The record alone (the rows come from the instrument).
    std::vector<char> record = saveState();
    record.resize(21144);

    dispatch(vst::effMainsChanged, 0, 0);
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, 44100.0f);
    dispatch(vst::effMainsChanged, 0, 1);
    render();
    dispatch(vst::effMainsChanged, 0, 0);
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, kRate);
    if (!tempoAtFirstBlock) hostRecord().timeInfo.flags = 0;
    restoreState(record);
    ASSERT_EQ(tape().rowCount, 4);
    hostSetsStatus(kSequencerLive);
    std::vector<int64_t> played;
    for (int b = 0; b < 2000 && played.size() < 4; ++b) {
      if (!tempoAtFirstBlock && b == 2) setHostTime(120.0, 4, 4, false, 0.0);
      for (int64_t t : renderAndCollectStarts()) played.push_back(t);
    }
    ASSERT_EQ(played.size(), 4u);
    for (size_t i = 1; i < played.size(); ++i) EXPECT_EQ(played[i] - played[i - 1], 24000) << i;
    const std::vector<Row> back = rows();
    for (size_t i = 1; i < back.size(); ++i) EXPECT_EQ(back[i].on - back[i - 1].on, 24000) << i;
    hostSetsStatus(kSequencerRewind);
    render();
  }
}

// A run that copies the played bar to the end and deletes it keeps playing:
// the deletion before the cursor moves the cursor with its row.
TEST_F(ProgramFlowTest, DeletingPlayedRowsKeepsTheCursorOnItsRow) {
  setHostTime(960.0, 4, 4, false, 0.0);
  loadSequencer("SEQUENCER \"APPEND0 0,0,1,1; DEL0 0,1\"\r\n");
  render();
  hostSetsStatus(kSequencerLive);
  render();
  const int64_t start = plugin().samplepos;
  std::vector<Row> bar;
  for (int i = 0; i < 4; ++i) bar.push_back({start + i * kFastBar / 4, start + i * kFastBar / 4 + 500, 60.0f, 0, 100.0f});
  setTape(bar, start);
  const int notes = countStartsOver(4 * kFastBar);
  EXPECT_GE(notes, 15);
  EXPECT_LE(notes, 17);
  EXPECT_EQ(tape().rowCount, 4);
}

// ACTIVATE empties the program: the instructions after it on the same
// immediate line run at load and leave nothing behind.
TEST_F(ProgramFlowTest, ActivateOnAnImmediateLineRunsTheRestOfTheLine) {
  setHostTime(120.0, 4, 4, false, 0.0);
  loadSequencer("SEQUENCER \"DEBUG one; DEBUG two\"\r\nSEQUENCERI \"ACTIVATE 0; ADD 0, 60\", 0, 0\r\n");
  EXPECT_EQ(plugin().sequencerProgram.instructionCount, 0);
  ASSERT_EQ(tape().rowCount, 1);
  EXPECT_EQ(tape().rows[0].code, 60.0f);
}

// A controller recorded among rows already played (a voice's controller
// output, stamped earlier in the block) counts as played itself and leaves
// the played rows played.
TEST_F(ProgramFlowTest, ARowRecordedAmongPlayedRowsReplaysNothing) {
  setHostTime(120.0, 4, 4, false, 0.0);
  loadSequencer();
  render();
  const int64_t now = plugin().samplepos;
  setTape({{now - 300, now - 300, 60.0f, 0, 100.0f},
           {now - 200, now - 200, 62.0f, 0, 100.0f},
           {now - 100, now - 100, 64.0f, 0, 100.0f},
           {now + 5000, now + 5000, 65.0f, 0, 100.0f}},
          now - 300);
  tape().cursor = 3;
  tape().status = kSequencerMerge;
  {
    AudioCallbackScope scope(plugin());
    recordMccOnTape(plugin(), 7, 1.0f, 0, now - 250, false, -1);
  }
  finishTapeJob(tape());  // the recorded row goes on before anything reads the tape
  EXPECT_EQ(tape().rowCount, 5);
  EXPECT_EQ(tape().cursor, 4);
  EXPECT_EQ(tape().rows[1].code, 1007.0f);
  tape().status = kSequencerRewind;
}

// A run that ends on a tape too big to shift within one block: the shift
// goes on over the next blocks (the tape plays nothing meanwhile), and the
// tape lands so that its next row plays in the block where the shift ends,
// not before that block's start (late).
TEST_F(ProgramFlowTest, ATapeShiftedOverSeveralBlocksPlaysNoRowLate) {
  const int size = playOverBigPastTape(false);
  Tape& t = tape();
  t.cursor = size;
  int waited = 0;
  for (; waited < 40 && (t.cursor == 0 || t.cursor >= size); ++waited) {
    const int64_t blockStart = plugin().samplepos;
    render();
    if (t.cursor > 0 && t.cursor < size) {
      EXPECT_GE(t.rows[0].onTime, blockStart) << "block " << waited;
    }
  }
  EXPECT_GT(waited, 2);  // the shifts took blocks of their own
  ASSERT_GT(t.cursor, 0);
  ASSERT_LT(t.cursor, size);
  EXPECT_EQ(plugin().mcc.currentValue[0][7], t.rows[t.cursor - 1].value);
  hostSetsStatus(kSequencerRewind);
  render();
}

// A run ended while its job over a big tape went on, so the tape waits for
// the shift that puts its next row on the block start; a save that copies
// the rows over the next blocks meanwhile must not let the rows behind the
// cursor, still at their old times in the past, play all at once.
TEST_F(ProgramFlowTest, ASaveCopyDoesNotPlayRowsWhoseTidyingShiftWaits) {
  const int size = playOverBigPastTape(true);
  Tape& t = tape();
  constexpr int kWaiting = 16;  // rows a run added behind the cursor
  t.cursor = size - kWaiting;
  t.tidyAfterJob = true;
  // The host's save, as its thread asks for the copy.
  makeSequencerBlock(t.saveCopy.rows);
  ASSERT_TRUE(t.saveCopy.rows);
  // The saving thread touches the copy's pages before it asks.
  platform::touchPages(t.saveCopy.rows.get(), sizeof(TapeRow) * kMaxTapeRows);
  t.saveCopy.touchedRows.store(kMaxTapeRows);
  t.saveCopy.request.store(kSaveAsked);
  const int64_t blockStart = plugin().samplepos;
  const std::vector<int64_t> starts = renderAndCollectStarts();
  EXPECT_EQ(t.job.kind, kTapeJobSaveCopy) << "the copy should take more than one block";
  EXPECT_TRUE(starts.empty()) << starts.size() << " notes started at once";
  EXPECT_EQ(t.cursor, size - kWaiting);
  // Once the copy is made and the rows are moved, the next row lies ahead.
  for (int block = 0; block < 40 && (t.job.kind != kTapeJobNone || t.tidyAfterJob); ++block) render();
  EXPECT_EQ(t.saveCopy.request.load(), kSaveCopied);
  ASSERT_LT(t.cursor, t.rowCount);
  EXPECT_GE(t.rows[t.cursor].onTime, blockStart);
  t.saveCopy.request.store(kSaveIdle);
  hostSetsStatus(kSequencerRewind);
  render();
}

// The rows on the tape (a recorded take) are saved with the state and come
// back with it; a state of the fixed size alone restores as before.
TEST_F(ProgramFlowTest, TheTapeComesBackWithTheSavedState) {
  setHostTime(120.0, 4, 4, false, 0.0);
  loadSequencer();
  render();
  const int64_t start = plugin().samplepos;
  std::vector<Row> take;
  for (int i = 0; i < 8; ++i)
    take.push_back({start + i * 6000, start + i * 6000 + 3000, 60.0f + static_cast<float>(i), 0,
                    100.0f - static_cast<float>(i), 64.0f});
  setTape(take, start);
  const std::vector<char> saved = saveState();
  ASSERT_EQ(saved.size(), size_t{21144} + 32 + 8 * 32);
  setTape({}, plugin().samplepos);

  restoreState(saved);
  const std::vector<Row> back = rows();
  ASSERT_EQ(back.size(), take.size());
  for (size_t i = 0; i < take.size(); ++i) {
    EXPECT_EQ(back[i].on - back[0].on, take[i].on - take[0].on) << i;
    EXPECT_EQ(back[i].off - back[i].on, take[i].off - take[i].on) << i;
    EXPECT_EQ(back[i].code, take[i].code) << i;
    EXPECT_EQ(back[i].value, take[i].value) << i;
    EXPECT_EQ(back[i].offVelocity, take[i].offVelocity) << i;
  }

  // The record alone: no rows come back (there is no tape file either).
  restoreState(std::vector<char>(saved.begin(), saved.begin() + 21144));
  EXPECT_EQ(tape().rowCount, 0);
}

}  // namespace
}  // namespace velostrin::test
