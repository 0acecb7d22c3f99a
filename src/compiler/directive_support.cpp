/*
 * Helpers that directive handlers share. Errors and warnings go to the plug-in log in three
 * layouts: header, message, raw line; header, raw line, bare message; or raw line first, then
 * header and message. Each error function returns 1. The file also checks a sample's size against
 * the sample memory budget and reads integers and reals whose sign, or exponent sign, the
 * statement-mode tokeniser set apart. DirectiveForm tokenises a raw line again in directive mode,
 * and DirectiveParameterReader walks its semicolon-separated parameters one call at a time.
 */
#include "compiler/directive_support.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/number_parse.h"
#include "core/plugin.h"
#include "core/text_format.h"
#include "language/tokenizer.h"
#include "samples/sample_slot.h"

namespace velostrin {

namespace {

std::string lineHeader(const DirectiveLine& line) {
  return formatString("************ Line %d, file %s\r\n", line.lineNumber, line.path ? line.path : "");
}

const char* rawOf(const DirectiveLine& line) { return line.rawLine ? line.rawLine : ""; }

// Formats into a 512-byte stack buffer through a copy of the va_list, since formatting consumes
// it. If the result does not fit, it allocates n + 1 bytes, formats again from the original list
// and trims the terminator.
std::string formatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[512];
  const int n = formatTextV(small, sizeof small, format, copy);
  va_end(copy);
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  formatTextV(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

int directiveError(Plugin& p, const DirectiveLine& line, const char* message) {
  const std::string entry = lineHeader(line) + "ERROR: " + message + "\r\n" + rawOf(line) + "\r\n";
  appendLog(p.log, entry.c_str());
  return 1;
}

int directiveErrorFormat(Plugin& p, const DirectiveLine& line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = formatV(format, args);
  va_end(args);
  return directiveError(p, line, message.c_str());
}

// Sums the float channel bytes held by every slot except `slot`, because that slot's samples are
// about to be replaced. It tests `bytes <= budget - held` rather than `held + bytes <= budget`, so
// the sum cannot overflow. Example: a 100 MB budget, 60 MB held and 50 MB asked for gives an error
// reporting 50.0 MB needed and 40.0 MB free.
int checkSampleMemory(Plugin& p, const DirectiveLine& line, const char* keyword, int32_t slot, int64_t bytes) {
  int64_t held = 0;
  for (int32_t i = 0; p.samples.slots && i < p.samples.count; ++i) {
    if (i == slot) continue;
    const SampleSlot& s = p.samples.slots[i];
    const int64_t channelBytes = static_cast<int64_t>(std::max(s.length, 0)) * static_cast<int64_t>(sizeof(float));
    held += (s.left ? channelBytes : 0) + (s.right ? channelBytes : 0);
  }
  const int64_t budget = p.engine.sampleMemoryBudget;
  if (bytes >= 0 && held <= budget && bytes <= budget - held) return 0;
  constexpr double kMb = 1024.0 * 1024.0;
  return directiveErrorFormat(
      p, line, "%s. Not enough sample memory: %.1f MB needed, %.1f MB of the %.1f MB budget free (MAXSAMPLEMEM)",
      keyword, static_cast<double>(bytes) / kMb, static_cast<double>(std::max<int64_t>(budget - held, 0)) / kMb,
      static_cast<double>(budget) / kMb);
}

// Logs the header and raw line first, then the message exactly as given, with no "ERROR:" prefix
// and no line end added.
int directiveErrorAfterLine(Plugin& p, const DirectiveLine& line, const char* message) {
  appendLog(p.log, lineHeader(line).c_str());
  appendLog(p.log, rawOf(line));
  appendLog(p.log, "\r\n");
  appendLog(p.log, message);
  return 1;
}

int directiveErrorLineFirst(Plugin& p, const DirectiveLine& line, const char* message) {
  appendLog(p.log, rawOf(line));
  appendLog(p.log, "\r\n");
  const std::string entry = lineHeader(line) + "ERROR: " + message + "\r\n";
  appendLog(p.log, entry.c_str());
  return 1;
}

int directiveErrorLineFirstFormat(Plugin& p, const DirectiveLine& line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = formatV(format, args);
  va_end(args);
  return directiveErrorLineFirst(p, line, message.c_str());
}

void directiveWarningFormat(Plugin& p, const DirectiveLine& line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = formatV(format, args);
  va_end(args);
  const std::string entry = lineHeader(line) + "Warning: " + message + "\r\n";
  appendLog(p.log, entry.c_str());
}

// The COMMON section is the state in which the section counter reads -2.
bool inCommonSection(const Plugin& p) { return p.layers.sectionCounter.load() == -2; }

// Invalid when nothing parses as a number, or when the number is followed by something other than
// the end or a blank: "12" and "12 x" are valid, "12x" is not.
bool isInvalidNumber(const char* text) {
  double v;
  const size_t used = parseDouble(text, &v);
  if (used == 0) return true;
  const char c = text[used];
  return c != '\0' && c != ' ';
}

float atLeastOneThousandth(float x) { return x > 0.001f ? x : 0.001f; }

namespace {

// The text with a sign that the statement-mode tokeniser set apart from its
// number ("- 4") joined to it again: a sign written before a number belongs
// to it in every directive.
std::string withJoinedSign(const char* text) {
  while (*text == ' ') ++text;
  // "- 4" becomes "-4" and "+ .5" becomes "+.5". A sign followed by anything other than a digit or
  // a point is left apart.
  std::string s(text);
  if (s.size() >= 3 && (s[0] == '+' || s[0] == '-') && s[1] == ' ' &&
      ((s[2] >= '0' && s[2] <= '9') || s[2] == '.'))
    s.erase(1, 1);
  return s;
}

}  // namespace

bool readInteger(const char* rawText, int* out) {
  const std::string joined = withJoinedSign(rawText);
  const char* text = joined.c_str();
  long long v;
  if (parseInteger(text, &v) == 0) return false;
  *out = v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
  return true;
}

bool readReal(const char* rawText, float* out) {
  const std::string signJoined = withJoinedSign(rawText);
  const char* text = signJoined.c_str();
  double v;
  const size_t used = parseDouble(text, &v);
  if (used == 0) return false;
  // An exponent whose sign the statement-mode tokeniser set apart: "1e - 7".
  const char* e = text + used;
  // For "1e - 7" the first parse stops at "1". The text is rebuilt as "1e-7" and parsed again,
  // which gives 1e-7 instead of 1.
  if ((e[0] == 'e' || e[0] == 'E') && e[1] == ' ' && (e[2] == '-' || e[2] == '+') && e[3] == ' ' &&
      e[4] >= '0' && e[4] <= '9') {
    std::string joined(text, used);
    joined += 'e';
    joined += e[2];
    joined += e + 4;
    parseDouble(joined.c_str(), &v);
  }
  *out = static_cast<float>(v);
  return true;
}

// Skips the keyword and the one character after it. If the text is no longer than the keyword, it
// returns the terminating null.
const char* textAfterKeyword(const char* text, const char* keyword) {
  const size_t n = std::strlen(keyword);
  const size_t length = std::strlen(text);
  return text + (length > n ? n + 1 : length);
}

bool hasPlainShape(const DirectiveLine& line, const char* keyword, bool separatorsAllowed,
                   const char* firstCharacters) {
  // A plain shape has no quotes, parentheses or tokens, and its first parameter character must be
  // one of `firstCharacters`. An empty parameter fails, because strchr would otherwise match the
  // null terminator.
  if (line.quoteCount != 0 || line.parenthesisCount != 0 || line.tokenCount != 0) return false;
  if (!separatorsAllowed) return false;
  const char c = *textAfterKeyword(line.text, keyword);
  return c != '\0' && std::strchr(firstCharacters, c) != nullptr;
}

// The buffer is zero-filled and two bytes longer than the copy, so a line cut at kCapacity stays
// terminated for the tokeniser.
DirectiveForm::DirectiveForm(const char* rawLine) : text(kCapacity + 2, '\0') {
  const size_t length = std::strlen(rawLine);
  std::memcpy(text.data(), rawLine, length < kCapacity ? length : kCapacity);
  tokenizeLine(text.data(), kTokenizeDirective, quotes, separators, parentheses, words, kSignJoinPlain);
}

// Everything after the first blank, or an empty string when the line has no blank.
const char* DirectiveForm::parameters() const {
  const char* blank = std::strchr(text.data(), ' ');
  return blank ? blank + 1 : text.data() + std::strlen(text.data());
}

DirectiveParameter DirectiveParameterReader::read() {
  DirectiveParameter result;
  // A quoted parameter takes the text up to the closing quote, or the rest of the line if the
  // quote never closes. For an unquoted one, the number is parsed only when valid. Either way the
  // reader then moves past the next semicolon and its blanks, or to the end.
  if (*at_ == '"') {
    result.isText = true;
    const char* close = std::strchr(at_ + 1, '"');
    const char* end = close ? close : at_ + std::strlen(at_);
    result.text.assign(at_ + 1, end);
    at_ = close ? close + 1 : end;
  } else {
    result.validNumber = !isInvalidNumber(at_);
    if (result.validNumber) parseDouble(at_, &result.number);
  }
  const char* semicolon = std::strchr(at_, ';');
  if (!semicolon) {
    at_ += std::strlen(at_);
  } else {
    at_ = semicolon + 1;
    while (*at_ == ' ') ++at_;
  }
  return result;
}

}  // namespace velostrin
