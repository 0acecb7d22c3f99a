// The examples docs/language.md gives for the entries whose behaviour is
// easy to get wrong, read from the manual itself, compiled by the loader and
// played through the host's processReplacing entry: each must do what the
// manual's text around it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "e2e/manual_text.h"
#include "engine/render_fixture.h"
#include "midi/note_off.h"
#include "midi/note_on.h"

namespace velostrin::test {
namespace {

constexpr double kManualPi = 3.14159265358979323846;

double rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to && i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// The amplitude of the sine component at f Hz in x[from, from + count),
// count holding whole periods of f.
double amplitudeAt(const std::vector<float>& x, size_t from, size_t count, double f, double rate) {
  double re = 0.0, im = 0.0;
  for (size_t i = 0; i < count; ++i) {
    const double phase = 2.0 * kManualPi * f * static_cast<double>(i) / rate;
    re += x[from + i] * std::cos(phase);
    im += x[from + i] * std::sin(phase);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(count);
}

class ManualExamples : public RenderFixture {
 protected:
  void note(int key, int channel = 0) {
    noteOn(plugin(), key, 127, 0, channel, 0, plugin().samplepos.load(), kNoTime, 1);
  }
  void release(int key, int channel = 0) {
    noteOff(plugin(), key, 0, plugin().samplepos.load(), 0x80, 0.0f, -1, 0.0f, channel, -1);
  }
  // The layers of the sounding voices, in rising order.
  std::vector<int> soundingLayers() {
    std::vector<int> layers;
    for (const Voice& v : plugin().voices.voices)
      if (v.frequencyAndState > 0.0f) layers.push_back(v.layerIndex);
    std::sort(layers.begin(), layers.end());
    return layers;
  }
  // Renders `seconds` and returns the left output.
  std::vector<float> play(double seconds, float rate = kRate) {
    return renderChannel(static_cast<int>(std::ceil(seconds * rate / kBlock)));
  }
  // One layer per statement text, layer i started by key 60 + i alone:
  // plays each layer after the last one's voices are gone and returns its
  // output, left and right, after `seconds`.
  std::vector<std::vector<std::vector<float>>> layerOutputs(const std::vector<std::string>& statements,
                                                            double seconds) {
    std::string text;
    for (size_t i = 0; i < statements.size(); ++i) {
      const std::string key = std::to_string(60 + i);
      text += "LAYER\r\nONNOTEON " + key + ", " + key + "\r\n" + statements[i] + "\r\n";
    }
    load(text);
    std::vector<std::vector<std::vector<float>>> outputs;
    for (size_t i = 0; i < statements.size(); ++i) {
      dispatch(vst::effMainsChanged, 0, 0);  // the host's suspend and resume free every voice
      dispatch(vst::effMainsChanged, 0, 1);
      note(60 + static_cast<int>(i));
      std::vector<std::vector<float>> both(2);
      for (int b = 0; b < static_cast<int>(std::ceil(seconds * kRate / kBlock)); ++b) {
        const std::vector<std::vector<float>>& out = render();
        for (int c = 0; c < 2; ++c) both[c].insert(both[c].end(), out[c].begin(), out[c].end());
      }
      outputs.push_back(both);
    }
    return outputs;
  }
  // The last left and right samples of each layer's output after 10 ms.
  std::vector<std::pair<float, float>> settled(const std::vector<std::string>& statements) {
    std::vector<std::pair<float, float>> values;
    for (const auto& both : layerOutputs(statements, 0.01))
      values.emplace_back(both[0].back(), both[1].back());
    return values;
  }
};

TEST_F(ManualExamples, GroupNeedsOffgroupToCutTheOtherLayersNotes) {
  const std::string example = manualBlock("an exclusive group: each new note cuts the other layer's note");
  ASSERT_FALSE(example.empty());
  struct Case {
    std::string text;
    std::vector<int> afterSecondNote;
  };
  const Case cases[] = {
      {example, {2}}, {withoutLines(example, "OFFGROUP"), {1, 2}},  // GROUP alone: no exclusive group
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    load(c.text);
    note(48);
    play(0.05);
    ASSERT_EQ(soundingLayers(), std::vector<int>{1});
    note(72);
    play(0.1);  // the forced release of 0.01 s has ended
    EXPECT_EQ(soundingLayers(), c.afterSecondNote);
  }
  // Neither a note of the same key nor one on another channel is cut.
  load(example);
  note(72);
  note(50, 1);
  play(0.05);
  note(72);
  play(0.1);
  EXPECT_EQ(soundingLayers().size(), 3u);
}

TEST_F(ManualExamples, RoundRobinCountsFromZeroAndEveryCountNeedsALayer) {
  const std::string example =
      manualBlock("round robin: notes 0, 2, 4, ... play the first layer, 1, 3, 5, ... the second");
  ASSERT_FALSE(example.empty());
  load(example);
  // The layer each note started: the one whose count of voices grew.
  std::vector<int> started;
  int before[3] = {0, 0, 0};
  for (int n = 0; n < 4; ++n) {
    note(60);
    play(0.01);
    int now[3] = {0, 0, 0};
    for (int layer : soundingLayers()) ++now[layer];
    for (int layer = 1; layer <= 2; ++layer)
      if (now[layer] > before[layer]) started.push_back(layer);
    std::copy(now, now + 3, before);
  }
  EXPECT_EQ(started, (std::vector<int>{1, 2, 1, 2}));
  // The second layer alone: nothing counts the notes, it never plays.
  const size_t second = example.find("LAYER\r\nONRROBIN 1");
  load(example.substr(0, example.find("LAYER\r\n")) + example.substr(second));
  for (int n = 0; n < 3; ++n) note(60 + n);
  play(0.01);
  EXPECT_TRUE(soundingLayers().empty());
}

TEST_F(ManualExamples, SigmdwIsTheFormulaTheManualGives) {
  const std::string example = manualRowExample("SIGMDW");
  ASSERT_EQ(example, "OUT = SIGMDW(OUT, 4, 0.5) + 0.5");
  const auto sigm = [](double x, double k) { return 2.0 / (1.0 + std::exp(-k * x)) - 1.0; };
  const auto formula = [](double x, double k, double w) {
    return 2.0 * w / (1.0 + std::exp(-k * x)) + (1.0 - w) * x - 1.0;
  };
  const std::vector<std::pair<float, float>> out = settled({
      "OUT = 0.25\r\n" + example,
      "OUT = SIGMDW(0.25, 4, 0)",
      "OUT = SIGMDW(0.25, 4, 1)",
      "OUT = SIGMDW(-0.5, 2, 0.3)",
  });
  // The example mixes the sigmoid and x half and half; w = 0 gives x - 1,
  // w = 1 the sigmoid.
  EXPECT_NEAR(out[0].first, 0.5 * sigm(0.25, 4) + 0.5 * 0.25, 1e-6);
  EXPECT_NEAR(out[1].first, 0.25 - 1.0, 1e-6);
  EXPECT_NEAR(out[2].first, sigm(0.25, 4), 1e-6);
  EXPECT_NEAR(out[3].first, formula(-0.5, 2, 0.3), 1e-6);
}

TEST_F(ManualExamples, PanIsABalanceNotConstantPower) {
  const std::string example = manualRowExample("PAN");
  ASSERT_EQ(example, "OUT = PAN(OUT, -50)");
  // A pair of left 0.2, right 0.1: the mono sum is 0.15.
  const std::string pair = "OUT = JOIN(0.2, 0.1)\r\n";
  const double h = std::sqrt(0.5);
  const std::vector<std::pair<float, float>> out = settled({
      pair + example,
      pair + "OUT = PAN(OUT, 0)",
      pair + "OUT = PAN(OUT, -100)",
      pair + "OUT = PAN(OUT, 100)",
      "OUT = PAN(0.1, -50)",
  });
  const double expected[][2] = {{h * 0.15 + h * 0.2, h * 0.1}, {0.2, 0.1}, {0.15, 0.0}, {0.0, 0.15}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(out[i].first, expected[i][0], 1e-6);
    EXPECT_NEAR(out[i].second, expected[i][1], 1e-6);
  }
  // A mono signal at -50: 3 dB up on the left, 3 dB down on the right.
  EXPECT_NEAR(20.0 * std::log10(out[4].first / 0.1), 3.01, 0.01);
  EXPECT_NEAR(20.0 * std::log10(out[4].second / 0.1), -3.01, 0.01);
}

TEST_F(ManualExamples, SupersawDetuneIsAFractionOfTheFrequencyPerStep) {
  const std::string example = manualRowExample("SUPERSAW1");
  ASSERT_EQ(example, "OUT = GAIN * SUPERSAW1(0.005, 0.6, 3)");
  // The manual's example at 200 Hz: its saws lie within 3 % of the pitch, so
  // the 200 Hz region holds the tone's strongest component.
  load("LAYER\r\nBASEF 200\r\nKEYCENTER 60\r\n" + example + "\r\n");
  note(60);
  const std::vector<float> tone = play(0.3);
  const size_t from = tone.size() - 9600;  // 0.2 s: 40 periods of 200 Hz
  const double at200 = amplitudeAt(tone, from, 9600, 200.0, kRate);
  for (double f : {100.0, 150.0, 250.0, 300.0})
    EXPECT_GT(at200, 3.0 * amplitudeAt(tone, from, 9600, f, kRate)) << f;
  // One step each side (count 1) at detune 0.25: saws at 0.75, 1 and 1.25
  // times 400 Hz, the side ones at the centre's level (the DC filter, a
  // high-pass at 400 Hz, tilts them a little).
  load("LAYER\r\nBASEF 400\r\nKEYCENTER 60\r\nOUT = SUPERSAW1(0.25, 1, 1)\r\n");
  note(60);
  const std::vector<float> three = play(0.3);
  const double centre = amplitudeAt(three, three.size() - 9600, 9600, 400.0, kRate);
  for (double f : {300.0, 500.0})
    EXPECT_NEAR(amplitudeAt(three, three.size() - 9600, 9600, f, kRate) / centre, 1.0, 0.25) << f;
  EXPECT_LT(amplitudeAt(three, three.size() - 9600, 9600, 350.0, kRate), 0.05 * centre);
}

TEST_F(ManualExamples, Eq3dbTypesAsTheManualDescribesThem) {
  ASSERT_NE(manualRowExample("EQ3DB"), "");
  struct Case {
    int type;
    const char* gains;
    double f, low, high;  // the change in dB lies in low..high
  };
  const Case cases[] = {
      // Type 1: flat within 1 dB, shallow cuts.
      {1, "0, 0, 0", 50, -1, 1},
      {1, "0, 0, 0", 1000, -1, 1},
      {1, "0, 0, 0", 12000, -1, 1},
      {1, "-40, 0, 0", 50, -20, -10},
      {1, "0, -40, 0", 1000, -20, -10},
      // Type 5: deep cuts, not flat at 0 dB around the split frequencies.
      {5, "-40, 0, 0", 50, -45, -35},
      {5, "0, -40, 0", 1000, -50, -35},
      {5, "0, 0, 0", 1000, -15, -5},
      {5, "0, 0, 0", 12000, 0.5, 5.5},
      // Type 0 acts as 1.
      {0, "-40, 0, 0", 50, -20, -10},
  };
  // A 0.5 sine through a 300/3000 Hz split.
  std::vector<std::string> layers;
  for (const Case& c : cases)
    layers.push_back("OUT = EQ3DB(" + std::to_string(c.type) + ", 0.5 * SIN(TIME * 6.2831853 * " +
                     std::to_string(c.f) + "), 300, 3000, " + c.gains + ")");
  const auto outputs = layerOutputs(layers, 0.3);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", gains " << c.gains << ", " << c.f << " Hz");
    const std::vector<float>& out = outputs[i][0];
    const double db = 20.0 * std::log10(amplitudeAt(out, out.size() - 9600, 9600, c.f, kRate) / 0.5);
    EXPECT_GE(db, c.low);
    EXPECT_LE(db, c.high);
  }
}

TEST_F(ManualExamples, MaxdlyBelowTheLinesMinimumChangesNothing) {
  const std::string example =
      manualBlock("MAXDLY 0.5 still gives a 2 s echo: the lines hold about 5.9 s at 44.1 kHz");
  ASSERT_FALSE(example.empty());
  const float rate = 44100.0f;
  load(example, kBlock, rate);
  EXPECT_NEAR(plugin().rates.maxDelaySeconds, 262143.0f / rate, 1e-4f);
  note(69);
  std::vector<float> out = play(0.05, rate);
  release(69);
  const std::vector<float> rest = play(2.2, rate);
  out.insert(out.end(), rest.begin(), rest.end());
  const auto at = [&](double seconds) {
    const size_t i = static_cast<size_t>(seconds * rate);
    return rms(out, i, i + 441);
  };
  ASSERT_GT(at(0.02), 0.1);                     // the note
  EXPECT_LT(at(0.5), 1e-4);                     // it has ended
  EXPECT_NEAR(at(2.02), 0.5 * at(0.02), 0.01);  // its echo, 2 s later
  // The line is a power of two of samples: MAXDLY 6 doubles it.
  load("MAXDLY 6\r\n", kBlock, rate);
  EXPECT_NEAR(plugin().rates.maxDelaySeconds, 524287.0f / rate, 1e-4f);
}

TEST_F(ManualExamples, AHeldVoiceEndsAfterASecondOfSilenceUnlessAnEnvelopeKeepsIt) {
  const std::string example =
      manualBlock("a held note whose sound starts 1.5 s late: the GAINENV hold keeps it");
  ASSERT_FALSE(example.empty());
  struct Case {
    std::string text;
    bool sounds;
  };
  const Case cases[] = {
      {example, true},
      {withoutLines(example, "GAINENV"), false},
      // Held, and silent for 50 ms between two sounds: it sounds on.
      {"LAYER\r\nOUT = 0.3 * SAT((0.1 - TIME) * 1000) + 0.3 * SAT((TIME - 0.15) * 1000)\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    load(c.text);
    note(69);
    const std::vector<float> out = play(1.8);  // held throughout
    EXPECT_EQ(rms(out, static_cast<size_t>(1.6 * kRate), out.size()) > 0.05, c.sounds);
  }
}

TEST_F(ManualExamples, GainenvReachesOutOnlyThroughGain) {
  const std::string example =
      manualBlock("GAINENV shapes OUT through GAIN: decays to half, fades after the note off");
  ASSERT_FALSE(example.empty());
  struct Case {
    std::string text;
    double sustainRatio;  // the level at 0.5 s over the level at 0.01 s
    bool soundsAfterRelease;
  };
  std::string unshaped = example;
  unshaped.replace(unshaped.find("GAIN * "), 7, "");
  const Case cases[] = {{example, 0.5, false}, {unshaped, 1.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    load(c.text);
    note(69);
    const std::vector<float> held = play(0.6);
    release(69);
    const std::vector<float> after = play(0.6);
    const size_t w = static_cast<size_t>(kRate / 440.0 * 4.0);  // four periods
    const size_t peak = static_cast<size_t>(0.01 * kRate), sustain = static_cast<size_t>(0.5 * kRate);
    EXPECT_NEAR(rms(held, sustain, sustain + w) / rms(held, peak, peak + w), c.sustainRatio, 0.1);
    EXPECT_EQ(rms(after, after.size() - w, after.size()) > 0.01, c.soundsAfterRelease);
  }
}

}  // namespace
}  // namespace velostrin::test
