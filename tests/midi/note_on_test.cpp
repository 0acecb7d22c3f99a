// Note on: which LAYERs a note starts, the ON conditions, polyphony, the note
// transformations, booked releases and the MIDI-out queue.
#include "midi/note_on.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/mcc_set.h"
#include "midi/midi_fixture.h"

namespace velostrin::test {
namespace {

class NoteOn : public MidiFixture {
 protected:
  MidiPostSettings& transforms() { return plugin().midiPost; }
  // Pattern notes: offsets in bars, pitches, lengths, velocity factors.
  void setPattern(float step, std::initializer_list<float> times, std::initializer_list<float> pitches,
                  float length = 0.0f) {
    MidiPostSettings& s = transforms();
    s.noteStep = step;
    s.noteCount = static_cast<int>(times.size());
    int i = 0;
    for (float t : times) s.noteDelay[i++] = t;
    i = 0;
    for (float k : pitches) s.noteOffset[i++] = k;
    for (i = 0; i < s.noteCount; ++i) {
      s.noteLength[i] = length;
      s.noteVelocity[i] = 1.0f;
    }
    s.noteMinKey = 0;
    s.noteMaxKey = 127;
    s.noteMcc = 200;  // always on
  }
  float pitchOf(int v) { return voice(v).pitch; }
};

TEST_F(NoteOn, LayersAreChosenByKeyAndVelocity) {
  loadLayers(3);
  layer(1).keyMin = 0, layer(1).keyMax = 59;
  layer(2).keyMin = 60, layer(2).keyMax = 127, layer(2).velocityMin = 0, layer(2).velocityMax = 63;
  layer(3).keyMin = 60, layer(3).keyMax = 127, layer(3).velocityMin = 64, layer(3).velocityMax = 127;
  struct Case {
    int key, velocity;
    std::vector<int> layers;
  };
  const Case cases[] = {{59, 100, {1}}, {60, 63, {2}}, {60, 64, {3}}, {127, 127, {3}}, {0, 0, {1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << "/" << c.velocity);
    EXPECT_EQ(layersOf(on(c.key, c.velocity)), c.layers);
  }
}

TEST_F(NoteOn, FirstAndLegatoConditionsCountHeldVoicesOfTheChannel) {
  loadLayers(2);
  addOnTrigger(layer(1), kTriggerFirst, 0, 127);
  addOnTrigger(layer(2), kTriggerLegato, 0, 127);
  EXPECT_EQ(layersOf(on(60)), std::vector<int>({1}));          // nothing held
  EXPECT_EQ(layersOf(on(62)), std::vector<int>({2}));          // 60 held
  EXPECT_EQ(layersOf(on(64, 100, 5)), std::vector<int>({1}));  // another channel holds nothing
  off(60);
  off(62);
  EXPECT_EQ(layersOf(on(66)), std::vector<int>({1}));  // released voices do not count
}

TEST_F(NoteOn, AnEarlierLayerOfTheSameNoteMakesFirstFail) {
  loadLayers(2);
  addOnTrigger(layer(2), kTriggerFirst, 0, 127);
  EXPECT_EQ(layersOf(on(60)), std::vector<int>({1}));
}

TEST_F(NoteOn, RoundRobinCyclesAndCountsOnlyMatchingNotes) {
  loadLayers(3);
  for (int i = 1; i <= 3; ++i) addOnTrigger(layer(i), kTriggerRoundRobin, static_cast<float>(i - 1), 3);
  std::vector<int> order;
  for (int n = 0; n < 6; ++n) order.push_back(voice(on1(60 + n)).layerIndex);
  EXPECT_EQ(order, std::vector<int>({1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(plugin().noteOnCounters[0], 6);
  // A condition no note meets leaves the counter where it is; a maximum of 0
  // never matches.
  for (int i = 1; i <= 3; ++i) layer(i).onTriggerMin[0] = 5;
  layer(1).onTriggerMax[0] = 0;
  layer(1).onTriggerMin[0] = 0;
  EXPECT_TRUE(on(80).empty());
  EXPECT_EQ(plugin().noteOnCounters[0], 6);
}

TEST_F(NoteOn, ChannelAndControllerConditions) {
  loadLayers(2);
  addOnTrigger(layer(1), kTriggerChannel, 2, 3);
  addOnTrigger(layer(2), 1, 64, 127);    // the mod wheel up
  plugin().rates.smoothingDecay = 0.0f;  // smoothed reads follow at once
  plugin().rates.alphaMCC = 1.0f;
  EXPECT_TRUE(on(60, 100, 1).empty());
  EXPECT_EQ(layersOf(on(60, 100, 2)), std::vector<int>({1}));
  mccSet(plugin(), 1, 4, 100.0f, 0, kReasonLoad);
  EXPECT_EQ(layersOf(on(60, 100, 4)), std::vector<int>({2}));
}

// Conditions decide on the controller's value as the last message set it:
// smoothing (which moves one step per read) takes no part.
TEST_F(NoteOn, ControllerConditionsReadTheValueAsLastSet) {
  loadLayers(2);
  addOffTrigger(layer(1), 64, 0, 63);  // sounds only with the pedal down
  addOnTrigger(layer(2), 1, 64, 127);  // sounds only with the mod wheel up
  Plugin& p = plugin();
  p.rates.smoothingDecay = 0.999f;  // a slow smoothing, as at 10 Hz
  p.rates.alphaMCC = 0.001f;
  struct Case {
    int mcc;
    float value;
    std::vector<int> layers;
  };
  const Case cases[] = {
      {64, 127.0f, {1}}, {1, 127.0f, {1, 2}}, {64, 0.0f, {2}},
      {1, 0.0f, {}},     {64, 64.0f, {1}},    {1, 64.0f, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mcc << " = " << c.value);
    sendEvents({{0, 0xB0, c.mcc, static_cast<int>(c.value)}});
    // The note comes at the same time as the controller change.
    sendEvents({{0, 0x90, 60, 100}});
    EXPECT_EQ(soundingLayers(), c.layers);
    for (int i = 0; i < kVoiceCount; ++i) voice(i).frequencyAndState = -1.0f;
  }
}

TEST_F(NoteOn, AnOffTriggerThatHoldsKeepsTheLayerSilent) {
  loadLayers(1);
  addOffTrigger(layer(1), 64, 0, 63, 0.2f);
  plugin().rates.smoothingDecay = 0.0f;
  plugin().rates.alphaMCC = 1.0f;
  EXPECT_TRUE(on(60).empty());  // pedal up
  mccSet(plugin(), 64, 0, 127.0f, 0, kReasonLoad);
  EXPECT_EQ(on(60).size(), 1u);
}

TEST_F(NoteOn, PolyphonyStealsTheOldestVoice) {
  loadLayers(1);
  plugin().engine.polyphony = 2;
  const int first = on1(60, 100, 0, 100);
  const int second = on1(62, 100, 0, 200);
  EXPECT_EQ(on1(64, 100, 0, 300), first);  // the oldest is stolen
  // It fades out in a slot of its own, outside the limit's two.
  ASSERT_EQ(sounding().size(), 3u);
  int fading = 0;
  for (int i : sounding()) fading += voice(i).soundingOut;
  EXPECT_EQ(fading, 1);
  EXPECT_EQ(voice(first).key, 64);
  EXPECT_EQ(voice(second).key, 62);
}

TEST_F(NoteOn, MonoLegatoGlidesAndReturnsToTheKeyUnderneath) {
  loadLayers(1);
  VoiceAllocationSettings& a = plugin().voices.allocation;
  a.retrigMode = 3;
  a.polyGlideTime = 0.1f;
  plugin().samplepos = 0;
  const int held = on1(60, 100, 0, 0);
  plugin().samplepos = 48000;  // older than the legato age
  EXPECT_EQ(on1(62, 100, 0, 48000), held);
  ASSERT_EQ(sounding().size(), 1u);
  Voice& v = voice(held);
  EXPECT_EQ(v.key, 62);
  EXPECT_EQ(v.previousKey, 60);
  EXPECT_GT(v.glideRatio, 1.0f);
  for (int i = 0; i < 10; ++i) render();  // a part of the way up
  off(62);
  EXPECT_EQ(v.key, 60);
  EXPECT_EQ(v.previousKey, -1);
  EXPECT_EQ(v.releaseTime, kNoTime);
  EXPECT_EQ(v.returnPending, 1);  // the glide back starts at the release time
  EXPECT_LT(v.returnFrequency, v.frequencyAndState);
  render();
  EXPECT_EQ(v.returnPending, 0);
  EXPECT_LT(v.glideRatio, 1.0f);  // back down
  off(60);
  EXPECT_GE(v.releaseTime, 0);
}

TEST_F(NoteOn, AChordStartsOneVoicePerNoteAtTheSameTime) {
  loadLayers(1);
  setPattern(0.0f, {0, 0, 0}, {0, 4, 7});
  const std::vector<int> v = on(60, 100, 0, 500);
  ASSERT_EQ(v.size(), 3u);
  for (int i : v) {
    EXPECT_EQ(voice(i).triggerTime, 500);
    EXPECT_EQ(voice(i).chordNote, 1);
    EXPECT_EQ(voice(i).key, 60);  // they share the key: one note off ends them
  }
  EXPECT_NEAR(pitchOf(v[1]), 64.0f, 1e-3f);
  EXPECT_NEAR(pitchOf(v[2]), 67.0f, 1e-3f);
  off(60, 64, 0, 1000);
  for (int i : v) EXPECT_EQ(voice(i).releaseTime, 1000);
}

TEST_F(NoteOn, AnArpeggioBooksItsNotesAndTheirReleases) {
  loadLayers(1);
  plugin().samplepos = 0;
  const float spb = plugin().render.samplesPerBar;
  ASSERT_EQ(spb, 96000.0f);  // 120 BPM, 4/4, 48 kHz
  setPattern(1.0f, {0, 0.25f, 0.5f, 0.75f}, {0, 0, 0, 0}, 0.2f);
  const std::vector<int> v = on(60, 100, 0, 0);
  ASSERT_EQ(v.size(), 4u);
  for (int j = 0; j < 4; ++j) {
    SCOPED_TRACE(j);
    const Voice& x = voice(v[j]);
    const int64_t trigger = 24000 * j;
    EXPECT_EQ(x.triggerTime, trigger);
    EXPECT_EQ(x.releaseTime, trigger + 19200);
    EXPECT_EQ(x.arpeggioCarrier, j == 3 ? 1 : 0);
    EXPECT_EQ(x.arpeggioPeriod, 96000);
  }
  // Releasing the key cancels the notes that have not started.
  off(60, 64, 0, 30000);
  EXPECT_GT(voice(v[0]).frequencyAndState, 0.0f);
  EXPECT_GT(voice(v[1]).frequencyAndState, 0.0f);
  EXPECT_EQ(voice(v[2]).frequencyAndState, 0.0f);
  EXPECT_EQ(voice(v[3]).frequencyAndState, 0.0f);
}

TEST_F(NoteOn, APatternThatPlaysOutSurvivesTheRelease) {
  loadLayers(1);
  plugin().samplepos = 0;
  setPattern(-1.0f, {0, 0.5f}, {0, 0}, 0.2f);
  const std::vector<int> v = on(60, 100, 0, 0);
  ASSERT_EQ(v.size(), 2u);
  off(60, 64, 0, 100);
  EXPECT_GT(voice(v[1]).frequencyAndState, 0.0f);
  EXPECT_EQ(voice(v[1]).releaseTime, 48000 + 19200);
}

TEST_F(NoteOn, MapVelocityAndPitchTransformations) {
  loadLayers(1);
  MidiPostSettings& s = transforms();
  // The chord's offset of 0.3 makes the pitch fractional before MAP.
  setPattern(0.0f, {0}, {0.3f});
  const int map[12] = {0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11};
  for (int i = 0; i < 12; ++i) s.map[i] = map[i];
  s.mapMinKey = 0, s.mapMaxKey = 127, s.mapMcc = 200;
  EXPECT_NEAR(pitchOf(on1(61)), 60.3f, 1e-3f);

  resetMidiPostSettings(s);
  s.velMinKey = 0, s.velMaxKey = 127, s.velMcc = 200;
  s.velExponent = 2.0f;
  EXPECT_NEAR(voice(on1(62, 64)).velocity, 127.0f * std::pow(64.0f / 127.0f, 2.0f), 1e-3f);

  resetMidiPostSettings(s);
  setPattern(0.0f, {0}, {0.4f});
  s.pitchMinKey = 0, s.pitchMaxKey = 127, s.pitchMcc = 200;
  s.pitchStep = 12;
  s.pitchStrength = 1.0f;
  EXPECT_NEAR(pitchOf(on1(65)), 60.0f, 1e-3f);
  s.pitchStrength = 0.5f;
  EXPECT_NEAR(pitchOf(on1(65)), 62.7f, 1e-3f);
}

TEST_F(NoteOn, TimingGridRoundsTheTriggerAndFullyTheBookedRelease) {
  loadLayers(1);
  MidiPostSettings& s = transforms();
  s.timingMinKey = 0, s.timingMaxKey = 127, s.timingMcc = 200;
  s.timingGrid = 0.25f;  // bars: 24000 samples, the grid 24001
  plugin().voices.allocation.timingStrength = 1.0f;
  plugin().samplepos = 0;
  const Voice& v = voice(on1(60, 100, 0, 30000, 80000));
  const int q = 24001;
  EXPECT_EQ(v.triggerQuantum, q);
  EXPECT_EQ(v.triggerTime, 2 * q);  // the next grid point from 30000
  EXPECT_EQ(v.releaseTime, 4 * q);  // from 80000
}

TEST_F(NoteOn, RawNotesSoundAtEqualTemperament) {
  loadLayers(1);
  transforms().velMinKey = 0, transforms().velMaxKey = 127, transforms().velMcc = 200;
  transforms().velMaxOut = 10.0f;
  const std::vector<int> v = on(57, 90, 0, -1, -1, 0);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_NEAR(voice(v[0]).frequencyAndState, 220.0f, 1e-3f);
  EXPECT_EQ(voice(v[0]).velocity, 90.0f);
  const MidiOutNote& e = plugin().midiOut.notes[0];
  EXPECT_EQ(e.outPitch, 57.0f);
  EXPECT_EQ(e.velocityByte, 90);
}

TEST_F(NoteOn, EveryNoteLeavesAMidiOutEntryPerPatternNote) {
  loadLayers(1);
  Plugin& p = plugin();
  p.samplepos = 1000;
  on(60, 100, 3, 1010);
  const MidiOutNote& e = p.midiOut.notes[0];
  EXPECT_EQ(e.key, 60);
  EXPECT_EQ(e.channel, 3);
  EXPECT_EQ(e.sendOnTime, 1010);
  EXPECT_EQ(e.sendOffTime, kNoTime);
  EXPECT_EQ(e.velocityByte, 100);
  EXPECT_NEAR(e.outPitch, 60.0f, 1e-3f);
  EXPECT_EQ(e.noteRandom, p.mcc.currentValue[0][139]);
  // The release completes the entry.
  off(60, 30, 3, 1500);
  EXPECT_EQ(e.sendOffTime, 1500);
  EXPECT_EQ(e.offVelocityByte, 30);

  // Pattern velocities above 127 are sent as 127.
  setPattern(0.0f, {0, 0}, {0, 12});
  transforms().noteVelocity[1] = 3.0f;
  on(61, 100, 0, 1000);
  EXPECT_EQ(p.midiOut.notes[2].velocityByte, 127);
}

TEST_F(NoteOn, AFullMidiOutQueueStillSoundsTheNote) {
  loadLayers(1);
  Plugin& p = plugin();
  for (MidiOutNote& e : p.midiOut.notes) e.key = 1;
  on(60);
  EXPECT_EQ(sounding().size(), 1u);
  for (const MidiOutNote& e : p.midiOut.notes) ASSERT_EQ(e.key, 1);
}

TEST_F(NoteOn, AGroupChokesOtherKeysOfTheChannel) {
  loadLayers(2);
  addOffTrigger(layer(1), kTriggerGroup, 2, 2, 0.05f);  // OFFGROUP 2
  layer(1).keyMax = 59;
  layer(2).keyMin = 60;
  layer(2).group = 2;
  const int a = on1(40, 100, 0, 0);
  const int b = on1(41, 100, 0, 0);
  const int otherChannel = on1(41, 100, 1, 0);
  const int choking = on1(60, 100, 0, 500);
  takeDueForcedRelease(voice(a), 500);  // as the render takes it at its sample
  EXPECT_EQ(voice(a).releaseTime, 500);
  EXPECT_EQ(voice(a).forcedRelease, 0.05f);
  EXPECT_GE(voice(b).releaseTime, 0);
  EXPECT_EQ(voice(otherChannel).releaseTime, kNoTime);
  EXPECT_EQ(voice(choking).releaseTime, kNoTime);
}

}  // namespace
}  // namespace velostrin::test
