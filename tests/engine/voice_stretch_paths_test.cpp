// Voices whose lists run over stretches of samples render what the
// per-sample loop renders: each instrument is rendered as it is and with a
// jump on TIME that is never taken (a list with jumps, or one that reads
// TIME, runs sample by sample), and the two renders must agree bit for bit, block
// lengths from 1 to 512, channel-0 controllers that change inside blocks
// (smoothed reads that keep moving, that settle inside a stretch, that reach
// NaN or infinity), running layer modulators whose controllers settle, keep
// moving or carry hostile values (and which must repeat a settled sample, or
// never, by what their blocks and reads are),
// hostile values with the watchdog off, and a host that hands one buffer for
// both channels of a pair.
//
// The idle POST pass (no POST section) takes the watchdog's peak of the
// outputs: a table of hostile values at the first, a middle and the last
// sample of blocks of 1 to 512 samples, which must leave the peak and the
// watchdog's report as a sample-by-sample pass leaves them.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "compiler/layer_record.h"
#include "core/random.h"
#include "engine/hang_guard.h"
#include "engine/list_stretch.h"
#include "engine/operation_context.h"
#include "engine/render_fixture.h"
#include "engine/voice_stretch_path_cases.h"
#include "samples/audio_fixtures.h"

namespace velostrin::test {
namespace {

class VoiceStretchPaths : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    writeBytes(instrumentFolder() / "vs_stereo.wav", twoToneStereoWav());
    // Float recordings whose first frames hold hostile values on one side.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto hostileStereo = [](int side, float first, float second) {
      std::vector<double> frames;
      for (int i = 0; i < 4800; ++i)
        for (int ch = 0; ch < 2; ++ch) {
          const double sine =
              (ch == 0 ? 0.5 : 0.4) * std::sin(6.283185307179586 * (ch == 0 ? 480.0 : 300.0) * i / 48000.0);
          frames.push_back(ch == side && i < 12 ? (i % 2 == 0 ? first : second) : sine);
        }
      return wavFile(WavFields(3, 2, 48000, 32, encodeFloats(frames, 4, Endian::kLittle)));
    };
    // A mono recording, which the zone pairs read into both channels.
    std::vector<double> mono;
    for (int i = 0; i < 4800; ++i) mono.push_back(0.45 * std::sin(6.283185307179586 * 390.0 * i / 48000.0));
    writeBytes(instrumentFolder() / "vs_mono.wav",
               wavFile(WavFields(3, 1, 48000, 32, encodeFloats(mono, 4, Endian::kLittle))));
    writeBytes(instrumentFolder() / "vs_nan_right.wav", hostileStereo(1, nan, 0.25f));
    writeBytes(instrumentFolder() / "vs_inf_left.wav", hostileStereo(0, inf, -inf));
  }

  // The voice turns of the last run that took stretches, and its stretches
  // whose modulators repeated a settled sample.
  uint32_t stretchedTurns_ = 0;
  uint32_t settledStretches_ = 0;
  uint32_t planned_ = 0;  // the stretch plans the last run made
  // Every output sample's bits, block after block; with `onePairBuffer` the
  // host hands output pair 0 one buffer for both channels.
  std::vector<uint32_t> run(const VsPathCase& k, const std::string& extra, bool onePairBuffer) {
    std::string text = k.head;
    for (const std::string& layer : k.layers) text += "LAYER\r\n" + extra + layer;
    // One sequence for the load, the notes started here and the render: the
    // instance's generator.
    plugin().randomState = 7;
    struct RandomRoute {
      uint32_t* outer;
      ~RandomRoute() { drawRandomFrom(outer); }
    } route{drawRandomFrom(&plugin().randomState)};
    load(text, 512);
    if (k.samePosition) plugin().samplepos.store(48000);
    const uint32_t turnsBefore = plugin().render.stretchedTurns;
    const uint32_t settledBefore = plugin().render.settledModulatorStretches;
    const uint32_t plannedBefore = plugin().stretchPlans.plannings;
    std::vector<uint32_t> bits;
    if (HasFatalFailure()) return bits;
    Plugin& p = plugin();
    MccSpace& m = p.mcc;
    std::vector<int> moving = k.movingControllers;
    moving.push_back(kVsPathController);
    for (int c : moving) {
      m.previousValue[0][c] = m.currentValue[0][c] = c == kVsPathController ? 0.5f : 50.0f;
      m.changeTime[0][c] = std::numeric_limits<int64_t>::min();
    }
    m.currentValue[0][1] = m.previousValue[0][1] = 0.0f;
    m.changeTime[0][1] = std::numeric_limits<int64_t>::min();
    m.currentValue[0][7] = m.previousValue[0][7] = 90.0f;
    if (k.nanSmoothing) m.renderSmoothingState[0][7] = std::numeric_limits<float>::quiet_NaN();
    std::vector<int> voices;
    for (const VsPathNote& n : k.notes) {
      const int64_t start = p.samplepos.load() + n.delay;
      const int v = play(n.key, 100, start, n.layer);
      voices.push_back(v);
      EXPECT_GE(v, 0) << "key " << n.key;
      if (v < 0) continue;
      voice(v).crossfadeGain = n.gain;
      if (n.release >= 0) voice(v).releaseTime = start + n.release;
      if (k.hostileBlocks) {
        ModulatorBlock* const b = voice(v).modulators;
        float* const fields[] = {&b[kModFreq].lfoDepth, &b[kModGain].lfoPhaseStep, &b[kModFc].envDepth,
                                 &b[kModPhase].lfoDepth, &b[kModGain].envSustainLevel};
        *fields[voices.size() % std::size(fields)] = k.blockHostileValue;
      }
    }
    p.pedals.holdFullState[0] = 0;
    std::vector<int> edgeVoices(k.edgeNotes.size(), -1);
    std::vector<uint32_t> edgeStarts(k.edgeNotes.size(), 0);
    const int channels = effect_->numOutputs;
    std::vector<std::vector<float>> outputs(static_cast<size_t>(channels));
    std::vector<std::vector<float>> inputs(static_cast<size_t>(effect_->numInputs));
    int block = 0;
    for (int round = 0; round < kVsPathRounds; ++round)
      for (int n : kVsPathLengths) {
        // The controller changes inside every third block (at its middle).
        if (block % 3 == 1 || (k.hostile && block == kVsPathHostileBlock))
          for (int c : moving) {
            const float step = 0.25f + 0.125f * static_cast<float>(block % 5);
            m.previousValue[0][c] = m.currentValue[0][c];
            m.currentValue[0][c] = k.hostile && block >= kVsPathHostileBlock ? k.hostileValue
                                   : c == kVsPathController                  ? step
                                                                             : 100.0f * step;
            m.changeTime[0][c] = p.samplepos.load() + vsPathSampleAt(k.changeAt, n);
          }
        for (size_t i = 0; i < k.edgeNotes.size(); ++i) {
          const VsPathEdgeNote& e = k.edgeNotes[i];
          if (e.startBlock == block) {
            edgeVoices[i] = play(e.key, 100, p.samplepos.load() + vsPathSampleAt(e.startAt, n), e.layer);
            EXPECT_GE(edgeVoices[i], 0) << "key " << e.key;
            if (edgeVoices[i] >= 0) voice(edgeVoices[i]).crossfadeGain = e.gain;
          }
          if (e.startBlock == block && edgeVoices[i] >= 0) edgeStarts[i] = voice(edgeVoices[i]).startCount;
          // A note whose voice another note took has ended.
          if (e.releaseBlock == block && edgeVoices[i] >= 0 &&
              voice(edgeVoices[i]).startCount == edgeStarts[i])
            voice(edgeVoices[i]).releaseTime = p.samplepos.load() + vsPathSampleAt(e.releaseAt, n);
        }
        if (block == k.pedalDown) p.pedals.holdFullState[0] = 1;
        if (block == k.pedalUp) p.pedals.holdFullState[0] = 0;
        for (size_t i = 0; i < k.notes.size(); ++i)
          if (k.notes[i].forcedBlock == block && voices[i] >= 0)
            voice(voices[i]).forcedRelease = k.notes[i].forced;
        std::vector<float*> outs(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c) {
          outputs[static_cast<size_t>(c)].assign(static_cast<size_t>(n), 0.0f);
          outs[static_cast<size_t>(c)] = outputs[static_cast<size_t>(c)].data();
        }
        if (onePairBuffer && channels >= 2) outs[1] = outs[0];
        std::vector<float*> ins(inputs.size());
        for (size_t c = 0; c < inputs.size(); ++c) {
          inputs[c].assign(static_cast<size_t>(n), 0.0f);
          ins[c] = inputs[c].data();
        }
        effect_->processReplacing(effect_, ins.data(), outs.data(), n);
        for (int c = 0; c < channels; ++c) {
          if (onePairBuffer && c == 1) continue;
          // A NaN's sign and payload follow the order in which the
          // compiler puts the operands of an addition (a pair in one host
          // buffer adds two NaNs), so every NaN counts as one value here.
          for (float x : outputs[static_cast<size_t>(c)])
            bits.push_back(std::isnan(x) ? 0x7FC00000u : std::bit_cast<uint32_t>(x));
        }
        for (int i = 0; i < kVoiceCount; ++i)
          bits.push_back(std::bit_cast<uint32_t>(voice(i).frequencyAndState));
        ++block;
      }
    stretchedTurns_ = plugin().render.stretchedTurns - turnsBefore;
    settledStretches_ = plugin().render.settledModulatorStretches - settledBefore;
    planned_ = plugin().stretchPlans.plannings - plannedBefore;
    return bits;
  }
};

TEST_F(VoiceStretchPaths, StretchesRenderWhatTheSampleLoopRenders) {
  make("IO 1, 4\r\n");
  for (const VsPathCase& k : vsPathCases())
    for (bool onePairBuffer : {false, true}) {
      SCOPED_TRACE(k.name + (onePairBuffer ? ", one buffer for pair 0" : ""));
      HangGuard guard(std::string("voice stretch paths ") + k.name, std::chrono::seconds(120));
      const std::vector<uint32_t> stretched = run(k, "", onePairBuffer);
      ASSERT_FALSE(HasFatalFailure());
      if (k.stretches) {
        EXPECT_GT(stretchedTurns_, 0u);
      }
      if (k.plannedAtMost >= 0) {
        EXPECT_LE(planned_, static_cast<uint32_t>(k.plannedAtMost));
      }
      if (k.settling == VsPathCase::kSettles) {
        EXPECT_GT(settledStretches_, 0u);
      }
      if (k.settling == VsPathCase::kNeverSettles) {
        EXPECT_EQ(settledStretches_, 0u);
      }
      const std::vector<uint32_t> sampled =
          run(k, "IF TIME < -1 GOTO VSEND\r\nLABEL VSEND\r\n", onePairBuffer);
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_EQ(stretched.size(), sampled.size());
      size_t differs = stretched.size();
      size_t audible = 0;
      for (size_t i = 0; i < stretched.size(); ++i) {
        if (differs == stretched.size() && stretched[i] != sampled[i]) differs = i;
        if ((stretched[i] & 0x7FFFFFFFu) != 0) ++audible;
      }
      EXPECT_EQ(differs, stretched.size())
          << "first difference at value " << differs << std::hex << ": stretched 0x"
          << (differs < stretched.size() ? stretched[differs] : 0u) << ", per sample 0x"
          << (differs < sampled.size() ? sampled[differs] : 0u);
      EXPECT_GT(audible, 0u);
    }
}

// The stand-in kernel's output: `gVsPeakValue` at the samples listed, 0.25
// elsewhere, on both channels.
float gVsPeakValue = 0.0f;
std::vector<int64_t> gVsPeakAt;

void vsPeakKernel(OperationContext& c, Operation&, const float*, const float*, float* r) {
  float x = 0.25f;
  for (size_t i = 0; i < gVsPeakAt.size(); ++i)
    if (c.now == gVsPeakAt[i]) x = i == 0 ? gVsPeakValue : std::numeric_limits<float>::quiet_NaN();
  r[0] = r[1] = x;
}

struct VsPeakCase {
  const char* what;
  float value;
  int length;
  int at;           // the sample of the block; -1: the last
  int nanAt;        // a NaN at this later sample too, or -1
  const char* log;  // the watchdog's report, or nullptr when it stays quiet
};

class VoiceStretchIdlePeak : public RenderFixture {};

TEST_F(VoiceStretchIdlePeak, HostileOutputsLeaveThePeakOfASampleBySamplePass) {
  ScopedKernel kernel(kTestKernelOpcode, vsPeakKernel);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const VsPeakCase cases[] = {
      {"a quiet block", 0.25f, 512, 0, -1, nullptr},
      {"the largest at the last sample", 4.0f, 512, -1, -1, nullptr},
      {"the largest in a tail of 1", 3.0f, 33, -1, -1, nullptr},
      {"a negative largest", -4.5f, 100, 57, -1, nullptr},
      {"0", 0.0f, 2, 1, -1, nullptr},
      {"a block of 1", 2.0f, 1, 0, -1, nullptr},
      {"above the threshold", 1e30f, 100, 99, -1, "High output value detected (2e+30)"},
      {"infinity", inf, 33, 32, -1, "High output value detected (inf)"},
      {"negative infinity", -inf, 512, 0, -1, "High output value detected (inf)"},
      {"NaN at the first sample", nan, 512, 0, -1, "NaN detected"},
      {"NaN in a tail", nan, 100, 98, -1, "NaN detected"},
      {"NaN in a block of 1", nan, 1, 0, -1, "NaN detected"},
      {"infinity, then NaN", inf, 512, 3, 400, "NaN detected"},
      {"1e30, then NaN in a tail", 1e30f, 33, 0, 32, "NaN detected"},
      {"INT_MAX", 2147483647.0f, 64, 10, -1, "High output value detected (4.29497e+09)"},
  };
  for (const VsPeakCase& k : cases) {
    SCOPED_TRACE(k.what);
    HangGuard guard(std::string("idle post peak ") + k.what, std::chrono::seconds(60));
    load("OVNAN 10\r\nLAYER\r\nOUT = ENV0(0, 0, 0, 0)\r\n", 512);
    ASSERT_FALSE(HasFatalFailure());
    Plugin& p = plugin();
    ASSERT_GE(play(60), 0);
    render(k.length);  // the voice's first block
    const int64_t start = p.samplepos.load();
    gVsPeakValue = k.value;
    gVsPeakAt = {start + (k.at < 0 ? k.length - 1 : k.at)};
    if (k.nanAt >= 0) gVsPeakAt.push_back(start + k.nanAt);
    const size_t logBefore = log().size();
    const std::vector<std::vector<float>> out = render(k.length);
    const std::string report = log().substr(logBefore);
    gVsPeakAt.clear();
    if (k.log) {
      EXPECT_NE(report.find(k.log), std::string::npos) << report;
      for (const std::vector<float>& channel : out)
        for (float x : channel) EXPECT_EQ(x, 0.0f);
      continue;
    }
    EXPECT_EQ(report.find("detected"), std::string::npos) << report;
    const float magnitude = std::fabs(k.value) + std::fabs(k.value);
    const float expected = magnitude > 0.5f ? magnitude : 0.5f;
    EXPECT_EQ(p.voices.voices[kPostSectionIndex].blockPeak, expected);
  }
}

}  // namespace
}  // namespace velostrin::test
