#include "core/number_parse.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <system_error>

namespace velostrin {

namespace {

// The blanks strtod and strtol skip in the C locale.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// For a decimal number that does not fit a double: true when its magnitude is
// too large (overflow), false when too small (underflow). [p, end) is the
// number without sign.
bool isOverflow(const char* p, const char* end) {
  long long firstDigit = 0;  // decimal exponent of the first non-zero digit
  bool found = false;
  bool inFraction = false;
  long long fractionIndex = 0;
  for (; p < end; ++p) {
    char c = *p;
    if (c == '.') {
      inFraction = true;
      continue;
    }
    if (!isDigit(c)) break;
    if (inFraction) {
      ++fractionIndex;
      if (!found && c != '0') {
        found = true;
        firstDigit = -fractionIndex;
      }
    } else {
      if (found) {
        ++firstDigit;
      } else if (c != '0') {
        found = true;
        firstDigit = 0;
      }
    }
  }
  if (!found) return false;
  long long exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    for (; p < end && isDigit(*p); ++p) {
      if (exponent < 1000000000LL) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
  }
  return firstDigit + exponent > 0;
}

}  // namespace

size_t parseDouble(const char* text, double* out) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (isBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p == '+' || *p == '-') return 0;  // from_chars would take a second '-'
  // from_chars takes neither a sign of its own here nor a length limit other
  // than the end pointer: the text is NUL-terminated, so find its end first.
  const char* end = p;
  while (*end != '\0') ++end;
  double value = 0.0;
  std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
  if (r.ptr == p) return 0;
  if (r.ec == std::errc::result_out_of_range) {
    value = isOverflow(p, r.ptr) ? HUGE_VAL : 0.0;
  } else if (r.ec != std::errc()) {
    return 0;
  }
  if (out != nullptr) *out = negative ? -value : value;
  return static_cast<size_t>(r.ptr - text);
}

size_t parseInteger(const char* text, long long* out) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (isBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!isDigit(*p)) return 0;
  // Accumulate towards the sign's side so that LLONG_MIN itself fits.
  long long value = 0;
  bool saturated = false;
  for (; isDigit(*p); ++p) {
    int d = *p - '0';
    if (saturated) continue;
    if (negative) {
      if (value < (LLONG_MIN + d) / 10) {
        value = LLONG_MIN;
        saturated = true;
      } else {
        value = value * 10 - d;
      }
    } else {
      if (value > (LLONG_MAX - d) / 10) {
        value = LLONG_MAX;
        saturated = true;
      } else {
        value = value * 10 + d;
      }
    }
  }
  if (out != nullptr) *out = value;
  return static_cast<size_t>(p - text);
}

}  // namespace velostrin
