// printf-style formatting that gives the same text on every platform and in
// every process locale: numbers always use '.' as the decimal point, and
// "%I64d" / "%I64u" / "%I64x" take a 64-bit integer everywhere.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// Compile-time checking of format texts against their arguments. The format
// language mixes C99 conversions with "%I64d", which only the compiler's
// Microsoft archetype understands (the GNU one reads "I" as a flag and then
// wants an int), so the check is on in Windows builds only; they compile every
// caller too. Checked formats should keep to conversions the Microsoft
// archetype knows: no z, j, t or hh (cast to long long and use %lld instead),
// and no L (here it takes a long double, as in C; the Microsoft check expects
// a double).
#if defined(_WIN32) && defined(__GNUC__)
#define VELOSTRIN_FORMAT_CHECK(fmtIndex, firstArg) __attribute__((format(ms_printf, fmtIndex, firstArg)))
#else
#define VELOSTRIN_FORMAT_CHECK(fmtIndex, firstArg)
#endif

namespace velostrin {

// Formats into buf (size n, always terminated when n > 0); returns the number
// of characters written, without the terminator (the text is cut at n - 1).
// Conversions: flags (- + space # 0), width and precision (also '*'), length
// modifiers hh h l ll z j t L and I64 / I32 / I (a size), and d i u o x X c s
// p f F e E g G a A %. "%s" of a null pointer prints "(null)"; "%p" prints
// "0x" and lower-case hex digits; "%n" takes its pointer and stores nothing.
int formatText(char* buf, size_t n, const char* fmt, ...) VELOSTRIN_FORMAT_CHECK(3, 4);
int formatTextV(char* buf, size_t n, const char* fmt, va_list args);
// The whole formatted text, however long.
std::string formatString(const char* fmt, ...) VELOSTRIN_FORMAT_CHECK(1, 2);
std::string formatStringV(const char* fmt, va_list args);

}  // namespace velostrin
