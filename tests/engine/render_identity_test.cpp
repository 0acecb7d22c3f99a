// The rendered samples of a set of instruments, compared bit for bit with a
// stored reference: statements and jumps, OSCG over every slot layout, sample
// direction, run-time loop, interpolation quality and filter stage, the
// filter operations (the saturating ones too), the reverbs, envelopes and
// the layer modulators. Speed work on the render must leave these hashes unchanged.
//
// The reference, tests/fixtures/render_identity.txt, holds one line per
// instrument: its name, the FNV-1a hash of the bit patterns of both output
// channels over the whole run, and the sum of the absolute values (which only
// helps to judge the size of a difference). Setting
// VELOSTRIN_RENDER_IDENTITY_UPDATE=1 writes the file anew from this build;
// VELOSTRIN_RENDER_IDENTITY_DUMP=<folder> writes the samples themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/render_fixture.h"
#include "engine/render_hash.h"
#include "samples/audio_fixtures.h"

namespace velostrin::test {
namespace {

constexpr int kIdentityBlock = 128;
constexpr int kIdentityHeldBlocks = 60;      // 7680 frames with the keys down
constexpr int kIdentityReleasedBlocks = 40;  // 5120 frames after the release
constexpr int kIdentityReleaseOffset = 37;   // the release falls inside a block

// A 4800-frame 16-bit WAV at 48 kHz; the right channel differs from the
// left so that a channel mix-up shows.
std::string identityWav(bool stereo) {
  constexpr double kPiValue = 3.14159265358979323846;
  std::vector<int64_t> frames;
  for (int i = 0; i < 4800; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    const double left =
        0.5 * std::sin(2.0 * kPiValue * 480.0 * t) + 0.2 * std::sin(2.0 * kPiValue * 1440.0 * t);
    const double right =
        0.4 * std::sin(2.0 * kPiValue * 300.0 * t) + 0.1 * std::sin(2.0 * kPiValue * 3900.0 * t);
    frames.push_back(std::lround(left * 32767.0));
    if (stereo) frames.push_back(std::lround(right * 32767.0));
  }
  return wavFile(WavFields(1, stereo ? 2 : 1, 48000, 16, encodeIntegers(frames, 2, Endian::kLittle)));
}

struct IdentityCase {
  const char* name;
  std::string text;
};

const std::string kIdentityStereo = "SAMPLE 0, \"identity_stereo.wav\", 0, 60";
const std::string kIdentityMono = "SAMPLE 1, \"identity_mono.wav\", 0, 60";
const std::string kIdentityBench = "OSCG(\"Sg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, 1)";
// A 300 Hz test signal for the filter and envelope operations.
const std::string kIdentitySine = "HOLD ph = 0\r\nph = ph + 0.03926991\r\ns = 0.5 * SIN(ph)\r\n";

// A voice of plain statements, and the sample player's layouts, loops,
// directions, qualities, filters, envelopes, sources and modulations.
void addIdentityStatementAndOscgCases(std::vector<IdentityCase>& cases) {
  const std::string layer = "\r\nLAYER\r\n";
  const std::vector<IdentityCase> group = {
      {"statements",
       "LAYER\r\nHOLD phase = 0\r\nHOLD envelope = 1\r\nphase = phase + FREQ * 0.00013089969\r\n"
       "x = SIN(phase)\r\nenvelope = envelope * 0.99999\r\ny = envelope ^ 1.5 / (1 + KEY / 128)\r\n"
       "z = x\r\nIF x > 0 GOTO P\r\nz = x * 0.5 - 0.01\r\nLABEL P\r\n"
       "OUT = JOIN(z * y * 0.1, (x - y) * 0.05 + 0.01 * TANH(3 * x))\r\n"},
      {"oscg_bench", kIdentityStereo + ", 0, 0, 0, 0, 10000000000, 1000, 3000" + layer +
                         "OUT = " + kIdentityBench + " * 0.05\r\n"},
      {"oscg_layout_one_shot",
       kIdentityStereo + ", 1" + layer + "OUT = OSCG(\"Sg1000S\", 0, 0.01, 0.1, 0.8, 0.05)\r\n"},
      {"oscg_layout_one_shot_release",
       kIdentityStereo + ", 1, 0, 0, 0, 3600" + layer + "OUT = OSCG(\"S\", 0)\r\n"},
      {"oscg_layout_looped",
       kIdentityStereo + ", 0, 0, 0, 0, 10000000000, 1000, 3000" + layer + "OUT = OSCG(\"S\", 0)\r\n"},
      {"oscg_layout_looped_release",
       kIdentityStereo + ", 0, 0, 0, 0, 3600, 1000, 3000" + layer + "OUT = OSCG(\"S\", 0)\r\n"},
      {"oscg_loop_count_two",
       kIdentityStereo + ", 2, 0, 0, 0, 10000000000, 1000, 3000" + layer + "OUT = OSCG(\"S\", 0)\r\n"},
      {"oscg_direction_backward",
       kIdentityStereo + ", 0, 1, 0, 0, 10000000000, 1000, 3000" + layer + "OUT = OSCG(\"S\", 0)\r\n"},
      {"oscg_direction_forward_backward",
       kIdentityStereo + ", 0, 2, 0, 0, 10000000000, 1000, 3000" + layer + "OUT = OSCG(\"S\", 0)\r\n"},
      {"oscg_direction_backward_forward",
       kIdentityStereo + ", 0, 3, 0, 0, 3600, 1000, 3000" + layer + "OUT = OSCG(\"S\", 0)\r\n"},
      {"oscg_read_backward_through_loop",
       kIdentityStereo + ", 0, 0, 0, 0, 10000000000, 1000, 3000" + layer +
           "HOLD t = 0.05\r\nt = t - 0.00004\r\nOUT = OSCG(\"S00001\", 0, t)\r\n"},
      {"oscg_mono_source_and_slot", kIdentityStereo + ", 0, 0, 0, 0, 10000000000, 1000, 3000\r\n" +
                                        kIdentityMono + ", 0, 0, 0, 0, 3600, 1000, 3000" + layer +
                                        "OUT = OSCG(\"M\", 0) + OSCG(\"S\", 1)\r\n"},
      {"oscg_runtime_loops",
       kIdentityStereo + layer +
           "OUT = OSCG(\"L\", 0, 1000, 3000, 0) + OSCG(\"L\", 0, 1000, 3000, 1) + "
           "OSCG(\"V\", 0, 500, 4000, 1000, 3000, 0) + OSCG(\"V\", 0, 500, 4000, 1000, 3000, 3)\r\n"},
      {"oscg_sub_steps", "QUALITY 4096, 4, 0, 1, 3\r\n" + kIdentityStereo + ", 0, 0, 0, 0, 3600, 1000, 3000" +
                             layer + "OUT = OSCG(\"S\", 0)\r\n"},
      {"oscg_no_interpolation", "QUALITY 4096, 0\r\n" + kIdentityStereo + ", 0, 0, 0, 0, 3600, 1000, 3000" +
                                    layer + "OUT = OSCG(\"S\", 0) + OSCG(\"L\", 0, 1000, 3000, 0)\r\n"},
      {"oscg_filter_oversampled", "QUALITY 4096, 7, 0, 1, 1, 1, 3\r\n" + kIdentityStereo +
                                      ", 0, 0, 0, 0, 10000000000, 1000, 3000" + layer +
                                      "OUT = " + kIdentityBench + "\r\n"},
      {"oscg_saturating_filters", kIdentityStereo + ", 0, 0, 0, 0, 10000000000, 1000, 3000" + layer +
                                      "OUT = OSCG(\"Sg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 103, 2000, 0.6, 3) + "
                                      "OSCG(\"Sg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 203, 2000, 0.6, 3) + "
                                      "OSCG(\"Sg1000Sf\", 0, 0.01, 0.5, 0.8, 0.3, 307, 0.3, 2) + "
                                      "OSCG(\"Sg1000Sd\", 0, 0.01, 0.5, 0.8, 0.3, 503, 0.2, 4) + "
                                      "OSCG(\"Sg1000SD\", 0, 0.01, 0.5, 0.8, 0.3, 99, 1500, 0.5, 2)\r\n"},
      {"oscg_envelopes", kIdentityStereo + ", 0, 0, 0, 0, 10000000000, 1000, 3000" + layer +
                             "OUT = OSCG(\"S00000L\", 0, 0.02, 0.05) + OSCG(\"S00000D\", 0, -0.01, 0.03, "
                             "0.6, -0.05, 0.3, 0.04) + "
                             "OSCG(\"S00000F\", 0, 0, 0.005, 0.01, 0.01, 0.03, 0.5, -0.02)\r\n"},
      {"oscg_synthetic_and_shapes",
       "SAMPLE 0, 0, 0, 0.5, 2, 0" + layer +
           "OUT = OSCG(\"S\", 0) + OSCG(\"y0A\", 1, 0.25) + OSCG(\"y0A\", 3, 1.5) + OSCG(\"m\", 2, 0.3) + "
           "OSCG(\"\") + OSCG(\"O1110s\", 2)\r\n"},
      {"oscg_modulations",
       kIdentityStereo + ", 0, 0, 0, 0, 10000000000, 1000, 3000" + layer +
           "OUT = OSCG(\"S0000s\", 0, 0.5) + OSCG(\"S0000S\", 0, 0.001, 0.5) + OSCG(\"00000f\", 2, 3) + "
           "OSCG(\"00000F\", 0.3, 2, 9) + OSCG(\"00000g\", 0.5, 2, 0.5) + OSCG(\"00000G\", 0.2, 1, 4, "
           "2)\r\n"},
  };
  cases.insert(cases.end(), group.begin(), group.end());
}

// The filter, delay and envelope operations on a test signal.
void addIdentityOperationCases(std::vector<IdentityCase>& cases) {
  const std::vector<IdentityCase> group = {
      {"filter_operations",
       "LAYER\r\n" + kIdentitySine +
           "OUT = FILT(8, s, 1000, 0.5) + MOOGG(3, s, 1000, 0.2, 2) + MOOG1(s, 500, 2) + MOOG4F(s, 1000, "
           "0.5, 2) + "
           "EQ1DB(3, s, 300, 3000, 6, 0.5, 0.5) + EQ3DB(1, s, 200, 5000, 3, -3, 6) + "
           "EQ3DB2(4, s, 200, 5000, 3, -3, 6, 0.2) + BIQUADEQDB(3, s, 500, 2000, 9) + FILT0(3, s, 0.3) + "
           "MOOGG0(3, s, 0.3, 1) + FILT(-1, s, 700, 0)\r\n"},
      {"filter_operations_oversampled",
       "QUALITY 4096, 7, 0, 1, 1, 1, 2\r\nLAYER\r\n" + kIdentitySine +
           "OUT = FILT(5, s, 2000, 0.7) + MOOGG(3, s * 4, 3000, 0.6, 4) + MOOG4F(s * 3, 800, 0.9, 3)\r\n"},
      {"delay_with_drive",
       "LAYER\r\n" + kIdentitySine + "OUT = DELAYFF5D(s, 0.001, 0.4, 0.3, 0.2, 300, 3000, 2)\r\n"},
      {"envelope_operations",
       "LAYER\r\n" + kIdentitySine +
           "OUT = s * ENV0(0.01, -0.02, 0.5, 0.03) + s * ENV0(0.01, 0.02, 0.5, -0.03) + "
           "s * ENV(0, 0.02, 1, 0.6, 0.01, 0.01, 0.005, 0.005, -0.01, -0.01, -0.01)\r\n"},
  };
  cases.insert(cases.end(), group.begin(), group.end());
}

// The sample player's kernels, moving pitch, filter modes and envelope
// retriggers.
void addIdentityOscgKernelAndFilterCases(std::vector<IdentityCase>& cases) {
  const std::string layer = "\r\nLAYER\r\n";
  const std::vector<IdentityCase> group = {
      // The kernel widths whose scale is a power of two (1, 3, 15, 31 zero
      // crossings) and one whose scale is not (5), read in stereo and mono.
      {"oscg_kernel_k1", "QUALITY 256, 1\r\n" + kIdentityStereo + ", 0, 0, 0, 0, 3600, 1000, 3000" + layer +
                             "OUT = OSCG(\"S\", 0) + OSCG(\"M\", 0) * 0.5\r\n"},
      {"oscg_kernel_k3_two_sub_steps", "QUALITY 4096, 3, 0, 1, 2\r\n" + kIdentityStereo +
                                           ", 0, 0, 0, 0, 3600, 1000, 3000" + layer +
                                           "OUT = OSCG(\"S\", 0) + OSCG(\"M\", 0) * 0.5\r\n"},
      {"oscg_kernel_k5", "QUALITY 4096, 5\r\n" + kIdentityStereo + ", 0, 0, 0, 0, 3600, 1000, 3000" + layer +
                             "OUT = OSCG(\"S\", 0) + OSCG(\"M\", 0) * 0.5\r\n"},
      {"oscg_kernel_k15", "QUALITY 8192, 15\r\n" + kIdentityStereo + ", 0, 0, 0, 0, 3600, 1000, 3000" +
                              layer + "OUT = OSCG(\"S\", 0) + OSCG(\"M\", 0) * 0.5\r\n"},
      {"oscg_kernel_k31", "QUALITY 65536, 31\r\n" + kIdentityStereo + ", 0, 0, 0, 0, 3600, 1000, 3000" +
                              layer + "OUT = OSCG(\"S\", 0) + OSCG(\"M\", 0) * 0.5\r\n"},
      // Pitch moving inside the note (layer modulators, cents per sample),
      // and channels read at different positions and gains.
      {"oscg_pitch_moving",
       kIdentityStereo + ", 0, 0, 0, 0, 10000000000, 1000, 3000" + layer +
           "FREQLFO 1, 3, 1, 700, 0.05, 0.1, 0\r\nFREQENV 1200, 0, 0.05, 0, -0.1, 0.2, 0.3\r\n"
           "HOLD ct = -300\r\nct = ct + 0.05\r\n"
           "OUT = " +
           kIdentityBench +
           " + OSCG(\"S0c\", 0, ct) + OSCG(\"S0k\", 0, JOIN(1, 1.003)) + "
           "OSCG(\"Sdk\", 0, JOIN(-6, -3), JOIN(0.5, 0.5))\r\n"},
      // Every filter mode of the stage at fixed cutoffs and resonances,
      // cutoffs at 0 and above the highest the filter takes.
      {"oscg_filter_modes_one",
       kIdentityStereo + ", 0, 0, 0, 0, 10000000000, 1000, 3000" + layer +
           "OUT = OSCG(\"S000000F\", 0, 0, 2000, 0.3, 1) + OSCG(\"S000000F\", 0, 1, 900, 0, 0.8) + "
           "OSCG(\"S000000F\", 0, 2, 3000, 0.9, 1) + OSCG(\"S000000F\", 0, 3, 500, -0.5, 1) + "
           "OSCG(\"S000000F\", 0, 4, 2500, 0.5, 1) + OSCG(\"S000000F\", 0, 5, 30000, 0.2, 1) + "
           "OSCG(\"S000000F\", 0, 6, 0, 0.2, 1) + OSCG(\"S000000F\", 0, 7, 4000, 0.95, 0.5) + "
           "OSCG(\"S000000F\", 0, 8, 700, 0.1, 1) + OSCG(\"S000000F\", 0, 9, 1500, 0.6, 1) + "
           "OSCG(\"S000000F\", 0, -1, 800, 0, 1) + OSCG(\"S000000F\", 0, -2, 800, 0, 1)\r\n"},
      {"oscg_filter_modes_two",
       kIdentityStereo + ", 0, 0, 0, 0, 10000000000, 1000, 3000" + layer +
           "OUT = OSCG(\"S000000F\", 0, 10, 2000, 0.3, 1) + OSCG(\"S000000F\", 0, 11, 900, 0.4, 0.8) + "
           "OSCG(\"S000000F\", 0, 12, 3000, 0.7, 1) + OSCG(\"S000000F\", 0, 13, 500, 0.2, 1) + "
           "OSCG(\"S000000F\", 0, 14, 2500, 0.5, 1) + OSCG(\"S000000F\", 0, 15, 1000, 0.2, 1) + "
           "OSCG(\"S000000F\", 0, 16, 600, 0.2, 1) + OSCG(\"S000000F\", 0, 17, 4000, 0.3, 0.5) + "
           "OSCG(\"S000000F\", 0, 18, 700, 0.1, 1) + OSCG(\"S000000F\", 0, 19, 1500, 0.6, 1) + "
           "OSCG(\"S000000F\", 0, 20, 800, 0, 1) + OSCG(\"S000000F\", 0, 127, 800, 0, 1)\r\n"},
      // Cutoffs and resonances changing at every sample, channels filtered
      // with different settings, the default cutoff, a mono source.
      {"oscg_filter_moving",
       kIdentityStereo + ", 0, 0, 0, 0, 10000000000, 1000, 3000" + layer +
           "HOLD fc = 200\r\nfc = fc * 1.0004\r\nHOLD res = 0\r\nres = res + 0.0001\r\n"
           "OUT = OSCG(\"S000000F\", 0, 1, fc, 0.5, 1) + OSCG(\"S000000F\", 0, 4, 3000, res, 1) + "
           "OSCG(\"S000000F\", 0, 0, JOIN(1000, 4000), JOIN(0.2, 0.7), JOIN(1, 0.5)) + "
           "OSCG(\"M000000D\", 0, 2, fc, 0.4, 0.8) + OSCG(\"S000000d\", 0, 8, 0.5, 1) + "
           "OSCG(\"S000000f\", 0, 1, 0.2, 1) + OSCG(\"S000000F\", 0, JOIN(0, 4), 2000, 0.3, 1)\r\n"},
      // The built-in envelope's free-running retrigger and restart modes.
      {"oscg_envelope_retrigger", kIdentityStereo + ", 0, 0, 0, 0, 10000000000, 1000, 3000" + layer +
                                      "OUT = OSCG(\"S00000F\", 0, 2, 0.005, 0.01, 0.01, 0.03, 0.5, 0.02) + "
                                      "OSCG(\"S00000F\", 0, 1, 0.005, -0.01, 0.01, -0.03, 0.5, -0.02) + "
                                      "OSCG(\"S00000S\", 0, -0.001, -0.02, 0.4, 0.01)\r\n"},
  };
  cases.insert(cases.end(), group.begin(), group.end());
}

// Saw stacks, reverbs, layer modulators and pitch shifters.
void addIdentityVoiceEffectCases(std::vector<IdentityCase>& cases) {
  const std::vector<IdentityCase> group = {
      // Detuned saw stacks under the layer modulators through the
      // saturating and the linear filter at the default cutoff (a mono
      // voice), and stacks whose channels differ: other frequencies and
      // cutoffs, a start phase outside [-pi, pi], no DC filter, the
      // largest count.
      {"supersaw_voices",
       "GAINENV 1, 0, 0.01, 0, 0.5, 0.8, 0.3\r\nFCENV 2400, 0, 0.01, 0, 0.5, 0.3, 0.3\r\n"
       "FREQLFO 0, 1, 5, 10, 0, 0, 0\r\nLAYER\r\n"
       "x = SUPERSAW0(0.01, 0.5) + SUPERSAW(FREQ * 1.003, 0, 0.01, 0.5, 1, 1)\r\n"
       "y = SUPERSAW(JOIN(FREQ, FREQ * 1.01), 4, -0.02, -0.3, -5, 0) + SUPERSAW1(0.02, 0.4, 15)\r\n"
       "OUT = 0.05 * MOOGG0(3, x, 0.5, 2) + 0.05 * FILT0(3, x, 0.5) + "
       "0.05 * MOOGG(3, y, JOIN(1000, 2500), 0.3, JOIN(2, 3)) + 0.05 * FILT(7, y, JOIN(800, 3000), 0.6)\r\n"},
      // Every reverb variant with delay arguments that change while the
      // voices play (so the rings are re-laid, some joining late), across
      // the rings' first wrap.
      {"reverb_variants",
       "LAYER\r\nHOLD phase = 0\r\nHOLD n = 0\r\nn = n + 1\r\nphase = phase + FREQ * 0.00013089969\r\n"
       "x = 0.3 * SIN(phase)\r\ns = FLOOR(n / 3000)\r\n"
       "OUT = REVERB0(x, 0.8) + REVERB(x, 0.7, 0.3, 5000, s) + "
       "REVERB1(x, 0.8, 0.2, 6000 - 500 * s, 3 - s, 10 + 7 * s) + "
       "REVERB2(x, 0.8, 0.2, 6000, 2 * s, 20, 0.6 - 0.1 * s) + "
       "REVERB3(x, 0.8, 0.2, 6000, 3, 100, 12 - s, 30, 4, 0.6) + "
       "REVERB4(x, 0.8, 0.2, 6000, 3, 100, 4, 12, 0.7, 30, 6, 1 + s, 0.6, 1)\r\n"},
      {"layer_modulators",
       "LAYER\r\nFREQLFO 1, 1.5, 1, 1200, 0.1, 0.2, -0.3\r\nGAINLFO 1, 1.5, 1, 6, 0, 0, 0\r\n"
       "FREQENV 1200, 0, 0.1, 0, -0.2, 0.5, 0.3\r\nOUT = OSCG(\"0g\") * 0.3\r\n"},
      // The pitch shifters at their own grain settings and at ordinary
      // ones, up and down, with channels that differ (the search weighs
      // both); a trace of the input keeps the voices from ending as silent
      // during the first grain.
      {"pitch_shifters",
       "LAYER\r\n" + kIdentitySine +
           "u = JOIN(s, 0.3 * SIN(ph * 2.7) + 0.1 * s)\r\n"
           "OUT = PSHIFT(u, 7) + PSHIFT(u, -12) + PSHIFT2(u, 4, 20, 10, 10) + PSHIFT2(u, -5, 8, 4, 3) + "
           "0.001 * u\r\n"},
  };
  cases.insert(cases.end(), group.begin(), group.end());
}

std::vector<IdentityCase> identityCases() {
  std::vector<IdentityCase> cases;
  addIdentityStatementAndOscgCases(cases);
  addIdentityOperationCases(cases);
  addIdentityOscgKernelAndFilterCases(cases);
  addIdentityVoiceEffectCases(cases);
  return cases;
}

class RenderIdentity : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    const std::filesystem::path folder = instrumentFolder();
    writeBytes(folder / "identity_stereo.wav", identityWav(true));
    writeBytes(folder / "identity_mono.wav", identityWav(false));
  }

  // Two voices (keys 45 and 62) held, then released inside a block.
  RenderHash renderCase(const IdentityCase& k) {
    load(k.text, kIdentityBlock);
    const int a = play(45);
    const int b = play(62);
    EXPECT_GE(a, 0);
    EXPECT_GE(b, 0);
    RenderHash r;
    // VELOSTRIN_RENDER_IDENTITY_DUMP=<folder> also writes each instrument's
    // samples (left block, right block, float, native order) to
    // <folder>/<name>.f32, for comparing the renders of two builds.
    const char* dumpFolder = std::getenv("VELOSTRIN_RENDER_IDENTITY_DUMP");
    std::ofstream dump;
    if (dumpFolder && *dumpFolder)
      dump.open(std::filesystem::path(dumpFolder) / (std::string(k.name) + ".f32"), std::ios::binary);
    auto take = [&](int blocks) {
      for (int i = 0; i < blocks; ++i) {
        const std::vector<std::vector<float>>& out = render(kIdentityBlock);
        if (dump.is_open())
          for (int c = 0; c < 2; ++c)
            dump.write(reinterpret_cast<const char*>(out[static_cast<size_t>(c)].data()),
                       static_cast<std::streamsize>(out[static_cast<size_t>(c)].size() * sizeof(float)));
        r.add(out, 2);
      }
    };
    take(kIdentityHeldBlocks);
    const int64_t release = plugin().samplepos.load() + kIdentityReleaseOffset;
    for (int v : {a, b})
      if (v >= 0) voice(v).releaseTime = release;
    take(kIdentityReleasedBlocks);
    return r;
  }
};

TEST_F(RenderIdentity, EveryInstrumentRendersTheStoredSamples) {
#if defined(_WIN32)
  // The stored hashes are those of the Linux build. The Windows C library's
  // sinf, exp2f and powf round some results differently in the last bit, so
  // the Windows renders agree with them only to about -200 dB, not bit for bit.
  GTEST_SKIP() << "the stored render hashes are the Linux build's";
#endif
  make();
  checkStoredRenderHashes("render_identity.txt", "VELOSTRIN_RENDER_IDENTITY_UPDATE", identityCases(),
                          [this](const IdentityCase& k) { return renderCase(k); });
}

}  // namespace
}  // namespace velostrin::test
