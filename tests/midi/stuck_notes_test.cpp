// Notes must end, on the instrument and on its MIDI output, whatever the
// host's transport and the resets do meanwhile: count-ins at negative
// positions, hosts without a tempo, starts from a stopped transport, loop
// jumps, channel mode messages, suspends, reloads and MIDISWAP routing that
// changes while a key is held. Everything goes through the host entries
// (processEvents, processReplacing, the dispatcher).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/mcc_space.h"
#include "midi/midi_fixture.h"

namespace velostrin::test {
namespace {

constexpr int kStuckBlock = 1024;
// A volume envelope that falls silent 0.1 s after the release.
constexpr const char* kStuckLayer = "GAINENV 1, 0, 0.005, 0, 0.1, 0.6, 0.1\r\nLAYER\r\nOUT = GAIN * 0.25\r\n";

// The COMMON lines of each kind of layer the scenarios run against.
struct StuckLayerKind {
  const char* name;
  const char* common;
};
const StuckLayerKind kStuckLayerKinds[] = {
    {"plain", ""},
    {"CHORD", "CHORD -1, 0, 127, 0, 1, 4, 0.8, 7, 0.8\r\n"},
    {"ARPEGGIO", "ARPEGGIO -1, 0, 127, 0.25, 0, 0, 0.05, 1, 7, 0.125, 0.05, 1\r\n"},
    // A negative fixed delay, a random lengthening and a grid at full strength.
    {"TIMING", "TIMING -1, 0, 127, -0.5, 0, 1, 0.05, 100\r\n"},
    {"MIDIPOST", "MIDIPOST \"NOTE = NOTE + 12\"\r\nMIDIPOST \"DTRIG = DTRIG + 0.01\"\r\n"},
    // Pattern notes whose lengths pass through the program's DDUR.
    {"ARPEGGIO with MIDIPOST",
     "ARPEGGIO -1, 0, 127, 0.25, 0, 0, 0.05, 1, 7, 0.125, 0.05, 1\r\nMIDIPOST \"DDUR = DDUR * 2\"\r\n"},
};

// What the host does in one step of a scenario.
enum class StuckStep {
  kTransport,  // the host's transport: tempo known, playing, position
  kEvents,     // MIDI in the next block
  kBlocks,     // `count` blocks rendered
  kSuspend,    // the host's suspend and resume
  kReload,     // the instrument loaded again
};

// One MIDI message of a block: frames into the block, status, data bytes.
struct StuckEvent {
  int delta;
  int status;
  int data1;
  int data2;
};

struct StuckAction {
  StuckStep step;
  std::vector<StuckEvent> events{};
  int count = 1;
  bool tempoKnown = true;
  bool playing = false;
  double position = 0.0;
};

struct StuckScenario {
  const char* name;
  const char* common;  // COMMON lines beyond the layer kind's
  std::vector<StuckAction> actions;
};

StuckAction stuckTransport(bool tempoKnown, bool playing, double position) {
  StuckAction a{StuckStep::kTransport};
  a.tempoKnown = tempoKnown;
  a.playing = playing;
  a.position = position;
  return a;
}
StuckAction stuckEvents(std::vector<StuckEvent> events) {
  StuckAction a{StuckStep::kEvents};
  a.events = std::move(events);
  return a;
}
StuckAction stuckBlocks(int count) {
  StuckAction a{StuckStep::kBlocks};
  a.count = count;
  return a;
}
StuckAction stuckStep(StuckStep s) { return StuckAction{s}; }

const StuckEvent kC4On{0, 0x90, 60, 100};
const StuckEvent kC4Off{10, 0x80, 60, 64};
const StuckEvent kE4On{20, 0x90, 64, 90};
const StuckEvent kE4Off{30, 0x80, 64, 0};

const StuckScenario kStuckScenarios[] = {
    {"count-in: pressed and released before position 0",
     "",
     {stuckTransport(true, true, -96000.0), stuckEvents({kC4On}), stuckBlocks(3), stuckEvents({kC4Off}),
      stuckBlocks(2)}},
    {"count-in: CC 123 and a stop before position 0",
     "",
     {stuckTransport(true, true, -96000.0), stuckEvents({kC4On, kE4On}), stuckBlocks(3),
      stuckEvents({{0, 0xB0, 123, 0}}), stuckBlocks(1), stuckTransport(true, false, 0.0), stuckBlocks(1),
      stuckEvents({kC4Off, kE4Off})}},
    {"no tempo ever, stopped",
     "",
     {stuckTransport(false, false, 0.0), stuckEvents({kC4On}), stuckBlocks(20), stuckEvents({kC4Off})}},
    {"no tempo ever, a loop jump back while held",
     "",
     {stuckTransport(false, true, 500000.0), stuckEvents({kC4On}), stuckBlocks(4),
      stuckTransport(false, true, 100000.0), stuckBlocks(2), stuckEvents({kC4Off})}},
    {"start from stopped at an earlier position",
     "",
     {stuckTransport(true, false, 0.0), stuckBlocks(200), stuckEvents({kC4On}), stuckBlocks(3),
      stuckTransport(true, true, -48000.0), stuckBlocks(3), stuckEvents({kC4Off})}},
    {"loop jump back while held",
     "",
     {stuckTransport(true, true, 300000.0), stuckEvents({kC4On, kE4On}), stuckBlocks(5),
      stuckTransport(true, true, 0.0), stuckBlocks(2), stuckEvents({kC4Off, kE4Off})}},
    {"CC 120 while held",
     "",
     {stuckEvents({kC4On}), stuckBlocks(3), stuckEvents({{0, 0xB0, 120, 0}}), stuckBlocks(2),
      stuckEvents({kC4Off})}},
    {"CC 121 while held",
     "",
     {stuckEvents({kC4On}), stuckBlocks(3), stuckEvents({{0, 0xB0, 121, 0}}), stuckBlocks(2),
      stuckEvents({kC4Off})}},
    {"CC 123 while held",
     "",
     {stuckEvents({kC4On, kE4On}), stuckBlocks(3), stuckEvents({{0, 0xB0, 123, 0}}), stuckBlocks(2),
      stuckEvents({kC4Off, kE4Off})}},
    {"suspend while held",
     "",
     {stuckEvents({kC4On}), stuckBlocks(3), stuckStep(StuckStep::kSuspend), stuckBlocks(2),
      stuckEvents({kC4Off})}},
    {"reload while held",
     "",
     {stuckEvents({kC4On}), stuckBlocks(3), stuckStep(StuckStep::kReload), stuckBlocks(2),
      stuckEvents({kC4Off})}},
    {"MIDISWAP source moved by its controller while held",
     "MIDISWAP $20, 4\r\n",
     {stuckEvents({{0, 0x96, 60, 100}}), stuckBlocks(3), stuckEvents({{0, 0xB6, 20, 6}}), stuckBlocks(2),
      stuckEvents({{0, 0x86, 60, 64}})}},
    {"sustain pedal over the release",
     "",
     {stuckEvents({{0, 0xB0, 64, 127}, kC4On}), stuckBlocks(3), stuckEvents({kC4Off}), stuckBlocks(3),
      stuckEvents({{0, 0xB0, 64, 0}})}},
};

class StuckNotes : public MidiFixture {
 protected:
  // The host's time answer: a tempo of 120 in 4/4 when known, else nothing
  // valid (tempo and signature 0).
  void transport(bool tempoKnown, bool playing, double position) {
    setHostTime(tempoKnown ? 120.0 : 0.0, tempoKnown ? 4 : 0, tempoKnown ? 4 : 0, playing, position);
    if (!tempoKnown) hostRecord().timeInfo.flags &= ~(vst::kVstTempoValid | vst::kVstTimeSigValid);
    playing_ = playing;
    position_ = position;
  }

  // One block as a host plays it: the position while playing, the block's
  // MIDI, the audio. The MIDI the plug-in sends is collected.
  void block(const std::vector<Event>& events = {}) {
    if (playing_) hostRecord().timeInfo.samplePos = position_;
    if (!events.empty()) sendEvents(events);
    render(kStuckBlock);
    if (playing_) position_ += kStuckBlock;
    collect();
  }

  void collect() {
    for (const std::string& s : hostRecord().sent()) sent_.push_back(s);
    hostRecord().clear();
  }

  void run(const StuckAction& a, const std::string& text) {
    switch (a.step) {
      case StuckStep::kTransport:
        transport(a.tempoKnown, a.playing, a.position);
        break;
      case StuckStep::kEvents: {
        std::vector<Event> events;
        for (const StuckEvent& e : a.events) events.push_back({e.delta, e.status, e.data1, e.data2});
        block(events);
        break;
      }
      case StuckStep::kBlocks:
        for (int i = 0; i < a.count; ++i) block();
        break;
      case StuckStep::kSuspend:
        dispatch(vst::effMainsChanged, 0, 0);
        dispatch(vst::effMainsChanged, 0, 1);
        collect();
        break;
      case StuckStep::kReload:
        load(text, kStuckBlock);
        collect();
        break;
    }
  }

  int soundingCount() {
    int n = 0;
    for (int i = 0; i < kVoiceCount; ++i) n += voice(i).frequencyAndState > 0.0f ? 1 : 0;
    return n;
  }

  // Note ons minus note offs per channel and key of what was sent ("90 3C
  // 64" style); a note on of velocity 0 counts as a note off.
  std::map<std::pair<int, int>, int> unbalanced() const {
    std::map<std::pair<int, int>, int> count;
    for (const std::string& s : sent_) {
      unsigned status = 0, key = 0, velocity = 0;
      if (std::sscanf(s.c_str(), "%x %x %x", &status, &key, &velocity) != 3) continue;
      const unsigned kind = status & 0xF0;
      if (kind != 0x80 && kind != 0x90) continue;
      count[{static_cast<int>(status & 15), static_cast<int>(key)}] += kind == 0x90 && velocity > 0 ? 1 : -1;
    }
    std::map<std::pair<int, int>, int> out;
    for (const auto& [note, n] : count)
      if (n != 0) out[note] = n;
    return out;
  }

  std::vector<std::string> sent_;
  bool playing_ = false;
  double position_ = 0.0;
};

TEST_F(StuckNotes, EveryNoteEndsAndMidiOutBalancesWhateverTheTransportAndResetsDo) {
  // Two seconds after the last key and pedal let go every voice has ended.
  constexpr int kEndBlocks = 96000 / kStuckBlock;
  for (const StuckScenario& scenario : kStuckScenarios) {
    for (const StuckLayerKind& kind : kStuckLayerKinds) {
      SCOPED_TRACE(std::string(scenario.name) + " x " + kind.name);
      const std::string text = std::string("CHOKE .1\r\n") + kind.common + scenario.common + kStuckLayer;
      hostRecord().clear();
      sent_.clear();
      transport(true, false, 0.0);
      load(text, kStuckBlock);
      collect();
      for (const StuckAction& a : scenario.actions) run(a, text);
      int blocks = 0;
      while (soundingCount() > 0 && blocks < kEndBlocks) {
        block();
        ++blocks;
      }
      EXPECT_EQ(soundingCount(), 0) << "voices still sound " << kEndBlocks << " blocks after the release";
      for (int i = 0; i < 8; ++i) block();  // delayed note offs go out
      for (const auto& [note, n] : unbalanced())
        ADD_FAILURE() << "channel " << note.first << " key " << note.second << ": " << n
                      << " more note ons than note offs";
    }
  }
}

// ---- the results that were wrong besides ----

class StuckNotesResults : public StuckNotes {
 protected:
  // The times (from `start`) and texts of what the plug-in sent.
  std::vector<std::pair<int64_t, std::string>> timed(int blocks, int64_t start) {
    std::vector<std::pair<int64_t, std::string>> out;
    for (int b = 0; b < blocks; ++b) {
      const int64_t blockStart = plugin().samplepos.load();
      render(kStuckBlock);
      const std::vector<std::string> sent = hostRecord().sent();
      for (size_t i = 0; i < sent.size(); ++i)
        out.emplace_back(blockStart + hostRecord().deltaFrames[i] - start, sent[i].substr(0, 5));
      hostRecord().clear();
    }
    return out;
  }
};

TEST_F(StuckNotesResults, WithoutATempoAnArpeggioPlaysAt120BeatsIn4_4) {
  transport(false, false, 0.0);
  load(std::string(kStuckLayerKinds[2].common) + kStuckLayer, kStuckBlock);
  hostRecord().clear();
  const int64_t start = plugin().samplepos.load();
  sendEvents({{0, 0x90, 60, 100}});
  const auto events = timed(30, start);
  // A bar of 96000 samples at 48 kHz: notes an eighth of a bar apart, each a
  // twentieth of a bar long, the pattern again after a quarter bar.
  const std::vector<std::pair<int64_t, std::string>> expected = {
      {0, "90 3C"}, {4800, "80 3C"}, {12000, "90 43"}, {16800, "80 43"}, {24000, "90 3C"},
  };
  ASSERT_GE(events.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(events[i], expected[i]) << i;
}

TEST_F(StuckNotesResults, TwoHeldArpeggiosBothKeepRepeating) {
  load(std::string(kStuckLayerKinds[2].common) + kStuckLayer, kStuckBlock);
  hostRecord().clear();
  const int64_t start = plugin().samplepos.load();
  sendEvents({{0, 0x90, 60, 100}, {0, 0x90, 50, 100}});
  const auto events = timed(60, start);  // about 2.5 patterns
  int c4 = 0;
  int d3 = 0;
  for (const auto& [at, text] : events) {
    c4 += text == "90 3C" ? 1 : 0;
    d3 += text == "90 32" ? 1 : 0;
  }
  EXPECT_GE(c4, 3);
  EXPECT_EQ(d3, c4);
}

TEST_F(StuckNotesResults, AControllerMovedWhileStoppedHoldsOnceTheTransportStartsEarlier) {
  load(kStuckLayer, kStuckBlock);
  transport(true, false, 0.0);
  for (int i = 0; i < 50; ++i) block();  // the instance's own clock runs on
  block({{0, 0xB0, 7, 100}});
  transport(true, true, 0.0);  // the host starts from its position 0
  block();
  Plugin& p = plugin();
  EXPECT_EQ(getMccRaw(p, 7, p.samplepos.load(), 0), 100.0f);
}

TEST_F(StuckNotesResults, AReleaseInsideAMidipostRunLeavesTheRunsNoteAlone) {
  // E4 writes CC 64 = 4, whose OFF trigger releases the sounding C4; that
  // release runs the program again inside E4's run.
  load("MIDIPOST \"MCC64 = NOTE - 60\"\r\nLAYER\r\nOFFMCCT 64, 1, 127\r\nOUT = GAIN * 0.25\r\n", kStuckBlock);
  hostRecord().clear();
  block({{0, 0x90, 60, 100}});
  const std::vector<int> c4 = sounding();
  ASSERT_EQ(c4.size(), 1u);
  sent_.clear();
  block({{0, 0x90, 64, 100}});
  EXPECT_NE(voice(c4[0]).releaseTime, kNoTime);  // released by the trigger
  int e4 = -1;
  for (int i : sounding())
    if (i != c4[0]) e4 = i;
  ASSERT_GE(e4, 0);
  EXPECT_FLOAT_EQ(voice(e4).pitch, 64.0f);
  EXPECT_EQ(sent_, std::vector<std::string>{"90 40 64"});
}

TEST_F(StuckNotesResults, RandomPitchesAreTheSameForTheVoiceAndItsEcho) {
  load(std::string("PITCH -1, 0, 127, 0, 6, 1\r\n") + kStuckLayer, kStuckBlock);
  for (int press = 0; press < 3; ++press) {
    SCOPED_TRACE(press);
    sent_.clear();
    block({{0, 0x90, 60, 100}});
    const std::vector<int> v = sounding();
    ASSERT_FALSE(v.empty());
    const float pitch = voice(v[0]).pitch;
    char expected[16];
    std::snprintf(expected, sizeof expected, "90 %02X 64", static_cast<int>(std::round(pitch)));
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0], expected) << "the voice plays " << pitch;
    block({{0, 0x80, 60, 64}});
    for (int i = 0; i < 100 && !sounding().empty(); ++i) block();
  }
}

}  // namespace
}  // namespace velostrin::test
