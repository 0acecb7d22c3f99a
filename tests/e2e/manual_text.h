// The text of docs/language.md as its end-to-end tests read it: code blocks,
// the example cells of the function tables, code spans and single code lines,
// with lines ended by CR LF as an instrument file has them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace velostrin::test {

inline std::string manualText() {
  std::ifstream in(std::string(VELOSTRIN_SOURCE_DIR) + "/docs/language.md", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The code block of the manual whose first line is `firstLine`, without the
// indentation of a block inside a list.
inline std::string manualBlockFrom(const std::string& firstLine) {
  const std::string manual = manualText();
  const size_t first = manual.find("\n" + firstLine + "\n");
  const size_t indented = manual.find(" " + firstLine + "\n");
  const size_t at = first != std::string::npos ? first + 1 : indented;
  if (at == std::string::npos) return std::string();
  const size_t lineStart = manual.rfind('\n', at) + 1;
  const size_t indent = manual.find(firstLine, lineStart) - lineStart;
  const size_t fence = manual.rfind("```", lineStart);
  EXPECT_EQ(manual.find('\n', fence), lineStart - 1) << firstLine << ": not the first line of a code block";
  std::string block;
  for (size_t pos = lineStart; pos < manual.size();) {
    size_t end = manual.find('\n', pos);
    if (end == std::string::npos) end = manual.size();
    std::string line = manual.substr(pos, end - pos);
    pos = end + 1;
    line.erase(0, std::min(indent, line.size()));
    if (line.rfind("```", 0) == 0) return block;
    block += line + "\r\n";
  }
  return std::string();
}

// The code block of the manual whose first line is "# " + title.
inline std::string manualBlock(const std::string& title) { return manualBlockFrom("# " + title); }

// The example cell of a table row: the code span that ends the row.
inline std::string rowExample(const std::string& row) {
  if (row.rfind("| `", 0) != 0 || row.size() < 6 || row.compare(row.size() - 3, 3, "` |") != 0)
    return std::string();
  const size_t open = row.rfind("| `", row.size() - 4);
  if (open == 0) return std::string();  // a one-cell row
  return row.substr(open + 3, row.size() - 3 - (open + 3));
}

// The example cell of the function table row of `function`.
inline std::string manualRowExample(const std::string& function) {
  const std::string manual = manualText();
  const size_t row = manual.find("\n| `" + function + "(");
  if (row == std::string::npos) return std::string();
  const size_t end = manual.find('\n', row + 1);
  return rowExample(manual.substr(row + 1, end - row - 1));
}

// The first code span of the manual that begins with `prefix`.
inline std::string manualSpan(const std::string& prefix) {
  const std::string manual = manualText();
  const size_t open = manual.find("`" + prefix);
  if (open == std::string::npos) return std::string();
  const size_t close = manual.find('`', open + 1);
  return manual.substr(open + 1, close - open - 1);
}

// The code line of the manual that ends with the comment `comment`, without
// the comment and the blanks before it.
inline std::string manualCommentedLine(const std::string& comment) {
  const std::string manual = manualText();
  const size_t at = manual.find(comment + "\n");
  if (at == std::string::npos) return std::string();
  const size_t lineStart = manual.rfind('\n', at) + 1;
  std::string line = manual.substr(lineStart, at - lineStart);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The text without its lines that begin with `prefix`.
inline std::string withoutLines(const std::string& text, const std::string& prefix) {
  std::string kept;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    const std::string line = text.substr(at, end + 2 - at);
    at = end + 2;
    if (line.rfind(prefix, 0) != 0) kept += line;
  }
  return kept;
}

}  // namespace velostrin::test
