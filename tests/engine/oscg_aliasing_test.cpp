// Aliasing of a recorded slot played far above its centre note. The player
// reads the recording at fractional positions; whatever the interpolation
// leaves of the recording's images (at k * 48 kHz +- f before transposing)
// folds back into the audible band once the read rate is several times the
// recording's. The windowed-sinc kernel removes most of those images; reading
// the frame under the position (no zero crossings) keeps them.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/render_fixture.h"
#include "samples/audio_fixtures.h"

namespace velostrin::test {
namespace {

constexpr double kAliasPi = 3.14159265358979323846;
constexpr double kAliasRateHz = 48000.0;
constexpr size_t kWindowStart = 4096;  // past the start of the note
constexpr size_t kWindowLength = 16384;

// Amplitude of the component at `hz` over the analysis window, weighed with a
// four-term Blackman-Harris window: its side lobes (-92 dB) keep the wanted
// partials from leaking into the bins where the aliases are looked for.
double amplitudeAt(const std::vector<float>& x, double hz) {
  std::complex<double> sum = 0.0;
  double weights = 0.0;
  for (size_t n = 0; n < kWindowLength; ++n) {
    const double u = 2.0 * kAliasPi * static_cast<double>(n) / static_cast<double>(kWindowLength - 1);
    const double w =
        0.35875 - 0.48829 * std::cos(u) + 0.14128 * std::cos(2.0 * u) - 0.01168 * std::cos(3.0 * u);
    weights += w;
    sum += w * static_cast<double>(x[kWindowStart + n]) *
           std::polar(1.0, -2.0 * kAliasPi * hz * static_cast<double>(n) / kAliasRateHz);
  }
  return 2.0 * std::abs(sum) / weights;
}

// A frequency folded into 0 .. 24 kHz.
double folded(double hz) {
  double f = std::fmod(std::fabs(hz), kAliasRateHz);
  return f > kAliasRateHz / 2.0 ? kAliasRateHz - f : f;
}

struct Measurement {
  double wanted;  // power of the transposed partials
  double alias;   // power at the folded images of the first orders
};

// `partials` are the recording's frequencies, `ratio` the transposition. The
// images of orders 1..kOrders on both sides of each partial are looked up
// where they fold to. An image within kGuardHz of a wanted partial or of the
// band's ends is left out (the window cannot tell it apart there), and images
// that fold onto the same place are counted once.
Measurement measure(const std::vector<float>& out, const std::vector<double>& partials, double ratio) {
  constexpr int kOrders = 16;
  constexpr double kGuardHz = 60.0;
  Measurement m{0.0, 0.0};
  std::vector<double> wanted;
  for (double f : partials) {
    wanted.push_back(f * ratio);
    const double a = amplitudeAt(out, f * ratio);
    m.wanted += a * a;
  }
  std::vector<double> seen;
  for (double f : partials)
    for (int k = 1; k <= kOrders; ++k)
      for (double side : {-1.0, 1.0}) {
        const double hz = folded(ratio * (k * kAliasRateHz + side * f));
        bool skip = hz < kGuardHz || hz > kAliasRateHz / 2.0 - kGuardHz;
        for (double w : wanted) skip = skip || std::fabs(hz - w) < kGuardHz;
        for (double s : seen) skip = skip || std::fabs(hz - s) < kGuardHz;
        if (skip) continue;
        seen.push_back(hz);
        const double a = amplitudeAt(out, hz);
        m.alias += a * a;
      }
  return m;
}

double decibels(double powerRatio) { return 10.0 * std::log10(powerRatio); }

class OscgAliasing : public RenderFixture {
 protected:
  // A 16-bit mono WAV at 48 kHz, 4 s long (enough for the highest case's
  // analysis window): the sum of equal partials peaking at no more than 0.5.
  void writeTone(const std::string& name, const std::vector<double>& partials) {
    const std::filesystem::path folder = instrumentFolder();
    std::vector<int64_t> samples;
    const double amplitude = 0.5 / static_cast<double>(partials.size());
    for (int i = 0; i < 4 * 48000; ++i) {
      double v = 0.0;
      for (double f : partials) v += amplitude * std::sin(2.0 * kAliasPi * f * i / kAliasRateHz);
      samples.push_back(std::lround(v * 32767.0));
    }
    writeBytes(folder / name,
               wavFile(WavFields(1, 1, 48000, 16, encodeIntegers(samples, 2, Endian::kLittle))));
  }

  // Plays `key` on the slot (centre note 69) under `quality` and measures.
  Measurement playAndMeasure(const std::string& quality, const std::vector<double>& partials, int key) {
    load(quality + "SAMPLE 0, \"tone.wav\", 0, 69\r\nLAYER\r\nOUT = OSCG(\"M\", 0)\r\n");
    EXPECT_GE(play(key, 127), 0);
    const std::vector<float> out = renderChannel(static_cast<int>((kWindowStart + kWindowLength) / kBlock));
    return measure(out, partials, std::pow(2.0, (key - 69) / 12.0));
  }
};

// Each case is played with the kernel every load starts from, with the kernel
// of the default Settings.ini ("QUALITY 4096, 7, 0, 1") and with no zero
// crossings. Measured folded-image power relative to the wanted partials:
//   case              load default   Settings.ini   no zero crossings
//   3 kHz, +29        -69.9 dB       -63.4 dB       -19.0 dB
//   5.5 kHz, +17      -69.3 dB       -59.2 dB       -13.7 dB
//   harmonics, +34    -70.1 dB       -59.5 dB       -28.1 dB
// The sinc kernels must stay below -50 dB: about 9 dB of margin over the
// worst measured case, and still some 20 dB under what a drop-sample reading
// gives. The reading without zero crossings must show its aliases above
// -40 dB, so the measurement is seen to find them when they are there.
TEST_F(OscgAliasing, TheSincKernelKeepsTheFoldedImagesOfAHighNoteDown) {
  constexpr double kSincLimitDb = -50.0;
  constexpr double kDropSampleFloorDb = -40.0;
  struct Case {
    const char* what;
    std::vector<double> partials;  // every transposed partial stays below 24 kHz
    int key;                       // well above the centre note, away from a whole ratio
  };
  const Case cases[] = {
      {"a 3 kHz sine 29 semitones up", {3000.0}, 69 + 29},
      {"a 5.5 kHz sine 17 semitones up", {5500.0}, 69 + 17},
      {"three harmonics of 500 Hz 34 semitones up", {500.0, 1000.0, 1500.0}, 69 + 34},
  };
  struct Kernel {
    const char* quality;
    bool sinc;
  };
  const Kernel kernels[] = {
      {"", true},
      {"QUALITY 4096, 7, 0, 1\r\n", true},
      {"QUALITY 4096, 0\r\n", false},
  };
  for (const Case& c : cases) {
    writeTone("tone.wav", c.partials);
    const double partialAmplitude = 0.5 / static_cast<double>(c.partials.size());
    const double wantedPower = static_cast<double>(c.partials.size()) * partialAmplitude * partialAmplitude;
    for (const Kernel& k : kernels) {
      SCOPED_TRACE(std::string(c.what) + ", kernel \"" + k.quality + "\"");
      const Measurement m = playAndMeasure(k.quality, c.partials, c.key);
      const double aliasDb = decibels(m.alias / m.wanted);
      if (k.sinc) {
        // The partials pass at their level...
        EXPECT_NEAR(decibels(m.wanted / wantedPower), 0.0, 0.2);
        // ...and their folded images stay far below them.
        EXPECT_LT(aliasDb, kSincLimitDb);
      } else {
        EXPECT_GT(aliasDb, kDropSampleFloorDb);
      }
    }
  }
}

}  // namespace
}  // namespace velostrin::test
