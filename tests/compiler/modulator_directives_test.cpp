/*
 * Tests the layer modulator directives by calling each handler directly on a fixture that builds
 * the layer records a load would create. The directives covered are the FREQ, GAIN, FC and PHASE
 * LFO and envelope lines, the FREQMOD, GAINMOD and FCMOD controller couples, and COMPLEXMOD
 * entries. Every case checks stored values after conversion: FREQ and FC depths are divided by
 * 1200, GAIN LFO depths are multiplied by 0.05, and '$' or '&' references get fixed offsets.
 * Refused lines must log one exact message and store nothing, COMMON lines fill the table
 * defaults, and POST refuses all of them. The last group loads instrument text to check how layers
 * inherit COMMON's parts, how each load starts over, and how overflow is counted.
 */
#include "compiler/modulator_directives.h"

#include <gtest/gtest.h>

#include <string>

#include "compiler/compiler_fixture.h"
#include "compiler/directive_fixture.h"
#include "compiler/layer_record.h"

namespace velostrin::test {
namespace {

class ModulatorDirectives : public DirectiveFixture {
 protected:
  // The layer record the tests read after running a handler while the section is kFirstLayer.
  LayerRecord& layer() { return plugin().layers.records[kFirstLayer + 1]; }
  void SetUp() override {
    DirectiveFixture::SetUp();
    // Records for the POST section and one LAYER, as a load creates them.
    LayerTable& t = plugin().layers;
    // Two records are allocated only when the base fixture provides none, and each is put to its
    // defaults.
    if (!t.records) {
      t.records = new LayerRecord[2];
      t.count = 2;
      for (int i = 0; i < 2; ++i) setLayerRecordDefaults(t.records[i]);
    }
    inSection(kFirstLayer);
    // The layer record is reset again in either case, so every test starts with all modulator
    // depths unset.
    setLayerRecordDefaults(layer());
  }
};

// ---- LFO and envelope blocks ----

struct LfoCase {
  // Called directly, not through the keyword dispatcher, so each case names its own handler.
  DirectiveHandler handler;
  const char* line;
  // Index into the layer's modulators array, one of the kMod constants.
  int block;
  int shape;
  // Expected stored values after conversion; fadeOut is compared with the block's lfoRelease
  // field.
  float shapeParam, rate, depth, delay, fadeIn, fadeOut;
};

// Depth conversion differs by block. FREQ and FC depths are divided by 1200 (50 gives 50/1200,
// -600 gives -0.5). GAIN depths are multiplied by 0.05 (6 gives 0.3). PHASE depths are kept (2
// stays 2).
TEST_F(ModulatorDirectives, LfoLinesStoreTheLfoFields) {
  const LfoCase cases[] = {
      {freqLfoDirective, "FREQLFO 0, 1, 5, 50, 0, 0, 0", kModFreq, 0, 1, 5, 50.0f / 1200.0f, 0, 0, 0},
      {gainLfoDirective, "GAINLFO 0, 1, 5, 6, 0, 0, 0", kModGain, 0, 1, 5, 6.0f * 0.05f, 0, 0, 0},
      {fcLfoDirective, "FCLFO 2, 0.5, -1, 1200, 0.5, 0.2, -0.3", kModFc, 2, 0.5f, -1, 1.0f, 0.5f, 0.2f,
       -0.3f},
      {phaseLfoDirective, "PHASELFO 1; 0.25; 3; 2; 0; 0; 0", kModPhase, 1, 0.25f, 3, 2.0f, 0, 0, 0},
      // Shapes are truncated; depths are converted only when constant.
      {freqLfoDirective, "FREQLFO 3.7, -2.5, 1, -600, 0, 0, 0", kModFreq, 3, -2.5f, 1, -0.5f, 0, 0, 0},
      // References: '$' read at voice start, '&' at every sample; MCC numbers
      // outside 0..1000 name MCC 1000.
      {freqLfoDirective, "FREQLFO 0, 1, $7, 50, 0, 0, 0", kModFreq, 0, 1, 10007.1f, 50.0f / 1200.0f, 0, 0, 0},
      {freqLfoDirective, "FREQLFO 0, 1, &7, 50, 0, 0, 0", kModFreq, 0, 1, 20007.2f, 50.0f / 1200.0f, 0, 0, 0},
      {freqLfoDirective, "FREQLFO 0, 1, $2000, 50, 0, 0, $-3", kModFreq, 0, 1, 11000.1f, 50.0f / 1200.0f, 0,
       0, 11000.1f},
      {gainLfoDirective, "GAINLFO &3, $4, 5, &135, 0, 0, 0", kModGain, 20003, 10004.1f, 5, 20135.2f, 0, 0, 0},
      // Constants are clamped to +-9999 so that none reads as a reference.
      {freqLfoDirective, "FREQLFO 0, 1, 10000, 20000, -20000, 0, 0", kModFreq, 0, 1, 9999, 9999.0f / 1200.0f,
       -9999, 0, 0},
  };
  for (const LfoCase& c : cases) {
    // Resetting per case keeps the block check below from seeing an earlier case's values.
    setLayerRecordDefaults(layer());
    ASSERT_EQ(run(c.handler, c.line), 0) << c.line << log();
    const ModulatorBlock& b = layer().modulators[c.block];
    // Compared as an int: 3.7 is stored as 3 and &3 as 20003.
    EXPECT_EQ(b.lfoShape, c.shape) << c.line;
    EXPECT_FLOAT_EQ(b.lfoShapeParam, c.shapeParam) << c.line;
    // A '$' reference to MCC n is stored as 10000 + n + 0.1 and a '&' reference as 20000 + n +
    // 0.2, with no conversion even in the depth field; $7 gives 10007.1 and &135 gives 20135.2.
    EXPECT_FLOAT_EQ(b.lfoRate, c.rate) << c.line;
    EXPECT_FLOAT_EQ(b.lfoDepth, c.depth) << c.line;
    EXPECT_FLOAT_EQ(b.lfoDelay, c.delay) << c.line;
    EXPECT_FLOAT_EQ(b.lfoFadeIn, c.fadeIn) << c.line;
    EXPECT_FLOAT_EQ(b.lfoRelease, c.fadeOut) << c.line;
    EXPECT_EQ(b.envDepth, kUnsetModulatorDepth) << c.line << ": the envelope part stays unset";
    // Only the named block changes; every other block's LFO depth stays unset.
    for (int other = 0; other < kModulatorBlockCount; ++other) {
      if (other != c.block) {
        EXPECT_EQ(layer().modulators[other].lfoDepth, kUnsetModulatorDepth) << c.line;
      }
    }
  }
}

struct EnvCase {
  DirectiveHandler handler;
  const char* line;
  int block;
  // Expected values in the line's order: depth, delay, attack, hold, decay, sustain, release.
  float depth, delay, attack, hold, decay, sustain, release;
};

// FREQ and FC envelope depths are divided by 1200 (1200 gives 1, -600 gives -0.5), while the GAIN
// depth is stored as written. References use the same 10000 and 20000 encodings as the LFO fields.
TEST_F(ModulatorDirectives, EnvelopeLinesStoreTheEnvelopeFields) {
  const EnvCase cases[] = {
      {freqEnvDirective, "FREQENV 1200, 0, 0.1, 0, -0.2, 0.5, 0.3", kModFreq, 1.0f, 0, 0.1f, 0, -0.2f, 0.5f,
       0.3f},
      {fcEnvDirective, "FCENV -600, 0.01, -1, 2, 3, 0.25, 4", kModFc, -0.5f, 0.01f, -1, 2, 3, 0.25f, 4},
      // The GAIN envelope's depth is a plain factor; a release of 1e30 is
      // clamped, so no directive switches the envelope off.
      {gainEnvDirective, "GAINENV 0.5, 0, 0, 0, 0, 1, 1e30", kModGain, 0.5f, 0, 0, 0, 0, 1, 9999},
      {gainEnvDirective, "GAINENV $10, &11, 0, 0, 0, 1, 1", kModGain, 10010.1f, 20011.2f, 0, 0, 0, 1, 1},
      {freqEnvDirective, "FREQENV &1, 0, 0, 0, 0, 0, 0", kModFreq, 20001.2f, 0, 0, 0, 0, 0, 0},
  };
  for (const EnvCase& c : cases) {
    setLayerRecordDefaults(layer());
    ASSERT_EQ(run(c.handler, c.line), 0) << c.line << log();
    const ModulatorBlock& b = layer().modulators[c.block];
    EXPECT_FLOAT_EQ(b.envDepth, c.depth) << c.line;
    EXPECT_FLOAT_EQ(b.envDelay, c.delay) << c.line;
    EXPECT_FLOAT_EQ(b.envAttack, c.attack) << c.line;
    EXPECT_FLOAT_EQ(b.envHold, c.hold) << c.line;
    EXPECT_FLOAT_EQ(b.envDecay, c.decay) << c.line;
    EXPECT_FLOAT_EQ(b.envSustain, c.sustain) << c.line;
    // The release of 1e30 is expected as 9999, the clamp limit.
    EXPECT_FLOAT_EQ(b.envRelease, c.release) << c.line;
    EXPECT_EQ(b.lfoDepth, kUnsetModulatorDepth) << c.line << ": the LFO part stays unset";
  }
}

// The second line replaces both shape and depth: shape 4, and 1200 divided by 1200 gives depth 1.
TEST_F(ModulatorDirectives, ASecondLineOfTheSameKindOverwritesTheFirst) {
  run(freqLfoDirective, "FREQLFO 0, 1, 5, 50, 0, 0, 0");
  run(freqLfoDirective, "FREQLFO 4, 2, 3, 1200, 0, 0, 0");
  EXPECT_EQ(layer().modulators[kModFreq].lfoShape, 4);
  EXPECT_FLOAT_EQ(layer().modulators[kModFreq].lfoDepth, 1.0f);
}

// In COMMON the handlers write the table's default blocks: the FCLFO depth 2400 becomes 2 and the
// GAINENV depth 2 stays 2, while the layer record stays unset.
TEST_F(ModulatorDirectives, CommonLinesWriteTheDefaults) {
  inSection(kCommonSection);
  ASSERT_EQ(run(fcLfoDirective, "FCLFO 1, 0.5, 2, 2400, 0, 0, 0"), 0);
  ASSERT_EQ(run(gainEnvDirective, "GAINENV 2, 0, 0.1, 0, 0, 1, 0.2"), 0);
  const LayerTable& t = plugin().layers;
  EXPECT_FLOAT_EQ(t.defaultModulators[kModFc].lfoDepth, 2.0f);
  EXPECT_EQ(t.defaultModulators[kModFc].lfoShape, 1);
  EXPECT_FLOAT_EQ(t.defaultModulators[kModGain].envDepth, 2.0f);
  EXPECT_FLOAT_EQ(t.defaultModulators[kModGain].envRelease, 0.2f);
  EXPECT_EQ(layer().modulators[kModFc].lfoDepth, kUnsetModulatorDepth);
}

// A refusal the handler must count and log, with the log shape it must use.
struct ErrorCase {
  DirectiveHandler handler;
  const char* line;
  bool afterLine;  // the error shape that quotes the line before the message
  // The message text; the expected log is built from it and the line by errorAfterLine or
  // errorEntry.
  const char* message;
};

// A wrong count or an unreadable first parameter gives the after-line count message. An unreadable
// later parameter, or an MCC outside 0 to 1000, gives a plain entry naming the parameter or
// couple. FREQMOD and GAINMOD need an even count of at least 2; FCMOD needs an odd count, since
// its first value is the filter base.
TEST_F(ModulatorDirectives, BadLinesAreCountedAndStoreNothing) {
  const ErrorCase cases[] = {
      {freqLfoDirective, "FREQLFO 0, 1, 5, 50, 0, 0", true,
       "FREQLFO. Invalid parameters number or syntax error: 7 parameters needed"},
      {gainEnvDirective, "GAINENV 1, 2, 3, 4, 5, 6, 7, 8", true,
       "GAINENV. Invalid parameters number or syntax error: 7 parameters needed"},
      {fcLfoDirective, "FCLFO x, 1, 5, 50, 0, 0, 0", true,
       "FCLFO. Invalid parameters number or syntax error: 7 parameters needed"},
      {phaseLfoDirective, "PHASELFO (0), 1, 5, 50, 0, 0, 0", true,
       "PHASELFO. Invalid parameters number or syntax error: 7 parameters needed"},
      {fcEnvDirective, "FCENV \"1\", 1, 5, 50, 0, 0, 0", true,
       "FCENV. Invalid parameters number or syntax error: 7 parameters needed"},
      {freqEnvDirective, "FREQENV a = 1, 1, 5, 50, 0, 0, 0", true,
       "FREQENV. Invalid parameters number or syntax error: 7 parameters needed"},
      {freqLfoDirective, "FREQLFO 0, x, 5, 50, 0, 0, 0", false,
       "FREQLFO. Parameter 2 MUST be valid numeric constant"},
      {gainLfoDirective, "GAINLFO 0, 1, 5, 6, 0, 0, 2x", false,
       "GAINLFO. Parameter 7 MUST be valid numeric constant"},
      {freqEnvDirective, "FREQENV 1, 0, $, 0, 0, 0, 0", false,
       "FREQENV. Parameter 3 MUST be valid numeric constant"},
      {freqModDirective, "FREQMOD 1, 100, 2", true,
       "FREQMOD. Invalid parameters number or syntax error: minimum 2 numerical parameters (1 couple), even "
       "number of parameters"},
      {gainModDirective, "GAINMOD $1, 100", true,
       "GAINMOD. Invalid parameters number or syntax error: minimum 2 numerical parameters (1 couple), even "
       "number of parameters"},
      {fcModDirective, "FCMOD 1, 2", true,
       "FCMOD. Invalid parameters number or syntax error: minimum 1 numerical parameters (0 couple), odd "
       "number "
       "of parameters"},
      {freqModDirective, "FREQMOD 1001, 100", false,
       "FREQMOD. Invalid MIDICC number (couple 1). MUST be between 0 and 1000"},
      {freqModDirective, "FREQMOD 1, 100, $2, 50", false,
       "FREQMOD. Invalid MIDICC number (couple 2). MUST be between 0 and 1000"},
      {fcModDirective, "FCMOD 100, -1, 50", false,
       "FCMOD. Invalid MIDICC number (couple 1). MUST be between 0 and 1000"},
      {gainModDirective, "GAINMOD 1, y", false, "GAINMOD. Parameter 2 MUST be valid numeric constant"},
      {complexModDirective, "COMPLEXMOD 0, 1, 2", true,
       "COMPLEXMOD. Invalid parameters number or syntax error: 4 parameters needed"},
      {complexModDirective, "COMPLEXMOD $0, 1, 2, 3", true,
       "COMPLEXMOD. Invalid parameters number or syntax error: 4 parameters needed"},
      {complexModDirective, "COMPLEXMOD 0, $1, 2, 3", false,
       "COMPLEXMOD. Parameter 2 MUST be valid numeric constant"},
  };
  for (const ErrorCase& c : cases) {
    // Reset and clear per case, so the checks below see only this line's effects and this line's
    // log.
    setLayerRecordDefaults(layer());
    clearLog(plugin().log);
    EXPECT_EQ(run(c.handler, c.line), 1) << c.line;
    const std::string expected =
        c.afterLine ? errorAfterLine(c.line, c.message) : errorEntry(c.line, c.message);
    EXPECT_EQ(log(), expected) << c.line;
    // A refused line may store nothing: every block, every couple list and the filter base keep
    // the defaults set above.
    for (const ModulatorBlock& b : layer().modulators) {
      EXPECT_EQ(b.lfoDepth, kUnsetModulatorDepth) << c.line;
      EXPECT_EQ(b.envDepth, kUnsetModulatorDepth) << c.line;
    }
    EXPECT_EQ(layer().freqModCount + layer().gainModCount + layer().fcModCount + layer().complexModCount, 0)
        << c.line;
    EXPECT_EQ(layer().filterBase, kUnsetLayerValue) << c.line;
  }
}

TEST_F(ModulatorDirectives, NoneIsAcceptedInPost) {
  const std::pair<DirectiveHandler, const char*> cases[] = {
      {freqLfoDirective, "FREQLFO"},   {gainLfoDirective, "GAINLFO"},       {fcLfoDirective, "FCLFO"},
      {phaseLfoDirective, "PHASELFO"}, {freqEnvDirective, "FREQENV"},       {gainEnvDirective, "GAINENV"},
      {fcEnvDirective, "FCENV"},       {freqModDirective, "FREQMOD"},       {gainModDirective, "GAINMOD"},
      {fcModDirective, "FCMOD"},       {complexModDirective, "COMPLEXMOD"},
  };
  // Section -1 is POST, where all eleven directives are refused with the same message shape.
  inSection(-1);
  for (const auto& [handler, keyword] : cases) {
    clearLog(plugin().log);
    const std::string line = std::string(keyword) + " 1, 2, 3, 4";
    EXPECT_EQ(run(handler, line), 1) << keyword;
    EXPECT_EQ(log(), errorEntry(line, std::string(keyword) + " can not be specified in POST section"));
  }
}

TEST_F(ModulatorDirectives, CreationAndParametersAreLogged) {
  // Debug level 3 makes the handlers trace each parameter and log a creation line.
  plugin().log.debugLevel = 3;
  run(freqLfoDirective, "FREQLFO 0, 1.5, $7, &8, 0, 0, 0");
  inSection(kCommonSection);
  run(gainEnvDirective, "GAINENV 1, 0, 0, 0, 0, 1, 1");
  const std::string text = log();
  // A constant is traced with its value, a '$' reference as read at trigger time and a '&'
  // reference as read continuously.
  EXPECT_NE(text.find("Parameter #2: 1.500000\r\n"
                      "Parameter #3 from MCC #7 at trigger time\r\n"
                      "Parameter #4 from MCC #8 continuosly\r\n"),
            std::string::npos)
      << text;
  // The creation line names the section: 1 for the layer here, and -1 after switching to COMMON.
  EXPECT_NE(text.find("FREQLFO created (layer 1)\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("GAINENV created (layer -1)\r\n"), std::string::npos) << text;
}

// ---- Controller couples ----

TEST_F(ModulatorDirectives, CoupleLinesStoreConvertedAmounts) {
  struct Case {
    DirectiveHandler handler;
    const char* line;
    std::vector<std::pair<int, float>> couples;
    float filterBase;  // FCMOD only
  };
  // FREQ and FC amounts are divided by 1200 and GAIN amounts multiplied by 0.05, so 100 gives
  // 100/1200, 1 gives 0.05 and 1200 gives 1. FCMOD's first value is the filter base, and "FCMOD 2"
  // sets a base with no couples.
  const Case cases[] = {
      {freqModDirective, "FREQMOD 1, 100", {{1, 100.0f / 1200.0f}}, kUnsetLayerValue},
      {gainModDirective, "GAINMOD 603, 1", {{603, 0.05f}}, kUnsetLayerValue},
      {fcModDirective, "FCMOD 2", {}, 2.0f},
      {fcModDirective, "FCMOD 500, 1, 1200", {{1, 1.0f}}, 500.0f},
      // Amounts clamped to +-20 after conversion; '$' amounts name MCCs.
      {freqModDirective,
       "FREQMOD 1, $5, 2, 30000, 0, -30000",
       {{1, 1005.0f}, {2, 20.0f}, {0, -20.0f}},
       kUnsetLayerValue},
      {gainModDirective,
       "GAINMOD 7, $-4, 8, $1002, 9, $1000",
       {{7, 2001.0f}, {8, 2001.0f}, {9, 2000.0f}},
       kUnsetLayerValue},
      {fcModDirective, "FCMOD -2, 1000, -2400", {{1000, -2.0f}}, -2.0f},
  };
  // After conversion 30000/1200 = 25 is clamped to 20. A '$' amount is stored as 1000 + n, so $5
  // gives 1005 and $1000 gives 2000, while $-4 and $1002, outside 0 to 1000, both give 2001.
  for (const Case& c : cases) {
    setLayerRecordDefaults(layer());
    ASSERT_EQ(run(c.handler, c.line), 0) << c.line << log();
    const LayerRecord& r = layer();
    // The handler pointer selects which count, MCC and amount arrays the case reads, with
    // FREQMOD's as the fallback.
    const bool fc = c.handler == fcModDirective;
    const bool gain = c.handler == gainModDirective;
    const int32_t count = fc ? r.fcModCount : gain ? r.gainModCount : r.freqModCount;
    const int32_t* mcc = fc ? r.fcModMcc : gain ? r.gainModMcc : r.freqModMcc;
    const float* amount = fc ? r.fcModAmount : gain ? r.gainModAmount : r.freqModAmount;
    ASSERT_EQ(count, static_cast<int32_t>(c.couples.size())) << c.line;
    for (size_t i = 0; i < c.couples.size(); ++i) {
      EXPECT_EQ(mcc[i], c.couples[i].first) << c.line;
      EXPECT_FLOAT_EQ(amount[i], c.couples[i].second) << c.line;
    }
    // Lines other than FCMOD must leave the filter base unset.
    EXPECT_EQ(r.filterBase, c.filterBase) << c.line;
  }
}

TEST_F(ModulatorDirectives, ACoupleLineReplacesTheListOnlyWhenItIsGood) {
  ASSERT_EQ(run(freqModDirective, "FREQMOD 1, 100, 2, 200, 3, 300"), 0);
  // The refused line with MCC 1001 leaves the three-couple list untouched; the accepted one-couple
  // line after it replaces the whole list, not just its first entry.
  EXPECT_EQ(run(freqModDirective, "FREQMOD 5, 10, 1001, 3"), 1);
  ASSERT_EQ(layer().freqModCount, 3);
  EXPECT_EQ(layer().freqModMcc[0], 1);
  EXPECT_EQ(layer().freqModMcc[1], 2);
  EXPECT_FLOAT_EQ(layer().freqModAmount[0], 100.0f / 1200.0f);
  ASSERT_EQ(run(freqModDirective, "FREQMOD 7, 1200"), 0);
  ASSERT_EQ(layer().freqModCount, 1);
  EXPECT_EQ(layer().freqModMcc[0], 7);

  ASSERT_EQ(run(fcModDirective, "FCMOD 300, 4, 100"), 0);
  // FCMOD follows the same rule: the refused line with x keeps the base of 300 and its one couple.
  EXPECT_EQ(run(fcModDirective, "FCMOD 2, 4, x"), 1);
  EXPECT_EQ(layer().filterBase, 300.0f);
  EXPECT_EQ(layer().fcModCount, 1);
}

TEST_F(ModulatorDirectives, ACoupleLineHoldsAtMost64Couples) {
  // Sixty-four couples with MCC 0 to 63 make 128 parameters, the most FREQMOD accepts.
  std::string line = "FREQMOD 0, 1";
  for (int i = 1; i < 64; ++i) line += ", " + std::to_string(i) + ", 1";
  ASSERT_EQ(run(freqModDirective, line), 0);
  EXPECT_EQ(layer().freqModCount, 64);
  clearLog(plugin().log);
  const std::string tooLong = line + ", 64, 1";
  EXPECT_EQ(run(freqModDirective, tooLong), 1);
  EXPECT_EQ(log(), errorEntry(tooLong, "FREQMOD. Maximum number of 128 parameters (64 points) exceeded"));
  EXPECT_EQ(layer().freqModCount, 64);

  clearLog(plugin().log);
  // substr(8) drops the keyword and its space, so FCMOD gets base 100 plus 65 couples: 131
  // parameters against its limit of 129.
  const std::string fcLine = "FCMOD 100, " + line.substr(8) + ", 64, 1";
  EXPECT_EQ(run(fcModDirective, fcLine), 1);
  EXPECT_EQ(log(), errorEntry(fcLine, "FCMOD. Maximum number of 129 parameters (64 points) exceeded"));
}

TEST_F(ModulatorDirectives, CoupleLinesLogTheirCouples) {
  plugin().log.debugLevel = 3;
  // Each plain parameter's trace is written while its couple's line is still open. The '$' amount
  // adds no parameter trace, only the MCC number.
  run(gainModDirective, "GAINMOD 1, 6, 2, $9");
  // Each plain parameter is traced as it is read, inside its couple's line.
  EXPECT_EQ(log(),
            "Parameter #1: 1.000000\r\n"
            "MODulator #1 : MCC #1 * "
            "Parameter #2: 6.000000\r\n"
            "6.00 dB\r\n"
            "Parameter #3: 2.000000\r\n"
            "MODulator #2 : MCC #2 * "
            "MCC #9 dB\r\n"
            "GAINMOD created (layer 1): 2 couples\r\n");
  clearLog(plugin().log);
  inSection(kCommonSection);
  run(fcModDirective, "FCMOD 2");
  // In COMMON, FCMOD's base goes to the table's defaultFilterBase.
  EXPECT_NE(log().find("FCMODs created (layer -1): 0 couples\r\n"), std::string::npos) << log();
  EXPECT_EQ(plugin().layers.defaultFilterBase, 2.0f);
}

// ---- COMPLEXMOD ----

TEST_F(ModulatorDirectives, ComplexLinesAppendClampedConvertedEntries) {
  struct Case {
    const char* line;
    ComplexMod entry;
  };
  // Kind is truncated and clamped to 0 to 12 (13 gives 12, -3 gives 0, 2.9 gives 2). The first
  // source is kept at no less than -1 and the second at no more than 1000. The amount is converted
  // by the clamped kind: kinds 0 and 2 divide by 1200, kind 1 multiplies by 0.05 and kind 12 keeps
  // it.
  const Case cases[] = {
      {"COMPLEXMOD 0, 135, 602, 100", {0, 135, 602, 100.0f / 1200.0f}},
      {"COMPLEXMOD 13, -5, 2000, 2", {12, -1, 1000, 2.0f}},
      {"COMPLEXMOD 1, 1, -1, 6", {1, 1, -1, 0.3f}},
      {"COMPLEXMOD 2.9, 3.5, 4, 1200", {2, 3, 4, 1.0f}},
      {"COMPLEXMOD -3, 1, 2, 0.5", {0, 1, 2, 0.5f / 1200.0f}},
      {"COMPLEXMOD 2, 1, 2, $7", {2, 1, 2, 10007.1f}},     // read at every sample, converted then
      {"COMPLEXMOD 4, 1, 2, $5000", {4, 1, 2, 11000.1f}},  // MCC 1000
  };
  // Each accepted line appends one entry, so the count rises by one and the newest entry sits at
  // index count - 1.
  int expectedCount = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(run(complexModDirective, c.line), 0) << c.line << log();
    ++expectedCount;
    ASSERT_EQ(layer().complexModCount, expectedCount) << c.line;
    const ComplexMod& e = layer().complexMods[expectedCount - 1];
    EXPECT_EQ(e.kind, c.entry.kind) << c.line;
    EXPECT_EQ(e.firstSource, c.entry.firstSource) << c.line;
    EXPECT_EQ(e.secondSource, c.entry.secondSource) << c.line;
    EXPECT_FLOAT_EQ(e.amount, c.entry.amount) << c.line;
  }
}

TEST_F(ModulatorDirectives, The65thComplexEntryIsRefused) {
  // kMaxComplexMods lines fill the list; the next one is refused, and the last stored entry keeps
  // its kind.
  for (int i = 0; i < kMaxComplexMods; ++i) ASSERT_EQ(run(complexModDirective, "COMPLEXMOD 4, 1, 2, 3"), 0);
  const ComplexMod guard = layer().complexMods[kMaxComplexMods - 1];
  clearLog(plugin().log);
  EXPECT_EQ(run(complexModDirective, "COMPLEXMOD 0, 7, 8, 9"), 1);
  EXPECT_EQ(log(), errorEntry("COMPLEXMOD 0, 7, 8, 9", "COMPLEXMOD. Maximum number of 64 entries exceeded"));
  EXPECT_EQ(layer().complexModCount, kMaxComplexMods);
  EXPECT_EQ(layer().complexMods[kMaxComplexMods - 1].kind, guard.kind);

  inSection(kCommonSection);
  // The COMMON default list is filled by setting its count directly, and the same limit refuses
  // the line there.
  plugin().layers.defaultComplexMods.count = kMaxComplexMods;
  EXPECT_EQ(run(complexModDirective, "COMPLEXMOD 0, 7, 8, 9"), 1);
  EXPECT_EQ(plugin().layers.defaultComplexMods.count, kMaxComplexMods);
}

// ---- Through the loader: COMMON's parts completing the layers ----

class ModulatorInheritance : public CompilerFixture {};

// COMMON lines come before the first LAYER. A layer keeps each LFO, envelope or couple part it
// sets itself and takes COMMON's for the rest. The choice is made per part, so one block can pair
// a layer's LFO with COMMON's envelope.
TEST_F(ModulatorInheritance, LayersWithoutTheirOwnPartsTakeCommons) {
  const std::string path = writeInstrument("mods.txt",
                                           "FREQLFO 0, 1, 5, 50, 0, 0, 0\r\n"
                                           "FREQENV 1200, 0, 0.1, 0, 0.2, 0.5, 0.3\r\n"
                                           "GAINLFO 1, 0.5, 2, 6, 0, 0, 0\r\n"
                                           "FREQMOD 1, 100\r\n"
                                           "COMPLEXMOD 4, 1, -1, 2\r\n"
                                           "FCMOD 3\r\n"
                                           "LAYER\r\n"
                                           "OUT = 0\r\n"
                                           "LAYER\r\n"
                                           "FREQLFO 2, 0, 3, 1200, 0, 0, 0\r\n"
                                           "GAINENV 0.5, 0, 0, 0, 0, 1, 1\r\n"
                                           "FCMOD 500\r\n"
                                           "OUT = 0\r\n");
  load(path);
  ASSERT_EQ(errors(), 0) << log();
  const LayerRecord& first = record(1);
  const LayerRecord& second = record(2);

  // The first layer takes everything from COMMON.
  EXPECT_EQ(first.modulators[kModFreq].lfoShape, 0);
  EXPECT_FLOAT_EQ(first.modulators[kModFreq].lfoRate, 5.0f);
  EXPECT_FLOAT_EQ(first.modulators[kModFreq].lfoDepth, 50.0f / 1200.0f);
  EXPECT_FLOAT_EQ(first.modulators[kModFreq].envDepth, 1.0f);
  EXPECT_FLOAT_EQ(first.modulators[kModFreq].envSustain, 0.5f);
  EXPECT_FLOAT_EQ(first.modulators[kModGain].lfoDepth, 0.3f);
  EXPECT_FLOAT_EQ(first.modulators[kModGain].envDepth, 1.0f);  // the load's default gain envelope
  // The release is above 1e29, beyond the 9999 that any GAINENV line can store, so it comes from
  // the load's default envelope.
  EXPECT_GT(first.modulators[kModGain].envRelease, 1e29f);
  // Parts no line set, here the FC and PHASE LFOs, end with depth 0 after the load instead of the
  // unset marker.
  EXPECT_EQ(first.modulators[kModFc].lfoDepth, 0.0f);
  EXPECT_EQ(first.modulators[kModPhase].lfoDepth, 0.0f);
  // COMMON's FCMOD 3 has no couples but still gives the layer its filter base.
  EXPECT_EQ(first.filterBase, 3.0f);
  ASSERT_EQ(first.freqModCount, 1);
  EXPECT_EQ(first.freqModMcc[0], 1);
  ASSERT_EQ(first.complexModCount, 1);
  EXPECT_EQ(first.complexMods[0].kind, 4);

  // The second keeps its own LFO and gain envelope, and takes COMMON's
  // envelope for FREQ and LFO for GAIN.
  EXPECT_EQ(second.modulators[kModFreq].lfoShape, 2);
  // The layer's own FREQLFO depth of 1200 gives 1; its envelope, with release 0.3, is COMMON's.
  EXPECT_FLOAT_EQ(second.modulators[kModFreq].lfoDepth, 1.0f);
  EXPECT_FLOAT_EQ(second.modulators[kModFreq].envDepth, 1.0f);
  EXPECT_FLOAT_EQ(second.modulators[kModFreq].envRelease, 0.3f);
  EXPECT_FLOAT_EQ(second.modulators[kModGain].envDepth, 0.5f);
  EXPECT_FLOAT_EQ(second.modulators[kModGain].envRelease, 1.0f);
  EXPECT_FLOAT_EQ(second.modulators[kModGain].lfoDepth, 0.3f);
  // The layer's own FCMOD base of 500 replaces COMMON's 3.
  EXPECT_EQ(second.filterBase, 500.0f);
}

// The second load has no COMMON parts, and its layer must show none of the first load's: FREQ LFO
// depth 0, the default gain envelope with depth 1, filter base 0 and no FC couples.
TEST_F(ModulatorInheritance, EveryLoadStartsFromTheDefaultModulators) {
  const std::string withMods = writeInstrument("a.txt",
                                               "GAINENV 0, 0, 0, 0, 0, 0, 0\r\n"
                                               "FREQLFO 0, 1, 5, 50, 0, 0, 0\r\n"
                                               "FCMOD 2, 1, 100\r\n"
                                               "LAYER\r\nOUT = 0\r\n");
  const std::string plain = writeInstrument("b.txt", "LAYER\r\nOUT = 0\r\n");
  load(withMods);
  load(plain);
  ASSERT_EQ(errors(), 0) << log();
  const LayerRecord& r = record(1);
  EXPECT_EQ(r.modulators[kModFreq].lfoDepth, 0.0f);
  EXPECT_FLOAT_EQ(r.modulators[kModGain].envDepth, 1.0f);
  EXPECT_GT(r.modulators[kModGain].envRelease, 1e29f);
  EXPECT_EQ(r.filterBase, 0.0f);
  EXPECT_EQ(r.fcModCount, 0);
}

TEST_F(ModulatorInheritance, CommonEntriesThatDoNotFitAreCountedErrors) {
  // The layer fills both lists to their limits with its own lines, so COMMON's single FREQMOD
  // couple and single COMPLEXMOD entry do not fit, and each counts one error.
  std::string couples = "FREQMOD 0, 1";
  for (int i = 1; i < kMaxModCouples; ++i) couples += ", " + std::to_string(i) + ", 1";
  std::string complex;
  for (int i = 0; i < kMaxComplexMods; ++i) complex += "COMPLEXMOD 4, " + std::to_string(i) + ", -1, 2\r\n";
  const std::string path = writeInstrument("full.txt",
                                           "FREQMOD 100, 5\r\n"
                                           "COMPLEXMOD 0, 100, -1, 5\r\n"
                                           "LAYER\r\n" +
                                               couples + "\r\n" + complex + "OUT = 0\r\n");
  const std::string text = load(path);
  EXPECT_EQ(errors(), 2) << text;
  EXPECT_NE(text.find("ERROR: LAYER 1. 1 COMMON FREQMOD entries not added: maximum of 64 exceeded\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ERROR: LAYER 1. 1 COMMON COMPLEXMOD entries not added: maximum of 64 exceeded\r\n"),
            std::string::npos)
      << text;
  // The layer's own entries stay, ending with MCC 63 and first source 63, so the entries left out
  // are COMMON's.
  EXPECT_EQ(record(1).freqModCount, kMaxModCouples);
  EXPECT_EQ(record(1).freqModMcc[kMaxModCouples - 1], kMaxModCouples - 1);
  EXPECT_EQ(record(1).complexModCount, kMaxComplexMods);
  EXPECT_EQ(record(1).complexMods[kMaxComplexMods - 1].firstSource, kMaxComplexMods - 1);
}

}  // namespace
}  // namespace velostrin::test
