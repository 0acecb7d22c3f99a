// The first example a new user hears, played by velostrin-render: one note
// and a fifth, each a spectrum of harmonics with nothing between them.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sound_measures.h"
#include "support/temp_home.h"
#include "wav_file.h"

namespace velostrin::test {
namespace {

constexpr double kFirstStepsPi = 3.14159265358979323846;
// With 65536 points at 48 kHz each bin is about 0.732 Hz wide, and the window spans about 1.37 s.
constexpr size_t kFftSize = 65536;

// Magnitudes of channel 0 from frame `from` on, through a four-term
// Blackman-Harris window (side lobes below -92 dB).
std::vector<double> spectrum(const render::WavData& wav, size_t from) {
  std::vector<std::complex<double>> x(kFftSize);
  for (size_t i = 0; i < kFftSize; ++i) {
    const double t = 2.0 * kFirstStepsPi * static_cast<double>(i) / static_cast<double>(kFftSize);
    const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    x[i] = w * wav.at(from + i, 0);
  }
  render::fft(x);
  // The input is real, so the upper half of the transform mirrors the lower and only the lower
  // half is kept.
  std::vector<double> m(kFftSize / 2);
  for (size_t i = 0; i < m.size(); ++i) m[i] = std::abs(x[i]);
  return m;
}

// Key 69 gives 440 Hz, key 60 about 261.63 Hz and key 67 about 392.0 Hz.
double keyHz(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

TEST(FirstStepsExample, HarmonicsOnlyWithNothingBetweenThemAbove60dB) {
  TempHome home;
  const std::string example = std::string(VELOSTRIN_SOURCE_DIR) + "/examples/first_steps.txt";
  struct Case {
    const char* notes;
    std::vector<int> keys;
  };
  for (const Case& k : {Case{"60:100:0:2", {60}}, Case{"60:100:0:2,67:100:0:2", {60, 67}}}) {
    SCOPED_TRACE(k.notes);
    const std::string out = (home.path() / "first.wav").string();
    ASSERT_EQ(platform::runProcess({VELOSTRIN_RENDER_EXE, "--instrument", example, "--notes", k.notes,
                                    "--length", "2.2", "--rate", "48000", "--out", out}),
              0);
    render::WavData wav;
    std::string error;
    ASSERT_TRUE(render::readFloatWav(out, &wav, &error)) << error;
    // Frame 28800 plus 65536 frames ends near 1.97 s, inside the 2.2 s render, so every `wav.at`
    // in `spectrum` stays in range.
    ASSERT_GE(wav.frames(), 28800 + kFftSize);
    // From 0.6 s on the envelope holds its sustain.
    const std::vector<double> m = spectrum(wav, 28800);
    const double binHz = 48000.0 / static_cast<double>(kFftSize);
    // 261.63 Hz over a 0.732 Hz bin is about 357.2, so bin 357 is taken as the fundamental.
    const double fundamental = m[static_cast<size_t>(std::lround(keyHz(60) / binHz))];
    ASSERT_GT(fundamental, 1.0);
    double worst = 0.0;
    double worstHz = 0.0;
    // The search starts at 40 Hz (bin 54), which skips DC and the lowest bins.
    for (size_t b = static_cast<size_t>(40.0 / binHz); b < m.size(); ++b) {
      const double hz = static_cast<double>(b) * binHz;
      bool nearHarmonic = false;
      for (int key : k.keys) {
        const double f0 = keyHz(key);
        // The nearest harmonic number is taken: 785 Hz over 261.63 Hz rounds to 3, which is 784.9
        // Hz, 0.1 Hz away. A bin counts as a harmonic when it lies within 12 Hz (about 16 bins) of
        // a harmonic of any played key.
        const double n = std::round(hz / f0);
        if (n >= 1.0 && std::fabs(hz - n * f0) < 12.0) nearHarmonic = true;
      }
      if (!nearHarmonic && m[b] > worst) {
        worst = m[b];
        worstHz = hz;
      }
    }
    // Below -60 dB means the worst bin is under a thousandth of the fundamental. A worst of zero
    // gives minus infinity, which passes.
    EXPECT_LT(20.0 * std::log10(worst / fundamental), -60.0) << "at " << worstHz << " Hz";
  }
}

}  // namespace
}  // namespace velostrin::test
