#include "core/startup_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/number_parse.h"
#include "core/text_util.h"
#include "platform/platform.h"

namespace velostrin {

bool readSettingsLines(const std::string& path, std::vector<std::string>* lines) {
  std::FILE* f = std::fopen(platform::nativePath(path).c_str(), "rb");
  if (!f) return false;
  // The same pieces as a line reader with an 8192-byte buffer: a line ends
  // after its LF or after 8191 characters.
  std::string line;
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n' || line.size() == kSettingsLineMax) {
      lines->push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines->push_back(line);
  std::fclose(f);
  return true;
}

std::string cleanSettingsLine(const std::string& raw) {
  std::string text = raw.substr(0, std::min(raw.find_first_of("\r\n"), kSettingsLineMax));
  text.push_back(' ');
  std::string cut;
  cut.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '#' || c == '%' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/')) break;
    if (c == 0) break;
    cut.push_back(c < 32 ? ' ' : static_cast<char>(c));
  }
  std::string out;
  out.reserve(cut.size());
  for (char c : cut) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  return out;
}

StartupSettings defaultStartupSettings(int screenWidth, int screenHeight) {
  StartupSettings s;
  s.editorWidth = std::min(screenWidth, 800);
  s.editorHeight = std::min(screenHeight - 500, 180);
  return s;
}

namespace {

// Reads a decimal integer at text (blanks and a sign allowed); keeps *value
// when there is none.
void readInt(const char* text, int* value) {
  long long v = 0;
  if (parseInteger(text, &v) > 0) *value = static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// Reads "a; b" or "a, b": the second number after the first ';' and then
// again after the first ',' (the comma wins when both are there).
void readPair(const char* text, int* first, int* second) {
  readInt(text, first);
  if (const char* semi = std::strchr(text, ';')) readInt(semi + 1, second);
  if (const char* comma = std::strchr(text, ',')) readInt(comma + 1, second);
}

// True when line starts with key (case-insensitive) and the character after
// it is not '='; *rest then points there.
bool matchKey(const std::string& line, const char* key, const char** rest) {
  const size_t n = std::strlen(key);
  if (line.size() < n || !startsWithNoCase(line, key)) return false;
  if (line.size() > n && line[n] == '=') return false;
  *rest = line.c_str() + n;
  return true;
}

}  // namespace

void applyStartupLine(StartupSettings& s, const std::string& line) {
  const char* rest = nullptr;
  if (matchKey(line, "VSTVARS ", &rest)) {
    readInt(rest, &s.vstVars);
    if (s.vstVars <= 0) s.vstVars = 12;
    if (s.vstVars > 128) s.vstVars = 128;
  } else if (matchKey(line, "DPIAWARE ", &rest)) {
    s.dpiAware = 0;
    readInt(rest, &s.dpiAware);
  } else if (matchKey(line, "INTERFACE", &rest)) {
    readPair(rest, &s.editorWidth, &s.editorHeight);
    s.editorWidth = std::clamp(s.editorWidth, 400, 4096);
    s.editorHeight = std::clamp(s.editorHeight, 300, 4096);
  } else if (matchKey(line, "IO ", &rest)) {
    readPair(rest, &s.inputPairs, &s.outputPairs);
    s.inputPairs = std::clamp(s.inputPairs, 0, 101);
    s.outputPairs = std::clamp(s.outputPairs, 0, 100);
  }
}

}  // namespace velostrin
