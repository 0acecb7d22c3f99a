// Locale-independent number parsing (a host may switch the process to a
// decimal-comma locale; instrument files always use '.').
#pragma once

#include <cstddef>

namespace velostrin {

// Parses a decimal floating-point number (optional sign, digits, '.', digits,
// optional exponent; also "inf"/"nan" as strtod does) at the start of text,
// after leading blanks. Returns the number of characters consumed (0 when no
// number is there) and the value in *out.
size_t parseDouble(const char* text, double* out);

// Like strtol with base 10: optional blanks, sign, digits. Returns characters
// consumed (0 when none) and the value, saturated to the long long range.
size_t parseInteger(const char* text, long long* out);

}  // namespace velostrin
