// RPN, RPN2, MCC2, MCC3 and *MIDIOUT run through the dispatch table on a
// plug-in created as a host creates it; MIDIOUT's events are what the fake
// host captured, with their deltaFrames.
#include "engine/ops_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "core/lifecycle.h"
#include "core/mcc_set.h"
#include "engine/operation_context.h"
#include "language/operation.h"
#include "midi/rpn_receiver.h"
#include "sequencer/sequencer.h"

namespace velostrin::test {
namespace {

class ControllerOps : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    plugin_ = &create();
    c_.plugin = plugin_;
    c_.channel = 3;
    c_.samplesPerBar = 96000.0f;
    c_.triggerTime = 1000;
    c_.now = 1000;
    c_.blockStart = 1000;
    plugin_->samplepos = 1000;
  }
  Plugin& plugin() { return *plugin_; }

  // One sample of the operation with the given arguments; returns r.L.
  float run(Operation& op, std::vector<float> args) {
    args.resize(kMaxArguments, 0.0f);
    float r[2] = {-7.0f, -7.0f};  // a stale pair: every kernel but MIDIOUT overwrites it
    const OperationKernel kernel = familyKernel(op.opcode);
    EXPECT_NE(kernel, nullptr) << op.opcode;
    {
      AudioCallbackScope scope(plugin());
      kernel(c_, op, args.data(), args.data(), r);
      // The audio thread's MIDI leaves at its block's end: here a block from
      // samplepos long enough for every time these tests use.
      flushOutgoingMidi(plugin(), 1 << 20);
    }
    if (op.opcode != kOpMidiOut) {
      EXPECT_EQ(r[0], r[1]);
    }
    return r[0];
  }
  static Operation makeOp(int opcode, int selector = 0) {
    Operation op{};
    op.opcode = opcode;
    op.selector = selector;
    return op;
  }
  static Operation midiOut(int mcc, int channel, float bars) {
    Operation op = makeOp(kOpMidiOut);
    op.midiOutTarget = (channel < 0 ? 16 : channel) * 1024 + mcc;
    op.midiOutTime = bars;
    return op;
  }
  // Runs MIDIOUT from the trigger sample for `samples` samples with x(t).
  template <typename F>
  void sweep(Operation& op, int samples, F x) {
    for (int i = 0; i < samples; ++i) {
      c_.now = c_.triggerTime + i;
      run(op, {x(i)});
    }
  }

  Plugin* plugin_ = nullptr;
  OperationContext c_{};
};

TEST_F(ControllerOps, RpnSelectorsReadBothTablesInEveryForm) {
  RpnTables& t = plugin().rpn;
  t.rpnValues[3][0] = 2 * 128 + 5;  // pitch-bend range: 2 semitones, 5 cents
  t.nrpnValues[3][0] = 16383;
  t.rpnValues[3][1] = 0;
  t.nrpnValues[9][300] = 1234;
  struct Case {
    int selector;
    float number;
    float expected;
  };
  const Case cases[] = {
      {0, 0, 2.0f},
      {1, 0, 5.0f},
      {2, 0, 261.0f},
      {3, 0, 261.0f * 6.103888e-5f},
      {4, 0, (261.0f - 8192.0f) / 8192.0f},
      {4, 1, -1.0f},
      {5, 0, 127.0f},
      {6, 0, 127.0f},
      {7, 0, 16383.0f},
      {8, 0, 1.0f},
      {9, 0, 8191.0f / 8192.0f},
      {2, 0.9f, 261.0f},  // numbers truncate toward zero
      // Outside the table or the selectors: 0, never the stale result.
      {2, -1, 0.0f},
      {2, 16384, 0.0f},
      {2, NAN, 0.0f},
      {2, 1e30f, 0.0f},
      {10, 0, 0.0f},
      {-1, 0, 0.0f},
      {2147483647, 0, 0.0f},
  };
  for (const Case& c : cases) {
    Operation op = makeOp(kOpRpn, c.selector);
    EXPECT_FLOAT_EQ(run(op, {c.number}), c.expected) << c.selector << " " << c.number;
  }
  // RPN2 reads the channel it is given, clamped to 0..15.
  Operation op2 = makeOp(kOpRpn2, 7);
  EXPECT_EQ(run(op2, {300, 9}), 1234.0f);
  EXPECT_EQ(run(op2, {300, 9.7f}), 1234.0f);
  t.nrpnValues[15][300] = 77;
  t.nrpnValues[0][300] = 11;
  EXPECT_EQ(run(op2, {300, 20}), 77.0f);
  EXPECT_EQ(run(op2, {300, -3}), 11.0f);
  EXPECT_EQ(run(op2, {300, NAN}), 11.0f);
}

TEST_F(ControllerOps, Mcc2AndMcc3ReadScaledControllers) {
  Plugin& p = plugin();
  p.rates.smoothingDecay = 0.0f;
  p.rates.alphaMCC = 1.0f;
  mccSet(p, 7, 3, 127.0f, 0, kReasonMidiInput);
  mccSet(p, 7, 15, 63.5f, 0, kReasonMidiInput);
  c_.firstSample = true;
  Operation mcc2 = makeOp(85);
  Operation mcc3 = makeOp(86);
  EXPECT_FLOAT_EQ(run(mcc2, {7}), 1.0f);
  EXPECT_FLOAT_EQ(run(mcc2, {7.9f}), 1.0f);
  EXPECT_EQ(run(mcc2, {-1}), 1.0f);
  EXPECT_EQ(run(mcc2, {2000}), 0.0f);
  EXPECT_FLOAT_EQ(run(mcc3, {7, 20}), 0.5f);  // channel 15
  EXPECT_FLOAT_EQ(run(mcc3, {7, 3}), 1.0f);
  for (float hostile : {NAN, INFINITY, -INFINITY, 1e30f, -1e30f}) {
    const float a = run(mcc2, {hostile});
    const float b = run(mcc3, {7, hostile});
    EXPECT_TRUE(std::isfinite(a) && std::isfinite(b)) << hostile;
  }
}

TEST_F(ControllerOps, MidiOutSendsChangesAtMostOncePerInterval) {
  Operation op = midiOut(7, 0, 0.0f);  // an interval of 100 samples
  // x climbs by 1 every 250 samples: one send per change, on a 100-sample grid.
  sweep(op, 1000, [](int i) { return 10.0f + static_cast<float>(i / 250) + 0.2f; });
  // The trigger sample sends without updating the last value (0), so the
  // first test at sample 100 sends again; later ones only on a change.
  const std::vector<std::string> expected = {"B0 07 0A", "B0 07 0A", "B0 07 0B", "B0 07 0C", "B0 07 0D"};
  EXPECT_EQ(hostRecord().sent(), expected);
  std::lock_guard<std::mutex> lock(hostRecord().mutex);
  EXPECT_EQ(hostRecord().deltaFrames, (std::vector<int32_t>{0, 100, 300, 500, 800}));
}

TEST_F(ControllerOps, MidiOutTriggerSampleThenChangeTest) {
  Operation op = midiOut(7, 0, 0.0f);
  sweep(op, 301, [](int) { return 10.4f; });
  // Trigger sample: (int)10.4 sent; sample 100: rounded 10 differs from 0:
  // sent; 200 and 300: unchanged.
  EXPECT_EQ(hostRecord().sent(), (std::vector<std::string>{"B0 07 0A", "B0 07 0A"}));
}

TEST_F(ControllerOps, MidiOutEncodings) {
  struct Case {
    int mcc;
    int channel;  // -1: the voice's channel (3)
    float x;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {7, 2, 200.0f, {"B2 07 7F"}},
      {7, 2, -5.0f, {"B2 07 00"}},
      {7, 2, NAN, {"B2 07 00"}},
      {133, -1, 64.0f, {"D3 40 00"}},
      {134, 1, 5.0f, {"C1 05 00"}},
      {260, 4, 100.0f, {"A4 3C 64"}},
      {135, -1, 0.25f, {"E3 00 50"}},  // 10240: LSB first
      {135, -1, 1.0f, {"E3 7F 7F"}},
      {135, -1, -INFINITY, {"E3 00 00"}},
      {135, -1, NAN, {"E3 00 40"}},
      // A VAR: the seven-controller message, always on channel 0.
      {700, 3, 1.0f, {"B0 66 3C", "B0 67 05", "B0 68 00", "B0 69 00", "B0 6A 00", "B0 6B 7C", "B0 6C 03"}},
      // Numbers mccSet ignores send nothing.
      {120, 0, 1.0f, {}},
      {6, 0, 1.0f, {}},
      {800, 0, 1.0f, {}},
  };
  for (const Case& c : cases) {
    hostRecord().clear();
    Operation op = midiOut(c.mcc, c.channel, 0.0f);
    c_.now = c_.triggerTime;
    run(op, {c.x});
    EXPECT_EQ(hostRecord().sent(), c.events) << c.mcc << " " << c.x;
  }
  // A later block: deltaFrames count from the block start.
  hostRecord().clear();
  plugin().samplepos = 1064;
  Operation op = midiOut(7, 0, 0.0f);
  c_.now = c_.triggerTime + 100;
  run(op, {9.0f});
  std::lock_guard<std::mutex> lock(hostRecord().mutex);
  ASSERT_EQ(hostRecord().deltaFrames.size(), 1u);
  EXPECT_EQ(hostRecord().deltaFrames[0], 36);
}

TEST_F(ControllerOps, MidiOutIsSilentInSeqOnly) {
  plugin().tape.status = kSequencerSeqOnly;
  Operation op = midiOut(7, 0, 0.0f);
  sweep(op, 300, [](int i) { return static_cast<float>(i); });
  EXPECT_TRUE(hostRecord().sent().empty());
  plugin().tape.status = kSequencerRewind;
}

TEST_F(ControllerOps, MidiOutPitchBendSweepsAtMostOncePerQuarterBar) {
  Operation op = midiOut(135, -1, 0.25f);  // 24000 samples at 120 BPM, 4/4
  sweep(op, 96001, [](int i) { return -1.0f + 2.0f * static_cast<float>(i) / 96000.0f; });
  const std::vector<std::string> sent = hostRecord().sent();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0], "E3 00 00");
  EXPECT_EQ(sent[2], "E3 00 40");  // the middle: 8192
  EXPECT_EQ(sent[4], "E3 7F 7F");
}

TEST_F(ControllerOps, MidiOutHostileValuesSendOnlyMidiBytes) {
  const float values[] = {NAN,   INFINITY, -INFINITY, 0.0f,
                          -1.0f, 1e30f,    -1e30f,    static_cast<float>(std::numeric_limits<int>::max())};
  for (int mcc : {7, 133, 134, 135, 200, 327, 700, 1000})
    for (float interval : {0.0f, NAN, INFINITY, -1.0f, 16.0f, 1e30f})
      for (float x : values) {
        hostRecord().clear();
        Operation op = midiOut(mcc, -1, interval);
        c_.now = c_.triggerTime;
        run(op, {x});
        c_.now = c_.triggerTime + 100;
        run(op, {x});
        for (const std::string& e : hostRecord().sent()) {
          unsigned status, d1, d2;
          ASSERT_EQ(std::sscanf(e.c_str(), "%x %x %x", &status, &d1, &d2), 3);
          EXPECT_GE(status, 0x80u) << e;
          EXPECT_LE(d1, 127u) << e;
          EXPECT_LE(d2, 127u) << e;
        }
      }
}

}  // namespace
}  // namespace velostrin::test
