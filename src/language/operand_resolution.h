// Operand resolution (one operand text to a SlotCode) and expression
// flattening (one assignment to a list of three-address items).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "language/program_context.h"

namespace velostrin {

// Negative results of resolveOperandSlot.
constexpr int32_t kOperandMissingParenthesis = -6;  // "MCC ..." or "VAR ..." without ')'
constexpr int32_t kOperandReservedKeyword = -7;     // IF, LABEL, GOTO, HOLD
constexpr int32_t kOperandBadReference = -8;        // MCC ( ... ) not one unsigned number
constexpr int32_t kOperandOutOfRange = -9;          // MCC above 1007, VAR outside its ranges
constexpr int32_t kOperandSubExpressionFailed = -10;
constexpr int32_t kOperandNameTooLong = -11;  // a constant text of 32 or more characters
constexpr int32_t kOperandNoRoom = -12;       // the slot table is full

// Turns one operand text (a number, a controller, keyword, input or output
// reference, a variable, or any expression) into a SlotCode. An expression is
// compiled, as an assignment to a new temporary slot "___nnnn", by the
// statement compiler; lineNumber is handed on to it. Negative on failure; the
// caller reports it.
int32_t resolveOperandSlot(ProgramContext& c, std::string_view text, int lineNumber);

// The item list holds at most this many characters.
constexpr size_t kItemListCapacity = 8191;

// Results of flattenExpression.
constexpr int kFlattenOk = 0;
constexpr int kFlattenFailed = -1;   // errorText holds the message
constexpr int kFlattenTooLong = -2;  // the item list would not fit; errorText holds a FATAL message

// Flattens a modified instruction ("$00012 = $00003 + SIN ( $00004 ) ") into
// items separated by ';': one "$ttttt=NAME (arg arg )" per operator or call,
// temporaries numbered from firstTemporary, and last "destination=value".
// When the expression holds no operator and no call the list is only the last
// item, with a ';' in front. zeroSlot names the constant slot holding 0 that a
// unary minus before a parenthesised group subtracts from (-1: none made).
int flattenExpression(const ProgramContext& c, std::string_view text, std::string& errorText,
                      std::string& items, int32_t firstTemporary, int32_t zeroSlot);

}  // namespace velostrin
