// The plug-in driven through its VST entry as a host drives it, in passes over
// the host's timeline: the same notes give the same samples whatever block
// size the host uses, a second export of a session repeats the first, a
// released note is not cut at a zero crossing of its wave, XFADE weighs a
// note by its controller's value, the channel mode messages act on their own
// channel at their own sample, and smoothed controllers keep their path under
// new notes and settle on their value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/math_constants.h"
#include "core/state_chunk.h"
#include "platform/platform.h"
#include "plugin_host.h"
#include "render.h"
#include "support/temp_home.h"
#include "wav_file.h"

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
// it, played in blocks of one size. Returns the left output. `library`
// names the plug-in's file (the kind of build it is, "" for the instrument
// build) and `input` gives the host's audio at each timeline frame.
class HostSession {
 public:
  HostSession(const fs::path& instrument, int blockSize, const std::string& library = "",
              std::function<float(int64_t)> input = nullptr, double tempo = 120.0)
      : blockSize_(blockSize), input_(std::move(input)) {
    if (!library.empty()) platform::setModuleFileNameOverride((instrument.parent_path() / library).string());
    std::string error;
    EXPECT_TRUE(host_.loadInProcess(&error)) << error;
    host_.setSampleRate(kPassRate);
    host_.setBlockSize(blockSize);
    host_.setTransport(render::Transport{render::TempoMap(tempo), {}});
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

  // A parameter written as a host's generic editor or automation lane does.
  void setParameter(int index, float value) { host_.effect()->setParameter(host_.effect(), index, value); }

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
      for (auto& channel : in)
        for (int i = 0; i < n; ++i) channel[static_cast<size_t>(i)] = input_ ? input_(start + i) : 0.0f;
      std::vector<vst::VstMidiEvent> midi;
      for (const render::FramedMidi& f : events) {
        if (f.frame >= start && f.frame < start + n) midi.push_back(render::vstMidiEvent(f, start));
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
  std::function<float(int64_t)> input_;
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

// The tone the sampled example plays (its comment has it rendered from the
// first example): 1.8 s of 440 Hz with a second harmonic, an attack of
// 20 ms and a fade over its last 0.6 s, the file's release section.
void writeLoopTone(const fs::path& file) {
  constexpr int kFrames = 79380;
  std::vector<float> tone(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / kPassRate;
    const double level = std::min({1.0, t / 0.02, (1.8 - t) / 0.6});
    tone[static_cast<size_t>(i)] = static_cast<float>(
        level * (0.5 * std::sin(kTwoPi * 440.0 * t) + 0.2 * std::sin(kTwoPi * 880.0 * t + 0.3)));
  }
  render::WavWriter writer;
  std::string error;
  ASSERT_TRUE(writer.open(file.string(), 1, kPassRate, &error)) << error;
  const float* channels[1] = {tone.data()};
  ASSERT_TRUE(writer.write(channels, kFrames));
  ASSERT_TRUE(writer.close(&error)) << error;
}

// The host's audio for the effect build: a tone that stops at frame 2500
// and starts again at 4100, each edge inside a block of most sizes.
float hostInput(int64_t frame) {
  if (frame >= 2500 && frame < 4100) return 0.0f;
  return 0.6f * static_cast<float>(std::sin(kTwoPi * 330.0 * static_cast<double>(frame) / kPassRate));
}

std::vector<render::FramedMidi> withEvents(std::vector<render::FramedMidi> events,
                                           const std::vector<render::FramedMidi>& more) {
  events.insert(events.end(), more.begin(), more.end());
  return events;
}

struct BlockSizeCase {
  const char* name;
  const char* example;  // in examples/
  std::string common;   // put before the example's text
  std::vector<render::FramedMidi> events;
  std::string library = "";  // the plug-in's file name: the kind of build
  double tempo = 120.0;
  bool tapePlays = false;      // the host sets the tape to SEQ. ONLY
  bool sampled = false;        // the example's sample is beside it
  int64_t frames = 6615;       // 0.15 s
  const char* text = nullptr;  // an instrument of its own in place of the example's
};

void PrintTo(const BlockSizeCase& k, std::ostream* os) { *os << k.name; }

std::vector<BlockSizeCase> blockSizeCases() {
  // Key 24 chooses the held articulation at the start (the choice outlasts
  // a pass), key 25 the pluck between the first and second notes.
  const std::vector<render::FramedMidi> pluck = {framed(0, 0x90, 24, 100), framed(90, 0x80, 24, 0),
                                                 framed(1601, 0x90, 25, 100), framed(1700, 0x80, 25, 0)};
  // A note held past the first retrigger of a grid of an eighth of a bar
  // (11025 frames at 120 BPM), started inside a block of every size but 1.
  const std::vector<render::FramedMidi> heldNote = {framed(517, 0x90, 60, 100), framed(11900, 0x80, 60, 0)};
  return {
      {"env_grid_retrigger", "", "", heldNote, "", 120.0, false, false, 12000,
       "LAYER\r\nOUT = 0.3 * ENV(2016, 0, 1, 0.3, 0, 0, 0, 0, 0.005, 0.05, 0.05) * OSCG(\"\")\r\n"},
      {"oscg_envelope_grid_retrigger", "", "", heldNote, "", 120.0, false, false, 12000,
       "LAYER\r\nOUT = 0.3 * OSCG(\"y0A000F\", 1, 1, 2016, 0.001, 0.005, 0.001, 0.05, 0.3, 0.05)\r\n"},
      {"subtractive", "subtractive.txt", "", threeNotes()},
      // The modulation wheel moves inside a block of every size but 1 while
      // two or three notes read it through its smoothing.
      {"moving_controller", "subtractive.txt", "",
       withEvents(threeNotes(), {framed(0, 0xB0, 1, 10), framed(2500, 0xB0, 1, 120),
                                 framed(4100, 0xB0, 1, 30), framed(5300, 0xB0, 1, 90)})},
      {"first_steps", "first_steps.txt", "", threeNotes()},
      {"keyswitch", "keyswitch.txt", "", withEvents(threeNotes(), pluck)},
      {"sampled_loop", "sampled_loop.txt", "", threeNotes(), "", 120.0, false, true},
      // A beat is 5512.5 frames at 480 BPM: the tape's second note lies
      // inside a block of every size but 1.
      {"tape_pattern", "tape_pattern.txt", "", {}, "", 480.0, true},
      {"effect_chain", "effect_chain.txt", "", {}, "Velostrin.effect.so", 120.0, false, false, 13230},
      {"delayed_triggers", "first_steps.txt",
       "MIDIPOST \"DTRIG = DTRIG + 0.01\"\r\nMIDIPOST \"DDUR = DDUR + 0.005\"\r\n", threeNotes()},
      // An eighth of a bar is 2756.25 frames at 480 BPM.
      {"arpeggio", "first_steps.txt", "ARPEGGIO -1, 0, 127, 0.25, 0, 0, 0.05, 1, 7, 0.125, 0.05, 1\r\n",
       threeNotes(), "", 480.0},
      // A grid of a sixteenth of a bar (5513 frames at 120 BPM).
      {"timing_grid", "first_steps.txt", "TIMING -1, 0, 127, 0, 0, 0, 0.0625, 100\r\n", threeNotes()},
  };
}

class SameSoundAtEveryBlockSize : public ::testing::TestWithParam<BlockSizeCase> {};

// The example's notes (or the tape's, or the host's audio through the effect
// build) in blocks of 1, 7, 1000 and 1024 frames against the host's usual 512
// (one instance, the host changing its block size between the passes, each
// pass a transport start at the beginning): the same samples, to rounding (a voice that falls
// silent may end up to a block later, by less than the silence threshold).
TEST_P(SameSoundAtEveryBlockSize, MatchesTheRenderIn512FrameBlocks) {
  const BlockSizeCase& k = GetParam();
  TempHome home;
  const fs::path instrument = home.path() / (k.text ? "instrument.txt" : k.example);
  writeFile(instrument, k.common + (k.text ? std::string(k.text) : exampleText(k.example)));
  if (k.sampled) writeLoopTone(home.path() / "loop_tone.wav");
  const bool effect = !k.library.empty();
  HostSession session(instrument, 512, k.library, effect ? hostInput : nullptr, k.tempo);
  // The tape's VAR set to SEQ. ONLY (2 of 0..4) while the transport stands.
  if (k.tapePlays) session.setParameter(0, 0.5f);
  // Every pass, the first too, follows the same steps of the host: a stop
  // (the tape, set to play, plays while the transport stands), a suspend, a
  // resume and a start at the beginning.
  session.changeBlockSize(512);
  const std::vector<float> expected = session.play(0, k.frames, true, k.events);
  EXPECT_GT(peakOf(expected, 0, expected.size()), 0.01f) << "the example plays";
  if (k.tapePlays) {
    EXPECT_GT(peakOf(expected, 5600, 6615), 0.01f) << "the tape's second note plays";
  }
  for (int blockSize : {1, 7, 1000, 1024}) {
    SCOPED_TRACE(blockSize);
    session.changeBlockSize(blockSize);
    const std::vector<float> got = session.play(0, k.frames, true, k.events);
    ASSERT_EQ(got.size(), expected.size());
    size_t where = 0;
    EXPECT_LE(largestDifference(got, expected, &where), 2e-6f) << "at frame " << where;
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, SameSoundAtEveryBlockSize, ::testing::ValuesIn(blockSizeCases()),
                         [](const ::testing::TestParamInfo<BlockSizeCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- mono and legato lines: a note that continues the sounding voice ----

// A voice with an LFO and an envelope on its frequency and gain, an envelope
// operation, a phase that restarts with each note and one that runs on at
// every sample the voice renders: what a continuation carries over (the
// levels, the phases, the glide's start) shows in every sample.
std::string lineInstrument(const char* poly) {
  return std::string(poly) +
         "\r\nFREQLFO 0, 1, 6, 40, 0.01, 0.02, 0.03\r\nGAINENV 1, 0, 0.004, 0, 0.03, 0.6, 0.02\r\n"
         "LAYER\r\nHOLD ph = 0\r\nHOLD r = 0\r\nph = ph + FREQ * 0.000142476\r\nr = r + 0.003\r\n"
         "OUT = (0.3 * SIN(ph + r) + 0.1 * OSCG(\"\")) * GAIN * ENV1(0.006, 0.04, 0.5, 0.03, 0, 0)\r\n";
}

// Overlapping notes a mono line takes over, two of them on one frame, none
// on a block boundary of any size played.
std::vector<render::FramedMidi> monoLine() {
  return {framed(517, 0x90, 60, 100),  framed(1801, 0x90, 64, 70), framed(2237, 0x80, 60, 0),
          framed(3333, 0x90, 67, 110), framed(3333, 0x90, 69, 90), framed(4001, 0x80, 64, 0),
          framed(5111, 0x80, 67, 0),   framed(6007, 0x80, 69, 0)};
}

// A legato line: each new key held more than 100 ms after the one under it,
// the top key released first (the voice goes back to the key underneath). A
// key pressed sooner after the first gets a voice of its own that is no
// legato source's.
std::vector<render::FramedMidi> legatoLine() {
  return {framed(517, 0x90, 60, 100), framed(1234, 0x90, 72, 80),  framed(2500, 0x80, 72, 0),
          framed(5021, 0x90, 64, 70), framed(9757, 0x90, 67, 110), framed(10333, 0x80, 67, 0),
          framed(11101, 0x80, 64, 0), framed(11900, 0x80, 60, 0)};
}

// A legato line's voice with neither envelope nor modulator: it sounds
// from the first sample it renders.
constexpr const char* kBareLegatoInstrument = "POLY 16, 0, 3, 0.05\r\nLAYER\r\nOUT = 0.2 * OSCG(\"\")\r\n";

std::vector<BlockSizeCase> lineCases() {
  const std::string delayed = "MIDIPOST \"DTRIG = DTRIG + 0.013\"\r\n";
  // The whole instrument in `common`, after the MIDIPOST line where there is one.
  auto line = [](const char* name, std::string common, std::vector<render::FramedMidi> events,
                 int64_t frames) {
    return BlockSizeCase{name, "", std::move(common), std::move(events), "", 120.0, false, false, frames, ""};
  };
  return {
      line("mono_glide", lineInstrument("POLY 1, 0, 1, 0.02"), monoLine(), 6615),
      line("mono_no_glide", lineInstrument("POLY 1, 0, 1"), monoLine(), 6615),
      line("mono_delayed_trigger", delayed + lineInstrument("POLY 1, 0, 1, 0.02"), monoLine(), 6615),
      line("mono_glide_follows_controller", lineInstrument("POLY 1, 0, 1, &5"),
           withEvents(monoLine(), {framed(0, 0xB0, 5, 3)}), 6615),
      line("legato_glide", lineInstrument("POLY 16, 0, 3, 0.05"), legatoLine(), 12500),
      line("legato_delayed_trigger", delayed + lineInstrument("POLY 16, 0, 3, 0.05"), legatoLine(), 12500),
      // One voice a channel (and one voice in all): the released key's voice
      // falls silent before the next key, which must start it afresh whatever
      // block the silence ended in.
      line("legato_one_voice_a_channel", lineInstrument("POLY -1, 0, 3, 0.05"), legatoLine(), 12500),
      line("legato_single_voice", lineInstrument("POLY 1, 0, 3"), legatoLine(), 12500),
      // The released key's voice falls silent (quiet for the silence span)
      // inside the block of 512, 7 or 1 frames the next key comes in, before
      // the next key's sample: it starts afresh at every block size.
      line("legato_one_voice_silent_before_the_next_key", lineInstrument("POLY -1, 0, 3, 0.05"),
           {framed(517, 0x90, 60, 100), framed(1234, 0x90, 72, 80), framed(2500, 0x80, 72, 0),
            framed(3500, 0x90, 64, 70), framed(6000, 0x80, 64, 0), framed(6100, 0x80, 60, 0)},
           7000),
      // The key pressed 16 ms after the first takes a new voice in legato
      // mode (too soon to continue one): it sounds from its note's sample
      // (its trigger, or before a delayed one), not from its block's start.
      line("legato_new_voice", kBareLegatoInstrument, legatoLine(), 6615),
      line("legato_new_voice_delayed_trigger", delayed + kBareLegatoInstrument, legatoLine(), 6615),
  };
}

INSTANTIATE_TEST_SUITE_P(Lines, SameSoundAtEveryBlockSize, ::testing::ValuesIn(lineCases()),
                         [](const ::testing::TestParamInfo<BlockSizeCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- pedals: a HOLD or SOSTENUTO moved inside a block ----

// Under a pedal that holds a released voice, GAINENV falls at its decay rate
// and ENV1 releases over its decay time; ENV0 with pedal mode 3 sustains as
// while the key is down. Each takes its fast release when the pedal lets
// the voice go.
constexpr const char* kPedalInstrument =
    "PEDAL 64, 65, 60, 62\r\nSOSTENUTO 66, 67, 60, 64\r\nGAINENV 1, 0, 0.004, 0, 0.2, 0.6, 0.01\r\n"
    "LAYER\r\nOUT = 0.15 * OSCG(\"\") * (GAIN * ENV1(0.004, 0.25, 0.5, 0.01, 0, 0) + "
    "ENV0(0.004, 0.25, 0.5, 0.01, 3))\r\n";

std::vector<BlockSizeCase> pedalCases() {
  auto pedals = [](const char* name, std::vector<render::FramedMidi> events) {
    return BlockSizeCase{name, "", "", std::move(events), "", 120.0, false, false, 7000, kPedalInstrument};
  };
  // Frames 3583 and 4095 are the last of a block of 512 (and 4095 of 1024),
  // 3999 the last of a block of 1000; the value 64 is up, 63 up and 127 down.
  // Every pass leaves the pedals up, as the next one starts.
  return {
      // Released keys held and let go inside blocks; a key released while
      // no pedal holds it stays damped when the pedal goes down again; a
      // pedal down and up again inside one block.
      pedals("hold_moved_inside_blocks",
             {framed(0, 0xB0, 64, 0), framed(517, 0x90, 60, 100), framed(700, 0xB0, 64, 127),
              framed(1100, 0x80, 60, 0), framed(2300, 0xB0, 64, 63), framed(2400, 0x90, 64, 90),
              framed(2600, 0x80, 64, 0), framed(2800, 0xB0, 64, 64), framed(3000, 0xB0, 64, 127),
              framed(3583, 0xB0, 64, 0), framed(3600, 0x90, 67, 100), framed(3700, 0x80, 67, 0),
              framed(3999, 0xB0, 64, 127), framed(4095, 0xB0, 64, 0), framed(4700, 0x90, 72, 100),
              framed(4800, 0xB0, 64, 127), framed(4850, 0x80, 72, 0), framed(5000, 0xB0, 64, 0)}),
      // The ranged HOLD (keys 60 to 62) holds key 61 and not key 72.
      pedals("ranged_hold_moved_inside_blocks",
             {framed(517, 0x90, 61, 100), framed(530, 0x90, 72, 100), framed(700, 0xB0, 65, 127),
              framed(1100, 0x80, 61, 0), framed(1110, 0x80, 72, 0), framed(2300, 0xB0, 65, 0),
              framed(3000, 0x90, 62, 90), framed(3100, 0x80, 62, 0), framed(3583, 0xB0, 65, 127),
              framed(3999, 0xB0, 65, 0)}),
      // SOSTENUTO latches the keys down when it goes down (60, not 62 played
      // after it); the ranged one (keys 60 to 64) key 61 and not key 72.
      pedals("sostenuto_moved_inside_blocks",
             {framed(0, 0xB0, 66, 127), framed(300, 0xB0, 66, 0), framed(517, 0x90, 60, 100),
              framed(700, 0xB0, 66, 127), framed(800, 0x90, 62, 100), framed(1100, 0x80, 60, 0),
              framed(1150, 0x80, 62, 0), framed(2300, 0xB0, 66, 0), framed(2400, 0x90, 61, 90),
              framed(2410, 0x90, 72, 90), framed(2500, 0xB0, 67, 127), framed(2600, 0x80, 61, 0),
              framed(2610, 0x80, 72, 0), framed(3583, 0xB0, 67, 0), framed(4095, 0xB0, 67, 127),
              framed(5000, 0xB0, 67, 0)}),
      // Channel mode messages on the frames pedals move at: all of them with
      // the pedal at the start (they end the channel's voices at the block
      // start, so inside a block they would cut notes by the block), all
      // notes off on a channel without voices inside blocks.
      pedals("hold_with_channel_mode_messages",
             {framed(0, 0xB0, 64, 127), framed(0, 0xB0, 120, 0), framed(0, 0xB0, 121, 0),
              framed(0, 0xB0, 122, 127), framed(0, 0xB0, 123, 0), framed(517, 0x90, 60, 100),
              framed(1100, 0x80, 60, 0), framed(2300, 0xB0, 64, 0), framed(2300, 0xB2, 123, 0),
              framed(3000, 0x90, 62, 100), framed(3100, 0xB0, 64, 127), framed(3200, 0x80, 62, 0),
              framed(3999, 0xB2, 123, 0), framed(3999, 0xB0, 64, 0)}),
      // All notes off inside blocks lets the channel's keys go at its own
      // sample: under the pedal (which holds them on to its release), and
      // without it, a note started earlier in the same block too; CC 125
      // (omni on) implies it.
      pedals("all_notes_off_inside_blocks",
             {framed(517, 0x90, 60, 100), framed(700, 0xB0, 64, 127), framed(1100, 0x80, 60, 0),
              framed(1500, 0x90, 64, 90), framed(2300, 0xB0, 123, 0), framed(3000, 0xB0, 64, 0),
              framed(3300, 0x90, 67, 100), framed(4400, 0x90, 72, 80), framed(4500, 0xB0, 123, 0),
              framed(5200, 0x90, 62, 100), framed(5900, 0xB0, 125, 0), framed(6500, 0x80, 62, 0)}),
  };
}

INSTANTIATE_TEST_SUITE_P(Pedals, SameSoundAtEveryBlockSize, ::testing::ValuesIn(pedalCases()),
                         [](const ::testing::TestParamInfo<BlockSizeCase>& info) {
                           return std::string(info.param.name);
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
                      // The controllers move inside a block.
                      ExportCase{"StopLocateStartBlocksOf700", BetweenPasses::kStopLocateStart, 700},
                      ExportCase{"SuspendResume", BetweenPasses::kSuspendResume, 512}),
    [](const ::testing::TestParamInfo<ExportCase>& info) { return std::string(info.param.name); });

// ---- XFADE ----

// Each note is weighed by CC 11's value at its start (XFADE 0, 11, 0, 127:
// value / 127), whatever read the controller before.
TEST(CrossfadeThroughTheEntry, WeighsEachNoteByItsControllerValue) {
  TempHome home;
  const fs::path instrument = home.path() / "xfade.txt";
  // A release of 2 ms and a high silence threshold: each note has ended well
  // before the next (a released voice ends after 30 ms of silence).
  writeFile(instrument,
            "SILTH 0.001\r\nGAINENV 1, 0, 0.001, 0, 0.001, 1, 0.002\r\nLAYER\r\nXFADE 0, 11, 0, 127\r\n"
            "OUT = 0.5 * GAIN\r\n");
  HostSession session(instrument, 64);
  std::vector<render::FramedMidi> events = {framed(0, 0xB0, 11, 127), framed(10, 0x90, 60, 127),
                                            framed(400, 0x80, 60, 0)};
  const int values[] = {0, 1, 32, 64, 100, 127};
  for (size_t i = 0; i < std::size(values); ++i) {
    const int64_t at = 4000 * static_cast<int64_t>(i + 1);
    events.push_back(framed(at, 0xB0, 11, static_cast<uint8_t>(values[i])));
    events.push_back(framed(at + 10, 0x90, 60, 127));
    events.push_back(framed(at + 400, 0x80, 60, 0));
  }
  const std::vector<float> out = session.play(0, 4000 * (std::size(values) + 1), true, events);
  const float full = out[200];
  ASSERT_GT(full, 0.1f);
  for (size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(values[i]);
    const size_t at = 4000 * (i + 1) + 200;
    EXPECT_NEAR(out[at] / full, static_cast<float>(values[i]) / 127.0f, 1e-5f);
  }
}

// ---- channel mode messages ----

// One pass from the timeline's start in a fresh instance.
std::vector<float> freshPass(const fs::path& instrument, int blockSize, int64_t frames,
                             const std::vector<render::FramedMidi>& events) {
  HostSession session(instrument, blockSize);
  return session.play(0, frames, true, events);
}

// The channel-0 part of a pass: what it gives minus what the same pass gives
// with channel 1's events alone.
std::vector<float> channel0Part(const fs::path& instrument, int blockSize, int64_t frames,
                                const std::vector<render::FramedMidi>& events,
                                std::vector<float>* all = nullptr, std::vector<float>* channel1 = nullptr) {
  std::vector<render::FramedMidi> alone;
  for (const render::FramedMidi& e : events)
    if ((e.bytes[0] & 0x0F) == 1) alone.push_back(e);
  const std::vector<float> a = freshPass(instrument, blockSize, frames, events);
  const std::vector<float> b = freshPass(instrument, blockSize, frames, alone);
  std::vector<float> d(a.size());
  for (size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
  if (all) *all = a;
  if (channel1) *channel1 = b;
  return d;
}

struct ChannelResetCase {
  const char* name;
  const char* out;                        // the layer's output
  std::vector<render::FramedMidi> setup;  // sent on channels 0 and 1 alike
  float expected;                         // channel 0's new note after the reset
};

void PrintTo(const ChannelResetCase& k, std::ostream* os) { *os << k.name; }

class ResetAllControllers : public ::testing::TestWithParam<ChannelResetCase> {};

// A channel's controllers left anywhere, then CC 121 on channel 0 at frame
// 3000 and a new note there at 4000: the note plays with the controllers at
// rest (centre pitch, full expression, no wheel, pressure or aftertouch, no
// parameter selected), a pedal left down lets its notes go, and channel 1,
// set the same way, keeps its voice and its values throughout.
TEST_P(ResetAllControllers, RestsItsOwnChannelOnly) {
  const ChannelResetCase& k = GetParam();
  TempHome home;
  const fs::path instrument = home.path() / "reset.txt";
  writeFile(instrument, std::string("SMOOTH 200\r\nPEDAL 64\r\nGAINENV 1, 0, 0.001, 0, 5, 1, 0.002\r\n"
                                    "LAYER\r\nOUT = GAIN * (") +
                            k.out + ")\r\n");
  std::vector<render::FramedMidi> events;
  for (uint8_t channel : {0, 1})
    for (const render::FramedMidi& e : k.setup) {
      render::FramedMidi m = e;
      m.bytes[0] = static_cast<uint8_t>(m.bytes[0] | channel);
      events.push_back(m);
    }
  // Channel 0's key 60 is let go before the reset (a pedal holds it);
  // channel 1's key 72 is held throughout.
  for (const render::FramedMidi& e :
       {framed(100, 0x91, 72, 127), framed(200, 0x90, 60, 127), framed(1000, 0x80, 60, 0),
        framed(3000, 0xB0, 121, 0), framed(4000, 0x90, 69, 127)})
    events.push_back(e);
  std::stable_sort(
      events.begin(), events.end(),
      [](const render::FramedMidi& a, const render::FramedMidi& b) { return a.frame < b.frame; });
  std::vector<float> channel1;
  const std::vector<float> zero = channel0Part(instrument, 64, 9000, events, nullptr, &channel1);
  EXPECT_NE(channel1[2500], 0.0f) << "channel 1's note sounds";
  // Channel 1 sounds on as before; channel 0 holds nothing between the
  // reset and its new note.
  // (A released note's last trace, under 1e-4 here, may linger.)
  if (std::string(k.name) == "sustain_pedal") {
    EXPECT_GT(zero[2900], 0.2f) << "the pedal holds key 60";
  }
  for (size_t i = 3300; i < 4000; ++i) ASSERT_NEAR(zero[i], 0.0f, 1e-4f) << "frame " << i;
  EXPECT_NEAR(zero[8900], k.expected, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(
    ChannelModeMessages, ResetAllControllers,
    ::testing::ValuesIn(std::vector<ChannelResetCase>{
        // Bent a whole tone up (two semitones of range): key 69 plays 440 Hz.
        {"pitch_bend", "FREQ / 1000", {framed(0, 0xE0, 127, 127)}, 0.44f},
        {"expression", "MCC11 / 127", {framed(0, 0xB0, 11, 32)}, 1.0f},
        {"modulation", "0.5 + MCC1 / 127", {framed(0, 0xB0, 1, 127)}, 0.5f},
        {"channel_pressure", "0.5 + AFTERTOUCH / 127", {framed(0, 0xD0, 90, 0)}, 0.5f},
        {"poly_aftertouch", "0.5 + POLYAFT / 127", {framed(0, 0xA0, 69, 100)}, 0.5f},
        // A pedal down: key 60, let go under it, stops with the reset.
        {"sustain_pedal", "0.25", {framed(0, 0xB0, 64, 127)}, 0.25f},
        // RPN 0 selected and set to 2: data entry after the reset (at 3500)
        // changes nothing.
        {"rpn_selection",
         "RPN(2, 0) / 16384",
         {framed(0, 0xB0, 101, 0), framed(0, 0xB0, 100, 0), framed(0, 0xB0, 6, 2), framed(3500, 0xB0, 6, 12)},
         256.0f / 16384.0f},
        // Volume is no performance controller: it stays.
        {"volume_kept", "MCC7 / 127", {framed(0, 0xB0, 7, 64)}, 64.0f / 127.0f},
    }),
    [](const ::testing::TestParamInfo<ChannelResetCase>& info) { return std::string(info.param.name); });

// An instrument that sounds 0.25 a note on any channel, a pedal holding its
// keys (their level falling over seconds under it).
constexpr const char* kSoundOffInstrument =
    "PEDAL 64\r\nGAINENV 1, 0, 0.001, 0, 5, 1, 0.5\r\nLAYER\r\nOUT = 0.25 * GAIN\r\n";

// Notes on channels 0 and 1 (one of channel 0's let go under the pedal),
// channel mode message cc on channel 0 at frame 1234 (inside a block of 64
// and of 512), a new note on channel 0 at 2000.
std::vector<render::FramedMidi> soundOffEvents(uint8_t cc) {
  return {framed(0, 0xB0, 64, 127),   framed(10, 0x90, 60, 127), framed(20, 0x90, 62, 127),
          framed(30, 0x91, 72, 127),  framed(600, 0x80, 62, 0),  framed(1234, 0xB0, cc, 0),
          framed(2000, 0x90, 64, 127)};
}

// All sound off silences its channel from its own sample, pedalled notes
// included, the same at every block size; channel 1 sounds on, and a note
// after it plays.
TEST(AllSoundOff, SilencesItsChannelFromItsSample) {
  TempHome home;
  const fs::path instrument = home.path() / "sound_off.txt";
  writeFile(instrument, kSoundOffInstrument);
  std::vector<float> first;
  for (int blockSize : {1, 64, 512}) {
    SCOPED_TRACE(blockSize);
    std::vector<float> all;
    std::vector<float> channel1;
    const std::vector<float> zero =
        channel0Part(instrument, blockSize, 3000, soundOffEvents(120), &all, &channel1);
    EXPECT_GT(zero[1233], 0.4f) << "channel 0's notes sound up to the message";
    for (size_t i = 1234; i < 2000; ++i) ASSERT_EQ(zero[i], 0.0f) << "frame " << i;
    EXPECT_NEAR(channel1[1500], 0.25f, 1e-4f) << "channel 1 sounds on";
    EXPECT_NEAR(zero[2900], 0.25f, 1e-4f) << "a note after it plays";
    if (first.empty())
      first = all;
    else
      EXPECT_LE(largestDifference(all, first), 2e-6f);
  }
}

// Local control (CC 122) changes nothing the plug-in plays.
TEST(LocalControl, ChangesNothing) {
  TempHome home;
  const fs::path instrument = home.path() / "local.txt";
  writeFile(instrument, kSoundOffInstrument);
  std::vector<render::FramedMidi> without = soundOffEvents(122);
  without.erase(without.begin() + 5);
  const std::vector<float> a = freshPass(instrument, 64, 3000, soundOffEvents(122));
  EXPECT_EQ(a, freshPass(instrument, 64, 3000, without));
  EXPECT_GT(a[2900], 0.7f);  // three notes held by the pedal and channel 1's
}

// ---- controllers under chords ----

// A held note follows the modulation wheel moving from 1 to 127 in steps
// while a second note starts at frame 2000: the held note keeps its smooth
// path (the render with both notes is twice the render with the held note
// alone from there on, the new note joining that path), where it used to
// jump to the wheel's raw value.
TEST(SmoothedControllers, KeepTheirPathWhenNewNotesStart) {
  TempHome home;
  const fs::path instrument = home.path() / "wheel.txt";
  writeFile(instrument, "SMOOTH 10\r\nLAYER\r\nOUT = MCC1 / 127\r\n");
  std::vector<render::FramedMidi> held = {framed(0, 0xB0, 1, 1), framed(0, 0x90, 60, 100)};
  for (int i = 1; i <= 16; ++i) held.push_back(framed(100 * i, 0xB0, 1, static_cast<uint8_t>(8 * i - 1)));
  std::vector<render::FramedMidi> chord = held;
  chord.push_back(framed(2000, 0x90, 64, 100));
  // The renders at every block size also match the 1-frame one to rounding.
  std::vector<float> oneFrame;
  for (int blockSize : {1, 7, 64, 512, 1000, 2048, 4096}) {
    SCOPED_TRACE(blockSize);
    const std::vector<float> alone = freshPass(instrument, blockSize, 4000, held);
    const std::vector<float> both = freshPass(instrument, blockSize, 4000, chord);
    ASSERT_GT(alone[1999], 0.3f);
    ASSERT_LT(alone[1999], 0.9f) << "the wheel still moves at the second note";
    for (size_t i = 0; i < 2000; ++i) ASSERT_EQ(both[i], alone[i]) << "frame " << i;
    for (size_t i = 2000; i < both.size(); ++i) ASSERT_FLOAT_EQ(both[i], 2.0f * alone[i]) << "frame " << i;
    if (blockSize == 1) oneFrame = both;
    ASSERT_EQ(both.size(), oneFrame.size());
    for (size_t i = 0; i < both.size(); ++i) ASSERT_NEAR(both[i], oneFrame[i], 2e-6f) << "frame " << i;
  }
}

// A note started while nothing reads its channel's controllers starts from
// the controller's value, even one changed at its own sample.
TEST(SmoothedControllers, AFirstNoteStartsFromTheValue) {
  TempHome home;
  const fs::path instrument = home.path() / "first.txt";
  writeFile(instrument, "SMOOTH 10\r\nLAYER\r\nOUT = MCC11 / 127\r\n");
  const std::vector<float> out =
      freshPass(instrument, 64, 2000,
                {framed(0, 0xB0, 11, 127), framed(1000, 0xB0, 11, 40), framed(1000, 0x90, 60, 100)});
  EXPECT_EQ(out[999], 0.0f);
  EXPECT_FLOAT_EQ(out[1000], 40.0f / 127.0f);
  EXPECT_FLOAT_EQ(out[1999], 40.0f / 127.0f);
}

// A controller at rest reads its value exactly through the smoothed reads
// (an operand, MCC2, the comparison of a jump), at both ends of its range.
TEST(SmoothedControllers, SettleOnTheirValue) {
  TempHome home;
  const fs::path instrument = home.path() / "settle.txt";
  writeFile(instrument,
            "SMOOTH 50\r\nLAYER\r\nOUT = 0.1\r\nIF MCC1 = 127 GOTO top\r\nIF MCC1 = 0 GOTO bottom\r\nEXIT\r\n"
            "LABEL top\r\nOUT = 0.25 + 0.25 * MCC2(1) + 0.25 * MCC1 / 127\r\nEXIT\r\n"
            "LABEL bottom\r\nOUT = 0.5 + MCC2(1) + MCC1\r\n");
  for (int value : {127, 0}) {
    SCOPED_TRACE(value);
    const std::vector<float> out =
        freshPass(instrument, 64, 20000,
                  {framed(0, 0xB0, 1, static_cast<uint8_t>(127 - value)), framed(100, 0x90, 60, 100),
                   framed(1000, 0xB0, 1, static_cast<uint8_t>(value))});
    EXPECT_EQ(out[18000], value == 127 ? 0.75f : 0.5f);
  }
}

// ---- controllers that move several times within one host block ----

// A controller message every `every` frames over [from, to): status (with
// its channel) and first data byte fixed, the second from `value` of the
// message's index (for pitch bend the first byte too).
std::vector<render::FramedMidi> controllerRun(uint8_t status, uint8_t number, int64_t from, int64_t to,
                                              int every, uint8_t (*value)(int)) {
  std::vector<render::FramedMidi> run;
  int i = 0;
  for (int64_t f = from; f < to; f += every, ++i) {
    const uint8_t v = value(i);
    run.push_back(framed(f, status, (status & 0xF0) == 0xE0 ? static_cast<uint8_t>(v * 3 & 127) : number, v));
  }
  return run;
}

uint8_t jumpingValue(int i) { return static_cast<uint8_t>(i * 37 % 128); }
uint8_t risingValue(int i) { return static_cast<uint8_t>(i % 128); }
uint8_t fallingValue(int i) { return static_cast<uint8_t>(127 - i * 5 % 128); }

struct MovingControllerCase {
  const char* name;
  const char* layer;  // the layer's statements after SMOOTH 50
  std::vector<render::FramedMidi> events;
};

void PrintTo(const MovingControllerCase& k, std::ostream* os) { *os << k.name; }

std::vector<render::FramedMidi> joined(std::initializer_list<std::vector<render::FramedMidi>> parts) {
  std::vector<render::FramedMidi> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  std::stable_sort(all.begin(), all.end(), [](const render::FramedMidi& a, const render::FramedMidi& b) {
    return a.frame < b.frame;
  });
  return all;
}

class MovingControllers : public ::testing::TestWithParam<MovingControllerCase> {};

constexpr int64_t kMovingFrames = 9000;  // two blocks of 4096 and part of a third

// Controllers moving every few frames, so that a block of 7 frames and up
// holds several changes of each: every block size renders what the 1-frame
// render does, to rounding (a read at a sample takes the value the
// controller had there, not the block's last change or the value before it).
TEST_P(MovingControllers, ReadTheValueOfTheirSampleAtEveryBlockSize) {
  const MovingControllerCase& k = GetParam();
  TempHome home;
  const fs::path instrument = home.path() / "moving.txt";
  writeFile(instrument, std::string("SMOOTH 50\r\nLAYER\r\n") + k.layer);
  const std::vector<float> oneFrame = freshPass(instrument, 1, kMovingFrames, k.events);
  ASSERT_GT(peakOf(oneFrame, 0, oneFrame.size()), 0.05f);
  for (int blockSize : {7, 64, 512, 1000, 2048, 4096}) {
    SCOPED_TRACE(blockSize);
    size_t where = 0;
    const float d =
        largestDifference(freshPass(instrument, blockSize, kMovingFrames, k.events), oneFrame, &where);
    EXPECT_LE(d, 2e-6f) << "frame " << where;
  }
}

INSTANTIATE_TEST_SUITE_P(
    SeveralChangesPerBlock, MovingControllers,
    ::testing::ValuesIn(std::vector<MovingControllerCase>{
        // A held note reading the bank bytes raw, the wheel smoothed and
        // through MCC2.
        {"held_note_raw_and_smoothed", "OUT = MCC32 / 127 + 0.5 * MCC1 / 127 + 0.25 * MCC2(1)\r\n",
         joined({{framed(0, 0x90, 60, 100)},
                 controllerRun(0xB0, 32, 3, 8800, 5, jumpingValue),
                 controllerRun(0xB0, 1, 1, 8800, 4, jumpingValue)})},
        // Notes starting on quiet channels at a block's first frame (4096:
        // every size but 7 and 1000) and inside blocks, while the wheel and
        // the raw byte move every few frames: each starts from the values of
        // its own sample.
        {"notes_starting_while_it_moves", "OUT = 0.25 * (MCC1 / 127 + MCC0 / 127)\r\n",
         joined({{framed(4096, 0x90, 60, 100), framed(3001, 0x91, 62, 100), framed(2048, 0x92, 64, 100),
                  framed(6003, 0x93, 65, 100)},
                 controllerRun(0xB0, 1, 0, 8800, 5, jumpingValue),
                 controllerRun(0xB1, 1, 1, 8800, 7, risingValue),
                 controllerRun(0xB2, 1, 2, 8800, 6, fallingValue),
                 controllerRun(0xB3, 1, 0, 8800, 4, jumpingValue),
                 controllerRun(0xB0, 0, 0, 8800, 5, risingValue),
                 controllerRun(0xB3, 0, 1, 8800, 9, jumpingValue)})},
        {"pitch_bend_and_pressures",
         "OUT = 0.25 * WHEEL + 0.25 * MCC2(135) + AFTERTOUCH / 254 + POLYAFT / 254\r\n",
         joined({{framed(10, 0x90, 60, 100)},
                 controllerRun(0xE0, 0, 0, 8800, 4, jumpingValue),
                 controllerRun(0xD0, 0, 2, 8800, 6, jumpingValue),
                 controllerRun(0xA0, 60, 1, 8800, 5, fallingValue)})},
        // Three values on each of several samples: the last one holds from
        // that sample, and the samples before read the value before them.
        {"several_on_one_sample", "OUT = 0.5 * MCC0 / 127 + 0.5 * MCC1 / 127\r\n",
         joined({{framed(0, 0x90, 60, 100)},
                 controllerRun(0xB0, 0, 17, 8800, 211, jumpingValue),
                 controllerRun(0xB0, 0, 17, 8800, 211, risingValue),
                 controllerRun(0xB0, 0, 17, 8800, 211, fallingValue),
                 controllerRun(0xB0, 1, 40, 8800, 97, fallingValue),
                 controllerRun(0xB0, 1, 40, 8800, 97, jumpingValue),
                 controllerRun(0xB0, 1, 40, 8800, 97, risingValue)})},
        {"many_controllers_in_one_block",
         "OUT = 0.001 * (MCC1 + MCC2 + MCC3 + MCC7 + MCC11 + MCC20 + MCC31 + MCC33 + MCC74 + MCC0 + MCC32) + "
         "0.05 * (MCC2(7) + MCC2(74) + MCC2(20))\r\n",
         [] {
           std::vector<std::vector<render::FramedMidi>> runs;
           for (uint8_t cc : {0, 1, 2, 3, 5, 7, 10, 11, 20, 31, 32, 33, 70, 71, 74, 91})
             runs.push_back(
                 controllerRun(0xB0, cc, cc % 7, 8800, 11 + cc % 13, cc % 2 ? jumpingValue : risingValue));
           std::vector<render::FramedMidi> all = {framed(0, 0x90, 60, 100)};
           for (const auto& run : runs) all.insert(all.end(), run.begin(), run.end());
           std::stable_sort(
               all.begin(), all.end(),
               [](const render::FramedMidi& a, const render::FramedMidi& b) { return a.frame < b.frame; });
           return all;
         }()},
        // Reset all controllers in the middle of the runs: at 3001, inside
        // blocks of every size, and at 4109, just after a block start.
        {"reset_all_controllers_among_them",
         "OUT = 0.25 * (MCC1 / 127 + WHEEL + MCC11 / 127 + AFTERTOUCH / 127)\r\n",
         joined({{framed(0, 0x90, 60, 100), framed(3001, 0xB0, 121, 0), framed(4109, 0xB0, 121, 0)},
                 controllerRun(0xB0, 1, 1, 8800, 5, jumpingValue),
                 controllerRun(0xE0, 0, 2, 8800, 7, risingValue),
                 controllerRun(0xB0, 11, 3, 8800, 4, fallingValue),
                 controllerRun(0xD0, 0, 0, 8800, 9, jumpingValue)})},
    }),
    [](const ::testing::TestParamInfo<MovingControllerCase>& info) { return std::string(info.param.name); });

// More changes in one block than the plug-in keeps (eight controllers of a
// channel at every frame of a 2048-frame block): the render stays finite,
// the last frames before the controllers rest read what the 1-frame render
// reads, and from there every block size reads their last values.
TEST(MovingControllers, PastTheKeptChangesEndOnTheLastValues) {
  TempHome home;
  constexpr int64_t kFlood = 2048;
  std::vector<render::FramedMidi> events = {framed(0, 0x90, 60, 100)};
  for (int64_t f = 0; f < kFlood; ++f)
    for (uint8_t cc : {0, 1, 2, 3, 4, 5, 7, 10})
      events.push_back(framed(f, 0xB0, cc, jumpingValue(static_cast<int>(f) + cc)));
  for (uint8_t cc : {0, 1}) events.push_back(framed(kFlood, 0xB0, cc, 127));
  // The raw byte, and the wheel smoothed.
  for (const bool raw : {true, false}) {
    SCOPED_TRACE(raw ? "raw" : "smoothed");
    const fs::path instrument = home.path() / "flood.txt";
    writeFile(instrument, std::string("SMOOTH 50\r\nLAYER\r\n") +
                              (raw ? "OUT = MCC0 / 127\r\n" : "OUT = 0.5 * MCC1 / 127 + 0.25 * MCC2(1)\r\n"));
    const std::vector<float> oneFrame = freshPass(instrument, 1, 4 * kFlood, events);
    const std::vector<float> out = freshPass(instrument, kFlood, 4 * kFlood, events);
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
    if (raw) {
      for (size_t i = kFlood - 100; i < kFlood; ++i) ASSERT_EQ(out[i], oneFrame[i]) << "frame " << i;
      for (size_t i = kFlood; i < out.size(); ++i) ASSERT_EQ(out[i], 1.0f) << "frame " << i;
    } else {
      EXPECT_EQ(out.back(), 0.75f) << "the wheel at rest on its last value";
      EXPECT_EQ(oneFrame.back(), 0.75f);
    }
  }
}

}  // namespace
}  // namespace velostrin::test
