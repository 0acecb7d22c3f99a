// The tape pattern example driven by a host that runs its transport the way
// a looping, exporting DAW does: every cycle's time answer carries the
// transport's flags (playing, changed, cycle active), its musical and loop
// positions; at each loop wrap the transport stops for one cycle and
// locates back; at every stop and locate the host sends all notes off, all
// sound off and reset all controllers on every channel; an export stops,
// locates to the range's start and rolls. The status the musician set, by an
// automation lane, a generic editor or a restored project, plays every pass;
// nothing plays while the transport stands still; two exports of one range
// give the same samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sequencer/sequencer_fixture.h"

namespace velostrin::test {
namespace {

// 120 BPM in 4/4 at 8 kHz: the pattern's notes fall every 4000 frames.
constexpr float kLoopRate = 8000.0f;
constexpr int64_t kLoopBeat = 4000;
constexpr int kLoopBlock = 512;

// How the musician set the tape's status.
enum class StatusSetBy { kAutomationLane, kGenericEditor, kRestoredProject };

class TapeHostLoopTest : public SequencerFixture {
 protected:
  static std::string patternText() {
    return readFile(std::string(VELOSTRIN_SOURCE_DIR) + "/examples/tape_pattern.txt");
  }

  // Loads the example and sets SEQ. ONLY the way `by` says, with the
  // transport stopped. A restored project: the status is set once in a
  // first instance, whose state a fresh instance restores.
  void setUpSession(StatusSetBy by) {
    by_ = by;
    load(patternText(), kLoopBlock, kLoopRate);
    cycle(0, kLoopBlock, false);
    hostSetsStatus(kSequencerSeqOnly);
    cycle(0, kLoopBlock, false);
    ASSERT_EQ(tape().status.load(), kSequencerSeqOnly);
    if (by == StatusSetBy::kRestoredProject) {
      void* data = nullptr;
      const vst::VstIntPtr size = dispatch(vst::effGetChunk, 0, 0, &data);
      ASSERT_GT(size, 0);
      const std::vector<uint8_t> saved(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
      plugin_ = &create();
      dispatch(vst::effSetSampleRate, 0, 0, nullptr, kLoopRate);
      dispatch(vst::effSetBlockSize, 0, kLoopBlock);
      dispatch(vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(saved.size()),
               const_cast<uint8_t*>(saved.data()));
      dispatch(vst::effMainsChanged, 0, 1);
      cycle(0, kLoopBlock, false);
      ASSERT_EQ(tape().status.load(), kSequencerSeqOnly);
    }
    hostRecord().clear();
    frame_ = 0;
    notes_.clear();
    output_.clear();
  }

  // The host's time answer for a cycle at `position`.
  void answerTime(int64_t position, bool playing) {
    vst::VstTimeInfo& t = hostRecord().timeInfo;
    t = vst::VstTimeInfo{};
    t.samplePos = static_cast<double>(position);
    t.sampleRate = kLoopRate;
    t.ppqPos = static_cast<double>(position) / static_cast<double>(kLoopBeat);
    t.cycleStartPos = static_cast<double>(loopStart_) / static_cast<double>(kLoopBeat);
    t.cycleEndPos = static_cast<double>(loopEnd_) / static_cast<double>(kLoopBeat);
    t.timeSigNumerator = 4;
    t.timeSigDenominator = 4;
    t.flags = vst::kVstTimeSigValid | vst::kVstPpqPosValid | vst::kVstCyclePosValid;
    if (tempoValid_) {
      t.tempo = 120.0;
      t.flags |= vst::kVstTempoValid;
    }
    if (loopOn_) t.flags |= vst::kVstTransportCycleActive;
    if (playing) t.flags |= vst::kVstTransportPlaying;
    if (playing != wasPlaying_) t.flags |= vst::kVstTransportChanged;
    wasPlaying_ = playing;
  }

  // All notes off, all sound off and reset all controllers on every channel,
  // as the host sends them at a stop and at a locate.
  void channelResets() {
    std::vector<Event> events;
    for (int ch = 0; ch < 16; ++ch)
      for (const int cc : {123, 120, 121}) events.push_back({0, 0xB0 | ch, cc, 0});
    sendEvents(events);
  }

  // One cycle: the time answer, the channel resets the host sends first
  // (`resets`: 1 at a stop or a locate, 2 at a stop that locates), the
  // automation lane's write while it plays, then the block. Keeps the
  // output and the timeline frames the tape's notes started at.
  void cycle(int64_t position, int frames, bool playing, int resets = 0) {
    answerTime(position, playing);
    for (int i = 0; i < resets; ++i) channelResets();
    if (playing && by_ == StatusSetBy::kAutomationLane) hostSetsStatus(kSequencerSeqOnly);
    for (const int64_t at : renderAndCollectStarts(frames))
      notes_.push_back(frame_ + (at - (plugin().samplepos - frames)));
    const std::vector<float>& left = hostOutputs_[0];
    output_.insert(output_.end(), left.begin(), left.begin() + frames);
    frame_ += frames;
  }

  // Plays from `from` to `to` in cycles of the block size (the last one cut
  // at `to`); the first cycle rolls the transport. Returns the timeline
  // frame it rolled at.
  int64_t roll(int64_t from, int64_t to) {
    const int64_t rolledAt = frame_;
    for (int64_t pos = from; pos < to;) {
      const int n = static_cast<int>(std::min<int64_t>(kLoopBlock, to - pos));
      cycle(pos, n, true);
      pos += n;
    }
    return rolledAt;
  }

  // The transport stands still at `position` for `cycles` cycles; the
  // first one brings the stop's and the locate's channel resets (the
  // cycles after them are the time the host takes before it rolls).
  void standStill(int64_t position, int cycles) {
    for (int i = 0; i < cycles; ++i) cycle(position, kLoopBlock, false, i == 0 ? 2 : 0);
  }

  int cc20Sent() {
    int n = 0;
    for (const std::string& m : hostRecord().sent())
      if (m.rfind("B0 14", 0) == 0) ++n;
    return n;
  }

  StatusSetBy by_ = StatusSetBy::kGenericEditor;
  bool tempoValid_ = true;
  bool loopOn_ = false;
  bool wasPlaying_ = false;
  int64_t loopStart_ = 0;
  int64_t loopEnd_ = 0;
  int64_t frame_ = 0;
  std::vector<int64_t> notes_;
  std::vector<float> output_;
};

// Beats from `from` (included) to `to` (excluded).
std::vector<int64_t> loopBeats(int64_t from, int64_t to) {
  std::vector<int64_t> out;
  for (int64_t f = from; f < to; f += kLoopBeat) out.push_back(f);
  return out;
}

// A loop of one bar (bar 3) played five times, from a count-in or from the
// loop's start, with or without a tempo the host marks valid: each pass
// restarts the tape where the transport rolls and plays its beats; the
// cycle the transport stands still at each wrap plays nothing; the status
// stays SEQ. ONLY and no controller 20 goes out, however it was set.
TEST_F(TapeHostLoopTest, EveryLoopPassPlaysWhateverSetTheStatus) {
  struct Way {
    const char* name;
    StatusSetBy by;
  } const ways[] = {{"automation lane", StatusSetBy::kAutomationLane},
                    {"generic editor, once", StatusSetBy::kGenericEditor},
                    {"restored project", StatusSetBy::kRestoredProject}};
  struct Variant {
    const char* name;
    int64_t countIn;  // frames rolled before the loop's start
    bool tempoValid;
  } const variants[] = {{"from the loop's start", 0, true},
                        {"after a count-in of a bar", 4 * kLoopBeat, true},
                        {"without a valid tempo", 0, false}};
  constexpr int64_t kLoopStart = 8 * kLoopBeat;
  constexpr int64_t kLoopEnd = 12 * kLoopBeat;
  for (const Way& w : ways) {
    for (const Variant& v : variants) {
      SCOPED_TRACE(testing::Message() << w.name << ", " << v.name);
      notes_.clear();
      output_.clear();
      wasPlaying_ = false;
      tempoValid_ = v.tempoValid;
      loopOn_ = true;
      loopStart_ = kLoopStart;
      loopEnd_ = kLoopEnd;
      setUpSession(w.by);
      std::vector<int64_t> expected;
      int64_t rolledAt = roll(kLoopStart - v.countIn, kLoopEnd);
      expected = loopBeats(rolledAt, frame_);
      for (int pass = 1; pass < 5; ++pass) {
        standStill(kLoopStart, 1);
        rolledAt = roll(kLoopStart, kLoopEnd);
        const std::vector<int64_t> more = loopBeats(rolledAt, frame_);
        expected.insert(expected.end(), more.begin(), more.end());
      }
      std::sort(notes_.begin(), notes_.end());
      EXPECT_EQ(notes_, expected);
      EXPECT_EQ(tape().status.load(), kSequencerSeqOnly);
      EXPECT_EQ(cc20Sent(), 0);
    }
  }
}

// The transport stops in the middle of the song and stands still: the tape
// stops with it (its notes released at the stop) and plays again from where
// the transport rolls next; a status set anew while it stands still plays
// at once.
TEST_F(TapeHostLoopTest, AStoppedTransportStopsTheTape) {
  for (const StatusSetBy by : {StatusSetBy::kAutomationLane, StatusSetBy::kGenericEditor}) {
    SCOPED_TRACE(by == StatusSetBy::kAutomationLane ? "automation lane" : "generic editor");
    notes_.clear();
    wasPlaying_ = false;
    setUpSession(by);
    roll(0, 10000);
    const int64_t stoppedAt = frame_;
    standStill(10000, 40);
    EXPECT_EQ(notes_, loopBeats(0, 10000));
    for (int i = 0; i < kVoiceCount; ++i) {
      if (voice(i).frequencyAndState > 0.0f) {
        EXPECT_LE(voice(i).releaseTime, plugin().samplepos.load());
      }
    }
    const int64_t rolledAt = roll(30000, 40000);
    std::vector<int64_t> expected = loopBeats(0, 10000);
    for (const int64_t f : loopBeats(rolledAt, frame_)) expected.push_back(f);
    EXPECT_EQ(notes_, expected);
    EXPECT_GT(rolledAt, stoppedAt);
    EXPECT_EQ(tape().status.load(), kSequencerSeqOnly);
  }
  // Through PAUSE back to SEQ. ONLY with the transport standing still.
  standStill(40000, 1);
  notes_.clear();
  hostSetsStatus(kSequencerPause);
  standStill(40000, 1);
  hostSetsStatus(kSequencerSeqOnly);
  standStill(40000, 20);
  EXPECT_FALSE(notes_.empty());
}

// An export renders one range twice, the transport stopping, locating to
// the range's start and rolling each time, after the transport stood still
// for a while (a different while each time): the two renders are identical
// from their first sample.
TEST_F(TapeHostLoopTest, TwoExportsOfOneRangeAreIdentical) {
  constexpr int64_t kRangeStart = 2 * kLoopBeat;
  constexpr int64_t kRangeEnd = 14 * kLoopBeat + 1234;
  setUpSession(StatusSetBy::kAutomationLane);
  // The musician plays the song a while and stops mid-beat.
  roll(0, 30 * kLoopBeat + 1500);
  standStill(30 * kLoopBeat + 1500, 8 * static_cast<int>(kLoopRate) / kLoopBlock + 3);
  std::vector<std::vector<float>> exports;
  for (int e = 0; e < 2; ++e) {
    output_.clear();
    roll(kRangeStart, kRangeEnd);
    exports.push_back(output_);
    standStill(kRangeStart, 8 * static_cast<int>(kLoopRate) / kLoopBlock);
  }
  ASSERT_EQ(exports[0].size(), static_cast<size_t>(kRangeEnd - kRangeStart));
  const auto heard = std::count_if(exports[0].begin(), exports[0].end(), [](float x) { return x != 0.0f; });
  EXPECT_GT(heard, 1000);
  size_t firstDifference = exports[0].size();
  for (size_t i = 0; i < exports[0].size(); ++i)
    if (exports[0][i] != exports[1][i]) {
      firstDifference = i;
      break;
    }
  EXPECT_EQ(firstDifference, exports[0].size()) << "the exports differ from frame " << firstDifference;
}

}  // namespace
}  // namespace velostrin::test
