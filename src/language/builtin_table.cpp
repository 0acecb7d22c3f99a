#include "language/builtin_table.h"

#include <cstring>

#include "core/text_util.h"

namespace velostrin {

namespace {

// The function rows in row order: name, one space, signature.
constexpr const char* kFunctionRows[kBuiltinFunctionCount] = {
    "O nn", "MCC c",
    "ABS n", "SAT n", "SIGM nn", "SIGMDW nnn", "LOG n", "EXP n", "LIN2DB n", "DB2LIN n",
    "EQ3DB nnnnnnn", "SHOLD nn", "SEMI nn", "CENTS nn", "EQ1DB nnnnnnn", "QUANTIZE nn", "SAT2 n",
    "QUANTIZE2 nn", "PSHIFT nn", "PSHIFT2 nnnnn", "SUPERSAW nnnnnn", "SUPERSAW0 nn",
    "SUPERSAW1 nnn", "RPN cn", "RPN2 cnn", "*MIDIOUT nnnnn", "MONO n", "LEFT n", "RIGHT n",
    "JOIN nn", "WIDE nn", "GAINS nnn", "VAR n", "FILT nnnn", "SIN n", "COS n", "RND n", "RNDN n",
    "TANH n", "DELAY nn", "DELAYF nnn", "DELAYFF nnnn", "DELAY2C nnnn", "DELAYFF2 nnnn",
    "DELAYFF3 nnnnn", "DELAYFF4 nnnnn", "PREV n", "*IF nn", "PPDELAY nnnnn", "NIDELAY nn",
    "NIDELAYF nnn", "NIDELAYFF nnnn", "NIDELAY2C nnnn", "NIDELAYFF2 nnnn", "NIDELAYFF3 nnnnn",
    "NIDELAYFF4 nnnnn", "NIPPDELAY nnnnn", "SIGN n", "COPYSIGN nn", "SINC n", "LOWBYTE n",
    "POWABS nn", "HIBYTE n", "WAVETABLE nn", "GRAINSYNTH nnnn", "WAVESCAN nnnnn", "ROUND n",
    "FLOOR n", "CEIL n", "ROUNDF n", "ROUNDF2 nn", "FRAC n", "TAN n", "ASIN n", "ACOS n",
    "ATAN n", "ENV nnnnnnnnnnn", "ATANH n", "CURVE nn", "ENVCURVE nnnnnnnn", "SINH n",
    "MOD2 nnnnnn", "MCC2 n", "MCC3 nn", "MOOG1 nnn", "MOOG4F nnnn", "ASINH n", "COSH n",
    "ENV0 nnnn", "ACOSH n", "MOOGG nnnnn", "MOOGG0 nnnn", "*OSCENV nnnnn", "CHEBY nnn",
    "ENV1 nnnnnn", "ENV2 nnnnnn", "CHORUS nnnnnn", "FLANGER nnnnnn", "CHOFLA nnnnnnnn",
    "CHOFLA2 nnnnnnnnn", "CHOFLA3 nnnnnnnnnn", "FILT0 nnn", "PHASER nnnnnnnnn", "PAN nn",
    "REVERB nnnnn", "REVERB1 nnnnnn", "REVERB2 nnnnnnn", "DELAYFFX4 nnnnn", "NIDELAYFFX4 nnnnn",
    "REVERB3 nnnnnnnnnn", "SNG nnn", "SNG2 nnnn", "WAVETABLE01 nn", "WAVETABLES nn",
    "EQ3DB2 nnnnnnnn", "OSCG s************************", "REVERB0 nn", "COMP nnnnn",
    "COMP2 nnnnnnn", "COMPNG nnnnn", "DELAYFF5 nnnnnnn", "NIDELAYFF5 nnnnnnn", "PPDELAY2 nnnnnnn",
    "NIPPDELAY2 nnnnnnn", "DELAYFF5D nnnnnnnn", "NIDELAYFF5D nnnnnnnn", "PPDELAY2D nnnnnnnn",
    "NIPPDELAY2D nnnnnnnn", "REVERB4 nnnnnnnnnnnnnn", "NLM nnnn", "NLMH nnnn", "BIQUADEQDB nnnnn",
};

struct KeywordRow {
  const char* name;
  int32_t code;
};

// The keywords in lookup order. A non-zero code c names MCC -c - 1.
constexpr KeywordRow kKeywordRows[kBuiltinKeywordCount] = {
    {"KEY ", -129},         {"KEYI ", -129},       {"KEYF ", -130},      {"ONVEL ", -131},
    {"OFFVEL ", -132},      {"POLYAFT ", -133},    {"AFTERTOUCH ", -134}, {"PROGRAM ", -135},
    {"WHEEL ", -136},       {"PBEND ", -136},      {"BPM ", -137},       {"NUM ", -138},
    {"DEN ", -139},         {"RANDOM ", -140},     {"GAIN ", -141},      {"FREQ ", -142},
    {"OUT ", -143},         {"IN ", -144},         {"TEMPERAMENT ", -145}, {"SAMPLERATE ", -146},
    {"SAMPLEFREQ ", -146},  {"TIME ", -147},       {"IF ", 0},           {"LABEL ", 0},
    {"GOTO ", 0},           {"HOLD ", 0},          {"SENDS1 ", -148},    {"SENDS2 ", -149},
    {"SENDS3 ", -150},      {"SENDS4 ", -151},     {"DEFAULTFC ", -152}, {"DURATION ", -153},
    {"GAIN0 ", -154},       {"FREQ0 ", -155},      {"BANK ", -156},      {"INZ ", -157},
    {"NOISE ", -158},
};

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// True when the token followed by one space equals name (which ends in a space).
bool matchesWithSpace(std::string_view token, const char* name) {
  const size_t n = std::strlen(name);
  if (n != token.size() + 1 || name[n - 1] != ' ') return false;
  return equalNoCase(token, std::string_view(name, n - 1));
}

int32_t codeAt(std::string_view mode, size_t i) {
  return i < mode.size() ? static_cast<unsigned char>(mode[i]) : -1;
}

}  // namespace

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

void initBuiltinFunctionTable(BuiltinFunctionTable& table) {
  for (int r = 0; r < kBuiltinFunctionCount; ++r) {
    const std::string_view row = kFunctionRows[r];
    const size_t space = row.find(' ');
    // The name keeps its trailing space.
    copyText(table.functions[r].name, row.substr(0, space + 1));
    copyText(table.functions[r].signature, row.substr(space + 1));
  }
  for (int k = 0; k < kBuiltinKeywordCount; ++k) {
    copyText(table.keywords[k].name, kKeywordRows[k].name);
    table.keywords[k].code = kKeywordRows[k].code;
  }
  table.functionCount = kBuiltinFunctionCount;
  table.keywordCount = kBuiltinKeywordCount;
}

int findFunctionRow(const BuiltinFunctionTable& table, std::string_view token, int firstRow) {
  for (int r = firstRow < 0 ? 0 : firstRow; r < table.functionCount; ++r)
    if (matchesWithSpace(token, table.functions[r].name)) return r;
  return -1;
}

int findKeyword(const BuiltinFunctionTable& table, std::string_view token) {
  for (int k = 0; k < table.keywordCount; ++k)
    if (matchesWithSpace(token, table.keywords[k].name)) return k;
  return -1;
}

std::string_view functionName(const BuiltinFunctionTable& table, int row) {
  if (row < 0 || row >= table.functionCount) return {};
  std::string_view name = table.functions[row].name;
  if (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

bool isVariadicSignature(const char* signature) {
  return signature[0] == 's' && signature[1] == '*';
}

int signatureArity(const char* signature) { return static_cast<int>(std::strlen(signature)); }

std::string_view opcodeName(const BuiltinFunctionTable& table, int opcode) {
  switch (opcode) {
    case -1: return "COPY";
    case 0: return "SUM";
    case 1: return "SUB";
    case 2: return "PROD";
    case 3: return "DIV";
    case 4: return "POW";
    default: break;
  }
  const int row = opcodeRow(opcode);
  if (row < kFirstOperationRow || row >= table.functionCount) return "?";
  return functionName(table, row);
}

void decodeOscgMode(std::string_view mode, int32_t codes[8]) {
  // 1st: the source.
  switch (codeAt(mode, 0)) {
    case 'y': case 'z': codes[0] = 1; break;
    case 'S': case 'T': codes[0] = 2; break;
    case 'L': codes[0] = 3; break;
    case 'V': codes[0] = 4; break;
    case 'O': case 'P': codes[0] = 5; break;
    case 'm': case 'n': codes[0] = 6; break;
    case 'M': case 'N': codes[0] = 7; break;
    default: codes[0] = 0; break;
  }
  // 2nd.
  switch (codeAt(mode, 1)) {
    case 'g': codes[1] = 1; break;
    case 'k': codes[1] = 2; break;
    case 'C': codes[1] = 3; break;
    case 'd': codes[1] = 4; break;
    case 'G': codes[1] = 5; break;
    case 'K': codes[1] = 6; break;
    case 'D': codes[1] = 7; break;
    default: codes[1] = 0; break;
  }
  // 3rd.
  switch (codeAt(mode, 2)) {
    case 'A': codes[2] = 0; break;
    case 'k': codes[2] = 2; break;
    case 'v': codes[2] = 3; break;
    case 'c': codes[2] = 4; break;
    case 'F': codes[2] = 5; break;
    case 'K': codes[2] = 6; break;
    case 'C': codes[2] = 7; break;
    default: codes[2] = 1; break;
  }
  // 4th and 5th: a missing character gives 0 like '0'.
  for (size_t i = 3; i <= 4; ++i) {
    const int32_t c = codeAt(mode, i);
    codes[i] = (c < 0 || c == '0') ? 0 : 1;
  }
  // 6th.
  switch (codeAt(mode, 5)) {
    case -1: case '0': codes[5] = 0; break;
    case 's': codes[5] = 2; break;
    case 'S': codes[5] = 3; break;
    case 'f': codes[5] = 4; break;
    case 'F': codes[5] = 5; break;
    case 'g': codes[5] = 6; break;
    case 'G': codes[5] = 7; break;
    default: codes[5] = 1; break;
  }
  // 7th.
  switch (codeAt(mode, 6)) {
    case 'L': codes[6] = 0; break;
    case 'S': codes[6] = 1; break;
    case 'F': codes[6] = 2; break;
    case 'D': codes[6] = 3; break;
    default: codes[6] = -1; break;
  }
  // 8th.
  switch (codeAt(mode, 7)) {
    case 'd': codes[7] = 1; break;
    case 'D': codes[7] = 2; break;
    case 'f': codes[7] = 3; break;
    case 'F': codes[7] = 4; break;
    default: codes[7] = 0; break;
  }
}

}  // namespace velostrin
