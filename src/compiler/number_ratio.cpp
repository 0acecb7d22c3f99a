/*
 * Decides between a ratio and a plain number from where the marks fall, then reads each part with
 * parseDouble. A ratio part that fails to parse counts as 1, while a plain number that fails gives
 * the default.
 */
#include "compiler/number_ratio.h"

#include <cstring>

#include "core/number_parse.h"

namespace velostrin {

float parseNumberOrRatio(const char* text, float defaultValue) {
  if (!text) return defaultValue;
  const char* slash = std::strchr(text, '/');
  const char* comma = std::strchr(text, ',');
  const char* backslash = std::strchr(text, '\\');
  const bool ratio = (slash && (!comma || slash < comma)) || backslash;
  if (ratio) {
    // When both marks are present, the earlier one splits the text.
    const char* at = slash && (!backslash || slash < backslash) ? slash : backslash;
    double numerator = 1.0;
    double denominator = 1.0;
    double v;
    if (parseDouble(text, &v) > 0) numerator = v;
    if (parseDouble(at + 1, &v) > 0) denominator = v;
    if (denominator == 0.0) return defaultValue;
    return static_cast<float>(numerator / denominator);
  }
  double v;
  return parseDouble(text, &v) > 0 ? static_cast<float>(v) : defaultValue;
}

}  // namespace velostrin
