// Texts handed to the window system: UTF-8 converted to UTF-16 and cut to
// the length a control takes. Every composite text is built to its full
// length first (std::string) and cut only here, so no text can overrun a
// buffer of fixed size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velostrin {

// Longest UTF-16 texts (in code units, without the terminator) per use.
constexpr size_t kCaptionTextLimit = 750;         // captions, labels, the program table
constexpr size_t kClassNameTextLimit = 50;        // window class names
constexpr size_t kTooltipTextLimit = 511;         // a new tooltip
constexpr size_t kTooltipUpdateTextLimit = 1023;  // a tooltip's text replaced
constexpr size_t kKnobWindowTextLimit = 256;      // a knob window's own text
constexpr size_t kLogWindowTextLimit = 524288;    // the log window

// The UTF-16 form of a UTF-8 text, at most maxUnits code units: a cut never
// splits a surrogate pair. Bytes that are no valid UTF-8 become U+FFFD.
std::u16string utf8ToUtf16(std::string_view utf8, size_t maxUnits);

// The UTF-8 text cut to at most maxBytes bytes without splitting a character.
std::string cutUtf8(std::string_view utf8, size_t maxBytes);

}  // namespace velostrin
