/*
 * Tests the two steps that turn statement text into operations. flattenExpression rewrites an
 * assignment into a ';'-separated item list, each item assigning an operator or call with
 * space-separated arguments to a temporary named $ plus five digits, followed by the final
 * assignment to the target. resolveOperandSlot maps one operand's text to a slot code, adding
 * constant slots, ___ temporaries and operations when needed, or returns a negative code. Both
 * fixtures share LanguageFixture's tables, so slots defined with define() are visible and
 * additions accumulate within a test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "language/language_support.h"
#include "language/operand_resolution.h"
#include "language_fixture.h"

namespace velostrin {
namespace {

// ---- flattening ---------------------------------------------------------------

class OperandFlattenTest : public LanguageFixture {
 protected:
  // Flattens with the temporaries numbered from 40.
  int flatten(const std::string& text, int32_t zeroSlot = -1) {
    ProgramContext c = context();
    // The item list goes to items and any message to error; 40 is the first temporary number, and
    // zeroSlot is the zero constant used for a minus before a group, -1 offering none.
    return flattenExpression(c, text, error, items, 40, zeroSlot);
  }
  // Formats a slot the way items name temporaries, so slot 7 gives "$00007"; tests place a real
  // slot in the text this way.
  static std::string slotText(int32_t slot) {
    char name[16];
    std::snprintf(name, sizeof name, "$%05d", slot);
    return name;
  }
  std::string error;
  std::string items;
};

TEST_F(OperandFlattenTest, GoldenItemLists) {
  struct Case {
    const char* text;
    const char* items;
  };
  const Case cases[] = {
      // Precedence: ^ over * / over + - over =.
      {"y = a + b * c", "$00040=* (b c );$00041=+ (a $00040 );y=$00041"},
      {"y = a * b + c", "$00040=* (a b );$00041=+ ($00040 c );y=$00041"},
      {"y = ( a + b ) * c", "$00040=+ (a b );$00041=* ($00040 c );y=$00041"},
      {"y = a ^ b * c", "$00040=^ (a b );$00041=* ($00040 c );y=$00041"},
      // Associativity: * / + - to the left, ^ to the right.
      {"y = a - b - c", "$00040=- (a b );$00041=- ($00040 c );y=$00041"},
      {"y = a / b / c", "$00040=/ (a b );$00041=/ ($00040 c );y=$00041"},
      {"y = a ^ b ^ c", "$00040=^ (b c );$00041=^ (a $00040 );y=$00041"},
      // No operator: only the final item, with a ';' in front.
      {"y = x", ";y=x"},
      {"y = ( ( x ) )", ";y=x"},
      // Calls keep the table name with its trailing space.
      {"y = SIN(x)", "$00040=SIN (x );y=$00040"},
      {"y = sin(x)", "$00040=SIN (x );y=$00040"},
      {"y = POWABS(a + b, c)", "$00040=+ (a b );$00041=POWABS ($00040 c );y=$00041"},
      {"y = POWABS(a, b * c)", "$00040=* (b c );$00041=POWABS (a $00040 );y=$00041"},
      {"y = SIN(COS(x)) + 1", "$00040=COS (x );$00041=SIN ($00040 );$00042=+ ($00041 1 );y=$00042"},
      {"y = POWABS(SIN(a) * 2, COS(b))",
       "$00040=SIN (a );$00041=* ($00040 2 );$00042=COS (b );$00043=POWABS ($00041 $00042 );"
       "y=$00043"},
      {"y = OSCG(\"Mg\", a, b)", "$00040=OSCG (\"Mg\" a b );y=$00040"},
      {"y = OSCG(\"Mg\", a + b)", "$00040=+ (a b );$00041=OSCG (\"Mg\" $00040 );y=$00041"},
      {"y = RPN(2, x)", "$00040=RPN (2 x );y=$00040"},
      // ENV0 and ENV1 take an optional last argument.
      {"y = ENV0(a, b, c, d)", "$00040=ENV0 (a b c d );y=$00040"},
      {"y = ENV0(a, b, c, d, 3)", "$00040=ENV0 (a b c d 3 );y=$00040"},
      {"y = ENV1(a, b, SIN(c), d, e, f, 3)", "$00040=SIN (c );$00041=ENV1 (a b $00040 d e f 3 );y=$00041"},
      // A unary minus before a group subtracts from the zero constant.
      {"y = - ( a + b )", "$00040=+ (a b );$00041=- ($00007 $00040 );y=$00041"},
      {"y = -2 * a", "$00040=* (-2 a );y=$00040"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Slot 7 is offered as the zero constant, which is why "- ( a + b )" subtracts from $00007.
    ASSERT_EQ(flatten(c.text, 7), kFlattenOk) << error;
    // For "y = a + b * c", * binds tighter, so b*c becomes $00040, a+$00040 becomes $00041 and y
    // takes $00041; for a ^ b ^ c, b^c comes first.
    EXPECT_EQ(items, c.items);
  }
}

TEST_F(OperandFlattenTest, ConstantParameterAcceptsConstantSlots) {
  define({"k = 3", "v = 1"});
  // The text of constant 3's slot counts as RPN's numeric constant; variable v's slot, written the
  // same way, is refused.
  EXPECT_EQ(flatten("y = RPN(" + slotText(slotOf("3")) + ", x)"), kFlattenOk) << error;
  EXPECT_EQ(flatten("y = RPN(" + slotText(slotOf("v")) + ", x)"), kFlattenFailed);
  EXPECT_EQ(error, "ERROR in RPN : PARAMETER 1 MUST BE A NUMERIC CONSTANT!\r\n");
}

TEST_F(OperandFlattenTest, Failures) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A string and 24 numbers make 25 arguments, one more than the next test shows passing.
  const std::string oscg25 = "y = OSCG(\"m\"" + [] {
    std::string s;
    for (int i = 0; i < 24; ++i) s += ", a";
    return s;
  }() + ")";
  const Case cases[] = {
      {"y = a b", "ERROR: parsing error. Two consecutive tokens without an allowed separator\r\n"},
      // After ')' an operand is accepted; the call then finds two arguments.
      {"y = SIN(a) b", "ERROR in SIN : WRONG PARAM NUMBER: MUST BE 1  \r\n"},
      {"y = (a", "ERROR: unbalanced Parenthesis or parameters without a function\r\n"},
      {"y = a)", "ERROR: unbalanced Parenthesis or parameters without a function\r\n"},
      {"y = \"a", "ERROR: unmatched quotes\r\n"},
      {"y = a = b", "ERROR: more than one equal sign\r\n"},
      {"y a", "ERROR: no equal sign\r\n"},
      {"y = POWABS(, b)", "ERROR: parsing error. After a parenthesis there must be a valid token\r\n"},
      {"y = SIN(a, b)", "ERROR in SIN : WRONG PARAM NUMBER: MUST BE 1  \r\n"},
      {"y = POWABS(a)", "ERROR in POWABS : WRONG PARAM NUMBER: MUST BE 2  \r\n"},
      {"y = ENV0(a, b, c)", "ERROR in ENV0 : WRONG PARAM NUMBER: MUST BE 4  \r\n"},
      {"y = ENV0(a, b, c, d, e, f, g)", "ERROR in ENV0 : WRONG PARAM NUMBER: MUST BE 4  \r\n"},
      {"y = ENV1(a, b, c, d, e, f, g, h, i)", "ERROR in ENV1 : WRONG PARAM NUMBER: MUST BE 6  \r\n"},
      {"y = ENV0(a, b, c, d, \"s\")", "ERROR in ENV0 : PARAMETER 5 MUST ***NOT*** BE A STRING!\r\n"},
      {"y = SIN(\"s\")", "ERROR in SIN : PARAMETER 1 MUST ***NOT*** BE A STRING!\r\n"},
      {"y = a + \"s\"", "ERROR in + : PARAMETER 2 MUST ***NOT*** BE A STRING!\r\n"},
      {"y = \"s\"", "ERROR in = : PARAMETER 2 MUST ***NOT*** BE A STRING!\r\n"},
      {"y = RPN(x, 1)", "ERROR in RPN : PARAMETER 1 MUST BE A NUMERIC CONSTANT!\r\n"},
      {"y = OSCG(a, b)", "ERROR in OSCG : PARAMETER 1 MUST BE A STRING!\r\n"},
      {"y = OSCG(\"m\", \"n\")", "ERROR in OSCG : PARAMETER 2 MUST ***NOT*** BE A STRING!\r\n"},
      {"y = OSCG()", "ERROR in OSCG : EMPTY PARAMETERS LIST IS NOT ALLOWED\r\n"},
      {oscg25.c_str(), "ERROR in OSCG : NUMBER OF PARAMETERS MUST BE LESS THAN 24 (IT'S 25)\r\n"},
      {"y = a +", "\r\nPARSING ERROR\r\n"},
      {"y = - ( a )", "\r\nPARSING ERROR\r\n"},  // no zero constant offered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case fails with kFlattenFailed and the exact message text.
    EXPECT_EQ(flatten(c.text), kFlattenFailed);
    EXPECT_EQ(error, c.message);
  }
}

TEST_F(OperandFlattenTest, OscgWithTwentyFourArgumentsPasses) {
  std::string text = "y = OSCG(\"m\"";
  for (int i = 0; i < 23; ++i) text += ", a";
  // The string and 23 numbers make 24 arguments, the most accepted.
  EXPECT_EQ(flatten(text + ")"), kFlattenOk) << error;
}

TEST_F(OperandFlattenTest, ItemListLongerThanItsBufferIsRefused) {
  std::string text = "y = a";
  // 501 terms give an item list too long for its buffer; the result is kFlattenTooLong with items
  // left empty.
  for (int i = 0; i < 500; ++i) text += " + a";
  EXPECT_EQ(flatten(text), kFlattenTooLong);
  EXPECT_NE(error.find("FATAL ERROR"), std::string::npos);
  EXPECT_TRUE(items.empty());
}

// ---- operand resolution -----------------------------------------------------

class OperandResolutionTest : public LanguageFixture {
 protected:
  int32_t resolve(const std::string& text, int debug = 0) {
    log->debugLevel = debug;
    ProgramContext c = context();
    // Returns a slot code or one of the negative kOperand codes.
    return resolveOperandSlot(c, text, 1);
  }
};

TEST_F(OperandResolutionTest, ControllerKeywordAndPairReferences) {
  env.inputPairsMinusOne = 2;  // three input pairs
  env.outputPairs = 2;
  struct Case {
    const char* text;
    int32_t slot;
  };
  // MCC n gives 99999 - n: 12→99987, 0→99999, 1007→98992. VAR 3 and VAR 603 share 99396 = 99999 -
  // 603, and VAR 127 and VAR 727 share 99272. IN0 and OUT0 equal the IN and OUT keywords, while
  // IN1 and OUT1 get 99098 and 99198.
  const Case cases[] = {
      {"MCC ( 12 )", 99987},  {"mcc ( 0 )", 99999}, {"MCC ( 1007 )", 98992}, {"MCC5", 99994},
      {"MCC1007", 98992},     {"VAR ( 3 )", 99396}, {"VAR603", 99396},       {"VAR3", 99396},
      {"VAR ( 727 )", 99272}, {"VAR127", 99272},    {"KEY", 99871},          {"keyi", 99871},
      {"PBEND", 99864},       {"IN", 99856},        {"IN0", 99856},          {"IN1", 99098},
      {"OUT", 99857},         {"OUT0", 99857},      {"OUT1", 99198},         {"INZ", 99843},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(resolve(c.text), c.slot);
  }
  // Controller, keyword and pair references are codes, not table entries, so no slot is added.
  EXPECT_EQ(slotCount(), 0);
}

TEST_F(OperandResolutionTest, MalformedReferences) {
  EXPECT_EQ(resolve("MCC ( 12"), kOperandMissingParenthesis);
  EXPECT_EQ(resolve("VAR ( 3"), kOperandMissingParenthesis);
  EXPECT_EQ(resolve("MCC ( x )"), kOperandBadReference);
  // Two spaces inside the parentheses already make the reference malformed: the spacing is strict.
  EXPECT_EQ(resolve("MCC (  12 )"), kOperandBadReference);
  // MCC 1007 is accepted but 2000 is out of range; VAR 300 is also out of range.
  EXPECT_EQ(resolve("MCC ( 2000 )"), kOperandOutOfRange);
  EXPECT_EQ(resolve("VAR ( 300 )"), kOperandOutOfRange);
  // Reserved words resolve to a negative code in any case.
  EXPECT_LT(resolve("IF"), 0);
  EXPECT_LT(resolve("hold"), 0);
  EXPECT_EQ(slotCount(), 0);
}

TEST_F(OperandResolutionTest, FlagsForSendsAndPairs) {
  env.inputPairsMinusOne = 2;
  env.outputPairs = 2;
  resolve("OUT0");
  resolve("KEY");
  // OUT0 and KEY leave ioPairsUsed at 0; OUT1 raises it.
  EXPECT_EQ(ioPairsUsed, 0);
  resolve("OUT1");
  EXPECT_EQ(ioPairsUsed, 1);
  // Reset by hand so that the MCC900 check starts from 0.
  ioPairsUsed = 0;
  resolve("MCC900");
  EXPECT_EQ(ioPairsUsed, 1);
  EXPECT_EQ(sendsUsed, 0);
  resolve("SENDS3");
  EXPECT_EQ(sendsUsed, 1);
}

TEST_F(OperandResolutionTest, ConstantsShareSlots) {
  define({"a = 7", "b = 7"});
  // Slot 0 is a and slot 1 the constant 7, reused by b = 7 instead of a second constant.
  ASSERT_EQ(slotOf("7"), 1);
  // Two constant slots holding 7: the resolver takes the later one.
  ProgramContext c = context();
  // A second constant slot holding 7; resolving "7" now returns it, so the search prefers the
  // later slot.
  const int32_t second = addSlot(c, "7.0", 7.0f, 1);
  EXPECT_EQ(resolve("7"), second);
  const int32_t minusSeven = resolve("-7");
  // "-7" and "- 7" give the same new constant slot holding -7 with the constant flag set.
  EXPECT_EQ(resolve("- 7"), minusSeven);
  EXPECT_FLOAT_EQ(slots->slots[resolve("-7")].value, -7.0f);
  EXPECT_EQ(slots->slots[resolve("-7")].isConstant, 1);
  const int32_t before = slotCount();
  // A leading plus is dropped, so "+7" reuses the existing slot and adds none.
  EXPECT_EQ(resolve("+7"), second);
  EXPECT_EQ(slotCount(), before);
}

TEST_F(OperandResolutionTest, VariablesAndSubExpressions) {
  define({"x = 3"});
  EXPECT_EQ(resolve("x"), slotOf("x"));
  const int32_t ops = operationCount();
  // A sub-expression gets temporary ___0000 and one PROD operation writing into it; the next one
  // gets ___0001.
  const int32_t temporary = resolve("x * 2");
  EXPECT_EQ(temporary, slotOf("___0000"));
  EXPECT_EQ(operationCount(), ops + 1);
  EXPECT_EQ(op(ops).opcode, kOpProd);
  EXPECT_EQ(op(ops).destination, temporary);
  const int32_t next = resolve("x + 2");
  EXPECT_EQ(next, slotOf("___0001"));
}

TEST_F(OperandResolutionTest, FailedSubExpressionKeepsItsTemporary) {
  env.inputPairsMinusOne = 2;  // IN2 would be the fourth pair
  const int32_t before = slotCount();
  // The temporary slot is made before the sub-expression compiles and stays after it fails, so the
  // slot count grows by one.
  EXPECT_EQ(resolve("IN2", 1), kOperandSubExpressionFailed);
  EXPECT_NE(logged().find("ERROR: \"IN2\" variable is UNDEFINED"), std::string::npos);
  EXPECT_EQ(slotCount(), before + 1);
  EXPECT_EQ(slotOf("___0000"), before);
}

TEST_F(OperandResolutionTest, SubExpressionIsFramedInTheListing) {
  define({"x = 3"});
  clearLogged();
  resolve("x * 2", 2);
  // At debug level 2 the sub-expression's listing begins with CRLF and a line of 103 asterisks,
  // shows the text as an assignment to its temporary, and ends with the same line.
  const std::string frame(103, '*');
  const std::string text = logged();
  ASSERT_EQ(text.rfind("\r\n" + frame + "\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("Original instruction:\r\n___0000 = x * 2 \r\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - frame.size() - 2), frame + "\r\n");
}

}  // namespace
}  // namespace velostrin
