/*
 * Tests the VSTVARS, VSTVAR and PROGRAMNAME directive handlers. Each test feeds lines one at a
 * time through the fixture's run() and checks three things: the return code (0 accepted, 1
 * refused), the exact log text, and the plugin state the host reads back through dispatch,
 * getParameter and setParameter. Cases in one array run in order against the same plugin(), so a
 * later case can depend on what an earlier one left behind. The last two tests write instrument
 * files and go through loadInstrument, showing the same state end to end and that a second load
 * drops the option texts of the first.
 */
#include "compiler/parameter_directives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "compiler/directive_fixture.h"
#include "compiler/loader.h"
#include "core/mcc_space.h"
#include "core/vst_var.h"

namespace velostrin::test {
namespace {

// Adds two read-back helpers to the shared directive fixture: one for strings the host asks for,
// one for option texts stored in the VAR table.
class ParameterDirectives : public DirectiveFixture {
 protected:
  // Sends a host opcode such as effGetParamName for parameter index, with buf as the string
  // pointer. The 'Z' fill means any bytes the handler leaves unwritten appear as Z in the result
  // rather than leftover stack contents.
  std::string hostText(vst::VstInt32 opcode, int index) {
    char buf[256];
    std::memset(buf, 'Z', sizeof buf);
    dispatch(opcode, index, 0, buf);
    return buf;
  }
  // A negative offset from optionTextOffset means no text is stored for that (VAR, value) pair and
  // is reported as "(none)". Otherwise the text starts at that offset inside the single shared
  // optionTextPool.
  std::string optionText(int n, int value) {
    const int32_t offset = optionTextOffset(plugin().vstVars, n, value);
    return offset < 0 ? std::string("(none)") : std::string(plugin().vstVars.optionTextPool + offset);
  }
};

// ---- VSTVARS ----

TEST_F(ParameterDirectives, VstVarsSetsTheParameterCountTheHostSees) {
  struct Case {
    const char* line;
    int count;
  };
  // Each expected count follows from the one before it. "VSTVARS 0" gives the default 12. 500 is
  // capped at 128. "x" keeps 128. "7.9" is truncated to 7, and the bare directive keeps that 7.
  const Case cases[] = {
      // A negative count is read as such (and means the default, as 0 does);
      // a count that cannot be read keeps the one before.
      {"VSTVARS 24", 24}, {"VSTVARS 0", 12},  {"VSTVARS 500", 128}, {"VSTVARS -5", 12},
      {"VSTVARS 500", 128}, {"VSTVARS x", 128}, {"VSTVARS 7.9", 7}, {"VSTVARS", 7},
  };
  // At debug level 2 every accepted VSTVARS line logs its resulting count, which the check below
  // compares exactly.
  plugin().log.debugLevel = 2;
  for (const Case& c : cases) {
    clearLog(plugin().log);
    EXPECT_EQ(run(vstVarsDirective, c.line), 0) << c.line;
    EXPECT_EQ(plugin().engine.vstVarCount, c.count) << c.line;
    // The count must reach both the engine and the numParams field of the effect the host holds.
    EXPECT_EQ(effect_->numParams, c.count) << c.line;
    EXPECT_EQ(log(), "VSTVARS set to: " + std::to_string(c.count) + "\r\n") << c.line;
  }
}

// The first run changes the count to 20, so all three flags are raised. The second run repeats the
// same count after the flags were cleared, and they stay 0, showing that only an actual change
// sets them.
TEST_F(ParameterDirectives, VstVarsFlagsAChangeOnly) {
  plugin().ui.idleState = 0;
  run(vstVarsDirective, "VSTVARS 20");
  EXPECT_EQ(plugin().ui.rebuildRequest.load(), 1);
  EXPECT_EQ(plugin().flags.automationAny.load(), 1);
  EXPECT_EQ(plugin().ui.idleState.load(), 1);
  plugin().ui.rebuildRequest = 0;
  plugin().flags.automationAny = 0;
  plugin().ui.idleState = 0;
  run(vstVarsDirective, "VSTVARS 20");
  EXPECT_EQ(plugin().ui.rebuildRequest.load(), 0);
  EXPECT_EQ(plugin().flags.automationAny.load(), 0);
  EXPECT_EQ(plugin().ui.idleState.load(), 0);
}

// ---- Section ----

TEST_F(ParameterDirectives, OnlyInCommon) {
  struct Case {
    DirectiveHandler handler;
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {vstVarsDirective, "VSTVARS 20", "VSTVARS only in COMMON section"},
      {vstVarDirective, "VSTVAR 1, 0, \"a\", \"\", 0, 1, 1", "VSTVAR only in COMMON section"},
      {programNameDirective, "PROGRAMNAME 1, 0, \"a\"", "PROGRAMNAME only in COMMON section"},
  };
  const int count = plugin().engine.vstVarCount;
  // Both -1 and kFirstLayer are sections other than COMMON. Every handler must refuse its line
  // there with return 1 and a single error entry.
  for (int section : {-1, kFirstLayer}) {
    inSection(section);
    for (const Case& c : cases) {
      clearLog(plugin().log);
      EXPECT_EQ(run(c.handler, c.line), 1) << c.line;
      EXPECT_EQ(log(), errorEntry(c.line, c.message)) << c.line;
    }
  }
  // Nothing the refused lines carried may have landed: the count is unchanged, VAR 1 keeps its
  // default name, and no program name was added.
  EXPECT_EQ(plugin().engine.vstVarCount, count);
  EXPECT_STREQ(plugin().vstVars.name[1], "Var #1");
  EXPECT_EQ(plugin().programNames.count, 0);
}

// ---- VSTVAR: accepted lines ----

TEST_F(ParameterDirectives, VstVarDefinesTheVar) {
  struct Case {
    const char* line;
    int n;
    const char* name;
    const char* unit;
    float minimum, maximum;
    int scale;
    float value, normalised;
  };
  // Worked normalisations, by scale type: linear 0.5 in 0..2 gives 0.25, and -10 in -100..0 gives
  // 90/100 = 0.9. Logarithmic (0) 100 in 10..1000 gives log(10)/log(100) = 0.5. Integer (2) rounds
  // 2.6 to 3, giving 3/10. Beats (3) stores 0.3 as 0.25. Options (4) turns bounds 0.7..3.9 into
  // 0..3, so value 1 gives 1/3. A number of 7.8 becomes 7, 31 characters is the longest name
  // accepted, and separators inside quotes stay part of the name.
  const Case cases[] = {
      {"VSTVAR 1, 0.5, \"Cutoff\", \"Hz\", 0, 2, 1", 1, "Cutoff", "Hz", 0.0f, 2.0f, 1, 0.5f, 0.25f},
      {"VSTVAR 2, -10, \"Level\", \"dB\", -100, 0, 1", 2, "Level", "dB", -100.0f, 0.0f, 1, -10.0f, 0.9f},
      {"VSTVAR 3; 100; \"Freq\"; \"Hz\"; 10; 1000; 0", 3, "Freq", "Hz", 10.0f, 1000.0f, 0, 100.0f, 0.5f},
      {"VSTVAR 4, 2.6, \"Steps\", \"\", 0, 10, 2", 4, "Steps", "", 0.0f, 10.0f, 2, 3.0f, 0.3f},
      {"VSTVAR 5, 0.3, \"Len\", \"bars\", 0.03125, 4, 3", 5, "Len", "bars", 0.03125f, 4.0f, 3, 0.25f,
       (0.25f - 0.03125f) / (4.0f - 0.03125f)},
      {"VSTVAR 6, 1, \"Mode\", \"\", 0.7, 3.9, 4", 6, "Mode", "", 0.0f, 3.0f, 4, 1.0f, 1.0f / 3.0f},
      {"VSTVAR 127, 0, \"\", \"\", 0, 1, 1", 127, "", "", 0.0f, 1.0f, 1, 0.0f, 0.0f},
      {"VSTVAR 7.8, 1, \"0123456789012345678901234567890\", \"\", 0, 1, 1", 7,
       "0123456789012345678901234567890", "", 0.0f, 1.0f, 1, 1.0f, 1.0f},
      {"VSTVAR 8, 2, \"a; b, c (d)\", \"%\", 0, 4, 1", 8, "a; b, c (d)", "%", 0.0f, 4.0f, 1, 2.0f, 0.5f},
  };
  for (const Case& c : cases) {
    clearLog(plugin().log);
    EXPECT_EQ(run(vstVarDirective, c.line), 0) << c.line << "\n" << log();
    const VstVarTable& t = plugin().vstVars;
    EXPECT_STREQ(t.name[c.n], c.name) << c.line;
    EXPECT_STREQ(t.unit[c.n], c.unit) << c.line;
    EXPECT_EQ(t.minimum[c.n], c.minimum) << c.line;
    EXPECT_EQ(t.maximum[c.n], c.maximum) << c.line;
    EXPECT_EQ(t.scale[c.n], c.scale) << c.line;
    EXPECT_FLOAT_EQ(t.value[c.n], c.value) << c.line;
    EXPECT_NEAR(t.normalised[c.n], c.normalised, 1e-6) << c.line;
    // The stored value is also copied into both smoothing-state tables, row 0, at slot kMccVstVar
    // + n.
    EXPECT_EQ(plugin().mcc.smoothingState[0][kMccVstVar + c.n], t.value[c.n]) << c.line;
    EXPECT_EQ(plugin().mcc.renderSmoothingState[0][kMccVstVar + c.n], t.value[c.n]) << c.line;
  }
  // Checked once after the loop: defining VARs requests an editor rebuild.
  EXPECT_EQ(plugin().ui.rebuildRequest.load(), 1);
}

// The bounds are kept in the written order, and normalisation still measures from min: (5 - 10) /
// (1 - 10) = 5/9.
TEST_F(ParameterDirectives, RangeWrittenHighToLowIsKeptInThatOrder) {
  EXPECT_EQ(run(vstVarDirective, "VSTVAR 3, 5, \"Rev\", \"\", 10, 1, 1"), 0) << log();
  const VstVarTable& t = plugin().vstVars;
  EXPECT_EQ(t.minimum[3], 10.0f);
  EXPECT_EQ(t.maximum[3], 1.0f);
  // Clamped between the smaller and the larger bound: 5 stays 5.
  EXPECT_FLOAT_EQ(t.value[3], 5.0f);
  EXPECT_NEAR(t.normalised[3], 5.0f / 9.0f, 1e-6);
}

// At level 3 the definition is logged with values to two decimals and the internal (normalised)
// value to six.
TEST_F(ParameterDirectives, VstVarLogsItsDefinitionAtLevelThree) {
  plugin().log.debugLevel = 3;
  run(vstVarDirective, "VSTVAR 5, 0, \"Switch\", \"\", 0, 1, 4, \"OFF\", \"ON\"");
  EXPECT_NE(log().find("VSTVAR 5, Initial value: 0.00, Label: Switch, Unit: , Range: 0.00 : 1.00, Scale type: 4, "
                       "Internal value: 0.000000\r\n"),
            std::string::npos)
      << log();
}

// Option texts are indexed from value 0, whatever min is. VAR 6 has range 2..4 and three texts, so
// value 2 is "two" and values 3 and above have no text.
TEST_F(ParameterDirectives, OptionTextsNameTheIntegerValues) {
  ASSERT_EQ(run(vstVarDirective, "VSTVAR 5, 0, \"Switch\", \"\", 0, 1, 4, \"OFF\", \"ON\""), 0);
  ASSERT_EQ(run(vstVarDirective, "VSTVAR 6, 3, \"Pick\", \"\", 2, 4, 4, \"zero\", \"one\", \"two\""), 0);
  EXPECT_EQ(optionText(5, 0), "OFF");
  EXPECT_EQ(optionText(5, 1), "ON");
  EXPECT_EQ(optionText(5, 2), "(none)");
  EXPECT_EQ(optionText(6, 2), "two");
  EXPECT_EQ(optionText(6, 3), "(none)");

  // The display shows the text for the current value. VAR 6 starts at 3, which has no text, so it
  // falls back to "Option #3". setParameter(0.0) moves it to min, value 2, which shows "two".
  EXPECT_EQ(hostText(vst::effGetParamDisplay, 5), "OFF");
  effect_->setParameter(effect_, 5, 1.0f);
  EXPECT_EQ(hostText(vst::effGetParamDisplay, 5), "ON");
  EXPECT_EQ(hostText(vst::effGetParamDisplay, 6), "Option #3");
  effect_->setParameter(effect_, 6, 0.0f);
  EXPECT_EQ(hostText(vst::effGetParamDisplay, 6), "two");
}

// Each scale type has its own display: the linear 440 shows without decimals, the integer shows 3,
// the beats value 0.5 shows "1/2", and the options VAR shows its text. Index 3 was never defined,
// so it keeps the default name "Var #3" and displays 0.
TEST_F(ParameterDirectives, TheHostSeesNamesUnitsAndDisplays) {
  run(vstVarsDirective, "VSTVARS 16");
  run(vstVarDirective, "VSTVAR 0, 440, \"Tune\", \"Hz\", 400, 480, 1");
  run(vstVarDirective, "VSTVAR 1, 3, \"Voices\", \"\", 1, 8, 2");
  run(vstVarDirective, "VSTVAR 15, 0.5, \"Note\", \"bar\", 0.0625, 2, 3");
  run(vstVarDirective, "VSTVAR 2, 1, \"Wave\", \"\", 0, 2, 4, \"Sine\", \"Saw\", \"Square\"");
  EXPECT_EQ(effect_->numParams, 16);
  struct Case {
    int index;
    const char* name;
    const char* unit;
    const char* display;
  };
  const Case cases[] = {
      {0, "Tune", "Hz", "440"},   {1, "Voices", "", "3"},  {15, "Note", "bar", "1/2"},
      {2, "Wave", "", "Saw"},     {3, "Var #3", "", "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostText(vst::effGetParamName, c.index), c.name) << c.index;
    EXPECT_EQ(hostText(vst::effGetParamLabel, c.index), c.unit) << c.index;
    EXPECT_EQ(hostText(vst::effGetParamDisplay, c.index), c.display) << c.index;
  }
  // (440 - 400) / (480 - 400) = 0.5.
  EXPECT_FLOAT_EQ(effect_->getParameter(effect_, 0), 0.5f);
}

// An integer-scale VAR takes no texts. The 8th and 9th parameters each produce a warning, yet the
// line is accepted with its name and no text is stored.
TEST_F(ParameterDirectives, SurplusOptionTextsAreWarnedAboutNotCounted) {
  const std::string line = "VSTVAR 4, 1, \"Int\", \"\", 0, 10, 2, \"a\", \"b\"";
  EXPECT_EQ(run(vstVarDirective, line), 0);
  EXPECT_EQ(log(), header() + "Warning: VSTVAR. Parameter 8, valued \"a\", not needed. Skipping it.\r\n" + header() +
                       "Warning: VSTVAR. Parameter 9, valued \"b\", not needed. Skipping it.\r\n");
  EXPECT_EQ(optionText(4, 0), "(none)");
  EXPECT_STREQ(plugin().vstVars.name[4], "Int");
}

// ---- VSTVAR: refused lines ----

enum class Shape { kOneEntry, kLineFirst };

// Which fixture helper formats the expected log depends on the row's Shape. Syntax and type checks
// expect errorEntry, while the later range checks expect errorLineFirst.
TEST_F(ParameterDirectives, VstVarErrors) {
  struct Case {
    const char* line;
    Shape shape;
    const char* message;
  };
  // The option count is max - min + 1 after the bounds are truncated. 0..300 gives 301, and
  // 0.9..256.9 becomes 0..256, giving 257; both exceed 256. The bounds 1 and 1.00008 print as
  // 1.0000 and 1.0001 yet are still refused. Log and beats scales refuse a zero bound. An initial
  // value outside a reversed range such as 10..1 is refused as well.
  const Case cases[] = {
      {"VSTVAR 1, 0, Name, \"\", 0, 1, 1", Shape::kOneEntry, "VSTVAR. Parameter 3 MUST be a string"},
      {"VSTVAR 1, 0, \"a\" \"b\", \"\", 0, 1, 1", Shape::kOneEntry, "invalid VSTVAR syntax"},
      {"VSTVAR 1 0, \"a\", \"\", 0, 1, 1, 2", Shape::kOneEntry, "invalid VSTVAR syntax"},
      {"VSTVAR 1, 0+1, \"a\", \"\", 0, 1, 1", Shape::kOneEntry, "invalid VSTVAR syntax"},
      {"VSTVAR 1, 0, \"a\", \"\", 0, 1", Shape::kOneEntry, "VSTVAR. at least 7 parameters needed"},
      {"VSTVAR 1, \"0\", \"a\", \"\", 0, 1, 1", Shape::kOneEntry, "VSTVAR. Parameter 2 MUST be numeric constant"},
      {"VSTVAR 1, 0, \"a\", \"\", 0, 1, \"1\"", Shape::kOneEntry, "VSTVAR. Parameter 7 MUST be numeric constant"},
      {"VSTVAR 1, 0, \"a\", 5, 0, 1, 1", Shape::kOneEntry, "VSTVAR. Parameter 4 MUST be a string"},
      {"VSTVAR 1, 0x, \"a\", \"\", 0, 1, 1", Shape::kOneEntry, "VSTVAR. Parameter 2 MUST be valid numeric constant"},
      {"VSTVAR 1, 0, \"a\", \"\", 0, 1, 4, \"x\", 3", Shape::kOneEntry,
       "VSTVAR. Maximum number of 7 parameters exceeded"},
      {"VSTVAR 1, 0, \"01234567890123456789012345678901\", \"\", 0, 1, 1", Shape::kOneEntry,
       "VSTVAR. Name MUST be a string of length between 0 and 31 characters"},
      {"VSTVAR 1, 0, \"a\", \"\", 0, 1, 4, \"01234567890123456789012345678901\"", Shape::kOneEntry,
       "VSTVAR. Name MUST be a string of length between 0 and 31 characters"},
      {"VSTVAR 1, 0, \"a\", \"\", 0, 300, 4, \"x\"", Shape::kOneEntry,
       "VSTVAR. Too much strings requested. Maximum 256 supported instead of 301. Check min and max."},
      {"VSTVAR 1, 1, \"a\", \"\", 0.9, 256.9, 4", Shape::kOneEntry,
       "VSTVAR. Too much strings requested. Maximum 256 supported instead of 257. Check min and max."},
      {"VSTVAR 128, 0, \"a\", \"\", 0, 1, 1", Shape::kLineFirst, "VSTVAR. <number> should be between 0 and 127"},
      {"VSTVAR 1, 0, \"a\", \"\", 0, 1, 5", Shape::kLineFirst,
       "VSTVAR. Invalid <scale type>, must be between 0 and 4"},
      {"VSTVAR 1, 1, \"a\", \"\", 1, 1.00008, 1", Shape::kLineFirst,
       "VSTVAR. <min> (1.0000) should be different than <max> (1.0001)"},
      {"VSTVAR 1, 1, \"a\", \"\", 0, 10, 0", Shape::kLineFirst,
       "VSTVAR. <min> and <max> should be greater than 1e-12 with logaritmic and beats scale (<scale type>=0 or 3)"},
      {"VSTVAR 1, 1, \"a\", \"\", 1, 0, 3", Shape::kLineFirst,
       "VSTVAR. <min> and <max> should be greater than 1e-12 with logaritmic and beats scale (<scale type>=0 or 3)"},
      {"VSTVAR 1, 11, \"a\", \"\", 10, 1, 1", Shape::kLineFirst,
       "VSTVAR. <initial value> should be between <min> (10.00) and <max> (1.00)"},
      {"VSTVAR 1, 0.5, \"a\", \"\", 1, 2.25, 1", Shape::kLineFirst,
       "VSTVAR. <initial value> should be between <min> (1.00) and <max> (2.25)"},
  };
  for (const Case& c : cases) {
    clearLog(plugin().log);
    EXPECT_EQ(run(vstVarDirective, c.line), 1) << c.line;
    EXPECT_EQ(log(), c.shape == Shape::kOneEntry ? errorEntry(c.line, c.message) : errorLineFirst(c.line, c.message))
        << c.line;
    // A refused line must leave VAR 1 with its default name and linear scale.
    EXPECT_STREQ(plugin().vstVars.name[1], "Var #1") << c.line;
    EXPECT_EQ(plugin().vstVars.scale[1], kScaleLinear) << c.line;
  }
}

TEST_F(ParameterDirectives, OptionTextsStayWhenTheLineFailsLater) {
  // The line fails because the initial value 5 lies outside 0..2. The texts x and y are still
  // stored, while the name is not, so texts are written before that range check.
  EXPECT_EQ(run(vstVarDirective, "VSTVAR 9, 5, \"A\", \"\", 0, 2, 4, \"x\", \"y\""), 1);
  EXPECT_EQ(optionText(9, 0), "x");
  EXPECT_EQ(optionText(9, 1), "y");
  EXPECT_STREQ(plugin().vstVars.name[9], "Var #9");
  // A number outside the table stores no text.
  EXPECT_EQ(run(vstVarDirective, "VSTVAR 200, 0, \"A\", \"\", 0, 2, 4, \"z\""), 1);
  // Scanning every stored text shows that the line with number 200 added "z" nowhere.
  for (int n = 0; n < kVstVarCount; ++n) {
    for (int v = 0; v < kVstVarOptions; ++v) {
      if (optionTextOffset(plugin().vstVars, n, v) >= 0) {
        EXPECT_NE(optionText(n, v), "z");
      }
    }
  }
}

// The range 0..255 allows 256 texts, but 257 are given. The line is refused, yet the first 256
// texts, ending with t255, stay stored.
TEST_F(ParameterDirectives, AtMost256OptionTexts) {
  std::string line = "VSTVAR 1, 0, \"a\", \"\", 0, 255, 4";
  for (int v = 0; v < 257; ++v) line += ", \"t" + std::to_string(v) + "\"";
  EXPECT_EQ(run(vstVarDirective, line), 1);
  EXPECT_EQ(log(), errorEntry(line, "VSTVAR. Too much strings. Maximum 256 supported."));
  EXPECT_EQ(optionText(1, 255), "t255");
}

TEST_F(ParameterDirectives, TheOptionPoolIsBounded) {
  // Each 31-character text takes 32 pool characters once its terminator is counted.
  const std::string text(31, 'o');
  std::string options;
  for (int v = 0; v < 220; ++v) options += ", \"" + text + "\"";
  // 74 lines fill 74 * 220 * 32 = 520960 characters of the 524288.
  for (int n = 0; n < 74; ++n) {
    const std::string line = "VSTVAR " + std::to_string(n) + ", 0, \"a\", \"\", 0, 255, 4" + options;
    ASSERT_EQ(run(vstVarDirective, line), 0) << n;
  }
  clearLog(plugin().log);
  // 524288 - 520960 leaves 3328 characters, which is exactly 104 texts of 32.
  const std::string line = "VSTVAR 74, 0, \"last\", \"\", 0, 255, 4" + options;
  EXPECT_EQ(run(vstVarDirective, line), 1);
  EXPECT_EQ(log(), errorEntry(line, "VSTVAR. Too much total characters used. Maximum 524288 supported."));
  // 104 more texts fit exactly; the 105th does not.
  EXPECT_EQ(optionText(74, 103), text);
  // Text 103 ends exactly at the end of the pool.
  EXPECT_EQ(optionTextOffset(plugin().vstVars, 74, 103) + 32, 524288);
  EXPECT_EQ(optionTextOffset(plugin().vstVars, 74, 104), -1);
  // Texts from earlier VARs are untouched, and the refused VAR 74 keeps its default name.
  EXPECT_EQ(optionText(0, 0), text);
  EXPECT_STREQ(plugin().vstVars.name[74], "Var #74");
}

// ---- PROGRAMNAME ----

TEST_F(ParameterDirectives, ProgramNamesAreAppendedInOrder) {
  // At level 2 each accepted name is logged with its 1-based position in the table.
  plugin().log.debugLevel = 2;
  plugin().ui.shownProgram = 3;
  EXPECT_EQ(run(programNameDirective, "PROGRAMNAME 0, 0, \"Piano\""), 0);
  EXPECT_EQ(plugin().ui.shownProgram.load(), -1);  // the editor's label is written anew
  // The same program and bank as the line before is appended again, not merged.
  EXPECT_EQ(run(programNameDirective, "PROGRAMNAME 0; 0; \"Organ\""), 0);
  // Program 127, bank 16383 and a 19-character name are the largest values accepted. The next line
  // shows 5.9 truncated to 5 and an empty name allowed.
  EXPECT_EQ(run(programNameDirective, "PROGRAMNAME 127, 16383, \"0123456789012345678\""), 0);
  EXPECT_EQ(run(programNameDirective, "PROGRAMNAME 5.9, 2, \"\""), 0);
  const ProgramNameTable& t = plugin().programNames;
  ASSERT_EQ(t.count, 4);
  EXPECT_STREQ(t.names[0], "Piano");
  EXPECT_STREQ(t.names[1], "Organ");
  EXPECT_STREQ(t.names[2], "0123456789012345678");
  EXPECT_EQ(t.program[2], 127);
  EXPECT_EQ(t.bank[2], 16383);
  EXPECT_EQ(t.program[3], 5);
  EXPECT_EQ(t.bank[3], 2);
  EXPECT_EQ(log(),
            "PROGRAMNAME 1, Program # 0, Bank # 0, Name: \"Piano\"\r\n"
            "PROGRAMNAME 2, Program # 0, Bank # 0, Name: \"Organ\"\r\n"
            "PROGRAMNAME 3, Program # 127, Bank # 16383, Name: \"0123456789012345678\"\r\n"
            "PROGRAMNAME 4, Program # 5, Bank # 2, Name: \"\"\r\n");

  // A VAR linked to the program controller shows the first matching name.
  run(vstVarDirective, "VSTVAR 3, 0, \"Program\", \"\", 0, 127, 2");
  // Links the program controller of row 0 to VAR 3. That VAR's value 0 then matches program 0,
  // whose first name is "Piano".
  plugin().mcc.links[0][kMccProgram] = kMccVstVar + 3;
  EXPECT_EQ(hostText(vst::effGetParamDisplay, 3), "Piano");
}

// A line with too few or too many parameters gives the same "3 parameters needed" message. No
// failing line may add a name.
TEST_F(ParameterDirectives, ProgramNameErrors) {
  struct Case {
    const char* line;
    Shape shape;
    const char* message;
  };
  const Case cases[] = {
      {"PROGRAMNAME 1, 0, Piano Forte", Shape::kOneEntry, "invalid PROGRAMNAME syntax"},
      {"PROGRAMNAME 1, 0", Shape::kOneEntry, "PROGRAMNAME. 3 parameters needed"},
      {"PROGRAMNAME 1, 0, \"a\", \"b\"", Shape::kOneEntry, "PROGRAMNAME. 3 parameters needed"},
      {"PROGRAMNAME \"1\", 0, \"a\"", Shape::kOneEntry, "PROGRAMNAME. Parameter 1 MUST be numeric constant"},
      {"PROGRAMNAME 1, \"0\", \"a\"", Shape::kOneEntry, "PROGRAMNAME. Parameter 2 MUST be numeric constant"},
      {"PROGRAMNAME 1, 0x, \"a\"", Shape::kOneEntry, "PROGRAMNAME. Parameter 2 MUST be valid numeric constant"},
      {"PROGRAMNAME 1, 0, 5", Shape::kOneEntry, "PROGRAMNAME. Parameter 3 MUST be a string"},
      {"PROGRAMNAME 1, 0, \"01234567890123456789\"", Shape::kOneEntry,
       "PROGRAMNAME. Name MUST be a string of length between 0 and 19 characters"},
      {"PROGRAMNAME 128, 0, \"a\"", Shape::kLineFirst, "PROGRAMNAME. <Program_Number> should be between 0 and 127"},
      {"PROGRAMNAME -1, 0, \"a\"", Shape::kLineFirst, "PROGRAMNAME. <Program_Number> should be between 0 and 127"},
      {"PROGRAMNAME 1, 16384, \"a\"", Shape::kLineFirst, "PROGRAMNAME. <Bank_Number> should be between 0 and 16383"},
  };
  for (const Case& c : cases) {
    clearLog(plugin().log);
    EXPECT_EQ(run(programNameDirective, c.line), 1) << c.line;
    EXPECT_EQ(log(), c.shape == Shape::kOneEntry ? errorEntry(c.line, c.message) : errorLineFirst(c.line, c.message))
        << c.line;
  }
  EXPECT_EQ(plugin().programNames.count, 0);
}

// Setting the count straight to kMaxProgramNames stands for a full table, so the line is refused
// and the count stays put.
TEST_F(ParameterDirectives, ProgramNameTableFull) {
  plugin().programNames.count = kMaxProgramNames;
  EXPECT_EQ(run(programNameDirective, "PROGRAMNAME 1, 0, \"a\""), 1);
  EXPECT_EQ(log(), errorLineFirst("PROGRAMNAME 1, 0, \"a\"", "PROGRAMNAME. Program names storage area exhausted"));
  EXPECT_EQ(plugin().programNames.count, kMaxProgramNames);
}

// ---- Through a load ----

TEST_F(ParameterDirectives, AnInstrumentFileDefinesWhatTheHostSees) {
  // The file is written in binary with CRLF line ends, and one line carries a trailing # comment
  // that the load must ignore.
  const std::string path = (home_.path() / "vars.txt").string();
  {
    std::ofstream file(path, std::ios::binary);
    file << "VSTVARS 4\r\n"
            "VSTVAR 0, 0.25, \"Attack\", \"s\", 0.01, 1, 0\r\n"
            "VSTVAR 1, 2, \"Shape\", \"\", 0, 2, 4, \"Sine\", \"Saw\", \"Square\"\r\n"
            "VSTVAR 3, 64, \"Depth\", \"%\", 0, 127, 2  # a comment\r\n"
            "PROGRAMNAME 0, 0, \"Init\"\r\n";
  }
  loadInstrument(plugin(), path.c_str(), 1);
  EXPECT_EQ(effect_->numParams, 4);
  struct Case {
    int index;
    const char* name;
    const char* unit;
    const char* display;
    float normalised;
  };
  // Shape is 2 in range 0..2, giving 1.0. Depth is 64 in 0..127. VAR 2 is never defined and keeps
  // its defaults.
  const Case cases[] = {
      {0, "Attack", "s", "0.25", 0.6990f},  // log(25) / log(100)
      {1, "Shape", "", "Square", 1.0f},
      {2, "Var #2", "", "0", 0.0f},
      {3, "Depth", "%", "64", 64.0f / 127.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostText(vst::effGetParamName, c.index), c.name) << c.index;
    EXPECT_EQ(hostText(vst::effGetParamLabel, c.index), c.unit) << c.index;
    EXPECT_EQ(hostText(vst::effGetParamDisplay, c.index), c.display) << c.index;
    EXPECT_NEAR(effect_->getParameter(effect_, c.index), c.normalised, 1e-4) << c.index;
  }
  ASSERT_EQ(plugin().programNames.count, 1);
  EXPECT_STREQ(plugin().programNames.names[0], "Init");
  // The load must report zero errors for the whole file.
  EXPECT_NE(log().find("COMPILATION OK: 0 ERRORS DETECTED."), std::string::npos) << log();
}

// The first file gives VARs 1 and 7 option texts. The second redefines VAR 1 without texts, so VAR
// 1 must fall back to "Option #2" and no text from the first load may remain anywhere in the
// table.
TEST_F(ParameterDirectives, ALoadForgetsTheOptionTextsOfTheInstrumentBefore) {
  const auto write = [&](const char* name, const char* text) {
    const std::string path = (home_.path() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  const std::string lists = write("lists.txt",
                                  "VSTVARS 8\r\n"
                                  "VSTVAR 1, 2, \"Shape\", \"\", 0, 2, 4, \"Sine\", \"Saw\", \"Square\"\r\n"
                                  "VSTVAR 7, 1, \"Mode\", \"\", 0, 1, 4, \"Off\", \"On\"\r\n");
  const std::string bare = write("bare.txt",
                                 "VSTVARS 8\r\n"
                                 "VSTVAR 1, 2, \"Shape\", \"\", 0, 2, 4\r\n");
  loadInstrument(plugin(), lists.c_str(), 1);
  ASSERT_EQ(hostText(vst::effGetParamDisplay, 1), "Square") << log();
  ASSERT_EQ(hostText(vst::effGetParamDisplay, 7), "On");

  loadInstrument(plugin(), bare.c_str(), 1);
  EXPECT_EQ(hostText(vst::effGetParamDisplay, 1), "Option #2") << log();
  const VstVarTable& t = plugin().vstVars;
  for (int n = 0; n < kVstVarCount; ++n)
    for (int v = 0; v < kVstVarOptions; ++v)
      if (optionTextOffset(t, n, v) != -1) ADD_FAILURE() << "VAR " << n << " option " << v;
  // The pool is empty again: the next text goes to its start.
  EXPECT_EQ(run(vstVarDirective, "VSTVAR 3, 0, \"Pick\", \"\", 0, 1, 4, \"x\", \"y\""), 0) << log();
  // After the second load, the first new text goes to offset 0.
  EXPECT_EQ(optionTextOffset(t, 3, 0), 0);
  EXPECT_EQ(optionText(3, 1), "y");
}

}  // namespace
}  // namespace velostrin::test
