/*
 * Builds the table of built-in functions and keywords from two fixed row lists, and answers
 * lookups on it. initBuiltinFunctionTable must run first. It splits each function row at its first
 * space into a name, which keeps that space, and a signature, and it copies the keyword rows. The
 * find functions then scan the rows in order with an ASCII case fold and return the first match.
 * The other helpers count signature letters, map opcodes back to row names, and turn an OSCG mode
 * string into eight codes through a table with one column per character.
 */
#include "language/builtin_table.h"

#include <cstring>

#include "core/text_util.h"

namespace velostrin {

namespace {

// The function rows in row order: name, one space, signature; the opcode of
// each operation row in its comment.
constexpr const char* kFunctionRows[kBuiltinFunctionCount] = {
    "O nn",                            // the binary operators
    "MCC c",                           // MCC(n), a controller reference
    "ABS n",                           // 5
    "SAT n",                           // 6
    "SIGM nn",                         // 7
    "SIGMDW nnn",                      // 8
    "LOG n",                           // 9
    "EXP n",                           // 10
    "LIN2DB n",                        // 11
    "DB2LIN n",                        // 12
    "EQ3DB nnnnnnn",                   // 13
    "SHOLD nn",                        // 14
    "SEMI nn",                         // 15
    "CENTS nn",                        // 16
    "EQ1DB nnnnnnn",                   // 17
    "QUANTIZE nn",                     // 18
    "SAT2 n",                          // 19
    "QUANTIZE2 nn",                    // 20
    "PSHIFT nn",                       // 21
    "PSHIFT2 nnnnn",                   // 22
    "SUPERSAW nnnnnn",                 // 23
    "SUPERSAW0 nn",                    // 24
    "SUPERSAW1 nnn",                   // 25
    "RPN cn",                          // 26
    "RPN2 cnn",                        // 27
    "*MIDIOUT nnnnn",                  // 28
    "MONO n",                          // 29
    "LEFT n",                          // 30
    "RIGHT n",                         // 31
    "JOIN nn",                         // 32
    "WIDE nn",                         // 33
    "GAINS nnn",                       // 34
    "VAR n",                           // 35
    "FILT nnnn",                       // 36
    "SIN n",                           // 37
    "COS n",                           // 38
    "RND n",                           // 39
    "RNDN n",                          // 40
    "TANH n",                          // 41
    "DELAY nn",                        // 42
    "DELAYF nnn",                      // 43
    "DELAYFF nnnn",                    // 44
    "DELAY2C nnnn",                    // 45
    "DELAYFF2 nnnn",                   // 46
    "DELAYFF3 nnnnn",                  // 47
    "DELAYFF4 nnnnn",                  // 48
    "PREV n",                          // 49
    "*IF nn",                          // 50
    "PPDELAY nnnnn",                   // 51
    "NIDELAY nn",                      // 52
    "NIDELAYF nnn",                    // 53
    "NIDELAYFF nnnn",                  // 54
    "NIDELAY2C nnnn",                  // 55
    "NIDELAYFF2 nnnn",                 // 56
    "NIDELAYFF3 nnnnn",                // 57
    "NIDELAYFF4 nnnnn",                // 58
    "NIPPDELAY nnnnn",                 // 59
    "SIGN n",                          // 60
    "COPYSIGN nn",                     // 61
    "SINC n",                          // 62
    "LOWBYTE n",                       // 63
    "POWABS nn",                       // 64
    "HIBYTE n",                        // 65
    "WAVETABLE nn",                    // 66
    "GRAINSYNTH nnnn",                 // 67
    "WAVESCAN nnnnn",                  // 68
    "ROUND n",                         // 69
    "FLOOR n",                         // 70
    "CEIL n",                          // 71
    "ROUNDF n",                        // 72
    "ROUNDF2 nn",                      // 73
    "FRAC n",                          // 74
    "TAN n",                           // 75
    "ASIN n",                          // 76
    "ACOS n",                          // 77
    "ATAN n",                          // 78
    "ENV nnnnnnnnnnn",                 // 79
    "ATANH n",                         // 80
    "CURVE nn",                        // 81
    "ENVCURVE nnnnnnnn",               // 82
    "SINH n",                          // 83
    "MOD2 nnnnnn",                     // 84
    "MCC2 n",                          // 85
    "MCC3 nn",                         // 86
    "MOOG1 nnn",                       // 87
    "MOOG4F nnnn",                     // 88
    "ASINH n",                         // 89
    "COSH n",                          // 90
    "ENV0 nnnnoo",                     // 91
    "ACOSH n",                         // 92
    "MOOGG nnnnn",                     // 93
    "MOOGG0 nnnn",                     // 94
    "*OSCENV nnnnn",                   // 95
    "CHEBY nnn",                       // 96
    "ENV1 nnnnnnoo",                   // 97
    "ENV2 nnnnnn",                     // 98
    "CHORUS nnnnnn",                   // 99
    "FLANGER nnnnnn",                  // 100
    "CHOFLA nnnnnnnn",                 // 101
    "CHOFLA2 nnnnnnnnn",               // 102
    "CHOFLA3 nnnnnnnnnn",              // 103
    "FILT0 nnn",                       // 104
    "PHASER nnnnnnnnn",                // 105
    "PAN nn",                          // 106
    "REVERB nnnnn",                    // 107
    "REVERB1 nnnnnn",                  // 108
    "REVERB2 nnnnnnn",                 // 109
    "DELAYFFX4 nnnnn",                 // 110
    "NIDELAYFFX4 nnnnn",               // 111
    "REVERB3 nnnnnnnnnn",              // 112
    "SNG nnn",                         // 113
    "SNG2 nnnn",                       // 114
    "WAVETABLE01 nn",                  // 115
    "WAVETABLES nn",                   // 116
    "EQ3DB2 nnnnnnnn",                 // 117
    "OSCG s************************",  // 118
    "REVERB0 nn",                      // 119
    "COMP nnnnn",                      // 120
    "COMP2 nnnnnnn",                   // 121
    "COMPNG nnnnn",                    // 122
    "DELAYFF5 nnnnnnn",                // 123
    "NIDELAYFF5 nnnnnnn",              // 124
    "PPDELAY2 nnnnnnn",                // 125
    "NIPPDELAY2 nnnnnnn",              // 126
    "DELAYFF5D nnnnnnnn",              // 127
    "NIDELAYFF5D nnnnnnnn",            // 128
    "PPDELAY2D nnnnnnnn",              // 129
    "NIPPDELAY2D nnnnnnnn",            // 130
    "REVERB4 nnnnnnnnnnnnnn",          // 131
    "NLM nnnn",                        // 132
    "NLMH nnnn",                       // 133
    "BIQUADEQDB nnnnn",                // 134
};

// A keyword row holds the name with its trailing space, as matchesWithSpace requires, and its
// code.
struct KeywordRow {
  const char* name;
  int32_t code;
};

// The keywords in lookup order. A non-zero code c names MCC -c - 1.
constexpr KeywordRow kKeywordRows[kBuiltinKeywordCount] = {
    {"KEY ", -129},
    {"KEYI ", -129},
    {"KEYF ", -130},
    {"ONVEL ", -131},
    {"OFFVEL ", -132},
    {"POLYAFT ", -133},
    {"AFTERTOUCH ", -134},
    {"PROGRAM ", -135},
    {"WHEEL ", -136},
    {"PBEND ", -136},
    {"BPM ", -137},
    {"NUM ", -138},
    {"DEN ", -139},
    {"RANDOM ", -140},
    {"GAIN ", -141},
    {"FREQ ", -142},
    {"OUT ", -143},
    {"IN ", -144},
    {"TEMPERAMENT ", -145},
    {"SAMPLERATE ", -146},
    {"SAMPLEFREQ ", -146},
    {"TIME ", -147},
    {"IF ", 0},
    {"LABEL ", 0},
    {"GOTO ", 0},
    {"HOLD ", 0},
    {"SENDS1 ", -148},
    {"SENDS2 ", -149},
    {"SENDS3 ", -150},
    {"SENDS4 ", -151},
    {"DEFAULTFC ", -152},
    {"DURATION ", -153},
    {"GAIN0 ", -154},
    {"FREQ0 ", -155},
    {"BANK ", -156},
    {"INZ ", -157},
    {"NOISE ", -158},
};

// Only ASCII lowercase letters change; bytes of 0x80 and above pass through, so non-ASCII text
// compares byte for byte.
char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// True when the token followed by one space equals name (which ends in a space).
bool matchesWithSpace(std::string_view token, const char* name) {
  const size_t n = std::strlen(name);
  // The length test comes first, so an empty name returns false before name[n - 1] could be read.
  // With name "SIN ", the token "sin" has size 3, and 3 + 1 == 4, so the folded texts are compared
  // and match. The token "SINH" gives 5 != 4 and fails at once.
  if (n != token.size() + 1 || name[n - 1] != ' ') return false;
  return equalNoCase(token, std::string_view(name, n - 1));
}

int32_t codeAt(std::string_view mode, size_t i) {
  // Bytes are read as unsigned (0..255), so -1 can only mean the position lies past the end of the
  // mode.
  return i < mode.size() ? static_cast<unsigned char>(mode[i]) : -1;
}

// One character of an OSCG mode: the letters it knows with the code each
// gives, the code of any other character, and the code where the mode is
// shorter.
struct OscgModeColumn {
  // Holds up to twelve letters. codes[k] is the code for letters[k], so a find index from letters
  // always falls inside codes.
  std::string_view letters;
  int8_t codes[12];
  int8_t other;
  int8_t missing;
};

// The lookup is case-sensitive: in column 5, 's' gives 2 and 'S' gives 3. In columns 3 and 4, a
// '0' gives 0, any other character gives 1, and a missing character gives 0.
constexpr OscgModeColumn kOscgModeColumns[8] = {
    {"yzSTLVOPmnMN", {1, 1, 2, 2, 3, 4, 5, 5, 6, 6, 7, 7}, 0, 0},  // the source
    {"gkCdGKD", {1, 2, 3, 4, 5, 6, 7}, 0, 0},
    {"AkvcFKC", {0, 2, 3, 4, 5, 6, 7}, 1, 1},
    {"0", {0}, 1, 0},
    {"0", {0}, 1, 0},
    {"0sSfFgG", {0, 2, 3, 4, 5, 6, 7}, 1, 0},
    {"LSFD", {0, 1, 2, 3}, -1, -1},
    {"dDfF", {1, 2, 3, 4}, 0, 0},
};

}  // namespace

bool equalNoCase(std::string_view a, std::string_view b) {
  // The sizes must match first; each byte pair is then compared after folding, so "Sin" equals
  // "SIN" but never "SINH".
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

void initBuiltinFunctionTable(BuiltinFunctionTable& table) {
  for (int r = 0; r < kBuiltinFunctionCount; ++r) {
    const std::string_view row = kFunctionRows[r];
    // Every row has a space after its name, so space + 1 covers the name and its space, and the
    // rest is the signature. For example, "ENV0 nnnnoo" gives the name "ENV0 " and the signature
    // "nnnnoo". The longest name with its space has 12 characters and the longest signature has
    // 25, within the 16- and 32-character fields.
    const size_t space = row.find(' ');
    // The name keeps its trailing space.
    copyText(table.functions[r].name, row.substr(0, space + 1));
    copyText(table.functions[r].signature, row.substr(space + 1));
  }
  // Keywords are copied with their codes in row order, which is the order findKeyword tries them.
  for (int k = 0; k < kBuiltinKeywordCount; ++k) {
    copyText(table.keywords[k].name, kKeywordRows[k].name);
    table.keywords[k].code = kKeywordRows[k].code;
  }
  // The counts are set last; they bound every later scan of the table.
  table.functionCount = kBuiltinFunctionCount;
  table.keywordCount = kBuiltinKeywordCount;
}

int findFunctionRow(const BuiltinFunctionTable& table, std::string_view token, int firstRow) {
  // A negative firstRow starts at row 0, and a firstRow of kFirstOperationRow skips the operator
  // and MCC rows. The first matching row wins. A row whose name starts with '*' matches only a
  // token that itself starts with '*'.
  for (int r = firstRow < 0 ? 0 : firstRow; r < table.functionCount; ++r)
    if (matchesWithSpace(token, table.functions[r].name)) return r;
  return -1;
}

int findKeyword(const BuiltinFunctionTable& table, std::string_view token) {
  // Several spellings share a code (KEY and KEYI, WHEEL and PBEND, SAMPLERATE and SAMPLEFREQ), so
  // two indices can lead to the same controller. IF, LABEL, GOTO and HOLD carry code 0.
  for (int k = 0; k < table.keywordCount; ++k)
    if (matchesWithSpace(token, table.keywords[k].name)) return k;
  return -1;
}

std::string_view functionName(const BuiltinFunctionTable& table, int row) {
  // A row out of range gives an empty view. The result points into the table, so it stays valid
  // only as long as the table does.
  if (row < 0 || row >= table.functionCount) return {};
  std::string_view name = table.functions[row].name;
  if (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

// The second character is read only after the first is 's', so a one-letter signature reads no
// further than its terminator.
bool isVariadicSignature(const char* signature) { return signature[0] == 's' && signature[1] == '*'; }

// Optional 'o' letters count too: "nnnnoo" has an arity of 6, while requiredArity gives 4 for it.
// For the OSCG signature, the 's' and every '*' each count.
int signatureArity(const char* signature) { return static_cast<int>(std::strlen(signature)); }

int requiredArity(const char* signature) {
  int n = 0;
  for (const char* s = signature; *s != '\0'; ++s)
    if (*s != 'o') ++n;
  return n;
}

std::string_view opcodeName(const BuiltinFunctionTable& table, int opcode) {
  // The operator opcodes -1 to 4 have fixed names; any other opcode maps to row opcode - 3. Opcode
  // 37 gives row 34, "SIN". Opcode 135 gives row 132, which is past the table, and -2 gives row
  // -5, so both return "?".
  switch (opcode) {
    case -1:
      return "COPY";
    case 0:
      return "SUM";
    case 1:
      return "SUB";
    case 2:
      return "PROD";
    case 3:
      return "DIV";
    case 4:
      return "POW";
    default:
      break;
  }
  const int row = opcodeRow(opcode);
  if (row < kFirstOperationRow || row >= table.functionCount) return "?";
  return functionName(table, row);
}

void decodeOscgMode(std::string_view mode, int32_t codes[8]) {
  // Only the first eight characters count; the rest are ignored. Each position has its own column:
  // a known letter gives its code, any other character gives the column's other code, and a
  // position past the end gives its missing code. For "Sg", column 0 finds 'S' at index 2 and
  // gives 2, and column 1 finds 'g' at index 0 and gives 1. Columns 2 to 7 take their missing
  // codes: 1, 0, 0, 0, -1, 0.
  for (size_t i = 0; i < 8; ++i) {
    const OscgModeColumn& column = kOscgModeColumns[i];
    const int32_t c = codeAt(mode, i);
    if (c < 0) {
      codes[i] = column.missing;
      continue;
    }
    const size_t k = column.letters.find(static_cast<char>(c));
    codes[i] = k == std::string_view::npos ? column.other : column.codes[k];
  }
}

}  // namespace velostrin
