/*
 * Runs each engine directive handler (DEBUG, SMOOTH, MAXDLY, QUALITY, CURVE, SILTH, POSTCH and
 * OVNAN) through DirectiveFixture::run, which tokenises one line and calls the handler, then
 * checks the plug-in fields it changed, the error count it returned and the log it wrote. The
 * tests pin down how each value is clamped, the exact text for malformed lines and for common-only
 * directives used elsewhere, the debug level information lines need, and that a refused CURVE
 * keeps the stored curve. The last test writes a file and runs the full loader, so the same
 * settings arrive through a real compile.
 */
#include "compiler/engine_directives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "compiler/directive_fixture.h"
#include "compiler/loader.h"
#include "core/mcc_space.h"
#include "engine/interpolation_kernel.h"

namespace velostrin::test {
namespace {

// Adds nothing to the fixture; it only names the suite.
class EngineDirectives : public DirectiveFixture {};

// ---- DEBUG ----

TEST_F(EngineDirectives, DebugStoresClampedValues) {
  struct Case {
    const char* line;
    int level, size, border;
  };
  // Level is clamped to 0..999, size to 20..12000 and border to 0..60: 'DEBUG 5000, 5, 99' stores
  // 999, 20, 60 and 'DEBUG 2, 99999, -3' stores 2, 12000, 0. Values left out keep what the row
  // started with.
  const Case cases[] = {
      {"DEBUG 3", 3, 300, 7},          // size and border kept
      {"DEBUG 5, 50, 10", 5, 50, 10},  //
      {"DEBUG 1, 500", 1, 500, 7},     //
      // A sign belongs to its number, as in every directive: the values
      // after a negative one are read too.
      {"DEBUG -4", 0, 300, 7},
      {"DEBUG -4, 50", 0, 50, 7},
      {"DEBUG 5000, 5, 99", 999, 20, 60},
      {"DEBUG 2, 99999, -3", 2, 12000, 0},
      {"DEBUG 2, -30, 5", 2, 20, 5},
      {"DEBUG +2, +30, +5", 2, 30, 5},
  };
  for (const Case& c : cases) {
    // Reset before every row so each line starts from level 0 and the same window values, whatever
    // the row before stored.
    plugin().log.debugLevel = 0;
    plugin().log.logWindowSize = 300;
    plugin().log.logWindowBorder = 7;
    EXPECT_EQ(run(debugDirective, c.line), 0) << c.line;
    EXPECT_EQ(plugin().log.debugLevel, c.level) << c.line;
    EXPECT_EQ(plugin().log.logWindowSize, c.size) << c.line;
    EXPECT_EQ(plugin().log.logWindowBorder, c.border) << c.line;
  }
  EXPECT_EQ(log(), "");  // never logged while the level before the line was 0
}

TEST_F(EngineDirectives, DebugLogsOnlyWhenBothLevelsAreTwoOrMore) {
  // Logging needs both the level in force before the line and the new level to be 2 or more: 5 and
  // 3 log, DEBUG 1 drops the level so neither it nor the DEBUG 4 after it logs. The wording
  // depends on the size: 50 is reported as a share of the screen, 400 as a height in pixels.
  plugin().log.debugLevel = 2;
  run(debugDirective, "DEBUG 5, 50, 10");
  run(debugDirective, "DEBUG 3, 400, 2");
  run(debugDirective, "DEBUG 1");
  run(debugDirective, "DEBUG 4");
  EXPECT_EQ(log(),
            "DEBUG set to: 5, log at 50% of the screen, border =10 pixels\r\n"
            "DEBUG set to: 3, log horizontal and 400 pixels high, border =2 pixels\r\n");
  EXPECT_EQ(plugin().log.debugLevel, 4);
}

// ---- Shapes and sections ----

TEST_F(EngineDirectives, MalformedLinesAreRefusedWithTheirMessage) {
  struct Case {
    DirectiveHandler handler;
    const char* line;
    const char* message;
  };
  // Malformed lines use the header, raw line, message layout. DEBUG takes integers only, so '.5'
  // and '(3)' are refused, and MAXDLY refuses the '$' form that SMOOTH accepts.
  const Case cases[] = {
      {debugDirective, "DEBUG x", "DEBUG requires 1-3 numeric constants"},
      {debugDirective, "DEBUG 1, 2, 3, 4", "DEBUG requires 1-3 numeric constants"},
      {debugDirective, "DEBUG .5", "DEBUG requires 1-3 numeric constants"},
      {debugDirective, "DEBUG (3)", "DEBUG requires 1-3 numeric constants"},
      {smoothDirective, "SMOOTH 1, 2", "SMOOTH requires a numeric constant or $MCC"},
      {smoothDirective, "SMOOTH \"5\"", "SMOOTH requires a numeric constant or $MCC"},
      {maxDelayDirective, "MAXDLY $5", "MAXDLY requires a numeric constant"},
      {maxDelayDirective, "MAXDLY = 5", "MAXDLY requires a numeric constant"},
      {qualityDirective, "QUALITY 1, 2, 3, 4, 5, 6, 7, 8, 9", "QUALITY. Invalid parameters number or syntax error"},
      {qualityDirective, "QUALITY x", "QUALITY. Invalid parameters number or syntax error"},
      {curveDirective, "CURVE 3, 0, 0, 1",
       "CURVE. Invalid parameters number or syntax error: minimum 5 numerical parameters (index plus 2 points), "
       "odd number of parameters"},
      {curveDirective, "CURVE 3, 0, 0",
       "CURVE. Invalid parameters number or syntax error: minimum 5 numerical parameters (index plus 2 points), "
       "odd number of parameters"},
      {silenceThresholdDirective, "SILTH 1, 2", "SILTH requires one numeric constant"},
      {postChannelDirective, "POSTCH x", "POSTCH requires one numeric constant"},
      {overflowDirective, "OVNAN", "OVNAN requires one numeric constant"},
  };
  for (const Case& c : cases) {
    // Cleared each row so every comparison sees exactly one entry.
    clearLog(plugin().log);
    EXPECT_EQ(run(c.handler, c.line), 1) << c.line;
    EXPECT_EQ(log(), errorAfterLine(c.line, c.message)) << c.line;
  }
}

TEST_F(EngineDirectives, CommonOnlyDirectivesAreRefusedInOtherSections) {
  struct Case {
    DirectiveHandler handler;
    const char* line;
    const char* message;
  };
  // Refusals for the wrong section use the message-before-raw-line layout, unlike malformed lines.
  const Case cases[] = {
      {smoothDirective, "SMOOTH 5", "SMOOTH can be specified only in COMMON section"},
      {maxDelayDirective, "MAXDLY 5", "MAXDLY can be specified only in COMMON section"},
      {curveDirective, "CURVE 3, 0, 0, 1, 1", "CURVE only in COMMON section"},
      {silenceThresholdDirective, "SILTH 0.01", "SILTH only in COMMON section"},
      {postChannelDirective, "POSTCH 3", "POSTCH only in COMMON section"},
      {overflowDirective, "OVNAN 10", "OVNAN only in COMMON section"},
  };
  // Captured to show that the refused lines changed nothing.
  const float smoothing = plugin().rates.smoothingFrequency;
  const float silence = plugin().engine.silenceThreshold;
  // Section -1, the first layer and a later layer all count as outside the common section.
  for (int section : {-1, kFirstLayer, 5}) {
    inSection(section);
    for (const Case& c : cases) {
      clearLog(plugin().log);
      EXPECT_EQ(run(c.handler, c.line), 1) << c.line;
      EXPECT_EQ(log(), errorEntry(c.line, c.message)) << c.line;
    }
  }
  EXPECT_EQ(plugin().rates.smoothingFrequency, smoothing);
  EXPECT_EQ(plugin().engine.silenceThreshold, silence);
  // Slot 3 still has no points because every CURVE in this test was refused.
  EXPECT_EQ(plugin().curves.curves[3].pointCount, 0);

  // DEBUG and QUALITY work in every section.
  inSection(kFirstLayer);
  EXPECT_EQ(run(debugDirective, "DEBUG 1"), 0);
  EXPECT_EQ(run(qualityDirective, "QUALITY 2048"), 0);
  EXPECT_EQ(plugin().quality.kernelSize, 2048);
}

// ---- SMOOTH and MAXDLY ----

TEST_F(EngineDirectives, SmoothSetsFrequencyOrVarAndRecomputesTheCoefficient) {
  struct Case {
    const char* line;
    float stored;
    const char* logLine;
  };
  // A frequency is stored as given, a '$' number as its negative, rounded: '$727.4' gives -727 and
  // '$599.6' gives -600. '$727.6' (rounding to 728) and '$5' store 10 Hz instead, and zero or
  // negative frequencies are raised to 0.0001.
  const Case cases[] = {
      {"SMOOTH 25.5", 25.5f, "SMOOTH set to: 25.500000 Hz\r\n"},
      {"SMOOTH $650", -650.0f, "SMOOTH set to MCC #650\r\n"},
      {"SMOOTH $727.4", -727.0f, "SMOOTH set to MCC #727\r\n"},
      {"SMOOTH $599.6", -600.0f, "SMOOTH set to MCC #600\r\n"},
      {"SMOOTH $727.6", 10.0f, "SMOOTH set to: 10.000000 Hz\r\n"},
      {"SMOOTH $5", 10.0f, "SMOOTH set to: 10.000000 Hz\r\n"},
      {"SMOOTH 0", 0.0001f, "SMOOTH set to: 0.000100 Hz\r\n"},
      {"SMOOTH -5", 0.0001f, "SMOOTH set to: 0.000100 Hz\r\n"},
  };
  plugin().setSampleRate(48000.0f);
  plugin().log.debugLevel = 2;
  for (const Case& c : cases) {
    clearLog(plugin().log);
    // Set to a marker before each row so the check below proves every line recomputes the
    // coefficient.
    plugin().rates.alphaMCC = -1.0f;
    EXPECT_EQ(run(smoothDirective, c.line), 0) << c.line;
    EXPECT_FLOAT_EQ(plugin().rates.smoothingFrequency, c.stored) << c.line;
    EXPECT_EQ(log(), c.logLine) << c.line;
    EXPECT_NE(plugin().rates.alphaMCC, -1.0f) << c.line;
  }
  run(smoothDirective, "SMOOTH 100");
  // For 100 Hz at 48000 this is 1 - exp(100 * -6.2831855 / 48000), about 0.013.
  const float expected = 1.0f - std::exp(100.0f * (-6.2831855f / 48000.0f));
  EXPECT_FLOAT_EQ(plugin().rates.alphaMCC, expected);
}

TEST_F(EngineDirectives, MaxDelayClampsAndResizesTheDelayRing) {
  plugin().setSampleRate(44100.0f);
  plugin().log.debugLevel = 2;
  struct Case {
    const char* line;
    float seconds;
    int32_t ringSize;
  };
  // Time is clamped to 0.01..1000000 seconds, and the ring is twice a power of two covering the
  // larger of the sample count and 250000: 10 s at 44100 is 441000 samples, so 524288; 0.5 s
  // (22050) and the floor both get 262144; 2e7 seconds stops at 1 << 27.
  const Case cases[] = {
      {"MAXDLY 0", 0.01f, 2 * 262144},      // at least 250000 samples
      {"MAXDLY 10", 10.0f, 2 * 524288},     // 441000 samples
      {"MAXDLY .5", 0.5f, 2 * 262144},      //
      {"MAXDLY 2e7", 1000000.0f, 1 << 27},  // the allocation limit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(maxDelayDirective, c.line), 0) << c.line;
    EXPECT_FLOAT_EQ(plugin().rates.maxDelayTime, c.seconds) << c.line;
    EXPECT_EQ(plugin().rates.delayRingSize, c.ringSize) << c.line;
  }
  // Only the 10-second line is checked; it reports the stored time.
  EXPECT_NE(log().find("MAXDLY: requested max delay set to: 10.000000 seconds\r\n"), std::string::npos);
}

// ---- QUALITY ----

struct QualityCase {
  const char* line;
  int size, zeroCrossings, window;
  // Kept as double in the table and cast to float wherever the kernel or the log takes it.
  double parameter;
  int subSteps, taps, oversampling, cutoffMode;
  float resonance, cutoff;
};

TEST_F(EngineDirectives, QualityBuildsTheKernelOfTheClampedValues) {
  // Each row gives the values after clamping. Values left out become 7, 0, 1, 1, 10, 1 and 0,
  // whatever the row before set. Clamps seen: size 256..65536, window up to 6, parameter
  // 0.000001..100, sub-steps 1..20, taps 1..257, oversampling 1..16, cutoff mode 0..3, and zero
  // crossings capped by size (8191 at 65536, 63 at 512). Cutoff modes 0 to 3 select resonance 0,
  // 0.2, 0.3, 0.38 and cutoff 0.28, 0.32, 0.36, 0.4.
  const QualityCase cases[] = {
      {"QUALITY 4096", 4096, 7, 0, 1.0, 1, 10, 1, 0, 0.0f, 0.28f},
      {"QUALITY 100000, 20000", 65536, 8191, 0, 1.0, 1, 10, 1, 0, 0.0f, 0.28f},
      {"QUALITY 4096, 7, 9", 4096, 7, 6, 1.0, 1, 10, 1, 0, 0.0f, 0.28f},
      {"QUALITY 1024, 4, 1, 2.5, 3, 5, 4, 1", 1024, 4, 1, 2.5, 3, 5, 4, 1, 0.2f, 0.32f},
      {"QUALITY 2048, 6, 2, 0.3, 2, 30, 8, 2", 2048, 6, 2, 0.3, 2, 30, 8, 2, 0.3f, 0.36f},
      {"QUALITY 100, 0, 8, 500, 99, 999, 99, 7", 256, 0, 6, 100.0, 20, 257, 16, 3, 0.38f, 0.4f},
      // A minus the line reader set apart still belongs to its number: -3
      // is read (and clamped), and the values after it are read too.
      {"QUALITY 1024, -3, 2, 5", 1024, 0, 2, 5.0, 1, 10, 1, 0, 0.0f, 0.28f},
      {"QUALITY 1024, - 3, 2, 5", 1024, 0, 2, 5.0, 1, 10, 1, 0, 0.0f, 0.28f},
      {"QUALITY 512, 100, 5, 0, 0, 0, 0, -2", 512, 63, 5, 0.000001, 1, 1, 1, 0, 0.0f, 0.28f},
  };
  plugin().log.debugLevel = 2;
  for (const QualityCase& c : cases) {
    clearLog(plugin().log);
    EXPECT_EQ(run(qualityDirective, c.line), 0) << c.line;
    // The reference kernel comes from the same preparation function fed the clamped values (note
    // the argument order: size, window, zero crossings), so this checks what the directive passes
    // on rather than the kernel maths; tables are compared over kernelSize + 2 entries.
    InterpolationKernel expected{};
    prepareInterpolationKernel(expected, c.size, c.window, c.zeroCrossings, static_cast<float>(c.parameter),
                               c.subSteps, c.taps);
    const QualityState& q = plugin().quality;
    EXPECT_EQ(q.kernelSize, expected.kernelSize) << c.line;
    EXPECT_EQ(q.zeroCrossings, expected.zeroCrossings) << c.line;
    EXPECT_EQ(q.subSteps, expected.subSteps) << c.line;
    EXPECT_EQ(q.firTaps, expected.firTaps) << c.line;
    EXPECT_EQ(q.kernelScale, expected.kernelScale) << c.line;
    ASSERT_NE(q.sincTable, nullptr);
    EXPECT_EQ(std::vector<float>(q.sincTable, q.sincTable + q.kernelSize + 2),
              std::vector<float>(expected.sincTable, expected.sincTable + expected.kernelSize + 2))
        << c.line;
    EXPECT_EQ(std::vector<float>(q.decimationFir, q.decimationFir + q.firTaps),
              std::vector<float>(expected.decimationFir, expected.decimationFir + expected.firTaps))
        << c.line;
    // The reference table is freed each row; the plug-in's table is a separate one and is still
    // checked below.
    freeSincTable(expected.sincTable);
    EXPECT_EQ(q.filterOversampling, c.oversampling) << c.line;
    EXPECT_FLOAT_EQ(q.filterOversamplingReciprocal, 1.0f / static_cast<float>(c.oversampling)) << c.line;
    EXPECT_FLOAT_EQ(q.antiAliasResonance, c.resonance) << c.line;
    EXPECT_FLOAT_EQ(q.antiAliasCutoff, c.cutoff) << c.line;
    char expectedLog[160];
    // The parameter goes through float before printing, so 0.3 appears as that float's %f text.
    std::snprintf(expectedLog, sizeof expectedLog, "QUALITY set to: %d, %d, %d, %f, %d, %d, %d, %d\r\n", c.size,
                  c.zeroCrossings, c.window, static_cast<double>(static_cast<float>(c.parameter)), c.subSteps,
                  c.taps, c.oversampling, c.cutoffMode);
    EXPECT_EQ(log(), expectedLog) << c.line;
  }
}

TEST_F(EngineDirectives, QualityLeavesTheSuspendRequestAsItFoundIt) {
  // Whether the request was 0 or 1 on entry, QUALITY restores it, and the kernel is still rebuilt
  // to 2048.
  plugin().flags.suspendRequest = 0;
  run(qualityDirective, "QUALITY 1024");
  EXPECT_EQ(plugin().flags.suspendRequest.load(), 0);
  plugin().flags.suspendRequest = 1;
  run(qualityDirective, "QUALITY 2048");
  EXPECT_EQ(plugin().flags.suspendRequest.load(), 1);
  EXPECT_EQ(plugin().quality.kernelSize, 2048);
}

// ---- CURVE ----

TEST_F(EngineDirectives, CurveStoresItsPoints) {
  plugin().log.debugLevel = 2;
  EXPECT_EQ(run(curveDirective, "CURVE 3, 0, 0, 1, 1"), 0);
  // ';' separates values like ',', and negatives and exponents are read: this line gives three
  // points in slot 255, the last slot.
  EXPECT_EQ(run(curveDirective, "CURVE 255; -1, 2.5e-3, 0.5, -4, 1e1, 7"), 0);
  const Curve& three = plugin().curves.curves[3];
  ASSERT_EQ(three.pointCount, 2);
  EXPECT_EQ(three.x[0], 0.0f);
  EXPECT_EQ(three.y[0], 0.0f);
  EXPECT_EQ(three.x[1], 1.0f);
  EXPECT_EQ(three.y[1], 1.0f);
  const Curve& last = plugin().curves.curves[255];
  ASSERT_EQ(last.pointCount, 3);
  const float xs[] = {-1.0f, 0.5f, 10.0f};
  const float ys[] = {2.5e-3f, -4.0f, 7.0f};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(last.x[k], xs[k]);
    EXPECT_EQ(last.y[k], ys[k]);
  }
  EXPECT_EQ(log(), "NEW CURVE at slot #3, 2 points\r\nNEW CURVE at slot #255, 3 points\r\n");
}

TEST_F(EngineDirectives, CurveTracesEachParameterAtLevelThree) {
  plugin().log.debugLevel = 3;
  // At level 3 every numeric parameter, the index included, is logged before the summary line.
  run(curveDirective, "CURVE 0, 0, 1, 2, 3.5");
  EXPECT_EQ(log(),
            "Parameter #1: 0.000000\r\nParameter #2: 0.000000\r\nParameter #3: 1.000000\r\n"
            "Parameter #4: 2.000000\r\nParameter #5: 3.500000\r\nNEW CURVE at slot #0, 2 points\r\n");
}

TEST_F(EngineDirectives, RefusedCurveKeepsTheOldOne) {
  // Seeds slot 3 with three points so each refused line can be seen to leave them.
  ASSERT_EQ(run(curveDirective, "CURVE 3, 0, 5, 1, 6, 2, 7"), 0);
  struct Case {
    const char* line;
    const char* message;
  };
  // x values must rise strictly, counted from x1; parameters are counted from 1 with the index
  // first, so a bad or empty third value is 'Parameter 3'; the index must be in 0..255.
  const Case cases[] = {
      {"CURVE 3, 0, 0, 0, 1", "CURVE. xi must be strictly ascending: x2 was not greater than x1"},
      {"CURVE 3, 0, 0, 1, 1, 0.5, 2", "CURVE. xi must be strictly ascending: x3 was not greater than x2"},
      {"CURVE 3, 0, abc, 1, 1", "CURVE. Parameter 3 MUST be valid numeric constant"},
      {"CURVE 3, 0, 0, 1, 1x", "CURVE. Parameter 5 MUST be valid numeric constant"},
      {"CURVE 3, 0, , 1, 1", "CURVE. Parameter 3 MUST be valid numeric constant"},
      {"CURVE 256, 0, 0, 1, 1", "CURVE. <index> MUST be between 0 AND 255"},
      {"CURVE -1, 0, 0, 1, 1", "CURVE. <index> MUST be between 0 AND 255"},
  };
  for (const Case& c : cases) {
    clearLog(plugin().log);
    EXPECT_EQ(run(curveDirective, c.line), 1) << c.line;
    EXPECT_EQ(log(), errorEntry(c.line, c.message)) << c.line;
  }
  const Curve& curve = plugin().curves.curves[3];
  ASSERT_EQ(curve.pointCount, 3);
  const float xs[] = {0.0f, 1.0f, 2.0f};
  const float ys[] = {5.0f, 6.0f, 7.0f};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(curve.x[k], xs[k]);
    EXPECT_EQ(curve.y[k], ys[k]);
  }
}

// ---- SILTH, POSTCH, OVNAN ----

TEST_F(EngineDirectives, SingleValueDirectives) {
  struct Case {
    DirectiveHandler handler;
    const char* line;
    float silence;
    int channel;
    float overflow;
    const char* logLine;
  };
  // Each row starts from SILTH 1e-7, POSTCH 2, OVNAN 100000.
  const Case cases[] = {
      {silenceThresholdDirective, "SILTH 1", 0.1f, 2, 100000.0f, "SILENCE THRESHOLD set to: 0.1\r\n"},
      {silenceThresholdDirective, "SILTH 1e-5", 1e-5f, 2, 100000.0f, "SILENCE THRESHOLD set to: 1e-05\r\n"},
      {silenceThresholdDirective, "SILTH 0", 1e-12f, 2, 100000.0f, "SILENCE THRESHOLD set to: 1e-12\r\n"},
      {silenceThresholdDirective, "SILTH -1", 1e-12f, 2, 100000.0f, "SILENCE THRESHOLD set to: 1e-12\r\n"},
      {postChannelDirective, "POSTCH 16", 1e-7f, 15, 100000.0f,
       "POST stage MIDI CC messages channel number set to: 15\r\n"},
      {postChannelDirective, "POSTCH 9.9", 1e-7f, 9, 100000.0f,
       "POST stage MIDI CC messages channel number set to: 9\r\n"},
      {postChannelDirective, "POSTCH -3", 1e-7f, 0, 100000.0f,
       "POST stage MIDI CC messages channel number set to: 0\r\n"},
      {overflowDirective, "OVNAN 0.5", 1e-7f, 2, 0.5f, "Overflow and NaN protection disabled.\r\n"},
      {overflowDirective, "OVNAN .x", 1e-7f, 2, 0.0f, "Overflow and NaN protection disabled.\r\n"},
      {overflowDirective, "OVNAN 1000", 1e-7f, 2, 1000.0f,
       "Overflow and NaN protection enabled. Overflow threshold set to: 1000.0000\r\n"},
      {overflowDirective, "OVNAN 2e39", 1e-7f, 2, 1e38f,
       "Overflow and NaN protection enabled. Overflow threshold set to: "
       "99999996802856924650656260769173209088.0000\r\n"},
  };
  // SILTH keeps 1e-5 as given, raises zero or less to 1e-12 and lowers 1 to 0.1; POSTCH truncates
  // and clamps to 0..15; OVNAN below 1, or an unreadable value stored as 0, disables protection,
  // and 2e39, beyond float range, is stored as 1e38.
  plugin().log.debugLevel = 2;
  for (const Case& c : cases) {
    plugin().engine.silenceThreshold = 1e-7f;
    plugin().engine.postChannel = 2;
    plugin().engine.overflowThreshold = 100000.0f;
    clearLog(plugin().log);
    EXPECT_EQ(run(c.handler, c.line), 0) << c.line;
    EXPECT_FLOAT_EQ(plugin().engine.silenceThreshold, c.silence) << c.line;
    EXPECT_EQ(plugin().engine.postChannel, c.channel) << c.line;
    EXPECT_FLOAT_EQ(plugin().engine.overflowThreshold, c.overflow) << c.line;
    EXPECT_EQ(log(), c.logLine) << c.line;
  }
}

TEST_F(EngineDirectives, PostChannelIsThePostSectionsChannel) {
  run(postChannelDirective, "POSTCH 7");
  // POSTCH also sets the channel of the voice at kPostSectionIndex, not only the engine field.
  EXPECT_EQ(plugin().voices.voices[kPostSectionIndex].channel, 7);
}

TEST_F(EngineDirectives, InformationNeedsLevelTwo) {
  // Level 1 is below the 2 every information line here needs, so nothing reaches the log.
  plugin().log.debugLevel = 1;
  run(smoothDirective, "SMOOTH 5");
  run(maxDelayDirective, "MAXDLY 5");
  run(qualityDirective, "QUALITY 1024");
  run(curveDirective, "CURVE 1, 0, 0, 1, 1");
  run(silenceThresholdDirective, "SILTH 0.001");
  run(postChannelDirective, "POSTCH 1");
  run(overflowDirective, "OVNAN 10");
  EXPECT_EQ(log(), "");
}

// ---- Through a load ----

TEST_F(EngineDirectives, AnInstrumentFileSetsTheEngineValues) {
  // Lines end in CRLF and come before any section header; the common-only directives in it compile
  // without error, so they are read in the common section.
  const std::string path = (home_.path() / "engine.txt").string();
  {
    std::ofstream file(path, std::ios::binary);
    file << "SMOOTH 20\r\n"
            "MAXDLY 10\r\n"
            "SILTH 1e-9\r\n"
            "POSTCH 4\r\n"
            "OVNAN 5000\r\n"
            "QUALITY 1024, 5, 0, 1, 2, 3, 2, 1\r\n"
            "CURVE 7; 0, 1; 2, 3\r\n"
            "DEBUG 1, 40, 3\r\n";
  }
  plugin().setSampleRate(44100.0f);
  // Mode 1 compiles the file; success is judged from the summary line in the log.
  loadInstrument(plugin(), path.c_str(), 1);
  const Plugin& p = plugin();
  EXPECT_NE(log().find("COMPILATION OK: 0 ERRORS DETECTED."), std::string::npos) << log();
  EXPECT_FLOAT_EQ(p.rates.smoothingFrequency, 20.0f);
  EXPECT_FLOAT_EQ(p.rates.maxDelayTime, 10.0f);
  EXPECT_EQ(p.rates.delayRingSize, 2 * 524288);
  EXPECT_FLOAT_EQ(p.engine.silenceThreshold, 1e-9f);
  EXPECT_EQ(p.engine.postChannel, 4);
  EXPECT_FLOAT_EQ(p.engine.overflowThreshold, 5000.0f);
  EXPECT_EQ(p.quality.kernelSize, 1024);
  EXPECT_EQ(p.quality.zeroCrossings, 5);
  EXPECT_EQ(p.quality.subSteps, 2);
  EXPECT_EQ(p.quality.firTaps, 3);
  EXPECT_EQ(p.quality.filterOversampling, 2);
  EXPECT_FLOAT_EQ(p.quality.antiAliasCutoff, 0.32f);
  // Slot 7 gets two points, (0, 1) and (2, 3), because ';' and ',' both separate values.
  ASSERT_EQ(p.curves.curves[7].pointCount, 2);
  EXPECT_EQ(p.curves.curves[7].y[1], 3.0f);
  // DEBUG comes last in the file, so its three values are the ones left after the load.
  EXPECT_EQ(p.log.debugLevel, 1);
  EXPECT_EQ(p.log.logWindowSize, 40);
  EXPECT_EQ(p.log.logWindowBorder, 3);
}

}  // namespace
}  // namespace velostrin::test
