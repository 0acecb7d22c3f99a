// The statement compiler's own class and what its files share: the
// messages, the tokens and the drafted operations. Included only by the
// statement compiler's files (statement_compiler.cpp, statement_assignment.cpp,
// statement_control_flow.cpp).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/float_conv.h"
#include "core/text_format.h"
#include "core/text_util.h"
#include "language/builtin_table.h"
#include "language/language_support.h"
#include "language/program_context.h"
#include "language/tokenizer.h"

namespace velostrin {

// ---- messages ----
const char kFatalOperations[] =
    "\r\n*******************\r\nFATAL ERROR: limit of %d operations reached\r\n"
    "*******************\r\n";
// Formatted with one int, the character limit of the modified instruction, and no statement;
// kModifiedCapacity holds that limit.
const char kFatalModified[] =
    "\r\n*******************\r\nFATAL ERROR: limit of %d characters of the modified "
    "instruction reached\r\n*******************\r\n";
// Takes the two offending characters as %c, then the statement.
const char kParseError[] = "PARSE ERROR: '%c' followed by '%c' not allowed.\r\n%s\r\n";
// Each of these messages takes the offending text for its first %s and the whole statement for the
// last one, which is the order fail passes them in.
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
// Formatted through failNumber: the operand text, the value found, then the statement.
const char kMccRange[] =
    "ERROR: \"%s\". Argument must be positive constant between 0 and 1007 (it is %d)\r\n%s\r\n";
const char kVarRange[] =
    "ERROR: \"%s\". Argument must be positive constant between 0 and 127 or 600 and 727 (it is "
    "%d)\r\n%s\r\n";
const char kUndefined[] = "ERROR: \"%s\" variable is UNDEFINED\r\n%s\r\n";
const char kPrefixNotAllowed[] = "ERROR: \"%s\" cannot follow HOLD or EXECIF\r\n%s\r\n";
const char kPrefixRepeated[] = "ERROR: \"%s\" can be given only once in a statement\r\n%s\r\n";
// Has no format arguments; it goes through failText and is logged as it stands.
const char kParsingError[] = "\r\nPARSING ERROR\r\n";

constexpr size_t kModifiedCapacity = 8191;

// The text is a view into the tokenised line and stays valid only while that string lives and is
// not changed; offset is where the token starts in it.
struct Token {
  std::string_view text;
  size_t offset;
};

// The offset comes from pointer arithmetic, so it is right only because splitTokens returns views
// into line itself. For "A = 1 " the token "=" gets offset 2.
inline std::vector<Token> splitStatement(std::string_view line) {
  std::vector<Token> tokens;
  for (std::string_view t : splitTokens(line))
    tokens.push_back({t, static_cast<size_t>(t.data() - line.data())});
  return tokens;
}

// True only for a one-character token found in set: "(" matches "()", but "((" does not.
inline bool isSingle(std::string_view t, const char* set) {
  return t.size() == 1 && std::strchr(set, t[0]) != nullptr;
}

// The MIDIPOST register words.
inline int32_t midipostRegister(std::string_view t) {
  // The index of the word gives the register: "ddur" (matched case-insensitively) is
  // kMidipostRegisterBase + 4. Any other word gives -1.
  static constexpr const char* kNames[] = {"NOTE", "ONVEL", "AFTER", "DTRIG", "DDUR", "OFFVEL"};
  for (int32_t i = 0; i < 6; ++i)
    if (equalNoCase(t, kNames[i])) return kMidipostRegisterBase + i;
  return -1;
}

// (x + 0.5) truncated, through int so that the 8-bit stores are defined.
inline int32_t roundGuard(double x) { return truncToInt(x + 0.5); }

// The same five-digit, zero-padded form the debug logs print: code 42 becomes "$00042".
inline std::string slotName(int32_t code) {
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
  // The debug level is read once here, and the MIDIPOST rules are fixed by c.kind for the whole
  // statement.
  StatementCompiler(ProgramContext& c, int lineNumber)
      : c_(c),
        lineNumber_(lineNumber),
        midipost_(c.kind == ProgramKind::kMidipost),
        debug_(compilerDebugLevel(c)) {}

  int run(const char* line);

 private:
  // ---- messages ----
  int fail(const char* fmt, std::string_view a) {
    // Copies the view because it need not end in a NUL, and the log's %s needs one.
    const std::string s(a);
    compilerLogFormat(c_, fmt, s.c_str(), statement_.c_str());
    return rollback();
  }
  // fmt must take exactly one %s, the statement.
  int failStatement(const char* fmt) {
    compilerLogFormat(c_, fmt, statement_.c_str());
    return rollback();
  }
  // The argument order (text, number, statement) matches kMccRange and kVarRange.
  int failNumber(const char* fmt, std::string_view a, int n) {
    const std::string s(a);
    compilerLogFormat(c_, fmt, s.c_str(), n, statement_.c_str());
    return rollback();
  }
  int failText(const char* text) {
    compilerLog(c_, text);
    return rollback();
  }
  // Logs one int and no statement, as kFatalOperations needs.
  int failPlain(const char* fmt, int n) {
    compilerLogFormat(c_, fmt, n);
    return rollback();
  }
  // Removes the variable slot the statement created (and every slot after it).
  int rollback() {
    // Setting the count back to the lowest created slot drops that slot and every slot after it.
    // The slot's name is then blanked. With nothing created, this only returns 1, so every fail
    // helper can return its result directly.
    if (createdSlot_ >= 0) {
      *c_.slotCount = createdSlot_;
      c_.slots[createdSlot_].name[0] = '\0';
    }
    return 1;
  }
  // Keeps the lowest slot: if the destination took 40 and a PREV variable took 41, createdSlot_
  // stays 40, and rollback removes both.
  void noteCreated(int32_t slot) {
    if (createdSlot_ < 0 || slot < createdSlot_) createdSlot_ = slot;
  }
  // A null flag is ignored.
  void raise(uint8_t* flag) {
    if (flag != nullptr) *flag = 1;
  }

  bool limitsReached();
  // Past the end it returns an empty view, so a lookahead beyond the last token compares as empty.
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
  // The tokenised text, with operators and separators set apart by spaces. The control-flow
  // compilers search it by character position.
  std::string statement_;  // the tokenised statement
  std::vector<Token> tokens_;
  int quoteCount_ = 0;
  // compileMidiOut requires at least three of these.
  int separatorCount_ = 0;
  std::string modified_;
  int32_t createdSlot_ = -1;      // lowest slot created for the destination or a PREV variable
  int32_t destinationSlot_ = -1;  // the slot created for the destination
  int32_t destination_ = -1;
  int32_t zeroSlot_ = -1;

  // Guards.
  uint8_t hold_ = 0;
  // These defaults (0 to 127, no EXECIF channel, open EXECIF bounds) mean no guard; emitJump
  // writes the same values by hand.
  int8_t keyLow_ = 0;
  int8_t keyHigh_ = 127;
  int8_t velocityLow_ = 0;
  int8_t velocityHigh_ = 127;
  int32_t execIfMcc_ = -1;
  float execIfMin_ = kNoExecIfMin;
  float execIfMax_ = kNoExecIfMax;
};

}  // namespace velostrin
