// docs/language.md is the users' manual of the instrument language: every
// built-in function, every keyword and every directive the compiler knows
// must be described there, so that a name added to the tables without a
// word in the manual fails here.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/directive_table.h"
#include "language/builtin_table.h"

namespace velostrin {
namespace {

std::string readManual() {
  std::ifstream in(std::string(VELOSTRIN_SOURCE_DIR) + "/docs/language.md", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool isNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// True when `prefix` + name occurs followed by a character that cannot
// continue the name (so SIN is not found inside `SINH`).
bool mentions(const std::string& manual, const std::string& prefix, const std::string& name) {
  const std::string needle = prefix + name;
  for (size_t at = manual.find(needle); at != std::string::npos; at = manual.find(needle, at + 1)) {
    const size_t end = at + needle.size();
    if (end >= manual.size() || !isNameCharacter(manual[end])) return true;
  }
  return false;
}

TEST(LanguageManual, DescribesEveryFunctionKeywordAndDirective) {
  const std::string manual = readManual();
  ASSERT_GT(manual.size(), 1000u) << "docs/language.md is missing";
  auto table = std::make_unique<BuiltinFunctionTable>();
  initBuiltinFunctionTable(*table);

  std::vector<std::string> missing;
  // Row 0 is the operators' row; from row 1 (MCC) on every row is a name a
  // user can meet. A leading '*' marks a statement-only or reserved row.
  for (int row = kMccRow; row < table->functionCount; ++row) {
    std::string name(functionName(*table, row));
    if (!name.empty() && name[0] == '*') name.erase(0, 1);
    if (!mentions(manual, "`", name)) missing.push_back("function " + name);
  }
  for (int k = 0; k < table->keywordCount; ++k) {
    std::string name = table->keywords[k].name;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!mentions(manual, "`", name)) missing.push_back("keyword " + name);
  }
  const DirectiveEntry* directives = directiveTable();
  for (int d = 0; d < kDirectiveCount; ++d)
    if (!mentions(manual, "**", directives[d].keyword)) missing.push_back(std::string("directive ") + directives[d].keyword);
  EXPECT_TRUE(missing.empty()) << [&] {
    std::string list;
    for (const std::string& m : missing) list += m + "\n";
    return list;
  }();
}

}  // namespace
}  // namespace velostrin
