/*
 * Checks the helpers the directive handlers share: number validation, integer and real reads that
 * keep a sign the tokeniser set apart, the ratio parser with its fallback, the floor of one
 * thousandth, the three layouts an error entry can take, the warning prefix and the common-section
 * test. The number tests call the helpers on plain strings; the shape tests use DirectiveFixture's
 * plug-in and compare its log with the fixture's expected entries.
 */
#include "compiler/directive_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "compiler/directive_fixture.h"

namespace velostrin::test {
namespace {

TEST(DirectiveSupportNumbers, IsInvalidNumber) {
  struct Case {
    const char* text;
    bool invalid;
  };
  // A number followed by spaces, or by spaces, ';' and more text, is valid, while an empty or
  // blank string, trailing letters, a sign split from its digits, a comma, a ';' straight after
  // the digits, a doubled sign or quotes make the text invalid.
  const Case cases[] = {
      {"1", false},          {"-1", false},        {" 2.5", false},      {"1e-7", false},  {".5 ; 3", false},
      {"3 ", false},         {"", true},           {" ", true},          {"x", true},      {"1x", true},
      {"- 1", true},         {"1,5", true},        {"1;", true},         {"--1", true},    {"\"1\"", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isInvalidNumber(c.text), c.invalid) << "\"" << c.text << "\"";
}

TEST(DirectiveSupportNumbers, AtLeastOneThousandth) {
  // Zero, negatives and NaN all come back as 0.001; only 0.5 passes through unchanged.
  EXPECT_FLOAT_EQ(atLeastOneThousandth(0.0f), 0.001f);
  EXPECT_FLOAT_EQ(atLeastOneThousandth(-5.0f), 0.001f);
  EXPECT_FLOAT_EQ(atLeastOneThousandth(0.5f), 0.5f);
  EXPECT_FLOAT_EQ(atLeastOneThousandth(std::nanf("")), 0.001f);
}

TEST(DirectiveSupportNumbers, ParseNumberOrRatio) {
  struct Case {
    const char* text;
    float expected;
  };
  // With the fallback -7: '3/8' gives 0.375, a missing numerator counts as 1 ('/4' gives 0.25), a
  // missing denominator leaves the numerator ('3/' gives 3), and a zero divisor or a non-number
  // gives the fallback. With a comma present, '1,2/4' gives 1, '2/4,1' gives 0.5 and '1,2\\4'
  // gives 0.25.
  const Case cases[] = {
      {"0.25", 0.25f},   {"3/8", 0.375f}, {"3\\4", 0.75f}, {"/4", 0.25f},  {"3/", 3.0f},
      {"3/0", -7.0f},    {"x", -7.0f},    {"1,2/4", 1.0f}, {"2/4,1", 0.5f}, {"1,2\\4", 0.25f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(parseNumberOrRatio(c.text, -7.0f), c.expected) << c.text;
}

TEST(DirectiveSupportNumbers, FormattedReads) {
  int i = 99;
  EXPECT_TRUE(readInteger("+5", &i));
  EXPECT_EQ(i, 5);
  // Reading stops where the number can no longer continue, so 12.9 truncates to 12 and the rest of
  // the line is ignored.
  EXPECT_TRUE(readInteger(" 12.9 ) ; ( 3", &i));
  EXPECT_EQ(i, 12);
  // A sign the line reader set apart still belongs to its number.
  EXPECT_TRUE(readInteger("- 4", &i));
  EXPECT_EQ(i, -4);
  EXPECT_TRUE(readInteger("  + 4 ; 5", &i));
  EXPECT_EQ(i, 4);
  // A failed read leaves the target as it was, as the check for 99 after the four failures shows.
  i = 99;
  EXPECT_FALSE(readInteger("- x", &i));
  EXPECT_FALSE(readInteger("-", &i));
  EXPECT_FALSE(readInteger("- ", &i));
  EXPECT_FALSE(readInteger("", &i));
  EXPECT_EQ(i, 99);
  // An integer beyond the int range saturates at 2147483647 instead of failing.
  EXPECT_TRUE(readInteger("99999999999", &i));
  EXPECT_EQ(i, 2147483647);

  float f = 7.0f;
  EXPECT_TRUE(readReal("1e-7 ", &f));
  EXPECT_FLOAT_EQ(f, 1e-7f);
  EXPECT_TRUE(readReal(".5", &f));
  EXPECT_FLOAT_EQ(f, 0.5f);
  // The statement-mode tokeniser may set an exponent's sign apart.
  EXPECT_TRUE(readReal("1e - 7 ", &f));
  EXPECT_FLOAT_EQ(f, 1e-7f);
  EXPECT_TRUE(readReal("2.5E + 3 ) ; ( 4", &f));
  EXPECT_FLOAT_EQ(f, 2500.0f);
  // An exponent marker with no digits after it is dropped, leaving 3.
  EXPECT_TRUE(readReal("3e - x", &f));
  EXPECT_FLOAT_EQ(f, 3.0f);
  EXPECT_TRUE(readReal("- 2.5e - 3 ; 1", &f));
  EXPECT_FLOAT_EQ(f, -2.5e-3f);
  EXPECT_TRUE(readReal("- .5", &f));
  EXPECT_FLOAT_EQ(f, -0.5f);
  // A leading '$' is not a number: the read fails and 7 stays.
  f = 7.0f;
  EXPECT_FALSE(readReal("$5", &f));
  EXPECT_FLOAT_EQ(f, 7.0f);
}

class DirectiveSupportShapes : public DirectiveFixture {
 protected:
  // Only the raw text, line number and path are filled in; the tokenised text and counts stay
  // zeroed, which these tests can leave since they never tokenise.
  DirectiveLine lineOf(const char* raw) {
    DirectiveLine line{};
    line.rawLine = raw;
    line.lineNumber = kLineNumber;
    line.path = kPath;
    return line;
  }
};

TEST_F(DirectiveSupportShapes, OneEntryWithTheRawLineLast) {
  const DirectiveLine line = lineOf("CURVE 300, 0, 0, 1, 1");
  // Each error helper returns 1, the number of errors it adds; the Format variants take
  // printf-style arguments after the message.
  EXPECT_EQ(directiveErrorFormat(plugin(), line, "CURVE. <index> MUST be between 0 AND %d", 255), 1);
  EXPECT_EQ(log(), errorEntry("CURVE 300, 0, 0, 1, 1", "CURVE. <index> MUST be between 0 AND 255"));
}

TEST_F(DirectiveSupportShapes, HeaderRawLineThenMessage) {
  const DirectiveLine line = lineOf("DEBUG x");
  // This helper is given the message already with its 'ERROR: ' prefix and CRLF ending, and logs
  // it after the header and the raw line.
  EXPECT_EQ(directiveErrorAfterLine(plugin(), line, "ERROR: DEBUG requires 1-3 numeric constants\r\n"), 1);
  EXPECT_EQ(log(), errorAfterLine("DEBUG x", "DEBUG requires 1-3 numeric constants"));
}

TEST_F(DirectiveSupportShapes, RawLineThenHeaderAndMessage) {
  const DirectiveLine line = lineOf("PROGRAMNAME 200, 0, \"x\"");
  EXPECT_EQ(directiveErrorLineFirstFormat(plugin(), line, "PROGRAMNAME. <Program_Number> should be between 0 and %d",
                                          127),
            1);
  EXPECT_EQ(log(), errorLineFirst("PROGRAMNAME 200, 0, \"x\"",
                                  "PROGRAMNAME. <Program_Number> should be between 0 and 127"));
}

TEST_F(DirectiveSupportShapes, LogsAtEveryLevelAndKeepsLongLinesWhole) {
  // Errors are logged even at level 0, and a raw line over 2000 characters appears in full.
  plugin().log.debugLevel = 0;
  const std::string raw = "VSTVAR 1, 0, \"" + std::string(2000, 'n') + "\", \"\", 0, 1, 1";
  const DirectiveLine line = lineOf(raw.c_str());
  directiveError(plugin(), line, "VSTVAR. Name MUST be a string of length between 0 and 31 characters");
  EXPECT_EQ(log(), errorEntry(raw, "VSTVAR. Name MUST be a string of length between 0 and 31 characters"));
}

TEST_F(DirectiveSupportShapes, WarningHasItsOwnPrefix) {
  const DirectiveLine line = lineOf("VSTVAR 1, 0, \"a\", \"\", 0, 1, 1, \"x\"");
  directiveWarningFormat(plugin(), line, "VSTVAR. Parameter %d, valued \"%s\", not needed. Skipping it.", 8, "x");
  EXPECT_EQ(log(), header() + "Warning: VSTVAR. Parameter 8, valued \"x\", not needed. Skipping it.\r\n");
}

TEST_F(DirectiveSupportShapes, CommonSectionIsTheFirst) {
  inSection(kCommonSection);
  // Only section -2 counts as common; -1 and the first layer do not.
  EXPECT_TRUE(inCommonSection(plugin()));
  inSection(-1);
  EXPECT_FALSE(inCommonSection(plugin()));
  inSection(kFirstLayer);
  EXPECT_FALSE(inCommonSection(plugin()));
}

}  // namespace
}  // namespace velostrin::test
