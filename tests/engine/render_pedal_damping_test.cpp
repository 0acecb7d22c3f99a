// The sustain pedal and the end of released voices, through the host entry:
// a pedal holding a released note lets its envelope fall over the decay
// time; lifting the pedal damps the note for good, so that pressing it again
// at once (a pedal change between two chords) does not catch the note again,
// nor does a pedal pressed after the key was let go; a voice the pedal holds
// ends once it has fallen silent, and one that is still audible goes on.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "midi/midi_fixture.h"

namespace velostrin::test {
namespace {

class RenderPedalDamping : public MidiFixture {
 protected:
  // Renders `blocks` blocks; returns the largest output magnitude of the
  // last one.
  float renderBlocks(int blocks) {
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b) {
      const std::vector<std::vector<float>>& out = render();
      peak = 0.0f;
      for (float x : out[0]) peak = std::max(peak, std::fabs(x));
    }
    return peak;
  }
};

// Half a second of decay-time release, 20 s while the pedal holds the note.
const char* const kSlowPedalEnvelopes[] = {
    "PEDAL 64\r\nLAYER\r\nOUT = ENV0(0.001, 20, 0, 0.5) * 0.5\r\n",
    "SAMPLE 0, 0, 0, 0.5, 2, 0\r\nPEDAL 64\r\nLAYER\r\nOUT = OSCG(\"Sgf000S\", 0, 0.001, 20, 0, 0.5) * "
    "0.5\r\n",
};

TEST_F(RenderPedalDamping, ALiftedPedalDampsReleasedNotesEvenWhenPressedAgain) {
  // 64-frame blocks at 48 kHz: 38 blocks are about 50 ms, 750 blocks 1 s.
  struct Case {
    const char* name;
    int liftBlocks;  // blocks the pedal stays up after the note off; 0: never lifted
    bool ends;
  };
  const Case cases[] = {
      {"pedal held throughout", 0, false},
      {"pedal lifted for 50 ms, then pressed again", 38, true},
      {"pedal lifted for one block, then pressed again", 1, true},
      {"pedal lifted for good", 100000, true},
  };
  for (const char* instrument : kSlowPedalEnvelopes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(instrument) + c.name);
      load(instrument);
      sendEvents({{0, 0xB0, 64, 127}, {1, 0x90, 60, 127}});
      renderBlocks(10);
      const std::vector<int> voices = sounding();
      ASSERT_EQ(voices.size(), 1u);
      const int v = voices[0];
      sendEvents({{3, 0x80, 60, 64}});
      const float held = renderBlocks(100);
      EXPECT_GT(held, 0.05f) << "the pedal holds the released note";
      if (c.liftBlocks > 0) {
        sendEvents({{0, 0xB0, 64, 0}});
        renderBlocks(std::min(c.liftBlocks, 1000));
        if (c.liftBlocks <= 1000) sendEvents({{0, 0xB0, 64, 127}});
      }
      // 1.5 s later: a damped note has ended, a held one still sounds.
      const float later = renderBlocks(1100);
      if (c.ends) {
        EXPECT_EQ(voice(v).frequencyAndState, -1.0f);
        EXPECT_EQ(later, 0.0f);
      } else {
        EXPECT_GT(voice(v).frequencyAndState, 0.0f);
        EXPECT_GT(later, 0.2f * held) << "a note the pedal holds falls over the decay time";
      }
      sendEvents({{0, 0xB0, 64, 0}});
      dispatch(vst::effMainsChanged, 0, 0);
      dispatch(vst::effMainsChanged, 0, 1);
    }
  }
}

TEST_F(RenderPedalDamping, ANoteReleasedBeforeThePedalGoesDownIsNotCaught) {
  for (const char* instrument : kSlowPedalEnvelopes) {
    SCOPED_TRACE(instrument);
    load(instrument);
    sendEvents({{1, 0x90, 60, 127}});
    renderBlocks(10);
    const std::vector<int> voices = sounding();
    ASSERT_EQ(voices.size(), 1u);
    const int v = voices[0];
    sendEvents({{3, 0x80, 60, 64}});
    renderBlocks(2);
    sendEvents({{0, 0xB0, 64, 127}});  // the pedal down while the note releases
    const float later = renderBlocks(1100);
    EXPECT_EQ(voice(v).frequencyAndState, -1.0f);
    EXPECT_EQ(later, 0.0f);
    sendEvents({{0, 0xB0, 64, 0}});
    dispatch(vst::effMainsChanged, 0, 0);
    dispatch(vst::effMainsChanged, 0, 1);
  }
}

TEST_F(RenderPedalDamping, AVoiceThePedalHoldsEndsOnceSilentAndNotBefore) {
  struct Case {
    const char* name;
    const char* instrument;
    bool ends;
  };
  const Case cases[] = {
      // Below the silence threshold (1e-7) from its first block.
      {"inaudible gain", "PEDAL 64\r\nLAYER\r\nOUT = ENV0(0.001, 20, 0, 0.5) * 0.00000001\r\n", true},
      // A decay of 50 ms: the pedal holds it over that time, then it is silent.
      {"short decay", "PEDAL 64\r\nLAYER\r\nOUT = ENV0(0.001, 0.05, 0, 0.5) * 0.5\r\n", true},
      {"long decay", "PEDAL 64\r\nLAYER\r\nOUT = ENV0(0.001, 20, 0, 0.5) * 0.5\r\n", false},
      {"short sample decay",
       "SAMPLE 0, 0, 0, 0.5, 2, 0\r\nPEDAL 64\r\nLAYER\r\nOUT = OSCG(\"Sgf000S\", 0, 0.001, 0.05, 0, "
       "0.5)\r\n",
       true},
      {"long sample decay",
       "SAMPLE 0, 0, 0, 0.5, 2, 0\r\nPEDAL 64\r\nLAYER\r\nOUT = OSCG(\"Sgf000S\", 0, 0.001, 20, 0, 0.5)\r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load(c.instrument);
    sendEvents({{0, 0xB0, 64, 127}, {1, 0x90, 60, 127}});
    renderBlocks(10);
    const std::vector<int> voices = sounding();
    ASSERT_EQ(voices.size(), 1u);
    const int v = voices[0];
    sendEvents({{3, 0x80, 60, 64}});
    renderBlocks(1600);  // 2.1 s, the pedal down throughout: a held voice ends after 1 s of silence
    if (c.ends) {
      EXPECT_EQ(voice(v).frequencyAndState, -1.0f);
    } else {
      EXPECT_GT(voice(v).frequencyAndState, 0.0f);
      EXPECT_GT(voice(v).blockPeak, 0.01f);
    }
    sendEvents({{0, 0xB0, 64, 0}});
    dispatch(vst::effMainsChanged, 0, 0);
    dispatch(vst::effMainsChanged, 0, 1);
  }
}

}  // namespace
}  // namespace velostrin::test
