/*
 * Compiles one statement. run() copies and tokenizes the line, then walks its tokens: it takes
 * HOLD and EXECIF prefixes, hands LABEL, MIDIOUT, IF, GOTO and EXIT to their own compilers, and
 * otherwise rewrites each token of "target = expression" into slot names appended to modified_.
 * rewriteToken resolves constants, keywords, IO pairs, controllers, VAR registers and variables to
 * slots, creating slots as it goes. compileAssignment then turns modified_ into operations. Slot
 * and operation limits are checked before each token, and errors are logged and return non-zero.
 */
#include "language/statement_compiler.h"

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
#include "language/statement_compiler_class.h"
#include "language/tokenizer.h"

namespace velostrin {

// This runs before each token because rewriting a token can add a slot. A full table stops the
// statement before anything more is added.
bool StatementCompiler::limitsReached() {
  if (*c_.slotCount > kMaxResultSlots - 1) {
    failPlain(kFatalSlots, kMaxResultSlots);
    return true;
  }
  if (*c_.operationCount > kMaxOperations - 1) {
    failPlain(kFatalOperations, kMaxOperations);
    return true;
  }
  return false;
}

bool StatementCompiler::append(std::string_view rewritten) {
  // Each rewritten token is followed by one space, and that space counts toward kModifiedCapacity.
  if (modified_.size() + rewritten.size() + 1 > kModifiedCapacity) {
    failPlain(kFatalModified, static_cast<int>(kModifiedCapacity + 1));
    return false;
  }
  modified_ += rewritten;
  modified_ += ' ';
  return true;
}

int StatementCompiler::run(const char* line) {
  // The text is cut at kMaxStatementLength characters, and the buffer always keeps at least two
  // zero bytes after it.
  std::vector<char> buffer(kMaxStatementLength + 2, '\0');
  const size_t length = std::strlen(line);
  std::memcpy(buffer.data(), line, length < kMaxStatementLength ? length : kMaxStatementLength);
  int parentheses, tokenCount;
  // The quote count gathered here is what readExecIf later checks for unmatched quotes.
  tokenizeLine(buffer.data(), kTokenizeDirective, quoteCount_, separatorCount_, parentheses, tokenCount,
               kSignJoinUnary);
  statement_ = buffer.data();
  tokens_ = splitStatement(statement_);
  if (debug_ >= 3) compilerLog(c_, "Original instruction:\r\n" + statement_ + "\r\nTokens:\r\n");

  enum class Expect { kFirst, kEquals, kExpression };
  Expect expect = Expect::kFirst;
  bool prefixed = false;
  bool holdSeen = false;
  bool execIfSeen = false;
  int tokenNumber = 0;
  std::string_view previous;
  size_t i = 0;
  while (i < tokens_.size()) {
    if (limitsReached()) return 1;
    const std::string_view t = tokens_[i].text;
    const std::string_view next = tokenAt(i + 1);
    // An operator or '=' directly before ')' or ';' is a parse error, as in "a = b + )".
    if (isSingle(previous, "*+-/=^") && (t[0] == ')' || t[0] == ';')) {
      compilerLogFormat(c_, kParseError, previous[0], t[0], statement_.c_str());
      return rollback();
    }
    ++tokenNumber;
    if (debug_ >= 3) {
      const std::string s(t);
      compilerLogFormat(c_, "Token %d: \"%s\"\r\n", tokenNumber, s.c_str());
    }
    previous = t;

    if (expect == Expect::kFirst) {
      // HOLD or EXECIF followed by '=' is an ordinary assignment target, not a prefix.
      if (!midipost_ && equalNoCase(t, "HOLD") && next != "=") {
        if (holdSeen) return fail(kPrefixRepeated, t);
        holdSeen = true;
        hold_ = 1;
        prefixed = true;
        // Token numbering for the debug listing restarts after each prefix.
        tokenNumber = 0;
        ++i;
        continue;
      }
      if (equalNoCase(t, "EXECIF") && next != "=") {
        // The guard numbers are read from a fixed place of the statement: a
        // second EXECIF would read the first one's numbers again and again.
        if (execIfSeen) return fail(kPrefixRepeated, t);
        execIfSeen = true;
        size_t resume = 0;
        if (readExecIf(resume) != 0) return 1;
        // The numbers are read from offset 7, just past a leading "EXECIF ". A resume point at or
        // before this token's offset means they did not come after it, so the prefix is refused.
        if (resume <= tokens_[i].offset) return fail(kPrefixNotAllowed, t);
        prefixed = true;
        tokenNumber = 0;
        while (i < tokens_.size() && tokens_[i].offset < resume) ++i;
        continue;
      }
      if (!midipost_) {
        static constexpr const char* kStatements[] = {"LABEL", "MIDIOUT", "IF", "GOTO", "EXIT"};
        for (int s = 0; s < 5; ++s) {
          if (!equalNoCase(t, kStatements[s])) continue;
          // These statements take no HOLD or EXECIF prefix.
          if (prefixed) return fail(kPrefixNotAllowed, t);
          switch (s) {
            case 0:
              return compileLabel();
            case 1:
              return compileMidiOut();
            case 2:
              return compileIf();
            case 3:
              return compileGoto(false);
            default:
              return compileGoto(true);
          }
        }
      }
      // The first token is the target. rewriteToken moves i past it, and past a whole MCC, VAR or
      // PREV group when the target is one.
      if (!rewriteToken(i, true)) return 1;
      expect = Expect::kEquals;
      // Points previous at the last consumed token, so the operator check sees a group's ')'.
      previous = tokens_[i - 1].text;
      continue;
    }
    if (expect == Expect::kEquals) {
      // Only '=' may follow the target, and it is then rewritten like any other token.
      if (t != "=") return failStatement(kInvalidExpression);
      expect = Expect::kExpression;
    }
    if (!rewriteToken(i, false)) return 1;
    previous = tokens_[i - 1].text;
  }
  return compileAssignment();
}

// Parses 3, 4 or 7 numbers separated by " ; ". Four or seven set the key and velocity ranges, and
// three or seven set a controller with its minimum and maximum. resume is set to where the
// assignment begins.
int StatementCompiler::readExecIf(size_t& resume) {
  if (quoteCount_ & 1) return failStatement("ERROR: EXECIF. Unmatched quotes.\r\n%s\r\n");
  double values[8] = {};
  int count = 0;
  size_t pos = 7;
  const std::string_view text = statement_;
  for (;;) {
    // A sign written apart from its number is joined to it.
    size_t p = pos;
    bool negative = false;
    // "- 5" and "-5" both read as -5, but a second sign inside the number is rejected.
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
      negative = text[p] == '-';
      ++p;
      if (p < text.size() && text[p] == ' ') ++p;
    }
    size_t end = p < text.size() ? text.find(' ', p) : std::string_view::npos;
    if (end == std::string_view::npos) end = text.size();
    const std::string_view number = p < text.size() ? text.substr(p, end - p) : std::string_view();
    double v = 0.0;
    if (number.empty() || number[0] == '+' || number[0] == '-' || !parseNumberToken(number, &v))
      return failPlain("ERROR: EXECIF. Invalid numeric constant at parameter #%d\r\n\r\n", count + 1);
    values[count++] = negative ? -v : v;
    pos = end;
    if (text.compare(pos, 3, " ; ") != 0) break;
    // A separator after the seventh number sets count to 8, so the count check rejects the
    // statement.
    if (count == 7) {
      count = 8;
      break;
    }
    pos += 3;
  }
  if (count != 3 && count != 4 && count != 7)
    return failPlain(
        "ERROR: EXECIF. Invalid number of parameters. 3, 4 or 7 parameters needed instead of "
        "%d\r\n\r\n",
        count);
  // Something other than spaces must follow the numbers.
  if (trimSpaces(text.substr(pos < text.size() ? pos : text.size())).empty())
    return failText("ERROR: EXECIF. After the parameters there must be <var> = <expression>\r\n\r\n");
  // For example, "EXECIF 36 ; 60 ; 1 ; 127 ; 7 ; 0 ; 64 x = 1" sets keys 36 to 60, velocities 1 to
  // 127, and controller 7 with bounds 0 and 64. With only three numbers, just the controller guard
  // is set.
  size_t v = 0;
  if (count >= 4) {
    keyLow_ = static_cast<int8_t>(roundGuard(values[0]));
    keyHigh_ = static_cast<int8_t>(roundGuard(values[1]));
    velocityLow_ = static_cast<int8_t>(roundGuard(values[2]));
    velocityHigh_ = static_cast<int8_t>(roundGuard(values[3]));
    v = 4;
  }
  if (count != 4) {
    execIfMcc_ = roundGuard(values[v]);
    execIfMin_ = toFloat(values[v + 1]);
    execIfMax_ = toFloat(values[v + 2]);
  }
  resume = pos;
  return 0;
}

// The value is looked up first, so equal literals such as "1" and "1.0" can end up in one slot. A
// new slot is named by the literal's text.
int32_t StatementCompiler::constantSlot(std::string_view text, float value) {
  int32_t slot = findConstantSlot(c_, value, false);
  if (slot >= 0) {
    if (debug_ >= 3)
      compilerLogFormat(c_, "CONSTANT \"%f\" IS ALREADY IN $%05d\r\n", static_cast<double>(value), slot);
    return slot;
  }
  slot = addSlot(c_, text, value, 1);
  if (debug_ >= 3)
    compilerLogFormat(c_, "CONSTANT \"%f\" IS PUT IN $%05d\r\n", static_cast<double>(value), slot);
  return slot;
}

bool StatementCompiler::rewriteToken(size_t& i, bool isDestination) {
  const std::string_view t = tokens_[i].text;
  const std::string_view next = tokenAt(i + 1);
  const BuiltinFunctionTable& builtins = *c_.builtins;

  // Operators, parentheses and separators.
  if (isSingle(t, "()*+-/;=^")) {
    // A '-' after '=', '(', ';' or an operator is unary. Its zero constant is made at most once
    // per statement and handed to flattenExpression.
    if (t == "-" && !isDestination && i > 0 && isSingle(tokens_[i - 1].text, "=(;*/+-^") && zeroSlot_ < 0) {
      // A unary minus before a group subtracts the group from a constant 0.
      zeroSlot_ = constantSlot("0", 0.0f);
    }
    ++i;
    return append(t);
  }

  const char first = t[0];
  // A leading '-' here is a sign the tokenizer joined to its number.
  if (isDigitChar(first) || first == '.' || first == '-') {
    double value;
    if (!parseNumberToken(t, &value)) return fail(kInvalidNumber, t), false;
    if (next == "=") return fail(kNoEqualAfter, t), false;
    if (next == "(") return fail(kNoParenthesisAfter, t), false;
    // The literal becomes the new slot's name, so it must fit kSlotNameSize.
    if (t.size() >= static_cast<size_t>(kSlotNameSize)) return fail(kNameTooLong, t), false;
    const int32_t slot = constantSlot(t, toFloat(value));
    ++i;
    return append(slotName(slot));
  }
  if (first == '"') {
    if (midipost_) return fail(kInvalidIdentifier, t), false;
    if (next == "=") return fail(kNoEqualAfter, t), false;
    if (next == "(") return fail(kNoParenthesisAfter, t), false;
    ++i;
    return append(t);
  }
  if (!isIdentifier(t)) return fail(kInvalidIdentifier, t), false;
  if (t.size() >= static_cast<size_t>(kSlotNameSize)) return fail(kNameTooLong, t), false;

  if (midipost_) {
    // MIDIPOST register names map straight to their slot codes.
    const int32_t reg = midipostRegister(t);
    if (reg >= 0) {
      if (next == "(") return fail(kNoParenthesisAfter, t), false;
      if (isDestination) destination_ = reg;
      ++i;
      return append(slotName(reg));
    }
  }

  int n = 0;
  const int row = findFunctionRow(builtins, t, kMccRow);
  if (row >= 0) {
    if (next == "(") {
      if (row == kMccRow) return rewriteGroup(i, false);
      if (row == opcodeRow(kOpVar)) return rewriteGroup(i, true);
      if (row == opcodeRow(kOpPrev) && !midipost_) return rewritePrev(i);
      ++i;
      return append(t);
    }
    // MCC2 and MCC3 without a call are the controllers 2 and 3.
    if (!prefixedNumber(t, "MCC", 4, n)) return fail(kFunctionNeedsParenthesis, t), false;
  }

  const int keyword = findKeyword(builtins, t);
  if (keyword >= 0) {
    if (next == "(") return fail(kNoParenthesisAfter, t), false;
    const int32_t code = builtins.keywords[keyword].code;
    if (code == 0) return fail(kReservedKeyword, t), false;
    // Keywords sit at 100000 plus their code. IN raises the IO flag, and codes from
    // mccSlotCode(150) to mccSlotCode(147) raise the sends flag.
    const int32_t slot = 100000 + code;
    if (!midipost_) {
      if (slot == kInSlot) raise(c_.env.ioPairsUsed);
      if (slot >= mccSlotCode(150) && slot <= mccSlotCode(147)) raise(c_.env.sendsUsed);
    }
    if (isDestination) destination_ = slot;
    ++i;
    return append(slotName(slot));
  }
  if (!midipost_) {
    int32_t pair = -1;
    // INn exists only for n below inputPairsMinusOne, and OUTn only for n below outputPairs. Pair
    // 0 is the main pair, and other pairs count down from their base, so IN2 is kInPairSlotBase -
    // 2. Only a reference without '(' raises the flag.
    if (prefixedNumber(t, "IN", 2, n) && n < c_.env.inputPairsMinusOne) {
      pair = n == 0 ? kInSlot : kInPairSlotBase - n;
      if (next != "(") raise(c_.env.ioPairsUsed);
    } else if (prefixedNumber(t, "OUT", 2, n) && n < c_.env.outputPairs) {
      pair = n == 0 ? kOutSlot : kOutPairSlotBase - n;
      if (n > 0 && next != "(") raise(c_.env.ioPairsUsed);
    }
    if (pair >= 0) {
      if (next == "(") return fail(kNoParenthesisAfter, t), false;
      if (isDestination) destination_ = pair;
      ++i;
      return append(slotName(pair));
    }
  }
  if (next == "(") return fail(kUnknownFunction, t), false;

  int32_t mcc = -1;
  if (prefixedNumber(t, "MCC", 4, n) && n <= kMaxSlotMcc) {
    mcc = n;
    // Instrument programs raise the IO flag for MCC 143 and for any number above 799. MIDIPOST
    // programs raise it only above 799.
    if (midipost_ ? n > 799 : (n == 143 || n > 799)) raise(c_.env.ioPairsUsed);
  } else if (prefixedNumber(t, "VAR", 3, n) && (n <= 127 || (n >= 600 && n <= 727))) {
    // VAR 0 to 127 maps to controllers 600 to 727, and 600 to 727 are taken as they are, so VAR5
    // and VAR605 are the same slot.
    mcc = n <= 127 ? 600 + n : n;
  }
  if (mcc >= 0) {
    if (isDestination) destination_ = mccSlotCode(mcc);
    ++i;
    return append(slotName(mccSlotCode(mcc)));
  }

  // A variable.
  if (isDestination) {
    // A new target name gets a zero slot, and destinationSlot_ is passed to every later name
    // lookup in this statement.
    int32_t slot = findSlotByName(c_, t);
    if (slot < 0) {
      slot = addSlot(c_, t, 0.0f, 0);
      noteCreated(slot);
      destinationSlot_ = slot;
      if (debug_ >= 3) {
        const std::string s(t);
        compilerLogFormat(c_, "VARIABLE \"%s\" IS PUT IN $%05d\r\n", s.c_str(), slot);
      }
    } else if (debug_ >= 3) {
      const std::string s(t);
      compilerLogFormat(c_, "VARIABLE \"%s\" IS ALREADY DEFINED AND IS IN $%05d\r\n", s.c_str(), slot);
    }
    // An existing target is also reset to 0 and made non-constant.
    c_.slots[slot].value = 0.0f;
    c_.slots[slot].isConstant = 0;
    destination_ = slot;
    ++i;
    return append(slotName(slot));
  }
  // Reading a name that has no slot yet is an error.
  const int32_t slot = findSlotByName(c_, t, destinationSlot_);
  if (slot < 0) return fail(kUndefined, t), false;
  if (debug_ >= 3) {
    const std::string s(t);
    compilerLogFormat(c_, "VARIABLE \"%s\" IS IN $%05d\r\n", s.c_str(), slot);
  }
  ++i;
  return append(slotName(slot));
}

// MCC ( n ) and VAR ( n ).
bool StatementCompiler::rewriteGroup(size_t& i, bool isVar) {
  // Expects "NAME ( digits )" over four tokens and replaces all four with one controller slot
  // name.
  const std::string_view argument = tokenAt(i + 2);
  if (!isAllDigits(argument)) return fail(kPositiveConstant, argument), false;
  if (tokenAt(i + 3) != ")") return fail(kMissingClose, argument), false;
  const int n = parseSmallNumber(argument);
  int mcc;
  if (isVar) {
    if (n <= 127)
      mcc = 600 + n;
    else if (n >= 600 && n <= 727)
      mcc = n;
    else
      return failNumber(kVarRange, argument, n), false;
  } else {
    if (n > kMaxSlotMcc) return failNumber(kMccRange, argument, n), false;
    mcc = n;
    if (midipost_ ? n > 799 : (n == 143 || n > 799)) raise(c_.env.ioPairsUsed);
  }
  i += 4;
  return append(slotName(mccSlotCode(mcc)));
}

// PREV ( x ): the slot of x, made when x has none yet.
bool StatementCompiler::rewritePrev(size_t& i) {
  const std::string_view name = tokenAt(i + 2);
  if (!isIdentifier(name)) return fail(kPrevSimpleName, name), false;
  if (findFunctionRow(*c_.builtins, name, kMccRow) >= 0 || findKeyword(*c_.builtins, name) >= 0)
    return fail(kPrevKeyword, name), false;
  if (tokenAt(i + 3) != ")") return fail(kMissingClose, name), false;
  if (name.size() >= static_cast<size_t>(kSlotNameSize)) return fail(kNameTooLong, name), false;
  // Takes the latest slot with this name. A missing one is created at zero, and either way the
  // slot is made non-constant.
  int32_t slot = findLastSlotByName(c_, name);
  if (slot < 0) {
    slot = addSlot(c_, name, 0.0f, 0);
    noteCreated(slot);
    if (debug_ >= 3) {
      const std::string s(name);
      compilerLogFormat(c_, "Variable %s put in slot #%d\r\n", s.c_str(), slot);
    }
  }
  c_.slots[slot].value = 0.0f;
  c_.slots[slot].isConstant = 0;
  i += 4;
  return append(slotName(slot));
}

// Each call uses a fresh compiler, so lasting effects stay in the context's tables and counters.
int compileStatement(ProgramContext& c, const char* line, int lineNumber) {
  StatementCompiler compiler(c, lineNumber);
  return compiler.run(line);
}

// A label waits on the record at the current operation count. If one is still there, it is
// reported, cleared, and 1 is returned.
int rejectDanglingLabel(ProgramContext& c) {
  const int32_t count = *c.operationCount;
  if (count < 0 || count >= kMaxOperations || c.operations[count].label[0] == '\0') return 0;
  compilerLogFormat(c, "ERROR: LABEL \"%s\" IS NOT FOLLOWED BY ANY OPERATION\r\n", c.operations[count].label);
  c.operations[count].label[0] = '\0';
  return 1;
}

}  // namespace velostrin
