/*
 * Tests the statement compiler through LanguageFixture: each test defines variables, compiles
 * one-line statements and then inspects the operations and result slots they produced, or the text
 * logged at a given debug level. Operations are checked by a shape string (opcode name,
 * destination slot, argument slots) or by single fields such as guards, selectors, jump labels and
 * MIDI output targets. The fixture's tables persist across compile calls within a test, so
 * operation indices and slot numbers keep growing with each statement; some tests reset counts or
 * the log between steps. runArithmetic replays the arithmetic opcodes so that operator binding can
 * be checked by value rather than by layout.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "language_fixture.h"

namespace velostrin {
namespace {

// An operation's compile-time essentials: "OPCODE dest <- args".
std::string shape(const BuiltinFunctionTable& builtins, const Operation& op) {
  // The opcode is named through the builtin table; for example, a sum into slot 6 of slots 0 and 8
  // gives "SUM 6 <- 0 8".
  std::string s = std::string(opcodeName(builtins, op.opcode)) + " " + std::to_string(op.destination) + " <-";
  // Only the first argumentCount entries are listed, so filler in unused argument positions never
  // shows up in a shape.
  for (int a = 0; a < op.argumentCount; ++a) s += " " + std::to_string(op.arguments[a]);
  return s;
}

// shapeOf formats operation i of the fixture's table, and s turns a variable or constant name into
// its slot number as text, ready to concatenate into an expected shape.
class StatementCompilerTest : public LanguageFixture {
 protected:
  std::string shapeOf(int i) { return shape(*builtins, op(i)); }
  // slotOf finds constant slots by their literal text too, as s("1") and s("2") show.
  std::string s(const char* name) { return std::to_string(slotOf(name)); }
};

TEST_F(StatementCompilerTest, AssignmentsBecomeOperations) {
  // Each definition gives one COPY and two slots, the variable and then its constant, so a, 1, b,
  // 2, c, 3 take slots 0 to 5 and y comes next at 6.
  define({"a = 1", "b = 2", "c = 3"});
  ASSERT_EQ(operationCount(), 3);
  EXPECT_EQ(shapeOf(0), "COPY " + s("a") + " <- " + s("1"));

  // y = a + b * c: the product into a temporary, the sum straight into y.
  ASSERT_EQ(compile("y = a + b * c"), 0);
  // Only two operations are added, because the sum writes y directly instead of going through a
  // temporary of its own.
  ASSERT_EQ(operationCount(), 5);
  const int32_t y = slotOf("y");
  // Temporaries are taken right after the destination, so with y in slot 6 the product lands in
  // slot 7.
  const int32_t t = y + 1;
  EXPECT_EQ(shapeOf(3), "PROD " + std::to_string(t) + " <- " + s("b") + " " + s("c"));
  EXPECT_EQ(shapeOf(4), "SUM " + std::to_string(y) + " <- " + s("a") + " " + std::to_string(t));
  // Binary operators carry selector 0; only calls such as RPN take it from an argument.
  EXPECT_EQ(op(3).selector, 0);
  // The folded temporary is released again; the product's stays.
  EXPECT_EQ(slotCount(), y + 2);
  // A temporary's name is a dollar sign and its slot number in five digits, so slot 7 is "$00007".
  EXPECT_STREQ(slots->slots[t].name, "$00007");

  ASSERT_EQ(compile("z = y"), 0);
  EXPECT_EQ(shapeOf(5), "COPY " + s("z") + " <- " + s("y"));
  // Copying a variable makes z an ordinary variable, not a constant slot.
  EXPECT_EQ(slots->slots[slotOf("z")].isConstant, 0);

  // Left and right association.
  ASSERT_EQ(compile("d = a - b - c"), 0);
  // Subtraction groups to the left: a - b goes into the temporary after d, then that temporary
  // minus c goes into d.
  EXPECT_EQ(shapeOf(6), "SUB " + std::to_string(slotOf("d") + 1) + " <- " + s("a") + " " + s("b"));
  EXPECT_EQ(shapeOf(7), "SUB " + s("d") + " <- " + std::to_string(slotOf("d") + 1) + " " + s("c"));
  ASSERT_EQ(compile("e = a ^ b ^ c"), 0);
  // Exponentiation groups to the right: b ^ c is computed first into the temporary, then a raised
  // to it goes into e.
  EXPECT_EQ(shapeOf(8), "POW " + std::to_string(slotOf("e") + 1) + " <- " + s("b") + " " + s("c"));
  EXPECT_EQ(shapeOf(9), "POW " + s("e") + " <- " + s("a") + " " + std::to_string(slotOf("e") + 1));
}

TEST_F(StatementCompilerTest, GuardsAreDefaultWithoutPrefix) {
  define({"x = 1"});
  // These are the widest guards: any key and velocity, no controller and a value window of plus or
  // minus 1e37.
  const Operation& o = op(0);
  EXPECT_EQ(o.hold, 0);
  EXPECT_EQ(o.keyLow, 0);
  EXPECT_EQ(o.keyHigh, 127);
  EXPECT_EQ(o.velocityLow, 0);
  EXPECT_EQ(o.velocityHigh, 127);
  EXPECT_EQ(o.execIfMcc, -1);
  EXPECT_FLOAT_EQ(o.execIfMin, -1e37f);
  EXPECT_FLOAT_EQ(o.execIfMax, 1e37f);
}

TEST_F(StatementCompilerTest, ConstantsAreShared) {
  define({"x = 2"});
  const int32_t before = slotCount();
  // Debug level 3 makes the compiler log where each constant is, which is how the reuse is seen.
  ASSERT_EQ(compile("z = 2", 3), 0);
  EXPECT_EQ(slotCount(), before + 1);  // only z
  // The constant 2 was made by the definition of x, in slot 1 right after x in slot 0, and the
  // second statement points at it instead of making another.
  EXPECT_NE(logged().find("CONSTANT \"2.000000\" IS ALREADY IN $00001"), std::string::npos);
  EXPECT_EQ(slots->slots[slotOf("2")].isConstant, 1);
  EXPECT_FLOAT_EQ(slots->slots[slotOf("2")].value, 2.0f);
}

TEST_F(StatementCompilerTest, CallsAndSpecialArguments) {
  define({"x = 1", "a = 2", "b = 3"});
  const int base = operationCount();
  ASSERT_EQ(compile("y = SIN(x)"), 0);
  EXPECT_EQ(shapeOf(base), "SIN " + s("y") + " <- " + s("x"));
  // 37 is SIN's function number, the same number the DEBUG listing prints for SIN.
  EXPECT_EQ(op(base).opcode, 37);

  // RPN: the constant first argument is the selector, not an argument.
  ASSERT_EQ(compile("r = RPN(2, x)"), 0);
  EXPECT_EQ(shapeOf(base + 1), "RPN " + s("r") + " <- " + s("x"));
  // The constant 2 becomes the selector and is not an argument, so x is the operation's only
  // argument.
  EXPECT_EQ(op(base + 1).selector, 2);
  ASSERT_EQ(compile("r = RPN2(3.7, x, a)"), 0);
  EXPECT_EQ(shapeOf(base + 2), "RPN2 " + s("r") + " <- " + s("x") + " " + s("a"));
  // A fractional selector is truncated: 3.7 gives 3.
  EXPECT_EQ(op(base + 2).selector, 3);

  ASSERT_EQ(compile("m = MONO(x)"), 0);
  EXPECT_EQ(shapeOf(base + 3), "MONO " + s("m") + " <- " + s("x"));

  // OSCG: the mode string into oscMode, unused positions 98999.
  ASSERT_EQ(compile("o = OSCG(\"Mgf00sSd\", a, b)"), 0);
  const Operation& oscg = op(base + 4);
  EXPECT_EQ(shapeOf(base + 4), "OSCG " + s("o") + " <- " + s("a") + " " + s("b"));
  // One mode per character of the eight-character string, in order.
  const int32_t modes[8] = {7, 1, 1, 0, 0, 2, 1, 1};
  for (int m = 0; m < 8; ++m) EXPECT_EQ(oscg.oscMode[m], modes[m]) << m;
  // The string is not an argument, so a and b fill positions 0 and 1 and every later position
  // holds kStringArgumentSlot.
  for (int a = 2; a < kMaxArguments; ++a) EXPECT_EQ(oscg.arguments[a], kStringArgumentSlot) << a;

  // Controllers, keywords and VARs as operands and destinations.
  ASSERT_EQ(compile("MCC7 = KEY + MCC(5) + VAR(3) + VAR603 + MCC2"), 0);
  // The five operands sum left to right in four SUM operations, base + 5 to base + 8, the last one
  // writing MCC7.
  const int last = operationCount() - 1;
  EXPECT_EQ(op(last).destination, 99992);
  EXPECT_EQ(op(base + 5).arguments[0], 99871);
  EXPECT_EQ(op(base + 5).arguments[1], 99994);
  // VAR(3) and VAR603 compile to the same operand code.
  EXPECT_EQ(op(base + 6).arguments[1], 99396);
  EXPECT_EQ(op(base + 7).arguments[1], 99396);
  EXPECT_EQ(op(base + 8).arguments[1], 99997);
}

TEST_F(StatementCompilerTest, NegationsUseConstants) {
  define({"a = 2", "b = 3"});
  // x = a ^ -b is a ^ (0 - b): the negation is taken first.
  ASSERT_EQ(compile("x = a ^ -b"), 0);
  const int32_t x = slotOf("x");
  // The minus made the constant 0 to serve as the left side of a subtraction.
  EXPECT_EQ(slots->slots[slotOf("0")].isConstant, 1);
  // The negation is operation 2, ahead of the POW that uses its temporary as exponent.
  EXPECT_EQ(shapeOf(2), "SUB " + std::to_string(x + 2) + " <- " + s("0") + " " + s("b"));
  EXPECT_EQ(shapeOf(3), "POW " + s("x") + " <- " + s("a") + " " + std::to_string(x + 2));
  // A minus before a group subtracts it from the constant 0.
  ASSERT_EQ(compile("y = -(a + b)"), 0);
  // The group's sum goes to the temporary after y at operation 4, and the SUB from 0 writes y
  // directly at operation 5.
  EXPECT_EQ(shapeOf(5), "SUB " + s("y") + " <- " + s("0") + " " + std::to_string(slotOf("y") + 1));
}

// Runs the compiled copies and the five binary operators in order over the
// slot values, as the interpreter would for one sample, and gives the value
// of a slot afterwards.
double runArithmetic(const OperationTable& table, const ResultSlotTable& slots, int32_t slot) {
  // Slots start from their stored values, so constants and defined variables read what the
  // compiler put in them.
  std::vector<double> v(static_cast<size_t>(table.slotCount));
  for (int32_t i = 0; i < table.slotCount; ++i) v[static_cast<size_t>(i)] = slots.slots[i].value;
  for (int32_t i = 0; i < table.operationCount; ++i) {
    const Operation& o = table.operations[i];
    const double a = v[static_cast<size_t>(o.arguments[0])];
    // Single-argument operations such as ABS read only arguments[0]; b stays 0.0.
    const double b = o.argumentCount > 1 ? v[static_cast<size_t>(o.arguments[1])] : 0.0;
    double r = 0.0;
    switch (o.opcode) {
      case kOpCopy:
        r = a;
        break;
      // Opcodes 0 to 5 are +, -, *, /, ^ and ABS, the only ones the expressions below produce; any
      // other opcode fails the test rather than passing with a wrong value.
      case 0:
        r = a + b;
        break;
      case 1:
        r = a - b;
        break;
      case 2:
        r = a * b;
        break;
      case 3:
        r = a / b;
        break;
      case 4:
        r = std::pow(a, b);
        break;
      case 5:
        r = std::fabs(a);
        break;  // ABS
      default:
        ADD_FAILURE() << "opcode " << o.opcode;
        return 0.0;
    }
    // Results are stored at once, so later operations read earlier temporaries in table order.
    v[static_cast<size_t>(o.destination)] = r;
  }
  return v[static_cast<size_t>(slot)];
}

TEST_F(StatementCompilerTest, NegationBindsTighterThanAnyOperator) {
  // Whatever is negated (a number, a name, a call or a group), the negation
  // comes before every binary operator around it.
  struct Case {
    const char* expression;
    double value;
  };
  // Example: for "2 ^ -1 * b" with b = 2, the negation binds first, 2 ^ -1 = 0.5, and 0.5 * b =
  // 1.0; for "-b ^ 2" it gives (-2) ^ 2 = 4.
  const Case cases[] = {
      {"2 * -(3)", -6.0},  {"1 - -(2)", 3.0},     {"2 ^ -(1)", 0.5},         {"3 * -(2 + 1)", -9.0},
      {"6 / -(2)", -3.0},  {"6 / -b", -3.0},      {"2 ^ -b", 0.25},          {"6 / - b", -3.0},
      {"-b ^ 2", 4.0},     {"-(b) ^ 2", 4.0},     {"1 - -b", 3.0},           {"- -b", 2.0},
      {"-b * -b", 4.0},    {"2 ^ -ABS(b)", 0.25}, {"6 / -ABS(b) * 3", -9.0}, {"-b", -2.0},
      {"2 * -3", -6.0},    {"2 ^ -1 * b", 1.0},   {"ABS(-b) + 1", 3.0},      {"-(-(b))", 2.0},
      {"b - -b * 2", 6.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    // Both counts go back to zero so b is slot 0 again and runArithmetic replays only this case's
    // operations.
    operations->operationCount = 0;
    operations->slotCount = 0;
    define({"b = 2"});
    ASSERT_EQ(compile(std::string("x = ") + c.expression), 0) << logged();
    EXPECT_DOUBLE_EQ(runArithmetic(*operations, *slots, slotOf("x")), c.value);
  }
}

TEST_F(StatementCompilerTest, PrevReadsTheSlotBeforeItsAssignment) {
  // y = y + 1 needs y defined; PREV(y) does not.
  ASSERT_EQ(compile("y = PREV(y) + 1"), 0);
  // PREV(y) reads y's slot as it is before this statement writes it, so y is both an argument and
  // the destination of the SUM.
  EXPECT_EQ(shapeOf(0), "SUM " + s("y") + " <- " + s("y") + " " + s("1"));
  ASSERT_EQ(compile("z = PREV(w) * 2"), 0);
  // PREV of a name not yet seen makes the slot for w, which is then an ordinary argument.
  EXPECT_EQ(op(1).arguments[0], slotOf("w"));
  // y now exists, so the plain form compiles as well.
  ASSERT_EQ(compile("y = y + 1"), 0);
}

TEST_F(StatementCompilerTest, HoldAndExecIf) {
  define({"y = 1"});
  struct Case {
    const char* line;
    int hold, keyLow, keyHigh, velocityLow, velocityHigh, mcc;
    float min, max;
  };
  // EXECIF takes three numbers (controller, min, max), four (key low and high, velocity low and
  // high) or seven (the four, then the three). The controller is rounded, so 6.6 gives 7.
  const Case cases[] = {
      {"HOLD x = KEY", 1, 0, 127, 0, 127, -1, -1e37f, 1e37f},
      {"EXECIF 60, 72, 1, 127 HOLD x = 1", 1, 60, 72, 1, 127, -1, -1e37f, 1e37f},
      {"HOLD EXECIF 0, 127, 0, 127 x = 1", -1, 0, 0, 0, 0, 0, 0, 0},  // EXECIF must come first
      {"EXECIF 7, -1, 1 x = y", 0, 0, 127, 0, 127, 7, -1.0f, 1.0f},
      {"EXECIF - 2, 3, 4 x = y", 0, 0, 127, 0, 127, -1, 3.0f, 4.0f},  // -2 + 0.5 truncates to -1
      {"EXECIF 6.6, 0.25, 0.5 x = y", 0, 0, 127, 0, 127, 7, 0.25f, 0.5f},
      {"EXECIF 0, 63, 1, 127, 11, 0, 64 x = y", 0, 0, 63, 1, 127, 11, 0.0f, 64.0f},
      // Stored without a range check, through int into the bytes.
      {"EXECIF 200, 300, -1.5, 1 x = y", 0, -56, 44, -1, 1, -1, -1e37f, 1e37f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const int index = operationCount();
    if (c.hold < 0) {
      // With HOLD first, EXECIF is read where a number is expected, so parsing fails at its first
      // parameter.
      EXPECT_EQ(compile(c.line, 1), 1);
      EXPECT_NE(logged().find("ERROR: EXECIF. Invalid numeric constant at parameter #1"), std::string::npos);
      continue;
    }
    ASSERT_EQ(compile(c.line), 0) << logged();
    const Operation& o = op(index);
    EXPECT_EQ(o.hold, c.hold);
    EXPECT_EQ(o.keyLow, c.keyLow);
    EXPECT_EQ(o.keyHigh, c.keyHigh);
    EXPECT_EQ(o.velocityLow, c.velocityLow);
    EXPECT_EQ(o.velocityHigh, c.velocityHigh);
    EXPECT_EQ(o.execIfMcc, c.mcc);
    EXPECT_FLOAT_EQ(o.execIfMin, c.min);
    EXPECT_FLOAT_EQ(o.execIfMax, c.max);
  }
}

TEST_F(StatementCompilerTest, GuardsReachEveryOperationOfTheStatement) {
  define({"a = 1"});
  ASSERT_EQ(compile("EXECIF 1, 2, 3, 4 HOLD x = SIN(a) * a"), 0);
  // Operation 0 is the definition of a; SIN and the product that follow both belong to the guarded
  // statement.
  for (int i = 1; i < operationCount(); ++i) {
    EXPECT_EQ(op(i).hold, 1);
    EXPECT_EQ(op(i).keyLow, 1);
    EXPECT_EQ(op(i).velocityHigh, 4);
  }
}

TEST_F(StatementCompilerTest, JumpsAndLabels) {
  define({"x = 1"});
  // A label makes no operation: it is written into the next operation entry, before that entry is
  // compiled, and compiling the statement keeps it.
  ASSERT_EQ(compile("LABEL top"), 0);
  EXPECT_STREQ(op(1).label, "top");
  ASSERT_EQ(compile("x = x + 1"), 0);
  EXPECT_STREQ(op(1).label, "top");

  ASSERT_EQ(compile("GOTO top"), 0);
  // GOTO is an IF with no arguments and comparison 0, the same form an IF whose condition is
  // always true compiles to.
  const Operation& jump = op(2);
  EXPECT_EQ(jump.opcode, kOpIf);
  EXPECT_EQ(jump.destination, -1);
  EXPECT_EQ(jump.argumentCount, 0);
  EXPECT_EQ(jump.arguments[0], 99999);
  EXPECT_EQ(jump.arguments[1], 99999);
  EXPECT_EQ(jump.comparison, 0);
  EXPECT_STREQ(jump.targetLabel, "top");

  ASSERT_EQ(compile("EXIT"), 0);
  // EXIT is the same unconditional jump with an empty target label.
  EXPECT_STREQ(op(3).targetLabel, "");
  EXPECT_EQ(op(3).comparison, 0);
}

TEST_F(StatementCompilerTest, IfComparisons) {
  define({"x = 1"});
  struct Case {
    const char* line;
    uint8_t comparison;
    const char* label;
  };
  // Comparison codes 1 to 6 stand for =, <, >, <=, >= and <>, with != accepted as <>; the
  // lowercase goto shows keywords ignore case.
  const Case cases[] = {
      {"IF x = 0 GOTO L", 1, "L"},  {"IF x < 0 GOTO L", 2, "L"},  {"IF x > 0 GOTO L", 3, "L"},
      {"IF x <= 0 GOTO L", 4, "L"}, {"IF x >= 0 EXIT", 5, ""},    {"IF x <> 0 GOTO L", 6, "L"},
      {"IF x != 0 goto L", 6, "L"}, {"IF x < -1 GOTO L", 2, "L"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const int index = operationCount();
    ASSERT_EQ(compile(c.line), 0) << logged();
    const Operation& o = op(index);
    EXPECT_EQ(o.opcode, kOpIf);
    EXPECT_EQ(o.argumentCount, 2);
    EXPECT_EQ(o.arguments[0], slotOf("x"));
    EXPECT_EQ(o.comparison, c.comparison);
    EXPECT_STREQ(o.targetLabel, c.label);
    EXPECT_EQ(o.hold, 0);
  }
  // The last case's -1 was stored as a constant slot holding -1, not as a negation.
  EXPECT_FLOAT_EQ(slots->slots[op(operationCount() - 1).arguments[1]].value, -1.0f);
}

TEST_F(StatementCompilerTest, IfWithConstantOperandsIsDecidedNow) {
  ASSERT_EQ(compile("IF 3 > 2 GOTO L"), 0);
  // 3 > 2 is settled at compile time, so only an unconditional jump is emitted.
  ASSERT_EQ(operationCount(), 1);
  EXPECT_EQ(op(0).comparison, 0);
  EXPECT_EQ(op(0).argumentCount, 0);
  EXPECT_STREQ(op(0).targetLabel, "L");
  // Always false: nothing compiled, and no failure.
  ASSERT_EQ(compile("IF 3 < 2 EXIT", 2), 0);
  EXPECT_EQ(operationCount(), 1);
  EXPECT_NE(logged().find("************ Discarded because the IF condition is always false.\r\n"),
            std::string::npos);
  ASSERT_EQ(compile("IF 1 <> 1 EXIT"), 0);
  // The spaced minus still reads as -1, so this holds and adds a second jump, while 1 <> 1 added
  // nothing.
  ASSERT_EQ(compile("IF - 1 = -1 EXIT"), 0);
  EXPECT_EQ(operationCount(), 2);
  // Operands decided at compile time leave no constant slots behind.
  EXPECT_EQ(slotCount(), 0);
}

TEST_F(StatementCompilerTest, IfOperandExpressionsGoToTemporaries) {
  define({"x = 1", "y = 2"});
  ASSERT_EQ(compile("IF x * 2 < y GOTO L"), 0);
  // An expression operand is compiled into a temporary named with underscores and a four-digit
  // number, the first being 0000.
  const int32_t temporary = slotOf("___0000");
  ASSERT_GE(temporary, 0);
  EXPECT_EQ(shapeOf(2), "PROD " + std::to_string(temporary) + " <- " + s("x") + " " + s("2"));
  // The plain variable y needs no temporary and is compared directly.
  EXPECT_EQ(op(3).arguments[0], temporary);
  EXPECT_EQ(op(3).arguments[1], slotOf("y"));
}

TEST_F(StatementCompilerTest, MidiOut) {
  define({"x = 1"});
  // The four fields are controller, channel, time and an expression; the expression gets a
  // temporary just as an IF operand does.
  ASSERT_EQ(compile("MIDIOUT 7, -1, 1, x*2"), 0);
  EXPECT_EQ(midiOutCompiled, 1);
  ASSERT_EQ(operationCount(), 3);
  const int32_t temporary = slotOf("___0000");
  EXPECT_EQ(shapeOf(1), "PROD " + std::to_string(temporary) + " <- " + s("x") + " " + s("2"));
  const Operation& out = op(2);
  EXPECT_EQ(out.opcode, kOpMidiOut);
  EXPECT_EQ(out.destination, -1);
  EXPECT_EQ(out.argumentCount, 1);
  EXPECT_EQ(out.arguments[0], temporary);
  // The target packs channel times 1024 plus the controller, with channel -1 stored as 16: 16 *
  // 1024 + 7 = 16391.
  EXPECT_EQ(out.midiOutTarget, 16 * 1024 + 7);
  EXPECT_FLOAT_EQ(out.midiOutTime, 1.0f);
  EXPECT_EQ(out.hold, 0);
  EXPECT_EQ(out.execIfMcc, -1);

  ASSERT_EQ(compile("MIDIOUT 1007, 15, 0.5, x"), 0);
  // Channel 15 and controller 1007 give 15 * 1024 + 1007 = 16367.
  EXPECT_EQ(op(3).midiOutTarget, 15 * 1024 + 1007);
  EXPECT_FLOAT_EQ(op(3).midiOutTime, 0.5f);
  EXPECT_EQ(op(3).arguments[0], slotOf("x"));
  // Fields that cannot be read, empty ones too, take 0, -1 and 1.
  struct Case {
    const char* line;
    int32_t target;
    float time;
  };
  // Text such as a, b or c counts like an empty field, and an empty channel shows in the target as
  // 16, just as -1 does.
  const Case cases[] = {
      {"MIDIOUT a, b, c, x", 16 * 1024, 1.0f},     {"MIDIOUT 7,,,x", 16 * 1024 + 7, 1.0f},
      {"MIDIOUT ,,,x", 16 * 1024, 1.0f},           {"MIDIOUT ,3,,x", 3 * 1024, 1.0f},
      {"MIDIOUT 9,, 0.5, x", 16 * 1024 + 9, 0.5f}, {"MIDIOUT 9, 2,, x", 2 * 1024 + 9, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const int index = operationCount();
    ASSERT_EQ(compile(c.line), 0) << logged();
    EXPECT_EQ(op(index).opcode, kOpMidiOut);
    EXPECT_EQ(op(index).midiOutTarget, c.target);
    EXPECT_FLOAT_EQ(op(index).midiOutTime, c.time);
    EXPECT_EQ(op(index).arguments[0], slotOf("x"));
  }
}

TEST_F(StatementCompilerTest, PairsAndSendsRaiseTheirFlags) {
  // Three input pairs, stored minus one, and three output pairs.
  env.inputPairsMinusOne = 2;
  env.outputPairs = 3;
  define({"x = OUT0 + INZ", "OUT = x"});
  // None of OUT0, INZ or OUT raises either flag.
  EXPECT_EQ(ioPairsUsed, 0);
  EXPECT_EQ(sendsUsed, 0);
  define({"SENDS2 = x"});
  EXPECT_EQ(sendsUsed, 1);
  EXPECT_EQ(op(operationCount() - 1).destination, 99851);
  define({"OUT2 = IN1"});
  EXPECT_EQ(ioPairsUsed, 1);
  EXPECT_EQ(op(operationCount() - 1).destination, 99197);
  EXPECT_EQ(op(operationCount() - 1).arguments[0], 99098);
  // Clearing the flag by hand shows the next statement raises it on its own: MCC143 sets
  // ioPairsUsed.
  ioPairsUsed = 0;
  define({"x = MCC143"});
  EXPECT_EQ(ioPairsUsed, 1);
  // OUT3 is no output with three pairs: an ordinary variable.
  define({"OUT3 = 1"});
  EXPECT_GE(slotOf("OUT3"), 0);
}

// ---- the DEBUG listing ---------------------------------------------------------

TEST_F(StatementCompilerTest, ListingAtDebugThree) {
  // With a, b, c at slots 0, 2 and 4 and y put at 6, the listing shows SIN and the product going
  // to temporaries 7 and 8 and the sum written into y; operations are numbered from 3 because 0 to
  // 2 are the definitions.
  define({"a = 1", "b = 2", "c = 3"});
  clearLogged();
  ASSERT_EQ(compile("y = a + SIN(b) * c", 3), 0);
  const std::string expected =
      "Original instruction:\r\ny = a + SIN ( b ) * c \r\nTokens:\r\n"
      "Token 1: \"y\"\r\n"
      "VARIABLE \"y\" IS PUT IN $00006\r\n"
      "Token 2: \"=\"\r\n"
      "Token 3: \"a\"\r\n"
      "VARIABLE \"a\" IS IN $00000\r\n"
      "Token 4: \"+\"\r\n"
      "Token 5: \"SIN\"\r\n"
      "Token 6: \"(\"\r\n"
      "Token 7: \"b\"\r\n"
      "VARIABLE \"b\" IS IN $00002\r\n"
      "Token 8: \")\"\r\n"
      "Token 9: \"*\"\r\n"
      "Token 10: \"c\"\r\n"
      "VARIABLE \"c\" IS IN $00004\r\n"
      "Modified instruction:\r\n$00006 = $00000 + SIN ( $00002 ) * $00004 \r\n"
      "Actual operations to perform:\r\n"
      "$00007=SIN ($00002 )\r\n"
      "$00008=* ($00007 $00004 )\r\n"
      "$00006=+ ($00000 $00008 )\r\n"
      "Details of operations:\r\n"
      "OPERATION #3: $00007 <== SIN (1 ARGS)               FUNCTION #37\r\n"
      "OPERATION #4: $00008 <== $00007 * $00004\r\n"
      "OPERATION #5: $00006 <== $00000 + $00008\r\n";
  // The whole log is compared, so any change in wording, spacing or the CR LF line ends fails this
  // test.
  EXPECT_EQ(logged(), expected);
}

TEST_F(StatementCompilerTest, ListingAtDebugTwoAndFour) {
  define({"a = 1"});
  clearLogged();
  // At level 2 only the original and modified instruction and the operation list appear; level 3
  // adds tokens and details, and level 4 adds the argument report.
  ASSERT_EQ(compile("y = a", 2), 0);
  EXPECT_EQ(logged(),
            "Original instruction:\r\ny = a \r\n"
            "Modified instruction:\r\n$00002 = $00000 \r\n"
            "Actual operations to perform:\r\n"
            "$00002=$00000\r\n");
  clearLogged();
  ASSERT_EQ(compile("o = OSCG(\"Mg\", a)", 4), 0);
  const std::string text = logged();
  // The report counts the string among the two arguments, yet the operation has a single argument,
  // a in slot 0.
  EXPECT_NE(text.find("FUNCTION #118 ( OSCG ) HAS 2 ARGS\r\n"
                      "ARG #0: IS A STRING CONSTANT (\"Mg\")\r\n"
                      "ARG #1: $0\r\n"
                      "OPERATION #2: $00003 <== OSCG (1 ARGS)               FUNCTION #118\r\n"),
            std::string::npos)
      << text;
  clearLogged();
  ASSERT_EQ(compile("y = a", 3), 0);
  EXPECT_NE(logged().find("Details of operations:\r\nOPERATION #3: $00002 <== $00000\r\n"),
            std::string::npos);
}

TEST_F(StatementCompilerTest, JumpListings) {
  define({"x = 1"});
  clearLogged();
  // The label goes on operation #1, the entry after the definition of x.
  ASSERT_EQ(compile("LABEL L", 2), 0);
  EXPECT_EQ(logged(),
            "Original instruction:\r\nLABEL L Modified instruction:\r\n"
            "LABEL \"L\" is attached to OPERATION #1\r\n");
  clearLogged();
  ASSERT_EQ(compile("GOTO L", 2), 0);
  EXPECT_EQ(logged(), "Original instruction:\r\nGOTO L \r\nModified instruction:\r\nGOTO \"L\"\r\n");
  clearLogged();
  ASSERT_EQ(compile("IF x >= 1 EXIT", 2), 0);
  // IF and MIDIOUT logs report each operand as it is parsed before the modified instruction.
  EXPECT_EQ(logged(),
            "\r\nParsing operand 1: \"x\"\r\n\r\nParsing operand 2: \"1\"\r\n"
            "\r\nModified instruction:\r\nIF $00000 >= $00001 EXIT\r\n");
  clearLogged();
  ASSERT_EQ(compile("MIDIOUT 7, 2, 0.25, x", 2), 0);
  EXPECT_EQ(logged(),
            "\r\nParsing operand 1: \"x\"\r\n"
            "\r\nModified instruction:\r\nMIDIOUT 7, 2, 0.25000000, $00000\r\n");
}

TEST_F(StatementCompilerTest, DanglingLabelAtSectionEnd) {
  define({"x = 1", "LABEL end"});
  // The error is logged even at debug level 0.
  log->debugLevel = 0;
  ProgramContext c = context();
  // The label was attached after the last operation, so the first call reports it and clears it,
  // and the second call finds nothing and returns 0.
  EXPECT_EQ(rejectDanglingLabel(c), 1);
  EXPECT_NE(logged().find("ERROR: LABEL \"end\" IS NOT FOLLOWED BY ANY OPERATION"), std::string::npos);
  EXPECT_STREQ(op(1).label, "");
  EXPECT_EQ(rejectDanglingLabel(c), 0);
}

// A host may switch the process to a decimal-comma locale.
TEST_F(StatementCompilerTest, NumbersIgnoreTheProcessLocale) {
  // Linux and Windows spellings of a decimal-comma locale; the first one that can be set and
  // really changes the decimal point is used.
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany.1252"};
  bool switched = false;
  for (const char* name : names) {
    if (std::setlocale(LC_ALL, name) != nullptr && std::strcmp(std::localeconv()->decimal_point, ".") != 0) {
      switched = true;
      break;
    }
  }
  if (!switched) {
    std::setlocale(LC_ALL, "C");
    GTEST_SKIP() << "no decimal-comma locale installed";
  }
  const int compiled = compile("x = 2.5", 3);
  const int sent = compile("MIDIOUT 7, 0, 0.25, x", 2);
  // The locale goes back to C before any assertion, because a failing ASSERT returns at once and
  // would leave the comma locale set for later tests.
  std::setlocale(LC_ALL, "C");
  ASSERT_EQ(compiled, 0);
  ASSERT_EQ(sent, 0);
  // Under the comma rules 2.5 would read as 2 and the log would print commas; these checks show
  // the dot is used for reading and printing alike.
  EXPECT_FLOAT_EQ(slots->slots[slotOf("2.5")].value, 2.5f);
  EXPECT_FLOAT_EQ(op(1).midiOutTime, 0.25f);
  EXPECT_NE(logged().find("CONSTANT \"2.500000\" IS PUT IN"), std::string::npos);
  EXPECT_NE(logged().find("MIDIOUT 7, 0, 0.25000000, $00000"), std::string::npos);
}

}  // namespace
}  // namespace velostrin
