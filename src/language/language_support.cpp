/*
 * Provides helpers shared by the statement compilers: log output through the context's optional
 * log, character and token tests, number reading, and lookups and appends on the context's
 * result-slot table. The table's count lives behind c.slotCount. The slot lookups scan linearly
 * and compare names with an ASCII case fold. Only addSlot and setSlotName write to the table.
 */
#include "language/language_support.h"

#include <cfloat>
#include <climits>
#include <cstdarg>
#include <limits>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/number_parse.h"
#include "core/text_format.h"
#include "core/text_util.h"
#include "language/builtin_table.h"

namespace velostrin {

namespace {
// Room for the longest message: a statement and a modified instruction of
// 8192 characters each, plus the message's own words.
constexpr size_t kLongMessageSize = 3 * 8192 + 1024;
}  // namespace

int compilerDebugLevel(const ProgramContext& c) { return c.env.log != nullptr ? logLevel(*c.env.log) : 0; }

void compilerLog(const ProgramContext& c, std::string_view text) {
  if (c.env.log == nullptr) return;
  // The copy gives appendLog the terminating NUL that a view does not carry.
  const std::string copy(text);
  appendLog(*c.env.log, copy.c_str());
}

void compilerLogFormat(const ProgramContext& c, const char* fmt, ...) {
  if (c.env.log == nullptr) return;
  std::vector<char> buffer(kLongMessageSize);
  va_list args;
  va_start(args, fmt);
  formatTextV(buffer.data(), buffer.size(), fmt, args);
  va_end(args);
  appendLog(*c.env.log, buffer.data());
}

bool isIdentifier(std::string_view text) {
  // Every byte from 'A' up to 0x7F counts, so '_', '[' and lowercase letters are name characters.
  // "IN2" passes and "2IN" fails.
  if (text.empty() || !isNameStartChar(text[0])) return false;
  for (char ch : text)
    if (!isNameChar(ch)) return false;
  return true;
}

bool isAllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char ch : text)
    if (!isDigitChar(ch)) return false;
  return true;
}

int parseSmallNumber(std::string_view digits) {
  long long n = 0;
  for (char ch : digits) {
    n = n * 10 + (ch - '0');
    // The cap is checked after every digit, so n never exceeds INT_MAX * 10 + 9 and the long long
    // cannot overflow. For example, "2147483648" returns INT_MAX. The digits are not checked here,
    // and an empty run gives 0.
    if (n > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(n);
}

bool prefixedNumber(std::string_view text, std::string_view prefix, size_t maxDigits, int& n) {
  // The size test demands one to maxDigits digits. "MCC12" with prefix "MCC" and maxDigits 3 gives
  // n = 12, while "MCC" and "MCC1234" fail. n is left untouched on any failure.
  if (text.size() <= prefix.size() || text.size() > prefix.size() + maxDigits) return false;
  if (!startsWithNoCase(text, prefix)) return false;
  const std::string_view digits = text.substr(prefix.size());
  if (!isAllDigits(digits)) return false;
  n = parseSmallNumber(digits);
  return true;
}

const char kFatalSlots[] =
    "\r\n*******************\r\nFATAL ERROR: limit of %d TEMPORARY STORAGE reached\r\n"
    "*******************\r\n";

bool parseNumberToken(std::string_view text, double* value) {
  // A leading space is refused, and the parse must use every character, so both "1.5x" and " 1"
  // fail. *value changes only on success.
  if (text.empty() || text[0] == ' ') return false;
  const std::string copy(text);
  double v = 0.0;
  const size_t used = parseDouble(copy.c_str(), &v);
  if (used == 0 || used != copy.size()) return false;
  *value = v;
  return true;
}

bool parseSignedNumber(std::string_view text, double* value) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
    if (!text.empty() && text[0] == ' ') text.remove_prefix(1);
  }
  // A second sign is refused: "- 3" gives -3, but "--3" and "+-3" fail.
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  double v = 0.0;
  if (!parseNumberToken(text, &v)) return false;
  *value = negative ? -v : v;
  return true;
}

float toFloat(double value) {
  // Converting a double outside the float range to float is undefined in C++, so such values are
  // mapped to infinities first. NaN fails both tests and passes through the cast.
  if (value > FLT_MAX) return std::numeric_limits<float>::infinity();
  if (value < -FLT_MAX) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

int32_t parseSlotName(std::string_view text) {
  // Requires exactly "$" and five digits: "$00042" gives 42, and the result ranges from 0 to
  // 99999.
  if (text.size() != 6 || text[0] != '$') return -1;
  int32_t code = 0;
  for (size_t i = 1; i < 6; ++i) {
    if (!isDigitChar(text[i])) return -1;
    code = code * 10 + (text[i] - '0');
  }
  return code;
}

int32_t findSlotByName(const ProgramContext& c, std::string_view name, int32_t except) {
  const int32_t count = *c.slotCount;
  // The except argument lets a caller look for another slot with the same name as one it already
  // holds.
  for (int32_t i = 0; i < count; ++i)
    if (i != except && equalNoCase(c.slots[i].name, name)) return i;
  return -1;
}

int32_t findLastSlotByName(const ProgramContext& c, std::string_view name) {
  for (int32_t i = *c.slotCount - 1; i >= 0; --i)
    if (equalNoCase(c.slots[i].name, name)) return i;
  return -1;
}

int32_t findConstantSlot(const ProgramContext& c, float value, bool last) {
  int32_t found = -1;
  const int32_t count = *c.slotCount;
  for (int32_t i = 0; i < count; ++i) {
    // Equality is exact, so NaN never matches. Only slots with isConstant == 1 count. When last is
    // set, the scan runs on to the final match.
    if (c.slots[i].isConstant == 1 && c.slots[i].value == value) {
      found = i;
      if (!last) break;
    }
  }
  return found;
}

int32_t addSlot(const ProgramContext& c, std::string_view name, float value, uint8_t isConstant) {
  const int32_t index = *c.slotCount;
  // When the table is full, nothing is written and the count stays the same; the count rises only
  // after the slot has been filled.
  if (index >= kMaxResultSlots) return -1;
  ResultSlot& slot = c.slots[index];
  slot.value = value;
  slot.isConstant = isConstant;
  setSlotName(slot, name);
  *c.slotCount = index + 1;
  return index;
}

void setSlotName(ResultSlot& slot, std::string_view name) { copyText(slot.name, name); }

std::string_view trimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The tokens of a single-spaced line; a quoted string is one token.
std::vector<std::string_view> splitTokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    size_t end;
    // A quoted token runs through its closing quote, or to the end of the line when that quote is
    // missing. A quote inside a token does not start a quoted token. For example, OSCG "Sg" 1
    // gives OSCG, "Sg" with its quotes, and 1.
    if (line[i] == '"') {
      end = line.find('"', i + 1);
      end = end == std::string_view::npos ? line.size() : end + 1;
    } else {
      end = line.find(' ', i);
      if (end == std::string_view::npos) end = line.size();
    }
    tokens.push_back(line.substr(i, end - i));
    i = end;
  }
  return tokens;
}

}  // namespace velostrin
