// The tape pattern example played through the host entries the way hosts
// drive a project: the transport counts in, starts, stops, loops (wrapping in
// the middle of a cycle the host splits, or on a cycle's edge) and locates,
// at block sizes from 1 to 1024; the host automates the sequencer VAR and
// saves and restores the state while it loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "sequencer/sequencer_fixture.h"
#include "sequencer/tape_rows.h"

namespace velostrin::test {
namespace {

// One stretch of the host's timeline: where its position stands at the
// stretch's first frame, how many frames it lasts, and whether it plays.
struct Stretch {
  int64_t position;
  int frames;
  bool playing;
};

class TapeTransportTest : public SequencerFixture {
 protected:
  // The example, with `common` added before its LAYER.
  static std::string patternText(const std::string& common = "") {
    std::string text = readFile(std::string(VELOSTRIN_SOURCE_DIR) + "/examples/tape_pattern.txt");
    const size_t layer = text.find("\nLAYER");
    if (layer != std::string::npos) text.insert(layer + 1, common);
    return text;
  }

  // Loads the example; the host sets the tape to SEQ. ONLY while stopped
  // (one block applies it), as a user or an automation lane does before
  // pressing play.
  void loadPattern(int block, float rate, double tempo, const std::string& common = "") {
    tempo_ = tempo;
    load(patternText(common), block, rate);
    setHostTime(tempo_, 4, 4, false, 0.0);
    render(block);
    hostSetsStatus(kSequencerSeqOnly);
    render(block);
    ASSERT_EQ(tape().status.load(), kSequencerSeqOnly);
  }

  // Plays the stretches in host cycles of `block` frames (a cycle is split
  // where a stretch ends, as hosts split it at a loop's wrap), calling
  // `beforeCycle` with each cycle's first frame. Returns the frames of the
  // timeline at which notes started.
  std::vector<int64_t> play(const std::vector<Stretch>& stretches, int block,
                            const std::function<void(int64_t)>& beforeCycle = nullptr) {
    std::vector<int64_t> frames;
    int64_t frame = 0;
    for (const Stretch& s : stretches) {
      int done = 0;
      while (done < s.frames) {
        const int64_t toGridEdge = block - frame % block;
        const int n = static_cast<int>(std::min<int64_t>(toGridEdge, s.frames - done));
        setHostTime(tempo_, 4, 4, s.playing, static_cast<double>(s.position + (s.playing ? done : 0)));
        if (beforeCycle) beforeCycle(frame);
        for (const int64_t at : renderAndCollectStarts(n))
          frames.push_back(frame + (at - (plugin().samplepos - n)));
        done += n;
        frame += n;
      }
    }
    std::sort(frames.begin(), frames.end());
    return frames;
  }

  double tempo_ = 120.0;
};

// Notes every `beat` frames from `from` (included) to `to` (excluded).
std::vector<int64_t> beats(int64_t from, int64_t to, int64_t beat) {
  std::vector<int64_t> out;
  for (int64_t f = from; f < to; f += beat) out.push_back(f);
  return out;
}

std::vector<int64_t> joined(std::initializer_list<std::vector<int64_t>> parts) {
  std::vector<int64_t> out;
  for (const std::vector<int64_t>& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 480 BPM at 8 kHz: a beat is 1000 frames, a bar 4000; the pattern plays
// one note per beat. A jump restarts the tape at the host's new position
// with its status kept; a start of the transport restarts it too, and a stop
// rests it until the transport rolls again; a count-in delays every restart.
TEST_F(TapeTransportTest, RowsLandOnTheSameFramesAtEveryBlockSize) {
  struct Scenario {
    const char* name;
    std::string common;
    std::vector<Stretch> stretches;
    std::vector<int64_t> notes;
  };
  const Scenario scenarios[] = {
      {"start", "", {{0, 9000, true}}, beats(0, 9000, 1000)},
      {"count-in of a second", "SEQUENCERI \"COUNTDOWN 1\"\r\n", {{0, 11000, true}}, beats(8000, 11000, 1000)},
      {"stop: the tape rests while the transport stands still",
       "",
       {{0, 6500, true}, {6500, 4000, false}},
       beats(0, 6500, 1000)},
      {"stop and start: the tape restarts where the transport rolls",
       "",
       {{0, 6500, true}, {6500, 4000, false}, {20000, 3500, true}},
       joined({beats(0, 6500, 1000), beats(10500, 14000, 1000)})},
      {"loop wrapping inside cycles",
       "",
       {{0, 6500, true}, {1000, 5500, true}, {1000, 5500, true}},
       joined({beats(0, 6500, 1000), beats(6500, 12000, 1000), beats(12000, 17500, 1000)})},
      {"loop wrapping on cycle edges",
       "",
       {{0, 8192, true}, {2048, 6144, true}, {2048, 6144, true}},
       joined({beats(0, 8192, 1000), beats(8192, 14336, 1000), beats(14336, 20480, 1000)})},
      {"locate forward and back",
       "",
       {{0, 3500, true}, {40000, 5250, true}, {300, 2000, true}},
       joined({beats(0, 3500, 1000), beats(3500, 8750, 1000), beats(8750, 10750, 1000)})},
  };
  for (const Scenario& s : scenarios) {
    for (const int block : {1, 7, 512, 1000, 1024}) {
      SCOPED_TRACE(testing::Message() << s.name << ", blocks of " << block);
      loadPattern(block, 8000.0f, 480.0, s.common);
      EXPECT_EQ(play(s.stretches, block), s.notes);
      EXPECT_EQ(tape().status.load(), kSequencerSeqOnly);
    }
  }
}

// The program appends one bar each time the tape reaches its end: every bar
// starts on the host's bar line (at 120 BPM and 44.1 kHz, 88200 frames),
// whatever the block size.
TEST_F(TapeTransportTest, AppendedBarsKeepTheirLength) {
  for (const int block : {512, 1000, 1024}) {
    SCOPED_TRACE(block);
    loadPattern(block, 44100.0f, 120.0);
    const std::vector<int64_t> notes = play({{0, 3 * 88200 + 100, true}}, block);
    EXPECT_EQ(notes, beats(0, 3 * 88200 + 100, 22050));
  }
}

// The sequencer VAR on an automation lane: the host writes SEQ. ONLY every
// cycle or every few cycles while it loops, saves and restores the state
// (with the suspend and resume around it) in the middle of the loop and
// loops on. The tape plays every pass; the plug-in sends no controller 20
// and no automation back after the restore, and never rewinds the status.
TEST_F(TapeTransportTest, AnAutomatedStatusIsNotFoughtOrEchoed) {
  constexpr int kBlockSize = 256;
  for (const int every : {1, 3}) {
    SCOPED_TRACE(testing::Message() << "the lane writes every " << every << " cycles");
    loadPattern(kBlockSize, 8000.0f, 480.0);
    int cycle = 0;
    const auto lane = [&](int64_t) {
      if (cycle++ % every == 0) hostSetsStatus(kSequencerSeqOnly);
    };
    // A loop of 5000 frames from position 1000.
    std::vector<Stretch> loop{{0, 6000, true}};
    for (int pass = 0; pass < 3; ++pass) loop.push_back({1000, 5000, true});
    const std::vector<int64_t> before = play(loop, kBlockSize, lane);
    EXPECT_EQ(before.size(), 6u + 3u * 5u);

    std::vector<uint8_t> saved;
    {
      void* data = nullptr;
      const vst::VstIntPtr size = dispatch(vst::effGetChunk, 0, 0, &data);
      ASSERT_GT(size, 0);
      saved.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    }
    dispatch(vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(saved.size()), saved.data());
    dispatch(vst::effMainsChanged, 0, 0);
    dispatch(vst::effMainsChanged, 0, 1);
    // The first cycle after the restore goes out with whatever the restore
    // made; what counts is what the loop makes after it.
    play({{3000, kBlockSize, true}}, kBlockSize, lane);
    hostRecord().clear();
    std::vector<Stretch> more{{3000 + kBlockSize, 3000 - kBlockSize, true}};
    for (int pass = 0; pass < 4; ++pass) more.push_back({1000, 5000, true});
    const std::vector<int64_t> after = play(more, kBlockSize, lane);
    // The pass the restore fell in goes on (the tape restarted at 3000: its
    // beats at 4000 and 5000), then each pass restarts the tape at the loop's
    // start: five beats a pass.
    EXPECT_EQ(after.size(), 2u + 4u * 5u);
    for (int pass = 0; pass < 4; ++pass) {
      const int64_t start = 3000 - kBlockSize + 5000 * pass;
      const auto inPass = std::count_if(after.begin(), after.end(),
                                        [&](int64_t f) { return f >= start && f < start + 5000; });
      EXPECT_EQ(inPass, 5) << "pass " << pass;
    }
    int cc20 = 0;
    for (const std::string& m : hostRecord().sent())
      if (m.rfind("B0 14", 0) == 0) ++cc20;
    EXPECT_EQ(cc20, 0);
    EXPECT_TRUE(hostRecord().automated.empty());
    EXPECT_EQ(tape().status.load(), kSequencerSeqOnly);
  }
}

}  // namespace
}  // namespace velostrin::test
