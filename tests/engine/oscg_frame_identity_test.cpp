// The rendered samples of OSCG instruments whose per-sample frame takes the
// paths the other identity sets leave out: every gain and frequency code,
// the plain modulation offset, envelope and filter inputs that move during
// the note, gain applied before and after the filter on every source kind,
// and inputs switching between hostile values (NaN of either sign, infinities,
// -0 and +0, 0, 1e30) and back to finite ones. Compared bit for bit with a
// stored reference, as RenderIdentity does.
//
// The reference, tests/fixtures/render_identity_oscg_frame.txt, holds one
// line per instrument: its name, the FNV-1a hash of the bit patterns of both
// output channels over the whole run and the sum of the absolute values of
// the finite samples. Setting VELOSTRIN_RENDER_IDENTITY_OSCG_FRAME_UPDATE=1
// writes the file anew from this build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/render_fixture.h"
#include "engine/render_hash.h"
#include "samples/audio_fixtures.h"

namespace velostrin::test {
namespace {

constexpr int kOscgFrameBlock = 128;
constexpr int kOscgFrameHeldBlocks = 60;
constexpr int kOscgFrameReleasedBlocks = 40;
constexpr int kOscgFrameReleaseOffset = 37;
// Samples each value of a hostile sequence is held for.
constexpr int kOscgFrameHostileSpan = 640;

struct OscgFrameCase {
  const char* name;
  std::string text;
};

const std::string kOscgFrameSample =
    "SAMPLE 0, \"frame_stereo.wav\", 0, 60, 0, 0, 0, 0, 10000000000, 1000, 3000";
const std::string kOscgFrameLayer = "\r\nLAYER\r\n";
// The hostile values: NaN with the sign bit set (0 / 0) and clear (its
// absolute value), the infinities, -0.
const std::string kOscgFrameHostileValues =
    "HOLD k = 0\r\nk = k + 1\r\nHOLD zero = 0\r\nnan = zero / zero\r\npnan = ABS(nan)\r\n"
    "inf = 1e30 * 1e30\r\nninf = 0 - inf\r\nnzero = zero * -1\r\n";

// Statements setting `variable` to the values in turn, each for
// kOscgFrameHostileSpan samples of the voice, the last one from then on.
std::string oscgFrameSequence(const std::string& variable, const std::vector<std::string>& values) {
  std::string text;
  const std::string label = "E" + variable;
  for (size_t i = 0; i < values.size(); ++i) {
    text += variable + " = " + values[i] + "\r\n";
    if (i + 1 < values.size())
      text += "IF k < " + std::to_string(static_cast<int>(i + 1) * kOscgFrameHostileSpan) + " GOTO " + label +
              "\r\n";
  }
  return text + "LABEL " + label + "\r\n";
}

// OUT as the sum of the given OSCG expressions, each one's result replaced
// by 0 where it is NaN or beyond +-1e37 (a NaN reaching the output would
// make the instance suspend and resume, ending the run's notes).
std::string oscgFrameOut(const std::vector<std::string>& expressions) {
  std::string text;
  std::string sum;
  for (size_t i = 0; i < expressions.size(); ++i) {
    const std::string n = std::to_string(i);
    const std::string o = "o" + n;
    const std::string q = "q" + n;
    text += o + " = " + expressions[i] + "\r\n" + q + " = 0\r\nIF " + o + " < 1e37 GOTO A" + n +
            "\r\nGOTO D" + n + "\r\nLABEL A" + n + "\r\nIF " + o + " > -1e37 GOTO B" + n + "\r\nGOTO D" + n +
            "\r\nLABEL B" + n + "\r\n" + q + " = " + o + "\r\nLABEL D" + n + "\r\n";
    sum += (i == 0 ? "" : " + ") + q;
  }
  return text + "OUT = (" + sum + ") * 0.2\r\n";
}

std::vector<OscgFrameCase> oscgFrameCases() {
  const std::string& s = kOscgFrameSample;
  const std::string& layer = kOscgFrameLayer;
  const std::string moving = "HOLD gdb = -30\r\ngdb = gdb + 0.004\r\nHOLD ct = -500\r\nct = ct + 0.09\r\n";
  return {
      {"gain_codes",
       s + layer + moving +
           "OUT = OSCG(\"SC\", 0, JOIN(0.7, -0.4)) + OSCG(\"Sd\", 0, gdb) + OSCG(\"Sd\", 0, -6) + "
           "OSCG(\"SG\", 0) + OSCG(\"SK\", 0, JOIN(0.5, 0.25)) + OSCG(\"SD\", 0, JOIN(gdb, -3)) + "
           "OSCG(\"Sk\", 0, gdb * 0.02)\r\n"},
      {"frequency_codes",
       s + layer + moving +
           "OUT = OSCG(\"S0A\", 0) + OSCG(\"S0v\", 0, JOIN(300, 200 + ct)) + OSCG(\"S0F\", 0) + "
           "OSCG(\"S0K\", 0, 0.5) + OSCG(\"S0C\", 0, ct) + OSCG(\"S0v\", 0, -2) + "
           "OSCG(\"S0c\", 0, JOIN(ct, 700))\r\n"},
      {"gain_and_frequency_arguments_together",
       s + layer + moving +
           "OUT = OSCG(\"SdC000S\", 0, gdb, ct, 0.01, 0.2, 0.5, 0.1) + "
           "OSCG(\"Mkv000xLF\", 0, 0.8, 261, 0.3, 0.01, 0.1, 1, 2500, 0.2, 0.9)\r\n"},
      {"modulation_offset", s + layer + "HOLD m = 0\r\nm = m + 0.00003\r\n" +
                                "OUT = OSCG(\"S0000x\", 0, m) + OSCG(\"S0000x\", 0, JOIN(0.01, m))\r\n"},
      {"envelope_inputs_moving",
       s + layer + "HOLD sl = 0.2\r\nsl = sl + 0.00005\r\nHOLD tm = 0.001\r\ntm = tm + 0.000002\r\n" +
           "OUT = OSCG(\"S00000S\", 0, 0.01, tm, sl, 0.05) + OSCG(\"S00000L\", 0, tm, tm) + "
           "OSCG(\"S00000D\", 0, tm, -0.02, sl, 0.05, 0.3, -0.04) + "
           "OSCG(\"S00000F\", 0, 0, 0.002, tm, 0.01, -0.03, sl, 0.02) + OSCG(\"S00000S\", 0, -0.01, 0.02, 1, "
           "-0.03)\r\n"},
      {"gain_before_and_after_filter",
       s + layer + moving +
           "OUT = OSCG(\"Sd1000Sd\", 0, gdb, 0.01, 0.5, 0.8, 0.3, 2, 0.4, 1) + "
           "OSCG(\"Sd1000SF\", 0, JOIN(-3, gdb), 0.01, 0.5, 0.8, 0.3, 4, 1200, 0.3, 1) + "
           "OSCG(\"Sg1000Sf\", 0, 0.01, 0.5, 0.8, 0.3, 9, 0.6, 0.7) + "
           "OSCG(\"Sg1000SD\", 0, 0.01, 0.5, 0.8, 0.3, 13, JOIN(900, 1800), JOIN(0.1, 0.5), 1)\r\n"},
      {"sources_with_frame",
       "SAMPLE 1, 0, 0, 0.5, 2, 0\r\n" + s + layer +
           "OUT = OSCG(\"0g1000SF\", 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, 1) + "
           "OSCG(\"yg1000SF\", 2, 0.4, 0.01, 0.5, 0.8, 0.3, 1, 2000, 0.3, 1) + "
           "OSCG(\"Mg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, 1) + "
           "OSCG(\"Sg1000SF\", 1, 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, 1) + "
           "OSCG(\"Lg1000SF\", 0, 1000, 3000, 0, 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, 1) + "
           "OSCG(\"Og1000SD\", 0.01, 0.5, 0.8, 0.3, 5, 3000, 0.3, 1)\r\n"},
      {"hostile_cutoff_signed_zero",
       s + layer + kOscgFrameHostileValues + oscgFrameSequence("fc", {"3000", "zero", "3000", "nzero"}) +
           oscgFrameOut({"OSCG(\"Sg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 0, fc, 0.3, 1)",
                         "OSCG(\"Sg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 5, fc, 0.6, 1)"})},
      {"hostile_cutoff_infinite_and_large",
       s + layer + kOscgFrameHostileValues +
           oscgFrameSequence("fc", {"3000", "inf", "2000", "1e30", "500", "ninf", "4000", "0", "3000"}) +
           oscgFrameOut({"OSCG(\"Sg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 1, fc, 0.3, 1)"})},
      {"hostile_resonance",
       s + layer + kOscgFrameHostileValues +
           oscgFrameSequence("rs",
                             {"0.3", "nzero", "zero", "1", "1e30", "0.5", "ninf", "0.2", "pnan", "nan"}) +
           oscgFrameOut({"OSCG(\"Sg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 0, 3000, rs, 1)",
                         "OSCG(\"Sg1000SD\", 0, 0.01, 0.5, 0.8, 0.3, 6, 1500, JOIN(rs, 0.4), 1)"})},
      {"hostile_filter_type_and_amount",
       s + layer + kOscgFrameHostileValues +
           oscgFrameSequence("ty", {"0", "1e30", "3", "ninf", "7", "nzero", "17", "nan", "2"}) +
           oscgFrameSequence("am", {"1", "nan", "0.5", "inf", "nzero", "1e30", "pnan", "0.25"}) +
           oscgFrameOut({"OSCG(\"Sg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, ty, 3000, 0.3, 1)",
                         "OSCG(\"Sg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 2, 3000, 0.3, am)"})},
      {"hostile_gain", s + layer + kOscgFrameHostileValues +
                           oscgFrameSequence("gd", {"-6", "nan", "pnan", "-3", "inf", "nzero", "zero", "ninf",
                                                    "1e30", "-12"}) +
                           oscgFrameOut({"OSCG(\"Sd1000SF\", 0, gd, 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, 1)",
                                         "OSCG(\"SC\", 0, JOIN(gd, 0.5))", "OSCG(\"SD\", 0, gd)"})},
      {"hostile_frequency", s + layer + kOscgFrameHostileValues +
                                oscgFrameSequence("cf", {"100", "nan", "pnan", "-300", "inf", "nzero", "zero",
                                                         "ninf", "1e30", "50"}) +
                                oscgFrameOut({"OSCG(\"S0c\", 0, cf)", "OSCG(\"S0C\", 0, JOIN(cf, 10))",
                                              "OSCG(\"S0v\", 0, cf * 3)"})},
      {"hostile_envelope",
       s + layer + kOscgFrameHostileValues +
           oscgFrameSequence("su", {"0.5", "nan", "pnan", "0.7", "inf", "nzero", "zero", "1e30", "0.4"}) +
           oscgFrameSequence("et", {"0.01", "zero", "nzero", "inf", "0.02", "nan", "1e30", "-0.01"}) +
           oscgFrameOut(
               {"OSCG(\"S00000S\", 0, 0.01, 0.02, su, 0.05)", "OSCG(\"S00000S\", 0, et, et, 0.6, et)",
                "OSCG(\"S00000D\", 0, et, 0.02, su, et, 0.5, 0.05)", "OSCG(\"S00000L\", 0, et, et)"})},
  };
}

class RenderIdentityOscgFrame : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    const std::filesystem::path folder = instrumentFolder();
    writeBytes(folder / "frame_stereo.wav", twoToneStereoWav());
  }

  // Two voices (keys 45 and 62) held, then released inside a block. The
  // sum counts the finite samples only (a hostile input may make some NaN);
  // the hash covers every sample's bits.
  RenderHash renderCase(const OscgFrameCase& k) {
    load(k.text, kOscgFrameBlock);
    const int a = play(45);
    const int b = play(62);
    EXPECT_GE(a, 0);
    EXPECT_GE(b, 0);
    RenderHash r;
    auto take = [&](int blocks) {
      for (int i = 0; i < blocks; ++i) r.addBlockAndState(render(kOscgFrameBlock), 2, {});
    };
    take(kOscgFrameHeldBlocks);
    const int64_t release = plugin().samplepos.load() + kOscgFrameReleaseOffset;
    for (int v : {a, b})
      if (v >= 0) voice(v).releaseTime = release;
    take(kOscgFrameReleasedBlocks);
    return r;
  }
};

TEST_F(RenderIdentityOscgFrame, EveryInstrumentRendersTheStoredSamples) {
#if defined(_WIN32)
  // The stored hashes are those of the Linux build (the C library's sinf,
  // exp2f and powf round differently on Windows).
  GTEST_SKIP() << "the stored render hashes are the Linux build's";
#endif
  make();
  checkStoredRenderHashes("render_identity_oscg_frame.txt", "VELOSTRIN_RENDER_IDENTITY_OSCG_FRAME_UPDATE",
                          oscgFrameCases(), [this](const OscgFrameCase& k) { return renderCase(k); });
}

}  // namespace
}  // namespace velostrin::test
