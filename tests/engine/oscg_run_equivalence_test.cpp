// OSCG over a whole stretch in one call (oscgStretch) against the per-sample
// kernel called once per sample: from copies of the same operation state,
// every output sample and the whole operation record (positions, loop
// counters, layout, envelope, filter memories, kept factors, the reading
// kept one sample ahead) and the render's keep-alive flag must come out with
// the same bits. The states are those a real voice reaches, then pushed into
// hostile corners: NaN, infinite, huge and negative read positions, loop
// counters at the ends of their range, zero, negative and runaway steps,
// gains at the silence threshold, releases and restarts inside the stretch,
// envelope stages off their range. A call that declines must leave
// everything as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/mcc_space.h"
#include "core/plugin.h"
#include "engine/hang_guard.h"
#include "engine/operation_context.h"
#include "engine/operation_dispatch.h"
#include "engine/ops_sample_osc.h"
#include "engine/ops_sample_shared.h"
#include "engine/oscg_run_mutations.h"
#include "engine/render_fixture.h"
#include "engine/render_scratch.h"
#include "language/operation.h"
#include "midi/voice.h"
#include "samples/audio_fixtures.h"

namespace velostrin::test {
namespace {

// What the capturing kernel saw at its last call, after running it.
struct OscgRunCapture {
  bool taken = false;
  OperationContext c{};
  Operation op{};
  float left[kArgumentArraySize] = {};
  float right[kArgumentArraySize] = {};
};

OperationKernel gOscgRunKernel = nullptr;
OscgRunCapture gOscgRunCapture;

void oscgRunCapturingKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  gOscgRunKernel(c, op, aL, aR, r);
  gOscgRunCapture.taken = true;
  gOscgRunCapture.c = c;
  std::memcpy(&gOscgRunCapture.op, &op, sizeof op);
  std::memcpy(gOscgRunCapture.left, aL, sizeof gOscgRunCapture.left);
  std::memcpy(gOscgRunCapture.right, aR, sizeof gOscgRunCapture.right);
}

// How the one-call form reads the channels: at one position or apart (a
// slot player), with one channel parked by a gain of 0, or as a wave that
// reads no recorded data (no reading state at all).
enum class OscgRunReading { kShared, kParked, kWave };

struct OscgRunInstrument {
  std::string name;
  std::string text;
  bool covered;  // whether the one-call form takes its plain states
  OscgRunReading reading = OscgRunReading::kShared;
};

std::string oscgRunSampleLine(const char* file, int loopCount, const char* release) {
  return "SAMPLE 0, \"" + std::string(file) + "\", 0, 60, " + std::to_string(loopCount) + ", 0, 0, 0, " +
         release + ", 1000, 3000\r\n";
}

// Every LFO shape but the noise with parameters that take each of its
// branches (1: no power taken by shapes 0 and 4; 0.5: the triangle of shape
// 2; 2: a power, the rising saw), stereo and mono, through an envelope.
std::vector<OscgRunInstrument> oscgRunShapeInstruments(const std::string& head) {
  std::vector<OscgRunInstrument> out;
  for (const char* source : {"y", "m"})
    for (int shape = 0; shape <= 4; ++shape)
      for (const char* parameter : {"1", "2", "0.5"}) {
        out.push_back(
            {std::string("lfo_shape_") + source + "_" + std::to_string(shape) + "_parameter_" + parameter,
             head + "OUT = OSCG(\"" + source + "g5000S\", " + std::to_string(shape) + ", " + parameter +
                 ", 0.002, 0.01, 0.5, 0.1)\r\n",
             true, OscgRunReading::kWave});
      }
  return out;
}

// The full envelope with hostile decay and release times (the falling
// stages' steps) or a hostile sustain level (the decay's target and the
// release's start), made at run time where no constant can hold them.
std::vector<OscgRunInstrument> oscgRunHostileEnvelopeInstruments(const std::string& head) {
  const std::string values = "z = 0\r\nhn = z / z\r\nhpi = 1 / z\r\nhmi = -1 / z\r\n";
  std::vector<OscgRunInstrument> out;
  const std::pair<const char*, const char*> times[] = {
      {"nan", "hn"}, {"infinity", "hpi"}, {"negative_infinity", "hmi"}, {"1e30", "1e30"}, {"zero", "0"}};
  for (const auto& [name, value] : times)
    out.push_back({std::string("envelope_falling_times_") + name,
                   head + values + "OUT = OSCG(\"Sg1000F\", 0, 0, 0.002, 0.003, 0.002, " + value + ", 0.4, " +
                       value + ")\r\n",
                   true});
  const std::pair<const char*, const char*> levels[] = {{"nan", "hn"}, {"infinity", "hpi"}, {"1e30", "1e30"}};
  for (const auto& [name, value] : levels)
    out.push_back({std::string("envelope_sustain_") + name,
                   head + values + "OUT = OSCG(\"Sg1000F\", 0, 0, 0.002, 0.003, 0.002, 0.004, " + value +
                       ", 0.003)\r\n",
                   true});
  return out;
}

// The imported layers' vibrato (a triangle) with ten sub-samples per
// sample: at its own rate, at rates whose runs cross the corners and wrap
// inside samples forward and backward, and at rates that run off at once.
std::vector<OscgRunInstrument> oscgRunDecimatedTriangleInstruments(const std::string& head) {
  const std::string quality = "QUALITY 4096, 7, 0, 1, 1, 10\r\n";
  const std::string values = "z = 0\r\nhpi = 1 / z\r\n";
  const std::pair<const char*, const char*> rates[] = {{"imported", "4.28876"},
                                                       {"437_hz", "437"},
                                                       {"minus_437_hz", "-437"},
                                                       {"1e30", "1e30"},
                                                       {"infinity", "hpi"}};
  std::vector<OscgRunInstrument> out;
  for (const auto& [name, rate] : rates)
    out.push_back({std::string("decimated_triangle_rate_") + name,
                   quality + head + values + "OUT = OSCG(\"y1v000F\", 4, 1, " + rate +
                       ", 3, 0.0099978, 0, 0, 0, 1, 1e6)\r\n",
                   true, OscgRunReading::kWave});
  return out;
}

std::vector<OscgRunInstrument> oscgRunInstruments() {
  const std::string looped = oscgRunSampleLine("eq_stereo.wav", 0, "10000000000") + "LAYER\r\n";
  const std::string bench = "OUT = OSCG(\"Sg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, 1)\r\n";
  std::vector<OscgRunInstrument> shapes = oscgRunShapeInstruments(looped);
  std::vector<OscgRunInstrument> all = {
      {"looped", looped + bench, true},
      {"looped_release_counted", oscgRunSampleLine("eq_stereo.wav", 3, "3500") + "LAYER\r\n" + bench, true},
      {"one_shot_release_full_envelope",
       oscgRunSampleLine("eq_stereo.wav", 1, "4500") +
           "LAYER\r\nOUT = OSCG(\"Sg1000FF\", 0, 0, 0.002, 0.01, 0.01, 0.05, 0.4, 0.04, 0, 2500, 0.2, 1)\r\n",
       true},
      {"pedal_holding_full_envelope",
       looped + "OUT = OSCG(\"Sg1000FF\", 0, 3, 0.002, 0.01, 0.01, 0.05, 0.4, 0.04, 0, 2500, 0.2, 1)\r\n",
       true},
      {"counted_gain_argument_no_envelope",
       oscgRunSampleLine("eq_stereo.wav", 2, "10000000000") +
           "LAYER\r\nOUT = OSCG(\"SC10000d\", 0, 0.25, 0, 0.3, 1)\r\n",
       true},
      {"mono_slot_decibels_filter_before_gain",
       oscgRunSampleLine("eq_mono.wav", 0, "10000000000") +
           "LAYER\r\nOUT = OSCG(\"Sd1000SD\", 0, -6, 0.01, 0.5, 0.8, 0.3, 1, 800, 0.5, 1)\r\n",
       true},
      {"kernel_k3_two_decays",
       "QUALITY 4096, 3\r\n" + looped +
           "OUT = OSCG(\"Sg1000Df\", 0, 0.01, 0.02, 0.7, 0.05, 0.3, 0.04, 2, 0.5, 1)\r\n",
       true},
      {"constant_modulation_layer_phase",
       looped + "OUT = OSCG(\"Sg101xSF\", 0, 0.002, 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, 1)\r\n", true},
      {"filter_type_4", looped + "OUT = OSCG(\"Sg1000Sd\", 0, 0.01, 0.5, 0.8, 0.3, 4, 0.4, 1)\r\n", true},
      {"filter_type_8", looped + "OUT = OSCG(\"Sg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 8, 1800, 0.7, 0.5)\r\n",
       true},
      {"filter_type_12", looped + "OUT = OSCG(\"Sg1000SD\", 0, 0.01, 0.5, 0.8, 0.3, 12, 600, 0.1, 1)\r\n",
       true},
      {"filter_type_16", looped + "OUT = OSCG(\"Sg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 16, 2500, 0.6, 1)\r\n",
       true},
      {"filter_type_13", looped + "OUT = OSCG(\"Sg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 13, 900, 0.2, 1)\r\n",
       true},
      {"saturated_filter", looped + "OUT = OSCG(\"Sg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 101, 1500, 0.5, 2)\r\n",
       true},
      {"oversampled_filter", "QUALITY 4096, 7, 0, 1, 1, 10, 2\r\n" + looped + bench, true},
      {"linear_envelope_frequency_cents", looped + "OUT = OSCG(\"Sgc000L\", 0, -700, 0.02, 0.05)\r\n", true},
      // The imported layers' form: a stereo gain argument (the zone's pan),
      // cents of a pitch offset, the full envelope, the filter after the gain.
      {"stereo_gain_argument",
       looped + "OUT = OSCG(\"Skc000FF\", 0, JOIN(0.6, 0.35), -15, 0, 0.001, -0.001, 0.02, 0.5, 0, 0.3, 0, "
                "2000, 0.29, 1)\r\n",
       true},
      {"stereo_gain_argument_one_shot_release",
       oscgRunSampleLine("eq_stereo.wav", 1, "4500") +
           "LAYER\r\nOUT = OSCG(\"Skc000FF\", 0, JOIN(0.2, 0.9), 30, 0, 0.001, -0.001, 0.02, 0.5, 0, 0.3, 0, "
           "2000, 0.29, 1)\r\n",
       true},
      // A zone panned hard left: the right channel parked at its first frame.
      {"hard_panned_left",
       looped +
           "OUT = OSCG(\"Skc000FF\", 0, JOIN(0.6, 0), -15, 0, 0.001, -0.001, 0.02, 0.5, 0, 0.3, 0, 2000, "
           "0.29, 1)\r\n",
       true, OscgRunReading::kParked},
      {"hard_panned_right_filter_before_gain",
       looped + "OUT = OSCG(\"Skc000FD\", 0, JOIN(0, 0.7), 0, 0, 0.001, -0.001, 0.02, 0.5, 0, 0.3, 0, 900, "
                "0.4, 1)\r\n",
       true, OscgRunReading::kParked},
      // Zones that miss the side by a rounding: a gain below the silence
      // threshold but not 0 (or -0) parks the channel too.
      {"nearly_hard_panned_left",
       looped +
           "OUT = OSCG(\"Skc000FF\", 0, JOIN(0.6, 3e-9), -15, 0, 0.001, -0.001, 0.02, 0.5, 0, 0.3, 0, 2000, "
           "0.29, 1)\r\n",
       true, OscgRunReading::kParked},
      {"nearly_hard_panned_right_one_shot_release",
       oscgRunSampleLine("eq_stereo.wav", 1, "4500") +
           "LAYER\r\nOUT = OSCG(\"Skc000FD\", 0, JOIN(-0.0, 0.7), 0, 0, 0.001, -0.001, 0.02, 0.5, 0, 0.3, 0, "
           "900, 0.4, 1)\r\n",
       true, OscgRunReading::kParked},
      {"hard_panned_no_envelope_no_filter",
       oscgRunSampleLine("eq_stereo.wav", 0, "10000000000") + "LAYER\r\n" +
           "OUT = OSCG(\"Sk\", 0, JOIN(0, 0.7))\r\n",
       true, OscgRunReading::kParked},
      // The imported layers' vibrato: a shaped wave through the full envelope.
      {"shaped_wave_full_envelope",
       looped + "OUT = OSCG(\"y1v000F\", 2, 0.5, 4.28876, 0, 0.0099978, 0, 0, 0, 1, 1e6)\r\n", true,
       OscgRunReading::kWave},
      {"shaped_wave_shapes_0_and_4",
       looped + "OUT = OSCG(\"y\", 0, 0.3) + OSCG(\"ygk000S\", 4, 2.5, 0.7, 0.01, 0.2, 0.5, 0.1)\r\n", true,
       OscgRunReading::kWave},
      {"mono_sine_gain_argument", looped + "OUT = OSCG(\"OC1000S\", 0.7, 0.01, 0.2, 0.5, 0.1)\r\n", true,
       OscgRunReading::kWave},
      {"decimated_sine",
       "QUALITY 4096, 7, 0, 1, 1, 10\r\n" + looped + "OUT = OSCG(\"0gA000L\", 0.005, 0.1)\r\n", true,
       OscgRunReading::kWave},
      {"noise_shape", looped + "OUT = OSCG(\"y\", 5, 0)\r\n", false, OscgRunReading::kWave},
      {"phase_synced_wave", looped + "OUT = OSCG(\"ygv1\", 2, 0.5, 7)\r\n", false, OscgRunReading::kWave},
      {"modulated_wave", looped + "OUT = OSCG(\"0g1001\", 0.5)\r\n", false, OscgRunReading::kWave},
      // Envelopes whose stages last a few stretches: the chains cross each
      // stage boundary inside stretches and run the release into its tail;
      // exponential and linear segments, each retrigger mode with a meaning.
      {"full_envelope_short_stages",
       looped + "OUT = OSCG(\"Sg1000F\", 0, 0, 0.002, 0.003, 0.002, 0.004, 0.4, 0.003)\r\n", true},
      {"full_envelope_short_linear_stages",
       looped + "OUT = OSCG(\"Sg1000F\", 0, 0, -0.002, -0.003, -0.002, -0.004, 0.4, -0.003)\r\n", true},
      {"full_envelope_free_running",
       looped + "OUT = OSCG(\"Sg1000F\", 0, 2, 0.002, 0.003, 0.002, -0.004, 0.4, 0.003)\r\n", true},
      {"full_envelope_pedal_holding",
       looped + "OUT = OSCG(\"Sg1000F\", 0, 3, 0.002, -0.003, 0.002, 0.004, 0.4, 0.003)\r\n", true},
      {"full_envelope_tempo_retrigger",
       looped + "OUT = OSCG(\"Sg1000F\", 0, 1004, 0.002, 0.003, 0.002, 0.004, 0.4, 0.003)\r\n", true},
      {"full_envelope_aligned_tempo_retrigger",
       looped + "OUT = OSCG(\"Sg1000F\", 0, 2002, 0.002, -0.003, 0.002, -0.004, 0.4, -0.003)\r\n", true},
      {"two_decays_short_stages",
       looped + "OUT = OSCG(\"Sg1000D\", 0, 0.003, 0.002, 0.6, -0.004, 0.3, 0.003)\r\n", true},
      {"two_decays_short_linear_stages",
       looped + "OUT = OSCG(\"Sg1000D\", 0, -0.003, -0.002, 0.6, 0.004, 0.3, -0.003)\r\n", true},
      {"attack_release_short", looped + "OUT = OSCG(\"Sg1000L\", 0, -0.002, 0.003)\r\n", true},
      {"attack_decay_sustain_short", looped + "OUT = OSCG(\"Sg1000S\", 0, 0.002, -0.003, 0.5, 0.004)\r\n",
       true},
      {"sub_steps", "QUALITY 4096, 7, 0, 1, 2\r\n" + looped + bench, false},
      {"mono_source", looped + "OUT = OSCG(\"Mg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, 1)\r\n",
       false},
  };
  all.insert(all.end(), shapes.begin(), shapes.end());
  const std::vector<OscgRunInstrument> hostile = oscgRunHostileEnvelopeInstruments(looped);
  all.insert(all.end(), hostile.begin(), hostile.end());
  const std::vector<OscgRunInstrument> triangles = oscgRunDecimatedTriangleInstruments(looped);
  all.insert(all.end(), triangles.begin(), triangles.end());
  return all;
}

// Every float in the same bits, every NaN counting as one value: which NaN
// an addition of two NaNs returns follows the order the compiler puts its
// operands in, and both are NaN to a host.
bool oscgRunSameFloats(const float* a, const float* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::memcmp(a + i, b + i, sizeof(float)) != 0) return false;
  }
  return true;
}

// The fields worth naming when two records differ.
std::string oscgRunDescribe(const Operation& op) {
  char text[512];
  std::snprintf(
      text, sizeof text,
      "read %.17g %.17g anchors %d %d counters %d %d layout %d run %d env %.17g %.9g ahead %lld %.17g "
      "%lld %.9g %.9g",
      op.readPositions[0], op.readPositions[1], op.positions[0], op.positions[1], op.loopCounters[0],
      op.loopCounters[1], op.sampleLayout, op.runFlag, op.envStage, static_cast<double>(op.envLevel),
      static_cast<long long>(op.aheadNow), op.aheadRead, static_cast<long long>(op.aheadFrame),
      static_cast<double>(op.aheadSums[0]), static_cast<double>(op.aheadSums[1]));
  return text;
}

class OscgRunEquivalence : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    const std::filesystem::path folder = instrumentFolder();
    writeBytes(folder / "eq_stereo.wav", twoToneStereoWav());
    std::vector<int64_t> frames;
    for (int i = 0; i < 4800; ++i)
      frames.push_back(std::lround(0.6 * std::sin(6.283185307179586 * 610.0 * i / 48000.0) * 32767.0));
    writeBytes(folder / "eq_mono.wav",
               wavFile(WavFields(1, 1, 48000, 16, encodeIntegers(frames, 2, Endian::kLittle))));
  }

  // Runs the stretch both ways from `start`; returns whether the one-call
  // form took it, after checking the two results against each other.
  // `start` is left with the per-sample run's state, ready for the next one.
  bool compareStretch(OscgRunStart& start, const std::string& what) {
    Plugin& p = plugin();
    SCOPED_TRACE(what);
    const int count = start.count;
    const int64_t lastNow = start.firstNow + count - 1;
    const int firstIndex = 3;

    OperationContext cOne = start.c;
    cOne.now = lastNow;
    cOne.sampleIndex = firstIndex + count - 1;
    Operation one;
    std::memcpy(&one, &start.op, sizeof one);
    float oneLeft[kOscgStretchLongest];
    float oneRight[kOscgStretchLongest];
    std::memset(oneLeft, 0x7f, sizeof oneLeft);
    std::memset(oneRight, 0x7f, sizeof oneRight);
    p.render.keepAlive = 0;
    const bool taken =
        oscgStretch(cOne, one, start.left, start.right, start.firstNow, firstIndex, count, oneLeft, oneRight);
    const uint8_t oneKeepAlive = p.render.keepAlive;
    EXPECT_EQ(cOne.now, lastNow);
    EXPECT_EQ(cOne.sampleIndex, firstIndex + count - 1);

    OperationContext cEach = start.c;
    Operation each;
    std::memcpy(&each, &start.op, sizeof each);
    float eachLeft[kOscgStretchLongest];
    float eachRight[kOscgStretchLongest];
    p.render.keepAlive = 0;
    for (int s = 0; s < count; ++s) {
      cEach.now = start.firstNow + s;
      cEach.sampleIndex = firstIndex + s;
      float r[2] = {0.0f, 0.0f};
      gOscgRunKernel(cEach, each, start.left, start.right, r);
      eachLeft[s] = r[0];
      eachRight[s] = r[1];
    }
    const uint8_t eachKeepAlive = p.render.keepAlive;

    if (taken) {
      EXPECT_TRUE(oscgRunSameFloats(oneLeft, eachLeft, count)) << "left samples differ";
      EXPECT_TRUE(oscgRunSameFloats(oneRight, eachRight, count)) << "right samples differ";
      EXPECT_EQ(std::memcmp(&one, &each, sizeof one), 0)
          << "records differ\n one call: " << oscgRunDescribe(one)
          << "\n per sample: " << oscgRunDescribe(each);
      EXPECT_EQ(oneKeepAlive, eachKeepAlive);
    } else {
      // Declined: nothing written.
      EXPECT_EQ(std::memcmp(&one, &start.op, sizeof one), 0) << "a declining call changed the record";
      EXPECT_EQ(oneKeepAlive, 0);
      uint8_t untouched[sizeof oneLeft];
      std::memset(untouched, 0x7f, sizeof untouched);
      EXPECT_EQ(std::memcmp(oneLeft, untouched, sizeof oneLeft), 0);
    }
    std::memcpy(&start.op, &each, sizeof each);
    start.firstNow += count;
    return taken;
  }
};

TEST_F(OscgRunEquivalence, OneCallLeavesWhatEveryPerSampleCallLeaves) {
  make();
  gOscgRunKernel = familyKernelInline(kOpOscg);
  ASSERT_NE(gOscgRunKernel, nullptr);
  ScopedKernel capture(kOpOscg, oscgRunCapturingKernel);
  const std::vector<OscgRunMutation> mutations = oscgRunMutations();
  for (const OscgRunInstrument& instrument : oscgRunInstruments()) {
    SCOPED_TRACE(instrument.name);
    HangGuard guard(std::string("oscg run equivalence ") + instrument.name, std::chrono::seconds(120));
    load(instrument.text, 64);
    gOscgRunCapture.taken = false;
    const int v = play(62, 100);
    ASSERT_GE(v, 0);
    render(64);
    ASSERT_TRUE(gOscgRunCapture.taken) << "the kernel never ran";
    Plugin& p = plugin();
    // The voice's own gain and frequency (the last turn of the block may
    // have been another section's).
    p.mcc.currentValue[0][kMccGain] = 0.8f;
    p.mcc.currentValue[0][kMccFreq] = 293.66476f;
    const float savedSilence = p.engine.silenceThreshold;
    const float savedGain = p.mcc.currentValue[0][kMccGain];
    const float savedFrequency = p.mcc.currentValue[0][kMccFreq];
    const float savedForced = voice(v).forcedRelease;

    // The state the voice reaches: the captured one, run on per sample into
    // its loop, with its release far ahead.
    OscgRunStart reached{};
    reached.c = gOscgRunCapture.c;
    reached.c.voice = &voice(v);
    reached.c.releaseLimit = int64_t{1} << 40;
    std::memcpy(&reached.op, &gOscgRunCapture.op, sizeof reached.op);
    std::memcpy(reached.left, gOscgRunCapture.left, sizeof reached.left);
    std::memcpy(reached.right, gOscgRunCapture.right, sizeof reached.right);
    reached.firstNow = gOscgRunCapture.c.now + 1;
    // A known tempo for the envelopes that retrigger with it.
    reached.c.samplesPerBar = kOscgRunSamplesPerBar;

    // A chain of stretches of several lengths from the voice's early
    // samples through its attack, decay, loop wraps and counted loops.
    {
      OscgRunStart chain = reached;
      // Both fixed lengths, the longest but one and lengths between them.
      const int counts[] = {32, 1, 17, 64, 2, 5, 32, 63, kOscgStretchLongest, 100, kOscgStretchLongest - 1,
                            65};
      constexpr int kCounts = static_cast<int>(std::size(counts));
      int taken = 0;
      for (int k = 0; k < 480; ++k) {
        chain.count = counts[k % kCounts];
        if (compareStretch(chain, "chain stretch " + std::to_string(k))) ++taken;
        if (::testing::Test::HasFailure()) break;
      }
      EXPECT_EQ(taken > 0, instrument.covered);
      // Released part-way, on into the release.
      chain.c.releaseLimit = chain.firstNow + 40;
      for (int k = 0; k < 40 && !::testing::Test::HasFailure(); ++k) {
        chain.count = counts[k % kCounts];
        compareStretch(chain, "released chain stretch " + std::to_string(k));
      }
    }

    for (const OscgRunMutation& m : mutations) {
      for (int count : {1, 13, 32, kOscgStretchLongest}) {
        OscgRunStart start = reached;
        start.count = count;
        m.change(start, p);
        const bool taken = compareStretch(start, m.name + " over " + std::to_string(count));
        if (m.declines && instrument.reading != OscgRunReading::kWave) {
          EXPECT_FALSE(taken) << m.name;
        }
        if (m.name == "as_reached") {
          EXPECT_EQ(taken, instrument.covered);
        }
        // A second stretch from where the first left the state.
        compareStretch(start, m.name + " then on, over " + std::to_string(count));
        p.engine.silenceThreshold = savedSilence;
        p.mcc.currentValue[0][kMccGain] = savedGain;
        p.mcc.currentValue[0][kMccFreq] = savedFrequency;
        voice(v).forcedRelease = savedForced;
        p.render.voiceHeld = 0;
      }
      if (::testing::Test::HasFailure()) break;
    }
  }
}

}  // namespace
}  // namespace velostrin::test
