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
  EXPECT_EQ(voice(v).releaseTime, kNoTime);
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

TEST_F(HostTime, AskForTheFieldsReadAndKeepThoseNotGiven) {
  loadLayers(1);
  Plugin& p = plugin();
  setHostTime(90.0, 6, 8, false, 0.0);
  updateHostTimeInfo(p);
  // The request names what is read: tempo, signature, musical and bar
  // positions. A host honouring the mask (as the fake one does) fills them.
  const vst::VstIntPtr mask = hostRecord().lastTimeMask;
  for (int32_t flag : {vst::kVstTempoValid, vst::kVstTimeSigValid, vst::kVstPpqPosValid, vst::kVstBarsValid})
    EXPECT_EQ(mask & flag, flag) << flag;
  EXPECT_EQ(p.mcc.currentValue[0][136], 90.0f);
  EXPECT_EQ(p.mcc.currentValue[0][137], 6.0f);
  EXPECT_EQ(p.mcc.currentValue[0][138], 8.0f);

  // Answers whose validity flags are missing: the fields keep their values.
  struct Case {
    int32_t flags;
    double tempo;
    int numerator;
    int denominator;
    float tempoSeen;
    float numeratorSeen;
    float denominatorSeen;
  };
  const Case cases[] = {
      {vst::kVstTempoValid | vst::kVstTimeSigValid, 120.0, 3, 4, 120.0f, 3.0f, 4.0f},
      {0, 140.0, 5, 8, 120.0f, 3.0f, 4.0f},
      {vst::kVstTempoValid, 100.0, 7, 8, 100.0f, 3.0f, 4.0f},
      {vst::kVstTimeSigValid, 60.0, 2, 2, 100.0f, 2.0f, 2.0f},
      // The host honours the mask and answers 0 for what it was not given.
      {vst::kVstTempoValid, 0.0, 0, 0, 100.0f, 2.0f, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << " " << c.tempo);
    setHostTime(c.tempo, c.numerator, c.denominator, false, 0.0);
    hostRecord().timeInfo.flags = c.flags;
    updateHostTimeInfo(p);
    EXPECT_EQ(p.mcc.currentValue[0][136], c.tempoSeen);
    EXPECT_EQ(p.mcc.currentValue[0][137], c.numeratorSeen);
    EXPECT_EQ(p.mcc.currentValue[0][138], c.denominatorSeen);
    EXPECT_FLOAT_EQ(p.render.samplesPerBar, c.numeratorSeen * 60.0f / c.tempoSeen * kRate);
  }
}

// A voice's built-in values during the host's count-in: FREQ and GAIN read
// what the voice published, as at positive positions.
TEST_F(HostTime, BuiltInValuesReadThePublishedValueAtNegativePositions) {
  load("LAYER\r\nOUT = FREQ * 0.001 + GAIN * 0.0\r\n");
  struct Case {
    double position;
  };
  for (const Case c : {Case{-48000.0}, Case{-65.0}, Case{-1.0}, Case{0.0}, Case{96000.0}}) {
    SCOPED_TRACE(c.position);
    setHostTime(120.0, 4, 4, true, c.position);
    render();  // the transport starts: voices released
    const int v = play(69);
    ASSERT_GE(v, 0);
    setHostTime(120.0, 4, 4, true, c.position + kBlock);
    const std::vector<float> out = renderChannel(1);
    EXPECT_NEAR(out[10], 0.44f, 1e-4f);
    EXPECT_NEAR(out[kBlock - 1], 0.44f, 1e-4f);
    voice(v).frequencyAndState = -1.0f;  // a constant never ends by itself
  }
}

TEST_F(HostTime, ABackwardJumpKeepsTheHeldNotesSounding) {
  load("LAYER\r\nOUT = 0.5\r\n");
  Plugin& p = plugin();
  struct Case {
    double from;
    double to;
  };
  const Case cases[] = {{200000.0, 0.0}, {200000.0, 100.0}, {50000.0, -200.0}, {1000.0, 500000.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    setHostTime(120.0, 4, 4, true, c.from);
    render();
    const int v = play(60);
    ASSERT_GE(v, 0);
    // A note booked to end 1000 samples on keeps that distance.
    voice(v).releaseTime = p.samplepos.load() + 1000;
    setHostTime(120.0, 4, 4, true, c.from + kBlock);
    render();
    setHostTime(120.0, 4, 4, true, c.to);
    const std::vector<float> out = renderChannel(1);
    EXPECT_GT(voice(v).frequencyAndState, 0.0f);
    EXPECT_NEAR(out[0], 0.5f, 1e-6f);
    EXPECT_NEAR(out[kBlock - 1], 0.5f, 1e-6f);
    EXPECT_EQ(voice(v).releaseTime, static_cast<int64_t>(c.to) + 1000 - kBlock);
    EXPECT_LE(voice(v).triggerTime, static_cast<int64_t>(c.to));
    voice(v).frequencyAndState = -1.0f;  // a constant never ends by itself
  }
}

// Positions hosts were seen to send: every one is taken without undefined
// behaviour (the debug build checks), and the render goes on.
TEST_F(HostTime, HostilePositionsAreHeldWithinTheSampleTimeRange) {
  load("LAYER\r\nOUT = 0.5\r\n");
  Plugin& p = plugin();
  p.log.debugLevel = 3;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double positions[] = {1e300, -1e300, 9.2e18, -9.2e18, 9.3e18, -9.3e18, inf, -inf,
                              nan,   0.0,    -1.0,   4e18,    -4e18,  1e30,    2.0, -1e30};
  for (const double first : positions) {
    for (const double second : positions) {
      SCOPED_TRACE(testing::Message() << first << " then " << second);
      setHostTime(120.0, 4, 4, true, first);
      render();
      const int v = play(60);
      setHostTime(120.0, 4, 4, true, second);
      render(16);
      if (v >= 0) voice(v).releaseTime = p.samplepos.load();
      render(16);
      if (v >= 0) voice(v).frequencyAndState = -1.0f;
      const int64_t at = p.samplepos.load();
      EXPECT_LE(at, (int64_t{1} << 61) + 100000);  // the render goes on counting past a held position
      EXPECT_GE(at, -(int64_t{1} << 61));
    }
    p.log.debugLevel = 0;
  }
}

}  // namespace
}  // namespace velostrin::test
