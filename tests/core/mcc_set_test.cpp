// test-labels: threads
#include "core/mcc_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "core/lifecycle.h"
#include "core_fixture.h"
#include "editor/plugin_editor.h"
#if defined(_WIN32)
#include <memory>

#include "editor/win32/editor_session.h"
#endif

namespace velostrin {
namespace {

using test::CoreFixture;
using test::hostRecord;
using Strings = std::vector<std::string>;

// Gives each test a fresh plug-in at 48000 Hz with an empty host record, so every check sees only
// the messages its own writes produced.
class MccSetTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    p_ = &create();
    // The countdown and smoothing tests derive their sample counts and decay from this rate.
    p_->setSampleRate(48000.0f);
    hostRecord().clear();
  }
  Plugin& p() { return *p_; }
  // What the host has got. Outside an audio callback the messages wait for
  // the next block: its start hands them over first.
  Strings sent() {
    // Outside a callback the messages only wait. A one-frame block is opened here, and its start
    // hands them to the host.
    if (!insideAudioCallback(*p_)) {
      AudioCallbackScope audio(*p_);
      sendQueuedLoadMidi(*p_);
      flushOutgoingMidi(*p_, 1);
    }
    // Returns everything recorded since the last clear, so a second call returns the same list,
    // because the queue is already empty.
    return hostRecord().sent();
  }
  // Forgets what was sent, also what still waits for a block.
  void clearSent() {
    // Flushes first, so that messages still waiting are dropped now rather than turning up in the
    // next check.
    sent();
    hostRecord().clear();
  }
  // Opens the editor so that selection posts reach it. On Windows a real window is created;
  // elsewhere effEditOpen gets the address of an int as its parent handle.
  void openEditor() {
#if defined(_WIN32)
    // Windows builds make a real window, which needs a real parent.
    mccSetEditorSession_ = std::make_unique<editor_session::EditorSession>(effect_);
    ASSERT_TRUE(mccSetEditorSession_->open());
#else
    // Static, so the parent address stays valid after this method returns.
    static int parentWindow;
    dispatch(vst::effEditOpen, 0, 0, &parentWindow);
#endif
  }
  void TearDown() override {
#if defined(_WIN32)
    // The editor session is closed before CoreFixture::TearDown, while the plug-in it belongs to
    // still exists.
    mccSetEditorSession_.reset();
#endif
    CoreFixture::TearDown();
  }
#if defined(_WIN32)
  std::unique_ptr<editor_session::EditorSession> mccSetEditorSession_;
#endif
  Plugin* p_ = nullptr;
};

// Enables are bit 1 for input and bit 2 for output. MIDI input is stored only with bit 1 and sent
// only with both bits. Host parameters store regardless of enables, and bit 2 decides sending.
// Tape writes store and send whatever the enables are. Output-only writes never store but always
// send. SeqOnly status stops every send, while Merge still sends.
TEST_F(MccSetTest, AppliedAndSentByEnablesReasonAndStatus) {
  struct Case {
    uint8_t enables;  // MCCIOEN: 1 input, 2 output
    int reason;
    int status;  // sequencer status assumed
    bool stored, sent;
  } cases[] = {
      {3, kReasonMidiInput, 0, true, true},
      {1, kReasonMidiInput, 0, true, false},
      {2, kReasonMidiInput, 0, false, false},
      {0, kReasonMidiInput, 0, false, false},
      {0, kReasonTemperamentKey, 0, true, false},
      {2, kReasonRpnLink, 0, false, false},
      {3, kReasonRpnLink, 0, true, true},
      {0, kReasonHostParameter, 0, true, false},
      {2, kReasonHostParameter, 0, true, true},
      {0, kReasonTape, 0, true, true},
      {3, kReasonKeyswitchOrEditor, 0, true, true},
      {3, kReasonOperation, 0, true, false},
      {3, kReasonOutputOnly, 0, false, true},
      {0, kReasonOutputOnly, 0, false, true},
      {3, kReasonLoad, 0, true, true},
      {3, kReasonCaused, 0, true, true},
      {3, 14, 0, true, true},
      {3, kReasonIgnored, 0, false, false},
      {3, kReasonResend, 0, false, false},
      {3, kReasonMidiInput, kSequencerSeqOnly, true, false},
      {3, kReasonTape, kSequencerSeqOnly, true, false},
      {3, kReasonOutputOnly, kSequencerSeqOnly, false, false},
      {3, kReasonMidiInput, kSequencerMerge, true, true},
  };
  Plugin& q = p();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "enables " << int(c.enables) << ", reason " << c.reason << ", status "
                                    << c.status);
    // Resetting the value to 0 makes the write of 50 a change; an unchanged value would be dropped
    // before any decision.
    q.mcc.currentValue[3][7] = 0.0f;
    q.mcc.mccIoEnable[3][7] = c.enables;
    clearSent();
    // CC 7 = 50 on channel 3 goes out as B3 07 32: status 0xB0 | 3, controller 0x07, and 50 =
    // 0x32.
    mccSet(q, 7, 3, 50.0f, 0, c.reason, c.status);
    EXPECT_EQ(q.mcc.currentValue[3][7] == 50.0f, c.stored);
    EXPECT_EQ(sent() == Strings{"B3 07 32"}, c.sent) << testing::PrintToString(sent());
    EXPECT_EQ(sent().empty(), !c.sent);
    // The same table is checked against the pure decision, except for Resend and for reasons from
    // kReasonIgnored up.
    const MccWriteDecision d = mccWriteDecision(c.enables, c.reason, c.status);
    if (c.reason != kReasonResend && c.reason < kReasonIgnored) {
      EXPECT_EQ(d.applied, c.stored);
      EXPECT_EQ(d.sent, c.sent);
    }
  }
}

TEST_F(MccSetTest, MidiBytesOfEveryKind) {
  struct Case {
    const char* what;
    int mcc, channel;
    float value;
    int reason;
    Strings midi;
    float stored;  // NaN: not checked
  } cases[] = {
      {"control change, clamped to 127.1", 7, 0, 200.0f, kReasonMidiInput, {"B0 07 7F"}, 127.1f},
      {"program change, rounded", kMccProgram, 2, 5.4f, kReasonMidiInput, {"C2 05 00"}, 5.0f},
      {"pitch bend, LSB first", kMccPitchBend, 0, 0.5f, kReasonMidiInput, {"E0 00 60"}, 0.5f},
      {"pitch bend below -1", kMccPitchBend, 1, -2.0f, kReasonMidiInput, {"E1 00 00"}, -1.0f},
      {"pitch bend top", kMccPitchBend, 0, 1.0f, kReasonMidiInput, {"E0 7F 7F"}, 0.9999f},
      {"channel pressure", kMccChannelPressure, 1, 64.0f, kReasonMidiInput, {"D1 40 00"}, 64.0f},
      {"poly pressure of key 60", kMccPolyAftertouch + 60, 15, 100.0f, kReasonMidiInput, {"AF 3C 64"}, NAN},
      {"free value as the seven-controller message",
       170,
       4,
       0.25f,
       kReasonMidiInput,
       {"B4 66 2A", "B4 67 01", "B4 68 00", "B4 69 00", "B4 6A 00", "B4 6B 74", "B4 6C 03"},
       0.25f},
      {"output-only write of MCC 1200, on channel 0 as a global",
       1200,
       5,
       0.25f,
       kReasonOutputOnly,
       {"B0 66 30", "B0 67 09", "B0 68 00", "B0 69 00", "B0 6A 00", "B0 6B 74", "B0 6C 03"},
       NAN},
  };
  Plugin& q = p();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearSent();
    // Enables both directions for MCC 1200 on each case's channel before the write.
    q.mcc.mccIoEnable[c.channel][1200] = 3;
    mccSet(q, c.mcc, c.channel, c.value, 0, c.reason);
    EXPECT_EQ(sent(), c.midi);
    if (!std::isnan(c.stored)) {
      EXPECT_FLOAT_EQ(q.mcc.currentValue[c.channel][c.mcc], c.stored);
    }
  }
}

TEST_F(MccSetTest, BankPairAndMcc155FollowEachOther) {
  Plugin& q = p();
  mccSet(q, kMccBankMsb, 0, 1.0f, 0, kReasonMidiInput);
  mccSet(q, kMccBankLsb, 0, 5.0f, 0, kReasonMidiInput);
  // 1 × 128 + 5 = 133.
  EXPECT_FLOAT_EQ(q.mcc.currentValue[0][kMccBank], 133.0f);

  clearSent();
  // 300 splits into an MSB of 300 / 128 = 2 and an LSB of 300 − 256 = 44.
  mccSet(q, kMccBank, 0, 300.0f, 0, kReasonMidiInput);
  EXPECT_FLOAT_EQ(q.mcc.currentValue[0][kMccBankMsb], 2.0f);
  EXPECT_FLOAT_EQ(q.mcc.currentValue[0][kMccBankLsb], 44.0f);
  EXPECT_FLOAT_EQ(q.mcc.currentValue[0][kMccBank], 300.0f);
  // The pair goes out as two control changes; MCC 155 itself as the
  // seven-controller message, once for each value it passes through.
  Strings controlChanges;
  int customMessages = 0;
  for (const std::string& m : sent()) {
    if (m.rfind("B0 66", 0) == 0) ++customMessages;
    if (m.rfind("B0 00", 0) == 0 || m.rfind("B0 20", 0) == 0) controlChanges.push_back(m);
  }
  EXPECT_EQ(controlChanges, (Strings{"B0 00 02", "B0 20 2C"}));
  EXPECT_EQ(customMessages, 3);

  // 16384 clamps to 16383, which is MSB 127 and LSB 127.
  mccSet(q, kMccBank, 0, 16384.0f, 0, kReasonMidiInput);
  EXPECT_FLOAT_EQ(q.mcc.currentValue[0][kMccBank], 16383.0f);
  EXPECT_FLOAT_EQ(q.mcc.currentValue[0][kMccBankMsb], 127.0f);
  EXPECT_FLOAT_EQ(q.mcc.currentValue[0][kMccBankLsb], 127.0f);
}

TEST_F(MccSetTest, ChangeTimesAndDeltaFrames) {
  Plugin& q = p();
  q.samplepos = 1000;
  // The scope stays open for the whole test, so sent() skips its own flush and the queue is
  // emptied only by the explicit flushOutgoingMidi calls.
  AudioCallbackScope audio(q);
  // Written in the order of the list; sent in blocks of 150 frames, each
  // message in the block its time falls in, in time order.
  mccSet(q, 1, 0, 10.0f, 1100, kReasonMidiInput);
  mccSet(q, 1, 0, 20.0f, 1200, kReasonMidiInput);
  mccSet(q, 2, 0, 30.0f, 1149, kReasonMidiInput);
  mccSet(q, 3, 0, 40.0f, 1150, kReasonMidiInput);
  // The block runs from 1000 to 1149. Times 900 and 1000 get delta 0, 1100 gets 100 and 1149 gets
  // 149, while 1150 and 1200 wait for the next block.
  mccSet(q, 4, 0, 50.0f, 900, kReasonMidiInput);  // before the block: at its first frame
  mccSet(q, 5, 0, 60.0f, 1000, kReasonMidiInput);
  // The MCC keeps time-stamped values: at 1199 it still reads 10, and from 1200 it reads 20.
  EXPECT_FLOAT_EQ(getMccRaw(q, 1, 1199, 0), 10.0f);
  EXPECT_FLOAT_EQ(getMccRaw(q, 1, 1200, 0), 20.0f);
  EXPECT_TRUE(sent().empty());  // nothing before the block's end
  flushOutgoingMidi(q, 150);
  EXPECT_EQ(sent(), (Strings{"B0 04 32", "B0 05 3C", "B0 01 0A", "B0 02 1E"}));
  EXPECT_EQ(hostRecord().deltaFrames, (std::vector<int32_t>{0, 0, 100, 149}));
  clearSent();
  // The second block starts at 1150, so 1150 is sent at delta 0 and 1200 at delta 50.
  q.samplepos = 1150;
  flushOutgoingMidi(q, 150);
  EXPECT_EQ(sent(), (Strings{"B0 03 28", "B0 01 14"}));
  EXPECT_EQ(hostRecord().deltaFrames, (std::vector<int32_t>{0, 50}));
}

TEST_F(MccSetTest, UnchangedAndIgnoredWritesDoNothing) {
  Plugin& q = p();
  // Merge status records each change as a tape row, which makes an unwanted extra row visible.
  q.tape.status = kSequencerMerge;
  mccSet(q, 64, 0, 127.0f, 0, kReasonMidiInput);
  const int rows = q.tape.rowCount;
  EXPECT_EQ(rows, 1);
  clearSent();
  // Writing the same 127 again sends nothing, adds no row, and leaves the change time at 0 rather
  // than 10.
  mccSet(q, 64, 0, 127.0f, 10, kReasonMidiInput);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(q.tape.rowCount, rows);
  EXPECT_EQ(q.mcc.changeTime[0][64], 0);

  for (int mcc : {6, 38, 96, 108, 120, 127, 132, 136, 143, 145, 154, 156, 159, 728, 999}) {
    // Host time keeps some of these (tempo, sample rate) up to date itself.
    const float before = mcc < kSampleAccurateMccs ? q.mcc.currentValue[0][mcc] : 0.0f;
    mccSet(q, mcc, 0, 5.0f, 0, kReasonHostParameter);
    if (mcc < kSampleAccurateMccs) {
      EXPECT_FLOAT_EQ(q.mcc.currentValue[0][mcc], before) << mcc;
    }
  }
  // Out-of-range MCC numbers and channels 16 and -1 are ignored, and nothing is sent for any of
  // them.
  for (int bad : {-1, 1500}) mccSet(q, bad, 0, 5.0f, 0, kReasonHostParameter);
  mccSet(q, 7, 16, 5.0f, 0, kReasonHostParameter);
  mccSet(q, 7, -1, 5.0f, 0, kReasonHostParameter);
  EXPECT_TRUE(sent().empty());
}

TEST_F(MccSetTest, VarWritesLimitScaleAndRaiseAutomation) {
  Plugin& q = p();
  // The VAR range is 20..20000 on a logarithmic scale, so 2000 normalises to log(100) / log(1000)
  // = 2/3 ≈ 0.6667.
  defineVar(q, 2, "Freq", "Hz", 20.0f, 20000.0f, kScaleLogarithmic, 20.0f);
  // MIDI input does not reach the VARs (their input enables are off after a load).
  mccSet(q, kMccVstVar + 2, 0, 2000.0f, 0, kReasonMidiInput);
  EXPECT_FLOAT_EQ(q.vstVars.value[2], 20.0f);
  mccSet(q, kMccVstVar + 2, 0, 2000.0f, 0, kReasonOperation);
  EXPECT_FLOAT_EQ(q.vstVars.value[2], 2000.0f);
  EXPECT_NEAR(q.vstVars.normalised[2], 0.6667f, 0.00005f);
  EXPECT_EQ(q.flags.automationPending[2].load(), 1);
  EXPECT_EQ(q.flags.automationAny.load(), 1);
  EXPECT_EQ(q.ui.parameterDisplaysChanged.load(), 1);

  q.flags.automationPending[2] = 0;
  q.flags.automationAny = 0;
  // 0 from the host clamps to the minimum of 20, normalised 0, and raises no automation because
  // host writes are not echoed.
  mccSet(q, kMccVstVar + 2, 0, 0.0f, 0, kReasonHostParameter);
  EXPECT_FLOAT_EQ(q.vstVars.value[2], 20.0f);
  EXPECT_FLOAT_EQ(q.vstVars.normalised[2], 0.0f);
  EXPECT_EQ(q.flags.automationPending[2].load(), 0);  // host writes are not echoed
  EXPECT_EQ(q.flags.automationAny.load(), 0);
}

// Each case sets one link, writes the source, and reads the converted target value. For example,
// 63.5 on CC 1 is half of 127, and 20 × 1000^0.5 ≈ 632.456 on the logarithmic VAR. A pitch bend of
// 0.5 maps to (0.5 + 1) × 64 = 96, and a VAR at 5 of 0..10 maps to 0.5 × 127 = 63.5.
TEST_F(MccSetTest, LinksConvertBetweenKinds) {
  Plugin& q = p();
  defineVar(q, 3, "Log", "Hz", 20.0f, 20000.0f, kScaleLogarithmic, 20.0f);
  defineVar(q, 4, "Lin", "", 0.0f, 10.0f, kScaleLinear, 0.0f);
  struct Case {
    const char* what;
    int source, sourceChannel;
    float value;
    int target, targetChannel;
    float expected;
  } cases[] = {
      {"controller to a logarithmic VAR", 1, 0, 63.5f, kMccVstVar + 3, 0, 632.456f},
      {"controller to a linear VAR", 2, 0, 127.0f, kMccVstVar + 4, 0, 10.0f},
      {"raw free value to a VAR, unchanged", 160, 0, 3.0f, kMccVstVar + 4, 0, 3.0f},
      {"controller to pitch bend", 5, 0, 127.0f, kMccPitchBend, 0, 0.9999f},
      {"controller to pitch bend, middle", 8, 0, 63.5f, kMccPitchBend, 0, 0.0f},
      {"pitch bend to a controller", kMccPitchBend, 1, 0.5f, 10, 1, 96.0f},
      {"VAR to a controller: its normalised value", kMccVstVar + 4, 0, 5.0f, 11, 2, 63.5f},
      {"VAR to a raw value, unchanged", kMccVstVar + 4, 0, 7.0f, 161, 0, 7.0f},
      {"VAR to pitch bend, same kind", kMccVstVar + 4, 0, 0.25f, kMccPitchBend, 3, 0.25f},
      {"controller to a controller on another channel", 12, 0, 99.0f, 13, 4, 99.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The link exists for this single write and is removed afterwards, so cases do not feed into
    // each other.
    q.mcc.links[c.sourceChannel][c.source] = static_cast<MccLink>(makeLink(c.target, c.targetChannel));
    mccSet(q, c.source, c.sourceChannel, c.value, 0, kReasonOperation);
    q.mcc.links[c.sourceChannel][c.source] = kNoLink;
    EXPECT_NEAR(getMccRaw(q, c.target, 0, c.targetChannel), c.expected, 0.01f);
  }
}

TEST_F(MccSetTest, LinksAreOneLevelDeepAndCausedChainsEndAfterFiveSteps) {
  Plugin& q = p();
  q.log.debugLevel = 3;
  // Links 1→2 and 2→3 are both set, yet only MCC 2 follows: a linked write does not follow a
  // further link.
  q.mcc.links[0][1] = static_cast<MccLink>(makeLink(2, 0));
  q.mcc.links[0][2] = static_cast<MccLink>(makeLink(3, 0));
  mccSet(q, 1, 0, 50.0f, 0, kReasonMidiInput);
  EXPECT_FLOAT_EQ(q.mcc.currentValue[0][2], 50.0f);
  EXPECT_FLOAT_EQ(q.mcc.currentValue[0][3], 0.0f);
  EXPECT_NE(logOf(q).find("MCCSET: MCC #2, ch 0, val: 50.000000, t 0, reason 10, reason2 11"),
            std::string::npos);

  // A bank write causes writes of MCC 0 and 32, which cause MCC 155 again:
  // each caused write carries the next reason, and reason 15 is ignored.
  struct Case {
    int reason;
    float msb, lsb, bank;  // MCC 0, 32 and 155 afterwards
  } cases[] = {
      {10, 2.0f, 44.0f, 300.0f},
      {13, 2.0f, 44.0f, 256.0f},  // the pair is written, MCC 155 no longer follows the second half
      {14, 0.0f, 0.0f, 300.0f},   // the pair is not written at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Channel 6 is zeroed each time, so every case starts from the same values.
    for (int mcc : {kMccBankMsb, kMccBankLsb, kMccBank}) q.mcc.currentValue[6][mcc] = 0.0f;
    mccSet(q, kMccBank, 6, 300.0f, 0, c.reason);
    EXPECT_FLOAT_EQ(q.mcc.currentValue[6][kMccBankMsb], c.msb);
    EXPECT_FLOAT_EQ(q.mcc.currentValue[6][kMccBankLsb], c.lsb);
    EXPECT_FLOAT_EQ(q.mcc.currentValue[6][kMccBank], c.bank);
  }
}

TEST_F(MccSetTest, ResendPassesTheCurrentValueAlongTheLink) {
  Plugin& q = p();
  q.mcc.links[0][1] = static_cast<MccLink>(makeLink(2, 0));
  mccSet(q, 1, 0, 50.0f, 0, kReasonMidiInput);
  mccSet(q, 2, 0, 10.0f, 0, kReasonMidiInput);
  clearSent();
  // The value 99 is not used: the resend passes the current 50 along the link, so MCC 2 changes
  // from 10 to 50 and sends B0 02 32.
  mccSet(q, 1, 0, 99.0f, 0, kReasonResend);
  EXPECT_FLOAT_EQ(q.mcc.currentValue[0][1], 50.0f);
  EXPECT_FLOAT_EQ(q.mcc.currentValue[0][2], 50.0f);
  EXPECT_EQ(sent(), Strings{"B0 02 32"});  // the linked write; the resend itself is not echoed
}

TEST_F(MccSetTest, TemperamentSelectionPostsToTheOpenEditor) {
  Plugin& q = p();
  // With 27 temperaments the valid selections are 0 to 26; 40 clamps to 26 and -3 clamps to 0.
  q.temperaments.count = 27;
  PluginEditor& e = *q.editor();
  // Closed editor: nothing is posted.
  mccSet(q, kMccTemperament, 3, 4.0f, 0, kReasonHostParameter);
  EXPECT_EQ(q.temperaments.current, 4);
  EXPECT_FLOAT_EQ(q.mcc.currentValue[0][kMccTemperament], 4.0f);  // global: channel 0
  EXPECT_EQ(e.selectionPosts.load(), 0);

  openEditor();
  struct Case {
    float value;
    int reason;
    int current;
    int posted;  // -1: no post
  } cases[] = {
      {40.0f, kReasonHostParameter, 26, 26},
      {40.0f, kReasonTemperamentKey, 26, -1},  // unchanged value: stops
      {-3.0f, kReasonTemperamentKey, 0, 0},
      {5.0f, kReasonKeyswitchOrEditor, 5, -1},  // from the editor: no post back
      {2.0f, kReasonMidiInput, 5, -1},          // MCC 144 takes no MIDI input
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " reason " << c.reason);
    const int posts = e.selectionPosts.load();
    mccSet(q, kMccTemperament, 0, c.value, 0, c.reason);
    EXPECT_EQ(q.temperaments.current, c.current);
    if (c.posted >= 0) {
      EXPECT_EQ(e.selectionPosts.load(), posts + 1);
      EXPECT_EQ(e.postedSelection[kTemperamentCombo].load(), c.posted);
    } else {
      EXPECT_EQ(e.selectionPosts.load(), posts);
    }
  }
}

TEST_F(MccSetTest, TemperamentLinkFollowsBothWays) {
  Plugin& q = p();
  q.temperaments.count = 10;
  defineVar(q, 1, "Temperament", "", 0.0f, 9.0f, kScaleInteger, 0.0f);
  q.temperaments.link = kMccVstVar + 1;
  // Writing the linked VAR selects the temperament, and selecting a temperament writes the VAR.
  mccSet(q, kMccVstVar + 1, 0, 3.0f, 0, kReasonHostParameter);
  EXPECT_EQ(q.temperaments.current, 3);
  mccSet(q, kMccTemperament, 0, 7.0f, 0, kReasonHostParameter);
  EXPECT_FLOAT_EQ(q.vstVars.value[1], 7.0f);
}

TEST_F(MccSetTest, KeyswitchGroups) {
  Plugin& q = p();
  MccSpace& s = q.mcc;
  // Three groups. Group 0, mode 0, selects one key in 36..47. Group 1, mode 1, keeps a value
  // clamped to base 1 and maximum 4 in key 50. Group 2, mode 2, keeps a value in keys 60 and 61.
  s.keyswitchGroupCount = 3;
  s.keyswitchMode[0] = 0;
  s.keyswitchFirstKey[0] = 36;
  s.keyswitchLastKey[0] = 47;
  s.keyswitchMode[1] = 1;
  s.keyswitchFirstKey[1] = 50;
  s.keyswitchBase[1] = 1;
  s.keyswitchMaximum[1] = 4;
  s.keyswitchMode[2] = 2;
  s.keyswitchFirstKey[2] = 60;
  s.keyswitchLastKey[2] = 61;
  s.keyswitchBase[2] = 0;
  s.keyswitchMaximum[2] = 9;
  openEditor();
  PluginEditor& e = *q.editor();

  // 38 is key 38. Its offset from the first key, 38 − 36 = 2, becomes both the group value and the
  // editor selection.
  mccSet(q, kMccKeyswitchGroup, 0, 38.0f, 0, kReasonHostParameter);
  EXPECT_EQ(s.keyStates[38], 1);
  EXPECT_FLOAT_EQ(getMccRaw(q, kMccKeyswitchGroup, 0, 0), 2.0f);
  EXPECT_EQ(e.postedSelection[kKeyswitchCombo + 0].load(), 2);

  // A key outside the group's range clears its keys: nothing is selected.
  mccSet(q, kMccKeyswitchGroup, 0, 2.0f, 0, kReasonHostParameter);
  EXPECT_EQ(s.keyStates[38], 0);
  EXPECT_EQ(s.keyStates[2], 1);
  EXPECT_FLOAT_EQ(getMccRaw(q, kMccKeyswitchGroup, 0, 0), -1.0f);

  // Value groups keep the value in their first key (mode 2 also in the last).
  mccSet(q, kMccKeyswitchGroup + 1, 0, 9.0f, 0, kReasonHostParameter);
  EXPECT_EQ(s.keyStates[50], 4);
  EXPECT_EQ(e.postedSelection[kKeyswitchCombo + 1].load(), 3);
  // 5.5 is stored as 5 in both the first and the last key.
  mccSet(q, kMccKeyswitchGroup + 2, 0, 5.5f, 0, kReasonHostParameter);
  EXPECT_EQ(s.keyStates[60], 5);
  EXPECT_EQ(s.keyStates[61], 5);

  // The same selection again stops below reason 6; reason 6 goes on but posts nothing.
  const int posts = e.selectionPosts.load();
  mccSet(q, kMccKeyswitchGroup + 1, 0, 4.0f, 0, kReasonHostParameter);
  mccSet(q, kMccKeyswitchGroup + 1, 0, 4.0f, 0, kReasonKeyswitchOrEditor);
  EXPECT_EQ(e.selectionPosts.load(), posts);
}

TEST_F(MccSetTest, PedalsLatchAndHold) {
  Plugin& q = p();
  q.pedals.sostenutoFullMcc = 66;
  q.pedals.sostenutoRangedMcc = 67;
  q.pedals.sostenutoKeyLow = 60;
  q.pedals.sostenutoKeyHigh = 72;
  q.pedals.holdFullMcc = 64;
  // Sets the fields the pedal code checks: sounding state, key, channel, trigger and release
  // times.
  auto sound = [&](int i, int key, int channel, int64_t trigger, int64_t release) {
    Voice& v = q.voices.voices[i];
    v.frequencyAndState = 440.0f;
    v.key = static_cast<int8_t>(key);
    v.channel = static_cast<int8_t>(channel);
    v.triggerTime = trigger;
    v.releaseTime = release;
  };
  sound(0, 50, 0, 10, kNoTime);
  sound(1, 65, 0, 10, kNoTime);
  sound(2, 65, 1, 10, kNoTime);   // other channel
  sound(3, 65, 0, 200, kNoTime);  // triggered after the pedal
  sound(4, 65, 0, 10, 50);        // released before the pedal
  sound(5, 65, 0, 10, 500);       // released after the pedal

  // Pedals pressed at time 100 on channel 0 latch voices sounding then: triggered by 100 and not
  // released before it. The full pedal latches voices 0, 1 and 5. The ranged pedal latches only
  // those with keys in 60..72, which are voices 1 and 5.
  mccSet(q, 66, 0, 127.0f, 100, kReasonMidiInput);
  mccSet(q, 67, 0, 127.0f, 100, kReasonMidiInput);
  const int full[] = {1, 1, 0, 0, 0, 1};
  const int ranged[] = {0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(q.voices.voices[i].pedalLatch[kFullSostenutoLatch], full[i]) << i;
    EXPECT_EQ(q.voices.voices[i].pedalLatch[kRangedSostenutoLatch], ranged[i]) << i;
  }
  EXPECT_EQ(q.pedals.sostenutoFullState[0], 1);
  // Releasing the full pedal at 300 clears its latches only; the ranged latch on voice 1 stays.
  mccSet(q, 66, 0, 0.0f, 300, kReasonMidiInput);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(q.voices.voices[i].pedalLatch[kFullSostenutoLatch], 0) << i;
  EXPECT_EQ(q.pedals.sostenutoFullState[0], 0);
  EXPECT_EQ(q.voices.voices[1].pedalLatch[kRangedSostenutoLatch], 1);

  // Hold on channel 3 sets that channel's state alone and marks the status display changed.
  mccSet(q, 64, 3, 100.0f, 0, kReasonMidiInput);
  EXPECT_EQ(q.pedals.holdFullState[3], 1);
  EXPECT_EQ(q.pedals.holdFullState[0], 0);
  EXPECT_EQ(q.ui.statusDisplayChanged.load(), 1);
}

// With the start at 48000 and a 4-second countdown, the origin is 48000 + 4 × 48000 = 240000.
// Clicks fall at 96000, 144000 and 192000. The first two are key 60 lasting 1440 samples; the
// third is key 69 lasting 33600. All are on recordLowChannel 2 at velocity 127.
TEST_F(MccSetTest, SequencerStartWithCountdownSchedulesClicks) {
  Plugin& q = p();
  defineVar(q, 4, "Sequencer", "", 0.0f, 4.0f, kScaleInteger, 0.0f);
  q.engine.sequencerVar = kMccVstVar + 4;
  q.tape.countdownSeconds = 4;
  q.tape.recordLowChannel = 2;
  q.samplepos = 48000;
  q.log.debugLevel = 2;
  // One LAYER (record 1) that covers key 60 at velocity 127.
  q.layers.records = new LayerRecord[2]();
  q.layers.count = 2;
  q.layers.records[1].keyMin = 0;
  q.layers.records[1].keyMax = 127;
  q.layers.records[1].velocityMin = 1;
  q.layers.records[1].velocityMax = 127;
  q.layers.sectionCounter = 1;
  q.engine.chokeTime = 0.1f;

  // 0.75 × 4 = 3, which is LIVE.
  setParameterNow(q, 4, 0.75f);  // LIVE
  EXPECT_EQ(q.tape.status, kSequencerLive);
  EXPECT_EQ(q.tape.origin, 48000 + 4 * 48000);
  struct Click {
    int key;
    int64_t on, off;
  } expected[] = {{60, 96000, 96000 + 1440}, {60, 144000, 144000 + 1440}, {69, 192000, 192000 + 33600}};
  int found = 0;
  for (const MidiOutNote& n : q.midiOut.notes) {
    if (n.key < 0) continue;
    ASSERT_LT(found, 3);
    EXPECT_EQ(n.key, expected[found].key);
    EXPECT_EQ(n.requestedOnTime, expected[found].on);
    EXPECT_EQ(n.requestedOffTime, expected[found].off);
    EXPECT_EQ(n.channel, 2);
    EXPECT_EQ(n.inputVelocity, 127);
    ++found;
  }
  EXPECT_EQ(found, 3);
  EXPECT_FLOAT_EQ(q.engine.chokeTime, 0.1f);
  const std::string log = logOf(q);
  EXPECT_NE(log.find("SEQUENCER STARTED (NOTES PLAYED) at samplepos 48000"), std::string::npos);
  EXPECT_NE(log.find("Countdown of 4 seconds started"), std::string::npos);
}

TEST_F(MccSetTest, SeqOnlyReleasesVoicesAndSilencesControllerOutput) {
  Plugin& q = p();
  defineVar(q, 4, "Sequencer", "", 0.0f, 4.0f, kScaleInteger, 0.0f);
  q.engine.sequencerVar = kMccVstVar + 4;
  q.samplepos = 777;
  Voice& v = q.voices.voices[9];
  v.frequencyAndState = 220.0f;
  v.key = 57;
  v.channel = 1;
  v.triggerTime = 0;
  v.releaseTime = kNoTime;
  // 0.5 × 4 = 2, which is SeqOnly: the sounding voice is released at the current samplepos of 777.
  setParameterNow(q, 4, 0.5f);
  EXPECT_EQ(q.tape.status, kSequencerSeqOnly);
  EXPECT_EQ(v.releaseTime, 777);
  clearSent();
  // The controller value is still stored; only its output is silenced, and output-only writes too.
  mccSet(q, 7, 0, 100.0f, 0, kReasonMidiInput);
  mccSet(q, 1200, 0, 1.0f, 0, kReasonOutputOnly);
  EXPECT_TRUE(sent().empty());
  EXPECT_FLOAT_EQ(q.mcc.currentValue[0][7], 100.0f);
}

TEST_F(MccSetTest, MergeTakesASnapshotAndRecordsChanges) {
  Plugin& q = p();
  defineVar(q, 4, "Sequencer", "", 0.0f, 4.0f, kScaleInteger, 0.0f);
  q.engine.sequencerVar = kMccVstVar + 4;
  mccSet(q, 7, 0, 90.0f, 0, kReasonMidiInput);
  // 1.0 × 4 = 4, which is MERGE.
  setParameterNow(q, 4, 1.0f);  // MERGE, empty tape
  EXPECT_EQ(q.tape.status, kSequencerMerge);
  // The snapshot holds the non-zero values (CC 7 on channel 0), never the sequencer VAR.
  ASSERT_GE(q.tape.rowCount, 1);
  // The snapshot row for CC 7 carries the code 1007 and its value 90.
  EXPECT_FLOAT_EQ(q.tape.rows[0].code, 1007.0f);
  EXPECT_FLOAT_EQ(q.tape.rows[0].value, 90.0f);
  for (int i = 0; i < q.tape.rowCount; ++i) EXPECT_NE(q.tape.rows[i].code, 1604.0f);
  const int rows = q.tape.rowCount;
  // A change made after the origin is appended as one row: CC 10 gets the code 1010, with channel
  // 3 in its own field.
  mccSet(q, 10, 3, 64.0f, q.tape.origin + 10, kReasonMidiInput);
  ASSERT_EQ(q.tape.rowCount, rows + 1);
  const TapeRow& last = q.tape.rows[rows];
  EXPECT_FLOAT_EQ(last.code, 1010.0f);
  EXPECT_EQ(last.channel, 3);
  EXPECT_FLOAT_EQ(last.value, 64.0f);
}

TEST_F(MccSetTest, SmoothingTakenFromAVarFollowsIt) {
  Plugin& q = p();
  defineVar(q, 5, "Smooth", "Hz", 0.0f, 100.0f, kScaleLinear, 10.0f);
  // A negative smoothing frequency names VAR 5 as its source.
  q.rates.smoothingFrequency = -(kMccVstVar + 5);
  q.log.debugLevel = 2;
  setParameterNow(q, 5, 0.5f);
  // VAR 5 is linear over 0..100, so 0.5 is 50 Hz; the decay is exp(−2π × 50 / 48000) ≈ 0.99348.
  EXPECT_FLOAT_EQ(q.rates.smoothingDecay, std::exp(50.0f * (-6.2831855f / 48000.0f)));
  EXPECT_NE(logOf(q).find("MCC smoothing set to 50.000 Hz (through VST VAR # 5)"), std::string::npos);
}

TEST_F(MccSetTest, OnlyTheAudioThreadHandsMessagesToTheHost) {
  Plugin& q = p();
  mccSet(q, 7, 0, 1.0f, 0, kReasonMidiInput);
  // Written from another thread, this second message also waits in the queue.
  std::thread other([&] { mccSet(q, 7, 0, 2.0f, 0, kReasonMidiInput); });
  other.join();
  EXPECT_TRUE(hostRecord().sent().empty());  // no block to send them in
  {
    // The next block takes the waiting messages first, at its start, with
    // its own in one list.
    AudioCallbackScope audio(q);
    sendQueuedLoadMidi(q);
    mccSet(q, 7, 0, 3.0f, q.samplepos, kReasonMidiInput);
    flushOutgoingMidi(q, 64);
  }
  const std::vector<const void*> blocks = hostRecord().eventBlocks;
  ASSERT_EQ(blocks.size(), 3u);
  // There are three entries, and each is the address of q.outgoingMidi, so every message reached
  // the host through that one outgoing list.
  for (const void* b : blocks) EXPECT_EQ(b, &q.outgoingMidi);
  EXPECT_EQ(sent(), (Strings{"B0 07 01", "B0 07 02", "B0 07 03"}));
}

}  // namespace
}  // namespace velostrin
