// test-labels: threads
// The host's MIDI events: channel window and swap, controllers, program and
// bank, pitch bend, channel-mode messages, keyswitch and temperament keys,
// RPN/NRPN and the seven-controller message, and the timing of notes.
#include "midi/midi_events.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "core/mcc_set.h"
#include "midi/midi_fixture.h"

namespace velostrin::test {
namespace {

class MidiEvents : public MidiFixture {
 protected:
  void SetUp() override {
    MidiFixture::SetUp();
    loadLayers(1);
    plugin().samplepos = 10000;
  }
  float cc(int channel, int mcc) { return plugin().mcc.currentValue[channel][mcc]; }
};

TEST_F(MidiEvents, ChannelWindowAndSwap) {
  Plugin& p = plugin();
  struct Case {
    int low, high, source, destination;
    int channelIn;
    int channelSeen;  // -1: dropped
  };
  const Case cases[] = {
      {0, 15, -1, -1, 5, 5}, {0, 15, 0, 2, 0, 2},  {0, 15, 0, 2, 2, 0},
      {0, 15, 0, 2, 7, 7},   {0, 1, 0, 2, 2, -1},  // outside the window before the swap
      {0, 1, 0, 2, 0, -1},                         // swapped out of the window
      {3, 4, -1, -1, 2, -1}, {3, 4, -1, -1, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << ".." << c.high << " swap " << c.source << "<->"
                                    << c.destination << " ch " << c.channelIn);
    p.engine.midiChannelLow = c.low;
    p.engine.midiChannelHigh = c.high;
    p.mcc.midiSwapSource = static_cast<int16_t>(c.source);
    p.mcc.midiSwapDestination = static_cast<int16_t>(c.destination);
    for (int ch = 0; ch < 16; ++ch) p.mcc.currentValue[ch][7] = 0.0f;
    sendEvents({{0, 0xB0 | c.channelIn, 7, 99}});
    for (int ch = 0; ch < 16; ++ch)
      EXPECT_EQ(cc(ch, 7), ch == c.channelSeen ? 99.0f : 0.0f) << "channel " << ch;
  }
}

TEST_F(MidiEvents, ASwapEndCanFollowAController) {
  Plugin& p = plugin();
  // Read on the event's own channel, rounded: channel 3.
  for (int ch = 0; ch < 16; ++ch) p.mcc.currentValue[ch][20] = p.mcc.previousValue[ch][20] = 2.5f;
  p.mcc.midiSwapSource = 10000 + 20;
  p.mcc.midiSwapDestination = 1;
  sendEvents({{0, 0xB0, 7, 50}, {0, 0xB1, 7, 60}});
  // Channel 0 is neither end: unchanged; channel 1 becomes the source, 3.
  EXPECT_EQ(cc(0, 7), 50.0f);
  EXPECT_EQ(cc(3, 7), 60.0f);
  EXPECT_EQ(cc(1, 7), 0.0f);
}

TEST_F(MidiEvents, ControllersPressureBendProgramAndBank) {
  Plugin& p = plugin();
  p.ui.programTableChanged = 0;
  sendEvents({{0, 0xB2, 7, 100},
              {0, 0xB2, 100, 5},
              {0, 0xB2, 105, 5},
              {0, 0xD2, 33, 0},
              {0, 0xA2, 60, 77},
              {0, 0xB2, 0, 1},
              {0, 0xB2, 32, 3},
              {0, 0xC2, 9, 0}});
  EXPECT_EQ(cc(2, 7), 100.0f);
  EXPECT_EQ(cc(2, 100), 0.0f);  // RPN and custom-message numbers store nothing
  EXPECT_EQ(cc(2, 105), 0.0f);
  EXPECT_EQ(cc(2, 133), 33.0f);
  EXPECT_EQ(p.mcc.polyAftertouch[2][60], 77.0f);
  EXPECT_EQ(cc(2, 134), 9.0f);
  EXPECT_EQ(cc(2, 155), 131.0f);  // bank 1 x 128 + 3
  EXPECT_EQ(p.ui.programTableChanged.load(), 1);

  struct Bend {
    int lsb, msb;
    float value;
  };
  for (const Bend& b : {Bend{0, 64, 0.0f}, Bend{127, 127, 8191.0f / 8192.0f}, Bend{0, 0, -1.0f}}) {
    sendEvents({{0, 0xE4, b.lsb, b.msb}});
    EXPECT_NEAR(cc(4, 135), b.value, 2e-4f) << b.lsb << " " << b.msb;
  }
}

TEST_F(MidiEvents, NoteTimesComeFromTheDeltaFramesAloneWithinTheBlock) {
  // Hosts leave noteOffset (an offset into the note, not a time) unset:
  // whatever it holds, the note sounds at its deltaFrames, held within the
  // block of 64 frames the host announced.
  struct Case {
    int delta;
    int noteOffset;
    int64_t trigger;
  };
  const Case cases[] = {
      {10, 0, 10010},
      {20, 100, 10020},
      {30, -7, 10030},
      {0, 0x7FFFFFFF, 10000},
      {63, 123456, 10063},
      {64, 0, 10063},
      {100000, 5, 10063},
      {-3, 0, 10000},
      {INT32_MIN, INT32_MIN, 10000},
      {INT32_MAX, INT32_MAX, 10063},
  };
  int key = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "delta " << c.delta << " offset " << c.noteOffset);
    sendEvents({{c.delta, 0x90, key, 100, c.noteOffset}});
    int found = -1;
    for (int i : sounding())
      if (voice(i).key == key) found = i;
    ASSERT_GE(found, 0);
    EXPECT_EQ(voice(found).triggerTime, c.trigger);
    ++key;
  }
  // Three notes in one block, each with garbage in noteOffset, all start at
  // their own times.
  sendEvents({{1, 0x90, 90, 100, 9999}, {2, 0x90, 91, 100, -9999}, {3, 0x90, 92, 100, 77}});
  for (int i : sounding()) {
    if (voice(i).key < 90) continue;
    EXPECT_EQ(voice(i).triggerTime, 10000 + voice(i).key - 89) << voice(i).key;
  }
}

TEST_F(MidiEvents, ANoteOffCarriesItsDeltaFrames) {
  sendEvents({{10, 0x90, 60, 100}, {20, 0x90, 62, 100}});
  const std::vector<int> v = sounding();
  ASSERT_EQ(v.size(), 2u);
  // Velocity 0 is a note off taking the note-on velocity as release velocity.
  sendEvents({{5, 0x80, 60, 40, 0, 90}, {27, 0x90, 62, 0}});
  EXPECT_EQ(voice(v[0]).releaseTime, 10011);      // the trigger lies later: one sample after it
  EXPECT_EQ(voice(v[0]).releaseVelocity, 90.0f);  // the event's note-off velocity
  EXPECT_EQ(voice(v[1]).releaseTime, 10027);
  EXPECT_EQ(voice(v[1]).releaseVelocity, 100.0f);
}

TEST_F(MidiEvents, ADetuneOutsideItsRangeIsNoDetune) {
  struct Case {
    int detune;  // the byte the host left
    int cents;   // what the note sounds with
  };
  const Case cases[] = {{0, 0}, {-64, -64}, {63, 63}, {50, 50}, {-65, 0}, {64, 0}, {127, 0}, {-128, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detune);
    sendEvents({{0, 0x90, 69, 100, 0, 0, c.detune}});
    const std::vector<int> v = sounding();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(voice(v[0]).frequencyAndState, 440.0f * std::pow(2.0f, c.cents / 1200.0f), 0.01f);
    sendEvents({{0, 0x80, 69, 0}});
    render();
    render();
    for (int i = 0; i < kVoiceCount; ++i) voice(i).frequencyAndState = -1.0f;
  }
}

TEST_F(MidiEvents, TheMidiOutEchoOfADetunedNoteKeepsKeyAndDetuneTogether) {
  // Whatever key the echo is sent on, key + detune is the pitch that sounds.
  struct Case {
    int key;
    int detune;
  };
  const Case cases[] = {{60, 50}, {60, -50}, {60, 63}, {60, -64}, {60, 20}, {60, 0}, {64, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " " << c.detune);
    hostRecord().clear();
    sendEvents({{0, 0x90, c.key, 100, 0, 0, c.detune}});
    render();
    const std::vector<std::string> sent = hostRecord().sent();
    ASSERT_EQ(sent.size(), 1u);
    const int echoedKey = std::stoi(sent[0].substr(3, 2), nullptr, 16);
    const int echoedDetune = hostRecord().detunes[0];
    const int given = c.detune >= -64 && c.detune <= 63 ? c.detune : 0;
    EXPECT_NEAR(echoedKey * 100 + echoedDetune, c.key * 100 + given, 1);
    EXPECT_GE(echoedDetune, -64);
    EXPECT_LE(echoedDetune, 63);
    sendEvents({{0, 0x80, c.key, 0}});
    render();
    render();
    for (int i = 0; i < kVoiceCount; ++i) voice(i).frequencyAndState = -1.0f;
  }
}

TEST_F(MidiEvents, NoteInputEnablesAndSequencerOnly) {
  Plugin& p = plugin();
  p.mcc.mccIoEnable[0][1100 + 60] = 0;
  sendEvents({{0, 0x90, 60, 100}, {0, 0x90, 61, 100}});
  EXPECT_EQ(sounding().size(), 1u);
  p.mcc.mccIoEnable[0][1300 + 61] = 0;
  sendEvents({{0, 0x80, 61, 0}});
  EXPECT_EQ(voice(sounding()[0]).releaseTime, kNoTime);

  p.tape.status = kSequencerSeqOnly;
  sendEvents({{0, 0x90, 62, 100}, {0, 0xB0, 7, 11}});
  EXPECT_EQ(sounding().size(), 1u);
  EXPECT_EQ(cc(0, 7), 11.0f);
}

TEST_F(MidiEvents, ChannelModeMessages) {
  Plugin& p = plugin();
  sendEvents({{0, 0x90, 60, 100}, {0, 0x91, 61, 100}});
  const std::vector<int> v = sounding();
  ASSERT_EQ(v.size(), 2u);
  p.mcc.mccIoEnable[0][123] = 0;
  sendEvents({{40, 0xB0, 123, 0}});
  EXPECT_EQ(voice(v[0]).releaseTime, kNoTime);
  p.mcc.mccIoEnable[0][123] = kMccInputEnable;
  const int64_t trigger = voice(v[0]).triggerTime;
  sendEvents({{40, 0xB0, 123, 0}});
  EXPECT_EQ(voice(v[0]).releaseTime, 10040);  // at its own sample, as a note off there
  EXPECT_EQ(voice(v[0]).triggerTime, trigger);
  EXPECT_EQ(voice(v[1]).releaseTime, kNoTime);  // another channel

  // All sound off books the silence at its own sample, on its channel only;
  // nothing is suspended.
  sendEvents({{25, 0xB1, 120, 0}});
  EXPECT_EQ(voice(v[1]).soundOffPending, 1);
  EXPECT_EQ(voice(v[1]).soundOffTime, 10025);
  EXPECT_EQ(voice(v[0]).soundOffPending, 0);
  EXPECT_EQ(p.flags.suspendRequest.load(), 0);

  // Reset all controllers rests the performance controllers of its channel
  // (volume, pan and bank kept; the parameter selection back to null) and
  // leaves other channels and every voice alone; local control does nothing.
  const std::vector<int> before = sounding();
  sendEvents({{0, 0xB2, 1, 90},  {0, 0xB2, 11, 30}, {0, 0xB2, 64, 127}, {0, 0xB2, 7, 80},
              {0, 0xB2, 10, 20}, {0, 0xE2, 0, 100}, {0, 0xD2, 70, 0},   {0, 0xA2, 60, 50},
              {0, 0xB2, 101, 0}, {0, 0xB2, 100, 0}, {0, 0xB3, 1, 90}});
  ASSERT_EQ(p.rpn.number[2], 0);
  sendEvents({{5, 0xB2, 121, 0}, {5, 0xB2, 122, 0}});
  EXPECT_EQ(cc(2, 1), 0.0f);
  EXPECT_EQ(cc(2, 11), 127.0f);
  EXPECT_EQ(cc(2, 64), 0.0f);
  EXPECT_EQ(cc(2, kMccPitchBend), 0.0f);
  EXPECT_EQ(cc(2, kMccChannelPressure), 0.0f);
  EXPECT_EQ(p.mcc.polyAftertouch[2][60], 0.0f);
  EXPECT_EQ(p.mcc.changeTime[2][1], 10005);  // at the message's own sample
  EXPECT_EQ(cc(2, 7), 80.0f);
  EXPECT_EQ(cc(2, 10), 20.0f);
  EXPECT_EQ(p.rpn.number[2], kRpnNullParameter);
  EXPECT_EQ(p.rpn.state[2], kRpnIdle);
  EXPECT_EQ(cc(3, 1), 90.0f);
  EXPECT_EQ(sounding(), before);
  EXPECT_EQ(p.flags.suspendRequest.load(), 0);
  p.mcc.mccIoEnable[2][121] = 0;  // the input enable holds for CC 121 too
  sendEvents({{0, 0xB2, 1, 90}, {5, 0xB2, 121, 0}});
  EXPECT_EQ(cc(2, 1), 90.0f);
}

TEST_F(MidiEvents, SustainAndSostenutoPedalsHoldAndLetGo) {
  Plugin& p = plugin();
  p.pedals.holdFullMcc = 64;
  p.pedals.sostenutoFullMcc = 66;
  sendEvents({{0, 0x90, 60, 100}, {5, 0xB0, 66, 127}, {5, 0x90, 62, 100}, {5, 0xB0, 64, 127}});
  const std::vector<int> v = sounding();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(p.pedals.holdFullState[0], 1);
  EXPECT_EQ(voice(v[0]).pedalLatch[kFullSostenutoLatch], 1);  // sounding when the pedal went down
  EXPECT_EQ(voice(v[1]).pedalLatch[kFullSostenutoLatch], 0);
  // The note off books the release at once; the pedals hold the sound.
  sendEvents({{8, 0x80, 60, 0}, {8, 0x80, 62, 0}});
  EXPECT_EQ(voice(v[0]).releaseTime, 10008);
  EXPECT_EQ(voice(v[1]).releaseTime, 10008);
  sendEvents({{0, 0xB0, 64, 0}, {0, 0xB0, 66, 0}});
  EXPECT_EQ(p.pedals.holdFullState[0], 0);
  EXPECT_EQ(voice(v[0]).pedalLatch[kFullSostenutoLatch], 0);
}

// While the render is held off (a sample slot being replaced, a load) the
// block's note ons are dropped, but releases and controller moves wait for
// the next played block, so no note hangs.
TEST_F(MidiEvents, ReleasesAndControllersWaitOutAHold) {
  Plugin& p = plugin();
  p.pedals.holdFullMcc = 64;
  sendEvents({{0, 0x90, 60, 100}, {0, 0x90, 62, 100}, {0, 0xB0, 64, 127}});
  const std::vector<int> v = sounding();
  ASSERT_EQ(v.size(), 2u);
  p.flags.suspendRequest = 1;
  sendEvents({{3, 0x80, 60, 0}, {3, 0x90, 62, 0}, {4, 0xB0, 7, 90}, {4, 0xB0, 64, 0}, {5, 0x90, 64, 100}});
  for (int i : v) EXPECT_LT(voice(i).releaseTime, 0) << i;  // nothing touched while held
  EXPECT_NE(cc(0, 7), 90.0f);
  p.flags.suspendRequest = 0;
  p.samplepos = 20000;
  sendEvents({});
  for (int i : v) EXPECT_EQ(voice(i).releaseTime, 20000) << i;  // released at the block start
  EXPECT_EQ(cc(0, 7), 90.0f);
  EXPECT_EQ(p.pedals.holdFullState[0], 0);
  EXPECT_EQ(sounding().size(), 2u);  // the note on that came during the hold never sounds
}

TEST_F(MidiEvents, KeyswitchKeysNeverSound) {
  Plugin& p = plugin();
  MccSpace& s = p.mcc;
  s.keyswitchKeyTable[0][24] = s.keyswitchKeyTable[0][25] = s.keyswitchKeyTable[0][26] =
      s.keyswitchKeyTable[0][27] = 1;
  s.keyswitchMode[1] = 0;
  s.keyswitchFirstKey[1] = 24;
  s.keyswitchLastKey[1] = 27;
  s.keyswitchMaximum[1] = 27;
  s.keyStates[24] = s.keyStates[25] = s.keyStates[27] = 5;
  sendEvents({{0, 0x90, 26, 100}, {0, 0x80, 26, 0}});
  EXPECT_TRUE(sounding().empty());
  EXPECT_EQ(s.keyStates[24], 0);
  EXPECT_EQ(s.keyStates[25], 0);
  EXPECT_EQ(s.keyStates[26], 1);
  EXPECT_EQ(s.keyStates[27], 0);

  // Mode 2: the first key steps down, the last up, wrapping both ways.
  s.keyswitchKeyTable[0][40] = s.keyswitchKeyTable[0][41] = 2;
  s.keyswitchMode[2] = 2;
  s.keyswitchFirstKey[2] = 40;
  s.keyswitchLastKey[2] = 41;
  s.keyswitchBase[2] = 0;
  s.keyswitchMaximum[2] = 3;
  sendEvents({{0, 0x90, 40, 100}});
  EXPECT_EQ(s.keyStates[40], 3);
  EXPECT_EQ(s.keyStates[41], 3);
  sendEvents({{0, 0x90, 41, 100}});
  EXPECT_EQ(s.keyStates[41], 0);
  EXPECT_TRUE(sounding().empty());
}

TEST_F(MidiEvents, TheTemperamentKeyStepsAndWraps) {
  Plugin& p = plugin();
  p.temperaments.link = 400 + 30;
  const int count = 3;
  p.temperaments.count = count;
  p.temperaments.current = count - 2;
  sendEvents({{0, 0x90, 30, 100}});
  EXPECT_EQ(p.temperaments.current, count - 1);
  sendEvents({{0, 0x90, 30, 100}, {0, 0x80, 30, 0}});
  EXPECT_EQ(p.temperaments.current, 0);
  EXPECT_EQ(p.mcc.keyStates[30], 0);
  EXPECT_TRUE(sounding().empty());
}

TEST_F(MidiEvents, RpnDataAndLinks) {
  Plugin& p = plugin();
  const RpnTables& r = p.rpn;
  sendEvents({{0, 0xB0, 101, 0}, {0, 0xB0, 100, 0}, {0, 0xB0, 6, 2}, {0, 0xB0, 38, 0}});
  EXPECT_EQ(r.rpnValues[0][0], 256);
  EXPECT_EQ(r.state[0], kRpnReceivingRpnData);
  sendEvents({{0, 0xB0, 96, 0}, {0, 0xB0, 97, 10}});
  EXPECT_EQ(r.rpnValues[0][0], 256 + 1 - 10);
  // After data entry an LSB alone keeps only its own seven bits.
  sendEvents({{0, 0xB0, 101, 1}, {0, 0xB0, 100, 1}, {0, 0xB0, 6, 0}, {0, 0xB0, 100, 5}});
  EXPECT_EQ(r.number[0], 5);
  // The null parameter returns to IDLE: data entry changes nothing.
  sendEvents({{0, 0xB0, 101, 127}, {0, 0xB0, 100, 127}, {0, 0xB0, 6, 9}});
  EXPECT_EQ(r.state[0], kRpnIdle);
  EXPECT_EQ(r.rpnValues[0][16383], 0);
  // NRPN with a unit link on channel 3.
  rpnLinkWord(p.rpn, false, 3, 2) = static_cast<int16_t>(20 + 1024 * 3);
  sendEvents({{0, 0xB3, 99, 0}, {0, 0xB3, 98, 2}, {0, 0xB3, 6, 64}});
  EXPECT_NEAR(cc(3, 20), 8192.0f / 16383.0f, 1e-5f);
  // One disabled enable of the eight switches the receiver off.
  p.mcc.mccIoEnable[0][96] = 0;
  sendEvents({{0, 0xB0, 101, 0}, {0, 0xB0, 100, 0}, {0, 0xB0, 6, 3}});
  EXPECT_EQ(r.rpnValues[0][0], 247);
}

TEST_F(MidiEvents, RpnLinkModes) {
  struct Case {
    int mode;
    int value;
    float expected;
  };
  for (const Case& c : {Case{0, 8192 + 5, 64.0f}, Case{1, 8192 + 5, 5.0f}, Case{2, 300, 300.0f},
                        Case{3, 16383, 1.0f}, Case{4, 8192, 0.0f}, Case{4, 0, -1.0f}, Case{0, -1, -1.0f}})
    EXPECT_NEAR(rpnLinkValue(c.mode, c.value), c.expected, 1e-4f) << c.mode << " " << c.value;
}

TEST_F(MidiEvents, TheSevenControllerMessageWritesAnyMcc) {
  Plugin& p = plugin();
  // MCC 22 + 2 x 128 = 278 (poly aftertouch of key 78) = 1.5 (bits
  // 0x3FC00000); nothing happens before CC 108.
  sendEvents({{0, 0xB0, 102, 22},
              {0, 0xB0, 103, 2},
              {0, 0xB0, 104, 0},
              {0, 0xB0, 105, 0},
              {0, 0xB0, 106, 0},
              {0, 0xB0, 107, 126}});
  EXPECT_EQ(p.mcc.polyAftertouch[0][78], 0.0f);
  sendEvents({{0, 0xB0, 108, 3}});
  EXPECT_EQ(p.mcc.polyAftertouch[0][78], 1.5f);
  // A lone CC 108 sends the message again with new top bits: 0x1FC00000.
  sendEvents({{0, 0xB0, 108, 1}});
  EXPECT_EQ(p.mcc.polyAftertouch[0][78], 0x1.8p-64f);
}

}  // namespace
}  // namespace velostrin::test
