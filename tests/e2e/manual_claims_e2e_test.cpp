// Every example of docs/language.md that claims a sound or a message, read
// from the manual itself, loaded into an instance, played through the host's
// entries (processEvents, processReplacing) and checked against what the
// manual's text says it does: a value, a level, a pitch, a note that ends, a
// rate of MIDI messages, a log line. One table row per claim; a new function
// example in the manual without a row fails the coverage test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "e2e/manual_text.h"
#include "engine/render_fixture.h"
#include "samples/audio_fixtures.h"
#include "support/host_midi.h"

namespace velostrin::test {
namespace {

constexpr double kClaimPi = 3.14159265358979323846;
constexpr double kNotChecked = std::numeric_limits<double>::quiet_NaN();

enum class ClaimKind {
  kValue,      // the left (and right, unless NaN) sample at `at` is a (b) within c
  kRms,        // the left output's RMS over 20 ms from `at` lies in a..b
  kRatio,      // RMS over 20 ms from `at` over RMS over 20 ms from a lies in b..c
  kPeak,       // the left output's largest magnitude over 0.1 s from `at` lies in a..b
  kPitch,      // the left output's rising zero crossings over 0.2 s from `at`: a Hz within b
  kStrongest,  // over 0.1 s from `at`, the band of a Hz ± 4 % is 3 times as strong as those a quarter off
  kEnds,       // released at `release`: no voice sounds at `at`, and the last 10 ms are silent
  kMidi,       // the number of control changes sent by `at` lies in a..b
  kHeld,       // the output holds its first value until a - 1 ms and has changed at a + 1 ms
  kPingPong,   // the echo at `at` sounds on one side, the one at `at` + a on the other
  kLog,        // the log of the load (errors allowed) holds the example's text
  kQuiet,      // over 0.1 s from `at`, the component at a Hz is below b
};

enum class ClaimInput { kNone, kDc, kSine220, kSine440, kNoise };

struct ClaimRow {
  // Where the example is: a function name (its table row's example cell), a
  // code span's beginning ("`..."), a code line's comment ("# ...") or the
  // first line of a code block ("```..."); several joined by '|'.
  const char* entry;
  // The instrument around the example: '@' stands for the example's text.
  const char* text;
  ClaimKind claim;
  double at, a, b, c;
  int key = 69;
  double release = -1.0;  // seconds of the note off; none when negative
  ClaimInput input = ClaimInput::kNone;
  const char* midi = "";  // messages sent before the note: "B0 07 7F, ..."
  int secondKey = -1;     // a second note, 50 ms after the first
};

constexpr double kClaimRate = 48000.0;

// Sources the examples work on.
#define MANUAL_CLAIM_SINE(level, hz) "OUT = " level " * SIN(TIME * 6.2831853 * " hz ")\r\n"
#define MANUAL_CLAIM_HELD_SINE MANUAL_CLAIM_SINE("0.3", "440")
// A 0.3 tone at 440 Hz from 0 to the note off at 0.05 s, with a 10 ms release:
// the examples of the POST section that delay or reverberate it.
#define MANUAL_CLAIM_BURST \
  "LAYER\r\nGAINENV 1, 0, 0.005, 0, 0, 1, 0.01\r\nOUT = GAIN * 0.3 * SIN(TIME * 6.2831853 * 440)\r\n"
#define MANUAL_CLAIM_SLOTS "SAMPLE 1, \"tone.wav\"\r\nSAMPLE 2, \"tone.wav\"\r\nSAMPLE 3, \"period.wav\"\r\n"
#define MANUAL_CLAIM_CURVES "CURVE 1, 0, 0, 1, 1\r\nCURVE 2, 0, 0, 1, 1\r\nCURVE 3, 0, 0, 1, 1\r\n"

const double kSemitone = std::pow(2.0, 1.0 / 12.0);
const double kSineRms = 0.3 / std::sqrt(2.0);

double claimSigmoid(double x, double k) { return 2.0 / (1.0 + std::exp(-k * x)) - 1.0; }

const double kHalfPower = std::sqrt(0.5);

const ClaimRow kClaimRows[] = {
    // ---- Mathematics: the example's variable, x set in front ----
    {"ABS", "LAYER\r\nx = -0.5\r\n@\r\nOUT = y\r\n", ClaimKind::kValue, 0.01, 0.5, kNotChecked, 1e-6},
    {"SIGN", "LAYER\r\nx = -0.5\r\n@\r\nOUT = y\r\n", ClaimKind::kValue, 0.01, -1.0, kNotChecked, 1e-6},
    {"COPYSIGN", "LAYER\r\nx = -0.2\r\n@\r\nOUT = y\r\n", ClaimKind::kValue, 0.01, -0.5, kNotChecked, 1e-6},
    {"POWABS", "LAYER\r\nx = -0.25\r\n@\r\nOUT = y\r\n", ClaimKind::kValue, 0.01, -0.5, kNotChecked, 1e-6},
    {"LOG", "LAYER\r\n@\r\nOUT = y\r\n", ClaimKind::kValue, 0.5, std::exp(-0.5), kNotChecked, 1e-3},
    {"LIN2DB", "LAYER\r\n@\r\nOUT = g\r\n", ClaimKind::kValue, 0.01, std::pow(10.0, -6.0 / 20.0), kNotChecked,
     1e-5},
    {"SIN", "LAYER\r\n@\r\nOUT = y\r\n", ClaimKind::kValue, 0.125, 1.0, kNotChecked, 1e-3},
    {"ASIN", "LAYER\r\nx = 1\r\n@\r\nOUT = y\r\n", ClaimKind::kValue, 0.01, kClaimPi / 4.0, kNotChecked,
     1e-6},
    {"SINH", "LAYER\r\nx = 0.5\r\n@\r\nOUT = y\r\n", ClaimKind::kValue, 0.01, std::tanh(1.5), kNotChecked,
     1e-5},
    {"ASINH", "LAYER\r\nx = 1\r\n@\r\nOUT = y\r\n", ClaimKind::kValue, 0.01, std::asinh(1.0), kNotChecked,
     1e-5},
    // sin(τf)/(τf) with τf = π/2 at 2.5 ms.
    {"SINC", "LAYER\r\n@\r\nOUT = y\r\n", ClaimKind::kValue, 0.0025, 2.0 / kClaimPi, kNotChecked, 0.01},
    {"ROUND", "LAYER\r\n@\r\nOUT = n\r\n", ClaimKind::kValue, 0.01, 5.0, kNotChecked, 0.0},
    {"FRAC", "LAYER\r\n@\r\nOUT = p\r\n", ClaimKind::kValue, 0.6, 0.2, kNotChecked, 1e-3},
    {"SEMI", "LAYER\r\n@\r\nOUT = f\r\n", ClaimKind::kValue, 0.01, 440.0 * std::pow(2.0, 7.0 / 12.0),
     kNotChecked, 0.01},
    {"CENTS", "LAYER\r\n@\r\nOUT = f\r\n", ClaimKind::kValue, 0.01, 440.0 * std::pow(2.0, 5.0 / 1200.0),
     kNotChecked, 0.01},
    // 484 Hz lies nearest to B (two semitones above A).
    {"ROUNDF", "LAYER\r\n@\r\nOUT = f\r\n", ClaimKind::kValue, 0.01, 440.0 * kSemitone* kSemitone,
     kNotChecked, 0.01},
    // The grid of 2 notes is the even keys: key 69 a quarter tone up rounds
    // to key 70, a quarter tone down to key 68.
    {"ROUNDF2", "FREQMOD 1, 50\r\nMIDICC 1, 127\r\nLAYER\r\n@\r\nOUT = f\r\n", ClaimKind::kValue, 0.3,
     440.0 * kSemitone, kNotChecked, 0.01},
    {"ROUNDF2", "FREQMOD 1, -50\r\nMIDICC 1, 127\r\nLAYER\r\n@\r\nOUT = f\r\n", ClaimKind::kValue, 0.3,
     440.0 / kSemitone, kNotChecked, 0.01},
    // ---- Shaping and quantising ----
    {"SAT", "LAYER\r\nx = 1.5\r\n@\r\nOUT = a\r\n", ClaimKind::kValue, 0.01, 1.0, kNotChecked, 1e-6},
    {"SAT2", "LAYER\r\nOUT = 0.8\r\n@\r\n", ClaimKind::kValue, 0.01, 1.0, kNotChecked, 1e-6},
    {"SIGM", "LAYER\r\nOUT = 0.25\r\n@\r\n", ClaimKind::kValue, 0.01, claimSigmoid(0.25, 4), kNotChecked,
     1e-5},
    {"SIGMDW", "LAYER\r\nOUT = 0.25\r\n@\r\n", ClaimKind::kValue, 0.01, 0.5 * claimSigmoid(0.25, 4) + 0.125,
     kNotChecked, 1e-5},
    // T3(0.5) = -1, mixed 0.3 with x.
    {"CHEBY", "LAYER\r\nOUT = 0.5\r\n@\r\n", ClaimKind::kValue, 0.01, 0.7 * 0.5 + 0.3 * -1.0, kNotChecked,
     1e-5},
    {"QUANTIZE", "LAYER\r\nOUT = 0.3\r\n@\r\n", ClaimKind::kValue, 0.01, 19.0 / 64.0, kNotChecked, 1e-6},
    {"QUANTIZE2", "LAYER\r\nOUT = 0.3\r\n@\r\n", ClaimKind::kValue, 0.01, 7.0 * std::pow(2.0, -4.5),
     kNotChecked, 1e-5},
    // A quarter bar at 120 BPM in 4/4 is 0.5 s.
    {"SHOLD", "LAYER\r\n@\r\nOUT = y\r\n", ClaimKind::kHeld, 0.0, 0.5, 0, 0},
    {"CURVE", "CURVE 1, 0, 0, 1, 0.5\r\nLAYER\r\n@\r\nOUT = g\r\n", ClaimKind::kValue, 0.01, 0.5, kNotChecked,
     1e-5},
    {"MOD2", MANUAL_CLAIM_CURVES "MIDICC 1, 127\r\nLAYER\r\nx = 0.5\r\n@\r\nOUT = y\r\n", ClaimKind::kValue,
     0.3, 0.5, kNotChecked, 0.01},
    // ---- Noise ----
    {"RND", "LAYER\r\n@\r\n", ClaimKind::kRms, 0.1, 0.1 / std::sqrt(3.0) * 0.9, 0.1 / std::sqrt(3.0) * 1.1,
     0},
    {"RNDN", "LAYER\r\n@\r\n", ClaimKind::kRms, 0.1, 0.05 * 0.9, 0.05 * 1.1, 0},
    // ---- Stereo ----
    {"MONO", "LAYER\r\nOUT = JOIN(0.4, 0.2)\r\n@\r\nOUT = y\r\n", ClaimKind::kValue, 0.01, 0.3, 0.3, 1e-6},
    // The input pair (0.3, 0.1) also passes through to the output.
    {"LEFT", "LAYER\r\n@\r\nOUT = y\r\n", ClaimKind::kValue, 0.01, 0.3 + 0.3, 0.3 + 0.1, 1e-6, 69, -1.0,
     ClaimInput::kDc},
    {"JOIN", "LAYER\r\nx = JOIN(0.2, 0.4)\r\ny = 0.1\r\n@\r\n", ClaimKind::kValue, 0.01, 0.3, 0.1, 1e-6},
    {"WIDE", "LAYER\r\nOUT = JOIN(0.3, 0.1)\r\n@\r\n", ClaimKind::kValue, 0.01, 0.35, 0.05, 1e-6},
    {"PAN", "LAYER\r\nOUT = JOIN(0.2, 0.1)\r\n@\r\n", ClaimKind::kValue, 0.01,
     kHalfPower * 0.15 + kHalfPower * 0.2, kHalfPower * 0.1, 1e-6},
    {"GAINS", "LAYER\r\nOUT = 0.4\r\n@\r\n", ClaimKind::kValue, 0.01, 0.4, 0.2, 1e-6},
    // ---- Controllers and MIDI: MCCn reads 0..127, MCC2 and MCC3 0..1 ----
    {"MCC", "MIDICC 74, 100\r\nLAYER\r\n@\r\nOUT = c\r\n", ClaimKind::kValue, 0.3, 100.0, kNotChecked, 0.01},
    {"VAR", "VSTVAR 3, 0.7, \"v\", \"\", 0, 1, 1\r\nLAYER\r\n@\r\nOUT = v\r\n", ClaimKind::kValue, 0.01, 0.7,
     kNotChecked, 1e-4},
    {"MCC2", "MIDICC 72, 127\r\nLAYER\r\n@\r\nOUT = c\r\n", ClaimKind::kValue, 0.3, 1.0, kNotChecked, 0.01},
    {"MCC3", "MIDICC 7, 127, -1, 1\r\nLAYER\r\n@\r\nOUT = c\r\n", ClaimKind::kValue, 0.3, 1.0, kNotChecked,
     0.01},
    // RPN 1 set to 64, 0 (14-bit 8192) on channel 0, read as 0..1.
    {"RPN", "LAYER\r\n@\r\nOUT = r\r\n", ClaimKind::kValue, 0.01, 8192.0 / 16383.0, kNotChecked, 1e-3, 69,
     -1.0, ClaimInput::kNone, "B0 65 00, B0 64 01, B0 06 40, B0 26 00"},
    {"RPN2", "LAYER\r\n@\r\nOUT = r\r\n", ClaimKind::kValue, 0.01, 8192.0 / 16383.0, kNotChecked, 1e-3, 69,
     -1.0, ClaimInput::kNone, "B0 65 00, B0 64 01, B0 06 40, B0 26 00"},
    // x rises through 0..1 in 1 s; every 0.01 bar (20 ms at 120 BPM in 4/4)
    // the high byte has changed: 50 messages a second.
    {"HIBYTE", "LAYER\r\nx = SAT(TIME)\r\n@\r\nOUT = 0.1\r\n", ClaimKind::kMidi, 0.5, 24, 27, 0},
    {"PREV", "LAYER\r\n@\r\nOUT = s\r\n", ClaimKind::kValue, 0.1, 0.3 + 0.3, kNotChecked, 1e-3, 69, -1.0,
     ClaimInput::kDc},
    {"`MIDIOUT 74", "LAYER\r\nx = TIME\r\n@\r\nOUT = 0.1\r\n", ClaimKind::kMidi, 0.5, 24, 27, 0},
    // ---- Envelopes: their level as the voice's output ----
    {"ENV0", "LAYER\r\n@\r\nOUT = g\r\n", ClaimKind::kValue, 1.5, 0.6, kNotChecked, 0.02},
    {"ENV0", "LAYER\r\n@\r\nOUT = g\r\n", ClaimKind::kEnds, 3.0, 0, 0, 0, 69, 1.5},
    {"ENV1", "LAYER\r\n@\r\nOUT = g\r\n", ClaimKind::kValue, 0.05, 0.0, kNotChecked, 1e-6},
    {"ENV1", "LAYER\r\n@\r\nOUT = g\r\n", ClaimKind::kValue, 1.6, 0.6, kNotChecked, 0.02},
    {"ENV2", "LAYER\r\n@\r\nOUT = g\r\n", ClaimKind::kValue, 0.1, 0.5, kNotChecked, 0.05},
    {"ENV", "LAYER\r\n@\r\nOUT = g\r\n", ClaimKind::kValue, 1.5, 0.5, kNotChecked, 0.02},
    {"ENVCURVE", MANUAL_CLAIM_CURVES "LAYER\r\n@\r\nOUT = g\r\n", ClaimKind::kValue, 0.1, 1.0, kNotChecked,
     0.02},
    // ---- Oscillators ----
    {"# slot 0 at the note's pitch and gain", "SAMPLE 0, 0\r\nLAYER\r\n@\r\n", ClaimKind::kPitch, 0.1, 440.0,
     0.05, 0},
    {"# a saw-like shape, 0.8 × GAIN, 7 cents up", "LAYER\r\n@\r\n", ClaimKind::kPitch, 0.1,
     440.0 * std::pow(2.0, 7.0 / 1200.0), 0.1, 0},
    {"# a saw-like shape, 0.8 × GAIN, 7 cents up", "LAYER\r\n@\r\n", ClaimKind::kPeak, 0.1, 0.75, 0.85, 0},
    {"# slot 1 with its own ADSR", "SAMPLE 1, 0\r\nLAYER\r\n@\r\n", ClaimKind::kRatio, 1.0, 0.01, 0.45, 0.55},
    {"# slot 1 with its own ADSR", "SAMPLE 1, 0\r\nLAYER\r\n@\r\n", ClaimKind::kEnds, 2.0, 0, 0, 0, 69, 1.0},
    // Slot 0: a sine and its 16th harmonic; the low-pass keeps the first.
    {"# slot 0 through a low-pass at 3000 Hz", "SAMPLE 0, 0, 0, 1, 16, 0\r\nLAYER\r\n@\r\n",
     ClaimKind::kStrongest, 0.1, 440.0, 0, 0},
    {"SUPERSAW", "LAYER\r\n@\r\n", ClaimKind::kStrongest, 0.1, 440.0, 0, 0},
    {"SUPERSAW0", "LAYER\r\n@\r\n", ClaimKind::kStrongest, 0.1, 440.0, 0, 0},
    {"SUPERSAW1", "LAYER\r\n@\r\n", ClaimKind::kStrongest, 0.1, 440.0, 0, 0},
    // tone.wav: 1 s of 400 Hz; period.wav: 80 Hz, 600 frames a period.
    {"WAVETABLE", MANUAL_CLAIM_SLOTS "LAYER\r\n@\r\n", ClaimKind::kPitch, 0.05, 400.0, 0.1, 0},
    {"WAVETABLE01", MANUAL_CLAIM_SLOTS "LAYER\r\n@\r\n", ClaimKind::kPitch, 0.05, 400.0, 0.1, 0},
    {"WAVETABLES", MANUAL_CLAIM_SLOTS "LAYER\r\n@\r\n", ClaimKind::kPitch, 0.05, 200.0 * std::cos(0.15), 2.0,
     0},
    {"WAVETABLE", "SAMPLE 2, 0\r\nLAYER\r\n@\r\nOUT = OUT + 0.1\r\n", ClaimKind::kRms, 0.05, 0.0999, 0.1001,
     0},
    {"WAVETABLE01", "SAMPLE 2, 0\r\nLAYER\r\n@\r\nOUT = OUT + 0.1\r\n", ClaimKind::kRms, 0.05, 0.0999, 0.1001,
     0},
    {"WAVETABLES", "SAMPLE 2, 0\r\nLAYER\r\n@\r\nOUT = OUT + 0.1\r\n", ClaimKind::kRms, 0.05, 0.0999, 0.1001,
     0},
    {"GRAINSYNTH", MANUAL_CLAIM_SLOTS "LAYER\r\n@\r\n", ClaimKind::kStrongest, 0.1, 400.0, 0, 0},
    {"WAVESCAN", MANUAL_CLAIM_SLOTS "LAYER\r\n@\r\n", ClaimKind::kStrongest, 0.1, 440.0, 0, 0},
    // The pitch shifters and NLM in POST: their output starts late, which
    // would end a voice at once.
    {"PSHIFT", "POST\r\n@\r\n", ClaimKind::kStrongest, 0.2, 440.0, 0, 0, 69, -1.0, ClaimInput::kSine220},
    {"PSHIFT2", "POST\r\n@\r\n", ClaimKind::kStrongest, 0.2, 440.0 / std::pow(2.0, 5.0 / 12.0), 0, 0, 69,
     -1.0, ClaimInput::kSine440},
    // ---- Filters: the low-passes take 20 dB off 10 kHz ----
    {"FILT", "LAYER\r\n" MANUAL_CLAIM_SINE("0.3", "10000") "@\r\n", ClaimKind::kRms, 0.1, 0.0, 0.1 * kSineRms,
     0},
    {"FILT0", "LAYER\r\nFCMOD 1000\r\n" MANUAL_CLAIM_SINE("0.3", "10000") "@\r\n", ClaimKind::kRms, 0.1, 0.0,
     0.1 * kSineRms, 0},
    {"MOOGG", "LAYER\r\n" MANUAL_CLAIM_SINE("0.3", "10000") "@\r\n", ClaimKind::kRms, 0.1, 0.0,
     0.1 * kSineRms, 0},
    {"MOOGG0", "LAYER\r\nFCMOD 1000\r\n" MANUAL_CLAIM_SINE("0.3", "10000") "@\r\n", ClaimKind::kRms, 0.1, 0.0,
     0.1 * kSineRms, 0},
    {"MOOG1", "LAYER\r\n" MANUAL_CLAIM_SINE("0.3", "10000") "@\r\n", ClaimKind::kRms, 0.1, 0.0,
     0.1 * kSineRms, 0},
    {"MOOG4F", "LAYER\r\n" MANUAL_CLAIM_SINE("0.3", "10000") "@\r\n", ClaimKind::kRms, 0.1, 0.0,
     0.1 * kSineRms, 0},
    // The equalisers' boosts: +3 dB on the lows (gently), +4 dB on 800..1600 Hz, a +4 dB low shelf.
    {"EQ3DB", "LAYER\r\n" MANUAL_CLAIM_SINE("0.3", "50") "@\r\n", ClaimKind::kRms, 0.2, kSineRms,
     kSineRms * 1.42, 0},
    {"EQ3DB2", "LAYER\r\n" MANUAL_CLAIM_SINE("0.3", "50") "@\r\n", ClaimKind::kRms, 0.2, kSineRms * 0.5,
     kSineRms * 1.6, 0},
    {"EQ1DB", "LAYER\r\n" MANUAL_CLAIM_SINE("0.3", "1131") "@\r\n", ClaimKind::kRms, 0.2, kSineRms * 1.1,
     kSineRms * 1.8, 0},
    {"BIQUADEQDB", "LAYER\r\n" MANUAL_CLAIM_SINE("0.3", "50") "@\r\n", ClaimKind::kRms, 0.2, kSineRms * 1.3,
     kSineRms * 2.6, 0},
    // ---- Delays in POST over a 50 ms burst: the echo's level ----
    {"DELAY", "POST\r\n@\r\n" MANUAL_CLAIM_BURST, ClaimKind::kRatio, 0.26, 0.01, 0.27, 0.33, 69, 0.05},
    {"DELAYF", "POST\r\n@\r\n" MANUAL_CLAIM_BURST, ClaimKind::kRatio, 0.61, 0.31, 0.45, 0.55, 69, 0.05},
    {"DELAYFF", "POST\r\n@\r\n" MANUAL_CLAIM_BURST, ClaimKind::kRatio, 0.61, 0.31, 0.4, 0.55, 69, 0.05},
    {"DELAYFF2", "POST\r\n@\r\n" MANUAL_CLAIM_BURST, ClaimKind::kRatio, 0.61, 0.31, 0.4, 0.5, 69, 0.05},
    {"DELAY2C", "POST\r\n@\r\n" MANUAL_CLAIM_BURST, ClaimKind::kRatio, 0.41, 0.21, 0.35, 0.45, 69, 0.05},
    {"DELAYFF3", "POST\r\n@\r\n" MANUAL_CLAIM_BURST, ClaimKind::kRatio, 0.61, 0.31, 0.4, 0.65, 69, 0.05},
    {"DELAYFF4", "POST\r\n@\r\n" MANUAL_CLAIM_BURST, ClaimKind::kRatio, 0.61, 0.31, 0.4, 0.65, 69, 0.05},
    {"DELAYFFX4", "POST\r\n@\r\n" MANUAL_CLAIM_BURST, ClaimKind::kRatio, 0.61, 0.31, 0.4, 0.65, 69, 0.05},
    {"DELAYFF5", "POST\r\n@\r\n" MANUAL_CLAIM_BURST, ClaimKind::kRatio, 0.61, 0.31, 0.3, 0.5, 69, 0.05},
    {"DELAYFF5D", "POST\r\n@\r\n" MANUAL_CLAIM_BURST, ClaimKind::kRatio, 0.61, 0.31, 0.2, 0.6, 69, 0.05},
    {"PPDELAY", "POST\r\n@\r\n" MANUAL_CLAIM_BURST, ClaimKind::kPingPong, 0.26, 0.25, 0, 0, 69, 0.05},
    {"PPDELAY2", "POST\r\n@\r\n" MANUAL_CLAIM_BURST, ClaimKind::kPingPong, 0.26, 0.25, 0, 0, 69, 0.05},
    {"PPDELAY2D", "POST\r\n@\r\n" MANUAL_CLAIM_BURST, ClaimKind::kPingPong, 0.26, 0.25, 0, 0, 69, 0.05},
    // ---- Modulation effects keep the tone's pitch ----
    {"CHORUS", "LAYER\r\n" MANUAL_CLAIM_HELD_SINE "@\r\n", ClaimKind::kStrongest, 0.1, 440.0, 0, 0},
    {"FLANGER", "LAYER\r\n" MANUAL_CLAIM_HELD_SINE "@\r\n", ClaimKind::kStrongest, 0.1, 440.0, 0, 0},
    {"CHOFLA", "LAYER\r\n" MANUAL_CLAIM_HELD_SINE "@\r\n", ClaimKind::kStrongest, 0.1, 440.0, 0, 0},
    {"CHOFLA2", "LAYER\r\n" MANUAL_CLAIM_HELD_SINE "@\r\n", ClaimKind::kStrongest, 0.1, 440.0, 0, 0},
    {"CHOFLA3", "LAYER\r\n" MANUAL_CLAIM_HELD_SINE "@\r\n", ClaimKind::kStrongest, 0.1, 440.0, 0, 0},
    {"PHASER", "LAYER\r\n" MANUAL_CLAIM_HELD_SINE "@\r\n", ClaimKind::kStrongest, 0.1, 440.0, 0, 0},
    // ---- Reverbs in POST: a tail after the burst has ended ----
    {"REVERB0", "POST\r\n@\r\n" MANUAL_CLAIM_BURST, ClaimKind::kRms, 0.2, 1e-3, 0.3, 0, 69, 0.05},
    {"REVERB", "POST\r\n@\r\n" MANUAL_CLAIM_BURST, ClaimKind::kRms, 0.2, 1e-3, 0.3, 0, 69, 0.05},
    {"REVERB1", "POST\r\n@\r\n" MANUAL_CLAIM_BURST, ClaimKind::kRms, 0.2, 1e-3, 0.3, 0, 69, 0.05},
    {"REVERB2", "POST\r\n@\r\n" MANUAL_CLAIM_BURST, ClaimKind::kRms, 0.2, 1e-3, 0.3, 0, 69, 0.05},
    {"REVERB3", "POST\r\n@\r\n" MANUAL_CLAIM_BURST, ClaimKind::kRms, 0.2, 1e-3, 0.3, 0, 69, 0.05},
    {"REVERB4", "POST\r\n@\r\n" MANUAL_CLAIM_BURST, ClaimKind::kRms, 0.2, 1e-3, 0.3, 0, 69, 0.05},
    // ---- Dynamics: what passes above and below their levels ----
    {"SNG", "LAYER\r\n" MANUAL_CLAIM_HELD_SINE "@\r\n", ClaimKind::kRms, 0.2, kSineRms * 0.9, kSineRms * 1.05,
     0},
    {"SNG", "LAYER\r\n" MANUAL_CLAIM_SINE("0.003", "440") "@\r\n", ClaimKind::kRms, 0.2, 0.0,
     kSineRms * 0.01 * 0.5, 0},
    {"SNG2", "LAYER\r\n" MANUAL_CLAIM_HELD_SINE "@\r\n", ClaimKind::kRms, 0.2, kSineRms * 0.9,
     kSineRms * 1.05, 0},
    {"SNG2", "LAYER\r\n" MANUAL_CLAIM_SINE("0.003", "440") "@\r\n", ClaimKind::kRms, 0.2, 0.0,
     kSineRms * 0.01 * 0.5, 0},
    {"COMP", "LAYER\r\n" MANUAL_CLAIM_SINE("0.9", "440") "@\r\n", ClaimKind::kRms, 0.3, 0.2, 0.5, 0},
    {"COMP2", "LAYER\r\n" MANUAL_CLAIM_SINE("0.9", "440") "@\r\n", ClaimKind::kRms, 0.3, 0.2, 0.5, 0},
    {"COMP2", "LAYER\r\n" MANUAL_CLAIM_SINE("0.003", "440") "@\r\n", ClaimKind::kRms, 0.3, 0.0,
     kSineRms * 0.01 * 0.8, 0},
    {"COMPNG", "LAYER\r\n" MANUAL_CLAIM_HELD_SINE "@\r\n", ClaimKind::kRms, 0.3, kSineRms * 0.9,
     kSineRms * 1.05, 0},
    {"COMPNG", "LAYER\r\n" MANUAL_CLAIM_SINE("0.005", "440") "@\r\n", ClaimKind::kRms, 0.3, 0.0,
     0.005 / std::sqrt(2.0) * 0.8, 0},
    // Uniform noise of level 0.1 (RMS 0.058): strength 2 takes two thirds off.
    {"NLM", "POST\r\n@\r\n", ClaimKind::kRms, 0.2, 0.012, 0.028, 0, 69, -1.0, ClaimInput::kNoise},
    {"NLMH", "POST\r\n@\r\n", ClaimKind::kRms, 0.2, 0.005, 0.05, 0, 69, -1.0, ClaimInput::kNoise},
    // ---- Statements, prefixes, jumps ----
    // A 5 Hz tremolo of ±30 %: 1.3 at 50 ms, 0.7 at 150 ms.
    {"# a variable|# the voice's output", "SAMPLE 0, 0\r\nLAYER\r\n@\r\n", ClaimKind::kRatio, 0.04, 0.14, 1.6,
     2.0},
    {"```IF KEY < 60 GOTO low", "SAMPLE 0, 0\r\nSAMPLE 1\r\nLAYER\r\n@\r\n", ClaimKind::kRms, 0.1, 0.6, 0.8,
     0, 69},
    {"```IF KEY < 60 GOTO low", "SAMPLE 0, 0\r\nSAMPLE 1\r\nLAYER\r\n@\r\n", ClaimKind::kRms, 0.1, 0.0, 0.0,
     0, 48},
    {"`EXECIF 0, 59", "LAYER\r\nOUT = 0.2\r\n@\r\n", ClaimKind::kValue, 0.01, 0.3, kNotChecked, 1e-6, 48},
    {"`EXECIF 0, 59", "LAYER\r\nOUT = 0.2\r\n@\r\n", ClaimKind::kValue, 0.01, 0.2, kNotChecked, 1e-6, 69},
    {"`HOLD x = KEY", "LAYER\r\n@\r\nOUT = x\r\n", ClaimKind::kValue, 0.01, 69.0 / 127.0, kNotChecked, 1e-6},
    // ---- Directives ----
    {"`MIDIPOST \"NOTE", "@\r\nLAYER\r\n" MANUAL_CLAIM_SINE("0.3", "FREQ"), ClaimKind::kPitch, 0.05, 440.0,
     0.05, 0, 57},
    // The vibrato waits 0.5 s.
    {"`FREQLFO 0, 1, 5", "LAYER\r\n@\r\n" MANUAL_CLAIM_SINE("0.3", "FREQ"), ClaimKind::kPitch, 0.1, 440.0,
     0.05, 0},
    {"`FCMOD 800", "LAYER\r\n@\r\nOUT = DEFAULTFC\r\n", ClaimKind::kValue, 0.3, 800.0, kNotChecked, 0.5},
    {"`FCMOD 800", "MIDICC 1, 127\r\nLAYER\r\n@\r\nOUT = DEFAULTFC\r\n", ClaimKind::kValue, 0.3, 3200.0,
     kNotChecked, 5.0},
    {"# GAINENV shapes OUT through GAIN: decays to half, fades after the note off", "@", ClaimKind::kRatio,
     0.9, 0.01, 0.45, 0.6},
    {"# GAINENV shapes OUT through GAIN: decays to half, fades after the note off", "@", ClaimKind::kEnds,
     1.0, 0, 0, 0, 69, 0.6},
    // A broken chord every bar (2 s at 120 BPM): the key, a major third up at
    // a quarter bar, a fifth up at half a bar.
    {"`ARPEGGIO -1",
     "@\r\nLAYER\r\nGAINENV 1, 0, 0.005, 0, 0, 1, 0.01\r\nOUT = GAIN * 0.3 * SIN(TIME * 6.2831853 * "
     "FREQ)\r\n",
     ClaimKind::kStrongest, 0.6, 440.0 * std::pow(2.0, 4.0 / 12.0), 0, 0},
    {"`ARPEGGIO -1",
     "@\r\nLAYER\r\nGAINENV 1, 0, 0.005, 0, 0, 1, 0.01\r\nOUT = GAIN * 0.3 * SIN(TIME * 6.2831853 * "
     "FREQ)\r\n",
     ClaimKind::kStrongest, 1.1, 440.0 * std::pow(2.0, 7.0 / 12.0), 0, 0},
    {"`ARPEGGIO -1",
     "@\r\nLAYER\r\nGAINENV 1, 0, 0.005, 0, 0, 1, 0.01\r\nOUT = GAIN * 0.3 * SIN(TIME * 6.2831853 * "
     "FREQ)\r\n",
     ClaimKind::kStrongest, 2.1, 440.0, 0, 0},
    // ---- Two notes ----
    // The high note cuts the low one (220 Hz); without OFFGROUP both sound.
    {"# an exclusive group: each new note cuts the other layer's note", "@", ClaimKind::kQuiet, 0.2, 220.0,
     0.01, 0, 48, -1.0, ClaimInput::kNone, "", 72},
    {"# an exclusive group: each new note cuts the other layer's note", "@", ClaimKind::kStrongest, 0.2,
     440.0, 0, 0, 48, -1.0, ClaimInput::kNone, "", 72},
    // The first note plays the first layer alone; the second note of the key
    // plays the second layer, an octave up.
    {"# round robin: notes 0, 2, 4, ... play the first layer, 1, 3, 5, ... the second", "@",
     ClaimKind::kQuiet, 0.0, 2.0 * 261.6256, 0.01, 0, 60},
    {"# round robin: notes 0, 2, 4, ... play the first layer, 1, 3, 5, ... the second", "@",
     ClaimKind::kStrongest, 0.06, 2.0 * 261.6256, 0, 0, 60, -1.0, ClaimInput::kNone, "", 60},
    // ---- The log's messages ----
    {"`COMPILATION OK", "LAYER\r\nOUT = 0\r\n", ClaimKind::kLog, 0, 0, 0, 0},
    {"`VSTVAR. at least", "DEBUG 1\r\nVSTVAR 0, 1, \"x\"\r\n", ClaimKind::kLog, 0, 0, 0, 0},
    {"`WRONG PARAM NUMBER", "DEBUG 1\r\nLAYER\r\nOUT = MOOGG(3, OUT, 1200, 0.6)\r\n", ClaimKind::kLog, 0, 0,
     0, 0},
    {"`variable is UNDEFINED", "DEBUG 1\r\nLAYER\r\nOUT = zz\r\n", ClaimKind::kLog, 0, 0, 0, 0},
    {"`can not be specified in POST", "DEBUG 1\r\nPOST\r\nGAINENV 1, 0, 0.01, 0, 0, 1, 0.1\r\n",
     ClaimKind::kLog, 0, 0, 0, 0},
    // At 48 kHz the lines hold about 5.5 s: the echo comes 2 s later at half the level.
    {"# MAXDLY 0.5 still gives a 2 s echo: the lines hold about 5.9 s at 44.1 kHz", "@", ClaimKind::kRatio,
     2.02, 0.02, 0.45, 0.55, 69, 0.05},
};

// The example text of a row's entry.
std::string exampleOf(const std::string& entry) {
  std::string text;
  std::stringstream parts(entry);
  std::string part;
  while (std::getline(parts, part, '|')) {
    std::string found;
    if (part.rfind("```", 0) == 0) {
      found = manualBlockFrom(part.substr(3));
    } else if (part.rfind("# ", 0) == 0) {
      found = manualCommentedLine(part);
      if (found.empty()) found = manualBlock(part.substr(2));
    } else if (part.rfind('`', 0) == 0) {
      found = manualSpan(part.substr(1));
    } else {
      found = manualRowExample(part);
    }
    if (found.empty()) return std::string();
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    text += found;
  }
  return text;
}

double rmsOf(const std::vector<float>& x, size_t from, size_t count) {
  double sum = 0.0;
  size_t n = 0;
  for (size_t i = from; i < from + count && i < x.size(); ++i, ++n) sum += static_cast<double>(x[i]) * x[i];
  return n > 0 ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

double amplitudeOf(const std::vector<float>& x, size_t from, size_t count, double f) {
  double re = 0.0, im = 0.0;
  for (size_t i = from; i < from + count && i < x.size(); ++i) {
    const double phase = 2.0 * kClaimPi * f * static_cast<double>(i) / kClaimRate;
    re += x[i] * std::cos(phase);
    im += x[i] * std::sin(phase);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(count);
}

// The frequency from the rising zero crossings in [from, from + count).
double crossingFrequency(const std::vector<float>& x, size_t from, size_t count) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (size_t i = std::max<size_t>(from, 1); i < from + count && i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * kClaimRate / (last - first) : 0.0;
}

std::vector<float> sineFrames(int frames, double hz, double level) {
  std::vector<float> x(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i)
    x[static_cast<size_t>(i)] = static_cast<float>(level * std::sin(2.0 * kClaimPi * hz * i / kClaimRate));
  return x;
}

std::string sixteenBitWav(const std::vector<float>& x) {
  std::vector<int64_t> values;
  for (float v : x) values.push_back(static_cast<int64_t>(std::lround(v * 32767.0)));
  return wavFile(WavFields(1, 1, 48000, 16, encodeIntegers(values, 2, Endian::kLittle)));
}

struct ClaimTake {
  std::vector<float> left, right;
  size_t midiEvents = 0;
  int soundingVoices = 0;
};

class ManualClaims : public RenderFixture {
 protected:
  void sendMidi(int status, int data1, int data2) {
    sendHostMidi(effect_, status, data1, data2);
  }

  void writeSlotFiles() {
    const std::filesystem::path folder = instrumentFolder();
    writeBytes(folder / "tone.wav", sixteenBitWav(sineFrames(48000, 400.0, 0.5)));
    writeBytes(folder / "period.wav", sixteenBitWav(sineFrames(6000, 80.0, 0.5)));
  }

  // Loads a text that may hold errors, as the user's first attempts do.
  void loadAllowingErrors(const std::string& text) {
    if (!plugin_) make();
    const std::filesystem::path path =
        instrumentFolder() / ("instrument" + std::to_string(++loads_) + ".txt");
    writeFile(path, text);
    loadInstrument(*plugin_, path.string().c_str(), 1);
  }

  // Loads the row's instrument, sends its messages and the note, and renders
  // `seconds`, releasing the note at the row's release time.
  ClaimTake play(const ClaimRow& row, const std::string& instrument, double seconds) {
    load(instrument);
    hostRecord().clear();
    std::stringstream messages(row.midi);
    std::string message;
    while (std::getline(messages, message, ',')) {
      unsigned s = 0, d1 = 0, d2 = 0;
      if (std::sscanf(message.c_str(), " %x %x %x", &s, &d1, &d2) == 3)
        sendMidi(static_cast<int>(s), static_cast<int>(d1), static_cast<int>(d2));
    }
    sendMidi(0x90, row.key, 127);
    ClaimTake p;
    const int blocks = static_cast<int>(std::ceil(seconds * kClaimRate / kBlock));
    const int releaseBlock =
        row.release < 0.0 ? -1 : static_cast<int>(std::lround(row.release * kClaimRate / kBlock));
    const int secondBlock = static_cast<int>(std::lround(0.05 * kClaimRate / kBlock));
    uint32_t noise = 12345;
    for (int b = 0; b < blocks; ++b) {
      if (b == releaseBlock) sendMidi(0x80, row.key, 0);
      if (b == secondBlock && row.secondKey >= 0) sendMidi(0x90, row.secondKey, 127);
      if (row.input != ClaimInput::kNone) {
        std::vector<float> in(kBlock), inRight(kBlock);
        for (int i = 0; i < kBlock; ++i) {
          const double t = static_cast<double>(b * kBlock + i) / kClaimRate;
          double v = 0.0, r = 0.0;
          switch (row.input) {
            case ClaimInput::kDc:
              v = 0.3, r = 0.1;
              break;
            case ClaimInput::kSine220:
              v = r = 0.3 * std::sin(2.0 * kClaimPi * 220.0 * t);
              break;
            case ClaimInput::kSine440:
              v = r = 0.3 * std::sin(2.0 * kClaimPi * 440.0 * t);
              break;
            default:
              noise = noise * 1664525u + 1013904223u;
              v = r = 0.1 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
          }
          in[static_cast<size_t>(i)] = static_cast<float>(v);
          inRight[static_cast<size_t>(i)] = static_cast<float>(r);
        }
        setInput(0, in);
        setInput(1, inRight);
      }
      const std::vector<std::vector<float>>& out = render();
      p.left.insert(p.left.end(), out[0].begin(), out[0].end());
      p.right.insert(p.right.end(), out[1].begin(), out[1].end());
    }
    for (const std::string& m : hostRecord().sent()) p.midiEvents += m[0] == 'B' ? 1 : 0;
    for (const Voice& v : plugin().voices.voices) p.soundingVoices += v.frequencyAndState > 0.0f ? 1 : 0;
    return p;
  }
};

size_t frameAt(double seconds) { return static_cast<size_t>(std::lround(seconds * kClaimRate)); }

// The seconds a claim needs rendered.
double lengthOf(const ClaimRow& r) {
  switch (r.claim) {
    case ClaimKind::kValue:
      return r.at + 0.01;
    case ClaimKind::kRms:
      return r.at + 0.03;
    case ClaimKind::kRatio:
      return std::max(r.at, r.a) + 0.03;
    case ClaimKind::kPeak:
    case ClaimKind::kStrongest:
    case ClaimKind::kQuiet:
      return r.at + 0.11;
    case ClaimKind::kPitch:
      return r.at + 0.21;
    case ClaimKind::kEnds:
    case ClaimKind::kMidi:
      return r.at;
    case ClaimKind::kHeld:
      return r.a + 0.01;
    case ClaimKind::kPingPong:
      return r.at + r.a + 0.03;
    case ClaimKind::kLog:
      return 0.0;
  }
  return r.at;
}

void checkClaim(const ClaimRow& r, const ClaimTake& p) {
  const size_t window = frameAt(0.02);
  const size_t at = frameAt(r.at);
  switch (r.claim) {
    case ClaimKind::kValue:
      EXPECT_NEAR(p.left[at], r.a, r.c);
      if (!std::isnan(r.b)) {
        EXPECT_NEAR(p.right[at], r.b, r.c);
      }
      break;
    case ClaimKind::kRms: {
      const double level = rmsOf(p.left, at, window);
      EXPECT_GE(level, r.a);
      EXPECT_LE(level, r.b);
      break;
    }
    case ClaimKind::kRatio: {
      const double ratio = rmsOf(p.left, at, window) / rmsOf(p.left, frameAt(r.a), window);
      EXPECT_GE(ratio, r.b);
      EXPECT_LE(ratio, r.c);
      break;
    }
    case ClaimKind::kPeak: {
      double peak = 0.0;
      for (size_t i = at; i < at + frameAt(0.1); ++i)
        peak = std::max(peak, std::fabs(static_cast<double>(p.left[i])));
      EXPECT_GE(peak, r.a);
      EXPECT_LE(peak, r.b);
      break;
    }
    case ClaimKind::kPitch:
      EXPECT_NEAR(crossingFrequency(p.left, at, frameAt(0.2)), r.a, r.b);
      break;
    case ClaimKind::kStrongest: {
      // A detuned stack beats within the band: its power, not one bin's.
      const auto band = [&](double f) {
        double power = 0.0;
        for (int j = -4; j <= 4; ++j)
          power += std::pow(amplitudeOf(p.left, at, frameAt(0.1), f * (1.0 + 0.01 * j)), 2);
        return std::sqrt(power);
      };
      const double centre = band(r.a);
      EXPECT_GT(centre, 1e-3);
      EXPECT_GT(centre, 3.0 * band(r.a * 1.25));
      EXPECT_GT(centre, 3.0 * band(r.a * 0.75));
      break;
    }
    case ClaimKind::kEnds:
      EXPECT_EQ(p.soundingVoices, 0) << "voices still sounding";
      EXPECT_LT(rmsOf(p.left, p.left.size() - frameAt(0.01), frameAt(0.01)), 1e-6);
      break;
    case ClaimKind::kMidi:
      EXPECT_GE(p.midiEvents, static_cast<size_t>(r.a));
      EXPECT_LE(p.midiEvents, static_cast<size_t>(r.b));
      break;
    case ClaimKind::kHeld: {
      const size_t change = frameAt(r.a);
      for (size_t i = 0; i + frameAt(0.001) < change; ++i) ASSERT_EQ(p.left[i], p.left[0]) << "frame " << i;
      EXPECT_NE(p.left[change + frameAt(0.001)], p.left[0]);
      break;
    }
    case ClaimKind::kPingPong: {
      const size_t second = frameAt(r.at + r.a);
      const double first = rmsOf(p.left, at, window) / rmsOf(p.right, at, window);
      const double next = rmsOf(p.left, second, window) / rmsOf(p.right, second, window);
      EXPECT_TRUE((first > 2.0 && next < 0.5) || (first < 0.5 && next > 2.0)) << first << ", then " << next;
      break;
    }
    case ClaimKind::kQuiet:
      EXPECT_LT(amplitudeOf(p.left, at, frameAt(0.1), r.a), r.b);
      break;
    case ClaimKind::kLog:  // checked at the load
      break;
  }
}

TEST_F(ManualClaims, EveryExampleDoesWhatItsTextSays) {
  make();
  writeSlotFiles();
  for (const ClaimRow& row : kClaimRows) {
    const std::string example = exampleOf(row.entry);
    SCOPED_TRACE(testing::Message() << row.entry << ": " << example);
    ASSERT_FALSE(example.empty()) << "the manual no longer has this example";
    std::string instrument = row.text;
    if (row.claim == ClaimKind::kLog) {
      // Only what this load wrote counts.
      const std::string before = log();
      loadAllowingErrors(instrument);
      std::string written = log();
      if (written.rfind(before, 0) == 0) written.erase(0, before.size());
      EXPECT_NE(written.find(example), std::string::npos) << written;
      continue;
    }
    instrument.replace(instrument.find('@'), 1, example);
    const ClaimTake p = play(row, instrument, lengthOf(row));
    checkClaim(row, p);
  }
}

// Every example cell of the manual's function tables is played by a row of the
// table above.
TEST(ManualClaimsCoverage, EveryFunctionExampleHasARow) {
  std::set<std::string> played;
  for (const ClaimRow& row : kClaimRows) played.insert(exampleOf(row.entry));
  const std::string manual = manualText();
  int examples = 0;
  for (size_t start = 0; start < manual.size();) {
    size_t end = manual.find('\n', start);
    if (end == std::string::npos) end = manual.size();
    const std::string example = rowExample(manual.substr(start, end - start));
    start = end + 1;
    if (example.empty()) continue;
    ++examples;
    EXPECT_EQ(played.count(example), 1u) << "no claim checked for the example " << example;
  }
  EXPECT_GT(examples, 90);
}

}  // namespace
}  // namespace velostrin::test

#undef MANUAL_CLAIM_SINE
#undef MANUAL_CLAIM_HELD_SINE
#undef MANUAL_CLAIM_BURST
#undef MANUAL_CLAIM_SLOTS
#undef MANUAL_CLAIM_CURVES
