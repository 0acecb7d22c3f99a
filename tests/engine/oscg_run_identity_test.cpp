// The rendered samples of OSCG voices whose arguments are constant, so that
// their lists run in stretches: envelopes whose attack, decay and release end
// inside blocks, notes released inside a block (one-shot and looped slots,
// with and without a release section and a loop count), loops played in each
// direction and wrapping inside a stretch, gains that fall below the silence
// threshold, mono and stereo slots, every filter code with several filter
// types, every gain and frequency code, every envelope code, other kernels
// and sub-steps, blocks of 1, 2, 33, 100 and 512 samples and several voices.
// Compared bit for bit with a stored reference, as RenderIdentity does; the
// hash also covers each voice's state after every block.
//
// The reference, tests/fixtures/render_identity_oscg_run.txt, holds one line
// per instrument: its name, the FNV-1a hash and the sum of the absolute
// values of the finite samples. Setting VELOSTRIN_RENDER_IDENTITY_OSCG_RUN_UPDATE=1
// writes the file anew from this build.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/hang_guard.h"
#include "engine/render_hash.h"
#include "midi/midi_fixture.h"
#include "samples/audio_fixtures.h"

namespace velostrin::test {
namespace {

// Samples rendered per instrument, whatever its block size; the notes are
// released at kOscgRunReleaseAt.
constexpr int kOscgRunSamples = 8192;
constexpr int kOscgRunReleaseAt = 5011;

struct OscgRunCase {
  const char* name;
  std::string text;
  int block;
};

// SAMPLE slot, file, normalisation, centre note, loop count, direction,
// start, end, release start, loop start, loop end.
std::string oscgRunSample(const char* file, int loopCount, int direction, const char* release) {
  return "SAMPLE 0, \"" + std::string(file) + "\", 0, 60, " + std::to_string(loopCount) + ", " +
         std::to_string(direction) + ", 0, 0, " + release + ", 1000, 3000\r\n";
}

std::vector<OscgRunCase> oscgRunCases() {
  const std::string looped = oscgRunSample("run_stereo.wav", 0, 0, "10000000000") + "LAYER\r\n";
  const std::string voice = "OSCG(\"Sg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, 1)";
  const std::string bench = "OUT = " + voice + " * 0.05\r\n";
  // A short envelope: attack, decay and release end within a few blocks.
  const std::string shortEnvelope =
      "OUT = OSCG(\"Sg1000SF\", 0, 0.004, 0.02, 0.6, 0.03, 0, 3000, 0.3, 1)\r\n";
  auto with = [](const std::string& sample, const std::string& statements) {
    return sample + "LAYER\r\n" + statements;
  };
  auto mode = [&](const std::string& m, const std::string& args) {
    return looped + "OUT = OSCG(\"" + m + "\", 0, " + args + ")\r\n";
  };
  return {
      // The benchmark's voice over every block length.
      {"bench_512", looped + bench, 512},
      {"bench_100", looped + bench, 100},
      {"bench_33", looped + bench, 33},
      {"bench_2", looped + bench, 2},
      {"bench_1", looped + bench, 1},
      {"short_envelope_512", looped + shortEnvelope, 512},
      {"short_envelope_33", looped + shortEnvelope, 33},
      {"short_envelope_1", looped + shortEnvelope, 1},
      // Layouts: one-shot, one-shot with release, looped with and without a
      // count, looped with release with and without a count.
      {"one_shot", with(oscgRunSample("run_stereo.wav", 1, 0, "10000000000"), shortEnvelope), 100},
      {"one_shot_release", with(oscgRunSample("run_stereo.wav", 1, 0, "4500"), shortEnvelope), 100},
      {"one_shot_release_early", with(oscgRunSample("run_stereo.wav", 1, 0, "2000"), shortEnvelope), 512},
      {"one_shot_release_long", with(oscgRunSample("run_stereo.wav", 1, 0, "4000"), bench), 512},
      {"looped_counted", with(oscgRunSample("run_stereo.wav", 3, 0, "10000000000"), shortEnvelope), 100},
      {"looped_counted_512", with(oscgRunSample("run_stereo.wav", 2, 0, "10000000000"), bench), 512},
      {"looped_release", with(oscgRunSample("run_stereo.wav", 0, 0, "3500"), shortEnvelope), 33},
      {"looped_release_counted", with(oscgRunSample("run_stereo.wav", 4, 0, "3500"), shortEnvelope), 100},
      {"looped_release_counted_512", with(oscgRunSample("run_stereo.wav", 2, 0, "3500"), bench), 512},
      // Loop directions: backward, forward-backward, backward-forward.
      {"direction_backward", with(oscgRunSample("run_stereo.wav", 0, 1, "10000000000"), bench), 100},
      {"direction_forward_backward", with(oscgRunSample("run_stereo.wav", 0, 2, "10000000000"), bench), 33},
      {"direction_backward_forward_counted",
       with(oscgRunSample("run_stereo.wav", 3, 3, "3500"), shortEnvelope), 100},
      // A mono slot (stereo source and mono source).
      {"mono_slot", with(oscgRunSample("run_mono.wav", 0, 0, "10000000000"), bench), 100},
      {"mono_slot_mono_source",
       with(oscgRunSample("run_mono.wav", 0, 0, "10000000000"),
            "OUT = OSCG(\"Mg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, 1) * 0.05\r\n"),
       100},
      // Constant modulation (the channels read apart) and the layer phase.
      {"constant_modulation", mode("Sg100xSF", "0.003, 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, 1"), 100},
      // The silence threshold: a high one, crossed as the envelope falls.
      {"silence_threshold", "SILTH 0.3\r\n" + looped + shortEnvelope, 100},
      {"silence_threshold_gain", "SILTH 0.001\r\n" + mode("SC1000S", "0.0005, 0.01, 0.5, 0.8, 0.3"), 33},
      // Filters: codes 1..4 and several types, resonant.
      {"filter_d_lowpass", mode("Sg1000Sd", "0.01, 0.5, 0.8, 0.3, 0, 0.3, 1"), 100},
      {"filter_D_highpass", mode("Sg1000SD", "0.01, 0.5, 0.8, 0.3, 1, 800, 0.5, 1"), 100},
      {"filter_f_bandpass", mode("Sg1000Sf", "0.01, 0.5, 0.8, 0.3, 2, 0.9, 0.8"), 100},
      {"filter_F_resonant", mode("Sg1000SF", "0.01, 0.5, 0.8, 0.3, 3, 1200, 0.95, 0.5"), 100},
      {"filter_F_type5", mode("Sg1000SF", "0.01, 0.5, 0.8, 0.3, 5, 2000, 0.6, 1"), 33},
      {"filter_F_type10", mode("Sg1000SF", "0.01, 0.5, 0.8, 0.3, 10, 700, 0.7, 1"), 33},
      {"filter_F_saturated", mode("Sg1000SF", "0.01, 0.5, 0.8, 0.3, 101, 1500, 0.5, 2"), 100},
      {"filter_oversampled", "QUALITY 4096, 7, 0, 1, 1, 10, 2\r\n" + looped + bench, 100},
      // Gain codes 0..7 (with arguments where they read one).
      {"gain_0", mode("S01000S", "0.01, 0.5, 0.8, 0.3"), 100},
      {"gain_2", mode("Sk1000S", "0.7, 0.01, 0.5, 0.8, 0.3"), 100},
      {"gain_3", mode("SC1000S", "0.4, 0.01, 0.5, 0.8, 0.3"), 100},
      {"gain_4", mode("Sd1000S", "-6, 0.01, 0.5, 0.8, 0.3"), 100},
      {"gain_5", mode("SG1000S", "0.01, 0.5, 0.8, 0.3"), 100},
      {"gain_6", mode("SK1000S", "0.6, 0.01, 0.5, 0.8, 0.3"), 100},
      {"gain_7", mode("SD1000S", "-3, 0.01, 0.5, 0.8, 0.3"), 100},
      // Frequency codes 0..7.
      {"frequency_0", mode("SgA000S", "0.01, 0.5, 0.8, 0.3"), 100},
      {"frequency_2", mode("Sgk000S", "1.5, 0.01, 0.5, 0.8, 0.3"), 100},
      {"frequency_3", mode("Sgv000S", "330, 0.01, 0.5, 0.8, 0.3"), 100},
      {"frequency_3_negative", mode("Sgv000S", "-4, 0.01, 0.5, 0.8, 0.3"), 100},
      {"frequency_4", mode("Sgc000S", "-250, 0.01, 0.5, 0.8, 0.3"), 100},
      {"frequency_5", mode("SgF000S", "0.01, 0.5, 0.8, 0.3"), 100},
      {"frequency_6", mode("SgK000S", "0.75, 0.01, 0.5, 0.8, 0.3"), 100},
      {"frequency_7", mode("SgC000S", "700, 0.01, 0.5, 0.8, 0.3"), 100},
      // Envelope codes 0..3 and none.
      {"envelope_none", mode("Sg1000", ""), 100},
      {"envelope_0", mode("Sg1000L", "0.02, 0.05"), 100},
      {"envelope_2", mode("Sg1000F", "0, 0.002, 0.01, 0.01, 0.05, 0.4, 0.04"), 100},
      {"envelope_2_retrigger", mode("Sg1000F", "1010, 0.002, 0.01, 0.01, 0.05, 0.4, 0.04"), 100},
      {"envelope_3", mode("Sg1000D", "0.01, 0.02, 0.7, 0.05, 0.3, 0.04"), 100},
      {"envelope_3_linear", mode("Sg1000D", "-0.01, -0.02, 0.7, -0.05, 0.3, -0.04"), 33},
      // Other kernels and sub-steps.
      {"kernel_k3", "QUALITY 4096, 3\r\n" + looped + bench, 100},
      {"kernel_k0", "QUALITY 4096, 0\r\n" + looped + bench, 100},
      {"kernel_k2_no_rows", "QUALITY 4096, 2\r\n" + looped + bench, 33},
      {"sub_steps_two", "QUALITY 4096, 7, 0, 1, 2\r\n" + looped + bench, 100},
      {"sub_steps_three_k3", "QUALITY 4096, 3, 0, 1, 3\r\n" + looped + shortEnvelope, 33},
      // Several OSCG voices in one list.
      {"two_players",
       looped + "OUT = " + voice +
           " * 0.05 + OSCG(\"Sgk000SD\", 0, 0.5, 0.01, 0.5, 0.8, 0.3, 1, 900, 0.4, 1)\r\n",
       100},
  };
}

class RenderIdentityOscgRun : public MidiFixture {
 protected:
  void SetUp() override {
    MidiFixture::SetUp();
    const std::filesystem::path folder = home_.path() / "instruments";
    std::filesystem::create_directories(folder);
    writeBytes(folder / "run_stereo.wav", twoToneStereoWav());
    std::vector<int64_t> frames;
    for (int i = 0; i < 4800; ++i) {
      const double t = static_cast<double>(i) / 48000.0;
      frames.push_back(std::lround(
          (0.45 * std::sin(6.283185307179586 * 520.0 * t) + 0.25 * std::sin(6.283185307179586 * 2210.0 * t)) *
          32767.0));
    }
    writeBytes(folder / "run_mono.wav",
               wavFile(WavFields(1, 1, 48000, 16, encodeIntegers(frames, 2, Endian::kLittle))));
  }

  // Keys 45 and 62 from the start, 57 from inside the first blocks, all
  // released at kOscgRunReleaseAt.
  RenderHash renderCase(const OscgRunCase& k) {
    load(k.text, k.block);
    const int64_t start = plugin().samplepos.load();
    std::vector<int> voices;
    for (const auto& [key, delay] : {std::pair{45, 0}, std::pair{62, 0}, std::pair{57, 211}}) {
      const int v = play(key, 100, start + delay);
      EXPECT_GE(v, 0) << "key " << key;
      if (v >= 0) voices.push_back(v);
    }
    RenderHash r;
    bool released = false;
    for (int at = 0; at < kOscgRunSamples; at += k.block) {
      if (!released && at + k.block > kOscgRunReleaseAt) {
        released = true;
        for (int v : voices) voice(v).releaseTime = start + kOscgRunReleaseAt;
      }
      const std::vector<std::vector<float>>& out = render(k.block);
      std::vector<float> state;
      for (int v : voices) state.push_back(voice(v).frequencyAndState);
      r.addBlockAndState(out, 2, state);
    }
    return r;
  }
};

TEST_F(RenderIdentityOscgRun, EveryInstrumentRendersTheStoredSamples) {
#if defined(_WIN32)
  // The stored hashes are those of the Linux build (the C library's sinf,
  // exp2f and powf round differently on Windows).
  GTEST_SKIP() << "the stored render hashes are the Linux build's";
#endif
  make("IO 1, 2\r\n");
  checkStoredRenderHashes(
      "render_identity_oscg_run.txt", "VELOSTRIN_RENDER_IDENTITY_OSCG_RUN_UPDATE", oscgRunCases(),
      [this](const OscgRunCase& k) { return renderCase(k); }, "oscg run identity");
}

}  // namespace
}  // namespace velostrin::test
