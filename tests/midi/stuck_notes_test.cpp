// Notes must end, on the instrument and on its MIDI output, whatever the
// host's transport and the resets do meanwhile: count-ins at negative
// positions, hosts without a tempo, starts from a stopped transport, loop
// jumps, channel mode messages, suspends, reloads and MIDISWAP routing that
// changes while a key is held. Everything goes through the host entries
// (processEvents, processReplacing, the dispatcher). The host checks every
// event the plug-in sends as strict hosts do: inside its block, in time
// order, note offs first at equal times, and as a receiver that holds one
// note per channel and key: no note on for a key it holds, no note off for a
// key it does not hold, and after every block it holds exactly the keys the
// plug-in's MIDI output plays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/mcc_space.h"
#include "core/sample_time.h"
#include "midi/midi_fixture.h"
#include "midi/midi_out_queue.h"

namespace velostrin::test {
namespace {

constexpr int kStuckBlock = 1024;
// A volume envelope that falls silent 0.1 s after the release.
constexpr const char* kStuckLayer = "GAINENV 1, 0, 0.005, 0, 0.1, 0.6, 0.1\r\nLAYER\r\nOUT = GAIN * 0.25\r\n";

// A layer that also sends controller output at every voice's first sample,
// at the time of its note on: CC 7 and the pitch bend from the key.
constexpr const char* kStuckMidiOutLayer =
    "GAINENV 1, 0, 0.005, 0, 0.1, 0.6, 0.1\r\nLAYER\r\nMIDIOUT 7, -1, 0, KEY\r\n"
    "MIDIOUT 135, -1, 0, KEY / 64 - 1\r\nOUT = GAIN * 0.25\r\n";

// The COMMON lines and the layer of each kind the scenarios run against.
struct StuckLayerKind {
  const char* name;
  const char* common;
  const char* layer = kStuckLayer;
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
    {"MIDIOUT", "", kStuckMidiOutLayer},
    {"MIDIOUT with ARPEGGIO", "ARPEGGIO -1, 0, 127, 0.25, 0, 0, 0.05, 1, 7, 0.125, 0.05, 1\r\n",
     kStuckMidiOutLayer},
};

// What the host does in one step of a scenario.
enum class StuckStep {
  kTransport,  // the host's transport: tempo known, playing, position
  kEvents,     // MIDI in the next block
  kBlocks,     // `count` blocks rendered
  kSuspend,    // the host's suspend and resume
  kReload,     // the instrument loaded again
  kTimed,      // `count` frames in blocks of the scenario's size, with MIDI at frames from the step's start
  kLoop,       // the transport plays from `position`, jumping back there at `loopEnd`
};

// One MIDI message of a block: frames into the block (for kTimed steps from
// the step's start), status, data bytes. Within a block the host hands the
// events over in list order.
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
  double loopEnd = -1.0;
};

struct StuckScenario {
  const char* name;
  const char* common;  // COMMON lines beyond the layer kind's
  std::vector<StuckAction> actions;
  int blockSize = kStuckBlock;
  float rate = 48000.0f;
  int announced = 0;  // the block size the host announces; 0: blockSize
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
StuckAction stuckTimed(int frames, std::vector<StuckEvent> events) {
  StuckAction a{StuckStep::kTimed};
  a.events = std::move(events);
  a.count = frames;
  return a;
}
StuckAction stuckLoop(double start, double end) {
  StuckAction a{StuckStep::kLoop};
  a.playing = true;
  a.position = start;
  a.loopEnd = end;
  return a;
}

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
    // A bar is 88200 frames at 44.1 kHz and 96000 at 48 kHz (120 BPM, 4/4):
    // with 441- and 480-frame blocks every eighth and every arpeggio note's
    // end falls on a block boundary, and so does the loop's end.
    {"one-bar loop, 441-frame blocks at 44.1 kHz, held over two wraps, released on the wrap",
     "",
     {stuckLoop(0.0, 88200.0), stuckTimed(2 * 88200 + 441, {{0, 0x90, 60, 100}, {2 * 88200, 0x80, 60, 64}})},
     441,
     44100.0f},
    {"one-bar loop, 480-frame blocks at 48 kHz, a key pressed on the loop's last frame",
     "",
     {stuckLoop(0.0, 96000.0), stuckTimed(2 * 96000, {{12000, 0x90, 64, 100},
                                                      {96000 - 1, 0x90, 60, 100},
                                                      {96000 + 24000, 0x80, 60, 0},
                                                      {96000 + 36000, 0x80, 64, 0}})},
     480},
    {"1-frame blocks",
     "",
     {stuckTimed(30000,
                 {{0, 0x90, 60, 100}, {4800, 0x90, 62, 100}, {4800, 0x80, 60, 0}, {28800, 0x80, 62, 0}})},
     1},
    {"4097-frame blocks, a one-bar loop",
     "",
     {stuckLoop(0.0, 96000.0), stuckTimed(3 * 96000, {{0, 0x90, 60, 100}, {96000 + 48000, 0x80, 60, 0}})},
     4097},
    {"eight back-to-back eighths on one key, 512-frame blocks",
     "",
     {stuckTransport(true, true, 0.0), stuckTimed(8 * 12000 + 512, {{0, 0x90, 60, 100},
                                                                    {12000, 0x80, 60, 0},
                                                                    {12000, 0x90, 60, 100},
                                                                    {24000, 0x80, 60, 0},
                                                                    {24000, 0x90, 60, 100},
                                                                    {36000, 0x80, 60, 0},
                                                                    {36000, 0x90, 60, 100},
                                                                    {48000, 0x80, 60, 0},
                                                                    {48000, 0x90, 60, 100},
                                                                    {60000, 0x80, 60, 0},
                                                                    {60000, 0x90, 60, 100},
                                                                    {72000, 0x80, 60, 0},
                                                                    {72000, 0x90, 60, 100},
                                                                    {84000, 0x80, 60, 0},
                                                                    {84000, 0x90, 60, 100},
                                                                    {96000, 0x80, 60, 0}})},
     512},
    {"an arpeggio repeating its key back to back",
     "ARPEGGIO -1, 0, 127, 0.25, 0, 0, 0.125, 1, 0, 0.125, 0.125, 1\r\n",
     {stuckTransport(true, true, 0.0), stuckTimed(3 * 24000, {{0, 0x90, 60, 100}, {2 * 24000, 0x80, 60, 0}})},
     512},
    {"a key pressed and another released later in one block",
     "",
     {stuckTimed(4 * 512, {{0, 0x90, 60, 100},
                           {1024 + 100, 0x90, 62, 100},
                           {1024 + 300, 0x80, 60, 0},
                           {3 * 512, 0x80, 62, 0}})},
     512},
    {"a block's note off listed before its note on",
     "",
     {stuckTimed(2 * 512, {{10, 0x80, 60, 0}, {0, 0x90, 60, 100}, {700, 0x80, 62, 0}, {600, 0x90, 62, 100}})},
     512},
    {"MAP C# to C: both held, C# released first",
     "MAP -1, 0, 127, 0, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11\r\n",
     {stuckTimed(8 * 512,
                 {{0, 0x90, 61, 100}, {700, 0x90, 60, 90}, {1500, 0x80, 61, 0}, {3000, 0x80, 60, 0}})},
     512},
    {"MAP C# to C: both held, C released first, in one block",
     "MAP -1, 0, 127, 0, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11\r\n",
     {stuckTimed(4 * 512,
                 {{0, 0x90, 60, 100}, {100, 0x90, 61, 90}, {200, 0x80, 60, 0}, {1200, 0x80, 61, 0}})},
     512},
    // Under the CHORD layer kind C4's chord holds E4, which is held already.
    {"a key held under another key's notes",
     "",
     {stuckTimed(8 * 512,
                 {{0, 0x90, 64, 100}, {600, 0x90, 60, 100}, {1300, 0x80, 60, 0}, {2500, 0x80, 64, 0}})},
     512},
    // CC 64 and CC 1 are echoed to the output at the frames of the notes.
    {"controllers at the frames of note ons and note offs, in one block",
     "",
     {stuckTimed(4 * 512, {{0, 0x90, 60, 100},
                           {100, 0xB0, 1, 20},
                           {100, 0x90, 62, 100},
                           {300, 0xB0, 64, 127},
                           {300, 0x80, 60, 0},
                           {300, 0xB0, 1, 40},
                           {300, 0x90, 60, 90},
                           {1100, 0x80, 62, 0},
                           {1100, 0xB0, 64, 0},
                           {1500, 0x80, 60, 0}})},
     512},
    {"1-frame blocks after a 512-frame announcement, controllers with the notes",
     "",
     {stuckTimed(12000, {{0, 0x90, 60, 100},
                         {0, 0xB0, 64, 127},
                         {4800, 0x90, 62, 100},
                         {4800, 0x80, 60, 0},
                         {4800, 0xB0, 1, 30},
                         {9600, 0x80, 62, 0},
                         {9600, 0xB0, 64, 0}})},
     1,
     48000.0f,
     512},
    {"333-frame blocks after a 512-frame announcement, a one-bar loop",
     "",
     {stuckLoop(0.0, 96000.0), stuckTimed(2 * 96000, {{0, 0x90, 60, 100},
                                                      {0, 0xB0, 64, 127},
                                                      {95999, 0xB0, 1, 50},
                                                      {95999, 0x90, 64, 100},
                                                      {96000 + 333, 0x80, 60, 0},
                                                      {96000 + 333, 0xB0, 64, 0},
                                                      {96000 + 24000, 0x80, 64, 0}})},
     333,
     48000.0f,
     512},
};

class StuckNotes : public MidiFixture {
 protected:
  // The host's time answer: a tempo of 120 in 4/4 when known, else nothing
  // valid (tempo and signature 0). Any loop ends.
  void transport(bool tempoKnown, bool playing, double position) {
    setHostTime(tempoKnown ? 120.0 : 0.0, tempoKnown ? 4 : 0, tempoKnown ? 4 : 0, playing, position);
    hostRecord().timeInfo.sampleRate = rate_;
    if (!tempoKnown) hostRecord().timeInfo.flags &= ~(vst::kVstTempoValid | vst::kVstTimeSigValid);
    playing_ = playing;
    position_ = position;
    loopStart_ = position;
    loopEnd_ = -1.0;
  }

  // The next block's length: the scenario's block size, cut at the loop's
  // end as hosts split their cycle there.
  int nextLength() const {
    if (playing_ && loopEnd_ > loopStart_ && position_ + blockSize_ > loopEnd_)
      return static_cast<int>(loopEnd_ - position_);
    return blockSize_;
  }

  // One block as a host plays it: the position while playing, the block's
  // MIDI, the audio. The MIDI the plug-in sends is checked and collected.
  void block(const std::vector<Event>& events = {}) {
    const int n = nextLength();
    if (playing_) hostRecord().timeInfo.samplePos = position_;
    if (!events.empty()) sendEvents(events);
    render(n);
    if (playing_) {
      position_ += n;
      if (loopEnd_ > loopStart_ && position_ >= loopEnd_) position_ = loopStart_;
    }
    frame_ += n;
    checkBlock(n);
  }

  // The events sent since the last look, as the receiver takes them.
  void checkBlock(int n) {
    std::vector<std::string> midi;
    std::vector<int32_t> deltas;
    {
      std::lock_guard<std::mutex> lock(hostRecord().mutex);
      midi = hostRecord().midi;
      deltas = hostRecord().deltaFrames;
    }
    int32_t last = 0;
    bool noteOnAtLast = false;
    bool otherAtLast = false;  // an event other than a note off at frame `last`
    for (size_t i = 0; i < midi.size(); ++i) {
      const int32_t d = deltas[i];
      const std::string at = " at +" + std::to_string(d) + " of a block of " + std::to_string(n) +
                             " at frame " + std::to_string(frame_ - n) + ": " + midi[i];
      if (d < 0 || d >= n) problem("outside its block" + at);
      if (d < last) problem("out of time order" + at);
      if (d != last) noteOnAtLast = otherAtLast = false;
      last = d;
      unsigned status = 0, key = 0, velocity = 0;
      if (std::sscanf(midi[i].c_str(), "%x %x %x", &status, &key, &velocity) != 3) continue;
      const unsigned kind = status & 0xF0;
      const bool on = kind == 0x90 && velocity > 0;
      const bool off = kind == 0x80 || (kind == 0x90 && velocity == 0);
      if (off && otherAtLast) problem("a note off after another event of the same frame" + at);
      if (!off) otherAtLast = true;
      if (kind != 0x80 && kind != 0x90) continue;
      int& held = receiverHeld_[{static_cast<int>(status & 15), static_cast<int>(key)}];
      if (on) {
        if (held > 0) problem("a note on for a key the receiver holds" + at);
        ++held;
        noteOnAtLast = true;
      } else {
        if (noteOnAtLast) problem("a note off after a note on of the same frame" + at);
        if (held == 0) problem("a note off for a key the receiver does not hold" + at);
        if (held > 0) --held;
      }
    }
    collect();
    // What the receiver holds is what the plug-in's MIDI output plays.
    std::map<std::pair<int, int>, int> plays;
    for (const MidiOutNote& e : plugin().midiOut.notes) {
      if (e.key < 0 || !e.onSent || e.sendOnTime != kNoTime) continue;
      const float rounded = std::round(e.outPitch);
      const int key = rounded > 0.0f ? (rounded < 127.0f ? static_cast<int>(rounded) : 127) : 0;
      plays[{e.channel & 15, key}] = 1;
    }
    for (const auto& [note, held] : receiverHeld_)
      if ((held > 0) != (plays.count(note) > 0))
        problem("after the block at frame " + std::to_string(frame_ - n) + " the receiver " +
                (held > 0 ? "holds" : "does not hold") + " channel " + std::to_string(note.first) + " key " +
                std::to_string(note.second) + ", which the plug-in " +
                (held > 0 ? "no longer plays" : "plays"));
    for (const auto& [note, one] : plays)
      if (receiverHeld_[note] == 0)
        problem("after the block at frame " + std::to_string(frame_ - n) + " the receiver misses channel " +
                std::to_string(note.first) + " key " + std::to_string(note.second));
  }

  void problem(const std::string& what) {
    if (problems_.size() < 4) problems_.push_back(what);
    ++problemCount_;
  }

  void collect() {
    for (const std::string& s : hostRecord().sent()) sent_.push_back(s);
    hostRecord().clear();
  }

  // Events outside blocks (suspends, loads): balanced with the rest.
  void collectOutside() {
    for (const std::string& s : hostRecord().sent()) {
      unsigned status = 0, key = 0, velocity = 0;
      if (std::sscanf(s.c_str(), "%x %x %x", &status, &key, &velocity) == 3 &&
          ((status & 0xF0) == 0x80 || (status & 0xF0) == 0x90))
        problem("a note event outside any block: " + s);
    }
    collect();
  }

  void run(const StuckAction& a, const std::string& text) {
    switch (a.step) {
      case StuckStep::kTransport:
        transport(a.tempoKnown, a.playing, a.position);
        break;
      case StuckStep::kLoop:
        transport(true, true, a.position);
        loopEnd_ = a.loopEnd;
        break;
      case StuckStep::kEvents: {
        std::vector<Event> events;
        for (const StuckEvent& e : a.events) events.push_back({e.delta, e.status, e.data1, e.data2});
        block(events);
        break;
      }
      case StuckStep::kTimed: {
        const int64_t start = frame_;
        while (frame_ < start + a.count) {
          const int64_t from = frame_ - start;
          const int64_t to = from + nextLength();
          std::vector<Event> events;
          for (const StuckEvent& e : a.events)
            if (e.delta >= from && e.delta < to)
              events.push_back({static_cast<int>(e.delta - from), e.status, e.data1, e.data2});
          block(events);
        }
        break;
      }
      case StuckStep::kBlocks:
        for (int i = 0; i < a.count; ++i) block();
        break;
      case StuckStep::kSuspend:
        dispatch(vst::effMainsChanged, 0, 0);
        dispatch(vst::effMainsChanged, 0, 1);
        collectOutside();
        break;
      case StuckStep::kReload:
        load(text, announced_, rate_);
        collectOutside();
        break;
    }
  }

  bool midiOutHoldsNotes() {
    for (const MidiOutNote& e : plugin().midiOut.notes)
      if (e.key >= 0) return true;
    return false;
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

  // A fresh scenario: the block size and rate, nothing sent or held.
  void startScenario(int blockSize, float rate, int announced = 0) {
    blockSize_ = blockSize;
    announced_ = announced > 0 ? announced : blockSize;
    rate_ = rate;
    frame_ = 0;
    sent_.clear();
    receiverHeld_.clear();
    problems_.clear();
    problemCount_ = 0;
  }

  std::vector<std::string> sent_;
  bool playing_ = false;
  double position_ = 0.0;
  double loopStart_ = 0.0;
  double loopEnd_ = -1.0;
  int blockSize_ = kStuckBlock;
  int announced_ = kStuckBlock;  // the block size the host announced
  float rate_ = 48000.0f;
  int64_t frame_ = 0;  // frames rendered in the scenario
  std::map<std::pair<int, int>, int> receiverHeld_;
  std::vector<std::string> problems_;
  int problemCount_ = 0;
};

TEST_F(StuckNotes, EveryNoteEndsAndMidiOutBalancesWhateverTheTransportAndResetsDo) {
  for (const StuckScenario& scenario : kStuckScenarios) {
    // Two seconds after the last key and pedal let go every voice has ended.
    const int endBlocks = static_cast<int>(2.0f * scenario.rate) / scenario.blockSize;
    for (const StuckLayerKind& kind : kStuckLayerKinds) {
      SCOPED_TRACE(std::string(scenario.name) + " x " + kind.name);
      const std::string text = std::string("CHOKE .1\r\n") + kind.common + scenario.common + kind.layer;
      hostRecord().clear();
      startScenario(scenario.blockSize, scenario.rate, scenario.announced);
      transport(true, false, 0.0);
      load(text, announced_, rate_);
      collectOutside();
      for (const StuckAction& a : scenario.actions) run(a, text);
      int blocks = 0;
      while (soundingCount() > 0 && blocks < endBlocks) {
        block();
        ++blocks;
      }
      EXPECT_EQ(soundingCount(), 0) << "voices still sound " << endBlocks << " blocks after the release";
      // Delayed note offs go out: TIMING lengthens a note by up to a bar
      // (two seconds) beyond its release.
      const int queueBlocks = static_cast<int>(3.0f * scenario.rate) / scenario.blockSize;
      for (int i = 0; i < queueBlocks && midiOutHoldsNotes(); ++i) block();
      for (int i = 0; i < 8 * kStuckBlock / blockSize_ + 8; ++i) block();
      for (const auto& [note, n] : unbalanced())
        ADD_FAILURE() << "channel " << note.first << " key " << note.second << ": " << n
                      << " more note ons than note offs";
      if (problemCount_ > 0) {
        std::string first;
        for (const std::string& what : problems_) first += "\n  " + what;
        ADD_FAILURE() << problemCount_ << " faults in the MIDI sent, the first:" << first;
      }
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

TEST_F(StuckNotesResults, ABlockWithMoreControllerOutputThanTheListHoldsDropsControllersNeverNotes) {
  // The host hands over a controller move at every frame of a block, each
  // echoed to the output: more than one block's list takes. Keys are pressed
  // and released among them.
  constexpr int kFrames = 4096;
  load(kStuckLayer, kFrames);
  plugin().log.debugLevel = 1;
  hostRecord().clear();
  startScenario(kFrames, 48000.0f);
  std::vector<Event> dense = {{0, 0x90, 60, 100}, {10, 0x90, 62, 100}, {kFrames - 1, 0x80, 60, 0}};
  for (int i = 0; i < kFrames; ++i) dense.push_back({i, 0xB0, 1, (i + 1) & 127});
  block(dense);
  int controllers = 0;
  for (const std::string& s : sent_) controllers += s[0] == 'B' ? 1 : 0;
  EXPECT_EQ(controllers, kOutgoingControllerRoom);
  EXPECT_NE(log().find("MIDI OUT: 1536 events dropped"), std::string::npos) << log();
  block({{0, 0x80, 62, 0}, {5, 0x90, 64, 100}});
  block({{kFrames / 2, 0x80, 64, 0}});
  EXPECT_EQ(problemCount_, 0) << (problems_.empty() ? std::string() : problems_[0]);
  std::vector<std::string> notes;
  for (const std::string& s : sent_)
    if (s[0] == '8' || s[0] == '9') notes.push_back(s.substr(0, 5));
  EXPECT_EQ(notes, (std::vector<std::string>{"90 3C", "90 3E", "80 3C", "80 3E", "90 40", "80 40"}));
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

TEST_F(StuckNotesResults, ALegatoReturnGlidesFromTheNoteOffsOwnFrame) {
  // The voice's output is its frequency: hold C4, glide to D4, then release
  // D4 late in a block; the glide back to C4 starts at that frame.
  constexpr int kBlockFrames = 512;
  constexpr int kOffFrame = 505;
  load("POLY 1, 0, 3, 0.02\r\nLAYER\r\nOUT = FREQ * 0.001\r\n", kBlockFrames);
  sendEvents({{0, 0x90, 60, 100}});
  for (int i = 0; i < 12; ++i) render(kBlockFrames);  // old enough to continue legato
  sendEvents({{0, 0x90, 62, 100}});
  for (int i = 0; i < 10; ++i) render(kBlockFrames);  // the glide to D4 (0.02 s) is over
  sendEvents({{kOffFrame, 0x80, 62, 64}});
  const std::vector<float> out = render(kBlockFrames)[0];
  EXPECT_NEAR(out[0], 293.66f * 0.001f, 1e-4f);
  int firstChange = -1;
  for (int s = 1; s < kBlockFrames && firstChange < 0; ++s)
    if (out[static_cast<size_t>(s)] != out[0]) firstChange = s;
  EXPECT_EQ(firstChange, kOffFrame);
  EXPECT_LT(out[kBlockFrames - 1], out[0]);
  // The voice goes on gliding to C4 and stays there, released by C4's note off.
  for (int i = 0; i < 10; ++i) render(kBlockFrames);
  EXPECT_NEAR(render(kBlockFrames)[0][0], 261.63f * 0.001f, 1e-4f);
}

}  // namespace
}  // namespace velostrin::test
