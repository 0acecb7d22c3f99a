/*
 * Case-insensitive prefix and suffix tests and bounded, always-terminated copies into fixed char
 * arrays.
 */
#include "core/text_util.h"

#include <cstring>

namespace velostrin {

namespace {
// Folds ASCII a-z only; every other byte, including UTF-8 bytes, compares as is.
char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (fold(text[i]) != fold(prefix[i])) return false;
  return true;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return startsWithNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// With size 0 nothing is written; otherwise text is cut at size - 1, so size 4 and "abcdef" give
// "abc".
void copyText(char* dst, size_t size, std::string_view src) {
  if (size == 0) return;
  const size_t n = src.size() < size - 1 ? src.size() : size - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

}  // namespace velostrin
