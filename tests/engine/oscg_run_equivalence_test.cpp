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
  return all;
}

// The state a stretch starts from, changed by a case.
struct OscgRunStart {
  OperationContext c;
  Operation op;
  float left[kArgumentArraySize];
  float right[kArgumentArraySize];
  int64_t firstNow;
  int count;
};

struct OscgRunMutation {
  std::string name;
  std::function<void(OscgRunStart&, Plugin&)> change;
  bool declines;  // the one-call form of a slot player must decline it
};

// Where the envelope's arguments start in the argument arrays (-1: none).
int oscgRunEnvelopeAt(const Operation& op) {
  using namespace sample_osc;
  const int code = op.oscMode[kModeEnvelope];
  if (code < 0 || code > 3) return -1;
  return kLeadingArguments[op.oscMode[kModeSource] & 7] + (readsArgument(op.oscMode[kModeGain]) ? 1 : 0) +
         (readsArgument(op.oscMode[kModeFrequency]) ? 1 : 0) +
         kModulationArguments[op.oscMode[kModeModulation] & 7];
}

// The envelope's argument k set to `value` in both channels (the retrigger
// mode when k is 0 and the envelope is "F"); nothing without an envelope.
void oscgRunSetEnvelopeArgument(OscgRunStart& s, int k, float value) {
  const int at = oscgRunEnvelopeAt(s.op);
  if (at < 0) return;
  s.left[at + k] = s.right[at + k] = value;
}

// The envelope's times and levels (all its arguments but the retrigger mode
// of "F") set to `value`.
void oscgRunSetEnvelopeTimes(OscgRunStart& s, float value) {
  const int code = s.op.oscMode[sample_osc::kModeEnvelope];
  if (code < 0 || code > 3) return;
  for (int k = code == sample_osc::kEnvelopeFull ? 1 : 0; k < sample_osc::kEnvelopeArguments[code]; ++k)
    oscgRunSetEnvelopeArgument(s, k, value);
}

// Whether the operation's envelope is "F" (the one with a retrigger mode).
bool oscgRunFullEnvelope(const OscgRunStart& s) {
  return s.op.oscMode[sample_osc::kModeEnvelope] == sample_osc::kEnvelopeFull;
}

// A tempo of 120 beats per minute in 4/4 at 48 kHz.
constexpr float kOscgRunSamplesPerBar = 96000.0f;

std::vector<OscgRunMutation> oscgRunMutations() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto positions = [](double at) {
    return [at](OscgRunStart& s, Plugin&) { s.op.readPositions[0] = s.op.readPositions[1] = at; };
  };
  // A looped layout whose loop has been entered, from `at`, the step
  // scaled by `stepScale`.
  auto inLoop = [](double at, float stepScale) {
    return [at, stepScale](OscgRunStart& s, Plugin&) {
      s.op.runFlag = 1;
      s.op.readPositions[0] = s.op.readPositions[1] = at;
      s.op.phaseStep *= stepScale;
    };
  };
  // A shaped wave's parameter (both channels), which decides its shape's
  // branch and power.
  auto shapeParameter = [](float value) {
    return [value](OscgRunStart& s, Plugin&) {
      const int source = s.op.oscMode[sample_osc::kModeSource];
      if (source == sample_osc::kSourceShape || source == sample_osc::kSourceMonoShape)
        s.left[1] = s.right[1] = value;
    };
  };
  // A slot reader before its loop is entered, placed `steps` of the
  // stretch's steps before the loop's start (toward=false) or, with its loop
  // behind it, before its release point (toward=true), so that the stretch
  // ends there: the readings cross
  // it inside the stretch (below 1), end just below it (about 1) or stay
  // well below it.
  auto approaching = [](bool toward, double steps) {
    return [toward, steps](OscgRunStart& s, Plugin& p) {
      if (s.op.oscMode[sample_osc::kModeSource] != sample_osc::kSourceSlot) return;
      const SampleSlot& slot = p.samples.slots[s.op.position];
      if (toward && slot.releaseIndex == kNoReleasePoint) return;
      const double frame =
          toward ? static_cast<double>(slot.releaseIndex) : static_cast<double>(slot.loopStart);
      s.op.runFlag = 0;
      // Toward the release point: past the loop, the release still ahead.
      if (toward) s.op.sampleLayout = kLayoutOneShotRelease;
      s.op.readPositions[0] = s.op.readPositions[1] =
          frame - steps * s.count * std::fabs(static_cast<double>(s.op.phaseStep));
    };
  };
  const float nanF = std::numeric_limits<float>::quiet_NaN();
  const float infF = std::numeric_limits<float>::infinity();
  std::vector<OscgRunMutation> table = {
      {"approaching_loop_crossing", approaching(false, 0.5), false},
      {"approaching_loop_ending_at_it", approaching(false, 1.0), false},
      {"approaching_loop_ending_just_below", approaching(false, 1.05), false},
      {"approaching_loop_far_below", approaching(false, 3.0), false},
      {"approaching_release_point_crossing", approaching(true, 0.5), false},
      {"approaching_release_point_ending_at_it", approaching(true, 1.0), false},
      {"approaching_release_point_far_below", approaching(true, 3.0), false},
      {"as_reached", [](OscgRunStart&, Plugin&) {}, false},
      {"shape_parameter_nan", shapeParameter(nanF), false},
      {"shape_parameter_plus_inf", shapeParameter(infF), false},
      {"shape_parameter_minus_inf", shapeParameter(-infF), false},
      {"shape_parameter_zero", shapeParameter(0.0f), false},
      {"shape_parameter_minus_zero", shapeParameter(-0.0f), false},
      {"shape_parameter_one", shapeParameter(1.0f), false},
      {"shape_parameter_just_below_one", shapeParameter(0.99999994f), false},
      {"shape_parameter_1e30", shapeParameter(1e30f), false},
      {"shape_parameter_minus_2", shapeParameter(-2.0f), false},
      {"positions_nan", positions(nan), false},
      {"positions_plus_inf", positions(inf), false},
      {"positions_minus_inf", positions(-inf), false},
      {"positions_1e30", positions(1e30), false},
      {"positions_minus_1e30", positions(-1e30), false},
      {"positions_beyond_int32", positions(4.5e9), false},
      {"positions_negative", positions(-500.25), false},
      {"positions_loop_end", positions(2999.9), false},
      // Inside an entered loop (the steady walk): positions near and past
      // the reach where frame numbers are truncated without the runaway
      // test, and runaway ones.
      {"in_loop_positions_nan", inLoop(nan, 1.0f), false},
      {"in_loop_positions_plus_inf", inLoop(inf, 1.0f), false},
      {"in_loop_positions_minus_1e30", inLoop(-1e30, 1.0f), false},
      {"in_loop_positions_just_inside_reach", inLoop(9.9e10, 1.0f), false},
      {"in_loop_positions_past_reach", inLoop(2e11, 1.0f), false},
      {"in_loop_positions_past_runaway", inLoop(-3e12, 1.0f), false},
      {"in_loop_step_huge", inLoop(2000.0, 1e30f), false},
      {"in_loop_step_past_reach", inLoop(2000.0, 3e9f), false},
      {"in_loop_step_backward_fast", inLoop(1500.5, -37.0f), false},
      // Standing still where a reading's fraction rounds to 1 in float, and
      // where it is exactly 0 (both outside every phase row).
      {"in_loop_fraction_rounding_to_one", inLoop(2000.0 - 1e-10, 0.0f), false},
      {"in_loop_fraction_zero", inLoop(2000.0, 0.0f), false},
      {"positions_apart", [](OscgRunStart& s, Plugin&) { s.op.readPositions[1] += 1.0; }, false},
      {"anchors_apart", [](OscgRunStart& s, Plugin&) { s.op.positions[1] += 1; }, false},
      // Positions one step of the last bit apart just below a power of two:
      // past it the two round to one position, and the channels then read
      // as one.
      {"positions_merging_by_rounding_up",
       [](OscgRunStart& s, Plugin&) {
         s.op.readPositions[0] = 511.99;
         s.op.readPositions[1] = std::nextafter(511.99, 1000.0);
       },
       false},
      {"positions_merging_by_rounding_down",
       [](OscgRunStart& s, Plugin&) {
         s.op.readPositions[1] = 511.99;
         s.op.readPositions[0] = std::nextafter(511.99, 0.0);
       },
       false},
      {"loop_counters_apart", [](OscgRunStart& s, Plugin&) { s.op.loopCounters[1] += 1; }, false},
      {"positions_apart_in_loop_backward",
       [](OscgRunStart& s, Plugin&) {
         s.op.runFlag = 1;
         s.op.phaseStep = -3.0f * std::fabs(s.op.phaseStep);
         s.op.readPositions[0] = 1003.5;
         s.op.readPositions[1] = 2997.25;
       },
       false},
      // Inside the entered loop, the right channel one loop length ahead
      // with its anchor as far ahead: its first wrap puts it at the left
      // one's position (one binade, so the sums round alike), and the
      // channels then read as one.
      {"positions_apart_in_loop_meeting",
       [](OscgRunStart& s, Plugin&) {
         s.op.runFlag = 1;
         s.op.phaseStep = std::fabs(s.op.phaseStep);
         s.op.readPositions[0] = 2050.0;
         s.op.readPositions[1] = 4050.0;
         s.op.positions[1] = s.op.positions[0] + 2000;
         s.op.loopCounters[1] = s.op.loopCounters[0];
       },
       false},
      {"positions_apart_release_inside",
       [](OscgRunStart& s, Plugin&) {
         s.op.readPositions[1] += 17.0;
         s.c.releaseLimit = s.firstNow + s.count / 2;
       },
       false},
      {"positions_apart_restart_inside",
       [](OscgRunStart& s, Plugin&) {
         s.op.readPositions[0] -= 5.0;
         s.c.triggerTime = s.firstNow + s.count / 2;
         s.op.fresh = 1;
       },
       false},
      {"positions_apart_counted_loop",
       [](OscgRunStart& s, Plugin&) {
         s.op.loopCounters[0] = 5;
         s.op.loopCounters[1] = 4;
         s.op.readPositions[0] = s.op.readPositions[1] = 2990.0;
       },
       false},
      {"positions_apart_left_parked",
       [](OscgRunStart& s, Plugin&) {
         s.op.readPositions[0] = 7.5;
         s.left[1] = 0.0f;
       },
       false},
      {"loop_counters_int_max",
       [](OscgRunStart& s, Plugin&) {
         s.op.loopCounters[0] = s.op.loopCounters[1] = INT32_MAX;
         s.op.readPositions[0] = s.op.readPositions[1] = 2990.0;
       },
       false},
      {"loop_counters_int_min",
       [](OscgRunStart& s, Plugin&) { s.op.loopCounters[0] = s.op.loopCounters[1] = INT32_MIN; }, false},
      {"step_zero", [](OscgRunStart& s, Plugin&) { s.op.phaseStep = 0.0f; }, false},
      {"step_negative_backward_loop",
       [](OscgRunStart& s, Plugin&) {
         s.op.phaseStep = -4.0f * std::fabs(s.op.phaseStep);
         s.op.runFlag = 1;
         s.op.readPositions[0] = s.op.readPositions[1] = 1010.0;
       },
       false},
      {"step_huge", [](OscgRunStart& s, Plugin&) { s.op.phaseStep = 1e30f; }, false},
      {"step_nan", [](OscgRunStart& s, Plugin&) { s.op.phaseStep = std::numeric_limits<float>::quiet_NaN(); },
       false},
      {"release_inside", [](OscgRunStart& s, Plugin&) { s.c.releaseLimit = s.firstNow + s.count / 2; },
       false},
      {"release_at_first", [](OscgRunStart& s, Plugin&) { s.c.releaseLimit = s.firstNow; }, false},
      {"released_before", [](OscgRunStart& s, Plugin&) { s.c.releaseLimit = s.firstNow - 100; }, false},
      {"restart_inside",
       [](OscgRunStart& s, Plugin&) {
         s.c.triggerTime = s.firstNow + s.count / 2;
         s.op.fresh = 1;
       },
       false},
      {"trigger_inside_legato",
       [](OscgRunStart& s, Plugin&) {
         s.c.triggerTime = s.firstNow + s.count / 2;
         s.op.fresh = 0;
       },
       false},
      {"held_sustain_gliding",
       [](OscgRunStart& s, Plugin&) {
         s.op.envStage = 4.5;
         s.op.envLevel = 0.2f;
         s.op.phase = 0.0;
       },
       false},
      {"held_sustain_settled",
       [](OscgRunStart& s, Plugin&) {
         s.op.envStage = 4.0;
         s.op.envLevel = 0.8f;
       },
       false},
      {"envelope_stage_nan", [nan](OscgRunStart& s, Plugin&) { s.op.envStage = nan; }, false},
      {"envelope_stage_huge", [](OscgRunStart& s, Plugin&) { s.op.envStage = 1e30; }, false},
      {"envelope_stage_negative", [](OscgRunStart& s, Plugin&) { s.op.envStage = -3.0; }, false},
      {"envelope_level_nan",
       [](OscgRunStart& s, Plugin&) { s.op.envLevel = std::numeric_limits<float>::quiet_NaN(); }, false},
      {"envelope_level_huge", [](OscgRunStart& s, Plugin&) { s.op.envLevel = 1e30f; }, false},
      {"layout_one_shot", [](OscgRunStart& s, Plugin&) { s.op.sampleLayout = 0; }, false},
      {"layout_one_shot_release", [](OscgRunStart& s, Plugin&) { s.op.sampleLayout = 1; }, false},
      {"layout_looped", [](OscgRunStart& s, Plugin&) { s.op.sampleLayout = 2; }, false},
      {"layout_looped_release_released",
       [](OscgRunStart& s, Plugin&) {
         s.op.sampleLayout = 3;
         s.c.releaseLimit = s.firstNow + s.count - 1;
       },
       true},
      {"run_flag_clear", [](OscgRunStart& s, Plugin&) { s.op.runFlag = 0; }, false},
      {"silence_everything", [](OscgRunStart&, Plugin& p) { p.engine.silenceThreshold = 1e30f; }, false},
      {"silence_nothing", [](OscgRunStart&, Plugin& p) { p.engine.silenceThreshold = 0.0f; }, false},
      {"gain_at_threshold",
       [](OscgRunStart& s, Plugin& p) {
         p.engine.silenceThreshold = 0.25f;
         s.left[1] = s.right[1] = 0.25f;
       },
       false},
      {"gain_just_below_threshold",
       [](OscgRunStart& s, Plugin& p) {
         p.engine.silenceThreshold = 0.25f;
         s.left[1] = s.right[1] = std::nextafter(0.25f, 0.0f);
       },
       false},
      {"second_argument_apart", [](OscgRunStart& s, Plugin&) { s.right[1] = s.left[1] + 0.5f; }, false},
      // The gain argument of the stereo-gain forms (a1): one channel at 0,
      // -0, below the threshold, NaN or infinite.
      {"second_argument_right_zero", [](OscgRunStart& s, Plugin&) { s.right[1] = 0.0f; }, false},
      {"second_argument_left_negative_zero", [](OscgRunStart& s, Plugin&) { s.left[1] = -0.0f; }, false},
      {"second_argument_right_below_threshold",
       [](OscgRunStart& s, Plugin& p) {
         p.engine.silenceThreshold = 0.25f;
         s.right[1] = 1e-3f;
       },
       false},
      {"second_argument_right_nan",
       [](OscgRunStart& s, Plugin&) { s.right[1] = std::numeric_limits<float>::quiet_NaN(); }, false},
      {"second_argument_left_infinite",
       [](OscgRunStart& s, Plugin&) { s.left[1] = std::numeric_limits<float>::infinity(); }, false},
      {"second_argument_right_zero_in_loop",
       [](OscgRunStart& s, Plugin&) {
         s.op.runFlag = 1;
         s.right[1] = 0.0f;
       },
       false},
      {"second_argument_right_zero_restart_inside",
       [](OscgRunStart& s, Plugin&) {
         s.right[1] = 0.0f;
         s.c.triggerTime = s.firstNow + s.count / 2;
         s.op.fresh = 1;
       },
       false},
      {"second_argument_right_zero_release_inside",
       [](OscgRunStart& s, Plugin&) {
         s.right[1] = 0.0f;
         s.c.releaseLimit = s.firstNow + s.count / 2;
       },
       false},
      // A wave's partial phases: apart, NaN, huge.
      {"partial_phases_apart", [](OscgRunStart& s, Plugin&) { s.op.history[1][0] += 0.25f; }, false},
      {"partial_phases_nan",
       [](OscgRunStart& s, Plugin&) {
         s.op.history[0][0] = s.op.history[1][0] = std::numeric_limits<float>::quiet_NaN();
       },
       false},
      {"partial_phases_huge",
       [](OscgRunStart& s, Plugin&) { s.op.history[0][0] = s.op.history[1][0] = 1e30f; }, false},
      {"partial_phases_plus_inf",
       [](OscgRunStart& s, Plugin&) {
         s.op.history[0][0] = s.op.history[1][0] = std::numeric_limits<float>::infinity();
       },
       false},
      {"partial_phases_minus_inf",
       [](OscgRunStart& s, Plugin&) {
         s.op.history[0][0] = s.op.history[1][0] = -std::numeric_limits<float>::infinity();
       },
       false},
      // Phases that leave -pi .. pi within the first samples, forward and
      // backward.
      {"partial_phases_just_below_pi",
       [](OscgRunStart& s, Plugin&) { s.op.history[0][0] = s.op.history[1][0] = 3.1415925f; }, false},
      {"partial_phases_just_above_minus_pi_backward",
       [](OscgRunStart& s, Plugin&) {
         s.op.history[0][0] = s.op.history[1][0] = -3.1415925f;
         s.op.phaseStep = -std::fabs(s.op.phaseStep);
       },
       false},
      {"start_phases_apart", [](OscgRunStart& s, Plugin&) { s.op.scratch[32] = 1.0f; }, false},
      {"start_phases_nan",
       [](OscgRunStart& s, Plugin&) {
         s.op.scratch[sample_osc::kStartPhases] = s.op.scratch[sample_osc::kStartPhases + 32] =
             std::numeric_limits<float>::quiet_NaN();
       },
       false},
      {"step_minus_huge", [](OscgRunStart& s, Plugin&) { s.op.phaseStep = -1e30f; }, false},
      // A restart at the stretch's first or last sample, or just after it.
      {"restart_at_first",
       [](OscgRunStart& s, Plugin&) {
         s.c.triggerTime = s.firstNow;
         s.op.fresh = 1;
       },
       false},
      {"restart_at_last",
       [](OscgRunStart& s, Plugin&) {
         s.c.triggerTime = s.firstNow + s.count - 1;
         s.op.fresh = 1;
       },
       false},
      {"restart_just_after",
       [](OscgRunStart& s, Plugin&) {
         s.c.triggerTime = s.firstNow + s.count;
         s.op.fresh = 1;
       },
       false},
      {"builtin_gain_nan",
       [](OscgRunStart&, Plugin& p) {
         p.mcc.currentValue[0][kMccGain] = std::numeric_limits<float>::quiet_NaN();
       },
       false},
      {"builtin_frequency_negative",
       [](OscgRunStart&, Plugin& p) { p.mcc.currentValue[0][kMccFreq] = -2.0f; }, false},
      {"forced_release", [](OscgRunStart& s, Plugin&) { s.c.voice->forcedRelease = 0.02f; }, false},
      // A sustain pedal holding the voice: released before or inside the
      // stretch, and let go with the release inside it.
      {"pedal_released_before",
       [](OscgRunStart& s, Plugin& p) {
         s.c.releaseLimit = s.firstNow - 100;
         p.render.voiceHeld = 1;
       },
       false},
      {"pedal_release_inside",
       [](OscgRunStart& s, Plugin& p) {
         s.c.releaseLimit = s.firstNow + s.count / 2;
         p.render.voiceHeld = 1;
       },
       false},
      {"pedal_forced_release",
       [](OscgRunStart& s, Plugin& p) {
         s.c.releaseLimit = s.firstNow - 100;
         s.c.voice->forcedRelease = 0.02f;
         p.render.voiceHeld = 1;
       },
       false},
      // The envelope's stage just short of each stage boundary (and of the
      // end of the release): the stretch crosses it.
      {"envelope_stage_before_1", [](OscgRunStart& s, Plugin&) { s.op.envStage = 1.0 - 0.003; }, false},
      {"envelope_stage_before_2", [](OscgRunStart& s, Plugin&) { s.op.envStage = 2.0 - 0.003; }, false},
      {"envelope_stage_before_3", [](OscgRunStart& s, Plugin&) { s.op.envStage = 3.0 - 0.003; }, false},
      {"envelope_stage_before_4", [](OscgRunStart& s, Plugin&) { s.op.envStage = 4.0 - 0.003; }, false},
      {"envelope_stage_before_5_released",
       [](OscgRunStart& s, Plugin&) {
         s.op.envStage = 5.0 - 0.003;
         s.op.envReleaseLevel = 0.5f;
         s.c.releaseLimit = s.firstNow - 100;
       },
       false},
      {"envelope_stage_before_6_released",
       [](OscgRunStart& s, Plugin&) {
         s.op.envStage = 6.0 - 0.003;
         s.op.envReleaseLevel = 0.5f;
         s.c.releaseLimit = s.firstNow - 100;
       },
       false},
      {"envelope_in_sustain_release_inside",
       [](OscgRunStart& s, Plugin&) {
         s.op.envStage = 4.0;
         s.op.envLevel = 0.45f;
         s.c.releaseLimit = s.firstNow + s.count / 2;
       },
       false},
      {"forced_release_from_sustain",
       [](OscgRunStart& s, Plugin&) {
         s.op.envStage = 4.0;
         s.op.envLevel = 0.6f;
         s.c.voice->forcedRelease = 0.002f;
       },
       false},
      // The retrigger modes of "F" under a pedal holding the voice, released
      // inside the stretch, and in the sustain after the release.
      {"pedal_mode_0_release_inside",
       [](OscgRunStart& s, Plugin& p) {
         oscgRunSetEnvelopeArgument(s, 0, 0.0f);
         s.c.releaseLimit = s.firstNow + s.count / 2;
         p.render.voiceHeld = 1;
       },
       false},
      {"pedal_mode_2_release_inside",
       [](OscgRunStart& s, Plugin& p) {
         if (oscgRunFullEnvelope(s)) oscgRunSetEnvelopeArgument(s, 0, 2.0f);
         s.c.releaseLimit = s.firstNow + s.count / 2;
         p.render.voiceHeld = 1;
       },
       false},
      {"pedal_mode_3_release_inside",
       [](OscgRunStart& s, Plugin& p) {
         if (oscgRunFullEnvelope(s)) oscgRunSetEnvelopeArgument(s, 0, 3.0f);
         s.c.releaseLimit = s.firstNow + s.count / 2;
         p.render.voiceHeld = 1;
       },
       false},
      {"pedal_mode_3_sustain_after_release",
       [](OscgRunStart& s, Plugin& p) {
         if (oscgRunFullEnvelope(s)) oscgRunSetEnvelopeArgument(s, 0, 3.0f);
         s.op.envStage = 4.0;
         s.op.envLevel = 0.7f;
         s.c.releaseLimit = s.firstNow - 100;
         p.render.voiceHeld = 1;
       },
       false},
      {"pedal_mode_3_pedal_up_inside_decay",
       [](OscgRunStart& s, Plugin&) {
         if (oscgRunFullEnvelope(s)) oscgRunSetEnvelopeArgument(s, 0, 3.0f);
         s.op.envStage = 3.5;
         s.c.releaseLimit = s.firstNow - 100;
       },
       false},
      // Retriggers in time with the tempo: one inside the stretch, one due
      // long ago (caught up a period per sample), one beside the release,
      // and no tempo (no retrigger).
      {"retrigger_inside",
       [](OscgRunStart& s, Plugin&) {
         if (!oscgRunFullEnvelope(s)) return;
         oscgRunSetEnvelopeArgument(s, 0, 1001.0f);
         s.c.samplesPerBar = kOscgRunSamplesPerBar;
         s.op.envNextRetrigger = s.firstNow + s.count / 2;
       },
       false},
      {"retrigger_aligned_inside",
       [](OscgRunStart& s, Plugin&) {
         if (!oscgRunFullEnvelope(s)) return;
         oscgRunSetEnvelopeArgument(s, 0, 2001.0f);
         s.c.samplesPerBar = kOscgRunSamplesPerBar;
         s.op.envNextRetrigger = s.firstNow + s.count / 3;
       },
       false},
      {"retriggers_overdue",
       [](OscgRunStart& s, Plugin&) {
         if (!oscgRunFullEnvelope(s)) return;
         oscgRunSetEnvelopeArgument(s, 0, 1001.0f);
         s.c.samplesPerBar = kOscgRunSamplesPerBar;
         s.op.envNextRetrigger = s.firstNow - 5000;
       },
       false},
      {"retrigger_then_release_inside",
       [](OscgRunStart& s, Plugin&) {
         if (!oscgRunFullEnvelope(s)) return;
         oscgRunSetEnvelopeArgument(s, 0, 1001.0f);
         s.c.samplesPerBar = kOscgRunSamplesPerBar;
         s.op.envNextRetrigger = s.firstNow + s.count / 3;
         s.c.releaseLimit = s.firstNow + s.count / 2;
       },
       false},
      {"retrigger_at_release",
       [](OscgRunStart& s, Plugin&) {
         if (!oscgRunFullEnvelope(s)) return;
         oscgRunSetEnvelopeArgument(s, 0, 1001.0f);
         s.c.samplesPerBar = kOscgRunSamplesPerBar;
         s.op.envNextRetrigger = s.c.releaseLimit = s.firstNow + s.count / 2;
       },
       false},
      {"retrigger_without_tempo",
       [](OscgRunStart& s, Plugin&) {
         if (!oscgRunFullEnvelope(s)) return;
         oscgRunSetEnvelopeArgument(s, 0, 1001.0f);
         s.c.samplesPerBar = 0.0f;
         s.op.envNextRetrigger = s.firstNow;
       },
       false},
      {"filter_memory_nan",
       [](OscgRunStart& s, Plugin&) {
         for (int i = 64; i < 96; ++i) s.op.scratch[i] = std::numeric_limits<float>::quiet_NaN();
       },
       false},
  };
  // Hostile envelope times and levels, the note released half-way.
  const std::pair<const char*, float> hostileTimes[] = {
      {"zero", 0.0f},
      {"negative_zero", -0.0f},
      {"negative", -1.0f},
      {"nan", std::numeric_limits<float>::quiet_NaN()},
      {"1e30", 1e30f},
      {"plus_inf", std::numeric_limits<float>::infinity()},
      {"minus_inf", -std::numeric_limits<float>::infinity()}};
  for (const auto& [name, value] : hostileTimes)
    table.push_back({std::string("envelope_times_") + name,
                     [value](OscgRunStart& s, Plugin&) {
                       oscgRunSetEnvelopeTimes(s, value);
                       s.c.releaseLimit = s.firstNow + s.count / 2;
                     },
                     false});
  return table;
}

bool oscgRunSameFloats(const float* a, const float* b, int n) {
  return std::memcmp(a, b, sizeof(float) * n) == 0;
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
