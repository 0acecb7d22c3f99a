// OSCG through the whole path: instruments loaded by the real loader (sample
// slots filled by SAMPLE from WAV files the tests write), notes started by
// voice start, blocks rendered by the host's entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ops_sample_osc.h"
#include "engine/render_fixture.h"
#include "samples/audio_fixtures.h"

namespace velostrin::test {
namespace {

constexpr double kOscgPi = 3.14159265358979323846;
constexpr double kRateHz = 48000.0;

// Positive-going zero crossings between two frames, the crossing instants
// interpolated: the frequency in Hz.
double oscgFrequency(const std::vector<float>& x, size_t from, size_t to) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (size_t i = from + 1; i < to && i < x.size(); ++i) {
    const double a = x[i - 1];
    const double b = x[i];
    if (a < 0.0 && b >= 0.0) {
      const double t = static_cast<double>(i - 1) + a / (a - b);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return (crossings - 1) * kRateHz / (last - first);
}

// Amplitude of the component at `hz` over [from, to) (a single DFT bin).
double amplitudeAt(const std::vector<float>& x, double hz, size_t from, size_t to) {
  std::complex<double> sum = 0.0;
  for (size_t i = from; i < to; ++i)
    sum += static_cast<double>(x[i]) * std::polar(1.0, -2.0 * kOscgPi * hz * static_cast<double>(i) / kRateHz);
  return 2.0 * std::abs(sum) / static_cast<double>(to - from);
}

float peakOf(const std::vector<float>& x, size_t from, size_t to) {
  float peak = 0.0f;
  for (size_t i = from; i < to && i < x.size(); ++i) peak = std::fmax(peak, std::fabs(x[i]));
  return peak;
}

// The largest step between neighbouring samples: a click shows as a jump.
float largestStep(const std::vector<float>& x, size_t from, size_t to) {
  float step = 0.0f;
  for (size_t i = from + 1; i < to && i < x.size(); ++i) step = std::fmax(step, std::fabs(x[i] - x[i - 1]));
  return step;
}

// A 16-bit WAV at 48 kHz: each channel a list of sine pieces.
struct Piece {
  int frames;
  double hz;
  double amplitude;
};

std::vector<int64_t> sineSamples(const std::vector<Piece>& pieces) {
  std::vector<int64_t> out;
  double phase = 0.0;
  for (const Piece& p : pieces)
    for (int i = 0; i < p.frames; ++i) {
      out.push_back(static_cast<int64_t>(std::lround(p.amplitude * 32767.0 * std::sin(phase))));
      phase += 2.0 * kOscgPi * p.hz / kRateHz;
    }
  return out;
}

class Oscg : public RenderFixture {
 protected:
  // Writes a WAV beside the instruments the fixture loads.
  void writeWav(const std::string& name, const std::vector<Piece>& left,
                const std::vector<Piece>& right = {}) {
    const std::filesystem::path folder = instrumentFolder();
    std::vector<int64_t> l = sineSamples(left);
    std::vector<int64_t> interleaved;
    uint16_t channels = 1;
    if (right.empty()) {
      interleaved = l;
    } else {
      channels = 2;
      const std::vector<int64_t> r = sineSamples(right);
      for (size_t i = 0; i < l.size(); ++i) {
        interleaved.push_back(l[i]);
        interleaved.push_back(i < r.size() ? r[i] : 0);
      }
    }
    writeBytes(folder / name,
               wavFile(WavFields(1, channels, 48000, 16, encodeIntegers(interleaved, 2, Endian::kLittle))));
  }

  // Plays `key` for `frames` frames and returns output channel c.
  std::vector<float> playFor(int key, int frames, int c = 0) {
    EXPECT_GE(play(key, 127), 0);
    return renderChannel(frames / kBlock, c);
  }
};

TEST_F(Oscg, AnEmptyModeIsASineAtFreqWithGainOne) {
  load("LAYER\r\nOUT = OSCG(\"\")\r\n");
  const std::vector<float> out = playFor(69, 9600);
  EXPECT_NEAR(oscgFrequency(out, 480, 9600), 440.0, 0.05);
  EXPECT_NEAR(peakOf(out, 480, 9600), 1.0f, 1e-3f);
}

TEST_F(Oscg, ARecordedSlotSoundsAtItsCentreNoteAndAnOctaveUp) {
  writeWav("tone.wav", {{48000, 440.0, 0.5}});
  struct Case {
    const char* mode;
    int key;
    double hz;
  };
  for (const Case& k : {Case{"M", 69, 440.0}, Case{"M", 81, 880.0}, Case{"S", 57, 220.0}}) {
    SCOPED_TRACE(std::string(k.mode) + " key " + std::to_string(k.key));
    load(std::string("SAMPLE 0, \"tone.wav\", 0, 69\r\nLAYER\r\nOUT = OSCG(\"") + k.mode + "\", 0)\r\n");
    const std::vector<float> out = playFor(k.key, 9600);
    EXPECT_NEAR(oscgFrequency(out, 480, 9600), k.hz, 0.05);
    EXPECT_NEAR(peakOf(out, 480, 9600), 0.5f, 2e-3f);
  }
}

TEST_F(Oscg, StereoAndMonoSourcesOnStereoAndMonoSlots) {
  writeWav("stereo.wav", {{24000, 440.0, 0.5}}, {{24000, 440.0, 0.25}});
  writeWav("mono.wav", {{24000, 440.0, 0.5}});
  struct Case {
    const char* file;
    const char* mode;
    float left;
    float right;
  };
  for (const Case& k : {Case{"stereo.wav", "S", 0.5f, 0.25f}, Case{"stereo.wav", "M", 0.5f, 0.5f},
                        Case{"mono.wav", "S", 0.5f, 0.5f}}) {
    SCOPED_TRACE(std::string(k.file) + " " + k.mode);
    load(std::string("SAMPLE 0, \"") + k.file + "\"\r\nLAYER\r\nOUT = OSCG(\"" + k.mode + "\", 0)\r\n");
    ASSERT_GE(play(69, 127), 0);
    std::vector<float> left;
    std::vector<float> right;
    for (int b = 0; b < 100; ++b) {
      const auto& out = render();
      left.insert(left.end(), out[0].begin(), out[0].end());
      right.insert(right.end(), out[1].begin(), out[1].end());
    }
    EXPECT_NEAR(peakOf(left, 480, 6400), k.left, 2e-3f);
    EXPECT_NEAR(peakOf(right, 480, 6400), k.right, 2e-3f);
  }
}

TEST_F(Oscg, ALoopPlaysOnWithoutAClick) {
  // 480 Hz: 100 frames a period, so the loop 1000..3000 holds whole periods.
  writeWav("loop.wav", {{4800, 480.0, 0.5}});
  load(
      "SAMPLE 0, \"loop.wav\", 0, 69, 0, 0, 0, 0, 10000000000, 1000, 3000\r\nLAYER\r\nOUT = OSCG(\"M\", "
      "0)\r\n");
  const std::vector<float> out = playFor(69, 48000);
  // Long after the file's end the loop still sounds, at the same pitch.
  EXPECT_NEAR(oscgFrequency(out, 40000, 48000), 480.0, 0.05);
  EXPECT_NEAR(peakOf(out, 40000, 48000), 0.5f, 5e-3f);
  const float sineStep = static_cast<float>(0.5 * 2.0 * kOscgPi * 480.0 / kRateHz);
  EXPECT_LT(largestStep(out, 100, 48000), sineStep * 1.1f);
}

TEST_F(Oscg, ALoopCountOfTwoPlaysTheLoopTwiceThenTheRest) {
  writeWav("loop.wav", {{4800, 480.0, 0.5}});
  load(
      "SAMPLE 0, \"loop.wav\", 0, 69, 2, 0, 0, 0, 10000000000, 1000, 3000\r\nLAYER\r\nOUT = OSCG(\"M\", "
      "0)\r\n");
  const std::vector<float> out = playFor(69, 9600);
  // 4800 frames and one more pass of the 2000-frame loop.
  EXPECT_GT(peakOf(out, 6000, 6600), 0.45f);
  EXPECT_EQ(peakOf(out, 6900, 9600), 0.0f);
}

// Loop points given at run time on a one-shot slot: "L" loops 1000..3000 of
// the whole buffer, "V" the same file frames inside the region 500..4000
// (positions relative to the region's start); loop mode 1 plays through.
TEST_F(Oscg, RunTimeLoopsPlayOnOrThrough) {
  writeWav("tone.wav", {{4800, 480.0, 0.5}});
  struct Case {
    const char* call;
    bool loops;
  };
  for (const Case& k :
       {Case{"OSCG(\"L\", 0, 1000, 3000, 0)", true}, Case{"OSCG(\"V\", 0, 500, 4000, 1000, 3000, 0)", true},
        Case{"OSCG(\"V\", 0, 500, 4000, 1000, 3000, 3)", false},
        Case{"OSCG(\"L\", 0, 1000, 3000, 1)", false}}) {
    SCOPED_TRACE(k.call);
    // No loop crossfade: the file's loop holds whole periods already.
    load(std::string(
             "SAMPLE 0, \"tone.wav\", 0, 69, 1, 0, 0, 0, 10000000000, 0, 10000000000, 0\r\nLAYER\r\nOUT = ") +
         k.call + "\r\n");
    const std::vector<float> out = playFor(69, 19200);
    if (k.loops) {
      EXPECT_NEAR(oscgFrequency(out, 12000, 19200), 480.0, 0.05);
      EXPECT_NEAR(peakOf(out, 12000, 19200), 0.5f, 5e-3f);
      const float sineStep = static_cast<float>(0.5 * 2.0 * kOscgPi * 480.0 / kRateHz);
      EXPECT_LT(largestStep(out, 100, 19200), sineStep * 1.1f);
    } else {
      EXPECT_EQ(peakOf(out, 12000, 19200), 0.0f);
    }
  }
}

TEST_F(Oscg, TheReleaseSectionPlaysAfterTheNoteEnds) {
  // 480 Hz up to frame 3600, then 960 Hz: the release section.
  writeWav("release.wav", {{3600, 480.0, 0.5}, {1200, 960.0, 0.5}});
  load("SAMPLE 0, \"release.wav\", 0, 69, 0, 0, 0, 0, 3600, 1000, 3000\r\nLAYER\r\nOUT = OSCG(\"M\", 0)\r\n");
  const int v = play(69, 127);
  ASSERT_GE(v, 0);
  std::vector<float> held = renderChannel(150);  // 9600 frames: looping
  EXPECT_NEAR(oscgFrequency(held, 6000, 9600), 480.0, 0.05);
  voice(v).releaseTime = plugin().samplepos.load();
  std::vector<float> after = renderChannel(50);  // 3200 frames
  EXPECT_NEAR(oscgFrequency(after, 100, 1000), 960.0, 0.5);
  EXPECT_EQ(peakOf(after, 1300, 3200), 0.0f);
}

TEST_F(Oscg, ASyntheticSlotPlaysItsPartials) {
  load("SAMPLE 0, 0, 0, 0.5, 2, 0\r\nLAYER\r\nOUT = OSCG(\"S\", 0)\r\n");
  const std::vector<float> out = playFor(69, 9600);
  EXPECT_NEAR(amplitudeAt(out, 440.0, 4800, 9600), 1.0, 0.01);
  EXPECT_NEAR(amplitudeAt(out, 880.0, 4800, 9600), 0.5, 0.01);
}

TEST_F(Oscg, AShiftedSlotNumberFollowsSampleOff) {
  load("SAMPLE 215, 0\r\nLAYER\r\nSAMPLEOFF 10\r\nOUT = OSCG(\"S\", 205)\r\n");
  const std::vector<float> out = playFor(69, 4800);
  EXPECT_NEAR(oscgFrequency(out, 480, 4800), 440.0, 0.05);
}

TEST_F(Oscg, UnusableSourcesAreSilent) {
  for (const char* line : {"OUT = OSCG(\"S\", 3)\r\n",        // an empty slot
                           "OUT = OSCG(\"S\", 9)\r\n",        // beyond the table
                           "OUT = OSCG(\"y\", 6, 1)\r\n"}) {  // no such shape
    SCOPED_TRACE(line);
    load(std::string("SAMPLE 4, 0\r\nLAYER\r\n") + line);
    EXPECT_EQ(peakOf(playFor(69, 1024), 0, 1024), 0.0f);
  }
}

TEST_F(Oscg, ShapedOscillatorsUseTheLayerLfoShapes) {
  // Pulse with a 0.25 duty cycle: +1 for a quarter of the period, -1 for the rest.
  load("LAYER\r\nOUT = OSCG(\"y0A\", 1, 0.25)\r\n");
  const std::vector<float> out = playFor(69, 4800);
  int high = 0;
  for (size_t i = 0; i < 4800; ++i) {
    ASSERT_EQ(std::fabs(out[i]), 1.0f) << i;
    if (out[i] > 0.0f) ++high;
  }
  EXPECT_NEAR(high / 4800.0, 0.25, 0.01);
}

// Hostile run-time arguments (NaN, huge, negative positions and loop modes,
// runaway frequencies and modulation) never read outside the slot's data.
TEST_F(Oscg, HostileArgumentsStayInsideTheData) {
  writeWav("tone.wav", {{4800, 480.0, 0.5}}, {{4800, 480.0, 0.25}});
  const char* calls[] = {
      "OSCG(\"V\", 0, n, big, -big, 5, -3)",
      "OSCG(\"V\", 0, -big, big, big, -big, big)",
      "OSCG(\"L\", 0, 3000, 1000, 2)",
      "OSCG(\"L\", 0, 0, 0, 0)",
      "OSCG(\"Sgv\", 0, big)",
      "OSCG(\"Sgv\", 0, -big)",
      "OSCG(\"Sgv\", 0, n)",
      "OSCG(\"S00001\", 0, n)",
      "OSCG(\"M00001\", 0, big)",
      "OSCG(\"S00001\", 0, -big)",
      "OSCG(\"Sgv001\", 0, 1e-30, -big)",
      "OSCG(\"S0v0000F\", 0, 440, 30, n, 0, 1)",
  };
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    load(std::string("SAMPLE 0, \"tone.wav\", 0, 69, 0, 0, 0, 0, 3000, 1000, 2000\r\nLAYER\r\n") +
         "z = 0\r\nn = z / z\r\nbig = 1e30\r\nOUT = " + call + "\r\n");
    const int v = play(69, 127);
    ASSERT_GE(v, 0);
    renderChannel(20);
    voice(v).releaseTime = plugin().samplepos.load();
    renderChannel(20);
  }
}

// The POST section plays OSCG without the envelope.
TEST_F(Oscg, ThePostSectionPlaysWithoutTheEnvelope) {
  load("POST\r\nOUT = OSCG(\"O0v000S\", 480, 0.01, 0.5, 0.8, 0.3)\r\nLAYER\r\nOUT = 0\r\n");
  const std::vector<float> out = renderChannel(75);
  EXPECT_NEAR(oscgFrequency(out, 0, 4800), 480.0, 0.05);
  EXPECT_NEAR(peakOf(out, 0, 4800), 1.0f, 1e-3f);
}

TEST(OscgShapes, PartialShapeValues) {
  const float pi = static_cast<float>(kOscgPi);
  struct Case {
    int shape;
    float phase;
    float value;
  };
  const Case cases[] = {
      {0, pi / 2, 1.0f},
      {1, -0.1f, -1.0f},
      {1, 0.0f, 1.0f},
      {2, pi / 2, 0.5f},
      {3, pi / 2, 1.0f},
      {3, 3 * pi / 4, 0.5f},
      {3, -3 * pi / 4, -0.5f},
      {5, -pi / 2, -1.0f},
      {6, pi / 6, std::pow(0.5f, 0.1f)},
      {9, pi, 0.0f},
      {12, pi / 2, 0.5f - std::pow(0.5f, 59.0f)},
      {13, 1.0f, 0.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(partialShapeValue(c.shape, c.phase), c.value, 1e-5f) << c.shape;
  for (int i = 0; i < 100; ++i) {
    const float noise = partialShapeValue(4, 0.0f);
    EXPECT_TRUE(noise >= -1.0f && noise < 1.0f);
    const float positive = partialShapeValue(99, 0.0f);
    EXPECT_TRUE(positive >= 0.0f && positive < 1.0f);
  }
}

// The envelope "S": attack 0.01 (exponential), decay -0.2 (linear) to 0.5,
// release 0.3 (exponential). The source is a pulse that never leaves +1, so
// the output is the envelope itself.
TEST_F(Oscg, TheSustainEnvelopeFollowsItsSegments) {
  load("LAYER\r\nOUT = OSCG(\"y0A000S\", 1, 1, 0.01, -0.2, 0.5, 0.3)\r\n");
  const int v = play(69, 127);
  ASSERT_GE(v, 0);
  const std::vector<float> held = renderChannel(750);  // 48000 frames
  const double k = 1.0 / (1.0 - std::exp(-5.0));
  // Delay and hold ask for 0.0001 s; every segment lasts at least 0.001 s
  // (48 frames).
  EXPECT_NEAR(held[48 + 240], (1.0 - std::exp(-2.5)) * k, 0.01);  // half the attack
  EXPECT_NEAR(held[48 + 480 + 48 + 4800], 0.75, 0.01);            // half the decay
  EXPECT_NEAR(held[30000], 0.5, 0.01);                            // sustain
  voice(v).releaseTime = plugin().samplepos.load();
  const std::vector<float> released = renderChannel(300);                     // 19200 frames
  EXPECT_NEAR(released[2880], (std::exp(-1.0) * k - (k - 1.0)) * 0.5, 0.01);  // x = 0.2
  EXPECT_LT(std::fabs(released[14400]), 0.001f);
}

TEST_F(Oscg, TheTwoDecayEnvelopeReachesItsLevels) {
  // "D": attack 0.01, decay 1 -0.1 to 0.8, decay 2 -0.1 to 0.2, release 0.1.
  load("LAYER\r\nOUT = OSCG(\"y0A000D\", 1, 1, -0.01, -0.1, 0.8, -0.1, 0.2, 0.1)\r\n");
  ASSERT_GE(play(69, 127), 0);
  const std::vector<float> out = renderChannel(300);
  EXPECT_NEAR(out[240], 0.5, 0.01);                // linear attack, half way
  EXPECT_NEAR(out[480 + 2400], 0.9, 0.01);         // half of decay 1
  EXPECT_NEAR(out[480 + 4800 + 2400], 0.5, 0.01);  // half of decay 2
  EXPECT_NEAR(out[18000], 0.2, 0.01);              // sustain
}

TEST_F(Oscg, TheGridRetriggerRestartsTheEnvelopeAtTheDefaultTempo) {
  // Retrigger mode 1032: every 32/128 bar; a short envelope with sustain 0
  // between. A host that tells no tempo gets 120 beats per minute in 4/4:
  // 96000 samples per bar at 48 kHz, a retrigger after 24000.
  load("LAYER\r\nOUT = OSCG(\"y0A000F\", 1, 1, 1032, 0, -0.001, 0.001, -0.01, 0, 0.01)\r\n");
  ASSERT_GE(play(69, 127), 0);
  const std::vector<float> out = renderChannel(400);  // 25600 frames
  EXPECT_GT(peakOf(out, 0, 200), 0.9f);
  EXPECT_LT(peakOf(out, 3000, 23900), 0.01f);
  EXPECT_GT(peakOf(out, 24000, 24300), 0.9f);
}

// The envelope "F" when the key goes up under the sustain pedal, by
// retrigger value: 0 releases over the decay time (0.2 s, from the level
// reached); 3 runs on through delay, attack, hold and decay as if the key
// were down, sustains until the pedal goes up and then releases over its own
// time; a forced release still cuts it. Delay 0.1 s, straight attack 0.05 s,
// hold 0.1 s, straight decay 0.2 s to 0.5, straight release 0.1 s: the
// attack spans 4800..7200, the hold 7200..12000, the decay 12000..21600.
// Every voice ends once the key and the pedal are up.
TEST_F(Oscg, TheFullEnvelopeUnderTheSustainPedalByRetriggerValue) {
  struct Point {
    int at;
    float level;
  };
  struct Case {
    const char* what;
    int retrigger;
    int keyUp;      // samples after the start (block starts)
    int pedalDown;  // -1: never
    int pedalUp;
    float forced;  // the release time forced at the key's release, 0: none
    std::vector<Point> points;
  };
  // The forced release is curved (its time is positive): half way down,
  // the exponential fall from 0.5.
  const float forcedHalf = static_cast<float>(0.5 * (std::exp(-2.5) * 1.0067836 - 0.0067836));
  const Case cases[] = {
      // Released at 256 / 2400 of the attack, falling over 9600 samples.
      {"0, key up in the attack", 0, 5056, 0, 36032, 0.0f, {{6000, 0.0962f}, {9600, 0.0562f}, {16000, 0.0f}}},
      {"0, key up in the sustain",
       0,
       30016,
       0,
       36032,
       0.0f,
       {{29000, 0.5f}, {30016 + 2400, 0.375f}, {30016 + 4800, 0.25f}}},
      {"3, key up in the attack",
       3,
       5056,
       0,
       36032,
       0.0f,
       {{3000, 0.0f},
        {6000, 0.5f},
        {9600, 1.0f},
        {16800, 0.75f},
        {30000, 0.5f},
        {36000, 0.5f},
        {36032 + 2400, 0.25f},
        {36032 + 4900, 0.0f}}},
      {"3, key up in the hold",
       3,
       9600,
       0,
       36032,
       0.0f,
       {{11000, 1.0f}, {16800, 0.75f}, {36000, 0.5f}, {36032 + 2400, 0.25f}, {36032 + 4900, 0.0f}}},
      {"3, key up in the sustain",
       3,
       30016,
       0,
       36032,
       0.0f,
       {{30016 + 4800, 0.5f}, {36000, 0.5f}, {36032 + 2400, 0.25f}, {36032 + 4900, 0.0f}}},
      {"3, the pedal up before the key",
       3,
       36032,
       0,
       30016,
       0.0f,
       {{33000, 0.5f}, {36032 + 2400, 0.25f}, {36032 + 4900, 0.0f}}},
      {"3, no pedal", 3, 30016, -1, 0, 0.0f, {{29000, 0.5f}, {30016 + 2400, 0.25f}, {30016 + 4900, 0.0f}}},
      {"3, a forced release under the pedal",
       3,
       30016,
       0,
       36032,
       0.05f,
       {{30016 + 1200, forcedHalf}, {30016 + 2500, 0.0f}, {33000, 0.0f}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    load("LAYER\r\nOUT = OSCG(\"y0A000F\", 1, 1, " + std::to_string(k.retrigger) +
         ", 0.1, -0.05, 0.1, -0.2, 0.5, -0.1)\r\n");
    Plugin& p = plugin();
    const int64_t start = p.samplepos.load();
    const int v = play(69, 127, start);
    ASSERT_GE(v, 0);
    std::vector<float> out;
    const int total = 48000;
    while (static_cast<int>(out.size()) < total) {
      const int at = static_cast<int>(out.size());
      if (at == k.pedalDown) p.pedals.holdFullState[0] = 1;
      if (at == k.pedalUp) p.pedals.holdFullState[0] = 0;
      if (at == k.keyUp) {
        voice(v).releaseTime = start + k.keyUp - 1;
        voice(v).forcedRelease = k.forced;
      }
      const auto& block = render();
      out.insert(out.end(), block[0].begin(), block[0].end());
    }
    p.pedals.holdFullState[0] = 0;
    for (const Point& point : k.points)
      EXPECT_NEAR(out[static_cast<size_t>(point.at)], point.level, 0.01f) << "at " << point.at;
    EXPECT_FALSE(voice(v).frequencyAndState > 0.0f) << "the voice still sounds";
  }
}

// Filter modes: a 2 kHz sine through a low-pass at 200 Hz nearly vanishes and
// passes at 20 kHz (capped at 0.45 of the rate); the gain argument scales.
TEST_F(Oscg, TheFilterStageFiltersAndScales) {
  struct Case {
    const char* line;
    float low;
    float high;
  };
  for (const Case& k : {
           Case{"OUT = OSCG(\"O0v0000F\", 2000, 0, 200, 0, 1)\r\n", 0.0f, 0.05f},
           Case{"OUT = OSCG(\"O0v0000F\", 2000, 0, 20000, 0, 1)\r\n", 0.9f, 1.1f},
           Case{"OUT = OSCG(\"O0v0000F\", 2000, 0, 20000, 0, 0.5)\r\n", 0.45f, 0.55f},
           Case{"OUT = OSCG(\"OCv0000D\", 0.5, 2000, 0, 20000, 0, 1)\r\n", 0.45f, 0.55f},
       }) {
    SCOPED_TRACE(k.line);
    load(std::string("LAYER\r\n") + k.line);
    const std::vector<float> out = playFor(69, 9600);
    const float peak = peakOf(out, 4800, 9600);
    EXPECT_GE(peak, k.low);
    EXPECT_LE(peak, k.high);
  }
}

// Phase sync counts a voice's start on the host's timeline: a synced voice
// triggered 10 samples after a multiple of its period (100 samples at 480 Hz
// and 48 kHz) carries on the waveform of an unsynced voice that started on
// the multiple, wherever the host's block starts; an unsynced one starts at
// phase 0.
TEST_F(Oscg, PhaseSyncCountsTheStartFromTheTimelinesOrigin) {
  // The voice's output from a multiple of 100 samples on, the block before
  // it starting `lead` samples earlier.
  auto playAt = [&](const char* mode, int offset, int lead) {
    load(std::string("LAYER\r\nOUT = OSCG(\"") + mode + "\", 480)\r\n");
    int64_t ahead = 100 - plugin().samplepos.load() % 100 + 100 - lead;
    while (ahead > 0) {
      const int n = static_cast<int>(std::min<int64_t>(ahead, kBlock));
      render(n);
      ahead -= n;
    }
    const int64_t multiple = plugin().samplepos.load() + lead;
    EXPECT_EQ(multiple % 100, 0);
    EXPECT_GE(play(69, 127, multiple + offset), 0);
    const std::vector<float> out = renderChannel(2, 1);
    return std::vector<float>(out.begin() + lead, out.end());
  };
  const std::vector<float> fromMultiple = playAt("O0v0", 0, 0);
  const std::vector<float> unsynced = playAt("O0v0", 10, 0);
  for (int lead : {0, 7, 30}) {
    SCOPED_TRACE(lead);
    const std::vector<float> synced = playAt("O0v1", 10, lead);
    for (int k = 0; k < 10; ++k) ASSERT_EQ(synced[static_cast<size_t>(k)], 0.0f) << k;
    for (int k = 10; k < kBlock; ++k) {
      const size_t i = static_cast<size_t>(k);
      ASSERT_NEAR(synced[i], fromMultiple[i], 1e-4f) << k;
      ASSERT_NEAR(unsynced[i], fromMultiple[i - 10], 1e-4f) << k;
    }
    EXPECT_GT(std::fabs(synced[10] - unsynced[10]), 0.1f);
  }
}

}  // namespace
}  // namespace velostrin::test
