// MIDI mappings, pedals, RPN links, keyswitches and SEED through the binary
// interface: instruments loaded by the real loader, MIDI handed to
// processEvents, blocks rendered through processReplacing, and what the fake
// host receives back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/mcc_set.h"
#include "core/vst_var.h"
#include "midi/midi_fixture.h"

namespace velostrin::test {
namespace {

class MidiMappingE2e : public MidiFixture {
 protected:
  // Loads an instrument whose ON and OFF conditions follow controllers at once.
  void loadNow(const std::string& text) {
    load(text);
    plugin().rates.smoothingDecay = 0.0f;
    plugin().rates.alphaMCC = 1.0f;
  }
  void blocks(int n) {
    for (int i = 0; i < n; ++i) render();
  }
  // The render pushes automation at most once per redraw-2 interval of wall
  // time: the next block may push at once.
  void allowAutomationPush() {
    plugin().uiSettings.redrawInterval[1] = 0;
    plugin().render.lastAutomationPush = 0;
  }
  std::vector<std::pair<int32_t, float>> automated() {
    std::lock_guard<std::mutex> lock(hostRecord().mutex);
    return hostRecord().automated;
  }
  // Channels of the sounding voices, in start order.
  std::vector<int> soundingChannels() {
    std::vector<int> out;
    for (int i : sounding()) out.push_back(voice(i).channel);
    return out;
  }
  // Hands the events to processEvents, renders a block and returns the
  // LAYERs of the voices the events started.
  std::vector<int> startedLayers(const std::vector<Event>& events) {
    uint32_t before[kVoiceCount];
    for (int i = 0; i < kVoiceCount; ++i) before[i] = voice(i).startCount;
    sendEvents(events);
    blocks(1);
    std::vector<int> layers;
    for (int i = kVoiceCount - 1; i >= 0; --i)
      if (voice(i).startCount != before[i] && voice(i).frequencyAndState > 0.0f)
        layers.push_back(voice(i).layerIndex);
    return layers;
  }
};

TEST_F(MidiMappingE2e, ALinkedControllerAndVarMoveEachOtherThroughTheHost) {
  loadNow(
      "VSTVAR 0, 0, \"Vol\", \"\", 0, 10, 1\r\n"
      "LINKCC 7, 0, 600, 0\r\n"
      "LAYER\r\nOUT = GAIN * 0.25\r\n");
  blocks(1);
  hostRecord().clear();
  // CC 7 from MIDI: the VAR follows and the host sees it as automation.
  sendEvents({{5, 0xB0, 7, 127}});
  allowAutomationPush();
  blocks(1);
  EXPECT_FLOAT_EQ(loadVarValue(plugin().vstVars, 0), 10.0f);
  bool seen = false;
  for (const auto& [index, value] : automated()) seen = seen || (index == 0 && value == 1.0f);
  EXPECT_TRUE(seen);
  // A host parameter change sends the CC.
  hostRecord().clear();
  effect_->setParameter(effect_, 0, 0.5f);
  blocks(1);
  EXPECT_FLOAT_EQ(plugin().mcc.currentValue[0][7], 63.5f);
  EXPECT_EQ(hostRecord().sent(), std::vector<std::string>{"B0 07 3F"});
}

TEST_F(MidiMappingE2e, ALoadsMidiOutputLeavesAtTheNextBlock) {
  make();
  loadNow(
      "VSTVAR 0, 0.5, \"Vol\", \"\", 0, 1, 1\r\n"
      "LINKCC 600, 0, 7, 0\r\n"
      "LAYER\r\nOUT = GAIN * 0.25\r\n");
  // LINKCC passed the VAR to CC 7 during the load; the message waited.
  EXPECT_EQ(plugin().mcc.currentValue[0][7], 63.5f);
  EXPECT_TRUE(hostRecord().sent().empty());
  blocks(1);
  EXPECT_EQ(hostRecord().sent(), std::vector<std::string>{"B0 07 3F"});
  std::lock_guard<std::mutex> lock(hostRecord().mutex);
  EXPECT_EQ(hostRecord().deltaFrames, std::vector<int32_t>{0});
}

TEST_F(MidiMappingE2e, MidiChLimitsAndMidiSwapExchangesChannels) {
  loadNow("MIDICH 0, 1\r\nMIDISWAP 0, 1\r\nLAYER\r\nOUT = GAIN * 0.25\r\n");
  sendEvents({{0, 0x90, 60, 100}, {0, 0x91, 62, 100}, {0, 0x92, 64, 100}, {0, 0x9F, 65, 100}});
  blocks(1);
  // Channels 2 and 15 are outside the window; 0 and 1 swap.
  EXPECT_EQ(soundingChannels(), (std::vector<int>{1, 0}));
  EXPECT_EQ(voice(sounding()[0]).key, 60);
  // The swapped note off finds its voice.
  sendEvents({{0, 0x80, 60, 0}});
  blocks(1);
  EXPECT_NE(voice(sounding()[0]).releaseTime, kNoTime);
}

TEST_F(MidiMappingE2e, MccCtlMakesOneChannelIgnoreNoteOns) {
  loadNow("MCCCTL 0, 1100, 1227, 9, 9\r\nLAYER\r\nOUT = GAIN * 0.25\r\n");
  EXPECT_TRUE(startedLayers({{0, 0x99, 60, 100}}).empty());
  EXPECT_EQ(startedLayers({{0, 0x98, 60, 100}}).size(), 1u);
}

TEST_F(MidiMappingE2e, GroupsOnTwoChannelsShareTheirKeyStates) {
  // Both groups use keys 24 and 25; the bindings are per channel, the key
  // states one for all channels.
  loadNow(
      "KEYSWITCH \"A\", 0, 24, 24, 25, 0, 0, 0\r\n"
      "KEYSWITCH \"B\", 0, 24, 24, 25, 0, 0, 1\r\n"
      "LAYER\r\nOUT = GAIN * 0.25\r\n");
  EXPECT_TRUE(startedLayers({{0, 0x91, 25, 100}}).empty());
  EXPECT_EQ(getMccRaw(plugin(), 1001, plugin().samplepos, 0), 1.0f);
  EXPECT_EQ(getMccRaw(plugin(), 1000, plugin().samplepos, 0), 1.0f);  // moved with B
  EXPECT_EQ(plugin().mcc.keyswitchKeyTable[0][25], 0);
  EXPECT_EQ(plugin().mcc.keyswitchKeyTable[1][25], 1);
}

TEST_F(MidiMappingE2e, PedalAndSostenutoHoldVoicesAtTheirDecayRate) {
  // Decay 0.2 s linear to 0.5 (2.5 per second), release 0.01 s.
  loadNow("PEDAL 64\r\nSOSTENUTO 66\r\nLAYER\r\nOUT = ENV0(0, -0.2, 0.5, -0.01)\r\n");
  // The level 40 blocks (2560 samples) after a note off of a voice in its sustain.
  auto levelAfterRelease = [&](int key, const std::vector<Event>& beforeOff,
                               const std::vector<Event>& afterOn) {
    sendEvents({{0, 0x90, key, 100}});
    blocks(2);
    if (!afterOn.empty()) sendEvents(afterOn);
    blocks(160);
    std::vector<Event> off = beforeOff;
    off.push_back({0, 0x80, key, 0});
    sendEvents(off);
    std::vector<float> out = renderChannel(40);
    return out.back();
  };
  const float free = levelAfterRelease(60, {}, {});
  EXPECT_LT(std::fabs(free), 1e-3f);
  const float held = levelAfterRelease(62, {{0, 0xB0, 64, 127}}, {});
  EXPECT_NEAR(held, 0.5f - 2.5f * 2560.0f / 48000.0f, 0.02f);
  sendEvents({{0, 0xB0, 64, 0}});
  blocks(40);
  // The sostenuto latches the voices sounding when it goes down.
  const float latched = levelAfterRelease(64, {}, {{0, 0xB0, 66, 127}});
  EXPECT_NEAR(latched, 0.5f - 2.5f * 2560.0f / 48000.0f, 0.02f);
  sendEvents({{0, 0xB0, 66, 0}});
  blocks(40);
  // A note started after the sostenuto went down is not latched.
  sendEvents({{0, 0xB0, 66, 127}});
  const float late = levelAfterRelease(65, {}, {});
  EXPECT_LT(std::fabs(late), 1e-3f);
}

TEST_F(MidiMappingE2e, RpnAndNrpnDataLandInTheTablesAndMoveTheirLinks) {
  loadNow(
      "VSTVAR 0, 0, \"Range\", \"\", 0, 1, 1\r\n"
      "RPNLINK 3, 0, 0, 600\r\n"
      "RPNLINK 7, 172, 2, 20\r\n"
      "LAYER\r\nOUT = GAIN * 0.25\r\n");
  hostRecord().clear();
  // RPN 0 (pitch-bend range) on channel 0: 12 semitones, 0 cents.
  sendEvents({{0, 0xB0, 101, 0}, {1, 0xB0, 100, 0}, {2, 0xB0, 6, 12}, {3, 0xB0, 38, 0}});
  allowAutomationPush();
  blocks(1);
  EXPECT_EQ(plugin().rpn.rpnValues[0][0], 12 * 128);
  EXPECT_FLOAT_EQ(loadVarValue(plugin().vstVars, 0), 12.0f * 128.0f * 6.103888e-5f);
  bool automatedVar = false;
  for (const auto& [index, value] : automated()) automatedVar = automatedVar || index == 0;
  EXPECT_TRUE(automatedVar);
  // NRPN 172 (1, 44) on channel 2, raw into CC 20 of that channel.
  sendEvents({{0, 0xB2, 99, 1}, {0, 0xB2, 98, 44}, {0, 0xB2, 6, 10}, {0, 0xB2, 38, 5}});
  blocks(1);
  EXPECT_EQ(plugin().rpn.nrpnValues[2][172], 10 * 128 + 5);
  EXPECT_EQ(plugin().mcc.currentValue[2][20], 127.1f);  // a controller holds at most 127.1
  EXPECT_EQ(plugin().rpn.nrpnValues[0][172], 0);
}

TEST_F(MidiMappingE2e, SevenControllerMessageDropsNonFiniteValues) {
  loadNow("LAYER\r\nOUT = GAIN * 0.25\r\n");
  plugin().mcc.mccIoEnable[0][650] |= kMccInputEnable;
  defineVar(plugin(), 50, "V", "", -1e9f, 1e9f, kScaleLinear, 3.0f);
  auto send = [&](float x) {
    uint8_t data[7];
    encodeCustomCcMessage(650, x, data);
    std::vector<Event> events;
    for (int k = 0; k < 7; ++k) events.push_back({0, 0xB0, 102 + k, data[k]});
    sendEvents(events);
    blocks(1);
  };
  send(2.5f);
  EXPECT_EQ(loadVarValue(plugin().vstVars, 50), 2.5f);
  for (float hostile : {NAN, INFINITY, -INFINITY}) {
    send(hostile);
    EXPECT_EQ(loadVarValue(plugin().vstVars, 50), 2.5f) << hostile;
  }
}

TEST_F(MidiMappingE2e, KeyswitchGroupsSwitchLayersWithoutSoundingTheirKeys) {
  struct Case {
    const char* keyswitch;
    std::vector<int> keys;    // pressed in order on channel 0, one note of key 60 after each
    std::vector<int> layers;  // the LAYER that note 60 starts after each press
  };
  const Case cases[] = {
      {"KEYSWITCH \"Art\", 0, 24, 24, 25, 0, 0, \"Soft\", \"Hard\"", {25, 24, 24}, {2, 1, 1}},
      {"KEYSWITCH \"Cycle\", 1, 0, 30, 0, 0, 1", {30, 30, 30}, {2, 1, 2}},
      {"KEYSWITCH \"Step\", 2, 1, 36, 38, 0, 1", {38, 38, 36}, {1, 2, 1}},
  };
  for (const Case& c : cases) {
    loadNow(std::string(c.keyswitch) +
            "\r\nLAYER\r\nONMCCT 1000, 0, 0\r\nOUT = GAIN * 0.25\r\n"
            "LAYER\r\nONMCCT 1000, 1, 1\r\nOUT = GAIN * 0.25\r\n");
    plugin().log.debugLevel = 3;
    for (size_t i = 0; i < c.keys.size(); ++i) {
      EXPECT_TRUE(startedLayers({{0, 0x90, c.keys[i], 100}}).empty()) << c.keyswitch << " key " << c.keys[i];
      EXPECT_EQ(startedLayers({{0, 0x80, c.keys[i], 0}, {1, 0x90, 60, 100}}), std::vector<int>{c.layers[i]})
          << c.keyswitch << " press " << i;
    }
    // The same key on another channel plays.
    EXPECT_EQ(startedLayers({{0, 0x91, c.keys[0], 100}}).size(), 1u) << c.keyswitch;
  }
  EXPECT_NE(log().find("KEYSWITCH Step set to: Option #1 (0) WITH KEY #36 KEYSWITCH\r\n"), std::string::npos)
      << log();
}

TEST_F(MidiMappingE2e, ModeZeroKeyswitchLogNamesGroupAndOption) {
  loadNow("KEYSWITCH \"Art\", 0, 24, 24, 25, 0, 0, \"Soft\", \"Hard\"\r\nLAYER\r\nOUT = GAIN * 0.25\r\n");
  plugin().log.debugLevel = 3;
  sendEvents({{0, 0x90, 25, 100}});
  blocks(1);
  EXPECT_NE(log().find("KEYSWITCH Art set to: Hard (1) WITH KEY #25 KEYSWITCH\r\n"), std::string::npos);
}

TEST_F(MidiMappingE2e, ASeededRandomSoundsTheSameInTwoRenders) {
  const std::string text = "SEED 5\r\nLAYER\r\nOUT = RND(1) * 0.25\r\n";
  auto renderOnce = [&]() {
    loadNow(text);
    sendEvents({{3, 0x90, 60, 100}});
    return renderChannel(8);
  };
  const std::vector<float> first = renderOnce();
  const std::vector<float> second = renderOnce();
  float energy = 0.0f;
  for (float x : first) energy += std::fabs(x);
  EXPECT_GT(energy, 0.0f);
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace velostrin::test
