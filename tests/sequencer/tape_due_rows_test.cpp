// The tape's due rows through the host entries: a beat with more notes than
// one block starts plays every one of them, in tape order, over the next
// blocks, each carried note starting at its block's first sample with its
// length kept and going out as MIDI with its note off; a chord that fits a
// block's bound plays at its own samples whatever the block size and the
// polyphony.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sequencer/sequencer_fixture.h"

namespace velostrin::test {
namespace {

class TapeDueRowsTest : public SequencerFixture {
 protected:
  // Loads the sequencer instrument with `common`, plays the tape (LIVE) and
  // empties the host's MIDI record.
  void playTape(int block, const std::string& common = "") {
    loadSequencer(common);
    plugin().log.debugLevel = 1;
    render(block);
    hostSetsStatus(kSequencerLive);
    render(block);
    ASSERT_EQ(tape().status.load(), kSequencerLive);
    hostRecord().clear();
  }

  // The notes one rendered block started: key and trigger of each voice
  // among the first `slots` (the voices the polyphony lets notes take; a
  // stolen note's record sounds out in a slot above them) whose start count
  // moved.
  struct StartedNote {
    int key;
    int64_t trigger;
    int64_t length;
  };
  std::vector<StartedNote> renderAndCollectNotes(int block, int slots = kVoiceCount) {
    uint32_t before[kVoiceCount];
    for (int i = 0; i < kVoiceCount; ++i) before[i] = voice(i).startCount;
    render(block);
    std::vector<StartedNote> notes;
    for (int i = 0; i < slots; ++i) {
      const Voice& v = voice(i);
      if (v.startCount == before[i]) continue;
      notes.push_back({v.key, v.triggerTime, v.releaseTime == kNoTime ? -1 : v.releaseTime - v.triggerTime});
    }
    return notes;
  }
};

// A note row's length on the tape follows its key, so that a started voice
// tells which length it must have kept.
int64_t dueNoteLength(int key) { return 16 + key % 7; }

// Thousands of notes on one beat, a controller row among them and one just
// after, a note long after, at block sizes around and far from the bound:
// every note plays once, in tape order; the beat's block starts its notes at
// the beat, every later block its share at its first sample, none more voices
// than the block's bound; each note keeps its length; every block but the
// last leaves rows for the next (Tape::blocksCarried counts them, and the log
// says so once); the MIDI the tape sends strikes every key each block
// starts and ends each with a note off after its note on, none lost.
TEST_F(TapeDueRowsTest, AHugeBeatPlaysEveryNoteInOrderOverTheNextBlocks) {
  constexpr int kNotes = 3000;
  for (const int block : {64, 512, 4096}) {
    SCOPED_TRACE("block " + std::to_string(block));
    playTape(block);
    const int bound = tapeVoiceStartsPerBlock(plugin(), block);
    ASSERT_GE(bound, kTapeVoiceStartsAtOnce);
    // The beat falls in the next block.
    const int64_t beat = plugin().samplepos + block / 2;
    {
      Tape& t = tape();
      for (int i = 0; i < kNotes; ++i) {
        const int key = 40 + i % 60;
        t.rows[i] = TapeRow{beat, beat + dueNoteLength(key), static_cast<float>(key), 0, 100.0f, 0.0f};
      }
      t.rows[kNotes / 2] = TapeRow{beat, beat, 1007.0f, 0, 77.0f, 0.0f};
      t.rows[kNotes] = TapeRow{beat + 2, beat + 2, 1010.0f, 0, 33.0f, 0.0f};
      t.rows[kNotes + 1] = TapeRow{beat + 10000000, beat + 10002000, 60.0f, 0, 100.0f, 0.0f};
      t.rowCount = kNotes + 2;
      t.origin = beat;
      t.cursor = 0;
    }
    const int64_t carriedBefore = tape().blocksCarried;
    int blocks = 0;
    int played = 0;
    bool startsInPlace = true;
    bool lengthsKept = true;
    bool rowsInOrder = true;
    bool withinBound = true;
    // One note on per key and sample: notes of one key starting together
    // go out as one, ended by the last of their note offs.
    int expectedOns = 0;
    while (tape().cursor <= kNotes && blocks < kNotes) {
      const int cursor = tape().cursor;
      const int64_t blockStart = plugin().samplepos;
      const std::vector<StartedNote> started = renderAndCollectNotes(block);
      ++blocks;
      const int rows = tape().rowsPlayedThisBlock;
      ASSERT_EQ(tape().cursor, cursor + rows);
      std::vector<int> due;
      for (int r = cursor; r < cursor + rows; ++r)
        if (tape().rows[r].code < 1000.0f) due.push_back(static_cast<int>(tape().rows[r].code));
      // One LAYER: a note is one voice start.
      if (tape().voiceStartsThisBlock != static_cast<int>(due.size()) ||
          tape().voiceStartsThisBlock > bound || rows > kTapeRowsPerBlock)
        withinBound = false;
      std::vector<int> keys;
      for (const StartedNote& n : started) {
        keys.push_back(n.key);
        if (n.trigger != (blocks == 1 ? beat : blockStart)) startsInPlace = false;
        if (n.length != dueNoteLength(n.key)) lengthsKept = false;
      }
      std::sort(keys.begin(), keys.end());
      std::sort(due.begin(), due.end());
      if (keys != due) rowsInOrder = false;
      expectedOns += static_cast<int>(std::unique(due.begin(), due.end()) - due.begin());
      played += rows;
    }
    EXPECT_TRUE(withinBound);
    EXPECT_TRUE(startsInPlace);
    EXPECT_TRUE(lengthsKept);
    EXPECT_TRUE(rowsInOrder);
    EXPECT_EQ(played, kNotes + 1);
    EXPECT_GE(blocks, (kNotes - 1 + bound - 1) / bound);
    EXPECT_EQ(tape().blocksCarried - carriedBefore, blocks - 1);
    EXPECT_EQ(tape().rowsCarriedFrom, -1);
    EXPECT_EQ(plugin().mcc.currentValue[0][7], 77.0f);
    EXPECT_EQ(plugin().mcc.currentValue[0][10], 33.0f);
    EXPECT_NE(log().find("more TAPE rows due at once than a block plays"), std::string::npos);
    // The last note waits for its time.
    EXPECT_EQ(tape().cursor, kNotes + 1);
    render(block);
    EXPECT_EQ(tape().rowsPlayedThisBlock, 0);
    // Every note went out with its note off, each off after its on.
    std::map<int, int> open;
    int ons = 0;
    bool offBeforeOn = false;
    for (const std::string& m : hostRecord().sent()) {
      const int status = std::stoi(m.substr(0, 2), nullptr, 16);
      const int key = std::stoi(m.substr(3, 2), nullptr, 16);
      const int velocity = std::stoi(m.substr(6, 2), nullptr, 16);
      if ((status & 0xF0) == 0x90 && velocity > 0) {
        ++open[key];
        ++ons;
      } else if ((status & 0xF0) == 0x80 || (status & 0xF0) == 0x90) {
        if (--open[key] < 0) offBeforeOn = true;
      }
    }
    EXPECT_EQ(ons, expectedOns);
    EXPECT_FALSE(offBeforeOn);
    for (const auto& [key, count] : open) EXPECT_EQ(count, 0) << "key " << key;
  }
}

// Chords and close notes that fit a block's bound, as ordinary tapes hold
// them, play at their own samples in the block they fall in, however small
// the block and whatever the polyphony (a mono line's two notes in one block
// included): none waits for a later block.
TEST_F(TapeDueRowsTest, NotesWithinTheBoundPlayAtTheirSamplesAtAnyBlockSizeAndPolyphony) {
  struct OrdinaryDueCase {
    const char* name;
    const char* common;
    int block;
    int notes;
    int64_t spacing;  // samples between two notes' starts
    int slots;        // the voices the polyphony lets notes take
    int holding;      // the voices left with their notes (the polyphony steals)
  };
  const OrdinaryDueCase cases[] = {
      {"a chord of the whole bound in blocks of 8", "", 8, kTapeVoiceStartsAtOnce, 0, kVoiceCount,
       kTapeVoiceStartsAtOnce},
      {"a chord of the whole bound in blocks of 1", "", 1, kTapeVoiceStartsAtOnce, 0, kVoiceCount,
       kTapeVoiceStartsAtOnce},
      {"a three-note chord at POLY 2 per channel", "POLY -2\r\n", 64, 3, 0, 32, 2},
      {"a mono line's two notes in one block", "POLY 1\r\n", 512, 2, 300, 1, 1},
      {"four notes in one block of 4096 at POLY 1", "POLY 1\r\n", 4096, 4, 900, 1, 1},
  };
  for (const OrdinaryDueCase& c : cases) {
    SCOPED_TRACE(c.name);
    playTape(c.block, c.common);
    // The notes fall in the next block but one, the first a frame in.
    const int64_t first = plugin().samplepos + c.block + (c.block > 1 ? 1 : 0);
    std::vector<Row> due;
    for (int i = 0; i < c.notes; ++i) {
      const int64_t on = first + i * c.spacing;
      due.push_back(Row{on, on + 200, static_cast<float>(48 + i), 0, 100.0f});
    }
    setTape(due, first);
    const int64_t carriedBefore = tape().blocksCarried;
    render(c.block);
    ASSERT_EQ(tape().cursor, 0);
    const uint32_t startsBefore = plugin().voices.startsMade;
    const std::vector<StartedNote> started = renderAndCollectNotes(c.block, c.slots);
    EXPECT_EQ(tape().cursor, c.notes);
    EXPECT_EQ(tape().voiceStartsThisBlock, c.notes);
    EXPECT_EQ(plugin().voices.startsMade - startsBefore, static_cast<uint32_t>(c.notes));
    EXPECT_EQ(tape().blocksCarried, carriedBefore);
    // The voices still holding their notes started at their rows' samples.
    for (const StartedNote& n : started) EXPECT_EQ(n.trigger, first + (n.key - 48) * c.spacing) << n.key;
    EXPECT_EQ(started.size(), static_cast<size_t>(c.holding));
  }
}

// The bound grows with the block's length in time (so that a beat's notes
// play out at one pace whatever the host's blocks), never below the chord
// that plays at once nor above the voices there are.
TEST_F(TapeDueRowsTest, TheBoundOfVoiceStartsFollowsTheBlocksLength) {
  playTape(512);
  const double rate = static_cast<double>(plugin().getSampleRate());
  for (const int64_t frames :
       {int64_t{-5}, int64_t{0}, int64_t{1}, int64_t{512}, int64_t{4096}, int64_t{8192}, int64_t{1} << 40}) {
    const int bound = tapeVoiceStartsPerBlock(plugin(), frames);
    const double share = static_cast<double>(frames) * kTapeVoiceStartsPerSecond / rate;
    EXPECT_GE(bound, kTapeVoiceStartsAtOnce) << frames;
    EXPECT_LE(bound, kVoiceCount) << frames;
    if (share > kTapeVoiceStartsAtOnce && share < kVoiceCount) {
      EXPECT_EQ(bound, static_cast<int>(share)) << frames;
    }
  }
  EXPECT_GT(tapeVoiceStartsPerBlock(plugin(), 4096), tapeVoiceStartsPerBlock(plugin(), 512));
}

}  // namespace
}  // namespace velostrin::test
