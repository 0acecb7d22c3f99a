// Which voice lists run OSCG over stretches of samples, and that a voice run
// so renders what it renders one sample at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/hang_guard.h"
#include "engine/interpreter.h"
#include "engine/list_stretch.h"
#include "engine/operand_decode.h"
#include "engine/operation_dispatch.h"
#include "engine/ops_arith.h"
#include "engine/render_fixture.h"
#include "language/opcodes.h"
#include "language/operation.h"
#include "samples/audio_fixtures.h"
#include "support/page_faults.h"
#include "support/touched_pages.h"

namespace velostrin::test {
namespace {

struct OscgStretchPlanCase {
  const char* name;
  const char* text;
  bool usable;
};

// A change to what a kept plan was planned from.
struct KeptPlanChange {
  const char* name;
  // Changes voice v (and what keptStretchPlan is given, `taker` the voice
  // whose take it is given); returns false when the change could not be
  // made.
  std::function<bool(int v, CompactList& list, int& pairs, int& taker)> apply;
  bool usable;          // the fresh plan's usable after the change
  bool onList = false;  // changes the packed list, not the records
  bool planned = true;  // a plan is made for the change
  // Every other entry kept and taken since: the plan made replaces the
  // first voice's.
  bool crowded = false;
  // The first voice's take still packs its list (its records' start count
  // and decoding kept).
  bool packs = true;
};

// The voice's lists rendered for a block first (the OSCG's first sample
// fixes its layout), with the synthetic sine slot 1 as the source.
class OscgStretchPlan : public RenderFixture {
 protected:
  // The changes a kept plan must notice, made to the voices of the layers
  // the kept-plan test loads.
  std::vector<KeptPlanChange> keptPlanChanges();
  // The first voice's own list, packed again, takes `first` (still kept, or
  // planned again in another entry) or a plan equal to its own.
  void expectFirstPlanTakenBack(int v, const KeptPlanChange& change, const StretchPlan& first, int pairs,
                                KeptStretchPlans& plans, StretchPlanTake& take);

  void planFor(const std::string& layer, CompactList* list, StretchPlan* plan, bool* ready) {
    load("SAMPLE 1, 0, 0, 0.5, 2, 0\r\nLAYER\r\n" + layer, 64);
    const int v = play(60);
    ASSERT_GE(v, 0);
    render(64);
    compactOperationList(voice(v), list);
    planStretch(*list, plan);
    *ready = plan->usable && stretchReady(*plan, *list, plugin());
  }
};

TEST_F(OscgStretchPlan, WhichListsRunOverStretches) {
  const std::vector<OscgStretchPlanCase> cases = {
      {"alone", "OUT = OSCG(\"Sg1000SF\", 1, 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, 1)\r\n", true},
      {"into a product", "OUT = OSCG(\"Sg1000SF\", 1, 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, 1) * 0.05\r\n",
       true},
      {"earlier result as argument", "HOLD c = 0\r\nc = c + 0.1\r\nOUT = OSCG(\"S0C\", 1, c)\r\n", true},
      {"own previous result as argument", "HOLD o = 0\r\no = OSCG(\"S0000x\", 1, o)\r\nOUT = o\r\n", true},
      {"channel-0 built-in as argument", "OUT = OSCG(\"SC\", 1, GAIN)\r\n", true},
      {"argument written later",
       "HOLD lv = 0.5\r\nx = OSCG(\"SC\", 1, lv)\r\nlv = lv * 0.5 + 0.25\r\nOUT = x + lv\r\n", false},

      {"spy", "HOLD t = 0\r\nt = t + 1\r\nx = OSCG(\"SC\", 1, t)\r\ny = x * 2 + t\r\nOUT = y - x\r\n", true},
      // The synthetic slot's partials may draw noise: two would interleave
      // their draws.
      {"two OSCGs of a synthetic slot", "OUT = OSCG(\"SC\", 1, 0.5) + OSCG(\"SC\", 1, 0.25)\r\n", false},
      {"smoothed controller as argument", "OUT = OSCG(\"SC\", 1, PBEND)\r\n", false},
      {"an envelope", "OUT = OSCG(\"SC\", 1, 0.5) * ENV0(0.01, 0.2, 0.5, 0.3)\r\n", true},
      {"pan, cents and a power of the output",
       "OUT = OSCG(\"SC\", 1, CENTS(0.5, KEY) ^ 2)\r\nOUT = PAN(OUT, 30)\r\nOUT = OUT + DB2LIN(-6)\r\n",
       true},
      {"a random draw", "OUT = OSCG(\"SC\", 1, 0.5) * RND(1)\r\n", false},
      {"a delay line", "OUT = DELAY(OSCG(\"SC\", 1, 0.5), 0.01)\r\n", false},
      {"a jump", "IF KEY < 0 GOTO L\r\nOUT = OSCG(\"SC\", 1, 0.5)\r\nLABEL L\r\nOUT = OUT\r\n", false},
  };
  for (const OscgStretchPlanCase& k : cases) {
    SCOPED_TRACE(k.name);
    CompactList list;
    StretchPlan plan;
    bool ready = false;
    planFor(k.text, &list, &plan, &ready);
    EXPECT_EQ(ready, k.usable);
    if (k.usable) {
      EXPECT_GT(plan.generalCount, 0);
    }
  }
}

TEST_F(OscgStretchPlan, NotReadyBeforeItsFirstSampleNorWithArgumentsMissing) {
  // Planned before the voice's first sample: the OSCG has not run yet.
  load(
      "SAMPLE 1, 0, 0, 0.5, 2, 0\r\nLAYER\r\nOUT = OSCG(\"Sg1000SF\", 1, 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, "
      "1)\r\n",
      64);
  const int v = play(60, 127, plugin().samplepos.load() + 1000);
  ASSERT_GE(v, 0);
  CompactList list;
  StretchPlan plan;
  compactOperationList(voice(v), &list);
  planStretch(list, &plan);
  ASSERT_TRUE(plan.usable);
  EXPECT_FALSE(stretchReady(plan, list, plugin()));
  // Fewer arguments than its codes read: the kernel would read positions it
  // does not gather.
  CompactList missing;
  StretchPlan missingPlan;
  bool ready = true;
  planFor("OUT = OSCG(\"Sg1000SF\", 1, 0.01, 0.5)\r\n", &missing, &missingPlan, &ready);
  EXPECT_TRUE(missingPlan.usable);
  EXPECT_FALSE(ready);
}

// A voice rendered for 600 samples in blocks of 1 (no stretch) and of 100
// (each block in stretches of up to 100 samples) renders the
// same: an OSCG whose gain and pitch move at every sample, with an envelope,
// fed by a statement before it and read by statements after it.
TEST_F(OscgStretchPlan, StretchesRenderWhatSingleSamplesRender) {
  // One output pair: the voice's mix fits a stretch.
  make("IO 1, 1\r\n");
  const std::string text =
      "SAMPLE 1, 0, 0, 0.5, 2, 0\r\nLAYER\r\nHOLD ct = -300\r\nct = ct + 0.5\r\nHOLD gdb = -20\r\n"
      "gdb = gdb + 0.01\r\nx = OSCG(\"SdC000S\", 1, gdb, ct, 0.002, 0.003, 0.5, 0.01)\r\n"
      "y = x * 2 + ct * 0.0001\r\nOUT = y - x\r\n";
  std::vector<float> outputs[2][2];
  const int blocks[2] = {1, 100};
  for (int r = 0; r < 2; ++r) {
    load(text, blocks[r]);
    const int v = play(60, 127, plugin().samplepos.load() + 7);
    ASSERT_GE(v, 0);
    for (int at = 0; at < 600; at += blocks[r]) {
      if (at == 400) voice(v).releaseTime = plugin().samplepos.load() + 33;
      const std::vector<std::vector<float>>& o = render(blocks[r]);
      for (int ch = 0; ch < 2; ++ch) outputs[r][ch].insert(outputs[r][ch].end(), o[ch].begin(), o[ch].end());
    }
  }
  EXPECT_EQ(outputs[0][0], outputs[1][0]);
  EXPECT_EQ(outputs[0][1], outputs[1][1]);
  float peak = 0.0f;
  for (float x : outputs[1][0]) peak = std::max(peak, std::fabs(x));
  EXPECT_GT(peak, 0.0f);
}

// The bit patterns of a channel, so that NaNs compare equal.
std::vector<uint32_t> oscgStretchBits(const std::vector<float>& samples) {
  std::vector<uint32_t> bits(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) std::memcpy(&bits[i], &samples[i], sizeof(uint32_t));
  return bits;
}

// Hostile values computed before the OSCG in the same sample and given as
// its gain, pitch, envelope times and filter cutoff and resonance: the
// stretches render the same bits as single samples, in bounded time.
TEST_F(OscgStretchPlan, HostileArgumentsRenderTheSameInStretches) {
  make("IO 1, 1\r\n");
  const std::vector<std::pair<const char*, const char*>> values = {
      {"NaN", "z / z"},      {"+inf", "1e30 * 1e30 + z"}, {"-inf", "z - 1e30 * 1e30"},   {"0", "z"},
      {"negative", "z - 3"}, {"1e30", "z + 1e30"},        {"INT_MAX", "z + 2147483647"},
  };
  for (const auto& [name, expression] : values) {
    SCOPED_TRACE(name);
    HangGuard guard(std::string("oscg stretch hostile ") + name, std::chrono::seconds(60));
    const std::string text =
        std::string("OVNAN 0\r\nSAMPLE 1, 0, 0, 0.5, 2, 0\r\nLAYER\r\nHOLD z = 0\r\nh = ") + expression +
        "\r\nOUT = OSCG(\"SdC000SF\", 1, h, h, 0.01, h, 0.5, 0.1, 0, h, h, 1) * 0.1\r\n";
    std::vector<float> outputs[2][2];
    const int blocks[2] = {1, 100};
    for (int r = 0; r < 2; ++r) {
      load(text, blocks[r]);
      const int v = play(60, 127, plugin().samplepos.load() + 3);
      ASSERT_GE(v, 0);
      for (int at = 0; at < 300; at += blocks[r]) {
        const std::vector<std::vector<float>>& o = render(blocks[r]);
        for (int ch = 0; ch < 2; ++ch)
          outputs[r][ch].insert(outputs[r][ch].end(), o[ch].begin(), o[ch].end());
      }
      // The list runs over stretches.
      CompactList list;
      StretchPlan plan;
      compactOperationList(voice(v), &list);
      planStretch(list, &plan);
      EXPECT_TRUE(plan.usable && stretchReady(plan, list, plugin()));
    }
    EXPECT_EQ(oscgStretchBits(outputs[0][0]), oscgStretchBits(outputs[1][0]));
    EXPECT_EQ(oscgStretchBits(outputs[0][1]), oscgStretchBits(outputs[1][1]));
  }
}

// Layers written as the SoundFont importer writes them (a gain envelope of
// the layer, a modulation envelope, a velocity-scaled cutoff moved in cents
// by it, the filter, PAN), with layer LFOs moving the gain, the pitch and the
// phase, and COMPLEXMOD and GAINMOD reading controllers at every sample:
// rendered over stretches and one sample at a time (the render's reference
// path) in blocks of 100, through a release and a pitch bend, the same bits.
TEST_F(OscgStretchPlan, ImportedLayerShapesRenderWhatTheInterpreterRenders) {
  make("IO 1, 1\r\n");
  const std::string zone =
      "m = ENV0(0.001, 0.002, 0.5, 0.004)\r\nfc = 3000 * 2 ^ (CURVE(-6, MCC2(130)) * -2)\r\n"
      "OUT = OSCG(\"Sgf0000F\", 1, -15.0, 0, CENTS(fc, -500 * m), .75, 1)\r\nOUT = PAN(OUT, 30)\r\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"gain envelope", "GAINENV 0.5, 0, 0.001, 0, 0.003, 0.3, 0.002\r\n" + zone},
      {"gain envelope, complex and gain modulation",
       "COMPLEXMOD 0,135,130,100\r\nGAINMOD 7,0.01\r\nGAINENV 0.5, 0, 0.001, 0, 0.003, 0.3, 0.002\r\n" +
           zone},
      {"gain LFO", "GAINLFO 0, 1, 30, 3, 0, 0, 0\r\n" + zone},
      {"pitch and phase LFOs", "FREQLFO 0, 1, 20, 50, 0, 0, 0\r\nPHASELFO 0, 1, 5, 0.5, 0, 0, 0\r\n" + zone},
      {"an envelope of its own in OSCG",
       "m = ENV1(0.001, 0.002, 0.5, 0.004, 0, 0.001)\r\nx = OSCG(\"Skf000FF\", 1, 0.3, 0, 0.001, 0.002, "
       "0.001, "
       "0.003, 0, 0.002, 0, CENTS(2000, 300 * m), 0.5, 1)\r\nOUT = PAN(x, -40) + OUT\r\n"},
  };
  for (const auto& [name, layer] : cases) {
    SCOPED_TRACE(name);
    std::vector<uint32_t> bits[2][2];
    for (int r = 0; r < 2; ++r) {
      load("SAMPLE 1, 0, 0, 0.5, 2, 0\r\nLAYER\r\n" + layer, 100);
      plugin().render.sampleBySample = r == 0 ? 1 : 0;
      const int v = play(60, 90, plugin().samplepos.load() + 7);
      ASSERT_GE(v, 0);
      bool stretched = false;
      for (int at = 0; at < 1200; at += 100) {
        if (at == 300) plugin().mcc.currentValue[0][135] = 0.3f;
        if (at == 700) voice(v).releaseTime = plugin().samplepos.load() + 33;
        const std::vector<std::vector<float>>& o = render(100);
        for (int ch = 0; ch < 2; ++ch) {
          const std::vector<uint32_t> b = oscgStretchBits(o[ch]);
          bits[r][ch].insert(bits[r][ch].end(), b.begin(), b.end());
        }
        if (r == 1 && at == 200 && voice(v).frequencyAndState > 0.0f) {
          CompactList list;
          StretchPlan plan;
          compactOperationList(voice(v), &list);
          planStretch(list, &plan);
          stretched = plan.usable && stretchReady(plan, list, plugin());
        }
      }
      if (r == 1) {
        EXPECT_TRUE(stretched);
      }
      plugin().render.sampleBySample = 0;
    }
    EXPECT_EQ(bits[0][0], bits[1][0]);
    EXPECT_EQ(bits[0][1], bits[1][1]);
    uint32_t any = 0;
    for (uint32_t b : bits[1][0]) any |= b;
    EXPECT_NE(any, 0u);
  }
}

// A recorded stereo slot read by an OSCG whose filter cutoff follows a
// modulation envelope (the imported layers' form): the filter's coefficients
// are renewed at every sample of a stretch while the readings are made. The
// stretches render the bits the interpreter renders (blocks of 100, through
// the envelope's decay and a release), for one cutoff shared by both
// channels, cutoffs apart per channel, a moving resonance or gain (with the
// cutoff moving or staying), the gain before or after the filter, band-pass
// and notch types, a filter of two stages, and hostile factors on the
// cutoff, the resonance and the gain.
TEST_F(OscgStretchPlan, MovingCutoffsOverRecordedReadingsRenderWhatTheInterpreterRenders) {
  make("IO 1, 1\r\n");
  writeBytes(instrumentFolder() / "ps_stereo.wav", twoToneStereoWav());
  const std::string head =
      "OVNAN 0\r\nSAMPLE 0, \"ps_stereo.wav\", 0, 60, 0, 0, 0, 0, 10000000000, 1000, 3000\r\nLAYER\r\n"
      "HOLD z = 0\r\nm = ENV0(0.001, 0.004, 0.3, 0.004)\r\n";
  // The cutoff, resonance and gain, the filter's code (the gain after it or
  // before it) and its type.
  struct Case {
    const char* name;
    std::string arguments;
    std::string filterCode = "F";
    int type = 0;
  };
  const std::vector<Case> cases = {
      {"one cutoff for both channels", "c = CENTS(3000, -900 * m)\r\nr = 0.5\r\n"},
      {"cutoffs apart per channel", "c = CENTS(JOIN(2000, 5000), -900 * m)\r\nr = 0.5\r\n"},
      {"one channel's cutoff moving", "c = JOIN(CENTS(2000, -900 * m), 4000)\r\nr = 0.2\r\n"},
      {"resonance moving too", "c = CENTS(3000, -900 * m)\r\nr = 0.3 + 0.6 * m\r\n"},
      {"NaN cutoff", "c = CENTS(3000, -900 * m) * (z / z)\r\nr = 0.5\r\n"},
      {"infinite cutoff", "c = CENTS(3000, -900 * m) * 1e30 * 1e30\r\nr = 0.5\r\n"},
      {"negative cutoff", "c = CENTS(3000, -900 * m) * -1\r\nr = 0.5\r\n"},
      {"cutoff crossing zero", "c = CENTS(3000, -900 * m) * (m - 0.5)\r\nr = 0.5\r\n"},
      // A cutoff from below -0.48 of the rate (a sine's argument past 0.75
      // in magnitude) to above it and back.
      {"cutoff far below zero", "c = 8000 * m - 25000\r\nr = 0.5\r\n"},
      {"huge cutoff", "c = CENTS(3000, -900 * m) * 1e30\r\nr = 0.5\r\n"},
      {"resonance NaN and huge", "c = CENTS(3000, -900 * m)\r\nr = JOIN(z / z, 1e30) * m\r\n"},
      {"resonance moving alone", "c = 3000\r\nr = 0.3 + 0.6 * m\r\n"},
      {"resonance apart per channel", "c = CENTS(3000, -900 * m)\r\nr = JOIN(0.1 + m, 0.9 - m)\r\n"},
      {"gain moving", "c = CENTS(3000, -900 * m)\r\nr = 0.5\r\ng = 0.25 + m\r\n"},
      {"gain moving alone", "c = 3000\r\nr = 0.5\r\ng = JOIN(0.25 + m, 1 - m)\r\n"},
      {"gain NaN, infinite and 0",
       "c = CENTS(3000, -900 * m)\r\nr = 0.5\r\ng = JOIN(z / z, 1e30 * 1e30) * m\r\n"},
      {"cutoff 0 then moving", "c = CENTS(3000, -900 * m) * SAT((m - 0.5) * 1000)\r\nr = 0.5\r\n"},
      {"gain before the filter", "c = CENTS(3000, -900 * m)\r\nr = 0.5\r\ng = 0.25 + m\r\n", "D"},
      {"gain before the filter, cutoffs apart", "c = CENTS(JOIN(2000, 5000), -900 * m)\r\nr = 0.5\r\n", "D"},
      {"a band-pass", "c = CENTS(3000, -900 * m)\r\nr = 0.5\r\n", "F", 8},
      {"a notch with its resonance moving", "c = CENTS(3000, -900 * m)\r\nr = 0.9 * m\r\n", "F", 16},
      {"two stages", "c = CENTS(3000, -900 * m)\r\nr = 0.5\r\n", "F", 1},
  };
  for (const auto& [name, arguments, filterCode, type] : cases) {
    SCOPED_TRACE(name);
    HangGuard guard(std::string("moving cutoff ") + name, std::chrono::seconds(60));
    const bool ownGain = arguments.find("g = ") != std::string::npos;
    const std::string text = head + arguments + "OUT = OSCG(\"Sgf0000" + filterCode + "\", 0, " +
                             std::to_string(type) + ", c, r, " + (ownGain ? "g" : "1") + ")\r\n";
    std::vector<uint32_t> bits[2][2];
    uint32_t stretched = 0;
    for (int r = 0; r < 2; ++r) {
      load(text, 100);
      plugin().render.sampleBySample = r == 0 ? 1 : 0;
      const uint32_t turnsBefore = plugin().render.stretchedTurns;
      const int v = play(60, 90, plugin().samplepos.load() + 7);
      ASSERT_GE(v, 0);
      for (int at = 0; at < 1200; at += 100) {
        if (at == 700) voice(v).releaseTime = plugin().samplepos.load() + 33;
        const std::vector<std::vector<float>>& o = render(100);
        for (int ch = 0; ch < 2; ++ch) {
          const std::vector<uint32_t> b = oscgStretchBits(o[ch]);
          bits[r][ch].insert(bits[r][ch].end(), b.begin(), b.end());
        }
      }
      if (r == 1) stretched = plugin().render.stretchedTurns - turnsBefore;
      plugin().render.sampleBySample = 0;
    }
    EXPECT_GT(stretched, 0u);
    EXPECT_EQ(bits[0][0], bits[1][0]);
    EXPECT_EQ(bits[0][1], bits[1][1]);
    uint32_t any = 0;
    for (uint32_t b : bits[1][0]) any |= b;
    EXPECT_NE(any, 0u);
  }
}

// The plans' fields that the stretch reads, compared entry by entry.
void expectSamePlan(const StretchPlan& kept, const StretchPlan& fresh) {
  ASSERT_EQ(kept.usable, fresh.usable);
  if (!fresh.usable) return;
  ASSERT_EQ(kept.entryCount, fresh.entryCount);
  EXPECT_EQ(kept.generalCount, fresh.generalCount);
  EXPECT_EQ(kept.controllerReadCount, fresh.controllerReadCount);
  EXPECT_EQ(kept.slotWriteCount, fresh.slotWriteCount);
  EXPECT_EQ(kept.pairWriteCount, fresh.pairWriteCount);
  for (int k = 0; k < fresh.entryCount; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(kept.toOutput[k], fresh.toOutput[k]);
    EXPECT_EQ(kept.general[k], fresh.general[k]);
    EXPECT_EQ(kept.controllerRead[k], fresh.controllerRead[k]);
    const int operands = fresh.general[k] ? fresh.generalArgumentCount[k] : 2;
    for (int i = 0; i < operands; ++i) {
      const StretchOperand& a = fresh.general[k] ? kept.generalOperands[k][i] : kept.operands[k][i];
      const StretchOperand& b = fresh.general[k] ? fresh.generalOperands[k][i] : fresh.operands[k][i];
      EXPECT_EQ(a.source, b.source) << "operand " << i;
      EXPECT_EQ(a.index, b.index) << "operand " << i;
    }
  }
}

// A stand-in for ENV0: with it installed ENV0 is no longer the built-in
// envelope.
void keptPlanEnvelopeStandIn(OperationContext&, Operation&, const float*, const float*, float* r) {
  r[0] = r[1] = 0.0f;
}

Operation* firstOperationOf(Voice& voice, int opcode) {
  for (int i = 0; i < voice.operationCount; ++i)
    if (voice.operations[i].decodedOpcode == opcode) return &voice.operations[i];
  return nullptr;
}

std::vector<KeptPlanChange> OscgStretchPlan::keptPlanChanges() {
  // Another voice of the same layer with a record rewritten in place.
  auto rewriteAnotherVoicesRecord = [this](int, CompactList& list, int&, int& taker) {
    taker = play(67);
    if (taker < 0) return false;
    render(64);
    Operation* cents = firstOperationOf(voice(taker), kOpCents);
    if (!cents) return false;
    cents->argumentKinds[1] = kOperandInput;
    compactOperationList(voice(taker), &list);
    return true;
  };
  return {
      {"nothing", [](int, CompactList&, int&, int&) { return true; }, true, false, false},
      {"another voice of the same layer",
       [this](int, CompactList& list, int&, int& taker) {
         taker = play(67);
         if (taker < 0) return false;
         render(64);
         compactOperationList(voice(taker), &list);
         return true;
       },
       true, true, false},
      {"a restart rewrites a record in place",
       [this](int v, CompactList&, int&, int&) {
         Operation* cents = firstOperationOf(voice(v), kOpCents);
         if (!cents) return false;
         cents->argumentKinds[1] = kOperandInput;
         ++voice(v).startCount;
         return true;
       },
       false, false, true, false, false},
      {"another voice of the same layer with a record rewritten", rewriteAnotherVoicesRecord, false, true},
      {"another voice of the same layer with a record rewritten, every entry taken",
       rewriteAnotherVoicesRecord, false, true, true, true},
      {"a list of another layer",
       [this](int, CompactList& list, int&, int& taker) {
         taker = play(64, 127, -1, 2);
         if (taker < 0) return false;
         compactOperationList(voice(taker), &list);
         return true;
       },
       true, true},
      {"a record decoded again",
       [this](int v, CompactList&, int&, int&) {
         Operation* cents = firstOperationOf(voice(v), kOpCents);
         if (!cents) return false;
         cents->argumentKinds[1] = kOperandInput;
         for (int i = 0; i < voice(v).operationCount; ++i) ++voice(v).operations[i].decodeKey;
         return true;
       },
       false, false, true, false, false},
      {"an entry of the packed list",
       [this](int v, CompactList& list, int&, int&) {
         // The product packed as a HOLD entry (which a stretch never runs).
         for (int k = 0; list.entries[k].fastForm != kCompactEnd; ++k) {
           const Operation& op = voice(v).operations[list.entries[k].record];
           if (op.decodedOpcode == kOpProd && list.entries[k].fastForm != kFastNone) {
             list.entries[k].fastForm = kCompactHold;
             return true;
           }
         }
         return false;
       },
       false, true},
      {"fewer pairs prepared",
       [](int, CompactList&, int& pairs, int&) {
         pairs = 1;
         return true;
       },
       false},
      {"a family kernel replaced",
       [](int, CompactList&, int&, int&) {
         replaceFamilyKernel(kOpEnv0, keptPlanEnvelopeStandIn);
         return true;
       },
       false},
  };
}

// What a take packs is what packing the voice's records gives.
void expectPackedAsRecords(const CompactList& packed, const CompactList& fromRecords) {
  EXPECT_EQ(packed.operations, fromRecords.operations);
  EXPECT_EQ(packed.count, fromRecords.count);
  EXPECT_EQ(packed.starts, fromRecords.starts);
  EXPECT_EQ(packed.skipsHold, fromRecords.skipsHold);
  EXPECT_EQ(packed.pure, fromRecords.pure);
  int k = 0;
  for (; fromRecords.entries[k].fastForm != kCompactEnd; ++k)
    EXPECT_EQ(std::memcmp(&packed.entries[k], &fromRecords.entries[k], sizeof(CompactOperation)), 0)
        << "entry " << k;
  EXPECT_EQ(packed.entries[k].fastForm, kCompactEnd);
}

// A change that needs no new plan: the kept plan `first` is returned as it
// was kept (marked to see it), also after the taker's take is dropped, and
// none is planned; its fields are then planned back.
void expectKeptPlanTaken(const StretchPlan& first, const CompactList& list, int pairs,
                         KeptStretchPlans& plans, StretchPlanTake& take) {
  const_cast<StretchPlan&>(first).slotWriteCount = -7;
  const StretchPlan& taken = keptStretchPlan(list, pairs, plans, take);
  EXPECT_EQ(&taken, &first);
  EXPECT_EQ(taken.slotWriteCount, -7);
  take = StretchPlanTake{};
  EXPECT_EQ(&keptStretchPlan(list, pairs, plans, take), &first);
  EXPECT_EQ(plans.plannings, 1u);
  planStretch(list, const_cast<StretchPlan*>(&first), pairs);
}

// Every entry but the first kept and taken just now.
void crowdKeptPlans(KeptStretchPlans& plans) {
  for (int i = 1; i < KeptStretchPlans::kEntries; ++i) {
    plans.entries[i].kept = true;
    plans.entries[i].lastTaken = plans.clock;
  }
}

void OscgStretchPlan::expectFirstPlanTakenBack(int v, const KeptPlanChange& change, const StretchPlan& first,
                                               int pairs, KeptStretchPlans& plans, StretchPlanTake& take) {
  CompactList before;
  compactOperationList(voice(v), &before);
  const StretchPlan& back = keptStretchPlan(before, pairs, plans, take);
  StretchPlan own;
  planStretch(before, &own, pairs);
  expectSamePlan(back, own);
  if (!change.crowded) {
    EXPECT_EQ(&back, &first);
    EXPECT_EQ(plans.plannings, 2u);
  }
}

// A plan is kept from turn to turn, shared by the voices whose lists plan
// alike, and planned again whenever what it was planned from changes: the
// records rewritten by a note restart or in place in another voice, a list
// of another layer, a record decoded again, an entry of the packed list, the
// pairs prepared as 0, a family kernel replaced. Each such case changes one
// of them in a way that changes the plan; the plan taken must then be the
// fresh one. Left unchanged, and for another voice of the same layer, the
// kept plan is the one taken (not planned again).
TEST_F(OscgStretchPlan, KeptPlanIsPlannedAgainWhenItsListChanges) {
  make("IO 1, 2\r\n");
  const std::string text =
      "SAMPLE 1, 0, 0, 0.5, 2, 0\r\nLAYER\r\nHOLD c = 0\r\nc = c + 0.1\r\n"
      "f = 3000 * 2 ^ (CURVE(-6, MCC2(130)) * -2)\r\nd = c * 2\r\n"
      "OUT = OSCG(\"Sgf0000F\", 1, -15.0, 0, CENTS(f, d), .75, 1)\r\nOUT = PAN(OUT, 30)\r\n"
      "e = ENV0(0.001, 0.002, 0.5, 0.004)\r\nOUT1 = PAN(OUT1, 10) + OUT * e\r\nLAYER\r\nOUT = OSCG(\"SC\", "
      "1, 0.5) * 0.5\r\n";
  for (const KeptPlanChange& change : keptPlanChanges()) {
    SCOPED_TRACE(change.name);
    load(text, 64);
    const int v = play(60);
    ASSERT_GE(v, 0);
    render(64);
    render(64);
    // Plans of their own, every entry taken: the one made is kept in the
    // entry taken least recently.
    auto plans = std::make_unique<KeptStretchPlans>();
    std::vector<StretchPlanTake> takes(kVoiceCount, StretchPlanTake{});
    CompactList list;
    compactOperationList(voice(v), &list);
    // Pair 1 is read before it is written: prepared as 0.
    int pairs = 2;
    const StretchPlan& first = keptStretchPlan(list, pairs, *plans, takes[v]);
    ASSERT_TRUE(first.usable);
    ASSERT_TRUE(stretchReady(first, list, plugin()));
    ASSERT_EQ(plans->plannings, 1u);
    const OperationKernel envelope = familyKernel(kOpEnv0);
    // The records changed first, then packed again (as the next turn packs
    // them); a change of the packed list itself made after.
    int taker = v;
    if (!change.onList) {
      ASSERT_TRUE(change.apply(v, list, pairs, taker));
    }
    compactOperationList(voice(v), &list);
    if (change.onList) {
      ASSERT_TRUE(change.apply(v, list, pairs, taker));
    }
    {
      CompactList packed;
      CompactList fromRecords;
      compactOperationList(voice(v), &fromRecords);
      const bool taken = takenStretchList(*plans, takes[v], voice(v), &packed);
      EXPECT_EQ(taken, change.packs);
      if (taken) expectPackedAsRecords(packed, fromRecords);
    }
    StretchPlanTake& take = takes[static_cast<size_t>(taker)];
    if (!change.planned) expectKeptPlanTaken(first, list, pairs, *plans, take);
    if (change.crowded) crowdKeptPlans(*plans);
    const StretchPlan& again = keptStretchPlan(list, pairs, *plans, take);
    if (change.crowded) {
      EXPECT_EQ(&again, &first);
    }
    EXPECT_EQ(plans->plannings, change.planned ? 2u : 1u);
    StretchPlan fresh;
    planStretch(list, &fresh, pairs);
    // (Put back only where replaced: putting it back renews the kernels.)
    if (familyKernel(kOpEnv0) != envelope) replaceFamilyKernel(kOpEnv0, envelope);
    EXPECT_EQ(fresh.usable, change.usable);
    expectSamePlan(again, fresh);
    // The first list's plan, planned again in another entry (its record
    // fields left as they were) or still kept, is taken for it again.
    if (change.planned && change.onList && taker != v)
      expectFirstPlanTakenBack(v, change, first, pairs, *plans, takes[v]);
  }
}

// Pages a sanitizer's bookkeeping may write first in blocks that write none
// of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int64_t kPlanSanitizerPages = 16;
#else
constexpr int64_t kPlanSanitizerPages = 0;
#endif

// Voices of one layer (an imported piano layer's shape: OSCG, CENTS, PAN,
// ENV0, a smoothed controller through a curve), 64 struck at once and 64
// more while those sound, voices ending and taken again: the render plans
// their list once, every voice runs over stretches, and the plans write no
// fresh page in the render (read from the page tables: the thread's fault
// count, which a busy machine adds to, is only recorded).
TEST_F(OscgStretchPlan, ManyVoicesOfOneLayerShareOnePlan) {
  make("IO 1, 2\r\n");
  load(
      "SAMPLE 1, 0, 0, 0.5, 2, 0\r\nLAYER\r\nHOLD c = 0\r\nc = c + 0.1\r\n"
      "f = 3000 * 2 ^ (CURVE(-6, MCC2(130)) * -2)\r\nd = c * 2\r\n"
      "OUT = OSCG(\"Sgf0000F\", 1, -15.0, 0, CENTS(f, d), .75, 1)\r\nOUT = PAN(OUT, KEY - 64)\r\n"
      "e = ENV0(0.001, 0.002, 0.5, 0.004)\r\nOUT1 = PAN(OUT1, 10) + OUT * e\r\n",
      512);
  ASSERT_FALSE(HasFatalFailure());
  render(512);  // the render's own first-use pages
  uint32_t planned = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 64; ++i) {
      const int v = play(30 + i, 100 - i);
      ASSERT_GE(v, 0);
      // The first round's voices end in the third, whose voices take them.
      if (round == 0) voice(v).releaseTime = plugin().samplepos.load() + 700 + 3 * i;
    }
    const uint32_t plannedBefore = plugin().stretchPlans.plannings;
    const uint32_t stretchedBefore = plugin().render.stretchedTurns;
    FirstTouches touches;
    touches.start();
    const int64_t faultsBefore = test::threadPageFaults();
    for (int b = 0; b < 4; ++b) render(512);
    RecordProperty("plan_page_faults_round_" + std::to_string(round),
                   static_cast<int>(test::threadPageFaults() - faultsBefore));
    const int64_t fresh = touches.firstTouched();
    planned += plugin().stretchPlans.plannings - plannedBefore;
    EXPECT_GE(plugin().render.stretchedTurns - stretchedBefore, 64u * 3);
    if (test::kPageFaultsCounted) {
      EXPECT_LE(fresh, kPlanSanitizerPages);
    }
  }
  EXPECT_LE(planned, 1u);
}

}  // namespace
}  // namespace velostrin::test
