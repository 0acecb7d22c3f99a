// The cases of the stretch-path comparison: statements, operand forms,
// controller reads, the sample player, envelopes, modulators, many voices,
// events at the edges of blocks and lists around the longest a stretch runs.
#include "engine/voice_stretch_path_cases.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace velostrin::test {
namespace {

// A layer of `entries` operations that stay on the voice's list (a chain of
// products on a growing phase), around the longest list a stretch runs.
std::string vsPathChain(int entries) {
  std::string text = "HOLD a = 0\r\na = a + 0.001\r\n";
  std::string last = "a";
  for (int k = 0; k < entries - 2; ++k) {
    const std::string name = "c" + std::to_string(k);
    text += name + " = " + last + " * 1.0001\r\n";
    last = name;
  }
  return text + "OUT = " + last + "\r\n";
}

// A layer of `count` envelopes of eleven arguments multiplied into a growing
// phase (or, `nested`, each the last argument of the next one): its
// records' fields planning reads take more room than a kept plan holds from
// about 53 of them on.
std::string vsPathEnvelopeChain(int count, bool nested = false) {
  std::string text = "HOLD a = 0\r\na = a + 0.001\r\n";
  std::string last = "a";
  for (int k = 0; k < count; ++k) {
    const std::string name = "e" + std::to_string(k);
    if (nested)
      text += name + " = ENV(0, 0, 1, 0.5, 0, 0, 0, 0, 0.01, 0.2, " + last + ")\r\n";
    else
      text += name + " = " + last + " * ENV(0, 0, 1, 0.5, 0, 0, 0, 0, 0.01, 0.2, 0.3)\r\n";
    last = name;
  }
  return text + "OUT = " + last + "\r\n";
}

// Statements, operand forms, hostile values and controller reads.
void addVsPathOperandAndReadCases(std::vector<VsPathCase>& cases, const std::vector<VsPathNote>& notes) {
  cases.push_back({"statement_voice",
                   "",
                   {"HOLD phase = 0\r\nHOLD envelope = 1\r\nphase = phase + FREQ * 0.00013089969\r\n"
                    "x = SIN(phase)\r\nenvelope = envelope * 0.99999\r\nOUT = x * envelope * 0.1\r\n"},
                   notes});
  // Every operator with slots, constants, the controller and own previous
  // results on either side, and four output pairs (one never written).
  cases.push_back({"operand_forms_and_pairs",
                   "",
                   {"HOLD a = 0\r\nHOLD b = 1\r\nHOLD c = 0.5\r\na = a + 0.003\r\nb = 0.9999 * b\r\n"
                    "d = BPM - a\r\nc = c * c\r\ne = c / b\r\nOUT = SIN(a) * b * 0.2\r\nOUT1 = e * d\r\n",
                    "HOLD p = 0\r\np = p + 0.011\r\nf = 2 - BPM\r\ng = BPM * BPM\r\nh = SIN(BPM)\r\n"
                    "j = 0.5 + 0.25\r\nk = SIN(0.3)\r\nOUT = SIN(p) * 0.1\r\nq = p / BPM\r\n"
                    "OUT3 = h * g + j * k\r\nOUT1 = q * f\r\n"},
                   {{45, 1, 0, 1.0f}, {62, 2, 40, -0.75f}, {50, 1, 511, 0.5f}, {57, 2, 0, 1.0f}}});
  // Values that grow to infinity and NaN, with the watchdog off.
  cases.push_back({"hostile_values",
                   "OVNAN 0\r\n",
                   {"HOLD a = 1e30\r\nHOLD b = -2147483647\r\nHOLD z = 0\r\na = a * 1e3\r\n"
                    "b = b - 2147483647\r\nn = z / z\r\ni = a - a\r\nq = b / z\r\n"
                    "OUT = q * 0.000001 + n * BPM\r\nOUT1 = i + b * 0.0000001\r\n"},
                   notes});
  // Operators and SIN whose operands all keep their bits over the stretch
  // (a settled read, the tempo, a stereo function of them, a slot), on
  // sides that differ, beside the same operators on a moving phase.
  cases.push_back({"steady_operands",
                   "",
                   {"HOLD w = 0\r\nHOLD u = 0.7\r\nw = w + 0.002\r\nv = JOIN(0.3, -0.2) + MCC2(1)\r\n"
                    "a = SIN(v)\r\nb = v / BPM\r\nc = BPM - v\r\nd = v * u\r\ne = SIN(u)\r\n"
                    "f = v + BPM\r\ng = w * v\r\nOUT = SIN(w) * (a + b + c + d + e + f) * 0.1\r\n"
                    "OUT1 = g * a\r\nOUT2 = v\r\n"},
                   notes,
                   false,
                   true});
  // Smoothed controller reads of constant numbers (a controller, the
  // velocity, FREQ, the changing channel-0 value, a VAR, a huge number), with
  // the smoothing state of one starting as NaN; then numbers that keep the
  // voice sample by sample (negative, past the built-ins, computed).
  const std::string reads =
      "x = MCC2(7) + MCC2(1) * 2 + MCC2(130)\r\ny = MCC2(141) * 0.001 + MCC2(136) - MCC2(600)\r\n"
      "z = MCC2(1e30)\r\nHOLD w = 0\r\nw = w + 0.002\r\nOUT = SIN(w) * (x + y + z) * 0.1\r\n";
  cases.push_back({"controller_reads", "VSTVARS 1\r\n", {reads}, notes, false, true});
  cases.push_back({"controller_reads_nan_smoothing", "VSTVARS 1\r\n", {reads}, notes, true, true});
  cases.push_back({"other_controller_numbers",
                   "",
                   {"HOLD w = 0\r\nw = w + 0.002\r\nn = 6 + w\r\nz = MCC2(-3) + MCC2(1500) + MCC2(7)\r\n"
                    "OUT = SIN(w) * MCC2(n) * z\r\n"},
                   notes,
                   true});
  // Functions of the general path reading the changing controller itself as
  // an argument (its previous value before the change inside the block).
  cases.push_back({"general_functions_of_the_controller",
                   "",
                   {"HOLD w = 0\r\nw = w + 0.002\r\nx = SIN(w) * 0.2\r\ny = CENTS(x, MCC(136) * 1)\r\n"
                    "z = 2 ^ MCC(136)\r\nv = CENTS(x, MCC(136))\r\nOUT = PAN(y * z + v, MCC(136))\r\n"},
                   notes,
                   false,
                   true});
}

// CENTS of moving rows and of the changing controller, and smoothed reads
// of controllers that move inside blocks or turn hostile.
void addVsPathCentsAndMovingReadCases(std::vector<VsPathCase>& cases, const std::vector<VsPathNote>& notes) {
  // CENTS over moving rows that hold hostile values next to ordinary ones,
  // within the same four samples, each CENTS on an output side of its own
  // (so that no infinity or NaN hides another's bits): exponents that
  // overflow and underflow the power, far beyond it, at its edges and
  // infinite; NaN at half the samples; denormal operands; zeros of both
  // signs; a moving base; sides that differ (the right computed apart).
  const std::string centsRows =
      "HOLD w = 0\r\nw = w + 0.002\r\nr = SIN(w * 1000)\r\nn = LOG(r) * 0\r\nm = -1 * 0\r\n"
      "a = CENTS(440, r * 400000)\r\nb = CENTS(r, r * 400000 + n)\r\n"
      "c = CENTS(r * 1e-39, r * 1e-38)\r\nd = CENTS(m, r * m)\r\n"
      "e = CENTS(r + 2, r * 1e38 * 10)\r\nk = CENTS(1, r * 1e30)\r\n"
      "g = CENTS(JOIN(0.25, r), JOIN(r * 183600, r * -181200))\r\n"
      "OUT = JOIN(a * 1e-3, b)\r\nOUT1 = JOIN(c * 1e38, d)\r\nOUT2 = JOIN(e, k)\r\nOUT3 = g\r\n";
  cases.push_back({"cents_of_moving_rows", "OVNAN 0\r\n", {centsRows}, notes, false, true});
  // CENTS of the changing controller's row, whose first samples differ from
  // the rest (one side only, and both); then the controller goes hostile
  // and stays.
  const std::string centsOfController =
      "HOLD w = 0\r\nw = w + 0.002\r\nr = SIN(w * 1000)\r\n"
      "f = CENTS(JOIN(r, 0.5), JOIN(r * 3000, MCC(136) * 1e6))\r\nh = CENTS(r, MCC(136) * 2000 - 1000)\r\n"
      "OUT = f\r\nOUT1 = h\r\n";
  cases.push_back({"cents_of_the_controller_row", "OVNAN 0\r\n", {centsOfController}, notes, false, true});
  const std::pair<const char*, float> hostileCents[] = {
      {"cents_of_the_controller_row_to_nan", std::numeric_limits<float>::quiet_NaN()},
      {"cents_of_the_controller_row_to_infinity", std::numeric_limits<float>::infinity()},
      {"cents_of_the_controller_row_to_negative_infinity", -std::numeric_limits<float>::infinity()},
      {"cents_of_the_controller_row_to_denormal", std::numeric_limits<float>::denorm_min()},
      {"cents_of_the_controller_row_to_1e30", 1e30f}};
  for (const auto& [name, value] : hostileCents)
    cases.push_back({name, "OVNAN 0\r\n", {centsOfController}, notes, false, true, {}, true, value});
  // Smoothed controller reads whose controllers move inside blocks: the
  // smoothing takes many stretches to settle (10 Hz), or settles within a
  // stretch after each change (3 kHz); a controller that stays (CC 1);
  // controllers that move to NaN or to infinities and stay there.
  const std::string movingReads =
      "HOLD w = 0\r\nw = w + 0.002\r\ng = CURVE(-3, MCC2(7)) * CURVE(-3, MCC2(11))\r\n"
      "x = MCC2(7) * 2 + MCC2(135) * 0.01 + MCC2(1)\r\nc = CENTS(1, MCC2(135) * 0.5)\r\n"
      "OUT = SIN(w * c) * (x + g) * 0.1\r\n";
  const std::vector<int> moving = {7, 135, 11};
  cases.push_back({"moving_controller_reads", "", {movingReads}, notes, false, true, moving});
  cases.push_back(
      {"settling_controller_reads", "SMOOTH 3000\r\n", {movingReads}, notes, false, true, moving});
  cases.push_back({"settling_volume_read",
                   "SMOOTH 3000\r\n",
                   {"HOLD w = 0\r\nw = w + 0.002\r\nOUT = SIN(w) * CURVE(-3, MCC2(7))\r\n"},
                   notes,
                   false,
                   true,
                   {7}});
  // Smoothed reads that settle (at the first sample of later stretches
  // already) and functions of them straight to output pairs, several voices
  // stepping the same smoothing states: the rows the mix reads.
  cases.push_back({"settled_reads_to_outputs",
                   "SMOOTH 3000\r\n",
                   {"HOLD w = 0\r\nw = w + 0.002\r\nOUT = SIN(w) * 0.1\r\nOUT1 = MCC2(7)\r\n"
                    "OUT2 = TANH(MCC2(11))\r\nOUT3 = MCC2(7) * 0.5\r\n"},
                   notes,
                   false,
                   true,
                   {7, 11}});
  // A steady function of a settled read whose slot a later entry writes
  // again: the slot does not hold its result of the sample before.
  cases.push_back({"steady_function_slot_written_again",
                   "SMOOTH 3000\r\n",
                   {"HOLD w = 0\r\nw = w + 0.002\r\nx = MCC2(7)\r\ny = TANH(x)\r\nz = y * 2\r\n"
                    "y = 0.5\r\nOUT = SIN(w) * z * 0.1 + y * 0.01\r\n"},
                   notes,
                   false,
                   true,
                   {7}});
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<const char*, float> hostile[] = {
      {"controllers_to_nan", std::numeric_limits<float>::quiet_NaN()},
      {"controllers_to_infinity", inf},
      {"controllers_to_negative_infinity", -inf},
      {"controllers_to_1e30", 1e30f}};
  // The same controllers read as operands (the channel's other smoothing
  // table) by every voice, beside the scaled reads.
  const std::string movingOperandReads =
      "HOLD w = 0\r\nw = w + 0.002\r\nx = MCC(7) * 0.02 + MCC(135) * 0.0001 + MCC2(11)\r\n"
      "OUT = SIN(w) * x * 0.1\r\n";
  for (const auto& [name, value] : hostile) {
    cases.push_back(
        {name, "OVNAN 0\r\nSMOOTH 3000\r\n", {movingReads}, notes, false, true, moving, true, value});
    cases.push_back({std::string(name) + "_as_operands",
                     "OVNAN 0\r\nSMOOTH 3000\r\n",
                     {movingOperandReads},
                     notes,
                     false,
                     false,
                     moving,
                     true,
                     value});
  }
}

// `text` with its first `from` replaced by `to`.
std::string replacedOnce(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// The imported sample player with a vibrato some octaves deep; then its
// controllers NaN (`nan`) or huge (`huge`).
void addVsPathDeepVibratoCases(std::vector<VsPathCase>& cases, const std::string& sampled,
                               const std::string& imported, const std::vector<VsPathNote>& played,
                               const std::pair<const char*, float>& nan,
                               const std::pair<const char*, float>& huge) {
  // A vibrato some octaves deep, its depth following the changing
  // controller through 0: steps from about 2^-20 to 2^20 of the recording's
  // rate, so that the approach to the loop is walked with steps near 0,
  // with steps that leave the recording within a sample, and with every
  // step between; then the depth NaN or huge.
  const std::string deepVibrato =
      replacedOnce(imported, "-15 + depth * lfo", "-15 + (MCC(136) - 0.5) * 100000 * lfo");
  cases.push_back({"imported_sample_player_deep_vibrato", sampled, {deepVibrato}, played, false, true});
  for (const auto& [name, value] : {nan, huge})
    cases.push_back({std::string(name) + "_deep_vibrato",
                     "OVNAN 0\r\n" + sampled,
                     {deepVibrato},
                     played,
                     false,
                     false,
                     {},
                     true,
                     value});
}

// The imported sample player, stereo and mono zone pairs, silent sides.
void addVsPathSamplePlayerCases(std::vector<VsPathCase>& cases, const std::string& sampled,
                                const std::string& imported, const std::vector<VsPathNote>& played) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<const char*, float> hostileImported[] = {
      {"imported_sample_player_controllers_to_nan", std::numeric_limits<float>::quiet_NaN()},
      {"imported_sample_player_controllers_to_infinity", inf},
      {"imported_sample_player_controllers_to_negative_infinity", -inf},
      {"imported_sample_player_controllers_to_1e30", 1e30f}};
  // The sample player as the SoundFont importer writes it: a vibrato wave
  // through the full envelope scaled by the modulation wheel, a stereo gain
  // argument (the zone's pan), a pitch offset in cents and a filter whose
  // cutoff follows an envelope; the stereo recording loops from frame 1000
  // to 3000, so that loop ends, releases and restarts fall inside stretches.
  // Then zones panned hard to one side by the changing controller (a parked
  // channel, and channels that restart apart), and hostile controllers
  // reaching the gains, the pitch and the cutoff.
  const std::string panned =
      "menv = ENV1(-0.0009766, -0.05, 0, -0.05, 0.0009766, 0.063)\r\n"
      "x = OSCG(\"Skc000FF\", 0, 0.3 * JOIN(1, MCC(136) - 0.5), 20, 0, 0.001, -0.001, 0.05, 0.5, 0, 0.3, 0, "
      "CENTS(900, 1000 * menv), 0.29, 1)\r\n"
      "y = OSCG(\"Skc000FD\", 0, 0.3 * JOIN(0.75 - MCC(136), 0), -700, 0, 0.001, -0.001, 0.01, 0.2, 0, 0.05, "
      "0, 2000, 0.4, 1)\r\nOUT = x + y\r\n";
  cases.push_back({"imported_sample_player", sampled, {imported}, played, false, true, {1, 7, 130}});
  cases.push_back({"hard_panned_sample_players", sampled, {panned}, played, false, true});
  // A stereo zone pair as the importer writes it: two recordings (one
  // looping without end, one with a counted loop and a release section),
  // each zone panned to its side through COS and SIN of an angle that
  // misses the side by a rounding (a gain below the silence threshold but
  // not 0) and, short of the side, one whose gain rises through the
  // threshold later than the other's (channels that read apart); or, where
  // the pan controller moves, hits the side (a gain of 0) and leaves it
  // again; the cutoff follows an envelope.
  const std::string zoneSamples = "SILTH 0.0000317\r\nMIDICC 7, 100\r\nMIDICC 10, 64\r\nMIDICC 11, 127\r\n" +
                                  sampled +
                                  "SAMPLE 1, \"vs_stereo.wav\", 0, 60, 2, 0, 0, 0, 3500, 1000, 3000\r\n";
  auto zonePair = [](int leftSlot, int rightSlot, const std::string& pan,
                     const std::string& decay = "1.6738140", const std::string& pitch = "0") {
    auto zone = [&pan, &decay, &pitch](int slot, const std::string& side, const char* direction) {
      return "a" + side + " = SAT((" + direction + "500 + " + pan + " + 500) * 0.001) * " + "1.5707963\r\nz" +
             side + " = OSCG(\"Skc000DF\", " + std::to_string(slot) + ", g * JOIN(COS(a" + side + "), SIN(a" +
             side + ")), " + pitch + ", -0.0079997, " + decay +
             ", 0, 0.001, 0, 0.5429806, 0, CENTS(fc, -1000 * menv), 0.292893, "
             "1)\r\n";
    };
    return "menv = ENV0(-0.0009766, -0.0000000, 1.0000000, -100.0215229, 3)\r\n"
           "fc = 11998.46196 * 2 ^ (CURVE(-6, MCC2(130)) * -2)\r\n"
           "g = 0.199526 * CURVE(-3, MCC2(7)) * CURVE(-3, MCC2(11))\r\n" +
           zone(leftSlot, "l", "-") + zone(rightSlot, "r", "") + "OUT = zl + zr\r\n";
  };
  std::vector<VsPathNote> zoneNotes = played;
  for (size_t i = 0; i < zoneNotes.size(); ++i) zoneNotes[i].layer = 1 + static_cast<int>(i % 2);
  const std::string panCentred = "6.2255";
  const std::string panMoving = "CURVE(-10, MCC2(10)) * 500";
  const std::vector<std::string> zoneLayers = {zonePair(0, 1, panCentred), zonePair(1, 0, panCentred)};
  cases.push_back({"imported_stereo_zone_pair", zoneSamples, zoneLayers, zoneNotes, false, true});
  // Zones panned to their sides (one gain 0, the other's a rounding off 0)
  // with the modulation wheel's vibrato: a pitch that moves at every sample
  // beside a parked channel.
  const std::string vibrato = "lfo = OSCG(\"y1v\", 4, 1, 8.176)\r\n";
  cases.push_back({"imported_stereo_zone_pair_vibrato",
                   zoneSamples,
                   {vibrato + zonePair(0, 1, "0", "1.6738140", "-15 + 40 * lfo"),
                    vibrato + zonePair(1, 0, "0", "1.6738140", "40 * lfo")},
                   zoneNotes,
                   false,
                   true});
  // The same zones with a cutoff that the changing controller and the
  // envelope move across the point where the cutoff's part of the damping
  // falls below the resonance's (about 0.37 of the rate, up to the 0.45 the
  // filter holds); then the controllers hostile.
  auto highCutoff = [](const std::string& layer) {
    return replacedOnce(layer, "fc = 11998.46196 * 2 ^ (CURVE(-6, MCC2(130)) * -2)",
                        "fc = 30000 * 2 ^ ((MCC(136) - 0.5) * 2)");
  };
  const std::vector<std::string> highCutoffLayers = {
      highCutoff(vibrato + zonePair(0, 1, panCentred, "1.6738140", "-15 + 40 * lfo")),
      highCutoff(vibrato + zonePair(1, 0, panCentred, "1.6738140", "40 * lfo"))};
  cases.push_back(
      {"imported_stereo_zone_pair_high_cutoff", zoneSamples, highCutoffLayers, zoneNotes, false, true});
  for (const auto& [name, value] : hostileImported)
    cases.push_back({std::string(name) + "_zone_pair_high_cutoff",
                     "OVNAN 0\r\n" + zoneSamples,
                     highCutoffLayers,
                     zoneNotes,
                     false,
                     false,
                     {130},
                     true,
                     value});
  cases.push_back({"imported_stereo_zone_pair_pan_moving",
                   zoneSamples,
                   {zonePair(0, 1, panMoving), zonePair(1, 0, panMoving)},
                   zoneNotes,
                   false,
                   true,
                   {10}});
  // The same zones reading mono recordings (both channels read one
  // channel's data), and zones whose envelope decays fast enough that the
  // quiet side falls below the silence threshold for good after both
  // channels have entered the loop (a channel parked inside the loop).
  const std::string monoSamples =
      "SILTH 0.0000317\r\nMIDICC 7, 100\r\nMIDICC 10, 64\r\nMIDICC 11, 127\r\n"
      "SAMPLE 0, \"vs_mono.wav\", 0, 60, 0, 0, 0, 0, 10000000000, 1000, 3000\r\n"
      "SAMPLE 1, \"vs_mono.wav\", 0, 60, 2, 0, 0, 0, 3500, 1000, 3000\r\n";
  cases.push_back({"imported_mono_zone_pair", monoSamples, zoneLayers, zoneNotes, false, true});
  const std::vector<std::string> decayingLayers = {zonePair(0, 1, panCentred, "0.06"),
                                                   zonePair(1, 0, panCentred, "0.06")};
  cases.push_back(
      {"imported_zone_pair_quiet_side_fading", zoneSamples, decayingLayers, zoneNotes, false, true});
  cases.push_back(
      {"imported_mono_zone_pair_quiet_side_fading", monoSamples, decayingLayers, zoneNotes, false, true});
  // Gains on one side that stay below the silence threshold, reach 0 or -0
  // at a controller change inside a stretch and leave it again.
  const std::string silentSides =
      "a = OSCG(\"Skc000FF\", 0, JOIN(0.4, (MCC(136) - 0.5) * -1e-7), 20, 0, 0.001, -0.001, 0.05, 0.5, 0, "
      "0.3, 0, 900, 0.29, 1)\r\n"
      "b = OSCG(\"Skc000FD\", 1, JOIN((0.75 - MCC(136)) * 1e-6, 0.5), -700, 0, 0.001, -0.001, 0.01, 0.2, "
      "0, 0.05, 0, 2000, 0.4, 1)\r\nOUT = a + b\r\n";
  cases.push_back({"silent_sides_reaching_zero", zoneSamples, {silentSides}, played, false, true});
  // The silent side's recording starts with NaN (right) or infinities
  // (left): the reading times a silent gain is NaN.
  const std::string hostileSamples =
      "SAMPLE 0, \"vs_nan_right.wav\", 0, 60, 0, 0, 0, 0, 10000000000, 1000, 3000\r\n"
      "SAMPLE 1, \"vs_inf_left.wav\", 0, 60, 2, 0, 0, 0, 3500, 1000, 3000\r\n";
  cases.push_back({"silent_sides_hostile_data",
                   "OVNAN 0\r\nSILTH 0.0000317\r\nMIDICC 11, 127\r\n" + hostileSamples, zoneLayers, zoneNotes,
                   false, true});
  for (const auto& [name, value] : hostileImported)
    cases.push_back(
        {name, "OVNAN 0\r\n" + sampled, {imported}, played, false, false, {1, 7, 130, 10}, true, value});
  addVsPathDeepVibratoCases(cases, sampled, imported, played, hostileImported[0], hostileImported[3]);
}

// Fixed-level and free-level envelopes, their arguments moving or hostile.
void addVsPathEnvelopeCases(std::vector<VsPathCase>& cases, const std::vector<VsPathNote>& played) {
  // The fixed-level envelopes with stages a few stretches long, so that
  // their stage boundaries and the notes' releases fall inside stretches:
  // straight, curved and convex (attack shape 1) segments, with and without
  // the pedal mode (3), the sustain pedal down over some releases and
  // lifted, and forced releases (from the attack on, and in the sustain).
  const std::string envelopes =
      "HOLD w = 0\r\nw = w + 0.002\r\n"
      "e1 = ENV1(-0.003, 0.01, 0.4, -0.02, 0.0013, 0.0021, 3)\r\n"
      "f1 = ENV1(0.0031, -0.006, 0.3, 0.011, 0.0007, 0.0013)\r\n"
      "e0 = ENV0(0.0025, -0.007, 0.6, 0.015, 3)\r\nf0 = ENV0(-0.0017, 0.009, 0.2, -0.013)\r\n"
      "e2 = ENV2(-0.002, 0.004, 0.7, -0.003, 0.2, 0.01)\r\n"
      "c1 = ENV1(-0.0042, -0.008, 0.5, -0.012, 0.0011, 0.0017, 3, 1)\r\n"
      "c0 = ENV0(0.0036, 0.005, 0.3, -0.009, 0, 1)\r\n"
      "OUT = SIN(w) * (e1 + f1 + e0 * 0.5 + f0 * 0.5 + e2 * 0.25 + c1 * 0.5 + c0 * 0.25)\r\n"
      "OUT1 = JOIN(e1, f1)\r\nOUT2 = JOIN(e0, f0)\r\nOUT3 = JOIN(e2, c1 - c0)\r\n";
  // A voice silent through a long delay: the envelope keeps it alive.
  const std::string delayed =
      "HOLD w = 0\r\nw = w + 0.002\r\nOUT = SIN(w) * ENV1(-0.003, 0.01, 0.4, -0.02, "
      "0.03, 0.0021) + ENV0(0.004, -0.002, 0, -0.001) * 0.0001\r\n";
  std::vector<VsPathNote> enveloped = played;
  enveloped.push_back({64, 1, 900, 0.5f, -1, 3, 0.004f});
  enveloped.push_back({71, 1, 1700, 1.0f, -1, 22, 0.02f});
  const std::vector<VsPathNote> envelopedOne = enveloped;
  enveloped.push_back({48, 2, 100, 1.0f, 1500});
  enveloped.push_back({52, 2, 2500, 1.0f, 600});
  cases.push_back({"envelope_stages", "", {envelopes, delayed}, enveloped, false, true});
  VsPathCase pedalled{"envelope_stages_pedal", "", {envelopes, delayed}, enveloped, false, true};
  pedalled.pedalDown = 1;
  pedalled.pedalUp = 25;
  cases.push_back(pedalled);
  pedalled.name = "envelope_stages_pedal_lifted_early";
  pedalled.pedalDown = 4;
  pedalled.pedalUp = 9;
  cases.push_back(pedalled);
  // The free-level envelopes: plain, looping, one-shot, and taking their
  // levels from a curve.
  cases.push_back({"free_envelopes",
                   "CURVE 3, 0, 0, 1, 1, 2, 0.5, 3, 0\r\n",
                   {"HOLD w = 0\r\nw = w + 0.002\r\n"
                    "a = ENV(0, 0.1, 1, 0.5, 0, 0.001, 0.002, 0.0015, 0.003, -0.004, 0.006)\r\n"
                    "b = ENV(1, 0, 1, 0.5, 0, 0.0005, 0.001, 0, -0.002, 0.003, -0.004)\r\n"
                    "d = ENV(2, 0, 1, 0.5, 0.2, 0.001, 0.001, 0.001, 0.002, 0.002, 0.002)\r\n"
                    "e = ENVCURVE(0, 3, 0.001, 0.002, 0.001, 0.003, 0.001, 0.004)\r\n"
                    "f = ENVCURVE(1, 3, 0.0007, 0.003, 0, 0.002, 0.002, 0.001)\r\n"
                    "OUT = SIN(w) * (a + b + d + e + f)\r\nOUT1 = JOIN(a, b)\r\nOUT2 = JOIN(d, e)\r\n"
                    "OUT3 = f\r\n"},
                   envelopedOne,
                   false,
                   true});
  // Envelope arguments that a controller moves inside stretches: read
  // sample-accurately (the changing channel-0 value), through a smoothing
  // read, and computed from them; under the pedal (mode 3 and without).
  VsPathCase moved{"envelope_moving_arguments",
                   "",
                   {"HOLD w = 0\r\nw = w + 0.002\r\n"
                    "e1 = ENV1(-0.003, 0.01, MCC(136), -0.02, 0.0013, 0.0021, 3)\r\n"
                    "e0 = ENV0(MCC2(7) * 0.0001, -0.007, 0.6, MCC(136) * 0.02)\r\n"
                    "e2 = ENV2(-0.002, 0.004, 0.7, -0.003, MCC2(11) * 0.005, 0.01)\r\n"
                    "OUT = SIN(w) * (e1 + e0 + e2)\r\nOUT1 = JOIN(e1, e0)\r\nOUT2 = e2\r\n"},
                   envelopedOne,
                   false,
                   true,
                   {7, 11}};
  moved.pedalDown = 1;
  moved.pedalUp = 25;
  cases.push_back(moved);
  // Hostile envelope arguments, in each argument of the envelopes (the
  // pedal mode's too), computed at run time or constant, under the pedal.
  const std::pair<const char*, const char*> hostileArguments[] = {
      {"envelope_arguments_nan", "hn"},
      {"envelope_arguments_infinity", "hpi"},
      {"envelope_arguments_negative_infinity", "hmi"},
      {"envelope_arguments_zero", "0"},
      {"envelope_arguments_negative", "-1"},
      {"envelope_arguments_1e30", "1e30"},
      {"envelope_arguments_int_max", "2147483647"}};
  // Each @ stands for the hostile value.
  const std::string hostileEnvelopes =
      "HOLD w = 0\r\nw = w + 0.002\r\nz = 0\r\nhn = z / z\r\nhpi = 1 / z\r\nhmi = -1 / z\r\n"
      "o1 = ENV1(@, 0.01, 0.4, -0.02, 0.0013, 0.0021)\r\n"
      "o2 = ENV1(-0.003, @, 0.4, -0.02, 0.0013, 0.0021, 3)\r\n"
      "o3 = ENV1(-0.003, 0.01, @, @, 0.0013, 0.0021, @)\r\no4 = ENV1(-0.003, 0.01, 0.4, -0.02, @, @)\r\n"
      "o5 = ENV0(@, @, 0.6, 0.015, 3, 1)\r\no6 = ENV0(0.0025, -0.007, @, @, @, @)\r\n"
      "o7 = ENV2(@, 0.004, @, -0.003, 0.2, 0.01)\r\no8 = ENV2(-0.002, @, 0.7, @, @, @)\r\n"
      "OUT = JOIN(o1, o2) * SIN(w)\r\nOUT1 = JOIN(o3, o4)\r\nOUT2 = JOIN(o5, o6)\r\nOUT3 = JOIN(o7, o8)\r\n";
  for (const auto& [name, value] : hostileArguments) {
    std::string layer = hostileEnvelopes;
    for (size_t at = layer.find('@'); at != std::string::npos; at = layer.find('@', at))
      layer.replace(at, 1, value);
    VsPathCase k{name, "OVNAN 0\r\n", {layer}, envelopedOne, false, true};
    k.pedalDown = 2;
    k.pedalUp = 30;
    cases.push_back(k);
  }
}

// Layer modulators and saw stacks through the filters.
void addVsPathModulatorCases(std::vector<VsPathCase>& cases, const std::vector<VsPathNote>& notes,
                             const std::string& sampled, const std::string& imported,
                             const std::vector<VsPathNote>& played) {
  const float inf = std::numeric_limits<float>::infinity();
  // Running layer modulators over stretches, on voices sharing channel 0
  // (so that they step the same smoothing states): the bend range of the
  // imported presets (pitch bend times a whole-number VAR) and their volume
  // VAR, a smoothed VAR, couples and products of the volume and expression
  // controllers on the three targets. The controllers move inside blocks
  // with the smoothing still converging across stretches (10 Hz), or
  // settling within a stretch after each change (3 kHz), from a NaN
  // smoothing state, or to hostile values. Blocks with an LFO or an
  // envelope, and modulators that read their own cutoff, move at every
  // sample: they never repeat a sample.
  const std::string modulatorVars =
      "VSTVARS 4\r\nVSTVAR 1, 0.5, \"Linear\", \"\", 0, 1, 1\r\n"
      "VSTVAR 2, 2, \"PMSENS\", \"Semi\", 0, 24, 2\r\nVSTVAR 3, -10, \"VOLUME\", \"Db\", -100, 0, 2\r\n";
  const std::string bendAndVolume = modulatorVars + "COMPLEXMOD 0,135,602,100\r\nGAINMOD 603,1\r\n";
  const std::string couples = modulatorVars +
                              "FREQMOD 7, 100, 11, -50\r\nGAINMOD 601, 3, 7, 2\r\nFCMOD 2000, 7, 1200\r\n"
                              "COMPLEXMOD 1, 7, 11, 3\r\nCOMPLEXMOD 2, 11, 601, 0.5\r\n";
  const std::string modulated =
      "HOLD phase = 0\r\nphase = phase + FREQ * 0.00013089969\r\n"
      "OUT = SIN(phase) * GAIN * 0.1 + DEFAULTFC * 0.00001\r\n";
  using Settling = VsPathCase::Settling;
  auto modulatorCase = [&](const char* name, const std::string& head, std::vector<int> movingControllers,
                           Settling settling, bool nanSmoothing = false) {
    VsPathCase k{name, head, {modulated}, notes, nanSmoothing, true, std::move(movingControllers)};
    k.settling = settling;
    return k;
  };
  cases.push_back(modulatorCase("modulators_bend_range", bendAndVolume, {135}, Settling::kAny));
  cases.push_back(modulatorCase("modulators_bend_range_settling", "SMOOTH 3000\r\n" + bendAndVolume, {135},
                                Settling::kSettles));
  cases.push_back(modulatorCase("modulators_volume_and_expression", couples, {7, 11}, Settling::kAny));
  cases.push_back(modulatorCase("modulators_volume_and_expression_settling", "SMOOTH 3000\r\n" + couples,
                                {7, 11}, Settling::kSettles));
  cases.push_back(modulatorCase("modulators_from_a_nan_smoothing_state", "SMOOTH 3000\r\n" + couples, {11},
                                Settling::kSettles, true));
  cases.push_back(modulatorCase("modulators_with_an_lfo", couples + "FREQLFO 0, 1, 5, 20, 0, 0.01, 0.01\r\n",
                                {}, Settling::kNeverSettles));
  cases.push_back(modulatorCase("modulators_with_an_envelope",
                                bendAndVolume + "GAINENV 1, 0, 0.01, 0, 0.3, 0.7, 0.4\r\n", {},
                                Settling::kNeverSettles));
  cases.push_back(modulatorCase("modulators_reading_their_cutoff",
                                "FCMOD 3000\r\nCOMPLEXMOD 2, 151, 7, 0.01\r\n", {}, Settling::kNeverSettles));
  cases.push_back({"imported_sample_player_bend_range",
                   bendAndVolume + sampled,
                   {imported},
                   played,
                   false,
                   true,
                   {1, 7}});
  cases.back().settling = Settling::kSettles;
  // The same with the bend moving inside blocks and settling within a
  // stretch after each change: the modulated values move over the
  // stretch's first samples and repeat from a later one, under the OSCG.
  cases.push_back({"imported_sample_player_bend_range_settling",
                   "SMOOTH 3000\r\n" + bendAndVolume + sampled,
                   {imported},
                   played,
                   false,
                   true,
                   {1, 7, 135}});
  cases.back().settling = Settling::kSettles;
  const std::pair<const char*, float> hostileModulators[] = {
      {"modulators_controllers_to_nan", std::numeric_limits<float>::quiet_NaN()},
      {"modulators_controllers_to_infinity", inf},
      {"modulators_controllers_to_negative_infinity", -inf},
      {"modulators_controllers_to_1e30", 1e30f}};
  for (const auto& [name, value] : hostileModulators) {
    cases.push_back(modulatorCase(name,
                                  "OVNAN 0\r\nSMOOTH 3000\r\n" + couples + "COMPLEXMOD 0,135,602,100\r\n",
                                  {7, 11, 135}, Settling::kSettles));
    cases.back().hostile = true;
    cases.back().hostileValue = value;
  }
  // Saw stacks through the state-variable filters: FILT0 at the cutoff that
  // an envelope and the controllers move, under a vibrato, in every output
  // type and stage count; FILT with a cutoff that the controller moves (past
  // 0.45 x rate, through 0 and below), a resonance that moves on one side
  // and inputs that differ by side; the one-pole and pass-through modes. The
  // same with the filters oversampled (and the saws through the decimation
  // taps), and with the controllers turning hostile.
  const std::string sawHead =
      couples + "FCENV 2400, 0, 0.01, 0, 0.5, 0.3, 0.3\r\nFREQLFO 0, 1, 5, 10, 0, 0, 0\r\n";
  const std::string sawsThroughFilters =
      "x = SUPERSAW0(0.01, 0.5) + SUPERSAW(FREQ * 1.003, 0, 0.01, 0.5, 1, 1) + SUPERSAW1(-0.02, -0.3, 2)\r\n"
      "a = FILT0(3, x, 0.5) + FILT0(5, x, 0.9) + FILT0(10, x, 1)\r\n"
      "b = FILT0(12, x, -0.5) + FILT0(19, x, 0.2) + FILT0(14, x, 0.7)\r\nOUT = (a + b) * 0.05\r\n"
      "g = FILT(7, JOIN(x, x * 0.5), MCC(136) * 40000 - 10000, JOIN(0.5, MCC(136)))\r\n"
      "h = FILT(-1, x, 1000, 0) + FILT(25, x, 1000, 0) + FILT(-2, x, 500, 0)\r\n"
      "OUT1 = g * 0.1 + h * 0.01\r\n";
  cases.push_back({"saws_through_filters", sawHead, {sawsThroughFilters}, notes, false, true, {7, 11}});
  cases.push_back({"saws_through_oversampled_filters",
                   "QUALITY 4096, 7, 0, 1, 1, 10, 2, 1\r\n" + sawHead,
                   {sawsThroughFilters},
                   notes,
                   false,
                   true,
                   {7, 11}});
  for (const auto& [name, value] : hostileModulators) {
    cases.push_back({std::string("saws_through_filters_") + (name + std::strlen("modulators_")),
                     "OVNAN 0\r\n" + sawHead,
                     {sawsThroughFilters},
                     notes,
                     false,
                     true,
                     {7, 11},
                     true,
                     value});
  }
  // Saw stacks whose channels start alike and turn apart with the
  // controller (the right channel copies the left, then runs its own),
  // whose side count and DC switch move (those stacks run sample by sample
  // within the stretch), whose start phase moves; with and without the
  // decimation taps, and with the controllers turning hostile.
  const std::string movingStacks =
      "x = SUPERSAW(JOIN(FREQ, FREQ * 1.01), 4, JOIN(-0.02, 0.01 + 0.02 * MCC(136)), -0.3, -5, 0)\r\n"
      "y = SUPERSAW(FREQ, MCC(136) * 9 - 4, 0.01, 0.5, FLOOR(MCC(136) * 6) - 2, FLOOR(MCC(136) * 2))\r\n"
      "z = SUPERSAW1(JOIN(0.02, 0.02 + 0.01 * FLOOR(MCC(136) * 1.6)), "
      "JOIN(0.4, 0.4 - 0.8 * FLOOR(MCC(136) * 1.6)), 15)\r\n"
      "w = SUPERSAW0(JOIN(0.01, 0.01 * (1 + FLOOR(MCC(136) * 1.6))), -0.5)\r\n"
      "OUT = (x + y + z + w) * 0.02\r\n";
  cases.push_back({"saw_stacks_moving_arguments", sawHead, {movingStacks}, notes, false, true, {7, 11}});
  cases.push_back({"saw_stacks_moving_arguments_oversampled",
                   "QUALITY 4096, 7, 0, 1, 1, 10, 2, 1\r\n" + sawHead,
                   {movingStacks},
                   notes,
                   false,
                   true,
                   {7, 11}});
  cases.push_back({"saw_stacks_moving_arguments_to_nan",
                   "OVNAN 0\r\nQUALITY 4096, 7, 0, 1, 1, 10, 2, 1\r\n" + sawHead,
                   {movingStacks},
                   notes,
                   false,
                   true,
                   {7, 11},
                   true,
                   std::numeric_limits<float>::quiet_NaN()});
  for (size_t i = cases.size() - 9; i < cases.size(); ++i) cases[i].samePosition = true;
}

// More voices than kept plans, many voices on one list, and lists a kept
// plan holds or not.
void addVsPathManyVoiceCases(std::vector<VsPathCase>& cases) {
  // More voices than the render keeps stretch plans for, from two layers
  // whose lists have the same shape but other functions, short notes so that
  // ended voices' indexes and arrays are taken again by the other layer.
  std::vector<VsPathNote> crowd;
  for (int i = 0; i < 48; ++i)
    crowd.push_back({40 + i, 1 + i % 2, (i * 37) % 900, 0.25f + 0.01f * i, 100 + (i % 5) * 150});
  cases.push_back(
      {"more_voices_than_kept_plans",
       "",
       {"HOLD a = 0\r\na = a + 0.003\r\nb = SIN(a)\r\nOUT = b * ENV0(0.001, 0.01, 1, 0.002)\r\n",
        "HOLD a = 0\r\na = a + 0.003\r\nb = TANH(a)\r\nOUT = b * ENV0(0.001, 0.01, 1, 0.002)\r\n"},
       crowd,
       false,
       true});
  // Two layers whose packed lists are the same entry for entry, but whose
  // records plan otherwise (TANH of a controller keeps its result while the
  // controller holds, RND draws noise at every sample): a plan made for one
  // layer's voices is never taken by the other's, whose indexes and arrays
  // they take again.
  cases.push_back(
      {"same_entries_other_records",
       "",
       {"HOLD a = 0\r\na = a + 0.003\r\nb = TANH(MCC136)\r\nOUT = (a + b) * ENV0(0.001, 0.01, 1, 0.002)\r\n",
        "HOLD a = 0\r\na = a + 0.003\r\nb = RND(MCC136)\r\nOUT = (a + b) * ENV0(0.001, 0.01, 1, 0.002)\r\n"},
       crowd,
       false,
       true});
  // Many voices on one list, struck again while others sound (their voices
  // restart on arrays other voices left): they share one plan, made once.
  std::vector<VsPathNote> chord;
  for (int i = 0; i < 64; ++i) chord.push_back({30 + i, 1, (i % 4) * 40, 0.2f, i % 3 == 0 ? 150 + i : -1});
  for (int i = 0; i < 24; ++i) chord.push_back({40 + i, 1, 700 + 60 * i, 0.3f, 500});
  cases.push_back({"many_voices_one_list",
                   "",
                   {"HOLD a = 0\r\na = a + 0.003\r\nb = TANH(a)\r\n"
                    "OUT = PAN(b * ENV0(0.001, 0.01, 1, 0.002), KEY - 64)\r\n"},
                   chord,
                   false,
                   true});
  cases.back().plannedAtMost = 2;
  // Lists whose record fields a kept plan holds, and lists planned at every
  // turn since it does not.
  for (int envelopes : {20, 30, 60})
    cases.push_back({"envelope_chain",
                     "",
                     {vsPathEnvelopeChain(envelopes, envelopes > 46)},
                     {{45, 1, 0, 1.0f}, {62, 1, 70, 0.5f}, {50, 1, 300, 0.75f, 900}},
                     false,
                     true});
}

// Copies of chosen cases with their events at the edges of blocks.
void addVsPathBlockEdgeCases(std::vector<VsPathCase>& cases) {
  // Events at the edges of blocks, where a turn's last stretch ends: the
  // controllers change at the last sample of their blocks (or the first),
  // notes start and are released at the last sample (or the first) of
  // blocks of every length of the table (1 and 2 samples among them), a key
  // struck again at a block's last sample while its note sounds, and notes
  // that start at one block's last sample and end at the next one's.
  using At = VsPathAt;
  const std::vector<VsPathEdgeNote> edgeNotes = {
      {64, 1, 0.75f, 2, At::kLast, 5, At::kLast},  {66, 1, 1.0f, 4, At::kFirst, 9, At::kLast},
      {45, 1, 0.5f, 6, At::kLast, 7, At::kLast},   {67, 1, 0.5f, 1, At::kLast, 12, At::kFirst},
      {71, 1, 1.0f, 10, At::kLast, 15, At::kLast}, {45, 1, 0.25f, 12, At::kLast},
      {76, 1, 0.5f, 13, At::kLast, 14, At::kLast}, {62, 1, 0.5f, 27, At::kLast, 29, At::kLast}};
  std::vector<VsPathCase> edges;
  for (const VsPathCase& k : cases) {
    if (k.name != "imported_sample_player_bend_range" && k.name != "imported_stereo_zone_pair_pan_moving" &&
        k.name != "envelope_moving_arguments" && k.name != "settling_controller_reads" &&
        k.name != "general_functions_of_the_controller" && k.name != "modulators_controllers_to_nan" &&
        k.name != "imported_sample_player_controllers_to_infinity")
      continue;
    for (VsPathAt changeAt : {At::kLast, At::kFirst}) {
      VsPathCase edge = k;
      edge.name += changeAt == At::kLast ? "_at_block_ends" : "_at_block_starts";
      edge.changeAt = changeAt;
      edge.edgeNotes = edgeNotes;
      for (VsPathEdgeNote& e : edge.edgeNotes) e.layer = 1 + e.key % static_cast<int>(k.layers.size());
      edges.push_back(edge);
    }
  }
  cases.insert(cases.end(), edges.begin(), edges.end());
}

// Layer modulators without controller reads or couples, which run over a
// whole stretch at once: an LFO and an envelope in every block, of every
// shape (the noise in two blocks, whose draws interleave sample by sample),
// with LFO delays, fade-ins and releases and envelope stages a few
// milliseconds long, so that they end inside stretches; notes released
// inside stretches, forced releases, the sustain pedal, and hostile values
// written into the voices' blocks; a second layer plays the sample player
// of the imported presets, adding the phase modulation. The saws (their start phases follow the
// host's timeline) start at the same position in both renders.
void addVsPathModulatorStretchCases(std::vector<VsPathCase>& cases, const std::string& sampled,
                                    const std::string& imported) {
  const std::string blocks =
      "FREQLFO 0, 1, 5, 20, 0.004, 0.006, 0.005\r\nGAINLFO 4, 0.7, 3, 2, 0.002, -0.005, 0.003\r\n"
      "FCLFO 1, 0.3, 70, 600, 0, 0.003, -0.004\r\nPHASELFO 2, 0.4, 20, 0.5, 0.001, 0.002, 0.002\r\n"
      "FREQENV 50, 0.002, 0.003, 0.002, 0.004, 0.5, 0.006\r\nGAINENV 1, 0, 0.003, 0.001, 0.005, 0.6, "
      "-0.004\r\n"
      "FCENV 2400, 0.001, -0.004, 0, 0.006, 0.3, 0.005\r\n";
  const std::string shapes =
      "FREQLFO 3, 2, 9, 30, 0, -0.003, 0.002\r\nGAINLFO 5, 1, 4, 1, 0.001, 0.001, -0.002\r\n"
      "FCLFO 5, 1, 3, 300, 0.002, 0, 0.003\r\nPHASELFO 0, 2, 11, 0.3, 0, 0.004, 0\r\n"
      "FREQENV -40, 0, 0.002, 0, 0.003, 0.2, 0.002\r\nGAINENV 0.8, 0.001, 0.002, 0.002, 0.003, 0.5, 0.002\r\n"
      "FCENV 1200, 0, 0.002, 0.001, -0.003, 0.7, -0.002\r\n";
  const std::string triangle =
      "GAINLFO 4, 1, 6, 3, 0, 0, 0\r\nFCLFO 2, 0, 5, 200, 0, 0, 0\r\n"
      "PHASELFO 2, 1, 3, 0.2, 0, 0, 0\r\nFREQLFO 9, 1, 5, 10, 0, 0, 0\r\n";
  // The sample player with the layer's phase modulation added (the fifth
  // character of its mode).
  std::string phased = imported;
  phased.replace(phased.find("Skc000FF"), 8, "Skc010FF");
  const std::string modulated =
      "HOLD phase = 0\r\nphase = phase + FREQ * 0.00013089969\r\n"
      "OUT = SIN(phase) * GAIN * 0.1 + DEFAULTFC * 0.00001\r\n"
      "OUT1 = SUPERSAW(FREQ, 0, 0.01, 0.5, 1, 1) * GAIN * 0.1\r\n";
  // Releases and forced releases inside stretches (the lengths of the
  // blocks put stretches of 256 samples across them).
  const std::vector<VsPathNote> released = {{45, 1, 0, 1.0f, 700},          {62, 2, 7, -0.5f, -1, 9, 0.003f},
                                            {69, 1, 300, 0.75f, 2600},      {57, 2, 1200, 1.0f, 40},
                                            {81, 1, 2, 1.0f, -1, 3, 0.02f}, {50, 2, 2000, 0.5f, 913}};
  for (const auto& [name, head] :
       {std::pair<const char*, const std::string&>{"modulator_stretch_stages", blocks},
        {"modulator_stretch_shapes", shapes},
        {"modulator_stretch_triangles", triangle}}) {
    VsPathCase k{name, head + sampled, {modulated, phased}, released, false, true};
    k.samePosition = true;
    cases.push_back(k);
    VsPathCase pedalled = k;
    pedalled.name += "_pedal";
    pedalled.pedalDown = 2;
    pedalled.pedalUp = 20;
    cases.push_back(pedalled);
  }
  // Stacks of one saw under a vibrato: with and without the DC filter, a
  // phase offset, negative detune and side flags, through SUPERSAW1, with
  // sides that differ in a moving or a steady argument, at frequencies whose
  // taps wrap in most samples, in bars, and hostile detunes, phases and
  // frequencies (each on an output side of its own).
  const std::string singleSaws =
      "z = 0\r\nhn = z / z\r\nhpi = 1 / z\r\n"
      "a = SUPERSAW(FREQ, 0, 0, 0, 0, 0) + SUPERSAW(FREQ * 1.003, 0.5, 0.01, 0.5, 0, 1)\r\n"
      "b = SUPERSAW(FREQ, 0, -0.02, -0.3, 0, 0) + SUPERSAW1(0.01, 0.5, 0)\r\n"
      "d = SUPERSAW(JOIN(FREQ, FREQ * 1.01), 0, 0, 0, 0, 0) + SUPERSAW(FREQ, JOIN(0, 0.1), 0, 0, 0, 1)\r\n"
      "e = SUPERSAW(FREQ * MCC(136) * 40, 0, 0, 0, 0, 0) + SUPERSAW(-2, 0, 0, 0, 0, 1)\r\n"
      "OUT = JOIN(a, b) * 0.1\r\nOUT1 = JOIN(d, e) * 0.1\r\n"
      "OUT2 = JOIN(SUPERSAW(FREQ, 0, hn, 0, 0, 1), SUPERSAW(hpi, 0, 0, 0, 0, 0))\r\n"
      "OUT3 = JOIN(SUPERSAW(FREQ, hn, 0, 0, 0, 0), SUPERSAW(FREQ, 0, hpi, 0, 0, 0))\r\n";
  std::vector<VsPathNote> sawNotes = released;
  for (VsPathNote& n : sawNotes) n.layer = 1;
  // Through the decimation taps, which the one-saw stretch needs.
  VsPathCase saws{"single_saws_decimated",
                  "OVNAN 0\r\nQUALITY 4096, 7, 0, 1, 1, 10, 2, 1\r\nFREQLFO 0, 1, 5, 10, 0, 0, 0\r\n",
                  {singleSaws},
                  sawNotes,
                  false,
                  true};
  saws.samePosition = true;
  cases.push_back(saws);
  const std::pair<const char*, float> hostileBlocks[] = {
      {"modulator_stretch_blocks_nan", std::numeric_limits<float>::quiet_NaN()},
      {"modulator_stretch_blocks_infinity", std::numeric_limits<float>::infinity()},
      {"modulator_stretch_blocks_negative_infinity", -std::numeric_limits<float>::infinity()},
      {"modulator_stretch_blocks_1e30", 1e30f}};
  for (const auto& [name, value] : hostileBlocks) {
    VsPathCase k{name, "OVNAN 0\r\n" + blocks + sampled, {modulated, phased}, released, false, true};
    k.samePosition = true;
    k.hostileBlocks = true;
    k.blockHostileValue = value;
    cases.push_back(k);
  }
}

// Lists around the longest a stretch runs, and one of the length of the
// longest imported list of Debian's banks (81 entries).
void addVsPathChainCases(std::vector<VsPathCase>& cases) {
  for (int entries : {63, 64, 65, 81, kStretchEntries - 1, kStretchEntries, kStretchEntries + 1})
    cases.push_back({"chain",
                     "",
                     {vsPathChain(entries)},
                     {{45, 1, 0, 1.0f}, {62, 1, 70, 0.5f}},
                     false,
                     entries == 81 || entries <= kStretchEntries});
}

}  // namespace

std::vector<VsPathCase> vsPathCases() {
  const std::vector<VsPathNote> notes = {
      {45, 1, 0, 1.0f}, {62, 1, 7, -0.5f}, {50, 1, 300, 0.75f}, {57, 1, 1200, 0.0f}, {69, 1, 2, 1.0f}};
  const std::string sampled = "SAMPLE 0, \"vs_stereo.wav\", 0, 60, 0, 0, 0, 0, 10000000000, 1000, 3000\r\n";
  const std::string imported =
      "lfo = OSCG(\"y1v000F\", 2, .5, 4.28876, 0, 0.0099978, 0, 0, 0, 1, 1e6)\r\n"
      "menv = ENV1(-0.0009766, -0.05, 0, -0.05, 0.0009766, 0.063)\r\n"
      "depth = CURVE(-2, MCC2(1)) * 50\r\nfc = 440.01082 * 2 ^ (CURVE(-6, MCC2(130)) * -2)\r\n"
      "angle = SAT((4 + CURVE(-10, MCC2(10)) * 500 + 500) * 0.001) * 1.5707963\r\n"
      "OUT = OSCG(\"Skc000FF\", 0, 0.2 * CURVE(-3, MCC2(7)) * JOIN(COS(angle), SIN(angle)), -15 + depth * "
      "lfo, "
      "0, "
      "0.001, -0.001, 0.05, 0.5, 0, 0.3, 0, CENTS(fc, 3009 * menv), 0.29, 1)\r\n";
  const std::vector<VsPathNote> played = {{45, 1, 0, 1.0f, 700},     {62, 1, 7, -0.5f},
                                          {69, 1, 300, 0.75f, 2600}, {57, 1, 1200, 1.0f, 40},
                                          {81, 1, 2, 1.0f, 3100},    {69, 1, 2000, 0.5f}};
  std::vector<VsPathCase> cases;
  addVsPathOperandAndReadCases(cases, notes);
  addVsPathCentsAndMovingReadCases(cases, notes);
  addVsPathSamplePlayerCases(cases, sampled, imported, played);
  addVsPathEnvelopeCases(cases, played);
  addVsPathModulatorCases(cases, notes, sampled, imported, played);
  addVsPathModulatorStretchCases(cases, sampled, imported);
  addVsPathManyVoiceCases(cases);
  addVsPathBlockEdgeCases(cases);
  addVsPathChainCases(cases);
  return cases;
}

}  // namespace velostrin::test
