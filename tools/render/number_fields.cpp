/*
 * Parses one text field as one number. Blanks and tabs around it are trimmed, and the parse must
 * consume every remaining character, so "12x" and "" are refused.
 */
#include "number_fields.h"

#include <cmath>

#include "core/number_parse.h"

namespace velostrin::render {

namespace {

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

bool parseWholeNumber(const std::string& text, double* out) {
  const std::string t = trimmed(text);
  if (t.empty()) return false;
  double value = 0.0;
  const size_t used = parseDouble(t.c_str(), &value);
  // Infinities and NaN are refused even when the parser consumes the whole text.
  if (used != t.size() || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

bool parseWholeInteger(const std::string& text, long long* out) {
  const std::string t = trimmed(text);
  if (t.empty()) return false;
  long long value = 0;
  const size_t used = parseInteger(t.c_str(), &value);
  if (used != t.size()) return false;
  *out = value;
  return true;
}

}  // namespace velostrin::render
