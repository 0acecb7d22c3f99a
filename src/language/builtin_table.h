// The built-in functions with their argument signatures and opcodes, the
// keywords with their codes, and the decoding of the OSCG mode string.
#pragma once

#include <cstdint>
#include <string_view>

namespace velostrin {

constexpr int kBuiltinFunctionCount = 132;
constexpr int kBuiltinKeywordCount = 37;
constexpr int kMaxOscgArguments = 24;  // the mode string and 23 numbers

// Row 0 is the generic binary operator "O nn", row 1 "MCC c"; row r >= 2 is the
// function with opcode r + 3.
constexpr int kOperatorRow = 0;
constexpr int kMccRow = 1;
constexpr int kFirstOperationRow = 2;
constexpr int rowOpcode(int row) { return row + 3; }
constexpr int opcodeRow(int opcode) { return opcode - 3; }

// One function row. The name keeps one trailing space ("SIN "), so that a
// lookup of a token followed by one space never matches the start of a longer
// word. Signature letters: n numeric operand, c numeric constant, s quoted
// string, * numeric operand (OSCG's tail), a anything.
struct BuiltinFunction {
  char name[16];
  char signature[32];
};

// One keyword ("KEY "). A non-zero code is a controller reference with the
// SlotCode 100000 + code; code 0 marks a reserved word.
struct BuiltinKeyword {
  char name[16];
  int32_t code;
};

// Zero-initialised it is empty; initBuiltinFunctionTable fills it.
struct BuiltinFunctionTable {
  BuiltinFunction functions[kBuiltinFunctionCount];
  BuiltinKeyword keywords[kBuiltinKeywordCount];
  int32_t functionCount;
  int32_t keywordCount;
};

void initBuiltinFunctionTable(BuiltinFunctionTable& table);

// The row (firstRow .. 131) whose name equals the token followed by one space,
// compared with an ASCII case fold; -1 when none.
int findFunctionRow(const BuiltinFunctionTable& table, std::string_view token, int firstRow);

// The index of the first keyword equal to the token (case-folded); -1 when none.
int findKeyword(const BuiltinFunctionTable& table, std::string_view token);

// The name of a row without its trailing space.
std::string_view functionName(const BuiltinFunctionTable& table, int row);

// True for a signature beginning "s*" (OSCG: a string, then up to 23 numbers).
bool isVariadicSignature(const char* signature);

// The number of parameters of a fixed signature (its letter count). A
// letter 'o' is an optional number at the end of the list: a call may leave
// it out (the operation's argument count then stops before it).
int signatureArity(const char* signature);

// The parameters a call of a fixed signature must give (its letters but 'o').
int requiredArity(const char* signature);

// The name the operation listings show for an opcode: COPY, SUM, SUB, PROD,
// DIV, POW, or the function's name; "?" for anything else.
std::string_view opcodeName(const BuiltinFunctionTable& table, int opcode);

// The eight OSCG mode codes from the characters of the mode string (the text
// between its quotes).
void decodeOscgMode(std::string_view mode, int32_t codes[8]);

// ASCII case-insensitive equality.
bool equalNoCase(std::string_view a, std::string_view b);

}  // namespace velostrin
