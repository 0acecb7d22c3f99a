#include "language/tokenizer.h"

#include <cstddef>
#include <cstring>

namespace velostrin {

namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// A character of code 64 or above (letters, '_' and the like); bytes of 0x80
// and above count as below 64.
bool isHighCharacter(unsigned char c) { return c >= 64 && c < 128; }

bool isJoinTarget(unsigned char c) { return isDigit(c) || c == '.' || isHighCharacter(c); }

// The characters after which a sign is unary.
bool isUnaryContext(unsigned char c) {
  switch (c) {
    case '(':
    case '*':
    case '+':
    case '-':
    case '/':
    case ';':
    case '=':
    case '^':
      return true;
    default:
      return false;
  }
}

bool isSpacedOperator(unsigned char c) {
  switch (c) {
    case '!':
    case '(':
    case ')':
    case '*':
    case '+':
    case '-':
    case '/':
    case '<':
    case '=':
    case '>':
    case '^':
      return true;
    default:
      return false;
  }
}

// The line being rewritten. It holds at most `capacity` characters followed by
// its NUL; whatever an insertion would push beyond that is lost.
class LineText {
 public:
  LineText(char* text, size_t capacity, size_t length) : text_(text), capacity_(capacity), length_(length) {}

  size_t size() const { return length_; }
  // The character at i, or 0 at and beyond the end.
  unsigned char at(size_t i) const { return i < length_ ? static_cast<unsigned char>(text_[i]) : 0; }
  void set(size_t i, char c) { text_[i] = c; }

  // Replaces the character at pos by the n characters of r; returns n.
  size_t replace(size_t pos, const char* r) {
    const size_t n = std::strlen(r);
    const size_t tail = length_ - pos - 1;
    if (pos + n < capacity_) {
      const size_t room = capacity_ - (pos + n);
      std::memmove(text_ + pos + n, text_ + pos + 1, tail < room ? tail : room);
    }
    const size_t fits = n < capacity_ - pos ? n : capacity_ - pos;
    std::memcpy(text_ + pos, r, fits);
    const size_t full = pos + n + tail;
    length_ = full < capacity_ ? full : capacity_;
    text_[length_] = '\0';
    return n;
  }

  // Inserts the characters of r before pos.
  void insert(size_t pos, const char* r) {
    const size_t n = std::strlen(r);
    if (pos >= capacity_) return;
    const size_t tail = length_ - pos;
    if (pos + n < capacity_) {
      const size_t room = capacity_ - (pos + n);
      std::memmove(text_ + pos + n, text_ + pos, tail < room ? tail : room);
    }
    const size_t fits = n < capacity_ - pos ? n : capacity_ - pos;
    std::memcpy(text_ + pos, r, fits);
    const size_t full = length_ + n;
    length_ = full < capacity_ ? full : capacity_;
    text_[length_] = '\0';
  }

  void erase(size_t pos, size_t n) {
    std::memmove(text_ + pos, text_ + pos + n, length_ - pos - n + 1);
    length_ -= n;
  }

  void append(char c) {
    if (length_ >= capacity_) return;
    text_[length_++] = c;
    text_[length_] = '\0';
  }

  // Ends the text at pos; the character there and the four after it (as far as
  // the buffer goes) become NUL.
  void cutAt(size_t pos) {
    for (size_t i = pos; i <= pos + 4 && i <= capacity_; ++i) text_[i] = '\0';
    length_ = pos;
  }

  void truncate(size_t n) {
    length_ = n;
    text_[n] = '\0';
  }

  // Every run of spaces outside quotes becomes one space; a leading space goes.
  void collapseSpaces() {
    size_t w = 0;
    int quotes = 0;
    for (size_t r = 0; r < length_; ++r) {
      const char c = text_[r];
      if (c == '"') ++quotes;
      if ((quotes & 1) == 0 && c == ' ' && (w == 0 || text_[w - 1] == ' ')) continue;
      text_[w++] = c;
    }
    truncate(w);
  }

 private:
  char* text_;
  size_t capacity_;
  size_t length_;
};

// Joins a sign written apart from the number or name after it. With unaryOnly
// set, only a sign whose space is preceded by an operator, '(' or ';' joins.
void joinSigns(LineText& t, size_t n, bool unaryOnly, int& tokenCount) {
  int quotes = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const unsigned char c = t.at(i);
    if (c == '"') ++quotes;
    if ((quotes & 1) || i < 1 || i + 2 > n) continue;
    if ((c == '+' || c == '-') && t.at(i + 1) == ' ' && isJoinTarget(t.at(i + 2))) {
      if (unaryOnly && !(i >= 2 && t.at(i - 1) == ' ' && isUnaryContext(t.at(i - 2)))) continue;
      t.erase(i + 1, 1);
      --tokenCount;
    }
  }
}

// Joins the sign of an exponent: "2.5e -3" (plain) or "2.5e - 3" (unary-aware).
void joinExponents(LineText& t, size_t n, bool spacedSign) {
  int quotes = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const unsigned char c = t.at(i);
    if (c == '"') ++quotes;
    if ((quotes & 1) || i < 1 || i + 2 > n) continue;
    if (!(isDigit(c) || c == '.') || t.at(i + 1) != 'e' || t.at(i + 2) != ' ') continue;
    const unsigned char sign = t.at(i + 3);
    if (sign != '+' && sign != '-') continue;
    if (!spacedSign) {
      if (isDigit(t.at(i + 4))) t.erase(i + 2, 1);
    } else if (t.at(i + 4) == ' ' && isDigit(t.at(i + 5))) {
      t.erase(i + 4, 1);
      t.erase(i + 2, 1);
    }
  }
}

// A '-' directly before a name (a variable or a call) stands apart again, as
// a negation of its own: the expression compiler gives it the highest
// precedence, as a number's sign has.
void separateNegatedNames(LineText& t, size_t n) {
  int quotes = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const unsigned char c = t.at(i);
    if (c == '"') ++quotes;
    if ((quotes & 1) || i < 1 || i + 2 > n) continue;
    if (c == '-' && isHighCharacter(t.at(i + 1))) {
      t.insert(i + 1, " ");
      i += 1;
    }
  }
}

// Deletes a '+' that follows an operator, '(' or ';' (a unary plus).
void dropUnaryPlus(LineText& t, size_t n) {
  int quotes = 0;
  for (size_t i = 0; i < t.size();) {
    const unsigned char c = t.at(i);
    if (c == '"') ++quotes;
    if ((quotes & 1) == 0 && i >= 2 && i + 2 <= n && c == '+' && isUnaryContext(t.at(i - 2))) {
      t.erase(i, 1);
      continue;
    }
    ++i;
  }
}

}  // namespace

void tokenizeLine(char* line, int32_t length, int& quoteCount, int& separatorCount, int& parenthesisCount,
                  int& tokenCount, int signMode) {
  quoteCount = 0;
  separatorCount = 0;
  parenthesisCount = 0;
  tokenCount = 0;
  const bool directive = length < 0;
  const size_t n =
      directive ? static_cast<size_t>(-static_cast<int64_t>(length)) : static_cast<size_t>(length);

  // Cut at N characters and clear the rest of the buffer up to position N.
  size_t initial = 0;
  while (initial < n && line[initial] != '\0') ++initial;
  std::memset(line + initial, 0, n + 1 - initial);
  LineText t(line, n + 1, initial);
  t.append(' ');

  // Comments, control characters, separators, parentheses and operators.
  for (size_t pos = 0; pos < n && pos < t.size();) {
    const unsigned char c = t.at(pos);
    if (c == '"') {
      ++quoteCount;
      ++pos;
      continue;
    }
    if (quoteCount & 1) {
      ++pos;
      continue;
    }
    if ((c == '/' && t.at(pos + 1) == '/') || c == '#' || c == '%') {
      t.cutAt(pos);
      break;
    }
    if (c >= 1 && c <= 31) {
      t.set(pos, ' ');
      ++pos;
      continue;
    }
    if (c == ',' || c == ';') {
      ++separatorCount;
      pos += t.replace(pos, directive ? " ; " : " ) ; ( ");
      continue;
    }
    if (!directive && (c == '(' || c == ')')) {
      if (c == '(')
        ++parenthesisCount;
      else
        parenthesisCount = parenthesisCount == 0 ? 4097 : parenthesisCount + 1;
      pos += t.replace(pos, c == '(' ? " ( ( " : " ) ) ");
      continue;
    }
    if (isSpacedOperator(c)) {
      if (c == '=' || directive) ++tokenCount;
      const char spaced[4] = {' ', static_cast<char>(c), ' ', '\0'};
      pos += t.replace(pos, spaced);
      continue;
    }
    ++pos;
  }

  if (n > 0) t.collapseSpaces();

  // A trailing separator.
  if (t.size() >= 4 && std::strcmp(line + t.size() - 3, " ; ") == 0) t.truncate(t.size() - 3);

  if (n >= 3) {
    if (signMode == kSignJoinPlain) {
      if (directive) joinSigns(t, n, false, tokenCount);
      joinExponents(t, n, false);
    } else if (signMode == kSignJoinUnary) {
      if (directive) joinSigns(t, n, true, tokenCount);
      joinExponents(t, n, true);
      separateNegatedNames(t, n);
    }
    dropUnaryPlus(t, n);
  }

  if (t.size() > 0 && t.at(t.size() - 1) != ' ') t.append(' ');

  if (directive) {
    int quotes = 0;
    for (size_t i = 0; i < t.size() && i < n; ++i) {
      const unsigned char c = t.at(i);
      if (c == '"') ++quotes;
      if (quotes & 1) continue;
      if (c == ';') {
        ++i;
        continue;
      }
      if (c == ' ' && t.at(i + 1) != ';' && t.at(i + 1) != '\0') ++tokenCount;
    }
  }

  const unsigned char first = t.at(0);
  if (first != '$' && (first < 'A' || first >= 0x80)) t.truncate(0);
}

}  // namespace velostrin
