// Tape playback through the host entries: recording in MERGE and playing
// back to the sample, the status transitions the sequencer VAR drives, the
// count-in clicks, tempo changes and host transport jumps.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/lifecycle.h"
#include "core/mcc_set.h"
#include "sequencer/sequencer_fixture.h"

namespace velostrin::test {
namespace {

class PlaybackTest : public SequencerFixture {
 protected:
  void SetUp() override {
    SequencerFixture::SetUp();
    setHostTime(120.0, 4, 4, false, 0.0);
  }

  // The host writes the status; the audio thread applies it at its next block.
  void status(int s) {
    hostSetsStatus(s);
    render();
    ASSERT_EQ(tape().status.load(), s);
  }

  // LIVE, with the first two of three controller rows played.
  void playTwoOfThreeRows() {
    loadSequencer();
    render();
    status(kSequencerLive);
    const int64_t start = plugin().samplepos;
    setTape({{start, start, 1007.0f, 0, 1.0f},
             {start + 10, start + 10, 1007.0f, 0, 2.0f},
             {start + 100000, start + 100000, 1007.0f, 0, 3.0f}},
            start);
    render();
    ASSERT_EQ(tape().cursor, 2);
  }

  std::vector<Row> noteRows() {
    std::vector<Row> out;
    for (const Row& r : rows())
      if (r.code < 128.0f) out.push_back(r);
    return out;
  }
};

// With the host's transport stopped, and playing on block after block.
TEST_F(PlaybackTest, NotesRecordedInMergePlayBackAtTheirTimes) {
  for (const bool playing : {false, true}) {
    SCOPED_TRACE(playing ? "transport playing" : "transport stopped");
    loadSequencer();
    // Each block, a playing host tells the position the plug-in has reached.
    auto block = [&]() {
      setHostTime(120.0, 4, 4, playing, static_cast<double>(plugin().samplepos));
      return renderAndCollectStarts();
    };
    block();
    block();
    hostSetsStatus(kSequencerMerge);
    block();
    ASSERT_EQ(tape().status.load(), kSequencerMerge);
    // Three notes from the host, at chosen offsets of chosen blocks.
    struct Sent {
      int block, delta, key;
    };
    const std::vector<Sent> sent = {{2, 5, 60}, {4, 63, 62}, {9, 0, 64}};
    std::vector<int64_t> sentTimes;
    for (int b = 0; b < 14; ++b) {
      setHostTime(120.0, 4, 4, playing, static_cast<double>(plugin().samplepos));
      for (const Sent& s : sent) {
        if (s.block == b) {
          sendEvents({{s.delta, 0x90, s.key, 100}});
          sentTimes.push_back(plugin().samplepos + s.delta);
        }
        if (s.block + 2 == b) sendEvents({{1, 0x80, s.key, 0}});
      }
      block();
    }
    std::vector<Row> recorded = noteRows();
    ASSERT_EQ(recorded.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(recorded[i].on, sentTimes[i]) << i;
      EXPECT_EQ(recorded[i].code, static_cast<float>(sent[i].key));
      EXPECT_EQ(recorded[i].value, 100.0f);
    }

    // Rewind and play back in LIVE: each note starts exactly where its row
    // now stands, and the rows keep their distances.
    hostSetsStatus(kSequencerRewind);
    block();
    hostSetsStatus(kSequencerLive);
    block();
    ASSERT_EQ(tape().status.load(), kSequencerLive);
    recorded = noteRows();
    ASSERT_EQ(recorded.size(), 3u);
    std::vector<int64_t> played;
    for (int b = 0; b < 40 && played.size() < 3; ++b)
      for (int64_t t : block()) played.push_back(t);
    ASSERT_EQ(played.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(played[i], recorded[i].on) << i;
      EXPECT_EQ(played[i] - played[0], sentTimes[i] - sentTimes[0]) << i;
    }
  }
}

TEST_F(PlaybackTest, StatusTransitions) {
  loadSequencer("SEQUENCERI \"COUNTDOWN 3\"\r\n");
  render();
  const int64_t second = 48000;
  setTape({{0, 1000, 40.0f, 0, 100.0f}, {kBar, kBar + 1000, 41.0f, 0, 100.0f}}, 0);

  // REWIND with a count-in: the first row lands three seconds ahead.
  status(kSequencerPause);
  status(kSequencerRewind);
  int64_t now = plugin().samplepos - kBlock;  // the block that applied the change
  EXPECT_EQ(tape().origin, now + 3 * second);
  EXPECT_EQ(rows()[0].on, now + 3 * second);

  // Starting from the beginning: clicks at +1 s (key 60) and +2 s (key 69),
  // and the first row 100 samples after the count-in.
  hostSetsStatus(kSequencerLive);
  uint32_t before[kVoiceCount];
  for (int i = 0; i < kVoiceCount; ++i) before[i] = voice(i).startCount;
  render();
  now = plugin().samplepos - kBlock;
  std::vector<std::pair<int64_t, int>> clicks;
  for (int i = 0; i < kVoiceCount; ++i)
    if (voice(i).startCount != before[i]) clicks.push_back({voice(i).triggerTime, voice(i).key});
  std::sort(clicks.begin(), clicks.end());
  EXPECT_EQ(clicks, (std::vector<std::pair<int64_t, int>>{{now + second, 60}, {now + 2 * second, 69}}));
  EXPECT_EQ(rows()[0].on, now + 3 * second + 100);

  // PAUSE, then LIVE again: the next row plays 100 samples after the block
  // that restarted, nothing is played late.
  for (int b = 0; b < 3 * second / kBlock + 10; ++b) render();
  ASSERT_EQ(tape().cursor, 1);
  status(kSequencerPause);
  for (int b = 0; b < 50; ++b) render();
  hostSetsStatus(kSequencerLive);
  render();
  now = plugin().samplepos - kBlock;
  EXPECT_EQ(rows()[1].on, now + 100);

  // SEQ. ONLY releases what sounds.
  const std::vector<int> held = on(50);
  ASSERT_FALSE(held.empty());
  status(kSequencerSeqOnly);
  EXPECT_GE(voice(held[0]).releaseTime, 0);

  // MERGE on an empty tape starts it with a snapshot.
  status(kSequencerRewind);
  setTape({}, plugin().samplepos);
  plugin().mcc.currentValue[0][7] = 90.0f;
  status(kSequencerMerge);
  bool snapshot = false;
  for (const Row& r : rows()) snapshot |= r.code == 1007.0f && r.value == 90.0f;
  EXPECT_TRUE(snapshot);
}

// A loop's wrap or a locate restarts the tape at the new position and keeps
// the status (the VAR is not written).
TEST_F(PlaybackTest, HostTransportJumpRestartsTheTape) {
  loadSequencer();
  // A playing host whose position runs on with the blocks.
  auto playOn = [&](double jump) {
    setHostTime(120.0, 4, 4, true, static_cast<double>(plugin().samplepos) + jump);
    render();
  };
  playOn(0.0);
  playOn(0.0);
  hostSetsStatus(kSequencerLive);
  playOn(0.0);
  ASSERT_EQ(tape().status.load(), kSequencerLive);
  playOn(0.0);
  EXPECT_EQ(tape().status.load(), kSequencerLive);
  const int64_t at = plugin().samplepos + 480000;
  playOn(480000.0);  // the host jumps ahead
  EXPECT_EQ(tape().status.load(), kSequencerLive);
  EXPECT_EQ(plugin().vstVars.value[0], 3.0f);
  EXPECT_EQ(tape().origin, at);
  EXPECT_EQ(tape().cursor, 0);
}

TEST_F(PlaybackTest, TempoChangeRescalesAroundTheBlockStart) {
  loadSequencer();
  render();
  status(kSequencerLive);
  const int64_t start = plugin().samplepos;
  setTape({{start + kBar, start + kBar, 1007.0f, 0, 1.0f},
           {start + 2 * kBar, start + 2 * kBar, 1007.0f, 0, 2.0f}},
          start);
  const int64_t origin = tape().origin;
  setHostTime(240.0, 4, 4, false, 0.0);  // bars half as long
  render();
  EXPECT_EQ(rows()[0].on, start + kBar / 2);
  EXPECT_EQ(rows()[1].on, start + kBar);
  EXPECT_EQ(tape().origin, origin);
}

// Tempos no music has (not finite, 0, negative, 2e-37 BPM, 1e30 BPM) count as
// not given for the tape: one such block neither throws the rows away nor
// collapses them when the tempo comes back.
TEST_F(PlaybackTest, AbsurdTemposLeaveTheRowsWhereTheyAre) {
  loadSequencer();
  render();
  status(kSequencerLive);
  for (const double tempo : {2e-37, 1e30, -120.0, 0.0, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()}) {
    const int64_t start = plugin().samplepos;
    setTape({{start + 10 * kBar, start + 10 * kBar, 1007.0f, 0, 1.0f},
             {start + 20 * kBar, start + 20 * kBar, 1007.0f, 0, 2.0f}},
            start);
    setHostTime(tempo, 4, 4, false, 0.0);
    render();
    setHostTime(120.0, 4, 4, false, 0.0);
    render();
    ASSERT_EQ(rows().size(), 2u) << tempo;
    EXPECT_EQ(rows()[0].on, start + 10 * kBar) << tempo;
    EXPECT_EQ(rows()[1].on, start + 20 * kBar) << tempo;
  }
}

// Status writes of the host between two blocks take effect in their order:
// REWIND then LIVE rewinds the tape and plays it from its start.
TEST_F(PlaybackTest, HostStatusWritesBetweenBlocksApplyInOrder) {
  playTwoOfThreeRows();
  if (HasFatalFailure()) return;
  hostSetsStatus(kSequencerRewind);
  hostSetsStatus(kSequencerLive);
  const int64_t blockStart = plugin().samplepos;
  render();
  EXPECT_EQ(tape().status.load(), kSequencerLive);
  // Rewound, then started: the first row plays again, 100 samples on.
  EXPECT_EQ(tape().cursor, 0);
  EXPECT_EQ(rows()[0].on, blockStart + 100);
}

// A status the audio thread writes (a host's parameter write inside its
// block) while another thread is writing to the status queue waits its turn
// too: after the REWIND written before it, not ahead of it.
TEST_F(PlaybackTest, AStatusWrittenOnTheAudioThreadWhileAnotherThreadWritesComesInOrder) {
  playTwoOfThreeRows();
  if (HasFatalFailure()) return;
  // Another thread's REWIND (an editor's write) waits in the queue.
  mccSet(plugin(), plugin().engine.sequencerVar, 0, static_cast<float>(kSequencerRewind), plugin().samplepos,
         kReasonKeyswitchOrEditor);
  TapeHandoff& h = tape().handoff;
  ASSERT_NE(h.statusWriteIndex.load(), h.statusReadIndex.load()) << "the REWIND should wait in the queue";
  ASSERT_FALSE(h.producerBusy.test_and_set());  // as another thread in the middle of its write
  {
    AudioCallbackScope scope(plugin());
    mccSet(plugin(), plugin().engine.sequencerVar, 0, static_cast<float>(kSequencerLive), plugin().samplepos,
           kReasonHostParameter);
  }
  h.producerBusy.clear();
  EXPECT_EQ(tape().cursor, 2) << "the LIVE should wait for the REWIND";
  const int64_t blockStart = plugin().samplepos;
  render();
  EXPECT_EQ(tape().status.load(), kSequencerLive);
  EXPECT_EQ(tape().cursor, 0);
  EXPECT_EQ(rows()[0].on, blockStart + 100);
}

// A row on the block's end is the next block's first sample: it plays there,
// never with an offset equal to the block's length.
TEST_F(PlaybackTest, RowAtTheBlockEndPlaysInTheNextBlock) {
  loadSequencer();
  render();
  status(kSequencerLive);
  const int64_t start = plugin().samplepos;
  setTape({{start + kBlock - 1, start + kBlock - 1, 1007.0f, 0, 66.0f},
           {start + kBlock, start + kBlock, 1007.0f, 0, 77.0f},
           {start + kBlock + 1, start + kBlock + 1, 1007.0f, 0, 1.0f}},
          start);
  render();
  EXPECT_EQ(tape().cursor, 1);
  EXPECT_EQ(plugin().mcc.currentValue[0][7], 66.0f);
  render();
  EXPECT_EQ(tape().cursor, 3);
}

// MERGE on an empty tape: a controller moved while a note is held makes the
// tape start, and the note, recorded at its note off, still goes on the tape
// (the tape then starts with it); both keep the times they were played at,
// and play back so after a rewind.
TEST_F(PlaybackTest, AControllerMovedWhileANoteIsHeldKeepsTheNote) {
  loadSequencer();
  render();
  status(kSequencerMerge);
  ASSERT_EQ(tape().rowCount, 0);  // no controller held a value for the snapshot
  const int64_t noteTime = plugin().samplepos + 5;
  sendEvents({{5, 0x90, 60, 100}});
  render();
  render();
  const int64_t controllerTime = plugin().samplepos + 20;
  sendEvents({{20, 0xB0, 1, 64}});
  render();
  ASSERT_EQ(tape().rowCount, 1);
  EXPECT_EQ(tape().origin, controllerTime);
  render();
  const int64_t offTime = plugin().samplepos + 3;
  sendEvents({{3, 0x80, 60, 0}});
  render();
  render();
  EXPECT_EQ(rows(), (std::vector<Row>{{noteTime, offTime, 60.0f, 0, 100.0f},
                                      {controllerTime, controllerTime, 1001.0f, 0, 64.0f}}));
  EXPECT_EQ(tape().origin, noteTime);
  EXPECT_EQ(tape().cursor, 2);

  status(kSequencerRewind);
  status(kSequencerLive);
  const std::vector<Row> back = rows();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].on - back[0].on, controllerTime - noteTime);
  std::vector<int64_t> played;
  for (int b = 0; b < 20 && played.empty(); ++b) played = renderAndCollectStarts();
  EXPECT_EQ(played, std::vector<int64_t>{back[0].on});
}

// Bad rows are passed over: a key or channel outside MIDI starts nothing.
TEST_F(PlaybackTest, RowsOutsideMidiArePassedOver) {
  loadSequencer();
  render();
  status(kSequencerLive);
  const int64_t t = plugin().samplepos + 10;
  setTape({{t, t + 100, 128.0f, 0, 100.0f},
           {t, t + 100, 500.0f, 0, 100.0f},
           {t, t + 100, -1.0f, 0, 100.0f},
           {t, t + 100, 60.0f, 16, 100.0f},
           {t, t, 2600.0f, 0, 1.0f},
           {t, t, 1007.0f, 16, 1.0f}},
          t);
  EXPECT_TRUE(renderAndCollectStarts().empty());
  EXPECT_EQ(tape().cursor, 6);
}

// A host without tempo or time signature at every step: no bar arithmetic
// divides by zero and every block ends.
TEST_F(PlaybackTest, TempoZeroAndNumeratorZeroFromTheHost) {
  setHostTime(0.0, 0, 4, false, 0.0);
  loadSequencer(
      "SEQUENCERI \"COUNTDOWN 2\"\r\n"
      "SEQUENCER \"APPEND 0,1,1,2; DEL 0,1; DELODD 0,4; DOUBLE 0,1; HALF 0,1; ADD 0,60; ADDMCC 1,7,5; MOVE "
      "1,2; "
      "QUANTIZE 0,2,16,16,1,100; INTERPMCC 0,1,4,1,7,0,127; INTERP 0,4,1; ROLLS 0,1,0; C2A 0,1,2; FREEZE "
      "0,1,0,1,2,1; "
      "EXIT 0\"\r\n");
  ASSERT_GT(plugin().sequencerProgram.instructionCount, 0);
  EXPECT_GE(plugin().render.samplesPerBar, 1.0f);  // 120 BPM in 4/4 until the host tells
  render();
  setTape({{plugin().samplepos, plugin().samplepos + 10, 60.0f, 0, 100.0f}}, plugin().samplepos);
  status(kSequencerPause);
  status(kSequencerLive);
  for (int b = 0; b < 60; ++b) render();
  status(kSequencerMerge);
  for (int b = 0; b < 20; ++b) render();
  status(kSequencerRewind);
  EXPECT_EQ(tape().status.load(), kSequencerRewind);
}

}  // namespace
}  // namespace velostrin::test
