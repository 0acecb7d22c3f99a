// The rendered samples of the slot players where readings computed ahead of
// their sample (for the positions the player is predicted to take) must
// give way to the reading of the position it does take, compared bit for
// bit with a stored reference: loops wrapped forward and backward inside a
// block, pitch and modulation changing inside a block, releases, the end of
// the data, sub-steps, kernels of every width (with and without phase rows),
// mono and stereo slots, channels read at different positions, gains falling
// to silence and hostile positions (NaN, infinities, huge increments,
// positions near both ends), rendered in blocks as short as one sample.
//
// The reference, tests/fixtures/render_identity_kernel_batch.txt, holds one
// line per instrument: its name, the FNV-1a hash of the bit patterns of both
// output channels over the whole run and the sum of the absolute values.
// Setting VELOSTRIN_RENDER_IDENTITY_KERNEL_BATCH_UPDATE=1 writes the file anew
// from this build.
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
#include "engine/render_fixture.h"
#include "engine/render_hash.h"
#include "samples/audio_fixtures.h"

namespace velostrin::test {
namespace {

constexpr int kBatchHeldFrames = 7680;
constexpr int kBatchReleasedFrames = 5120;
constexpr int kBatchReleaseOffset = 37;

// A 4800-frame 16-bit WAV at 48 kHz whose right channel differs from the left.
std::string kernelBatchWav(bool stereo) {
  constexpr double kPiValue = 3.14159265358979323846;
  std::vector<int64_t> frames;
  for (int i = 0; i < 4800; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    const double left =
        0.5 * std::sin(2.0 * kPiValue * 480.0 * t) + 0.2 * std::sin(2.0 * kPiValue * 2440.0 * t);
    const double right =
        0.4 * std::sin(2.0 * kPiValue * 300.0 * t) + 0.1 * std::sin(2.0 * kPiValue * 3900.0 * t);
    frames.push_back(std::lround(left * 32767.0));
    if (stereo) frames.push_back(std::lround(right * 32767.0));
  }
  return wavFile(WavFields(1, stereo ? 2 : 1, 48000, 16, encodeIntegers(frames, 2, Endian::kLittle)));
}

struct KernelBatchCase {
  const char* name;
  std::string text;
  std::vector<int> blocks;  // block lengths, repeated over the run
};

const std::string kBatchStereo = "SAMPLE 0, \"batch_stereo.wav\", 0, 60";
const std::string kBatchMono = "SAMPLE 1, \"batch_mono.wav\", 0, 60";
const std::string kBatchLooped = ", 0, 0, 0, 0, 10000000000, 1000, 1130";
const std::string kBatchLayer = "\r\nLAYER\r\n";
// Every player the slot sources take: stereo with one position, stereo
// with two, mono source, stereo source on mono data.
const std::string kBatchPlayers =
    "OUT = OSCG(\"S\", 0) + OSCG(\"S0k\", 0, JOIN(1, 1.003)) * 0.5 + OSCG(\"M\", 0) * 0.25 + "
    "OSCG(\"S\", 1) * 0.3\r\n";
// Hostile values as statements compute them.
const std::string kBatchHostile = "z = 0\r\nhn = z / z\r\nhpi = 1 / z\r\nhmi = -1 / z\r\n";

// A frequency factor that holds for 50 samples, then steps, over and over;
// `value` replaces it from sample 3000 to 3400.
std::string kernelBatchStepped(const std::string& value) {
  return "HOLD n = 0\r\nHOLD r = 1\r\nHOLD t = 0\r\nt = t + 1\r\nn = n + 1\r\nIF n < 50 GOTO A\r\n"
         "n = 0\r\nr = r * 1.07\r\nIF r < 4 GOTO A\r\nr = 0.3\r\nLABEL A\r\nq = r\r\n"
         "IF t < 3000 GOTO B\r\nIF t > 3400 GOTO B\r\nq = " +
         value + "\r\nLABEL B\r\n";
}

std::vector<KernelBatchCase> kernelBatchCases() {
  const std::vector<int> plain = {128};
  const std::vector<int> ragged = {1, 2, 3, 128, 5, 4, 7, 64, 3};
  const std::string both = kBatchStereo + kBatchLooped + "\r\n" + kBatchMono + kBatchLooped;
  std::vector<KernelBatchCase> cases = {
      {"loop_wraps_forward", both + kBatchLayer + kBatchPlayers, plain},
      {"loop_wraps_forward_short_blocks", both + kBatchLayer + kBatchPlayers, ragged},
      {"loop_wraps_fast", both + kBatchLayer + "OUT = OSCG(\"S0k\", 0, 3.7) + OSCG(\"M0k\", 0, 2.9)\r\n",
       ragged},
      {"loop_count_two", kBatchStereo + ", 2, 0, 0, 0, 10000000000, 1000, 1130" + kBatchLayer + kBatchPlayers,
       plain},
      // A modulation that falls faster than the increment moves the reading
      // backward through the loop start.
      {"loop_wraps_backward",
       both + kBatchLayer + "HOLD t = 0.05\r\nt = t - 0.00004\r\n" +
           "OUT = OSCG(\"S00001\", 0, t) + OSCG(\"M00001\", 0, t) * 0.5\r\n",
       ragged},
      // The modulation holds for 40 samples, then steps back.
      {"modulation_steps",
       both + kBatchLayer +
           "HOLD n = 0\r\nHOLD t = 0\r\nn = n + 1\r\nIF n < 40 GOTO A\r\nn = 0\r\nt = t - 0.0011\r\n"
           "LABEL A\r\nOUT = OSCG(\"S00001\", 0, t) + OSCG(\"M00001\", 0, t) * 0.5 + "
           "OSCG(\"S00001\", 1, JOIN(t, 0)) * 0.5\r\n",
       ragged},
      {"modulation_moving",
       both + kBatchLayer +
           "OUT = OSCG(\"S0000S\", 0, 0.0004, 0.3) + OSCG(\"M0000S\", 0, 0.0002, 1.1) * 0.5\r\n",
       plain},
      {"direction_backward",
       kBatchStereo + ", 0, 1, 0, 0, 10000000000, 1000, 1130" + kBatchLayer + kBatchPlayers, plain},
      {"direction_forward_backward",
       kBatchStereo + ", 0, 2, 0, 0, 10000000000, 1000, 1130" + kBatchLayer + kBatchPlayers, ragged},
      // Pitch steps every 50 samples, inside the blocks, and moves at every
      // sample through the layer modulators.
      {"pitch_steps",
       both + kBatchLayer + kernelBatchStepped("r") +
           "OUT = OSCG(\"S0k\", 0, q) + OSCG(\"M0k\", 0, q) * 0.5 + OSCG(\"S0k\", 1, q) * 0.3\r\n",
       ragged},
      {"pitch_moving", both + kBatchLayer + "FREQLFO 1, 3, 1, 700, 0.05, 0.1, 0\r\n" + kBatchPlayers, plain},
      // Releases inside a block: the crossfade into the release section and
      // the loop left at the release.
      {"release_one_shot_release",
       kBatchStereo + ", 1, 0, 0, 0, 3600\r\n" + kBatchMono + ", 1, 0, 0, 0, 3600" + kBatchLayer +
           kBatchPlayers,
       ragged},
      {"release_looped_release",
       kBatchStereo + ", 0, 0, 0, 0, 3600, 1000, 1130\r\n" + kBatchMono + ", 0, 0, 0, 0, 3600, 1000, 1130" +
           kBatchLayer + kBatchPlayers,
       ragged},
      {"release_looped_envelope",
       both + kBatchLayer +
           "OUT = OSCG(\"Sg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, 1) + "
           "OSCG(\"Mg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, 1) * 0.5\r\n",
       plain},
      // One-shot data played fast past its end, and a gain that falls to
      // silence and back (the read position starts again).
      {"slot_end",
       kBatchStereo + ", 1\r\n" + kBatchMono + ", 1" + kBatchLayer +
           "OUT = OSCG(\"S0k\", 0, 2.5) + OSCG(\"M0k\", 0, 1.7) * 0.5 + OSCG(\"S\", 1) * 0.3\r\n",
       ragged},
      {"gain_to_silence",
       both + kBatchLayer +
           "HOLD n = 0\r\nn = n + 1\r\ng = 1\r\nIF n < 300 GOTO A\r\ng = 0\r\nIF n < 310 GOTO A\r\nn = 0\r\n"
           "LABEL A\r\nOUT = OSCG(\"SC\", 0, g) + OSCG(\"MC\", 0, g) * 0.5\r\n",
       ragged},
      {"sub_steps_three", "QUALITY 4096, 7, 0, 1, 3\r\n" + both + kBatchLayer + kBatchPlayers, ragged},
      {"sub_steps_two_k3", "QUALITY 4096, 3, 0, 1, 2\r\n" + both + kBatchLayer + kBatchPlayers, plain},
  };
  // Kernels of other widths: with phase rows (power-of-two scales) and
  // without, and no interpolation at all.
  const char* const kernels[][2] = {
      {"kernel_k0", "QUALITY 4096, 0"},         {"kernel_k1", "QUALITY 256, 1"},
      {"kernel_k2_no_rows", "QUALITY 4096, 2"}, {"kernel_k3", "QUALITY 4096, 3"},
      {"kernel_k5_no_rows", "QUALITY 4096, 5"}, {"kernel_k15", "QUALITY 8192, 15"},
      {"kernel_k31", "QUALITY 8192, 31"},       {"kernel_k31_no_rows", "QUALITY 65536, 31"},
  };
  for (const auto& k : kernels)
    cases.push_back({k[0], std::string(k[1]) + "\r\n" + both + kBatchLayer + kBatchPlayers, ragged});
  // Hostile frequency factors and modulations for 400 samples.
  const char* const hostile[][2] = {
      {"hostile_nan", "hn"},           {"hostile_inf", "hpi"},       {"hostile_minus_inf", "hmi"},
      {"hostile_zero", "0"},           {"hostile_negative", "-1.3"}, {"hostile_huge", "1e30"},
      {"hostile_minus_huge", "-1e30"}, {"hostile_near_end", "1000"},
  };
  for (const auto& h : hostile) {
    const std::string v = h[1];
    cases.push_back({h[0],
                     both + kBatchLayer + kBatchHostile + kernelBatchStepped(v) +
                         "m = 0\r\nIF t < 3500 GOTO C\r\nIF t > 3900 GOTO C\r\nm = " + v +
                         " * 0.00001\r\nLABEL C\r\n"
                         "OUT = OSCG(\"S0k001\", 0, q, m) + OSCG(\"M0k001\", 0, q, m) * 0.5 + "
                         "OSCG(\"S0k001\", 1, JOIN(q, 1), JOIN(m, 0)) * 0.3\r\n",
                     ragged});
  }
  // Positions near both ends of the data: modulations that hold the
  // reading a few frames inside the start and the end.
  cases.push_back({"positions_near_ends",
                   kBatchStereo + ", 1\r\n" + kBatchMono + ", 1" + kBatchLayer +
                       "HOLD t = 0\r\nt = t + 1\r\nm = 0.0001 - t * 0.00000875\r\n"
                       "IF t < 4000 GOTO A\r\nm = 0.09985 - t * 0.00000875\r\nLABEL A\r\n"
                       "OUT = OSCG(\"S00001\", 0, m) + OSCG(\"M00001\", 0, m) * 0.5\r\n",
                   ragged});
  return cases;
}

class RenderIdentityKernelBatch : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    const std::filesystem::path folder = instrumentFolder();
    writeBytes(folder / "batch_stereo.wav", kernelBatchWav(true));
    writeBytes(folder / "batch_mono.wav", kernelBatchWav(false));
  }

  // Renders `frames` frames in the case's block lengths, from block `next`.
  void take(const KernelBatchCase& k, int frames, size_t& next, RenderHash& r) {
    while (frames > 0) {
      const int n = std::min(frames, k.blocks[next++ % k.blocks.size()]);
      r.add(render(n), 2);
      frames -= n;
    }
  }

  // Two voices (keys 45 and 62) held, then released inside a block.
  RenderHash renderCase(const KernelBatchCase& k) {
    load(k.text, 128);
    const int a = play(45);
    const int b = play(62);
    EXPECT_GE(a, 0);
    EXPECT_GE(b, 0);
    RenderHash r;
    size_t next = 0;
    take(k, kBatchHeldFrames, next, r);
    const int64_t release = plugin().samplepos.load() + kBatchReleaseOffset;
    for (int v : {a, b})
      if (v >= 0) voice(v).releaseTime = release;
    take(k, kBatchReleasedFrames, next, r);
    return r;
  }
};

TEST_F(RenderIdentityKernelBatch, EveryInstrumentRendersTheStoredSamples) {
#if defined(_WIN32)
  // The stored hashes are those of the Linux build (the C libraries' sinf,
  // exp2f and powf differ in the last bit).
  GTEST_SKIP() << "the stored render hashes are the Linux build's";
#endif
  make();
  checkStoredRenderHashes(
      "render_identity_kernel_batch.txt", "VELOSTRIN_RENDER_IDENTITY_KERNEL_BATCH_UPDATE", kernelBatchCases(),
      [this](const KernelBatchCase& k) { return renderCase(k); }, "kernel batch identity");
}

}  // namespace
}  // namespace velostrin::test
