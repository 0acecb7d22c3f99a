// The formatter hands each conversion on its own to the C library's snprintf
// (so field widths, rounding and flags behave as usual) and then puts back the
// '.' that a decimal-comma locale would have replaced.
#include "core/text_format.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <type_traits>

namespace velostrin {

namespace {

// Collects the formatted text into a bounded buffer while counting the full
// length the text would have.
struct Output {
  // Never touched when cap is 0, so formatTextV can pass a null buf with cap 0.
  char* buf;
  size_t cap;       // size of buf, terminator included (0: nothing is stored)
  size_t len = 0;   // characters stored
  // Keeps counting past the cut; formatStringV compares it with its buffer size to see whether the
  // text was cut.
  size_t full = 0;  // characters the whole text has

  // Every append keeps len below cap, so this is at least 1 whenever cap > 0: the byte kept for
  // the terminator.
  size_t room() const { return cap > len ? cap - len : 0; }

  // Counts all k characters but stores at most room() - 1. With cap 8 and len 5, only "ab" of
  // "abcd" is stored: len becomes 7 and full grows by 4.
  void append(const char* s, size_t k) {
    full += k;
    size_t r = room();
    if (r <= 1) return;
    size_t c = k < r - 1 ? k : r - 1;
    std::memcpy(buf + len, s, c);
    len += c;
  }

  void appendRepeated(char ch, size_t k) {
    full += k;
    size_t r = room();
    if (r <= 1) return;
    size_t c = k < r - 1 ? k : r - 1;
    std::memset(buf + len, ch, c);
    len += c;
  }

  // One conversion through snprintf, straight into the buffer.
  template <typename T>
  void emit(const char* spec, T value) {
    size_t r = room();
    // With no room snprintf gets a null buffer and size 0, which C allows; it still returns the
    // full length, so full keeps counting.
    int k = std::snprintf(r > 0 ? buf + len : nullptr, r, spec, value);
    // A failed conversion adds nothing to len or full.
    if (k < 0) return;
    full += static_cast<size_t>(k);
    // snprintf cut its text at r - 1 and wrote a terminator there; len stops at the cut, and the
    // next piece overwrites that terminator.
    if (r > 0) len += static_cast<size_t>(k) < r - 1 ? static_cast<size_t>(k) : r - 1;
  }

  void terminate() {
    if (cap > 0) buf[len < cap ? len : cap - 1] = '\0';
  }
};

enum class Length { kNone, kHH, kH, kL, kLL, kZ, kJ, kT, kBigL, kI64, kI32, kISize };

struct Spec {
  bool minus = false;
  bool plus = false;
  bool space = false;
  bool hash = false;
  bool zero = false;
  // -1 in width or precision means not given.
  int width = -1;
  int precision = -1;
  Length length = Length::kNone;
  char conversion = 0;
};

constexpr int kMaxField = 1 << 20;  // widths and precisions beyond this are cut

// Reads the digits at p and leaves p after them. Once v reaches kMaxField it stops growing, so v *
// 10 never overflows: "99999999" returns 1048576.
int readNumber(const char*& p) {
  int v = 0;
  while (*p >= '0' && *p <= '9') {
    if (v < kMaxField) v = v * 10 + (*p - '0');
    ++p;
  }
  return v < kMaxField ? v : kMaxField;
}

// Writes "%" flags width .precision into out (at least 40 bytes) and returns
// the end; the caller adds the length modifier and conversion.
char* specPrefix(const Spec& s, char* out) {
  *out++ = '%';
  if (s.minus) *out++ = '-';
  if (s.plus) *out++ = '+';
  if (s.space) *out++ = ' ';
  if (s.hash) *out++ = '#';
  if (s.zero) *out++ = '0';
  // Widths and precisions are capped at seven digits, so the prefix is at most 21 bytes and the
  // 64-byte spec keeps room for "ll", the conversion and the terminator.
  if (s.width >= 0) out += std::snprintf(out, 12, "%d", s.width);
  if (s.precision >= 0) out += std::snprintf(out, 13, ".%d", s.precision);
  return out;
}

// Appends the length modifier, the conversion and the terminator after the prefix.
void specFinish(char* end, const char* length, char conversion) {
  size_t n = std::strlen(length);
  std::memcpy(end, length, n);
  end[n] = conversion;
  end[n + 1] = '\0';
}

// Replaces the locale's decimal point in a formatted floating-point piece by
// '.', and restores the field width when the locale's point had more than one
// byte.
void fixDecimalPoint(std::string& piece, const Spec& s) {
  const lconv* lc = std::localeconv();
  const char* dp = lc != nullptr ? lc->decimal_point : nullptr;
  // A point that is already '.' needs nothing, and an empty one gives nothing to search for.
  if (dp == nullptr || dp[0] == '\0' || std::strcmp(dp, ".") == 0) return;
  size_t at = piece.find(dp);
  if (at == std::string::npos) return;
  size_t dpLen = std::strlen(dp);
  piece.replace(at, dpLen, ".");
  // A one-byte point leaves the length as it was. snprintf padded a longer point to the width
  // counting its bytes, so the text is now short: width 8 with a two-byte point ends at 7 bytes,
  // and one pad is put back.
  if (dpLen == 1 || s.width < 0 || piece.size() >= static_cast<size_t>(s.width)) return;
  size_t missing = static_cast<size_t>(s.width) - piece.size();
  if (s.minus) {
    piece.append(missing, ' ');
  } else if (s.zero) {
    // Zeros go after the sign and any "0x" prefix, as the field padding does.
    size_t pos = 0;
    if (pos < piece.size() && (piece[pos] == '-' || piece[pos] == '+' || piece[pos] == ' ')) ++pos;
    if (pos + 1 < piece.size() && piece[pos] == '0' && (piece[pos + 1] == 'x' || piece[pos + 1] == 'X')) {
      pos += 2;
    }
    piece.insert(pos, missing, '0');
  } else {
    piece.insert(0, missing, ' ');
  }
}

template <typename T>
void emitFloat(Output& out, const char* spec, const Spec& s, T value) {
  // Formatted locally first; a longer result, such as a wide field or a large %f value, is
  // formatted again into a string sized from the first call's count.
  char local[256];
  int k = std::snprintf(local, sizeof local, spec, value);
  if (k < 0) return;
  std::string piece;
  if (static_cast<size_t>(k) < sizeof local) {
    piece.assign(local, static_cast<size_t>(k));
  } else {
    piece.resize(static_cast<size_t>(k) + 1);
    // The extra byte is for snprintf's terminator, which the next resize drops.
    std::snprintf(piece.data(), piece.size(), spec, value);
    piece.resize(static_cast<size_t>(k));
  }
  fixDecimalPoint(piece, s);
  out.append(piece.data(), piece.size());
}

using SignedSize = std::make_signed_t<size_t>;
using UnsignedPtrdiff = std::make_unsigned_t<ptrdiff_t>;
// wint_t as it arrives through '...' (a short type on Windows becomes int).
using PromotedWint = decltype(+wint_t{});

// Walks fmt once, copying literal runs whole. Each argument is fetched with the type its length
// modifier names, so the list stays in step even where the printed form is rebuilt. Each
// conversion then goes to snprintf with a fixed modifier.
void formatInto(Output& out, const char* fmt, va_list args) {
  va_list ap;
  // Arguments are read from this copy, ended before returning, so the list passed in is not
  // advanced.
  va_copy(ap, args);
  const char* p = fmt;
  while (*p != '\0') {
    if (*p != '%') {
      const char* start = p;
      while (*p != '\0' && *p != '%') ++p;
      out.append(start, static_cast<size_t>(p - start));
      continue;
    }
    const char* specStart = p++;
    if (*p == '%') {
      out.append("%", 1);
      ++p;
      continue;
    }
    Spec s;
    // The flag '\'' (digit grouping) is read and ignored: it would follow the
    // locale.
    for (; *p != '\0' && std::strchr("-+ #0'", *p) != nullptr; ++p) {
      // The *p != '\0' test matters: strchr also matches the terminating NUL, so without it the
      // scan would run past the end of fmt.
      s.minus |= *p == '-';
      s.plus |= *p == '+';
      s.space |= *p == ' ';
      s.hash |= *p == '#';
      s.zero |= *p == '0';
    }
    if (*p == '*') {
      ++p;
      int w = va_arg(ap, int);
      // A negative '*' width means left-justified with its magnitude, as in C. Magnitudes beyond
      // kMaxField are capped before negating, so INT_MIN is never negated.
      if (w < 0) {
        s.minus = true;
        w = w < -kMaxField ? kMaxField : -w;
      }
      s.width = w < kMaxField ? w : kMaxField;
    } else if (*p >= '0' && *p <= '9') {
      s.width = readNumber(p);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        int prec = va_arg(ap, int);
        // A negative '*' precision counts as none given, as in C.
        s.precision = prec < 0 ? -1 : (prec < kMaxField ? prec : kMaxField);
      } else {
        // A '.' with no digits reads as precision 0.
        s.precision = readNumber(p);
      }
    }
    switch (*p) {
      case 'h':
        ++p;
        if (*p == 'h') {
          ++p;
          s.length = Length::kHH;
        } else {
          s.length = Length::kH;
        }
        break;
      case 'l':
        ++p;
        if (*p == 'l') {
          ++p;
          s.length = Length::kLL;
        } else {
          s.length = Length::kL;
        }
        break;
      case 'q': ++p; s.length = Length::kLL; break;
      case 'z': ++p; s.length = Length::kZ; break;
      case 'j': ++p; s.length = Length::kJ; break;
      case 't': ++p; s.length = Length::kT; break;
      case 'L': ++p; s.length = Length::kBigL; break;
      case 'I':
        ++p;
        if (p[0] == '6' && p[1] == '4') {
          p += 2;
          s.length = Length::kI64;
        } else if (p[0] == '3' && p[1] == '2') {
          p += 2;
          s.length = Length::kI32;
        } else {
          // 'I' followed by neither 64 nor 32 names a size: ptrdiff_t for d and i, size_t for the
          // unsigned conversions.
          s.length = Length::kISize;
        }
        break;
      default: break;
    }
    s.conversion = *p;
    if (s.conversion == '\0') {
      // A format that ends inside a conversion is printed as written.
      out.append(specStart, static_cast<size_t>(p - specStart));
      // Leaves the loop; the terminator is still written below.
      break;
    }
    ++p;

    char spec[64];
    char* specEnd = specPrefix(s, spec);
    switch (s.conversion) {
      case 'd':
      case 'i': {
        long long v;
        // Each signed argument is widened to long long and printed with "ll", so snprintf always
        // sees one type. hh and h first narrow the promoted int: %hhd of 200 prints -56.
        switch (s.length) {
          case Length::kHH: v = static_cast<signed char>(va_arg(ap, int)); break;
          case Length::kH: v = static_cast<short>(va_arg(ap, int)); break;
          case Length::kL: v = va_arg(ap, long); break;
          case Length::kLL:
          case Length::kBigL: v = va_arg(ap, long long); break;
          case Length::kZ: v = va_arg(ap, SignedSize); break;
          case Length::kJ: v = static_cast<long long>(va_arg(ap, intmax_t)); break;
          case Length::kT:
          case Length::kISize: v = va_arg(ap, ptrdiff_t); break;
          case Length::kI64: v = va_arg(ap, int64_t); break;
          case Length::kI32: v = va_arg(ap, int32_t); break;
          default: v = va_arg(ap, int); break;
        }
        specFinish(specEnd, "ll", 'd');
        out.emit(spec, v);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        unsigned long long v;
        // The same widening, unsigned: %hu of -1 prints 65535 and %hhx of 300 prints 2c.
        switch (s.length) {
          case Length::kHH: v = static_cast<unsigned char>(va_arg(ap, int)); break;
          case Length::kH: v = static_cast<unsigned short>(va_arg(ap, int)); break;
          case Length::kL: v = va_arg(ap, unsigned long); break;
          case Length::kLL:
          case Length::kBigL: v = va_arg(ap, unsigned long long); break;
          case Length::kZ:
          case Length::kISize: v = va_arg(ap, size_t); break;
          case Length::kJ: v = static_cast<unsigned long long>(va_arg(ap, uintmax_t)); break;
          case Length::kT: v = va_arg(ap, UnsignedPtrdiff); break;
          case Length::kI64: v = va_arg(ap, uint64_t); break;
          case Length::kI32: v = va_arg(ap, uint32_t); break;
          default: v = va_arg(ap, unsigned int); break;
        }
        specFinish(specEnd, "ll", s.conversion);
        out.emit(spec, v);
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        // Without L the argument is a double, since a float passed through '...' arrives as one.
        if (s.length == Length::kBigL) {
          specFinish(specEnd, "L", s.conversion);
          emitFloat(out, spec, s, va_arg(ap, long double));
        } else {
          specFinish(specEnd, "", s.conversion);
          emitFloat(out, spec, s, va_arg(ap, double));
        }
        break;
      case 'c':
        if (s.length == Length::kL) {
          specFinish(specEnd, "l", 'c');
          out.emit(spec, va_arg(ap, PromotedWint));
        } else {
          specFinish(specEnd, "", 'c');
          out.emit(spec, va_arg(ap, int));
        }
        break;
      case 's':
        if (s.length == Length::kL) {
          const wchar_t* text = va_arg(ap, const wchar_t*);
          // A null wide string prints "(null)" through a plain %s, so width and precision still
          // apply to it.
          if (text == nullptr) {
            specFinish(specEnd, "", 's');
            out.emit(spec, "(null)");
          } else {
            specFinish(specEnd, "l", 's');
            out.emit(spec, text);
          }
        } else {
          const char* text = va_arg(ap, const char*);
          if (text == nullptr) text = "(null)";
          // Without width or precision the text is copied as is and snprintf is not called.
          if (s.width < 0 && s.precision < 0) {
            out.append(text, std::strlen(text));
          } else {
            specFinish(specEnd, "", 's');
            out.emit(spec, text);
          }
        }
        break;
      case 'p': {
        // Room for "0x", two hex digits per pointer byte and the terminator.
        char hex[2 + 2 * sizeof(void*) + 1];
        std::snprintf(hex, sizeof hex, "0x%llx",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(ap, void*))));
        // Of the caller's spec only '-' and the width are kept, and the hex text is printed as a
        // string in that field: %8p of a null pointer gives "     0x0".
        Spec padding;
        padding.minus = s.minus;
        padding.width = s.width;
        specFinish(specPrefix(padding, spec), "", 's');
        out.emit(spec, static_cast<const char*>(hex));
        break;
      }
      // The pointer is still taken so that later conversions read their own arguments.
      case 'n':
        (void)va_arg(ap, void*);
        break;
      default:
        // Unknown conversions are printed as written and take no argument.
        out.append(specStart, static_cast<size_t>(p - specStart));
        break;
    }
  }
  va_end(ap);
  out.terminate();
}

}  // namespace

int formatTextV(char* buf, size_t n, const char* fmt, va_list args) {
  // A null buffer counts as size 0, so nothing is stored; a null format gives empty text.
  if (buf == nullptr) n = 0;
  if (fmt == nullptr) fmt = "";
  Output out{buf, n};
  formatInto(out, fmt, args);
  // Returns the characters stored, not the full length as snprintf does: n 4 with "hello" stores
  // "hel" and returns 3.
  return static_cast<int>(out.len);
}

int formatText(char* buf, size_t n, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int len = formatTextV(buf, n, fmt, args);
  va_end(args);
  return len;
}

std::string formatStringV(const char* fmt, va_list args) {
  if (fmt == nullptr) return std::string();
  char local[512];
  // The first pass consumes its own copy, so a long text can be formatted a
  // second time from the start of the arguments.
  va_list firstArgs;
  va_copy(firstArgs, args);
  Output first{local, sizeof local};
  formatInto(first, fmt, firstArgs);
  va_end(firstArgs);
  std::string text;
  // A full length below 512 means nothing was cut. A full length of 511 fits beside its
  // terminator. A full length of 512 kept only 511 characters, so it takes a second pass into a
  // buffer of full + 1.
  if (first.full < sizeof local) {
    text.assign(local, first.len);
  } else {
    text.resize(first.full + 1);
    Output second{text.data(), text.size()};
    formatInto(second, fmt, args);
    // Drops the terminator the second pass wrote at the end.
    text.resize(second.len);
  }
  return text;
}

std::string formatString(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = formatStringV(fmt, args);
  va_end(args);
  return text;
}

}  // namespace velostrin
