// test-labels: threads
// The block driver through instruments compiled by the real compiler and
// rendered through the host's processReplacing: mixing, the POST pass, sends,
// the input pass-through, voice end, suspended and abandoned blocks, the
// watchdog, the MIDI-out queue, MERGE recording and the automation push.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/operation_context.h"
#include "engine/operation_dispatch.h"
#include "engine/render.h"
#include "engine/render_fixture.h"
#include "engine/voice_end_rule.h"
#include "platform/platform.h"

namespace velostrin::test {
namespace {

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class RenderMixing : public RenderFixture {};

TEST_F(RenderMixing, VoicesAddWithTheirGainOverWhateverTheHostHandedIn) {
  load("LAYER\r\nOUT = 0.5\r\n");
  setOutputFill(7.0f);
  ASSERT_GE(play(60), 0);
  const int second = play(64);
  ASSERT_GE(second, 0);
  voice(second).crossfadeGain = 0.5f;
  const auto& out = render();
  for (int c = 0; c < 2; ++c)
    for (float x : out[static_cast<size_t>(c)]) ASSERT_FLOAT_EQ(x, 0.75f);
}

TEST_F(RenderMixing, EachOutputPairGetsOnlyItsOwnSum) {
  make("IO 0, 2\r\n");
  load("LAYER\r\nOUT = 0.5\r\nOUT1 = 0.25\r\n");
  setOutputFill(7.0f);
  ASSERT_GE(play(60), 0);
  const auto& out = render();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_FLOAT_EQ(out[0][5], 0.5f);
  EXPECT_FLOAT_EQ(out[1][5], 0.5f);
  EXPECT_FLOAT_EQ(out[2][5], 0.25f);
  EXPECT_FLOAT_EQ(out[3][63], 0.25f);
}

TEST_F(RenderMixing, NoVoicesGiveSilenceInsteadOfStaleBuffers) {
  load("LAYER\r\nOUT = 1\r\n");
  setOutputFill(3.0f);
  const auto& out = render();
  for (const auto& channel : out)
    for (float x : channel) ASSERT_EQ(x, 0.0f);
}

class RenderPost : public RenderFixture {};

TEST_F(RenderPost, PostReplacesTheSumOfVoicesAndPassThrough) {
  load("POST\r\nOUT = OUT * 0.5\r\nLAYER\r\nOUT = 0.8\r\n");
  ASSERT_GE(play(60), 0);
  setInput(0, std::vector<float>(kBlock, 0.2f));
  const auto& out = render();
  EXPECT_FLOAT_EQ(out[0][0], 0.5f);  // (0.8 + 0.2) / 2
  EXPECT_FLOAT_EQ(out[1][0], 0.4f);  // 0.8 / 2
}

TEST_F(RenderPost, SendsCollectEveryVoiceAndStartEachBlockAtZero) {
  // The voices' own output keeps them from ending for silence; POST replaces it.
  load("POST\r\nOUT = SENDS1 + SENDS2\r\nLAYER\r\nSENDS1 = 0.25\r\nSENDS2 = JOIN(0, 1)\r\nOUT = 0.001\r\n");
  ASSERT_GE(play(60), 0);
  const int second = play(62);
  ASSERT_GE(second, 0);
  voice(second).crossfadeGain = 0.5f;
  for (int block = 0; block < 3; ++block) {
    const auto& out = render();
    EXPECT_FLOAT_EQ(out[0][10], 0.375f) << block;         // 0.25 + 0.125, SENDS2 left 0
    EXPECT_FLOAT_EQ(out[1][10], 0.375f + 1.5f) << block;  // SENDS2 right 1 + 0.5
  }
}

class RenderPassThrough : public RenderFixture {};

TEST_F(RenderPassThrough, InputPairZeroReachesOutputPairZero) {
  load("LAYER\r\nOUT = 0\r\n");  // default IO: two input pairs, one output pair
  std::vector<float> ramp(kBlock);
  for (int i = 0; i < kBlock; ++i) ramp[static_cast<size_t>(i)] = 0.01f * static_cast<float>(i);
  setInput(0, ramp);
  setInput(1, std::vector<float>(kBlock, -0.5f));
  setInput(2, std::vector<float>(kBlock, 9.0f));  // input pair 1 is not passed through
  setOutputFill(7.0f);
  const auto& out = render();
  EXPECT_EQ(out[0], ramp);
  EXPECT_EQ(out[1], std::vector<float>(kBlock, -0.5f));
}

TEST_F(RenderPassThrough, WithoutInputsOutputsStartAtZero) {
  make("IO 0, 1\r\n");
  load("LAYER\r\nOUT = 0\r\n");
  setOutputFill(7.0f);
  const auto& out = render();
  EXPECT_EQ(out[0], std::vector<float>(kBlock, 0.0f));
}

TEST_F(RenderPassThrough, WithoutOutputPairsNothingIsWritten) {
  make("IO 1, 0\r\n");
  load("LAYER\r\nOUT = 1\r\n");
  ASSERT_EQ(effect_->numOutputs, 0);
  ASSERT_GE(play(60), 0);
  setInput(0, std::vector<float>(kBlock, 1.0f));
  render();  // the host gave no output buffer to write into
  EXPECT_EQ(plugin().samplepos, kBlock);
}

class RenderVoiceEnd : public RenderFixture {
 protected:
  // Renders blocks up to sample `last`, the last block cut to end there.
  void renderThrough(int64_t last) {
    while (plugin().samplepos <= last)
      render(static_cast<int>(std::min<int64_t>(kBlock, last + 1 - plugin().samplepos)));
  }
  static int64_t releasedSpan() { return quietSpanOf(kReleasedQuietSeconds, kRate); }
};

TEST_F(RenderVoiceEnd, AReleasedVoiceAtOrBelowTheSilenceThresholdEnds) {
  struct Case {
    const char* value;
    bool ends;
  };
  // Both channels count: 5e-8 on each is a peak of exactly SILTH (1e-7).
  const Case cases[] = {{"0", true}, {"0.00000005", true}, {"0.0000000505", false}, {"0.5", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    load(std::string("LAYER\r\nOUT = ") + c.value + "\r\n");
    const int v = play(60);
    ASSERT_GE(v, 0);
    voice(v).releaseTime = plugin().samplepos;
    renderThrough(plugin().samplepos + releasedSpan());
    if (c.ends) {
      EXPECT_EQ(voice(v).frequencyAndState, -1.0f);
      EXPECT_EQ(voice(v).operations, nullptr);
      EXPECT_EQ(voice(v).slotValuesLeft, nullptr);
    } else {
      EXPECT_GT(voice(v).frequencyAndState, 0.0f);
    }
    dispatch(vst::effMainsChanged, 0, 0);
  }
}

TEST_F(RenderVoiceEnd, TheQuietRunCountsFromTheSampleAfterTheTrigger) {
  load("LAYER\r\nOUT = 0\r\n");
  const int64_t trigger = plugin().samplepos + kBlock - 1;
  const int v = play(60, 127, trigger);
  voice(v).releaseTime = trigger;
  // Quiet from trigger + 1 on: the voice ends at the span's last sample.
  renderThrough(trigger + releasedSpan() - 1);
  EXPECT_GT(voice(v).frequencyAndState, 0.0f);
  renderThrough(trigger + releasedSpan());
  EXPECT_EQ(voice(v).frequencyAndState, -1.0f);
}

TEST_F(RenderVoiceEnd, AnEndedVoiceIsFreedAtTheNextBlock) {
  load("LAYER\r\nOUT = 1\r\n");
  const int v = play(60);
  render();
  voice(v).frequencyAndState = 0.0f;  // ended by note off or stealing
  const auto& out = render();
  EXPECT_EQ(voice(v).frequencyAndState, -1.0f);
  EXPECT_EQ(voice(v).operations, nullptr);
  EXPECT_EQ(out[0][0], 0.0f);
}

void keepAliveKernel(OperationContext& c, Operation&, const float*, const float*, float* r) {
  c.plugin->render.keepAlive = 1;
  r[0] = r[1] = 0.0f;
}

TEST_F(RenderVoiceEnd, KeepAliveHoldsASilentHeldVoiceUntilItsReleaseHasPassed) {
  ScopedKernel kernel(kTestKernelOpcode, keepAliveKernel);
  load("LAYER\r\nOUT = ENV0(0, 0, 0, 0)\r\n");
  const int v = play(60);
  // Longer than a held voice's silence would last without it.
  renderThrough(plugin().samplepos + quietSpanOf(kHeldQuietSeconds, kRate) + kBlock);
  ASSERT_GT(voice(v).frequencyAndState, 0.0f);
  const int64_t release = plugin().samplepos + 100;
  voice(v).releaseTime = release;
  renderThrough(release + releasedSpan() - 2);
  EXPECT_GT(voice(v).frequencyAndState, 0.0f);
  renderThrough(release + releasedSpan() - 1);
  EXPECT_EQ(voice(v).frequencyAndState, -1.0f);
}

class RenderSuspended : public RenderFixture {};

TEST_F(RenderSuspended, ASuspendedBlockOnlyAdvancesTheClocksAndAcknowledges) {
  load("LAYER\r\nOUT = 1\r\n");
  const int v = play(60);
  Plugin& p = plugin();
  const int64_t start = p.samplepos;
  p.flags.suspendRequest = 1;
  p.flags.renderAck = 0;
  setOutputFill(5.0f);
  const auto& out = render();
  EXPECT_EQ(p.samplepos, start + kBlock);
  EXPECT_EQ(p.runningSamples.load(), kBlock);
  EXPECT_EQ(p.flags.renderAck.load(), 1);
  EXPECT_EQ(voice(v).started, 0);  // the voice did not advance
  EXPECT_EQ(out[0], std::vector<float>(kBlock, 0.0f));
}

void suspendAtSampleTen(OperationContext& c, Operation&, const float*, const float*, float* r) {
  if (c.sampleIndex == 10) c.plugin->flags.suspendRequest = 1;
  r[0] = r[1] = 1.0f;
}

TEST_F(RenderSuspended, ARequestInsideTheBlockAbandonsIt) {
  ScopedKernel kernel(kTestKernelOpcode, suspendAtSampleTen);
  load("POST\r\nOUT = OUT + 1\r\nLAYER\r\nOUT = ENV0(0, 0, 0, 0)\r\n");
  const int first = play(60);
  const int second = play(61);
  ASSERT_LT(second, first);  // the free voice chosen is the highest-numbered
  Plugin& p = plugin();
  p.flags.renderAck = 0;
  setOutputFill(5.0f);
  const auto& out = render();
  EXPECT_EQ(p.samplepos, kBlock);
  EXPECT_EQ(p.flags.renderAck.load(), 1);
  EXPECT_EQ(out[0], std::vector<float>(kBlock, 0.0f));
  EXPECT_EQ(voice(second).started, 1);                       // rendered up to the request
  EXPECT_EQ(voice(first).started, 0);                        // never reached
  EXPECT_EQ(p.voices.voices[kPostSectionIndex].started, 0);  // POST did not run
}

// Eight notes started by the POST pass whenever no voice sounds: the notes
// start on the audio thread, as note on's do.
void startNotesWhenSilent(OperationContext& c, Operation&, const float*, const float*, float* r) {
  r[0] = r[1] = 0.0f;
  if (!c.isPost || c.sampleIndex != 0) return;
  Plugin& p = *c.plugin;
  for (int i = 0; i < kVoiceCount; ++i)
    if (p.voices.voices[i].frequencyAndState > 0.0f) return;
  for (int k = 0; k < 8; ++k) {
    const float frequency = 440.0f * std::pow(2.0f, static_cast<float>(k - 21) / 12.0f);
    startLayerVoice(p, 48 + k, static_cast<float>(48 + k), 100, 100.0f, frequency, c.now, 0, 1, 1, 0);
  }
}

// The host's audio thread renders without pause while another thread
// suspends (which frees every voice) and resumes.
TEST_F(RenderSuspended, SuspendOnAnotherThreadFreesVoicesOnlyOnceTheRenderLetGo) {
  ScopedKernel kernel(kTestKernelOpcode, startNotesWhenSilent);
  load("POST\r\nOUT = OUT + ENV0(0, 0, 0, 0)\r\nLAYER\r\nx = SIN(TIME * 2000)\r\nOUT = x * 0.1\r\n");
  Plugin& p = plugin();
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[] = {left.data(), right.data()};
    std::vector<float> in(kBlock, 0.0f);
    float* inputs[] = {in.data(), in.data(), in.data(), in.data()};
    while (!stop) {
      effect_->processReplacing(effect_, inputs, outputs, kBlock);
      ++blocks;
    }
  });
  for (int round = 0; round < 50; ++round) {
    int seen = blocks.load();
    while (blocks.load() < seen + 3) std::this_thread::yield();
    p.suspend();
    p.resume();
  }
  const int seen = blocks.load();
  while (blocks.load() < seen + 3) std::this_thread::yield();
  stop = true;
  audio.join();
  int sounding = 0;
  for (int i = 0; i < kVoiceCount; ++i) sounding += voice(i).frequencyAndState > 0.0f ? 1 : 0;
  EXPECT_EQ(sounding, 8);
}

class RenderWatchdog : public RenderFixture {};

TEST_F(RenderWatchdog, ANanSilencesTheBlockAndCyclesSuspendAndResumeOnce) {
  load("LAYER\r\nOUT = (KEY - KEY) / (KEY - KEY)\r\n");
  const int v = play(60);
  Plugin& p = plugin();
  const auto& out = render();
  for (const auto& channel : out)
    for (float x : channel) ASSERT_EQ(x, 0.0f);
  const std::string text = log();
  EXPECT_EQ(count(text, "\r\n****************** NaN detected. Performed a Suspend/Resume cycle.\r\n"), 1);
  EXPECT_EQ(
      count(text, std::string("******************  PLEASE CONTACT ") + p.names.contactText +
                      " FOR ASSISTANCE.\r\n*** (Right-click to copy this log for sending to the developer. "
                      "CONTROL + C does not work.) ***\r\n\r\n"),
      1);
  EXPECT_EQ(count(text, "REWOUND"), 0);
  EXPECT_EQ(p.log.debugLevel, 1);
  EXPECT_EQ(p.ui.rebuildRequest.load(), 30);
  EXPECT_EQ(p.ui.statusDisplayChanged.load(), 1);
  EXPECT_EQ(voice(v).frequencyAndState, -2.0f);  // freed by the suspend
  EXPECT_EQ(p.flags.suspendRequest.load(), 0);   // and resumed
  EXPECT_EQ(p.runningSamples.load(), kBlock);    // reset by suspend and resume, then advanced
  render();
  EXPECT_EQ(count(log(), "NaN detected"), 1);
}

TEST_F(RenderWatchdog, AnOverloadIsReportedWithItsPeak) {
  load("LAYER\r\nOUT = 60000\r\n");
  play(60);
  plugin().engine.sequencerVar = -1;
  render();
  const std::string text = log();
  EXPECT_EQ(count(text,
                  "\r\n****************** High output value detected (120000). Performed a Suspend/Resume "
                  "cycle.\r\n"),
            1);
}

TEST_F(RenderWatchdog, ASequencerVarIsReportedRewound) {
  load("LAYER\r\nOUT = 60000\r\n");
  play(60);
  plugin().engine.sequencerVar = 600;
  render();
  EXPECT_EQ(count(log(), "****************** The sequencer was REWOUND.\r\n"), 1);
}

TEST_F(RenderWatchdog, OvnanBelowOneLetsANanThrough) {
  load("OVNAN 0\r\nLAYER\r\nOUT = (KEY - KEY) / (KEY - KEY)\r\n");
  play(60);
  const auto& out = render();
  EXPECT_TRUE(std::isnan(out[0][0]));
  EXPECT_EQ(count(log(), "NaN detected"), 0);
}

class RenderMidiOut : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    load("LAYER\r\nOUT = 0\r\n");
    render();  // samplepos 64
    hostRecord().clear();
  }
  MidiOutNote& entry(int i, int key, int64_t on, int64_t off, bool hasOffTime = false) {
    MidiOutNote& e = plugin().midiOut.notes[i];
    e = MidiOutNote{};
    e.outPitch = static_cast<float>(key);
    e.channel = 2;
    e.velocityByte = 100;
    e.offVelocityByte = 64;
    e.detune = 0;
    e.sendOnTime = on;
    e.sendOffTime = off;
    e.hasOffTime = hasOffTime ? 1 : 0;
    e.key = static_cast<int8_t>(key);
    markMidiOutTaken(plugin().midiOut);
    return e;
  }
};

TEST_F(RenderMidiOut, DueNotesAreSentWithTheirOffsetInTheBlock) {
  const int64_t start = plugin().samplepos;
  entry(0, 60, start + kBlock, kNoTime);      // the block's end: the next block's first frame
  entry(1, 61, start - 5, kNoTime);           // late: deltaFrames 0
  entry(2, 62, start + kBlock + 1, kNoTime);  // the next block
  entry(3, 63, start + 3, start + 10);   // both in this block, then freed
  render();
  EXPECT_EQ(hostRecord().sent(), (std::vector<std::string>{"92 3D 64", "92 3F 64", "82 3F 40"}));
  EXPECT_EQ(hostRecord().deltaFrames, (std::vector<int32_t>{0, 3, 10}));
  EXPECT_EQ(plugin().midiOut.notes[3].key, -1);
  EXPECT_EQ(plugin().midiOut.notes[0].key, 60);  // waits for its note off
  hostRecord().clear();
  render();
  EXPECT_EQ(hostRecord().sent(), (std::vector<std::string>{"92 3C 64", "92 3E 64"}));
  EXPECT_EQ(hostRecord().deltaFrames, (std::vector<int32_t>{0, 1}));
}

TEST_F(RenderMidiOut, PerKeyOutputEnablesApplyUnlessTheEntryIsDirect) {
  Plugin& p = plugin();
  const int64_t start = p.samplepos;
  p.mcc.mccIoEnable[2][1100 + 60] = kMccInputEnable;  // note on of key 60 not sent
  p.mcc.mccIoEnable[2][1300 + 61] = kMccInputEnable;  // note off of key 61 not sent
  p.mcc.mccIoEnable[2][1100 + 62] = 0;
  p.mcc.mccIoEnable[2][1300 + 62] = 0;
  entry(0, 60, start, start + 1);
  entry(1, 61, start, start + 1);
  entry(2, 62, start, start + 1, true);  // direct: a known end, no pattern
  render();
  // In time order: the note ons at the start, the note offs a frame later.
  EXPECT_EQ(hostRecord().sent(), (std::vector<std::string>{"92 3D 64", "92 3E 64", "82 3C 40", "82 3E 40"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p.midiOut.notes[i].key, -1);
}

class RenderArpeggio : public RenderFixture {};

TEST_F(RenderArpeggio, TheCarrierOfAPassedPatternStartsItAgain) {
  load("LAYER\r\nOUT = 1\r\n");
  Plugin& p = plugin();
  p.midiPost.arpeggioMode = 1;
  const int v = play(60);
  const int other = play(64);
  for (int i : {v, other}) {
    Voice& w = voice(i);
    w.arpeggioNote = 1;
    w.inputKey = static_cast<uint8_t>(w.key);
    w.inputVelocity = 99;
    w.noteOnTime = 1000;
    w.arpeggioPeriod = 500;
    w.arpeggioNoteTime = p.samplepos + kBlock;  // not passed yet
  }
  voice(v).arpeggioCarrier = 1;
  voice(other).arpeggioCarrier = 1;
  voice(other).chordNote = 1;  // a chord is never repeated this way
  clearMidiOutQueue(p.midiOut);
  render();
  EXPECT_EQ(voice(v).arpeggioCarrier, 1);
  voice(v).arpeggioNoteTime = p.samplepos - 1;
  render();
  EXPECT_EQ(voice(v).arpeggioCarrier, 0);
  EXPECT_EQ(voice(other).arpeggioCarrier, 0);  // cleared in every voice
  int queued = 0;
  for (const MidiOutNote& n : p.midiOut.notes) {
    if (n.key < 0) continue;
    ++queued;
    EXPECT_EQ(n.key, 60);
    EXPECT_EQ(n.requestedOnTime, 1500);
    EXPECT_EQ(n.inputVelocity, 99);
  }
  EXPECT_EQ(queued, 1);
}

class RenderMerge : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    make();
    Tape& t = plugin().tape;
    t.status = kSequencerMerge;
    t.rowCount = 0;
    t.cursor = 0;
    t.origin = 1000;
    t.recordLowChannel = 0;
    t.recordHighChannel = 15;
    t.mergeMode = 0;
  }
  static MidiOutNote note(int key, int64_t on, int64_t off) {
    MidiOutNote n{};
    n.key = static_cast<int8_t>(key);
    n.channel = 1;
    n.inputVelocity = 90;
    n.inputOffVelocity = 40;
    n.requestedOnTime = on;
    n.requestedOffTime = off;
    n.timedOnTime = on + 7;
    n.timedOffTime = off + 7;
    n.tunedPitch = static_cast<float>(key) + 0.25f;
    n.outVelocity = 80.0f;
    n.outOffVelocity = 30.0f;
    return n;
  }
};

TEST_F(RenderMerge, NotesGoInTimeOrderAndAnEarlierNoteMovesTheOrigin) {
  Plugin& p = plugin();
  Tape& t = p.tape;
  recordNoteOnTape(p, note(60, 1500, 1600));  // empty tape: the origin moves to the note
  ASSERT_EQ(t.rowCount, 1);
  EXPECT_EQ(t.origin, 1500);
  recordNoteOnTape(p, note(62, 1700, 1800));
  recordNoteOnTape(p, note(64, 1500, 1550));  // same time as row 0: after it
  ASSERT_EQ(t.rowCount, 3);
  EXPECT_EQ(t.rows[1].code, 64.0f);
  // Both earlier rows had played; the new one counts as played too.
  EXPECT_EQ(t.cursor, 3);
  recordNoteOnTape(p, note(59, 1500, 1520));  // still not before the origin
  recordNoteOnTape(p, note(65, 900, 950));    // before the start the recording began at: refused
  EXPECT_EQ(t.rowCount, 4);

  // A note before every row (but after the origin) goes first, and the
  // origin and every other row move by its distance from the origin.
  t.origin = 1000;
  recordNoteOnTape(p, note(57, 1200, 1300));
  ASSERT_EQ(t.rowCount, 5);
  EXPECT_EQ(t.origin, 1200);
  EXPECT_EQ(t.rows[0].code, 57.0f);
  EXPECT_EQ(t.rows[0].onTime, 1200);
  EXPECT_EQ(t.rows[1].onTime, 1700);  // 1500 + 200
  EXPECT_EQ(t.rows[4].onTime, 1900);
  EXPECT_EQ(t.rows[4].offTime, 2000);
  EXPECT_EQ(t.rows[0].value, 90.0f);
  EXPECT_EQ(t.rows[0].offVelocity, 40.0f);
  EXPECT_EQ(t.rows[0].channel, 1);
}

TEST_F(RenderMerge, MergeModeRecordsTheTransformedNoteAndTapeNotesAreNotRecordedAgain) {
  Plugin& p = plugin();
  Tape& t = p.tape;
  t.mergeMode = 1;
  recordNoteOnTape(p, note(60, 1500, 1600));
  ASSERT_EQ(t.rowCount, 1);
  EXPECT_EQ(t.rows[0].code, 60.25f);
  EXPECT_EQ(t.rows[0].onTime, 1507);
  EXPECT_EQ(t.rows[0].offTime, 1607);
  EXPECT_EQ(t.rows[0].value, 80.0f);
  EXPECT_EQ(t.rows[0].offVelocity, 30.0f);

  MidiOutNote fromTape = note(61, 1600, 1700);
  fromTape.hasOffTime = 1;
  recordNoteOnTape(p, fromTape);
  MidiOutNote otherChannel = note(61, 1600, 1700);
  otherChannel.channel = 3;
  t.recordHighChannel = 2;
  recordNoteOnTape(p, otherChannel);
  t.status = kSequencerLive;
  recordNoteOnTape(p, note(62, 1600, 1700));
  EXPECT_EQ(t.rowCount, 1);
}

class RenderAutomation : public RenderFixture {};

TEST_F(RenderAutomation, ChangedVarsArePushedTogetherAtMostOncePerInterval) {
  load("LAYER\r\nOUT = 0\r\n");
  Plugin& p = plugin();
  p.flags.automationPending[1] = 1;
  p.flags.automationPending[3] = 1;
  p.flags.automationAny = 1;
  p.render.lastAutomationPush = platform::tickCountMs() - 1000;
  render();
  EXPECT_EQ(p.flags.automationPending[1].load(), 0);
  EXPECT_EQ(p.flags.automationPending[3].load(), 0);
  EXPECT_EQ(p.flags.automationAny.load(), 0);

  // Within the interval the flags wait.
  p.flags.automationPending[2] = 1;
  p.flags.automationAny = 1;
  p.render.lastAutomationPush = platform::tickCountMs();
  render();
  EXPECT_EQ(p.flags.automationPending[2].load(), 1);
  // A suspended block pushes nothing (a load may be rebuilding the VARs);
  // the first block after it does.
  p.render.lastAutomationPush = platform::tickCountMs() - 101;
  p.flags.suspendRequest = 1;
  render();
  EXPECT_EQ(p.flags.automationPending[2].load(), 1);
  p.flags.suspendRequest = 0;
  render();
  EXPECT_EQ(p.flags.automationPending[2].load(), 0);
}

// The push only tells the host: the VAR keeps the value it has now, and a
// change made while the push waits is the one the host hears of.
TEST_F(RenderAutomation, ThePushTellsTheHostTheCurrentValueAndWritesNothing) {
  load("VSTVARS 4\r\nLAYER\r\nOUT = 0\r\n");
  Plugin& p = plugin();
  defineVar(p, 2, "Level", "", 0.0f, 10.0f, kScaleLinear, 4.0f);
  hostRecord().clear();
  p.flags.automationPending[2] = 1;
  p.flags.automationAny = 1;
  // The host moves the parameter after the change was marked.
  effect_->setParameter(effect_, 2, 0.75f);
  EXPECT_EQ(p.flags.automationPending[2].load(), 1);
  p.render.lastAutomationPush = platform::tickCountMs() - 1000;
  render();
  const auto sent = hostRecord().automated;
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, 2);
  EXPECT_FLOAT_EQ(sent[0].second, 0.75f);
  EXPECT_FLOAT_EQ(p.vstVars.value[2], 7.5f);
  EXPECT_FLOAT_EQ(effect_->getParameter(effect_, 2), 0.75f);
}

}  // namespace
}  // namespace velostrin::test
