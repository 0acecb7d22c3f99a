// Helpers the statement compilers share: logging through the context, token
// classification, number reading and value-slot lookups.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_format.h"
#include "language/program_context.h"

namespace velostrin {

// The effective DEBUG level (0 when no log is wired).
int compilerDebugLevel(const ProgramContext& c);
// Appends text of any length to the log.
void compilerLog(const ProgramContext& c, std::string_view text);
// Formats a message of any length (C-locale numbers) and appends it.
void compilerLogFormat(const ProgramContext& c, const char* fmt, ...) VELOSTRIN_FORMAT_CHECK(2, 3);

inline bool isDigitChar(char c) { return c >= '0' && c <= '9'; }
// A character from 'A' upward; bytes of 0x80 and above do not count.
inline bool isNameStartChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 'A' && u < 0x80;
}
inline bool isNameChar(char c) { return isDigitChar(c) || isNameStartChar(c); }
// A name start followed by digits and name starts.
bool isIdentifier(std::string_view text);
bool isAllDigits(std::string_view text);
// A run of digits as a number; INT_MAX when it does not fit.
int parseSmallNumber(std::string_view digits);
// "IN", "OUT", "MCC", "VAR"... (any case) followed by 1..maxDigits digits and
// nothing else: the number in n.
bool prefixedNumber(std::string_view text, std::string_view prefix, size_t maxDigits, int& n);

// The fatal message of a full slot table (%d: the slot limit).
extern const char kFatalSlots[];

// The whole text is one floating-point number (as strtod reads it).
bool parseNumberToken(std::string_view text, double* value);
// An optional sign, one optional space after it, then one whole number; the
// sign written apart is kept.
bool parseSignedNumber(std::string_view text, double* value);
// A double as a float; values beyond the float range become infinities.
float toFloat(double value);
// "$" and five digits: the SlotCode; -1 otherwise.
int32_t parseSlotName(std::string_view text);

// First slot (below the slot count) whose name matches, skipping `except`; -1.
int32_t findSlotByName(const ProgramContext& c, std::string_view name, int32_t except = -1);
// Last slot whose name matches; -1.
int32_t findLastSlotByName(const ProgramContext& c, std::string_view name);
// A constant slot holding exactly `value` (the first one, or the last one); -1.
int32_t findConstantSlot(const ProgramContext& c, float value, bool last);
// Appends a slot; -1 when the table is full.
int32_t addSlot(const ProgramContext& c, std::string_view name, float value, uint8_t isConstant);
void setSlotName(ResultSlot& slot, std::string_view name);

// Trims spaces at both ends.
std::string_view trimSpaces(std::string_view text);

// The tokens of a single-spaced line; a quoted string is one token. The views
// point into line.
std::vector<std::string_view> splitTokens(std::string_view line);

}  // namespace velostrin
