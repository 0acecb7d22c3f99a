// The statement compiler's assignments: an expression flattened into items,
// each drafted as an operation, then written with its guards.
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

// Flattens modified_ into an item list whose temporaries start at the slot count on entry, drafts
// every item, checks both table limits, and lists the operations at the higher debug levels before
// committing. Flatten and draft failures are logged and undone through rollback(). Limit failures
// return 1 through failPlain.
int StatementCompiler::compileAssignment() {
  std::string errorText;
  std::string items;
  // draftItems checks each item's temporary number against this same base.
  const int32_t firstTemporary = *c_.slotCount;
  const int flat = flattenExpression(c_, modified_, errorText, items, firstTemporary, zeroSlot_);
  if (flat == kFlattenTooLong) {
    compilerLog(c_, errorText);
    return rollback();
  }
  std::vector<Draft> drafts;
  bool copyOnly = false;
  if (flat != kFlattenOk || !draftItems(items, drafts, copyOnly)) {
    // A failed flatten keeps its own errorText. A draft failure after a good flatten gets the
    // generic parsing error.
    if (flat == kFlattenOk) errorText = kParsingError;
    // MIDIPOST programs log only the original text after the error. Instrument programs log both
    // the original and the modified forms.
    if (debug_ >= 1) {
      if (midipost_)
        compilerLog(c_, errorText + statement_ + "\r\n");
      else
        compilerLog(c_, errorText + "Original instruction:\r\n" + statement_ + "\r\n" +
                            "Modified instruction:\r\n" + modified_ + "\r\n");
    }
    return rollback();
  }

  // Nothing is written unless every operation and temporary fits.
  const int32_t operationsNeeded = static_cast<int32_t>(drafts.size());
  if (*c_.operationCount + operationsNeeded > kMaxOperations) {
    failPlain(kFatalOperations, kMaxOperations);
    return 1;
  }
  // A copy-only statement creates no temporary, so only the operation limit applies to it.
  // Otherwise, for three drafts, firstTemporary + 3 must not exceed kMaxResultSlots.
  if (!copyOnly && firstTemporary + operationsNeeded > kMaxResultSlots) {
    failPlain(kFatalSlots, kMaxResultSlots);
    return 1;
  }

  if (debug_ >= 2) {
    std::string listing;
    // Level 2 shows the original text here, because from level 3 on run() has already logged it.
    if (debug_ == 2) listing += "Original instruction:\r\n" + statement_ + "\r\n";
    listing += "Modified instruction:\r\n" + modified_ + "\r\n";
    listing += "Actual operations to perform:\r\n";
    for (size_t d = 0; d < drafts.size(); ++d) {
      std::string item = drafts[d].item;
      // The last item still names its temporary. Its first six characters are replaced by the
      // destination's slot name, matching what commit writes.
      if (!copyOnly && d + 1 == drafts.size()) item.replace(0, 6, slotName(destination_));
      listing += item + "\r\n";
    }
    compilerLog(c_, listing);
  }
  commit(drafts, copyOnly);
  return 0;
}

// Reads the item list into drafts; false when it has an unexpected shape.
bool StatementCompiler::draftItems(const std::string& items, std::vector<Draft>& drafts, bool& copyOnly) {
  // Items separated by ';' outside quotes.
  std::vector<std::string> list;
  // A leading ';' marks a plain copy, whose list must then hold exactly one item of the form
  // destination=value.
  copyOnly = !items.empty() && items[0] == ';';
  {
    std::string current;
    bool quoted = false;
    for (size_t p = copyOnly ? 1 : 0; p < items.size(); ++p) {
      const char ch = items[p];
      // Quotes toggle, so a ';' inside a string constant stays part of its item.
      if (ch == '"') quoted = !quoted;
      if (ch == ';' && !quoted) {
        list.push_back(current);
        current.clear();
      } else {
        current += ch;
      }
    }
    list.push_back(current);
  }
  // A copy needs exactly one item. Any other statement needs at least one operation item before
  // the final assignment.
  if (copyOnly ? list.size() != 1 : list.size() < 2) return false;

  // The last item: destination '=' value.
  const std::string& last = list.back();
  // The final item is two six-character slot names around an '=' at index 6, thirteen characters
  // in all.
  if (last.size() != 13 || last[6] != '=') return false;
  const int32_t finalDestination = parseSlotName(std::string_view(last).substr(0, 6));
  const int32_t finalValue = parseSlotName(std::string_view(last).substr(7));
  if (finalDestination < 0 || finalValue < 0) return false;
  destination_ = finalDestination;

  if (copyOnly) {
    Draft d{};
    d.opcode = kOpCopy;
    d.destination = finalDestination;
    d.temporary = -1;
    d.arguments[0] = finalValue;
    d.argumentCount = 1;
    d.item = last;
    d.row = -1;
    drafts.push_back(std::move(d));
    return true;
  }

  const BuiltinFunctionTable& builtins = *c_.builtins;
  const int32_t firstTemporary = *c_.slotCount;
  for (size_t k = 0; k + 1 < list.size(); ++k) {
    const std::string& item = list[k];
    Draft d{};
    d.item = item;
    d.row = -1;
    if (item.size() < 10 || item[6] != '=') return false;
    d.temporary = parseSlotName(std::string_view(item).substr(0, 6));
    // Temporaries must be consecutive: item k must name firstTemporary + k, or the whole list is
    // rejected.
    if (d.temporary != firstTemporary + static_cast<int32_t>(k)) return false;
    d.destination = d.temporary;
    std::string_view rest = std::string_view(item).substr(7);
    static constexpr char kOperators[] = "+-*/^";
    const char* op = std::strchr(kOperators, rest[0]);
    size_t nameLength;
    if (op != nullptr && rest[1] == ' ') {
      d.opcode = static_cast<int32_t>(op - kOperators);
      nameLength = 2;
    } else {
      int row = -1;
      // Names are matched case-insensitively as prefixes from kFirstOperationRow on, and the first
      // matching row wins. Row order therefore decides between names where one begins another.
      for (int r = kFirstOperationRow; r < builtins.functionCount && row < 0; ++r)
        if (startsWithNoCase(rest, builtins.functions[r].name)) row = r;
      if (row < 0) return false;
      d.row = row;
      d.opcode = rowOpcode(row);
      nameLength = std::strlen(builtins.functions[row].name);
    }
    // The operands: "(a b c )".
    rest.remove_prefix(nameLength);
    if (rest.empty() || rest[0] != '(') return false;
    rest.remove_prefix(1);
    // Each operand ends at a space. A quoted operand runs to its closing quote, which must itself
    // be followed by a space.
    while (!rest.empty() && rest[0] != ')') {
      size_t end;
      if (rest[0] == '"') {
        end = rest.find('"', 1);
        if (end == std::string_view::npos) return false;
        ++end;
      } else {
        end = rest.find(' ');
      }
      if (end == std::string_view::npos || end >= rest.size() || rest[end] != ' ') return false;
      d.operands.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end + 1);
    }
    // After the operands, exactly ')' must remain.
    if (rest != ")") return false;

    const size_t count = d.operands.size();
    if (d.row < 0) {
      // Operators always take exactly two operands.
      if (count != 2) return false;
    } else {
      const char* signature = builtins.functions[d.row].signature;
      // Variadic signatures get the oscg treatment only in instrument programs, taking 1 to
      // kMaxOscgArguments operands with the mode first. Every other builtin must fall between the
      // signature's required and total arity.
      d.oscg = !midipost_ && isVariadicSignature(signature);
      if (d.oscg ? (count < 1 || count > static_cast<size_t>(kMaxOscgArguments))
                 : count < static_cast<size_t>(requiredArity(signature)) ||
                       count > static_cast<size_t>(signatureArity(signature)))
        return false;
    }
    size_t firstStored = 0;
    if (d.oscg) {
      // The mode string goes into oscMode; unused positions read as strings.
      const std::string& mode = d.operands[0];
      if (mode.size() < 2 || mode[0] != '"' || mode.back() != '"') return false;
      decodeOscgMode(std::string_view(mode).substr(1, mode.size() - 2), d.oscMode);
      // Every position starts as kStringArgumentSlot, so positions past the last operand read as
      // strings.
      for (int a = 0; a < kMaxArguments; ++a) d.arguments[a] = kStringArgumentSlot;
      firstStored = 1;
    } else if (d.opcode == kOpRpn || d.opcode == kOpRpn2) {
      // The constant first operand is the selector.
      const int32_t slot = parseSlotName(d.operands[0]);
      if (slot < 0 || slot >= kMaxResultSlots) return false;
      d.selector = truncToInt(c_.slots[slot].value);
      firstStored = 1;
    }
    // At most kMaxArguments operands may remain once the mode or selector is removed. A quoted
    // operand is stored as kStringArgumentSlot, and its text is kept only in operands for the
    // listing.
    if (count - firstStored > static_cast<size_t>(kMaxArguments)) return false;
    for (size_t a = firstStored; a < count; ++a) {
      const std::string& operand = d.operands[a];
      int32_t code;
      if (!operand.empty() && operand[0] == '"') {
        code = kStringArgumentSlot;
      } else {
        code = parseSlotName(operand);
        if (code < 0) return false;
      }
      d.arguments[a - firstStored] = code;
    }
    d.argumentCount = static_cast<int32_t>(count - firstStored);
    drafts.push_back(std::move(d));
  }
  // The final value is the last operation's result: that operation writes the
  // destination directly.
  if (finalValue != drafts.back().temporary) return false;
  drafts.back().destination = finalDestination;
  return true;
}

// Every operation of one statement gets the same HOLD flag, key and velocity ranges, and EXECIF
// controller bounds.
void StatementCompiler::writeGuards(Operation& op) const {
  op.hold = hold_;
  op.keyLow = keyLow_;
  op.keyHigh = keyHigh_;
  op.velocityLow = velocityLow_;
  op.velocityHigh = velocityHigh_;
  op.execIfMcc = execIfMcc_;
  op.execIfMin = execIfMin_;
  op.execIfMax = execIfMax_;
}

// Writes the drafts in order, starting at the current operation count. compileAssignment has
// already checked that every operation and temporary fits.
void StatementCompiler::commit(std::vector<Draft>& drafts, bool copyOnly) {
  const BuiltinFunctionTable& builtins = *c_.builtins;
  std::string details;
  if (debug_ >= 3) details = "Details of operations:\r\n";
  char line[512];

  if (copyOnly) {
    const Draft& d = drafts[0];
    const int32_t index = *c_.operationCount;
    Operation& op = c_.operations[index];
    op.opcode = kOpCopy;
    op.destination = d.destination;
    op.arguments[0] = d.arguments[0];
    op.argumentCount = 1;
    writeGuards(op);
    // The range check skips codes such as controller slots that lie beyond the slot table. A slot
    // inside the table stops counting as constant once it is assigned.
    if (d.destination >= 0 && d.destination < kMaxResultSlots) c_.slots[d.destination].isConstant = 0;
    *c_.operationCount = index + 1;
    if (debug_ >= 3) {
      formatText(line, sizeof line, "OPERATION #%d: $%05d <== $%05d\r\n", index, d.destination,
                 d.arguments[0]);
      compilerLog(c_, details + line);
    }
    return;
  }

  for (const Draft& d : drafts) {
    const int32_t index = *c_.operationCount;
    Operation& op = c_.operations[index];
    op.opcode = d.opcode;
    op.destination = d.destination;
    if (d.oscg) {
      // Oscg operations copy every argument position, including the string fillers, together with
      // the decoded mode.
      for (int a = 0; a < kMaxArguments; ++a) op.arguments[a] = d.arguments[a];
      for (int m = 0; m < kOscModeCount; ++m) op.oscMode[m] = d.oscMode[m];
    } else {
      for (int a = 0; a < d.argumentCount; ++a) op.arguments[a] = d.arguments[a];
    }
    op.argumentCount = d.argumentCount;
    op.selector = d.selector;
    writeGuards(op);
    if (debug_ >= 3) {
      if (d.row < 0) {
        formatText(line, sizeof line, "OPERATION #%d: $%05d <== $%05d %c $%05d\r\n", index, d.destination,
                   d.arguments[0], "+-*/^"[d.opcode], d.arguments[1]);
        details += line;
      } else {
        const char* name = builtins.functions[d.row].name;
        if (debug_ >= 4) {
          formatText(line, sizeof line, "FUNCTION #%d ( %s) HAS %d ARGS\r\n", d.opcode, name,
                     static_cast<int>(d.operands.size()));
          details += line;
          for (size_t a = 0; a < d.operands.size(); ++a) {
            const std::string& operand = d.operands[a];
            if (!operand.empty() && operand[0] == '"') {
              const std::string inner = operand.substr(1, operand.size() - 2);
              details += formatString("ARG #%d: IS A STRING CONSTANT (\"%s\")\r\n", static_cast<int>(a),
                                      inner.c_str());
            } else {
              formatText(line, sizeof line, "ARG #%d: $%d\r\n", static_cast<int>(a), parseSlotName(operand));
              details += line;
            }
          }
        }
        formatText(line, sizeof line, "OPERATION #%d: $%05d <== %s(%d ARGS)               FUNCTION #%d\r\n",
                   index, d.destination, name, d.argumentCount, d.opcode);
        details += line;
      }
    }
    *c_.operationCount = index + 1;
    *c_.slotCount = d.temporary + 1;
    ResultSlot& temporary = c_.slots[d.temporary];
    setSlotName(temporary, slotName(d.temporary));
    temporary.isConstant = 0;
    temporary.value = 0.0f;
  }
  // The last temporary was folded into the destination.
  *c_.slotCount -= 1;
  if (debug_ >= 3) compilerLog(c_, details);
}

}  // namespace velostrin
