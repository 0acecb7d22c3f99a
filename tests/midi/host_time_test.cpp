// test-labels: threads
// The host's tempo, time signature and transport as the plug-in follows them:
// bar lengths, the block start while the host plays, and the release of every
// voice when the transport starts or stops.
#include "midi/host_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "midi/midi_fixture.h"

namespace velostrin::test {
namespace {

class HostTime : public MidiFixture {};

TEST_F(HostTime, TempoAndSignatureGiveTheBarLength) {
  loadLayers(1);
  Plugin& p = plugin();
  struct Case {
    double tempo;
    int numerator;
    int denominator;
    float samplesPerBar;  // expected
    float barsPerSecond;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {120.0, 3, 4, 72000.0f, 0.6666667f},
      {120.0, 3, 8, 72000.0f, 0.6666667f},  // the denominator takes no part
      {60.0, 4, 4, 192000.0f, 0.25f},
      // A tempo or numerator of 0 or not a number keeps the previous one.
      {0.0, 4, 4, 192000.0f, 0.25f},
      {nan, 3, 4, 144000.0f, 1.0f / 3.0f},
      {inf, 0, 4, 144000.0f, 1.0f / 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tempo);
    setHostTime(c.tempo, c.numerator, c.denominator, false, 0.0);
    updateHostTimeInfo(p);
    EXPECT_FLOAT_EQ(p.render.samplesPerBar, c.samplesPerBar);
    EXPECT_NEAR(p.render.barsPerSecond, c.barsPerSecond, 1e-4f);
    EXPECT_TRUE(std::isfinite(p.mcc.currentValue[0][136]));
    EXPECT_EQ(p.mcc.currentValue[0][138], static_cast<float>(c.denominator));
    EXPECT_EQ(p.mcc.currentValue[0][145], kRate);
  }
  setHostTime(120.0, 3, 4, false, 0.0);
  updateHostTimeInfo(p);
  EXPECT_EQ(p.mcc.currentValue[0][136], 120.0f);
  EXPECT_EQ(p.mcc.currentValue[0][137], 3.0f);
}

TEST_F(HostTime, StartAndStopReleaseEveryVoiceAtTheBlockStart) {
  loadLayers(1);
  Plugin& p = plugin();
  p.samplepos = 5000;
  const int a = on1(60);
  const int b = on1(64, 100, 3);
  render();  // the voices have started sounding
  p.noteOnCounters[3] = 7;
  setHostTime(120.0, 4, 4, true, 9000.0);
  render();
  for (int i : {a, b}) {
    EXPECT_EQ(voice(i).releaseTime, 9000) << i;
    EXPECT_EQ(voice(i).triggerTime, 8999) << i;
    EXPECT_EQ(voice(i).releaseVelocity, voice(i).velocity);
  }
  EXPECT_EQ(p.noteOnCounters[3], 0);
  EXPECT_EQ(p.samplepos.load(), 9000 + kBlock);
}

TEST_F(HostTime, AJumpWhilePlayingKeepsTheVoices) {
  loadLayers(1);
  Plugin& p = plugin();
  p.log.debugLevel = 2;
  setHostTime(120.0, 4, 4, true, 100000.0);
  render();
  const int v = on1(60);
  // Two samples off the expected position is no jump; more is.
  setHostTime(120.0, 4, 4, true, 100000.0 + kBlock + 2);
  const auto jumps = [&] {
    int n = 0;
    const std::string text = log();
    for (size_t at = text.find("abruptly"); at != std::string::npos; at = text.find("abruptly", at + 1)) ++n;
    return n;
  };
  const int before = jumps();  // the start of the transport
  render();
  EXPECT_EQ(jumps(), before);
  setHostTime(120.0, 4, 4, true, 0.0);
  render();
  EXPECT_EQ(jumps(), before + 1);
  EXPECT_NE(log().find("samplepos abruptly changed from 100130 to 0."), std::string::npos) << log();
  EXPECT_EQ(voice(v).releaseTime, -1);
  EXPECT_GT(voice(v).frequencyAndState, 0.0f);
}

TEST_F(HostTime, WhileStoppedTheRenderAdvancesTheBlockStart) {
  loadLayers(1);
  Plugin& p = plugin();
  p.samplepos = 1000;
  setHostTime(120.0, 4, 4, false, 777777.0);
  render();
  render();
  EXPECT_EQ(p.samplepos.load(), 1000 + 2 * kBlock);
}

TEST_F(HostTime, ATransportChangeResetsTheSequencerOnlyWhenAVarDrivesIt) {
  loadLayers(1);
  Plugin& p = plugin();
  p.engine.restoreVSTs = 1;
  p.tape.lastDebugLogTime = 1234;
  setHostTime(120.0, 4, 4, true, 0.0);
  render();
  EXPECT_EQ(p.engine.restoreVSTs, 1);  // no sequencer VAR: left alone
  EXPECT_EQ(p.tape.lastDebugLogTime, 1234);

  defineVar(p, 2, "Sequencer", "", 0.0f, 4.0f, kScaleOptionList, 3.0f);
  p.engine.sequencerVar = 602;
  p.tape.status = kSequencerLive;
  setHostTime(120.0, 4, 4, false, 0.0);
  render();
  // A restored state keeps the status and only restarts the tape.
  EXPECT_EQ(p.engine.restoreVSTs, 0);
  EXPECT_EQ(p.tape.lastDebugLogTime, 0);
  EXPECT_EQ(p.tape.status, kSequencerLive);
}

}  // namespace
}  // namespace velostrin::test
