// A voice's pitch per sample: the built-in values it publishes, glides with a
// fixed ratio and with a glide time that follows a controller, and the blend
// towards a secondary temperament.
#include <cmath>
#include <string>
#include <vector>

#include "core/mcc_set.h"
#include "engine/render_fixture.h"

namespace velostrin::test {
namespace {

class PitchBuiltins : public RenderFixture {};

TEST_F(PitchBuiltins, TimeStartsAtTheFirstSampleAndDurationAndOffVelocityFollowTheRelease) {
  make("IO 0, 2\r\n");
  load("LAYER\r\nOUT = JOIN(TIME * 48000, DURATION * 48000)\r\nOUT1 = JOIN(ONVEL, OFFVEL)\r\n");
  const int v = play(60, 100, plugin().samplepos + 10);
  voice(v).releaseVelocity = 30.0f;
  voice(v).releaseTime = plugin().samplepos + 30;
  const auto& out = render();
  EXPECT_EQ(out[0][9], 0.0f);
  for (int s = 10; s < kBlock; ++s) {
    SCOPED_TRACE(s);
    ASSERT_NEAR(out[0][s], static_cast<float>(s - 10), 1e-3f);
    ASSERT_NEAR(out[1][s], static_cast<float>((s < 30 ? s : 30) - 10), 1e-3f);
    ASSERT_EQ(out[2][s], 100.0f);
    ASSERT_EQ(out[3][s], s < 30 ? 100.0f : 30.0f);
  }
  EXPECT_EQ(voice(v).triggerTime, 10);
}

TEST_F(PitchBuiltins, NoteGainAndTemperamentValuesAreReadableByTheOperations) {
  make("IO 0, 3\r\n");
  load("LAYER\r\nOUT = JOIN(KEY, KEYF)\r\nOUT1 = JOIN(ONVEL, TEMPERAMENT)\r\nOUT2 = JOIN(FREQ, GAIN)\r\n");
  plugin().temperaments.current = 1;
  play(64, 90);
  const auto& out = render();
  EXPECT_EQ(out[0][5], 64.0f);
  EXPECT_EQ(out[1][5], 64.0f);
  EXPECT_EQ(out[2][5], 90.0f);
  EXPECT_EQ(out[3][5], 1.0f);
  EXPECT_FLOAT_EQ(out[4][5], 440.0f * std::pow(2.0f, -5.0f / 12.0f));
  EXPECT_FLOAT_EQ(out[5][5], std::pow(90.0f / 127.0f, 2.0f));  // BASEG 1, VELTRACK 2
  // The POST pass, which runs last, sets its own built-in values.
  EXPECT_EQ(plugin().mcc.currentValue[0][141], 1.0f);
}

class PitchGlide : public RenderFixture {};

TEST_F(PitchGlide, AGlideThatPassesItsTargetEndsExactlyOnIt) {
  load("LAYER\r\nOUT = FREQ * 0.001\r\n");
  const int v = play(69);
  const float ratio = std::pow(2.0f, 1.0f / 100.0f);
  voice(v).glideStartFrequency = 220.0f;
  voice(v).glideRatio = ratio;
  const std::vector<float> out = renderChannel(3);
  float g = 220.0f;
  int end = -1;
  for (int s = 0; s < static_cast<int>(out.size()); ++s) {
    g *= ratio;
    if (end < 0 && g < 440.0f) {
      ASSERT_EQ(out[static_cast<size_t>(s)], g * 0.001f) << s;
    } else {
      if (end < 0) end = s;
      ASSERT_EQ(out[static_cast<size_t>(s)], 440.0f * 0.001f) << s;
    }
  }
  ASSERT_GT(end, 90);
  EXPECT_EQ(voice(v).glideRatio, 0.0f);
  EXPECT_EQ(voice(v).glideStartTime, end);
  EXPECT_EQ(voice(v).targetFrequency, 440.0f);
}

TEST_F(PitchGlide, AnAutomatedGlideTimeFollowsItsControllerEverySample) {
  load("LAYER\r\nOUT = FREQ * 0.001\r\n");
  Plugin& p = plugin();
  p.voices.allocation.polyGlideAutomated = 1;
  p.voices.allocation.polyGlideTime = -5.1f;  // CC 5 x 0.01 seconds
  mccSet(p, 5, 0, 100.0f, 0, kReasonMidiInput);
  const int v = play(69);
  voice(v).glideStartFrequency = 220.0f;
  // One second: the remaining distance in octaves falls by e.
  const std::vector<float> out = renderChannel(750);
  EXPECT_EQ(voice(v).automatedGlideTime, 1.0f);
  const float remaining = std::log2(440.0f / (out.back() * 1000.0f));
  EXPECT_NEAR(remaining, std::exp(-1.0f), 0.01f);
  for (size_t s = 1; s < out.size(); ++s) ASSERT_GE(out[s], out[s - 1]);
}

// Glides of a few cents over seconds: the per-sample ratio rounds to 1.0f,
// so that multiplying by it never moves the frequency. Each glide still
// arrives, ends and leaves the voice exactly on its target.
TEST_F(PitchGlide, AGlideTooSlowForItsRatioToMoveStillEndsOnItsTarget) {
  struct Case {
    const char* name;
    float cents;     // the start's distance from the target
    bool automated;  // the glide time follows CC 5 (1.27 s) every sample
  };
  const Case cases[] = {
      {"5 cents up over 10 s", -5.0f, false},
      {"5 cents down over 10 s", 5.0f, false},
      {"2 cents up, the glide time on a controller", -2.0f, true},
      {"2 cents down, the glide time on a controller", 2.0f, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    load("LAYER\r\nOUT = FREQ * 0.001\r\n");
    Plugin& p = plugin();
    p.voices.allocation.polyGlideAutomated = k.automated ? 1 : 0;
    p.voices.allocation.polyGlideTime = -5.1f;
    mccSet(p, 5, 0, 127.0f, p.samplepos, kReasonMidiInput);
    const int v = play(69);
    const float start = 440.0f * std::pow(2.0f, k.cents / 1200.0f);
    voice(v).glideStartFrequency = start;
    const float ratio = std::pow(440.0f / start, 1.0f / (10.0f * 48000.0f));
    ASSERT_EQ(ratio, 1.0f);
    voice(v).glideRatio = k.automated ? 0.0f : ratio;
    // Two seconds: the output moves monotonically towards 440 Hz and stays there.
    const std::vector<float> out = renderChannel(2 * 48000 / kBlock);
    const float direction = k.cents < 0.0f ? 1.0f : -1.0f;
    for (size_t s = 1; s < out.size(); ++s) ASSERT_GE((out[s] - out[s - 1]) * direction, 0.0f) << s;
    EXPECT_EQ(out.back(), 440.0f * 0.001f);
    EXPECT_EQ(voice(v).targetFrequency, 440.0f);
    if (!k.automated) {
      EXPECT_EQ(voice(v).glideRatio, 0.0f);
    }
  }
}

class PitchBlend : public RenderFixture {
 protected:
  // A voice whose tuned pitch is `pitch` (69.4: note 69) on LAYER 1 with
  // this blend.
  int start(int option, int weightMcc, int temperamentMcc, float pitch = 69.4f) {
    LayerRecord& layer = plugin().layers.records[1];
    layer.blendOption = option;
    layer.blendMcc = weightMcc;
    layer.blendSecondary = temperamentMcc;
    const float frequency = 440.0f * std::pow(2.0f, (pitch - 69.0f) / 12.0f);
    return startLayerVoice(plugin(), 69, pitch, 127, 127.0f, frequency, plugin().samplepos, 0, 1, 1, 0);
  }
};

TEST_F(PitchBlend, OptionOneReadsTheWeightOnceForTheWholeNote) {
  load("LAYER\r\nOUT = KEYF * 0.01\r\n");
  Plugin& p = plugin();
  mccSet(p, 1, 0, 64.0f, 0, kReasonMidiInput);
  start(1, 1, 0);  // no secondary temperament: towards the plain note 69
  const float expected = (69.0f + 0.4f * 64.0f / 127.0f) * 0.01f;
  EXPECT_NEAR(render()[0][0], expected, 1e-6f);
  mccSet(p, 1, 0, 127.0f, p.samplepos, kReasonMidiInput);
  EXPECT_NEAR(render()[0][63], expected, 1e-6f);
}

TEST_F(PitchBlend, OptionTwoFollowsTheControllerSmoothly) {
  load("LAYER\r\nOUT = KEYF * 0.01\r\n");
  Plugin& p = plugin();
  mccSet(p, 1, 0, 127.0f, 0, kReasonMidiInput);
  start(2, 1, 0);
  EXPECT_NEAR(render()[0][10], 0.694f, 1e-5f);
  mccSet(p, 1, 0, 0.0f, p.samplepos, kReasonMidiInput);
  const std::vector<float> out = renderChannel(200);
  for (size_t s = 1; s < out.size(); ++s) ASSERT_LE(out[s], out[s - 1]);
  EXPECT_LT(out[0], 0.694f);
  EXPECT_GT(out[0], 0.6939f);             // one small step at a time
  EXPECT_NEAR(out.back(), 0.69f, 1e-4f);  // 12800 samples later: at the plain note
}

TEST_F(PitchBlend, TheSecondaryTemperamentTunesByCentsOrByItsKeyTable) {
  load("LAYER\r\nOUT = KEYF * 0.01\r\n");
  Plugin& p = plugin();
  TemperamentTable& t = p.temperaments;
  t.count = 4;
  t.records[2] = Temperament{};
  t.records[2].cents[9] = -10.0f;  // A ten cents flat
  t.records[2].cents[6] = 50.0f;
  t.records[3] = Temperament{};
  t.records[3].useKeyTable = 1;
  for (int k = 0; k < 128; ++k)
    t.records[3].keyTable[k] = std::pow(2.0f, (static_cast<float>(k) - 69.0f) / 12.0f);
  t.records[3].referenceFrequency = 430.0f;
  t.records[3].referenceKey = 69.0f;
  struct Case {
    const char* name;
    float temperament;
    int middleKey;
    float pitch;
    float note = 69.4f;  // the voice's own pitch
  };
  const float reference = 12.0f * std::log2(430.0f / 440.0f);
  const Case cases[] = {
      {"cents", 2.0f, 0, 68.9f},
      {"cents, negative pitch class", 2.0f, -100, 69.5f},  // (-100 + 69) mod 12 = 6
      {"key table with its reference", 3.0f, 0, 69.0f + reference},
      {"beyond the table: the last one", 99.0f, 0, 69.0f + reference},
      // Numbers beyond every integer stay at their own end of each range.
      {"a huge temperament number: the last one", 1e30f, 0, 69.0f + reference},
      {"INT_MAX as the temperament: the last one", 2147483647.0f, 0, 69.0f + reference},
      {"a huge note reads the top key", 3.0f, 0, 127.0f + reference, 1e30f},
      {"INT_MAX as the note reads the top key", 3.0f, 0, 127.0f + reference, 2147483647.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.records[2].middleKey = static_cast<int8_t>(c.middleKey);
    mccSet(p, 160, 0, c.temperament, p.samplepos, kReasonMidiInput);  // the secondary temperament
    mccSet(p, 161, 0, 0.0f, p.samplepos, kReasonMidiInput);           // weight 0: all secondary
    const int v = start(1, 161, 160, c.note);
    EXPECT_NEAR(render()[0][5], c.pitch * 0.01f, 1e-5f);
    voice(v).frequencyAndState = 0.0f;
    render();
  }
}

}  // namespace
}  // namespace velostrin::test
