/*
 * Converts UTF-8 texts to UTF-16 under a code-unit limit, and cuts UTF-8 at a byte limit without
 * splitting a character. utf8ToUtf16 decodes one character at a time with decodeUtf8 and stops at
 * the first character that no longer fits, so its result is always a prefix of the full
 * conversion.
 */
#include "editor/editor_text.h"

namespace velostrin {

namespace {

// Decodes one UTF-8 character at text[i]; advances i. Invalid, overlong,
// surrogate or truncated sequences give U+FFFD and consume one byte.
char32_t decodeUtf8(std::string_view text, size_t& i) {
  // Bytes are read as unsigned so the lead-byte masks below compare without sign extension.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it gives
  // U+FFFD.
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    c = b0 & 0x1F;
    minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    c = b0 & 0x0F;
    minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    c = b0 & 0x07;
    minimum = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // The last continuation byte sits at i + extra and must lie inside the text: for E2 82 alone, i
  // = 0, extra = 2 and size = 2, so the result is U+FFFD.
  if (i + static_cast<size_t>(extra) >= text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh on
      // the next call.
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<size_t>(extra) + 1;
  return c;
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view utf8, size_t maxUnits) {
  std::u16string out;
  // Every valid or invalid byte sequence yields no more UTF-16 units than it has bytes, so the
  // input's size bounds the output.
  out.reserve(utf8.size() < maxUnits ? utf8.size() : maxUnits);
  size_t i = 0;
  while (i < utf8.size()) {
    const char32_t c = decodeUtf8(utf8, i);
    if (c >= 0x10000) {
      // The loop stops instead of skipping, so no shorter later character follows a dropped one;
      // e.g. U+1F600 gives v = 0xF600, units D83D and DE00.
      if (out.size() + 2 > maxUnits) break;
      const char32_t v = c - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      if (out.size() + 1 > maxUnits) break;
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string cutUtf8(std::string_view utf8, size_t maxBytes) {
  if (utf8.size() <= maxBytes) return std::string(utf8);
  size_t end = maxBytes;
  // Step back over continuation bytes so the cut lands on a character start.
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return std::string(utf8.substr(0, end));
}

}  // namespace velostrin
