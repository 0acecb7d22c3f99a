// The line tokenizer: prepares one source line in place so that every token is
// separated from its neighbours by one space (outside quoted strings).
#pragma once

#include <cstdint>

namespace velostrin {

// Capacities the callers pass: expression mode and directive mode.
constexpr int32_t kTokenizeExpression = 8191;
constexpr int32_t kTokenizeDirective = -8191;

// Sign joining variants.
constexpr int kSignJoinPlain = 0;
constexpr int kSignJoinUnary = 1;

// Rewrites the NUL-terminated `line` in place. N = |length| is the capacity in
// characters and the buffer must hold at least N + 2 bytes; a positive (or
// zero) length selects expression mode, a negative one directive mode. Nothing
// is ever written past position N + 1.
//
// Expression mode: ',' and ';' become " ) ; ( ", every parenthesis is doubled,
// `parenthesisCount` counts parentheses (4097 when a ')' comes first) and
// `tokenCount` counts '='. Directive mode: separators become " ; " and
// `tokenCount` counts the tokens. `signMode` 0 joins signs plainly, 1 joins
// only unary signs into numbers and leaves a negated name as "- name".
// A result that does not begin with '$' or a character from 'A' up is empty.
void tokenizeLine(char* line, int32_t length, int& quoteCount, int& separatorCount, int& parenthesisCount,
                  int& tokenCount, int signMode);

}  // namespace velostrin
