// test-labels: threads
// A whole instrument rendered by velostrin-render: the note's frequency
// measured from the WAV file it writes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/render_fixture.h"
#include "platform/platform.h"
#include "support/temp_home.h"
#include "wav_file.h"

namespace velostrin::test {
namespace {

// The phase advances by FREQ times 2π/48000 per frame and drops by 2π once it reaches π, so it
// stays near [-π, π) and SIN gives one cycle per period at 48 kHz.
constexpr const char* kSineInstrument =
    "LAYER\r\n"
    "HOLD phase = 0\r\n"
    "phase = phase + FREQ * 0.000130899694\r\n"  // 2 pi / 48000
    "IF phase < 3.14159265 GOTO W\r\n"
    "phase = phase - 6.28318531\r\n"
    "LABEL W\r\n"
    "OUT = SIN(phase) * GAIN * 0.5\r\n";

// Positive-going zero crossings between two frames, with the crossing
// instants interpolated: the frequency in Hz.
template <typename Sample>
double measuredFrequency(Sample sample, double sampleRate, size_t from, size_t to) {
  // -1 marks "no crossing yet"; interpolated instants are never negative because they start at
  // from.
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i) {
    const double a = sample(i - 1);
    const double b = sample(i);
    if (a < 0.0 && b >= 0.0) {
      // Linear interpolation of the zero between frames i-1 and i: a = -0.25, b = 0.75 puts it at
      // i-1 + 0.25.
      const double t = static_cast<double>(i - 1) + a / (a - b);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  // One crossing or none spans no full period, so 0 is returned.
  if (crossings < 2) return 0.0;
  // The crossings bound crossings-1 periods; 11 crossings over 1090.9 frames at 48000 Hz give 10 ×
  // 48000 / 1090.9 ≈ 440 Hz.
  return (crossings - 1) * sampleRate / (last - first);
}

class RenderEndToEndInProcess : public RenderFixture {};

TEST_F(RenderEndToEndInProcess, AnInstrumentDrivenByFreqPlaysKey69At440Hz) {
  load(kSineInstrument, 512);
  play(69, 100);
  const std::vector<float> out = renderChannel(100, 0, 512);  // 1.07 s
  const auto sample = [&](size_t i) { return static_cast<double>(out[i]); };
  // The window runs from 0.1 s to 0.9 s.
  EXPECT_NEAR(measuredFrequency(sample, 48000.0, 4800, 43200), 440.0, 0.05);
  float peak = 0.0f;
  for (size_t i = 4800; i < 43200; ++i) peak = std::fmax(peak, std::fabs(out[i]));
  // The expected peak is 0.5 × 0.787² ≈ 0.31.
  EXPECT_NEAR(peak, 0.5f * std::pow(100.0f / 127.0f, 2.0f), 1e-3f);  // GAIN: velocity 100, VELTRACK 2
}

TEST(RenderEndToEnd, AnInstrumentDrivenByFreqPlaysKey69At440Hz) {
  TempHome home;
  const auto instrument = home.path() / "sine.txt";
  writeFile(instrument, kSineInstrument);
  const std::string out = (home.path() / "a440.wav").string();
  ASSERT_EQ(platform::runProcess({VELOSTRIN_RENDER_EXE, "--instrument", instrument.string(), "--notes",
                                  "69:100:0:1", "--length", "1.2", "--rate", "48000", "--out", out}),
            0);
  render::WavData wav;
  std::string error;
  ASSERT_TRUE(render::readFloatWav(out, &wav, &error)) << error;
  ASSERT_EQ(wav.sampleRate, 48000);
  // At least 48000 frames are needed so that the window up to frame 43200 lies inside the file.
  ASSERT_GE(wav.frames(), 48000u);
  const auto sample = [&](size_t i) { return static_cast<double>(wav.at(i, 0)); };
  EXPECT_NEAR(measuredFrequency(sample, wav.sampleRate, 4800, 43200), 440.0, 0.05);
  float peak = 0.0f;
  for (size_t i = 4800; i < 43200; ++i) peak = std::fmax(peak, std::fabs(wav.at(i, 0)));
  EXPECT_NEAR(peak, 0.5f * std::pow(100.0f / 127.0f, 2.0f), 1e-3f);  // GAIN: velocity 100, VELTRACK 2
}

}  // namespace
}  // namespace velostrin::test
