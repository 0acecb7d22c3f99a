// The bytes of a text file (instrument file or tuning file) as the line
// readers take them: UTF-8, with lines ended by LF or CR LF.
#pragma once

#include <string>

namespace velostrin {

// UTF-32 and UTF-16 text (little- or big-endian, told by its byte-order mark,
// or without one by the zero bytes of its first character) becomes UTF-8;
// UTF-8 and 8-bit text is kept as it is. Then every CR that does not start a
// CR LF pair becomes LF, so that a file with CR-only line ends has lines.
// Code points a UTF-32 text cannot hold (surrogates, above U+10FFFF) and lone
// surrogates of UTF-16 become U+FFFD; a last incomplete unit is dropped.
std::string decodeText(std::string bytes);

// Drops a UTF-8 byte-order mark at the start of `text`.
void dropUtf8Mark(std::string& text);

}  // namespace velostrin
