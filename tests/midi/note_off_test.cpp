// Note off: release times on the note's grid, OFF triggers on controllers,
// VST VARs and groups, forced releases, release velocities and the MIDI-out
// entries a note off completes.
#include "midi/note_off.h"

#include <gtest/gtest.h>

#include "core/mcc_set.h"
#include "midi/midi_fixture.h"

namespace velostrin::test {
namespace {

class NoteOff : public MidiFixture {
 protected:
  void checkTrigger(int mcc, float value, int channel) {
    AudioCallbackScope scope(plugin());
    noteOff(plugin(), -1, -1, plugin().samplepos.load(), -1, 0.0f, mcc, value, channel, -1);
  }
};

TEST_F(NoteOff, ReleaseTimesFollowTheTriggerGrid) {
  loadLayers(1);
  plugin().voices.allocation.timingStrength = 1.0f;
  struct Case {
    int64_t trigger;
    int64_t noteOff;
    int64_t release;
  };
  // Grid 1000 from time 0, the next point at or after the note off; never
  // on or before the trigger.
  const Case cases[] = {{11000, 12345, 13000}, {13000, 12345, 14000}, {12500, 12000, 13500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger);
    const int v = on1(60, 100, 0, c.trigger);
    voice(v).triggerQuantum = 1000;
    voice(v).triggerTime = c.trigger;
    off(60, 64, 0, c.noteOff);
    EXPECT_EQ(voice(v).releaseTime, c.release);
    voice(v).frequencyAndState = -1.0f;
  }
}

TEST_F(NoteOff, AVoiceIsReleasedOnceWithItsVelocity) {
  loadLayers(1);
  const int v = on1(60, 100);
  off(60, 30, 0, 500);
  EXPECT_EQ(voice(v).releaseTime, 500);
  EXPECT_EQ(voice(v).releaseVelocity, 30.0f);
  off(60, 10, 0, 900);
  EXPECT_EQ(voice(v).releaseTime, 500);
  EXPECT_EQ(voice(v).releaseVelocity, 30.0f);
  // A note on with velocity 0 releases with the note's own velocity.
  const int w = on1(62, 77);
  off(62, 0, 0, 600, 0x90);
  EXPECT_EQ(voice(w).releaseVelocity, 77.0f);
  // Another key or channel is left alone.
  const int x = on1(64, 100, 2);
  off(64, 0, 3);
  off(65, 0, 2);
  EXPECT_EQ(voice(x).releaseTime, kNoTime);
}

TEST_F(NoteOff, ASustainPedalOffTriggerReleasesEveryKeyOfTheLayerOnTheChannel) {
  loadLayers(2);
  addOffTrigger(layer(1), 64, 0, 63, 0.2f);
  Plugin& p = plugin();
  mccSet(p, 64, 0, 127.0f, 0, kReasonLoad);
  mccSet(p, 64, 1, 127.0f, 0, kReasonLoad);
  p.samplepos = 1000;
  const std::vector<int> a = on(60);  // layers 1 and 2
  const std::vector<int> b = on(67);
  const std::vector<int> c = on(60, 100, 1);
  {
    AudioCallbackScope scope(p);
    mccSet(p, 64, 0, 0.0f, 1234, kReasonMidiInput);
  }
  for (const std::vector<int>* note : {&a, &b}) {
    takeDueForcedRelease(voice((*note)[0]), 1234);  // as the render takes it at its sample
    EXPECT_EQ(voice((*note)[0]).releaseTime, 1234);
    EXPECT_EQ(voice((*note)[0]).forcedRelease, 0.2f);
    EXPECT_EQ(voice((*note)[0]).releaseVelocity, 100.0f);
    EXPECT_EQ(voice((*note)[1]).releaseTime, kNoTime);  // layer 2 has no such trigger
  }
  EXPECT_EQ(voice(c[0]).releaseTime, kNoTime);  // another channel
}

TEST_F(NoteOff, VarTriggersCheckEveryChannelAndExemptAKey) {
  loadLayers(1);
  addOffTrigger(layer(1), 603, 0.5f, 1.0f);
  const int a = on1(60, 100, 0);
  const int b = on1(61, 100, 9);
  const int c = on1(62, 100, 9);
  checkTrigger(603, 0.2f, 0);
  EXPECT_EQ(voice(a).releaseTime, kNoTime);
  {
    AudioCallbackScope scope(plugin());
    noteOff(plugin(), -1, -1, 700, 62, 0.0f, 603, 0.75f, 0, -1);
  }
  EXPECT_EQ(voice(a).releaseTime, 700);
  EXPECT_EQ(voice(b).releaseTime, 700);
  EXPECT_EQ(voice(c).releaseTime, kNoTime);  // the exempt key
}

TEST_F(NoteOff, AForcedReleaseKeepsTheShorterTime) {
  loadLayers(1);
  plugin().engine.chokeTime = 0.05f;
  const int old = on1(60, 100, 0, 100);
  off(60, 64, 0, 150);
  EXPECT_EQ(voice(old).releaseTime, 150);
  voice(old).forcedRelease = 0.5f;
  // CHOKE: striking the key again gives the old voice the shorter time.
  const int fresh = on1(60, 100, 0, 300);
  EXPECT_NE(fresh, old);
  // Booked for the new note's sample, where the render takes it.
  EXPECT_EQ(voice(old).forcedRelease, 0.5f);
  EXPECT_EQ(voice(old).pendingReleaseTime, 300);
  takeDueForcedRelease(voice(old), 300);
  EXPECT_EQ(voice(old).forcedRelease, 0.05f);
  EXPECT_EQ(voice(fresh).forcedRelease, 0.0f);
  EXPECT_EQ(voice(fresh).releaseTime, kNoTime);
  // Without a forced release of its own the voice's release restarts now.
  off(60, 64, 0, 400);
  voice(fresh).forcedRelease = 0.0f;
  {
    AudioCallbackScope scope(plugin());
    noteOff(plugin(), 60, 0, 900, 0x80, 0.3f, -1, 0.0f, 0, -1);
  }
  EXPECT_EQ(voice(fresh).releaseTime, 400);  // up to the forced release's sample
  takeDueForcedRelease(voice(fresh), 899);
  EXPECT_EQ(voice(fresh).forcedRelease, 0.0f);
  takeDueForcedRelease(voice(fresh), 900);
  EXPECT_EQ(voice(fresh).forcedRelease, 0.3f);
  EXPECT_EQ(voice(fresh).releaseTime, 900);
}

TEST_F(NoteOff, TheLayerFilterLimitsTheRelease) {
  loadLayers(2);
  const std::vector<int> v = on(60);
  ASSERT_EQ(v.size(), 2u);
  {
    AudioCallbackScope scope(plugin());
    noteOff(plugin(), 60, 0, 50, 0x80, 0.0f, -1, 0.0f, 0, 2);
  }
  EXPECT_EQ(voice(v[0]).releaseTime, kNoTime);
  EXPECT_EQ(voice(v[1]).releaseTime, 50);
}

TEST_F(NoteOff, ReleaseVelocityGoesThroughVelocityOnRelease) {
  loadLayers(1);
  MidiPostSettings& s = plugin().midiPost;
  s.velMinKey = 0, s.velMaxKey = 127, s.velMcc = 200;
  s.velMode = 1;  // the release only
  s.velMinOut = 100.0f;
  s.velMaxOut = 100.0f;
  const int v = on1(60, 50);
  EXPECT_EQ(voice(v).velocity, 50.0f);
  off(60, 20);
  EXPECT_EQ(voice(v).releaseVelocity, 100.0f);
  // Raw notes keep their release velocity.
  const std::vector<int> raw = on(62, 50, 0, -1, -1, 0);
  off(62, 20);
  EXPECT_EQ(voice(raw[0]).releaseVelocity, 20.0f);
}

}  // namespace
}  // namespace velostrin::test
