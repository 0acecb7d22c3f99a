#include "engine/oscg_run_mutations.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/mcc_space.h"
#include "core/plugin.h"
#include "engine/ops_sample_osc.h"
#include "engine/ops_sample_shared.h"
#include "midi/voice.h"
#include "samples/sample_slot.h"

namespace velostrin::test {
namespace {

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

// Slot readers placed short of their loop or release point, and a shaped
// wave's parameter at the edges of its branches.
void addOscgRunApproachAndShapeMutations(std::vector<OscgRunMutation>& table) {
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
  // A shaped wave's parameter (both channels), which decides its shape's
  // branch and power.
  auto shapeParameter = [](float value) {
    return [value](OscgRunStart& s, Plugin&) {
      const int source = s.op.oscMode[sample_osc::kModeSource];
      if (source == sample_osc::kSourceShape || source == sample_osc::kSourceMonoShape)
        s.left[1] = s.right[1] = value;
    };
  };
  const float nanF = std::numeric_limits<float>::quiet_NaN();
  const float infF = std::numeric_limits<float>::infinity();
  const std::vector<OscgRunMutation> group = {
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
  };
  table.insert(table.end(), group.begin(), group.end());
}

// Reading positions, loop counters and steps: hostile, apart between the
// channels, inside an entered loop.
void addOscgRunPositionMutations(std::vector<OscgRunMutation>& table) {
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
  const std::vector<OscgRunMutation> group = {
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
  };
  table.insert(table.end(), group.begin(), group.end());
}

// Releases and restarts against the stretch, envelope states, layouts,
// silence thresholds and the gain argument.
void addOscgRunReleaseAndGainMutations(std::vector<OscgRunMutation>& table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<OscgRunMutation> group = {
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
  };
  table.insert(table.end(), group.begin(), group.end());
}

// Partial and start phases, restarts at the stretch's edges, built-in
// values, forced releases and the sustain pedal.
void addOscgRunPhaseAndRestartMutations(std::vector<OscgRunMutation>& table) {
  const std::vector<OscgRunMutation> group = {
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
  };
  table.insert(table.end(), group.begin(), group.end());
}

// The envelope near its stage boundaries and the retrigger modes of "F"
// under the pedal.
void addOscgRunEnvelopeStageMutations(std::vector<OscgRunMutation>& table) {
  const std::vector<OscgRunMutation> group = {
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
  };
  table.insert(table.end(), group.begin(), group.end());
}

// Retriggers in time with the tempo, and a filter memory of NaN.
void addOscgRunRetriggerMutations(std::vector<OscgRunMutation>& table) {
  const std::vector<OscgRunMutation> group = {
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
  table.insert(table.end(), group.begin(), group.end());
}

// Hostile envelope times and levels, the note released half-way.
void addOscgRunHostileEnvelopeTimes(std::vector<OscgRunMutation>& table) {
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
}

}  // namespace

std::vector<OscgRunMutation> oscgRunMutations() {
  std::vector<OscgRunMutation> table;
  addOscgRunApproachAndShapeMutations(table);
  addOscgRunPositionMutations(table);
  addOscgRunReleaseAndGainMutations(table);
  addOscgRunPhaseAndRestartMutations(table);
  addOscgRunEnvelopeStageMutations(table);
  addOscgRunRetriggerMutations(table);
  addOscgRunHostileEnvelopeTimes(table);
  return table;
}

}  // namespace velostrin::test
