// A slot built by SAMPLES from a file recorded an octave low, and a slot
// built by RENDER from it, played by a LAYER through velostrin-render: the
// note sounds at the pitch the slots' centre notes give.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "samples/audio_fixtures.h"
#include "support/temp_home.h"
#include "wav_file.h"

namespace velostrin::test {
namespace {

constexpr double kSummedPi = 3.14159265358979323846;

// Positive-going zero crossings of channel 0 between two frames: the
// frequency in Hz.
double measuredFrequency(const render::WavData& wav, size_t from, size_t to) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (size_t i = from + 1; i < to && i < wav.frames(); ++i) {
    const double a = wav.at(i - 1, 0);
    const double b = wav.at(i, 0);
    if (a < 0.0 && b >= 0.0) {
      const double t = static_cast<double>(i - 1) + a / (a - b);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) * static_cast<double>(wav.sampleRate) / (last - first);
}

TEST(SummedSampleEndToEnd, ALayerPlaysSummedSlotsAtTheirPitch) {
  TempHome home;
  // Two seconds of 240 Hz recorded with centre note 57: as a slot of centre
  // note 69 it sounds at 480 Hz on key 69.
  std::vector<double> sine;
  for (int i = 0; i < 96000; ++i) sine.push_back(0.5 * std::sin(2.0 * kSummedPi * 240.0 * i / 48000.0));
  writeBytes(home.path() / "low.wav",
             wavFile(WavFields(3, 1, 48000, 32, encodeFloats(sine, 4, Endian::kLittle))));
  struct Case {
    const char* slot;
    int key;
    double hz;
  };
  for (const Case& k : {Case{"0", 69, 480.0}, Case{"1", 81, 960.0}}) {
    SCOPED_TRACE(k.slot);
    const auto instrument = home.path() / "summed.txt";
    writeFile(instrument, std::string("SAMPLES 0, 1.5, 1, 48000, 69, 0, \"low.wav\", 1, 1, 57\r\n"
                                      "RENDER 1, 1.2, 2, 48000, 69, 0, 0, 1, 1, 69, 0, 0, 1, 10, 0\r\n"
                                      "LAYER\r\nOUT = OSCG(\"M\", ") +
                              k.slot + ") * 0.5\r\n");
    const std::string out = (home.path() / "summed.wav").string();
    ASSERT_EQ(platform::runProcess({VELOSTRIN_RENDER_EXE, "--instrument", instrument.string(), "--notes",
                                    std::to_string(k.key) + ":127:0:1", "--length", "1", "--rate", "48000",
                                    "--out", out}),
              0);
    render::WavData wav;
    std::string error;
    ASSERT_TRUE(render::readFloatWav(out, &wav, &error)) << error;
    ASSERT_GE(wav.frames(), 40000u);
    EXPECT_NEAR(measuredFrequency(wav, 4800, 38400), k.hz, 0.5);
    float peak = 0.0f;
    for (size_t i = 4800; i < 38400; ++i) peak = std::fmax(peak, std::fabs(wav.at(i, 0)));
    EXPECT_GT(peak, 0.05f);
  }
}

}  // namespace
}  // namespace velostrin::test
