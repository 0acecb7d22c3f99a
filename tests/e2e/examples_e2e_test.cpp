// The instruments of examples/ played by velostrin-render as a user would:
// each must compile with 0 errors (the program exits 0 only then) and sound
// the way its comments say.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_home.h"
#include "wav_file.h"

namespace velostrin::test {
namespace {

namespace fs = std::filesystem;

constexpr double kExamplePi = 3.14159265358979323846;

std::string exampleFile(const std::string& name) {
  return std::string(VELOSTRIN_SOURCE_DIR) + "/examples/" + name;
}

// Runs velostrin-render with the arguments and reads the WAV it wrote.
render::WavData renderExample(const std::vector<std::string>& args, const fs::path& out) {
  std::vector<std::string> argv = {VELOSTRIN_RENDER_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("--out");
  argv.push_back(out.string());
  render::WavData wav;
  const int code = platform::runProcess(argv);
  EXPECT_EQ(code, 0) << "velostrin-render failed (1: the instrument did not compile cleanly)";
  if (code != 0) return wav;
  std::string error;
  EXPECT_TRUE(render::readFloatWav(out.string(), &wav, &error)) << error;
  return wav;
}

// RMS of channel `channel` from `from` to `to` seconds.
double rmsBetween(const render::WavData& wav, double from, double to, int channel = 0) {
  const size_t a = static_cast<size_t>(from * wav.sampleRate);
  const size_t b = std::min(wav.frames(), static_cast<size_t>(to * wav.sampleRate));
  if (b <= a) return 0.0;
  double sum = 0.0;
  for (size_t i = a; i < b; ++i) sum += static_cast<double>(wav.at(i, channel)) * wav.at(i, channel);
  return std::sqrt(sum / static_cast<double>(b - a));
}

// Energy of the Hann-windowed stretch of `count` frames from `from` seconds,
// summed over the DFT bins whose frequency lies in low..high Hz.
double bandEnergy(const render::WavData& wav, double from, size_t count, double low, double high) {
  const size_t start = static_cast<size_t>(from * wav.sampleRate);
  if (start + count > wav.frames()) return 0.0;
  std::vector<double> x(count);
  for (size_t i = 0; i < count; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * kExamplePi * static_cast<double>(i) / static_cast<double>(count));
    x[i] = w * wav.at(start + i, 0);
  }
  const double binHz = static_cast<double>(wav.sampleRate) / static_cast<double>(count);
  double energy = 0.0;
  for (size_t k = static_cast<size_t>(std::ceil(low / binHz)); k <= static_cast<size_t>(high / binHz); ++k) {
    // Goertzel recurrence for bin k.
    const double coefficient = 2.0 * std::cos(2.0 * kExamplePi * static_cast<double>(k) / static_cast<double>(count));
    double s1 = 0.0, s2 = 0.0;
    for (double v : x) {
      const double s0 = v + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    energy += s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  }
  return energy;
}

double decibels(double energyRatio) { return 10.0 * std::log10(energyRatio); }

// The frequency (Hz) of the strongest bin between low and high Hz.
double strongestFrequency(const render::WavData& wav, double from, size_t count, double low, double high) {
  const double binHz = static_cast<double>(wav.sampleRate) / static_cast<double>(count);
  double best = 0.0;
  double bestHz = 0.0;
  for (double f = std::ceil(low / binHz) * binHz; f <= high; f += binHz) {
    const double e = bandEnergy(wav, from, count, f - 0.25 * binHz, f + 0.25 * binHz);
    if (e > best) {
      best = e;
      bestHz = f;
    }
  }
  return bestHz;
}

// The sampled instrument plays a tone Velostrin rendered itself: held past
// the file's end it sustains on its loop at the key's pitch, released it
// fades through the file's own release.
TEST(ExampleInstruments, SampledLoopSustainsOnItsLoopAndFadesThroughItsRelease) {
  TempHome home;
  // The sample, made the way the example's comment tells a user to.
  const fs::path sample = home.path() / "loop_tone.wav";
  ASSERT_EQ(platform::runProcess({VELOSTRIN_RENDER_EXE, "--instrument", exampleFile("first_steps.txt"), "--notes",
                                  "69:100:0:1.2", "--length", "1.8", "--rate", "44100", "--out", sample.string()}),
            0);
  const fs::path instrument = home.path() / "sampled_loop.txt";
  fs::copy_file(exampleFile("sampled_loop.txt"), instrument);

  const render::WavData wav =
      renderExample({"--instrument", instrument.string(), "--notes", "69:100:0:2.5,81:100:3.1:0.5", "--length",
                     "3.7", "--rate", "44100"},
                    home.path() / "sampled.wav");
  ASSERT_EQ(wav.sampleRate, 44100);
  const double early = rmsBetween(wav, 0.9, 1.0);
  const double looped = rmsBetween(wav, 2.1, 2.4);  // the file has ended at 1.8 s: only the loop sounds
  ASSERT_GT(early, 0.01);
  EXPECT_GT(looped, 0.8 * early);
  EXPECT_LT(looped, 1.25 * early);
  EXPECT_NEAR(strongestFrequency(wav, 2.0, 8192, 300, 1000), 440.0, 6.0);
  // Released at 2.5 s: 0.45 s later the release section has faded.
  EXPECT_LT(rmsBetween(wav, 2.95, 3.05), 0.1 * looped);
  // An octave up on key 81.
  EXPECT_NEAR(strongestFrequency(wav, 3.15, 8192, 600, 1200), 880.0, 6.0);
}

// The filter envelope opens the saw stack at the note's start and closes it
// to a low sustain: the highs fall by far more than the lows.
TEST(ExampleInstruments, SubtractiveSynthFilterEnvelopeClosesOnTheHighs) {
  TempHome home;
  const render::WavData wav = renderExample(
      {"--instrument", exampleFile("subtractive.txt"), "--notes", "48:100:0:1.2", "--length", "1.6", "--rate", "44100"},
      home.path() / "subtractive.wav");
  ASSERT_GT(wav.frames(), 0u);
  const size_t n = 4096;
  const double lowEarly = bandEnergy(wav, 0.01, n, 60, 1000);
  const double highEarly = bandEnergy(wav, 0.01, n, 2000, 8000);
  const double lowLate = bandEnergy(wav, 0.8, n, 60, 1000);
  const double highLate = bandEnergy(wav, 0.8, n, 2000, 8000);
  ASSERT_GT(lowLate, 0.0);
  EXPECT_GT(decibels(highEarly / highLate), 15.0) << "the envelope's opening shows in the highs";
  EXPECT_LT(decibels(highLate / lowLate), -40.0) << "the sustained low-pass keeps the highs down";
  EXPECT_GT(decibels(lowEarly / lowLate), -12.0);
  EXPECT_NEAR(strongestFrequency(wav, 0.8, 16384, 100, 160), 130.8, 4.0);
  EXPECT_LT(rmsBetween(wav, 1.5, 1.6), 0.02 * rmsBetween(wav, 0.7, 0.9));  // released at 1.2 s
}

// The effect build passes a short tone through the chain: the tone comes out
// at once, echoes and reverberates after the input has ended, and dies away.
TEST(ExampleInstruments, EffectChainEchoesAndReverberatesItsInput) {
  TempHome home;
  // The instrument build compiles the same file: exit 0 means no errors.
  ASSERT_EQ(platform::runProcess({VELOSTRIN_RENDER_EXE, "--instrument", exampleFile("effect_chain.txt"), "--length",
                                  "0.1", "--out", (home.path() / "compiled.wav").string()}),
            0);
  const fs::path library = home.path() / (std::string("Velostrin.effect") + fs::path(VELOSTRIN_PLUGIN_LIBRARY).extension().string());
  fs::copy_file(VELOSTRIN_PLUGIN_LIBRARY, library);
  const int rate = 48000;
  std::vector<float> burst(static_cast<size_t>(rate / 10), 0.0f);
  for (size_t i = 0; i < burst.size() / 2; ++i)
    burst[i] = 0.5f * static_cast<float>(std::sin(2.0 * kExamplePi * 440.0 * static_cast<double>(i) / rate));
  const std::string input = (home.path() / "burst.wav").string();
  {
    render::WavWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(input, 2, rate, &error)) << error;
    const float* channels[2] = {burst.data(), burst.data()};
    ASSERT_TRUE(writer.write(channels, static_cast<int>(burst.size())));
    ASSERT_TRUE(writer.close(&error)) << error;
  }
  const render::WavData wav =
      renderExample({"--plugin", library.string(), "--instrument", exampleFile("effect_chain.txt"), "--input", input,
                     "--rate", std::to_string(rate), "--length", "2"},
                    home.path() / "chain.wav");
  ASSERT_EQ(wav.channels, 2);
  float peak = 0.0f;
  for (float v : wav.samples) {
    ASSERT_TRUE(std::isfinite(v));
    peak = std::max(peak, std::fabs(v));
  }
  EXPECT_LT(peak, 2.0f);
  const double direct = rmsBetween(wav, 0.0, 0.05);
  const double tail = rmsBetween(wav, 0.2, 0.6);  // the input ended at 0.05 s
  const double late = rmsBetween(wav, 1.7, 2.0);
  EXPECT_GT(direct, 0.05);
  EXPECT_GT(tail, 0.01 * direct);
  EXPECT_LT(late, 0.5 * tail);
  // The first echo, 0.25 s after the tone: more energy there than just before.
  EXPECT_GT(rmsBetween(wav, 0.25, 0.30), 1.5 * rmsBetween(wav, 0.17, 0.22));
}

// Key 25 switches to the pluck, which decays to silence where the default
// sustain holds; the keyswitch key itself does not sound.
TEST(ExampleInstruments, KeyswitchChoosesTheArticulation) {
  TempHome home;
  const render::WavData wav =
      renderExample({"--instrument", exampleFile("keyswitch.txt"), "--notes", "60:100:0:1,25:100:1.3:0.1,60:100:1.5:1",
                     "--length", "2.6", "--rate", "44100"},
                    home.path() / "keyswitch.wav");
  const double sustained = rmsBetween(wav, 0.7, 0.9);
  ASSERT_GT(sustained, 0.02);
  EXPECT_LT(rmsBetween(wav, 1.32, 1.45), 0.01 * sustained) << "a keyswitch key sounds";
  EXPECT_GT(rmsBetween(wav, 1.5, 1.55), 0.3 * sustained);  // the pluck's attack
  EXPECT_LT(rmsBetween(wav, 2.2, 2.4), 0.1 * sustained);   // held, yet decayed
}

// A Standard MIDI File of one controller change: CC 20 = 64 on channel 1 at
// 0.1 s (120 BPM, 480 ticks per quarter).
std::string tapeStartMidi() {
  const unsigned char track[] = {0x60, 0xB0, 20, 64, 0x00, 0xFF, 0x2F, 0x00};
  std::string file = std::string("MThd\0\0\0\x06\0\0\0\x01\x01\xE0", 14);
  file += std::string("MTrk\0\0\0", 7) + static_cast<char>(sizeof track);
  file.append(reinterpret_cast<const char*>(track), sizeof track);
  return file;
}

// The tape stands still until controller 20 starts it; then it plays the
// arpeggio C E G C, one note per beat (0.5 s at 120 BPM), bar after bar.
TEST(ExampleInstruments, TapePatternPlaysItsArpeggioOnceStarted) {
  TempHome home;
  const render::WavData still =
      renderExample({"--instrument", exampleFile("tape_pattern.txt"), "--length", "1", "--rate", "44100"},
                    home.path() / "still.wav");
  EXPECT_LT(rmsBetween(still, 0.0, 1.0), 1e-6);

  const fs::path midi = home.path() / "start.mid";
  writeFile(midi, tapeStartMidi());
  const render::WavData wav =
      renderExample({"--instrument", exampleFile("tape_pattern.txt"), "--midi", midi.string(), "--length", "2.4",
                     "--rate", "44100"},
                    home.path() / "tape.wav");
  ASSERT_GT(rmsBetween(wav, 0.12, 0.3), 0.01);
  // The tape starts with the block that holds the controller change (about
  // 0.09 s); each note lasts 0.2 bar.
  const double keysHz[] = {261.63, 329.63, 392.0, 523.25, 261.63};
  for (int beat = 0; beat < 5; ++beat) {
    SCOPED_TRACE(beat);
    EXPECT_NEAR(strongestFrequency(wav, 0.15 + 0.5 * beat, 4096, 200, 600), keysHz[beat], 8.0);
  }
}

// The one-line example of every function in docs/language.md, compiled in
// one layer: the program exits 0 only when all of them compile.
TEST(ExampleInstruments, EveryOneLineExampleOfTheManualCompiles) {
  TempHome home;
  const std::string manual = readFile(std::string(VELOSTRIN_SOURCE_DIR) + "/docs/language.md");
  ASSERT_FALSE(manual.empty());
  std::string text =
      "MAXDLY 2\r\nCURVE 1, 0, 0, 1, 1\r\nCURVE 2, 0, 0, 1, 1\r\nCURVE 3, 0, 0, 1, 1\r\n"
      "SAMPLE 0, 0\r\nSAMPLE 1, 0\r\nSAMPLE 2, 0\r\nSAMPLE 3, 0\r\nLAYER\r\nx = 0.1\r\ns = 0\r\n";
  int examples = 0;
  size_t start = 0;
  while (start < manual.size()) {
    size_t end = manual.find('\n', start);
    if (end == std::string::npos) end = manual.size();
    std::string row = manual.substr(start, end - start);
    start = end + 1;
    // A table row of the function tables ends with its example: | `...` |
    if (row.rfind("| `", 0) != 0 || row.size() < 6 || row.compare(row.size() - 3, 3, "` |") != 0) continue;
    const size_t open = row.rfind("| `", row.size() - 4);
    if (open == 0) continue;  // a one-cell row
    text += row.substr(open + 3, row.size() - 3 - (open + 3)) + "\r\n";
    ++examples;
  }
  EXPECT_GT(examples, 90);
  const fs::path instrument = home.path() / "manual_examples.txt";
  writeFile(instrument, text);
  EXPECT_EQ(platform::runProcess({VELOSTRIN_RENDER_EXE, "--instrument", instrument.string(), "--notes", "60:100:0:0.05",
                                  "--length", "0.1", "--out", (home.path() / "manual.wav").string(), "--log"}),
            0)
      << text;
}

}  // namespace
}  // namespace velostrin::test
