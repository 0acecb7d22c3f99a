// Small text helpers shared by the core: ASCII case folding and bounded copies
// into fixed-size fields.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velostrin {

// True when text begins with prefix, compared with an ASCII case fold.
bool startsWithNoCase(std::string_view text, std::string_view prefix);
// True when text ends with suffix, compared with an ASCII case fold.
bool endsWithNoCase(std::string_view text, std::string_view suffix);

// Copies at most size - 1 characters of src into dst and terminates it.
void copyText(char* dst, size_t size, std::string_view src);
template <size_t N>
void copyText(char (&dst)[N], std::string_view src) {
  copyText(dst, N, src);
}

}  // namespace velostrin
