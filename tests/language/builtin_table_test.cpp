/*
 * Checks the built-in function table and keyword table that initBuiltinFunctionTable fills: their
 * row counts, the upper-case trailing-space name format, the opcode and argument signature of
 * chosen rows, the names used in listings, the lookup rules, the keyword slot codes, and how
 * decodeOscgMode turns an OSCG mode string into eight integer codes. Each test gets a freshly
 * filled table from the fixture constructor, so no test depends on another. Name lookups start at
 * kMccRow, which is why row 0, the operators' row named "O ", can never be found by name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "language/builtin_table.h"
#include "language/operation.h"

namespace velostrin {
namespace {

class BuiltinTableTest : public ::testing::Test {
 protected:
  // The table is heap-allocated and filled once per test; every lookup below needs it filled
  // first.
  BuiltinTableTest() : table(std::make_unique<BuiltinFunctionTable>()) { initBuiltinFunctionTable(*table); }
  int opcodeOf(const char* name) {
    const int row = findFunctionRow(*table, name, kMccRow);
    // A negative row means no match; -100 is returned then so that "not found" stays apart from
    // every real opcode, including -1, the COPY opcode.
    return row < 0 ? -100 : rowOpcode(row);
  }
  std::unique_ptr<BuiltinFunctionTable> table;
};

TEST_F(BuiltinTableTest, RowsNamesAndSignatures) {
  // The counts are pinned so that adding or removing a row fails here, before the opcodes checked
  // further down shift.
  ASSERT_EQ(table->functionCount, 132);
  ASSERT_EQ(table->keywordCount, 37);
  EXPECT_STREQ(table->functions[0].name, "O ");
  EXPECT_STREQ(table->functions[0].signature, "nn");
  EXPECT_STREQ(table->functions[1].name, "MCC ");
  EXPECT_STREQ(table->functions[1].signature, "c");

  std::set<std::string> names;
  for (int r = 0; r < table->functionCount; ++r) {
    const std::string name = table->functions[r].name;
    SCOPED_TRACE(name);
    // One trailing space, upper-case, and no name twice.
    ASSERT_GE(name.size(), 2u);
    EXPECT_EQ(name.back(), ' ');
    EXPECT_NE(name[name.size() - 2], ' ');
    for (char ch : name) EXPECT_FALSE(ch >= 'a' && ch <= 'z');
    EXPECT_TRUE(names.insert(name).second);
    // strspn equals strlen only when every signature character is one of "ncs*ao"; an empty
    // signature also passes.
    EXPECT_EQ(std::strspn(table->functions[r].signature, "ncs*ao"),
              std::strlen(table->functions[r].signature));
  }
}

TEST_F(BuiltinTableTest, OpcodesAndArities) {
  struct Row {
    const char* name;
    int opcode;
    const char* signature;
  };
  const Row rows[] = {
      {"ABS", 5, "n"},
      {"EQ3DB", 13, "nnnnnnn"},
      {"RPN", 26, "cn"},
      {"RPN2", 27, "cnn"},
      {"VAR", 35, "n"},
      {"SIN", 37, "n"},
      {"DELAY", 42, "nn"},
      {"PREV", 49, "n"},
      {"NIPPDELAY", 59, "nnnnn"},
      {"ROUND", 69, "n"},
      {"FLOOR", 70, "n"},
      {"ENV", 79, "nnnnnnnnnnn"},
      {"MCC2", 85, "n"},
      {"MCC3", 86, "nn"},
      {"ENV0", 91, "nnnnoo"},
      {"ENV1", 97, "nnnnnnoo"},
      {"ENV2", 98, "nnnnnn"},
      {"CHOFLA3", 103, "nnnnnnnnnn"},
      {"PHASER", 105, "nnnnnnnnn"},
      {"REVERB4", 131, "nnnnnnnnnnnnnn"},
      {"BIQUADEQDB", 134, "nnnnn"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const int row = findFunctionRow(*table, r.name, kMccRow);
    ASSERT_GE(row, 0);
    EXPECT_EQ(rowOpcode(row), r.opcode);
    EXPECT_STREQ(table->functions[row].signature, r.signature);
    // For these fixed-length rows the arity is one argument per signature character, so ENV0's
    // "nnnnoo" gives 6, its two optional 'o' places included.
    EXPECT_EQ(signatureArity(table->functions[row].signature), static_cast<int>(std::strlen(r.signature)));
  }
  // The '*' rows exist at their opcodes but no token can name them.
  EXPECT_STREQ(table->functions[opcodeRow(28)].name, "*MIDIOUT ");
  EXPECT_STREQ(table->functions[opcodeRow(50)].name, "*IF ");
  EXPECT_STREQ(table->functions[opcodeRow(95)].name, "*OSCENV ");
  // Looking up the row's name without its '*' finds nothing, so the lookup gives -100.
  EXPECT_EQ(opcodeOf("MIDIOUT"), -100);
  // OSCG: a string then up to 23 numbers.
  const int oscg = findFunctionRow(*table, "OSCG", kMccRow);
  ASSERT_EQ(rowOpcode(oscg), kOpOscg);
  EXPECT_TRUE(isVariadicSignature(table->functions[oscg].signature));
  EXPECT_EQ(signatureArity(table->functions[oscg].signature), 25);
  // RPN's "cn" has a fixed length, so it is not variadic.
  EXPECT_FALSE(isVariadicSignature(table->functions[opcodeRow(kOpRpn)].signature));
}

TEST_F(BuiltinTableTest, ListingNames) {
  // Opcodes -1 to 4 are listed by word rather than by operator symbol, and 135, one past the
  // highest opcode checked, has no name and lists as "?".
  EXPECT_EQ(opcodeName(*table, -1), "COPY");
  EXPECT_EQ(opcodeName(*table, 0), "SUM");
  EXPECT_EQ(opcodeName(*table, 1), "SUB");
  EXPECT_EQ(opcodeName(*table, 2), "PROD");
  EXPECT_EQ(opcodeName(*table, 3), "DIV");
  EXPECT_EQ(opcodeName(*table, 4), "POW");
  EXPECT_EQ(opcodeName(*table, 5), "ABS");
  EXPECT_EQ(opcodeName(*table, 134), "BIQUADEQDB");
  EXPECT_EQ(opcodeName(*table, 135), "?");
}

TEST_F(BuiltinTableTest, FunctionLookupFoldsCaseAndMatchesWholeWords) {
  EXPECT_EQ(opcodeOf("SIN"), 37);
  EXPECT_EQ(opcodeOf("sin"), 37);
  EXPECT_EQ(opcodeOf("Sin"), 37);
  // Matching is by whole word: SINH finds its own row 83 instead of SIN as a prefix, and a
  // caller-supplied trailing space does not match the table's stored one.
  EXPECT_EQ(opcodeOf("SINH"), 83);  // not SIN
  EXPECT_EQ(opcodeOf("SI"), -100);
  EXPECT_EQ(opcodeOf("SIN "), -100);
  EXPECT_EQ(opcodeOf(""), -100);
  // Rows from 1 for the statement compilers, from 2 for the item reader.
  EXPECT_EQ(findFunctionRow(*table, "mcc", kMccRow), kMccRow);
  // Starting at kFirstOperationRow skips the MCC row, and starting at kMccRow skips row 0, so
  // neither name is found.
  EXPECT_EQ(findFunctionRow(*table, "MCC", kFirstOperationRow), -1);
  EXPECT_EQ(findFunctionRow(*table, "O", kMccRow), -1);
}

TEST_F(BuiltinTableTest, KeywordCodes) {
  struct Keyword {
    const char* name;
    int32_t slot;  // 0 for a reserved word
  };
  const Keyword keywords[] = {
      {"KEY", 99871},
      {"KEYI", 99871},
      {"KEYF", 99870},
      {"ONVEL", 99869},
      {"OFFVEL", 99868},
      {"POLYAFT", 99867},
      {"AFTERTOUCH", 99866},
      {"PROGRAM", 99865},
      {"WHEEL", 99864},
      {"PBEND", 99864},
      {"BPM", 99863},
      {"NUM", 99862},
      {"DEN", 99861},
      {"RANDOM", 99860},
      {"GAIN", 99859},
      {"FREQ", 99858},
      {"OUT", 99857},
      {"IN", 99856},
      {"TEMPERAMENT", 99855},
      {"SAMPLERATE", 99854},
      {"SAMPLEFREQ", 99854},
      {"TIME", 99853},
      {"IF", 0},
      {"LABEL", 0},
      {"GOTO", 0},
      {"HOLD", 0},
      {"SENDS1", 99852},
      {"SENDS2", 99851},
      {"SENDS3", 99850},
      {"SENDS4", 99849},
      {"DEFAULTFC", 99848},
      {"DURATION", 99847},
      {"GAIN0", 99846},
      {"FREQ0", 99845},
      {"BANK", 99844},
      {"INZ", 99843},
      {"NOISE", 99842},
  };
  // The keyword rows are compared by index k, so this list must keep the table's order as well as
  // its 37 entries.
  ASSERT_EQ(std::size(keywords), 37u);
  for (size_t k = 0; k < std::size(keywords); ++k) {
    SCOPED_TRACE(keywords[k].name);
    EXPECT_STREQ(table->keywords[k].name, (std::string(keywords[k].name) + " ").c_str());
    const int found = findKeyword(*table, keywords[k].name);
    ASSERT_GE(found, 0);
    const int32_t code = table->keywords[found].code;
    // A keyword stores its slot minus 100000, so KEY's code is -129 and 100000 + (-129) = 99871; a
    // stored 0 marks a reserved word with no slot.
    EXPECT_EQ(code == 0 ? 0 : 100000 + code, keywords[k].slot);
  }
  // The search folds case, rejects KEYS as a whole word, and finds INZ at row 35 instead of
  // stopping at IN, row 17.
  EXPECT_EQ(findKeyword(*table, "key"), 0);
  EXPECT_EQ(findKeyword(*table, "KEYS"), -1);
  EXPECT_EQ(findKeyword(*table, "INZ"), 35);
}

TEST_F(BuiltinTableTest, OscgModeCodesByPosition) {
  struct Column {
    int position;
    const char* characters;  // each character and its code, in the order below
    // Parallel to characters; only the first strlen(characters) entries are read.
    int codes[12];
    int other;    // any other character
    int missing;  // the string ends before this position
  };
  const Column columns[] = {
      {0, "yzSTLVOPmnMN", {1, 1, 2, 2, 3, 4, 5, 5, 6, 6, 7, 7}, 0, 0},
      {1, "gkCdGKD", {1, 2, 3, 4, 5, 6, 7}, 0, 0},
      {2, "AkvcFKC", {0, 2, 3, 4, 5, 6, 7}, 1, 1},
      {3, "0", {0}, 1, 0},
      {4, "0", {0}, 1, 0},
      {5, "0sSfFgG", {0, 2, 3, 4, 5, 6, 7}, 1, 0},
      {6, "LSFD", {0, 1, 2, 3}, -1, -1},
      {7, "dDfF", {1, 2, 3, 4}, 0, 0},
  };
  // Each listed character is placed alone at its position in a string of '#', which appears in no
  // list, so that position's code is checked in isolation; for position 2, 'k' gives 2, '#' gives
  // the other value 1, and a two-character string gives the missing value 1.
  for (const Column& column : columns) {
    SCOPED_TRACE(column.position);
    for (size_t k = 0; k < std::strlen(column.characters); ++k) {
      std::string mode(8, '#');
      mode[column.position] = column.characters[k];
      int32_t codes[8];
      decodeOscgMode(mode, codes);
      EXPECT_EQ(codes[column.position], column.codes[k]) << column.characters[k];
    }
    std::string mode(8, '#');
    int32_t codes[8];
    decodeOscgMode(mode, codes);
    EXPECT_EQ(codes[column.position], column.other);
    // substr(0, position) ends the string just before the column, so for position 0 the string is
    // empty.
    decodeOscgMode(mode.substr(0, column.position), codes);
    EXPECT_EQ(codes[column.position], column.missing);
  }
}

TEST_F(BuiltinTableTest, OscgEmptyModeIsASine) {
  int32_t codes[8];
  decodeOscgMode("", codes);
  // With an empty string every position takes the missing value of its column in the table above.
  const int32_t expected[8] = {0, 0, 1, 0, 0, 0, -1, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(codes[i], expected[i]) << i;
  // Only the first eight characters count.
  decodeOscgMode("Mgf00sSdXYZ", codes);
  // Traced: M→7, g→1, f at position 2 is not in "AkvcFKC" so it takes the other value 1, 0→0, 0→0,
  // s→2, S at position 6→1, d→1, and XYZ is ignored.
  const int32_t full[8] = {7, 1, 1, 0, 0, 2, 1, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(codes[i], full[i]) << i;
}

}  // namespace
}  // namespace velostrin
