#include "engine/modulators.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/mcc_space.h"
#include "core/random.h"
#include "engine/hang_guard.h"
#include "engine/render_fixture.h"
#include "midi/midi_fixture.h"
#include "midi/voice.h"

namespace velostrin::test {
namespace {

constexpr float kModulatorPi = 3.14159265f;

// ---- LFO shapes ----

TEST(LfoShapeValue, ShapesAtKnownPhases) {
  struct Case {
    int shape;
    float parameter;
    double phase;
    float expected;
  };
  const Case cases[] = {
      {0, 1.0f, kModulatorPi / 2, 1.0f},  // sine
      {0, 1.0f, -kModulatorPi / 6, -0.5f},
      {0, 2.0f, -kModulatorPi / 6, -0.25f},  // sign kept, magnitude raised to p
      {1, 0.5f, -kModulatorPi + 0.1, 1.0f},  // square: +1 for the first half of the cycle
      {1, 0.5f, -0.1, 1.0f},
      {1, 0.5f, 0.1, -1.0f},
      {1, 0.25f, -kModulatorPi / 2 - 0.1, 1.0f},  // +1 for a quarter
      {1, 0.25f, -kModulatorPi / 2 + 0.1, -1.0f},
      {2, 0.0f, -kModulatorPi / 2, 0.5f},  // falling saw
      {2, 0.0f, kModulatorPi / 2, -0.5f},
      {2, 1.0f, kModulatorPi / 2, 0.5f},  // rising saw
      {2, 0.5f, -kModulatorPi, -1.0f},    // symmetric triangle from -1
      {2, 0.5f, -kModulatorPi / 2, 0.0f},
      {2, 0.5f, 0.0, 1.0f},
      {2, 0.5f, kModulatorPi / 2, 0.0f},
      {2, 0.25f, -kModulatorPi / 2, 1.0f},  // peaks after a quarter
      {3, 2.0f, kModulatorPi / 2, 0.25f},   // x - x^2 at x = 0.5
      {3, 2.0f, -kModulatorPi / 2, -0.25f},
      {4, 1.0f, kModulatorPi / 2, 1.0f},  // triangle
      {4, 1.0f, kModulatorPi, 0.0f},
      {4, 1.0f, -kModulatorPi / 2, -1.0f},
      {4, 1.0f, 3 * kModulatorPi / 4, 0.5f},
      {4, 2.0f, -kModulatorPi / 4, -0.25f},
      {6, 1.0f, 1.0, 0.0f},  // no such shape
      {-1, 1.0f, 1.0, 0.0f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(lfoShapeValue(c.shape, c.phase, c.parameter), c.expected, 1e-5f)
        << "shape " << c.shape << " p " << c.parameter << " phase " << c.phase;
}

TEST(LfoShapeValue, NoiseIsUniformInTheUnitRangeAndRepeatsWithTheSeed) {
  seedRandom(7);
  std::vector<float> first;
  float low = 1.0f, high = -1.0f, sum = 0.0f;
  for (int i = 0; i < 20000; ++i) {
    const float w = lfoShapeValue(5, 0.0, 1.0f);
    ASSERT_GE(w, -1.0f);
    ASSERT_LT(w, 1.0f);
    low = std::fmin(low, w);
    high = std::fmax(high, w);
    sum += w;
    if (i < 10) first.push_back(w);
  }
  EXPECT_LT(low, -0.99f);
  EXPECT_GT(high, 0.99f);
  EXPECT_NEAR(sum / 20000.0f, 0.0f, 0.03f);
  seedRandom(7);
  for (float w : first) EXPECT_EQ(lfoShapeValue(5, 0.0, 1.0f), w);
}

// ---- Through the render ----

// An instrument with the test's modulator directives in its LAYER, writing an
// expression of the built-ins to OUT; key 69 (440 Hz) started at the first
// sample of the first block.
class LayerModulators : public RenderFixture {
 protected:
  static constexpr int kRenderBlock = 512;

  // `beforePlay` runs after the load, before the note starts.
  void start(const std::string& directives, const std::string& expression,
             const std::function<void()>& beforePlay = nullptr) {
    load("LAYER\r\n" + directives + "OUT = " + expression + "\r\n", kRenderBlock);
    if (beforePlay) beforePlay();
    origin_ = plugin().samplepos.load();
    voiceIndex_ = play(69, 127, origin_);
    ASSERT_GE(voiceIndex_, 0);
    out_.clear();
  }

  // Renders until `samples` samples after the trigger are available.
  void renderTo(int samples) {
    while (static_cast<int>(out_.size()) < samples) {
      const auto& o = render(kRenderBlock);
      out_.insert(out_.end(), o[0].begin(), o[0].end());
    }
  }

  // OUT at `sample` samples after the trigger.
  float at(int sample) {
    renderTo(sample + 1);
    return out_[static_cast<size_t>(sample)];
  }
  float octavesAt(int sample) { return std::log2(at(sample)); }

  Voice& theVoice() { return voice(voiceIndex_); }
  void releaseAt(int sample) { theVoice().releaseTime = origin_ + sample; }

  void setController(int mcc, float value, int channel = 0) {
    MccSpace& m = plugin().mcc;
    m.currentValue[channel][mcc] = m.previousValue[channel][mcc] = value;
    m.changeTime[channel][mcc] = 0;
  }

  int64_t origin_ = 0;
  int voiceIndex_ = -1;
  std::vector<float> out_;
};

TEST_F(LayerModulators, WithoutDirectivesTheBuiltinsKeepTheirStartValues) {
  const std::pair<const char*, float> cases[] = {
      {"FREQ / FREQ0", 1.0f},
      {"FREQ0", 440.0f},
      {"GAIN / GAIN0", 1.0f},
      {"DEFAULTFC / FREQ", 1.0f},
  };
  for (const auto& [expression, expected] : cases) {
    start("", expression);
    for (int s : {0, 1, 700, 5000}) EXPECT_FLOAT_EQ(at(s), expected) << expression << " at " << s;
  }
}

TEST_F(LayerModulators, AFiveHertzVibratoSwingsByItsDepth) {
  start("FREQLFO 0, 1, 5, 100, 0, 0, 0\r\n", "FREQ / FREQ0");
  // 1 ms delay, then the phase starts at 0 with a 1 ms fade-in.
  for (int s = 0; s < 48; ++s) ASSERT_FLOAT_EQ(at(s), 1.0f) << s;
  const int begin = 48;
  const int quarter = 48000 / 5 / 4;
  EXPECT_NEAR(octavesAt(begin + quarter) * 1200.0f, 100.0f, 1.0f);
  EXPECT_NEAR(octavesAt(begin + 2 * quarter) * 1200.0f, 0.0f, 1.0f);
  EXPECT_NEAR(octavesAt(begin + 3 * quarter) * 1200.0f, -100.0f, 1.0f);
  EXPECT_NEAR(octavesAt(begin + 5 * quarter) * 1200.0f, 100.0f, 1.0f);
}

TEST_F(LayerModulators, ANegativeRateMakesOneCycleEveryThatManyBars) {
  start("FREQLFO 0, 1, -1, 1200, 0, 0, 0\r\n", "FREQ / FREQ0", [&] {
    plugin().mcc.currentValue[0][136] = 120.0f;  // tempo
    plugin().mcc.currentValue[0][137] = 4.0f;    // 4/4: half a bar per second
  });
  const int begin = 48;
  EXPECT_NEAR(octavesAt(begin + 24000), 1.0f, 0.01f);  // a quarter of the 2 s cycle
  EXPECT_NEAR(octavesAt(begin + 48000), 0.0f, 0.01f);
  EXPECT_NEAR(octavesAt(begin + 72000), -1.0f, 0.01f);
}

// A slow LFO keeps its rate over many cycles: a rising saw (x = phase / pi)
// is back at phase 0 after whole cycles, and a quarter cycle on at 0.5.
TEST_F(LayerModulators, ASlowLfoKeepsItsRateOverManyCycles) {
  start("FREQLFO 2, 1, 0.25, 1200, 0, 0, 0\r\n", "FREQ / FREQ0");
  const int begin = 48;
  const int cycle = 4 * 48000;
  for (int k = 1; k <= 3; ++k) {
    EXPECT_NEAR(octavesAt(begin + k * cycle - 1), 0.0f, 2e-4f) << "cycle " << k;
    EXPECT_NEAR(octavesAt(begin + k * cycle + cycle / 4), 0.5f, 2e-4f) << "cycle " << k;
  }
}

TEST_F(LayerModulators, AnLfoDelayKeepsItSilentThenStartsAtPhaseZero) {
  start("FREQLFO 0, 1, 5, 1200, 0.5, 0, 0\r\n", "FREQ / FREQ0");
  for (int s = 0; s < 24000; s += 100) ASSERT_FLOAT_EQ(at(s), 1.0f) << s;
  EXPECT_GT(octavesAt(24000 + 100), 0.0f);  // rising first
  EXPECT_NEAR(octavesAt(24000 + 2400), 1.0f, 0.01f);
}

// A pulse LFO that is +1 over the whole cycle shows the LFO's level.
TEST_F(LayerModulators, LfoLevelDelaysFadesInAndReleases) {
  start("FREQLFO 1, 1.5, 1, 1200, 0.1, 0.2, -0.3\r\n", "FREQ / FREQ0");
  releaseAt(40000);
  EXPECT_FLOAT_EQ(octavesAt(4790), 0.0f);
  // Exponential fade-in over 0.2 s: (1 - e^(-5y)) / (1 - e^-5).
  const auto rise = [](float y) { return (1.0f - std::exp(-5.0f * y)) / (1.0f - std::exp(-5.0f)); };
  EXPECT_NEAR(octavesAt(4800 + 2400), rise(0.25f), 0.003f);
  EXPECT_NEAR(octavesAt(4800 + 4800), rise(0.5f), 0.003f);
  EXPECT_NEAR(octavesAt(20000), 1.0f, 0.003f);
  // Linear fade-out over 0.3 s from the level at the release.
  EXPECT_NEAR(octavesAt(40000 + 7200), 0.5f, 0.003f);
  EXPECT_NEAR(octavesAt(40000 + 14400 - 1), 0.0f, 0.003f);
  EXPECT_NEAR(octavesAt(40000 + 20000), 0.0f, 0.003f);
}

TEST_F(LayerModulators, GainLfoDepthIsInDecibels) {
  start("GAINLFO 1, 1.5, 1, 6, 0, 0, 0\r\n", "GAIN / GAIN0");
  EXPECT_NEAR(at(20000), std::pow(10.0f, 0.3f), 0.01f);
}

// The envelope of 1200 cents: delay 0, attack 0.1 s exponential, hold 0,
// decay 0.2 s linear, sustain 0.5, release 0.3 s exponential.
constexpr const char* kFreqEnvelope = "FREQENV 1200, 0, 0.1, 0, -0.2, 0.5, 0.3\r\n";
float modulatorFall(float y) { return (std::exp(-5.0f * y) - std::exp(-5.0f)) / (1.0f - std::exp(-5.0f)); }

TEST_F(LayerModulators, AnEnvelopeRunsItsStagesInTime) {
  start(kFreqEnvelope, "FREQ / FREQ0");
  releaseAt(30000);
  const int attackEnd = 48 + 4800;  // 1 ms minimum delay, then the attack
  const int decayStart = attackEnd + 48;
  EXPECT_FLOAT_EQ(octavesAt(40), 0.0f);
  EXPECT_NEAR(octavesAt(48 + 960), (1.0f - std::exp(-1.0f)) / (1.0f - std::exp(-5.0f)), 0.003f);
  EXPECT_NEAR(octavesAt(attackEnd), 1.0f, 0.003f);
  EXPECT_NEAR(octavesAt(decayStart + 4800), 0.75f, 0.003f);
  EXPECT_NEAR(octavesAt(decayStart + 9600 + 10), 0.5f, 0.003f);
  EXPECT_NEAR(octavesAt(29000), 0.5f, 0.003f);
  EXPECT_NEAR(octavesAt(30000 + 4800), 0.5f * modulatorFall(1.0f / 3.0f), 0.003f);
  EXPECT_NEAR(octavesAt(30000 + 14400 + 10), 0.0f, 0.001f);
}

TEST_F(LayerModulators, APedalHeldVoiceReleasesAtItsDecayRate) {
  start(kFreqEnvelope, "FREQ / FREQ0");
  releaseAt(30000);
  theVoice().pedalLatch[kFullSostenutoLatch] = 1;
  EXPECT_NEAR(octavesAt(30000 + 4800), 0.5f * modulatorFall(0.5f), 0.003f);
  EXPECT_NEAR(octavesAt(30000 + 9600 + 10), 0.0f, 0.001f);
}

TEST_F(LayerModulators, AForcedReleaseEndsBothLevelsExponentiallyInItsTime) {
  // A constant +1 LFO of 1200 cents and an envelope of 1200 cents at sustain
  // 1, both with long releases.
  const std::pair<const char*, const char*> cases[] = {
      {"LFO", "FREQLFO 1, 1.5, 1, 1200, 0, 0, 5\r\n"},
      {"envelope", "FREQENV 1200, 0, 0, 0, 5, 1, 5\r\n"},
  };
  for (const auto& [name, line] : cases) {
    start(line, "FREQ / FREQ0");
    EXPECT_NEAR(octavesAt(9000), 1.0f, 0.003f) << name;
    renderTo(10240);
    theVoice().forcedRelease = 0.05f;
    EXPECT_NEAR(octavesAt(10240 + 1200), modulatorFall(0.5f), 0.003f) << name;
    EXPECT_NEAR(octavesAt(10240 + 2400 + 10), 0.0f, 0.001f) << name;
  }
}

TEST_F(LayerModulators, TheGainEnvelopeIsAFactor) {
  start("GAINENV 0, 0, 0, 0, 0, 1, 1\r\nGAINLFO 0, 1, 5, 6, 0, 0, 0\r\n", "GAIN");
  for (int s : {0, 100, 5000}) EXPECT_EQ(at(s), 0.0f) << s;
  start("GAINENV 0.5, 0, 0, 0, 0, 1, 1\r\n", "GAIN / GAIN0");
  EXPECT_NEAR(at(5000), 0.5f, 1e-4f);
}

TEST_F(LayerModulators, ControllerCouplesBendByTheirAmounts) {
  struct Case {
    const char* directives;
    const char* expression;
    float expected;
  };
  const Case cases[] = {
      {"FREQMOD 1, 1200\r\n", "FREQ / FREQ0", std::sqrt(2.0f)},           // CC1 at half
      {"FREQMOD 1, 1200, 2, -600\r\n", "FREQ / FREQ0", 1.0f},             // CC2 full: -half an octave
      {"GAINMOD 2, 20\r\n", "GAIN / GAIN0", 10.0f},                       // 20 dB
      {"FREQMOD 2, $600\r\n", "FREQ / FREQ0", 4.0f},                      // VAR 0 holds 2400 cents
      {"GAINMOD 2, $601\r\n", "GAIN / GAIN0", std::pow(10.0f, -0.3f)},    // VAR 1 holds -6 dB
      {"FCMOD 0, 1, 2400\r\n", "DEFAULTFC / FREQ", 2.0f},                 //
      {"FCMOD 0, 2, $600\r\n", "DEFAULTFC / FREQ", 4.0f},                 //
      {"COMPLEXMOD 0, 1, 2, 1200\r\n", "FREQ / FREQ0", std::sqrt(2.0f)},  // 1200 x 0.5 x 1
      {"COMPLEXMOD 0, 1, 2, 1200\r\nCOMPLEXMOD 0, 2, -1, 600\r\n", "FREQ / FREQ0",
       2.0f},  // kind 0 multiplies
      {"COMPLEXMOD 1, 2, -1, 20\r\n", "GAIN / GAIN0", 10.0f},
      {"COMPLEXMOD 0, 2, -1, $600\r\n", "FREQ / FREQ0", 4.0f},  // the amount read from VAR 0 in cents
      {"COMPLEXMOD 2, 2, -1, 1200\r\n", "DEFAULTFC / FREQ", 2.0f},
      // Kinds 3..12 set a scale (here 2 or 0.5 through CC2 at full); the last
      // entry of a kind wins.
      {"FREQLFO 1, 1.5, 1, 1200, 0, 0, 0\r\nCOMPLEXMOD 4, -1, -1, 3\r\nCOMPLEXMOD 4, 2, -1, 0.5\r\n",
       "FREQ / FREQ0", std::sqrt(2.0f)},
      {"FREQENV 1200, 0, 0, 0, 0, 1, 1\r\nCOMPLEXMOD 3, 2, -1, 2\r\n", "FREQ / FREQ0", 4.0f},
      {"FREQENV 1200, 0, 0, 0, 0, 1, 1\r\nCOMPLEXMOD 4, 2, -1, 2\r\n", "FREQ / FREQ0",
       2.0f},  // the LFO's only
      {"FREQENV 1200, 0, 0, 0, 0, 1, 1\r\nCOMPLEXMOD 5, 2, -1, 2\r\n", "FREQ / FREQ0", 4.0f},
      {"GAINLFO 1, 1.5, 1, 20, 0, 0, 0\r\nCOMPLEXMOD 7, 2, -1, 0.5\r\n", "GAIN / GAIN0", std::sqrt(10.0f)},
      {"GAINENV 4, 0, 0, 0, 0, 1, 1\r\nCOMPLEXMOD 6, 2, -1, 0.5\r\n", "GAIN / GAIN0", 2.0f},
      {"GAINENV 4, 0, 0, 0, 0, 1, 1\r\nCOMPLEXMOD 7, 2, -1, 0.5\r\n", "GAIN / GAIN0",
       4.0f},  // the LFO's only
      {"FCLFO 1, 1.5, 1, 1200, 0, 0, 0\r\nCOMPLEXMOD 10, 2, -1, 0.5\r\n", "DEFAULTFC / FREQ",
       std::sqrt(2.0f)},
      {"FCENV 1200, 0, 0, 0, 0, 1, 1\r\nCOMPLEXMOD 11, 2, -1, 2\r\n", "DEFAULTFC / FREQ", 4.0f},
      {"FCENV 1200, 0, 0, 0, 0, 1, 1\r\nCOMPLEXMOD 9, 2, -1, 0.5\r\n", "DEFAULTFC / FREQ", std::sqrt(2.0f)},
  };
  for (const Case& c : cases) {
    start(c.directives, c.expression, [&] {
      setController(1, 63.5f);
      setController(2, 127.0f);
      plugin().vstVars.value[0] = 2400.0f;
      plugin().vstVars.value[1] = -6.0f;
    });
    EXPECT_NEAR(at(20000), c.expected, c.expected * 2e-3f) << c.directives;
  }
}

TEST_F(LayerModulators, TheFilterBaseChoosesWhatTheCutoffFollows) {
  // FREQ is an octave above FREQ0 = 440 Hz through CC1.
  struct Case {
    const char* directives;
    float expected;
  };
  const Case cases[] = {
      {"", 880.0f},                          // unset: the modulated frequency
      {"FCMOD 0\r\n", 880.0f},               //
      {"FCMOD -20\r\n", 880.0f},             //
      {"FCMOD 2\r\n", 1760.0f},              // twice the modulated frequency
      {"FCMOD -2\r\n", 880.0f},              // twice the unmodulated one
      {"FCMOD 2000\r\n", 2000.0f},           // Hz
      {"FCMOD 2000, 1, 1200\r\n", 4000.0f},  //
      {"FCMOD 2000\r\nCOMPLEXMOD 2, 1, -1, -1200\r\n", 1000.0f},
      {"FCMOD 2000\r\nFCLFO 1, 1.5, 1, 1200, 0, 0, 0\r\n", 4000.0f},
  };
  for (const Case& c : cases) {
    start(std::string("FREQMOD 1, 1200\r\n") + c.directives, "DEFAULTFC", [&] { setController(1, 127.0f); });
    EXPECT_NEAR(at(20000), c.expected, c.expected * 2e-3f) << c.directives;
  }
}

TEST_F(LayerModulators, ThePhaseLfoGivesTheVoicesPhaseOffset) {
  start("PHASELFO 1, 1.5, 1, 0.75, 0, 0, 0\r\nCOMPLEXMOD 12, -1, -1, 2\r\n", "1");
  renderTo(20000);
  EXPECT_NEAR(theVoice().phaseOffset, 1.5f, 0.005f);
  start("", "1");
  renderTo(1000);
  EXPECT_EQ(theVoice().phaseOffset, 0.0f);
}

TEST_F(LayerModulators, ContinuousReferencesFollowTheirControllers) {
  start("FREQLFO 1, 1.5, 1, &1, 0, 0, 0\r\n", "FREQ / FREQ0", [&] { setController(1, 127.0f); });
  EXPECT_NEAR(octavesAt(10000), 1.0f, 0.003f);  // the MCC's value in octaves
  setController(1, 0.0f);
  EXPECT_NEAR(octavesAt(20000), 0.0f, 0.003f);
}

TEST_F(LayerModulators, AnEnvelopeInItsNoteOnStagesKeepsASilentVoice) {
  const struct {
    const char* directives;
    bool sounding;
  } cases[] = {
      {"", false},
      {"FREQENV 1200, 0, 1, 0, 0, 1, 1\r\n", true},   // still in its 1 s attack
      {"FREQENV 1200, 0, 0, 0, 0, 1, 1\r\n", false},  // sustaining after 2 ms
  };
  for (const auto& c : cases) {
    start(c.directives, "0");
    // A held voice ends after 1 s of silence in a row once nothing keeps it
    // alive.
    renderTo(48000 + 8 * kRenderBlock);
    EXPECT_EQ(theVoice().frequencyAndState > 0.0f, c.sounding) << c.directives;
  }
}

// ---- The voices' power memo ----

// A phrase rendered in blocks of one sample, once with every voice's power
// memo emptied before each sample (every power taken afresh) and once with
// the memos kept: both runs must give the same bits.
struct PowerMemoStep {
  int sample;
  int status;  // 0: VAR `data1` set to the normalised value data2 / 100 through the host
  int data1;
  int data2;
};

struct PowerMemoCase {
  const char* name;
  std::string text;
  std::vector<PowerMemoStep> steps;
  int samples;
};

struct PowerMemoRun {
  std::vector<uint32_t> bits;      // left and right of every sample
  std::set<int> layersOfOneVoice;  // the most LAYERs one voice record played
};

class PowerMemoRuns : public MidiFixture {
 protected:
  PowerMemoRun run(const PowerMemoCase& k, bool emptied) {
    plugin().randomState = 38;
    struct RandomRoute {
      uint32_t* outer;
      ~RandomRoute() { drawRandomFrom(outer); }
    } route{drawRandomFrom(&plugin().randomState)};
    load(k.text, 1);
    EXPECT_EQ(plugin().compiler.errorCount, 0) << log();
    // MCC 160..162 hold NaN, +inf and -inf for the hostile sources.
    MccSpace& m = plugin().mcc;
    const float held[] = {std::nanf(""), INFINITY, -INFINITY};
    for (int ch = 0; ch < kMidiChannels; ++ch)
      for (int i = 0; i < 3; ++i) m.currentValue[ch][160 + i] = m.previousValue[ch][160 + i] = held[i];
    PowerMemoRun r;
    std::map<int, std::set<int>> layers;
    size_t next = 0;
    for (int s = 0; s < k.samples; ++s) {
      std::vector<Event> events;
      for (; next < k.steps.size() && k.steps[next].sample == s; ++next) {
        const PowerMemoStep& e = k.steps[next];
        if (e.status == 0)
          plugin().setParameter(e.data1, static_cast<float>(e.data2) / 100.0f);
        else
          events.push_back({0, e.status, e.data1, e.data2});
      }
      if (!events.empty()) sendEvents(events);
      if (emptied)
        for (Voice& v : plugin().voices.voices) v.modulatorPowers = ModulatorPowerMemo{};
      const auto& o = render(1);
      for (int c = 0; c < 2; ++c) {
        uint32_t b;
        std::memcpy(&b, &o[static_cast<size_t>(c)][0], sizeof b);
        r.bits.push_back(b);
      }
      for (int i = 0; i < kVoiceCount; ++i)
        if (voice(i).frequencyAndState > 0.0f) layers[i].insert(voice(i).layerIndex);
    }
    for (const auto& [index, played] : layers)
      if (played.size() > r.layersOfOneVoice.size()) r.layersOfOneVoice = played;
    return r;
  }
};

// Pitch bend (14 bits) and controller steps.
PowerMemoStep memoBend(int sample, int value) { return {sample, 0xE0, value & 127, (value >> 7) & 127}; }
PowerMemoStep memoController(int sample, int cc, int value) { return {sample, 0xB0, cc, value}; }

std::vector<PowerMemoCase> powerMemoCases() {
  const std::string vars =
      "VSTVARS 2\r\nVSTVAR 0, 2, \"PMSENS\", \"Semi\", 0, 24, 2\r\n"
      "VSTVAR 1, -10, \"VOLUME\", \"Db\", -100, 0, 2\r\n";
  const std::string sine = "HOLD ph = 0\r\nph = ph + FREQ * 0.00013089969\r\n";
  // Silent once GAIN is: a released voice ends.
  const std::string out = "OUT = JOIN(SIN(ph), DEFAULTFC * 0.00001 + 0.1) * GAIN\r\n";
  // Bends swept, several at one sample, at the phrase's first sample and
  // while the smoothing still glides; VAR automation; CC 121 and 123.
  const std::vector<PowerMemoStep> moving = {{0, 0x90, 60, 100},
                                             memoBend(0, 12000),
                                             memoBend(40, 2000),
                                             memoBend(40, 16383),
                                             memoBend(41, 8192),
                                             memoController(90, 1, 127),
                                             memoController(90, 1, 3),
                                             {120, 0, 0, 75},
                                             {121, 0, 1, 20},
                                             {121, 0, 0, 10},
                                             memoBend(200, 0),
                                             memoController(300, 2, 100),
                                             {310, 0x90, 67, 64},
                                             memoController(700, 121, 0),
                                             memoBend(701, 16000),
                                             {900, 0, 1, 100},
                                             memoController(1400, 123, 0),
                                             {1500, 0x90, 64, 90},
                                             memoBend(2500, 4000),
                                             memoBend(2999, 9000)};
  std::vector<PowerMemoCase> cases;
  cases.push_back({"imported_piano_couples",
                   vars +
                       "COMPLEXMOD 0,135,600,100\r\nGAINMOD 601,1\r\nLAYER\r\n"
                       "GAINENV 0.2, 0.001, 0.001, 0.05, 2, 0, 0.3\r\n" +
                       sine + out,
                   moving, 3000});
  std::string complexes;
  for (int i = 0; i < 10; ++i)
    complexes += "COMPLEXMOD " + std::to_string(i % 3) + ", " + (i % 2 ? "135" : "1") + ", " +
                 (i % 4 == 3 ? "601" : "-1") + ", " + (i == 5 ? "$600" : std::to_string(20 + 7 * i)) + "\r\n";
  cases.push_back({"every_power",
                   vars + "LAYER\r\n" + complexes +
                       "FREQMOD 1, 1200, 135, $600\r\nGAINMOD 2, -6, 135, 3\r\nFCMOD 0, 1, 1200, 2, $601\r\n"
                       "COMPLEXMOD 4, 1, 2, 1\r\nCOMPLEXMOD 8, 135, -1, 2\r\n"
                       "FREQLFO 0, 1, 5, 20, 0, 0, 0\r\nGAINLFO 2, 0.3, 3, 2, 0, 0, 0\r\n"
                       "FCENV 600, 0, 0.01, 0, 0.02, 0.5, 0.02\r\nPHASELFO 3, 2, 2, 0.5, 0, 0, 0\r\n" +
                       sine + out,
                   moving, 3000});
  // Sources holding NaN and infinities, huge amounts.
  cases.push_back({"hostile_sources",
                   vars +
                       "LAYER\r\nCOMPLEXMOD 0, 160, 1, 100\r\nCOMPLEXMOD 1, 161, 1, 1\r\n"
                       "COMPLEXMOD 2, 162, 135, 1e30\r\nFREQMOD 135, 2147483647\r\nGAINMOD 1, 1e30\r\n"
                       "FCMOD 0, 162, -1e30\r\nCOMPLEXMOD 0, 135, 1, -1e30\r\n" +
                       sine + out,
                   moving, 1200});
  // One voice record plays a LAYER raising 2 to x, then one raising 10 to
  // the same x (120 cents and 2 dB of an unsmoothed VAR holding 1). The
  // silence threshold lets the first voice end well before the second note.
  const std::string released = "GAINENV 1, 0, 0, 0, 0, 1, 0.001\r\n" + sine + out;
  cases.push_back({"one_voice_two_bases",
                   "SILTH 0.001\r\nVSTVARS 1\r\nVSTVAR 0, 1, \"ONE\", \"\", 0, 4, 2\r\n"
                   "LAYER\r\nONNOTEON 0, 59, 0, 127\r\nCOMPLEXMOD 0, 600, -1, 120\r\n" +
                       released + "LAYER\r\nONNOTEON 60, 127, 0, 127\r\nCOMPLEXMOD 1, 600, -1, 2\r\n" +
                       released,
                   {{0, 0x90, 50, 100}, {200, 0x80, 50, 0}, {2400, 0x90, 70, 100}},
                   2800});
  return cases;
}

TEST_F(PowerMemoRuns, KeptPowersGiveTheSamplesOfPowersTakenAfresh) {
  make();
  for (const PowerMemoCase& k : powerMemoCases()) {
    SCOPED_TRACE(k.name);
    HangGuard guard(k.name, std::chrono::seconds(60));
    const PowerMemoRun fresh = run(k, true);
    const PowerMemoRun kept = run(k, false);
    ASSERT_EQ(fresh.bits.size(), kept.bits.size());
    for (size_t i = 0; i < fresh.bits.size(); ++i)
      ASSERT_EQ(fresh.bits[i], kept.bits[i]) << "sample " << i / 2 << " channel " << i % 2;
    if (std::string(k.name) == "one_voice_two_bases") {
      EXPECT_EQ(kept.layersOfOneVoice.size(), 2u);
    }
  }
}

}  // namespace
}  // namespace velostrin::test
