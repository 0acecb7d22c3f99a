#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "language/tokenizer.h"

namespace velostrin {
namespace {

struct Tokenized {
  std::string text;
  int quotes, separators, parentheses, tokens;
};

// Tokenizes in a heap buffer of exactly N + 2 bytes, so that any write past
// it is caught by the address sanitizer.
Tokenized tokenize(const std::string& line, int32_t length, int signMode) {
  const size_t n = static_cast<size_t>(length < 0 ? -length : length);
  std::unique_ptr<char[]> buffer(new char[n + 2]);
  const size_t copied = line.size() < n + 1 ? line.size() : n + 1;
  std::memcpy(buffer.get(), line.data(), copied);
  buffer[copied < n + 1 ? copied : n + 1] = '\0';
  Tokenized r{};
  tokenizeLine(buffer.get(), length, r.quotes, r.separators, r.parentheses, r.tokens, signMode);
  r.text = std::string(buffer.get(), strnlen(buffer.get(), n + 2));
  EXPECT_LT(r.text.size(), n + 2) << "text not terminated inside the buffer";
  return r;
}

struct Case {
  const char* line;
  int32_t length;
  int signMode;
  const char* text;
  int quotes, separators, parentheses, tokens;
};

constexpr int32_t kExpr = kTokenizeExpression;
constexpr int32_t kDir = kTokenizeDirective;

const Case kCases[] = {
    // Expression mode: operators spaced, parentheses doubled, '=' counted.
    {"y = a+b*(c-d)", kExpr, 0, "y = a + b * ( ( c - d ) ) ", 0, 0, 2, 1},
    {"y = OSCG(\"ab\",1,2)", kExpr, 0, "y = OSCG ( ( \"ab\" ) ; ( 1 ) ; ( 2 ) ) ", 2, 2, 2, 1},
    {"y = a) + (b", kExpr, 0, "y = a ) ) + ( ( b ", 0, 0, 4098, 1},
    {"v = +4", kExpr, 0, "v =  4 ", 0, 0, 0, 1},
    {"y = 2.5e-3", kExpr, 0, "y = 2.5e - 3 ", 0, 0, 0, 1},
    {"x = 5 % 2", kExpr, 0, "x = 5 ", 0, 0, 0, 1},
    {"x = 1, 2,", kExpr, 0, "x = 1 ) ; ( 2 ) ; ( ", 0, 2, 0, 1},
    {"A\tB\r\n", kExpr, 0, "A B ", 0, 0, 0, 0},
    // Directive mode: separators become " ; ", tokens counted.
    {"SAMPLE 1, 2 # note", kDir, 0, "SAMPLE 1 ; 2 ", 0, 1, 0, 1},
    {"SAMPLE 1, 2,", kDir, 0, "SAMPLE 1 ; 2 ", 0, 2, 0, 1},
    {"x = 5 % 2", kDir, 0, "x = 5 ", 0, 0, 0, 3},
    {"x = 5 // 2", kDir, 0, "x = 5 ", 0, 0, 0, 3},
    {"x = a - 1", kDir, 0, "x = a -1 ", 0, 0, 0, 4},
    {"x = 2.5e-3", kDir, 0, "x = 2.5e-3 ", 0, 0, 0, 3},
    {"A = \"a,b#c\" , x", kDir, 0, "A = \"a,b#c\" ; x ", 2, 1, 0, 3},
    {"A = \"x\" \"y", kDir, 0, "A = \"x\" \"y ", 3, 0, 0, 4},
    {"A = (b)", kDir, 0, "A = ( b ) ", 0, 0, 0, 7},
    // Unary-aware signs.
    {"y = a-1", kDir, 1, "y = a - 1 ", 0, 0, 0, 6},
    {"y = -1", kDir, 1, "y = -1 ", 0, 0, 0, 3},
    // A negated name stands apart from its sign: the expression compiler
    // negates it before any operator.
    {"y = b*-x", kDir, 1, "y = b * - x ", 0, 0, 0, 7},
    {"y = 2.5e-3", kDir, 1, "y = 2.5e-3 ", 0, 0, 0, 4},
    {"x = a ^ -b", kDir, 1, "x = a ^ - b ", 0, 0, 0, 7},
    {"x = a ^ - SIN(b)", kDir, 1, "x = a ^ - SIN ( b ) ", 0, 0, 0, 12},
    {"MIDIOUT 7, -1, 1, x", kDir, 1, "MIDIOUT 7 ; -1 ; 1 ; x ", 0, 3, 0, 1},
    {"y = -(a)", kDir, 1, "y = - ( a ) ", 0, 0, 0, 9},
    {"y = +a", kDir, 1, "y = a ", 0, 0, 0, 3},
    // Lines that come back empty, and one that is kept.
    {"// only a comment", kExpr, 0, "", 0, 0, 0, 0},
    {"# only a comment", kDir, 0, "", 0, 0, 0, 0},
    {"5 = x", kDir, 1, "", 0, 0, 0, 3},
    {"\"q\" = 1", kExpr, 0, "", 2, 0, 0, 1},
    {"-x = 1", kDir, 1, "", 0, 0, 0, 5},
    {"$00012 = 1", kExpr, 0, "$00012 = 1 ", 0, 0, 0, 1},
};

TEST(TokenizerTest, RewritesLinesAndCounts) {
  for (const Case& c : kCases) {
    const Tokenized r = tokenize(c.line, c.length, c.signMode);
    SCOPED_TRACE(c.line);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.quotes, c.quotes);
    EXPECT_EQ(r.separators, c.separators);
    EXPECT_EQ(r.parentheses, c.parentheses);
    EXPECT_EQ(r.tokens, c.tokens);
  }
}

TEST(TokenizerTest, QuotedTextIsLeftAlone) {
  const Tokenized r = tokenize("y = OSCG(\"a, b(c)%\", x)", kExpr, 0);
  EXPECT_EQ(r.text, "y = OSCG ( ( \"a, b(c)%\" ) ; ( x ) ) ");
  EXPECT_EQ(r.separators, 1);
}

// ---- buffer boundaries ------------------------------------------------------

TEST(TokenizerTest, LineOfExactlyCapacityKeepsItsLastCharacter) {
  const Tokenized r = tokenize("ABCDEFGHIJ", 10, 0);
  EXPECT_EQ(r.text, "ABCDEFGHIJ ");
}

TEST(TokenizerTest, LongerLineIsCutAtCapacity) {
  const Tokenized r = tokenize("ABCDEFGHIJKLMNOP", -10, 0);
  EXPECT_EQ(r.text, "ABCDEFGHIJ ");
}

TEST(TokenizerTest, GrowthPastCapacityIsLost) {
  struct Growth {
    const char* line;
    int32_t length;
    int signMode;
    const char* text;
  };
  const Growth cases[] = {
      // Separators and parentheses near the end of a small buffer: the text
      // fills all N + 1 characters and the closing space does not fit.
      {"A=f(x,y)", 12, 0, "A = f ( ( x )"},
      {"A,B,C,D,E", 10, 0, "A ) ; ( B )"},
      {"A,B,C,D,E", -10, 0, "A ; B ; C ;"},
      // An operator spaced at the very end leaves no room for the name.
      {"A=b*-x", -9, 1, "A = b * - "},
      // A negated name whose separating blank runs past the end.
      {"A=-xyzw", -9, 1, "A = - xyz "},
      // A comment in the last positions clears only what the buffer holds.
      {"AB#", 3, 0, "AB "},
      {"ABC/", 4, 0, "ABC /"},
  };
  for (const Growth& g : cases) {
    SCOPED_TRACE(g.line);
    EXPECT_EQ(tokenize(g.line, g.length, g.signMode).text, g.text);
  }
}

TEST(TokenizerTest, TinyCapacitiesStayInsideTheBuffer) {
  for (int32_t n = 0; n <= 4; ++n) {
    for (int mode = 0; mode <= 1; ++mode) {
      tokenize("A=-(b,c)#", n, mode);
      tokenize("A=-(b,c)#", -n, mode);
    }
  }
}

// Random lines of operator-heavy text in small buffers: whatever the input,
// the result ends inside the buffer (the sanitizer checks every access).
TEST(TokenizerTest, RandomLinesStayInsideTheBuffer) {
  const char alphabet[] = "ab1.e+-*/^=()<>!,;\"#%/ \t$_";
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 214013u + 2531011u;
    return (seed >> 16) & 0x7fff;
  };
  for (int round = 0; round < 3000; ++round) {
    const int32_t n = static_cast<int32_t>(next() % 40);
    const size_t length = next() % 50;
    std::string line;
    for (size_t i = 0; i < length; ++i) line += alphabet[next() % (sizeof alphabet - 1)];
    const int signMode = static_cast<int>(next() % 3);
    const Tokenized r = tokenize(line, (next() & 1) ? n : -n, signMode);
    ASSERT_LE(r.text.size(), static_cast<size_t>(n) + 1) << line;
  }
}

}  // namespace
}  // namespace velostrin
