// The envelope and curve operations through rendered output at 48 kHz: the
// stage timelines in samples, releases (curved, linear, forced, under a pedal),
// the ENV modes (loop, one-shot, retrigger on a period and on a grid, and a
// grid without tempo), ENVCURVE over a user curve, the POST section, and the
// curve shaper itself.
#include "engine/ops_envelope.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "compiler/curve_table.h"
#include "engine/render_fixture.h"

namespace velostrin::test {
namespace {

constexpr int kBlockSize = 1200;

float rise(float y) { return (1.0f - std::exp(-5.0f * y)) * 1.0067836f; }
float fall(float y) { return std::exp(-5.0f * y) * 1.0067836f - 0.006783655f; }

struct Release {
  int at = -1;          // samples after the trigger (a multiple of kBlockSize); -1 never
  float forced = 0.0f;  // forced release time
  bool pedal = false;   // a pedal holds the voice from the release on
};

class EnvelopeOperations : public RenderFixture {
 protected:
  // Renders `expression` on a voice triggered at `triggerOffset` samples into
  // the first block; returns `samples` samples of output channel 0 counted
  // from the first block's start.
  std::vector<float> timeline(const std::string& prefix, const std::string& expression, int samples,
                              Release release = Release{}, int triggerOffset = 0) {
    load(prefix + "LAYER\r\nOUT = " + expression + "\r\n", kBlockSize);
    return renderVoice(samples, release, triggerOffset);
  }

  std::vector<float> renderVoice(int samples, Release release = Release{}, int triggerOffset = 0) {
    const int64_t start = plugin().samplepos;
    const int v = play(60, 127, start + triggerOffset);
    EXPECT_GE(v, 0);
    EXPECT_EQ(voice(v).triggerTime, start + triggerOffset);
    std::vector<float> out;
    while (static_cast<int>(out.size()) < samples) {
      if (release.at >= 0 && static_cast<int>(out.size()) == release.at + triggerOffset) {
        voice(v).releaseTime = start + triggerOffset + release.at - 1;
        voice(v).forcedRelease = release.forced;
        if (release.pedal) plugin().pedals.holdFullState[0] = 1;
      }
      const auto& block = render(kBlockSize);
      out.insert(out.end(), block[0].begin(), block[0].end());
    }
    return out;
  }
};

struct Point {
  int sample;
  float value;
};

void expectPoints(const std::vector<float>& out, std::initializer_list<Point> points, const char* what,
                  float tolerance = 2e-3f) {
  for (const Point& p : points) {
    ASSERT_LT(static_cast<size_t>(p.sample), out.size()) << what;
    EXPECT_NEAR(out[static_cast<size_t>(p.sample)], p.value, tolerance) << what << " at sample " << p.sample;
  }
}

TEST_F(EnvelopeOperations, Env0RisesFallsHoldsAndReleasesOnTime) {
  // Attack 0.1 s curved, decay 0.2 s linear to 0.5, release 0.3 s curved.
  const auto out = timeline("", "ENV0(0.1, -0.2, 0.5, 0.3)", 48000, {24000});
  expectPoints(out,
               {{0, 0.0f},
                {2400, rise(0.5f)},
                {4800, 1.0f},
                {9600, 0.75f},
                {14400, 0.5f},
                {23999, 0.5f},
                {24000 + 7199, 0.5f * fall(0.5f)},
                {24000 + 14399, 0.0f}},
               "ENV0");
  // After the release the level keeps shrinking by 0.999 per sample.
  EXPECT_LT(std::fabs(out[40000]), 1e-3f);
}

TEST_F(EnvelopeOperations, ReleasesStartFromTheLevelReachedAndTakeTheirTime) {
  struct Case {
    const char* name;
    const char* expression;
    Release release;
    std::vector<Point> points;
  };
  const float attackLevel = rise(0.5f);
  const Case cases[] = {
      // A negative release time is a linear release of |t| seconds.
      {"linear", "ENV0(0.1, -0.2, 0.5, -0.3)", {24000}, {{24000 + 7199, 0.25f}, {24000 + 14399, 0.0f}}},
      // Released during the attack: the release starts from the level reached.
      {"in attack", "ENV0(0.1, -0.2, 0.5, -0.3)", {2400}, {{2400 + 7199, attackLevel * 0.5f}}},
      // A forced release replaces the time, the curve stays the release's.
      {"forced", "ENV0(0.1, -0.2, 0.5, 0.3)", {24000, 0.05f}, {{24000 + 1199, 0.5f * fall(0.5f)}}},
      {"forced linear",
       "ENV0(0.1, -0.2, 0.5, -0.3)",
       {24000, 0.05f},
       {{24000 + 1199, 0.25f}, {24000 + 2399, 0.0f}}},
      // Under a pedal the release runs at the decay rate (ENV2: both decays).
      {"pedal", "ENV0(0.1, -0.2, 0.5, -0.3)", {24000, 0.0f, true}, {{24000 + 4799, 0.25f}}},
      {"pedal ENV2", "ENV2(0.1, -0.1, 0.8, -0.1, 0.3, -0.6)", {24000, 0.0f, true}, {{24000 + 4799, 0.15f}}},
  };
  for (const Case& c : cases) {
    plugin_ = nullptr;
    // Long enough for the latest point (the linear release ends at 38399).
    const auto out = timeline("", c.expression, 40000, c.release);
    for (const Point& p : c.points) {
      ASSERT_LT(static_cast<size_t>(p.sample), out.size()) << c.name;
      EXPECT_NEAR(out[static_cast<size_t>(p.sample)], p.value, 2e-3f) << c.name << " at " << p.sample;
    }
    plugin().pedals.holdFullState[0] = 0;
  }
}

// ENV0 and ENV1 with their optional pedal mode, the key going up under the
// sustain pedal (down from the start) and the pedal going up at 24000:
// mode 3 goes on through the stages as if the key were down, sustains until
// the pedal lets the voice go and then releases over its own time; without
// it (or with another value) the release runs over the decay time at once.
// A forced release still cuts mode 3; without the pedal it releases at the
// key. Every voice ends once key and pedal are up.
TEST_F(EnvelopeOperations, ThePedalModeHoldsTheEnvelopeAsTheKeyDoes) {
  struct Case {
    const char* name;
    const char* expression;
    int keyUp;  // samples after the trigger, a multiple of kBlockSize
    float forced;
    bool pedal;
    std::vector<Point> points;
  };
  // ENV0: straight attack 4800, straight decay 9600 to 0.5, straight release
  // 4800; released at 7200 in the decay (level 0.875).
  const char* env0 = "ENV0(-0.1, -0.2, 0.5, -0.1";
  // ENV1: delay 2400, straight attack 2400, hold 2400, straight decay 4800
  // to 0.5, straight release 4800 (each a sample later: the trigger's own
  // sample comes first).
  const char* env1 = "ENV1(-0.05, -0.1, 0.5, -0.1, 0.05, 0.05";
  const Case cases[] = {
      {"ENV0, mode 3, key up in the decay",
       "ENV0(-0.1, -0.2, 0.5, -0.1, 3)",
       7200,
       0.0f,
       true,
       {{9600, 0.75f}, {15600, 0.5f}, {23999, 0.5f}, {24000 + 2400, 0.25f}, {24000 + 4900, 0.0f}}},
      {"ENV0, no mode", "", 7200, 0.0f, true, {{7200 + 4800, 0.4375f}, {7200 + 9700, 0.0f}}},
      {"ENV0, mode 2 acts as none", "2", 7200, 0.0f, true, {{7200 + 4800, 0.4375f}}},
      {"ENV0, mode 3 without the pedal",
       "3",
       7200,
       0.0f,
       false,
       {{7200 + 4800, 0.0f}, {7200 + 2400, 0.4375f}}},
      {"ENV1, mode 3, key up in the attack",
       "ENV1(-0.05, -0.1, 0.5, -0.1, 0.05, 0.05, 3)",
       3600,
       0.0f,
       true,
       {{1200, 0.0f},
        {3601, 0.5f},
        {6000, 1.0f},
        {9601, 0.75f},
        {20000, 0.5f},
        {24000 + 2400, 0.25f},
        {24000 + 4900, 0.0f}}},
      // Released in the attack at 0.5: down over the decay time (4800).
      {"ENV1, no mode, key up in the attack", "", 3600, 0.0f, true, {{3600 + 2400, 0.25f}, {9601, 0.0f}}},
      {"ENV1, mode 3, a forced release under the pedal",
       "3",
       14400,
       0.05f,
       true,
       {{14399, 0.5f}, {14400 + 1200, 0.25f}, {14400 + 2500, 0.0f}, {20000, 0.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plugin_ = nullptr;
    // A short form: the base's arguments with the mode (or none) after them.
    std::string expression = c.expression;
    if (expression.empty() || expression.size() == 1) {
      const bool isEnv1 = std::string(c.name).rfind("ENV1", 0) == 0;
      expression = std::string(isEnv1 ? env1 : env0) + (expression.empty() ? "" : ", " + expression) + ")";
    }
    load("LAYER\r\nOUT = " + expression + "\r\n", kBlockSize);
    Plugin& p = plugin();
    const int64_t start = p.samplepos;
    const int v = play(60, 127, start);
    ASSERT_GE(v, 0);
    std::vector<float> out;
    p.pedals.holdFullState[0] = c.pedal ? 1 : 0;
    while (out.size() < 72000) {
      const int at = static_cast<int>(out.size());
      if (at == 24000) p.pedals.holdFullState[0] = 0;
      if (at == c.keyUp) {
        voice(v).releaseTime = start + c.keyUp - 1;
        voice(v).forcedRelease = c.forced;
      }
      const auto& block = render(kBlockSize);
      out.insert(out.end(), block[0].begin(), block[0].end());
    }
    for (const Point& point : c.points)
      EXPECT_NEAR(out[static_cast<size_t>(point.sample)], point.value, 2e-3f) << "at " << point.sample;
    EXPECT_FALSE(voice(v).frequencyAndState > 0.0f) << "the voice still sounds";
  }
}

TEST_F(EnvelopeOperations, Env1WaitsForItsDelayAndHolds) {
  const auto out = timeline("", "ENV1(0.1, -0.2, 0.5, 0.3, 0.5, 0.1)", 48000);
  for (int i = 0; i < 23990; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], 0.0f) << i;
  expectPoints(out,
               {{24000 + 2400, rise(0.5f)},
                {24000 + 4800 + 2400, 1.0f},
                {24000 + 9600 + 4800, 0.75f},
                {24000 + 9600 + 9600 + 1000, 0.5f}},
               "ENV1");
}

// Attack shape 1 (the argument after the pedal mode): the level is the
// straight rise y in decibels over 48 dB, 1 + 20 log10(y) / 48, 0 below
// -48 dB (y under 0.004), whatever the attack time's sign; the decay, the
// delay and a release from the level reached are those of the straight
// envelope. Any other shape leaves the time's sign to choose.
TEST_F(EnvelopeOperations, AttackShapeOneRisesConvexly) {
  auto convex = [](float y) { return 1.0f + 20.0f * std::log10(y) / 48.0f; };
  struct Case {
    const char* name;
    const char* expression;
    Release release;
    std::vector<Point> points;
  };
  const std::vector<Point> rising = {{10, 0.0f},
                                     {48, convex(0.01f)},
                                     {480, convex(0.1f)},
                                     {2400, convex(0.5f)},
                                     {4799, convex(4799.0f / 4800.0f)},
                                     {9600, 0.75f}};
  const Case cases[] = {
      {"ENV0, straight time", "ENV0(-0.1, -0.2, 0.5, -0.3, 0, 1)", {}, rising},
      {"ENV0, curved time", "ENV0(0.1, -0.2, 0.5, -0.3, 3, 1)", {}, rising},
      {"ENV1 after its delay",
       "ENV1(-0.1, -0.2, 0.5, -0.3, 0.05, 0, 3, 1)",
       {},
       {{2399, 0.0f},
        {2400 + 480, convex(0.1f)},
        {2400 + 2400, convex(0.5f)},
        {2400 + 4800 + 48 + 4800, 0.75f}}},
      {"released in the attack",
       "ENV0(-0.1, -0.2, 0.5, -0.3, 0, 1)",
       {2400},
       {{2400 + 7199, convex(0.5f) * 0.5f}}},
      {"another shape", "ENV0(-0.1, -0.2, 0.5, -0.3, 3, 2)", {}, {{480, 0.1f}, {2400, 0.5f}}},
  };
  for (const Case& c : cases) {
    plugin_ = nullptr;
    const auto out = timeline("", c.expression, 24000, c.release);
    for (const Point& p : c.points) {
      ASSERT_LT(static_cast<size_t>(p.sample), out.size()) << c.name;
      EXPECT_NEAR(out[static_cast<size_t>(p.sample)], p.value, 2e-3f) << c.name << " at " << p.sample;
    }
  }
}

TEST_F(EnvelopeOperations, Env2DecaysTwice) {
  const auto out = timeline("", "ENV2(0.1, -0.1, 0.8, -0.1, 0.3, 0.2)", 24000);
  expectPoints(out, {{2400, rise(0.5f)}, {4800 + 2400, 0.9f}, {9600 + 2400, 0.55f}, {20000, 0.3f}}, "ENV2");
}

TEST_F(EnvelopeOperations, EnvRunsItsFreeLevels) {
  // Start 0.2, peak 1, sustain 0.6, end 0.1; delay 0.1 s, hold 0.05 s,
  // release delay 0.05 s; linear attack, decay and release of 0.1 s.
  const auto out =
      timeline("", "ENV(0, 0.2, 1, 0.6, 0.1, 0.1, 0.05, 0.05, -0.1, -0.1, -0.1)", 48000, {24000});
  expectPoints(out,
               {{0, 0.2f},
                {4000, 0.2f},
                {4800 + 2400, 0.6f},
                {9600 + 1200, 1.0f},
                {12000 + 2400, 0.8f},
                {23999, 0.6f},
                {24000 + 2000, 0.6f},
                {24000 + 2400 + 2400, 0.35f},
                {24000 + 2400 + 4800 + 2000, 0.1f}},
               "ENV");
}

TEST_F(EnvelopeOperations, EnvLoopsInModeOne) {
  // Each decay to the sustain restarts the attack from the start level.
  const auto out = timeline("", "ENV(1, 0, 1, 0.5, 0, 0, 0, 0, -0.01, -0.01, 0.1)", 4800);
  int restarts = 0;
  float peak = 0.0f;
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    peak = std::max(peak, out[i]);
    if (out[i] - out[i + 1] > 0.4f) ++restarts;
  }
  EXPECT_EQ(restarts, 4);  // cycles of 1056 samples, then 1008
  EXPECT_NEAR(peak, 1.0f, 1e-3f);
}

TEST_F(EnvelopeOperations, EnvRetriggersOnAPeriodAndOnAGrid) {
  // 120 beats per minute in 4/4: 96000 samples per bar; 16/128 bar = 12000 samples.
  const std::string body = ", 0, 1, 0.5, 0, 0, 0, 0, -0.01, -0.01, 0.1)";
  const auto run = [&](const std::string& mode, float tempo, Release release = Release{}) {
    load("LAYER\r\nOUT = ENV(" + mode + body + "\r\n", kBlockSize);
    plugin().mcc.currentValue[0][136] = tempo;
    plugin().mcc.currentValue[0][137] = 4.0f;
    plugin().render.samplesPerBar = 0.0f;
    const std::vector<float> out = renderVoice(30000, release, 100);
    std::vector<int> restarts;
    for (size_t i = 0; i + 1 < out.size(); ++i)
      if (out[i] - out[i + 1] > 0.4f) restarts.push_back(static_cast<int>(i + 1));
    return restarts;
  };
  // Every 12000 samples from the trigger.
  EXPECT_EQ(run("1016", 120.0f), (std::vector<int>{12100, 24100}));
  // On the 12000-sample grid through the timeline's origin, whatever the
  // host's blocks: the render starts 6000 samples before a grid point.
  EXPECT_EQ(run("2016", 120.0f), (std::vector<int>{6000, 18000}));
  // The retriggers stop with the release.
  EXPECT_EQ(run("1016", 120.0f, Release{13100}), (std::vector<int>{12100}));
  // No tempo from the host: 120 beats per minute in 4/4 until it tells.
  EXPECT_EQ(run("2016", 0.0f), (std::vector<int>{6000, 18000}));
  EXPECT_EQ(run("1016", 0.0f), (std::vector<int>{12100, 24100}));
}

TEST_F(EnvelopeOperations, EnvModeTwoIgnoresTheNoteOff) {
  const std::string expression = "ENV(2, 0, 1, 0.7, 0.7, 0, 0, 0.5, -0.01, -0.01, 0.5)";
  const auto released = timeline("", expression, 7200, {1200});
  plugin_ = nullptr;
  const auto held = timeline("", expression, 7200);
  // Delay 48, attack 480, hold 48, decay to 0 in 480, then a 0.1 s release towards 0.
  expectPoints(held, {{48 + 240, 0.5f}, {48 + 480 + 24, 1.0f}, {48 + 480 + 48 + 240, 0.5f}, {1200, 0.0f}},
               "ENV mode 2", 5e-3f);
  for (size_t i = 0; i < held.size(); ++i) ASSERT_EQ(released[i], held[i]) << i;
}

TEST_F(EnvelopeOperations, EnvCurveTakesItsLevelsFromTheCurve) {
  const std::string curve = "CURVE 3, 0, 0, 1, 1, 2, 0.5, 3, 0\r\n";
  const auto out = timeline(curve, "ENVCURVE(0, 3, 0, 0.01, 0, 0.01, 0, 0.01)", 4800, {2400});
  expectPoints(out,
               {{0, 0.0f},
                {48 + 240, 0.5f},
                {48 + 480 + 24, 1.0f},
                {48 + 480 + 48 + 240, 0.75f},
                {2000, 0.5f},
                {2400 + 24, 0.5f},
                {2400 + 48 + 240, 0.25f},
                {4000, 0.0f}},
               "ENVCURVE", 5e-3f);
}

TEST_F(EnvelopeOperations, EnvCurveLoopResumesWhereTheCurveHasTheLevel) {
  // After each decay to 0.5 the attack resumes at x = 0.5 (where the curve is
  // 0.5), so the loop never drops back to the start level.
  const auto out =
      timeline("CURVE 3, 0, 0, 1, 1, 2, 0.5, 3, 0\r\n", "ENVCURVE(1, 3, 0, 0.01, 0, 0.01, 0, 0.01)", 4800);
  int peaks = 0;
  float lowest = 1.0f;
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] < 0.99f && out[i + 1] >= 0.99f) ++peaks;
    if (i > 600) lowest = std::min(lowest, out[i]);
  }
  EXPECT_EQ(peaks, 6);  // the first cycle of 1056 samples, then 768 each
  EXPECT_GT(lowest, 0.49f);
}

TEST_F(EnvelopeOperations, CurveAndMod2ShapeEachChannel) {
  load(
      "LAYER\r\nOUT = CURVE(JOIN(-3, -6), JOIN(-0.5, 0.25))\r\nOUT2 = MOD2(JOIN(0.5, 0.4), 0.8, -2, -2, 0.5, "
      "JOIN(-2, -1))\r\n",
      kBlockSize);
  play(60);
  const auto& out = render(kBlockSize);
  EXPECT_FLOAT_EQ(out[0][10], -0.25f);
  EXPECT_FLOAT_EQ(out[1][10], 0.75f);
  if (out.size() >= 4) {
    EXPECT_FLOAT_EQ(out[2][10], 0.2f);
    EXPECT_FLOAT_EQ(out[3][10], 0.16f);
  }
}

TEST_F(EnvelopeOperations, EnvelopesInThePostSectionGiveOne) {
  load(
      "CURVE 3, 0, 0, 1, 1\r\nPOST\r\nOUT = ENV0(0.1, 0.1, 0.5, 0.1) + ENV1(0.1, 0.1, 0.5, 0.1, 0.1, 0.1) + "
      "ENV2(0.1, 0.1, 0.5, 0.1, 0.5, 0.1) + ENV(0, 0, 1, 0.5, 0, 0, 0, 0, 0.1, 0.1, 0.1) + "
      "ENVCURVE(0, 3, 0, 0.1, 0, 0.1, 0, 0.1)\r\nLAYER\r\nOUT = 0\r\n",
      kBlockSize);
  const auto& out = render(kBlockSize);
  for (int i = 0; i < kBlockSize; ++i) ASSERT_EQ(out[0][static_cast<size_t>(i)], 5.0f) << i;
}

// ---- the curve shaper ----

TEST(ApplyCurve, BuiltInShapes) {
  auto curves = std::make_unique<CurveTable>();
  struct Case {
    int curve;
    float x, expected;
  } cases[] = {
      {-1, -2.0f, 2.0f},   {-2, 0.3f, 0.3f},     {-3, -0.5f, -0.25f},
      {-4, -0.25f, -0.5f}, {-5, 0.5f, 1.0f},     {-5, 0.49f, 0.0f},
      {-6, 0.25f, 0.75f},  {-7, 0.5f, 0.25f},    {-8, 0.75f, 0.5f},
      {-9, 0.7f, 0.0f},    {-10, 0.25f, -0.5f},  {-11, 0.25f, -0.25f},
      {-12, 0.625f, 0.5f}, {-13, 0.7f, 1.0f},    {-13, 0.2f, -1.0f},
      {-14, 0.25f, 0.5f},  {-15, 0.75f, -0.25f}, {-16, 0.125f, std::sqrt(0.75f)},
      {-17, 0.7f, -1.0f},  {-18, 0.3f, 0.3f},    {300, -7.0f, -7.0f},
      {256, 2.0f, 2.0f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(applyCurve(*curves, c.curve, c.x), c.expected) << c.curve << " " << c.x;
}

TEST(ApplyCurve, UserCurvesInterpolateAndHoldTheirEnds) {
  auto curves = std::make_unique<CurveTable>();
  Curve& peak = curves->curves[7];
  peak.pointCount = 3;
  peak.x[0] = 0.0f, peak.y[0] = 0.0f;
  peak.x[1] = 1.0f, peak.y[1] = 10.0f;
  peak.x[2] = 2.0f, peak.y[2] = 0.0f;
  struct Case {
    float x, expected;
  } cases[] = {{0.5f, 5.0f}, {1.5f, 5.0f}, {1.0f, 10.0f}, {-1.0f, 0.0f},
               {3.0f, 0.0f}, {NAN, 0.0f},  {0.1f, 1.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(applyCurve(*curves, 7, c.x), c.expected) << c.x;

  // Many points: the interval found is the one holding x.
  Curve& steps = curves->curves[8];
  steps.pointCount = kMaxCurvePoints;
  for (int i = 0; i < kMaxCurvePoints; ++i) {
    steps.x[i] = static_cast<float>(i);
    steps.y[i] = static_cast<float>(i % 2);
  }
  EXPECT_FLOAT_EQ(applyCurve(*curves, 8, 1000.25f), 0.25f);
  EXPECT_FLOAT_EQ(applyCurve(*curves, 8, 1001.25f), 0.75f);
  EXPECT_FLOAT_EQ(applyCurve(*curves, 8, 2046.5f), 0.5f);

  // One point: the input passes.
  curves->curves[9].pointCount = 1;
  EXPECT_FLOAT_EQ(applyCurve(*curves, 9, 0.3f), 0.3f);
}

}  // namespace
}  // namespace velostrin::test
