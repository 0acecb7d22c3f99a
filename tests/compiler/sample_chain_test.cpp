// The sample processing chain: step lines parsed into the pending chain (clamps,
// defaults, optional values, the rest of the line handed on), their error
// messages, the scope that gives each compiled file its own chain, and the
// chain applied to known signals.
#include "compiler/sample_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "compiler/directive_fixture.h"
#include "core/plugin.h"
#include "engine/filters.h"

namespace velostrin::test {
namespace {

// A follower that never finishes a sample here: the steps stay pending.
const std::string kSample = " SAMPLE 0, \"no such file.wav\"";

// Routes a raw directive line to the handler chosen by its first keyword. The tests then read the
// pending chain that the handler filled, or the errors it logged.
class SampleChainLines : public DirectiveFixture {
 protected:
  PendingChain& chain() { return plugin().sampleChain; }
  // Runs the line through the handler its keyword selects.
  int line(const std::string& raw) {
    // FILTER is the default handler. rfind(x, 0) == 0 is a prefix test, and "FILTERSEMI" also
    // starts with "FILTER". Checking FILTERSEMI after the default lets the longer keyword win.
    // Only the first keyword picks the handler; later keywords on the line are handled by the
    // chained parsing the tests exercise.
    DirectiveHandler handler = filterDirective;
    if (raw.rfind("WIDEPAN", 0) == 0) handler = widePanDirective;
    if (raw.rfind("FILTERSEMI", 0) == 0) handler = filterSemiDirective;
    if (raw.rfind("EQ3DB", 0) == 0) handler = eq3dbDirective;
    if (raw.rfind("EQ1DB", 0) == 0) handler = eq1dbDirective;
    // Returns the error count the handler reports: 0 for a stored step, 1 for each malformed case
    // below.
    return run(handler, raw);
  }
};

// One expected parse result. list indexes the lists array built in the test, so 0, 1 and 2 must
// stay in that order.
struct StoredStep {
  const char* text;  // the step, followed by kSample
  int list;          // 0 filter, 1 three-band, 2 one-band
  ChainStep step;
};

// type, frequency1, frequency2, gain1, gain2, gain3, resonance1, resonance2
const StoredStep kStoredSteps[] = {
    {"FILTER 1, 1000, 0.5", 0, {1, 1000.0f, 0, 0, 0, 0, 0.5f, 0}},
    {"FILTER 2.9, 20, 0.25,", 0, {2, 20.0f, 0, 0, 0, 0, 0.25f, 0}},  // truncated type, trailing separator
    {"FILTER 25, 0, 2", 0, {19, 0.000001f, 0, 0, 0, 0, 0.999f, 0}},
    {"FILTER -5, 200000, -1", 0, {-2, 100000.0f, 0, 0, 0, 0, 0.0f, 0}},
    {"FILTER 3, 500", 0, {3, 500.0f, 0, 0, 0, 0, 0.0f, 0}},  // a missing value keeps its default
    {"FILTERSEMI 1, 69, 0.5", 0, {1, 440.0f, 0, 0, 0, 0, 0.5f, 0}},
    {"FILTERSEMI 1, 81, 0", 0, {1, 880.0f, 0, 0, 0, 0, 0.0f, 0}},
    {"FILTERSEMI 0, 300, 0",
     0,
     {0, 440.0f * std::pow(2.0f, 131.0f / 12.0f) /* note clamped to 200 */, 0, 0, 0, 0, 0, 0}},
    {"EQ3DB 2, 100, 5000, -6, 3, 6", 1, {2, 100.0f, 5000.0f, -6.0f, 3.0f, 6.0f, -1.0f, 0}},
    {"EQ3DB 9, 0, 1000, -400, 70, 0, 0.5", 1, {5, 0.000001f, 2000.0f, -300.0f, 60.0f, 0, 0.5f, 0}},
    {"EQ3DB 0, 2000, 200000, 0, 0, 0, -0.3", 1, {1, 1000.0f, 100000.0f, 0, 0, 0, -1.0f, 0}},
    {"EQ3DB 3, 100, 5000, 0, 0, 0, 2,", 1, {3, 100.0f, 5000.0f, 0, 0, 0, 0.999f, 0}},
    {"EQ1DB 1, 500, 100, 6", 2, {1, 500.0f, 500.05f, 6.0f, 0, 0, 0.75f, 0.75f}},
    {"EQ1DB 2, 100, 1000, -3, 0.2", 2, {2, 100.0f, 1000.0f, -3.0f, 0, 0, 0.2f, 0.2f}},
    {"EQ1DB 2, 100, 1000, -3, 0.2, 1.5", 2, {2, 100.0f, 1000.0f, -3.0f, 0, 0, 0.2f, 0.999f}},
    {"EQ1DB 7, 30000, 300000, 80", 2, {5, 20000.0f, 100000.0f, 60.0f, 0, 0, 0.75f, 0.75f}},
};

// kSample never finishes a sample, so each parsed step stays pending and can be read back from the
// chain.
TEST_F(SampleChainLines, EachStepIsStoredWithItsClampsAndDefaults) {
  for (const StoredStep& c : kStoredSteps) {
    // Steps accumulate across lines, so the chain and the log are cleared before each case.
    // Otherwise the count check below would see earlier steps.
    clearPendingChain(chain());
    clearLog(plugin().log);
    line(std::string(c.text) + kSample);
    const ChainStepList* lists[] = {&chain().filters, &chain().threeBand, &chain().oneBand};
    // Exactly one list, the one named by c.list, must hold one step; the other two must be empty.
    for (int l = 0; l < 3; ++l) ASSERT_EQ(lists[l]->count, l == c.list ? 1 : 0) << c.text << "\n" << log();
    const ChainStep& s = lists[c.list]->steps[0];
    EXPECT_EQ(s.type, c.step.type) << c.text;
    EXPECT_FLOAT_EQ(s.frequency1, c.step.frequency1) << c.text;
    EXPECT_FLOAT_EQ(s.frequency2, c.step.frequency2) << c.text;
    EXPECT_FLOAT_EQ(s.gain1, c.step.gain1) << c.text;
    EXPECT_FLOAT_EQ(s.gain2, c.step.gain2) << c.text;
    EXPECT_FLOAT_EQ(s.gain3, c.step.gain3) << c.text;
    EXPECT_FLOAT_EQ(s.resonance1, c.step.resonance1) << c.text;
    // Only the one-band rows give resonance2 a value to check; in the other rows it is left
    // unchecked.
    if (c.list == 2) {
      EXPECT_FLOAT_EQ(s.resonance2, c.step.resonance2) << c.text;
    }
    // Looks for "ERROR: " plus the keyword, i.e. the text up to the first space. For "FILTER 25,
    // 0, 2" that is "ERROR: FILTER". Out-of-range values are clamped silently and must not produce
    // it.
    EXPECT_EQ(log().find("ERROR: " + std::string(c.text).substr(0, std::string(c.text).find(' '))),
              std::string::npos)
        << c.text << "\n"
        << log();
  }
}

// The pan is read only when a number follows the width. "WIDEPAN 0.5;" keeps pan 0. Out-of-range
// values are clamped to ±1000 for width and ±100 for pan, as in the 2000 and -300 rows.
TEST_F(SampleChainLines, WidePanTakesItsPanOnlyWhenANumberFollows) {
  struct Case {
    const char* text;
    float width, pan;
  } cases[] = {
      {"WIDEPAN 1, 50", 1.0f, 50.0f},
      {"WIDEPAN 2000", 1000.0f, 0.0f},
      {"WIDEPAN -2000, -300,", -1000.0f, -100.0f},
      {"WIDEPAN 0.5;", 0.5f, 0.0f},
  };
  for (const Case& c : cases) {
    // Resets width and pan between cases so that each expectation sees only its own line.
    clearPendingChain(chain());
    line(std::string(c.text) + kSample);
    EXPECT_FLOAT_EQ(chain().width, c.width) << c.text;
    EXPECT_FLOAT_EQ(chain().pan, c.pan) << c.text;
  }
  // A later WIDEPAN replaces the pair.
  line("WIDEPAN 3 WIDEPAN 2, 10" + kSample);
  EXPECT_FLOAT_EQ(chain().width, 2.0f);
  EXPECT_FLOAT_EQ(chain().pan, 10.0f);
}

TEST_F(SampleChainLines, StepsOnOneLineAreKeptInTheOrderWritten) {
  // At debug level 2 the handlers log every parsed step; the finds below rely on that.
  plugin().log.debugLevel = 2;
  // FILTER, FILTERSEMI and the last FILTER all go to the filters list in the order written. EQ1DB
  // goes to oneBand and WIDEPAN sets pan, without breaking that order.
  line("FILTER 1, 1000, 0.5 FILTERSEMI 4, 69, 0.25, EQ1DB 1, 0.5, 30000, 6 WIDEPAN 1, 50 FILTER 2, 300, 0" +
       kSample);
  ASSERT_EQ(chain().filters.count, 3) << log();
  EXPECT_EQ(chain().filters.steps[0].type, 1);
  EXPECT_EQ(chain().filters.steps[1].type, 4);
  // FILTERSEMI stores a frequency in Hz derived from a note number: note 69 becomes 440 Hz, and
  // note 81, an octave higher, becomes 880.
  EXPECT_FLOAT_EQ(chain().filters.steps[1].frequency1, 440.0f);
  EXPECT_EQ(chain().filters.steps[2].type, 2);
  EXPECT_EQ(chain().oneBand.count, 1);
  EXPECT_FLOAT_EQ(chain().pan, 50.0f);
  const std::string text = log();
  EXPECT_NE(text.find("FILTER type 1, fc 1000.000, res 0.500\r\n"), std::string::npos) << text;
  // The FILTERSEMI log line shows both the written note (69.000) and the derived Hz.
  EXPECT_NE(text.find("FILTER type 4, fc 69.000 (440.000 Hz), res 0.250\r\n"), std::string::npos) << text;
  // The one-band resonances default to 0.75 and are printed with one decimal, so they appear as
  // 0.8.
  EXPECT_NE(
      text.find("EQUALIZER 1 band... Type 1, lo 0.500, hi 30000.000, gain (Db): 6.0, resonances lo 0.8, "
                "hi 0.8\r\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("WIDE+PAN... WIDE 1.000, PAN 50.000\r\n"), std::string::npos) << text;
  // The rest of the line reaches the sample directive with its raw text.
  EXPECT_NE(text.find("SAMPLE 0, \"no such file.wav\""), std::string::npos) << text;
}

// With no resonance written, the three-band step keeps its default of -1, which appears in the log
// as res -1.000.
TEST_F(SampleChainLines, TheThreeBandStepIsLogged) {
  plugin().log.debugLevel = 2;
  line("EQ3DB 2, 100, 5000, -6, 3, 6" + kSample);
  EXPECT_NE(
      log().find("EQUALIZER... Type 2, lo 100.000, hi 5000.000, res -1.000, gains (Db): -6.0, 3.0, 6.0\r\n"),
      std::string::npos)
      << log();
}

// Each malformed line must give exactly one error, log exactly the message errorAfterLine builds
// for it, and leave nothing pending. Missing values, non-numeric or parenthesised values, and a
// follower outside the listed keywords all count as malformed.
TEST_F(SampleChainLines, MalformedStepsAreCountedErrorsThatEndTheLine) {
  const std::string follow =
      " must be followed by WIDEPAN, EQ1DB, EQ3DB, FILTER, FILTERSEMI, SAMPLE, SAMPLES or "
      "RENDER instruction";
  struct Case {
    std::string raw;
    std::string message;  // after "ERROR: "
  } cases[] = {
      {"FILTER 1 SAMPLE 0", "FILTER. Invalid parameters number or syntax error"},
      {"FILTER 1, 2 SAMPLE 0", "FILTER. Invalid parameters number or syntax error"},
      {"FILTERSEMI A, 2, 3 SAMPLE 0", "FILTERSEMI. Invalid parameters number or syntax error"},
      {"EQ3DB (1), 2, 3, 4, 5, 6 SAMPLE 0", "EQ3DB. Invalid parameters number or syntax error"},
      {"EQ1DB 1, 2, 3 SAMPLE 0", "EQ1DB. Invalid parameters number or syntax error"},
      {"WIDEPAN 1 SAMPLE 0", "WIDEPAN. Invalid parameters number or syntax error"},
      {"WIDEPAN .5, 3 SAMPLE 0", "WIDEPAN. Invalid parameters number or syntax error"},
      {"FILTER 1, 1000, 0.5 KEYCENTER 60", "FILTER" + follow},
      {"EQ1DB 1, 500, 1000, 6", "EQ1DB" + follow},
      {"WIDEPAN 1, 50, SAMPLEOFF 3", "WIDEPAN" + follow},
  };
  for (const Case& c : cases) {
    clearPendingChain(chain());
    clearLog(plugin().log);
    EXPECT_EQ(line(c.raw), 1) << c.raw;
    EXPECT_EQ(log(), errorAfterLine(c.raw, c.message)) << c.raw;
    // A line whose only step fails stores nothing, so no partial step can reach a later sample.
    EXPECT_TRUE(pendingChainEmpty(chain())) << c.raw;
  }
}

// The error names the text from the failing step onward ("FILTER 2 SAMPLE 0"), not the whole line.
// The step parsed before it on the same line stays stored.
TEST_F(SampleChainLines, AFailingStepLaterOnTheLineNamesTheRestOfTheLine) {
  const int errors = line("FILTER 1, 1000, 0.5, FILTER 2 SAMPLE 0");
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(log(), errorAfterLine("FILTER 2 SAMPLE 0", "FILTER. Invalid parameters number or syntax error"));
  EXPECT_EQ(chain().filters.count, 1);  // the first step stays pending
}

TEST_F(SampleChainLines, AListHoldsTwentySteps) {
  // FILTER and FILTERSEMI share the filters list, so kChainListSize FILTER lines fill it for the
  // FILTERSEMI line below.
  for (int i = 0; i < kChainListSize; ++i) line("FILTER " + std::to_string(i % 4) + ", 1000, 0" + kSample);
  ASSERT_EQ(chain().filters.count, kChainListSize);
  clearLog(plugin().log);
  const std::string raw = "FILTERSEMI 1, 60, 0" + kSample;
  // The step past the limit is rejected with one error and the count stays unchanged. Each list
  // has its own limit, so EQ3DB is still accepted.
  EXPECT_EQ(line(raw), 1);
  EXPECT_EQ(log(), errorAfterLine(raw, "FILTERSEMI. At most 20 steps of one kind can wait for a sample"));
  EXPECT_EQ(chain().filters.count, kChainListSize);
  // The other lists are not full.
  line("EQ3DB 2, 100, 5000, -6, 3, 6" + kSample);
  EXPECT_EQ(chain().threeBand.count, 1);
}

// While a PendingChainScope is alive the chain starts empty. When the scope ends, the steps added
// inside are dropped and the outer chain comes back unchanged.
TEST_F(SampleChainLines, EachCompiledFileHasItsOwnPendingChain) {
  line("FILTER 1, 1000, 0.5" + kSample);
  {
    PendingChainScope included(plugin());
    EXPECT_TRUE(pendingChainEmpty(chain()));
    line("WIDEPAN 0 EQ1DB 1, 500, 1000, 6" + kSample);
    EXPECT_FALSE(pendingChainEmpty(chain()));
  }
  // The included file's steps are dropped; the outer one is back.
  EXPECT_EQ(chain().filters.count, 1);
  EXPECT_EQ(chain().oneBand.count, 0);
  // Width is back to its default of 1, which shows that the WIDEPAN 0 written inside the scope did
  // not survive it.
  EXPECT_FLOAT_EQ(chain().width, 1.0f);
}

// ---- applying the chain ----

class SampleChainApply : public DirectiveFixture {
 protected:
  static constexpr float kRate = 48000.0f;
  // 9600 frames at 48000 Hz is 0.2 s, long enough for the filters to settle in the second half.
  static constexpr int kFrames = 9600;

  void SetUp() override {
    DirectiveFixture::SetUp();
    // The sample rate is set before any step is applied, because the filter rates are derived from
    // it; see filterRatesFor in the last test.
    plugin().setSampleRate(kRate);
    plugin().log.debugLevel = 2;
  }
  PendingChain& chain() { return plugin().sampleChain; }

  // Allocates with new[]; each caller releases the buffer with delete[].
  static float* sine(float frequency, float amplitude = 1.0f) {
    float* data = new float[kFrames];
    for (int i = 0; i < kFrames; ++i)
      data[i] = amplitude * static_cast<float>(std::sin(2.0 * 3.141592653589793 * frequency * i / kRate));
    return data;
  }
  // Peak of the second half (after the filters settle).
  static float settledPeak(const float* data) {
    float peak = 0.0f;
    // Scans frames 4800 to 9599 only, skipping the filters' start-up transient.
    for (int i = kFrames / 2; i < kFrames; ++i) peak = std::max(peak, std::fabs(data[i]));
    return peak;
  }
  // Writes a ChainStep directly, bypassing directive parsing and its clamps, so the exact values
  // are applied.
  void addStep(ChainStepList& list, const ChainStep& step) { list.steps[list.count++] = step; }
};

TEST_F(SampleChainApply, WidthAndPanFollowTheMidSideFormula) {
  // Worked values with pan 50 on mono: input 0.5 gives left ≈ 0.354 (0.5·kHalf) and right ≈ 0.707
  // (2·0.5·kHalf).
  const float kHalf = std::sqrt(0.5f);
  // A mono sample panned right becomes stereo.
  {
    float* left = new float[4]{0.5f, -1.0f, 0.25f, 0.0f};
    float* right = nullptr;
    chain().pan = 50.0f;
    applySampleChain(plugin(), left, &right, 4);
    ASSERT_NE(right, nullptr);
    const float in[] = {0.5f, -1.0f, 0.25f, 0.0f};
    for (int i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(left[i], 0.5f * 2.0f * in[i] * kHalf) << i;
      EXPECT_FLOAT_EQ(right[i], 0.5f * (2.0f * in[i] * kHalf + 2.0f * in[i] * kHalf)) << i;
    }
    delete[] left;
    delete[] right;
    // Applying the chain consumes it: pan is reset to 0, and after the width case below, width is
    // back to 1.
    EXPECT_FLOAT_EQ(chain().pan, 0.0f);
    EXPECT_NE(log().find("WIDENING and PANNING sample... WIDENING 1.000, PANNING 50.000\r\n"),
              std::string::npos);
  }
  // Width 0 folds a stereo sample into mono.
  {
    float* left = new float[3]{1.0f, 0.5f, -0.25f};
    float* right = new float[3]{0.0f, 0.5f, 0.75f};
    chain().width = 0.0f;
    // Width 0 averages the channels, for example (1 + 0)/2 = 0.5 and (-0.25 + 0.75)/2 = 0.25. The
    // call sets right to nullptr, so only left is deleted here.
    applySampleChain(plugin(), left, &right, 3);
    EXPECT_EQ(right, nullptr);
    EXPECT_FLOAT_EQ(left[0], 0.5f);
    EXPECT_FLOAT_EQ(left[1], 0.5f);
    EXPECT_FLOAT_EQ(left[2], 0.25f);
    delete[] left;
  }
  // Width 2 doubles the side signal, stereo stays stereo.
  {
    float* left = new float[1]{1.0f};
    float* right = new float[1]{0.5f};
    chain().width = 2.0f;
    applySampleChain(plugin(), left, &right, 1);
    ASSERT_NE(right, nullptr);
    // Mid is 1 + 0.5 = 1.5 and side is 1 - 0.5 = 0.5, doubled to 1. Left becomes 0.5·(1.5 + 1) =
    // 1.25 and right becomes 0.5·(1.5 - 1) = 0.25.
    EXPECT_FLOAT_EQ(left[0], 0.5f * (1.5f + 1.0f));
    EXPECT_FLOAT_EQ(right[0], 0.5f * (1.5f - 1.0f));
    delete[] left;
    delete[] right;
    EXPECT_FLOAT_EQ(chain().width, 1.0f);
  }
}

TEST_F(SampleChainApply, AnEmptyChainLeavesTheSampleAndTheLogAlone) {
  clearLog(plugin().log);
  float* left = new float[2]{0.25f, -0.5f};
  float* right = nullptr;
  // With nothing pending, the call must not touch the data, create a right channel or write a log
  // line.
  applySampleChain(plugin(), left, &right, 2);
  EXPECT_EQ(right, nullptr);
  EXPECT_EQ(left[0], 0.25f);
  EXPECT_EQ(left[1], -0.5f);
  EXPECT_EQ(log(), "");
  delete[] left;
}

TEST_F(SampleChainApply, FiltersCutAboveTheCutoffOnEachChannel) {
  float* left = sine(100.0f);
  float* right = sine(8000.0f);
  // A type 3 low-pass at 1000 Hz keeps the 100 Hz tone (peak above 0.9) and removes the 8000 Hz
  // tone (peak below 0.01). Each channel is filtered on its own.
  addStep(chain().filters, ChainStep{3, 1000.0f, 0, 0, 0, 0, 0.0f, 0});  // four-stage low-pass
  applySampleChain(plugin(), left, &right, kFrames);
  EXPECT_GT(settledPeak(left), 0.9f);
  EXPECT_LT(settledPeak(right), 0.01f);
  EXPECT_EQ(chain().filters.count, 0);
  EXPECT_NE(log().find("Filtering sample, 1 of 1... Type 3, fc 1000.000, res 0.000\r\n"), std::string::npos);
  delete[] left;
  delete[] right;
}

TEST_F(SampleChainApply, EqualiserGainsAreInDecibels) {
  // One band open at both ends: every frequency gets the gain.
  float* left = sine(3000.0f, 0.5f);
  float* right = nullptr;
  addStep(chain().oneBand, ChainStep{1, 0.5f, 30000.0f, 6.0f, 0, 0, 0.75f, 0.75f});
  applySampleChain(plugin(), left, &right, kFrames);
  // Gain +6 dB multiplies by 10^(6/20) = 10^0.3 ≈ 1.995, so amplitude 0.5 settles near 0.998.
  EXPECT_NEAR(settledPeak(left), 0.5f * std::pow(10.0f, 0.3f), 1e-3f);
  EXPECT_NE(log().find("Equalizing sample 1 band, 1 of 1... Type 1, lo 0.500, hi 30000.000, gain (Db): 6.0, "
                       "resonances lo 0.8, hi 0.8\r\n"),
            std::string::npos)
      << log();
  delete[] left;

  // Three bands: a tone in the middle band takes the middle gain.
  left = sine(1500.0f);
  // The 1500 Hz tone lies between 100 and 20000 Hz, so it takes the -20 dB middle gain:
  // 20·log10(0.1) = -20, checked within 1 dB.
  addStep(chain().threeBand, ChainStep{5, 100.0f, 20000.0f, 0.0f, -20.0f, 0.0f, -1.0f, 0});
  applySampleChain(plugin(), left, &right, kFrames);
  EXPECT_NEAR(20.0f * std::log10(settledPeak(left)), -20.0f, 1.0f);
  EXPECT_NE(
      log().find("Equalizing sample, 1 of 1... Type 5, lo 100.000, hi 20000.000, res -1.000, gains (Db): "
                 "0.0, -20.0, 0.0\r\n"),
      std::string::npos)
      << log();
  EXPECT_EQ(chain().threeBand.count, 0);
  delete[] left;
}

TEST_F(SampleChainApply, EveryStepStartsFromFreshStateAsTheKernelDoesOffline) {
  // Two identical steps: the second must start from zeroed memory, and each
  // channel has its own.
  float* left = sine(440.0f);
  float* right = sine(440.0f);
  // Two identical steps: if the second reused the first step's filter memory, or the channels
  // shared memory, the exact match below would fail.
  ChainStep step{2, 2000.0f, 0, 0, 0, 0, 0.3f, 0};
  addStep(chain().filters, step);
  addStep(chain().filters, step);
  applySampleChain(plugin(), left, &right, kFrames);

  float* expected = sine(440.0f);
  const FilterRates rates = filterRatesFor(kRate);
  for (int pass = 0; pass < 2; ++pass) {
    // The reference zeroes the memory for each pass and runs the same stateVariableFilter call.
    // Both identical inputs must therefore equal it bit for bit, which is why ASSERT_EQ is used
    // rather than a tolerance.
    float memory[kSvfMemorySize] = {};
    for (int i = 0; i < kFrames; ++i)
      expected[i] = stateVariableFilter(rates, 2, expected[i], 2000.0f, 0.3f, memory);
  }
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(left[i], expected[i]) << i;
    ASSERT_EQ(right[i], expected[i]) << i;
  }
  delete[] left;
  delete[] right;
  delete[] expected;
}

}  // namespace
}  // namespace velostrin::test
