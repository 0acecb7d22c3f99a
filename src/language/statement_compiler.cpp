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
#include "language/tokenizer.h"

namespace velostrin {

namespace {

// ---- messages ----
const char kFatalOperations[] =
    "\r\n*******************\r\nFATAL ERROR: limit of %d operations reached\r\n"
    "*******************\r\n";
const char kFatalModified[] =
    "\r\n*******************\r\nFATAL ERROR: limit of %d characters of the modified "
    "instruction reached\r\n*******************\r\n";
const char kParseError[] = "PARSE ERROR: '%c' followed by '%c' not allowed.\r\n%s\r\n";
const char kInvalidExpression[] = "ERROR: invalid expression. Must be <VAR> = <EXPRESSION>\r\n%s\r\n";
const char kInvalidNumber[] = "ERROR: \"%s\" invalid number\r\n%s\r\n";
const char kInvalidIdentifier[] = "ERROR: \"%s\" invalid identifier\r\n%s\r\n";
const char kNameTooLong[] = "ERROR: \"%s\" NAME TOO LONG, max 31 characters\r\n%s\r\n";
const char kFunctionNeedsParenthesis[] =
    "ERROR: \"%s\" function MUST be followed by open parenthesis\r\n%s\r\n";
const char kNoEqualAfter[] = "ERROR: \"%s\" MUST NOT be followed by equal sign\r\n%s\r\n";
const char kNoParenthesisAfter[] = "ERROR: \"%s\" MUST NOT be followed by open parenthesis\r\n%s\r\n";
const char kReservedKeyword[] = "ERROR: \"%s\" invalid use of a reserved keyword\r\n%s\r\n";
const char kUnknownFunction[] = "ERROR: \"%s\" unknown function name. Please check the spelling\r\n%s\r\n";
const char kPrevSimpleName[] = "ERROR: \"%s\". Argument must be a simple variable name\r\n%s\r\n";
const char kPrevKeyword[] = "ERROR: \"%s\". Argument must NOT be a keyword or function name\r\n%s\r\n";
const char kMissingClose[] = "ERROR: \"%s\". Missing closed parenthesis\r\n%s\r\n";
const char kPositiveConstant[] = "ERROR: \"%s\". Argument must be positive constant\r\n%s\r\n";
const char kMccRange[] =
    "ERROR: \"%s\". Argument must be positive constant between 0 and 1007 (it is %d)\r\n%s\r\n";
const char kVarRange[] =
    "ERROR: \"%s\". Argument must be positive constant between 0 and 127 or 600 and 727 (it is "
    "%d)\r\n%s\r\n";
const char kUndefined[] = "ERROR: \"%s\" variable is UNDEFINED\r\n%s\r\n";
const char kPrefixNotAllowed[] = "ERROR: \"%s\" cannot follow HOLD or EXECIF\r\n%s\r\n";
const char kPrefixRepeated[] = "ERROR: \"%s\" can be given only once in a statement\r\n%s\r\n";
const char kParsingError[] = "\r\nPARSING ERROR\r\n";

constexpr size_t kModifiedCapacity = 8191;

struct Token {
  std::string_view text;
  size_t offset;
};

std::vector<Token> splitStatement(std::string_view line) {
  std::vector<Token> tokens;
  for (std::string_view t : splitTokens(line))
    tokens.push_back({t, static_cast<size_t>(t.data() - line.data())});
  return tokens;
}

bool isSingle(std::string_view t, const char* set) {
  return t.size() == 1 && std::strchr(set, t[0]) != nullptr;
}

// The MIDIPOST register words.
int32_t midipostRegister(std::string_view t) {
  static constexpr const char* kNames[] = {"NOTE", "ONVEL", "AFTER", "DTRIG", "DDUR", "OFFVEL"};
  for (int32_t i = 0; i < 6; ++i)
    if (equalNoCase(t, kNames[i])) return kMidipostRegisterBase + i;
  return -1;
}

// (x + 0.5) truncated, through int so that the 8-bit stores are defined.
int32_t roundGuard(double x) { return truncToInt(x + 0.5); }

std::string slotName(int32_t code) {
  char text[16];
  formatText(text, sizeof text, "$%05d", code);
  return text;
}

// One operation drafted from an item before anything is written.
struct Draft {
  int32_t opcode;
  int32_t destination;
  int32_t temporary;  // the item's own slot number (-1 for the copy)
  int32_t arguments[kMaxArguments];
  int32_t argumentCount;
  int32_t selector;
  bool oscg;
  int32_t oscMode[kOscModeCount];
  std::string item;                   // the item text
  std::vector<std::string> operands;  // as the item lists them
  int row;
};

class StatementCompiler {
 public:
  StatementCompiler(ProgramContext& c, int lineNumber)
      : c_(c),
        lineNumber_(lineNumber),
        midipost_(c.kind == ProgramKind::kMidipost),
        debug_(compilerDebugLevel(c)) {}

  int run(const char* line);

 private:
  // ---- messages ----
  int fail(const char* fmt, std::string_view a) {
    const std::string s(a);
    compilerLogFormat(c_, fmt, s.c_str(), statement_.c_str());
    return rollback();
  }
  int failStatement(const char* fmt) {
    compilerLogFormat(c_, fmt, statement_.c_str());
    return rollback();
  }
  int failNumber(const char* fmt, std::string_view a, int n) {
    const std::string s(a);
    compilerLogFormat(c_, fmt, s.c_str(), n, statement_.c_str());
    return rollback();
  }
  int failText(const char* text) {
    compilerLog(c_, text);
    return rollback();
  }
  int failPlain(const char* fmt, int n) {
    compilerLogFormat(c_, fmt, n);
    return rollback();
  }
  // Removes the variable slot the statement created (and every slot after it).
  int rollback() {
    if (createdSlot_ >= 0) {
      *c_.slotCount = createdSlot_;
      c_.slots[createdSlot_].name[0] = '\0';
    }
    return 1;
  }
  void noteCreated(int32_t slot) {
    if (createdSlot_ < 0 || slot < createdSlot_) createdSlot_ = slot;
  }
  void raise(uint8_t* flag) {
    if (flag != nullptr) *flag = 1;
  }

  bool limitsReached();
  std::string_view tokenAt(size_t i) const {
    return i < tokens_.size() ? tokens_[i].text : std::string_view();
  }
  bool append(std::string_view rewritten);

  int readExecIf(size_t& next);
  // Rewrites the token at i (and the tokens of a group) into the modified
  // instruction; returns false after logging a failure.
  bool rewriteToken(size_t& i, bool isDestination);
  bool rewriteGroup(size_t& i, bool isVar);
  bool rewritePrev(size_t& i);
  int32_t constantSlot(std::string_view text, float value);

  int compileAssignment();
  bool draftItems(const std::string& items, std::vector<Draft>& drafts, bool& copyOnly);
  void commit(std::vector<Draft>& drafts, bool copyOnly);
  void writeGuards(Operation& op) const;

  int compileLabel();
  int compileGoto(bool isExit);
  int compileIf();
  int compileMidiOut();
  int emitJump(int32_t a, int32_t b, uint8_t comparison, std::string_view label);

  ProgramContext& c_;
  int lineNumber_;
  bool midipost_;
  int debug_;
  std::string statement_;  // the tokenised statement
  std::vector<Token> tokens_;
  int quoteCount_ = 0;
  int separatorCount_ = 0;
  std::string modified_;
  int32_t createdSlot_ = -1;      // lowest slot created for the destination or a PREV variable
  int32_t destinationSlot_ = -1;  // the slot created for the destination
  int32_t destination_ = -1;
  int32_t zeroSlot_ = -1;

  // Guards.
  uint8_t hold_ = 0;
  int8_t keyLow_ = 0;
  int8_t keyHigh_ = 127;
  int8_t velocityLow_ = 0;
  int8_t velocityHigh_ = 127;
  int32_t execIfMcc_ = -1;
  float execIfMin_ = kNoExecIfMin;
  float execIfMax_ = kNoExecIfMax;
};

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
  if (modified_.size() + rewritten.size() + 1 > kModifiedCapacity) {
    failPlain(kFatalModified, static_cast<int>(kModifiedCapacity + 1));
    return false;
  }
  modified_ += rewritten;
  modified_ += ' ';
  return true;
}

int StatementCompiler::run(const char* line) {
  std::vector<char> buffer(kMaxStatementLength + 2, '\0');
  const size_t length = std::strlen(line);
  std::memcpy(buffer.data(), line, length < kMaxStatementLength ? length : kMaxStatementLength);
  int parentheses, tokenCount;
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
      if (!midipost_ && equalNoCase(t, "HOLD") && next != "=") {
        if (holdSeen) return fail(kPrefixRepeated, t);
        holdSeen = true;
        hold_ = 1;
        prefixed = true;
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
      if (!rewriteToken(i, true)) return 1;
      expect = Expect::kEquals;
      previous = tokens_[i - 1].text;
      continue;
    }
    if (expect == Expect::kEquals) {
      if (t != "=") return failStatement(kInvalidExpression);
      expect = Expect::kExpression;
    }
    if (!rewriteToken(i, false)) return 1;
    previous = tokens_[i - 1].text;
  }
  return compileAssignment();
}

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
  if (trimSpaces(text.substr(pos < text.size() ? pos : text.size())).empty())
    return failText("ERROR: EXECIF. After the parameters there must be <var> = <expression>\r\n\r\n");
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
    if (t == "-" && !isDestination && i > 0 && isSingle(tokens_[i - 1].text, "=(;*/+-^") && zeroSlot_ < 0) {
      // A unary minus before a group subtracts the group from a constant 0.
      zeroSlot_ = constantSlot("0", 0.0f);
    }
    ++i;
    return append(t);
  }

  const char first = t[0];
  if (isDigitChar(first) || first == '.' || first == '-') {
    double value;
    if (!parseNumberToken(t, &value)) return fail(kInvalidNumber, t), false;
    if (next == "=") return fail(kNoEqualAfter, t), false;
    if (next == "(") return fail(kNoParenthesisAfter, t), false;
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
    if (midipost_ ? n > 799 : (n == 143 || n > 799)) raise(c_.env.ioPairsUsed);
  } else if (prefixedNumber(t, "VAR", 3, n) && (n <= 127 || (n >= 600 && n <= 727))) {
    mcc = n <= 127 ? 600 + n : n;
  }
  if (mcc >= 0) {
    if (isDestination) destination_ = mccSlotCode(mcc);
    ++i;
    return append(slotName(mccSlotCode(mcc)));
  }

  // A variable.
  if (isDestination) {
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
    c_.slots[slot].value = 0.0f;
    c_.slots[slot].isConstant = 0;
    destination_ = slot;
    ++i;
    return append(slotName(slot));
  }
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

// ---- assignments: flattening and operations ----

int StatementCompiler::compileAssignment() {
  std::string errorText;
  std::string items;
  const int32_t firstTemporary = *c_.slotCount;
  const int flat = flattenExpression(c_, modified_, errorText, items, firstTemporary, zeroSlot_);
  if (flat == kFlattenTooLong) {
    compilerLog(c_, errorText);
    return rollback();
  }
  std::vector<Draft> drafts;
  bool copyOnly = false;
  if (flat != kFlattenOk || !draftItems(items, drafts, copyOnly)) {
    if (flat == kFlattenOk) errorText = kParsingError;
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
  if (!copyOnly && firstTemporary + operationsNeeded > kMaxResultSlots) {
    failPlain(kFatalSlots, kMaxResultSlots);
    return 1;
  }

  if (debug_ >= 2) {
    std::string listing;
    if (debug_ == 2) listing += "Original instruction:\r\n" + statement_ + "\r\n";
    listing += "Modified instruction:\r\n" + modified_ + "\r\n";
    listing += "Actual operations to perform:\r\n";
    for (size_t d = 0; d < drafts.size(); ++d) {
      std::string item = drafts[d].item;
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
  copyOnly = !items.empty() && items[0] == ';';
  {
    std::string current;
    bool quoted = false;
    for (size_t p = copyOnly ? 1 : 0; p < items.size(); ++p) {
      const char ch = items[p];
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
  if (copyOnly ? list.size() != 1 : list.size() < 2) return false;

  // The last item: destination '=' value.
  const std::string& last = list.back();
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
    if (rest != ")") return false;

    const size_t count = d.operands.size();
    if (d.row < 0) {
      if (count != 2) return false;
    } else {
      const char* signature = builtins.functions[d.row].signature;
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
      for (int a = 0; a < kMaxArguments; ++a) d.arguments[a] = kStringArgumentSlot;
      firstStored = 1;
    } else if (d.opcode == kOpRpn || d.opcode == kOpRpn2) {
      // The constant first operand is the selector.
      const int32_t slot = parseSlotName(d.operands[0]);
      if (slot < 0 || slot >= kMaxResultSlots) return false;
      d.selector = truncToInt(c_.slots[slot].value);
      firstStored = 1;
    }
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

// ---- LABEL, GOTO, EXIT, IF, MIDIOUT ----

int StatementCompiler::compileLabel() {
  const std::string_view name =
      trimSpaces(std::string_view(statement_).substr(6 < statement_.size() ? 6 : statement_.size()));
  if (name.empty()) return failStatement("ERROR: label too short\r\n%s\r\n");
  for (size_t k = 0; k < name.size() && k < 32; ++k)
    if (!isNameChar(name[k]))
      return fail("ERROR: LABEL MUST CONTAIN ONLY LETTERS AND NUMBERS: \"%s\"\r\n%s\r\n", name);
  if (name.size() >= static_cast<size_t>(kSlotNameSize))
    return fail("ERROR: LABEL TOO LONG, max 31 characters: \"%s\"\r\n%s\r\n", name);
  const int32_t count = *c_.operationCount;
  for (int32_t k = 0; k <= count && k < kMaxOperations; ++k) {
    if (!equalNoCase(c_.operations[k].label, name)) continue;
    if (c_.env.sectionNumber == -2 || k < c_.operationBase)
      return fail("ERROR: LABEL \"%s\" ALREADY DEFINED IN THE COMMON SECTION\r\n%s\r\n", name);
    return fail("ERROR: LABEL \"%s\" ALREADY DEFINED IN THIS SECTION\r\n%s\r\n", name);
  }
  copyText(c_.operations[count].label, name);
  if (debug_ >= 2) {
    const std::string s(name);
    compilerLog(c_, "Original instruction:\r\n" + statement_ + "Modified instruction:\r\n" +
                        formatString("LABEL \"%s\" is attached to OPERATION #%d\r\n", s.c_str(), count));
  }
  return 0;
}

int StatementCompiler::emitJump(int32_t a, int32_t b, uint8_t comparison, std::string_view label) {
  if (*c_.operationCount >= kMaxOperations) return failPlain(kFatalOperations, kMaxOperations);
  Operation& op = c_.operations[*c_.operationCount];
  op.opcode = kOpIf;
  op.destination = kNoDestination;
  op.arguments[0] = a;
  op.arguments[1] = b;
  op.argumentCount = comparison == kCompareAlways ? 0 : 2;
  op.comparison = comparison;
  copyText(op.targetLabel, label);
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
  if (emitJump(kUnusedJumpArgument, kUnusedJumpArgument, kCompareAlways, rest) != 0) return 1;
  if (debug_ >= 2) {
    const std::string s(rest);
    compilerLog(c_, "Original instruction:\r\n" + statement_ + "\r\nModified instruction:\r\n" +
                        (isExit ? std::string("EXIT\r\n") : formatString("GOTO \"%s\"\r\n", s.c_str())));
  }
  return 0;
}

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
      comparison = second == '>' ? kCompareNotEqual : second == '=' ? kCompareLessEqual : kCompareLess;
      break;
    case '>':
      comparison = second == '=' ? kCompareGreaterEqual : kCompareGreater;
      break;
    default:
      comparison = kCompareEqual;
      break;
  }
  if ((text[at] == '!' || text[at] == '<' || text[at] == '>') && comparison != kCompareLess &&
      comparison != kCompareGreater)
    after = at + 3;

  // GOTO or EXIT.
  const std::string_view tail = text.substr(after);
  size_t gotoAt = std::string_view::npos;
  bool isExit = false;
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
  const std::string_view label = trimSpaces(tail.substr(gotoAt + 6));
  if (secondOperand.empty()) return failStatement("ERROR: operator 2 too short\r\n%s\r\n");
  if (isExit && !label.empty()) return failStatement("ERROR: no label needed after EXIT\r\n%s\r\n");
  if (!isExit && label.empty()) return failStatement("ERROR: label too short in IF clause\r\n%s\r\n");
  if (label.size() >= static_cast<size_t>(kSlotNameSize))
    return fail("ERROR: LABEL TOO LONG, max 31 characters: \"%s\"\r\n%s\r\n", label);

  // Two plain numbers decide the condition now.
  double x, y;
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
  if (text.find('=') != std::string_view::npos || text.find('"') != std::string_view::npos ||
      separatorCount_ < 3)
    return failStatement(syntax);
  // The fields between "MIDIOUT " and the first three separators.
  std::string_view fields[3];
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
  const std::string expression(trimSpaces(text.substr(pos)));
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
  if (!(time >= 0.0 && time <= 16.0))
    return failStatement("\r\nSYNTAX ERROR: <T> must be between 0 and 16\r\n%s\r\n");

  if (debug_ >= 2) compilerLog(c_, "\r\nParsing operand 1: \"" + expression + "\"\r\n");
  const int32_t slot = resolveOperandSlot(c_, expression, lineNumber_);
  if (slot < 0) {
    compilerLogFormat(c_, "\r\nERROR for operand 1: \"%s\"\r\n%s\r\n", expression.c_str(),
                      statement_.c_str());
    return 1;
  }
  if (*c_.operationCount >= kMaxOperations) return failPlain(kFatalOperations, kMaxOperations);
  Operation& op = c_.operations[*c_.operationCount];
  op.opcode = kOpMidiOut;
  op.destination = kNoDestination;
  op.arguments[0] = slot;
  op.argumentCount = 1;
  op.midiOutTime = static_cast<float>(time);
  op.midiOutTarget = static_cast<int32_t>((channel < 0 ? 16 : channel) * 1024 + mcc);
  // No HOLD or EXECIF prefix reaches a MIDIOUT statement.
  writeGuards(op);
  *c_.operationCount += 1;
  if (c_.env.midiOutCompiled != nullptr) *c_.env.midiOutCompiled = 1;
  if (debug_ >= 2)
    compilerLog(c_, "\r\nModified instruction:\r\n" + formatString("MIDIOUT %d, %d, %.8f, $%05d\r\n",
                                                                   static_cast<int>(mcc),
                                                                   static_cast<int>(channel), time, slot));
  return 0;
}

}  // namespace

int compileStatement(ProgramContext& c, const char* line, int lineNumber) {
  StatementCompiler compiler(c, lineNumber);
  return compiler.run(line);
}

int rejectDanglingLabel(ProgramContext& c) {
  const int32_t count = *c.operationCount;
  if (count < 0 || count >= kMaxOperations || c.operations[count].label[0] == '\0') return 0;
  compilerLogFormat(c, "ERROR: LABEL \"%s\" IS NOT FOLLOWED BY ANY OPERATION\r\n", c.operations[count].label);
  c.operations[count].label[0] = '\0';
  return 1;
}

}  // namespace velostrin
