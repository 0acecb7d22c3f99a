// The statement compiler's LABEL, GOTO, EXIT, IF and MIDIOUT statements.
#include "language/statement_compiler_class.h"

#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/float_conv.h"
#include "core/number_parse.h"
#include "core/text_format.h"
#include "core/text_util.h"
#include "language/builtin_table.h"
#include "language/language_support.h"
#include "language/operand_resolution.h"
#include "language/tokenizer.h"

namespace velostrin {

// A label is attached to the next operation to be emitted and does not emit one itself.
int StatementCompiler::compileLabel() {
  // Skips the six characters of "LABEL ". The clamp keeps substr in range for a shorter statement.
  const std::string_view name =
      trimSpaces(std::string_view(statement_).substr(6 < statement_.size() ? 6 : statement_.size()));
  if (name.empty()) return failStatement("ERROR: label too short\r\n%s\r\n");
  // Only the first 32 characters are checked here; the length test follows.
  for (size_t k = 0; k < name.size() && k < 32; ++k)
    if (!isNameChar(name[k]))
      return fail("ERROR: LABEL MUST CONTAIN ONLY LETTERS AND NUMBERS: \"%s\"\r\n%s\r\n", name);
  // The name has to fit a kSlotNameSize buffer together with its NUL.
  if (name.size() >= static_cast<size_t>(kSlotNameSize))
    return fail("ERROR: LABEL TOO LONG, max 31 characters: \"%s\"\r\n%s\r\n", name);
  const int32_t count = *c_.operationCount;
  // The scan runs up to and including index count, the pending operation, so it also meets a label
  // that an earlier LABEL line set there. The match ignores case, so "Loop" and "LOOP" clash.
  for (int32_t k = 0; k <= count && k < kMaxOperations; ++k) {
    if (!equalNoCase(c_.operations[k].label, name)) continue;
    // A match in section -2 or below operationBase belongs to the common section.
    if (c_.env.sectionNumber == -2 || k < c_.operationBase)
      return fail("ERROR: LABEL \"%s\" ALREADY DEFINED IN THE COMMON SECTION\r\n%s\r\n", name);
    return fail("ERROR: LABEL \"%s\" ALREADY DEFINED IN THIS SECTION\r\n%s\r\n", name);
  }
  // Stored on the operation not yet written. A second LABEL line before the next operation
  // replaces this name.
  copyText(c_.operations[count].label, name);
  if (debug_ >= 2) {
    const std::string s(name);
    compilerLog(c_, "Original instruction:\r\n" + statement_ + "Modified instruction:\r\n" +
                        formatString("LABEL \"%s\" is attached to OPERATION #%d\r\n", s.c_str(), count));
  }
  return 0;
}

// Writes an IF operation at the next free index. With kCompareAlways, argumentCount is 0, and a
// and b are not read as operands.
int StatementCompiler::emitJump(int32_t a, int32_t b, uint8_t comparison, std::string_view label) {
  // The check comes before any write, so a full table is left untouched.
  if (*c_.operationCount >= kMaxOperations) return failPlain(kFatalOperations, kMaxOperations);
  Operation& op = c_.operations[*c_.operationCount];
  op.opcode = kOpIf;
  op.destination = kNoDestination;
  op.arguments[0] = a;
  op.arguments[1] = b;
  op.argumentCount = comparison == kCompareAlways ? 0 : 2;
  op.comparison = comparison;
  copyText(op.targetLabel, label);
  // A jump gets the default guards written directly, so any HOLD or EXECIF state of the compiler
  // does not reach it.
  op.hold = 0;
  op.keyLow = 0;
  op.keyHigh = 127;
  op.velocityLow = 0;
  op.velocityHigh = 127;
  op.execIfMcc = -1;
  op.execIfMin = kNoExecIfMin;
  op.execIfMax = kNoExecIfMax;
  *c_.operationCount += 1;
  return 0;
}

int StatementCompiler::compileGoto(bool isExit) {
  // Skips "EXIT" (4 characters) or "GOTO " (5 characters). "GOTO loop " leaves "loop"; "EXIT "
  // leaves nothing.
  const size_t skip = isExit ? 4 : 5;
  const std::string_view rest =
      trimSpaces(std::string_view(statement_).substr(skip < statement_.size() ? skip : statement_.size()));
  if (isExit) {
    if (!rest.empty()) return failStatement("ERROR: no label needed after EXIT\r\n%s\r\n");
  } else {
    if (rest.empty()) return failStatement("ERROR: label too short\r\n%s\r\n");
    if (rest.size() >= static_cast<size_t>(kSlotNameSize))
      return fail("ERROR: LABEL TOO LONG, max 31 characters: \"%s\"\r\n%s\r\n", rest);
  }
  // For EXIT, rest is empty, so the jump's target label is empty.
  if (emitJump(kUnusedJumpArgument, kUnusedJumpArgument, kCompareAlways, rest) != 0) return 1;
  if (debug_ >= 2) {
    const std::string s(rest);
    compilerLog(c_, "Original instruction:\r\n" + statement_ + "\r\nModified instruction:\r\n" +
                        (isExit ? std::string("EXIT\r\n") : formatString("GOTO \"%s\"\r\n", s.c_str())));
  }
  return 0;
}

// Traced on the tokenised "IF A < = 3 GOTO L ": '<' is found, first is "A", and the spaced '='
// makes the comparison kCompareLessEqual with after = at + 3. The tail " 3 GOTO L " then yields
// operand "3" and label "L".
int StatementCompiler::compileIf() {
  const std::string_view text = statement_;
  // The comparison: the first '<', '=', '>' or '!' after "IF ".
  const size_t at = text.find_first_of("<=>!", 3);
  if (at == std::string_view::npos)
    return failStatement("ERROR: missing comparison operator in IF clause\r\n%s\r\n");
  const std::string_view first = trimSpaces(text.substr(3, at - 3));
  if (first.empty()) return failStatement("ERROR: operator 1 too short\r\n%s\r\n");
  // Two-character comparisons were spaced by the tokenizer: "< =", "! =", "< >".
  const bool pair = at + 3 < text.size() && text[at + 1] == ' ' && text[at + 3] == ' ' &&
                    std::strchr("=<>", text[at + 2]) != nullptr;
  const char second = pair ? text[at + 2] : 0;
  uint8_t comparison;
  size_t after = at + 1;
  switch (text[at]) {
    case '!':
      if (second != '=') return failStatement("ERROR: invalid comparison operator\r\n%s\r\n");
      comparison = kCompareNotEqual;
      break;
    case '<':
      // "< >" is read as not-equal.
      comparison = second == '>' ? kCompareNotEqual : second == '=' ? kCompareLessEqual : kCompareLess;
      break;
    case '>':
      comparison = second == '=' ? kCompareGreaterEqual : kCompareGreater;
      break;
    default:
      comparison = kCompareEqual;
      break;
  }
  // A two-character operator skips its second character and the space before it; "<" and ">"
  // alone, and "=", skip one character.
  if ((text[at] == '!' || text[at] == '<' || text[at] == '>') && comparison != kCompareLess &&
      comparison != kCompareGreater)
    after = at + 3;

  // GOTO or EXIT.
  const std::string_view tail = text.substr(after);
  size_t gotoAt = std::string_view::npos;
  bool isExit = false;
  // The keywords are matched with a space on each side, so a name that contains GOTO does not
  // match. The tokeniser's trailing space lets a final EXIT match. The first keyword found wins.
  for (size_t k = 0; k + 6 <= tail.size(); ++k) {
    if (startsWithNoCase(tail.substr(k), " GOTO ")) {
      gotoAt = k;
      break;
    }
    if (startsWithNoCase(tail.substr(k), " EXIT ")) {
      gotoAt = k;
      isExit = true;
      break;
    }
  }
  if (gotoAt == std::string_view::npos)
    return failStatement("ERROR: missing GOTO or EXIT statement in IF clause\r\n%s\r\n");
  const std::string_view secondOperand = trimSpaces(tail.substr(0, gotoAt));
  // The label is whatever follows the six characters of the keyword and its spaces.
  const std::string_view label = trimSpaces(tail.substr(gotoAt + 6));
  if (secondOperand.empty()) return failStatement("ERROR: operator 2 too short\r\n%s\r\n");
  if (isExit && !label.empty()) return failStatement("ERROR: no label needed after EXIT\r\n%s\r\n");
  if (!isExit && label.empty()) return failStatement("ERROR: label too short in IF clause\r\n%s\r\n");
  if (label.size() >= static_cast<size_t>(kSlotNameSize))
    return fail("ERROR: LABEL TOO LONG, max 31 characters: \"%s\"\r\n%s\r\n", label);

  // Two plain numbers decide the condition now.
  double x, y;
  // Both operands are numbers, so the outcome is known now. "IF 2 > 1 GOTO L" becomes an
  // unconditional jump; "IF 1 > 2 GOTO L" emits nothing and returns 0.
  if (parseSignedNumber(first, &x) && parseSignedNumber(secondOperand, &y)) {
    bool holds;
    switch (comparison) {
      case kCompareEqual:
        holds = x == y;
        break;
      case kCompareLess:
        holds = x < y;
        break;
      case kCompareGreater:
        holds = x > y;
        break;
      case kCompareLessEqual:
        holds = x <= y;
        break;
      case kCompareGreaterEqual:
        holds = x >= y;
        break;
      // Only kCompareNotEqual reaches this case.
      default:
        holds = x != y;
        break;
    }
    if (!holds) {
      if (debug_ >= 2)
        compilerLog(c_, "************ Discarded because the IF condition is always false.\r\n");
      return 0;
    }
    if (emitJump(kUnusedJumpArgument, kUnusedJumpArgument, kCompareAlways, isExit ? "" : label) != 0)
      return 1;
    if (debug_ >= 2) {
      const std::string s(label);
      compilerLog(c_, "Original instruction:\r\n" + statement_ + "\r\nModified instruction:\r\n" +
                          (isExit ? std::string("EXIT\r\n") : formatString("GOTO \"%s\"\r\n", s.c_str())));
    }
    return 0;
  }

  int32_t slots[2];
  const std::string_view operands[2] = {first, secondOperand};
  for (int k = 0; k < 2; ++k) {
    const std::string operand(operands[k]);
    if (debug_ >= 2) compilerLog(c_, formatString("\r\nParsing operand %d: \"", k + 1) + operand + "\"\r\n");
    // Resolution may compile the operand as an expression and is given lineNumber_. A negative
    // result is a failure, logged here; it returns 1 without going through rollback.
    slots[k] = resolveOperandSlot(c_, operand, lineNumber_);
    if (slots[k] < 0) {
      compilerLogFormat(
          c_,
          k == 0 ? "\r\nERROR for operand 1: \"%s\"\r\n%s\r\n" : "\r\nERROR for operand 2: \"%s\"\r\n%s\r\n",
          operand.c_str(), statement_.c_str());
      return 1;
    }
  }
  if (emitJump(slots[0], slots[1], comparison, isExit ? "" : label) != 0) return 1;
  if (debug_ >= 2) {
    const std::string s(label);
    compilerLog(c_, "\r\nModified instruction:\r\n" +
                        (isExit ? formatString("IF $%05d %s $%05d EXIT\r\n", slots[0],
                                               comparisonText(comparison), slots[1])
                                : formatString("IF $%05d %s $%05d GOTO \"%s\"\r\n", slots[0],
                                               comparisonText(comparison), slots[1], s.c_str())));
  }
  return 0;
}

int StatementCompiler::compileMidiOut() {
  const char* syntax = "\r\nSYNTAX ERROR: required syntax MIDIOUT <mcc>,<ch>,<T>,<expr>\r\n%s\r\n";
  const std::string_view text = statement_;
  // In the tokenised text each separator shows as " ; ". An '=' or a quote anywhere rejects the
  // statement.
  if (text.find('=') != std::string_view::npos || text.find('"') != std::string_view::npos ||
      separatorCount_ < 3)
    return failStatement(syntax);
  // The fields between "MIDIOUT " and the first three separators.
  std::string_view fields[3];
  // Skips the eight characters of "MIDIOUT ".
  size_t pos = 8 < text.size() ? 8 : text.size();
  for (int k = 0; k < 3; ++k) {
    // An empty field ("MIDIOUT 7,,,x") is a separator right here; it takes
    // its default below like any field that holds no number.
    if (text.compare(pos, 2, "; ") == 0) {
      fields[k] = std::string_view();
      pos += 2;
      continue;
    }
    const size_t sep = text.find(" ; ", pos);
    if (sep == std::string_view::npos) return failStatement(syntax);
    fields[k] = text.substr(pos, sep - pos);
    pos = sep + 3;
  }
  // Everything after the third separator is the expression, including any further separator.
  const std::string expression(trimSpaces(text.substr(pos)));
  // A field that holds no integer takes the fallback: mcc 0 and channel -1. The time field falls
  // back to 1.0 in the same way.
  auto readInt = [](std::string_view field, long long fallback) {
    const std::string s(field);
    long long v = 0;
    return parseInteger(s.c_str(), &v) > 0 ? v : fallback;
  };
  const long long mcc = readInt(fields[0], 0);
  const long long channel = readInt(fields[1], -1);
  double time = 1.0;
  {
    const std::string s(fields[2]);
    double v;
    if (parseDouble(s.c_str(), &v) > 0) time = v;
  }
  if (mcc < 0 || mcc > kMaxSlotMcc)
    return failStatement("\r\nSYNTAX ERROR: <mcc> must be between 0 and 1007\r\n%s\r\n");
  if (channel < -1 || channel > 15)
    return failStatement("\r\nSYNTAX ERROR: <channel> must be between -1 and 15\r\n%s\r\n");
  // Written as a negated range test, so a time that compares false both ways is rejected too.
  if (!(time >= 0.0 && time <= 16.0))
    return failStatement("\r\nSYNTAX ERROR: <T> must be between 0 and 16\r\n%s\r\n");

  if (debug_ >= 2) compilerLog(c_, "\r\nParsing operand 1: \"" + expression + "\"\r\n");
  const int32_t slot = resolveOperandSlot(c_, expression, lineNumber_);
  if (slot < 0) {
    compilerLogFormat(c_, "\r\nERROR for operand 1: \"%s\"\r\n%s\r\n", expression.c_str(),
                      statement_.c_str());
    return 1;
  }
  // Checked after the operand is resolved, so any temporaries that resolution compiled stay even
  // when this check fails.
  if (*c_.operationCount >= kMaxOperations) return failPlain(kFatalOperations, kMaxOperations);
  Operation& op = c_.operations[*c_.operationCount];
  op.opcode = kOpMidiOut;
  op.destination = kNoDestination;
  op.arguments[0] = slot;
  op.argumentCount = 1;
  op.midiOutTime = static_cast<float>(time);
  // A channel of -1 is stored as 16. Since mcc is at most 1007, it never reaches the channel's
  // multiple of 1024: channel 2 with mcc 7 gives 2055, and channel -1 with mcc 1007 gives 17391.
  op.midiOutTarget = static_cast<int32_t>((channel < 0 ? 16 : channel) * 1024 + mcc);
  // No HOLD or EXECIF prefix reaches a MIDIOUT statement.
  writeGuards(op);
  *c_.operationCount += 1;
  // The flag is raised only when the environment supplies one.
  if (c_.env.midiOutCompiled != nullptr) *c_.env.midiOutCompiled = 1;
  // Logs the channel as written (-1 stays -1), not the encoded target.
  if (debug_ >= 2)
    compilerLog(c_, "\r\nModified instruction:\r\n" + formatString("MIDIOUT %d, %d, %.8f, $%05d\r\n",
                                                                   static_cast<int>(mcc),
                                                                   static_cast<int>(channel), time, slot));
  return 0;
}

}  // namespace velostrin
