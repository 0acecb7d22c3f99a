// The note transformations and the MIDIPOST program through the host entry:
// instrument files with CHORD, ARPEGGIO, MAP, VELOCITY, PITCH, TIMING and
// MIDIPOST lines, MIDI sent through processEvents, blocks rendered through
// processReplacing, and the voices and the MIDI the fake host receives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/random.h"
#include "midi/midi_fixture.h"

namespace velostrin::test {
namespace {

constexpr const char* kMidipostLayer = "LAYER\r\nOUT = GAIN * 0.25\r\n";

class MidipostE2e : public MidiFixture {
 protected:
  // Loads COMMON lines (with CHOKE .1, as the default Settings.ini has it)
  // and one LAYER.
  void loadCommon(const std::string& common, int block = kBlock) {
    load("CHOKE .1\r\n" + common + kMidipostLayer, block);
    // The note offs of notes a previous load ended go out in the next block.
    render(block);
    hostRecord().clear();
  }
  // One MIDI message in the next block, rendered; returns the voices it started.
  std::vector<int> send(int status, int data1, int data2) {
    uint32_t before[kVoiceCount];
    for (int i = 0; i < kVoiceCount; ++i) before[i] = voice(i).startCount;
    sendEvents({{0, status, data1, data2}});
    render();
    std::vector<int> started;
    for (int i = kVoiceCount - 1; i >= 0; --i)
      if (voice(i).startCount != before[i] && voice(i).frequencyAndState > 0.0f) started.push_back(i);
    return started;
  }
  std::vector<float> pitches(const std::vector<int>& voices) {
    std::vector<float> out;
    for (int i : voices) out.push_back(std::round(voice(i).pitch * 100.0f) / 100.0f);
    return out;
  }
};

TEST_F(MidipostE2e, ChordOnKey60StartsAMajorTriadThatChokeLeavesWhole) {
  loadCommon("CHORD -1, 0, 127, 0, 1, 4, 0.8, 7, 0.8\r\n");
  const std::vector<int> chord = send(0x90, 60, 100);
  EXPECT_EQ(pitches(chord), (std::vector<float>{60.0f, 64.0f, 67.0f}));
  EXPECT_EQ(hostRecord().sent(), (std::vector<std::string>{"90 3C 64", "90 40 50", "90 43 50"}));
  // Every note carries the played key, yet the notes of one chord do not
  // choke each other.
  for (int i : chord) {
    EXPECT_EQ(voice(i).key, 60);
    EXPECT_EQ(voice(i).forcedRelease, 0.0f);
    EXPECT_EQ(voice(i).releaseTime, kNoTime);
  }
  // A new press of the key chokes the old chord, not the new one.
  const std::vector<int> again = send(0x90, 60, 100);
  ASSERT_EQ(again.size(), 3u);
  for (int i : chord) EXPECT_FLOAT_EQ(voice(i).forcedRelease, 0.1f) << i;
  for (int i : again) EXPECT_EQ(voice(i).forcedRelease, 0.0f) << i;
}

TEST_F(MidipostE2e, ArpeggioRepeatsWithItsTimingAtTheTempo) {
  // 120 BPM in 4/4 at 48 kHz: a bar is 96000 samples. A step of a quarter
  // bar, notes at 0 and an eighth of a bar, each a twentieth of a bar long.
  constexpr int kArpBlock = 2048;
  loadCommon("ARPEGGIO -1, 0, 127, 0.25, 0, 0, 0.05, 1, 7, 0.125, 0.05, 1\r\n", kArpBlock);
  const int64_t start = plugin().samplepos.load();
  sendEvents({{0, 0x90, 60, 100}});
  std::vector<std::pair<int64_t, std::string>> events;
  for (int b = 0; b < 30; ++b) {  // 61440 samples: the pattern and two repeats
    hostRecord().clear();
    const int64_t blockStart = plugin().samplepos.load();
    render(kArpBlock);
    const std::vector<std::string> sent = hostRecord().sent();
    for (size_t i = 0; i < sent.size(); ++i)
      events.emplace_back(blockStart + hostRecord().deltaFrames[i] - start, sent[i]);
  }
  const std::vector<std::pair<int64_t, std::string>> expected = {
      {0, "90 3C 64"},     {4800, "80 3C 40"},  {12000, "90 43 64"}, {16800, "80 43 40"},
      {24000, "90 3C 64"}, {28800, "80 3C 40"}, {36000, "90 43 64"}, {40800, "80 43 40"},
      {48000, "90 3C 64"}, {52800, "80 3C 40"}, {60000, "90 43 64"},
  };
  ASSERT_GE(events.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i].second.substr(0, 5), expected[i].second.substr(0, 5)) << i;
    EXPECT_EQ(events[i].first, expected[i].first) << i;
  }
  // Releasing the key ends the repetition.
  sendEvents({{0, 0x80, 60, 64}});
  for (int b = 0; b < 20; ++b) render(kArpBlock);
  hostRecord().clear();
  for (int b = 0; b < 20; ++b) render(kArpBlock);
  EXPECT_TRUE(hostRecord().sent().empty());
}

TEST_F(MidipostE2e, MapFollowsTheSustainPedal) {
  loadCommon("MAP 64, 0, 127, 0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11\r\n");
  EXPECT_EQ(pitches(send(0x90, 61, 100)), std::vector<float>{61.0f});
  send(0xB0, 64, 127);
  EXPECT_EQ(pitches(send(0x90, 61, 100)), std::vector<float>{60.0f});
  EXPECT_EQ(pitches(send(0x90, 73, 100)), std::vector<float>{72.0f});
  EXPECT_EQ(pitches(send(0x90, 62, 100)), std::vector<float>{62.0f});
  const std::vector<std::string> sent = hostRecord().sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "90 3E 64");
  send(0xB0, 64, 0);
  EXPECT_EQ(pitches(send(0x90, 73, 100)), std::vector<float>{73.0f});
}

TEST_F(MidipostE2e, VelocityCurvesMapAsTheFormulaGives) {
  struct Case {
    const char* line;
    int key;
    int velocity;
    float expected;
  };
  const Case cases[] = {
      {"VELOCITY -1, 0, 127, 0, 127, 0, 127, 2", 60, 64, 127.0f * std::pow(64.0f / 127.0f, 2.0f)},
      {"VELOCITY -1, 0, 127, 0, 127, 20, 100", 60, 127, 100.0f},
      {"VELOCITY -1, 0, 127, 0, 127, 20, 100", 60, 1, 20.0f + 80.0f / 127.0f},
      // Key scaling: factor 0.5 at key 0, 1 at 63: key 0 halves the velocity.
      {"VELOCITY -1, 0, 127, 0, 127, 0, 127, 1, 0, 0, 0.5, 1, 1", 0, 100, 50.0f},
      // Outside the input range the velocity passes unchanged.
      {"VELOCITY -1, 0, 127, 50, 127, 0, 10", 60, 40, 40.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    loadCommon(std::string(c.line) + "\r\n");
    const std::vector<int> v = send(0x90, c.key, c.velocity);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(voice(v[0]).velocity, c.expected, 1e-3f);
    const std::vector<std::string> sent = hostRecord().sent();
    ASSERT_EQ(sent.size(), 1u);
    char expectedOut[16];
    std::snprintf(expectedOut, sizeof expectedOut, "90 %02X %02X", c.key, static_cast<int>(c.expected));
    EXPECT_EQ(sent[0], expectedOut);
  }
}

// The random spreads of PITCH and TIMING repeat under one seed. (The SEED
// directive seeds the same generator the test seeds here: the instance's.)
TEST_F(MidipostE2e, PitchAndTimingSpreadsRepeatUnderOneSeed) {
  loadCommon("PITCH -1, 0, 127, 0, 2, 1\r\nTIMING -1, 0, 127, 0, 0.01\r\n", 1024);
  struct Note {
    float pitch;
    int64_t delay;
  };
  auto play = [&](uint32_t seed) {
    plugin().randomState = seed;
    std::vector<Note> notes;
    for (int k = 0; k < 6; ++k) {
      const int64_t at = plugin().samplepos.load();
      const std::vector<int> v = send(0x90, 60, 100);
      EXPECT_EQ(v.size(), 1u);
      if (v.empty()) continue;
      notes.push_back({voice(v[0]).pitch, voice(v[0]).triggerTime - at});
      send(0x80, 60, 0);
    }
    return notes;
  };
  const std::vector<Note> a = play(11);
  const std::vector<Note> b = play(11);
  const std::vector<Note> c = play(12);
  ASSERT_EQ(a.size(), 6u);
  ASSERT_EQ(b.size(), 6u);
  bool spread = false, differs = false;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].pitch, b[i].pitch) << i;
    EXPECT_EQ(a[i].delay, b[i].delay) << i;
    EXPECT_TRUE(a[i].pitch >= 58.0f && a[i].pitch <= 62.0f) << a[i].pitch;
    EXPECT_TRUE(a[i].delay >= 0 && a[i].delay <= 960) << a[i].delay;  // a hundredth of a bar
    spread = spread || a[i].pitch != a[0].pitch || a[i].delay != a[0].delay;
    differs = differs || (i < c.size() && c[i].pitch != a[i].pitch);
  }
  EXPECT_TRUE(spread);
  EXPECT_TRUE(differs);
}

TEST_F(MidipostE2e, AMidipostProgramTransposesAndReVelocities) {
  loadCommon(
      "MIDIPOST \"NOTE = NOTE + 12\"\r\nMIDIPOST \"ONVEL = ONVEL * 0.5\"\r\n"
      "MIDIPOST \"OFFVEL = 0.25\"\r\n");
  const std::vector<int> v = send(0x90, 60, 100);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_NEAR(voice(v[0]).pitch, 72.0f, 1e-3f);
  EXPECT_NEAR(voice(v[0]).velocity, 50.0f, 1e-3f);
  send(0x80, 60, 100);
  EXPECT_NEAR(voice(v[0]).releaseVelocity, 31.75f, 1e-3f);
  // MIDI out carries the transposed key with the new velocities.
  EXPECT_EQ(hostRecord().sent(), (std::vector<std::string>{"90 48 32", "80 48 1F"}));

  // MIDIPOST 0 empties the program: the next load plays notes unchanged.
  loadCommon("MIDIPOST \"NOTE = NOTE + 12\"\r\nMIDIPOST 0\r\n");
  EXPECT_EQ(pitches(send(0x90, 60, 100)), std::vector<float>{60.0f});
}

// Programs that compute NaN, infinities and huge delays: the notes stay within
// their bounds, the render goes on and nothing hangs.
TEST_F(MidipostE2e, HostileProgramResultsStayBounded) {
  const char* programs[] = {
      "MIDIPOST \"NOTE = NOTE / 0\"\r\nMIDIPOST \"ONVEL = LOG(0 - 1)\"\r\n",
      "MIDIPOST \"NOTE = LOG(0 - 1)\"\r\nMIDIPOST \"ONVEL = 1e30\"\r\nMIDIPOST \"OFFVEL = 0 / 0\"\r\n",
      "MIDIPOST \"DTRIG = 1e30\"\r\nMIDIPOST \"DDUR = 0 - 1e30\"\r\n",
      "MIDIPOST \"DTRIG = 0 / 0\"\r\nMIDIPOST \"DDUR = 1 / 0\"\r\nMIDIPOST \"AFTER = 0 / 0\"\r\n",
  };
  for (const char* program : programs) {
    SCOPED_TRACE(program);
    loadCommon(program);
    const std::vector<int> v = send(0x90, 60, 100);
    for (int i : v) {
      EXPECT_TRUE(voice(i).pitch >= -1.0f && voice(i).pitch <= 128.0f) << voice(i).pitch;
      EXPECT_TRUE(voice(i).velocity >= -0.5f && voice(i).velocity <= 127.5f) << voice(i).velocity;
    }
    send(0x80, 60, 100);
    for (int b = 0; b < 4; ++b) render();
  }
}

}  // namespace
}  // namespace velostrin::test
