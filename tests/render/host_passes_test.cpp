// The plug-in driven through its VST entry as a host drives it, in passes over
// the host's timeline: the same notes give the same samples whatever block
// size the host uses, a second export of a session repeats the first, a
// released note is not cut at a zero crossing of its wave, and XFADE weighs a
// note by its controller's value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core/state_chunk.h"
#include "plugin_host.h"
#include "render.h"
#include "support/temp_home.h"

namespace velostrin::test {
namespace {

namespace fs = std::filesystem;

constexpr int kPassRate = 44100;

render::FramedMidi framed(int64_t frame, uint8_t status, uint8_t data1, uint8_t data2) {
  render::FramedMidi m;
  m.frame = frame;
  m.bytes[0] = status;
  m.bytes[1] = data1;
  m.bytes[2] = data2;
  m.size = 3;
  return m;
}

// One instance, loaded with an instrument file as a project restore loads
// it, played in blocks of one size. Returns the left output.
class HostSession {
 public:
  HostSession(const fs::path& instrument, int blockSize) : blockSize_(blockSize) {
    std::string error;
    EXPECT_TRUE(host_.loadInProcess(&error)) << error;
    host_.setSampleRate(kPassRate);
    host_.setBlockSize(blockSize);
    host_.setPlaying(false);
    host_.setPosition(-1, 0);
    host_.dispatch(vst::effOpen);
    host_.dispatch(vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(kPassRate));
    host_.dispatch(vst::effSetBlockSize, 0, blockSize);
    std::vector<char> chunk(sizeof(PluginChunk::instrumentPath), '\0');
    const std::string path = instrument.string();
    std::memcpy(chunk.data(), path.data(), path.size());
    host_.dispatch(vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(chunk.size()), chunk.data());
    EXPECT_EQ(host_.pluginCompileErrors(), 0) << host_.pluginLog();
    resume();
  }
  ~HostSession() { host_.close(); }

  void suspend() {
    host_.dispatch(vst::effStopProcess);
    host_.dispatch(vst::effMainsChanged, 0, 0);
  }
  void resume() {
    host_.dispatch(vst::effMainsChanged, 0, 1);
    host_.dispatch(vst::effStartProcess);
  }

  // What a host does to change its block size: it stops, suspends, sets the
  // size and resumes; the next pass is a transport start.
  void changeBlockSize(int blockSize) {
    play(1 << 20, 64, false);
    suspend();
    blockSize_ = blockSize;
    host_.setBlockSize(blockSize);
    host_.dispatch(vst::effSetBlockSize, 0, blockSize);
    resume();
  }

  // Frames [from, from + frames) of the timeline, the transport playing or
  // not, with the events (at timeline frames) that fall inside.
  std::vector<float> play(int64_t from, int64_t frames, bool playing,
                          const std::vector<render::FramedMidi>& events = {}) {
    host_.setPlaying(playing);
    vst::AEffect* effect = host_.effect();
    std::vector<std::vector<float>> out(static_cast<size_t>(effect->numOutputs),
                                        std::vector<float>(static_cast<size_t>(blockSize_)));
    std::vector<std::vector<float>> in(static_cast<size_t>(effect->numInputs),
                                       std::vector<float>(static_cast<size_t>(blockSize_)));
    std::vector<float*> outs(out.size() + 1, nullptr);
    std::vector<float*> ins(in.size() + 1, nullptr);
    for (size_t c = 0; c < out.size(); ++c) outs[c] = out[c].data();
    for (size_t c = 0; c < in.size(); ++c) ins[c] = in[c].data();
    std::vector<float> left;
    left.reserve(static_cast<size_t>(frames));
    for (int64_t start = from; start < from + frames; start += blockSize_) {
      const int n = static_cast<int>(std::min<int64_t>(blockSize_, from + frames - start));
      host_.setPosition(block_++, start);
      std::vector<vst::VstMidiEvent> midi;
      for (const render::FramedMidi& f : events) {
        if (f.frame < start || f.frame >= start + n) continue;
        vst::VstMidiEvent e{};
        e.type = vst::kVstMidiType;
        e.byteSize = sizeof e;
        e.deltaFrames = static_cast<vst::VstInt32>(f.frame - start);
        for (int b = 0; b < f.size; ++b) e.midiData[b] = static_cast<char>(f.bytes[b]);
        midi.push_back(e);
      }
      if (!midi.empty()) {
        // The record's pointer array continues past its two declared entries.
        std::vector<vst::VstIntPtr> storage(4 + midi.size(), 0);
        auto* list = reinterpret_cast<vst::VstEvents*>(storage.data());
        list->numEvents = static_cast<vst::VstInt32>(midi.size());
        auto** pointers = reinterpret_cast<vst::VstEvent**>(reinterpret_cast<char*>(list) +
                                                            offsetof(vst::VstEvents, events));
        for (size_t i = 0; i < midi.size(); ++i) pointers[i] = reinterpret_cast<vst::VstEvent*>(&midi[i]);
        host_.dispatch(vst::effProcessEvents, 0, 0, list);
      }
      for (auto& channel : out) std::fill(channel.begin(), channel.end(), 0.0f);
      effect->processReplacing(effect, ins.data(), outs.data(), n);
      left.insert(left.end(), out[0].begin(), out[0].begin() + n);
    }
    return left;
  }

 private:
  render::PluginHost host_;
  int blockSize_;
  int64_t block_ = 0;
};

float largestDifference(const std::vector<float>& a, const std::vector<float>& b, size_t* where = nullptr) {
  float largest = 0.0f;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const float d = std::fabs(a[i] - b[i]);
    if (d > largest || std::isnan(d)) {
      largest = d;
      if (where) *where = i;
    }
  }
  return largest;
}

float peakOf(const std::vector<float>& x, size_t from, size_t to) {
  float peak = 0.0f;
  for (size_t i = from; i < std::min(to, x.size()); ++i) peak = std::max(peak, std::fabs(x[i]));
  return peak;
}

std::string exampleText(const std::string& name) {
  const fs::path path = fs::path(VELOSTRIN_SOURCE_DIR) / "examples" / name;
  std::string text;
  if (FILE* f = std::fopen(path.string().c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// Two notes on one channel and a third overlapping them, none on a block
// boundary of any size played: each block size starts them at other offsets
// into its blocks.
std::vector<render::FramedMidi> threeNotes() {
  return {framed(517, 0x90, 60, 100), framed(2237, 0x90, 64, 90), framed(3001, 0x80, 60, 0),
          framed(3703, 0x90, 67, 80), framed(5111, 0x80, 64, 0),  framed(6007, 0x80, 67, 0)};
}

// ---- the same sound whatever the block size ----

class SameSoundAtEveryBlockSize : public ::testing::TestWithParam<const char*> {};

// The example's notes in blocks of 1, 7, 1000 and 1024 frames against the
// host's usual 512 (one instance, the host changing its block size between
// the passes): the same samples, to rounding (a voice that falls silent may
// end up to a block later, by less than the silence threshold).
TEST_P(SameSoundAtEveryBlockSize, MatchesTheRenderIn512FrameBlocks) {
  const char* example = GetParam();
  TempHome home;
  const fs::path instrument = home.path() / example;
  writeFile(instrument, exampleText(example));
  constexpr int64_t kFrames = 6615;  // 0.15 s
  HostSession session(instrument, 512);
  const std::vector<float> expected = session.play(0, kFrames, true, threeNotes());
  EXPECT_GT(peakOf(expected, 0, expected.size()), 0.01f) << "the example plays";
  for (int blockSize : {1, 7, 1000, 1024}) {
    SCOPED_TRACE(blockSize);
    session.changeBlockSize(blockSize);
    const std::vector<float> got = session.play(0, kFrames, true, threeNotes());
    ASSERT_EQ(got.size(), expected.size());
    size_t where = 0;
    EXPECT_LE(largestDifference(got, expected, &where), 2e-6f) << "at frame " << where;
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, SameSoundAtEveryBlockSize,
                         ::testing::Values("subtractive.txt", "first_steps.txt", "keyswitch.txt"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

// A released note whose wave passes within the silence threshold of zero at
// single samples: small blocks must not end it there (a click), but only
// once it stayed silent as long as a usual block does.
TEST(ReleasedNoteAtSmallBlocks, SoundsOnThroughTheZeroCrossingsOfItsWave) {
  TempHome home;
  const fs::path instrument = home.path() / "release.txt";
  constexpr float kThreshold = 0.01f;
  writeFile(instrument, "SILTH 0.01\r\n" + exampleText("first_steps.txt"));
  const std::vector<render::FramedMidi> note = {framed(300, 0x90, 48, 110), framed(2300, 0x80, 48, 0)};
  constexpr int64_t kFrames = 5000;
  HostSession session(instrument, 512);
  const std::vector<float> expected = session.play(0, kFrames, true, note);
  ASSERT_GT(peakOf(expected, 4000, 5000), 5.0f * kThreshold) << "the release still sounds";
  for (int blockSize : {1, 7, 32}) {
    SCOPED_TRACE(blockSize);
    session.changeBlockSize(blockSize);
    const std::vector<float> got = session.play(0, kFrames, true, note);
    size_t where = 0;
    EXPECT_LE(largestDifference(got, expected, &where), 1e-5f) << "at frame " << where;
  }
}

// ---- two exports of one session ----

// A session whose level depends on controllers read through their smoothing
// (POST) and weighed by XFADE at each note, which ends with the controllers
// far from where it starts, with noise from the instance's random numbers.
constexpr const char* kSessionInstrument =
    "GAINENV 1, 0, 0.003, 0, 0.05, 0.7, 0.02\r\n"
    "POST\r\n"
    "OUT = OUT * MCC2(7) + 0.05 * MCC(1) / 127 + 0.01 * NOISE\r\n"
    "LAYER\r\n"
    "XFADE 0, 11, 0, 127\r\n"
    "OUT = 0.4 * GAIN * OSCG(\"\")\r\n";

std::vector<render::FramedMidi> sessionEvents() {
  return {framed(0, 0xB0, 7, 100),   framed(0, 0xB0, 11, 64),     framed(0, 0xB0, 1, 30),
          framed(90, 0x90, 57, 100), framed(2100, 0x80, 57, 0),   framed(2500, 0x90, 64, 90),
          framed(3000, 0xB0, 7, 20), framed(3000, 0xB0, 11, 127), framed(3000, 0xB0, 1, 127),
          framed(4400, 0x80, 64, 0)};
}

enum class BetweenPasses { kStopLocateStart, kSuspendResume };

struct ExportCase {
  const char* name;
  BetweenPasses between;
  int blockSize;
};

void PrintTo(const ExportCase& k, std::ostream* os) { *os << k.name; }

class TwoExports : public ::testing::TestWithParam<ExportCase> {};

TEST_P(TwoExports, GiveTheSameSamples) {
  const ExportCase& k = GetParam();
  TempHome home;
  const fs::path instrument = home.path() / "session.txt";
  writeFile(instrument, kSessionInstrument);
  constexpr int64_t kFrames = 6000;
  HostSession session(instrument, k.blockSize);
  session.play(0, 1024, false);  // the project open, stopped
  const std::vector<float> first = session.play(0, kFrames, true, sessionEvents());
  // What the host does between the exports: it stops (all notes and sounds
  // off), plays on stopped for a while, then starts again at the beginning.
  std::vector<render::FramedMidi> stop;
  for (uint8_t channel = 0; channel < 16; ++channel) {
    stop.push_back(framed(kFrames, static_cast<uint8_t>(0xB0 | channel), 123, 0));
    stop.push_back(framed(kFrames, static_cast<uint8_t>(0xB0 | channel), 121, 0));
  }
  session.play(kFrames, 2048, false, stop);
  if (k.between == BetweenPasses::kSuspendResume) {
    session.suspend();
    session.resume();
  }
  const std::vector<float> second = session.play(0, kFrames, true, sessionEvents());
  ASSERT_EQ(first.size(), second.size());
  EXPECT_GT(peakOf(first, 200, 2000), 0.02f) << "the session plays";
  size_t where = 0;
  EXPECT_EQ(largestDifference(first, second, &where), 0.0f) << "at frame " << where;
}

INSTANTIATE_TEST_SUITE_P(
    HostSteps, TwoExports,
    ::testing::Values(ExportCase{"StopLocateStart", BetweenPasses::kStopLocateStart, 512},
                      ExportCase{"StopLocateStartSmallBlocks", BetweenPasses::kStopLocateStart, 64},
                      ExportCase{"SuspendResume", BetweenPasses::kSuspendResume, 512}),
    [](const ::testing::TestParamInfo<ExportCase>& info) { return std::string(info.param.name); });

// ---- XFADE ----

// Each note is weighed by CC 11's value at its start (XFADE 0, 11, 0, 127:
// value / 127), whatever read the controller before.
TEST(CrossfadeThroughTheEntry, WeighsEachNoteByItsControllerValue) {
  TempHome home;
  const fs::path instrument = home.path() / "xfade.txt";
  // A release of 2 ms and a high silence threshold: each note has ended well
  // before the next.
  writeFile(instrument,
            "SILTH 0.001\r\nGAINENV 1, 0, 0.001, 0, 0.001, 1, 0.002\r\nLAYER\r\nXFADE 0, 11, 0, 127\r\n"
            "OUT = 0.5 * GAIN\r\n");
  HostSession session(instrument, 64);
  std::vector<render::FramedMidi> events = {framed(0, 0xB0, 11, 127), framed(10, 0x90, 60, 127),
                                            framed(400, 0x80, 60, 0)};
  const int values[] = {0, 1, 32, 64, 100, 127};
  for (size_t i = 0; i < std::size(values); ++i) {
    const int64_t at = 1000 * static_cast<int64_t>(i + 1);
    events.push_back(framed(at, 0xB0, 11, static_cast<uint8_t>(values[i])));
    events.push_back(framed(at + 10, 0x90, 60, 127));
    events.push_back(framed(at + 400, 0x80, 60, 0));
  }
  const std::vector<float> out = session.play(0, 1000 * (std::size(values) + 1), true, events);
  const float full = out[200];
  ASSERT_GT(full, 0.1f);
  for (size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(values[i]);
    const size_t at = 1000 * (i + 1) + 200;
    EXPECT_NEAR(out[at] / full, static_cast<float>(values[i]) / 127.0f, 1e-5f);
  }
}

}  // namespace
}  // namespace velostrin::test
