// Numbers written as a decimal or as a ratio ("3/8", "3\8").
#pragma once

namespace velostrin {

// The number the text holds: with a '/' before its first ',' (or a '/' and no
// ','), or a '\' anywhere, the quotient of the numbers before and after the
// slash (each 1 when missing); otherwise one decimal number. The default when
// there is no number or the denominator is 0.
float parseNumberOrRatio(const char* text, float defaultValue);

}  // namespace velostrin
