/*
 * Tests how failing statements are reported and rolled back, through LanguageFixture. Every test
 * starts with a, a label named common and b defined; expectFailure compiles one bad line, requires
 * result 1, finds the expected message in the log, and checks that the operation and slot counts
 * are unchanged and that the first slot past the old count has an empty name. The tables are
 * grouped by the stage that rejects the line: the token walk, the EXECIF and HOLD prefixes, labels
 * and jumps, IF, MIDIOUT, flattening and the table limits. Some tests set counts near the limits
 * by hand and restore them before the next step.
 */
#include <gtest/gtest.h>

#include <string>

#include "language_fixture.h"

namespace velostrin {
namespace {

class StatementErrorTest : public LanguageFixture {
 protected:
  // a and its constant 1 take slots 0 and 1, and b and 2 take slots 2 and 3; the label is attached
  // to b's operation.
  void SetUp() override { define({"a = 1", "LABEL common", "b = 2"}); }

  // Compiles a failing line and checks that its message was logged and that
  // no operation or slot was left behind.
  void expectFailure(const std::string& line, const std::string& message, int debug = 1) {
    SCOPED_TRACE(line);
    clearLogged();
    const int32_t operationsBefore = operationCount();
    const int32_t slotsBefore = slotCount();
    EXPECT_EQ(compile(line, debug), 1);
    EXPECT_NE(logged().find(message), std::string::npos) << logged();
    EXPECT_EQ(operationCount(), operationsBefore);
    EXPECT_EQ(slotCount(), slotsBefore);
    // A variable the statement made is gone with its name.
    if (slotsBefore < kMaxResultSlots) {
      // An empty name shows that rollback cleared the entry itself, not only the count.
      EXPECT_STREQ(slots->slots[slotsBefore].name, "");
    }
  }
};

TEST_F(StatementErrorTest, TokenWalkMessages) {
  struct Case {
    const char* line;
    const char* message;
  };
  // Each line fails a different check of the token walk; messages that end with the echoed line
  // show the statement is printed after the error.
  const Case cases[] = {
      {"x y = 1", "ERROR: invalid expression. Must be <VAR> = <EXPRESSION>\r\nx y = 1 \r\n"},
      {"x = a * )", "PARSE ERROR: '*' followed by ')' not allowed.\r\nx = a * ) \r\n"},
      {"x = 1.2.3", "ERROR: \"1.2.3\" invalid number\r\n"},
      {"x = a < 1", "ERROR: \"<\" invalid identifier\r\n"},
      {"x = a$b", "ERROR: \"a$b\" invalid identifier\r\n"},
      {"HOLD 5 = a", "ERROR: \"5\" MUST NOT be followed by equal sign\r\n"},
      {"x = 5(a)", "ERROR: \"5\" MUST NOT be followed by open parenthesis\r\n"},
      {"x = KEY(1)", "ERROR: \"KEY\" MUST NOT be followed by open parenthesis\r\n"},
      {"x = IF", "ERROR: \"IF\" invalid use of a reserved keyword\r\n"},
      {"HOLD = 1", "ERROR: \"HOLD\" invalid use of a reserved keyword\r\n"},
      {"x = SIN", "ERROR: \"SIN\" function MUST be followed by open parenthesis\r\n"},
      {"x = FOO(a)", "ERROR: \"FOO\" unknown function name. Please check the spelling\r\n"},
      {"x = y + 1", "ERROR: \"y\" variable is UNDEFINED\r\nx = y + 1 \r\n"},
      {"x = x + 1", "ERROR: \"x\" variable is UNDEFINED\r\n"},
      {"x = PREV(1)", "ERROR: \"1\". Argument must be a simple variable name\r\n"},
      {"x = PREV(SIN)", "ERROR: \"SIN\". Argument must NOT be a keyword or function name\r\n"},
      {"x = PREV(a", "ERROR: \"a\". Missing closed parenthesis\r\n"},
      {"x = MCC(a)", "ERROR: \"a\". Argument must be positive constant\r\n"},
      {"x = MCC(2000)",
       "ERROR: \"2000\". Argument must be positive constant between 0 and 1007 (it is 2000)\r\n"},
      {"x = VAR(300)",
       "ERROR: \"300\". Argument must be positive constant between 0 and 127 or 600 and 727 (it "
       "is 300)\r\n"},
      {"x = MCC(5", "ERROR: \"5\". Missing closed parenthesis\r\n"},
      {"abcdefghijabcdefghijabcdefghijab = 1",
       "ERROR: \"abcdefghijabcdefghijabcdefghijab\" NAME TOO LONG, max 31 characters\r\n"},
      {"HOLD LABEL x", "ERROR: \"LABEL\" cannot follow HOLD or EXECIF\r\n"},
      {"EXECIF 1, 2, 3 GOTO common", "ERROR: \"GOTO\" cannot follow HOLD or EXECIF\r\n"},
  };
  for (const Case& c : cases) expectFailure(c.line, c.message);
  // 1, the point and thirty zeros make 32 characters, one past the 31-character limit, so numbers
  // fall under the same length check as names.
  const std::string longNumber = "1." + std::string(30, '0');
  expectFailure("x = " + longNumber, "ERROR: \"" + longNumber + "\" NAME TOO LONG");
  // A destination made before a PREV variable goes with it.
  expectFailure("x = PREV(w) + y", "ERROR: \"y\" variable is UNDEFINED\r\n");
}

TEST_F(StatementErrorTest, ExecIfMessages) {
  struct Case {
    const char* line;
    const char* message;
  };
  // Only three, four or seven numbers are accepted, and the message reports how many were found.
  const Case cases[] = {
      {"EXECIF 1, 2 x = a",
       "ERROR: EXECIF. Invalid number of parameters. 3, 4 or 7 parameters needed instead of "
       "2\r\n\r\n"},
      {"EXECIF 1, 2, 3, 4, 5 x = a", "instead of 5\r\n\r\n"},
      {"EXECIF 1, 2, 3, 4, 5, 6, 7, 8, 9 x = a", "instead of 8\r\n\r\n"},
      {"EXECIF 1, b, 3 x = a", "ERROR: EXECIF. Invalid numeric constant at parameter #2\r\n\r\n"},
      {"EXECIF 1, 2, 3", "ERROR: EXECIF. After the parameters there must be <var> = <expression>\r\n\r\n"},
      {"EXECIF 1, 2, 3 x = \"a", "ERROR: EXECIF. Unmatched quotes.\r\n"},
      // A prefix given twice, in a row or with the other one between: the
      // guard numbers are read from a fixed place, so a second EXECIF would
      // read the first one's numbers for ever.
      {"EXECIF 1, 2, 3 EXECIF 1, 2, 3 x = 1", "ERROR: \"EXECIF\" can be given only once in a statement\r\n"},
      {"EXECIF 1, 2, 3 HOLD EXECIF 1, 2, 3 x = 1", "ERROR: \"EXECIF\" can be given only once"},
      {"EXECIF 60, 72, 1, 127 EXECIF 1, 2, 3 HOLD x = 1", "ERROR: \"EXECIF\" can be given only once"},
      {"HOLD HOLD x = 1", "ERROR: \"HOLD\" can be given only once in a statement\r\n"},
      {"EXECIF 1, 2, 3 HOLD HOLD x = 1", "ERROR: \"HOLD\" can be given only once"},
      {"HOLD EXECIF 1, 2, 3 EXECIF 1, 2, 3 x = 1", "ERROR: EXECIF. Invalid numeric constant at parameter #1"},
  };
  // The last case fails before the duplicate check can run, because after HOLD the first EXECIF is
  // read where a number is expected.
  for (const Case& c : cases) expectFailure(c.line, c.message);
}

TEST_F(StatementErrorTest, LabelAndJumpMessages) {
  // Moving operationBase past the SetUp operations keeps this section's labels apart from common,
  // which was defined before it.
  env.sectionNumber = 0;
  operations->operationBase = operationCount();
  define({"LABEL first", "x = 1"});
  struct Case {
    const char* line;
    const char* message;
  };
  // The label text is echoed as tokens joined by spaces, so a-b shows as "a - b"; COMMON against
  // common shows labels are compared without case.
  const Case cases[] = {
      {"LABEL a-b", "ERROR: LABEL MUST CONTAIN ONLY LETTERS AND NUMBERS: \"a - b\"\r\n"},
      {"LABEL abcdefghijabcdefghijabcdefghijab",
       "ERROR: LABEL TOO LONG, max 31 characters: \"abcdefghijabcdefghijabcdefghijab\"\r\n"},
      {"LABEL", "ERROR: label too short\r\n"},
      {"LABEL first", "ERROR: LABEL \"first\" ALREADY DEFINED IN THIS SECTION\r\n"},
      {"LABEL COMMON", "ERROR: LABEL \"COMMON\" ALREADY DEFINED IN THE COMMON SECTION\r\n"},
      {"GOTO", "ERROR: label too short\r\nGOTO \r\n"},
      {"GOTO abcdefghijabcdefghijabcdefghijab", "ERROR: LABEL TOO LONG, max 31 characters"},
      {"EXIT now", "ERROR: no label needed after EXIT\r\nEXIT now \r\n"},
  };
  for (const Case& c : cases) expectFailure(c.line, c.message);
  // While COMMON compiles every duplicate is a COMMON one.
  env.sectionNumber = -2;
  expectFailure("LABEL first", "ERROR: LABEL \"first\" ALREADY DEFINED IN THE COMMON SECTION\r\n");
}

TEST_F(StatementErrorTest, IfMessages) {
  struct Case {
    const char* line;
    const char* message;
  };
  // The operands are compiled on their own; when one fails, the IF adds its own "ERROR for
  // operand" line after the inner message.
  const Case cases[] = {
      {"IF a GOTO L", "ERROR: missing comparison operator in IF clause\r\nIF a GOTO L \r\n"},
      {"IF > 1 GOTO L", "ERROR: operator 1 too short\r\n"},
      {"IF a ! 0 GOTO L", "ERROR: invalid comparison operator\r\n"},
      {"IF a > 0 L", "ERROR: missing GOTO or EXIT statement in IF clause\r\n"},
      {"IF a > GOTO L", "ERROR: operator 2 too short\r\n"},
      {"IF a > 0 GOTO", "ERROR: label too short in IF clause\r\n"},
      {"IF a > 0 EXIT L", "ERROR: no label needed after EXIT\r\n"},
      {"IF a > IF GOTO L", "\r\nERROR for operand 2: \"IF\"\r\nIF a > IF GOTO L \r\n"},
  };
  for (const Case& c : cases) expectFailure(c.line, c.message);
}

TEST_F(StatementErrorTest, MidiOutMessages) {
  struct Case {
    const char* line;
    const char* message;
  };
  // The accepted ranges are controller 0 to 1007, channel -1 to 15 and time 0 to 16; an assignment
  // in place of the expression counts as wrong syntax.
  const Case cases[] = {
      {"MIDIOUT 7, -1, 1", "\r\nSYNTAX ERROR: required syntax MIDIOUT <mcc>,<ch>,<T>,<expr>\r\n"},
      {"MIDIOUT 7, -1, 1, x = a", "required syntax MIDIOUT"},
      {"MIDIOUT 2000, 0, 1, a", "\r\nSYNTAX ERROR: <mcc> must be between 0 and 1007\r\n"},
      {"MIDIOUT 7, 16, 1, a", "\r\nSYNTAX ERROR: <channel> must be between -1 and 15\r\n"},
      {"MIDIOUT 7, 0, 17, a", "\r\nSYNTAX ERROR: <T> must be between 0 and 16\r\n"},
      {"MIDIOUT 7, 0, 1, IF", "\r\nERROR for operand 1: \"IF\"\r\n"},
  };
  for (const Case& c : cases) expectFailure(c.line, c.message);
  // No failing MIDIOUT sets the compiled flag.
  EXPECT_EQ(midiOutCompiled, 0);
}

TEST_F(StatementErrorTest, FailedOperandExpressionKeepsItsWork) {
  // The nested compilation made a temporary before the failure; it stays.
  clearLogged();
  const int32_t slotsBefore = slotCount();
  // The inner compile reports the undefined name, then the IF adds the line for its first operand.
  EXPECT_EQ(compile("IF zz > 0 GOTO L", 1), 1);
  EXPECT_NE(logged().find("ERROR: \"zz\" variable is UNDEFINED"), std::string::npos);
  EXPECT_NE(logged().find("\r\nERROR for operand 1: \"zz\"\r\n"), std::string::npos);
  EXPECT_EQ(slotCount(), slotsBefore + 1);
}

TEST_F(StatementErrorTest, FlatteningFailuresAreLoggedFromDebugOne) {
  // Even at debug 1 a flattening failure prints both instructions; the modified one shows x in
  // slot 4 and the constants 5 and 6 in slots 5 and 6, slots that the rollback then frees.
  expectFailure("x = 5 6",
                "ERROR: parsing error. Two consecutive tokens without an allowed separator\r\n"
                "Original instruction:\r\nx = 5 6 \r\n"
                "Modified instruction:\r\n$00004 = $00005 $00006 \r\n");
  expectFailure("x = SIN(a, a)", "ERROR in SIN : WRONG PARAM NUMBER: MUST BE 1  \r\n");
  clearLogged();
  // At debug 0 the same failure logs nothing.
  EXPECT_EQ(compile("x = 5 6", 0), 1);
  EXPECT_EQ(logged(), "");
}

TEST_F(StatementErrorTest, Limits) {
  const int32_t slots0 = slotCount();
  const int32_t operations0 = operationCount();
  // Limits are checked before the tokens.
  operations->slotCount = kMaxResultSlots;
  expectFailure("a = 1",
                "\r\n*******************\r\nFATAL ERROR: limit of 8192 TEMPORARY STORAGE "
                "reached\r\n*******************\r\n",
                0);
  operations->slotCount = slots0;
  operations->operationCount = kMaxOperations;
  expectFailure("a = 1", "FATAL ERROR: limit of 8192 operations reached", 0);
  // A label needs an operation entry, so it hits the operation limit too.
  expectFailure("LABEL x", "FATAL ERROR: limit of 8192 operations reached", 0);
  operations->operationCount = operations0;

  // A statement whose operations or temporaries would pass the tables.
  define({"c = 3", "y = 0"});
  // One entry is left, but y = a + b * c needs two operations, the product and the sum.
  operations->operationCount = kMaxOperations - 1;
  expectFailure("y = a + b * c", "FATAL ERROR: limit of 8192 operations reached", 0);
  EXPECT_EQ(compile("y = a"), 0);  // one operation still fits
  EXPECT_EQ(operationCount(), kMaxOperations);
  // This puts the count back to what it was after the two definitions.
  operations->operationCount = operations0 + 2;
  const int32_t slots1 = slotCount();
  // One free slot is too few for the statement's temporaries.
  operations->slotCount = kMaxResultSlots - 1;
  expectFailure("y = a + b * c", "FATAL ERROR: limit of 8192 TEMPORARY STORAGE reached", 0);
  operations->slotCount = slots1;
  EXPECT_EQ(compile("y = a + b * c"), 0);
}

TEST_F(StatementErrorTest, LongExpressionsAreRefused) {
  // The items would not fit their list.
  std::string sum = "x = a";
  // With spaces every term stays short, so the item list fills before the modified instruction
  // does.
  for (int i = 0; i < 450; ++i) sum += " + b";
  expectFailure(sum, "FATAL ERROR: limit of 8192 characters of operation items reached", 0);
  // The modified instruction would not fit.
  std::string longSum = "x = a";
  // Each two-character "+b" grows into the nine characters "+ $00002 " in the modified
  // instruction, so 2000 of them give about 18000 characters, far past 8192.
  for (int i = 0; i < 2000; ++i) longSum += "+b";
  expectFailure(longSum, "FATAL ERROR: limit of 8192 characters of the modified instruction", 0);
}

}  // namespace
}  // namespace velostrin
