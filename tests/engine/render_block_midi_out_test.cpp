// The MIDI-out queue's empty mark: the render skips the scan of a queue
// marked empty, so the mark must never be clear while an entry is in use.
// Notes are queued through note on, completed through note off, sent by
// rendered blocks, overflow the queue and are dropped by a reset; after
// every step the mark is checked against the entries.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/mcc_space.h"
#include "core/plugin.h"
#include "engine/render_fixture.h"
#include "midi/midi_out_queue.h"
#include "midi/note_event.h"
#include "midi/note_off.h"
#include "midi/note_on.h"

namespace velostrin::test {
namespace {

enum class RenderBlockMidiOutStep {
  kOn,        // a note on: key, time offset from samplepos, off time offset (or -1)
  kOff,       // a note off of key at samplepos + offset
  kRender,    // one block of `key` frames (0 allowed)
  kFill,      // note ons until the queue overflows
  kReset,     // suspend and resume: the queue is cleared
  kEnableOn,  // the output enable of note ons and offs of key on channel 0
};

struct RenderBlockMidiOutAction {
  RenderBlockMidiOutStep step;
  int key;
  int64_t at;
  int64_t off;
};

struct RenderBlockMidiOutCase {
  std::string name;
  std::vector<RenderBlockMidiOutAction> actions;
  size_t sent;      // MIDI events the host received in all
  bool markedEnd;   // the mark after the last step
};

using S = RenderBlockMidiOutStep;
constexpr int64_t kRenderBlockMidiOutFar = std::numeric_limits<int64_t>::max() / 4;

class RenderBlockMidiOut : public RenderFixture {
 protected:
  // Entries in use, and the mark agrees with them.
  int checkedEntries(const std::string& where) {
    const MidiOutQueue& q = plugin().midiOut;
    int used = 0;
    for (const MidiOutNote& e : q.notes) used += e.key >= 0 ? 1 : 0;
    EXPECT_TRUE(q.mayHoldNotes || used == 0) << where << ": " << used << " entries behind a clear mark";
    return used;
  }

  void apply(const RenderBlockMidiOutAction& a) {
    Plugin& p = plugin();
    const int64_t now = p.samplepos.load();
    switch (a.step) {
      case S::kOn:
        noteOn(p, noteOnEvent(a.key, 100, 64, 0, 0, now + a.at, a.off < 0 ? kNoTime : now + a.off, 0));
        break;
      case S::kOff:
        noteOff(p, noteOffEvent(a.key, 64, now + a.at, 0x80, 0.0f, -1, 0.0f, 0, -1));
        break;
      case S::kRender:
        render(a.key);
        break;
      case S::kFill:
        for (int i = 0; i < kMidiOutQueueSize + 8; ++i)
          noteOn(p, noteOnEvent(i % 128, 100, 64, 0, 0, now + kRenderBlockMidiOutFar, kNoTime, 0));
        break;
      case S::kReset:
        dispatch(vst::effMainsChanged, 0, 0);
        dispatch(vst::effMainsChanged, 0, 1);
        break;
      case S::kEnableOn:
        p.mcc.mccIoEnable[0][kMccNoteOnEnable + a.key] |= kMccOutputEnable;
        p.mcc.mccIoEnable[0][kMccNoteOffEnable + a.key] |= kMccOutputEnable;
        break;
    }
  }
};

TEST_F(RenderBlockMidiOut, TheEmptyMarkIsNeverClearWhileAnEntryIsInUse) {
  const std::vector<RenderBlockMidiOutCase> cases = {
      {"a loaded instrument starts empty", {{S::kRender, kBlock, 0, 0}}, 0, false},
      {"a direct note is sent and frees its entry",
       {{S::kOn, 60, 3, 10}, {S::kRender, kBlock, 0, 0}, {S::kRender, kBlock, 0, 0}},
       2,
       false},
      {"a direct note due in a later block keeps the mark",
       {{S::kOn, 61, kBlock + 5, kBlock + 9},
        {S::kRender, kBlock, 0, 0},
        {S::kRender, kBlock, 0, 0},
        {S::kRender, kBlock, 0, 0}},
       2,
       false},
      {"an open note waits for its note off",
       {{S::kEnableOn, 62, 0, 0},
        {S::kOn, 62, 0, -1},
        {S::kRender, kBlock, 0, 0},
        {S::kRender, kBlock, 0, 0},
        {S::kOff, 62, 1, 0},
        {S::kRender, kBlock, 0, 0},
        {S::kRender, kBlock, 0, 0}},
       2,
       false},
      {"an open note never released stays marked",
       {{S::kOn, 63, 0, -1}, {S::kRender, kBlock, 0, 0}, {S::kRender, kBlock, 0, 0}},
       0,
       true},
      {"notes queued between blocks and in one block from several keys",
       {{S::kOn, 0, 0, 1},
        {S::kOn, 127, 2, 4},
        {S::kRender, kBlock, 0, 0},
        {S::kOn, 64, 0, 2 * kBlock},
        {S::kRender, kBlock, 0, 0},
        {S::kOn, 65, 1, 2},
        {S::kRender, kBlock, 0, 0},
        {S::kRender, kBlock, 0, 0}},
       8,
       false},
      {"a zero-frame block sends only what is due at its start",
       {{S::kOn, 66, 0, 1}, {S::kRender, 0, 0, 0}, {S::kRender, 0, 0, 0}, {S::kRender, kBlock, 0, 0}},
       2,
       false},
      {"a note off before its note on",
       {{S::kOn, 67, 20, 5}, {S::kRender, kBlock, 0, 0}, {S::kRender, kBlock, 0, 0}},
       2,
       false},
      {"a far-off note keeps the mark",
       {{S::kOn, 68, kRenderBlockMidiOutFar, kRenderBlockMidiOutFar + 1}, {S::kRender, kBlock, 0, 0}},
       0,
       true},
      {"an overflowing queue stays marked",
       {{S::kFill, 0, 0, 0}, {S::kRender, kBlock, 0, 0}, {S::kOn, 69, 0, 1}, {S::kRender, kBlock, 0, 0}},
       0,
       true},
      {"far notes still waiting over a reset are queued by the render beside a new note",
       {{S::kOn, 72, kRenderBlockMidiOutFar, -1},
        {S::kOn, 73, kRenderBlockMidiOutFar, kRenderBlockMidiOutFar + 1},
        {S::kReset, 0, 0, 0},
        {S::kRender, kBlock, 0, 0},
        {S::kOn, 70, 0, 3},
        {S::kRender, kBlock, 0, 0}},
       2,
       true},
      {"a reset with an open note",
       {{S::kOn, 71, 0, -1}, {S::kRender, kBlock, 0, 0}, {S::kReset, 0, 0, 0}, {S::kRender, kBlock, 0, 0}},
       0,
       false},
  };
  load("LAYER\r\nOUT = 0\r\n");
  for (const RenderBlockMidiOutCase& c : cases) {
    SCOPED_TRACE(c.name);
    apply({S::kReset, 0, 0, 0});
    for (int k = 0; k < 128; ++k) {
      plugin().mcc.mccIoEnable[0][kMccNoteOnEnable + k] &= static_cast<uint8_t>(~kMccOutputEnable);
      plugin().mcc.mccIoEnable[0][kMccNoteOffEnable + k] &= static_cast<uint8_t>(~kMccOutputEnable);
    }
    checkedEntries("after the reset");
    hostRecord().clear();
    for (size_t i = 0; i < c.actions.size(); ++i) {
      apply(c.actions[i]);
      checkedEntries("after step " + std::to_string(i));
    }
    EXPECT_EQ(hostRecord().sent().size(), c.sent);
    EXPECT_EQ(plugin().midiOut.mayHoldNotes, c.markedEnd);
  }
}

}  // namespace
}  // namespace velostrin::test
