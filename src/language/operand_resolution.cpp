#include "language/operand_resolution.h"

#include <climits>
#include <cstring>
#include <vector>

#include "core/text_format.h"
#include "core/text_util.h"
#include "language/builtin_table.h"
#include "language/language_support.h"
#include "language/statement_compiler.h"
#include "language/tokenizer.h"

namespace velostrin {

namespace {

const char kFatalItems[] =
    "\r\n*******************\r\nFATAL ERROR: limit of %d characters of operation items "
    "reached\r\n*******************\r\n";

void raise(uint8_t* flag) {
  if (flag != nullptr) *flag = 1;
}

// MCC 143 and the MCCs above 799 are the input and output pairs.
void noteMccUse(const ProgramContext& c, int mcc) {
  if (mcc == 143 || mcc > 799) raise(c.env.ioPairsUsed);
}

// "MCC ( n )" or "VAR ( n )": the number between the parentheses, or a
// negative result. `applies` is cleared when the first ')' is not the last
// character, so that the other forms are tried.
int32_t parenthesisedNumber(std::string_view text, bool& applies) {
  applies = true;
  const size_t close = text.find(')');
  if (close == std::string_view::npos) return kOperandMissingParenthesis;
  if (close != text.size() - 1) {
    applies = false;
    return 0;
  }
  const size_t open = text.find('(');
  if (open == std::string_view::npos || open > close) return kOperandBadReference;
  std::string_view inner = text.substr(open + 1, close - open - 1);
  if (inner.size() < 3 || inner.front() != ' ' || inner.back() != ' ') return kOperandBadReference;
  inner = inner.substr(1, inner.size() - 2);
  if (!isAllDigits(inner)) return kOperandBadReference;
  return parseSmallNumber(inner);
}

// ---- flattening ----

struct PostfixToken {
  std::string text;
  char separator;  // ' ', or ';' after the first token of a call's first argument
};

struct StackEntry {
  std::string text;
  bool marked;  // carries the first-argument marker
};

bool isOperatorToken(std::string_view t) { return t.size() == 1 && std::strchr("*+-/=^", t[0]) != nullptr; }

bool isNameEntry(const std::string& t) {
  return !(t.size() == 1 && std::strchr("*+-/=^()", t[0]) != nullptr);
}

// Whether the stack top leaves before an incoming operator.
bool popsBefore(const std::string& top, char incoming) {
  if (isNameEntry(top)) return true;
  switch (top[0]) {
    case '^':
      return std::strchr("*+-/=", incoming) != nullptr;
    case '*':
    case '/':
      return std::strchr("*/+-=", incoming) != nullptr;
    case '+':
    case '-':
      return std::strchr("+-=", incoming) != nullptr;
    case '=':
      return incoming == '=';
    default:
      return false;
  }
}

bool isQuoted(std::string_view t) { return !t.empty() && t[0] == '"'; }

// A 'c' parameter: a whole number, or the slot of a numeric constant.
bool isNumericConstant(const ProgramContext& c, std::string_view t) {
  double v;
  if (parseNumberToken(t, &v)) return true;
  const int32_t slot = parseSlotName(t);
  return slot >= 0 && slot < *c.slotCount && c.slots[slot].isConstant == 1;
}

constexpr const char* kFlatTwoTokens =
    "ERROR: parsing error. Two consecutive tokens without an allowed separator\r\n";
constexpr const char* kFlatUnbalanced = "ERROR: unbalanced Parenthesis or parameters without a function\r\n";
constexpr const char* kFlatParsing = "\r\nPARSING ERROR\r\n";

// Expression-mode tokenisation of the text into `line`: every argument
// becomes its own group. The quotes must pair up, and one equal sign stand.
int tokenizeFlatExpression(std::string_view text, std::vector<char>& line, std::string& errorText) {
  line.assign(8193, '\0');
  const size_t copied = text.size() < 8191 ? text.size() : 8191;
  std::memcpy(line.data(), text.data(), copied);
  int quotes, separators, parentheses, equals;
  tokenizeLine(line.data(), kTokenizeExpression, quotes, separators, parentheses, equals, kSignJoinPlain);
  if (quotes & 1) {
    errorText = "ERROR: unmatched quotes\r\n";
    return kFlattenFailed;
  }
  if (equals > 1) {
    errorText = "ERROR: more than one equal sign\r\n";
    return kFlattenFailed;
  }
  if (equals == 0) {
    errorText = "ERROR: no equal sign\r\n";
    return kFlattenFailed;
  }
  return kFlattenOk;
}

// Operator precedence conversion of the tokens to postfix; a call's name
// follows its arguments, its first argument marked with ';'.
int flatPostfix(const std::vector<std::string_view>& tokens, int32_t zeroSlot,
                std::vector<PostfixToken>& postfix, std::string& errorText) {
  std::vector<StackEntry> stack;
  bool expectOperand = true;
  bool pendingFirst = false;
  char previous = 0;
  auto pushOperand = [&](std::string operand) {
    postfix.push_back({std::move(operand), pendingFirst ? ';' : ' '});
    pendingFirst = false;
  };
  // A negation waits on the stack as "~" (above every binary operator) and
  // leaves it as the subtraction from the constant 0 pushed before its operand.
  auto emit = [&](const StackEntry& e) {
    postfix.push_back({e.text == "~" ? std::string("-") : e.text, e.marked ? ';' : ' '});
  };
  auto pushOperator = [&](char op) {
    while (!stack.empty() && stack.back().text != "(" && popsBefore(stack.back().text, op)) {
      emit(stack.back());
      stack.pop_back();
    }
    stack.push_back({std::string(1, op), false});
    expectOperand = true;
  };

  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view t = tokens[i];
    const std::string_view next = i + 1 < tokens.size() ? tokens[i + 1] : std::string_view();
    const char first = t[0];
    if (isQuoted(t) || isDigitChar(first) || first == '.') {
      if (!expectOperand) {
        errorText = kFlatTwoTokens;
        return kFlattenFailed;
      }
      pushOperand(std::string(t));
      expectOperand = false;
    } else if (t == "-" && expectOperand && previous != ')') {
      if (!next.empty() && (isDigitChar(next[0]) || next[0] == '.')) {
        pushOperand("-" + std::string(next));
        expectOperand = false;
        ++i;
      } else {
        if (zeroSlot < 0) {
          errorText = kFlatParsing;
          return kFlattenFailed;
        }
        // Negation of a name, a call or a group binds tighter than any
        // binary operator: 2 ^ -b is 2 ^ (0 - b), 6 / -(2) is 6 / (0 - 2).
        char zero[8];
        formatText(zero, sizeof zero, "$%05d", zeroSlot);
        pushOperand(zero);
        stack.push_back({"~", false});
        expectOperand = true;
      }
    } else if (t == "+" && expectOperand && previous != ')' && !next.empty() &&
               (isDigitChar(next[0]) || next[0] == '.' ||
                (static_cast<unsigned char>(next[0]) >= 64 && static_cast<unsigned char>(next[0]) < 128))) {
      // A unary plus is dropped.
    } else if (isOperatorToken(t)) {
      pushOperator(first);
    } else if (t == "(") {
      stack.push_back({"(", false});
      expectOperand = true;
    } else if (t == ")") {
      for (;;) {
        if (stack.empty()) {
          errorText = kFlatUnbalanced;
          return kFlattenFailed;
        }
        StackEntry top = stack.back();
        stack.pop_back();
        if (top.text == "(") break;
        emit(top);
      }
      expectOperand = true;
    } else if (t == ";") {
      if (pendingFirst) {
        errorText = "ERROR: parsing error. After a parenthesis there must be a valid token\r\n";
        return kFlattenFailed;
      }
      expectOperand = false;
    } else {
      if (!expectOperand) {
        errorText = kFlatTwoTokens;
        return kFlattenFailed;
      }
      stack.push_back({std::string(t), pendingFirst});
      pendingFirst = next == "(";
      expectOperand = false;
    }
    previous = first;
  }
  while (!stack.empty()) {
    const StackEntry top = stack.back();
    stack.pop_back();
    if (top.text == "(" || top.text == ")") {
      errorText = kFlatUnbalanced;
      return kFlattenFailed;
    }
    emit(top);
  }
  return kFlattenOk;
}

// The number of arguments of the operator or call at postfix[k] (its name
// `name`, its signature `signature`), checked against the arguments before
// it: a call's list must start at its first-argument marker and hold no
// other. The arguments are postfix[k - arity .. k).
int flatCallArity(const std::vector<PostfixToken>& postfix, size_t k, bool isOperator,
                  const std::string& name, const char* signature, size_t& arity, std::string& errorText) {
  char buffer[512];
  if (!isOperator && isVariadicSignature(signature)) {
    size_t j = k;
    while (j > 0 && postfix[j - 1].separator != ';') --j;
    if (j == 0) {
      formatText(buffer, sizeof buffer, "ERROR in %s: EMPTY PARAMETERS LIST IS NOT ALLOWED\r\n",
                 name.c_str());
      errorText = buffer;
      return kFlattenFailed;
    }
    arity = k - (j - 1);
    if (arity > static_cast<size_t>(kMaxOscgArguments)) {
      formatText(buffer, sizeof buffer,
                 "ERROR in %s: NUMBER OF PARAMETERS MUST BE LESS THAN %d (IT'S %d)\r\n", name.c_str(),
                 kMaxOscgArguments, static_cast<int>(arity));
      errorText = buffer;
      return kFlattenFailed;
    }
  } else {
    arity = static_cast<size_t>(signatureArity(signature));
    // Optional trailing parameters: the call's own list, from its
    // first-argument marker, decides when its length is one the signature
    // allows; otherwise the required length is checked as for any call.
    const size_t required = static_cast<size_t>(requiredArity(signature));
    if (!isOperator && required < arity) {
      size_t j = k;
      while (j > 0 && postfix[j - 1].separator != ';') --j;
      const size_t given = k - (j > 0 ? j - 1 : k);
      arity = j > 0 && given >= required && given <= arity ? given : required;
    }
  }
  if (arity > k) {
    errorText = kFlatParsing;
    return kFlattenFailed;
  }
  const size_t firstArgument = k - arity;
  if (!isOperator) {
    char found = 0;
    if (postfix[firstArgument].separator != ';') {
      found = postfix[firstArgument].separator;
    } else {
      for (size_t a = firstArgument + 1; a < k && found == 0; ++a)
        if (postfix[a].separator != ' ') found = postfix[a].separator;
    }
    if (found != 0) {
      if (isVariadicSignature(signature))
        formatText(buffer, sizeof buffer, "ERROR in %s: EMPTY PARAMETERS LIST IS NOT ALLOWED\r\n",
                   name.c_str());
      else
        formatText(buffer, sizeof buffer, "ERROR in %s: WRONG PARAM NUMBER: MUST BE %d %c\r\n", name.c_str(),
                   requiredArity(signature), found);
      errorText = buffer;
      return kFlattenFailed;
    }
  }
  return kFlattenOk;
}

// The kinds of the arguments postfix[firstArgument .. + arity) against the
// signature's letters (n and * no string, s a string, c a numeric
// constant), from the last to the first.
int checkFlatArgumentKinds(const ProgramContext& c, const std::vector<PostfixToken>& postfix,
                           size_t firstArgument, size_t arity, const char* signature, const std::string& name,
                           std::string& errorText) {
  char buffer[512];
  for (size_t a = arity; a-- > 0;) {
    const std::string& argument = postfix[firstArgument + a].text;
    const char letter = signature[a];
    const int number = static_cast<int>(a) + 1;
    const char* message = nullptr;
    if ((letter == 'n' || letter == '*' || letter == 'o') && isQuoted(argument))
      message = "ERROR in %s: PARAMETER %d MUST ***NOT*** BE A STRING!\r\n";
    else if (letter == 's' && !isQuoted(argument))
      message = "ERROR in %s: PARAMETER %d MUST BE A STRING!\r\n";
    else if (letter == 'c' && !isNumericConstant(c, argument))
      message = "ERROR in %s: PARAMETER %d MUST BE A NUMERIC CONSTANT!\r\n";
    if (message != nullptr) {
      formatText(buffer, sizeof buffer, message, name.c_str(), number);
      errorText = buffer;
      return kFlattenFailed;
    }
  }
  return kFlattenOk;
}

// Reduction of the postfix into items (see flattenExpression).
int reduceFlatPostfix(const ProgramContext& c, std::vector<PostfixToken>& postfix, int32_t firstTemporary,
                      std::string& items, std::string& errorText) {
  const BuiltinFunctionTable& builtins = *c.builtins;
  std::string operations;  // ";item" per operator or call
  std::string final;
  int32_t temporary = firstTemporary;
  bool finished = false;
  char buffer[512];
  size_t k = 0;
  while (k < postfix.size() && !finished) {
    const std::string& t = postfix[k].text;
    const bool isOperator = isOperatorToken(t);
    const int row = isOperator || isQuoted(t) ? -1 : findFunctionRow(builtins, t, kMccRow);
    if (!isOperator && row < 0) {
      ++k;
      continue;
    }
    // The name as the items and messages show it: "SIN " or "+ ".
    const std::string name = isOperator ? t + " " : builtins.functions[row].name;
    const char* signature = builtins.functions[isOperator ? kOperatorRow : row].signature;
    size_t arity = 0;
    if (flatCallArity(postfix, k, isOperator, name, signature, arity, errorText) != kFlattenOk)
      return kFlattenFailed;
    const size_t firstArgument = k - arity;
    if (checkFlatArgumentKinds(c, postfix, firstArgument, arity, signature, name, errorText) != kFlattenOk)
      return kFlattenFailed;
    if (isOperator && t == "=") {
      // The end of the statement: it must take the whole postfix.
      if (firstArgument != 0 || k + 1 != postfix.size()) {
        errorText = kFlatParsing;
        return kFlattenFailed;
      }
      final = postfix[0].text + "=" + postfix[1].text;
      finished = true;
      break;
    }
    char temporaryName[8];
    formatText(temporaryName, sizeof temporaryName, "$%05d", temporary);
    std::string item = ";";
    item += temporaryName;
    item += "=";
    item += name;
    item += "(";
    for (size_t a = firstArgument; a < k; ++a) {
      item += postfix[a].text;
      item += ' ';
    }
    item += ")";
    if (operations.size() + item.size() > kItemListCapacity) {
      formatText(buffer, sizeof buffer, kFatalItems, static_cast<int>(kItemListCapacity + 1));
      errorText = buffer;
      return kFlattenTooLong;
    }
    operations += item;
    // An operator's result takes over the first-argument marker of its first
    // operand; a call keeps the marker its name carried.
    const char separator = isOperator ? postfix[firstArgument].separator : postfix[k].separator;
    postfix.erase(postfix.begin() + static_cast<std::ptrdiff_t>(firstArgument),
                  postfix.begin() + static_cast<std::ptrdiff_t>(k + 1));
    postfix.insert(postfix.begin() + static_cast<std::ptrdiff_t>(firstArgument),
                   PostfixToken{temporaryName, separator});
    ++temporary;
    k = firstArgument + 1;
  }
  if (!finished) {
    errorText = kFlatParsing;
    return kFlattenFailed;
  }
  if (operations.size() + final.size() + 1 > kItemListCapacity) {
    formatText(buffer, sizeof buffer, kFatalItems, static_cast<int>(kItemListCapacity + 1));
    errorText = buffer;
    return kFlattenTooLong;
  }
  if (operations.empty()) {
    items = ";" + final;
  } else {
    items = operations.substr(1) + ";" + final;
  }
  return kFlattenOk;
}

}  // namespace

int32_t resolveOperandSlot(ProgramContext& c, std::string_view text, int lineNumber) {
  text = trimSpaces(text);
  const int debug = compilerDebugLevel(c);

  // 1. A number.
  if (!text.empty() && (text[0] == '+' || text[0] == '-' || text[0] == '.' || isDigitChar(text[0]))) {
    double number;
    if (parseSignedNumber(text, &number)) {
      if (text.size() >= kSlotNameSize) return kOperandNameTooLong;
      const float value = toFloat(number);
      int32_t slot = findConstantSlot(c, value, true);
      if (slot < 0) {
        slot = addSlot(c, text, value, 1);
        if (slot < 0) {
          compilerLogFormat(c, kFatalSlots, kMaxResultSlots);
          return kOperandNoRoom;
        }
      }
      ResultSlot& s = c.slots[slot];
      s.isConstant = 1;
      s.value = value;
      setSlotName(s, text);
      if (debug >= 3) {
        const std::string name(text);
        compilerLogFormat(c, "Constant %s put in slot #%d : %f\r\n", name.c_str(), slot,
                          static_cast<double>(value));
      }
      return slot;
    }
  }

  // 2. and 3. MCC ( n ) and VAR ( n ).
  if (startsWithNoCase(text, "MCC ")) {
    bool applies;
    const int32_t n = parenthesisedNumber(text, applies);
    if (applies) {
      if (n < 0) return n;
      if (n > kMaxSlotMcc) return kOperandOutOfRange;
      noteMccUse(c, n);
      return mccSlotCode(n);
    }
  } else if (startsWithNoCase(text, "VAR ")) {
    bool applies;
    const int32_t n = parenthesisedNumber(text, applies);
    if (applies) {
      if (n < 0) return n;
      if (n <= 127) return mccSlotCode(600 + n);
      if (n >= 600 && n <= 727) return mccSlotCode(n);
      return kOperandOutOfRange;
    }
  }

  int n = 0;
  // 4. MCCn.
  if (prefixedNumber(text, "MCC", 4, n) && n <= kMaxSlotMcc) {
    noteMccUse(c, n);
    return mccSlotCode(n);
  }
  // 5. VARn.
  if (prefixedNumber(text, "VAR", 3, n)) {
    if (n <= 127) return kVarSlotBase - n;
    if (n >= 600 && n <= 727) return mccSlotCode(n);
  }

  // 6. A keyword.
  const int keyword = findKeyword(*c.builtins, text);
  if (keyword >= 0) {
    const int32_t code = c.builtins->keywords[keyword].code;
    if (code == 0) return kOperandReservedKeyword;
    const int32_t slot = 100000 + code;
    if (slot == kInSlot) raise(c.env.ioPairsUsed);
    if (slot >= mccSlotCode(150) && slot <= mccSlotCode(147)) raise(c.env.sendsUsed);
    return slot;
  }

  // 7. and 8. INn and OUTn.
  if (prefixedNumber(text, "IN", 2, n) && n < c.env.inputPairsMinusOne) {
    raise(c.env.ioPairsUsed);
    return n == 0 ? kInSlot : kInPairSlotBase - n;
  }
  if (prefixedNumber(text, "OUT", 2, n) && n < c.env.outputPairs) {
    if (n == 0) return kOutSlot;
    raise(c.env.ioPairsUsed);
    return kOutPairSlotBase - n;
  }

  // 9. An existing variable.
  const int32_t existing = findSlotByName(c, text);
  if (existing >= 0) {
    if (debug >= 3) {
      const std::string name(text);
      compilerLogFormat(c, "Variable %s is in slot #%d\r\n", name.c_str(), existing);
    }
    return existing;
  }

  // 10. A sub-expression, compiled into a new temporary.
  int number = 0;
  char name[kSlotNameSize];
  for (;; ++number) {
    formatText(name, sizeof name, "___%04d", number);
    if (findSlotByName(c, name) < 0) break;
  }
  const int32_t slot = addSlot(c, name, 0.0f, 0);
  if (slot < 0) {
    compilerLogFormat(c, kFatalSlots, kMaxResultSlots);
    return kOperandNoRoom;
  }
  std::string statement = name;
  statement += " = ";
  statement += text;
  const std::string frame(103, '*');
  if (debug >= 2) compilerLog(c, "\r\n" + frame + "\r\n");
  const int result = compileStatement(c, statement.c_str(), lineNumber);
  if (debug >= 2) compilerLog(c, frame + "\r\n");
  return result == 0 ? slot : kOperandSubExpressionFailed;
}

int flattenExpression(const ProgramContext& c, std::string_view text, std::string& errorText,
                      std::string& items, int32_t firstTemporary, int32_t zeroSlot) {
  errorText.clear();
  items.clear();
  std::vector<char> line;
  if (tokenizeFlatExpression(text, line, errorText) != kFlattenOk) return kFlattenFailed;
  std::vector<PostfixToken> postfix;
  if (flatPostfix(splitTokens(line.data()), zeroSlot, postfix, errorText) != kFlattenOk)
    return kFlattenFailed;
  return reduceFlatPostfix(c, postfix, firstTemporary, items, errorText);
}

}  // namespace velostrin
