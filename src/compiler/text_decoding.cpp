#include "compiler/text_decoding.h"

#include <cstdint>

namespace velostrin {

namespace {

constexpr uint32_t kReplacement = 0xfffd;

void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

uint32_t byteAt(const std::string& bytes, size_t i) { return static_cast<unsigned char>(bytes[i]); }

// UTF-16 from byte `from` on as UTF-8; a lone surrogate becomes U+FFFD, a
// last odd byte is dropped.
std::string utf16ToUtf8(const std::string& bytes, size_t from, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size() / 2);
  auto unit = [&](size_t i) {
    const uint32_t a = byteAt(bytes, i);
    const uint32_t b = byteAt(bytes, i + 1);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  for (size_t i = from; i + 1 < bytes.size(); i += 2) {
    uint32_t code = unit(i);
    if (code >= 0xd800 && code < 0xdc00 && i + 3 < bytes.size()) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xdc00 && low < 0xe000) {
        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        i += 2;
      } else {
        code = kReplacement;
      }
    } else if (code >= 0xd800 && code < 0xe000) {
      code = kReplacement;
    }
    appendUtf8(out, code);
  }
  return out;
}

// UTF-32 from byte `from` on as UTF-8; the last one to three bytes that make
// no whole unit are dropped.
std::string utf32ToUtf8(const std::string& bytes, size_t from, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size() / 4);
  for (size_t i = from; i + 3 < bytes.size(); i += 4) {
    uint32_t code = 0;
    for (size_t k = 0; k < 4; ++k) {
      const uint32_t b = byteAt(bytes, i + k);
      code |= bigEndian ? b << (8 * (3 - k)) : b << (8 * k);
    }
    if (code > 0x10ffff || (code >= 0xd800 && code < 0xe000)) code = kReplacement;
    appendUtf8(out, code);
  }
  return out;
}

}  // namespace

std::string decodeText(std::string bytes) {
  const auto byte = [&](size_t i) { return i < bytes.size() ? byteAt(bytes, i) : 0x100u; };
  const bool z0 = byte(0) == 0, z1 = byte(1) == 0, z2 = byte(2) == 0, z3 = byte(3) == 0;
  // UTF-32 first: its little-endian mark begins like UTF-16's. Without a
  // mark, three zero bytes in the first character tell it (no text of the
  // language starts with a zero byte, nor with U+0000 after a character).
  if (byte(0) == 0xff && byte(1) == 0xfe && z2 && z3) {
    bytes = utf32ToUtf8(bytes, 4, false);
  } else if (z0 && z1 && byte(2) == 0xfe && byte(3) == 0xff) {
    bytes = utf32ToUtf8(bytes, 4, true);
  } else if (bytes.size() >= 4 && !z0 && z1 && z2 && z3) {
    bytes = utf32ToUtf8(bytes, 0, false);
  } else if (bytes.size() >= 4 && z0 && z1 && z2 && !z3) {
    bytes = utf32ToUtf8(bytes, 0, true);
  } else if (byte(0) == 0xff && byte(1) == 0xfe) {
    bytes = utf16ToUtf8(bytes, 2, false);
  } else if (byte(0) == 0xfe && byte(1) == 0xff) {
    bytes = utf16ToUtf8(bytes, 2, true);
  } else if (bytes.size() >= 2 && z0 != z1) {
    // No mark, but a zero byte in the first character: UTF-16 too.
    bytes = utf16ToUtf8(bytes, 0, z0);
  }
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) bytes[i] = '\n';
  return bytes;
}

void dropUtf8Mark(std::string& text) {
  if (text.size() >= 3 && byteAt(text, 0) == 0xef && byteAt(text, 1) == 0xbb && byteAt(text, 2) == 0xbf)
    text.erase(0, 3);
}

}  // namespace velostrin
